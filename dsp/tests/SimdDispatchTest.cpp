// The start-up choice of the vector path: the processor decides unless the environment asks for
// the baseline; a test's request for a path the processor lacks falls back to the baseline.
#include <gtest/gtest.h>

#include "dsp/SimdDispatch.h"

TEST(SimdDispatch, TheEnvironmentForcesTheBaselineAndTheProcessorDecidesOtherwise)
{
    struct SCase
    {
        const char* forced;
        bool avx2;
        ESimdLevel expected;
    };
    const SCase cases[] = {
        {nullptr, true, ESimdLevel::Avx2},   {nullptr, false, ESimdLevel::Sse2}, {"sse2", true, ESimdLevel::Sse2},
        {"SSE2", true, ESimdLevel::Sse2},    {"avx2", true, ESimdLevel::Avx2},   {"avx2", false, ESimdLevel::Sse2},
        {"", true, ESimdLevel::Avx2},        {"sse", true, ESimdLevel::Avx2},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ChooseSimdLevel(c.forced, c.avx2), c.expected)
            << (c.forced ? c.forced : "(unset)") << " avx2 " << c.avx2;
}

TEST(SimdDispatch, TestsSwitchPathsAndNeverGetOneTheProcessorLacks)
{
    const ESimdLevel before = GetSimdLevel();
    SetSimdLevelForTesting(ESimdLevel::Sse2);
    EXPECT_EQ(GetSimdLevel(), ESimdLevel::Sse2);
    SetSimdLevelForTesting(ESimdLevel::Avx2);
    EXPECT_EQ(GetSimdLevel(), IsAvx2Available() ? ESimdLevel::Avx2 : ESimdLevel::Sse2);
    EXPECT_STREQ(GetSimdLevelName(ESimdLevel::Sse2), "sse2");
    EXPECT_STREQ(GetSimdLevelName(ESimdLevel::Avx2), "avx2");
    SetSimdLevelForTesting(before);
}
