// Graph displays: the skin-driven layout, the curve and points rendered once, points hovered within
// 20 pixels, drags mapped to parameter values (fine with Shift, clamped), double-click insert and
// right-click delete, linked drags, live modulation; point arrays capped at their capacity; golden
// images at scale 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DisplayBase.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/ModulateableControl.h"
#include "gui/framework/tests/ControlsTestSupport.h"
#include "gui/framework/tests/DrawTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"

using namespace controls_test;

namespace
{
// A fixed number behind the skin's macro interface. Settings hold pointers to macros, so each
// macro has to outlive the displays that use it; the shared ones below live for the whole run.
struct SMacro : ISkinMacro
{
    explicit SMacro(float v) : value(v) {}
    float GetFloat() const override { return value; }
    float value;
};

const SMacro kLineWidth(1), kGraphLineWidth(1.5f), kRadius(4), kPointSize(4), kTextHeight(12);
const CColor kCurveFill(82, 182, 230, 150);

SDisplayColors Palette()
{
    SDisplayColors c;
    c.line = &drawtest::kAccent;
    c.line2 = &kCurveFill;
    c.back = &drawtest::kPanel;
    c.frame = &drawtest::kOutline;
    c.pointFrame = &drawtest::kHighlight;
    c.pointBack = &drawtest::kRaised;
    c.segment = &drawtest::kOutline;
    return c;
}

SDisplaySettings Settings(bool editable = true)
{
    SDisplaySettings s;
    s.pointSize = &kPointSize;
    s.lineWidth = &kLineWidth;
    s.graphLineWidth = &kGraphLineWidth;
    s.cornerRadius = &kRadius;
    s.editablePoints = editable;
    return s;
}

// Points at fixed places along x whose heights are the display's parameters; the curve joins them.
class CTestDisplay : public CBaseDisplay
{
public:
    CTestDisplay(const CRect& r, CParameter** parameters, int count, CChunkInstance* node,
                 const SDisplayColors& colors, const SDisplaySettings& settings, bool hiRes = false)
        : CBaseDisplay(r, node ? EditorOf(node) : nullptr, nullptr, hiRes, parameters, count, nullptr, node,
                       nullptr, nullptr, nullptr, false, 0, colors, settings),
          xs(size_t(count))
    {
        // Spreads the points evenly: three points land at 0, 0.5 and 1. A single point goes to 0,
        // which avoids dividing by count - 1 = 0.
        for (int i = 0; i < count; ++i)
            xs[size_t(i)] = count > 1 ? float(i) / float(count - 1) : 0.0f;
        heights.assign(size_t(count), 0.5f);
    }

    // A point with a parameter takes its height from that; the heights vector counts only for
    // points whose parameter is null.
    float Height(int i) const { return GetParameterAt(i) ? EntryValue(i) : heights[size_t(i)]; }
    CPoint PointCentre(int i) const
    {
        // Height 1 is the top of the graph while y grows downwards, hence the subtraction. In the
        // graph (4, 1, 196, 98) a point at x 0.5 and height 0.5 lies at (4 + 96, 98 - 48.5) =
        // (100, 49.5).
        const CRect& g = GetGraphRect();
        return CPoint(g.left + xs[size_t(i)] * g.getWidth(), g.bottom - Height(i) * g.getHeight());
    }
    // The point's centre in view coordinates.
    CPoint ViewPoint(int i) const { return OffscreenToView(PointCentre(i)); }

    // Fills one rectangle and kind per point, then one curve value per column. Tests call it by
    // hand when they need current point rectangles before sending mouse positions.
    void UpdateGraph(int32_t) override
    {
        const int n = int(xs.size());
        for (int i = 0; i < n; ++i)
        {
            const CPoint c = PointCentre(i);
            ::GetPointRect(float(c.x), float(c.y), kPointSize.GetInt(), m_pointRects[i]);
            m_pointKinds[i] = i % 2;
        }
        SetPointCount(n);
        const CRect& g = GetGraphRect();
        for (int col = 0; col < GetGraphWidth(); ++col)
        {
            const float x = (float(col) + 0.5f) / float(std::max(1, GetGraphWidth()));
            // Finds the segment that holds x. Stopping at n - 2 keeps k + 1 a valid index, so
            // columns past the last point still use the final segment. With one or two points k
            // stays 0.
            int k = 0;
            while (k + 2 < n && xs[size_t(k + 1)] < x)
                ++k;
            const float x0 = xs[size_t(k)], x1 = n > 1 ? xs[size_t(k + 1)] : 1.0f;
            // Two points at the same x would divide by zero, so such a segment takes the left
            // height. Clamping holds the curve level outside the first and last point.
            const float t = x1 > x0 ? std::clamp((x - x0) / (x1 - x0), 0.0f, 1.0f) : 0.0f;
            const float h1 = n > 1 ? Height(k + 1) : Height(k);
            // Smoothstep, with a level tangent at both ends. From height 0.2 to 0.8 at t = 0.25
            // the weight is 0.0625 * 2.5 = 0.15625, so the value is 0.29375.
            m_curveValues[size_t(col)] = Height(k) + (h1 - Height(k)) * t * t * (3 - 2 * t);
        }
        (void)g;
    }
    // Point and parameter share one index here, so the vertical drag takes the hovered index
    // directly. A point without a parameter counts as grabbed but leaves m_dragY as the base class
    // set it.
    void PickDragParameters(const CPoint& position, const CButtonState& buttons) override
    {
        CBaseDisplay::PickDragParameters(position, buttons);
        m_pointGrabbed = m_hoveredPoint >= 0;
        if (m_hoveredPoint >= 0 && GetParameterAt(m_hoveredPoint))
            m_dragY = m_hoveredPoint;
    }
    bool InsertPoint(int32_t first, const CPoint& position) override
    {
        inserts.push_back(first);
        if (!allowInsert)
            return false;
        // The argument first is the point left of the click, so the new one goes in at first + 1.
        // The position is converted by the inverse of PointCentre: in the graph (4, 1, 196, 98), x
        // = 100 gives (100 - 4) / 192 = 0.5. Both vectors must grow at the same index, because
        // UpdateGraph takes its count from xs and Height reads heights by that index.
        const CRect& g = GetGraphRect();
        xs.insert(xs.begin() + first + 1, (position.x - g.left) / g.getWidth());
        heights.insert(heights.begin() + first + 1, (g.bottom - position.y) / g.getHeight());
        return true;
    }
    // Only notes the index and answers; the vectors keep their points, so the curve looks the same
    // afterwards.
    bool DeletePoint(int32_t index, const CPoint&) override
    {
        deletes.push_back(index);
        return allowDelete;
    }
    void ApplyChanges() override
    {
        ++applies;
        CBaseDisplay::ApplyChanges();
    }
    int DragY() const { return m_dragY; }
    // The group size is the point itself plus one for each flag: both flags give 3, none gives 1.
    void SetGroupSizeFlags(bool handles, bool separate)
    {
        m_curveHandles = handles;
        m_separateEndPoints = separate;
        m_groupSize = 1 + (handles ? 1 : 0) + (separate ? 1 : 0);
    }

    std::vector<float> xs, heights;
    std::vector<int> inserts, deletes;
    bool allowInsert = true, allowDelete = true;
    int applies = 0;
};

// Null parameters make the points use the heights vector. The caller holds the first reference:
// addView takes it over, otherwise the test has to call forget().
CTestDisplay* PlainDisplay(const CRect& r, int count, const SDisplayColors& colors = Palette(),
                           const SDisplaySettings& settings = Settings())
{
    std::vector<CParameter*> none(size_t(count), nullptr);
    return new CTestDisplay(r, none.data(), count, nullptr, colors, settings);
}
}  // namespace

TEST(DisplayBase, LayoutFollowsTheSkin)
{
    // The 12-pixel strip sits inside the 1-pixel line. At the bottom it spans 87 to 99 and the
    // graph ends one line width above, at 86; on top it spans 1 to 13 and the graph starts at 14.
    // Without a text height the strip is empty at 99 and the graph ends at 98.
    struct Case
    {
        bool textOnTop;
        const ISkinMacro* textHeight;
        CRect graph, text;
    };
    // 200 x 100 content, line width 1, radius 4 (the graph's inset), text strip 12 high.
    for (const Case& k : {Case {false, nullptr, CRect(4, 1, 196, 98), CRect(4, 99, 196, 99)},
                          Case {false, &kTextHeight, CRect(4, 1, 196, 86), CRect(4, 87, 196, 99)},
                          Case {true, &kTextHeight, CRect(4, 14, 196, 99), CRect(4, 1, 196, 13)}})
    {
        SDisplaySettings s = Settings();
        s.textOnTop = k.textOnTop;
        s.textHeight = k.textHeight;
        CTestDisplay* d = PlainDisplay(CRect(0, 0, 200, 100), 2, Palette(), s);
        EXPECT_EQ(d->GetGraphRect(), k.graph);
        EXPECT_EQ(d->GetTextRect(), k.text);
        EXPECT_EQ(d->GetGraphWidth(), 192);
        EXPECT_EQ(d->GetCurveBufferSize(), size_t(2 * 192 + 4));
        EXPECT_TRUE(d->isTypeOf("CBaseDisplay"));
        EXPECT_TRUE(d->isTypeOf("CAntialiasedControl"));
        EXPECT_EQ(d->GetGroupSize(), 1);
        CRect outer;
        d->GetOuterRect(outer);
        EXPECT_EQ(outer, CRect(-4, -4, 204, 104));
        d->forget();
    }
    // A user skin whose radius is wider than half the display leaves no columns, not a negative count.
    SMacro wide(150);
    SDisplaySettings s = Settings();
    s.cornerRadius = &wide;
    CTestDisplay* d = PlainDisplay(CRect(0, 0, 200, 100), 2, Palette(), s);
    // 200 - 2 * 150 would be -100; the width stops at 0, and the buffer formula 2 * 0 + 4 leaves 4
    // entries.
    EXPECT_EQ(d->GetGraphWidth(), 0);
    EXPECT_EQ(d->GetCurveBufferSize(), 4u);
    // The text height is kept with the loop colours only together with a text style.
    s = Settings();
    s.textHeight = &kTextHeight;
    std::vector<CParameter*> none(2, nullptr);
    // Built without a text style but with the loop colours on, so the 12-pixel strip is ignored
    // and the graph ends at 98 rather than 86.
    auto* looped = new CBaseDisplay(CRect(0, 0, 200, 100), nullptr, nullptr, false, none.data(), 2, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, false, 0, Palette(), s, true);
    EXPECT_EQ(looped->GetGraphRect(), CRect(4, 1, 196, 98));
    looped->forget();
    d->forget();
}

TEST(DisplayBase, PointArraysStopAtTheirCapacity)
{
    CTestDisplay* d = PlainDisplay(CRect(0, 0, 300, 100), 2);
    SCurvePointArrays arrays = d->GetPointArrays();
    EXPECT_EQ(arrays.capacity, CBaseDisplay::kMaxPoints);
    // 100 segments make 300 handles; the builder writes only what fits.
    std::vector<SCurveSegment> segments(100);
    for (auto& s : segments)
    {
        s.length = 0.01f;
        s.startLevel = 0.2f;
        s.endLevel = 0.8f;
        s.curve = 0.5f;
    }
    // The arrays refer to the display's own storage and count, so the builder's result shows up in
    // GetPointCount without a call to SetPointCount.
    BuildCurveHandles(segments.data(), int32_t(segments.size()), d->GetGraphRect(), arrays, 4, false);
    EXPECT_EQ(d->GetPointCount(), CBaseDisplay::kMaxPoints);
    d->SetPointCount(1000);
    EXPECT_EQ(d->GetPointCount(), CBaseDisplay::kMaxPoints);
    d->SetPointCount(-3);
    EXPECT_EQ(d->GetPointCount(), 0);
    d->forget();
}

TEST(DisplayBase, HoverFindsTheNearestPointWithinTwentyPixels)
{
    CTestDisplay* d = PlainDisplay(CRect(0, 0, 200, 100), 3);
    d->UpdateGraph(0);
    const CPoint c = d->PointCentre(1);
    // UpdateHoverPoint reports whether the hovered point changed, not whether there is one. A
    // distance of exactly 20 still counts.
    EXPECT_TRUE(d->UpdateHoverPoint(CPoint(c.x, c.y + 20)));
    EXPECT_EQ(d->GetHoveredPoint(), 1);
    // 12 and 16 give sqrt(144 + 256) = 20, so point 1 stays hovered and the answer is false.
    EXPECT_FALSE(d->UpdateHoverPoint(CPoint(c.x + 12, c.y + 16)));  // 20 pixels again: no change
    EXPECT_TRUE(d->UpdateHoverPoint(CPoint(c.x, c.y + 20.5f)));
    EXPECT_EQ(d->GetHoveredPoint(), -1);
    // Linked drags: always with fewer than three points per segment, else only with Control.
    EXPECT_TRUE(d->IsLinkedDrag(CButtonState(kLButton)));
    d->SetGroupSizeFlags(true, true);
    EXPECT_FALSE(d->IsLinkedDrag(CButtonState(kLButton)));
    EXPECT_TRUE(d->IsLinkedDrag(CButtonState(kLButton | kControl)));
    d->forget();
}

TEST(DisplayBase, DoubleClickInsertsInsideASegmentOnly)
{
    SOffscreenFrame f(CRect(0, 0, 220, 120));
    CTestDisplay* d = PlainDisplay(CRect(10, 10, 210, 110), 2);
    f.frame->addView(d);
    d->Init();
    f.platform->render(true);
    d->UpdateGraph(0);
    const CPoint a = d->ViewPoint(0), b = d->ViewPoint(1);
    // Less than a pixel right of the first point's centre: not inside the segment.
    f.platform->mouseMove(CPoint(a.x + 0.5f, 60));
    f.platform->mouseDown(CPoint(a.x + 0.5f, 60), kLButton | kDoubleClick);
    f.platform->mouseUp(CPoint(a.x + 0.5f, 60), kLButton);
    EXPECT_TRUE(d->inserts.empty());
    // Half way: inserted as a point the press can drag at once.
    const float mid = (a.x + b.x) / 2;
    // Both points are about 96 pixels away horizontally, well out of hover range. That matters, as
    // a hovered point would stop the insertion.
    f.platform->mouseMove(CPoint(mid, 30));
    EXPECT_EQ(d->GetHoveredPoint(), -1);
    f.platform->mouseDown(CPoint(mid, 30), kLButton | kDoubleClick);
    // Index 0 names the segment's left point, so the new point becomes index 1. Its height is (98
    // - 20) / 97, about 0.80, from y = 30 less the display's offset of 10.
    ASSERT_EQ(d->inserts, std::vector<int>({0}));
    EXPECT_EQ(d->GetPointCount(), 3);
    EXPECT_EQ(d->GetHoveredPoint(), 1);
    f.platform->mouseUp(CPoint(mid, 30), kLButton);
    // With a point under the mouse a double-click inserts nothing.
    f.platform->mouseMove(CPoint(mid, 30));
    f.platform->mouseDown(CPoint(mid, 30), kLButton | kDoubleClick);
    f.platform->mouseUp(CPoint(mid, 30), kLButton);
    EXPECT_EQ(d->inserts.size(), 1u);
}

TEST(DisplayBase, RightClickDeletesTheHoveredPoint)
{
    SOffscreenFrame f(CRect(0, 0, 220, 120));
    CTestDisplay* d = PlainDisplay(CRect(10, 10, 210, 110), 3);
    f.frame->addView(d);
    d->Init();
    f.platform->render(true);
    d->UpdateGraph(0);
    // No hovered point: an ordinary press.
    f.platform->mouseMove(CPoint(40, 100));
    f.platform->mouseDown(CPoint(40, 100), kRButton);
    EXPECT_TRUE(d->deletes.empty());
    EXPECT_TRUE(d->IsMouseDown());
    f.platform->mouseUp(CPoint(40, 100), kRButton);
    // On a point: deleted, and the press ends at once.
    const CPoint p = d->ViewPoint(1);
    f.platform->mouseMove(p);
    ASSERT_EQ(d->GetHoveredPoint(), 1);
    CPoint where = p;
    // With this result the frame sends no move or release for the press. The display therefore has
    // to clear its pressed and inside states itself, which the checks below confirm.
    EXPECT_EQ(d->onMouseDown(where, CButtonState(kRButton)), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(d->deletes, std::vector<int>({1}));
    EXPECT_FALSE(d->IsMouseDown());
    EXPECT_FALSE(d->IsMouseInside());
    // Without editable points a right click is a press.
    CTestDisplay* fixed = PlainDisplay(CRect(10, 10, 210, 110), 3, Palette(), Settings(false));
    f.frame->addView(fixed);
    fixed->Init();
    fixed->UpdateGraph(0);
    where = fixed->ViewPoint(1);
    // Hover is set first, so only the editable flag keeps this right click from deleting the
    // point. Events go straight to this display because it covers the same area as the first one.
    fixed->onMouseMoved(where, CButtonState());
    EXPECT_EQ(fixed->onMouseDown(where, CButtonState(kRButton)), kMouseEventHandled);
    EXPECT_TRUE(fixed->deletes.empty());
    fixed->onMouseUp(where, CButtonState());
}

TEST(DisplayBase, NullColoursDrawNothingButPointsAreTracked)
{
    SOffscreenFrame f(CRect(0, 0, 220, 120));
    f.frame->setBackgroundColor(drawtest::kBackground);
    CTestDisplay* d = PlainDisplay(CRect(10, 10, 210, 110), 3, SDisplayColors());
    f.frame->addView(d);
    d->Init();
    f.platform->render(true);
    const CPoint p = d->ViewPoint(1);
    // The mouse moves before the second render, so that a hover highlight would show up in the
    // sampled pixels.
    f.platform->mouseMove(p);
    f.platform->render(true);
    EXPECT_EQ(d->GetHoveredPoint(), 1);
    for (int y = 10; y < 110; y += 7)
        for (int x = 10; x < 210; x += 7)
        {
            CColor c;
            ASSERT_TRUE(f.platform->getPixel(x, y, c));
            ASSERT_EQ(c, drawtest::kBackground) << x << "," << y;
        }
}

// Provides three live parameters of one node, all at 0.5, so that each point of a three-point
// display drives its own parameter.
class DisplayDrag : public ControlsFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, as the synth is used right after. A fatal failure in
        // here keeps the test body from running.
        ControlsFixture::SetUp();
        CChunkInstance* layer = synth->Root()->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        CParameter* first = FindParameter(layer, PT_MODULATEABLE);
        ASSERT_NE(first, nullptr);
        node = first->GetOwner();
        for (int i = 0; i < node->GetParameterCount() && parameters.size() < 3; ++i)
        {
            CParameter* p = node->GetParameter(i);
            if (p && p->GetOwner() == node && p->IsContinuousType() && !p->IsLocked())
                parameters.push_back(p);
        }
        ASSERT_EQ(parameters.size(), 3u);
        for (CParameter* p : parameters)
            p->SetValue(0.5f, false, true);
    }
    CChunkInstance* node = nullptr;
    std::vector<CParameter*> parameters;
};

TEST_F(DisplayDrag, DraggingAPointWritesItsParameter)
{
    SOffscreenFrame f(CRect(0, 0, 220, 240));
    auto* d = new CTestDisplay(CRect(10, 10, 210, 210), parameters.data(), 3, node, Palette(), Settings());
    f.frame->addView(d);
    d->Init();
    f.platform->render(true);
    // By the layout rules this 200-pixel display has a graph 197 high, so 10 pixels are about
    // 0.051 of the range.
    const float H = d->GetGraphRect().getHeight();
    const CPoint p = d->ViewPoint(1);
    f.platform->mouseMove(p);
    ASSERT_EQ(d->GetHoveredPoint(), 1);

    // 10 pixels up raises the value by 10/H and applies it under the tree lock.
    f.platform->mouseDown(p, kLButton);
    EXPECT_EQ(d->DragY(), 1);
    f.platform->mouseMove(CPoint(p.x, p.y - 10), kLButton);
    EXPECT_NEAR(parameters[1]->GetScaledValue(), 0.5f + 10 / H, 2e-4f);
    EXPECT_GE(d->applies, 1);
    // Fine: with Shift, 10 pixels down move by 1/H from the press value.
    f.platform->mouseMove(CPoint(p.x, p.y + 10), kLButton | kShift);
    // 0.5 - 1 / 197 is about 0.495. The result is measured from the press position and value, so
    // the earlier move to 0.551 leaves no trace.
    EXPECT_NEAR(parameters[1]->GetScaledValue(), 0.5f - 1 / H, 2e-4f);
    // Far above the top the value stops at 1.
    f.platform->mouseMove(CPoint(p.x, p.y - 500), kLButton);
    EXPECT_NEAR(parameters[1]->GetScaledValue(), 1.0f, 1e-4f);
    f.platform->mouseUp(CPoint(p.x, p.y - 500), kLButton);
    EXPECT_FALSE(d->IsMouseDown());
    EXPECT_NEAR(parameters[0]->GetScaledValue(), 0.5f, 1e-4f);
    EXPECT_EQ(f.frame->getCursor(), kCursorDefault);
    // One gesture, one command.
    EXPECT_EQ(synth->editor->GetHistory()->GetCount(), 1);
    EXPECT_EQ(synth->editor->GetPendingCommand(), nullptr);

    // A press beside every point changes nothing and begins no edit.
    f.platform->mouseMove(CPoint(60, 200));
    f.platform->mouseDown(CPoint(60, 200), kLButton);
    f.platform->mouseMove(CPoint(60, 150), kLButton);
    f.platform->mouseUp(CPoint(60, 150), kLButton);
    EXPECT_EQ(synth->editor->GetHistory()->GetCount(), 1);
}

TEST_F(DisplayDrag, LiveModulationIsReadForEveryParameter)
{
    CModulateableParameter* routed = nullptr;
    for (CParameter* p : parameters)
        if (p->IsModulateable())
            routed = static_cast<CModulateableParameter*>(p);
    ASSERT_NE(routed, nullptr);
    SRoutingValues v;
    v.source = (CComplexMidiSynth::kSourceVelocity + 1) * 128;
    v.depth = 8192 + 4096;
    ASSERT_GE(synth->Root()->GetPreset()->AddModulation(routed, v, true), 0);
    SOffscreenFrame f(CRect(0, 0, 220, 240));
    SDisplaySettings s = Settings();
    s.idleUpdates = true;
    auto* d = new CTestDisplay(CRect(10, 10, 210, 210), parameters.data(), 3, node, Palette(), s);
    f.frame->addView(d);
    d->Init();
    EXPECT_TRUE(d->IsIdleRegistered());
    SetAnimation(2);
    // No note sounds yet, so there is no live value to show even with the animation at 2.
    EXPECT_TRUE(d->UpdateOnIdle());
    EXPECT_FALSE(d->IsModulationShown());
    NoteOn(72);
    EXPECT_TRUE(d->UpdateOnIdle());
    EXPECT_TRUE(d->IsModulationShown());
    // The note is still held, so the change back comes from the animation setting alone.
    SetAnimation(1);
    EXPECT_TRUE(d->UpdateOnIdle());
    EXPECT_FALSE(d->IsModulationShown());
}

namespace
{
// A 48-pixel knob as the skins draw it: a 270-degree track, the value arc from the minimum, the
// modulation range as a thinner arc outside it, and a pointer line.
class CRingKnob : public CAntialiasedControl
{
public:
    CRingKnob(const CRect& r, float modulation, bool hiRes)
        : CAntialiasedControl(r, nullptr, nullptr, static_cast<CParameter*>(nullptr), nullptr, nullptr, nullptr,
                              nullptr, nullptr, false, 0, hiRes),
          m_modulation(modulation)
    {
    }
    void DrawGraph(CDrawContext* context) override
    {
        CAntialiasedControl::DrawGraph(context);
        CRect r = GetOffscreenRect();
        // The 4-pixel stroke centred on this inset covers 3 to 7 pixels from the edge. The
        // modulation ring below covers 0.5 to 2.5, so the two do not touch.
        r.inset(5, 5);
        // Degrees run clockwise as y grows downwards: 135 is at the lower left and 135 + 270 = 405
        // at the lower right. A value of 0.25 ends its arc at 202.5.
        const float start = 135, sweep = 270;
        const float value = start + sweep * getValue();
        context->setLineWidth(4);
        context->setFrameColor(drawtest::kRaised);
        context->drawArc(r, start, start + sweep, kDrawStroked);
        context->setFrameColor(drawtest::kAccent);
        context->drawArc(r, start, value, kDrawStroked);
        CRect ring = GetOffscreenRect();
        ring.inset(1.5f, 1.5f);
        context->setLineWidth(2);
        context->setFrameColor(drawtest::kModulator);
        // Stops at the end of the track when value and modulation add up to more than 1. For 0.7
        // and 0.15 the arc runs from 324 to 364.5.
        context->drawArc(ring, value, std::min(start + sweep, value + sweep * m_modulation), kDrawStroked);
        CRect cap = r;
        cap.inset(6, 6);
        context->setFillColor(drawtest::kPanel);
        context->setFrameColor(drawtest::kOutline);
        context->setLineWidth(1);
        context->drawEllipse(cap, kDrawFilledAndStroked);
        const float a = value * float(M_PI) / 180.0f;
        const CPoint c = cap.getCenter();
        // The cap's radius less 2 pixels keeps the pointer inside its outline; the line starts at
        // 35 percent of that length, not at the centre.
        const float len = cap.getWidth() / 2 - 2;
        context->setFrameColor(drawtest::kText);
        context->setLineWidth(2);
        context->drawLine(CPoint(c.x + std::cos(a) * len * 0.35f, c.y + std::sin(a) * len * 0.35f),
                          CPoint(c.x + std::cos(a) * len, c.y + std::sin(a) * len));
    }

private:
    float m_modulation;
};

SharedPointer<CBitmap> RenderPanel(double scale)
{
    SOffscreenFrame f(CRect(0, 0, 296, 164), scale);
    f.frame->setBackgroundColor(drawtest::kBackground);
    const bool hiRes = scale > 1;
    std::vector<CParameter*> none(5, nullptr);
    SDisplaySettings s = Settings();
    auto* d = new CTestDisplay(CRect(8, 8, 288, 100), none.data(), 5, nullptr, Palette(), s, hiRes);
    // Replaces the even spacing and the default heights; each list needs five entries to match the
    // count.
    d->xs = {0.0f, 0.12f, 0.35f, 0.7f, 1.0f};
    d->heights = {0.04f, 0.9f, 0.5f, 0.5f, 0.04f};
    f.frame->addView(d);
    d->Init();
    const float values[4] = {0.25f, 0.5f, 0.7f, 0.9f}, mods[4] = {0.2f, 0.0f, 0.15f, 0.05f};
    for (int i = 0; i < 4; ++i)
    {
        auto* k = new CRingKnob(CRect(0, 0, 48, 48).offset(20 + i * 68, 108), mods[i], hiRes);
        f.frame->addView(k);
        k->Init();
        k->setValue(values[i]);
    }
    d->UpdateGraph(0);
    // Moved before the render, so the picture includes point 2 as hovered.
    f.platform->mouseMove(d->ViewPoint(2));
    f.platform->render(true);
    // The shared pointer keeps the bitmap alive after the frame goes out of scope at the return.
    return SharedPointer<CBitmap>(f.platform->getBitmap());
}
}  // namespace

TEST(DisplayBase, GoldenEnvelopeDisplayAndKnobs)
{
    drawtest::ExpectMatchesGolden(RenderPanel(1.0).get(), "display_and_knobs");
    drawtest::ExpectMatchesGolden(RenderPanel(2.0).get(), "display_and_knobs@2x");
}
