// The voice modifiers dialog from a test skin on the dialog's node: the list of a module's vintage
// parameters, the offsets drawn on the first open, painting and its limits, re-targeting, a module
// removed while the dialog is open, offsets painted while a render thread starts voices, and golden
// images at 100 % and 200 %.
#include "gui/displays/VoiceModifierViews.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/tests/DisplayPanelFixture.h"

#include "engine/MidiEvents.h"
#include "foundation/Random.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/controls/Listbox.h"
#include "presettree/ModulateableParameter.h"

#include <atomic>
#include <thread>

using namespace displaystest;

namespace
{
// The list takes the left 100 pixels and the bar view the right 204 of a 320 by 120 dialog, the
// size the golden frames are cut to.
const char* const kDialog = R"(<CTemplate name="Voice Modifier Dialog"><CViewContainer left="0" top="0" right="320" bottom="120">
  <CListbox left="4" top="4" right="104" bottom="116" controlId="pl" backStyle="ListBack" itemStyle="Item"
    selectedItemStyle="SelectedItem" scrollBarStyle="Bar"/>
  <CVoiceModifierView left="112" top="4" right="316" bottom="116" controlId="vm" lineColor="52B6E6FF"
    lineColor2="96D6FFFF" backColor="212939FF" frameColor="46546EFF" axisColor="788CAAFF"/>
</CViewContainer></CTemplate>)";

// The palette of the module displays with the list box's macros and styles.
const char* const kDialogSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/>
  <Color name="AccentText" color="10151FFF"/></NamedColors>
<MacroVariables><Macro name="LineWidth" value="1"/><Macro name="RoundRectRadius" value="4"/>
  <Macro name="ListboxItemHeight" value="16"/><Macro name="ListboxItemSpacing" value="2"/>
  <Macro name="ListboxScrollbaSize" value="8"/><Macro name="ListboxScrollbarSpacing" value="2"/></MacroVariables>
<Styles><Style name="ListBack" backColor="Panel" frameColor="Outline" lineWidth="1" topLeftRadius="4"
    topRightRadius="4" bottomLeftRadius="4" bottomRightRadius="4"/>
  <Style name="Item" foreColor="Text" fontFamily="DejaVu Sans" fontSize="11" textAlign="Left" textMargin="4"
    transparent="true"/>
  <Style name="SelectedItem" backColor="Accent" foreColor="AccentText" fontFamily="DejaVu Sans" fontSize="11"
    textAlign="Left" textMargin="4" topLeftRadius="3" topRightRadius="3" bottomLeftRadius="3" bottomRightRadius="3"/>
  <Style name="Bar" backColor="Raised" frameColor="Outline" foreColor="Accent" lineWidth="1"/></Styles>)";

// Each test builds the dialog for itself with BuildDialog; SetUp provides just the skin, the
// dialog node's editor and an additive oscillator as the module to edit. The editor is the link
// between the two: the views are instantiated with it, and the tests then steer them through its
// OpenForParameter and SetTarget.
class VoiceModifierViewsTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        // The dialog node's editor comes from the editor factory as the tree is built.
        RegisterDisplayBuilders();
        RegisterControlBuilders();
        DisplaysTest::SetUp();
        // The skin is written to a folder first and then loaded from it at 100 %, so the template
        // goes through the real skin loading.
        skin = std::make_unique<skintest::STestSkin>("modifiers", "Modifiers",
                                                     std::string("<Interfaces>") + kDialog + "</Interfaces>" + kDialogSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        dialogNode = FindType(RootNode(), CT_VOICE_MODIFIERS_EDITOR);
        ASSERT_NE(dialogNode, nullptr);
        editor = dynamic_cast<CVoiceModifiersDialogEditor*>(EditorOf(dialogNode));
        ASSERT_NE(editor, nullptr);
        module = AddModule(CT_ADDITIVE_OSCILLATOR);
        ASSERT_NE(module, nullptr);
    }
    // Views go first, while the skin and the builders they came from still exist; the base class,
    // which was set up after the builders were registered, comes last.
    void TearDown() override
    {
        Close(frame);
        loaded.reset();
        UnregisterControlBuilders();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    // The dialog's views in a frame of their own, bound to the dialog node through its editor.
    CViewContainer* BuildDialog(CFrame* into = nullptr, bool hiRes = false)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("Voice Modifier Dialog");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        // The template is pointed at the dialog node before anything is instantiated, and the same
        // node and editor are passed on to the element, so that the new views belong to this
        // editor.
        t->SetCurrentChunkInstance(dialogNode);
        // Without a frame argument the dialog lands in the fixture's own frame; the golden test
        // passes one per scale instead.
        CFrame* f = into ? into : frame.frame;
        CView* v = t->InstantiateElement(f, nullptr, editor, dialogNode, Preset(), hiRes, t->GetElement());
        EXPECT_NE(v, nullptr);
        if (v)
            f->addView(v);
        return dynamic_cast<CViewContainer*>(v);
    }
    // Collects the parameters that are both vintage and modulateable, in the node's own order. The
    // tests expect the list box to show exactly this selection and order, so index i here is item
    // i there. The pointers belong to the node and must not be used once it is removed.
    std::vector<CVintageParameter*> Vintage(CChunkInstance* node) const
    {
        std::vector<CVintageParameter*> out;
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* v = dynamic_cast<CVintageParameter*>(node->GetParameter(i)); v && v->IsVintage() && v->IsModulateable())
                out.push_back(v);
        return out;
    }
    // Copies the item texts, so a result can still be compared after the list has been refilled. A
    // null list gives an empty vector.
    static std::vector<std::string> Texts(const CListbox* l)
    {
        std::vector<std::string> t;
        for (int i = 0; l && i < l->GetItemCount(); ++i)
            t.push_back(l->GetItem(i)->text);
        return t;
    }
    // Clicks in the middle of a bar's width at height y. Bar rectangles and y are relative to the
    // content rectangle, while the mouse handlers take frame coordinates, hence the added origin.
    // Press and release share one point, so no drag stays open between calls.
    void Paint(CVoiceModifierView* view, int bar, float y)
    {
        const CRect b = view->GetBarRect(bar);
        CPoint at(view->GetContentRect().left + b.getCenter().x, view->GetContentRect().top + y);
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
    }

    // Declared before the loaded skin, so that the folder outlives it even when members are
    // destroyed without TearDown, in reverse order.
    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    // This pointer, the editor and the module are borrowed from the preset tree and are not freed
    // here.
    CChunkInstance* dialogNode = nullptr;
    CVoiceModifiersDialogEditor* editor = nullptr;
    CChunkInstance* module = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 400, 200)};
};
}  // namespace

TEST_F(VoiceModifierViewsTest, TheListHoldsTheVintageParametersAndTheFirstOpenDrawsOffsets)
{
    ASSERT_NE(BuildDialog(), nullptr);
    const std::vector<CVintageParameter*> vintage = Vintage(module);
    ASSERT_GE(vintage.size(), 2u);
    // Clearing puts every parameter into the never drawn state, whatever adding the module left
    // behind.
    for (CVintageParameter* v : vintage)
        v->ClearVintageOffsets();
    // A fixed seed makes the random offsets, and with them the checks below, repeatable.
    VelmoraSeedRandom(3);
    // The second parameter is opened rather than the first, so a selection that merely fell back
    // to item 0 would be noticed.
    editor->OpenForParameter(module, vintage[1]);
    ASSERT_NE(editor->GetList(), nullptr);
    ASSERT_NE(editor->GetView(), nullptr);
    std::vector<std::string> names;
    for (CVintageParameter* v : vintage)
        names.push_back(v->GetName());
    EXPECT_EQ(Texts(editor->GetList()), names);
    EXPECT_EQ(editor->GetList()->GetSelectedIndex(), 1);
    EXPECT_EQ(editor->GetView()->GetVintageParameter(), vintage[1]);
    // Never drawn before: the open fills the offsets with random values within the amount.
    CVintageParameter* shown = vintage[1];
    ASSERT_GT(shown->GetOffsetCount(), 0);
    EXPECT_EQ(editor->GetView()->GetBarCount(), shown->GetOffsetCount());
    // The limit check alone would also pass with all offsets at zero, so at least one has to
    // differ from it.
    bool any = false;
    for (int i = 0; i < shown->GetOffsetCount(); ++i)
    {
        EXPECT_LE(std::fabs(shown->GetOffset(i)), shown->GetAmount());
        any = any || shown->GetOffset(i) != 0.0f;
    }
    EXPECT_TRUE(any);
    // A parameter not in the list selects the first item; a click on the list shows its choice.
    editor->SetTarget(module, module->FindParameter("h1"));
    EXPECT_EQ(editor->GetList()->GetSelectedIndex(), 0);
    EXPECT_EQ(editor->GetView()->GetVintageParameter(), vintage[0]);
    editor->GetList()->SetCurrentIndex(1);
    editor->OnListClicked();
    EXPECT_EQ(editor->GetView()->GetVintageParameter(), vintage[1]);
    frame.platform->render(true);
}

TEST_F(VoiceModifierViewsTest, PaintingSetsOffsetsWithinTheAmount)
{
    ASSERT_NE(BuildDialog(), nullptr);
    CVintageParameter* p = Vintage(module)[0];
    editor->OpenForParameter(module, p);
    // The count changes after the open, so the view is handed the parameter again before its bars
    // are counted.
    p->SetOffsetCount(16);
    editor->GetView()->SetVintageParameter(p);
    CVoiceModifierView* view = editor->GetView();
    ASSERT_EQ(view->GetBarCount(), 16);
    const float width = float(view->GetBarRect(0).getWidth());
    for (int i = 1; i < 16; ++i)
        EXPECT_NEAR(view->GetBarRect(i).getWidth(), width, 1e-3) << i;
    const float A = p->GetAmount();
    const CRect bar = view->GetBarRect(3);
    // The top edge is +A, the bottom -A; the middle 0.
    Paint(view, 3, float(bar.top));
    EXPECT_NEAR(p->GetOffset(3), A, 1e-4f);
    // A hair above the bottom edge keeps the click inside the bar. On a linear scale 100 pixels
    // high, 0.001 pixel shifts the value by 0.00002 of A, well within the tolerance of 0.001 of A.
    Paint(view, 3, float(bar.bottom) - 0.001f);
    EXPECT_NEAR(p->GetOffset(3), -A, 1e-3f * A + 1e-4f);
    Paint(view, 3, float(bar.getCenter().y));
    EXPECT_NEAR(p->GetOffset(3), 0.0f, 1e-3f * A + 1e-4f);
    // A drag past the top keeps painting while over a bar only; outside nothing changes.
    const float before = p->GetOffset(5);
    // Ten pixels above the content but in line with bar 5, so only the height puts the point
    // outside.
    CPoint above(view->GetContentRect().left + view->GetBarRect(5).getCenter().x, view->GetContentRect().top - 10);
    view->onMouseDown(above, Left());
    view->onMouseUp(above, Left());
    EXPECT_EQ(p->GetOffset(5), before);
    EXPECT_EQ(view->GetDraggedBar(), -1);
    // Mutated counts and offsets draw inside the bars.
    for (int count : {-4, 0, 40})
    {
        // A negative count, none, and more than the 16 bars the view may show.
        p->SetOffsetCount(count);
        // Index 0 is written even after a count of -4 or 0, and the value lies far beyond the
        // amount.
        p->SetOffset(0, 1e9f);
        view->SetVintageParameter(p);
        EXPECT_LE(view->GetBarCount(), 16);
        frame.platform->render(true);
    }
}

TEST_F(VoiceModifierViewsTest, RetargetingAndRemovingTheModuleWhileTheDialogIsOpen)
{
    ASSERT_NE(BuildDialog(), nullptr);
    editor->OpenForParameter(module, Vintage(module)[0]);
    const std::vector<std::string> first = Texts(editor->GetList());
    // Another module's parameters replace the list and the bars without reopening.
    CChunkInstance* other = AddModule(CT_DIGITAL_FILTER);
    ASSERT_NE(other, nullptr);
    const std::vector<CVintageParameter*> otherVintage = Vintage(other);
    // A module without vintage parameters is targeted with null, which has to leave the list and
    // the view empty.
    editor->SetTarget(other, otherVintage.empty() ? nullptr : otherVintage[0]);
    EXPECT_EQ(editor->GetTarget(), other);
    EXPECT_EQ(int(Texts(editor->GetList()).size()), int(otherVintage.size()));
    if (otherVintage.empty())
    {
        EXPECT_EQ(editor->GetView()->GetVintageParameter(), nullptr);
    }
    // Back to the oscillator, then it is removed: the dialog shows nothing of it any more.
    editor->SetTarget(module, Vintage(module)[0]);
    EXPECT_EQ(Texts(editor->GetList()), first);
    auto* modules = Collection(Layer(), CT_SYNTH_MODULES);
    modules->RemoveItemAt(modules->IndexOfChild(module), true, true);
    // The node has left the tree, so the fixture lets go of its pointer as well. The editor gets
    // no call from the test and must have noticed the removal by itself.
    module = nullptr;
    EXPECT_EQ(editor->GetTarget(), nullptr);
    EXPECT_EQ(editor->GetList()->GetItemCount(), 0);
    EXPECT_EQ(editor->GetView()->GetVintageParameter(), nullptr);
    frame.platform->render(true);
    CVoiceModifierView* view = editor->GetView();
    CPoint at(view->GetContentRect().getCenter());
    // With no parameter shown, a click on the bars and one on the list must both pass without
    // touching the removed module.
    view->onMouseDown(at, Left());
    view->onMouseUp(at, Left());
    editor->OnListClicked();
}

TEST_F(VoiceModifierViewsTest, OffsetsPaintedWhileARenderThreadStartsVoices)
{
    ASSERT_NE(BuildDialog(), nullptr);
    CVintageParameter* p = Vintage(module)[0];
    editor->OpenForParameter(module, p);
    CVoiceModifierView* view = editor->GetView();
    // The painting loop takes i modulo this count, so zero must stop the test here. It also has to
    // stop before the thread starts: an ASSERT returns from the test, and destroying a thread that
    // was not joined ends the program.
    ASSERT_GT(view->GetBarCount(), 0);
    CMidiSynthPlugin& synth = *fixture->synth;
    // The block size matches the 64 samples of the buffers and of each ProcessBlock call.
    synth.SetBlockSize(64, 32);
    synth.StartPlayback(false, false, true);
    std::atomic<int> blocks {0};
    std::atomic<bool> stop {false};
    std::thread render([&] {
        std::vector<float> l(64), r(64);
        // Runs until stop is set and at least 8 blocks are done. If painting ends while n is 3,
        // the loop still goes on through n = 7, which the final count relies on.
        for (int n = 0; !stop.load() || n < 8; ++n)
        {
            // Every block starts one key and releases the one 12 steps away in a cycle of 24.
            // Block 0 starts key 48 and block 12 releases it while starting 60, so new voices keep
            // coming while older ones sound.
            SMidiEvent e[2] = {MakeMidiEvent(0x90, 48 + n % 24, 100), MakeMidiEvent(0x80, 48 + (n + 12) % 24, 0)};
            synth.ProcessBlock(e, 2, nullptr, nullptr, l.data(), r.data(), 64);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        const CRect b = view->GetBarRect(i % view->GetBarCount());
        // The height moves from the bar's top to 16 pixels below it, so successive clicks write
        // different offsets.
        CPoint at(view->GetContentRect().left + b.getCenter().x, view->GetContentRect().top + b.top + float(i % 17));
        view->onMouseDown(at, Left());
        view->onMouseUp(at, Left());
    }
    stop.store(true);
    // The thread uses the buffers' counters and the stop flag by reference, so it has to finish
    // before they go out of scope.
    render.join();
    EXPECT_GE(blocks.load(), 8);
}

TEST_F(VoiceModifierViewsTest, GoldenVoiceModifierDialog)
{
    CVintageParameter* p = Vintage(module)[0];
    // Fractions of the amount, covering both limits, zero and values between. With an amount of
    // 0.5, the first bar would be set to 0.4.
    const float offsets[8] = {0.8f, -0.4f, 0.0f, 0.25f, -1.0f, 0.6f, -0.15f, 1.0f};
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 320, 120), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        ASSERT_NE(BuildDialog(f.frame, scale > 1), nullptr);
        editor->SetTarget(module, p);
        // All eight offsets are written explicitly, so no random value reaches the image, and the
        // view is given the parameter again afterwards to show the new count.
        p->SetOffsetCount(8);
        for (int i = 0; i < 8; ++i)
            p->SetOffset(i, offsets[i] * p->GetAmount());
        editor->GetView()->SetVintageParameter(p);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "voice_modifiers@2x" : "voice_modifiers");
    }
}
