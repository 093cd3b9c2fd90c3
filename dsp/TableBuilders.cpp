/*
 * Fills caller-owned tables and allocates zeroed aligned blocks: linear and exponential curves,
 * smoothed breakpoint curves and taper windows. A curve with slopes puts n values first and n
 * slopes after them, so its buffer needs 2n floats. The table routines keep nothing between calls;
 * the one piece of shared state is the default preset name, guarded by a mutex.
 */
#include "dsp/TableBuilders.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

void BuildLinearCurve(float* table, double a, double b, int32_t n, bool slopes)
{
    if (n <= 0)
        return;
    double x = a;
    const double step = n > 1 ? (b - a) / (n - 1) : 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        table[i] = static_cast<float>(x);
        x += step;
    }
    if (slopes)
    {
        for (int32_t i = 0; i < n - 1; ++i)
            table[n + i] = (table[i + 1] - table[i]) * 0.0078125f;
        table[2 * n - 1] = 0.0f;
    }
}

void BuildExpCurve(float* table, double a, double b, int32_t n, bool slopes)
{
    if (n <= 0)
        return;
    // Points grow by a constant ratio: 1 to 100 in three points gives q = 10 and the values 1, 10,
    // 100.
    const double q = n > 1 ? std::pow(b / a, 1.0 / (n - 1)) : 1.0;
    double x = a;
    for (int32_t i = 0; i < n; ++i)
    {
        table[i] = static_cast<float>(x);
        x *= q;
    }
    if (slopes)
    {
        // A 256-point curve gets slopes for 64 fractional steps between points, other sizes for
        // 128.
        const double f = n == 256 ? 1.0 / 64.0 : 1.0 / 128.0;
        for (int32_t i = 0; i < n - 1; ++i)
            table[n + i] = static_cast<float>(static_cast<double>(table[i + 1] - table[i]) * f);
        table[2 * n - 1] = 0.0f;
    }
}

void ComputeCurveSlopes(float* table, int32_t n)
{
    for (int32_t i = 0; i < n - 1; ++i)
        table[n + i] = (table[i + 1] - table[i]) / 128.0f;
    table[2 * n - 1] = 0.0f;
}

void ResampleBreakpoints(const float* points, int32_t m, float* table, int32_t count, int32_t smoothing)
{
    if (m < 2 || count < 2)
        return;
    const float b = static_cast<float>(count - 1) / static_cast<float>(m - 1);
    const int32_t c = static_cast<int32_t>(b);
    // Breakpoints per entry in 16.16 fixed point: 5 points and 129 entries give b = 32 and step =
    // 2048, so entry 16 lies halfway along the first segment.
    const int32_t step = static_cast<int32_t>((1.0f / b) * 65536.0f);
    // The averaging window must stay inside the c padding entries on either side. The lower clamp
    // comes second because c = 0 leaves -1 here.
    if (smoothing >= 2 * c)
        smoothing = 2 * c - 1;
    if (smoothing < 1)
        smoothing = 1;
    std::vector<float> q(static_cast<size_t>(count + 2 * c + 3), 0.0f);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t pos = i * step;
        const int32_t k = pos >> 16;
        const int32_t f = pos & 0xFFFF;
        // When (count - 1) / (m - 1) divides evenly the last position lands on the last
        // point itself; there is no point after it to read.
        if (k >= m - 1)
            q[c + i] = points[m - 1];
        else
            q[c + i] = points[k] + (points[k + 1] - points[k]) * static_cast<float>(f) * (1.0f / 65536.0f);
    }
    const float d0 = (points[0] - points[1]) * 0.5f / b;
    const float d1 = (points[m - 1] - points[m - 2]) * 0.5f / b;
    // The padding continues at half the end slope, so windows near the ends have data to average;
    // j = 0 also pins both end entries to the exact points.
    for (int32_t j = 0; j <= c; ++j)
    {
        q[c - j] = points[0] + static_cast<float>(j) * d0;
        q[c + count - 1 + j] = points[m - 1] + static_cast<float>(j) * d1;
    }
    const float scale = 1.0f / static_cast<float>(smoothing);
    for (int32_t i = 0; i < count; ++i)
    {
        float sum = 0.0f;
        const int32_t start = c - (smoothing >> 1) + i;
        for (int32_t j = 0; j < smoothing; ++j)
            sum += q[start + j];
        table[i] = scale * sum;
    }
}

void ComputeOnePoleGains(float g, float gain, float& first, float& second)
{
    // For g = 1 the pair is half the gain and 0; g must not be -1.
    const double c = 1.0 / (1.0 + static_cast<double>(g));
    const float gg = g * gain;
    const float og = 1.0f - g;
    first = static_cast<float>(gg * c);
    second = static_cast<float>(og * c);
}

void ComputeOnePoleGains(float g, float gain, double& first, float& second)
{
    const double c = 1.0 / (1.0 + static_cast<double>(g));
    const float gg = g * gain;
    const float og = 1.0f - g;
    first = gg * c;
    second = static_cast<float>(og * c);
}

void BuildTaperWindow(float* window, int32_t length, float taperFraction)
{
    if (length < 0)
        return;
    // For length 8 and fraction 0.5 the window is 0, 0.5, 1, 1, 1, 1, 0.5, 0, then the closing 0.
    const int32_t half = length >> 1;
    const int32_t taper = static_cast<int32_t>(static_cast<float>(half) * taperFraction);
    const double step = taper >= 1 ? M_PI / taper : 0.0;
    for (int32_t i = 0; i < half; ++i)
    {
        const float value = i < taper ? static_cast<float>(0.5 - 0.5 * std::cos(i * step)) : 1.0f;
        window[i] = value;
        window[length - 1 - i] = value;
    }
    window[length] = 0.0f;
}

void* AllocAlignedBytes(int32_t count, void** raw, int32_t elementSize)
{
    const size_t bytes = count > 0 && elementSize > 0 ? static_cast<size_t>(count) * static_cast<size_t>(elementSize) : 0;
    void* block = std::malloc(bytes + 64);
    if (!block)
        throw std::bad_alloc();
    *raw = block;
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    // Rounds up to a multiple of 64, moving at most 63 bytes, which the 64 spare bytes cover. The
    // result can differ from *raw, so it must not be freed itself.
    void* aligned = reinterpret_cast<void*>((p + 63) & ~static_cast<uintptr_t>(63));
    if (bytes >= 4)
        std::memset(aligned, 0, (bytes / 4) * 4);
    return aligned;
}

void FreeAligned(void* raw)
{
    std::free(raw);
}

namespace
{
std::mutex g_defaultPresetLock;
char g_defaultPresetName[256] = {};
}

void SetDefaultPresetName(const char* text)
{
    std::lock_guard<std::mutex> guard(g_defaultPresetLock);
    // Null text counts as length 0, which clears the name.
    size_t n = text ? strnlen(text, 63) : 0;
    if (n)
        std::memcpy(g_defaultPresetName, text, n);
    g_defaultPresetName[n] = 0;
}

void GetDefaultPreset(char destination[64])
{
    std::lock_guard<std::mutex> guard(g_defaultPresetLock);
    size_t n = strnlen(g_defaultPresetName, 63);
    std::memcpy(destination, g_defaultPresetName, n);
    destination[n] = 0;
}
