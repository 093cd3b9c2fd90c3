// The chorus: per channel a short line read at a base delay plus an effect LFO through the 8-tap
// interpolator, fed back into its own line and placed in the stereo field by width and pan.
#pragma once
#include <cstdint>
#include <memory>

#include "modules/effects/Effect.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/EffectLFOParameters.h"
#include "modules/effects/EffectLfo.h"

template <class Owner>
struct SParameterRow;

class CChorusChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kDepth,
        kRate,
        kDelayLeft,
        kDelayRight,
        kAmount,
        kSync,
        kDivision,
        kVariant,
        kWaveform,
        kFeedback,
        kPhase,
        kRatio,
        kWidth,
        kPan,
        kInterface
    };
    CChorusChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName, int layerIndex, int obsoleteFrom = 0);
    ~CChorusChunkInstance() override = default;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    SEffectLFOParameters& GetLFOGroup() { return m_lfo; }
    CModulateableParameter* GetModulateable(int index) { return dynamic_cast<CModulateableParameter*>(GetParameter(index)); }

    CParameter m_bp;
    CModulateableParameter m_dl, m_dr, m_am, m_fb, m_sw, m_pn;

private:
    SEffectLFOParameters m_lfo;
    CParameter m_spare;
    CParameter m_ui;
    static const SParameterRow<CChorusChunkInstance> kParameterRows[];
};

// One block's values of the chorus loop.
struct SChorusBlock
{
    float feedback;
    SGainRamp dry, leftToLeft, leftToRight, rightToLeft, rightToRight;
    int64_t delayLeft, delayRight;  // 16.16 frames
    int64_t stepLeft, stepRight;
};

// The frame loop over two mirrored lines of mask + 1 frames; returns the new write index.
uint32_t RunChorusLoop(const float* inL, const float* inR, float* outL, float* outR, int frames, SChorusBlock& b,
                       float* lineL, float* lineR, uint32_t mask, uint32_t write);

class CChorus : public CEffect
{
public:
    // capacity: the line length the factory asks for; the line grows to hold 20 ms at the
    // highest internal rate.
    CChorus(int32_t capacity, CChunkObject* owner, const char* key, const char* name);
    ~CChorus() override = default;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    int32_t GetSilenceHoldFrames() const override;
    void SetSampleRate(int rate) override;
    void Reset() override { m_lfo.Reset(); }
    void ResetState(bool clearBuffers) override;
    void ClearBuffers() override;

    int32_t GetLineLength() const { return static_cast<int32_t>(m_mask + 1); }
    CEffectLFO& GetLFO() { return m_lfo; }

    // 20 ms at 384 kHz oversampled twice.
    static constexpr int32_t kHighestInternalRate = 768000;

private:
    void CatchUpSleep();
    CChorusChunkInstance* m_node = nullptr;
    CEffectLFO m_lfo;
    uint32_t m_mask;
    std::unique_ptr<float[]> m_lines;
    uint32_t m_write = 0;
    float m_delayScale = 0.0f;
    double m_previousLeft = -1.0, m_previousRight = -1.0;
    int32_t m_sleptBlocks = 0;  // blocks of m_sleptFrames slept through, not caught up yet
    int32_t m_sleptFrames = 0;
    float m_previousGains[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};
