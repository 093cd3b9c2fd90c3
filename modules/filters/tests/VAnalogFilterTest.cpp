// The virtual-analog filter, single and dual: the loops against a reference written straight
// from the filter's steps, the small-signal response against the linear model of its own
// coefficients, the dual routing, ringing, hostile inputs, low rates, selection and the node.
#include "modules/filters/VAnalogFilter.h"
#include "modules/filters/tests/FilterKindFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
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
using N = CVAnalogFilterChunkInstance;

// ---- Reference: one frame at a time, every coefficient from the frame's own pair ----

float RefShaper(float x, float span)
{
    // Inputs from -4 to just under 4 map to 23-bit positions: the upper bits pick one of 2048
    // cells, the lower 12 the place within it. For x = 1 the position is 5242880, so cell 1280 and
    // fraction 0. Inputs outside stick to the end positions, and NaN goes to the centre, cell
    // 1024, before the cast, which would be undefined for it.
    const double pd = double(x) * 1048576.0 + 4194304.0;
    const int32_t p = std::isnan(pd) ? 4194304 : (pd <= 0.0 ? 0 : (pd >= 8388607.0 ? 8388607 : int32_t(pd)));
    const int e = p >> 12, t = p & 4095;
    // The two weights add up to span and nothing divides by it, so the scale has to be in the
    // table entries. The caller picks 4095 or 4096, and with bitwise comparison that choice
    // matters.
    return (span - static_cast<float>(t)) * ShaperTables[0][2 * e] + static_cast<float>(t) * ShaperTables[0][2 * e + 1];
}

// Limits to -1..1 without a branch: 3 gives (4 - 2) / 2 = 1, and 0.5 stays 0.5. For huge inputs
// adding or subtracting 1 changes nothing, so 1e30 gives 0 rather than 1. A min/max clamp would
// therefore differ from this form at the loud test amplitudes.
float RefClamp(float u) { return (std::fabs(u + 1.0f) - std::fabs(u - 1.0f)) * 0.5f; }
// At q = 1 the curve reaches 2/3 with slope zero. Multiplying by a rounded third, not dividing by
// 3, is part of the bit-exact result.
float RefCubic(float q) { return q - (q * q * q) * (1.0f / 3.0f); }

// Coefficients of one filter for one frame: E weighs a stage's state and F its input, G is the
// feedback from the fourth stage, and v the input gain corrected for that feedback.
struct SRefK
{
    float E, F, G, v;
};

SRefK RefCoefficients(const SVaBlock& b, float position)
{
    // NaN becomes cell 0 before the cast, because converting it to an integer is undefined. The
    // cast truncates, so 12.9 is cell 12, and a sweep that reaches 8300 stays at cell 8190.
    int32_t c = std::isnan(position) ? 0 : static_cast<int32_t>(position);
    c = c < 0 ? 0 : (c > 8190 ? 8190 : c);
    int32_t e = c + b.rateOffset;
    // The offset is added after the clamp to the grid, so the sum can still pass the tables' end
    // and needs this second limit. The trim below uses c, not e, since its table covers only the
    // grid.
    e = e > b.lastEntry ? b.lastEntry : e;
    SRefK k;
    k.E = b.pole[e];
    k.F = b.gain[e];
    // With w = 4, comp0 0.8, comp1 0.76 and phi 0.5 the blend is 0.78; while A is 0, G is 3.12.
    // Then v is inputGain * 4.12 / 5. If the compensation were 1, G would equal w and v would
    // equal inputGain.
    k.G = b.w * (b.comp0[e] + (b.comp1[e] - b.comp0[e]) * b.phi) * (1.0f + b.A * b.trim[c]);
    k.v = b.inputGain * (1.0f + k.G) / (1.0f + b.w);
    return k;
}

// The ramped value after the frame's pairs, added one pair at a time as the filter does.
float Ramp(float start, float step, int frame)
{
    // Frames 0 and 1 take no step, frames 4 and 5 take two. Writing start + step * n instead would
    // round differently and break the bitwise comparison.
    for (int p = 0; p < frame / 2; ++p)
        start += step;
    return start;
}

// model: 0 input tanh, 1 stage clip, 2 stage tanh; dual models 3 (tanh, 4096 weights) and 4 (clip).
float RefCascade(const SVaBlock& b, const SRefK& k, const float* c, float x, float d, SVaCascade& q, int model,
                 bool second)
{
    // The output is the new state plus the old one, which makes a bilinear one-pole. With E = 2/3
    // and F = 1/6 its gain at DC is 2F / (1 - E) = 1. The noise d goes into the stored state only,
    // so it is first heard one frame later.
    auto stage = [&](float u, float& s) {
        const float n = k.E * s + k.F * u;
        const float y = n + s;
        s = n + d;
        return y;
    };
    float t0, y1, y2, y3;
    if (model == 0 || model == 3)
    {
        const float V = RefShaper(b.drive * x, model == 0 ? 4095.0f : 4096.0f);
        // Tap 0 takes the saturated signal, except in the second dual filter, where it takes the
        // signal before the shaper although the stages still run on V.
        t0 = (model == 3 && second) ? x : V;
        y1 = stage(V, q.s[0]);
        y2 = stage(y1, q.s[1]);
        y3 = stage(y2, q.s[2]);
        q.y4 = stage(y3, q.s[3]);
    }
    else if (model == 1 || model == 4)
    {
        // A DC blocker comes before the clipping stages: for a constant input hn settles to the
        // same value as q.h and the difference goes to zero. q.h must be replaced only after xdc
        // has used its old value.
        const float hn = x + b.dcPole * q.h;
        const float xdc = b.dcGain * (hn - q.h);
        q.h = hn;
        // The dual clip ignores b.drive, so its stages clip at unit drive whatever the block
        // holds.
        const float D = model == 1 ? b.drive : 1.0f;
        t0 = xdc;
        // The drive acts both before the clamp and after it. With D = 1.1 and xdc = 2 the clamp
        // gives 1, the cubic's argument is 1.1, and the stage receives about 0.656.
        y1 = stage(RefCubic(D * RefClamp(D * xdc)), q.s[0]);
        y2 = stage(RefCubic(D * RefClamp(y1)), q.s[1]);
        y3 = stage(RefCubic(D * RefClamp(y2)), q.s[2]);
        q.y4 = stage(RefCubic(D * RefClamp(y3)), q.s[3]);
    }
    else
    {
        // Every stage has its own shaper in this model, while tap 0 passes the signal without
        // saturation.
        t0 = x;
        y1 = stage(RefShaper(b.drive * x, 4095.0f), q.s[0]);
        y2 = stage(RefShaper(b.drive * y1, 4095.0f), q.s[1]);
        y3 = stage(RefShaper(b.drive * y2, 4095.0f), q.s[2]);
        q.y4 = stage(RefShaper(b.drive * y3, 4095.0f), q.s[3]);
    }
    // The sum must be built in this order, since float addition rounds after each term. The fourth
    // stage's output stays in q.y4 as the next frame's feedback.
    return c[0] * t0 + c[1] * y1 + c[2] * y2 + c[3] * y3 + c[4] * q.y4;
}

void ReferenceVa(SVaBlock& b, int model, bool dual, bool add, std::vector<float>& out)
{
    for (int f = 0; f < b.frames; ++f)
    {
        float c1[5], c2[5];
        for (int t = 0; t < 5; ++t)
        {
            c1[t] = Ramp(b.taps[0][t], b.tapSteps[0][t], f);
            c2[t] = Ramp(b.taps[1][t], b.tapSteps[1][t], f);
        }
        const SRefK k1 = RefCoefficients(b, Ramp(b.cutoff[0].position, b.cutoff[0].positionStep, f));
        for (int ch = 0; ch < 2; ++ch)
        {
            float value;
            if (!dual)
            {
                SVaCascade& q = b.cascade[0][ch];
                // The feedback is the fourth stage's output from the previous frame, so the loop
                // around the cascade can be computed directly, without solving for the current
                // output.
                const float x = k1.v * b.in[2 * f + ch] - k1.G * q.y4;
                value = RefCascade(b, k1, c1, x, b.noise[2 * f + ch], q, model, false);
            }
            else
            {
                const SRefK k2 = RefCoefficients(b, Ramp(b.cutoff[1].position, b.cutoff[1].positionStep, f));
                // These factors leave out inputGain, since lastInput already holds the scaled
                // sample and lastMix was made from it. Using v would apply the gain twice.
                const float K1 = (1.0f + k1.G) / (1.0f + b.w), K2 = (1.0f + k2.G) / (1.0f + b.w);
                const float o1 = b.lastMix[ch];
                SVaCascade& q2 = b.cascade[1][ch];
                // The second filter runs first, on what the first left behind one frame ago;
                // swapping the two would take away that frame of delay. With routing 1 it hears
                // only the first filter. With routing 0.25 it hears a quarter of that mix and
                // three quarters of the input, and 0.75 of the first filter's mix is also added to
                // the output.
                const float x2 = K2 * (b.routing * o1 + (1.0f - b.routing) * b.lastInput[ch]) - k2.G * q2.y4;
                value = RefCascade(b, k2, c2, x2, b.noise[2 * f + ch], q2, model, true) + (1.0f - b.routing) * o1;
                const float scaled = b.inputGain * b.in[2 * f + ch];
                SVaCascade& q1 = b.cascade[0][ch];
                b.lastMix[ch] = RefCascade(b, k1, c1, K1 * scaled - k1.G * q1.y4, b.noise[2 * f + ch], q1, model, false);
                b.lastInput[ch] = scaled;
            }
            float& o = out[size_t(2 * f + ch)];
            o = add ? o + value : value;
        }
    }
}

// Gives the tests a way to set the filter's modulation sources directly. Only the pointer is kept,
// so the values must outlive their use by the filter.
class TVaWithSources : public CVAnalogFilter
{
public:
    using CVAnalogFilter::CVAnalogFilter;
    void SetSources(SModulationValues* values) { m_modulationValues = values; }
};

class VAnalogFilterTest : public filtertest::TFilterKindTest<N, TVaWithSources>
{
protected:
    VAnalogFilterTest() : TFilterKindTest("VAnalog Filter", "fv1") {}
};

TEST_F(VAnalogFilterTest, LoopsMatchTheReferenceBitForBit)
{
    // Each case is a fixed setting for six blocks, during which the cutoffs and the first slope
    // move. A cutoffMove of 0 leaves the cutoff parameters still, so that case covers a resting
    // cutoff.
    struct SCase
    {
        int mode, type;
        float cutoff, resonance, drive, slope, morph;
        bool boost;
        float amplitude;
        int block, oversampling;
        float cutoffMove = 0.13f;
    };
    const SCase cases[] = {
        {0, 0, 0.6f, 0.0f, 0.0f, 1.0f, 0.0f, false, 0.5f, 64, 1},
        {0, 1, 0.3f, 0.5f, 0.2f, 0.6f, 0.0f, true, 0.9f, 16, 2},
        {0, 7, 0.9f, 1.0f, 1.0f, 0.8f, 0.4f, false, 4.0f, 128, 3},
        {1, 2, 0.1f, 0.8f, 0.5f, 0.3f, 0.0f, true, 0.3f, 32, 4},
        {1, 4, 0.5f, 0.95f, 0.3f, 1.0f, 0.0f, false, 1e6f, 64, 1},
        {1, 6, 0.99f, 0.99f, 1.0f, 0.5f, 0.0f, true, 2.0f, 128, 2},
        {2, 3, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, true, 1e30f, 16, 1},
        {2, 5, 0.7f, 0.4f, 0.9f, 0.2f, 0.0f, true, 8.0f, 64, 4},
        {2, 12, 0.05f, 0.75f, 0.1f, 0.7f, 0.9f, false, 1e-30f, 32, 1},
        {0, 8, 0.6f, 0.5f, 0.3f, 1.0f, 0.3f, false, 0.8f, 64, 1},
        {1, 8, 0.4f, 0.9f, 0.6f, 0.5f, 0.8f, false, 2.0f, 32, 2},
        {2, 8, 0.8f, 1.0f, 1.0f, 0.9f, 0.1f, false, 5.0f, 128, 1, 0.0f},
        {0, 8, 0.2f, 1.0f, 1.0f, 0.3f, 1.0f, false, 1e30f, 16, 4},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type << " add " << add);
            instance->SetSampleRate(kRate, c.oversampling);
            SetStep(N::kMode, c.mode);
            SetStep(N::kType, c.type);
            SetUnit(N::kCutoff, c.cutoff);
            // The second filter gets the mirrored settings, so mixing up the two filters'
            // coefficients or taps changes the dual result.
            SetUnit(N::kCutoff2, 1.0f - c.cutoff);
            SetUnit(N::kResonance, c.resonance);
            SetUnit(N::kDrive, c.drive);
            SetUnit(N::kSlope1, c.slope);
            SetUnit(N::kSlope2, 1.0f - c.slope);
            SetUnit(N::kMorph1, c.morph);
            SetUnit(N::kMorph2, 1.0f - c.morph);
            SetUnit(N::kRouting, c.morph);
            SetUnit(N::kBalance, c.slope * 0.7f);
            SetStep(N::kBoost, c.boost ? 1 : 0);
            Make(c.block);
            filter->NoteOn(60, 100);
            const bool dual = c.type == 8;
            // The dual type has only two models, so modes 1 and 2 both use reference model 4.
            const int model = dual ? (c.mode == 0 ? 3 : 4) : c.mode;
            int offset = 0;
            for (int blk = 0; blk < 6; ++blk)
            {
                // Wrapping at 1 gives large downward sweeps as well as small upward ones: from 0.6
                // the fifth block would be at 1.12 and goes to 0.12.
                SetUnit(N::kCutoff, std::fmod(c.cutoff + c.cutoffMove * static_cast<float>(blk), 1.0f));
                SetUnit(N::kCutoff2, std::fmod(c.cutoff + 0.5f + c.cutoffMove * static_cast<float>(blk), 1.0f));
                SetUnit(N::kSlope1, std::fmod(c.slope + 0.31f * static_cast<float>(blk), 1.0f));
                for (int f = 0; f < c.block; ++f)
                {
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                offset += c.block;
                // A known pattern from 0 to 1.5 is in the output before each block, and expected
                // copies it, so adding and replacing give different results.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SVaBlock block;
                ASSERT_TRUE(filter->PrepareBlock(block));
                // Both copies start from the same prepared states. They share the audio buffers,
                // which works because the reference writes to expected and only the other copy
                // renders into out.
                SVaBlock reference = block;
                ReferenceVa(reference, model, dual, add != 0, expected);
                SVaBlock copy = block;
                // The key is even for single and odd for dual: mode 2 gives 4 or 5. Keys 3 and 5
                // both fall to the default, the one dual clip loop.
                switch (c.mode * 2 + (dual ? 1 : 0))
                {
                case 0:
                    add ? RenderVaBlock<SVaInputSaturation, SVaAdd>(copy) : RenderVaBlock<SVaInputSaturation, SVaReplace>(copy);
                    break;
                case 1:
                    add ? RenderVaDualBlock<SVaDualInputSaturation, SVaAdd>(copy)
                        : RenderVaDualBlock<SVaDualInputSaturation, SVaReplace>(copy);
                    break;
                case 2:
                    add ? RenderVaBlock<SVaStageClip, SVaAdd>(copy) : RenderVaBlock<SVaStageClip, SVaReplace>(copy);
                    break;
                case 4:
                    add ? RenderVaBlock<SVaStageSaturation, SVaAdd>(copy)
                        : RenderVaBlock<SVaStageSaturation, SVaReplace>(copy);
                    break;
                default:
                    add ? RenderVaDualBlock<SVaDualStageClip, SVaAdd>(copy)
                        : RenderVaDualBlock<SVaDualStageClip, SVaReplace>(copy);
                    break;
                }
                // Comparing bytes also tells -0 from 0, which a float comparison would accept.
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                for (int f = 0; f < 2; ++f)
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(0, std::memcmp(&reference.cascade[f][ch], &copy.cascade[f][ch], sizeof(SVaCascade)));
                // Hands the end states of the rendered copy back to the filter, so the next block
                // goes on from them. Without this the reference would be tested only on short runs
                // from the same start.
                filter->StoreStates(copy);
            }
        }
}

// Small signals, model 0, drive 0: the loop equals the linear model of its own coefficients
// (bilinear one-poles, feedback of the previous frame's fourth stage) within 0.1 dB.
TEST_F(VAnalogFilterTest, SmallSignalMagnitudeMatchesItsLinearModel)
{
    struct SCase
    {
        int type;
        float cutoff, resonance, slope, morph;
        bool boost;
    };
    const SCase cases[] = {
        {0, 0.55f, 0.0f, 1.0f, 0.0f, false}, {0, 0.7f, 0.5f, 0.5f, 0.0f, true}, {1, 0.5f, 0.3f, 1.0f, 0.0f, false},
        {2, 0.6f, 0.6f, 1.0f, 0.0f, false},  {3, 0.65f, 0.3f, 0.75f, 0.0f, false}, {4, 0.4f, 0.2f, 1.0f, 0.0f, false},
        {5, 0.6f, 0.2f, 1.0f, 0.0f, false},  {6, 0.5f, 0.4f, 1.0f, 0.0f, false}, {7, 0.6f, 0.5f, 1.0f, 0.6f, false},
        {0, 0.9f, 0.6f, 1.0f, 0.0f, false},
    };
    const double freqs[] = {20, 50, 100, 200, 400, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 12000, 16000, 20000};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " cutoff " << c.cutoff << " resonance " << c.resonance);
        SetStep(N::kType, c.type);
        SetUnit(N::kCutoff, c.cutoff);
        SetUnit(N::kResonance, c.resonance);
        SetUnit(N::kSlope1, c.slope);
        SetUnit(N::kMorph1, c.morph);
        SetStep(N::kBoost, c.boost ? 1 : 0);
        Make(64);
        filter->NoteOn(60, 100);
        SVaBlock b;
        ASSERT_TRUE(filter->PrepareBlock(b));
        // No parameter moves during a case, so one set of coefficients holds for all the
        // frequencies below.
        const SRefK k = RefCoefficients(b, b.cutoff[0].position);
        // After the input gain the sine has a peak of 0.02. A tanh bends that by about x * x / 3 =
        // 0.00013, some 0.001 dB, which leaves the 0.1 dB tolerance for real differences.
        const double amplitude = 0.02 / k.v;
        for (double hz : freqs)
        {
            // A delay of one frame at this frequency; its powers turn the stage recurrence into a
            // response.
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            // Follows from the stage: the output is the new plus the old state, hence 1 + z1, and
            // the state decays by E, hence the denominator.
            const std::complex<double> h = double(k.F) * (1.0 + z1) / (1.0 - double(k.E) * z1);
            // Four stages make the fourth power of h, and the extra z1 is there because the
            // feedback uses the previous frame's fourth stage.
            const std::complex<double> u = double(k.v) / (1.0 + double(k.G) * z1 * h * h * h * h);
            std::complex<double> sum = 0.0, hk = 1.0;
            // Tap t sees the signal after t stages, so hk runs through h to the powers 0 to 4.
            for (int t = 0; t < 5; ++t, hk *= h)
                sum += double(b.taps[0][t]) * hk;
            const double expected = std::abs(sum * u);
            // Deep in the stop band the measured level is too small for a 0.1 dB comparison to
            // mean much, so those points are skipped.
            if (20.0 * std::log10(expected) < -80.0)
                continue;
            filter->NoteOn(60, 100);
            const double measured = std::abs(MeasureSine(hz, amplitude));
            EXPECT_NEAR(20.0 * std::log10(expected), 20.0 * std::log10(measured), 0.1) << hz << " Hz";
        }
    }
}

// Routing and balance: fm 0 with serial routing is silent; parallel with both filters alike
// gives twice one low-pass, one frame late.
TEST_F(VAnalogFilterTest, DualRoutingAndBalance)
{
    // Renders 512 frames of a small sine with both filters set alike, so the results differ only
    // by type, routing, balance and the mode set beforehand. The sine's phase counts on over the
    // blocks, so there is no jump at their borders.
    auto play = [&](int type, float routing, float balance) {
        SetStep(N::kType, type);
        SetUnit(N::kCutoff, 0.6f);
        SetUnit(N::kCutoff2, 0.6f);
        SetUnit(N::kResonance, 0.3f);
        SetUnit(N::kSlope1, 1.0f);
        SetUnit(N::kSlope2, 1.0f);
        SetUnit(N::kMorph1, 0.0f);
        SetUnit(N::kMorph2, 0.0f);
        SetUnit(N::kRouting, routing);
        SetUnit(N::kBalance, balance);
        Make(32);
        filter->NoteOn(60, 100);
        std::vector<float> all;
        for (int blk = 0; blk < 16; ++blk)
        {
            for (int f = 0; f < 32; ++f)
                in[size_t(2 * f)] = in[size_t(2 * f + 1)] = 0.01f * std::sin(0.05f * static_cast<float>(32 * blk + f));
            Render();
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    SetStep(N::kMode, 1);
    const std::vector<float> silent = play(8, 1.0f, 0.0f);
    for (float v : silent)
        EXPECT_LT(std::fabs(v), 1e-12f);
    const std::vector<float> single = play(0, 0.0f, 0.5f);
    const std::vector<float> dual = play(8, 0.0f, 0.5f);
    // One frame is two interleaved samples, so dual sample i belongs to single sample i - 2, and
    // the first frame has no partner. The parallel path adds two equal filters, hence the factor
    // 2.
    for (size_t i = 2; i < dual.size(); ++i)
        EXPECT_NEAR(2.0f * single[i - 2], dual[i], 1e-6f) << i;
    // Model 2 with the dual type is the model-1 routine.
    SetStep(N::kMode, 2);
    const std::vector<float> mode2 = play(8, 0.4f, 0.3f);
    SetStep(N::kMode, 1);
    const std::vector<float> mode1 = play(8, 0.4f, 0.3f);
    for (size_t i = 0; i < mode1.size(); ++i)
        EXPECT_NEAR(mode1[i], mode2[i], 1e-12f);
}

TEST_F(VAnalogFilterTest, FullResonanceRingsBoundedNearTheCutoff)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        SetStep(N::kMode, mode);
        SetUnit(N::kCutoff, 0.6f);
        SetUnit(N::kResonance, 1.0f);
        Make(64);
        filter->NoteOn(60, 100);
        // An exponential scale from about 12.3 Hz at position 0 to 20000 Hz at position 8191.
        const double cutoff = 12.303916502879625 * std::pow(1625.4986772154357, filter->GetCutoffPosition() / 8191.0);
        // One impulse starts the filter and everything after it is silence, so whatever is still
        // heard ten seconds later is the filter's own oscillation.
        in[0] = in[1] = 1.0f;
        Render();
        std::fill(in.begin(), in.end(), 0.0f);
        const int blocks = 10 * kRate / 64;
        int crossings = 0;
        float last = 0.0f, peak = 0.0f;
        for (int blk = 1; blk < blocks; ++blk)
        {
            Render();
            ASSERT_NO_FATAL_FAILURE(ExpectHealthy(100.0f, "ringing"));
            // Every block is checked for its bounds, but only about the last second is measured,
            // when the start has died away and the ringing is steady.
            if (blk < blocks - kRate / 64)
                continue;
            for (int f = 0; f < 64; ++f)
            {
                const float v = out[size_t(2 * f)];
                peak = std::max(peak, std::fabs(v));
                // Counts changes of sign, with zero taken as positive. Two of them make one cycle,
                // so half the count over a second is roughly the frequency in Hz.
                crossings += (v >= 0.0f) != (last >= 0.0f);
                last = v;
            }
        }
        EXPECT_GT(peak, 0.05f);
        // The warped cutoff table rings somewhat above the nominal cutoff: within a fifth.
        EXPECT_GT(crossings / 2.0, cutoff / 1.5);
        EXPECT_LT(crossings / 2.0, cutoff * 1.5);
    }
}

TEST_F(VAnalogFilterTest, HostileInputsSourcesAndLowRatesStayFiniteAndBounded)
{
    float source = 0.0f;
    SModulationValues values;
    // The filter reads the source through this pointer, so assigning source in the loop below
    // changes what it sees.
    values.values[1] = &source;
    const float sources[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (int index : {int(N::kCutoff), int(N::kCutoff2), int(N::kResonance), int(N::kDrive), int(N::kPregain),
                      int(N::kGain), int(N::kKeyTrack), int(N::kSlope1), int(N::kMorph1), int(N::kRouting),
                      int(N::kBalance)})
        static_cast<CModulateableParameter*>(node->GetParameter(index))->SetModulationBySource(16383, 1, 0, 8, 0, 0, 0);
    for (int type : {0, 7, 8})
        for (int mode = 0; mode < 3; ++mode)
            for (float s : sources)
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode << " source " << s);
                SetStep(N::kType, type);
                SetStep(N::kMode, mode);
                source = s;
                Make(64);
                // The sources go in after Make and before NoteOn, so the note already starts with
                // the extreme value.
                filter->SetSources(&values);
                filter->NoteOn(60, 100);
                for (int blk = 0; blk < 100; ++blk)
                {
                    // Fifty blocks of noise are followed by fifty of silence. A NaN or a runaway
                    // value that got into a state would stay there through feedback and show up in
                    // the silent half.
                    for (float& v : in)
                        v = blk < 50 ? noise(random) : 0.0f;
                    Render();
                    SCOPED_TRACE(blk);
                    ASSERT_NO_FATAL_FAILURE(ExpectHealthy(1000.0f, "noise then silence"));
                }
            }
    // Below about 41.6 kHz the rate offset passes the tables' 24 semitones; cells past their ends.
    for (int rate : {22050, 32000})
        for (int type : {0, 8})
        {
            instance->SetSampleRate(rate, 1);
            SetStep(N::kType, type);
            for (int index : {int(N::kCutoff), int(N::kCutoff2), int(N::kResonance), int(N::kDrive), int(N::kSlope1)})
                node->GetParameter(index)->SetIntValue(400);
            Make(64, rate);
            filter->NoteOn(60, 100);
            SVaBlock b;
            ASSERT_TRUE(filter->PrepareBlock(b));
            // Makes sure the low rate does what this part needs: the top cell plus the offset lies
            // beyond the last entry, so the limit on the table index is put to use.
            EXPECT_GT(8190 + b.rateOffset, b.lastEntry);
            for (int blk = 0; blk < 50; ++blk)
            {
                for (float& v : in)
                    v = noise(random);
                Render();
                ASSERT_NO_FATAL_FAILURE(ExpectHealthy(1000.0f, "low rate"));
            }
        }
}

TEST_F(VAnalogFilterTest, ModelOutsideTheListIsSilentAndBypassPasses)
{
    // The models are 0 to 2, so 5 selects none of them; the constant input must then give exact
    // zeros, not old buffer content.
    SetStep(N::kMode, 5);
    Make(32);
    filter->NoteOn(60, 100);
    for (float& v : in)
        v = 0.5f;
    Render();
    for (float v : out)
        EXPECT_EQ(0.0f, v);
    // Bypass is switched on for the filter already playing, without a new Make or note, and must
    // take effect in the next block. It also wins over the unknown model.
    SetStep(N::kBypass, 1);
    Render();
    EXPECT_EQ(0.5f, out[10]);
}

TEST_F(VAnalogFilterTest, NodeFollowsTheMetadata)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(29, node->GetParameterCount());
    const char* keys[] = {"ft", "c2", "fm", "fp", "bo", "s1", "s2", "t1", "t2", "am", "pf", "pr", "ps", "pd", "pm"};
    // The filter's own 15 parameters follow 14 others, which gives the 29 counted above. Their
    // order is tested, so inserting one in the middle fails.
    for (int i = 0; i < 15; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(14 + i)->GetId());
    EXPECT_TRUE(node->IsChunkType(CT_FILTER));
    std::unique_ptr<CMIDISynth> module(CreateFilterModule(node, kRate, nullptr, instance.get(), nullptr, nullptr));
    // The factory returns the base class, so the cast is what shows that this node leads to the
    // virtual-analog filter.
    EXPECT_NE(nullptr, dynamic_cast<CVAnalogFilter*>(module.get()));
}
}  // namespace
