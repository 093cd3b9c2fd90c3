/*
 * Runs up to eight ladder filters in parallel on a stereo input and adds their outputs to a dry
 * signal. Per block, Process reads the modulated parameters once, writes the ramped dry signal and
 * then has each active band add into the same output. A band turns its values into a setup, picks
 * a loop compiled for its type and for a steady or moving cutoff, and runs one ladder or two in
 * series. The previous level, cutoff and dry gain are kept between blocks, so changes ramp from
 * where the last block ended. The node half registers the parameters and imports values from
 * second-generation presets.
 */
#include "modules/effects/FilterBankEffect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/RenderContext.h"
#include "foundation/Numeric.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

// ---- node ----

namespace
{
// Rows are bands and columns are cells in the order of the kBand... cell indexes, which CopyFrom
// also uses to look keys up. A changed string or swapped column would therefore break the import
// as well as the registration.
const char* const kBandKeys[CFilterBankChunkInstance::kBands][5] = {
    {"b1tp", "b1rv", "b1cf", "b1re", "b1gn"}, {"b2tp", "b2rv", "b2cf", "b2re", "b2gn"},
    {"b3tp", "b3rv", "b3cf", "b3re", "b3gn"}, {"b4tp", "b4rv", "b4cf", "b4re", "b4gn"},
    {"b5tp", "b5rv", "b5cf", "b5re", "b5gn"}, {"b6tp", "b6rv", "b6cf", "b6re", "b6gn"},
    {"b7tp", "b7rv", "b7cf", "b7re", "b7gn"}, {"b8tp", "b8rv", "b8cf", "b8re", "b8gn"},
};

// Gives the repeated band rows their keys: band 2, cell 0 yields "b3tp", since bands count from 0
// and the keys from 1.
const char* BandKey(int band, int cell) { return kBandKeys[band][cell]; }

using SBand = CFilterBankChunkInstance::SBand;
// These rows have null keys because one row serves all eight bands; the key comes from BandKey
// when the table is expanded.
constexpr SParameterRow<SBand> kBandRows[] = {
    Row<&SBand::type>(CFilterBankChunkInstance::kBandType, nullptr),
    Row<&SBand::stored>(CFilterBankChunkInstance::kBandStored, nullptr),
    Row<&SBand::cutoff>(CFilterBankChunkInstance::kBandCutoff, nullptr),
    Row<&SBand::resonance>(CFilterBankChunkInstance::kBandResonance, nullptr),
    Row<&SBand::level>(CFilterBankChunkInstance::kBandLevel, nullptr),
};
}  // namespace

CFilterBankChunkInstance::CFilterBankChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex, int obsoleteFrom)
    : CChunkInstance(description, CT_FILTER_BANK, kCategoryEffect, parent, key, name, shortName, layerIndex, kBypass,
                     -1, obsoleteFrom, nullptr)
{
    // A virtual call in a constructor reaches this class's own version, so a derived class's
    // override would not run here.
    RegisterParameters();
    // The interface row is registered for the current generation only, so an earlier-generation
    // node must report -1 instead of an index that has no parameter.
    SetSpecialIndexes(-1, -1, IsEarlierGeneration() ? -1 : kInterface);
}

using Self = CFilterBankChunkInstance;
// The order must follow the parameter enum, with the band rows filling the stretch that starts at
// kFirstBand. The key strings are also what CopyFrom passes to FindParameter.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_am>(kAmount, "am"),
    Row<&Self::m_pg>(kPregain, "pg"),
    Row<&Self::m_cf>(kCutoff, "cf"),
    Row<&Self::m_re>(kResonance, "re"),
    Row<&Self::m_dr>(kDrive, "dr"),
    Row<&Self::m_bo>(kBoost, "bo"),
    Row<&Self::m_ac>(kCompensation, "ac"),
    RepeatRow<&Self::m_bands, kBandRows, &BandKey>(kFirstBand),
    Row<&Self::m_ui>(kInterface, "ui", kRowCurrentGenerationOnly),
};

void CFilterBankChunkInstance::RegisterParameters()
{
    // A row that is missing or out of order stops the build instead of shifting parameter indexes
    // at run time.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

// Rebuilds the list on every call, which is why it is cleared first; the base class then hands it
// out within the caller's limit.
int CFilterBankChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("FilterBankMix", kAmount, nullptr);
    AddMainParameter("FilterBankDrive", kDrive, nullptr);
    AddMainParameter("FilterBankCutoff", kCutoff, nullptr);
    AddMainParameter("FilterBankReso", kResonance, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

// Tries the base class copy first and falls back to a key-by-key import from a second-generation
// node. Returns false, with nothing imported here, for null, for itself, for another chunk type or
// for another generation.
bool CFilterBankChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    if (CChunkInstance::CopyFrom(other))
        return true;
    // Only a node of the same kind is a source.
    if (other->GetChunkType() != GetChunkType())
        return false;
    // The first generation has no filter bank.
    if (other->GetMetadataGeneration() != kSecondGeneration)
        return false;
    const CParameter* bp = other->FindParameter("bp");
    // Any stored value from 1 up becomes 128 and the rest becomes 0; a source without "bp" also
    // gives 0.
    m_bp.SetPendingValue(bp && bp->GetPendingValue() >= 1 ? 128 : 0);
    // A key absent on either side leaves the target parameter as it was.
    auto copy = [&](const char* key) {
        const CParameter* from = other->FindParameter(key);
        CParameter* to = FindParameter(key);
        if (from && to)
            to->SetPendingValue(from->GetPendingValue());
    };
    copy("bo");
    copy("ac");
    IParameterRenameRecord* importer = FindSecondGenerationImporter(other);
    // These parameters go through the rename record together with the importer found for the
    // source, while switches and band types are copied as plain pending values.
    RecordParameterRenames(importer, other, this, {"cf", "re", "pg", "dr", "am"});
    for (int b = 0; b < kBands; ++b)
    {
        copy(kBandKeys[b][kBandType]);
        copy(kBandKeys[b][kBandStored]);
        RecordParameterRenames(importer, other, this,
                               {kBandKeys[b][kBandCutoff], kBandKeys[b][kBandLevel], kBandKeys[b][kBandResonance]});
    }
    ApplyLegacyInterfaceSize();
    return true;
}

// ---- band filters ----

int FilterBankForm(int type)
{
    // Indexed by band type: 0 is no filter, 1 a single ladder, 2 two ladders in series. It must
    // agree with the Form chosen in Entry, or the Process...Ladder guards would admit a type whose
    // loop has the other form.
    static const int kForms[kBandTypeCount] = {0, 1, 1, 2, 2, 1, 2, 1, 2};
    return type >= 0 && type < kBandTypeCount ? kForms[type] : 0;
}

// Derives what stays constant over a block, plus the start and step of the level and cutoff ramps.
// frames must be above zero because the steps divide by it; RunLadder checks that beforehand.
SLadderSetup MakeLadderSetup(float pregain, float drive, bool compensation, bool boost, float previousLevel,
                             float level, float previousCutoff, float cutoff, float resonance, int frames)
{
    SLadderSetup s;
    const float d = drive, r = 5.0f * resonance;
    s.a = pregain;
    s.inputGain = 1.0f + 3.0f * d;
    const double dd = d, rr = r;
    // Scales the last stage's input to offset most of the input gain. At drive 0 it is 1; at drive
    // 1 and full resonance (rr = 5) it is (0.25 + 1) / 4 = 0.3125 against an input gain of 4. Both
    // branches give 0.125 * dd at rr = 2.5, so the value does not jump there.
    s.y = static_cast<float>((1.0 / (1.0 + 3.0 * dd)) *
                             ((rr >= 2.5 ? ((rr - 2.5) * 0.05 + 0.125) * dd : 3.0 * dd * 0.0416666679) + 1.0));
    const float limit = 3.0f - d;
    // Splits the feedback so that just the part above the limit is scaled by the high-pitch table.
    // Resonance 1 and drive 1 give r = 5 and limit 2, hence base 2 and excess 3.
    s.base = std::min(r, limit);
    s.excess = r > limit ? r - limit : 0.0f;
    // Cancels the division by r + 1 in the level below, so low-pass bands keep their passband gain
    // as resonance rises.
    s.boost = boost ? r + 1.0f : 1.0f;
    s.compensation = compensation;
    s.highPitchOffset = TruncToInt(3.0f * d * 128.0f);
    const float inv = 1.0f / static_cast<float>(frames);
    const float r1 = r + 1.0f;
    // The factor 10 offsets the 0.1 that Process puts into the pregain. Old and new level are both
    // divided by the current r + 1, so the ramp follows level changes but not resonance changes.
    s.level = 10.0f * previousLevel / r1;
    s.levelStep = 10.0f * (level / r1 - previousLevel / r1) * inv;
    // Positions are cutoff units times 512, so 8190 becomes 4193280. A shift by 8 gives the
    // coefficient table index, here 16380, two entries per cutoff unit.
    s.position = TruncToInt(previousCutoff);
    // A change that stays within one table entry would read the same coefficients throughout, so
    // it takes the cheaper steady loop.
    s.moving = (s.position >> 8) != (TruncToInt(cutoff) >> 8);
    // The step covers two samples because the moving loop updates once per pair: going from 0 to
    // 51200 in 64 frames gives 1600 for each of 32 pairs. Truncation may leave the ramp slightly
    // short, but the next block starts from the stored target, so the error does not build up.
    s.step = s.moving ? TruncToInt((cutoff - previousCutoff) * 2.0f * inv) : 0;
    return s;
}

// Computes the factors that let LadderStep solve its feedback within the same sample. L is the
// gain of one stage from input to output, K the feedback amount, and N divides by 1 + K * L^4, the
// loop gain of four stages.
SLadderCoefficients LadderCoefficientsAt(const SLadderTables& t, const SLadderSetup& s, int32_t position)
{
    const int32_t k = position >> 8;
    const float G = t.zdfGain[k], O = t.zdfOnePole[k];
    // Drive shifts the read up to 384 entries past the top cutoff: the table ends before that.
    const float H = t.highPitchGain[std::min(k + s.highPitchOffset, t.highPitchLast)];
    // The compensation table has one entry per whole cutoff unit, hence the shift by 9 instead of
    // 8.
    const float C = s.compensation ? t.character[position >> 9] : 1.0f;
    SLadderCoefficients c;
    c.K = (s.excess * H + s.base) * C;
    c.L = O * G;
    c.L2 = c.L * c.L;
    c.L3 = c.L2 * c.L;
    c.F = O * c.K;
    c.N = 1.0f / (c.L2 * c.L2 * c.K + 1.0f);
    return c;
}

namespace
{
// Cubic soft clipper, x - x^3 / 3 within -1..1 and constant at about ±0.667 outside. 0.5 becomes
// about 0.458. The slope reaches zero at ±1, so the curve meets the flat part without a corner.
inline float Saturate(float x)
{
    const float t = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return t * (t * t * -0.33333331f + 1.0f);
}

// Outputs of one ladder step for the two channels.
struct SLadderTaps
{
    // u is the input after feedback but before input gain and saturation; y2 and y4 are the
    // outputs of the second and fourth stages.
    float u[2], y2[2], y4[2];
};

// One ladder step for both channels, sharing the coefficients (two lanes).
inline SLadderTaps LadderStep(const SLadderCoefficients& c, const SLadderSetup& st, const float x[2], float s[4][2])
{
    SLadderTaps o;
    for (int ch = 0; ch < 2; ++ch)
    {
        // The stored states' contribution to the fourth stage's output, each weighted by the
        // stages it still has to pass. The feedback is solved as if the stages were linear; the
        // saturators act afterwards.
        const float S = c.L3 * s[0][ch] + c.L2 * s[1][ch] + c.L * s[2][ch] + s[3][ch];
        const float u = (x[ch] - c.F * S) * c.N;
        float in = Saturate(u * st.inputGain);
        float y[4];
        for (int k = 0; k < 4; ++k)
        {
            // Only the fourth stage gets the y scaling, so y4 already contains it while y2 does
            // not. WeightsOf therefore multiplies y2 by y wherever it is used.
            if (k == 3)
                in *= st.y;
            const float v = (in - s[k][ch]) * c.L;
            y[k] = v + s[k][ch];
            // The new state is the output plus the same increment again, as in a trapezoidal
            // integrator; storing just y[k] would change the filter's response.
            s[k][ch] = y[k] + v;
            if (k < 3)
                in = Saturate(y[k]);
        }
        o.u[ch] = u;
        o.y2[ch] = y[1];
        o.y4[ch] = y[3];
    }
    return o;
}

// Output weights of the forms: single (wU, w2, w4); double (m, o, l, h, Q).
struct SWeights
{
    // o and l weight y2 and y4 of the first ladder, h and q those of the second. m weights u in
    // both.
    float m = 0.0f, o = 0.0f, l = 0.0f, h = 0.0f, q = 0.0f;
};

// Band-pass and high-pass shapes come from subtracting taps: y4 - y * y2 for the band-pass, u - y
// * y2 for the high-pass. Boost enters the low-pass types only.
template <int Type>
SWeights WeightsOf(const SLadderSetup& s)
{
    SWeights w;
    if constexpr (Type == kBandLowPass12)
        w.o = s.boost * s.y;
    else if constexpr (Type == kBandLowPass24)
        w.l = s.boost;
    else if constexpr (Type == kBandBandPass)
    {
        w.o = -s.y;
        w.l = 1.0f;
    }
    else if constexpr (Type == kBandHighPass12)
    {
        w.m = 1.0f;
        w.o = -s.y;
    }
    else if constexpr (Type == kBandLowPass36)
    {
        w.l = s.boost;
        w.h = s.boost * s.y;
    }
    else if constexpr (Type == kBandLowPass48)
    {
        w.l = s.boost;
        w.q = s.boost;
    }
    else if constexpr (Type == kBandBandPassDouble)
    {
        w.o = -s.y;
        w.l = 1.0f;
        w.h = -s.y;
        w.q = 1.0f;
    }
    else if constexpr (Type == kBandHighPass24)
    {
        w.m = 1.0f;
        w.o = -s.y;
        w.h = -s.y;
    }
    return w;
}

// Compile-time tags for RunBand: one pair selects the ladder count, the other whether the cutoff
// moves, so neither choice is tested per sample.
struct SSingle
{
    static constexpr bool kDouble = false;
};
struct SDouble
{
    static constexpr bool kDouble = true;
};
struct SSteady
{
    static constexpr bool kMoving = false;
};
struct SMoving
{
    static constexpr bool kMoving = true;
};

// One sample of a band for both channels; adds into out at frame j.
template <class Form, int Type>
inline void BandSample(const SLadderCoefficients& c, const SLadderSetup& st, const SWeights& w,
                       SFilterBankBandState& b, const float* const* in, float* const* out, int j, float n, float J)
{
    const float x[2] = {st.a * in[0][j] + n, st.a * in[1][j] + n};
    float band[2];
    if constexpr (!Form::kDouble)
    {
        const SLadderTaps t = LadderStep(c, st, x, b.s[0]);
        for (int ch = 0; ch < 2; ++ch)
            band[ch] = w.m * t.u[ch] + w.o * t.y2[ch] + w.l * t.y4[ch];
    }
    else
    {
        // The second ladder runs one sample behind the first, on its previous output.
        const SLadderTaps second = LadderStep(c, st, b.z, b.s[1]);
        // The second ladder has to read b.z before the loop below overwrites it with this sample's
        // value. As b.z is kept in the band state, the one-sample delay also carries across block
        // borders.
        const SLadderTaps first = LadderStep(c, st, x, b.s[0]);
        for (int ch = 0; ch < 2; ++ch)
        {
            b.z[ch] = w.m * first.u[ch] + w.o * first.y2[ch] + w.l * first.y4[ch];
            band[ch] = w.m * second.u[ch] + w.h * second.y2[ch] + w.q * second.y4[ch];
        }
    }
    // Feedback lowers the ladder's low-frequency gain to about 1 / (1 + K); this factor undoes it.
    // Together with the division by r + 1 in the level, the two cancel when K equals r.
    out[0][j] += band[0] * J * (1.0f + c.K);
    out[1][j] += band[1] * J * (1.0f + c.K);
}

// Adds one band's block to the output. The level is ramped per sample in both variants; only the
// coefficient updates differ.
template <class Form, int Type, class Cutoff>
void RunBand(const SLadderTables& t, const SLadderSetup& st, SFilterBankBandState& b, const float* const* in,
             float* const* out, int frames, const float* noise)
{
    const SWeights w = WeightsOf<Type>(st);
    float J = st.level;
    if constexpr (!Cutoff::kMoving)
    {
        const SLadderCoefficients c = LadderCoefficientsAt(t, st, st.position);
        for (int j = 0; j < frames; ++j)
        {
            BandSample<Form, Type>(c, st, w, b, in, out, j, noise[j], J);
            J += st.levelStep;
        }
    }
    else
    {
        // Pairs of samples, each pair on its own position; an odd last sample is left out.
        int32_t position = st.position;
        for (int j = 0; j + 1 < frames; j += 2)
        {
            const SLadderCoefficients c = LadderCoefficientsAt(t, st, position);
            BandSample<Form, Type>(c, st, w, b, in, out, j, noise[j], J);
            J += st.levelStep;
            BandSample<Form, Type>(c, st, w, b, in, out, j + 1, noise[j + 1], J);
            J += st.levelStep;
            position += st.step;
        }
    }
}

using FRunBand = void (*)(const SLadderTables&, const SLadderSetup&, SFilterBankBandState&, const float* const*,
                          float* const*, int, const float*);

// [type][moving]; the forms of the off type are null.
template <int Type>
constexpr FRunBand Entry(bool moving)
{
    using Form = std::conditional_t<Type == kBandLowPass36 || Type == kBandLowPass48 || Type == kBandBandPassDouble ||
                                        Type == kBandHighPass24,
                                    SDouble, SSingle>;
    // Instantiates both variants of the type's loop; moving picks the column of kBandLoops.
    return moving ? &RunBand<Form, Type, SMoving> : &RunBand<Form, Type, SSteady>;
}

// The row number is the band type, so a new type needs its row at the matching place, along with
// entries in FilterBankForm, WeightsOf and possibly the Form list in Entry.
const FRunBand kBandLoops[kBandTypeCount][2] = {
    {nullptr, nullptr},
    {Entry<1>(false), Entry<1>(true)},
    {Entry<2>(false), Entry<2>(true)},
    {Entry<3>(false), Entry<3>(true)},
    {Entry<4>(false), Entry<4>(true)},
    {Entry<5>(false), Entry<5>(true)},
    {Entry<6>(false), Entry<6>(true)},
    {Entry<7>(false), Entry<7>(true)},
    {Entry<8>(false), Entry<8>(true)},
};

// Modulated unit values; a NaN source reads as 0.
float Unit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Stands in for a null noise pointer. Its length matches the 2048-frame cap in Process, and a
// direct caller of the ladder methods without noise must keep to it too.
const float kZeroNoise[2048] = {};
}  // namespace

// Collects the table pointers for the current context; without a context the setup's defaults are
// returned.
SLadderTables CFilterBankEffect::GetTables() const
{
    SLadderTables t;
    if (!m_context)
        return t;
    t.zdfGain = m_context->GetZdfGainTable();
    t.zdfOnePole = m_context->GetZdfOnePoleTable();
    t.highPitchGain = m_context->GetHighPitchGainTable();
    const CSampleRateTables* tables = m_context->GetRateTables();
    t.character = tables ? tables->ResonanceCompensationTables[0].data() : nullptr;
    // The gain pointer points into HighCutGainTable, so the last valid index is counted from that
    // pointer: with 1000 entries and a pointer at entry 200 it is 799.
    if (tables && t.highPitchGain)
        t.highPitchLast = static_cast<int32_t>(tables->HighCutGainTable.size()) - 1 -
                          static_cast<int32_t>(t.highPitchGain - tables->HighCutGainTable.data());
    return t;
}

// Does nothing unless the type uses one ladder, so a mismatched call leaves output and band state
// untouched.
void CFilterBankEffect::ProcessSingleLadder(const float* inL, const float* inR, float* outL, float* outR, int frames,
                                            float a, float drive, bool compensation, bool boost, float previousLevel,
                                            float level, float previousCutoff, float cutoff, float resonance,
                                            int band, int type, const float* noise)
{
    if (FilterBankForm(type) == 1)
        RunLadder(inL, inR, outL, outR, frames, a, drive, compensation, boost, previousLevel, level, previousCutoff,
                  cutoff, resonance, band, type, noise);
}

void CFilterBankEffect::ProcessDoubleLadder(const float* inL, const float* inR, float* outL, float* outR, int frames,
                                            float a, float drive, bool compensation, bool boost, float previousLevel,
                                            float level, float previousCutoff, float cutoff, float resonance,
                                            int band, int type, const float* noise)
{
    if (FilterBankForm(type) == 2)
        RunLadder(inL, inR, outL, outR, frames, a, drive, compensation, boost, previousLevel, level, previousCutoff,
                  cutoff, resonance, band, type, noise);
}

void CFilterBankEffect::RunLadder(const float* inL, const float* inR, float* outL, float* outR, int frames, float a,
                                  float drive, bool compensation, bool boost, float previousLevel, float level,
                                  float previousCutoff, float cutoff, float resonance, int band, int type,
                                  const float* noise)
{
    if (band < 0 || band >= CFilterBankChunkInstance::kBands || frames <= 0)
        return;
    const SLadderTables tables = GetTables();
    // Without these tables the band adds nothing and its filter state stays as it was.
    if (!tables.zdfGain || !tables.character)
        return;
    const SLadderSetup st = MakeLadderSetup(a, drive, compensation, boost, previousLevel, level, previousCutoff, cutoff,
                                            resonance, frames);
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    // type is not checked here: both callers admit only types with form 1 or 2, which keeps the
    // index inside the table.
    const FRunBand run = kBandLoops[type][st.moving ? 1 : 0];
    if (run)
        run(tables, st, m_bands[band], in, out, frames, noise ? noise : kZeroNoise);
}

// ---- effect ----

CFilterBankEffect::CFilterBankEffect(CChunkObject* owner, const char* key, const char* name)
    : CEffect(owner, key, name, "FilterBank")
{
    // The cast gives null if the chunk instance is of another kind; Process then passes the input
    // through.
    m_node = dynamic_cast<CFilterBankChunkInstance*>(GetChunkInstance());
    SetSampleRate(m_sampleRate);
    ResetState(true);
}

// Clears everything whatever the flag says. Levels, dry gain and cutoffs restart at 0, so the next
// block fades in and sweeps each band up from the lowest position.
void CFilterBankEffect::ResetState(bool)
{
    for (SFilterBankBandState& b : m_bands)
        b = SFilterBankBandState();
    m_previousAmount = 0.0f;
    m_previousDry = 0.0f;
    std::fill(std::begin(m_previousCutoff), std::end(m_previousCutoff), 0.0f);
    std::fill(std::begin(m_previousLevel), std::end(m_previousLevel), 0.0f);
}

// The output must not share buffers with the input when the filters run, because the bands read
// the input again after the dry loop has written the output.
void CFilterBankEffect::Process(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    if (frames <= 0)
        return;
    frames = std::min(frames, 2048);
    if (!m_node || !m_context)
    {
        std::memmove(outL, inL, sizeof(float) * size_t(frames));
        std::memmove(outR, inR, sizeof(float) * size_t(frames));
        return;
    }
    const SourceValueTable sources = GetEffectSources(m_context, m_node);
    CFilterBankChunkInstance& n = *m_node;
    const float c = Unit(n.Cutoff().GetModulatedNormalizedValue(sources));
    const float r = Unit(n.Resonance().GetModulatedNormalizedValue(sources));
    // The ladders run at a tenth of the pregain, which keeps the signal lower in the saturators;
    // MakeLadderSetup restores the level with its factor 10.
    const float a = 0.1f * n.Pregain().GetModulatedTableValue(sources, ExpOneToHundredCurve);
    const float drive = Unit(n.Drive().GetModulatedNormalizedValue(sources));
    const float amount = Unit(n.Amount().GetModulatedNormalizedValue(sources));
    const bool boost = n.Boost().IsOn();
    const bool compensation = n.Compensation().IsOn();
    const float* noise = m_context->GetDenormalNoiseBlock();

    // Dry level, ramped per sample over every frame of the block.
    const float dry = 1.0f - amount;
    // The first frame uses the previous block's final target, and the new one is reached at the
    // start of the next block. From 1 to 0 over 64 frames, the last frame still has gain 1/64.
    float gain = m_previousDry;
    const float step = (dry - m_previousDry) / static_cast<float>(frames);
    for (int i = 0; i < frames; ++i)
    {
        const float l = inL[i], rr = inR[i];
        // This assigns while the bands add, so it has to run before them.
        outL[i] = l * gain;
        outR[i] = rr * gain;
        gain += step;
    }

    for (int b = 0; b < CFilterBankChunkInstance::kBands; ++b)
    {
        CFilterBankChunkInstance::SBand& band = n.Band(b);
        const int type = band.type.GetIntValue();
        const int form = FilterBankForm(type);
        // The band cutoff is an offset on top of the common cutoff: 0.25 and 0.5 give 2047.5 +
        // 4095 = 6142.5, and sums above 8190 stop there. The limit keeps the table indexes in
        // RunLadder bounded.
        const float p = std::clamp(Unit(band.cutoff.GetModulatedValue(sources)) * 8190.0f + c * 8190.0f, 0.0f, 8190.0f);
        const float q = std::clamp(Unit(band.resonance.GetModulatedValue(sources)) + r, 0.0f, 1.0f);
        // The wet amount is folded into the band level, so it shares the level's ramp and needs no
        // separate mixing pass.
        float g = band.level.GetModulatedTableValue(sources, GainCurve) * amount;
        if (form == 1)
            ProcessSingleLadder(inL, inR, outL, outR, frames, a, drive, compensation, boost, m_previousLevel[b], g,
                                m_previousCutoff[b], p * 512.0f, q, b, type, noise);
        else if (form == 2)
            ProcessDoubleLadder(inL, inR, outL, outR, frames, a, drive, compensation, boost, m_previousLevel[b], g,
                                m_previousCutoff[b], p * 512.0f, q, b, type, noise);
        else
            g = 0.0f;
        // An inactive band stores level 0 but still tracks its cutoff. When switched on, it fades
        // in from silence and starts at its recent cutoff rather than sweeping from an old one.
        m_previousLevel[b] = g;
        m_previousCutoff[b] = p * 512.0f;
    }
    m_previousAmount = amount;
    m_previousDry = dry;
}
