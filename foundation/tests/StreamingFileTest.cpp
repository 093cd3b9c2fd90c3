/*
 * Tests CStreamingFile, which plays a long sample file through a few block-sized float buffers, by
 * writing small files to disk and comparing the buffers with the source samples. Start binds a
 * voice and requests data, NextBlock asks for one more block, and GetCurrentBlock returns the
 * buffers to the bound voice or silence to others. Bytes are read on another thread but become
 * floats only when ServiceStreamingReads runs, so a test has to call Settle after Start or
 * NextBlock before it looks at freshly read data. Buffer 0 holds the first block only, while later
 * blocks alternate between buffers 1 and 2. A short guard follows the last buffer and mirrors the
 * start of buffer 1.
 */
#include "foundation/StreamingFile.h"

#include "FilesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path TestFolder(const char* name) { return testsupport::NamedTestFolder("streaming_tests", name); }

// A mono 16-bit WAV file: a 44-byte header, then the samples.
std::string MakeWav(const std::vector<int16_t>& samples)
{
    // Copies the integer's bytes as they lie in memory, so the header comes out in the
    // little-endian order WAV needs only on a little-endian host.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    uint32_t dataBytes = uint32_t(samples.size() * 2);
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36 plus the data. The byte
    // rate 88200 is 44100 frames of 2 bytes each.
    std::string out = "RIFF" + u32(36 + dataBytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(44100) +
                      u32(88200) + u16(2) + u16(16) + "data" + u32(dataBytes);
    out.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return out;
}

// Lets the reader thread finish and converts on this (the issuing) thread.
void Settle(CStreamingFile& file)
{
    // The wait is bounded: 4000 rounds of at least 250 microseconds give the reader about a second
    // or more. On a timeout nothing fails here; the caller's own checks have to notice the missing
    // data.
    for (int i = 0; i < 4000 && file.HasPendingReads(); ++i)
    {
        ServiceStreamingReads();
        if (file.HasPendingReads())
            std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    // Runs once more after the loop, so a read that finished between the last service call and the
    // last check is still converted.
    ServiceStreamingReads();
}

// Makes a distinct non-null address for each positive n. No object lives there, so it can serve
// only as an identity to compare, never to be dereferenced.
const void* Voice(int n) { return reinterpret_cast<const void*>(uintptr_t(0x1000 * n)); }

// The samples one buffer should hold for block k of the data (zeros past the end).
std::vector<float> Expected(const std::vector<float>& all, int block, int frames)
{
    // Starting from zeros gives the tail of a partial block its silence. With 593 samples and 64
    // frames, block 9 starts at 576, so it has 17 samples followed by 47 zeros.
    std::vector<float> out(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
    {
        size_t at = size_t(block) * size_t(frames) + size_t(i);
        if (at < all.size())
            out[size_t(i)] = all[at];
    }
    return out;
}

std::vector<float> BufferOf(const float* blocks, int buffer, int frames)
{
    // Returns a copy, so the result keeps its values when the streamer refills that buffer later.
    return std::vector<float>(blocks + size_t(buffer) * size_t(frames), blocks + size_t(buffer + 1) * size_t(frames));
}

// Buffer that holds block k while the voice plays: 0 for the first, then 1 and 2 alternating.
int BufferOfBlock(int k) { return k == 0 ? 0 : 1 + (k - 1) % 2; }
} // namespace

TEST(StreamingFile, StreamedBlocksEqualTheWholeFile)
{
    // Walks a file of 593 samples from start to end, then past the end, then starts it again for
    // another voice.
    fs::path dir = TestFolder("whole");
    constexpr int kFrames = 64;
    std::vector<int16_t> samples(kFrames * 9 + 17); // not a whole number of blocks
    // The multiplier scatters the values, so a stale, shifted or swapped block doesn't match the
    // expected one by accident.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t((i * 2654435761u) >> 16);
    std::string path = (dir / "long.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    std::vector<float> all(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        all[i] = float(samples[i]) / 32768.0f;

    // The data begins at byte 44, just behind the header, and its length is given in bytes: 593
    // samples make 1186. Both loop points are -1 here.
    CStreamingFile file(path.c_str(), 44, int64_t(samples.size() * 2), kFrames, 3, kStreamInt16LE, -1, -1);
    ASSERT_TRUE(file.HasFile());
    EXPECT_EQ(file.GetBlockFrames(), kFrames);
    EXPECT_EQ(file.GetBufferCount(), 3);
    EXPECT_TRUE(file.Start(Voice(1)));
    Settle(file);
    const float* blocks = file.GetCurrentBlock(Voice(1));
    ASSERT_NE(blocks, nullptr);
    // After Start two blocks are in place: block 0 in buffer 0 and block 1 in buffer 1. The loop
    // below therefore begins with block 2.
    EXPECT_EQ(BufferOf(blocks, 0, kFrames), Expected(all, 0, kFrames));
    EXPECT_EQ(BufferOf(blocks, 1, kFrames), Expected(all, 1, kFrames));
    // The guard after the last buffer repeats the start of buffer 1, which plays next.
    for (int i = 0; i < CStreamingFile::kGuardSamples; ++i)
        EXPECT_EQ(blocks[3 * kFrames + i], blocks[kFrames + i]);

    // Rounds up so that the partial block counts: (593 + 63) / 64 = 10, which makes 9 the last k.
    int blockCount = int((samples.size() + kFrames - 1) / kFrames);
    for (int k = 2; k < blockCount; ++k)
    {
        EXPECT_TRUE(file.NextBlock(Voice(1))) << k;
        // The pointer in blocks is fetched once and reused, so the buffers must stay at the same
        // address while the voice plays; only their contents change.
        Settle(file);
        EXPECT_EQ(BufferOf(blocks, BufferOfBlock(k), kFrames), Expected(all, k, kFrames)) << "block " << k;
    }
    EXPECT_TRUE(file.IsEndReached());
    // Past the end: two silent blocks, then nothing changes.
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    // Checked without Settle: past the end there is nothing to read, so the silence must be there
    // as soon as NextBlock returns. Block 10 belongs to buffer 2.
    EXPECT_EQ(BufferOf(blocks, BufferOfBlock(blockCount), kFrames), std::vector<float>(kFrames, 0.0f));
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    // The snapshot takes in 8 floats behind the third buffer, so a change to the guard would show
    // up as well.
    std::vector<float> before(blocks, blocks + 3 * kFrames + 8);
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    EXPECT_EQ(std::vector<float>(blocks, blocks + 3 * kFrames + 8), before);

    // Bound again, it starts over from the preloaded block.
    EXPECT_TRUE(file.Start(Voice(2)));
    Settle(file);
    // Buffer 1 was last used past the end of the data, so finding block 1 there proves that it was
    // read again for the new voice.
    EXPECT_EQ(BufferOf(file.GetCurrentBlock(Voice(2)), 1, kFrames), Expected(all, 1, kFrames));
}

TEST(StreamingFile, DataThatFitsOneBlock)
{
    fs::path dir = TestFolder("short");
    std::vector<int16_t> samples(40, 1000);
    std::string path = (dir / "short.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    CStreamingFile file(path.c_str(), 44, 80, 64, 3, kStreamInt16LE, -1, -1);
    // False because 40 samples fit into the first 64 frames and no further block is left to read.
    // No Settle is needed before the first block is checked.
    EXPECT_FALSE(file.Start(Voice(1)));
    const float* blocks = file.GetCurrentBlock(Voice(1));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(blocks[i], i < 40 ? 1000.0f / 32768.0f : 0.0f) << i;
    for (int i = 64; i < 3 * 64; ++i)
        ASSERT_EQ(blocks[i], 0.0f) << i;
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    // Start covers blocks 0 and 1 and the two calls stand for blocks 2 and 3. Block 3 belongs to
    // buffer 1, so the buffers keep alternating even when the data has run out.
    EXPECT_EQ(file.GetCurrentBuffer(), 1);
}

TEST(StreamingFile, OtherCallersGetSilence)
{
    fs::path dir = TestFolder("silence");
    // A constant nonzero sample makes sure that zeros seen by another caller can't have come from
    // the file.
    std::vector<int16_t> samples(300, 12345);
    std::string path = (dir / "s.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    CStreamingFile file(path.c_str(), 44, 600, 64, 3, kStreamInt16LE, 10, 20);
    EXPECT_EQ(file.GetLoopStart(), 10);
    EXPECT_EQ(file.GetLoopEnd(), 20);
    file.Start(Voice(1));
    Settle(file);
    const float* silence = file.GetCurrentBlock(Voice(2));
    ASSERT_NE(silence, nullptr);
    EXPECT_NE(silence, file.GetCurrentBlock(Voice(1)));
    for (int i = 0; i < 3 * 64 + 8; ++i)
        ASSERT_EQ(silence[i], 0.0f);
    // Refused because Voice(2) isn't bound, not for lack of data: 300 samples fill five blocks,
    // and only two have been requested.
    EXPECT_FALSE(file.NextBlock(Voice(2)));
    // A larger streamer made later gets a silence buffer of its own size.
    CStreamingFile big(path.c_str(), 44, 600, 4096, 3, kStreamInt16LE, -1, -1);
    // A null caller gets readable silence too. This one spans 3 * 4096 + 8 = 12296 floats, against
    // 200 for the first streamer, so reusing the smaller buffer would read out of bounds.
    const float* bigSilence = big.GetCurrentBlock(nullptr);
    for (int i = 0; i < 3 * 4096 + 8; ++i)
        ASSERT_EQ(bigSilence[i], 0.0f);
}

TEST(StreamingFile, MissingFileStaysSilent)
{
    CStreamingFile file("/nonexistent/velmora/none.wav", 44, 100000, 64, 3, kStreamInt16LE, -1, -1);
    EXPECT_FALSE(file.HasFile());
    EXPECT_FALSE(file.Start(Voice(1)));
    EXPECT_FALSE(file.NextBlock(Voice(1)));
    // Even without a file the result must be readable memory of full size, so a mixer can play it
    // without a special case.
    const float* blocks = file.GetCurrentBlock(Voice(1));
    for (int i = 0; i < 3 * 64 + 8; ++i)
        ASSERT_EQ(blocks[i], 0.0f);
}

TEST(StreamingFile, ReadErrorClearsItsBlockAndGuard)
{
    fs::path dir = TestFolder("error");
    std::vector<int16_t> samples(64 * 4, 20000);
    std::string path = (dir / "e.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    CStreamingFile file(path.c_str(), 44, int64_t(samples.size() * 2), 64, 3, kStreamInt16LE, -1, -1);
    file.Start(Voice(1));
    Settle(file);
    file.NextBlock(Voice(1));
    Settle(file);
    const float* blocks = file.GetCurrentBlock(Voice(1));
    // Both places must hold sound first, or the checks for silence below would pass without
    // proving anything.
    ASSERT_NE(blocks[2 * 64], 0.0f);
    ASSERT_NE(blocks[3 * 64], 0.0f); // the guard
    // A failed read silences its own block; the guard mirrors buffer 1 and goes silent with it.
    file.ConvertBlock(5, 128, 2, 44 + 256);
    for (int i = 2 * 64; i < 3 * 64; ++i)
        ASSERT_EQ(blocks[i], 0.0f) << i;
    for (int i = 0; i < CStreamingFile::kGuardSamples; ++i)
        ASSERT_EQ(blocks[3 * 64 + i], blocks[64 + i]) << i;
    // Buffer 1 has to survive a failure in buffer 2.
    EXPECT_NE(blocks[64], 0.0f);
    // Reports a failed read of block 1: 64 samples of 2 bytes are 128 bytes, and the block starts
    // 128 bytes into the data.
    file.ConvertBlock(5, 128, 1, 44 + 128);
    for (int i = 64; i < 2 * 64; ++i)
        ASSERT_EQ(blocks[i], 0.0f) << i;
    for (int i = 0; i < CStreamingFile::kGuardSamples; ++i)
        ASSERT_EQ(blocks[3 * 64 + i], 0.0f) << i;
    EXPECT_NE(blocks[0], 0.0f);
}

TEST(StreamingFile, DestroyedWithReadsInFlight)
{
    fs::path dir = TestFolder("inflight");
    std::vector<int16_t> samples(4096 * 8, 7);
    std::string path = (dir / "big.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    // Start and NextBlock are not followed by Settle, so reads may still be under way at
    // destruction. Repeating it 20 times lets the reader be caught at different stages.
    for (int round = 0; round < 20; ++round)
    {
        auto file = std::make_unique<CStreamingFile>(path.c_str(), 44, int64_t(samples.size() * 2), 4096, 3,
                                                     kStreamInt16LE, -1, -1);
        file->Start(Voice(1));
        file->NextBlock(Voice(1));
        file.reset(); // must wait for the reader, not crash
    }
    // A read left queued for a destroyed streamer would be converted into freed memory here.
    ServiceStreamingReads(); // nothing left to convert
}

TEST(StreamingFile, SampleFormatConversion)
{
    // Each case pairs raw bytes with the floats they must become. Integers are divided by the
    // magnitude of their lowest value, so the minimum gives exactly -1 and the maximum stays just
    // below 1: unsigned 0xFF gives (255 - 128) / 128 = 127/128.
    struct SCase
    {
        int32_t format;
        std::vector<uint8_t> bytes;
        std::vector<float> expected;
    } cases[] = {
        {kStreamUnsigned8, {0x00, 0x80, 0xFF}, {-1.0f, 0.0f, 127.0f / 128.0f}},
        {kStreamSigned8, {0x80, 0x00, 0x7F}, {-1.0f, 0.0f, 127.0f / 128.0f}},
        {kStreamInt16LE, {0xFF, 0x7F, 0x00, 0x80}, {32767.0f / 32768.0f, -1.0f}},
        {kStreamInt16BE, {0x7F, 0xFF, 0x80, 0x00}, {32767.0f / 32768.0f, -1.0f}},
        {kStreamInt24LE, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {-1.0f, 8388607.0f / 8388608.0f}},
        {kStreamInt24BE, {0x80, 0x00, 0x00, 0x00, 0x00, 0x01}, {-1.0f, 1.0f / 8388608.0f}},
        {kStreamInt32LE, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
        {kStreamFloat32LE, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xC0, 0x7F}, {0.5f, 0.0f}}, // NaN -> 0
    };
    for (const SCase& c : cases)
    {
        // Prefilled with 99, a value no case expects, so a sample that was never written is
        // noticed.
        std::vector<float> out(c.expected.size(), 99.0f);
        ASSERT_TRUE(ConvertStreamSamples(c.bytes.data(), c.format, out.data(), int32_t(out.size())));
        EXPECT_EQ(out, c.expected) << "format " << c.format;
        // Ties the sample size to the table: two 24-bit samples need 3 * 2 = 6 bytes.
        EXPECT_EQ(GetStreamSampleBytes(c.format) * int32_t(c.expected.size()), int32_t(c.bytes.size()));
    }
    float dummy = 0;
    EXPECT_FALSE(ConvertStreamSamples(nullptr, 8, &dummy, 0));
}

TEST(StreamingFile, ThirtyTwoBitFormatsStreamLikeTheOthers)
{
    // Blocks of 32-bit data are converted, never left holding older audio.
    fs::path dir = TestFolder("float32");
    std::vector<float> values(64 * 3);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) / 256.0f - 0.3f;
    // The header is 44 zero bytes, so the streamer must rely on the offset, length and format
    // passed to it.
    std::string bytes(44, '\0');
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    std::string path = (dir / "f.wav").string();
    testsupport::WriteText(path, bytes);
    CStreamingFile file(path.c_str(), 44, int64_t(values.size() * 4), 64, 3, kStreamFloat32LE, -1, -1);
    file.Start(Voice(1));
    Settle(file);
    file.NextBlock(Voice(1));
    Settle(file);
    const float* blocks = file.GetCurrentBlock(Voice(1));
    // The file is exactly three blocks long, so blocks 0, 1 and 2 lie in buffers 0, 1 and 2 and
    // can be compared in one run. Equality is exact because float samples need no scaling.
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(blocks[i], values[i]) << i;
}

// The reading thread and the converting thread run at once over many streamers.
TEST(StreamingFile, ManyStreamersOnAnotherThread)
{
    // Sixteen streamers share one file of 12 blocks. Sample i has the value i, so the first sample
    // of a block tells which block it is.
    fs::path dir = TestFolder("many");
    constexpr int kFrames = 128;
    std::vector<int16_t> samples(kFrames * 12);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(i);
    std::string path = (dir / "m.wav").string();
    testsupport::WriteText(path, MakeWav(samples));
    std::vector<std::unique_ptr<CStreamingFile>> files;
    for (int i = 0; i < 16; ++i)
        files.push_back(std::make_unique<CStreamingFile>(path.c_str(), 44, int64_t(samples.size() * 2), kFrames, 3,
                                                         kStreamInt16LE, -1, -1));
    // Only the audio thread writes this plain bool, and the test reads it after join, so no atomic
    // is needed.
    bool ok = true;
    // Start, Settle and NextBlock all run on this one thread, since conversion belongs to the
    // thread that issued the reads.
    std::thread audio([&] {
        for (auto& f : files)
            f->Start(Voice(1));
        for (int k = 2; k < 12; ++k)
        {
            for (auto& f : files)
                Settle(*f);
            for (auto& f : files)
            {
                const float* blocks = f->GetCurrentBlock(Voice(1));
                // Looks at the block requested in the previous round, before NextBlock asks for
                // block k. For k = 2 that is block 1 in buffer 1, whose first sample is 128 /
                // 32768.
                float first = blocks[size_t(BufferOfBlock(k - 1)) * kFrames];
                ok = ok && first == float(int16_t((k - 1) * kFrames)) / 32768.0f;
                f->NextBlock(Voice(1));
            }
        }
    });
    audio.join();
    EXPECT_TRUE(ok);
}
