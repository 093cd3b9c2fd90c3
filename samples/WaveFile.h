// WAV and AIFF files read as chunk files: format, data, cue, sampler and metadata chunks.
// AIFF files ("COMM", "SSND", "MARK", "INST") are read into the same chunk classes; files are
// written as RIFF WAVE only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ResourceLibrary.h"
#include "samples/RiffFile.h"

class CAudioBuffer;
class CMyStream;
class CWaveFile;

// Ids as read: RIFF ids little-endian, AIFF ids big-endian.
constexpr int32_t MakeAiffChunkId(char a, char b, char c, char d)
{
    return MakeChunkId(d, c, b, a);
}
constexpr int32_t kWaveFormId = MakeChunkId('W', 'A', 'V', 'E');
constexpr int32_t kFormatChunkId = MakeChunkId('f', 'm', 't', ' ');
constexpr int32_t kDataChunkId = MakeChunkId('d', 'a', 't', 'a');
constexpr int32_t kCueChunkId = MakeChunkId('c', 'u', 'e', ' ');
constexpr int32_t kSamplerChunkId = MakeChunkId('s', 'm', 'p', 'l');
constexpr int32_t kListChunkId = MakeChunkId('L', 'I', 'S', 'T');
constexpr int32_t kInfoListType = MakeChunkId('I', 'N', 'F', 'O');
constexpr int32_t kAiffCommonChunkId = MakeAiffChunkId('C', 'O', 'M', 'M');
constexpr int32_t kAiffSoundChunkId = MakeAiffChunkId('S', 'S', 'N', 'D');
constexpr int32_t kAiffMarkerChunkId = MakeAiffChunkId('M', 'A', 'R', 'K');
constexpr int32_t kAiffInstrumentChunkId = MakeAiffChunkId('I', 'N', 'S', 'T');

class CWaveFormatChunk : public CRiffChunk
{
public:
    CWaveFormatChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    CWaveFormatChunk(int32_t sampleRate, int32_t channels, int32_t bits, int32_t formatTag, CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    // 16 bytes for 8/16-bit integer mono and stereo; 40 (the extensible form with its channel
    // mask) for integers of more channels or more bits; 18 for float samples (the IEEE float tag
    // with its empty extension, followed by a "fact" chunk).
    int32_t GetDataSize() override { return UsesExtensibleForm() ? 40 : (m_Float ? 18 : 16); }
    bool UsesExtensibleForm() const;

    uint16_t GetFormatTag() const { return m_FormatTag; }
    int16_t GetChannels() const { return m_Channels; }
    uint32_t GetSampleRate() const { return m_SampleRate; }
    uint32_t GetByteRate() const { return m_ByteRate; }
    uint16_t GetBlockAlign() const { return m_BlockAlign; }
    int16_t GetBitsPerSample() const { return m_BitsPerSample; }
    void SetQuantise(bool quantise) { m_Quantise = quantise; }
    bool GetQuantise() const { return m_Quantise; }
    // A format whose data can be read: channels, rate and block align above 0, at least 8 bits,
    // and 1 to 4 bytes per sample.
    bool IsUsable() const;
    // Bytes per sample of one channel, from the block align (12 bits stored in 16 take 2).
    int32_t GetBytesPerSample() const;
    // Samples are IEEE floats (format tag 3, an extensible format of float samples, or an AIFC
    // "fl32" file); other 4-byte samples are 32-bit integers.
    bool IsFloat() const { return m_Float; }

private:
    uint16_t m_FormatTag = 1;
    int16_t m_Channels = 0;
    uint32_t m_SampleRate = 0;
    uint32_t m_ByteRate = 0;
    uint16_t m_BlockAlign = 0;
    int16_t m_BitsPerSample = 0;
    bool m_Quantise = false;
    bool m_Float = false;
};

class CWaveDataChunk : public CRiffChunk
{
public:
    CWaveDataChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    CWaveDataChunk(int32_t frames, CRiffFile* file);
    CWaveDataChunk(CAudioBuffer* buffer, CRiffFile* file);
    ~CWaveDataChunk() override;

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override;

    CAudioBuffer* GetAudioBuffer() const { return m_Buffer; }
    float* GetSamples() const;
    int32_t GetFrameCount() const { return m_FrameCount; }
    uint64_t GetDataChecksum() const { return m_DataChecksum; }
    float GetPeak() const { return m_Peak[0] > m_Peak[1] ? m_Peak[0] : m_Peak[1]; }
    float GetLevel() const { return m_Level[0] > m_Level[1] ? m_Level[0] : m_Level[1]; }
    float GetChannelLevel(int32_t channel) const { return m_Level[channel & 1]; }
    // Whether the samples were read with a usable format (a data chunk before its format
    // chunk is read once the format is known).
    bool IsRead() const { return m_Read; }

private:
    void ReadIntegerSamples(CMyStreamReader* reader, int32_t channels, int32_t rate);
    void ReadDoubleSamples(CMyStreamReader* reader, int32_t channels, int32_t rate);

    uint64_t m_DataChecksum = 0;
    int32_t m_FrameCount = 0;
    float m_Peak[2] = {};
    float m_Level[2] = {};
    CAudioBuffer* m_Buffer = nullptr;
    bool m_Read = false;
};

struct SCuePoint
{
    uint32_t id;
    uint32_t position;
    uint32_t dataChunkId;
    uint32_t chunkStart;
    uint32_t blockStart;
    uint32_t sampleOffset;
};

class CWaveCueChunk : public CRiffChunk
{
public:
    CWaveCueChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    explicit CWaveCueChunk(CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override { return 4 + 24 * GetCuePointCount(); }

    int32_t GetCuePointCount() const { return static_cast<int32_t>(m_Points.size()); }
    uint32_t GetCuePosition(int32_t index) const;
    void SetCuePosition(int32_t index, uint32_t frame);
    // Appends a point at frame (id = its index).
    void AddCuePoint(uint32_t frame);
    void RemoveCuePoint(int32_t index);

private:
    std::vector<SCuePoint> m_Points;
};

struct SWaveLoop
{
    uint32_t cuePointId;
    uint32_t type;
    uint32_t start;
    uint32_t end;
    uint32_t fraction;
    uint32_t playCount;
};

struct SSamplerHeader
{
    uint32_t manufacturer;
    uint32_t product;
    uint32_t samplePeriod;
    uint32_t unityNote;
    uint32_t pitchFraction;
    uint32_t timeCodeFormat;
    uint32_t timeCodeOffset;
    uint32_t loopCount;
    uint32_t samplerDataSize;
};

class CWaveSamplerChunk : public CRiffChunk
{
public:
    CWaveSamplerChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    CWaveSamplerChunk(int32_t sampleRate, int32_t unityNote, uint32_t pitchFraction, int32_t loopStart, int32_t loopEnd,
                      CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override { return 36 + 24 * GetLoopCount(); }

    SSamplerHeader& GetHeader() { return m_Header; }
    const SSamplerHeader& GetHeader() const { return m_Header; }
    int32_t GetLoopCount() const { return static_cast<int32_t>(m_Loops.size()); }
    SWaveLoop& GetLoop(int32_t index) { return m_Loops[static_cast<size_t>(index)]; }
    const SWaveLoop& GetLoop(int32_t index) const { return m_Loops[static_cast<size_t>(index)]; }
    void AddLoop(uint32_t start, uint32_t end, uint32_t playCount, uint32_t type);
    void RemoveLoop(int32_t index);

private:
    SSamplerHeader m_Header = {};
    std::vector<SWaveLoop> m_Loops;
};

class CWaveMetadataChunk : public CRiffChunk
{
public:
    CWaveMetadataChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    explicit CWaveMetadataChunk(CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override;

    void SetText(uint32_t id, const char* text);
    const char* GetText(uint32_t id) const;
    int32_t FindText(uint32_t id) const;
    void RemoveText(uint32_t id);
    int32_t GetTextCount() const { return static_cast<int32_t>(m_Ids.size()); }

private:
    std::vector<uint32_t> m_Ids;
    std::vector<std::string> m_Texts;
};

class CWaveFile : public CRiffFile
{
public:
    // For writing: a format chunk and a data chunk of zeroed frames.
    CWaveFile(int32_t sampleRate, int32_t bits, int32_t frames, int32_t channels, int32_t formatTag);
    // For writing an existing buffer (shared, a reference is added).
    CWaveFile(CAudioBuffer* buffer, int32_t bits, int32_t formatTag);
    // For reading.
    CWaveFile(bool loadSamples, bool computeStatistics);

    void Read(CMyStream* stream, bool closeWhenDone, bool notify) override;
    void OnChunkRead(CRiffChunk* chunk) override;
    void OnReadComplete() override;

    CWaveFormatChunk* GetFormatChunk() const { return m_FormatChunk; }
    // The data chunk, null unless its samples were read with a usable format.
    CWaveDataChunk* GetDataChunk() const;
    CWaveSamplerChunk* GetSamplerChunk() const { return m_SamplerChunk; }
    CWaveCueChunk* GetCueChunk() const { return m_CueChunk; }
    CWaveMetadataChunk* GetMetadataChunk() const { return m_MetadataChunk; }
    // The samples read (the file keeps its reference); null when none were read.
    CAudioBuffer* GetAudioBuffer() const;

    CWaveCueChunk* AddCueChunk();
    CWaveMetadataChunk* AddMetadataChunk();
    void SetLoop(int32_t unityNote, int32_t fineTune, int32_t loopStart, int32_t loopEnd);

    bool GetLoadSamples() const { return m_LoadSamples; }
    bool GetComputeStatistics() const { return m_ComputeStatistics; }

private:
    CWaveFormatChunk* m_FormatChunk = nullptr;
    CWaveDataChunk* m_DataChunk = nullptr;
    CWaveSamplerChunk* m_SamplerChunk = nullptr;
    CWaveCueChunk* m_CueChunk = nullptr;
    CWaveMetadataChunk* m_MetadataChunk = nullptr;
    bool m_LoadSamples = true;
    bool m_ComputeStatistics = true;
};

// The properties a search list stores of a WAV, AIFF or FLAC file read from the stream; false
// when it has no usable format chunk (FLAC: no usable stream information). FLAC files are
// decoded whole to measure their checksum and levels.
bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties);
