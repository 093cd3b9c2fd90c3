#include "dsp/SimdDispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
ESimdLevel DetectLevel() { return ChooseSimdLevel(std::getenv("VELMORA3_SIMD"), IsAvx2Available()); }

std::atomic<int>& LevelCell()
{
    static std::atomic<int> level{static_cast<int>(DetectLevel())};
    return level;
}

// Chosen while the program starts, not at the first render on the audio thread.
const bool g_chosen = (LevelCell(), true);
}  // namespace

ESimdLevel ChooseSimdLevel(const char* forced, bool avx2Available)
{
    if (forced && (std::strcmp(forced, "sse2") == 0 || std::strcmp(forced, "SSE2") == 0))
        return ESimdLevel::Sse2;
    return avx2Available ? ESimdLevel::Avx2 : ESimdLevel::Sse2;
}

bool IsAvx2Available()
{
    // The compiler's check covers the operating system's saving of the wide registers too.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

ESimdLevel GetSimdLevel() { return static_cast<ESimdLevel>(LevelCell().load(std::memory_order_relaxed)); }

void SetSimdLevelForTesting(ESimdLevel level)
{
    if (level == ESimdLevel::Avx2 && !IsAvx2Available())
        level = ESimdLevel::Sse2;
    LevelCell().store(static_cast<int>(level), std::memory_order_relaxed);
}

const char* GetSimdLevelName(ESimdLevel level) { return level == ESimdLevel::Avx2 ? "avx2" : "sse2"; }
