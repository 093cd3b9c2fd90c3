// Node of a second-generation preset's effect rack: a layer's inserts ("lfx") or an FX bus
// ("gfx1", "gfx2"), with its five slots naming current effect types.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CVL2EffectRackChunkInstance : public CContainerChunkInstance
{
public:
    static constexpr int kSlotCount = 5;
    // Positions in the parameter list.
    enum
    {
        kBypass,
        kFirstSlot,
        kParameterCount = kFirstSlot + kSlotCount
    };

    CVL2EffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2EffectRackChunkInstance() override;

    void RegisterParameters() override;
    // Slot 1 ... 5; null outside.
    CEffectParameter* GetSlot(int slot) { return slot >= 1 && slot <= kSlotCount ? &m_slots[slot - 1] : nullptr; }

private:
    CParameter m_bp;
    CEffectParameter m_slots[kSlotCount];
    static const SParameterRow<CVL2EffectRackChunkInstance> kParameterRows[];
};
