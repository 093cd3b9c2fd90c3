// Delay lines whose first eight entries are mirrored past their end (entries mask + 1 to
// mask + 8), so an 8-tap interpolating read never wraps: one read and one write for every user
// (comb filter, ensemble, chorus).
#pragma once
#include <cstdint>

#include "dsp/DspTables.h"

constexpr int kMirroredLineGuard = 8;

// The windowed-sinc read at a position with 14 fraction bits, already masked to the line.
inline float ReadMirroredLine8(const float* line, uint32_t position)
{
    const float* s = SincTable8 + 8 * ((position >> 6) & 255);
    const float* x = line + (position >> 14);
    float r = s[0] * x[0];
    for (int t = 1; t < 8; ++t)
        r += s[t] * x[t];
    return r;
}

// Writes entry w of a line of mask + 1 entries and its mirror.
inline void WriteMirroredLine(float* line, uint32_t w, uint32_t mask, float value)
{
    line[w] = value;
    if (w < kMirroredLineGuard)
        line[mask + 1 + w] = value;
}
