// Node of a second-generation preset's effect rack: a layer's inserts ("lfx") or an FX bus
// ("gfx1", "gfx2"), with its five slots naming current effect types.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

class CVL2EffectRackChunkInstance : public CContainerChunkInstance
{
public:
    static constexpr int kSlotCount = 5;

    CVL2EffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2EffectRackChunkInstance() override;

    void RegisterParameters() override;
    // Slot 1 ... 5; null outside.
    CEffectParameter* GetSlot(int slot) { return slot >= 1 && slot <= kSlotCount ? &m_slots[slot - 1] : nullptr; }

private:
    CParameter m_bp;
    CEffectParameter m_slots[kSlotCount];
};
