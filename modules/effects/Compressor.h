// The compressor: a stereo-linked feed-forward compressor. One envelope follower tracks the mean
// of the two detector channels (the input or another audio source of the instance); a static
// curve with threshold, ratio and a soft knee, tabulated by linear amplitude, turns it into the
// gain of both channels, followed by a make-up gain.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CCompressorChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kAttack,
        kRelease,
        kGain,
        kThreshold,
        kRatio,
        kKnee,
        kSource,
        kInterface,
        kParameterCount,
    };

    CCompressorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0,
                             int obsoleteFrom = 0);
    ~CCompressorChunkInstance() override = default;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    CModulateableParameter& AttackTime() { return m_at; }
    CModulateableParameter& ReleaseTime() { return m_rl; }
    CModulateableParameter& Gain() { return m_gn; }
    CModulateableParameter& Threshold() { return m_th; }
    CModulateableParameter& Ratio() { return m_rt; }
    CModulateableParameter& Knee() { return m_kn; }
    CParameter& Source() { return m_sc; }

private:
    CParameter m_bp;
    CModulateableParameter m_at, m_rl, m_gn, m_th, m_rt, m_kn;
    CParameter m_sc, m_ui;
    static const SParameterRow<CCompressorChunkInstance> kParameterRows[];
};

class CStereoCompressor : public CEffect
{
public:
    static constexpr int kCurvePoints = 1281; // -60 .. +20 dB in 1/16 dB
    static constexpr int kTableSize = 1024;   // amplitudes 1/256 .. 4

    CStereoCompressor(CChunkObject* owner, const char* key, const char* name);
    ~CStereoCompressor() override = default;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void Reset() override { ResetState(true); }
    void ResetState(bool clearBuffers) override;

    // Rebuilds the gain table when any of the three values differs from the last build.
    void BuildGainCurve(int32_t knee, int32_t threshold, int32_t ratio);

    // Gain at table position l (-1 .. 1023): amplitude (l + 1) / 256.
    float GetTableGain(int l) const { return m_table[l + 1]; }
    // A point of the curve: the linear gain where the table reads (else its level in dB).
    float GetCurvePoint(int k) const { return (k >= 0 && k < kCurvePoints) ? m_curve[k] : 0.0f; }
    float GetEnvelope() const { return m_envelope; }
    void SetEnvelope(float envelope) { m_envelope = envelope; }

private:
    CCompressorChunkInstance* m_node = nullptr;
    float m_levels[kCurvePoints] = {}; // the curve in dB before the knee
    float m_curve[kCurvePoints] = {};  // after the knee, then as linear gains
    float m_table[kTableSize + 1] = {};
    float m_envelope = 0.0f;
    int32_t m_cachedKnee = -1, m_cachedThreshold = -1, m_cachedRatio = -1;
};
