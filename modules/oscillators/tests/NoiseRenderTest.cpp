// Noise renderers: a slow per-frame reference compared bit for bit, and spectra of long renders
// against white, pink and blue slopes and the analytic one-pole responses.
#include "modules/oscillators/NoiseRender.h"
#include "modules/oscillators/tests/SlowReferences.h"
#include "modules/oscillators/OscillatorMath.h"
#include "dsp/DspTables.h"
#include "dsp/SampledNoise.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Numeric.h"

#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int kRate = 48000;

// The instance is kept beside the setup because base holds table pointers that were fetched from
// it; a setup copied from base should not outlive this object.
struct SInstanceTables
{
    std::unique_ptr<CMidiSynthPlugin> instance;
    SNoiseSetup base;
    explicit SInstanceTables(int rate = kRate)
    {
        BuildStaticTables();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        base.tanTable = instance->GetCutoffTanTable();
        instance->GetPinkNoiseFilter(&base.pinkPoles, &base.pinkGains);
        instance->GetBlueNoiseFilter(&base.bluePoles, &base.blueGains);
        // The step depends on the rate: 1 at 48000, 0.5 at 96000, so recorded noise keeps its
        // pitch at higher rates.
        base.recordedStep = RecordedNoiseStep(rate);
    }
};

// Built on first use and then shared by the tests that run at 48 kHz. Callers copy base before
// changing a field, so one test's settings do not leak into the next.
SInstanceTables& Tables()
{
    static SInstanceTables t;
    return t;
}

// A small recorded noise: a ramp-like table and a few boundaries, one of them off the half grid.
struct SFakeNoise
{
    std::vector<float> table;
    SSampledNoise noise;
    explicit SFakeNoise(int length)
    {
        table.resize(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            table[i] = std::sin(0.37 * i) * 0.8f;
        // The definition holds a raw pointer into the vector. Overwriting elements is fine, but
        // resizing the table, or copying this struct, would leave samples pointing at other
        // storage.
        noise.samples = table.data();
        noise.sampleCount = length;
        const int32_t b[6] = {3, 40, 77, 120, length - 30, length - 2};
        noise.crossingCount = 6;
        for (int i = 0; i < 6; ++i)
            noise.crossings[i] = b[i];
    }
};

using osctest::ReferenceRender;

// Stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs with the same bit pattern,
// which == would reject.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// Two voices start from equal states and render the same blocks, one through the renderer and one
// through the reference. State carries over from block to block, so a small drift in the first
// block also shows up in the later ones.
TEST(NoiseRender, MatchesTheReferenceBitForBit)
{
    const SInstanceTables& tables = Tables();
    // Two floats for each frame of the longest block in the list below; a longer block needs a
    // longer input.
    std::vector<float> input(2 * 256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.05f * static_cast<float>(i)) * 0.7f;
    // Two ordinary pairs, then NaN and values outside 0 to 1, which NoiseTanEntry must turn into
    // valid table entries.
    const float tones[][2] = {{0.6f, 0.3f}, {0.2f, 0.9f}, {NAN, NAN}, {-1.0f, 7.0f}};
    const int blocks[] = {16, 64, 256};
    int compared = 0;
    for (int type = 0; type <= 6; ++type)
        for (int shape = 0; shape <= 16; ++shape)
            for (const auto& tr : tones)
                for (int form = 0; form < 3; ++form)
                    for (int add = 0; add < 2; ++add)
                    {
                        // Shapes above 6 run just once per type: first tone pair, no amplitude
                        // input, replacing output. That leaves 7 * 7 * 4 * 3 * 2 = 1176 full
                        // combinations plus 7 * 10 = 70 short ones.
                        if ((shape > 6) && (form > 0 || add > 0 || tr[0] != 0.6f))
                            continue;
                        // Each side needs its own definition and bank, because rendering writes to
                        // them: startIndex in the definition moves when a new segment is read.
                        // Sharing them would let one renderer disturb the other.
                        SFakeNoise fa(700), fb(700);
                        float bankA[6] = {}, bankB[6] = {};
                        SNoiseVoiceState a, b;
                        a.random = b.random = 12345u + static_cast<uint32_t>(type);
                        a.bank = bankA;
                        b.bank = bankB;
                        a.definition = &fa.noise;
                        b.definition = &fb.noise;
                        a.position = b.position = 690.0f; // crosses the table end in the first block
                        // Far beyond the table, so the first jump is caused by the table end and
                        // not by a segment end.
                        a.segmentEnd = b.segmentEnd = 1e9f;
                        SNoiseSetup s = tables.base;
                        s.noiseType = type;
                        s.shapeType = shape;
                        s.tone = tr[0];
                        s.amount = tr[1];
                        s.recordedStep = type == 6 ? 0.5f : 1.0f;
                        // Form 0 passes no amplitude input, form 1 sets the flag and form 2 clears
                        // it. The last value changes together with add, which covers both without
                        // another loop.
                        SNoiseAmplitudeInput am{input.data(), form == 1, 0.3f, 0.002f, add ? 0.125f : 0.5f};
                        const SNoiseAmplitudeInput* amp = form == 0 ? nullptr : &am;
                        for (int n : blocks)
                        {
                            // A non-zero start value matters in both modes: adding must keep it,
                            // replacing must overwrite it.
                            std::vector<float> outA(2 * n, 0.25f), outB(2 * n, 0.25f);
                            const SNoiseGains g{0.2f, 0.001f, 0.7f, -0.001f};
                            RenderNoiseVoice(s, a, outA.data(), n, add != 0, g, amp);
                            ReferenceRender(s, b, outB.data(), n, add != 0, g, amp);
                            for (int i = 0; i < 2 * n; ++i)
                                ASSERT_TRUE(SameBits(outA[i], outB[i]))
                                    << "type " << type << " shape " << shape << " form " << form << " add " << add
                                    << " frame " << i / 2 << ": " << outA[i] << " vs " << outB[i];
                            // Equal output does not prove equal state, since a wrong seed or
                            // filter memory may only be heard in a later block. So everything that
                            // carries over is compared as well.
                            ASSERT_EQ(a.random, b.random);
                            ASSERT_TRUE(SameBits(a.filter1, b.filter1) && SameBits(a.filter2, b.filter2));
                            ASSERT_TRUE(SameBits(a.colour, b.colour));
                            ASSERT_EQ(a.position, b.position);
                            ASSERT_EQ(a.segmentEnd, b.segmentEnd);
                            ASSERT_EQ(0, std::memcmp(bankA, bankB, sizeof(bankA)));
                            ++compared;
                        }
                    }
    // Guards against a loop or skip condition that quietly drops the comparisons; the full run
    // makes 1246 * 3 = 3738 of them.
    EXPECT_GT(compared, 500);
}

TEST(NoiseRender, RecordedNoiseStepsAndWrapsTheTable)
{
    EXPECT_EQ(1.0f, RecordedNoiseStep(44100));
    EXPECT_EQ(1.0f, RecordedNoiseStep(48000));
    EXPECT_EQ(0.5f, RecordedNoiseStep(96000));
    EXPECT_EQ(0.25f, RecordedNoiseStep(192000));
    // Below 44100 the step stays at 1 and does not grow to skip samples.
    EXPECT_EQ(1.0f, RecordedNoiseStep(22050));

    // A ramp table through the unity shelf (shape 2, amount 0.5) plays its read positions.
    SFakeNoise f(64);
    // Each sample holds its own index, so the output shows the read position directly. The values
    // are written in place, which keeps noise.samples valid.
    for (int i = 0; i < 64; ++i)
        f.table[i] = static_cast<float>(i);
    SNoiseSetup s = Tables().base;
    s.noiseType = 5;
    s.shapeType = 2;
    s.tone = 0.5f;
    s.amount = 0.5f;
    s.recordedStep = RecordedNoiseStep(96000);
    SNoiseVoiceState st;
    st.definition = &f.noise;
    st.position = 60.0f;
    st.segmentEnd = 1e9f;
    std::vector<float> out(2 * 16);
    RenderNoiseVoice(s, st, out.data(), 16, false, SNoiseGains{1.0f, 0.0f, 1.0f, 0.0f}, nullptr);
    // 60, 60.5 ... 63, then half way from the last sample back to the first, then the first
    // boundary (3) onwards.
    const float expected[16] = {60, 60.5f, 61, 61.5f, 62, 62.5f, 63, 31.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], out[2 * i]) << i;
    // The position is that of the next read: eight frames after the jump to 3, at 0.5 each, give 3
    // + 8 * 0.5 = 7.
    EXPECT_EQ(7.0f, st.position);

    // Reaching the segment end exactly reads a new pair from the definition.
    st.position = 10.0f;
    // Four frames read 10, 10.5, 11 and 11.5, and the next position is 12, equal to the end.
    // out[6] is the left sample of the fourth frame.
    st.segmentEnd = 12.0f;
    const int32_t cursor = f.noise.startIndex;
    RenderNoiseVoice(s, st, out.data(), 4, false, SNoiseGains{1.0f, 0.0f, 1.0f, 0.0f}, nullptr);
    EXPECT_EQ(10.0f, out[0]);
    EXPECT_EQ(11.5f, out[6]);
    EXPECT_NE(cursor, f.noise.startIndex);
}

// Welch power density (one-sided, per Hz) of a long signal.
std::vector<double> Density(const std::vector<float>& x, int size, double rate)
{
    std::vector<double> p(size / 2 + 1, 0.0);
    std::vector<std::complex<double>> buf(size);
    std::vector<double> window(size);
    double wsum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        // Hann window. The sum of its squares is divided out below, so the window does not lower
        // the measured density.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / size);
        wsum += window[i] * window[i];
    }
    int segments = 0;
    // Segments overlap by half and an incomplete tail is dropped. Eight seconds at 48 kHz are
    // 384000 samples and give 92 segments of 8192. The signal must hold at least one segment, or
    // the final division is by zero.
    for (size_t start = 0; start + size <= x.size(); start += size / 2, ++segments)
    {
        for (int i = 0; i < size; ++i)
            buf[i] = x[start + i] * window[i];
        // Iterative radix-2 FFT.
        for (int i = 1, j = 0; i < size; ++i)
        {
            // j is i with its bits reversed, counted up by carrying from the top bit down: for
            // size 8 it runs 4, 2, 6, 1, 5, 3, 7. This needs a power-of-two size. Swapping only
            // when i < j keeps a pair from being swapped back.
            int bit = size >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(buf[i], buf[j]);
        }
        for (int len = 2; len <= size; len <<= 1)
        {
            const std::complex<double> wl = std::polar(1.0, -2.0 * M_PI / len);
            for (int i = 0; i < size; i += len)
            {
                std::complex<double> w = 1.0;
                for (int k = 0; k < len / 2; ++k, w *= wl)
                {
                    const auto u = buf[i + k], v = buf[i + k + len / 2] * w;
                    buf[i + k] = u + v;
                    buf[i + k + len / 2] = u - v;
                }
            }
        }
        // Inner bins count twice, for the negative frequencies that the loop does not visit. Bin 0
        // and the last bin have no mirror image and count once.
        for (int k = 0; k <= size / 2; ++k)
            p[k] += std::norm(buf[k]) * (k == 0 || k == size / 2 ? 1.0 : 2.0) / (wsum * rate);
    }
    for (double& v : p)
        v /= segments;
    return p;
}

constexpr int kFft = 8192;
constexpr int kBands = 8;

// Mean density of the octave bands 50 ... 100 Hz up to 6.4 ... 10 kHz, in dB, measured and
// expected by a response over the same bins.
template <class Expected>
void BandLevels(const std::vector<double>& p, Expected expected, double measured[kBands], double model[kBands],
                int rate = kRate)
{
    const double bin = static_cast<double>(rate) / kFft;
    for (int b = 0; b < kBands; ++b)
    {
        // The last band starts at 6400 Hz and is cut at 10000, so it is narrower than an octave.
        const double lo = 50.0 * std::pow(2.0, b), hi = std::min(2.0 * lo, 10000.0);
        double m = 0.0, e = 0.0;
        int count = 0;
        // Takes the first bin at or above lo and stops before hi, so no bin falls into two bands.
        // At 48 kHz the lowest band holds bins 9 to 17; at 96 kHz it holds only bins 5 to 8.
        for (int k = static_cast<int>(std::ceil(lo / bin)); k * bin < hi; ++k, ++count)
        {
            m += p[k];
            e += expected(k * bin);
        }
        // Power is averaged first and converted to dB afterwards, for both results, so a steep
        // response inside a band affects them alike.
        measured[b] = 10.0 * std::log10(m / count);
        model[b] = 10.0 * std::log10(e / count);
    }
}

std::vector<float> Render(const SNoiseSetup& s, double seconds, int rate = kRate)
{
    float bank[6] = {};
    SNoiseVoiceState st;
    // A fixed seed makes the spectra, and so the tolerances below, repeatable. No recorded
    // definition is set; the callers use types 0 to 4.
    st.random = 987654321u;
    st.bank = bank;
    const int n = 256;
    std::vector<float> block(2 * n), left;
    const int blocks = static_cast<int>(seconds * rate / n);
    left.reserve(static_cast<size_t>(blocks) * n);
    for (int b = 0; b < blocks; ++b)
    {
        RenderNoiseVoice(s, st, block.data(), n, false, SNoiseGains{1.0f, 0.0f, 1.0f, 0.0f}, nullptr);
        // Only the left channel is kept, at unity gain, and the voice state runs on from block to
        // block so that the signal has no seams.
        for (int i = 0; i < n; ++i)
            left.push_back(block[2 * i]);
    }
    return left;
}

// Density of the generator's samples scaled by `scale` (uniform over 65536 steps).
double WhiteDensity(double scale, int rate = kRate)
{
    // A uniform value over N steps has the variance (N * N - 1) / 12, spread evenly up to half the
    // rate. A scale of 1/32768 gives about 1/3, or -48.6 dB per Hz at 48 kHz and 3 dB less at 96
    // kHz.
    return scale * scale * (65536.0 * 65536.0 - 1.0) / 12.0 / (rate / 2.0);
}

std::complex<double> OnePole(double g, double hz, bool high)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    // The bilinear one-pole with g as the tangent of the cutoff. Low and high outputs add up to
    // exactly 1, and the low one is 1 at 0 Hz. z1 uses kRate, so this fits only renders at 48 kHz.
    const double a = (1.0 - g) / (1.0 + g);
    return high ? (1.0 - z1) / ((1.0 + g) * (1.0 - a * z1)) : g / (1.0 + g) * (1.0 + z1) / (1.0 - a * z1);
}

TEST(NoiseRender, ColoursFollowTheirSlopes)
{
    for (int rate : {48000, 96000})
    {
        // The pink and blue coefficients come from an instance built for this rate, so the shared
        // 48 kHz tables cannot serve here.
        SInstanceTables tables(rate);
        SNoiseSetup s = tables.base;
        // A unity low shelf lets the colour through unchanged.
        s.shapeType = 2;
        s.tone = 0.5f;
        s.amount = 0.5f;
        for (int type : {0, 1, 4})
        {
            s.noiseType = type;
            const std::vector<double> p = Density(Render(s, 8.0, rate), kFft, rate);
            double m[kBands], e[kBands];
            // The model is a constant and e is not used; only the measured levels are judged.
            BandLevels(p, [](double) { return 1.0; }, m, e, rate);
            if (type == 0)
            {
                double mean = 0.0;
                for (int b = 0; b < kBands; ++b)
                    mean += m[b] / kBands;
                for (int b = 0; b < kBands; ++b)
                    EXPECT_NEAR(mean, m[b], 1.5) << "rate " << rate << " band " << b;
                // Flat bands alone would not reveal a wrong overall scale, so the mean is held to
                // the absolute level too.
                EXPECT_NEAR(10.0 * std::log10(WhiteDensity(1.0 / 32768.0, rate)), mean, 0.5);
                continue;
            }
            // Each octave steps by the colour's slope. The blue bank's top section sits at
            // 22 kHz, and its bilinear response bends the octave above 6.4 kHz down by 1.3 to
            // 2.3 dB, so blue is judged up to 6.4 kHz.
            const double slope = type == 1 ? -3.0 : 3.0;
            const int bands = type == 4 ? kBands - 1 : kBands;
            // Differences between neighbouring bands do not depend on the overall level. For an
            // ideal pink density the narrower top band steps by about -2.4 dB instead of -3, which
            // the tolerance of 1 dB takes in.
            for (int b = 1; b < bands; ++b)
                EXPECT_NEAR(slope, m[b] - m[b - 1], 1.0) << "rate " << rate << " colour " << type << " band " << b;
        }
    }
}

TEST(NoiseRender, FilteredColoursAndToneFiltersFollowTheOnePoleResponses)
{
    const float* tan = Tables().base.tanTable;
    struct SCase
    {
        int noiseType, shapeType;
        float tone, amount;
    };
    // The first two cases send a filtered colour through a unity shelf, the others send white
    // noise through one shape, so a failure points to one of the two stages.
    const SCase cases[] = {
        {2, 2, 0.5f, 0.5f}, {3, 2, 0.5f, 0.5f}, {0, 0, 0.5f, 0.3f}, {0, 1, 0.6f, 0.3f}, {0, 2, 0.5f, 0.8f},
        {0, 3, 0.55f, 0.2f}, {0, 4, 0.7f, 0.5f}, {0, 5, 0.4f, 0.6f}, {0, 9, 0.45f, 0.3f},
    };
    for (const SCase& c : cases)
    {
        SNoiseSetup s = Tables().base;
        s.noiseType = c.noiseType;
        s.shapeType = c.shapeType;
        s.tone = c.tone;
        s.amount = c.amount;
        const double gn = tan[NoiseTanEntry(c.tone)], gr = tan[NoiseTanEntry(c.amount)];
        // Amount as a shelf gain: 0.5 gives 1, 0.8 gives about 3.98 (+12 dB) and 0.2 about 0.25
        // (-12 dB).
        const double d = std::pow(10.0, 2.0 * c.amount - 1.0);
        auto expected = [&](double hz) {
            double colour = WhiteDensity(1.0 / 32768.0);
            if (c.noiseType == 2)
                colour = WhiteDensity(1.0 / 8192.0) * std::norm(OnePole(tan[384], hz, false));
            if (c.noiseType == 3)
                colour = WhiteDensity(1.0 / 16384.0) * std::norm(OnePole(tan[8064], hz, true));
            std::complex<double> h;
            switch (c.shapeType)
            {
            case 1: h = OnePole(gn, hz, true); break;
            // The gain is d near 0 Hz, where the low-pass is 1, and falls back to 1 far above the
            // cutoff. Case 3 mirrors this.
            case 2: h = 1.0 + (d - 1.0) * OnePole(gn, hz, false); break;
            case 3: h = 1.0 + (d - 1.0) * OnePole(gn, hz, true); break;
            case 4: h = OnePole(gn, hz, false) * OnePole(gr, hz, true); break;
            // The branches are added as complex values before the power is taken, because their
            // phases decide how they combine around the cutoffs.
            case 5: h = OnePole(gn, hz, true) + OnePole(gr, hz, false); break;
            // Reached by shapes 0 and 9, which are both expected to act as a low-pass set by the
            // tone.
            default: h = OnePole(gn, hz, false); break;
            }
            return colour * std::norm(h);
        };
        const std::vector<double> p = Density(Render(s, 8.0), kFft, kRate);
        double m[kBands], e[kBands];
        BandLevels(p, expected, m, e);
        for (int b = 0; b < kBands; ++b)
            EXPECT_NEAR(e[b], m[b], 1.0) << "noise " << c.noiseType << " shape " << c.shapeType << " band " << b;
    }
}

TEST(NoiseRender, NotANumberToneReadsTheFirstTableEntry)
{
    // The entry must be limited before the conversion to an integer: NaN and 1e30 have no int
    // value, and converting them would be undefined. Valid entries run from 0 to 8192, both
    // included.
    EXPECT_EQ(0, NoiseTanEntry(NAN));
    EXPECT_EQ(0, NoiseTanEntry(-0.5f));
    EXPECT_EQ(8192, NoiseTanEntry(1.0f));
    EXPECT_EQ(8192, NoiseTanEntry(1e30f));
    EXPECT_EQ(4096, NoiseTanEntry(0.5f));
}
} // namespace
