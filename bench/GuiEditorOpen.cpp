// Opening the editor window to its first drawn frame: the editor root builds its offscreen frame
// from a skin and the frame draws once, at the skin's 100 % and 200 % variants; each iteration
// closes the window again. Milliseconds. The skins: a small test skin (a panel of knobs and
// labels) and the two installed skins, read from the data folder (VELMORA3_DATA_DIR, else ./data).
#include "bench/BenchSkin.h"
#include "gui/skins/Skin.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace VSTGUI;

namespace
{
// A main window of 640 x 400 with a header row and a grid of 24 knobs with labels.
std::string BenchSkin()
{
    std::string views =
        "<CTextLabel left=\"16\" top=\"16\" right=\"300\" bottom=\"40\" text=\"Velmora 3\" textStyle=\"Label\"/>";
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
    const std::string resources =
        "<NamedColors><Color name=\"Back\" color=\"181E2AFF\"/><Color name=\"Text\" color=\"D6DEEBFF\"/>"
        "</NamedColors><Styles><Style name=\"Back\" backColor=\"Back\"/><Style name=\"Label\" foreColor=\"Text\" "
        "fontFamily=\"DejaVu Sans\" fontSize=\"11\" textAlign=\"Left\" transparent=\"true\"/></Styles>";
    return benchsupport::BenchSkinText("Bench Open", 640, 400, views, resources, "backgroundStyle=\"Back\"");
}

struct SOpenBench : benchsupport::CBenchSkinEditor
{
    SOpenBench() : CBenchSkinEditor("open", "Bench Open", BenchSkin()) {}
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

// An installed skin's variant on a monitor a quarter larger than its window each way, on which
// the skin library keeps the variant asked for.
void OpenInstalledToFirstFrame(benchmark::State& state, const char* variant)
{
    Bench();
    CSkinList* list = CSkinList::GetInstance();
    const int index = list ? list->IndexOfSkin(variant) : -1;
    CSkin* skin = index >= 0 ? list->GetSkin(index) : nullptr;
    if (!skin)
    {
        state.SkipWithError("the installed skin is not in the skin list (is the data folder found?)");
        return;
    }
    int width = 0, height = 0;
    skin->GetWindowSize(&width, &height);
    OpenToFirstFrame(state, variant, width * 5 / 4 + 1, height * 5 / 4 + 1);
}

void BM_EditorOpenToFirstFrameTranquilBlue100(benchmark::State& state)
{
    OpenInstalledToFirstFrame(state, "VL 3.5 Tranquil Blue");
}
BENCHMARK(BM_EditorOpenToFirstFrameTranquilBlue100)->Unit(benchmark::kMillisecond);

void BM_EditorOpenToFirstFrameTranquilBlue200(benchmark::State& state)
{
    OpenInstalledToFirstFrame(state, "VL 3.5 Tranquil Blue-200%");
}
BENCHMARK(BM_EditorOpenToFirstFrameTranquilBlue200)->Unit(benchmark::kMillisecond);

void BM_EditorOpenToFirstFrameDefault100(benchmark::State& state)
{
    OpenInstalledToFirstFrame(state, "VL3 Default");
}
BENCHMARK(BM_EditorOpenToFirstFrameDefault100)->Unit(benchmark::kMillisecond);

void BM_EditorOpenToFirstFrameDefault200(benchmark::State& state)
{
    OpenInstalledToFirstFrame(state, "VL3 Default-200%");
}
BENCHMARK(BM_EditorOpenToFirstFrameDefault200)->Unit(benchmark::kMillisecond);
}  // namespace
