// The virtual-analog filter's voice-group loops on the baseline instruction set: a register of
// the loop is a pair of SSE registers (four voices), two of them keep eight voices in flight.
#include <cstdint>

#include "modules/filters/FilterLaneRegistersSse2.h"
#include "modules/filters/VAnalogFilterLanes.h"

namespace
{
using V = SLaneRegisters;
#include "modules/filters/VAnalogFilterLaneLoop.h"
}  // namespace

const SVaLaneKernels& GetVaLaneKernelsSse2() { return g_vaKernels; }

const SVaLaneKernels& GetVaLaneKernels(ESimdLevel level)
{
    return level == ESimdLevel::Avx2 ? GetVaLaneKernelsAvx2() : GetVaLaneKernelsSse2();
}

const SVaLaneKernels& GetVaLaneKernels() { return GetVaLaneKernels(GetSimdLevel()); }
