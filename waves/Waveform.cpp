/*
 * Builds, loads and edits waves made of 2048-sample cycles. A wave given a path, an archive entry
 * or a shape has no audio until Load runs, which excluded shapes do at once. Load sends sound
 * files through ReadSoundFile, which mixes them to mono and may resample them to one cycle, and
 * the rest through Render, which draws m_Line or the pending generator shape into m_Audio. The
 * edit methods then switch a wave between plain samples and a line. The wave holds one reference
 * to m_Audio and owns m_Line alone.
 */
#include "waves/Waveform.h"

#include "dsp/AudioBuffer.h"
#include "dsp/CycleResampling.h"
#include "dsp/CyclicResampler.h"
#include "dsp/DspTables.h"
#include "dsp/SampleAnalysis.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Random.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "samples/ResourceObject.h"
#include "samples/WaveFile.h"
#include "waves/Line.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
constexpr int32_t kCycle = 2048;
constexpr double kPi = 3.14159265358979323846;

CLine* NewWaveLine(int32_t mode)
{
    return new CLine(kCycle, mode, -8191, 8191);
}

// Line presets of the drawn basic shapes, q whole units per quarter.
void AppendShapeSegments(CLine* line, int32_t shape, int32_t length)
{
    const int32_t q = length / 4;
    switch (shape)
    {
    case kGeneratorSine:
    case kGeneratorTriangle:
    case kGeneratorSquare:
    {
        // The rows are indexed by the enum values sine 0, triangle 1 and square 2, the columns by
        // quarter, so both orders must stay in step.
        static const int32_t kShapes[3][4] = {{3071, 5119, 3071, 5119}, {4095, 4095, 4095, 4095}, {0, 8191, 0, 8191}};
        const int32_t* s = kShapes[shape];
        line->AppendSegment(q, 0, 8191, s[0]);
        line->AppendSegment(q, 8191, 0, s[1]);
        line->AppendSegment(q, 0, -8191, s[2]);
        line->AppendSegment(q, -8191, 0, s[3]);
        break;
    }
    case kGeneratorSawUp:
        // With length 2048 the ramp takes 2044 units and the last 4 lead back to its starting
        // value, which closes the cycle.
        line->AppendSegment(length - 4, -8191, 8191, 4095);
        line->AppendSegment(4, 8191, -8191, 4095);
        break;
    case kGeneratorSawDown:
        line->AppendSegment(length - 4, 8191, -8191, 4095);
        line->AppendSegment(4, -8191, 8191, 4095);
        break;
    default:
        break;
    }
}

CCyclicResampler& FallbackResampler()
{
    static CCyclicResampler resampler(32);
    return resampler;
}
} // namespace

// Writes one period and then repeats the first sample at out[n], so out needs room for n + 1
// floats. A null buffer, a count below 1 or an unknown shape leaves out untouched.
void GenerateShape(int32_t shape, float* out, int32_t n)
{
    if (!out || n <= 0)
        return;
    const float half = static_cast<float>(n / 2);
    switch (shape)
    {
    case kGeneratorSine:
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(std::sin(2.0 * kPi * i / n));
        break;
    case kGeneratorSquare:
        for (int32_t i = 0; i < n; ++i)
            out[i] = i < n / 2 ? 1.0f : -1.0f;
        break;
    case kGeneratorSawUp:
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(i) / half - 1.0f;
        break;
    case kGeneratorSawDown:
        for (int32_t i = 0; i < n; ++i)
            out[i] = 1.0f - static_cast<float>(i) / half;
        break;
    case kGeneratorTriangle:
    {
        // For n = 2048 q is 512: the wave reaches 1 at i = 512, 0 at 1024 and -1 at 1536, then
        // climbs back towards 0.
        const int32_t q = n / 4;
        const float x = 1.0f / static_cast<float>(q);
        for (int32_t i = 0; i < n; ++i)
        {
            if (i < q)
                out[i] = static_cast<float>(i) * x;
            else if (i < 2 * q)
                out[i] = 1.0f - static_cast<float>(i - q) * x;
            else if (i < 3 * q)
                out[i] = -static_cast<float>(i - 2 * q) * x;
            else
                out[i] = static_cast<float>(i - 3 * q) * x - 1.0f;
        }
        break;
    }
    default:
        return;
    }
    out[n] = out[0];
}

// ---- Construction ---------------------------------------------------------------------------

void CWaveform::InitFromName(const char* name, const char* folder)
{
    StrCopy(m_Name, name, 63);
    StrCopy(m_Folder, folder, 255);
    m_Factory = std::strncmp(m_Folder, "Factory\\", 8) == 0 ? 1 : 0;
    m_AutomaticCycle = std::strstr(m_Name, ".auto") ? 1 : 0;
    // The constructors set m_Library in their initializer lists, before this lookup needs it;
    // without a library the category is -1.
    m_Category = m_Library ? m_Library->GetWaveformFolderIndex(m_Folder) : -1;
    // The root note is the first dot-separated part of the name that reads as a note.
    char copy[64];
    // The search writes a zero over each dot, so it works on a copy and m_Name stays whole.
    // "Pad.A2.auto" is tried as Pad, A2 and auto until one gives a number above 0; otherwise
    // m_RootNote stays 0.
    StrCopy(copy, m_Name, 63);
    for (char* part = copy; part;)
    {
        char* dot = std::strchr(part, '.');
        if (dot)
            *dot = 0;
        const int note = NoteNameToNumber(part, false, true);
        if (note > 0)
        {
            m_RootNote = note;
            break;
        }
        part = dot ? dot + 1 : nullptr;
    }
}

// The key serves as content hash until ReadSoundFile replaces it with the checksum of the audio
// data, along with the length, rate and channel count given here.
CWaveform::CWaveform(const char* name, const char* folder, CWaveTableManager* library, const char* path,
                     uint64_t key, int32_t length, int32_t sampleRate, int32_t channelCount)
    : m_ContentHash(key), m_Length(length), m_ChannelCount(channelCount), m_SampleRate(sampleRate), m_Library(library)
{
    InitFromName(name, folder);
    StrCopy(m_Path, path, 511);
}

CWaveform::CWaveform(const char* name, const char* folder, CWaveTableManager* library, SArchiveEntry* entry,
                     uint64_t key, int32_t length, int32_t sampleRate, int32_t channelCount)
    : m_ContentHash(key), m_Length(length), m_ChannelCount(channelCount), m_SampleRate(sampleRate),
      m_ArchiveEntry(entry), m_Library(library)
{
    InitFromName(name, folder);
    CResourceObject::MakeArchiveKey(entry, m_Path, sizeof(m_Path));
}

CWaveform::CWaveform(const char* name, const char* folder, CWaveTableManager* library, int32_t shapeType,
                     int32_t generatorShape, int32_t length, bool excluded)
    : m_ShapeType(shapeType), m_GeneratorShape(generatorShape), m_Length(length > 0 ? length : kCycle),
      m_Excluded(excluded ? 1 : 0), m_Library(library)
{
    InitFromName(name, folder);
    if (m_ShapeType == kShapeLine)
    {
        m_Line = NewWaveLine(0);
        AppendShapeSegments(m_Line, generatorShape, kCycle);
    }
    if (m_Excluded)
        Load();
}

// m_Length is not taken over and keeps its default of 2048, so the copy counts as one cycle even
// if the source held several. Load does nothing on a copy, so load the source first if its sound
// is wanted.
CWaveform::CWaveform(const CWaveform& other)
    : m_ShapeType(other.m_ShapeType), m_GeneratorShape(other.m_GeneratorShape), m_ChannelCount(other.m_ChannelCount),
      m_SampleRate(other.m_SampleRate), m_RootNote(other.m_RootNote), m_SecondRootNote(other.m_SecondRootNote),
      m_Loaded(1), m_Library(other.m_Library)
{
    if (other.m_Line)
        m_Line = new CLine(*other.m_Line);
    if (other.m_Audio)
        m_Audio = new CAudioBuffer(*other.m_Audio);
    else
        m_Audio = new CAudioBuffer(kCycle, 1, 44100, false);
}

CWaveform::CWaveform(CWaveTableManager* library, const float* samples) : m_Loaded(1), m_Library(library)
{
    m_Audio = new CAudioBuffer(kCycle, 1, 44100, false);
    if (samples)
        std::memcpy(m_Audio->GetSamples(), samples, kCycle * sizeof(float));
}

// Draws segments from left to right, e being the end of the last one in samples and v its end
// value, then stretches them over 2048. A buffer passed in is shared through an added reference.
CWaveform::CWaveform(int32_t minimumCount, int32_t maximumCount, int32_t minimumShape, int32_t maximumShape,
                     bool tied, int32_t lineMode, int32_t quantizeX, int32_t quantizeY, CAudioBuffer* buffer)
    : m_ShapeType(kShapeLine), m_Loaded(1)
{
    StrCopy(m_Name, "Random Waveform", 31);
    m_Line = NewWaveLine(lineMode);
    if (buffer)
    {
        buffer->AddRef();
        m_Audio = buffer;
    }
    else
        m_Audio = new CAudioBuffer(kCycle, 1, 44100, false);
    if (maximumCount < 1)
        maximumCount = 1;
    // The masked number stays below 16384, so a maximum above the minimum is not reached: 4 and 8
    // give counts from 4 to 7.
    const int32_t count = minimumCount + (VelmoraRand() & 16383) * (maximumCount - minimumCount) / 16384;
    // With a maximum of 8 half is 128, and r1 from 0 to 32767 gives widths from 128 to 512. The
    // floor of 1 above prevents a division by zero.
    const int32_t half = (kCycle / maximumCount) / 2;
    const double xStep = static_cast<double>(kCycle) / (quantizeX + 1);
    const double valueStep = 16384.0 / (quantizeY + 1);
    // Snaps to a multiple of step: quantizeX = 7 makes the step 256, and 700 gives 2.73 + 0.49 =
    // 3.22, cut to 3, so 768.
    auto quantize = [](double u, double step) { return static_cast<int32_t>(static_cast<int32_t>(u / step + 0.49) * step); };
    std::vector<SLinePoint> points;
    int32_t e = 0;
    int32_t v = 0;
    for (int32_t k = 0; k < count; ++k)
    {
        // All six numbers are drawn in each pass, even r3, which a tied segment ignores, so the
        // tied option does not shift later draws.
        const int32_t r1 = VelmoraRand();
        const int32_t r2 = VelmoraRand() & 16383;
        const int32_t r3 = VelmoraRand() & 16383;
        const int32_t r4 = VelmoraRand();
        const int32_t r5 = VelmoraRand();
        const int32_t r6 = VelmoraRand();
        int32_t h = e + half + r1 * (512 - half) / 32767;
        if (quantizeX > 0)
            h = quantize(h, xStep);
        int32_t endValue = r2 - 8192;
        int32_t startValue = r3 - 8192;
        if (quantizeY > 0)
        {
            endValue = quantize(endValue, valueStep);
            startValue = quantize(startValue, valueStep);
        }
        if (tied)
            startValue = v;
        SLinePoint p;
        p.position = e * 1024;
        p.width = (h - e) * 1024;
        p.startValue = startValue;
        p.endValue = endValue;
        p.shape = minimumShape + (maximumShape - minimumShape) * r4 / 32767;
        p.control1 = r5 * 16382 / 32767 - 8191;
        p.control2 = r6 * 16382 / 32767 - 8191;
        points.push_back(p);
        e = h;
        v = endValue;
    }
    // Stretch the drawn segments over the whole cycle.
    if (!points.empty() && e > 0)
    {
        const double f = static_cast<double>(kCycle) / e;
        for (SLinePoint& p : points)
        {
            // Both ends are scaled from absolute positions, so one segment's end and the next
            // one's start come from the same number and rounding opens no gap. With e = 1024, f is
            // 2 and a segment from 100 to 300 becomes 200 to 600.
            const int32_t start = static_cast<int32_t>(p.position / 1024 * f);
            const int32_t end = static_cast<int32_t>((p.position + p.width) / 1024 * f);
            p.position = start * 1024;
            p.width = (end - start) * 1024;
        }
    }
    m_Line->SetPoints(points);
}

CWaveform::~CWaveform()
{
    if (m_Audio)
        m_Audio->Release();
    delete m_Line;
}

// ---- Loading and rendering ------------------------------------------------------------------

void CWaveform::CreateBuffer(int32_t length)
{
    SetBuffer(new CAudioBuffer(length, 1, 44100, false));
}

// Takes over the caller's reference without adding one. To share a buffer, call AddRef first; that
// also keeps it alive if it is the one already held.
void CWaveform::SetBuffer(CAudioBuffer* buffer)
{
    if (m_Audio)
        m_Audio->Release();
    m_Audio = buffer;
}

// The source may be m_Audio's own samples, as in ReadSoundFile, so they are copied before
// SetLength and the resampler change that buffer. m_Audio must exist.
void CWaveform::ResampleCycleInto(const float* source, int32_t count)
{
    std::vector<float> copy(static_cast<size_t>(count) + 16);
    std::memcpy(copy.data(), source, static_cast<size_t>(count) * sizeof(float));
    m_Audio->SetLength(kCycle);
    CCyclicResampler& resampler =
        m_Library && m_Library->GetCyclicResampler() ? *m_Library->GetCyclicResampler() : FallbackResampler();
    resampler.Resample(copy.data(), m_Audio->GetSamples(), count, kCycle, 1);
}

void CWaveform::ReadSoundFile(CAudioBuffer* fileBuffer)
{
    if (fileBuffer)
    {
        fileBuffer->AddRef();
        SetBuffer(fileBuffer);
    }
    else
        CreateBuffer(kCycle);
    // Taken before mixing and resampling, so the hash stands for the data as the file gave it.
    m_ContentHash = static_cast<uint64_t>(m_Audio->GetDataChecksum());
    m_SampleRate = m_Audio->GetSampleRate() > 0 ? m_Audio->GetSampleRate() : 44100;
    m_ChannelCount = m_Audio->GetChannelCount();
    // Cycles are read from the first channel layout as a mono mix, so a stereo multi-cycle
    // file holds as many cycles as it has frames of 2048.
    if (m_ChannelCount > 1)
    {
        const int32_t frames = m_Audio->GetLength(true);
        auto* mono = new CAudioBuffer(frames > 0 ? frames : kCycle, 1, m_SampleRate, false);
        const float* in = m_Audio->GetSamples();
        float* out = mono->GetSamples();
        const float scale = 1.0f / static_cast<float>(m_ChannelCount);
        for (int32_t i = 0; i < frames; ++i)
        {
            float sum = 0.0f;
            for (int32_t c = 0; c < m_ChannelCount; ++c)
                sum += in[static_cast<int64_t>(i) * m_ChannelCount + c];
            out[i] = sum * scale;
        }
        SetBuffer(mono);
    }
    const int32_t n = m_Audio->GetLength(true);
    if (m_AutomaticCycle)
    {
        // Note 57 is 220 Hz: at 44100 samples per second its period is 200.45 samples, and 95
        // percent of that, cut to 190, goes to the search.
        const int32_t note = m_RootNote > 0 ? m_RootNote : m_SecondRootNote;
        const double frequency = 220.0 * std::pow(2.0, (note - 57) / 12.0);
        const int32_t period = static_cast<int32_t>(m_SampleRate / frequency * 0.95);
        float start = 0.0f, length = 0.0f;
        if (n > 0 && FindCycleBetweenCrossings(m_Audio->GetSamples(), n, period, start, length) && length > 0.0f)
        {
            std::vector<float> copy(static_cast<size_t>(n) + 16, 0.0f);
            std::memcpy(copy.data(), m_Audio->GetSamples(), static_cast<size_t>(n) * sizeof(float));
            m_Audio->SetLength(kCycle);
            static std::once_flag sincTables;
            // call_once keeps two loading threads from building the tables together; the test of
            // entry 3 skips the work if they are filled already.
            std::call_once(sincTables, [] {
                if (SincTable8[3] == 0.0f)
                    BuildSincTables();
            });
            ResampleSegmentSinc(copy.data(), m_Audio->GetSamples(), start, start + length, kCycle, SincTable8, 8);
        }
        else
            m_Audio->SetLength(kCycle);
        m_Length = kCycle;
    }
    else if (n == 0)
    {
        m_Audio->SetLength(kCycle);
        m_Length = kCycle;
    }
    else if (n < 4096 && n % kCycle != 0)
    {
        // A length below 4096 other than 2048 is taken as one cycle of another size, so 600
        // samples are resampled to 2048. Files of 4096 or 5000 samples keep their length.
        ResampleCycleInto(m_Audio->GetSamples(), n);
        m_Length = kCycle;
    }
    else
        m_Length = n;
}

// Runs once per wave. An archive entry goes before the path. A sound file that cannot be opened
// gets a fresh 2048-sample buffer and still counts as loaded, so it is not tried again.
void CWaveform::Load()
{
    if (m_Loaded)
        return;
    char extension[16] = {};
    GetFileExtension(m_ArchiveEntry ? m_ArchiveEntry->name : m_Path, extension, true);
    const bool soundFile = std::strcmp(extension, "wav") == 0 || std::strstr(extension, "aif") != nullptr;
    if (!m_ArchiveEntry && !m_Path[0])
    {
        Render();
        m_Loaded = 1;
        return;
    }
    if (soundFile)
    {
        std::unique_ptr<CMyStream> stream;
        if (m_ArchiveEntry)
            stream.reset(OpenArchiveEntryStream(m_ArchiveEntry));
        else
            stream.reset(OpenFileStreamForReading(m_Path));
        CWaveFile file(true, false);
        CAudioBuffer* buffer = nullptr;
        if (stream && stream->IsOpen())
        {
            file.Read(stream.get(), false, true);
            buffer = file.GetAudioBuffer();
        }
        ReadSoundFile(buffer);
    }
    else
        Render();
    m_Loaded = 1;
}

void CWaveform::Render()
{
    if (!m_Audio)
        CreateBuffer(m_Length);
    if (m_Line)
    {
        if (m_Audio->GetLength(false) < kCycle)
            m_Audio->SetLength(kCycle);
        m_Line->Render(m_Audio->GetSamples(), kCycle, -1.0f, 1.0f, false, false, 0.0f, 0.0f);
        if (m_ShapeType == kShapeLine)
            UpdateLineHash();
    }
    else if (m_GeneratorShape >= 0)
    {
        if (m_Audio->GetLength(false) < m_Length)
            m_Audio->SetLength(static_cast<uint32_t>(m_Length));
        GenerateShape(m_GeneratorShape, m_Audio->GetSamples(), m_Length);
        // Cleared so that a later Render does not draw the shape again over edited samples.
        m_GeneratorShape = kGeneratorNone;
    }
}

// Mixes the excluded flag, line mode, point count and points into 32 bits. One point of width
// 2048, shape 0, start 0 and end 8191 sums to 16384 + 16382 = 32766; with mode 0 and not excluded
// the hash is 8 + 512 * 32766 = 16776200.
void CWaveform::UpdateLineHash()
{
    if (m_ShapeType != kShapeLine || !m_Line)
        return;
    const auto& points = m_Line->GetPoints();
    const uint32_t n = static_cast<uint32_t>(points.size());
    const uint32_t base = 4u * m_Excluded + (static_cast<uint32_t>(m_Line->GetMode()) << 16) + 8u * n;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const SLinePoint& p = points[i];
        const uint32_t term = static_cast<uint32_t>(p.width >> 10) * 8u + static_cast<uint32_t>(p.shape) * 16u +
                              static_cast<uint32_t>(p.endValue) * 2u + static_cast<uint32_t>(p.startValue) * 5u;
        // The shift of 0 to 3 bits makes the order of neighbouring points count; unsigned sums may
        // wrap.
        sum += term << (i % 4);
    }
    const int32_t hash = static_cast<int32_t>(base + 512u * sum);
    m_ContentHash = static_cast<uint64_t>(static_cast<int64_t>(hash));
}

// ---- Edits ----------------------------------------------------------------------------------

bool CWaveform::Differs(const CWaveform& other) const
{
    if (m_ShapeType != other.m_ShapeType)
        return true;
    if (m_ShapeType == kShapeSampled)
        return m_Audio && other.m_Audio ? m_Audio->IsDifferent(*other.m_Audio) : false;
    if (!m_Line || !other.m_Line)
        return m_Line != other.m_Line;
    return m_Line->Differs(*other.m_Line);
}

// Ignores null, a buffer that is not mono and lengths outside 1 to 4095. Otherwise the line and
// pending shape are dropped, so a later Render cannot draw over the new samples.
void CWaveform::SetFromBuffer(CAudioBuffer* buffer)
{
    if (!buffer || buffer->GetChannelCount() != 1)
        return;
    const int32_t n = buffer->GetLength(false);
    if (n > 4095 || n <= 0)
        return;
    if (!m_Audio || m_Audio->GetChannelCount() != 1)
        CreateBuffer(kCycle);
    if (n == kCycle)
    {
        m_Audio->SetLength(kCycle);
        std::memcpy(m_Audio->GetSamples(), buffer->GetSamples(), kCycle * sizeof(float));
    }
    else
        ResampleCycleInto(buffer->GetSamples(), n);
    m_Length = kCycle;
    m_ShapeType = kShapeSampled;
    m_GeneratorShape = kGeneratorNone;
    delete m_Line;
    m_Line = nullptr;
}

// Null keeps the samples of a fitting buffer but still drops the line and generator shape, which
// freezes a rendered line into a sampled wave.
void CWaveform::SetSamples(const float* samples)
{
    if (!m_Audio || m_Audio->GetChannelCount() != 1 || m_Audio->GetLength(false) < kCycle)
        CreateBuffer(kCycle);
    if (samples)
        std::memcpy(m_Audio->GetSamples(), samples, kCycle * sizeof(float));
    m_ShapeType = kShapeSampled;
    m_GeneratorShape = kGeneratorNone;
    delete m_Line;
    m_Line = nullptr;
}

// Shape type and line stay as they are, so the caller sets the type first, as the chunk reader
// does. Setting m_Loaded stops Load from replacing these samples.
void CWaveform::ReadSamples(CMyStreamReader* reader)
{
    if (!m_Audio || m_Audio->GetChannelCount() != 1)
        CreateBuffer(kCycle);
    m_Audio->ReadFromStream(reader, 2, kCycle);
    m_Length = kCycle;
    m_Loaded = 1;
}

// Going back to sampled deletes the line but keeps m_Audio, so the last rendered cycle becomes the
// samples. Asking for the current type changes nothing.
void CWaveform::SetShapeType(int32_t type, bool withDefaultLine)
{
    if (type == m_ShapeType)
        return;
    m_GeneratorShape = kGeneratorNone;
    if (type == kShapeLine)
    {
        if (!m_Line)
        {
            m_Line = NewWaveLine(0);
            if (withDefaultLine)
            {
                m_Line->AppendSegment(2044, -8191, 8191, 4095);
                m_Line->AppendSegment(4, 8191, -8191, 4095);
            }
        }
    }
    else
    {
        delete m_Line;
        m_Line = nullptr;
    }
    m_ShapeType = type;
}

int32_t CWaveform::GetRootNote(bool preferName) const
{
    if (preferName)
        return m_RootNote > 0 ? m_RootNote : m_SecondRootNote;
    return m_SecondRootNote > 0 ? m_SecondRootNote : m_RootNote;
}

// 6144 samples give 3 frames; 5000 are not whole cycles and count as 1, as does length 0.
int32_t CWaveform::GetFrameCount() const
{
    return m_Length > 0 && m_Length % kCycle == 0 ? m_Length / kCycle : 1;
}

float* CWaveform::GetCycle(int32_t index) const
{
    if (!m_Audio)
        return nullptr;
    // The upper clamp must come first: with no whole cycle held it gives -1, which the lower one
    // turns into 0. With 3 held, index 5 gives cycle 2.
    const int32_t held = m_Audio->GetLength(false) / kCycle;
    if (index >= held)
        index = held - 1;
    if (index < 0)
        index = 0;
    return m_Audio->GetSamples() + static_cast<int64_t>(index) * kCycle;
}

void CWaveform::SetLineMode(int32_t mode)
{
    if (m_Line)
        m_Line->SetMode(mode);
}

int32_t CWaveform::GetLineMode() const
{
    return m_Line ? m_Line->GetMode() : 0;
}
