// The idle pass's use of the preset-tree lock (taken only for what moved), host automation
// reaching the controls, the modulation and voice-modifier dialogs the root opens for a control,
// the value dialog's numbers, the floating editor's stored place and the matrix page's scope.
#include "gui/root/tests/RootTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <unistd.h>

#include "engine/MidiEvents.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Platform.h"
#include "gui/displays/VoiceModifierViews.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/DialogContainer.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/modviews/ModulationSourceButton.h"
#include "gui/skins/Skin.h"
#include "presettree/ChunkTypes.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "testsupport/VirtualX11Server.h"

using namespace roottest;

namespace
{
// Runs an open editor against a started engine and checks what its idle pass does to the
// preset-tree lock, the controls and the dialogs. The fixture swaps in a synth built on that
// engine, and the tests then drive three things by hand: Render plays blocks on the test's own
// thread, Idle carries their results to the views, and the lock count is compared before and after
// a pass. Opening and rendering leave work for later passes, so a test that counts locks calls
// Settle first. The editor points at the synth and the synth at the engine, which fixes the
// teardown order.
class EditorIdleDialogsTest : public RootEditorTest
{
protected:
    // Rendering and the host slots need a started engine.
    void SetUp() override
    {
        RootEditorTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        engine->Release();
        // Built on the started engine and assigned over whatever synth the base set-up left, so it
        // has to come after the base call and before an editor is opened.
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        // Users go before what they use: the editor was given a raw pointer to the synth, and the
        // synth one to the engine. The base teardown runs last.
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    // Renders on the calling thread, so the blocks are finished on return and a following Idle
    // sees their results. With noteOn the note goes into the first block alone and no note-off
    // follows, so it is still held afterwards.
    void Render(int blocks, bool noteOn = false)
    {
        const int frames = synth->GetHostBlockSize();
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        // A MIDI note-on (0x90) for key 60 with velocity 110.
        SMidiEvent on {0, 0, 0x90, 60, 110, 0, 0, 0};
        for (int i = 0; i < blocks; ++i)
            synth->ProcessBlock(noteOn && i == 0 ? &on : nullptr, noteOn && i == 0 ? 1 : 0, nullptr, nullptr, l.data(),
                                r.data(), frames);
    }
    // Idle passes until one takes no tree lock: what opening left to do is done.
    void Settle()
    {
        // Eight passes are the limit: the first one that leaves the count unchanged ends the
        // search. If all eight take the lock, the failure is recorded but the calling test goes
        // on.
        for (int i = 0; i < 8; ++i)
        {
            const int before = editor->GetIdleTreeLockCount();
            editor->Idle();
            if (editor->GetIdleTreeLockCount() == before)
                return;
        }
        ADD_FAILURE() << "the idle pass takes the tree lock on every tick";
    }
    // The count only grows, so the difference is the number of times this one pass took the lock.
    // Call Settle before it, or leftover work is counted too.
    int LocksOfOnePass()
    {
        const int before = editor->GetIdleTreeLockCount();
        editor->Idle();
        return editor->GetIdleTreeLockCount() - before;
    }
    // Finds the controls bound to a parameter through the editor of the node that owns it. A null
    // parameter, one without an owner or one whose owner has no editor gives null, so callers
    // check the result.
    CControlGroup* GroupOf(CParameter* p) const
    {
        CBaseEditor* owner = p && p->GetOwner() ? EditorOf(p->GetOwner()) : nullptr;
        return owner ? owner->FindControlGroupByTag(ControlTagOf(p)) : nullptr;
    }
    CChunkInstance* MainDialogNode() const { return synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG); }
    CMidiSynthEngine* engine = nullptr;
};

// Each case makes one thing happen and counts the locks of the single pass after it. Zero means
// the pass found nothing to show without needing the tree, one means it gathered its work under a
// single lock.
TEST_F(EditorIdleDialogsTest, AnIdlePassTakesTheTreeLockOnlyForWhatMoved)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // The first blocks publish the host slots' values: the passes after them show those once.
    for (int i = 0; i < 2; ++i)
    {
        Render(1);
        Settle();
    }
    CMessageQueue* ring = synth->GetNotificationQueue();
    struct SCase
    {
        const char* what;
        std::function<void()> make;
        int locks;
    };
    // A message names its parameter by the owner's key path from the root, a dot and the
    // parameter's id.
    const std::string knobPath = KeyPath(knob->GetOwner(), synth->GetRoot()) + "." + knob->GetId();
    // The assertions inside these lambdas return from the lambda alone, so a post that fails is
    // reported and the loop still goes on to count the locks.
    const SCase cases[] = {
        {"nothing happened", [] {}, 0},
        {"the host rendered silence", [&] { Render(8); }, 0},
        {"a message waits", [&] { ASSERT_TRUE(ring->PostParameterChange(knobPath.c_str(), 0.25f)); }, 1},
        {"a host slot moved", [&] { ASSERT_TRUE(synth->PostHostParameterChange(3, 0.625f, 0)); }, 1},
        {"a note sounds", [&] { Render(8, true); }, 1},
    };
    for (const SCase& c : cases)
    {
        // Clears what the case before left, such as the sounding note or the moved slot, so that
        // the count belongs to this case.
        Settle();
        c.make();
        EXPECT_EQ(LocksOfOnePass(), c.locks) << c.what;
    }
    // What the pass took the lock for was done: the message reached the knob.
    EXPECT_EQ(ring->Read(), nullptr);
    // The value posted in the third case, still in place after the host slot and note cases that
    // followed it.
    EXPECT_FLOAT_EQ(knob->GetScaledValue(), 0.25f);
}

// Two threads hand over in a fixed order: the holder takes the tree and reports it, the test
// thread runs one idle pass, then tells the holder to let go. A pass that needs the tree would
// block until the holder gives up.
TEST_F(EditorIdleDialogsTest, AnIdlePassWithNothingToDoRunsWhileAnotherThreadHoldsTheTree)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    Settle();
    std::mutex m;
    std::condition_variable changed;
    // The mutex guards held and passDone. The holder alone writes timedOut, and it is read after
    // the join, so that read needs no lock.
    bool held = false, passDone = false, timedOut = false;
    std::thread holder([&] {
        // Taken before held is set, so the test thread cannot start its pass while the tree is
        // still free.
        synth->LockPresetTree();
        // This guards the flags and is separate from the tree lock: waiting on the condition
        // releases the mutex but keeps the tree held, which is the state under test.
        std::unique_lock<std::mutex> lock(m);
        held = true;
        changed.notify_all();
        // A pass that waited for the tree would never end while it is held: let go after a
        // generous while so the test fails instead of hanging.
        timedOut = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return passDone; });
        lock.unlock();
        synth->UnlockPresetTree();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a holder that reported before this wait began; a bare wait would
        // miss that notification and hang.
        changed.wait(lock, [&] { return held; });
    }
    editor->Idle();
    {
        std::lock_guard<std::mutex> lock(m);
        passDone = true;
    }
    changed.notify_all();
    // Joined before the check, both to make timedOut final and because destroying a thread that is
    // still joinable ends the program.
    holder.join();
    EXPECT_FALSE(timedOut);
}

TEST_F(EditorIdleDialogsTest, AHostAutomatedParameterReachesItsControlsOnceTheRenderHasAppliedIt)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    auto* slots = dynamic_cast<CHostParametersChunkInstance*>(synth->GetRoot()->FindChildOfType(CT_HOST_PARAMETERS));
    ASSERT_NE(slots, nullptr);
    slots->AssignParameter(knob, 7, true);
    ASSERT_EQ(knob->GetHostSlot(), 7);
    // Two rounds, since the first blocks publish the slots' values and the passes after them show
    // those. Without them that first showing could be mistaken for the automation below.
    for (int i = 0; i < 2; ++i)
    {
        Render(1);
        Settle();
    }
    CControlGroup* group = GroupOf(knob);
    ASSERT_NE(group, nullptr);
    ASSERT_GT(group->GetCount(), 0);
    auto* control = dynamic_cast<CControl*>(group->GetControl(0));
    ASSERT_NE(control, nullptr);
    const float before = knob->GetScaledValue();
    // Picks the far side of the range so that the value must move by at least 0.3: from 0.3 it
    // goes to 0.8, from 0.6 to 0.2.
    const float target = knob->GetNormalizedValue() < 0.5f ? 0.8f : 0.2f;
    // Posting does not change the parameter. The next rendered block applies the value, and the
    // idle pass after that block brings it to the control.
    ASSERT_TRUE(synth->PostHostParameterChange(7, target, 0));
    // Not applied yet: the control shows the parameter as it stands.
    editor->Idle();
    EXPECT_FLOAT_EQ(control->getValue(), before);
    Render(1);
    editor->Idle();
    // Proves that the block applied the change; otherwise the comparison of control and parameter
    // below would also hold for two values that never moved.
    ASSERT_NE(knob->GetScaledValue(), before);
    EXPECT_NEAR(knob->GetNormalizedValue(), target, 1e-3f);
    // Compared with the parameter and not with the target, so rounding in the parameter cannot
    // fail it.
    EXPECT_FLOAT_EQ(control->getValue(), knob->GetScaledValue());
    Settle();
}

// The source button's badge opens the source's modulations: the matrix list of the dialog shows
// the routings from that source alone.
TEST_F(EditorIdleDialogsTest, TheSourceButtonsBadgeOpensTheModulationsOfItsSource)
{
    CMasterChunkInstance* root = synth->GetRoot();
    CLayerChunkInstance* layer = root->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    CChunkInstance* sources = layer->FindChildOfType(CT_MODULATION_SOURCES);
    ASSERT_NE(sources, nullptr);
    auto* env = dynamic_cast<CModulationSourceChunkInstance*>(sources->GetChild(0));
    ASSERT_NE(env, nullptr);
    // The list in the dialog is bound to the master's matrix by this key path, written into its
    // parameterGroupId.
    const std::string matrix = KeyPath(root->GetModMatrix(), root);
    const std::string dialog = R"(<CDialog name="Edit Source Modulations" dataChunk="Master">
  <CViewContainer right="300" bottom="120" backgroundStyle="Panel" dialogTitle="Modulations" headerHeight="16">
    <CModMatrixView id="SM" parameterGroupId=")" + matrix + R"(" left="0" top="20" right="300" bottom="116"
        backgroundStyle="Panel" rowsPerPage="3" rowHeight="24" columnWidth="272" rowPadding="4">
      <ItemTemplate><CViewContainer left="0" top="0" right="272" bottom="24">
        <CModMatrixParameter controlId="p" left="0" top="0" right="110" bottom="24" textStyle="Label"/>
      </CViewContainer></ItemTemplate></CModMatrixView>
  </CViewContainer>
</CDialog>)";
    InstallSkin(std::string(kInterfaces) + dialog);
    ASSERT_TRUE(Open());
    // Two routings from the envelope and one from another source.
    CParameter* other = nullptr;
    // Looks in the knob's own node for a second modulateable parameter, so that the envelope gets
    // two different targets.
    for (int i = 0; i < knob->GetOwner()->GetParameterCount() && !other; ++i)
        if (CParameter* p = knob->GetOwner()->GetParameter(i); p && p != knob && p->GetType() == PT_MODULATEABLE)
            other = p;
    ASSERT_NE(other, nullptr);
    // Emptied first so that the routings added below become entries 0, 1 and 2, the numbers the
    // filter check relies on.
    root->GetModMatrix()->SetItemCount(0, true, true);
    SRoutingValues values;
    values.depth = 12000;
    // A routing's source value counts from 1 (0 is none).
    values.source = (env->GetSourceIndex() + 1) * 128;
    ASSERT_GE(synth->GetPreset()->AddModulation(knob, values, true), 0);
    ASSERT_GE(synth->GetPreset()->AddModulation(other, values, true), 0);
    // The neighbouring source: with a source index of 0 the envelope's routings carry 128 and this
    // one 256. It has to stay out of the button's count and out of the dialog's list.
    values.source = (env->GetSourceIndex() + 2) * 128;
    ASSERT_GE(synth->GetPreset()->AddModulation(other, values, true), 0);

    CFrame* frame = editor->GetFrame();
    CSkin* skin = editor->GetSkin();
    ASSERT_TRUE(frame && skin);
    CFontDesc* font = new CFontDesc("DejaVu Sans", 9);
    auto* button = new CModulationSourceButton(CRect(0, 0, 96, 24), EditorOf(env), env->GetNameParameter(),
                                               synth->GetPreset(), env, nullptr, env->GetKey(), env->GetName(true),
                                               skin->FindStyle("Off"), skin->FindStyle("On"), CColor(240, 160, 60, 255),
                                               font, 16, 2.0f, 0, nullptr, nullptr, nullptr);
    // Gives up the test's own reference, since VSTGUI fonts are reference counted.
    font->forget();
    button->Init();
    frame->addView(button);
    button->onMessage("modulations changed");
    ASSERT_EQ(button->GetTargetCount(), 2);
    // The badge is checked and clicked only after a draw, because the test relies on it being on
    // screen and on its rectangle.
    Platform()->render(true);
    ASSERT_TRUE(button->IsBadgeDrawn());
    CPoint badge = button->GetBadgeRect().getTopLeft();
    button->onMouseDown(badge, CButtonState(kLButton));
    button->onMouseUp(badge, CButtonState(kLButton));

    CDialogViewContainer* shown = editor->GetCurrentDialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown->GetDialogName(), "Edit Source Modulations");
    EXPECT_EQ(std::string(shown->GetTitle()), std::string("Edit Modulations for ") + env->GetName(true));
    CModMatrixViewContainer* list = editor->GetDialogMatrix();
    ASSERT_NE(list, nullptr);
    // Entries 0 and 1 come from the envelope; entry 2, from the neighbouring source, is filtered
    // out although it drives the same parameter as entry 1.
    EXPECT_EQ(list->GetFiltered(), (std::vector<int32_t> {0, 1}));
    // Beside the button (too wide for its right, so below it), not over it.
    const CRect placed = shown->getViewSize(), at = button->getViewSize();
    // One clear side is enough. The button was made 96 wide and 24 high at the origin, so a dialog
    // at 0, 24 passes by its top edge although their columns overlap.
    EXPECT_TRUE(placed.left >= at.right || placed.top >= at.bottom) << placed.left << "," << placed.top;

    // Another dialog command closes it and lets go of its list.
    editor->ShowParameterValueDialog(knob, nullptr);
    EXPECT_EQ(editor->GetDialogMatrix(), nullptr);
    editor->CloseCurrentDialog();
    // The test added this button itself, so it takes it out while the frame still exists; the
    // second argument also drops the frame's reference.
    frame->removeView(button, true);
}

TEST_F(EditorIdleDialogsTest, TheVoiceModifierDialogOpensOnItsParameterAndFollowsTheNextControl)
{
    const std::string dialog = R"(<CDialog name="Voice Modifier Dialog" dataChunk="Voice Modifiers Editor">
  <CViewContainer right="200" bottom="100" backgroundStyle="Panel" dialogTitle="Modifiers" headerHeight="16"/>
</CDialog>)";
    InstallSkin(std::string(kInterfaces) + dialog);
    ASSERT_TRUE(Open());
    std::vector<CVintageParameter*> vintage;
    // A std::function because the lambda calls itself for the child nodes, which a plain auto
    // lambda cannot do by name.
    std::function<void(CChunkInstance*)> collect = [&](CChunkInstance* node) {
        // The owner check skips a parameter that a node lists but another node owns, so none is
        // collected through a node that merely refers to it. A null node ends the walk.
        for (int i = 0; node && i < node->GetParameterCount(); ++i)
            if (auto* v = dynamic_cast<CVintageParameter*>(node->GetParameter(i)); v && v->IsVintage() && v->GetOwner() == node)
                vintage.push_back(v);
        for (int i = 0; node && i < node->GetChildCount(); ++i)
            collect(node->GetChild(i));
    };
    collect(synth->GetRoot()->GetLayerNode(0));
    // Two parameters are needed: one to open the dialog on and another for it to follow.
    ASSERT_GE(vintage.size(), 2u);
    editor->ShowVoiceModifiersDialog(vintage[0], nullptr);
    CDialogViewContainer* shown = editor->GetCurrentDialog();
    ASSERT_NE(shown, nullptr);
    ASSERT_STREQ(shown->GetDialogName(), "Voice Modifier Dialog");
    CChunkInstance* node = shown->GetChunkInstance(true);
    auto* modifiers = dynamic_cast<CVoiceModifiersDialogEditor*>(node ? EditorOf(node) : nullptr);
    ASSERT_NE(modifiers, nullptr);
    EXPECT_EQ(modifiers->GetTarget(), vintage[0]->GetOwner());
    EXPECT_EQ(modifiers->GetSelectedParameter(), vintage[0]);
    // The open dialog follows the next control's parameter instead of opening again.
    editor->ShowVoiceModifiersDialog(vintage[1], nullptr);
    // The same pointer as before shows that the dialog was kept and only its target and selection
    // changed.
    EXPECT_EQ(editor->GetCurrentDialog(), shown);
    EXPECT_EQ(modifiers->GetTarget(), vintage[1]->GetOwner());
    EXPECT_EQ(modifiers->GetSelectedParameter(), vintage[1]);
    editor->CloseCurrentDialog();
    // A value dialog left open from an earlier menu entry gives way to it.
    editor->ShowParameterValueDialog(knob, nullptr);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    ASSERT_STRNE(editor->GetCurrentDialog()->GetDialogName(), "Voice Modifier Dialog");
    editor->ShowVoiceModifiersDialog(vintage[0], nullptr);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    EXPECT_STREQ(editor->GetCurrentDialog()->GetDialogName(), "Voice Modifier Dialog");
    editor->CloseCurrentDialog();
}

TEST_F(EditorIdleDialogsTest, TheValueDialogShowsAndTakesAContinuousValuesNumber)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    ASSERT_FALSE(knob->IsListType());
    knob->SetNormalizedValue(0.25f, false);
    // The arrays start zeroed and the limit passed is 31, so the last byte stays a terminator.
    char shownText[32] = {}, unit[16] = {};
    knob->GetEditText(shownText, 31);
    knob->GetEditRange(nullptr, nullptr, nullptr, unit);
    editor->ShowParameterValueDialog(knob, nullptr);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    // The dialog shows its number and unit through string parameters 83 and 84 of the main dialog
    // node, which are checked here in place of the drawn text.
    auto* valueText = dynamic_cast<CStringParameter*>(MainDialogNode()->GetParameter(83));
    auto* unitText = dynamic_cast<CStringParameter*>(MainDialogNode()->GetParameter(84));
    ASSERT_TRUE(valueText && unitText);
    EXPECT_STREQ(valueText->GetText(), shownText);
    EXPECT_STREQ(unitText->GetText(), unit);

    // The number another value shows, typed back, gives that value.
    knob->SetNormalizedValue(0.75f, false);
    char typed[32] = {};
    knob->GetEditText(typed, 31);
    // Read back instead of assumed to be 0.75, so that any rounding by the parameter is part of
    // the expected value.
    const float wanted = knob->GetNormalizedValue();
    // Put back to 0.25 so that only the typed text can bring the other value about.
    knob->SetNormalizedValue(0.25f, false);
    struct SCase
    {
        const char* text;
        bool read;
    };
    // Nothing typed, a word, and a unit without a number: each is refused, leaves the value at
    // 0.25 and keeps the dialog open for another try.
    const SCase unreadable[] = {{"", false}, {"loud", false}, {"dB", false}};
    for (const SCase& c : unreadable)
    {
        EXPECT_EQ(editor->ApplyValueDialogText(c.text), c.read) << c.text;
        EXPECT_FLOAT_EQ(knob->GetNormalizedValue(), 0.25f) << c.text;
        EXPECT_NE(editor->GetCurrentDialog(), nullptr) << c.text;
    }
    EXPECT_TRUE(editor->ApplyValueDialogText(typed)) << typed;
    // The text carries a limited number of digits, so a difference of about 0.00012 of the range
    // is allowed.
    EXPECT_NEAR(knob->GetNormalizedValue(), wanted, 2.0f / 16256.0f) << typed;
    // The dialog is expected to be gone after an idle pass, so one runs before the check.
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
}

TEST_F(EditorIdleDialogsTest, AFloatingEditorClosedAtTheScreensCornerKeepsTheStoredPlace)
{
    const std::string dialog = R"(<CDialog name="Waveform Editor" dataChunk="Master">
  <CViewContainer right="200" bottom="100" backgroundStyle="Panel" dialogTitle="Waveform" headerHeight="16"/>
</CDialog>)";
    InstallSkin(std::string(kInterfaces) + dialog);
    ASSERT_TRUE(Open());
    // Set before the dialog opens: the first setting asks for a window of its own, the other two
    // are the stored place that must survive the closing.
    engine->SetGlobalSetting(kSettingFloatingWindows, 1);
    engine->SetGlobalSetting(kSettingFloatingWindowX, 140);
    engine->SetGlobalSetting(kSettingFloatingWindowY, 90);
    ASSERT_TRUE(editor->ShowWaveformEditorDialog(knob, nullptr));
    CDialogViewContainer* shown = editor->GetCurrentDialog();
    ASSERT_NE(shown, nullptr);
    auto* popup = dynamic_cast<CVelmora2Frame*>(shown->getFrame());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->IsPopupWindow());
    // The dialog lives in a frame of its own and not inside the editor's.
    EXPECT_NE(popup, editor->GetRootFrame());
    // The offscreen window sits at the screen's origin, which is no place to come back to.
    editor->CloseCurrentDialog();
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingFloatingWindowX), 140);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingFloatingWindowY), 90);
}

// On a virtual X server the floating editor opens where it was left and, moved, stores its new place.
TEST_F(EditorIdleDialogsTest, AFloatingEditorMovedOnTheScreenReopensWhereItWasLeft)
{
    if (!IsProgramOnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    const std::string dialog = R"(<CDialog name="Waveform Editor" dataChunk="Master">
  <CViewContainer right="200" bottom="100" backgroundStyle="Panel" dialogTitle="Waveform" headerHeight="16"/>
</CDialog>)";
    InstallSkin(std::string(kInterfaces) + dialog);
    // Declared before the closing guard below, so it is destroyed after it.
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    bool opened = false;
    // Servers started at the same moment can race for a display number; a fresh start settles it.
    for (int attempt = 0; attempt < 4 && !opened; ++attempt)
    {
        server = std::make_unique<testsupport::CVirtualX11Server>();
        if (!server->start())
            continue;
        // Made anew for each server, after it has started, in place of any adapter from a failed
        // attempt.
        editor = std::make_unique<CRecordingAdapter>(synth.get());
        editor->SetMonitorSize(800, 600);
        // Up to 50 tries with 20 milliseconds between them, so about a second before this server
        // is given up for a fresh one.
        for (int i = 0; i < 50 && !opened; ++i)
        {
            opened = editor->OpenEditorWindow(nullptr);
            if (!opened)
                ::usleep(20000);
        }
    }
    ASSERT_TRUE(opened);
    // The window goes before its server does, also when an assertion ends the test early.
    struct SCloseFirst
    {
        CRecordingAdapter* editor;
        // Locals are destroyed in reverse order, so this runs before the server's destructor, and
        // a fatal assertion, which returns from the test, triggers it as well. The adapter itself
        // lives until TearDown.
        ~SCloseFirst() { editor->CloseEditorWindow(); }
    } closeFirst {editor.get()};
    // The window's first draw brings the About dialog: it goes first.
    ASSERT_TRUE(testsupport::RunUntil([&] {
        editor->Idle();
        return editor->GetCurrentDialog() != nullptr;
    }));
    ASSERT_STREQ(editor->GetCurrentDialog()->GetDialogName(), "About Dialog");
    editor->CloseCurrentDialog();
    engine->SetGlobalSetting(kSettingFloatingWindows, 1);
    engine->SetGlobalSetting(kSettingFloatingWindowX, 140);
    engine->SetGlobalSetting(kSettingFloatingWindowY, 90);
    // Gives false while there is no dialog, frame, platform frame or known position, so it can be
    // polled as well as asserted.
    auto popupAt = [&](CPoint& at) {
        CDialogViewContainer* shown = editor->GetCurrentDialog();
        CFrame* frame = shown ? shown->getFrame() : nullptr;
        return frame && frame->getPlatformFrame() && frame->getPlatformFrame()->getGlobalPosition(at);
    };
    ASSERT_TRUE(editor->ShowWaveformEditorDialog(knob, nullptr));
    CPoint at;
    ASSERT_TRUE(popupAt(at));
    EXPECT_EQ(at, CPoint(140, 90));
    // Moved through a connection of the test's own, as a window manager would.
    const auto window = Window(reinterpret_cast<uintptr_t>(
        editor->GetCurrentDialog()->getFrame()->getPlatformFrame()->getPlatformRepresentation()));
    // A null name means the display given by the DISPLAY environment variable, which has to be the
    // virtual server at this point.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XMoveWindow(display, window, 310, 220);
    // Waits until the server has handled the move, before the connection is closed.
    XSync(display, False);
    XCloseDisplay(display);
    // The editor's own connection hears of the move separately, so the new position is polled for.
    // Closing earlier could store the old place.
    ASSERT_TRUE(testsupport::RunUntil([&] { return popupAt(at) && at == CPoint(310, 220); }));
    editor->CloseCurrentDialog();
    editor->Idle();
    EXPECT_EQ(engine->GetGlobalSetting(kSettingFloatingWindowX), 310);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingFloatingWindowY), 220);
    ASSERT_EQ(editor->GetCurrentDialog(), nullptr);
    // Opened a second time with no settings written in between, so the position can only come from
    // what the closing stored.
    ASSERT_TRUE(editor->ShowWaveformEditorDialog(knob, nullptr));
    ASSERT_TRUE(popupAt(at));
    EXPECT_EQ(at, CPoint(310, 220));
    editor->CloseCurrentDialog();
}

TEST_F(EditorIdleDialogsTest, TheMatrixPageFollowsTheCurrentLayersScope)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CMasterChunkInstance* root = synth->GetRoot();
    ASSERT_GE(root->GetLayerCount(), 1);
    struct SCase
    {
        std::string layer;
        int scope;
    };
    // A name that matches no layer is expected to give the same scope as the first layer.
    std::vector<SCase> cases = {{root->GetLayerNode(0)->GetName(true), 3}, {"No Such Layer", 3}};
    // SelectLayer goes by name, so the second layer is tried only if it exists and its name
    // differs from the first one's.
    if (root->GetLayerCount() > 1 && cases[0].layer != root->GetLayerNode(1)->GetName(true))
        cases.push_back({root->GetLayerNode(1)->GetName(true), 5});
    for (const SCase& c : cases)
    {
        // The cases share one editor and run in order, so the second layer's case also shows the
        // scope changing from 3 to 5.
        editor->SelectLayer(c.layer.c_str());
        EXPECT_EQ(editor->GetMatrixScope(), c.scope) << c.layer;
        // A tab change sets the filter again from the same layer.
        editor->SetCurrentTab(1);
        EXPECT_EQ(editor->GetMatrixScope(), c.scope) << c.layer;
    }
}
}  // namespace
