#include "hosts/vst2/VelmoraVst2Effect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "foundation/Platform.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "foundation/WorkerThread.h"
#include "hosts/vst2/VelmoraVst2Editor.h"
#include "hosts/vst2/Vst2Identity.h"
#include "hosts/vst2/Vst2MissingDataEffect.h"
#include "hosts/vst2/Vst2Module.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"
#include "presettree/Parameter.h"

namespace
{
constexpr int kLifeCycle = LOG_ERROR; // life-cycle messages are logged as important
constexpr VstInt32 kSynthSelector = VstMakeFourCC('s', 'y', 'n', 't');

// Copies at most 31 characters and a zero: the text limit the effect keeps to for every name.
void CopyName(char* to, const char* from)
{
    std::snprintf(to, 32, "%.31s", from ? from : "");
}

bool IsVstProgramsEnabled()
{
    const CSettingsFile* settings = GetEngineSettings();
    return settings && ParseBool(settings->GetString("Enable Vst Programs"), false);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    char product[128] = {};
    if (audioMaster)
        audioMaster(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f);
    product[sizeof(product) - 1] = 0;
    CMidiSynthEngine* engine = AcquireVst2ModuleEngine(product);
    if (!engine || !engine->IsInitialised())
    {
        // Without its data the plug-in still loads, silent, and says why.
        if (GetInstallDataFolder().empty())
        {
            ReportMissingInstallData();
            return new CVst2MissingDataEffect(audioMaster);
        }
        return nullptr;
    }
    CMidiSynthPlugin* synth = engine->CreateSynthInstance(0);
    if (!synth)
        return nullptr;
    CVelmoraVst2Effect* effect = new CVelmoraVst2Effect(audioMaster, synth, engine);
    NoteVst2ModuleActivity();
    return effect;
}

CVelmoraVst2Effect::CVelmoraVst2Effect(audioMasterCallback audioMaster, CMidiSynthPlugin* synth,
                                       CMidiSynthEngine* engine)
    : AudioEffectX(audioMaster, 1, kHostParameterCount), m_synth(synth), m_engine(engine),
      m_preset(synth ? synth->GetPreset() : nullptr)
{
    LogLine("Creating VST2 Plugin", kLifeCycle);
    if (m_preset)
    {
        m_preset->ResetToInitPreset(false);
        m_synth->SyncGlobalParametersFromEngine();
        m_preset->ApplyPendingChanges();
        m_preset->RebuildMidiLearnMap();
        m_synth->PublishHostParameters();
    }
    // Counted once: presets added later do not change what the host was told.
    setNumPrograms(GetProgramCount());
    if (audioMaster)
    {
        programsAreChunks(true);
        setNumOutputs(2);
        canProcessReplacing(true);
        setNumInputs(0);
        isSynth(true);
        setUniqueID(GetVst2Identity().uniqueId);
    }
    LogLine("VST2 plugin suspend", LOG_NORMAL);
    m_processingStarted = false;
    m_synth->StopPlayback();

    const size_t blockBytes = sizeof(VstEvents) + (kEventCapacity - 2) * sizeof(VstEvent*);
    m_vstEventBlock.reset(new unsigned char[blockBytes]());
    m_vstEvents = reinterpret_cast<VstEvents*>(m_vstEventBlock.get());
    m_vstMidiEvents.reset(new VstMidiEvent[kEventCapacity]());
    VstEvent** entries = VstEventEntries(m_vstEvents);
    for (int i = 0; i < kEventCapacity; ++i)
    {
        m_vstMidiEvents[i].type = kVstMidiType;
        m_vstMidiEvents[i].byteSize = sizeof(VstMidiEvent);
        entries[i] = reinterpret_cast<VstEvent*>(&m_vstMidiEvents[i]);
    }
    m_inputEvents.reset(new SMidiEvent[kEventCapacity]());
    m_outputEvents.reset(new SMidiEvent[kEventCapacity]());
    m_fifo.Clear();

    // The glue registers itself as the editor, which tells hosts there is one.
    new CVelmoraVST2Editor(this, synth);

    CopyName(m_programName, "New Preset");
    LoadDefaultPreset();
    LogLine("Created VST2 Plugin", kLifeCycle);
}

CVelmoraVst2Effect::~CVelmoraVst2Effect()
{
    LogLine("Terminating VST2 Plugin", kLifeCycle);
    // The engine's worker may still be loading a program or building voices for this instance:
    // that rewrites the tree the editor glue mirrors, so it ends before the glue goes.
    if (m_synth)
    {
        m_synth->WaitForWorkerProgramLoads();
        CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
        while (worker && worker->IsRunning() && m_synth->IsVoiceBuildPosted())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete editor;
    editor = nullptr;
    m_vstEvents = nullptr;
    m_vstEventBlock.reset();
    m_vstMidiEvents.reset();
    m_inputEvents.reset();
    m_outputEvents.reset();
    if (m_engine && m_synth)
        m_engine->RemoveSynthInstance(m_synth);
    LogLine("Terminated VST2 Plugin", kLifeCycle);
    NoteVst2ModuleActivity();
}

CVelmoraVST2Editor* CVelmoraVst2Effect::GetVst2Editor() const
{
    return static_cast<CVelmoraVST2Editor*>(editor);
}

bool CVelmoraVst2Effect::IsEditorOpen() const
{
    const CVelmoraVST2Editor* glue = GetVst2Editor();
    return glue && glue->IsOpen();
}

// The host's program n is program n of MIDI bank 0, as a MIDI program change on bank 0 is.
int CVelmoraVst2Effect::GetProgramCount() const
{
    const CPresetManager* presets = GetPresetManager();
    return IsVstProgramsEnabled() && presets ? std::max(0, presets->GetListedMidiProgramCount(0)) : 0;
}

void CVelmoraVst2Effect::LoadDefaultPreset()
{
    char name[64] = {};
    GetDefaultPreset(name);
    CPresetManager* presets = GetPresetManager();
    // The record stays readable for the whole load, whatever rebuilds run meanwhile.
    CPresetRecordsHold hold(presets);
    const SPresetInfo* preset = presets ? presets->FindPreset(name, 0) : nullptr;
    if (!preset)
        return;
    LogText("Loading default preset: ", LOG_NORMAL);
    LogLine(preset->name, LOG_NORMAL);
    // The results are not looked at: a default preset that fails to load leaves the initial one.
    if (preset->bankFile[0])
        m_synth->LoadPreset(preset->name, preset->bankFile, -1, nullptr, 1, 0);
    else
        m_synth->LoadPresetFile(preset->path, -1, nullptr, 1, false);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void CVelmoraVst2Effect::suspend()
{
    LogLine("VST2 plugin suspend", LOG_NORMAL);
    m_processingStarted = false;
    m_synth->StopPlayback();
}

void CVelmoraVst2Effect::resume()
{
    LogLine("VST2 plugin resume", LOG_NORMAL);
    m_fifo.Clear();
    m_pendingCount = 0;
    m_outputCount = 0;
    m_synth->StartPlayback(true, true, false);
    m_processingStarted = false;
    // Some hosts send MIDI only to plug-ins that asked for it.
    wantEvents();
}

void CVelmoraVst2Effect::setSampleRate(float rate)
{
    LogText("VST2 plugin setting sample rate to ", LOG_NORMAL);
    LogFloat(rate, LOG_NORMAL);
    LogLine(" Hz", LOG_NORMAL);
    const int hz = TruncToInt(rate);
    if (hz <= 0)
    {
        LogLine("VST2 plugin refused the sample rate", LOG_ERROR);
        return;
    }
    AudioEffectX::setSampleRate(rate);
    m_paceRate.store(static_cast<double>(hz), std::memory_order_relaxed);
    m_engine->SetSampleRate(hz, true);
    m_synth->SetSampleRate(hz, 1);
    m_fifo.DropBuffered();
}

void CVelmoraVst2Effect::setBlockSize(VstInt32 n)
{
    LogText("VST2 plugin setting block size to ", LOG_NORMAL);
    LogInt(n, LOG_NORMAL);
    LogLine(" samples", LOG_NORMAL);
    AudioEffectX::setBlockSize(n);
}

// ---------------------------------------------------------------------------------------------
// Render

// A host that answers the process level as unknown (Ardour) exports by freewheeling: it calls
// the blocks as fast as they render. Once the last calls brought at least twice as much audio as
// the time they took, the render counts as offline, so a load pending from a program change
// completes before the next block instead of the export beginning silent; when the calls fall
// back to their playing pace (a pause of a block and a half between two calls, or a window near
// real time) it is a realtime render again. A host that names its level is taken at its word.
bool CVelmoraVst2Effect::RendersOffline(VstInt32 frames)
{
    const VstInt32 level = getCurrentProcessLevel();
    if (level != kVstProcessLevelUnknown)
    {
        m_callCount = 0;
        m_freewheeling = false;
        return level == kVstProcessLevelOffline;
    }
    const double rate = m_paceRate.load(std::memory_order_relaxed);
    const double now = GetMicroseconds();
    const int slot = m_callCount % kPaceWindow;
    if (m_callCount >= kPaceWindow)
    {
        // The oldest call of the window and the audio handed out since it.
        const double span = now - m_callStarts[slot];
        double audio = 0.0;
        for (int i = 0; i < kPaceWindow; ++i)
            audio += static_cast<double>(m_callFrames[i]);
        audio *= 1.0e6 / rate;
        const int last = (m_callCount - 1) % kPaceWindow;
        const double gap = now - m_callStarts[last];
        const double lastBlock = static_cast<double>(m_callFrames[last]) * 1.0e6 / rate;
        if (!m_freewheeling && audio >= 2.0 * span)
            m_freewheeling = true;
        else if (m_freewheeling && (audio < 1.25 * span || gap >= 1.5 * lastBlock))
            m_freewheeling = false;
    }
    m_callStarts[slot] = now;
    m_callFrames[slot] = std::max<VstInt32>(frames, 0);
    // Counts on from the window's size, so the wrap never empties a full window.
    m_callCount = m_callCount >= 2 * kPaceWindow ? kPaceWindow + (m_callCount + 1) % kPaceWindow : m_callCount + 1;
    return m_freewheeling;
}

void CVelmoraVst2Effect::processReplacing(float**, float** outputs, VstInt32 frames)
{
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    m_audioThread.store(std::this_thread::get_id(), std::memory_order_release);
    const VstTimeInfo* time = getTimeInfo(0xffff);
    m_processingStarted = true;
    // Without time information the transport counts as stopped at the current tempo.
    const VstInt32 flags = time ? time->flags : 0;
    const VstInt32 previous = m_previousTimeFlags;
    m_previousTimeFlags = flags;
    m_synth->SetOfflineRendering(RendersOffline(frames));

    const bool playing = (flags & kVstTransportPlaying) != 0;
    const bool wasPlaying = (previous & kVstTransportPlaying) != 0;
    if (wasPlaying && !playing)
    {
        m_synth->RequestAllNotesOff(false);
    }
    else if (!wasPlaying && playing)
    {
        // Never waits for a load or an edit: a busy tree takes the start up at the next block.
        if (m_synth->GetTreeLock().TryEnter())
        {
            m_synth->UpdateRenderSettings();
            m_synth->Rewind();
            m_synth->UnlockPresetTree();
        }
        else
        {
            m_previousTimeFlags = previous;
        }
    }
    const float tempo = time ? static_cast<float>(time->tempo) : m_synth->GetTempoBeatsPerSecond() * 60.0f;
    const bool rolling = (flags & (kVstTransportPlaying | kVstTransportRecording)) != 0;
    const float position = (time && rolling) ? static_cast<float>(time->ppqPos) : -1.0f;
    m_synth->SetTransportInfo(tempo, position, time ? time->timeSigNumerator : 4,
                              time ? time->timeSigDenominator : 4);

    m_fifo.Process(outputs[0], outputs[1], frames, m_inputEvents.get(), &m_pendingCount, *this);
}

int CVelmoraVst2Effect::RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right,
                                        int hostOffset, int hostFrames)
{
    int frames = 0, internalBlock = 0;
    m_synth->GetHostBlockLayout(need, &frames, &internalBlock);
    m_synth->SetBlockSize(frames, internalBlock);
    // No audio input: the instance reads its shared silence.
    m_synth->ProcessBlock(events, eventCount, nullptr, nullptr, left, right, frames);

    m_outputCount = 0;
    m_synth->CollectOutputMidiEvents(&m_outputCount, m_outputEvents.get(), kEventCapacity);
    const bool midiOut = m_engine->GetGlobalSetting(kSettingMidiOutput) != 0;
    const int factor = std::max(1, m_synth->GetOversamplingFactor());
    const int count = midiOut ? std::clamp(m_outputCount, 0, kEventCapacity) : 0;
    for (int i = 0; i < count; ++i)
    {
        const SMidiEvent& e = m_outputEvents[i];
        VstMidiEvent& out = m_vstMidiEvents[i];
        // Frame k of this render plays at host offset hostOffset + k.
        const int64_t offset = hostOffset + static_cast<int64_t>(e.sampleOffset) / factor;
        out.deltaFrames = static_cast<VstInt32>(std::min<int64_t>(offset, hostFrames - 1));
        out.midiData[0] = static_cast<char>(e.status);
        out.midiData[1] = static_cast<char>(e.data1);
        out.midiData[2] = static_cast<char>(e.data2);
        out.midiData[3] = static_cast<char>(e.data3);
        out.noteLength = 0;
        out.detune = 0;
    }
    m_vstEvents->numEvents = count;
    sendVstEventsToHost(m_vstEvents);
    return frames;
}

VstInt32 CVelmoraVst2Effect::processEvents(VstEvents* events)
{
    if (!events)
        return 1;
    VstEvent* const* entries = VstEventEntries(events);
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = entries[i];
        if (!event || event->type != kVstMidiType)
            continue;
        if (m_pendingCount >= kEventCapacity)
        {
            ++m_droppedEvents;
            continue;
        }
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        uint8_t status = static_cast<uint8_t>(midi->midiData[0]);
        const uint8_t data1 = static_cast<uint8_t>(midi->midiData[1]);
        const uint8_t data2 = static_cast<uint8_t>(midi->midiData[2]);
        // Running status: a bare note on channel 1.
        if (status == 0 && data1 >= 1 && data1 <= 127)
            status = data2 ? kMidiNoteOn : kMidiNoteOff;
        SMidiEvent e{};
        e.sampleOffset = static_cast<uint32_t>(std::max(midi->deltaFrames, 0));
        e.status = status;
        e.data1 = data1;
        e.data2 = data2;
        e.data3 = static_cast<uint8_t>(midi->midiData[3]);
        m_inputEvents[m_pendingCount++] = e;
    }
    return 1;
}

void CVelmoraVst2Effect::SetEventList(const SMidiEvent* events, int count)
{
    const int n = events ? std::clamp(count, 0, kEventCapacity) : 0;
    if (n > 0)
        std::memcpy(m_inputEvents.get(), events, sizeof(SMidiEvent) * static_cast<size_t>(n));
    m_pendingCount = n;
}

// ---------------------------------------------------------------------------------------------
// Host parameters

CParameter* CVelmoraVst2Effect::GetTarget(VstInt32 index) const
{
    if (!m_preset || index < 0 || index >= kHostParameterCount)
        return nullptr;
    CHostParameter* slot = m_preset->GetHostParameter(index);
    return slot ? slot->GetTarget() : nullptr;
}

float CVelmoraVst2Effect::HostValue(const CParameter* target, float value)
{
    return target->IsEnableParameter() ? 1.0f - value : value;
}

void CVelmoraVst2Effect::SetTargetValue(CParameter* target, float value, bool smoothed, bool notify)
{
    // The render reads the ramp list and the editor ring under the tree lock: writers from other
    // threads take it too.
    const bool locked = !IsAudioThread();
    if (locked)
        m_synth->LockPresetTree();
    if (smoothed)
        m_synth->SetParameterSmoothed(target, value, notify ? 1u : 0u);
    else
        m_synth->SetParameterValue(target, value, notify);
    if (locked)
        m_synth->UnlockPresetTree();
}

float CVelmoraVst2Effect::HostSlotValue(VstInt32 index, float value) const
{
    return m_synth->IsHostParameterSwitch(index) ? 1.0f - value : value;
}

void CVelmoraVst2Effect::setParameter(VstInt32 index, float value)
{
    if (index < 0 || index >= kHostParameterCount || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    if (m_processingStarted.load())
    {
        // Once the render runs, changes reach it through its queue: no thread holds it up.
        m_synth->PostHostParameterChange(index, HostSlotValue(index, value),
                                         CHostParameterQueue::kSmoothed |
                                             (IsEditorOpen() ? CHostParameterQueue::kNotify : 0u));
        return;
    }
    // Nothing renders yet: the value is set at once.
    const CSlotReadScope tree(m_synth, !IsAudioThread());
    if (CParameter* target = tree.IsHeld() ? GetTarget(index) : nullptr)
    {
        SetTargetValue(target, HostValue(target, value), false, IsEditorOpen());
        m_synth->PublishHostParameters();
    }
}

float CVelmoraVst2Effect::getParameter(VstInt32 index)
{
    if (index < 0 || index >= kHostParameterCount)
        return 0.0f;
    if (!m_processingStarted.load())
    {
        const CSlotReadScope tree(m_synth, !IsAudioThread());
        CParameter* target = tree.IsHeld() ? GetTarget(index) : nullptr;
        return target ? HostValue(target, target->GetNormalizedValue()) : 0.0f;
    }
    return HostSlotValue(index, m_synth->GetHostParameterValue(index));
}

void CVelmoraVst2Effect::setParameterAutomated(VstInt32 index, float value)
{
    if (index < 0 || index >= kHostParameterCount || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    m_synth->PostHostParameterChange(index, value, CHostParameterQueue::kSmoothed);
    CallHost(audioMasterAutomate, index, 0, nullptr, HostSlotValue(index, value));
}

bool CVelmoraVst2Effect::canParameterBeAutomated(VstInt32 index)
{
    const CSlotReadScope tree(m_synth, !IsAudioThread());
    const CParameter* target = tree.IsHeld() ? GetTarget(index) : nullptr;
    const SParameterDefinition* definition = target ? target->GetDefinition() : nullptr;
    if (!definition)
        return false;
    const int type = definition->type;
    const bool automatableType = type == PT_CONTINUOUS || type == PT_MODULATEABLE || type == PT_DISCRETE ||
                                 type == PT_EASY;
    return automatableType && definition->arrayIndex < 0 && !definition->global;
}

void CVelmoraVst2Effect::getParameterLabel(VstInt32, char* label)
{
    label[0] = 0;
}

void CVelmoraVst2Effect::getParameterDisplay(VstInt32 index, char* text)
{
    char value[256] = {};
    const CSlotReadScope tree(m_synth, !IsAudioThread());
    if (CParameter* target = tree.IsHeld() ? GetTarget(index) : nullptr)
        target->GetValueText(value, 31, 0);
    value[sizeof(value) - 1] = 0;
    CopyName(text, value);
}

void CVelmoraVst2Effect::getParameterName(VstInt32 index, char* text)
{
    char name[256] = {};
    const CSlotReadScope tree(m_synth, !IsAudioThread());
    if (m_preset && tree.IsHeld() && index >= 0 && index < kHostParameterCount)
        if (CHostParameter* slot = m_preset->GetHostParameter(index))
            slot->GetDisplayName(name, 31);
    name[sizeof(name) - 1] = 0;
    CopyName(text, name);
}

// ---------------------------------------------------------------------------------------------
// Programs and state

// The host's program list selects a sound. A host that only says again which program is
// current after it restored a project (hosts do so around the restore) leaves that sound alone.
void CVelmoraVst2Effect::setProgram(VstInt32 program)
{
    if (program < 0 || program >= numPrograms || !m_synth || (m_stateRestored && program == curProgram))
        return;
    m_stateRestored = false;
    curProgram = program;
    char name[256] = {};
    if (const CPresetManager* presets = GetPresetManager())
        if (const SPresetInfo* info = presets->GetMidiProgram(0, program))
            std::snprintf(name, sizeof(name), "%s", info->name);
    // On the render's own thread the worker loads it; elsewhere it is in before this returns, so
    // the host reads the new values and an offline render's next block is the new sound.
    const bool here = !IsAudioThread();
    m_synth->SelectProgram(0, program, here);
    if (name[0])
        CopyName(m_programName, name);
    if (here)
        updateDisplay();
}

void CVelmoraVst2Effect::setProgramName(char* name)
{
    LogText("VST2 plugin setting program name to ", LOG_NORMAL);
    LogLine(name, LOG_NORMAL);
    CopyName(m_programName, name);
}

void CVelmoraVst2Effect::getProgramName(char* name)
{
    CopyName(name, m_programName);
}

bool CVelmoraVst2Effect::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    text[0] = 0;
    const CPresetManager* presets = GetPresetManager();
    if (!presets || !IsVstProgramsEnabled() || index < 0 || index >= numPrograms)
        return false;
    const SPresetInfo* info = presets->GetMidiProgram(0, index);
    CopyName(text, info ? info->name : "");
    return true;
}

VstInt32 CVelmoraVst2Effect::getChunk(void** data, bool)
{
    LogLine("Getting VST2 plugin data", LOG_NORMAL);
    *data = nullptr;
    if (IsEditorOpen())
        GetVst2Editor()->OnBeforePresetSaved();
    int size = 0;
    if (!m_synth->GetStateChunk(data, &size))
    {
        *data = nullptr;
        return 0;
    }
    return size;
}

VstInt32 CVelmoraVst2Effect::setChunk(void* data, VstInt32 byteSize, bool)
{
    LogLine("Setting VST2 plugin data", LOG_NORMAL);
    if (!data || byteSize < kChunkHeaderSize)
        return 0;
    SChunkFileHeader header;
    header.ReadFrom(static_cast<const uint8_t*>(data));
    int length = header.nameLength;
    if (length >= 128)
        length = 0;
    length = std::min(length, static_cast<int>(sizeof(header.name)));
    char name[32] = {};
    std::memcpy(name, header.name, static_cast<size_t>(length));
    if (m_synth->LoadPresetFromHostChunk(data, byteSize) != 0)
        return 0;
    // Named after the load: a refused chunk leaves the current sound and its name.
    CopyName(m_programName, name[0] ? name : "Unknown");
    m_stateRestored = true;
    return byteSize;
}

// ---------------------------------------------------------------------------------------------
// Identity, capabilities and vendor requests

bool CVelmoraVst2Effect::getEffectName(char* text)
{
    CopyName(text, GetVst2Identity().productName);
    return true;
}

bool CVelmoraVst2Effect::getVendorString(char* text)
{
    CopyName(text, "Corvane Audio");
    return true;
}

bool CVelmoraVst2Effect::getProductString(char* text)
{
    CopyName(text, GetVst2Identity().productName);
    return true;
}

VstInt32 CVelmoraVst2Effect::canDo(char* text)
{
    static const char* const kYes[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                       "sendVstEvents",    "sendVstMidiEvent",    "NKSCallbacks"};
    for (const char* yes : kYes)
        if (std::strcmp(text, yes) == 0)
            return 1;
    return 0;
}

VstIntPtr CVelmoraVst2Effect::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float)
{
    if (index == kSynthSelector)
        return reinterpret_cast<VstIntPtr>(m_synth);
    const uint32_t family = static_cast<uint32_t>(index) >> 16;
    const uint32_t selector = static_cast<uint32_t>(index) & 0xFFFF;
    auto* bytes = static_cast<uint8_t*>(ptr);
    auto put64 = [&](uint64_t v) { std::memcpy(bytes, &v, sizeof(v)); };
    switch (family)
    {
    case 0x4E49: // 'NI'
        if (!ptr)
            return 0;
        if (selector == 12 || selector == 13)
        {
            const uint32_t zero = 0;
            std::memcpy(bytes, &zero, sizeof(zero));
            return 1;
        }
        if (selector == 28)
        {
            bytes[0] = 1;
            return 1;
        }
        if (selector == 32)
        {
            put64(1);
            return 1;
        }
        return 0;
    case 0x4E69: // 'Ni'
    {
        uint64_t word = 0;
        uint8_t flag = 0;
        switch (selector)
        {
        case 12: word = 4, flag = 0; break;
        case 13: word = 4, flag = 1; break;
        case 28: word = 1, flag = 0; break;
        case 32: word = 8, flag = 1; break;
        default: return 0;
        }
        if (ptr)
        {
            put64(word);
            bytes[8] = flag;
        }
        return 1;
    }
    case 0x6E69: // 'ni'
        if (selector == 13)
            return ptr && value == 4 ? 1 : 0;
        if (selector == 32)
            return ptr && value == 8 ? 1 : 0;
        return 0;
    default:
        return 0;
    }
}
