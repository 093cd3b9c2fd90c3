/*
 * Exercises the audio buffer class from outside: raw sample bytes go in through a memory stream
 * and reader, or integers through AppendSamples, and the tests compare the resulting floats,
 * checksum, peaks and levels. Bytes written back out are checked per sample width, and later tests
 * cover copying, comparing, zero crossings and cycle starts. The helpers at the top own the
 * buffers, build the readers and generate sine input. A reader's position moves as it is used, so
 * each pass over the same bytes gets a fresh source.
 */
#include "dsp/AudioBuffer.h"

#include "foundation/Stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct SBufferDeleter
{
    // Buffers are reference-counted, so the owning pointer gives up its reference with Release
    // instead of deleting the object.
    void operator()(CAudioBuffer* b) const { b->Release(); }
};
using BufferPtr = std::unique_ptr<CAudioBuffer, SBufferDeleter>;

BufferPtr MakeBuffer(int frames, int channels, int rate = 44100, bool stats = true)
{
    return BufferPtr(new CAudioBuffer(frames, channels, rate, stats));
}

// Reads the bytes through a reader with the given byte order.
struct SReadSource
{
    // Members are initialised in declaration order: the bytes are copied first, the stream is then
    // pointed at that copy, and the reader at the stream. Reordering the members would hand the
    // stream a pointer from a vector not yet constructed.
    SReadSource(const std::vector<uint8_t>& bytes, int order)
        : data(bytes), stream(data.data(), static_cast<int32_t>(data.size())), reader(&stream, order)
    {
    }
    std::vector<uint8_t> data; // the stream reads these bytes in place
    CMyMemoryStream stream;
    CMyStreamReader reader;
};

// Serialises the whole buffer into a temporary memory stream and copies the result out before that
// stream is destroyed. The expected bytes in the tests are little-endian.
std::vector<uint8_t> WriteBytes(CAudioBuffer& b, int width, bool clearLowBits = false)
{
    CMyMemoryStream stream(16);
    CMyStreamWriter writer(&stream);
    EXPECT_TRUE(b.WriteToStream(&writer, width, 0, clearLowBits));
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Interleaved test sine: 441 Hz at 44100 Hz, so one cycle is 100 frames. samples counts all
// channels together, and i / channels is the frame number, which keeps both channels in phase.
// Channel 0 peaks at 0.9 and channel 1 at 0.5, so swapped channels show up in the statistics.
std::vector<uint8_t> SineBytes(int samples, int width, bool bigEndian, int channels)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < samples; ++i)
    {
        const int ch = i % channels;
        const double x = (ch ? 0.5 : 0.9) * std::sin(2 * M_PI * 441.0 * (i / channels) / 44100.0);
        uint8_t b[4];
        switch (width)
        {
        case 1:
            // 8-bit data is unsigned around 128 in little-endian order but signed in big-endian
            // order. The 0.9 peak gives 114 when signed and 242 when unsigned.
            b[0] = static_cast<uint8_t>(static_cast<int>(x * 127) + (bigEndian ? 0 : 128));
            break;
        case 2:
        {
            const int16_t v = static_cast<int16_t>(x * 32767);
            b[0] = static_cast<uint8_t>(v);
            b[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case 3:
        {
            const int32_t v = static_cast<int32_t>(x * 8388607);
            b[0] = static_cast<uint8_t>(v);
            b[1] = static_cast<uint8_t>(v >> 8);
            b[2] = static_cast<uint8_t>(v >> 16);
            break;
        }
        default:
        {
            const float f = static_cast<float>(x);
            std::memcpy(b, &f, 4);
        }
        }
        // Values are built low byte first above, so big-endian output just reverses them; for one
        // byte this changes nothing.
        if (bigEndian)
            std::reverse(b, b + width);
        out.insert(out.end(), b, b + width);
    }
    return out;
}
}

TEST(AudioBuffer, EmptyKind)
{
    auto b = MakeBuffer(0, 2);
    EXPECT_TRUE(b->IsEmptyKind());
    EXPECT_EQ(b->GetLength(false), 0);
    // Even with no frames, 2048 samples plus 16 of padding can be read, and they are silent.
    for (int i = 0; i < 2048 + 16; ++i)
        ASSERT_EQ(b->GetSamples()[i], 0.0f);
    std::vector<uint8_t> bytes(64, 0x40);
    SReadSource src(bytes, 0);
    // Reading into an empty buffer succeeds without consuming a byte, which the unchanged stream
    // position shows.
    EXPECT_TRUE(b->ReadFromStream(&src.reader, 2, 0));
    EXPECT_EQ(src.stream.GetPosition(), 0);
    // lengths above the 2048 samples of the empty kind get storage of their own
    b->SetLength(5000);
    EXPECT_EQ(b->GetLength(false), 5000);
    // Writes the last of the 16 samples past the new length, so the new storage has to include
    // that padding.
    b->GetSamples()[5000 + 15] = 1.0f;
}

TEST(AudioBuffer, ReadingWidthsAndByteOrders)
{
    // The count of 0 passed to the reads below fills the whole buffer, here three samples.
    auto b = MakeBuffer(3, 1);
    {
        SReadSource s({0x80, 0x00, 0x7F}, 1); // signed with the big-endian flag
        EXPECT_TRUE(b->ReadFromStream(&s.reader, 1, 0));
        EXPECT_EQ(b->GetSamples()[0], -1.0f);
        EXPECT_EQ(b->GetSamples()[1], 0.0f);
    }
    {
        SReadSource s({0x00, 0x80, 0xFF}, 0); // unsigned
        EXPECT_TRUE(b->ReadFromStream(&s.reader, 1, 0));
        EXPECT_EQ(b->GetSamples()[0], -1.0f);
        EXPECT_EQ(b->GetSamples()[1], 0.0f);
        EXPECT_EQ(b->GetSamples()[2], 127.0f / 128);
    }
    {
        // Low byte first, the three samples are 8388607, -8388608 and 0. The 24-bit scale is
        // slightly larger than 1 / 8388608, so the largest positive value reads as about 1.000015,
        // just above full scale.
        SReadSource s({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, 0);
        EXPECT_TRUE(b->ReadFromStream(&s.reader, 3, 0));
        EXPECT_EQ(b->GetSamples()[0], 8388607 * 1.1921111e-7f);
        EXPECT_GT(b->GetSamples()[0], 1.0f);
        EXPECT_EQ(b->GetSamples()[1], -8388608 * 1.1921111e-7f);
    }
    {
        SReadSource s({0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01}, 1); // big-endian 16-bit
        EXPECT_TRUE(b->ReadFromStream(&s.reader, 2, 0));
        EXPECT_EQ(b->GetSamples()[0], 32767.0f / 32768);
        EXPECT_EQ(b->GetSamples()[1], -1.0f);
        EXPECT_EQ(b->GetSamples()[2], 1.0f / 32768);
    }
    {
        // Width 4 holds raw floats, which are neither scaled nor clipped: -2.0 comes back
        // unchanged.
        const float f[3] = {0.25f, -2.0f, 1e-3f};
        std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(f), reinterpret_cast<const uint8_t*>(f) + 12);
        SReadSource s(raw, 0);
        EXPECT_TRUE(b->ReadFromStream(&s.reader, 4, 0));
        EXPECT_EQ(b->GetSamples()[1], -2.0f);
    }
}

TEST(AudioBuffer, WritingFullScaleClipsInsteadOfWrapping)
{
    auto b = MakeBuffer(5, 1);
    const float in[5] = {1.0f, -1.0f, 1.5f, -1.5f, 0.0f};
    std::memcpy(b->GetSamples(), in, sizeof(in));
    const auto b8 = WriteBytes(*b, 1);
    // Full scale maps to 255 and 0 around a centre of 128; the values at +-1.5 stop at the same
    // ends.
    EXPECT_EQ(b8, (std::vector<uint8_t>{255, 0, 255, 0, 128}));
    const auto b16 = WriteBytes(*b, 2);
    // As little-endian pairs these are 32767 and -32767. The negative end is 0x8001, not 0x8000,
    // so 16-bit output is symmetric.
    EXPECT_EQ(b16, (std::vector<uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x7F, 0x01, 0x80, 0, 0}));
    const auto b24 = WriteBytes(*b, 3);
    // 0x7FFF7F is 8388479, which is 128 below the largest 24-bit value. Samples 0 and 2 (1.0 and
    // 1.5) both give it, and sample 3 (-1.5) gives its negative, 0x800081.
    EXPECT_EQ(b24[0] | (b24[1] << 8) | (b24[2] << 16), 0x7FFF7F);
    EXPECT_EQ(b24[6] | (b24[7] << 8) | (b24[8] << 16), 0x7FFF7F);
    EXPECT_EQ(b24[9] | (b24[10] << 8) | (b24[11] << 16), 0x800081);
    const auto b32 = WriteBytes(*b, 4);
    float f;
    std::memcpy(&f, b32.data() + 8, 4);
    EXPECT_EQ(f, 1.5f); // floats are written as they are
    // clear low bits: 16-bit only
    const auto c16 = WriteBytes(*b, 2, true);
    // 32767 with its lowest three bits cleared is 32760.
    EXPECT_EQ(static_cast<int16_t>(c16[0] | (c16[1] << 8)), 32760);
    const auto c24 = WriteBytes(*b, 3, true);
    EXPECT_EQ(c24, b24);
    EXPECT_EQ(b->GetSamples()[2], 1.5f); // own samples unchanged
}

// 8-bit samples read and written again give the same bytes: one scale both ways.
TEST(AudioBuffer, EightBitSamplesRoundTripExactly)
{
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[size_t(i)] = static_cast<uint8_t>(i);
    auto b = MakeBuffer(256, 1);
    SReadSource src(bytes, 0);
    ASSERT_TRUE(b->ReadFromStream(&src.reader, 1, 256));
    EXPECT_EQ(WriteBytes(*b, 1), bytes);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(float(i - 128) / 128.0f, b->GetSamples()[i]) << i;
}

TEST(AudioBuffer, ChecksumExampleAndShiftRestart)
{
    auto b = MakeBuffer(3, 1);
    SReadSource s({0x01, 0x00, 0xFF, 0x00, 0x00, 0x01}, 0);
    EXPECT_TRUE(b->ReadFromStream(&s.reader, 2, 0));
    EXPECT_EQ(b->GetDataChecksum(), 1023);
    // 17 samples of value 1: shifts 0..15, then 0 again
    std::vector<uint8_t> ones;
    for (int i = 0; i < 17; ++i)
    {
        ones.push_back(1);
        ones.push_back(0);
    }
    SReadSource s2(ones, 0);
    // Shifting 1 by 0 to 15 adds up to 65535, and the 17th sample, back at shift 0, adds one more.
    EXPECT_EQ(CAudioBuffer::ComputeStreamChecksum(&s2.reader, 2, 17), 65535 + 1);
}

// Runs sixteen combinations of width, byte order and channel count through a buffer read, a static
// scan and a static checksum. All three must agree exactly, so a change to the decoding or
// statistics in one path has to be made in the others.
TEST(AudioBuffer, SameChecksumAndStatisticsByEveryPath)
{
    for (int width = 1; width <= 4; ++width)
        for (int order = 0; order <= 1; ++order)
            for (int channels = 1; channels <= 2; ++channels)
            {
                // 20000 frames is about 454 ms at 44100 Hz, longer than the 300 ms a level needs.
                const int frames = 20000;
                const auto bytes = SineBytes(frames * channels, width, order == 1, channels);
                auto b = MakeBuffer(frames, channels);
                SReadSource r1(bytes, order), r2(bytes, order), r3(bytes, order);
                ASSERT_TRUE(b->ReadFromStream(&r1.reader, width, 0));
                float peaks[2], levels[2];
                // Starts as true so that the later check proves the scan itself cleared it.
                bool shortRead = true;
                const int64_t scan =
                    CAudioBuffer::ScanStream(&r2.reader, width, frames, channels, 44100, peaks, levels, &shortRead);
                const int64_t sum = CAudioBuffer::ComputeStreamChecksum(&r3.reader, width, frames * channels);
                EXPECT_FALSE(shortRead);
                EXPECT_EQ(b->GetDataChecksum(), scan) << width << order << channels;
                EXPECT_EQ(scan, sum);
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_EQ(b->GetPeak(c), peaks[c]);
                    EXPECT_EQ(b->GetLevel(c), levels[c]);
                }
                EXPECT_NEAR(peaks[0], 0.9f, 0.02f);
                // The level of a sine comes out near its peak; a plain root mean square of a 0.9
                // sine would be about 0.64.
                EXPECT_NEAR(levels[0], 0.9f, 0.02f) << width << order << channels;
                if (channels == 2)
                    EXPECT_NEAR(levels[1], 0.5f, 0.02f);
                else
                    EXPECT_EQ(levels[1], levels[0]);
            }
}

TEST(AudioBuffer, LevelNeedsAFullWindow)
{
    // 300 ms at 44100 Hz is 13230 frames, so 13229 is one short of a full window. The level stays
    // 0 while the peak is still measured.
    const int shortFrames = 44100 * 300 / 1000 - 1;
    auto b = MakeBuffer(shortFrames, 1);
    const auto bytes = SineBytes(shortFrames, 2, false, 1);
    SReadSource s(bytes, 0);
    ASSERT_TRUE(b->ReadFromStream(&s.reader, 2, 0));
    EXPECT_EQ(b->GetLevel(0), 0.0f);
    EXPECT_GT(b->GetPeak(0), 0.8f);
    // without statistics nothing is computed
    auto n = MakeBuffer(shortFrames, 1, 44100, false);
    SReadSource s2(bytes, 0);
    ASSERT_TRUE(n->ReadFromStream(&s2.reader, 2, 0));
    EXPECT_EQ(n->GetPeak(0), 0.0f);
}

TEST(AudioBuffer, ShortReadIsReportedAndLeavesSilence)
{
    // The first, complete read fills the buffer with a sine, so the zeros checked later prove that
    // old samples were cleared and not merely left untouched.
    auto b = MakeBuffer(2000, 1);
    const auto full = SineBytes(2000, 2, false, 1);
    SReadSource s(full, 0);
    ASSERT_TRUE(b->ReadFromStream(&s.reader, 2, 0));
    // the second stream ends after 1500 samples and a half
    std::vector<uint8_t> part(full.begin(), full.begin() + 3001);
    // Flipping bits makes the second data differ from the first, so a checksum left over from the
    // first read would not match.
    for (auto& v : part)
        v ^= 0x55;
    SReadSource s2(part, 0);
    EXPECT_FALSE(b->ReadFromStream(&s2.reader, 2, 0));
    for (int i = 1500; i < 2000; ++i)
        ASSERT_EQ(b->GetSamples()[i], 0.0f) << i;
    SReadSource s3(part, 0);
    // 3001 bytes hold 1500 whole 16-bit samples; the odd byte takes no part in the checksum.
    EXPECT_EQ(b->GetDataChecksum(), CAudioBuffer::ComputeStreamChecksum(&s3.reader, 2, 1500));
    bool shortRead = false;
    SReadSource s4(part, 0);
    float p[2], l[2];
    CAudioBuffer::ScanStream(&s4.reader, 2, 2000, 1, 44100, p, l, &shortRead);
    EXPECT_TRUE(shortRead);
    EXPECT_FALSE(b->ReadFromStream(nullptr, 2, 0));
}

TEST(AudioBuffer, AppendSamplesInAnyBlocksMatchesReadingAtOnce)
{
    const int frames = 30000;
    std::vector<int32_t> ints(2 * frames);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2 * frames; ++i)
    {
        // Even indices are channel 0 and odd ones channel 1. Both samples of a frame share the
        // phase i / 2 but differ in amplitude.
        ints[i] = static_cast<int32_t>((i % 2 ? 9000 : 20000) * std::sin(0.01 * (i / 2)));
        bytes.push_back(static_cast<uint8_t>(ints[i]));
        bytes.push_back(static_cast<uint8_t>(ints[i] >> 8));
    }
    auto whole = MakeBuffer(frames, 2);
    SReadSource s(bytes, 0);
    ASSERT_TRUE(whole->ReadFromStream(&s.reader, 2, 0));
    // Block sizes run from a single stereo frame to the entire recording in one call.
    for (int block : {2, 64, 4096, 2 * frames})
    {
        auto b = MakeBuffer(frames, 2);
        int32_t pos = 0;
        int64_t expected = 0;
        while (pos < 2 * frames)
        {
            const int n = std::min(block, 2 * frames - pos);
            // The shift uses the index within the block, not within the recording: blocks of 2 use
            // just shifts 0 and 1. Shifting as unsigned avoids a left shift of negative values.
            for (int i = 0; i < n; ++i)
                expected += static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ints[pos + i]) << (i & 15)));
            ASSERT_TRUE(b->AppendSamples(ints.data() + pos, n, 16, pos));
        }
        EXPECT_EQ(pos, 2 * frames);
        EXPECT_EQ(b->GetDataChecksum(), expected) << block; // shift restarts every call
        // Unlike the checksum, peaks and levels must not depend on the block size, so their
        // running state has to survive from one call to the next.
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ(b->GetPeak(c), whole->GetPeak(c)) << block;
            EXPECT_EQ(b->GetLevel(c), whole->GetLevel(c)) << block;
        }
        EXPECT_FALSE(b->IsDifferent(*whole));
    }
}

TEST(AudioBuffer, AppendSamplesChecksItsBounds)
{
    auto b = MakeBuffer(4, 1);
    const int32_t v[6] = {1, 2, 3, 4, 5, 6};
    int32_t pos = 0;
    EXPECT_TRUE(b->AppendSamples(v, 3, 8, pos));
    // An append that doesn't fit still stores what it can: value 4 lands in the last slot and pos
    // moves to 4, yet the call returns false.
    EXPECT_FALSE(b->AppendSamples(v + 3, 3, 8, pos)); // only one fits
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(b->GetSamples()[3], 4.0f / 128);
    EXPECT_EQ(b->GetSamples()[4], 0.0f); // padding untouched
    // A negative position is refused and left as it was.
    int32_t bad = -5;
    EXPECT_FALSE(b->AppendSamples(v, 1, 8, bad));
    EXPECT_EQ(bad, -5);
    EXPECT_FALSE(b->AppendSamples(v, 1, 8, pos));
    // 24-bit scale and unscaled other widths
    int32_t p2 = 0;
    const int32_t big = 8388607;
    // p2 advances with each call, so the next value lands at index 1.
    b->AppendSamples(&big, 1, 24, p2);
    EXPECT_EQ(b->GetSamples()[0], 8388607 * 1.1921111e-7f);
    b->AppendSamples(&big, 1, 32, p2);
    EXPECT_EQ(b->GetSamples()[1], 8388607.0f);
}

TEST(AudioBuffer, CopyCompareAndChannelReads)
{
    auto a = MakeBuffer(4, 2, 48000);
    for (int i = 0; i < 8; ++i)
        a->GetSamples()[i] = static_cast<float>(i);
    // The copy gets the samples and sample rate but starts with a reference count of its own.
    BufferPtr c(new CAudioBuffer(*a));
    EXPECT_FALSE(c->IsDifferent(*a));
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_EQ(c->GetSampleRate(), 48000);
    // A NaN sample does not count as a difference, whereas an ordinary changed value below does.
    c->GetSamples()[5] = NAN;
    EXPECT_FALSE(c->IsDifferent(*a));
    c->GetSamples()[5] = 9.0f;
    EXPECT_TRUE(c->IsDifferent(*a));
    auto other = MakeBuffer(4, 2, 44100);
    // The same shape at another sample rate already counts as different.
    EXPECT_TRUE(other->IsDifferent(*MakeBuffer(4, 2, 48000)));
    EXPECT_FALSE(MakeBuffer(0, 1)->IsDifferent(*MakeBuffer(0, 1)));

    float out[4];
    // Starts at frame 2 of channel 1, so it reads interleaved indices 5 and 7. The request runs
    // past the last frame, and the rest is filled with zeros.
    a->GetChannelSamples(out, 4, 2, 1);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 7.0f);
    EXPECT_EQ(out[2], 0.0f);
    a->GetChannelSamples(out, 4, 10, 0);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    a->GetChannelSamples(out, 2, 0, 5); // no such channel
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(a->GetLength(true), 4);
    EXPECT_EQ(a->GetLength(false), 8);
    // SetLength counts samples over all channels: 8 here is 4 stereo frames.
    a->SetLength(8); // same length: storage kept
    EXPECT_EQ(a->GetSamples()[7], 7.0f);
    a->SetLength(6);
    EXPECT_EQ(a->GetSamples()[0], 0.0f);
    // Sample storage is aligned to 64 bytes, also after a change of length.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->GetSamples()) % 64, 0u);
}

TEST(AudioBuffer, NearestZeroCrossing)
{
    // mono: rising crossings at 10 and 30
    auto m = MakeBuffer(40, 1);
    // The sign turns positive after frames 10 and 30; a crossing is reported as the last negative
    // frame before the rise.
    for (int i = 0; i < 40; ++i)
        m->GetSamples()[i] = (i <= 10 || (i > 20 && i <= 30)) ? -1.0f : 1.0f;
    EXPECT_EQ(m->FindNearestZeroCrossing(12), 10);
    EXPECT_EQ(m->FindNearestZeroCrossing(25), 30);
    EXPECT_EQ(m->FindNearestZeroCrossing(20), 30); // tie goes forward
    EXPECT_EQ(m->FindNearestZeroCrossing(1), 0);   // j = a - 1 when a - 1 <= 1
    EXPECT_EQ(m->FindNearestZeroCrossing(38), 39); // next to the end: a + 1
    EXPECT_EQ(m->FindNearestZeroCrossing(39), 39); // never past the last frame
    // stereo: first channel searched, forward from a itself
    auto s = MakeBuffer(20, 2);
    // Channel 1 changes sign at every frame, so taking it into account would give other positions
    // than the crossing at 8.
    for (int i = 0; i < 20; ++i)
    {
        s->GetSamples()[2 * i] = i <= 8 ? -1.0f : 1.0f;
        s->GetSamples()[2 * i + 1] = i % 2 ? -1.0f : 1.0f;
    }
    EXPECT_EQ(s->FindNearestZeroCrossing(8), 8);
    EXPECT_EQ(s->FindNearestZeroCrossing(12), 8);
    // The crossing at 8 is 7 frames back, while the last frame, 19, is 4 ahead.
    EXPECT_EQ(s->FindNearestZeroCrossing(15), 19); // nothing ahead: the last frame is nearer
    // out-of-range positions stay inside the buffer
    EXPECT_LE(s->FindNearestZeroCrossing(1000), 19);
}

TEST(AudioBuffer, CycleStartsOfAPeriodicRecording)
{
    const int frames = 4000;
    auto b = MakeBuffer(frames, 1, 44100);
    // The sum equals sin(t) * (0.8 + 0.4 * cos(t)), whose second factor stays positive, so each
    // 100-frame cycle has exactly one rising zero crossing.
    for (int i = 0; i < frames; ++i)
        b->GetSamples()[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * i / 100.0) + 0.2 * std::sin(2 * M_PI * i / 50.0));
    std::vector<float> starts;
    // The range given is one cycle in the middle, and starts are expected over the entire
    // recording, both before and after it.
    b->FindCycleStarts(1000, 1100, starts);
    ASSERT_GT(starts.size(), 30u);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i] - starts[i - 1], 100.0f, 1.0f) << i;
    EXPECT_LE(starts.front(), 100.0f);
    EXPECT_GE(starts.back(), frames - 200.0f);
    // An empty range also clears the starts left in the vector by the previous call.
    b->FindCycleStarts(500, 500, starts);
    EXPECT_TRUE(starts.empty());
}
