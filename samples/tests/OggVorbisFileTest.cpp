/*
 * Compares decoded Ogg Vorbis samples with what sox decodes from the same file, then checks that
 * missing, damaged and mutated input is refused or read within bounds. The sox tests first probe
 * whether sox can encode Vorbis and skip themselves if it cannot. Each test opens a reader from a
 * path or a memory stream and then pulls 16-bit samples until a read gives nothing. A refused open
 * must leave the reader in a state where a read returns 0.
 */
#include "samples/OggVorbisFile.h"

#include "foundation/Stream.h"
#include "testsupport/TestFolders.h"
#include "ChunkBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// While the guard object lives, LeakSanitizer ignores what this thread allocates, so it belongs in
// the smallest block that needs it.
#define VELMORA_LSAN_SCOPE __lsan::ScopedDisabler lsanOff
#else
#define VELMORA_LSAN_SCOPE (void)0
#endif

namespace
{
using namespace samplestest;

// Encodes a 0.01 s tone, so a zero exit status proves both that sox runs and that it can write
// Vorbis. The path goes to the shell in single quotes and must not contain one. The probe file
// stays behind.
bool HaveSoxVorbis(const std::filesystem::path& probe)
{
    const std::string command = "sox -n -r 8000 -c 1 '" + probe.string() + "' synth 0.01 sine 100 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Reads on from the reader's current position until a read gives 0 or less. An error thus looks
// like the end of the stream, and callers must compare the length to notice a short decode.
std::vector<int16_t> DecodeAll(COggVorbisFile& file, int32_t piece)
{
    std::vector<int16_t> out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;)
    {
        const int32_t n = file.Read(buffer.data(), piece);
        if (n <= 0)
            break;
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) / 2);
        // The mask matches the halved resize above: for n = 1001 the vector grows by 500 samples
        // and 1000 bytes are copied. Copying all 1001 would write one byte past its end.
        std::memcpy(out.data() + at, buffer.data(), static_cast<size_t>(n) & ~size_t(1));
    }
    return out;
}
} // namespace

TEST(OggVorbisFile, DecodesAsSoxDecodesWithInfoAndComments)
{
    const auto dir = testsupport::FreshTestFolder("ogg");
    if (!HaveSoxVorbis(dir / "probe.ogg"))
        GTEST_SKIP() << "sox cannot write Ogg Vorbis here (scripts/install-deps.sh installs it)";
    struct SCase
    {
        int rate, channels;
    };
    for (const SCase c : {SCase{44100, 2}, SCase{22050, 1}, SCase{48000, 3}})
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const auto ogg = dir / "t.ogg";
        const auto raw = dir / "t.raw";
        // The -D option turns off sox's dither here and in the decode command, since added noise
        // could push samples beyond the tolerance of 1 below.
        const std::string make = "sox -D -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                 " --comment 'TITLE=Preview' '" + ogg.string() + "' synth 0.3 sine 440 sine 660 vol 0.6";
        const std::string decode = "sox -D '" + ogg.string() + "' -t raw -e signed -b 16 -L '" + raw.string() + "'";
        ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(std::system((decode + " >/dev/null 2>&1").c_str()), 0);
        const std::vector<uint8_t> oracleBytes = ReadWholeFile(raw);
        std::vector<int16_t> oracle(oracleBytes.size() / 2);
        std::memcpy(oracle.data(), oracleBytes.data(), oracle.size() * 2);

        COggVorbisFile file;
        ASSERT_TRUE(file.Open(ogg.string().c_str()));
        EXPECT_EQ(file.GetChannels(), c.channels);
        EXPECT_EQ(file.GetSampleRate(), c.rate);
        // The oracle counts interleaved values: 0.3 s at 44100 Hz in stereo is 26460 values, hence
        // 13230 frames.
        EXPECT_EQ(file.GetFrameCount(), static_cast<int64_t>(oracle.size()) / c.channels);
        bool titled = false;
        for (const std::string& comment : file.GetComments())
            titled = titled || comment == "TITLE=Preview";
        EXPECT_TRUE(titled);
        // Reads of 4096 bytes and of an odd size give the same whole frames.
        const std::vector<int16_t> decoded = DecodeAll(file, 4096);
        ASSERT_EQ(decoded.size(), oracle.size());
        // One step of difference is allowed because two decoders may round to 16 bits differently.
        for (size_t i = 0; i < oracle.size(); ++i)
            ASSERT_NEAR(decoded[i], oracle[i], 1) << i;
        // The first pass left the reader at the end, so it is opened again to start over. A piece
        // of 1001 bytes is no multiple of any frame size here; if a read split a frame, samples
        // would be lost and the comparison would fail.
        ASSERT_TRUE(file.Open(ogg.string().c_str()));
        EXPECT_EQ(DecodeAll(file, 1001), decoded);
    }
}

TEST(OggVorbisFile, RefusesWhatIsNoVorbisStream)
{
    const auto dir = testsupport::FreshTestFolder("notogg");
    COggVorbisFile file;
    EXPECT_FALSE(file.Open((dir / "missing.ogg").string().c_str()));
    EXPECT_FALSE(file.Open(static_cast<const char*>(nullptr)));
    // Starts with the Ogg page mark, but its 11 bytes are shorter than the 27-byte fixed part of a
    // page header.
    const uint8_t junk[] = {'O', 'g', 'g', 'S', 0, 2, 0, 0, 1, 2, 3};
    EXPECT_FALSE(file.Open(CreateMemoryStreamOnData(junk, sizeof(junk))));
    char buffer[64];
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
}

TEST(OggVorbisFile, MutatedFilesNeverReadOutOfBounds)
{
    const auto dir = testsupport::FreshTestFolder("mutated");
    const auto ogg = dir / "m.ogg";
    if (!HaveSoxVorbis(ogg) ||
        std::system(("sox -D -n -r 22050 -c 2 '" + ogg.string() + "' synth 0.2 sine 300 >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "sox cannot write Ogg Vorbis here";
    const std::vector<uint8_t> original = ReadWholeFile(ogg);
    // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
    std::mt19937 random(4119);
    std::vector<char> buffer(4096);
    for (int round = 0; round < 1500; ++round)
    {
        // Each round damages a fresh copy, so damage does not pile up. The bytes are declared
        // before the reader and therefore outlive it.
        std::vector<uint8_t> bytes = original;
        Mutate(bytes, random);
        COggVorbisFile file;
        if (!file.Open(CreateMemoryStreamOnData(bytes.data(), static_cast<int32_t>(bytes.size()))))
            continue;
        // The cap ends the round even if a damaged stream keeps yielding data.
        for (int reads = 0; reads < 10000; ++reads)
        {
            const int32_t n = file.Read(buffer.data(), 4096);
            if (n <= 0)
                break;
            ASSERT_LE(n, 4096);
            ASSERT_EQ(n % (2 * file.GetChannels()), 0);
        }
    }
}

// A chained stream whose later link has damaged headers (found by fuzzing): the open fails and
// the file is left closed. libvorbisfile 1.3.7 keeps that link's serial numbers when it gives up
// (xiph/vorbis issue 125); only the library's own call is kept out of the leak check, so a close
// we forgot would still be reported.
TEST(OggVorbisFile, AChainedStreamWithADamagedLinkIsRefused)
{
    const std::vector<uint8_t> bytes =
        ReadWholeFile(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "chained-ogg-damaged-link.wav");
    // Empty input would be refused as well, so without this check an unreadable data file would
    // let the test pass.
    ASSERT_FALSE(bytes.empty());
    COggVorbisFile file;
    bool opened = true;
    {
        VELMORA_LSAN_SCOPE;
        opened = file.Open(CreateMemoryStreamOnData(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    EXPECT_FALSE(opened);
    char buffer[64];
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
}
