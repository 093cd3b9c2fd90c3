// The per-sample formulas of the waveshaper types, shared by the voice waveshaper and the display
// curve (ApplyWaveshape). u is the driven input; a is the asymmetry factor for the sign tested.
#pragma once
#include <cmath>

#include "dsp/PreDividedTables.h"

// The asymmetry factor: s + 0.5 for positive signals, 1.5 - s otherwise (0.5 is symmetric).
inline float ShapeAsymmetryFactor(float u, float s)
{
    return u > 0.0f ? s + 0.5f : 1.5f - s;
}

// Type 2: linear inside +-knee, slope e times a outside.
inline float ShapeKnee(float u, float knee, float e, float a)
{
    if (u > knee)
        return (u - knee) * e * a + knee;
    if (u < -knee)
        return (u + knee) * e * a - knee;
    return u;
}

// Type 3: an offset clip whose slope falls with the drive d.
inline float ShapeOffsetClip(float x, float d, float a)
{
    return x > 0.0f ? (x - d) * (1.0f - d) * a + d : (x + d) * (1.0f - d) * a - d;
}

// Types 4 and 5: a periodic fold table (period 4), read at any input.
inline float ShapeFoldTable(const float* table, float u)
{
    return ReadPreDivided<SPreDividedWeights4096>(table, FoldTablePosition(u));
}

// Type 6: a triangle fold computed in double precision.
inline float ShapeTriangleFold(float u, float a)
{
    const double h = static_cast<double>(u) * 0.25 * static_cast<double>(a) + 0.25;
    return static_cast<float>((std::fabs(h - std::round(h)) - 0.25) * 4.0);
}

// Types 7 and 8: rectifiers whose slopes the asymmetry s sets.
inline float ShapeFullRectify(float u, float s)
{
    return u > 0.0f ? u * (1.5f - s) : u * (-0.5f - s);
}
inline float ShapeHalfRectify(float u, float s)
{
    return u > 0.0f ? u * (1.5f - s) : u * (0.5f - s);
}

// Type 9: a clip at +-1 whose slope beyond it the asymmetry s sets.
inline float ShapeSoftClip(float u, float s)
{
    if (u > 1.0f)
        return (u - 1.0f) * (0.5f - s) + 1.0f;
    if (u < -1.0f)
        return (u + 1.0f) * (0.5f - s) - 1.0f;
    return u;
}

// Type 10: truncation to steps of 1 / q.
inline float ShapeQuantise(float x, float a, float q, float reciprocal)
{
    return std::trunc(a * q * x) * reciprocal;
}
