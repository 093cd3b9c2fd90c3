/*
 * Holds the comb filter's node and the block set-up of its per-voice renderer. The node registers
 * the parameters and imports second-generation settings. For each block Render calls PrepareBlock,
 * which derives ramps, feedback and the coefficients of two one-pole tone sections, then runs
 * RenderCombBlock and hands the result to StoreStates. The voice owns two delay lines, which the
 * block set-up points to rather than copies.
 */
#include "modules/filters/CombFilter.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/RenderContext.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

namespace
{
// The comb's 128-step tables: the cutoff-index table (linear 1..8191) and the shelf gain
// table (0.25 .. 4, exponential from step 1).
struct SCombTables
{
    // The first 128 entries are values, the last 128 the slopes between them per 1/128 step. The
    // last slope is 0, so interpolation never looks beyond entry 127.
    float cutoffIndex[256];
    float shelfGain[256];
    SCombTables()
    {
        for (int k = 0; k < 128; ++k)
        {
            cutoffIndex[k] = static_cast<float>(1.0 + 8190.0 * k / 127.0);
            // Steps 0 and 1 both give 0.25, step 64 gives exactly 1 and step 127 gives 4.
            shelfGain[k] = static_cast<float>(k == 0 ? 0.25 : 0.25 * std::pow(16.0, (k - 1) / 126.0));
        }
        for (int k = 0; k < 128; ++k)
            cutoffIndex[128 + k] = k < 127 ? (cutoffIndex[k + 1] - cutoffIndex[k]) / 128.0f : 0.0f;
        shelfGain[128] = 0.25f / 128.0f;
        for (int k = 1; k < 128; ++k)
            shelfGain[128 + k] = k <= 125 ? (shelfGain[k + 2] - shelfGain[k + 1]) / 128.0f : 0.0f;
    }
};

const SCombTables& CombTables()
{
    // Built on first use and shared by all voices; the language makes this initialisation
    // thread-safe.
    static const SCombTables tables;
    return tables;
}

// Limits to 0..1; NaN fails the comparison and gives 0.
float Unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }
}  // namespace

CCombFilterChunkInstance::CCombFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex)
    : CBaseFilterChunkInstance(description, CT_COMB_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_lt.SetIntValue(0);
    m_ht.SetIntValue(0);
    RegisterParameters();
}

using Self = CCombFilterChunkInstance;
// Rows follow the enum's order, led by the base row; the assertion below checks this at build
// time. kTempoSync is the last index, hence the count of kTempoSync + 1.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_fm>(kMix, "fm"),
    Row<&Self::m_lt>(kLowType, "lt"),
    Row<&Self::m_lf>(kLowFrequency, "lf"),
    Row<&Self::m_lg>(kLowGain, "lg"),
    Row<&Self::m_ht>(kHighType, "ht"),
    Row<&Self::m_hf>(kHighFrequency, "hf"),
    Row<&Self::m_hg>(kHighGain, "hg"),
    Row<&Self::m_at>(kAttack, "at"),
    Row<&Self::m_de>(kDecay, "de"),
    Row<&Self::m_ts>(kTempoSync, "ts"),
};

void CCombFilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kTempoSync + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CCombFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!CBaseFilterChunkInstance::CopyFrom(other))
        return false;
    m_ft.SetPendingValue(0);
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return true;
    // The second generation's second cutoff drove the loop's tone section; its value moves along.
    if (CParameter* c2 = other->FindParameter("c2"))
    {
        m_lf.SetPendingValue(c2->GetPendingValue());
        // Registering the rename lets whatever refers to the old parameter follow it to m_lf;
        // without an importer just the value moves.
        if (IParameterRenameRecord* importer = FindSecondGenerationImporter(other))
            importer->AddParameterRename(c2, &m_lf);
    }
    // Fixed settings for a loop with one tone section: the high section is off, the low one is a
    // plain low-pass, and both shelf gains sit at 8192, step 64, where the table reads 1.
    m_fm.SetPendingValue(kParameterFullScale);
    m_ht.SetPendingValue(0);
    m_lt.SetPendingValue(128);
    m_lg.SetPendingValue(8192);
    m_hf.SetPendingValue(896);
    m_hg.SetPendingValue(8192);
    // These three keep their ids across the generations; one missing from the source keeps its
    // present value.
    for (CParameter* p : {&m_at, &m_de, &m_ts})
        if (const CParameter* from = other->FindParameter(p->GetId()))
            p->SetPendingValue(from->GetPendingValue());
    ApplyLegacyInterfaceSize();
    return true;
}

CCombFilter::CCombFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
    : CBaseFilter(node, sampleRate, engine, context, layer, voice, kFilterComb),
      m_combNode(dynamic_cast<CCombFilterChunkInstance*>(node))
{
    // Builds the shared tables now, so that no render call has to pay for the powers.
    CombTables();
    // The parentheses zero the new line, so the comb starts silent. The voice owns both lines
    // until its destructor.
    for (float*& line : m_combBuffers)
        line = new float[kLineLength]();
    ReadSelection();
    SelectRenderCallbacks();
}

CCombFilter::~CCombFilter()
{
    for (float*& line : m_combBuffers)
    {
        delete[] line;
        line = nullptr;
    }
}

void CCombFilter::ClearState()
{
    m_write = 0;
    for (int ch = 0; ch < 2; ++ch)
        m_s1[ch] = m_s2[ch] = m_last[ch] = 0.0f;
}

// Type 0 takes the through routines and every other type the delayed ones. Both callbacks must
// come from the same family.
void CCombFilter::SelectRenderCallbacks()
{
    if (m_selectedType == 0)
    {
        m_renderReplace = RenderThroughReplace;
        m_renderAdd = RenderThroughAdd;
    }
    else
    {
        m_renderReplace = RenderDelayedReplace;
        m_renderAdd = RenderDelayedAdd;
    }
}

// The argument counts sixteenths of a cent. It is split into a sub-cent part, a cent part and at
// most one semitone, whose ratios are multiplied. For a = 2400, d is 150, which folds to 50 with k
// = -1, so the reads are entries 16, 78 and 127.
double CCombFilter::PitchFactor(int32_t a)
{
    // The tables fold at +-100 cents; beyond -227..228 semitone hundredths they would be read
    // past their ends.
    a = std::clamp<int32_t>(a, -227 * 16, 228 * 16 + 15);
    // The shift rounds down and a & 15 is never negative, so the two parts also add up for
    // negative pitches: -1 is -1 cent plus 15/16. After the fold d lies in -127..128, which keeps
    // 128 - d within 0..255.
    int32_t d = a >> 4;
    int32_t k = 0;
    if (d >= 100)
        d -= 100, k = -1;
    else if (d <= -100)
        d += 100, k = 1;
    return static_cast<double>(SubCentRatioTable[16 + (a & 15)]) * static_cast<double>(CentRatioTable[128 - d]) *
           static_cast<double>(SemitoneRatioTable[128 + k]);
}

// Call once per block, since it moves the ramp targets on. Missing tables or lines, or an empty
// block, return false before anything is stored.
bool CCombFilter::PrepareBlock(SCombBlock& b)
{
    CCombFilterChunkInstance* node = m_combNode;
    const float* tan = m_context ? m_context->GetCutoffTanTable() : nullptr;
    CSampleRateTables* tables = m_context ? m_context->GetRateTables() : nullptr;
    if (!node || !tan || !tables || !m_context->GetCutoffReciprocalTable() || !m_combBuffers[0] ||
        !m_combBuffers[1] || m_blockSize <= 0)
        return false;
    const int n = m_blockSize;
    const SourceValueTable sources = GetSources();
    const SCombTables& ct = CombTables();

    const float P = GetCutoffPosition();
    const float P0 = m_previous[kPreviousCutoff] < 0.0f ? P : m_previous[kPreviousCutoff];
    b.position = P0;
    // The factor 2 means that n / 2 additions complete the move: from 100 to 104 over 64 frames
    // the step is 0.125, and 32 of them make 4. The pitch step is built the same way, the gain
    // step per frame.
    b.positionStep = 2.0f * (P - P0) / static_cast<float>(n);
    m_previous[kPreviousCutoff] = P;

    const int32_t a = m_layer ? m_layer->GetVoicePitch(m_note, m_voice ? m_voice->GetUnisonIndex() : 0) : 0;
    const double T = PitchFactor(a);
    // Ratios are positive, so a negative stored value can safely mark the first block, which then
    // starts at its target without a glide.
    const double T0 = m_previousDouble < 0.0 ? T : m_previousDouble;
    b.pitch = T0;
    b.pitchStep = 2.0 * (T - T0) / static_cast<double>(n);
    m_previousDouble = T;

    const float g = GetOutputGain();
    const float g0 = m_previous[kPreviousGain] < 0.0f ? g : m_previous[kPreviousGain];
    b.gain = 10.0f * g0;
    b.gainStep = (10.0f * g - 10.0f * g0) / static_cast<float>(n);
    m_previous[kPreviousGain] = g;

    const int lt = node->GetLowTypeParameter()->GetIntValue();
    const int ht = node->GetHighTypeParameter()->GetIntValue();
    // Shelves are stored as the gain beyond 1, so 0 means no shelf and a cut is negative.
    const float sL = lt == 2 ? node->GetLowGainParameter()->GetModulatedTableValue(sources, ct.shelfGain) - 1.0f : 0.0f;
    const float sH =
        ht == 2 ? node->GetHighGainParameter()->GetModulatedTableValue(sources, ct.shelfGain) - 1.0f : 0.0f;
    const int32_t R = node->GetResonanceParameter()->GetModulatedIntValue(sources);
    const float fb = ReadStepCurve(tables->FeedbackCurve, R);
    // Dividing by the larger shelf boost keeps the loop from growing when a shelf lifts part of
    // the spectrum. A shelf gain of 4 gives a divisor of 4.001, while cuts count as 0 and leave
    // 1.001. The sign inverts the fed-back signal.
    b.feedback = -fb / (std::max(0.0f, std::max(sL, sH)) + 1.001f);
    b.mix = node->GetMixParameter()->GetModulatedValue(sources);
    const float dr = Unit(node->GetDriveParameter()->GetModulatedValue(sources));
    // Full drive gives 1.0 here, a loop drive of 1.1 and an output factor of about 0.953; no drive
    // gives 0.1, 1 and 1.
    b.drive = (9.0f * dr + 1.0f) * 0.1f;
    b.loopDrive = 0.1f * dr + 1.0f;
    b.outDrive = 1.0f / std::sqrt(b.loopDrive);

    // With the low section off, the position goes to the top of the table, leaving the low-pass as
    // open as it can be. The clamp keeps the index at 8190 or less.
    const float L = lt == 0 ? 8191.0f : node->GetLowFrequencyParameter()->GetModulatedTableValue(sources, ct.cutoffIndex);
    const double K = tan[std::clamp<int32_t>(TruncToInt(L), 0, 8190)];
    const double d = 1.0 / (1.0 + K);
    b.a1 = static_cast<float>((1.0 - K) * d);
    // Type 2 leaves the lows at gain 1 and brings the top to 1 + sL, so despite the names it
    // shapes the highs. With K = 1 and sL = 3, a1 is 0, b0 is 2.5 and b1 is -1.5: gain 1 at DC, 4
    // at the top.
    if (lt == 2)
    {
        b.b0 = static_cast<float>(1.0 + sL * d);
        b.b1 = static_cast<float>(-sL * d - b.a1);
    }
    else
    {
        // Equal coefficients make a low-pass with gain 1 at DC and a zero at the top.
        b.b0 = b.b1 = static_cast<float>(K * d);
    }
    b.second = ht > 0;
    const float H = node->GetHighFrequencyParameter()->GetModulatedTableValue(sources, ct.cutoffIndex);
    const double K2 = tan[std::clamp<int32_t>(TruncToInt(H), 0, 8190)];
    const double d2 = 1.0 / (1.0 + K2);
    b.a2 = static_cast<float>((1.0 - K2) * d2);
    // The mirror image of the low section: type 2 lifts the lows to 1 + sH and keeps the top at 1,
    // while the other branch is a high-pass with no gain at DC. With K2 = 1 and sH = 3, c0 is 2.5
    // and c1 is 1.5.
    if (ht == 2)
    {
        b.c0 = static_cast<float>(1.0 + K2 * d2 * sH);
        b.c1 = static_cast<float>(K2 * d2 * sH - b.a2);
    }
    else
    {
        b.c0 = static_cast<float>(d2);
        b.c1 = static_cast<float>(-d2);
    }

    b.frames = n;
    b.in = GetInputBuffer(0);
    b.noise = m_context->GetDenormalNoiseBlock();
    b.out = m_output;
    b.line[0] = m_combBuffers[0];
    b.line[1] = m_combBuffers[1];
    b.mask = m_delayLineMask;
    b.write = m_write & m_delayLineMask;
    b.reciprocal = m_context->GetCutoffReciprocalTable();
    b.rate = static_cast<double>(m_sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        b.s1[ch] = m_s1[ch];
        b.s2[ch] = m_s2[ch];
        b.last[ch] = m_last[ch];
    }
    return b.in && b.out;
}

// Must follow each rendered block, or the next one would resume from old states and an old write
// position. The line contents need no copy, as the block points at the voice's own buffers.
void CCombFilter::StoreStates(const SCombBlock& b)
{
    m_write = b.write;
    for (int ch = 0; ch < 2; ++ch)
    {
        m_s1[ch] = b.s1[ch];
        m_s2[ch] = b.s2[ch];
        m_last[ch] = b.last[ch];
    }
}

// A block that cannot be prepared is cleared when replacing and left untouched when adding, so
// other signals in the buffer survive.
template <bool Delayed, bool Add>
void CCombFilter::Render(CMIDISynth* module)
{
    auto* self = static_cast<CCombFilter*>(module);
    if (self->IsBypassParameterOn())
    {
        self->RenderBypass(Add);
        return;
    }
    if (!self->BeginRender(Add))
        return;
    SCombBlock block;
    if (!self->PrepareBlock(block))
    {
        if (!Add && self->m_output)
            std::memset(self->m_output, 0, sizeof(float) * 2 * static_cast<size_t>(self->m_blockSize));
        return;
    }
    // The add or replace choice is made at compile time, so the sample loop carries no branch for
    // it.
    RenderCombBlock<Delayed, std::conditional_t<Add, SCombAdd, SCombReplace>>(block);
    self->StoreStates(block);
}

void CCombFilter::RenderThroughReplace(CMIDISynth* m) { Render<false, false>(m); }
void CCombFilter::RenderThroughAdd(CMIDISynth* m) { Render<false, true>(m); }
void CCombFilter::RenderDelayedReplace(CMIDISynth* m) { Render<true, false>(m); }
void CCombFilter::RenderDelayedAdd(CMIDISynth* m) { Render<true, true>(m); }
