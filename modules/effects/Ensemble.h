// The ensemble: two to eight voices read one mono delay line at delays built from an initial
// delay, a spacing and two sine LFOs spread across the voices; the voices are panned, the two
// sums pass the tone filter and an optional drive, and the result is mixed with the input.
#pragma once
#include <cstdint>
#include <memory>

#include "modules/effects/Effect.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/ToneFilterParameters.h"
#include "presettree/ContainerChunkInstance.h"

template <class Owner>
struct SParameterRow;

class CDriveCurveChunkInstance;

class CEnsembleChunkInstance : public CContainerChunkInstance
{
public:
    enum
    {
        kBypass,
        kAmount,
        kVoices,
        kSpread,
        kPhase,
        kDelay,
        kDepth1,
        kDepth2,
        kDepth3,
        kSpacing,
        kSpacingDepth1,
        kSpacingDepth2,
        kSpacingDepth3,
        kRate1,
        kRate2,
        kRate3,
        kPan,
        kToneOn,
        kLowCutoff,
        kLowType,
        kLowGain,
        kHighCutoff,
        kHighType,
        kHighGain,
        kDriveOn,
        kInterface
    };
    CEnsembleChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                           const char* name, const char* shortName, int layerIndex, int obsoleteFrom = 0);
    ~CEnsembleChunkInstance() override;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    SToneFilterParameters& GetToneGroup() { return m_tone; }
    CDriveCurveChunkInstance* GetDriveCurve() const { return m_curve; }

    CParameter m_bp, m_ns, m_ee, m_de;
    CModulateableParameter m_am, m_ss, m_ph, m_id, m_cd, m_c2, m_c3, m_ds, m_sd, m_s2, m_s3, m_mr, m_m2, m_m3, m_pn;

private:
    SToneFilterParameters m_tone;
    CParameter m_ui;
    CDriveCurveChunkInstance* m_curve = nullptr;
    static const SParameterRow<CEnsembleChunkInstance> kParameterRows[];
};

// One block's values of the ensemble loop.
struct SEnsembleBlock
{
    int64_t delay[8];  // 1/16384 frame
    int64_t step[8];
    float left[8];     // 1 - pan
    float right[8];    // pan
    float amount;
    SToneFilterCoefficients tone;
    SDcBlocker dc;
    const float* curve;
    const float* noise;
};

struct SEnsembleState
{
    float lowL = 0, highL = 0, lowR = 0, highR = 0, dcL = 0, dcR = 0;
    uint32_t write = 0;
};

constexpr uint32_t kEnsembleLineMask = 16383;

// The frame loop in its fourteen forms (voices 2..8 x drive); voices outside 2..8 are clamped.
void RunEnsembleLoop(int voices, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
                     SEnsembleBlock& b, SEnsembleState& s, float* line);

class CEnsembleEffect : public CEffect
{
public:
    CEnsembleEffect(CChunkObject* owner, const char* key, const char* name);
    ~CEnsembleEffect() override = default;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    int32_t GetSilenceHoldFrames() const override;
    void SetSampleRate(int rate) override;
    void ResetState(bool clearBuffers) override;
    void ClearBuffers() override;

    const float* GetLFOOutputs(int lfo) const { return lfo == 0 ? m_out1 : m_out2; }
    const int32_t* GetLFOPhases(int lfo) const { return lfo == 0 ? m_phase1 : m_phase2; }
    double GetDelayScale() const { return m_delayScale; }

private:
    void RunLFO(float rate, float spread, int voices, int frames, int32_t* phases, float* outputs);
    // As many RunLFO phase steps at once, without outputs.
    void SkipLFO(float rate, int frames, int32_t* phases, int32_t blocks) const;
    // The eight delays' targets from the LFO outputs of this block.
    void ComputeDelayTargets(SourceValueTable sources, double targets[8]) const;
    void CatchUpSleep();
    int32_t m_sleptBlocks = 0;  // blocks of m_sleptFrames slept through, not caught up yet
    int32_t m_sleptFrames = 0;

    CEnsembleChunkInstance* m_node = nullptr;
    int32_t m_phase1[8] = {}, m_phase2[8] = {};
    float m_out1[8] = {}, m_out2[8] = {};
    std::unique_ptr<float[]> m_line;
    SEnsembleState m_state;
    double m_previous[8];
    double m_delayScale = 0.0;
    float m_silence[1024] = {};
};
