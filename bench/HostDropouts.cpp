// Dropouts under a musician's hands: the built VST2 plug-in in the test host, rendered at a
// device's pace (512 frames every 10.67 ms at 48 kHz) on a thread of real-time priority with
// four notes held, while its editor, open in the host's window on a virtual X server, is idled
// at 60 Hz. Each scenario counts the blocks of exact zeros while the notes are held (a preset
// load's fade is left out: it is intended) and the longest block call:
//   closed      the editor closed
//   open        the editor open, untouched
//   knob        a knob (the first macro) dragged without a pause through X events
//   matrix      the first modulation amount of the matrix dragged the same way
//   automation  the host moves slot 0 every block, editor open
//   presets     the host steps through its programs every 2 s, editor open; a load lets the
//               held notes go, so they are struck again 500 ms after each step's ask
// Goals: no silent held-note block in any scenario; the longest block of "knob" within 1.5 x
// that of "closed" (knob_vs_closed). VELMORA_DROPOUT_SECONDS sets each scenario's length (10).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

const char* const kSkin =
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

int ScenarioSeconds()
{
    const char* text = std::getenv("VELMORA_DROPOUT_SECONDS");
    const int seconds = text ? std::atoi(text) : 10;
    return seconds > 0 ? seconds : 10;
}

struct SRun
{
    pacedrender::SBlockCounts counts;
    bool realtime = false;
};

class CDropoutRig
{
public:
    bool Start()
    {
        for (const char* name : {"libcairo.so.2", "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libfontconfig.so.1",
                                 "libglib-2.0.so.0", "libgobject-2.0.so.0"})
            dlopen(name, RTLD_NOW | RTLD_NODELETE);
        if (!m_server.start())
            return false;
        m_home = fs::temp_directory_path() / ("velmora-dropouts-" + std::to_string(getpid()));
        fs::create_directories(m_home / "user" / "Skins" / "Editor Test");
        std::ofstream(m_home / "user" / "Skins" / "Editor Test" / "interface.xml") << kSkin;
        testskin::WriteStrip((m_home / "user" / "Skins" / "Editor Test" / "knob.png").string(), 48, 48, 5);
        testskin::WriteStrip((m_home / "user" / "Skins" / "Editor Test" / "amount.png").string(), 24, 24, 5);
        setenv("VELMORA3_HOME", m_home.c_str(), 1);
        setenv("VELMORA3_USER_DIR", (m_home / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (m_home / "shared").c_str(), 1);
        if (!std::getenv("VELMORA3_DATA_DIR"))
            setenv("VELMORA3_DATA_DIR", VELMORA_SOURCE_DIR "/data", 1);
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        m_parent = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
        m_library = std::make_unique<CLibrary>(VELMORA3_VST2_PATH);
        if (!m_library->IsLoaded())
            return false;
        m_effect = m_library->Entry()(&CHost::Callback);
        if (!m_effect)
            return false;
        Dispatch(m_effect, kEffOpen);
        Dispatch(m_effect, kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
        Dispatch(m_effect, kEffSetBlockSize, 0, 512);
        Dispatch(m_effect, kEffMainsChanged, 0, 1);
        Dispatch(m_effect, kEffStartProcess);
        m_render.Start([this](int block, float* left, float* right, int frames) {
            // A load lets the held notes go: they are struck again at the end of its fade.
            if (block == 0 || m_restrike.exchange(false, std::memory_order_relaxed))
            {
                std::vector<MidiEvent> notes;
                for (int note : {48, 55, 60, 64})
                    notes.push_back(NoteEvent(0x90, note, 100, 0));
                Events list{};
                list.numEvents = static_cast<int32_t>(notes.size());
                for (size_t i = 0; i < notes.size(); ++i)
                    list.events[i] = &notes[i];
                m_effect->dispatcher(m_effect, kEffProcessEvents, 0, 0, &list, 0.0f);
            }
            if (m_automate.load(std::memory_order_relaxed))
                m_effect->setParameter(m_effect, 0, 0.25f + 0.5f * float(block % 64) / 64.0f);
            float* outputs[2] = {left, right};
            m_effect->processReplacing(m_effect, nullptr, outputs, frames);
        });
        for (int t = 0; t < 600 && !m_render.Sounding(); ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_render.Sounding();
    }
    ~CDropoutRig()
    {
        m_render.Stop();
        if (m_effect)
        {
            Dispatch(m_effect, kEffEditClose);
            Dispatch(m_effect, kEffMainsChanged, 0, 0);
            Dispatch(m_effect, kEffClose);
        }
        m_library.reset();
        if (m_display)
        {
            XDestroyWindow(m_display, m_parent);
            XCloseDisplay(m_display);
        }
        std::error_code ignored;
        if (!m_home.empty())
            fs::remove_all(m_home, ignored);
    }
    bool OpenEditor()
    {
        if (Dispatch(m_effect, kEffEditOpen, 0, 0, reinterpret_cast<void*>(m_parent)) != 1)
            return false;
        XSync(m_display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, m_parent, &root, &up, &children, &count) && count > 0)
            m_editor = children[0];
        if (children)
            XFree(children);
        return m_editor != 0;
    }
    void CloseEditor()
    {
        Dispatch(m_effect, kEffEditClose);
        m_editor = 0;
    }
    // One scenario: its ticks at 60 Hz (idle calls while the editor is open), each may act first.
    SRun Run(const std::function<void(int tick)>& each)
    {
        const int ticks = ScenarioSeconds() * 60;
        m_render.ResetCounts();
        auto due = std::chrono::steady_clock::now();
        for (int t = 0; t < ticks; ++t)
        {
            if (each)
                each(t);
            if (m_editor)
                Dispatch(m_effect, kEffEditIdle);
            due += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(due);
        }
        SRun run;
        run.counts = m_render.Counts();
        run.realtime = m_render.RealtimePriority();
        return run;
    }
    void Pointer(int type, int x, int y, unsigned state) { testsupport::SendPointerEvent(m_display, m_editor, type, x, y, state); }
    void Automate(bool on) { m_automate.store(on); }
    void Restrike() { m_restrike.store(true); }
    AEffect* Effect() const { return m_effect; }
    pacedrender::CPacedRender& Render() { return m_render; }

private:
    testsupport::CVirtualX11Server m_server;
    fs::path m_home;
    Display* m_display = nullptr;
    Window m_parent = 0, m_editor = 0;
    CHost m_host;
    std::unique_ptr<CLibrary> m_library;
    AEffect* m_effect = nullptr;
    pacedrender::CPacedRender m_render{48000, 512};
    std::atomic<bool> m_automate{false};
    std::atomic<bool> m_restrike{false};
};

// All scenarios on one rig, so that "knob" and "closed" are measured on the same run.
void BM_HeldNotesUnderTheEditor(benchmark::State& state)
{
    for (auto _ : state)
    {
        CDropoutRig rig;
        if (!rig.Start())
        {
            state.SkipWithError("the rig did not start (Xvfb, the plug-in, or the notes never sounded)");
            return;
        }
        std::map<std::string, SRun> runs;
        runs["closed"] = rig.Run(nullptr);
        if (!rig.OpenEditor())
        {
            state.SkipWithError("the editor did not open");
            return;
        }
        runs["open"] = rig.Run(nullptr);
        const int x = 40, y = 40;
        rig.Pointer(ButtonPress, x, y, 0);
        runs["knob"] = rig.Run([&](int t) {
            for (int k = 0; k < 2; ++k)
            {
                const int phase = (2 * t + k) % 80;
                rig.Pointer(MotionNotify, x, y - (phase < 40 ? phase : 80 - phase), Button1Mask);
            }
        });
        rig.Pointer(ButtonRelease, x, y, Button1Mask);
        // The first row's amount knob of the modulation matrix, dragged the same way.
        const int mx = 196, my = 92;
        rig.Pointer(ButtonPress, mx, my, 0);
        runs["matrix"] = rig.Run([&](int t) {
            for (int k = 0; k < 2; ++k)
            {
                const int phase = (2 * t + k) % 160;
                rig.Pointer(MotionNotify, mx, my - (phase < 80 ? phase : 160 - phase) + 40, Button1Mask);
            }
        });
        rig.Pointer(ButtonRelease, mx, my, Button1Mask);
        rig.Automate(true);
        runs["automation"] = rig.Run(nullptr);
        rig.Automate(false);
        int program = 0;
        const int programs = std::max(1, rig.Effect()->numPrograms);
        int fadeTicks = 0;
        runs["presets"] = rig.Run([&](int t) {
            if (fadeTicks > 0 && --fadeTicks == 0)
            {
                rig.Restrike();
                rig.Render().EndExcluded();
            }
            if (t % 120 == 60)
            {
                // The load's fade-out, silence and fade-in are intended: 500 ms from the ask on,
                // after which the notes the load let go are struck again.
                if (fadeTicks == 0)
                    rig.Render().BeginExcluded();
                fadeTicks = 30;
                program = (program + 1) % programs;
                Dispatch(rig.Effect(), kEffSetProgram, 0, program);
            }
        });
        if (fadeTicks > 0)
            rig.Render().EndExcluded();
        for (const auto& [name, run] : runs)
        {
            state.counters[name + "_silent"] = run.counts.silentBlocks;
            state.counters[name + "_held"] = run.counts.soundingBlocks;
            state.counters[name + "_longest_ms"] = run.counts.longestMs;
            state.counters[name + "_mean_ms"] = run.counts.meanMs;
        }
        state.counters["presets_fade_blocks"] = runs["presets"].counts.excludedBlocks;
        state.counters["realtime_priority"] = runs["closed"].realtime ? 1 : 0;
        const double closed = runs["closed"].counts.longestMs;
        state.counters["knob_vs_closed"] = closed > 0.0 ? runs["knob"].counts.longestMs / closed : 0.0;
        int silent = 0;
        for (const auto& [name, run] : runs)
            silent += run.counts.silentBlocks;
        state.counters["goal_no_silent_held_blocks"] = silent == 0 ? 1 : 0;
        state.counters["goal_knob_within_1_5x_closed"] =
            closed > 0.0 && runs["knob"].counts.longestMs <= 1.5 * closed ? 1 : 0;
    }
}
BENCHMARK(BM_HeldNotesUnderTheEditor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}  // namespace
