// The runtime of an effect rack: the active effects of the six insert slots in slot order, run
// once per sub-block through two scratch pairs. Owned by a layer (its insert rack) or by the
// synth instance (an FX bus).
#pragma once
#include <cstdint>

#include "engine/EffectRacks.h"
#include "presettree/ChunkInstance.h"

class CEffect;
class CEffectRackChunkInstance;
class IRenderContext;

class CEffectRack : public IEffectRack
{
public:
    static constexpr int kSlots = 6;
    static constexpr int kScratchFrames = 1024;

    // Binds to the rack node; the instance is given by an FX bus owner (a layer's rack finds it
    // through its layer).
    explicit CEffectRack(CChunkInstance* node, IRenderContext* context = nullptr);
    ~CEffectRack() override;
    CEffectRack(const CEffectRack&) = delete;
    CEffectRack& operator=(const CEffectRack&) = delete;

    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) override;
    void SetSampleRate(int rate) override;
    void Reset() override;
    void Restart(bool clearBuffers);
    void ClearBuffers() override;
    // Rebuilds the active list from the slots, the rack bypass and the effects' bypass when one
    // of them moved since the last rebuild (called for every block).
    void UpdateEffectList() override;
    // Makes list (count entries, packed) the active list; entering effects get ResetState(true).
    void InstallEffectList(CEffect* const* list, int count);
    bool HasEffects() const override { return m_count > 0; }

    int GetActiveCount() const { return m_count; }
    CEffect* GetActiveEffect(int i) const { return (i >= 0 && i < m_count) ? m_active[i] : nullptr; }
    IRenderContext* GetSynthInstance() const;
    CEffectRackChunkInstance* GetRackNode() const;

private:
    // Calls fn for every effect of the rack: each slot's, switched on or not, and any installed
    // without a slot.
    template <class Fn>
    void ForEachEffect(Fn&& fn);

    // What the active list was last built from: the context, the rack bypass and each slot's
    // effect with its own bypass and context (a new effect at a freed one's address has none
    // yet). Cleared by a list installed directly.
    struct SListInputs
    {
        IRenderContext* context = nullptr;
        bool rackBypassed = false;
        CEffect* effects[kSlots] = {};
        bool bypassed[kSlots] = {};
        IRenderContext* contexts[kSlots] = {};
        bool operator==(const SListInputs& other) const;
    };
    SListInputs ReadListInputs(CEffectRackChunkInstance* node) const;

    IRenderContext* m_context;
    SListInputs m_builtFrom;
    bool m_builtFromValid = false;
    CChunkInstance* m_resolvedNode = nullptr;
    CEffectRackChunkInstance* m_rackNode = nullptr;
    int32_t m_count = 0;
    float* m_scratchA[2] = {};
    float* m_scratchB[2] = {};
    void* m_raw[4] = {};
    CEffect* m_active[kSlots] = {};
};
