// The sample editor's regions map drawing a group of 1000 regions (a tenth of them selected, a note
// held) with its keyboard, scroll strip and grid, into a 1200 x 600 offscreen frame at 100 % and
// 200 % (goal: 8 ms per drawing).
#include "bench/BenchEngine.h"
#include "gui/editors/SampleRegionsView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "platform/vstgui/vstgui.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzRegion.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace VSTGUI;
namespace fs = std::filesystem;

namespace
{
// The style names Back, Item, Selected and Scroll are the ones the benchmark passes to Style(), so
// renaming one means changing both places.
const char* const kSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Skin name="Bench" version="1">
<NamedColors><Color name="Back" color="18202CFF"/><Color name="Raised" color="2C364AFF"/>
<Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/><Color name="Soft" color="52B6E666"/>
</NamedColors>
<Styles>
<Style name="Back" backColor="Back" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4"/>
<Style name="Item" backColor="Raised" frameColor="Outline" lineWidth="1" topLeftRadius="3" topRightRadius="3"
 bottomLeftRadius="3" bottomRightRadius="3"/>
<Style name="Selected" backColor="Soft" frameColor="Accent" lineWidth="1" topLeftRadius="3" topRightRadius="3"
 bottomLeftRadius="3" bottomRightRadius="3"/>
<Style name="Scroll" backColor="Back" frameColor="Outline" foreColor="Accent" lineWidth="1" topLeftRadius="2"
 topRightRadius="2" bottomLeftRadius="2" bottomRightRadius="2"/>
</Styles>
</Skin>
)";

// A skin in a folder of its own, removed when the benchmark ends.
struct SBenchSkin
{
    fs::path folder;
    std::unique_ptr<CSkin> skin;
    // If the folder can't be made, folder stays empty and skin stays null. The destructor then
    // removes nothing, Style() answers null, and the benchmark skips on the null skin.
    SBenchSkin()
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/velmora-bench-regions-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // Load runs.
        std::ofstream(folder / "interface.xml") << kSkin;
        skin = std::make_unique<CSkin>(nullptr, folder.string().c_str());
        skin->Load(nullptr);
    }
    ~SBenchSkin()
    {
        // The skin goes before the folder it was loaded from. The error code overload keeps a
        // failed removal from throwing out of the destructor.
        skin.reset();
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
    CSkinStyleImpl* Style(const char* name) { return skin ? skin->FindStyle(name) : nullptr; }
};

// 1000 regions: eight velocity layers over the keys, each three keys wide.
CSfzFile* MakeMap()
{
    auto* map = new CSfzFile(GetWaveTableManager(), nullptr, true);
    CWaveformParameter::KeepUnlistedResource(map);
    // This reference belongs to the caller, which gives it back with Release() on every way out.
    map->AddReference();
    std::string text = "<group>\n";
    for (int i = 0; i < 1000; ++i)
    {
        // For example i = 130 gives key 5 in layer 1: keys 5 to 7, centre 6, velocities 16 to 31.
        // The highest values are hikey 126 and hivel 127, so all stay in the MIDI range.
        // Neighbours in a layer overlap by two keys.
        const int key = i % 125, layer = i / 125;
        text += "<region> sample=r.wav lokey=" + std::to_string(key) + " hikey=" + std::to_string(key + 2) +
                " pitch_keycenter=" + std::to_string(key + 1) + " lovel=" + std::to_string(layer * 16) +
                " hivel=" + std::to_string(layer * 16 + 15) + "\n";
    }
    map->Parse(text.c_str(), int32_t(text.size()));
    return map;
}
}  // namespace

static void BM_SampleRegionsMapDraw(benchmark::State& state)
{
    std::string error;
    if (!benchsupport::StartBenchEngine(44100, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    SBenchSkin skin;
    CSfzFile* map = MakeMap();
    CSfzGroup* group = map->GetGroupCount() > 0 ? map->GetGroup(map->GetGroupCount() - 1) : nullptr;
    // A map that parsed to fewer regions would give a flattering time, so the run is skipped
    // unless exactly 1000 arrived.
    if (!skin.skin || !group || group->GetRegionCount() != 1000)
    {
        map->Release();
        state.SkipWithError("no skin or no map");
        return;
    }
    // Regions 0, 10, up to 990 are selected, 100 in all.
    for (int i = 0; i < group->GetRegionCount(); i += 10)
        group->GetRegion(i)->SetSelected(true);
    SSampleRegionsLook look;
    look.backStyle = skin.Style("Back");
    look.itemStyle = skin.Style("Item");
    look.selectedItemStyle = skin.Style("Selected");
    look.scrollbarStyle = skin.Style("Scroll");
    look.pianoKeyWidth = 9.0f;
    look.whiteKey = CColor(214, 222, 235, 255);
    look.blackKey = CColor(33, 41, 57, 255);
    look.pressedKey = CColor(82, 182, 230, 255);
    look.separator = CColor(70, 84, 110, 255);
    const double scale = double(state.range(0));
    auto* frame = new CFrame(CRect(0, 0, 1200, 600), nullptr);
    IPlatformFrameConfig config;
    // The scale goes in through the config handed to open(), while the frame and view keep their
    // 1200 x 600 coordinates at both scales.
    config.scaleFactor = scale;
    frame->open(nullptr, PlatformType::kOffscreen, &config);
    auto* view = new CSampleRegionsView(CRect(0, 0, 1200, 600), nullptr, nullptr, 0, nullptr, nullptr, look, 0,
                                        nullptr, nullptr, nullptr);
    frame->addView(view);
    view->ShowGroup(group);
    // A note-on for key 60 with velocity 100. No note-off follows, so the key stays held through
    // every drawing.
    view->OnMidiEvent(9, 0, 60, 100, 0, 0, 0, 0.0);
    auto* platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
    for (auto _ : state)
    {
        platform->render(true);
        benchmark::DoNotOptimize(platform->getBitmap());
    }
    // Read before close(), because the frame owns the view and takes it down with it.
    state.counters["regions"] = double(view->GetRegionCount());
    frame->close();
    // Released only after the frame is closed, since the view shows a group that belongs to this
    // map.
    map->Release();
}
BENCHMARK(BM_SampleRegionsMapDraw)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
