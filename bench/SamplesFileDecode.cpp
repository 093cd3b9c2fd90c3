// Sample file loading: FLAC decoding in times real time (16- and 24-bit stereo: the decoder fed
// in 4 KB pieces, and whole files loaded into floats by the sample file reader), and WAV loading
// in MB/s through the sample file reader and through the chunk classes.
#include "foundation/Stream.h"
#include "samples/FlacDecoder.h"
#include "samples/SampleFileReader.h"
#include "samples/WaveFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr int kRate = 44100;
constexpr int kFrames = kRate * 10;

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora_bench_XXXXXX";
    return mkdtemp(folder.data()) ? folder : std::string();
}

// Ten seconds of a stereo chord with a little noise, as a WAV of the given width.
void WriteWave(const std::string& path, int bits)
{
    CWaveFile wave(kRate, bits, kFrames, 2, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    uint32_t noise = 1;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            s[2 * i + c] = static_cast<float>(0.3 * std::sin(i * (0.031 + 0.002 * c)) + 0.2 * std::sin(i * 0.047) +
                                              0.001 * (static_cast<int>(noise >> 16) - 32768) / 32768.0);
        }
    CMyFileStream out(path.c_str(), kFileModeWrite);
    wave.Write(&out, true, false);
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Ten seconds of stereo encoded by the flac tool at its default level; empty without the tool.
std::vector<uint8_t> EncodeFlac(int bits)
{
    const std::string folder = TempFolder();
    if (folder.empty() || std::system("command -v flac >/dev/null 2>&1") != 0)
        return {};
    const std::string wav = folder + "/in.wav";
    const std::string flac = folder + "/in.flac";
    WriteWave(wav, bits);
    const std::string encode = "flac -s -f -5 -o '" + flac + "' '" + wav + "' >/dev/null 2>&1";
    const bool encoded = std::system(encode.c_str()) == 0;
    std::vector<uint8_t> bytes = encoded ? ReadAll(flac) : std::vector<uint8_t>();
    std::remove(wav.c_str());
    std::remove(flac.c_str());
    rmdir(folder.c_str());
    return bytes;
}

void BM_FlacDecode(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = EncodeFlac(bits);
    if (bytes.empty())
    {
        state.SkipWithError("needs a temporary folder and the flac tool");
        return;
    }
    std::vector<uint8_t> memory(static_cast<size_t>(FlacStateSize(65535, 8)));
    std::vector<int32_t> out(4096);
    int64_t samples = 0;
    for (auto _ : state)
    {
        void* decoder = FlacInit(memory.data(), 65535, 8);
        size_t at = 0;
        for (;;)
        {
            int32_t length = static_cast<int32_t>(std::min<size_t>(4096, bytes.size() - at));
            int32_t count = static_cast<int32_t>(out.size());
            const int32_t s = FlacProcess(decoder, bytes.data() + at, &length, out.data(), &count);
            at += static_cast<size_t>(length);
            samples += count;
            if (s == kFlacError || (length == 0 && count == 0 && s != kFlacStreamInfo && s != kFlacFrameDone))
                break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Audio seconds decoded per second of running: times real time.
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(samples) / 2.0 / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlacDecode)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_WavLoad(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::string folder = TempFolder();
    if (folder.empty())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string wav = folder + "/in.wav";
    WriteWave(wav, bits);
    CSampleFileReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.Read(wav.c_str(), true));
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * 2 * (bits / 8));
    std::remove(wav.c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_WavLoad)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// A whole FLAC file read into floats with its guard, as a sample resource loads it.
void BM_FlacLoad(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = EncodeFlac(bits);
    const std::string folder = TempFolder();
    if (bytes.empty() || folder.empty())
    {
        state.SkipWithError("needs a temporary folder and the flac tool");
        return;
    }
    const std::string path = folder + "/in.flac";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    CSampleFileReader reader;
    int64_t frames = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(reader.Read(path.c_str(), true));
        frames += reader.GetSampleCount() / 2;
    }
    state.counters["xRealTime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_FlacLoad)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// A WAV read through the chunk classes into an audio buffer with its statistics, as the waveform
// import and the wavetable processors read one.
void BM_WaveFileRead(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::string folder = TempFolder();
    if (folder.empty())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string wav = folder + "/in.wav";
    WriteWave(wav, bits);
    for (auto _ : state)
    {
        CMyFileStream stream(wav.c_str(), kFileModeRead);
        CWaveFile file(true, true);
        file.Read(&stream, true, true);
        benchmark::DoNotOptimize(file.GetAudioBuffer());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * 2 * (bits / 8));
    std::remove(wav.c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_WaveFileRead)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
} // namespace
