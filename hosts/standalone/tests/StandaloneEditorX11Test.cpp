// The standalone program with its editor in real X11 windows on a virtual X server started by each
// test (skipped when Xvfb is missing), over the fake device layer: the editor's window inside its host
// window below the main window's controls at the size worked out before it opened, the editor's size
// requests, the help menu's update check, the computer keyboard heard in the rendered output, and
// every window taken down at exit and at termination. The main window's image is kept as a PNG.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content/WebService.h"
#include "dsp/ParameterScale.h"
#include "content/tests/LoopbackTlsServer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "gui/framework/DialogContainer.h"
#include "gui/controls/tests/ControlsTestSupport.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "modules/SoundModules.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "testsupport/GoldenImages.h"
#include "testsupport/LiveStatusArea.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/WindowedSpectrum.h"
#include "testsupport/X11Pointer.h"

// Last: Xlib's macros would clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace standalonetest;
using namespace mfc;
namespace fs = std::filesystem;

namespace
{
constexpr int kSkinWidth = 560;
constexpr int kSkinHeight = 300;
constexpr int kRate = 44100;

// A small synthesizer face: a header, the layer's voice and unison controls, and a keyboard.
const char* const kMainDialog = R"(
<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="560" bottom="300" backgroundStyle="Back">
    <CViewContainer left="8" top="8" right="552" bottom="44" backgroundStyle="Panel">
      <CTextLabel left="14" top="9" right="200" bottom="27" text="VELMORA 3" textStyle="Brand"/>
      <CTextLabel left="330" top="9" right="532" bottom="27" text="Init  |  Layer 1" textStyle="Right"/>
    </CViewContainer>
    <CViewContainer left="8" top="52" right="244" bottom="176" backgroundStyle="Panel">
      <CTextLabel left="12" top="8" right="200" bottom="24" text="VOICE" textStyle="Section"/>
      <CMultiKnob controlId="L1.vovl" left="16" top="32" right="64" bottom="80" backgroundImageId="Knob"/>
      <CMultiKnob controlId="L1.vopn" left="94" top="32" right="142" bottom="80" backgroundImageId="Knob"/>
      <CMultiKnob controlId="L1.voct" left="172" top="32" right="220" bottom="80" backgroundImageId="Knob"/>
      <CTextLabel left="8" top="88" right="72" bottom="104" text="Volume" textStyle="Caption"/>
      <CTextLabel left="86" top="88" right="150" bottom="104" text="Pan" textStyle="Caption"/>
      <CTextLabel left="164" top="88" right="228" bottom="104" text="Tune" textStyle="Caption"/>
    </CViewContainer>
    <CViewContainer left="252" top="52" right="552" bottom="176" backgroundStyle="Panel">
      <CTextLabel left="12" top="8" right="280" bottom="24" text="UNISON AND SENDS" textStyle="Section"/>
      <CMultiKnob controlId="L1.tntp" left="16" top="32" right="64" bottom="80" backgroundImageId="Knob"/>
      <CMultiKnob controlId="L1.unps" left="88" top="32" right="136" bottom="80" backgroundImageId="Knob"/>
      <CMultiKnob controlId="L1.fx1" left="160" top="32" right="208" bottom="80" backgroundImageId="Knob"/>
      <CMultiKnob controlId="L1.fx2" left="232" top="32" right="280" bottom="80" backgroundImageId="Knob"/>
      <CTextLabel left="8" top="88" right="72" bottom="104" text="Detune" textStyle="Caption"/>
      <CTextLabel left="80" top="88" right="144" bottom="104" text="Spread" textStyle="Caption"/>
      <CTextLabel left="152" top="88" right="216" bottom="104" text="FX 1" textStyle="Caption"/>
      <CTextLabel left="224" top="88" right="288" bottom="104" text="FX 2" textStyle="Caption"/>
    </CViewContainer>
    <CViewContainer left="8" top="184" right="552" bottom="292" backgroundStyle="Panel">
      <CPianoKeyView left="8" top="8" right="536" bottom="100" whiteKeyColor="KeyWhite" blackKeyColor="KeyBlack"
                     pressedKeyColor="Accent" backColor="Panel" highlightColor="Clear"
                     disabledColor="Outline"/>
    </CViewContainer>
  </CFrame>
</CDialog>
)";

const char* const kSections = R"(
<NamedColors>
  <Color name="Back" color="181E2AFF"/><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Outline" color="46546EFF"/><Color name="Accent" color="52B6E6FF"/>
  <Color name="HighlightColor" color="96D6FFFF"/><Color name="Text" color="D6DEEBFF"/>
  <Color name="TextDim" color="9AA6BAFF"/><Color name="KeyWhite" color="E8ECF2FF"/><Color name="KeyBlack" color="10141CFF"/>
  <Color name="Clear" color="00000000"/>
</NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="RoundRectRadius" value="4"/></MacroVariables>
<Images><Image index="Knob" name="knob.png" numberOfImages="101" width="48" height="48"/></Images>
<Styles>
  <Style name="Back" backColor="Back"/>
  <Style name="Panel" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
         bottomLeftRadius="4" bottomRightRadius="4" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/>
  <Style name="Brand" foreColor="Accent" fontFamily="DejaVu Sans" fontSize="15" textAlign="Left" transparent="true"/>
  <Style name="Right" foreColor="TextDim" fontFamily="DejaVu Sans" fontSize="11" textAlign="Right" transparent="true"/>
  <Style name="Section" foreColor="TextDim" fontFamily="DejaVu Sans" fontSize="10" textAlign="Left" transparent="true"/>
  <Style name="Caption" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11" textAlign="Center" transparent="true"/>
</Styles>
)";

std::vector<std::string> g_boxes;
int AnswerBox(const SMessageBoxRequest& request, void*)
{
    g_boxes.emplace_back(request.text ? request.text : "");
    return GetMessageBoxDefaultResult(request.type);
}

Window WindowOf(VSTGUI::CFrame* frame)
{
    return frame && frame->getPlatformFrame()
               ? Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()))
               : 0;
}

struct SGeometry
{
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool operator==(const SGeometry& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

std::ostream& operator<<(std::ostream& out, const SGeometry& g)
{
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Keeps the X server's errors (a window already gone) from ending the test program.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// Counts its draws; drawn where it lies whenever that part of its window is redrawn.
class CDrawProbe : public VSTGUI::CView
{
public:
    explicit CDrawProbe(const VSTGUI::CRect& r) : CView(r) { setMouseEnabled(false); }
    void draw(VSTGUI::CDrawContext*) override { ++draws; }
    int draws = 0;
};

class StandaloneEditorX11 : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        enginetest::EngineFixture::SetUp();
        RegisterSoundModules();
        // Servers started at the same moment can race for a display number; a fresh start settles it.
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (!server->start(Screen()))
                continue;
            for (int i = 0; i < 100 && !display; ++i)
                if (!(display = XOpenDisplay(nullptr)))
                    usleep(20000);
        }
        ASSERT_NE(display, nullptr);
        previousXErrors = XSetErrorHandler(IgnoreXError);
        CDialog::SetOffscreen(false);
        g_boxes.clear();
        SetMessageBoxHandler(&AnswerBox, nullptr);
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {44100, 48000})};
        if (UsesTestSkin())
            InstallSkin();
        else
            CSkinList::ReleaseInstance();
        // Not the first start (no setup dialog); the computer keyboard plays.
        WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=ALSA: hw:Card,0\nSampling Rate=44100\n"
                          "Enable QWERT keyboard=yes\n" + MoreSettings());
        CVelmora3Editor::SetOctaveOffsetForTests(24);
        const char* keep = std::getenv("VELMORA_TEST_PNG_DIR");
        pngs = keep && *keep ? fs::path(keep) : testsupport::FreshTestFolder("png");
        fs::create_directories(pngs);
    }
    void TearDown() override
    {
        dialog.reset();
        CDialog::SetModalHook(nullptr);
        VSTGUI::PlatformHooks::menuHandler() = nullptr;
        SetMessageBoxHandler(nullptr, nullptr);
        CSkinList::ReleaseInstance();
        if (display)
        {
            XCloseDisplay(display);
            XSetErrorHandler(previousXErrors);
        }
        server.reset();
        CVelmora3Editor::SetOctaveOffsetForTests(24);
        if (!IsSkipped())
            enginetest::EngineFixture::TearDown();
    }
    // The virtual server's screen, the skins the program finds and settings of a test's own.
    virtual const char* Screen() const { return "1280x1024x24"; }
    virtual bool UsesTestSkin() const { return true; }
    virtual std::string MoreSettings() const { return {}; }
    // The test's skin alone: the installation's own skin folder leaves the test's data folder.
    void InstallSkin()
    {
        // (The folder itself marks the data folder.)
        const fs::path installed = DataFolder() / "Resources" / "Skins";
        for (const auto& entry : fs::directory_iterator(installed))
            fs::remove_all(entry.path());
        const fs::path folder = UserFolder() / "Skins" / "Nocturne";
        skintest::WriteFile(folder / "interface.xml",
                            skintest::InterfaceXml("Nocturne", std::string("<Interfaces>") + kMainDialog +
                                                                   "</Interfaces>" + kSections));
        controlstest::WriteKnobStrip(folder / "knob.png", 48, 101, 1.0);
        CSkinList::ReleaseInstance();
    }
    void OpenMain()
    {
        int setups = 0;
        CDialog::SetModalHook([&](CDialog& d) {
            ++setups;
            d.OnOK();
        });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        CDialog::SetModalHook(nullptr);
        EXPECT_EQ(0, setups) << "the first start's setup dialog was shown";
        XSync(display, False);
    }
    CVelmoraVST2Editor* Editor() const
    {
        return dialog && dialog->GetEffectAdapter() ? dialog->GetEffectAdapter()->GetEffect()->GetVst2Editor() : nullptr;
    }
    SGeometry Geometry(Window w) const
    {
        Window root;
        SGeometry g;
        unsigned border = 0, depth = 0;
        XGetGeometry(display, w, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
        return g;
    }
    Window Parent(Window w) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        return parent;
    }
    int TopLevelWindowCount() const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n);
        if (children)
            XFree(children);
        return int(n);
    }
    // The colour the X server shows at a point of a window (with the windows inside it).
    VSTGUI::CColor PixelAt(Window w, int x, int y) const
    {
        XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return VSTGUI::CColor(0, 0, 0, 0);
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return VSTGUI::CColor(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255);
    }
    // What the X server shows of the whole window.
    VSTGUI::CBitmap* Capture(Window w) const
    {
        const SGeometry g = Geometry(w);
        XImage* image = XGetImage(display, w, 0, 0, g.width, g.height, AllPlanes, ZPixmap);
        if (!image)
            return nullptr;
        auto* bitmap = new VSTGUI::CBitmap(g.width, g.height);
        for (int y = 0; y < int(g.height); ++y)
            for (int x = 0; x < int(g.width); ++x)
            {
                const unsigned long p = XGetPixel(image, x, y);
                bitmap->getPlatformBitmap()->setPixel(x, y, VSTGUI::CColor(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255));
            }
        XDestroyImage(image);
        return bitmap;
    }
    // The left channel of blocks rendered by the playback, as the device's thread renders them.
    std::vector<float> Render(int frames)
    {
        std::vector<float> out;
        while (int(out.size()) < frames)
        {
            const auto block = audio.lastStream->Pump();
            out.insert(out.end(), block[0].begin(), block[0].end());
        }
        return out;
    }
    static double Rms(const std::vector<float>& x, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += double(x[i]) * x[i];
        return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
    }
    // The strongest partial of the last n samples, refined between its bins.
    static double PeakFrequency(const std::vector<float>& all, size_t n)
    {
        const std::vector<float> tail(all.end() - std::ptrdiff_t(n), all.end());
        const auto spectrum = testsupport::WindowedTransform(tail);
        auto magnitude = [&](size_t k) { return std::log(1e-30 + std::abs(spectrum[k])); };
        size_t peak = 1;
        for (size_t k = 2; k < n / 2 - 1; ++k)
            if (magnitude(k) > magnitude(peak))
                peak = k;
        const double a = magnitude(peak - 1), b = magnitude(peak), c = magnitude(peak + 1);
        return (double(peak) + 0.5 * (a - c) / (a - 2.0 * b + c)) * kRate / double(n);
    }
    void SendKey(Window window, KeySym symbol, bool press) const
    {
        XKeyEvent e {};
        e.type = press ? KeyPress : KeyRelease;
        e.display = display;
        e.window = window;
        e.root = DefaultRootWindow(display);
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(display, symbol);
        XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
        XFlush(display);
    }
    std::string Png(const std::string& name) const
    {
        return (pngs / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name + ".png"))
            .string();
    }

    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    int (*previousXErrors)(Display*, XErrorEvent*) = nullptr;
    CFakeAudio audio;
    CFakeMidi midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;
    fs::path pngs;
};
} // namespace

// The editor's window is a child of the host window, a child of the main window at the left edge
// below the control row; all three have the size worked out before the editor opened.
TEST_F(StandaloneEditorX11, MainWindowShowsTheEditorBelowItsControlsAtTheComputedSize)
{
    OpenMain();
    // The status panes stay as they start: the meters would make every image differ.
    dialog->KillTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->IsOpen()) << (g_boxes.empty() ? "" : g_boxes.front());
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_EQ(kSkinWidth, dialog->GetEditorWidth());
    EXPECT_EQ(kSkinHeight, dialog->GetEditorHeight());
    ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    EXPECT_EQ(kSkinWidth, rect->right - rect->left);
    EXPECT_EQ(kSkinHeight, rect->bottom - rect->top);

    const Window main = WindowOf(dialog->GetFrame());
    const Window host = WindowOf(dialog->GetEditorHostFrame());
    const Window window = WindowOf(editor->GetFrame());
    ASSERT_NE(main, 0u);
    ASSERT_NE(host, 0u);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(main, Parent(host));
    EXPECT_EQ(host, Parent(window));
    const int top = dialog->GetEditorAreaTop();
    EXPECT_EQ(dialog->GetControlRowBottom() + 10, top);
    EXPECT_EQ((SGeometry {0, top, kSkinWidth, kSkinHeight}), Geometry(host));
    EXPECT_EQ((SGeometry {0, 0, kSkinWidth, kSkinHeight}), Geometry(window));
    // The control row is wider than this skin: the window keeps the row's width.
    const SGeometry g = Geometry(main);
    EXPECT_GE(int(g.width), 800);
    EXPECT_EQ(unsigned(top + kSkinHeight + 22), g.height);
    EXPECT_EQ(dialog->GetClientSize().x, double(g.width));

    // Kept once the editor's panel and the main window's controls show.
    const VSTGUI::CColor panel(0x21, 0x29, 0x39, 255), dialogBack(236, 236, 236, 255);
    const bool shown = testsupport::RunUntil([&] {
        return PixelAt(main, 14, top + 62) == panel && PixelAt(main, int(g.width) - 4, top - 4) == dialogBack;
    });
    VSTGUI::CBitmap* image = Capture(main);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->getPlatformBitmap()->writePNG(Png("main")));
    ASSERT_TRUE(shown);
    testsupport::ExpectMatchesGolden(image, VELMORA_TEST_DATA_DIR, "standalone-editor-main-window");
    image->forget();
}

// The size worked out before the editor opens is the size it opens at, for stored widths below the
// skin's, between the skin's and the monitor's, and beyond the monitor's.
TEST_F(StandaloneEditorX11, SizeWorkedOutBeforeOpeningIsTheSizeTheEditorOpensAt)
{
    OpenMain();
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen());
    CParameter* stored = dialog->GetSynthInstance()->GetRoot()->GetGlobalParameters()->GetParameter(kSettingSkinWidth);
    ASSERT_NE(stored, nullptr);
    void* main = dialog->GetFrame()->getPlatformFrame()->getPlatformRepresentation();
    const int monitor = DisplayWidth(display, DefaultScreen(display));
    const struct
    {
        int stored, expected;
    } cases[] = {{0, kSkinWidth}, {300, kSkinWidth}, {700, 700}, {1000, 1000}, {5000, monitor}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        editor->close();
        stored->SetIntValue(c.stored << kParameterStepShift);
        int width = 0, height = 0;
        ASSERT_TRUE(editor->GetClosedWindowSize(main, width, height));
        EXPECT_EQ(c.expected, width);
        EXPECT_EQ(kSkinHeight, height);
        ASSERT_TRUE(editor->open(dialog->GetEditorHostWindow()));
        EXPECT_EQ(width, int(editor->GetFrame()->getWidth()));
        EXPECT_EQ(height, int(editor->GetFrame()->getHeight()));
        EXPECT_EQ(width, dialog->GetEditorWidth());
        // The toolkit's connection sends the resize with its next requests.
        const Window host = WindowOf(dialog->GetEditorHostFrame());
        EXPECT_TRUE(testsupport::RunUntil([&] { return Geometry(host).width == unsigned(width); }))
            << Geometry(host);
    }
}

// A size request of the editor: one equal to the last neither moves nor redraws the windows; a
// wider one (the skin dragged wider) widens the host window and the main window around it; a skin
// reload opens the editor's new window in the same host window.
TEST_F(StandaloneEditorX11, SizeRequestsResizeTheWindowsOnlyWhenTheSizeChanges)
{
    OpenMain();
    dialog->KillTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen());
    const Window main = WindowOf(dialog->GetFrame());
    const Window host = WindowOf(dialog->GetEditorHostFrame());
    const Window window = WindowOf(editor->GetFrame());
    // One probe beside the editor's area, where nothing else draws (redrawn with the whole window),
    // one in the status bar.
    const int top = dialog->GetEditorAreaTop();
    auto* beside = new CDrawProbe(VSTGUI::CRect(kSkinWidth + 40, top + 100, kSkinWidth + 60, top + 110));
    const VSTGUI::CPoint client = dialog->GetClientSize();
    auto* status = new CDrawProbe(VSTGUI::CRect(client.x - 40, client.y - 18, client.x - 20, client.y - 4));
    beside->remember();
    status->remember();
    dialog->AddView(beside);
    dialog->AddView(status);
    ASSERT_TRUE(testsupport::RunUntil([&] { return beside->draws > 0 && status->draws > 0; }));

    const SGeometry mainBefore = Geometry(main), hostBefore = Geometry(host), windowBefore = Geometry(window);
    const int besideDraws = beside->draws, statusDraws = status->draws;
    editor->NotifyHostEditorSizeChange(kSkinWidth, kSkinHeight);
    // Something else to draw: once the status bar has been redrawn, a redraw of the whole window
    // asked for before it would have been drawn too.
    dialog->GetStatusBar()->SetPaneText(7, "probe");
    ASSERT_TRUE(testsupport::RunUntil([&] { return status->draws > statusDraws; }));
    XSync(display, False);
    EXPECT_EQ(besideDraws, beside->draws) << "the window was redrawn";
    EXPECT_EQ(mainBefore, Geometry(main));
    EXPECT_EQ(hostBefore, Geometry(host));
    EXPECT_EQ(windowBefore, Geometry(window));

    // Wider than the control row: the editor, its host and the main window follow.
    const int wider = 900;
    editor->ChangeSkinWidth(wider);
    EXPECT_EQ(wider, dialog->GetEditorWidth());
    XSync(display, False);
    ASSERT_TRUE(testsupport::RunUntil([&] {
        return Geometry(window).width == unsigned(wider) && Geometry(host).width == unsigned(wider) &&
               Geometry(main).width == unsigned(wider);
    }));
    EXPECT_EQ(hostBefore.x, Geometry(host).x);
    EXPECT_EQ(hostBefore.y, Geometry(host).y);
    EXPECT_EQ(mainBefore.height, Geometry(main).height);
    ASSERT_TRUE(testsupport::RunUntil([&] { return beside->draws > besideDraws; }));

    // A skin reload makes the editor's window anew: in the same host window, at the stored width.
    const int windows = TopLevelWindowCount();
    editor->ReloadSkin();
    ASSERT_TRUE(editor->IsOpen());
    const Window reopened = WindowOf(editor->GetFrame());
    XSync(display, False);
    EXPECT_EQ(host, Parent(reopened));
    EXPECT_EQ((SGeometry {0, 0, unsigned(wider), kSkinHeight}), Geometry(reopened));
    EXPECT_EQ(host, WindowOf(dialog->GetEditorHostFrame()));
    EXPECT_EQ(windows, TopLevelWindowCount());
    beside->forget();
    status->forget();
}

// "Check for updates" in the help menu, clicked in the main window, asks the version service
// through the editor root, which shows the answer.
TEST_F(StandaloneEditorX11, CheckForUpdatesInTheHelpMenuReachesTheEditorRoot)
{
    const fs::path dir = testsupport::FreshTestFolder("update");
    testsupport::CLoopbackTlsServer tls {dir / "server"};
    std::mutex requestsLock;
    std::vector<std::string> actions;
    tls.SetHandler([&](const testsupport::SHttpRequest& request) {
        const std::string action = request.QueryValue("action");
        {
            std::lock_guard<std::mutex> lock(requestsLock);
            actions.push_back(action);
        }
        if (action == "StartSession")
            return testsupport::SHttpReply::Text(std::string(40, 'S'));
        if (action == "CheckVersion")
            return testsupport::SHttpReply::Text("Your version is latest");
        return testsupport::SHttpReply::Text("not found", 404);
    });
    // The engine the main window starts makes the service; it is pointed at the server then.
    OpenMain();
    const SWebServiceSettings original = GetWebService()->GetSettings();
    SWebServiceSettings settings = original;
    settings.serviceAddress = tls.GetBaseUrl();
    settings.certificateFile = tls.GetCertificateFile();
    settings.direct = true;
    settings.connectTimeoutMs = 5000;
    GetWebService()->SetSettings(settings);
    g_boxes.clear();
    std::vector<std::string> offered;
    VSTGUI::PlatformHooks::menuHandler() = [&](const VSTGUI::CNativeMenu& menu) -> int32_t {
        for (const auto& row : menu.rows)
            offered.push_back(row.text);
        for (const auto& row : menu.rows)
            if (row.text == "Check for updates")
                return row.id;
        return -1;
    };
    // A click on the help menu's title, as the X server delivers it.
    CMenuBar* bar = dialog->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const int help = int(bar->GetMenu().popups.size()) - 1;
    const VSTGUI::CRect title = bar->GetTitleRect(help);
    const Window main = WindowOf(dialog->GetFrame());
    const int x = int(title.getCenter().x), y = int(title.getCenter().y);
    testsupport::SendPointerEvent(display, main, ButtonPress, x, y, 0);
    testsupport::SendPointerEvent(display, main, ButtonRelease, x, y, Button1Mask);
    ASSERT_TRUE(testsupport::RunUntil([&] { return !g_boxes.empty(); })) << "no answer was shown";
    EXPECT_NE(std::find(offered.begin(), offered.end(), "Check for updates"), offered.end());
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("You are running the latest version of Velmora 3", g_boxes[0]);
    {
        std::lock_guard<std::mutex> lock(requestsLock);
        EXPECT_NE(std::find(actions.begin(), actions.end(), "CheckVersion"), actions.end());
    }
    GetWebService()->SetSettings(original);
    dialog.reset();
    tls.Stop();
}

// With "PC Keyboard" as the MIDI input, keys given to the editor's window start and stop the notes
// they map to: measured by the pitch of what the playback renders while each is held, and by the
// silence after its release.
TEST_F(StandaloneEditorX11, KeysInTheEditorWindowPlayTheirNotesInTheRenderedOutput)
{
    OpenMain();
    EXPECT_EQ("PC Keyboard", dialog->GetStatusBar()->GetPaneText(1));
    ASSERT_TRUE(dialog->GetPlayback().IsRunning());
    ASSERT_NE(audio.lastStream, nullptr);
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen());
    EXPECT_TRUE(editor->IsKeyboardPlaying());
    const Window window = WindowOf(editor->GetFrame());
    const struct
    {
        KeySym key;
        int note;
    } cases[] = {{XK_z, 48}, {XK_q, 60}, {XK_i, 72}, {XK_bracketright, 79}, {XK_comma, 60}};
    constexpr size_t kWindow = 16384;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.note);
        const std::vector<float> before = Render(kRate / 4);
        EXPECT_LT(Rms(before, 0), 1e-5) << "sound before the key";
        SendKey(window, c.key, true);
        ASSERT_TRUE(testsupport::RunUntil([&] { return editor->GetHeldKeyCount() == 1; }));
        const std::vector<float> held = Render(int(kWindow) + kRate / 4);
        ASSERT_GT(Rms(held, held.size() - kWindow), 1e-3) << "the key sounds nothing";
        const double expected = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        EXPECT_NEAR(PeakFrequency(held, kWindow) / expected, 1.0, 0.005);
        SendKey(window, c.key, false);
        ASSERT_TRUE(testsupport::RunUntil([&] { return editor->GetHeldKeyCount() == 0; }));
        const std::vector<float> after = Render(2 * kRate);
        EXPECT_LT(Rms(after, after.size() - kRate / 4), 1e-4) << "still sounds after the release";
    }
}

// The output file chooser is the desktop's dialog program (a stand-in here that answers only once
// the test lets it): while it is up the main window redraws and the editor idles; its answer fills
// the output file; a chooser still up when the window goes is ended, its answer never taken.
TEST_F(StandaloneEditorX11, TheOutputFileChooserLeavesTheWindowRunningWhileItIsUp)
{
    const fs::path bin = testsupport::FreshTestFolder("held-chooser");
    const fs::path takes = testsupport::FreshTestFolder("held-takes");
    const fs::path started = bin / "started", ready = bin / "ready", ended = bin / "ended", pidFile = bin / "pid";
    const std::string take = (takes / "take.wav").string();
    {
        // Ten seconds at most, so a held loop shows as a failure.
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\ntouch '" << started.string()
               << "'\ni=0\nwhile [ ! -e '" << ready.string()
               << "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\necho '" << take << "'\ntouch '"
               << ended.string() << "'\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    struct SRestorePath
    {
        std::string path;
        ~SRestorePath() { setenv("PATH", path.c_str(), 1); }
    } restore {saved};

    OpenMain();
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen());
    const VSTGUI::CPoint client = dialog->GetClientSize();
    // The window holds the probe; the test's reference goes with the test.
    const auto status = VSTGUI::SharedPointer<CDrawProbe>::adopt(
        new CDrawProbe(VSTGUI::CRect(client.x - 40, client.y - 18, client.x - 20, client.y - 4)));
    status->remember();
    dialog->AddView(status.get());
    ASSERT_TRUE(testsupport::RunUntil([&] { return status->draws > 0; }));
    const Window main = WindowOf(dialog->GetFrame());
    auto clickChooser = [&] {
        const VSTGUI::CRect r = dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kChooseFile)->getViewSize();
        const int x = int(r.getCenter().x), y = int(r.getCenter().y);
        testsupport::SendPointerEvent(display, main, ButtonPress, x, y, 0);
        testsupport::SendPointerEvent(display, main, ButtonRelease, x, y, Button1Mask);
    };
    clickChooser();
    ASSERT_TRUE(testsupport::RunUntil([&] { return fs::exists(started); })) << "the chooser did not start";

    const int statusDraws = status->draws;
    const uint64_t idles = editor->GetIdlePassCount();
    dialog->GetStatusBar()->SetPaneText(7, "probe");
    EXPECT_TRUE(testsupport::RunUntil(
        [&] { return status->draws > statusDraws && editor->GetIdlePassCount() > idles + 2; }))
        << "the window's loop did not run on";
    EXPECT_FALSE(fs::exists(ended)) << "the window waited for the chooser";
    EXPECT_EQ("", dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile));
    EXPECT_FALSE(dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord)->IsWindowEnabled());

    std::ofstream(ready) << "go";
    ASSERT_TRUE(testsupport::RunUntil(
        [&] { return dialog->GetDlgItemText(CVelmoraStandAloneMFCDlg::kOutputFile) == take; }))
        << "the chooser's answer was not taken";
    EXPECT_EQ(take, dialog->GetOutputFileName());
    EXPECT_TRUE(dialog->GetDlgItem(CVelmoraStandAloneMFCDlg::kRecord)->IsWindowEnabled());

    // Up again when the window goes: ended with it.
    fs::remove(started);
    fs::remove(ready);
    fs::remove(ended);
    fs::remove(pidFile);
    clickChooser();
    ASSERT_TRUE(testsupport::RunUntil([&] { return fs::exists(started) && fs::exists(pidFile); }))
        << "the chooser did not start again";
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    dialog->Exit();
    dialog.reset();
    EXPECT_TRUE(testsupport::RunUntil([&] { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }))
        << "the chooser outlived the window";
    EXPECT_FALSE(fs::exists(ended)) << "the chooser answered";
}

// Started and ended again and again, by Exit and by termination after a failed render: each time
// the editor opens in its host window, and afterwards no window of the program is left on the
// server and the engine is gone.
TEST_F(StandaloneEditorX11, RepeatedStartsEndedByExitAndByTerminationLeaveNothingBehind)
{
    const int baseline = TopLevelWindowCount();
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        OpenMain();
        CVelmoraVST2Editor* editor = Editor();
        ASSERT_TRUE(editor && editor->IsOpen());
        const Window window = WindowOf(editor->GetFrame());
        EXPECT_EQ(WindowOf(dialog->GetEditorHostFrame()), Parent(window));
        EXPECT_EQ(baseline + 1, TopLevelWindowCount());
        if (round % 2 == 0)
        {
            dialog->Exit();
        }
        else
        {
            // A render that throws; the next tick shows the error and takes everything down.
            CFakeEffect failing;
            failing.throwInRender = true;
            dialog->GetPlayback().SetEffect(&failing);
            audio.lastStream->Pump();
            ASSERT_TRUE(dialog->GetPlayback().HasError());
            dialog->FireTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
            EXPECT_TRUE(dialog->IsTerminated());
        }
        EXPECT_FALSE(dialog->IsWindowOpen());
        EXPECT_EQ(nullptr, dialog->GetEditorHostFrame());
        EXPECT_EQ(nullptr, CMidiSynthEngine::PeekInstance());
        XSync(display, False);
        EXPECT_EQ(baseline, TopLevelWindowCount());
        dialog.reset();
    }
}

// Each installed skin at 100 % and 200 %, as the program ships them, chosen in the settings: the
// editor opens inside its host window below the controls at the skin's size, and what the X server
// shows of it is the same editor drawn offscreen in this run by the snapshot program (the first
// opening with its greeting); closed and opened again, it shows the offscreen reopening.
namespace
{
struct SInstalledSkinCase
{
    const char* skin;
    const char* tag;
    int percent;
};
void PrintTo(const SInstalledSkinCase& c, std::ostream* out)
{
    *out << c.skin << " at " << c.percent << " %";
}
const SInstalledSkinCase kInstalledSkinCases[] = {{"VL 3.5 Tranquil Blue", "tranquil", 100},
                                                  {"VL 3.5 Tranquil Blue", "tranquil", 200},
                                                  {"VL3 Default", "default", 100},
                                                  {"VL3 Default", "default", 200}};

class StandaloneInstalledSkin : public StandaloneEditorX11, public ::testing::WithParamInterface<SInstalledSkinCase>
{
protected:
    // Large enough for the 200 % window below the control row; the snapshot program is told the same.
    static constexpr int kScreenWidth = 2200, kScreenHeight = 1600;
    const char* Screen() const override { return "2200x1600x24"; }
    bool UsesTestSkin() const override { return false; }
    std::string MoreSettings() const override
    {
        return "Last Version Number=17701\nDefault Skin Name=" + std::string(GetParam().skin) + "-" +
               std::to_string(GetParam().percent) + "%\n";
    }
    // Runs the snapshot program on a user folder of its own holding this test's settings file.
    bool DrawOffscreen(const fs::path& folder, const std::string& first, const std::string& reopened) const
    {
        const fs::path user = folder / "snapshot-user";
        fs::create_directories(user / "Config");
        fs::copy_file(UserSettingsPath(), user / "Config" / "Velmora3Config.txt");
        const std::string width = std::to_string(kScreenWidth), height = std::to_string(kScreenHeight);
        const std::string program = VELMORA_EDITOR_SNAPSHOT;
        std::vector<std::string> env = {"VELMORA3_HOME=" + (folder / "snapshot-home").string(),
                                        "VELMORA3_USER_DIR=" + user.string(),
                                        "VELMORA3_SHARED_DIR=" + (folder / "snapshot-shared").string(),
                                        "VELMORA3_DATA_DIR=" + DataFolder().string()};
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
        fs::create_directories(folder / "snapshot-home");
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(width.c_str()),
                                const_cast<char*>(height.c_str()), const_cast<char*>(first.c_str()),
                                const_cast<char*>(reopened.c_str()), nullptr};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Serves the program's loop until the window shows the picture; the last reading is kept.
    // (Or the other picture, when one is given.)
    int ShownUntilMatching(Window window, VSTGUI::IPlatformBitmap* expected, const std::string& keep,
                           VSTGUI::IPlatformBitmap* other = nullptr) const
    {
        int differing = -1;
        const int allowed = expected->getPixelWidth() * expected->getPixelHeight() / 500 + 4;
        VSTGUI::CBitmap* shown = nullptr;
        testsupport::RunUntil([&] {
            if (shown)
                shown->forget();
            shown = Capture(window);
            int count = 0, otherCount = 0;
            differing = shown && testsupport::CompareBitmaps(shown->getPlatformBitmap(), expected, &count,
                                                             testsupport::InLiveStatusArea) >= 0
                            ? count
                            : -1;
            if (other && shown &&
                testsupport::CompareBitmaps(shown->getPlatformBitmap(), other, &otherCount,
                                            testsupport::InLiveStatusArea) >= 0 &&
                otherCount <= allowed)
                return true;
            return differing >= 0 && differing <= allowed;
        });
        if (shown)
        {
            shown->getPlatformBitmap()->writePNG(keep);
            shown->forget();
        }
        return differing;
    }
};
}  // namespace

TEST_P(StandaloneInstalledSkin, ShowsTheEditorAsDrawnOffscreenAndReopens)
{
    const fs::path folder = testsupport::FreshTestFolder("installed");
    const std::string first = (folder / "offscreen-first.png").string();
    const std::string reopened = (folder / "offscreen-reopened.png").string();
    ASSERT_TRUE(DrawOffscreen(folder, first, reopened)) << "the snapshot program drew nothing";
    auto expectedFirst = VSTGUI::SharedPointer<VSTGUI::IPlatformBitmap>::adopt(VSTGUI::IPlatformBitmap::createFromPNG(first));
    auto expectedReopened =
        VSTGUI::SharedPointer<VSTGUI::IPlatformBitmap>::adopt(VSTGUI::IPlatformBitmap::createFromPNG(reopened));
    ASSERT_TRUE(expectedFirst && expectedReopened);
    const int width = expectedFirst->getPixelWidth(), height = expectedFirst->getPixelHeight();

    OpenMain();
    dialog->KillTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen()) << (g_boxes.empty() ? "" : g_boxes.front());
    EXPECT_EQ(width, dialog->GetEditorWidth());
    EXPECT_EQ(height, dialog->GetEditorHeight());
    for (const char* opening : {"first", "reopened"})
    {
        SCOPED_TRACE(opening);
        if (std::string(opening) == "reopened")
        {
            editor->close();
            ASSERT_TRUE(editor->open(dialog->GetEditorHostWindow()));
        }
        const Window window = WindowOf(editor->GetFrame());
        ASSERT_NE(window, 0u);
        EXPECT_EQ(WindowOf(dialog->GetEditorHostFrame()), Parent(window));
        EXPECT_EQ((SGeometry{0, 0, unsigned(width), unsigned(height)}), Geometry(window));
        // The greeting comes once per process: an earlier test of this program may have had it.
        VSTGUI::IPlatformBitmap* expected = expectedReopened;
        if (std::string(opening) == "first")
        {
            // Drawn (the greeting's job is posted by the first draw), then the jobs have run.
            ShownUntilMatching(window, expectedReopened, (folder / "x11-drawn.png").string(), expectedFirst);
            testsupport::RunUntil([&] { return editor->GetPendingGuiJobCount() == 0; });
            const CDialogViewContainer* shown = editor->GetCurrentDialog();
            if (shown && std::string(shown->GetDialogName()) == "About Dialog")
                expected = expectedFirst;
        }
        const int differing =
            ShownUntilMatching(window, expected, (folder / ("x11-" + std::string(opening) + ".png")).string());
        EXPECT_GE(differing, 0);
        EXPECT_LE(differing, width * height / 500 + 4)
            << differing << " pixels differ from the offscreen drawing (see " << folder << ")";
    }
    dialog->Exit();
}
INSTANTIATE_TEST_SUITE_P(BothSkinsBothScales, StandaloneInstalledSkin, ::testing::ValuesIn(kInstalledSkinCases),
                         [](const auto& info) {
                             return std::string(info.param.tag) + "_" + std::to_string(info.param.percent);
                         });

// A full-HD screen and the 200 % skin asked for: the program's window (controls, editor and
// status line, under a title bar) fits the screen, and the skin menu names the scale it shows.
namespace
{
class StandaloneOnAFullHdScreen : public StandaloneEditorX11
{
protected:
    const char* Screen() const override { return "1920x1080x24"; }
    bool UsesTestSkin() const override { return false; }
    std::string MoreSettings() const override
    {
        return "Last Version Number=17701\nDefault Skin Name=VL 3.5 Tranquil Blue-200%\n";
    }
};
}  // namespace

TEST_F(StandaloneOnAFullHdScreen, TheLargestScaleOpensAsOneThatFitsAndTheMenuNamesIt)
{
    OpenMain();
    CVelmoraVST2Editor* editor = Editor();
    ASSERT_TRUE(editor && editor->IsOpen()) << (g_boxes.empty() ? "" : g_boxes.front());
    ASSERT_NE(editor->GetSkin(), nullptr);
    const std::string shown = editor->GetSkin()->GetDisplayName();
    EXPECT_EQ(shown.rfind("VL 3.5 Tranquil Blue", 0), 0u) << shown;
    EXPECT_NE(shown, "VL 3.5 Tranquil Blue-200%");
    // The whole window, with a title bar above it, within the screen.
    const Window top = WindowOf(dialog->GetFrame());
    ASSERT_NE(top, 0u);
    EXPECT_LE(int(Geometry(top).height) + 32, 1080);
    EXPECT_LE(int(Geometry(top).width), 1920);
    // The menu's choice is the skin shown.
    auto* root = dynamic_cast<CMasterChunkInstance*>(editor->GetChunkInstance());
    CChunkInstance* global = root ? root->GetGlobalParameters() : nullptr;
    CParameter* skin = global ? global->GetParameter(kSettingSkin) : nullptr;
    ASSERT_NE(skin, nullptr);
    CSkinList* list = CSkinList::GetInstance();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(skin->GetIntValue(), list->IndexOf(editor->GetSkin()) + 1);
    dialog->Exit();
}
