/*
 * Tests reading and writing of WAV and AIFF sound files through CWaveFile and
 * ReadSoundFileProperties. Input is either written by CWaveFile itself, put together chunk by
 * chunk with SBytes, or made by sox, and SRead parses it from memory. Files are read in two ways,
 * loading the samples or only measuring them, and several tests compare or repeat both. The
 * hand-made files carry counts, orders and formats that a well-behaved writer would not produce,
 * and the last test damages whole files at random.
 */
#include "samples/WaveFile.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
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

// Builds the body of a data chunk in the default byte order of SBytes, which the WAV tests use;
// AIFF bodies set big and add their samples themselves. The cast keeps the bit pattern of negative
// values, so -0x4000 is stored as 0xC000.
SBytes Pcm16(std::initializer_list<int16_t> values)
{
    SBytes d;
    for (int16_t v : values)
        d.U16(static_cast<uint16_t>(v));
    return d;
}

// The ten-byte sample rate field for the COMM chunk of an AIFF, which the reader must turn into
// 48000.
const std::initializer_list<uint8_t> k48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};

// Parses the bytes in the constructor, so a test can pass a temporary vector and then look only at
// file. With load false no audio buffer is made, but the data chunk still gives frame count,
// checksum and peak. The stream is declared before the file, so it is built first and destroyed
// last.
struct SRead
{
    explicit SRead(const std::vector<uint8_t>& bytes, bool load = true, bool stats = true)
        : stream(bytes.data(), static_cast<int32_t>(bytes.size())), file(load, stats)
    {
        file.Read(&stream, false, true);
    }
    CMyMemoryStream stream;
    CWaveFile file;
};

// Copies the bytes out because the stream that owns them ends with this function. 1024 is only a
// starting size: the files written here can be larger.
std::vector<uint8_t> WriteToBytes(CWaveFile& file)
{
    CMyMemoryStream stream(1024);
    file.Write(&stream, false, false);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// The shell's "command -v" exits with 0 only when it finds the program; its output is thrown away.
bool HaveSox()
{
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

} // namespace

TEST(WaveFile, SoundFileWithoutAFormatChunkGivesNoProperties)
{
    // The RIFF size of 4 covers just the "WAVE" id, so the file is well formed but holds no
    // chunks.
    uint8_t bytes[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    CMyMemoryStream stream(bytes, static_cast<int32_t>(sizeof(bytes)));
    SSoundFileProperties properties;
    properties.sampleRate = 123;
    EXPECT_FALSE(ReadSoundFileProperties(&stream, &properties));
    EXPECT_EQ(properties.sampleRate, 123); // left as it was
    EXPECT_FALSE(ReadSoundFileProperties(nullptr, &properties));
}

TEST(WaveFile, RoundTripsAtEveryWidth)
{
    struct SCase
    {
        int bits;
        int tag;
        float step; // the error the width's conversion allows
    };
    for (const SCase c : {SCase{8, 1, 2.0f / 128}, SCase{16, 1, 2.0f / 32768}, SCase{24, 1, 2.0f / 8388480},
                          SCase{32, 1, 2.0f / 8388480}, SCase{32, 3, 0.0f}})
    {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, tag " << c.tag);
        CWaveFile out(44100, c.bits, 300, 2, c.tag);
        float* samples = out.GetDataChunk()->GetSamples();
        // 300 stereo frames make 600 interleaved values. Every second value is negated so that the
        // channels differ and a swap of the two would show.
        for (int i = 0; i < 600; ++i)
            samples[i] = 0.9f * std::sin(0.05f * static_cast<float>(i)) * (i & 1 ? -1.0f : 1.0f);
        const std::vector<uint8_t> bytes = WriteToBytes(out);
        // The plain 16-byte format for 8/16-bit integers, the 40-byte extensible one beyond, the
        // 18-byte float format and its 4-byte "fact" chunk for floats.
        const bool extensible = c.bits > 16 && c.tag == 1;
        // Each figure includes the 8-byte chunk header: 8 + 40, 8 + 18 plus 8 + 4 for "fact", or 8
        // + 16. With the 12-byte file header and the 8-byte data header, the 16-bit case comes to
        // 12 + 24 + 8 + 1200 = 1244 bytes.
        const size_t header = extensible ? 48u : (c.tag == 3 ? 26u + 12u : 24u);
        ASSERT_EQ(bytes.size(), 12u + header + 8u + 600u * (c.bits / 8));
        SRead in(bytes);
        ASSERT_NE(in.file.GetFormatChunk(), nullptr);
        EXPECT_EQ(in.file.GetFormatChunk()->GetBitsPerSample(), c.bits);
        // The extensible tag 0xFFFE does not itself tell integers from floats, so IsFloat is
        // checked separately.
        EXPECT_EQ(in.file.GetFormatChunk()->GetFormatTag(), extensible ? 0xFFFE : c.tag);
        EXPECT_EQ(in.file.GetFormatChunk()->IsFloat(), c.tag == 3);
        ASSERT_NE(in.file.GetDataChunk(), nullptr);
        EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 300);
        const float* back = in.file.GetAudioBuffer()->GetSamples();
        for (int i = 0; i < 600; ++i)
            ASSERT_NEAR(back[i], samples[i], c.step * 1.01f + 1e-6f) << i;
        // Measuring only gives the checksum the loaded read gives.
        SRead measured(bytes, false, true);
        EXPECT_EQ(measured.file.GetAudioBuffer(), nullptr);
        EXPECT_EQ(measured.file.GetDataChunk()->GetDataChecksum(), in.file.GetDataChunk()->GetDataChecksum());
        EXPECT_EQ(measured.file.GetDataChunk()->GetFrameCount(), 300);
        EXPECT_NEAR(measured.file.GetDataChunk()->GetPeak(), in.file.GetDataChunk()->GetPeak(), 1e-6f);
        // Equal peaks alone would also pass if both were zero; the signal's peak is close to 0.9.
        EXPECT_GT(measured.file.GetDataChunk()->GetPeak(), 0.85f);
        if (c.bits == 32 && c.tag == 1)
        {
            // Integers in the file, as other programs read them: 0.9 sin(0.05) at frame 1.
            const uint8_t* b = bytes.data() + 68 + 8;  // after the 40-byte extensible format
            // The offset skips the 12-byte file header, the 48-byte format chunk, the 8-byte data
            // header and one stereo frame of 8 bytes. The value is therefore the first channel of
            // frame 1, samples[2] = 0.9 * sin(0.1), about 0.09, put together from its lowest byte
            // up.
            const int32_t v = static_cast<int32_t>(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                                   (uint32_t(b[3]) << 24));
            EXPECT_NEAR(v / 2147483648.0, samples[2], 2e-5);
        }
    }
}

TEST(WaveFile, LoopCueAndInfoRoundTrips)
{
    CWaveFile out(48000, 16, 1000, 1, 1);
    // Root note 60 tuned up by 25 cents, looping from frame 100 to 900.
    out.SetLoop(60, 25, 100, 900);
    out.AddCueChunk()->AddCuePoint(0);
    out.GetCueChunk()->AddCuePoint(500);
    out.AddMetadataChunk()->SetText(MakeChunkId('I', 'C', 'M', 'T'), "odd");   // 4 bytes with its zero
    out.GetMetadataChunk()->SetText(MakeChunkId('I', 'N', 'A', 'M'), "even"); // 5 bytes: a pad byte
    out.GetMetadataChunk()->SetText(MakeChunkId('I', 'C', 'O', 'P'), std::string(300, 'x').c_str());
    const std::vector<uint8_t> bytes = WriteToBytes(out);
    SRead in(bytes);
    const CWaveSamplerChunk* sampler = in.file.GetSamplerChunk();
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->GetHeader().unityNote, 60u);
    // 25 cents are 25 * 256 / 100 = 64 parts of 256 in a semitone, and the header keeps them in
    // its top byte: 0x40000000.
    EXPECT_EQ(sampler->GetHeader().pitchFraction, static_cast<uint32_t>(25 * 256 / 100) << 24);
    // The period is in nanoseconds, rounded down: 20833 for 48000 Hz.
    EXPECT_EQ(sampler->GetHeader().samplePeriod, 1000000000u / 48000);
    EXPECT_EQ(sampler->GetHeader().manufacturer, 0x6372766Eu); // "crvn"
    ASSERT_EQ(sampler->GetLoopCount(), 1);
    EXPECT_EQ(sampler->GetLoop(0).start, 100u);
    EXPECT_EQ(sampler->GetLoop(0).end, 900u);
    ASSERT_NE(in.file.GetCueChunk(), nullptr);
    ASSERT_EQ(in.file.GetCueChunk()->GetCuePointCount(), 2);
    EXPECT_EQ(in.file.GetCueChunk()->GetCuePosition(1), 500u);
    const CWaveMetadataChunk* info = in.file.GetMetadataChunk();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetText(MakeChunkId('I', 'C', 'M', 'T')), "odd");
    EXPECT_STREQ(info->GetText(MakeChunkId('I', 'N', 'A', 'M')), "even");
    // Of the 300 characters set, 255 come back: longer texts are cut, not refused.
    EXPECT_EQ(std::string(info->GetText(MakeChunkId('I', 'C', 'O', 'P'))), std::string(255, 'x'));
    // An id that was not set gives null, not an empty string.
    EXPECT_EQ(info->GetText(MakeChunkId('I', 'P', 'R', 'D')), nullptr);
    ASSERT_NE(in.file.GetDataChunk(), nullptr);
    EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 1000);

    // The properties are read from the same bytes without a CWaveFile in the test. Here the pitch
    // fraction is the plain 64, not shifted into the top byte as in the sampler header.
    SSoundFileProperties properties;
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(ReadSoundFileProperties(&stream, &properties));
    EXPECT_TRUE(properties.hasLoop);
    EXPECT_EQ(properties.loopEnd, 900);
    EXPECT_EQ(properties.pitchFraction, 25 * 256 / 100);
    EXPECT_EQ(properties.cuePointCount, 2);
    EXPECT_EQ(properties.frameCount, 1000);
    EXPECT_EQ(properties.sampleRate, 48000);

    // Negative tunes: the note below and the rest of a semitone; start >= end: no loop.
    CWaveFile flat(44100, 16, 10, 1, 1);
    // 25 cents below note 60 is stored as note 59 plus 75 cents, and 75 * 256 / 100 = 192 goes
    // into the top byte. The fraction in the header is thus not negative.
    flat.SetLoop(60, -25, 8, 8);
    EXPECT_EQ(flat.GetSamplerChunk()->GetHeader().unityNote, 59u);
    EXPECT_EQ(flat.GetSamplerChunk()->GetHeader().pitchFraction, static_cast<uint32_t>(75 * 256 / 100) << 24);
    EXPECT_EQ(flat.GetSamplerChunk()->GetLoopCount(), 0);
    flat.SetLoop(60, 0, 2, 6); // a sampler chunk without a loop gets one
    ASSERT_EQ(flat.GetSamplerChunk()->GetLoopCount(), 1);
    EXPECT_EQ(flat.GetSamplerChunk()->GetLoop(0).end, 6u);
}

TEST(WaveFile, SamplerAndCueChunksAsTheirSizesSay)
{
    SBytes body;
    body.Chunk("fmt ", Format(1, 44100, 2, 16)).Chunk("data", Pcm16({1, 2, 3, 4}));
    SBytes smpl;
    // The header takes 36 bytes, and the chunk has 36 + 2 * 24 + 10 = 94. The 58 bytes after the
    // header hold two loops of 24 bytes, so the count of 7 must give way to the size.
    smpl.U32(1).U32(2).U32(22675).U32(64).U32(0).U32(0).U32(0).U32(7).U32(10); // count 7, 10 bytes extra
    for (uint32_t i = 0; i < 2; ++i)
        smpl.U32(i).U32(0).U32(10 * i).U32(10 * i + 5).U32(0).U32(0);
    smpl.Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    body.Chunk("smpl", smpl);
    SBytes cue;
    // The count of 9 is followed by only two points of 24 bytes. Both carry the id 7, and both
    // must be kept, so a repeated id does not merge points.
    cue.U32(9); // the size holds two
    for (uint32_t i = 0; i < 2; ++i)
        cue.U32(7).U32(0).Id("data").U32(0).U32(0).U32(100 * i + 50);
    body.Chunk("cue ", cue);
    SRead in(body.File("WAVE"));
    ASSERT_NE(in.file.GetSamplerChunk(), nullptr);
    EXPECT_EQ(in.file.GetSamplerChunk()->GetLoopCount(), 2);
    EXPECT_EQ(in.file.GetSamplerChunk()->GetLoop(1).end, 15u);
    ASSERT_EQ(in.file.GetCueChunk()->GetCuePointCount(), 2);
    EXPECT_EQ(in.file.GetCueChunk()->GetCuePosition(1), 150u);
    // Written back without the manufacturer data, with the loops it holds.
    const std::vector<uint8_t> again = WriteToBytes(in.file);
    SRead back(again);
    EXPECT_EQ(back.file.GetSamplerChunk()->GetLoopCount(), 2);
    EXPECT_EQ(back.file.GetSamplerChunk()->GetHeader().samplerDataSize, 0u);
    // The count written is that of the loops held, not the 7 that was read.
    EXPECT_EQ(back.file.GetSamplerChunk()->GetHeader().loopCount, 2u);
    EXPECT_EQ(back.file.GetCueChunk()->GetCuePointCount(), 2);
    EXPECT_EQ(back.file.GetDataChunk()->GetFrameCount(), 4);
}

TEST(WaveFile, UnusableFormatsGiveNoSamples)
{
    struct SCase
    {
        const char* what;
        int channels, rate, blockAlign, bits;
    };
    // Each case has one format the reader cannot turn into samples: no channels, a zero rate, a
    // block align that is zero or not a multiple of the channels, or a sample width it does not
    // take.
    const SCase cases[] = {
        {"no channels", 0, 44100, 2, 16}, {"block align 0", 1, 44100, 0, 16}, {"under 8 bits", 1, 44100, 1, 4},
        {"rate 0", 1, 0, 2, 16},          {"odd block align", 2, 44100, 3, 8}, {"8-byte samples", 1, 44100, 8, 64},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SBytes body;
        body.Chunk("fmt ", Format(c.channels, c.rate, c.blockAlign, c.bits)).Chunk("data", Pcm16({1, 2, 3, 4}));
        const std::vector<uint8_t> bytes = body.File("WAVE");
        // Both ways of reading must refuse the data while still keeping the format chunk, so
        // callers have to check the data chunk for null even when a format is there.
        for (bool load : {true, false})
        {
            SRead in(bytes, load, true);
            EXPECT_NE(in.file.GetFormatChunk(), nullptr);
            EXPECT_EQ(in.file.GetDataChunk(), nullptr);
            EXPECT_EQ(in.file.GetAudioBuffer(), nullptr);
        }
        CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        SSoundFileProperties properties;
        EXPECT_FALSE(ReadSoundFileProperties(&stream, &properties));
    }
    // 12 bits stored in 16: bytes per sample from the block align.
    SBytes twelve;
    // A block align of 2 with one channel gives two bytes per sample. The values are scaled by the
    // full 16 bits, not by 12: -0x4000 / 32768 = -0.5.
    twelve.Chunk("fmt ", Format(1, 44100, 2, 12)).Chunk("data", Pcm16({0x4000, -0x4000}));
    SRead in(twelve.File("WAVE"));
    ASSERT_NE(in.file.GetAudioBuffer(), nullptr);
    EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 2);
    EXPECT_FLOAT_EQ(in.file.GetAudioBuffer()->GetSamples()[1], -0.5f);
}

TEST(WaveFile, DataBeforeFormatIsReadOnceTheFormatIsKnown)
{
    SBytes body;
    // The reader cannot convert the samples when it meets them, as their width comes later; it has
    // to come back to them after "fmt ". The second sample is 0x2000 / 32768 = 0.25.
    body.Chunk("data", Pcm16({0x4000, 0x2000, 3})).Chunk("fmt ", Format(1, 44100, 2, 16));
    SRead in(body.File("WAVE"));
    ASSERT_NE(in.file.GetDataChunk(), nullptr);
    EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 3);
    EXPECT_FLOAT_EQ(in.file.GetAudioBuffer()->GetSamples()[1], 0.25f);
}

TEST(WaveFile, AiffChunksWithMarkersAndInstrumentLoops)
{
    SBytes body;
    body.big = true;
    SBytes inst;
    inst.big = true;
    // Root note 60, detune -10, the key and velocity ranges, then a gain of 0. The first loop has
    // play mode 1 and runs from marker 1 to marker 2; the second loop is off. Loops name markers
    // by id, so their frames are known only through "MARK".
    inst.Raw({60, static_cast<uint8_t>(-10), 0, 127, 1, 127}).U16(0).U16(1).U16(1).U16(2).U16(0).U16(0).U16(0);
    SBytes mark;
    mark.big = true;
    // Each marker is an id, a frame and a name led by its length. Length and name together must
    // take an even number of bytes: 3 + "abc" makes four, while 2 + "de" makes three and needs the
    // zero after it.
    mark.U16(2).U16(1).U32(100).Raw({3, 'a', 'b', 'c'}).U16(2).U32(300).Raw({2, 'd', 'e', 0});
    SBytes ssnd;
    ssnd.big = true;
    // The first two fields are the offset and block size of "SSND", eight bytes that are not
    // samples. 0xC000 is -0x4000 as a signed value and reads as -0.5.
    ssnd.U32(0).U32(0).U16(0x4000).U16(0xC000).U16(0x2000).U16(0);
    // "INST" stands before "MARK" on purpose: the loop can be resolved only once the markers that
    // follow have been read.
    body.Chunk("COMM", Common(1, 16, k48000)).Chunk("INST", inst).Chunk("MARK", mark).Chunk("SSND", ssnd);
    for (const char* form : {"AIFF", "AIFC"})
    {
        SCOPED_TRACE(form);
        SRead in(body.File(form));
        ASSERT_NE(in.file.GetFormatChunk(), nullptr);
        EXPECT_EQ(in.file.GetFormatChunk()->GetSampleRate(), 48000u);
        EXPECT_EQ(in.file.GetFormatChunk()->GetBlockAlign(), 2);
        ASSERT_NE(in.file.GetDataChunk(), nullptr);
        EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 4);
        EXPECT_FLOAT_EQ(in.file.GetAudioBuffer()->GetSamples()[1], -0.5f);
        ASSERT_NE(in.file.GetSamplerChunk(), nullptr);
        // For AIFF the header field holds the detune in cents as it stands, with its sign, unlike
        // the shifted fraction that SetLoop stores.
        EXPECT_EQ(static_cast<int32_t>(in.file.GetSamplerChunk()->GetHeader().pitchFraction), -10);
        ASSERT_EQ(in.file.GetSamplerChunk()->GetLoopCount(), 1);
        EXPECT_EQ(in.file.GetSamplerChunk()->GetLoop(0).start, 100u);
        EXPECT_EQ(in.file.GetSamplerChunk()->GetLoop(0).end, 300u);
    }
    // A count past the chunk: only the markers the chunk holds, and the next chunk still reads.
    SBytes overCount;
    overCount.big = true;
    SBytes bigMark;
    bigMark.big = true;
    // The chunk claims 500 markers but its 10 bytes hold one, with an empty name and its pad byte.
    bigMark.U16(500).U16(1).U32(100).Raw({0, 0});
    overCount.Chunk("COMM", Common(1, 16, k48000)).Chunk("MARK", bigMark).Chunk("SSND", ssnd);
    SRead in(overCount.File("AIFF"));
    ASSERT_NE(in.file.GetCueChunk(), nullptr);
    EXPECT_EQ(in.file.GetCueChunk()->GetCuePointCount(), 1);
    ASSERT_NE(in.file.GetDataChunk(), nullptr);
    EXPECT_EQ(in.file.GetDataChunk()->GetFrameCount(), 4);
}

TEST(WaveFile, SoxFilesReadAsSoxDecodesThem)
{
    // Without sox there is nothing to compare with, so the test is skipped, not failed.
    if (!HaveSox())
        GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
    const std::filesystem::path dir = testsupport::FreshTestFolder("sox");
    struct SCase
    {
        const char* name;
        const char* options; // output format options
        int rate, channels, bits;
        float tolerance;
    };
    // Zero tolerance means the samples must match exactly, which is asked of the 8-bit, 16-bit and
    // float files; 24-bit and 32-bit integers may differ by 2e-5.
    const SCase cases[] = {
        {"u8.wav", "-b 8 -e unsigned-integer", 22050, 1, 8, 0.0f},
        {"s16.aiff", "-b 16", 48000, 2, 16, 0.0f},
        {"s24.aiff", "-b 24", 44100, 1, 24, 2e-5f},
        {"s8.aiff", "-b 8", 32000, 1, 8, 0.0f},
        {"s16.aifc", "-b 16 -t aifc", 96000, 2, 16, 0.0f},
        {"s24.wav", "-b 24", 44100, 2, 24, 2e-5f},
        {"f32.wav", "-b 32 -e floating-point", 44100, 1, 32, 0.0f},
        // 32-bit integers, not floats: sox writes them in the extensible format.
        {"s32.wav", "-b 32 -e signed-integer", 44100, 2, 32, 2e-5f},
        {"s32.aiff", "-b 32", 48000, 1, 32, 2e-5f},
        {"f32s.wav", "-b 32 -e floating-point", 44100, 3, 32, 0.0f},
        {"f32.aifc", "-b 32 -e floating-point -t aifc", 44100, 1, 32, 0.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir / c.name;
        // Makes the file at this path and returns the samples to expect from it; an empty result
        // means sox failed, and comparing would then prove nothing.
        const std::vector<float> oracle = MakeSoxFixture(file, c.rate, c.channels, c.options);
        ASSERT_FALSE(oracle.empty()) << "sox could not make or decode " << c.name;
        const std::vector<uint8_t> bytes = ReadWholeFile(file);
        SRead in(bytes);
        ASSERT_NE(in.file.GetFormatChunk(), nullptr);
        EXPECT_EQ(in.file.GetFormatChunk()->GetSampleRate(), static_cast<uint32_t>(c.rate));
        EXPECT_EQ(in.file.GetFormatChunk()->GetChannels(), c.channels);
        ASSERT_NE(in.file.GetAudioBuffer(), nullptr);
        const CAudioBuffer* buffer = in.file.GetAudioBuffer();
        ASSERT_EQ(static_cast<size_t>(buffer->GetLength(false)), oracle.size());
        for (size_t i = 0; i < oracle.size(); ++i)
            ASSERT_NEAR(buffer->GetSamples()[i], oracle[i], c.tolerance) << i;
    }
}

TEST(WaveFile, MutatedFilesNeverReadOutOfBounds)
{
    // A WAV with every chunk kind and an AIFF with markers and a loop, mutated with fixed seeds.
    CWaveFile out(44100, 16, 64, 2, 1);
    // The loop and the cue point lie inside the 64 frames, so the file is valid until it is
    // mutated.
    out.SetLoop(60, 10, 4, 40);
    out.AddCueChunk()->AddCuePoint(3);
    out.AddMetadataChunk()->SetText(MakeChunkId('I', 'C', 'M', 'T'), "comment");
    const std::vector<uint8_t> wav = WriteToBytes(out);
    SBytes aiffBody;
    aiffBody.big = true;
    SBytes inst, mark, ssnd;
    inst.big = mark.big = ssnd.big = true;
    inst.Raw({60, 0, 0, 127, 1, 127}).U16(0).U16(1).U16(1).U16(2).U16(0).U16(0).U16(0);
    mark.U16(2).U16(1).U32(1).Raw({3, 'a', 'b', 'c'}).U16(2).U32(3).Raw({0, 0});
    ssnd.U32(0).U32(0);
    // 32 values are 16 stereo frames, so the markers at 1 and 3 fall inside them; the largest
    // value, 31000, still fits in 16 signed bits.
    for (int i = 0; i < 32; ++i)
        ssnd.U16(static_cast<uint32_t>(i * 1000));
    aiffBody.Chunk("COMM", Common(2, 16, k48000)).Chunk("INST", inst).Chunk("MARK", mark).Chunk("SSND", ssnd);
    const std::vector<uint8_t> aiff = aiffBody.File("AIFF");

    // One generator serves all rounds of both files, so the bytes of a round depend on every round
    // before it; to repeat a failing round, run from the start.
    std::mt19937 random(29);
    for (const std::vector<uint8_t>* original : {&wav, &aiff})
        for (int round = 0; round < 2000; ++round)
        {
            // Each round damages a new copy, so that edits do not pile up until the file is no
            // longer recognised.
            std::vector<uint8_t> bytes = *original;
            Mutate(bytes, random);
            SRead loaded(bytes, true, true);
            SRead measured(bytes, false, true);
            CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
            SSoundFileProperties properties;
            // The result is ignored, since a mutated file may or may not still be readable; the
            // call only has to return.
            ReadSoundFileProperties(&stream, &properties);
            // Never more samples than the bytes could hold.
            if (const CAudioBuffer* buffer = loaded.file.GetAudioBuffer())
            {
                // Even the narrowest samples take one byte each, so the byte count is an upper
                // limit for every format, whatever sizes the damaged headers claim.
                ASSERT_LE(static_cast<int64_t>(buffer->GetLength(false)), static_cast<int64_t>(bytes.size()));
            }
        }
}
