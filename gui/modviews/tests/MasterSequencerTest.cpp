// The master sequencer's drum grid and its dialog editor: rows of the drum layers by receive note,
// units of long steps, the strip drag and the zoom limits, toggles and drags, note names, the
// playing step, and the editor's pattern wraps, new, delete, clear, the step count that clears
// uncovered steps, and loading pattern files (a cut file changes nothing); layers and patterns
// removed while the grid is open.
#include "gui/modviews/MasterSequencer.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"

#include "foundation/Stream.h"
#include "modules/modulators/DrumPattern.h"
#include "testsupport/TestFolders.h"

#include <fstream>

using namespace displaystest;
using namespace steppattern;

namespace
{
// Gives each test the same preset: three drum layers whose patterns have 32 steps, one melodic
// layer, and the sequencer dialog's node. A test makes its own grid with MakeGrid, and those that
// need the dialog's logic link that grid to Editor() with SetGrid before calling Open.
class MasterSequencerTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        // The base set-up has already built an editor tree without these classes, so registering
        // alone is not enough: the tree has to be built once more for Editor() to find a
        // CMasterSequencerEditor.
        RegisterSequencerViewBuilders();
        // The editor tree again, now with the dialog's editor class entered.
        fixture->editor->SetChunk(nullptr);
        fixture->editor->SetChunk(RootNode());
        dialog = RootNode()->FindChildOfType(CT_MASTER_SEQUENCE_EDITOR);
        ASSERT_NE(dialog, nullptr);
        // Three drum layers with receive notes 10, 30 and 20, and one melodic layer.
        const int notes[] = {10, 30, 20};
        // The assertion also ends the loop. If adding a layer failed, the count would never reach
        // 4 and the test would hang.
        while (RootNode()->GetLayerCount() < 4)
            ASSERT_NE(RootNode()->GetLayers()->AddNewItem(CT_LAYER, -1, true, true), nullptr);
        // The notes are deliberately out of order, so that row order differs from layer order: 10,
        // 30, 20 on layers 0, 1, 2 gives rows for layers 1, 2, 0.
        for (int i = 0; i < 3; ++i)
        {
            CChunkInstance* s = Sequencer(i);
            ASSERT_NE(s, nullptr);
            // The value 3 makes the layer count as a drum layer for the grid, and 0 takes it out
            // again, which the last test uses to empty the grid.
            SetInt(s, "md", 3);
            SetInt(s, "cn", notes[i]);
            // The stored value is one less than the number of steps: 31 stands for 32 steps, 7 for
            // 8 and 15 for 16.
            SetInt(s, "ns", 31);
            // Adds only what is missing, so patterns that a layer already has count towards the
            // three.
            while (Patterns(i)->GetChildCount() < 3)
                Patterns(i)->AddNewItem(Patterns(i)->GetDefaultItemType(), -1, true, true);
        }
        SetInt(Sequencer(3), "md", 0);
        // Pattern files find their layers by name.
        const char* names[] = {"Kick", "Snare", "Hat", "Bass"};
        for (int i = 0; i < 4; ++i)
            if (CParameter* name = RootNode()->GetLayerNode(i)->FindParameter("name"))
                name->SetValueFromText(names[i], false);
    }
    void TearDown() override
    {
        // Takes back the registration made in SetUp, which would otherwise outlast this fixture.
        UnregisterSequencerViewBuilders();
        DisplaysTest::TearDown();
    }
    void CloseViews() override { Close(frame); }
    CChunkInstance* Sequencer(int layer) const
    {
        CLayerChunkInstance* l = RootNode()->GetLayerNode(layer);
        return l ? l->GetSequencer() : nullptr;
    }
    // Null when the layer, its sequencer or the child is missing, or when the child is not a
    // collection, because dynamic_cast passes null on.
    CCollectionChunkInstance* Patterns(int layer) const
    {
        CChunkInstance* s = Sequencer(layer);
        return s ? dynamic_cast<CCollectionChunkInstance*>(s->FindChild("S")) : nullptr;
    }
    // Returns void because ASSERT_NE needs a void function. A failed assertion leaves only this
    // helper, so the calling test goes on. SetValue takes a control value, hence the conversion
    // from the plain integer.
    static void SetInt(CChunkInstance* node, const char* key, int value)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    // A missing node or parameter gives -1000, a number that no test here expects, so the
    // comparison fails instead of crashing.
    static int GetInt(CChunkInstance* node, const char* key)
    {
        CParameter* p = node ? node->FindParameter(key) : nullptr;
        return p ? PlainInt(p) : -1000;
    }
    CMasterSequenceView* MakeGrid()
    {
        SMasterSequenceColours c;
        c.stepGrid = CColor(120, 140, 170, 255);
        c.volumeFore = drawtest::kAccent;
        c.volumeFrame = drawtest::kHighlight;
        c.volumeBack = drawtest::kRaised;
        c.noteFore = drawtest::kAccent;
        c.back = drawtest::kPanel;
        c.frame = drawtest::kOutline;
        SMasterSequenceSettings s;
        // Half of the 32 steps, so the grid opens on a window of 16 units and has something to
        // scroll.
        s.stepsPerPage = 16;
        s.rowHeight = 16;
        s.textWidth = 64;
        // The height is 17 rows of 16 plus 64, 336 in all. The frame takes over the view in
        // addView, so tests never delete the grid.
        auto* grid = new CMasterSequenceView(CRect(0, 0, 600, 16 * 17 + 64), EditorOf(dialog),
                                             dialog->GetParameter(0), Preset(), dialog, c, s, nullptr, nullptr,
                                             nullptr);
        frame.frame->addView(grid);
        grid->Init();
        return grid;
    }
    // Null if the dialog's node has an editor of another class, which is why the tests assert on
    // it before use.
    CMasterSequencerEditor* Editor() const { return dynamic_cast<CMasterSequencerEditor*>(EditorOf(dialog)); }

    CChunkInstance* dialog = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 608, 16 * 17 + 72)};
};
} // namespace

TEST_F(MasterSequencerTest, RowsAreTheDrumLayersByReceiveNoteHighestFirst)
{
    CMasterSequenceView* grid = MakeGrid();
    const std::vector<CLayerChunkInstance*>& rows = grid->GetDrumLayers();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(GetInt(rows[0]->GetSequencer(), "cn"), 30);
    EXPECT_EQ(GetInt(rows[1]->GetSequencer(), "cn"), 20);
    EXPECT_EQ(GetInt(rows[2]->GetSequencer(), "cn"), 10);
    EXPECT_EQ(grid->GetCurrentPatterns().size(), 3u);
    // The pattern list runs parallel to the rows, not to the layers: entry 0 belongs to the layer
    // with note 30, which is layer 1.
    EXPECT_EQ(grid->GetCurrentPatterns()[0], rows[0]->GetSequencer()->FindChild("S")->GetChild(0));
    grid->Layout();
    EXPECT_EQ(grid->GetVisibleRows(), 3);
    // The lane gets what 17 row heights and 4 pixels leave over, though only three rows are in
    // use: 336 - 4 - 272 = 60.
    EXPECT_EQ(grid->GetVelocityLane().getHeight(), grid->getViewSize().getHeight() - 4 - 17 * 16);
}

TEST_F(MasterSequencerTest, LongStepsWidenTheirUnitsAndTheStripScrollsAndZoomsInRange)
{
    CMasterSequenceView* grid = MakeGrid();
    grid->Layout();
    EXPECT_EQ(grid->GetTotalUnits(), 32);
    EXPECT_TRUE(grid->ShowsScrollStrip());
    // Dragging the strip by half its width moves 16 units; by all of it stops at the last window.
    const CRect strip = grid->GetScrollStrip();
    CPoint at(strip.left + 4, strip.getCenter().y);
    grid->onMouseMoved(at, CButtonState());
    grid->onMouseDown(at, Left());
    CPoint half(at.x + strip.getWidth() / 2, at.y);
    grid->onMouseMoved(half, Left());
    EXPECT_EQ(grid->GetFirstUnit(), 16);
    // A full strip width stands for all 32 units, but the last window of 16 starts at 32 - 16 =
    // 16, so the first unit stays where the half drag put it.
    CPoint all(at.x + strip.getWidth(), at.y);
    grid->onMouseMoved(all, Left());
    EXPECT_EQ(grid->GetFirstUnit(), 16);
    grid->onMouseUp(all, Left());
    // Zooming keeps 1 to 32 units.
    for (int i = 0; i < 40; ++i)
        grid->onWheel(at, kMouseWheelAxisX, 1.0f, CButtonState(kControl));
    // Forty turns are more than there are units, so this tests the limit and not a single zoom
    // step.
    EXPECT_GE(grid->GetVisibleUnits(), 1);
    for (int i = 0; i < 40; ++i)
        grid->onWheel(at, kMouseWheelAxisX, -1.0f, CButtonState(kControl));
    EXPECT_LE(grid->GetVisibleUnits(), 32);
    // A step of length index 5 spans three units.
    for (int layer = 0; layer < 3; ++layer)
        SetInt(Patterns(layer)->GetChild(0), "0l", 5);
    // The lengths changed after the last layout, so the units are worked out again before they are
    // read.
    grid->Layout();
    // Step 0 now takes units 0 to 2 and the other 31 steps one unit each: 3 + 31 = 34. Step 1
    // therefore begins at unit 3.
    EXPECT_EQ(grid->GetTotalUnits(), 34);
    EXPECT_EQ(grid->StepAtUnit(0), 0);
    EXPECT_EQ(grid->StepAtUnit(2), 0);
    EXPECT_EQ(grid->StepAtUnit(3), 1);
    frame.platform->render(true);
}

TEST_F(MasterSequencerTest, ClicksToggleStepsAndDragsMoveNotesAndLevels)
{
    CMasterSequenceView* grid = MakeGrid();
    grid->Layout();
    CChunkInstance* pattern = grid->GetCurrentPatterns()[1];
    // Switched off first, so that the click below has to turn the step on.
    Set(pattern, "2t", 0.0f);
    const CRect steps = grid->GetRowCell(1, CMasterSequenceView::kZoneSteps);
    // With one unit a step, 2.5 unit widths is the middle of the third cell, which is step 2.
    CPoint cell(steps.left + grid->GetUnitWidth() * 2.5f, steps.getCenter().y);
    // The clock is set by hand because the grid tells a click from a hold by time. Here press and
    // release are 100 ticks apart, which toggles the step; the drag below lasts 1000 and must not
    // toggle it on release.
    frame.platform->setTicks(1000);
    grid->onMouseMoved(cell, CButtonState());
    grid->onMouseDown(cell, Left());
    frame.platform->setTicks(1100);
    grid->onMouseUp(cell, Left());
    EXPECT_NEAR(pattern->FindParameter("2t")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_EQ(grid->GetSelectedRow(), 1);
    // A slow press and drag changes the level continuously.
    frame.platform->setTicks(2000);
    grid->onMouseDown(cell, Left());
    // The level falls from 1 to 0.75 over 64 pixels, so the full range takes 256 pixels.
    CPoint down(cell.x, cell.y + 64);
    grid->onMouseMoved(down, Left());
    frame.platform->setTicks(3000);
    grid->onMouseUp(down, Left());
    EXPECT_NEAR(pattern->FindParameter("2t")->GetScaledValue(), 0.75f, 0.02);
    // Receive notes: a quarter row height a note, 0 to 73.
    const CRect receive = grid->GetRowCell(0, CMasterSequenceView::kZoneReceive);
    CPoint r(receive.getCenter());
    grid->onMouseMoved(r, CButtonState());
    grid->onMouseDown(r, Left());
    // A quarter of the 16-pixel row is 4 pixels a note, so 400 pixels ask for 100 notes above 30.
    // The result, 130, is held at 73.
    CPoint up(r.x, r.y - 400);
    grid->onMouseMoved(up, Left());
    grid->onMouseUp(up, Left());
    // The layer can still be read as row 0, since 73 keeps it the highest receive note.
    EXPECT_EQ(GetInt(grid->GetDrumLayers()[0]->GetSequencer(), "cn"), 73);
    frame.platform->render(true);
}

TEST_F(MasterSequencerTest, NoteEventsMoveThePlayingStepAndItsWindow)
{
    CMasterSequenceView* grid = MakeGrid();
    grid->Layout();
    const int layer = RootNode()->GetLayerNode(0)->GetLayerIndex();
    // The status 9 is a MIDI note-on. Step 20 lies outside the first window of 16 units, so the
    // grid moves on to the page that starts at 16.
    grid->OnMidiEvent(9, 0, 36, 100, layer, 20, -1, 0.0);
    EXPECT_EQ(grid->GetPlayingStep(), 20);
    EXPECT_EQ(grid->GetFirstUnit(), 16);
    // Step 500 is beyond the 32 steps and is ignored, leaving the playing step as it was.
    grid->OnMidiEvent(9, 0, 36, 100, layer, 500, -1, 0.0);
    EXPECT_EQ(grid->GetPlayingStep(), 20);
    // The status 8 is a MIDI note-off; after it no step is shown as playing.
    grid->OnMidiEvent(8, 0, 36, 0, layer, int(0x8000), -1, 0.0);
    EXPECT_EQ(grid->GetPlayingStep(), -1);
}

TEST_F(MasterSequencerTest, TheEditorWrapsCreatesDeletesAndClearsPatterns)
{
    CMasterSequencerEditor* editor = Editor();
    ASSERT_NE(editor, nullptr);
    CMasterSequenceView* grid = MakeGrid();
    // The grid is linked before Open, and from then on the editor's current pattern shows in it
    // too, as the index check after NewPattern confirms.
    editor->SetGrid(grid);
    editor->Open();
    EXPECT_EQ(editor->GetCurrentPatternIndex(), 0);
    EXPECT_FALSE(editor->GetFactoryFiles().empty());
    editor->OnPreviousPattern();
    // Stepping back from pattern 0 wraps to the last of three, index 2, and the next step forward
    // wraps to 0.
    EXPECT_EQ(editor->GetCurrentPatternIndex(), 2);
    editor->OnNextPattern();
    EXPECT_EQ(editor->GetCurrentPatternIndex(), 0);
    // Reads 1 while the editor is open and 0 again after Close at the end of this test.
    EXPECT_EQ(GetInt(dialog, "cs"), 1);
    // New: a fourth pattern everywhere, cleared, and current.
    editor->NewPattern();
    EXPECT_EQ(editor->GetCurrentPatternIndex(), 3);
    for (int layer = 0; layer < 3; ++layer)
    {
        ASSERT_EQ(Patterns(layer)->GetChildCount(), 4);
        EXPECT_EQ(Patterns(layer)->GetChild(3)->FindParameter("5t")->GetScaledValue(), 0.0f);
    }
    EXPECT_EQ(grid->GetCurrentPatternIndex(), 3);
    // Delete of the last one makes the new last one current.
    editor->DeletePattern();
    // Deleting takes the current pattern out of the layers together: index 3 of four goes, three
    // remain, and the current index drops to 2.
    EXPECT_EQ(Patterns(0)->GetChildCount(), 3);
    EXPECT_EQ(editor->GetCurrentPatternIndex(), 2);
    frame.platform->render(true);
    // Raising the step count clears the uncovered steps; lowering keeps them.
    for (int layer = 0; layer < 3; ++layer)
        SetInt(Sequencer(layer), "ns", 7);
    // Pattern 1 is not the current one, which is 2, so the checks below show that the step count
    // reaches patterns that are not on display.
    Set(Patterns(0)->GetChild(1), "Ct", 1.0f);
    // Goes from 8 steps down to 4. The step set above is now out of range but keeps its value.
    editor->ApplyToSequencers(20, 3.0f);
    EXPECT_NEAR(Patterns(0)->GetChild(1)->FindParameter("Ct")->GetScaledValue(), 1.0f, 0.01);
    // Goes from 4 steps up to 16. The step set above lies among those that come back into range,
    // so its old value is cleared instead of sounding again.
    editor->ApplyToSequencers(20, 15.0f);
    EXPECT_EQ(Patterns(0)->GetChild(1)->FindParameter("Ct")->GetScaledValue(), 0.0f);
    // The count is written to the pattern's own node as well, not just to the sequencer where this
    // test set it.
    EXPECT_EQ(GetInt(Patterns(0)->GetChild(1), "ns"), 15);
    // Clear.
    Set(grid->GetCurrentPatterns()[0], "0t", 1.0f);
    editor->ClearPattern();
    EXPECT_EQ(grid->GetCurrentPatterns()[0]->FindParameter("0t")->GetScaledValue(), 0.0f);
    editor->Close();
    EXPECT_EQ(GetInt(dialog, "cs"), 0);
}

TEST_F(MasterSequencerTest, LoadingReadsTheFileFirstAndACutFileChangesNothing)
{
    CMasterSequencerEditor* editor = Editor();
    ASSERT_NE(editor, nullptr);
    CMasterSequenceView* grid = MakeGrid();
    editor->SetGrid(grid);
    editor->Open();
    // A pattern of these layers, saved and cut in the middle.
    for (int layer = 0; layer < 3; ++layer)
        for (int step = 0; step < 32; ++step)
            Set(Patterns(layer)->GetChild(0), (std::string(1, StepLetter(step)) + "t").c_str(), step == 4 ? 1.0f : 0.0f);
    CDrumPattern saved;
    saved.ReadFromLayers(RootNode(), 0);
    const auto folder = testsupport::FreshTestFolder("patterns");
    const std::string whole = (folder / "Groove.vldp").string(), cut = (folder / "Cut.vldp").string();
    {
        // Closed before the file is read back, so that all of its bytes are on disk.
        CMyFileStream out(whole.c_str(), kFileModeWrite);
        ASSERT_TRUE(saved.Write(&out));
        out.Close();
    }
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The unnamed stream is destroyed at the end of this statement, which closes the cut file
    // before it is loaded.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    for (int layer = 0; layer < 3; ++layer)
    {
        // Makes the layers differ from the file in both directions: the file has step 4 on and
        // step 9 off. A load that changed anything before failing would show up in step 9.
        Set(Patterns(layer)->GetChild(0), "4t", 0.0f);
        Set(Patterns(layer)->GetChild(0), "9t", 1.0f);
    }
    // Half of a valid file opens and starts well but ends early, so this reaches the reading code,
    // unlike the missing file below.
    EXPECT_FALSE(editor->LoadPatternFile(cut.c_str()));
    EXPECT_FALSE(editor->GetLastMessage().empty());
    EXPECT_NEAR(Patterns(0)->GetChild(0)->FindParameter("9t")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_FALSE(editor->LoadPatternFile((folder / "Missing.vldp").c_str()));
    // The whole file replaces the pattern and names it.
    EXPECT_TRUE(editor->LoadPatternFile(whole.c_str()));
    EXPECT_NEAR(Patterns(0)->GetChild(0)->FindParameter("4t")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_EQ(Patterns(0)->GetChild(0)->FindParameter("9t")->GetScaledValue(), 0.0f);
    editor->Close();
}

TEST_F(MasterSequencerTest, LayersAndPatternsRemovedUnderTheOpenGrid)
{
    CMasterSequencerEditor* editor = Editor();
    ASSERT_NE(editor, nullptr);
    CMasterSequenceView* grid = MakeGrid();
    editor->SetGrid(grid);
    editor->Open();
    frame.platform->render(true);
    // The first drum layer goes: the grid shows the others.
    RootNode()->GetLayers()->RemoveItem(RootNode()->GetLayerNode(1), true, true);
    // Drawing straight after the removal makes the grid work with the changed layer list before
    // any query, so a leftover pointer to the removed layer would be used here.
    frame.platform->render(true);
    EXPECT_EQ(grid->GetDrumLayers().size(), 2u);
    CPoint at(grid->GetRowCell(0, CMasterSequenceView::kZoneSteps).getCenter());
    grid->onMouseMoved(at, CButtonState());
    grid->onMouseDown(at, Left());
    grid->onMouseUp(at, Left());
    // Patterns removed behind the editor's back.
    Patterns(0)->RemoveItemAt(0, true, true);
    // Layer 0 now has two patterns while the other drum layer still has three, so the grid has to
    // draw rows with unequal pattern counts.
    frame.platform->render(true);
    // Three deletions against the two patterns left in layer 0: the last pattern of a layer must
    // survive, as the count below checks.
    editor->DeletePattern();
    editor->DeletePattern();
    editor->DeletePattern();
    frame.platform->render(true);
    EXPECT_GE(Patterns(0)->GetChildCount(), 1);
    // No drum layer: an empty grid, arrows and menu do nothing.
    for (int layer = 0; layer < RootNode()->GetLayerCount(); ++layer)
        SetInt(Sequencer(layer), "md", 0);
    // With the mode at 0 in every layer, this drawing has no rows to show.
    frame.platform->render(true);
    EXPECT_TRUE(grid->GetDrumLayers().empty());
    editor->OnNextPattern();
    editor->OnPreviousPattern();
    editor->OnPatternMenu();
    editor->NewPattern();
    // The point was the middle of a step cell while rows existed. Now a press there finds no row
    // under it.
    grid->onMouseDown(at, Left());
    grid->onMouseUp(at, Left());
    editor->Close();
}
