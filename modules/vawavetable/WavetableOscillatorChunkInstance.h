// Node of the wavetable oscillator: the oscillator base, the wavetable and its frame position,
// the shape type with its amount, unison settings, and the editor's picture of one cycle.
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CVelmoraWavetable;

class CWavetableOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    CWavetableOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                      const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CWavetableOscillatorChunkInstance() override = default;

    // Positions of the wavetable oscillator's own parameters, in stored order.
    enum EWavetableParameter
    {
        kPan = kBaseParameterCount, kPhase, kTone, kWavePosition, kShapeType, kUnisonCount, kChordMode, kMix,
        kMixCurve, kToneSpread, kPhaseSpread, kDetuneSpread, kDetuneCurve, kPositionSpread, kPanSpread, kPanCurve,
        kUnusedPv, kUnusedCp, kUnusedIp, kInterpolate, kWavetable, kShapeAmount, kUnusedVp, kDetuneMode,
        kWavetableParameterCount,
    };
    static constexpr int kDisplayPoints = 512;

    bool IsChunkType(int type) const override { return type == CT_WAVETABLE_OSCILLATOR || type == CT_OSCILLATOR; }
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    // Up to version 70: the shape amount of shaped types moves out of the phase, full or no
    // random phase, and the older interface size.
    void UpgradeFromVersion(int version) override;
    // Another oscillator node becomes a wavetable oscillator; always true for an oscillator.
    bool CopyFrom(CChunkInstance* other) override;
    void GetDisplayWaveform(float* buffer, int count) override;
    bool IsDisplayParameter(int index) override;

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

    CWaveformParameter* GetWavetableParameter() { return &m_w1; }

private:
    // The legacy phase goes to the shape amount for pulse waves and shaped types, else to the phase.
    void CarryPhaseOrShape(CChunkInstance* other, IParameterRenameRecord* importer);
    // First-generation source: values, renames and its wavetable.
    void CopyFromFirstGeneration(CChunkInstance* other);
    // Second-generation source: values, renames and its wavetable.
    void CopyFromSecondGeneration(CChunkInstance* other);
    // Shared close of both earlier-generation imports.
    void FinishImport();
    // A new wavetable rendered from the other node, held by "w1"; null without a wave library.
    CVelmoraWavetable* ConvertToWavetable(CChunkInstance* other);

    CModulateableParameter m_a1, m_p1, m_n1, m_wi;
    CParameter m_g1, m_nv, m_um;
    CModulateableParameter m_mx, m_mc, m_ts, m_pr, m_ns, m_sc, m_xs, m_ps, m_pc;
    CParameter m_pv, m_cp, m_ip, m_xt;
    CWaveformParameter m_w1;
    CModulateableParameter m_r1;
    CParameter m_vp, m_ut;
    static const SParameterRow<CWavetableOscillatorChunkInstance> kParameterRows[];
};
