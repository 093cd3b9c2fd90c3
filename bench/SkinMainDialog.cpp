// The installed skins' main window: reading one skin's files from nothing (header, sections,
// layout and templates), and the editor root building "Main Dialog" for the initial preset while
// an audit listener counts every failed look-up (which must stay 0). Milliseconds, per skin.
#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/ViewTemplate.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace
{
// Counts over a whole benchmark run. The total is divided by the iterations only when it is
// reported.
class CCountingAudit : public ISkinAuditListener
{
public:
    void OnMissing(const char*, const char*, const tinyxml2::XMLElement*) override { ++misses; }
    int misses = 0;
};

// The one set-up shared by all benchmarks here: a temporary home folder, a synth, and an editor on
// that synth. The constructor's order matters, since the folders are resolved from an environment
// that has to be complete by then.
struct SSkinBench
{
    SSkinBench()
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/velmora-bench-skin-XXXXXX";
        home = mkdtemp(pattern);
        setenv("VELMORA3_HOME", home.c_str(), 1);
        // A data folder named by the caller is kept. The fallback is relative, so it works only
        // when the run starts in the directory that holds "data".
        if (!std::getenv("VELMORA3_DATA_DIR"))
            setenv("VELMORA3_DATA_DIR", "data", 1);
        data = std::getenv("VELMORA3_DATA_DIR");
        const std::string metadata = data + "/Resources/ParameterMetadata.xml";
        LoadParameterMetadata(metadata.c_str(), nullptr, "Velmora3");
        RegisterSoundModules();
        ResolveFolders();
        // Drops any skin list made before the folders were resolved, so that the next one is made
        // afterwards.
        CSkinList::ReleaseInstance();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CVelmora3Editor>(synth.get());
        editor->SetPlatformType(PlatformType::kOffscreen);
    }
    ~SSkinBench()
    {
        // The editor was built on a plain pointer to the synth, so it goes first. The home folder
        // is removed last, and the error code keeps a failed removal from throwing.
        editor.reset();
        synth.reset();
        CSkinList::ReleaseInstance();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    fs::path Folder(const char* name) const { return fs::path(data) / "Resources" / "Skins" / name; }
    // The preset's own skin becomes the installed skin at 100 %, on a monitor it fits.
    bool Choose(const char* name)
    {
        CSkinList* list = CSkinList::GetInstance();
        // A missing list and an unknown name both end as -1, which makes the function return false
        // before anything is changed.
        const int index = list ? list->IndexOfSkin(name) : -1;
        CParameter* own = synth->GetRoot()->FindParameter("SSEL");
        if (index < 0 || !own)
            return false;
        own->SetValue(float(index), false, true);
        int width = 0, height = 0;
        list->GetSkin(index)->GetWindowSize(&width, &height);
        // A quarter more than the window plus one pixel: a width of 1000 asks for a monitor of
        // 1251, of which the window takes just under 80 %.
        editor->SetMonitorSize(width * 5 / 4 + 1, height * 5 / 4 + 1);
        return true;
    }

    std::string home, data;
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CVelmora3Editor> editor;
};

// Built on the first call and kept until the process ends. Callers fetch it before their timed
// loop, so the set-up is in no figure.
SSkinBench& Bench()
{
    static SSkinBench bench;
    return bench;
}

void SkinLoad(benchmark::State& state, const char* name)
{
    SSkinBench& b = Bench();
    const fs::path folder = b.Folder(name);
    if (!fs::exists(folder / "interface.xml"))
    {
        state.SkipWithError("the skin is not installed");
        return;
    }
    int templates = 0;
    for (auto _ : state)
    {
        // The skin lives for one iteration, so its destruction is timed along with the loading.
        CSkin skin(nullptr, folder.string().c_str());
        skin.Load(nullptr);
        CSkinLayout* layout = skin.GetCurrentInterface();
        // A skin without a current layout counts as 0 templates and does not stop the run. The
        // counter shows the last iteration's number.
        templates = layout ? layout->GetTemplateCount() + layout->GetDialogCount() : 0;
        benchmark::DoNotOptimize(templates);
    }
    state.counters["templates"] = templates;
}

void MainDialogAuditBuild(benchmark::State& state, const char* name)
{
    SSkinBench& b = Bench();
    if (!b.Choose(name))
    {
        state.SkipWithError("the skin is not in the skin list");
        return;
    }
    CCountingAudit audit;
    // The listener is one for all templates and points at a local object, so it has to be taken
    // back before this function returns.
    CViewTemplateImpl::SetAuditListener(&audit);
    for (auto _ : state)
    {
        if (!b.editor->OpenEditorWindow(nullptr))
        {
            state.SkipWithError("the main window did not open");
            // Leaves only the loop: returning here would skip the reset below and leave the
            // listener pointing at a dead object.
            break;
        }
        benchmark::DoNotOptimize(b.editor->GetFrame());
        // Only the opening is timed. The window still has to be closed in every iteration so that
        // the next one builds it anew.
        state.PauseTiming();
        b.editor->CloseEditorWindow();
        state.ResumeTiming();
    }
    CViewTemplateImpl::SetAuditListener(nullptr);
    // kAvgIterations divides by the iteration count: 6 misses in 3 builds are shown as 2.
    state.counters["misses_per_build"] =
        benchmark::Counter(double(audit.misses), benchmark::Counter::kAvgIterations);
}

void BM_SkinLoadTranquilBlue(benchmark::State& state)
{
    SkinLoad(state, "VL 3.5 Tranquil Blue");
}
BENCHMARK(BM_SkinLoadTranquilBlue)->Unit(benchmark::kMillisecond);

void BM_SkinLoadDefault(benchmark::State& state)
{
    SkinLoad(state, "VL3 Default");
}
BENCHMARK(BM_SkinLoadDefault)->Unit(benchmark::kMillisecond);

void BM_MainDialogAuditBuildTranquilBlue(benchmark::State& state)
{
    MainDialogAuditBuild(state, "VL 3.5 Tranquil Blue");
}
BENCHMARK(BM_MainDialogAuditBuildTranquilBlue)->Unit(benchmark::kMillisecond);

void BM_MainDialogAuditBuildDefault(benchmark::State& state)
{
    MainDialogAuditBuild(state, "VL3 Default");
}
BENCHMARK(BM_MainDialogAuditBuildDefault)->Unit(benchmark::kMillisecond);
}  // namespace
