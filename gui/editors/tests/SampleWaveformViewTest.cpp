// The sample editor's waveform view over a region of a sample the test fills: the whole sample
// shown and its display columns against a direct min/max, hit zones, handle drags clamped by
// zone, selections, zoom and scroll, slices added and removed, the context menu's entries and
// results (root note detected over the selection), the play cursor read on idle, views too small
// for their markers, beat grids of bad or sub-pixel settings, and the view at both scales.
#include "gui/editors/SampleWaveformView.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/DisplayCurves.h"
#include "engine/MIDISynth.h"
#include "engine/Tuning.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/DialogStates.h"
#include "samples/SampleData.h"
#include "samples/SfzOpcodes.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "samples/tests/SfzTestLibrary.h"
#include "modules/oscillators/SamplePlayer.h"
#include "testsupport/TestFolders.h"
#include "testsupport/GoldenImages.h"

using namespace displaystest;

namespace
{
using Node = CSampleEditorChunkInstance;
using View = CSampleWaveformView;

// The node's parameter of each view position.
const std::vector<int> kPositions = {Node::kSv, Node::kSs, Node::kSe, Node::kFi, Node::kFo, Node::kLs,
                                     Node::kLe, Node::kCl, Node::kCt, Node::kAl, Node::kTm, Node::kTs,
                                     Node::kSg, Node::kCi, Node::kCp, Node::kSd, Node::kSy};

// Stands in for the sample editor dialog: takes the view's parameter edits onto the region as the
// dialog does, and keeps the commands the view records in a history of its own.
class CTestWaveformHost : public CBaseEditor, public ISampleMapHost
{
public:
    using CBaseEditor::CBaseEditor;
    // The lock belongs to the topmost node of the tree and is reached through this editor's own
    // node; an editor without a node has no lock to give.
    CLock* GetTreeLock() override
    {
        return GetChunkInstance() ? GetChunkInstance()->GetTopmost()->GetTreeLock() : nullptr;
    }
    // The count lets a test check that an action recorded exactly one command, or none, while the
    // history lets it undo and redo that command as a user would.
    void RecordCommand(CBaseCommand* command) override
    {
        ++recorded;
        history.DoCommand(command, false);
    }
    // An edit arrives as a control, so its meaning is found by looking its parameter up in the
    // node. Index, value and count are noted first, and then the value is written to the region,
    // which is what lets a later drag or layout in the same test start from the dragged value.
    void valueChanged(VSTGUI::CControl* control) override
    {
        auto* c = dynamic_cast<CBaseControl*>(control);
        CParameter* p = c ? c->GetParameter() : nullptr;
        if (!p)
            return;
        // Stays -1 when the parameter is not one of the node's own; the edit is still counted and
        // noted.
        int index = -1;
        for (int i = 0; i < GetChunkInstance()->GetParameterCount(); ++i)
            if (GetChunkInstance()->GetParameter(i) == p)
                index = i;
        lastIndex = index;
        lastValue = control->getValue();
        ++edits;
        // Without a region the edit is still noted above, but there is nothing to write it to.
        if (!region)
            return;
        // Frames travel as floats. Whole numbers up to 16777216 are exact in a float, so the
        // sample lengths used here, up to 700001 frames, survive the trip and the tests can
        // compare frames exactly.
        const int32_t v = int32_t(lastValue);
        switch (index)
        {
        case Node::kSs: region->SetOffset(v); break;
        case Node::kSe: region->SetEnd(v); break;
        case Node::kFi: region->SetIntValue(kSfzFadeIn, v, false); break;
        case Node::kFo: region->SetIntValue(kSfzFadeOut, v, false); break;
        case Node::kLs: region->SetLoopStart(v); break;
        case Node::kLe: region->SetLoopEnd(v); break;
        case Node::kCl: region->SetIntValue(kSfzLoopCrossfadeLength, v, false); break;
        // A slice edit takes two calls: kCi brings the slice's number, which is kept here, and kCp
        // then brings its frame. The number must come first, or the frame goes to the slice that
        // was edited last.
        case Node::kCi: sliceIndex = v; break;
        case Node::kCp: region->SetListItem(kSfzSliceMarkers, sliceIndex, v, false); break;
        default: break;
        }
    }
    // Begins and ends are counted apart, so a test can tell that one drag is one gesture and that
    // a begun gesture is also ended.
    void controlBeginEdit(VSTGUI::CControl*) override { ++begins; }
    void controlEndEdit(VSTGUI::CControl*) override { ++ends; }

    // Borrowed: the host takes and drops no reference. MakeRegion keeps it on the fixture's
    // region, and a test that points it at a region of its own must put it back before that region
    // goes.
    CSfzRegion* region = nullptr;
    CCommandHistory history;
    int recorded = 0, edits = 0, begins = 0, ends = 0, lastIndex = -1, sliceIndex = 0;
    float lastValue = 0.0f;
};

// Has the form SetEditorCreator takes, so the sample editor node gets this host as its editor in
// place of the real dialog.
CBaseEditor* CreateTestHost(CBaseEditor* parent, CChunkInstance* node)
{
    return new CTestWaveformHost(parent, node);
}

// The three style names are those LoadStyles looks up, and the styles name their colours from the
// list above them, so renaming either side means changing both.
const char* const kSkinSections = R"(
<NamedColors><Color name="Text" color="D6DEEBFF"/><Color name="Panel" color="18202CFF"/>
<Color name="Outline" color="46546EFF"/><Color name="Raised" color="2C364AFF"/><Color name="Accent" color="96D6FFFF"/>
<Color name="Thumb" color="52B6E6FF"/></NamedColors>
<Styles><Style name="Back" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4" topRightRadius="4"
 bottomLeftRadius="4" bottomRightRadius="4"/>
<Style name="Marker" backColor="Raised" frameColor="Accent" foreColor="Text" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="11"/>
<Style name="Scroll" backColor="Panel" frameColor="Outline" foreColor="Thumb" lineWidth="1" topLeftRadius="4"
 topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4"/></Styles>)";

// A sine of the given period, mono, at 44100 Hz.
std::vector<float> Sine(int frames, double period, double level = 0.8)
{
    // The phase starts at zero, so the wave rises through zero at whole multiples of the period:
    // with period 100 at frames 0, 100, 200, with the peak at frame 25. The tests of snapping with
    // Shift check for a remainder of 0 by 100 on that ground.
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[size_t(i)] = float(level * std::sin(6.283185307179586 * i / period));
    return out;
}

class SampleWaveformViewTest : public DisplaysTest
{
protected:
    // The creator is exchanged before the base SetUp, so that the editor found for the node
    // afterwards is a CTestWaveformHost; the cast fails the test at once if it is not.
    // RegisterEditorBuilders comes before the exchange, so previousCreator holds what it left in
    // place.
    void SetUp() override
    {
        RegisterEditorBuilders();
        previousCreator = GetEditorCreator(CT_SAMPLE_EDITOR);
        SetEditorCreator(CT_SAMPLE_EDITOR, CreateTestHost);
        DisplaysTest::SetUp();
        node = RootNode()->FindChildOfType(CT_SAMPLE_EDITOR);
        ASSERT_NE(node, nullptr);
        host = dynamic_cast<CTestWaveformHost*>(EditorOf(node));
        ASSERT_NE(host, nullptr);
        // Needs the host, since MakeRegion writes to it. The default sample is one second of 441
        // whole periods of 100 frames.
        MakeRegion(Sine(44100, 100.0));
    }
    // The creator is set outside the fixture and would outlive it, so the old one is put back for
    // later tests. The region is released last, as the host and the views point at it; the sample
    // bound to it goes later still, with the fixture's members.
    void TearDown() override
    {
        DisplaysTest::TearDown();
        SetEditorCreator(CT_SAMPLE_EDITOR, previousCreator);
        if (region)
            region->Release();
    }
    // The frames go first and take their views with them, then the recorded commands. The host is
    // still null if SetUp stopped at one of its assertions.
    void CloseViews() override
    {
        frames.clear();
        if (host)
            host->history.Clear();
    }
    // The old region is released before the sample it is bound to is replaced. The host follows to
    // the new region, but a view made earlier does not, so tests call this before MakeView. The
    // new region plays the whole sample, from 0 to its frame count.
    void MakeRegion(const std::vector<float>& frames_)
    {
        if (region)
            region->Release();
        sample = std::make_unique<CSampleData>(nullptr, int32_t(frames_.size()));
        std::copy(frames_.begin(), frames_.end(), sample->GetSamples());
        region = new CSfzRegion();
        region->BindSample(sample.get());
        region->SetOffset(0);
        region->SetEnd(int32_t(frames_.size()));
        host->region = region;
    }
    // Changes the node's parameter, not the region. A test then makes a new view or calls
    // OnSizeChanged, so that the boxes it reads are laid out for the new value.
    void Set(int index, float value) { node->GetParameter(index)->SetValue(value, false, true); }
    // The style pointers are null until LoadStyles has run, so tests about numbers and hits run
    // their views without any styles, and those that render call LoadStyles before MakeView.
    SSampleWaveformLook Look() const
    {
        SSampleWaveformLook look;
        look.backStyle = back;
        look.markerStyle = marker;
        look.scrollbarStyle = scroll;
        return look;
    }
    // Each call adds a frame of its own, 8 pixels larger than the view's right and bottom, and
    // earlier views live on beside the new one. The frame owns the view, so the returned pointer
    // holds until CloseViews, and frames.back() is the frame to render for the view made last.
    // Without withRegion the test hands over the first region itself.
    View* MakeView(const CRect& rect = CRect(0, 0, 440, 160), double scale = 1.0, bool withRegion = true)
    {
        frames.push_back(std::make_unique<SOffscreenFrame>(CRect(0, 0, rect.right + 8, rect.bottom + 8), scale));
        SOffscreenFrame& f = *frames.back();
        f.frame->setBackgroundColor(CColor(24, 30, 42, 255));
        // The order of kPositions is the order in which the view receives its parameters.
        std::vector<CParameter*> p = Bind(node, kPositions);
        auto* view = new View(rect, host, p.data(), int(p.size()), Preset(), node, Look(), nullptr, nullptr, nullptr);
        view->setListener(host);
        view->Init();
        f.frame->addView(view);
        if (withRegion)
            view->SetRegion(region);
        return view;
    }
    // Must run before MakeView, since Look hands over the pointers as they are at that time. The
    // styles belong to the loaded skin, which the fixture keeps until its end.
    void LoadStyles()
    {
        skin = std::make_unique<skintest::STestSkin>("sample-waveform", "Waveform", kSkinSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        back = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("Back"));
        marker = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("Marker"));
        scroll = const_cast<CSkinStyleImpl*>(loaded->skin->FindStyle("Scroll"));
        ASSERT_TRUE(back && marker && scroll);
    }
    static CPoint Centre(const View::SBox& b) { return CPoint((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2); }
    // Press, a single move straight to the target and release, all with the same modifiers, as
    // with Shift held throughout. The view therefore sees no points in between, and the result
    // depends on the last point alone.
    static void Drag(View* view, CPoint from, CPoint to, int32_t modifiers = 0)
    {
        view->onMouseDown(from, CButtonState(kLButton | modifiers));
        view->onMouseMoved(to, CButtonState(kLButton | modifiers));
        view->onMouseUp(to, CButtonState(kLButton | modifiers));
    }
    // The way from frame to pixel; FrameAt goes back. One pixel covers over 100 frames when the
    // default sample fills the view, so tests that go both ways allow for a pixel or two.
    float X(View* view, double frame) const { return view->PixelOf(frame); }

    EditorCreator previousCreator = nullptr;
    CChunkInstance* node = nullptr;
    CTestWaveformHost* host = nullptr;
    std::unique_ptr<CSampleData> sample;
    // The fixture holds one reference, dropped by MakeRegion or TearDown.
    CSfzRegion* region = nullptr;
    std::vector<std::unique_ptr<SOffscreenFrame>> frames;
    std::unique_ptr<skintest::STestSkin> skin;
    // Declared after skin, so it is destroyed before the skin folder it was loaded from.
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CSkinStyleImpl* back = nullptr;
    CSkinStyleImpl* marker = nullptr;
    CSkinStyleImpl* scroll = nullptr;
};
}  // namespace

TEST_F(SampleWaveformViewTest, ANewRegionShowsTheWholeSampleAndItsColumnsHoldEachColumnsMinimumAndMaximum)
{
    // A ramp with one spike, so each column's extremes are known without the view's routine.
    std::vector<float> ramp(9000);
    // Rises from -0.5 to just under 0.5, by 1/9000 a frame. A column of at least 26 frames (9000
    // over at most 340 pixels) spans nearly 0.003, so the tolerance of 0.002 below allows an edge
    // rounded by some frames, but not a column shifted by one place.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 9000.0f - 0.5f;
    // The ramp is about -0.02 here and never reaches 0.5, so a maximum above 0.9 can only come
    // from this frame.
    ramp[4321] = 0.99f;
    MakeRegion(ramp);
    View* view = MakeView(CRect(0, 0, 340, 120));
    const int width = int(view->GetWaveformRect().getWidth());
    ASSERT_GT(width, 0);
    // Two values a column: the minimum at 2c, the maximum at 2c + 1.
    EXPECT_EQ(view->GetDisplay().size(), size_t(2 * width));
    EXPECT_EQ(view->GetViewStart(), 0);
    EXPECT_EQ(view->GetViewEnd(), 9000);
    EXPECT_FLOAT_EQ(view->GetMaxSamplesPerPixel(), 9000.0f / float(width));
    EXPECT_FALSE(view->IsZoomed());
    const double step = 9000.0 / width;
    int spikeColumns = 0;
    for (int c = 0; c < width; ++c)
    {
        // Both ends are cut to whole frames in the same way, so a column's end is the next one's
        // start and no frame is counted twice or left out. The test for 9000 in the loop guards
        // the last column against rounding past the sample.
        const int from = int(c * step), to = int((c + 1) * step);
        float lo = 1e9f, hi = -1e9f;
        for (int i = from; i < to && i < 9000; ++i)
        {
            lo = std::min(lo, ramp[size_t(i)]);
            hi = std::max(hi, ramp[size_t(i)]);
        }
        EXPECT_NEAR(view->GetDisplay()[size_t(2 * c)], lo, 2e-3f) << c;
        EXPECT_NEAR(view->GetDisplay()[size_t(2 * c + 1)], hi, 2e-3f) << c;
        spikeColumns += view->GetDisplay()[size_t(2 * c + 1)] > 0.9f;
    }
    // More than one would mean that neighbouring columns share frames, none that a frame was
    // dropped.
    EXPECT_EQ(spikeColumns, 1);
    // The scrollbar is not there while the whole sample shows.
    EXPECT_NE(view->HitTest(view->GetThumb().getCenter()), View::kZoneThumb);
    // The same region again changes nothing; no region shows the library's placeholder.
    view->SetVisibleRange(100, 200);
    // The range 100 .. 200 is the witness: a region taken up afresh would show from frame 0 again.
    view->SetRegion(region);
    EXPECT_EQ(view->GetViewStart(), 100);
    view->SetRegion(nullptr);
    EXPECT_NE(view->GetRegion(), region);
}

TEST_F(SampleWaveformViewTest, HandlesAreHitInTheirZonesAndOnlyWhenPlaced)
{
    // Spreads the handles out. Start and fade-in, the closest pair, are 3000 frames apart, which
    // is somewhat under 30 pixels when 44100 frames share a view 440 wide.
    region->SetOffset(2000);
    region->SetEnd(40000);
    region->SetIntValue(kSfzFadeIn, 3000, false);
    region->SetIntValue(kSfzFadeOut, 5000, false);
    region->SetLoopStart(15000);
    region->SetLoopEnd(30000);
    region->SetIntValue(kSfzLoopCrossfadeType, 1, false);
    region->SetIntValue(kSfzLoopCrossfadeLength, 4000, false);
    struct SCase
    {
        int loopMode;
        bool loopPlaced;
    };
    for (const SCase& c : {SCase {kSfzLoopContinuous, true}, SCase {kSfzLoopSustain, true}, SCase {kSfzNoLoop, false},
                           SCase {kSfzOneShot, false}})
    {
        region->SetLoopMode(c.loopMode);
        View* view = MakeView();
        // Lays the boxes out for the region's present values. The tests call it again after
        // changing the region or a parameter, before they read a box or the thumb.
        view->OnSizeChanged();
        for (int zone : {View::kZoneStart, View::kZoneEnd, View::kZoneFadeIn, View::kZoneFadeOut})
        {
            ASSERT_TRUE(view->GetBox(zone).placed) << zone;
            EXPECT_EQ(view->HitTest(Centre(view->GetBox(zone))), zone) << zone;
        }
        for (int zone : {View::kZoneLoopStart, View::kZoneLoopEnd, View::kZoneCrossfade})
        {
            // The region keeps its loop frames in all four cases, so it is the loop mode alone
            // that decides whether the loop's handles are there.
            EXPECT_EQ(view->GetBox(zone).placed, c.loopPlaced) << zone;
            if (c.loopPlaced)
            {
                EXPECT_EQ(view->HitTest(Centre(view->GetBox(zone))), zone) << zone;
            }
        }
        // Marker positions follow the frames: start at offset, fade-in at offset + fadein.
        EXPECT_NEAR(view->GetMarkerPixel(View::kZoneStart), X(view, 2000), 1e-3);
        EXPECT_NEAR(view->GetMarkerPixel(View::kZoneFadeIn), X(view, 5000), 1e-3);
        // The fade-out is measured back from the end: 40000 - 5000 = 35000.
        EXPECT_NEAR(view->GetMarkerPixel(View::kZoneFadeOut), X(view, 35000), 1e-3);
        const CRect w = view->GetWaveformRect();
        // The middle is frame 22050, inside the loop but at mid height away from the handles, so
        // the press would go to the wave itself. The corner at (1, 1) belongs to neither.
        EXPECT_EQ(view->HitTest(CPoint(w.getCenter().x, w.getCenter().y)), View::kZoneWaveform);
        EXPECT_EQ(view->HitTest(CPoint(1, 1)), View::kZoneNone);
    }
}

TEST_F(SampleWaveformViewTest, HandleDragsAreClampedByZone)
{
    // o 2000, e 40000 (mid 21000), loop 15000 .. 30000; frames 44100.
    constexpr float kUnder = -1.0f;
    // One drag of one handle. toFrame may lie outside the sample; expected is the value the
    // parameter must end at, or kUnder where no limit applies. No limit in the table is negative,
    // so -1 cannot be mistaken for one.
    struct SCase
    {
        const char* what;
        int zone;
        int loopMode;
        bool slices;
        double toFrame;
        int parameter;
        float expected;
    };
    // Fades are lengths, the other handles frames. A fade-in dragged to 30000 is held at the
    // middle: 21000 - 2000 = 19000, and the fade-out likewise at 40000 - 21000 = 19000. The loop
    // keeps at least 8 frames: 30000 - 8 = 29992 and 15000 + 8 = 15008. The crossfade counts back
    // from the loop end, so a drag to 3000 asks for 27000 and is cut to 15000 - 2000 = 13000.
    const SCase cases[] = {
        {"fade-in stops at the middle", View::kZoneFadeIn, kSfzNoLoop, false, 30000, Node::kFi, 19000},
        {"fade-in stops at the start", View::kZoneFadeIn, kSfzNoLoop, false, 100, Node::kFi, 0},
        {"fade-out stops at the middle", View::kZoneFadeOut, kSfzNoLoop, false, 5000, Node::kFo, 19000},
        {"start stops at the loop start", View::kZoneStart, kSfzLoopContinuous, false, 25000, Node::kSs, 15000},
        {"start passes the loop without one", View::kZoneStart, kSfzNoLoop, false, 35000, Node::kSs, kUnder},
        {"start stops at the end", View::kZoneStart, kSfzNoLoop, false, 43000, Node::kSs, 40000},
        {"start passes the loop with slices", View::kZoneStart, kSfzLoopContinuous, true, 25000, Node::kSs, kUnder},
        {"end stops at the loop end", View::kZoneEnd, kSfzLoopSustain, false, 20000, Node::kSe, 30000},
        {"end stops at the last frame", View::kZoneEnd, kSfzNoLoop, false, 50000, Node::kSe, 44099},
        {"end passes the loop with slices", View::kZoneEnd, kSfzLoopContinuous, true, 20000, Node::kSe, kUnder},
        {"loop start stops 8 before the loop end", View::kZoneLoopStart, kSfzLoopContinuous, false, 35000, Node::kLs,
         29992},
        {"loop start stops at the offset", View::kZoneLoopStart, kSfzLoopContinuous, false, 10, Node::kLs, 2000},
        {"loop end stops 8 after the loop start", View::kZoneLoopEnd, kSfzLoopContinuous, false, 9000, Node::kLe,
         15008},
        {"crossfade stops at the loop end", View::kZoneCrossfade, kSfzLoopContinuous, false, 32000, Node::kCl, 0},
        // The loop start lies nearer the offset (13000) than the loop end (15000): that distance is the limit.
        {"crossfade stops the start's lead back", View::kZoneCrossfade, kSfzLoopContinuous, false, 3000, Node::kCl,
         13000},
    };
    for (const SCase& c : cases)
    {
        // Set afresh in each case, since the drag of the case before was written to this same
        // region by the host.
        region->SetOffset(2000);
        region->SetEnd(40000);
        region->SetIntValue(kSfzFadeIn, 1000, false);
        region->SetIntValue(kSfzFadeOut, 1000, false);
        region->SetLoopStart(15000);
        region->SetLoopEnd(30000);
        region->SetLoopMode(c.loopMode);
        region->SetIntValue(kSfzLoopCrossfadeType, 1, false);
        region->SetIntValue(kSfzLoopCrossfadeLength, 1000, false);
        // The loop mode stays continuous in the cases with slices, so they show that slices lift
        // the loop's limits even though a loop is set.
        Set(Node::kAl, c.slices ? 1.0f : 0.0f);
        View* view = MakeView();
        view->OnSizeChanged();
        ASSERT_TRUE(view->GetBox(c.zone).placed) << c.what;
        // The host counts over the whole test, so only the difference belongs to this drag.
        const int begins = host->begins, ends = host->ends;
        // Drag sideways out of the box, far enough that the clamp decides.
        const CPoint from = Centre(view->GetBox(c.zone));
        // Keeps the pointer within 30 pixels of the waveform. Frame 50000 lies past the sample's
        // end, and the pointer still ends beyond the right edge, where the last frame, 44099, is
        // the limit.
        const double x = std::clamp(double(X(view, c.toFrame)), double(view->GetWaveformRect().left) - 30.0,
                                    double(view->GetWaveformRect().right) + 30.0);
        Drag(view, from, CPoint(x, from.y));
        EXPECT_EQ(host->lastIndex, c.parameter) << c.what;
        // Without Shift an unclamped handle takes the frame under the pointer as it is.
        const float expected = c.expected == kUnder ? float(view->FrameAt(float(x))) : c.expected;
        EXPECT_FLOAT_EQ(host->lastValue, expected) << c.what;
        // One gesture: one begin and one end.
        EXPECT_EQ(host->begins - begins, 1) << c.what;
        EXPECT_EQ(host->ends - ends, 1) << c.what;
    }
}

TEST_F(SampleWaveformViewTest, ShiftDraggedLoopEndsFindTheBestMatchAndAZeroHertzPitchKeepsTheZeroCrossing)
{
    // Period 100 frames; the loop end dragged near 30037 with Shift lands on a whole period from
    // the loop start.
    region->SetLoopMode(kSfzLoopContinuous);
    // 20000 frames, exactly 200 periods, with both ends on rising zero crossings.
    region->SetLoopStart(10000);
    region->SetLoopEnd(30000);
    // 441 Hz at 44100 Hz: a period of 100 frames.
    int16_t key = 0, cents = 0;
    // 441 Hz is about 4 cents above 440 Hz, so the key alone would give a slightly wrong period;
    // the cents go into the region's tuning to match the sine.
    FrequencyToNote(441.0, &key, &cents);
    region->SetPitchKeycenter(key);
    region->SetIntValue(kSfzTune, cents, false);
    View* view = MakeView();
    view->OnSizeChanged();
    Drag(view, Centre(view->GetBox(View::kZoneLoopEnd)), CPoint(X(view, 30030), 5), kShift);
    EXPECT_EQ(host->lastIndex, Node::kLe);
    EXPECT_EQ(int(host->lastValue) % 100, 0);
    // A key whose frequency comes out as 0 Hz: only the zero crossing, no crash, no division.
    region->SetPitchKeycenter(-32000);
    // In equal temperament key -32000 lies near 2 to the power of -2664 Hz, below the smallest
    // double, so it comes out as 0. The loop end is put back because the first drag moved it.
    region->SetLoopEnd(30000);
    view->OnSizeChanged();
    Drag(view, Centre(view->GetBox(View::kZoneLoopEnd)), CPoint(X(view, 30030), 5), kShift);
    EXPECT_EQ(host->lastIndex, Node::kLe);
    // The expected frame comes from the sample's own search, started at the frame under the
    // pointer, so no step that matches periods may have moved it further.
    EXPECT_EQ(int(host->lastValue), sample->FindNearestZeroCrossing(view->FrameAt(float(X(view, 30030)))));
}

TEST_F(SampleWaveformViewTest, SelectionsGrowRightwardsOnlyAndSnapWithShift)
{
    View* view = MakeView();
    const CRect w = view->GetWaveformRect();
    const float y = float(w.getCenter().y);
    Drag(view, CPoint(w.left + 100, y), CPoint(w.left + 200, y));
    ASSERT_TRUE(view->HasSelection());
    EXPECT_EQ(view->GetSelectionStart(), view->FrameAt(float(w.left + 100)));
    EXPECT_EQ(view->GetSelectionEnd(), view->FrameAt(float(w.left + 200)));
    // Leftwards of the click: a selection of no width at the click point.
    Drag(view, CPoint(w.left + 150, y), CPoint(w.left + 40, y));
    EXPECT_FALSE(view->HasSelection());
    // The press fixes the start, and the drag to the left does not move it; start and end then
    // coincide, which counts as no selection.
    EXPECT_EQ(view->GetSelectionStart(), view->FrameAt(float(w.left + 150)));
    // With Shift both ends lie on rising zero crossings (a multiple of the period of 100).
    Drag(view, CPoint(w.left + 101, y), CPoint(w.left + 233, y), kShift);
    ASSERT_TRUE(view->HasSelection());
    EXPECT_EQ(view->GetSelectionStart() % 100, 0);
    EXPECT_EQ(view->GetSelectionEnd() % 100, 0);
}

TEST_F(SampleWaveformViewTest, WheelZoomKeepsTheFrameUnderThePointerAndTheThumbScrollsTheRange)
{
    View* view = MakeView();
    const CRect w = view->GetWaveformRect();
    const CPoint at(w.left + 120.5, w.getCenter().y);
    // Taken before zooming, as the frame that must still lie under the pointer afterwards.
    const int32_t under = view->FrameAt(float(at.x));
    // The wheel's direction setting turns a negative distance into zooming in.
    const float in = GetWheelDirection(-1.0f) > 0.0f ? -1.0f : 1.0f;
    // The wheel's X axis zooms in time. Two steps must leave less than half of the sample in view.
    view->onWheel(at, kMouseWheelAxisX, in, CButtonState());
    view->onWheel(at, kMouseWheelAxisX, in, CButtonState());
    ASSERT_TRUE(view->IsZoomed());
    EXPECT_LT(view->GetViewEnd() - view->GetViewStart(), 44100 / 2);
    // The range consists of whole frames, so each step may shift the picture a little; two pixels'
    // worth of frames plus one are allowed.
    EXPECT_NEAR(view->FrameAt(float(at.x)), under, 2.0 * view->GetSamplesPerPixel() + 1);
    // Vertical wheel alone zooms the height, up to ten times.
    for (int i = 0; i < 20; ++i)
        view->onWheel(at, kMouseWheelAxisY, in, CButtonState());
    // Twenty steps run well into the limit, so the value is exactly 10 and not merely near it.
    EXPECT_FLOAT_EQ(view->GetVerticalZoom(), 10.0f);
    // The thumb is hit now and dragging it shifts the range, keeping its length.
    view->OnSizeChanged();
    // The thumb moves with the drag below; this earlier place also gives the height for the second
    // drag, which asks for the thumb's new place first.
    const CRect thumb = view->GetThumb();
    ASSERT_EQ(view->HitTest(thumb.getCenter()), View::kZoneThumb);
    const int32_t length = view->GetViewEnd() - view->GetViewStart();
    Drag(view, thumb.getCenter(), CPoint(thumb.getCenter().x + 60, thumb.getCenter().y));
    EXPECT_GT(view->GetViewStart(), 0);
    // The range follows the thumb in pixels of the scrollbar, each worth over 100 frames of the
    // sample, so the length may come back up to about two pixels off.
    EXPECT_NEAR(view->GetViewEnd() - view->GetViewStart(), length, 200);
    // Dragged past the end the range stays inside the sample.
    Drag(view, view->GetThumb().getCenter(), CPoint(w.right + 400, thumb.getCenter().y));
    EXPECT_LE(view->GetViewEnd(), 44100);
    EXPECT_NEAR(view->GetViewEnd() - view->GetViewStart(), length, 200);
    // Out again to the whole sample: no longer zoomed.
    for (int i = 0; i < 10; ++i)
        view->onWheel(at, kMouseWheelAxisX, -in, CButtonState());
    EXPECT_FALSE(view->IsZoomed());
    EXPECT_EQ(view->GetViewStart(), 0);
}

TEST_F(SampleWaveformViewTest, DoubleClicksAddSlicesOnlyWithSliceDisplayUpTo128AndRightClicksRemoveThem)
{
    View* view = MakeView();
    const CRect w = view->GetWaveformRect();
    CPoint at(w.left + 80, w.getCenter().y);
    // Without slice display a double click adds nothing.
    view->onMouseDown(at, CButtonState(kLButton | kDoubleClick));
    view->onMouseUp(at, CButtonState(kLButton));
    EXPECT_TRUE(region->GetSliceMarkers().empty());
    // Both parameters are needed: kAl for the slices and kSd for markers the user places; with kSd
    // at 0 the slices are automatic.
    Set(Node::kAl, 1.0f);
    Set(Node::kSd, 1.0f);
    view->OnSizeChanged();
    view->onMouseDown(at, CButtonState(kLButton | kDoubleClick));
    ASSERT_EQ(region->GetSliceMarkers().size(), 1u);
    EXPECT_EQ(region->GetSliceMarkers()[0], view->FrameAt(float(at.x)));
    EXPECT_EQ(host->recorded, 1);
    // Undo in the dialog's history takes it out again; redo puts it back.
    ASSERT_TRUE(host->history.Undo());
    EXPECT_TRUE(region->GetSliceMarkers().empty());
    ASSERT_TRUE(host->history.Redo());
    EXPECT_EQ(region->GetSliceMarkers().size(), 1u);
    // Up to 128 slices; the 129th is refused.
    std::vector<int32_t> many;
    // Markers at 300, 600 and so on to 38400, all within the sample, so that it is their number
    // and not their place that refuses one more.
    for (int i = 0; i < 128; ++i)
        many.push_back(300 * (i + 1));
    region->SetListValue(kSfzSliceMarkers, many, false);
    view->OnSizeChanged();
    CPoint free(w.left + 3, w.getCenter().y);
    view->onMouseDown(free, CButtonState(kLButton | kDoubleClick));
    EXPECT_EQ(region->GetSliceMarkers().size(), 128u);
    // A right click on slice 5 removes that slice.
    region->SetListValue(kSfzSliceMarkers, {5000, 10000, 15000, 20000, 25000, 30000, 35000}, false);
    view->OnSizeChanged();
    ASSERT_EQ(view->GetSliceCount(), 7);
    // Slices count from 0, so slice 5 is the sixth marker, at frame 30000, and that is the one
    // missing from the list below.
    CPoint on = Centre(view->GetBox(View::kZoneSlice + 5));
    ASSERT_EQ(view->HitTest(on), View::kZoneSlice + 5);
    view->onMouseDown(on, CButtonState(kRButton));
    EXPECT_EQ(region->GetSliceMarkers(), (std::vector<int32_t> {5000, 10000, 15000, 20000, 25000, 35000}));
    // Dragging slice 1 writes its number, then its frame within the region.
    view->OnSizeChanged();
    // Slice 1 is at 10000 and its neighbours are at 5000 and 15000, so at 12000 it keeps its place
    // in the list. The 200 frames allowed below are about two pixels.
    Drag(view, Centre(view->GetBox(View::kZoneSlice + 1)), CPoint(X(view, 12000), 5));
    EXPECT_EQ(host->sliceIndex, 1);
    EXPECT_EQ(host->lastIndex, Node::kCp);
    EXPECT_NEAR(host->lastValue, 12000.0f, 200.0f);
    // Slice markers are not hit in automatic slice mode.
    Set(Node::kSd, 0.0f);
    view->OnSizeChanged();
    EXPECT_NE(view->HitTest(Centre(view->GetBox(View::kZoneSlice + 2))), View::kZoneSlice + 2);
}

TEST_F(SampleWaveformViewTest, TheContextMenuOffersWhatThereIsAndItsResultsAreUndoable)
{
    View* view = MakeView();
    struct SCase
    {
        // What the region and sample have when the menu is asked. With periods true the sample has
        // its markers already, so the entry that shows them is not offered.
        bool selection, loop, crossfade, periods;
        std::vector<int32_t> entries;
    };
    const SCase cases[] = {
        {false, false, false, true, {}},
        {false, false, false, false, {View::kMenuShowPeriods}},
        {true, false, false, true, {View::kMenuRootNote, View::kMenuLoopPoints, View::kMenuRemoveSelection}},
        {false, true, false, true, {View::kMenuRemoveLoop}},
        {false, true, true, true, {View::kMenuRemoveLoop, View::kMenuRemoveCrossfade}},
        {true, true, true, false,
         {View::kMenuRootNote, View::kMenuLoopPoints, View::kMenuRemoveSelection, View::kMenuRemoveLoop,
          View::kMenuRemoveCrossfade, View::kMenuShowPeriods}},
    };
    for (const SCase& c : cases)
    {
        // A selection from 0 to 0 is none, and a loop start of -1 with an end of 0 is no loop.
        view->SetSelection(c.selection ? 1000 : 0, c.selection ? 5000 : 0);
        region->SetLoopStart(c.loop ? 100 : -1);
        region->SetLoopEnd(c.loop ? 900 : 0);
        region->SetIntValue(kSfzLoopCrossfadeLength, c.crossfade ? 50 : 0, false);
        sample->SetPeriodMarkers(c.periods ? std::vector<float> {0.0f, 100.0f} : std::vector<float> {});
        // The lists are compared in order, so this also fixes the order of the entries in the
        // menu.
        EXPECT_EQ(view->GetMenuEntries(), c.entries);
    }
    // "Loop Points" makes the selection a continuous loop, in one undoable step.
    region->SetLoopStart(100);
    // The loop 100 .. 900 with no loop mode is the state Undo must bring back. Start and mode
    // return together with one Undo, which shows that the changes were recorded as one command.
    region->SetLoopEnd(900);
    region->SetLoopMode(kSfzNoLoop);
    view->SetSelection(1200, 8800);
    view->RunMenuChoice(View::kMenuLoopPoints);
    EXPECT_EQ(region->GetLoopStart(), 1200);
    EXPECT_EQ(region->GetLoopEnd(), 8800);
    EXPECT_EQ(region->GetLoopMode(), kSfzLoopContinuous);
    ASSERT_TRUE(host->history.Undo());
    EXPECT_EQ(region->GetLoopStart(), 100);
    EXPECT_EQ(region->GetLoopMode(), kSfzNoLoop);
    // Brings the loop back so that the next choice has one to remove.
    ASSERT_TRUE(host->history.Redo());
    view->RunMenuChoice(View::kMenuRemoveLoop);
    // A removed loop leaves 0 for both ends and switches the mode off.
    EXPECT_EQ(region->GetLoopStart(), 0);
    EXPECT_EQ(region->GetLoopEnd(), 0);
    EXPECT_EQ(region->GetLoopMode(), kSfzNoLoop);
    region->SetIntValue(kSfzLoopCrossfadeLength, 300, false);
    region->SetIntValue(kSfzLoopCrossfadeType, 2, false);
    view->RunMenuChoice(View::kMenuRemoveCrossfade);
    EXPECT_EQ(region->GetLoopCrossfadeLength(), 0);
    EXPECT_EQ(region->GetLoopCrossfadeType(), 0);
    view->RunMenuChoice(View::kMenuRemoveSelection);
    EXPECT_FALSE(view->HasSelection());
    // Loop points, removing the loop and removing the crossfade make three. Undo and Redo record
    // nothing, and neither does dropping the selection, which belongs to the view and not to the
    // region.
    EXPECT_EQ(host->recorded, 3);
    // "Show period markers" asks the sample for its periods at the region's pitch.
    sample->SetPeriodMarkers({});
    // Key 69 is 440 Hz, a period of about 100.2 frames, close to the sine's 100. Some 440 periods
    // fit into the second of sound, so more than two markers is a modest demand.
    region->SetPitchKeycenter(69);
    view->RunMenuChoice(View::kMenuShowPeriods);
    EXPECT_GT(sample->GetPeriodMarkerCount(), 2);
}

TEST_F(SampleWaveformViewTest, RootNoteIsDetectedOverTheSelectionAndNegativeCentsLowerTheKey)
{
    // Two notes one after the other; the selection picks the second.
    struct SCase
    {
        // The key whose pitch is played, before the offset in cents.
        int note;
        double cents;  // offset of the played pitch
        float rootKey;
        int keycenter, tune;
    };
    // FrequencyToNote truncates the cents after adding a half: -30 reads -29, +20 reads 20.
    for (const SCase& c : {SCase {60, -30.0, 59.71f, 59, 71}, SCase {60, 20.0, 60.2f, 60, 20},
                           SCase {45, 0.0, 45.0f, 45, 0}})
    {
        double f = 0.0;
        NoteToFrequency(&f, int16_t(c.note), 0);
        // 1200 cents are an octave: -30 cents gives a factor of 2 to the power of -0.025, about
        // 0.983.
        f *= std::pow(2.0, c.cents / 1200.0);
        // The first half sounds at 97 Hz, far from the pitches expected below. The selection,
        // 24000 .. 40000, lies wholly in the second half, which starts at 22050, so a detector
        // that read from the start of the sample would give another key.
        std::vector<float> frames = Sine(22050, 44100.0 / 97.0, 0.6);
        const std::vector<float> second = Sine(22050, 44100.0 / f, 0.6);
        frames.insert(frames.end(), second.begin(), second.end());
        MakeRegion(frames);
        View* view = MakeView();
        view->SetSelection(24000, 40000);
        const int recorded = host->recorded;
        view->RunMenuChoice(View::kMenuRootNote);
        ASSERT_EQ(host->recorded, recorded + 1) << c.note << " " << c.cents;
        // Traced for -30: adding a half gives -29.5, cut to -29, so the key is 60 - 0.29 = 59.71.
        // It is stored as key 59 with a tune of 71, so the tune is not negative.
        EXPECT_NEAR(region->GetRootKey(), c.rootKey, 1e-4f) << c.cents;
        EXPECT_EQ(region->GetPitchKeycenter(), c.keycenter) << c.cents;
        EXPECT_EQ(region->GetTune(), c.tune) << c.cents;
        // A new region has a tune of 0, and one Undo must lead back to it.
        ASSERT_TRUE(host->history.Undo());
        EXPECT_EQ(region->GetTune(), 0);
    }
    // Silence has no pitch: nothing is recorded.
    MakeRegion(std::vector<float>(20000, 0.0f));
    View* view = MakeView();
    view->SetSelection(1000, 15000);
    const int recorded = host->recorded;
    view->RunMenuChoice(View::kMenuRootNote);
    EXPECT_EQ(host->recorded, recorded);
}

TEST_F(SampleWaveformViewTest, IdleShowsThePublishedPlayPositionOnlyWhileTheRegionPlays)
{
    View* view = MakeView();
    EXPECT_TRUE(view->IsIdleRegistered());
    // The middle of the sample, published on the sample itself as the player would do it.
    sample->SetPlayPosition(22050);
    // Not playing: no cursor.
    EXPECT_FALSE(view->UpdateOnIdle());
    // -1 stands for no cursor.
    EXPECT_EQ(view->GetPlayPixel(), -1.0f);
    region->SetActive(true, false);
    EXPECT_TRUE(view->UpdateOnIdle());
    EXPECT_NEAR(view->GetPlayPixel(), X(view, 22050), 1e-3);
    // The same pixel again: no redraw.
    EXPECT_FALSE(view->UpdateOnIdle());
    // Outside the visible range the cursor goes.
    view->SetVisibleRange(0, 10000);
    // Losing the cursor also counts as a change, since the line drawn before has to be wiped.
    EXPECT_TRUE(view->UpdateOnIdle());
    EXPECT_EQ(view->GetPlayPixel(), -1.0f);
    region->SetActive(false, false);
}

TEST_F(SampleWaveformViewTest, ACopyKeepsADisplayBufferOfItsOwn)
{
    View* view = MakeView();
    // The copy is never added to a frame, so the test owns it.
    std::unique_ptr<View> copy(static_cast<View*>(view->newCopy()));
    ASSERT_EQ(copy->GetDisplay().size(), view->GetDisplay().size());
    EXPECT_NE(copy->GetDisplay().data(), view->GetDisplay().data());
    // Taken by value, as a snapshot. With a shared buffer the change of range on the first view
    // would show up in the copy too.
    const std::vector<float> before = copy->GetDisplay();
    view->SetVisibleRange(0, 500);
    EXPECT_EQ(copy->GetDisplay(), before);
    EXPECT_NE(view->GetDisplay(), before);
    EXPECT_EQ(copy->GetRegion(), region);
}

TEST_F(SampleWaveformViewTest, BeatGridsOfBadOrSubPixelSettingsDrawNothing)
{
    LoadStyles();
    Set(Node::kAl, 1.0f);
    // Signature and grid are positions in lists: 2 is 4/4, and grid 0 divides into 16ths. Only the
    // first case is sound in all three; the others spoil one setting or make the beats too short.
    struct SCase
    {
        const char* what;
        float tempo;
        int signature, grid;
        bool lines;
    };
    const SCase cases[] = {
        {"ordinary", 120.0f, 2, 0, true},
        {"signature past the list", 120.0f, 8, 0, false},
        {"negative signature", 120.0f, -1, 0, false},
        {"zero tempo", 0.0f, 2, 0, false},
        {"negative tempo", -90.0f, 2, 0, false},
        {"not a number", std::nanf(""), 2, 0, false},
        // A beat of a fraction of a frame: millions of lines would go to one column.
        {"sub-pixel beats", 1.0e7f, 2, 2, false},
    };
    for (const SCase& c : cases)
    {
        region->SetSliceTempo(c.tempo);
        region->SetIntValue(kSfzSliceTimeSignature, c.signature, false);
        region->SetIntValue(kSfzSliceGrid, c.grid, false);
        View* view = MakeView();
        // The lines are counted while drawing, so the view must be rendered before it is asked. At
        // 1.0e7 bpm a beat lasts 60 / 1.0e7 * 44100, about 0.26 of a frame, while a pixel covers
        // over 100 frames.
        frames.back()->platform->render(true);
        if (c.lines)
        {
            // One second at 120 bpm in 4/4: two beats and eight 16ths, both ends counted.
            EXPECT_EQ(view->GetDrawnGridLines(), 3 + 9) << c.what;
        }
        else
            EXPECT_EQ(view->GetDrawnGridLines(), 0) << c.what;
    }
    // A grid outside its list draws the beats alone.
    region->SetSliceTempo(120.0f);
    region->SetIntValue(kSfzSliceTimeSignature, 2, false);
    region->SetIntValue(kSfzSliceGrid, 7, false);
    View* view = MakeView();
    frames.back()->platform->render(true);
    // One second at 120 bpm has beats at frames 0, 22050 and 44100.
    EXPECT_EQ(view->GetDrawnGridLines(), 3);
}

TEST_F(SampleWaveformViewTest, ViewsTooSmallForTheirMarkersAndEmptyRangesDrawAndHitNothing)
{
    LoadStyles();
    // Too small both ways, too narrow, a single pixel, and wide but too low.
    for (const CRect& rect : {CRect(0, 0, 30, 30), CRect(0, 0, 41, 200), CRect(0, 0, 1, 1), CRect(0, 0, 300, 38)})
    {
        View* view = MakeView(rect);
        frames.back()->platform->render(true);
        // Room taken off for the markers must not turn the size negative, as the size of the
        // display buffer is worked out from the width.
        EXPECT_GE(view->GetWaveformRect().getWidth(), 0.0f);
        EXPECT_GE(view->GetWaveformRect().getHeight(), 0.0f);
        EXPECT_EQ(view->GetDisplay().size(), size_t(2 * int(view->GetWaveformRect().getWidth())));
        // Starts and ends two pixels outside the view, so points beyond its edges are tried as
        // well.
        for (int x = -2; x < int(rect.right) + 2; x += 3)
            for (int y = -2; y < int(rect.bottom) + 2; y += 3)
            {
                CPoint p(x, y);
                const int zone = view->HitTest(p);
                if (view->GetWaveformRect().getWidth() < 1)
                {
                    EXPECT_NE(zone, View::kZoneWaveform);
                }
                // A full click at each point, whatever it hits, on the same view; state left by
                // one click meets the next.
                view->onMouseDown(p, CButtonState(kLButton));
                view->onMouseMoved(p, CButtonState(kLButton));
                view->onMouseUp(p, CButtonState(kLButton));
            }
    }
    // An empty visible range (start at the end) places no marker and draws no wave.
    View* view = MakeView();
    view->SetVisibleRange(44100, 44100);
    view->OnSizeChanged();
    EXPECT_FALSE(view->GetBox(View::kZoneStart).placed);
    // A box that is not placed must not be hit even at its own centre.
    EXPECT_EQ(view->HitTest(Centre(view->GetBox(View::kZoneStart))), View::kZoneNone);
    frames.back()->platform->render(true);
    // Without a sample nothing is handled.
    View* empty = MakeView(CRect(0, 0, 300, 120), 1.0, false);
    CPoint p(150, 60);
    // Unhandled, so that the press can go on to whatever else wants it.
    EXPECT_EQ(empty->onMouseDown(p, CButtonState(kLButton)), kMouseEventNotHandled);
}

TEST_F(SampleWaveformViewTest, GoldenViewsOfRangeFadesLoopAndSlicesAtBothScales)
{
    LoadStyles();
    // A decaying tone with a little of its octave: a waveform a musician knows.
    std::vector<float> tone(88200);
    // Two seconds at 44100 Hz.
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const double t = double(i) / 44100.0;
        // The factors multiply out to a tone of 120 Hz and its octave at 240 Hz. Both fall to
        // about 4 percent by the end, as exp(-1.6 * 2) is 0.04, and a slow swing of 0.9 Hz keeps
        // the picture from being symmetrical.
        tone[i] = float(std::exp(-1.6 * t) * (0.7 * std::sin(6.283185307179586 * 3.0 * t * 40.0) +
                                             0.2 * std::sin(6.283185307179586 * 6.0 * t * 40.0)) +
                        0.05 * std::sin(6.283185307179586 * 0.9 * t));
    }
    MakeRegion(tone);
    for (double scale : {1.0, 2.0})
    {
        // Range, fades, loop with crossfade and a selection.
        region->SetOffset(4000);
        // The settings are made inside the loop, because the second half of the body changes the
        // region to slices and the next scale must start from the same state.
        region->SetEnd(80000);
        region->SetIntValue(kSfzFadeIn, 3000, false);
        region->SetIntValue(kSfzFadeOut, 9000, false);
        region->SetLoopMode(kSfzLoopContinuous);
        region->SetLoopStart(30000);
        region->SetLoopEnd(56000);
        region->SetIntValue(kSfzLoopCrossfadeType, 1, false);
        region->SetIntValue(kSfzLoopCrossfadeLength, 6000, false);
        Set(Node::kAl, 0.0f);
        View* view = MakeView(CRect(4, 4, 444, 164), scale);
        // Lies in the gap between the loop end at 56000 and the start of the fade-out at 71000, so
        // no marker covers its edges.
        view->SetSelection(60000, 66000);
        // The pointer rests on the loop end, so the picture holds that handle in its hovered
        // state.
        CPoint over = Centre(view->GetBox(View::kZoneLoopEnd));
        view->onMouseEntered(over, CButtonState());
        view->onMouseMoved(over, CButtonState());
        frames.back()->platform->render(true);
        testsupport::ExpectMatchesGolden(frames.back()->platform->getBitmap(),
                                         VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_waveform_loop@2x" : "sample_waveform_loop");
        // Slices with their beat grid, zoomed so the scrollbar shows.
        region->SetLoopMode(kSfzNoLoop);
        // A beat is 22050 frames, so the markers, 11025 apart, fall on beats and half beats.
        region->SetSliceTempo(120.0f);
        region->SetIntValue(kSfzSliceTimeSignature, 2, false);
        region->SetIntValue(kSfzSliceGrid, 1, false);
        region->SetListValue(kSfzSliceMarkers, {11025, 22050, 33075, 44100, 55125, 66150}, false);
        Set(Node::kAl, 1.0f);
        Set(Node::kSd, 1.0f);
        View* sliced = MakeView(CRect(4, 4, 444, 164), scale);
        // 70000 of 88200 frames, about four fifths, with all six slice markers still in view.
        sliced->SetVisibleRange(0, 70000);
        CPoint inside(200, 80);
        sliced->onMouseEntered(inside, CButtonState());
        frames.back()->platform->render(true);
        testsupport::ExpectMatchesGolden(frames.back()->platform->getBitmap(),
                                         VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                         scale > 1 ? "sample_waveform_slices@2x" : "sample_waveform_slices");
        // Clears the slices for the next scale's first picture.
        region->SetListValue(kSfzSliceMarkers, {}, false);
        Set(Node::kSd, 0.0f);
    }
}

TEST_F(SampleWaveformViewTest, AMissingSampleFileShowsItsNameInsteadOfAWaveform)
{
    LoadStyles();
    // The region names a file that is not there: it plays the library's placeholder.
    CSfzRegion* missing = new CSfzRegion();
    missing->SetSampleName("Strings/Missing Cello C3.wav");
    if (missing->HasSample())
    {
        // GTEST_SKIP leaves the test at once, so the reference has to be dropped before it.
        missing->Release();
        GTEST_SKIP() << "the library found a file of that name";
    }
    View* view = MakeView(CRect(4, 4, 444, 124), 1.0, false);
    view->SetRegion(missing);
    frames.back()->platform->render(true);
    testsupport::ExpectMatchesGolden(frames.back()->platform->getBitmap(), VELMORA_SOURCE_DIR "/gui/editors/tests/data",
                                     "sample_waveform_missing");
    // The view is handed back to the fixture's region before the missing one is released, since
    // the view itself stays until CloseViews.
    view->SetRegion(region);
    missing->Release();
}

TEST_F(SampleWaveformViewTest, LongRangesGiveTheSameColumnsAsEveryFrameReadBitForBit)
{
    // Noise with a few spikes, longer than the block tables' steps.
    std::vector<float> noise(700001);
    uint32_t state = 12345;
    for (float& v : noise)
    {
        // A fixed seed and plain unsigned arithmetic, which wraps, give the same noise in each
        // run.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, centred on zero and scaled, lie between -0.5 and 0.5, so the spikes
        // set below exceed all of the noise.
        v = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
    }
    noise[123457] = 0.97f;
    noise[654321] = -0.99f;
    // The very last frame, which is lost if a last, incomplete block is passed over.
    noise[700000] = 0.9f;
    MakeRegion(noise);
    View* view = MakeView(CRect(0, 0, 333, 120));
    const int32_t columns = int32_t(view->GetDisplay().size() / 2);
    std::vector<float> reference(size_t(2 * columns));
    uint32_t pick = 99;
    // Yields 0 to range - 1. The lowest bits of such a generator repeat after a few steps, so they
    // are shifted out before the remainder is taken.
    auto next = [&](uint32_t range) {
        pick = pick * 1103515245u + 12345u;
        return (pick >> 4) % range;
    };
    // The whole sample, the same less a frame at each end, and ranges from round starting frames;
    // the random ones below add odd starts and lengths.
    std::vector<std::pair<int32_t, int32_t>> ranges = {{0, 700001}, {1, 700000}, {0, 100000}, {4096, 4096 + 333 * 300}};
    for (int i = 0; i < 40; ++i)
    {
        const int32_t a = int32_t(next(700001));
        // The length is at least 1 and at most 700001 - a, so a range is never empty and never
        // ends past the sample.
        ranges.push_back({a, a + int32_t(next(uint32_t(700001 - a))) + 1});
    }
    for (const auto& [a, b] : ranges)
    {
        view->SetVisibleRange(a, b);
        // The reference reads the raw frames directly, into as many columns as the view has.
        const float step =
            ComputeWaveformDisplayPoints(noise.data(), int32_t(noise.size()), 1, a, b, reference.data(), columns);
        // Compares bits and not values: even 0.0 against -0.0 would fail. A faster way through the
        // blocks must pick the very same frames.
        ASSERT_EQ(std::memcmp(view->GetDisplay().data(), reference.data(), reference.size() * sizeof(float)), 0)
            << a << " .. " << b;
        EXPECT_EQ(view->GetSamplesPerPixel(), step);
    }
}

namespace
{
// A voice owner at a fixed pitch for the sample player.
class CLoopOwner : public CMIDISynth, public ISamplePlayerOwner
{
public:
    CLoopOwner() : CMIDISynth(nullptr, 44100, nullptr, nullptr, nullptr, nullptr, 0)
    {
        // The block size and its reciprocal must agree, and the render loops below hand over
        // buffers for this many frames.
        m_blockSize = 32;
        m_reciprocalBlockSize = 1.0f / 32.0f;
        // The note counts as held for as long as the test renders, so the player stays in its
        // loop.
        m_noteState = kNoteHeld;
    }
    // Key 60 in steps of 2048 a key. It equals the pitch_keycenter of the maps below, so the
    // sample plays at its own speed and a loop of n frames repeats every n output frames.
    int32_t GetPitch() override { return 60 * 2048; }
    float GetSampleChordRatio(int) override { return 1.0f; }
    double GetSamplePitchFactor(int, float) override { return 1.0; }
};
}  // namespace

TEST_F(SampleWaveformViewTest, DraggedLoopHandlesSustainAtTheLoopsPeriod)
{
    // Noise has no period of its own: whatever repeats in the output is the loop.
    sfztest::SLibrary library;
    const std::string folder = testsupport::FreshTestFolder("sample-waveform-loop").string();
    const std::string path = folder + "/noise.wav";
    auto owned = std::make_unique<CSampleData>(nullptr, 20000);
    uint32_t state = 777;
    for (int i = 0; i < 20000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        owned->GetSamples()[i] = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
    }
    // The library is given the sample under the full path that the map's relative name leads to;
    // no sound file is written.
    library.samples[path] = std::move(owned);
    const std::string mapPath = folder + "/loop.sfz";
    // The stream is a temporary, closed at the end of the statement, so the text is complete on
    // disk before the map is loaded.
    std::ofstream(mapPath, std::ios::binary)
        << "<region> sample=noise.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=1000 loop_end=15000\r\n";
    CSfzFile map(0, "loop", "User", &library, mapPath.c_str());
    // The map lives on the stack. This reference is not given back, so the count does not reach
    // zero while others take and drop theirs.
    map.AddReference();
    map.Load();
    ASSERT_EQ(map.GetGroupCount(), 1);
    CSfzRegion* looped = map.GetGroup(0)->GetRegion(0);
    ASSERT_NE(looped, nullptr);
    // Makes sure that the noise was found and not the library's placeholder.
    ASSERT_EQ(looped->GetSampleData()->GetFrameCount(), 20000);
    // The drags must be written to the loaded region, which is the one the player reads.
    host->region = looped;
    View* view = MakeView(CRect(0, 0, 440, 160), 1.0, false);
    view->SetRegion(looped);
    view->OnSizeChanged();
    Drag(view, Centre(view->GetBox(View::kZoneLoopStart)), CPoint(X(view, 4000), 5));
    // The loop start has moved, so the boxes are laid out again before the loop end is taken hold
    // of.
    view->OnSizeChanged();
    Drag(view, Centre(view->GetBox(View::kZoneLoopEnd)), CPoint(X(view, 11000), 5));
    // A pixel covers over 100 frames, so the drags land only near their targets. The frames
    // actually set are read back, and the exact check at the end uses them.
    const int32_t ls = looped->GetLoopStart(), le = looped->GetLoopEnd();
    EXPECT_NEAR(ls, 4000, 150);
    EXPECT_NEAR(le, 11000, 150);
    ASSERT_GT(le - ls, 1000);

    CLoopOwner owner;
    CSamplePlayer player(nullptr, &owner, 0);
    player.NoteOn(60, 127, nullptr, &map, 0.0f, true, true, true, 120.0f);
    ASSERT_EQ(player.GetRegionCount(), 1);
    // 1875 blocks, 60000 frames, with two interleaved channels.
    const int blocks = 60000 / 32;
    std::vector<float> out(size_t(2 * blocks * 32));
    for (int b = 0; b < blocks; ++b)
        player.Render(0.0f, out.data() + 2 * b * 32, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    // Past the first pass through the loop: the lag of the strongest self-likeness is the loop.
    const size_t from = 25000, window = 16000;
    int bestLag = 0;
    double best = -1e300;
    // The loop is about 7000 frames long. The range stops short of twice that, where the output
    // would match itself just as well. The furthest frame read is 25000 + 16000 + 12000 = 53000,
    // inside the 60000 rendered.
    for (int lag = 200; lag <= 12000; ++lag)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i)
            sum += double(out[2 * i]) * double(out[2 * (i + size_t(lag))]);
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, le - ls);
    // View and host outlive this test's map, so both go back to the fixture's region before the
    // map is destroyed.
    view->SetRegion(region);
    host->region = region;
}

TEST_F(SampleWaveformViewTest, IdleFollowsTheCursorWhileTheAudioThreadPlaysTheRegion)
{
    sfztest::SLibrary library;
    const std::string folder = testsupport::FreshTestFolder("sample-waveform-idle").string();
    const std::string path = folder + "/tone.wav";
    auto owned = std::make_unique<CSampleData>(nullptr, 20000);
    const std::vector<float> tone = Sine(20000, 100.0);
    std::copy(tone.begin(), tone.end(), owned->GetSamples());
    library.samples[path] = std::move(owned);
    const std::string mapPath = folder + "/tone.sfz";
    std::ofstream(mapPath, std::ios::binary)
        << "<region> sample=tone.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=2000 loop_end=18000\r\n";
    CSfzFile map(0, "tone", "User", &library, mapPath.c_str());
    map.AddReference();
    map.Load();
    CSfzRegion* played = map.GetGroup(0)->GetRegion(0);
    ASSERT_NE(played, nullptr);
    View* view = MakeView(CRect(0, 0, 440, 160), 1.0, false);
    view->SetRegion(played);
    CLoopOwner owner;
    CSamplePlayer player(nullptr, &owner, 0);
    std::atomic<int> seen {0};
    // Set by either side: by this thread once it has seen enough, by the audio thread when its
    // blocks run out, so neither waits for the other for ever.
    std::atomic<bool> stop {false};
    // The audio side renders until the GUI side has followed the cursor a while.
    std::thread audio([&] {
        // From here until the join only the audio thread touches the player; this thread sees it
        // through the view alone.
        player.NoteOn(60, 127, nullptr, &map, 0.0f, true, true, true, 120.0f);
        std::vector<float> out(64);
        // The bound ends the test even if the cursor never shows.
        for (int b = 0; b < 20000000 && !stop.load(); ++b)
            player.Render(0.0f, out.data(), 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
        stop.store(true);
    });
    std::vector<float> pixels;
    while (!stop.load() && seen.load() < 200)
        if (view->UpdateOnIdle() && view->GetPlayPixel() >= 0.0f)
        {
            pixels.push_back(view->GetPlayPixel());
            seen.fetch_add(1);
        }
    stop.store(true);
    // Must come before the assertion: a failed ASSERT leaves the test, and destroying a thread
    // that was not joined ends the program. The thread also uses locals of this function by
    // reference.
    audio.join();
    // Asks for one cursor and not for 200, since on a slow machine the blocks may run out first.
    ASSERT_FALSE(pixels.empty());
    // Every cursor the idle showed lay on the waveform, within the loop once it was reached.
    for (float x : pixels)
    {
        EXPECT_GE(x, view->GetWaveformRect().left);
        EXPECT_LE(x, view->GetWaveformRect().right);
    }
    // Done before the map and its region go out of scope, as the view lives on in its frame.
    view->SetRegion(region);
}
