// Readers of the pre-divided lookup tables (drive curve, custom waveshaper curve, shaper tables):
// each entry holds (level / 4096, next level / 4096), so integer weights with 12 fraction bits give
// the interpolated level without a division. Positions are limited in floating point before they
// are converted, so NaN or huge inputs never turn into wild indexes.
#pragma once
#include <cmath>
#include <cstdint>

// The weight pairs: most readers use (4096 - t, t); a few use (4095 - t, t).
struct SPreDividedWeights4096
{
    static constexpr float kFirst = 4096.0f;
};
struct SPreDividedWeights4095
{
    static constexpr float kFirst = 4095.0f;
};

// A position with 12 fraction bits limited to 0..last; NaN reads at centre.
inline int32_t LimitTablePosition(float position, int32_t last, int32_t centre)
{
    if (position > 0.0f)
        return position >= static_cast<float>(last) ? last : static_cast<int32_t>(position);
    return position == position ? 0 : centre;
}

template <class Weights>
inline float ReadPreDivided(const float* table, int32_t position)
{
    const float* entry = table + 2 * (position >> 12);
    const float t = static_cast<float>(position & 4095);
    return (Weights::kFirst - t) * entry[0] + t * entry[1];
}

// The 514-entry curves over inputs -1..+1 (drive curve, custom shaper curve): position
// (x + 1) * 2^20 in single precision, limited to 0..2097151.
constexpr int32_t kCurveTableLastPosition = 2097151;
constexpr int32_t kCurveTableCentre = 1048576;

inline int32_t CurveTablePosition(float x)
{
    return LimitTablePosition((x + 1.0f) * 1048576.0f, kCurveTableLastPosition, kCurveTableCentre);
}

template <class Weights>
inline float ReadCurveTable(const float* table, float x)
{
    return ReadPreDivided<Weights>(table, CurveTablePosition(x));
}

// The 2049-entry shaper tables over inputs -4..+4: position 2^20 * x + 2^22, limited to
// 0..8388607; formed in double precision so that no fraction bit is lost.
constexpr int32_t kShaperTableLastPosition = 8388607;
constexpr int32_t kShaperTableCentre = 4194304;

// The layer's output shaper stops one position short of the last.
constexpr int32_t kLayerShaperLastPosition = kShaperTableLastPosition - 1;

inline int32_t ShaperTablePosition(float x, int32_t last = kShaperTableLastPosition)
{
    const double p = static_cast<double>(x) * 1048576.0 + 4194304.0;
    if (p > 0.0)
        return p >= static_cast<double>(last) ? last : static_cast<int32_t>(p);
    return p == p ? 0 : kShaperTableCentre;
}

// The periodic fold tables (period 4 in x): x is reduced modulo 4 first, exactly, so inputs of
// any size keep their place in the period; NaN and infinities read at centre.
inline int32_t FoldTablePosition(float x)
{
    if (!std::isfinite(x))
        return kShaperTableCentre;
    const double r = std::fmod(static_cast<double>(x), 4.0);
    const double p = r * 1048576.0 + 4194304.0;
    return static_cast<int32_t>(static_cast<int64_t>(p) & 0x3FFFFF);
}
