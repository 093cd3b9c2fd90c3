// The noise LFO: coloured, quantised noise drawn once per block, combined twice per period with
// another modulation source, smoothed with separate rise and fall lengths and shaped by its
// delay-attack-release envelope.
#pragma once
#include <cstdint>

#include "modules/modulators/GeneratorFrame.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

class CNoiseLFOChunkInstance : public CModulationSourceChunkInstance, public CEnvelopeStageOwner
{
public:
    CNoiseLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                           const char* name, const char* shortName = nullptr, int layerIndex = 0, int flags = 0);
    ~CNoiseLFOChunkInstance() override = default;

    enum
    {
        kKept = 0, kPolarity, kRate, kSmoothingMode, kRiseLength, kFallLength, kExternalSource, kExternalLevel,
        kNoiseLevel, kNoiseType, kOperation, kBitDepth, kSync, kSyncMultiplier, kSyncModifier, kDelayTime,
        kAttackTime, kAttackCurve, kReleaseTime, kReleaseCurve, kFinalLevel, kTrigger, kBypass, kName, kInterface,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    SEnvelopeStageBlock* GetEnvelopeStages() override { return &m_stages; }

    CParameter* GetPlain(int index) const { return GetParameter(index); }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }

private:
    static const SParameterRow<CNoiseLFOChunkInstance> kParameterRows[];
    TModulateableIndex<kParameterCount> m_modulateable;
    CParameter m_st, m_md;
    CModulateableParameter m_fq;
    CParameter m_sh;
    CModulateableParameter m_sa, m_sr;
    CModulationSourceParameter m_ex;
    CModulateableParameter m_vl, m_nv;
    CParameter m_nt, m_op;
    CModulateableParameter m_bd;
    CParameter m_sm, m_bm, m_b3;
    SEnvelopeStageBlock m_stages;
    CParameter m_tr, m_by;
    CStringParameter m_name;
    CParameter m_ui;
};

class CNoiseLFO : public CControlGenerator
{
public:
    CNoiseLFO(CNoiseLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
              CMidiLayer* layer, CComplexMidiSynth* voice);

    void NoteOn(int16_t note, int16_t velocity) override;
    void Stop(bool hard) override;
    float GetAttackTime() override;
    float GetReleaseTime() override;
    void GetRange(float* minimum, float* maximum) const override;
    void RenderBlock() override;

    // Records the type and makes the colour filter's coefficients for the module's rate.
    void SetNoiseType(int type);

    // Period of the updates in samples at the module's rate.
    float GetPeriod(int32_t fq) const;
    float GetHoldAccumulator() const { return m_holdAccumulator; }
    float GetHeldValue() const { return m_heldValue; }
    float GetCurrentValue() const { return m_currentValue; }
    float GetNoiseState() const { return m_noiseState; }
    float GetFilterCoefficient(int k) const { return m_filterCoefficient[k & 3]; }
    float GetFilterWeight(int k) const { return m_filterWeight[k & 3]; }
    float GetFilterState(int k) const { return m_filterState[k & 3]; }

private:
    float CycleSeconds() const;

    CNoiseLFOChunkInstance* m_noiseNode;
    float m_holdAccumulator = 0.0f;
    float m_heldValue = 0.0f;
    int32_t m_previousSmoothingMode = -1;
    int32_t m_noiseType = -1;
    float m_previousAttackBlocks = -1.0f;
    float m_previousReleaseBlocks = -1.0f;
    float m_attackCoefficient = 0.0f;
    float m_releaseCoefficient = 0.0f;
    float m_currentValue = 0.0f;
    float m_noiseState = 0.0f;
    float m_filterState[4] = {};
    float m_filterCoefficient[4] = {};
    float m_filterWeight[4] = {};
};

// Largest filter angle 2 pi f / F the colour filters use: below 44 kHz the 11 kHz corner would
// reach the tangent's pole.
constexpr float kNoiseCornerAngleLimit = 0.499f * 3.14159265358979f;

CNoiseLFO* CreateNoiseLFO(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                          CComplexMidiSynth* voice);
void RegisterNoiseLfoCreators();
