// The note lock of a tuning scale: keys move down onto the nearest degree, relative to the
// root, also below the root (where a plain remainder would be negative).
#include <gtest/gtest.h>

#include <vector>

#include "samples/Scale.h"

namespace
{
CScale* Major()
{
    const float cents[] = {0.0f, 200.0f, 400.0f, 500.0f, 700.0f, 900.0f, 1100.0f, 1200.0f};
    return new CScale("Major", nullptr, "", 7, cents, 0, nullptr, 0);
}

TEST(ScaleNoteLock, DegreeMapOfAMajorScale)
{
    CScale* scale = Major();
    const int expected[12] = {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(expected[i], scale->GetSemitoneDegree(i)) << i;
    delete scale;
}

TEST(ScaleNoteLock, KeysMoveDownOntoTheScale)
{
    CScale* scale = Major();
    struct SCase
    {
        int key, root, expected;
    };
    const std::vector<SCase> cases = {
        {60, 60, 60}, {61, 60, 60}, {66, 60, 65}, {71, 60, 71}, {72, 60, 72},
        // Below the root: floored octave, non-negative semitone.
        {59, 60, 59}, {58, 60, 57}, {49, 60, 48}, {0, 62, -1}, {1, 62, 1}, {2, 62, 2},
        {127, 60, 127}, {63, 62, 62},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.expected, scale->QuantizeKey(c.key, c.root)) << c.key << " root " << c.root;
    scale->BuildKeyTables(62);
    EXPECT_EQ(-1, scale->QuantizeKey(0));
    delete scale;
}

TEST(ScaleNoteLock, ScalesOfTwelveOrMoreDegreesKeepEveryKey)
{
    std::vector<float> cents(20);
    for (int i = 0; i < 20; ++i)
        cents[size_t(i)] = float(i) * 60.0f;
    for (int count : {12, 19})
    {
        CScale scale("Wide", nullptr, "", count, cents.data(), 0, nullptr, 0);
        for (int key : {0, 37, 61, 127})
            EXPECT_EQ(key, scale.QuantizeKey(key, 60)) << count;
    }
}

TEST(ScaleNoteLock, CloseDegreesRoundToTheirSemitone)
{
    // 149 cents rounds to slot 1 (1.49 + 0.49 truncates to 1), 151 to slot 2.
    const float cents[] = {0.0f, 149.0f, 1200.0f};
    CScale low("A", nullptr, "", 2, cents, 0, nullptr, 0);
    EXPECT_EQ(1, low.GetSemitoneDegree(1));
    EXPECT_EQ(1, low.GetSemitoneDegree(2));
    const float cents2[] = {0.0f, 151.0f, 1200.0f};
    CScale high("B", nullptr, "", 2, cents2, 0, nullptr, 0);
    EXPECT_EQ(0, high.GetSemitoneDegree(1));
    EXPECT_EQ(2, high.GetSemitoneDegree(2));
}
}  // namespace
