// The plain table read of a unison stack side by side: several unison voices of one oscillator
// in the lanes of a register, each lane running the same IEEE operations in the same order as
// the one-voice loop, and the lanes added into the block one after another in unison order, so
// the output and every voice's state equal the one-voice loop's to the bit.
#pragma once
#include <cstdint>

#include "dsp/SimdDispatch.h"

// One unison voice of the free-running plain kernel, ready to run: what the one-voice loop
// would start with. The run leaves the voice's phase and pending value in place.
struct STableLaneVoice
{
    const float* tables;      // the voice's band-table set
    uint32_t phase;           // 27-bit phase, masked
    uint32_t increment, step; // 16.16 table samples per frame and its per-frame change
    int32_t position;         // band position (16.16), at the block start
    int32_t positionStep;     // per frame; 0 holds it
    float gainLeft, stepLeft, gainRight, stepRight;
    float pending;            // the value the next frame emits
};

// Runs count voices (1 ... width) over frames frames; the first writes the block when write is
// set, every other voice adds, in the order given.
using PFNTableLanes = void (*)(STableLaneVoice* voices, int count, float* out, int32_t frames, bool write);

struct STableLaneKernels
{
    PFNTableLanes run;
    int width;
};

const STableLaneKernels& GetTableLaneKernels(ESimdLevel level);
// The kernels of the level chosen at start-up.
const STableLaneKernels& GetTableLaneKernels();

// One file per instruction set provides these.
const STableLaneKernels& GetTableLaneKernelsSse2();
const STableLaneKernels& GetTableLaneKernelsAvx2();
