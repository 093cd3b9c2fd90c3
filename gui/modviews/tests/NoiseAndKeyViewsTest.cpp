// The noise LFO's scrolling trace (two columns a tick, the range following "md", zeros without a
// voice) and the key range strip (the band, edge drags that stop at the other key, one click for a
// one-key range), each built by the skin factory and drawn at 100 % and 200 %.
#include "gui/modviews/NoiseView.h"
#include "gui/modviews/PatternKeyView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "engine/MidiEvents.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ModulationSource.h"

using namespace displaystest;
using namespace steppattern;

namespace
{
// The eight colours that kTemplates refers to by name. Fill and Band have an alpha below FF, so
// what lies under them shows through. A colour renamed here has to be renamed in the templates
// too.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Accent" color="52B6E6FF"/>
  <Color name="Fill" color="52B6E696"/><Color name="Outline" color="46546EFF"/><Color name="Text" color="D6DEEBFF"/>
  <Color name="White" color="C8D2E0FF"/><Color name="Black" color="1A2030FF"/><Color name="Band" color="52B6E680"/>
</NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="GraphLineWidth" value="1.5"/>
  <Macro name="RoundRectRadius" value="4"/></MacroVariables>)";

// The Noise view is 200 by 64 pixels. The Keys strip is 384 wide from x = 8, so 128 keys get
// exactly 3 pixels each, and the key positions in the tests rest on that. The two do not overlap
// (72 is above 80), which lets one frame hold both.
const char* const kTemplates =
    R"(<CTemplate name="Noise"><CNoiseView left="8" top="8" right="208" bottom="72" lineColor="Accent" )"
    R"(lineColor2="Fill" backColor="Panel" frameColor="Outline" axisColor="Text"/></CTemplate>)"
    R"(<CTemplate name="Keys"><CPatternKeyView left="8" top="80" right="392" bottom="96" whiteKeyColor="White" )"
    R"(blackKeyColor="Black" highLightColor="Band"/></CTemplate>)";

// Writes a small skin, loads it and builds each view from its template, so attributes, parameters
// and mouse handling are tested together. The noise node feeds the trace and the dialog node feeds
// the key strip; tests change parameters on these nodes and then check what the view makes of
// them.
class NoiseAndKeyViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // Both sets of builders are registered before Build instantiates a template that names
        // their elements.
        RegisterDisplayBuilders();
        RegisterSequencerViewBuilders();
        skin = std::make_unique<skintest::STestSkin>("modviews", "ModViews",
                                                     std::string("<Interfaces>") + kTemplates + "</Interfaces>" +
                                                         kSections);
        // Loads from the folder that the line before has written, so the skin has to be made
        // first.
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        noise = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_NOISE_LFO, -1, true, true);
        ASSERT_NE(noise, nullptr);
        dialog = RootNode()->FindChildOfType(78);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the loaded skin goes before the builders, and the base fixture
        // goes last.
        loaded.reset();
        UnregisterSequencerViewBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // Returns null, with a failed expectation, when the template is missing or yields no view. The
    // tests cast the result and assert on it before use. The node becomes the template's current
    // chunk instance before the view is made from it.
    CView* Build(SOffscreenFrame& f, const char* name, CChunkInstance* node)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate(name);
        EXPECT_NE(t, nullptr) << name;
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(node);
        CView* v = t->InstantiateElement(f.frame, nullptr, fixture->editor.get(), node, Preset(),
                                         f.platform->getScaleFactor() > 1, t->GetElement());
        EXPECT_NE(v, nullptr) << name;
        if (v)
            f.frame->addView(v);
        return v;
    }
    void SetInt(CChunkInstance* node, const char* key, int value)
    {
        CParameter* p = node->FindParameter(key);
        // An ASSERT in a helper leaves only the helper, so after a missing key the calling test
        // goes on with the value unset.
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* noise = nullptr;
    CChunkInstance* dialog = nullptr;
    // Shared by the tests that draw at 100 %. Tests needing another size or scale make a local
    // frame and close it themselves, as CloseViews handles this one only.
    SOffscreenFrame frame {CRect(0, 0, 400, 104)};
};
} // namespace

TEST_F(NoiseAndKeyViewsTest, TheNoiseTraceMovesTwoColumnsATickAndShowsZerosWithoutAVoice)
{
    auto* view = dynamic_cast<CNoiseView*>(Build(frame, "Noise", noise));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->GetParameterAt(0)->GetId(), "md");
    // The view is 200 wide and the graph 198. The write position starts one graph width ahead of
    // the read position, so the first tick writes columns 198 and 199.
    const int width = int(view->GetGraphRect().getWidth());
    EXPECT_EQ(width, 198);
    EXPECT_EQ(view->GetReadPosition(), 0);
    EXPECT_EQ(view->GetWritePosition(), width);
    // No voice: zeros, two a tick.
    view->UpdateOnIdle();
    EXPECT_EQ(view->GetReadPosition(), 2);
    EXPECT_EQ(view->GetWritePosition(), width + 2);
    EXPECT_EQ(view->GetHistory(width), 0.0f);
    frame.platform->render(true);
    // A sounding voice: its highest output since the last tick lands in the two newest columns.
    CMidiSynthPlugin& synth = *fixture->synth;
    SetInt(noise, "md", 0);
    RootNode()->ApplyPendingValues();
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    // The note goes in with the first block only; the other 39 let it sound. Each block is 64
    // frames, the size of the two buffers.
    for (int b = 0; b < 40; ++b)
        synth.ProcessBlock(b == 0 ? &on : nullptr, b == 0 ? 1 : 0, nullptr, nullptr, l.data(), r.data(), 64);
    // Taken before the tick, so at and at + 1 are the two columns which that tick fills with one
    // value.
    const int at = view->GetWritePosition();
    RootNode()->LockTree();
    view->UpdateOnIdle();
    RootNode()->UnlockTree();
    EXPECT_EQ(view->GetHistory(at), view->GetHistory(at + 1));
    frame.platform->render(true);
    const std::vector<float>& shown = view->GetShown();
    ASSERT_EQ(int(shown.size()), width);
    // The drawn trace ends with the newest column: shown[197] is the second column of the last
    // tick and shown[196] the first.
    EXPECT_EQ(shown[size_t(width - 1)], view->GetHistory(at + 1));
    EXPECT_EQ(shown[size_t(width - 2)], view->GetHistory(at));
}

TEST_F(NoiseAndKeyViewsTest, TheNoiseHistoryWrapsAndFollowsAWiderGraph)
{
    SOffscreenFrame wide(CRect(0, 0, 1600, 80));
    auto* view = dynamic_cast<CNoiseView*>(Build(wide, "Noise", noise));
    ASSERT_NE(view, nullptr);
    view->setViewSize(CRect(0, 0, 1500, 60));
    // The new size is passed on by hand, so that the graph and its history follow it before the
    // width is read.
    view->OnContentRectChanged(view->GetContentRect());
    const int width = int(view->GetGraphRect().getWidth());
    EXPECT_GE(view->GetHistorySize(), width + 2);
    // 1500 ticks write 3000 columns. The write position has to come back to the start of the
    // history instead of running on past its end.
    for (int i = 0; i < 1500; ++i)
        view->UpdateOnIdle();
    EXPECT_LT(view->GetWritePosition(), view->GetHistorySize());
    wide.platform->render(true);
    // The frame is closed while the test still runs, and the pointer is cleared because it must
    // not be used after that.
    wide.frame->close();
    wide.frame = nullptr;
}

TEST_F(NoiseAndKeyViewsTest, TheKeyBandFollowsItsEdgesAndOneClickSetsBothKeys)
{
    auto* view = dynamic_cast<CPatternKeyView*>(Build(frame, "Keys", dialog));
    ASSERT_NE(view, nullptr);
    ASSERT_STREQ(view->GetParameterAt(0)->GetId(), "lk");
    ASSERT_STREQ(view->GetParameterAt(1)->GetId(), "hk");
    SetInt(dialog, "lk", 36);
    SetInt(dialog, "hk", 47);
    // The parameters were set on the node, so the view is reloaded before its edges are read.
    Reload(view);
    frame.platform->render(true);
    const float key = 384.0f / 128.0f;
    // Key 36 begins at 8 + 36 * 3 = 116. Both end keys belong to the band, so 36 to 47 is 12 keys
    // or 36 pixels, and the high edge is at 152.
    EXPECT_NEAR(view->GetLowEdgeX(), 8 + 36 * key, 0.01);
    EXPECT_NEAR(view->GetHighEdgeX() - view->GetLowEdgeX(), 12 * key, 0.01);
    // The low edge dragged past the high key stops at it.
    CPoint low(view->GetLowEdgeX() + 1, 88);
    // The move without a button picks the edge under the pointer, and the press then drags that
    // edge. Without the hover there would be no active edge to check.
    view->onMouseMoved(low, CButtonState());
    ASSERT_EQ(view->GetActiveEdge(), 0);
    view->onMouseDown(low, Left());
    CPoint far(380, 88);
    // x = 380 lies over key 124, far beyond the high key 47, so the drag has to be held back.
    view->onMouseMoved(far, Left());
    view->onMouseUp(far, Left());
    EXPECT_EQ(view->GetLowKey(), 47);
    // The high edge dragged left of the low key stops at it.
    SetInt(dialog, "lk", 36);
    Reload(view);
    frame.platform->render(true);
    CPoint high(view->GetHighEdgeX() - 1, 88);
    view->onMouseMoved(high, CButtonState());
    ASSERT_EQ(view->GetActiveEdge(), 1);
    view->onMouseDown(high, Left());
    CPoint left(10, 88);
    // x = 10 lies over key 0, so here the high key is held back by the low key 36.
    view->onMouseMoved(left, Left());
    view->onMouseUp(left, Left());
    EXPECT_EQ(view->GetHighKey(), 36);
    // A short click on key 60 sets both keys.
    CPoint k60(8 + 60.5f * key, 88);
    frame.platform->setTicks(100);
    // The band is now key 36 alone, 116 to 119. The pointer at 189.5 is the middle of key 60 and
    // out of reach of both edges, so the press is a click and not an edge drag.
    view->onMouseMoved(k60, CButtonState());
    ASSERT_EQ(view->GetActiveEdge(), -1);
    view->onMouseDown(k60, Left());
    frame.platform->setTicks(200);
    view->onMouseUp(k60, Left());
    EXPECT_EQ(view->GetLowKey(), 60);
    EXPECT_EQ(view->GetHighKey(), 60);
    EXPECT_EQ(PlainInt(dialog->FindParameter("lk")), 60);
    EXPECT_EQ(PlainInt(dialog->FindParameter("hk")), 60);
    // Within reach of both edges the low edge is taken.
    CPoint both(8 + 60 * key + 1, 88);
    // The edges of key 60 are at 188 and 191 and the pointer is at 189, so both are in reach.
    view->onMouseMoved(both, CButtonState());
    EXPECT_EQ(view->GetActiveEdge(), 0);
}

TEST_F(NoiseAndKeyViewsTest, GoldenNoiseTraceAndKeyStripAt100And200Percent)
{
    for (double scale : {1.0, 2.0})
    {
        // Each scale gets its own frame and its own views, and is compared with its own golden
        // image.
        SOffscreenFrame f(CRect(0, 0, 400, 104), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        SetInt(dialog, "lk", 36);
        SetInt(dialog, "hk", 59);
        SetInt(noise, "md", 1);
        auto* trace = dynamic_cast<CNoiseView*>(Build(f, "Noise", noise));
        ASSERT_NE(trace, nullptr);
        ASSERT_NE(Build(f, "Keys", dialog), nullptr);
        // No note is played in this test, so the 80 columns written are zeros and the trace looks
        // the same on every run.
        for (int i = 0; i < 40; ++i)
            trace->UpdateOnIdle();
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "noise_keys@2x" : "noise_keys");
        f.frame->close();
        f.frame = nullptr;
    }
}
