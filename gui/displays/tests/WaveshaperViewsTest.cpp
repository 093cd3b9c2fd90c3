// The waveshaper views and editor built from a test skin: the built-in curve is the module's own
// shaping over a graph of any width, the live input band; the user curve's segments, snapping,
// splitting and linking, a damaged segment count; the switch to the user curve and the two curve
// conversions with their single undo; golden images at 100 % and 200 %.
#include "gui/displays/WaveshaperViews.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "dsp/WaveshaperCurves.h"
#include "engine/MidiEvents.h"
#include "gui/framework/CommandHistory.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"

#include <array>
#include <cmath>

using namespace displaystest;

namespace
{
// Both SetUp, which turns each row into a skin template, and the golden test, which builds each
// row, read this table. The two views are 144 x 96 with 8 pixels between them, and the 312 x 112
// golden frame leaves a margin of 8 on all sides, so a changed rectangle also needs a changed
// frame and new golden images.
const SPanelItem kShaperPanel[] = {
    {"CWaveshaperView", CRect(8, 8, 152, 104), ""},
    {"CWaveshaperCurveView", CRect(160, 8, 304, 104), ""},
};

class WaveshaperViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        std::string templates;
        for (const SPanelItem& item : kShaperPanel)
            templates += Element(item.element, item.rect, item.extra);
        // The order matters: the skin's folder has to exist before it can be loaded from. The
        // templates carry the element names of kShaperPanel, and Build looks them up by those
        // names.
        skin = std::make_unique<skintest::STestSkin>("shaper", "Shaper",
                                                     "<Interfaces>" + templates + "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        shaper = AddModule(CT_WAVESHAPER);
        ASSERT_NE(shaper, nullptr);
    }
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // Returns null after a recorded failure instead of stopping the test, since a fatal assertion
    // cannot be used in a function that returns a value; callers therefore check the result with
    // ASSERT_NE. Null also comes back when the element built some other class than View, though
    // the view is already in the frame by then. The frame takes over the reference, so callers
    // must not forget the view.
    template <class View>
    View* Build(const char* element, CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(element);
        EXPECT_NE(t, nullptr) << element;
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(shaper);
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, fixture->editor.get(), shaper, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr) << element;
        if (!v)
            return nullptr;
        f->addView(v);
        return dynamic_cast<View*>(v);
    }
    // The key has to exist: the found parameter is used without a check.
    float Value(const std::string& key) const { return shaper->FindParameter(key.c_str())->GetScaledValue(); }
    // Records count from 0 in the tests and from 1 in the keys: Key(0, 'l') is "1l" and Key(31,
    // 's') is "32s".
    static std::string Key(int k, char field) { return std::to_string(k + 1) + field; }
    // Each row is one segment: length, start level, end level, shape, in the order of the key
    // letters l, i, f, s. "ns" holds the index of the last segment over 127, so three rows store
    // 2/127 and read back as the integer 2. The chain needs at least one row, as size() - 1 would
    // wrap on an empty one, and at most 32, the number of records with keys. Records past the
    // chain keep their old values.
    void SetChain(const std::vector<std::array<float, 4>>& chain)
    {
        Set(shaper, "ns", float(chain.size() - 1) / 127.0f);
        for (size_t k = 0; k < chain.size(); ++k)
            for (int f = 0; f < 4; ++f)
                Set(shaper, Key(int(k), "lifs"[f]).c_str(), chain[k][size_t(f)]);
    }
    // A switch turned by its control, as the user does it: one edit through the node's editor.
    void Switch(CBaseControl* view, int entry, float value)
    {
        // The entry is selected first because the edit and the value that follow carry no index of
        // their own. The value lies between beginEdit and endEdit so that whatever the node's
        // editor changes in answer falls into the same edit, which the undo test relies on.
        view->SelectParameter(entry);
        view->beginEdit();
        view->setValue(value);
        view->NotifyValueChanged();
        view->endEdit();
        Reload(view);
    }
    // Points come three to a segment: start, shape handle, end. Segment k, from 0, has points 3k,
    // 3k + 1 and 3k + 2, so point 5 is the end of the second segment. Offsets are in view pixels
    // with y downwards: a negative dy raises a level. The fatal check inside leaves only this
    // helper, and the calling test goes on.
    void Drag(CBaseDisplay* view, int point, float dx, float dy, int modifiers = 0)
    {
        CPoint inside(view->getViewSize().left + 2, view->getViewSize().top + 2);
        view->onMouseEntered(inside, CButtonState());
        // The graph is brought up to date before the point's rectangle is asked for, or the mouse
        // would aim at where the point was before the last parameter change.
        view->UpdateGraph(0);
        CPoint at = view->OffscreenToView(view->GetPointRect(point).getCenter());
        view->onMouseMoved(at, CButtonState());
        ASSERT_EQ(view->GetHoveredPoint(), point);
        view->onMouseDown(at, Left(modifiers));
        CPoint to(at.x + dx, at.y + dy);
        view->onMouseMoved(to, Left(modifiers));
        view->onMouseUp(to, Left(modifiers));
        view->onMouseExited(to, CButtonState());
        Reload(view);
    }
    CCommandHistory* History() const { return fixture->editor->GetHistory(); }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* shaper = nullptr;
    // Wide enough for the 1300 pixel view of the width test.
    SOffscreenFrame frame {CRect(0, 0, 1400, 200)};
};
}  // namespace

// The order of the keys is checked as well as their presence, since other tests select by index:
// entry 0 is "tp" in one view and "pl" in the other, and entry 5 of the user curve is "ns". The
// total of 134 is 6 single keys plus 32 records of 4.
TEST_F(WaveshaperViewsTest, EachElementBuildsItsClassBoundToItsKeys)
{
    auto* curve = Build<CWaveshaperView>("CWaveshaperView");
    auto* user = Build<CWaveshaperCurveView>("CWaveshaperCurveView");
    ASSERT_NE(curve, nullptr);
    ASSERT_NE(user, nullptr);
    const char* keys[] = {"tp", "dr", "dc", "sm", "am", "vl"};
    ASSERT_EQ(curve->GetParameterCount(), 6);
    // A missing parameter is compared as an empty string, so it is reported with its index instead
    // of crashing the test.
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(curve->GetParameterAt(i) ? curve->GetParameterAt(i)->GetId() : "", keys[i]) << i;
    std::vector<std::string> expected = {"pl", "rn", "xq", "yq", "sg", "ns"};
    for (int k = 0; k < 32; ++k)
        for (char f : {'l', 'i', 'f', 's'})
            expected.push_back(Key(k, f));
    ASSERT_EQ(user->GetParameterCount(), 134);
    for (int i = 0; i < 134; ++i)
        EXPECT_EQ(user->GetParameterAt(i) ? std::string(user->GetParameterAt(i)->GetId()) : "", expected[size_t(i)]) << i;
    EXPECT_FALSE(curve->isTypeOf("CAntialiasedControl"));
    EXPECT_TRUE(user->isTypeOf("CBaseDisplay"));
    EXPECT_NE(dynamic_cast<CWaveshaperEditor*>(EditorOf(shaper)), nullptr);
    for (CView* v : {static_cast<CView*>(curve), static_cast<CView*>(user)})
    {
        // The copy is never added to a frame, so its one reference is released here.
        CView* copy = v->newCopy();
        ASSERT_NE(copy, nullptr);
        copy->forget();
    }
}

TEST_F(WaveshaperViewsTest, TheBuiltInCurveIsTheModulesShapingOverAGraphOfAnyWidth)
{
    auto* view = Build<CWaveshaperView>("CWaveshaperView");
    ASSERT_NE(view, nullptr);
    Set(shaper, "tp", 3.0f);
    Set(shaper, "dr", 0.7f);
    Set(shaper, "dc", 0.2f);
    Reload(view);
    // The graph loses 2 pixels on each side and has two output values per column. Beyond 1024
    // columns that is more than the 2048 samples of the ramp, which is why the expected buffer
    // takes the larger of the two sizes.
    for (float width : {144.0f, 1300.0f})
    {
        view->setViewSize(CRect(0, 0, width, 96));
        frame.platform->render(true);
        const int columns = view->GetColumns();
        EXPECT_EQ(columns, int(view->GetOffscreenRect().getWidth() - 2 * 2.0f)) << width;
        ASSERT_GE(int(view->GetOutput().size()), 2 * columns);
        std::vector<float> ramp(2048), expected(std::max(2048, 2 * columns));
        // The ramp runs from -1 in steps of 1/1024: index 1024 is exactly 0, and the last sample
        // stops one step short of 1.
        for (int k = 0; k < 2048; ++k)
            ramp[size_t(k)] = -1.0f + float(k) / 1024.0f;
        // The parameters are read back rather than repeated as literals, because the comparison
        // below is exact and must use the values as stored. The offset is a quarter of "dc": 0.2
        // gives 0.05.
        ApplyWaveshape(ramp.data(), expected.data(), columns, 3, Value("dr"), 0.25f * Value("dc"), Value("sm"),
                       Value("am"), Value("vl"), 2048);
        for (int i = 0; i < 2 * columns; ++i)
            ASSERT_EQ(view->GetOutput()[size_t(i)], expected[size_t(i)]) << width << " " << i;
    }
}

// The animation setting belongs to the engine and not to this test, so it is put back at the end.
// No fatal check stands between changing and restoring it, so a failed expectation cannot skip the
// restore.
TEST_F(WaveshaperViewsTest, TheLiveBandFollowsTheModulesInputRangeWhileAVoiceSounds)
{
    ASSERT_NE(engine, nullptr);
    const int saved = engine->GetGlobalSetting(kSettingAnimations);
    auto* view = Build<CWaveshaperView>("CWaveshaperView");
    ASSERT_NE(view, nullptr);
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // A note-on for note 60 at velocity 100, followed by one processed block, leaves a voice
    // sounding when the view looks for one.
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    engine->SetGlobalSetting(kSettingAnimations, 2);
    auto* node = static_cast<CWaveshaperChunkInstance*>(shaper);
    // Set after the block has run: no audio is processed between here and the checks, so the exact
    // values can be expected back.
    node->SetInputRange(-0.3f, 0.6f);
    Preset()->GetMasterChunkInstance()->LockTree();
    view->UpdateOnIdle();
    Preset()->GetMasterChunkInstance()->UnlockTree();
    EXPECT_TRUE(view->IsModulationShown());
    EXPECT_EQ(view->GetShownMinimum(), -0.3f);
    EXPECT_EQ(view->GetShownMaximum(), 0.6f);
    frame.platform->render(true);
    engine->SetGlobalSetting(kSettingAnimations, saved);
}

TEST_F(WaveshaperViewsTest, UserCurveSegmentsSnapSplitAndLink)
{
    auto* view = Build<CWaveshaperCurveView>("CWaveshaperCurveView");
    ASSERT_NE(view, nullptr);
    Set(shaper, "tp", 11.0f);
    // A damaged segment count reads the 32 records only.
    for (float ns : {500.0f, -3.0f, NAN, 31.0f})
    {
        // Entry 5 is "ns". The value goes in through the control, without an edit, and the render
        // makes the view draw with whatever count it derived from it.
        view->SelectParameter(5);
        view->setValue(ns);
        view->UpdateGraph(0);
        EXPECT_GE(view->GetSegmentCount(), 1);
        EXPECT_LE(view->GetSegmentCount(), 32);
        frame.platform->render(true);
    }
    // Splitting a segment of 0.4 at its middle: two of 0.2, the first with shape 0.5.
    SetChain({{0.4f, 0.0f, 0.5f, 0.3f}, {0.6f, 0.5f, 1.0f, 0.7f}});
    Reload(view);
    view->UpdateGraph(0);
    const float xs = float(view->GetPointRect(0).getCenter().x), xe = float(view->GetPointRect(2).getCenter().x);
    // Points 0 and 2 are the two ends of the first segment, so the mean of their x is its middle.
    EXPECT_TRUE(view->InsertPoint(0, CPoint((xs + xe) / 2, view->GetGraphRect().top + 10)));
    Reload(view);
    // Two segments have become three, stored as the last index 2. The second half keeps the old
    // shape of 0.3.
    EXPECT_EQ(shaper->FindParameter("ns")->GetIntValue(), 2);
    EXPECT_NEAR(Value("1l"), 0.2f, 0.01f);
    EXPECT_NEAR(Value("2l"), 0.2f, 0.01f);
    EXPECT_EQ(Value("1s"), 0.5f);
    EXPECT_NEAR(Value("2s"), 0.3f, 1e-4f);
    // No point is removed by a right click.
    view->UpdateGraph(0);
    EXPECT_FALSE(view->DeletePoint(2, CPoint()));
    // The first start and the last end move only their levels; a shape never snaps.
    SetChain({{0.5f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.0f, 0.5f}});
    Set(shaper, "xq", 3.0f);
    Set(shaper, "yq", 3.0f);
    Reload(view);
    const float H = float(view->GetGraphRect().getHeight());
    // With "yq" at 3 the levels fall on quarters: 0 raised by 0.22 of the height lands on 0.25.
    // The 30 pixels sideways must leave the length at 0.5.
    Drag(view, 0, 30.0f, -std::round(0.22f * H));
    EXPECT_EQ(Value("1l"), 0.5f);
    EXPECT_FLOAT_EQ(Value("1i"), 0.25f);
    const float W = float(view->GetGraphRect().getWidth());
    // The boundary moves from 0.5 to about 0.77 and snaps to 0.75, which is the new length of the
    // first segment.
    Drag(view, 2, std::round(0.27f * W), 0.0f);
    EXPECT_FLOAT_EQ(Value("1l"), 0.75f);
    Drag(view, 1, 0.0f, -7.0f);
    const float shape = Value("1s");
    // A snapped shape would be a multiple of a quarter, and four times it a whole number.
    EXPECT_NE(shape * 4.0f, std::round(shape * 4.0f));
    // With "sg" on the end of the last segment also moves the start of the first, by as much.
    SetChain({{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.8f, 0.5f}});
    Set(shaper, "sg", 1.0f);
    Set(shaper, "yq", 0.0f);
    Reload(view);
    // Point 5 is the end of the second segment. Its level and the start of the first must fall by
    // the same amount, whatever the 10 pixels come to.
    Drag(view, 5, 0.0f, 10.0f);
    EXPECT_LT(Value("2f"), 0.8f);
    EXPECT_NEAR(0.8f - Value("2f"), 0.5f - Value("1i"), 1e-3f);
}

TEST_F(WaveshaperViewsTest, TheUserCurveCentresTheDriveAndTheTwoFormsConvertWithOneUndo)
{
    auto* view = Build<CWaveshaperCurveView>("CWaveshaperCurveView");
    auto* curve = Build<CWaveshaperView>("CWaveshaperView");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(curve, nullptr);
    // To the user curve: the drive goes to its centre, even when it is already there.
    Set(shaper, "dr", 0.9f);
    Reload(curve);
    // Entry 0 is "tp" and 11 selects the user curve. The drive goes from 0.9 to 64/127, about
    // 0.504. The later switch to 2 shows that other types leave the drive alone.
    Switch(curve, 0, 11.0f);
    EXPECT_FLOAT_EQ(Value("dr"), 64.0f / 127.0f);
    Set(shaper, "dr", 0.9f);
    Reload(curve);
    Switch(curve, 0, 2.0f);
    EXPECT_NEAR(Value("dr"), 0.9f, 1e-4f);

    // Half to full: one segment 0 -> 1 of shape s becomes its mirror and itself.
    SetChain({{1.0f, 0.0f, 1.0f, 0.2f}});
    Set(shaper, "pl", 0.0f);
    Reload(view);
    CCommandHistory* history = History();
    ASSERT_NE(history, nullptr);
    // Counted after the chain is set up, so that only the entries made by the switch are compared.
    const int entries = history->GetCount();
    Switch(view, 0, 1.0f);
    EXPECT_EQ(Value("pl"), 1.0f);
    EXPECT_EQ(shaper->FindParameter("ns")->GetIntValue(), 1);
    // Each half gets length 0.5. The mirror covers levels 0 to 0.5 with shape 1 - 0.2 = 0.8, and
    // the original is squeezed into 0.5 to 1 with its shape unchanged.
    EXPECT_FLOAT_EQ(Value("1l"), 0.5f);
    EXPECT_FLOAT_EQ(Value("1i"), 0.0f);
    EXPECT_FLOAT_EQ(Value("1f"), 0.5f);
    EXPECT_NEAR(Value("1s"), 0.8f, 1e-4f);
    EXPECT_FLOAT_EQ(Value("2l"), 0.5f);
    EXPECT_FLOAT_EQ(Value("2i"), 0.5f);
    EXPECT_FLOAT_EQ(Value("2f"), 1.0f);
    EXPECT_NEAR(Value("2s"), 0.2f, 1e-4f);
    EXPECT_EQ(history->GetCount(), entries + 1);
    // One undo takes back the switch and the curve together.
    ASSERT_TRUE(history->Undo());
    EXPECT_EQ(Value("pl"), 0.0f);
    EXPECT_EQ(shaper->FindParameter("ns")->GetIntValue(), 0);
    EXPECT_FLOAT_EQ(Value("1l"), 1.0f);
    EXPECT_FLOAT_EQ(Value("1f"), 1.0f);
    EXPECT_NEAR(Value("1s"), 0.2f, 1e-4f);

    // Full to half: lengths 0.25, 0.5, 0.25 keep two halves of 0.5.
    SetChain({{0.25f, 0.0f, 0.25f, 0.5f}, {0.5f, 0.25f, 0.75f, 0.4f}, {0.25f, 0.75f, 1.0f, 0.6f}});
    Set(shaper, "pl", 1.0f);
    Reload(view);
    Switch(view, 0, 0.0f);
    EXPECT_EQ(Value("pl"), 0.0f);
    EXPECT_EQ(shaper->FindParameter("ns")->GetIntValue(), 1);
    // The centre cuts the middle segment, leaving 0.25 of it and the last 0.25, each doubled to
    // 0.5. Levels above the centre double their distance from 0.5: 0.75 becomes 0.5, and 1 stays
    // 1.
    EXPECT_FLOAT_EQ(Value("1l"), 0.5f);
    EXPECT_FLOAT_EQ(Value("2l"), 0.5f);
    EXPECT_FLOAT_EQ(Value("1i"), 0.0f);
    EXPECT_FLOAT_EQ(Value("1f"), 0.5f);
    EXPECT_FLOAT_EQ(Value("2f"), 1.0f);

    // More than 16 segments cannot be mirrored: the switch stays off.
    std::vector<std::array<float, 4>> many(17, {1.0f / 17.0f, 0.0f, 1.0f, 0.5f});
    // Mirroring doubles the count: 17 segments would need 34 records, while 16 just fill the 32.
    // "pl" is already 0 from the conversion above, and "ns" must still be 16, the last index of
    // the untouched chain.
    SetChain(many);
    Reload(view);
    Switch(view, 0, 1.0f);
    EXPECT_EQ(Value("pl"), 0.0f);
    EXPECT_EQ(shaper->FindParameter("ns")->GetIntValue(), 16);
}

TEST_F(WaveshaperViewsTest, GoldenWaveshaperPanel)
{
    Set(shaper, "tp", 2.0f);
    Set(shaper, "dr", 0.65f);
    Set(shaper, "sm", 0.3f);
    SetChain({{0.3f, 0.1f, 0.6f, 0.25f}, {0.4f, 0.6f, 0.45f, 0.8f}, {0.3f, 0.45f, 1.0f, 0.5f}});
    Set(shaper, "pl", 1.0f);
    Set(shaper, "xq", 1.0f);
    Set(shaper, "yq", 3.0f);
    // All parameters are set before the views are built, so no reload is needed. Each scale has
    // its own frame and golden image, and the views are built as high resolution only at 2.
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 312, 112), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        for (const SPanelItem& item : kShaperPanel)
            Build<CView>(item.element, f.frame, scale > 1);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "waveshaper_displays@2x" : "waveshaper_displays");
    }
}
