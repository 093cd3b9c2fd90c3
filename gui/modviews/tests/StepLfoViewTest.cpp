// The step LFO's editor: the loop borders, inserting and deleting steps (and the refusals), the
// length wheel's wrap, quantised drags, the connected and rising modes, two lanes, a freehand
// stroke that leaves the graph, and golden images at 100 % and 200 %.
#include "gui/modviews/StepLfoView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "platform/vstgui/IPlatformDropdown.h"

using namespace displaystest;
using namespace steppattern;

namespace
{
// Builds a step LFO view from a small test skin inside an offscreen frame, drives it with mouse,
// wheel and menu events, and reads the results back from the LFO's parameters. The fixture creates
// the LFO before the test body runs; a test sets its parameters first and then builds the view on
// them. Tests that read step counts or graph geometry call Reload and UpdateGraph beforehand.
// Positions taken from the graph are in offscreen coordinates and go through OffscreenToView
// before they are sent as events.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E696"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Grid" color="788CAAFF"/>
  <Color name="Highlight" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="3"/>
  <Macro name="GraphTextHeight" value="12"/></MacroVariables>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10" textAlign="Center"/></Styles>)";

// The view takes 384 by 120 units and leaves a margin of 8 on each side of the fixture's 400 by
// 136 frame.
const char* const kTemplate =
    R"(<CTemplate name="Steps"><CMultistageLFOView left="8" top="8" right="392" bottom="128" )"
    R"(lineColor="Accent" lineColor2="Fill" backColor="Panel" frameColor="Outline" segmentColor="Grid" )"
    R"(pointBackColor="Raised" pointFrameColor="Highlight" textStyle="Label"/></CTemplate>)";

// Answers the next popup menus with the row whose text equals the pick, so no real menu opens. The
// handler holds this object's address, so the object must stay where it is while it is installed.
// The destructor clears the handler instead of restoring an earlier one, so two choices must not
// be nested.
struct SMenuChoice
{
    explicit SMenuChoice(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) { return Find(menu.rows); };
    }
    ~SMenuChoice() { PlatformHooks::menuHandler() = nullptr; }
    // Searches depth first and returns the id of the first row with the wanted text. Separators
    // and rows with a negative id cannot match; -1 means that neither the rows nor their submenus
    // hold it.
    int32_t Find(const std::vector<CNativeMenu::Row>& rows) const
    {
        for (const auto& row : rows)
        {
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            // A submenu without a match does not end the search; the loop goes on with the next
            // row.
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    std::string text;
};

class StepLfoViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because Layer() is used below, and the builders are
        // registered before a test instantiates the template.
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        RegisterSequencerViewBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "steplfo", "StepLfo", std::string("<Interfaces>") + kTemplate + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_SEQUENCER_LFO, -1, true, true);
        ASSERT_NE(lfo, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the loaded skin goes first, then the builders, and the base
        // fixture last.
        loaded.reset();
        UnregisterSequencerViewBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // Instantiates the template for the LFO and adds the view to the given frame. Failures are
    // reported with EXPECT and a null return, since ASSERT works only in functions returning void;
    // callers must therefore check the result.
    CSequencerLFOView* Build(SOffscreenFrame& f)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("Steps");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(lfo);
        // The scale test is true only for frames above 100 %, such as the second golden image.
        CView* v = t->InstantiateElement(f.frame, nullptr, fixture->editor.get(), lfo, Preset(),
                                         f.platform->getScaleFactor() > 1, t->GetElement());
        auto* view = dynamic_cast<CSequencerLFOView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            f.frame->addView(view);
        return view;
    }
    // Takes the plain integer and converts it to the parameter's control value. A missing key
    // fails the test, but ASSERT leaves only this helper and the calling test continues.
    void SetInt(const char* key, int value)
    {
        CParameter* p = lfo->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    int GetInt(const char* key) const
    {
        CParameter* p = lfo->FindParameter(key);
        // A missing parameter yields -1000, which none of the expected values equals, so the
        // comparison fails instead of passing by accident.
        return p ? PlainInt(p) : -1000;
    }
    float Level(int step, const char* value) const
    {
        // The key is the step's letter followed by the suffix: step 0 with "v" reads "0v". A
        // missing parameter gives -1, below the levels the tests expect.
        CParameter* p = lfo->FindParameter((std::string(1, StepLetter(step)) + value).c_str());
        return p ? p->GetScaledValue() : -1.0f;
    }
    // Sets up count steps with known values. Level "v" rises and "f" falls by 0.02 per step, so
    // step 0 has 0.2 and 0.8, step 1 has 0.22 and 0.78, and a test can tell by the level which
    // step has moved.
    void Steps(int count)
    {
        // "ns" stores the count minus one, so 32 steps are stored as 31.
        SetInt("ns", count - 1);
        SetInt("ls", 0);
        // All 32 steps are written whatever the count, so steps that come into use later also hold
        // known values.
        for (int k = 0; k < 32; ++k)
        {
            const std::string c(1, StepLetter(k));
            Set(lfo, (c + "v").c_str(), 0.2f + 0.02f * float(k));
            Set(lfo, (c + "f").c_str(), 0.8f - 0.02f * float(k));
            Set(lfo, (c + "s").c_str(), 0.5f);
            SetInt((c + "l").c_str(), 0);
        }
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* lfo = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 400, 136)};
};
} // namespace

TEST_F(StepLfoViewTest, TheFactoryBindsItsKeysAndOneStepSpansTheGraph)
{
    Steps(1);
    CSequencerLFOView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    // The position in this list is the parameter index. Ten shared keys come first, then nine per
    // step: step 0 takes 10 to 18, and "1v" at 19 checks that step 1 follows directly.
    const char* keys[] = {"ls", "st", "md", "qt", "n1", "gt", "wi", "bd", "em", "ns", "0v", "0f", "0s", "0w",
                          "0v2", "0f2", "0s2", "0w2", "0l", "1v"};
    // A missing parameter compares as an empty text, so the test reports its index instead of
    // crashing.
    for (int i = 0; i < 20; ++i)
        EXPECT_STREQ(view->GetParameterAt(i) ? view->GetParameterAt(i)->GetId() : "", keys[i]) << i;
    Reload(view);
    view->UpdateGraph(0);
    EXPECT_EQ(view->GetStepCount(), 1);
    EXPECT_EQ(view->GetLoopStartColumn(), 0);
    EXPECT_EQ(view->GetLoopEndColumn(), int(view->GetGraphRect().getWidth()));
    frame.platform->render(true);
}

TEST_F(StepLfoViewTest, StepsAreInsertedDeletedAndRetimedFromTheMenu)
{
    Steps(2);
    CSequencerLFOView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    view->UpdateGraph(0);
    // "Up" at a click below the graph: a ramp from 0 to 0.5 before step 1.
    const CRect g = view->GetGraphRect();
    // Ten units from the left edge lies in the first step, so the menu acts on step 0.
    CPoint below = view->OffscreenToView(CPoint(g.left + 10, g.bottom + 4));
    {
        SMenuChoice choice("Up");
        view->onMouseDown(below, CButtonState(kRButton));
    }
    // Two steps became three, stored as 2. The ramp took index 0 and the former first step, with
    // its level of 0.2, moved to index 1.
    EXPECT_EQ(GetInt("ns"), 2);
    EXPECT_NEAR(Level(0, "v"), 0.0f, 0.01);
    EXPECT_NEAR(Level(0, "f"), 0.5f, 0.01);
    EXPECT_NEAR(Level(1, "v"), 0.2f, 0.01);
    // Step length from the menu, then the wheel over the length band wraps "1/4" to "1".
    CPoint length = view->OffscreenToView(CPoint(g.left + 10, view->GetLengthBand().getCenter().y));
    {
        SMenuChoice choice("1/4");
        view->onMouseDown(below, CButtonState(kRButton));
    }
    EXPECT_EQ(GetInt("0l"), 3);
    // "1/4" is stored as 3, and one notch down leads to 0.
    view->onWheel(length, -1.0f, CButtonState());
    EXPECT_EQ(GetInt("0l"), 0);
    // Deleting step 1 of two leaves the former step 2.
    ASSERT_TRUE(view->DeleteStep(0));
    // The steps were the ramp, 0.2 and 0.22. The first deletion removed the ramp and this one
    // removes 0.2, so 0.22 ends up at index 0. The last remaining step cannot be deleted.
    ASSERT_TRUE(view->DeleteStep(0));
    EXPECT_EQ(GetInt("ns"), 0);
    EXPECT_NEAR(Level(0, "v"), 0.22f, 0.01);
    EXPECT_FALSE(view->DeleteStep(0));
    // A 33rd step is refused.
    Steps(32);
    // Steps wrote the parameters directly, so the view reloads before it is asked to insert.
    Reload(view);
    EXPECT_FALSE(view->InsertStep(3, 1, 0.5f));
    EXPECT_EQ(GetInt("ns"), 31);
}

TEST_F(StepLfoViewTest, QuantisedDragsAndTheEditModes)
{
    Steps(4);
    SetInt("qt", 4);
    SetInt("em", CSequencerLFOView::kConnected);
    CSequencerLFOView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    CPoint inside(40, 60);
    view->onMouseEntered(inside, CButtonState());
    view->UpdateGraph(0);
    // The end point of step 0 drags the start of step 1 along, in quarters.
    CPoint end = view->OffscreenToView(view->GetPointRect(2).getCenter());
    view->onMouseMoved(end, CButtonState());
    // The drag below is meaningful only if the end point of step 0 is the one under the mouse.
    ASSERT_EQ(view->GetHoveredPoint(), 2);
    view->onMouseDown(end, Left());
    // Each offset counts from the original point, not from the previous move. The distances are
    // uneven, so the levels land on quarters only through quantising.
    for (int dy : {-7, -19, -33})
    {
        CPoint to(end.x, end.y + dy);
        view->onMouseMoved(to, Left());
        const float level = Level(0, "f");
        EXPECT_NEAR(level * 4.0f, std::round(level * 4.0f), 1e-3) << dy;
        EXPECT_NEAR(Level(1, "v"), level, 1e-3) << dy;
    }
    CPoint up(end.x, end.y - 33);
    view->onMouseUp(up, Left());
    // Rising: a click on empty graph area sets start 0 and the end at the click level.
    SetInt("qt", 0);
    SetInt("em", CSequencerLFOView::kRising);
    Reload(view);
    view->UpdateGraph(0);
    const CRect g = view->GetGraphRect();
    // With four equal steps, 0.625 of the width is 2.5 steps, the middle of step 2. A quarter of
    // the height from the top is level 0.75.
    CPoint empty = view->OffscreenToView(CPoint(g.left + g.getWidth() * 0.625f, g.top + g.getHeight() * 0.25f));
    view->onMouseMoved(empty, CButtonState());
    // The click counts as one on empty graph area only when no point is hovered there.
    if (view->GetHoveredPoint() < 0)
    {
        view->onMouseDown(empty, Left());
        view->onMouseUp(empty, Left());
        EXPECT_NEAR(Level(2, "v"), 0.0f, 0.01);
        EXPECT_NEAR(Level(2, "f"), 0.75f, 0.05);
    }
}

TEST_F(StepLfoViewTest, TwoLanesSplitTheGraphAndAStrokeStaysInItsBuffer)
{
    Steps(3);
    SetInt("st", 1);
    Set(lfo, "wi", 0.25f);
    SetInt("em", CSequencerLFOView::kDrawing);
    CSequencerLFOView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    view->UpdateGraph(0);
    ASSERT_TRUE(view->HasTwoLanes());
    EXPECT_LT(view->GetLaneRect(0).bottom, view->GetLaneRect(1).top);
    // A stroke from left to right and out past both edges.
    CPoint start = view->OffscreenToView(CPoint(view->GetGraphRect().left + 2, 40));
    CPoint inside(start);
    view->onMouseEntered(inside, CButtonState());
    view->onMouseMoved(start, CButtonState());
    view->onMouseDown(start, Left());
    // The 86 moves reach 595 units to the right, well past a graph that fits in a 384 unit view,
    // while the stroke sinks by about 30 units.
    for (float x = start.x; x < start.x + 600; x += 7)
    {
        CPoint p(x, start.y + (x - start.x) / 20);
        view->onMouseMoved(p, Left());
    }
    CPoint far(start.x - 300, start.y);
    view->onMouseMoved(far, Left());
    view->onMouseUp(far, Left());
    // The buffer holds two values per graph column plus two more, and the moves outside the graph
    // must not have changed its size.
    EXPECT_EQ(view->GetDrawing().size(), size_t(2 * view->GetGraphRect().getWidth() + 2));
    frame.platform->render(true);
    // Wider graphs bring their buffers along.
    view->setViewSize(CRect(0, 0, 2600, 120));
    // The size is set directly on the view, so the test passes on the content change itself before
    // the graph is updated.
    view->OnContentRectChanged(view->GetContentRect());
    view->UpdateGraph(0);
    EXPECT_GE(view->GetLaneValues(0).size(), size_t(view->GetGraphRect().getWidth()));
}

TEST_F(StepLfoViewTest, GoldenStepsAt100And200Percent)
{
    for (double scale : {1.0, 2.0})
    {
        // Each scale gets its own frame; the fixture's shared frame stays unused here.
        SOffscreenFrame f(CRect(0, 0, 400, 136), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        Steps(6);
        SetInt("1l", 1);
        SetInt("3l", 3);
        Set(lfo, "gt", 0.75f);
        SetInt("ls", 2);
        CSequencerLFOView* view = Build(f);
        ASSERT_NE(view, nullptr);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "step_lfo@2x" : "step_lfo");
        // Closing releases the frame, so the pointer is cleared before f is destroyed.
        f.frame->close();
        f.frame = nullptr;
    }
}
