// The sample resource: one sample file in memory as interleaved float frames, with its format,
// loop, sampler data and cue markers, min/max overviews for displays and its statistics. Made
// from the file's header; the first reference loads the frames and the last release drops them.
#pragma once
#include "dsp/LevelEnvelopes.h"
#include "samples/ResourceObject.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class IResourceLibrary;
class CSampleFileReader;
struct SArchiveEntry;

// On-disk sample formats of a sample resource.
enum ESampleFormat : int32_t
{
    kSampleFormat8 = 1,
    kSampleFormat16LE = 2,
    kSampleFormat16BE = 3,
    kSampleFormat24LE = 4,
    kSampleFormat24BE = 5,
    kSampleFormat32LE = 6,
    kSampleFormat32BE = 7,
    kSampleFormatFloat = 8,
};

class CSampleData : public CResourceObject
{
public:
    static constexpr int32_t kGuardFrames = 64;
    static constexpr int32_t kMaxCueMarkers = 64;

    // An unsaved silent sample: mono, 44100 Hz, loaded with frames + 64 zeroed guard frames.
    CSampleData(IResourceLibrary* manager, int32_t frames);
    // A sample file or an archive member: only the header is read here.
    CSampleData(int32_t index, const char* name, const char* folder, IResourceLibrary* manager, const char* path);
    CSampleData(int32_t index, const char* name, const char* folder, IResourceLibrary* manager, SArchiveEntry* entry);
    ~CSampleData() override;

    void Load() override;
    void Unload() override;

    float* GetSamples() { return m_samples.empty() ? nullptr : m_samples.data(); }
    const float* GetSamples() const { return m_samples.empty() ? nullptr : m_samples.data(); }
    int32_t GetFrameCount() const { return m_frames; }
    int32_t GetSampleRate() const { return m_sampleRate; }
    int32_t GetChannelCount() const { return m_channels; }
    int32_t GetBitsPerSample() const { return m_bits; }
    int32_t GetSampleFormat() const { return m_sampleFormat; }
    int32_t GetDataBytes() const { return m_dataBytes; }
    uint32_t GetDataOffset() const { return m_dataOffset; }
    bool HasLoop() const { return m_hasLoop != 0; }
    bool HasSamplerData() const { return m_hasSamplerData != 0; }
    int32_t GetLoopPlayCount() const { return m_loopPlayCount; }
    int32_t GetLoopType() const { return m_loopType; }
    int32_t GetLoopStart() const { return m_loopStart; }
    int32_t GetLoopEnd() const { return m_loopEnd; }
    int32_t GetLoopFraction() const { return m_loopFraction; }
    int32_t GetUnityNote() const { return m_unityNote; }
    int32_t GetPitchFraction() const { return m_pitchFraction; }
    float GetMaximum() const { return m_maximum; }
    float GetMinimum() const { return m_minimum; }
    float GetLevel() const { return m_level; }
    float GetPeak() const { return m_maximum > -m_minimum ? m_maximum : -m_minimum; }

    // The players' play cursor for the editor: written on the audio thread, read on the GUI thread.
    int32_t GetPlayPosition() const { return m_playPosition.load(std::memory_order_relaxed); }
    void SetPlayPosition(int32_t frame) { m_playPosition.store(frame, std::memory_order_relaxed); }

    int32_t GetCueMarkerCount() const { return m_cueMarkerCount; }
    int32_t GetCueMarker(int32_t index) const
    {
        return index >= 0 && index < m_cueMarkerCount && index < kMaxCueMarkers ? m_cueMarkers[index] : 0;
    }

    // Min/max pairs of one channel for a display of width columns (cached per width and
    // channel until the frames are dropped); silence when nobody references the sample.
    const float* GetOverview(int32_t width, int32_t channel);

    // Rising zero crossings of the first channel.
    int32_t FindNearestZeroCrossing(int32_t frame) const;
    int32_t FindPreviousZeroCrossing(int32_t frame) const;
    int32_t FindNextZeroCrossing(int32_t frame) const;
    float FindNearestZeroCrossingFraction(int32_t frame) const;
    // The start near position whose window frames best match those from reference; frames
    // outside the sample read as 0.
    int32_t FindLoopMatch(int32_t position, int32_t reference, int32_t window) const;

    int32_t GetPeriodMarkerCount() const { return static_cast<int32_t>(m_periodMarkers.size()); }
    float GetPeriodMarker(int32_t index) const
    {
        return index >= 0 && index < GetPeriodMarkerCount() ? m_periodMarkers[static_cast<size_t>(index)] : 0.0f;
    }
    void SetPeriodMarkers(const std::vector<float>& markers) { m_periodMarkers = markers; }
    float GetPeriodFrequency() const;
    // Period markers from the sample start: one at each period of the pitch of note (0: the
    // unity note with its pitch fraction, else the note in the name, else 48), while the band
    // around that pitch stays audible. No markers when the sample is not loaded or the period
    // is under 2 frames.
    void DetectPeriodMarkers(int32_t note);
    // Period markers across rangeStart ... rangeEnd from two markers one period apart; none when
    // second is not at least 2 frames after first.
    void DetectPeriodMarkersBetween(int32_t first, int32_t second, int32_t rangeStart, int32_t rangeEnd);

    // Level envelope of the frames start ... end, one value per step; returns the frames per
    // step used (steps are widened so that the envelope fits envelopeCapacity values).
    int32_t ComputeLevelEnvelope(int32_t startFrame, int32_t endFrame, float* envelope, int32_t& peakStep,
                                 float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                 int32_t holdMs, int32_t envelopeCapacity = kLevelEnvelopeSteps) const;
    // The frames, rate and cue markers as slice detection reads them.
    SSliceSource GetSliceSource() const;

    // The header of the reader's last read taken over; false (and the defaults of an unreadable
    // file) when the read failed or the format is unusable.
    bool ApplyFileInfo(const CSampleFileReader& reader, bool read);

private:
    struct SOverview
    {
        int32_t width;
        int32_t channel;
        std::vector<float> pairs;
    };
    void FillFromReader(const CSampleFileReader* reader);
    float FirstChannel(int64_t frame) const;

    IResourceLibrary* m_manager;
    std::vector<float> m_samples;
    int32_t m_frames = 0;
    int32_t m_sampleRate = 44100;
    int32_t m_channels = 1;
    int32_t m_bits = 16;
    int32_t m_sampleFormat = kSampleFormatFloat;
    int32_t m_dataBytes = 0;
    uint32_t m_dataOffset = 0;
    uint8_t m_hasLoop = 0;
    uint8_t m_hasSamplerData = 0;
    int32_t m_loopPlayCount = 0;
    int32_t m_loopType = 0;
    int32_t m_loopStart = 0;
    int32_t m_loopEnd = 0;
    int32_t m_loopFraction = 0;
    int32_t m_unityNote = 0;
    int32_t m_pitchFraction = 0;
    // AIFF detunes are whole cents; "smpl" fractions are 2^-32 semitone.
    uint8_t m_pitchFractionInCents = 0;
    float m_maximum = 0.0f;
    float m_minimum = 0.0f;
    float m_level = 0.0f;
    std::vector<SOverview> m_overviews;
    std::vector<float> m_periodMarkers;
    int32_t m_cueMarkerCount = 0;
    int32_t m_cueMarkers[kMaxCueMarkers] = {};
    std::atomic<int32_t> m_playPosition{0};
};

// Slice positions of a sample (DetectSlicePoints over its frames and cue markers).
void DetectSlicePoints(const CSampleData& sample, int32_t startFrame, int32_t endFrame, int32_t mode,
                       int32_t sensitivity, float tempo, float sliceLength, std::vector<int32_t>& slices);
