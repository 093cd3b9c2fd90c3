// The effects' shared pieces against analytic values: first-order sections at their cutoff, flat
// shelves, placement gains, the DC blocker and the drive-curve reads at their limits.
#include "modules/effects/EffectKernels.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"

namespace
{
// Steady-state gain in dB of the tone filter for a sine of frequency f at rate r.
double MeasureGainDb(const SToneFilterCoefficients& k, double f, double r)
{
    float s1 = 0.0f, s2 = 0.0f;
    const int n = int(r);
    double in2 = 0.0, out2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float x = float(std::sin(2.0 * M_PI * f * i / r));
        const float y = RunToneFilter(k, x, 0.0f, s1, s2);
        if (i >= n / 2)
        {
            in2 += double(x) * x;
            out2 += double(y) * y;
        }
    }
    return 10.0 * std::log10(out2 / in2);
}

struct SCutCase
{
    int rate;
    int entry;  // tangent table entry of the cut section
    bool low;   // low cut (high-pass) or high cut (low-pass)
};

TEST(EffectKernelsTest, CutSectionsAreThreeDbDownAtTheirCutoff)
{
    const SCutCase cases[] = {{48000, 5000, true}, {48000, 7000, false}, {96000, 3000, true}, {96000, 7800, false}};
    for (const SCutCase& c : cases)
    {
        CMidiSynthPlugin synth(nullptr, c.rate, 0);
        const float* tan = synth.GetRateTables()->CutoffTables64[0].data();
        const float idx = float(c.entry);
        const SToneFilterCoefficients k = c.low ? ComputeToneFilter(tan, idx, 0.0f, false, 8190.0f, 0.0f, true)
                                                : ComputeToneFilter(tan, 0.0f, 0.0f, true, idx, 0.0f, false);
        const double f = std::atan(double(tan[c.entry])) * c.rate / M_PI;
        EXPECT_NEAR(-3.0103, MeasureGainDb(k, f, c.rate), 0.02) << c.rate << " " << c.entry;
        // An octave into the stop band a first-order section is near -7 dB, in the pass band near 0.
        EXPECT_LT(MeasureGainDb(k, c.low ? f / 2 : f * 2, c.rate), -6.0);
        EXPECT_GT(MeasureGainDb(k, c.low ? f * 8 : f / 8, c.rate), -0.3);
    }
}

TEST(EffectKernelsTest, ShelvesAtUnityAreFlatAndRaisedShelvesReachTheirGain)
{
    CMidiSynthPlugin synth(nullptr, 48000, 0);
    const float* tan = synth.GetRateTables()->CutoffTables64[0].data();
    const SToneFilterCoefficients flat = ComputeToneFilter(tan, 4000.0f, 0.0f, true, 6000.0f, 0.0f, true);
    for (double f : {30.0, 1000.0, 15000.0})
        EXPECT_NEAR(0.0, MeasureGainDb(flat, f, 48000), 1e-4) << f;
    // Gain 3 above unity: a low shelf of x4 (+12 dB) well below its corner.
    const SToneFilterCoefficients low = ComputeToneFilter(tan, 5000.0f, 3.0f, true, 8190.0f, 0.0f, true);
    EXPECT_NEAR(20.0 * std::log10(4.0), MeasureGainDb(low, 20.0, 48000), 0.1);
    const SToneFilterCoefficients high = ComputeToneFilter(tan, 0.0f, 0.0f, true, 4000.0f, 3.0f, true);
    EXPECT_NEAR(20.0 * std::log10(4.0), MeasureGainDb(high, 20000.0, 48000), 0.3);
    // Indexes outside the table (or NaN) stay inside it.
    const SToneFilterCoefficients wild = ComputeToneFilter(tan, NAN, 0.0f, false, 1e9f, 0.0f, false);
    EXPECT_TRUE(std::isfinite(wild.lowC) && std::isfinite(wild.highA));
}

TEST(EffectKernelsTest, PlacementByWidthAndPan)
{
    struct SCase
    {
        float wet, width, pan;
        SPlacementGains want;
    } cases[] = {
        {1.0f, 0.0f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {1.0f, 1.0f, 0.5f, {1.0f, 0.0f, 0.0f, 1.0f}},
        {0.5f, 1.0f, 0.0f, {0.5f, 0.0f, 0.25f, 0.25f}},
        {1.0f, 1.0f, 1.0f, {0.5f, 0.5f, 0.0f, 1.0f}},
    };
    for (const SCase& c : cases)
    {
        const SPlacementGains g = PlaceByWidthAndPan(c.wet, c.width, c.pan);
        EXPECT_EQ(c.want.leftToLeft, g.leftToLeft);
        EXPECT_EQ(c.want.leftToRight, g.leftToRight);
        EXPECT_EQ(c.want.rightToLeft, g.rightToLeft);
        EXPECT_EQ(c.want.rightToRight, g.rightToRight);
    }
}

TEST(EffectKernelsTest, DcBlockerMatchesTheInstanceAndRemovesDc)
{
    for (int rate : {44100, 48000, 96000})
    {
        CMidiSynthPlugin synth(nullptr, rate, 0);
        float b = 0, a = 0;
        synth.GetDcBlockerCoefficients(&b, &a);
        const SDcBlocker k = ComputeDcBlocker(rate);
        EXPECT_EQ(b, k.e);
        EXPECT_EQ(a, k.f);
        float s = 0.0f, y = 1.0f;
        for (int i = 0; i < rate; ++i)
            y = RunDcBlocker(k, 1.0f, 0.0f, s);
        EXPECT_LT(std::fabs(y), 1e-3f);
    }
}

TEST(EffectKernelsTest, DriveCurveReadsAtTheLimits)
{
    // A straight line: entry e holds the level (e / 256 - 1) / 4096 and the next one's.
    std::vector<float> table(2 * 514);
    for (int e = 0; e < 514; ++e)
    {
        table[2 * e] = float(std::min(e, 512) / 256.0 - 1.0) / 4096.0f;
        table[2 * e + 1] = float(std::min(e + 1, 512) / 256.0 - 1.0) / 4096.0f;
    }
    EXPECT_NEAR(0.5f, ReadDriveCurveAt<SPreDividedWeights4096>(table.data(), 1.5f * 1048576.0f), 1e-6f);
    EXPECT_NEAR(0.5f * 4095.0f / 4096.0f, ReadDriveCurveAt<SPreDividedWeights4095>(table.data(), 1.5f * 1048576.0f), 1e-6f);
    EXPECT_NEAR(1.0f, ReadDriveCurveAt<SPreDividedWeights4096>(table.data(), 1e30f), 1e-3f);
    EXPECT_NEAR(-1.0f, ReadDriveCurveAt<SPreDividedWeights4096>(table.data(), -INFINITY), 1e-6f);
    EXPECT_NEAR(0.0f, ReadDriveCurveAt<SPreDividedWeights4096>(table.data(), NAN), 1e-6f);
}

TEST(EffectKernelsTest, CutoffIndexTableRunsFromOneTo8191)
{
    const float* t = CutoffIndexTable();
    EXPECT_EQ(1.0f, t[0]);
    EXPECT_EQ(8191.0f, t[127]);
    EXPECT_NEAR(8191.0f, t[126] + 128.0f * t[128 + 126], 0.01f);
}
}  // namespace
