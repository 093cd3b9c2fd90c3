// Which vector instruction set the sample loops use: chosen once, at the first question, from
// the processor; VELMORA3_SIMD=sse2 in the environment keeps the baseline path (for tests and
// for comparing the two paths by ear or by bits).
#pragma once

enum class ESimdLevel
{
    Sse2 = 0,
    Avx2 = 1,
};

// The level the dispatched loops run at.
ESimdLevel GetSimdLevel();
// What the processor (and its operating system) can run, regardless of the environment.
bool IsAvx2Available();
// The start-up choice from the environment's value (null when unset) and the processor.
ESimdLevel ChooseSimdLevel(const char* forced, bool avx2Available);
// Tests run each path in turn; a level the processor cannot run falls back to the baseline.
// Not for the audio path: the level is read without a lock.
void SetSimdLevelForTesting(ESimdLevel level);
const char* GetSimdLevelName(ESimdLevel level);
