// The editor of the installed default skin in a VST3 host as Linux hosts run one: the view
// embedded in the host's top-level window, the host's run loop lent through the plug frame and
// turned at 60 Hz, an audio thread rendering all the time. A user clicks through it on the tests'
// X server: the next-preset button through every factory preset, the host's program changes (from
// its program list and from a MIDI program change at the render) between the steps, skin and scale
// changes by the wheel over the skin selector, every dialog opened and closed, layers and modules
// added and removed; then the plug-in is ended with the editor open and with it never opened. The
// same dialog and structure steps run in the standalone program and a VST2 host. Under the address
// sanitizer nothing of it may read memory a load, an edit or a rebuild freed.
#include "gui/framework/LayerCommands.h"
#include "gui/framework/ModuleCommands.h"
#include "gui/modviews/ModulationSourceButton.h"
#include "gui/modviews/RoutingGraph.h"
#include "gui/modviews/RoutingView.h"
#include "gui/skins/SkinList.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "hosts/vst3/VelmoraVst3Editor.h"
#include "hosts/vst3/Vst3Conversions.h"
#include "presettree/ChunkTypes.h"
#include "presettree/HostParameters.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/SynthModuleCollection.h"
#include "testsupport/RealtimeGuard.h"
#include "waves/WaveformParameter.h"

// Last: the walkthrough's fixture brings Xlib, whose macros would clash with the names above.
#include "tools/walkthrough/WalkthroughFixture.h"

#include <poll.h>

#include <atomic>
#include <thread>

using namespace walkthrough;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// ---- the host side: its run loop, plug frame, component handler and window ----

// A host's run loop as a Linux host lends it: descriptors watched and timers fired from the
// host's own loop, which the test turns at 60 Hz.
class CHostRunLoop final : public Linux::IRunLoop
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (Linux::IRunLoop::iid.Equals(iid) || FUnknown::iid.Equals(iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        m_handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        for (size_t i = 0; i < m_handlers.size(); ++i)
            if (m_handlers[i].handler == handler)
            {
                m_handlers.erase(m_handlers.begin() + std::ptrdiff_t(i));
                handler->release();
                return kResultOk;
            }
        return kInvalidArgument;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        const auto interval = std::chrono::milliseconds(std::max<uint64>(milliseconds, 1));
        m_timers.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override
    {
        for (size_t i = 0; i < m_timers.size(); ++i)
            if (m_timers[i].handler == handler)
            {
                m_timers.erase(m_timers.begin() + std::ptrdiff_t(i));
                handler->release();
                return kResultOk;
            }
        return kInvalidArgument;
    }
    // One pass of the host's loop: it waits for a descriptor to be readable or the next timer to
    // be due (a 60 Hz tick at the longest), serves the descriptors that can be read, then the
    // timers that are due. A handler may register or withdraw others: each is looked up again
    // before its call.
    void Turn()
    {
        auto now = std::chrono::steady_clock::now();
        auto wake = now + std::chrono::milliseconds(16);
        for (const STimer& t : m_timers)
            wake = std::min(wake, t.next);
        std::vector<pollfd> watched;
        for (const SHandler& h : m_handlers)
            watched.push_back({h.fd, POLLIN, 0});
        const int wait = int(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()));
        if (watched.empty())
            ::poll(nullptr, 0, wait);
        else
            ::poll(watched.data(), nfds_t(watched.size()), wait);
        std::vector<std::pair<Linux::IEventHandler*, int>> ready;
        for (size_t i = 0; i < watched.size(); ++i)
            if (watched[i].revents & POLLIN)
                ready.emplace_back(m_handlers[i].handler, m_handlers[i].fd);
        for (const auto& [handler, fd] : ready)
            if (IsRegistered(handler))
                handler->onFDIsSet(fd);
        now = std::chrono::steady_clock::now();
        std::vector<Linux::ITimerHandler*> due;
        for (STimer& t : m_timers)
            if (t.next <= now)
            {
                due.push_back(t.handler);
                t.next = now + t.interval;
            }
        for (Linux::ITimerHandler* handler : due)
            if (IsRegistered(handler))
                handler->onTimer();
    }
    size_t Registrations() const { return m_handlers.size() + m_timers.size(); }

private:
    struct SHandler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct STimer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    bool IsRegistered(Linux::IEventHandler* h) const
    {
        return std::any_of(m_handlers.begin(), m_handlers.end(), [h](const SHandler& s) { return s.handler == h; });
    }
    bool IsRegistered(Linux::ITimerHandler* h) const
    {
        return std::any_of(m_timers.begin(), m_timers.end(), [h](const STimer& s) { return s.handler == h; });
    }
    std::vector<SHandler> m_handlers;
    std::vector<STimer> m_timers;
};

class CEventList final : public IEventList
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return int32(events.size()); }
    tresult getEvent(int32 index, Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = events[size_t(index)];
        return kResultOk;
    }
    tresult addEvent(Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }
    std::vector<Event> events;
};

// One parameter's change in a block, as a host hands the program-change parameter to the render.
class CValueQueue final : public IParamValueQueue
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return 1; }
    tresult getPoint(int32 index, int32& offset, ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;
        offset = 0;
        v = value;
        return kResultOk;
    }
    tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
    ParamID id = 0;
    ParamValue value = 0.0;
};

class CParameterChanges final : public IParameterChanges
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return int32(queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[size_t(index)] : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }
    std::vector<CValueQueue> queues;
};

class CHostSide final : public IComponentHandler, public IPlugFrame
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (IPlugFrame::iid.Equals(iid))
        {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (IComponentHandler::iid.Equals(iid))
        {
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        if (Linux::IRunLoop::iid.Equals(iid))
        {
            *obj = static_cast<Linux::IRunLoop*>(&loop);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32) override { return kResultOk; }
    tresult resizeView(IPlugView* view, ViewRect* size) override
    {
        if (window)
            window->Resize(size->right - size->left, size->bottom - size->top);
        return view->onSize(size);
    }
    testsupport::CHostWindow* window = nullptr;
    CHostRunLoop loop;
};

// The VST3 host: the module's class made, set up and activated, rendering on its own audio
// thread; its view attached to the host's window while the editor is open.
class CStressVst3Host final : public CEditorHost
{
public:
    explicit CStressVst3Host(Display* display) : m_display(display) {}
    ~CStressVst3Host() override { End(); }
    bool Open(std::string& error) override
    {
        if (!Start(error))
            return false;
        return OpenView(error);
    }
    // The plug-in made and rendering, its editor not opened.
    bool Start(std::string& error)
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 48000, nullptr);
        if (engine)
            engine->Release();
        FUnknown* object = CorvaneAudio::Velmora3Vst3::CreateInstance(nullptr);
        plugin = static_cast<CorvaneAudio::Velmora3Vst3*>(static_cast<IComponent*>(object));
        if (!plugin || plugin->initialize(nullptr) != kResultOk)
        {
            error = "the VST3 component did not initialise";
            return false;
        }
        plugin->setComponentHandler(&host);
        ProcessSetup setup {kRealtime, kSample32, 1024, 48000.0};
        plugin->setupProcessing(setup);
        plugin->setActive(true);
        plugin->setProcessing(true);
        StartAudio();
        return true;
    }
    bool OpenView(std::string& error)
    {
        view = static_cast<CVelmoraVST3Editor*>(plugin->createView("editor"));
        if (!view)
        {
            error = "createView gave no editor";
            return false;
        }
        ViewRect size {};
        view->getSize(&size);
        window = std::make_unique<testsupport::CHostWindow>(m_display, std::max(1, size.right - size.left),
                                                            std::max(1, size.bottom - size.top), "VST3 Test Host");
        host.window = window.get();
        view->setFrame(&host);
        if (view->attached(reinterpret_cast<void*>(window->Id()), kPlatformTypeX11EmbedWindowID) != kResultOk)
        {
            error = "the editor did not attach to the host's window";
            return false;
        }
        window->TakeFocus();
        return true;
    }
    // The host closes the editor's window: the view is removed and let go, then its window.
    void CloseView()
    {
        if (view)
        {
            view->removed();
            view->release();
            view = nullptr;
        }
        host.window = nullptr;
        window.reset();
    }
    // The host ends the plug-in as it is, its editor open or not: the render stops first, then
    // the object is ended and let go; a view still attached goes after it, as a host that
    // keeps its window past the plug-in lets it go.
    void End()
    {
        StopAudio();
        if (plugin)
        {
            plugin->setProcessing(false);
            plugin->setActive(false);
            plugin->terminate();
            static_cast<IComponent*>(plugin)->release();
            plugin = nullptr;
        }
        CloseView();
        CSkinList::ReleaseInstance();
        CMidiSynthEngine::ReleaseInstance();
    }
    CVelmora3Editor* Editor() const override { return view; }
    CMidiSynthPlugin* Synth() const override { return plugin ? plugin->GetSynthInstance() : nullptr; }
    unsigned long TopLevel() const override { return window ? window->Id() : 0; }
    void TakeFocus() override
    {
        if (window)
            window->TakeFocus();
    }
    void Idle() override { host.loop.Turn(); }
    void Note(int note, int velocity) override
    {
        Event e {};
        if (velocity > 0)
        {
            e.type = Event::kNoteOnEvent;
            e.noteOn = NoteOnEvent {0, int16(note), 0.0f, float(velocity) / 127.0f, 0, -1};
        }
        else
        {
            e.type = Event::kNoteOffEvent;
            e.noteOff = NoteOffEvent {0, int16(note), 0.0f, -1, 0.0f};
        }
        std::lock_guard<std::mutex> hold(m_pendingLock);
        m_pending.events.push_back(e);
    }
    // A MIDI program change the host turns into the program-change parameter of the next block.
    void ProgramChangeAtRender(int program)
    {
        const int count = plugin->GetProgramCount();
        std::lock_guard<std::mutex> hold(m_pendingLock);
        m_program = count > 1 ? double(program) / double(std::min(count, 128) - 1) : 0.0;
    }
    // The host's program list: the program chosen there, on the host's GUI thread.
    void ProgramFromList(int program)
    {
        const int count = plugin->GetProgramCount();
        plugin->setParamNormalized(vst3conv::kProgramChangeId,
                                   count > 1 ? double(program) / double(count - 1) : 0.0);
    }
    int ProgramCount() const { return plugin ? plugin->GetProgramCount() : 0; }
    std::vector<float> RenderBlock() override
    {
        std::vector<float> left(512), right(512), silence(512);
        CEventList events;
        CParameterChanges changes;
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            events.events.swap(m_pending.events);
            if (m_program >= 0.0)
            {
                changes.queues.resize(1);
                changes.queues[0].id = vst3conv::kProgramChangeId;
                changes.queues[0].value = m_program;
                m_program = -1.0;
            }
        }
        float* outs[2] = {left.data(), right.data()};
        float* ins[2] = {silence.data(), silence.data()};
        AudioBusBuffers output {};
        output.numChannels = 2;
        output.channelBuffers32 = outs;
        AudioBusBuffers input {};
        input.numChannels = 2;
        input.channelBuffers32 = ins;
        ProcessContext context {};
        context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        context.tempo = 120.0;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        ProcessData data {};
        data.numSamples = 512;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
        plugin->process(data);
        return left;
    }

    CorvaneAudio::Velmora3Vst3* plugin = nullptr;
    CVelmoraVST3Editor* view = nullptr;
    CHostSide host;
    std::unique_ptr<testsupport::CHostWindow> window;

private:
    Display* m_display;
    std::mutex m_pendingLock;
    CEventList m_pending;
    double m_program = -1.0;
};

class EditorStress : public CWalkthroughTest
{
protected:
    // The editor at 200 % fits, so the wheel over the skin selector can pass every skin and scale.
    const char* Screen() const override { return "2200x1600x24"; }
    void SetUp() override
    {
        CWalkthroughTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_hostDisplay = XOpenDisplay(nullptr);
        ASSERT_NE(m_hostDisplay, nullptr);
    }
    void TearDown() override
    {
        host.reset();
        if (m_hostDisplay)
            XCloseDisplay(m_hostDisplay);
        m_hostDisplay = nullptr;
        CWalkthroughTest::TearDown();
    }
    CStressVst3Host* Vst3() const { return dynamic_cast<CStressVst3Host*>(host.get()); }

    // The host of the test's parameter with the default skin at 100 %, the editor shown.
    bool Open()
    {
        if (GetParam() != EHost::kVst3)
            return OpenEditor("VL3 Default-100%");
        WriteUserSettings("Default Skin Name=VL3 Default-100%\n");
        auto made = std::make_unique<CStressVst3Host>(m_hostDisplay);
        std::string error;
        if (!made->Open(error))
        {
            ADD_FAILURE() << error;
            return false;
        }
        host = std::move(made);
        return ShowEditor();
    }
    // The editor's window shows, and the first one of the process has its greeting closed.
    bool ShowEditor()
    {
        const bool shown = user->Until([&] {
            const Window w = testsupport::FrameWindow(Frame());
            return w && user->IsMapped(w) && testsupport::CountColours(user->Capture(w), 4) > 3;
        });
        EXPECT_TRUE(shown) << "the editor's window never showed";
        if (!shown)
            return false;
        static bool greeted = false;
        if (!greeted)
        {
            greeted = true;
            if (!Until([&] { return Dialog() != nullptr; }) || !CloseShownDialog())
            {
                ADD_FAILURE() << "the first opening's About dialog did not come and go";
                return false;
            }
        }
        host->TakeFocus();
        Settle();
        return true;
    }
    // Where a point of the frame is on the screen: a scaled skin zooms the frame's coordinates.
    testsupport::SScreenPoint OnScreen(const VSTGUI::CFrame* frame, double x, double y) const
    {
        const double zoom = frame && frame->getZoom() > 0.0 ? frame->getZoom() : 1.0;
        const auto origin = user->ToScreen(testsupport::FrameWindow(frame), 0, 0);
        return {origin.x + int(x * zoom), origin.y + int(y * zoom)};
    }
    testsupport::SScreenPoint Centre(const CView* view) const
    {
        const VSTGUI::CRect r = testsupport::FrameRectOf(view);
        return OnScreen(view->getFrame(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void Press(const CView* view)
    {
        ASSERT_NE(view, nullptr);
        user->Click(Centre(view));
        Settle();
    }
    // The shown dialog's close box clicked; true once the dialog has gone.
    bool CloseShownDialog()
    {
        CDialogViewContainer* dialog = Dialog();
        if (!dialog)
            return false;
        const VSTGUI::CRect box = dialog->GetCloseBoxRect();
        const VSTGUI::CRect at = testsupport::FrameRectOf(dialog);
        user->Click(OnScreen(dialog->getFrame(), at.left + (box.left + box.right) / 2, at.top + (box.top + box.bottom) / 2));
        return Until([&] { return Dialog() == nullptr; });
    }
    // Read under the tree lock: a program change at the render loads on the engine's worker.
    std::string PresetName() const
    {
        CMidiSynthPlugin* synth = Synth();
        if (!synth)
            return "";
        synth->LockPresetTree();
        const std::string name = synth->GetPreset() ? synth->GetPreset()->GetPresetName() : "";
        synth->UnlockPresetTree();
        return name;
    }
    // The header's next-preset button, where the window shows it now.
    CView* NextPreset() const { return ControlOf("PNEX"); }
    CView* SkinSelector() const { return ControlOf("SKIN"); }
    // One click on ">": true once the next sound is in.
    bool StepToNextPreset()
    {
        const std::string before = PresetName();
        CView* next = NextPreset();
        if (!next)
            return false;
        Press(next);
        return Until([&] { return PresetName() != before; }, 10);
    }
    // One notch of the wheel over the skin selector: the window is built again in another skin
    // or scale. True once the new window shows.
    bool ChangeSkinByTheWheel(bool down)
    {
        CView* selector = SkinSelector();
        if (!selector)
            return false;
        // The window is rebuilt in the next skin or scale of the list (a new frame may take the
        // old one's address, and a host's child window may stay).
        // A loaded machine may drop a notch that lands while a load rebuilds the views; a person
        // turns the wheel again.
        const CSkin* before = Editor()->GetSkin();
        bool rebuilt = false;
        for (int attempt = 0; attempt < 3 && !rebuilt; ++attempt)
        {
            if (attempt > 0 && !(selector = SkinSelector()))
                return false;
            user->Wheel(Centre(selector), down ? -1 : 1);
            Settle();
            rebuilt = Until(
                [&] {
                    const Window w = testsupport::FrameWindow(Frame());
                    return Editor() && Editor()->GetSkin() != before && w && user->IsMapped(w);
                },
                15.0);
        }
        Settle();
        // The VST2 host's window follows the editor's new size, as a host does when the editor
        // asks it to (the walkthrough's host only says it can).
        if (rebuilt && GetParam() == EHost::kVst2)
        {
            const testsupport::SScreenRect r = user->WindowRect(testsupport::FrameWindow(Frame()));
            XResizeWindow(m_hostDisplay, host->TopLevel(), unsigned(r.width), unsigned(r.height));
            XSync(m_hostDisplay, False);
            Settle();
        }
        return rebuilt;
    }
    // A parameter of the first layer the test finds (its modules' first, then its children's).
    static CParameter* FindParameterOf(CChunkInstance* node, const std::function<bool(CParameter*)>& test)
    {
        for (int i = 0; node && i < node->GetParameterCount(); ++i)
            if (test(node->GetParameter(i)))
                return node->GetParameter(i);
        for (int i = 0; node && i < node->GetChildCount(); ++i)
            if (CParameter* p = FindParameterOf(node->GetChild(i), test))
                return p;
        return nullptr;
    }
    // Every dialog the skin has, opened as its button or menu entry opens it (the editor's own
    // entry point for it) and closed by its close box through the X server.
    void OpenAndCloseEveryDialog()
    {
        CVelmora3Editor* editor = Editor();
        ASSERT_NE(editor, nullptr);
        CMasterChunkInstance* root = Synth()->GetRoot();
        auto* layer = dynamic_cast<CLayerChunkInstance*>(root->GetLayer(0));
        ASSERT_NE(layer, nullptr);
        auto knobs = Shown([](CView* v) {
            auto* k = dynamic_cast<CBaseControl*>(v);
            CParameter* p = k ? k->GetParameter() : nullptr;
            return ClassOf(v) == "CMultiKnob" && p && !p->IsListType() && p->IsContinuousType();
        });
        ASSERT_FALSE(knobs.empty());
        auto* knob = dynamic_cast<CBaseControl*>(knobs.front());
        CParameter* waveform =
            FindParameterOf(layer, [](CParameter* p) { return dynamic_cast<CWaveformParameter*>(p) != nullptr; });
        CParameter* vintage = FindParameterOf(layer, [](CParameter* p) {
            auto* v = dynamic_cast<CVintageParameter*>(p);
            return v && v->IsVintage();
        });
        // A modulation source's button where the skin shows one (the default skin lists the
        // sources without).
        auto sources = Shown([](CView* v) { return dynamic_cast<CModulationSourceButton*>(v) != nullptr; });
        auto* source = sources.empty() ? nullptr : dynamic_cast<CBaseControl*>(sources.front());
        CParameter* mode = layer->GetSequencer() ? layer->GetSequencer()->FindParameter("md") : nullptr;
        const int storedMode = mode ? mode->GetIntValue() : 0;
        const struct
        {
            const char* name;
            std::function<void()> show;
        } dialogs[] = {
            {"Edit Parameter Value", [&] { editor->ShowParameterValueDialog(knob->GetParameter(), knob); }},
            {"Edit Target Modulations", [&] { editor->ShowParameterModulationsDialog(knob->GetParameter(), knob); }},
            {"Edit Source Modulations", [&] { editor->ShowSourceModulationsDialog(source); }},
            {"Voice Modifier Dialog", [&] { editor->ShowVoiceModifiersDialog(vintage, nullptr); }},
            {"Waveform Browser Dialog", [&] { editor->ShowWaveformBrowserDialog(waveform, nullptr, nullptr); }},
            {"Sample Editor", [&] { editor->ShowSampleEditorDialog(waveform, nullptr); }},
            {"Waveform Editor", [&] { editor->ShowWaveformEditorDialog(waveform, nullptr); }},
            {"Wavetable Editor", [&] { editor->ShowWavetableEditorDialog(waveform, nullptr); }},
            {"About Dialog", [&] { editor->ShowAboutDialog(true); }},
            {"MIDI Banks Dialog",
             [&] {
                 editor->ShowDialog("MIDI Banks Dialog", root->FindChildOfType(CT_MIDI_BANKS_DIALOG), -1, -1, -1, -1,
                                    false, false, nullptr, 0, 0);
             }},
            {"Add Attribute", [&] { editor->ShowDialog("Add Attribute", nullptr, -1, -1, 0, 0, true, false, nullptr, 0, 0); }},
            {"Add Style", [&] { editor->ShowDialog("Add Style", nullptr, -1, -1, 0, 0, true, false, nullptr, 0, 0); }},
            {"Seq Dialog",
             [&] {
                 mode->SetIntValue(0);
                 editor->ShowDialog("Seq Dialog", layer->GetSequencer(), -1, -1, 0, 0, true, false, nullptr, 0, 0);
             }},
            {"Master Sequence Dialog",
             [&] {
                 mode->SetIntValue(3);
                 editor->ShowDialog("Seq Dialog", layer->GetSequencer(), -1, -1, 0, 0, true, false, nullptr, 0, 0);
             }},
        };
        ASSERT_NE(waveform, nullptr);
        ASSERT_NE(vintage, nullptr);
        ASSERT_NE(mode, nullptr);
        for (const auto& d : dialogs)
        {
            SCOPED_TRACE(d.name);
            d.show();
            ASSERT_TRUE(Until([&] { return Dialog() != nullptr; })) << "no dialog came";
            EXPECT_STREQ(Dialog()->GetDialogName(), d.name);
            Settle();
            ASSERT_TRUE(CloseShownDialog());
            Settle(4);
        }
        mode->SetIntValue(storedMode);
        // The task dialog, which a batch of file work shows until the batch ends.
        editor->ShowTaskDialog("Adding files", {});
        EXPECT_TRUE(Until([&] { return Dialog() == nullptr || CloseShownDialog(); }));
        Settle();
    }
    // Layers and modules added and removed through the editor's commands, as the layer tabs'
    // and module strip's menu entries run them, each drawn and idled after.
    void AddAndRemoveLayersAndModules()
    {
        CVelmora3Editor* editor = Editor();
        ASSERT_NE(editor, nullptr);
        CMasterChunkInstance* root = Synth()->GetRoot();
        const int layers = root->GetLayerCount();
        ASSERT_TRUE(editor->DoCommand(new CAddLayerCommand(root->GetLayers())));
        Settle();
        ASSERT_TRUE(Until([&] { return root->GetLayerCount() == layers + 1; }));
        Settle();
        auto* added = dynamic_cast<CLayerChunkInstance*>(root->GetLayer(layers));
        ASSERT_NE(added, nullptr);
        CSynthModuleCollectionChunkInstance* modules = added->GetModules();
        ASSERT_NE(modules, nullptr);
        for (int type : {CT_BASIC_OSCILLATOR, CT_DIGITAL_FILTER})
        {
            const int count = modules->GetChildCount();
            ASSERT_TRUE(editor->DoCommand(new CAddSynthModuleCommand(modules, type)));
            ASSERT_TRUE(Until([&] { return modules->GetChildCount() == count + 1; }));
            Settle();
        }
        // The last module the layer has goes again, then one of the first layer's.
        ASSERT_TRUE(editor->DoCommand(
            new CRemoveSynthModuleCommand(modules, modules->GetChild(modules->GetChildCount() - 1), nullptr)));
        Settle();
        if (auto* first = dynamic_cast<CLayerChunkInstance*>(root->GetLayer(0)))
            if (CSynthModuleCollectionChunkInstance* own = first->GetModules(); own && own->GetChildCount() > 1)
            {
                ASSERT_TRUE(editor->DoCommand(new CRemoveSynthModuleCommand(own, own->GetChild(0), nullptr)));
                Settle();
            }
        // The added layer goes, then an edit is undone and redone, all drawn between.
        ASSERT_TRUE(editor->DoCommand(new CRemoveLayerCommand(added)));
        ASSERT_TRUE(Until([&] { return root->GetLayerCount() == layers; }));
        Settle();
        Press(editor->GetUndoButton());
        Settle();
        ASSERT_TRUE(Until([&] { return root->GetLayerCount() == layers + 1; }));
        Settle();
    }

    Display* m_hostDisplay = nullptr;
};
}  // namespace

// In each host: every dialog opened and closed, layers and modules added and removed, on the
// start sound, after a factory preset by ">", and after a skin change rebuilt the window.
TEST_P(EditorStress, EveryDialogAndLayerAndModuleEditBetweenPresetStepsAndSkinChanges)
{
    ASSERT_TRUE(Open());
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        OpenAndCloseEveryDialog();
        AddAndRemoveLayersAndModules();
        // Up from the default skin at 100 % is the other skin at 200 %; down from there is back.
        if (round == 0)
            EXPECT_TRUE(StepToNextPreset());
        else
            EXPECT_TRUE(ChangeSkinByTheWheel(round == 2));
        Settle();
    }
}
INSTANTIATE_TEST_SUITE_P(Hosts, EditorStress, kAllHosts, HostParamName);

class Vst3EditorStress : public EditorStress
{
};

// Every factory preset by ">" while the host renders and turns its loop; the host's program
// changes, from its list and from a MIDI program change, and skin and scale changes between the
// steps; then the plug-in ends with the editor open.
TEST_P(Vst3EditorStress, NextPresetThroughEveryFactoryPresetWithProgramAndSkinChangesBetween)
{
    ASSERT_TRUE(Open());
    const int programs = Vst3()->ProgramCount();
    ASSERT_GT(programs, 12);
    int changes = 0;
    for (int step = 0; step < programs; ++step)
    {
        SCOPED_TRACE(step);
        changes += StepToNextPreset() ? 1 : 0;
        Settle(3);
        if (step % 9 == 4)
        {
            const std::string before = PresetName();
            Vst3()->ProgramFromList((step * 7 + 5) % programs);
            Settle();
            Vst3()->ProgramChangeAtRender((step * 3 + 11) % programs);
            Until([&] { return PresetName() != before; }, 5);
            Settle();
        }
        // The other skin at 200 % and 180 %, then back to this one at 100 % and on to 120 %.
        if (step % 11 == 6)
        {
            const bool down = (step / 11) % 4 >= 2;
            ASSERT_TRUE(ChangeSkinByTheWheel(down)) << "no new window after the wheel";
        }
    }
    EXPECT_GE(changes, programs - 2);
    // The window closes and opens again on the last sound, then the plug-in ends with it open.
    Vst3()->CloseView();
    std::string error;
    ASSERT_TRUE(Vst3()->OpenView(error)) << error;
    ASSERT_TRUE(ShowEditor());
    EXPECT_TRUE(StepToNextPreset());
    Vst3()->End();
}

// The programs whose layers and modules differ most from the start sound, each reached by the
// host's program change with the editor never opened; the plug-in then ends. Then a program
// change, the editor opened and closed, another program change, and the end.
TEST_P(Vst3EditorStress, EndingAfterProgramChangesWithTheEditorNeverOpened)
{
    WriteUserSettings("Default Skin Name=VL3 Default-100%\n");
    for (int program : {5, 11})
    {
        SCOPED_TRACE(program);
        auto made = std::make_unique<CStressVst3Host>(m_hostDisplay);
        std::string error;
        ASSERT_TRUE(made->Start(error)) << error;
        const int finished = made->Synth()->GetFinishedLoadCount();
        made->ProgramChangeAtRender(program);
        ASSERT_TRUE(Until([&] { return made->Synth()->GetFinishedLoadCount() > finished; }, 30));
        made->ProgramFromList(program == 5 ? 11 : 5);
        made->End();
    }
    ASSERT_TRUE(Open());
    Vst3()->ProgramFromList(5);
    Settle();
    Vst3()->CloseView();
    const int finished = Synth()->GetFinishedLoadCount();
    Vst3()->ProgramChangeAtRender(11);
    ASSERT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() > finished; }, 30));
    Vst3()->End();
}
// A host that automates its parameters calls the controller from its process threads (Ardour
// does, on whichever thread runs the track), beside the editor the user clicks through on the
// host's GUI thread: the routing page, its module box twice, the products page. Those calls do
// what a block may do: post the value for the render, read the published one; the editor shows
// the host's value through its own idle pass.
TEST_P(Vst3EditorStress, HostParameterCallsFromAProcessThreadBesideTheUsersClicks)
{
    ASSERT_TRUE(Open());
    CorvaneAudio::Velmora3Vst3* plugin = Vst3()->plugin;
    CMidiSynthPlugin* synth = Synth();
    ASSERT_NE(synth, nullptr);
    // The slots bound to a continuous parameter, and the first one whose control shows.
    std::vector<int> slots;
    int shownSlot = -1;
    CParameter* shownTarget = nullptr;
    auto findSlots = [&] {
        slots.clear();
        shownSlot = -1;
        shownTarget = nullptr;
        synth->LockPresetTree();
        for (int i = 0; i < CorvaneAudio::Velmora3Vst3::kHostParameterCount; ++i)
        {
            CHostParameter* slot = synth->GetPreset() ? synth->GetPreset()->GetHostParameter(i) : nullptr;
            CParameter* target = slot ? slot->GetTarget() : nullptr;
            if (!target || !target->IsContinuousType())
                continue;
            slots.push_back(i);
            const bool shown = !Shown([&](CView* v) {
                                    auto* c = dynamic_cast<CBaseControl*>(v);
                                    return c && c->GetParameter() == target;
                                }).empty();
            if (shown && shownSlot < 0)
            {
                shownSlot = i;
                shownTarget = target;
            }
        }
        synth->UnlockPresetTree();
    };
    findSlots();
    ASSERT_FALSE(slots.empty()) << "the start sound binds no host slot";
    ASSERT_GE(shownSlot, 0) << "no host slot's parameter shows on the first page";

    // The host's process thread: the automated values set, the host's copy read back, as a
    // block of its own; the thread counts its rounds so the test can wait on them.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> misread{0};
    testsupport::ResetRealtimeViolations();
    std::thread process([&] {
        testsupport::CAudioThreadScope audio;
        for (int round = 0; !stop.load(); ++round)
        {
            {
                testsupport::CProcessCallScope call;
                for (size_t k = 0; k < slots.size(); ++k)
                {
                    const double value = double((round + int(k) * 7) % 64) / 63.0;
                    plugin->setParamNormalized(ParamID(slots[k]), value);
                    if (std::fabs(plugin->getParamNormalized(ParamID(slots[k])) - value) > 1e-6)
                        misread.fetch_add(1);
                }
                for (int i = 0; i < CorvaneAudio::Velmora3Vst3::kHostParameterCount; ++i)
                    plugin->getParamNormalized(ParamID(i));
            }
            rounds.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto roundsMore = [&](int more) {
        const int until = rounds.load() + more;
        return Until([&] { return rounds.load() >= until; }, 20.0);
    };

    // Where a point of the routing graph is on the screen.
    auto onGraph = [&](CRoutingView* routing, const VSTGUI::CPoint& graph) {
        const VSTGUI::CRect inFrame = testsupport::FrameRectOf(routing);
        const auto origin = user->ToScreen(testsupport::FrameWindow(Frame()), 0, 0);
        const VSTGUI::CPoint at = routing->FromGraph(graph);
        return testsupport::SScreenPoint{origin.x + int(inFrame.left + at.x - routing->getViewSize().left),
                                         origin.y + int(inFrame.top + at.y - routing->getViewSize().top)};
    };
    auto routingView = [&]() -> CRoutingView* {
        CRoutingView* routing = nullptr;
        Until([&] {
            auto views = OfClass("CRoutingView");
            routing = views.empty() ? nullptr : dynamic_cast<CRoutingView*>(views.front());
            return routing && !routing->GetSortedNodes().empty();
        });
        return routing;
    };
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        Click(Tab("Routing"));
        CRoutingView* routing = routingView();
        ASSERT_NE(routing, nullptr) << "the routing page did not show";
        ASSERT_TRUE(roundsMore(5));
        // The first module's box, twice: off and on again.
        for (int click = 0; click < 2; ++click)
        {
            routing = routingView();
            ASSERT_NE(routing, nullptr);
            CGraphModule* box = routing->GetSortedNodes().front();
            CParameter* bypass = routing->GetParameterAt(box->GetParameterBase() + CGraphModule::kEntryBypass);
            ASSERT_NE(bypass, nullptr);
            const float before = bypass->GetScaledValue();
            user->Click(onGraph(routing, box->GetRect().getCenter()));
            EXPECT_TRUE(Until([&] { return bypass->GetScaledValue() != before; }, 5.0)) << "the box did nothing";
            ASSERT_TRUE(roundsMore(5));
        }
        Vst3()->Note(84, 100);
        ASSERT_TRUE(roundsMore(5));
        Vst3()->Note(84, 0);
        Click(Tab("Products"));
        ASSERT_TRUE(Until([&] { return ControlOf("PRLS", "CListbox") != nullptr; })) << "the products page did not show";
        ASSERT_TRUE(roundsMore(5));
        Click(Tab("Layer"));
        ASSERT_TRUE(roundsMore(5));
    }
    // The last value the host sets shows on the control of its parameter.
    stop = true;
    process.join();
    Settle();
    findSlots();
    ASSERT_GE(shownSlot, 0) << "no host slot's parameter shows on the layer page";
    EXPECT_EQ(testsupport::GetRealtimeViolationTotal(), 0) << testsupport::DescribeRealtimeViolations();
    EXPECT_EQ(misread.load(), 0) << "the host read back another value than it set";
    std::thread last([&] {
        testsupport::CAudioThreadScope audio;
        testsupport::CProcessCallScope call;
        plugin->setParamNormalized(ParamID(shownSlot), 0.25);
    });
    last.join();
    EXPECT_EQ(testsupport::GetRealtimeViolationTotal(), 0) << testsupport::DescribeRealtimeViolations();
    const float shownValue = shownTarget->NormalizedToScaled(0.25f);
    EXPECT_TRUE(Until([&] {
        auto controls = Shown([&](CView* v) {
            auto* c = dynamic_cast<CBaseControl*>(v);
            return c && c->GetParameter() == shownTarget;
        });
        return !controls.empty() && std::fabs(dynamic_cast<VSTGUI::CControl*>(controls.front())->getValue() - shownValue) < 1e-4f;
    }, 10.0)) << "the editor does not show the host's value";
    Vst3()->End();
}
INSTANTIATE_TEST_SUITE_P(Host, Vst3EditorStress, ::testing::Values(EHost::kVst3), HostParamName);
