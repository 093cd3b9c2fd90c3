// The state-variable filter's sample loop, written once over two small policies: the
// saturation model (cubic polynomial or shaper tables) and replace or add output.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "modules/filters/StateVariableFilterBlock.h"

// Both channels run side by side in the two low lanes of an SSE register: every lane sees the
// same IEEE operations in the same order as a channel computed alone, so the bits do not change.
using SvfVec = __m128;

inline SvfVec SvfSplat(float x) { return _mm_set1_ps(x); }

// clamp(x, lo, hi) as max then min: the same result as std::clamp for every input (NaN passes
// through), without branches the signal could mispredict.
inline SvfVec ClampLanes(SvfVec x, SvfVec lo, SvfVec hi) { return _mm_min_ps(hi, _mm_max_ps(lo, x)); }

// Loads and stores of two adjacent floats (a stereo frame, a table entry pair).
// (memcpy: the floats are moved as one 64-bit value without reading them through a double.)
inline SvfVec LoadFrame(const float* p)
{
    double d;
    std::memcpy(&d, p, sizeof(d));
    return _mm_castpd_ps(_mm_set_sd(d));
}
inline void StoreFrame(float* p, SvfVec v)
{
    const double d = _mm_cvtsd_f64(_mm_castps_pd(v));
    std::memcpy(p, &d, sizeof(d));
}

// Reads a pre-divided shaper table at x in -4..4.
inline float ReadShaperTable(const float* table, float x)
{
    // Limited before the conversion: far inputs read the end entries on their own side (NaN reads 0).
    const float position = (x + 4.0f) * 1048576.0f;
    const int32_t p = position > 0.0f ? TruncToInt(std::min(position, 8388607.0f)) : 0;
    const int32_t e = p >> 12;
    const int32_t t = p & 4095;
    return static_cast<float>(4095 - t) * table[2 * e] + static_cast<float>(t) * table[2 * e + 1];
}

// ReadShaperTable on both channel lanes. The position is clamped before it is converted, so the
// conversion never sees a value out of range; max with zero first sends NaN to 0, as the scalar read.
inline SvfVec ReadShaperLanes(const float* table, SvfVec x)
{
    const SvfVec pos = _mm_mul_ps(_mm_add_ps(x, _mm_set1_ps(4.0f)), _mm_set1_ps(1048576.0f));
    const SvfVec clamped = _mm_min_ps(_mm_max_ps(pos, _mm_setzero_ps()), _mm_set1_ps(8388607.0f));
    const __m128i p = _mm_cvttps_epi32(clamped);
    const __m128i e = _mm_srai_epi32(p, 12);
    const __m128i t = _mm_and_si128(p, _mm_set1_epi32(4095));
    const SvfVec w0 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(4095), t));
    const SvfVec w1 = _mm_cvtepi32_ps(t);
    const int32_t el = _mm_cvtsi128_si32(e);
    const int32_t er = _mm_cvtsi128_si32(_mm_shuffle_epi32(e, 1));
    // Each entry pair (value, next) is adjacent: one 64-bit load per lane.
    const SvfVec pairs = _mm_unpacklo_ps(LoadFrame(table + 2 * el), LoadFrame(table + 2 * er));
    return _mm_add_ps(_mm_mul_ps(w0, pairs), _mm_mul_ps(w1, _mm_movehl_ps(pairs, pairs)));
}

// The saturation policies are built once per block, so constants and table pointers stay in
// registers.
struct SSvfCubic
{
    const SvfVec one = SvfSplat(1.0f), three = SvfSplat(3.0f), hundredth = SvfSplat(0.01f);
    const SvfVec bandLow = SvfSplat(-1.0f);
    const SvfVec outLow = SvfSplat(-1.0100499f), outHigh = SvfSplat(0.99004996f);
    // v c (1 - c^2 / 3) with c = clamp(x, -1, 1)
    SvfVec Band(SvfVec x, SvfVec v) const
    {
        const SvfVec c = ClampLanes(x, bandLow, one);
        return _mm_mul_ps(_mm_mul_ps(v, c), _mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(c, c), three)));
    }
    // e z (1 - 0.01 z - z^2 / 3) with z = clamp(x, -1.0100499, 0.99004996)
    SvfVec Output(SvfVec x, SvfVec e) const
    {
        const SvfVec z = ClampLanes(x, outLow, outHigh);
        const SvfVec poly = _mm_sub_ps(_mm_sub_ps(one, _mm_mul_ps(hundredth, z)), _mm_div_ps(_mm_mul_ps(z, z), three));
        return _mm_mul_ps(_mm_mul_ps(e, z), poly);
    }
};

struct SSvfTable
{
    const float* band = ShaperTables[0];
    const float* output = ShaperTables[2];
    SvfVec Band(SvfVec x, SvfVec v) const { return _mm_mul_ps(v, ReadShaperLanes(band, x)); }
    SvfVec Output(SvfVec x, SvfVec e) const { return _mm_mul_ps(e, ReadShaperLanes(output, x)); }
};

struct SSvfReplace
{
    static void Write(float* out, SvfVec value) { StoreFrame(out, value); }
};

struct SSvfAdd
{
    static void Write(float* out, SvfVec value) { StoreFrame(out, _mm_add_ps(LoadFrame(out), value)); }
};

// The coefficients of one table index. They depend on nothing else that moves within a block,
// so the loop recomputes them only when the index changes.
struct SSvfCoefficients
{
    float g, kg, p, v;  // g, k + g, 1 / (1 + g (g + k)), band-pass drive compensation
};

inline SSvfCoefficients SvfCoefficients(const SSvfBlock& b, int32_t j)
{
    const float g = b.zdfGain[j];
    const float k = 2.0f - 1.998f * (b.resonanceLow + b.resonanceHigh * b.highPitch[j]) * b.feedbackScale[j >> 1];
    SSvfCoefficients c;
    c.g = g;
    c.kg = k + g;
    c.p = 1.0f / (1.0f + g * (g + k));
    c.v = (1.0f + b.drive * 3.3527614e-10f * static_cast<float>(j * j)) / b.bandDrive;
    return c;
}

template <class Saturation, class Output>
void RenderSvfBlock(SSvfBlock& b)
{
    const Saturation sat;
    const float* in = b.in;
    float* out = b.out;
    const int frames = b.frames;
    const int32_t step = b.positionStep;
    const SvfVec i = SvfSplat(b.inputGain);
    const SvfVec Q = SvfSplat(b.bandDrive), D = SvfSplat(b.outputDrive);
    const SvfVec wl = SvfSplat(b.wLow), wb = SvfSplat(b.wBand), wh = SvfSplat(b.wHigh);
    const float gainStep = b.gainStep;
    SvfVec s1 = _mm_setr_ps(b.state[0], b.state[2], 0.0f, 0.0f);
    SvfVec s2 = _mm_setr_ps(b.state[1], b.state[3], 0.0f, 0.0f);
    int32_t position = b.position;
    float e = b.gain;

    int32_t j = position >> 8;
    SSvfCoefficients c = SvfCoefficients(b, j);
    SvfVec g = SvfSplat(c.g), kg = SvfSplat(c.kg), p = SvfSplat(c.p), v = SvfSplat(c.v);
    for (int f = 0; f < frames; ++f)
    {
        const SvfVec x = _mm_mul_ps(i, LoadFrame(in + 2 * f));
        const SvfVec hp = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(kg, s1)), s2), p);
        const SvfVec gh = _mm_mul_ps(g, hp);
        const SvfVec bp = sat.Band(_mm_mul_ps(Q, _mm_add_ps(gh, s1)), v);
        s1 = _mm_add_ps(gh, bp);
        const SvfVec gb = _mm_mul_ps(g, bp);
        const SvfVec lp = _mm_add_ps(gb, s2);
        s2 = _mm_add_ps(lp, gb);
        const SvfVec y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wl, lp), _mm_mul_ps(wb, bp)), _mm_mul_ps(wh, hp));
        Output::Write(out + 2 * f, sat.Output(_mm_mul_ps(D, y), SvfSplat(e)));
        position += step;
        e += gainStep;
        if (const int32_t next = position >> 8; next != j)
        {
            j = next;
            c = SvfCoefficients(b, j);
            g = SvfSplat(c.g), kg = SvfSplat(c.kg), p = SvfSplat(c.p), v = SvfSplat(c.v);
        }
    }
    float l[4], h[4];
    _mm_storeu_ps(l, s1);
    _mm_storeu_ps(h, s2);
    b.state[0] = l[0];
    b.state[1] = h[0];
    b.state[2] = l[1];
    b.state[3] = h[1];
    b.position = position;
    b.gain = e;
}
