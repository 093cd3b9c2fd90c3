// Whole numbers (segment counts, grid divisions, switches) as the displays' bound values hold
// them: a continuous parameter of 128 steps keeps the number as its step, the value times 127;
// a list or switch as the value itself. The engine reads the step.
#pragma once
#include "presettree/Parameter.h"

#include <algorithm>
#include <cmath>

inline int StepOfValue(const CParameter* p, float value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::clamp(value, -1.0e5f, 1.0e5f);
    if (p && p->IsContinuousType())
        return p->ToInternal(value) >> kParameterStepShift;
    return int(value);
}

inline float ValueOfStep(const CParameter* p, int step)
{
    if (p && p->IsContinuousType())
    {
        const int32_t full = p->ToInternal(1.0f);
        return full > 0 ? float(step << kParameterStepShift) / float(full) : float(step);
    }
    return float(step);
}
