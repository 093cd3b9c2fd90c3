// The digital filter's sample loops over several voices at once: each voice's stereo frame
// takes two adjacent lanes, eight voices in flight on either path. Every lane runs the same IEEE
// operations in the same order as the one-voice loop, so a voice's output and states do not
// change by a bit whichever group it runs in. The high-pass runs its recursion in lanes of
// doubles, as the one-voice loop runs it in double precision.
#pragma once
#include <cstdint>

#include "dsp/SimdDispatch.h"
#include "modules/filters/DigitalFilterBlock.h"

constexpr int kDigitalMaxLanes = 8;
constexpr int kDigitalMaxLaneFrames = 1024;

// The loops: one per fixed response (low-, high-, band-pass, band-reject), each with one or two
// sections, plain or shelving (index response x 4 + two sections x 2 + shelving), then the morph
// with one or two sections, then the dual type.
constexpr int kDigitalLaneMorph = 16;
constexpr int kDigitalLaneDual = 18;
constexpr int kDigitalLaneLoopCount = 19;
// The loop of a response (EDigitalResponse) and its options, or -1 for one that has none.
constexpr int DigitalLaneLoop(int response, bool twoSections, bool shelving)
{
    if (response == kDigitalMorph)
        return shelving ? -1 : kDigitalLaneMorph + (twoSections ? 1 : 0);
    if (response < kDigitalLowPass || response > kDigitalBandReject)
        return -1;
    return response * 4 + (twoSections ? 2 : 0) + (shelving ? 1 : 0);
}

// Runs count blocks (2 .. the kernel's width) of the same length, at most kDigitalMaxLaneFrames,
// side by side; add[k] says whether block k adds into its output (else it writes it). Updates
// each block's channel states and limiter envelope as the one-voice loop does.
using PFNDigitalLanes = void (*)(SDigitalBlock* const* blocks, const uint8_t* add, int count);

struct SDigitalLaneKernels
{
    PFNDigitalLanes loops[kDigitalLaneLoopCount];
    int width;  // most voices per call
};

const SDigitalLaneKernels& GetDigitalLaneKernels(ESimdLevel level);
// The kernels of the level chosen at start-up.
const SDigitalLaneKernels& GetDigitalLaneKernels();

// One file per instruction set provides these.
const SDigitalLaneKernels& GetDigitalLaneKernelsSse2();
const SDigitalLaneKernels& GetDigitalLaneKernelsAvx2();
