// The curve view: the shape it draws, its clamps, drags, wheel and double-click reset.
#include "gui/displays/CurveView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"

#include "gui/framework/CommandHistory.h"
#include "gui/framework/CurveSegments.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/MasterEditor.h"

using namespace displaystest;

namespace
{
// Exercises CCurveView in an offscreen frame, both without a parameter and bound to the "as"
// parameter of an envelope in the first layer. Make adds the view to the frame and initialises it,
// and the tests then call its value and mouse methods directly. Edits are checked twice over: by
// the value that the view or parameter ends up with, and by how far the editor's command history
// has grown. The frame must close before the synth fixture goes, which CloseViews sees to.
class CurveViewTest : public DisplaysTest
{
protected:
    // The node and its editor come from the parameter's owner, so a null parameter gives a view
    // with neither, enough for testing the shape alone. The view joins the frame before Init, and
    // the frame keeps it until CloseViews.
    CCurveView* Make(CParameter* parameter, bool reversed = false, bool analog = false, float lineWidth = 2.0f)
    {
        CChunkInstance* node = parameter ? parameter->GetOwner() : nullptr;
        auto* view = new CCurveView(CRect(0, 0, 64, 40), node ? EditorOf(node) : nullptr, nullptr, parameter, Preset(),
                                    node, &kCurveFill, &drawtest::kAccent, &drawtest::kPanel, &drawtest::kOutline,
                                    reversed, analog, lineWidth, 0, 2, false, nullptr, nullptr, nullptr);
        frame.frame->addView(view);
        view->Init();
        return view;
    }
    // Takes the first ADSR envelope among the layer's modulation sources; the loop ends as soon as
    // one is found. Returns null after a failed expectation if there is none, so the caller
    // asserts on the result.
    CParameter* Slope()
    {
        CChunkInstance* adsr = nullptr;
        auto* modules = Collection(Layer(), CT_MODULATION_SOURCES);
        for (int i = 0; modules && i < modules->GetChildCount() && !adsr; ++i)
            if (modules->GetChild(i)->GetChunkType() == CT_ADSR_ENVELOPE)
                adsr = modules->GetChild(i);
        EXPECT_NE(adsr, nullptr);
        return adsr ? adsr->FindParameter("as") : nullptr;
    }
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    // DisplaysTest::TearDown calls this before it resets the fixture, so the views go while their
    // editors still exist.
    void CloseViews() override { Close(frame); }
    SOffscreenFrame frame {CRect(0, 0, 200, 100)};
};
}  // namespace

TEST_F(CurveViewTest, TheShapeIsTheStageCurveOfTheValueOrOfTheAnalogRange)
{
    CCurveView* view = Make(nullptr);
    // The plain view uses its value as the shape, while the analog one maps 0..1 onto 0.2..0.45.
    // Reversing leaves the shape alone and flips the samples.
    const struct
    {
        float value;
        bool analog, reversed;
        float shape;
    } cases[] = {{0.0f, false, false, 0.0f}, {0.7f, false, false, 0.7f}, {0.7f, false, true, 0.7f},
                 {0.0f, true, false, 0.2f},  {1.0f, true, false, 0.45f}};
    for (const auto& c : cases)
    {
        CCurveView* v = Make(nullptr, c.reversed, c.analog);
        v->setValue(c.value);
        const std::vector<float> s = v->Samples();
        // The line width of 2 is taken off twice at 64 pixels, leaving 60 samples; a width of 32
        // leaves 64 - 64 = 0.
        ASSERT_EQ(s.size(), size_t(64 - 4));
        for (size_t i = 0; i < s.size(); ++i)
        {
            // The position is i over the count, so the last sample is taken at 59/60 and not at 1.
            const float expected = EvaluateModulationCurve(0.0f, 1.0f, float(i) / float(s.size()), c.shape, 1.0f);
            ASSERT_FLOAT_EQ(s[i], c.reversed ? 1.0f - expected : expected) << i;
        }
    }
    // Values outside 0..1 are stored clamped.
    view->setValue(-0.5f);
    EXPECT_EQ(view->getValue(), 0.0f);
    view->setValue(3.0f);
    EXPECT_EQ(view->getValue(), 1.0f);
    // A line as wide as half the view leaves no curve.
    EXPECT_TRUE(Make(nullptr, false, false, 32.0f)->Samples().empty());
    frame.platform->render(true);
}

TEST_F(CurveViewTest, DragsWheelAndDoubleClickEditTheParameterOnceEach)
{
    CParameter* slope = Slope();
    ASSERT_NE(slope, nullptr);
    // Starting at 1 gives the upward drag the whole range to travel.
    slope->SetValue(1.0f, false, true);
    CCurveView* view = Make(slope);
    ASSERT_FLOAT_EQ(view->getValue(), 1.0f);
    int before = HistoryCount();
    // 127 pixels up from 1 without reversed display: down to 0, and it stays there.
    CPoint down(30, 30);
    view->onMouseDown(down, Left());
    CPoint up(30, 30 - 127);
    view->onMouseMoved(up, Left());
    EXPECT_NEAR(view->getValue(), 0.0f, 1e-5f);
    CPoint further(30, 30 - 200);
    view->onMouseMoved(further, Left());
    EXPECT_EQ(view->getValue(), 0.0f);
    view->onMouseUp(further, Left());
    EXPECT_NEAR(slope->GetScaledValue(), 0.0f, 1e-4f);
    // Two moves between one press and release still make a single history entry.
    EXPECT_EQ(HistoryCount(), before + 1);
    // Shift: a tenth.
    view->onMouseDown(down, Left(kShift));
    CPoint ten(30, 20);
    view->onMouseMoved(ten, Left(kShift));
    view->onMouseUp(ten, Left(kShift));
    EXPECT_NEAR(view->getValue(), 0.0f, 1e-5f);  // moving up lowers, and it is at 0
    CPoint downTen(30, 40);
    view->onMouseDown(down, Left(kShift));
    view->onMouseMoved(downTen, Left(kShift));
    view->onMouseUp(downTen, Left(kShift));
    // Ten pixels down at a tenth of the speed: 10 / 127 * 0.1 is about 0.0079.
    EXPECT_NEAR(view->getValue(), 10.0f / 127.0f * 0.1f, 1e-5f);
    // A right-button drag begins and ends an edit and changes nothing.
    const float v = view->getValue();
    CButtonState right(kRButton);
    view->onMouseDown(down, right);
    view->onMouseMoved(up, right);
    view->onMouseUp(up, right);
    EXPECT_EQ(view->getValue(), v);
    // The wheel: either axis, one edit a step of a view height's share.
    before = HistoryCount();
    // The middle of the range leaves room for both wheel steps without touching a clamp.
    view->setValue(0.5f);
    const float start = view->getValue();
    CPoint at(10, 10);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState()));
    const float afterVertical = view->getValue();
    // The view is 40 pixels high, so a step is 1/40 = 0.025. The direction is left open here, but
    // the horizontal step below must move the same way by the same amount.
    EXPECT_NEAR(std::fabs(afterVertical - start), 1.0f / 40.0f, 1e-5f);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisX, -1.0f, CButtonState()));
    EXPECT_NEAR(view->getValue() - afterVertical, afterVertical - start, 1e-5f);
    EXPECT_EQ(HistoryCount(), before + 2);
    // Double-click: the default, as one edit, and no drag follows.
    before = HistoryCount();
    CButtonState twice(kLButton | kDoubleClick);
    EXPECT_EQ(view->onMouseDown(down, twice), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_FLOAT_EQ(view->getValue(), slope->GetDefaultScaledValue());
    EXPECT_EQ(HistoryCount(), before + 1);
    EXPECT_EQ(view->onMouseDown(down, twice), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    // The value is already the default, so the second double-click adds no entry.
    EXPECT_EQ(HistoryCount(), before + 1);
}
