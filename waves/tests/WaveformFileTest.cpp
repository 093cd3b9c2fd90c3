/*
 * Checks how a single-cycle waveform is written to its RIFF-based file and read back. Waveforms go
 * out through WriteToFile or WriteToMemory, their bytes are measured, damaged or overwritten, and
 * they come back through LoadFile, ReadFromStream or CWaveformFile. The fixed offsets all rest on
 * one layout: 12 bytes of RIFF header, 8 of chunk header, a 44-byte waveform header from offset
 * 20, then the frame data and the filter data. A change to that layout has to be carried into the
 * sizes and patch positions here. Files must be closed before their bytes are compared, which the
 * helpers and inner scopes see to.
 */
#include "waves/WaveformFile.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "waves/Line.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path TempFolder(const char* name)
{
    return testsupport::FreshTestFolder(fs::path("waveform-file-tests") / name);
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // can't be opened gives an empty vector, so callers that need content check the size first.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // Opening for output truncates, so a shorter byte set written over an earlier file leaves no
    // old tail behind.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream is local, so the file is finished before the caller reads it. ASSERT_TRUE leaves just
// this helper; the calling test carries on and fails again on the missing bytes.
void WriteToFile(CSingleCycleWaveform& waveform, const fs::path& path)
{
    CMyFileStream stream(path.string().c_str(), kFileModeWrite);
    ASSERT_TRUE(stream.IsOpen());
    waveform.WriteToStream(&stream);
}

std::vector<uint8_t> WriteToMemory(CSingleCycleWaveform& waveform)
{
    // 1024 is less than the thousands of bytes a sampled waveform takes, so the stream has to grow
    // while it is written.
    CMyMemoryStream stream(1024);
    waveform.WriteToStream(&stream);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// The checksum fills the first 8 bytes of the waveform header, offsets 20 to 27. The vector must
// hold at least 28 bytes, as nothing here checks its length. memcpy avoids reading a uint64_t
// through a pointer of the wrong type.
uint64_t Checksum(const std::vector<uint8_t>& bytes)
{
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + 20, 8);
    return v;
}

// Reads a file the way the library does: a waveform file resource loaded by its first reference.
CSingleCycleWaveform* LoadFile(CWaveTableManager& library, const fs::path& path)
{
    auto* w = new CSingleCycleWaveform(5, path.stem().string().c_str(), "User", &library, path.string().c_str(), 0);
    // The reference has to come before any look at frames or filter settings, since it triggers
    // the load. The caller deletes the result.
    w->AddReference();
    return w;
}

std::vector<float> TestCycle()
{
    std::vector<float> v(2048);
    for (int i = 0; i < 2048; ++i)
    {
        // On the 16-bit grid of the file, so a read gives back the same samples.
        const double x = 0.6 * std::sin(2 * 3.14159265358979 * i / 2048) + 0.3 * std::sin(i * 0.37);
        // The amplitudes add up to at most 0.9, so the samples stay inside the 16-bit range. At i
        // = 1, x is about 0.11033, which scales to 3615.14, rounds to 3615 and is stored as 3615 /
        // 32768.
        v[i] = static_cast<float>(std::round(x * 32768.0) / 32768.0);
    }
    return v;
}
} // namespace

TEST(WaveformFile, SizesOfTheDefaultLayouts)
{
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();
    CSingleCycleWaveform sampled(&library, cycle.data());
    const auto bytes = WriteToMemory(sampled);
    // 20 bytes of RIFF and chunk headers, 44 of waveform header, 2048 samples of 2 bytes and one
    // filter segment of 18: 20 + 44 + 4096 + 18 = 4178.
    ASSERT_EQ(bytes.size(), 4178u);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WFRM", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "vlwf", 4), 0);
    int32_t riffSize = 0, chunkSize = 0;
    std::memcpy(&riffSize, bytes.data() + 4, 4);
    std::memcpy(&chunkSize, bytes.data() + 16, 4);
    EXPECT_EQ(chunkSize, 4158);
    // A RIFF size leaves out its own 8-byte preamble: 4 for the form type, 8 for the chunk header
    // and 4158 of payload make 4170, which is 4178 - 8.
    EXPECT_EQ(riffSize, 4 + 8 + 4158);
    EXPECT_EQ(Checksum(bytes), 0u); // memory streams are not stamped

    // The cast picks the constructor, as a bare nullptr would fit the sample pointer too. Without
    // a frame the waveform writes no bytes, not even a header.
    CSingleCycleWaveform empty(&library, static_cast<CSingleCycleWaveform*>(nullptr));
    EXPECT_TRUE(WriteToMemory(empty).empty());

    sampled.SetFilterMode(0);
    // In mode 0 the filter is a curve of 1025 floats, 4100 bytes, in place of the 18-byte segment.
    EXPECT_EQ(WriteToMemory(sampled).size(), 12u + 8 + 44 + 4096 + 4100);
    sampled.GetFrame(0)->SetShapeType(kShapeLine, true);
    // A line-shaped frame stores its segments instead of samples: two of 18 bytes replace the
    // 4096, so the file shrinks from 8260 to 4200 bytes.
    EXPECT_EQ(WriteToMemory(sampled).size(), 12u + 8 + 44 + 2 * 18 + 4100);
}

TEST(WaveformFile, WriteReadWriteGivesIdenticalBytesAndChecksum)
{
    const fs::path folder = TempFolder("roundtrip");
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();

    CSingleCycleWaveform sampled(&library, cycle.data());
    sampled.SetFilterBypass(false);
    sampled.SetFilterAmount(0.75f);
    sampled.SetHarmonicBalance(0.3f);
    sampled.SetQuantizeX(4);
    sampled.SetEditorSize(2);
    sampled.GetFilterLine()->SplitAt(300, -2560);

    CSingleCycleWaveform drawn(&library, static_cast<CSingleCycleWaveform*>(nullptr));
    // Built from a null waveform, it has no frame until this call, and the GetFrame(0) calls below
    // need one.
    drawn.EnsureFrame();
    drawn.GetFrame(0)->SetShapeType(kShapeLine, true);
    drawn.GetFrame(0)->GetLine()->SplitAt(1000, 5000);
    drawn.GetFrame(0)->SetLineMode(kLineModeCubic);
    drawn.SetFilterMode(0);
    drawn.GetFilterCurve()[100] = -12.5f;
    drawn.SetTiedSegments(false);

    // The pair covers both storage forms of each part: samples with filter segments, then line
    // segments with a filter curve.
    for (CSingleCycleWaveform* original : {&sampled, &drawn})
    {
        const fs::path first = folder / "first.vlwf";
        const fs::path second = folder / "second.vlwf";
        WriteToFile(*original, first);
        const auto a = ReadBytes(first);
        ASSERT_FALSE(a.empty());
        EXPECT_NE(Checksum(a), 0u);
        // The top bit of a stamped checksum is clear, so it also fits a signed 64-bit value.
        EXPECT_EQ(Checksum(a) >> 63, 0u);

        CSingleCycleWaveform* read = LoadFile(library, first);
        ASSERT_EQ(read->GetFrameCount(), 1);
        EXPECT_FALSE(read->Differs(original));
        EXPECT_EQ(read->GetFilterMode(), original->GetFilterMode());
        EXPECT_EQ(read->GetQuantizeX(), original->GetQuantizeX());
        EXPECT_EQ(read->GetTiedSegments(), original->GetTiedSegments());
        EXPECT_NE(read->GetBandTables(71)[BandLevelOffset[0] + 100], 0.0f); // loaded and built
        WriteToFile(*read, second);
        const auto b = ReadBytes(second);
        EXPECT_EQ(a, b);
        EXPECT_EQ(Checksum(a), Checksum(b));
        delete read;
    }
}

TEST(WaveformFile, ReadingFormHandsOverAReferencedWaveform)
{
    const fs::path folder = TempFolder("reading");
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();
    CSingleCycleWaveform original(&library, cycle.data());
    WriteToFile(original, folder / "w.vlwf");
    CMyFileStream stream((folder / "w.vlwf").string().c_str(), kFileModeRead);
    CWaveformFile file(&library);
    file.Read(&stream, true, true);
    // The waveform arrives with one reference already counted, and it belongs to the caller: the
    // test releases and deletes it while the CWaveformFile is still alive.
    CSingleCycleWaveform* w = file.GetWaveform();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetReferenceCount(), 1);
    // The waveform gets a generic name, while the file object keeps the stem of the path, "w" from
    // "w.vlwf".
    EXPECT_STREQ(w->GetName(), "Custom Waveform");
    EXPECT_EQ(std::strcmp(file.GetName(), "w"), 0);
    EXPECT_NE(w->GetBandTables(49), w->GetBandTables(48));
    w->Release();
    delete w;
}

TEST(WaveformFile, CurveFilterAndChecksumRange)
{
    const fs::path folder = TempFolder("curve");
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();
    CSingleCycleWaveform curve(&library, cycle.data());
    curve.SetFilterMode(0);
    WriteToFile(curve, folder / "c.vlwf");
    // The target starts with filter segments, so a mode of 0 after the read can only have come
    // from the file.
    CSingleCycleWaveform target(&library, cycle.data());
    ASSERT_EQ(target.GetFilterMode(), 1);
    CMyFileStream in((folder / "c.vlwf").string().c_str(), kFileModeRead);
    target.ReadFromStream(&in);
    EXPECT_EQ(target.GetFilterMode(), 0); // a filter segment count of 0 means a curve

    // Bytes before offset 28 are outside the checksum.
    auto bytes = ReadBytes(folder / "c.vlwf");
    bytes[20] = bytes[21] = 0;
    // Offsets 20, 21 and 26 lie inside the stored checksum itself. Stamping has to overwrite them
    // and must not let their old values influence the sum, or the two files would end up with
    // different checksums.
    bytes[26] ^= 0x5A;
    WriteBytes(folder / "d.vlwf", bytes);
    {
        CMyFileStream update((folder / "d.vlwf").string().c_str(), kFileModeUpdate);
        // The argument is the offset where the checksum goes. The scope closes the file before it
        // is read again.
        update.StampChecksum(20);
    }
    EXPECT_EQ(Checksum(ReadBytes(folder / "d.vlwf")), Checksum(ReadBytes(folder / "c.vlwf")));
}

TEST(WaveformFile, BadFilesLeaveTheWaveformAsConstructed)
{
    const fs::path folder = TempFolder("bad");
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();
    CSingleCycleWaveform original(&library, cycle.data());
    // The file holds a line shape while a newly built waveform is sampled, so a frame taken over
    // from a rejected file would show.
    original.GetFrame(0)->SetShapeType(kShapeLine, true);
    WriteToFile(original, folder / "good.vlwf");
    const auto good = ReadBytes(folder / "good.vlwf");

    auto expectUntouched = [&](const std::vector<uint8_t>& bytes, const char* what) {
        WriteBytes(folder / "bad.vlwf", bytes);
        CSingleCycleWaveform* w = LoadFile(library, folder / "bad.vlwf");
        EXPECT_LE(w->GetFrameCount(), 1) << what;
        if (w->GetFrameCount() == 1)
        {
            EXPECT_EQ(w->GetFrame(0)->GetShapeType(), kShapeSampled) << what;
        }
        EXPECT_EQ(w->GetFilterMode(), 1) << what;
        delete w;
    };
    // Little-endian FF 7F is 32767 segments, which at 18 bytes each need 589806 bytes; the whole
    // good file has 118.
    auto segmentsTooMany = good;
    segmentsTooMany[20 + 14] = 0xFF; // frame segment count 0x..FF beyond the chunk
    segmentsTooMany[20 + 15] = 0x7F;
    expectUntouched(segmentsTooMany, "frame segments");
    auto filterTooMany = good;
    // 200 filter segments would take 3600 bytes, again far more than the file holds.
    filterTooMany[20 + 16] = 200;
    expectUntouched(filterTooMany, "filter segments");
    auto wrongForm = good;
    std::memcpy(wrongForm.data() + 8, "WAVE", 4);
    expectUntouched(wrongForm, "form type");
    // 40 bytes end 20 bytes into the 44-byte header; 70 bytes hold the full header, which ends at
    // 64, and 6 bytes of the first segment.
    expectUntouched(std::vector<uint8_t>(good.begin(), good.begin() + 40), "truncated header");
    expectUntouched(std::vector<uint8_t>(good.begin(), good.begin() + 70), "truncated data");
    expectUntouched({}, "empty");

    // Random damage never crashes the reader.
    std::mt19937 random(7);
    // The fixed seed makes each run repeat the same damage. Up to six of the first 100 bytes
    // change, which covers the headers and both frame segments, and about a quarter of the rounds
    // also cut the file to 0 to 117 bytes.
    for (int round = 0; round < 300; ++round)
    {
        auto damaged = good;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c)
            damaged[random() % 100] = static_cast<uint8_t>(random());
        if (random() % 4 == 0)
            damaged.resize(random() % damaged.size());
        WriteBytes(folder / "fuzz.vlwf", damaged);
        CSingleCycleWaveform* w = LoadFile(library, folder / "fuzz.vlwf");
        EXPECT_LE(w->GetFrameCount(), 1);
        delete w;
    }
}

TEST(FactoryWaveforms, DefaultShapesReadAndWriteBackUnchanged)
{
    const fs::path source = fs::path(VELMORA_SOURCE_DIR) / "data" / "Resources" / "FactoryWaveforms" / "Default";
    const fs::path folder = TempFolder("factory");
    CWaveTableManager library;
    struct SCase
    {
        const char* name;
        int32_t generator;
    };
    for (const SCase& c : {SCase{"Tri", kGeneratorTriangle}, SCase{"Sqr", kGeneratorSquare},
                           SCase{"Saw", kGeneratorSawUp}})
    {
        const fs::path path = source / (std::string(c.name) + ".vlwf");
        const auto bytes = ReadBytes(path);
        ASSERT_EQ(bytes.size(), 4178u) << c.name;
        CSingleCycleWaveform* w = LoadFile(library, path);
        ASSERT_EQ(w->GetFrameCount(), 1) << c.name;
        // The buffer has one element more than the 2048 points asked for; the comparison stops at
        // 2048. Its tolerance is one 16-bit step.
        std::vector<float> expected(2049);
        GenerateShape(c.generator, expected.data(), 2048);
        const float* cycle = w->GetFrame(0)->GetCycle(0);
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR(cycle[i], expected[static_cast<size_t>(i)], 1.0f / 32768.0f) << c.name << " " << i;
        WriteToFile(*w, folder / (std::string(c.name) + ".vlwf"));
        // Equality includes the checksum, so the stamping must reproduce the value in the shipped
        // file as well as its data.
        EXPECT_EQ(ReadBytes(folder / (std::string(c.name) + ".vlwf")), bytes) << c.name;
        delete w;
    }
}

TEST(WaveformFile, HeaderFloatsAndCurveAreKeptInRangeOnRead)
{
    CWaveTableManager library;
    const std::vector<float> cycle = TestCycle();
    struct SCase
    {
        float stored;
        float balance, shift, amount, gain; // as read
    };
    // NaN can't be clamped, so each field falls back to a value of its own, 1 for the amount and
    // 0.5 for the others. Infinite and huge values go to the nearer end of 0 to 1, and 0.25 passes
    // unchanged, which shows that the field was really read.
    const SCase cases[] = {{NAN, 0.5f, 0.5f, 1.0f, 0.5f},      {INFINITY, 1.0f, 1.0f, 1.0f, 1.0f},
                           {-INFINITY, 0.0f, 0.0f, 0.0f, 0.0f}, {1e30f, 1.0f, 1.0f, 1.0f, 1.0f},
                           {-1e30f, 0.0f, 0.0f, 0.0f, 0.0f},    {0.25f, 0.25f, 0.25f, 0.25f, 0.25f}};
    for (int filterMode : {0, 1})
        for (const SCase& c : cases)
        {
            CSingleCycleWaveform source(&library, cycle.data());
            source.SetFilterMode(filterMode);
            source.SetFilterBypass(false);
            auto bytes = WriteToMemory(source);
            // The file order differs from the order in SCase. The four floats sit at offsets 48,
            // 52, 56 and 60 and end the header. The checksum stays 0 after the patch, and the read
            // accepts it.
            for (int field = 0; field < 4; ++field) // amount, shift, gain, balance
                std::memcpy(bytes.data() + 20 + 28 + 4 * field, &c.stored, 4);
            if (filterMode == 0) // the curve follows the 4096 sample bytes
            {
                for (int i = 0; i < 1025; ++i)
                    std::memcpy(bytes.data() + 20 + 44 + 4096 + 4 * i, &c.stored, 4);
            }

            CSingleCycleWaveform w(&library, cycle.data());
            CMyMemoryStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
            w.ReadFromStream(&in);
            EXPECT_EQ(w.GetHarmonicBalance(), c.balance) << c.stored;
            EXPECT_EQ(w.GetFilterShift(), c.shift) << c.stored;
            EXPECT_EQ(w.GetFilterAmount(), c.amount) << c.stored;
            EXPECT_EQ(w.GetFilterGain(), c.gain) << c.stored;
            ASSERT_EQ(w.GetFilterMode(), filterMode);
            if (filterMode == 0)
            {
                // NaN fails both comparisons, so this check rejects it along with values out of
                // range.
                for (int i = 0; i < 1025; ++i)
                    ASSERT_TRUE(w.GetFilterCurve()[i] >= -100.0f && w.GetFilterCurve()[i] <= 20.0f) << c.stored;
            }

            // The oscillator reads these tables: every value is a number.
            w.AddReference();
            // The tables are fetched and scanned between AddReference and Release, so a reference
            // is held the whole time.
            for (int version : {48, 71})
            {
                const float* set = w.GetBandTables(version);
                for (int32_t i = 0; i < CWaveTableManager::GetBandTableSize(); ++i)
                    ASSERT_TRUE(std::isfinite(set[i])) << c.stored << " mode " << filterMode << " at " << i;
            }
            w.Release();
        }
}
