// The ladder filters' sample loops over several voices at once: each voice's stereo frame takes
// two adjacent lanes, eight voices in flight on either path. Every lane runs the same IEEE
// operations in the same order as the one-voice loops, so a voice's output and states do not
// change by a bit whichever group it runs in.
#pragma once
#include <cstdint>

#include "dsp/SimdDispatch.h"
#include "modules/filters/LadderFilterBlock.h"

constexpr int kLadderMaxLanes = 8;
constexpr int kLadderMaxLaneFrames = 1024;

// The loops, one per model of the transistor and the diode ladder.
enum ELadderLaneLoop
{
    kLadderLaneInputSaturation = 0,
    kLadderLaneStageClip,
    kLadderLaneStageSaturation,
    kDiodeLaneInputClip,
    kDiodeLaneInputSaturation,
    kLadderLaneLoopCount
};

// Runs count blocks (2 .. the kernel's width) of the same length, at most kLadderMaxLaneFrames,
// side by side; add[k] says whether block k adds into its output (else it writes it). Updates
// the states and position of each block as the one-voice loop does. The tanh models read
// shaper (the first shaper table).
using PFNLadderLanes = void (*)(SLadderBlock* const* blocks, const uint8_t* add, int count, const float* shaper);

struct SLadderLaneKernels
{
    PFNLadderLanes loops[kLadderLaneLoopCount];
    int width;  // most voices per call
};

const SLadderLaneKernels& GetLadderLaneKernels(ESimdLevel level);
// The kernels of the level chosen at start-up.
const SLadderLaneKernels& GetLadderLaneKernels();

// One file per instruction set provides these.
const SLadderLaneKernels& GetLadderLaneKernelsSse2();
const SLadderLaneKernels& GetLadderLaneKernelsAvx2();
