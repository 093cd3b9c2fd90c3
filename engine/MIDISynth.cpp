#include "engine/MIDISynth.h"

#include <cstring>

#include "engine/MidiSynthPlugin.h"

// The per-voice module base. Glide, legato retrigger decisions and velocity scaling of the
// plain modules belong to the module base's own work; this body keeps the note state
// machine, the links and the render convention the voices rely on.

CMIDISynth::CMIDISynth(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                       CMidiSynthPlugin* instance, CMidiLayer* layer, CComplexMidiSynth* voice, int16_t index)
    : m_voice(voice), m_engine(engine), m_instance(instance), m_layer(layer), m_node(node), m_index(index)
{
    SetSampleRate(sampleRate);
}

CMIDISynth::~CMIDISynth() = default;

void CMIDISynth::NoteOn(int16_t note, int16_t velocity)
{
    const int64_t position = m_instance ? m_instance->GetSamplePosition() : 0;
    m_noteOnTime = position + (m_blockSize > 0 ? m_eventSampleOffset % m_blockSize : 0);
    m_stateBeforeNoteOn = m_noteState;
    m_noteState = kNoteHeld;
    m_previousVelocity = m_currentVelocity;
    m_note = note;
    m_velocity = velocity;
    m_retrigger = 1;
    m_restart = 1;
    m_targetPitch = note;
    m_targetVelocity = velocity;
    m_currentPitch = m_targetPitch;
    m_currentVelocity = m_outputVelocity = m_targetVelocity;
    m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = 0;
    m_linearPitchStep = m_velocityStep = 0.0f;
}

void CMIDISynth::NoteOff(int16_t velocity)
{
    m_outputVelocity = velocity / 127.0f;
    const int64_t position = m_instance ? m_instance->GetSamplePosition() : 0;
    m_noteOffTime = position + (m_blockSize > 0 ? m_eventSampleOffset % m_blockSize : 0);
}

void CMIDISynth::PolyAftertouch()
{
    const bool vst3 = m_instance && m_instance->GetKind() == 1;
    const float scale = vst3 ? 6.151575e-05f : 1.0f / 128.0f;
    const int steps = m_instance ? m_instance->GetControllerRampLength() : 0;
    m_pressureSteps = steps > 0 ? steps : 1;
    m_pressureStep = (m_rawPressure * scale - m_pressure) / static_cast<float>(m_pressureSteps);
}

float CMIDISynth::SetSampleRate(int32_t rate)
{
    if (rate <= 0)
        rate = 44100;
    m_sampleRate = rate;
    m_sampleRateFloat = static_cast<float>(rate);
    m_reciprocalSampleRate = 1.0f / m_sampleRateFloat;
    return m_reciprocalSampleRate;
}

void CMIDISynth::UpdateBlockSize()
{
    if (!m_instance)
        return;
    m_blockSize = m_instance->GetInternalBlockSize();
    m_reciprocalBlockSize = m_blockSize > 0 ? 1.0f / static_cast<float>(m_blockSize) : 0.0f;
}

bool CMIDISynth::IsBypassed() { return m_bypassed != 0; }

void CMIDISynth::CopyGlideState(CMIDISynth* other)
{
    if (!other)
        return;
    m_currentPitch = other->m_currentPitch;
    m_currentVelocity = other->m_currentVelocity;
}

void CMIDISynth::Reset()
{
    m_exponentialCoefficient = 1.0f;
    m_linearGlideSteps = m_exponentialGlideSteps = m_velocityGlideSteps = 0;
    m_linearPitchStep = m_velocityStep = 0.0f;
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

int32_t CMIDISynth::HandleMidiEvent(const SNoteEvent* event)
{
    m_glideRequest = event->glide;
    switch (event->status & 0xF0)
    {
    case 0x80:
        if (event->data1 != m_note || m_noteState != kNoteHeld)
            return 3;
        m_eventSampleOffset = static_cast<int16_t>(event->time & 0xFFFF);
        m_noteState = kNoteIdle;
        NoteOff(event->data2);
        return 0;
    case 0x90:
        m_channel = event->status & 0x0F;
        m_moduleValue = 0;
        m_rawPressure = 0;
        m_eventSampleOffset = static_cast<int16_t>(event->time & 0xFFFF);
        ++m_noteOnCount;
        NoteOn(event->data1, event->data2);
        m_started = 1;
        return 0;
    case 0xA0:
        m_rawPressure = (m_instance && m_instance->GetKind() == 1) ? event->data2 * 128 + event->data3
                                                                    : event->data2;
        PolyAftertouch();
        return 0;
    default:
        return 1;
    }
}

void CMIDISynth::SelectRenderCallbacks()
{
    m_renderReplace = RenderNoise;
    m_renderAdd = RenderNothing;
}

float CMIDISynth::UpdatePitch()
{
    if (m_currentPitch == 0.0f)
    {
        m_currentPitch = m_targetPitch;
        m_linearPitchStep = 0.0f;
        m_linearGlideSteps = 0;
    }
    else if (m_linearGlideSteps > 0)
    {
        --m_linearGlideSteps;
        m_currentPitch += m_linearPitchStep;
    }
    return m_currentPitch;
}

void CMIDISynth::Render()
{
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
    return m_instance ? m_instance->GetDenormalNoiseBlock() : nullptr;
}

void CMIDISynth::DisconnectInputs()
{
    for (auto& input : m_inputs)
        input = nullptr;
    m_output = m_secondOutput = nullptr;
}

bool CMIDISynth::ClearOutputIfIdle(bool keep)
{
    if (m_noteState != kNoteIdle)
        return false;
    if (!keep && m_output)
        std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
    return true;
}

float CMIDISynth::StepVelocityGlide()
{
    if (m_velocityGlideSteps <= 0)
        return m_currentVelocity;
    --m_velocityGlideSteps;
    m_currentVelocity += m_velocityStep;
    m_outputVelocity = m_currentVelocity;
    return m_currentVelocity;
}

void CMIDISynth::RenderNoise(CMIDISynth* module)
{
    if (!module->m_output || !module->m_instance)
        return;
    const float* noise = module->m_instance->GetDenormalNoiseBlock();
    float* out = module->m_output;
    for (int i = 0; i < module->m_blockSize; ++i)
    {
        out[2 * i] = noise[i];
        out[2 * i + 1] = noise[i];
    }
}

void CMIDISynth::RenderNothing(CMIDISynth*) {}
