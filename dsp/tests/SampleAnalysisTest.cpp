/*
 * Runs crossing search, crossing lists, cycle lengths, period detection and a band-pass on small
 * synthetic signals whose answers follow from how they were built. The crossing tests set sign
 * changes at chosen frames and compare frame indices; the sine tests judge by period, spacing or
 * level. A rising crossing is named by its last negative frame, so a sign change between frames
 * 990 and 991 is reported as 990. Each test builds its own signal, so their order does not matter.
 */
#include "dsp/SampleAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Stereo frames with rising crossings of the first channel exactly at the listed frames.
std::vector<float> StereoWithCrossings(int frames, std::initializer_list<int> crossings)
{
    // One frame more than the count is allocated, so the frame at index frames can still be read
    // as the successor of the last one.
    std::vector<float> s(2 * (frames + 1), 0.5f);
    // Frames c - 3 to c turn negative and frame c + 1 stays at 0.5. Crossings must lie at least
    // five frames apart, or their negative runs join into one.
    for (int c : crossings)
        for (int k = c - 3; k <= c; ++k)
            if (k >= 0)
                s[2 * k] = -0.5f;
    for (int k = 0; k <= frames; ++k)
        s[2 * k + 1] = -1.0f; // the second channel never counts
    return s;
}
} // namespace

TEST(SampleAnalysis, NearestCrossingComparesFrameDistances)
{
    // From 1000 the distances are 10 back and 5 forward; from 996 they are 6 back and 9 forward.
    auto s = StereoWithCrossings(2000, {990, 1005});
    EXPECT_EQ(FindNearestRisingCrossing(s.data(), 2000, 2, 1000), 1005);
    EXPECT_EQ(FindNearestRisingCrossing(s.data(), 2000, 2, 996), 990);
    // Ties go forward.
    auto t = StereoWithCrossings(2000, {990, 1010});
    EXPECT_EQ(FindNearestRisingCrossing(t.data(), 2000, 2, 1000), 1010);
}

TEST(SampleAnalysis, FrameZeroStandsInWhenNothingBefore)
{
    auto s = StereoWithCrossings(200, {25});
    // Frame 0 counts as a position 5 frames back and beats the crossing 20 frames ahead. Starting
    // at frame 0 leaves nothing behind, so 25 wins on the next line.
    EXPECT_EQ(FindNearestRisingCrossing(s.data(), 200, 2, 5), 0);
    EXPECT_EQ(FindNearestRisingCrossing(s.data(), 200, 2, 0), 25);
    std::vector<float> flat(101, 0.5f);
    // Without a crossing the forward search ends at the count itself: 100 is 10 frames away, frame
    // 0 is 90 away.
    EXPECT_EQ(FindNearestRisingCrossing(flat.data(), 100, 1, 90), 100);
    EXPECT_EQ(FindNextRisingCrossing(flat.data(), 100, 1, 10), 100);
    EXPECT_EQ(FindPreviousRisingCrossing(flat.data(), 100, 1, 50), 0);
    EXPECT_EQ(FindPreviousRisingCrossing(flat.data(), 100, 1, 0), -1);
    EXPECT_EQ(FindPreviousRisingCrossing(s.data(), 200, 2, 100), 25);
    // The fallback position has no next frame to interpolate with.
    EXPECT_EQ(FindNearestRisingCrossingFraction(flat.data(), 100, 1, 90), 100.0f);
}

TEST(SampleAnalysis, CrossingFractionInterpolates)
{
    // The sign changes between frame 2 (-0.25) and frame 3 (0.75); the straight line meets zero at
    // 0.25 / (0.25 + 0.75), hence 2.25.
    std::vector<float> s = {0.3f, 0.2f, -0.25f, 0.75f, 0.5f};
    EXPECT_FLOAT_EQ(FindNearestRisingCrossingFraction(s.data(), 4, 1, 2), 2.25f);
    std::vector<float> z = {1.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_EQ(FindNextRisingCrossing(z.data(), 3, 1, 0), 3); // zero never forms a rising crossing
}

TEST(SampleAnalysis, CrossingListHonoursDistanceAndMaximum)
{
    std::vector<float> s(1000);
    // The half-sample shift keeps samples off exact zero and puts the rises between 49 and 50, 99
    // and 100, and so on.
    for (int i = 0; i < 1000; ++i)
        s[i] = static_cast<float>(std::sin(2 * kPi * (i + 0.5) / 50.0));
    int32_t positions[32];
    // Goes in as the capacity of positions and comes back as the number of entries written.
    int32_t maximum = 32;
    FindRisingCrossingList(s.data(), 1000, positions, maximum, 0, 1);
    ASSERT_GT(maximum, 10);
    for (int i = 0; i < maximum; ++i)
        EXPECT_EQ((positions[i] + 1) % 50, 0) << positions[i];
    // Rises are 50 frames apart, so a minimum of 120 rules out the next two and leaves gaps of 150
    // or more.
    int32_t spaced = 32;
    FindRisingCrossingList(s.data(), 1000, positions, spaced, 120, 1);
    for (int i = 1; i < spaced; ++i)
        EXPECT_GE(positions[i] - positions[i - 1], 120);
    int32_t few = 3;
    FindRisingCrossingList(s.data(), 1000, positions, few, 0, 1);
    EXPECT_EQ(few, 3);
    int32_t back = 4;
    // With the last argument 0 the list runs from the end backwards, so positions descend.
    FindRisingCrossingList(s.data(), 1000, positions, back, 0, 0);
    EXPECT_EQ(back, 4);
    EXPECT_GT(positions[0], positions[1]);
}

TEST(SampleAnalysis, CycleBetweenCrossingsOfASine)
{
    // The first zero crossing is a falling one for phases 0.1 and 2.0 and a rising one for 3.5,
    // which is why the check below accepts both directions.
    for (double phase : {0.1, 2.0, 3.5})
    {
        std::vector<float> s(400);
        for (int i = 0; i < 400; ++i)
            s[i] = static_cast<float>(std::sin(2 * kPi * i / 100.0 + phase));
        float start = -1, length = -1;
        // The call passes 95 although the true period is 100 samples; the length must follow the
        // signal.
        ASSERT_TRUE(FindCycleBetweenCrossings(s.data(), 400, 95, start, length));
        EXPECT_NEAR(length, 100.0f, 0.05f) << phase;
        const int i = static_cast<int>(start);
        EXPECT_TRUE((s[i] <= 0 && s[i + 1] > 0) || (s[i] >= 0 && s[i + 1] < 0));
    }
    std::vector<float> s(50, 0.5f);
    // The 7s are markers that show a failed search leaves the start output alone.
    float a = 7, b = 7;
    EXPECT_FALSE(FindCycleBetweenCrossings(s.data(), 50, 10, a, b));
    EXPECT_EQ(a, 7.0f);
}

TEST(SampleAnalysis, AmdfFindsThePeriod)
{
    std::vector<float> s(4000);
    // The third partial fits three times into 100 samples, so the sum still repeats exactly at lag
    // 100.
    for (int i = 0; i < 4000; ++i)
        s[i] = static_cast<float>(std::sin(2 * kPi * i / 100.0) + 0.4 * std::sin(2 * kPi * 3 * i / 100.0));
    EXPECT_EQ(FindPeriodByAmdf(s.data(), 4000, 1000, 95, 105), 100);
    std::vector<float> loud(400, 0.0f);
    for (int i = 0; i < 400; ++i)
        loud[i] = (i % 2) ? 3000.0f : -3000.0f;
    // An odd lag pairs opposite samples, 6000 apart. With 3 as the sole lag allowed, the result is
    // 0 rather than a bad period.
    EXPECT_EQ(FindPeriodByAmdf(loud.data(), 400, 100, 3, 3), 0);
}

TEST(SampleAnalysis, BandPassKeepsTheFundamentalAndRemovesFarPartials)
{
    const int rate = 44100, n = 44100;
    std::vector<float> s(2 * n);
    for (int i = 0; i < n; ++i)
    {
        s[2 * i] = static_cast<float>(std::sin(2 * kPi * 220 * i / rate) + std::sin(2 * kPi * 3520 * i / rate) +
                                      std::sin(2 * kPi * 20 * i / rate));
        s[2 * i + 1] = 0.0f;
    }
    // The output has one value per frame, taken from two-channel input.
    auto out = BandPassAroundFrequency(s.data(), n, 2, rate, 220.0f);
    // Correlate with the fundamental over the second half.
    double c = 0, sq = 0;
    for (int i = n / 2; i < n; ++i)
    {
        sq += out[i] * out[i];
        c += out[i] * std::sin(2 * kPi * 220 * i / rate);
    }
    const double rms = std::sqrt(sq / (n / 2));
    // A unit sine has an RMS of 0.707; with all three partials left in, it would be about 1.22.
    EXPECT_NEAR(rms, std::sqrt(0.5), 0.05);
    // A unit sine in phase would give 0.5. The limit of 0.3 leaves room for phase shift, and the
    // absolute value for inversion.
    EXPECT_GT(std::fabs(c) / (n / 2), 0.3);
}
