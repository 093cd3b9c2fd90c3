/*
 * Passes the playback's calls down to the VST2 effect it owns and answers the requests the effect
 * sends back up. Event lists, renders, resume and suspend go to m_effect, while the preset tree
 * lock and the voice count go to the synth. Requests arrive in the static StandaloneHostCallback,
 * which reaches the adapter through g_adapter and uses the time source, MIDI output and size
 * handler held there.
 */
#include "hosts/standalone/Vst2EffectAdapter.h"

#include "engine/MidiSynthPlugin.h"
#include "hosts/standalone/MidiOutputSender.h"
#include "hosts/vst2/VelmoraVst2Effect.h"

namespace
{
CVst2EffectAdapter* g_adapter = nullptr;
} // namespace

CVst2EffectAdapter::CVst2EffectAdapter(CMidiSynthPlugin* synth, CMidiSynthEngine* engine, const SStandaloneTimeInfo* time)
    : m_synth(synth), m_time(time)
{
    // Set before the effect is made, so a request sent from the effect's constructor already finds
    // the adapter and its time source.
    g_adapter = this;
    m_effect = std::make_unique<CVelmoraVst2Effect>(&CVst2EffectAdapter::StandaloneHostCallback, synth, engine);
}

CVst2EffectAdapter::~CVst2EffectAdapter()
{
    // Ends the effect while g_adapter and the members the callback reads are still in place, as it
    // may send requests on its way out.
    m_effect.reset();
    if (g_adapter == this)
        g_adapter = nullptr;
}

VstIntPtr CVst2EffectAdapter::StandaloneHostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                                     float)
{
    CVst2EffectAdapter* self = g_adapter;
    if (!self)
        return 0;
    if (opcode == audioMasterGetTime)
    {
        // Asked on the audio thread inside the render: the record is filled from the transport there.
        VstTimeInfo& t = self->m_timeInfo;
        // Wipes the previous answer, so without a time source the position, rate and tempo read 0.
        t = VstTimeInfo {};
        if (self->m_time)
        {
            t.samplePos = self->m_time->samplePos;
            t.sampleRate = self->m_time->sampleRate;
            t.tempo = self->m_time->tempo.load(std::memory_order_relaxed);
            t.timeSigNumerator = self->m_time->numerator;
            t.timeSigDenominator = self->m_time->denominator;
        }
        t.flags = kVstTransportPlaying;
        // The pointer leads to a member that the next time request overwrites; the caller reads it
        // at once and does not free it.
        return reinterpret_cast<VstIntPtr>(&t);
    }
    if (opcode == audioMasterProcessEvents)
    {
        // Sent on the audio thread after each render; the effect leaves it empty while "Enable MIDI
        // Output" is off.
        const auto* events = static_cast<const VstEvents*>(ptr);
        CMidiOutputSender* output = self->m_midiOutput;
        if (!events || !output)
            return 0;
        VstEvent* const* entries = VstEventEntries(events);
        for (VstInt32 i = 0; i < events->numEvents; ++i)
        {
            const VstEvent* event = entries[i];
            // The type decides the layout behind the pointer, so the cast below holds for MIDI
            // events alone.
            if (!event || event->type != kVstMidiType)
                continue;
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            const uint8_t bytes[3] = {static_cast<uint8_t>(midi->midiData[0]), static_cast<uint8_t>(midi->midiData[1]),
                                      static_cast<uint8_t>(midi->midiData[2])};
            output->Post(bytes, GetMidiMessageLength(bytes[0]));
        }
        // Woken once per list, after its last message, rather than once per message.
        output->Wake();
        return 0;
    }
    // The program plays to its device as it renders: never an offline render, however fast a
    // device's callback runs to catch up.
    if (opcode == audioMasterGetCurrentProcessLevel)
        return kVstProcessLevelRealtime;
    // The width comes in index and the height in value.
    if (opcode == audioMasterSizeWindow && self->m_onSize)
        self->m_onSize(index, static_cast<int>(value));
    return 0;
}

void CVst2EffectAdapter::SetEventList(SMidiEvent* events, int count)
{
    m_effect->SetEventList(events, count);
}

void CVst2EffectAdapter::ProcessReplacing(float** inputs, float** outputs, int frames)
{
    m_effect->processReplacing(inputs, outputs, frames);
}

void CVst2EffectAdapter::Resume(int sampleRate, int blockFrames)
{
    // Rate and block size go in before resume, so processing starts with the new values.
    m_effect->setSampleRate(static_cast<float>(sampleRate));
    m_effect->setBlockSize(blockFrames);
    m_effect->resume();
}

void CVst2EffectAdapter::Suspend()
{
    // The render reads what suspend changes under the tree lock.
    LockPresetTree();
    m_effect->suspend();
    UnlockPresetTree();
}

void CVst2EffectAdapter::LockPresetTree()
{
    if (m_synth)
        m_synth->LockPresetTree();
}

void CVst2EffectAdapter::UnlockPresetTree()
{
    if (m_synth)
        m_synth->UnlockPresetTree();
}

int CVst2EffectAdapter::GetActiveVoiceCount()
{
    return CountSoundingVoices(m_synth);
}
