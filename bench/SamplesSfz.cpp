// Sfz maps: reading a map of 1000 regions (whole text to a prepared map), and the note lookup of
// a map of 128 regions taking turns in round-robin sets (ns per lookup, sets advancing).
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// Every sample name finds one in-memory sample, so binding costs what a library lookup does.
struct SBenchLibrary : ISfzSampleLibrary
{
    // The schemas are registered before the first region is made, and both benchmarks build this
    // library before their map, so maps get them too.
    SBenchLibrary()
    {
        RegisterSfzSchemas();
        region = new CSfzRegion();
        region->BindSample(&placeholder);
    }
    // The destructor body runs before the members go, so the region is released while the
    // placeholder sample bound to it still exists.
    ~SBenchLibrary() override { region->Release(); }
    IResourceLibrary* GetSfzWaveTableManager() override { return nullptr; }
    CSampleData* GetSfzPlaceholderSample() override { return &placeholder; }
    CSfzRegion* GetSfzPlaceholderRegion() override { return region; }
    CSampleData* FindSfzSample(const char*) override { return &sample; }
    CSampleData* FindSfzArchiveSample(const SArchiveEntry*) override { return nullptr; }
    CSearchPathList* GetSfzSampleSearchPaths() override { return nullptr; }
    CSampleData placeholder{nullptr, 256};
    CSampleData sample{nullptr, 44100};
    CSfzRegion* region = nullptr;
};

// Each run of 100 regions gets a group of its own with a velocity band 12 wide: region 250 falls
// in group 2, velocities 24 to 35. With 1000 regions the last band is 108 to 119.
std::string MapText(int regions)
{
    std::string text = "<control> default_path=Samples\\Piano\\\r\n<global> volume=-3 amp_veltrack=80\r\n";
    for (int i = 0; i < regions; ++i)
    {
        if (i % 100 == 0)
            text += "<group> group_label=Layer" + std::to_string(i / 100) + " lovel=" + std::to_string(i / 100 * 12) +
                    " hivel=" + std::to_string(i / 100 * 12 + 11) + "\r\n";
        // Integer arithmetic spreads 100 regions over the 88 keys 21 to 108, so some keys get two:
        // i % 100 of 0 and 1 both give 21, and 99 gives 21 + 87 = 108.
        const int key = 21 + (i % 100) * 88 / 100;
        text += "<region> sample=Piano " + std::to_string(key) + " v" + std::to_string(i / 100) +
                ".wav lokey=" + std::to_string(key) + " hikey=" + std::to_string(key) +
                " pitch_keycenter=" + std::to_string(key) + " tune=-3 loop_mode=one_shot fadeout=200 // note\r\n";
    }
    return text;
}

void BM_SfzParse1000Regions(benchmark::State& state)
{
    SBenchLibrary library;
    const std::string text = MapText(1000);
    // One map object is read again in every iteration, so whatever a read does with the content of
    // the one before is part of the time.
    CSfzFile map(0, "bench", "User", &library, "");
    for (auto _ : state)
    {
        // A new stream for each read starts at the beginning of the text, which is built once
        // outside the timed loop.
        CMyMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
        map.ReadFromStream(&stream);
        benchmark::DoNotOptimize(map.GetGroupCount());
    }
    state.counters["regions"] = 1000;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SfzParse1000Regions)->Unit(benchmark::kMillisecond);

// 32 keys x 4 round-robin positions in one group, notes spread over the keys.
void BM_SfzFindRegionsForNote(benchmark::State& state)
{
    SBenchLibrary library;
    std::string text = "<group> seq_length=4 lovel=1 hivel=127\r\n";
    for (int key = 0; key < 32; ++key)
        for (int position = 1; position <= 4; ++position)
            text += "<region> sample=s.wav key=" + std::to_string(40 + key) + " seq_position=" +
                    std::to_string(position) + "\r\n";
    CSfzFile map(0, "bench", "User", &library, "");
    CMyMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
    map.ReadFromStream(&stream);
    // Four regions share each key, so eight places hold even a result with all of them.
    CSfzRegion* out[8];
    int32_t count = 0;
    int32_t note = 0;
    for (auto _ : state)
    {
        // The mask keeps the key within 40 to 71, and the 33rd call is back at 40. Each key comes
        // up once in 32 calls, so 128 calls give every key four turns.
        map.FindRegionsForNote(40 + (note++ & 31), 100, nullptr, out, count, true, 0, 120.0f);
        benchmark::DoNotOptimize(out[0]);
    }
    state.counters["regions"] = 128;
}
BENCHMARK(BM_SfzFindRegionsForNote)->Unit(benchmark::kNanosecond);
} // namespace
