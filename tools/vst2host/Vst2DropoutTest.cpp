// Held notes under a musician's hands: the effect rendered at a device's pace on a thread of its
// own while its editor, open in the host's window on the virtual X server, is idled at 60 Hz and
// a knob is dragged through X events. A block of exact zeros while the notes are held is an
// audible dropout; the counts are the assertion, the block times are the bench's.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/DrawingLibraries.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11Pointer.h"
#include "tools/vst2host/PacedRender.h"
#include "tools/vst2host/TestSkinImage.h"
#include "tools/vst2host/Vst2TestHost.h"

namespace fs = std::filesystem;
using namespace vst2host;

namespace
{
constexpr int32_t kEffEditClose = 15, kEffEditIdle = 19;

// Two knobs: the first macro (a value every layer's routings may read) and the master volume;
// below them the modulation matrix, each row with its amount knob (the first at 196, 92).
const char* const kDropoutSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/>"
    "<Image index=\"Amount\" name=\"amount.png\" numberOfImages=\"5\" width=\"24\" height=\"24\"/></Images>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CMultiKnob controlId=\"EAS2\" left=\"96\" top=\"16\" right=\"144\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CModMatrixView id=\"MM\" parameterGroupId=\"MM\" left=\"0\" top=\"80\" right=\"300\" bottom=\"152\""
    " rowsPerPage=\"3\" rowHeight=\"24\" columnWidth=\"272\" rowPadding=\"0\"><ItemTemplate>"
    "<CViewContainer left=\"0\" top=\"0\" right=\"272\" bottom=\"24\" transparentBackground=\"true\">"
    "<CModMatrixAmountKnob controlId=\"a\" left=\"184\" top=\"0\" right=\"208\" bottom=\"24\" backgroundImageId=\"Amount\"/>"
    "</CViewContainer></ItemTemplate></CModMatrixView>"
    "</CFrame></CDialog>"
    "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
    "</Interfaces></Skin>\n";

using testsupport::KeepDrawingLibrariesLoaded;

class Vst2Dropouts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        const char* home = std::getenv("VELMORA3_HOME");
        ASSERT_TRUE(home && *home);
        user = fs::path(home) / "vst2-dropout-user";
        fs::remove_all(user);
        fs::create_directories(user / "Skins" / "Editor Test");
        std::ofstream(user / "Skins" / "Editor Test" / "interface.xml") << kDropoutSkin;
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Editor Test" / "knob.png").string(), 48, 48, 5));
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Editor Test" / "amount.png").string(), 24, 24, 5));
        setenv("VELMORA3_USER_DIR", user.c_str(), 1);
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
        Dispatch(effect, kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
        Dispatch(effect, kEffSetBlockSize, 0, 512);
        Dispatch(effect, kEffMainsChanged, 0, 1);
        Dispatch(effect, kEffStartProcess);
    }
    void TearDown() override
    {
        render.Stop();
        if (effect)
        {
            Dispatch(effect, kEffEditClose);
            Dispatch(effect, kEffMainsChanged, 0, 0);
            Dispatch(effect, kEffClose);
        }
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
    Window EditorWindow()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display, parent, &root, &up, &children, &count) && count > 0)
            found = children[0];
        if (children)
            XFree(children);
        return found;
    }
    // Four notes held from the first block on; the host automates slot 0 every block when asked.
    void StartRender()
    {
        render.Start([this](int block, float* left, float* right, int frames) {
            if (block == 0)
            {
                std::vector<MidiEvent> notes;
                for (int note : {48, 55, 60, 64})
                    notes.push_back(NoteEvent(0x90, note, 100, 0));
                Events list{};
                list.numEvents = static_cast<int32_t>(notes.size());
                for (size_t i = 0; i < notes.size(); ++i)
                    list.events[i] = &notes[i];
                effect->dispatcher(effect, kEffProcessEvents, 0, 0, &list, 0.0f);
            }
            if (automate.load(std::memory_order_relaxed))
                effect->setParameter(effect, 0, 0.25f + 0.5f * float(block % 64) / 64.0f);
            float* outputs[2] = {left, right};
            effect->processReplacing(effect, nullptr, outputs, frames);
        });
    }
    // The editor idled at 60 Hz for the given number of ticks; each tick may move the pointer.
    void IdleTicks(int ticks, const std::function<void(int tick)>& each = nullptr)
    {
        auto due = std::chrono::steady_clock::now();
        for (int t = 0; t < ticks; ++t)
        {
            if (each)
                each(t);
            Dispatch(effect, kEffEditIdle);
            due += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(due);
        }
    }
    bool IdleUntilSounding()
    {
        for (int t = 0; t < 600 && !render.Sounding(); ++t)
            IdleTicks(1);
        return render.Sounding();
    }
    // A continuous drag: the button goes down on the knob, the pointer moves two steps a tick up
    // (direction -1) or down (+1) and back, span pixels, and the button comes up at the
    // end, where the pointer last moved.
    void DragKnob(Window editor, int x, int y, int ticks, int direction = -1, int span = 40)
    {
        testsupport::SendPointerEvent(display, editor, ButtonPress, x, y, 0);
        int lastY = y;
        IdleTicks(ticks, [&](int t) {
            for (int k = 0; k < 2; ++k)
            {
                const int phase = (2 * t + k) % (2 * span);
                const int offset = phase < span ? phase : 2 * span - phase;
                lastY = y + direction * offset;
                testsupport::SendPointerEvent(display, editor, MotionNotify, x, lastY, Button1Mask);
            }
        });
        testsupport::SendPointerEvent(display, editor, ButtonRelease, x, lastY, Button1Mask);
        IdleTicks(2);
    }
    // The grey the editor's window shows at a point (the knob strips' frames are greys).
    int GreyAt(Window window, int x, int y)
    {
        XSync(display, False);
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
        return r == g && g == b ? r : -1;
    }

    testsupport::CVirtualX11Server server;
    fs::path user;
    Display* display = nullptr;
    Window parent = 0;
    CHost host;
    std::unique_ptr<CLibrary> library;
    AEffect* effect = nullptr;
    pacedrender::CPacedRender render{48000, 512};
    std::atomic<bool> automate{false};
};
}  // namespace

TEST_F(Vst2Dropouts, HeldNotesNeverFallSilentWhileTheOpenEditorIdlesOrAKnobIsDragged)
{
    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const Window editor = EditorWindow();
    ASSERT_NE(editor, 0u);
    StartRender();
    ASSERT_TRUE(IdleUntilSounding()) << "the held notes never sounded";

    // The editor open and untouched.
    render.ResetCounts();
    IdleTicks(90);
    const pacedrender::SBlockCounts idle = render.Counts();
    EXPECT_GT(idle.soundingBlocks, 60);
    EXPECT_EQ(idle.silentBlocks, 0) << "of " << idle.soundingBlocks << " held-note blocks with the editor idling";

    // A knob dragged without a pause, each mouse move an edit.
    render.ResetCounts();
    DragKnob(editor, 40, 40, 150);
    const pacedrender::SBlockCounts drag = render.Counts();
    EXPECT_GT(drag.soundingBlocks, 100);
    EXPECT_EQ(drag.silentBlocks, 0) << "of " << drag.soundingBlocks << " held-note blocks with a knob dragged";
    // The drag reached the editor's knob: it is the first host slot's, and the host heard of it.
    EXPECT_GT(host.Count(kMasterAutomate), 0);
}

TEST_F(Vst2Dropouts, HeldNotesNeverFallSilentWhileAModulationAmountIsDragged)
{
    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    const Window editor = EditorWindow();
    ASSERT_NE(editor, 0u);
    StartRender();
    ASSERT_TRUE(IdleUntilSounding()) << "the held notes never sounded";
    IdleTicks(4);
    // The first row's amount knob shows one of its strip's greys (40, 80, ... 200).
    const int x = 196, y = 92;
    const int before = GreyAt(editor, x, y);
    ASSERT_TRUE(before >= 40 && before <= 200 && before % 40 == 0) << "no amount knob at the first row: " << before;

    // Dragged without a pause, each mouse move an edit of the routing's depth, away from the end
    // of the range the knob stands nearest.
    render.ResetCounts();
    DragKnob(editor, x, y, 150, before >= 120 ? 1 : -1, 100);
    const pacedrender::SBlockCounts drag = render.Counts();
    EXPECT_GT(drag.soundingBlocks, 100);
    EXPECT_EQ(drag.silentBlocks, 0) << "of " << drag.soundingBlocks << " held-note blocks with the amount dragged";
    // The drag moved the knob.
    IdleTicks(4);
    EXPECT_NE(GreyAt(editor, x, y), before);
}
