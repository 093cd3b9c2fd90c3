#include "tools/walkthrough/EditorHosts.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/MessageBox.h"
#include "gui/framework/DialogContainer.h"
#include "hosts/standalone/VelmoraStandAloneMFCDlg.h"
#include "hosts/standalone/tests/FakeDevices.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "hosts/vst2/Vst2Module.h"
#include "gui/skins/SkinList.h"
#include "hosts/vst2/tests/Vst2TestSupport.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "hosts/vst3/VelmoraVst3Editor.h"
#include "testsupport/ViewTree.h"

namespace walkthrough
{
const char* HostName(EHost host)
{
    switch (host)
    {
    case EHost::kStandalone:
        return "Standalone";
    case EHost::kVst2:
        return "Vst2";
    case EHost::kVst3:
        return "Vst3";
    }
    // Reached for a value outside the enumerators, which a cast can produce.
    return "?";
}

// The thread calls the virtual RenderBlock, so this must run after the derived host has built what
// its RenderBlock uses. A second call needs a StopAudio in between: assigning over a thread that
// is still joinable ends the process.
void CEditorHost::StartAudio()
{
    m_stop = false;
    m_audio = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        while (!m_stop)
        {
            // Rendered outside m_heardLock, so a slow block does not hold up a caller entering
            // Render.
            std::vector<float> block = RenderBlock();
            {
                std::lock_guard<std::mutex> hold(m_heardLock);
                // Samples are kept while a Render is waiting and dropped otherwise, so m_heard
                // does not grow during the rest of the test.
                if (m_wanted > 0)
                    m_heard.insert(m_heard.end(), block.begin(), block.end());
            }
            m_heardChanged.notify_all();
            // Half the block's real duration: 512 frames at 48000 Hz give 512 * 500000 / 48000 =
            // 5333 microseconds, against 10667 in real time. An empty block has no duration of its
            // own, so the next try comes after 5 ms instead of spinning. Adding to next, rather
            // than to the current time, lets the loop catch up after a late block.
            next += std::chrono::microseconds(block.empty() ? 5000 : int64_t(block.size()) * 500000 / SampleRate());
            std::this_thread::sleep_until(next);
        }
    });
}

// Returns once the block in progress is done. It may be called again, or before any StartAudio,
// because a thread that is not joinable is skipped.
void CEditorHost::StopAudio()
{
    m_stop = true;
    if (m_audio.joinable())
        m_audio.join();
}

// Collects whole blocks until there are enough, so the result can be longer than asked: 1000
// frames from blocks of 512 give at least 1024. The first block may already have been under way
// when the call came, so a note sent just before may start one block in.
std::vector<float> CEditorHost::Render(int frames)
{
    std::unique_lock<std::mutex> hold(m_heardLock);
    m_heard.clear();
    m_wanted = frames;
    // The wait gives up the lock while it sleeps, which lets the audio thread append. With no
    // thread running the second condition ends it at once, and the caller gets an empty or short
    // result instead of waiting for good.
    m_heardChanged.wait(hold, [&] { return int(m_heard.size()) >= frames || !m_audio.joinable(); });
    m_wanted = 0;
    std::vector<float> out;
    // The swap hands the samples over without a copy and leaves m_heard empty, still under the
    // lock.
    out.swap(m_heard);
    return out;
}

namespace
{
// ---- the standalone program, over the test devices ----
class CStandaloneHost final : public CEditorHost
{
public:
    explicit CStandaloneHost(Display* display) : m_display(display)
    {
        using namespace standalonetest;
        // The one output device offers 48000 Hz, the rate SampleRate() reports and the audio
        // thread paces itself by.
        audio.devices[EAudioApi::kAlsa] = {Device(EAudioApi::kAlsa, 0, "hw:Card,0", {48000})};
        midi.inputs = {"Test Keys"};
    }
    ~CStandaloneHost() override
    {
        // This has to happen here and not in the base destructor: by then the members RenderBlock
        // reads are gone, and so is the override itself.
        StopAudio();
        dialog.reset();
        mfc::CDialog::SetModalHook(nullptr);
        // The program ends: its engine and skins go with it.
        CSkinList::ReleaseInstance();
        CMidiSynthEngine::ReleaseInstance();
    }
    bool Open(std::string& error) override
    {
        // The dialog needs a real window on the X server, as the tests take its picture and send
        // it input.
        mfc::CDialog::SetOffscreen(false);
        // A first start's setup dialog is answered as the user would: with OK.
        mfc::CDialog::SetModalHook([](mfc::CDialog& d) { d.OnOK(); });
        dialog = std::make_unique<CVelmoraStandAloneMFCDlg>(audio, midi);
        const bool made = dialog->Create(nullptr);
        // Cleared before the result is looked at, so the automatic OK is gone on the failing path
        // too and later modal dialogs are not answered by it.
        mfc::CDialog::SetModalHook(nullptr);
        if (!made || !Editor())
        {
            error = "the standalone program did not open its editor";
            return false;
        }
        // The meters and status panes keep changing: the pictures compare the editor alone.
        dialog->KillTimer(CVelmoraStandAloneMFCDlg::kStatusTimer);
        // A window manager hands the keyboard to the program's newly shown main window.
        TakeFocus();
        StartAudio();
        return true;
    }
    CVelmora3Editor* Editor() const override
    {
        // Each link may be missing before Open or after a failed one; the result is then nullptr,
        // which Open uses as its test that the editor came up.
        auto* adapter = dialog ? dialog->GetEffectAdapter() : nullptr;
        return adapter && adapter->GetEffect() ? adapter->GetEffect()->GetVst2Editor() : nullptr;
    }
    CMidiSynthPlugin* Synth() const override { return dialog ? dialog->GetSynthInstance() : nullptr; }
    CVelmoraStandAloneMFCDlg* StandaloneDialog() const override { return dialog.get(); }
    unsigned long TopLevel() const override { return testsupport::FrameWindow(dialog ? dialog->GetFrame() : nullptr); }
    void TakeFocus() override
    {
        XSetInputFocus(m_display, TopLevel(), RevertToParent, CurrentTime);
        // Waits until the server has handled the focus request, so keys sent next go to this
        // window. False leaves the queued events for the toolkit to read.
        XSync(m_display, False);
    }
    void Note(int note, int velocity) override
    {
        // Status bytes for the first MIDI channel: Note(60, 100) sends 90 3C 64 and Note(60, 0)
        // sends 80 3C 00, in hexadecimal. Unlike the plug-in hosts, this sends at once on the
        // caller's thread.
        midi.Send({uint8_t(velocity > 0 ? 0x90 : 0x80), uint8_t(note), uint8_t(velocity)});
    }
    std::vector<float> RenderBlock() override
    {
        // Until a stream has been opened there is nothing to pump; the empty block makes the audio
        // thread try again shortly.
        if (!audio.lastStream)
            return {};
        return audio.lastStream->Pump()[0];
    }

    // Both fakes are declared before the dialog that is built over them, so they are destroyed
    // after it.
    standalonetest::CFakeAudio audio;
    standalonetest::CFakeMidi midi;
    std::unique_ptr<CVelmoraStandAloneMFCDlg> dialog;

private:
    Display* m_display;
};

// ---- a VST2 host: the plug-in's own entry, its editor in the host's top-level window ----
class CVst2Host final : public CEditorHost
{
public:
    explicit CVst2Host(Display* display) : m_display(display) {}
    ~CVst2Host() override
    {
        StopAudio();
        if (effect)
        {
            // The editor is closed while the effect and the window it sits in both still exist;
            // the window goes after the effect.
            effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
            effect.reset();
        }
        window.reset();
        // The host unloads the library after its last instance, which releases the engine.
        ReleaseVst2Module();
    }
    bool Open(std::string& error) override
    {
        vst2test::ResetHost();
        // The same rate as SampleRate(), so the pace of the audio thread fits what the effect
        // renders.
        effect = vst2test::MakeEffect(48000.0f);
        if (!effect)
        {
            error = "the VST2 plug-in made no effect";
            return false;
        }
        // Switches the effect on; a VST2 plug-in expects this before it is asked to process.
        effect->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
        ERect* rect = nullptr;
        effect->dispatcher(effEditGetRect, 0, 0, &rect, 0.0f);
        // The plug-in fills in a pointer to its own rectangle. If it gives none, the window is
        // made 800 by 600.
        const int width = rect ? rect->right - rect->left : 800, height = rect ? rect->bottom - rect->top : 600;
        window = std::make_unique<testsupport::CHostWindow>(m_display, width, height, "VST2 Test Host");
        if (!effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(window->Id()), 0.0f))
        {
            error = "effEditOpen failed";
            return false;
        }
        // The host's window takes the keyboard back once the editor is in it.
        window->TakeFocus();
        // RenderBlock uses effect without a check, so the thread starts after the effect is made
        // and switched on.
        StartAudio();
        return Editor() != nullptr;
    }
    CVelmora3Editor* Editor() const override { return effect ? effect->GetVst2Editor() : nullptr; }
    CMidiSynthPlugin* Synth() const override { return effect ? effect->GetSynthInstance() : nullptr; }
    unsigned long TopLevel() const override { return window ? window->Id() : 0; }
    // Closes the editor alone: the effect keeps playing on the audio thread, and the window stays
    // for OpenEditorAgain to embed into.
    bool CloseEditor() override
    {
        if (!effect)
            return false;
        effect->dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
        return true;
    }
    bool OpenEditorAgain(std::string& error) override
    {
        if (!effect || !window || !effect->dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(window->Id()), 0.0f))
        {
            error = "effEditOpen failed";
            return false;
        }
        window->TakeFocus();
        return true;
    }
    std::vector<uint8_t> SaveState() override { return effect ? vst2test::StateOf(*effect) : std::vector<uint8_t>(); }
    bool ChangeProgram() override
    {
        // The host's program menu: a program some way down the list, other than the current one.
        if (!effect)
            return false;
        const VstInt32 count = effect->getAeffect()->numPrograms;
        const VstInt32 current = VstInt32(effect->dispatcher(effGetProgram, 0, 0, nullptr, 0.0f));
        if (count < 2)
            return false;
        // With 128 programs this picks 32, or 33 when 32 is the current one, so repeated calls go
        // back and forth between the two. With two programs it picks 0 or 1, whichever is not
        // current.
        VstInt32 program = count / 4;
        if (program == current)
            program = (program + 1) % count;
        effect->dispatcher(effSetProgram, 0, program, nullptr, 0.0f);
        return true;
    }
    bool RestoreState(const std::vector<uint8_t>& state) override
    {
        if (!effect || state.empty())
            return false;
        // The dispatcher takes a pointer to writable data, so the plug-in is given a copy and the
        // caller's state stays as it was.
        std::vector<uint8_t> copy(state);
        // Index 1 marks the chunk as a single program's, not a whole bank's; the value argument
        // carries its size in bytes.
        return effect->dispatcher(effSetChunk, 1, VstIntPtr(copy.size()), copy.data(), 0.0f) != 0;
    }
    void TakeFocus() override
    {
        if (window)
            window->TakeFocus();
    }
    void Idle() override
    {
        if (effect)
            effect->dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
    }
    void Note(int note, int velocity) override
    {
        std::lock_guard<std::mutex> hold(m_pendingLock);
        m_pending.push_back(vst2test::Midi(velocity > 0 ? 0x90 : 0x80, note, velocity, 0));
    }
    std::vector<float> RenderBlock() override
    {
        std::vector<float> out;
        std::vector<VstMidiEvent> events;
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            // Taking the whole queue in one swap keeps the lock short and leaves the plug-in to be
            // called without it, so Note is not held up by rendering.
            events.swap(m_pending);
        }
        // Events go in ahead of the block they belong to, so a note queued before the swap sounds
        // in this block.
        if (!events.empty())
            vst2test::SendEvents(*effect, events);
        vst2test::Render(*effect, 512, &out);
        return out;
    }

    vst2test::EffectPtr effect;
    std::unique_ptr<testsupport::CHostWindow> window;

private:
    Display* m_display;
    std::mutex m_pendingLock;
    std::vector<VstMidiEvent> m_pending;
};

// ---- a VST3 host: the module's own class, its view attached to the host's top-level window ----
using namespace Steinberg;
using namespace Steinberg::Vst;

// Serves both as the queue that Note fills and as the list handed to the plug-in for one block. It
// lives on the stack or inside the host, so the reference count is a constant and release deletes
// nothing.
class CHostEvents final : public IEventList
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

// The bytes a host keeps for a plug-in's state in its project.
class CMemoryStream final : public IBStream
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A read near the end is cut short and still succeeds, with the true count reported: with
        // 10 bytes and position 8, asking for 4 gives 2. A negative request counts as 0. The
        // subtraction cannot wrap, because write and seek keep position within the size.
        const int32 n = std::max<int32>(0, std::min<int32>(numBytes, int32(bytes.size() - position)));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + position, size_t(n));
        position += size_t(n);
        if (numBytesRead)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kResultFalse;
        // Writes over what is there and grows the buffer just as far as needed: writing 4 bytes at
        // position 8 of 10 makes it 12.
        if (bytes.size() < position + size_t(numBytes))
            bytes.resize(position + size_t(numBytes));
        std::memcpy(bytes.data() + position, buffer, size_t(numBytes));
        position += size_t(numBytes);
        if (numBytesWritten)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur ? int64(position) : (mode == kIBSeekEnd ? int64(bytes.size()) : 0);
        // The end itself is a valid position, anything beyond is refused and leaves position
        // unchanged. With 10 bytes, -4 from the end gives 6, while 1 from the end fails.
        if (base + pos < 0 || base + pos > int64(bytes.size()))
            return kResultFalse;
        position = size_t(base + pos);
        if (result)
            *result = int64(position);
        return kResultOk;
    }
    tresult tell(int64* pos) override
    {
        if (pos)
            *pos = int64(position);
        return kResultOk;
    }
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// The host's side of the VST3 contract, as one object in two roles: it accepts parameter edits
// without recording them and carries out the resizes the view asks for. It is a member of
// CVst3Host, so its reference count is a constant too.
class CHostSide final : public IComponentHandler, public IPlugFrame
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        // The two bases sit at different addresses within the object, so each interface needs its
        // own cast before the pointer goes through void.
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
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32) override { return kResultOk; }
    // The host's window follows the editor's size.
    tresult resizeView(IPlugView* view, ViewRect* size) override
    {
        // The window is resized before the view is told, so the view lays itself out in a parent
        // that already has the new size.
        if (window)
            window->Resize(size->right - size->left, size->bottom - size->top);
        return view->onSize(size);
    }
    // Not owned: AttachView points it at CVst3Host's window, and until then resizeView just passes
    // the size to the view.
    testsupport::CHostWindow* window = nullptr;
};

// Holds the plug-in and the view as raw pointers with one reference each, given back by hand in
// CloseEditor and the destructor. Since component and controller are one object here, the same
// pointer serves for processing, parameters and the view.
class CVst3Host final : public CEditorHost
{
public:
    explicit CVst3Host(Display* display) : m_display(display) {}
    ~CVst3Host() override
    {
        StopAudio();
        if (view)
        {
            // The view is detached from the window before its reference is dropped, and both come
            // before the plug-in is shut down.
            view->removed();
            view->release();
        }
        if (plugin)
        {
            // VST3 wants the reverse of the start: deactivated, then terminated, then released.
            plugin->setActive(false);
            plugin->terminate();
            static_cast<IComponent*>(plugin)->release();
        }
        window.reset();
        // The module's exit after its last instance.
        CSkinList::ReleaseInstance();
        CMidiSynthEngine::ReleaseInstance();
    }
    bool Open(std::string& error) override
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 48000, nullptr);
        if (engine)
            engine->Release();
        FUnknown* object = CorvaneAudio::Velmora3Vst3::CreateInstance(nullptr);
        // The downcast goes by way of IComponent, the base the pointer is taken to stand for; the
        // class reaches FUnknown by more than one base, so a direct cast would be ambiguous.
        plugin = static_cast<CorvaneAudio::Velmora3Vst3*>(static_cast<IComponent*>(object));
        if (!plugin || plugin->initialize(nullptr) != kResultOk)
        {
            error = "the VST3 component did not initialise";
            return false;
        }
        plugin->setComponentHandler(&host);
        // Realtime mode, 32-bit samples, at most 1024 frames a block, 48000 Hz. RenderBlock asks
        // for 512, within that limit; a larger block there needs a larger limit here. The setup
        // has to come before setActive.
        ProcessSetup setup {kRealtime, kSample32, 1024, 48000.0};
        plugin->setupProcessing(setup);
        plugin->setActive(true);
        if (!AttachView(error))
            return false;
        StartAudio();
        return true;
    }
    // The plug-in's view made and embedded in the host's window (made at the view's size the
    // first time), which takes the keyboard focus.
    bool AttachView(std::string& error)
    {
        // Overwrites view, so an editor that is still open must go through CloseEditor first or
        // its reference is lost.
        view = plugin ? static_cast<CVelmoraVST3Editor*>(plugin->createView("editor")) : nullptr;
        if (!view)
        {
            error = "createView gave no editor";
            return false;
        }
        if (!window)
        {
            ViewRect size {};
            view->getSize(&size);
            // X refuses a window with a zero side, so a view that reports no size gets a window of
            // at least one pixel each way.
            window = std::make_unique<testsupport::CHostWindow>(m_display, std::max(1, size.right - size.left),
                                                                std::max(1, size.bottom - size.top), "VST3 Test Host");
            host.window = window.get();
        }
        // Set before attaching, so that a resize the view asks for while it attaches already
        // reaches the host.
        view->setFrame(&host);
        if (view->attached(reinterpret_cast<void*>(window->Id()), kPlatformTypeX11EmbedWindowID) != kResultOk)
        {
            error = "the editor did not attach to the host's window";
            return false;
        }
        window->TakeFocus();
        return true;
    }
    CVelmora3Editor* Editor() const override { return view; }
    bool CloseEditor() override
    {
        if (!view)
            return false;
        view->removed();
        view->release();
        // Makes Editor() return nullptr, a second close return false and the destructor skip the
        // view. The window stays for the next AttachView.
        view = nullptr;
        return true;
    }
    bool OpenEditorAgain(std::string& error) override
    {
        if (!window)
        {
            error = "the host's window has gone";
            return false;
        }
        return AttachView(error);
    }
    std::vector<uint8_t> SaveState() override
    {
        CMemoryStream stream;
        if (!plugin || plugin->getState(&stream) != kResultOk)
            return {};
        return stream.bytes;
    }
    bool RestoreState(const std::vector<uint8_t>& state) override
    {
        CMemoryStream stream;
        // The stream's position is still 0, so the plug-in reads from the first byte. An empty
        // state is passed on as it is, where the VST2 host refuses it.
        stream.bytes = state;
        return plugin && plugin->setState(&stream) == kResultOk;
    }
    bool ChangeProgram() override
    {
        // The host's program list is the controller's program-change parameter.
        // Each pick another program, some way down the list.
        m_programValue = m_programValue == 0.25 ? 0.5 : 0.25;
        return plugin && plugin->setParamNormalized(ParamID(64), m_programValue) == kResultOk;
    }
    CMidiSynthPlugin* Synth() const override { return plugin ? plugin->GetSynthInstance() : nullptr; }
    unsigned long TopLevel() const override { return window ? window->Id() : 0; }
    void TakeFocus() override
    {
        if (window)
            window->TakeFocus();
    }
    void Note(int note, int velocity) override
    {
        Event e {};
        if (velocity > 0)
        {
            e.type = Event::kNoteOnEvent;
            // VST3 velocity runs from 0 to 1, so 127 becomes 1.0 and 64 about 0.5. The note ID of
            // -1 means none is given, which leaves the note-off to be matched by channel and
            // pitch. The zeroed event puts the note at the block's first sample.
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
    std::vector<float> RenderBlock() override
    {
        std::vector<float> left(512), right(512), silence(512);
        CHostEvents events;
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            events.events.swap(m_pending.events);
        }
        float* outs[2] = {left.data(), right.data()};
        // Both input channels share one silent buffer, as the plug-in is meant to read it and not
        // write to it.
        float* ins[2] = {silence.data(), silence.data()};
        AudioBusBuffers output {};
        output.numChannels = 2;
        output.channelBuffers32 = outs;
        AudioBusBuffers input {};
        input.numChannels = 2;
        input.channelBuffers32 = ins;
        // Made anew for each block, with a fixed 120 BPM in 4/4. The playing flag is not set, so
        // the plug-in sees a stopped transport with a tempo.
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
        data.processContext = &context;
        // The buffers, events and context are locals, so the pointers in data hold for this call
        // alone. Fields left at their defaults mean no parameter changes and no output events.
        plugin->process(data);
        return left;
    }

    CorvaneAudio::Velmora3Vst3* plugin = nullptr;
    CVelmoraVST3Editor* view = nullptr;
    CHostSide host;
    std::unique_ptr<testsupport::CHostWindow> window;

private:
    Display* m_display;
    // Guards m_pending, which Note fills on the caller's thread and RenderBlock empties on the
    // audio thread.
    std::mutex m_pendingLock;
    CHostEvents m_pending;
    double m_programValue = 0.0;
};
}  // namespace

// The host comes back unopened: its editor and audio thread do not exist until Open is called. A
// value outside the enumerators gives nullptr.
std::unique_ptr<CEditorHost> MakeHost(EHost host, Display* display)
{
    switch (host)
    {
    case EHost::kStandalone:
        return std::make_unique<CStandaloneHost>(display);
    case EHost::kVst2:
        return std::make_unique<CVst2Host>(display);
    case EHost::kVst3:
        return std::make_unique<CVst3Host>(display);
    }
    return nullptr;
}
}  // namespace walkthrough
