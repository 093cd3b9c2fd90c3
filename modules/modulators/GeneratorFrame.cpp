/*
 * Supplies the shared behaviour of the control-rate LFO generators, which produce one modulation
 * value per control block. Once per block the render callback enters the derived class's
 * RenderBlock, which can first ask FollowLayerWide whether a voice should just copy the layer-wide
 * instance, and otherwise combines rate, noise and envelope helpers into its own value. The
 * envelope is a separately owned generator that may be absent, so its uses here are guarded.
 * Note-on and stop handling is split: the base part runs here, while StartEnvelope and
 * StopEnvelope are separate calls for the derived class to make last.
 */
#include "modules/modulators/GeneratorFrame.h"

#include <algorithm>

#include "dsp/DspTables.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Random.h"
#include "modules/modulators/AREnvelopeGenerator.h"

// Blends bilinearly, first between neighbouring entries of two adjacent curves and then between
// those curves. The upper bits of c choose the pair and the low 11 bits the mix: c = 5000 gives
// curves 2 and 3 with 904/2048, about 44% of the way to curve 3.
float CurveShapeAt(float l0, float l1, int32_t i, int32_t c)
{
    c = std::clamp<int32_t>(c, 0, kParameterFullScale);
    i = std::clamp<int32_t>(i, 0, 262144);
    // At i = 262144 this is entry 1024 with a fraction of 0, yet entry 1025 is still read, so the
    // curves need that guard entry.
    const int32_t e = i >> 8;
    const float f = static_cast<float>(i & 255) / 256.0f;
    const float* A = EnvelopeCurveSet[c >> 11];
    const float* B = EnvelopeCurveSet[(c >> 11) + 1];
    // Without a curve the stage goes straight to its end level.
    if (!A || !B)
        return l1;
    const float a = A[e] + (A[e + 1] - A[e]) * f;
    const float b = B[e] + (B[e + 1] - B[e]) * f;
    const float va = a * (l1 - l0) + l0;
    const float vb = b * (l1 - l0) + l0;
    return va + (vb - va) * static_cast<float>(c & 2047) / 2048.0f;
}

CControlGenerator::CControlGenerator(CModulationSourceChunkInstance* node, const char* category, int kind,
                                     int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                                     CMidiLayer* layer, CComplexMidiSynth* voice)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0),
      CModulationSource(node ? node->GetName(true) : "", category, 0.0f, 1.0f,
                        node ? node->GetSourceIndex() : kFirstModuleSourceNumber, 0.0f, this),
      m_sourceNode(node)
{
    m_kind = kind;
    // The position shown for this source is the second display value, so updating m_display[1] is
    // enough to move it.
    SetPositionPointer(&m_display[1]);
    m_noteState = m_previousNoteState = m_stateBeforeNoteOn = kNoteIdle;
    // A failed allocation leaves the pointer null, and DriveEnvelope then answers a constant 1.
    m_envelope.reset(new (std::nothrow) CAREnvelopeGenerator(node, sampleRate, engine, context, layer, voice));
    // Replace and add share one callback because the result is a single control value, not audio
    // to be mixed into a buffer.
    m_renderReplace = Render;
    m_renderAdd = Render;
}

CControlGenerator::~CControlGenerator() = default;

void CControlGenerator::Render(CMIDISynth* module) { static_cast<CControlGenerator*>(module)->RenderBlock(); }

float CControlGenerator::RateHz(int32_t rateValue, bool sync, int32_t multiplier, int32_t modifier) const
{
    if (!sync)
        return LfoRateHz(rateValue);
    // Both selectors index tables, so they are clamped before use.
    const int bm = std::clamp(multiplier, 0, 15);
    const int b3 = std::clamp(modifier, 0, 2);
    const float bps = m_context ? m_context->GetTempoBeatsPerSecond() : 2.0f;
    // The rate value becomes a step from 1 to 128 and scales the tempo by step/128. At 2 beats per
    // second, a rate value of 8064 is step 64, which gives 1 Hz before the two table factors.
    return bps * SyncMultipliers[bm] *
           (static_cast<float>(SyncModeMultipliers[b3]) * static_cast<float>((rateValue >> 7) + 1) / 128.0f);
}

float CControlGenerator::EnvelopeTimeAtLeast(bool attack, float seconds)
{
    const float e = !m_envelope ? 0.0f : attack ? m_envelope->GetAttackTime() : m_envelope->GetReleaseTime();
    return std::max(e, seconds);
}

void CControlGenerator::StartEnvelope(int16_t note, int16_t velocity)
{
    if (m_envelope)
        m_envelope->NoteOn(note, velocity);
    // Set even without an envelope, since the note state does not depend on one.
    m_previousNoteState = kNoteHeld;
}

void CControlGenerator::StopEnvelope(bool hard)
{
    if (m_envelope)
        m_envelope->Stop(hard);
}

SourceValueTable CControlGenerator::Sources() const
{
    static const SModulationValues none;
    return m_modulationValues ? m_modulationValues->values : none.values;
}

int32_t CControlGenerator::InternalBlockSize() const
{
    // Never below 1, so callers can divide by it.
    const int32_t n = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    return n > 0 ? n : 1;
}

void CControlGenerator::ReseedNoise() { m_noiseSeed = static_cast<uint32_t>(VelmoraRand()); }

bool CControlGenerator::FollowLayerWide(int trigger)
{
    // The layer-wide instance has no voice, so it gets false here and computes its own value
    // instead of trying to copy itself.
    if ((trigger != 0 && trigger != 1) || !m_voice || !m_sourceNode)
        return false;
    CControlGenerator* wide = nullptr;
    if (m_layer)
    {
        // The layer builds its layer-wide generator from the same node, so the kind matches.
        CMIDISynth* synth =
            m_layer->GetLayerGeneratorSynth(m_sourceNode->GetSourceIndex() - CMidiLayer::kFirstGeneratorSource);
        // Comparing the node is what makes the static_cast below valid: the slot could be empty or
        // hold a generator of another node.
        if (synth && synth != this && synth->GetChunkInstance() == m_sourceNode)
            wide = static_cast<CControlGenerator*>(synth);
    }
    if (wide)
    {
        SetOwnValue(wide->GetOwnValue());
        m_display[0] = wide->m_display[0];
        m_display[1] = wide->m_display[1];
        m_rangeMinimum = wide->m_rangeMinimum;
        m_rangeMaximum = wide->m_rangeMaximum;
    }
    else
    {
        SetOwnValue(0.0f);
        m_display[0] = 1.0f;
        m_display[1] = 0.0f;
        m_rangeMinimum = 0.0f;
        m_rangeMaximum = 1.0f;
    }
    HoldPeak();
    return true;
}

float CControlGenerator::DriveEnvelope(bool bypass)
{
    if (!m_envelope)
        return bypass ? 0.0f : 1.0f;
    const float* cell = m_envelope->GetOutputBuffer(false);
    const float e = cell ? *cell : 0.0f;
    // Runs after the read, which delays the output by one block, and also runs while bypassed so
    // the envelope keeps its place in time.
    m_envelope->Process();
    return bypass ? 0.0f : e;
}

void CControlGenerator::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    ReseedNoise();
}

void CControlGenerator::NoteOff(int16_t velocity)
{
    CMIDISynth::NoteOff(velocity);
    // Set after the base class call so that these states stand whatever it left behind.
    m_noteState = kNoteReleased;
    m_previousNoteState = kNoteHeld;
    if (m_envelope)
        m_envelope->NoteOff(velocity);
}

void CControlGenerator::Stop(bool hard)
{
    // The envelope is not stopped here; that is left to StopEnvelope.
    CMIDISynth::Stop(hard);
    if (hard)
        ReseedNoise();
}

float CControlGenerator::SetSampleRate(int32_t rate)
{
    const float r = CMIDISynth::SetSampleRate(rate);
    if (m_envelope)
        m_envelope->SetSampleRate(rate);
    return r;
}

void CControlGenerator::GetRange(float* minimum, float* maximum) const
{
    if (minimum)
        *minimum = m_rangeMinimum;
    if (maximum)
        *maximum = m_rangeMaximum;
}

void CControlGenerator::RangeOfMode(int mode, float amplitude, float* minimum, float* maximum) const
{
    // An unknown mode falls through with the stored range. With amplitude 0.5, mode 0 gives 0 to
    // 0.5 and mode 1 gives -0.5 to 0.5.
    float lo = m_rangeMinimum, hi = m_rangeMaximum;
    switch (mode)
    {
        case kOutputUnipolar: lo = 0.0f; hi = amplitude; break;
        case kOutputBipolar: lo = -amplitude; hi = amplitude; break;
        case kOutputUnit: lo = 0.0f; hi = 1.0f; break;
        default: break;
    }
    if (minimum)
        *minimum = lo;
    if (maximum)
        *maximum = hi;
}

int32_t ControlGeneratorRate(IRenderContext* context) { return context ? context->GetInternalSampleRate() : 44100; }

CMidiSynthEngine* ControlGeneratorEngine(IRenderContext* context) { return context ? context->GetEngine() : nullptr; }
