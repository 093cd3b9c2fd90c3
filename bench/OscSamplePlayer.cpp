// Sample player: ns per frame per region for looped regions, mono and stereo, at low, normal and
// high quality (and with a crossfaded loop), at a pitch that is not a whole ratio.
#include "modules/oscillators/SamplePlayer.h"

#include "dsp/DspTables.h"
#include "engine/MIDISynth.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "samples/WaveFile.h"
#include "BenchCpuTime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Drives CSamplePlayer directly, with SBenchOwner standing in for the synth voice and
// SBenchLibrary for the sample library. Each run writes a one-region SFZ text, parses it into a
// CSfzFile, starts one note and renders the loop repeatedly. The generated samples are built on
// first use and shared by later runs. This block length sizes both the owner's block and the
// output buffer, so the two have to stay equal.
constexpr int kBlock = 64;

// Answers the player's questions with constants: a held note, a fixed pitch, and chord and pitch
// factors of 1. The measured work is therefore the same in each block.
class SBenchOwner : public CMIDISynth, public ISamplePlayerOwner
{
public:
    SBenchOwner() : CMIDISynth(nullptr, 48000, nullptr, nullptr, nullptr, nullptr, 0)
    {
        // Set by hand because Render receives no frame count.
        m_blockSize = kBlock;
        m_reciprocalBlockSize = 1.0f / kBlock;
        m_noteState = kNoteHeld;
    }
    // Key 63 plus 300/2048 of a key, about 3.15 keys above the region's pitch_keycenter of 60. The
    // reading position therefore falls between samples and interpolation has real work to do.
    int32_t GetPitch() override { return 63 * 2048 + 300; }
    float GetSampleChordRatio(int) override { return 1.0f; }
    double GetSamplePitchFactor(int, float) override { return 1.0; }
};

// Every sample name finds the one sample of the channel count asked for.
struct SBenchLibrary : ISfzSampleLibrary
{
    // The sample is borrowed: the static pointers in StereoSample and MonoSample own it, and this
    // library does not free it.
    explicit SBenchLibrary(CSampleData* s) : sample(s)
    {
        RegisterSfzSchemas();
        region = new CSfzRegion();
        region->BindSample(&placeholder);
    }
    ~SBenchLibrary() override { region->Release(); }
    IResourceLibrary* GetSfzWaveTableManager() override { return nullptr; }
    CSampleData* GetSfzPlaceholderSample() override { return &placeholder; }
    CSfzRegion* GetSfzPlaceholderRegion() override { return region; }
    CSampleData* FindSfzSample(const char*) override { return sample; }
    CSampleData* FindSfzArchiveSample(const SArchiveEntry*) override { return nullptr; }
    CSearchPathList* GetSfzSampleSearchPaths() override { return nullptr; }
    CSampleData placeholder{nullptr, 256};
    CSampleData* sample;
    CSfzRegion* region = nullptr;
};

// A stereo sample has to come from a file: written once into a folder of its own, then removed.
CSampleData* StereoSample()
{
    static std::unique_ptr<CSampleData> sample = [] {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/osc_sample_player_XXXXXX";
        const char* dir = mkdtemp(pattern);
        const std::string path = std::string(dir ? dir : "/tmp") + "/stereo.wav";
        {
            // The inner scope ends the stream and the wave object before the file is read back
            // below.
            CWaveFile wave(44100, 16, 44100, 2, 1);
            float* s = wave.GetDataChunk()->GetSamples();
            // The index counts interleaved samples, so each channel advances 0.062 radians per
            // frame, twice the step of the mono sample.
            for (int i = 0; i < 44100 * 2; ++i)
                s[i] = static_cast<float>(0.5 * std::sin(i * 0.031));
            CMyFileStream out(path.c_str(), kFileModeWrite);
            wave.Write(&out, true, false);
        }
        auto data = std::make_unique<CSampleData>(0, "stereo.wav", "User", nullptr, path.c_str());
        data->AddReference();
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
        return data;
    }();
    return sample.get();
}

CSampleData* MonoSample()
{
    // Built in memory, with no file involved, and kept for the whole process so that later runs
    // reuse it.
    static std::unique_ptr<CSampleData> sample = [] {
        auto data = std::make_unique<CSampleData>(nullptr, 44100);
        float* s = data->GetSamples();
        for (int i = 0; i < 44100; ++i)
            s[i] = static_cast<float>(0.5 * std::sin(i * 0.031));
        return data;
    }();
    return sample.get();
}

void BM_SamplePlayerLooped(benchmark::State& state)
{
    BuildStaticTables();
    const bool stereo = state.range(0) == 2;
    const int quality = static_cast<int>(state.range(1));
    const bool crossfade = state.range(2) != 0;
    SBenchLibrary library(stereo ? StereoSample() : MonoSample());
    static const char* const qualities[] = {"low", "normal", "high"};
    // The loop from 1000 to 40000 lies inside the 44100-frame sample. With loop_continuous and a
    // held note, the region keeps sounding however many iterations the benchmark takes.
    std::string text = std::string("<region> sample=s.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=1000 "
                                   "loop_end=40000 quality=") +
                       qualities[quality];
    // The 2000 crossfade is far shorter than the 39000 loop.
    if (crossfade)
        text += " loop_crossfade_type=cosine loop_crossfade_length=2000";
    // The name s.wav in the text is resolved through the library, which ignores the name and
    // returns the sample chosen above.
    CSfzFile map(0, "bench", "User", &library, "");
    CMyMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
    map.ReadFromStream(&stream);
    SBenchOwner owner;
    // Declared last of the objects it depends on, so it is destroyed before the owner, the map and
    // the library.
    CSamplePlayer player(nullptr, &owner, 0);
    player.NoteOn(63, 100, nullptr, &map, 0.0f, true, true, true, 120.0f);
    std::vector<float> out(2 * kBlock);
    const double cpuStart = benchsupport::ThreadCpuSeconds();
    for (auto _ : state)
    {
        player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 0.8f, 0.8f);
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    // One region plays, so dividing by frames alone already gives the time per region.
    state.counters["ns_per_frame_per_region"] = (benchsupport::ThreadCpuSeconds() - cpuStart) * 1e9 / frames;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
// Six runs cover both channel counts at all three qualities; two more add the crossfade, at normal
// quality only.
BENCHMARK(BM_SamplePlayerLooped)
    ->ArgNames({"channels", "quality", "crossfade"})
    ->ArgsProduct({{1, 2}, {0, 1, 2}, {0}})
    ->Args({1, 1, 1})
    ->Args({2, 1, 1});
}  // namespace
