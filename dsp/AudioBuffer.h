// The shared container of sampled audio: interleaved 32-bit float samples with
// their format, a 64-bit checksum of the raw bytes they were read from and
// optional peak and 300 ms level statistics. Converts to and from the PCM forms
// of audio files (8/16/24-bit integers, 32-bit float) through stream readers and
// writers. Reference-counted; storage is 64-byte aligned and padded by 16 samples.
#pragma once
#include "foundation/ReferenceObject.h"

#include <cstdint>
#include <vector>

class CMyStreamReader;
class CMyStreamWriter;

class CAudioBuffer : public CReferenceObject
{
public:
    // frames 0 makes the empty kind: length 0 with storage for 2048 samples.
    CAudioBuffer(int32_t frames, int32_t channels, int32_t sampleRate, bool statisticsWanted);
    CAudioBuffer(const CAudioBuffer& other);
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;
    ~CAudioBuffer() override;

    bool IsDifferent(const CAudioBuffer& other) const;
    float* GetSamples() { return m_samples; }
    const float* GetSamples() const { return m_samples; }
    // count samples of one channel from startFrame; positions past the end give 0.
    void GetChannelSamples(float* destination, uint32_t count, int32_t startFrame, int32_t channel) const;
    int32_t GetLength(bool inFrames) const { return inFrames ? m_length / m_channelCount : m_length; }
    int32_t GetChannelCount() const { return m_channelCount; }
    int32_t GetSampleRate() const { return m_sampleRate; }
    int64_t GetDataChecksum() const { return m_checksum; }
    int32_t GetPosition() const { return m_position; }
    float GetPeak(int32_t channel) const { return m_peak[channel & 1]; }
    float GetLevel(int32_t channel) const { return m_level[channel & 1]; }
    bool IsEmptyKind() const { return m_emptyKind; }

    // New zeroed storage for length samples (the old samples are discarded).
    void SetLength(uint32_t length);

    // Fills the buffer from the stream. False when the stream ended early: the
    // samples not read are 0 and the checksum and statistics cover what was read.
    bool ReadFromStream(CMyStreamReader* reader, int32_t bytesPerSample, int32_t newLength);
    // Converts count decoded integer samples at writePosition and advances it.
    // Samples that would fall outside the buffer are dropped and false is returned.
    bool AppendSamples(const int32_t* samples, int32_t count, int32_t bitsPerSample, int32_t& writePosition);
    // Writes the whole buffer (little-endian); integer forms clip at full scale.
    // False when the writer took fewer bytes than given.
    bool WriteToStream(CMyStreamWriter* writer, int32_t bytesPerSample, int32_t ignored, bool clearLowBits);

    // Checksum of sampleCount samples of the stream; shortRead (optional) tells
    // whether the stream ended early.
    static int64_t ComputeStreamChecksum(CMyStreamReader* reader, int32_t bytesPerSample, int32_t sampleCount,
                                         bool* shortRead = nullptr);
    static int64_t ScanStream(CMyStreamReader* reader, int32_t bytesPerSample, int32_t frames, int32_t channels,
                              int32_t sampleRate, float peaks[2], float levels[2], bool* shortRead = nullptr);

    int32_t FindNearestZeroCrossing(int32_t position) const;
    // Start frames of all cycles, given the starts a and b of two successive cycles (mono).
    void FindCycleStarts(int32_t a, int32_t b, std::vector<float>& starts) const;

    // Running statistics of one pass (peaks, 300 ms levels).
    struct SStatistics
    {
        float sum[2] = {};
        float peak[2] = {};
        float level[2] = {};
        int32_t counter = 0;
        int32_t phase = 0; // next sample's channel in a pair
    };

private:
    void Allocate(int32_t size);
    void StoreStatistics(const SStatistics& stats);

    float m_peak[2] = {};
    float m_level[2] = {};
    int32_t m_channelCount = 1;
    int32_t m_position = 0;
    int32_t m_length = 0;
    int32_t m_sampleRate = 0;
    int64_t m_checksum = 0;
    float* m_samples = nullptr;
    void* m_storage = nullptr;
    int32_t m_capacity = 0; // samples available before the 16-sample padding
    bool m_statisticsWanted = false;
    bool m_emptyKind = false;
    SStatistics m_append;
};
