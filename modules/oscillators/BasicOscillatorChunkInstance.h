// Node of the basic oscillator: the oscillator base and the source, unison and shape settings.
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CBasicOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    CBasicOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CBasicOscillatorChunkInstance() override = default;

    void RegisterParameters() override;

    // Positions of the basic oscillator's own parameters.
    enum EBasicParameter
    {
        kPan = kBaseParameterCount, kPhase, kTone, kShapeType, kUnisonCount, kChordMode, kMix, kMixCurve,
        kToneSpread, kPhaseSpread, kDetuneSpread, kDetuneCurve, kPanSpread, kPanCurve, kUnusedPv, kUnusedCp,
        kWaveType, kWaveform, kVintageAmount, kShapeAmount, kUnusedVp, kDetuneCurveInput,
    };

    // Labels of the editor's main controls, by wave and shape type.
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    // p1, n1, g1, t1, w1 and r1 change the displayed waveform.
    bool IsDisplayParameter(int index) override;
    // count (minimum, maximum) pairs of one displayed cycle.
    void GetDisplayWaveform(float* buffer, int count) override;
    // Presets before version 71: full or no random phase, and the shape amount moved from p1 to r1.
    void UpgradeFromVersion(int version) override;
    // Current-generation oscillators: the base copy. Oscillators of the earlier generations: their
    // values, renames recorded. Any other set: false.
    bool CopyFrom(CChunkInstance* other) override;

    int GetShapeType(int) override { return m_g1.GetIntValue(); }
    int GetChordRatioIndex(int unison) override;
    int GetUnisonCount() override { return m_nv.GetIntValue(); }
    CModulateableParameter* GetShapeAmountParameter(int) override { return &m_r1; }
    CModulateableParameter* GetToneParameter(int) override { return &m_n1; }
    CModulateableParameter* GetPhaseParameter(int) override { return &m_p1; }
    CModulateableParameter* GetPanParameter(int) override { return &m_a1; }
    CModulateableParameter* GetToneSpreadParameter() override { return &m_ts; }
    CModulateableParameter* GetPhaseSpreadParameter() override { return &m_pr; }
    CModulateableParameter* GetPanSpreadParameter() override { return &m_ps; }
    CModulateableParameter* GetDetuneSpreadParameter() override { return &m_ns; }
    CModulateableParameter* GetDetuneCurveParameter() override { return &m_sc; }
    CModulateableParameter* GetMixParameter() override { return &m_mx; }
    CModulateableParameter* GetPanCurveParameter() override { return &m_pc; }
    CModulateableParameter* GetMixCurveParameter() override { return &m_mc; }

private:
    void ImportFirstGeneration(CChunkInstance* legacy, IParameterRenameRecord* importer);
    void ImportSecondGeneration(CChunkInstance* legacy, IParameterRenameRecord* importer);
    // The wave type an earlier generation's type becomes: pulse and above keep their number,
    // the plain shapes become single-cycle waveforms.
    static int32_t ConvertedWaveType(int32_t legacyRaw);

    CVintageParameter m_a1, m_p1, m_n1;
    CParameter m_g1, m_nv, m_um;
    CModulateableParameter m_mx, m_mc, m_ts, m_pr, m_ns, m_sc, m_ps, m_pc;
    CParameter m_pv, m_cp, m_t1;
    CWaveformParameter m_w1;
    CModulateableParameter m_va;
    CVintageParameter m_r1;
    CParameter m_vp, m_ut;
    static const SParameterRow<CBasicOscillatorChunkInstance> kParameterRows[];
};

// Enters the oscillator node classes and the per-voice module of every oscillator kind.
void RegisterOscillatorCreators();
