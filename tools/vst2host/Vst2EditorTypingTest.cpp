// Typing into the plug-in's editor inside a host whose own window keeps the keyboard focus, as
// Ardour's and MusE's do: clicks and keys go through the X server's test extension; the host hands
// the keys it gets on through effEditKeyDown and effEditKeyUp, or hands nothing on, or grabs the
// whole keyboard, or hands them on from its toolkit's thread while another of its threads idles the
// editor (Ardour). What the keys did is read through the interface: the host state chunk (the
// preset search is kept in it), the parameters of the host slots and the host's answers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/DrawingLibraries.h"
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

using testsupport::KeepDrawingLibrariesLoaded;

// How the host treats keys while its window has the focus.
enum class EHostKeys
{
    kKeepsThem,   // hands nothing on
    kHandsThemOn, // effEditKeyDown and effEditKeyUp
    kGrabsAndHandsThemOn,
    // As Ardour hands them on: the modifier keys as keys of their own (Shift 54, Ctrl 55, Alt 56),
    // every other key as its key symbol (Shift+Z as "Z") and no modifier bits with any of them.
    kHandsThemOnWithoutModifiers,
    // As Ardour hands them on, from its toolkit's thread while another thread idles the editor.
    kHandsThemOnFromAnotherThread,
    // The same with the whole keyboard grabbed.
    kGrabsAndHandsThemOnFromAnotherThread,
};

const char* Name(EHostKeys k)
{
    switch (k)
    {
    case EHostKeys::kKeepsThem: return "KeepsThem";
    case EHostKeys::kHandsThemOn: return "HandsThemOn";
    case EHostKeys::kHandsThemOnWithoutModifiers: return "HandsThemOnWithoutModifiers";
    case EHostKeys::kHandsThemOnFromAnotherThread: return "HandsThemOnFromAnotherThread";
    case EHostKeys::kGrabsAndHandsThemOnFromAnotherThread: return "GrabsAndHandsThemOnFromAnotherThread";
    default: return "GrabsAndHandsThemOn";
    }
}

// A key the host handed on, and what the plug-in answered (1: used, the host does nothing with it).
struct SHandedKey
{
    bool down = true;
    int32_t character = 0;
    int32_t virtualKey = 0;
    intptr_t answer = 0;
};

// The host toolkit's thread: it hands on the keys given to it, in order, and keeps the answers.
class CKeyThread
{
public:
    explicit CKeyThread(AEffect* effect) : m_effect(effect), m_thread([this] { Run(); }) {}
    ~CKeyThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Post(const SHandedKey& key)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_waiting.push_back(key);
        }
        m_wake.notify_all();
    }
    // Waits until every key given has been handed on; the keys handed on so far.
    std::vector<SHandedKey> Flush()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [&] { return m_waiting.empty() && !m_busy; });
        return m_handed;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            SHandedKey key = m_waiting.front();
            m_waiting.pop_front();
            m_busy = true;
            lock.unlock();
            key.answer = Dispatch(m_effect, key.down ? kEffEditKeyDown : kEffEditKeyUp, key.character, key.virtualKey,
                                  nullptr, 0.f);
            lock.lock();
            m_busy = false;
            m_handed.push_back(key);
            m_wake.notify_all();
        }
    }

    AEffect* m_effect;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<SHandedKey> m_waiting;
    std::vector<SHandedKey> m_handed;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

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
        if (GetParam() == EHostKeys::kGrabsAndHandsThemOn ||
            GetParam() == EHostKeys::kGrabsAndHandsThemOnFromAnotherThread)
        {
            ASSERT_TRUE(host->Grab());
        }
        if (GetParam() == EHostKeys::kHandsThemOnFromAnotherThread ||
            GetParam() == EHostKeys::kGrabsAndHandsThemOnFromAnotherThread)
            keyThread = std::make_unique<CKeyThread>(effect);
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
        keyThread.reset();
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
        if (keyThread)
        {
            HandKeysOnWithoutModifiers([&](const SHandedKey& k) { keyThread->Post(k); });
            Dispatch(effect, kEffEditIdle);
            return;
        }
        auto handOn = [&](SHandedKey k, int32_t modifiers) {
            k.answer = Dispatch(effect, k.down ? kEffEditKeyDown : kEffEditKeyUp, k.character, k.virtualKey, nullptr,
                                float(modifiers));
            handed.push_back(k);
        };
        if (GetParam() == EHostKeys::kHandsThemOnWithoutModifiers)
        {
            HandKeysOnWithoutModifiers([&](const SHandedKey& k) { handOn(k, 0); });
            Dispatch(effect, kEffEditIdle);
            return;
        }
        host->HandKeysOn([&](const testsupport::SHostKey& k) {
            if (GetParam() != EHostKeys::kKeepsThem)
                handOn(SHandedKey {k.down, k.character, k.virtualKey, 0}, k.modifiers);
        });
        Dispatch(effect, kEffEditIdle);
    }
    // Every key the host got so far handed on, and the editor idled after it.
    std::vector<SHandedKey> HandedKeys()
    {
        Idle();
        if (!keyThread)
            return handed;
        std::vector<SHandedKey> keys = keyThread->Flush();
        Dispatch(effect, kEffEditIdle);
        return keys;
    }
    void HandKeysOnWithoutModifiers(const std::function<void(const SHandedKey&)>& handOn)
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
            handOn(SHandedKey {e.type == KeyPress, character, virtualKey, 0});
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
    std::unique_ptr<CKeyThread> keyThread;
    std::vector<SHandedKey> handed;
};

// What the host was answered for the first press of the character after the first `from` keys.
intptr_t AnswerFor(const std::vector<SHandedKey>& keys, size_t from, int32_t character, int32_t virtualKey = 0)
{
    for (size_t i = from; i < keys.size(); ++i)
        if (keys[i].down && keys[i].character == character && (virtualKey == 0 || keys[i].virtualKey == virtualKey))
            return keys[i].answer;
    ADD_FAILURE() << "the host handed no " << character << "/" << virtualKey << " on";
    return -1;
}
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

// The host is told which keys the editor used, so that it leaves those to the editor and takes the
// others as its own shortcuts: a space outside a text entry is the host's, typed text, Return in the
// entry and Ctrl+Z are the editor's.
TEST_P(Vst2EditorTyping, TheHostIsToldWhichKeysTheEditorUsed)
{
    if (GetParam() == EHostKeys::kKeepsThem)
        GTEST_SKIP() << "the host hands no key on";
    testsupport::Tap(display, XK_space);
    std::vector<SHandedKey> keys = HandedKeys();
    EXPECT_EQ(AnswerFor(keys, 0, ' '), 0) << "a space outside a text entry";

    // Without a grab the entry takes the keyboard itself and the host gets no key of it.
    const bool grabs =
        GetParam() == EHostKeys::kGrabsAndHandsThemOn || GetParam() == EHostKeys::kGrabsAndHandsThemOnFromAnotherThread;
    size_t from = keys.size();
    Click(200, 30);
    testsupport::TypeText(display, "pad");
    ASSERT_TRUE(IdleUntil([&] { return Chunk().find("pad") != std::string::npos; })) << "the search was not typed";
    keys = HandedKeys();
    for (char c : std::string("pad"))
    {
        if (grabs)
        {
            EXPECT_EQ(AnswerFor(keys, from, c), 1) << "the typed " << c;
        }
    }

    from = keys.size();
    testsupport::Tap(display, XK_Return);
    EXPECT_TRUE(IdleUntil([&] { return host->HasFocus(); })) << "the focus was not given back";
    keys = HandedKeys();
    if (grabs)
    {
        EXPECT_EQ(AnswerFor(keys, from, 0, 4), 1) << "Return in the entry";
    }

    from = keys.size();
    testsupport::Chord(display, {XK_Control_L}, XK_z);
    keys = HandedKeys();
    EXPECT_EQ(AnswerFor(keys, from, 'z'), 1) << "Ctrl+Z";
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
    // The slot's knob dragged up; the pointer then rests away from it, over the editor.
    void DragKnobUp()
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
        testsupport::MovePointer(display, editor, 200, 150);
        for (int i = 0; i < 5; ++i)
            Idle();
    }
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
    ASSERT_NO_FATAL_FAILURE(DragKnobUp());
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

// Ctrl goes down while the host's window has the focus and comes up after another program's window
// took it, so the host never hands the release on. A plain z typed back in the host's window later
// does not undo; Ctrl+Z still does.
TEST_P(Vst2EditorUndoKeys, ControlReleasedInAnotherWindowLeavesALaterZPlain)
{
    const float start = Slot();
    ASSERT_NO_FATAL_FAILURE(DragKnobUp());
    const float edited = Slot();

    testsupport::PressKey(display, XK_Control_L, true);
    HandedKeys();
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 420, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, other, StructureNotifyMask);
    XMapWindow(display, other);
    XEvent mapped;
    XWindowEvent(display, other, StructureNotifyMask, &mapped);
    while (mapped.type != MapNotify)
        XWindowEvent(display, other, StructureNotifyMask, &mapped);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_FALSE(host->HasFocus());
    testsupport::PressKey(display, XK_Control_L, false);
    // The host idles the editor on meanwhile, as it does with its window in the background.
    Idle();
    const auto idledFrom = std::chrono::steady_clock::now();
    for (int idles = 0; idles < 2 || std::chrono::steady_clock::now() - idledFrom < std::chrono::milliseconds(600);
         ++idles)
    {
        Idle();
        ::poll(nullptr, 0, 10);
    }

    host->TakeFocus();
    const size_t before = HandedKeys().size();
    testsupport::Tap(display, XK_z);
    const std::vector<SHandedKey> keys = HandedKeys();
    ASSERT_GE(keys.size(), before + 2) << "the host handed no z on";
    EXPECT_NEAR(Slot(), edited, 1e-4f) << "the plain z undid the drag";

    Chord({XK_Control_L}, XK_z);
    EXPECT_TRUE(IdleUntil([&] { return std::fabs(Slot() - start) < 1e-4f; })) << "Ctrl+Z left " << Slot();
    XDestroyWindow(display, other);
    XSync(display, False);
}

INSTANTIATE_TEST_SUITE_P(HostKeys, Vst2EditorUndoKeys,
                         ::testing::Values(EHostKeys::kHandsThemOn, EHostKeys::kGrabsAndHandsThemOn,
                                           EHostKeys::kHandsThemOnWithoutModifiers,
                                           EHostKeys::kHandsThemOnFromAnotherThread,
                                           EHostKeys::kGrabsAndHandsThemOnFromAnotherThread),
                         [](const auto& info) { return std::string(Name(info.param)); });

INSTANTIATE_TEST_SUITE_P(HostKeys, Vst2EditorTyping,
                         ::testing::Values(EHostKeys::kKeepsThem, EHostKeys::kHandsThemOn,
                                           EHostKeys::kGrabsAndHandsThemOn, EHostKeys::kHandsThemOnFromAnotherThread,
                                           EHostKeys::kGrabsAndHandsThemOnFromAnotherThread),
                         [](const auto& info) { return std::string(Name(info.param)); });
