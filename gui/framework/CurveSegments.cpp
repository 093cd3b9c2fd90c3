/*
 * Turns chains of curve segments into one value per pixel column and into edit points, and fits
 * one curve shape to drawn values. CurveValue is the common core: it reads a position between two
 * levels from a table set, and the samplers, the point builders and the fit go through it. The
 * samplers walk a chain with a position that restarts in each segment, while the builders add up
 * lengths or durations and hand each point to CPointWriter. No state is kept between calls. The
 * table sets have to be built beforehand, otherwise CurveValue gives the start level.
 */
#include "gui/framework/CurveSegments.h"

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "gui/framework/DrawPrimitives.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

namespace {

// A table set: M tables of N point intervals each.
struct STableSet
{
    // CurveValue reads as far as tables[count - 1][intervals], so each table has to hold intervals
    // + 1 values.
    float* const* tables;
    int32_t intervals; // N
    int32_t count;     // M
};

STableSet ModulationTables() { return {ModulationCurveSet, 1024, 17}; }
STableSet WaveformTables(int32_t curveSet) { return {curveSet == 0 ? ShapeCurveSetA : ShapeCurveSetB, 2048, 9}; }

// The curve value between two levels at a position 0..1 along shape k, interpolated between the
// two neighbouring tables of the set in steps of 1/256.
float CurveValue(const STableSet& set, float s, float e, float p, float k)
{
    // Positions are counted in 1/256 of an interval. With 1024 intervals span is 262144, so p =
    // 0.5 gives x = 131072, interval 512 and fraction 0. p = 1 is held at 262143, which is
    // interval 1023 with fraction 255/256: i + 1 stays inside the table, and its last value is
    // approached but not quite reached.
    const int32_t span = set.intervals * 256;
    float x = p * static_cast<float>(span);
    // NaN counts as 0 like any position not above 0.
    if (!(x > 0))
        x = 0;
    else if (x >= static_cast<float>(span))
        x = static_cast<float>(span - 1);
    const int32_t xi = TruncToInt(x);
    const int32_t i = xi / 256;
    const float fx = static_cast<float>(xi % 256) / 256.0f;

    float c = 0;
    // The shape picks a pair of tables the same way. With 17 tables k = 0.5 gives 2047.5, cut to
    // 2047: table 7 and fraction 255/256. k = 1 gives 4095, so t is 15 and t + 1 the last table. A
    // k that is negative, 0 or NaN leaves c at 0, which is table 0 unmixed.
    if (k > 0)
        c = std::min(k, 1.0f) * static_cast<float>((set.count - 1) * 256 - 1);
    const int32_t ci = TruncToInt(c);
    const int32_t t = ci / 256;
    const float fc = static_cast<float>(ci % 256) / 256.0f;

    const float* ta = set.tables[t];
    const float* tb = set.tables[t + 1];
    if (!ta || !tb)
        return s; // tables not built: a flat line rather than a crash
    const float a = ta[i] + (ta[i + 1] - ta[i]) * fx;
    const float b = tb[i] + (tb[i + 1] - tb[i]) * fx;
    // The table value is a weight between the two levels, so the same tables serve rising, falling
    // and bipolar segments: s = 1, e = 0 and a = 0.25 give 0.75.
    const float va = s + (e - s) * a;
    const float vb = s + (e - s) * b;
    return va + (vb - va) * fc;
}

float Bipolar(float v) { return 2 * v - 1; }

// A width of 99.7 gives 99 columns, an inverted rectangle gives 0. The samplers write this many
// floats, so the caller's values array must have room for them.
int32_t ColumnCount(const CRect& rect)
{
    const int32_t n = TruncToInt(rect.right - rect.left);
    return n > 0 ? n : 0;
}

void Zero(float* values, int32_t n) { std::fill(values, values + n, 0.0f); }

// The column loop shared by the curve and waveform samplers. skipEmpty passes over segments of
// length 0; a chain that ends early repeats its last value to the last column.
void SampleChain(const SCurveSegment* segments, int32_t count, float* values, int32_t n, const STableSet& set,
                 bool bipolar, bool skipEmpty)
{
    if (!values || n <= 0)
        return;
    int32_t current = 0;
    if (skipEmpty)
        while (current < count && segments[current].length == 0)
            ++current;
    if (!segments || current >= count)
    {
        Zero(values, n);
        return;
    }
    // Columns sit at 0, 1/n, 2/n and so on, so the last one is a step short of 1. pos counts from
    // the start of the current segment, not of the chain. With n = 4 and two segments of length
    // 0.5, the columns read positions 0, 0.5 and 1 of the first segment and 0.5 of the second.
    const float step = 1.0f / static_cast<float>(n);
    float pos = 0;
    for (int32_t j = 0; j < n; ++j)
    {
        const SCurveSegment& seg = segments[current];
        const float s = bipolar ? Bipolar(seg.startLevel) : seg.startLevel;
        const float e = bipolar ? Bipolar(seg.endLevel) : seg.endLevel;
        // Without skipEmpty a first segment of length 0 is divided as 0 / 0; CurveValue takes the
        // NaN as 0 and reads the segment at its start.
        values[j] = CurveValue(set, s, e, pos / seg.length, seg.curve);
        pos += step;
        // A position exactly on a segment's end still belongs to that segment.
        while (pos > segments[current].length)
        {
            // The remainder is carried over, so one step can cross several short segments.
            pos -= segments[current].length;
            ++current;
            if (skipEmpty)
                while (current < count && segments[current].length == 0)
                    ++current;
            // Has to be tested before the while condition reads segments[current] again. Lengths
            // that sum to less than 1 end up here.
            if (current >= count)
            {
                std::fill(values + j + 1, values + n, values[j]);
                return;
            }
        }
    }
}

// Appends points to the caller's parallel arrays. It keeps references to out and rect, so both
// must outlive the writer. The count is reset on construction, so a builder that returns early for
// a null chain leaves an empty list and not the points of an earlier call.
class CPointWriter
{
public:
    CPointWriter(const SCurvePointArrays& out, const CRect& rect, int32_t halfSize)
        : m_out(out), m_rect(rect), m_halfSize(halfSize)
    {
        if (m_out.count)
            *m_out.count = 0;
    }
    void Add(float x, float y, int32_t kind)
    {
        if (!m_out.count || *m_out.count >= m_out.capacity)
            return;
        const int32_t i = (*m_out.count)++;
        // Each of the three arrays may be null; the index advances all the same, so the others
        // stay in step.
        if (m_out.rects)
            GetPointRect(x, y, m_halfSize, m_out.rects[i]);
        if (m_out.kinds)
            m_out.kinds[i] = kind;
        // Only x is tested, edges included. A point outside is still stored, so the indices keep
        // following the order of the segments.
        if (m_out.visible)
            m_out.visible[i] = (x >= m_rect.left && x <= m_rect.right) ? 1 : 0;
    }

private:
    const SCurvePointArrays& m_out;
    const CRect& m_rect;
    int32_t m_halfSize;
};

// Start, handle and end points of a chain on an x axis of 0..1.
void BuildChainHandles(const SCurveSegment* segments, int32_t count, const CRect& rect, const SCurvePointArrays& out,
                       int32_t halfSize, const STableSet& set, bool bipolar, float lowerLevel, bool stretchShape)
{
    CPointWriter writer(out, rect, halfSize);
    if (!segments)
        return;
    auto x = [&](float t) { return MapRange(t, 0, 1, rect.left, rect.right, false); };
    // The rectangle's bottom belongs to lowerLevel and its top to 1, as y grows downwards.
    auto y = [&](float v) { return MapRange(v, lowerLevel, 1, rect.bottom, rect.top, false); };
    float t = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const SCurveSegment& seg = segments[i];
        const float s = bipolar ? Bipolar(seg.startLevel) : seg.startLevel;
        const float e = bipolar ? Bipolar(seg.endLevel) : seg.endLevel;
        const float k = stretchShape ? 2 * seg.curve - 1 : seg.curve;
        // Three points per segment, also where two segments meet, so point i belongs to segment i
        // / 3. When the capacity runs out the later points are missing and this still holds.
        writer.Add(x(t), y(CurveValue(set, s, e, 0.0f, k)), kCurvePointEnd);
        writer.Add(x((t + t + seg.length) / 2), y(CurveValue(set, s, e, 0.5f, k)), kCurvePointHandle);
        writer.Add(x(t + seg.length), y(CurveValue(set, s, e, 1.0f, k)), kCurvePointEnd);
        t += seg.length;
    }
}

void BuildEnvelopePoints(const SEnvelopeSegment* segments, int32_t count, const CRect& rect,
                         const SCurvePointArrays& out, float startTime, float endTime, int32_t halfSize,
                         bool everyStart)
{
    CPointWriter writer(out, rect, halfSize);
    if (!segments)
        return;
    const STableSet set = ModulationTables();
    auto x = [&](float time) { return MapRange(time, startTime, endTime, rect.left, rect.right, false); };
    auto y = [&](float v) { return MapRange(v, 0, 1, rect.bottom, rect.top, false); };
    float t = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const SEnvelopeSegment& seg = segments[i];
        // With everyStart false the later segments leave out their start, which is taken to be the
        // previous end: three segments give 7 points instead of 9. Segment i then has its handle
        // at index 2i + 1 and its end at 2i + 2.
        if (i == 0 || everyStart)
            writer.Add(x(t), y(CurveValue(set, seg.startLevel, seg.endLevel, 0.0f, seg.curve)), kCurvePointEnd);
        writer.Add(x((t + t + seg.duration) / 2), y(CurveValue(set, seg.startLevel, seg.endLevel, 0.5f, seg.curve)),
                   kCurvePointHandle);
        writer.Add(x(t + seg.duration), y(CurveValue(set, seg.startLevel, seg.endLevel, 1.0f, seg.curve)),
                   kCurvePointEnd);
        t += seg.duration;
    }
}

} // namespace

float EvaluateModulationCurve(float startLevel, float endLevel, float position, float curve, float cut)
{
    // A position equal to cut is still read. Beyond it the result is 0 whatever the levels are,
    // not the end level.
    if (position > cut)
        return 0;
    return CurveValue(ModulationTables(), startLevel, endLevel, position, curve);
}

void SampleCurveSegments(const SCurveSegment* segments, int32_t count, float* values, const CRect& rect, bool bipolar)
{
    SampleChain(segments, count, values, ColumnCount(rect), ModulationTables(), bipolar, false);
}

void SampleNonEmptyCurveSegments(const SCurveSegment* segments, int32_t count, float* values, const CRect& rect,
                                 bool bipolar)
{
    SampleChain(segments, count, values, ColumnCount(rect), ModulationTables(), bipolar, true);
}

void BuildCurveHandles(const SCurveSegment* segments, int32_t count, const CRect& rect, const SCurvePointArrays& out,
                       int32_t halfSize, bool bipolar)
{
    // The bottom level follows bipolar, because converted levels reach down to -1.
    BuildChainHandles(segments, count, rect, out, halfSize, ModulationTables(), bipolar, bipolar ? -1.0f : 0.0f, false);
}

void SampleWaveformSegments(const SCurveSegment* segments, int32_t count, float* values, const CRect& rect,
                            int32_t curveSet)
{
    SampleChain(segments, count, values, ColumnCount(rect), WaveformTables(curveSet), true, false);
}

void SampleMorphedWaveformSegments(const SCurveSegment* shapeA, const SCurveSegment* shapeB, int32_t count,
                                   float splitCurve, float timeBlend, float levelBlend, float* values,
                                   const CRect& rect, int32_t curveSet)
{
    if (!shapeA || !shapeB)
    {
        if (values)
            Zero(values, ColumnCount(rect));
        return;
    }
    SCurveSegment chain[2];
    // Both segments are blended whatever count says, so shapeA and shapeB must each hold two
    // entries.
    for (int i = 0; i < 2; ++i)
    {
        chain[i].startLevel = shapeA[i].startLevel + (shapeB[i].startLevel - shapeA[i].startLevel) * levelBlend;
        chain[i].endLevel = shapeA[i].endLevel + (shapeB[i].endLevel - shapeA[i].endLevel) * levelBlend;
        chain[i].curve = shapeA[i].curve + (shapeB[i].curve - shapeA[i].curve) * levelBlend;
    }
    // The split point moves along a curve of the first set, so the blend of lengths is not linear.
    const float split = shapeA[0].length + (shapeB[0].length - shapeA[0].length) * timeBlend;
    // Only the first lengths are blended: 0.2 and 0.6 at timeBlend 0.5 give a split of 0.4, which
    // is then bent by a curve from 0 to 1. A splitCurve of 0..1 becomes a shape of 0.25..0.75. The
    // second length is the rest, which keeps the sum at 1.
    chain[0].length = CurveValue(WaveformTables(0), 0, 1, split, (splitCurve + 0.5f) / 2);
    chain[1].length = 1 - chain[0].length;
    // chain has two entries, so a larger count must not get through; a negative one becomes 0 and
    // gives zeros.
    SampleWaveformSegments(chain, std::clamp(count, 0, 2), values, rect, curveSet);
}

void BuildWaveformHandles(const SCurveSegment* segments, int32_t count, const CRect& rect, const SCurvePointArrays& out,
                          int32_t halfSize, int32_t curveSet)
{
    BuildChainHandles(segments, count, rect, out, halfSize, WaveformTables(curveSet), true, -1.0f, curveSet != 0);
}

void SampleEnvelopeCurve(const SEnvelopeSegment* segments, int32_t count, float* values, const CRect& rect,
                         float startTime, float endTime, float smoothingTime)
{
    const int32_t n = ColumnCount(rect);
    if (!values || n <= 0)
        return;
    if (!segments || count <= 0)
    {
        Zero(values, n);
        return;
    }
    const STableSet set = ModulationTables();
    const float dt = (endTime - startTime) / static_cast<float>(n);
    // The smoothing time in pixel columns. A time of 0.1 at dt = 0.01 gives 10, so c is
    // 0.01^(1/10), about 0.63, and ten multiplications by it leave 1 %. With a time of 0 c is 0
    // and each column takes raw directly.
    const float columns = smoothingTime / dt;
    // After E columns the smoothed curve has closed all but 1 % of a step.
    const float c = columns > 0 ? std::pow(0.01f, 1.0f / columns) : 0.0f;

    float t = 0;
    int32_t current = 0;
    while ((t < startTime || t >= startTime + segments[current].duration) && current + 1 < count)
    {
        t += segments[current].duration;
        ++current;
    }
    t -= startTime;

    // Smoothing starts from 0, so with c = 0.63 the first column shows just 37 % of its raw value.
    float z = 0;
    for (int32_t j = 0; j < n; ++j)
    {
        const SEnvelopeSegment& seg = segments[current];
        const float p = t / seg.duration;
        // Once the chain is used up, t keeps growing in the last segment, p passes 1 and a cut of
        // 1 gives 0, unlike SampleChain, which holds its last value. Smoothing turns the drop at
        // the cut into a decay.
        const float raw = p > seg.cut ? 0.0f : CurveValue(set, seg.startLevel, seg.endLevel, p, seg.curve);
        z = (1 - c) * raw + z * c;
        values[j] = z;
        t += dt;
        // The last segment stays current once the chain is used up (a last duration of 0 included).
        while (t > segments[current].duration && current + 1 < count)
        {
            t -= segments[current].duration;
            ++current;
        }
    }
}

void BuildEnvelopePath(const SEnvelopeSegment* segments, int32_t count, const CRect& rect,
                       const SCurvePointArrays& out, float startTime, float endTime, int32_t halfSize)
{
    BuildEnvelopePoints(segments, count, rect, out, startTime, endTime, halfSize, false);
}

void BuildStepCurvePoints(const SEnvelopeSegment* segments, int32_t count, const CRect& rect,
                          const SCurvePointArrays& out, float startTime, float endTime, int32_t halfSize)
{
    BuildEnvelopePoints(segments, count, rect, out, startTime, endTime, halfSize, true);
}

// Fills the undrawn start of values in place, then tries 16 shapes and keeps the one with the
// smallest squared error. On false neither values nor segment has been touched. Of the segment
// just the levels and the curve are written; duration and cut stay as they were.
bool FitCurveToValues(SEnvelopeSegment* segment, float* values, int32_t count)
{
    if (!segment || !values || count <= 0)
        return false;
    const float last = values[count - 1];
    int32_t j = 0;
    while (j < count && values[j] < 0)
        ++j;
    if (j == count)
        return false;
    // More than a tenth missing at the start leaves too little to fit.
    if (count / (j + 1) < 10)
        return false;
    // The test above also keeps j + 1 inside the array and turns away fewer than 10 values
    // altogether. With 0.5 and 0.4 as the first drawn values d is 0.1, so going back towards the
    // start gives 0.6, 0.7 and so on; the result is not limited to 0..1.
    const float d = values[j] - values[j + 1];
    for (int32_t k = j; k >= 0; --k)
        values[k] = values[j] + static_cast<float>(j - k) * d;

    const STableSet set = ModulationTables();
    const float start = values[0];
    float best = 1000;
    int32_t winner = -1;
    for (int32_t f = 0; f < 16; ++f)
    {
        const float shape = static_cast<float>(f) / 16.0f;
        float sum = 0;
        for (int32_t l = 0; l < count; ++l)
        {
            const float diff =
                CurveValue(set, start, last, static_cast<float>(l) / static_cast<float>(count), shape) - values[l];
            sum += diff * diff;
        }
        const float error = std::sqrt(sum);
        // Strictly smaller, so on a tie the lower shape stays: values that are all alike fit every
        // shape equally and give curve 0. The shapes end at 15/16, so 1 itself is not tried.
        if (error < best)
        {
            best = error;
            winner = f;
        }
    }
    segment->startLevel = start;
    segment->endLevel = last;
    segment->curve = static_cast<float>(winner) / 16.0f;
    return true;
}
