// The plain table read of a unison stack side by side: several unison voices of one oscillator
// in the lanes of a register, each lane running the same IEEE operations in the same order as
// the one-voice loop, and the lanes added into the block one after another in unison order, so
// the output and every voice's state equal the one-voice loop's to the bit.
#pragma once
#include <cstdint>

#include "dsp/BandLevels.h"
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

// The lanes' starting values as arrays a register loads whole. Lanes past the count repeat the
// first voice: they read valid memory and are never added.
template <int Width>
struct STableLaneArrays
{
    alignas(32) uint32_t phase[Width], increment[Width], step[Width], length[Width];
    alignas(32) int32_t position[Width], positionStep[Width], band[Width], offset[Width];
    alignas(32) float gl[Width], sl[Width], gr[Width], sr[Width], pending[Width], fraction[Width];
    const float* base[Width];

    void Load(const STableLaneVoice* v, int lanes, bool glide)
    {
        for (int l = 0; l < Width; ++l)
        {
            const STableLaneVoice& s = v[l < lanes ? l : 0];
            phase[l] = s.phase;
            increment[l] = s.increment;
            step[l] = s.step;
            position[l] = s.position;
            positionStep[l] = glide ? s.positionStep : 0;
            gl[l] = s.gainLeft;
            sl[l] = s.stepLeft;
            gr[l] = s.gainRight;
            sr[l] = s.stepRight;
            pending[l] = s.pending;
            band[l] = s.position >> 16;
            fraction[l] = static_cast<float>(s.position & 0xFFFF) * (1.0f / 65536.0f);
        }
        TakeBands(v, lanes);
    }
    // Each lane's table base, offset and length for the band in band[].
    void TakeBands(const STableLaneVoice* v, int lanes)
    {
        for (int l = 0; l < Width; ++l)
        {
            base[l] = v[l < lanes ? l : 0].tables + BandLevelOffset[band[l]];
            offset[l] = BandLevelOffset[band[l]];
            length[l] = static_cast<uint32_t>(BandLevelLength[band[l]]);
        }
    }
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
