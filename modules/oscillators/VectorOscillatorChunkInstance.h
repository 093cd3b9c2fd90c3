// Node of the vector oscillator: the oscillator base, four sources (ratio, wave type, level,
// pan, start phase, tone, fine tune, shape and waveform each) and the X/Y position that mixes them.
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

// The four source gains of a vector position (X, Y in 0..1). Pairs on: X fades source 1 into 2
// and Y source 3 into 4, both pairs sounding; pairs off: bilinear corners, summing to 1.
// The sound and the editor's preview both use this one table.
inline void ComputeVectorWeights(float x, float y, bool pairs, float* w)
{
    if (pairs)
    {
        w[0] = 1.0f - x;
        w[1] = x;
        w[2] = 1.0f - y;
        w[3] = y;
    }
    else
    {
        w[0] = (1.0f - x) * y;
        w[1] = x * y;
        w[2] = x * (1.0f - y);
        w[3] = (1.0f - x) * (1.0f - y);
    }
}

class CVectorOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    static constexpr int kSourceCount = 4;

    CVectorOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                   const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVectorOscillatorChunkInstance() override = default;

    void RegisterParameters() override;

    // First position of each group of four; source j's parameter sits at group + j.
    enum EVectorParameter
    {
        kRatio = kBaseParameterCount,
        kSourceWaveType = kRatio + kSourceCount,
        kSourceLevel = kSourceWaveType + kSourceCount,
        kSourcePan = kSourceLevel + kSourceCount,
        kSourcePhase = kSourcePan + kSourceCount,
        kSourceTone = kSourcePhase + kSourceCount,
        kSourceFine = kSourceTone + kSourceCount,
        kSourceShapeType = kSourceFine + kSourceCount,
        kSourceWaveform = kSourceShapeType + kSourceCount,
        kPositionXVector = kSourceWaveform + kSourceCount,
        kPositionYVector,
        kVectorMode,
        kSourceShapeAmount,
        kUnusedVp = kSourceShapeAmount + kSourceCount,
        kVectorParameterCount,
    };

    // Ratios, levels, phases, tones, shapes, waveforms, the position, the mode and the shape
    // amounts change the display; wave types, pans, fine tunes and "vp" do not.
    bool IsDisplayParameter(int index) override;
    // count (minimum, maximum) pairs of one displayed cycle of the mix at the stored position.
    void GetDisplayWaveform(float* buffer, int count) override;
    // Presets before version 71: each pulse or shaped source's shape amount moved from p to r;
    // full or no random phase.
    void UpgradeFromVersion(int version) override;
    // Current-generation oscillators: the base copy. Second generation: the base import, then
    // the first four sources and the position. Anything else: false.
    bool CopyFrom(CChunkInstance* other) override;

    int GetShapeType(int source) override { return m_g[source & 3].GetIntValue(); }
    int GetChordRatioIndex(int source) override { return m_h[source & 3].GetIntValue(); }
    int GetUnisonCount() override { return 0; }
    CModulateableParameter* GetShapeAmountParameter(int source) override { return &m_r[source & 3]; }
    CModulateableParameter* GetToneParameter(int source) override { return &m_n[source & 3]; }
    CModulateableParameter* GetPhaseParameter(int source) override { return &m_p[source & 3]; }
    CModulateableParameter* GetPanParameter(int source) override { return &m_a[source & 3]; }
    CModulateableParameter* GetDetuneParameter(int source) override { return &m_f[source & 3]; }
    CModulateableParameter* GetSourceLevelParameter(int source) override { return &m_v[source & 3]; }

    CParameter* GetWaveTypeParameter(int source) { return &m_t[source & 3]; }
    CWaveformParameter* GetWaveformParameter(int source) { return &m_w[source & 3]; }
    CModulateableParameter* GetVectorXParameter() { return &m_wi; }
    CModulateableParameter* GetVectorYParameter() { return &m_zi; }
    CParameter* GetVectorModeParameter() { return &m_ve; }

private:
    CParameter m_h[kSourceCount], m_t[kSourceCount];
    CModulateableParameter m_v[kSourceCount], m_a[kSourceCount], m_p[kSourceCount], m_n[kSourceCount],
        m_f[kSourceCount];
    CParameter m_g[kSourceCount];
    CWaveformParameter m_w[kSourceCount];
    CModulateableParameter m_wi, m_zi;
    CParameter m_ve;
    CModulateableParameter m_r[kSourceCount];
    CParameter m_vp;
    static const SParameterRow<CVectorOscillatorChunkInstance> kParameterRows[];
};
