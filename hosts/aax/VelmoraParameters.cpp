/*
 * Runs one synth instance as an AAX effect: sets it up, saves and restores its preset as a chunk,
 * and renders it. EffectInit must succeed first, because the instance, the preset and the slots
 * come from it; before that, rendering gives silence and chunk calls return errors. For audio,
 * RenderAudio gathers MIDI packets, tempo and input pointers into members and then starts the
 * block FIFO, which calls back into RenderFifoBlock for engine-sized blocks. Saving is a pair of
 * calls, a size query and then the chunk, tied together by m_chunkSize.
 */
#include "hosts/aax/VelmoraParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Folders.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "hosts/aax/AaxIdentity.h"
#include "hosts/aax/AaxModule.h"
#include "hosts/aax/VelmoraContinuousParameter.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"

namespace
{
constexpr int kTempoSourceInternal = 1;
// One sixtieth, from beats per minute to beats per second: 120 becomes 2.
constexpr double kPerMinute = 0.016666666666666666;

// The format must take exactly one int; text past 127 characters is cut.
void LogNumber(const char* format, int value)
{
    char text[128];
    std::snprintf(text, sizeof(text), format, value);
    LogLine(text, LOG_NORMAL);
}
}  // namespace

Velmora_Parameters::Velmora_Parameters() : m_parser(kVelmoraProductCodes, kVelmoraTypeCodes, false)
{
    NoteAaxObjectCreated();
    // Sized once here for the longest block RenderFifoBlock copies, so the render itself allocates
    // nothing for the input.
    for (std::vector<float>& copy : m_inputCopy)
        copy.assign(size_t(CHostBlockFifo::kFrames), 0.0f);
}

Velmora_Parameters::~Velmora_Parameters()
{
    LogLine("AAX plugin destroying parameters", LOG_NORMAL);
    // The slots read the instance: they go first.
    ParameterManager().RemoveAllParameters();
    if (m_synth)
    {
        // The engine takes the instance off its own list; a plain release is left for an instance
        // that has no engine.
        if (CMidiSynthEngine* engine = m_synth->GetEngine())
            engine->RemoveSynthInstance(m_synth);
        else
            m_synth->Release();
        m_synth = nullptr;
    }
    NoteAaxObjectDestroyed();
}

AAX_IEffectParameters* Velmora_Parameters::Create()
{
    return new Velmora_Parameters();
}

Velmora_Parameters* Velmora_Parameters::From(AAX_IEffectParameters* parameters)
{
    void* out = nullptr;
    // The private identifier serves as a type check: an object of another class does not answer
    // it, so the cast below is only reached with our own type.
    if (!parameters || parameters->QueryInterface(IID_Velmora_Parameters, &out) != ACF_OK || !out)
        return nullptr;
    auto* object = static_cast<Velmora_Parameters*>(out);
    // Borrowed: the caller holds the interface it asked with.
    object->Release();
    return object;
}

ACFRESULT Velmora_Parameters::QueryInterface(const acfIID& iid, void** out)
{
    // A null out falls through to the base class along with the other identifiers.
    if (out && iid == IID_Velmora_Parameters)
    {
        AddRef();
        *out = this;
        return ACF_OK;
    }
    return AAX_CInstrumentParameters::QueryInterface(iid, out);
}

const char* Velmora_Parameters::MasterBypassID() const
{
    return kAaxMasterBypassId;
}

// ---- Initialisation ----

void Velmora_Parameters::ApplyHostSampleRate()
{
    // The engine is shared by the whole process, so a new rate here applies to the other instances
    // too. It is looked up without being created.
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    AAX_CSampleRate hostRate = 0.0f;
    if (!engine || !Controller() || Controller()->GetSampleRate(&hostRate) != AAX_SUCCESS)
        return;
    const int rate = TruncToInt(hostRate);
    // NaN, zero, negative or past the integer range: the engine keeps its rate.
    if (rate <= 0)
    {
        LogLine("AAX plugin refused the host's sample rate", LOG_ERROR);
        return;
    }
    // An equal rate is left alone, so adding another instance in the same session does not set the
    // engine's rate again.
    if (rate != engine->GetSampleRate())
    {
        LogNumber("AAX plugin set sample rate: %d", rate);
        engine->SetSampleRate(rate, true);
    }
}

AAX_Result Velmora_Parameters::EffectInit()
{
    LogLine("AAX plugin effect init", LOG_NORMAL);
    // A second call is refused, as it would replace the live instance and register the parameters
    // twice.
    if (m_synth)
        return AAX_ERROR_PLUGIN_REFUSED;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    if (!engine || !engine->IsInitialised())
    {
        if (GetInstallDataFolder().empty())
            ReportMissingInstallData();
        return AAX_ERROR_NULL_OBJECT;
    }
    // The rate is settled before the instance exists, so the instance is created at the host's
    // rate.
    ApplyHostSampleRate();
    m_synth = engine->CreateSynthInstance(4);
    if (!m_synth)
        return AAX_ERROR_NULL_OBJECT;
    m_preset = m_synth->GetPreset();
    if (m_preset)
    {
        char author[32] = {};
        GetDefaultPresetAuthor(author, sizeof(author));
        // The instance lock comes first and the tree lock inside it. The new preset is filled, its
        // pending changes applied and the layers matched to the tree before either is let go.
        CLockScope instance(m_synth->GetInstanceLock());
        m_synth->LockPresetTree();
        m_preset->InitPreset(kSkinName, author);
        m_preset->ApplyPendingChanges();
        m_synth->SyncLayersWithTree();
        m_synth->UnlockPresetTree();
    }
    m_synth->SyncGlobalParametersFromEngine();
    m_synth->StartPlayback(true, true, false);
    // The slots made below read their values from what is published here, and their names from the
    // preset just initialised, so both steps come before them.
    m_synth->PublishHostParameters();

    auto* bypass = new AAX_CBooleanParameter(kAaxMasterBypassId, "Master Bypass", false, "bypass", "on", true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    // The manager takes ownership; RemoveAllParameters in the destructor ends the bypass and the
    // slots.
    ParameterManager().AddParameter(bypass);
    for (int i = 0; i < kHostParameterCount; ++i)
    {
        // Shortened identifiers can coincide. The first slot with an identifier keeps it, and a
        // later one gets a null entry in m_slots, so users of the array must test for null.
        auto* slot = new VelmoraContinuousParameter(m_synth, i);
        // The manager frees one whose identifier is already registered.
        m_slots[i] = ParameterManager().GetParameterByID(slot->Identifier()) ? nullptr : slot;
        ParameterManager().AddParameter(slot);
    }
    return AAX_SUCCESS;
}

VelmoraContinuousParameter* Velmora_Parameters::GetSlotParameter(int slot) const
{
    return slot >= 0 && slot < kHostParameterCount ? m_slots[slot] : nullptr;
}

int Velmora_Parameters::FindSlot(AAX_CParamID id) const
{
    if (!id)
        return -1;
    // Compares the text, since the host may pass its own copy of the identifier. The master bypass
    // is no slot and gives -1.
    for (int i = 0; i < kHostParameterCount; ++i)
        if (m_slots[i] && std::strcmp(m_slots[i]->Identifier(), id) == 0)
            return i;
    return -1;
}

void Velmora_Parameters::RefreshSlots()
{
    if (!m_synth)
        return;
    // A loaded preset brings other values and names: the values are published first, then the
    // names read again. The identifiers stay as they are.
    m_synth->PublishHostParameters();
    for (VelmoraContinuousParameter* slot : m_slots)
        if (slot)
            slot->RefreshName();
}

// ---- Chunk ----

AAX_Result Velmora_Parameters::GetNumberOfChunks(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
}

AAX_Result Velmora_Parameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const
{
    if (!id)
        return AAX_ERROR_NULL_OBJECT;
    if (index != 0)
        return AAX_ERROR_INVALID_CHUNK_ID;
    *id = kAaxChunkId;
    return AAX_SUCCESS;
}

int Velmora_Parameters::PrepareChunk() const
{
    // The result is the chunk's size, or -1 without an instance or preset. The written data stays
    // in m_parser, where GetChunk serializes it.
    if (!m_synth || !m_preset)
        return -1;
    // The instance's parser lock: no load may switch the preset's parser meanwhile.
    CLockScope instance(m_synth->GetInstanceLock());
    // The preset is lent this object's parser for the writing and then given back the instance's
    // own codec, all under the lock, so that saving does not disturb the codec that loading uses.
    m_preset->SetContainer(&m_parser);
    m_preset->WriteToParser();
    m_preset->SetContainer(m_synth->GetChunkCodec());
    m_parser.SetProductCode(kAaxProductId);
    return m_parser.GetChunkSize();
}

AAX_Result Velmora_Parameters::GetChunkSize(AAX_CTypeID id, uint32_t* size) const
{
    if (id != kAaxChunkId)
    {
        if (size)
            *size = 0;
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    if (!size)
        return AAX_ERROR_NULL_OBJECT;
    LogLine("AAX plugin get chunk size", LOG_NORMAL);
    // Remembered for GetChunk, which accepts no other size.
    m_chunkSize = PrepareChunk();
    if (m_chunkSize < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    *size = uint32_t(m_chunkSize);
    return AAX_SUCCESS;
}

AAX_Result Velmora_Parameters::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const
{
    if (id != kAaxChunkId)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!chunk)
        return AAX_ERROR_NULL_OBJECT;
    LogLine("AAX plugin get chunk", LOG_NORMAL);
    // The host made the record as large as the last size query said.
    const int size = PrepareChunk();
    // The preset may have changed since the query. If 5000 bytes were announced and 5012 are
    // needed now, writing would run past the host's record, so the call fails until the host asks
    // for the size again.
    if (size != m_chunkSize || size <= 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    chunk->fSize = size;
    chunk->fVersion = 1;
    chunk->fManID = kAaxManufacturerId;
    chunk->fProdID = kAaxProductId;
    chunk->fPlugID = kAaxPluginId;
    chunk->fChunkID = kAaxChunkId;
    // Clears the whole name field, so no leftover bytes of the host's memory end up in the saved
    // session.
    std::memset(chunk->fName, 0, sizeof(chunk->fName));
    return m_parser.Serialize(reinterpret_cast<uint8_t*>(chunk), size_t(size), true);
}

AAX_Result Velmora_Parameters::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk)
{
    if (id != kAaxChunkId)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!chunk || !m_synth)
        return AAX_ERROR_NULL_OBJECT;
    LogLine("AAX plugin set chunk", LOG_NORMAL);
    // The cast keeps the comparison signed: against a plain sizeof, a negative size would turn
    // into a huge unsigned number and pass.
    if (chunk->fSize < int32_t(sizeof(AAX_SPlugInChunkHeader)))
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    const int result = m_synth->LoadPresetFromHostChunk(chunk, chunk->fSize);
    if (result != 0)
    {
        LogNumber("AAX plugin set chunk refused: %d", result);
        return AAX_ERROR_PLUGIN_REFUSED;
    }
    // Reached only after a successful load; a refused chunk leaves the slot names and published
    // values as they were.
    RefreshSlots();
    return AAX_SUCCESS;
}

AAX_Result Velmora_Parameters::CompareActiveChunk(const AAX_SPlugInChunk*, AAX_CBoolean* equal) const
{
    if (equal)
        *equal = 1;
    return AAX_SUCCESS;
}

// A bounce renders offline: a program change then loads inside the block that meets it, so the
// bounce never begins inside a load, and the offline buffer layout applies.
AAX_Result Velmora_Parameters::NotificationReceived(AAX_CTypeID type, const void*, uint32_t)
{
    // Before a successful EffectInit there is nothing to switch, and the event is accepted without
    // effect.
    if (!m_synth)
        return AAX_SUCCESS;
    if (type == AAX_eNotificationEvent_EnteringOfflineMode)
    {
        LogLine("AAX plugin entering offline mode", LOG_NORMAL);
        m_synth->SetOfflineRendering(true);
    }
    else if (type == AAX_eNotificationEvent_ExitingOfflineMode)
    {
        LogLine("AAX plugin leaving offline mode", LOG_NORMAL);
        m_synth->SetOfflineRendering(false);
    }
    return AAX_SUCCESS;
}

// ---- Render ----

void Velmora_Parameters::RenderAudio(AAX_SInstrumentRenderInfo* info)
{
    if (!info || !info->fNumSamples || !info->fAudioOutputs || !info->fAudioOutputs[0])
        return;
    const int frames = std::max(0, *info->fNumSamples);
    float* left = info->fAudioOutputs[0];
    // With a single output both channels share one buffer, which the silent path below then clears
    // only once.
    float* right = info->fAudioOutputs[1] ? info->fAudioOutputs[1] : left;
    if (!m_synth)
    {
        std::memset(left, 0, sizeof(float) * size_t(frames));
        if (right != left)
            std::memset(right, 0, sizeof(float) * size_t(frames));
        return;
    }

    // Packets: offsets kept inside the block, the ones past the buffer dropped and counted.
    const AAX_CMidiStream* stream = info->fInputNode ? info->fInputNode->GetNodeBuffer() : nullptr;
    const uint32_t packets = stream && stream->mBuffer ? stream->mBufferSize : 0;
    // Stays 0 for an empty block, where frames - 1 would be negative and wrap to a huge offset.
    const uint32_t lastFrame = uint32_t(std::max(frames - 1, 0));
    for (uint32_t i = 0; i < packets; ++i)
    {
        if (m_eventCount >= kEventCapacity)
        {
            // Counts the current packet and all those after it: with 10 packets and the buffer
            // full at index 7, 3 are added. Relaxed order is enough for a plain counter.
            m_droppedPackets.fetch_add(packets - i, std::memory_order_relaxed);
            break;
        }
        const AAX_CMidiPacket& p = stream->mBuffer[i];
        SMidiEvent& e = m_events[m_eventCount++];
        e = SMidiEvent{};
        // In a block of 64 frames, a timestamp of 70 becomes 63, so a late packet still sounds in
        // this block.
        e.sampleOffset = std::min(p.mTimestamp, lastFrame);
        e.packetLength = p.mLength;
        e.status = p.mData[0];
        e.data1 = p.mData[1];
        e.data2 = p.mData[2];
        e.data3 = p.mData[3];
        e.immediate = p.mIsImmediate ? 1 : 0;
    }
    // Tested after the packets are stored: events of an empty call stay in m_events and go out
    // with the next call that has frames.
    if (frames == 0)
        return;

    // Tempo: the host's unless the engine keeps its own; a tempo of 0 leaves the beat rate.
    double tempo = 0.0;
    if (info->fTransportNode)
        info->fTransportNode->GetCurrentTempo(&tempo);
    CMidiSynthEngine* engine = m_synth->GetEngine();
    if (engine && engine->GetGlobalSetting(kSettingTempoSource) == kTempoSourceInternal)
        tempo = engine->GetGlobalSettingFloat(kSettingInternalTempo);
    // Written as a negated condition so that NaN, which fails both comparisons, also becomes 0.
    // Zero, negative values and anything from a million up end the same way, while m_tempo keeps
    // the last usable tempo.
    if (!(tempo * kPerMinute > 0.0 && tempo < 1.0e6))
        tempo = 0.0;
    else
        m_tempo = tempo;
    m_synth->SetTransportInfo(float(tempo), -1.0f, 4, 4);

    // Set anew for each call, because the host's buffers belong to this block alone. A single
    // input is used for both sides.
    m_hostInput[0] = m_hostInput[1] = nullptr;
    if (info->fAudioInputs && info->fAudioInputs[0])
    {
        m_hostInput[0] = info->fAudioInputs[0];
        m_hostInput[1] = info->fAudioInputs[1] ? info->fAudioInputs[1] : m_hostInput[0];
    }
    m_hostFrames = frames;
    // Calls RenderFifoBlock through the reference to this object, so the input pointers and
    // m_hostFrames must be set by now. The event count goes by address, so the FIFO can update it.
    m_fifo.Process(left, right, frames, m_events, &m_eventCount, *this);
}

int Velmora_Parameters::RenderFifoBlock(int need, SMidiEvent* events, int eventCount, float* left, float* right,
                                        int hostOffset, int)
{
    int length = 0, subBlock = 0;
    m_synth->GetHostBlockLayout(need, &length, &subBlock);
    m_synth->SetBlockSize(length, subBlock);
    // The output and the input copies hold kFrames frames, so a longer layout is cut to that
    // before anything is copied.
    length = std::min(length, CHostBlockFifo::kFrames);

    // Render frame k plays at host frame hostOffset + k: the input is copied to match.
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    if (m_hostInput[0])
    {
        // The part of this block the host's input still covers. With 64 host frames, offset 48 and
        // length 32, 16 frames are copied and 16 cleared; from offset 64 on, the whole block gets
        // silence.
        const int available = std::clamp(m_hostFrames - hostOffset, 0, length);
        for (int side = 0; side < 2; ++side)
        {
            float* copy = m_inputCopy[side].data();
            if (available > 0)
                std::memcpy(copy, m_hostInput[side] + hostOffset, sizeof(float) * size_t(available));
            std::memset(copy + available, 0, sizeof(float) * size_t(length - available));
        }
        inLeft = m_inputCopy[0].data();
        // A mono input stays recognisable, since both pointers are then the same, as they were in
        // the host's block.
        inRight = m_hostInput[1] == m_hostInput[0] ? inLeft : m_inputCopy[1].data();
    }
    // A result of 0 tells the FIFO that no frames were made; otherwise it gets the count actually
    // rendered, which may differ from need.
    if (!m_synth->ProcessBlock(events, eventCount, inLeft, inRight, left, right, length))
        return 0;
    return length;
}
