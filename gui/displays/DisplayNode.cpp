/*
 * Counts one reference for each non-null node held; construction, assignment and destruction go
 * through Reset.
 */
#include "gui/displays/DisplayNode.h"

#include "presettree/ChunkInstance.h"

CDisplayNodeHold::CDisplayNodeHold(CChunkInstance* node)
{
    Reset(node);
}

CDisplayNodeHold::CDisplayNodeHold(const CDisplayNodeHold& other)
{
    Reset(other.m_node);
}

CDisplayNodeHold& CDisplayNodeHold::operator=(const CDisplayNodeHold& other)
{
    if (this != &other)
        Reset(other.m_node);
    return *this;
}

CDisplayNodeHold::~CDisplayNodeHold()
{
    Reset(nullptr);
}

void CDisplayNodeHold::Reset(CChunkInstance* node)
{
    if (node == m_node)
        return;
    // The new reference is taken before the old one is dropped, since releasing the old node could
    // otherwise free the new one.
    if (node)
        node->AddRef();
    CChunkInstance* old = m_node;
    m_node = node;
    if (old)
        old->Release();
}

bool CDisplayNodeHold::IsInTree() const
{
    return m_node && m_node->IsAttached() && m_node->GetState() != kChunkStateRemoved;
}
