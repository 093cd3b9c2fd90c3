/*
 * Keeps a drawn line as a list of segments and renders it into float arrays, on an even or a
 * logarithmic axis. Positions and widths are integers in 1/1024 of a step, and each segment has
 * its own start and end value, so neighbours may meet or jump. Edits that change widths or end
 * values finish with UpdateInverseWidths and MarkExtremes, because CurveAt reads the inverse
 * widths and Render the extremum flags. Render walks the segments once from left to right, so they
 * must lie in ascending order without gaps.
 */
#include "waves/Line.h"

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace
{
// Positions are 32-bit, so a line must stay below 2097152 steps for its end to fit.
constexpr int32_t kUnit = 1024;

// Rounds down to a whole step, also below zero, where integer division alone would round up: 1500
// gives 1024 and -1 gives -1024.
int32_t FloorUnit(int32_t v)
{
    return v >= 0 ? (v / kUnit) * kUnit : -(((-v) + kUnit - 1) / kUnit) * kUnit;
}

// Mode-0 segments bend along the engine's shape curves; built here when a line renders
// before the engine has built its tables (tools, tests).
const float* const* ShapeCurves()
{
    // Several threads may render their first line at once; call_once lets one of them build while
    // the others wait.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!EnvelopeCurveSet[0])
            BuildEnvelopeCurveSet();
    });
    return EnvelopeCurveSet;
}

float ReadCurve(const float* table, float u)
{
    // For u from 0 to 1 the scale of 262143 keeps the index at 1023 or below, so index + 1 reads
    // at most entry 1024. At u = 0.5 the value is 131071, entry 511 with fraction 255/256.
    const int32_t v = static_cast<int32_t>(u * 262143.0f);
    const int32_t index = v >> 8;
    const float fraction = static_cast<float>(v & 255) / 256.0f;
    return table[index] + (table[index + 1] - table[index]) * fraction;
}
} // namespace

CLine::CLine(int32_t length, int32_t mode, int32_t minimum, int32_t maximum)
    : m_Minimum(minimum), m_Maximum(maximum), m_Length(length), m_Mode(mode)
{
}

CLine::CLine(const CLine& other)
    : m_Minimum(other.m_Minimum), m_Maximum(other.m_Maximum), m_Length(other.m_Length),
      m_AppendedLength(other.m_AppendedLength), m_Mode(other.m_Mode), m_Points(other.m_Points)
{
    MarkExtremes();
}

// Blends two lines point by point, with t = 0 giving a. Range, length and mode come from a, and if
// the point counts differ the result is simply a copy of a.
CLine::CLine(const CLine& a, const CLine& b, float t)
    : m_Minimum(a.m_Minimum), m_Maximum(a.m_Maximum), m_Length(a.m_Length), m_AppendedLength(a.m_AppendedLength),
      m_Mode(a.m_Mode), m_Points(a.m_Points)
{
    if (a.m_Points.size() == b.m_Points.size() && !m_Points.empty())
    {
        auto mix = [t](int32_t x, int32_t y) {
            // Truncates toward zero: widths 4096 and 8192 at t = 0.25 give 5120.
            return static_cast<int32_t>(static_cast<float>(x) + static_cast<float>(y - x) * t);
        };
        int32_t position = 0;
        for (size_t i = 0; i < m_Points.size(); ++i)
        {
            SLinePoint& p = m_Points[i];
            const SLinePoint& q = b.m_Points[i];
            p.width = mix(a.m_Points[i].width, q.width);
            // Positions are rebuilt from the blended widths, so that segments still touch after
            // each width has been rounded.
            p.position = position;
            position += p.width;
            // Only the fields the mode draws with are blended; the others keep the values of a.
            switch (m_Mode)
            {
            case kLineModeShaped:
                p.startValue = mix(p.startValue, q.startValue);
                p.endValue = mix(p.endValue, q.endValue);
                p.shape = mix(p.shape, q.shape);
                break;
            case kLineModeSteps:
                p.startValue = mix(p.startValue, q.startValue);
                break;
            case kLineModeStraight:
                p.startValue = mix(p.startValue, q.startValue);
                p.endValue = mix(p.endValue, q.endValue);
                break;
            default:
                p.startValue = mix(p.startValue, q.startValue);
                p.endValue = mix(p.endValue, q.endValue);
                p.control1 = mix(p.control1, q.control1);
                p.control2 = mix(p.control2, q.control2);
                p.shape = mix(p.shape, q.shape);
                break;
            }
        }
        SLinePoint& last = m_Points.back();
        // The last segment takes up the rounding left over, so the line ends exactly at its
        // length.
        last.width = m_Length * kUnit - last.position;
    }
    UpdateInverseWidths();
    MarkExtremes();
}

CLine::CLine(const SLinePoint18* stored, int32_t count, int32_t minimum, int32_t maximum, int32_t length,
             int32_t mode)
    : m_Minimum(minimum), m_Maximum(maximum), m_Length(length), m_Mode(mode)
{
    SetStoredPoints(stored, count);
}

void CLine::UpdateInverseWidths()
{
    // A segment without width gets 0, which makes CurveAt return its start value instead of
    // dividing by zero.
    for (SLinePoint& p : m_Points)
        p.inverseWidth = p.width > 0 ? 1.0f / static_cast<float>(p.width) : 0.0f;
}

void CLine::SetPoints(const std::vector<SLinePoint>& points)
{
    // The points are taken without clamping or sorting, so the caller must pass touching segments
    // in order; their inverse widths and flags are recomputed.
    m_Points = points;
    UpdateInverseWidths();
    MarkExtremes();
}

void CLine::SetStoredPoints(const SLinePoint18* stored, int32_t count)
{
    // A null pointer or a count of zero leaves the line empty.
    m_Points.clear();
    if (stored && count > 0)
    {
        m_Points.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            const SLinePoint18& s = stored[i];
            SLinePoint& p = m_Points[static_cast<size_t>(i)];
            // The clamp needs a minimum no greater than the maximum. The shape is stored as it
            // comes and limited when CurveAt reads it.
            auto clampValue = [this](int32_t v) { return std::clamp(v, m_Minimum, m_Maximum); };
            // Positions and widths come from files: inside the line, their sums stay far from overflow.
            const int32_t span = std::max(0, m_Length) * kUnit;
            const int32_t position = s.position, width = s.width; // packed record: copied, not bound
            p.position = std::clamp(position, 0, span);
            p.width = std::clamp(width, 0, span);
            p.startValue = clampValue(s.startValue);
            p.endValue = clampValue(s.endValue);
            p.shape = s.shape;
            p.control1 = clampValue(s.control1);
            p.control2 = clampValue(s.control2);
        }
    }
    UpdateInverseWidths();
    MarkExtremes();
}

void CLine::CopyPointsTo(std::vector<SLinePoint>& out) const
{
    out = m_Points;
}

// Call it with a null out to learn the count, then with room for that many records. Values are
// narrowed to 16 bits, so the line's range has to fit them.
void CLine::GetStoredPoints(SLinePoint18* out, int32_t* count) const
{
    const int32_t n = GetPointCount();
    if (out)
        for (int32_t i = 0; i < n; ++i)
        {
            const SLinePoint& p = m_Points[static_cast<size_t>(i)];
            out[i].position = p.position;
            out[i].width = p.width;
            out[i].startValue = static_cast<int16_t>(p.startValue);
            out[i].endValue = static_cast<int16_t>(p.endValue);
            out[i].shape = static_cast<int16_t>(p.shape);
            out[i].control1 = static_cast<int16_t>(p.control1);
            out[i].control2 = static_cast<int16_t>(p.control2);
        }
    if (count)
        *count = n;
}

// Takes its width in whole steps and starts where the previous append ended: widths 64 and 192
// give positions 0 and 65536 and an end at 262144. m_AppendedLength counts only appended segments,
// not points set in other ways.
void CLine::AppendSegment(int32_t width, int32_t startValue, int32_t endValue, int32_t shape)
{
    SLinePoint p;
    p.position = m_AppendedLength * kUnit;
    p.width = width * kUnit;
    p.startValue = startValue;
    p.endValue = endValue;
    p.shape = shape;
    p.control1 = 0;
    p.control2 = 0;
    m_Points.push_back(p);
    m_AppendedLength += width;
    UpdateInverseWidths();
    MarkExtremes();
}

int32_t CLine::SplitAt(int32_t x, int32_t value)
{
    const int32_t at = x * kUnit;
    size_t s = 0;
    // The last segment also takes any position beyond the line's end.
    while (s + 1 < m_Points.size() && at >= m_Points[s].position + m_Points[s].width)
        ++s;
    if (m_Points.empty())
        return -1;
    SLinePoint& old = m_Points[s];
    const int32_t oldEnd = old.position + old.width;
    SLinePoint n;
    n.position = at;
    // Together with the left half below, the old end is kept: a segment from 0 of width 10240
    // split at step 4 becomes 4096 and 6144. The maximum with 0 covers a split outside the
    // segment.
    n.width = std::max(0, oldEnd - at);
    n.startValue = value;
    n.endValue = old.endValue;
    // Shape 4096 is the middle of 0 to 8191, and controls halfway between the end values make the
    // quadratic mode draw a straight line.
    n.shape = 4096;
    n.control1 = n.control2 = (value + old.endValue) / 2;
    old.width = std::max(0, at - old.position);
    old.endValue = value;
    // Inserting may move the array, so old must not be used after this.
    m_Points.insert(m_Points.begin() + static_cast<ptrdiff_t>(s) + 1, n);
    UpdateInverseWidths();
    MarkExtremes();
    return static_cast<int32_t>(s) + 1;
}

int32_t CLine::SplitAtWithFractions(int32_t x, int32_t value, float* xFraction, float* valueFraction)
{
    const int32_t at = x * kUnit;
    // Repeats SplitAt's search because the segment's end value is needed before the split
    // overwrites it.
    size_t s = 0;
    while (s + 1 < m_Points.size() && at >= m_Points[s].position + m_Points[s].width)
        ++s;
    if (m_Points.empty())
        return -1;
    const int32_t a = m_Points[s].startValue;
    const int32_t b = m_Points[s].endValue;
    const int32_t index = SplitAt(x, value);
    const float p = static_cast<float>(m_Points[s].width / kUnit);
    const float q = static_cast<float>(m_Points[s + 1].width / kUnit);
    // Gives the split's place within the old segment: ten steps split after four give 0.4, and a
    // value of 250 between 0 and 1000 gives 0.25. When both halves have no width, 0 is returned.
    if (xFraction)
        *xFraction = p + q > 0.0f ? p / (p + q) : 0.0f;
    // A flat segment has no value range to place the split in.
    if (valueFraction)
        *valueFraction = b != a ? static_cast<float>(value - a) / static_cast<float>(b - a) : 0.0f;
    return index;
}

// Takes fractions like those SplitAtWithFractions returns. They should lie in 0 to 1, or one of
// the two widths turns negative.
int32_t CLine::SplitAtFraction(int32_t index, float xFraction, float valueFraction)
{
    if (index < 0 || index >= GetPointCount())
        return -1;
    SLinePoint& s = m_Points[static_cast<size_t>(index)];
    const int32_t w = s.width / kUnit;
    // The split falls on a whole step: ten steps at 0.25 give 2, leaving 2 and 8.
    const int32_t g = static_cast<int32_t>(static_cast<float>(w) * xFraction);
    SLinePoint n;
    n.position = FloorUnit(s.position) + g * kUnit;
    n.width = (w - g) * kUnit;
    n.startValue = s.startValue + static_cast<int32_t>(static_cast<float>(s.endValue - s.startValue) * valueFraction);
    n.endValue = s.endValue;
    n.shape = 4096;
    n.control1 = n.control2 = (n.startValue + n.endValue) / 2;
    s.width = g * kUnit;
    s.endValue = n.startValue;
    m_Points.insert(m_Points.begin() + index + 1, n);
    UpdateInverseWidths();
    MarkExtremes();
    return index + 1;
}

void CLine::RemovePoint(int32_t index)
{
    // The first segment cannot be removed, since there is none before it to take over its width.
    if (index <= 0 || index >= GetPointCount())
        return;
    SLinePoint& before = m_Points[static_cast<size_t>(index) - 1];
    const SLinePoint& gone = m_Points[static_cast<size_t>(index)];
    // The previous segment stretches over the gap, 4096 and 6144 becoming 10240, and keeps its own
    // start value and shape while ending at the removed one's end value.
    before.width = FloorUnit(before.width + gone.width);
    before.endValue = gone.endValue;
    m_Points.erase(m_Points.begin() + index);
    UpdateInverseWidths();
    MarkExtremes();
}

void CLine::MovePointStart(int32_t index, int32_t x, int32_t value, bool link)
{
    if (index < 0 || index >= GetPointCount())
        return;
    value = std::clamp(value, m_Minimum, m_Maximum);
    SLinePoint& p = m_Points[static_cast<size_t>(index)];
    // The first segment's start is fixed in position, so only its value changes.
    if (index > 0)
    {
        SLinePoint& before = m_Points[static_cast<size_t>(index) - 1];
        const int32_t low = before.position;
        // A start may move up to the next segment's start; the last segment keeps at least four
        // steps before the line's end.
        const int32_t high = index + 1 < GetPointCount() ? m_Points[static_cast<size_t>(index) + 1].position
                                                         : (m_Length - 4) * kUnit;
        // std::clamp needs low no greater than high; with no room the start stays where it is.
        const int32_t start = low <= high ? std::clamp(x * kUnit, low, high) : p.position;
        const int32_t move = start - p.position;
        // What one segment loses the other gains, so the following ones need not move: widths 4096
        // and 8192 with the joint moved from step 4 to 6 become 6144 each.
        p.width -= move;
        before.width += move;
        p.position = start;
        // Linking keeps the joint closed; without it the line jumps there.
        if (link)
            before.endValue = value;
    }
    p.startValue = value;
    UpdateInverseWidths();
    MarkExtremes();
}

void CLine::MovePointEnd(int32_t index, int32_t x, int32_t value, bool link)
{
    if (index < 0 || index >= GetPointCount())
        return;
    value = std::clamp(value, m_Minimum, m_Maximum);
    SLinePoint& p = m_Points[static_cast<size_t>(index)];
    // The last segment's end is fixed in position, so only its value changes.
    if (index + 1 < GetPointCount())
    {
        SLinePoint& next = m_Points[static_cast<size_t>(index) + 1];
        const int32_t nextEnd = next.position + next.width;
        // Both neighbours keep at least four steps, 4096 units. With segments 0 to 8192 and 8192
        // to 16384, a move to step 14 stops at 12288. If they are too narrow for this, the joint
        // stays.
        const int32_t low = p.position + 4096;
        const int32_t high = nextEnd - 4096;
        const int32_t end = low <= high ? std::clamp(x * kUnit, low, high) : p.position + p.width;
        p.width = end - p.position;
        next.position = end;
        next.width = nextEnd - end;
        if (link)
            next.startValue = value;
    }
    p.endValue = value;
    UpdateInverseWidths();
    MarkExtremes();
}

// Needs no refresh, because inverse widths and extremum flags do not depend on the shape; the same
// holds for the two control values.
void CLine::SetShape(int32_t index, int32_t value)
{
    if (index >= 0 && index < GetPointCount())
        m_Points[static_cast<size_t>(index)].shape = std::clamp(value, 0, 8191);
}

void CLine::SetControl1(int32_t index, int32_t value)
{
    if (index >= 0 && index < GetPointCount())
        m_Points[static_cast<size_t>(index)].control1 = std::clamp(value, m_Minimum, m_Maximum);
}

void CLine::SetControl2(int32_t index, int32_t value)
{
    if (index >= 0 && index < GetPointCount())
        m_Points[static_cast<size_t>(index)].control2 = std::clamp(value, m_Minimum, m_Maximum);
}

// The end values come as arguments because Render may have lifted them above or below the stored
// ones.
float CLine::CurveAt(const SLinePoint& p, int32_t a, int32_t b, int32_t position) const
{
    float u = static_cast<float>(position - p.position) * p.inverseWidth;
    u = std::clamp(u, 0.0f, 1.0f);
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    const float c1 = static_cast<float>(p.control1), c2 = static_cast<float>(p.control2);
    const float v = 1.0f - u;
    switch (m_Mode)
    {
    case kLineModeSteps:
        return fa;
    case kLineModeStraight:
        return fa + (fb - fa) * u;
    case kLineModeQuadratic:
        return v * v * fa + 2.0f * v * u * c1 + u * u * fb;
    case kLineModeCubic:
        return v * v * v * fa + 3.0f * v * v * u * c1 + 3.0f * v * u * u * c2 + u * u * u * fb;
    default:
    {
        const float* const* curves = ShapeCurves();
        const int32_t shape = std::clamp(p.shape, 0, 8191);
        // The upper bits choose a curve and the lower ten blend it with the next: 4608 gives k = 4
        // and f = 0.5, halfway between curves 4 and 5. The limit of 8191 means k + 1 reaches 8 at
        // most.
        const int32_t k = shape >> 10;
        const float f = static_cast<float>(shape & 1023) / 1024.0f;
        const float s = (1.0f - f) * ReadCurve(curves[k], u) + f * ReadCurve(curves[k + 1], u);
        return fa + (fb - fa) * s;
    }
    }
}

void CLine::Render(float* out, int32_t count, float outputLow, float outputHigh, bool logarithmic, bool toLinear,
                   float shift, float gain) const
{
    if (!out || count <= 0)
        return;
    const float range = static_cast<float>(m_Maximum - m_Minimum);
    // A line whose minimum equals its maximum renders as outputLow throughout. Otherwise values
    // map linearly: 250 in 0 to 1000 onto -60 to 0 gives -45.
    const float scale = range != 0.0f ? (outputHigh - outputLow) / range : 0.0f;
    auto map = [&](float y) { return (y - static_cast<float>(m_Minimum)) * scale + outputLow; };
    const size_t n = m_Points.size();
    if (n == 0)
    {
        std::fill(out, out + count, toLinear ? std::pow(10.0f, outputLow / 20.0f) : outputLow);
        return;
    }

    // Segment values, with the logarithmic render's gain lifting the extremes (mode 0). A lift
    // beyond the line's whole range bends nothing further, so the gain is clamped to it first.
    std::vector<int32_t> starts(n), ends(n);
    const float span = std::max(1.0f, range);
    // A gain of 0.5 moves the extremes by 128 value units.
    const int32_t lift =
        logarithmic && m_Mode == kLineModeShaped ? TruncToInt(std::clamp(gain * 256.0f, -span, span)) : 0;
    auto lifted = [lift](int32_t v, bool extremum) {
        // Added in 64 bits, since a stored value plus the lift can leave the 32-bit range.
        return extremum ? static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) + lift, INT32_MIN, INT32_MAX)) : v;
    };
    for (size_t i = 0; i < n; ++i)
    {
        starts[i] = lifted(m_Points[i].startValue, m_Points[i].startIsExtremum);
        ends[i] = lifted(m_Points[i].endValue, m_Points[i].endIsExtremum);
    }
    const int64_t lineEnd = int64_t(m_Points.back().position) + m_Points.back().width;
    const float lastValue = map(static_cast<float>(ends[n - 1]));

    // Shared by all calls of valueAt and only moving forward, so positions must not decrease
    // during a render. Both loops below keep to that.
    size_t s = 0;
    float last = map(static_cast<float>(starts[0]));
    auto valueAt = [&](int32_t position, bool& past) {
        past = false;
        if (position >= lineEnd)
        {
            past = true;
            return lastValue;
        }
        while (s + 1 < n && position >= int64_t(m_Points[s].position) + m_Points[s].width)
            ++s;
        return map(CurveAt(m_Points[s], starts[s], ends[s], position));
    };

    if (!logarithmic)
    {
        for (int32_t j = 0; j < count; ++j)
        {
            const int32_t position = j * kUnit;
            // Past the end the even render repeats the last sampled value, not the segment's end
            // value: a straight segment from 0 to 100 over four steps ends its output at 75. The
            // logarithmic render returns the end value there.
            if (position >= lineEnd)
                out[j] = last;
            else
            {
                bool past;
                last = valueAt(position, past);
                out[j] = last;
            }
        }
    }
    else
    {
        const int32_t* P = LogPositions(m_Length);
        const int32_t offset = LogShiftOffset(m_Length, shift);
        int32_t position = 0;
        for (int32_t j = 1; j < count; ++j)
        {
            // The shaped mode reads every sample at its logarithmic position; the other modes take
            // only the starting point from the table and then advance by one step per sample.
            if (m_Mode == kLineModeShaped || j == 1)
            {
                // The table ends at entry m_Length, so longer outputs stay on that entry.
                const int32_t k = std::min(j - 1, m_Length);
                position = std::max(0, P[k] + offset);
            }
            else
                position += kUnit;
            bool past;
            out[j] = valueAt(position, past);
        }
        bool past;
        // Sample 1 already stands at table entry 0, so sample 0 has no position of its own and
        // repeats it. With a single output it is read directly at the shift offset.
        out[0] = count > 1 ? out[1] : valueAt(std::max(0, offset), past);
    }
    if (toLinear)
        for (int32_t j = 0; j < count; ++j)
            out[j] = std::pow(10.0f, out[j] / 20.0f);
}

// Positions are left out because for touching segments they follow from the widths; range, length
// and mode are not compared either.
bool CLine::Differs(const CLine& other) const
{
    if (m_Points.size() != other.m_Points.size())
        return true;
    for (size_t i = 0; i < m_Points.size(); ++i)
    {
        const SLinePoint& a = m_Points[i];
        const SLinePoint& b = other.m_Points[i];
        if (a.width != b.width || a.startValue != b.startValue || a.endValue != b.endValue || a.shape != b.shape ||
            a.control1 != b.control1 || a.control2 != b.control2)
            return true;
    }
    return false;
}

void CLine::MarkExtremes()
{
    for (SLinePoint& p : m_Points)
        p.startIsExtremum = p.endIsExtremum = 0;
    for (size_t i = 0; i + 1 < m_Points.size(); ++i)
    {
        SLinePoint& a = m_Points[i];
        SLinePoint& b = m_Points[i + 1];
        // A jump between two segments is not a turning point, even when the line changes direction
        // there.
        if (b.startValue != a.endValue)
            continue;
        // The comparisons are strict, so the edges of a flat stretch are not marked. Values 0 to
        // 100 followed by 100 to 20 form a peak.
        const bool peak = a.startValue < a.endValue && b.endValue < b.startValue;
        const bool valley = a.startValue > a.endValue && b.endValue > b.startValue;
        if (peak || valley)
        {
            // Both sides of the joint are marked, so Render lifts them by the same amount and the
            // line stays closed.
            a.endIsExtremum = 1;
            b.startIsExtremum = 1;
        }
    }
}

int32_t CLine::LogShiftOffset(int32_t n, float shift)
{
    const double lnN = std::log(static_cast<double>(n));
    // Lengths of 1 or less give a logarithm of zero, minus infinity or NaN; the negated test
    // catches all three before the division.
    if (!(lnN > 0.0))
        return 0;
    // A shift of 12 equals one unit of the natural logarithm on the axis of LogPositions. For n =
    // 1024 that is 1048576 / 6.93, an offset of -151277, so a positive shift reads further left
    // and moves the drawn line right.
    const double steps = static_cast<double>(n) * kUnit * shift / (lnN * 12.0);
    // Two line lengths are more than enough to push every position off the line, and the limit
    // keeps the result small before it is converted.
    const double limit = 2.0 * static_cast<double>(n) * kUnit;
    // Truncation is symmetric, so negating before the conversion gives the same offset and
    // never negates the helper's answer for NaN.
    return TruncToInt(-std::clamp(steps, -limit, limit));
}

const int32_t* CLine::LogPositions(int32_t n)
{
    static std::mutex lock;
    static std::map<int32_t, std::unique_ptr<int32_t[]>> cache;
    // The logarithm of 1 is zero and would be divided by below.
    if (n < 2)
        n = 2;
    // Held while the table is built too, so two threads cannot build the same length twice.
    // Entries are not removed, and a later insert does not move the arrays, so returned pointers
    // stay valid.
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second.get();
    std::unique_ptr<int32_t[]> table(new int32_t[static_cast<size_t>(n) + 1]);
    const double lnN = std::log(static_cast<double>(n));
    // Spreads the logarithm of k + 1 over the line: for n = 1024 entry 0 is 0, entry 31 lies about
    // halfway at 524288 and entry 1023 about at the end. The last entry falls slightly beyond it.
    for (int32_t k = 0; k <= n; ++k)
        table[k] = static_cast<int32_t>(std::log(static_cast<double>(k + 1)) * n * 1024.0 / lnN);
    // Taken before the move, which leaves table empty.
    const int32_t* result = table.get();
    cache.emplace(n, std::move(table));
    return result;
}
