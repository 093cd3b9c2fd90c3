#include "waves/WavetableFile.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "waves/FileSourceProcessor.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int32_t kTypeWaveSource = 0;
constexpr int32_t kTypeLineSource = 1;
constexpr int32_t kTypeFileSource = 2;
constexpr int32_t kTypeSpectralFilter = 9;
constexpr int32_t kTypeMasterFilter = 10;
constexpr int32_t kWaveBytes = kProcessorCycleLength * 4;
constexpr int32_t kCurveBytes = kProcessorBinCount * 4;
constexpr int32_t kSampleNameBytes = 256;
constexpr uint64_t kSampleSourceKey = ~uint64_t(0);
constexpr int32_t kMaxFrames = 256;
// Keyframes closer than this are one keyframe: the search over spans could not tell them apart.
constexpr float kMinKeyframeGap = 1.0e-6f;

#pragma pack(push, 1)
struct SWavetableHeader
{
    uint64_t checksum;
    uint16_t version;
    uint16_t frameCount;
    uint16_t normalize;
    uint16_t removeDC;
    uint16_t processorCount;
    uint8_t reserved[6];
};

struct SProcessorHeader
{
    uint16_t type;
    uint16_t bypassed;
    uint16_t keyframeCount;
    uint16_t parameterCount;
};
#pragma pack(pop)
static_assert(sizeof(SWavetableHeader) == kWavetableChunkHeaderSize, "wavetable header is 24 bytes");
static_assert(sizeof(SProcessorHeader) == kProcessorChunkHeaderSize, "processor header is 8 bytes");

bool IsSource(const CWaveformProcessor* p)
{
    return p->GetType() == kTypeWaveSource || p->GetType() == kTypeLineSource || p->GetType() == kTypeFileSource;
}

// The bytes of a chunk read whole: every count the file gives is checked against what is left.
class CByteCursor
{
public:
    CByteCursor(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    size_t Left() const { return m_left; }
    bool Has(uint64_t count) const { return count <= m_left; }
    bool Read(void* out, size_t count)
    {
        if (count > m_left)
            return false;
        if (count)
            std::memcpy(out, m_data, count);
        Skip(count);
        return true;
    }
    template <class T> bool Read(T& out) { return Read(&out, sizeof(T)); }
    const uint8_t* Take(size_t count)
    {
        if (count > m_left)
            return nullptr;
        const uint8_t* at = m_data;
        Skip(count);
        return at;
    }
    void Skip(size_t count)
    {
        count = std::min(count, m_left);
        m_data += count;
        m_left -= count;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

// 16-bit samples on the reader's scale (value / 32768): rounded on the same scale, a read and
// a write give back the same bytes, so saving again never drifts.
int16_t ToSample16(float x)
{
    if (!(x == x))
        return 0;
    const float v = std::nearbyint(x * 32768.0f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// The audio of a File Source as the file stores it: one channel (File Source audio is mono; of
// wider audio the first channel is kept).
int32_t EmbeddedFrames(const CAudioBuffer* audio)
{
    return audio ? std::max(audio->GetLength(true), 0) : 0;
}

// What a File Source writes after its markers: a library wave's key, a sample's name, or the
// audio itself. A wave whose key could be taken for one of the other two is written as audio.
enum class ESourceForm
{
    Wave,
    Sample,
    Embedded
};

ESourceForm SourceFormOf(const CFileSourceProcessor* fs)
{
    if (const CWaveform* wave = fs->GetSourceWaveform())
        if (wave->GetContentHash() != 0 && wave->GetContentHash() != kSampleSourceKey)
            return ESourceForm::Wave;
    if (fs->GetSourceSample())
        return ESourceForm::Sample;
    return ESourceForm::Embedded;
}

// Bytes of one keyframe's data as the writer stores it.
int64_t KeyframeDataSize(CWaveformProcessor* p, int32_t k)
{
    switch (p->GetType())
    {
    case kTypeWaveSource:
        return dynamic_cast<CWaveSourceProcessor*>(p) ? kWaveBytes : 0;
    case kTypeLineSource:
        if (auto* ls = dynamic_cast<CLineSourceProcessor*>(p))
            if (const CLine* line = ls->GetKeyframeLine(k))
                return 18 * int64_t(line->GetPointCount());
        return 0;
    case kTypeSpectralFilter:
    case kTypeMasterFilter:
        if (auto* sf = dynamic_cast<CSpectralFilterProcessor*>(p))
        {
            if (sf->GetCurveMode() == 1)
                return sf->GetKeyframeCurve(k) ? kCurveBytes : 0;
            if (const CLine* line = sf->GetKeyframeLine(k))
                return 18 * int64_t(line->GetPointCount());
        }
        return 0;
    default:
        return 0;
    }
}

void WriteLine(CMyStreamWriter* writer, const CLine* line)
{
    if (!line || line->GetPointCount() == 0)
        return;
    std::vector<SLinePoint18> stored(static_cast<size_t>(line->GetPointCount()));
    int32_t count = 0;
    line->GetStoredPoints(stored.data(), &count);
    writer->Write(stored.data(), count * static_cast<int32_t>(sizeof(SLinePoint18)));
}

void WriteKeyframeData(CMyStreamWriter* writer, CWaveformProcessor* p, int32_t k)
{
    switch (p->GetType())
    {
    case kTypeWaveSource:
        if (auto* ws = dynamic_cast<CWaveSourceProcessor*>(p))
            writer->Write(ws->GetKeyframeWave(k), kWaveBytes);
        break;
    case kTypeLineSource:
        if (auto* ls = dynamic_cast<CLineSourceProcessor*>(p))
            WriteLine(writer, ls->GetKeyframeLine(k));
        break;
    case kTypeSpectralFilter:
    case kTypeMasterFilter:
        if (auto* sf = dynamic_cast<CSpectralFilterProcessor*>(p))
        {
            if (sf->GetCurveMode() == 1)
            {
                if (const float* curve = sf->GetKeyframeCurve(k))
                    writer->Write(curve, kCurveBytes);
            }
            else
                WriteLine(writer, sf->GetKeyframeLine(k));
        }
        break;
    default:
        break;
    }
}

// The stand-in for a sample the library does not have: one sine cycle, then one rising ramp.
CAudioBuffer* NewPlaceholderAudio()
{
    auto* audio = new CAudioBuffer(4096, 1, 44100, false);
    float* s = audio->GetSamples();
    for (int32_t i = 0; i < 2048; ++i)
    {
        s[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * i / 2048.0));
        s[2048 + i] = static_cast<float>(i) / 1024.0f - 1.0f;
    }
    return audio;
}

// Samples and curve points that are not numbers would reach every table built from them.
void ZeroNonFinite(std::vector<float>& values)
{
    for (float& v : values)
        if (!std::isfinite(v))
            v = 0.0f;
}

CWaveTableManager* LibraryOf(const CVelmoraWavetable* wavetable)
{
    CWaveTableManager* library = wavetable ? static_cast<CWaveTableManager*>(wavetable->GetManager()) : nullptr;
    return library ? library : GetWaveTableManager();
}

// Reads a File Source's markers and source. False when the chunk ends inside them.
bool ReadFileSource(CByteCursor& in, CFileSourceProcessor* fs, CVelmoraWavetable* wavetable)
{
    uint32_t markerCount = 0;
    if (!in.Read(markerCount) || !in.Has(uint64_t(markerCount) * 4))
    {
        // Markers past the chunk: nothing after the count can be told apart.
        markerCount = 0;
        in.Skip(in.Left());
    }
    for (uint32_t i = 0; i < markerCount; ++i)
    {
        float marker = 0.0f;
        in.Read(marker);
        if (fs->GetPeriodMarkerCount() >= CFileSourceProcessor::kMaxPeriodMarkers)
        {
            in.Skip(size_t(markerCount - i - 1) * 4);
            break;
        }
        if (std::isfinite(marker))
            fs->AddPeriodMarker(marker);
    }
    // A source the chunk cuts short is taken as far as it goes (a missing key is embedded audio
    // with every field at its default), so the processor reads the same when written again.
    uint64_t key = 0;
    const bool keyPresent = in.Read(key);
    CWaveTableManager* library = LibraryOf(wavetable);
    if (key == kSampleSourceKey)
    {
        char name[kSampleNameBytes + 1] = {};
        const bool namePresent = in.Has(kSampleNameBytes);
        in.Read(name, std::min<size_t>(in.Left(), kSampleNameBytes));
        CSampleData* sample = library ? library->GetSampleOrNull(library->FindSampleByName(name)) : nullptr;
        if (sample)
            fs->SetSourceSample(sample, false);
        else
        {
            CAudioBuffer* placeholder = NewPlaceholderAudio();
            fs->SetSourceAudio(placeholder, false);
            placeholder->Release();
        }
        return namePresent;
    }
    if (key != 0)
    {
        CWaveform* wave = library ? library->GetWaveformFrame(library->FindWaveformFrameIndex(key, true)) : nullptr;
        fs->SetSourceWaveform(wave, false);
        return true;
    }
    // Embedded audio: the count is of samples over all channels, as written; the first
    // channel is kept. Fields the chunk lacks take their defaults.
    uint32_t sampleCount = 0, channelField = 1, rateField = 44100;
    in.Read(sampleCount);
    in.Read(channelField);
    in.Read(rateField);
    const int64_t channels = channelField < 1 ? 1 : int64_t(channelField);
    const int32_t rate = rateField < 1 || rateField > 0x7FFFFFFFu ? 44100 : static_cast<int32_t>(rateField);
    // Audio the chunk does not hold is not there: only the samples present are taken.
    const int64_t present = std::min<int64_t>(sampleCount, static_cast<int64_t>(in.Left() / 2));
    const int64_t frames = present / channels;
    auto* audio = new CAudioBuffer(static_cast<int32_t>(frames), 1, rate, false);
    float* out = audio->GetSamples();
    const uint8_t* bytes = in.Take(static_cast<size_t>(present) * 2);
    for (int64_t i = 0; i < frames; ++i)
    {
        const uint8_t* b = bytes + i * channels * 2;
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
        out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
    fs->SetSourceAudio(audio, false);
    audio->Release();
    return keyPresent && present == int64_t(sampleCount);
}
} // namespace

// ---- File -----------------------------------------------------------------------------------------

CWavetableFile::CWavetableFile(CVelmoraWavetable* wavetable, bool reading)
    : CRiffFile(kWavetableFormType), m_Wavetable(wavetable), m_Reading(reading)
{
    if (!reading && wavetable && wavetable->GetProcessorCount() > 0)
        AddChunk(new CWavetableChunk(this));
}

CWavetableFile::CWavetableFile(CWaveTableManager* library)
    : CRiffFile(kWavetableFormType), m_Wavetable(new CVelmoraWavetable(library, static_cast<CVelmoraWavetable*>(nullptr))),
      m_Reading(true), m_Created(true)
{
}

void CWavetableFile::OnReadComplete()
{
    // Only a wavetable this file made is handed over with a reference; a wavetable reading
    // itself is already inside its own load.
    if (m_Reading && m_Created && m_Wavetable)
        m_Wavetable->AddReference();
}

void CWavetableFile::OnWritten(CMyStream* stream)
{
    if (stream && stream->GetKind() == kStreamKindWholeFile)
        static_cast<CMyWholeFileStream*>(stream)->StampChecksumAtCommit(20);
    if (!stream || stream->GetKind() != kStreamKindFile)
        return;
    CMyFileStream update(static_cast<CMyFileStream*>(stream)->GetPath(), kFileModeUpdate);
    if (update.IsOpen())
        update.StampChecksum(20);
}

// ---- Wavetable chunk ------------------------------------------------------------------------------

namespace
{
CRiffChunk* CreateWavetableChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
{
    return new CWavetableChunk(id, size, dataOffset, file);
}
CRiffChunk* CreateProcessorChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
{
    return new CWaveformProcessorChunk(id, size, dataOffset, file);
}
// Wavetable chunks are known to the chunk factory wherever this library is loaded.
[[maybe_unused]] const bool g_WavetableChunksRegistered =
    RegisterRiffChunkType(kWavetableChunkId, CreateWavetableChunk) &&
    RegisterRiffChunkType(kWaveformProcessorChunkId, CreateProcessorChunk);
} // namespace

CWavetableChunk::CWavetableChunk(CRiffFile* file) : CRiffChunk(kWavetableChunkId, 0, 0, true, file)
{
    CVelmoraWavetable* wavetable = GetWavetable();
    const int32_t count = wavetable ? wavetable->GetProcessorCount() : 0;
    for (int32_t i = 0; i < count; ++i)
        AddSubChunk(new CWaveformProcessorChunk(file, i));
}

CWavetableChunk::CWavetableChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, true, file)
{
}

CVelmoraWavetable* CWavetableChunk::GetWavetable() const
{
    auto* file = dynamic_cast<CWavetableFile*>(m_File);
    return file ? file->GetWavetable() : nullptr;
}

bool CWavetableChunk::WriteData(CMyStreamWriter* writer)
{
    CVelmoraWavetable* wavetable = GetWavetable();
    if (!wavetable)
        return false;
    SWavetableHeader h = {};
    h.version = 1;
    h.frameCount = static_cast<uint16_t>(std::clamp(wavetable->GetFrameCount(), 0, 0xFFFF));
    h.normalize = wavetable->GetSetting(1) > 0.0f ? 1 : 0;
    h.removeDC = wavetable->GetSetting(2) > 0.0f ? 1 : 0;
    h.processorCount = static_cast<uint16_t>(std::min(wavetable->GetProcessorCount(), 0xFFFF));
    writer->Write(&h, sizeof(h));
    return WriteSubChunks(writer);
}

bool CWavetableChunk::ReadData(CMyStreamReader* reader)
{
    CVelmoraWavetable* wavetable = GetWavetable();
    auto* file = dynamic_cast<CWavetableFile*>(m_File);
    CMyStream* stream = reader->GetStream();
    const int64_t end = int64_t(m_DataOffset) + m_Size;
    auto finish = [&](bool result) {
        const int64_t left = end - stream->GetPosition();
        if (left > 0)
            SkipStreamBytes(stream, left);
        return result;
    };
    // Only the wavetable file's own form carries a chain; a chain inside a chain is not one.
    if (!wavetable || !file || file->GetFormType() != kWavetableFormType || file->IsReadingChain())
        return finish(false);
    SWavetableHeader h = {};
    if (m_Size < kWavetableChunkHeaderSize || !reader->Read(&h, sizeof(h)))
        return finish(false);
    wavetable->SetSetting(1, h.normalize);
    wavetable->SetSetting(2, h.removeDC);
    // Tables exist for at most 256 frames, and a table has at least one.
    wavetable->SetSetting(0, static_cast<float>(std::clamp<int32_t>(h.frameCount, 1, kMaxFrames)));

    // The processor chunks, bounded by this chunk: anything but a processor chunk is skipped.
    file->SetReadingChain(true);
    while (end - stream->GetPosition() >= 8 && !stream->IsAtEnd())
    {
        int32_t id = 0, size = 0;
        if (!reader->ReadInt32(&id) || !reader->ReadInt32(&size) || size < 1)
            break;
        const int64_t offset = stream->GetPosition();
        const int32_t cut = static_cast<int32_t>(std::min<int64_t>(size, end - offset));
        if (id == kWaveformProcessorChunkId && cut > 0)
        {
            CWaveformProcessorChunk chunk(id, cut, static_cast<int32_t>(offset), m_File);
            chunk.Read(reader, false);
        }
        SkipStreamBytes(stream, offset + RoundUpEven(size) - stream->GetPosition());
    }
    file->SetReadingChain(false);
    RepairWavetableChain(wavetable);
    return finish(true);
}

// ---- Processor chunk ------------------------------------------------------------------------------

CWaveformProcessorChunk::CWaveformProcessorChunk(CRiffFile* file, int32_t index)
    : CRiffChunk(kWaveformProcessorChunkId, 0, 0, false, file), m_Index(index)
{
    CVelmoraWavetable* wavetable = GetWavetable();
    m_Processor = wavetable ? wavetable->GetProcessor(index) : nullptr;
    if (m_Processor)
    {
        m_Processor->AddRef();
        m_HoldsReference = true;
    }
}

CWaveformProcessorChunk::CWaveformProcessorChunk(int32_t id, int32_t size, int32_t dataOffset, CRiffFile* file)
    : CRiffChunk(id, size, dataOffset, false, file)
{
}

CWaveformProcessorChunk::~CWaveformProcessorChunk()
{
    if (m_HoldsReference && m_Processor)
        m_Processor->Release();
}

CVelmoraWavetable* CWaveformProcessorChunk::GetWavetable() const
{
    auto* file = dynamic_cast<CWavetableFile*>(m_File);
    return file ? file->GetWavetable() : nullptr;
}

int32_t CWaveformProcessorChunk::GetDataSize()
{
    CWaveformProcessor* p = m_Processor;
    if (!p)
        return 0;
    int64_t size = kProcessorChunkHeaderSize;
    const int32_t k = p->GetKeyframeCount();
    size += int64_t(k) * (p->GetParameterCount() + 3) * 4;
    for (int32_t i = 0; i < k; ++i)
        size += KeyframeDataSize(p, i);
    if (auto* fs = p->GetType() == kTypeFileSource ? dynamic_cast<CFileSourceProcessor*>(p) : nullptr)
    {
        size += 4 + 4 * int64_t(fs->GetPeriodMarkerCount()) + 8;
        switch (SourceFormOf(fs))
        {
        case ESourceForm::Wave:
            break;
        case ESourceForm::Sample:
            size += kSampleNameBytes;
            break;
        case ESourceForm::Embedded:
            size += 12 + 2 * int64_t(EmbeddedFrames(fs->GetSourceAudio()));
            break;
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(size, 0x7FFFFFFF));
}

bool CWaveformProcessorChunk::WriteData(CMyStreamWriter* writer)
{
    CWaveformProcessor* p = m_Processor;
    if (!p)
        return false;
    const int32_t k = p->GetKeyframeCount();
    const int32_t count = p->GetParameterCount();
    SProcessorHeader h = {};
    h.type = static_cast<uint16_t>(p->GetType());
    h.bypassed = p->IsBypassed() ? 1 : 0;
    h.keyframeCount = static_cast<uint16_t>(std::min(k, 0xFFFF));
    h.parameterCount = static_cast<uint16_t>(count);
    writer->Write(&h, sizeof(h));

    if (auto* fs = p->GetType() == kTypeFileSource ? dynamic_cast<CFileSourceProcessor*>(p) : nullptr)
    {
        const int32_t markers = fs->GetPeriodMarkerCount();
        writer->WriteInt32(markers);
        if (markers > 0)
            writer->Write(fs->GetPeriodMarkers(), markers * 4);
        switch (SourceFormOf(fs))
        {
        case ESourceForm::Wave:
            writer->WriteInt64(static_cast<int64_t>(fs->GetSourceWaveform()->GetContentHash()));
            break;
        case ESourceForm::Sample:
        {
            writer->WriteInt64(-1);
            const CSampleData* sample = fs->GetSourceSample();
            // Folder, a back slash and the name, within 255 characters and zero-padded.
            char text[kSampleNameBytes] = {};
            const char* folder = sample->GetFolder();
            const char* name = sample->GetName();
            size_t used = std::min<size_t>(std::strlen(folder), 255);
            std::memcpy(text, folder, used);
            if (used < 255)
                text[used++] = '\\';
            const size_t named = std::min(std::strlen(name), 255 - used);
            std::memcpy(text + used, name, named);
            writer->Write(text, kSampleNameBytes);
            break;
        }
        case ESourceForm::Embedded:
        {
            writer->WriteInt64(0);
            const CAudioBuffer* audio = fs->GetSourceAudio();
            const int32_t frames = EmbeddedFrames(audio);
            writer->WriteInt32(frames);
            writer->WriteInt32(1);
            writer->WriteInt32(audio ? audio->GetSampleRate() : 44100);
            if (frames > 0)
            {
                const int32_t channels = std::max(audio->GetChannelCount(), 1);
                const float* samples = audio->GetSamples();
                std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 2);
                for (int32_t i = 0; i < frames; ++i)
                {
                    const auto v = static_cast<uint16_t>(ToSample16(samples[static_cast<int64_t>(i) * channels]));
                    bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
                    bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(v >> 8);
                }
                writer->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
            }
            break;
        }
        }
    }

    for (int32_t i = 0; i < k; ++i)
    {
        const SProcessorKeyframe& keyframe = p->GetKeyframe(i);
        writer->WriteFloat(keyframe.position);
        writer->WriteFloat(keyframe.value);
        writer->Write(keyframe.parameters, count * 4);
        writer->WriteInt32(static_cast<int32_t>(KeyframeDataSize(p, i)));
        WriteKeyframeData(writer, p, i);
    }
    WritePadByte(writer);
    return true;
}

bool CWaveformProcessorChunk::ReadData(CMyStreamReader* reader)
{
    auto* file = dynamic_cast<CWavetableFile*>(m_File);
    CVelmoraWavetable* wavetable = GetWavetable();
    // A processor chunk belongs to the chain of a `vlwt` chunk being read, nowhere else.
    if (!wavetable || !file || !file->IsReadingChain() || m_Size < kProcessorChunkHeaderSize)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(m_Size));
    const int32_t got = reader->GetStream()->Read(bytes.data(), m_Size);
    CByteCursor in(bytes.data(), static_cast<size_t>(std::max(got, 0)));

    SProcessorHeader h = {};
    if (!in.Read(h))
        return false;
    CWaveformProcessor* p = wavetable->InsertProcessor(h.type, -1, false);
    if (!p)
        return false; // a type the factory does not know
    m_Processor = p;
    p->SetBypass(h.bypassed > 0, false);

    bool complete = true;
    if (h.type == kTypeFileSource)
        complete = ReadFileSource(in, static_cast<CFileSourceProcessor*>(p), wavetable);

    // Keyframes. Only as many parameters as the processor has are taken; the rest are dropped.
    const int32_t fileCount = h.parameterCount;
    const int32_t own = p->GetParameterCount();
    const int32_t taken = std::min(fileCount, own);
    std::vector<float> fileParameters(static_cast<size_t>(fileCount));
    std::vector<float> parameters(static_cast<size_t>(own));
    const size_t recordBytes = 12 + 4 * static_cast<size_t>(fileCount);
    float previous = 0.0f;
    for (int32_t i = 0; complete && i < h.keyframeCount && in.Has(recordBytes); ++i)
    {
        float position = 0.0f, value = 0.0f;
        uint32_t dataLength = 0;
        in.Read(position);
        in.Read(value);
        in.Read(fileParameters.data(), fileParameters.size() * 4);
        in.Read(dataLength);
        const uint8_t* data = in.Take(dataLength);
        if (!data && dataLength > 0)
            break; // the chunk ends inside the data

        // Keyframe 0 sits at 0; every further one must lie after the one before.
        const int32_t before = p->GetKeyframeCount();
        float x = std::isnan(position) ? -1.0f : std::clamp(position, 0.0f, 1.0f);
        if (before > 0 && !(x > previous + kMinKeyframeGap))
            continue;
        if (before == 0)
            x = 0.0f;
        value = std::isnan(value) ? 0.5f : std::clamp(value, 0.0f, 1.0f);
        // A value that is not a number keeps the parameter's default: none of them means anything.
        p->SetDefaultParameters(parameters.data());
        for (int32_t j = 0; j < taken; ++j)
            if (std::isfinite(fileParameters[static_cast<size_t>(j)]))
                parameters[static_cast<size_t>(j)] = fileParameters[static_cast<size_t>(j)];

        // The keyframe's data, when it has the one form its type stores.
        std::vector<float> floats;
        std::unique_ptr<CLine> line;
        const void* payload = nullptr;
        const int32_t segments = dataLength % 18 == 0 ? static_cast<int32_t>(dataLength / 18) : -1;
        const auto* points = reinterpret_cast<const SLinePoint18*>(data);
        std::vector<SLinePoint18> stored;
        if (segments > 0 && segments <= kMaxWavetableFileSegments)
        {
            stored.resize(static_cast<size_t>(segments));
            std::memcpy(stored.data(), points, dataLength);
        }
        const bool lineFits = segments >= 0 && segments <= kMaxWavetableFileSegments;
        switch (h.type)
        {
        case kTypeWaveSource:
            if (dataLength == kWaveBytes)
            {
                floats.resize(kProcessorCycleLength);
                std::memcpy(floats.data(), data, kWaveBytes);
                ZeroNonFinite(floats);
                payload = floats.data();
            }
            break;
        case kTypeLineSource:
            // Every keyframe is given its line: no segments, or refused ones, give an empty line.
            {
                // The line mode is shared by every keyframe: the first keyframe's holds.
                const float shared = before == 0 ? parameters[2] : p->GetKeyframe(0).parameters[2];
                const int32_t mode = ReadProcessorChoice(shared, kLineModeShaped, kLineModeCubic);
                const bool taken = lineFits && dataLength > 0;
                line.reset(new CLine(taken ? stored.data() : nullptr, taken ? segments : 0, -8191, 8191, 2048, mode));
                payload = line.get();
            }
            break;
        case kTypeSpectralFilter:
        case kTypeMasterFilter:
        {
            // The first keyframe sets the filter's mode; the others are read in that mode.
            auto* filter = static_cast<CSpectralFilterProcessor*>(p);
            const int32_t curveMode = before == 0 ? (taken > 5 ? CSpectralFilterProcessor::ReadCurveMode(parameters[5]) : filter->GetCurveMode())
                                                  : filter->GetCurveMode();
            if (curveMode == 1 && dataLength == kCurveBytes)
            {
                floats.resize(kProcessorBinCount);
                std::memcpy(floats.data(), data, kCurveBytes);
                ZeroNonFinite(floats);
                payload = floats.data();
            }
            else if (curveMode == 0 && lineFits && dataLength > 0)
            {
                line.reset(new CLine(stored.data(), segments, CSpectralFilterProcessor::kLineMinimum,
                                     CSpectralFilterProcessor::kLineMaximum, CSpectralFilterProcessor::kLineLength,
                                     kLineModeShaped));
                payload = line.get();
            }
            break;
        }
        default:
            break; // no data: any bytes given are passed over
        }

        const int32_t r = p->InsertKeyframe(x, value, parameters.data(), fileCount > 0 ? taken : own, payload);
        const int32_t after = p->GetKeyframeCount();
        if (h.type == kTypeLineSource && line && (before == 0 || after == before))
            line.release(); // taken over by a first keyframe, or freed with a refused one
        if (after == before + 1 && r != before)
            p->DeleteKeyframe(r); // not placed after the others: positions must rise
        else if (after == before + 1)
            previous = x;
    }

    // A processor left without keyframes renders from its defaults.
    if (p->GetKeyframeCount() == 0)
        p->InitKeyframes(2);
    p->Invalidate();
    return true;
}

// ---- Chain --------------------------------------------------------------------------------------

void RepairWavetableChain(CVelmoraWavetable* wavetable)
{
    if (!wavetable || wavetable->GetProcessorCount() == 0)
        return;
    // Sources after the first, and Master Filters after the first, are dropped.
    int32_t firstSource = -1, firstMaster = -1;
    for (int32_t i = 0; i < wavetable->GetProcessorCount();)
    {
        CWaveformProcessor* p = wavetable->GetProcessor(i);
        if (IsSource(p) && firstSource >= 0)
            wavetable->RemoveProcessor(i);
        else if (p->GetType() == kTypeMasterFilter && firstMaster >= 0)
            wavetable->RemoveProcessor(i);
        else
        {
            if (IsSource(p))
                firstSource = i;
            else if (p->GetType() == kTypeMasterFilter)
                firstMaster = i;
            ++i;
        }
    }
    auto moveTo = [wavetable](int32_t from, int32_t to) {
        CWaveformProcessor* p = wavetable->GetProcessor(from);
        p->AddRef();
        wavetable->RemoveProcessor(from);
        wavetable->InsertProcessorObject(p, to);
        p->Release();
    };
    if (firstSource > 0)
    {
        moveTo(firstSource, 0);
        if (firstMaster >= 0 && firstMaster < firstSource)
            ++firstMaster;
    }
    const int32_t last = wavetable->GetProcessorCount() - 1;
    if (firstMaster >= 0 && firstMaster != last)
        moveTo(firstMaster, -1);
    else if (firstMaster < 0)
    {
        if (CWaveformProcessor* master = wavetable->InsertProcessor(kTypeMasterFilter, -1, true))
        {
            master->SetBypass(true, false);
            master->Invalidate();
        }
    }
}
