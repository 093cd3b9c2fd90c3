#include "gui/framework/ChunkListener.h"

#include "gui/framework/BaseEditor.h"
#include "presettree/ChunkInstance.h"

CChunkListener::CChunkListener(CChunkInstance* node, bool structureEvents, bool parameterEvents)
    : m_node(node), m_parameterEvents(parameterEvents), m_structureEvents(structureEvents)
{
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->AddListener(this);
}

CChunkListener::~CChunkListener()
{
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->RemoveListener(this);
}

void CChunkListener::SetChunk(CChunkInstance* node)
{
    if (node == m_node)
        return;
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->RemoveListener(this);
    m_node = node;
    if (m_node && m_node->GetEditor())
        EditorOf(m_node)->AddListener(this);
}
