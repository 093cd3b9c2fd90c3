// The comb filter: the loop against a reference from the steps, peaks where the loop delay puts
// them and key tracking by octaves, the pitch factor's range, hostile inputs and the node.
#include "modules/filters/CombFilter.h"
#include "modules/filters/tests/FilterKindFixture.h"
#include "presettree/tests/TreeFixture.h"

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
using N = CCombFilterChunkInstance;

// Works out every frame from the block's starting values, so the expected output does not depend
// on how the fast loop groups its frames. It advances write, the section states and last in b, and
// writes the delay lines b points at, so the caller must give it lines of its own.
void ReferenceComb(SCombBlock& b, bool delayed, bool add, std::vector<float>& out)
{
    // Line positions are fixed point with 14 fractional bits, so this mask wraps the ring index
    // and the fraction together. With b.mask = 1023 it is 1023 * 16384 + 16383 = 2^24 - 1.
    const uint32_t wrap = b.mask * 16384u + 16383u;
    for (int f = 0; f < b.frames; ++f)
    {
        float position = b.position;
        double pitch = b.pitch;
        // Position and pitch move once every two frames: frames 4 and 5 both have two steps added.
        // The steps are added one by one because a single multiplication could round differently,
        // and the comparison is on bits.
        for (int p = 0; p < f / 2; ++p)
            position += b.positionStep, pitch += b.pitchStep;
        float g = b.gain;
        // The gain, unlike the position, moves at every frame, so frame 5 has five additions.
        for (int i = 0; i < f; ++i)
            g += b.gainStep;
        // NaN is caught before the conversion, since turning it into an integer is undefined in
        // C++; it then reads entry 0. The clamp keeps the index in 0 to 8190.
        int32_t pos = std::isnan(position) ? 0 : static_cast<int32_t>(position);
        pos = pos < 0 ? 0 : (pos > 8190 ? 8190 : pos);
        // The delay in 1/16384 of a sample plus three whole samples (49152 = 3 * 16384), because
        // the eight taps run upward from the read position. A delay of 100 samples reads from
        // write - 103 to write - 96, with the fourth tap exactly 100 back.
        const uint32_t D = static_cast<uint32_t>(
            static_cast<int32_t>(b.rate * 16384.0 * pitch * static_cast<double>(b.reciprocal[pos])) + 49152);
        // With a second section the noise is taken once per pair of frames: frame 5 uses noise[8]
        // there and noise[10] otherwise.
        const float e = b.second ? b.noise[2 * (f & ~1)] : b.noise[2 * f];
        // The unsigned subtraction may go below zero; the mask brings it back into the ring, as
        // the ring length in these units is a power of two.
        const uint32_t q = (b.write * 16384u - D) & wrap;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = b.in[2 * f + ch];
            float r = 0.0f;
            // The upper 8 of the 14 fractional bits choose one of 256 rows of eight coefficients.
            // The first product is assigned rather than added to 0.0f, because 0.0f + -0.0f is
            // +0.0f and would lose a sign bit that memcmp sees.
            for (int t = 0; t < 8; ++t)
                r = t == 0 ? SincTable8[8 * ((q >> 6) & 255)] * b.line[ch][q >> 14]
                           : r + SincTable8[8 * ((q >> 6) & 255) + t] * b.line[ch][(q >> 14) + t];
            // A section keeps one state, the value after its feedback, so the old state must be
            // used for both u1 and y before it is overwritten.
            const float u1 = r + e + b.a1 * b.s1[ch];
            float y = b.b0 * u1 + b.b1 * b.s1[ch];
            b.s1[ch] = u1;
            if (b.second)
            {
                const float u2 = y + e + b.a2 * b.s2[ch];
                y = b.c0 * u2 + b.c1 * b.s2[ch];
                b.s2[ch] = u2;
            }
            // The two types scale the loop input differently: the delayed type multiplies the
            // whole sum, feedback included, by loopDrive, while the through type applies the drive
            // squared to the dry input alone.
            float v = delayed ? (y * b.feedback + 0.1f * x + e) * b.loopDrive : y * b.feedback + b.drive * b.drive * x + e;
            v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            // Cubic soft clip, v - v^3 / 3. It is flat at the clamp limits, where v = 1 gives
            // about 0.667.
            float z = v * (1.0f + v * v * -0.333333313f);
            if (delayed)
                z = z * b.outDrive;
            b.line[ch][b.write] = z;
            // The first eight samples are repeated behind the ring, so the eight taps can run past
            // its end without wrapping each index. A read starting at the last position, mask,
            // reaches mask + 7, which holds the copy of sample 6.
            if (b.write < 8)
                b.line[ch][b.mask + 1 + b.write] = z;
            float value;
            if (delayed)
                value = g * (y * b.mix + 0.1f * x * (1.0f - b.mix));
            else
            {
                // The through type outputs the previous frame's clipped value, so last is replaced
                // only after it has been used; the wet part comes one frame later than the dry
                // one.
                value = g * (b.drive * x * (1.0f - b.mix) + b.last[ch] * b.mix);
                b.last[ch] = z;
            }
            float& o = out[size_t(2 * f + ch)];
            o = add ? o + value : value;
        }
        b.write = (b.write + 1) & b.mask;
    }
}

class CombFilterTest : public filtertest::TFilterKindTest<N, CCombFilter>
{
protected:
    CombFilterTest() : TFilterKindTest("Comb Filter", "fc1") {}

    // The strongest spectral peak of the left output's response to an impulse, searched on a
    // 0.25-cent grid between lo and hi.
    double PeakOfImpulseResponse(double lo, double hi)
    {
        std::vector<float> response;
        in[0] = in[1] = 0.5f;
        // One second of audio in blocks of 64, so the filter must have been made with that block
        // length. The impulse is cleared after the first block and goes in once.
        for (int blk = 0; blk < kRate / 64; ++blk)
        {
            Render();
            std::fill(in.begin(), in.end(), 0.0f);
            for (int f = 0; f < 64; ++f)
                response.push_back(out[size_t(2 * f)]);
        }
        double best = 0.0, bestHz = lo;
        for (double hz = lo; hz < hi; hz *= std::pow(2.0, 0.25 / 1200.0))
        {
            std::complex<double> sum = 0.0;
            const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            std::complex<double> phasor = 1.0;
            for (float v : response)
            {
                sum += double(v) * phasor;
                phasor *= step;
            }
            if (std::abs(sum) > best)
                best = std::abs(sum), bestHz = hz;
        }
        return bestHz;
    }
};

TEST_F(CombFilterTest, LoopMatchesTheReferenceBitForBit)
{
    struct SCase
    {
        int type, low, high;
        float cutoff, feedback, drive, mix, lowGain, highGain;
        float amplitude;
        int block, oversampling;
    };
    const SCase cases[] = {
        {0, 0, 0, 0.5f, 0.8f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 64, 1},
        {1, 1, 1, 0.3f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 2.0f, 16, 2},
        {0, 2, 2, 0.8f, 0.9f, 1.0f, 0.7f, 0.9f, 0.1f, 1e6f, 128, 1},
        {1, 2, 0, 0.05f, 0.6f, 0.3f, 0.2f, 0.2f, 0.8f, 1e-30f, 32, 4},
        {0, 1, 2, 0.95f, 1.0f, 0.7f, 0.9f, 0.6f, 1.0f, 3.0f, 64, 3},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " low " << c.low << " high " << c.high << " add " << add);
            instance->SetSampleRate(kRate, c.oversampling);
            SetStep(N::kType, c.type);
            SetStep(N::kLowType, c.low);
            SetStep(N::kHighType, c.high);
            SetUnit(N::kResonance, c.feedback);
            SetUnit(N::kDrive, c.drive);
            SetUnit(N::kMix, c.mix);
            SetUnit(N::kLowGain, c.lowGain);
            SetUnit(N::kHighGain, c.highGain);
            SetUnit(N::kLowFrequency, 0.7f);
            SetUnit(N::kHighFrequency, 0.2f);
            Make(c.block);
            filter->NoteOn(60, 100);
            std::vector<float> lines[2];
            int offset = 0;
            for (int blk = 0; blk < 8; ++blk)
            {
                // The cutoff jumps between blocks, and fmod wraps it from the top to the bottom:
                // 0.95 goes on to 0.06.
                SetUnit(N::kCutoff, std::fmod(c.cutoff + 0.11f * static_cast<float>(blk), 1.0f));
                for (int f = 0; f < c.block; ++f)
                {
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                offset += c.block;
                // Filled with known values so that adding and replacing give different results;
                // expected begins with the same ones.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SCombBlock block;
                ASSERT_TRUE(filter->PrepareBlock(block));
                // The reference gets copies of the lines as they are before the render, because
                // the kernel writes into the filter's own.
                for (int ch = 0; ch < 2; ++ch)
                    lines[ch].assign(block.line[ch], block.line[ch] + CCombFilter::kLineLength);
                SCombBlock reference = block;
                reference.line[0] = lines[0].data();
                reference.line[1] = lines[1].data();
                ReferenceComb(reference, c.type != 0, add != 0, expected);
                SCombBlock copy = block;
                if (c.type == 0)
                    add ? RenderCombBlock<false, SCombAdd>(copy) : RenderCombBlock<false, SCombReplace>(copy);
                else
                    add ? RenderCombBlock<true, SCombAdd>(copy) : RenderCombBlock<true, SCombReplace>(copy);
                // Compared as bytes, so that 0.0f and -0.0f count as different.
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(0, std::memcmp(lines[ch].data(), block.line[ch], sizeof(float) * CCombFilter::kLineLength));
                ASSERT_EQ(reference.write, copy.write);
                // Hands the advanced states back to the filter, so the next of the eight blocks
                // goes on from them.
                filter->StoreStates(copy);
            }
        }
}

// The through comb resonates where its loop (the delay, the near-open first section and the
// negative feedback) puts the peak, within 5 cents; with full key tracking a note an octave
// higher moves the peak an octave up.
TEST_F(CombFilterTest, PeaksFollowTheLoopDelayAndTheKey)
{
    SetStep(N::kType, 0);
    SetStep(N::kLowType, 0);
    SetStep(N::kHighType, 0);
    SetUnit(N::kResonance, 0.9f);
    SetUnit(N::kMix, 1.0f);
    SetUnit(N::kKeyTrack, 0.0f);
    for (float cutoff : {0.3f, 0.45f, 0.6f})
    {
        SetUnit(N::kCutoff, cutoff);
        Make(64);
        filter->NoteOn(60, 100);
        SCombBlock b;
        ASSERT_TRUE(filter->PrepareBlock(b));
        // The block above was prepared only for its constants; the note is started anew before the
        // measurement.
        filter->NoteOn(60, 100);
        const double tau = b.rate * b.pitch * double(b.reciprocal[int(b.position)]);
        // Loop: z = F H(z) z^-tau z + input, H the first section.
        auto loopGain = [&](double hz) {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            const std::complex<double> h = (double(b.b0) + double(b.b1) * z1) / (1.0 - double(b.a1) * z1);
            return std::abs(1.0 / (1.0 - double(b.feedback) * h * std::polar(1.0, -2.0 * M_PI * hz * tau / kRate)));
        };
        // The first peak: the negative feedback puts it at half the inverse delay.
        const double guess = kRate / (2.0 * tau);
        // The section's phase moves the peak away from the guess, so the model itself is searched,
        // 10 percent to either side in steps of 0.1 cent.
        double expected = guess, best = 0.0;
        for (double hz = guess * 0.9; hz < guess * 1.1; hz *= std::pow(2.0, 0.1 / 1200.0))
            if (loopGain(hz) > best)
                best = loopGain(hz), expected = hz;
        // The window reaches about 52 cents to either side, far more than the tolerance, so a
        // misplaced peak shows as an error instead of being cut to a pass.
        const double measured = PeakOfImpulseResponse(expected * 0.97, expected * 1.03);
        EXPECT_NEAR(0.0, 1200.0 * std::log2(measured / expected), 5.0) << "cutoff " << cutoff;
    }
    // Low notes: the section's fixed fraction of a sample of delay then counts for little.
    SetUnit(N::kCutoff, 0.0f);
    SetUnit(N::kKeyTrack, 1.0f);
    Make(64);
    filter->NoteOn(36, 100);
    SCombBlock b;
    ASSERT_TRUE(filter->PrepareBlock(b));
    // The rates cancel, leaving 1 / (2 * pitch * reciprocal), half the inverse delay in hertz.
    const double low = kRate / (2.0 * b.rate * b.pitch * double(b.reciprocal[int(b.position)])) * b.rate / kRate;
    filter->NoteOn(36, 100);
    const double peakLow = PeakOfImpulseResponse(low * 0.9, low * 1.1);
    Make(64);
    filter->NoteOn(48, 100);
    // Without tracking this window would lie round a trough and the search would end at one of its
    // edges, over 80 cents off.
    const double peakHigh = PeakOfImpulseResponse(2.0 * peakLow * 0.95, 2.0 * peakLow * 1.05);
    EXPECT_NEAR(1200.0, 1200.0 * std::log2(peakHigh / peakLow), 5.0);
}

TEST(CombPitchFactor, StaysInsideTheTablesForAnyPitch)
{
    // This test has no fixture, so it builds the static tables itself before the first PitchFactor
    // call.
    BuildStaticTables();
    EXPECT_DOUBLE_EQ(1.0, CCombFilter::PitchFactor(0));
    // Pitch is in sixteenths of a cent, 19200 to the octave: 1600 is a semitone up and shortens
    // the delay to about 0.944.
    EXPECT_NEAR(std::pow(2.0, -1600.0 / 19200.0), CCombFilter::PitchFactor(1600), 1e-6);
    EXPECT_NEAR(std::pow(2.0, 1600.0 / 19200.0), CCombFilter::PitchFactor(-1600), 1e-6);
    // Past -227..228 hundredths the factor stops at the ends.
    EXPECT_EQ(CCombFilter::PitchFactor(228 * 16 + 15), CCombFilter::PitchFactor(1 << 30));
    EXPECT_EQ(CCombFilter::PitchFactor(-227 * 16), CCombFilter::PitchFactor(-(1 << 30)));
    // INT32_MIN is included because its negation does not fit in 32 bits.
    for (int32_t a : {INT32_MIN, -100000, 100000, INT32_MAX})
        EXPECT_TRUE(std::isfinite(CCombFilter::PitchFactor(a)));
}

TEST_F(CombFilterTest, HostileInputsAndSourcesStayFiniteAndBounded)
{
    float source = 0.0f;
    SModulationValues values;
    values.values[1] = &source;
    // All ten parameters read the same source, so one NaN or infinity reaches them together.
    for (int index : {int(N::kCutoff), int(N::kResonance), int(N::kDrive), int(N::kGain), int(N::kMix),
                      int(N::kLowFrequency), int(N::kLowGain), int(N::kHighFrequency), int(N::kHighGain),
                      int(N::kKeyTrack)})
        static_cast<CModulateableParameter*>(node->GetParameter(index))->SetModulationBySource(16383, 1, 0, 8, 0, 0, 0);
    // Opens the modulation values of the base class, so that the test can supply its own table of
    // sources.
    struct SWithSources : CCombFilter
    {
        using CCombFilter::CCombFilter;
        void SetSources(SModulationValues* v) { m_modulationValues = v; }
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (int type : {0, 1})
        for (int sections : {0, 1, 2})
            for (float s : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()})
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " sections " << sections << " source " << s);
                SetStep(N::kType, type);
                SetStep(N::kLowType, sections);
                SetStep(N::kHighType, sections);
                SetUnit(N::kResonance, 1.0f);
                source = s;
                SWithSources f(node, kRate, nullptr, instance.get(), nullptr, nullptr);
                f.SetSources(&values);
                f.SetBlockLength(64);
                in.assign(128, 0.0f);
                out.assign(128, 0.0f);
                f.SetInputBuffer(in.data(), 0);
                f.SetOutputBuffer(out.data(), false);
                f.NoteOn(60, 100);
                // 100 blocks of noise up to 10 load the loop at full resonance; the 200 silent
                // ones let it decay, which is where subnormal values would appear.
                for (int blk = 0; blk < 300; ++blk)
                {
                    for (float& v : in)
                        v = blk < 100 ? noise(random) : 0.0f;
                    f.RunRenderCallback(false);
                    for (float v : out)
                    {
                        ASSERT_TRUE(std::isfinite(v));
                        ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
                        ASSERT_LE(std::fabs(v), 500.0f);
                    }
                }
            }
}

TEST_F(CombFilterTest, NodeFollowsTheMetadata)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(25, node->GetParameterCount());
    const char* keys[] = {"ft", "fm", "lt", "lf", "lg", "ht", "hf", "hg", "at", "de", "ts"};
    for (int i = 0; i < 11; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(14 + i)->GetId());
    std::unique_ptr<CMIDISynth> module(CreateFilterModule(node, kRate, nullptr, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CCombFilter*>(module.get()));
}
}  // namespace

// The level at and between the resonances, from the loop's own constants: input scale S^2 (through
// comb) or 0.1 (delayed output), feedback F = -FB / 1.001 with FB = 0.997 (1 - 0.947061^i), output
// gain 10 x gn (doubled when the layer plays an older preset's sound); the near-open first section counts with its magnitude at the peak.
TEST_F(CombFilterTest, LevelAtAndBetweenTheResonancesFollowsTheLoopConstants)
{
    struct SCase
    {
        int type;
        float drive, gain;
        int feedbackStep;
    };
    const SCase cases[] = {{0, 0.0f, 64.0f / 127.0f, 100}, {0, 1.0f, 0.25f, 80}, {0, 0.5f, 0.5f, 110},
                           {1, 0.0f, 64.0f / 127.0f, 100}, {1, 0.0f, 0.3f, 60}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " drive " << c.drive << " feedback " << c.feedbackStep);
        SetStep(N::kType, c.type);
        SetStep(N::kLowType, 0);
        SetStep(N::kHighType, 0);
        // Set as a step because the expected feedback below uses this whole number as its
        // exponent.
        SetStep(N::kResonance, c.feedbackStep);
        SetUnit(N::kDrive, c.drive);
        SetUnit(N::kGain, c.gain);
        SetUnit(N::kMix, 1.0f);
        SetUnit(N::kKeyTrack, 0.0f);
        SetUnit(N::kCutoff, 0.45f);
        Make(64);
        filter->NoteOn(60, 100);
        const double gn = node->GetParameter(N::kGain)->GetValue() / 16256.0;
        // Doubled for the sound generation of older presets only.
        const double g = 10.0 * gn * (filter->GetApplSnapshot() == 0 ? 2.0 : 1.0);
        // Step 100 gives F of about 0.9917, so with h near 1 the peak lies about 41.6 dB above g *
        // scale and the trough about 6 dB below it.
        const double F = 0.996999979 * (1.0 - std::pow(0.94706100007722382, c.feedbackStep)) / 1.001;
        const double S = (9.0 * c.drive + 1.0) * 0.1;
        const double scale = c.type == 0 ? S * S : 0.1;
        // Impulse response (small, so the clipper stays linear) and its spectrum.
        std::vector<float> response;
        std::fill(in.begin(), in.end(), 0.0f);
        in[0] = in[1] = 0.05f;
        for (int blk = 0; blk < kRate / 64; ++blk)
        {
            Render();
            std::fill(in.begin(), in.end(), 0.0f);
            for (int f = 0; f < 64; ++f)
                response.push_back(out[size_t(2 * f)] / 0.05f);
        }
        SCombBlock b;
        ASSERT_TRUE(filter->PrepareBlock(b));
        const double tau = b.rate * b.pitch * double(b.reciprocal[int(b.position)]);
        const double first = kRate / (2.0 * tau);
        double peak = 0.0, trough = 1e9, peakHz = first;
        // With negative feedback the peaks lie near odd multiples of first and the troughs near
        // even ones, so 0.9 to 2.1 takes in one of each.
        for (double hz = first * 0.9; hz < first * 2.1; hz *= std::pow(2.0, 0.5 / 1200.0))
        {
            std::complex<double> sum = 0.0, phasor = 1.0;
            const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            for (float v : response)
                sum += double(v) * phasor, phasor *= step;
            if (std::abs(sum) > peak)
                peak = std::abs(sum), peakHz = hz;
            trough = std::min(trough, std::abs(sum));
        }
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * peakHz / kRate);
        const double h = std::abs((double(b.b0) + double(b.b1) * z1) / (1.0 - double(b.a1) * z1));
        EXPECT_NEAR(20.0 * std::log10(g * scale / (1.0 - F * h)), 20.0 * std::log10(peak), 0.5) << "peak";
        EXPECT_NEAR(20.0 * std::log10(g * scale / (1.0 + F)), 20.0 * std::log10(trough), 0.5) << "trough";
    }
}
