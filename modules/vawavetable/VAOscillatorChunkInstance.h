// Node of the virtual-analog oscillator: the oscillator base, morph, unison, drift and sub-wave
// settings, and three drawn waves (the sub wave and the two main waves it morphs between).
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"

template <class Owner>
struct SParameterRow;

class CSegmentedWaveformChunkInstance;

class CVAOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    CVAOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVAOscillatorChunkInstance() override;

    // Positions of the virtual-analog oscillator's own parameters.
    enum EVAParameter
    {
        kPan = kBaseParameterCount, kSkew, kMorphLength, kMorphLevel, kUnisonCount, kChordMode, kMix, kMixCurve,
        kMorphLengthSpread, kMorphLevelSpread, kSkewSpread, kMorphLengthDrift, kMorphLevelDrift, kSkewDrift,
        kDetuneSpread, kDetuneCurve, kPanSpread, kPanCurve, kUnusedCw, kUnusedPa, kUnusedPv, kUnusedCp,
        kOversampling, kSubLevel, kSubPitch, kUnusedVp, kUnusedPp, kSubSkew, kUnusedMp, kCurveSet, kUnusedOp,
        kVintageAmount, kDetuneMode, kVAParameterCount,
    };
    // The three drawn waves, in the order they are children.
    enum EWave { kSubWave = 0, kWave1 = 1, kWave2 = 2 };

    bool IsChunkType(int type) const override { return type == CT_VA_OSCILLATOR || type == CT_OSCILLATOR; }
    void RegisterParameters() override;
    // The base reset, then the sub wave's own default shape.
    void ResetToDefaults(bool apply) override;
    // Up to version 70: full or no random phase, and the older interface size.
    void UpgradeFromVersion(int version) override;

    CSegmentedWaveformChunkInstance* GetWave(int which) const { return m_waves[which < 0 || which > 2 ? 0 : which]; }

    // One cycle of the main wave at the stored morphs, as `count` (minimum, maximum) pairs.
    void GetDisplayWaveform(float* buffer, int count) override;
    // The skew and the two morphs change the picture.
    static bool AffectsDisplayWaveform(int index);
    bool IsDisplayParameter(int index) override { return AffectsDisplayWaveform(index); }

    int GetShapeType(int) override { return 0; }
    int GetChordRatioIndex(int unison) override;
    int GetUnisonCount() override { return m_nv.GetIntValue(); }
    CModulateableParameter* GetPhaseParameter(int) override { return &m_p1; }
    CModulateableParameter* GetPanParameter(int) override { return &m_a1; }
    CModulateableParameter* GetPhaseSpreadParameter() override { return &m_pr; }
    CModulateableParameter* GetPanSpreadParameter() override { return &m_ps; }
    CModulateableParameter* GetDetuneSpreadParameter() override { return &m_ns; }
    CModulateableParameter* GetDetuneCurveParameter() override { return &m_sc; }
    CModulateableParameter* GetMixParameter() override { return &m_mx; }
    CModulateableParameter* GetPanCurveParameter() override { return &m_pc; }
    CModulateableParameter* GetMixCurveParameter() override { return &m_mc; }

private:
    CVintageParameter m_a1, m_p1, m_wi, m_zi;
    CParameter m_nv, m_um;
    CModulateableParameter m_mx, m_mc, m_xs, m_zs, m_pr, m_dx, m_dz, m_dp, m_ns, m_sc, m_ps, m_pc;
    CParameter m_cw, m_pa, m_pv, m_cp, m_rq;
    CModulateableParameter m_sv, m_sp;
    CParameter m_vp, m_pp;
    CModulateableParameter m_ss;
    CParameter m_mp, m_al, m_op;
    CModulateableParameter m_va;
    CParameter m_ut;
    CSegmentedWaveformChunkInstance* m_waves[3] = {};
    static const SParameterRow<CVAOscillatorChunkInstance> kParameterRows[];
};

// Lets the node factory make "VA Oscillator" nodes.
void RegisterVAWavetableCreators();
