// Reads one WAV or AIFF sample file at a time into interleaved floats, with its format, loop and
// sampler data, cue points, AIFF markers, INFO texts and tempo, and the split into single-cycle
// frames the waveform import uses. One reader serves the process: callers hold GetLock() across
// a read and the copy of what they need.
#pragma once

#include "samples/WaveFile.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CMyStream;
struct SArchiveEntry;

struct SAiffMarker
{
    uint16_t id;
    uint32_t position;
    char name[64];
};

struct SSampleFileFormat
{
    uint16_t formatTag;
    int16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    int16_t bitsPerSample;
};

enum ESampleFileText : int32_t
{
    kTextTempo = 0, // "IBPM"
    kTextComment,   // "ICMT"
    kTextCopyright, // "ICOP"
    kTextName,      // "INAM"
    kTextProduct,   // "IPRD"
    kTextSource,    // "ISRC"
    kTextSubject,   // "ISBJ"
    kTextTimes,     // "ITMS"
    kSampleFileTextCount
};

class CSampleFileReader
{
public:
    CSampleFileReader();
    ~CSampleFileReader();
    CSampleFileReader(const CSampleFileReader&) = delete;
    CSampleFileReader& operator=(const CSampleFileReader&) = delete;

    // False when the file cannot be opened (the previous results stay); otherwise true,
    // whatever the file held. Without loadSamples only the headers are read.
    bool Read(const char* path, bool loadSamples);
    // The same for a member of a resource archive; its chunks end at the member's end.
    bool ReadArchiveEntry(SArchiveEntry* entry, bool loadSamples);

    std::mutex& GetLock() { return m_Lock; }

    // A format whose samples can be converted: channels, rate and block align above 0, at least
    // 8 bits and 1, 2, 3, 4 or 8 bytes per sample. Data of an unusable format is not read.
    bool IsUsable() const { return usable != 0; }
    const char* GetText(int32_t slot) const
    {
        return slot >= 0 && slot < kSampleFileTextCount ? texts[slot] : nullptr;
    }
    // Samples converted by the last read (stated by the header when only headers were read).
    int32_t GetSampleCount() const { return usable ? sampleCount : 0; }

    // Results of the last read.
    uint32_t formType = 0;
    uint8_t isAuto = 0;
    uint8_t isAiff = 0;
    uint8_t hasSamplerData = 0;
    uint8_t hasLoop = 0;
    uint8_t usable = 0;
    // 4-byte samples are IEEE floats (format tag 3, an extensible float format, AIFC "fl32");
    // otherwise they are 32-bit integers.
    uint8_t floatSamples = 0;
    float* samples = nullptr; // 64-byte aligned; 16 guard samples follow the last sample
    int64_t sampleCapacity = 0;
    uint32_t valueSum = 0;
    uint64_t checksum = 0;
    int32_t dataSize = 0;
    int32_t sampleCount = 0;
    uint32_t dataOffset = 0;
    uint16_t markerCount = 0;
    uint32_t cueCount = 0;
    std::vector<SAiffMarker> markers;
    std::vector<SCuePoint> cuePoints;
    SSampleFileFormat format = {};
    SSamplerHeader samplerHeader = {};
    SWaveLoop firstLoop = {};
    int32_t tempo = 0;
    char* texts[kSampleFileTextCount] = {};
    int32_t frameCount = 1;
    int32_t frameLength = 0;
    char fileName[64] = {};

private:
    void Reset();
    void ReadChunks(CMyStream* stream, bool loadSamples);
    void ReadFlac(CMyStream* stream, bool loadSamples);
    void ReadSampleData(CMyStream* stream, int64_t size, bool bigEndian, bool loadSamples);
    void ReadInfoText(CMyStream* stream, int64_t size, int32_t slot);
    void ApplyInstrumentLoop();
    void FinishRead(const char* name);
    void GrowSamples(int64_t count);
    bool IsFormatUsable() const;

    uint8_t* m_Bytes = nullptr;
    int64_t m_ByteCapacity = 0;
    // The sustain loop's marker ids of the last "INST" chunk.
    int32_t m_LoopBeginMarker = 0;
    int32_t m_LoopEndMarker = 0;
    std::mutex m_Lock;
};

// The one reader of the process (the wave library's): callers hold its lock across a read and
// the copy of what they need.
CSampleFileReader& GetSharedSampleFileReader();
