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

// A dragged value within a quarter of a grid line lands on it (a grid of `steps` divisions; none
// below 1).
inline float SnapToGrid(float value, int steps)
{
    if (steps < 1)
        return value;
    const float d = float(steps) * value, f = std::floor(d);
    if (d - f <= 0.25f)
        return f / float(steps);
    if (d - f >= 0.75f)
        return (f + 1.0f) / float(steps);
    return value;
}

// The grid lines a stored division count draws: none for 0, else one more than the count.
inline int GridLinesOfCount(int count) { return count > 0 ? count + 1 : 0; }
