// The modulation source button: the ring's angle, which drops add a modulation, the drag that
// begins only after 251 ms, the drop target it keeps through a preset load, its target list, the
// rename in place, the badge that opens the source's modulations, and its looks.
#include "gui/modviews/ModulationSourceButton.h"

#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/tests/SkinTestSupport.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/SynthModuleCollection.h"

#include <functional>

#include <cmath>

using namespace displaystest;
using framework_test::CTestKnob;

TEST(ModulationSourceButtonRing, AnglesOfTheLiveValue)
{
    struct SCase
    {
        float value, lo, hi;
        int angle;
    };
    // The ring starts at 135 and sweeps 270 degrees, so the angle is 135 + 270 * (value - lo) /
    // (hi - lo). 0.5 of 0 to 1 gives 270, and so does 0 of -1 to 1. A range whose ends are swapped
    // gives -1 like an empty one.
    const SCase cases[] = {
        {0.0f, 0.0f, 1.0f, 135}, {1.0f, 0.0f, 1.0f, 405}, {0.0f, -1.0f, 1.0f, 270}, {0.5f, 0.0f, 1.0f, 270},
        // Outside the range the ring stops at its ends; a range of one point or no number draws no arc.
        {2.0f, 0.0f, 1.0f, 405}, {0.5f, 1.0f, 1.0f, -1}, {NAN, 0.0f, 1.0f, -1}, {0.5f, 1.0f, 0.0f, -1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CModulationSourceButton::ValueAngle(c.value, c.lo, c.hi), c.angle) << c.value;
}

// Holds a frame and puts single buttons into it. The plain tests use MakeButton, which passes no
// styles and no font; the derived fixture adds a skin for the tests that draw or rename.
class SourceButtonTest : public DisplaysTest
{
protected:
    void CloseViews() override
    {
        if (frame)
            Close(*frame);
        frame.reset();
    }
    // Makes an unstyled button for a source node and adds it to the frame, which then owns it. The
    // pointer is good until the frame closes or the view is removed.
    CModulationSourceButton* MakeButton(CChunkInstance* source)
    {
        auto* b = new CModulationSourceButton(CRect(0, 0, 60, 20), EditorOf(source), source->GetNameParameter(),
                                              Preset(), source, nullptr, source->GetKey(), source->GetName(true),
                                              nullptr, nullptr, drawtest::kModulator, nullptr, 12, 2.0f, 0, nullptr,
                                              nullptr, nullptr);
        b->Init();
        frame->frame->addView(b);
        return b;
    }
    // Returns the first modulateable parameter that the node itself owns, or nullptr. Parameters
    // listed by the node but owned elsewhere are passed over, so the target surely belongs to the
    // node the test names.
    CParameter* Modulateable(CChunkInstance* node)
    {
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (CParameter* p = node->GetParameter(i); p && p->GetType() == PT_MODULATEABLE && p->GetOwner() == node)
                return p;
        return nullptr;
    }
    // Exists from the start of the test, so MakeButton can use it at once. The golden test
    // replaces it with frames of its own size and scale.
    std::unique_ptr<SOffscreenFrame> frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 200, 100));
};

TEST_F(SourceButtonTest, WhichDropsAddAModulation)
{
    CChunkInstance* osc = Layer()->GetModules()->GetChildAt(0);
    CParameter* target = Modulateable(osc);
    ASSERT_NE(target, nullptr);
    // The second argument is the layer of the source, counted from 0. A target inside a layer's
    // module takes both 0 and 1, unlike the effect bus further down.
    EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(target, 0));
    EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(target, 1));
    EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(nullptr, 0));
    // The first 12 parameters of the Master node are refused.
    for (int i = 0; i < 12 && i < RootNode()->GetParameterCount(); ++i)
        EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(RootNode()->GetParameter(i), 0)) << i;
    // Easy (macro) parameters are marked during a drag but take no drop.
    for (int i = 0; i < RootNode()->GetParameterCount(); ++i)
        if (CParameter* p = RootNode()->GetParameter(i); p && p->GetType() == PT_EASY)
        {
            EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(p, 0)) << p->GetId();
            break;
        }
    // A global effect bus takes sources of the first layer only.
    if (CChunkInstance* bus = RootNode()->GetFxBus(0))
    {
        // Searches depth first, with a node's own parameters before its children. It is a
        // std::function because a lambda held in an auto variable could not call itself by name
        // here.
        std::function<CParameter*(CChunkInstance*)> find = [&](CChunkInstance* n) -> CParameter* {
            if (CParameter* p = Modulateable(n))
                return p;
            for (int i = 0; i < n->GetChildCount(); ++i)
                if (CParameter* p = find(n->GetChild(i)))
                    return p;
            return nullptr;
        };
        // If the bus has no modulateable parameter in its whole tree, this part checks nothing and
        // the test still passes.
        if (CParameter* p = find(bus))
        {
            EXPECT_TRUE(CModulationSourceButton::AcceptsDrop(p, 0));
            EXPECT_FALSE(CModulationSourceButton::AcceptsDrop(p, 1));
        }
    }
}

TEST_F(SourceButtonTest, ADragBeginsAt251MillisecondsAndAPresetLoadEndsIt)
{
    CChunkInstance* sources = Collection(Layer(), CT_MODULATION_SOURCES);
    ASSERT_NE(sources, nullptr);
    CChunkInstance* env = sources->GetChild(0);
    CModulationSourceButton* button = MakeButton(env);
    CChunkInstance* osc = Layer()->GetModules()->GetChildAt(0);
    CParameter* target = Modulateable(osc);
    ASSERT_NE(target, nullptr);
    // The knob covers x 100 to 140 and y 0 to 40, so the point (120, 20) used for moves and
    // releases lies on it, while (10, 10) lies on the button.
    auto* knob = new CTestKnob(CRect(100, 0, 140, 40), target, osc);
    knob->Init();
    frame->frame->addView(knob);
    // The preset may already hold entries, so the checks below compare with this count and not
    // with zero.
    const int entries = RootNode()->GetModMatrix()->GetEntryCount();

    frame->platform->setTicks(1000);
    CPoint press(10, 10), over(120, 20);
    button->onMouseDown(press, CButtonState(kLButton));
    // 250 ms after the press, one short of what a drag needs. The pointer is already over a
    // willing knob, so time alone keeps the drag from starting, and the release adds nothing.
    frame->platform->setTicks(1250);
    button->onMouseMoved(over, CButtonState(kLButton));
    EXPECT_FALSE(button->IsDragging());
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries) << "released before the drag";

    frame->platform->setTicks(2000);
    button->onMouseDown(press, CButtonState(kLButton));
    // Exactly 251 ms after the press: the smallest time at which a move starts the drag. That same
    // move also finds the knob below the pointer and highlights it.
    frame->platform->setTicks(2251);
    button->onMouseMoved(over, CButtonState(kLButton));
    EXPECT_TRUE(button->IsDragging());
    EXPECT_EQ(button->GetDropTarget(), knob);
    EXPECT_TRUE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    // A load rebuilds the panels: the drag ends and lets its target go.
    button->onMessage("preset loaded");
    EXPECT_FALSE(button->IsDragging());
    EXPECT_EQ(button->GetDropTarget(), nullptr);
    EXPECT_FALSE(knob->GetStateFlags() & CBaseControl::kStateDragHighlight);
    // The button went down before the load and comes up after it. With the drag ended and the
    // target let go, this release must not add an entry.
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries);

    // The same gesture without a load in between, 300 ms long. It shows that the earlier load
    // leaves the button able to drag again, and that a drop adds exactly one entry.
    frame->platform->setTicks(3000);
    button->onMouseDown(press, CButtonState(kLButton));
    frame->platform->setTicks(3300);
    button->onMouseMoved(over, CButtonState(kLButton));
    button->onMouseUp(over, CButtonState(kLButton));
    EXPECT_EQ(RootNode()->GetModMatrix()->GetEntryCount(), entries + 1);
    knob->Detach();
}

TEST_F(SourceButtonTest, TheTooltipListsTheTargets)
{
    CChunkInstance* sources = Collection(Layer(), CT_MODULATION_SOURCES);
    // A source that was just added has no modulations yet, so the first help text has to be the
    // resource string for an empty list.
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_TRUE(sources && lfo);
    CModulationSourceButton* button = MakeButton(lfo);
    button->BuildTargetList();
    char help[512] = {};
    button->GetHelpText(help, 511);
    const SResourceString* none = engine->FindResourceString("NoModulationTargetsString");
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(help, none->GetName());
    CParameter* target = Modulateable(Layer()->GetModules()->GetChildAt(0));
    ASSERT_NE(target, nullptr);
    SRoutingValues v;
    // Routings number the sources from 1 and store the number times 128, so index 0 goes in as
    // 128. The index taken without the + 1 would route the source before this one.
    v.source = (static_cast<CModulationSourceChunkInstance*>(lfo)->GetSourceIndex() + 1) * 128;
    v.mode = 128;
    ASSERT_GE(Preset()->AddModulation(target, v, true), 0);
    // The list is built again after the modulation was added, and GetHelpText then reports the new
    // content.
    button->BuildTargetList();
    button->GetHelpText(help, 511);
    char name[32] = {};
    target->GetFullName(name, nullptr, 31, ':', true);
    // The expected text is a heading, an empty line and one line for each target, numbered from 1.
    // The (+) goes with the additive mode 128 set above.
    EXPECT_EQ(std::string(help), std::string("Modulation Targets:\n\n1: (+) ") + name + "\n");
}

namespace
{
// Buttons with the skin's styles, the live setting on for the test's length.
class StyledSourceButtonTest : public SourceButtonTest
{
protected:
    void SetUp() override
    {
        SourceButtonTest::SetUp();
        skin = std::make_unique<skintest::STestSkin>("sourcebuttons", "Sources", std::string(kStyles));
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        // The engine's setting is kept and put back in TearDown, so that tests which run later do
        // not inherit the live setting.
        saved = engine->GetGlobalSetting(kSettingAnimations);
        engine->SetGlobalSetting(kSettingAnimations, 1);
        // Created with one reference, which TearDown gives back with forget().
        font = new CFontDesc("DejaVu Sans", 9);
    }
    void TearDown() override
    {
        engine->SetGlobalSetting(kSettingAnimations, saved);
        font->forget();
        SourceButtonTest::TearDown();
        // Released after the base teardown, because the buttons were given plain pointers to
        // styles that belong to this skin.
        loaded.reset();
    }
    // Takes the frame as an argument because the golden test builds several. A null node means an
    // instance-wide source, which is then told apart by its key and text alone.
    CModulationSourceButton* Styled(CFrame* f, const CRect& r, CChunkInstance* node, const char* key, const char* text)
    {
        CSkinStyleImpl* normal = loaded->skin->FindStyle("Source");
        CSkinStyleImpl* selected = loaded->skin->FindStyle("SourceSelected");
        EXPECT_TRUE(normal && selected);
        // A button of an instance-wide source sits on its panel's node, here the layer's.
        if (!node)
            node = Layer();
        // The name parameter is passed only if the node is a modulation source. For an
        // instance-wide source the node is the layer, and handing over the layer's name would let
        // a double click rename the layer.
        const bool sourceNode = node->GetCategory() == kCategoryModulationSource;
        auto* b = new CModulationSourceButton(r, EditorOf(node), sourceNode ? node->GetNameParameter() : nullptr,
                                              Preset(), node,
                                              nullptr, key, text, normal, selected, drawtest::kModulator, font, 16,
                                              2.0f, 0, nullptr, nullptr, nullptr);
        b->Init();
        f->addView(b);
        return b;
    }
    CChunkInstance* Envelope() const { return Collection(Layer(), CT_MODULATION_SOURCES)->GetChild(0); }
    // Routes the source with this number, counted from 0, to the first oscillator's first
    // modulateable parameter. Without a target it returns -1, so callers can check for 0 or more
    // in either case.
    int Modulate(CChunkInstance* sourceNode, int number)
    {
        (void)sourceNode;
        CParameter* target = Modulateable(Layer()->GetModules()->GetChildAt(0));
        EXPECT_NE(target, nullptr);
        SRoutingValues v;
        v.source = (number + 1) * 128;
        v.mode = 128;
        return target ? Preset()->AddModulation(target, v, true) : -1;
    }

    // Styled looks up Source and SourceSelected by these names. The two differ in back and frame
    // colour, which is how the golden pictures tell the shown source from the others.
    static constexpr const char* kStyles = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/></NamedColors>
<Styles><Style name="Source" backColor="Panel" frameColor="Outline" foreColor="Text" fontFamily="DejaVu Sans"
    fontSize="11" lineWidth="1" topLeftRadius="4" topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4"/>
  <Style name="SourceSelected" backColor="Raised" frameColor="Accent" foreColor="Text" fontFamily="DejaVu Sans"
    fontSize="11" lineWidth="1" topLeftRadius="4" topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4"/></Styles>)";
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CFontDesc* font = nullptr;
    int saved = 0;
};
}  // namespace

TEST_F(StyledSourceButtonTest, ADoubleClickRenamesTheSourceInPlace)
{
    CChunkInstance* env = Envelope();
    ASSERT_NE(env, nullptr);
    // A copy, because the rename below changes the text that GetName returns.
    const std::string before = env->GetName(true);
    CModulationSourceButton* button = Styled(frame->frame, CRect(0, 0, 96, 24), env, env->GetKey(), before.c_str());
    // A single press shows the source; only a double click opens the rename.
    frame->platform->mouseDown(CPoint(10, 10), kLButton);
    frame->platform->mouseUp(CPoint(10, 10), kLButton);
    EXPECT_FALSE(button->IsRenaming());
    // The events go through the platform frame and not straight to the button, so focus changes
    // and clicks elsewhere take their real path. A double click is one press that carries the
    // kDoubleClick flag.
    frame->platform->mouseDown(CPoint(10, 10), kLButton | kDoubleClick);
    frame->platform->mouseUp(CPoint(10, 10), kLButton);
    ASSERT_TRUE(button->IsRenaming());
    EXPECT_EQ(frame->frame->getFocusView(), button);
    EXPECT_EQ(button->GetTextEdit()->getText(), before);
    // Every change of the text is the source's name at once.
    button->GetTextEdit()->setText("Swe");
    frame->platform->typeText("ep");
    EXPECT_STREQ(button->GetText(), "Sweep");
    EXPECT_STREQ(env->GetName(true), "Sweep");
    // The arrow keys stay with the rename; Return ends it.
    EXPECT_TRUE(frame->platform->keyDown(0, VKEY_UP));
    EXPECT_TRUE(button->IsRenaming());
    frame->platform->keyDown(0, VKEY_RETURN);
    EXPECT_FALSE(button->IsRenaming());
    EXPECT_TRUE(button->WasReturnPressed());
    EXPECT_EQ(frame->frame->getFocusView(), nullptr);
    EXPECT_STREQ(env->GetName(true), "Sweep");

    // Escape ends the rename without Return; the name is the text as it stood.
    frame->platform->mouseDown(CPoint(10, 10), kLButton | kDoubleClick);
    frame->platform->mouseUp(CPoint(10, 10), kLButton);
    ASSERT_TRUE(button->IsRenaming());
    frame->platform->keyDown(0, VKEY_ESCAPE);
    EXPECT_FALSE(button->IsRenaming());
    EXPECT_FALSE(button->WasReturnPressed());
    EXPECT_STREQ(env->GetName(true), "Sweep");
    // A click elsewhere in the frame ends an open rename too, keeping what was typed.
    frame->platform->mouseDown(CPoint(10, 10), kLButton | kDoubleClick);
    frame->platform->mouseUp(CPoint(10, 10), kLButton);
    ASSERT_TRUE(button->IsRenaming());
    button->GetTextEdit()->setText("Pluck Env");
    // Reports the new text by hand, as the platform does after typing, so the name is up to date
    // before the click closes the edit.
    button->platformTextDidChange();
    // (150, 60) is empty frame: the button ends at x 96 and y 24.
    frame->platform->mouseDown(CPoint(150, 60), kLButton);
    frame->platform->mouseUp(CPoint(150, 60), kLButton);
    EXPECT_FALSE(button->IsRenaming());
    EXPECT_STREQ(env->GetName(true), "Pluck Env");

    // A button of an instance-wide source has no node to rename.
    CModulationSourceButton* velocity =
        Styled(frame->frame, CRect(100, 0, 196, 24), nullptr, GetVoiceSourceName(0).key, "Velocity");
    frame->platform->mouseDown(CPoint(110, 10), kLButton | kDoubleClick);
    frame->platform->mouseUp(CPoint(110, 10), kLButton);
    EXPECT_FALSE(velocity->IsRenaming());

    // A panel that goes while the rename is open keeps what was typed and leaves no entry behind.
    frame->platform->mouseDown(CPoint(10, 10), kLButton | kDoubleClick);
    frame->platform->mouseUp(CPoint(10, 10), kLButton);
    ASSERT_TRUE(button->IsRenaming());
    // No change is reported here, unlike in the case above. Removing the view has to take the text
    // from the open edit by itself.
    button->GetTextEdit()->setText("Gone");
    // The true gives up the frame's reference as well, so button must not be used from here on.
    // The checks below ask only the node and the frame.
    frame->frame->removeView(button, true);
    EXPECT_STREQ(env->GetName(true), "Gone");
    EXPECT_EQ(frame->frame->getActiveTextEdit(), nullptr);
    frame->platform->keyDown('x');
    EXPECT_STREQ(env->GetName(true), "Gone");
}

TEST_F(StyledSourceButtonTest, AClickOnTheBadgeOpensTheSourcesModulations)
{
    CChunkInstance* env = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(env, nullptr);
    const int number = static_cast<CModulationSourceChunkInstance*>(env)->GetSourceIndex();
    CModulationSourceButton* button = Styled(frame->frame, CRect(0, 0, 96, 24), env, env->GetKey(), env->GetName(true));
    // Without modulations there is no badge to click.
    button->UpdateOnIdle();
    frame->platform->render(true);
    EXPECT_FALSE(button->IsBadgeDrawn());
    // Where a badge would have its centre: the right edge 96, less the margin of 2 and half the
    // size of 16 that Styled passes, gives x 86. A click there must not open anything while no
    // badge is drawn.
    CPoint centre(96 - 2 - 8, 12);
    button->onMouseDown(centre, CButtonState(kLButton));
    button->onMouseUp(centre, CButtonState(kLButton));
    EXPECT_TRUE(fixture->editor->sourceDialogOpeners.empty());

    ASSERT_GE(Modulate(env, number), 0);
    // The button learns of the new modulation through this message. Its count must then agree with
    // the preset's own count for the source on layer 0.
    button->onMessage("modulations changed");
    EXPECT_EQ(button->GetTargetCount(), Preset()->CountSourceModulations(number, 0));
    ASSERT_GT(button->GetTargetCount(), 0);
    // Rendered again before the badge is asked for, so that its state and rectangle belong to the
    // new count.
    frame->platform->render(true);
    ASSERT_TRUE(button->IsBadgeDrawn());
    const CRect badge = button->GetBadgeRect();
    struct SCase
    {
        CPoint where;
        bool opens;
    };
    // The left and top edges belong to the badge, the right and bottom ones do not. For a badge
    // from x 78 to 94, a click at 78 or 93 opens the dialog and one at 94 does not. The last case
    // is a click on the button away from the badge.
    const SCase cases[] = {
        {badge.getTopLeft(), true},
        {CPoint(badge.right, badge.top), false},
        {CPoint(badge.left, badge.bottom), false},
        {CPoint(badge.right - 1, badge.bottom - 1), true},
        {CPoint(4, 12), false},
    };
    for (const SCase& c : cases)
    {
        // Cleared for each case, so the size checked below counts the openings of this click
        // alone.
        fixture->editor->sourceDialogOpeners.clear();
        CPoint p = c.where;
        button->onMouseDown(p, CButtonState(kLButton));
        button->onMouseUp(p, CButtonState(kLButton));
        ASSERT_EQ(fixture->editor->sourceDialogOpeners.size(), c.opens ? 1u : 0u) << p.x << "," << p.y;
        if (c.opens)
        {
            EXPECT_EQ(fixture->editor->sourceDialogOpeners[0], button);
        }
    }
}

TEST_F(StyledSourceButtonTest, GoldenButtons)
{
    // The number matches GetVoiceSourceName(0) used for the velocity button below. If the two did
    // not name the same source, the button would show no badge and its count would be 0.
    const int velocityNumber = kFirstVoiceSourceNumber;
    ASSERT_GE(Modulate(nullptr, velocityNumber), 0);
    CChunkInstance* lfo = Collection(Layer(), CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true);
    ASSERT_NE(lfo, nullptr);
    RootNode()->ApplyPendingValues();
    // A held note of velocity 100: the velocity ring stands past its middle.
    CMidiSynthPlugin& synth = *fixture->synth;
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    // As long as the block of 64 samples set above; ProcessBlock is told to fill 64 in each.
    std::vector<float> l(64), r(64);
    // 0x90 is the MIDI note-on status for the first channel, followed by note 60 and velocity 100.
    // No note-off is sent, so the note is still held after the second block and while both
    // pictures are drawn.
    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);

    auto render = [&](double scale) {
        CloseViews();
        // Three buttons of 100 by 24 with gaps of 4 around them: 4 + 100 + 4 + 100 + 4 + 100 + 4 =
        // 316 wide and 4 + 24 + 4 = 32 high.
        frame = std::make_unique<SOffscreenFrame>(CRect(0, 0, 316, 32), scale);
        frame->frame->setBackgroundColor(drawtest::kBackground);
        // Shown (selected) with its ring and badge; an unmodulated source at its start; a source
        // being renamed.
        CModulationSourceButton* velocity =
            Styled(frame->frame, CRect(4, 4, 104, 28), nullptr, GetVoiceSourceName(0).key, "Velocity");
        CModulationSourceButton* wheel =
            Styled(frame->frame, CRect(108, 4, 208, 28), nullptr, GetInstanceSourceName(2).key, "Mod Wheel");
        CModulationSourceButton* renamed =
            Styled(frame->frame, CRect(212, 4, 312, 28), lfo, lfo->GetKey(), lfo->GetName(true));
        CPoint press(10, 10);
        // This click on the button, away from its badge, is what makes it the shown source and
        // gives it the selected look.
        velocity->onMouseDown(press, CButtonState(kLButton));
        velocity->onMouseUp(press, CButtonState(kLButton));
        // Brings in the live values and modulation counts that the checks and the picture rely on.
        for (CModulationSourceButton* b : {velocity, wheel, renamed})
            b->UpdateOnIdle();
        // The wheel was not moved, so its value is the lowest of its range and the ring stands at
        // its starting angle.
        EXPECT_EQ(wheel->GetValueAngle(), 135);
        EXPECT_EQ(wheel->GetTargetCount(), 0);
        // Velocity 100 of 127 is about 0.79, so on a range of 0 to 1 the ring stands near 135 +
        // 270 * 0.79 = 348, past the middle at 270.
        EXPECT_GT(velocity->GetValueAngle(), 270);
        EXPECT_EQ(velocity->GetTargetCount(), 1);
        frame->platform->mouseDown(CPoint(230, 14), kLButton | kDoubleClick);
        frame->platform->mouseUp(CPoint(230, 14), kLButton);
        EXPECT_TRUE(renamed->IsRenaming());
        // Both renders share the same node, and the first leaves its rename open when its views
        // close. Setting the same text each time makes the two pictures show the same word,
        // whatever name the node has by then.
        renamed->GetTextEdit()->setText("Wobble");
        frame->platform->render(true);
        return SharedPointer<CBitmap>(frame->platform->getBitmap());
    };
    drawtest::ExpectMatchesGolden(render(1.0).get(), "source_buttons");
    drawtest::ExpectMatchesGolden(render(2.0).get(), "source_buttons@2x");
}
