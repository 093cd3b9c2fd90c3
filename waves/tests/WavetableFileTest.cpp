/*
 * Checks the wavetable file format in both directions: chains built through the processor classes
 * are written and read back, and byte arrays built by hand, some with false counts or bad values,
 * are fed to the reader. Hand-made files are built from the inside out: keyframes go into a
 * processor chunk, processor chunks into a RIFF form, and the result is read through a memory
 * stream. After reading, the tests inspect the processors, and many write the wavetable again to
 * check that another read and write gives identical bytes. Tests that take a reference on a
 * wavetable also trigger the table build, so they build the static tables first.
 */
#include "waves/WavetableFile.h"

#include "dsp/AudioBuffer.h"
#include "dsp/DspTables.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "waves/BandTableSet.h"
#include "waves/FileSourceProcessor.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr double kPi = 3.14159265358979323846;
using Bytes = std::vector<uint8_t>;

fs::path TempFolder(const char* name)
{
    return testsupport::FreshTestFolder(fs::path("wavetable-file-tests") / name);
}

// A file that cannot be opened gives an empty vector rather than an error, so the round-trip test
// asserts a minimum size before it looks at the checksum.
Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The 1024 is a starting size and no limit: the two-processor wavetable in the layout test comes
// to 16632 bytes. A memory stream leaves the checksum field at 0, unlike WriteToFile, so the two
// helpers give different bytes even for the same wavetable.
Bytes WriteToMemory(CVelmoraWavetable& wavetable)
{
    CMyMemoryStream stream(1024);
    wavetable.WriteToStream(&stream);
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

// A failed ASSERT_TRUE returns from this helper but does not end the test that called it. Callers
// reopen the file right after the return, so they rely on the stream's destructor to finish and
// close it.
void WriteToFile(CVelmoraWavetable& wavetable, const fs::path& path)
{
    CMyFileStream stream(path.string().c_str(), kFileModeWrite);
    ASSERT_TRUE(stream.IsOpen());
    wavetable.WriteToStream(&stream);
}

// Reads bytes into an empty wavetable without loading it (no frames rendered).
std::unique_ptr<CVelmoraWavetable> ReadInto(CWaveTableManager* library, const Bytes& bytes)
{
    // The unique_ptr is the owner and no reference is taken, so a caller that wants rendered
    // frames has to call AddReference and pair it with Release.
    auto wavetable = std::make_unique<CVelmoraWavetable>(library, static_cast<CVelmoraWavetable*>(nullptr));
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    wavetable->ReadFromStream(&stream);
    return wavetable;
}

// Copies with memcpy because a field's offset need not suit the alignment of T; the 64-bit
// checksum at 20 is one example. The caller must make sure that at + sizeof(T) lies within b.
template <class T> T Get(const Bytes& b, size_t at)
{
    T v{};
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

// Offset 20 is the 12-byte RIFF header (id, size, form type) plus the 8-byte header of the `vlwt`
// chunk, so the checksum is the first field of that chunk's data.
uint64_t Checksum(const Bytes& b) { return Get<uint64_t>(b, 20); }

// Fills 2048 samples, the length of one stored wave, with a whole number of sine periods, so the
// end joins the start. As file data this is 2048 * 4 = 8192 bytes.
std::vector<float> Cycle(int harmonic, float amplitude)
{
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2 * kPi * harmonic * i / 2048));
    return v;
}

// Audio on the 16-bit grid of the file, so that a read gives back the same samples.
CAudioBuffer* GridAudio(int32_t frames)
{
    auto* audio = new CAudioBuffer(frames, 1, 48000, false);
    for (int32_t i = 0; i < frames; ++i)
    {
        // The amplitudes add up to at most 0.9, so x * 32768 stays within 29492 either way and
        // fits a signed 16-bit sample. A whole number that small divided by 32768 is exact in a
        // float, so 16-bit storage loses nothing more.
        const double x = 0.7 * std::sin(2 * kPi * i / 1000.0) + 0.2 * std::sin(i * 0.31);
        audio->GetSamples()[i] = static_cast<float>(std::round(x * 32768.0) / 32768.0);
    }
    // The caller owns the returned reference and must release it once the buffer has been handed
    // on.
    return audio;
}

// ---- Byte builders for hand-made files ----------------------------------------------------------

struct SWriter
{
    Bytes b;
    // The width of T decides how many bytes go into the file, so callers spell out the type:
    // Put<uint16_t>(0) appends 2 bytes, while a bare Put(0) would append 4.
    template <class T> void Put(T v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
    }
    void PutId(const char* id) { b.insert(b.end(), id, id + 4); }
    void PutBytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        b.insert(b.end(), p, p + n);
    }
};

// One keyframe record for a hand-made file. A test can make declaredLength disagree with the bytes
// in data to imitate a damaged length field. Because the maximum selects the true length,
// 0xFFFFFFFF itself cannot be declared this way.
struct SKeyframeSpec
{
    float position;
    std::vector<float> parameters;
    Bytes data;
    uint32_t declaredLength = std::numeric_limits<uint32_t>::max(); // max: the data's own length
};

// Builds the body of a `vlwp` chunk: four 16-bit fields, an optional source block, then the
// keyframe records. A record takes 4 + 4 + 4p + 4 bytes plus its data, so a wave keyframe with
// five parameters is 32 + 8192 = 8224 bytes. The declared keyframe count is written as given,
// whatever the vector holds, so a test can declare 60000 keyframes and supply two.
Bytes ProcessorChunk(uint16_t type, uint16_t bypassed, uint16_t declaredKeyframes, uint16_t p,
                     const std::vector<SKeyframeSpec>& keyframes, const Bytes& sourceBlock = {})
{
    SWriter w;
    w.Put<uint16_t>(type);
    w.Put<uint16_t>(bypassed);
    w.Put<uint16_t>(declaredKeyframes);
    w.Put<uint16_t>(p);
    // The source block sits between the header and the keyframes, so a reader that misjudges its
    // length loses the keyframes as well.
    w.PutBytes(sourceBlock.data(), sourceBlock.size());
    for (const SKeyframeSpec& k : keyframes)
    {
        w.Put<float>(k.position);
        w.Put<float>(0.5f);
        // The number of floats follows p and not the vector: missing parameters become 0 and
        // surplus ones are left out. A spec with an empty list therefore still gives a record of
        // the right length.
        for (int32_t j = 0; j < p; ++j)
            w.Put<float>(j < static_cast<int32_t>(k.parameters.size()) ? k.parameters[j] : 0.0f);
        w.Put<uint32_t>(k.declaredLength == std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(k.data.size())
                                                                               : k.declaredLength);
        w.PutBytes(k.data.data(), k.data.size());
    }
    return w.b;
}

// Wraps processor chunks in a complete file. The `vlwt` data starts with 8 + 5 * 2 + 6 = 24 bytes:
// checksum, version, frame count, two flags, processor count and zero padding. The `vlwp` chunks
// are nested behind them and count towards the size of `vlwt`. The checksum stays 0, and the tests
// expect such files to be read.
Bytes WavetableBytes(uint16_t frames, const std::vector<Bytes>& processors, uint16_t normalize = 0, uint16_t removeDC = 0)
{
    SWriter chunk;
    chunk.Put<uint64_t>(0);
    chunk.Put<uint16_t>(1);
    chunk.Put<uint16_t>(frames);
    chunk.Put<uint16_t>(normalize);
    chunk.Put<uint16_t>(removeDC);
    chunk.Put<uint16_t>(static_cast<uint16_t>(processors.size()));
    for (int i = 0; i < 6; ++i)
        chunk.Put<uint8_t>(0);
    for (const Bytes& p : processors)
    {
        chunk.PutId("vlwp");
        chunk.Put<int32_t>(static_cast<int32_t>(p.size()));
        chunk.PutBytes(p.data(), p.size());
        // RIFF chunks start on even offsets, so an odd body is followed by a pad byte that its own
        // size field does not count. The enclosing `vlwt` size does count it, because that size is
        // taken from the bytes collected here.
        if (p.size() & 1)
            chunk.Put<uint8_t>(0);
    }
    SWriter file;
    file.PutId("RIFF");
    // The RIFF size leaves out the id and the size field themselves: 4 bytes for the form type, 8
    // for the `vlwt` header, then the chunk data.
    file.Put<int32_t>(static_cast<int32_t>(4 + 8 + chunk.b.size()));
    file.PutId("WTBL");
    file.PutId("vlwt");
    file.Put<int32_t>(static_cast<int32_t>(chunk.b.size()));
    file.PutBytes(chunk.b.data(), chunk.b.size());
    return file.b;
}

Bytes FloatBytes(const std::vector<float>& v)
{
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Lays segments end to end, each 4096 wide: three segments start at 0, 4096 and 8192. Both ends of
// a segment have the same level, so a test can recognise the line by a startValue.
Bytes LineBytes(int32_t segments, int16_t level)
{
    Bytes b;
    for (int32_t i = 0; i < segments; ++i)
    {
        SLinePoint18 p{};
        p.position = i * 1024 * 4;
        p.width = 1024 * 4;
        p.startValue = level;
        p.endValue = level;
        p.shape = 4096;
        const auto* raw = reinterpret_cast<const uint8_t*>(&p);
        b.insert(b.end(), raw, raw + sizeof(p));
    }
    return b;
}

// ---- Wavetables of every processor type ---------------------------------------------------------

// A chain of source, the given transform (when not a source) and a Master Filter, each with
// keyframes and parameters away from their defaults.
std::unique_ptr<CVelmoraWavetable> ChainWith(CWaveTableManager* library, int32_t type)
{
    auto wt = std::make_unique<CVelmoraWavetable>(library, static_cast<CVelmoraWavetable*>(nullptr));
    wt->SetSetting(0, 32);
    wt->SetSetting(1, 1);
    const bool source = type <= 2;
    // Types 0 to 2 are sources and take the first place themselves. For other types a source of
    // type 0 goes there, so the transform has something in front of it.
    CWaveformProcessor* first = wt->InsertProcessor(source ? type : 0, -1, false);
    if (type == 0 || !source)
    {
        auto* ws = static_cast<CWaveSourceProcessor*>(first);
        const std::vector<float> a = Cycle(1, 0.5f), b = Cycle(3, 0.25f);
        ws->InsertKeyframe(0, 0.5f, nullptr, 0, a.data());
        ws->InsertKeyframe(0.5f, 0.25f, nullptr, 0, b.data());
        ws->SetParameter(2, 2); // spectral morph
    }
    else if (type == 1)
    {
        auto* ls = static_cast<CLineSourceProcessor*>(first);
        ls->InitShape(2, 0.0f);
        ls->InsertKeyframe(0.75f, 0.5f, nullptr, 0, nullptr);
        ls->GetKeyframeLine(1)->SplitAt(512, 4000);
        ls->GetKeyframeLine(0)->SplitAt(512, -3000);
    }
    else
    {
        auto* fsp = static_cast<CFileSourceProcessor*>(first);
        CAudioBuffer* audio = GridAudio(9000);
        fsp->SetSourceAudio(audio, true);
        // Gives up the reference from GridAudio; from here on the processor's own reference has to
        // keep the buffer alive.
        audio->Release();
        fsp->InsertKeyframe(0.4f, 0.5f, nullptr, 0, nullptr);
    }
    // Type 10 gets no transform here, since the Master Filter that ends the chain below is then
    // the processor under test.
    if (!source && type != 10)
    {
        CWaveformProcessor* t = wt->InsertProcessor(type, -1, true);
        t->InsertKeyframe(0.25f, 0.75f, nullptr, 0, nullptr);
        // SetParameter takes no keyframe index, so the keyframe to change is chosen first.
        t->SetCurrentKeyframe(1);
        // The values are multiples of 1/8, exact in a float, and differ within one processor:
        // 0.125, 0.25 and so on. Parameter 5 of type 9 chooses between lines and curves; it is
        // skipped so that the filter stays in line mode for the SplitAt below.
        for (int32_t j = 0; j < t->GetParameterCount(); ++j)
            if (!(type == 9 && j == 5))
                t->SetParameter(j, 0.125f * static_cast<float>(j + 1));
        if (type == 9)
            static_cast<CSpectralFilterProcessor*>(t)->GetKeyframeLine(1)->SplitAt(300, -2560);
    }
    CWaveformProcessor* master = wt->InsertProcessor(10, -1, true);
    auto* mf = static_cast<CMasterFilterProcessor*>(master);
    // Both forms of filter data get covered: type 10 switches to curves before it changes one,
    // while for the other types the filter keeps its line.
    if (type == 10)
    {
        mf->SetParameter(5, 1); // curves
        mf->GetKeyframeCurve(1)[40] = -6.5f;
    }
    else
        mf->GetKeyframeLine(0)->SplitAt(200, -5000);
    return wt;
}

void ExpectSameChain(CVelmoraWavetable& a, CVelmoraWavetable& b)
{
    ASSERT_EQ(a.GetProcessorCount(), b.GetProcessorCount());
    for (int32_t i = 0; i < a.GetProcessorCount(); ++i)
    {
        CWaveformProcessor* p = a.GetProcessor(i);
        CWaveformProcessor* q = b.GetProcessor(i);
        EXPECT_FALSE(p->Differs(q)) << "processor " << i << " type " << p->GetType();
        EXPECT_EQ(p->IsBypassed(), q->IsBypassed()) << i;
        // The loop is bounded by both counts, so chains whose keyframe counts differ give a
        // failure report instead of an access out of range.
        for (int32_t k = 0; k < p->GetKeyframeCount() && k < q->GetKeyframeCount(); ++k)
            EXPECT_EQ(p->GetKeyframe(k).value, q->GetKeyframe(k).value) << i << " " << k;
    }
    EXPECT_FALSE(a.Differs(&b));
}
} // namespace

TEST(WavetableFile, ChunkSizesAndLayout)
{
    CWaveTableManager library;
    CVelmoraWavetable wt(&library, static_cast<CVelmoraWavetable*>(nullptr));
    wt.SetSetting(0, 16);
    auto* ws = static_cast<CWaveSourceProcessor*>(wt.InsertProcessor(0, -1, false));
    ws->InitKeyframes(2);
    auto* mf = static_cast<CMasterFilterProcessor*>(wt.InsertProcessor(10, -1, true));
    // The sizes below hold for a filter in line mode with one segment per line, so this is
    // asserted before they are used.
    ASSERT_EQ(mf->GetCurveMode(), 0);
    ASSERT_EQ(mf->GetKeyframeLine(0)->GetPointCount(), 1);

    const Bytes b = WriteToMemory(wt);
    const size_t first = 12 + 8 + 24;
    // The source body is 8 header bytes plus 2 keyframes of 4 + 4 + 5 * 4 + 4 + 8192 = 8224 bytes,
    // which gives 16456.
    const size_t second = first + 8 + 16456;
    // The 116 is 8 header bytes plus 2 keyframes of 4 + 4 + 6 * 4 + 4 + 18 = 54 bytes, the 18
    // being one line segment. A wrong total ends the test here, before fields are read at offsets
    // that depend on it.
    ASSERT_EQ(b.size(), second + 8 + 116);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WTBL", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 12, "vlwt", 4), 0);
    EXPECT_EQ(Get<int32_t>(b, 4), static_cast<int32_t>(b.size() - 8));
    EXPECT_EQ(Get<int32_t>(b, 16), 24 + 8 + 16456 + 8 + 116);
    EXPECT_EQ(std::memcmp(b.data() + first, "vlwp", 4), 0);
    EXPECT_EQ(Get<int32_t>(b, first + 4), 16456);
    EXPECT_EQ(Get<int32_t>(b, second + 4), 116);
    // Header: checksum 0 in memory, version 1, 16 frames, the processor count.
    EXPECT_EQ(Checksum(b), 0u);
    EXPECT_EQ(Get<uint16_t>(b, 28), 1);
    EXPECT_EQ(Get<uint16_t>(b, 30), 16);
    EXPECT_EQ(Get<uint16_t>(b, 36), 2);
    // Processor headers: type, bypass, keyframes, parameters.
    EXPECT_EQ(Get<uint16_t>(b, first + 8), 0);
    EXPECT_EQ(Get<uint16_t>(b, first + 12), 2);
    EXPECT_EQ(Get<uint16_t>(b, first + 14), 5);
    EXPECT_EQ(Get<uint16_t>(b, second + 8), 10);
    EXPECT_EQ(Get<uint16_t>(b, second + 14), 6);

    // Without processors nothing is written.
    CVelmoraWavetable empty(&library, static_cast<CVelmoraWavetable*>(nullptr));
    EXPECT_TRUE(WriteToMemory(empty).empty());
}

// One wavetable per processor type: written to a file, read back through the reading form
// (which hands the wavetable over with its first reference), written again.
TEST(WavetableFile, EveryProcessorTypeRoundTripsToTheSameBytes)
{
    BuildStaticTables(); // loading renders the frames: the shaper curves a running synth builds
    const fs::path folder = TempFolder("roundtrip");
    CWaveTableManager library;
    for (int32_t type = 0; type <= 10; ++type)
    {
        SCOPED_TRACE(type);
        std::unique_ptr<CVelmoraWavetable> original = ChainWith(&library, type);
        const fs::path a = folder / ("a" + std::to_string(type) + ".vlwt");
        const fs::path b = folder / ("b" + std::to_string(type) + ".vlwt");
        WriteToFile(*original, a);
        const Bytes first = ReadBytes(a);
        // A file with headers and no processors takes 12 + 8 + 24 = 44 bytes, so a chain has to
        // make it longer.
        ASSERT_GT(first.size(), 44u);
        EXPECT_NE(Checksum(first), 0u);
        // The top bit has to stay clear, so the checksum has the same value whether it is taken as
        // signed or unsigned.
        EXPECT_EQ(Checksum(first) >> 63, 0u);

        CMyFileStream in(a.string().c_str(), kFileModeRead);
        CWavetableFile file(&library);
        file.Read(&in, true, true);
        // The pointer arrives with one reference. Release at the end of the loop body gives that
        // up, while the unique_ptr does the deleting.
        std::unique_ptr<CVelmoraWavetable> read(file.GetWavetable());
        EXPECT_EQ(read->GetReferenceCount(), 1);
        EXPECT_EQ(read->GetFrameCount(), 32);
        EXPECT_EQ(read->GetSetting(1), 1.0f);
        EXPECT_EQ(read->GetSetting(2), 0.0f);
        ExpectSameChain(*original, *read);

        WriteToFile(*read, b);
        const Bytes second = ReadBytes(b);
        // Comparing whole files also catches a loss in fields that ExpectSameChain does not look
        // at.
        EXPECT_EQ(first, second);
        EXPECT_EQ(Checksum(first), Checksum(second));
        read->Release();
    }
}

// A wavetable read from its file builds the same tables as the one written, with the
// band-limiting constants of the version it is given (48 and earlier, or later).
TEST(WavetableFile, ReadWavetablesBuildTheSameTablesForEachVersion)
{
    BuildStaticTables();
    CWaveTableManager library;
    std::unique_ptr<CVelmoraWavetable> original = ChainWith(&library, 3);
    // Four frames instead of the 32 set by ChainWith keep the table build and the comparison
    // small.
    original->SetSetting(0, 4);
    const Bytes b = WriteToMemory(*original);
    auto tablesOf = [](CVelmoraWavetable& wt, int32_t version) {
        // The version has to be set before AddReference, which builds the tables on the spot. The
        // Release at the end lets the next call build afresh, so one wavetable can be measured
        // under two versions.
        wt.SetVersion(version);
        wt.AddReference(); // loads and builds at once
        std::vector<float> all;
        {
            // The table pointers are used inside this scope, which ends before Release.
            // GetFrameBandTables is called twice per frame and has to return the same address both
            // times, as the two results bound one range.
            CBandTableReadScope scope;
            for (int32_t j = 0; j < wt.GetFrameCount(); ++j)
                all.insert(all.end(), wt.GetFrameBandTables(j), wt.GetFrameBandTables(j) + CWaveTableManager::GetBandTableSize());
        }
        wt.Release();
        return all;
    };
    const std::vector<float> want48 = tablesOf(*original, 48);
    const std::vector<float> want49 = tablesOf(*original, 49);
    ASSERT_EQ(want48.size(), 4u * CWaveTableManager::GetBandTableSize());
    // If both versions gave equal tables, the checks below could not tell whether the version had
    // been honoured.
    EXPECT_NE(want48, want49);
    EXPECT_EQ(tablesOf(*ReadInto(&library, b), 48), want48);
    EXPECT_EQ(tablesOf(*ReadInto(&library, b), 49), want49);
}

TEST(WavetableFile, FileSourceSources)
{
    const fs::path folder = TempFolder("sources");
    CWaveTableManager library;

    // A library wave is stored by its key and found again.
    auto* wave = new CWaveform("Saw", "Factory\\Basic", &library, kShapeLine, 2, 2048, true);
    // A key of 0 introduces embedded audio in the source block, so a library wave needs a non-zero
    // hash to be told apart from it.
    ASSERT_NE(wave->GetContentHash(), 0u);
    library.AddWaveformFrame(wave);
    {
        CVelmoraWavetable wt(&library, static_cast<CVelmoraWavetable*>(nullptr));
        auto* fsp = static_cast<CFileSourceProcessor*>(wt.InsertProcessor(2, -1, false));
        fsp->SetSourceWaveform(wave, true);
        fsp->AddPeriodMarker(12345.0f); // not kept: a wave's markers are laid out evenly
        wt.InsertProcessor(10, -1, true)->SetBypass(true, false);
        const Bytes b = WriteToMemory(wt);
        // The source block starts at 12 + 8 + 24 + 8 + 8 = 60, behind the file, chunk and
        // processor headers. The key follows the 4-byte marker count and 4 bytes for each marker.
        EXPECT_EQ(Get<uint64_t>(b, 12 + 8 + 24 + 8 + 8 + 4 + 4 * fsp->GetPeriodMarkerCount()), wave->GetContentHash());
        auto read = ReadInto(&library, b);
        auto* got = static_cast<CFileSourceProcessor*>(read->GetProcessor(0));
        EXPECT_EQ(got->GetSourceWaveform(), wave);
        ASSERT_GT(got->GetPeriodMarkerCount(), 0);
        EXPECT_NE(got->GetPeriodMarkers()[got->GetPeriodMarkerCount() - 1], 12345.0f);
        EXPECT_EQ(WriteToMemory(*read), WriteToMemory(*read));
    }

    // A sample is stored by folder and name; one the library has keeps the stored markers,
    // a missing one plays the placeholder: a sine cycle, then a rising ramp.
    const std::string path = (folder / "loop.wav").string();
    {
        CAudioBuffer* buffer = GridAudio(5000);
        CWaveFile wave(buffer, 16, 1);
        buffer->Release();
        // The enclosing block ends the stream's life before the sample object is given the path,
        // so the file should be complete by then.
        CMyFileStream out(path.c_str(), kFileModeWrite);
        wave.Write(&out, true, false);
    }
    auto* sample = new CSampleData(0, "loop", "User\\Loops", &library, path.c_str());
    library.AddSample(sample);
    CVelmoraWavetable wt(&library, static_cast<CVelmoraWavetable*>(nullptr));
    wt.SetSetting(0, 16);
    auto* fsp = static_cast<CFileSourceProcessor*>(wt.InsertProcessor(2, -1, false));
    fsp->SetSourceSample(sample, true);
    fsp->SetPeriodMarkers({0.0f, 1000.0f, 2000.0f, 3000.0f});
    wt.InsertProcessor(10, -1, true);
    const Bytes b = WriteToMemory(wt);
    const size_t block = 12 + 8 + 24 + 8 + 8;
    // For a sample the source block holds the marker count, the markers, a key of -1, and then
    // folder and name as one zero-terminated string. Four markers take 16 bytes, which puts the
    // key at block + 20 and the string at block + 28.
    ASSERT_EQ(Get<uint32_t>(b, block), 4u);
    EXPECT_EQ(Get<int64_t>(b, block + 4 + 16), -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + block + 4 + 16 + 8), "User\\Loops\\loop");
    {
        auto read = ReadInto(&library, b);
        auto* got = static_cast<CFileSourceProcessor*>(read->GetProcessor(0));
        EXPECT_EQ(got->GetSourceSample(), sample);
        ASSERT_EQ(got->GetPeriodMarkerCount(), 4);
        EXPECT_EQ(got->GetPeriodMarkers()[3], 3000.0f);
        EXPECT_EQ(WriteToMemory(*read), b);
    }
    {
        // This library has not been given the sample. The file loop.wav is still on disk, but the
        // wavetable stores folder and name as the library knows them, not the path.
        CWaveTableManager other;
        auto read = ReadInto(&other, b);
        auto* got = static_cast<CFileSourceProcessor*>(read->GetProcessor(0));
        EXPECT_EQ(got->GetSourceSample(), nullptr);
        ASSERT_EQ(got->GetSourceLength(), 4096);
        const float* s = got->GetSourceAudio()->GetSamples();
        // The step of 97 shares no factor with 2048, so the 22 points spread over the cycle. The
        // ramp starts at -1 and nears 1: at i = 2037 it is 2037 / 1024 - 1, about 0.989.
        for (int i = 0; i < 2048; i += 97)
        {
            EXPECT_NEAR(s[i], std::sin(2 * kPi * i / 2048), 1e-6) << i;
            EXPECT_FLOAT_EQ(s[2048 + i], static_cast<float>(i) / 1024.0f - 1.0f) << i;
        }
        // The placeholder is written as embedded audio, which reads back unchanged.
        const Bytes c = WriteToMemory(*read);
        // The comparison starts from c and not from b, since b refers to the sample by name while
        // c holds the audio itself.
        EXPECT_EQ(WriteToMemory(*ReadInto(&other, c)), c);
    }
}

TEST(WavetableFile, HeaderSettingsAndFrameCountsAreKeptInRange)
{
    CWaveTableManager library;
    const Bytes source = ProcessorChunk(1, 0, 1, 4, {{0.0f, {0, 0, 2, 0}, LineBytes(2, 100)}});
    // The stored count is brought into the range 1 to 256: 0 becomes 1 and 257 becomes 256. The
    // 65535 case also shows that the field is taken as unsigned, since a signed reading would be
    // -1 and end up at 1.
    const struct
    {
        uint16_t stored;
        int32_t expected;
    } cases[] = {{0, 1}, {1, 1}, {64, 64}, {256, 256}, {257, 256}, {65535, 256}};
    for (const auto& c : cases)
    {
        auto wt = ReadInto(&library, WavetableBytes(c.stored, {source}, 1, 1));
        EXPECT_EQ(wt->GetFrameCount(), c.expected) << c.stored;
        EXPECT_EQ(wt->GetSetting(1), 1.0f);
        EXPECT_EQ(wt->GetSetting(2), 1.0f);
    }
}

// Counts and lengths come from the file: every one is checked against the bytes there are.
TEST(WavetableFile, CountsAndLengthsBeyondTheDataAreRefused)
{
    CWaveTableManager library;
    const std::vector<float> wave = Cycle(1, 0.5f);

    // More parameters than the processor has: the first ones are taken, the rest dropped.
    {
        std::vector<float> many(40);
        for (int i = 0; i < 40; ++i)
            many[i] = 0.01f * static_cast<float>(i + 1);
        // Type 3 has 7 parameters, but 40 are declared, so a record is 4 + 4 + 160 + 4 = 172
        // bytes. The reader has to step over the 33 surplus floats or it would look for the second
        // keyframe in the wrong place, which is why keyframe 1 is the one checked.
        const Bytes shaper = ProcessorChunk(3, 0, 2, 40, {{0.0f, many, {}}, {1.0f, many, {}}});
        auto wt = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(0, 0, 1, 5, {{0, {}, FloatBytes(wave)}}), shaper}));
        // Two processors are stored and three come back, because the reader appends the missing
        // Master Filter.
        ASSERT_EQ(wt->GetProcessorCount(), 3);
        CWaveformProcessor* p = wt->GetProcessor(1);
        ASSERT_EQ(p->GetType(), 3);
        ASSERT_EQ(p->GetKeyframeCount(), 2);
        for (int j = 0; j < 7; ++j)
            EXPECT_EQ(p->GetKeyframe(1).parameters[j], many[j]) << j;
        const Bytes written = WriteToMemory(*wt);
        // The source body is 8 + 8224 = 8232 bytes with its single keyframe, and the parameter
        // count lies 6 bytes into the next processor's header, which puts it at offset 8298.
        EXPECT_EQ(Get<uint16_t>(written, 12 + 8 + 24 + 8 + 8232 + 8 + 6), 7) << "written with its own count";
    }
    // Fewer parameters: the rest keep their defaults.
    {
        const Bytes shaper = ProcessorChunk(3, 0, 1, 2, {{0.0f, {0.9f, 0.8f}, {}}});
        auto wt = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(0, 0, 1, 5, {{0, {}, FloatBytes(wave)}}), shaper}));
        CWaveformProcessor* p = wt->GetProcessor(1);
        std::vector<float> defaults(7);
        p->SetDefaultParameters(defaults.data());
        EXPECT_EQ(p->GetKeyframe(0).parameters[0], 0.9f);
        EXPECT_EQ(p->GetKeyframe(0).parameters[1], 0.8f);
        for (int j = 2; j < 7; ++j)
            EXPECT_EQ(p->GetKeyframe(0).parameters[j], defaults[j]) << j;
    }

    struct SCase
    {
        const char* name;
        Bytes processor;
        int32_t keyframes; // of processor 0 after reading
    };
    SWriter hugeMarkers;
    // At 4 bytes per marker this count makes 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so
    // a length check done in that width would let it pass.
    hugeMarkers.Put<uint32_t>(0x40000000u);
    SWriter hugeAudio;
    hugeAudio.Put<uint32_t>(0);
    hugeAudio.Put<uint64_t>(0);
    // At 2 bytes per sample this makes 0x1FFFFFFE0 bytes, also beyond 32 bits, while 100 samples
    // really follow.
    hugeAudio.Put<uint32_t>(0xFFFFFFF0u); // samples
    hugeAudio.Put<uint32_t>(1);
    hugeAudio.Put<uint32_t>(44100);
    for (int i = 0; i < 100; ++i)
        hugeAudio.Put<int16_t>(1000);
    SWriter noKey; // markers, then the chunk ends
    noKey.Put<uint32_t>(5);
    for (int i = 0; i < 5; ++i)
        noKey.Put<float>(100.0f * static_cast<float>(i));
    SWriter shortName; // a sample's name cut short
    shortName.Put<uint32_t>(0);
    shortName.Put<int64_t>(-1);
    // The 9 bytes are the characters without a terminating zero. The processor body is then 8 + 4
    // + 8 + 9 = 29 bytes, so WavetableBytes adds a zero pad byte; it lies outside the chunk and
    // does not count as the end of the string.
    shortName.PutBytes("User\\loop", 9);
    // The declared length is 2^31 - 16, so adding it to a read position of 16 or more overflows a
    // signed 32-bit number. Only 8192 bytes of data follow.
    SKeyframeSpec longData{0.0f, {}, FloatBytes(wave), 0x7FFFFFF0u};
    // In the first case 2 is the number of keyframes the data really holds. In the others it is
    // the pair a processor has when no keyframe could be read, as the case that declares none
    // shows.
    const SCase cases[] = {
        {"keyframe count past the data", ProcessorChunk(0, 0, 60000, 5, {{0, {}, FloatBytes(wave)}, {1, {}, FloatBytes(wave)}}), 2},
        {"data length past the chunk", ProcessorChunk(0, 0, 1, 5, {longData}), 2},
        {"marker count past the chunk", ProcessorChunk(2, 0, 1, 5, {{0, {}, {}}}, hugeMarkers.b), 2},
        {"sample count past the chunk", ProcessorChunk(2, 0, 1, 5, {{0, {}, {}}}, hugeAudio.b), 2},
        {"no keyframes", ProcessorChunk(0, 0, 0, 5, {}), 2},
        {"source key missing", ProcessorChunk(2, 0, 0, 0, {}, noKey.b), 2},
        {"sample name cut short", ProcessorChunk(2, 0, 0, 0, {}, shortName.b), 2},
    };
    for (const SCase& c : cases)
    {
        auto wt = ReadInto(&library, WavetableBytes(8, {c.processor}));
        ASSERT_EQ(wt->GetProcessorCount(), 2) << c.name;
        CWaveformProcessor* p = wt->GetProcessor(0);
        EXPECT_EQ(p->GetKeyframeCount(), c.keyframes) << c.name;
        EXPECT_EQ(p->GetKeyframe(0).position, 0.0f) << c.name;
        if (std::string(c.name) == "sample count past the chunk")
        {
            auto* fsp = static_cast<CFileSourceProcessor*>(p);
            // Only what is there is taken: the samples and the keyframe's bytes after them.
            EXPECT_LE(fsp->GetSourceLength(), 116) << c.name;
        }
        // Whatever was read writes a file that reads back the same.
        const Bytes out = WriteToMemory(*wt);
        EXPECT_EQ(WriteToMemory(*ReadInto(&library, out)), out) << c.name;
    }
}

// Keyframe data has one form per type; anything else is refused and the keyframe keeps the
// shape it would have without data.
TEST(WavetableFile, KeyframeDataOfTheWrongFormIsRefused)
{
    CWaveTableManager library;
    const std::vector<float> wave = Cycle(1, 0.5f);
    Bytes shortWave = FloatBytes(wave);
    // 8000 bytes are 2000 floats where a wave has 2048, and the 4096 bytes below are 1024 floats
    // where a curve has 1025. Both are whole numbers of floats, so testing for a multiple of 4
    // would not reject them.
    shortWave.resize(8000);
    std::vector<float> curve(1025, -3.0f);
    Bytes shortCurve = FloatBytes(curve);
    shortCurve.resize(4096);

    // A wave of the wrong length gives a silent first keyframe.
    {
        auto wt = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(0, 0, 1, 5, {{0, {}, shortWave}})}));
        auto* ws = static_cast<CWaveSourceProcessor*>(wt->GetProcessor(0));
        ASSERT_EQ(ws->GetKeyframeCount(), 1);
        for (int i = 0; i < 2048; i += 128)
            EXPECT_EQ(ws->GetKeyframeWave(0)[i], 0.0f);
    }
    // Data for a type without data is passed over; the next keyframe is still read.
    {
        // The 50 bytes have to be skipped by their declared length, as the second keyframe follows
        // straight after them.
        const Bytes shaper = ProcessorChunk(3, 0, 2, 7, {{0.0f, {0.3f}, Bytes(50, 0xEE)}, {0.5f, {0.6f}, {}}});
        auto wt = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(0, 0, 1, 5, {{0, {}, FloatBytes(wave)}}), shaper}));
        CWaveformProcessor* p = wt->GetProcessor(1);
        ASSERT_EQ(p->GetKeyframeCount(), 2);
        EXPECT_EQ(p->GetKeyframe(1).position, 0.5f);
        EXPECT_EQ(p->GetKeyframe(1).parameters[0], 0.6f);
    }
    // Lines longer than the editors draw, and lengths that are not whole segments.
    {
        // The first keyframe is valid, with 3 * 18 = 54 bytes. The second is one segment over the
        // limit, and the third has 19 bytes, one more than a single segment.
        const Bytes ls = ProcessorChunk(1, 0, 3, 4,
                                        {{0.0f, {0, 0, 0, 0}, LineBytes(3, 500)},
                                         {0.5f, {0, 0, 0, 0}, LineBytes(kMaxWavetableFileSegments + 1, 500)},
                                         {0.75f, {0, 0, 0, 0}, Bytes(19, 0)}});
        auto wt = ReadInto(&library, WavetableBytes(8, {ls}));
        auto* p = static_cast<CLineSourceProcessor*>(wt->GetProcessor(0));
        ASSERT_EQ(p->GetKeyframeCount(), 3);
        EXPECT_EQ(p->GetKeyframeLine(0)->GetPointCount(), 3);
        EXPECT_LE(p->GetKeyframeLine(1)->GetPointCount(), 3) << "not the over-long line";
        EXPECT_LE(p->GetKeyframeLine(2)->GetPointCount(), 3);
    }
    // A filter's mode is set by its first keyframe: later keyframes of the other form, or of
    // the wrong length, are refused rather than taken for the other kind.
    {
        // Parameter 5, the last one, is the mode: 0 for lines and 1 for curves.
        const std::vector<float> lineMode = {0, 1, 0.5f, 0.5f, 0.5f, 0};
        const std::vector<float> curveMode = {0, 1, 0.5f, 0.5f, 0.5f, 1};
        const Bytes lines = ProcessorChunk(9, 0, 3, 6,
                                           {{0.0f, lineMode, LineBytes(2, -100)},
                                            {0.5f, curveMode, FloatBytes(curve)},
                                            {1.0f, lineMode, LineBytes(2, -200)}});
        const Bytes curves = ProcessorChunk(10, 0, 3, 6,
                                            {{0.0f, curveMode, FloatBytes(curve)},
                                             {0.5f, curveMode, shortCurve},
                                             {1.0f, lineMode, LineBytes(2, -200)}});
        auto wt = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(0, 0, 1, 5, {{0, {}, FloatBytes(wave)}}), lines, curves}));
        ASSERT_EQ(wt->GetProcessorCount(), 3);
        auto* sf = static_cast<CSpectralFilterProcessor*>(wt->GetProcessor(1));
        ASSERT_EQ(sf->GetCurveMode(), 0);
        ASSERT_EQ(sf->GetKeyframeCount(), 3);
        // The level -200 belongs to the third record, so the refused curve before it was stepped
        // over by its full 4100 bytes.
        EXPECT_EQ(sf->GetKeyframeLine(2)->GetPoints()[0].startValue, -200);
        // The refused keyframe stays in the list, but its stored mode of 1 gives way to the
        // filter's 0, so the keyframe agrees with the filter it belongs to.
        EXPECT_EQ(sf->GetKeyframe(1).parameters[5], 0.0f);
        auto* mf = static_cast<CSpectralFilterProcessor*>(wt->GetProcessor(2));
        ASSERT_EQ(mf->GetType(), 10);
        ASSERT_EQ(mf->GetCurveMode(), 1);
        ASSERT_EQ(mf->GetKeyframeCount(), 3);
        EXPECT_EQ(mf->GetKeyframeCurve(0)[500], -3.0f);
        EXPECT_EQ(mf->GetKeyframeCurve(1)[500], -3.0f) << "a short curve copies the one before";
        EXPECT_EQ(mf->GetKeyframeCurve(2)[500], -3.0f) << "a line is not a curve";
        const Bytes out = WriteToMemory(*wt);
        EXPECT_EQ(WriteToMemory(*ReadInto(&library, out)), out);
    }
}

// Values that are not numbers would reach every frame and table built from them.
TEST(WavetableFile, ValuesThatAreNotNumbersAreReplaced)
{
    CWaveTableManager library;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> wave = Cycle(1, 0.5f);
    // Comparisons with NaN come out false, so a range check alone can let it through; that is why
    // NaN is tried as well as infinity.
    wave[10] = nan;
    wave[20] = -inf;
    std::vector<float> curve(1025, -3.0f);
    curve[5] = inf;
    SWriter markers;
    markers.Put<uint32_t>(3);
    markers.Put<float>(0.0f);
    markers.Put<float>(nan);
    markers.Put<float>(2048.0f);
    markers.Put<uint64_t>(0);
    markers.Put<uint32_t>(0);
    markers.Put<uint32_t>(1);
    markers.Put<uint32_t>(44100);
    const Bytes source = ProcessorChunk(0, 0, 1, 5, {{0, {nan, 0, inf, 0, 1}, FloatBytes(wave)}});
    const Bytes filter = ProcessorChunk(10, 0, 1, 6, {{0, {0, nan, 0.5f, 0.5f, 0.5f, 1}, FloatBytes(curve)}});
    auto wt = ReadInto(&library, WavetableBytes(8, {source, filter}));
    auto* ws = static_cast<CWaveSourceProcessor*>(wt->GetProcessor(0));
    // Bad samples and curve points become 0, bad parameters go back to the processor's defaults,
    // and good neighbours stay as stored.
    EXPECT_EQ(ws->GetKeyframeWave(0)[10], 0.0f);
    EXPECT_EQ(ws->GetKeyframeWave(0)[20], 0.0f);
    EXPECT_EQ(ws->GetKeyframeWave(0)[30], wave[30]);
    // Six floats are enough for both processors, the source with 5 parameters and the filter with
    // 6.
    std::vector<float> defaults(6);
    ws->SetDefaultParameters(defaults.data());
    EXPECT_EQ(ws->GetKeyframe(0).parameters[0], defaults[0]);
    EXPECT_EQ(ws->GetKeyframe(0).parameters[2], defaults[2]);
    EXPECT_EQ(ws->GetKeyframe(0).parameters[4], 1.0f);
    auto* mf = static_cast<CSpectralFilterProcessor*>(wt->GetProcessor(1));
    ASSERT_EQ(mf->GetCurveMode(), 1);
    EXPECT_EQ(mf->GetKeyframeCurve(0)[5], 0.0f);
    EXPECT_EQ(mf->GetKeyframeCurve(0)[6], -3.0f);
    mf->SetDefaultParameters(defaults.data());
    EXPECT_EQ(mf->GetKeyframe(0).parameters[1], defaults[1]);

    auto file = ReadInto(&library, WavetableBytes(8, {ProcessorChunk(2, 0, 1, 5, {{0, {}, {}}}, markers.b)}));
    auto* fsp = static_cast<CFileSourceProcessor*>(file->GetProcessor(0));
    for (int32_t i = 0; i < fsp->GetPeriodMarkerCount(); ++i)
        EXPECT_TRUE(std::isfinite(fsp->GetPeriodMarkers()[i])) << i;
}

TEST(WavetableFile, KeyframePositionsAreClampedAndMustRise)
{
    CWaveTableManager library;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A position is clamped to 1 and then has to lie above the last one kept. In the last case the
    // second 0.5 and the second 1.0 equal their predecessors and go, and 3.0 becomes 1.0 and goes
    // too, which leaves 0, 0.5 and 1. The first keyframe is put at 0 before the next is compared,
    // so 0.3 after a stored 0.6 still counts as rising.
    const struct
    {
        const char* name;
        std::vector<float> stored;
        std::vector<float> expected;
    } cases[] = {
        {"rising", {0.0f, 0.25f, 1.0f}, {0.0f, 0.25f, 1.0f}},
        {"first keyframe anywhere sits at 0", {0.6f, 0.3f}, {0.0f, 0.3f}},
        {"past 1 clamped", {0.0f, 0.5f, 7.0f}, {0.0f, 0.5f, 1.0f}},
        {"below 0 dropped", {0.0f, -0.5f, 0.5f}, {0.0f, 0.5f}},
        {"NaN dropped", {0.0f, nan, 0.5f}, {0.0f, 0.5f}},
        {"falling dropped", {0.0f, 0.5f, 0.25f, 0.75f}, {0.0f, 0.5f, 0.75f}},
        {"repeated dropped", {0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 3.0f}, {0.0f, 0.5f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        std::vector<SKeyframeSpec> keyframes;
        for (float x : c.stored)
            keyframes.push_back({x, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, {}});
        auto wt = ReadInto(&library, WavetableBytes(16, {ProcessorChunk(0, 0, 1, 5, {{0, {}, {}}}),
                                                          ProcessorChunk(4, 0, static_cast<uint16_t>(keyframes.size()), 7, keyframes)}));
        CWaveformProcessor* p = wt->GetProcessor(1);
        ASSERT_EQ(p->GetType(), 4) << c.name;
        ASSERT_EQ(p->GetKeyframeCount(), static_cast<int32_t>(c.expected.size())) << c.name;
        for (size_t k = 0; k < c.expected.size(); ++k)
        {
            EXPECT_EQ(p->GetKeyframe(static_cast<int32_t>(k)).position, c.expected[k]) << c.name << " " << k;
            // A span reaches to the next kept keyframe, or to 1 after the last: positions 0, 0.25
            // and 1 have spans of 0.25, 0.75 and 0. Dropped keyframes must therefore leave no gap.
            const float end = k + 1 < c.expected.size() ? c.expected[k + 1] : 1.0f;
            EXPECT_FLOAT_EQ(p->GetKeyframe(static_cast<int32_t>(k)).position + p->GetKeyframe(static_cast<int32_t>(k)).span, end)
                << c.name << " " << k;
        }
    }
}

// The table build takes the first processor as the source and the last as the Master Filter.
TEST(WavetableFile, ChainsAreRepairedToOneSourceFirstAndAMasterFilterLast)
{
    CWaveTableManager library;
    const Bytes wave = ProcessorChunk(0, 0, 1, 5, {{0, {}, {}}});
    const Bytes line = ProcessorChunk(1, 0, 1, 4, {{0, {}, {}}});
    const Bytes shaper = ProcessorChunk(3, 0, 1, 7, {{0, {}, {}}});
    const Bytes lofi = ProcessorChunk(4, 0, 1, 7, {{0, {}, {}}});
    const Bytes master = ProcessorChunk(10, 0, 1, 6, {{0, {0, 1, 0.5f, 0.5f, 0.5f, 0}, {}}});
    const Bytes unknown = ProcessorChunk(11, 0, 1, 4, {{0, {}, {}}});
    // The first source moves to the front, later sources and unknown types are dropped, and
    // transforms keep their stored order: shaper, line, lofi, master becomes 1, 3, 4, 10. A
    // missing Master Filter is added bypassed, so it leaves the sound alone, while a stored one
    // stays active even if it has to move. A Master Filter on its own gets no source.
    const struct
    {
        const char* name;
        std::vector<Bytes> stored;
        std::vector<int32_t> types;
        bool masterBypassed;
    } cases[] = {
        {"valid", {wave, shaper, master}, {0, 3, 10}, false},
        {"no Master Filter", {wave, shaper}, {0, 3, 10}, true},
        {"Master Filter in the middle", {wave, master, shaper}, {0, 3, 10}, false},
        {"two sources", {wave, shaper, line, master}, {0, 3, 10}, false},
        {"source not first", {shaper, line, lofi, master}, {1, 3, 4, 10}, false},
        {"two Master Filters", {wave, master, lofi, master}, {0, 4, 10}, false},
        {"unknown type", {wave, unknown, master}, {0, 10}, false},
        {"Master Filter alone", {master}, {10}, false},
    };
    for (const auto& c : cases)
    {
        auto wt = ReadInto(&library, WavetableBytes(8, c.stored));
        ASSERT_EQ(wt->GetProcessorCount(), static_cast<int32_t>(c.types.size())) << c.name;
        for (size_t i = 0; i < c.types.size(); ++i)
            EXPECT_EQ(wt->GetProcessor(static_cast<int32_t>(i))->GetType(), c.types[i]) << c.name << " " << i;
        EXPECT_EQ(wt->GetProcessor(wt->GetProcessorCount() - 1)->IsBypassed(), c.masterBypassed) << c.name;
    }
    // No processors: nothing is added.
    EXPECT_EQ(ReadInto(&library, WavetableBytes(8, {}))->GetProcessorCount(), 0);
}

TEST(WavetableFile, OtherFormsAndStrayChunksAreIgnored)
{
    CWaveTableManager library;
    const Bytes wave = ProcessorChunk(0, 0, 1, 5, {{0, {}, {}}});
    Bytes b = WavetableBytes(8, {wave});
    // Another form type: nothing is read.
    Bytes other = b;
    std::memcpy(other.data() + 8, "WFRM", 4);
    EXPECT_EQ(ReadInto(&library, other)->GetProcessorCount(), 0);
    // A processor chunk outside the `vlwt` chunk is not part of the chain.
    SWriter stray;
    stray.PutId("vlwp");
    stray.Put<int32_t>(static_cast<int32_t>(wave.size()));
    stray.PutBytes(wave.data(), wave.size());
    Bytes withStray = b;
    withStray.insert(withStray.end(), stray.b.begin(), stray.b.end());
    // The size at offset 4 is raised to take in the added chunk. With the old value the stray
    // would lie past the end of the RIFF form and not inside it.
    const int32_t riff = static_cast<int32_t>(withStray.size() - 8);
    std::memcpy(withStray.data() + 4, &riff, 4);
    EXPECT_EQ(ReadInto(&library, withStray)->GetProcessorCount(), 2);
}

// Damaged files (bit flips, truncations, huge counts) are read without a crash or a hang, and
// whatever is read writes a file that reads back to the same bytes.
TEST(WavetableFile, MutatedFilesNeverCrash)
{
    BuildStaticTables();
    CWaveTableManager library;
    std::vector<Bytes> originals;
    // These chains cover different stored forms: line keyframes, a source block with embedded
    // audio, filter lines and a filter curve.
    for (int32_t type : {1, 2, 9, 10})
        originals.push_back(WriteToMemory(*ChainWith(&library, type)));
    // The fixed seed makes a failing round repeatable. All rounds share one sequence, so adding or
    // removing a call to next changes the damage in the rounds after it.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, and callers take
        // remainders by small powers of two, so the lowest 8 bits are dropped.
        return seed >> 8;
    };
    int32_t written = 0;
    for (int round = 0; round < 1500; ++round)
    {
        // Four originals meet three kinds of damage, and the pairing repeats after 12 rounds, so
        // each original gets each kind.
        Bytes b = originals[round % originals.size()];
        switch (round % 3)
        {
        case 0: // bit flips, mostly in the headers and counts
            for (int i = 0, n = 1 + next() % 8; i < n; ++i)
            {
                const size_t at = round % 2 ? next() % std::min<size_t>(b.size(), 200) : next() % b.size();
                b[at] ^= static_cast<uint8_t>(1u << (next() % 8));
            }
            break;
        case 1: // truncation
            // The new length runs from 0 to one below the old one, so an empty file can come up
            // too.
            b.resize(next() % b.size());
            break;
        default: // a huge value written over a count or length
        {
            // The offset is at most size - 5, so the four bytes fit. It need not fall on a field
            // boundary.
            const size_t at = next() % (b.size() - 4);
            // Read as signed, the first value is -1. The second lies between 0x7FFF0000 and
            // 0x7FFFFFFE, where adding an offset can overflow.
            const uint32_t huge = next() % 2 ? 0xFFFFFFFFu : 0x7FFF0000u + next() % 0xFFFF;
            std::memcpy(b.data() + at, &huge, 4);
            break;
        }
        }
        auto wt = ReadInto(&library, b);
        EXPECT_LE(wt->GetFrameCount(), 256);
        const Bytes out = WriteToMemory(*wt);
        // A wavetable without processors writes no bytes, so there would be nothing to read back.
        if (!out.empty())
        {
            EXPECT_EQ(WriteToMemory(*ReadInto(&library, out)), out) << "round " << round;
            ++written;
        }
        // Some are also loaded and rendered into tables.
        if (round % 50 == 0 && wt->GetProcessorCount() > 0)
        {
            // At most 8 frames keep the build short, and one round in 50 makes at most 30 builds
            // in 1500 rounds.
            wt->SetSetting(0, std::min(wt->GetFrameCount(), 8));
            wt->AddReference();
            wt->Release();
        }
    }
    // Without this floor the test would also pass if the reader refused everything, since empty
    // output skips the comparison above.
    EXPECT_GT(written, 500); // most damaged files still hold a chain
}
