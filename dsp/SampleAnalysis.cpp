/*
 * Finds zero crossings, single cycles and periods in sample data. The nearest, next and previous
 * lookups share two linear searches that signal a miss with values outside the searched range,
 * which each caller turns into its own fallback. For pitch work, BandPassAroundFrequency yields a
 * packed single-channel array that can be handed to FindPeriodByAmdf, which takes no stride. The
 * functions keep no state between calls.
 */
#include "dsp/SampleAnalysis.h"
#include "dsp/Biquad.h"
#include <cmath>
#include <cstdlib>

namespace
{
inline bool IsRising(const float* s, int32_t stride, int32_t k)
{
    // Both comparisons are strict, so a passage through an exact zero such as -0.1, 0, 0.1 does
    // not count. Indexes are widened because k * stride can exceed 32 bits.
    return s[static_cast<int64_t>(k) * stride] < 0.0f && s[static_cast<int64_t>(k + 1) * stride] > 0.0f;
}

// Backward search over k = frame-1 down to 1; -1 when none.
int32_t SearchBackward(const float* s, int32_t stride, int32_t frame)
{
    for (int32_t k = frame - 1; k >= 1; --k)
        if (IsRising(s, stride, k))
            return k;
    return -1;
}

int32_t SearchForward(const float* s, int32_t frameCount, int32_t stride, int32_t frame)
{
    for (int32_t k = frame < 0 ? 0 : frame; k < frameCount - 1; ++k)
        if (IsRising(s, stride, k))
            return k;
    return frameCount;
}
} // namespace

int32_t FindNearestRisingCrossing(const float* samples, int32_t frameCount, int32_t stride, int32_t frame)
{
    int32_t back = SearchBackward(samples, stride, frame);
    // Without an earlier crossing, frame 0 stands in as a candidate, so the result need not be a
    // crossing.
    if (back < 0 && frame >= 1)
        back = 0;
    const int32_t fwd = SearchForward(samples, frameCount, stride, frame);
    // A tie goes forward: from frame 100, crossings at 90 and 110 give 110. A crossing at the
    // frame itself is found by the forward search at distance 0 and wins.
    if (back >= 0 && static_cast<int64_t>(frame) - back < static_cast<int64_t>(fwd) - frame)
        return back;
    return fwd;
}

float FindNearestRisingCrossingFraction(const float* samples, int32_t frameCount, int32_t stride, int32_t frame)
{
    const int32_t k = FindNearestRisingCrossing(samples, frameCount, stride, frame);
    // The fallbacks (frame 0 without a crossing, or the frame count) have no next frame to refine with.
    if (k < 0 || k >= frameCount - 1 || !IsRising(samples, stride, k))
        return static_cast<float>(k);
    const float a = samples[static_cast<int64_t>(k) * stride];
    const float b = samples[static_cast<int64_t>(k + 1) * stride];
    // Linear interpolation to the zero: k = 100 with a = -0.25 and b = 0.75 gives 100.25. IsRising
    // has ensured a < 0 < b, so the divisor is positive.
    return static_cast<float>(k) - a / (b - a);
}

int32_t FindNextRisingCrossing(const float* samples, int32_t frameCount, int32_t stride, int32_t frame)
{
    return SearchForward(samples, frameCount, stride, frame);
}

int32_t FindPreviousRisingCrossing(const float* samples, int32_t /*frameCount*/, int32_t stride, int32_t frame)
{
    // Nothing is searched this close to the start: frame 1 gives 0 and frame 0 gives -1, whereas a
    // failed search further on gives 0.
    if (frame <= 1)
        return frame - 1;
    const int32_t k = SearchBackward(samples, stride, frame);
    return k < 0 ? 0 : k;
}

void FindRisingCrossingList(const float* s, int32_t count, int32_t* positions, int32_t& maximum,
                            int32_t minimumDistance, uint8_t forward)
{
    // At least one entry may be written even when maximum comes in as 0 or less, so positions
    // needs room for one.
    const int32_t capacity = maximum < 1 ? 1 : maximum;
    int32_t found = 0;
    auto isCrossing = [s](int32_t d) {
        return s[d - 2] < 0.0f && s[d - 1] < 0.0f && s[d] < 0.0f && s[d + 1] > 0.0f && s[d + 2] > 0.0f;
    };
    if (forward)
    {
        int32_t previous = 0;
        // The distance runs from the last accepted crossing, at first from 0. With a minimum of
        // 100, crossings at 60, 130, 200 and 240 yield 130 and 240. The loop bounds keep d - 2 and
        // d + 2 inside the array.
        for (int32_t d = 3; d <= count - 4 && found < capacity; ++d)
            if (isCrossing(d) && d - previous >= minimumDistance)
            {
                positions[found++] = d;
                previous = d;
            }
    }
    else
    {
        int32_t previous = count - 3;
        // Positions come out in descending order here, and the first distance is measured from
        // count - 3.
        for (int32_t d = count - 3; d >= 4 && found < capacity; --d)
            if (isCrossing(d) && previous - d >= minimumDistance)
            {
                positions[found++] = d;
                previous = d;
            }
    }
    maximum = found;
}

namespace
{
// Any crossing at i: rising tested first; returns the fraction through the crossing or -1.
float CrossingFraction(const float* s, int32_t i)
{
    const float a = s[i], b = s[i + 1];
    // A zero sample counts as the start of a crossing with fraction 0, never as its end, so -1, 0,
    // 1 is reported once. The signs differ enough that b - a cannot be 0.
    if ((a <= 0.0f && b > 0.0f) || (a >= 0.0f && b < 0.0f))
        return std::fabs(a / (b - a));
    return -1.0f;
}
} // namespace

bool FindCycleBetweenCrossings(const float* samples, int32_t count, int32_t minimumLength, float& start, float& length)
{
    int32_t i = 0;
    float fi = -1.0f;
    for (; i < count - 1; ++i)
        if ((fi = CrossingFraction(samples, i)) >= 0.0f)
            break;
    if (fi < 0.0f || static_cast<int64_t>(i) + minimumLength >= count)
        return false;
    // Crossings of either direction end the search, so minimumLength decides what is measured: for
    // a sine of period 100, a minimum of 60 finds the whole cycle, while 40 stops at the half
    // cycle. On failure start and length stay untouched.
    for (int32_t k = i + (minimumLength > 0 ? minimumLength : 0); k < count - 1; ++k)
    {
        const float fk = CrossingFraction(samples, k);
        if (fk >= 0.0f)
        {
            start = static_cast<float>(i) + fi;
            length = (static_cast<float>(k) + fk) - start;
            return true;
        }
    }
    return false;
}

std::unique_ptr<float[]> BandPassAroundFrequency(const float* samples, int32_t frameCount, int32_t stride,
                                                 int32_t sampleRate, float frequency)
{
    const int32_t n = frameCount > 0 ? frameCount : 0;
    // The extra zeroed element lets crossing searches read one frame past the last.
    std::unique_ptr<float[]> out(new float[static_cast<size_t>(n) + 1]());
    if (n == 0 || sampleRate <= 0)
        return out;
    constexpr double kPi = 3.14159265358979323846;
    const float kHp = std::tan(static_cast<float>(0.707 * kPi * frequency / sampleRate));
    const float kLp = std::tan(static_cast<float>(1.414 * kPi * frequency / sampleRate));
    CBiquadFilter sections[4];
    DesignButterworthHighPass(4, kHp, sections);
    DesignButterworthLowPass(4, kLp, sections + 2);

    float w1[4] = {}, w2[4] = {};
    for (int32_t k = 0; k < n; ++k)
    {
        float x = samples[static_cast<int64_t>(k) * stride];
        for (int s = 0; s < 4; ++s)
        {
            const CBiquadFilter& f = sections[s];
            // Feedback is added here, so CBiquadFilter's a1 and a2 carry the opposite sign to the
            // coefficients in CLoudnessMeter.
            const float w = x + f.a1 * w1[s] + f.a2 * w2[s];
            x = f.b0 * w + f.b1 * w1[s] + f.b2 * w2[s];
            w2[s] = w1[s];
            w1[s] = w;
        }
        out[k] = x;
    }
    return out;
}

int32_t FindPeriodByAmdf(const float* samples, int32_t count, int32_t position, int32_t minimumLag, int32_t maximumLag)
{
    float best = 1000.0f;
    int32_t result = 0;
    auto at = [samples, count](int64_t k) { return (k >= 0 && k < count) ? samples[k] : 0.0f; };
    for (int32_t lag = minimumLag < 1 ? 1 : minimumLag; lag <= maximumLag; ++lag)
    {
        // Compares the lag samples from position on with the lag samples just before them;
        // anything outside the array reads as 0. Dividing by lag makes the sums of different
        // lengths comparable.
        float sum = 0.0f;
        for (int64_t k = position; k < static_cast<int64_t>(position) + lag; ++k)
            sum += std::fabs(at(k) - at(k - lag));
        const float average = sum / static_cast<float>(lag);
        // Strictly smaller, so the shortest lag wins a tie: an exact period of 100 also matches at
        // 200, but 100 is kept.
        if (average < best)
        {
            best = average;
            result = lag;
        }
    }
    return result;
}
