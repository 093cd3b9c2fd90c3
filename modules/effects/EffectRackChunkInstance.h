// Node of an effect rack: the rack bypass, six insert slots and the routing input. A layer's
// rack is the layer's output node; the root holds two racks as its FX buses.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

template <class Owner>
struct SParameterRow;

class CEffectRackChunkInstance : public CContainerChunkInstance, public CSynthModule
{
public:
    static constexpr int kSlots = 6;
    // Positions in the parameter list.
    enum
    {
        kBypass,
        kPositionX,
        kPositionY,
        kInput,
        kFirstSlot,
        kParameterCount = kFirstSlot + kSlots
    };

    CEffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0,
                             const float* smoothingTable = nullptr);
    ~CEffectRackChunkInstance() override = default;

    void RegisterParameters() override;
    bool ReadFromParser(QVChunkDataParser* parser, int version, int mode, const char* path) override;
    bool CopyFrom(CChunkInstance* other) override;
    // Moves the effects of slots a and b (0..5) into each other's slot under the tree lock.
    bool SwapEffects(int slotA, int slotB, bool notify);
    CEffectParameter* GetSlot(int slot) { return (slot >= 0 && slot < kSlots) ? &m_slots[slot] : nullptr; }
    // Effect node in insert slot 1..6, or null.
    CChunkInstance* GetEffectNode(int slot);
    // First effect node of a chunk type, or null.
    CChunkInstance* FindEffectNode(int chunkType);

private:
    CParameter m_bp, m_px, m_py;
    CModulePortParameter m_in1;
    CEffectParameter m_slots[kSlots];
    static const SParameterRow<CEffectRackChunkInstance> kParameterRows[];
};

// Enters the effect-rack node class and the insert effects of the slots.
void RegisterEffectRackCreator();
