#include "modules/oscillators/GrainScheduler.h"

#include <algorithm>

#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorMath.h"

namespace
{
// The 16.16 increment of a rate and its per-frame step over n frames.
void IncrementRamp(float l, float e0, float e1, int n, int32_t& inc, int32_t& dInc)
{
    inc = TruncToInt(l * e0 * 65536.0f);
    const int32_t inc1 = TruncToInt(l * e1 * 65536.0f);
    // Wide difference: the two ends may lie far apart on either side of 0.
    dInc = static_cast<int32_t>((static_cast<int64_t>(inc1) - inc) / n);
}

inline float SegmentValue(const SGrainSegment& g, int32_t elapsed)
{
    // The table index, limited to the table without a range-checked conversion per sample
    // (anything not below 1024, NaN included, reads the last point).
    const float x = g.Length <= 0 ? 0.0f : static_cast<float>(elapsed) * g.Step;
    const int32_t k = x < 1024.0f ? (x > 0.0f ? static_cast<int32_t>(x) : 0) : 1024;
    const float* p = g.Shape + 2 * k;
    return p[1] * g.WeightB + g.WeightA * p[0];
}

// One frame's sample, read between two frames of the sample (in bounds) and scaled by env.
template <int Channels>
inline void ReadFrame(const float* d, int64_t pos, float env, float& sl, float& sr)
{
    const int64_t j = pos >> 16;
    const float fr = static_cast<float>(pos & 0xFFFF) / 65536.0f;
    if constexpr (Channels == 1)
    {
        sl = sr = (d[j] + (d[j + 1] - d[j]) * fr) * env;
    }
    else
    {
        const float* q = d + 2 * j;
        sl = (q[0] + (q[2] - q[0]) * fr) * env;
        sr = (q[1] + (q[3] - q[1]) * fr) * env;
    }
}

// The running values of a grain over its block.
struct SGrainRun
{
    int64_t pos;
    int32_t inc, dInc;
    float left, right, dLeft, dRight;
    int32_t elapsed;
    float env;
};

// Frames [f, f + count) inside one envelope segment (or past the release, Tail) whose positions
// all lie in bounds: the frame loop without its per-frame checks.
template <int Channels, bool Tail>
inline void RenderRun(const SGrainSegment& g, const float* d, float* out, int f, int count, SGrainRun& r)
{
    for (int e = f + count; f < e; ++f)
    {
        const float env = Tail ? 0.0f : SegmentValue(g, r.elapsed);
        ++r.elapsed;
        float sl, sr;
        ReadFrame<Channels>(d, r.pos, env, sl, sr);
        out[2 * f] += sl * r.left;
        out[2 * f + 1] += sr * r.right;
        r.left += r.dLeft;
        r.right += r.dRight;
        r.pos += r.inc;
        r.inc += r.dInc;
        r.env = env;
    }
}

template <int Channels>
void RenderLoop(SGrainSlot& s, const float* d, float* out, int n, const SGrainRamp& ramp)
{
    const float l = s.Direction * s.Rate;
    SGrainRun r;
    IncrementRamp(l, ramp.E0, ramp.E, n, r.inc, r.dInc);
    const float p0 = Clamp01(s.PanOffset + ramp.P0), p1 = Clamp01(s.PanOffset + ramp.P);
    const float g0 = s.Level * ramp.G0, g1 = s.Level * ramp.G;
    r.left = (1.0f - p0) * g0;
    r.right = p0 * g0;
    const float inverse = 1.0f / static_cast<float>(n);
    r.dLeft = ((1.0f - p1) * g1 - r.left) * inverse;
    r.dRight = (p1 * g1 - r.right) * inverse;
    r.pos = s.Position.load(std::memory_order_relaxed);
    r.env = 0.0f;
    const int64_t lo = s.StartBound, hi = s.EndBound;
    int32_t segment = s.Segment;
    r.elapsed = s.Elapsed;
    // Local copies: the output stores cannot then be taken for writes to the slot.
    SGrainSegment segments[SGrainSlot::kSegmentCount];
    for (int i = 0; i < SGrainSlot::kSegmentCount; ++i)
        segments[i] = s.Segments[i];
    bool freed = false;
    // Runs of frames within one segment: each frame reads the segment's value, counts a sample,
    // and the segment ends on the frame that brings the count to its length.
    for (int f = 0; f < n;)
    {
        const bool tail = segment >= SGrainSlot::kTail;
        const SGrainSegment& g = segments[tail ? 0 : segment];
        int count = n - f;
        if (!tail)
            count = static_cast<int>(std::min<int64_t>(count, std::max<int64_t>(1, int64_t(g.Length) - r.elapsed)));
        // The run's positions pos + t inc + dInc t (t - 1) / 2 go one way while the increment
        // keeps its sign: then its two ends bound them.
        const int64_t t = count - 1;
        const int64_t lastInc = int64_t(r.inc) + t * r.dInc;
        const int64_t last = r.pos + t * r.inc + r.dInc * (t * (t - 1) / 2);
        const bool oneWay = (r.inc >= 0 && lastInc >= 0) || (r.inc <= 0 && lastInc <= 0);
        if (oneWay && std::min(r.pos, last) >= lo && std::max(r.pos, last) < hi)
        {
            if (tail)
                RenderRun<Channels, true>(g, d, out, f, count, r);
            else
                RenderRun<Channels, false>(g, d, out, f, count, r);
        }
        else
        {
            // Frame by frame, leaving the bounds on the way: silence from there on.
            for (int e = f + count, k = f; k < e; ++k)
            {
                const float env = tail ? 0.0f : SegmentValue(g, r.elapsed);
                ++r.elapsed;
                float sl = 0.0f, sr = 0.0f;
                if (r.pos < lo || r.pos >= hi)
                    freed = true;
                else
                    ReadFrame<Channels>(d, r.pos, env, sl, sr);
                out[2 * k] += sl * r.left;
                out[2 * k + 1] += sr * r.right;
                r.left += r.dLeft;
                r.right += r.dRight;
                r.pos += r.inc;
                r.inc += r.dInc;
                r.env = env;
            }
        }
        f += count;
        if (!tail && r.elapsed >= g.Length)
        {
            r.elapsed -= g.Length;
            if (++segment >= SGrainSlot::kTail)
                freed = true;
        }
    }
    s.Position.store(r.pos, std::memory_order_relaxed);
    s.Segment = segment;
    s.Elapsed = r.elapsed;
    s.LastEnvelope.store(r.env, std::memory_order_relaxed);
    if (freed)
        s.State.store(SGrainSlot::kFree, std::memory_order_relaxed);
}
}  // namespace

float GrainSegmentValue(const SGrainSegment& g, int32_t elapsed) { return SegmentValue(g, elapsed); }

void RenderGrainSlot(SGrainSlot& slot, const float* frames, int channels, float* out, int n, const SGrainRamp& ramp)
{
    if (n <= 0 || !out)
        return;
    if (!frames)
    {
        AdvanceGrainSlot(slot, n, ramp.E0, ramp.E);
        return;
    }
    if (channels == 2)
        RenderLoop<2>(slot, frames, out, n, ramp);
    else
        RenderLoop<1>(slot, frames, out, n, ramp);
}

void AdvanceGrainSlot(SGrainSlot& s, int n, float e0, float e1)
{
    if (n <= 0)
        return;
    int32_t inc, dInc;
    IncrementRamp(s.Direction * s.Rate, e0, e1, n, inc, dInc);
    // Frame by frame the envelope counts one sample and moves at most one segment on, and the
    // position leaves its bounds or not; both are worked out a segment and a run at a time.
    bool freed = false;
    int32_t segment = s.Segment, elapsed = s.Elapsed;
    for (int left = n; left > 0;)
    {
        if (segment >= SGrainSlot::kTail)
        {
            elapsed += left;
            break;
        }
        const int32_t length = s.Segments[segment].Length;
        // The frame on which this segment ends: the first that brings the count to its length.
        const int64_t until = std::max<int64_t>(1, static_cast<int64_t>(length) - elapsed);
        if (until > left)
        {
            elapsed += left;
            break;
        }
        elapsed = static_cast<int32_t>(elapsed + until - length);
        left -= static_cast<int>(until);
        if (++segment >= SGrainSlot::kTail)
            freed = true;
    }
    // The positions read are pos + f inc + dInc f (f - 1) / 2 for f = 0 .. n - 1: while the
    // increment keeps one sign over them they run one way, so the ends bound them all.
    const int64_t pos = s.Position.load(std::memory_order_relaxed);
    const int64_t steps = n;
    const int64_t lastInc = static_cast<int64_t>(inc) + (steps - 1) * dInc;
    const int64_t last = pos + (steps - 1) * inc + dInc * ((steps - 1) * (steps - 2) / 2);
    const bool oneWay = (inc >= 0 && lastInc >= 0) || (inc <= 0 && lastInc <= 0);
    if (oneWay)
    {
        const int64_t low = std::min(pos, last), high = std::max(pos, last);
        if (low < s.StartBound || high >= s.EndBound)
            freed = true;
    }
    else
    {
        int64_t p = pos;
        int32_t step = inc;
        for (int f = 0; f < n && !freed; ++f)
        {
            if (p < s.StartBound || p >= s.EndBound)
                freed = true;
            p += step;
            step += dInc;
        }
    }
    if (freed)
        s.State.store(SGrainSlot::kFree, std::memory_order_relaxed);
    s.Position.store(pos + steps * inc + dInc * (steps * (steps - 1) / 2), std::memory_order_relaxed);
    s.Segment = segment;
    s.Elapsed = elapsed;
    s.LastEnvelope.store(0.0f, std::memory_order_relaxed);
}
