#include "engine/MidiSynthPlugin.h"
#include "engine/StructureEdit.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/Biquad.h"
#include "dsp/Decimation.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/VectorOps.h"
#include "content/PresetManager.h"
#include "engine/EffectRacks.h"
#include "engine/GlobalMidiMappings.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPluginShared.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "foundation/Random.h"
#include "foundation/WorkerThread.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettings.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

using namespace MidiSynthPluginShared;

namespace
{
// Denormal results (squares of the anti-denormal noise, decaying tails) are flushed to zero for
// the length of a block, as audio threads do; the caller's floating-point mode is restored.
class CDenormalGuard
{
public:
    CDenormalGuard()
    {
#if defined(__SSE__)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | 0x8040u);
#endif
    }
    ~CDenormalGuard()
    {
#if defined(__SSE__)
        _mm_setcsr(m_saved);
#endif
    }

private:
    unsigned m_saved = 0;
};

// Set on a thread for the length of a real-time block: voices are not built or freed there.
thread_local bool t_realtimeBlock = false;

class CRealtimeBlockScope
{
public:
    explicit CRealtimeBlockScope(bool on) : m_saved(t_realtimeBlock) { t_realtimeBlock = on; }
    ~CRealtimeBlockScope() { t_realtimeBlock = m_saved; }
    CRealtimeBlockScope(const CRealtimeBlockScope&) = delete;
    CRealtimeBlockScope& operator=(const CRealtimeBlockScope&) = delete;

private:
    bool m_saved;
};

// The longest a block waits for a whole hold of the tree (a swap, a structural edit), as a share
// of its period: what is left still renders the block before the next one is due, so the wait
// costs nothing a listener hears. Only a hold past it (which no swap is) makes the block silent.
constexpr double kSwapWaitShareOfPeriod = 0.5;

inline void SpinPause()
{
    for (int i = 0; i < 16; ++i)
        _mm_pause();
}

bool IsNeverLearnt(int n)
{
    return n == 0 || n == 32 || (n >= 64 && n <= 69) || (n >= 96 && n <= 101) || (n >= 121 && n <= 127);
}
}

// ---------------------------------------------------------------------------------------------
// Block processing

bool CMidiSynthPlugin::ProcessBlock(SMidiEvent* events, int eventCount, const float* inLeft,
                                    const float* inRight, float* outLeft, float* outRight, int frames)
{
    // Before the block counts as running: a load that began in realtime still sees the render
    // idle and stops waiting for its fade-out.
    // A program change the worker's ring had no room for goes now.
    if (m_queuedProgram.load(std::memory_order_relaxed) >= 0)
        HandQueuedProgramToWorker();
    if (m_offline.load(std::memory_order_relaxed))
    {
        WaitForLoadsBeforeOfflineBlock();
        LoadOfflineProgramChanges(events, eventCount);
    }
    // A render inside a long block (a loaded machine, a sanitizer build) is not a stopped one:
    // a waiting load sees the block running and counts idle time only between blocks.
    struct SInBlock
    {
        std::atomic<bool>& running;
        explicit SInBlock(std::atomic<bool>& flag) : running(flag) { running.store(true, std::memory_order_seq_cst); }
        ~SInBlock() { running.store(false, std::memory_order_seq_cst); }
    } inBlock(m_renderInBlock);
    m_lastBlockMicroseconds.store(static_cast<int64_t>(GetMicroseconds()), std::memory_order_relaxed);
    if (!EnterRender())
    {
        // A load runs or another thread edits the tree: this block is silent, never late.
        m_silencedBlocks.fetch_add(1, std::memory_order_relaxed);
        CountProcessedBlock();
        m_outputMidiCount = 0;
        m_outputMidiAny = false;
        DeferBlockEvents(events, eventCount);
        m_blockSizeMatches = frames == m_hostBlock && frames > 0;
        if (frames > 0)
            SilenceBlock(outLeft, outRight, frames);
        return m_blockSizeMatches;
    }
    const double started = GetMicroseconds();
    // An offline block has no deadline and builds what it needs itself, in order.
    const CRealtimeBlockScope realtime(!m_offline);
    ApplyHostParameterChanges();
    ApplyEditorValues();
    const CDenormalGuard denormals;
    if (!inLeft)
        inLeft = g_zeroBuffer;
    if (!inRight)
        inRight = g_zeroBuffer;
    m_monoInput = inLeft == inRight;
    m_inputLeft = inLeft;
    m_inputRight = inRight;
    m_outLeft = outLeft;
    m_outRight = outRight;
    UpdateRenderSettings();

    m_outputMidiCount = 0;
    m_outputMidiAny = false;
    if (frames != m_hostBlock || frames <= 0)
    {
        m_blockSizeMatches = false;
        if (frames > 0)
        {
            std::memset(outLeft, 0, sizeof(float) * static_cast<size_t>(frames));
            std::memset(outRight, 0, sizeof(float) * static_cast<size_t>(frames));
        }
        LeaveRender();
        return false;
    }
    m_blockSizeMatches = true;

    // The host list is copied so that ring and trigger events can be appended within bounds.
    // Events deferred from silent blocks come first, at the block's start.
    int count = m_deferredCount;
    std::copy(m_deferredEvents, m_deferredEvents + count, m_blockEvents);
    m_deferredCount = 0;
    const int given = events ? std::clamp(eventCount, 0, kEventCapacity - count) : 0;
    std::copy(events, events + given, m_blockEvents + count);
    count += given;
    // The preview chord's notes when due, in host samples like the host's events.
    AppendPreviewChordEvents(m_blockEvents, &count);
    for (int i = 0; i < count; ++i)
    {
        const uint32_t given = m_blockEvents[i].sampleOffset; // packed field: read by value
        const uint32_t offset = std::min(given, static_cast<uint32_t>(m_hostBlock - 1));
        m_blockEvents[i].sampleOffset = offset * static_cast<uint32_t>(m_factor);
    }
    ProcessAudioInput(m_blockEvents, &count);
    (this->*m_intake)(m_blockEvents, count);

    const float* left = m_inputLeft;
    const float* right = m_inputRight;
    const int internal = m_subBlock * m_factor;
    for (int i = 0; i < m_subBlocksPerBlock; ++i)
    {
        m_inputLevel = m_inputLevels[i];
        RenderSubBlock(i, left, right, outLeft, outRight);
        MixPreview(outLeft, outRight, m_subBlock);
        CPeakDetector::Process(outLeft, outRight, m_subBlock);
        StepLevelMeasurement(outLeft, outRight);
        if (left != g_zeroBuffer)
            left += internal;
        if (right != g_zeroBuffer)
            right += internal;
        m_samplePosition.store(m_samplePosition.load(std::memory_order_relaxed) + m_subBlock, std::memory_order_relaxed);
        outLeft += m_subBlock;
        outRight += m_subBlock;
    }

    // While the editor is open, parameters driven by controllers report their new values.
    if (m_editorOpen && m_root)
    {
        for (int i = 0; i < m_rampCount; ++i)
        {
            const int index = m_rampList[i];
            const SMidiLearnCell* cell =
                m_root->GetMidiLearnCell(index % kControllersPerChannel, index / kControllersPerChannel);
            for (int p = 0; cell && p < cell->count && p < 8; ++p)
                if (cell->parameters[p])
                    NotifyParameterChange(cell->parameters[p], cell->names[p], -1.0f);
        }
    }
    // Ramps that ended leave their lists.
    int kept = 0;
    for (int i = 0; i < m_rampCount; ++i)
    {
        const int index = m_rampList[i];
        if (m_rampSteps[index] > 0)
        {
            m_rampList[kept] = static_cast<int16_t>(index);
            m_rampPosition[index] = kept++;
        }
        else
        {
            m_rampPosition[index] = -1;
        }
    }
    m_rampCount = kept;
    kept = 0;
    for (int i = 0; i < m_smoothedCount; ++i)
    {
        if (m_smoothed[i]->GetRampSlot() < 0)
            continue;
        m_smoothed[i]->SetRampSlot(kept);
        m_smoothedFlags[kept] = m_smoothedFlags[i];
        m_smoothed[kept++] = m_smoothed[i];
    }
    m_smoothedCount = kept;

    if (m_editorOpen)
    {
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            if (!m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* out = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&out);
            for (int e = 0; e < n; ++e)
            {
                const int kind = out[e].status & kMidiKindMask;
                if (out[e].status >= kMidiSystem ||
                    !(kind == kMidiNoteOff || kind == kMidiNoteOn || kind == kMidiControlChange ||
                      kind == kMidiChannelPressure || kind == kMidiPitchBend))
                    continue;
                SMidiEventPayload payload{};
                payload.status = out[e].status;
                payload.data1 = out[e].data1;
                payload.data2 = out[e].data2;
                payload.data3 = out[e].data3;
                payload.samplePosition = static_cast<int32_t>(out[e].time);
                // The editor's note views follow the layer and the playing steps from these.
                payload.values[0] = out[e].layerIndex;
                payload.values[1] = out[e].arpeggiatorStep;
                payload.values[2] = out[e].sequencerStep;
                m_toEditor.PostMidiEvent(payload);
            }
        }
    }

    if (ScrubNonFinite(m_outLeft, m_outRight, frames))
        ResetAfterNonFinite();
    PublishHostParametersAtBlockEnd();
    PublishVoiceCount();
    m_outputMidiAny = GatherOutputMidiEvents(&m_outputMidiCount, m_outputMidi, kEventCapacity);

    const double elapsed = GetMicroseconds() - started;
    const double budget = static_cast<double>(frames) * 1000000.0 / std::max(1, m_sampleRate);
    m_loadRing[m_loadIndex].store(static_cast<float>(std::min(100.0, 100.0 / budget * elapsed)),
                                  std::memory_order_relaxed);
    m_loadIndex = (m_loadIndex + 1) & 63;
    const bool programPending = m_pendingProgram >= 0;
    const int program = m_pendingProgram, bank = m_pendingBank;
    m_pendingProgram = -1;
    CountProcessedBlock();
    LeaveRender();

    if (programPending)
        LoadOfflineProgram(bank, program);
    return true;
}

// A note given while the tree was busy still starts, and one released then still ends. A note
// both given and released in the silence is dropped: replayed at once it would only start a
// release tail, and a long load would pile up a voice for every such note (unless the sustain
// pedal holds it).
void CMidiSynthPlugin::DeferBlockEvents(const SMidiEvent* events, int count)
{
    if (!events)
        return;
    count = std::max(count, 0);
    if (m_deferredCount == 0)
        m_deferredPedalDown = m_pedalDown;
    for (int i = 0; i < count; ++i)
    {
        SMidiEvent event = events[i];
        event.sampleOffset = 0;
        const uint8_t kind = event.status & 0xF0;
        if (kind == 0xB0 && event.data1 == 64)
            m_deferredPedalDown = event.data2 >= 64;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && event.data2 == 0);
        if (noteOff && !m_deferredPedalDown)
        {
            int on = m_deferredCount - 1;
            for (; on >= 0; --on)
            {
                const SMidiEvent& e = m_deferredEvents[on];
                if (e.status == (0x90 | (event.status & 0x0F)) && e.data1 == event.data1 && e.data2 > 0)
                    break;
                // A release of the same note in between: this note-off ends an older note.
                if ((e.status & 0x0F) == (event.status & 0x0F) && e.data1 == event.data1 &&
                    ((e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90))
                {
                    on = -1;
                    break;
                }
            }
            if (on >= 0)
            {
                std::copy(m_deferredEvents + on + 1, m_deferredEvents + m_deferredCount, m_deferredEvents + on);
                --m_deferredCount;
                continue;
            }
        }
        if (m_deferredCount >= kEventCapacity)
            break;
        m_deferredEvents[m_deferredCount++] = event;
    }
}

// The count is stored before the waiters are read, and a waiter counts itself before it reads the
// count (both sequentially consistent): either the render sees the waiter or the waiter sees
// the new count.
void CMidiSynthPlugin::CountProcessedBlock()
{
    m_lastBlockMicroseconds.store(static_cast<int64_t>(GetMicroseconds()), std::memory_order_relaxed);
    m_processedBlocks.fetch_add(1, std::memory_order_seq_cst);
    if (m_blockWaiters.load(std::memory_order_seq_cst) > 0)
        WakeWaiters(m_processedBlocks);
}

bool CMidiSynthPlugin::MayBuildVoicesHere() const
{
    if (!t_realtimeBlock)
        return true;
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    // Without a worker (an instance of no engine) nothing else would build them.
    return !worker || !worker->IsRunning();
}

bool CMidiSynthPlugin::EnterRender()
{
    // An offline render has no deadline: it waits for the tree like any other reader.
    if (m_offline)
    {
        LockPresetTree();
        while (IsLoadSilent())
        {
            UnlockPresetTree();
            std::this_thread::yield();
            LockPresetTree();
        }
        m_renderHoldsTree = true;
        return true;
    }
    m_renderHoldsTree = false;
    if (IsLoadSilent())
        return false;
    // Only the render lock: readers beside it (the editor's idle pass) never hold it. A whole
    // hold of the tree is a swap or a structural edit; the block waits for it, within a share of
    // its period that leaves the block on time, and is silent (counted) only past that.
    CLock& render = GetRenderLock();
    if (!render.TryEnter())
    {
        const double started = GetMicroseconds();
        const double period = 1000000.0 * std::max(1, m_hostBlock) / std::max(1, m_sampleRate);
        const double limit = kSwapWaitShareOfPeriod * period;
        bool entered = false;
        double waited = 0.0;
        while (!entered && waited < limit && !IsLoadSilent())
        {
            SpinPause();
            entered = render.TryEnter();
            waited = GetMicroseconds() - started;
        }
        if (!entered)
            return false;
        m_swapWaitedBlocks.fetch_add(1, std::memory_order_relaxed);
        const uint32_t micros = static_cast<uint32_t>(std::max(0.0, waited));
        if (micros > m_longestSwapWait.load(std::memory_order_relaxed))
            m_longestSwapWait.store(micros, std::memory_order_relaxed);
    }
    // A load that reached its silence between the check and the lock is not read into.
    if (IsLoadSilent())
    {
        render.Leave();
        return false;
    }
    return true;
}

namespace
{
constexpr int64_t kLongestGapAlignedPeriodMicros = 25000;
}

void CMidiSynthPlugin::BeforeWholeTreeHold(void* context)
{
    auto* synth = static_cast<CMidiSynthPlugin*>(context);
    if (TakesBlockGapTurn(synth))
        synth->WaitForBlockGap();
}

// A block that meets a whole hold waits for it within a share of its period. An edit's hold that
// starts at a random point of the period leaves the block only that share; one that starts as a
// block ends leaves it the rest of the period too. So the edit waits for the end of the block
// that runs (or, between blocks, of the next one unless one ended just now), at most two periods:
// a render that stops is not waited for. Loads, offline renders and a stopped render need none.
void CMidiSynthPlugin::WaitForBlockGap()
{
    const int block = m_publishedHostBlock.load(std::memory_order_relaxed);
    if (block <= 0 || m_offline.load(std::memory_order_relaxed) || IsLoadSilent() || !IsRenderRunning())
        return;
    const int64_t period = static_cast<int64_t>(1000000.0 * block / std::max(1, m_sampleRate));
    // A long period's share outlasts any edit's hold: the editor does not wait a long block out.
    if (period > kLongestGapAlignedPeriodMicros)
        return;
    m_blockWaiters.fetch_add(1, std::memory_order_seq_cst);
    // The count before the block's state: a block that ends after this look moves the count.
    const uint32_t seen = m_processedBlocks.load(std::memory_order_seq_cst);
    const int64_t now = static_cast<int64_t>(GetMicroseconds());
    const bool inBlock = m_renderInBlock.load(std::memory_order_seq_cst);
    const int64_t sinceEnd = now - m_lastBlockMicroseconds.load(std::memory_order_relaxed);
    if (inBlock || sinceEnd >= period / 4)
    {
        const int64_t until = now + 2 * period;
        for (;;)
        {
            const int64_t left = until - static_cast<int64_t>(GetMicroseconds());
            if (m_processedBlocks.load(std::memory_order_seq_cst) != seen || left <= 0)
                break;
            WaitForChange(m_processedBlocks, seen, left);
        }
    }
    m_blockWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

void CMidiSynthPlugin::LeaveRender()
{
    if (m_renderHoldsTree)
    {
        m_renderHoldsTree = false;
        UnlockPresetTree();
    }
    else
    {
        GetRenderLock().Leave();
    }
}

bool CMidiSynthPlugin::IsRenderRunning() const
{
    if (m_renderInBlock.load(std::memory_order_seq_cst))
        return true;
    const int64_t last = m_lastBlockMicroseconds.load(std::memory_order_relaxed);
    return last != 0 && static_cast<int64_t>(GetMicroseconds()) - last < 250000;
}

bool CMidiSynthPlugin::IsRenderValueParameter(const CParameter* parameter)
{
    // Globals are the engine's settings (saved with its configuration), interface states are
    // the editor's own: neither is the render's to apply.
    return parameter && parameter->IsBound() && !parameter->IsGlobal() && parameter->GetType() != PT_USER_INTERFACE &&
           parameter->GetType() != PT_HOST && IsEditorRingType(parameter->GetType());
}

bool CMidiSynthPlugin::PostEditorValue(CParameter* parameter, float scaledValue, bool smoothed)
{
    if (!IsRenderValueParameter(parameter) || !std::isfinite(scaledValue))
        return false;
    CEditorValueQueue::SEntry entry;
    entry.parameter = parameter;
    entry.root = m_root;
    entry.stamp = m_root ? m_root->GetKeyMapStamp() : 0;
    entry.idHash = parameter->GetIdHash();
    entry.value = scaledValue;
    entry.flags = CEditorValueQueue::kScaled | (smoothed ? CEditorValueQueue::kSmoothed : 0u);
    const bool posted = m_editorValues.Post(entry);
    // No render to apply it (a stopped host, a full ring): the values waiting and this one are
    // applied here, in order, under the whole tree lock.
    if (!posted || !IsRenderRunning())
    {
        LockPresetTree();
        // No render carries a ramp: the values are set as they are.
        ApplyEditorValues(false);
        if (!posted)
            parameter->SetValue(scaledValue, false, false);
        UnlockPresetTree();
    }
    return true;
}

void CMidiSynthPlugin::ApplyEditorValues(bool smoothed)
{
    m_editorValues.Drain([this, smoothed](const CEditorValueQueue::SEntry& entry) {
        // The tree's nodes change only under the whole lock, which the caller keeps out: a stamp
        // that still holds vouches for the parameter; after a change, only a parameter the
        // tree still lists is touched.
        if (entry.root != m_root || !m_root)
        {
            m_editorValues.CountDropped();
            return;
        }
        if (entry.stamp != m_root->GetKeyMapStamp() &&
            (!m_root->HoldsParameter(entry.parameter) || entry.parameter->GetIdHash() != entry.idHash))
        {
            m_editorValues.CountDropped();
            return;
        }
        CParameter* parameter = entry.parameter;
        const float normalized = (entry.flags & CEditorValueQueue::kScaled) ? parameter->ScaledToNormalized(entry.value)
                                                                            : entry.value;
        if (smoothed && (entry.flags & CEditorValueQueue::kSmoothed) && parameter->IsModulateable())
            SetParameterSmoothed(parameter, normalized, 0);
        else if (entry.flags & CEditorValueQueue::kScaled)
            parameter->SetValue(entry.value, false, false);
        else
            parameter->SetNormalizedValue(normalized, false);
    });
}

// A load runs and its fade-out has ended: the render plays the silence without the tree. While
// the fade-out still runs, the render keeps carrying it whenever the tree is free.
bool CMidiSynthPlugin::IsLoadSilent() const
{
    return m_loadsRunning.load(std::memory_order_acquire) > 0 && m_outputFader.GetState() == CFader::kOff;
}

void CMidiSynthPlugin::SilenceBlock(float* left, float* right, int frames)
{
    std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
    if (right != left)
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
}

void CMidiSynthPlugin::ApplyHostParameterChanges()
{
    m_hostChanges.Drain([this](int slot, float value, uint32_t flags) {
        CHostParameter* host = m_preset ? m_preset->GetHostParameter(slot) : nullptr;
        CParameter* target = host ? host->GetTarget() : nullptr;
        if (!target)
            return;
        if (flags & CHostParameterQueue::kSmoothed)
            SetParameterSmoothed(target, value, (flags & CHostParameterQueue::kNotify) ? 1u : 0u);
        else
            SetParameterValue(target, value, (flags & CHostParameterQueue::kNotify) != 0);
    });
}

// Slots whose change still waits keep the value their poster published; a slot without a target
// reads 0, as it does before the first block.
void CMidiSynthPlugin::PublishHostParametersAtBlockEnd()
{
    if (!m_preset)
        return;
    uint64_t switches = 0, targets = 0;
    for (int slot = 0; slot < CHostParameterQueue::kSlotCount; ++slot)
    {
        CHostParameter* host = m_preset->GetHostParameter(slot);
        CParameter* target = host ? host->GetTarget() : nullptr;
        if (!target)
        {
            m_hostValues[slot].store(0.0f, std::memory_order_relaxed);
            continue;
        }
        targets |= uint64_t(1) << slot;
        if (target->IsEnableParameter())
            switches |= uint64_t(1) << slot;
        if (!m_hostChanges.IsPending(slot))
            m_hostValues[slot].store(target->GetNormalizedValue(), std::memory_order_relaxed);
    }
    m_hostSwitchMask.store(switches, std::memory_order_relaxed);
    m_hostTargetMask.store(targets, std::memory_order_relaxed);
}

bool CMidiSynthPlugin::ScrubNonFinite(float* left, float* right, int frames)
{
    if (IsFiniteBlock(left, frames) && IsFiniteBlock(right, frames))
        return false;
    SilenceBlock(left, right, frames);
    m_nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CMidiSynthPlugin::ScrubLayerOutput(int layer, int frames)
{
    float* left = m_layerOutputs + layer * kLayerBufferFloats;
    if (m_layers[layer]->TakeNonFinite())
    {
        SilenceBlock(left, left + kLayerChannelFloats, frames);
        m_nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    else if (!ScrubNonFinite(left, left + kLayerChannelFloats, frames))
    {
        return;
    }
    // The layer's voices and effects carried the value: they start afresh.
    m_layers[layer]->StartPlayback(true);
}

// The whole instance starts afresh, quietly: what carries state from block to block.
void CMidiSynthPlugin::ResetAfterNonFinite()
{
    for (CMidiLayer* layer : m_layers)
        layer->StartPlayback(true);
    for (IEffectRack* rack : m_fxRacks)
        if (rack)
        {
            rack->Reset();
            rack->ClearBuffers();
        }
    ClearFloats(m_busIn1, 8192);
    ClearFloats(m_busIn2, 8192);
    ClearFloats(m_busOut1, 8192);
    ClearFloats(m_busOut2, 8192);
    m_limiterEnvelope = m_limiterHeldPeak = 0.0f;
    m_limiterCounter = 0;
    if (m_decimator)
        m_decimator->Reset();
}

bool CMidiSynthPlugin::PostProgramToWorker(int bank, int program)
{
    // The message holds a reference: the instance outlives it even when the host lets go first.
    if (!m_engine->GetWorkerThread()->GetMessageQueue()->PostMidiProgram(this, static_cast<int16_t>(bank),
                                                                         static_cast<int16_t>(program), this))
        return false;
    m_workerProgramsPosted.fetch_add(1, std::memory_order_release);
    return true;
}

void CMidiSynthPlugin::QueueProgramForWorker(int bank, int program)
{
    m_queuedProgram.store((bank << 16) | program, std::memory_order_release);
    HandQueuedProgramToWorker();
}

// Lock-free: a thread that finds another handing over leaves the slot to it, and that one looks
// at the slot again after its post.
void CMidiSynthPlugin::HandQueuedProgramToWorker()
{
    while (m_queuedProgram.load(std::memory_order_acquire) >= 0)
    {
        if (m_handingProgram.test_and_set(std::memory_order_acquire))
            return;
        const int key = m_queuedProgram.exchange(-1, std::memory_order_acq_rel);
        CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
        bool posted = key < 0;
        if (key >= 0 && worker && worker->IsRunning())
            posted = PostProgramToWorker(key >> 16, key & 0xFFFF);
        if (!posted)
        {
            // Still no room: it waits, unless a newer change took the slot meanwhile.
            int none = -1;
            m_queuedProgram.compare_exchange_strong(none, key, std::memory_order_acq_rel);
        }
        m_handingProgram.clear(std::memory_order_release);
        if (!posted)
            return;
    }
}

// An offline program change is loaded by the engine's worker while this thread, no longer
// holding the tree lock, waits for every load it has handed over: the block returns only once
// the new preset is in, so the next block renders it. Offline rendering has no deadline, and
// the wait neither allocates nor starts a thread. Without a running worker it loads here.
void CMidiSynthPlugin::LoadOfflineProgram(int bank, int program)
{
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    if (!worker || !worker->IsRunning() || !PostProgramToWorker(bank, program))
    {
        LoadPresetFromMidiProgram(bank, program);
        return;
    }
    // A worker that never finishes (stuck in another job) must not hang the render for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_offlineWaitLimitMs);
    while (static_cast<int32_t>(m_workerProgramsPosted.load(std::memory_order_relaxed) -
                                m_workerProgramsDone.load(std::memory_order_acquire)) > 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            m_offlineWaitTimeouts.fetch_add(1, std::memory_order_relaxed);
            LogLine("Offline program change: the load did not finish in time, rendering goes on", LOG_ERROR);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int CMidiSynthPlugin::SelectProgram(int bank, int program, bool here)
{
    if (bank < 0 || bank > 127 || program < 0 || program > 0x7FFF)
        return -1;
    m_programKey.store((bank << 16) | program, std::memory_order_release);
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    if (!here && worker && worker->IsRunning())
    {
        // A full ring keeps it for the next block: the caller may be a render thread.
        QueueProgramForWorker(bank, program);
        return 0;
    }
    return LoadPresetFromMidiProgram(bank, program);
}

// Offline rendering has no deadline: waiting here costs the export time, never a dropout, and
// the block then renders the sound that was asked for rather than a load's silence.
void CMidiSynthPlugin::WaitForLoadsBeforeOfflineBlock()
{
    auto busy = [this] {
        return m_loadsRunning.load(std::memory_order_acquire) > 0 ||
               m_loadRequests.load(std::memory_order_acquire) != m_loadsReturned.load(std::memory_order_acquire) ||
               static_cast<int32_t>(m_workerProgramsPosted.load(std::memory_order_acquire) -
                                    m_workerProgramsDone.load(std::memory_order_acquire)) > 0;
    };
    if (!busy())
        return;
    CVelmoraWorkerThread* worker = m_engine ? m_engine->GetWorkerThread() : nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_offlineWaitLimitMs);
    while (busy())
    {
        // Handed to a worker that no longer runs: nobody will load it.
        const bool onlyWorker = m_loadsRunning.load(std::memory_order_acquire) == 0 &&
                                m_loadRequests.load(std::memory_order_acquire) ==
                                    m_loadsReturned.load(std::memory_order_acquire);
        if (onlyWorker && (!worker || !worker->IsRunning()))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            m_offlineWaitTimeouts.fetch_add(1, std::memory_order_relaxed);
            LogLine("Offline render: a preset load did not finish in time, rendering goes on", LOG_ERROR);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// An offline block's program changes are loaded before the block renders, in order and with
// the bank selects before them, so the block already plays the new sound (from its fade-in): an
// export right after a change never begins with the old sound. The intake then finds each
// program current and loads nothing more.
void CMidiSynthPlugin::LoadOfflineProgramChanges(const SMidiEvent* events, int eventCount)
{
    if (!events || eventCount <= 0)
        return;
    int msb = m_bankMsb, lsb = m_bankLsb;
    CPresetManager* presets = nullptr;
    for (int i = 0; i < std::min(eventCount, kEventCapacity); ++i)
    {
        const SMidiEvent& e = events[i];
        const int kind = e.status & kMidiKindMask;
        if (kind == kMidiControlChange && e.data1 == 0)
            msb = e.data2;
        else if (kind == kMidiControlChange && e.data1 == 32)
            lsb = e.data2;
        else if (kind == kMidiProgramChange)
        {
            if (!presets && m_engine)
                presets = GetPresetManager();
            int p = e.data1;
            if (presets && presets->GetMidiBankSize(msb) > 128)
                p = lsb * 128 + e.data1;
            const int key = (msb << 16) | p;
            if (m_programKey.exchange(key, std::memory_order_acq_rel) != key)
                LoadOfflineProgram(msb, p);
        }
    }
}

void CMidiSynthPlugin::ProcessAudioInput(SMidiEvent* events, int* eventCount)
{
    const bool connected = m_inputLeft != g_zeroBuffer;
    const int mode = std::clamp(m_master.inputFilterMode, 0, 3);
    CBiquadFilter sections[2];
    if (connected && mode > 0)
    {
        const float* cutoff = m_rateTables.Get() ? m_rateTables->CutoffTables64[0].data() : nullptr;
        auto corner = [&](int raw) {
            const int index = (std::clamp(raw, 0, kParameterFullScale) * 8190) >> 14;
            return cutoff ? std::clamp(cutoff[index], 1e-5f, 50.0f) : 0.5f;
        };
        if (mode == 2)
            DesignButterworthHighPass(2, corner(m_master.inputCutoff1), &sections[0]);
        else
            DesignButterworthLowPass(2, corner(m_master.inputCutoff1), &sections[0]);
        if (mode == 1)
            DesignButterworthLowPass(2, corner(m_master.inputCutoff2), &sections[1]);
        else
            DesignButterworthHighPass(2, corner(m_master.inputCutoff2), &sections[1]);
    }
    const float* coefficients = m_rateTables.Get() ? m_rateTables->SmoothingCoefficientTable : nullptr;
    const float attack = coefficients ? coefficients[std::clamp(m_master.inputAttack, 0, 127)] : 0.9f;
    const float release = coefficients ? coefficients[std::clamp(m_master.inputRelease, 0, 127)] : 0.999f;
    const float gain = m_master.inputGain;
    const float* noise = g_noiseTable;
    auto run = [](const CBiquadFilter& f, float* st, float x) {
        const float y = f.b0 * x + f.b1 * st[0] + f.b2 * st[1] + f.a1 * st[2] + f.a2 * st[3];
        st[1] = st[0];
        st[0] = x;
        st[3] = st[2];
        st[2] = y;
        return y;
    };
    for (int i = 0; i < m_subBlocksPerBlock && i < kMaxHostBlock / 16; ++i)
    {
        float level = 0.0f;
        if (connected)
        {
            const float* left = m_inputLeft + i * m_subBlock;
            const float* right = m_inputRight + i * m_subBlock;
            for (int n = 0; n < m_subBlock; ++n)
            {
                float x = 0.0f;
                for (int c = 0; c < (m_monoInput ? 1 : 2); ++c)
                {
                    float v = (c ? right : left)[n] * gain;
                    if (mode > 0)
                        v = run(sections[1], m_inputState[c][1], run(sections[0], m_inputState[c][0], v));
                    x = std::max(x, std::fabs(v));
                }
                x += noise[n & 1023];
                const float a = m_follower >= x ? release : attack;
                m_follower = x * (1.0f - a) + a * m_follower;
                level = std::max(level, m_follower);
            }
        }
        m_inputLevels[i] = level;

        // Trigger note from the input level.
        const int note = m_master.triggerNote;
        const uint32_t offset = static_cast<uint32_t>(i * m_subBlock * m_factor);
        if (note > 0 && level > m_master.inputThreshold + 0.001f)
        {
            if (!m_triggerSounding && *eventCount < kEventCapacity)
            {
                events[(*eventCount)++] =
                    MakeMidiEvent(kMidiNoteOn, static_cast<uint8_t>(std::clamp(note + 23, 0, 127)),
                                  static_cast<uint8_t>(std::clamp(m_master.triggerVelocity, 1, 127)), offset);
                m_triggerSounding = true;
                m_triggerState = 1;
            }
            else
            {
                m_triggerState = 3;
            }
        }
        else if (m_triggerSounding && *eventCount < kEventCapacity)
        {
            events[(*eventCount)++] =
                MakeMidiEvent(kMidiNoteOff, static_cast<uint8_t>(std::clamp(note + 23, 0, 127)), 0, offset);
            m_triggerSounding = false;
            m_triggerState = 2;
        }
        else
        {
            m_triggerState = 0;
        }
    }
    if (m_factor > 1)
    {
        if (!connected)
        {
            m_inputLeft = m_inputRight = GetDenormalNoiseBlock();
        }
        else
        {
            m_upsamplers[0]->Process(m_inputLeft, m_upsampledLeft, m_hostBlock);
            if (!m_monoInput)
                m_upsamplers[1]->Process(m_inputRight, m_upsampledRight, m_hostBlock);
            m_inputLeft = m_upsampledLeft;
            m_inputRight = m_monoInput ? m_upsampledLeft : m_upsampledRight;
        }
    }
}

bool CMidiSynthPlugin::IsEditorRingType(int parameterType)
{
    switch (parameterType)
    {
    case PT_WAVEFORM:
    case PT_MODULATION_SOURCE:
    case PT_MODULATION_TARGET:
    case PT_STRING:
    case PT_DYNAMIC_LIST:
    case PT_FX_INSERT:
    case PT_MODULE_PORT:
    case PT_OTHER:
        return false;
    default:
        return true;
    }
}

bool CMidiSynthPlugin::PostEditorParameterChange(CParameter* parameter, float value)
{
    if (!parameter)
        return false;
    if (!IsEditorRingType(parameter->GetType()))
    {
        LockPresetTree();
        parameter->SetNormalizedValue(value, false);
        UnlockPresetTree();
        return true;
    }
    // The ring names the parameter by its whole dotted path, which the root finds.
    char nodePath[64] = {};
    if (CChunkInstance* owner = parameter->GetOwner())
        owner->GetKeyPath(nodePath, nullptr, sizeof(nodePath), '.', 0);
    char path[128];
    const int length = std::snprintf(path, sizeof(path), "%s%s%s", nodePath, nodePath[0] ? "." : "", parameter->GetId());
    if (length < 0 || length >= int(sizeof(SParameterChangePayload::keyPath)))
    {
        // A path the ring's message cannot hold whole would name another parameter.
        LockPresetTree();
        parameter->SetNormalizedValue(value, false);
        UnlockPresetTree();
        return true;
    }
    return m_fromEditor.PostParameterChange(path, value);
}

void CMidiSynthPlugin::DrainEditorRing(SMidiEvent* events, int* eventCount)
{
    while (SQueueMessage* message = m_fromEditor.Read())
    {
        if (message->type == kMsgParameterChange)
        {
            // A parameter set by its dotted name, without notification. Kinds whose change
            // allocates or rebuilds (insert slots make and drop effect nodes) are left out.
            SParameterChangePayload change;
            std::memcpy(&change, message->payload, sizeof(change));
            change.keyPath[sizeof(change.keyPath) - 1] = 0;
            CParameter* parameter = m_root ? m_root->FindParameter(change.keyPath) : nullptr;
            if (parameter && IsEditorRingType(parameter->GetType()))
                parameter->SetNormalizedValue(change.value, false);
            continue;
        }
        if (message->type != kMsgMidiEvent || *eventCount >= kEventCapacity)
            continue;
        SMidiEventPayload payload;
        std::memcpy(&payload, message->payload, sizeof(payload));
        const uint32_t offset = *eventCount > 0 ? events[*eventCount - 1].sampleOffset : 0;
        events[(*eventCount)++] = MakeMidiEvent(payload.status, payload.data1, payload.data2, offset);
    }
}

void CMidiSynthPlugin::UpdateHeldCounts(int fromSubBlock)
{
    const float held = static_cast<float>(m_heldNotes.size() + m_sustainedNotes.size());
    for (int j = std::max(0, fromSubBlock); j < m_subBlocksPerBlock && j < kMaxHostBlock / 16; ++j)
        m_heldCounts[j] = held;
}

void CMidiSynthPlugin::RouteEvent(const SMidiEvent& event, const bool* receives)
{
    const int kind = event.status & kMidiKindMask;
    const int channel = event.status & kMidiChannelMask;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        if (!receives[k])
            continue;
        CMidiLayer* layer = m_layers[k];
        if (event.data1 < 12 && (kind == kMidiNoteOn || kind == kMidiNoteOff))
        {
            if (kind == kMidiNoteOn)
                layer->SetKeySwitch(event.data1);
            continue;
        }
        const int setting = layer->GetMidiChannelSetting();
        if (event.status >= kMidiSystem)
        {
            // System messages carry no channel: every receiving layer gets them unchanged.
            layer->AppendEvent(event);
        }
        else if (setting == 17 || setting == channel)
        {
            layer->AppendEvent(event);
        }
        else if (setting == 16)
        {
            SMidiEvent copy = event;
            copy.status = static_cast<uint8_t>(event.status & kMidiKindMask);
            layer->AppendEvent(copy);
        }
    }
}

void CMidiSynthPlugin::HandleMidiInput(SMidiEvent* events, int eventCount)
{
    if (m_suspended)
        return;
    DrainEditorRing(events, &eventCount);
    bool receives[kMaxLayers] = {};
    const bool toMuted = GlobalSetting(m_engine, kSettingMidiToMutedLayers) != 0;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        receives[k] = toMuted || m_layers[k]->IsAudible();
        m_layers[k]->ClearRoutedEvents();
    }
    UpdateHeldCounts(0);
    const int internal = m_subBlock * m_factor;
    for (int i = 0; i < eventCount; ++i)
    {
        SMidiEvent& e = events[i];
        if (m_kind != 1)
            e.data3 = 0;
        const int channel = e.status & kMidiChannelMask;
        int kind = e.status & kMidiKindMask;
        const int j = internal > 0 ? static_cast<int>(e.sampleOffset) / internal : 0;
        if (kind == kMidiNoteOn && e.data2 == 0)
        {
            e.status = static_cast<uint8_t>(kMidiNoteOff | channel);
            kind = kMidiNoteOff;
        }
        bool route = true;
        if (kind == kMidiNoteOn && m_heldNotes.size() >= kHeldNoteReserve)
        {
            // The stack never grows here: a note past the reserve is not played.
            m_droppedNotes.fetch_add(1, std::memory_order_relaxed);
            route = false;
        }
        else if (kind == kMidiNoteOn)
        {
            m_heldNotes.push_back(e.data1);
            m_heldVelocities.push_back(e.data2);
            m_heldChannels.push_back(static_cast<int16_t>(channel));
            UpdateHeldCounts(j);
        }
        else if (kind == kMidiNoteOff)
        {
            for (size_t h = 0; h < m_heldNotes.size(); ++h)
            {
                if (m_heldNotes[h] == e.data1 && m_heldChannels[h] == channel)
                {
                    m_heldNotes.erase(m_heldNotes.begin() + static_cast<long>(h));
                    m_heldChannels.erase(m_heldChannels.begin() + static_cast<long>(h));
                    m_heldVelocities.erase(m_heldVelocities.begin() + static_cast<long>(h));
                    if (m_pedalDown && m_sustainedNotes.size() >= kHeldNoteReserve)
                    {
                        // No room to hold it under the pedal: it is released now.
                        m_droppedNotes.fetch_add(1, std::memory_order_relaxed);
                    }
                    else if (m_pedalDown)
                    {
                        m_sustainedNotes.push_back(e.data1);
                        m_sustainedChannels.push_back(static_cast<int16_t>(channel));
                        route = false;
                    }
                    break;
                }
            }
            UpdateHeldCounts(j);
        }
        else if (kind == kMidiControlChange && e.data1 == 64)
        {
            if (e.data2 < 64 && m_pedalDown)
            {
                m_pedalDown = false;
                for (size_t s = 0; s < m_sustainedNotes.size(); ++s)
                {
                    const int noteChannel = m_sustainedChannels[s];
                    for (int k = 0; k < GetLayerCount(); ++k)
                    {
                        if (!receives[k])
                            continue;
                        const int setting = m_layers[k]->GetMidiChannelSetting();
                        SMidiEvent off{};
                        off.sampleOffset = e.sampleOffset;
                        off.data1 = static_cast<uint8_t>(m_sustainedNotes[s]);
                        if (setting == 16)
                            off.status = kMidiNoteOff;
                        else if (setting == 17 || setting == noteChannel)
                            off.status = static_cast<uint8_t>(kMidiNoteOff | noteChannel);
                        else
                            continue;
                        m_layers[k]->AppendEvent(off);
                    }
                }
                m_sustainedNotes.clear();
                m_sustainedChannels.clear();
                UpdateHeldCounts(j);
            }
            else if (e.data2 >= 64 && !m_pedalDown)
            {
                m_sustainedNotes.clear();
                m_sustainedChannels.clear();
                m_pedalDown = true;
            }
        }
        if (route)
            RouteEvent(e, receives);
    }
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        layer->HandleMidiInput(layer->GetEventBuffer(), layer->GetRoutedEventCount());
    }
    m_controllerEventCount = eventCount;
    m_controllerWindowStart = 0;
    for (int& index : m_controllerReadIndex)
        index = 0;
}

void CMidiSynthPlugin::HandleControllerEvents(int)
{
    // Each layer's routed list is walked: controller, program and bank events reach this pass
    // whichever layers receive them. An event routed to several layers is taken once, from
    // the first layer that lists it (same offset, same bytes).
    const int64_t windowEnd = m_controllerWindowStart + m_subBlock * m_factor;
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        const SMidiEvent* list = layer->GetEventBuffer();
        const int count = layer->GetRoutedEventCount();
        int& index = m_controllerReadIndex[k];
        while (index < count && list[index].sampleOffset < m_controllerWindowStart)
            ++index;
        while (index < count && list[index].sampleOffset < windowEnd)
        {
            const SMidiEvent& e = list[index++];
            const int kind = e.status & kMidiKindMask;
            if (kind == kMidiNoteOff || kind == kMidiNoteOn || kind == kMidiPolyPressure)
                continue;
            bool seen = false;
            for (int p = 0; p < k && !seen; ++p)
            {
                const SMidiEvent* other = m_layers[p]->GetEventBuffer();
                const int otherCount = m_layers[p]->GetRoutedEventCount();
                for (int q = 0; q < otherCount; ++q)
                {
                    if (other[q].sampleOffset == e.sampleOffset && other[q].status == e.status &&
                        other[q].data1 == e.data1 && other[q].data2 == e.data2)
                    {
                        seen = true;
                        break;
                    }
                }
            }
            if (!seen)
                HandleControllerEvent(e);
        }
    }
    m_controllerWindowStart = windowEnd;
}

void CMidiSynthPlugin::HandleControllerEvent(const SMidiEvent& e)
{
    const int channel = e.status & kMidiChannelMask;
    const int n = e.data1, v = e.data2;
    switch (e.status & kMidiKindMask)
    {
    case kMidiControlChange:
        HandleControlChange(channel, n, v, e.data3);
        break;
    case kMidiProgramChange:
    {
        int p = n;
        // Banks of more than 128 programs are addressed with the bank-select LSB.
        CPresetManager* presets = m_engine ? GetPresetManager() : nullptr;
        if (presets && presets->GetMidiBankSize(m_bankMsb) > 128)
            p = m_bankLsb * 128 + n;
        m_program = static_cast<int16_t>(p);
        // Program 0 of a fresh instance loads too, and so does a program another load replaced.
        const int key = (static_cast<int>(m_bankMsb) << 16) | p;
        if (m_programKey.exchange(key, std::memory_order_acq_rel) != key)
        {
            if (m_offline)
            {
                m_pendingProgram = p;
                m_pendingBank = m_bankMsb;
            }
            else if (m_engine)
            {
                // The open editor's browser follows the bank's filters; the engine's worker loads
                // the sound off the audio thread either way (the editor does not load it).
                if (m_editorOpen)
                    m_toEditor.PostMidiProgram(this, m_bankMsb, static_cast<int16_t>(p));
                QueueProgramForWorker(m_bankMsb, p);
            }
            else if (m_editorOpen)
            {
                m_toEditor.PostMidiProgram(this, m_bankMsb, static_cast<int16_t>(p));
            }
            else
            {
                m_requestedProgram.store(p | (m_bankMsb << 16), std::memory_order_release);
            }
        }
        break;
    }
    case kMidiChannelPressure:
        SetController(kControllerChannelPressure, false, channel, n * 128 + (m_kind == 1 ? v : 0));
        break;
    case kMidiPitchBend:
        SetController(kControllerPitchBend, false, channel, static_cast<int16_t>(((v - 64) * 128 + n) * 2));
        break;
    case kMidiSystem:
        if (e.status == kMidiStart)
        {
            Rewind();
        }
        else if (e.status == kMidiStop)
        {
            m_playing = false;
            m_transportPlaying = false;
            RequestAllNotesOff(true);
        }
        break;
    default:
        break;
    }
}

bool CMidiSynthPlugin::IsLearnable(int controller) const { return !IsNeverLearnt(controller); }

void CMidiSynthPlugin::HandleControlChange(int channel, int n, int v, int data3)
{
    if (n == 123)
    {
        for (CMidiLayer* layer : m_layers)
            layer->RequestRelease(false);
        return;
    }
    if (n == 0)
    {
        m_bankMsb = static_cast<int16_t>(v);
        return;
    }
    if (n == 32)
    {
        m_bankLsb = static_cast<int16_t>(v);
        return;
    }
    m_lastController = static_cast<int16_t>(n);
    m_lastControllerValue = static_cast<int16_t>(v);
    const int value = v * 128 + (m_kind == 1 ? data3 : 0);
    // The controller numbers that feed controllers 1, 2, 4 and 74 (the settings' ids 39 to 45
    // give positions in the controller table, not numbers).
    const int cc1 = ControllerSource(m_engine, 1), cc2 = ControllerSource(m_engine, 2);
    const int cc4 = ControllerSource(m_engine, 4), cc74 = ControllerSource(m_engine, 74);
    bool matched = false;
    if (cc1 > 0 && n == cc1)
    {
        SetController(1, false, channel, value);
        matched = true;
    }
    if (cc2 > 0 && n == cc2)
    {
        SetController(2, false, channel, value);
        matched = true;
    }
    if (cc4 > 0 && n == cc4)
    {
        SetController(4, false, channel, value);
        matched = true;
    }
    if (cc74 > 0 && n == cc74)
        SetController(74, false, channel, value);
    else if (!matched)
        SetController(n, false, channel, value);

    int armed = kLearnArmed;
    if (IsLearnable(n) && m_learnState.compare_exchange_strong(armed, kLearnTaking, std::memory_order_acquire))
    {
        if (m_learnEnabled)
            QueueGlobalMidiLearn(m_learnName, n, channel);
        m_learnName[0] = 0;
        m_learnState.store(kLearnIdle, std::memory_order_release);
    }
    else if (m_learnNavigation > 0)
    {
        m_learnNavigation = 0;
        armed = kLearnArmed;
        m_learnState.compare_exchange_strong(armed, kLearnIdle, std::memory_order_acq_rel);
    }
}

void CMidiSynthPlugin::SetController(int controller, bool immediate, int channel, int value)
{
    if (controller < 0 || controller >= kControllersPerChannel)
        return;
    const int index = (channel & 15) * kControllersPerChannel + controller;
    const float x = static_cast<float>(static_cast<int16_t>(value)) / static_cast<float>(kParameterFullScale);
    if (x == m_controllers[index])
        return;
    const bool now = immediate || m_controllerRampLength == 0;
    if (m_rampCount >= kMaxRamps && m_rampPosition[index] < 0)
    {
        m_controllers[index] = x;
        return;
    }
    if (m_rampPosition[index] < 0)
    {
        m_rampPosition[index] = m_rampCount;
        m_rampList[m_rampCount++] = static_cast<int16_t>(index);
    }
    if (!IsLearnable(controller) || now)
    {
        m_rampSteps[index] = 1;
        m_controllerIncrements[index] = x - m_controllers[index];
    }
    else
    {
        m_rampSteps[index] = static_cast<int16_t>(m_controllerRampLength);
        m_controllerIncrements[index] = (x - m_controllers[index]) / static_cast<float>(m_controllerRampLength);
    }
}

void CMidiSynthPlugin::AdvanceControllerRamps()
{
    for (int i = 0; i < m_rampCount; ++i)
    {
        const int index = m_rampList[i];
        if (m_rampSteps[index] <= 0)
            continue;
        float value = m_controllers[index] + m_controllerIncrements[index];
        const bool bend = index % kControllersPerChannel == kControllerPitchBend;
        value = std::clamp(value, bend ? -1.0f : 0.0f, 1.0f);
        m_controllers[index] = value;
        --m_rampSteps[index];
        // Parameters bound to this controller and channel follow it, without notification.
        if (m_root)
        {
            const int controller = index % kControllersPerChannel;
            const int channel = index / kControllersPerChannel;
            if (const SMidiLearnCell* cell = m_root->GetMidiLearnCell(controller, channel))
                for (int p = 0; p < cell->count && p < 8; ++p)
                    if (CParameter* parameter = cell->parameters[p])
                        parameter->SetNormalizedValue(bend ? (value + 1.0f) * 0.5f : value, false);
        }
    }
}

void CMidiSynthPlugin::UpdateMacroSources()
{
    for (int k = 0; k < 8; ++k)
    {
        m_sourceValues[9 + k] = m_master.easyBipolar[k] ? (m_master.easy[k] - 8192.0f) / 8192.0f
                                                         : m_master.easy[k] / static_cast<float>(kParameterFullScale);
        m_sourceValues[17 + k] = m_master.xyBipolar[k] ? (m_master.xy[k] - 8192.0f) / 8192.0f
                                                        : m_master.xy[k] / static_cast<float>(kParameterFullScale);
    }
}

void CMidiSynthPlugin::RenderSubBlock(int index, const float* inLeft, const float* inRight, float* outLeft,
                                      float* outRight)
{
    m_previousHeldCount = m_currentHeldCount;
    m_currentHeldCount = GetHeldNoteCountOfSubBlock(index);
    const int frames = m_subBlock * m_factor;
    if (m_suspended)
    {
        std::memset(outLeft, 0, sizeof(float) * static_cast<size_t>(m_subBlock));
        std::memset(outRight, 0, sizeof(float) * static_cast<size_t>(m_subBlock));
        return;
    }
    m_inputLeft = inLeft;
    m_inputRight = m_monoInput ? inLeft : inRight;
    UpdateMacroSources();
    HandleControllerEvents(0);
    AdvanceControllerRamps();
    for (int i = 0; i < m_smoothedCount; ++i)
    {
        if (m_smoothed[i]->GetRampSlot() < 0)
            continue;
        if (m_smoothingLength > 0)
            m_smoothed[i]->StepRamp(m_smoothingLength);
        else
            m_smoothed[i]->CancelRamp(); // smoothing switched off: the value stays where it is
    }

    const int layers = GetLayerCount();
    for (int k = 0; k < layers; ++k)
    {
        float* left = m_layerOutputs + k * kLayerBufferFloats;
        m_layers[k]->Render(0, inLeft, left, left + kLayerChannelFloats, false);
        ScrubLayerOutput(k, frames);
    }

    const float presetGain = g_presetLevelGains[std::clamp(m_master.presetLevel, 0, 12)];
    uint32_t random = g_processRandom.load(std::memory_order_relaxed);
    for (int r = 0; r < 2; ++r)
        random = NextRandomState(random);
    g_processRandom.store(random, std::memory_order_relaxed);
    const float fader = m_outputFader.Next();

    float* finalLeft = m_factor == 1 ? outLeft : m_oversampled;
    float* finalRight = m_factor == 1 ? outRight : m_oversampled + kOversampledChannelFloats;
    float* mainLeft = m_limiterOn ? m_limiterLeft : finalLeft;
    float* mainRight = m_limiterOn ? m_limiterRight : finalRight;
    const float master = m_master.volume * presetGain * fader * 0.5f;

    bool mainWritten = false, bus1Written = false, bus2Written = false;
    MixLayers(master, frames, mainLeft, mainRight, mainWritten, bus1Written, bus2Written);

    // FX buses: racks pass their input through until effect racks run here.
    if (!bus1Written)
        ClearFloats(m_busIn1, 2 * frames);
    if (m_fxRacks[0])
        m_fxRacks[0]->Process(m_busIn1, m_busIn1 + kBusChannelFloats, m_busOut1, m_busOut1 + kBusChannelFloats, frames);
    else
        CopyStereo(m_busIn1, m_busIn1 + kBusChannelFloats, m_busOut1, m_busOut1 + kBusChannelFloats, frames);
    if (mainWritten)
    {
        AddFloats(mainLeft, m_busOut1, mainLeft, frames);
        AddFloats(mainRight, m_busOut1 + kBusChannelFloats, mainRight, frames);
    }
    else
    {
        CopyStereo(m_busOut1, m_busOut1 + kBusChannelFloats, mainLeft, mainRight, frames);
    }
    if (!bus2Written)
        ClearFloats(m_busIn2, 2 * frames);
    if (m_fxRacks[1])
        m_fxRacks[1]->Process(m_busIn2, m_busIn2 + kBusChannelFloats, m_busOut2, m_busOut2 + kBusChannelFloats, frames);
    else
        CopyStereo(m_busIn2, m_busIn2 + kBusChannelFloats, m_busOut2, m_busOut2 + kBusChannelFloats, frames);
    if (bus2Written || (m_fxRacks[1] && m_fxRacks[1]->HasEffects()))
    {
        AddFloats(mainLeft, m_busOut2, mainLeft, frames);
        AddFloats(mainRight, m_busOut2 + kBusChannelFloats, mainRight, frames);
    }

    if (m_limiterOn)
        ApplyLimiter(mainLeft, mainRight, finalLeft, finalRight, frames);
    if (m_factor > 1)
        m_decimator->Process(finalLeft, finalRight, outLeft, outRight, frames, GetDenormalNoiseBlock());
}

void CMidiSynthPlugin::MixLayers(float master, int frames, float* mainLeft, float* mainRight, bool& mainWritten,
                                 bool& bus1Written, bool& bus2Written)
{
    for (int k = 0; k < GetLayerCount(); ++k)
    {
        CMidiLayer* layer = m_layers[k];
        const SLayerSettings& s = layer->GetSettings();
        const bool bypassed = s.bypass != 0 || (m_soloMode && !s.solo);
        float gains[3] = {s.mainLevel * master, s.fxSend1 * master, s.fxSend2 * master};
        if (bypassed)
            gains[0] = gains[1] = gains[2] = 0.0f;
        float* previous = m_previousGains[k];
        float start[3];
        for (int g = 0; g < 3; ++g)
            start[g] = previous[g] < 0.0f ? gains[g] : previous[g];
        for (int g = 0; g < 3; ++g)
            previous[g] = gains[g];
        if (m_inaudible[k])
            continue;
        const float* left = m_layerOutputs + k * kLayerBufferFloats;
        const float* right = left + kLayerChannelFloats;
        if (gains[0] > 0.0f || start[0] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[0], gains[0], mainLeft, mainRight, frames, mainWritten ? 1 : 0);
            mainWritten = true;
        }
        if (gains[1] > 0.0f || start[1] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[1], gains[1], m_busIn1, m_busIn1 + kBusChannelFloats, frames, bus1Written ? 1 : 0);
            bus1Written = true;
        }
        if (gains[2] > 0.0f || start[2] > 0.0f)
        {
            ApplyGainRampStereo(left, right, start[2], gains[2], m_busIn2, m_busIn2 + kBusChannelFloats, frames, bus2Written ? 1 : 0);
            bus2Written = true;
        }
    }
}

void CMidiSynthPlugin::ApplyLimiter(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                    int frames)
{
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max(peak, std::max(std::fabs(inLeft[i]), std::fabs(inRight[i])));
    const float previousHeld = m_limiterHeldPeak;
    if (peak > m_limiterHeldPeak || m_limiterCounter <= 0)
    {
        m_limiterCounter = m_limiterHold;
        m_limiterHeldPeak = peak;
    }
    else
    {
        --m_limiterCounter;
    }
    const float step = (m_limiterHeldPeak - previousHeld) / static_cast<float>(frames);
    float target = previousHeld;
    float e = m_limiterEnvelope;
    for (int i = 0; i < frames; ++i)
    {
        target += step;
        const float c = target > e ? m_limiterAttack : m_limiterRelease;
        e = target * (1.0f - c) + c * e + 1e-11f;
        const float gain = e > m_limiterCeiling ? m_limiterCeiling / e : 1.0f;
        outLeft[i] = inLeft[i] * gain;
        outRight[i] = inRight[i] * gain;
    }
    m_limiterEnvelope = e;
}

// The layers' output of the block just rendered, taken while the block still holds the tree:
// the host asks for it after the block, when another thread may be changing the layers.
bool CMidiSynthPlugin::CollectOutputMidiEvents(int* count, SMidiEvent* out, int capacity)
{
    const int n = std::clamp(m_outputMidiCount, 0, std::max(0, capacity));
    std::copy(m_outputMidi, m_outputMidi + n, out);
    *count = n;
    return m_outputMidiAny;
}

bool CMidiSynthPlugin::GatherOutputMidiEvents(int* count, SMidiEvent* out, int capacity)
{
    *count = 0;
    int positions[kMaxLayers] = {};
    bool any = false;
    for (;;)
    {
        int64_t smallest = 1000000;
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            const int channel = m_layers[k]->GetSettings().midiOutputChannel;
            if (channel <= 0 || !m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* events = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&events);
            if (n > 0)
                any = true;
            if (positions[k] < n && events[positions[k]].time < smallest)
                smallest = events[positions[k]].time;
        }
        if (smallest >= 1000000)
            break;
        for (int k = 0; k < GetLayerCount(); ++k)
        {
            const int channel = m_layers[k]->GetSettings().midiOutputChannel;
            if (channel <= 0 || !m_layers[k]->IsAudible())
                continue;
            const SNoteEvent* events = nullptr;
            const int n = m_layers[k]->GetOutputEvents(&events);
            if (positions[k] < n && events[positions[k]].time == smallest)
            {
                const SNoteEvent& e = events[positions[k]++];
                if (*count >= capacity)
                    continue;
                SMidiEvent m{};
                m.status = static_cast<uint8_t>((e.status & kMidiKindMask) + (channel - 1));
                m.data1 = e.data1;
                m.data2 = e.data2;
                m.sampleOffset = static_cast<uint32_t>(smallest);
                out[(*count)++] = m;
            }
        }
    }
    return any;
}
