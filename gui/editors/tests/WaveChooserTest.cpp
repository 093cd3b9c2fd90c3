// The chooser base every wave chooser shares: the icon row's layout and hit order, stepping with
// the wheel and the arrows (Shift, wrapping, the wheel direction, nothing on an empty list), the
// drag of the two shape values (wrapping and clamped, one gesture one history entry), the unison
// voices against the sound's own formulas worked by hand, and a click on the box.
#include "gui/editors/WaveChooser.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "modules/oscillators/OscillatorMath.h"

#include <cmath>

using namespace displaystest;

namespace
{
// A chooser over a plain list of count entries, remembering what it was asked to do.
class CListChooser : public CWaveChooser
{
public:
    using CWaveChooser::CWaveChooser;
    VSTGUI::CView* newCopy() const override { return new CListChooser(*this); }
    void GetWaveName(char* out, int size) const override { std::snprintf(out, size_t(size), "Entry %d", position); }
    CParameter* GetWaveParameter() const override { return GetParameterAt(0); }
    void OnIconClicked(EIcon icon, const CPoint&) override { clicked.push_back(icon); }
    bool StepWave(int step) override
    {
        const int next = StepWrapped(position, step, count);
        if (next < 0)
            return false;
        position = next;
        steps.push_back(step);
        return true;
    }
    void DrawWave(CDrawContext*, const CRect&) override { ++waveDraws; }

    int position = 0;
    int count = 5;
    int waveDraws = 0;
    std::vector<int> steps;
    std::vector<EIcon> clicked;
};

class WaveChooserTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        osc = AddModule(CT_BASIC_OSCILLATOR);
        ASSERT_NE(osc, nullptr);
    }
    void TearDown() override
    {
        Close(frame);
        DisplaysTest::TearDown();
    }
    // Positions of the basic oscillator's chooser: wave, type, -, phase, shape, -, mode, shape 2,
    // then the six unison values.
    CListChooser* Make(bool withIcons)
    {
        std::vector<CParameter*> p = Bind(osc, {40, 39, -1, 24, 25, -1, 26, 42, 27, 33, 29, 34, 30, 44});
        SWaveChooserIcons icons;
        if (withIcons)
            for (CMyImageList** image : {&icons.edit, &icons.create, &icons.random, &icons.previous, &icons.next})
            {
                images.push_back(makeOwned<CMyImageList>(new CBitmap(CPoint(10, 8), 1.0)));
                *image = images.back().get();
            }
        auto* view = new CListChooser(kRect, fixture->editor.get(), p.data(), int(p.size()), Preset(), osc, nullptr,
                                      0, false, 0, nullptr, icons, 2, 3, nullptr, nullptr, nullptr);
        view->SetDragPositions(3, 4);
        view->SetUnisonPositions({8, 9, 10, 11, 12, 13});
        view->Init();
        frame.frame->addView(view);
        Reload(view);
        return view;
    }
    static void Click(CListChooser* view, CPoint at, int modifiers = 0)
    {
        view->onMouseMoved(at, CButtonState());
        view->onMouseDown(at, Left(modifiers));
        view->onMouseUp(at, Left(modifiers));
    }

    inline static const CRect kRect {10, 10, 210, 60};
    CChunkInstance* osc = nullptr;
    std::vector<SharedPointer<CMyImageList>> images;
    SOffscreenFrame frame {CRect(0, 0, 300, 100)};
};
}  // namespace

TEST(WaveChooserSteps, WrapAtBothEndsAndGiveNothingOnAnEmptyList)
{
    const struct
    {
        int current, step, count, expected;
    } cases[] = {{0, 1, 5, 1}, {4, 1, 5, 0}, {0, -1, 5, 4}, {2, -1, 5, 1}, {0, 1, 1, 0},
                 {0, -1, 1, 0}, {0, 1, 0, -1}, {-1, 1, 0, -1}, {7, 1, 5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StepWrapped(c.current, c.step, c.count), c.expected) << c.current << " " << c.step << " " << c.count;
}

TEST(WaveChooserUnison, VoicesFollowTheOscillatorsLevelAndTheDetuneCurve)
{
    BuildStaticTables();
    // The linear curve (8 of 16) makes both readings plain: level c + (1 - c) x d / half, detune
    // 50 x amount x (i - n/2) / n x 2 (the curve's 0..1 over half the stack).
    const float linear = 8.0f / 16.0f;
    const int n = 4;
    const float floor = 0.5f, amount = 0.6f;
    const float c = floor * 0.9921875f + 0.0078125f;
    for (int i = 0; i <= n; ++i)
    {
        const SUnisonVoice v = ComputeUnisonVoice(i, n, floor, linear, amount, linear, false);
        const int d = i <= n / 2 ? i : n - i;
        EXPECT_NEAR(v.level, c + (1.0f - c) * float(d) / float(n / 2), 2e-4f) << i;
        EXPECT_NEAR(v.level, ComputeUnisonGain(i, n, false, floor, ModulationCurveSet[8]), 0.0f) << i;
        const float x = (float(i) - n * 0.5f) / float(n);
        EXPECT_NEAR(v.detune, 50.0f * amount * 2.0f * x, 0.01f) << i;
    }
    // With the span mode the amount shortens the reach of the curve instead of its height.
    const SUnisonVoice outer = ComputeUnisonVoice(n, n, floor, linear, 0.5f, linear, true);
    EXPECT_NEAR(outer.detune, 50.0f * 0.5f, 0.01f);
    // One voice plays at full level in the middle; none divides by zero.
    const SUnisonVoice single = ComputeUnisonVoice(0, 0, 0.0f, linear, 1.0f, linear, false);
    EXPECT_FLOAT_EQ(single.level, 1.0f);
    EXPECT_FLOAT_EQ(single.detune, 0.0f);
}

TEST_F(WaveChooserTest, IconsLieRightToLeftAndAreHitInTheirOwnOrder)
{
    CListChooser* view = Make(true);
    view->LayOutIcons();
    // From the right edge less the padding leftward: next, previous, random, edit, new, each 10
    // wide with a spacing of 3, all 2 pixels below the top.
    const CWaveChooser::EIcon order[] = {CWaveChooser::kIconNext, CWaveChooser::kIconPrevious,
                                         CWaveChooser::kIconRandom, CWaveChooser::kIconEdit, CWaveChooser::kIconNew};
    float right = float(kRect.right) - 2.0f;
    for (CWaveChooser::EIcon icon : order)
    {
        EXPECT_EQ(view->GetIconRect(icon), CRect(right - 10, kRect.top + 2, right, kRect.top + 10)) << icon;
        EXPECT_EQ(view->IconAt(view->GetIconRect(icon).getCenter()), icon);
        // The right and bottom edges belong to the neighbour or to nothing.
        EXPECT_NE(view->IconAt(CPoint(view->GetIconRect(icon).right, kRect.top + 5)), icon);
        right -= 13.0f;
    }
    EXPECT_EQ(view->IconAt(CPoint(kRect.left + 5, kRect.top + 5)), CWaveChooser::kIconNone);
    EXPECT_EQ(view->IconAt(CPoint(kRect.right - 5, kRect.top + 10)), CWaveChooser::kIconNone);
}

TEST_F(WaveChooserTest, ArrowsAndTheShiftedWheelStepWhileThePlainWheelPassesOn)
{
    CListChooser* view = Make(true);
    CPoint inside(kRect.left + 20, kRect.top + 30);
    view->onMouseEntered(inside, CButtonState());
    EXPECT_FALSE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState()));
    EXPECT_TRUE(view->steps.empty());
    const float saved = WheelDirection;
    for (float direction : {1.0f, -1.0f})
    {
        WheelDirection = direction;
        view->steps.clear();
        EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, 1.0f, CButtonState(kShift)));
        // Next and previous step by their own sign whatever the wheel direction.
        Click(view, view->GetIconRect(CWaveChooser::kIconNext).getCenter());
        Click(view, view->GetIconRect(CWaveChooser::kIconPrevious).getCenter());
        EXPECT_EQ(view->steps, (std::vector<int> {int(-direction), 1, -1})) << direction;
        // A chooser whose arrows follow the wheel steps as a wheel distance of +1 does for next.
        view->SetArrowsFollowWheel(true);
        view->steps.clear();
        Click(view, view->GetIconRect(CWaveChooser::kIconNext).getCenter());
        EXPECT_EQ(view->steps, (std::vector<int> {int(-direction)})) << direction;
        view->SetArrowsFollowWheel(false);
    }
    WheelDirection = saved;
    // From the last entry next wraps to the first; an empty list takes no step at all.
    view->position = 4;
    Click(view, view->GetIconRect(CWaveChooser::kIconNext).getCenter());
    EXPECT_EQ(view->position, 0);
    view->count = 0;
    view->steps.clear();
    Click(view, view->GetIconRect(CWaveChooser::kIconNext).getCenter());
    EXPECT_TRUE(view->onWheel(inside, kMouseWheelAxisY, -1.0f, CButtonState(kShift)));
    EXPECT_TRUE(view->steps.empty());
}

TEST_F(WaveChooserTest, ClicksReachTheIconOrTheBoxAndALateReleaseIsNoClick)
{
    CListChooser* view = Make(true);
    CPoint inside(kRect.left + 20, kRect.top + 30);
    view->onMouseEntered(inside, CButtonState());
    for (CWaveChooser::EIcon icon : {CWaveChooser::kIconEdit, CWaveChooser::kIconNew, CWaveChooser::kIconRandom})
        Click(view, view->GetIconRect(icon).getCenter());
    Click(view, inside);
    EXPECT_EQ(view->clicked, (std::vector<CWaveChooser::EIcon> {CWaveChooser::kIconEdit, CWaveChooser::kIconNew,
                                                                 CWaveChooser::kIconRandom, CWaveChooser::kIconNone}));
    // Held for longer than a click: nothing is clicked.
    view->clicked.clear();
    frame.platform->setTicks(1000);
    view->onMouseDown(inside, Left());
    frame.platform->setTicks(1600);
    view->onMouseUp(inside, Left());
    EXPECT_TRUE(view->clicked.empty());
    // Without icons every click is one on the box.
    CListChooser* plain = Make(false);
    Click(plain, CPoint(kRect.right - 4, kRect.top + 4));
    EXPECT_EQ(plain->clicked, (std::vector<CWaveChooser::EIcon> {CWaveChooser::kIconNone}));
}

TEST_F(WaveChooserTest, ADragMovesPhaseWrappingAndShapeClampedAsOneHistoryEntry)
{
    CListChooser* view = Make(false);
    Set(osc, osc->GetParameter(24)->GetId(), 0.1f);
    Set(osc, osc->GetParameter(25)->GetId(), 0.9f);
    Reload(view);
    CCommandHistory* history = fixture->editor->GetHistory();
    const int before = history->GetCount();
    const CRect graph = view->GetGraphRect();
    CPoint press(kRect.left + 100, kRect.top + 25);
    view->onMouseDown(press, Left());
    // A quarter of the graph to the right takes a quarter off the phase (wrapping below 0) and
    // half the graph up adds a half to the shape (held at 1).
    CPoint to(press.x + graph.getWidth() / 4, press.y - graph.getHeight() / 2);
    view->onMouseMoved(to, Left());
    EXPECT_NEAR(osc->GetParameter(24)->GetScaledValue(), 0.85f, 1e-3f);
    EXPECT_NEAR(osc->GetParameter(25)->GetScaledValue(), 1.0f, 1e-6f);
    to.y = press.y + graph.getHeight() * 2;
    view->onMouseMoved(to, Left());
    EXPECT_NEAR(osc->GetParameter(25)->GetScaledValue(), 0.0f, 1e-6f);
    view->onMouseUp(to, Left());
    ASSERT_EQ(history->GetCount(), before + 1);
    fixture->editor->Undo();
    EXPECT_NEAR(osc->GetParameter(24)->GetScaledValue(), 0.1f, 1e-3f);
    EXPECT_NEAR(osc->GetParameter(25)->GetScaledValue(), 0.9f, 1e-3f);
    EXPECT_EQ(fixture->editor->GetEditedControl(), nullptr);
}
