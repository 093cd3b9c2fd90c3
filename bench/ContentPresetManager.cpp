// The preset manager's start-up scan of 2000 preset files, cold (every header read, the cache
// written) and from the metadata cache, and filtering 20000 records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "content/PresetManager.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"

namespace
{
namespace fs = std::filesystem;

// A stand-alone set of services for the preset manager: settings read as zero, writes are dropped,
// and only the folder paths carry information, all of them below root.
class CBenchServices final : public ISynthServices
{
public:
    std::string root;
    int GetSampleRate() const override { return 44100; }
    int GetGlobalSetting(int) const override { return 0; }
    float GetGlobalSettingFloat(int) const override { return 0.0f; }
    void SetGlobalSetting(int, int) override {}
    void SetGlobalSettingFloat(int, float) override {}
    void SetGlobalSettingText(int, const char*) override {}
    int GetGlobalMidiMappingCount() const override { return 0; }
    void GetGlobalMidiMapping(int, char*, int16_t*, int16_t*) const override {}
    void GetFolderPath(char* dest, int length, int number) const override
    {
        // Number 22 becomes root/folder22, for example. snprintf cuts a path that is too long for
        // the buffer and still ends it with a null byte.
        std::snprintf(dest, size_t(length), "%s/folder%d", root.c_str(), number);
    }
};

// A temporary folder of 2000 preset files in 20 sub-folders, removed at exit.
struct SPresetFolder
{
    // Registered by address in the constructor, so it has to stay in place for as long as the
    // registration lasts; the static in Folder() sees to that.
    CBenchServices services;
    SPresetFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        services.root = mkdtemp(buffer.data()) ? buffer.data() : "";
        SetSynthServices(&services);
        // Filled once and saved 2000 times, so the preset files differ in path and name but not in
        // the data given here.
        QVChunkDataParser p;
        p.SetShort("VERS", 71);
        p.SetShort("NKSV", 15);
        p.SetString("PCT1", "Bass%Lead%");
        p.SetString("PCT2", "Modern%");
        p.SetString("PATT", "Warm%Bright%");
        p.SetString("PAUT", "Bench Author");
        p.SetString("PBNK", "Bench Bank");
        std::vector<uint8_t> body(4000, 3);
        p.SetBlob("L1.M.ob0", body.data(), int(body.size()));
        for (int i = 0; i < 2000; ++i)
        {
            // Puts 100 files in each sub-folder: preset 0 goes to Sub0 and preset 1999 to Sub19.
            // The name folder22 must match what GetFolderPath forms for number 22.
            const fs::path dir = fs::path(services.root) / "folder22" / "Presets" / ("Sub" + std::to_string(i / 100));
            fs::create_directories(dir);
            p.SaveFile((dir / ("Preset " + std::to_string(i) + ".vlpr")).string().c_str(), kProductCodeVL3,
                       kTypeCodeVL3);
        }
    }
    ~SPresetFolder()
    {
        // Unregistered before the member services is destroyed, which happens after this body, so
        // that no pointer to a dead object remains.
        SetSynthServices(nullptr);
        std::error_code ignored;
        if (!services.root.empty())
            fs::remove_all(services.root, ignored);
    }
    // Must name the file that the manager uses as its cache, because the cold bench deletes it by
    // this path.
    std::string Cache() const { return services.root + "/folder22/VelmoraPresets.xml"; }
};

SPresetFolder& Folder()
{
    static SPresetFolder folder;
    return folder;
}

void BM_ScanPresetsCold(benchmark::State& state)
{
    SPresetFolder& folder = Folder();
    for (auto _ : state)
    {
        // The cache goes before every pass, or the passes after the first could read it instead of
        // the preset files. A missing file is no error, and the deletion is part of the measured
        // time.
        std::error_code ignored;
        fs::remove(folder.Cache(), ignored);
        CPresetManager manager;
        manager.LoadPresets();
        benchmark::DoNotOptimize(manager.GetPresetCount(0));
    }
    // Counts presets rather than passes, so the rate reads as presets per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_ScanPresetsCold)->Unit(benchmark::kMillisecond);

void BM_ScanPresetsFromCache(benchmark::State& state)
{
    // Called for its effects: it writes the preset files and registers the services, which has to
    // happen before a manager is made.
    SPresetFolder& folder = Folder();
    {
        // An untimed pass loads the presets and saves their metadata, so the first timed pass
        // already finds a cache. The inner block destroys this manager before timing starts.
        CPresetManager manager;
        manager.LoadPresets();
        manager.SavePresetMetadata();
    }
    for (auto _ : state)
    {
        CPresetManager manager;
        manager.LoadPresets();
        benchmark::DoNotOptimize(manager.GetPresetCount(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
    (void)folder;
}
BENCHMARK(BM_ScanPresetsFromCache)->Unit(benchmark::kMillisecond);

void BM_FilterPresets(benchmark::State& state)
{
    CPresetManager manager;
    static const char* categories[] = {"Bass%", "Lead%Pluck%", "Pad%", "Keys%Bell%", "Drums%"};
    for (int i = 0; i < 20000; ++i)
    {
        const std::string path = "/bench/Preset " + std::to_string(i) + ".vlpr";
        // The records exist only in memory; no files stand behind these paths. The categories take
        // turns, 4000 records each, and every third record, starting with 0, is by Author B.
        manager.AddPreset(71, kProductCodeVL3, 1700000000 + i, 0, path.c_str(), "", uint64_t(i), categories[i % 5],
                          "Modern%", "Warm%", i % 3 ? "Author A" : "Author B", "", "");
    }
    std::vector<SPresetInfo*> out;
    for (auto _ : state)
    {
        // The categories asked for occur in two of the five sets, Pad% (i % 5 is 2) and Keys%Bell%
        // (i % 5 is 3), so 8000 of the 20000 records carry one of them.
        manager.FilterPresets(out, "Pad%Bell%", "", "", "(All)", "(All)", "preset 1", 0, 0, 0, false, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 20000);
}
BENCHMARK(BM_FilterPresets)->Unit(benchmark::kMicrosecond);
} // namespace
