// Plays an sfz sample map for one voice of one oscillator source: at a note-on it asks the map
// for the note's regions (at most eight) and prepares each one's position, gains, fades, loop
// and render kernel; every sub-block it runs the kernel of each sounding region into the owner's
// output. It keeps no sample data of its own and allocates nothing after construction.
#pragma once
#include <atomic>
#include <cstdint>

#include "modules/oscillators/SampleKernels.h"

class CMIDISynth;
class CMidiSynthEngine;
class CSfzFile;
class CSfzRegion;
class CSampleData;
class CStreamingFile;

// What a player asks of the module that owns it, once per region and block: the owner's
// interval ratio of the player's voice and its pitch factor (detune and drift).
class ISamplePlayerOwner
{
public:
    virtual float GetSampleChordRatio(int voiceIndex) = 0;
    virtual double GetSamplePitchFactor(int voiceIndex, float detuneDepth) = 0;

protected:
    ~ISamplePlayerOwner() = default;
};

class CSamplePlayer
{
public:
    static constexpr int kMaxRegions = 8;
    static constexpr int32_t kModulatorChunkType = 29;

    CSamplePlayer(CMidiSynthEngine* engine, CMIDISynth* owner, int voiceIndex);
    ~CSamplePlayer();
    CSamplePlayer(const CSamplePlayer&) = delete;
    CSamplePlayer& operator=(const CSamplePlayer&) = delete;

    // Selects the note's regions in map and prepares them; key and velocity are the owner's.
    void NoteOn(int key, int velocity, const float* controllerValues, CSfzFile* map, float startFraction,
                bool resetPosition, bool resetHistory, bool advanceRoundRobin, float tempo);
    // One sub-block into output (interleaved stereo, the owner's block length; the modulator's
    // block too has two equal channels): the first sounding region writes with mix (0 overwrite,
    // 1 add), the others add. (p0, p1) is the pan ramp (the modulator: its offset ramp) and
    // (g0, g1) the gain ramp.
    void Render(float detuneDepth, float* output, float mix, float p0, float p1, float g0, float g1);
    // Every region of the note sounds from here on (release-triggered ones start).
    void NoteOff();
    // Another map while the source stays a map: a held note selects its regions in it again.
    void SetMap(CSfzFile* map);

    // State, for the owner's displays and for tests.
    bool IsModulator() const { return m_isModulator; }
    int32_t GetOwnerType() const { return m_ownerType; }
    int GetVoiceIndex() const { return m_voiceIndex; }
    CMidiSynthEngine* GetEngine() const { return m_engine; }
    CSfzFile* GetMap() const { return m_map; }
    int GetKey() const { return m_key; }
    int GetVelocity() const { return m_velocity; }
    int GetRegionCount() const { return m_regionCount; }
    int32_t GetReleased() const { return m_released; }
    CSfzRegion* GetRegion(int r) const { return Valid(r) ? m_regions[r] : nullptr; }
    bool IsActive(int r) const { return Valid(r) && m_active[r] != 0; }
    int64_t GetPosition(int r) const;
    int32_t GetLoopCounter(int r) const { return Valid(r) ? m_slots[r].LoopCounter : 0; }
    int32_t GetDirection(int r) const { return Valid(r) ? m_slots[r].Direction : 1; }
    int32_t GetSliceIndex(int r) const { return Valid(r) ? m_slices[r].SliceIndex : 0; }
    float GetSliceClock(int r) const { return Valid(r) ? m_slices[r].SliceClock : 0.0f; }
    float GetVelocityGain(int r) const { return Valid(r) ? m_velocityGain[r] : 1.0f; }
    float GetPanOffset(int r) const { return Valid(r) ? m_panOffset[r] : 0.0f; }
    // The kernel picked for a region (null for slice playback or an unplayable region).
    SampleKernel GetKernel(int r) const { return Valid(r) ? m_kernels[r] : nullptr; }
    bool PlaysSlices(int r) const { return Valid(r) && m_playSlices[r]; }
    bool IsStreaming(int r) const { return Valid(r) && m_streamers[r] != nullptr; }
    // The increment target of the last rendered block, 16.16 per frame.
    int32_t GetLastTarget(int r) const { return Valid(r) ? m_lastTarget[r] : 0; }

    // The editor's play cursor of a sample; written by the audio thread, read without a lock.
    static int32_t GetPlayPosition(const CSampleData* sample);

private:
    bool Valid(int r) const { return r >= 0 && r < m_regionCount && r < kMaxRegions; }
    void SelectRegions(int keyswitch, float tempo, bool advance);
    void SetupRegions(bool resetPosition, bool resetHistory);
    void ClearMarks();
    double GetPitchFactor(float detuneDepth);
    float GetKeyRatio(int r) const;
    int32_t GetTarget(int r, float detuneDepth, int32_t sign);
    void RenderStreamed(int r, const SSampleBlock& block);
    // A streamed loop kept only at its seam: true when the seam played this block, false when
    // the ring plays it, upwards or downwards (the seam's ends, the loop's streamed middle).
    bool PlayLongLoop(int r, const SSampleBlock& block, const void* voice);
    // One call of region r's kernel on the loop seam its region keeps.
    void RenderSeam(int r, const SSampleBlock& block);
    // Region r's streamed frames from the ring: whole, or two frames at a time across a block
    // boundary (upwards, or downwards when `down`).
    void RenderFromRing(int r, const SSampleBlock& block, const float* ring, bool down);
    // One call of region r's kernel on ring block k (and the block after it when withNext).
    void RenderStreamedWindow(int r, int64_t k, bool withNext, const SSampleBlock& block, const float* ring);
    // One call of region r's kernel on `frames`, which hold frames [first, first + extent) of
    // its sample; reads outside them are silence.
    void RenderThrough(int r, const float* frames, int64_t first, int64_t extent, const SSampleBlock& block);
    int GetKeySwitch() const;

    bool m_isModulator = false;
    int32_t m_ownerType = 0;
    CMIDISynth* m_owner = nullptr;
    ISamplePlayerOwner* m_pitchOwner = nullptr;
    CMidiSynthEngine* m_engine = nullptr;
    CSfzFile* m_map = nullptr;
    const float* m_controllerValues = nullptr;
    float m_startFraction = 0.0f;
    int m_key = 0;
    int m_velocity = 0;
    int m_voiceIndex = 0;
    int m_regionCount = 0;
    int32_t m_blockFrames = 0;
    float m_invSampleRate = 1.0f / 44100.0f;
    float m_invBlockFrames = 0.0f;
    int32_t m_released = 0;

    CSfzRegion* m_regions[kMaxRegions] = {};
    SSampleSlotState m_slots[kMaxRegions];
    SSampleSliceState m_slices[kMaxRegions];
    SSampleRegionView m_views[kMaxRegions];
    SampleKernel m_kernels[kMaxRegions] = {};
    CSampleData* m_samples[kMaxRegions] = {};
    CStreamingFile* m_streamers[kMaxRegions] = {};
    int64_t m_streamBlock[kMaxRegions] = {};
    float m_sampleRates[kMaxRegions] = {};
    int32_t m_channels[kMaxRegions] = {};
    int32_t m_streamQuality[kMaxRegions] = {};
    int32_t m_reverseSign[kMaxRegions] = {};
    bool m_looping[kMaxRegions] = {};
    bool m_playSlices[kMaxRegions] = {};
    float m_panOffset[kMaxRegions] = {};
    float m_velocityGain[kMaxRegions] = {};
    int32_t m_active[kMaxRegions] = {};
    int32_t m_lastTarget[kMaxRegions] = {};
    // A streamed loop: before it the ring plays, inside it the region's resident loop, after
    // it (a released sustain loop, a loop count run out) the ring again, primed at the loop end
    // while the loop played.
    enum EStreamLoopPhase : uint8_t
    {
        kStreamLeadIn,
        kStreamInLoop,
        kStreamLeadOut,
        kStreamDown,  // backwards (below an ended backward loop, through a long loop's middle), the ring read block by block downwards
    };
    bool m_streamLoop[kMaxRegions] = {};
    uint8_t m_streamPhase[kMaxRegions] = {};
    bool m_primePending[kMaxRegions] = {};
    // The ring block a seam last primed the streamer at (-1 none).
    int64_t m_primedBlock[kMaxRegions] = {};
};
