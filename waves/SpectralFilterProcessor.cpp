/*
 * Filters a wavetable cycle by multiplying its spectrum with a gain curve that can change from
 * keyframe to keyframe. Every keyframe has one shape beside its parameters, a line in mode 0 or an
 * array of dB values in mode 1, and the shape list has to stay in step with the keyframe list.
 * Process has ComputeFilterCurve find the neighbouring keyframes, blend their shapes in ShapeAt
 * and turn the result into linear gains in RenderShape, then applies these between two transforms.
 * The master filter uses the same two shape steps to make a curve for each level. Edits finish by
 * notifying the owner.
 */
#include "waves/SpectralFilterProcessor.h"
#include <algorithm>
#include <cmath>
#include "dsp/Fft.h"
#include "foundation/Numeric.h"
#include "waves/Line.h"
#include "waves/VelmoraWavetable.h"

namespace
{
constexpr int32_t kAxisEnd = 1 << 20; // the logarithmic axis of a curve in 1/1024 index units

// pos(i) = trunc(log2(i) x 1024 x 1024 / log2(1024)): bin i's place on a curve's axis.
const int32_t* CurvePositions()
{
    // Built on first use and shared by every processor afterwards. Bin 0 has no logarithm and
    // stays at 0; bin 32 lies at 5/10 of the axis, 524288, which is curve index 512.
    static const std::vector<int32_t> table = [] {
        std::vector<int32_t> t(kProcessorBinCount, 0);
        for (int32_t i = 1; i < kProcessorBinCount; ++i)
            t[static_cast<size_t>(i)] = static_cast<int32_t>(std::log2(static_cast<double>(i)) * 1048576.0 / 10.0);
        return t;
    }();
    return table.data();
}

// All values are zero, which is 0 dB, so the line leaves a spectrum unchanged. The caller owns it.
CLine* NewFlatLine()
{
    auto* line = new CLine(CSpectralFilterProcessor::kLineLength, 0, CSpectralFilterProcessor::kLineMinimum,
                           CSpectralFilterProcessor::kLineMaximum);
    line->AppendSegment(CSpectralFilterProcessor::kLineLength, 0, 0, 4096);
    return line;
}
} // namespace

CSpectralFilterProcessor::CSpectralFilterProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
    : CSpectralFilterProcessor(name, 9, frameCount, owner)
{
}

// Six parameters belong to each keyframe. The code below uses 1 for key follow, 2 for shift, 3 for
// gain, 4 for balance and 5 for the curve mode.
CSpectralFilterProcessor::CSpectralFilterProcessor(const char* name, int32_t type, int32_t frameCount,
                                                   CVelmoraWavetable* owner)
    : CWaveformProcessor(name, 1, type, 6, frameCount, owner)
{
}

CSpectralFilterProcessor::~CSpectralFilterProcessor() { FreeShapes(); }

// Truncates before testing, so 0.9 is still mode 0 and anything from 1 up is mode 1.
int32_t CSpectralFilterProcessor::ReadCurveMode(float value) { return TruncToInt(value) != 0 ? 1 : 0; }

// Writes all six values. Gain 0.5 is 0 dB and balance 0.5 leaves even and odd harmonics equal.
void CSpectralFilterProcessor::SetDefaultParameters(float* parameters)
{
    const float defaults[6] = {0.0f, 1.0f, 0.5f, 0.5f, 0.5f, static_cast<float>(m_curveMode)};
    std::copy(defaults, defaults + 6, parameters);
}

// Adds to the list of the current mode, so m_curveMode has to be set beforehand. The position may
// be at most the size of that list.
void CSpectralFilterProcessor::AddFlatShape(size_t at)
{
    if (m_curveMode == 1)
        m_curves.insert(m_curves.begin() + static_cast<std::ptrdiff_t>(at), new float[kProcessorBinCount]());
    else
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), NewFlatLine());
}

// The lists own their raw pointers. Both are emptied, so the caller can refill them or let the
// object go without deleting anything twice.
void CSpectralFilterProcessor::FreeShapes()
{
    for (CLine* line : m_lines)
        delete line;
    for (float* curve : m_curves)
        delete[] curve;
    m_lines.clear();
    m_curves.clear();
}

// Shapes cannot be converted between modes: a real change discards all of them and gives each
// keyframe a flat one. An unknown mode or the present one returns early and leaves the drawn
// shapes alone.
void CSpectralFilterProcessor::SetCurveMode(int32_t mode)
{
    if ((mode != 0 && mode != 1) || mode == m_curveMode)
        return;
    FreeShapes();
    m_curveMode = mode;
    for (size_t k = 0; k < m_keyframes.size(); ++k)
    {
        AddFlatShape(k);
        // Parameter 5 repeats the mode in every keyframe and has to agree with m_curveMode.
        m_keyframes[k].parameters[5] = static_cast<float>(mode);
    }
}

// Null for an index out of range, and also in curve mode, where the line list is empty.
CLine* CSpectralFilterProcessor::GetKeyframeLine(int32_t index) const
{
    return index >= 0 && index < static_cast<int32_t>(m_lines.size()) ? m_lines[static_cast<size_t>(index)]
                                                                         : nullptr;
}

float* CSpectralFilterProcessor::GetKeyframeCurve(int32_t index) const
{
    return index >= 0 && index < static_cast<int32_t>(m_curves.size()) ? m_curves[static_cast<size_t>(index)]
                                                                          : nullptr;
}

CLine* CSpectralFilterProcessor::GetCurrentLine() const { return GetKeyframeLine(m_currentKeyframe); }

float* CSpectralFilterProcessor::GetCurrentCurve() const { return GetKeyframeCurve(m_currentKeyframe); }

// Lets Process skip the transforms. Lines are flat when every start and end value is zero; curve
// mode is not examined and counts as not flat.
bool CSpectralFilterProcessor::IsFlat() const
{
    if (m_curveMode == 1)
        return false;
    for (const CLine* line : m_lines)
        for (const SLinePoint& point : line->GetPoints())
            if (point.startValue != 0 || point.endValue != 0)
                return false;
    return true;
}

// Answers in one of two ways. Curve mode fills the caller's array and returns null; line mode
// returns either a keyframe's own line or one stored in temporary, which has to outlive the use of
// the result.
const CLine* CSpectralFilterProcessor::ShapeAt(int32_t k0, int32_t k1, float t, float* curve,
                                               std::unique_ptr<CLine>& temporary) const
{
    if (m_curveMode == 1)
    {
        const float* a = GetKeyframeCurve(k0);
        const float* b = GetKeyframeCurve(k1);
        if (!a)
            std::fill(curve, curve + kProcessorBinCount, 0.0f);
        else if (k1 == k0 || !b)
            std::copy(a, a + kProcessorBinCount, curve);
        else
            for (int32_t j = 0; j < kProcessorBinCount; ++j)
                curve[j] = a[j] + (b[j] - a[j]) * t;
        return nullptr;
    }
    const CLine* a = GetKeyframeLine(k0);
    const CLine* b = GetKeyframeLine(k1);
    // On a keyframe, or with no second line, the stored line itself is used and nothing is
    // allocated.
    if (!a || k1 == k0 || !b)
        return a;
    // The one allocation a frame may make: the interpolated line.
    temporary = std::make_unique<CLine>(*a, *b, t);
    return temporary.get();
}

// Writes kProcessorBinCount linear gains. The shape comes from curve in mode 1 and from line in
// mode 0, where a null line means a gain of 1 throughout.
void CSpectralFilterProcessor::RenderShape(const float* curve, const CLine* line, float shift, float gain,
                                           float balance, float* gains) const
{
    if (m_curveMode == 1)
    {
        const int32_t* positions = CurvePositions();
        // The axis spans ten octaves, or 120 semitones, so a shift of 12 is 104857 units. Bin 64
        // at 629145 then reads position 524288, the place of bin 32: a positive shift moves the
        // curve up.
        const int64_t offset = TruncToInt(1048576.0 / 120.0 * static_cast<double>(shift));
        for (int32_t i = 1; i < kProcessorBinCount; ++i)
        {
            const int64_t u = std::clamp<int64_t>(positions[i] - offset, 0, kAxisEnd);
            const int32_t k = static_cast<int32_t>(u >> 10);
            const int32_t r = static_cast<int32_t>(u & 1023);
            const float c0 = curve[k];
            // At the end of the axis k is already the last index, so the neighbour is limited to
            // it.
            const float c1 = curve[std::min(k + 1, kProcessorBinCount - 1)];
            const float level = c0 + (c1 - c0) * static_cast<float>(r) / 1024.0f;
            gains[i] = std::pow(10.0f, level / 20.0f);
        }
        // The loop leaves out bin 0, which has no logarithm; it follows bin 1.
        gains[0] = gains[1];
    }
    else if (line)
    {
        line->Render(gains, kLineLength, -100.0f, 20.0f, true, true, shift, gain);
        // Render fills kLineLength values, one fewer than needed here, so the last is repeated.
        gains[kLineLength] = gains[kLineLength - 1];
    }
    else
        std::fill(gains, gains + kProcessorBinCount, 1.0f);
    const float even = 2.0f * balance;
    const float odd = 2.0f * (1.0f - balance);
    // Odd is 1 exactly when even is, so one test is enough. A balance of 0.25 gives even bins 0.5
    // and odd bins 1.5; bins 0 and 1 and the last one are left as they are.
    if (even != 1.0f)
        for (int32_t i = 2; i < kProcessorBinCount - 1; ++i)
            gains[i] *= (i & 1) ? odd : even;
}

// Shift, gain and balance are interpolated like the shape. The mapping gives a shift of -64 to 63
// and a gain of -20 to 20 dB.
void CSpectralFilterProcessor::ComputeFilterCurve(float position, float* gains)
{
    if (m_keyframes.empty())
    {
        std::fill(gains, gains + kProcessorBinCount, 1.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const float balance = InterpolateParameter(4, k0, k1, t);
    const float shift = InterpolateParameter(2, k0, k1, t) * 127.0f - 64.0f;
    const float gain = (InterpolateParameter(3, k0, k1, t) - 0.5f) * 40.0f;
    float curve[kProcessorBinCount];
    std::unique_ptr<CLine> temporary;
    const CLine* line = ShapeAt(k0, k1, t, curve, temporary);
    RenderShape(curve, line, shift, gain, balance, gains);
}

// Null input gives silence. Output may be the input buffer: the flat case then has nothing to
// copy, and the other reads the input into the spectrum before output is written.
void CSpectralFilterProcessor::Process(float position, const float* input, float* output)
{
    if (!input)
    {
        std::fill(output, output + kProcessorCycleLength, 0.0f);
        return;
    }
    if (IsFlat())
    {
        if (output != input)
            std::copy(input, input + kProcessorCycleLength, output);
        return;
    }
    SProcessorAnalysisScope state;
    // The gains live in the scope's scratch buffer, so they are valid just as long as state is.
    float* gains = state->scratch.data();
    ComputeFilterCurve(position, gains);
    state->fft->Forward(input, state->spectrum.data());
    state->fft->ApplySpectralGain(state->spectrum.data(), output, gains);
}

// Changes part of the current keyframe's curve and does nothing in line mode. Parts outside the
// curve are cut off: start -3 with count 10 writes entries 0 to 6 from values[3] to values[9].
void CSpectralFilterProcessor::WriteCurve(const float* values, int32_t start, int32_t count)
{
    float* curve = GetKeyframeCurve(CurrentIndex());
    if (!curve || !values || start >= kProcessorBinCount)
        return;
    // Computed in 64 bits, so a large start plus count cannot overflow before it is limited.
    const int64_t last = std::min<int64_t>(int64_t(start) + count - 1, kProcessorBinCount - 1);
    if (last < 0)
        return;
    for (int64_t j = std::max(start, 0); j <= last; ++j)
        curve[j] = values[j - start];
    NotifyOwner();
}

// Splits a segment in one keyframe's line and at the same relative place in all the others, so the
// lines keep matching points for ShapeAt to blend. Returns the new point's index, or -1 if the
// keyframe has no line.
int32_t CSpectralFilterProcessor::SplitLineSegment(int32_t keyframe, int32_t x, int32_t y)
{
    if (keyframe < 0 || keyframe >= static_cast<int32_t>(m_lines.size()))
        return -1;
    float xFraction = 0.0f;
    float valueFraction = 0.0f;
    const int32_t index = m_lines[static_cast<size_t>(keyframe)]->SplitAtWithFractions(x, y, &xFraction,
                                                                                        &valueFraction);
    // The segment that was split lies just before the new point, hence index - 1. Without a new
    // point the other lines stay untouched.
    if (index >= 1)
        for (size_t k = 0; k < m_lines.size(); ++k)
            if (static_cast<int32_t>(k) != keyframe)
                m_lines[k]->SplitAtFraction(index - 1, xFraction, valueFraction);
    NotifyOwner();
    return index;
}

// Removed from every keyframe's line, for the same reason that a split is repeated in all of them.
void CSpectralFilterProcessor::RemoveLinePoint(int32_t index)
{
    for (CLine* line : m_lines)
        line->RemovePoint(index);
    NotifyOwner();
}

namespace
{
// Guards the point edits below: it fails in curve mode, where there is no line, and for an index
// outside the line.
bool HoldsPoint(const CLine* line, int32_t index) { return line && index >= 0 && index < line->GetPointCount(); }
} // namespace

// Like the setters that follow, this changes the current keyframe's line alone; the number of
// points stays the same, so the other lines need no matching edit. A rejected edit does not notify
// the owner.
void CSpectralFilterProcessor::MovePointStart(int32_t index, int32_t x, int32_t value, bool link)
{
    CLine* line = GetKeyframeLine(CurrentIndex());
    if (!HoldsPoint(line, index))
        return;
    line->MovePointStart(index, x, value, link);
    NotifyOwner();
}

void CSpectralFilterProcessor::MovePointEnd(int32_t index, int32_t x, int32_t value, bool link)
{
    CLine* line = GetKeyframeLine(CurrentIndex());
    if (!HoldsPoint(line, index))
        return;
    line->MovePointEnd(index, x, value, link);
    NotifyOwner();
}

void CSpectralFilterProcessor::SetShape(int32_t index, int32_t value)
{
    CLine* line = GetKeyframeLine(CurrentIndex());
    if (!HoldsPoint(line, index))
        return;
    line->SetShape(index, value);
    NotifyOwner();
}

void CSpectralFilterProcessor::SetControl1(int32_t index, int32_t value)
{
    CLine* line = GetKeyframeLine(CurrentIndex());
    if (!HoldsPoint(line, index))
        return;
    line->SetControl1(index, value);
    NotifyOwner();
}

void CSpectralFilterProcessor::SetControl2(int32_t index, int32_t value)
{
    CLine* line = GetKeyframeLine(CurrentIndex());
    if (!HoldsPoint(line, index))
        return;
    line->SetControl2(index, value);
    NotifyOwner();
}

// The optional data must suit the mode in force: kProcessorBinCount floats in mode 1, a CLine in
// mode 0. It is copied, so the caller keeps its own.
int32_t CSpectralFilterProcessor::InsertKeyframe(float position, float value, const float* parameters,
                                                 int32_t count, const void* data)
{
    const int32_t before = GetKeyframeCount();
    if (before == 0)
    {
        // The first keyframe decides the curve mode from its parameters.
        const bool modeGiven = parameters && (count <= 0 || count > 5);
        SetCurveMode(modeGiven ? ReadCurveMode(parameters[5]) : m_curveMode);
    }
    // The base gets null for the data because the shape is added here, at the index it returns.
    const int32_t r = CWaveformProcessor::InsertKeyframe(position, value, parameters, count, nullptr);
    if (GetKeyframeCount() == before)
        return r; // an existing keyframe answered: its shape stays
    // Later keyframes cannot bring in another mode; whatever their parameters say is replaced by
    // the mode in force.
    m_keyframes[static_cast<size_t>(r)].parameters[5] = static_cast<float>(m_curveMode);
    const auto at = static_cast<std::ptrdiff_t>(r);
    if (m_curveMode == 1)
    {
        auto* curve = new float[kProcessorBinCount]();
        // Without data the new keyframe starts with its left neighbour's shape, or a flat one at
        // the front, so inserting does not begin with an unrelated curve.
        const float* from = data ? static_cast<const float*>(data) : (r > 0 ? m_curves[static_cast<size_t>(r - 1)] : nullptr);
        if (from)
            std::copy(from, from + kProcessorBinCount, curve);
        m_curves.insert(m_curves.begin() + at, curve);
    }
    else
    {
        const CLine* from = data ? static_cast<const CLine*>(data) : (r > 0 ? m_lines[static_cast<size_t>(r - 1)] : nullptr);
        m_lines.insert(m_lines.begin() + at, from ? new CLine(*from) : NewFlatLine());
    }
    NotifyOwner();
    return r;
}

// Adds flat shapes just for keyframes that have none yet, so existing ones are kept.
void CSpectralFilterProcessor::InitKeyframes(int32_t n)
{
    CWaveformProcessor::InitKeyframes(n);
    const size_t have = m_curveMode == 1 ? m_curves.size() : m_lines.size();
    for (size_t k = have; k < static_cast<size_t>(GetKeyframeCount()); ++k)
        AddFlatShape(k);
    // Filters made with default keyframes pass their changes on at once.
    m_attached = true;
}

void CSpectralFilterProcessor::DeleteKeyframe(int32_t index)
{
    // Keyframe 0 cannot be deleted, so a filter that has keyframes keeps at least one.
    if (index <= 0 || index >= GetKeyframeCount())
        return;
    CWaveformProcessor::DeleteKeyframe(index);
    if (m_curveMode == 1 && static_cast<size_t>(index) < m_curves.size())
    {
        // The shape at the same index goes with the keyframe; otherwise all later shapes would
        // belong to the wrong keyframes.
        delete[] m_curves[static_cast<size_t>(index)];
        m_curves.erase(m_curves.begin() + index);
    }
    else if (m_curveMode == 0 && static_cast<size_t>(index) < m_lines.size())
    {
        delete m_lines[static_cast<size_t>(index)];
        m_lines.erase(m_lines.begin() + index);
    }
    NotifyOwner();
}

// The mode parameter is reduced to 0 or 1 and applied to all keyframes before it is stored, so 3
// is kept as 1. Changing it resets every shape.
void CSpectralFilterProcessor::SetParameter(int32_t index, float value)
{
    if (index == 5)
    {
        const int32_t mode = ReadCurveMode(value);
        SetCurveMode(mode);
        value = static_cast<float>(mode);
    }
    CWaveformProcessor::SetParameter(index, value);
}

bool CSpectralFilterProcessor::Differs(CWaveformProcessor* other)
{
    // The cast below needs other to be a spectral filter whenever the base finds no difference.
    if (CWaveformProcessor::Differs(other))
        return true;
    auto* filter = static_cast<CSpectralFilterProcessor*>(other);
    // Equal list sizes are established here, so the loops can use one index for both objects.
    if (filter->m_curveMode != m_curveMode || filter->m_curves.size() != m_curves.size() ||
        filter->m_lines.size() != m_lines.size())
        return true;
    for (size_t k = 0; k < m_curves.size(); ++k)
        if (!std::equal(m_curves[k], m_curves[k] + kProcessorBinCount, filter->m_curves[k]))
            return true;
    for (size_t k = 0; k < m_lines.size(); ++k)
        if (m_lines[k]->Differs(*filter->m_lines[k]))
            return true;
    return false;
}

// Replaces whatever shapes the base's clone has with deep copies. Sharing the pointers would have
// both objects delete them.
CWaveformProcessor* CSpectralFilterProcessor::Clone(CVelmoraWavetable* newOwner)
{
    auto* clone = static_cast<CSpectralFilterProcessor*>(CWaveformProcessor::Clone(newOwner));
    if (!clone)
        return nullptr;
    clone->FreeShapes();
    // Set directly, as SetCurveMode would add a flat shape for each keyframe in front of the
    // copies.
    clone->m_curveMode = m_curveMode;
    for (const float* curve : m_curves)
    {
        auto* copy = new float[kProcessorBinCount];
        std::copy(curve, curve + kProcessorBinCount, copy);
        clone->m_curves.push_back(copy);
    }
    for (const CLine* line : m_lines)
        clone->m_lines.push_back(new CLine(*line));
    return clone;
}

CMasterFilterProcessor::CMasterFilterProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
    : CSpectralFilterProcessor(name, 10, frameCount, owner)
{
}

// Fills count curves of kProcessorBinCount gains one after another, so the buffer must hold count
// times that many floats.
void CMasterFilterProcessor::ComputeLevelCurves(float position, float* curves, int32_t count, float step)
{
    if (!curves || count <= 0)
        return;
    if (m_keyframes.empty())
    {
        std::fill(curves, curves + static_cast<size_t>(count) * kProcessorBinCount, 1.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    // Shift, gain and balance of keyframe 0 serve every level; only the shape is interpolated.
    const float* first = m_keyframes[0].parameters;
    const float keyFollow = first[1];
    const float shift = first[2] * 127.0f - 64.0f;
    const float gain = (first[3] - 0.5f) * 40.0f;
    const float balance = first[4];
    float curve[kProcessorBinCount];
    std::unique_ptr<CLine> temporary;
    // The shape is the same for all levels and is blended once; curve and temporary stay alive
    // through the loop.
    const CLine* line = ShapeAt(k0, k1, t, curve, temporary);
    for (int32_t level = 0; level < count; ++level)
        RenderShape(curve, line, shift - static_cast<float>(level) * step * (1.0f - keyFollow), gain, balance,
                    curves + static_cast<size_t>(level) * kProcessorBinCount);
}
