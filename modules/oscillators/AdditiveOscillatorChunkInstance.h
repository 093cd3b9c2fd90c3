// Node of the additive oscillator: the oscillator base and eight sources, each with its own
// frequency multiple, wave type and waveform, level, pan, phase, tone, fine tune and shape.
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CAdditiveOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    static constexpr int kSourceCount = 8;

    CAdditiveOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CAdditiveOscillatorChunkInstance() override = default;

    void RegisterParameters() override;

    // First position of each group of eight; source i's parameter sits at group + i.
    enum EAdditiveParameter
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
        kUnusedPg = kSourceWaveform + kSourceCount,
        kUnusedVp,
        kSourceShapeAmount,
        kAdditiveParameterCount = kSourceShapeAmount + kSourceCount,
    };

    // Ratios, levels, phases, tones, shapes, waveforms and shape amounts change the display.
    bool IsDisplayParameter(int index) override;
    // count (minimum, maximum) pairs of one displayed cycle of all sources together.
    void GetDisplayWaveform(float* buffer, int count) override;
    // Presets before version 71: each source's shape amount moved from p to r; full or no random phase.
    void UpgradeFromVersion(int version) override;
    // Current-generation oscillators: the base copy. Second generation: the base import, then all
    // eight sources. First generation and any other set: false.
    bool CopyFrom(CChunkInstance* other) override;

    int GetShapeType(int source) override { return m_g[source & 7].GetIntValue(); }
    int GetChordRatioIndex(int source) override { return m_h[source & 7].GetIntValue(); }
    int GetUnisonCount() override { return 0; }
    CModulateableParameter* GetShapeAmountParameter(int source) override { return &m_r[source & 7]; }
    CModulateableParameter* GetToneParameter(int source) override { return &m_n[source & 7]; }
    CModulateableParameter* GetPhaseParameter(int source) override { return &m_p[source & 7]; }
    CModulateableParameter* GetPanParameter(int source) override { return &m_a[source & 7]; }
    CModulateableParameter* GetDetuneParameter(int source) override { return &m_f[source & 7]; }
    CModulateableParameter* GetSourceLevelParameter(int source) override { return &m_v[source & 7]; }

    CParameter* GetWaveTypeParameter(int source) { return &m_t[source & 7]; }
    CWaveformParameter* GetWaveformParameter(int source) { return &m_w[source & 7]; }

private:
    CParameter m_h[kSourceCount], m_t[kSourceCount];
    CModulateableParameter m_v[kSourceCount], m_a[kSourceCount], m_p[kSourceCount], m_n[kSourceCount],
        m_f[kSourceCount];
    CParameter m_g[kSourceCount];
    CWaveformParameter m_w[kSourceCount];
    CParameter m_pg, m_vp;
    CModulateableParameter m_r[kSourceCount];
    static const SParameterRow<CAdditiveOscillatorChunkInstance> kParameterRows[];
};
