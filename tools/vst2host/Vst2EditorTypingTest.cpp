// Typing into the plug-in's editor inside a host whose own window keeps the keyboard focus, as
// Ardour's and MusE's do: clicks and keys go through the X server's test extension; the host hands
// the keys it gets on through effEditKeyDown and effEditKeyUp, or hands nothing on, or grabs the
// whole keyboard. What the keys did is read through the interface: the host state chunk (the
// preset search is kept in it) and the parameters of the host slots.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11HostWindow.h"
#include "testsupport/X11KeyboardInput.h"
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
    kEffEditKeyDown = 59,
    kEffEditKeyUp = 60,
};

// The preset search field, a knob on the first host slot's macro and the value dialog.
const char* const kTypingSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Styles><Style name=\"Field\" backColor=\"FFFFFFFF\" foreColor=\"000000FF\" fontSize=\"11\"/></Styles>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CTextbox controlId=\"UI.SERT\" left=\"100\" top=\"20\" right=\"300\" bottom=\"40\" textStyle=\"Field\"/>"
    "</CFrame></CDialog>"
    "<CDialog name=\"Edit Parameter Value\" dataChunk=\"Master\">"
    "<CViewContainer left=\"0\" top=\"0\" right=\"200\" bottom=\"60\">"
    "<CTextbox controlId=\"UI.PVTX\" left=\"10\" top=\"20\" right=\"150\" bottom=\"40\" textStyle=\"Field\"/>"
    "</CViewContainer></CDialog>"
    "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
    "</Interfaces></Skin>\n";

void KeepDrawingLibrariesLoaded()
{
    static const bool kept = [] {
        for (const char* name : {"libcairo.so.2", "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
                                 "libfontconfig.so.1", "libfreetype.so.6", "libharfbuzz.so.0", "libpixman-1.so.0",
                                 "libglib-2.0.so.0", "libgobject-2.0.so.0"})
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)kept;
}

// How the host treats keys while its window has the focus.
enum class EHostKeys
{
    kKeepsThem,   // hands nothing on
    kHandsThemOn, // effEditKeyDown and effEditKeyUp
    kGrabsAndHandsThemOn,
    // As Ardour hands them on: the modifier keys as keys of their own (Shift 54, Ctrl 55, Alt 56),
    // every other key as its key symbol (Shift+Z as "Z") and no modifier bits with any of them.
    kHandsThemOnWithoutModifiers,
};

const char* Name(EHostKeys k)
{
    switch (k)
    {
    case EHostKeys::kKeepsThem: return "KeepsThem";
    case EHostKeys::kHandsThemOn: return "HandsThemOn";
    case EHostKeys::kHandsThemOnWithoutModifiers: return "HandsThemOnWithoutModifiers";
    default: return "GrabsAndHandsThemOn";
    }
}

class Vst2EditorTyping : public ::testing::TestWithParam<EHostKeys>
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        const char* home = std::getenv("VELMORA3_HOME");
        ASSERT_TRUE(home && *home);
        user = fs::path(home) / "vst2-typing-user";
        fs::remove_all(user);
        fs::create_directories(user / "Skins" / "Typing Test");
        std::ofstream(user / "Skins" / "Typing Test" / "interface.xml") << kTypingSkin;
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Typing Test" / "knob.png").string(), 48, 48, 5));
        setenv("VELMORA3_USER_DIR", user.c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (user / "shared").c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            GTEST_SKIP() << "the X server has no test extension";
        host = std::make_unique<testsupport::CHostWindow>();
        ASSERT_TRUE(host->Create(display, 400, 300));
        library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        ASSERT_TRUE(library->IsLoaded()) << library->Error();
        effect = library->Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
        ASSERT_NO_FATAL_FAILURE(OpenEditor());
        if (GetParam() == EHostKeys::kGrabsAndHandsThemOn)
        {
            ASSERT_TRUE(host->Grab());
        }
        Idle();
    }
    void OpenEditor()
    {
        ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(host->Socket())), 1);
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, host->Socket(), &root, &up, &children, &count);
        ASSERT_GE(count, 1u);
        // A window closed just before may not be gone yet: the new one is the topmost.
        editor = children[count - 1];
        XFree(children);
        host->TakeFocus();
        Idle();
    }
    void TearDown() override
    {
        if (effect)
        {
            Dispatch(effect, kEffEditClose);
            Dispatch(effect, kEffClose);
        }
        effect = nullptr;
        library.reset();
        if (display)
        {
            host.reset();
            XCloseDisplay(display);
        }
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
        std::error_code ignored;
        fs::remove_all(user, ignored);
    }
    // The host's loop: its keys handed on (or not), then the editor idled.
    void Idle()
    {
        if (GetParam() == EHostKeys::kHandsThemOnWithoutModifiers)
        {
            HandKeysOnWithoutModifiers();
            Dispatch(effect, kEffEditIdle);
            return;
        }
        host->HandKeysOn([&](const testsupport::SHostKey& k) {
            if (GetParam() != EHostKeys::kKeepsThem)
                Dispatch(effect, k.down ? kEffEditKeyDown : kEffEditKeyUp, k.character, k.virtualKey, nullptr,
                         float(k.modifiers));
        });
        Dispatch(effect, kEffEditIdle);
    }
    void HandKeysOnWithoutModifiers()
    {
        while (XPending(display) > 0)
        {
            XEvent e;
            XNextEvent(display, &e);
            if ((e.type != KeyPress && e.type != KeyRelease) || e.xkey.window != host->FocusChild())
                continue;
            const KeySym symbol = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
            int32_t virtualKey = 0, character = 0;
            switch (symbol)
            {
            case XK_BackSpace: virtualKey = 1; break;
            case XK_Tab: virtualKey = 2; break;
            case XK_Return: virtualKey = 4; break;
            case XK_Escape: virtualKey = 6; break;
            case XK_Left: virtualKey = 11; break;
            case XK_Up: virtualKey = 12; break;
            case XK_Right: virtualKey = 13; break;
            case XK_Down: virtualKey = 14; break;
            case XK_Delete: virtualKey = 22; break;
            case XK_Shift_L: case XK_Shift_R: virtualKey = 54; break;
            case XK_Control_L: case XK_Control_R: virtualKey = 55; break;
            case XK_Alt_L: case XK_Alt_R: virtualKey = 56; break;
            default: character = int32_t(symbol); break;
            }
            Dispatch(effect, e.type == KeyPress ? kEffEditKeyDown : kEffEditKeyUp, character, virtualKey, nullptr, 0.f);
        }
    }
    bool IdleUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Idle();
            if (condition())
                return true;
            ::poll(nullptr, 0, 2);
        }
        return false;
    }
    void Click(int x, int y, std::initializer_list<KeySym> modifiers = {})
    {
        testsupport::MovePointer(display, editor, x, y);
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, true);
        testsupport::PressButton(display, 1, true);
        testsupport::PressButton(display, 1, false);
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, false);
        for (int i = 0; i < 5; ++i)
            Idle();
    }
    std::string Chunk()
    {
        void* data = nullptr;
        const intptr_t size = Dispatch(effect, kEffGetChunk, 0, 0, &data);
        return data && size > 0 ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
    }
    float Slot() { return effect->getParameter(effect, 0); }

    testsupport::CVirtualX11Server server;
    fs::path user;
    Display* display = nullptr;
    std::unique_ptr<testsupport::CHostWindow> host;
    Window editor = 0;
    CHost callbacks;
    std::unique_ptr<CLibrary> library;
    AEffect* effect = nullptr;
};
}  // namespace

// A click into the search field and "pad" typed: the host state holds the search. Keys the host
// keeps reach the field because the entry took the focus; keys it hands on or grabs reach it
// through the interface. Return ends the entry and the host's window has the focus back.
TEST_P(Vst2EditorTyping, TheSearchFieldTakesTypedText)
{
    ASSERT_EQ(Chunk().find("pad"), std::string::npos);
    Click(200, 30);
    if (GetParam() == EHostKeys::kKeepsThem)
    {
        ASSERT_TRUE(IdleUntil([&] { return !host->HasFocus(); })) << "the entry took no focus";
    }
    testsupport::TypeText(display, "pad");
    EXPECT_TRUE(IdleUntil([&] { return Chunk().find("pad") != std::string::npos; })) << "the search was not typed";
    testsupport::Tap(display, XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return host->HasFocus(); })) << "the focus was not given back";
}

// Ctrl and a click on the slot's knob opens "Edit Parameter Value"; Backspace empties it, "0.44"
// (the macro's own scale) and Enter set the slot to 0.44.
TEST_P(Vst2EditorTyping, TheValueTypedIntoEditParameterValueIsAppliedByEnter)
{
    const float before = Slot();
    Click(40, 40, {XK_Control_L});
    for (int i = 0; i < 10; ++i)
        testsupport::Tap(display, XK_BackSpace);
    testsupport::TypeText(display, "0.44");
    testsupport::Tap(display, XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return std::fabs(Slot() - 0.44f) < 0.006f; }))
        << "the slot reads " << Slot() << " (was " << before << ")";
    EXPECT_TRUE(IdleUntil([&] { return host->HasFocus(); })) << "the focus was not given back";
}

// A click into the search field and "bass" typed, and the editor closed while the entry is still
// open, as a host closes its window: the editor closes cleanly, opens again, takes a new entry and
// closes once more. The search typed before the first close is kept.
TEST_P(Vst2EditorTyping, TheEditorClosesWhileTheSearchFieldIsBeingTyped)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        const std::string word = round == 0 ? "bass" : "lead";
        Click(200, 30);
        if (GetParam() == EHostKeys::kKeepsThem)
        {
            ASSERT_TRUE(IdleUntil([&] { return !host->HasFocus(); })) << "the entry took no focus";
        }
        for (int i = 0; i < 10; ++i)
            testsupport::Tap(display, XK_BackSpace);
        testsupport::TypeText(display, word.c_str());
        ASSERT_TRUE(IdleUntil([&] { return Chunk().find(word) != std::string::npos; })) << "the search was not typed";
        Dispatch(effect, kEffEditClose);
        EXPECT_NE(Chunk().find(word), std::string::npos) << "the search was lost with the window";
        XSync(display, False);
        ASSERT_NO_FATAL_FAILURE(OpenEditor());
    }
}

class Vst2EditorUndoKeys : public Vst2EditorTyping
{
protected:
    // A chord as a person plays it: the modifiers go down, the key is tapped, and the modifiers
    // come up once the host has read the key.
    void Chord(std::initializer_list<KeySym> modifiers, KeySym key)
    {
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, true);
        testsupport::PressKey(display, key, true);
        testsupport::PressKey(display, key, false);
        for (int i = 0; i < 5; ++i)
            Idle();
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, false);
        for (int i = 0; i < 5; ++i)
            Idle();
    }
};

// The slot's knob dragged up; Ctrl+Z puts it back, Ctrl+Shift+Z and Ctrl+Y turn it again. The
// host's window keeps the focus throughout.
TEST_P(Vst2EditorUndoKeys, CtrlZUndoesAKnobDragAndCtrlShiftZAndCtrlYRedoIt)
{
    const float start = Slot();
    testsupport::MovePointer(display, editor, 40, 40);
    Idle();
    testsupport::PressButton(display, 1, true);
    for (int y = 38; y >= 0; y -= 2)
    {
        testsupport::MovePointer(display, editor, 40, y);
        Idle();
    }
    testsupport::PressButton(display, 1, false);
    ASSERT_TRUE(IdleUntil([&] { return Slot() > start + 0.05f; })) << "the drag left the slot at " << Slot();
    // The pointer rests away from the knob, over the editor.
    testsupport::MovePointer(display, editor, 200, 150);
    for (int i = 0; i < 5; ++i)
        Idle();
    const float edited = Slot();
    EXPECT_TRUE(host->HasFocus());

    Chord({XK_Control_L}, XK_z);
    EXPECT_TRUE(IdleUntil([&] { return std::fabs(Slot() - start) < 1e-4f; })) << "Ctrl+Z left " << Slot();
    Chord({XK_Control_L, XK_Shift_L}, XK_z);
    EXPECT_TRUE(IdleUntil([&] { return std::fabs(Slot() - edited) < 1e-4f; })) << "Ctrl+Shift+Z left " << Slot();
    Chord({XK_Control_L}, XK_z);
    ASSERT_TRUE(IdleUntil([&] { return std::fabs(Slot() - start) < 1e-4f; })) << "Ctrl+Z left " << Slot();
    Chord({XK_Control_L}, XK_y);
    EXPECT_TRUE(IdleUntil([&] { return std::fabs(Slot() - edited) < 1e-4f; })) << "Ctrl+Y left " << Slot();
    EXPECT_TRUE(host->HasFocus());
}

INSTANTIATE_TEST_SUITE_P(HostKeys, Vst2EditorUndoKeys,
                         ::testing::Values(EHostKeys::kHandsThemOn, EHostKeys::kGrabsAndHandsThemOn,
                                           EHostKeys::kHandsThemOnWithoutModifiers),
                         [](const auto& info) { return std::string(Name(info.param)); });

INSTANTIATE_TEST_SUITE_P(HostKeys, Vst2EditorTyping,
                         ::testing::Values(EHostKeys::kKeepsThem, EHostKeys::kHandsThemOn,
                                           EHostKeys::kGrabsAndHandsThemOn),
                         [](const auto& info) { return std::string(Name(info.param)); });
