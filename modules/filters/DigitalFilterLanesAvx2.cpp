// The digital filter's voice-group loops for processors with AVX2: four voices per register,
// groups of up to eight. Built with AVX2 for this file alone (no fused multiply-add), and only
// called when the processor has it.
#include <cstdint>

#include "modules/filters/FilterLaneRegistersAvx2.h"
#include "modules/filters/DigitalFilterLanes.h"

namespace
{
using V = SLaneRegisters;
#include "modules/filters/DigitalFilterLaneLoop.h"
}  // namespace

const SDigitalLaneKernels& GetDigitalLaneKernelsAvx2() { return g_digitalKernels; }
