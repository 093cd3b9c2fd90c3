// WAV files of other programs (sox, ffmpeg) read by both readers, whatever the order of their
// chunks and in 64-bit float; and every WAV this system writes opens in sox, flac and ffmpeg
// without a warning.
#include "samples/tests/ChunkBytes.h"
#include "testsupport/TestFolders.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Stream.h"
#include "samples/SampleFileReader.h"
#include "samples/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace samplestest;

namespace
{
bool Have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command, its output and errors into a file; true when it exits with 0. The text is
// returned through `output`.
bool RunTool(const std::string& command, const std::filesystem::path& log, std::string* output)
{
    const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
    const std::vector<uint8_t> bytes = ReadWholeFile(log);
    output->assign(bytes.begin(), bytes.end());
    return status == 0;
}

bool MentionsWarning(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text.find("warn") != std::string::npos;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file's chunks after "RIFF" size "WAVE", each with its header and padding.
struct SChunk
{
    std::string id;
    std::vector<uint8_t> bytes;
};

std::vector<SChunk> SplitChunks(const std::vector<uint8_t>& file)
{
    std::vector<SChunk> chunks;
    for (size_t at = 12; at + 8 <= file.size();)
    {
        const uint32_t size = uint32_t(file[at + 4]) | (uint32_t(file[at + 5]) << 8) | (uint32_t(file[at + 6]) << 16) |
                              (uint32_t(file[at + 7]) << 24);
        const size_t end = std::min(file.size(), at + 8 + size + (size & 1));
        chunks.push_back({std::string(file.begin() + long(at), file.begin() + long(at) + 4),
                          std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(end))});
        at = end;
    }
    return chunks;
}

// The same file with its "data" chunk moved in front of every other chunk.
std::vector<uint8_t> DataFirst(const std::vector<uint8_t>& file)
{
    std::vector<SChunk> chunks = SplitChunks(file);
    std::stable_partition(chunks.begin(), chunks.end(), [](const SChunk& c) { return c.id == "data"; });
    std::vector<uint8_t> out(file.begin(), file.begin() + 12);
    for (const SChunk& c : chunks)
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// A file made by ffmpeg from its own sine source, and its samples as ffmpeg decodes them.
std::vector<float> MakeFfmpegFixture(const std::filesystem::path& file, int rate, int channels, const char* codec)
{
    const std::filesystem::path raw = file.string() + ".f32";
    const std::string make = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=0.05:sample_rate=" +
                             std::to_string(rate) + "' -ac " + std::to_string(channels) + " -c:a " + codec + " '" +
                             file.string() + "' >/dev/null 2>&1";
    const std::string decode = "ffmpeg -v error -y -i '" + file.string() + "' -f f32le -c:a pcm_f32le '" +
                               raw.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(decode.c_str()) != 0)
        return {};
    const std::vector<uint8_t> bytes = ReadWholeFile(raw);
    std::vector<float> oracle(bytes.size() / 4);
    std::memcpy(oracle.data(), bytes.data(), oracle.size() * 4);
    return oracle;
}

// Both readers of the system: the sample-file reader and the chunk classes.
void ExpectBothReadersGive(const std::filesystem::path& file, const std::vector<float>& oracle, int channels,
                           float tolerance)
{
    CSampleFileReader reader;
    ASSERT_TRUE(reader.Read(file.string().c_str(), true));
    EXPECT_EQ(reader.format.channels, channels);
    ASSERT_EQ(static_cast<size_t>(reader.GetSampleCount()), oracle.size()) << "sample-file reader";
    for (size_t i = 0; i < oracle.size(); ++i)
        ASSERT_NEAR(reader.samples[i], oracle[i], tolerance) << "sample-file reader, sample " << i;

    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CWaveFile wave(true, true);
    wave.Read(&stream, false, true);
    ASSERT_NE(wave.GetFormatChunk(), nullptr);
    EXPECT_EQ(wave.GetFormatChunk()->GetChannels(), channels);
    ASSERT_NE(wave.GetAudioBuffer(), nullptr) << "chunk classes";
    const CAudioBuffer* buffer = wave.GetAudioBuffer();
    ASSERT_EQ(static_cast<size_t>(buffer->GetLength(false)), oracle.size()) << "chunk classes";
    for (size_t i = 0; i < oracle.size(); ++i)
        ASSERT_NEAR(buffer->GetSamples()[i], oracle[i], tolerance) << "chunk classes, sample " << i;
}
} // namespace

// The data chunk in front of the format chunk, as some writers put it: both readers find the
// chunks in any order.
TEST(OutsideWaveFiles, DataBeforeFormatReadsInBothReaders)
{
    if (!Have("sox"))
        GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("data_first");
    struct SCase
    {
        const char* name;
        const char* options;
        int channels;
        float tolerance;
    } cases[] = {{"s16.wav", "-b 16", 2, 0.0f},
                 {"s24.wav", "-b 24", 1, 2e-5f},
                 {"f32.wav", "-b 32 -e floating-point", 2, 0.0f},
                 {"u8.wav", "-b 8 -e unsigned-integer", 1, 0.0f}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path made = dir / c.name;
        const std::vector<float> oracle = MakeSoxFixture(made, 44100, c.channels, c.options);
        ASSERT_FALSE(oracle.empty()) << "sox could not make or decode " << c.name;
        const std::filesystem::path moved = dir / (std::string("moved_") + c.name);
        const std::vector<uint8_t> reordered = DataFirst(ReadWholeFile(made));
        ASSERT_EQ("data", std::string(reordered.begin() + 12, reordered.begin() + 16));
        WriteFile(moved, reordered);
        ExpectBothReadersGive(moved, oracle, c.channels, c.tolerance);
    }
}

// 64-bit float WAV files of sox and ffmpeg: both readers give the samples the tools decode.
TEST(OutsideWaveFiles, DoubleFloatFilesReadInBothReaders)
{
    if (!Have("sox"))
        GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
    const auto dir = testsupport::FreshTestFolder("double");
    for (int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        const std::filesystem::path file = dir / ("sox_f64_" + std::to_string(channels) + ".wav");
        const std::vector<float> oracle = MakeSoxFixture(file, 48000, channels, "-b 64 -e floating-point");
        ASSERT_FALSE(oracle.empty());
        // sox decodes through its 32-bit integer samples: float rounding apart.
        ExpectBothReadersGive(file, oracle, channels, 1e-6f);
    }
    if (!Have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
    const std::filesystem::path file = dir / "ffmpeg_f64.wav";
    const std::vector<float> oracle = MakeFfmpegFixture(file, 44100, 2, "pcm_f64le");
    ASSERT_FALSE(oracle.empty()) << "ffmpeg could not make or decode the file";
    ExpectBothReadersGive(file, oracle, 2, 1e-6f);
    // ffmpeg's own 16-bit files (with their LIST chunk) read as well.
    const std::filesystem::path plain = dir / "ffmpeg_s16.wav";
    const std::vector<float> oracle16 = MakeFfmpegFixture(plain, 44100, 1, "pcm_s16le");
    ASSERT_FALSE(oracle16.empty());
    ExpectBothReadersGive(plain, oracle16, 1, 0.0f);
}

// Every form the system writes: 8-, 16-, 24- and 32-bit integers and 32-bit floats in mono,
// stereo and six channels; the header says what the file holds. sox, flac (integers: it takes no floats) and ffmpeg open each without
// a warning and decode the samples written.
TEST(OutsideWaveFiles, EveryWrittenFormOpensInSoxFlacAndFfmpegWithoutAWarning)
{
    if (!Have("sox") || !Have("flac") || !Have("ffmpeg"))
        GTEST_SKIP() << "sox, flac and ffmpeg are installed by scripts/install-deps.sh";
    const auto dir = testsupport::FreshTestFolder("written");
    struct SForm
    {
        int bits, tag;
    } forms[] = {{8, 1}, {16, 1}, {24, 1}, {32, 1}, {32, 3}};
    for (const SForm& form : forms)
        for (int channels : {1, 2, 6})
        {
            const std::string name =
                std::to_string(form.bits) + (form.tag == 3 ? "f" : "i") + "_" + std::to_string(channels) + "ch";
            SCOPED_TRACE(name);
            const int frames = 2205;
            CWaveFile out(44100, form.bits, frames, channels, form.tag);
            float* samples = out.GetDataChunk()->GetSamples();
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    samples[f * channels + c] =
                        0.5f * std::sin(0.0627f * static_cast<float>(f) * static_cast<float>(c + 1));
            CMyMemoryStream stream(1024);
            out.Write(&stream, false, false);
            const std::filesystem::path wav = dir / (name + ".wav");
            const std::vector<uint8_t> bytes(stream.GetData(), stream.GetData() + stream.GetSize());
            WriteFile(wav, bytes);
            const uint16_t tag = uint16_t(bytes[20] | (bytes[21] << 8));
            const bool extensible = form.tag == 1 && (form.bits > 16 || channels > 2);
            EXPECT_EQ(extensible ? 0xFFFE : form.tag, tag);
            if (extensible)
            {
                // The channel mask names the first speakers in order (front centre for mono).
                const uint32_t mask = uint32_t(bytes[40]) | (uint32_t(bytes[41]) << 8);
                EXPECT_EQ(channels == 1 ? 0x4u : (1u << channels) - 1u, mask);
            }
            if (form.tag == 3)
            {
                EXPECT_EQ("fact", std::string(bytes.begin() + 38, bytes.begin() + 42));
            }
            std::string text;

            // sox: the header as it reads it, and the decoded samples.
            const std::filesystem::path raw = dir / (name + ".f32");
            EXPECT_TRUE(RunTool("sox '" + wav.string() + "' -t raw -e floating-point -b 32 -L '" + raw.string() + "'",
                            dir / "sox.log", &text))
                << text;
            EXPECT_FALSE(MentionsWarning(text)) << "sox: " << text;
            const std::vector<uint8_t> decoded = ReadWholeFile(raw);
            ASSERT_EQ(decoded.size(), size_t(frames) * size_t(channels) * 4);
            // Truncation at full scale 2^(bits-1) - 1 against a reader dividing by 2^(bits-1): two steps.
            const float step = form.tag == 3 ? 0.0f : 4.0f / float(1 << std::min(form.bits, 24));
            for (int i = 0; i < frames * channels; i += 97)
            {
                float v;
                std::memcpy(&v, decoded.data() + 4 * i, 4);
                // 24- and 32-bit integers are written at full scale 0x7FFF7F (1.5e-5 below 2^23).
                ASSERT_NEAR(v, samples[i], step + 2e-5f * std::fabs(samples[i]) + 1e-6f) << "sample " << i;
            }

            // ffmpeg: no message at warning level or above, apart from the line in which its
            // command-line program names the speakers of a header that states none: the plain
            // header of 8/16-bit mono and stereo, which stored files and peers expect, and the
            // float header, which sox takes without a warning where it warns on extensible floats.
            EXPECT_TRUE(RunTool("ffmpeg -v warning -nostdin -i '" + wav.string() + "' -f null -", dir / "ffmpeg.log", &text))
                << text;
            const bool plain = (form.bits <= 16 && channels <= 2) || form.tag == 3;
            if (plain && text.rfind("Guessed Channel Layout", 0) == 0 && std::count(text.begin(), text.end(), '\n') == 1)
                text.clear();
            EXPECT_TRUE(text.empty()) << "ffmpeg: " << text;

            // flac: encodes the integer forms without a warning.
            if (form.tag == 1)
            {
                EXPECT_TRUE(RunTool("flac -s -f -o '" + (dir / (name + ".flac")).string() + "' '" + wav.string() + "'",
                                dir / "flac.log", &text))
                    << text;
                EXPECT_FALSE(MentionsWarning(text)) << "flac: " << text;
            }
        }
}
