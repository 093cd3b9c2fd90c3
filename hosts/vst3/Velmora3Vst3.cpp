#include "hosts/vst3/Velmora3Vst3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/PresetManager.h"
#include "dsp/TableBuilders.h"
#include "engine/HostSlotReadScope.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Folders.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/WorkerThread.h"
#include "hosts/vst3/Vst3Conversions.h"
#include "hosts/vst3/Vst3StateReader.h"
#include "hosts/vst3/VelmoraVst3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace CorvaneAudio
{
namespace
{
constexpr ParamID kProgramListId = vst3conv::kProgramChangeId;
constexpr int kMaxProcessingFrames = 1 << 16;

void LogFormatted(const char* format, int a, int b = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    LogLine(text, LOG_NORMAL);
}

CHostParameter* HostSlot(CMidiSynthPlugin* synth, int index)
{
    CComplexMidiSynthPreset* preset = synth ? synth->GetPreset() : nullptr;
    return preset ? preset->GetHostParameter(index) : nullptr;
}

void ZeroOutputs(ProcessData& data, int frames)
{
    for (int32 b = 0; data.outputs && b < data.numOutputs; ++b)
    {
        AudioBusBuffers& bus = data.outputs[b];
        bus.silenceFlags = 0;
        for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32 && frames > 0; ++c)
            if (float* p = bus.channelBuffers32[c])
            {
                std::memset(p, 0, sizeof(float) * static_cast<size_t>(frames));
                if (c < 64)
                    bus.silenceFlags |= uint64(1) << c;
            }
    }
}
}  // namespace

Velmora3Vst3::Velmora3Vst3(CMidiSynthPlugin* synth, uint32_t uniqueId) : m_synth(synth), m_uniqueId(uniqueId) {}

Velmora3Vst3::~Velmora3Vst3()
{
    LogLine("Destroying VST3 plugin", LOG_NORMAL);
    ReleaseEditor(true);
    // A host that releases the object without terminating it still gives its instance back.
    if (m_synth)
    {
        if (CMidiSynthEngine* engine = m_synth->GetEngine())
            engine->RemoveSynthInstance(m_synth);
        else
            m_synth->Release();
        m_synth = nullptr;
    }
    LogLine("Destroyed VST3 plugin", LOG_NORMAL);
}

FUnknown* Velmora3Vst3::CreateInstance(void* context)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    if (!engine || !engine->IsInitialised())
    {
        if (GetInstallDataFolder().empty())
            ReportMissingInstallData();
        return nullptr;
    }
    const auto* identity = static_cast<const SVst3Identity*>(context);
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(1);
    if (!synth)
        return nullptr;
    auto* plugin = new Velmora3Vst3(synth, identity ? identity->uniqueId : kVst2UniqueIdFull);
    LogLine("Created VST3 plugin", LOG_NORMAL);
    return static_cast<IComponent*>(plugin);
}

bool Velmora3Vst3::isTypeOf(const char* name, bool askBaseClass) const
{
    if (name && std::strcmp(name, "Velmora3Vst3") == 0)
        return true;
    return askBaseClass && SingleComponentEffect::isTypeOf(name, true);
}

tresult Velmora3Vst3::queryInterface(const TUID iid, void** obj)
{
    if (obj && IMidiMapping::iid.Equals(iid))
    {
        addRef();
        *obj = static_cast<IMidiMapping*>(this);
        return kResultOk;
    }
    return SingleComponentEffect::queryInterface(iid, obj);
}

uint32 Velmora3Vst3::addRef()
{
    return SingleComponentEffect::addRef();
}

uint32 Velmora3Vst3::release()
{
    return SingleComponentEffect::release();
}

// ---- Life cycle ----

tresult Velmora3Vst3::initialize(FUnknown* context)
{
    LogLine("Initializing VST3 plugin", LOG_NORMAL);
    if (isInitialized())
        return kResultFalse;
    // A host may initialise the object again after terminate: it gets a fresh synth instance
    // (the factory's went back to the engine at terminate).
    if (!m_synth)
    {
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        m_synth = engine && engine->IsInitialised() ? engine->CreateSynthInstance(1) : nullptr;
        if (!m_synth)
            return kResultFalse;
    }
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk)
        return result;
    // Hosts initialise the controller on their GUI thread.
    m_guiThread.store(std::this_thread::get_id(), std::memory_order_release);
    addAudioInput("Stereo In", SpeakerArr::kStereo, kAux, 0);
    addAudioOutput("Stereo Out", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventInput("Event In", 16);
    addEventOutput("Event Out", 16);

    m_inEvents.assign(kEventListSize, SMidiEvent{});
    m_outEvents.assign(kEventListSize, SMidiEvent{});
    m_inCount = 0;
    m_stateBuffer.assign(kInitialStateBuffer, 0);
    AllocateProcessingBuffers(kInitialProcessingFrames);

    if (CComplexMidiSynthPreset* preset = m_synth->GetPreset())
    {
        m_synth->LockPresetTree();
        preset->ResetToInitPreset(false);
        m_synth->SyncGlobalParametersFromEngine();
        preset->ApplyPendingChanges();
        m_synth->UnlockPresetTree();
        m_synth->SyncLayersWithTree();
    }
    LoadStartupPreset();
    m_synth->PublishHostParameters();
    AddParameters();
    LogLine("Initialized VST3 plugin", LOG_NORMAL);
    return kResultOk;
}

void Velmora3Vst3::LoadStartupPreset()
{
    char name[64] = {};
    GetDefaultPreset(name);
    CPresetManager* presets = GetPresetManager();
    // The record stays readable for the whole load, whatever rebuilds run meanwhile.
    CPresetRecordsHold hold(presets);
    const SPresetInfo* found = presets ? presets->FindPreset(name, 0) : nullptr;
    if (!found)
        return;
    if (found->bankFile[0])
        m_synth->LoadPreset(name, found->bankFile, -1, nullptr, 1, 0);
    else
        m_synth->LoadPresetFile(found->path, -1, nullptr, 1, false);
}

void Velmora3Vst3::AddParameters()
{
    for (int i = 0; i < kHostParameterCount; ++i)
    {
        ParameterInfo info{};
        info.id = static_cast<ParamID>(i);
        char name[32] = {};
        CHostParameter* slot = HostSlot(m_synth, i);
        if (slot)
            slot->GetDisplayName(name, 32);
        CopyToString128(info.title, name, 31);
        info.defaultNormalizedValue = slot ? slot->GetNormalizedValue() : 0.0;
        info.unitId = kRootUnitId;
        info.flags = ParameterInfo::kCanAutomate;
        parameters.addParameter(std::make_unique<Parameter>(info));
    }

    UnitInfo root{};
    root.id = kRootUnitId;
    root.parentUnitId = kNoParentUnitId;
    CopyToString128(root.name, "Root");
    root.programListId = kProgramListId;
    addUnit(root);
    auto list = std::make_unique<ProgramList>("Bank 1", kProgramListId, kRootUnitId);
    // A program change loads program n of MIDI bank 0: the list names the sounds that bank
    // holds (the factory set unless the user keeps banks of their own), as many as it maps; a
    // slot left empty inside it shows its number.
    const CPresetManager* manager = m_synth && m_synth->GetEngine() ? GetPresetManager() : nullptr;
    m_programCount = std::clamp(manager ? manager->GetListedMidiProgramCount(0) : 0, 1, 128);
    for (int p = 0; p < m_programCount; ++p)
    {
        char name[64];
        const SPresetInfo* info = manager ? manager->GetMidiProgram(0, p) : nullptr;
        if (info && info->name[0])
            std::snprintf(name, sizeof(name), "%s", info->name);
        else
            std::snprintf(name, sizeof(name), "MIDI Program %d", p);
        list->addProgram(name);
    }
    std::unique_ptr<Parameter> program = list->makeParameter();
    program->getInfo().flags &= ~ParameterInfo::kCanAutomate;
    addProgramList(std::move(list));
    parameters.addParameter(std::move(program));

    for (int c = 0; c < 16; ++c)
    {
        char suffix[8] = {};
        if (c > 0)
            std::snprintf(suffix, sizeof(suffix), ".%d", c);
        for (int j = 0; j < vst3conv::kEntriesPerChannel; ++j)
        {
            ParameterInfo info{};
            info.id = static_cast<ParamID>(vst3conv::kFirstControllerId + vst3conv::kEntriesPerChannel * c + j);
            char title[32];
            if (j < 128)
                std::snprintf(title, sizeof(title), "midi.cc%d%s", j, suffix);
            else
                std::snprintf(title, sizeof(title), "%s%s", j == 128 ? "midi.at" : "midi.pb", suffix);
            CopyToString128(info.title, title);
            info.unitId = kRootUnitId;
            info.flags = ParameterInfo::kNoFlags;
            parameters.addParameter(std::make_unique<Parameter>(info));
            m_controllerTable[c][j] = info.id;
        }
    }
}

tresult Velmora3Vst3::terminate()
{
    LogLine("Terminating VST3 plugin", LOG_NORMAL);
    // A host that terminates an active object skips the deactivation it owes.
    if (m_active)
        setActive(false);
    // The editor shows this instance: it goes before the instance does.
    ReleaseEditor(true);
    if (m_synth)
    {
        if (CMidiSynthEngine* engine = m_synth->GetEngine())
            engine->RemoveSynthInstance(m_synth);
        else
            m_synth->Release();
    }
    m_inEvents.clear();
    m_inEvents.shrink_to_fit();
    m_outEvents.clear();
    m_outEvents.shrink_to_fit();
    m_inCount = 0;
    m_stateBuffer.clear();
    m_stateBuffer.shrink_to_fit();
    m_synth = nullptr;
    FreeProcessingBuffers();
    LogLine("Terminated VST3 plugin", LOG_NORMAL);
    return SingleComponentEffect::terminate();
}

// ---- State ----

tresult Velmora3Vst3::getState(IBStream* state)
{
    LogLine("VST3 plugin get state", LOG_NORMAL);
    void* data = nullptr;
    int size = 0;
    // Edits of the preset's texts still open in the editor belong in the project.
    if (m_synth && m_editor && m_editor->IsOpen())
        m_editor->OnBeforePresetSaved();
    if (!state || !m_synth || !m_synth->GetStateChunk(&data, &size) || size <= 0)
        return kResultFalse;
    // A host that took only part of the chunk would keep a project that cannot load.
    return WriteStreamFully(state, data, size) ? kResultOk : kResultFalse;
}

tresult Velmora3Vst3::setState(IBStream* state)
{
    LogLine("VST3 plugin set state", LOG_NORMAL);
    if (!state || !m_synth)
        return kResultFalse;
    int size = 0;
    const int read = ReadVst3StateChunk(state, m_uniqueId, m_stateBuffer, &size);
    if (read != kVst3StateOk)
    {
        LogFormatted("VST3 plugin set state refused the stream: %d", read);
        return kResultFalse;
    }
    if (m_synth->LoadPresetFromHostChunk(m_stateBuffer.data(), size) != 0)
        return kResultFalse;
    RefreshHostParametersAndRestart();
    return kResultOk;
}

void Velmora3Vst3::RefreshHostParameters()
{
    if (m_synth)
        m_shownLoads.store(m_synth->GetFinishedLoadCount(), std::memory_order_release);
    const CSlotReadScope tree(m_synth, m_audioThread.load(std::memory_order_acquire) != std::this_thread::get_id());
    for (int i = 0; i < kHostParameterCount && tree.IsHeld(); ++i)
    {
        Parameter* p = parameters.getParameter(static_cast<ParamID>(i));
        CHostParameter* slot = HostSlot(m_synth, i);
        if (!p || !slot)
            continue;
        char name[32] = {};
        slot->GetDisplayName(name, 32);
        CopyToString128(p->getInfo().title, name, 31);
        if (CParameter* target = slot->GetTarget())
            p->setNormalized(target->GetNormalizedValue());
    }
}

// ---- Controller ----

tresult Velmora3Vst3::setParamNormalized(ParamID id, ParamValue value)
{
    SingleComponentEffect::setParamNormalized(id, value);
    if (id == kProgramListId && m_synth && isInitialized())
    {
        const std::thread::id self = std::this_thread::get_id();
        const bool rendering = m_audioThread.load(std::memory_order_acquire) == self;
        const int program = vst3conv::ProgramIndex(value, m_programCount);
        // The host's program list on its GUI thread: the sound is in before this returns, and
        // the values the host reads next are the new preset's. The host is not asked to restart
        // from in here: a host that sets the program under its own processing lock (Ardour)
        // would wait on itself.
        if (!rendering && self == m_guiThread.load(std::memory_order_acquire))
        {
            if (m_synth->SelectProgram(0, program, true) == 0)
                RefreshHostParameters();
            return kResultOk;
        }
        // Any other thread may be one the host renders on (Ardour turns a MIDI program change
        // into this from whichever process thread runs the track): the engine's worker loads it
        // and an offline block waits for it. On the render's own thread the same change reaches
        // the render as a parameter change and loads from there.
        // Without a running worker the next block takes it as the render's own program change.
        CMidiSynthEngine* engine = m_synth->GetEngine();
        CVelmoraWorkerThread* worker = engine ? engine->GetWorkerThread() : nullptr;
        if (!rendering && worker && worker->IsRunning())
            m_synth->SelectProgram(0, program, false);
        else if (!rendering)
            m_pendingProgram.store(program, std::memory_order_release);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(kHostParameterCount) || !m_synth)
        return kResultOk;
    // The next block applies it: this thread never holds up the render. A host that automates
    // from its process threads (Ardour) must not touch the editor's views or the tree there: the
    // render tells the open editor, whose idle pass shows the value.
    const bool gui = IsGuiThread();
    uint32_t flags = CHostParameterQueue::kSmoothed;
    if (!gui && m_synth->IsEditorOpen())
        flags |= CHostParameterQueue::kNotify;
    m_synth->PostHostParameterChange(static_cast<int>(id), static_cast<float>(vst3conv::Unit(value)), flags);
    // On the host's GUI thread the open editor's controls show the host's value at once.
    if (gui && m_editor && m_editor->IsOpen())
        if (const CSlotReadScope tree(m_synth, true); CHostParameter* slot = HostSlot(m_synth, static_cast<int>(id)))
            if (CParameter* target = slot->GetTarget())
                m_editor->SetParameterFromHost(target, static_cast<float>(vst3conv::Unit(value)), 0);
    return kResultOk;
}

bool Velmora3Vst3::IsGuiThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return self != m_audioThread.load(std::memory_order_acquire) &&
           self == m_guiThread.load(std::memory_order_acquire);
}

// A program change loaded on the engine's worker changed the values behind the host's back:
// what the host reads next is the new preset's.
// Any other thread (a host's process thread) reads what the host set, or after a load the value
// the render published, without the tree and without renaming the host's parameters under its GUI.
Velmora3Vst3::ParamValue Velmora3Vst3::getParamNormalized(ParamID id)
{
    if (m_synth && id < static_cast<ParamID>(kHostParameterCount))
    {
        const bool loaded = m_synth->GetFinishedLoadCount() != m_shownLoads.load(std::memory_order_acquire);
        if (!IsGuiThread())
        {
            if (loaded && m_synth->HasHostParameterTarget(static_cast<int>(id)))
                return m_synth->GetHostParameterValue(static_cast<int>(id));
            return SingleComponentEffect::getParamNormalized(id);
        }
        if (loaded)
            RefreshHostParameters();
    }
    return SingleComponentEffect::getParamNormalized(id);
}

tresult Velmora3Vst3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (id >= static_cast<ParamID>(kHostParameterCount))
        return SingleComponentEffect::getParamStringByValue(id, valueNormalized, string);
    if (!string)
        return kResultFalse;
    string[0] = 0;
    const CSlotReadScope tree(m_synth, IsGuiThread());
    if (!tree.IsHeld())
        return kResultFalse;
    CHostParameter* slot = HostSlot(m_synth, static_cast<int>(id));
    CParameter* target = slot ? slot->GetTarget() : nullptr;
    if (!target)
        return kResultOk;
    char text[32] = {};
    const float scaled = target->NormalizedToScaled(static_cast<float>(vst3conv::Unit(valueNormalized)));
    target->FormatValueText(target->ToInternal(scaled), text, 32, 0);
    CopyToString128(string, text, 31);
    return kResultOk;
}

tresult Velmora3Vst3::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32, UnitID& unitId)
{
    if (type == kEvent && dir == kInput && busIndex == 0)
    {
        unitId = kRootUnitId;
        return kResultOk;
    }
    return kResultFalse;
}

tresult Velmora3Vst3::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                  ParamID& id)
{
    if (busIndex != 0 || channel < 0 || channel > 15 || midiControllerNumber < 0 ||
        midiControllerNumber >= vst3conv::kEntriesPerChannel || !isInitialized())
        return kResultFalse;
    id = m_controllerTable[channel][midiControllerNumber];
    return kResultOk;
}

IPlugView* Velmora3Vst3::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0 || !m_synth)
        return nullptr;
    LogLine("Creating VST3 editor", LOG_NORMAL);
    // One editor at a time: the one made before is given up, not left behind unreleased.
    ReleaseEditor(false);
    m_editor = new CVelmoraVST3Editor(this, m_synth);
    m_editor->addRef();
    LogLine("Created VST3 editor", LOG_NORMAL);
    return m_editor;
}

void Velmora3Vst3::ReleaseEditor(bool instanceGoes)
{
    if (!m_editor)
        return;
    LogLine("Releasing VST3 editor", LOG_NORMAL);
    CVelmoraVST3Editor* editor = m_editor;
    m_editor = nullptr;
    // A host may still hold the view: it reaches this object no more, and its window closes when
    // the instance it shows goes (which the view then lets go of), or when nobody else holds it.
    if (editor->IsOpen() && (instanceGoes || editor->GetReferenceCount() == 1))
        editor->removed();
    editor->DetachController(instanceGoes);
    editor->release();
}

void Velmora3Vst3::RefreshHostParametersAndRestart()
{
    RefreshHostParameters();
    restartComponent(kParamValuesChanged | kParamTitlesChanged);
}

// ---- Processing ----

void Velmora3Vst3::AllocateProcessingBuffers(int frames)
{
    frames = std::clamp(frames, kInitialProcessingFrames, kMaxProcessingFrames);
    if (frames <= m_capacity)
        return;
    LogFormatted("VST3 plugin allocate processing buffers with size: %d", frames);
    m_capacity = frames;
    for (std::vector<float>& copy : m_inputCopy)
        copy.assign(static_cast<size_t>(frames), 0.0f);
    m_fifo.Clear();
}

void Velmora3Vst3::FreeProcessingBuffers()
{
    if (m_capacity == 0)
        return;
    LogLine("VST3 plugin delete processing buffers", LOG_NORMAL);
    for (std::vector<float>& copy : m_inputCopy)
    {
        copy.clear();
        copy.shrink_to_fit();
    }
    m_capacity = 0;
}

tresult Velmora3Vst3::setupProcessing(ProcessSetup& setup)
{
    const int rate = TruncToInt(setup.sampleRate);
    LogFormatted("VST3 plugin setup processing, block size: %d, sample rate: %d", setup.maxSamplesPerBlock, rate);
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue || rate <= 0 || !m_synth || !isInitialized())
        return kResultFalse;
    if (CMidiSynthEngine* engine = m_synth->GetEngine())
        engine->SetSampleRate(rate, true);
    else
        m_synth->SetSampleRate(rate, -1);
    m_synth->SetOfflineRendering(setup.processMode == kOffline);
    m_maxBlock = std::max(0, setup.maxSamplesPerBlock);
    // Longer blocks than the buffers hold are served in pieces, so the growth has a ceiling.
    AllocateProcessingBuffers((std::min(m_maxBlock, kMaxProcessingFrames) + 255) / 256 * 256 + 256);
    return SingleComponentEffect::setupProcessing(setup);
}

tresult Velmora3Vst3::setActive(TBool state)
{
    if (!m_synth || !isInitialized())
        return kResultFalse;
    m_active = state != 0;
    if (state)
    {
        m_fifo.Clear();
        m_lastPosition = 0;
        m_inCount = 0;
        LogLine("VST3 plugin start playback", LOG_NORMAL);
        m_synth->StartPlayback(true, true, true);
    }
    else
    {
        LogLine("VST3 plugin stop playback", LOG_NORMAL);
        m_synth->StopPlayback();
    }
    return kResultOk;
}

uint32 Velmora3Vst3::getProcessContextRequirements()
{
    return kNeedTempo | kNeedTimeSignature | kNeedProjectTimeMusic | kNeedTransportState;
}

void Velmora3Vst3::QueueEvent(const SMidiEvent& event)
{
    if (m_inCount < static_cast<int>(m_inEvents.size()))
        m_inEvents[static_cast<size_t>(m_inCount++)] = event;
    else
        ++m_droppedEvents;
}

void Velmora3Vst3::ApplyParameterChanges(IParameterChanges* changes)
{
    const int32 count = changes->getParameterCount();
    if (count <= 0)
        return;
    for (int32 i = 0; i < count; ++i)
    {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue)
            continue;
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0.0;
        if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk)
            continue;
        const ParamID id = queue->getParameterId();
        if (id < static_cast<ParamID>(kHostParameterCount))
            m_synth->PostHostParameterChange(static_cast<int>(id), static_cast<float>(vst3conv::Unit(value)),
                                             CHostParameterQueue::kSmoothed);
        else if (id == static_cast<ParamID>(vst3conv::kProgramChangeId))
            QueueEvent(vst3conv::ProgramChange(value, m_programCount));
        else if (id <= static_cast<ParamID>(vst3conv::kLastParameterId))
            QueueEvent(vst3conv::ControllerParameter(static_cast<int>(id), value));
    }
}

// After a load the host hears every value from the render: a host that keeps its own copy of
// the values shows the new preset's without asking, and nothing waits on its GUI thread for it.
// The values were published inside the load, before its count moved.
void Velmora3Vst3::ReportLoadedValues(IParameterChanges* changes)
{
    const uint32_t loads = m_synth->GetFinishedLoadCount();
    if (!changes || loads == m_reportedLoads)
        return;
    m_reportedLoads = loads;
    for (int slot = 0; slot < kHostParameterCount; ++slot)
    {
        if (!m_synth->HasHostParameterTarget(slot))
            continue;
        int32 index = 0;
        IParamValueQueue* queue = changes->addParameterData(static_cast<ParamID>(slot), index);
        if (!queue)
            return;
        int32 point = 0;
        queue->addPoint(0, static_cast<ParamValue>(m_synth->GetHostParameterValue(slot)), point);
    }
}

void Velmora3Vst3::QueueNoteEvents(IEventList* events, int frames)
{
    if (!events)
        return;
    const int32 count = events->getEventCount();
    const int32 last = std::max(frames - 1, 0);
    for (int32 i = 0; i < count; ++i)
    {
        Event e{};
        if (events->getEvent(i, e) != kResultOk)
            continue;
        const uint32_t offset = static_cast<uint32_t>(std::clamp(e.sampleOffset, 0, last));
        SMidiEvent m{};
        bool ok = false;
        if (e.type == Event::kNoteOnEvent)
            ok = vst3conv::NoteEvent(kMidiNoteOn, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity, offset, &m);
        else if (e.type == Event::kNoteOffEvent)
            ok = vst3conv::NoteEvent(kMidiNoteOff, e.noteOff.channel, e.noteOff.pitch, e.noteOff.velocity, offset,
                                     &m);
        else if (e.type == Event::kPolyPressureEvent)
            ok = vst3conv::NoteEvent(kMidiPolyPressure, e.polyPressure.channel, e.polyPressure.pitch,
                                     e.polyPressure.pressure, offset, &m);
        if (ok)
            QueueEvent(m);
    }
}

void Velmora3Vst3::ApplyTransport(const ProcessContext& context)
{
    const bool playing = (context.state & ProcessContext::kPlaying) != 0;
    const bool wasPlaying = (m_lastState & ProcessContext::kPlaying) != 0;
    if (playing && !wasPlaying)
        m_synth->Rewind();
    else if (!playing && wasPlaying)
        m_synth->RequestAllNotesOff(false);
    // Values count only when the host marks them valid; a missing tempo keeps the last one.
    if ((context.state & ProcessContext::kTempoValid) && context.tempo > 0.0 && context.tempo < 10000.0)
        m_tempo = static_cast<float>(context.tempo);
    if ((context.state & ProcessContext::kTimeSigValid) && context.timeSigNumerator > 0 &&
        context.timeSigDenominator > 0)
    {
        m_numerator = context.timeSigNumerator;
        m_denominator = context.timeSigDenominator;
    }
    float position = -1.0f;
    if ((context.state & (ProcessContext::kPlaying | ProcessContext::kRecording)) &&
        (context.state & ProcessContext::kProjectTimeMusicValid) && context.projectTimeMusic >= 0.0 &&
        context.projectTimeMusic < 1.0e9)
        position = static_cast<float>(context.projectTimeMusic);
    m_synth->SetTransportInfo(m_tempo, position, m_numerator, m_denominator);
}

tresult Velmora3Vst3::process(ProcessData& data)
{
    const int frames = std::max(0, data.numSamples);
    m_audioThread.store(std::this_thread::get_id(), std::memory_order_release);
    if (!m_synth || m_inEvents.empty())
    {
        ZeroOutputs(data, frames);
        return kResultOk;
    }
    // A program set on another thread, before what the host sends with this block.
    const int pending = m_pendingProgram.exchange(-1, std::memory_order_acq_rel);
    if (pending >= 0)
        QueueEvent(MakeMidiEvent(kMidiProgramChange, static_cast<uint8_t>(pending), 0));
    if (data.inputParameterChanges)
        ApplyParameterChanges(data.inputParameterChanges);

    AudioBusBuffers* out = (data.numOutputs > 0 && data.outputs) ? &data.outputs[0] : nullptr;
    float** channels = out && out->numChannels > 0 ? out->channelBuffers32 : nullptr;
    if (!channels || !channels[0] || !data.processContext)
    {
        ZeroOutputs(data, frames);
        return kResultOk;
    }
    QueueNoteEvents(data.inputEvents, frames);
    if (frames == 0)
        return kResultOk;
    ApplyTransport(*data.processContext);

    // The first input bus when the host gives it; one channel serves both sides.
    m_hostInput[0] = m_hostInput[1] = nullptr;
    const AudioBusBuffers* in = (data.numInputs > 0 && data.inputs) ? &data.inputs[0] : nullptr;
    if (in && in->numChannels > 0 && in->channelBuffers32 && in->channelBuffers32[0])
    {
        m_hostInput[0] = in->channelBuffers32[0];
        m_hostInput[1] = (in->numChannels > 1 && in->channelBuffers32[1]) ? in->channelBuffers32[1] : m_hostInput[0];
    }
    m_hostFrames = frames;
    m_hostOutputEvents = data.outputEvents;
    CMidiSynthEngine* engine = m_synth->GetEngine();
    m_midiOutput = data.outputEvents && engine && engine->GetGlobalSetting(kSettingMidiOutput) != 0;

    float* left = channels[0];
    float* right = (out->numChannels > 1 && channels[1]) ? channels[1] : left;
    m_fifo.Process(left, right, frames, m_inEvents.data(), &m_inCount, *this);

    // Channels beyond the stereo pair pass through from a matching input, else stay silent.
    const bool passThrough = in && in->numChannels == out->numChannels && in->channelBuffers32;
    for (int32 c = 2; c < out->numChannels; ++c)
    {
        float* to = channels[c];
        if (!to)
            continue;
        const float* from = passThrough ? in->channelBuffers32[c] : nullptr;
        if (from)
            std::memcpy(to, from, sizeof(float) * static_cast<size_t>(frames));
        else
            std::memset(to, 0, sizeof(float) * static_cast<size_t>(frames));
    }
    out->silenceFlags = 0;
    ReportLoadedValues(data.outputParameterChanges);
    m_lastPosition = static_cast<int32_t>(data.processContext->projectTimeSamples);
    m_lastState = data.processContext->state;
    m_hostOutputEvents = nullptr;
    return kResultOk;
}

int Velmora3Vst3::RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right,
                                  int hostOffset, int hostFrames)
{
    int length = 0, subBlock = 0;
    m_synth->GetHostBlockLayout(need, &length, &subBlock);
    m_synth->SetBlockSize(length, subBlock);
    length = std::min(length, m_capacity);

    // Render frame k plays at host frame hostOffset + k: the input is copied to match, and the
    // frames the host has not given yet are silence.
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    if (m_hostInput[0])
    {
        const int available = std::clamp(m_hostFrames - hostOffset, 0, length);
        for (int side = 0; side < 2; ++side)
        {
            float* copy = m_inputCopy[side].data();
            if (available > 0)
                std::memcpy(copy, m_hostInput[side] + hostOffset, sizeof(float) * static_cast<size_t>(available));
            std::memset(copy + available, 0, sizeof(float) * static_cast<size_t>(length - available));
        }
        inLeft = m_inputCopy[0].data();
        inRight = m_hostInput[1] == m_hostInput[0] ? inLeft : m_inputCopy[1].data();
    }
    if (!m_synth->ProcessBlock(events, eventCount, inLeft, inRight, left, right, length))
        return 0;

    int count = 0;
    m_synth->CollectOutputMidiEvents(&count, m_outEvents.data(), static_cast<int>(m_outEvents.size()));
    for (int i = 0; m_midiOutput && i < count; ++i)
    {
        const SMidiEvent& m = m_outEvents[static_cast<size_t>(i)];
        const uint8_t kind = m.status & kMidiKindMask;
        if (kind != kMidiNoteOn && kind != kMidiNoteOff)
            continue;
        Event e{};
        e.busIndex = 0;
        const uint32_t renderOffset = m.sampleOffset;
        e.sampleOffset = static_cast<int32>(
            std::min<int64_t>(static_cast<int64_t>(renderOffset) + hostOffset, std::max(hostFrames - 1, 0)));
        e.flags = Event::kIsLive;
        const float velocity = static_cast<float>(m.data2) / 127.0f;
        if (kind == kMidiNoteOn && m.data2 != 0)
        {
            e.type = Event::kNoteOnEvent;
            e.noteOn = NoteOnEvent{0, static_cast<int16>(m.data1), 0.0f, velocity, 0, m.data1};
        }
        else
        {
            e.type = Event::kNoteOffEvent;
            e.noteOff = NoteOffEvent{0, static_cast<int16>(m.data1), velocity, m.data1, 0.0f};
        }
        m_hostOutputEvents->addEvent(e);
    }
    return length;
}
}  // namespace CorvaneAudio
