// The formant filter: the loop against a reference from the steps, the bands' magnitude, vowel
// numbers outside the list, hostile inputs and the node.
#include "modules/filters/FormantFilter.h"
#include "modules/filters/tests/FilterKindFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/EngineResources.h"
#include "engine/MidiSynthEngine.h"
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
using N = CFormantFilterChunkInstance;

// Computes the expected block one band at a time, in the band order 0 to 4. Float sums depend on
// their order, so a bit-for-bit comparison needs the bands added in exactly this sequence.
void ReferenceFormant(SFormantBlock& b, bool add, std::vector<float>& out)
{
    // Only whole groups of four frames are rendered: 30 frames become 28, and the last two keep
    // what the buffer held before.
    const int frames = b.frames - b.frames % 4;
    for (int k = 0; k < 5; ++k)
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < 2; ++ch)
            {
                const SFormantBand& c = b.band[k];
                float& y1 = b.memory[k][ch][0];
                float& y2 = b.memory[k][ch][1];
                // One step of a two-pole recursion: y1 and y2 hold the two previous outputs of
                // this band and channel, and R is the common factor outside the bracket.
                const float y = c.R * (c.K * b.in[2 * f + ch] * c.g + c.a1 * y1 + c.a2 * y2);
                // Needs y2 before the shift below. The difference over two samples puts zeros at
                // DC and at half the sample rate, which makes the band a band-pass.
                const float v = y - y2;
                y2 = y1;
                // The noise enters the memory only. It keeps the recursion from decaying into
                // subnormals, while this sample's output is formed without it.
                y1 = y + b.noise[2 * f + ch];
                float& o = out[size_t(2 * f + ch)];
                // In replace mode band 0 overwrites the old contents and bands 1 to 4 add to it;
                // in add mode band 0 adds as well.
                o = (add || k > 0) ? o + v : v;
            }
}

class FormantFilterTest : public filtertest::TFilterKindTest<N, CFormantFilter>
{
protected:
    FormantFilterTest() : TFilterKindTest("Formant Filter", "ff1") {}
    void SetUp() override
    {
        // The engine supplies the vowel list. It is fetched before the base set-up, and the count
        // of 25 fixes the vowel numbers 0 to 24 that the tests use.
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(nullptr, engine);
        ASSERT_EQ(25, engine->GetFormantCount());
        TFilterKindTest::SetUp();
    }
    void TearDown() override
    {
        // The base lets go of its objects first, then the engine reference is given back. The null
        // check covers a set-up that stopped at its first assertion.
        TFilterKindTest::TearDown();
        if (engine)
            engine->Release();
    }
    void SetRaw(int index, int32_t v) { SetStep(index, v); }
};

TEST_F(FormantFilterTest, LoopMatchesTheReferenceBitForBit)
{
    struct SCase
    {
        int a, b;
        float shift, resonance, interpolation, spread;
        float amplitude;
        int block;
    };
    // The rows cover both ends of every unit parameter, two equal vowels, very large and very
    // small amplitudes, and a block of 30 that is no multiple of four.
    const SCase cases[] = {
        {0, 1, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 64},  {5, 24, 0.2f, 1.0f, 0.5f, 1.0f, 2.0f, 16},
        {12, 3, 1.0f, 0.5f, 1.0f, 0.3f, 1e6f, 128}, {20, 20, 0.0f, 0.7f, 0.3f, 0.6f, 1e-30f, 30},
    };
    for (int add = 0; add < 2; ++add)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "vowels " << c.a << " " << c.b << " add " << add);
            node->GetParameter(N::kVowelA)->SetIntValue(c.a);
            node->GetParameter(N::kVowelB)->SetIntValue(c.b);
            SetUnit(N::kCutoff, c.shift);
            SetUnit(N::kResonance, c.resonance);
            SetUnit(N::kInterpolation, c.interpolation);
            SetUnit(N::kSpread, c.spread);
            Make(c.block);
            filter->NoteOn(60, 100);
            int offset = 0;
            for (int blk = 0; blk < 4; ++blk)
            {
                for (int f = 0; f < c.block; ++f)
                {
                    // The channels get different waveforms and frequencies, so swapped channels or
                    // shared memory between them would show up as a mismatch.
                    in[size_t(2 * f)] = c.amplitude * static_cast<float>(std::sin(0.07 * (offset + f)));
                    in[size_t(2 * f + 1)] = c.amplitude * static_cast<float>(std::cos(0.31 * (offset + f)));
                }
                offset += c.block;
                // The old output is a non-zero pattern: the replacing loop has to overwrite it,
                // the adding loop has to keep it, and frames beyond the last group of four have to
                // stay untouched.
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = 0.25f * static_cast<float>(i % 7);
                std::vector<float> expected = out;
                SFormantBlock block;
                ASSERT_TRUE(filter->PrepareBlock(block));
                // Reference and loop start from the same prepared block, but each advances its own
                // band memory, so the memories can be compared afterwards.
                SFormantBlock reference = block, copy = block;
                ReferenceFormant(reference, add != 0, expected);
                add ? RenderFormantBlock<true>(copy) : RenderFormantBlock<false>(copy);
                // Compares bytes, not values: 0.0 and -0.0 would pass an ordinary comparison
                // although their bits differ.
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(0, std::memcmp(&expected[i], &out[i], sizeof(float))) << "block " << blk << " sample " << i;
                ASSERT_EQ(0, std::memcmp(reference.memory, copy.memory, sizeof(copy.memory)));
                // The loop ran on a copy, so the filter has to be given the final memory;
                // otherwise the next block would not continue from this one.
                filter->StoreStates(copy);
            }
        }
}

// The five bands in parallel: the sum of the bilinear band-passes within 0.1 dB, and the first
// band's peak one grid step below the vowel's first formant.
TEST_F(FormantFilterTest, MagnitudeIsTheSumOfTheBands)
{
    for (int vowel : {0, 7, 16})
    {
        SCOPED_TRACE(vowel);
        node->GetParameter(N::kVowelA)->SetIntValue(vowel);
        SetUnit(N::kInterpolation, 0.0f);
        SetUnit(N::kResonance, 0.3f);
        Make(64);
        filter->NoteOn(60, 100);
        SFormantBlock b;
        ASSERT_TRUE(filter->PrepareBlock(b));
        for (double hz : {100.0, 300.0, 500.0, 800.0, 1200.0, 2000.0, 2800.0, 4000.0, 6000.0, 10000.0})
        {
            // z1 stands for a delay of one sample at this frequency and z2 for a delay of two.
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate), z2 = z1 * z1;
            std::complex<double> H = 0.0;
            // The recursion solved for its output: y (1/R - a1 z1 - a2 z2) = K g x, and the band's
            // output is y (1 - z2). The complex sum keeps the phases, so bands may cancel each
            // other.
            for (const SFormantBand& c : b.band)
                H += double(c.K) * double(c.g) * (1.0 - z2) /
                     ((1.0 / double(c.R)) - double(c.a1) * z1 - double(c.a2) * z2);
            const double expected = std::abs(H);
            // Below -80 dB the bands nearly cancel, and a tolerance in dB would mostly measure
            // rounding.
            if (20.0 * std::log10(expected) < -80.0)
                continue;
            filter->NoteOn(60, 100);
            std::complex<double> sum = 0.0;
            // The first quarter second lets the transient die away. The half second measured holds
            // whole cycles of each listed frequency, 50 at 100 Hz for example, so the correlation
            // has no remainder from a cut cycle.
            const int settle = kRate / 4, window = kRate / 2;
            for (int n0 = 0; n0 < settle + window; n0 += 64)
            {
                for (int f = 0; f < 64; ++f)
                    in[size_t(2 * f)] = in[size_t(2 * f + 1)] =
                        static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * (n0 + f) / kRate));
                Render();
                if (n0 < settle)
                    continue;
                for (int f = 0; f < 64; ++f)
                {
                    const double phase = 2.0 * M_PI * hz * (n0 + f) / kRate;
                    // Correlates the left output with a complex exponential at the test frequency;
                    // everything at other frequencies averages out.
                    sum += double(out[size_t(2 * f)]) * std::complex<double>(std::cos(phase), -std::sin(phase));
                }
            }
            // A sine of amplitude A sums to A times window / 2, hence the factor 2 / window.
            // Dividing by the input's 0.1 turns the amplitude into a gain.
            EXPECT_NEAR(20.0 * std::log10(expected), 20.0 * std::log10(std::abs(sum * (2.0 / window) / 0.1)), 0.1)
                << hz << " Hz";
        }
        // Band 0's tangent: one grid step below the first formant's position.
        const SFormantDefinition* d = engine->GetFormantDefinition(vowel);
        // The pitch grid has 768 steps to the octave, 64 to the semitone, counted from 12.3 Hz.
        // The subtracted 1 is the one grid step.
        const double f0 = 12.303916502879625 * std::pow(2.0, (d->basePitch - 1.0) / 768.0);
        EXPECT_NEAR(std::tan(M_PI * f0 / kRate), b.band[0].g, 2e-3 * b.band[0].g);
    }
}

// A damaged preset's vowel number is limited to the list.
TEST_F(FormantFilterTest, VowelNumbersOutsideTheListAreLimited)
{
    SFormantBlock inside, outside;
    node->GetParameter(N::kVowelA)->SetIntValue(24);
    node->GetParameter(N::kVowelB)->SetIntValue(0);
    Make(32);
    ASSERT_TRUE(filter->PrepareBlock(inside));
    // The damaged numbers must give the same bands as the list's ends: 100000 reads as 24 and -5
    // as 0.
    node->GetParameter(N::kVowelA)->SetIntValue(100000);
    node->GetParameter(N::kVowelB)->SetIntValue(-5);
    Make(32);
    ASSERT_TRUE(filter->PrepareBlock(outside));
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(inside.band[k].g, outside.band[k].g);
        EXPECT_EQ(inside.band[k].K, outside.band[k].K);
    }
}

TEST_F(FormantFilterTest, HostileInputsAndSourcesStayFiniteAndBounded)
{
    // The value table holds a pointer to this variable, so assigning it later changes what the
    // modulated parameters read.
    float source = 0.0f;
    SModulationValues values;
    values.values[1] = &source;
    for (int index : {int(N::kCutoff), int(N::kResonance), int(N::kGain), int(N::kKeyTrack), int(N::kInterpolation),
                      int(N::kSpread)})
        static_cast<CModulateableParameter*>(node->GetParameter(index))->SetModulationBySource(16383, 1, 0, 8, 0, 0, 0);
    // The modulation values are a protected member; deriving locally is what lets the test set
    // them.
    struct SWithSources : CFormantFilter
    {
        using CFormantFilter::CFormantFilter;
        void SetSources(SModulationValues* v) { m_modulationValues = v; }
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-10.0f, 10.0f);
    for (float s : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(s);
        source = s;
        SetUnit(N::kResonance, 1.0f);
        // The buffers and sources are set by hand here because the filter is of the local type.
        // 128 floats are 64 stereo frames.
        SWithSources f(node, kRate, engine, instance.get(), nullptr, nullptr);
        f.SetSources(&values);
        f.SetBlockLength(64);
        in.assign(128, 0.0f);
        out.assign(128, 0.0f);
        f.SetInputBuffer(in.data(), 0);
        f.SetOutputBuffer(out.data(), false);
        f.NoteOn(60, 100);
        for (int blk = 0; blk < 300; ++blk)
        {
            // 100 blocks of noise at up to ten times full scale charge the memory, then 200 silent
            // blocks let it decay, which is where subnormals would appear.
            for (float& v : in)
                v = blk < 100 ? noise(random) : 0.0f;
            f.RunRenderCallback(false);
            for (float v : out)
            {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
                ASSERT_LE(std::fabs(v), 2000.0f);
            }
        }
    }
}

TEST_F(FormantFilterTest, NodeFollowsTheMetadata)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // The filter's own four parameters follow the first 14, so they sit at indices 14 to 17.
    ASSERT_EQ(18, node->GetParameterCount());
    const char* keys[] = {"f1", "f2", "fi", "sp"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(14 + i)->GetId());
    std::unique_ptr<CMIDISynth> module(CreateFilterModule(node, kRate, engine, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CFormantFilter*>(module.get()));
}
}  // namespace

// A sine at the first formant comes out at the band's table gain times 4 x gn times the level
// scale (1 at no resonance, 2 at full); an octave above it, at the band-pass's fall-off.
TEST_F(FormantFilterTest, LevelAtTheFirstFormantIsTheBandGainTimesTheGain)
{
    // Bass i: 250 Hz wide 60 Hz at 0 dB; the next formant 1750 Hz at -30 dB.
    node->GetParameter(N::kVowelA)->SetIntValue(7);
    SetUnit(N::kInterpolation, 0.0f);
    // Without key tracking the note number cannot move the formants away from their table
    // frequencies.
    SetUnit(N::kKeyTrack, 0.0f);
    SetStep(N::kCutoff, 64);  // the centre: no shift
    for (float gain : {64.0f / 127.0f, 0.25f, 1.0f})
        for (float resonance : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "gain " << gain << " resonance " << resonance);
            SetUnit(N::kGain, gain);
            SetUnit(N::kResonance, resonance);
            Make(64);
            filter->NoteOn(60, 100);
            // A gain of 64/127 is 8192 of 16256, so G is about 2.016.
            const double G = 4.0 * node->GetParameter(N::kGain)->GetValue() / 16256.0;
            // Full resonance divides the bandwidth by four: the quality rises from 250 / 60, about
            // 4.17, to about 16.7.
            const double level = resonance > 0.5f ? 2.0 : 1.0, quality = (250.0 / 60.0) * (resonance > 0.5f ? 4.0 : 1.0);
            // One grid step below the formant's position.
            const double f0 = 250.0 * std::pow(2.0, -1.0 / 768.0);
            const double atPeak = std::abs(MeasureSine(f0, 0.1));
            EXPECT_NEAR(20.0 * std::log10(G * level), 20.0 * std::log10(atPeak), 0.3);
            // One octave up the detune is 2 - 0.5 = 1.5. With quality 4.17 the band falls by
            // sqrt(1 + 6.25 x 6.25), about 6.3 times or 16 dB.
            const double f = 2.0 * f0, detune = f / f0 - f0 / f;
            const double octave = std::abs(MeasureSine(f, 0.1));
            EXPECT_NEAR(20.0 * std::log10(G * level / std::sqrt(1.0 + quality * quality * detune * detune)),
                        20.0 * std::log10(octave), 0.5);
        }
}
