// The sample editor's waveform view over a ten-minute stereo sample at 44100 Hz: SetVisibleRange
// fills the display columns of a 440-pixel waveform, for the whole sample (what every new region
// shows) and for a zoomed minute (goal: 8 ms each), and the first display of a new region.
#include "foundation/Stream.h"
#include "gui/editors/SampleWaveformView.h"
#include "platform/vstgui/vstgui.h"
#include "samples/SampleData.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzRegion.h"
#include "samples/WaveFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace VSTGUI;
namespace fs = std::filesystem;

namespace
{
constexpr int32_t kRate = 44100;
constexpr int32_t kFrames = kRate * 600;

// The sample, written once as a 16-bit stereo WAV into a folder of this run and read back.
struct SLongSample
{
    SLongSample()
    {
        RegisterSfzSchemas();
        folder = fs::temp_directory_path() / ("velmora-bench-waveform-" + std::to_string(getpid()));
        fs::create_directories(folder);
        const std::string path = (folder / "long.wav").string();
        {
            CWaveFile wave(kRate, 16, kFrames, 2, 1);
            float* s = wave.GetDataChunk()->GetSamples();
            for (int32_t i = 0; i < kFrames; ++i)
            {
                const float v = float(0.6 * std::sin(i * 0.0137) * (0.5 + 0.5 * std::sin(i * 1.3e-5)));
                s[2 * size_t(i)] = v;
                s[2 * size_t(i) + 1] = -v;
            }
            CMyFileStream out(path.c_str(), kFileModeWrite);
            wave.Write(&out, true, false);
        }
        sample = std::make_unique<CSampleData>(0, "long.wav", "User", nullptr, path.c_str());
        sample->AddReference();
        region = new CSfzRegion();
        region->BindSample(sample.get());
    }
    ~SLongSample()
    {
        region->Release();
        sample->Release();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    fs::path folder;
    std::unique_ptr<CSampleData> sample;
    CSfzRegion* region = nullptr;
};

SLongSample& Long()
{
    static SLongSample s;
    return s;
}

void RunVisibleRange(benchmark::State& state, int32_t start, int32_t end)
{
    SLongSample& s = Long();
    if (s.sample->GetFrameCount() != kFrames || s.sample->GetChannelCount() != 2 || !s.sample->GetSamples())
    {
        state.SkipWithError("the long sample did not load");
        return;
    }
    CParameter* none[CSampleWaveformView::kPositionCount] = {};
    auto view = std::make_unique<CSampleWaveformView>(CRect(0, 0, 486, 160), nullptr, none,
                                                      int(CSampleWaveformView::kPositionCount), nullptr, nullptr,
                                                      SSampleWaveformLook(), nullptr, nullptr, nullptr);
    view->SetRegion(s.region);
    bool toggle = false;
    for (auto _ : state)
    {
        // Two ranges one frame apart, so every call fills the columns anew.
        toggle = !toggle;
        view->SetVisibleRange(start, end - (toggle ? 1 : 0));
        benchmark::DoNotOptimize(view->GetDisplay().data());
    }
    state.counters["columns"] = double(view->GetDisplay().size() / 2);
}
}  // namespace

static void BM_SampleWaveformWholeSample(benchmark::State& state)
{
    RunVisibleRange(state, 0, kFrames);
}
BENCHMARK(BM_SampleWaveformWholeSample)->Unit(benchmark::kMillisecond);

static void BM_SampleWaveformOneMinute(benchmark::State& state)
{
    RunVisibleRange(state, kRate * 240, kRate * 300);
}
BENCHMARK(BM_SampleWaveformOneMinute)->Unit(benchmark::kMillisecond);

// A new region: the view's block tables are built over the whole sample before its first columns.
static void BM_SampleWaveformNewRegion(benchmark::State& state)
{
    SLongSample& s = Long();
    CParameter* none[CSampleWaveformView::kPositionCount] = {};
    for (auto _ : state)
    {
        CSampleWaveformView view(CRect(0, 0, 486, 160), nullptr, none, int(CSampleWaveformView::kPositionCount),
                                 nullptr, nullptr, SSampleWaveformLook(), nullptr, nullptr, nullptr);
        view.SetRegion(s.region);
        benchmark::DoNotOptimize(view.GetDisplay().data());
    }
}
BENCHMARK(BM_SampleWaveformNewRegion)->Unit(benchmark::kMillisecond);
