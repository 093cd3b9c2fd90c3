// The additive oscillator's display built from a test skin: its 64 bound keys, the preview against
// the sum of its components' sines, harmonics 0 and 32, silent and noise components, damaged
// values, the bar gestures, a graph wider than a cycle, and golden images at 100 % and 200 %.
#include "gui/displays/AdditiveOscView.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "foundation/Random.h"
#include "gui/framework/CommandHistory.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformRenderers.h"

#include <cmath>

using namespace displaystest;

namespace
{
using A = CAdditiveOscillatorChunkInstance;

// The rectangle is 192 by 96. In the 208 by 112 frame of the golden test that leaves a margin of 8
// on all four sides.
const SPanelItem kAdditive = {"CAdditiveOscView", CRect(8, 8, 200, 104), R"(volumeBackColor="Accent" volumeFrameColor="Highlight")"};

// The fixture loads a skin holding just this element, adds an additive oscillator to the preset
// and keeps the waveforms it hands out alive. All sources start with the same sine at level 0, so
// a test gets sound only from the components it raises itself.
class AdditiveOscViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "additive", "Additive",
            "<Interfaces>" + Element(kAdditive.element, kAdditive.rect, kAdditive.extra) + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        node = dynamic_cast<A*>(AddModule(CT_ADDITIVE_OSCILLATOR));
        ASSERT_NE(node, nullptr);
        sine = Waveform([](double x) { return std::sin(2.0 * M_PI * x); });
        for (int i = 0; i < A::kSourceCount; ++i)
        {
            node->GetWaveformParameter(i)->SetResource(sine);
            Set(node, Key('v', i).c_str(), 0.0f);
        }
    }
    // The order matters. The frame is closed and the parameters let go of their waveforms before
    // these are deleted, so nothing is left pointing at freed samples. The check on node covers a
    // SetUp that stopped before the module was found.
    void TearDown() override
    {
        Close(frame);
        for (int i = 0; node && i < A::kSourceCount; ++i)
            node->GetWaveformParameter(i)->SetResource(nullptr);
        for (CSingleCycleWaveform* w : waveforms)
        {
            // Gives back the reference taken in Waveform; the object itself is still the fixture's
            // to delete.
            w->Release();
            delete w;
        }
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    // Samples f at 2048 points of one cycle, from 0 up to but not including 1, so index 512 is x =
    // 0.25. The fixture owns the result and holds one reference until TearDown; a test must not
    // delete it.
    template <class F>
    CSingleCycleWaveform* Waveform(F f)
    {
        std::vector<float> cycle(2048);
        for (int i = 0; i < 2048; ++i)
            cycle[size_t(i)] = float(f(i / 2048.0));
        auto* w = new CSingleCycleWaveform(&library, cycle.data());
        w->AddReference();
        waveforms.push_back(w);
        return w;
    }
    // Turns a source index counted from 0 into a parameter id counted from 1: Key('v', 2) is "v3".
    static std::string Key(char letter, int i) { return std::string(1, letter) + std::to_string(i + 1); }
    // Makes the view the way a skin does, through the template, and adds it to the given frame, or
    // to the fixture's own when into is null. Returns null when the template is missing or the
    // result has another type, so callers assert on it first.
    CAdditiveOscView* Build(CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(kAdditive.element);
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(node);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), node, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        f->addView(v);
        auto* view = dynamic_cast<CAdditiveOscView*>(v);
        if (view)
            Reload(view);
        return view;
    }
    // A value of the view's entry group + i, as the editor hands it in.
    static void SelectAndSet(CAdditiveOscView* view, int group, int i, float value)
    {
        // The group constant is the index of the group's first entry, so adding i picks the
        // source. The entry must be selected first, because setValue carries no index of its own.
        view->SelectParameter(group + i);
        view->setValue(value);
    }
    CCommandHistory* History() const { return fixture->editor->GetHistory(); }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    A* node = nullptr;
    CWaveTableManager library;
    std::vector<CSingleCycleWaveform*> waveforms;
    CSingleCycleWaveform* sine = nullptr;
    // Wide enough for the view of 2700 pixels in the test of a graph wider than a cycle.
    SOffscreenFrame frame {CRect(0, 0, 2800, 120)};
};
}  // namespace

// The index is 8 * group + source. Entry 19, for example, is group 2 and source 3, which is "g4".
// Other tests address entries by group plus source, so a changed order would make them edit the
// wrong parameter.
TEST_F(AdditiveOscViewTest, TheElementBindsTheSourcesKeysInGroupsOfEight)
{
    CAdditiveOscView* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetParameterCount(), 64);
    const char letters[] = {'w', 't', 'g', 'v', 'p', 'n', 'h', 'r'};
    for (int group = 0; group < 8; ++group)
        for (int i = 0; i < 8; ++i)
        {
            CParameter* p = view->GetParameterAt(8 * group + i);
            // A missing parameter becomes an empty string, so it fails the comparison instead of
            // being dereferenced.
            EXPECT_EQ(p ? std::string(p->GetId()) : "", Key(letters[group], i)) << group << " " << i;
        }
    CView* copy = view->newCopy();
    ASSERT_NE(copy, nullptr);
    copy->forget();
}

TEST_F(AdditiveOscViewTest, ThePreviewIsTheSumOfItsComponentsOverOneCycle)
{
    // Harmonic 1 at 0.5, harmonic 3 at 0.7, harmonic 32 at 0.3, and harmonic 0 at a quarter-cycle
    // phase: a constant of its level.
    struct SCase
    {
        // Counted from 0: source 7 sets "h8", "v8" and "p8".
        int source;
        float harmonic, level, phase;
    } cases[] = {{0, 1, 0.5f, 0.0f}, {2, 3, 0.7f, 0.0f}, {5, 32, 0.3f, 0.0f}, {7, 0, 0.25f, 0.25f}};
    for (const SCase& c : cases)
    {
        Set(node, Key('h', c.source).c_str(), c.harmonic);
        Set(node, Key('v', c.source).c_str(), c.level);
        Set(node, Key('p', c.source).c_str(), c.phase);
    }
    CAdditiveOscView* view = Build();
    ASSERT_NE(view, nullptr);
    view->RenderPreview();
    const std::vector<float>& cycle = view->GetCycle();
    ASSERT_EQ(cycle.size(), 2048u);
    // Against the oscillator's own cycle render of each source with its level, harmonic and phase.
    std::vector<float> sum(2048, 0.0f);
    for (const SCase& c : cases)
    {
        // Reads the values back from the node, so any rounding done by a parameter enters the
        // reference as well as the preview and does not count as an error.
        auto value = [&](char letter) { return node->FindParameter(Key(letter, c.source).c_str())->GetScaledValue(); };
        // The four calls share one buffer and add up in it, which is why it starts at zero.
        RenderOscillatorCycle(value('n'), value('r'), value('p'), 0.0f, int(value('g')), int(value('t')), sine,
                              sum.data(), c.harmonic, value('v'), 1.0f, 2048);
    }
    double worst = 0.0, analytic = 0.0;
    for (int j = 0; j < 2048; ++j)
    {
        worst = std::max(worst, std::fabs(double(cycle[size_t(j)]) - double(sum[size_t(j)])));
        double expected = 0.0;
        for (const SCase& c : cases)
        {
            const float level = node->FindParameter(Key('v', c.source).c_str())->GetScaledValue();
            // At j = 512 the terms are 0.5 for harmonic 1, -0.7 for harmonic 3 (three quarters of
            // a turn), 0 for harmonic 32 (eight whole turns) and 0.25 for harmonic 0, so the sum
            // is about 0.05.
            expected += level * std::sin(2.0 * M_PI * (c.harmonic * j / 2048.0 + c.phase));
        }
        analytic = std::max(analytic, std::fabs(double(cycle[size_t(j)]) - expected));
    }
    EXPECT_LT(worst, 1e-5);
    // And against the sines themselves, to the band tables' float resolution.
    EXPECT_LT(analytic, 5e-5);
}

TEST_F(AdditiveOscViewTest, SilentNoiseAndDamagedComponents)
{
    CAdditiveOscView* view = Build();
    ASSERT_NE(view, nullptr);
    // Type 7 adds nothing even at full level.
    SelectAndSet(view, CAdditiveOscView::kType, 0, 7.0f);
    // Full level makes sure the silence comes from the type; the other seven components are still
    // at level 0 from SetUp.
    SelectAndSet(view, CAdditiveOscView::kLevel, 0, 1.0f);
    view->RenderPreview();
    for (float v : view->GetCycle())
        ASSERT_EQ(v, 0.0f);
    // Noise: two components of the same settings draw two different pictures; a seed repeats them.
    SelectAndSet(view, CAdditiveOscView::kType, 0, 5.0f);
    VelmoraSeedRandom(7);
    view->RenderPreview();
    // This has to be a copy, since the renders below replace the view's cycle. The second render
    // goes on in the random sequence and must differ; seeding with 7 again must give back exactly
    // these samples.
    const std::vector<float> first = view->GetCycle();
    view->RenderPreview();
    EXPECT_NE(first, view->GetCycle());
    VelmoraSeedRandom(7);
    view->RenderPreview();
    EXPECT_EQ(first, view->GetCycle());
    // Harmonics, shapes and types past their tables read inside them.
    for (float bad : {500.0f, -3.0f, NAN, 1e9f})
    {
        for (int group : {CAdditiveOscView::kHarmonic, CAdditiveOscView::kShape, CAdditiveOscView::kType,
                          CAdditiveOscView::kWaveform, CAdditiveOscView::kAmount})
            SelectAndSet(view, group, 3, bad);
        // Raised last, so that component 3 really adds to the sum with the damaged values in
        // place.
        SelectAndSet(view, CAdditiveOscView::kLevel, 3, 1.0f);
        view->RenderPreview();
        for (float v : view->GetCycle())
            ASSERT_TRUE(std::isfinite(v)) << bad;
    }
}

TEST_F(AdditiveOscViewTest, BarsSetLevelsAtThePressAndByHalfOverTheirHeight)
{
    CAdditiveOscView* view = Build();
    ASSERT_NE(view, nullptr);
    frame.platform->render(true);
    CCommandHistory* history = History();
    ASSERT_NE(history, nullptr);
    // Taken before the gesture: press, drag and release together must add exactly one undo step.
    const int before = history->GetCount();
    const CRect bar = view->GetBarRect(2);
    const CPoint origin = view->GetContentRect().getTopLeft();
    // A press at the top sets 1 at once; dragging down the full height leaves 0.5.
    CPoint top(origin.x + bar.getCenter().x, origin.y + bar.top);
    view->onMouseDown(top, Left());
    EXPECT_FLOAT_EQ(node->FindParameter("v3")->GetScaledValue(), 1.0f);
    // The 40 pixels sideways must not matter, as the drag stays with the pressed bar. The full bar
    // height is worth half the range, so the level goes from 1 to 0.5.
    CPoint down(top.x + 40, top.y + bar.getHeight());
    view->onMouseMoved(down, Left());
    view->onMouseUp(down, Left());
    EXPECT_NEAR(node->FindParameter("v3")->GetScaledValue(), 0.5f, 1e-3f);
    EXPECT_EQ(view->GetSelectedBar(), 2);
    EXPECT_EQ(history->GetCount(), before + 1);
    // A press outside every bar selects nothing and changes nothing.
    CPoint outside(origin.x + 1, origin.y + 1);
    view->onMouseDown(outside, Left());
    // Moves to the same point as the drag above. Since the press hit no bar, the move must not
    // pick one up or change a level.
    view->onMouseMoved(down, Left());
    view->onMouseUp(down, Left());
    EXPECT_EQ(view->GetSelectedBar(), -1);
    EXPECT_NEAR(node->FindParameter("v3")->GetScaledValue(), 0.5f, 1e-3f);
    EXPECT_EQ(history->GetCount(), before + 1);
    CPoint nowhere(0, 0);
    // With no button held the view declines the move.
    EXPECT_EQ(view->onMouseMoved(nowhere, CButtonState()), kMouseEventNotImplemented);
}

TEST_F(AdditiveOscViewTest, AGraphWiderThanACycleHasAPairForEveryColumn)
{
    CAdditiveOscView* view = Build();
    ASSERT_NE(view, nullptr);
    SelectAndSet(view, CAdditiveOscView::kLevel, 0, 1.0f);
    // This gives more columns than the cycle has samples, so neighbouring columns share a sample
    // and still need a minimum and a maximum of their own, two floats per column.
    view->setViewSize(CRect(0, 0, 2700, 100));
    frame.platform->render(true);
    const int columns = view->GetColumnCount();
    EXPECT_EQ(columns, int(view->GetGraphRect().getWidth()));
    EXPECT_GT(columns, 2048);
    ASSERT_GE(view->GetColumns().size(), size_t(2 * columns));
}

TEST_F(AdditiveOscViewTest, GoldenAdditiveView)
{
    // Falls from 1 at the start of the cycle to just above -1 at its end. Only the second source
    // uses it; the others keep the sine.
    CSingleCycleWaveform* saw = Waveform([](double x) { return 1.0 - 2.0 * x; });
    node->GetWaveformParameter(1)->SetResource(saw);
    const float levels[8] = {0.8f, 0.45f, 0.3f, 0.0f, 0.6f, 0.2f, 0.0f, 0.35f};
    const float harmonics[8] = {1, 2, 3, 4, 5, 7, 8, 12};
    for (int i = 0; i < 8; ++i)
    {
        Set(node, Key('v', i).c_str(), levels[i]);
        Set(node, Key('h', i).c_str(), harmonics[i]);
    }
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 208, 112), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        CAdditiveOscView* view = Build(f.frame, scale > 1);
        ASSERT_NE(view, nullptr);
        // The last pressed bar stays highlighted.
        const CRect bar = view->GetBarRect(4);
        CPoint at(view->GetContentRect().left + bar.getCenter().x, view->GetContentRect().top + bar.getCenter().y);
        // A press sets the level from its height in the bar, as the bar test shows, so this one
        // may replace the 0.6 of the table before the picture is taken.
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "additive_view@2x" : "additive_view");
    }
}
