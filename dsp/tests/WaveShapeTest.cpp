/*
 * Checks the wave-shape code in two stages: how mode, type, pitch and shape amount become a render
 * kind with band positions and gains, and how a cycle is then rendered from band tables. The
 * synthetic tables hold a sine whose gain depends on the level, so a slow reference can compute a
 * sample directly. Rendering tests call EnsureStaticTables first, because the window and curve
 * tables must exist. The noise tests draw on a shared random generator and reseed it wherever they
 * need repeatable output.
 */
#include "dsp/WaveShape.h"
#include "dsp/BandLevels.h"
#include "Dsp2TestTables.h"
#include "foundation/Random.h"
#include "dsp/SampledNoise.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Band tables whose level L holds a sine scaled by (1 - L/60), with the per-level difference.
std::vector<float> SineBandTables()
{
    std::vector<float> t(kBandTableSetSize + 16, 0.0f);
    for (int L = 0; L <= 44; ++L)
    {
        const int n = BandLevelLength[L];
        float* level = t.data() + BandLevelOffset[L];
        // Four entries past the cycle continue the sine, so an interpolating read at the end needs
        // no wrap.
        for (int i = 0; i < n + 4; ++i)
        {
            const double s = std::sin(2 * kPi * i / n);
            level[2 * i] = static_cast<float>(s * (1.0 - L / 60.0));
            // Each entry is a pair: the value, then the change towards the next level at the same
            // phase.
            level[2 * i + 1] = static_cast<float>(-s / 60.0);
        }
    }
    return t;
}

double W(int32_t position, double phase16)
{
    // Position is a band level in 16.16 fixed point; 98304 is level 1.5, with gain 0.975. The gain
    // is linear in the level, so interpolating between two levels gives this value too.
    const double level = position / 65536.0;
    return std::sin(2 * kPi * phase16 / 65536.0) * (1.0 - level / 60.0);
}

// Slow reference of one rendered sample, straight from the shape definitions.
double ReferenceSample(int kind, int32_t a, int32_t b, int32_t c, float ga, float gb, float gc, int type, float s,
                       uint32_t phase)
{
    // A full cycle is 2^27 phase units; dropping 11 bits leaves a 16-bit position for W.
    const double f = (phase >> 11);
    switch (kind)
    {
    case 0: return W(b, f);
    case 1:
    case 2: return ga * W(a, f) + gb * W(b, f);
    case 3: return ga * W(a, f) + gb * W(b, f) + gc * W(c, f);
    case 4:
    {
        // The shift is s times a whole cycle, wrapped by the mask. At s = 0 both reads coincide
        // and the result is silence.
        const uint32_t shifted = (phase + static_cast<uint32_t>(2048.0 * 65536.0 * s)) & 0x7FFFFFF;
        return W(b, f) - W(b, shifted >> 11);
    }
    case 5:
    {
        // The wave runs 2^(4s) times per output cycle, about 2.3 times at s = 0.3, and wraps each
        // time. The window spans the whole output cycle.
        const double k = std::fmod(std::floor(std::pow(2.0, 4 * s) * phase / 2048.0), 65536.0);
        const float* win = WindowShapeTables[type - 9];
        const double x = phase / 65536.0;
        const int i = static_cast<int>(x);
        return W(b, k) * (win[i] + (win[i + 1] - win[i]) * (x - i));
    }
    case 6:
    {
        // The speed is 2^(6s), but this kind does not wrap: after one pass it rests at the value
        // for phase zero.
        const double k = std::floor(std::pow(2.0, 6 * s) * phase / 2048.0);
        return k <= 65535 ? W(b, k) : W(b, 0);
    }
    case 7:
    {
        // The upper half of w picks a curve and the lower half blends it with the next: 0x18000 is
        // an even mix of curves 1 and 2.
        const int w = ShapeAmountToFixed(type, s);
        const double x = phase / 65536.0;
        const int i = static_cast<int>(x);
        auto read = [&](int curve) {
            const float* cv = PhaseShapeCurves[curve];
            return cv[i] + (cv[i + 1] - cv[i]) * (x - i);
        };
        const double pa = read(w >> 16), pb = read((w >> 16) + 1);
        return W(b, std::floor(pa + (pb - pa) * (w & 0xFFFF) / 65536.0));
    }
    case 8:
    {
        const double q = ReadLevelTable(BitLevelCurve, s);
        // Rounds towards zero on a grid of 1/q: with q = 2, 0.7 becomes 1.4, then 1, then 0.5.
        return std::trunc(W(b, f) * q) / q;
    }
    }
    return 0.0;
}
} // namespace

TEST(WaveShape, ShapeAmountToFixedEdges)
{
    // Type 6 runs downwards, from 0x10000 to 0, while the types below grow with the amount.
    EXPECT_EQ(ShapeAmountToFixed(6, 0.0f), 0x10000);
    EXPECT_EQ(ShapeAmountToFixed(6, 1.0f), 0);
    // The top is held one unit under 0x20000, so the curve index stays at 1 and its neighbour at
    // 2.
    EXPECT_EQ(ShapeAmountToFixed(7, 1.0f), 0x1FFFF);
    EXPECT_EQ(ShapeAmountToFixed(8, 0.5f), 0x10000);
    EXPECT_EQ(ShapeAmountToFixed(9, 1.0f), 0x1FFFF);
}

TEST(WaveShape, BandLevelClamps)
{
    EXPECT_EQ(ClampBandLevel44(-3.0f), 0);
    EXPECT_EQ(ClampBandLevel44(50.0f), 44 * 65536);
    // Levels are returned in 16.16 fixed point, so the half level becomes 32768.
    EXPECT_EQ(ClampBandLevel44(12.5f), 12 * 65536 + 32768);
    EXPECT_EQ(ClampBandLevel36(40.0f), 36 * 65536);
}

TEST(WaveShape, ShapeParameterTable)
{
    int32_t kind, a, b, c;
    // The 7s mark the gains as untouched; kind 4 needs none and must leave them so.
    float ga = 7, gb = 7, gc = 7;
    ComputeWaveShapeParams(4, 3, 0.5f, 0.3f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(ga, 7.0f);
    EXPECT_EQ(gb, 7.0f);

    // Mode 0 gives the plain kind at level 0 here, although type 2 is passed.
    ComputeWaveShapeParams(0, 2, 0.3f, 0.9f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(b, 0);

    // The position falls by 36 levels while p rises by one from r.
    ComputeWaveShapeParams(1, 0, 0.25f, 0.0f, 2.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.25f);
    EXPECT_EQ(b, 38 * 65536); // p = r: 36 + o
    ComputeWaveShapeParams(1, 0, 1.25f, 0.0f, 2.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.25f);
    EXPECT_EQ(b, 2 * 65536); // p = r + 1: o

    ComputeWaveShapeParams(1, 2, 0.5f, 0.5f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ga, 1.0f);
    EXPECT_FLOAT_EQ(gb, 0.0f);
    ComputeWaveShapeParams(1, 2, 0.5f, 1.0f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_FLOAT_EQ(gb, 9.0f);
    ComputeWaveShapeParams(1, 3, 0.5f, 1.0f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    // The two gains still add up to one: 10 - 9.
    EXPECT_FLOAT_EQ(ga, 10.0f);
    EXPECT_FLOAT_EQ(gb, -9.0f);

    // Reset so that the value 1 found below must come from the call.
    gc = 7;
    ComputeWaveShapeParams(1, 5, 0.5f, 0.75f, 1.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(a, 65536);
    // The third position is 0.25 * 36 + 1 = 10 levels, while a stays at the offset of one level.
    EXPECT_EQ(c, ClampBandLevel44((1 - 0.75f) * 36 + 1));
    EXPECT_EQ(gc, 1.0f);

    const struct
    {
        int type, kind;
    } kinds[] = {{4, 2}, {6, 7}, {7, 7}, {8, 7}, {9, 5}, {13, 5}, {14, 6}, {15, 4}, {16, 8}, {17, 0}, {-1, 0}};
    for (const auto& k : kinds)
    {
        ComputeWaveShapeParams(1, k.type, 0.5f, 0.5f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
        EXPECT_EQ(kind, k.kind) << k.type;
    }
    ComputeWaveShapeParams(1, 9, 0.0f, 0.5f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    // At p = 0 a plain shape sits at level 36; type 9 reaches the upper limit of 44.
    EXPECT_EQ(b, 44 * 65536);
}

TEST(WaveShape, WavetableParamsClampWideRowsAt36)
{
    int32_t kind, a, b, c, k2, a2, b2, c2;
    float ga, gb, gc;
    // A pitch of -1 asks for 72 levels. The wavetable variant stops type 16 at 36, whereas the
    // other call stops at 44; type 15 keeps 44 in both.
    ComputeWavetableShapeParams(16, -1.0f, 0.5f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    ComputeWaveShapeParams(1, 16, -1.0f, 0.5f, 0.0f, &k2, &a2, &b2, &c2, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(b, 36 * 65536);
    EXPECT_EQ(b2, 44 * 65536);
    ComputeWavetableShapeParams(15, -1.0f, 0.5f, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
    EXPECT_EQ(b, 44 * 65536);
}

TEST(WaveShape, RenderMatchesSlowReferenceForEveryShape)
{
    EnsureStaticTables();
    const auto tables = SineBandTables();
    for (int mode : {0, 1, 4})
        for (int type = 0; type <= 17; ++type)
            for (float s : {0.0f, 0.3f, 0.77f})
            {
                const float p = 0.4f;
                std::vector<float> out(2048, 0.0f);
                RenderOscillatorCycleFromTables(p, s, 0.1f, 0.0f, type, mode, tables.data(), false, out.data(), 1.0f,
                                                1.0f, 0.0f, 2048);
                int32_t kind, a = 0, b = 0, c = 0;
                float ga = 0, gb = 0, gc = 0;
                // The reference takes its kind, positions and gains from the function under test,
                // so this test judges the rendering alone.
                ComputeWaveShapeParams(mode, type, p, s, 0.0f, &kind, &a, &b, &c, &ga, &gb, &gc, 0.0f);
                // A start phase of 0.1 is a tenth of the 2^27 units in a cycle.
                uint32_t phase = static_cast<uint32_t>(0.1f * 134217728.0f);
                for (int j = 0; j < 2048; ++j)
                {
                    const double ref = ReferenceSample(kind, a, b, c, ga, gb, gc, type, s, phase);
                    // For kind 8 a tiny difference near a step edge moves the result by a whole
                    // step, hence the wide tolerance.
                    ASSERT_NEAR(out[j], ref, kind == 8 ? 0.26 : 2e-3)
                        << "mode " << mode << " type " << type << " s " << s << " j " << j;
                    // 2^27 / 2048 = 65536, so the buffer holds exactly one cycle.
                    phase = (phase + 65536) & 0x7FFFFFF;
                }
            }
}

TEST(WaveShape, PlainCycleKeepAndOffset)
{
    EnsureStaticTables();
    const auto tables = SineBandTables();
    std::vector<float> out(2048, 0.5f);
    // The last two factors are the gain of the new signal and the share of the old contents that
    // is kept; here the 0.5 is replaced entirely.
    RenderOscillatorCycleFromTables(1.0f, 0.0f, 0.0f, 0.0f, 0, 1, tables.data(), false, out.data(), 1.0f, 1.0f, 0.0f,
                                    2048);
    for (int j = 0; j < 2048; ++j)
        ASSERT_NEAR(out[j], std::sin(2 * kPi * j / 2048), 1e-3); // pitch 1: level 0
    std::vector<float> add(16, 0.5f);
    // Signal gain 0 and keep 1 leave the old 0.5, to which the offset of 0.25 is added.
    RenderOscillatorCycleFromTables(1.0f, 0.0f, 0.0f, 0.25f, 0, 1, tables.data(), false, add.data(), 1.0f, 0.0f, 1.0f,
                                    16);
    for (float v : add)
        EXPECT_EQ(v, 0.75f);
    // The library's first waveform always renders plain, whatever the shape.
    std::vector<float> first(2048), plain(2048);
    RenderOscillatorCycleFromTables(0.3f, 0.6f, 0.0f, 0.0f, 2, 1, tables.data(), true, first.data(), 1.0f, 1.0f, 0.0f,
                                    2048);
    RenderOscillatorCycleFromTables(0.3f, 0.6f, 0.0f, 0.0f, 2, 0, tables.data(), false, plain.data(), 1.0f, 1.0f, 0.0f,
                                    2048);
    EXPECT_EQ(first, plain);
}

TEST(WaveShape, ToneFilterNoise)
{
    VelmoraSeedRandom(1234);
    std::vector<float> a(2048, 0.0f), b(2048, 0.0f);
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 0, 0, a.data(), 1.0f, 0.0f, 2048);
    // The generator has moved on since the first call, so the same arguments give other noise.
    // Reseeding below brings the first result back.
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 0, 0, b.data(), 1.0f, 0.0f, 2048);
    EXPECT_NE(a, b);
    VelmoraSeedRandom(1234);
    std::vector<float> c(2048, 0.0f);
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 0, 0, c.data(), 1.0f, 0.0f, 2048);
    EXPECT_EQ(a, c);

    // Low-pass at a low cutoff leaves less sample-to-sample change than the high-pass.
    auto roughness = [](const std::vector<float>& x) {
        double d = 0, e = 0;
        for (size_t i = 1; i < x.size(); ++i)
        {
            d += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
            e += x[i] * x[i];
        }
        // Dividing by the energy makes the measure independent of loudness. It is near 2 for white
        // noise and near 0 for a slowly moving signal.
        return d / e;
    };
    std::vector<float> low(4096, 0.0f), high(4096, 0.0f);
    ApplyToneFilterToCycle(0.2f, 0.5f, 0.0f, 0, 0, low.data(), 1.0f, 0.0f, 4096);
    ApplyToneFilterToCycle(0.2f, 0.5f, 0.0f, 1, 0, high.data(), 1.0f, 0.0f, 4096);
    EXPECT_LT(roughness(low), 0.2);
    EXPECT_GT(roughness(high), 1.5);
    for (int type = 0; type <= 6; ++type)
    {
        std::vector<float> x(512, 0.0f);
        ApplyToneFilterToCycle(0.6f, 0.3f, 0.0f, type, 7, x.data(), 1.0f, 0.0f, 512);
        for (float v : x)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 20.0f) << type;
    }
    std::vector<float> kept(8, 1.0f);
    // With gain 0 the noise drops out, leaving 1 * 1 + 0.5.
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.5f, 0, 0, kept.data(), 0.0f, 1.0f, 8);
    for (float v : kept)
        EXPECT_EQ(v, 1.5f);
}

TEST(WaveShape, ToneFilterReadsTheEnginesNoiseTables)
{
    EnsureStaticTables();
    // Two recorded noises handed in as the engine hands in its lists.
    std::vector<float> whiteSamples(6000), otherSamples(3000);
    for (size_t i = 0; i < whiteSamples.size(); ++i)
        whiteSamples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 0.5);
    for (size_t i = 0; i < otherSamples.size(); ++i)
        otherSamples[i] = static_cast<float>(std::cos(1.1 * static_cast<double>(i)) * 0.25);
    SSampledNoise whiteNoise, otherNoise;
    // The struct holds a bare pointer, so the vectors must outlive the lists that refer to them.
    whiteNoise.samples = whiteSamples.data();
    whiteNoise.sampleCount = static_cast<int32_t>(whiteSamples.size());
    otherNoise.samples = otherSamples.data();
    otherNoise.sampleCount = static_cast<int32_t>(otherSamples.size());
    const std::vector<SSampledNoise*> noises = {&whiteNoise, &otherNoise};
    const std::vector<SSampledNoise*> hiss;
    SetSampledNoiseLists(&noises, &hiss);
    // Releases the lists even when a failed ASSERT leaves the test early. It is declared after the
    // noises, so it is destroyed before them.
    struct SRelease
    {
        ~SRelease() { ReleaseSampledNoiseLists(); }
    } release;
    const SSampledNoise& white = *noises[0];
    VelmoraSeedRandom(42);
    // Draws the number the filter will draw, to learn its start position; seeding again then
    // rewinds the generator.
    const int32_t seed = VelmoraRand();
    VelmoraSeedRandom(42);
    std::vector<float> out(1024, 0.0f);
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 1, 5, out.data(), 1.0f, 0.0f, 1024);
    // High-pass of the table's samples from the seed position (or 0 near the end).
    const float m = GetToneFilterCoefficientTable()[4096];
    const double u = 1.0 / (static_cast<double>(m) + 1.0);
    const float E = static_cast<float>((1.0 - m) * u);
    // With 6000 samples, a seed of 3952 or more starts at 0, so at least 2048 samples follow the
    // start.
    const int32_t start = seed >= white.sampleCount - 2048 ? 0 : seed;
    float s1 = 0.0f;
    for (int i = 0; i < 1024; ++i)
    {
        const float previous = s1;
        s1 = white.samples[start + i] + E * previous;
        // The output is the change of the filter state times the gain, which makes this the
        // high-pass side of the one-pole.
        ASSERT_NEAR(out[i], static_cast<float>(u) * (s1 - previous), 1e-6f) << i;
    }
    // A kind past the end of the list reads the last table; nothing is read out of bounds.
    std::vector<float> last(4096, 0.0f), second(4096, 0.0f);
    VelmoraSeedRandom(7);
    // Kind 5 read the first table and kind 6 reads the second, so 500 must end up there too. That
    // table has 3000 samples, fewer than the 4096 frames asked for.
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 0, 500, last.data(), 1.0f, 0.0f, 4096);
    VelmoraSeedRandom(7);
    ApplyToneFilterToCycle(0.5f, 0.5f, 0.0f, 0, 6, second.data(), 1.0f, 0.0f, 4096);
    EXPECT_EQ(last, second);
    for (float v : last)
        ASSERT_TRUE(std::isfinite(v));
}
