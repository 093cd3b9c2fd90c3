// Node of the granular oscillator: the oscillator base and the grain settings (streams, slots,
// spreads, randomness and their modes, length, timing, envelope shares and shapes, the sample
// map that feeds the grains).
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

#include <atomic>
#include <cstdint>

template <class Owner>
struct SParameterRow;

// The grains of the layer's first voice as its last block left them, written by the render once
// per block and read by the editor without the tree lock (a sequence count brackets each write).
class CGrainMarkerSnapshot
{
public:
    static constexpr int kCapacity = 512;
    struct SMarker
    {
        int32_t frame = 0;
        float level = 0.0f;
    };

    // Render thread.
    void BeginWrite()
    {
        const uint32_t s = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void Set(int i, int32_t frame, float level)
    {
        if (i < 0 || i >= kCapacity)
            return;
        m_frames[i].store(frame, std::memory_order_relaxed);
        m_levels[i].store(level, std::memory_order_relaxed);
    }
    void EndWrite(int count)
    {
        m_count.store(count < 0 ? 0 : (count > kCapacity ? kCapacity : count), std::memory_order_relaxed);
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Any thread: at most capacity markers; false when no whole snapshot could be read.
    bool Read(SMarker* out, int capacity, int* count) const
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const uint32_t before = m_sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            int n = m_count.load(std::memory_order_relaxed);
            n = n < capacity ? n : capacity;
            for (int i = 0; i < n; ++i)
            {
                out[i].frame = m_frames[i].load(std::memory_order_relaxed);
                out[i].level = m_levels[i].load(std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == before)
            {
                *count = n;
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<uint32_t> m_sequence {0};
    std::atomic<int32_t> m_count {0};
    std::atomic<int32_t> m_frames[kCapacity] = {};
    std::atomic<float> m_levels[kCapacity] = {};
};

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
    CGrainMarkerSnapshot& GetGrainMarkers() { return m_grainMarkers; }
    const CGrainMarkerSnapshot& GetGrainMarkers() const { return m_grainMarkers; }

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
    CGrainMarkerSnapshot m_grainMarkers;
};
