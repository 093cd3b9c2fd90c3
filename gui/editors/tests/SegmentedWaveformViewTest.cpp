// The segmented waveform view built by the skin factory on a VA oscillator: its 57 bound keys, the
// shown wave's own segment count and lengths, handles on the drawn curve, boundary drags that keep
// the pair's total, fixed outer ends, Control joining the wrap-around levels, one history entry per
// drag, the wave buttons, the settings menu, and the partial-preset save (a failed write is an
// error and is not listed, a saved-over file is listed once) and load; golden images.
#include "gui/editors/SegmentedWaveformView.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/editors/PartialPresetFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/MessageBox.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/CommandHistory.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/TestFolders.h"

using namespace displaystest;
namespace fs = std::filesystem;
using SW = CSegmentedWaveformView;

namespace
{
// Colours, macro values and styles for the test skin. The element in kElement refers to the
// colours and to the styles On and Off by name, so renaming one here means changing its attribute
// there as well.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Fill" color="52B6E696"/><Color name="ModulatorColor" color="F2A440FF"/>
  <Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/><Color name="Grid" color="788CAA60"/>
  <Color name="Highlight" color="96D6FFFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/><Macro name="PointRectSize" value="3"/>
  <Macro name="GraphTextHeight" value="12"/></MacroVariables>
<Styles><Style name="On" backColor="Accent" frameColor="Accent" foreColor="Panel" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="11" textAlign="Center"/>
<Style name="Off" backColor="Raised" frameColor="Outline" foreColor="Text" lineWidth="1" topLeftRadius="3"
 topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3" fontFamily="DejaVu Sans" fontSize="11" textAlign="Center"/>
</Styles>)";

// The view is 288 by 96 at (8, 8), which leaves an even margin of 8 in the fixture's 304 by 112
// frame.
const char* const kElement = R"(<CTemplate name="CSegmentedWaveformView"><CSegmentedWaveformView left="8" top="8"
 right="296" bottom="104" lineColor="Accent" lineColor2="Fill" backColor="Panel" frameColor="Outline" axisColor="Grid"
 pointBackColor="Raised" pointFrameColor="Highlight" buttonOnStyle="On" buttonOffStyle="Off"/></CTemplate>)";

// Picks the row of the shown menu whose text is given (none: dismissed) and records the rows.
struct SMenuPicker
{
    // The handler captures this and sits in a global hook, so a picker must outlive the menu it
    // answers and must not be copied. The destructor clears the hook rather than restoring an
    // earlier handler, so pickers belong in separate scopes and not inside one another.
    explicit SMenuPicker(std::string pick) : text(std::move(pick))
    {
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            // The rows describe the latest menu only, while shown keeps counting over the picker's
            // life.
            rows.clear();
            Collect(menu.rows);
            ++shown;
            return Find(menu.rows);
        };
    }
    ~SMenuPicker() { PlatformHooks::menuHandler() = nullptr; }
    // Flattens the menu depth first, with a submenu's rows right after their parent. Offers
    // therefore finds a row at any depth but cannot tell which submenu holds it.
    void Collect(const std::vector<CNativeMenu::Row>& list)
    {
        for (const auto& row : list)
        {
            rows.push_back(row.separator ? std::string("-") : row.text);
            if (row.hasSubmenu)
                Collect(row.submenu);
        }
    }
    // Depth-first search where the first match wins. A row with a negative id is not returned even
    // when its text matches, but its submenu is still searched. The result -1 is what the handler
    // hands back for a dismissed menu.
    int32_t Find(const std::vector<CNativeMenu::Row>& list) const
    {
        for (const auto& row : list)
        {
            if (!row.separator && row.text == text && row.id >= 0)
                return row.id;
            // 0 is a valid id, so a hit in the submenu is tested with >= 0 and not for being
            // non-zero.
            if (row.hasSubmenu)
                if (int32_t id = Find(row.submenu); id >= 0)
                    return id;
        }
        return -1;
    }
    bool Offers(const std::string& row) const { return std::find(rows.begin(), rows.end(), row) != rows.end(); }
    std::string text;
    std::vector<std::string> rows;
    int shown = 0;
};

// A global because the message box handler is a plain function that captures nothing. SetUp puts
// it back to 0 for each test.
int g_errorBoxes = 0;
int CountBoxes(const SMessageBoxRequest& request, void*)
{
    // Only error boxes are counted. Any box, whatever its icon, is answered Yes, so a question put
    // during a save does not stop the test.
    if (request.icon == kMessageBoxIconError)
        ++g_errorBoxes;
    return kMessageBoxResultYes;
}

class SegmentedWaveformViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The builders are registered before the skin is loaded and unregistered after it is
        // released in TearDown, so they are present for as long as the loaded skin is.
        RegisterEditorBuilders();
        skin = std::make_unique<skintest::STestSkin>("segmented", "Segmented",
                                                     std::string("<Interfaces>") + kElement + "</Interfaces>" +
                                                         kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        osc = AddModule(CT_VA_OSCILLATOR);
        // A fatal failure here makes the test framework skip the test body but still run TearDown,
        // so TearDown has to cope with a half-finished SetUp.
        ASSERT_NE(osc, nullptr);
        g_errorBoxes = 0;
        SetMessageBoxHandler(CountBoxes, nullptr);
    }
    void TearDown() override
    {
        SetMessageBoxHandler(nullptr, nullptr);
        // Answer leaves its handler installed after the test that called it, so it is removed here
        // before the next test can meet it.
        CNewFileSelector::setHandler(nullptr);
        loaded.reset();
        UnregisterEditorBuilders();
        DisplaysTest::TearDown();
    }
    // Covers only the fixture's own frame. A test that makes another frame closes that one itself.
    void CloseViews() override { Close(frame); }
    // Builds the view from the skin template, bound to the oscillator, and adds it to the given
    // frame or else to the fixture's. The frame owns the view afterwards, so callers must not
    // release the result. Failures use EXPECT with an explicit return because ASSERT works only in
    // functions that return void.
    SW* Build(CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("CSegmentedWaveformView");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(osc);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), osc, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr);
        if (!v)
            return nullptr;
        f->addView(v);
        return dynamic_cast<SW*>(v);
    }
    // Wave indices start at 0 and child ids at 1: index 0, the sub wave, is w1, and index 2 is w3.
    // Any other index also ends at w3, so callers keep to 0 to 2.
    CChunkInstance* WaveNode(int wave) const
    {
        return dynamic_cast<CContainerChunkInstance*>(osc)->FindChild(wave == 0 ? "w1" : wave == 1 ? "w2" : "w3");
    }
    // A wave's chain: length, start level, end level and curve per segment.
    void SetWave(int wave, const std::vector<std::array<float, 4>>& chain)
    {
        CChunkInstance* w = WaveNode(wave);
        // The count is stored as one less than the number of segments, on a scale of 127. Three
        // segments write 2/127, which reads back as the integer 2. The chain needs at least one
        // entry, since the size is unsigned and an empty one would wrap round.
        Set(w, "ns", float(chain.size() - 1) / 127.0f);
        // Only the segments in the chain are written. Later ones keep their old values and are
        // left out by the count alone.
        for (size_t k = 0; k < chain.size(); ++k)
        {
            // Parameter ids count from 1, so k = 0 writes 1l, 1i, 1f and 1s.
            const std::string n = std::to_string(k + 1);
            Set(w, (n + "l").c_str(), chain[k][0]);
            Set(w, (n + "i").c_str(), chain[k][1]);
            Set(w, (n + "f").c_str(), chain[k][2]);
            Set(w, (n + "s").c_str(), chain[k][3]);
        }
    }
    // Uses the same scale of 127 as the segment count. With a view already built, the tests call
    // Reload afterwards, before they rely on what it shows.
    void ShowWave(int wave) { Set(osc, "cw", float(wave) / 127.0f); }
    // The segment counts from 0 while the id counts from 1: Value(0, 1, 'f') reads 2f of child w1.
    float Value(int wave, int segment, char field) const
    {
        return WaveNode(wave)->FindParameter((std::to_string(segment + 1) + field).c_str())->GetScaledValue();
    }
    // Gives 0 when the editor has no history. The tests compare it before and after an action, so
    // only the difference matters.
    int HistoryCount() const
    {
        CCommandHistory* h = fixture->editor->GetHistory();
        return h ? h->GetIndex() + 1 : 0;
    }
    // Plays a complete gesture on one handle: enter, hover, press, move, release, leave. Handles
    // are numbered three to a segment, in the order start, curve, end, so handle 3 * k + 1 bends
    // segment k. The offsets are in view pixels, and a negative dy moves up.
    void Drag(SW* view, int point, float dx, float dy, int modifiers = 0)
    {
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        view->onMouseEntered(inside, CButtonState());
        // The handle rectangles come from the graph, so it is brought up to date before one of
        // them is read.
        view->UpdateGraph(0);
        // Handle rectangles are in the coordinates of the offscreen image, while mouse events take
        // view coordinates.
        CPoint at = view->OffscreenToView(view->GetPointRect(point).getCenter());
        view->onMouseMoved(at, CButtonState());
        // Makes sure the intended handle is hit and not a neighbour lying over it. A failure
        // leaves only this function, and the calling test carries on.
        ASSERT_EQ(view->GetHoveredPoint(), point);
        view->onMouseDown(at, Left(modifiers));
        CPoint to(at.x + dx, at.y + dy);
        view->onMouseMoved(to, Left(modifiers));
        view->onMouseUp(to, Left(modifiers));
        view->onMouseExited(to, CButtonState());
        Reload(view);
    }
    // The list is looked up by the chunk name of the first wave's node. It can be null, so callers
    // check it before use.
    const std::vector<std::string>* PartialPresets() const
    {
        return GetPresetManager()->GetPartialPresetFiles(WaveNode(0)->GetParameterChunk()->GetName());
    }
    void Answer(const std::string& path)
    {
        // The path is captured by value because the handler runs later, when the menu command
        // opens the selector. It answers every selector until the next Answer or TearDown.
        CNewFileSelector::setHandler([path](const CNewFileSelector&, std::vector<std::string>& chosen) {
            chosen.push_back(path);
            return true;
        });
    }

    // Declared before loaded, which is built from this skin's folder, so it is also destroyed
    // after it.
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* osc = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 304, 112)};
};
}  // namespace

TEST_F(SegmentedWaveformViewTest, TheElementBindsTheOscillatorsKeysAndItsThreeWaves)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetParameterCount(), SW::kParameterCount);
    // The oscillator's own six keys come first, followed by one block per wave. A block holds ns
    // and four keys for each of four segments, which is 17, and 6 + 3 * 17 gives 57.
    const char* own[] = {"wi", "zi", "p1", "ss", "al", "cw"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(view->GetParameterAt(i)->GetId(), own[i]) << i;
    for (int w = 0; w < 3; ++w)
    {
        EXPECT_STREQ(view->GetParameterAt(SW::kFirstWave + SW::kPerWave * w)->GetId(), "ns");
        // The three waves use the same ids, so an id alone cannot show which wave a key belongs
        // to. The owner does.
        EXPECT_EQ(view->GetParameterAt(SW::kFirstWave + SW::kPerWave * w)->GetOwner(), WaveNode(w));
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
            {
                // Indexing the literal picks one letter: k = 1 and j = 2 give 2f.
                const std::string key = std::to_string(k + 1) + "lifs"[j];
                CParameter* p = view->GetParameterAt(SW::IndexOf(w, k, j));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->GetId(), key);
                EXPECT_EQ(p->GetOwner(), WaveNode(w));
            }
    }
    EXPECT_TRUE(view->isTypeOf("CSegmentedWaveformView"));
    EXPECT_TRUE(view->isTypeOf("CBaseDisplay"));
    CView* copy = view->newCopy();
    ASSERT_NE(copy, nullptr);
    // newCopy hands over a reference of its own. The copy was never added to a frame, so the test
    // has to release it.
    copy->forget();
}

TEST_F(SegmentedWaveformViewTest, TheShownWaveIsDrawnFromItsOwnSegmentsWithHandlesOnTheCurve)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    // The sub wave has one segment, wave 1 three: the view follows the shown wave.
    SetWave(0, {{1.0f, 0.0f, 1.0f, 0.5f}});
    SetWave(1, {{0.25f, 0.5f, 1.0f, 0.5f}, {0.25f, 1.0f, 0.0f, 0.5f}, {0.3f, 0.0f, 0.5f, 0.5f}});
    ShowWave(1);
    Reload(view);
    view->UpdateGraph(0);
    EXPECT_EQ(view->GetCurrentWave(), 1);
    // Three segments with a start, a curve and an end handle each.
    ASSERT_EQ(view->GetPointCount(), 9);
    const int W = view->GetGraphWidth();
    ASSERT_GT(W, 40);
    // One value per graph column, from -1 to 1. The pointer is read again in the last loop after
    // further UpdateGraph calls, so this test relies on the view keeping the same buffer.
    const float* curve = view->GetCurveValues();
    // Levels 0..1 read -1..1; straight segments (the middle curve) pass their middles half way.
    EXPECT_NEAR(curve[0], 0.0f, 0.02f);
    // Column 0.125 W is the middle of the first segment, which spans 0 to 0.25. Half way from
    // level 0.5 to 1.0 is 0.75, and that reads 0.5 on the scale from -1 to 1.
    EXPECT_NEAR(curve[int(0.125f * W)], 0.5f, 0.03f);
    EXPECT_NEAR(curve[int(0.375f * W)], 0.0f, 0.03f);
    // The lengths sum to 0.8: the last value holds to the right edge.
    for (int x = int(0.82f * W); x < W; ++x)
        ASSERT_NEAR(curve[x], 0.0f, 0.02f) << x;
    ShowWave(0);
    Reload(view);
    view->UpdateGraph(0);
    EXPECT_EQ(view->GetPointCount(), 3);

    // Bent segments of both curve types: every handle sits on the drawn curve.
    for (int type = 0; type < 2; ++type)
    {
        Set(osc, "al", float(type));
        // Curve values well away from 0.5 on both sides, one on a rising and one on a falling
        // segment, so a handle placed on the straight line would miss the curve.
        SetWave(2, {{0.5f, 0.0f, 1.0f, 0.15f}, {0.5f, 1.0f, 0.2f, 0.85f}});
        ShowWave(2);
        Reload(view);
        view->UpdateGraph(0);
        ASSERT_EQ(view->GetPointCount(), 6);
        const CRect g = view->GetGraphRect();
        for (int i : {1, 4})
        {
            const CPoint c = view->GetPointRect(i).getCenter();
            const int column = std::clamp(int(c.x - g.left), 0, W - 1);
            // Maps a curve value to a y position: -1 is the bottom edge and 1 the top. Since y
            // grows downwards, top - bottom is negative. A value of 0.5 lies three quarters of the
            // way up.
            const float y = float(g.bottom) + (curve[column] + 1.0f) * 0.5f * float(g.top - g.bottom);
            EXPECT_NEAR(c.y, y, 0.5) << "type " << type << " handle " << i;
        }
    }
}

TEST_F(SegmentedWaveformViewTest, BoundariesSlideWithinTheirPairAndTheOuterEndsStay)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    SetWave(0, {{0.4f, 0.0f, 1.0f, 0.5f}, {0.3f, 1.0f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.0f, 0.5f}});
    ShowWave(0);
    Reload(view);
    // Handle 3 is the start of segment 1 and handle 5 its end, so the pairs are segments 0 and 1,
    // and 1 and 2. Moves of 400 pixels exceed the view's width and run into the limits. The small
    // ones stop between them.
    const struct
    {
        int point;  // the start of segment 1 or the end of segment 1
        float dx;
        int left;   // the segment left of the boundary
    } cases[] = {{3, 400.0f, 0}, {3, -400.0f, 0}, {5, 400.0f, 1}, {5, -400.0f, 1}, {5, 17.0f, 1}, {3, -9.0f, 0}};
    for (const auto& c : cases)
    {
        // Each case starts from the same lengths, since the drag before it has moved a boundary.
        // The pair then totals 0.7 for handle 3 and 0.6 for handle 5.
        SetWave(0, {{0.4f, 0.0f, 1.0f, 0.5f}, {0.3f, 1.0f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.0f, 0.5f}});
        Reload(view);
        const float sum = Value(0, c.left, 'l') + Value(0, c.left + 1, 'l');
        // Taken after the wave is set up, so only entries made by the drag count.
        const int history = HistoryCount();
        Drag(view, c.point, c.dx, 0.0f);
        EXPECT_EQ(HistoryCount(), history + 1) << c.point << " " << c.dx;
        EXPECT_NEAR(Value(0, c.left, 'l') + Value(0, c.left + 1, 'l'), sum, 1e-3f) << c.point << " " << c.dx;
        // No segment of the pair may shrink below a length of 0.01, however far the pointer goes.
        // The small allowance covers rounding.
        EXPECT_GE(Value(0, c.left, 'l'), 0.01f - 1e-4f);
        EXPECT_GE(Value(0, c.left + 1, 'l'), 0.01f - 1e-4f);
    }
    // The first start and the last end move only vertically.
    SetWave(0, {{0.4f, 0.0f, 1.0f, 0.5f}, {0.3f, 1.0f, 0.2f, 0.5f}, {0.3f, 0.2f, 0.0f, 0.5f}});
    Reload(view);
    Drag(view, 0, 60.0f, -20.0f);
    // Handle 8 is the end of segment 2, the last one. Both outer levels start at 0, so a rise
    // shows that the upward part of the drag took effect while the sideways part was ignored.
    Drag(view, 8, -60.0f, -20.0f);
    EXPECT_NEAR(Value(0, 0, 'l'), 0.4f, 1e-3f);
    EXPECT_NEAR(Value(0, 2, 'l'), 0.3f, 1e-3f);
    EXPECT_GT(Value(0, 0, 'i'), 0.0f);
    EXPECT_GT(Value(0, 2, 'f'), 0.0f);
}

TEST_F(SegmentedWaveformViewTest, ControlJoinsTheLinkedLevelAcrossTheCycle)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    SetWave(1, {{0.5f, 0.2f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.7f, 0.5f}});
    ShowWave(1);
    Reload(view);
    // Without Control the last end stays where it is.
    Drag(view, 0, 0.0f, -10.0f);
    EXPECT_NEAR(Value(1, 1, 'f'), 0.7f, 1e-3f);
    // With Control the first start takes the last end along: the cycle wraps without a step.
    Drag(view, 0, 0.0f, -10.0f, kControl);
    // Before this drag the two levels were well apart, the end at 0.7 and the start raised from
    // 0.2, so they can agree only because the end was taken along.
    EXPECT_NEAR(Value(1, 1, 'f'), Value(1, 0, 'i'), 1e-3f);
    // And a segment end takes the next segment's start.
    Drag(view, 2, 0.0f, 15.0f, kControl);
    // Both levels began at 1.0. The drag lowers the end of segment 0, so they would differ now if
    // the start of segment 1 had stayed behind.
    EXPECT_NEAR(Value(1, 1, 'i'), Value(1, 0, 'f'), 1e-3f);
    // The curve handle of a rising segment rises with the pointer, of a falling one it falls.
    SetWave(1, {{0.5f, 0.0f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.0f, 0.5f}});
    Reload(view);
    Drag(view, 1, 0.0f, -12.0f);
    Drag(view, 4, 0.0f, -12.0f);
    // Both drags go up by the same amount, yet the curve value falls on the rising segment and
    // grows on the falling one. The sign of the change depends on the segment's direction.
    EXPECT_LT(Value(1, 0, 's'), 0.5f);
    EXPECT_GT(Value(1, 1, 's'), 0.5f);
}

TEST_F(SegmentedWaveformViewTest, TheWaveButtonsShowAnotherWaveAndTheCurrentOneDoesNothing)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    ShowWave(1);
    Reload(view);
    const int history = HistoryCount();
    CPoint current = view->OffscreenToView(view->GetButtonRect(1).getCenter());
    view->onMouseMoved(current, CButtonState());
    // The button of the wave already shown is not a zone, so a press on it changes neither the
    // parameter nor the history.
    EXPECT_EQ(view->GetZone(), SW::kZoneNone);
    view->onMouseDown(current, Left());
    view->onMouseUp(current, Left());
    EXPECT_EQ(osc->FindParameter("cw")->GetIntValue(), 1);
    EXPECT_EQ(HistoryCount(), history);
    // The order matters because the current wave's button does not react. Starting from wave 1,
    // each step picks a wave other than the one shown.
    const struct
    {
        int wave;
        int zone;
    } cases[] = {{2, SW::kZoneWave2}, {0, SW::kZoneSubWave}, {1, SW::kZoneWave1}};
    for (const auto& c : cases)
    {
        CPoint at = view->OffscreenToView(view->GetButtonRect(c.wave).getCenter());
        view->onMouseMoved(at, CButtonState());
        EXPECT_EQ(view->GetZone(), c.zone);
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
        EXPECT_EQ(osc->FindParameter("cw")->GetIntValue(), c.wave);
        // There is no Reload between the click and this check, so the view has to follow its own
        // button at once.
        EXPECT_EQ(view->GetCurrentWave(), c.wave);
    }
}

TEST_F(SegmentedWaveformViewTest, TheMenuOffersPasteOnlyAfterACopyAndActsOnTheShownWave)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    ShowWave(2);
    Reload(view);
    {
        SMenuPicker picker("");
        view->ShowSettingsMenu(CPoint(20, 20));
        ASSERT_EQ(picker.shown, 1);
        ASSERT_FALSE(picker.rows.empty());
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(picker.rows.front().rfind("Edit ", 0), 0u) << picker.rows.front();
        EXPECT_NE(picker.rows.front().find("Wave 2"), std::string::npos) << picker.rows.front();
        for (const char* row : {"Curve Type", "1st Order Step", "2nd Order Step", "Reset Waveform", "Copy Waveform",
                                "Save Waveform"})
            EXPECT_TRUE(picker.Offers(row)) << row;
        EXPECT_FALSE(picker.Offers("Paste Waveform"));
    }
    SetWave(2, {{0.6f, 0.1f, 0.9f, 0.3f}, {0.4f, 0.9f, 0.1f, 0.6f}});
    Reload(view);
    {
        SMenuPicker picker("Copy Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    // Pasted onto another wave after showing it, as one undoable step.
    ShowWave(0);
    Reload(view);
    const int history = HistoryCount();
    {
        SMenuPicker picker("Paste Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
        EXPECT_TRUE(picker.Offers("Paste Waveform"));
    }
    // A paste writes the segment count and the values of several segments, yet it must be undone
    // in one step.
    EXPECT_EQ(HistoryCount(), history + 1);
    EXPECT_NEAR(Value(0, 0, 'l'), 0.6f, 1e-3f);
    EXPECT_NEAR(Value(0, 1, 'f'), 0.1f, 1e-3f);
    // Two segments are stored as 1, and the single segment after a reset, checked below, as 0.
    EXPECT_EQ(WaveNode(0)->FindParameter("ns")->GetIntValue(), 1);
    {
        SMenuPicker picker("2nd Order Step");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    EXPECT_EQ(osc->FindParameter("al")->GetIntValue(), 1);
    {
        SMenuPicker picker("Reset Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    EXPECT_EQ(WaveNode(0)->FindParameter("ns")->GetIntValue(), 0);
    // Wave 2, the source of the copy, keeps its first length of 0.6, so neither the paste nor the
    // reset reached beyond the shown wave.
    EXPECT_NEAR(Value(2, 0, 'l'), 0.6f, 1e-3f);
}

TEST_F(SegmentedWaveformViewTest, SavedWavesAreListedOnceAndAFailedSaveIsAnErrorNotAnEntry)
{
    SW* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(GetPresetManager(), nullptr);
    ShowWave(0);
    Reload(view);
    char user[kMaxPath] = {};
    GetFolderPath(user, sizeof(user), kFolderUserPartialPresets);
    fs::create_directories(ToSystemPath(user));
    GetPresetManager()->AddPartialPresets(user);
    char folder[kMaxPath] = {};
    ASSERT_TRUE(Preset()->GetPartialPresetFolder(WaveNode(0), folder, sizeof(folder), true));
    const fs::path root(ToSystemPath(folder));
    EXPECT_EQ(root.filename(), "Segmented Waveform");
    // The folder below the preset root becomes the entry's category, as the check on Leads shows.
    // It has to exist before the save, because saving does not create missing folders.
    fs::create_directories(root / "Leads");
    const std::string path = (root / "Leads" / "Saw Sub.vlpp").string();
    // The list may be null before the first save, which counts as empty. Later checks compare with
    // this number, so presets already listed do no harm.
    const size_t before = PartialPresets() ? PartialPresets()->size() : 0;
    SetWave(0, {{0.7f, 0.0f, 1.0f, 0.2f}, {0.3f, 1.0f, 0.0f, 0.8f}});
    Answer(path);
    {
        SMenuPicker picker("Save Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    ASSERT_TRUE(fs::exists(path));
    ASSERT_NE(PartialPresets(), nullptr);
    ASSERT_EQ(PartialPresets()->size(), before + 1);
    // A newly saved file is expected at the end of the list.
    EXPECT_EQ(PartialPresetEntryPath(PartialPresets()->back()), path);
    EXPECT_EQ(PartialPresetEntryCategory(PartialPresets()->back()), "Leads");
    // Saving over the same file lists it only once.
    {
        SMenuPicker picker("Save Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    EXPECT_EQ(PartialPresets()->size(), before + 1);
    EXPECT_EQ(g_errorBoxes, 0);
    // A folder that is not there: the write fails, says so, and nothing is listed.
    Answer((root / "missing" / "deeper" / "Lost.vlpp").string());
    {
        SMenuPicker picker("Save Waveform");
        view->ShowSettingsMenu(CPoint(20, 20));
    }
    // Exactly one error box. The two saves before it showed none, as checked above.
    EXPECT_EQ(g_errorBoxes, 1);
    EXPECT_EQ(PartialPresets()->size(), before + 1);
    EXPECT_FALSE(fs::exists(root / "missing" / "deeper" / "Lost.vlpp"));

    // The saved wave loads back under "Load Waveform", in its category, as one undoable step.
    SetWave(0, {{1.0f, 0.5f, 0.5f, 0.5f}});
    Reload(view);
    // The wave now has a single flat segment, so the load has to bring back the segment count as
    // well as the values.
    const int history = HistoryCount();
    {
        // The row shows the file name without its extension. It is nested under Load Waveform and
        // Leads, and the picker finds it by descending into submenus.
        SMenuPicker picker("Saw Sub");
        view->ShowSettingsMenu(CPoint(20, 20));
        EXPECT_TRUE(picker.Offers("Load Waveform"));
        EXPECT_TRUE(picker.Offers("Leads"));
    }
    EXPECT_EQ(HistoryCount(), history + 1);
    EXPECT_EQ(WaveNode(0)->FindParameter("ns")->GetIntValue(), 1);
    EXPECT_NEAR(Value(0, 0, 'l'), 0.7f, 1e-3f);
    EXPECT_NEAR(Value(0, 1, 's'), 0.8f, 1e-3f);
}

TEST_F(SegmentedWaveformViewTest, AViewTooSmallForItsButtonsDrawsAndPointsAtNothing)
{
    SOffscreenFrame tiny(CRect(0, 0, 40, 40));
    SW* view = Build(tiny.frame);
    ASSERT_NE(view, nullptr);
    // Shrunk to 18 by 10 only after it has been built, so the graph has to be worked out again for
    // the new size.
    view->setViewSize(CRect(2, 2, 20, 12));
    view->UpdateGraph(0);
    EXPECT_EQ(view->GetPointCount(), 0);
    tiny.platform->render(true);
    // (5, 5) lies inside the shrunken view, so the press does reach it. Nothing is checked after
    // the render and the click: the test is that both get through without a graph.
    CPoint p(5, 5);
    view->onMouseDown(p, Left());
    view->onMouseUp(p, Left());
    tiny.frame->close();
    // The frame has been closed by hand, so the pointer is cleared to keep anything from using it
    // again.
    tiny.frame = nullptr;
}

TEST_F(SegmentedWaveformViewTest, GoldenWaveAtBothScales)
{
    // The lengths add up to 1.0 and the last end level equals the first start level of 0.5, so the
    // picture fills the graph and the cycle closes without a step.
    SetWave(1, {{0.3f, 0.5f, 1.0f, 0.25f}, {0.2f, 1.0f, 0.15f, 0.7f}, {0.3f, 0.15f, 0.0f, 0.5f},
                {0.2f, 0.0f, 0.5f, 0.35f}});
    ShowWave(1);
    for (double scale : {1.0, 2.0})
    {
        // Each scale gets a frame and a view of its own, and the larger one is also built with the
        // hiRes flag set.
        SOffscreenFrame f(CRect(0, 0, 304, 112), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        SW* view = Build(f.frame, scale > 1);
        ASSERT_NE(view, nullptr);
        Reload(view);
        CPoint inside(60, 40);
        // The pointer enters before rendering, so the stored images show the view as it looks with
        // the mouse over it.
        view->onMouseEntered(inside, CButtonState());
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "segmented_waveform@2x" : "segmented_waveform");
        f.frame->close();
        f.frame = nullptr;
    }
}
