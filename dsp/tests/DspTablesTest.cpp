/*
 * Checks the static DSP tables at points whose values follow from a formula, and along whole
 * tables for slopes, symmetry, monotonic rise and repeated end entries. The fixture builds the
 * tables once for the suite; the tests only read them, so they can run in any order. Anchor rows
 * go through ExpectAnchors, and 128-point curves are read between points with Read128. One test
 * also compares the shared shaper reader with a local copy of the layer's own clamp and
 * interpolation.
 */
#include "dsp/DspTables.h"
#include "dsp/PreDividedTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace
{
class StaticTables : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, not before each test, because the tables are
    // process-wide and nothing here changes them.
    static void SetUpTestSuite()
    {
        BuildStaticTables(&s_crossfades);
        BuildImportCurves();
    }
    // Owns the crossfade arrays that BuildStaticTables hands over; being static, it keeps them
    // alive across all tests of the suite.
    static std::vector<std::unique_ptr<float[]>> s_crossfades;
};
std::vector<std::unique_ptr<float[]>> StaticTables::s_crossfades;

// A position has 7 fraction bits: p = 300 reads t[2] + 44 * t[130]. The slope entries are already
// divided by 128, so the fraction is used as a plain count. At index 127 the slope is 0 and the
// reader needs no point after the last.
float Read128(const float* t, int p)
{
    return t[p >> 7] + static_cast<float>(p & 127) * t[128 + (p >> 7)];
}

// One point of a table: exact, equal to four units in the last place, or within a tolerance.
enum class EMatch { Exact, Float, Near };
// The tolerance counts only with Near, so exact and Float rows can leave it out.
struct SAnchor
{
    const char* name;
    const float* table;
    int index;
    float expected;
    EMatch match = EMatch::Exact;
    float tolerance = 0.0f;
};

void ExpectAnchors(std::initializer_list<SAnchor> anchors)
{
    // EXPECT and not ASSERT, so one run reports each wrong anchor by name and index.
    for (const SAnchor& a : anchors)
    {
        const float value = a.table[a.index];
        if (a.match == EMatch::Exact)
            EXPECT_EQ(value, a.expected) << a.name << "[" << a.index << "]";
        else if (a.match == EMatch::Float)
            EXPECT_FLOAT_EQ(value, a.expected) << a.name << "[" << a.index << "]";
        else
            EXPECT_NEAR(value, a.expected, a.tolerance) << a.name << "[" << a.index << "]";
    }
}

constexpr EMatch kFloat = EMatch::Float;
constexpr EMatch kNear = EMatch::Near;
} // namespace

TEST_F(StaticTables, CurveTableAnchors)
{
    // 16256 = 127 * 128 has fraction 0 and gives the last value itself; one position lower is
    // 127/128 of the way through the last segment.
    EXPECT_EQ(Read128(LinearCurve, 16256), LinearCurve[127]);
    EXPECT_NEAR(Read128(LinearCurve, 16255), 126.0f / 127 + (127.0f / 128) * (1.0f / 127), 1e-6f);
    // Indices from 128 up are slopes, so GainCurve 128 is the slope of the first segment. Centred
    // curves have their middle exactly at 64, which leaves 64 steps below it and 63 above.
    // WideRateCurve has 255 values with slopes from 256, and its points lie 64 positions apart,
    // hence the division by 64.
    ExpectAnchors({
        {"LinearCurve", LinearCurve, 127, 1.0f, kNear, 1e-6f},
        {"BipolarCurve", BipolarCurve, 64, 0.0f},
        {"BipolarCurve", BipolarCurve, 127, 1.0f},
        {"BipolarCurve", BipolarCurve, 0, -1.0f},
        {"ExpFromZeroCurve", ExpFromZeroCurve, 0, 0.0f},
        {"ExpFromZeroCurve", ExpFromZeroCurve, 1, 1.0f / 16384, kFloat},
        {"ExpFromZeroCurve", ExpFromZeroCurve, 127, 1.0f, kFloat},
        {"FadeCurve", FadeCurve, 0, 0.0f},
        {"FadeCurve", FadeCurve, 127, 1.0f, kFloat},
        {"LfoRateCurve", LfoRateCurve, 0, 0.1f, kFloat},
        {"LfoRateCurve", LfoRateCurve, 127, 10.0f, kFloat},
        {"RateFactorCurve", RateFactorCurve, 0, 0.25f, kFloat},
        {"RateFactorCurve", RateFactorCurve, 64, 1.0f, kFloat},
        {"RateFactorCurve", RateFactorCurve, 127, 4.0f, kFloat},
        {"GainCurve", GainCurve, 0, 0.25f},
        {"GainCurve", GainCurve, 1, 0.25f},
        {"GainCurve", GainCurve, 128, 0.0f}, // flat between 0 and 1
        {"GainCurve", GainCurve, 127, 4.0f, kFloat},
        {"MillisecondCurve", MillisecondCurve, 127, 5000.0f, kFloat},
        {"GrainCountCurve", GrainCountCurve, 127, 31.0f, kFloat},
        {"ExpOneToHundredCurve", ExpOneToHundredCurve, 127, 100.0f, kFloat},
        {"BitLevelCurve", BitLevelCurve, 0, 4.0f, kFloat},
        {"BitLevelCurve", BitLevelCurve, 127, 65536.0f, kNear, 1.0f},
        {"WideBitLevelCurve", WideBitLevelCurve, 127, 16777216.0f, kNear, 64.0f},
        {"FallingBitLevelCurve", FallingBitLevelCurve, 0, 4096.0f, kNear, 0.01f},
        {"FallingBitLevelCurve", FallingBitLevelCurve, 127, 2.0f, kNear, 1e-5f},
        {"EqualPowerCurve", EqualPowerCurve, 127, 1.0f, kFloat},
        {"SqrtCurve", SqrtCurve, 127, 1.0f, kFloat},
        {"DecimationCutoffCurve", DecimationCutoffCurve, 0, static_cast<float>(std::tan(0.49 * M_PI)), kFloat},
        {"DecimationCutoffCurve2", DecimationCutoffCurve2, 128, 0.0f},
        {"WideRateCurve", WideRateCurve, 0, 0.01f, kFloat},
        {"WideRateCurve", WideRateCurve, 254, 100.0f, kFloat},
        {"WideRateCurve", WideRateCurve, 256 + 254, 0.0f},
        {"WideRateCurve", WideRateCurve, 256 + 10, (WideRateCurve[11] - WideRateCurve[10]) / 64, kFloat},
    });
    // every slope is the rule's, last slope 0
    for (const float* t : {LinearCurve, BipolarCurve, FadeCurve, GainCurve, LfoRateCurve, BitLevelCurve})
    {
        for (int i = 0; i < 127; ++i)
            ASSERT_FLOAT_EQ(t[128 + i], (t[i + 1] - t[i]) / 128) << i;
        ASSERT_EQ(t[255], 0.0f);
    }
}

TEST_F(StaticTables, SampleHoldSteps)
{
    // Positions 640 to 767 all read entry 5, which holds only if the slope of that entry is 0; a
    // sloped entry would turn the steps into a ramp.
    for (int p = 128 * 5; p < 128 * 6; ++p)
        ASSERT_EQ(Read128(SampleHoldCurve, p), SampleHoldCurve[5]);
    EXPECT_FLOAT_EQ(SampleHoldCurve[0], 1.0f);
    EXPECT_FLOAT_EQ(SampleHoldCurve[127], 32.0f);
}

TEST_F(StaticTables, PrimesAndRatios)
{
    struct SPrime { int index; int expected; };
    // An index that is prime returns itself, as 5 and 8191 do; otherwise the next prime below is
    // returned, as 8179 for 8190.
    for (const SPrime& c : {SPrime{4, 3}, SPrime{5, 5}, SPrime{8191, 8191}, SPrime{8190, 8179}})
        EXPECT_EQ(PrimeAtMostTable[c.index], c.expected) << c.index;
    // The ratio tables are centred at 128: 12 entries above the centre of the semitone table is an
    // octave, 100 entries in the cent table is a semitone, and 64 entries in the fine table is
    // half a semitone. The crossfade tables interleave two weights per position, so position 64
    // has its second weight at 2 * 64 + 1.
    ExpectAnchors({
        {"SemitoneRatioTable", SemitoneRatioTable, 128, 1.0f},
        {"SemitoneRatioTable", SemitoneRatioTable, 140, 2.0f, kFloat},
        {"CentRatioTable", CentRatioTable, 128 + 100, static_cast<float>(std::pow(2.0, 1.0 / 12)), kFloat},
        {"FineRatioTable", FineRatioTable, 128 + 64, static_cast<float>(std::pow(2.0, 0.5 / 12)), kFloat},
        {"SubCentRatioTable", SubCentRatioTable, 0, 1.0f},
        {"SyncMultipliers", SyncMultipliers, 4, 1.0f},
        {"SyncMultipliers", SyncMultipliers, 0, 1.0f / 16},
        {"HannXfadePairs", HannXfadePairs, 0, 1.0f, kFloat},
        {"HannXfadePairs", HannXfadePairs, 1, 0.0f, kNear, 1e-7f},
        {"LinearXfadePairs", LinearXfadePairs, 2 * 64 + 1, 0.25f, kFloat},
    });
    // The reciprocal of entry 3 sits 16 places further on, so a ratio can be undone with a
    // multiplication.
    EXPECT_FLOAT_EQ(SubCentRatioTable[16 + 3] * SubCentRatioTable[3], 1.0f);
    // Index 4 is 1 and index 11 is 128, which is 2^7; the entries after it stay at that limit.
    for (int i = 11; i < 16; ++i)
    {
        EXPECT_EQ(SyncMultipliers[i], 128.0f);
        EXPECT_EQ(SyncDivisors[i], 1.0f / 128);
    }
    EXPECT_DOUBLE_EQ(SyncModeMultipliers[1], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(SyncModeDivisors[2], 1.0 / 3.0);
}

TEST_F(StaticTables, CurveSets)
{
    for (int c = 0; c < 17; ++c)
    {
        const float* t = ModulationCurveTables[c];
        EXPECT_NEAR(t[0], 0.0f, 1e-6f) << c;
        EXPECT_NEAR(t[1024], 1.0f, 1e-6f) << c;
        // Entry 1025 repeats the last point, so interpolating from 1024 with its neighbour still
        // gives the end value.
        EXPECT_EQ(t[1025], t[1024]) << c;
        for (int i = 1; i <= 1024; ++i)
            ASSERT_GE(t[i], t[i - 1]) << c << " " << i;
    }
    // curve 8 is linear; mirrors are concave twins
    for (int i = 0; i <= 1024; ++i)
    {
        // A mirrored curve is its partner turned half round about the middle: at i = 0 curve 16 is
        // 1 - curve 0 at 1024, which is 0.
        ASSERT_FLOAT_EQ(ModulationCurveSet[8][i], i / 1024.0f);
        ASSERT_NEAR(ModulationCurveSet[16][i], 1.0f - ModulationCurveSet[0][1024 - i], 1e-6f);
        ASSERT_NEAR(EnvelopeCurveSet[7][i], 1.0f - EnvelopeCurveSet[1][1024 - i], 1e-6f);
    }
    // Curve 0 is already past one half at its second point and full at point 16, whereas curve 3
    // follows a quarter sine and reaches sin(45 degrees) halfway.
    EXPECT_FLOAT_EQ(EnvelopeCurveSet[0][1], 0.51f);
    EXPECT_EQ(EnvelopeCurveSet[0][16], 1.0f);
    EXPECT_NEAR(EnvelopeCurveSet[3][512], std::sin(M_PI / 4), 1e-6);
    // shape sets: guard entries repeat point 2047
    for (int c = 0; c < 9; ++c)
    {
        EXPECT_EQ(ShapeCurveSetA[c][2048], ShapeCurveSetA[c][2047]);
        EXPECT_EQ(ShapeCurveSetA[c][2049], ShapeCurveSetA[c][2047]);
        EXPECT_EQ(ShapeCurveSetB[c][2049], ShapeCurveSetB[c][2047]);
        EXPECT_NEAR(ShapeCurveSetA[c][0], 0.0f, 1e-6f);
        EXPECT_NEAR(ShapeCurveSetB[c][2047], 1.0f, 0.05f) << c;
    }
    // Exactly 0.5 at 1024 means that x runs in steps of 1/2048, not 1/2047, so point 2047 is one
    // step short of the full range.
    EXPECT_FLOAT_EQ(ShapeCurveSetA[4][1024], 0.5f);
}

TEST_F(StaticTables, PairAndShapeTables)
{
    // Entries 2 * i and 2 * i + 1 are the two weights at position i. In table 0 both weights are 1
    // at position 1024, so neither side is attenuated there.
    EXPECT_EQ(CrossfadePairTables[1][2 * 500], 1.0f);
    EXPECT_NEAR(CrossfadePairTables[0][2 * 1024], 1.0f, 1e-6f);
    EXPECT_NEAR(CrossfadePairTables[0][2 * 1024 + 1], 1.0f, 1e-6f);
    EXPECT_NEAR(CrossfadePairTables[2][0], 1.0f, 1e-6f);
    EXPECT_EQ(CrossfadePairTables[2][2 * 1025], CrossfadePairTables[2][2 * 1024]);
    // Curve 1 is the identity: 2048 steps of 32 cover the phase range of 65536, and the curves 0
    // and 2 meet it at both ends and in the middle.
    for (int i = 0; i <= 2048; ++i)
        ASSERT_EQ(PhaseShapeCurves[1][i], 32.0f * i);
    for (int c : {0, 2})
    {
        EXPECT_EQ(PhaseShapeCurves[c][0], 0.0f);
        EXPECT_EQ(PhaseShapeCurves[c][2048], 65536.0f);
        EXPECT_EQ(PhaseShapeCurves[c][1024], 32768.0f);
    }
    EXPECT_EQ(WindowShapeTables[0][0], 1.0f);
    EXPECT_EQ(WindowShapeTables[2][0], 0.0f);
    // The peak falls between points 1023 and 1024, so both read 1023/1024 and neither reaches 1.
    EXPECT_EQ(WindowShapeTables[3][1023], 1023.0f / 1024);
    EXPECT_EQ(WindowShapeTables[3][1024], 1023.0f / 1024);
    EXPECT_EQ(WindowShapeTables[4][0], 1.0f);
    for (int t = 0; t < 5; ++t)
        EXPECT_EQ(WindowShapeTables[t][2048], 0.0f);
}

// Entries are phase * 8 + tap. A read at phase 0 passes the sample at tap 3 through unchanged.
// Phase 128 of 256 is halfway between two samples, where taps 3 and 4 are equally far away and
// need equal weights.
TEST_F(StaticTables, SincKernel)
{
    // phase 0: 1 at tap 3, zero crossings elsewhere
    EXPECT_FLOAT_EQ(SincTable8[3], 1.0f);
    for (int t : {0, 1, 2, 4, 5, 6, 7})
        EXPECT_NEAR(SincTable8[t], 0.0f, 1e-6f) << t;
    // symmetry: phase p tap t equals phase 256-p tap 7-t's neighbour distance
    EXPECT_FLOAT_EQ(SincTable8[128 * 8 + 3], SincTable8[128 * 8 + 4]);
}

TEST_F(StaticTables, ShaperTables)
{
    // Inputs from -4 to 4 cover 2048 steps, 256 per unit with 0 at 1024. The stored values are
    // divided by 4096 in advance, so a reader can weight them with a 12-bit fraction and needs no
    // division.
    EXPECT_FLOAT_EQ(ShaperTables[1][2 * 2048], static_cast<float>(std::atan(4.0) / 4096));
    // The second entry of a pair is the first entry of the next pair, so one pair holds both ends
    // of a segment. The last pair has no successor and repeats itself.
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(ShaperTables[0][2 * i + 1], ShaperTables[0][2 * i + 2]);
    EXPECT_EQ(ShaperTables[0][2 * 2048 + 1], ShaperTables[0][2 * 2048]);
    // Tables 0, 1, 3 and 4 are odd about the centre; table 2 is left out because its halves differ
    // by design.
    for (int k : {0, 1, 3, 4})
        for (int i = 1; i <= 1024; ++i)
            ASSERT_NEAR(ShaperTables[k][2 * (1024 + i)], -ShaperTables[k][2 * (1024 - i)], 1e-9f) << k << " " << i;
    // asymmetric tanh: negative half steeper
    EXPECT_GT(-ShaperTables[2][2 * (1024 - 100)], ShaperTables[2][2 * (1024 + 100)]);
    // triangle fold anchors: T(-4)=0, T(-3)=1, T(-1)=-1, T(1)=1, T(3)=-1, T(4)=0
    const int idx[] = {0, 256, 768, 1280, 1792, 2048};
    // An index is (input + 4) * 256, so -3 is 256 and 1 is 1280.
    const float val[] = {0, 1, -1, 1, -1, 0};
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(ShaperTables[4][2 * idx[j]], val[j] / 4096, 1e-9f) << j;
}

// The layer's output shaper read its table through its own clamp; the shared reader gives the
// same bits for every finite input and reads NaN at the centre instead of outside the table.
TEST_F(StaticTables, LayerShaperReadsAsItsOwnClampDidAndNaNAtCentre)
{
    const float* shaper = ShaperTables[0];
    auto ownClamp = [shaper](float x) {
        // Maps -4..4 to 0..2^23: the bits above the low 12 are the table index and the low 12 the
        // fraction. An input of 0 becomes 4194304, which is index 1024 with fraction 0.
        double scaled = static_cast<double>(x) * 1048576.0 + 4194304.0;
        // The clamp must come before the conversion, as an out-of-range double has no defined int
        // value. The upper limit 8388606 gives index 2047 with fraction 4094, so the last pair
        // read is 2047. NaN passes through the clamp, which is why this lambda is never called
        // with it below.
        scaled = std::clamp(scaled, 0.0, 8388606.0);
        const int k = static_cast<int>(scaled);
        const int i = k >> 12;
        const int f = k & 4095;
        return shaper[2 * i] * static_cast<float>(4095 - f) + shaper[2 * i + 1] * static_cast<float>(f);
    };
    // The step is no multiple of the 1/256 table spacing, so the walk meets many different
    // fractions, and it passes both limits by 1.
    for (float x = -5.0f; x <= 5.0f; x += 0.000377f)
        ASSERT_EQ(ownClamp(x), ReadPreDivided<SPreDividedWeights4095>(shaper, ShaperTablePosition(x, kLayerShaperLastPosition)))
            << x;
    for (float x : {3.999999f, 4.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()})
        EXPECT_EQ(ownClamp(x), ReadPreDivided<SPreDividedWeights4095>(shaper, ShaperTablePosition(x, kLayerShaperLastPosition)))
            << x;
    EXPECT_EQ(ShaperTablePosition(std::nanf(""), kLayerShaperLastPosition), kShaperTableCentre);
    EXPECT_EQ(ShaperTablePosition(4.0f, kLayerShaperLastPosition), kLayerShaperLastPosition);
}

TEST_F(StaticTables, CrossfadeCurvesAndImportCurves)
{
    // Each array holds two curves, starting at 0 and at 1025. Index 1024 repeats 1023 and 2049
    // repeats 2048, so each curve has 1024 points and one repeated end entry.
    ASSERT_EQ(s_crossfades.size(), 4u);
    EXPECT_EQ(s_crossfades[0][0], 0.0f);
    EXPECT_EQ(s_crossfades[0][1025], 1.0f);
    EXPECT_EQ(s_crossfades[0][1024], s_crossfades[0][1023]);
    EXPECT_EQ(s_crossfades[3][2049], s_crossfades[3][2048]);
    EXPECT_FLOAT_EQ(s_crossfades[2][512], static_cast<float>(std::sin(M_PI / 4)));
    // import curves rise from near their first point to their last
    EXPECT_NEAR(ImportCurve2[127], 6.0f, 0.1f);
    EXPECT_NEAR(ImportLevelCurve[127], 1.0f, 0.02f);
    EXPECT_NEAR(ImportLevelCurve2[0], std::pow(10.0, -43.0 / 20), 0.01);
    for (int i = 1; i < 128; ++i)
        ASSERT_GE(ImportCurve1[i], ImportCurve1[i - 1]);
}
