#include "modules/effects/EffectRackChunkInstance.h"

#include <cstdio>

#include "presettree/ChunkFactory.h"

CEffectRackChunkInstance::CEffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex, const float* smoothingTable)
    : CContainerChunkInstance(description, CT_EFFECT_RACK, kCategoryOther, parent, key, name, shortName, layerIndex, 0,
                              -1, 0, smoothingTable),
      CSynthModule(this)
{
    RegisterParameters();
}

void CEffectRackChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_px, "px");
    AddParameter(&m_py, "py");
    AddPortParameter(&m_in1, "in1", 0, 0, 0, this);
    for (int i = 0; i < kSlots; ++i)
    {
        char id[4];
        std::snprintf(id, sizeof(id), "i%d", i + 1);
        AddParameter(&m_slots[i], id);
    }
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Audio In");
    m_registeredParameters = GetParameterCount();
}

CChunkInstance* CEffectRackChunkInstance::GetEffectNode(int slot)
{
    CEffectParameter* p = GetSlot(slot - 1);
    return p ? p->GetEffectChunkInstance() : nullptr;
}

CChunkInstance* CEffectRackChunkInstance::FindEffectNode(int chunkType)
{
    for (int i = 0; i < kSlots; ++i)
        if (CChunkInstance* node = m_slots[i].GetEffectChunkInstance(); node && node->GetChunkType() == chunkType)
            return node;
    return nullptr;
}

namespace
{
CChunkInstance* MakeRack(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                         const char* shortName, int layerIndex, int, const float* table)
{
    return new CEffectRackChunkInstance(d, parent, key, name, shortName, layerIndex, table);
}
}  // namespace

void RegisterEffectRackCreator() { SetChunkInstanceCreator(CT_EFFECT_RACK, MakeRack); }
