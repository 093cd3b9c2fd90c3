// The bite filter: the four routines against a reference that recomputes the loop solution every
// frame from the steps, the small-signal response against the linear model of its trapezoidal
// stages with the feedback solved instantly, self-oscillation and the selection.
#include "modules/filters/BiteFilter.h"
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/tests/FilterKindFixture.h"

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using N = CBiteFilterChunkInstance;

// Reads the tanh table as pairs of neighbouring values with a 12-bit fraction. Inputs from -4 to
// just under 4 map onto 0 to 8388607, so w = 0.5 gives 4718592, which is index 1152 and fraction
// 0. Values outside are held at the ends, and NaN lands on the centre, index 1024. The two weights
// add up to 4095, which scales the stored values.
float RefTanh(const float* table, float w)
{
    const double p = double(w) * 1048576.0 + 4194304.0;
    int32_t Y = std::isnan(p) ? 4194304 : (p <= 0.0 ? 0 : (p >= 8388607.0 ? 8388607 : static_cast<int32_t>(p)));
    const int i = Y >> 12, f = Y & 4095;
    return static_cast<float>(4095 - f) * table[2 * i] + static_cast<float>(f) * table[2 * i + 1];
}

// Sends each channel through a one-pole input stage, a saturator and a one-pole output stage, with
// feedback that scales the output stage by K and high-passes it. The three states per channel
// belong to the input, feedback and output stages in that order. They carry over between calls, so
// consecutive blocks need the same array. The order of the float operations matters, because
// results are compared bit for bit.
void ReferenceBite(bool high, int mode, bool add, const SBiteBlock& b, float st[2][3], std::vector<float>& out)
{
    for (int i = 0; i < b.frames; ++i)
    {
        // The position has fractional bits that the two table indexes drop at different widths:
        // position 1300 reads entry 5 through j and entry 2 through P.
        const int32_t U = b.position + i * b.positionStep;
        const int j = U >> 8, P = U >> 9;
        const float G = b.zdfGain[j] * b.onePole[j];
        const float J = b.onePole[j];
        const float K = (b.excess * b.highPitch[j] + b.resonance) * b.feedbackScale[P];
        const float Rs = K * (1.0f - G) * J;
        // Closes the feedback loop without a frame of delay, taking the saturator as a plain wire.
        // With J equal to 1 - G, the feedback is J * (K * l3 - s[1]), and l3 is G * y + (1 - G) *
        // s[2]. Setting y = q and collecting q gives this divisor, while the state terms become -J
        // * s[1] and Rs * s[2]. For G = 0.5 and K = 2 the divisor is 0.5 and S is 2.
        const float S = 1.0f / (1.0f - G * K + G * G * K);
        float g = b.gain;
        // Derived from the frame number; a running sum could round differently.
        g += static_cast<float>(i) * b.gainStep;
        for (int c = 0; c < 2; ++c)
        {
            float* s = st[c];
            const float x = b.inputGain * b.in[2 * i + c];
            const float d1 = (x - s[0]) * G;
            const float l1 = d1 + s[0];
            // A trapezoidal stage moves its state by twice the step: from state 0 with x = 1 and G
            // = 0.25, the output is 0.25 and the new state 0.5.
            s[0] = l1 + d1;
            const float q = ((high ? x - l1 : l1) - J * s[1] + Rs * s[2]) * S;
            const float w = b.saturatorIn * q;
            float shape;
            if (mode == 0 && !high)
            {
                // The limits are where the slope 1 - 0.02 * z - z * z reaches zero, so the curve
                // runs into its flat ends without a corner. NaN takes the lower limit, unlike in
                // RefTanh, where it takes the centre.
                float z = std::isnan(w) ? -1.0100499f : std::min(std::max(w, -1.0100499f), 0.99004996f);
                shape = z - 0.01f * z * z - z * z * z / 3.0f;
            }
            else if (mode == 0)
            {
                // Without the square term the slope is zero at -1 and 1, and the shape ends at two
                // thirds either way.
                float z = std::isnan(w) ? -1.0f : std::min(std::max(w, -1.0f), 1.0f);
                shape = z - z * z * z / 3.0f;
            }
            else
                shape = RefTanh(b.tanhTable, w);
            const float y = shape * b.saturatorOut;
            const float d3 = (y - s[2]) * G;
            const float l3 = d3 + s[2];
            s[2] = l3 + d3;
            // Has to come after l3, because the feedback stage is fed with this frame's output
            // stage and not the previous one.
            const float d2 = (K * l3 - s[1]) * G;
            s[1] = s[1] + 2.0f * d2;
            const float v = (high ? y : l3) * g;
            out[size_t(2 * i + c)] = add ? out[size_t(2 * i + c)] + v : v;
        }
    }
}

class BiteFilterTest : public filtertest::TFilterKindTest<N, CBiteFilter>
{
protected:
    BiteFilterTest() : TFilterKindTest("Bite Filter", "fb1") {}

    void SetUp() override
    {
        // A fatal failure in the base set-up ends this one too, before instance is dereferenced.
        ASSERT_NO_FATAL_FAILURE(TFilterKindTest::SetUp());
        ASSERT_NE(nullptr, instance->GetZdfGainTable());
    }
    void Make(int block) { MakePlaying(block); }
};

TEST_F(BiteFilterTest, NodeMatchesItsMetadataAndTheFactoryMakesTheFilter)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    EXPECT_EQ(20, node->GetParameterCount());
    EXPECT_EQ(node->GetParameter(N::kVintageAmount), node->GetVintageAmountParameter());
    CChunkInstance* made =
        CreateChunkInstanceOfType(CT_BITE_FILTER, description, nullptr, "fb2", "Filter 2", "Flt2", 0, nullptr);
    ASSERT_NE(nullptr, dynamic_cast<N*>(made));
    std::unique_ptr<CMIDISynth> m(
        GetVoiceModuleCreator(CT_BITE_FILTER)(made, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CBiteFilter*>(m.get()));
    // The module was created on this node, so it is destroyed before the node's reference is
    // released.
    m.reset();
    made->Release();
}

// Renders six consecutive blocks per combination with changing parameters, so ramps and carried
// states are covered as well as the steady sound. The expected output comes from ReferenceBite,
// fed with the block set-up of a second filter.
TEST_F(BiteFilterTest, EveryRoutineMatchesTheReferenceBitForBit)
{
    for (int type : {0, 1, 2})
        for (int mode : {0, 1, 2})
            for (int block : {16, 48, 128})
                for (bool add : {false, true})
                {
                    SetStep(N::kType, type);
                    SetStep(N::kMode, mode);
                    SetStep(N::kCharacter, mode == 1 ? 1 : 0);
                    SetUnit(CBaseFilterChunkInstance::kCutoff, 0.5f);
                    Make(block);
                    std::vector<float> ti(in.size()), to(out.size());
                    // The twin supplies the set-up, so the filter under test is not prepared an
                    // extra time. It is prepared once per round to keep its ramps in step with
                    // that filter.
                    auto twin = MakeFilter(block, ti, to);
                    float st[2][3] = {};
                    std::vector<float> expected(out.size());
                    for (int round = 0; round < 6; ++round)
                    {
                        // Round 4 jumps to the top of the cutoff range; resonance climbs from 0 to
                        // 1 over the six rounds.
                        SetUnit(CBaseFilterChunkInstance::kCutoff, round == 4 ? 1.0f : 0.2f + 0.13f * round);
                        SetUnit(CBaseFilterChunkInstance::kResonance, 0.2f * round);
                        SetUnit(CBaseFilterChunkInstance::kDrive, 0.15f * round);
                        SetUnit(CBaseFilterChunkInstance::kPregain, 0.1f * round);
                        SetUnit(CBaseFilterChunkInstance::kGain, 0.9f - 0.1f * round);
                        for (int f = 0; f < block; ++f)
                        {
                            const double ph = 2.0 * M_PI * 230.0 * (round * block + f) / kRate;
                            // The amplitude of 40 in round 3 pushes the saturators towards their
                            // limits.
                            in[size_t(2 * f)] = static_cast<float>((round == 3 ? 40.0 : 0.7) * std::sin(ph));
                            in[size_t(2 * f + 1)] = static_cast<float>(0.3 * std::cos(2.7 * ph));
                        }
                        // Infinity enters the right channel at the first frame, which tests how
                        // NaN passes through the states and saturators.
                        if (round == 5)
                            in[1] = std::numeric_limits<float>::infinity();
                        // The repeating 0, 0.5, 1 background tells adding from replacing.
                        for (size_t i = 0; i < out.size(); ++i)
                            out[i] = expected[i] = 0.5f * static_cast<float>(i % 3);
                        SBiteBlock b;
                        ASSERT_TRUE(twin->PrepareBlock(b));
                        b.in = in.data();
                        ReferenceBite(type != 0, mode, add, b, st, expected);
                        filter->RunRenderCallback(add);
                        double moved = 0.0;
                        for (size_t i = 0; i < out.size(); ++i)
                            moved += std::fabs(out[i] - 0.5f * static_cast<float>(i % 3));
                        // Guards against a render that leaves the buffer alone. NaN has its own
                        // test because it fails every comparison.
                        EXPECT_TRUE(moved > 0.0 || std::isnan(moved));
                        for (size_t i = 0; i < out.size(); ++i)
                        {
                            // Any two NaN count as equal; otherwise the bytes must match, so even
                            // 0 and -0 differ.
                            const bool same = (std::isnan(expected[i]) && std::isnan(out[i])) ||
                                              std::memcmp(&expected[i], &out[i], 4) == 0;
                            ASSERT_TRUE(same) << "type " << type << " mode " << mode << " block " << block
                                              << " add " << add << " round " << round << " sample " << i << ": "
                                              << expected[i] << " vs " << out[i];
                        }
                    }
                }
}

// Measures the impulse response of the left channel and compares its spectrum with a transfer
// function built from the same block set-up.
TEST_F(BiteFilterTest, SmallSignalMagnitudeEqualsTheLinearModel)
{
    const int kLength = 16384;
    for (int type : {0, 1})
        for (float cutoff : {0.35f, 0.6f, 0.8f})
            for (float resonance : {0.0f, 0.4f, 0.7f})
            {
                SetStep(N::kType, type);
                SetStep(N::kMode, 0);
                SetUnit(CBaseFilterChunkInstance::kCutoff, cutoff);
                SetUnit(CBaseFilterChunkInstance::kResonance, resonance);
                SetUnit(CBaseFilterChunkInstance::kDrive, 0.0f);
                Make(64);
                std::vector<double> h;
                for (int b = 0; b < kLength / 64; ++b)
                {
                    std::fill(in.begin(), in.end(), 0.0f);
                    // Small enough to keep the saturators on the nearly straight part of their
                    // curves. Dividing by the same amount below gives the response to a unit
                    // impulse.
                    if (b == 0)
                        in[0] = 1e-5f;
                    filter->RunRenderCallback(false);
                    for (int f = 0; f < 64; ++f)
                        h.push_back(out[size_t(2 * f)] / 1e-5);
                }
                std::vector<float> ti(in.size()), to(out.size());
                SBiteBlock b;
                ASSERT_TRUE(MakeFilter(64, ti, to)->PrepareBlock(b));
                const int j = b.position >> 8, P = b.position >> 9;
                const double g = b.zdfGain[j];
                const double K = (double(b.excess) * b.highPitch[j] + b.resonance) * b.feedbackScale[P];
                // Both shapes of mode 0 have slope 1 at zero, so the small-signal gain of the
                // saturator is just its input and output scales.
                const double sg = double(b.saturatorIn) * b.saturatorOut;
                for (double hz = 20.0; hz <= 20000.0; hz *= 1.25)
                {
                    const double w = 2.0 * M_PI * hz / kRate;
                    const std::complex<double> z1 = std::polar(1.0, -w);
                    // The trapezoidal one-pole low-pass: at 0 Hz z1 is 1 and H1 is 1, while 1 - H1
                    // is the matching high-pass.
                    const std::complex<double> H1 = g * (1.0 + z1) / ((1.0 + g) - (1.0 - g) * z1);
                    // The feedback passes one low-pass and one high-pass. The low-pass output then
                    // takes H1 twice, before and after the saturator, and the high-pass output
                    // takes 1 - H1 once.
                    const std::complex<double> loop = 1.0 - K * sg * H1 * (1.0 - H1);
                    const std::complex<double> model =
                        type == 0 ? double(b.gain) * b.inputGain * sg * H1 * H1 / loop
                                  : double(b.gain) * b.inputGain * sg * (1.0 - H1) / loop;
                    std::complex<double> sum = 0.0;
                    // Evaluates the Fourier sum directly at hz, which need not fall on a bin of a
                    // 16384-point transform.
                    for (int k = 0; k < kLength; ++k)
                        sum += h[size_t(k)] * std::polar(1.0, -w * k);
                    const double expected = 20.0 * std::log10(std::abs(model));
                    if (expected < -80.0)
                        continue;
                    ASSERT_NEAR(expected, 20.0 * std::log10(std::abs(sum)), 0.1)
                        << "type " << type << " cutoff " << cutoff << " resonance " << resonance << " at " << hz;
                }
            }
}

// One impulse starts the loop and the input is silent afterwards, so any ringing in the tenth
// second is kept up by the filter itself.
TEST_F(BiteFilterTest, FullResonanceRingsNearTheCutoffAndStaysBounded)
{
    for (int mode : {0, 1})
    {
        SetStep(N::kType, 0);
        SetStep(N::kMode, mode);
        SetUnit(CBaseFilterChunkInstance::kCutoff, 0.6f);
        SetUnit(CBaseFilterChunkInstance::kResonance, 1.0f);
        Make(64);
        std::vector<float> ti(in.size()), to(out.size());
        SBiteBlock probe;
        ASSERT_TRUE(MakeFilter(64, ti, to)->PrepareBlock(probe));
        // Turns the position into hertz on an exponential scale: position / 512 runs from 0 at
        // about 12.3 Hz to 8190 at 20000 Hz, and the middle, 4095, gives about 496 Hz.
        const double fc = 12.303916502879625 * std::pow(20000.0 / 12.303916502879625, (probe.position / 512.0) / 8190.0);
        float peak = 0.0f;
        int crossings = 0;
        float last = 0.0f;
        const int blocks = 10 * kRate / 64;
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(in.begin(), in.end(), 0.0f);
            if (b == 0)
                in[0] = in[1] = 0.5f;
            filter->RunRenderCallback(false);
            for (int f = 0; f < 64; ++f)
            {
                const float v = out[size_t(2 * f)];
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
                // Counts sign changes in the last second or so, after the start has settled. A
                // cycle has two, so 1000 changes mean 500 Hz.
                if (b >= blocks - kRate / 64 && ((last < 0.0f) != (v < 0.0f)))
                    ++crossings;
                last = v;
            }
        }
        EXPECT_LT(peak, 50.0f);
        const double ring = crossings / 2.0;  // over the last second
        // The lower bound also fails a filter whose ringing has died away to silence.
        EXPECT_GT(ring, fc / 1.5) << "mode " << mode;
        EXPECT_LT(ring, fc * 1.5) << "mode " << mode;
        for (int c = 0; c < 6; ++c)
            EXPECT_TRUE(std::isfinite(filter->GetStates()[c]));
    }
}

// Covers a mode outside the list, bypass, and the selections that share a routine.
TEST_F(BiteFilterTest, SelectionOutsideTheListIsSilentAndAnyOtherTypeIsHighPass)
{
    SetStep(N::kMode, 3);
    Make(16);
    std::fill(in.begin(), in.end(), 0.4f);
    // The value 2 shows that silence is written over the buffer; skipping the render would leave
    // it there.
    std::fill(out.begin(), out.end(), 2.0f);
    filter->RunRenderCallback(false);
    for (float v : out)
        ASSERT_EQ(0.0f, v);
    SetStep(CBaseFilterChunkInstance::kBypass, 1);
    filter->RunRenderCallback(false);
    // Bypass hands the input through unchanged even while the mode is still outside the list.
    EXPECT_EQ(in, out);
    SetStep(CBaseFilterChunkInstance::kBypass, 0);

    // Type 2 renders as type 1; modes 1 and 2 render alike.
    std::vector<std::vector<float>> results;
    // The first pair is the yardstick: the second changes just the type and the third just the
    // mode.
    for (auto sel : {std::pair<int, int>{1, 1}, {2, 1}, {1, 2}})
    {
        SetStep(N::kType, sel.first);
        SetStep(N::kMode, sel.second);
        // Set up anew for each pair, so that all three renders start from the same condition and
        // can be compared exactly.
        Make(32);
        for (int f = 0; f < 32; ++f)
            in[size_t(2 * f)] = in[size_t(2 * f + 1)] = std::sin(0.2f * f);
        filter->RunRenderCallback(false);
        results.push_back(out);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}
}  // namespace
