/*
 * Sets up and runs the phaser's block loop and binds the parameters of its node. The callback
 * installed by SelectRenderCallbacks enters Render, which has PrepareBlock turn the parameters
 * into coefficient ramps, runs the loop built for that stage count and saves the signal memories
 * through StoreStates. m_cells carries the coefficients a block was heading for into the next
 * block, while m_memory and m_last carry the signal, so a rendered block needs one PrepareBlock
 * and one StoreStates, in that order.
 */
#include "modules/filters/PhaserFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

CPhaserFilterChunkInstance::CPhaserFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CBaseFilterChunkInstance(description, CT_PHASER_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    RegisterParameters();
}

using Self = CPhaserFilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_c2>(kCutoff2, "c2"),
    Row<&Self::m_sp>(kSpread, "sp"),
    Row<&Self::m_fm>(kMix, "fm"),
    Row<&Self::m_pf>(kPanel, "pf"),
};

void CPhaserFilterChunkInstance::RegisterParameters()
{
    // The build stops if the rows fail the order check, so a parameter added after kPanel needs
    // both a row in the table and a new bound here.
    static_assert(ParameterRowsInOrder(kParameterRows, kPanel + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}


CPhaserFilter::CPhaserFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                             IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterPhaser),
      m_phaserNode(dynamic_cast<CPhaserFilterChunkInstance*>(node))
{
    // The selection has to be read first, because SelectRenderCallbacks chooses by m_selectedType.
    ReadSelection();
    SelectRenderCallbacks();
}

CPhaserFilter::~CPhaserFilter() = default;

void CPhaserFilter::ClearState()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill(std::begin(m_memory[ch]), std::end(m_memory[ch]), 0.0f);
        // With the stored coefficients cleared too, the next block ramps from zero rather than
        // from the old targets.
        std::fill(std::begin(m_cells[ch]), std::end(m_cells[ch]), 0.0f);
        m_last[ch] = 0.0f;
    }
}

void CPhaserFilter::SelectRenderCallbacks()
{
    // Both pairs process two channels; type 0 gives them the same coefficients, the other types
    // take the right channel's from the second cutoff.
    if (m_selectedType == 0)
    {
        m_renderReplace = RenderMonoReplace;
        m_renderAdd = RenderMonoAdd;
    }
    else
    {
        m_renderReplace = RenderStereoReplace;
        m_renderAdd = RenderStereoAdd;
    }
}

float CPhaserFilter::GetRightCutoffPosition()
{
    CPhaserFilterChunkInstance* node = m_phaserNode;
    if (!node)
        return 0.0f;
    const SourceValueTable sources = GetSources();
    float c = node->GetCutoff2Parameter()->GetModulatedValue(sources);
    if (m_layer && m_voice)
    {
        const int n = m_layer->GetSettings().unisonCount;
        if (n != 0)
        {
            const float s = m_layer->GetUnisonCutoffSpread();
            // With n = 4 and s = 0.5 the factor runs from 0.5 for unison index 0 to 0.875 for
            // index 3; s = 0 leaves the cutoff as it is.
            c = c * (static_cast<float>(m_voice->GetUnisonIndex()) * s / static_cast<float>(n) + 1.0f - s);
        }
    }
    // An offset of 128 is neutral: 192 gives +32, and the shift rounds down, so 127 gives -1. Key
    // tracking scales the result together with the key position.
    const int bend = ((m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0) - 128) >> 1;
    const float k = node->GetKeyTrackParameter()->GetModulatedValue(sources);
    const float p = kCutoffGridTop * c + k * (m_keyPosition + static_cast<float>(bend));
    // std::clamp passes a NaN through, and the position becomes a table index later.
    if (std::isnan(p))
        return 0.0f;
    return std::clamp(p, 0.0f, kCutoffGridTop);
}

// Call it once per block: it overwrites m_cells with the new targets, so a second call would start
// at them and lose the ramp.
bool CPhaserFilter::PrepareBlock(SPhaserBlock& b, bool stereo)
{
    CPhaserFilterChunkInstance* node = m_phaserNode;
    const float* tan = m_context ? m_context->GetCutoffTanTable() : nullptr;
    const float* onePole = m_context ? m_context->GetCutoffOnePoleTable() : nullptr;
    if (!node || !tan || !onePole || m_blockSize <= 0)
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();

    // The stage list has four entries; a damaged value never runs past 16 stages.
    const int fs = std::clamp(node->GetSlopeParameter()->GetIntValue(), 0, 3);
    b.stages = 4 * (fs + 1);
    const float m = node->GetMixParameter()->GetModulatedNormalizedValue(sources);
    // The middle of the range means no feedback: 0 gives -0.98, 0.5 gives 0 and 1 gives 0.98,
    // which keeps the loop gain below one at both ends.
    b.feedback = (node->GetResonanceParameter()->GetModulatedNormalizedValue(sources) - 0.5f) * 1.96f;
    const float G = 2.0f * node->GetGainParameter()->GetModulatedValue(sources);
    // Wet and dry add up to G, and a gain value of 0.5 makes G equal to 1.
    b.wet = m * G;
    b.dry = (1.0f - m) * G;
    const float s = 768.0f * node->GetSpreadParameter()->GetModulatedValue(sources);
    const float twoOverN = 2.0f / static_cast<float>(n);
    const float base[2] = {GetCutoffPosition(), stereo ? GetRightCutoffPosition() : 0.0f};
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
    {
        // Stage j sits j * s above the base position: base 1000 with a spread of 0.5 gives 1000,
        // 1384, 1768, 2152 and so on. A spread of 0 puts the stages on one frequency.
        float p = base[ch];
        for (int j = 0; j < b.stages; ++j, p += s)
        {
            // Upper stages that run off the grid gather at its last usable index instead of
            // reading past the tables.
            const int32_t k = std::clamp<int32_t>(TruncToInt(p), 0, 8190);
            const float c = (1.0f - tan[k]) * onePole[k];
            b.start[ch][j] = m_cells[ch][j];
            // The loop steps once per frame pair, hence 2 / n: 64 frames make 32 steps of 1/32 of
            // the distance.
            b.step[ch][j] = (c - m_cells[ch][j]) * twoOverN;
            m_cells[ch][j] = c;
        }
    }
    // The loop reads coefficients for both channels even in mono, so the left ramp is copied to
    // the right.
    if (!stereo)
        for (int j = 0; j < b.stages; ++j)
        {
            b.start[1][j] = b.start[0][j];
            b.step[1][j] = b.step[0][j];
        }
    b.frames = n;
    b.in = GetInputBuffer(0);
    b.noise = m_context->GetDenormalNoiseBlock();
    b.out = m_output;
    for (int ch = 0; ch < 2; ++ch)
    {
        std::copy(std::begin(m_memory[ch]), std::end(m_memory[ch]), b.memory[ch]);
        b.last[ch] = m_last[ch];
    }
    return b.in && b.out;
}

void CPhaserFilter::StoreStates(const SPhaserBlock& b)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::copy(std::begin(b.memory[ch]), std::end(b.memory[ch]), m_memory[ch]);
        m_last[ch] = b.last[ch];
    }
}

template <bool Stereo, bool Add>
void CPhaserFilter::Render(CMIDISynth* module)
{
    auto* self = static_cast<CPhaserFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    // The phaser renders idle or not and leaves the key glide alone.
    SPhaserBlock block;
    if (!self->PrepareBlock(block, Stereo))
    {
        // A replacing render must leave silence, not old samples; an adding one leaves the mix
        // untouched.
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    using Output = std::conditional_t<Add, SPhaserAdd, SPhaserReplace>;
    // The stage count is a template argument of the loop, so the run-time value is matched here;
    // PrepareBlock yields 4, 8, 12 or 16, and the last falls to the default.
    switch (block.stages)
    {
    case 4:
        RenderPhaserBlock<4, Output>(block);
        break;
    case 8:
        RenderPhaserBlock<8, Output>(block);
        break;
    case 12:
        RenderPhaserBlock<12, Output>(block);
        break;
    default:
        RenderPhaserBlock<16, Output>(block);
        break;
    }
    self->StoreStates(block);
}

void CPhaserFilter::RenderMonoReplace(CMIDISynth* m) { Render<false, false>(m); }
void CPhaserFilter::RenderMonoAdd(CMIDISynth* m) { Render<false, true>(m); }
void CPhaserFilter::RenderStereoReplace(CMIDISynth* m) { Render<true, false>(m); }
void CPhaserFilter::RenderStereoAdd(CMIDISynth* m) { Render<true, true>(m); }
