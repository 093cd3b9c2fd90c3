/*
 * Turns note events into the state a per-voice module renders from. HandleMidiEvent stores the
 * event's offset and glide request, then calls NoteOn, NoteOff or PolyAftertouch, which read them.
 * NoteOn settles the retrigger and restart flags and either jumps to the new pitch and velocity or
 * lays out a glide as a number of steps. UpdatePitch and StepVelocityGlideSteps later use up those
 * steps one per call. Render refreshes the block size and runs one of two routines, chosen by the
 * add mode.
 */
#include "engine/MIDISynth.h"

#include <cmath>
#include <cstring>

#include "dsp/DisplayCurves.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "engine/UnisonChords.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"

// The per-voice module base: links, note state machine, legato decisions, glide of pitch and
// velocity, and the render convention every per-voice module follows.

namespace
{
// Time table of the glide: the current rate set's envelope times.
const float* GlideTimeTable(IRenderContext* context)
{
    CSampleRateTables* tables = context ? context->GetRateTables() : nullptr;
    if (!tables)
        tables = GetSampleRateTables();
    return tables ? tables->EnvelopeTimeSamplesCurve : nullptr;
}
} // namespace

CMIDISynth::CMIDISynth(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                       IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice, int16_t index)
    : m_voice(voice), m_engine(engine), m_context(context), m_layer(layer), m_node(node), m_index(index)
{
    // The owning voice's table when there is a voice, else the layer's.
    if (voice)
        m_modulationValues = voice->GetVoiceModulationValues();
    else if (layer)
        m_modulationValues = layer->GetModulationValues();
    // Virtual, but during construction the call reaches this class's version; a derived class that
    // overrides it has to do its own rate setup in its own constructor.
    SetSampleRate(sampleRate);
}

CMIDISynth::~CMIDISynth() = default;

int32_t CMIDISynth::CurrentBlockSize() const
{
    // Never below 1, because NoteOn uses the result both as a modulus and as a divisor.
    const int32_t block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    return block > 0 ? block : 1;
}

bool CMIDISynth::IsGlideAvailable() const
{
    // True implies that m_layer is set. NoteOn and UpdatePitch dereference the layer on the
    // strength of this, so the null test has to stay first.
    return m_layer && (m_layer->IsMono() || m_layer->GetSettings().voiceMode == 0);
}

void CMIDISynth::StepExponentialGlide()
{
    if (m_exponentialGlideSteps > 0)
    {
        --m_exponentialGlideSteps;
        const float c = m_exponentialCoefficient;
        m_currentPitch = (1.0f - c) * m_targetPitch + c * m_currentPitch;
    }
    else
    {
        m_currentPitch = m_targetPitch;
    }
}

int CMIDISynth::OwningUnisonIndex() const
{
    return m_voice ? m_voice->GetUnisonIndex() : 0;
}

float CMIDISynth::ScaleVelocity(int velocity)
{
    float v = static_cast<float>(velocity);
    if (!m_layer)
        return v;
    const SLayerSettings& s = m_layer->GetSettings();
    // A random reduction of up to w / 16383 of the velocity.
    const float k = 1.0f / 16383.0f;
    // With w = 1638 the factor runs from about 0.9 (a = 0) to just under 1 (a = 1637), so velocity
    // 100 lands between 90 and 100. At w = 0 the factor is 1 and no random number is drawn.
    const int w = static_cast<int>(s.velocityVariation);
    int a = 0;
    if (w > 0)
        a = (m_layer->NextLayerRandom() & 0x3FFF) % w;
    v *= static_cast<float>(a) * k + 1.0f - static_cast<float>(w) * k;
    const int u = s.unisonCount;
    if (u != 0)
    {
        // The spread scales v - 1, so a velocity of 1 stays 1. With e = 0.5, u = 3 and v = 101,
        // unison index 0 gets 51 and index 3 keeps 101.
        const float e = s.unisonVelocitySpread / static_cast<float>(kParameterFullScale);
        v = (static_cast<float>(OwningUnisonIndex()) * e / static_cast<float>(u) + 1.0f - e) * (v - 1.0f) + 1.0f;
    }
    return v;
}

void CMIDISynth::NoteOn(int16_t note, int16_t velocity)
{
    const bool mono = m_layer && m_layer->IsMono();
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    const int glideCurve = m_layer ? m_layer->GetSettings().glideCurve : 0;
    if (m_layer)
        m_envelopeTimeTable = m_layer->GetSettings().generation;
    CMidiSynthEngine* engine = m_engine ? m_engine : (m_context ? m_context->GetEngine() : nullptr);
    const bool tieNotes = engine && engine->GetGlobalSetting(kSettingTieMonoNotes) != 0;

    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    m_noteOnTime = position + m_eventSampleOffset % CurrentBlockSize();
    // A note-on in the very sample of the last note-off continues the note as legato.
    if (mono && m_noteOnTime > 0 && m_noteOnTime == m_noteOffTime && m_voice && tieNotes)
        m_noteState = m_previousNoteState = kNoteHeld;

    // Saved before the state becomes held, since the legato rules below depend on it. After the
    // tie above it reads held, so a legato setting of 2 sets neither flag.
    m_stateBeforeNoteOn = m_noteState;
    m_noteState = kNoteHeld;
    m_previousVelocity = m_currentVelocity;
    m_note = note;
    m_velocity = velocity;

    const uint32_t before = m_stateBeforeNoteOn;
    // Setting 0 or less sets both flags on each note. Setting 1 always retriggers but restarts
    // only from idle. Higher settings also skip the retrigger while the earlier note is held; from
    // the released state they retrigger without a restart.
    if (legato <= 0)
    {
        m_retrigger = 1;
        m_restart = 1;
    }
    else if (legato == 1)
    {
        m_retrigger = 1;
        m_restart = before == kNoteIdle;
    }
    else
    {
        m_retrigger = before != kNoteHeld;
        m_restart = before == kNoteIdle;
    }

    const bool glide = (m_previousNoteState == kNoteHeld || m_glideRequest) && IsGlideAvailable();
    m_targetPitch = note;
    const float v = ScaleVelocity(velocity);
    m_targetVelocity = v;
    if (!glide)
    {
        // The step counts are cleared as well, or the rest of an interrupted glide would go on
        // moving the new note.
        m_currentPitch = m_targetPitch;
        m_currentVelocity = m_outputVelocity = v;
        m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = 0;
        m_linearPitchStep = m_velocityStep = 0.0f;
        return;
    }

    // The glide time may follow velocity.
    if (m_modulationValues && m_modulationValues->values[CComplexMidiSynth::kSourceVelocity])
        *m_modulationValues->values[CComplexMidiSynth::kSourceVelocity] = v / 127.0f;
    // Stays 0 without a time table, which gives a glide of a single step.
    float t = 0.0f;
    if (const float* table = GlideTimeTable(m_context))
    {
        auto* time = dynamic_cast<CModulateableParameter*>(m_layer->GetGlideTimeParameter());
        if (time && m_modulationValues)
            t = time->GetModulatedTableValue(m_modulationValues->values, table);
        else
            t = LookupCurve128Fixed(static_cast<int32_t>(m_layer->GetSettings().glideTime), table);
    }
    const int factor = m_context ? m_context->GetOversamplingFactor() : 1;
    // The glide time becomes a number of blocks: 4410 at factor 2 with blocks of 32 gives 275.6,
    // rounded to 276. The minimum of 1 keeps the divisions below defined.
    const float d = t * static_cast<float>(factor) / static_cast<float>(CurrentBlockSize());
    const int32_t steps = d < 1.0f ? 1 : static_cast<int32_t>(d + 0.5f);
    m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = steps;
    // Measured from the current pitch, so a note that arrives during a glide carries on from where
    // the pitch is. From 60 to 67 in 4 steps adds 1.75 each time.
    m_linearPitchStep = (m_targetPitch - m_currentPitch) / static_cast<float>(steps);
    // Chosen so that 1% of the distance is left after all steps. From 60 to 72 in 2 steps the
    // coefficient is 0.1: 70.8, then 71.88, and the next call lands on 72. Curve 1 doubles the
    // steps with the same coefficient, leaving 0.01%.
    m_exponentialCoefficient = std::pow(0.01f, 1.0f / static_cast<float>(steps));
    m_velocityStep = (m_targetVelocity - m_currentVelocity) / static_cast<float>(steps);
    if (glideCurve == 1)
        m_exponentialGlideSteps *= 2;
}

void CMIDISynth::NoteOff(int16_t velocity)
{
    m_outputVelocity = velocity / 127.0f;
    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    // Kept on the same sample clock as the note-on time, because NoteOn detects a tie by exact
    // equality of the two.
    m_noteOffTime = position + (m_blockSize > 0 ? m_eventSampleOffset % m_blockSize : 0);
}

void CMIDISynth::PolyAftertouch()
{
    const bool vst3 = m_context && m_context->GetKind() == 1;
    const float scale = vst3 ? 6.151575e-05f : 1.0f / 128.0f;
    const int steps = m_context ? m_context->GetControllerRampLength() : 0;
    // At least one step, so the division below is defined. Outside context kind 1, a raw value of
    // 64 means 0.5; from pressure 0 over 8 steps that is 0.0625 per step.
    m_pressureSteps = steps > 0 ? steps : 1;
    m_pressureStep = (m_rawPressure * scale - m_pressure) / static_cast<float>(m_pressureSteps);
}

float CMIDISynth::SetSampleRate(int32_t rate)
{
    // A rate of zero or less is replaced, so the reciprocal stays finite.
    if (rate <= 0)
        rate = 44100;
    m_sampleRate = rate;
    m_sampleRateFloat = static_cast<float>(rate);
    m_reciprocalSampleRate = 1.0f / m_sampleRateFloat;
    return m_reciprocalSampleRate;
}

void CMIDISynth::UpdateBlockSize()
{
    if (!m_context)
        return;
    // Every writer keeps the reciprocal in step with the size, so an unchanged size keeps both.
    const int32_t block = m_context->GetInternalBlockSize();
    if (block == m_blockSize)
        return;
    m_blockSize = block;
    m_reciprocalBlockSize = m_blockSize > 0 ? 1.0f / static_cast<float>(m_blockSize) : 0.0f;
}

bool CMIDISynth::IsBypassed()
{
    if (CParameter* enable = m_node ? m_node->GetEnableParameter() : nullptr)
        m_bypassed = enable->IsOn() ? 1 : 0;
    return m_bypassed != 0;
}

void CMIDISynth::CopyGlideState(CMIDISynth* other)
{
    if (!other)
        return;
    // Only the current values are taken, not targets or remaining steps: a following NoteOn that
    // glides then starts from the other module's pitch and velocity.
    m_currentPitch = other->m_currentPitch;
    m_currentVelocity = other->m_currentVelocity;
}

void CMIDISynth::Reset()
{
    m_exponentialCoefficient = 1.0f;
    m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = 0;
    m_linearPitchStep = m_velocityStep = 0.0f;
    // Pitch 0 stands for no earlier note, so UpdatePitch goes straight to the target after a
    // reset.
    m_currentPitch = m_targetPitch = 0.0f;
    m_targetVelocity = m_currentVelocity = m_previousVelocity = 0.0f;
    m_channel = 0;
    m_velocity = 0;
    m_note = 0;
    m_noteOnCount = 0;
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
}

void CMIDISynth::Stop(bool hard)
{
    // A soft stop keeps the previous note state, so the next note can still glide from it. Neither
    // kind of stop touches the current pitch.
    if (hard)
    {
        m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
        m_noteOnCount = 0;
    }
    m_moduleValue = 0;
    m_noteState = kNoteIdle;
    m_eventSampleOffset = 0;
    m_rawPressure = 0;
}

// Returns 0 for an event it acted on, 3 for a note-off that does not match the held note, and 1
// for a message kind it does not handle.
int32_t CMIDISynth::HandleMidiEvent(const SNoteEvent* event)
{
    m_glideRequest = event->glide;
    switch (event->status & kMidiKindMask)
    {
    case kMidiNoteOff:
        if (event->data1 != m_note || m_noteState != kNoteHeld)
            return 3;
        m_eventSampleOffset = static_cast<int16_t>(event->time & 0xFFFF);
        m_noteState = kNoteIdle;
        NoteOff(event->data2);
        return 0;
    case kMidiNoteOn:
        m_channel = event->status & kMidiChannelMask;
        m_moduleValue = 0;
        m_rawPressure = 0;
        // Has to be set before NoteOn, which builds the note-on time from it.
        m_eventSampleOffset = static_cast<int16_t>(event->time & 0xFFFF);
        ++m_noteOnCount;
        NoteOn(event->data1, event->data2);
        m_started = 1;
        return 0;
    case kMidiPolyPressure:
        m_rawPressure = (m_context && m_context->GetKind() == 1) ? event->data2 * 128 + event->data3
                                                                    : event->data2;
        PolyAftertouch();
        return 0;
    default:
        return 1;
    }
}

void CMIDISynth::SelectRenderCallbacks()
{
    // The base has no sound of its own: replacing fills the output with the context's noise block,
    // while adding leaves what is already there.
    m_renderReplace = RenderNoise;
    m_renderAdd = RenderNothing;
}

float CMIDISynth::UpdatePitch()
{
    if (IsGlideAvailable())
    {
        if (m_currentPitch == 0.0f)
        {
            // No earlier note: nothing to glide from.
            m_currentPitch = m_targetPitch;
            m_linearPitchStep = 0.0f;
            m_linearGlideSteps = 0;
        }
        else if (m_layer->GetSettings().glideCurve != 0)
        {
            StepExponentialGlide();
        }
        else if (m_linearGlideSteps > 0)
        {
            --m_linearGlideSteps;
            m_currentPitch += m_linearPitchStep;
        }
    }
    // The chord offset goes into the returned pitch only. Stored in m_currentPitch, it would be
    // added again on every call and carried into the next glide.
    if (!m_voice || !m_layer)
        return m_currentPitch;
    const int32_t* chord = GetUnisonChordTable(m_layer->GetSettings().unisonMode);
    const int unison = OwningUnisonIndex();
    const float offset = chord && unison >= 0 && unison < 16 ? static_cast<float>(chord[unison + 1]) : 0.0f;
    return m_currentPitch + offset;
}

float CMIDISynth::ApplyUnisonSpread(float value, float spread) const
{
    const int u = m_layer ? m_layer->GetSettings().unisonCount : 0;
    if (u == 0)
        return value;
    // With a count of 4, spread 0.5 and value 2, index 0 yields 1, index 2 yields 1.5 and index 4
    // yields 2.
    return (static_cast<float>(OwningUnisonIndex()) * spread / static_cast<float>(u) + 1.0f - spread) * value;
}

void CMIDISynth::Render()
{
    // Must come before the routine runs, since the routine loops over m_blockSize.
    UpdateBlockSize();
    if (m_addMode)
        m_renderAdd(this);
    else
        m_renderReplace(this);
}

const float* CMIDISynth::GetInputBuffer(int index)
{
    if (index >= 0 && index < kInputCount && m_inputs[index])
        return m_inputs[index];
    // An unconnected input or an index out of range reads the noise block, so null comes back only
    // when there is no context or the context supplies none.
    return m_context ? m_context->GetDenormalNoiseBlock() : nullptr;
}

void CMIDISynth::DisconnectInputs()
{
    for (auto& input : m_inputs)
        input = nullptr;
    // The buffers are borrowed, so the pointers are dropped without freeing anything.
    m_output = m_secondOutput = nullptr;
}

bool CMIDISynth::ClearOutputIfIdle(bool keep)
{
    if (m_noteState != kNoteIdle)
        return false;
    // Two interleaved floats per frame: a block of 32 clears 64 floats. With keep set, the old
    // contents stay and the result is still true.
    if (!keep && m_output)
        std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
    return true;
}

float CMIDISynth::StepVelocityGlideSteps()
{
    if (!IsGlideAvailable() || m_velocityGlideSteps <= 0)
        return m_currentVelocity;
    --m_velocityGlideSteps;
    m_currentVelocity += m_velocityStep;
    m_outputVelocity = m_currentVelocity;
    return m_currentVelocity;
}

void CMIDISynth::RenderNoise(CMIDISynth* module)
{
    if (!module->m_output || !module->m_context)
        return;
    const float* noise = module->m_context->GetDenormalNoiseBlock();
    float* out = module->m_output;
    for (int i = 0; i < module->m_blockSize; ++i)
    {
        out[2 * i] = noise[i];
        out[2 * i + 1] = noise[i];
    }
}

void CMIDISynth::RenderNothing(CMIDISynth*) {}
