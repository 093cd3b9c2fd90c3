/*
 * Produces single-cycle frames from drawn curves, holding one heap-allocated CLine per keyframe in
 * m_lines. The base class keeps the keyframe positions and parameters, and entry k of m_lines
 * belongs to keyframe k, so insertion, bulk creation and deletion must change both lists together.
 * Process locates the keyframes around a position and renders one line or a blend of two. Blending
 * needs lines of equal segment count, which is why splits and removals are carried out on all the
 * lines.
 */
#include "waves/LineSourceProcessor.h"
#include <algorithm>
#include <cmath>
#include "dsp/ParameterScale.h"
#include "foundation/Numeric.h"
#include "waves/Line.h"
#include "waves/SegmentedWaveformChunkInstance.h"
#include "waves/VelmoraWavetable.h"

namespace
{
// Values run from -8191 to 8191, which Process maps to -1 .. 1, and mode 0 agrees with the default
// of parameter 2.
CLine* NewEmptyLine() { return new CLine(kProcessorCycleLength, 0, -8191, 8191); }

// Parameter values as unit values, NaN-free and within 0 .. 1.
float Unit(CParameter& p)
{
    const float u = static_cast<float>(p.GetValue()) / kParameterFullScaleFloat;
    return u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
}
} // namespace

// The numbers are kind 0, type 1 and four parameters; SetDefaultParameters fills exactly that
// many.
CLineSourceProcessor::CLineSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
    : CWaveformProcessor(name, 0, 1, 4, frameCount, owner)
{
}

CLineSourceProcessor::~CLineSourceProcessor()
{
    for (CLine* line : m_lines)
        delete line;
}

void CLineSourceProcessor::SetDefaultParameters(float* parameters)
{
    parameters[0] = 0.0f;
    parameters[1] = 0.0f;
    parameters[2] = 0.0f;
    parameters[3] = 1.0f;
}

// Null when no valid keyframe is current; the line stays owned by the processor.
CLine* CLineSourceProcessor::GetCurrentLine()
{
    if (m_currentKeyframe < 0 || m_currentKeyframe >= static_cast<int32_t>(m_lines.size()))
        return nullptr;
    return m_lines[static_cast<size_t>(m_currentKeyframe)];
}

int32_t CLineSourceProcessor::InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                                             const void* data)
{
    const CLine* given = static_cast<const CLine*>(data);
    const int32_t before = GetKeyframeCount();
    // The base class gets a null data pointer because the line is dealt with here; r is the
    // keyframe's index in the base class's list.
    const int32_t r = CWaveformProcessor::InsertKeyframe(position, value, parameters, count, nullptr);
    if (GetKeyframeCount() == before)
    {
        delete given; // an existing keyframe answered; a line handed over for the first keyframe only is ours
        return r;
    }
    CLine* line = nullptr;
    if (before == 0)
        line = given ? const_cast<CLine*>(given) : NewEmptyLine();
    else if (given)
        line = new CLine(*given);
    else
    {
        // By now the base class counts the new keyframe while m_lines does not. With keyframes at
        // 0 and 1 and a new one at 0.25, r is 1, g is 0 and h is 2, so b is m_lines[1] and t is
        // 0.25.
        const int32_t g = std::max(r - 1, 0);
        const int32_t h = std::min(GetKeyframeCount() - 1, r + 1);
        // Lines at g and h before the new one is placed: h is one lower.
        const CLine* a = g < r ? m_lines[static_cast<size_t>(g)] : nullptr;
        const CLine* b = h > r ? m_lines[static_cast<size_t>(h - 1)] : nullptr;
        // At either end only one neighbour exists and stands in for both, so the new line repeats
        // it.
        if (!a)
            a = b;
        if (!b)
            b = a;
        const float gap = GetKeyframePosition(h) - GetKeyframePosition(g);
        const float t = gap > 0.0f ? (GetKeyframePosition(r) - GetKeyframePosition(g)) / gap : 0.0f;
        line = a ? new CLine(*a, *b, t) : NewEmptyLine();
    }
    m_lines.insert(m_lines.begin() + r, line);
    NotifyOwner();
    return r;
}

void CLineSourceProcessor::InitKeyframes(int32_t n)
{
    // The base class goes first because its new count decides how many empty lines are appended;
    // lines already present are kept.
    CWaveformProcessor::InitKeyframes(n);
    while (m_lines.size() < static_cast<size_t>(GetKeyframeCount()))
        m_lines.push_back(NewEmptyLine());
}

void CLineSourceProcessor::DeleteKeyframe(int32_t index)
{
    // Index 0 is refused along with out-of-range values, and the test runs before the base class
    // lowers the count.
    if (index <= 0 || index >= GetKeyframeCount())
        return;
    delete m_lines[static_cast<size_t>(index)];
    CWaveformProcessor::DeleteKeyframe(index);
    m_lines.erase(m_lines.begin() + index);
    NotifyOwner();
}

void CLineSourceProcessor::Process(float position, const float*, float* output)
{
    if (m_lines.empty())
    {
        std::fill(output, output + kProcessorCycleLength, 0.0f);
        return;
    }
    int32_t k0, k1;
    float t;
    LocateKeyframes(position, k0, k1, t);
    const CLine& a = *m_lines[static_cast<size_t>(k0)];
    // With a single keyframe to use, its line is rendered directly and no copy is made.
    if (k0 == k1)
    {
        a.Render(output, kProcessorCycleLength, -1.0f, 1.0f, false, false, 0.0f, 0.0f);
        return;
    }
    // The one allocation a frame may make: the interpolated line.
    const CLine between(a, *m_lines[static_cast<size_t>(k1)], t);
    between.Render(output, kProcessorCycleLength, -1.0f, 1.0f, false, false, 0.0f, 0.0f);
}

void CLineSourceProcessor::SetParameter(int32_t index, float value)
{
    if (index == 2)
    {
        // Parameter 2 is the curve mode, shared by the whole source, so it is pushed into each
        // line.
        const int32_t mode = ReadProcessorChoice(value, 0, kLineModeCubic);
        for (CLine* line : m_lines)
            line->SetMode(mode);
    }
    CWaveformProcessor::SetParameter(index, value);
}

void CLineSourceProcessor::InitShape(int32_t shape, float amount)
{
    if (m_owner)
        m_frameCount = m_owner->GetFrameCount();
    // Only keyframes from this index on receive segments below, since AppendSegment would extend
    // lines that are already drawn.
    const int32_t first = GetKeyframeCount();
    InitKeyframes(2);
    struct SSegment { int32_t width, start, end, curve; };
    std::vector<SSegment> segments;
    const int32_t sineCurves[4] = {3071, 5119, 3071, 5119};
    const int32_t squareCurves[4] = {0, 8191, 0, 8191};
    const int32_t levels[5] = {0, 8191, 0, -8191, 0};
    switch (shape)
    {
    case 0:
    case 1:
    case 2:
        // Four widths of 512 fill 2048. A shape of 4096 is straight in mode 0, so 4095 draws
        // near-straight edges, while 3071 and 5119 bend about equally to either side.
        for (int32_t k = 0; k < 4; ++k)
            segments.push_back({512, levels[k], levels[k + 1],
                                shape == 0 ? sineCurves[k] : (shape == 1 ? 4095 : squareCurves[k])});
        break;
    case 3: segments = {{2044, -8191, 8191, 4095}, {4, 8191, -8191, 4095}}; break;
    case 4: segments = {{2044, 8191, -8191, 4095}, {4, -8191, 8191, 4095}}; break;
    case 5:
    {
        // The amount sets the ramp's share of the cycle: 0.25 gives a = 512, followed by a width
        // of 1536 at 0.
        const int32_t a = std::clamp(TruncToInt(std::clamp(amount, 0.0f, 1.0f) * 2048.0f), 0, 2048);
        segments = {{a, 0, 8191, 81}, {2048 - a, 0, 0, 4095}};
        break;
    }
    default: break;
    }
    for (int32_t k = first; k < GetKeyframeCount(); ++k)
        for (const SSegment& s : segments)
            m_lines[static_cast<size_t>(k)]->AppendSegment(s.width, s.start, s.end, s.curve);
}

void CLineSourceProcessor::InitFromSegmentNodes(CSegmentedWaveformChunkInstance* const* nodes, int32_t n)
{
    if (!nodes || n <= 0)
        return;
    if (m_owner)
        m_frameCount = m_owner->GetFrameCount();
    const int32_t first = GetKeyframeCount();
    InitKeyframes(n);
    for (int32_t i = 0; i < n && first + i < GetKeyframeCount(); ++i)
    {
        CSegmentedWaveformChunkInstance* node = nodes[i];
        // A null node still has its keyframe, whose line stays empty.
        if (!node)
            continue;
        // The second segment takes what the first leaves, so both fill 2048: 0.25 gives 512 and
        // 1536. Levels map 0, 0.5 and 1 to -8191, 0 and 8191.
        const int32_t length1 = TruncToInt(Unit(node->GetSegment(0).length) * 2048.0f);
        const int32_t length2 = 2048 - length1;
        auto level = [](CParameter& p) { return TruncToInt(Unit(p) * 16382.0f - 8191.0f); };
        auto curve = [](CParameter& p) { return TruncToInt(Unit(p) * 8191.0f); };
        CLine* line = m_lines[static_cast<size_t>(first + i)];
        SWaveSegmentParameters& s1 = node->GetSegment(0);
        SWaveSegmentParameters& s2 = node->GetSegment(1);
        line->AppendSegment(length1, level(s1.start), level(s1.end), curve(s1.shape));
        line->AppendSegment(length2, level(s2.start), level(s2.end), curve(s2.shape));
    }
}

int32_t CLineSourceProcessor::SplitLineSegment(int32_t keyframe, int32_t x, int32_t y)
{
    if (keyframe < 0 || keyframe >= static_cast<int32_t>(m_lines.size()))
        return -1;
    float xFraction = 0.0f;
    float valueFraction = 0.0f;
    const int32_t index = m_lines[static_cast<size_t>(keyframe)]->SplitAtWithFractions(x, y, &xFraction,
                                                                                        &valueFraction);
    // The fractions describe the cut relative to its segment, so the other lines are cut at the
    // same proportion of their own segment index - 1, whatever its width and values.
    if (index >= 1)
        for (size_t k = 0; k < m_lines.size(); ++k)
            if (static_cast<int32_t>(k) != keyframe)
                m_lines[k]->SplitAtFraction(index - 1, xFraction, valueFraction);
    NotifyOwner();
    return index;
}

void CLineSourceProcessor::RemoveLinePoint(int32_t index)
{
    for (CLine* line : m_lines)
        line->RemovePoint(index);
    NotifyOwner();
}

bool CLineSourceProcessor::Differs(CWaveformProcessor* other)
{
    if (CWaveformProcessor::Differs(other))
        return true;
    // The cast needs other to be a line source too.
    auto* source = static_cast<CLineSourceProcessor*>(other);
    for (size_t k = 0; k < m_lines.size() && k < source->m_lines.size(); ++k)
        if (m_lines[k]->Differs(*source->m_lines[k]))
            return true;
    return false;
}

CWaveformProcessor* CLineSourceProcessor::Clone(CVelmoraWavetable* newOwner)
{
    auto* clone = static_cast<CLineSourceProcessor*>(CWaveformProcessor::Clone(newOwner));
    // Lines are copied, not shared, as each processor deletes its own.
    for (CLine* line : m_lines)
        clone->m_lines.push_back(new CLine(*line));
    return clone;
}
