/*
 * Reduces interleaved audio to a coarse level curve and works on such curves: finding slice
 * points, testing for flatness, measuring RMS and shifting decibel data. A shared follower splits
 * a range into steps of n frames, takes the band-limited peak of each, smooths it with separate
 * attack and release rates, and passes the result to a callback. The envelope function uses that
 * callback to store the curve and track its peak, while slice detection fills a private curve
 * first and then scans it for fast rises. The remaining helpers keep no state between calls.
 */
#include "dsp/LevelEnvelopes.h"
#include "dsp/Biquad.h"
#include "dsp/SampleAnalysis.h"
#include "foundation/ThreadScratch.h"
#include <algorithm>
#include <cmath>

// Each thread gets its own buffer of kLevelEnvelopeSteps floats, created on its first call. Later
// calls on that thread return the same storage without clearing it, so a new result overwrites the
// previous one.
float* GetSharedLevelEnvelopeBuffer()
{
    thread_local std::vector<float>* buffer = nullptr;
    if (!buffer)
        buffer = KeepUntilUnload(std::make_unique<std::vector<float>>(kLevelEnvelopeSteps, 0.0f));
    return buffer->data();
}

namespace
{
// Band-limited peak follower, one value per step of n frames; calls sink(step, follower, mean of four).
template <class Sink>
void FollowLevel(const float* frames, int32_t frameCount, int32_t channelsRead, int32_t stride, int32_t rate,
                 int32_t start, int32_t steps, int32_t n, int64_t attackSteps, int64_t releaseSteps, Sink&& sink)
{
    // 6.9078 is ln 1000, so after attackSteps steps at a constant peak the remaining difference
    // has shrunk to a thousandth. With 4 steps the coefficient is about 0.178, and 0.178 to the
    // fourth power is about 0.001. The step counts must not be zero; callers add 1 for that
    // reason.
    const float ca = std::exp(-6.9078f / static_cast<float>(attackSteps));
    const float cr = std::exp(-6.9078f / static_cast<float>(releaseSteps));
    CBiquadFilter high, low;
    high.SetFirstOrder(kBiquadHighPass, 10.0f / static_cast<float>(rate), 1.0f);
    low.SetFirstOrder(kBiquadLowPass, 1.0f / static_cast<float>(n), 1.0f);
    // Filter memory is kept per channel and carries over from step to step, so block edges cause
    // no restart. The two slots limit channelsRead to 2.
    float w[2] = {}, v[2] = {};
    float e = 0.0f;
    float ring[4] = {};
    for (int32_t i = 0; i < steps; ++i)
    {
        float peak = 0.0f;
        const int64_t first = static_cast<int64_t>(start) + static_cast<int64_t>(i) * n;
        for (int64_t k = first; k < first + n; ++k)
        {
            for (int32_t ch = 0; ch < channelsRead; ++ch)
            {
                // Frames outside the sample count as silence, so the range may begin before frame
                // 0 or run past the end.
                const float x = (k >= 0 && k < frameCount) ? frames[k * stride + ch] : 0.0f;
                const float wNew = x + high.a1 * w[ch];
                const float h = high.b0 * (wNew - w[ch]);
                w[ch] = wNew;
                const float vNew = h + low.a1 * v[ch];
                const float y = low.b0 * (vNew + v[ch]);
                v[ch] = vNew;
                peak = std::max(peak, std::fabs(y));
            }
        }
        // A peak above the follower selects the attack coefficient, anything else the release one.
        const float c = e < peak ? ca : cr;
        e = peak * (1.0f - c) + c * e;
        // The ring holds the last four follower values and starts at zero, so the first three
        // means are pulled down: a follower of 0.8 at step 0 gives a mean of 0.2.
        ring[i & 3] = e;
        sink(i, e, (ring[0] + ring[1] + ring[2] + ring[3]) * 0.25f);
    }
}
} // namespace

// Returns the frames per step actually used, or 0 for unusable arguments. peakStep and peakLevel
// are written only once the follower rises above zero, so the caller should initialise them. An
// incomplete step at the end of the range is dropped.
int32_t ComputeFramesLevelEnvelope(const float* frames, int32_t frameCount, int32_t channels, int32_t rate,
                                   int32_t start, int32_t end, float* envelope, int32_t capacity, int32_t& peakStep,
                                   float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                   int32_t holdMs)
{
    if (!frames || rate <= 0 || end <= start || capacity <= 0 || channels <= 0)
        return 0;
    int64_t n = static_cast<int64_t>(rate) * stepMs / 1000;
    if (n < 1)
        n = 1;
    const int64_t range = static_cast<int64_t>(end) - start;
    // Steps are widened until the curve fits the caller's buffer. A range of 1000 frames with n =
    // 1 and capacity 300 gives n = 4 and 250 steps.
    if (range / n > capacity)
        n = (range + capacity - 1) / capacity;
    const int32_t steps = static_cast<int32_t>(range / n);
    // Without a hold time the limit equals the step count, which the distance from the peak cannot
    // exceed, so the peak step never freezes.
    const int64_t hold = holdMs > 0 ? static_cast<int64_t>(rate) * holdMs / (n * 1000) : steps;
    const int64_t attackSteps = static_cast<int64_t>(rate) * attackMs / (n * 1000) + 1;
    const int64_t releaseSteps = static_cast<int64_t>(rate) * releaseMs / (n * 1000) + 1;
    float largest = 0.0f;
    bool frozen = false;
    const int32_t channelsRead = channels >= 2 ? 2 : 1;
    FollowLevel(frames, frameCount, channelsRead, channels, rate, start, steps, static_cast<int32_t>(n), attackSteps,
                releaseSteps, [&](int32_t i, float e, float mean) {
                    // The level keeps following later, higher peaks after the freeze; only the
                    // step stays put.
                    if (e > largest)
                    {
                        largest = e;
                        peakLevel = e;
                        if (!frozen)
                            peakStep = i;
                    }
                    // The hold runs from a peak: leading silence must not freeze the start step.
                    else if (largest > 0.0f && static_cast<int64_t>(i) - peakStep > hold)
                        frozen = true;
                    envelope[i] = mean;
                });
    return static_cast<int32_t>(n);
}

// Appends to slices without clearing it. Mode 0 copies the cue markers offset by start, with no
// snapping; mode 2 cuts at a fixed length; other modes look for sudden rises in the first
// channel's level.
void DetectSlicePoints(const SSliceSource& sample, int32_t start, int32_t end, int32_t mode, int32_t sensitivity,
                       float tempo, float sliceLength, std::vector<int32_t>& slices)
{
    auto nearestZeroCrossing = [&sample](int32_t frame) {
        return FindNearestRisingCrossing(sample.frames, sample.frameCount, sample.channels, frame);
    };
    if (mode == 0)
    {
        for (int32_t i = 0; i < sample.cueMarkerCount; ++i)
            slices.push_back(start + sample.cueMarkers[i]);
        return;
    }
    if (mode == 2)
    {
        // Written as a negation so that NaN is refused too; a length under one frame would yield
        // repeated positions.
        if (!(sliceLength >= 1.0f))
            return;
        for (int32_t k = 1;; ++k)
        {
            // Multiplying by k instead of adding up lengths keeps rounding errors from
            // accumulating. Counting starts at 1, so start itself is not a cut.
            const double position = static_cast<double>(start) + static_cast<double>(k) * sliceLength;
            if (!(position < end))
                break;
            slices.push_back(nearestZeroCrossing(static_cast<int32_t>(position)));
        }
        return;
    }

    // A higher index is stricter: 0 asks for 6 dB within about 30 ms, 4 for 10 dB within about 14
    // ms.
    static const int32_t kLookAheadMs[5] = {30, 26, 22, 18, 14};
    static const float kRiseDb[5] = {6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
    const int32_t s = std::clamp(sensitivity, 0, 4);
    const int32_t rate = sample.sampleRate;
    const int32_t n = rate / 1000;
    if (n < 1 || end <= start)
        return;
    const int32_t steps = (end - start) / n;
    const int32_t lookAhead = static_cast<int32_t>(static_cast<int64_t>(rate) * kLookAheadMs[s] / (n * 1000) + 1);
    // The gap is 6 / tempo seconds, expressed in steps. At rate 44100, n = 44 and tempo 120 it is
    // 50 steps, roughly 50 ms. Without a tempo there is no minimum.
    const int64_t minimumDistance =
        tempo > 0.0f ? static_cast<int64_t>(6.0 / (static_cast<double>(n) * tempo) * rate) : 0;
    const float ratio = std::pow(10.0f, kRiseDb[s] * 0.05f);

    // A buffer of its own, sized to the range: any length is analysed whole.
    std::vector<float> env(static_cast<size_t>(std::max(steps, 0)));
    float largest = 0.0f;
    FollowLevel(sample.frames, sample.frameCount, 1, sample.channels, rate, start, steps, n,
                static_cast<int64_t>(rate) * 3 / (n * 1000) + 1, static_cast<int64_t>(rate) * 100 / (n * 1000) + 1,
                [&](int32_t i, float e, float mean) {
                    largest = std::max(largest, e);
                    env[i] = mean;
                });
    if (!(largest > 0.0f))
        return;
    // Steps below a hundredth of the loudest follower value, 40 dB down, cannot start or complete
    // a rise.
    const float floor = largest * 0.01f;
    int32_t lastSlice = 0;
    // Stopping lookAhead steps early keeps env[i + k] inside the buffer.
    for (int32_t i = 0; i < steps - lookAhead;)
    {
        if (env[i] >= floor && env[i] > 0.0f)
        {
            int32_t falling = 0, rising = 0, k = 1;
            bool found = false;
            for (; k <= lookAhead; ++k)
            {
                const float next = env[i + k];
                if (next < env[i])
                    ++falling;
                else
                    ++rising;
                // Besides reaching the ratio, more of the steps seen so far must lie at or above
                // env[i] than below it, which rejects a lone spike after a dip.
                if (next >= floor && next / env[i] >= ratio && falling < rising)
                {
                    found = true;
                    break;
                }
            }
            if (found && static_cast<int64_t>(i) - lastSlice >= minimumDistance)
            {
                slices.push_back(nearestZeroCrossing((i - 2) * n + start));
                lastSlice = i;
                // Resumes one step beyond the one that reached the ratio, so the same rise is not
                // reported again. A rise rejected for being too close advances by a single step
                // instead.
                i += k + 1;
                continue;
            }
        }
        ++i;
    }
}

// Compares values before index (direction below 1) or after it with the value at index, clipped to
// the array. Deviations are relative to that value, so one near zero, or NaN, is reported as not
// flat.
bool IsFlatAround(const float* values, int32_t count, int32_t index, int32_t window, int32_t direction,
                  float tolerance)
{
    const float v = values[index];
    if (!(std::fabs(v) >= 0.00001f))
        return false;
    int32_t from, to, positions;
    if (direction < 1)
    {
        from = std::max(index - window, 0);
        to = index - 1;
        positions = index - from;
    }
    else
    {
        from = index + 1;
        to = std::min(index + window, count) - 1;
        positions = std::min(index + window, count) - index;
    }
    float sum = 0.0f;
    for (int32_t i = from; i <= to; ++i)
    {
        if (std::fabs((values[i] - v) / v) > tolerance)
            return false;
        sum += values[i] - v;
    }
    // With no positions the mean is not a number and does not fail the test.
    const float mean = sum / static_cast<float>(positions);
    // The mean limit is half the single-value limit, which catches a steady drift. Looking back
    // from 1.0 with tolerance 0.1, neighbours of 1.08 each pass, but their mean deviation of 0.08
    // exceeds 0.05.
    return !(std::fabs(mean / v) > tolerance * 0.5f);
}

float ComputeRmsStrided(const float* samples, int32_t count, int32_t stride)
{
    if (count <= 0)
        return 0.0f;
    double sum = 0.0;
    // The 64-bit index keeps k * stride from overflowing on long interleaved data; count is the
    // number of values read, not the array length.
    for (int64_t k = 0; k < count; ++k)
    {
        const float s = samples[k * stride];
        sum += static_cast<double>(s) * s;
    }
    return static_cast<float>(std::sqrt(sum / count));
}

void NormaliseDecibelArrays(float* const* arrays, int32_t arrayCount, int32_t length, float ceiling)
{
    // The peak is sought across all arrays together, giving one common shift: a peak of -6 with
    // ceiling 0 yields +6. Starting at -120 caps the shift at ceiling + 120, so near-silent data
    // is not raised without limit.
    float largest = -120.0f;
    for (int32_t a = 0; a < arrayCount; ++a)
        for (int32_t i = 0; i < length; ++i)
            largest = std::max(largest, arrays[a][i]);
    const float shift = ceiling - largest;
    const int32_t whole = length / 4 * 4;
    for (int32_t a = 0; a < arrayCount; ++a)
        for (int32_t i = 0; i < whole; ++i)
            arrays[a][i] += shift;
}
