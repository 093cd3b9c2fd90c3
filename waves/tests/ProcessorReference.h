// Slow references shared by the source processors' tests: the keyframe search and the spectral
// morph, written from their steps (the morph on a transform of its own).
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/Fft.h"

namespace processorreference
{
constexpr int kCycle = 2048;
constexpr int kCycleBins = 1025;

// Keyframe pair and fraction by a straight scan: the last keyframe at or below x (NaN as 0).
inline void Locate(const std::vector<float>& positions, float x, int& k0, int& k1, float& t)
{
    const int n = static_cast<int>(positions.size());
    if (std::isnan(x))
        x = 0.0f;
    k0 = 0;
    for (int k = 0; k < n; ++k)
        if (x >= positions[k])
            k0 = k;
    k1 = std::min(k0 + 1, n - 1);
    const float span = (k0 + 1 < n ? positions[k0 + 1] : 1.0f) - positions[k0];
    t = (n > 1 && span > 0.0f) ? (x - positions[k0]) / span : 0.0f;
    t = std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, 1.0f);
}

inline float Level(float re, float im)
{
    const float l = 10.0f * std::log10(re * re + im * im);
    return l < -120.0f ? -120.0f : l;
}

inline void ReferenceMorph(const float* a, const float* b, const float* reference, float t, int mode, float* out)
{
    constexpr int N = kCycle;
    static CFFT fft(N, 0);
    const float twoPi = 6.28318530717958647692f;
    std::vector<float> sa(2 * N), sb(2 * N), sr(2 * N), bins(2 * N, 0.0f);
    fft.Forward(a, sa.data());
    fft.Forward(b, sb.data());
    fft.Forward(reference, sr.data());
    for (int k = 0; k < kCycleBins; ++k)
    {
        const float levelA = Level(sa[2 * k], sa[2 * k + 1]);
        const float diff = Level(sb[2 * k], sb[2 * k + 1]) - levelA;
        float phaseA = 0.0f;
        float delta = 0.0f;
        if (mode == 1)
        {
            phaseA = std::atan2(sa[2 * k + 1], sa[2 * k]);
            const float phaseB = std::atan2(sb[2 * k + 1], sb[2 * k]);
            const float d1 = phaseB - phaseA;
            const float d2 = (phaseB > 0.0f ? phaseB : phaseB + twoPi) - phaseA;
            delta = std::fabs(d1) >= std::fabs(d2) ? d2 : d1;
        }
        else if (mode == 2)
            phaseA = std::atan2(sr[2 * k + 1], sr[2 * k]);
        else if (mode == 3)
            phaseA = static_cast<float>((k * k) % 2048) * twoPi / 2048.0f;
        float phase = phaseA + t * delta;
        if (phase < 0.0f)
            phase += twoPi;
        else if (phase >= twoPi)
            phase -= twoPi;
        if (levelA + t * diff > -120.0f) // floor bins stay silent
            fft.MakeBin(levelA + t * diff, phase, &bins[2 * k]);
    }
    fft.Inverse(bins.data(), out, true, false);
}
}  // namespace processorreference
