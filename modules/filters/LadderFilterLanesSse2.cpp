// The ladder filters' voice-group loops on the baseline instruction set: a register of the loop
// is a pair of SSE registers (four voices), two of them keep eight voices in flight.
#include <cstdint>

#include "modules/filters/FilterLaneRegistersSse2.h"
#include "modules/filters/LadderFilterLanes.h"

namespace
{
using V = SLaneRegisters;
#include "modules/filters/LadderFilterLaneLoop.h"
}  // namespace

const SLadderLaneKernels& GetLadderLaneKernelsSse2() { return g_ladderKernels; }

const SLadderLaneKernels& GetLadderLaneKernels(ESimdLevel level)
{
    return level == ESimdLevel::Avx2 ? GetLadderLaneKernelsAvx2() : GetLadderLaneKernelsSse2();
}

const SLadderLaneKernels& GetLadderLaneKernels() { return GetLadderLaneKernels(GetSimdLevel()); }
