// A short mono WAV file dragged from another program onto the waveform chooser in a real X11
// window on a virtual X server arrives by XDND and becomes the oscillator's single-cycle waveform.
#include "gui/editors/WaveformChooser.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/Platform.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "testsupport/FifoTrap.h"
#include "testsupport/VirtualX11Server.h"
#include "samples/ResourceObject.h"
#include "waves/WaveformParameter.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

using namespace displaystest;
namespace fs = std::filesystem;

namespace
{
// Xlib needs XInitThreads before its other calls when several threads use it. As a namespace-scope
// initialiser it runs before a test body can open a display, and both tests stop if it failed.
const bool g_xlibThreads = XInitThreads() != 0;

// Writes a 16-bit mono PCM WAV holding one sine turn with a peak of 10000. The header integers go
// out in the machine's own byte order, so the file is right only on a little-endian host, as WAV
// expects.
void WriteCycle(const fs::path& path, int frames)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own tag and size field: 36 further header bytes plus two bytes
    // a frame. For 600 frames that is 36 + 1200 = 1236, in a file of 1244 bytes.
    u32(36 + uint32_t(frames) * 2);
    out.write("WAVEfmt ", 8);
    // The format chunk: 16 bytes, PCM, one channel, 44100 frames a second, 44100 * 2 = 88200 bytes
    // a second, two bytes a frame, 16 bits a sample. Changing one of these means changing the
    // derived ones too.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(uint32_t(frames) * 2);
    // Dividing by the frame count, not by one less, leaves out the sample that would repeat the
    // first, so the cycle joins up when looped.
    for (int i = 0; i < frames; ++i)
        u16(uint16_t(int16_t(10000.0 * std::sin(6.283185307179586 * i / frames))));
}

// Another program's drag source: owns the drag selection and answers with one file's URI.
class CDragSource
{
public:
    explicit CDragSource(std::string uri) : m_uri(std::move(uri)) {}
    // Call this once, before the first XDND message: GetWindow is 0 until then, and the receiver
    // asks the selection's owner for the data. Once the thread runs, the connection belongs to Run
    // until the destructor has joined it.
    bool Start()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        // The window is not mapped. It only gives the selection an owner and the receiver an
        // address for its replies.
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "XdndSelection", False), m_window, CurrentTime);
        // The round trip makes sure the server knows the window and the selection's owner before
        // messages from the test's other connection name them.
        XSync(m_display, False);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    // The thread is joined before the display is closed because Run works on that connection.
    // After a failed Start there is no thread and no display, and both steps are skipped.
    ~CDragSource()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    Window GetWindow() const { return m_window; }
    // -1 until XdndFinished arrives, then its lowest bit: 1 for an accepted drop, 0 for a refused
    // one. Atomic because the drag thread writes it while the test polls it.
    std::atomic<int> finished {-1};

private:
    void Run()
    {
        const Atom fin = XInternAtom(m_display, "XdndFinished", False);
        while (!m_stop)
        {
            pollfd connection {ConnectionNumber(m_display), POLLIN, 0};
            // Xlib may already have read events off the socket, and those would not wake poll, so
            // its queue is looked at first. The 20 ms limit bounds how long the stop flag goes
            // unnoticed.
            if (!XPending(m_display))
                ::poll(&connection, 1, 20);
            while (XPending(m_display))
            {
                XEvent e;
                XNextEvent(m_display, &e);
                if (e.type == SelectionRequest)
                {
                    // A URI list ends its lines with CR LF, even when there is only one.
                    const std::string list = m_uri + "\r\n";
                    auto& r = e.xselectionrequest;
                    // The data must be in the requestor's property before the notification goes
                    // out, since the requestor reads the property on receiving it.
                    XChangeProperty(m_display, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                    XEvent reply {};
                    // The reply repeats the request's selection, target, property and time, by
                    // which the requestor matches it to what it asked for.
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.property = r.property;
                    reply.xselection.time = r.time;
                    XSendEvent(m_display, r.requestor, False, 0, &reply);
                    XFlush(m_display);
                }
                else if (e.type == ClientMessage && e.xclient.message_type == fin)
                    finished = int(e.xclient.data.l[1] & 1);
            }
        }
    }
    std::string m_uri;
    Display* m_display {nullptr};
    Window m_window {0};
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
};

// Sends one XDND step as a 32-bit client message with the source window in the first slot; the
// meaning of l1 to l4 depends on the step. An empty event mask delivers it to the client that
// created the target window. The flush matters because the test may make no further call on this
// connection.
void SendXdnd(Display* d, Window target, const char* type, long l1, long l2, long l3, long l4, Window source)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

class WaveformChooserX11Drop : public DisplaysTest
{
protected:
    // The editor's window goes before the test's own connection. A test that was skipped or
    // stopped early may leave either pointer null, and clearing them makes a second call do
    // nothing.
    void CloseViews() override
    {
        if (frame)
            frame->close();
        frame = nullptr;
        if (display)
            XCloseDisplay(display);
        display = nullptr;
    }
    // Held by the fixture and not by the test body, so the X server is still there when CloseViews
    // closes the window and the connection.
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    CFrame* frame = nullptr;
    Display* display = nullptr;
};
}  // namespace

TEST_F(WaveformChooserX11Drop, AShortMonoFileDroppedByXdndBecomesTheWaveform)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(g_xlibThreads);
    // Up to four servers are tried, and each started one gets 50 attempts to connect, 20 ms apart,
    // so about a second. The loops end at the first connection.
    for (int attempt = 0; attempt < 4 && !display; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !display; ++i)
        {
            display = XOpenDisplay(nullptr);
            if (!display)
                ::usleep(20000);
        }
    }
    ASSERT_NE(display, nullptr);
    CChunkInstance* osc = AddModule(CT_BASIC_OSCILLATOR);
    ASSERT_NE(osc, nullptr);
    // The chooser receives these as an array, so their order counts. The test later reads back 39
    // and 40.
    std::vector<CParameter*> p = Bind(osc, {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44});
    frame = new CFrame(CRect(0, 0, 200, 80), nullptr);
    auto* chooser = new CWaveformDropdown2(CRect(20, 20, 180, 60), fixture->editor.get(), p.data(), int(p.size()),
                                           Preset(), osc, nullptr, 0, false, 0, nullptr, SWaveChooserIcons(), 2, 3,
                                           CWaveformDropdown2::SColours(), nullptr, nullptr, nullptr);
    chooser->Init();
    frame->addView(chooser);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kDefaultNative));
    // On X11 the platform representation is the window's id carried in a pointer, hence the cast
    // through an integer.
    const auto win = Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()));
    ASSERT_NE(win, 0u);
    // A known start: parameter 39 reads 0 here, so the 6 awaited below can only come from the
    // drop.
    chooser->SetWave(0, 0);
    ASSERT_EQ(osc->GetParameter(39)->GetIntValue(), 0);

    const fs::path file = Root() / "dropped cycle.wav";
    WriteCycle(file, 600);
    // The file name holds a space, and it goes into the URI as it is, without percent-encoding.
    CDragSource source("file://" + file.string());
    ASSERT_TRUE(source.Start());
    Window child;
    int rx = 0, ry = 0;
    // XDND gives the pointer in root coordinates. The point (100, 40) is the centre of the
    // chooser's rectangle, 20 to 180 by 20 to 60.
    XTranslateCoordinates(display, win, DefaultRootWindow(display), 100, 40, &rx, &ry, &child);
    const Atom uriList = XInternAtom(display, "text/uri-list", False);
    // The top byte carries protocol version 5, and the clear lowest bit says that the offered
    // types are in the message itself: here one, the URI list.
    SendXdnd(display, win, "XdndEnter", 5L << 24, long(uriList), 0, 0, source.GetWindow());
    // X goes in the upper 16 bits and y in the lower: a window at the root's origin gives 100 *
    // 65536 + 40 = 6553640. The source goes on without waiting for a status reply; messages from
    // one connection arrive in order.
    SendXdnd(display, win, "XdndPosition", 0, (long(rx) << 16) | ry, CurrentTime,
             long(XInternAtom(display, "XdndActionCopy", False)), source.GetWindow());
    SendXdnd(display, win, "XdndDrop", 0, CurrentTime, 0, 0, source.GetWindow());
    // The receiver still has to fetch the URI from the drag thread, so the result is waited for
    // and not read at once.
    EXPECT_TRUE(testsupport::RunUntil([&] { return osc->GetParameter(39)->GetIntValue() == 6; }));
    EXPECT_TRUE(testsupport::RunUntil([&] { return source.finished >= 0; }));
    auto* wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(40));
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(wave->GetResource(), nullptr);
    EXPECT_TRUE(wave->GetResource()->IsStoredInLibrary());
}

// A FIFO named like a sample, dragged over the chooser and dropped: the editor's thread never waits
// for something to write to it, the drag ends and the waveform stays as it was.
TEST_F(WaveformChooserX11Drop, AFifoNamedLikeASampleNeverHoldsTheEditor)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(g_xlibThreads);
    for (int attempt = 0; attempt < 4 && !display; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        for (int i = 0; i < 50 && !display; ++i)
        {
            display = XOpenDisplay(nullptr);
            if (!display)
                ::usleep(20000);
        }
    }
    ASSERT_NE(display, nullptr);
    CChunkInstance* osc = AddModule(CT_BASIC_OSCILLATOR);
    ASSERT_NE(osc, nullptr);
    std::vector<CParameter*> p = Bind(osc, {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44});
    frame = new CFrame(CRect(0, 0, 200, 80), nullptr);
    auto* chooser = new CWaveformDropdown2(CRect(20, 20, 180, 60), fixture->editor.get(), p.data(), int(p.size()),
                                           Preset(), osc, nullptr, 0, false, 0, nullptr, SWaveChooserIcons(), 2, 3,
                                           CWaveformDropdown2::SColours(), nullptr, nullptr, nullptr);
    chooser->Init();
    frame->addView(chooser);
    ASSERT_TRUE(frame->open(nullptr, PlatformType::kDefaultNative));
    const auto win = Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()));
    ASSERT_NE(win, 0u);
    chooser->SetWave(0, 0);
    ASSERT_EQ(osc->GetParameter(39)->GetIntValue(), 0);

    // Opening a FIFO for reading normally blocks until something opens it for writing, so a
    // careless look at this file would stop the editor's thread.
    testsupport::CFifoTrap fifo(Root() / "Kick.wav");
    ASSERT_TRUE(fifo.Made());
    CDragSource source("file://" + fifo.Path());
    ASSERT_TRUE(source.Start());
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display, win, DefaultRootWindow(display), 100, 40, &rx, &ry, &child);
    const Atom uriList = XInternAtom(display, "text/uri-list", False);
    // Armed only after the setup, so that the ten seconds cover the drag alone. If the editor does
    // block, the watchdog's write lets it go and the test fails instead of hanging.
    fifo.Arm(std::chrono::seconds(10));
    SendXdnd(display, win, "XdndEnter", 5L << 24, long(uriList), 0, 0, source.GetWindow());
    SendXdnd(display, win, "XdndPosition", 0, (long(rx) << 16) | ry, CurrentTime,
             long(XInternAtom(display, "XdndActionCopy", False)), source.GetWindow());
    SendXdnd(display, win, "XdndDrop", 0, CurrentTime, 0, 0, source.GetWindow());
    // Either answer will do, accepted or refused; what counts is that the source is told the drag
    // is over.
    EXPECT_TRUE(testsupport::RunUntil([&] { return source.finished >= 0; }));
    EXPECT_TRUE(fifo.Disarm()) << "the editor waited on the FIFO until the watchdog wrote to it";
    EXPECT_EQ(osc->GetParameter(39)->GetIntValue(), 0);
}
