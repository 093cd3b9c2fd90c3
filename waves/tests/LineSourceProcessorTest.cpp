/*
 * Checks the processor that keeps one line per keyframe and renders a frame from the line at, or
 * interpolated between, the nearest keyframes. The first test rebuilds each frame from CLine alone
 * and demands identical bits over several keyframe layouts, modes and positions. The second covers
 * preset shapes, inserting and deleting keyframes, edits that reach every keyframe's line, and
 * clones. The lines handed in stay with the test, except where a processor takes one over.
 */
#include "waves/LineSourceProcessor.h"
#include "waves/Line.h"
#include "waves/VelmoraWavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int N = 2048;

// The smart pointer owns one reference and gives it back through Release; processors are not
// deleted directly.
struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
using LinePtr = std::unique_ptr<CLineSourceProcessor, ProcessorDeleter>;

CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "T", "F", nullptr, "/t/L.vlwt");
    return table;
}

// Type number 1 must create a CLineSourceProcessor, because the cast is not checked.
LinePtr MakeLineSource()
{
    return LinePtr(static_cast<CLineSourceProcessor*>(CreateWaveformProcessor(1, &Table(), false)));
}

// Keyframe k's line: two segments whose levels depend on k.
CLine* KeyframeLine(int k)
{
    // The two widths always add up to 2048: 700 + 1348 for k = 0, 900 + 1148 for k = 2. Each line
    // also jumps where its segments meet. The caller owns the result.
    auto* line = new CLine(N, 0, -8191, 8191);
    line->AppendSegment(700 + 100 * k, -8191 + 2000 * k, 8191 - 1500 * k, 1000 + 1200 * k);
    line->AppendSegment(N - 700 - 100 * k, 3000 - 900 * k, -4000 + 700 * k, 6000 - 800 * k);
    return line;
}

// Maps the line's range to -1 .. 1 on a linear axis, without shift or gain. Expected frames match
// only if Process renders with these same settings.
std::vector<float> Render(const CLine& line)
{
    std::vector<float> out(N);
    line.Render(out.data(), N, -1.0f, 1.0f, false, false, 0.0f, 0.0f);
    return out;
}

// Steps written out: nearest keyframes by a scan (NaN as 0, fraction held to 0 .. 1), the line of
// k0 alone or the line between k0 and k1.
std::vector<float> Reference(const std::vector<CLine*>& lines, const std::vector<float>& positions, float x, int mode)
{
    const int n = static_cast<int>(positions.size());
    if (std::isnan(x))
        x = 0.0f;
    // A position before all keyframes leaves k0 at the first one.
    int k0 = 0;
    for (int k = 0; k < n; ++k)
        if (x >= positions[k])
            k0 = k;
    const int k1 = std::min(k0 + 1, n - 1);
    // The last keyframe's span runs to 1, but k1 equals k0 there and its line is used unblended.
    // In the layout 0, 0.3, 0.6, position 0.5 gives k0 = 1 and t of about 0.667.
    const float span = (k0 + 1 < n ? positions[k0 + 1] : 1.0f) - positions[k0];
    float t = (n > 1 && span > 0.0f) ? (x - positions[k0]) / span : 0.0f;
    t = std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, 1.0f);
    // The mode is set on copies, so the caller's lines stay as they were inserted while the modes
    // are tried in turn.
    CLine a(*lines[k0]);
    a.SetMode(mode);
    if (k0 == k1)
        return Render(a);
    CLine b(*lines[k1]);
    b.SetMode(mode);
    // Two different keyframes always go through the interpolating line, even at t = 0, so that the
    // expected bits come from the same arithmetic.
    return Render(CLine(a, b, t));
}
} // namespace

TEST(LineSourceProcessor, ProcessMatchesReferenceBitForBit)
{
    const std::vector<std::vector<float>> layouts = {{0}, {0, 1}, {0, 0.4f, 1}, {0, 0.3f, 0.6f}};
    // Pairs a parameter value with the mode it must act as. Values outside the list are held to
    // its ends, so 9 acts as 4 and -2 as 0; a fraction is cut off and NaN counts as 0.
    struct ModeRow { float value; int mode; };
    const std::vector<ModeRow> modes = {{0, 0}, {0.5f, 0}, {1, 1}, {2, 2}, {4, 4}, {9, 4}, {-2, 0}, {kNaN, 0}};
    const std::vector<float> positions = {0, 0.2f, 0.4f, 0.5f, 0.7f, 1, 1.5f, -1, kNaN};
    for (const auto& layout : layouts)
    {
        LinePtr p = MakeLineSource();
        std::vector<CLine*> lines;
        for (size_t k = 0; k < layout.size(); ++k)
        {
            // The test keeps this line for Reference and deletes it at the end. The first keyframe
            // therefore gets a separate copy, as the processor takes that one over and both would
            // otherwise free it.
            lines.push_back(KeyframeLine(static_cast<int>(k)));
            // The first keyframe takes the line over; later ones copy it.
            p->InsertKeyframe(layout[k], 0.5f, nullptr, 0, k == 0 ? new CLine(*lines[k]) : lines[k]);
        }
        ASSERT_EQ(p->GetKeyframeCount(), static_cast<int>(layout.size()));
        std::vector<float> got(N);
        for (const ModeRow& m : modes)
        {
            p->SetParameter(2, m.value);
            for (float x : positions)
            {
                // The fill value lies outside -1 .. 1, so points that Process leaves unwritten
                // cannot match.
                std::fill(got.begin(), got.end(), 99.0f);
                p->Process(x, nullptr, got.data());
                const std::vector<float> want = Reference(lines, layout, x, m.mode);
                ASSERT_EQ(0, std::memcmp(got.data(), want.data(), N * sizeof(float)))
                    << "keyframes " << layout.size() << " mode " << m.value << " at " << x;
            }
        }
        // The lines are still the test's to free, as the processor copied those of the later
        // keyframes.
        for (CLine* line : lines)
            delete line;
    }
}

TEST(LineSourceProcessor, ShapesAndInterpolation)
{
    LinePtr saw = MakeLineSource();
    saw->InitShape(3, 0.0f);
    ASSERT_EQ(saw->GetKeyframeCount(), 2);
    // InitShape gives both keyframes the same line, so the wave does not change along the frame
    // axis at first.
    EXPECT_FALSE(saw->GetKeyframeLine(0)->Differs(*saw->GetKeyframeLine(1)));
    const auto& points = saw->GetKeyframeLine(0)->GetPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].startValue, -8191);
    EXPECT_EQ(points[0].endValue, 8191);
    EXPECT_EQ(points[1].startValue, 8191);
    EXPECT_EQ(points[1].endValue, -8191);

    for (int shape : {0, 1, 2, 4, 5})
    {
        LinePtr p = MakeLineSource();
        p->InitShape(shape, 0.25f);
        // Shapes 0 to 2 are built from four segments, 4 and 5 from two, as is shape 3 above.
        EXPECT_EQ(p->GetKeyframeLine(0)->GetPointCount(), shape <= 2 ? 4 : 2) << shape;
    }
    LinePtr none = MakeLineSource();
    // 6 names no shape: the keyframes exist but their lines are empty, and Process has to cope
    // with a line that has no points.
    none->InitShape(6, 0.5f);
    EXPECT_EQ(none->GetKeyframeLine(0)->GetPointCount(), 0);
    std::vector<float> out(N, 3.0f);
    none->Process(0.5f, nullptr, out.data());
    LinePtr odd = MakeLineSource();
    odd->InitShape(5, kNaN); // NaN amount: no rising part
    EXPECT_EQ(odd->GetKeyframeLine(0)->GetPointCount(), 2);

    // Shape 1 at keyframe 0, shape 4 at keyframe 1: halfway is the interpolating line at 0.5.
    LinePtr mixed = MakeLineSource();
    mixed->InitShape(1, 0.0f);
    LinePtr down = MakeLineSource();
    down->InitShape(4, 0.0f);
    // InitShape made two keyframes. The second is removed so that the insertion at 1.0 adds one
    // holding the other processor's line.
    mixed->DeleteKeyframe(1);
    mixed->InsertKeyframe(1.0f, 0.5f, nullptr, 0, down->GetKeyframeLine(0));
    std::vector<float> middle(N);
    mixed->Process(0.5f, nullptr, middle.data());
    // The two lines have four and two segments, so interpolation also has to handle unequal
    // counts.
    EXPECT_EQ(middle, Render(CLine(*mixed->GetKeyframeLine(0), *down->GetKeyframeLine(0), 0.5f)));

    // Keyframes holding two lines: the frame halfway renders the line between them at 0.5.
    LinePtr p = MakeLineSource();
    // Creates keyframes with empty lines, which are then filled in place; each pair of widths
    // covers 2048. Halfway, the first segment is (700 + 900) / 2 = 800 wide and starts at -6191.
    p->InitKeyframes(2);
    p->GetKeyframeLine(0)->AppendSegment(700, -8191, 8191, 1000);
    p->GetKeyframeLine(0)->AppendSegment(1348, 3000, -4000, 6000);
    p->GetKeyframeLine(1)->AppendSegment(900, -4191, 5191, 3400);
    p->GetKeyframeLine(1)->AppendSegment(1148, 1200, -2600, 4400);
    std::vector<float> halfway(N);
    p->Process(0.5f, nullptr, halfway.data());
    EXPECT_EQ(halfway, Render(CLine(*p->GetKeyframeLine(0), *p->GetKeyframeLine(1), 0.5f)));
    // Inserting at 0.5 without a line gives the same line.
    EXPECT_EQ(p->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr), 1);
    EXPECT_EQ(Render(*p->GetKeyframeLine(1)), halfway);
    EXPECT_EQ(p->GetKeyframeCount(), 3);

    // Splitting one keyframe's segment splits it in every line; removing the point undoes it.
    const int before = p->GetKeyframeLine(0)->GetPointCount();
    const int index = p->SplitLineSegment(1, 300, 0);
    // The result is the index of the new point. It cannot be 0, because a split leaves the first
    // segment's start where it is.
    ASSERT_GE(index, 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(p->GetKeyframeLine(k)->GetPointCount(), before + 1) << k;
    p->RemoveLinePoint(index);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(p->GetKeyframeLine(k)->GetPointCount(), before) << k;

    LinePtr clone(static_cast<CLineSourceProcessor*>(p->Clone(&Table())));
    EXPECT_FALSE(clone->Differs(p.get()));
    // Editing the clone's line makes the two differ, which shows that the lines are copied and not
    // shared.
    clone->GetKeyframeLine(2)->AppendSegment(10, 0, 0, 0);
    EXPECT_TRUE(clone->Differs(p.get()));
    p->DeleteKeyframe(1);
    EXPECT_EQ(p->GetKeyframeCount(), 2);
    // After the deletion there is no current line until a keyframe is selected. GetCurrentLine
    // then returns the keyframe's own line, not a copy.
    EXPECT_EQ(p->GetCurrentLine(), nullptr);
    p->SetCurrentKeyframe(1);
    EXPECT_EQ(p->GetCurrentLine(), p->GetKeyframeLine(1));
}
