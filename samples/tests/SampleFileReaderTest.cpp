/*
 * Builds small WAV, AIFF, AIFC and archive files byte by byte, has CSampleFileReader read them and
 * compares its public results with the numbers that went in. The helpers at the top produce chunk
 * contents, which a test wraps in chunks and a file form, writes into its own test folder and
 * passes to Read by path. Several tests use one reader for many files, so results left over from
 * an earlier file would show up as failures. The later tests turn to damaged input, archive
 * members, files made by sox, and paths that are no regular files.
 */
#include "samples/SampleFileReader.h"

#include "samples/SampleData.h"

#include "foundation/Archive.h"
#include "testsupport/FifoTrap.h"
#include "testsupport/TestFolders.h"
#include "ChunkBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace samplestest;

// Frame i holds i * step cut to 16 bits, so the default step gives 0, 7, 14 and so on. Long runs
// wrap, which does no harm where only lengths are checked.
SBytes Mono16(int frames, int step = 7)
{
    SBytes d;
    for (int i = 0; i < frames; ++i)
        d.U16(static_cast<uint16_t>(i * step));
    return d;
}

// Passed to Common as the sample rate of a COMM chunk; the AIFF test expects 48000 Hz back from
// it.
const std::initializer_list<uint8_t> k48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};

// Replaces a file of the same name, which lets loops reuse one path. The stream closes when the
// function returns, so the bytes are written out before the caller hands the path to the reader.
std::string WriteFile(const std::filesystem::path& dir, const char* name, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Contents of a "cue " chunk: the count, then six 4-byte fields per point, with ids counting from
// 1. The offset goes in twice, as the point's position and as its sample offset, so the two agree.
SBytes Cue(std::initializer_list<uint32_t> offsets)
{
    SBytes c;
    c.U32(static_cast<uint32_t>(offsets.size()));
    uint32_t id = 1;
    for (uint32_t offset : offsets)
        c.U32(id++).U32(offset).Id("data").U32(0).U32(0).U32(offset);
    return c;
}

// Contents of a "smpl" chunk: nine 4-byte header fields, then six per loop. The fourth header
// field is the unity note, 60, and the eighth is the loop count, which has to match the loops that
// follow.
SBytes Sampler(std::vector<std::pair<uint32_t, uint32_t>> loops)
{
    SBytes s;
    s.U32(0).U32(0).U32(22675).U32(60).U32(0).U32(0).U32(0).U32(static_cast<uint32_t>(loops.size())).U32(0);
    for (auto [start, end] : loops)
        s.U32(0).U32(0).U32(start).U32(end).U32(0).U32(0);
    return s;
}
} // namespace

// One file carries every WAV chunk the test cares about, with the descriptive chunks placed ahead
// of the data. It is then read again with headers only, after a failed open, to show what each
// kind of call leaves in the reader.
TEST(SampleFileReader, WavDataGuardsCuesLoopsAndTexts)
{
    const auto dir = testsupport::FreshTestFolder("wav");
    SBytes body;
    SBytes stereo;
    // The values run from -9000 to 16987, inside the signed 16-bit range, so both signs are
    // covered without wrapping.
    for (int i = 0; i < 2000; ++i)
        stereo.U16(static_cast<uint16_t>(i * 13 - 9000));
    SBytes list;
    list.Id("INFO").Chunk("IBPM", [] { SBytes t; t.Raw({'1', '2', '8', 0}); return t; }())
        .Chunk("ICMT", [] { SBytes t; t.Raw({'h', 'i', 0}); return t; }());
    body.Chunk("fmt ", Format(2, 44100, 4, 16))
        .Chunk("LIST", list)
        .Chunk("cue ", Cue({500}))
        .Chunk("smpl", Sampler({{10, 20}, {30, 40}, {50, 60}}))
        .Chunk("data", stereo);
    CSampleFileReader reader;
    ASSERT_TRUE(reader.Read(WriteFile(dir, "stereo.wav", body.File("WAVE")).c_str(), true));
    EXPECT_EQ(reader.dataSize, 4000);
    // Counts single values, not stereo frames: 4000 bytes / 2 bytes = 2000, which is 1000 frames
    // of 4 bytes.
    EXPECT_EQ(reader.GetSampleCount(), 2000);
    EXPECT_EQ(reader.format.sampleRate, 44100u);
    EXPECT_FLOAT_EQ(reader.samples[1], static_cast<float>(13 - 9000) / 32768.0f);
    // Behind the last value the buffer repeats the first 16, so code reading a little past the end
    // gets the start of the sample again.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(reader.samples[2000 + i], reader.samples[i]);
    // The file states one cue point, yet two are expected: the reader puts a point at offset 0
    // ahead of the one at 500.
    ASSERT_EQ(reader.cuePoints.size(), 2u);
    EXPECT_EQ(reader.cuePoints[0].sampleOffset, 0u);
    EXPECT_EQ(reader.cuePoints[1].sampleOffset, 500u);
    EXPECT_EQ(reader.hasLoop, 1);
    EXPECT_EQ(reader.hasSamplerData, 1);
    // Three loops are in the chunk; firstLoop has to be the first of them, 10 to 20, not the last
    // one read.
    EXPECT_EQ(reader.firstLoop.start, 10u);
    EXPECT_EQ(reader.firstLoop.end, 20u);
    EXPECT_EQ(reader.samplerHeader.unityNote, 60u);
    EXPECT_EQ(reader.tempo, 128);
    EXPECT_STREQ(reader.GetText(kTextComment), "hi");
    EXPECT_EQ(reader.GetText(kTextName), nullptr);

    // A failed open keeps the previous results; headers only keep the data size.
    EXPECT_FALSE(reader.Read((dir / "missing.wav").string().c_str(), true));
    EXPECT_EQ(reader.dataSize, 4000);
    ASSERT_TRUE(reader.Read((dir / "stereo.wav").string().c_str(), false));
    EXPECT_EQ(reader.dataSize, 4000);
    EXPECT_EQ(reader.tempo, 128);
}

// Checks when a file is treated as a set of equal frames. A loop from 0 to 600 in 6000 frames
// gives 6000 / 600 = 10 frames; 8192 without a loop gives 8192 / 2048 = 4; 300 * 2048 stops at
// 256. A length of 3000 becomes one frame of its own size, while 5000 gives none unless the name
// is like "Wave.auto.wav".
TEST(SampleFileReader, SingleCycleFramesFromNamesLoopsAndLengths)
{
    const auto dir = testsupport::FreshTestFolder("frames");
    struct SCase
    {
        const char* name;
        int frames;
        int loopEnd; // 0: no loop
        int frameLength, frameCount;
        // Each file states 48000 Hz. The cases expecting 44100 are those split by 2048 or by the
        // loop; the single 3000-long frame keeps the file's rate.
        uint32_t rate;
    };
    const SCase cases[] = {
        {"Wave.auto.wav", 5000, 0, 2048, 1, 44100}, {"auto.wav", 5000, 0, 0, 0, 48000},
        {"eight.wav", 8192, 0, 2048, 4, 44100},     {"short.wav", 3000, 0, 3000, 1, 48000},
        {"long.wav", 5000, 0, 0, 0, 48000},         {"looped.wav", 6000, 600, 600, 10, 44100},
        {"many.wav", 2048 * 300, 0, 2048, 256, 44100},
    };
    CSampleFileReader reader;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SBytes body;
        body.Chunk("fmt ", Format(1, 48000, 2, 16)).Chunk("data", Mono16(c.frames));
        // This chunk goes behind the data, so the reader must go on past the samples to find the
        // loop that sets the frame length.
        if (c.loopEnd)
            body.Chunk("smpl", Sampler({{0, static_cast<uint32_t>(c.loopEnd)}}));
        ASSERT_TRUE(reader.Read(WriteFile(dir, c.name, body.File("WAVE")).c_str(), true));
        EXPECT_EQ(reader.frameLength, c.frameLength);
        EXPECT_EQ(reader.frameCount, c.frameCount);
        EXPECT_EQ(reader.format.sampleRate, c.rate);
        EXPECT_STREQ(reader.fileName, c.name);
    }
    // No data: 2048 silent frames.
    SBytes empty;
    empty.Chunk("fmt ", Format(1, 48000, 2, 16));
    ASSERT_TRUE(reader.Read(WriteFile(dir, "empty.wav", empty.File("WAVE")).c_str(), true));
    // 2048 mono frames of 2 bytes each make 4096 bytes.
    EXPECT_EQ(reader.dataSize, 4096);
    EXPECT_EQ(reader.frameLength, 2048);
    EXPECT_EQ(reader.samples[5], 0.0f);
}

// The same chunks are read under both the AIFF and the AIFC form. Loop points are not stored in
// INST itself: it names marker ids, and MARK gives their positions.
TEST(SampleFileReader, AiffRatesMarkersAndInstrumentLoops)
{
    const auto dir = testsupport::FreshTestFolder("aiff");
    SBytes inst, mark, ssnd;
    // Must be set before any number is added, since AIFF stores its numbers big-endian, unlike
    // WAV.
    inst.big = mark.big = ssnd.big = true;
    // Base note 61, detune -7 as a signed byte, then the note and velocity ranges and the gain.
    // The sustain loop follows with play mode 1 from marker 1 to marker 2; the release loop is all
    // zero.
    inst.Raw({61, static_cast<uint8_t>(-7), 0, 127, 1, 127}).U16(0).U16(1).U16(1).U16(2).U16(0).U16(0).U16(0);
    // Two markers, id 1 at 100 and id 2 at 300. Names start with a length byte and fill an even
    // number of bytes: "abc" takes 4 with its length, while "de" takes 3 and needs the extra 0.
    mark.U16(2).U16(1).U32(100).Raw({3, 'a', 'b', 'c'}).U16(2).U32(300).Raw({2, 'd', 'e', 0});
    // The offset and block size that come ahead of the samples in an SSND chunk; both are 0, so
    // the samples start right behind them.
    ssnd.U32(0).U32(0);
    for (int i = 0; i < 1000; ++i)
        ssnd.U16(static_cast<uint32_t>(i == 1 ? 0xC000 : i));
    for (const char* form : {"AIFF", "AIFC"})
    {
        SCOPED_TRACE(form);
        SBytes body;
        body.big = true;
        body.Chunk("COMM", Common(1, 16, k48000)).Chunk("INST", inst).Chunk("MARK", mark).Chunk("SSND", ssnd);
        CSampleFileReader reader;
        ASSERT_TRUE(reader.Read(WriteFile(dir, "a.aif", body.File(form)).c_str(), true));
        EXPECT_EQ(reader.isAiff, 1);
        EXPECT_EQ(reader.format.sampleRate, 48000u); // the chunk's rate, not 44100
        EXPECT_EQ(reader.GetSampleCount(), 1000);
        EXPECT_FLOAT_EQ(reader.samples[1], -0.5f); // big-endian
        EXPECT_EQ(reader.hasLoop, 1);
        EXPECT_EQ(reader.firstLoop.start, 100u); // INST before MARK: taken when MARK is read
        EXPECT_EQ(reader.firstLoop.end, 300u);
        EXPECT_EQ(static_cast<int32_t>(reader.samplerHeader.unityNote), 61);
        // The detune byte has to be sign-extended; taken as unsigned it would come out as 249.
        EXPECT_EQ(static_cast<int32_t>(reader.samplerHeader.pitchFraction), -7);
        ASSERT_EQ(reader.markers.size(), 2u);
        EXPECT_STREQ(reader.markers[0].name, "abc");
    }
    // A marker count past its chunk reads only the markers inside, and the data still reads.
    SBytes body, bigMark;
    body.big = bigMark.big = true;
    // States 60000 markers but holds only one, with id 1 at position 5 and an empty name.
    bigMark.U16(60000).U16(1).U32(5).Raw({0, 0});
    body.Chunk("COMM", Common(1, 16, k48000)).Chunk("MARK", bigMark).Chunk("SSND", ssnd);
    CSampleFileReader reader;
    ASSERT_TRUE(reader.Read(WriteFile(dir, "b.aif", body.File("AIFF")).c_str(), true));
    EXPECT_EQ(reader.markerCount, 1);
    EXPECT_EQ(reader.GetSampleCount(), 1000);
}

// Each case gives a chunk a stated size far beyond the file's end. Several of the sizes turn
// negative in a signed 32-bit variable, so both a huge and a negative length are tried.
TEST(SampleFileReader, StatedSizesAreCutToTheBytesPresent)
{
    const auto dir = testsupport::FreshTestFolder("sizes");
    struct SCase
    {
        const char* chunk;
        int64_t stated;
    };
    for (const SCase c : {SCase{"data", 0x7FFFFFF0}, SCase{"data", 0xFFFFFFF0u}, SCase{"ICMT", 0xFFFFFFFFu},
                          SCase{"cue ", 0x7FFFFFFF}, SCase{"smpl", 0x80000000u}})
    {
        SCOPED_TRACE(std::string(c.chunk) + " " + std::to_string(c.stated));
        SBytes body;
        body.Chunk("fmt ", Format(2, 44100, 4, 16));
        // 64 values of 2 bytes make 128 bytes, whatever chunk they are put in. Read as a cue
        // chunk, the first four bytes give a count of 458752, far more points than can follow.
        SBytes data = Mono16(64);
        body.Chunk(c.chunk, data, c.stated);
        CSampleFileReader reader;
        ASSERT_TRUE(reader.Read(WriteFile(dir, "cut.wav", body.File("WAVE")).c_str(), true));
        EXPECT_LE(reader.sampleCapacity, 16384);
        // After the 4-byte count, 124 bytes are left, room for five whole points of 24 bytes; the
        // point the reader adds at offset 0 makes six.
        EXPECT_LE(reader.cuePoints.size(), 6u);
        if (std::strcmp(c.chunk, "data") == 0)
        {
            EXPECT_EQ(reader.dataSize, 128);
        }
    }
}

// A format that can't be played is not a failed read: Read still returns true, and callers have to
// ask IsUsable. In the last case two 8-bit channels need 2 bytes per frame, which doesn't fit a
// block of 3.
TEST(SampleFileReader, UnusableFormatsAndOddSamples)
{
    const auto dir = testsupport::FreshTestFolder("formats");
    struct SCase
    {
        const char* what;
        int channels, rate, blockAlign, bits;
    };
    const SCase cases[] = {{"no channels", 0, 44100, 2, 16}, {"block align 0", 1, 44100, 0, 16},
                           {"under 8 bits", 1, 44100, 1, 4},  {"rate 0", 1, 0, 2, 16},
                           {"odd block align", 2, 44100, 3, 8}};
    CSampleFileReader reader;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SBytes body;
        body.Chunk("fmt ", Format(c.channels, c.rate, c.blockAlign, c.bits)).Chunk("data", Mono16(100));
        ASSERT_TRUE(reader.Read(WriteFile(dir, "bad.wav", body.File("WAVE")).c_str(), true));
        EXPECT_FALSE(reader.IsUsable());
        EXPECT_EQ(reader.GetSampleCount(), 0);
    }
    // Float data: NaN and infinity read as 0.
    SBytes floats;
    for (float f : {0.5f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -0.25f})
    {
        uint32_t bits;
        // Copies the bit pattern, so the NaN and the infinity reach the file unchanged; a numeric
        // conversion to an integer would lose them.
        std::memcpy(&bits, &f, 4);
        floats.U32(bits);
    }
    SBytes body;
    // The last argument, 3, is the WAV format tag for floating-point samples; 32 bits alone could
    // also mean integers.
    body.Chunk("fmt ", Format(1, 44100, 4, 32, 3)).Chunk("data", floats);
    ASSERT_TRUE(reader.Read(WriteFile(dir, "float.wav", body.File("WAVE")).c_str(), true));
    EXPECT_EQ(reader.samples[0], 0.5f);
    EXPECT_EQ(reader.samples[1], 0.0f);
    EXPECT_EQ(reader.samples[2], 0.0f);
    EXPECT_EQ(reader.samples[3], -0.25f);
}

// Places a WAV inside an archive file and states a member size shorter than the WAV, so the data
// chunk's own size reaches past the member.
TEST(SampleFileReader, ArchiveMembersEndAtTheMemberEnd)
{
    const auto dir = testsupport::FreshTestFolder("archive");
    const std::string path = (dir / "pack.vlar").string();
    // Created before its file is written, because GetDataStart is needed to lay that file out.
    CMyArchive archive(path.c_str(), 0);
    SBytes body;
    body.Chunk("fmt ", Format(1, 44100, 2, 16)).Chunk("data", Mono16(100));
    const std::vector<uint8_t> wav = body.File("WAVE");
    // The member holds 40 of the 100 frames; the bytes after it belong to another member.
    const int32_t memberSize = static_cast<int32_t>(wav.size()) - 120;
    std::vector<uint8_t> file(static_cast<size_t>(archive.GetDataStart()) + 5, 0xAB);
    file.insert(file.end(), wav.begin(), wav.end());
    WriteFile(dir, "pack.vlar", file);

    SArchiveEntry entry{};
    std::strcpy(entry.name, "Member.auto.wav");
    entry.size = memberSize;
    // Counted from the archive's data start, which is why 5 filler bytes were put between that
    // point and the WAV.
    entry.dataOffset = 5;
    entry.archive = &archive;
    CSampleFileReader reader;
    ASSERT_TRUE(reader.ReadArchiveEntry(&entry, true));
    EXPECT_EQ(reader.GetSampleCount(), 40);
    EXPECT_FLOAT_EQ(reader.samples[39], 39 * 7 / 32768.0f);
    EXPECT_EQ(reader.samples[40], reader.samples[0]); // the guard, not the next member's bytes
    EXPECT_STREQ(reader.fileName, "Member.auto.wav");
    EXPECT_EQ(reader.isAuto, 1);

    CMyArchive missing((dir / "none.vlar").string().c_str(), 0);
    entry.archive = &missing;
    EXPECT_FALSE(reader.ReadArchiveEntry(&entry, true));
    EXPECT_EQ(reader.GetSampleCount(), 40); // the previous results stay
}

// Uses sox as an independent decoder: it makes each file, and its decoded values are what the
// reader must return. Formats with a tolerance of 0 must match exactly, while 24-bit and 32-bit
// integers may differ by 2e-5.
TEST(SampleFileReader, SoxFilesReadAsSoxDecodesThem)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("sox");
    struct SCase
    {
        const char* name;
        const char* options;
        int rate, channels;
        float tolerance;
    };
    const SCase cases[] = {
        {"u8.wav", "-b 8 -e unsigned-integer", 22050, 1, 0.0f}, {"s16.aiff", "-b 16", 48000, 2, 0.0f},
        {"s24.aiff", "-b 24", 44100, 1, 2e-5f},                   {"s8.aiff", "-b 8", 32000, 1, 0.0f},
        {"s16.aifc", "-b 16 -t aifc", 96000, 2, 0.0f},           {"s24.wav", "-b 24", 44100, 2, 2e-5f},
        {"f32.wav", "-b 32 -e floating-point", 44100, 1, 0.0f},
        // 32-bit integers, not floats: sox writes them in the extensible format.
        {"s32.wav", "-b 32 -e signed-integer", 44100, 2, 2e-5f}, {"s32.aiff", "-b 32", 48000, 1, 2e-5f},
        {"f32s.wav", "-b 32 -e floating-point", 44100, 3, 0.0f},  {"f32.aifc", "-b 32 -e floating-point -t aifc", 44100, 1, 0.0f},
    };
    CSampleFileReader reader;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / c.name;
        // 0.05 s: not a multiple of 2048 frames, so the file keeps its own rate.
        const std::vector<float> oracle = MakeSoxFixture(file, c.rate, c.channels, c.options);
        ASSERT_FALSE(oracle.empty()) << "sox could not make or decode " << c.name;
        ASSERT_TRUE(reader.Read(file.string().c_str(), true));
        EXPECT_EQ(reader.format.channels, c.channels);
        // With frames detected the reader may report 44100 in place of the file's rate, as the
        // single-cycle cases show, so the rate is compared only without them.
        if (reader.frameCount == 0)
        {
            EXPECT_EQ(reader.format.sampleRate, static_cast<uint32_t>(c.rate));
        }
        ASSERT_EQ(static_cast<size_t>(reader.GetSampleCount()), oracle.size());
        for (size_t i = 0; i < oracle.size(); ++i)
            ASSERT_NEAR(reader.samples[i], oracle[i], c.tolerance) << i;
        // The sample resource names the kind of 4-byte samples for readers of the file itself.
        if (std::strstr(c.name, "32"))
        {
            const CSampleData sample(0, "x", "", nullptr, file.string().c_str());
            const bool aiff = std::strstr(c.name, ".aif") != nullptr;
            // The container is asked first: ".aif" also matches "f32.aifc", which is therefore
            // expected as kSampleFormat32BE although its samples are floats. Only for WAV names
            // does the leading 'f' tell floats from integers.
            const int32_t expected = aiff ? kSampleFormat32BE : c.name[0] == 'f' ? kSampleFormatFloat : kSampleFormat32LE;
            EXPECT_EQ(sample.GetSampleFormat(), expected);
        }
    }
}

// Changes bytes of one valid WAV and one valid AIFF and reads each result. Damage must not make
// Read fail, and the counts it leaves must still fit the buffer.
TEST(SampleFileReader, MutatedFilesNeverReadOutOfBounds)
{
    const auto dir = testsupport::FreshTestFolder("mutated");
    SBytes wavBody;
    SBytes list;
    list.Id("INFO").Chunk("IBPM", [] { SBytes t; t.Raw({'9', '0', 0}); return t; }());
    wavBody.Chunk("fmt ", Format(2, 44100, 4, 16)).Chunk("LIST", list).Chunk("cue ", Cue({3, 9}))
        .Chunk("smpl", Sampler({{0, 16}})).Chunk("data", Mono16(64));
    SBytes aiffBody, inst, mark, ssnd;
    aiffBody.big = inst.big = mark.big = ssnd.big = true;
    inst.Raw({60, 0, 0, 127, 1, 127}).U16(0).U16(1).U16(1).U16(2).U16(0).U16(0).U16(0);
    mark.U16(2).U16(1).U32(1).Raw({3, 'a', 'b', 'c'}).U16(2).U32(3).Raw({0, 0});
    ssnd.U32(0).U32(0);
    for (int i = 0; i < 32; ++i)
        ssnd.U16(static_cast<uint32_t>(i * 1000));
    aiffBody.Chunk("COMM", Common(2, 16, k48000)).Chunk("INST", inst).Chunk("MARK", mark).Chunk("SSND", ssnd);
    const std::vector<uint8_t> originals[] = {wavBody.File("WAVE"), aiffBody.File("AIFF")};
    const std::string path = (dir / "m.wav").string();
    // A fixed seed gives the same mutations on each run, so a failing round can be repeated.
    std::mt19937 random(2029);
    CSampleFileReader reader;
    for (const std::vector<uint8_t>& original : originals)
        for (int round = 0; round < 1500; ++round)
        {
            std::vector<uint8_t> bytes = original;
            Mutate(bytes, random);
            // AIFF bytes go under the .wav name too, so the extension does not match the contents
            // in those rounds.
            WriteFile(dir, "m.wav", bytes);
            // Odd rounds load the samples and even rounds only the headers, on one reader, so the
            // limits below must also hold when the two kinds of read alternate.
            ASSERT_TRUE(reader.Read(path.c_str(), (round & 1) != 0));
            // The samples and their guard stay within the buffer.
            ASSERT_LE(reader.GetSampleCount() + 16, reader.sampleCapacity);
            ASSERT_LE(reader.frameCount, 256);
        }
}

// A FIFO or a device link under a sample's name is no sound file: the reader refuses it at once,
// headers or samples, instead of waiting for a writer or reading without end.
TEST(SampleFileReaderSpecialFiles, AFifoOrADeviceIsRefusedAtOnce)
{
    const std::filesystem::path dir = testsupport::FreshTestFolder("special");
    testsupport::CFifoTrap fifo(dir / "Kick.wav");
    ASSERT_TRUE(fifo.Made());
    const std::filesystem::path zero = dir / "Zero.wav";
    // /dev/zero never reports an end, so reading it until the end of file would not finish.
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const std::string& path : {fifo.Path(), zero.string()})
        for (bool samples : {false, true})
        {
            CSampleFileReader reader;
            // Opening a FIFO for reading normally blocks until a writer appears. The trap is armed
            // anew for each read, and Disarm is checked besides the result, since a read could
            // also return false after having waited.
            fifo.Arm(std::chrono::seconds(5));
            EXPECT_FALSE(reader.Read(path.c_str(), samples)) << path;
            EXPECT_TRUE(fifo.Disarm()) << path << " waited on the FIFO";
        }
}
