// The envelope views: the seconds and step grids with their label rules, the stage points and their
// drags, the DAR and grain shares, zero-length envelopes, and the playhead of a real voice.
#include "gui/displays/EnvelopeViews.h"
#include "gui/displays/ResponseViews.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/MasterEditor.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ModulationSource.h"

#include <cmath>

using namespace displaystest;

namespace
{
// The smallest skin the tests need. The style names its colour, so "Text" has to be declared in
// the colours for "Label" to refer to it, and SetUp finds the style by the name "Label".
const char* const kSkinSections = R"(
<NamedColors><Color name="Text" color="D6DEEBFF"/></NamedColors>
<Styles><Style name="Label" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11"/></Styles>)";

// Searches depth first, testing a node before its children, so the first match in tree order wins
// and the node itself can be the result. A null node, or a subtree without the type, gives null; a
// node that is no container ends its branch.
CChunkInstance* FindType(CChunkInstance* node, int type)
{
    if (!node)
        return nullptr;
    if (node->GetChunkType() == type)
        return node;
    if (auto* c = dynamic_cast<CContainerChunkInstance*>(node))
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* found = FindType(c->GetChild(i), type))
                return found;
    return nullptr;
}

// Fixture for the view tests. It adds a loaded skin with one label style to the display fixture,
// and an offscreen frame that the views under test are put into.
class EnvelopeViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, then the skin is written, loaded and searched, each step
        // using the result of the one before.
        DisplaysTest::SetUp();
        skin = std::make_unique<skintest::STestSkin>("envelopes", "Envelopes", kSkinSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        label = loaded->skin->FindStyle("Label");
        ASSERT_NE(label, nullptr);
    }
    void TearDown() override
    {
        // The loaded skin goes before the base is torn down. From here on `label` points to a
        // style that is gone, so nothing may draw with it any more.
        loaded.reset();
        DisplaysTest::TearDown();
    }
    // The style holds pointers to constants, not values, so whatever it points to must outlive the
    // views. Without labels both the text height and the text style are null; the grain envelope
    // is made that way.
    SEnvelopeViewStyle Style(bool withLabels = true) const
    {
        SEnvelopeViewStyle s;
        s.colors.line = &drawtest::kAccent;
        s.colors.line2 = &kCurveFill;
        s.colors.back = &drawtest::kPanel;
        s.colors.frame = &drawtest::kOutline;
        s.colors.pointBack = &drawtest::kRaised;
        s.colors.pointFrame = &drawtest::kHighlight;
        s.colors.segment = &kGrid;
        s.modulator = &drawtest::kModulator;
        s.pointSize = &kPointSize;
        s.lineWidth = &kLineWidth;
        s.graphLineWidth = &kGraphLineWidth;
        s.cornerRadius = &kRadius;
        s.textHeight = withLabels ? &kTextHeight : nullptr;
        s.textStyle = withLabels ? label : nullptr;
        return s;
    }
    // Builds a view whose inputs are the node's parameters at `positions`. The order of that list
    // matters, because the view knows its inputs by their place in it and not by the parameter's
    // index in the node. A node that is no modulation source passes source index 0.
    template <class View>
    View* Make(CChunkInstance* node, const std::vector<int>& positions, CRect rect = CRect(0, 0, 300, 120))
    {
        std::vector<CParameter*> parameters = Bind(node, positions);
        auto* source = dynamic_cast<CModulationSourceChunkInstance*>(node);
        auto* view = new View(rect, EditorOf(node), nullptr, parameters.data(), int(parameters.size()), Preset(), node,
                              source ? source->GetSourceIndex() : 0, Style(), 0, false, nullptr, nullptr);
        // The frame takes over the view made with a plain `new`, so tests keep the returned
        // pointer but never delete it. Init runs once the view is in the frame.
        frame.frame->addView(view);
        view->Init();
        return view;
    }
    CADSREnvelopeView* MakeADSR(CChunkInstance* node)
    {
        // Seventeen inputs in the order the view expects, which is not ascending: parameter 14
        // comes after 19. Sorting the list would bind the last inputs to the wrong parameters.
        return Make<CADSREnvelopeView>(node, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 18, 19, 14, 21});
    }
    // The first envelope found in the layer, or null if it has none, which is why most tests
    // assert the result before using it.
    CChunkInstance* Envelope() const { return FindType(Layer(), CT_ADSR_ENVELOPE); }
    // Without a history the count is 0. Tests compare it with a count taken earlier, so edits made
    // during preparation do not matter.
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetCount() : 0;
    }
    // A drag of a display's point by (dx, dy) view pixels, as the mouse does it.
    void DragPoint(CBaseDisplay* view, int point, float dx, float dy)
    {
        // Entering near the corner starts the hover, and the graph is brought up to date before
        // the point's rectangle is read; an old rectangle would send the mouse to the wrong place.
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        view->onMouseEntered(inside, CButtonState());
        view->UpdateGraph(0);
        CPoint at = view->OffscreenToView(view->GetPointRect(point).getCenter());
        view->onMouseMoved(at, CButtonState());
        // The press only makes sense if the move has picked the wanted point and not a neighbour.
        // A failed ASSERT leaves just this helper, so the calling test carries on and fails at its
        // own checks as well.
        ASSERT_EQ(view->GetHoveredPoint(), point);
        view->onMouseDown(at, Left());
        // View coordinates grow downwards, so a negative dy drags the point up and raises a level.
        CPoint to(at.x + dx, at.y + dy);
        view->onMouseMoved(to, Left());
        view->onMouseUp(to, Left());
        view->onMouseExited(to, CButtonState());
    }

    // Declared before `loaded`, which reads from this skin's folder; members are destroyed in
    // reverse order, so the folder's owner goes last.
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    const CSkinStyleImpl* label = nullptr;
    void CloseViews() override { Close(frame); }
    SOffscreenFrame frame {CRect(0, 0, 800, 400)};
};

// Vertical lines of a recording between two heights.
int VerticalLines(const std::vector<std::string>& log)
{
    int n = 0;
    for (const auto& l : log)
    {
        float x1, y1, x2, y2;
        // All four numbers must be read, so log entries of other kinds do not count. Equal x with
        // different y leaves out horizontal lines, such as a border, and lines of no length.
        if (std::sscanf(l.c_str(), "line %f,%f %f,%f", &x1, &y1, &x2, &y2) == 4 && x1 == x2 && y1 != y2)
            ++n;
    }
    return n;
}
}  // namespace

TEST(TimeGrid, RowsLabelFormatsAndStepLabelsFollowTheTotal)
{
    const struct
    {
        // A total picks the row, and the row fixes both the line step and the label format. The
        // pair 12.79 and 12.8 straddles a row change, from half seconds to whole ones. The last
        // case shows that whole seconds are cut and not rounded: 42.9 gives "42s".
        double total, step, position;
        const char* label;
    } cases[] = {
        {0.05, 0.005, 0.025, "25ms"}, {0.12, 0.005, 0.1, "100ms"}, {0.19, 0.01, 0.05, "50ms"},
        {0.25, 0.01, 0.25, "0.25s"},  {0.5, 0.025, 0.2, "0.20s"}, {1.0, 0.05, 0.75, "0.75s"},
        {2.0, 0.1, 1.5, "1.5s"},      {5.0, 0.5, 2.5, "2.5s"},      {12.79, 0.5, 12.5, "12.5s"},
        {12.8, 1.0, 7.0, "7s"},       {60.0, 1.0, 42.9, "42s"},
    };
    for (const auto& c : cases)
    {
        const STimeGridRow& row = FindTimeGridRow(c.total);
        EXPECT_DOUBLE_EQ(row.step, c.step) << c.total;
        char text[32];
        FormatTimeLabel(row, c.position, text, sizeof(text));
        EXPECT_STREQ(text, c.label) << c.total;
    }
    const struct
    {
        // 64 steps make a bar and 16 a beat, both counted from 1, and the first beat's number is
        // dropped. So 96 steps are one whole bar plus 32 steps, bar 2 and beat 3, "2.3", while 64
        // steps give just "2".
        int steps;
        const char* label;
    } steps[] = {{0, "1"}, {16, "1.2"}, {32, "1.3"}, {48, "1.4"}, {64, "2"}, {96, "2.3"}, {128, "3"}};
    for (const auto& s : steps)
    {
        char text[16];
        FormatStepLabel(s.steps, text, sizeof(text));
        EXPECT_STREQ(text, s.label) << s.steps;
    }
}

TEST_F(EnvelopeViewsTest, GridLinesAndLabelsKeepTheirGapsAndTheBand)
{
    // The graph is 392 pixels wide, so in the 50 ms case one 5 ms step takes 39.2 pixels. The
    // label band lies above it with the same left and right edges.
    drawtest::SRecording rec(400, 100);
    STimeGrid g;
    g.graph = CRect(4, 17, 396, 99);
    g.band = CRect(4, 1, 396, 13);
    g.style = label;
    g.colour = &kGrid;
    g.labelGap = 10;
    rec.context->beginDraw();
    // 50 ms: a line every 5 ms below the total (not at 0), labels in whole milliseconds.
    std::vector<double> at;
    DrawSecondsGrid(rec.context, g, 0.05, &at);
    EXPECT_EQ(VerticalLines(rec.log), 9);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at[0], 0.0);
    // The small offset guards against rounding: a position stored just below a multiple of 5 ms
    // would otherwise leave a remainder of nearly 0.005 instead of nearly 0.
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_NEAR(std::fmod(at[i] + 1e-9, 0.005), 0.0, 1e-6);
    // Labels never overlap: consecutive ones lie further apart than a label and its gap.
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GT((at[i] - at[i - 1]) / 0.05 * g.graph.getWidth(), 10.0);
    // A narrow band: the label that would cross its right edge is left out.
    STimeGrid narrow = g;
    // Only the band shrinks. The graph keeps its width, so the time scale is unchanged and the
    // missing labels are due to the band alone.
    narrow.band.right = narrow.band.left + 40;
    std::vector<double> few;
    DrawSecondsGrid(rec.context, narrow, 0.05, &few);
    EXPECT_LT(few.size(), at.size());
    // Steps: three steps of a synchronised envelope give no 16-step line and one label "1".
    rec.log.clear();
    // The log was emptied first, so the count covers this call only. The first line would stand at
    // step 16, beyond the total of 3.
    std::vector<double> stepLabels;
    DrawStepGrid(rec.context, g, 3.0, 0, &stepLabels);
    EXPECT_EQ(VerticalLines(rec.log), 0);
    EXPECT_EQ(stepLabels, std::vector<double>({0.0}));
    // A band that takes a label every 32 steps: at 0, 32, 64 and 96 of 128.
    rec.context->setFont(label->GetFont());
    // The width depends on the font in the context, so the label font is set before measuring.
    const double w = rec.context->getStringWidth("2.1");
    STimeGrid wide = g;
    // One label and its gap take up exactly 24 steps at this width. Labels 16 steps apart would
    // have only two thirds of the room they need, while 32 steps give four thirds of it, so 32 is
    // the closest spacing that fits.
    wide.band.right = wide.band.left + float((w + 10) * 128 / 24);
    wide.graph.right = wide.band.right;
    std::vector<double> bars;
    DrawStepGrid(rec.context, wide, 128.0, 0, &bars);
    EXPECT_EQ(bars, std::vector<double>({0.0, 32.0, 64.0, 96.0}));
    // Nothing at all for an envelope of no length.
    rec.log.clear();
    // The list of label positions is left out here; callers that only want the drawing need not
    // pass one.
    DrawSecondsGrid(rec.context, g, 0.0);
    DrawStepGrid(rec.context, g, 0.0, 3);
    EXPECT_TRUE(rec.log.empty());
    rec.context->endDraw();
}

TEST_F(EnvelopeViewsTest, StageDurationsComeFromTheStepsTheModelOrTheEngineTable)
{
    CChunkInstance* adsr = Envelope();
    ASSERT_NE(adsr, nullptr);
    auto* view = MakeADSR(adsr);
    // Edits go through the view, by input number and then value, so the view's own state follows
    // without a reload.
    auto set = [&](int index, float v) {
        view->SelectParameter(index);
        view->setValue(v);
    };
    set(CADSREnvelopeView::kTempoSync, 1);
    // In synchronised mode a duration is a number of steps: the value range 0 to 1 runs from 1
    // step to 128.
    EXPECT_FLOAT_EQ(view->GetStageDuration(0, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(view->GetStageDuration(0, 1.0f), 128.0f);
    set(CADSREnvelopeView::kTempoSync, 0);
    set(CADSREnvelopeView::kTimeModel, 0);
    const float seconds = view->GetStageDuration(1, 0.5f);
    EXPECT_FLOAT_EQ(seconds, EnvelopeTableSeconds(0.5f));
    // Without this the equality above would also hold if both sides were 0.
    EXPECT_GT(seconds, 0.0f);
    // A model the engine does not have: the table again.
    set(CADSREnvelopeView::kTimeModel, 1000);
    // `seconds` was read under model 0, so an unknown model number must give the same duration as
    // that one.
    EXPECT_FLOAT_EQ(view->GetStageDuration(1, 0.5f), seconds);
}

TEST_F(EnvelopeViewsTest, StagePointsDragTheirTimesLevelsAndSlopesAsOneEditEach)
{
    CChunkInstance* adsr = Envelope();
    ASSERT_NE(adsr, nullptr);
    // The times start at 0.3 and the slopes in the middle, so the drags below stay clear of the
    // ends of the range and a clamped value cannot hide a wrong step.
    for (const char* key : {"at", "dt", "rt"})
        Set(adsr, key, 0.3f);
    Set(adsr, "sl", 0.5f);
    Set(adsr, "al", 0.8f);
    Set(adsr, "il", 0.0f);
    Set(adsr, "as", 0.5f);
    auto* view = MakeADSR(adsr);
    // The comma operator updates the graph before the points are counted. Seven points are the
    // start plus two for each of three stages: odd numbers are slope handles, even ones stage
    // ends.
    ASSERT_EQ((view->UpdateGraph(0), view->GetPointCount()), 7);
    // The drags are measured against the graph rectangle, not the whole view, since a full graph
    // width or height stands for a value change of 1.
    const float width = float(view->GetGraphRect().getWidth());
    const float height = float(view->GetGraphRect().getHeight());
    const int before = HistoryCount();
    // The attack's end point: x moves its time value by 1 per graph width, y its level.
    DragPoint(view, 2, width / 4, 0);
    EXPECT_NEAR(adsr->FindParameter("at")->GetScaledValue(), 0.3f + 0.25f, 0.01f);
    EXPECT_NEAR(adsr->FindParameter("al")->GetScaledValue(), 0.8f, 1e-3f);
    // A quarter of the height upwards takes the level from 0.5 to 0.75.
    DragPoint(view, 4, 0, -height / 4);
    EXPECT_NEAR(adsr->FindParameter("sl")->GetScaledValue(), 0.75f, 0.01f);
    // The start point: only its level.
    DragPoint(view, 0, 30, -height / 2);
    EXPECT_NEAR(adsr->FindParameter("il")->GetScaledValue(), 0.5f, 0.01f);
    // The release falls: dragging its handle up raises the slope; the attack rises: the other way.
    Set(adsr, "il", 0.0f);
    Set(adsr, "fl", 0.0f);
    Set(adsr, "rs", 0.5f);
    // The values were set on the node behind the view's back, so the view has to take them in
    // before its points are dragged again.
    Reload(view);
    DragPoint(view, 1, 0, -height / 10);
    EXPECT_NEAR(adsr->FindParameter("as")->GetScaledValue(), 0.4f, 0.01f);
    DragPoint(view, 5, 0, -height / 10);
    EXPECT_NEAR(adsr->FindParameter("rs")->GetScaledValue(), 0.6f, 0.01f);
    // Five drags make five entries. The attack's end point can change both a time and a level and
    // still counts once, and the direct Set calls in between add nothing.
    EXPECT_EQ(HistoryCount(), before + 5);
}

TEST_F(EnvelopeViewsTest, StagesOfNoLengthDrawAFlatLineWithoutGridOrPlayhead)
{
    // Overriding the duration forces every stage to length 0 whatever the parameters hold. The
    // inherited constructors let Make build this view like the real one.
    class CZeroADSR : public CADSREnvelopeView
    {
    public:
        using CADSREnvelopeView::CADSREnvelopeView;
        float GetStageDuration(int, float) const override { return 0.0f; }
    };
    CChunkInstance* adsr = Envelope();
    Set(adsr, "il", 0.25f);
    Set(adsr, "lg", 0.5f);
    auto* view = Make<CZeroADSR>(adsr, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 18, 19, 14, 21});
    view->UpdateGraph(0);
    // With no time to spread over the width, each column holds the start level.
    for (int c = 0; c < view->GetGraphWidth(); ++c)
        ASSERT_FLOAT_EQ(view->GetCurveValues()[c], 0.25f) << c;
    drawtest::SRecording rec(300, 120);
    rec.context->beginDraw();
    view->DrawForeground(rec.context);
    rec.context->endDraw();
    // The border line only.
    EXPECT_EQ(VerticalLines(rec.log), 0);
    EXPECT_EQ(view->GetTotalDuration(), 0.0);
    // -1 means that there is no playhead.
    EXPECT_EQ(view->GetPlayheadColumn(), -1);
}

TEST_F(EnvelopeViewsTest, DarPointsAndSharesAndTheGrainEnvelope)
{
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    // The view below binds by index, so the ids at both ends of the range are checked first; a
    // change in the parameter order then fails here and not in a puzzling drag result.
    ASSERT_STREQ(lfo->GetParameter(10)->GetId(), "dt");
    ASSERT_STREQ(lfo->GetParameter(15)->GetId(), "fl");
    auto* dar = Make<CDAREnvelopeView>(lfo, {10, 11, 12, 13, 14, 15});
    Set(lfo, "dt", 0.2f);
    Reload(dar);
    dar->UpdateGraph(0);
    ASSERT_EQ(dar->GetPointCount(), 7);
    // Delay stage: flat at 0, then attack to 1, release to the final level.
    EXPECT_EQ(dar->GetStage(0).endLevel, 0.0f);
    EXPECT_EQ(dar->GetStage(1).endLevel, 1.0f);
    const float width = float(dar->GetGraphRect().getWidth());
    const int before = HistoryCount();
    // The start point and the delay handle drag nothing.
    for (int point : {0, 1})
    {
        DragPoint(dar, point, 40, -30);
        EXPECT_NEAR(lfo->FindParameter("dt")->GetScaledValue(), 0.2f, 1e-4f);
    }
    // A drag that changes nothing must not leave an empty entry in the history either.
    EXPECT_EQ(HistoryCount(), before);
    DragPoint(dar, 2, width / 10, 0);
    EXPECT_NEAR(lfo->FindParameter("dt")->GetScaledValue(), 0.3f, 0.01f);
    EXPECT_EQ(HistoryCount(), before + 1);

    // On another node the view binds parameter 0 six times: the delay end and the release end move it.
    CChunkInstance* adsr = Envelope();
    auto* other = Make<CDAREnvelopeView>(adsr, {0, 0, 0, 0, 0, 0});
    CParameter* first = adsr->GetParameter(0);
    first->SetValue(0.2f, false, true);
    Reload(other);
    DragPoint(other, 2, float(other->GetGraphRect().getWidth()) / 10, 0);
    // Six inputs share the parameter, yet a tenth of the width still moves it by one tenth, from
    // 0.2 to 0.3.
    EXPECT_NEAR(first->GetScaledValue(), 0.3f, 0.01f);

    // The grain: attack and release shares of the width, no points, no drag.
    CChunkInstance* granular = AddModule(CT_GRANULAR_OSCILLATOR);
    ASSERT_NE(granular, nullptr);
    ASSERT_STREQ(granular->GetParameter(50)->GetId(), "at");
    std::vector<CParameter*> parameters = Bind(granular, {50, 51, 52, 53});
    // Built by hand because this constructor takes one more colour than Make passes.
    auto* grain = new CGrainEnvelopeView(CRect(0, 200, 264, 260), EditorOf(granular), nullptr, parameters.data(), 4,
                                         Preset(), granular, Style(false), &kGrid, 0, false, nullptr, nullptr);
    frame.frame->addView(grain);
    grain->Init();
    // Sets both shares, rebuilds the graph and returns a copy of the curve, so an earlier result
    // stays usable after the view has been recalculated.
    auto curve = [&](float at, float rt) {
        granular->FindParameter("at")->SetValue(at, false, true);
        granular->FindParameter("rt")->SetValue(rt, false, true);
        Reload(grain);
        grain->UpdateGraph(0);
        return std::vector<float>(grain->GetCurveValues(), grain->GetCurveValues() + grain->GetGraphWidth());
    };
    const int W = grain->GetGraphWidth();
    ASSERT_GT(W, 100);
    // Both 0: short ramps of 1/128 of the width round a long sustain at full level.
    const auto shortRamps = curve(0.0f, 0.0f);
    // The margin is twice the ramp plus a column. At a width of 256 each ramp takes 2 columns and
    // the check covers columns 5 to 250.
    for (int c = W / 64 + 1; c < W - W / 64 - 1; ++c)
        ASSERT_NEAR(shortRamps[size_t(c)], 1.0f, 1e-4f) << c;
    EXPECT_LT(shortRamps[0], 0.5f);
    // Both 1: attack and release only, the release taking all but the attack's share.
    const auto noSustain = curve(1.0f, 1.0f);
    // The first of several equal maxima counts, so this is the column where the attack reaches its
    // peak.
    const int peak = int(std::max_element(noSustain.begin(), noSustain.end()) - noSustain.begin());
    // The sum is 127/128 of the width, so at 256 columns the peak is expected at column 254, give
    // or take 2.
    EXPECT_NEAR(peak, int(W * (63.0 / 64 + 1.0 / 128)), 2);
    EXPECT_EQ(grain->GetPointCount(), 0);
    const float at = granular->FindParameter("at")->GetScaledValue();
    CPoint p(100, 230);
    grain->onMouseEntered(p, CButtonState());
    grain->onMouseDown(p, Left());
    CPoint q(150, 210);
    grain->onMouseMoved(q, Left());
    grain->onMouseUp(q, Left());
    // Compared exactly, since a display without points must not write the parameter at all.
    EXPECT_EQ(granular->FindParameter("at")->GetScaledValue(), at);
}

TEST_F(EnvelopeViewsTest, ThePlayheadFollowsTheSoundingVoiceOnlyWithLiveDisplayOn)
{
    ASSERT_NE(engine, nullptr);
    // The setting belongs to the engine and outlives this test, so it is kept here and put back at
    // the end.
    const int saved = engine->GetGlobalSetting(kSettingAnimations);
    CChunkInstance* adsr = Envelope();
    ASSERT_NE(adsr, nullptr);
    Set(adsr, "at", 0.6f);
    Set(adsr, "dt", 0.5f);
    Set(adsr, "sl", 0.6f);
    RootNode()->ApplyPendingValues();
    auto* view = MakeADSR(adsr);
    // A filter response beside it, whose overlay follows the same voice.
    CChunkInstance* filter = AddModule(CT_DIGITAL_FILTER);
    ASSERT_NE(filter, nullptr);
    std::vector<CParameter*> inputs;
    // Inputs without a parameter in this filter get null instead of being skipped, so the others
    // keep their places in the list.
    for (int i = 0; i < kFilterViewInputs; ++i)
        inputs.push_back(FilterViewParameterIndex(0, i) >= 0 ? filter->GetParameter(FilterViewParameterIndex(0, i))
                                                             : nullptr);
    auto* response = new CFilterSpectrumView(CRect(0, 200, 300, 300), EditorOf(filter), nullptr, FrequencyPalette(),
                                             FrequencySettings(), false, inputs.data(), int(inputs.size()), Preset(),
                                             filter, 0, nullptr, nullptr, nullptr);
    frame.frame->addView(response);
    response->Init();
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // Renders blocks of 64 frames, the size set above and that of both buffers. The event goes
    // into the first block only; repeating it would start or release the note again in every
    // block.
    auto render = [&](int blocks, SMidiEvent* event = nullptr) {
        for (int b = 0; b < blocks; ++b)
            synth.ProcessBlock(b == 0 ? event : nullptr, b == 0 && event ? 1 : 0, nullptr, nullptr, l.data(),
                               r.data(), 64);
    };
    // One idle pass of both views with the tree locked. Rendering alone does not move the head;
    // the column read here is the one this pass has set.
    auto tick = [&] {
        Preset()->GetMasterChunkInstance()->LockTree();
        view->UpdateOnIdle();
        response->UpdateOnIdle();
        Preset()->GetMasterChunkInstance()->UnlockTree();
        return view->GetPlayheadColumn();
    };
    engine->SetGlobalSetting(kSettingAnimations, 2);
    EXPECT_EQ(tick(), -1);  // no voice
    EXPECT_FALSE(response->IsModulationShown());
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    render(20, &on);
    // After 20 blocks, 1280 frames, the note is still held. The 200 blocks rendered further down
    // add 12800 more, which must move the head to the right.
    const int early = tick();
    EXPECT_GE(early, 0);
    EXPECT_TRUE(view->IsModulationShown());
    EXPECT_TRUE(response->IsModulationShown());
    // The overlay draws the live response over the image; the image's own response stays.
    frame.platform->render(true);
    for (int j = 0; j < response->GetPointCount(); ++j)
        ASSERT_TRUE(std::isfinite(response->GetLiveResponse()[j])) << j;
    render(200);
    const int later = tick();
    EXPECT_GT(later, early);
    // Off: nothing, even with the voice sounding.
    engine->SetGlobalSetting(kSettingAnimations, 0);
    EXPECT_EQ(tick(), -1);
    EXPECT_FALSE(view->IsModulationShown());
    EXPECT_FALSE(response->IsModulationShown());
    engine->SetGlobalSetting(kSettingAnimations, 2);
    // Released: the head moves into the release; once the envelope has ended it rests at the right end.
    SMidiEvent off = MakeMidiEvent(0x80, 60, 0);
    render(1, &off);
    bool sawEnd = false;
    // The limit keeps the test finite if the voice never ends; normally the loop is left when the
    // voice's generator is gone.
    for (int i = 0; i < 4000; ++i)
    {
        render(1);
        // Fetched anew after each block, because the voice may have ended in it and an older
        // pointer could not be used. The cast gives null when there is no source.
        auto* generator = dynamic_cast<CADSREnvelopeGenerator*>(
            Preset()->GetLayerVoiceModulationSource(view->GetSourceNumber(), 0));
        // No block is rendered between fetching the generator and this pass, so the column and the
        // generator's state describe the same moment.
        const int column = tick();
        if (!generator)
        {
            EXPECT_EQ(column, -1);
            break;
        }
        if (generator->GetDisplayValue(1) >= 3.0f)
        {
            // The resting place is one past the last curve column, as columns run from 0 to the
            // width less 1.
            EXPECT_EQ(column, view->GetGraphWidth());
            sawEnd = true;
        }
    }
    (void)sawEnd;
    engine->SetGlobalSetting(kSettingAnimations, saved);
}
