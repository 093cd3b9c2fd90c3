#include "dsp/DisplayCurves.h"
#include "dsp/ParameterScale.h"
#include <cmath>

void ComputeFilterModeMix(float a, float b, float c, uint32_t type, float* w)
{
    for (int i = 0; i < 5; ++i)
        w[i] = 0.0f;
    float A = 2.0f * a;
    const float P = b * 65535.0f;
    float D, C;
    switch (type)
    {
    case 0: D = P; C = 0.0f; break;
    case 1: D = 0.0f; C = 1.0f; break;
    case 2: D = P / 2.0f; C = 1.0f; break;
    case 3:
        w[0] = A;
        A = -A;
        D = P / 2.0f;
        C = 1.0f;
        break;
    case 4: w[0] = 1.0f; A = 2.0f * a - 1.0f; D = P; C = 0.0f; break;
    case 5: w[0] = 1.0f; A = 2.0f * a - 1.0f; D = 0.0f; C = 1.0f; break;
    case 6: w[0] = 1.0f; A = 2.0f * a - 1.0f; D = P / 2.0f; C = 1.0f; break;
    default:
        D = (1.0f - c) * P;
        C = c >= 0.25f ? 1.0f : 4.0f * c;
        break;
    }
    // Positions past the last tap (inputs outside 0 ... 1) stay on the ladder.
    auto place = [w](float position, float amount) {
        int32_t j = static_cast<int32_t>(position);
        if (!(position >= 0.0f))
            j = 0;
        if (j > 4 * 16384 - 1)
            j = 4 * 16384 - 1;
        const int32_t t = j >> 14;
        const float g = static_cast<float>(j & 16383) / 16384.0f;
        w[t] += (1.0f - g) * amount;
        w[t + 1] += g * amount;
    };
    place(D, A);
    if (C != 0.0f)
        place(P, -C * A);
}

float ComputeWaveformDisplayPoints(const float* samples, int32_t frameCount, int32_t stride, int32_t firstFrame,
                                   int32_t endFrame, float* points, int32_t columns)
{
    const float step = columns > 0 ? static_cast<float>(endFrame - firstFrame) / static_cast<float>(columns) : 0.0f;
    if (columns <= 0)
        return step;
    auto at = [samples, frameCount, stride](int64_t j) {
        return (j >= 0 && j < frameCount) ? samples[j * stride] : 0.0f;
    };
    float p = static_cast<float>(firstFrame);
    for (int32_t c = 0; c < columns; ++c)
    {
        if (step <= 1.0f)
        {
            const int64_t q = static_cast<int64_t>(p * 256.0f);
            const int64_t j = q >> 8;
            const float u = static_cast<float>(q & 255) / 256.0f;
            const float a = at(j);
            const float v = a + (at(j + 1) - a) * u;
            points[2 * c] = v;
            points[2 * c + 1] = v;
        }
        else
        {
            float lo = 1000000.0f, hi = -1000000.0f;
            const int64_t to = static_cast<int64_t>(p + step);
            for (int64_t j = static_cast<int64_t>(p); j < to; ++j)
            {
                const float v = at(j);
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            points[2 * c] = lo;
            points[2 * c + 1] = hi;
        }
        p += step;
    }
    return step;
}

bool FindMinMax(const float* values, int32_t count, int32_t start, int32_t end, float& minimum, float& maximum,
                uint8_t skip)
{
    if (count < start)
        return false;
    float lo = 100.0f, hi = -100.0f;
    for (int64_t i = start; i < end; i += static_cast<int64_t>(skip) + 1)
    {
        const float v = (i >= 0 && i < count) ? values[i] : 0.0f;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    minimum = lo;
    maximum = hi;
    return true;
}

bool FindMaxInRange(const float* values, int32_t count, int32_t start, int32_t end, float& maximum)
{
    if (start >= count)
        return false;
    float hi = -100.0f;
    for (int64_t i = start; i < end; ++i)
    {
        const float v = (i >= 0 && i < count) ? values[i] : -100.0f;
        hi = v > hi ? v : hi;
    }
    maximum = hi;
    return true;
}

bool FindMaxInRing(const float* ring, int32_t size, int32_t start, int32_t count, float& maximum)
{
    if (size <= 0)
        return true;
    int32_t i = start % size;
    if (i < 0)
        i += size;
    for (int32_t n = 0; n < count; ++n)
    {
        if (ring[i] > maximum)
            maximum = ring[i];
        if (++i == size)
            i = 0;
    }
    return true;
}

float ChebyshevPolynomial(float x, int32_t order)
{
    const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x4 * x, x6 = x3 * x3, x7 = x6 * x, x8 = x4 * x4,
                x9 = x8 * x, x10 = x5 * x5;
    switch (order)
    {
    case 0: return 1.0f;
    case 1: return x;
    case 2: return 2.0f * x2 - 1.0f;
    case 3: return 4.0f * x3 - 3.0f * x;
    case 4: return 8.0f * x4 - 8.0f * x2 + 1.0f;
    case 5: return 16.0f * x5 - 20.0f * x3 + 5.0f * x;
    case 6: return 32.0f * x6 - 48.0f * x4 + 18.0f * x2 - 1.0f;
    case 7: return 64.0f * x7 - 112.0f * x5 + 56.0f * x3 - 7.0f * x;
    case 8: return 128.0f * x8 - 256.0f * x6 + 160.0f * x4 - 32.0f * x2 + 1.0f;
    case 9: return 256.0f * x9 - 576.0f * x7 + 432.0f * x5 - 120.0f * x3 + 9.0f * x;
    case 10: return 512.0f * x10 - 1280.0f * x8 + 1120.0f * x6 - 400.0f * x4 + 50.0f * x2 - 1.0f;
    default: return 0.0f;
    }
}

float LookupCurve128Fixed(int32_t position, const float* table)
{
    const int32_t p = static_cast<int16_t>(position);
    const int32_t i = p >> 7;
    const int32_t f = p & 127;
    return table[i] + static_cast<float>(f) * table[128 + i];
}

float LookupCurve128(float x, const float* table)
{
    constexpr float kFull = static_cast<float>(kParameterFullScale);
    int32_t p = static_cast<int32_t>(x * kFull);
    if (!(x * kFull > -1.0f))
        p = 0;
    else if (x * kFull >= kFull)
        p = kParameterFullScale;
    if (p < 0)
        p = 0;
    if (p > kParameterFullScale)
        p = kParameterFullScale;
    return LookupCurve128Fixed(p, table);
}

namespace
{
int32_t InvertRising(float value, const float* t, int32_t points, float subSteps)
{
    if (!(value > t[0]))
        return -1;
    if (value >= t[points - 1])
        return -2;
    for (int32_t i = 0; i < points - 1; ++i)
        if (t[i] <= value && value < t[i + 1])
            return i * 128 + static_cast<int32_t>((value - t[i]) / (t[i + 1] - t[i]) * subSteps);
    return -1;
}
} // namespace

int16_t InvertCurve128(float value, const float* table)
{
    const int32_t r = InvertRising(value, table, 128, 127.0f);
    if (r == -1)
        return 0;
    if (r == -2)
        return kParameterFullScale;
    return static_cast<int16_t>(r);
}

int32_t InvertCurve255(float value, const float* table)
{
    const int32_t r = InvertRising(value, table, 255, 63.0f);
    if (r == -1)
        return 0;
    if (r == -2)
        return kParameterFullScale;
    return r >> 1;
}
