// The editor window as a real X11 window on a virtual X server: keys sent to the window play the
// computer keyboard's notes, and closing the window ends the one still held.
#include "gui/root/tests/RootTestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include "foundation/Platform.h"
#include "testsupport/VirtualX11Server.h"

using namespace roottest;

namespace
{
// Sends a key event for the key symbol to the window through a connection of the test's own.
void SendKey(Window window, KeySym symbol, bool press)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XKeyEvent e {};
    e.type = press ? KeyPress : KeyRelease;
    e.display = display;
    e.window = window;
    e.root = DefaultRootWindow(display);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(display, symbol);
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(display);
    XCloseDisplay(display);
}
}  // namespace

TEST_F(RootEditorTest, KeysSentToTheX11WindowPlayAndCloseEndsTheHeldNote)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    InstallSkin();
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    bool opened = false;
    // Servers started at the same moment can race for a display number; a fresh start settles it.
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetMonitorSize(800, 600);
        for (int i = 0; i < 50 && !opened; ++i)
        {
            opened = editor->OpenEditorWindow(nullptr);
            if (!opened)
                ::usleep(20000);
        }
    }
    ASSERT_TRUE(opened);
    CVelmora3Editor::SetOctaveOffsetForTests(24);
    editor->SetKeyboardPlaying(true);
    TakeMidi();
    const auto window = Window(reinterpret_cast<uintptr_t>(editor->GetFrame()->getPlatformFrame()->getPlatformRepresentation()));
    ASSERT_NE(window, 0u);
    std::vector<SMidiEventPayload> events;
    auto collect = [&](size_t count) {
        return testsupport::RunUntil([&] {
            for (const auto& e : TakeMidi())
                events.push_back(e);
            return events.size() >= count;
        });
    };
    SendKey(window, XK_z, true);
    ASSERT_TRUE(collect(1));
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 48);
    SendKey(window, XK_z, false);
    ASSERT_TRUE(collect(2));
    EXPECT_EQ(events[1].status, 0x80);
    EXPECT_EQ(events[1].data1, 48);
    SendKey(window, XK_e, true);
    ASSERT_TRUE(collect(3));
    EXPECT_EQ(events[2].data1, 40 + 24);
    editor->CloseEditorWindow();
    for (const auto& e : TakeMidi())
        events.push_back(e);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].status, 0x80);
    EXPECT_EQ(events[3].data1, 64);
}
