// The digital filter's voice-group loops on the baseline instruction set: a register of the
// loop is a pair of SSE registers (four voices), two of them keep eight voices in flight.
#include <cstdint>

#include "modules/filters/FilterLaneRegistersSse2.h"
#include "modules/filters/DigitalFilterLanes.h"

namespace
{
using V = SLaneRegisters;
#include "modules/filters/DigitalFilterLaneLoop.h"
}  // namespace

const SDigitalLaneKernels& GetDigitalLaneKernelsSse2() { return g_digitalKernels; }

const SDigitalLaneKernels& GetDigitalLaneKernels(ESimdLevel level)
{
    return level == ESimdLevel::Avx2 ? GetDigitalLaneKernelsAvx2() : GetDigitalLaneKernelsSse2();
}

const SDigitalLaneKernels& GetDigitalLaneKernels() { return GetDigitalLaneKernels(GetSimdLevel()); }
