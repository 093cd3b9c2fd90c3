// Per-unison render state that the table oscillators keep from one sub-block to the next, and
// the constants of their fixed-point phase.
#pragma once
#include <cstdint>

constexpr int kMaxUnisonVoices = 16;
// 27-bit phase: 16.16 table samples of a 2048-sample cycle.
constexpr uint32_t kOscillatorPhaseMask = 0x7FFFFFF;
constexpr int32_t kOscillatorCycleLength = 2048;
// Band positions are 16.16 band numbers 0 ... 44.
constexpr int32_t kMaxBandPosition = 44 << 16;

struct SUnisonRenderState
{
    float pendingSampleA[kMaxUnisonVoices];  // value the next output frame emits
    float pendingSampleB[kMaxUnisonVoices];  // shifted-copy value the next frame subtracts
    float previousP1Value[kMaxUnisonVoices]; // float shape parameter; 0 means none
    float vaState[kMaxUnisonVoices];         // kept for the VA oscillator
    int32_t previousPhaseOffset[kMaxUnisonVoices];  // negative means none
    int32_t wavetableState[kMaxUnisonVoices];       // kept for the wavetable oscillator
    int32_t previousShapePosition[3][kMaxUnisonVoices]; // 0 means none
    int32_t previousWarpAmount[kMaxUnisonVoices];   // negative means none
    int32_t previousIncrement[kMaxUnisonVoices];    // negative means none
    float startPhase[kMaxUnisonVoices];
    int32_t phase[kMaxUnisonVoices];
    int32_t syncPhase[kMaxUnisonVoices];
    uint32_t voiceRandom[kMaxUnisonVoices];
    float previousLevel[kMaxUnisonVoices];
    float previousPan[kMaxUnisonVoices]; // negative means none

    // The reset of construction, retrigger and stop; phases and random words are left alone.
    void ResetVoice(int u)
    {
        pendingSampleA[u] = 0.0f;
        pendingSampleB[u] = 0.0f;
        previousP1Value[u] = 0.0f;
        vaState[u] = -1.0f;
        previousPhaseOffset[u] = -1;
        wavetableState[u] = -1;
        previousShapePosition[0][u] = 0;
        previousShapePosition[1][u] = 0;
        previousShapePosition[2][u] = 0;
        previousWarpAmount[u] = -1;
        previousIncrement[u] = 0;
        previousLevel[u] = 0.0f;
        previousPan[u] = -1.0f;
    }
};
