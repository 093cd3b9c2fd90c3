/*
 * Checks the waveshaper and the LFO display renderers against closed-form values, sentinel-filled
 * buffers and a slow double-precision reference. Single points go through ShapeOne, while whole
 * sweeps come from Ramp and are passed to ApplyWaveshape directly. Each test calls
 * EnsureStaticTables before it renders, because the curves are read from shared tables. The
 * display tests read envelopes as two floats per column, and the noise tests average many runs
 * instead of comparing single values.
 */
#include "dsp/WaveshaperCurves.h"
#include "dsp/BandLevels.h"
#include "Dsp2TestTables.h"
#include "dsp/WaveShape.h"
#include "foundation/Random.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Dividing by n - 1 makes both ends exact, so n must be at least 2. Ramp(400, -1, 1) steps by 2 /
// 399.
std::vector<float> Ramp(int n, float from, float to)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = from + (to - from) * i / (n - 1);
    return x;
}

// Fills a whole block with one value, fully wet at unity gain, so the first output sample is the
// curve's value at x.
float ShapeOne(int type, float x, float drive, float asym, float bias = 0.0f)
{
    float out = 0.0f;
    std::vector<float> in(2048, x), o(2048);
    ApplyWaveshape(in.data(), o.data(), 2048, type, drive, bias, asym, 1.0f, 1.0f, 1);
    out = o[0];
    return out;
}
} // namespace

TEST(WaveshaperCurves, DryMixReturnsInputForEveryType)
{
    EnsureStaticTables();
    const auto in = Ramp(2048, -1.5f, 1.5f);
    for (int type = 0; type <= 10; ++type)
    {
        std::vector<float> out(2048);
        // Mix 0 with gain 1 must give back the input bit for bit, whatever drive, bias and
        // asymmetry say, hence the exact comparison.
        ApplyWaveshape(in.data(), out.data(), 2048, type, 0.7f, 0.1f, 0.3f, 0.0f, 1.0f, 2048);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(out[i], in[i]) << type;
    }
}

TEST(WaveshaperCurves, CurveValues)
{
    EnsureStaticTables();
    EXPECT_NEAR(ShapeOne(0, 1.0f, 0.0f, 0.5f), 1.0f, 1e-6f);
    // Drive 0 means an input gain of 0.25, so 0.5 reads the curve at 0.125. Dividing by tanh(0.25)
    // makes an input of 1 come out as 1.
    EXPECT_NEAR(ShapeOne(0, 0.5f, 0.0f, 0.5f), std::tanh(0.125) / std::tanh(0.25), 1e-4);
    // Drive 1 means a gain of 10, so -10 clamps to -4 and the quotient atan(-4) / atan(4) is
    // exactly -1.
    EXPECT_NEAR(ShapeOne(1, -1.0f, 1.0f, 0.5f), -1.0f, 1e-6f);
    EXPECT_NEAR(ShapeOne(1, 0.3f, 1.0f, 0.5f), std::atan(3.0) / std::atan(4.0), 1e-4); // the table ends at 4
    EXPECT_NEAR(ShapeOne(4, 0.5f, 0.0f, 0.5f), std::sin(kPi / 4), 1e-4);
    EXPECT_NEAR(ShapeOne(4, 3.0f, 0.0f, 0.5f), std::sin(kPi * 1.5), 1e-4); // periodic read
    EXPECT_NEAR(ShapeOne(5, 0.5f, 0.0f, 0.5f), 0.5f, 1e-4);
    EXPECT_NEAR(ShapeOne(6, 0.5f, 0.0f, 0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(ShapeOne(6, 1.5f, 0.0f, 0.5f), 0.5f, 1e-6f); // folds back
    // Type 7 flips the negative side at asymmetry 0.5, while type 8 below silences it.
    EXPECT_EQ(ShapeOne(7, -0.5f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(ShapeOne(8, -0.5f, 1.0f, 0.5f), 0.0f);
    EXPECT_EQ(ShapeOne(9, 1.7f, 0.0f, 0.5f), 1.0f);
    EXPECT_EQ(ShapeOne(9, -3.0f, 0.0f, 0.5f), -1.0f);
    EXPECT_EQ(ShapeOne(9, 0.4f, 0.0f, 0.5f), 0.4f);
    // Asymmetry scales the two sides differently.
    EXPECT_NEAR(ShapeOne(0, 1.0f, 0.0f, 0.75f), 1.25f, 1e-5f);
    // Asymmetry 0.75 gives the positive side 0.75 + 0.5 = 1.25 and the negative side 1.5 - 0.75 =
    // 0.75.
    EXPECT_NEAR(ShapeOne(0, -1.0f, 0.0f, 0.75f), -0.75f, 1e-5f);
    EXPECT_NEAR(ShapeOne(2, 0.0f, 0.5f, 0.5f), 0.0f, 1e-7f);
    EXPECT_NEAR(ShapeOne(3, 0.0f, 0.0f, 0.5f), 0.0f, 1e-7f);
    EXPECT_NEAR(ShapeOne(0, 0.0f, 0.0f, 0.5f, 0.5f), ShapeOne(0, 0.5f, 0.0f, 0.5f), 1e-7f); // bias
}

TEST(WaveshaperCurves, QuantiserSteps)
{
    EnsureStaticTables();
    // Full drive leaves steps of 0.5, cut toward zero: 0.3 would round up to 0.5 but gives 0, and
    // -0.7 gives -0.5 where a floor would give -1.
    EXPECT_EQ(ShapeOne(10, 0.3f, 1.0f, 0.5f), 0.0f);
    EXPECT_EQ(ShapeOne(10, 0.7f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(ShapeOne(10, -0.7f, 1.0f, 0.5f), -0.5f);
    // At drive 0 the grid is 1/4096: 0.123456 * 4096 is about 505.68, which is cut to 505.
    const float fine = ShapeOne(10, 0.123456f, 0.0f, 0.5f);
    EXPECT_EQ(fine, std::trunc(0.123456f * 4096.0f) / 4096.0f);
}

TEST(WaveshaperCurves, UnknownTypeShapesNothingAndDisplayModeReduces)
{
    EnsureStaticTables();
    // The 9 is a sentinel. Type 11 lies just past the last curve, and its output buffer must stay
    // untouched.
    std::vector<float> in(2048, 0.5f), out(2048, 9.0f);
    ApplyWaveshape(in.data(), out.data(), 2048, 11, 0.5f, 0, 0.5f, 1, 1, 2048);
    EXPECT_EQ(out[0], 9.0f);

    const auto ramp = Ramp(400, -1.0f, 1.0f);
    // Each column takes two floats, the minimum and then the maximum, so 100 columns need 200
    // values for the 400 inputs.
    std::vector<float> env(2 * 100, 5.0f);
    ApplyWaveshape(ramp.data(), env.data(), 100, 9, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 400);
    // Type 9 at drive 0 passes values within -1 to 1 unchanged, so the envelope's ends are the
    // ramp's own ends.
    EXPECT_NEAR(env[0], -1.0f, 1e-6f);
    EXPECT_NEAR(env[2 * 99 + 1], 1.0f, 1e-6f);
    for (int c = 0; c < 100; ++c)
        EXPECT_LE(env[2 * c], env[2 * c + 1]);
    // Display mode never writes past its scratch, whatever the count.
    std::vector<float> big(20000, 0.1f), env2(2 * 50);
    ApplyWaveshape(big.data(), env2.data(), 50, 0, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f, 20000);
    EXPECT_GT(env2[1], 0.0f);
}

TEST(WaveshaperCurves, LfoDisplayCurve)
{
    EnsureStaticTables();
    std::vector<float> tables(kBandTableSetSize + 16, 0.0f);
    // Every band level gets one sine period plus four more points that continue it, so a read
    // running past the end still finds the wave. Only the even slots are filled.
    for (int L = 0; L <= 44; ++L)
        for (int i = 0; i < BandLevelLength[L] + 4; ++i)
            tables[BandLevelOffset[L] + 2 * i] = static_cast<float>(std::sin(2 * kPi * i / BandLevelLength[L]));
    std::vector<float> env(2 * 2048);
    // Mode 0, full amount, no noise: (F + 1) / 2 of a sine, finely quantised.
    const float peak = RenderLFODisplayCurveFromTables(env.data(), 2048, tables.data(), nullptr, 0, 0.0f, 0.5f, 0.0f,
                                                       1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(peak, 1.0f, 1e-3f);
    for (int i = 0; i < 2048; i += 97)
        EXPECT_NEAR(env[2 * i], (std::sin(2 * kPi * i / 2048) + 1) * 0.5, 2e-3) << i;
    // The end phase cuts the curve off.
    RenderLFODisplayCurveFromTables(env.data(), 2048, tables.data(), nullptr, 1, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f,
                                    0.0f, 0.5f);
    // An end phase of 0.5 stops the curve at column 1024 of 2048, so column 1500 must be 0.
    EXPECT_EQ(env[2 * 1500], 0.0f);
    // Hold keeps each value for hold * 1023 + 1 samples.
    RenderLFODisplayCurveFromTables(env.data(), 2048, tables.data(), nullptr, 1, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f,
                                    100.0f / 1023.0f, 1.0f);
    // A hold of 100 / 1023 gives 101 samples per value: columns 0 to 100 agree and 101 starts the
    // next one.
    EXPECT_EQ(env[2 * 0], env[2 * 100]);
    EXPECT_NE(env[2 * 100], env[2 * 101]);
    // Noise averages to zero around the curve.
    VelmoraSeedRandom(3);
    // One noisy run proves little, so 20 runs of 2048 columns are averaged. The fixed seed keeps
    // the result repeatable.
    double sum = 0;
    for (int r = 0; r < 20; ++r)
    {
        RenderLFODisplayCurveFromTables(env.data(), 2048, nullptr, nullptr, 1, 0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f,
                                        0.0f, 1.0f);
        for (int i = 0; i < 2048; ++i)
            sum += env[2 * i];
    }
    EXPECT_NEAR(sum / (20 * 2048), 0.0, 0.01);
}

TEST(WaveshaperCurves, SequencerLfoDisplayCurve)
{
    EnsureStaticTables();
    // Two steps: linear ramps 0 -> 1 and 1 -> 0 (modulation curve 8 is linear: curve 8 * 256 / 4095).
    const float zero = 0.0f, one = 1.0f, linear = (8 * 256 + 0.5f) / 4095.0f;
    // The half added to 8 * 256 makes the curve value times 4095 come to 2048.5, which truncates
    // to 2048 even after float rounding.
    SSequencerLfoStep steps[2] = {{zero, one, linear, 0.0f, 0.0f, 0.0f},
                                  {one, zero, linear, 0.0f, 0.0f, 0.0f}};
    // With 201 points each of the two steps spans 100 intervals: 50 and 150 are the middles, 100
    // is the joint.
    const int n = 201;
    std::vector<float> step(n, -9.0f), out(n, -9.0f);
    RenderSequencerLFODisplayCurve(step.data(), out.data(), n, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 2, steps);
    EXPECT_NEAR(step[0], 0.0f, 1e-6f);
    EXPECT_NEAR(step[50], 0.5f, 1e-3f);
    EXPECT_NEAR(step[100], 1.0f, 1e-3f);
    EXPECT_NEAR(step[150], 0.5f, 1e-3f);
    EXPECT_NE(out[200], -9.0f);
    EXPECT_NEAR(out[50], step[50], 1e-3f);
    // Gate: past it the step outputs 0.
    RenderSequencerLFODisplayCurve(step.data(), out.data(), n, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 2, steps);
    // The gate of 0.5 closes halfway through each step. Point 80 is at 0.8 of the first step and
    // silent, point 40 at 0.4 still follows the ramp.
    EXPECT_EQ(step[80], 0.0f);
    EXPECT_NEAR(step[40], 0.4f, 1e-3f);
    // The form mix blends toward the second form.
    SSequencerLfoStep mixed[1] = {{zero, zero, linear, one, one, linear}};
    RenderSequencerLFODisplayCurve(step.data(), out.data(), n, 0.0f, 0.25f, 1.0f, 0.0f, 1.0f, 1.0f, 1, mixed);
    // The two forms are constant 0 and constant 1, so a mix of 0.25 gives 0.25 at every point.
    EXPECT_NEAR(step[77], 0.25f, 1e-6f);
    // Glide smooths the output's jumps.
    SSequencerLfoStep jump[2] = {{zero, zero, linear, 0.0f, 0.0f, 0.0f},
                                 {one, one, linear, 0.0f, 0.0f, 0.0f}};
    RenderSequencerLFODisplayCurve(step.data(), out.data(), n, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 2, jump);
    EXPECT_GT(out[101], 0.0f);
    EXPECT_LT(out[101], 0.5f);
    EXPECT_NEAR(out[200], 1.0f, 0.05f);
    // Noise is symmetric around the curve.
    double sum = 0;
    for (int r = 0; r < 50; ++r)
    {
        RenderSequencerLFODisplayCurve(step.data(), out.data(), n, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2, jump);
        for (int i = 0; i < n; ++i)
            sum += out[i] - (i > 100 ? 1.0 : 0.0);
    }
    EXPECT_NEAR(sum / (50 * n), 0.0, 0.02);
}

namespace
{
// Slow reference of every curve type, from the functions themselves (tables clamp at +-4).
double ReferenceShape(int type, double x, double drive, double bias, double asym)
{
    // Bias is added before the curve. The two side factors sum to 2: asymmetry 0.5 gives 1 and 1,
    // 0.2 gives 0.7 and 1.3.
    const double k = x + bias, up = asym + 0.5, down = 1.5 - asym;
    auto clamp4 = [](double v) { return v < -4 ? -4.0 : (v > 4 ? 4.0 : v); };
    auto wrap4 = [](double v) { return v - 4.0 * std::floor((v + 4.0) / 4.0); }; // into [-4, 0)
    switch (type)
    {
    case 0:
    case 1:
    {
        const double g = 9.75 * drive + 0.25;
        auto t = [type](double v) { return type == 0 ? std::tanh(v) : std::atan(v); };
        return t(clamp4(k * g)) / t(clamp4(g)) * (k > 0 ? up : down);
    }
    case 2:
    {
        // Above the knee the slope falls from 1 at drive 0 to 1/40 at drive 1. The side factor
        // acts only on the part beyond the knee.
        const double c = drive + 1, knee = drive / 4, e = 1 / (39 * drive + 1);
        double g = k * c;
        const double f = g > 0 ? up : down;
        if (g > knee)
            g = (g - knee) * e * f + knee;
        else if (g < -knee)
            g = (g + knee) * e * f - knee;
        return g / (((c - knee) * e + knee) * c);
    }
    case 3:
        // The sides are pushed apart around zero. At asymmetry 0.5 the jump goes from -d*d / (d +
        // 1) to d*d / (d + 1) for a drive d, and vanishes at drive 0.
        return (k > 0 ? ((k - drive) * (1 - drive) * up + drive) : ((k + drive) * (1 - drive) * down - drive)) /
               (drive + 1);
    case 4:
    case 5:
    {
        const double g = k * (31 * drive + 1);
        const double w = wrap4(g);
        // The triangle over [-4, 0) climbs from 0 to 1 up to -3, falls to -1 at -1 and returns to
        // 0.
        const double v = type == 4 ? std::sin(w * kPi / 2) : (w < -3 ? w + 4 : (w < -1 ? -(w + 2) : w));
        return v * (g > 0 ? up : down);
    }
    case 6:
    {
        const double g = k * (31 * drive + 1);
        // Here asymmetry scales the input of the fold, so it moves the turning points and not the
        // height. The added 0.25 puts input 0 on output 0.
        const double h = g * 0.25 * (g > 0 ? up : down) + 0.25;
        return (std::fabs(h - std::round(h)) - 0.25) * 4;
    }
    case 7: return k * drive > 0 ? k * drive * (1.5 - asym) : k * drive * (-0.5 - asym);
    case 8: return k * drive > 0 ? k * drive * (1.5 - asym) : k * drive * (0.5 - asym);
    case 9:
    {
        // Beyond full scale a slope of 0.5 - asym remains: flat at 0.5, while 0.2 turns a driven
        // value of 2 into 1.3.
        const double g = k * (9 * drive + 1);
        return g > 1 ? (g - 1) * (0.5 - asym) + 1 : (g < -1 ? (g + 1) * (0.5 - asym) - 1 : g);
    }
    }
    return 0;
}
} // namespace

TEST(WaveshaperCurves, EveryTypeMatchesSlowReference)
{
    EnsureStaticTables();
    const auto in = Ramp(2048, -1.3f, 1.3f);
    // Stops at 9 because the reference has no case for the quantiser, which QuantiserSteps covers.
    for (int type = 0; type <= 9; ++type)
        for (float drive : {0.0f, 0.3f, 0.9f})
            for (float asym : {0.5f, 0.2f})
            {
                std::vector<float> out(2048);
                const float bias = 0.05f, mix = 0.75f, gain = 1.5f;
                ApplyWaveshape(in.data(), out.data(), 2048, type, drive, bias, asym, mix, gain, 2048);
                for (int i = 0; i < 2048; ++i)
                {
                    const double ref = ReferenceShape(type, in[i], drive, bias, asym) * mix * gain +
                                       in[i] * (1 - mix) * gain;
                    // Folds are steep at high drive: compare where the table resolution allows.
                    const double tol = (type == 4 || type == 5) ? 2e-3 * (31 * drive + 1) : 1e-3;
                    // At drive 0.9 the fold tolerance grows to 2e-3 * 28.9, about 0.058.
                    ASSERT_NEAR(out[i], ref, tol) << "type " << type << " drive " << drive << " x " << in[i];
                }
            }
}
