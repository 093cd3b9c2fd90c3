#include "content/VL2EffectRackChunkInstance.h"

CVL2EffectRackChunkInstance::CVL2EffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                         const char* key, const char* name, const char* shortName,
                                                         int layerIndex)
    : CContainerChunkInstance(description, CT_EFFECT_RACK, kCategoryOther, parent, key, name, shortName, layerIndex, 0,
                              -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2EffectRackChunkInstance::~CVL2EffectRackChunkInstance()
{
    // The slots' pending effect nodes go before the rack's own state.
    for (CEffectParameter& slot : m_slots)
        slot.CreatePendingEffectNode(0);
}

void CVL2EffectRackChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    const char* keys[kSlotCount] = {"i1", "i2", "i3", "i4", "i5"};
    for (int i = 0; i < kSlotCount; ++i)
        AddParameter(&m_slots[i], keys[i]);
    m_registeredParameters = GetParameterCount();
}
