// The waveform file (".vlwf"): a RIFF form "WFRM" with one `vlwf` chunk carrying a
// single-cycle waveform's first frame (samples or a drawn line), its spectral filter and its
// editor settings. The same bytes embed unsaved waveforms in presets.
#pragma once
#include "samples/RiffFile.h"

class CSingleCycleWaveform;
class CWaveTableManager;

constexpr int32_t kWaveformFormType = MakeChunkId('W', 'F', 'R', 'M');
constexpr int32_t kWaveformChunkId = MakeChunkId('v', 'l', 'w', 'f');
constexpr int32_t kWaveformChunkHeaderSize = 44;
// Longest line a waveform file may carry; the editors draw far fewer segments.
constexpr int32_t kMaxWaveformFileSegments = 8192;

class CWaveformFile : public CRiffFile
{
public:
    // Over an existing waveform: writing (a `vlwf` chunk when it has a frame) or, with
    // reading set, reading into it.
    CWaveformFile(CSingleCycleWaveform* waveform, bool reading);
    // Reading into a new default waveform, which receives its first reference when the read
    // completes; the caller takes it over through GetWaveform.
    explicit CWaveformFile(CWaveTableManager* library = nullptr);

    CSingleCycleWaveform* GetWaveform() const { return m_Waveform; }
    bool IsReading() const { return m_Reading; }
    void OnReadComplete() override;
    void OnWritten(CMyStream* stream) override;

private:
    CSingleCycleWaveform* m_Waveform;
    bool m_Reading;
    bool m_Created = false;
};

class CWaveformChunk : public CRiffChunk
{
public:
    explicit CWaveformChunk(CRiffFile* file);
    CWaveformChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file);

    bool ReadData(CMyStreamReader* reader) override;
    bool WriteData(CMyStreamWriter* writer) override;
    int32_t GetDataSize() override;

private:
    CSingleCycleWaveform* GetWaveform() const;
};
