// Opening the editor window to its first drawn frame: the editor root builds its offscreen frame
// from a test skin (a panel of knobs, buttons and labels) and the frame draws once, at the skin's
// 100 % and 200 % variants; each iteration closes the window again. Milliseconds.
#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/root/Velmora3Editor.h"
#include "gui/skins/SkinList.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace
{
// A main window of 640 x 400 with a header row and a grid of 24 knobs with labels.
std::string BenchSkin()
{
    std::string views;
    for (int i = 0; i < 24; ++i)
    {
        const int x = 16 + (i % 8) * 76, y = 64 + (i / 8) * 100;
        views += "<CMultiKnob controlId=\"EAS" + std::to_string(i % 8 + 1) + "\" left=\"" + std::to_string(x) +
                 "\" top=\"" + std::to_string(y) + "\" right=\"" + std::to_string(x + 48) + "\" bottom=\"" +
                 std::to_string(y + 48) + "\"/>";
        views += "<CTextLabel left=\"" + std::to_string(x) + "\" top=\"" + std::to_string(y + 52) + "\" right=\"" +
                 std::to_string(x + 64) + "\" bottom=\"" + std::to_string(y + 68) +
                 "\" text=\"Macro\" textStyle=\"Label\"/>";
    }
    return "<?xml version=\"1.0\"?><!-- name=\"Bench Open\" application=\"Velmora3\" scaleFactor=\"100\" "
           "chunkVersion=\"75\" -->\n<Skin name=\"Bench Open\" author=\"Bench\" shortdescription=\"Bench\" "
           "presetname=\"Init\" versionMajor=\"3\" versionMinor=\"2\">"
           "<NamedColors><Color name=\"Back\" color=\"181E2AFF\"/><Color name=\"Text\" color=\"D6DEEBFF\"/>"
           "</NamedColors><Styles><Style name=\"Back\" backColor=\"Back\"/><Style name=\"Label\" foreColor=\"Text\" "
           "fontFamily=\"DejaVu Sans\" fontSize=\"11\" textAlign=\"Left\" transparent=\"true\"/></Styles>"
           "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
           "<CFrame right=\"640\" bottom=\"400\" backgroundStyle=\"Back\">"
           "<CTextLabel left=\"16\" top=\"16\" right=\"300\" bottom=\"40\" text=\"Velmora 3\" textStyle=\"Label\"/>" +
           views + "</CFrame></CDialog></Interfaces></Skin>\n";
}

struct SOpenBench
{
    SOpenBench()
    {
        char pattern[] = "/tmp/velmora-bench-open-XXXXXX";
        home = mkdtemp(pattern);
        setenv("VELMORA3_HOME", home.c_str(), 1);
        if (!std::getenv("VELMORA3_DATA_DIR"))
            setenv("VELMORA3_DATA_DIR", "data", 1);
        const std::string metadata = std::string(std::getenv("VELMORA3_DATA_DIR")) + "/Resources/ParameterMetadata.xml";
        LoadParameterMetadata(metadata.c_str(), nullptr, "Velmora3");
        RegisterSoundModules();
        ResolveFolders();
        char user[1024] = {};
        GetFolderPath(user, sizeof(user), kFolderUserFiles);
        const fs::path skin = fs::path(user) / "Skins" / "Bench Open";
        fs::create_directories(skin);
        std::ofstream(skin / "interface.xml", std::ios::binary) << BenchSkin();
        CSkinList::ReleaseInstance();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CVelmora3Editor>(synth.get());
        editor->SetPlatformType(PlatformType::kOffscreen);
    }
    ~SOpenBench()
    {
        editor.reset();
        synth.reset();
        CSkinList::ReleaseInstance();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    // The preset's own skin becomes the variant of that display name.
    bool Choose(const char* displayName)
    {
        CSkinList* list = CSkinList::GetInstance();
        const int index = list ? list->IndexOfSkin(displayName) : -1;
        CParameter* own = synth->GetRoot()->FindParameter("SSEL");
        if (index < 0 || !own)
            return false;
        own->SetValue(float(index), false, true);
        return true;
    }

    std::string home;
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CVelmora3Editor> editor;
};

SOpenBench& Bench()
{
    static SOpenBench bench;
    return bench;
}

// The skin library picks the variant for the monitor: a monitor just large enough for it.
void OpenToFirstFrame(benchmark::State& state, const char* variant, int monitorWidth, int monitorHeight)
{
    SOpenBench& b = Bench();
    b.editor->SetMonitorSize(monitorWidth, monitorHeight);
    if (!b.Choose(variant))
    {
        state.SkipWithError("the bench skin is not in the skin list");
        return;
    }
    int width = 0;
    for (auto _ : state)
    {
        if (!b.editor->OpenEditorWindow(nullptr))
        {
            state.SkipWithError("the bench skin did not open");
            return;
        }
        auto* platform = static_cast<COffscreenPlatformFrame*>(b.editor->GetFrame()->getPlatformFrame());
        platform->render(true);
        benchmark::DoNotOptimize(platform->getBitmap());
        width = int(b.editor->GetFrame()->getViewSize().getWidth());
        state.PauseTiming();
        b.editor->CloseEditorWindow();
        state.ResumeTiming();
    }
    state.counters["frame_width"] = width;
}

void BM_EditorOpenToFirstFrame100(benchmark::State& state)
{
    OpenToFirstFrame(state, "Bench Open", 800, 500);
}
BENCHMARK(BM_EditorOpenToFirstFrame100)->Unit(benchmark::kMillisecond);

void BM_EditorOpenToFirstFrame200(benchmark::State& state)
{
    OpenToFirstFrame(state, "Bench Open-200%", 1400, 900);
}
BENCHMARK(BM_EditorOpenToFirstFrame200)->Unit(benchmark::kMillisecond);
}  // namespace
