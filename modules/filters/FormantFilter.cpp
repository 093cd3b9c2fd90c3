/*
 * Blends two vowels into five resonant band-pass sections and runs them in parallel on a stereo
 * block. The node keeps the vowel choice, interpolation and spread on top of the base filter's
 * parameters, and the module reads them with modulation once per block. Unless bypassed, a render
 * call passes through BeginRender, PrepareBlock, RenderFormantBlock and StoreStates in that order.
 * The loop works on a copy of the band memories, so a block that cannot be prepared leaves the
 * filter's own memories as they were.
 */
#include "modules/filters/FormantFilter.h"

#include <cmath>
#include <cstring>

#include "dsp/DspTables.h"
#include "engine/EngineResources.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

CFormantFilterChunkInstance::CFormantFilterChunkInstance(CParameterChunk* description,
                                                         CContainerChunkInstance* parent, const char* key,
                                                         const char* name, const char* shortName, int layerIndex)
    : CBaseFilterChunkInstance(description, CT_FORMANT_FILTER, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
}

using Self = CFormantFilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kVowelA),
    Row<&Self::m_f1>(kVowelA, "f1"),
    Row<&Self::m_f2>(kVowelB, "f2"),
    Row<&Self::m_fi>(kInterpolation, "fi"),
    Row<&Self::m_sp>(kSpread, "sp"),
};

void CFormantFilterChunkInstance::RegisterParameters()
{
    // The rows must run in index order up to kSpread, the last index. A parameter added after it
    // needs both a row and a new end value here.
    static_assert(ParameterRowsInOrder(kParameterRows, kSpread + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

CFormantFilter::CFormantFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                               IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterFormant),
      m_formantNode(dynamic_cast<CFormantFilterChunkInstance*>(node))
{
    SelectRenderCallbacks();
}

CFormantFilter::~CFormantFilter() = default;

void CFormantFilter::ClearState() { std::memset(m_memory, 0, sizeof(m_memory)); }

void CFormantFilter::SelectRenderCallbacks()
{
    m_renderReplace = RenderReplace;
    m_renderAdd = RenderAdd;
}

// Returns false when the node, tangent table, vowels, frames or buffers are missing. The
// coefficients stay constant through the block, so modulation takes effect at block borders.
bool CFormantFilter::PrepareBlock(SFormantBlock& b)
{
    CFormantFilterChunkInstance* node = m_formantNode;
    const float* T = m_context ? m_context->GetCutoffTanTable() : nullptr;
    const int count = m_engine ? m_engine->GetFormantCount() : 0;
    if (!node || !T || count <= 0 || m_blockSize <= 0)
        return false;
    const SourceValueTable sources = GetSources();
    // A damaged preset's vowel number is limited to the list.
    const SFormantDefinition* A = m_engine->GetFormantDefinition(std::clamp(node->GetVowelAParameter()->GetValue(), 0, count - 1));
    const SFormantDefinition* B = m_engine->GetFormantDefinition(std::clamp(node->GetVowelBParameter()->GetValue(), 0, count - 1));
    if (!A || !B)
        return false;

    const float G = 4.0f * node->GetGainParameter()->GetModulatedValue(sources);
    const int bend = ((m_layer ? m_layer->GetPitchBendOffset(m_channel) : 0) - 128) >> 1;
    // Added once for both vowels and all five bands, so key and cutoff move the whole vowel
    // without changing its spacing.
    const float S = node->GetKeyTrackParameter()->GetModulatedValue(sources) * (m_keyPosition + static_cast<float>(bend)) +
                    1536.0f * node->GetCutoffParameter()->GetModulatedBipolarValue(sources);
    const float u = node->GetResonanceParameter()->GetModulatedTableValue(sources, ExpOneToFourCurve);
    const float v = node->GetResonanceParameter()->GetModulatedTableValue(sources, ExpOneToTwoCurve);
    const float w = node->GetInterpolationParameter()->GetModulatedValue(sources);
    const float w1 = 1.0f - w;
    const float s = node->GetSpreadParameter()->GetModulatedTableValue(sources, ExpOneToTwoCurve);
    const float H = v * G;
    for (int k = 0; k < 5; ++k)
    {
        SFormantBand& c = b.band[k];
        // The blend is linear in dB, not in amplitude: halfway between 0 and -20 dB gives -10 dB,
        // a factor of about 0.316.
        c.K = std::pow(10.0f, (w1 * A->gainDb[k] + w * B->gainDb[k]) * 0.05f) * H;
        const float P = (s * A->relativePitch[k] + A->basePitch) * w1 + S + (s * B->relativePitch[k] + B->basePitch) * w;
        // Limited in floating point first: NaN and huge positions read the table's ends.
        const float limited = P >= 0.0f ? std::min(P, 8193.0f) : 0.0f;
        // Positions count from 1 and get 12 fraction bits: 100.5 gives 99.5 * 4096 = 407552, so e
        // = 99 and f = 2048, halfway between T[99] and T[100]. The upper limit holds e at 8190, so
        // T[e + 1] reads no further than T[8191].
        const int32_t o = std::clamp<int32_t>(TruncToInt(4096.0f * (limited - 1.0f)), 0, 8190 * 4096);
        const int32_t e = o >> 12, f = o & 4095;
        c.g = T[e] + (T[e + 1] - T[e]) * static_cast<float>(f) / 4096.0f;
        const float N = (w1 * A->q[k] + w * B->q[k]) * u;
        // A bilinear band-pass with N as its Q; R carries the common division. For g = 1 and N =
        // 2, q = 4, R = 0.2, a1 = 0 and a2 = -3.
        const float q = N * (1.0f + c.g * c.g);
        c.R = 1.0f / (q + c.g);
        c.a1 = 2.0f * N * (1.0f - c.g * c.g);
        c.a2 = c.g - q;
    }
    b.frames = m_blockSize;
    b.in = GetInputBuffer(0);
    b.noise = m_context->GetDenormalNoiseBlock();
    b.out = m_output;
    std::memcpy(b.memory, m_memory, sizeof(m_memory));
    return b.in && b.out;
}

void CFormantFilter::StoreStates(const SFormantBlock& b) { std::memcpy(m_memory, b.memory, sizeof(m_memory)); }

template <bool Add>
void CFormantFilter::Render(CMIDISynth* module)
{
    auto* self = static_cast<CFormantFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SFormantBlock block;
    if (!self->PrepareBlock(block))
    {
        // The replace form must still define the output, so it clears it; the add form leaves the
        // sum collected so far.
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    RenderFormantBlock<Add>(block);
    self->StoreStates(block);
}

void CFormantFilter::RenderReplace(CMIDISynth* m) { Render<false>(m); }
void CFormantFilter::RenderAdd(CMIDISynth* m) { Render<true>(m); }
