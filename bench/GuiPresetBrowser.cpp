// The preset browser over 20,000 presets: a search through the preset manager's filter, the
// search with the preset list filled from its result (what every filter change does), and one
// page of the preset list drawn with its icons at 100 % and 200 %. Goal: a filter change and its
// list fill inside one 60 Hz frame (16 ms), a page drawn in well under that.
#include "content/PresetManager.h"
#include "gui/browser/PresetListbox.h"
#include "gui/framework/ImageList.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace
{
// Times a preset search, a search followed by filling the list, and the drawing of one list page,
// all over 20,000 generated presets. SBench writes a small skin and its icons to a temporary
// folder, loads the skin at the wanted percentage and fills the preset manager. Fill() passes the
// manager's matches on to a list box made by MakeList(). Bench() keeps one SBench for each of the
// two percentages, and the benchmarks share them.
constexpr int kPresets = 20000;

const char* const kInterface =
    "<?xml version=\"1.0\"?><!-- name=\"Bench\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\" -->\n"
    "<Skin name=\"Bench\" author=\"Bench\" shortdescription=\"Bench\" presetname=\"Init\" versionMajor=\"3\" "
    "versionMinor=\"2\">\n<NamedColors><Color name=\"Panel\" color=\"212939FF\"/><Color name=\"Text\" "
    "color=\"D6DEEBFF\"/><Color name=\"Accent\" color=\"52B6E6FF\"/></NamedColors>\n<MacroVariables><Macro "
    "name=\"ItemHeight\" value=\"16\"/><Macro name=\"ItemSpacing\" value=\"2\"/><Macro name=\"Bar\" value=\"8\"/>"
    "</MacroVariables>\n<Styles><Style name=\"Item\" backColor=\"Panel\" foreColor=\"Text\" fontFamily=\"DejaVu "
    "Sans\" fontSize=\"11\" textAlign=\"Left\" lineWidth=\"1\" topLeftRadius=\"3\"/><Style name=\"Selected\" "
    "backColor=\"Accent\" foreColor=\"Panel\" fontFamily=\"DejaVu Sans\" fontSize=\"11\"/></Styles>\n<Images><Image "
    "index=\"Icon\" name=\"icon.png\" numberOfImages=\"2\" width=\"12\" height=\"12\"/></Images>\n"
    "<Interfaces><CTemplate name=\"T\"><CViewContainer right=\"10\" bottom=\"10\"/></CTemplate></Interfaces>\n"
    "</Skin>\n";

// Eight categories and five authors have no common factor, so cycling through both with i yields
// all 40 pairs equally often. Exactly "Bass" with "Mira" falls on i = 25, 65, 105 and so on, which
// is 500 of the 20,000 presets.
const char* const kCategories[] = {"Bass%Sub", "Bass", "Keys%Electric", "Pads", "Leads", "FX", "Arp", "Drums"};
const char* const kAuthors[] = {"Mira", "Joss", "Ana", "Theo", "Lune"};

// Owns the temporary folder, the two skins and the presets for one percentage. The list boxes it
// makes belong to the caller and use this object's skin, so they must be released before it is
// destroyed.
struct SBench
{
    explicit SBench(int percent) : hiRes(percent > 100)
    {
        char pattern[] = "/tmp/velmora-bench-browser-XXXXXX";
        root = mkdtemp(pattern);
        std::ofstream(root / "interface.xml", std::ios::binary) << kInterface;
        // Writes the icon at both sizes, 12 by 24 and 24 by 48 pixels, each holding two square
        // images one above the other. The ellipse spans y 14 to 22 at scale 1, which lies in the
        // lower image, so the upper one gets no drawing.
        for (int scale : {1, 2})
        {
            auto ctx = COffscreenContext::create(nullptr, 12 * scale, 24 * scale, 1.0);
            ctx->beginDraw();
            ctx->setFillColor(CColor(242, 196, 64, 255));
            ctx->drawEllipse(CRect(2 * scale, 14 * scale, 10 * scale, 22 * scale), kDrawFilled);
            ctx->endDraw();
            ctx->getBitmap()->getPlatformBitmap()->writePNG((root / (scale == 1 ? "icon.png" : "icon@2x.png")).string());
        }
        base = std::make_unique<CSkin>(nullptr, root.string().c_str());
        // The scaled skin is created from the base skin, so base has to exist first and outlive
        // it.
        skin = std::make_unique<CSkin>(base.get(), percent);
        skin->Load(nullptr);
        uint32_t seed = 12345;
        for (int i = 0; i < kPresets; ++i)
        {
            // The unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same
            // sequence of names on every run, which keeps results comparable.
            seed = seed * 1664525u + 1013904223u;
            // The remainder can repeat among 20,000 presets; the index behind it keeps every path
            // different.
            const std::string path = "/presets/Preset " + std::to_string(seed % 100000) + " " + std::to_string(i) + ".vlpr";
            presets.AddPreset(1, 0, 0, 0, path.c_str(), "", 0, kCategories[i % 8], "Dark", "Warm", kAuthors[i % 5], "",
                              "");
        }
    }
    // The scaled skin goes before the base it was made from, and the folder after both.
    ~SBench()
    {
        skin.reset();
        base.reset();
        fs::remove_all(root);
    }
    // Returns a new list box that the caller must release with forget(). Spacing, styles and icons
    // come from the skin by name, so the names here must match those in kInterface.
    CPresetListbox* MakeList(double width, double height)
    {
        SPresetListLook look;
        // One image serves all three icons, so the drawing cost of the icons is covered with a
        // single strip.
        look.favouriteImage = look.hiddenImage = look.playImage = skin->FindImage("Icon", hiRes);
        return new CPresetListbox(CRect(0, 0, width, height), nullptr, nullptr, nullptr, nullptr,
                                  skin->FindMacro("ItemHeight"), skin->FindMacro("ItemSpacing"), skin->FindMacro("Bar"),
                                  skin->FindMacro("ItemSpacing"), nullptr, 1, CColor(0, 0, 0, 0),
                                  skin->FindStyle("Item"), skin->FindStyle("Item"), skin->FindStyle("Selected"),
                                  nullptr, skin->FindStyle("Item"), look, nullptr, nullptr, nullptr);
    }
    // Runs the filter and replaces the list's items with the matches, in the order they were
    // found. Both the result vector and the list are emptied first, so repeated calls do not pile
    // up items.
    void Fill(CPresetListbox* list, const char* search)
    {
        found.clear();
        presets.FilterPresets(found, "(All)", "(All)", "(All)", "(All)", "(All)", search, 0, 0, 0, false, false);
        list->RemoveAllItems();
        for (SPresetInfo* info : found)
            list->AddPresetItem(info->name, info->key, info->favourite, info->visible, false);
    }
    bool hiRes;
    fs::path root;
    std::unique_ptr<CSkin> base;
    std::unique_ptr<CSkin> skin;
    CPresetManager presets;
    // Kept as a member so that its storage is reused from one search to the next. The pointers are
    // borrowed; nothing here deletes them.
    std::vector<SPresetInfo*> found;
};

// The first call builds both objects, whichever percentage is asked for, so it creates 40,000
// presets in all. Any value other than 200 gets the one for 100 %.
SBench& Bench(int percent)
{
    static SBench one(100), two(200);
    return percent == 200 ? two : one;
}

void BM_BrowserSearch(benchmark::State& state)
{
    SBench& b = Bench(100);
    const char* const texts[] = {"", "7", "Preset 12", "zz"};
    int i = 0;
    for (auto _ : state)
    {
        // The four texts take turns, so the reported time is an average over them and not the cost
        // of one search.
        b.found.clear();
        b.presets.FilterPresets(b.found, "Bass", "(All)", "(All)", "Mira", "(All)", texts[i++ % 4], 0, 0, 0, false,
                                false);
        benchmark::DoNotOptimize(b.found.data());
    }
}
BENCHMARK(BM_BrowserSearch)->Unit(benchmark::kMillisecond);

void BM_BrowserSearchAndListFill(benchmark::State& state)
{
    SBench& b = Bench(100);
    // One list is reused for all passes, so from the second pass on the time includes removing the
    // previous items.
    CPresetListbox* list = b.MakeList(400, 600);
    for (auto _ : state)
    {
        b.Fill(list, "");
        benchmark::DoNotOptimize(list->GetItemCount());
    }
    state.counters["items"] = double(list->GetItemCount());
    list->forget();
}
BENCHMARK(BM_BrowserSearchAndListFill)->Unit(benchmark::kMillisecond);

void BM_PresetListPageDraw(benchmark::State& state)
{
    const int percent = int(state.range(0));
    SBench& b = Bench(percent);
    // At 200 % the list and the bitmap become 800 by 1200 while the context's own scale stays 1.0;
    // the enlargement comes from these sizes and the scaled skin.
    const double k = percent / 100.0;
    CPresetListbox* list = b.MakeList(400 * k, 600 * k);
    b.Fill(list, "");
    // Four neighbouring rows, 10000 to 10003, are given a different state each: selected,
    // favourite, not visible and hovered. The list must be filled before this.
    list->SetSelectedItem(10000);
    list->SetItemFavourite(10001, true);
    list->SetItemVisible(10002, false);
    list->SetHoverIndex(10003, false);
    auto ctx = COffscreenContext::create(nullptr, 400 * k, 600 * k, 1.0);
    for (auto _ : state)
    {
        // Beginning and ending the drawing inside the loop counts the context's own work in the
        // page's time.
        ctx->beginDraw();
        list->draw(ctx);
        ctx->endDraw();
    }
    list->forget();
}
BENCHMARK(BM_PresetListPageDraw)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
}  // namespace
