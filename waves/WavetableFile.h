// The wavetable file (".vlwt"): a RIFF form "WTBL" with one `vlwt` chunk holding the
// wavetable's settings and, as sub-chunks, one `vlwp` chunk per processor of its chain. No
// frames are stored: they are rendered from the chain. The same bytes embed unsaved
// wavetables in presets and carry wavetables inside archives.
#pragma once
#include "samples/RiffFile.h"

class CVelmoraWavetable;
class CWaveformProcessor;
class CWaveTableManager;

constexpr int32_t kWavetableFormType = MakeChunkId('W', 'T', 'B', 'L');
constexpr int32_t kWavetableChunkId = MakeChunkId('v', 'l', 'w', 't');
constexpr int32_t kWaveformProcessorChunkId = MakeChunkId('v', 'l', 'w', 'p');
constexpr int32_t kWavetableChunkHeaderSize = 24;
constexpr int32_t kProcessorChunkHeaderSize = 8;
// Longest keyframe line a wavetable file may carry; the editors draw far fewer segments.
constexpr int32_t kMaxWavetableFileSegments = 8192;

class CWavetableFile : public CRiffFile
{
public:
    // Writing: a `vlwt` chunk when the wavetable has at least one processor.
    explicit CWavetableFile(CVelmoraWavetable* wavetable) : CWavetableFile(wavetable, false) {}
    // Over an existing wavetable: writing, or with reading set, reading into it (its own load).
    CWavetableFile(CVelmoraWavetable* wavetable, bool reading);
    // Reading into a new wavetable, which receives its first reference when the read
    // completes; the caller takes it over through GetWavetable.
    explicit CWavetableFile(CWaveTableManager* library = nullptr);

    CVelmoraWavetable* GetWavetable() const { return m_Wavetable; }
    bool IsReading() const { return m_Reading; }
    void OnReadComplete() override;
    void OnWritten(CMyStream* stream) override;

    // Set while a `vlwt` chunk reads its processors: processor chunks found anywhere else in
    // the file are not part of the chain and are ignored.
    bool IsReadingChain() const { return m_ReadingChain; }
    void SetReadingChain(bool on) { m_ReadingChain = on; }

private:
    CVelmoraWavetable* m_Wavetable;
    bool m_Reading;
    bool m_Created = false;
    bool m_ReadingChain = false;
};

class CWavetableChunk : public CRiffChunk
{
public:
    // Writing: one processor chunk per processor of the file's wavetable, in order.
    explicit CWavetableChunk(CRiffFile* file);
    CWavetableChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override { return kWavetableChunkHeaderSize; }

private:
    CVelmoraWavetable* GetWavetable() const;
};

class CWaveformProcessorChunk : public CRiffChunk
{
public:
    // Writing: processor index of the file's wavetable; holds a reference to it.
    CWaveformProcessorChunk(CRiffFile* file, int32_t index);
    // Reading: no processor until ReadData creates one in the file's wavetable.
    CWaveformProcessorChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);
    ~CWaveformProcessorChunk() override;

    CWaveformProcessor* GetProcessor() const { return m_Processor; }
    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override;

private:
    CVelmoraWavetable* GetWavetable() const;

    int32_t m_Index = -1;
    CWaveformProcessor* m_Processor = nullptr;
    bool m_HoldsReference = false;
};

// Puts a chain read from outside into the shape the tables are built from: the first source at
// index 0 (further sources dropped) and one Master Filter last (a bypassed one added when the
// chain has none; further ones dropped). An empty chain stays empty.
void RepairWavetableChain(CVelmoraWavetable* wavetable);
