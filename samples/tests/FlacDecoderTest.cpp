/*
 * Checks a FLAC decoder against streams from the flac command line tool, against frames assembled
 * here bit by bit, and against randomly damaged copies of both. For the tool, integer PCM is
 * written as an AIFF file, encoded, and fed to Decode, which must give it back bit for bit.
 * Hand-made streams are a stream header followed by frames whose checksums are computed as they
 * are written. The decoder hands out samples left-justified in 32 bits, so expected values are
 * shifted up by 32 minus the bit width. Later tests send such files through the sample readers
 * too, comparing samples, loops and lengths.
 */
#include "samples/FlacDecoder.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SampleFileReader.h"
#include "samples/WaveFile.h"
#include "testsupport/TestFolders.h"
#include "ChunkBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace samplestest;

bool HaveFlac()
{
    // The shell's own lookup answers through its exit status, so nothing is run and both output
    // streams can be dropped.
    return std::system("command -v flac >/dev/null 2>&1") == 0;
}

// Replaces what the path held before, which matters where a test writes a shorter stream over a
// longer one under the same name.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one run of Decode collects. The samples are interleaved by channel, and info keeps the
// values read when the decoder last reported its stream info.
struct SDecoded
{
    std::vector<int32_t> samples; // as the decoder hands them out (sample in the top bits)
    int32_t finalState = 0;
    uint64_t info[16] = {};
    int32_t frames = 0; // frame-done reports
};

// Feeds the bytes in pieces of `piece` bytes (and takes the output in pieces of `room`).
SDecoded Decode(const std::vector<uint8_t>& bytes, size_t piece, int32_t room = 4096)
{
    SDecoded d;
    // Room for the largest block (65535) and eight channels, so no frame that the tests pass
    // through here is dropped for exceeding the limits.
    std::vector<uint8_t> memory(static_cast<size_t>(FlacStateSize(65535, 8)));
    void* state = FlacInit(memory.data(), 65535, 8);
    EXPECT_NE(state, nullptr);
    std::vector<int32_t> out(static_cast<size_t>(room));
    size_t at = 0;
    // The bound turns a decoder that stops making progress into a finished loop instead of a test
    // that hangs.
    for (int guard = 0; guard < 100000000; ++guard)
    {
        // Both counts go in as what is offered and come back as what was used: length as bytes
        // consumed, count as samples written. They must therefore be set again before each call.
        int32_t length = static_cast<int32_t>(std::min(piece, bytes.size() - at));
        int32_t count = room;
        const int32_t s = FlacProcess(state, bytes.data() + at, &length, out.data(), &count);
        at += static_cast<size_t>(length);
        d.samples.insert(d.samples.end(), out.begin(), out.begin() + count);
        // The info is read as soon as it is reported, while the state is known to hold it; a
        // stream that fails earlier leaves the zeros.
        if (s == kFlacStreamInfo)
            for (int i = 0; i < 16; ++i)
                d.info[i] = FlacGetInfo(state, i);
        if (s == kFlacFrameDone)
            ++d.frames;
        d.finalState = s;
        if (s == kFlacError)
            break;
        // Running out of input is not enough to stop, since decoded samples may still wait for
        // room. The loop ends when a call takes nothing, gives nothing and reports no event. With
        // a room of 7, a long block needs many such calls after its last byte.
        if (length == 0 && count == 0 && s != kFlacStreamInfo && s != kFlacFrameDone && at >= bytes.size())
            break;
    }
    return d;
}

// Integer PCM of `bits` bits: silence (constant subframes), full-scale noise (verbatim at low
// levels), then correlated sines with a little noise (mid/side and prediction).
std::vector<int32_t> MakePcm(int bits, int channels, int frames, uint32_t seed)
{
    // The values depend on the seed and on the order of the draws, frame by frame and channel by
    // channel. Reordering the loops would change the fixture.
    std::mt19937 random(seed);
    // The limits are 64-bit so that the span top - bottom + 1 does not overflow even at 32 bits.
    // At 16 bits they are 32767 and -32768.
    const int64_t top = (int64_t(1) << (bits - 1)) - 1;
    const int64_t bottom = -(int64_t(1) << (bits - 1));
    std::vector<int32_t> pcm(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            int64_t v = 0;
            // Noise over the whole range leaves a predictor nothing to gain. A fixture must be
            // longer than 1500 frames to reach the sine part after it.
            if (i >= 300 && i < 1500)
                v = bottom + static_cast<int64_t>(random() % static_cast<uint64_t>(top - bottom + 1));
            else if (i >= 1500)
            {
                // The channels differ slightly in frequency, which keeps them similar but not
                // equal. The amplitudes add up to at most 0.902, so the clamp below does not alter
                // this part.
                const double x = 0.8 * std::sin(i * (0.01 + 0.003 * c)) + 0.1 * std::sin(i * 0.1) +
                                 0.002 * (static_cast<int>(random() % 2001) - 1000) / 1000.0;
                v = static_cast<int64_t>(std::lround(x * static_cast<double>(top)));
            }
            pcm[static_cast<size_t>(i * channels + c)] = static_cast<int32_t>(std::clamp(v, bottom, top));
        }
    return pcm;
}

// An AIFF file of the PCM (any width from 4 to 32 bits, left-justified in whole bytes), which
// the flac tool encodes at its own width.
std::vector<uint8_t> MakeAiff(const std::vector<int32_t>& pcm, int bits, int channels, int rate)
{
    // Whole bytes per sample, rounded up: 12 bits take 2 bytes and 20 bits take 3.
    const int bytes = (bits + 7) / 8;
    SBytes body;
    body.big = true;
    SBytes comm, ssnd;
    comm.big = ssnd.big = true;
    // The rate as an 80-bit extended number.
    uint8_t ext[10] = {};
    // The rate sits in the upper half of the mantissa, which with this exponent is exactly its
    // value. Each shift to the left is then paid for by one step off the exponent.
    int exponent = 16383 + 31;
    uint64_t mantissa = static_cast<uint64_t>(rate) << 32;
    // The format stores its leading one explicitly, so the top bit must be set. For 44100 that
    // takes 16 shifts, giving exponent 16398 and the bytes 40 0E AC 44 followed by zeros. The rate
    // must not be 0, or the loop would not end.
    while (!(mantissa & (uint64_t(1) << 63)))
    {
        mantissa <<= 1;
        --exponent;
    }
    ext[0] = static_cast<uint8_t>(exponent >> 8);
    ext[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 8; ++i)
        ext[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    // The count here is frames, not samples, hence the division by the channels.
    comm.U16(static_cast<uint32_t>(channels)).U32(static_cast<uint32_t>(pcm.size() / static_cast<size_t>(channels)))
        .U16(static_cast<uint32_t>(bits));
    comm.b.insert(comm.b.end(), ext, ext + 10);
    // The sound chunk opens with an offset and a block size, both zero here; ReadAiffPcm steps
    // over these 8 bytes.
    ssnd.U32(0).U32(0);
    for (int32_t v : pcm)
    {
        // Moves the sample to the top of the word, so its unused low bits become zero padding. The
        // 12-bit value 0x123 becomes 0x12300000 and is stored as 12 30. The unsigned cast keeps
        // the shift defined for negative values.
        const uint32_t u = static_cast<uint32_t>(v) << (32 - bits);
        for (int i = 0; i < bytes; ++i)
            ssnd.b.push_back(static_cast<uint8_t>(u >> (24 - 8 * i)));
    }
    body.Chunk("COMM", comm).Chunk("SSND", ssnd);
    return body.File("AIFF");
}

// The PCM of an AIFF file the flac tool decoded (as MakeAiff lays it out).
std::vector<int32_t> ReadAiffPcm(const std::filesystem::path& path, int bits)
{
    // A file that is absent or has no SSND chunk yields an empty vector, which then fails the
    // caller's comparison with the source.
    const std::vector<uint8_t> file = ReadWholeFile(path);
    const int bytes = (bits + 7) / 8;
    // The first 12 bytes are the FORM id, its size and the form type; chunks follow from there.
    for (size_t i = 12; i + 8 <= file.size();)
    {
        const uint32_t size = (uint32_t(file[i + 4]) << 24) | (uint32_t(file[i + 5]) << 16) | (uint32_t(file[i + 6]) << 8) | file[i + 7];
        if (std::memcmp(&file[i], "SSND", 4) == 0)
        {
            std::vector<int32_t> pcm;
            // Skips the 8-byte chunk header and the 8 bytes of offset and block size, taking the
            // offset as zero. Reading stops at the end of the chunk or of the file, whichever
            // comes first, so a stated size that is too large does no harm.
            for (size_t p = i + 16; p + static_cast<size_t>(bytes) <= i + 8 + size && p + bytes <= file.size(); p += static_cast<size_t>(bytes))
            {
                uint32_t u = 0;
                for (int k = 0; k < bytes; ++k)
                    u |= uint32_t(file[p + static_cast<size_t>(k)]) << (24 - 8 * k);
                // The signed shift brings the sign down with the value and drops the padding: the
                // bytes FF F0 at 12 bits give 0xFFF00000 and then -1.
                pcm.push_back(static_cast<int32_t>(u) >> (32 - bits));
            }
            return pcm;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte that the size
        // does not count.
        i += 8 + size + (size & 1);
    }
    return {};
}

bool RunTool(const std::string& command)
{
    // The exit status is the sole result, and the tool's messages are discarded. Callers quote
    // their paths themselves.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- A frame writer for what the encoder does not make ------------------------------------

struct SBitWriter
{
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int count = 0;
    void Put(uint64_t value, int bits)
    {
        // Bits of the value above the given width are ignored, and a width of 0 writes nothing.
        // Frame relies on that for an escape width of 0 and for a single wasted bit.
        for (int i = bits - 1; i >= 0; --i)
        {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++count == 8)
            {
                bytes.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    void Align()
    {
        // Put resets the count after the eighth bit, which ends the loop. On a byte boundary
        // nothing is added.
        while (count)
            Put(0, 1);
    }
};

// The frame header's checksum: polynomial 0x07, starting from 0, highest bit first. The single
// byte 0x01 is shifted up to 0x80 in seven steps, and the eighth gives 0x07.
uint8_t Crc8(const uint8_t* p, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The checksum of a whole frame: polynomial 0x8005, starting from 0, highest bit first, with each
// byte entering at the top. The single byte 0x01 gives 0x8005.
uint16_t Crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// Returns 42 bytes: the signature, a 4-byte block header and the 34 bytes of STREAMINFO. A total
// of 0 means that the length is unknown. The values are not checked against the frames appended
// later, which lets a test state a false total.
std::vector<uint8_t> StreamHeader(int rate, int channels, int bits, uint64_t total, int maxBlock = 65535)
{
    SBitWriter w;
    for (char c : std::string("fLaC"))
        w.Put(static_cast<uint8_t>(c), 8);
    // Marks this metadata block as the last one, so frames can follow directly; the next 7 bits
    // give its type, 0 for STREAMINFO.
    w.Put(1, 1);
    w.Put(0, 7);
    w.Put(34, 24);
    w.Put(16, 16);
    w.Put(static_cast<uint64_t>(maxBlock), 16);
    // Smallest and largest frame size in bytes, where 0 means unknown.
    w.Put(0, 24);
    w.Put(0, 24);
    w.Put(static_cast<uint64_t>(rate), 20);
    // Channels and bits are stored less one: stereo at 16 bits is written as 1 and 15.
    w.Put(static_cast<uint64_t>(channels - 1), 3);
    w.Put(static_cast<uint64_t>(bits - 1), 5);
    w.Put(total, 36);
    for (int i = 0; i < 16; ++i)
        w.Put(0, 8);
    return w.bytes;
}

// Describes a frame header. The codes and the plain numbers are separate fields that must agree,
// because Frame writes both as given; that freedom also allows headers that are wrong on purpose.
struct SFrameSpec
{
    int blockSizeCode = 12; // 4096
    int blockSize = 4096;
    int rateCode = 9;
    // Written only with rate codes 12 (kHz), 13 (Hz) and 14 (tens of Hz); 44100 Hz is thus 44100
    // with code 13 and 4410 with code 14.
    int rateExtra = 0;
    int assignment = 0; // channels - 1, or 8/9/10
    int sizeCode = 4;   // 16 bits
    int bits = 16;
    uint32_t number = 0;
    // Each flag flips one bit of a checksum that is otherwise correct, so the checksum is the
    // frame's one fault.
    bool badCrc8 = false;
    bool badCrc16 = false;
};

enum ESubKind
{
    kSubVerbatimWasted, // verbatim with `wasted` wasted bits
    kSubFixedEscaped,   // fixed order 1, one partition escaped to raw residuals
    kSubConstantValue,
};

// The wasted count is used by the verbatim kind alone and the escape width by the fixed kind
// alone. The order of the fields matters, since the tests fill them by position.
struct SSubSpec
{
    ESubKind kind;
    int wasted = 0;
    int escapeWidth = 8;
};

// One frame: the channels' values (already decorrelated as the assignment requires) coded
// by the given subframe kinds.
std::vector<uint8_t> Frame(const SFrameSpec& f, const std::vector<std::vector<int32_t>>& channels,
                           const std::vector<SSubSpec>& subs)
{
    SBitWriter w;
    // Thirteen ones and two zeros: the 14-bit sync code and a reserved bit. With the next bit,
    // which selects a fixed block size, the frame begins with FF F8.
    w.Put(0x7FFC, 15);
    w.Put(0, 1);
    w.Put(static_cast<uint64_t>(f.blockSizeCode), 4);
    w.Put(static_cast<uint64_t>(f.rateCode), 4);
    w.Put(static_cast<uint64_t>(f.assignment), 4);
    w.Put(static_cast<uint64_t>(f.sizeCode), 3);
    w.Put(0, 1);
    // Frame numbers have a variable length in FLAC, and the one-byte form written here holds 0 to
    // 127.
    w.Put(f.number & 0x7F, 8);
    // An explicit block size is stored less one, so 256 still fits in 8 bits as 255. It has to
    // precede the explicit rate.
    if (f.blockSizeCode == 6)
        w.Put(static_cast<uint64_t>(f.blockSize - 1), 8);
    if (f.blockSizeCode == 7)
        w.Put(static_cast<uint64_t>(f.blockSize - 1), 16);
    if (f.rateCode == 12)
        w.Put(static_cast<uint64_t>(f.rateExtra), 8);
    if (f.rateCode == 13 || f.rateCode == 14)
        w.Put(static_cast<uint64_t>(f.rateExtra), 16);
    // The fixed fields come to 40 bits and the optional ones add whole bytes, so the complete
    // header has reached the byte vector by now.
    const uint8_t crc8 = Crc8(w.bytes.data(), w.bytes.size());
    w.Put(f.badCrc8 ? crc8 ^ 1 : crc8, 8);
    for (size_t c = 0; c < channels.size(); ++c)
    {
        // The difference of two 16-bit values needs 17 bits, so the side channel is one bit wider.
        // It comes second in left/side (8) and mid/side (10), but first in right/side (9).
        const bool side = (f.assignment == 8 && c == 1) || (f.assignment == 9 && c == 0) || (f.assignment == 10 && c == 1);
        const SSubSpec& sub = subs[c];
        const std::vector<int32_t>& x = channels[c];
        int width = f.bits + (side ? 1 : 0);
        // Keeps the low n bits of the two's complement form: -3 in 14 bits is 0x3FFD. A width of 0
        // gives 0.
        auto mask = [](int32_t v, int n) { return static_cast<uint64_t>(static_cast<uint32_t>(v)) & ((uint64_t(1) << n) - 1); };
        switch (sub.kind)
        {
        case kSubVerbatimWasted:
            w.Put(0, 1);
            w.Put(1, 6);
            w.Put(sub.wasted > 0 ? 1 : 0, 1);
            if (sub.wasted > 0)
            {
                // The number of wasted bits is unary, as zeros ended by a one: 3 is written 001.
                w.Put(0, sub.wasted - 1);
                w.Put(1, 1);
            }
            width -= sub.wasted;
            // The low bits shifted out are lost, so the caller's values must have them clear.
            // Three wasted bits leave 13 of 16 to store.
            for (int32_t v : x)
                w.Put(mask(v >> sub.wasted, width), width);
            break;
        case kSubFixedEscaped:
            w.Put(0, 1);
            w.Put(0x09, 6); // fixed, order 1
            w.Put(0, 1);
            // An order 1 predictor needs a first sample in full; what follows are differences from
            // the sample before.
            w.Put(mask(x[0], width), width);
            w.Put(0, 2);  // 4-bit parameters
            w.Put(1, 4);  // two partitions
            w.Put(15, 4); // escape
            w.Put(static_cast<uint64_t>(sub.escapeWidth), 5);
            // The first partition is one residual short because the first sample takes a place in
            // it: a block of 300 gives 149 here and 150 in the second. The block size must be
            // even, and each difference must fit the escape width as a signed number.
            for (int i = 1; i < f.blockSize / 2; ++i)
                w.Put(mask(x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)], sub.escapeWidth), sub.escapeWidth);
            w.Put(15, 4);
            w.Put(static_cast<uint64_t>(sub.escapeWidth), 5);
            for (int i = f.blockSize / 2; i < f.blockSize; ++i)
                w.Put(mask(x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)], sub.escapeWidth), sub.escapeWidth);
            break;
        case kSubConstantValue:
            w.Put(0, 8);
            // One value stands for the whole block, so the rest of the vector is not looked at.
            w.Put(mask(x[0], width), width);
            break;
        }
    }
    // The closing checksum starts on a byte boundary and covers the padding as well.
    w.Align();
    // Taken over the header checksum as written. A frame with badCrc8 therefore still has a
    // matching CRC-16 and can be rejected for its header alone.
    const uint16_t crc16 = Crc16(w.bytes.data(), w.bytes.size());
    w.Put(f.badCrc16 ? crc16 ^ 0x100 : crc16, 16);
    return w.bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}
} // namespace

TEST(FlacDecoder, StateSizesAndLimits)
{
    EXPECT_EQ(FlacStateSize(0, 2), 0);
    EXPECT_EQ(FlacStateSize(4096, 9), 0);
    EXPECT_EQ(FlacStateSize(4096, 0), 0);
    // A fixed part plus one buffer of 4-byte samples per channel: 4096 * 4 = 16384. In the next
    // case 65535 * 4 is 262140, and the expected 262144 shows that the size is rounded up.
    EXPECT_EQ(FlacStateSize(4096, 2), 496 + 2 * 16384);
    EXPECT_EQ(FlacStateSize(65535, 8), 496 + 8 * 262144);
    uint8_t memory[4096];
    EXPECT_EQ(FlacInit(nullptr, 16, 1), nullptr);
    EXPECT_EQ(FlacInit(memory, 0, 2), nullptr);
    EXPECT_EQ(FlacInit(memory, 16, 9), nullptr);
    // An odd address has to be accepted and returned unchanged, so the caller's memory needs no
    // particular alignment.
    ASSERT_EQ(FlacInit(memory + 1, 16, 1), memory + 1);
    EXPECT_EQ(FlacGetState(memory + 1), kFlacSearching);
    EXPECT_EQ(FlacGetInfo(memory + 1, 8), UINT64_MAX);
    EXPECT_EQ(FlacGetInfo(memory + 1, 144), UINT64_MAX);
}

// The encoder's output over the options that change what it writes, decoded whole and one
// byte at a time, equal to the source PCM and to the flac tool's own decoding.
TEST(FlacDecoder, EncoderOutputDecodesBitForBit)
{
    if (!HaveFlac())
        GTEST_SKIP() << "flac is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("oracle");
    struct SCase
    {
        int bits, channels, rate, frames;
        const char* options;
    };
    // The frame counts all reach past 1500, so silence, noise and sines occur in each case. With
    // 70000 frames and blocks of 65535, the stream ends in a short block of 4465.
    const SCase cases[] = {
        {16, 2, 44100, 12000, "-5"},
        {16, 1, 48000, 9000, "-0 -b 192"},
        {8, 1, 22050, 6000, "-1 -b 576"},
        {12, 2, 32000, 7000, "-8 -m -b 1152"},
        {20, 3, 96000, 5000, "-3 -b 16"},
        {24, 2, 44100, 70000, "-8 -b 65535"},
        {24, 8, 48000, 6000, "-4 -b 4096"},
        {16, 2, 44100, 9000, "-2 -M -b 2304"},
        {16, 2, 44100, 9000, "-6 --no-mid-side -b 4608"},
        {24, 6, 88200, 5000, "-6 -b 1000"},
        {16, 2, 8000, 4000, "-7 -b 200"},
        {24, 1, 44100, 8000, "-8 -l 32 -b 4096"},
        {16, 5, 11025, 3000, "-8 -e -p -b 2048"},
    };
    int index = 0;
    for (const SCase& c : cases)
    {
        const std::string name = "case" + std::to_string(index++);
        SCOPED_TRACE(name + " " + std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels, " + c.options);
        const std::vector<int32_t> pcm = MakePcm(c.bits, c.channels, c.frames, 17u + static_cast<uint32_t>(index));
        const auto source = dir / (name + ".aiff");
        const auto flac = dir / (name + ".flac");
        const auto back = dir / (name + ".back.aiff");
        WriteBytes(source, MakeAiff(pcm, c.bits, c.channels, c.rate));
        // Blocks of 65535 or a prediction order of 32 at 44.1 kHz lie outside FLAC's streamable
        // subset, and the tool writes them only with --lax.
        ASSERT_TRUE(RunTool("flac -s -f --lax --channel-map=none " + std::string(c.options) + " -o '" + flac.string() + "' '" + source.string() + "'"))
            << "the flac tool refused the case";
        ASSERT_TRUE(RunTool("flac -s -d -f --channel-map=none -o '" + back.string() + "' '" + flac.string() + "'"));
        const std::vector<int32_t> tool = ReadAiffPcm(back, c.bits);
        // Settles that the fixture, the AIFF code and the tool agree, so a mismatch further down
        // points to the decoder.
        ASSERT_EQ(tool, pcm) << "the tool's own round trip";

        const std::vector<uint8_t> bytes = ReadWholeFile(flac);
        const SDecoded whole = Decode(bytes, bytes.size());
        EXPECT_EQ(whole.info[kFlacInfoChannels], static_cast<uint64_t>(c.channels));
        EXPECT_EQ(whole.info[kFlacInfoBitsPerSample], static_cast<uint64_t>(c.bits));
        EXPECT_EQ(whole.info[kFlacInfoSampleRate], static_cast<uint64_t>(c.rate));
        EXPECT_EQ(whole.info[kFlacInfoTotalSamples], static_cast<uint64_t>(c.frames));
        ASSERT_EQ(whole.samples.size(), pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i)
            ASSERT_EQ(whole.samples[i], static_cast<int32_t>(static_cast<uint32_t>(pcm[i]) << (32 - c.bits))) << "sample " << i;
        // One byte per call and an output of 7 samples: the same samples.
        const SDecoded bytewise = Decode(bytes, 1, 7);
        // Input and output now break off at places unrelated to the frames, so the decoder has to
        // carry its position from call to call.
        ASSERT_EQ(bytewise.samples, whole.samples);
    }
}

TEST(FlacDecoder, SixteenAndTwentyFourBitSamplesSitInTheTopBits)
{
    // A hand-made stream: one verbatim 16-bit mono frame; the 24-bit case by the same writer.
    for (int bits : {16, 24})
    {
        SCOPED_TRACE(bits);
        std::vector<int32_t> x(192);
        for (int i = 0; i < 192; ++i)
            x[static_cast<size_t>(i)] = (i * 37 % 200 - 100) * (bits == 24 ? 300 : 1);
        std::vector<uint8_t> stream = StreamHeader(44100, 1, bits, 192);
        SFrameSpec f;
        // Code 1 is a block of 192 by itself, with no explicit size in the header.
        f.blockSizeCode = 1;
        f.blockSize = 192;
        f.sizeCode = bits == 16 ? 4 : 6;
        f.bits = bits;
        Append(stream, Frame(f, {x}, {{kSubVerbatimWasted}}));
        const SDecoded d = Decode(stream, stream.size());
        ASSERT_EQ(d.samples.size(), 192u);
        // The factors are 2^16 and 2^8, the shift by 32 minus the width written as a product,
        // which is defined for negative samples too.
        for (int i = 0; i < 192; ++i)
            EXPECT_EQ(d.samples[static_cast<size_t>(i)], x[static_cast<size_t>(i)] * (bits == 16 ? 65536 : 256));
    }
}

// What the encoder does not write: right/side, escaped partitions, wasted bits, block size
// codes 6 and 7, rate codes 12 to 14, and damaged checksums.
TEST(FlacDecoder, HandMadeFramesCoverWhatTheEncoderSkips)
{
    std::vector<int32_t> left(300), right(300);
    for (int i = 0; i < 300; ++i)
    {
        // Clearing three bits rounds down to a multiple of 8, so -1903 becomes -1904. Without it
        // the case with three wasted bits would lose data.
        left[static_cast<size_t>(i)] = (i * 97 % 4001 - 2000) & ~7; // three wasted bits
        right[static_cast<size_t>(i)] = i * 5 - 700;
    }
    std::vector<int32_t> side(300);
    for (int i = 0; i < 300; ++i)
        side[static_cast<size_t>(i)] = left[static_cast<size_t>(i)] - right[static_cast<size_t>(i)];

    struct SCase
    {
        const char* name;
        SFrameSpec frame;
        std::vector<std::vector<int32_t>> coded;
        std::vector<SSubSpec> subs;
        // When false, the frame must yield no samples, while the good frame after it still comes
        // through.
        bool decodes;
    };
    // The first parameter is the block size code. The sample size code keeps its default, 4, for
    // 16 bits.
    auto spec = [](int sizeCode, int size, int rateCode, int rateExtra, int assignment) {
        SFrameSpec f;
        f.blockSizeCode = sizeCode;
        f.blockSize = size;
        f.rateCode = rateCode;
        f.rateExtra = rateExtra;
        f.assignment = assignment;
        return f;
    };
    // The order of the entries matters: the third to the sixth are adjusted by index below.
    std::vector<SCase> cases = {
        {"right/side, 8-bit block code, rate in kHz", spec(6, 256, 12, 44, 9), {side, right},
         {{kSubVerbatimWasted, 0}, {kSubFixedEscaped, 0, 12}}, true},
        {"left/side with wasted bits, 16-bit block code, rate in Hz", spec(7, 300, 13, 44100, 8), {left, side},
         {{kSubVerbatimWasted, 3}, {kSubVerbatimWasted, 0}}, true},
        {"independent, escape width 0 on a constant, rate in tens of Hz", spec(7, 300, 14, 4410, 1), {left, right},
         {{kSubFixedEscaped, 0, 14}, {kSubFixedEscaped, 0, 0}}, true},
        {"bad header CRC", spec(7, 300, 9, 0, 1), {left, right}, {{kSubVerbatimWasted}, {kSubVerbatimWasted}}, false},
        {"bad frame CRC", spec(7, 300, 9, 0, 1), {left, right}, {{kSubVerbatimWasted}, {kSubVerbatimWasted}}, false},
        {"sample size code 7", spec(7, 300, 9, 0, 1), {left, right}, {{kSubVerbatimWasted}, {kSubVerbatimWasted}}, false},
        {"channel assignment 11", spec(7, 300, 9, 0, 11), {left, right}, {{kSubVerbatimWasted}, {kSubVerbatimWasted}}, false},
    };
    cases[3].frame.badCrc8 = true;
    cases[4].frame.badCrc16 = true;
    cases[5].frame.sizeCode = 7;
    // A constant right channel: escape width 0 holds its zero steps, width 14 the left's.
    std::fill(cases[2].coded[1].begin(), cases[2].coded[1].end(), 5);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = c.frame.blockSize;
        std::vector<std::vector<int32_t>> coded = c.coded;
        // Cuts the 300 prepared values to the block size; this has an effect only in the first
        // case, with its 256.
        for (auto& ch : coded)
            ch.resize(static_cast<size_t>(n));
        // A bad frame, then a good verbatim frame that must still decode.
        std::vector<uint8_t> stream = StreamHeader(44100, 2, 16, 0);
        Append(stream, Frame(c.frame, coded, c.subs));
        SFrameSpec good = spec(6, 100, 9, 0, 1);
        good.number = 1;
        std::vector<int32_t> a(100, 1234), b(100, -4321);
        Append(stream, Frame(good, {a, b}, {{kSubVerbatimWasted}, {kSubVerbatimWasted}}));

        std::vector<int32_t> expected;
        if (c.decodes)
        {
            const std::vector<int32_t>* l = &coded[0];
            const std::vector<int32_t>* r = &coded[1];
            std::vector<int32_t> rebuiltL(static_cast<size_t>(n)), rebuiltR(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
            {
                const size_t k = static_cast<size_t>(i);
                // Here the first coded channel is the difference, so left is side plus right: for
                // the first sample -1300 + -700 = -2000.
                if (c.frame.assignment == 9)
                {
                    rebuiltR[k] = (*r)[k];
                    rebuiltL[k] = (*l)[k] + (*r)[k];
                }
                else if (c.frame.assignment == 8)
                {
                    rebuiltL[k] = (*l)[k];
                    // Here the second coded channel is the difference, so right is left minus
                    // side: -2000 - -1300 = -700.
                    rebuiltR[k] = (*l)[k] - (*r)[k];
                }
                else
                {
                    rebuiltL[k] = (*l)[k];
                    rebuiltR[k] = (*r)[k];
                }
                expected.push_back(rebuiltL[k] * 65536);
                expected.push_back(rebuiltR[k] * 65536);
            }
        }
        for (int i = 0; i < 100; ++i)
        {
            expected.push_back(1234 * 65536);
            expected.push_back(-4321 * 65536);
        }
        // An output room of 33 is odd and smaller than the 200 samples of the second frame, so
        // stereo output is broken up as well as the input.
        for (size_t piece : {stream.size(), size_t(1), size_t(5)})
        {
            const SDecoded d = Decode(stream, piece, 33);
            EXPECT_EQ(d.samples, expected) << "piece " << piece;
        }
    }
}

TEST(FlacDecoder, SignatureMetadataFaultsAndReset)
{
    // Bytes before the signature are skipped; a stream without it never leaves state 0.
    std::vector<uint8_t> stream = {'I', 'D', '3', 'f', 'L', 'a'};
    // The stray fLa ahead of the real signature is a false start: the search has to begin again at
    // the following f instead of giving up.
    Append(stream, StreamHeader(44100, 1, 16, 0));
    SFrameSpec f;
    f.blockSizeCode = 6;
    f.blockSize = 10;
    f.assignment = 0;
    std::vector<int32_t> x(10, 77);
    Append(stream, Frame(f, {x}, {{kSubConstantValue}}));
    const SDecoded d = Decode(stream, 3);
    EXPECT_EQ(d.samples, std::vector<int32_t>(10, 77 * 65536));
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(Decode({'n', 'o', 'f', 'L', 'a'}, 5).finalState, kFlacSearching);

    // A STREAMINFO block of the wrong length and a block of type 127 are faults that last until reset.
    std::vector<uint8_t> memory(static_cast<size_t>(FlacStateSize(64, 1)));
    void* state = FlacInit(memory.data(), 64, 1);
    for (uint8_t type : {0x80, 0xFF})
    {
        // 0x80 is a last block of type STREAMINFO, stated as 33 bytes long instead of 34; 0xFF is
        // a last block of type 127.
        const uint8_t bad[] = {'f', 'L', 'a', 'C', type, 0, 0, 33};
        int32_t length = sizeof(bad);
        int32_t count = 0;
        EXPECT_EQ(FlacProcess(state, bad, &length, nullptr, &count), kFlacError);
        // The first call changed length, so it is set again. The stream offered now is good, and
        // the error must persist all the same.
        length = static_cast<int32_t>(stream.size());
        EXPECT_EQ(FlacProcess(state, stream.data(), &length, nullptr, &count), kFlacError);
        FlacReset(state);
        EXPECT_EQ(FlacGetState(state), kFlacSearching);
    }
    // After the reset the same state decodes; a frame beyond the limits (block 4096 > 64) is skipped.
    SFrameSpec big;
    // The default spec states 4096 samples, while this state was set up for 64. The small frame
    // that follows shows that the decoder finds its way again.
    std::vector<int32_t> y(4096, 3);
    std::vector<uint8_t> two = StreamHeader(44100, 1, 16, 0);
    Append(two, Frame(big, {y}, {{kSubConstantValue}}));
    Append(two, Frame(f, {x}, {{kSubConstantValue}}));
    std::vector<int32_t> out(64);
    std::vector<int32_t> got;
    size_t at = 0;
    // A fixed number of calls, more than the two short frames need; once the input is used up, the
    // remaining calls offer 0 bytes.
    for (int i = 0; i < 100; ++i)
    {
        int32_t length = static_cast<int32_t>(two.size() - at);
        int32_t count = 64;
        FlacProcess(state, two.data() + at, &length, out.data(), &count);
        at += static_cast<size_t>(length);
        got.insert(got.end(), out.begin(), out.begin() + count);
    }
    EXPECT_EQ(got, std::vector<int32_t>(10, 77 * 65536));
}

// The loop extension: a WAV with a sampler loop kept by the encoder as foreign metadata.
TEST(FlacDecoder, LoopExtensionGivesTheSamplerLoop)
{
    if (!HaveFlac())
        GTEST_SKIP() << "flac is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("loop");
    CWaveFile wave(44100, 16, 8000, 1, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    for (int i = 0; i < 8000; ++i)
        s[i] = static_cast<float>(std::sin(i * 0.05) * 0.5);
    wave.SetLoop(62, 0, 1000, 5000);
    const auto wav = dir / "loop.wav";
    {
        // The block ends the stream's life before the flac tool opens the file.
        CMyFileStream out(wav.string().c_str(), kFileModeWrite);
        wave.Write(&out, true, false);
    }
    const auto plain = dir / "plain.wav";
    {
        CWaveFile noLoop(44100, 16, 8000, 1, 1);
        CMyFileStream out(plain.string().c_str(), kFileModeWrite);
        noLoop.Write(&out, true, false);
    }
    // This option makes the tool keep the WAV's non-audio chunks inside the FLAC file, which is
    // how the sampler loop gets there. The plain file is encoded without it.
    ASSERT_TRUE(RunTool("flac -s -f --keep-foreign-metadata -o '" + (dir / "loop.flac").string() + "' '" + wav.string() + "'"));
    ASSERT_TRUE(RunTool("flac -s -f -o '" + (dir / "plain.flac").string() + "' '" + plain.string() + "'"));
    const SDecoded looped = Decode(ReadWholeFile(dir / "loop.flac"), 4096);
    EXPECT_EQ(looped.info[kFlacInfoLoopStart], 1000u);
    EXPECT_EQ(looped.info[kFlacInfoLoopEnd], 5000u);
    EXPECT_EQ(looped.info[kFlacInfoUnityNote], 62u);
    EXPECT_EQ(looped.samples.size(), 8000u);
    const SDecoded none = Decode(ReadWholeFile(dir / "plain.flac"), 4096);
    EXPECT_EQ(none.info[kFlacInfoLoopStart], 0u);
    EXPECT_EQ(none.info[kFlacInfoLoopEnd], 0u);

    // The sample reader takes the loop, and the same samples as from the WAV.
    CSampleFileReader reader;
    ASSERT_TRUE(reader.Read(wav.string().c_str(), true));
    // Copied because the same reader is used again for the FLAC file, while these samples serve as
    // the reference to the end of the test.
    const std::vector<float> fromWav(reader.samples, reader.samples + reader.GetSampleCount());
    ASSERT_TRUE(reader.Read((dir / "loop.flac").string().c_str(), true));
    EXPECT_TRUE(reader.IsUsable());
    EXPECT_EQ(reader.hasLoop, 1);
    EXPECT_EQ(reader.hasSamplerData, 0);
    EXPECT_EQ(reader.firstLoop.start, 1000u);
    EXPECT_EQ(reader.firstLoop.end, 5000u);
    ASSERT_EQ(reader.GetSampleCount(), 8000);
    ASSERT_EQ(std::vector<float>(reader.samples, reader.samples + 8000), fromWav);
    ASSERT_TRUE(reader.Read((dir / "plain.flac").string().c_str(), false));
    // The reader had a loop from the previous file, so this also shows that the loop does not
    // carry over.
    EXPECT_EQ(reader.hasLoop, 0);

    // The search cache measures a FLAC file as it measures the WAV it was made from.
    SSoundFileProperties fromWave, fromFlac, plainFlac;
    {
        CMyFileStream stream(wav.string().c_str(), kFileModeRead);
        ASSERT_TRUE(ReadSoundFileProperties(&stream, &fromWave));
    }
    {
        CMyFileStream stream((dir / "loop.flac").string().c_str(), kFileModeRead);
        ASSERT_TRUE(ReadSoundFileProperties(&stream, &fromFlac));
    }
    EXPECT_EQ(fromFlac.channels, 1);
    EXPECT_EQ(fromFlac.sampleRate, 44100);
    EXPECT_EQ(fromFlac.bitsPerSample, 16);
    EXPECT_TRUE(fromFlac.hasData);
    EXPECT_EQ(fromFlac.frameCount, 8000);
    EXPECT_EQ(fromWave.frameCount, 8000);
    // The checksum of decoded integers, not of the WAV's bytes: measured, and the same each time.
    EXPECT_NE(fromFlac.dataChecksum, 0u);
    EXPECT_TRUE(fromFlac.hasLoop);
    EXPECT_EQ(fromFlac.unityNote, 62);
    EXPECT_EQ(fromFlac.loopStart, 1000);
    EXPECT_EQ(fromFlac.loopEnd, 5000);
    {
        CMyFileStream stream((dir / "plain.flac").string().c_str(), kFileModeRead);
        ASSERT_TRUE(ReadSoundFileProperties(&stream, &plainFlac));
    }
    EXPECT_FALSE(plainFlac.hasLoop);
    EXPECT_EQ(plainFlac.frameCount, 8000);
    {
        CMyFileStream stream((dir / "loop.flac").string().c_str(), kFileModeRead);
        SSoundFileProperties again;
        ASSERT_TRUE(ReadSoundFileProperties(&stream, &again));
        EXPECT_EQ(again.dataChecksum, fromFlac.dataChecksum);
    }
    // A stream that only starts like FLAC has no properties.
    const uint8_t bare[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 3, 1, 2, 3};
    CMyMemoryStream bareStream(bare, static_cast<int32_t>(sizeof(bare)));
    SSoundFileProperties unread;
    EXPECT_FALSE(ReadSoundFileProperties(&bareStream, &unread));

    // A FLAC sample resource: header, loop and frames as the WAV gives them.
    CSampleData sample(0, "Loop", "", nullptr, (dir / "loop.flac").string().c_str());
    // These values are asked for before a reference is taken; the samples are fetched between
    // AddReference and Release.
    EXPECT_EQ(sample.GetFrameCount(), 8000);
    EXPECT_EQ(sample.GetChannelCount(), 1);
    EXPECT_EQ(sample.GetSampleFormat(), kSampleFormat16LE);
    EXPECT_TRUE(sample.HasLoop());
    EXPECT_EQ(sample.GetLoopStart(), 1000);
    EXPECT_EQ(sample.GetLoopEnd(), 5000);
    sample.AddReference();
    ASSERT_NE(sample.GetSamples(), nullptr);
    EXPECT_EQ(std::vector<float>(sample.GetSamples(), sample.GetSamples() + 8000), fromWav);
    sample.Release();
}

// Widths other than 16 and 24 convert as the sample file reader converts them (12 and 20 bits
// as 16-bit values, never scaled by whole bytes), in both readers.
TEST(FlacDecoder, ReadersConvertEveryWidthAlike)
{
    if (!HaveFlac())
        GTEST_SKIP() << "flac is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("widths");
    CSampleFileReader reader;
    for (int bits : {8, 12, 16, 20, 24})
    {
        SCOPED_TRACE(bits);
        const std::vector<int32_t> pcm = MakePcm(bits, 2, 3000, 5);
        const auto source = dir / ("w" + std::to_string(bits) + ".aiff");
        const auto flac = dir / ("w" + std::to_string(bits) + ".flac");
        WriteBytes(source, MakeAiff(pcm, bits, 2, 44100));
        ASSERT_TRUE(RunTool("flac -s -f -o '" + flac.string() + "' '" + source.string() + "'"));
        std::vector<float> expected(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i)
        {
            const int32_t top = static_cast<int32_t>(static_cast<uint32_t>(pcm[i]) << (32 - bits));
            // Below 24 bits the top 16 bits count: the 12-bit value 1 becomes 16 / 32768, and a
            // 20-bit value loses its low four bits. From 24 bits the divisor is 8388480, so the
            // largest positive value lands slightly above 1.
            expected[i] = bits >= 24 ? static_cast<float>(top >> 8) * (1.0f / 8388480.0f) : static_cast<float>(top >> 16) / 32768.0f;
        }
        ASSERT_TRUE(reader.Read(flac.string().c_str(), true));
        EXPECT_EQ(reader.format.bitsPerSample, bits);
        EXPECT_EQ(reader.format.channels, 2);
        ASSERT_EQ(reader.GetSampleCount(), static_cast<int32_t>(pcm.size()));
        for (size_t i = 0; i < pcm.size(); ++i)
            ASSERT_EQ(reader.samples[i], expected[i]) << i;
        // Past the end, the buffer repeats its first 16 samples.
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(reader.samples[pcm.size() + static_cast<size_t>(i)], reader.samples[i]) << "guard " << i;

        CMyFileStream stream(flac.string().c_str(), kFileModeRead);
        CFlacStreamReader flacReader(true, true);
        ASSERT_TRUE(flacReader.ReadStream(&stream));
        EXPECT_EQ(flacReader.GetFrameCount(), 3000);
        EXPECT_EQ(flacReader.GetBitsPerSample(), bits);
        const CAudioBuffer* buffer = flacReader.GetAudioBuffer();
        ASSERT_NE(buffer, nullptr);
        // This length counts samples over both channels, 6000, against the 3000 frames above.
        ASSERT_EQ(buffer->GetLength(false), static_cast<int32_t>(pcm.size()));
        for (size_t i = 0; i < pcm.size(); ++i)
            ASSERT_FLOAT_EQ(buffer->GetSamples()[i], expected[i]) << i;
    }
}

// A stated total far beyond the frames present sizes nothing: the frames decoded count, and a
// total past 32-bit sample counts refuses the file.
TEST(FlacDecoder, StatedTotalsNeverSizeBuffers)
{
    const auto dir = testsupport::FreshTestFolder("totals");
    SFrameSpec f;
    f.blockSizeCode = 6;
    f.blockSize = 50;
    f.assignment = 0;
    std::vector<int32_t> x(50, -9);
    CSampleFileReader reader;
    // 2^28 fits a 32-bit signed count although the stream holds just 50 frames; 2^35 does not fit,
    // but still goes into the header's 36-bit field.
    for (uint64_t total : {uint64_t(1) << 28, uint64_t(1) << 35})
    {
        SCOPED_TRACE(total);
        std::vector<uint8_t> stream = StreamHeader(44100, 1, 16, total);
        Append(stream, Frame(f, {x}, {{kSubConstantValue}}));
        const auto path = dir / "t.flac";
        WriteBytes(path, stream);
        // Read succeeds even for the refused total; the verdict is in IsUsable.
        ASSERT_TRUE(reader.Read(path.string().c_str(), true));
        CMyFileStream in(path.string().c_str(), kFileModeRead);
        CFlacStreamReader flacReader(true, false);
        const bool read = flacReader.ReadStream(&in);
        if (total > INT32_MAX)
        {
            EXPECT_FALSE(reader.IsUsable());
            EXPECT_FALSE(read);
            continue;
        }
        EXPECT_TRUE(reader.IsUsable());
        EXPECT_EQ(reader.GetSampleCount(), 50);
        // Far below the 268435456 samples that the header states, so the capacity cannot have come
        // from there.
        EXPECT_LT(reader.sampleCapacity, 1 << 20);
        ASSERT_TRUE(read);
        EXPECT_EQ(flacReader.GetFrameCount(), 50);
        ASSERT_NE(flacReader.GetAudioBuffer(), nullptr);
        EXPECT_EQ(flacReader.GetAudioBuffer()->GetLength(true), 50);
    }
}

TEST(FlacDecoder, MutatedStreamsNeverReadOutOfBounds)
{
    // An encoded stream when the tool is there, else the hand-made frames; mutated with a fixed seed.
    std::vector<std::vector<uint8_t>> originals;
    {
        std::vector<uint8_t> hand = StreamHeader(44100, 2, 16, 400);
        std::vector<int32_t> a(200), b(200);
        for (int i = 0; i < 200; ++i)
        {
            a[static_cast<size_t>(i)] = i * 11 - 900;
            b[static_cast<size_t>(i)] = 300 - i * 3;
        }
        SFrameSpec f;
        f.blockSizeCode = 6;
        f.blockSize = 200;
        f.assignment = 1;
        Append(hand, Frame(f, {a, b}, {{kSubFixedEscaped, 0, 13}, {kSubVerbatimWasted, 0}}));
        f.number = 1;
        Append(hand, Frame(f, {a, b}, {{kSubConstantValue}, {kSubFixedEscaped, 0, 12}}));
        originals.push_back(hand);
    }
    // Without the tool the test still runs, on the hand-made stream alone.
    if (HaveFlac())
    {
        const auto dir = testsupport::FreshTestFolder("mutated");
        const std::vector<int32_t> pcm = MakePcm(16, 2, 2500, 3);
        WriteBytes(dir / "m.aiff", MakeAiff(pcm, 16, 2, 44100));
        for (const char* level : {"-0", "-8"})
        {
            ASSERT_TRUE(RunTool(std::string("flac -s -f -b 512 ") + level + " -o '" + (dir / "m.flac").string() + "' '" +
                            (dir / "m.aiff").string() + "'"));
            originals.push_back(ReadWholeFile(dir / "m.flac"));
        }
    }
    const auto dir = testsupport::FreshTestFolder("files");
    const std::string path = (dir / "m.flac").string();
    CSampleFileReader reader;
    // One generator serves all rounds, so a failing round can be repeated only by running those
    // before it. The hand-made stream comes first, so its edits are the same with or without the
    // tool.
    std::mt19937 random(105);
    for (const std::vector<uint8_t>& original : originals)
        for (int round = 0; round < 700; ++round)
        {
            std::vector<uint8_t> bytes = original;
            // A cut keeps at least one byte, so the stream does not become empty between edits.
            Mutate(bytes, random);
            // Small limits too: a frame beyond them is skipped, never written past the buffers.
            std::vector<uint8_t> memory(static_cast<size_t>(FlacStateSize(256, 2)));
            // The hand-made blocks of 200 fit this limit. The tool's blocks of 512, and its last
            // one of 452, exceed it, so those streams exercise the skipping of frames.
            void* state = FlacInit(memory.data(), 256, 2);
            int32_t out[64];
            size_t at = 0;
            for (int guard = 0; guard < 100000 && at < bytes.size(); ++guard)
            {
                // Pieces of 1 to 9 bytes, depending on the round, move the places where the input
                // breaks off.
                int32_t length = static_cast<int32_t>(std::min<size_t>(bytes.size() - at, 1 + (round % 9)));
                int32_t count = 64;
                if (FlacProcess(state, bytes.data() + at, &length, out, &count) == kFlacError)
                    break;
                ASSERT_LE(count, 64);
                at += static_cast<size_t>(length);
            }
            if (round % 4 == 0)
            {
                WriteBytes(path, bytes);
                ASSERT_TRUE(reader.Read(path.c_str(), true));
                // The capacity has to include the 16 samples repeated after the end, whatever the
                // damage.
                ASSERT_LE(reader.GetSampleCount() + 16, reader.sampleCapacity);
                CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
                CFlacStreamReader flacReader(true, true);
                // The result is ignored because a damaged stream may be accepted or refused; what
                // counts is that the call returns.
                flacReader.ReadStream(&stream);
                CMyMemoryStream measured(bytes.data(), static_cast<int32_t>(bytes.size()));
                SSoundFileProperties properties;
                // Properties are checked only when the stream is accepted, and must then lie
                // within what FLAC can express.
                if (ReadSoundFileProperties(&measured, &properties))
                {
                    ASSERT_GE(properties.channels, 1);
                    ASSERT_LE(properties.channels, 8);
                    ASSERT_GE(properties.frameCount, 0);
                }
            }
        }
}
