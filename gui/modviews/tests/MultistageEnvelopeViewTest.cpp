// The multistage envelope's editor: inserting and deleting points with the loop borders, the
// limits, snapped stage times in steps, the loop border drags, no marker without a voice, stored
// values out of range, and golden images at 100 % and 200 %.
#include "gui/modviews/MultistageEnvelopeView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "gui/framework/CommandHistory.h"

using namespace displaystest;
using namespace steppattern;

namespace
{
// The golden images are drawn with these values, so changing a colour, line width or font that the
// view uses can call for new images.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E696"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Grid" color="788CAAFF"/>
  <Color name="Highlight" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="3"/>
  <Macro name="GraphTextHeight" value="12"/></MacroVariables>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10"/></Styles>)";

// The view is 384 by 120 and leaves a margin of 8 on all sides of the 400 by 136 frame.
const char* const kTemplate =
    R"(<CTemplate name="Mseg"><CMultistageEnvelopeView left="8" top="8" right="392" bottom="128" )"
    R"(lineColor="Accent" lineColor2="Fill" backColor="Panel" frameColor="Outline" segmentColor="Grid" )"
    R"(pointBackColor="Raised" pointFrameColor="Highlight" textStyle="Label"/></CTemplate>)";

// Gives each test one multistage envelope chunk in the layer's modulation sources. Tests write its
// parameters first and then build the view, or call Reload and UpdateGraph on a view that already
// exists, before they read points or durations.
class MultistageEnvelopeViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        RegisterSequencerViewBuilders();
        skin = std::make_unique<skintest::STestSkin>(
            "mseg", "Mseg", std::string("<Interfaces>") + kTemplate + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        // The collection holds the new chunk and the fixture only keeps a pointer to it. A failure
        // of the assert below in SetUp keeps the test body from running with a null envelope.
        envelope = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_MULTISTAGE_ENVELOPE, -1, true, true);
        ASSERT_NE(envelope, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the loaded skin goes while the builders it was loaded with are
        // still registered.
        loaded.reset();
        UnregisterSequencerViewBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    CMultistageEnvelopeView* Build(SOffscreenFrame& f)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("Mseg");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(envelope);
        CView* v = t->InstantiateElement(f.frame, nullptr, fixture->editor.get(), envelope, Preset(),
                                         f.platform->getScaleFactor() > 1, t->GetElement());
        auto* view = dynamic_cast<CMultistageEnvelopeView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            f.frame->addView(view);
        return view;
    }
    // Takes the plain integer and converts it to the parameter's control value. It does no range
    // check, which the test with wild values depends on.
    void SetInt(const char* key, int value)
    {
        CParameter* p = envelope->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    // A missing parameter gives -1000, which no test expects, so the comparison fails instead of a
    // null pointer being used.
    int GetInt(const char* key) const
    {
        CParameter* p = envelope->FindParameter(key);
        return p ? PlainInt(p) : -1000;
    }
    // Stage times in steps n: the time value whose step count is n.
    void SetSteps(int stage, int steps)
    {
        // 16256 is 127 * 128, so the quotient is (steps - 1) / 127: 16 steps give 1920 / 16256,
        // about 0.1181. The added 1e-5 keeps the value just above the edge of its step, so that
        // rounding does not drop it to steps - 1.
        Set(envelope, (std::to_string(stage) + "l").c_str(), float((steps - 1) * 128) / 16256.0f + 1e-5f);
    }
    // Sets up equal stages whose end levels alternate between 0.9 and 0.2, so neighbouring points
    // differ clearly in height. It also puts st back to 0 and leaves ls and le alone, so a test
    // that needs other values must set them after this call.
    void Synced(int stages, int steps)
    {
        SetInt("sb", 1);
        SetInt("st", 0);
        // ns stores the index of the last stage, not the number of stages: 3 stages are written as
        // 2.
        SetInt("ns", stages - 1);
        for (int s = 0; s < stages; ++s)
        {
            SetSteps(s, steps);
            Set(envelope, (std::to_string(s) + "f").c_str(), s % 2 ? 0.2f : 0.9f);
            Set(envelope, (std::to_string(s) + "s").c_str(), 0.5f);
        }
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* envelope = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 400, 136)};
};
} // namespace

TEST_F(MultistageEnvelopeViewTest, TheFactoryBindsTheStageKeys)
{
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    const char* keys[] = {"il", "ls", "le", "sb", "bp", "st", "bd", "lg", "ns", "0l", "0f", "0s", "1l"};
    // Nine keys for the whole envelope come first, then l, f and s for each stage, which puts "1l"
    // at 12. A null parameter is compared as an empty string and fails without a crash.
    for (int i = 0; i < 13; ++i)
        EXPECT_STREQ(view->GetParameterAt(i) ? view->GetParameterAt(i)->GetId() : "", keys[i]) << i;
    // 9 + 93 + 2 = 104, the last key of the last of 32 stages.
    EXPECT_STREQ(view->GetParameterAt(9 + 3 * 31 + 2)->GetId(), "31s");
}

TEST_F(MultistageEnvelopeViewTest, InsertingMovesTheLoopBordersWithTheirStages)
{
    Synced(3, 16);
    SetInt("ls", 2);
    SetInt("le", 2);
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    // Points are placed from the reloaded values, so GetPointRect is read only after both calls.
    view->UpdateGraph(0);
    // Stage borders have the even point indices: stage 0 runs from point 0 to point 2, and stage s
    // ends at point 2s + 2.
    const CPoint a = view->GetPointRect(0).getCenter(), b = view->GetPointRect(2).getCenter();
    const CPoint at((a.x + b.x) / 2, (a.y + b.y) / 2);
    ASSERT_TRUE(view->InsertPoint(0, at));
    // ns, ls and le all go from 2 to 3: the split adds a stage ahead of the loop, and the former
    // stage 2 is now stage 3.
    EXPECT_EQ(GetInt("ns"), 3);
    EXPECT_EQ(GetInt("ls"), 3);
    EXPECT_EQ(GetInt("le"), 3);
    Reload(view);
    // The old stage 0 is split near its middle; its old end level moved to stage 1.
    EXPECT_NEAR(view->GetStageDuration(0) + view->GetStageDuration(1), 16.0, 2.0);
    // 0.9 was the end level of the unsplit stage 0. The second half ends where that stage ended,
    // so the level now belongs to stage 1.
    EXPECT_NEAR(envelope->FindParameter("1f")->GetScaledValue(), 0.9f, 0.01);
    EXPECT_NEAR(envelope->FindParameter("0s")->GetScaledValue(), 0.5f, 0.01);
}

TEST_F(MultistageEnvelopeViewTest, DeletingAPointJoinsTheTwoStages)
{
    Synced(3, 16);
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    view->UpdateGraph(0);
    const int history = fixture->editor->GetHistory()->GetCount();
    // Point 0 is the start of the envelope and ends no stage, so there is nothing to join.
    EXPECT_FALSE(view->DeletePoint(0, CPoint()));
    // Point 2 is the border between stages 0 and 1. Their 16 + 16 steps become one stage of 32,
    // and the former stage 2 moves down to index 1 with its own 16.
    ASSERT_TRUE(view->DeletePoint(2, CPoint()));
    EXPECT_EQ(GetInt("ns"), 1);
    Reload(view);
    EXPECT_NEAR(view->GetStageDuration(0), 32.0, 1.0);
    EXPECT_NEAR(view->GetStageDuration(1), 16.0, 1.0);
    // The last stage's end point and a single stage delete nothing, without an edit.
    const int after = fixture->editor->GetHistory()->GetCount();
    EXPECT_GE(after, history);
    view->UpdateGraph(0);
    // With two stages left the last one ends at point 4.
    EXPECT_FALSE(view->DeletePoint(4, CPoint()));
    // An ns of 0 means a single stage, whose end is point 2.
    SetInt("ns", 0);
    Reload(view);
    view->UpdateGraph(0);
    EXPECT_FALSE(view->DeletePoint(2, CPoint()));
    EXPECT_EQ(fixture->editor->GetHistory()->GetCount(), after);
}

TEST_F(MultistageEnvelopeViewTest, ThirtyTwoStagesTakeNoMorePoints)
{
    Synced(32, 4);
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    view->UpdateGraph(0);
    const CPoint a = view->GetPointRect(0).getCenter(), b = view->GetPointRect(2).getCenter();
    EXPECT_FALSE(view->InsertPoint(0, CPoint((a.x + b.x) / 2, a.y)));
    // Still the index of the 32nd stage; the stage keys end at "31s", so a further stage would
    // have no parameters.
    EXPECT_EQ(GetInt("ns"), 31);
}

TEST_F(MultistageEnvelopeViewTest, SnappedStageTimesKeepWholeIntervals)
{
    Synced(3, 16);
    SetInt("st", 3);
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    Reload(view);
    CPoint inside(20, 60);
    view->onMouseEntered(inside, CButtonState());
    view->UpdateGraph(0);
    // Point rects are in offscreen coordinates while the mouse handlers take view coordinates, so
    // the centre is converted before it is used as a mouse position.
    CPoint end = view->OffscreenToView(view->GetPointRect(2).getCenter());
    view->onMouseMoved(end, CButtonState());
    // Makes sure the press below grabs the end of stage 0; otherwise the drag would test something
    // else.
    ASSERT_EQ(view->GetHoveredPoint(), 2);
    view->onMouseDown(end, Left());
    // Each distance is measured from the starting point, not from the move before. Whatever width
    // it comes to, the stage must round to a multiple of 16 steps: 16 or 32 pass, 23 would leave
    // 7.
    for (int dx : {7, 23, 41})
    {
        CPoint to(end.x + dx, end.y);
        view->onMouseMoved(to, Left());
        EXPECT_EQ(int(std::lround(view->GetStageDuration(0))) % 16, 0) << dx;
    }
    // Released where the last move ended, so letting go adds no further change.
    CPoint to(end.x + 41, end.y);
    view->onMouseUp(to, Left());
    // The later stages keep their lengths.
    EXPECT_NEAR(view->GetStageDuration(1), 16.0, 0.5);
}

TEST_F(MultistageEnvelopeViewTest, NoVoiceNoMarkerAndWildValuesStayInTheStages)
{
    Synced(4, 8);
    CMultistageEnvelopeView* view = Build(frame);
    ASSERT_NE(view, nullptr);
    view->UpdateOnIdle();
    // -1 stands for no playback position.
    EXPECT_EQ(view->GetPlaybackColumn(), -1);
    // One value below zero, one just past the 32 stages and the largest signed 16-bit number. Each
    // goes into ns, ls, le and st together, so the count, the loop borders and the snapping are
    // all out of range at once.
    for (int v : {-3, 40, 32767})
    {
        SetInt("ns", v);
        SetInt("ls", v);
        SetInt("le", v);
        SetInt("st", v);
        Reload(view);
        view->UpdateGraph(0);
        EXPECT_GE(view->GetStageCount(), 1);
        EXPECT_LE(view->GetStageCount(), 32);
        // Drawing and a click run on the same values. They have no expectations of their own;
        // getting through them is the test.
        frame.platform->render(true);
        CPoint p(200, 60);
        view->onMouseMoved(p, CButtonState());
        view->onMouseDown(p, Left());
        view->onMouseUp(p, Left());
    }
}

TEST_F(MultistageEnvelopeViewTest, GoldenEnvelopeInStepsAt100And200Percent)
{
    for (double scale : {1.0, 2.0})
    {
        // The fixture's own frame has no scale given, so each pass makes its own.
        SOffscreenFrame f(CRect(0, 0, 400, 136), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        // Written again in each pass, so both images start from the same parameters. The lines
        // after it depend on this order, as Synced sets the length of stage 2 and st itself.
        Synced(5, 16);
        SetSteps(2, 32);
        SetInt("st", 2);
        Set(envelope, "il", 0.1f);
        Set(envelope, "2s", 0.8f);
        CMultistageEnvelopeView* view = Build(f);
        ASSERT_NE(view, nullptr);
        CPoint inside(40, 60);
        // The mouse is put inside the view before rendering, so its position is one of the
        // conditions under which the golden images hold.
        f.platform->mouseMove(inside);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "mseg_steps@2x" : "mseg_steps");
        // CloseViews knows only the fixture's frame, so this one is closed here. close() also
        // gives up the reference to the frame, so the pointer is cleared at once.
        f.frame->close();
        f.frame = nullptr;
    }
}
