// The standalone program with the installed default skin in a real X11 window on a virtual X
// server, over the fake device layer, driven as a user would: the wheel over the skin selector
// (which rebuilds the editor), a click on "(All)" in the preset categories and on the undo button,
// the next-preset button through the factory presets, and Exit. Under the address sanitizer none
// of it may touch a view or node a rebuild or load freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "gui/skins/SkinList.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "modules/SoundModules.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11Pointer.h"

// Last: Xlib's macros would clash with the toolkit's names.
#include <X11/Xlib.h>

using namespace standalonetest;
using namespace mfc;
namespace fs = std::filesystem;

namespace
{
// Where the default skin at 100 % has what the user touches: its header and the browser's tree.
constexpr int kNextPresetX = 360, kNextPresetY = 24;
constexpr int kUndoX = 580, kUndoY = 24;
constexpr int kSkinMenuX = 952, kSkinMenuY = 24;
constexpr int kCategoryAllX = 800, kCategoryAllY = 145;

int AnswerBox(const SMessageBoxRequest& request, void*)
{
    return GetMessageBoxDefaultResult(request.type);
}

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

Window WindowOf(VSTGUI::CFrame* frame)
{
    return frame && frame->getPlatformFrame()
               ? Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()))
               : 0;
}

class StandaloneEditorStress : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        if (!IsProgramOnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed";
        enginetest::EngineFixture::SetUp();
        RegisterSoundModules();
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (!server->start("2200x1600x24"))
                continue;
            for (int i = 0; i < 100 && !display; ++i)
                if (!(display = XOpenDisplay(nullptr)))
                    usleep(20000);
        }
        ASSERT_NE(display, nullptr);
        previousXErrors = XSetErrorHandler(IgnoreXError);
        CDialog::SetOffscreen(false);
        SetMessageBoxHandler(&AnswerBox, nullptr);
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {44100, 48000})};
        CSkinList::ReleaseInstance();
        WriteUserSettings("Midi Input Device=PC Keyboard\nAudio Output Device=ALSA: hw:Card,0\nSampling Rate=44100\n"
                          "Last Version Number=17701\nDefault Skin Name=VL3 Default-100%\n");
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
        if (!IsSkipped())
            enginetest::EngineFixture::TearDown();
    }
    void OpenMain()
    {
        CDialog::SetModalHook([](CDialog& d) { d.OnOK(); });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
        ASSERT_TRUE(dialog->Create(nullptr));
        CDialog::SetModalHook(nullptr);
        XSync(display, False);
    }
    CVelmoraVST2Editor* Editor() const
    {
        return dialog && dialog->GetEffectAdapter() ? dialog->GetEffectAdapter()->GetEffect()->GetVst2Editor() : nullptr;
    }
    Window EditorWindow() const { return Editor() ? WindowOf(Editor()->GetFrame()) : 0; }
    // The program's loop for a few of its timer's ticks.
    void Serve(int passes)
    {
        for (int i = 0; i < passes; ++i)
            VSTGUI::CRunLoop::instance().runOnce(16);
    }
    void Click(Window w, int x, int y)
    {
        testsupport::SendPointerEvent(display, w, MotionNotify, x, y, 0);
        testsupport::SendPointerEvent(display, w, ButtonPress, x, y, 0);
        testsupport::SendPointerEvent(display, w, ButtonRelease, x, y, Button1Mask);
    }
    void Wheel(Window w, int x, int y, bool down)
    {
        testsupport::SendPointerEvent(display, w, MotionNotify, x, y, 0);
        for (int type : {ButtonPress, ButtonRelease})
        {
            XEvent e{};
            e.type = type;
            e.xbutton.window = w;
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.button = down ? Button5 : Button4;
            e.xbutton.same_screen = True;
            XSendEvent(display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XFlush(display);
    }
    std::string PresetName() const
    {
        CMidiSynthPlugin* synth = Editor() ? Editor()->GetSynth() : nullptr;
        return synth && synth->GetPreset() ? synth->GetPreset()->GetPresetName() : "";
    }

    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    int (*previousXErrors)(Display*, XErrorEvent*) = nullptr;
    CFakeAudio audio;
    CFakeMidi midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;
};
}  // namespace

// The wheel over the skin selector switches the skin and rebuilds the editor; the category tree's
// "(All)" then refreshes the undo and redo buttons, which must be the new window's.
TEST_F(StandaloneEditorStress, TheCategoryTreeAfterASkinChangeByTheWheelReachesOnlyTheNewWindow)
{
    OpenMain();
    ASSERT_TRUE(Editor() && Editor()->IsOpen());
    Serve(10);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        Window window = EditorWindow();
        ASSERT_NE(window, 0u);
        Wheel(window, kSkinMenuX, kSkinMenuY, round % 2 == 0);
        Serve(10);
        window = EditorWindow();
        ASSERT_NE(window, 0u);
        Click(window, kCategoryAllX, kCategoryAllY);
        Serve(4);
        Click(window, kUndoX, kUndoY);
        Serve(4);
    }
    dialog->Exit();
    EXPECT_FALSE(dialog->IsWindowOpen());
}

// The next-preset button through the factory presets, a skin change by the wheel between some of
// the steps, then Exit with the editor open.
TEST_F(StandaloneEditorStress, NextPresetStepsWithSkinChangesBetweenThem)
{
    OpenMain();
    ASSERT_TRUE(Editor() && Editor()->IsOpen());
    Serve(10);
    int changes = 0;
    for (int step = 0; step < 24; ++step)
    {
        SCOPED_TRACE(step);
        const Window window = EditorWindow();
        ASSERT_NE(window, 0u);
        const std::string before = PresetName();
        Click(window, kNextPresetX, kNextPresetY);
        if (testsupport::RunUntil([&] { return PresetName() != before; }))
            ++changes;
        Serve(3);
        if (step % 8 == 7)
        {
            Wheel(EditorWindow(), kSkinMenuX, kSkinMenuY, (step / 8) % 2 == 0);
            Serve(10);
        }
    }
    EXPECT_GE(changes, 20);
    dialog->Exit();
    EXPECT_FALSE(dialog->IsWindowOpen());
}
