// The main window of the two installed skins: they load at every scale the library makes, the
// window builds for the initial preset without a single failed look-up, it holds every control
// and view the editor root binds or looks up (of the class it expects), it fits a small laptop
// screen, passes the visual checks on every page, and draws as its golden images show: offscreen,
// in a real X11 window and inside a host's window, as the plug-in hosts embed it.
#include "gui/root/tests/DefaultSkinSupport.h"

#include "engine/EngineServices.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Platform.h"
#include "gui/controls/Dropdown.h"
#include "gui/framework/CollectionContainer.h"
#include "gui/framework/EffectMultiView.h"
#include "gui/framework/MultiView.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/modviews/ModuleContainers.h"
#include "gui/root/tests/SkinVisualChecks.h"
#include "gui/root/tests/X11Keys.h"

#include "presettree/GlobalSettingIds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

#include <X11/Xutil.h>

using namespace defaultskin;

namespace
{
// The scaled size of a 100 % length, as the skin scales the window.
int Scaled(int v, int percent)
{
    return percent == 100 ? v : (v * percent + 49) / 100;
}

// What the editor root finds by control id: the node's name, the control id, the class the root
// asks for (empty: any class) and why it needs it.
struct SLookUp
{
    const char* node;
    int index;
    const char* className;
    const char* use;
};
const SLookUp kLookUps[] = {
    {"UI", 0, "CPresetListbox", "preset list"},
    {"UI", 1, "CPresetBrowserDropdown", "preset browser dropdown"},
    {"UI", 2, "", "browser options menu"},
    {"UI", 4, "", "preset menu"},
    {"UI", 5, "", "previous preset"},
    {"UI", 6, "", "next preset"},
    {"UI", 8, "", "undo"},
    {"UI", 9, "", "redo"},
    {"UI", 10, "CPresetBrowserLabelView", "category filter label"},
    {"UI", 11, "CPresetBrowserLabelView", "style filter label"},
    {"UI", 12, "CPresetBrowserLabelView", "attributes filter label"},
    {"UI", 13, "CPresetBrowserLabelView", "author filter label"},
    {"UI", 10, "CTreeView", "category tree"},
    {"UI", 11, "CListbox", "style list"},
    {"UI", 12, "CListbox", "attributes list"},
    {"UI", 13, "CListbox", "author list"},
    {"UI", 14, "CListbox", "bank list"},
    {"UI", 15, "", "list kind"},
    {"UI", 16, "", "upload"},
    {"UI", 17, "", "all notes off"},
    {"UI", 19, "CTooltipText", "hint"},
    {"UI", 20, "", "default author"},
    {"UI", 21, "", "account e-mail"},
    {"UI", 25, "", "news"},
    {"UI", 26, "", "search text"},
    {"UI", 27, "", "search"},
    {"UI", 28, "", "clear filters"},
    {"UI", 29, "", "new attribute text"},
    {"UI", 30, "", "add attribute"},
    {"UI", 31, "", "new style text"},
    {"UI", 32, "", "add style"},
    {"UI", 33, "CPianoKeyView", "keyboard"},
    {"UI", 34, "", "modulation wheel"},
    {"UI", 35, "", "pitch bend"},
    {"UI", 36, "", "left output meter"},
    {"UI", 37, "", "right output meter"},
    {"UI", 38, "", "CPU label"},
    {"UI", 39, "", "voices label"},
    {"UI", 40, "", "status text"},
    {"UI", 41, "", "product list mode"},
    {"UI", 42, "", "product description"},
    {"UI", 43, "CProductListbox", "product images"},
    {"UI", 44, "", "product position"},
    {"UI", 45, "", "product presets"},
    {"UI", 47, "", "product action"},
    {"UI", 48, "", "audio demos"},
    {"UI", 49, "", "product date"},
    {"UI", 50, "CListbox", "product list"},
    {"UI", 51, "", "product tags"},
    {"UI", 52, "", "product tag filter"},
    {"UI", 53, "", "product name"},
    {"UI", 54, "", "product type"},
    {"UI", 55, "", "product order"},
    {"UI", 56, "", "refresh products"},
    {"UI", 58, "", "matrix page on"},
    {"UI", 59, "", "matrix page back"},
    {"UI", 60, "", "matrix filter mode"},
    {"UI", 61, "", "matrix source filter"},
    {"UI", 62, "", "matrix target filter"},
    {"UI", 63, "", "current tab"},
    {"UI", 65, "", "product generation"},
    {"UI", 72, "", "help menu"},
    {"UI", 73, "", "random preset"},
    {"UI", 75, "CListbox", "host parameters"},
    {"UI", 76, "", "product filter"},
    {"UI", 85, "", "favourites only"},
    {"UI", 86, "", "hidden presets"},
    {"UI", 87, "", "folder kind"},
    {"UI", 88, "", "add folder"},
    {"UI", 89, "", "delete folder"},
    {"UI", 90, "CListbox", "folder list"},
    {"UI", 94, "", "move data files"},
    {"UI", 95, "", "move user files"},
    {"UI", 96, "", "move public files"},
    {"UI", 102, "", "date filter"},
    {"UI", 107, "", "product page"},
    {"", 13, "", "master volume"},
    {"", 71, "", "preset author"},
    {"", 72, "", "preset description"},
    {"", 73, "CTreeView", "attribute editor's categories"},
    {"", 74, "CListbox", "attribute editor's styles"},
    {"", 75, "CListbox", "attribute editor's attributes"},
    {"", 76, "", "preset bank"},
    {"", 77, "", "preset company"},
    {"", 78, "", "preset skin"},
    {"", 79, "", "preset scale"},
    {"GP", 6, "", "editor scale"},
    {"GP", 10, "", "skin"},
};

// The views the root and its base find by name, and the layer views the panel holds.
const char* const kNamedViews[] = {"mvHeader", "mvRight", "mvBottom2", "mvBrowserMultiview", "MM", "mvMM"};

std::string DescribeRect(const CRect& r)
{
    return std::to_string(int(r.left)) + "," + std::to_string(int(r.top)) + "-" + std::to_string(int(r.right)) + "," +
           std::to_string(int(r.bottom));
}

class DefaultSkinMainWindowTest : public DefaultSkinTest
{
protected:
    // The window over a synth of a started engine, as the hosts open it: the initial preset's
    // oscillator then holds its waveform from the engine's library. The preset's own skin choice
    // names the skin, as the engine's setting "Preset" leaves it.
    void SetUp() override
    {
        DefaultSkinTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        engine->SetGlobalSetting(kSettingSkin, 0);
        // The program reads its metadata with the engine's lists: the menus of skins, scales and
        // the like list what the engine found.
        if (CParameterMetadata* set = GetParameterMetadata("Velmora3"))
            for (int i = 0; i < set->GetNumberOfValueLists(); ++i)
                if (CParameterValueList* list = set->GetValueList(i); list && list->IsDynamic())
                {
                    list->SetEngine(GetEngineMetadataLists());
                    list->FillDynamic();
                }
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        DefaultSkinTest::TearDown();
    }
    CMidiSynthEngine* engine = nullptr;
    CView* LookUp(const SLookUp& l) const
    {
        CChunkInstance* root = synth->GetRoot();
        CChunkInstance* node = *l.node ? root->FindChild(l.node) : root;
        CBaseEditor* e = node ? EditorOf(node) : nullptr;
        return e ? e->FindControl(l.index, *l.className ? l.className : nullptr) : nullptr;
    }
};
}  // namespace

// One case per installed skin and scale.
struct SSkinCase
{
    SInstalledSkin skin;
    int percent;
};
void PrintTo(const SSkinCase& c, std::ostream* out)
{
    *out << DisplayName(c.skin.name, c.percent);
}
std::string CaseName(const ::testing::TestParamInfo<SSkinCase>& info)
{
    return std::string(info.param.skin.tag) + "_" + std::to_string(info.param.percent);
}
std::vector<SSkinCase> Cases(std::initializer_list<int> percents)
{
    std::vector<SSkinCase> out;
    for (const SInstalledSkin& skin : kInstalledSkins)
        for (int percent : percents)
            out.push_back({skin, percent});
    return out;
}

class InstalledSkinAtScale : public DefaultSkinMainWindowTest, public ::testing::WithParamInterface<SSkinCase>
{
};
using InstalledSkinLoads = InstalledSkinAtScale;
using InstalledSkinBuilds = InstalledSkinAtScale;
using InstalledSkinDraws = InstalledSkinAtScale;

TEST_P(InstalledSkinLoads, WithTheMainWindowsSize)
{
    const SSkinCase& c = GetParam();
    CSkinList* list = CSkinList::GetInstance();
    ASSERT_NE(list, nullptr);
    const std::string display = DisplayName(c.skin.name, c.percent);
    const int index = list->IndexOfSkin(display.c_str());
    ASSERT_GE(index, 0) << display;
    CSkin* skin = list->GetSkin(index);
    skin->Load(nullptr);
    CSkinLayout* layout = skin->GetCurrentInterface();
    ASSERT_NE(layout, nullptr);
    CViewTemplateImpl* main = layout->FindDialog("Main Dialog");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetWidthInt(), Scaled(1040, c.percent));
    EXPECT_EQ(main->GetHeightInt(), Scaled(720, c.percent));
    int width = 0, height = 0;
    skin->GetWindowSize(&width, &height);
    EXPECT_EQ(width, Scaled(1040, c.percent));
    EXPECT_EQ(height, Scaled(720, c.percent));
}
INSTANTIATE_TEST_SUITE_P(EveryScale, InstalledSkinLoads, ::testing::ValuesIn(Cases({100, 120, 140, 160, 180, 200})),
                         CaseName);

TEST_P(InstalledSkinBuilds, WithoutAFailedLookUpAndHoldsWhatTheRootFinds)
{
    const SSkinCase& c = GetParam();
    skintest::CAuditRecorder audit;
    ASSERT_TRUE(OpenWith(c.skin.name, c.percent));
    EXPECT_TRUE(audit.entries.empty()) << Listed(audit.entries);
    EXPECT_EQ(Skin()->GetScalePercent(), c.percent);
    for (const SLookUp& l : kLookUps)
        EXPECT_NE(LookUp(l), nullptr) << (*l.node ? l.node : "Master") << " control " << l.index << " (" << l.use
                                      << ")" << (*l.className ? std::string(" as ") + l.className : std::string());
    for (const char* name : kNamedViews)
        EXPECT_NE(editor->FindView(name), nullptr) << name;
    // The layer tabs rebind the panel they find in the layer collection's editor.
    CChunkInstance* layers = synth->GetRoot()->FindChild("L");
    ASSERT_NE(layers, nullptr);
    EXPECT_NE(EditorOf(layers)->FindView("layerPanel"), nullptr);
    EXPECT_NE(dynamic_cast<CModMatrixViewContainer*>(editor->FindView("MM")), nullptr);
    // The module and source strips hold their panels inside themselves, top to bottom.
    std::vector<CBaseCollectionContainer*> strips;
    CollectViews(editor->GetFrame(), strips);
    EXPECT_EQ(strips.size(), 2u);
    for (CBaseCollectionContainer* strip : strips)
    {
        const CRect inside(0, 0, strip->getViewSize().getWidth(), strip->getViewSize().getHeight());
        int panels = 0;
        strip->forEachChild([&](CView* panel) {
            ++panels;
            const CRect r = panel->getViewSize();
            EXPECT_GE(r.top, inside.top) << DescribeRect(r);
            EXPECT_LE(r.bottom, inside.bottom) << DescribeRect(r);
        });
        EXPECT_GT(panels, 0);
    }
    editor->CloseEditorWindow();
}
INSTANTIATE_TEST_SUITE_P(BothScales, InstalledSkinBuilds, ::testing::ValuesIn(Cases({100, 200})), CaseName);

TEST_P(InstalledSkinDraws, AsItsGoldenImage)
{
    const SSkinCase& c = GetParam();
    ASSERT_TRUE(OpenWith(c.skin.name, c.percent));
    EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, Scaled(1040, c.percent), Scaled(720, c.percent)));
    CBitmap* drawn = Render();
    ASSERT_NE(drawn, nullptr);
    // The layer tabs draw where they are: the selected first tab's box just inside its left edge.
    if (SSkinColor* raised = Skin()->FindColor("Raised"))
    {
        CColor pixel;
        const double k = c.percent / 100.0;
        drawn->getPlatformBitmap()->getPixel(int((8 + 4 + 4) * k), int((52 + 16) * k), pixel);
        EXPECT_EQ(pixel, CColor(raised->red, raised->green, raised->blue, 255));
    }
    ExpectGoldenAndDocument(drawn, std::string("skin_") + c.skin.tag + "_main_" + std::to_string(c.percent));
    editor->CloseEditorWindow();
}
INSTANTIATE_TEST_SUITE_P(BothScales, InstalledSkinDraws, ::testing::ValuesIn(Cases({100, 200})), CaseName);

// Every kind's Default panel fits the place the window shows it in: the module strip, the source
// strip or the layer's insert page, whole, without scrolling; what does not fit is on the kind's
// Maximized panel. The strips give their height to the panels, not to an empty band above them.
using InstalledSkinFits = InstalledSkinAtScale;
TEST_P(InstalledSkinFits, EveryDefaultPanelInTheStripThatShowsIt)
{
    const SSkinCase& c = GetParam();
    ASSERT_TRUE(OpenWith(c.skin.name, c.percent));
    const double k = c.percent / 100.0;
    std::vector<CSynthModulesContainer*> modules;
    std::vector<CModulationSourcesContainer*> sources;
    std::vector<CFXMultiView*> inserts;
    CollectViews(editor->GetFrame(), modules);
    CollectViews(editor->GetFrame(), sources);
    // The insert page is the layer panel's third.
    auto* layerPages = dynamic_cast<CMultiView*>(EditorOf(synth->GetRoot()->FindChild("L"))->FindView("mvLayerPage"));
    ASSERT_NE(layerPages, nullptr);
    layerPages->SelectView(2);
    CollectViews(editor->GetFrame(), inserts);
    layerPages->SelectView(0);
    ASSERT_EQ(modules.size(), 1u);
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_EQ(inserts.size(), 1u);
    const CBaseCollectionContainer* strips[] = {modules[0], nullptr, sources[0]};
    // The room each place gives a panel.
    CRect room[3];
    room[kModules] = modules[0]->GetViewport();
    room[kEffects] = CRect(0, 0, inserts[0]->getViewSize().getWidth(), inserts[0]->getViewSize().getHeight());
    room[kSources] = sources[0]->GetViewport();
    for (const EStrip strip : {kModules, kSources})
    {
        // The bar above the panels holds the strip's buttons and scroll bar and no more.
        const CBaseCollectionContainer* s = strips[strip];
        EXPECT_LE(s->getViewSize().getHeight() - room[strip].getHeight(), 32 * k) << strip;
        // The panels the initial preset shows each fit the room, the first one where it starts;
        // the strip scrolls to the others.
        int shown = 0;
        for (int i = 0; i < s->GetItemCount(); ++i)
            if (CView* panel = s->GetItemView(i))
            {
                const CRect r = panel->getViewSize();
                const CCoord left = room[strip].left - s->getViewSize().left;
                if (shown++ == 0)
                {
                    EXPECT_GE(r.left, left) << DescribeRect(r);
                    EXPECT_LE(r.right, left + room[strip].getWidth()) << DescribeRect(r);
                }
                EXPECT_LE(r.getWidth(), room[strip].getWidth()) << DescribeRect(r);
                EXPECT_EQ(r.getHeight(), room[strip].getHeight()) << DescribeRect(r);
            }
        EXPECT_GT(shown, 0) << strip;
    }
    for (const SKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.prefix);
        const std::string name = std::string(kind.prefix) + "DefaultTemplate";
        CViewTemplateImpl* t = Layout()->FindTemplate(name.c_str());
        ASSERT_NE(t, nullptr) << name;
        EXPECT_LE(t->GetWidthInt(), room[kind.strip].getWidth());
        EXPECT_LE(t->GetHeightInt(), room[kind.strip].getHeight());
    }
    editor->CloseEditorWindow();
}
INSTANTIATE_TEST_SUITE_P(BothScales, InstalledSkinFits, ::testing::ValuesIn(Cases({100, 200})), CaseName);

using InstalledSkinLooks = InstalledSkinAtScale;
TEST_P(InstalledSkinLooks, CleanToTheVisualChecks)
{
    const SSkinCase& c = GetParam();
    ASSERT_TRUE(OpenWith(c.skin.name, c.percent));
    // The module and source panels are the templates' own, checked where they are defined; the
    // strips that scroll them are this window's.
    skinchecks::SOptions options;
    options.scale = c.percent / 100.0;
    CMultiView* layerPages = dynamic_cast<CMultiView*>(EditorOf(synth->GetRoot()->FindChild("L"))->FindView("mvLayerPage"));
    ASSERT_NE(layerPages, nullptr);
    // Every page of the right column, of the bottom strip and of the layer panel, as the tabs show them.
    const struct
    {
        int tab, layerPage;
    } kShown[] = {{0, 0}, {3, 1}, {5, 2}, {6, 3}, {0, 4}};
    for (const auto& shown : kShown)
    {
        SCOPED_TRACE("tab " + std::to_string(shown.tab) + ", layer page " + std::to_string(shown.layerPage));
        editor->SetCurrentTab(shown.tab);
        layerPages->SelectView(shown.layerPage);
        std::vector<CBaseCollectionContainer*> strips;
        CollectViews(editor->GetFrame(), strips);
        for (CBaseCollectionContainer* strip : strips)
            strip->forEachChild([](CView* panel) { panel->setVisible(false); });
        ASSERT_NE(Render(), nullptr);
        std::vector<skinchecks::SFinding> findings;
        for (const skinchecks::SFinding& f : skinchecks::CheckViewTree(editor->GetFrame(), options))
            // The size grip speaks only through the product's resource strings; the preset's
            // category tree names each node by its category joined with all its subcategories,
            // which no width of the settings strip holds.
            if (!(f.check == "label" && f.view.rfind("CResizeView", 0) == 0) &&
                !(f.check == "text fit" && f.view.rfind("CTreeView", 0) == 0 && f.detail.find('\\') != std::string::npos))
                findings.push_back(f);
        EXPECT_TRUE(findings.empty()) << skinchecks::Describe(findings);
    }
    if (c.percent == 100)
        EXPECT_TRUE(skinchecks::CheckFitsScreen(editor->GetFrame()).empty());
    editor->CloseEditorWindow();
}
INSTANTIATE_TEST_SUITE_P(BothScales, InstalledSkinLooks, ::testing::ValuesIn(Cases({100, 200})), CaseName);

// The Master page's skin menu lists the installed skins, and the skin chosen there is the one
// the window shows from then on.
TEST_F(DefaultSkinMainWindowTest, TheSkinMenuListsTheInstalledSkinsAndTheChosenOneIsShown)
{
    ASSERT_TRUE(OpenWith(kInstalledSkins[0].name, 100));
    const SLookUp presetSkin = {"", 78, "", "preset skin"};
    auto* menu = dynamic_cast<CDropdown*>(LookUp(presetSkin));
    ASSERT_NE(menu, nullptr);
    CParameterValueList* list = menu->GetMenuList();
    ASSERT_NE(list, nullptr);
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        int found = -1;
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (std::string(list->GetItem(i)->displayText) == std::string(installed.name) + "-100%")
                found = i;
        ASSERT_GE(found, 0);
        EXPECT_EQ(menu->getMax(), float(list->GetItemCount() - 1));
        // Chosen as a click in the menu chooses it.
        menu = dynamic_cast<CDropdown*>(LookUp(presetSkin));
        ASSERT_NE(menu, nullptr);
        menu->setValue(float(found));
        menu->NotifyValueChanged();
        ASSERT_NE(editor->GetSkin(), nullptr);
        EXPECT_STREQ(editor->GetSkin()->GetDisplayName(), installed.name);
        // The rebuilt window's menu shows it.
        menu = dynamic_cast<CDropdown*>(LookUp(presetSkin));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(int(menu->getValue()), found);
        list = menu->GetMenuList();
        ASSERT_NE(list, nullptr);
    }
    editor->CloseEditorWindow();
}

TEST_F(DefaultSkinMainWindowTest, TheMainWindowFitsASmallLaptopScreenAtFullSize)
{
    for (const SInstalledSkin& installed : kInstalledSkins)
    {
        SCOPED_TRACE(installed.name);
        ASSERT_TRUE(OpenWith(installed.name, 100));
        const CRect size = editor->GetFrame()->getViewSize();
        // 1366 x 768 less a task bar and a host's title and tool bars.
        EXPECT_LE(size.getWidth(), 1366 - 64);
        EXPECT_LE(size.getHeight(), 768 - 48);
        editor->CloseEditorWindow();
    }
}

namespace
{
// The window's pixels as the X server holds them; empty when it cannot be read.
std::vector<CColor> ScreenPixels(Window window, int width, int height)
{
    std::vector<CColor> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    if (XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap))
    {
        out.reserve(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const unsigned long p = XGetPixel(image, x, y);
                out.emplace_back(uint8_t((p >> 16) & 0xff), uint8_t((p >> 8) & 0xff), uint8_t(p & 0xff), 255);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

// Pixels that differ by more than a rounding step of antialiased edges.
int DifferingPixels(const std::vector<CColor>& a, const std::vector<CColor>& b)
{
    if (a.size() != b.size())
        return -1;
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].red - b[i].red) > 8 || std::abs(a[i].green - b[i].green) > 8 ||
            std::abs(a[i].blue - b[i].blue) > 8)
            ++differing;
    return differing;
}
// The offscreen pixels of the main window, drawn first so that the X11 window that follows is
// not the process's first drawn main window (which would show the About dialog over itself).
std::vector<CColor> OffscreenPixels(CBitmap* bitmap, int& width, int& height)
{
    std::vector<CColor> out;
    width = bitmap->getPlatformBitmap()->getPixelWidth();
    height = bitmap->getPlatformBitmap()->getPixelHeight();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            CColor c;
            bitmap->getPlatformBitmap()->getPixel(x, y, c);
            out.emplace_back(c.red, c.green, c.blue, 255);
        }
    return out;
}

Window ParentOf(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (display && XQueryTree(display, window, &root, &parent, &children, &count) && children)
        XFree(children);
    if (display)
        XCloseDisplay(display);
    return parent;
}

// A host's own window, as a plug-in host makes one for the editor, on the display DISPLAY names.
struct SHostWindow
{
    Display* display = nullptr;
    Window window = 0;
    SHostWindow(int width, int height)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0,
                                     0, 0xffffff);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~SHostWindow()
    {
        if (display)
        {
            if (window)
                XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
};
}  // namespace

// The editor inside a host's window, as the plug-in hosts embed it: the window is the host's
// child and shows the offscreen pixels, both skins at both scales.
using InstalledSkinEmbeds = InstalledSkinAtScale;
TEST_P(InstalledSkinEmbeds, InAHostsX11WindowWithTheOffscreenPixels)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    const SSkinCase& c = GetParam();
    ASSERT_TRUE(OpenWith(c.skin.name, c.percent));
    CBitmap* offscreen = Render();
    ASSERT_NE(offscreen, nullptr);
    int width = 0, height = 0;
    const std::vector<CColor> expected = OffscreenPixels(offscreen, width, height);
    editor->CloseEditorWindow();
    editor.reset();

    std::unique_ptr<testsupport::CVirtualX11Server> server;
    std::unique_ptr<SHostWindow> host;
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
    {
        host.reset();
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start("2200x1500x24"))
            continue;
        host = std::make_unique<SHostWindow>(width, height);
        if (!host->window)
            continue;
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetPlatformType(PlatformType::kX11EmbedWindowID);
        editor->SetMonitorSize(width * 5 / 4 + 1, height * 5 / 4 + 1);
        opened = editor->OpenEditorWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(host->window)));
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, width, height));
    EXPECT_EQ(ParentOf(WindowOf(editor.get())), host->window);
    const int allowed = width * height / 500 + 4;
    int differing = -1;
    EXPECT_TRUE(testsupport::RunUntil([&] {
        differing = DifferingPixels(ScreenPixels(host->window, width, height), expected);
        return differing >= 0 && differing <= allowed;
    })) << differing << " pixels differ, " << allowed << " allowed";
    editor->CloseEditorWindow();
    editor.reset();
    host.reset();
}
INSTANTIATE_TEST_SUITE_P(BothScales, InstalledSkinEmbeds, ::testing::ValuesIn(Cases({100, 200})), CaseName);

TEST_F(DefaultSkinMainWindowTest, TheMainWindowInAnX11WindowShowsTheOffscreenPixels)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    const SInstalledSkin& installed = kInstalledSkins[0];
    // The offscreen drawing first; it is also the process's first drawn main window, so the real
    // window that follows shows no About dialog over itself.
    ASSERT_TRUE(OpenWith(installed.name, 100));
    CBitmap* offscreen = Render();
    ASSERT_NE(offscreen, nullptr);
    const int width = offscreen->getPlatformBitmap()->getPixelWidth();
    const int height = offscreen->getPlatformBitmap()->getPixelHeight();
    std::vector<CColor> expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            CColor c;
            offscreen->getPlatformBitmap()->getPixel(x, y, c);
            expected.emplace_back(c.red, c.green, c.blue, 255);
        }
    editor->CloseEditorWindow();
    editor.reset();

    // A laptop's screen: the whole window lies on it, so the server hands all its pixels back.
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start("1366x768x24"))
            continue;
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetMonitorSize(width * 5 / 4 + 1, height * 5 / 4 + 1);
        opened = editor->OpenEditorWindow(nullptr);
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, width, height));
    const Window window = WindowOf(editor.get());
    ASSERT_NE(window, 0u);
    // The status labels may change between the two drawings; the rest must be the same pixels.
    const int allowed = width * height / 500 + 4;
    int differing = -1;
    EXPECT_TRUE(testsupport::RunUntil([&] {
        differing = DifferingPixels(ScreenPixels(window, width, height), expected);
        return differing >= 0 && differing <= allowed;
    })) << differing << " pixels differ, " << allowed << " allowed";
    editor->CloseEditorWindow();
}
