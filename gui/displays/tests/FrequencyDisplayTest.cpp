// The frequency display base through the filter and equaliser views: axis lines and labels,
// handle drags (fine, list, reset, one undo entry each), and the narrow, wide and unbound cases.
#include "gui/displays/ResponseViews.h"
#include "gui/displays/tests/DisplaysTestSupport.h"

#include "gui/framework/CommandHistory.h"
#include "gui/framework/MasterEditor.h"

#include <cmath>

using namespace displaystest;

namespace
{
// Drives real display views in an offscreen frame with synthetic mouse calls and checks what they
// draw, which parameter values they write and how the undo history grows. MakeFilter binds a
// node's parameters to a view, adds it to the shared frame and initialises it; Hover then renders
// it before it reads a handle's rectangle. After a test writes a parameter of a built view
// directly, it calls Reload before it uses the view again. A drag runs as enter, move, press,
// move, release, and the hover indexes tell which inputs the press will take. Views live in the
// frame until a test removes them or the frame is closed.
class FrequencyDisplayTest : public DisplaysTest
{
protected:
    CFilterSpectrumView* MakeFilter(CChunkInstance* node, CRect rect = CRect(0, 0, 302, 120),
                                    SFrequencyDisplaySettings settings = FrequencySettings())
    {
        // A negative model number is raised to 0, so such a node is bound with the inputs of model
        // 0.
        const int model = std::max(0, FilterModelOfChunkType(node->GetChunkType()));
        std::vector<int> positions;
        for (int i = 0; i < kFilterViewInputs; ++i)
            positions.push_back(FilterViewParameterIndex(model, i));
        // The order matters: entry i becomes the view's input i, and the hover indexes checked by
        // the tests count in this order.
        std::vector<CParameter*> parameters = Bind(node, positions);
        auto* view = new CFilterSpectrumView(rect, EditorOf(node), nullptr, FrequencyPalette(), settings, false,
                                             parameters.data(), int(parameters.size()), Preset(), node, 0, nullptr,
                                             nullptr, nullptr);
        // The frame takes over the view's reference, so callers hold a plain pointer that ends
        // with removeView or with the frame.
        frame.frame->addView(view);
        view->Init();
        return view;
    }
    // Hovers the view so that its handles are drawn and hit-tested, then returns handle 1's centre.
    CPoint Hover(CFilterSpectrumView* view)
    {
        CPoint p(10, 10);
        view->onMouseEntered(p, CButtonState());
        frame.platform->render(true);
        // Read only after the first render. The move to this centre then makes the handle the
        // hovered one, and the second render draws that state.
        CPoint c = view->GetHandleRect(0).getCenter();
        view->onMouseMoved(c, CButtonState());
        frame.platform->render(true);
        return c;
    }
    int HistoryCount() const
    {
        // An editor without a history counts as 0 entries. Tests compare a count taken before a
        // gesture with one taken after it.
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    void CloseViews() override { Close(frame); }
    // 1600 pixels wide, so that the 1502-pixel view of the wide graph test fits inside.
    SOffscreenFrame frame {CRect(0, 0, 1600, 300)};
};

int CountLines(const std::vector<std::string>& log, bool horizontal)
{
    int n = 0;
    for (const auto& l : log)
    {
        float x1, y1, x2, y2;
        // The coordinates are compared only when all four were read. For any other log entry they
        // hold no value, so the check for 4 has to stay first.
        if (std::sscanf(l.c_str(), "line %f,%f %f,%f", &x1, &y1, &x2, &y2) == 4 &&
            (horizontal ? (y1 == y2 && x1 != x2) : (x1 == x2 && y1 != y2)))
            ++n;
    }
    return n;
}
}  // namespace

TEST_F(FrequencyDisplayTest, AxisLinesFollowTheirSpacingsAndASpacingOfZeroDrawsNone)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    const struct
    {
        // The last two numbers are the expected line counts. From 24 to -24 a spacing of 12 gives
        // 48 / 12 + 1 = 5 lines, both ends included, and 24 gives 3. Doubling the semitone spacing
        // turns 10 gaps into 5, so 11 lines become 6. A negative spacing draws none, like zero.
        int dbSpacing, semitones, horizontal, vertical;
    } cases[] = {{12, 12, 5, 11}, {24, 24, 3, 6}, {0, 12, 0, 11}, {12, 0, 5, 0}, {-3, -12, 0, 0}};
    for (const auto& c : cases)
    {
        SFrequencyDisplaySettings s = FrequencySettings(24, -24, c.dbSpacing);
        s.semitoneSpacing = c.semitones;
        auto* view = MakeFilter(node, CRect(0, 0, 302, 120), s);
        // DrawGraph runs on a recording context of its own, so the log holds the calls of the
        // graph alone and not those of a whole frame render.
        drawtest::SRecording rec(302, 120);
        rec.context->beginDraw();
        view->DrawGraph(rec.context);
        rec.context->endDraw();
        // The curve is a path, the grid single lines.
        EXPECT_EQ(CountLines(rec.log, true), c.horizontal) << c.dbSpacing;
        EXPECT_EQ(CountLines(rec.log, false), c.vertical) << c.semitones;
        frame.frame->removeView(view);
    }
}

TEST_F(FrequencyDisplayTest, HandleDragsMoveCutoffAndResonanceAsOneUndoableEditEach)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    Set(node, "cf", 0.0f);
    Set(node, "re", 0.5f);
    auto* view = MakeFilter(node);
    CParameter* cutoff = node->FindParameter("cf");
    CParameter* resonance = node->FindParameter("re");
    const struct
    {
        float dx, dy;
        int modifiers;
        // Expected values follow from 256 pixels for a range of 1: 64 pixels up add 64 / 256 =
        // 0.25 to 0.5, and with Shift 256 pixels count as 25.6, which is 0.1. In the last case
        // both sums fall below 0: -40 / 256 for the cutoff and 0.5 - 300 / 256 for the resonance.
        float cutoff, resonance;
    } cases[] = {
        {256, 0, 0, 1.0f, 0.5f},         // 256 pixels: the whole range
        {128, -64, 0, 0.5f, 0.75f},      // up raises the resonance
        {256, 0, kShift, 0.1f, 0.5f},    // Shift: a tenth
        {-40, 300, 0, 0.0f, 0.0f},       // clamped at 0
    };
    for (const auto& c : cases)
    {
        // Each case starts from the same values, and the history is counted after this reset, so
        // only the drag can account for the new entry.
        cutoff->SetValue(0.0f, false, true);
        resonance->SetValue(0.5f, false, true);
        Reload(view);
        const int before = HistoryCount();
        CPoint at = Hover(view);
        // The handle's x input is entry 0 of the bound parameters and its y input entry 2, here
        // the cutoff and the resonance.
        ASSERT_EQ(view->GetHoverX(), 0);
        ASSERT_EQ(view->GetHoverY(), 2);
        // Mouse handlers take their point by reference, so a copy is pressed and the drag target
        // is still worked out from the untouched centre.
        CPoint down = at;
        view->onMouseDown(down, Left(c.modifiers));
        CPoint to(at.x + c.dx, at.y + c.dy);
        view->onMouseMoved(to, Left(c.modifiers));
        view->onMouseUp(to, Left(c.modifiers));
        EXPECT_NEAR(cutoff->GetScaledValue(), c.cutoff, 1e-3f) << c.dx;
        EXPECT_NEAR(resonance->GetScaledValue(), c.resonance, 1e-3f) << c.dy;
        // One entry even where the drag moves both parameters, as in the second case: a single
        // undo has to take back the whole gesture.
        EXPECT_EQ(HistoryCount(), before + 1) << c.dx;
    }
}

TEST_F(FrequencyDisplayTest, ControlClickResetsTheHandlesParametersAndAListMovesAnEntryPerTwoPixels)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    CParameter* cutoff = node->FindParameter("cf");
    CParameter* resonance = node->FindParameter("re");
    // Both values are set first, so that one Control-click has to bring back the two inputs of the
    // handle together.
    cutoff->SetValue(0.3f, false, true);
    resonance->SetValue(0.9f, false, true);
    auto* view = MakeFilter(node);
    CPoint at = Hover(view);
    view->onMouseDown(at, Left(kControl));
    EXPECT_FLOAT_EQ(cutoff->GetScaledValue(), cutoff->GetDefaultScaledValue());
    EXPECT_FLOAT_EQ(resonance->GetScaledValue(), resonance->GetDefaultScaledValue());
    // Control-click beside every handle changes nothing.
    cutoff->SetValue(0.3f, false, true);
    Reload(view);
    Hover(view);
    CPoint away(1, 1);
    view->onMouseMoved(away, CButtonState());
    // -1 means that no handle is under the mouse, which makes the following Control-click a press
    // on empty ground.
    EXPECT_EQ(view->GetHoverX(), -1);
    view->onMouseDown(away, Left(kControl));
    EXPECT_NEAR(cutoff->GetScaledValue(), 0.3f, 1e-3f);

    // The equaliser's cut slope is a list: bound as the y input of a handle of a test binding.
    CChunkInstance* eq = AddEffect(5);
    ASSERT_NE(eq, nullptr);
    // Parameter 2 sits at entry 1, the y input of the first handle, and again at entry 11. The
    // hover check below relies on that entry 1.
    std::vector<CParameter*> parameters = Bind(eq, {5, 2, 14, 15, 7, 8, 9, 10, 11, 12, 1, 2, 3, 16, 17, 18});
    auto* eq4 = new CEQ4View(CRect(0, 0, 302, 120), EditorOf(eq), nullptr, FrequencyPalette(), FrequencySettings(),
                             false, parameters.data(), int(parameters.size()), Preset(), eq, 0, nullptr, nullptr,
                             nullptr);
    frame.frame->addView(eq4);
    eq4->Init();
    CParameter* slope = eq->GetParameter(2);
    ASSERT_TRUE(slope->IsListType());
    // Starting at the first entry leaves the whole list to travel through.
    slope->SetValue(0.0f, false, true);
    Reload(eq4);
    CPoint p(5, 5);
    eq4->onMouseEntered(p, CButtonState());
    frame.platform->render(true);
    CPoint c = eq4->GetHandleRect(0).getCenter();
    eq4->onMouseMoved(c, CButtonState());
    ASSERT_EQ(eq4->GetHoverY(), 1);
    eq4->onMouseDown(c, Left());
    CPoint to(c.x, c.y + 5);  // down: a list moves up through its entries by 0.5 a pixel
    eq4->onMouseMoved(to, Left());
    CPoint far(c.x, c.y + 100);
    // At 0.5 an entry per pixel, 100 pixels ask for 50 entries, so the value has to stop at the
    // last one, whose index is the count less one.
    eq4->onMouseMoved(far, Left());
    eq4->onMouseUp(far, Left());
    EXPECT_EQ(slope->GetIntValue(), slope->GetValueCount() - 1);
}

TEST_F(FrequencyDisplayTest, AViewNarrowerThanItsMarginsDrawsOnlyItsBackgroundAndTakesNoDrag)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    CParameter* cutoff = node->FindParameter("cf");
    cutoff->SetValue(0.4f, false, true);
    SFrequencyDisplaySettings s = FrequencySettings();
    // The settings keep only a pointer to this macro, so it is declared outside the loop and
    // outlives each view made from them.
    const SMacro thick(6);
    s.lineWidth = &thick;
    // With a line width of 6, margins of 6 on both sides use up 12 pixels. Widths 10 and 12 leave
    // no graph and no points; 13 leaves one column with 2 points. The 13 comes last, so a drag it
    // accepts cannot disturb the check that the cutoff is still 0.4.
    for (const CRect& rect : {CRect(0, 0, 10, 60), CRect(0, 0, 12, 60), CRect(0, 0, 13, 60)})
    {
        auto* view = MakeFilter(node, rect, s);
        EXPECT_EQ(view->GetPointCount(), rect.getWidth() > 12 ? 2 : 0);
        CPoint p(5, 30);
        view->onMouseEntered(p, CButtonState());
        frame.platform->render(true);
        view->onMouseMoved(p, CButtonState());
        view->onMouseDown(p, Left());
        CPoint to(200, 0);
        view->onMouseMoved(to, Left());
        view->onMouseUp(to, Left());
        if (view->GetPointCount() == 0)
        {
            EXPECT_EQ(view->GetHoverX(), -1);
            EXPECT_NEAR(cutoff->GetScaledValue(), 0.4f, 1e-4f);
        }
        frame.frame->removeView(view);
    }
}

TEST_F(FrequencyDisplayTest, AGraphWiderThanAThousandColumnsDrawsItsWholeWidth)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    auto* view = MakeFilter(node, CRect(0, 0, 1502, 200));
    // Two points per graph column: 1502 pixels less one at each side leave 1500 columns, hence
    // 3000 points.
    EXPECT_EQ(view->GetPointCount(), 3000);
    frame.platform->render(true);
    // The curve reaches the right end of the graph: the last column is filled.
    SharedPointer<CBitmap> bitmap(frame.platform->getBitmap());
    // Sampled close to the right edge and 10 pixels above the bottom of the view, where the area
    // under the curve is expected to be filled.
    const CColor right = drawtest::PixelAt(bitmap, 1495, 190);
    const CColor back = drawtest::kPanel;
    EXPECT_NE(right, back);
}

TEST_F(FrequencyDisplayTest, AHandleWithoutItsParameterIsNeverHit)
{
    // A two-band equaliser on a node whose skin names none of its parameters.
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    // All six inputs are null, so both handles have a rectangle but nothing to write to.
    std::vector<CParameter*> none(6, nullptr);
    auto* eq2 = new CEQ2View(CRect(0, 0, 302, 120), EditorOf(node), nullptr, FrequencyPalette(), FrequencySettings(),
                             false, none.data(), 6, Preset(), node, 0, nullptr, nullptr, nullptr);
    frame.frame->addView(eq2);
    eq2->Init();
    CPoint p(5, 5);
    eq2->onMouseEntered(p, CButtonState());
    frame.platform->render(true);
    const int before = HistoryCount();
    for (int i = 0; i < 2; ++i)
    {
        CPoint c = eq2->GetHandleRect(i).getCenter();
        // Asked at the very centre of the handle, so a miss comes from the absent parameters and
        // not from the position.
        EXPECT_FALSE(eq2->HitTestHandles(c, CButtonState()));
        eq2->onMouseMoved(c, CButtonState());
        EXPECT_EQ(eq2->GetHoverX(), -1);
        // Both kinds of press are tried, the reset with Control and an ordinary drag, and neither
        // may add a history entry.
        eq2->onMouseDown(c, Left(kControl));
        eq2->onMouseDown(c, Left());
        CPoint to(c.x + 50, c.y - 50);
        eq2->onMouseMoved(to, Left());
        eq2->onMouseUp(to, Left());
    }
    EXPECT_EQ(HistoryCount(), before);
    // Chorus and phaser have no handles at all.
    CChunkInstance* chorus = AddEffect(8);
    std::vector<CParameter*> parameters = Bind(chorus, {3, 10, 5});
    auto* view = new CChorusSpectrumView(CRect(0, 320, 302, 440), EditorOf(chorus), nullptr, FrequencyPalette(),
                                         FrequencySettings(), false, parameters.data(), 3, Preset(), chorus, 0,
                                         nullptr, nullptr, nullptr);
    frame.frame->addView(view);
    view->Init();
    // Compared exactly at the end, without a tolerance: a drag of 100 pixels right and 50 up must
    // not write the value at all.
    const float delay = chorus->GetParameter(3)->GetScaledValue();
    CPoint q(150, 380);
    view->onMouseEntered(q, CButtonState());
    view->onMouseDown(q, Left());
    CPoint r(250, 330);
    view->onMouseMoved(r, Left());
    view->onMouseUp(r, Left());
    EXPECT_EQ(chorus->GetParameter(3)->GetScaledValue(), delay);
}

TEST_F(FrequencyDisplayTest, ADisplayAndItsCopyAreDestroyedInEitherOrder)
{
    CChunkInstance* node = AddModule(CT_DIGITAL_FILTER);
    for (bool copyFirst : {false, true})
    {
        auto* view = MakeFilter(node);
        // Rendered before it is copied, so the copy is taken from a view that has already drawn.
        frame.platform->render(true);
        auto* copy = static_cast<CFilterSpectrumView*>(view->newCopy());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->isTypeOf("CFilterSpectrumView"));
        EXPECT_TRUE(copy->isTypeOf("CBaseControl"));
        EXPECT_FALSE(copy->isTypeOf("CAntialiasedControl"));
        EXPECT_EQ(copy->GetPointCount(), view->GetPointCount());
        if (copyFirst)
        {
            // The copy was never added to a frame, so its one reference is released by hand, while
            // removeView releases the original. Running both orders shows that neither needs the
            // other to be alive when it is destroyed.
            copy->forget();
            frame.frame->removeView(view);
        }
        else
        {
            frame.frame->removeView(view);
            copy->forget();
        }
    }
}
