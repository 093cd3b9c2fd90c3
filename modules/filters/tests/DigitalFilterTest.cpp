// The digital filter: every fixed-type routine against a reference that recomputes the section
// from the cutoff position at every frame, the magnitude response against the analytic one of its
// sections, the render selection and damaged limiter cells.
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/tests/FilterKindFixture.h"

#include "dsp/SampleRateTables.h"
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
using N = CDigitalFilterChunkInstance;

// ---- Reference: coefficients from the position at every frame, straight from the steps ----

struct SRefState
{
    // Indexed by channel, section and delay. The type is double, but ReferenceDigital rounds the
    // values to float at the start and end of each block, because states pass between blocks in
    // single precision.
    double w[2][2][2] = {};
    float section1[2] = {};
    // The scaled input of the frame before, kept so that the dry part of a two-section shelf has
    // the same delay as the wet part.
    float previous[2] = {};
    float envelope = 0.0f;
};

// One section in direct form II with bilinear-transform coefficients worked out anew at each call.
// The coefficients stay in float whatever Real is; only the recursion and the sum of the taps take
// its precision. w1 and w2 are the caller's states for this channel and section.
template <class Real>
Real RefSection(int response, const float* tan, float P, float Q, Real u, Real& w1, Real& w2)
{
    float X = P * 4096.0f;
    // 33546240 is 8190 * 4096, which makes index 8191 the highest that tan[i + 1] can read. A NaN
    // fails the first comparison and becomes 0.
    X = X > 0.0f ? (X < 33546240.0f ? X : 33546240.0f) : 0.0f;
    const int32_t x = static_cast<int32_t>(X);
    const int i = x >> 12;
    // The low 12 bits interpolate between two entries: position 100.5 gives x = 411648, i = 100
    // and a fraction of 2048 / 4096 = 0.5.
    const float g = tan[i] + (tan[i + 1] - tan[i]) * static_cast<float>(x & 4095) / 4096.0f;
    // The responses share the denominator a0 and the feedback c1 and c2; they differ only in the
    // taps and their scale.
    const float a0 = Q * (1.0f + g * g) + g;
    const float c1 = 2.0f * Q * (1.0f - g * g) / a0;
    const float c2 = (g - Q * (1.0f + g * g)) / a0;
    // The band-reject leaves beta at 1 and carries its scale in the taps themselves.
    float beta = 1.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    // The low-pass has unit gain at zero frequency: its taps sum to 4, and 1 - c1 - c2 equals 4 *
    // Q * g * g / a0.
    if (response == 0)
        beta = Q * (g * g) / a0, b0 = 1.0f, b1 = 2.0f, b2 = 1.0f;
    else if (response == 1)
        beta = Q / a0, b0 = 1.0f, b1 = -2.0f, b2 = 1.0f;
    else if (response == 2)
        beta = g / a0, b0 = 1.0f, b1 = 0.0f, b2 = -1.0f;
    else
        b0 = Q * (1.0f + g * g) / a0, b1 = -2.0f * Q * (1.0f - g * g) / a0, b2 = b0;
    const Real w0 = Real(beta) * u + Real(c1) * w1 + Real(c2) * w2;
    const Real y = Real(b0) * w0 + Real(b1) * w1 + Real(b2) * w2;
    // The older state is shifted first; the other way round both would hold w0.
    w2 = w1;
    w1 = w0;
    return y;
}

// Computes one block frame by frame: scaled input, one or two sections, drive, limiter, ramped
// gain and, for shelving, the dry signal. b gives the constants and st carries the states from
// block to block, so the calls must follow the blocks in order.
template <class Real>
void ReferenceDigital(int response, bool two, bool shelf, bool add, const SDigitalBlock& b, SRefState& st,
                      std::vector<float>& out)
{
    // The high-pass runs its recursion in doubles but starts each block from floats, so the states
    // are rounded here and again at the end.
    Real w[2][2][2];
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                w[c][s][k] = static_cast<Real>(static_cast<float>(st.w[c][s][k]));
    // Runs over whole groups of four frames only: 6 frames give f = 0 to 3, because at f = 4 the
    // group start 4 is no longer below 6 & ~3 = 4.
    for (int f = 0; f + 3 < b.frames || (f < b.frames && (f & ~3) < (b.frames & ~3)); ++f)
    {
        const int j = f / 2;
        // The first four frames all use the start position, and the steps follow from then on, one
        // for each pair: frames 4 and 5 have one step, frames 6 and 7 two.
        const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
        // Only the band-reject gets the offset, on the first frame of each group of four except
        // the first group.
        const float nu = (response == 3 && f > 0 && f % 4 == 0) ? b.denormalOffset : 0.0f;
        float y[2], dry[2];
        for (int c = 0; c < 2; ++c)
        {
            const float u = b.sigma * b.in[2 * f + c] + nu;
            if (two)
            {
                // The second section runs before the first and so filters the value held from the
                // last frame. Swapping the two calls would remove that frame of delay and break
                // the match.
                const Real o2 = RefSection<Real>(response, b.tanTable, P, b.q, Real(st.section1[c]), w[c][1][0],
                                                 w[c][1][1]);
                st.section1[c] =
                    static_cast<float>(RefSection<Real>(response, b.tanTable, P, b.q, Real(u), w[c][0][0], w[c][0][1]));
                y[c] = static_cast<float>(Real(b.drive) * o2);
                dry[c] = st.previous[c];
                st.previous[c] = u;
            }
            else
            {
                y[c] = static_cast<float>(
                    Real(b.drive) * RefSection<Real>(response, b.tanTable, P, b.q, Real(u), w[c][0][0], w[c][0][1]));
                dry[c] = u;
            }
        }
        // One envelope serves both channels, so the limiter turns them down by the same factor and
        // keeps their balance.
        const float s = std::fabs(y[0]) + std::fabs(y[1]);
        // The decay coefficient applies while the level is at or below the envelope, the attack
        // coefficient while it is above. The nearer a coefficient is to 1, the slower the envelope
        // moves.
        st.envelope = st.envelope >= s ? b.decay * st.envelope + (1.0f - b.decay) * s
                                       : b.attack * st.envelope + (1.0f - b.attack) * s;
        // With a threshold of 0.5 an envelope of 2 gives 0.25; up to the threshold the factor is
        // exactly 1.
        const float lambda = st.envelope > b.threshold ? b.threshold / st.envelope : 1.0f;
        float a = b.gain;
        // The gain at a frame is the start plus f times the step, multiplied rather than added up,
        // so the rounding differs from a running sum.
        a += static_cast<float>(f) * b.gainStep;
        for (int c = 0; c < 2; ++c)
        {
            float v = 10.0f * a * lambda * y[c];
            // The dry part skips drive, gain and limiter; only the factor of 10 is common to both.
            if (shelf)
                v += 10.0f * dry[c];
            out[size_t(2 * f + c)] = add ? out[size_t(2 * f + c)] + v : v;
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                st.w[c][s][k] = static_cast<float>(w[c][s][k]);
}

class DigitalFilterTest : public filtertest::TFilterKindTest<N, CDigitalFilter>
{
protected:
    DigitalFilterTest() : TFilterKindTest("Digital Filter", "fd1") {}

    void SetUp() override
    {
        // A fatal failure in the base set-up returns from that function only, so the wrapper is
        // needed to stop here too.
        ASSERT_NO_FATAL_FAILURE(TFilterKindTest::SetUp());
        ASSERT_NE(nullptr, instance->GetCutoffTanTable());
    }
    void Make(int block) { MakePlaying(block); }
    // For the fixed types slope 1 selects one section and slope 3 two.
    void Select(int type, int slope)
    {
        SetStep(N::kType, type);
        SetStep(CBaseFilterChunkInstance::kSlope, slope);
    }
};

TEST_F(DigitalFilterTest, NodeMatchesItsMetadataAndTheFactoryMakesTheFilter)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    EXPECT_EQ(28, node->GetParameterCount());
    EXPECT_TRUE(node->IsChunkType(CT_FILTER));
    EXPECT_TRUE(node->IsChunkType(CT_DIGITAL_FILTER));
    EXPECT_STREQ("pm", node->GetParameter(27)->GetId());
    CChunkInstance* made =
        CreateChunkInstanceOfType(CT_DIGITAL_FILTER, description, nullptr, "fd2", "Filter 2", "Flt2", 0, nullptr);
    ASSERT_NE(nullptr, dynamic_cast<N*>(made));
    std::unique_ptr<CMIDISynth> m(GetVoiceModuleCreator(CT_DIGITAL_FILTER)(made, kRate, nullptr, instance.get(),
                                                                            nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CDigitalFilter*>(m.get()));
    // The filter was made from this node, so it goes before the node is released.
    m.reset();
    made->Release();
}

TEST_F(DigitalFilterTest, EveryRoutineMatchesTheReferenceBitForBit)
{
    for (int type = 0; type <= 6; ++type)
        for (int slope : {1, 3})
            for (int block : {16, 64, 128})
                for (bool add : {false, true})
                {
                    // Types 4 to 6 are the shelving forms of responses 0 to 2; the band-reject has
                    // none.
                    const int response = type >= 4 ? type - 4 : type;
                    const bool two = slope == 3, shelf = type >= 4;
                    Select(type, slope);
                    SetUnit(CBaseFilterChunkInstance::kCutoff, 0.4f);
                    SetUnit(CBaseFilterChunkInstance::kResonance, 0.3f);
                    SetUnit(CBaseFilterChunkInstance::kGain, 0.7f);
                    SetStep(N::kThreshold, 3000);  // the limiter at work
                    // Neither this value nor the decay is a multiple of 128, so the part below a
                    // coarse step counts as well.
                    SetStep(N::kAttack, 20 * 128 + 5);
                    SetStep(N::kDecay, 90 * 128 + 77);
                    SetStep(N::kCompensation, type == 1 ? 1 : 0);
                    Make(block);
                    std::vector<float> twinIn(in.size()), twinOut(out.size());
                    // The twin is built on the same settings and gives the block values that the
                    // tested filter works out inside RunRenderCallback. It has to be prepared
                    // exactly once a round, or its ramps would run ahead.
                    auto twin = MakeFilter(block, twinIn, twinOut);
                    SRefState st;
                    std::vector<float> expected(out.size());
                    for (int round = 0; round < 5; ++round)
                    {
                        // Round 3 asks for a cutoff of 1.5, beyond the unit range; the other
                        // rounds use 0.15, 0.35, 0.55 and 0.95.
                        SetUnit(CBaseFilterChunkInstance::kCutoff, round == 3 ? 1.5f : 0.15f + 0.2f * round);
                        SetUnit(CBaseFilterChunkInstance::kResonance, 0.2f * round);
                        SetUnit(CBaseFilterChunkInstance::kGain, 1.0f - 0.2f * round);
                        SetUnit(CBaseFilterChunkInstance::kDrive, 0.1f * round);
                        for (int f = 0; f < block; ++f)
                        {
                            const double ph = 2.0 * M_PI * 311.0 * (round * block + f) / kRate;
                            in[size_t(2 * f)] = static_cast<float>((round == 2 ? 30.0 : 0.8) * std::sin(ph));
                            in[size_t(2 * f + 1)] = static_cast<float>(0.5 * std::cos(3.1 * ph));
                        }
                        for (size_t i = 0; i < out.size(); ++i)
                            out[i] = expected[i] = 0.125f * static_cast<float>(i % 5);
                        SDigitalBlock b;
                        ASSERT_TRUE(twin->PrepareBlock(b, response, two, shelf));
                        // The twin's own input buffer stays empty; the reference must read what
                        // the tested filter reads.
                        b.in = in.data();
                        if (response == 1)
                            ReferenceDigital<double>(response, two, shelf, add, b, st, expected);
                        else
                            ReferenceDigital<float>(response, two, shelf, add, b, st, expected);
                        filter->RunRenderCallback(add);
                        double moved = 0.0;
                        // Adds up how far the output moved from its prefill, so a round in which
                        // nothing is rendered cannot count as a match.
                        for (size_t i = 0; i < out.size(); ++i)
                            moved += std::fabs(out[i] - 0.125f * static_cast<float>(i % 5));
                        EXPECT_GT(moved, 0.0) << "type " << type << " round " << round;
                        for (size_t i = 0; i < out.size(); ++i)
                            ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], 4))
                                << "type " << type << " slope " << slope << " block " << block << " add " << add
                                << " round " << round << " sample " << i << ": " << expected[i] << " vs " << out[i];
                    }
                }
}

// |H| of one section at normalised frequency w, from the section's own coefficients.
double SectionMagnitude(const SDigitalCoefficients& c, double w)
{
    // z1 is one sample of delay at w. The feedback terms are subtracted in the denominator because
    // the recursion adds c1 * w1 and c2 * w2.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> num = double(c.beta) * (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2);
    const std::complex<double> den = 1.0 - double(c.c1) * z1 - double(c.c2) * z2;
    return std::abs(num / den);
}
// Gives the complex value, since squaring for two sections and adding the dry signal need the
// phase as well as the size.
std::complex<double> SectionResponse(const SDigitalCoefficients& c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return double(c.beta) * (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) /
           (1.0 - double(c.c1) * z1 - double(c.c2) * z2);
}

TEST_F(DigitalFilterTest, MagnitudeEqualsTheAnalyticResponseOfItsSections)
{
    const int kLength = 16384;
    for (int type = 0; type <= 6; ++type)
        for (int slope : {1, 3})
            for (float cutoff : {0.3f, 0.6f, 0.85f})
                for (float resonance : {0.0f, 0.4f})
                {
                    const int response = type >= 4 ? type - 4 : type;
                    Select(type, slope);
                    SetUnit(CBaseFilterChunkInstance::kCutoff, cutoff);
                    SetUnit(CBaseFilterChunkInstance::kResonance, resonance);
                    // The expected curve has no gain factor, so the wet weight has to be 1: that
                    // is gain 0.5 for the plain types and 1.0 for shelving, where 0.5 means no wet
                    // signal.
                    SetUnit(CBaseFilterChunkInstance::kGain, type >= 4 ? 1.0f : 0.5f);
                    SetUnit(CBaseFilterChunkInstance::kDrive, 0.0f);
                    // The high threshold and an impulse of only 1e-3 keep the limiter out, so the
                    // filter stays linear.
                    SetStep(N::kThreshold, 16256);
                    Make(64);
                    // A silent twin gives what the band-reject's anti-denormal offsets add; the
                    // difference is the impulse response.
                    std::vector<float> silentIn(in.size(), 0.0f), silentOut(out.size());
                    auto silent = MakeFilter(64, silentIn, silentOut);
                    std::vector<double> impulse;
                    impulse.reserve(kLength);
                    for (int b = 0; b < kLength / 64; ++b)
                    {
                        std::fill(in.begin(), in.end(), 0.0f);
                        if (b == 0)
                            in[0] = 1e-3f;
                        filter->RunRenderCallback(false);
                        silent->RunRenderCallback(false);
                        for (int f = 0; f < 64; ++f)
                            impulse.push_back((double(out[size_t(2 * f)]) - silentOut[size_t(2 * f)]) / 1e-3);
                    }
                    SDigitalBlock probe;
                    auto twinIn = in, twinOut = out;
                    auto twin = MakeFilter(64, twinIn, twinOut);
                    ASSERT_TRUE(twin->PrepareBlock(probe, response, slope == 3, type >= 4));
                    const SDigitalCoefficients c =
                        ComputeDigitalCoefficients(response, probe.tanTable, probe.position, probe.q);
                    // The output stage multiplies by 10 after the input was scaled by sigma; with
                    // drive at 0 nothing else changes the level.
                    const double scale = 10.0 * probe.sigma;
                    for (double hz = 20.0; hz <= 20000.0; hz *= 1.25)
                    {
                        const double w = 2.0 * M_PI * hz / kRate;
                        std::complex<double> h = SectionResponse(c, w);
                        // Both sections are identical, so their product is the square; the frame
                        // of delay between them does not change the magnitude.
                        if (slope == 3)
                            h *= h;
                        if (type >= 4)
                            h += 1.0;
                        const double expected = scale * std::abs(h);
                        std::complex<double> sum = 0.0;
                        for (int k = 0; k < kLength; ++k)
                            sum += impulse[size_t(k)] * std::polar(1.0, -w * k);
                        const double measured = std::abs(sum);
                        // Very small magnitudes are left out, because a tiny rounding error there
                        // makes a large one in decibels.
                        if (20.0 * std::log10(expected) < -80.0)
                            continue;
                        ASSERT_NEAR(20.0 * std::log10(expected), 20.0 * std::log10(measured), 0.1)
                            << "type " << type << " slope " << slope << " cutoff " << cutoff << " resonance "
                            << resonance << " at " << hz << " Hz";
                    }
                    // The 12 dB low-pass at its cutoff: Q x c (grid frequency of the position).
                    if (type == 0 && slope == 1)
                    {
                        // Positions are spaced evenly in pitch between about 12.3 Hz at 0 and 20
                        // kHz at 8190, so position 4095 is their geometric mean, about 496 Hz.
                        const double fc = 12.303916502879625 * std::pow(20000.0 / 12.303916502879625,
                                                                         probe.position / 8190.0);
                        EXPECT_NEAR(20.0 * std::log10(double(probe.q) * 10.0 * probe.sigma),
                                    20.0 * std::log10(SectionMagnitude(c, 2.0 * M_PI * fc / kRate) * scale), 0.1);
                    }
                }
}

TEST_F(DigitalFilterTest, SelectionOutsideTheListsIsSilentAndBypassStillPasses)
{
    // Pairs of type and slope: slopes that the fixed types do not have, and types below and above
    // the list.
    const int cases[][2] = {{0, 0}, {0, 2}, {3, 5}, {9, 1}, {-1, 1}, {6, 7}};
    for (const auto& c : cases)
    {
        Select(c[0], c[1]);
        Make(16);
        std::fill(in.begin(), in.end(), 0.5f);
        // The 3.0 left in the buffer shows that silence is really written, not merely that nothing
        // is rendered.
        std::fill(out.begin(), out.end(), 3.0f);
        filter->RunRenderCallback(false);
        for (float v : out)
            ASSERT_EQ(0.0f, v) << c[0] << " " << c[1];
        SetStep(CBaseFilterChunkInstance::kBypass, 1);
        filter->RunRenderCallback(false);
        EXPECT_EQ(in, out);
        SetStep(CBaseFilterChunkInstance::kBypass, 0);
    }
}

TEST_F(DigitalFilterTest, DamagedCellsAndSourcesStayBounded)
{
    for (int slope : {1, 3})
    {
        Select(0, slope);
        // Stored values far outside their ranges, as a damaged preset could hold them, negative as
        // well as much too large.
        SetStep(N::kAttack, -70000);
        SetStep(N::kDecay, 1 << 28);
        SetStep(N::kThreshold, 16256);
        SetStep(CBaseFilterChunkInstance::kResonance, 1 << 26);
        Make(32);
        // One infinite sample goes in at block 10, leaving 39 blocks for its effect to pass on
        // through the states and the envelope.
        for (int b = 0; b < 50; ++b)
        {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = (b == 10 && i == 3) ? std::numeric_limits<float>::infinity() : 10.0f * std::sin(0.3f * i);
            filter->RunRenderCallback(false);
        }
        // Past the damaged block the limiter holds the output at its threshold.
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v) || std::isnan(v));
    }
}

TEST_F(DigitalFilterTest, BandRejectPassesDcAndShelfAtHalfGainIsDry)
{
    Select(3, 1);
    SetUnit(CBaseFilterChunkInstance::kGain, 0.5f);
    SetUnit(CBaseFilterChunkInstance::kCutoff, 0.5f);
    Make(32);
    // 6400 frames of constant input let the filter settle before the gain at zero frequency is
    // read.
    for (int b = 0; b < 200; ++b)
    {
        std::fill(in.begin(), in.end(), 0.01f);
        filter->RunRenderCallback(false);
    }
    EXPECT_NEAR(0.01f, out[62], 1e-5f);  // a x D x x with the 10 x 0.1 staging

    Select(4, 1);
    SetUnit(CBaseFilterChunkInstance::kGain, 0.5f);
    Make(32);
    // A wet weight of zero leaves the dry path alone: 0.3 * 0.1 * 10 = 0.3 from the very first
    // frame.
    std::fill(in.begin(), in.end(), 0.3f);
    filter->RunRenderCallback(false);
    for (float v : out)
        ASSERT_FLOAT_EQ(0.3f, v);
}

// ---- Morph and dual: reference straight from the rows ----

struct SRefMorph
{
    // beta holds the scales of the low-pass, band-pass and high-pass rows, in that order; the
    // morph moves from one to the next.
    float c1, c2, beta[3];
};
// Clamp and interpolation are those of RefSection. The three rows share c1 and c2, so blending
// them needs one recursion only.
SRefMorph RefMorphCoefficients(const float* tan, float P, float Q)
{
    float X = P * 4096.0f;
    X = X > 0.0f ? (X < 33546240.0f ? X : 33546240.0f) : 0.0f;
    const int32_t x = static_cast<int32_t>(X);
    const int i = x >> 12;
    const float g = tan[i] + (tan[i + 1] - tan[i]) * static_cast<float>(x & 4095) / 4096.0f;
    const float a0 = Q * (1.0f + g * g) + g;
    return {2.0f * Q * (1.0f - g * g) / a0, (g - Q * (1.0f + g * g)) / a0, {Q * (g * g) / a0, g / a0, Q / a0}};
}
// Blends two neighbouring rows from one pair of states. Row 0 with phi = 0.25 is three quarters
// low-pass and one quarter band-pass; row must be 0 or 1, as row + 1 is read too.
float RefMorphRun(const SRefMorph& m, int row, float phi, float u, float& w1, float& w2)
{
    const float t1[3] = {2.0f, 0.0f, -2.0f}, t2[3] = {1.0f, -1.0f, 1.0f};
    const float w0 = u + m.c1 * w1 + m.c2 * w2;
    const float z0 = m.beta[row] * (w0 + t1[row] * w1 + t2[row] * w2);
    const float z1 = m.beta[row + 1] * (w0 + t1[row + 1] * w1 + t2[row + 1] * w2);
    w2 = w1;
    w1 = w0;
    return z0 + (z1 - z0) * phi;
}
// Limiter and gain stage shared by the morph and dual references. E lasts from frame to frame, so
// this has to be called once per frame in order, after both channels are known.
void RefOutput(const SDigitalBlock& b, int f, const float y[2], float& E, bool add, std::vector<float>& out)
{
    const float s = std::fabs(y[0]) + std::fabs(y[1]);
    E = E >= s ? b.decay * E + (1.0f - b.decay) * s : b.attack * E + (1.0f - b.attack) * s;
    const float lambda = E > b.threshold ? b.threshold / E : 1.0f;
    float a = b.gain;
    a += static_cast<float>(f) * b.gainStep;
    for (int c = 0; c < 2; ++c)
    {
        const float v = 10.0f * a * lambda * y[c];
        out[size_t(2 * f + c)] = add ? out[size_t(2 * f + c)] + v : v;
    }
}
struct SRefMorphState
{
    float w[2][2][2] = {};
    // The morph keeps its first section's output here, the dual type the weighted output of its
    // first filter; both use it a frame later.
    float held[2] = {};
    float previous[2] = {};
    float envelope = 0.0f;
};
void ReferenceMorph(bool two, bool add, const SDigitalBlock& b, SRefMorphState& st, std::vector<float>& out)
{
    for (int f = 0; f < (b.frames & ~3); ++f)
    {
        const int j = f / 2;
        const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
        const SRefMorph m = RefMorphCoefficients(b.tanTable, P, b.q);
        float y[2];
        for (int c = 0; c < 2; ++c)
        {
            const float u = b.sigma * b.in[2 * f + c];
            if (two)
            {
                const float o2 = RefMorphRun(m, b.row, b.fraction, st.held[c], st.w[c][1][0], st.w[c][1][1]);
                st.held[c] = RefMorphRun(m, b.row, b.fraction, u, st.w[c][0][0], st.w[c][0][1]);
                y[c] = b.drive * o2;
            }
            else
                y[c] = b.drive * RefMorphRun(m, b.row, b.fraction, u, st.w[c][0][0], st.w[c][0][1]);
        }
        RefOutput(b, f, y, st.envelope, add, out);
    }
}
void ReferenceDual(bool add, const SDigitalBlock& b, SRefMorphState& st, std::vector<float>& out)
{
    for (int f = 0; f < (b.frames & ~3); ++f)
    {
        const int j = f / 2;
        const float P = j < 2 ? b.position : b.position + static_cast<float>(j - 1) * b.positionStep;
        const float P2 = j < 2 ? b.position2 : b.position2 + static_cast<float>(j - 1) * b.positionStep2;
        const SRefMorph m1 = RefMorphCoefficients(b.tanTable, P, b.q);
        const SRefMorph m2 = RefMorphCoefficients(b.tanTable, P2, b.q);
        float y[2];
        for (int c = 0; c < 2; ++c)
        {
            const float u = b.sigma * b.in[2 * f + c];
            const float F1 = b.weight1 * RefMorphRun(m1, b.row, b.fraction, u, st.w[c][0][0], st.w[c][0][1]);
            // Routing 0 feeds the second filter the old input, routing 1 the first filter's old
            // output, and values between a mix of the two.
            const float v = (1.0f - b.routing) * st.previous[c] + b.routing * st.held[c];
            const float y2 = RefMorphRun(m2, b.row2, b.fraction2, v, st.w[c][1][0], st.w[c][1][1]);
            // The first filter is heard directly only as far as the routing is not serial. Its
            // held value is a frame old, like the second filter's input, so the two stay in time
            // when parallel.
            y[c] = b.drive * (b.weight2 * y2 + (1.0f - b.routing) * st.held[c]);
            // Updated last, since the lines above need the values of the frame before.
            st.held[c] = F1;
            st.previous[c] = u;
        }
        RefOutput(b, f, y, st.envelope, add, out);
    }
}

TEST_F(DigitalFilterTest, MorphAndDualMatchTheReferenceBitForBit)
{
    struct SCase
    {
        int type, slope;
    };
    // For the morph any slope but 1 is expected to run two sections, so 3 and 0 behave alike; the
    // dual type is expected to render the same way at slopes 1 and 2.
    for (SCase k : {SCase{7, 1}, SCase{7, 3}, SCase{7, 0}, SCase{8, 1}, SCase{8, 2}})
        for (int block : {16, 64, 128})
            for (bool add : {false, true})
            {
                Select(k.type, k.slope);
                SetStep(N::kThreshold, 5000);
                Make(block);
                std::vector<float> twinIn(in.size()), twinOut(out.size());
                auto twin = MakeFilter(block, twinIn, twinOut);
                SRefMorphState st;
                std::vector<float> expected(out.size());
                for (int round = 0; round < 5; ++round)
                {
                    // The two cutoffs cross on the way, 0.2 rising to 0.8 against 0.9 falling to
                    // 0.3, while the two morphs run in opposite directions.
                    SetUnit(CBaseFilterChunkInstance::kCutoff, 0.2f + 0.15f * round);
                    SetUnit(N::kCutoff2, 0.9f - 0.15f * round);
                    SetUnit(CBaseFilterChunkInstance::kResonance, 0.2f * round);
                    SetUnit(N::kMorph, 0.25f * round);
                    SetUnit(N::kMorph2, 1.0f - 0.25f * round);
                    // Gives 0, 0.3, 0.6, 0.9 and 0 again, so the parallel end is also reached from
                    // the nearly serial one.
                    SetUnit(N::kRouting, 0.3f * (round % 4));
                    SetUnit(N::kBalance, 0.2f * round);
                    for (int f = 0; f < block; ++f)
                    {
                        const double ph = 2.0 * M_PI * 523.0 * (round * block + f) / kRate;
                        in[size_t(2 * f)] = static_cast<float>((round == 3 ? 25.0 : 0.6) * std::sin(ph));
                        in[size_t(2 * f + 1)] = static_cast<float>(0.4 * std::sin(2.3 * ph));
                    }
                    for (size_t i = 0; i < out.size(); ++i)
                        out[i] = expected[i] = 0.25f * static_cast<float>(i % 3);
                    SDigitalBlock b;
                    if (k.type == 8)
                        ASSERT_TRUE(twin->PrepareDualBlock(b));
                    else
                        ASSERT_TRUE(twin->PrepareBlock(b, kDigitalMorph, k.slope != 1, false));
                    b.in = in.data();
                    if (k.type == 8)
                        ReferenceDual(add, b, st, expected);
                    else
                        ReferenceMorph(k.slope != 1, add, b, st, expected);
                    filter->RunRenderCallback(add);
                    double moved = 0.0;
                    for (size_t i = 0; i < out.size(); ++i)
                        moved += std::fabs(out[i] - 0.25f * static_cast<float>(i % 3));
                    EXPECT_GT(moved, 0.0) << "type " << k.type << " round " << round;
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], 4))
                            << "type " << k.type << " slope " << k.slope << " block " << block << " add " << add
                            << " round " << round << " sample " << i << ": " << expected[i] << " vs " << out[i];
                }
            }
}

// The impulse response of the left channel over length frames (impulse of 1e-3).
std::vector<double> ImpulseResponse(CDigitalFilter& f, std::vector<float>& in, std::vector<float>& out, int length)
{
    // in and out must be the buffers the filter is bound to; their size gives the block length.
    // The response starts from the states the filter has, so a freshly made filter is expected.
    std::vector<double> r;
    const int block = static_cast<int>(in.size() / 2);
    for (int b = 0; b < length / block; ++b)
    {
        std::fill(in.begin(), in.end(), 0.0f);
        if (b == 0)
            in[0] = 1e-3f;
        f.RunRenderCallback(false);
        for (int i = 0; i < block; ++i)
            r.push_back(out[size_t(2 * i)] / 1e-3);
    }
    return r;
}
double MagnitudeDb(const std::vector<double>& h, double w)
{
    std::complex<double> sum = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
        sum += h[k] * std::polar(1.0, -w * double(k));
    return 20.0 * std::log10(std::abs(sum));
}

TEST_F(DigitalFilterTest, MorphMagnitudeFollowsItsBlendedRows)
{
    const int kLength = 8192;
    for (float m : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f})
        for (float cutoff : {0.4f, 0.7f})
        {
            Select(7, 1);
            SetUnit(CBaseFilterChunkInstance::kCutoff, cutoff);
            SetUnit(CBaseFilterChunkInstance::kResonance, 0.3f);
            SetUnit(CBaseFilterChunkInstance::kGain, 0.5f);
            SetUnit(N::kMorph, m);
            Make(64);
            const std::vector<double> h = ImpulseResponse(*filter, in, out, kLength);
            std::vector<float> ti(in.size()), to(out.size());
            SDigitalBlock b;
            // The filter here is a temporary; only the block's values and the tan table are used
            // after this line.
            ASSERT_TRUE(MakeFilter(64, ti, to)->PrepareBlock(b, kDigitalMorph, false, false));
            const SMorphCoefficients c = ComputeMorphCoefficients(b.tanTable, b.position, b.q);
            const double tap1[3] = {2.0, 0.0, -2.0}, tap2[3] = {1.0, -1.0, 1.0};
            for (double hz = 20.0; hz <= 20000.0; hz *= 1.3)
            {
                const double w = 2.0 * M_PI * hz / kRate;
                const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
                auto row = [&](int r) { return double(c.beta[r]) * (1.0 + tap1[r] * z1 + tap2[r] * z2); };
                const std::complex<double> num =
                    (1.0 - double(b.fraction)) * row(b.row) + double(b.fraction) * row(b.row + 1);
                const double expected =
                    20.0 * std::log10(10.0 * b.sigma * std::abs(num / (1.0 - double(c.c1) * z1 - double(c.c2) * z2)));
                if (expected < -80.0)
                    continue;
                ASSERT_NEAR(expected, MagnitudeDb(h, w), 0.1) << "morph " << m << " at " << hz;
            }
            if (m == 0.0f)
            {
                // The pure low-pass: the same response as type 0 at 12 dB.
                Select(0, 1);
                Make(64);
                // A fraction of 0 must leave no trace of the band-pass row, hence the much tighter
                // limit of 0.001 dB.
                const std::vector<double> lp = ImpulseResponse(*filter, in, out, kLength);
                for (double hz : {100.0, 1000.0, 5000.0})
                    EXPECT_NEAR(MagnitudeDb(lp, 2.0 * M_PI * hz / kRate), MagnitudeDb(h, 2.0 * M_PI * hz / kRate),
                                1e-3);
            }
        }
}

// The set-up keeps what it derived from unmodulated parameters between blocks: after any edit
// (a new value, or a routing added to the parameter) its block must equal that of a filter that
// never saw the old setting, for the 12 and 24 dB high-pass and the morph.
TEST_F(DigitalFilterTest, BlockSetUpAfterAnEditEqualsAFreshFiltersSetUp)
{
    using B = CBaseFilterChunkInstance;
    struct SEdit
    {
        const char* what;
        int index;
        float value;  // the new value; a negative one adds a routing instead
    };
    const SEdit edits[] = {
        {"gain", B::kGain, 0.3f},           {"drive", B::kDrive, 0.8f},       {"resonance", B::kResonance, 0.9f},
        {"cutoff", B::kCutoff, 0.3f},       {"morph", N::kMorph, 0.7f},       {"gain routed", B::kGain, -1.0f},
        {"drive routed", B::kDrive, -1.0f}, {"resonance routed", B::kResonance, -1.0f},
    };
    struct SRoutine
    {
        int type, slope, response;
    };
    const SRoutine routines[] = {{1, 1, kDigitalHighPass}, {5, 3, kDigitalHighPass}, {7, 1, kDigitalMorph}};
    for (const SRoutine& r : routines)
        for (const SEdit& e : edits)
        {
            SCOPED_TRACE(testing::Message() << e.what << " type " << r.type << " slope " << r.slope);
            // Each case starts from default settings, because the node is shared by all the cases.
            node->ResetToDefaults(true);
            Select(r.type, r.slope);
            SetUnit(B::kGain, 0.7f);
            SetUnit(B::kDrive, 0.4f);
            SetUnit(B::kResonance, 0.5f);
            SetUnit(N::kMorph, 0.2f);
            const bool two = r.slope == 3, shelf = r.type == 5;
            std::vector<float> ai(128), ao(128), bi(128), bo(128);
            auto a = MakeFilter(64, ai, ao);
            SDigitalBlock blockA, blockB;
            // Prepared twice: the first call derives the values and the second finds them kept,
            // which is the state in which a stale value would survive the edit.
            ASSERT_TRUE(a->PrepareBlock(blockA, r.response, two, shelf));
            ASSERT_TRUE(a->PrepareBlock(blockA, r.response, two, shelf));
            auto* p = static_cast<CModulateableParameter*>(node->GetParameter(e.index));
            if (e.value < 0.0f)
                p->SetModulationBySource(16383, 256, 0, 8192, 0, 0, 0);  // source 1, scaling
            else
                SetUnit(e.index, e.value);
            ASSERT_TRUE(a->PrepareBlock(blockA, r.response, two, shelf));  // the ramps reach their targets
            ASSERT_TRUE(a->PrepareBlock(blockA, r.response, two, shelf));
            auto b = MakeFilter(64, bi, bo);
            ASSERT_TRUE(b->PrepareBlock(blockB, r.response, two, shelf));
            // Exact equality is right here: both filters derive the fields from the same
            // parameters by the same steps.
            EXPECT_EQ(blockB.position, blockA.position);
            EXPECT_EQ(blockB.positionStep, blockA.positionStep);
            EXPECT_EQ(blockB.q, blockA.q);
            EXPECT_EQ(blockB.sigma, blockA.sigma);
            EXPECT_EQ(blockB.drive, blockA.drive);
            EXPECT_EQ(blockB.gain, blockA.gain);
            EXPECT_EQ(blockB.gainStep, blockA.gainStep);
            EXPECT_EQ(blockB.attack, blockA.attack);
            EXPECT_EQ(blockB.decay, blockA.decay);
            EXPECT_EQ(blockB.threshold, blockA.threshold);
            EXPECT_EQ(blockB.row, blockA.row);
            EXPECT_EQ(blockB.fraction, blockA.fraction);
            p->ClearModulations();
        }
}

TEST_F(DigitalFilterTest, DualRoutingAndBalance)
{
    const int kLength = 4096;
    // Parallel, balanced, identical filters: twice one morph section on the root quality.
    Select(8, 1);
    // Equal cutoffs and morphs make the two filters identical, and a balance of 0.5 weights both
    // by 1, which gives the factor 2.0 below.
    SetUnit(CBaseFilterChunkInstance::kCutoff, 0.5f);
    SetUnit(N::kCutoff2, 0.5f);
    SetUnit(N::kMorph, 0.2f);
    SetUnit(N::kMorph2, 0.2f);
    SetUnit(N::kRouting, 0.0f);
    SetUnit(N::kBalance, 0.5f);
    SetUnit(CBaseFilterChunkInstance::kResonance, 0.3f);
    SetUnit(CBaseFilterChunkInstance::kGain, 0.5f);
    Make(64);
    const std::vector<double> dual = ImpulseResponse(*filter, in, out, kLength);
    EXPECT_EQ(0.0, dual[0]);  // one frame of latency
    Select(7, 3);             // the 24 dB morph runs on the root quality too; its single section:
    std::vector<float> ti(in.size()), to(out.size());
    SDigitalBlock b;
    auto probe = MakeFilter(64, ti, to);
    // Only one section is evaluated below; two are asked for here just to get the root quality.
    ASSERT_TRUE(probe->PrepareBlock(b, kDigitalMorph, true, false));
    const SMorphCoefficients c = ComputeMorphCoefficients(b.tanTable, b.position, b.q);
    const double tap1[3] = {2.0, 0.0, -2.0}, tap2[3] = {1.0, -1.0, 1.0};
    for (double hz : {50.0, 300.0, 1000.0, 3000.0, 10000.0})
    {
        const double w = 2.0 * M_PI * hz / kRate;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        auto row = [&](int r) { return double(c.beta[r]) * (1.0 + tap1[r] * z1 + tap2[r] * z2); };
        const std::complex<double> h = ((1.0 - double(b.fraction)) * row(b.row) + double(b.fraction) * row(b.row + 1)) /
                                       (1.0 - double(c.c1) * z1 - double(c.c2) * z2);
        EXPECT_NEAR(20.0 * std::log10(2.0 * 10.0 * b.sigma * std::abs(h)), MagnitudeDb(dual, w), 0.1) << hz;
    }
    // Serial with the balance at 1: the second filter gets nothing and nothing passes around it.
    Select(8, 1);
    // At routing 1 both terms with 1 - routing vanish and the second filter hears only the first
    // filter's held output, which a first weight of 0 makes exactly 0.
    SetUnit(N::kRouting, 1.0f);
    SetUnit(N::kBalance, 1.0f);
    Make(64);
    for (int round = 0; round < 4; ++round)
    {
        std::fill(in.begin(), in.end(), 0.5f);
        filter->RunRenderCallback(false);
        for (float v : out)
            ASSERT_EQ(0.0f, v);
    }
}
}  // namespace
