// The room reverb: the dry input, ten early reflections tapped from an input ring by an
// image-source model of a rectangular room (sound at 340 m/s), and a late tail fed by one more
// tap through a diffuser into twenty-four damped feedback lines. The early path and the late
// feed each pass an optional two-band shelving EQ whose cells live in the reverb's node.
#pragma once
#include <cstdint>

#include "modules/effects/EQ2Effect.h"
#include "modules/effects/Effect.h"
#include "modules/effects/ReverbLateNetwork.h"
#include "modules/effects/ToneFilterParameters.h"
#include "presettree/ChunkInstance.h"

template <class Owner>
struct SParameterRow;

class CReverbChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kDiffusion,
        kDensity,
        kModulationDepth,
        kModulationSpeed,
        kWidth,
        kSpare,
        kPan,
        kEarlyLate,
        kDistance,
        kAmount,
        kRoomType,
        kSize,
        kTime,
        kDamping,
        kLateEQ,
        kLateLowFrequency,
        kLateLowGain,
        kLateHighFrequency,
        kLateHighGain,
        kEarlyEQ,
        kEarlyLowFrequency,
        kEarlyLowGain,
        kEarlyHighFrequency,
        kEarlyHighGain,
        kInterface
    };
    CReverbChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName, int layerIndex, int obsoleteFrom = 0);
    ~CReverbChunkInstance() override = default;

    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    SToneFilterParameters& GetLateGroup() { return m_late; }
    SToneFilterParameters& GetEarlyGroup() { return m_early; }

    CParameter m_bp, m_df, m_dn, m_dr, m_ms, m_rt;
    CModulateableParameter m_sw, m_ss, m_pn, m_el, m_ds, m_am, m_sz, m_tm, m_lp;

private:
    SToneFilterParameters m_late;
    SToneFilterParameters m_early;
    CParameter m_ui;
    static const SParameterRow<CReverbChunkInstance> kParameterRows[];
};

// One tap into the input ring.
struct SReverbTap
{
    float extra = 0.0f;     // metres beyond the direct path
    float gain = 0.0f;
    int32_t delay = 0;      // samples, a multiple of 4
    int32_t position = 0;   // read position in the ring
};

constexpr int kReverbDirectTap = 0;
constexpr int kReverbReflections = 10;
constexpr int kReverbLateTap = 11;
constexpr int kReverbTaps = 12;

// The room for a size s and distance r (0..1) at an internal rate, the direct tap at the ring
// write position w: the twelve taps and the delay of the longest reflection.
void ComputeReverbTaps(float size, float distance, int32_t rate, int32_t w, int32_t mask, SReverbTap taps[kReverbTaps],
                       int32_t* longestDelay);

// The dry tap and the ten reflections of one channel: out = ring at the direct tap x dryGain,
// plus each reflection's read x its gain, added in tap order frame by frame (the sums of the tap
// readers run one after another), four frames at a time; the taps move on by frames.
void TapDryAndReflections(const float* ring, float* out, SReverbTap* taps, int32_t mask, int frames, float dryGain,
                          const float gains[kReverbReflections]);

class CReverb : public CEffect
{
public:
    CReverb(CChunkObject* owner, const char* key, const char* name);
    ~CReverb() override;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    int32_t GetSilenceHoldFrames() const override;
    void SetSampleRate(int rate) override;
    void Reset() override { ResetState(false); }
    void ResetState(bool clearBuffers) override;
    void ClearBuffers() override;
    float GetTailLength() override;

    int32_t GetRingLength() const { return m_ringLength; }
    int32_t GetRingWritePosition() const { return m_write; }
    const SReverbTap& GetTap(int channel, int k) const { return m_taps[channel][k]; }
    int32_t GetLongestEarlyDelay() const { return m_longestEarlyDelay; }
    CReverbLateNetwork& GetLateNetwork() { return m_late; }
    CEQ2Effect* GetEarlyEQ() const { return m_earlyEQ; }
    CEQ2Effect* GetLateEQ() const { return m_lateEQ; }

private:
    void Allocate();
    void UpdateLateParameters(SourceValueTable sources);
    void UpdateEarlyReflections(SourceValueTable sources);
    void CatchUpSleep();

    CReverbChunkInstance* m_node = nullptr;
    CEQ2Effect* m_lateEQ = nullptr;
    CEQ2Effect* m_earlyEQ = nullptr;
    CAlignedFloats m_rings;  // left then right
    CAlignedFloats m_temps;  // eight blocks of 1024
    int32_t m_ringLength = 0;
    int32_t m_write = 0;
    int32_t m_hostRate = 0;
    SReverbTap m_taps[2][kReverbTaps];
    uint32_t m_cachedSize = 0xFFFFFFFFu;
    uint32_t m_cachedDistance = 0xFFFFFFFFu;
    int32_t m_longestEarlyDelay = 0;
    float m_minimumLineDelay = 34.013607f;
    float m_maximumLineDelay = 68.027214f;
    int32_t m_blockSize = 32;
    bool m_bypassed = false;
    int32_t m_sleptBlocks = 0;  // blocks of m_blockSize frames slept through, not caught up yet
    CReverbLateNetwork m_late;
};
