// What the filters' voice-group loop tests share: the vector paths this processor can compare,
// bit comparisons of outputs and states, and the check that the dispatch follows the path a test
// chooses.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"

namespace lanetest
{
// The loops read the shaper and curve tables.
class LaneTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { BuildStaticTables(); }
};

// The baseline path always, AVX2 where the processor has it.
inline std::vector<ESimdLevel> LevelsToCompare()
{
    std::vector<ESimdLevel> levels = {ESimdLevel::Sse2};
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    else
        std::printf("this processor has no AVX2: only the baseline path is compared\n");
    return levels;
}

inline bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// The same bits, except that any two non-numbers count as equal: which NaN a sum of non-numbers
// leaves depends on the order the compiler gives a commutative operation's operands.
inline bool SameBitsOrBothNaN(const float* x, const float* y, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(x + i, y + i, sizeof(float)) != 0 && !(std::isnan(x[i]) && std::isnan(y[i])))
            return false;
    return true;
}

// chosen() gives the dispatched kernel: the baseline's on SSE2, AVX2's on AVX2 when the processor
// has it (the baseline's again when it has not).
template <class Kernel, class Chosen>
void ExpectDispatchFollowsTheLevel(Chosen chosen, Kernel sse2, Kernel avx2)
{
    const ESimdLevel before = GetSimdLevel();
    SetSimdLevelForTesting(ESimdLevel::Sse2);
    EXPECT_EQ(sse2, chosen());
    SetSimdLevelForTesting(ESimdLevel::Avx2);
    EXPECT_EQ(IsAvx2Available() ? avx2 : sse2, chosen());
    SetSimdLevelForTesting(before);
}
}  // namespace lanetest
