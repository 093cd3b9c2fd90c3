// The runtime of an effect rack: the active effects of the six insert slots in slot order, run
// once per sub-block through two scratch pairs. Owned by a layer (its insert rack) or by the
// synth instance (an FX bus).
#pragma once
#include <cstdint>

#include "engine/EffectRacks.h"
#include "presettree/ChunkInstance.h"

class CEffect;
class CEffectRackChunkInstance;
class CMidiLayer;
class IRenderContext;

// Effects whose input and output stay below this level (2^-32, about -193 dBFS) for their hold
// time sleep until input returns. Above the floor an idle layer leaves (its anti-denormal noise
// through the filters, about -210 dBFS), far enough below -150 dBFS that the gain of the stages
// after a sleeping effect keeps what sleeping changes under it.
constexpr float kEffectSilenceLevel = 2.3283064e-10f;
// Sleeping effects on (the default) or off, for every rack of the process: off renders every
// block as before, which the tests compare against.
void SetSilentEffectSkip(bool on);
bool IsSilentEffectSkipOn();
// True when every sample of both channels is below the silence level (NaN counts as sound).
bool IsBelowSilenceLevel(const float* left, const float* right, int frames);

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
    // Active effects asleep over silence right now.
    int GetSleepingCount() const;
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
    // A drowsy effect over a quiet input (inZeros: the zeros a sleeping effect before it left
    // unwritten) sleeps through the block, writing nothing; true when it did.
    bool Sleep(int i, const float* inL, const float* inR, bool inZeros, int frames);
    // One effect of the chain run, and how long it has been silent since.
    void RunEffect(int i, const float* inL, const float* inR, bool quietInput, float* outL, float* outR, int frames);
    void WakeAll();
    // The active effects' memories were just cleared: a block of silence in and out is hold enough.
    void MarkActiveCleared();

    IRenderContext* m_context;
    SListInputs m_builtFrom;
    bool m_builtFromValid = false;
    CChunkInstance* m_resolvedNode = nullptr;
    CEffectRackChunkInstance* m_rackNode = nullptr;
    // The owner's class, looked up when the owner is new rather than for every block.
    CChunkObject* m_resolvedOwner = nullptr;
    CMidiLayer* m_ownerLayer = nullptr;
    bool m_ownerResolved = false;
    int32_t m_count = 0;
    float* m_scratchA[2] = {};
    float* m_scratchB[2] = {};
    void* m_raw[4] = {};
    CEffect* m_active[kSlots] = {};
    // Per entry: frames of silence in and out so far; silent for its hold (it tries to sleep
    // from the next block); asleep (its last block was skipped); memory cleared and nothing but
    // silence processed since.
    int32_t m_quietFrames[kSlots] = {};
    bool m_drowsy[kSlots] = {};
    bool m_asleep[kSlots] = {};
    bool m_cleared[kSlots] = {};
    // Every active effect slept through the last block: the next quiet block asks each to skip
    // in turn, without the per-entry bookkeeping.
    bool m_allAsleep = false;
};
