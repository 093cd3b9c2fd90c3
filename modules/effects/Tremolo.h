// The tremolo: each channel's level moved by an effect LFO, with its own rate, sync, waveform,
// right-channel phase offset and rate ratio. Its node is almost entirely the LFO group.
#pragma once
#include "modules/effects/Effect.h"
#include "modules/effects/EffectLFOParameters.h"
#include "modules/effects/EffectLfo.h"

template <class Owner>
struct SParameterRow;

class CTremoloChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list.
    enum
    {
        kBypass,
        kDepth,
        kRate,
        kWaveform,
        kSync,
        kDivision,
        kVariant,
        kPhase,
        kRatio,
        kInterface
    };
    CTremoloChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                          const char* name, const char* shortName, int layerIndex, int obsoleteFrom = 0);
    ~CTremoloChunkInstance() override = default;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    SEffectLFOParameters& GetLFOGroup() { return m_lfo; }

private:
    SEffectLFOParameters m_lfo;
    CParameter m_ui;
    static const SParameterRow<CTremoloChunkInstance> kParameterRows[];
};

// One block: out = in x gain, each gain ramped over the block from the previous block's.
void RunTremoloLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, float startL,
                    float endL, float startR, float endR);

class CTremolo : public CEffect
{
public:
    CTremolo(CChunkObject* owner, const char* key, const char* name);
    ~CTremolo() override = default;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void SetSampleRate(int rate) override;
    void Reset() override
    {
        m_sleptBlocks = 0;
        m_lfo.Reset();
    }
    void ResetState(bool clearBuffers) override;

    CEffectLFO& GetLFO() { return m_lfo; }

private:
    CEffectLFO m_lfo;
    void CatchUpSleep();

    int32_t m_sleptBlocks = 0;  // blocks of m_sleptFrames slept through, not caught up yet
    int32_t m_sleptFrames = 0;
    float m_previousLeft = -1.0f;
    float m_previousRight = -1.0f;
};
