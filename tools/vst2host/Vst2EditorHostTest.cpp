// The plug-in's editor as a Linux VST2 host sees it: the host makes an X11 window on a virtual X
// server the test starts, hands its id to effEditOpen and drives the editor only through
// effEditIdle; the editor's window must be a child of the host's, and every call the editor makes
// back is recorded.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/DrawingLibraries.h"
#include "testsupport/FileDragSource.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11Pointer.h"
#include "tools/vst2host/InstalledSkinCheck.h"
#include "tools/vst2host/TestSkinImage.h"
#include "tools/vst2host/Vst2TestHost.h"

using namespace vst2host;
namespace fs = std::filesystem;

namespace
{
enum : int32_t
{
    kEffEditClose = 15,
    kEffEditIdle = 19,
    kMasterSizeWindow = 15,
    kMasterUpdateDisplay = 42,
    kMasterBeginEdit = 43,
    kMasterEndEdit = 44,
};

struct ERect
{
    int16_t top, left, bottom, right;
};

// The skin the editor opens with: the installed skin's name in the user's folder hides it. A knob
// on the first host slot's macro, one on a parameter without a slot, and a width handle. Its own
// About dialog, with nothing to show, keeps the installed skins' one (the first opening's greeting)
// off the controls.
const char* const kTestSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CMultiKnob controlId=\"ovrs\" left=\"96\" top=\"16\" right=\"144\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CPresetBrowserDropdown controlId=\"UI.PCMB\" left=\"160\" top=\"120\" right=\"310\" bottom=\"140\""
    " textStyle=\"Off\"/>"
    "<CResizeView left=\"300\" top=\"180\" right=\"320\" bottom=\"200\" resizeType=\"ResizeFrameWidth\"/>"
    "</CFrame></CDialog>"
    "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
    "</Interfaces></Skin>\n";

using testsupport::KeepDrawingLibrariesLoaded;

using testsupport::CFileDragSource;

class Vst2EditorHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        const char* home = std::getenv("VELMORA3_HOME");
        ASSERT_TRUE(home && *home);
        user = fs::path(home) / "vst2-editor-user";
        fs::remove_all(user);
        fs::create_directories(user / "Skins" / "Editor Test");
        std::ofstream(user / "Skins" / "Editor Test" / "interface.xml") << kTestSkin;
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Editor Test" / "knob.png").string(), 48, 48, 5));
        setenv("VELMORA3_USER_DIR", user.c_str(), 1);
        // A public folder of the test's own: no folder-locations file an earlier engine wrote there
        // points the user folder elsewhere.
        setenv("VELMORA3_SHARED_DIR", (user / "shared").c_str(), 1);

        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);

        library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        ASSERT_TRUE(library->IsLoaded()) << library->Error();
        effect = library->Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
        host.ClearCalls();
    }
    void TearDown() override
    {
        if (effect)
            Dispatch(effect, kEffClose);
        effect = nullptr;
        library.reset();
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
        std::error_code ignored;
        fs::remove_all(user, ignored);
    }
    std::vector<Window> Children()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &up, &children, &count))
            out.assign(children, children + count);
        if (children)
            XFree(children);
        return out;
    }
    std::pair<int, int> WindowSize(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(display, w, &a);
        return {a.width, a.height};
    }
    ERect Rect()
    {
        ERect* rect = nullptr;
        EXPECT_EQ(Dispatch(effect, kEffEditGetRect, 0, 0, &rect), 1);
        return rect ? *rect : ERect{0, 0, 0, 0};
    }
    // Idles the editor, as a host's timer would, until the condition holds.
    bool IdleUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Dispatch(effect, kEffEditIdle);
            if (condition())
                return true;
            ::poll(nullptr, 0, 2);
        }
        return false;
    }
    std::vector<SHostCall> EditorCalls()
    {
        std::vector<SHostCall> out;
        for (const SHostCall& c : host.Calls())
            if (c.opcode == kMasterAutomate || c.opcode == kMasterBeginEdit || c.opcode == kMasterEndEdit ||
                c.opcode == kMasterSizeWindow || c.opcode == kMasterUpdateDisplay)
                out.push_back(c);
        return out;
    }
    void Drag(Window w, int x0, int y0, int x1, int y1)
    {
        testsupport::SendPointerEvent(display, w, ButtonPress, x0, y0, 0);
        testsupport::SendPointerEvent(display, w, MotionNotify, (x0 + x1) / 2, (y0 + y1) / 2, Button1Mask);
        testsupport::SendPointerEvent(display, w, MotionNotify, x1, y1, Button1Mask);
        testsupport::SendPointerEvent(display, w, ButtonRelease, x1, y1, Button1Mask);
    }

    testsupport::CVirtualX11Server server;
    fs::path user;
    Display* display = nullptr;
    Window parent = 0;
    CHost host;
    std::unique_ptr<CLibrary> library;
    AEffect* effect = nullptr;
};
}  // namespace

TEST_F(Vst2EditorHost, OpensInTheHostsWindowSizedByTheSkinAndCloses)
{
    EXPECT_EQ(effect->flags & kFlagHasEditor, kFlagHasEditor);
    // Before any window exists the size is the skin's.
    const ERect before = Rect();
    EXPECT_EQ(before.right - before.left, 320);
    EXPECT_EQ(before.bottom - before.top, 200);

    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(WindowSize(children[0]), std::make_pair(320, 200));
    const ERect open = Rect();
    EXPECT_EQ(open.right - open.left, 320);
    EXPECT_EQ(open.bottom - open.top, 200);

    Dispatch(effect, kEffEditClose);
    EXPECT_TRUE(Children().empty());
}

TEST_F(Vst2EditorHost, GesturesAutomateHostSlotsOnlyAndAWidthDragResizesTheHostWindow)
{
    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    const Window editor = children[0];
    host.ClearCalls();

    // The knob without a host slot first: its whole gesture makes no host call.
    Drag(editor, 120, 40, 120, 10);
    // Then the first slot's knob.
    Drag(editor, 40, 40, 40, 10);
    ASSERT_TRUE(IdleUntil([&] { return host.Count(kMasterEndEdit) > 0; }));
    std::vector<SHostCall> calls = EditorCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().opcode, kMasterBeginEdit);
    EXPECT_EQ(calls.back().opcode, kMasterEndEdit);
    int automated = 0;
    for (const SHostCall& c : calls)
    {
        EXPECT_EQ(c.index, 0) << "only the first slot was touched (opcode " << c.opcode << ")";
        if (c.opcode == kMasterAutomate)
        {
            ++automated;
            EXPECT_GT(c.opt, 0.0f);
        }
    }
    EXPECT_GE(automated, 1);
    EXPECT_EQ(host.Count(kMasterBeginEdit), 1);

    // Widening the skin by its handle asks the host for the new size, then a display update.
    host.ClearCalls();
    Drag(editor, 310, 190, 410, 190);
    ASSERT_TRUE(IdleUntil([&] { return host.Count(kMasterSizeWindow) > 0; }));
    calls = EditorCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].opcode, kMasterSizeWindow);
    EXPECT_EQ(calls[0].index, 420);
    EXPECT_EQ(calls[0].value, 200);
    EXPECT_EQ(calls[1].opcode, kMasterUpdateDisplay);
    const ERect wide = Rect();
    EXPECT_EQ(wide.right - wide.left, 420);
    EXPECT_TRUE(IdleUntil([&] { return WindowSize(editor).first == 420; }));

    // A closed editor reopens at the stored width.
    Dispatch(effect, kEffEditClose);
    const ERect closed = Rect();
    EXPECT_EQ(closed.right - closed.left, 420);
    EXPECT_EQ(closed.bottom - closed.top, 200);
}

TEST_F(Vst2EditorHost, RepeatedOpenCloseCyclesAndClosingTheEffectWithTheWindowOpen)
{
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1) << cycle;
        ASSERT_EQ(Children().size(), 1u) << cycle;
        for (int i = 0; i < 5; ++i)
            Dispatch(effect, kEffEditIdle);
        Dispatch(effect, kEffEditClose);
        ASSERT_TRUE(Children().empty()) << cycle;
    }
    // A second open without a close keeps the one window.
    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    EXPECT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 0);
    EXPECT_EQ(Children().size(), 1u);
    // The host ends the effect with the window still open: the window goes with it.
    Dispatch(effect, kEffClose);
    effect = nullptr;
    EXPECT_TRUE(Children().empty());
}

// A preset file dropped on the editor's preset box loads, and the host hears of the new sound: the
// program takes the preset's name and the host is asked to update its display.
TEST_F(Vst2EditorHost, APresetDroppedOnTheEditorNamesTheHostsProgram)
{
    // A factory preset under a file name of its own: a preset file's sound is known by its file's name.
    const fs::path file = user / "Dropped Sound.vlpr";
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "data" / "Presets" / "Bass" / "Rubber Saw Bass.vlpr", file);
    const std::string name = "Dropped Sound";
    auto programName = [&] { return GetText(effect, kEffGetProgramName, 0, 0, 24).text; };
    ASSERT_NE(programName(), name);

    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    const Window editor = children[0];
    ASSERT_TRUE(IdleUntil([] { return true; }));
    host.ClearCalls();

    CFileDragSource source("file://" + file.string());
    ASSERT_TRUE(source.Start());
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), 235, 130, &x, &y, &child);
    source.DropAt(editor, x, y);
    ASSERT_TRUE(IdleUntil([&] { return source.accepted.load(); }));
    source.Drop(editor);
    ASSERT_TRUE(IdleUntil([&] { return source.finished >= 0; }));
    EXPECT_EQ(source.finished, 1);
    ASSERT_TRUE(IdleUntil([&] { return host.Count(kMasterUpdateDisplay) > 0; }));
    EXPECT_EQ(programName(), name);
    Dispatch(effect, kEffEditClose);
}

// Each installed skin at 100 % and 200 %, as the plug-in ships it: the editor opens as a child of
// the host's window at the skin's size, and what the X server shows of it, once idled, is the
// same editor drawn offscreen in this run (first opening with its greeting, then a reopening).
namespace
{
class Vst2InstalledSkin : public ::testing::TestWithParam<installedskins::SSkinCase>
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        const installedskins::SSkinCase& c = GetParam();
        folder = testsupport::FreshTestFolder("installed");
        const char* data = std::getenv("VELMORA3_DATA_DIR");
        ASSERT_TRUE(data && *data);
        offscreen = installedskins::DrawOffscreen(VELMORA_EDITOR_SNAPSHOT, folder, c, data);
        ASSERT_FALSE(offscreen.first.Empty()) << "the snapshot program drew nothing";
        ASSERT_FALSE(offscreen.reopened.Empty());
        ASSERT_TRUE(installedskins::WriteSkinChoice(folder / "user", c));
        setenv("VELMORA3_USER_DIR", (folder / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (folder / "shared").c_str(), 1);
        // Servers started at the same moment can race for a display number; a fresh start settles it.
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (server->start(installedskins::kScreen))
                display = XOpenDisplay(nullptr);
        }
        if (!display)
            GTEST_SKIP() << "Xvfb is not available";
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(offscreen.first.width),
                                     unsigned(offscreen.first.height), 0, 0, 0xffffff);
        XMapWindow(display, parent);
        XSync(display, False);
        fresh = installedskins::LoadsFresh(VELMORA3_VST2_PATH);
        library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        ASSERT_TRUE(library->IsLoaded()) << library->Error();
        effect = library->Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
    }
    void TearDown() override
    {
        if (effect)
            Dispatch(effect, kEffClose);
        effect = nullptr;
        library.reset();
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        server.reset();
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
    }
    std::vector<Window> Children()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &up, &children, &count))
            out.assign(children, children + count);
        if (children)
            XFree(children);
        return out;
    }
    // Idles the editor, as a host's timer would, until its window shows the offscreen picture; the
    // last reading is kept as a PNG beside the offscreen ones.
    int IdleUntilShown(Window window, const installedskins::SPicture& expected, const std::string& name)
    {
        installedskins::SPicture shown;
        int differing = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Dispatch(effect, kEffEditIdle);
            shown = installedskins::Capture(display, window);
            differing = installedskins::DifferingPixels(shown, expected);
            if (differing >= 0 && differing <= installedskins::AllowedDifference(expected))
                break;
            ::poll(nullptr, 0, 5);
        }
        if (!shown.Empty())
            installedskins::WritePng(shown, folder / ("x11-" + name + ".png"));
        return differing;
    }

    fs::path folder;
    installedskins::SSnapshots offscreen;
    bool fresh = true;
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    Window parent = 0;
    CHost host;
    std::unique_ptr<CLibrary> library;
    AEffect* effect = nullptr;
};
}  // namespace

TEST_P(Vst2InstalledSkin, OpensInTheHostsWindowDrawsAsOffscreenClosesAndReopens)
{
    const installedskins::SPicture& first = offscreen.first;
    // The first opening greets with the About dialog over the window: the two pictures differ.
    EXPECT_GT(installedskins::DifferingPixels(first, offscreen.reopened), installedskins::AllowedDifference(first));
    ERect* rect = nullptr;
    ASSERT_EQ(Dispatch(effect, kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, first.width);
    EXPECT_EQ(rect->bottom - rect->top, first.height);

    for (const char* opening : {"first", "reopened"})
    {
        SCOPED_TRACE(opening);
        // (A library kept from an earlier load has had its greeting.)
        const installedskins::SPicture& expected =
            std::string(opening) == "first" && fresh ? first : offscreen.reopened;
        ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        const std::vector<Window> children = Children();
        ASSERT_EQ(children.size(), 1u);
        XWindowAttributes a{};
        XGetWindowAttributes(display, children[0], &a);
        EXPECT_EQ(a.width, first.width);
        EXPECT_EQ(a.height, first.height);
        const int differing = IdleUntilShown(children[0], expected, opening);
        EXPECT_GE(differing, 0);
        EXPECT_LE(differing, installedskins::AllowedDifference(expected))
            << differing << " pixels differ from the offscreen drawing (see " << folder << ")";
        Dispatch(effect, kEffEditClose);
        EXPECT_TRUE(Children().empty());
    }
}
INSTANTIATE_TEST_SUITE_P(BothSkinsBothScales, Vst2InstalledSkin, ::testing::ValuesIn(installedskins::kCases),
                         [](const auto& info) { return installedskins::CaseName(info.param); });
