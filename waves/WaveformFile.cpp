/*
 * Stores a single-cycle waveform as one RIFF chunk and reads it back. The data is a fixed header,
 * then the wave as 2048 16-bit samples or line points, then the filter as 1025 floats or line
 * points. For writing, the file object adds the chunk itself; for reading, the registered factory
 * makes it, and the chunk reaches the waveform through its file. GetDataSize, WriteData and
 * ReadData each work out which forms are used, so a change to the layout must be made in all
 * three. A checksum is stamped once the file is written.
 */
#include "waves/WaveformFile.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/Waveform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int32_t kSampleBytes = 2048 * 2;
constexpr int32_t kCurveBytes = 1025 * 4;

#pragma pack(push, 4)
// Written and read as raw memory, so order and sizes are the file format: 8 + 10 * 2 + 4 * 4 = 44
// bytes. Packing to 4 prevents the 64-bit field from padding this to 48.
struct SWaveformChunkHeader
{
    uint64_t checksum;
    uint16_t version;
    uint16_t shapeType;
    uint16_t lineMode;
    uint16_t segmentCount;
    uint16_t filterSegmentCount;
    uint16_t filterBypass;
    uint16_t editorSize;
    uint16_t tied;
    uint16_t quantizeX;
    uint16_t quantizeY;
    float filterAmount;
    float filterShift;
    float filterGain;
    float harmonicBalance;
};
#pragma pack(pop)
static_assert(sizeof(SWaveformChunkHeader) == kWaveformChunkHeaderSize, "chunk header is 44 bytes");

// The 16-bit reader scales by 1/32768; writing with the same scale (rounded, clamped) keeps a
// read and write of a sampled frame lossless, so saving a waveform again never drifts.
void WriteSamples16(CMyStreamWriter* writer, const float* samples)
{
    int16_t values[2048];
    for (int32_t i = 0; i < 2048; ++i)
    {
        const float x = samples ? samples[i] : 0.0f;
        // 0.5 becomes 16384, while 1.0 becomes 32768 and is clamped to 32767. A NaN is not equal
        // to itself and is written as 0.
        float v = x == x ? std::nearbyint(x * 32768.0f) : 0.0f;
        v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
        values[i] = static_cast<int16_t>(v);
    }
    uint8_t bytes[kSampleBytes];
    // Splitting by hand puts the low byte first whatever the machine's byte order.
    for (int32_t i = 0; i < 2048; ++i)
    {
        bytes[2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(values[i]) >> 8) & 0xFF);
    }
    writer->Write(bytes, kSampleBytes);
}

// A null or empty line writes nothing, which agrees with the 18 bytes per point that GetDataSize
// adds for it.
void WriteLine(CMyStreamWriter* writer, const CLine* line)
{
    if (!line || line->GetPointCount() == 0)
        return;
    std::vector<SLinePoint18> stored(static_cast<size_t>(line->GetPointCount()));
    int32_t count = 0;
    line->GetStoredPoints(stored.data(), &count);
    writer->Write(stored.data(), count * static_cast<int32_t>(sizeof(SLinePoint18)));
}

// The header's settings run from 0 to 1; the band tables turn them into shifts, gains and
// harmonic weights, so a value from a file is kept inside that range, and one that is not a
// number takes the setting's default.
float UnitSetting(float v, float fallback)
{
    // NaN needs its own test, because clamp compares and would hand it back unchanged; 1.7 becomes
    // 1.
    return std::isnan(v) ? fallback : std::clamp(v, 0.0f, 1.0f);
}

// A filter curve point in dB, kept to the range the filter line draws (-100 to +20 dB).
float CurveSetting(float dB)
{
    return std::isnan(dB) ? 0.0f : std::clamp(dB, -100.0f, 20.0f);
}

// A count of 0 succeeds without touching the reader. The caller checks the count against the chunk
// size before the vector is sized by it.
bool ReadLinePoints(CMyStreamReader* reader, int32_t count, std::vector<SLinePoint18>& out)
{
    out.resize(static_cast<size_t>(count));
    return count == 0 || reader->Read(out.data(), count * static_cast<int32_t>(sizeof(SLinePoint18)));
}
} // namespace

// ---- File -----------------------------------------------------------------------------------------

CWaveformFile::CWaveformFile(CSingleCycleWaveform* waveform, bool reading)
    : CRiffFile(kWaveformFormType), m_Waveform(waveform), m_Reading(reading)
{
    // A waveform without frames gets no chunk. When reading, the chunks come from the file
    // instead.
    if (!reading && waveform && waveform->GetFrameCount() > 0)
        AddChunk(new CWaveformChunk(this));
}

CWaveformFile::CWaveformFile(CWaveTableManager* library)
    : CRiffFile(kWaveformFormType), m_Waveform(new CSingleCycleWaveform(library, static_cast<CSingleCycleWaveform*>(nullptr))), m_Reading(true),
      m_Created(true)
{
}

void CWaveformFile::OnReadComplete()
{
    // Only a waveform this file made is handed over with a reference; a waveform reading
    // itself is already inside its own load.
    if (m_Reading && m_Created && m_Waveform)
        m_Waveform->AddReference();
}

// Runs after writing, as the checksum field goes out as 0. In a RIFF file the first chunk's data
// starts at byte 20, after 12 bytes of form header and 8 of chunk header, and the checksum is its
// first field. A whole-file stream stamps it at commit, a plain file is reopened by path for
// update, and other streams keep the 0.
void CWaveformFile::OnWritten(CMyStream* stream)
{
    if (stream && stream->GetKind() == kStreamKindWholeFile)
        static_cast<CMyWholeFileStream*>(stream)->StampChecksumAtCommit(20);
    if (!stream || stream->GetKind() != kStreamKindFile)
        return;
    CMyFileStream update(static_cast<CMyFileStream*>(stream)->GetPath(), kFileModeUpdate);
    if (update.IsOpen())
        update.StampChecksum(20);
}

// ---- Chunk ----------------------------------------------------------------------------------------

CWaveformChunk::CWaveformChunk(CRiffFile* file) : CRiffChunk(kWaveformChunkId, 0, 0, false, file)
{
}

CWaveformChunk::CWaveformChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

namespace
{
CRiffChunk* CreateWaveformChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
{
    return new CWaveformChunk(id, size, dataOffset, file);
}
// Waveform chunks are known to the chunk factory wherever this library is loaded.
[[maybe_unused]] const bool g_WaveformChunkRegistered = RegisterRiffChunkType(kWaveformChunkId, CreateWaveformChunk);
} // namespace

// Null in another kind of file makes GetDataSize return 0, WriteData fail and ReadData skip the
// data.
CSingleCycleWaveform* CWaveformChunk::GetWaveform() const
{
    // Only a waveform file builds waveform chunks' data; other files read them as data only.
    auto* file = dynamic_cast<CWaveformFile*>(m_File);
    return file ? file->GetWaveform() : nullptr;
}

// Must equal what WriteData writes. Samples and a curve take 44 + 4096 + 4100 = 8240 bytes; a line
// of 4 points and a curve take 44 + 72 + 4100 = 4216.
int32_t CWaveformChunk::GetDataSize()
{
    CSingleCycleWaveform* waveform = GetWaveform();
    if (!waveform || waveform->GetFrameCount() < 1)
        return 0;
    const CWaveform* frame = waveform->GetFrame(0);
    int32_t size = kWaveformChunkHeaderSize;
    if (frame && frame->GetShapeType() == kShapeLine && frame->GetLine())
        size += 18 * frame->GetLine()->GetPointCount();
    else
        size += kSampleBytes;
    if (waveform->GetFilterMode() == 1 && waveform->GetFilterLine() &&
        waveform->GetFilterLine()->GetPointCount() > 0)
        size += 18 * waveform->GetFilterLine()->GetPointCount();
    else
        size += kCurveBytes;
    return size;
}

bool CWaveformChunk::WriteData(CMyStreamWriter* writer)
{
    CSingleCycleWaveform* waveform = GetWaveform();
    if (!waveform || waveform->GetFrameCount() < 1)
        return false;
    CWaveform* frame = waveform->GetFrame(0);
    const bool lineFrame = frame && frame->GetShapeType() == kShapeLine && frame->GetLine();
    const CLine* filterLine = waveform->GetFilterMode() == 1 ? waveform->GetFilterLine() : nullptr;
    // Zero, also for an empty filter line, tells the reader that a curve follows instead of
    // points.
    const int32_t filterSegments = filterLine ? filterLine->GetPointCount() : 0;

    SWaveformChunkHeader h = {};
    h.version = 1;
    h.shapeType = static_cast<uint16_t>(frame ? frame->GetShapeType() : 0);
    h.lineMode = static_cast<uint16_t>(lineFrame ? frame->GetLine()->GetMode() : 0);
    h.segmentCount = static_cast<uint16_t>(lineFrame ? frame->GetLine()->GetPointCount() : 0);
    h.filterSegmentCount = static_cast<uint16_t>(filterSegments);
    h.filterBypass = waveform->IsFilterBypassed() ? 1 : 0;
    h.editorSize = waveform->GetEditorSize();
    h.tied = waveform->GetTiedSegments() ? 1 : 0;
    h.quantizeX = waveform->GetQuantizeX();
    h.quantizeY = waveform->GetQuantizeY();
    h.filterAmount = waveform->GetFilterAmount();
    h.filterShift = waveform->GetFilterShift();
    h.filterGain = waveform->GetFilterGain();
    h.harmonicBalance = waveform->GetHarmonicBalance();
    writer->Write(&h, sizeof(h));

    if (lineFrame)
        WriteLine(writer, frame->GetLine());
    else
    {
        // A missing or too short buffer leaves this null, and 2048 zeros are written so that the
        // size still holds.
        const float* samples = nullptr;
        if (frame && frame->GetAudioBuffer() && frame->GetAudioBuffer()->GetLength(false) >= 2048)
            samples = frame->GetAudioBuffer()->GetSamples();
        WriteSamples16(writer, samples);
    }

    if (filterSegments < 1)
    {
        static const float kFlat[1025] = {};
        const float* curve = waveform->GetFilterCurve() ? waveform->GetFilterCurve() : kFlat;
        writer->Write(curve, kCurveBytes);
    }
    else
        WriteLine(writer, filterLine);
    return true;
}

// Every return goes through finish, which moves the stream to the chunk's end, so the next chunk
// is found even after a failure.
bool CWaveformChunk::ReadData(CMyStreamReader* reader)
{
    CSingleCycleWaveform* waveform = GetWaveform();
    CMyStream* stream = reader->GetStream();
    const int32_t end = m_DataOffset + m_Size;
    auto finish = [&](bool result) {
        // Whatever was read, the stream continues after this chunk's data.
        const int32_t left = end - stream->GetPosition();
        if (left > 0)
            SkipStreamBytes(stream, left);
        return result;
    };
    // Only the waveform file's own form carries a waveform.
    if (!waveform || !m_File || m_File->GetFormType() != kWaveformFormType)
        return finish(false);
    // Frame 0 is used below without a null check.
    waveform->EnsureFrame();
    SWaveformChunkHeader h = {};
    if (m_Size < kWaveformChunkHeaderSize || !reader->Read(&h, sizeof(h)))
        return finish(false);

    // Counts come from the file: the data they announce must lie inside the chunk.
    const bool lineFrame = h.shapeType == kShapeLine;
    const int32_t frameSegments = lineFrame ? h.segmentCount : 0;
    const int32_t filterSegments = h.filterSegmentCount;
    // For a line of 4 points and a curve this is 44 + 72 + 4100 = 4216, and a smaller chunk is
    // refused. The check stands before the setters, so bad counts or an unknown shape type change
    // none of the waveform's settings.
    const int64_t needed = int64_t(kWaveformChunkHeaderSize) + (lineFrame ? 18 * frameSegments : kSampleBytes) +
                           (filterSegments < 1 ? kCurveBytes : 18 * filterSegments);
    if (frameSegments > kMaxWaveformFileSegments || filterSegments > kMaxWaveformFileSegments || needed > m_Size ||
        h.shapeType > kShapeLine)
        return finish(false);

    CWaveform* frame = waveform->GetFrame(0);
    // Must come before SetLineMode and SetStoredPoints: it creates the line they work on, or
    // deletes it for a sampled frame.
    frame->SetShapeType(h.shapeType, true);
    if (lineFrame)
        frame->SetLineMode(h.lineMode);
    waveform->SetHarmonicBalance(UnitSetting(h.harmonicBalance, 0.5f));
    waveform->SetFilterShift(UnitSetting(h.filterShift, 0.5f));
    waveform->SetFilterAmount(UnitSetting(h.filterAmount, 1.0f));
    waveform->SetFilterGain(UnitSetting(h.filterGain, 0.5f));
    waveform->SetFilterBypass(h.filterBypass > 0);
    waveform->SetQuantizeX(h.quantizeX);
    waveform->SetQuantizeY(h.quantizeY);
    waveform->SetEditorSize(h.editorSize);
    waveform->SetTiedSegments(h.tied > 0);

    if (lineFrame)
    {
        std::vector<SLinePoint18> points;
        if (!ReadLinePoints(reader, frameSegments, points))
            return finish(false);
        frame->GetLine()->SetStoredPoints(points.data(), frameSegments);
    }
    else
        frame->ReadSamples(reader);

    if (filterSegments < 1)
    {
        waveform->SetFilterMode(0);
        // Read into a local array and clamped there, so a short read leaves the waveform's own
        // curve as it was.
        float curve[1025];
        if (!reader->Read(curve, kCurveBytes))
            return finish(false);
        for (float& dB : curve)
            dB = CurveSetting(dB);
        std::memcpy(waveform->GetFilterCurve(), curve, kCurveBytes);
    }
    else
    {
        // The header has no field for the filter mode; a point count above 0 is what selects mode
        // 1.
        waveform->SetFilterMode(1);
        std::vector<SLinePoint18> points;
        if (!ReadLinePoints(reader, filterSegments, points))
            return finish(false);
        waveform->GetFilterLine()->SetStoredPoints(points.data(), filterSegments);
        frame->Render();
    }
    return finish(true);
}
