/*
 * Turns notes, layer settings and the filter node's parameters into the per-block values a filter
 * voice renders from: key position, cutoff grid position and output gain. NoteOn reads the
 * selection, sets up the key glide and picks the render pair; UpdateParameters picks it again when
 * type, slope or mode changes. The silent entries go through either RenderBypass or BeginRender,
 * and both step the glide. m_previous carries values from one block to the next, with -1 for none
 * yet. CreateFilterModule builds the module for a node's kind, or a silent one.
 */
#include "modules/filters/BaseFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/SampleRateTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "engine/VoiceModules.h"
#include "foundation/Numeric.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "presettree/Parameter.h"

CBaseFilter::CBaseFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice, uint32_t kind)
    : CMIDISynth(node, sampleRate, engine, context, layer, voice, 0), m_filterKind(kind)
{
    // The node of a module never changes: its type is checked here, not in every block.
    m_filterNode = dynamic_cast<CBaseFilterChunkInstance*>(node);
    if (m_filterNode)
        m_vintageAmountParameter = dynamic_cast<CModulateableParameter*>(m_filterNode->GetVintageAmountParameter());
    std::fill(std::begin(m_previous), std::end(m_previous), -1.0f);
    CBaseFilter::SetSampleRate(sampleRate);
    DisconnectInputs();
}

CBaseFilter::~CBaseFilter() = default;

CBaseFilterChunkInstance* CBaseFilter::GetFilterNode() const { return m_filterNode; }

const SModulationValues CBaseFilter::s_noSources;

// Without a layer the answer is 2, the same as the initial m_applSnapshot, so the special handling
// of 0 stays off.
int32_t CBaseFilter::GetLayerAppl() const { return m_layer ? m_layer->GetSettings().generation : 2; }

int32_t CBaseFilter::GetVoiceIndex() const { return m_voice ? m_voice->GetVoiceIndex() : 0; }

bool CBaseFilter::IsBypassParameterOn() const
{
    const CParameter* bp = m_node ? m_node->GetEnableParameter() : nullptr;
    return bp && bp->IsOn();
}

float CBaseFilter::SetSampleRate(int32_t rate)
{
    const float r = CMIDISynth::SetSampleRate(rate);
    // Whole semitones from 44100 Hz to the rate, cut toward zero, then taken from 24: 48000 Hz
    // gives 1.47, so 23; 96000 Hz gives 13.47, so 11; 192000 Hz gives 25.47 and is held at 0.
    const int32_t offset = TruncToInt(std::log(static_cast<double>(m_sampleRate) * 2.2675736961451248e-05) *
                                      17.312340490667555);
    m_rateSemitoneOffset = std::max(0, 24 - offset);
    // Both masks are a power of two less one, so a delay index can wrap with a bitwise AND.
    m_delayLineMask = m_sampleRate <= 48000 ? 4095u : 8191u;
    return r;
}

void CBaseFilter::NoteOn(int16_t note, int16_t velocity)
{
    CMIDISynth::NoteOn(note, velocity);
    m_applSnapshot = GetLayerAppl();
    const int legato = m_layer ? m_layer->GetSettings().legato : 0;
    // With legato on, only a voice that was idle starts from cleared state; a sounding one keeps
    // its DSP memory.
    m_clearState = (legato == 0 || m_stateBeforeNoteOn == kNoteIdle) ? 1 : 0;
    m_keyGlideBlocks = std::max(0, m_linearGlideSteps);

    const float offset = m_applSnapshot == 0 ? -1024.0f : 0.0f;
    CBaseFilterChunkInstance* node = GetFilterNode();
    m_vintageAmount = 0.0f;
    if (node && m_vintageAmountParameter)
        m_vintageAmount = m_vintageAmountParameter->GetModulatedValue(GetSources());
    ReadSelection();
    if (m_layer)
    {
        m_monoLayer = m_layer->GetSettings().playMode != 0 ? 1 : 0;
        m_voiceAllOff = m_layer->GetSettings().voiceMode == 0 ? 1 : 0;
        m_layer->NextLayerRandom();
    }

    const CSampleRateTables* tables = m_context ? m_context->GetRateTables() : GetSampleRateTables();
    const int n = std::clamp<int>(note, 0, 127);
    const float target = offset + (tables ? tables->KeyfollowIndexTable[n] : 0.0f);
    // Glides only from a note still held, starting at the position reached so far: from 1000 to
    // 1640 over 10 blocks moves 64 a block. m_previousNoteState must be read before it is
    // overwritten below.
    if ((m_monoLayer || m_voiceAllOff) && m_previousNoteState == kNoteHeld && m_keyGlideBlocks > 0)
    {
        m_keyGlideIncrement = (target - m_keyPosition) / static_cast<float>(m_keyGlideBlocks);
    }
    else
    {
        m_keyPosition = target;
        // m_keyGlideBlocks may still be above 0 here; the zero increment lets it count down
        // without moving the key.
        m_keyGlideIncrement = 0.0f;
    }

    if (m_clearState)
    {
        ClearState();
        m_previousDouble = -1.0;
        std::fill(std::begin(m_previous), std::end(m_previous), -1.0f);
    }
    m_noteState = m_previousNoteState = kNoteHeld;
    SelectRenderCallbacks();
}

void CBaseFilter::NoteOff(int16_t)
{
    m_noteState = m_previousNoteState = kNoteReleased;
    const int64_t position = m_context ? m_context->GetSamplePosition() : 0;
    const int block = m_context ? m_context->GetInternalBlockSize() : m_blockSize;
    // The event offset is folded into one block: offset 70 with blocks of 64 adds 6. The test
    // keeps a zero block length out of the modulo.
    m_noteOffTime = position + (block > 0 ? m_eventSampleOffset % block : 0);
}

void CBaseFilter::Reset() { CMIDISynth::Reset(); }

void CBaseFilter::Stop(bool hard) { CMIDISynth::Stop(hard); }

void CBaseFilter::UpdateParameters()
{
    CBaseFilterChunkInstance* node = GetFilterNode();
    if (!node)
        return;
    const int32_t type = node->GetFilterType();
    const int32_t mode = node->GetFilterMode();
    const int32_t slope = node->GetSlopeParameter()->GetIntValue();
    if (m_vintageAmountParameter)
        m_vintageAmount = m_vintageAmountParameter->GetModulatedValue(GetSources());
    if (type != m_selectedType || slope != m_selectedSlope || mode != m_selectedMode)
    {
        m_selectedType = type;
        m_selectedSlope = slope;
        m_selectedMode = mode;
        SelectRenderCallbacks();
    }
}

float CBaseFilter::GetCutoffPosition(SourceValueTable sources)
{
    CBaseFilterChunkInstance* node = GetFilterNode();
    if (!node)
        return 0.0f;
    float c = node->GetCutoffParameter()->GetVintageValue(sources, GetVoiceIndex(), m_vintageAmount);
    if (m_layer && m_voice)
    {
        const int n = m_layer->GetSettings().unisonCount;
        if (n != 0)
        {
            const float s = m_layer->GetUnisonCutoffSpread();
            // Spreads the unison voices below the set cutoff: with 4 voices and a spread of 0.5,
            // index 0 gets a factor of 0.5 and index 3 gets 0.875. A spread of 0 leaves the factor
            // at 1.
            c = c * (static_cast<float>(m_voice->GetUnisonIndex()) * s / static_cast<float>(n) + 1.0f - s);
        }
    }
    // A layer offset of 128 is the centre and gives 0; 256 gives 64 grid steps, one semitone when
    // k is 1.
    const int bend = ((m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0) - 128) >> 1;
    const float k = node->GetKeyTrackParameter()->GetModulatedValue(sources);
    const float p = kCutoffGridTop * c + k * (m_keyPosition + static_cast<float>(bend));
    // NaN compares false with both bounds, so the clamp would pass it on as a cutoff position.
    if (std::isnan(p))
        return 0.0f;
    return std::clamp(p, 0.0f, kCutoffGridTop);
}

float CBaseFilter::GetOutputGain(SourceValueTable sources)
{
    CBaseFilterChunkInstance* node = GetFilterNode();
    if (!node)
        return 1.0f;
    CModulateableParameter* gain = node->GetGainParameter();
    const float g = m_outputGainValue.Get(gain, [&] { return gain->GetModulatedValue(sources); });
    // Doubled outside the cached derivation, so the stored value does not depend on the snapshot
    // taken at note-on.
    return m_applSnapshot == 0 ? 2.0f * g : g;
}

void CBaseFilter::StepKeyGlide()
{
    if (m_keyGlideBlocks > 0)
    {
        --m_keyGlideBlocks;
        m_keyPosition += m_keyGlideIncrement;
    }
}

bool CBaseFilter::BeginRender(bool add)
{
    if (m_noteState == kNoteIdle)
    {
        // An idle module adds nothing in the add form, but the replace form owns the output and
        // must not leave old samples in it.
        if (!add && m_output)
            std::memset(m_output, 0, sizeof(float) * 2 * static_cast<size_t>(m_blockSize));
        return false;
    }
    StepKeyGlide();
    return true;
}

void CBaseFilter::RenderBypass(bool add)
{
    const int n = m_blockSize;
    float* out = m_output;
    if (!out || n <= 0)
        return;
    const int32_t appl = GetLayerAppl();
    const float* in = nullptr;
    if (add)
    {
        in = m_inputs[0];
        if (!in)
            return;
    }
    else
    {
        in = GetInputBuffer(0);
    }
    if (appl == 0)
    {
        const float g = GetOutputGain();
        // The ramp starts at the last block's gain: 0.5 to 1 over 64 frames steps by 0.0078125 and
        // ends at 0.9921875, one step short, and the next block begins at 1. With a cleared cell
        // the gain is flat.
        const float g0 = m_previous[kPreviousGain] < 0.0f ? g : m_previous[kPreviousGain];
        const float step = (g - g0) / static_cast<float>(n);
        if (in)
        {
            for (int i = 0; i < n; ++i)
            {
                const float gain = g0 + static_cast<float>(i) * step;
                const float l = gain * in[2 * i], r = gain * in[2 * i + 1];
                out[2 * i] = add ? out[2 * i] + l : l;
                out[2 * i + 1] = add ? out[2 * i + 1] + r : r;
            }
        }
        m_previous[kPreviousGain] = g;
    }
    else if (!add)
    {
        if (in)
            std::memmove(out, in, sizeof(float) * 2 * static_cast<size_t>(n));
        else
            std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    }
    else if (!GetSharedSourceFlag())
    {
        for (int i = 0; i < 2 * n; ++i)
            out[i] += in[i];
    }
    // BeginRender does not run on the bypass path, so the glide is stepped here; otherwise the key
    // would lag behind once bypass goes off.
    StepKeyGlide();
}

void CBaseFilter::RenderSilenceReplace(CMIDISynth* module)
{
    auto* self = static_cast<CBaseFilter*>(module);
    // Read in each block, so bypass takes effect without choosing the callbacks again, and tested
    // before BeginRender, so the glide steps once per block.
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(false);
        return;
    }
    if (self->BeginRender(false) && self->m_output)
        std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
}

void CBaseFilter::RenderSilenceAdd(CMIDISynth* module)
{
    auto* self = static_cast<CBaseFilter*>(module);
    if (self->IsBypassParameterOn())
        self->RenderBypass(true);
    else
        self->BeginRender(true);
}

void CBaseFilter::InstallSilence()
{
    m_renderReplace = RenderSilenceReplace;
    m_renderAdd = RenderSilenceAdd;
}

void CBaseFilter::ReadSelection()
{
    if (CBaseFilterChunkInstance* node = GetFilterNode())
    {
        m_selectedType = node->GetFilterType();
        m_selectedSlope = node->GetSlopeParameter()->GetIntValue();
        m_selectedMode = node->GetFilterMode();
    }
}

CUnavailableFilter::CUnavailableFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                       IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice,
                                       uint32_t kind)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kind)
{
    InstallSilence();
}

void CUnavailableFilter::SelectRenderCallbacks() { InstallSilence(); }

CMIDISynth* CreateFilterModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    if (!node)
        return nullptr;
    const int type = node->GetChunkType();
    // The range test relies on the filter chunk types being consecutive, with the digital filter
    // first and the phaser last.
    if (type < CT_DIGITAL_FILTER || type > CT_PHASER_FILTER)
        return nullptr;
    // Each kind's creator is entered by the filter library (RegisterFilterModuleCreators); a
    // kind without one plays silence.
    if (const VoiceModuleCreator create = GetVoiceModuleCreator(type))
        return create(node, sampleRate, engine, context, layer, voice);
    CBaseFilter* filter = new CUnavailableFilter(node, sampleRate, engine, context, layer, voice,
                                                 static_cast<uint32_t>(GetFilterKind(node)));
    filter->SelectRenderCallbacks();
    return filter;
}
