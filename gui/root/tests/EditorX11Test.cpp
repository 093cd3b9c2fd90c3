// The editor window as a real X11 window on a virtual X server: keys sent to the window play the
// computer keyboard's notes, and closing the window ends the one still held.
#include "gui/root/tests/RootTestSupport.h"

#include "foundation/Platform.h"
#include "gui/root/tests/X11Keys.h"

using namespace roottest;

TEST_F(RootEditorTest, KeysSentToTheX11WindowPlayAndCloseEndsTheHeldNote)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    InstallSkin();
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    const bool opened = OpenOnVirtualX11(server, [&] {
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetMonitorSize(800, 600);
        return editor.get();
    });
    ASSERT_TRUE(opened);
    CVelmora3Editor::SetOctaveOffsetForTests(24);
    editor->SetKeyboardPlaying(true);
    TakeMidi();
    const Window window = WindowOf(editor.get());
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
