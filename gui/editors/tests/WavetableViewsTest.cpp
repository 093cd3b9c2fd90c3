// The wavetable editor dialog's views on a dialog editor over a wavetable oscillator: strokes cut
// at both ends of the plot and one history entry per stroke, the grid's fallback to free hand,
// a line's point edits, the keyframe strip's grid lines, its menus and marker commands, and the
// file source view's zoom, selection, periods and position line.
#include "gui/editors/WavetableViews.h"

#include "dsp/AudioBuffer.h"
#include "foundation/Lock.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/tests/DrawTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/DialogStates.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/FileSourceProcessor.h"
#include "waves/LineSourceProcessor.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

#include <cmath>

using namespace displaystest;
using WE = CWavetableEditorChunkInstance;

namespace
{
constexpr int kN = 2048;

// Picks the row of the shown menu whose text is given and records the top rows' texts.
struct SMenuPicker
{
    explicit SMenuPicker(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            top.clear();
            for (const auto& row : menu.rows)
                top.push_back(row.separator ? std::string("-") : row.text);
            ++shown;
            return Find(menu.rows);
        };
    }
    ~SMenuPicker() { PlatformHooks::menuHandler() = nullptr; }
    int32_t Find(const std::vector<CNativeMenu::Row>& rows) const
    {
        for (const auto& row : rows)
        {
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    bool Offers(const std::string& row) const { return std::find(top.begin(), top.end(), row) != top.end(); }
    std::string text;
    std::vector<std::string> top;
    int shown = 0;
};

class WavetableViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        RegisterWavetableEditorDialog();
        DisplaysTest::SetUp();
        library = GetWaveTableManager();
        {
            // As the editor's structural edits take them: the wave library's lock before the
            // tree's (the new oscillator loads its wavetable under the tree lock).
            CWaveLibraryScope order;
            osc = AddModule(CT_WAVETABLE_OSCILLATOR);
        }
        ASSERT_NE(osc, nullptr);
        wave = dynamic_cast<CWaveformParameter*>(osc->GetParameter(43));
        auto* root = dynamic_cast<CContainerChunkInstance*>(RootNode());
        node = root->FindChildOfType(CT_WAVETABLE_EDITOR);
        dialog = dynamic_cast<CWavetableEditorDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
    }
    void CloseViews() override
    {
        Close(frame);
        if (dialog)
            dialog->Close();
    }
    CVelmoraWavetable* Edit(int frames, int sourceType)
    {
        auto* t = new CVelmoraWavetable(library, sourceType, 0);
        t->SetFrameCount(frames);
        CWaveformParameter::KeepUnlistedResource(t);
        {
            // The library's lock before the tree's: the swap loads and unloads wavetables.
            CWaveLibraryScope order(library);
            CLockScope scope(*Preset()->GetMasterChunkInstance()->GetTreeLock());
            wave->SetResource(t, true);
        }
        dialog->EditWaveformParameter(wave);
        return t;
    }
    template <class View>
    View* Make(const std::vector<int>& positions, const CRect& rect, const SWavetableViewLook& look = {})
    {
        std::vector<CParameter*> p = Bind(node, positions);
        auto* view = new View(rect, dialog, p.data(), int(p.size()), Preset(), node, look);
        view->Init();
        frame.frame->addView(view);
        return view;
    }
    CWavetableWaveformEditorView* WaveView()
    {
        return Make<CWavetableWaveformEditorView>({WE::kWv, WE::kWt, WE::kXq, WE::kYq, WE::kWb, WE::kBt, WE::kPh},
                                                  CRect(0, 0, 256, 100));
    }

    CWaveTableManager* library = nullptr;
    CChunkInstance* osc = nullptr;
    CChunkInstance* node = nullptr;
    CWaveformParameter* wave = nullptr;
    CWavetableEditorDialogEditor* dialog = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 300, 200)};
};
}  // namespace

TEST_F(WavetableViewsTest, AStrokeIsCutAtBothEndsOfThePlotAndIsOneHistoryEntry)
{
    Edit(8, 0);
    CWavetableWaveformEditorView* view = WaveView();
    view->LayOut();
    auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
    std::vector<float> before(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN);
    // From left of the plot to its right, across the middle: every sample from 0 to 2047 is the
    // stroke's straight line, nothing lands past the cycle.
    CPoint from(-40, 50), to(400, 50);
    view->onMouseDown(from, Left());
    view->onMouseMoved(to, Left());
    view->onMouseUp(to, Left());
    const float* after = source->GetKeyframeWave(0);
    for (int k = 0; k < kN; ++k)
        ASSERT_NEAR(after[k], 0.0f, 0.02f) << k;
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
    dialog->Undo();
    EXPECT_EQ(std::vector<float>(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN), before);
    // A stroke wholly left or right of the plot changes nothing.
    view->DrawSegment(CPoint(-30, 10), CPoint(-5, 10));
    view->DrawSegment(CPoint(300, 10), CPoint(320, 10));
    EXPECT_EQ(std::vector<float>(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN), before);
}

TEST_F(WavetableViewsTest, GridPaintingFillsCellsAndAGridOfOneColumnDrawsFreeHand)
{
    Edit(8, 0);
    CWavetableWaveformEditorView* view = WaveView();
    auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
    // Four columns and two rows, painted with the first fixed brush (table 0 is fresh noise).
    ASSERT_GT(library->GetCurveShapeCount(), 1);
    node->GetParameter(WE::kXq)->SetValue(3.0f, false, true);
    node->GetParameter(WE::kYq)->SetValue(1.0f, false, true);
    node->GetParameter(WE::kWb)->SetValue(1.0f, false, true);
    const float* brush = library->GetCurveShape(1)->values;
    view->LayOut();
    const CRect plot = view->GetPlot();
    CPoint cell(plot.left + plot.getWidth() / 8, plot.top + plot.getHeight() / 4);  // column 0, upper row
    view->onMouseDown(cell, Left());
    view->onMouseUp(cell, Left());
    // The upper row runs from 0 to 1: the brush read across the cell, scaled to the row.
    const float* w = source->GetKeyframeWave(0);
    for (int k = 0; k < kN / 4; ++k)
        ASSERT_FLOAT_EQ(w[k], brush[k * 4]) << k;
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
    // xq 0: a press and a move draw free hand instead.
    node->GetParameter(WE::kXq)->SetValue(0.0f, false, true);
    CPoint a(plot.left + 10, plot.top + 1), b(plot.left + 60, plot.top + 1);
    view->onMouseDown(a, Left());
    view->onMouseMoved(b, Left());
    view->onMouseUp(b, Left());
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 2);
    const int inside = int(float(kN) * 35.0f / float(plot.getWidth()));
    EXPECT_NEAR(w[inside], 1.0f, 0.05f);
}

TEST_F(WavetableViewsTest, LinePointsInsertOnADoubleClickAndTheEndsAreNeverDeleted)
{
    Edit(8, 1);
    CWavetableWaveformEditorView* view = WaveView();
    node->GetParameter(WE::kWt)->SetValue(1.0f, false, true);
    auto* source = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor());
    const int points = source->GetKeyframeLine(0)->GetPointCount();
    view->LayOut();
    const CRect plot = view->GetPlot();
    CPoint where(plot.left + plot.getWidth() * 0.37, plot.top + plot.getHeight() * 0.2);
    view->onMouseDown(where, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(where, Left());
    EXPECT_EQ(source->GetKeyframeLine(0)->GetPointCount(), points + 1);
    // Every keyframe line keeps one point count.
    for (int k = 0; k < source->GetKeyframeCount(); ++k)
        EXPECT_EQ(source->GetKeyframeLine(k)->GetPointCount(), points + 1) << k;
    // The first point's start and the last point's end: a right click there deletes nothing.
    view->UpdateCurves();
    const auto handles = view->GetHandles();
    ASSERT_FALSE(handles.empty());
    for (const auto& h : handles)
        if ((h.kind == 0 && h.point == 0) || (h.kind == 1 && h.point == points))
        {
            CPoint at = h.square.getCenter();
            view->onMouseMoved(at, CButtonState());
            view->onMouseDown(at, CButtonState(kRButton));
            view->onMouseUp(at, CButtonState(kRButton));
        }
    EXPECT_EQ(source->GetKeyframeLine(0)->GetPointCount(), points + 1);
}

// Create Random draws the library's random wave: a whole cycle into a Wave Source keyframe, or a
// tied line of as many points as the other keyframes into a Line Source one; one entry each.
TEST_F(WavetableViewsTest, CreateRandomFillsTheSelectedKeyframeAsOneHistoryEntry)
{
    for (int sourceType : {0, 1})
    {
        Edit(8, sourceType);
        dialog->GetHistory()->Clear();
        CWavetableWaveformEditorView* view = WaveView();
        node->GetParameter(WE::kWt)->SetValue(float(sourceType), false, true);
        node->GetParameter(WE::kXq)->SetValue(3.0f, false, true);
        node->GetParameter(6)->SetValue(1.0f, false, true);  // tie
        // A second keyframe, selected: the random wave goes there only.
        const int k = dialog->InsertKeyframe(0, 0.5f, 0.0f, nullptr, nullptr);
        ASSERT_EQ(k, 1) << sourceType;
        ASSERT_EQ(dialog->GetCurrentKeyframe(), 1);
        dialog->GetHistory()->Clear();
        if (sourceType == 0)
        {
            auto* source = static_cast<CWaveSourceProcessor*>(dialog->GetSourceProcessor());
            const std::vector<float> first(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN);
            const std::vector<float> before(source->GetKeyframeWave(1), source->GetKeyframeWave(1) + kN);
            view->CreateRandom();
            const std::vector<float> after(source->GetKeyframeWave(1), source->GetKeyframeWave(1) + kN);
            EXPECT_NE(after, before);
            for (float v : after)
                ASSERT_LE(std::fabs(v), 1.0001f);
            EXPECT_EQ(std::vector<float>(source->GetKeyframeWave(0), source->GetKeyframeWave(0) + kN), first);
            EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
            dialog->Undo();
            EXPECT_EQ(std::vector<float>(source->GetKeyframeWave(1), source->GetKeyframeWave(1) + kN), before);
        }
        else
        {
            auto* source = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor());
            const int points = source->GetKeyframeLine(0)->GetPointCount();
            const std::vector<SLinePoint> before = source->GetKeyframeLine(1)->GetPoints();
            view->CreateRandom();
            const std::vector<SLinePoint>& line = source->GetKeyframeLine(1)->GetPoints();
            ASSERT_EQ(int(line.size()), points);
            EXPECT_EQ(source->GetKeyframeLine(0)->GetPointCount(), points);
            // Tied: each segment starts where the one before it ended.
            for (size_t i = 1; i < line.size(); ++i)
                EXPECT_EQ(line[i].startValue, line[i - 1].endValue) << i;
            EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
            dialog->Undo();
            const std::vector<SLinePoint>& undone = source->GetKeyframeLine(1)->GetPoints();
            ASSERT_EQ(undone.size(), before.size());
            for (size_t i = 0; i < undone.size(); ++i)
                EXPECT_EQ(undone[i].endValue, before[i].endValue) << i;
        }
        frame.frame->removeView(view, true);
        dialog->Close();
    }
}

TEST(WavetableKeyframeGrid, LinesFollowTheDivisorsOfTheFrameCount)
{
    const struct
    {
        int frames;
        float width;
        std::vector<int> lines;
    } cases[] = {
        {128, 400.0f, {0, 127}},
        {65, 400.0f, {0, 64}},
        // 63 = 3 x 3 x 7: one item of 20 pixels per 400 / 63 -> every third frame, majors every 3 x ...
        {64, 400.0f, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60, 63}},
        {1, 400.0f, {0}},
        {2, 0.0f, {0, 1}},
    };
    for (const auto& c : cases)
    {
        std::vector<int32_t> frames;
        std::vector<bool> major;
        CWavetableKeyframeView::GridLines(c.frames, 20, c.width, frames, major);
        EXPECT_EQ(frames, c.lines) << c.frames;
    }
    // Majors: every m-th line while the step is below m.
    std::vector<int32_t> frames;
    std::vector<bool> major;
    CWavetableKeyframeView::GridLines(17, 20, 800.0f, frames, major);
    ASSERT_EQ(frames.size(), 17u);
    EXPECT_TRUE(major[0]);
    EXPECT_TRUE(major[4]);
    EXPECT_FALSE(major[1]);
}

TEST_F(WavetableViewsTest, TheProcessorMenusOfferOnlyTheMovesThatStayInsideTheChain)
{
    CVelmoraWavetable* t = Edit(16, 0);
    dialog->InsertProcessor(3, -1);
    dialog->InsertProcessor(4, -1);
    SWavetableViewLook look;
    auto* view = Make<CWavetableKeyframeView>({WE::kKv, WE::kKi, WE::kPi, WE::kId, WE::kNw}, CRect(0, 0, 300, 200), look);
    view->LayOut();
    auto open = [&](int processor, const char* pick) {
        SMenuPicker picker(pick);
        // Without a settings image the name cell opens the menu.
        const CRect row = view->RowRect(processor);
        CPoint at(row.left + 40, row.top + 5);
        EXPECT_EQ(view->HitTest(at).area, int(CWavetableKeyframeView::kAreaMenu)) << processor;
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
        return picker.top;
    };
    std::vector<std::string> first = open(1, "");
    EXPECT_EQ(std::count(first.begin(), first.end(), "Move Effect Up"), 0);
    EXPECT_EQ(std::count(first.begin(), first.end(), "Move Effect Down"), 1);
    std::vector<std::string> second = open(2, "");
    EXPECT_EQ(std::count(second.begin(), second.end(), "Move Effect Up"), 1);
    EXPECT_EQ(std::count(second.begin(), second.end(), "Move Effect Down"), 0);
    EXPECT_TRUE(open(3, "").empty()) << "the Master Filter's menu is empty";
    // Moving is one undoable step.
    open(1, "Move Effect Down");
    EXPECT_EQ(t->GetProcessor(1)->GetType(), 4);
    dialog->Undo();
    EXPECT_EQ(t->GetProcessor(1)->GetType(), 3);
    // The source row has no bypass button, the Master Filter's row has one.
    EXPECT_EQ(view->BypassRect(0).getWidth(), 0);
    EXPECT_GT(view->BypassRect(3).getWidth(), 0);
}

TEST_F(WavetableViewsTest, MarkerClicksSelectAndHeldPressesMoveThroughCommands)
{
    CVelmoraWavetable* t = Edit(16, 0);
    dialog->InsertProcessor(3, -1);
    auto* view = Make<CWavetableKeyframeView>({WE::kKv, WE::kKi, WE::kPi, WE::kId, WE::kNw}, CRect(0, 0, 300, 200));
    view->LayOut();
    CWaveformProcessor* shaper = t->GetProcessor(1);
    ASSERT_GE(shaper->GetKeyframeCount(), 2);
    // Right on the first keyframe: no menu.
    auto marker = [&](int processor, int keyframe) {
        for (const auto& m : view->GetMarkers())
            if (m.processor == processor && m.keyframe == keyframe)
                return m.square.getCenter();
        return CPoint(-1, -1);
    };
    {
        SMenuPicker picker("Delete Keyframe");
        CPoint at = marker(1, 0);
        view->onMouseDown(at, CButtonState(kRButton));
        view->onMouseUp(at, CButtonState(kRButton));
        EXPECT_EQ(picker.shown, 0);
    }
    // A quick click selects through an undoable command.
    frame.platform->setTicks(1000);
    CPoint at = marker(1, 0);
    const int before = dialog->GetHistory()->GetCount();
    view->onMouseDown(at, Left());
    view->onMouseUp(at, Left());
    EXPECT_EQ(dialog->GetCurrentProcessorIndex(), 1);
    EXPECT_EQ(dialog->GetHistory()->GetCount(), before + 1);
    // A double click on a row inserts a keyframe at its frame, undoably.
    const CRect row = view->RowRect(1);
    CPoint middle(view->FrameX(7.0f), row.top + 3);
    view->onMouseDown(middle, CButtonState(kLButton | kDoubleClick));
    EXPECT_EQ(shaper->GetKeyframeCount(), 3);
    dialog->Undo();
    EXPECT_EQ(shaper->GetKeyframeCount(), 2);
}

TEST_F(WavetableViewsTest, TheFileSourceViewZoomsSelectsPeriodsAndBoundsThePositionLine)
{
    CVelmoraWavetable* t = Edit(16, 0);
    auto* file = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, t, true));
    const int length = 48000;
    auto* audio = new CAudioBuffer(length, 1, 48000, false);
    for (int k = 0; k < length; ++k)
        audio->GetSamples()[k] = std::sin(2.0f * 3.14159265f * float(k) / 480.0f);
    file->SetSourceAudio(audio, true);
    audio->Release();
    dialog->ReplaceSource(file);
    file->Release();
    SWavetableViewLook look;
    auto* view = Make<CWavetableFileSourceView>({WE::kFs, WE::kWs, WE::kFp, WE::kMi, WE::kMs}, CRect(0, 0, 300, 160), look);
    view->SetSource(file);
    EXPECT_EQ(view->GetFirstVisible(), 0);
    EXPECT_EQ(view->GetLastVisible(), length);
    const CRect area = view->GetWaveformArea();
    CPoint centre = area.getCenter();
    // Zooming out never shows more than the recording; zooming in stops at a sample per pixel.
    for (int i = 0; i < 5; ++i)
        view->onWheel(centre, kMouseWheelAxisY, -1.0f, CButtonState());
    EXPECT_FLOAT_EQ(view->GetZoom(), view->GetWholeZoom());
    for (int i = 0; i < 40; ++i)
        view->onWheel(centre, kMouseWheelAxisY, 1.0f, CButtonState());
    EXPECT_FLOAT_EQ(view->GetZoom(), 1.0f);
    EXPECT_GE(view->GetFirstVisible(), 0);
    EXPECT_LE(view->GetLastVisible(), length);
    view->SetVisibleRange(0, length);
    // A drag left of the selection's start leaves an empty selection at the start.
    CPoint press(area.left + area.getWidth() / 2, centre.y), left(area.left + 5, centre.y);
    view->onMouseDown(press, Left());
    view->onMouseMoved(left, Left());
    view->onMouseUp(left, Left());
    EXPECT_EQ(view->GetSelectionLast(), view->GetSelectionFirst());
    // Periods of 480 samples: a double click between two markers selects exactly one period.
    std::vector<float> markers;
    for (int k = 0; k < length; k += 480)
        markers.push_back(float(k));
    dialog->SetPeriodMarkers(markers);
    CPoint inPeriod(view->SampleX(1000.0f), centre.y);
    view->onMouseDown(inPeriod, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(inPeriod, Left());
    EXPECT_EQ(view->GetSelectionFirst(), 960);
    EXPECT_EQ(view->GetSelectionLast(), 1440);
    // Markers closer than five pixels draw as one.
    EXPECT_LT(view->DrawnMarkers().size(), markers.size());
    // Without a selection the right button opens nothing.
    view->SetSelection(0, 0);
    SMenuPicker picker("Set selection as window length");
    view->onMouseDown(centre, CButtonState(kRButton));
    EXPECT_EQ(picker.shown, 0);
    // With one: the window length becomes the selection's, as one undoable step.
    view->SetSelection(960, 1440);
    view->onMouseDown(centre, CButtonState(kRButton));
    EXPECT_EQ(picker.shown, 1);
    EXPECT_FLOAT_EQ(file->GetParameter(2), 480.0f);
}

// A recorded tone of a known period, not a whole number of samples: one period selected and
// "Detect periods around selection" lays markers one period apart across the recording (within a
// sample) and the window length follows, as one undoable step.
TEST_F(WavetableViewsTest, DetectedPeriodMarkersOfAToneLieOnePeriodApart)
{
    CVelmoraWavetable* t = Edit(16, 0);
    auto* file = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, t, true));
    const int length = 44100;
    const double period = 401.3;
    auto* audio = new CAudioBuffer(length, 1, 44100, false);
    for (int k = 0; k < length; ++k)
    {
        const double phase = 2.0 * 3.14159265358979 * k / period;
        audio->GetSamples()[k] = float(0.6 * std::sin(phase) + 0.25 * std::sin(2.0 * phase + 0.4) + 0.1 * std::sin(5.0 * phase));
    }
    file->SetSourceAudio(audio, true);
    audio->Release();
    dialog->ReplaceSource(file);
    file->Release();
    auto* view = Make<CWavetableFileSourceView>({WE::kFs, WE::kWs, WE::kFp, WE::kMi, WE::kMs}, CRect(0, 0, 300, 160));
    view->SetSource(file);
    dialog->GetHistory()->Clear();
    const int first = int(std::lround(20 * period)), last = int(std::lround(21 * period));
    view->SetSelection(first, last);
    SMenuPicker picker("Detect periods around selection");
    CPoint centre = view->GetWaveformArea().getCenter();
    view->onMouseDown(centre, CButtonState(kRButton));
    view->onMouseUp(centre, CButtonState(kRButton));
    ASSERT_EQ(picker.shown, 1);
    const int count = file->GetPeriodMarkerCount();
    ASSERT_GT(count, 50);
    const float* m = file->GetPeriodMarkers();
    // The band-pass the detection runs first settles over the recording's first period: the
    // marker there is left out.
    for (int i = 1; i < count; ++i)
        if (m[i - 1] >= period)
        {
            ASSERT_NEAR(m[i] - m[i - 1], period, 1.0) << i;
        }
    EXPECT_LT(m[0], 2 * period);
    EXPECT_GT(m[count - 1], length - 2 * period);
    EXPECT_NEAR(file->GetParameter(2), period, 1.0);
    EXPECT_EQ(dialog->GetHistory()->GetCount(), 1);
    dialog->Undo();
    EXPECT_LT(file->GetPeriodMarkerCount(), count);
}

TEST_F(WavetableViewsTest, GoldenViewsAtBothScales)
{
    CVelmoraWavetable* t = Edit(24, 1);
    dialog->InsertProcessor(3, -1);
    dialog->InsertKeyframe(0, 0.5f, 0.5f, nullptr, nullptr);
    dialog->SelectKeyframe(0, 0);
    node->GetParameter(WE::kXq)->SetValue(7.0f, false, true);
    node->GetParameter(WE::kYq)->SetValue(3.0f, false, true);
    t->Prepare(false);
    SWavetableViewLook look;
    look.lineWidth = 1.5f;
    look.line = CColor(82, 182, 230, 80);
    look.line2 = CColor(82, 182, 230, 255);
    look.waveIndex = CColor(150, 214, 255, 60);
    look.grid = CColor(70, 84, 110, 255);
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 320, 220), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        std::vector<CParameter*> wp = Bind(node, {WE::kWv, WE::kWt, WE::kXq, WE::kYq, WE::kWb, WE::kBt, WE::kPh});
        auto* waveView = new CWavetableWaveformEditorView(CRect(8, 8, 312, 104), dialog, wp.data(), int(wp.size()),
                                                          Preset(), node, look);
        std::vector<CParameter*> kp = Bind(node, {WE::kKv, WE::kKi, WE::kPi, WE::kId, WE::kNw});
        auto* rows = new CWavetableKeyframeView(CRect(8, 112, 312, 212), dialog, kp.data(), int(kp.size()), Preset(),
                                                node, look);
        for (CBaseControl* v : {static_cast<CBaseControl*>(waveView), static_cast<CBaseControl*>(rows)})
        {
            v->Init();
            f.frame->addView(v);
        }
        rows->SelectKeyframeMarker(0, 0);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "wavetable_views@2x" : "wavetable_views");
    }
}
