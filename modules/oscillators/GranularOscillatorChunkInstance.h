// Node of the granular oscillator: the oscillator base and the grain settings (streams, slots,
// spreads, randomness and their modes, length, timing, envelope shares and shapes, the sample
// map that feeds the grains).
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CGranularOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    CGranularOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CGranularOscillatorChunkInstance() override = default;

    void RegisterParameters() override;

    // Positions of the granular oscillator's own parameters, in registration order.
    enum EGranularParameter
    {
        kStreams = kBaseParameterCount, kSlots, kChordMode, kMix, kMixCurve, kDetuneSpread, kDetuneCurve,
        kPitchRandom, kUnusedPv, kUnusedCp, kLevelRandom, kPan, kPanRandom, kPanSpread, kPanCurve, kPosition,
        kPositionRandom, kPositionSpread, kDirection, kLength, kLengthKeytrack, kLengthRandom, kLengthSpread,
        kTiming, kTimingMode, kStartRandom, kStartSpread, kAttack, kAttackShape, kRelease, kReleaseShape,
        kBeatMultiplier, kBeatModifier, kWaveType, kWaveform, kPitchRandomMode, kLevelRandomMode, kPanRandomMode,
        kPositionRandomMode, kLengthRandomMode, kUnusedRe, kRootNote, kRootFine, kDetuneMode,
        kGranularParameterCount,
    };

    // The node has no single cycle to show: count (minimum, maximum) pairs of silence.
    void GetDisplayWaveform(float* buffer, int count) override;
    // Presets before version 71: the interface size and full or no random phase.
    void UpgradeFromVersion(int version) override;

    int GetShapeType(int) override { return 0; }
    // Ratio-table index of stream i's interval in the chord of "um".
    int GetChordRatioIndex(int stream) override;
    // The last stream index: "nv".
    int GetUnisonCount() override { return m_nv.GetIntValue(); }
    int GetLastUnisonIndex() { return m_nv.GetIntValue(); }
    CModulateableParameter* GetPhaseParameter(int) override { return &m_po; }
    CModulateableParameter* GetPanParameter(int) override { return &m_pa; }
    CModulateableParameter* GetPhaseSpreadParameter() override { return &m_os; }
    CModulateableParameter* GetPanSpreadParameter() override { return &m_ps; }
    CModulateableParameter* GetDetuneSpreadParameter() override { return &m_ns; }
    CModulateableParameter* GetDetuneCurveParameter() override { return &m_sc; }
    CModulateableParameter* GetMixParameter() override { return &m_mx; }
    CModulateableParameter* GetPanCurveParameter() override { return &m_pc; }
    CModulateableParameter* GetMixCurveParameter() override { return &m_mc; }

    // Typed access for the module.
    CModulateableParameter* GetModulateableAt(int index) const { return GetModulateable(index); }
    CParameter* GetPlainAt(int index) const { return GetParameter(index); }
    CWaveformParameter* GetWaveformParameter() { return &m_wf; }
    CParameter* GetWaveTypeParameter() { return &m_t1; }

private:
    CParameter m_nv, m_mg, m_um;
    CModulateableParameter m_mx, m_mc, m_ns, m_sc, m_tr;
    CParameter m_pv, m_cp;
    CModulateableParameter m_vr, m_pa, m_pr, m_ps, m_pc, m_po, m_or, m_os, m_di, m_gl;
    CParameter m_gk;
    CModulateableParameter m_gr, m_gs, m_gi;
    CParameter m_gt;
    CModulateableParameter m_ir, m_is, m_at, m_as, m_rt, m_rs;
    CParameter m_bm, m_b3, m_t1;
    CWaveformParameter m_wf;
    CParameter m_rd, m_rv, m_rp, m_ro, m_rl, m_re, m_rn, m_rc, m_ut;
    static const SParameterRow<CGranularOscillatorChunkInstance> kParameterRows[];
};
