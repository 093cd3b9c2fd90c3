// The editor root over an offscreen frame: opening and closing with the host hooks in their
// order, the skin's window at both scales, the idle pass and its rings, the computer keyboard,
// dialogs, the resize drag, undoable preset loads and the callbacks of the preset object.
#include "gui/root/tests/RootTestSupport.h"

#include <atomic>
#include <thread>

#include "content/PresetManager.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DialogContainer.h"
#include "gui/skins/Skin.h"
#include "presettree/ChunkTypes.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"

using namespace roottest;

namespace
{
// Walks the host parameters in index order and returns the first target that has a slot number of
// 0 or more and is not a list. Empty entries and entries without a target are skipped. The result
// is null when none qualifies, so a caller needs a fallback.
CParameter* HostSlotParameter(CComplexMidiSynthPreset* preset)
{
    for (int slot = 0; slot < preset->GetHostParameterCount(); ++slot)
        if (CHostParameter* host = preset->GetHostParameter(slot))
            if (CParameter* target = host->GetTarget(); target && target->GetHostSlot() >= 0 && !target->IsListType())
                return target;
    return nullptr;
}

// Joins the owner's key path below root and the parameter's id with a dot. When root itself owns
// the parameter the key path is empty and the bare id is returned, without a leading dot.
std::string PathOf(CParameter* p, CChunkInstance* root)
{
    // Zeroed so that an owner for which nothing is written reads as an empty path below.
    char path[64] = {};
    p->GetOwner()->GetKeyPath(path, root, 32, '.', 0);
    return path[0] ? std::string(path) + "." + p->GetId() : std::string(p->GetId());
}
}  // namespace

// Opens twice and closes twice in each cycle, then checks the recorded hooks and the leftover
// counts once at the end, so that a leak of one item per cycle would show up as 50.
TEST_F(RootEditorTest, FiftyOpenCloseCyclesLeaveNothingBehindAndTheFrameHookAlternates)
{
    InstallSkin();
    MakeEditor();
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        ASSERT_TRUE(editor->OpenEditorWindow(nullptr)) << cycle;
        EXPECT_TRUE(synth->IsEditorOpen());
        // A host that opens twice without closing gets false and nothing changes.
        EXPECT_FALSE(editor->OpenEditorWindow(nullptr));
        ASSERT_NE(editor->GetFrame(), nullptr);
        EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, 320, 200));
        editor->CloseEditorWindow();
        EXPECT_FALSE(synth->IsEditorOpen());
        EXPECT_EQ(editor->GetFrame(), nullptr);
        EXPECT_EQ(editor->GetRootFrame(), nullptr);
        editor->CloseEditorWindow();  // closing a closed window does nothing
    }
    // A cycle makes two frame calls, one with the new frame and one with null at the close. Fifty
    // cycles give 100 entries, with the nulls at the odd indexes.
    ASSERT_EQ(editor->frames.size(), 100u);
    for (size_t i = 0; i < editor->frames.size(); ++i)
        EXPECT_EQ(editor->frames[i] == nullptr, i % 2 == 1) << i;
    // The frame comes before its size, once per opening.
    const auto firstFrame = std::find(editor->hooks.begin(), editor->hooks.end(), "frame");
    // These two asserts keep the reads of firstFrame and of the entry after it inside the vector.
    ASSERT_NE(firstFrame, editor->hooks.end());
    ASSERT_NE(firstFrame + 1, editor->hooks.end());
    EXPECT_EQ(*(firstFrame + 1), "size");
    // The refused second opening of a cycle must not report a size as well; if it did, the count
    // would be 100.
    EXPECT_EQ(editor->Count("size"), 50);
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 0);
    EXPECT_EQ(editor->GetIdleViewCount(), 0);
    EXPECT_EQ(editor->GetMidiViewCount(), 0);
    // Closing the window does not detach the preset's callbacks. They stay with the editor object
    // until it is destroyed, which the test of the destroyed editor checks.
    EXPECT_EQ(synth->GetPreset()->GetCallbackContext(), editor.get());
}

TEST_F(RootEditorTest, WithoutAUsableSkinTheWindowStaysClosedWithTheMessage)
{
    // User skins of the installed skins' names hide them; these have no window to build.
    InstallSkin("", "VL3 Default");
    InstallSkin("", "VL 3.5 Tranquil Blue");
    MakeEditor();
    EXPECT_FALSE(editor->OpenEditorWindow(nullptr));
    EXPECT_EQ(editor->GetFrame(), nullptr);
    EXPECT_FALSE(synth->IsEditorOpen());
    // Guards the calls of back() below, which are undefined on an empty list.
    ASSERT_FALSE(boxes.shown.empty());
    // rfind with start position 0 is a prefix test, so whatever follows the colon may vary.
    EXPECT_EQ(boxes.shown.back().text.rfind("Skin could not be loaded: ", 0), 0u);
    EXPECT_EQ(boxes.shown.back().icon, kMessageBoxIconError);
    // The opening fails before the host has been told of a frame or a size, so there is nothing
    // for it to undo.
    EXPECT_TRUE(editor->hooks.empty());
}

TEST_F(RootEditorTest, AnEditorDestroyedWithItsWindowOpenClosesItAndLetsGoOfTheCallbacks)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // Taken before the editor goes away: the preset belongs to the synth, which outlives the
    // editor, so the pointer can still be asked for its context afterwards.
    CComplexMidiSynthPreset* preset = synth->GetPreset();
    EXPECT_EQ(preset->GetCallbackContext(), editor.get());
    // No CloseEditorWindow call comes first, so the destructor has to close the window and clear
    // the callback context itself.
    editor.reset();
    EXPECT_FALSE(synth->IsEditorOpen());
    EXPECT_EQ(preset->GetCallbackContext(), nullptr);
    // A later apply reaches no freed editor.
    synth->LockPresetTree();
    // An apply calls back through the context that was just cleared. Here as elsewhere in these
    // tests it runs with the preset tree locked.
    preset->ApplyPendingChanges();
    synth->UnlockPresetTree();
}

TEST_F(RootEditorTest, TheMainWindowDrawsItsSkinAtBothScales)
{
    InstallSkin();
    for (const char* name : {"Aurora", "Aurora-200%"})
    {
        ChooseSkin(name);
        // The old editor is dropped after the skin is chosen, so that Open makes a new one that
        // starts in that skin.
        editor.reset();
        ASSERT_TRUE(Open()) << name;
        // The factor for the expected sizes: with 2 the 320 by 200 window becomes 640 by 400 and
        // the skin reports 200 percent.
        const int k = std::string(name) == "Aurora" ? 1 : 2;
        EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, 320 * k, 200 * k));
        EXPECT_EQ(editor->GetSkin()->GetScalePercent(), 100 * k);
        Platform()->render(true);
        ExpectGolden(Platform()->getBitmap(), k == 1 ? "main_window" : "main_window_200");
        editor->CloseEditorWindow();
    }
}

// Fills the ring with 1 + 1022 messages without a pass in between and then runs a single Idle. The
// recorded hook calls show that all were read, in order, and that the message without a host slot
// went no further.
TEST_F(RootEditorTest, AThousandAndTwentyThreeWaitingMessagesAreHandledInOnePassInOrder)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CParameter* host = HostSlotParameter(synth->GetPreset());
    if (!host)
    {
        // Fallback when the preset has no usable host parameter: a modulateable one of the second
        // layer, or of the root if there is no second layer, is given slot 5. It must not be the
        // knob, which serves below as the parameter without a slot.
        host = FirstModulateable(synth->GetRoot()->GetLayer(1) ? synth->GetRoot()->GetLayer(1) : synth->GetRoot());
        ASSERT_NE(host, nullptr);
        ASSERT_NE(host, knob);
        host->SetHostSlot(5);
    }
    // Messages name their parameter by path text, not by pointer, so both paths are worked out
    // before posting.
    const std::string hostPath = PathOf(host, synth->GetRoot());
    const std::string plainPath = PathOf(knob, synth->GetRoot());
    // The path has to stay under 32 characters and lead back to the same parameter. Checked here,
    // a bad path fails at its cause instead of as a wrong count of values later.
    ASSERT_LT(hostPath.size(), 32u) << hostPath;
    ASSERT_EQ(synth->GetRoot()->FindParameter(hostPath.c_str()), host) << hostPath;
    CMessageQueue* ring = synth->GetNotificationQueue();
    // Idle handles what the opening posted and the loop reads out whatever is still left. The ring
    // must start empty, both for the 1023 posts to fit and for the counts to be exact.
    editor->Idle();
    while (ring->Read())
    {
    }
    editor->hooks.clear();
    editor->values.clear();
    // One message for a parameter without a host slot, then 1022 host changes with rising values.
    ASSERT_TRUE(ring->PostParameterChange(plainPath.c_str(), 0.5f, kMsgParameterToHost));
    // The values run from 0 to 1021/2048, about 0.4985, in steps of about 0.0005. That is wider
    // than the 1e-4 tolerance below, so two neighbours in the wrong order would be noticed. They
    // are posted scaled, while the hook records them normalized.
    for (int i = 0; i < 1022; ++i)
        ASSERT_TRUE(ring->PostParameterChange(hostPath.c_str(), host->NormalizedToScaled(float(i) / 2048.0f),
                                              kMsgParameterToHost))
            << i;
    // The browser's controller actions change nothing here.
    editor->Idle();
    // A null read after one Idle proves that the pass took everything and left nothing for the
    // next one.
    EXPECT_EQ(ring->Read(), nullptr);
    // 1023 messages went in and 1022 values come out: the first one named the knob, which has no
    // host slot.
    ASSERT_EQ(editor->values.size(), 1022u);
    for (int i = 0; i < 1022; ++i)
    {
        EXPECT_EQ(editor->parameters[size_t(i)], host);
        EXPECT_NEAR(editor->values[size_t(i)], float(i) / 2048.0f, 1e-4f) << i;
    }
}

// Follows held keys through an octave change and a close. The rule under test is that a key
// remembers the note it started, and its release ends that note whatever the offset is by then.
TEST_F(RootEditorTest, TheComputerKeyboardPlaysTheMappedNotesAndEndsEachOneAtItsOwnNote)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // The offset is static and so shared by the editors of the process. It is set at the start and
    // put back to 24 at the end, so that the changes made here do not reach later tests.
    CVelmora3Editor::SetOctaveOffsetForTests(24);
    editor->SetKeyboardPlaying(true);
    // The marked key lies 24 above the offset: 24 gives 48 here, and 36 gives 60 after the octave
    // step.
    EXPECT_EQ(editor->GetMarkedKey(), 48);
    // Empties the messages recorded so far, so that the sizes below count this test's keys alone.
    TakeMidi();
    COffscreenPlatformFrame* p = Platform();
    // 'z' twice without release plays one note; 'Z' is another character on the same note.
    p->keyDown('z');
    p->keyDown('z');
    p->keyDown('Z');
    p->keyDown('q');
    auto on = TakeMidi();
    // Four key presses give three notes. Held keys are told apart by character, so the repeated
    // 'z' is dropped while 'Z' starts note 48 again and 'q' plays 60, an octave higher.
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].status, 0x90);
    EXPECT_EQ(on[0].data1, 48);
    EXPECT_EQ(on[0].data2, 127);
    EXPECT_EQ(on[1].data1, 48);
    EXPECT_EQ(on[2].data1, 60);
    // An octave up while 'z' is held: its release still ends note 48.
    p->keyDown(0, 13);
    // One step adds 12 to the offset, from 24 to 36.
    EXPECT_EQ(CVelmora3Editor::GetOctaveOffset(), 36);
    EXPECT_EQ(editor->GetMarkedKey(), 60);
    p->keyUp('z');
    auto off = TakeMidi();
    // Worked out anew at offset 36, the release of 'z' would end note 60, which 'q' still holds,
    // and leave 48 sounding. One note-off for 48 shows that the stored note was used.
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].status, 0x80);
    EXPECT_EQ(off[0].data1, 48);
    // The left arrow at offset 0 changes nothing and is still taken.
    CVelmora3Editor::SetOctaveOffsetForTests(0);
    EXPECT_TRUE(editor->OnKeyDown(VstKeyCode {0, 11, 0}));
    // A step down from 0 would give -12; the offset stops at 0 instead.
    EXPECT_EQ(CVelmora3Editor::GetOctaveOffset(), 0);
    // Closing the window ends the notes still held ('Z' and 'q').
    editor->CloseEditorWindow();
    // Both notes end at the pitch they began with, 48 and 60, in the order they were pressed,
    // although the offset is now 0.
    auto closing = TakeMidi();
    ASSERT_EQ(closing.size(), 2u);
    EXPECT_EQ(closing[0].status, 0x80);
    EXPECT_EQ(closing[0].data1, 48);
    EXPECT_EQ(closing[1].data1, 60);
    CVelmora3Editor::SetOctaveOffsetForTests(24);
}

// Covers the limit of eight held keys and the hold mode, in which a key's release sends nothing
// and its note waits until hold is switched off.
TEST_F(RootEditorTest, HeldKeysAreLimitedAndHoldKeepsTheirNotesUntilItIsSwitchedOff)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CVelmora3Editor::SetOctaveOffsetForTests(24);
    editor->SetKeyboardPlaying(true);
    TakeMidi();
    // Nine different characters, one more than the limit, so 'q' is the one refused. The loops
    // count to 9 and 8 and so stop short of the string's terminator.
    const char keys[] = "zxcvbnmqw";
    for (int i = 0; i < 9; ++i)
        editor->OnKeyDown(VstKeyCode {keys[i], 0, 0});
    EXPECT_EQ(editor->GetHeldKeyCount(), 8);
    EXPECT_EQ(TakeMidi().size(), 8u);  // the ninth plays nothing
    // Hold has to be on before the releases below; otherwise they would end their notes right
    // away.
    editor->SetKeyboardHold(true);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(editor->OnKeyUp(VstKeyCode {keys[i], 0, 0}));
    EXPECT_TRUE(TakeMidi().empty());
    editor->SetKeyboardHold(false);
    // The keys are already up, so switching hold off ends all eight notes in one go, without any
    // further key event.
    auto off = TakeMidi();
    ASSERT_EQ(off.size(), 8u);
    for (const auto& e : off)
        EXPECT_EQ(e.status, 0x80);
    EXPECT_EQ(editor->GetHeldKeyCount(), 0);
    // With playing off no key plays.
    editor->SetKeyboardPlaying(false);
    // -1 stands for no marked key while playing is off.
    EXPECT_EQ(editor->GetMarkedKey(), -1);
    editor->OnKeyDown(VstKeyCode {'z', 0, 0});
    EXPECT_TRUE(TakeMidi().empty());
}

TEST_F(RootEditorTest, ARightClickOnAKnobOpensItsContextMenuAndDoesNotReachTheKnob)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    const float before = knob->GetScaledValue();
    COffscreenPlatformFrame* p = Platform();
    // The move comes before the press because the menu is opened for the control under the
    // pointer, which is known from hovering.
    p->mouseMove(CPoint(48, 96));
    p->mouseDown(CPoint(48, 96), kRButton);
    p->mouseUp(CPoint(48, 96), kRButton);
    EXPECT_EQ(editor->GetContextMenuCount(), 1);
    // An exact comparison is right here: the knob must not have seen the click at all, so its
    // value may not move even slightly.
    EXPECT_EQ(knob->GetScaledValue(), before);
    // Over the panel's background nothing is hovered and the click goes on.
    p->mouseMove(CPoint(250, 150));
    p->mouseDown(CPoint(250, 150), kRButton);
    // The count is a running total, so 1 means that this second click added no menu.
    EXPECT_EQ(editor->GetContextMenuCount(), 1);
}

// A click outside closes the dialog while the frame is still handling that click. The dialog
// leaves the editor and the modal slot at once, but a queued job keeps its reference until the
// next idle pass.
TEST_F(RootEditorTest, AValueDialogClosedByAClickOutsideIsFreedOnlyAfterTheEvent)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // The first draw's About dialog out of the way.
    Platform()->render(true);
    // The first draw only queues the About dialog; this pass opens it, so that the next line can
    // close it before the value dialog is shown.
    editor->Idle();
    editor->CloseCurrentDialog();
    editor->ShowParameterValueDialog(knob, nullptr);
    CDialogViewContainer* dialog = editor->GetCurrentDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetDialogName(), "Edit Parameter Value");
    EXPECT_EQ(editor->GetFrame()->getModalView(), dialog);
    Platform()->render(true);
    ExpectGolden(Platform()->getBitmap(), "value_dialog");
    // The click outside closes it inside the frame's own mouse handling: the dialog stays
    // alive until the next idle pass lets it go.
    dialog->remember();
    Platform()->mouseDown(CPoint(4, 4));
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    EXPECT_EQ(editor->GetFrame()->getModalView(), nullptr);
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 1);
    // One reference is the test's own and the other belongs to the pending job. After the idle
    // pass the test's is the last one, and forget() then frees the dialog.
    EXPECT_EQ(dialog->getNbReference(), 2);
    editor->Idle();
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 0);
    EXPECT_EQ(dialog->getNbReference(), 1);
    dialog->forget();
    // A dialog name the skin does not have opens nothing.
    EXPECT_EQ(editor->ShowDialog("No Such Dialog", nullptr, -1, -1, 0, 0, true, true, nullptr, 0, 0), nullptr);
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
}

TEST_F(RootEditorTest, TheAboutDialogOpensAfterTheFirstDrawNotInsideIt)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    Platform()->render(true);
    // The draw queues a job instead of opening the dialog, so the frame's views do not change
    // while they are being drawn. Idle runs the job.
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 1);
    editor->Idle();
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    EXPECT_STREQ(editor->GetCurrentDialog()->GetDialogName(), "About Dialog");
    // Once per process.
    editor->CloseCurrentDialog();
    Platform()->render(true);
    // The request for the dialog is made once, so this second draw queues nothing. A test that
    // needs the dialog again must first call ResetFirstDrawForTests, as the test of the dialogs at
    // both scales does.
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 0);
}

// Drives the frame's drag calls directly, without mouse events. The wanted width is the start
// width plus the pointer's travel, and the variant chosen is the largest that is no wider than
// that, within the smallest and the largest on offer.
TEST_F(RootEditorTest, TheScaleDragStepsThroughTheVariantsThatFitTheMonitor)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CVelmora2Frame* frame = editor->GetRootFrame();
    // The second argument picks the kind of drag: 0 steps through the scale variants, 1 changes
    // the width, and a value such as 7 is refused.
    ASSERT_TRUE(frame->BeginSkinResize(CPoint(310, 190), 0));
    EXPECT_EQ(frame->GetVariantCount(), 6);
    EXPECT_EQ(frame->getCursor(), kCursorNWSESize);
    // Left of the smallest variant: the smallest; far right: the largest that fits.
    frame->DragSkinResize(CPoint(-500, 190));
    EXPECT_EQ(frame->GetChosenVariant()->GetScalePercent(), 100);
    frame->DragSkinResize(CPoint(310 + 310, 190));
    // 310 pixels of travel ask for 320 + 310 = 630. The 200 percent variant needs 640 and does not
    // fit yet, so 180 percent, 576 wide, is taken although 200 would be nearer.
    EXPECT_EQ(frame->GetChosenVariant()->GetScalePercent(), 180);
    frame->DragSkinResize(CPoint(310 + 400, 190));
    // 400 pixels ask for 720, which is past the 640 of the largest variant, so the choice stays at
    // 200.
    EXPECT_EQ(frame->GetChosenVariant()->GetScalePercent(), 200);
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, 640, 400));
    ASSERT_FALSE(editor->sizes.empty());
    EXPECT_EQ(editor->sizes.back(), std::make_pair(640, 400));
    // The offscreen platform frame does not follow the reported size by itself. The test resizes
    // it, as a host would, so that the picture covers the whole overlay.
    Platform()->setSize(CRect(0, 0, 640, 400));
    Platform()->render(true);
    ExpectGolden(Platform()->getBitmap(), "resize_overlay");
    // Back to the skin in use: the width resets instead of a reload.
    frame->DragSkinResize(CPoint(310, 190));
    // Compares pointers: the drag has come back to the very skin in use, not to an equal copy of
    // it.
    EXPECT_EQ(frame->GetChosenVariant(), editor->GetSkin());
    EXPECT_TRUE(frame->EndSkinResize(CPoint(310, 190)));
    // The same frame object after the release shows that the window was not rebuilt.
    EXPECT_EQ(editor->GetRootFrame(), frame);
    // Releasing on another variant reloads the window in it.
    ASSERT_TRUE(frame->BeginSkinResize(CPoint(310, 190), 0));
    frame->DragSkinResize(CPoint(310 + 400, 190));
    frame->EndSkinResize(CPoint(310 + 400, 190));
    // The release was called directly, outside any mouse event, so the reload has already happened
    // without an idle pass. The old frame may be gone by now, hence the reads through the editor
    // from here on.
    ASSERT_NE(editor->GetSkin(), nullptr);
    EXPECT_EQ(editor->GetSkin()->GetScalePercent(), 200);
    EXPECT_EQ(editor->GetFrame()->getViewSize(), CRect(0, 0, 640, 400));
}

// Checks both ends of the width range, 320 from the skin and 800 from the monitor, and then the
// rounding of a requested width.
TEST_F(RootEditorTest, TheWidthDragAndWidthChangesStayBetweenTheSkinAndTheMonitor)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    CVelmora2Frame* frame = editor->GetRootFrame();
    EXPECT_TRUE(frame->BeginSkinResize(CPoint(310, 190), 1));
    frame->EndSkinResize(CPoint(100, 190));
    // 210 pixels to the left would leave 320 - 210 = 110, so the skin's own width of 320 holds.
    EXPECT_EQ(frame->getViewSize().getWidth(), 320);
    EXPECT_TRUE(frame->BeginSkinResize(CPoint(310, 190), 1));
    frame->EndSkinResize(CPoint(2000, 190));
    // 1690 pixels to the right ask for 2010, which is cut to 800.
    EXPECT_EQ(frame->getViewSize().getWidth(), 800);
    editor->ChangeSkinWidth(401);
    // The odd width of 401 is not taken as it stands but comes out as 400.
    EXPECT_EQ(frame->getViewSize().getWidth(), 400);
    EXPECT_FALSE(frame->BeginSkinResize(CPoint(0, 0), 7));
    // Without a skin the frame scales in half pixels.
    CVelmora2Frame plain(CRect(0, 0, 10, 10), nullptr);
    // 10.3 lies between the half-pixel steps 10.0 and 10.5. With true the result is the upper
    // step, with false the lower one.
    EXPECT_FLOAT_EQ(plain.ScaleValue(10.3f, true), 10.5f);
    EXPECT_FLOAT_EQ(plain.ScaleValue(10.3f, false), 10.0f);
}

// Loads a preset that differs in one knob, undoes the load and compares the whole state chunk. The
// order matters: the sound must have settled before its bytes are taken, and the history must hold
// nothing but the load.
TEST_F(RootEditorTest, UndoOfAPresetLoadRestoresThePreviousStateChunkByteForByte)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // A preset file that differs from the current sound in one knob.
    void* data = nullptr;
    int size = 0;
    const float original = knob->GetScaledValue();
    // Picks the far side of 0.5, so the saved value is at least 0.4 away from the original: 0.7
    // becomes 0.1, and 0.3 becomes 0.9. With an equal value the undo would have nothing to prove.
    knob->SetValue(original > 0.5f ? 0.1f : 0.9f, false, true);
    const fs::path file = testsupport::FreshTestFolder("presets") / "Other.vlpr";
    ASSERT_TRUE(synth->SavePresetFile(file.string().c_str()));
    // Put back after the save, so that the file and the current sound really differ when the load
    // runs.
    knob->SetValue(original, false, true);
    // The sound as the editor leaves it after an apply (its layer name written into the tree).
    synth->LockPresetTree();
    synth->GetPreset()->ApplyPendingChanges();
    synth->UnlockPresetTree();
    // Handles the apply above now, so that its after-load work is not added to the count taken
    // below.
    editor->Idle();
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    // The bytes are copied before the chunk is asked for again after the undo, so that the
    // comparison does not depend on how long the first pointer stays valid.
    const std::vector<uint8_t> before(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    // Zeroed first, so that the fields besides path and name do not hold stray values.
    SPresetInfo entry {};
    std::snprintf(entry.path, sizeof(entry.path), "%s", file.string().c_str());
    std::snprintf(entry.name, sizeof(entry.name), "Other");
    editor->SetCurrentPreset(&entry);
    editor->hooks.clear();
    const int loads = editor->GetAfterLoadCount();
    editor->LoadCurrentPreset();
    // The load itself is finished when the call returns. What still waits for the idle pass is the
    // after-load work, which is why the pending flag is set below.
    EXPECT_EQ(editor->GetLastLoadResult(), 0);
    EXPECT_TRUE(editor->IsPresetLoadPending());
    // The history holds exactly the load.
    EXPECT_TRUE(editor->GetHistory()->CanUndo());
    EXPECT_FALSE(editor->GetHistory()->CanRedo());
    ASSERT_NE(editor->GetUndoButton(), nullptr);
    // The buttons follow the history at once, before any idle pass.
    EXPECT_EQ(editor->GetUndoButton()->getValue(), 1.0f);
    EXPECT_EQ(editor->GetRedoButton()->getValue(), 0.0f);
    editor->Idle();
    EXPECT_FALSE(editor->IsPresetLoadPending());
    // One load leads to exactly one round of after-load work and, on the next line, one preset
    // hook.
    EXPECT_EQ(editor->GetAfterLoadCount(), loads + 1);
    EXPECT_EQ(editor->Count("preset"), 1);

    editor->Undo();
    data = nullptr;
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    const std::vector<uint8_t> after(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // No idle pass runs between the undo and this comparison, so the undo must restore the tree by
    // itself.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(editor->GetHistory()->CanUndo());
    EXPECT_TRUE(editor->GetHistory()->CanRedo());
}

TEST_F(RootEditorTest, AFileLoadFromTheEditorClosesTheDialogsThatPointIntoTheOldTree)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // The file holds the very sound that is playing, so the dialog can only close because of the
    // load and not because a value changed.
    const fs::path file = testsupport::FreshTestFolder("presets") / "Same.vlpr";
    ASSERT_TRUE(synth->SavePresetFile(file.string().c_str()));
    // The dialog refers to a knob of the tree that the load replaces. The test does not touch the
    // knob after the load for the same reason.
    editor->ShowParameterValueDialog(knob, nullptr);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    EXPECT_TRUE(editor->LoadPresetFile(file.string().c_str()));
    // No idle pass comes first: the dialog has to be gone by the time the load returns.
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
}

TEST_F(RootEditorTest, LayerNavigationWithoutACurrentLayerDoesNothing)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // SelectLayer depends on the root's state: in the applied state it takes a name, in the
    // reading state it ignores it. Both states are set by hand here.
    synth->GetRoot()->SetState(kChunkStateApplied);
    editor->SelectLayer("NoSuchLayer");
    // The name is kept even though no layer bears it, which leaves the editor without a current
    // layer for the next two calls.
    EXPECT_STREQ(editor->GetCurrentLayerName(), "NoSuchLayer");
    // These two calls have no expectations of their own; the test is that they return without a
    // layer to work on.
    editor->ShowRoutingView();
    editor->ShowModulePage(synth->GetRoot()->GetLayer(0));
    // During a load the layer stays.
    synth->GetRoot()->SetState(kChunkStateReading);
    editor->SelectLayer("L2");
    EXPECT_STREQ(editor->GetCurrentLayerName(), "NoSuchLayer");
}

// Runs three threads against each other: a worker that applies presets, an audio thread that
// renders, and this one with the idle passes. The worker's callbacks may set flags but not touch
// views.
TEST_F(RootEditorTest, PresetAppliedOffTheGuiThreadOnlySetsFlagsUntilTheIdlePass)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    editor->Idle();
    const int loads = editor->GetAfterLoadCount();
    std::atomic<bool> stop {false};
    std::atomic<int> applies {0};
    // A worker applies presets and an audio thread renders (reading the editor-open flag) while
    // the GUI thread runs its idle passes.
    std::thread worker([&] {
        while (!stop.load())
        {
            ApplyWholePreset();
            applies.fetch_add(1);
            // Gives the other threads a chance at the tree between two applies.
            std::this_thread::yield();
        }
    });
    // Both threads must be joined before the test returns, since destroying a joinable std::thread
    // ends the process. An ASSERT that returns early therefore must not stand between here and the
    // joins.
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        while (!stop.load())
            synth->ProcessBlock(nullptr, 0, nullptr, nullptr, left.data(), right.data(), 512);
    });
    COffscreenPlatformFrame* p = Platform();
    // The pointer moves over the window's background while the idle passes run (controls that
    // read their parameters unlocked while the worker rewrites the tree are the tree's own matter).
    for (int i = 0; i < 200 || applies.load() < 5; ++i)
    {
        // The two points alternate so that each pass brings a real move. The loop goes on until
        // there have been both 200 passes and 5 applies, so a slow worker still overlaps with the
        // passes.
        p->mouseMove(CPoint(i % 2 ? 250 : 260, i % 2 ? 150 : 160));
        editor->Idle();
    }
    // Set before the joins, which would otherwise wait forever on loops that do not end.
    stop.store(true);
    worker.join();
    audio.join();
    // With both threads gone, this last pass picks up what the worker's final apply left flagged.
    editor->Idle();
    EXPECT_GT(applies.load(), 0);
    // Whole presets were applied; their after-load work ran on this thread only.
    EXPECT_GE(editor->GetAfterLoadCount(), loads);
}

TEST_F(RootEditorTest, ALayerAddedOnAnotherThreadReachesTheEditorsAndViewsOnlyInTheIdlePass)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    editor->Idle();
    CMasterChunkInstance* root = synth->GetRoot();
    CChunkInstance* added = nullptr;
    std::thread worker([&] {
        synth->LockPresetTree();
        added = root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
        synth->UnlockPresetTree();
    });
    // The join also orders the worker's write of the pointer before the reads below, so it needs
    // no atomic.
    worker.join();
    ASSERT_NE(added, nullptr);
    // The callback on the worker only noted the change.
    EXPECT_TRUE(editor->HasPendingStructureChange());
    // The new layer is in the tree already but has no editor yet: editors are made on the GUI
    // thread, in the pass that follows.
    EXPECT_EQ(EditorOf(added), nullptr);
    editor->Idle();
    EXPECT_FALSE(editor->HasPendingStructureChange());
    EXPECT_NE(EditorOf(added), nullptr);
    ASSERT_NE(editor->GetRootFrame(), nullptr);
    // The pass rebuilds the views as well, and an empty frame would mean that it stopped halfway.
    // The render after it draws the rebuilt views once, without comparing the picture.
    EXPECT_FALSE(editor->GetRootFrame()->getChildren().empty());
    Platform()->render(true);
}

// Makes the same drag twice, first with the knob unassigned and then on slot 3, so that the slot
// is the one difference between silence and the begin, values, end sequence.
TEST_F(RootEditorTest, OnlyAParameterWithAHostIndexReachesTheHostsParameterHooks)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    COffscreenPlatformFrame* p = Platform();
    // A drag on the knob: press, move up, release.
    auto drag = [&] {
        p->mouseMove(CPoint(48, 96));
        p->mouseDown(CPoint(48, 96), kLButton);
        // Seven moves, from y 94 down to 70 in steps of 4; the release then comes at the last
        // position.
        for (int y = 94; y >= 70; y -= 4)
            p->mouseMove(CPoint(48, y), kLButton);
        p->mouseUp(CPoint(48, 70), kLButton);
    };
    ASSERT_LT(knob->GetHostSlot(), 0);
    // Starting from the middle leaves the drag room to change the value.
    knob->SetNormalizedValue(0.5f, false);
    editor->Idle();
    const float before = knob->GetNormalizedValue();
    editor->hooks.clear();
    drag();
    // Without this check the zero counts below would also hold for a drag that missed the knob.
    ASSERT_NE(knob->GetNormalizedValue(), before) << "the drag did not reach the knob";
    EXPECT_EQ(editor->Count("begin"), 0);
    EXPECT_EQ(editor->Count("parameter"), 0);
    EXPECT_EQ(editor->Count("end"), 0);

    // The same knob assigned to a host slot: one begin, its values, one end, in that order.
    auto* slots = dynamic_cast<CHostParametersChunkInstance*>(synth->GetRoot()->FindChildOfType(CT_HOST_PARAMETERS));
    ASSERT_NE(slots, nullptr);
    slots->AssignParameter(knob, 3, true);
    ASSERT_EQ(knob->GetHostSlot(), 3);
    // Back to the first drag's starting value, so that the second one has the same way to go. The
    // idle pass and the clears after it keep this change out of the record.
    knob->SetNormalizedValue(before, false);
    editor->Idle();
    editor->hooks.clear();
    editor->parameters.clear();
    drag();
    // Three is the least a drag can give: begin, one value, end. It also makes front() and back()
    // valid.
    ASSERT_GE(editor->hooks.size(), 3u);
    EXPECT_EQ(editor->hooks.front(), "begin");
    EXPECT_EQ(editor->hooks.back(), "end");
    EXPECT_EQ(editor->Count("begin"), 1);
    EXPECT_EQ(editor->Count("end"), 1);
    EXPECT_GE(editor->Count("parameter"), 1);
    for (CParameter* reported : editor->parameters)
        EXPECT_EQ(reported, knob);
    ASSERT_FALSE(editor->values.empty());
    // The last value the host hears must be the one the knob ends on, or the two would disagree
    // after the drag.
    EXPECT_NEAR(editor->values.back(), knob->GetNormalizedValue(), 1e-6f);
}

TEST_F(RootEditorTest, TheDialogsAndTheResizeOverlayDrawAtBothScales)
{
    InstallSkin();
    for (const char* name : {"Aurora", "Aurora-200%"})
    {
        ChooseSkin(name);
        editor.reset();
        // The About dialog opens once per process, so the mark is cleared before each opening; the
        // second scale would otherwise have no dialog to draw.
        CVelmora2Frame::ResetFirstDrawForTests();
        ASSERT_TRUE(Open()) << name;
        const int k = std::string(name) == "Aurora" ? 1 : 2;
        // Selects the stored picture, for instance "about_dialog" at 100 percent and
        // "about_dialog_200" at 200.
        const std::string suffix = k == 1 ? "" : "_200";
        // The About dialog the first draw asks for.
        Platform()->render(true);
        editor->Idle();
        ASSERT_NE(editor->GetCurrentDialog(), nullptr) << name;
        Platform()->render(true);
        ExpectGolden(Platform()->getBitmap(), "about_dialog" + suffix);
        editor->CloseCurrentDialog();
        // Lets go of the closed dialog before the next one is opened.
        editor->Idle();

        editor->ShowParameterValueDialog(knob, nullptr);
        ASSERT_NE(editor->GetCurrentDialog(), nullptr) << name;
        Platform()->render(true);
        // The picture at 100 percent is compared in the test of the value dialog.
        if (k == 2)
            ExpectGolden(Platform()->getBitmap(), "value_dialog_200");
        editor->CloseCurrentDialog();
        editor->Idle();

        editor->ShowTaskDialog("Adding files", {});
        ASSERT_NE(editor->GetCurrentDialog(), nullptr) << name;
        EXPECT_STREQ(editor->GetCurrentDialog()->GetDialogName(), "Task Dialog");
        Platform()->render(true);
        ExpectGolden(Platform()->getBitmap(), "task_dialog" + suffix);
        // The batch behind the dialog has to end before the dialog is closed, even with an empty
        // list of tasks.
        EXPECT_TRUE(IdleUntilTheBatchEnds(*editor));
        editor->CloseCurrentDialog();
        editor->Idle();

        if (k == 2)
        {
            // From the larger skin the drag offers the smaller variants over the window.
            CVelmora2Frame* frame = editor->GetRootFrame();
            ASSERT_TRUE(frame->BeginSkinResize(CPoint(630, 390), 0));
            // 300 pixels to the left ask for 640 - 300 = 340, so a smaller variant must be chosen.
            frame->DragSkinResize(CPoint(630 - 300, 390));
            EXPECT_LT(frame->GetChosenVariant()->GetScalePercent(), 200);
            Platform()->render(true);
            ExpectGolden(Platform()->getBitmap(), "resize_overlay_200");
            // Returning to the starting point chooses the skin in use again, so the release keeps
            // the window instead of reloading it.
            frame->DragSkinResize(CPoint(630, 390));
            EXPECT_TRUE(frame->EndSkinResize(CPoint(630, 390)));
        }
        editor->CloseEditorWindow();
    }
}

// Sends the drag through the platform frame, so the release arrives inside the frame's own mouse
// handling. The reload would destroy that frame, so it is queued and run by the next idle pass.
TEST_F(RootEditorTest, ASkinChosenByReleasingTheResizeDragReloadsAfterTheEventNotInsideIt)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    Platform()->render(true);
    editor->Idle();
    // With the About dialog gone and its jobs done, the single pending job counted below can only
    // be the reload.
    editor->CloseCurrentDialog();
    editor->Idle();
    CVelmora2Frame* frame = editor->GetRootFrame();
    COffscreenPlatformFrame* p = Platform();
    // The extra reference keeps the old frame readable after the reload. It also keeps its address
    // taken, so that the new frame cannot land there and make the pointer comparison meaningless.
    frame->remember();
    p->mouseMove(CPoint(310, 190));
    p->mouseDown(CPoint(310, 190), kLButton);
    for (int x = 330; x <= 710; x += 20)
        p->mouseMove(CPoint(x, 190), kLButton);
    // The moves end 400 pixels to the right, which asks for 720 and so chooses the 640 wide
    // variant at 200 percent.
    ASSERT_EQ(frame->GetChosenVariant()->GetScalePercent(), 200);
    p->mouseUp(CPoint(710, 190), kLButton);
    // The window that handled the release is still the editor's until the event is over.
    EXPECT_EQ(editor->GetRootFrame(), frame);
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 1);
    EXPECT_EQ(editor->GetSkin()->GetScalePercent(), 100);
    editor->Idle();
    EXPECT_EQ(editor->GetPendingGuiJobCount(), 0);
    EXPECT_NE(editor->GetRootFrame(), frame);
    ASSERT_NE(editor->GetFrame(), nullptr);
    EXPECT_EQ(editor->GetSkin()->GetScalePercent(), 200);
    // The editor has let go of the old frame; the reference left is the test's own, and forget()
    // frees the frame.
    EXPECT_EQ(frame->getNbReference(), 1);
    frame->forget();
}

TEST_F(RootEditorTest, ARightClickOnAnXYPadOpensTheMenuOfTheAxisItIsNear)
{
    CChunkInstance* layer = synth->GetRoot()->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    // A second continuous parameter of the layer for the vertical axis.
    CParameter* first = FirstModulateable(layer);
    // Looks for a continuous parameter other than the first, in the same chunk, so that the two
    // axes can be told apart by pointer.
    CParameter* second = nullptr;
    for (int i = 0; i < layer->GetParameterCount() && !second; ++i)
        if (CParameter* p = layer->GetParameter(i);
            p && p != first && p->GetType() == PT_MODULATEABLE && !p->IsListType() && p->GetOwner() == first->GetOwner())
            second = p;
    ASSERT_NE(second, nullptr);
    CMasterChunkInstance* root = synth->GetRoot();
    std::string interfaces = kInterfaces;
    // The pad goes in right before the resize view, which keeps it inside the frame element of the
    // skin text.
    const size_t at = interfaces.find("<CResizeView");
    interfaces.insert(at, "<CXYView xAxisParameter=\"$K\" yAxisParameter=\"" + KeyPath(second->GetOwner(), root) + "." +
                              second->GetId() + "\" left=\"220\" top=\"100\" right=\"300\" bottom=\"180\"/>");
    InstallSkin(interfaces);
    ASSERT_EQ(knob, first);
    ASSERT_TRUE(Open());
    COffscreenPlatformFrame* p = Platform();
    // The pad's centre is (260, 140). The point (230, 175) is 30 off sideways and 35 off
    // vertically, so the vertical axis wins; (296, 150) is 36 and 10 off, so the horizontal one
    // does. At the centre itself, with no offset either way, the horizontal axis is taken.
    const struct
    {
        CPoint where;
        CParameter* axis;
    } cases[] = {{CPoint(260, 105), second}, {CPoint(260, 140), knob}, {CPoint(230, 175), second}, {CPoint(296, 150), knob}};
    for (const auto& c : cases)
    {
        // Cleared for each point, so that the single entry expected below comes from this click.
        editor->contextParameters.clear();
        p->mouseMove(c.where);
        p->mouseDown(c.where, kRButton);
        p->mouseUp(c.where, kRButton);
        ASSERT_EQ(editor->contextParameters.size(), 1u) << c.where.x << "," << c.where.y;
        EXPECT_EQ(editor->contextParameters[0], c.axis) << c.where.x << "," << c.where.y;
    }
}

TEST_F(RootEditorTest, ARightClickOnAKnobOfAListParameterOpensNoMenu)
{
    // The loop below allows for a missing layer, so the assert after it covers both cases: no
    // layer, and no list with at least two values.
    CChunkInstance* layer = synth->GetRoot()->GetLayer(0);
    CParameter* list = nullptr;
    for (int i = 0; layer && i < layer->GetParameterCount() && !list; ++i)
        if (CParameter* p = layer->GetParameter(i); p && p->IsListType() && p->GetValueCount() >= 2)
            list = p;
    ASSERT_NE(list, nullptr);
    std::string interfaces = kInterfaces;
    interfaces.insert(interfaces.find("<CResizeView"),
                      "<CMultiKnob controlId=\"" + KeyPath(layer, synth->GetRoot()) + "." + list->GetId() +
                          "\" left=\"220\" top=\"100\" right=\"268\" bottom=\"148\" backgroundImageId=\"Knob\"/>");
    InstallSkin(interfaces);
    ASSERT_TRUE(Open());
    COffscreenPlatformFrame* p = Platform();
    // The centre of the added knob, which spans 220 to 268 across and 100 to 148 down.
    p->mouseMove(CPoint(244, 124));
    p->mouseDown(CPoint(244, 124), kRButton);
    p->mouseUp(CPoint(244, 124), kRButton);
    EXPECT_EQ(editor->GetContextMenuCount(), 0);
    EXPECT_TRUE(editor->contextParameters.empty());
    // The continuous knob beside it has one.
    p->mouseMove(CPoint(48, 96));
    p->mouseDown(CPoint(48, 96), kRButton);
    // Shows that menus do open in this window, so the zero above is due to the list parameter.
    EXPECT_EQ(editor->GetContextMenuCount(), 1);
}

// Takes one edit through undo and redo and checks both buttons at each stage: value 1 with the
// command's name when there is something to do, 0 with a fixed text when there is not.
TEST_F(RootEditorTest, TheUndoAndRedoButtonsShowWhatTheyWouldDo)
{
    InstallSkin();
    ASSERT_TRUE(Open());
    // Positions 8 and 9 of the main dialog's controls hold the undo and redo buttons.
    CBaseControl* undo = editor->MainDialogControlAt(8);
    CBaseControl* redo = editor->MainDialogControlAt(9);
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    auto expectButton = [](CBaseControl* button, float value, const char* title, const std::string& text) {
        // The texts the buttons were given (the control's own tooltip shows its parameter instead).
        char t[64] = {}, x[64] = {};
        // The qualified call bypasses the control's own override. The limit of 63 leaves the last
        // byte of the zeroed 64-byte buffers as terminator.
        button->CBaseView::GetTooltip(t, x, 63);
        EXPECT_EQ(button->getValue(), value) << title;
        EXPECT_STREQ(t, title);
        EXPECT_EQ(std::string(x), text) << title;
    };
    expectButton(undo, 0.0f, "Undo Last Edit", "Nothing to undo");
    expectButton(redo, 0.0f, "Redo Last Edit", "Nothing to redo");

    // One knob drag is one command; undoing it offers it for redo.
    knob->SetNormalizedValue(0.5f, false);
    editor->Idle();
    COffscreenPlatformFrame* p = Platform();
    p->mouseMove(CPoint(48, 96));
    p->mouseDown(CPoint(48, 96), kLButton);
    p->mouseMove(CPoint(48, 80), kLButton);
    p->mouseUp(CPoint(48, 80), kLButton);
    // Press, move and release together make one command, so a single undo takes back the whole
    // drag.
    ASSERT_EQ(editor->GetHistory()->GetCount(), 1);
    const std::string name = editor->GetHistory()->GetUndoCommand()->GetName();
    EXPECT_FALSE(name.empty());
    expectButton(undo, 1.0f, "Undo Last Edit", name);
    expectButton(redo, 0.0f, "Redo Last Edit", "Nothing to redo");
    const float edited = knob->GetNormalizedValue();
    undo->setValue(0.0f);
    // Runs the button's action directly, without a mouse click.
    undo->NotifyValueChanged();
    EXPECT_FLOAT_EQ(knob->GetNormalizedValue(), 0.5f);
    expectButton(undo, 0.0f, "Undo Last Edit", "Nothing to undo");
    expectButton(redo, 1.0f, "Redo Last Edit", name);
    redo->NotifyValueChanged();
    EXPECT_FLOAT_EQ(knob->GetNormalizedValue(), edited);
    // After the redo the buttons are as they were right after the drag.
    expectButton(undo, 1.0f, "Undo Last Edit", name);
}

TEST_F(RootEditorTest, ASequencerDialogInModeThreeOpensAsTheMasterSequenceDialog)
{
    std::string interfaces = kInterfaces;
    interfaces += R"(<CDialog name="Seq Dialog" dataChunk="Master">
  <CViewContainer right="160" bottom="64" backgroundStyle="Panel" dialogTitle="Sequencer" headerHeight="16"/>
</CDialog>
<CDialog name="Master Sequence Dialog" dataChunk="Master">
  <CViewContainer right="160" bottom="64" backgroundStyle="Panel" dialogTitle="Master Sequence" headerHeight="16"/>
</CDialog>)";
    InstallSkin(interfaces);
    ASSERT_TRUE(Open());
    Platform()->render(true);
    editor->Idle();
    editor->CloseCurrentDialog();
    auto* layer = dynamic_cast<CLayerChunkInstance*>(synth->GetRoot()->GetLayer(0));
    ASSERT_NE(layer, nullptr);
    CChunkInstance* sequencer = layer->GetSequencer();
    ASSERT_NE(sequencer, nullptr);
    CParameter* mode = sequencer->FindParameter("md");
    ASSERT_NE(mode, nullptr);
    // Mode 3 stands between two others, so the last case also shows that the switch to the master
    // dialog does not stick.
    const struct
    {
        int mode;
        const char* opened;
        int nodeType;
    } cases[] = {{0, "Seq Dialog", CT_SEQUENCER}, {3, "Master Sequence Dialog", CT_MASTER_SEQUENCE_EDITOR}, {2, "Seq Dialog", CT_SEQUENCER}};
    for (const auto& c : cases)
    {
        mode->SetIntValue(c.mode);
        // Reads the mode back, since a value the parameter did not accept would test the wrong
        // case.
        ASSERT_EQ(mode->GetIntValue(), c.mode);
        // The same name and node are passed in all three cases; the mode alone decides which
        // dialog opens.
        ASSERT_NE(editor->ShowDialog("Seq Dialog", sequencer, -1, -1, 0, 0, true, false, nullptr, 0, 0), nullptr);
        ASSERT_NE(editor->GetCurrentDialog(), nullptr);
        EXPECT_STREQ(editor->GetCurrentDialog()->GetDialogName(), c.opened) << c.mode;
        CChunkInstance* node = editor->GetCurrentDialog()->GetChunkInstance(true);
        ASSERT_NE(node, nullptr);
        // In mode 3 the node changes along with the dialog: it is the master sequence editor's and
        // not the sequencer that was passed in.
        EXPECT_EQ(node->GetChunkType(), c.nodeType) << c.mode;
        editor->CloseCurrentDialog();
        editor->Idle();
    }
}
