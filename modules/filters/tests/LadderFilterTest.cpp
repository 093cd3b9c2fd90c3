// The transistor- and diode-ladder filters: both loops against a reference written straight
// from the filters' steps, the ladder's small-signal response against its linear sections,
// self-oscillation at full resonance, hostile inputs and sources, selection and the nodes.
#include "modules/filters/DiodeLadderFilter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/tests/FilterKindFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using N = CLadderFilterChunkInstance;

// ---- Reference: one sample at a time, every coefficient from the frame's own position ----

// Position 2^20 x + 2^22 with 12 fraction bits, limited to the table; NaN reads the centre.
float RefTanh(float x)
{
    // Computed in double because a large float times 2^20 would overflow. An input of -4 lands on
    // 0, 0 on the centre 4194304, and +4 just past the last position.
    const double pd = double(x) * 1048576.0 + 4194304.0;
    // NaN is tested first: it fails both comparisons, and converting it to an integer is
    // undefined.
    int32_t p = std::isnan(pd) ? 4194304 : (pd <= 0.0 ? 0 : (pd >= 8388607.0 ? 8388607 : int32_t(pd)));
    // The upper bits choose a pair of table values and the lower 12 bits blend within the pair.
    // For x = 1 the position is 5242880, which gives pair 1280 and fraction 0. The two weights add
    // up to 4095, not 4096.
    const int e = p >> 12, t = p & 4095;
    return static_cast<float>(4095 - t) * ShaperTables[0][2 * e] + static_cast<float>(t) * ShaperTables[0][2 * e + 1];
}

// The limits are where the slope 1 - 0.02 q - q^2 becomes zero, at -0.01 plus or minus 1.00005, so
// the curve runs flat into them. The square term makes the two sides unequal.
float RefCubic(float x)
{
    float q = x;
    if (q < -1.0100499391555786f)
        q = -1.0100499391555786f;
    if (q > 0.9900499582290649f)
        q = 0.9900499582290649f;
    return q - 0.01f * (q * q) - (q * q * q) * (1.0f / 3.0f);
}

// The slope 1 - z^2 is zero at both limits, so the curve joins its flat ends at 2/3 and -2/3
// without a corner. NaN fails both comparisons and passes through.
float RefClip(float y)
{
    const float z = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
    return z - (z * z * z) * (1.0f / 3.0f);
}

// One trapezoidal one-pole with G = g / (1 + g). From s = 0, with w = 1 and G = 0.5, the output is
// 0.5 and the new state 1. The noise reaches only the state, and the grouping of the sum matters
// for equal bits.
float RefStage(float w, float& s, float G, float n)
{
    const float d = (w - s) * G;
    const float y = s + d;
    s = (y + d) + n;
    return y;
}

// j indexes the full-size cutoff tables, p the half-size feedback scale, and k is the resulting
// feedback factor.
struct SRefCoefficients
{
    int32_t j, p;
    float k;
};

SRefCoefficients RefFeedback(const SLadderBlock& b, int frame)
{
    // The position moves every second frame: frames 0 and 1 share one set of coefficients, frames
    // 2 and 3 the next.
    const int32_t Q = b.position + (frame / 2) * b.positionStep;
    SRefCoefficients c;
    c.j = Q >> 8;
    c.p = Q >> 9;
    int32_t h = c.j + b.highPitchShift;
    // Drive shifts the read upwards and can carry it past the table, so it stops at the last
    // entry.
    if (h > b.highPitchLast)
        h = b.highPitchLast;
    // Only the resonance above the limit fades with pitch; the linear part keeps its full strength
    // before the character scale applies to both.
    c.k = (b.resonanceExcess * b.highPitch[h] + b.resonanceLinear) * b.feedbackScale[c.p];
    return c;
}

// Solves the feedback loop without a delay: the fourth stage's output is first predicted from the
// states, that gives the loop input u, and then the four stages run with it. state holds four
// values for the left channel, then four for the right, and carries over from block to block.
void ReferenceLadder(const SLadderBlock& b, int model, bool add, std::vector<float>& out, float state[8])
{
    for (int f = 0; f < b.frames; ++f)
    {
        const SRefCoefficients c = RefFeedback(b, f);
        const float G = b.onePole[c.j] * b.zdfGain[c.j];
        const float G2 = G * G, G3 = G2 * G;
        // Each state reaches the output with a factor 1 / (1 + g). Folding that shared factor into
        // the feedback leaves only powers of G in the sum S.
        const float ko = b.onePole[c.j] * c.k;
        // The input passes four stages within the same sample, each with gain G, so the loop
        // equation is divided by 1 + k G^4.
        const float norm = 1.0f / (1.0f + c.k * (G2 * G2));
        // At DC the closed loop lowers the level by 1 + k, and the last factor gives that back.
        // The gain itself moves every frame, unlike the cutoff.
        const float e = 10.0f * (b.gain + static_cast<float>(f) * b.gainStep) * (1.0f + c.k);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* s = state + 4 * ch;
            // Has to be formed before the stages below overwrite the states.
            const float S = G3 * s[0] + G2 * s[1] + G * s[2] + s[3];
            const float n = b.noise[2 * f + ch];
            const float u = (b.inputGain * b.in[2 * f + ch] - ko * S) * norm;
            float tap0, y1, y2, y3, y4;
            if (model == 0)
            {
                // In model 0 one saturator sits before the first stage, and the direct tap takes
                // its output. The stages themselves stay linear.
                tap0 = b.makeup * RefTanh(b.driveGain * u);
                y1 = RefStage(tap0, s[0], G, n);
                y2 = RefStage(y1, s[1], G, n);
                y3 = RefStage(y2, s[2], G, n);
                y4 = RefStage(y3, s[3], G, n);
            }
            else if (model == 1)
            {
                // In the other two models the direct tap takes u before any shaping.
                tap0 = u;
                // Model 1 shapes the first stage's input with the uneven cubic and the later ones
                // with the even clip.
                y1 = RefStage(RefCubic(b.driveGain * u), s[0], G, n);
                y2 = RefStage(RefClip(y1), s[1], G, n);
                y3 = RefStage(RefClip(y2), s[2], G, n);
                // The makeup comes just before the last stage here, so the second-stage tap is
                // taken without it.
                y4 = RefStage(b.makeup * RefClip(y3), s[3], G, n);
            }
            else
            {
                tap0 = u;
                y1 = RefStage(RefTanh(b.driveGain * u), s[0], G, n);
                y2 = RefStage(RefTanh(y1), s[1], G, n);
                y3 = RefStage(RefTanh(y2), s[2], G, n);
                y4 = RefStage(b.makeup * RefTanh(y3), s[3], G, n);
            }
            // The products and their order follow the loop exactly; regrouping them could change
            // the last bit.
            const float v = (b.tapInput * tap0 + b.tap2 * y2 + b.tap4 * y4) * e;
            float& o = out[size_t(2 * f + ch)];
            o = add ? o + v : v;
        }
    }
}

// The diode version of the reference. Its stages load each other, so each stage's input also
// depends on the one after it, and the states have to be worked through from the last stage back
// to the first. There are no taps: the fourth stage is the only output, which is why type and
// slope have no effect.
void ReferenceDiode(const SLadderBlock& b, int model, bool add, std::vector<float>& out, float state[8])
{
    for (int f = 0; f < b.frames; ++f)
    {
        const SRefCoefficients c = RefFeedback(b, f);
        const float g = b.zdfGain[c.j], o = b.onePole[c.j], e = 0.5f * g, G = o * g;
        const float g1 = b.gamma1[c.j], g2 = b.gamma2[c.j], g3 = b.gamma3[c.j];
        // Products used in several places are formed once and in a fixed order, since another
        // grouping would round differently.
        const float a3 = g3 * e, b4 = e * o, a2 = g2 * e;
        const float c34 = a3 * b4, c23 = a2 * a3, c234 = c23 * b4, c1 = g1 * g * a2;
        // The product c1 * c34 is the gain from the loop input through all four coupled stages
        // within the same sample.
        const float norm = 1.0f / (1.0f + c.k * c1 * c34);
        const float gain = 10.0f * (b.gain + static_cast<float>(f) * b.gainStep) * (1.0f + c.k);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* s = state + 4 * ch;
            // Back-substitution: t4 depends on the last state alone, and each earlier term takes
            // in the one after it. All four read the states before the stages below change them.
            const float t4 = o * s[3];
            const float t3 = g3 * (e * t4 + s[2]);
            const float t2 = g2 * (e * t3 + s[1]);
            const float t1 = g1 * (g * t2 + s[0]);
            // The part of the fourth stage's output that comes from the states alone; the feedback
            // subtracts it before u is known.
            const float S = c234 * t1 + c34 * t2 + b4 * t3 + t4;
            const float n = b.noise[2 * f + ch];
            const float u = (b.inputGain * b.in[2 * f + ch] - c.k * S) * norm;
            // The models differ only in the input shaper: model 0 uses the cubic, every other
            // number the tanh table.
            const float x = model == 0 ? b.makeup * RefCubic(b.driveGain * u) : b.makeup * RefTanh(b.driveGain * u);
            // Each stage input combines the forward signal with the coupling terms found above, so
            // the stages must run from first to last.
            const float y1 = RefStage((1.0f + c1) * x + t2 + a2 * t1, s[0], G, n);
            const float y2 = RefStage(0.5f * (a3 * t2 + t3 + (1.0f + c23) * y1), s[1], G, n);
            const float y3 = RefStage(0.5f * ((1.0f + c34) * y2 + t4 + b4 * t3), s[2], G, n);
            const float y4 = RefStage(0.5f * y3, s[3], G, n);
            float& v = out[size_t(2 * f + ch)];
            v = add ? v + y4 * gain : y4 * gain;
        }
    }
}

// A ladder module whose voice sources the test sets.
template <class Filter>
class TFilterWithSources : public Filter
{
public:
    using Filter::Filter;
    // The base depends on the template parameter, so the member is only found through this->.
    void SetSources(SModulationValues* values) { this->m_modulationValues = values; }
};

enum EKind
{
    kLadder,
    kDiode
};

class LadderFilterTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // The module reads its cutoff tables from this instance; the assertion stops a test before
        // a loop could index a missing table.
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, instance->GetZdfGainTable());
    }
    void TearDown() override
    {
        // The filter was built on the node and the instance, so it goes first. The node is
        // released before the tree fixture is taken down.
        filter.reset();
        instance.reset();
        if (node)
            node->Release();
        treetest::TreeTest::TearDown();
    }
    // Replaces the node and leaves its parameters at their defaults. An existing filter was built
    // on the old node, so Make has to follow before anything is prepared or rendered.
    void MakeNode(EKind kind)
    {
        if (node)
            node->Release();
        CParameterChunk* d =
            GetParameterMetadata("Velmora3")->FindChunk(kind == kLadder ? "Ladder Filter" : "Diode Ladder Filter");
        ASSERT_NE(nullptr, d);
        // The diode's node derives from the ladder's, so one pointer and the same parameter
        // indices serve both kinds.
        node = kind == kLadder ? new CLadderFilterChunkInstance(d, nullptr, "fl1", "Filter 1")
                               : new CDiodeLadderFilterChunkInstance(d, nullptr, "fo1", "Filter 1");
        node->ResetToDefaults(true);
        this->kind = kind;
    }
    // Builds a new filter for the current kind with silent stereo buffers of the given length. The
    // filter keeps raw pointers into them, so the vectors must not be resized until the next Make.
    void Make(int block = 64)
    {
        if (kind == kLadder)
            filter = std::make_unique<TFilterWithSources<CLadderFilter>>(node, kRate, nullptr, instance.get(), nullptr,
                                                                         nullptr);
        else
            filter = std::make_unique<TFilterWithSources<CDiodeLadderFilter>>(node, kRate, nullptr, instance.get(),
                                                                              nullptr, nullptr);
        filter->SetBlockLength(block);
        in.assign(size_t(2 * block), 0.0f);
        out.assign(size_t(2 * block), 0.0f);
        filter->SetInputBuffer(in.data(), 0);
        filter->SetOutputBuffer(out.data(), false);
    }
    void SetSources(SModulationValues* v)
    {
        // The cast has to name the very type that Make created, which follows from kind.
        if (kind == kLadder)
            static_cast<TFilterWithSources<CLadderFilter>*>(filter.get())->SetSources(v);
        else
            static_cast<TFilterWithSources<CDiodeLadderFilter>*>(filter.get())->SetSources(v);
    }
    bool Prepare(SLadderBlock& b)
    {
        // The call goes through the diode's own type, so its version of PrepareBlock fills the
        // block.
        return kind == kLadder ? filter->PrepareBlock(b) : static_cast<CDiodeLadderFilter*>(filter.get())->PrepareBlock(b);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    void Render() { filter->RunRenderCallback(false); }

    std::complex<double> MeasureSine(double hz, double amplitude)
    {
        // The shared routine fills in, calls back to render and reads out; the magnitude of its
        // result is the gain at that frequency.
        return filtertest::MeasureSine(in, out, [this] { Render(); }, hz, amplitude, kRate);
    }

    void ExpectHealthy(float bound, const char* what)
    {
        ASSERT_NO_FATAL_FAILURE(filtertest::ExpectHealthy(out, bound, what));
        // The states are checked too, four per channel: a subnormal or non-finite state can sit
        // there before it is heard in the output.
        for (int s = 0; s < 8; ++s)
        {
            const float v = filter->GetStates()[s];
            ASSERT_TRUE(std::isfinite(v)) << what;
            ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v)) << what;
        }
    }

    EKind kind = kLadder;
    CLadderFilterChunkInstance* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    // Holds either kind through the common base; kind tells which one it is.
    std::unique_ptr<CLadderFilter> filter;
    std::vector<float> in, out;
};

TEST_F(LadderFilterTest, LoopsMatchTheReferenceBitForBit)
{
    struct SCase
    {
        EKind kind;
        int mode, type, slope;
        float cutoff, resonance, drive, pregain;
        bool character, boost;
        float amplitude;
        int block, oversampling;
        // Added to the cutoff for every block. The rows that set it to 0 test a cutoff standing
        // still, the others a sweep inside each block.
        float cutoffMove = 0.13f;
    };
    // Between them the rows reach every model of both kinds, each ladder type, a type outside the
    // list, four oversampling factors and amplitudes from 1e-30 to 1e30.
    const SCase cases[] = {
        {kLadder, 0, 0, 0, 0.6f, 0.0f, 0.0f, 0.5f, false, false, 0.5f, 64, 1},
        {kLadder, 0, 0, 1, 0.3f, 0.5f, 0.2f, 0.7f, true, true, 0.9f, 16, 2},
        {kLadder, 0, 1, 1, 0.9f, 1.0f, 1.0f, 1.0f, false, true, 4.0f, 128, 3},
        {kLadder, 0, 1, 0, 0.1f, 0.8f, 0.5f, 0.2f, true, false, 0.3f, 32, 4},
        {kLadder, 1, 2, 0, 0.5f, 0.95f, 0.3f, 0.5f, false, false, 1e6f, 64, 1},
        {kLadder, 1, 3, 1, 0.99f, 0.99f, 0.7f, 0.9f, true, true, 2.0f, 128, 2},
        {kLadder, 1, 0, 1, 1.0f, 1.0f, 1.0f, 1.0f, true, true, 1e30f, 16, 1},
        {kLadder, 2, 9, 0, 0.7f, 0.4f, 0.9f, 0.3f, false, true, 8.0f, 64, 4},
        {kLadder, 2, 1, 1, 0.05f, 0.75f, 0.1f, 0.5f, true, false, 1e-30f, 32, 1},
        {kLadder, 2, 2, 0, 0.4f, 0.9f, 0.6f, 0.8f, false, false, 2.0f, 64, 1, 0.0f},
        {kDiode, 0, 0, 0, 0.6f, 0.0f, 0.0f, 0.5f, false, false, 0.5f, 64, 1},
        {kDiode, 0, 0, 0, 0.3f, 0.7f, 0.4f, 0.7f, true, true, 3.0f, 16, 2},
        {kDiode, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f, false, true, 1e30f, 128, 4},
        {kDiode, 1, 0, 0, 0.2f, 0.9f, 0.2f, 0.9f, true, false, 0.8f, 32, 3},
        {kDiode, 2, 0, 0, 0.8f, 0.5f, 0.8f, 0.3f, false, true, 5.0f, 64, 1},
        {kDiode, 1, 0, 0, 0.45f, 0.95f, 0.0f, 0.6f, true, true, 2.0f, 64, 2, 0.0f},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode << " type " << c.type
                                            << " slope " << c.slope << " add " << add);
            // Set before the filter is made, so the prepared blocks use the tables of this
            // oversampling factor.
            instance->SetSampleRate(kRate, c.oversampling);
            MakeNode(c.kind);
            SetStep(N::kMode, c.mode);
            SetStep(N::kType, c.type);
            SetStep(N::kSlope, c.slope);
            SetUnit(N::kCutoff, c.cutoff);
            SetUnit(N::kResonance, c.resonance);
            SetUnit(N::kDrive, c.drive);
            SetUnit(N::kPregain, c.pregain);
            SetStep(N::kCharacter, c.character ? 1 : 0);
            SetStep(N::kBoost, c.boost ? 1 : 0);
            Make(c.block);
            filter->NoteOn(60, 100);
            // The note-on starts the filter from cleared states, so the reference starts from zero
            // as well.
            float state[8] = {};
            int offset = 0;
            for (int blk = 0; blk < 6; ++blk)
            {
                // Wraps at 1: starting at 0.6, the fifth block would reach 1.12 and becomes 0.12,
                // which gives a long downward sweep.
                SetUnit(N::kCutoff, std::fmod(c.cutoff + c.cutoffMove * static_cast<float>(blk), 1.0f));
                for (int f = 0; f < c.block; ++f)
                {
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                offset += c.block;
                // Old contents that are not zero show whether a loop overwrites or adds.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SLadderBlock block;
                ASSERT_TRUE(Prepare(block));
                // The loop works on this copy, which takes its states along, while the reference
                // keeps its own in state. Both read the same input and noise.
                SLadderBlock copy = block;
                if (c.kind == kLadder)
                {
                    ReferenceLadder(block, c.mode, add != 0, expected, state);
                    if (c.mode == 0)
                        add ? RenderLadderBlock<SLadderInputSaturation, SLadderAdd>(copy)
                            : RenderLadderBlock<SLadderInputSaturation, SLadderReplace>(copy);
                    else if (c.mode == 1)
                        add ? RenderLadderBlock<SLadderStageClip, SLadderAdd>(copy)
                            : RenderLadderBlock<SLadderStageClip, SLadderReplace>(copy);
                    else
                        add ? RenderLadderBlock<SLadderStageSaturation, SLadderAdd>(copy)
                            : RenderLadderBlock<SLadderStageSaturation, SLadderReplace>(copy);
                }
                else
                {
                    ReferenceDiode(block, c.mode, add != 0, expected, state);
                    // Modes 1 and 2 run the same diode loop, just as the reference tests only for
                    // model 0.
                    if (c.mode == 0)
                        add ? RenderDiodeLadderBlock<SDiodeInputClip, SLadderAdd>(copy)
                            : RenderDiodeLadderBlock<SDiodeInputClip, SLadderReplace>(copy);
                    else
                        add ? RenderDiodeLadderBlock<SDiodeInputSaturation, SLadderAdd>(copy)
                            : RenderDiodeLadderBlock<SDiodeInputSaturation, SLadderReplace>(copy);
                }
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                for (int s = 0; s < 8; ++s)
                    ASSERT_EQ(0, std::memcmp(&state[s], &copy.state[s], sizeof(float)));
                // The loop ran on a copy, so the filter's own states have not moved. Writing the
                // agreed states back lets the next prepared block continue from them.
                std::copy(state, state + 8, const_cast<float*>(filter->GetStates()));
            }
        }
}

// The entry renders what the loop renders: same bits through the module as through the block.
TEST_F(LadderFilterTest, EntriesRenderTheirLoop)
{
    for (EKind k : {kLadder, kDiode})
        for (int mode = 0; mode < 3; ++mode)
        {
            MakeNode(k);
            SetStep(N::kMode, mode);
            SetUnit(N::kResonance, 0.7f);
            SetUnit(N::kDrive, 0.4f);
            Make(32);
            filter->NoteOn(60, 100);
            for (int f = 0; f < 32; ++f)
                in[size_t(2 * f)] = in[size_t(2 * f + 1)] = std::sin(0.2f * static_cast<float>(f));
            Render();
            const std::vector<float> first = out;
            // A new note clears the states, so the prepared block starts where the rendered one
            // did and the reference can begin with zeros.
            filter->NoteOn(60, 100);
            SLadderBlock b;
            ASSERT_TRUE(Prepare(b));
            std::vector<float> expected(out.size());
            float state[8] = {};
            if (k == kLadder)
                ReferenceLadder(b, mode, false, expected, state);
            else
                ReferenceDiode(b, mode == 0 ? 0 : 1, false, expected, state);
            // The noise block moves on with every block: compare with a tolerance far below the signal.
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_NEAR(expected[i], first[i], 1e-6f) << "kind " << k << " mode " << mode << " sample " << i;
        }
}

// Small signals at 48 kHz: the ladder equals its linear sections (trapezoidal one-poles with
// the feedback solved in the same sample) within 0.1 dB where the response is above -80 dB.
TEST_F(LadderFilterTest, SmallSignalMagnitudeMatchesTheLinearLadder)
{
    struct SCase
    {
        int type, slope;
        float cutoff, resonance;
        bool boost;
    };
    const SCase cases[] = {
        {0, 0, 0.55f, 0.0f, false}, {0, 0, 0.75f, 0.4f, true}, {0, 1, 0.4f, 0.3f, false}, {1, 0, 0.5f, 0.2f, false},
        {1, 1, 0.7f, 0.0f, false},  {2, 0, 0.6f, 0.5f, false}, {3, 1, 0.65f, 0.3f, false}, {0, 0, 0.9f, 0.55f, false},
    };
    const double freqs[] = {20, 50, 100, 200, 400, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 12000, 16000, 20000};
    MakeNode(kLadder);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " slope " << c.slope << " cutoff " << c.cutoff
                                        << " resonance " << c.resonance);
        SetStep(N::kType, c.type);
        SetStep(N::kSlope, c.slope);
        SetUnit(N::kCutoff, c.cutoff);
        SetUnit(N::kResonance, c.resonance);
        SetStep(N::kBoost, c.boost ? 1 : 0);
        Make(64);
        filter->NoteOn(60, 100);
        SLadderBlock b;
        ASSERT_TRUE(Prepare(b));
        // Nothing moves the cutoff in this test, so the start position of the block holds for the
        // whole measurement.
        const int32_t j = b.position >> 8;
        const double g = b.zdfGain[j];
        // The largest resonance here is 0.55 x 5 = 2.75, below the limit of 3 at zero drive, so
        // the excess part is zero.
        const double k = (b.resonanceExcess * b.highPitch[j] + b.resonanceLinear) * b.feedbackScale[b.position >> 9];
        const double outGain = 10.0 * b.gain * (1.0 + k);
        // After the input gain the signal peaks at 0.02. The cubic term of the saturator is then
        // about 0.00013 of the signal, far below the tolerance.
        const double amplitude = 0.02 / b.inputGain;
        for (double hz : freqs)
        {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            // The bilinear transform of a one-pole low-pass: at DC, with z1 = 1, it gives exactly
            // 1, and at half the sample rate, with z1 = -1, it gives 0.
            const std::complex<double> h1 = g * (1.0 + z1) / ((1.0 + g) - (1.0 - g) * z1);
            const std::complex<double> h2 = h1 * h1, h4 = h2 * h2;
            // Closes the loop around four equal sections: u = input - k h^4 u, solved for u.
            const std::complex<double> u = double(b.inputGain) / (1.0 + k * h4);
            const double expected = std::abs((double(b.tapInput) + double(b.tap2) * h2 + double(b.tap4) * h4) * u) * outGain;
            if (20.0 * std::log10(expected) < -80.0)
                continue;
            // Clears the states left by the previous frequency.
            filter->NoteOn(60, 100);
            const double measured = std::abs(MeasureSine(hz, amplitude));
            EXPECT_NEAR(20.0 * std::log10(expected), 20.0 * std::log10(measured), 0.1) << hz << " Hz";
        }
    }
}

// Drive 0, boost on: the 24 dB low-pass passes DC at 10 x pregain x gain whatever the
// resonance (both kinds); boost off lowers it as 1 / (1 + resonance).
TEST_F(LadderFilterTest, BoostKeepsThePassbandLevel)
{
    for (EKind k : {kLadder, kDiode})
        for (float resonance : {0.0f, 0.3f, 0.5f})
            for (bool boost : {true, false})
            {
                MakeNode(k);
                SetUnit(N::kCutoff, 0.6f);
                SetUnit(N::kResonance, resonance);
                SetStep(N::kBoost, boost ? 1 : 0);
                Make(64);
                filter->NoteOn(60, 100);
                SLadderBlock b;
                ASSERT_TRUE(Prepare(b));
                filter->NoteOn(60, 100);
                const double level = 0.01;
                for (int f = 0; f < 64; ++f)
                    in[size_t(2 * f)] = in[size_t(2 * f + 1)] = static_cast<float>(level);
                // 400 blocks are 25600 frames, a little over half a second, by which time the step
                // at the start has settled to DC.
                for (int blk = 0; blk < 400; ++blk)
                    Render();
                // Full resonance is 5 for the ladder and 18 for the diode. The largest values
                // here, 2.5 and 9, stay under both limits at zero drive.
                const double r =
                    (k == kLadder ? 5.0 : 18.0) * node->GetResonanceParameter()->GetValue() / double(kParameterFullScale);
                // Without boost the closed loop's loss remains: the ladder at resonance 0.5 comes
                // out 3.5 times lower, the diode 10 times.
                const double expected = 10.0 * 0.1 * node->GetPregainParameter()->GetModulatedTableValue(
                                                         SModulationValues().values, ExpOneToHundredCurve) *
                                        filter->GetOutputGain() * level / (boost ? 1.0 : 1.0 + r);
                // Index 126 is the left sample of the last frame in a block of 64, the most
                // settled one.
                EXPECT_NEAR(expected, out[126], 1e-3 * expected)
                    << "kind " << k << " resonance " << resonance << " boost " << boost;
            }
}

// Full resonance rings near the cutoff for 10 s after one kick, bounded.
TEST_F(LadderFilterTest, FullResonanceRingsBoundedNearTheCutoff)
{
    struct SCase
    {
        EKind kind;
        int mode;
        double lowRatio, highRatio;  // accepted ringing frequency / cutoff
    };
    // The ladder rings at its cutoff; the diode's coupled stages ring lower.
    const SCase cases[] = {{kLadder, 0, 0.94, 1.06}, {kLadder, 1, 0.94, 1.06}, {kLadder, 2, 0.94, 1.06},
                           {kDiode, 0, 0.3, 1.06},   {kDiode, 1, 0.3, 1.06}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode);
        MakeNode(c.kind);
        SetStep(N::kMode, c.mode);
        SetUnit(N::kCutoff, 0.6f);
        SetUnit(N::kResonance, 1.0f);
        Make(64);
        filter->NoteOn(60, 100);
        // Turns the position 0 to 8191 into Hz on an exponential scale that runs from 12.3 Hz to
        // 20 kHz.
        const double cutoff = 12.303916502879625 * std::pow(1625.4986772154357, filter->GetCutoffPosition() / 8191.0);
        // A single frame of 1 starts the ringing. The input is cleared afterwards, so whatever
        // sounds later comes from the feedback alone.
        in[0] = in[1] = 1.0f;
        Render();
        std::fill(in.begin(), in.end(), 0.0f);
        // 7500 blocks of 64 frames make ten seconds. The kick was block 0, so the loop below
        // begins at 1.
        const int blocks = 10 * kRate / 64;
        int crossings = 0;
        float last = 0.0f, peak = 0.0f;
        for (int blk = 1; blk < blocks; ++blk)
        {
            Render();
            ASSERT_NO_FATAL_FAILURE(ExpectHealthy(60.0f, "ringing"));
            // Only the last 750 blocks, exactly one second, are measured; the earlier ones are
            // just checked for health.
            if (blk < blocks - kRate / 64)
                continue;
            for (int f = 0; f < 64; ++f)
            {
                const float v = out[size_t(2 * f)];
                peak = std::max(peak, std::fabs(v));
                // Counts each change of sign. A cycle has two, so half the count over one second
                // is the frequency in Hz.
                crossings += (v >= 0.0f) != (last >= 0.0f);
                last = v;
            }
        }
        // The oscillation has to be alive after ten seconds, not merely bounded.
        EXPECT_GT(peak, 0.05f);
        const double ringing = crossings / 2.0;  // the last second
        EXPECT_GT(ringing, c.lowRatio * cutoff) << "cutoff " << cutoff;
        EXPECT_LT(ringing, c.highRatio * cutoff) << "cutoff " << cutoff;
    }
}

// Silence, +20 dB noise, cells past their ends and NaN/inf sources: finite, no subnormal, bounded.
TEST_F(LadderFilterTest, HostileInputsAndSourcesStayFiniteAndBounded)
{
    float source = 0.0f;
    SModulationValues values;
    // The table stores the address, so each assignment to source below reaches the parameters
    // without setting them up again.
    values.values[1] = &source;
    const float sources[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (EKind k : {kLadder, kDiode})
        for (int mode = 0; mode < 3; ++mode)
            for (float s : sources)
            {
                SCOPED_TRACE(testing::Message() << "kind " << k << " mode " << mode << " source " << s);
                MakeNode(k);
                SetStep(N::kMode, mode);
                SetUnit(N::kResonance, 1.0f);
                // The modulation is set on the node, which is new in every round, so this has to
                // be repeated after each MakeNode.
                for (int index : {int(N::kCutoff), int(N::kResonance), int(N::kDrive), int(N::kPregain),
                                  int(N::kGain), int(N::kKeyTrack), int(N::kVintageAmount)})
                    static_cast<CModulateableParameter*>(node->GetParameter(index))
                        ->SetModulationBySource(16383, 1, 0, 8, 0, 0, 0);
                source = s;
                Make(64);
                // Make builds a new filter, so the sources have to be handed over after it.
                SetSources(&values);
                filter->NoteOn(60, 100);
                for (int blk = 0; blk < 200; ++blk)
                {
                    // The noise drives the states hard for 100 blocks; the silent 100 that follow
                    // let them decay towards the subnormal range.
                    for (float& v : in)
                        v = blk < 100 ? noise(random) : 0.0f;
                    Render();
                    ASSERT_NO_FATAL_FAILURE(ExpectHealthy(100.0f, "noise then silence"));
                }
            }
    // Cells past their ends: raw values far outside the parameter range.
    for (EKind k : {kLadder, kDiode})
    {
        MakeNode(k);
        // The pregain is pushed far below its range and the other parameters far above theirs, so
        // both ends of the limits are tested.
        for (int index : {int(N::kCutoff), int(N::kResonance), int(N::kDrive), int(N::kPregain), int(N::kGain)})
            node->GetParameter(index)->SetIntValue(index == N::kPregain ? -300 : 400);
        Make(64);
        filter->NoteOn(60, 100);
        for (int blk = 0; blk < 100; ++blk)
        {
            for (float& v : in)
                v = noise(random);
            Render();
            ASSERT_NO_FATAL_FAILURE(ExpectHealthy(100.0f, "cells past their ends"));
        }
    }
}

// A model outside the list renders silence and bypass still passes; types outside the ladder's
// list render its low-pass; the diode ignores type and slope, and its models 1 and 2 are one.
TEST_F(LadderFilterTest, SelectionOutsideTheListsAndIgnoredSelections)
{
    // Renders eight blocks of a continuous sine with a fresh node and filter and returns them
    // joined. The last input block stays in the fixture's buffer, which the bypass check relies
    // on.
    auto play = [&](EKind k, int mode, int type, int slope, bool bypass) {
        MakeNode(k);
        SetStep(N::kMode, mode);
        SetStep(N::kType, type);
        SetStep(N::kSlope, slope);
        SetStep(N::kBypass, bypass ? 1 : 0);
        SetUnit(N::kResonance, 0.6f);
        Make(32);
        filter->NoteOn(60, 100);
        std::vector<float> all;
        for (int blk = 0; blk < 8; ++blk)
        {
            for (int f = 0; f < 32; ++f)
                in[size_t(2 * f)] = in[size_t(2 * f + 1)] = 0.5f * std::sin(0.1f * static_cast<float>(32 * blk + f));
            Render();
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    for (EKind k : {kLadder, kDiode})
    {
        // 7 is no model of either kind, so every sample has to be exactly zero.
        const std::vector<float> silent = play(k, 7, 0, 0, false);
        for (float v : silent)
            ASSERT_EQ(0.0f, v);
        const std::vector<float> bypassed = play(k, 7, 0, 0, true);
        // Both sides are the left sample of the last frame: index 62 of the 64 floats in a block,
        // and the second to last float of the whole run.
        EXPECT_EQ(in[62], bypassed[bypassed.size() - 2]);
    }
    // The anti-denormal values differ from run to run: "same" means equal far below them.
    auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        float d = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            d = std::max(d, std::fabs(a[i] - b[i]));
        return d;
    };
    EXPECT_LT(difference(play(kLadder, 0, 0, 0, false), play(kLadder, 0, 9, 0, false)), 1e-12f);
    EXPECT_LT(difference(play(kLadder, 1, 0, 1, false), play(kLadder, 1, 4, 1, false)), 1e-12f);
    // The opposite check: slope does change the ladder's output, so the equalities around it do
    // not hold merely because settings are ignored.
    EXPECT_GT(difference(play(kLadder, 1, 0, 1, false), play(kLadder, 1, 0, 0, false)), 1e-3f);
    EXPECT_LT(difference(play(kDiode, 1, 0, 0, false), play(kDiode, 1, 3, 1, false)), 1e-12f);
    EXPECT_LT(difference(play(kDiode, 1, 2, 0, false), play(kDiode, 2, 2, 0, false)), 1e-12f);
    // The diode's model 0 has another shaper than model 1, so these two runs must differ.
    EXPECT_GT(difference(play(kDiode, 0, 0, 0, false), play(kDiode, 1, 0, 0, false)), 1e-5f);
}

TEST_F(LadderFilterTest, BlockSetUpFollowsTheParameters)
{
    struct SCase
    {
        EKind kind;
        float resonance, drive;
        float linear, excess, makeup;
        int32_t shift;
    };
    // Ladder: limit 3 - d3 / 3; diode: limit 12 - 2 d3; the high-pitch read moves 384 d entries.
    const SCase cases[] = {
        {kLadder, 1.0f, 0.0f, 3.0f, 2.0f, 1.0f, 0},
        {kLadder, 1.0f, 1.0f, 2.0f, 3.0f, 1.25f / 4.0f, 384},
        {kLadder, 0.25f, 1.0f, 1.25f, 0.0f, 1.125f / 4.0f, 384},
        {kDiode, 1.0f, 0.0f, 12.0f, 6.0f, 1.0f, 0},
        {kDiode, 1.0f, 1.0f, 6.0f, 12.0f, 1.9f / 4.0f, 384},
        {kDiode, 0.5f, 0.5f, 9.0f, 0.0f, 1.45f / 2.5f, 192},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " resonance " << c.resonance << " drive " << c.drive);
        MakeNode(c.kind);
        SetUnit(N::kResonance, c.resonance);
        SetUnit(N::kDrive, c.drive);
        SetUnit(N::kCutoff, 1.0f);
        Make(32);
        filter->NoteOn(60, 100);
        SLadderBlock b;
        ASSERT_TRUE(Prepare(b));
        EXPECT_FLOAT_EQ(c.linear, b.resonanceLinear);
        EXPECT_FLOAT_EQ(c.excess, b.resonanceExcess);
        EXPECT_FLOAT_EQ(c.makeup, b.makeup);
        EXPECT_EQ(c.shift, b.highPitchShift);
        // Full drive at the top cutoff reaches past the high-pitch table: the read stops at its end.
        const std::vector<float>& table = instance->GetRateTables()->HighCutGainTable;
        // Comparing addresses shows that the last permitted read is the table's final element,
        // wherever the block's pointer starts within the table.
        EXPECT_EQ(&table.back(), b.highPitch + b.highPitchLast);
        if (c.shift == 384)
        {
            // At the top cutoff the shifted index lies beyond the last entry, which proves that
            // the limit is really needed here.
            EXPECT_LT(b.highPitchLast, (b.position >> 8) + b.highPitchShift);
        }
    }
}

TEST_F(LadderFilterTest, CharacterScalesTheFeedbackWithTheCutoff)
{
    for (EKind k : {kLadder, kDiode})
    {
        MakeNode(k);
        SetStep(N::kCharacter, 1);
        Make(32);
        SLadderBlock b;
        ASSERT_TRUE(Prepare(b));
        // Entry 0 belongs to the lowest cutoff and 8190 to the highest, so character weakens the
        // feedback most for low notes.
        const float low = b.feedbackScale[0], high = b.feedbackScale[8190];
        if (k == kLadder)
        {
            EXPECT_NEAR(0.2539f, low, 2e-3f);
            EXPECT_NEAR(0.794f, high, 5e-3f);
        }
        else
        {
            EXPECT_NEAR(0.305f, low, 2e-3f);
            EXPECT_NEAR(0.983f, high, 5e-3f);
        }
    }
}

// At 32 kHz and below the zero-delay tables keep their frequencies under half the rate, so
// every entry is finite and positive; 44.1 kHz keeps its 16 kHz limit.
TEST(LadderFilterTables, ZeroDelayGainStaysFiniteAtLowRates)
{
    for (int rate : {22050, 32000, 44100, 48000})
    {
        // The tangent has its pole at half the sample rate. At 32 kHz a cutoff of 16 kHz lies
        // right on it, and at 22.05 kHz beyond it, where the tangent turns negative.
        SRateTableSettings settings;
        settings.sampleRate = rate;
        CSampleRateTables* t = CSampleRateTables::Create(settings);
        for (int table = 0; table < 5; ++table)
            for (float v : t->CutoffTables128[table])
            {
                ASSERT_TRUE(std::isfinite(v)) << rate;
                ASSERT_GT(v, 0.0f) << rate;
            }
        if (rate == 44100)
        {
            // The last entry belongs to the highest cutoff, so it shows the 16 kHz limit exactly.
            EXPECT_EQ(static_cast<float>(std::tan(16000.0 * M_PI / 44100.0)), t->CutoffTables128[0].back());
        }
        t->Release();
    }
}

TEST_F(LadderFilterTest, NodesFollowTheMetadataAndImportTypes)
{
    for (EKind k : {kLadder, kDiode})
    {
        MakeNode(k);
        std::string problems;
        EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
        // Both kinds have the same 20 parameters; the filter's own six follow the first 14.
        ASSERT_EQ(20, node->GetParameterCount());
        const char* keys[] = {"ft", "bo", "ac", "am", "va", "vp"};
        for (int i = 0; i < 6; ++i)
            EXPECT_STREQ(keys[i], node->GetParameter(14 + i)->GetId());
        EXPECT_EQ(node->GetParameter(N::kVintageAmount), node->GetVintageAmountParameter());
        EXPECT_TRUE(node->IsChunkType(CT_FILTER));
        // Each node answers to the general filter type as well as to its own.
        EXPECT_TRUE(node->IsChunkType(k == kLadder ? CT_LADDER_FILTER : CT_DIODE_LADDER_FILTER));
        std::unique_ptr<CMIDISynth> module(CreateFilterModule(node, kRate, nullptr, instance.get(), nullptr, nullptr));
        if (k == kLadder)
        {
            EXPECT_NE(nullptr, dynamic_cast<CLadderFilter*>(module.get()));
        }
        // A diode filter is also a ladder filter by inheritance, so a cast could not tell them
        // apart; the kind can.
        EXPECT_EQ(k == kLadder ? kFilterLadder : kFilterDiodeLadder,
                  static_cast<CBaseFilter*>(module.get())->GetFilterKind());
    }
    // From another current filter: the ladder keeps a type of its list, the diode always 0.
    CSynthModule* m = Layer()->GetModules()->FindModule("fs1");
    ASSERT_NE(nullptr, m);
    CChunkInstance* svf = m->GetNode();
    // Type 2 is in the ladder's list, which ends at 3, and type 4 lies outside it.
    for (int type : {2, 4})
        for (EKind k : {kLadder, kDiode})
        {
            svf->FindParameter("ft")->SetIntValue(type);
            MakeNode(k);
            ASSERT_TRUE(node->CopyFrom(svf));
            const int expected = (k == kLadder && type <= 3) ? type : 0;
            // One step of the type is 128 raw units: type 2 is expected as 256 in the ladder, and
            // type 4 falls back to 0.
            EXPECT_EQ(expected * 128, node->GetParameter(N::kType)->GetPendingValue()) << "type " << type;
        }
}
}  // namespace
