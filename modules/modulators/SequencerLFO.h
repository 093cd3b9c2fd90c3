// The sequencer (step) LFO: a loop of up to 32 steps, each a curve from a start to an end
// value over the step's time, split into equal repeats, morphed between two curves, randomly
// scaled, quantised, gated, glided and mixed with noise, shaped by its envelope.
#pragma once
#include <cstdint>

#include "modules/modulators/GeneratorFrame.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveformParameter.h"

// The nine keys of one step.
struct SSequencerLFOStep
{
    CParameter v, f, s;
    CWaveformParameter w;
    CParameter v2, f2, s2;
    CWaveformParameter w2;
    CParameter l;
};

class CSequencerLFOChunkInstance : public CModulationSourceChunkInstance, public CEnvelopeStageOwner
{
public:
    static constexpr int kStepCount = 32;
    static constexpr int kKeysPerStep = 9;

    CSequencerLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0,
                               int flags = 0);
    ~CSequencerLFOChunkInstance() override = default;

    enum
    {
        kShapeMode = 0, kBipolar, kRate, kLevel, kRandomDepth, kNoiseLevel, kNoiseColour, kSync, kSyncMultiplier,
        kSyncModifier, kDelayTime, kAttackTime, kAttackCurve, kReleaseTime, kReleaseCurve, kFinalLevel, kTrigger,
        kQt, kGlide, kMorph, kBitDepth, kGate, kEm, kBypass, kName, kLoopStart, kLastStep,
        kFirstStep,  // then the nine keys of each step
        kInterface = kFirstStep + kKeysPerStep * kStepCount,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    SEnvelopeStageBlock* GetEnvelopeStages() override { return &m_stages; }

    CParameter* GetPlain(int index) const { return GetParameter(index); }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }
    // Step i, clamped to 0-31.
    SSequencerLFOStep& GetStep(int i) { return m_steps[i < 0 ? 0 : (i >= kStepCount ? kStepCount - 1 : i)]; }
    // Repeats of step i less one ("l"), never negative.
    int32_t GetStepRepeats(int i);
    // "ls" and "ns" as the generator reads them: inside the 32 steps.
    int32_t GetLoopStart() const;
    int32_t GetLastStep() const;

private:
    static const SParameterRow<CSequencerLFOChunkInstance> kParameterRows[];
    TModulateableIndex<kParameterCount> m_modulateable;
    CParameter m_st, m_md;
    CModulateableParameter m_fq, m_vl, m_dc, m_nv, m_nc;
    CParameter m_sm, m_bm, m_b3;
    SEnvelopeStageBlock m_stages;
    CParameter m_tr, m_qt;
    CModulateableParameter m_n1, m_wi, m_bd, m_gt;
    CParameter m_em, m_by;
    CStringParameter m_name;
    CParameter m_ls, m_ns;
    SSequencerLFOStep m_steps[kStepCount];
    CParameter m_ui;
};

class CSequencerLFO : public CControlGenerator
{
public:
    CSequencerLFO(CSequencerLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                  IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);

    void NoteOn(int16_t note, int16_t velocity) override;
    void Stop(bool hard) override;
    float GetAttackTime() override;
    float GetReleaseTime() override;
    void GetRange(float* minimum, float* maximum) const override;
    void RenderBlock() override;

    // Samples of one sub-step of the current step at modulated rate fq.
    float SubStepSamples(int32_t fq);

    int32_t GetStepIndex() const { return m_step; }
    int32_t GetRepeatsLeft() const { return m_repeatsLeft; }
    float GetSubStepLength() const { return m_subStepLength; }
    float GetSubStepElapsed() const { return m_subStepElapsed; }
    float GetGlideValue() const { return m_glideValue; }
    float GetGlideCoefficient() const { return m_glideCoefficient; }
    void SetRandomValues(float previous, float next)
    {
        m_randomPrevious = previous;
        m_randomNext = next;
    }

private:
    float NextRandomUnit();
    float StepRate(bool modulated);

    CSequencerLFOChunkInstance* m_seqNode;
    int32_t m_step = 0;
    int32_t m_repeatsLeft = 1;
    float m_subStepLength = 0.0f;
    float m_subStepElapsed = 0.0f;
    float m_randomPrevious = 0.5f;
    float m_randomNext = 0.5f;
    float m_glideValue = 0.0f;
    float m_glideCoefficient = 1.0f;
    float m_glideBlocks = 1.0f;
};

// The step character of step i: "0" to "9", then "A" to "V".
char SequencerStepCharacter(int i);

CSequencerLFO* CreateSequencerLFO(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                  CComplexMidiSynth* voice);
void RegisterSequencerLfoCreators();
