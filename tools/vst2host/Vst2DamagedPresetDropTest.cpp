// A damaged preset file, its header whole and its body an empty chunk (the root's chunk present
// and empty), dropped from a file manager on the preset box of the installed default skin in a
// VST2 host that renders on its own audio thread and idles the editor at 60 Hz, after a preset of
// several layers: the load leaves no layer behind the knobs the window goes on drawing. Under the
// address sanitizer no draw may read a freed layer or parameter.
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
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/DrawingLibraries.h"
#include "testsupport/FileDragSource.h"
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

// The preset box of the default skin at 100 %, and the product's name in its header (a click
// there only closes a greeting over it).
constexpr int kPresetBoxX = 246, kPresetBoxY = 24;
constexpr int kProductLabelX = 60, kProductLabelY = 24;

using testsupport::KeepDrawingLibrariesLoaded;

using testsupport::CFileDragSource;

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

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A preset file's 56-byte header whole, its size naming the file, and a body that is the body
// marker and the root's chunk "VL3" with no content: the body an empty chunk.
std::vector<uint8_t> HeaderAndEmptyRootChunk(const std::vector<uint8_t>& whole)
{
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + 56);
    const uint8_t body[] = {1, 1, 1, 1, 'b', '_', 'V', 'L', '3', 0, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), std::begin(body), std::end(body));
    const uint32_t size = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = uint8_t(size >> (8 * i));
    return bytes;
}

class Vst2DamagedPresetDrop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KeepDrawingLibrariesLoaded();
        folder = testsupport::FreshTestFolder("vst2-damaged-drop");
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
        audio.Stop();
        if (effect)
        {
            Dispatch(effect, kEffStopProcess);
            Dispatch(effect, kEffMainsChanged, 0, 0);
            Dispatch(effect, kEffClose);
        }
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
    void Idle()
    {
        Dispatch(effect, kEffEditIdle);
        ::poll(nullptr, 0, 16);
    }
    bool IdleUntil(const std::function<bool()>& condition, int seconds = 30)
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
    std::string ProgramName() { return GetText(effect, kEffGetProgramName, 0, 0, 24).text; }
    // The file dragged from a file manager and dropped on the preset box; true once the editor
    // said it took the drop.
    bool Drop(Window editor, const fs::path& file)
    {
        CFileDragSource source("file://" + file.string());
        if (!source.Start())
            return false;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, editor, DefaultRootWindow(display), kPresetBoxX, kPresetBoxY, &x, &y, &child);
        source.DropAt(editor, x, y);
        if (!IdleUntil([&] { return source.accepted.load(); }))
            return false;
        source.Drop(editor);
        return IdleUntil([&] { return source.finished >= 0; }) && source.finished == 1;
    }
    // The whole window drawn again by the X server's expose, as a host window uncovered is.
    void Uncover(Window editor)
    {
        XClearArea(display, editor, 0, 0, 0, 0, True);
        XFlush(display);
        for (int i = 0; i < 6; ++i)
            Idle();
    }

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

TEST_F(Vst2DamagedPresetDrop, AnEmptyChunkDroppedAfterALayeredPresetLeavesTheWindowDrawingLiveNodes)
{
    const fs::path presets = fs::path(VELMORA_SOURCE_DIR) / "data" / "Presets";
    const fs::path layered = folder / "Four Layer Orchestra.vlpr";
    fs::copy_file(presets / "Strings" / "Four Layer Orchestra.vlpr", layered);
    const fs::path damaged = folder / "Empty Body.vlpr";
    WriteBytes(damaged, HeaderAndEmptyRootChunk(ReadBytes(layered)));

    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(display, parent, &root, &up, &children, &count) && count == 1);
    const Window editor = children[0];
    XFree(children);
    for (int i = 0; i < 10; ++i)
        Idle();
    // The first opening's greeting closed by a click on it, as a user's would.
    testsupport::SendPointerEvent(display, editor, MotionNotify, kProductLabelX, kProductLabelY, 0);
    testsupport::SendPointerEvent(display, editor, ButtonPress, kProductLabelX, kProductLabelY, 0);
    testsupport::SendPointerEvent(display, editor, ButtonRelease, kProductLabelX, kProductLabelY, Button1Mask);
    for (int i = 0; i < 5; ++i)
        Idle();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Drop(editor, layered));
        ASSERT_TRUE(IdleUntil([&] { return ProgramName() == "Four Layer Orchestra"; })) << ProgramName();
        Uncover(editor);
        ASSERT_TRUE(Drop(editor, damaged));
        // Whatever the load made of it, the window goes on drawing and the host on rendering.
        Uncover(editor);
        const long blocks = audio.Blocks();
        EXPECT_TRUE(IdleUntil([&] { return audio.Blocks() > blocks + 4; }));
        Uncover(editor);
    }
    // The window closes and opens again over what the load left, and the effect ends with it open.
    Dispatch(effect, kEffEditClose);
    ASSERT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    for (int i = 0; i < 10; ++i)
        Idle();
}
