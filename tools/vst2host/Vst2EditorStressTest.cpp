// The editor of the installed default skin in a VST2 host that renders on its own audio thread and
// idles the editor at 60 Hz, as hosts do, while a user clicks through it: the next-preset button
// through every factory preset, host program changes, skin changes by the wheel, and closing the
// effect with and without the editor open. Under the address sanitizer nothing of it may read
// memory a load or a rebuild freed.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/DrawingLibraries.h"
#include "testsupport/TestFolders.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11Pointer.h"
#include "tools/vst2host/InstalledSkinCheck.h"
#include "tools/vst2host/Vst2TestHost.h"

using namespace vst2host;
namespace fs = std::filesystem;

namespace
{
enum : int32_t
{
    kEffEditClose = 15,
    kEffEditIdle = 19,
};

// Where the default skin at 100 % has the controls the user touches (its header and browser).
constexpr int kNextPresetX = 360, kNextPresetY = 24;
constexpr int kSkinMenuX = 952, kSkinMenuY = 24;
constexpr int kUndoX = 580, kUndoY = 24;
// The first row of the preset browser's category tree: "(All)".
constexpr int kCategoryAllX = 800, kCategoryAllY = 145;
// The product's name in the header: a click there does nothing but close a greeting over it.
constexpr int kProductLabelX = 60, kProductLabelY = 24;

using testsupport::KeepDrawingLibrariesLoaded;

std::vector<std::string> FactoryPrograms()
{
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/Presets/MidiPrograms.xml");
    std::vector<std::string> names;
    std::string line;
    const std::string key = "filePath=\"";
    while (std::getline(in, line))
        if (const size_t at = line.find(key); at != std::string::npos)
        {
            const size_t from = at + key.size();
            const size_t end = line.find('@', from);
            std::string name = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
            for (size_t amp; (amp = name.find("&amp;")) != std::string::npos;)
                name.replace(amp, 5, "&");
            names.push_back(name);
        }
    return names;
}

std::vector<uint8_t> State(AEffect* effect)
{
    void* data = nullptr;
    const intptr_t size = Dispatch(effect, 23 /* effGetChunk */, 1, 0, &data);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// The preset name the state chunk carries in its header.
std::string StatePresetName(AEffect* effect)
{
    const std::vector<uint8_t> bytes = State(effect);
    if (bytes.size() < 56)
        return "";
    const size_t length = std::min<size_t>(bytes[24], 31);
    return std::string(reinterpret_cast<const char*>(bytes.data()) + 25, length);
}

// A host's audio thread: blocks of 512 frames one after the other until stopped, each given the
// MIDI queued for it first.
class CRenderLoop
{
public:
    void Start(AEffect* effect)
    {
        m_effect = effect;
        m_running = true;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~CRenderLoop() { Stop(); }
    void Queue(const MidiEvent& e)
    {
        std::lock_guard<std::mutex> scope(m_lock);
        m_midi.push_back(e);
    }
    long Blocks() const { return m_blocks.load(); }

private:
    void Run()
    {
        std::vector<float> l(512), r(512);
        while (m_running)
        {
            std::vector<MidiEvent> midi;
            {
                std::lock_guard<std::mutex> scope(m_lock);
                midi.swap(m_midi);
            }
            if (!midi.empty())
            {
                Events list{};
                list.numEvents = static_cast<int32_t>(std::min<size_t>(midi.size(), 64));
                for (int i = 0; i < list.numEvents; ++i)
                    list.events[i] = &midi[static_cast<size_t>(i)];
                m_effect->dispatcher(m_effect, kEffProcessEvents, 0, 0, &list, 0.0f);
            }
            float* outputs[2] = {l.data(), r.data()};
            m_effect->processReplacing(m_effect, nullptr, outputs, 512);
            ++m_blocks;
            // About the pace of a real device, so the GUI thread gets the tree lock too.
            ::poll(nullptr, 0, 2);
        }
    }
    AEffect* m_effect = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<long> m_blocks{0};
    std::mutex m_lock;
    std::vector<MidiEvent> m_midi;
};

class Vst2EditorStress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        programs = FactoryPrograms();
        ASSERT_GT(programs.size(), 12u);
        folder = testsupport::FreshTestFolder("vst2-stress");
        ASSERT_TRUE(installedskins::WriteSkinChoice(folder / "user", {"VL3 Default", "default", 100}));
        setenv("VELMORA3_USER_DIR", (folder / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (folder / "shared").c_str(), 1);
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (server->start(installedskins::kScreen))
                display = XOpenDisplay(nullptr);
        }
        if (!display)
            GTEST_SKIP() << "Xvfb is not available";
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 2000, 1500, 0, 0, 0xffffff);
        XMapWindow(display, parent);
        XSync(display, False);
        library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        ASSERT_TRUE(library->IsLoaded()) << library->Error();
        effect = library->Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
        Dispatch(effect, kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(effect, kEffSetBlockSize, 0, 512);
        Dispatch(effect, kEffMainsChanged, 0, 1);
        Dispatch(effect, kEffStartProcess);
        audio.Start(effect);
    }
    void TearDown() override
    {
        CloseEffect();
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
    void CloseEffect()
    {
        audio.Stop();
        if (!effect)
            return;
        Dispatch(effect, kEffStopProcess);
        Dispatch(effect, kEffMainsChanged, 0, 0);
        Dispatch(effect, kEffClose);
        effect = nullptr;
    }
    // The editor's window in the host's (a skin change may give it a new one).
    Window EditorWindow()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        Window editor = 0;
        if (XQueryTree(display, parent, &root, &up, &children, &count) && count == 1)
            editor = children[0];
        if (children)
            XFree(children);
        return editor;
    }
    Window OpenEditor()
    {
        EXPECT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
        const Window editor = EditorWindow();
        EXPECT_NE(editor, 0u);
        // The first opening of the day greets with the About dialog; a click on it closes it, as a
        // user's would. Idle until the window is drawn.
        for (int i = 0; i < 10; ++i)
            Idle();
        if (editor)
        {
            Click(editor, kProductLabelX, kProductLabelY);
            for (int i = 0; i < 5; ++i)
                Idle();
        }
        return editor;
    }
    // One tick of the host's 60 Hz editor timer.
    void Idle()
    {
        Dispatch(effect, kEffEditIdle);
        ::poll(nullptr, 0, 16);
    }
    bool IdleUntil(const std::function<bool()>& condition, int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Idle();
            if (condition())
                return true;
        }
        return false;
    }
    void Click(Window w, int x, int y)
    {
        testsupport::SendPointerEvent(display, w, MotionNotify, x, y, 0);
        testsupport::SendPointerEvent(display, w, ButtonPress, x, y, 0);
        testsupport::SendPointerEvent(display, w, ButtonRelease, x, y, Button1Mask);
    }
    // One notch of the wheel, down (button 5) or up (button 4).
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
    std::string ProgramName() { return GetText(effect, kEffGetProgramName, 0, 0, 24).text; }
    // A host program change by MIDI. With the window closed the worker loads it: rendered until
    // the state names the program's sound. With it open the instance hands it to the editor's idle
    // pass, which is idled until the state is another or a few seconds have passed.
    bool ChangeProgram(int program, bool idleEditor)
    {
        const std::vector<uint8_t> before = idleEditor ? State(effect) : std::vector<uint8_t>{};
        audio.Queue(NoteEvent(0xC0, program, 0, 0));
        const std::string wanted = programs[size_t(program)].substr(0, 31);
        if (idleEditor)
        {
            IdleUntil([&] { return State(effect) != before; }, 1);
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            ::poll(nullptr, 0, 5);
            if (StatePresetName(effect) == wanted)
                return true;
        }
        ADD_FAILURE() << "program " << program << " (" << wanted << ") never loaded; the state names \""
                      << StatePresetName(effect) << "\"";
        return false;
    }

    std::vector<std::string> programs;
    fs::path folder;
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    Window parent = 0;
    CHost host;
    std::unique_ptr<CLibrary> library;
    AEffect* effect = nullptr;
    CRenderLoop audio;
};
}  // namespace

// The programs whose layers and modules differ most from the start sound: the host closes the
// effect after each without the editor ever being opened.
TEST_F(Vst2EditorStress, ClosingAfterAProgramChangeWithTheEditorNeverOpened)
{
    for (int program : {5, 11})
    {
        ASSERT_TRUE(ChangeProgram(program, false)) << program;
        CloseEffect();
        library.reset();
        library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        effect = library->Entry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffOpen);
        Dispatch(effect, kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(effect, kEffSetBlockSize, 0, 512);
        Dispatch(effect, kEffMainsChanged, 0, 1);
        Dispatch(effect, kEffStartProcess);
        audio.Start(effect);
    }
    // A program change, then the editor opened and closed, then the effect closed.
    ASSERT_TRUE(ChangeProgram(5, false));
    OpenEditor();
    ASSERT_TRUE(ChangeProgram(11, true));
    Dispatch(effect, kEffEditClose);
    ASSERT_TRUE(ChangeProgram(5, false));
}

// Every factory preset by the editor's next-preset button while the host idles the editor at
// 60 Hz and renders: each click loads the next sound and the window draws it.
TEST_F(Vst2EditorStress, NextPresetThroughEveryFactoryPreset)
{
    const Window editor = OpenEditor();
    ASSERT_NE(editor, 0u);
    std::string last = ProgramName();
    int changes = 0;
    for (size_t step = 0; step < programs.size(); ++step)
    {
        Click(editor, kNextPresetX, kNextPresetY);
        if (!IdleUntil([&] { return ProgramName() != last; }, 20))
            continue;  // the end of the list, or a greeting the click closed
        last = ProgramName();
        ++changes;
        for (int i = 0; i < 3; ++i)
            Idle();
    }
    EXPECT_GE(changes, int(programs.size()) - 2);
    // The window closes and opens again on the last sound, then the effect closes with it open.
    Dispatch(effect, kEffEditClose);
    const Window reopened = OpenEditor();
    ASSERT_NE(reopened, 0u);
    Click(reopened, kNextPresetX, kNextPresetY);
    for (int i = 0; i < 10; ++i)
        Idle();
}

// Program changes from the host between the editor's own steps, a skin change by the wheel over
// the skin selector between them (the editor is rebuilt), the undo button and the category tree
// after each rebuild, then the effect closed with its editor open.
TEST_F(Vst2EditorStress, HostProgramChangesAndSkinChangesBetweenSteps)
{
    Window editor = OpenEditor();
    ASSERT_NE(editor, 0u);
    for (int step = 0; step < 4; ++step)
    {
        ASSERT_TRUE(ChangeProgram((step * 7 + 5) % int(programs.size()), true)) << step;
        Wheel(editor, kSkinMenuX, kSkinMenuY, step % 2 == 0);
        for (int i = 0; i < 6; ++i)
            Idle();
        editor = EditorWindow();
        ASSERT_NE(editor, 0u) << step;
        Click(editor, kCategoryAllX, kCategoryAllY);
        Click(editor, kUndoX, kUndoY);
        const std::string before = ProgramName();
        Click(editor, kNextPresetX, kNextPresetY);
        IdleUntil([&] { return ProgramName() != before; }, 4);
    }
}
