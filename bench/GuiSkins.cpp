// The skin library on a folder of written test skins: the scan, a skin's load, its image lists at
// 100 % and 200 %, and an audit build of a skin's main dialog (every look-up that fails is
// counted; the higher libraries' elements are handed to recording builders).
#include "gui/skins/RecordSpecs.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/ViewTemplate.h"
#include "platform/vstgui/vstgui.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace
{
// The panels outnumber the images, so panels 24 to 39 use Knob0 to Knob15 a second time.
constexpr int kSkins = 8;
constexpr int kImages = 24;
constexpr int kPanels = 40;

// Creates the parent folders first, since an output stream doesn't. Binary mode writes the text
// byte for byte.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Stacks the frames in one column: 48 x 48 with 32 frames gives a bitmap of 48 x 1536. Each frame
// has its own shade of red, from 30 up to 30 + 7 * 31 = 247; more than 33 frames would overflow
// the 8-bit channel.
void WriteStrip(const fs::path& path, int w, int h, int frames)
{
    auto ctx = COffscreenContext::create(nullptr, w, h * frames, 1.0);
    ctx->beginDraw();
    for (int i = 0; i < frames; ++i)
    {
        ctx->setFillColor(CColor(uint8_t(30 + 7 * i), 60, 90, 255));
        ctx->drawRect(CRect(0, h * i, w, h * (i + 1)), kDrawFilled);
    }
    // Drawing has to be ended before the bitmap is taken and written.
    ctx->endDraw();
    ctx->getBitmap()->getPlatformBitmap()->writePNG(path.string());
}

// Builds a whole skin as one XML string. The parts refer to each other by name, so the counts must
// fit: panels use styles S0 to S39 of the 60 defined, and image numbers wrap at kImages.
std::string SkinText(const std::string& name)
{
    std::string images, styles, panels;
    for (int i = 0; i < kImages; ++i)
        images += "<Image index=\"Knob" + std::to_string(i) + "\" name=\"knob" + std::to_string(i) +
                  ".png\" numberOfImages=\"32\" width=\"48\" height=\"48\"/>";
    for (int i = 0; i < 60; ++i)
        styles += "<Style name=\"S" + std::to_string(i) + "\" backColor=\"Panel\" frameColor=\"Outline\" "
                  "foreColor=\"Text\" fontFamily=\"DejaVu Sans\" fontSize=\"11\" lineWidth=\"1\" topLeftRadius=\"3\"/>";
    // Panels lie eight to a row, 120 apart and 112 wide. Panel 10 is column 2, row 1: left 248,
    // top 128, right 360, bottom 240. The last ones end at 960 and 600, inside the 1000 x 640
    // frame. The axis text style is deliberately a name that no Style element defines, and the
    // line width goes through a macro.
    for (int i = 0; i < kPanels; ++i)
        panels += "<CViewContainer left=\"" + std::to_string(8 + (i % 8) * 120) + "\" top=\"" +
                  std::to_string(8 + (i / 8) * 120) + "\" right=\"" + std::to_string(120 + (i % 8) * 120) +
                  "\" bottom=\"" + std::to_string(120 + (i / 8) * 120) + "\" backgroundStyle=\"S" + std::to_string(i) +
                  "\"><CMultiKnob controlId=\"MV\" backgroundImageId=\"Knob" + std::to_string(i % kImages) +
                  "\" right=\"48\" bottom=\"48\"/><CMultiLabel texts=\"Off%On\" textStyle=\"S1\" top=\"50\" "
                  "right=\"100\" bottom=\"64\"/><CTemplateContainer template=\"Row\" parameterGroupId=\"L1\"/>"
                  "<CEQ2View right=\"100\" bottom=\"40\" lineWidth=\"LineWidth\" axisTextStyle=\"Missing\"/>"
                  "</CViewContainer>";
    return "<?xml version=\"1.0\"?><!-- name=\"" + name +
           "\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\" -->\n<Skin name=\"" + name + "\">" +
           "<NamedColors><Color name=\"Panel\" color=\"212939FF\"/><Color name=\"Outline\" color=\"46546EFF\"/>"
           "<Color name=\"Text\" color=\"D6DEEBFF\"/></NamedColors>"
           "<MacroVariables><Macro name=\"LineWidth\" value=\"1\"/></MacroVariables>"
           "<Images>" + images + "</Images><Styles>" + styles + "</Styles>"
           "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\"><CFrame right=\"1000\" bottom=\"640\" "
           "backgroundStyle=\"S0\">" + panels + "</CFrame></CDialog>"
           "<CTemplate name=\"Row\"><CViewContainer right=\"100\" bottom=\"20\" backgroundStyle=\"S2\"/></CTemplate>"
           "</Interfaces></Skin>\n";
}

// The folder tree shared by all benchmarks here: the scan reads the parent of all eight skins, the
// others read only the first.
struct SSkinFolders
{
    SSkinFolders()
    {
        char pattern[] = "/tmp/velmora-bench-skins-XXXXXX";
        root = mkdtemp(pattern);
        for (int s = 0; s < kSkins; ++s)
        {
            const fs::path folder = root / "Skins" / ("Skin" + std::to_string(s));
            Write(folder / "interface.xml", SkinText("Skin " + std::to_string(s)));
            // Only the first skin gets image files, because it is the only one the other
            // benchmarks load.
            if (s == 0)
                for (int i = 0; i < kImages; ++i)
                {
                    WriteStrip(folder / ("knob" + std::to_string(i) + ".png"), 48, 48, 32);
                    // The double-size strip has the same 32 frames at 96 x 96 each, so frame
                    // numbers mean the same in both.
                    WriteStrip(folder / ("knob" + std::to_string(i) + "@2x.png"), 96, 96, 32);
                }
        }
    }
    ~SSkinFolders() { fs::remove_all(root); }
    fs::path Skins() const { return root / "Skins"; }
    fs::path First() const { return root / "Skins" / "Skin0"; }
    fs::path root;
};

SSkinFolders& Folders()
{
    // Built on the first call and removed at program exit. The benchmarks call this before their
    // timed loops, so writing the skins and images is never measured.
    static SSkinFolders folders;
    return folders;
}

void BM_SkinScan(benchmark::State& state)
{
    const std::string skins = Folders().Skins().string();
    for (auto _ : state)
    {
        auto list = CSkinList::CreateForFolders(skins.c_str(), "", "");
        benchmark::DoNotOptimize(list->GetSkinCount());
    }
    state.counters["skins"] = kSkins * 6;
}
BENCHMARK(BM_SkinScan)->Unit(benchmark::kMillisecond);

// Each iteration makes fresh skin objects, so their construction and destruction count along with
// the load. At 100 the base itself is loaded, at 200 the scaled skin that refers to it.
void BM_SkinLoad(benchmark::State& state)
{
    const std::string folder = Folders().First().string();
    for (auto _ : state)
    {
        CSkin base(nullptr, folder.c_str());
        CSkin scaled(&base, static_cast<int32_t>(state.range(0)));
        CSkin& skin = state.range(0) == 100 ? base : scaled;
        skin.Load(nullptr);
        benchmark::DoNotOptimize(skin.GetLayoutCount());
    }
}
BENCHMARK(BM_SkinLoad)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SkinImageLists(benchmark::State& state)
{
    const std::string folder = Folders().First().string();
    for (auto _ : state)
    {
        // Making and loading the skins is left out of the time. They are new in each iteration, so
        // that every look-up below is the first one for its image on that skin.
        state.PauseTiming();
        CSkin base(nullptr, folder.c_str());
        CSkin scaled(&base, static_cast<int32_t>(state.range(0)));
        CSkin& skin = state.range(0) == 100 ? base : scaled;
        skin.Load(nullptr);
        base.Load(nullptr);
        state.ResumeTiming();
        // The last argument is false at 100 and true at 200.
        for (int i = 0; i < kImages; ++i)
            benchmark::DoNotOptimize(skin.FindImage(("Knob" + std::to_string(i)).c_str(), state.range(0) > 100));
    }
    state.counters["images"] = kImages;
}
BENCHMARK(BM_SkinImageLists)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// Counts the failed look-ups and ignores which element or name they were about.
class CCountingAudit : public ISkinAuditListener
{
public:
    void OnMissing(const char*, const char*, const tinyxml2::XMLElement*) override { ++count; }
    int64_t count = 0;
};

void BM_SkinAuditBuildMainDialog(benchmark::State& state)
{
    const std::string folder = Folders().First().string();
    CSkin base(nullptr, folder.c_str());
    CSkin scaled(&base, static_cast<int32_t>(state.range(0)));
    CSkin& skin = state.range(0) == 100 ? base : scaled;
    skin.Load(nullptr);
    // Keeps the names registered below, so that exactly these can be unregistered after the run.
    std::vector<const char*> names;
    for (const auto& spec : skincreators::GetRecordSpecs())
    {
        names.push_back(spec.element);
        // Each listed element is built as a plain view of the record's rectangle, so the build
        // runs through without the real view classes.
        RegisterElementBuilder(spec.element,
                               SElementBuilder {[](const SElementRecord& r) -> CView* { return new CView(r.rect); },
                                                nullptr});
    }
    CCountingAudit audit;
    // The listener is a local object, so it has to be taken away again before this function
    // returns.
    CViewTemplateImpl::SetAuditListener(&audit);
    CViewTemplateImpl* main = skin.GetCurrentInterface()->FindDialog("Main Dialog");
    for (auto _ : state)
    {
        // Every iteration builds into an empty frame; forget() drops the only reference held here,
        // and the built views go with the frame.
        auto* frame = new CFrame(CRect(0, 0, 10, 10), nullptr);
        main->CreateRootView(frame, nullptr, nullptr, state.range(0) > 100, 0);
        benchmark::DoNotOptimize(frame->getNbViews());
        frame->forget();
    }
    CViewTemplateImpl::SetAuditListener(nullptr);
    // The registry outlives this function, so the plain builders are removed before another
    // benchmark builds a skin.
    for (const char* name : names)
        UnregisterElementBuilder(name);
    // The count runs over all iterations, so dividing gives the failed look-ups of a single build.
    state.counters["missing"] = static_cast<double>(audit.count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SkinAuditBuildMainDialog)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
}  // namespace
