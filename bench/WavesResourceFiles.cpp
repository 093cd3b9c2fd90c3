// The browser's filter over the library's entry list: 5000 waveform entries plus the built-ins.
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// Times the library's filter call on a large synthetic entry list. A fixture fills a library with
// waveform entries spread over folders, lets it build its list once and marks some entries as
// favourites. The benchmark then repeats one of four filter settings on that same library and
// reports the list size and the number of entries found.
constexpr int kEntries = 5000;

// The constructor does all the work in a fixed order: add the entries while the start-up flag is
// set, clear it, filter once, and then mark favourites in the list that exists by then.
struct SBenchLibrary
{
    SBenchLibrary()
    {
        library.SetStartingUp(true);
        const char* origins[] = {"Factory", "Expansions", "User"};
        for (int i = 0; i < kEntries; ++i)
        {
            // Since 3 and 40 share no factor, the entries spread over 120 folders; i = 41 lands in
            // set 1 of Expansions.
            const std::string folder = std::string(origins[i % 3]) + "\\Set " + std::to_string(i % 40);
            const std::string name = "Pad " + std::to_string(i);
            const std::string path = "/lib/" + folder + "/" + name + ".vlwf";
            library.AddSingleCycleWaveform(new CSingleCycleWaveform(library.GetSingleCycleWaveformCount(), name.c_str(),
                                                                    folder.c_str(), &library, path.c_str(), 0));
        }
        library.SetStartingUp(false);
        std::vector<CResourceFile*> out;
        // The first filter builds the sorted list; the benchmark times the filter alone.
        library.FilterResourceFiles(out, "", "", false, true, true, true, true, true);
        // Marks entries 0, 50, 100 and so on, which leaves the favourites filter a small share to
        // find.
        for (size_t i = 0; i < library.GetResourceFiles().size(); i += 50)
            library.GetResourceFiles()[i]->SetFavourite(true);
    }
    CWaveTableManager library;
};

void BM_FilterResourceFiles(benchmark::State& state)
{
    // Static, so the costly fill happens once and the four filter settings run on the same entries
    // and favourites.
    static SBenchLibrary lib;
    const char* prefix = state.range(0) == 1 ? "Waveforms\\Expansions\\Set 1" : "";
    const char* name = state.range(0) == 2 ? "Pad 12" : "";
    const bool favourites = state.range(0) == 3;
    std::vector<CResourceFile*> out;
    for (auto _ : state)
    {
        lib.library.FilterResourceFiles(out, prefix, name, favourites, true, true, true, true, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["entries"] = static_cast<double>(lib.library.GetResourceFiles().size());
    // Read after the loop, so it reports what the last filter pass left in the vector.
    state.counters["listed"] = static_cast<double>(out.size());
}
// 0 everything, 1 a category prefix, 2 a name text, 3 favourites only.
BENCHMARK(BM_FilterResourceFiles)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"filter"})->Unit(benchmark::kMicrosecond);
} // namespace
