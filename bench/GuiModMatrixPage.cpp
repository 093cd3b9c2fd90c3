// The modulation matrix page at its limit of 128 entries: the list's rebuild of a row per entry
// from its item template (what a preset load or a filter change costs), and one page turned and
// drawn (what the page buttons, the wheel or the scrollbar cost).
#include "bench/BenchEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/framework/MasterEditor.h"
#include "gui/modviews/ModMatrixControls.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/ViewTemplate.h"
#include "modules/SoundModules.h"
#include "platform/vstgui/vstgui.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/SynthModuleCollection.h"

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
// Times a modulation matrix list of 128 entries in two ways: rebuilding its rows, and moving by a
// page and drawing. SMatrixBench does the untimed work once: it writes a small skin to a temporary
// folder, fills the synth's matrix with entries, instantiates the skin's template and puts the
// resulting list into an offscreen frame. Both benchmarks reach that one object through Bench()
// and check its ok flag before touching the list. Because they share the list, each must leave it
// filled for the other.
constexpr int kEntries = 128;
constexpr int kRowsPerPage = 8;

// Puts the skin's XML together from fixed text and the matrix page, which is formatted separately
// because it carries the row numbers. The names in it are links: the template "Matrix" is looked
// up by the setup, and "Amount" refers to the strip written as amount.png.
std::string SkinText()
{
    // The formatted page must fit in this buffer. snprintf cuts longer text short instead of
    // overrunning, which would leave the XML incomplete.
    char page[2048];
    // The bottom edge is 8 * 28 + 4 = 228: each row takes its height of 24 and a padding of 4,
    // with one more padding left over. The frame below uses the same formula, so the two change
    // together.
    std::snprintf(page, sizeof page, R"(<CTemplate name="Matrix"><CModMatrixView left="0" top="0" right="300" bottom="%d"
        id="MM" backgroundStyle="Page" rowsPerPage="%d" rowHeight="24" columnWidth="272" rowPadding="4"
        scrollbarStyle="Bar" scrollbarSize="8" scrollbarPadding="2" rowSeparatorColor="Accent">
      <ItemTemplate><CViewContainer left="0" top="0" right="272" bottom="24">
        <CModMatrixParameter controlId="p" left="0" top="0" right="110" bottom="24" textStyle="Label"/>
        <CModMatrixModulationSource controlId="s" left="114" top="0" right="180" bottom="24" textStyle="Label"/>
        <CModMatrixAmountKnob controlId="a" left="184" top="0" right="208" bottom="24" backgroundImageId="Amount"/>
        <CModMatrixCurveView controlId="c" left="212" top="0" right="260" bottom="24" lineColor="Accent"
          lineColor2="Fill" backColor="Panel" frameColor="Outline"/>
      </CViewContainer></ItemTemplate></CModMatrixView></CTemplate>)",
                  kRowsPerPage * 28 + 4, kRowsPerPage);
    return std::string("<?xml version=\"1.0\"?><!-- name=\"Matrix\" application=\"Velmora3\" scaleFactor=\"100\" "
                       "chunkVersion=\"75\" -->\n<Skin name=\"Matrix\">") +
           R"(<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E660"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10"/>
  <Style name="Bar" backColor="Panel" frameColor="Outline" foreColor="Accent" lineWidth="1" topLeftRadius="2"/>
  <Style name="Page" backColor="Raised"/></Styles>
<Images><Image index="Amount" name="amount.png" numberOfImages="5" width="24" height="24"/></Images><Interfaces>)" +
           std::string(page) + "</Interfaces></Skin>\n";
}

// Writes a PNG of equally sized frames stacked from top to bottom. Five frames of 24 by 24 give an
// image 24 wide and 120 high, matching numberOfImages, width and height in the skin text.
void WriteStrip(const fs::path& path, int w, int h, int frames)
{
    auto ctx = COffscreenContext::create(nullptr, w, h * frames, 1.0);
    ctx->beginDraw();
    for (int i = 0; i < frames; ++i)
    {
        // Red tells the frames apart: 40, 80, 120, 160 and 200 for five. From a seventh frame on
        // the value would pass 255 and wrap in the uint8_t.
        ctx->setFillColor(CColor(uint8_t(40 + 40 * i), 60, 90, 255));
        ctx->drawRect(CRect(0, h * i, w, h * (i + 1)), kDrawFilled);
    }
    ctx->endDraw();
    ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string());
}

// Holds everything the two benchmarks need. The constructor returns early at a step that fails,
// leaving ok false and the later members null or empty, and the destructor copes with such a
// half-built state.
struct SMatrixBench
{
    fs::path folder;
    std::unique_ptr<CSkin> skin;
    std::unique_ptr<CMidiSynthPlugin> synth;
    std::unique_ptr<CMasterEditor> editor;
    CFrame* frame = nullptr;
    COffscreenPlatformFrame* platform = nullptr;
    CModMatrixViewContainer* list = nullptr;
    // Set by the constructor's last statement alone, so true means that every step before it
    // succeeded.
    bool ok = false;

    SMatrixBench()
    {
        std::string error;
        if (!benchsupport::StartBenchEngine(44100, error))
            return;
        RegisterSoundModules();
        RegisterModMatrixViewBuilder();
        RegisterModMatrixControlBuilders();
        char pattern[] = "/tmp/velmora-bench-matrix-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // array. On failure folder stays empty and the destructor removes nothing.
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the skin is loaded.
        std::ofstream(folder / "interface.xml", std::ios::binary) << SkinText();
        WriteStrip(folder / "amount.png", 24, 24, 5);
        skin = std::make_unique<CSkin>(nullptr, folder.string().c_str());
        skin->Load(nullptr);
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        editor = std::make_unique<CMasterEditor>(synth.get());
        CMasterChunkInstance* root = synth->GetRoot();
        // Emptied first, because the final check wants exactly kEntries entries.
        root->GetModMatrix()->SetItemCount(0, true, true);
        // 128 entries: the layer's modulateable targets, each from one source after another.
        std::vector<CParameter*> targets;
        CSynthModuleCollectionChunkInstance* modules = root->GetLayerNode(0)->GetModules();
        for (int m = 0; m < modules->GetChildCount(); ++m)
            if (CChunkInstance* node = modules->GetChild(m))
                for (int i = 0; i < node->GetParameterCount(); ++i)
                    if (CParameter* p = node->GetParameter(i); p && p->GetType() == PT_MODULATEABLE)
                        targets.push_back(p);
        // The loop below divides by the number of targets and takes remainders with it, so an
        // empty list has to stop here.
        if (targets.empty())
            return;
        for (int e = 0; e < kEntries; ++e)
        {
            SRoutingValues v;
            // The source moves on by 128 each time the targets have been gone through once, so a
            // repeated target gets a different source. With 50 targets, entries 0 to 49 get 128,
            // 50 to 99 get 256 and 100 to 127 get 384.
            v.source = (1 + e / int(targets.size())) * 128;
            v.mode = 128;
            synth->GetPreset()->AddModulation(targets[size_t(e) % targets.size()], v, true);
        }
        frame = new CFrame(CRect(0, 0, 300, kRowsPerPage * 28 + 4), nullptr);
        IPlatformFrameConfig config;
        config.scaleFactor = 1.0;
        if (!frame->open(nullptr, PlatformType::kOffscreen, &config))
            return;
        platform = static_cast<COffscreenPlatformFrame*>(frame->getPlatformFrame());
        CSkinLayout* layout = skin->GetCurrentInterface();
        CViewTemplateImpl* t = layout ? layout->FindTemplate("Matrix") : nullptr;
        if (!t)
            return;
        CChunkInstance* matrix = root->GetModMatrix();
        t->SetCurrentChunkInstance(matrix);
        CView* v = t->InstantiateElement(frame, nullptr, EditorOf(matrix), matrix, synth->GetPreset(), false,
                                         t->GetElement());
        // The cast gives null both when no view was made and when the view is of another type, so
        // one check covers both.
        list = dynamic_cast<CModMatrixViewContainer*>(v);
        if (!list)
            return;
        frame->addView(list);
        platform->render(true);
        // Entries and rows are counted separately: the matrix must have taken all the entries and
        // the list must show a row for each.
        ok = root->GetModMatrix()->GetEntryCount() == kEntries && list->GetRowCount() == kEntries;
    }
    // Takes things down in reverse order of dependence: the frame with its views, then the editor,
    // then the synth the editor was built on, then the skin. The folder goes last, once the skin
    // that was loaded from it is gone.
    ~SMatrixBench()
    {
        if (frame)
            frame->close();
        editor.reset();
        synth.reset();
        skin.reset();
        if (!folder.empty())
            fs::remove_all(folder);
    }
};

// Built on the first call and kept until the program exits, so the setup is paid once and outside
// the timed loops.
SMatrixBench& Bench()
{
    static SMatrixBench bench;
    return bench;
}

void BM_MatrixRebuild128(benchmark::State& state)
{
    SMatrixBench& b = Bench();
    if (!b.ok)
    {
        state.SkipWithError("no engine or no matrix page");
        return;
    }
    // As the editor root does after a load: the list emptied, then a row per entry.
    for (auto _ : state)
    {
        // Clear() is part of the measured time. Each pass ends with the list filled, so the row
        // counter below and the other benchmark find it complete.
        b.list->Clear();
        b.list->Rebuild();
        benchmark::DoNotOptimize(b.list->GetRowCount());
    }
    state.counters["rows"] = benchmark::Counter(double(b.list->GetRowCount()), benchmark::Counter::kAvgThreads);
}

void BM_MatrixPageTurnAndDraw128(benchmark::State& state)
{
    SMatrixBench& b = Bench();
    if (!b.ok)
    {
        state.SkipWithError("no engine or no matrix page");
        return;
    }
    int first = 0;
    for (auto _ : state)
    {
        // Steps through the first rows 8, 16 and so on up to 120, then back to 0. As 128 is a
        // multiple of 8, every step lands on the start of a page.
        first = (first + kRowsPerPage) % kEntries;
        b.list->ScrollTo(first);
        // Passing true asks for a full render, so the time covers the whole frame and not just the
        // list's changed area.
        b.platform->render(true);
    }
    state.counters["rows per page"] = benchmark::Counter(double(b.list->GetItemsPerPage()),
                                                         benchmark::Counter::kAvgThreads);
}
}  // namespace

BENCHMARK(BM_MatrixRebuild128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixPageTurnAndDraw128)->Unit(benchmark::kMillisecond);
