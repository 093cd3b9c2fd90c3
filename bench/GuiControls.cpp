// The controls on a small skin loaded at 200 %: a list box of 20,000 items (adding and sorting,
// one page drawn, scrolling), a tree of 5,000 nodes (SelectPath with its layout), and a knob and
// a dropdown drawn.
#include "gui/controls/Dropdown.h"
#include "gui/controls/Knobs.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "platform/vstgui/vstgui.h"
#include "presettree/ParameterValueList.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace
{
// Times list, tree, knob and dropdown controls that take their styles, macros and images from one
// generated skin. The skin is written to a temporary folder as this XML text plus two drawn image
// strips, loaded once at 200 %, and shared by all benchmarks through Skin(). MakeList and MakeTree
// fill the large controls with the same content on every run. Each benchmark owns the control it
// creates and releases it with forget(), and the skin outlives them all because it is a static.
const char* const kInterface =
    "<?xml version=\"1.0\"?><!-- name=\"Bench\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\" -->\n"
    "<Skin name=\"Bench\" author=\"Bench\" shortdescription=\"Bench\" presetname=\"Init\" versionMajor=\"3\" "
    "versionMinor=\"2\">\n<NamedColors><Color name=\"Panel\" color=\"212939FF\"/><Color name=\"Text\" "
    "color=\"D6DEEBFF\"/><Color name=\"Accent\" color=\"52B6E6FF\"/></NamedColors>\n<MacroVariables><Macro "
    "name=\"ItemHeight\" value=\"16\"/><Macro name=\"ItemSpacing\" value=\"2\"/><Macro name=\"Bar\" value=\"8\"/>"
    "</MacroVariables>\n<Styles><Style name=\"Item\" backColor=\"Panel\" foreColor=\"Text\" fontFamily=\"DejaVu "
    "Sans\" fontSize=\"11\" textAlign=\"Left\" lineWidth=\"1\" topLeftRadius=\"3\"/><Style name=\"Selected\" "
    "backColor=\"Accent\" foreColor=\"Panel\" fontFamily=\"DejaVu Sans\" fontSize=\"11\"/></Styles>\n<Images><Image "
    "index=\"Knob\" name=\"knob.png\" numberOfImages=\"101\" width=\"48\" height=\"48\"/></Images>\n"
    "<Interfaces><CTemplate name=\"T\"><CViewContainer right=\"10\" bottom=\"10\"/></CTemplate></Interfaces>\n"
    "</Skin>\n";

// Owns the temporary folder and the two skin objects read from it. The 200 % skin is built from
// the base skin, so the base has to live longer.
struct SBenchSkin
{
    SBenchSkin()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velmora-bench-controls-XXXXXX";
        root = mkdtemp(pattern);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the skin loads.
        std::ofstream(root / "interface.xml", std::ios::binary) << kInterface;
        for (int scale : {1, 2})
        {
            // The 101 knob images are stacked in one column: 48 x 4848 pixels at scale 1 and 96 x
            // 9696 at scale 2.
            auto ctx = COffscreenContext::create(nullptr, 48 * scale, 48 * scale * 101, 1.0);
            ctx->beginDraw();
            ctx->setDrawMode(kAntiAliasing);
            for (int i = 0; i < 101; ++i)
            {
                ctx->setFrameColor(CColor(82, 182, 230, 255));
                ctx->setLineWidth(3 * scale);
                // Image i starts 48 * i units down and its arc grows by 2.7 degrees an image.
                // Image 50 spans 135 to 270.1 degrees; the extra 0.1 keeps image 0 from being an
                // empty arc.
                ctx->drawArc(CRect(4 * scale, (48 * i + 4) * scale, 44 * scale, (48 * i + 44) * scale), 135.f,
                             135.f + 2.7f * float(i) + 0.1f, kDrawStroked);
            }
            ctx->endDraw();
            // The XML names only knob.png; the double-size strip lies beside it under the @2x
            // name.
            ctx->getBitmap()->getPlatformBitmap()->writePNG((root / (scale == 1 ? "knob.png" : "knob@2x.png")).string());
        }
        base = std::make_unique<CSkin>(nullptr, root.string().c_str());
        skin = std::make_unique<CSkin>(base.get(), 200);
        skin->Load(nullptr);
    }
    ~SBenchSkin()
    {
        // The derived skin goes first, then its base, and the folder only after both are gone.
        skin.reset();
        base.reset();
        fs::remove_all(root);
    }
    fs::path root;
    std::unique_ptr<CSkin> base;
    std::unique_ptr<CSkin> skin;
};

SBenchSkin& Skin()
{
    // Built on the first call and not during static initialization, then kept until the program
    // exits.
    static SBenchSkin s;
    return s;
}

// Returns a new list that the caller must release with forget().
CListbox* MakeList(int items)
{
    CSkin* skin = Skin().skin.get();
    auto* list = new CListbox(CRect(0, 0, 400, 600), nullptr, nullptr, nullptr, nullptr, skin->FindMacro("ItemHeight"),
                              skin->FindMacro("ItemSpacing"), skin->FindMacro("Bar"), skin->FindMacro("ItemSpacing"),
                              nullptr, 0, 0, 1, false, CColor(0, 0, 0, 0), skin->FindStyle("Item"),
                              skin->FindStyle("Item"), skin->FindStyle("Selected"), nullptr, skin->FindStyle("Item"),
                              false, true, nullptr, nullptr, nullptr);
    uint32_t seed = 12345;
    for (int i = 0; i < items; ++i)
    {
        // A fixed seed and wrapping 32-bit arithmetic give the same names in the same shuffled
        // order every run, beginning with "Preset 28868". Names can repeat since only 100000 are
        // possible, while the number i passed with each stays unique.
        seed = seed * 1664525u + 1013904223u;
        list->AddItem(("Preset " + std::to_string(seed % 100000)).c_str(), i);
    }
    return list;
}

void BM_ListboxAddAndSort(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A new list is made in every iteration, because a second sort of the same list would
        // start from sorted items. Building and freeing the list are therefore part of the time.
        CListbox* list = MakeList(20000);
        list->SortItems(0, -999);
        benchmark::DoNotOptimize(list->GetItem(0));
        list->forget();
    }
}
BENCHMARK(BM_ListboxAddAndSort)->Unit(benchmark::kMillisecond);

void BM_ListboxDrawPage(benchmark::State& state)
{
    CListbox* list = MakeList(20000);
    // The context has the same 400 x 600 size as the list, so one draw covers exactly one page.
    auto ctx = COffscreenContext::create(nullptr, 400, 600, 1.0);
    list->SetSelectedItem(10000);
    for (auto _ : state)
    {
        ctx->beginDraw();
        list->draw(ctx);
        ctx->endDraw();
    }
    list->forget();
}
BENCHMARK(BM_ListboxDrawPage)->Unit(benchmark::kMillisecond);

void BM_ListboxScroll(benchmark::State& state)
{
    CListbox* list = MakeList(20000);
    int first = 0;
    for (auto _ : state)
    {
        // Since 37 and 19900 share no factor, every start row is visited before any repeats: 37,
        // 74 up to 19869, then 6. The highest, 19899, still leaves 101 items from there to the
        // end.
        first = (first + 37) % 19900;
        list->SetFirstVisibleItem(first);
        benchmark::DoNotOptimize(list->UpdateScrollbar());
    }
    list->forget();
}
BENCHMARK(BM_ListboxScroll);

// 50 folders of 99 items: 5,000 nodes.
CTreeView* MakeTree()
{
    CSkin* skin = Skin().skin.get();
    auto* tree = new CTreeView(CRect(0, 0, 300, 600), nullptr, nullptr, nullptr, nullptr, nullptr, 16, 2,
                               skin->FindStyle("Item"), skin->FindStyle("Item"), skin->FindStyle("Selected"),
                               skin->FindStyle("Item"), false, 8, 2, true, nullptr, nullptr, nullptr);
    for (int a = 0; a < 50; ++a)
    {
        const std::string top = "Folder " + std::to_string(a);
        // The folder is added before its items, whose paths name it in front of a backslash, as in
        // "Folder 3\Item 42".
        tree->AddNode(top.c_str(), a, nullptr);
        for (int b = 0; b < 99; ++b)
            tree->AddNode((top + "\\Item " + std::to_string(b)).c_str(), b, nullptr);
    }
    return tree;
}

void BM_TreeSelectPath(benchmark::State& state)
{
    CTreeView* tree = MakeTree();
    int i = 0;
    for (auto _ : state)
    {
        // Steps of 7 reach all 50 folders before repeating (7, 14 up to 49, then 6), so each call
        // selects a node in a different folder from the last.
        i = (i + 7) % 50;
        tree->SelectPath(("Folder " + std::to_string(i) + "\\Item 42").c_str());
        benchmark::DoNotOptimize(tree->GetSelectedRow());
    }
    state.counters["nodes"] = tree->GetNodeCount();
    tree->forget();
}
BENCHMARK(BM_TreeSelectPath)->Unit(benchmark::kMillisecond);

// The rows of the whole tree laid out again with every folder expanded.
void BM_TreeLayoutExpanded(benchmark::State& state)
{
    CTreeView* tree = MakeTree();
    for (int i = 0; i < tree->GetNodeCount(); ++i)
        if (CTreeNode* node = tree->GetNode(i); node->GetChildCount() > 0)
            node->SetExpanded(true);
    // This first layout takes in the expansion before timing, so the loop measures only repeated
    // layouts of an unchanged tree.
    tree->Layout();
    for (auto _ : state)
    {
        // The tree has not changed between iterations, so the layout is marked as needed again to
        // make Layout do the full work.
        tree->SetNeedsLayout(true);
        tree->Layout();
        benchmark::DoNotOptimize(tree->RowCount());
    }
    state.counters["rows"] = tree->RowCount();
    tree->forget();
}
BENCHMARK(BM_TreeLayoutExpanded)->Unit(benchmark::kMillisecond);

void BM_KnobDraw200(benchmark::State& state)
{
    CSkin* skin = Skin().skin.get();
    CMyImageList* image = skin->FindImage("Knob", false);
    // The 96 x 96 rectangle is one 48-unit knob image at 200 %, the size of an image in the @2x
    // strip.
    auto* knob = new CMultiKnob(CRect(0, 0, 96, 96), nullptr, nullptr, nullptr, nullptr, image, nullptr, nullptr, false,
                                48, 0, 12, 12, false, nullptr, nullptr, nullptr);
    auto ctx = COffscreenContext::create(nullptr, 96, 96, 1.0);
    float v = 0.0f;
    for (auto _ : state)
    {
        // Each draw moves the value by a hundredth, the spacing of 101 images over the range, and
        // it returns to 0 once it has reached 1, so the draws work through the strip instead of
        // repeating one image.
        v = v >= 1.0f ? 0.0f : v + 0.01f;
        knob->setValue(v);
        ctx->beginDraw();
        knob->draw(ctx);
        ctx->endDraw();
    }
    knob->forget();
}
BENCHMARK(BM_KnobDraw200);

void BM_DropdownDraw200(benchmark::State& state)
{
    CSkin* skin = Skin().skin.get();
    auto* items = new CParameterValueList();
    // Eight entries, "Shape 0" to "Shape 7", each given its own index i, which matches the values
    // the loop sets below.
    for (int i = 0; i < 8; ++i)
        items->InsertItem(("Shape " + std::to_string(i)).c_str(), "", "", "", false, i, 0);
    auto* dropdown = new CDropdown(CRect(0, 0, 240, 32), nullptr, nullptr, nullptr, nullptr, skin->FindStyle("Item"), 1,
                                   0, items, nullptr, nullptr, 0, nullptr, true, 2, 4, 8, nullptr, nullptr, nullptr,
                                   nullptr);
    auto ctx = COffscreenContext::create(nullptr, 240, 32, 1.0);
    int i = 0;
    for (auto _ : state)
    {
        // i advances before it is used, so the draws show 1, 2 up to 7, then 0, and no draw
        // repeats the value before it.
        dropdown->setValue(float(i = (i + 1) % 8));
        ctx->beginDraw();
        dropdown->draw(ctx);
        ctx->endDraw();
    }
    dropdown->forget();
}
BENCHMARK(BM_DropdownDraw200);
}  // namespace
