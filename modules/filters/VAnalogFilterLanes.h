// The virtual-analog filter's loops over several voices at once, single and dual: each voice's
// stereo frame takes two adjacent lanes, eight voices in flight on either path. Every lane runs
// the same IEEE operations in the same order as the one-voice loops, so a voice's output and
// states do not change by a bit whichever group it runs in.
#pragma once
#include <cstdint>

#include "dsp/SimdDispatch.h"
#include "modules/filters/VAnalogFilterBlock.h"

constexpr int kVaMaxLanes = 8;
constexpr int kVaMaxLaneFrames = 1024;

// The loops, one per analog model of the single and of the dual configuration.
enum EVaLaneLoop
{
    kVaLaneInputSaturation = 0,
    kVaLaneStageClip,
    kVaLaneStageSaturation,
    kVaLaneDualInputSaturation,
    kVaLaneDualStageClip,
    kVaLaneLoopCount
};

// Runs count blocks (2 .. the kernel's width) of the same length, at most kVaMaxLaneFrames, side
// by side; add[k] says whether block k adds into its output (else it writes it). Updates the
// cascades' states, the cutoff positions and (dual) the carried mix and input of each block as
// the one-voice loop does. The tanh models read shaper (the first shaper table).
using PFNVaLanes = void (*)(SVaBlock* const* blocks, const uint8_t* add, int count, const float* shaper);

struct SVaLaneKernels
{
    PFNVaLanes loops[kVaLaneLoopCount];
    int width;  // most voices per call
};

const SVaLaneKernels& GetVaLaneKernels(ESimdLevel level);
// The kernels of the level chosen at start-up.
const SVaLaneKernels& GetVaLaneKernels();

// One file per instruction set provides these.
const SVaLaneKernels& GetVaLaneKernelsSse2();
const SVaLaneKernels& GetVaLaneKernelsAvx2();
