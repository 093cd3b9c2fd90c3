// Base of the insert effects: a runtime object with its own node that processes one stereo
// block at the instance's internal rate. The effect-slot parameter creates and owns effects.
#pragma once
#include <cstdint>

#include "presettree/ChunkInstance.h"

class CMidiLayer;
class IRenderContext;

class CEffect : public CChunkObject
{
public:
    // chunkTypeName null: an effect embedded in another one, without a node of its own.
    CEffect(CChunkObject* owner, const char* key, const char* name, const char* chunkTypeName);
    ~CEffect() override;

    virtual void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int frames) = 0;
    virtual void SetSampleRate(int rate);
    virtual void Reset() {}
    virtual void ResetState(bool clearBuffers) = 0;
    virtual void ClearBuffers() {}
    virtual bool IsBypassed();
    virtual float GetTailLength() { return 0.0f; }
    // A block whose input stays below the rack's silence level while this effect's output has
    // decayed below it too: moves on only what runs with time (LFO phases, drift, ramps that
    // end at their targets) and takes the noise blocks a processed block would, so that the
    // effect wakes where it would have been. False: the effect runs the block (the default).
    virtual bool SkipSilentBlock(int frames)
    {
        (void)frames;
        return false;
    }
    // Frames of silent input and output before the effect may sleep: longer than any memory of
    // the effect that can hold sound without showing it at the output yet.
    virtual int32_t GetSilenceHoldFrames() const { return 0; }

    int32_t GetOversamplingFactor() const { return m_oversampling; }
    int32_t GetSampleRate() const { return m_sampleRate; }
    float GetInverseSampleRate() const { return m_inverseSampleRate; }
    float GetRateTableOffset() const { return m_rateTableOffset; }
    IRenderContext* GetSynthInstance() const { return m_context; }
    CMidiLayer* GetLayer() const { return m_layer; }
    // An effect made before its rack had a runtime (a layer a load adds) takes the rack's
    // context when the rack is built; one that has a context keeps it.
    void AdoptContext(IRenderContext* context);

protected:
    int32_t m_oversampling = 1;
    int32_t m_sampleRate = 44100;
    float m_inverseSampleRate = 1.0f / 44100.0f;
    float m_rateTableOffset = -1536.0f;
    IRenderContext* m_context = nullptr;
    CMidiLayer* m_layer = nullptr;
};

// Effect types 1..12 of the insert slots.
enum EEffectType : int
{
    kEffectNone = 0,
    kEffectDistortion = 1,
    kEffectLoFi,
    kEffectEnsemble,
    kEffectPhaser,
    kEffectEQ,
    kEffectVocoder,
    kEffectEcho,
    kEffectChorus,
    kEffectTremolo,
    kEffectReverb,
    kEffectCompressor,
    kEffectFilterBank,
};

// A new effect of that type (reference count 1) with its own node, or null: for a type outside
// 1..12, and for the types whose effect classes are not available yet (their slots stay empty).
CEffect* CreateEffect(CChunkObject* owner, const char* key, const char* name, int effectType);
