#include "gui/framework/ChunkListener.h"

#include "gui/framework/BaseEditor.h"
#include "presettree/ChunkInstance.h"

CChunkListener::CChunkListener(CChunkInstance* node, bool structureEvents, bool parameterEvents)
    : m_parameterEvents(parameterEvents), m_structureEvents(structureEvents)
{
    Hold(node);
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->AddListener(this);
}

CChunkListener::~CChunkListener()
{
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->RemoveListener(this);
    Hold(nullptr);
}

void CChunkListener::Hold(CChunkInstance* node)
{
    if (node)
        node->AddRef();
    CChunkInstance* old = m_node;
    m_node = node;
    if (old)
        old->Release();
}

void CChunkListener::OnChunkDeleted()
{
    Hold(nullptr);
}

void CChunkListener::SetChunk(CChunkInstance* node)
{
    if (node == m_node)
        return;
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->RemoveListener(this);
    Hold(node);
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->AddListener(this);
}
