// A compact FLAC push decoder: the caller hands it input bytes in pieces of any size and it
// decodes as far as they reach, keeping all progress in one caller-provided block, so it never
// reads files and never allocates. Output samples are interleaved int32 with the sample in
// the top bits. Loop points come from an APPLICATION "riff" block holding a "smpl" chunk.
#pragma once

#include <cstdint>
#include <functional>

class CAudioBuffer;
class CMyStream;

enum EFlacState : int32_t
{
    kFlacError = -1,
    kFlacSearching = 0,
    kFlacMetadata = 1,
    kFlacStreamInfo = 2, // reported once
    kFlacFrameHeader = 3,
    kFlacSubframes = 4,
    kFlacOutput = 5,
    kFlacFrameDone = 6, // reported once per frame
};

enum EFlacInfo : int32_t
{
    kFlacInfoMinBlockSize = 0,
    kFlacInfoMaxBlockSize = 1,
    kFlacInfoMinFrameSize = 2,
    kFlacInfoMaxFrameSize = 3,
    kFlacInfoSampleRate = 4,
    kFlacInfoChannels = 5,
    kFlacInfoBitsPerSample = 6,
    kFlacInfoTotalSamples = 7,
    kFlacInfoLoopStart = 9,
    kFlacInfoLoopEnd = 10,
    kFlacInfoLoopType = 11,
    kFlacInfoLoopPlayCount = 12,
    kFlacInfoUnityNote = 13,
    kFlacInfoPitchFraction = 14,
    kFlacInfoMd5 = 128, // to 143
};

// Bytes of state for these limits; 0 for a block size of 0 or channels outside 1 to 8.
int32_t FlacStateSize(int32_t maxBlockSize, int32_t channels);
// Lays out and clears the state; null for null memory or limits FlacStateSize refuses.
void* FlacInit(void* memory, int32_t maxBlockSize, int32_t channels);
// Back to the search for the signature, keeping the limits and the buffers.
void FlacReset(void* memory);
int32_t FlacGetState(const void* memory);
// The stream information by number; UINT64_MAX for an unknown number.
uint64_t FlacGetInfo(const void* memory, int32_t number);
// Decodes from input. On return inputLength holds the bytes taken in and outputCount the
// samples written (output may be null: frames are then passed over). Returns the state.
int32_t FlacProcess(void* memory, const uint8_t* input, int32_t* inputLength, int32_t* output, int32_t* outputCount);

// Decoder output (sample in the top bits) as the sample readers convert it: below 24 bits as
// 16-bit values, from 24 bits as 24-bit values.
inline int32_t FlacSampleValue(int32_t sample, int32_t bitsPerSample)
{
    return bitsPerSample >= 24 ? sample >> 8 : sample >> 16;
}
inline int32_t FlacConvertedBits(int32_t bitsPerSample)
{
    return bitsPerSample >= 24 ? 24 : 16;
}

// Feeds a whole stream through a decoder state of its own (blocks to 65535 samples, up to
// maxChannels channels): onInfo gets the state once the stream information is read, onBlock
// each block of decoded samples after it. Either returns false to stop. False when the state
// cannot be made.
bool DecodeFlacStream(CMyStream* stream, int32_t maxChannels, const std::function<bool(const void* state)>& onInfo,
                      const std::function<bool(const int32_t* samples, int32_t count)>& onBlock);

// Reads a FLAC stream into a CAudioBuffer, or only its stream information.
class CFlacStreamReader
{
public:
    CFlacStreamReader(bool loadSamples, bool computeStatistics);
    ~CFlacStreamReader();
    CFlacStreamReader(const CFlacStreamReader&) = delete;
    CFlacStreamReader& operator=(const CFlacStreamReader&) = delete;

    // False when the stream gives no usable stream information (no signature, a metadata
    // fault, channels outside 1 to 8, rate 0, or more samples than 32-bit counts hold).
    bool ReadStream(CMyStream* stream);

    CAudioBuffer* GetAudioBuffer() const { return m_Buffer; }
    int32_t GetFrameCount() const { return m_TotalFrames; }
    int32_t GetChannelCount() const { return m_Channels; }
    int32_t GetBitsPerSample() const { return m_BitsPerSample; }
    int32_t GetSampleRate() const { return m_SampleRate; }
    // The loop extension: start < end when the file has a loop.
    uint32_t GetLoopStart() const { return m_LoopStart; }
    uint32_t GetLoopEnd() const { return m_LoopEnd; }
    uint32_t GetLoopType() const { return m_LoopType; }
    uint32_t GetLoopPlayCount() const { return m_LoopPlayCount; }
    // The loop extension's sampler data: unity note and pitch fraction (2^-32 semitone).
    uint32_t GetUnityNote() const { return m_UnityNote; }
    uint32_t GetPitchFraction() const { return m_PitchFraction; }

private:
    bool m_LoadSamples;
    bool m_ComputeStatistics;
    int32_t m_TotalFrames = 0;
    int32_t m_Channels = 0;
    int32_t m_BitsPerSample = 0;
    int32_t m_SampleRate = 0;
    CAudioBuffer* m_Buffer = nullptr;
    uint32_t m_LoopStart = 0;
    uint32_t m_LoopEnd = 0;
    uint32_t m_LoopType = 0;
    uint32_t m_LoopPlayCount = 0;
    uint32_t m_UnityNote = 0;
    uint32_t m_PitchFraction = 0;
};
