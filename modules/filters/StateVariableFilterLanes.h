// The state-variable filter's sample loop over several voices at once: each voice's stereo
// frame takes two adjacent lanes, so one SSE register holds two voices and one AVX2 register
// four; up to eight voices are in flight on either path. Every lane runs the same IEEE operations in the same order as the one-voice loop, so a
// voice's output and states do not change by a bit whichever group it runs in.
#pragma once
#include <cstdint>

#include "dsp/SimdDispatch.h"
#include "modules/filters/StateVariableFilterBlock.h"

constexpr int kSvfMaxLanes = 8;
constexpr int kSvfMaxLaneFrames = 1024;

// Runs count blocks (2 .. the kernel's width) of the same length, at most kSvfMaxLaneFrames,
// side by side; add[k] says whether block k adds into its output (else it writes it). Updates
// the states, position and gain of each block as the one-voice loop does. The table loop reads
// the two shaper tables given; the cubic loop ignores them.
using PFNSvfLanes = void (*)(SSvfBlock* const* blocks, const uint8_t* add, int count, const float* bandTable,
                             const float* outputTable);

struct SSvfLaneKernels
{
    PFNSvfLanes cubic;
    PFNSvfLanes table;
    int width;  // most voices per call
};

const SSvfLaneKernels& GetSvfLaneKernels(ESimdLevel level);
// The kernels of the level chosen at start-up.
const SSvfLaneKernels& GetSvfLaneKernels();

// One file per instruction set provides these.
const SSvfLaneKernels& GetSvfLaneKernelsSse2();
const SSvfLaneKernels& GetSvfLaneKernelsAvx2();
