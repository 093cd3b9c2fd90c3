// The arpeggiator's pattern view: columns of steps of several lengths, the note-choice row and its
// wrap, quick-click toggles and wheel edits, inserting and deleting steps, the playing step taken
// from note events, the view built by the skin factory, a pattern collection that changes under the
// open view, values out of range read from the nodes, and golden images at 100 % and 200 %.
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/displays/tests/DisplaysTestSupport.h"
#include "gui/skins/tests/SkinTestSupport.h"

#include "engine/MidiEvents.h"
#include "gui/framework/CommandHistory.h"
#include "platform/vstgui/IPlatformDropdown.h"

#include <functional>

using namespace displaystest;
using namespace steppattern;

namespace
{
// Defines the colour and style names that the element below refers to. A name used there has to
// exist here.
const char* const kSections = R"(
<NamedColors><Color name="Panel" color="212939FF"/><Color name="Raised" color="2C364AFF"/>
  <Color name="Accent" color="52B6E6FF"/><Color name="Text" color="D6DEEBFF"/><Color name="Outline" color="46546EFF"/>
  <Color name="Grid" color="788CAAFF"/><Color name="Highlight" color="96D6FFFF"/></NamedColors>
<Styles><Style name="Step" foreColor="Text" fontFamily="DejaVu Sans" fontSize="10" textAlign="Center"/></Styles>)";

// The element fills the 400 by 136 frame up to a margin of 8. Two attributes reappear as numbers
// in the tests: a note text height of 16 is one step of a note drag, and 8 steps per page is the
// visible column count.
const char* const kElement =
    R"(<CTemplate name="Arp"><CArpeggiatorView left="8" top="8" right="392" bottom="128" )"
    R"(stepGridColor="Grid" stepVolumeForeColor="Accent" stepVolumeFrameColor="Highlight" )"
    R"(stepVolumeBackColor="Raised" stepNoteForeColor="Accent" backColor="Panel" frameColor="Outline" )"
    R"(stepNoteTextStyle="Step" stepNoteTextWidth="48" stepNoteTextHeight="16" maxStepsPerPage="8"/></CTemplate>)";

// Searches depth first and tests the node before its children, so it returns the first match from
// the top, the start node included. Null comes back for a null node or when nothing matches.
CChunkInstance* FindType(CChunkInstance* node, int type)
{
    if (!node)
        return nullptr;
    if (node->GetChunkType() == type)
        return node;
    if (auto* c = dynamic_cast<CContainerChunkInstance*>(node))
        for (int i = 0; i < c->GetChildCount(); ++i)
            if (CChunkInstance* found = FindType(c->GetChild(i), type))
                return found;
    return nullptr;
}

// Answers the next menu with the row of a text (sub-menus searched), -1 when none.
struct SMenuChoice
{
    explicit SMenuChoice(std::string pick) : text(std::move(pick))
    {
        // The handler is global and captures this object, so the object has to stay in place while
        // a menu can open. Tests keep it in a small scope around the click that opens the menu.
        PlatformHooks::menuHandler() = [this](const CNativeMenu& menu) {
            shown = menu;
            return Find(menu.rows);
        };
    }
    ~SMenuChoice() { PlatformHooks::menuHandler() = nullptr; }
    // A row counts only with an id of 0 or more; one with the right text but a negative id is
    // passed over and the search goes on, into sub-menus as well. The result -1 picks nothing.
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
    std::string text;
    CNativeMenu shown;
};

// The fixture takes the arpeggiator of the layer, sees to it that its collection "S" holds at
// least three patterns, and starts from mode 0, the first pattern and twelve steps. The tests
// write to the nodes and then check the view, or act on the view and then check the nodes.
class ArpPatternViewTest : public DisplaysTest
{
protected:
    void SetUp() override
    {
        DisplaysTest::SetUp();
        RegisterDisplayBuilders();
        skin = std::make_unique<skintest::STestSkin>("arp", "Arp", std::string("<Interfaces>") + kElement +
                                                                       "</Interfaces>" + kSections);
        loaded = std::make_unique<skintest::SLoadedSkin>(skin->folder, 100);
        arp = FindType(Layer(), CT_ARPEGGIATOR);
        ASSERT_NE(arp, nullptr);
        patterns = dynamic_cast<CCollectionChunkInstance*>(arp->FindChild("S"));
        ASSERT_NE(patterns, nullptr);
        while (patterns->GetChildCount() < 3)
            patterns->AddNewItem(patterns->GetDefaultItemType(), -1, true, true);
        SetInt(arp, "md", 0);
        SetInt(arp, "cs", 0);
        // The parameter holds the step count less one, so 11 means twelve steps and 31 is the full
        // 32.
        SetInt(arp, "ns", 11);
    }
    void TearDown() override
    {
        loaded.reset();
        UnregisterDisplayBuilders();
        DisplaysTest::TearDown();
    }
    // Covers only the fixture's own frame; a test that makes another one closes it itself.
    void CloseViews() override { Close(frame); }
    // Takes the plain number and converts it to the parameter's control value. The assertion
    // leaves only this helper, so with a missing key the test is marked failed but runs on.
    static void SetInt(CChunkInstance* node, const char* key, int value)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(p, nullptr) << key;
        p->SetValue(ControlValueOfInt(p, value), false, true);
    }
    static int GetInt(CChunkInstance* node, const char* key)
    {
        CParameter* p = node->FindParameter(key);
        // The value -1000 marks a missing parameter and matches none of the numbers the tests
        // expect.
        return p ? PlainInt(p) : -1000;
    }
    // The step comes first and the lane second, so step 10 of lane 'd' is "Ad".
    static std::string Key(int step, char lane) { return std::string(1, StepLetter(step)) + lane; }
    CChunkInstance* Pattern(int i) const { return patterns->GetChild(i); }
    // Builds the view through the skin template for the given frame and chooses the
    // high-resolution variant by that frame's scale. Only a view of the expected type is added to
    // the frame; otherwise the result is null.
    CArpPatternView* Build(SOffscreenFrame& f)
    {
        CViewTemplateImpl* t = loaded->skin->GetCurrentInterface()->FindTemplate("Arp");
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        t->SetCurrentChunkInstance(arp);
        CView* v = t->InstantiateElement(f.frame, nullptr, fixture->editor.get(), arp, Preset(),
                                         f.platform->getScaleFactor() > 1, t->GetElement());
        auto* view = dynamic_cast<CArpPatternView*>(v);
        EXPECT_NE(view, nullptr);
        if (view)
            f.frame->addView(view);
        return view;
    }
    CArpPatternView* Build() { return Build(frame); }
    // A centre point of a step's cell in a row.
    static CPoint Cell(CArpPatternView* view, int step, const CRect& row)
    {
        // The step rectangles come from the layout, so it is brought up to date before one is
        // read. The step gives the horizontal position and the row the vertical one.
        view->Layout();
        const CRect& r = view->GetStepRect(step);
        return CPoint((r.left + r.right) / 2, (row.top + row.bottom) / 2);
    }
    // Plays a click with an exact hold time by setting the platform's clock by hand. The move
    // comes first because the step under the mouse is selected by hovering, and the press then
    // acts on it.
    void Click(CArpPatternView* view, CPoint at, uint32_t heldMs)
    {
        frame.platform->setTicks(1000);
        view->onMouseMoved(at, CButtonState());
        view->onMouseDown(at, Left());
        frame.platform->setTicks(1000 + heldMs);
        view->onMouseUp(at, Left());
    }

    std::unique_ptr<skintest::STestSkin> skin;
    std::unique_ptr<skintest::SLoadedSkin> loaded;
    CChunkInstance* arp = nullptr;
    CCollectionChunkInstance* patterns = nullptr;
    SOffscreenFrame frame {CRect(0, 0, 400, 136)};
};
} // namespace

// Length code 3 is the plain step of one column; 4 takes two columns and 10 takes eight. Codes
// below 3 are shorter, for instance a third of a step for code 1. Codes outside 0 to 10 are
// clamped. Step letters run from 0 to 9 and on from A, which makes the last step, 31, a V.
TEST(StepPatternTables, LengthsRepeatsAndColumnsAndValueCells)
{
    EXPECT_EQ(kGridColumns[3], 1);
    EXPECT_EQ(kGridColumns[4], 2);
    EXPECT_EQ(kGridColumns[10], 8);
    EXPECT_EQ(kRepeats[0], 4);
    EXPECT_EQ(kRepeats[2], 2);
    EXPECT_FLOAT_EQ(kLengthInSteps[1], 1.0f / 3.0f);
    EXPECT_EQ(ClampLength(-3), 0);
    EXPECT_EQ(ClampLength(99), 10);
    EXPECT_EQ(StepLetter(0), '0');
    EXPECT_EQ(StepLetter(10), 'A');
    EXPECT_EQ(StepLetter(31), 'V');
    // Without a parameter there is no range to convert by, and the number itself comes back.
    EXPECT_EQ(IntOfControlValue(nullptr, 3.0f), 3);
}

TEST_F(ArpPatternViewTest, TheFactoryBindsTheCurrentPatternsStepsByKey)
{
    // Set before the view is built, so the factory has to read the current pattern and not just
    // take the first.
    SetInt(arp, "cs", 1);
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isTypeOf("CArpPatternView"));
    EXPECT_TRUE(view->isTypeOf("CBaseControl"));
    ASSERT_EQ(view->GetParameterCount(), CArpPatternView::kParameterCount);
    EXPECT_EQ(view->GetPattern(), Pattern(1));
    EXPECT_STREQ(view->GetParameterAt(0)->GetId(), "sn");
    EXPECT_STREQ(view->GetParameterAt(2)->GetId(), "ns");
    // Three entries come first, then six lanes per step. Step 10 with lane 2 is entry 65, "Ad".
    EXPECT_EQ(Key(10, 'd'), view->GetParameterAt(3 + 6 * 10 + 2)->GetId());
    // All patterns use the same keys, so only the owner shows that the right pattern was bound.
    EXPECT_EQ(view->GetParameterAt(3 + 6 * 10 + 2)->GetOwner(), Pattern(1));
}

TEST_F(ArpPatternViewTest, LongStepsTakeSeveralColumnsAndTheThumbShowsPastAPage)
{
    SetInt(Pattern(0), "1l", 4); // two steps long
    SetInt(Pattern(0), "2l", 5); // three
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    view->Layout();
    EXPECT_EQ(view->GetStepCount(), 12);
    // Ten steps of one column plus 2 and 3 make 15. Step 0 is in column 0, step 1 in 1 and 2, step
    // 2 in 3 to 5, and step 3 begins at 6.
    EXPECT_EQ(view->CountColumns(), 15);
    EXPECT_EQ(view->FindStepAtColumn(1), 1);
    EXPECT_EQ(view->FindStepAtColumn(2), 1);
    EXPECT_EQ(view->FindStepAtColumn(3), 2);
    EXPECT_EQ(view->FindStepAtColumn(6), 3);
    // Columns count from 0, so 15 is the first one past the end.
    EXPECT_EQ(view->FindStepAtColumn(15), -1);
    EXPECT_EQ(view->GetStepStartColumn(3), 6);
    EXPECT_TRUE(view->IsScrollable());
    EXPECT_EQ(view->GetVisibleColumns(), 8);
    const CRect& one = view->GetStepRect(1);
    EXPECT_NEAR(one.getWidth(), 2 * view->GetColumnWidth(), 2.0);
    // Eight columns or fewer: no thumb.
    SetInt(arp, "ns", 5);
    // The test tells the view of the new count itself before asking for a new layout.
    view->OnParameterChanged(arp->FindParameter("ns"));
    view->Layout();
    // Six steps: 1 + 2 + 3 + 1 + 1 + 1 = 9 columns, still one more than a page.
    EXPECT_EQ(view->CountColumns(), 9);
    SetInt(arp, "ns", 3);
    view->OnParameterChanged(arp->FindParameter("ns"));
    view->Layout();
    // Four steps: 1 + 2 + 3 + 1 = 7 columns, which fit on the page of 8.
    EXPECT_EQ(view->CountColumns(), 7);
    EXPECT_FALSE(view->IsScrollable());
}

TEST_F(ArpPatternViewTest, TheNoteRowAndTheSlideRowFollowTheModes)
{
    CChunkInstance* layer = Layer();
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const struct
    {
        int md, plmd;
        bool note, slide;
    } cases[] = {{0, 1, true, true}, {2, 1, false, true}, {1, 1, false, false}, {0, 0, true, false}};
    // Mode 0 shows the note row, and modes 1 and 2 hide it. The slide row needs "plmd" at 1 and
    // goes away in mode 1 even then. A hidden row has height 0.
    for (const auto& c : cases)
    {
        SetInt(arp, "md", c.md);
        if (CParameter* plmd = layer->FindParameter("plmd"))
            plmd->SetValue(ControlValueOfInt(plmd, c.plmd), false, true);
        // Only "md" is reported, though "plmd" may have changed as well, so the layout has to go
        // by the current value of both.
        view->OnParameterChanged(arp->FindParameter("md"));
        view->Layout();
        EXPECT_EQ(view->ShowsNoteRow(), c.note) << c.md;
        EXPECT_EQ(view->GetNoteRow().getHeight() > 0, c.note) << c.md;
        EXPECT_EQ(view->GetSlideRow().getHeight() > 0, c.slide) << c.md << " " << c.plmd;
    }
}

TEST_F(ArpPatternViewTest, TheNoteChoiceWrapsByWheelAndByDrag)
{
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const struct
    {
        int start;
        float distance; // negative: a notch up
        int expected;
    } wheel[] = {{9, -1.0f, 0}, {0, 1.0f, 9}, {4, -1.0f, 5}};
    // A notch up raises the choice. Ten choices take part in the wrap: 9 goes up to 0, and 0 goes
    // down to 9.
    for (const auto& c : wheel)
    {
        SetInt(Pattern(0), "2d", c.start);
        Reload(view);
        CPoint at = Cell(view, 2, view->GetNoteRow());
        view->onMouseMoved(at, CButtonState());
        ASSERT_EQ(view->GetSelectedStep(), 2);
        EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, c.distance, CButtonState()));
        EXPECT_EQ(view->GetLaneInt(2, CArpPatternView::kLaneNote), c.expected) << c.start;
        // Checked on the view and on the node, since an edit that stayed in the view would be lost
        // to the arpeggiator.
        EXPECT_EQ(GetInt(Pattern(0), "2d"), c.expected) << c.start;
    }
    // Three note-text heights up from 8: 11, wrapped to 1.
    SetInt(Pattern(0), "3d", 8);
    Reload(view);
    CPoint at = Cell(view, 3, view->GetNoteRow());
    view->onMouseMoved(at, CButtonState());
    // Entry 3 + 6 * step + lane, the same order the factory binds. The drag edits whichever entry
    // was hit.
    ASSERT_EQ(view->GetHitParameter(), 3 + 6 * 3 + CArpPatternView::kLaneNote);
    view->onMouseDown(at, Left());
    // The 16 is the note text height from the skin element, so 48 pixels upwards are three
    // choices.
    CPoint up(at.x, at.y - 3 * 16);
    view->onMouseMoved(up, Left());
    view->onMouseUp(up, Left());
    EXPECT_EQ(GetInt(Pattern(0), "3d"), 1);
    // Labels, and a stored choice past them shows its number.
    char label[16];
    CArpPatternView::NoteChoiceLabel(9, label, sizeof(label));
    EXPECT_STREQ(label, "+2");
    CArpPatternView::NoteChoiceLabel(11, label, sizeof(label));
    EXPECT_STREQ(label, "Rnd+");
    // There is no label for 40, so the plain number is written instead of reading past the labels.
    CArpPatternView::NoteChoiceLabel(40, label, sizeof(label));
    EXPECT_STREQ(label, "40");
}

TEST_F(ArpPatternViewTest, QuickClicksToggleCellsAndWheelsStepThem)
{
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    const struct
    {
        float start;
        uint32_t held;
        // A press of 100 ms counts as a click: it clears a cell that has a value and fills an
        // empty one to 1. One of 600 ms is a hold, and without movement it leaves the 0.3 alone.
        float expected;
    } clicks[] = {{0.3f, 100, 0.0f}, {0.0f, 100, 1.0f}, {0.3f, 600, 0.3f}};
    for (const auto& c : clicks)
    {
        Set(Pattern(0), "1t", c.start);
        Reload(view);
        Click(view, Cell(view, 1, view->GetTriggerRow()), c.held);
        EXPECT_NEAR(Pattern(0)->FindParameter("1t")->GetScaledValue(), c.expected, 0.01) << c.start << " " << c.held;
    }
    // A horizontal wheel over the trigger row changes it by a 64th.
    Set(Pattern(0), "1t", 0.5f);
    Reload(view);
    CPoint at = Cell(view, 1, view->GetTriggerRow());
    view->onMouseMoved(at, CButtonState());
    // The handler returns false here although the value does change, from 0.5 to 0.515625.
    EXPECT_FALSE(view->onWheel(at, kMouseWheelAxisX, -1.0f, CButtonState()));
    EXPECT_NEAR(view->GetLane(1, CArpPatternView::kLaneTrigger), 0.5f + 1.0f / 64.0f, 1e-4);
    // Velocity by the wheel, length with Shift.
    at = Cell(view, 1, view->GetVelocityArea());
    view->onMouseMoved(at, CButtonState());
    const float velocity = view->GetLane(1, CArpPatternView::kLaneVelocity);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState()));
    // The starting velocity may already be within a 64th of the top, so the expected value is
    // limited to 1.
    EXPECT_NEAR(view->GetLane(1, CArpPatternView::kLaneVelocity), std::min(1.0f, velocity + 1.0f / 64.0f), 1e-4);
    const int length = view->GetLaneInt(1, CArpPatternView::kLaneLength);
    EXPECT_TRUE(view->onWheel(at, kMouseWheelAxisY, -1.0f, CButtonState(kShift)));
    // Only a change is asked for, not its direction; the next line then makes sure the node
    // followed.
    EXPECT_NE(view->GetLaneInt(1, CArpPatternView::kLaneLength), length);
    EXPECT_EQ(GetInt(Pattern(0), "1l"), view->GetLaneInt(1, CArpPatternView::kLaneLength));
}

TEST_F(ArpPatternViewTest, InsertAndDeleteMoveTheStepsAndTheCount)
{
    // All 32 steps are in use, so the insert has no room to grow the pattern. The note choice s %
    // 10 marks the steps so that their moves can be followed.
    SetInt(arp, "ns", 31);
    for (int s = 0; s < 32; ++s)
        SetInt(Pattern(0), Key(s, 'd').c_str(), s % 10);
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    CPoint at = Cell(view, 0, view->GetVelocityArea());
    view->onMouseMoved(at, CButtonState());
    ASSERT_EQ(view->GetSelectedStep(), 0);
    {
        // The scope ends right after the right click, which removes the menu handler before the
        // rest of the test.
        SMenuChoice choice("Insert Step");
        view->onMouseDown(at, CButtonState(kRButton));
    }
    EXPECT_EQ(GetInt(arp, "ns"), 31);
    // The new step has note choice 0, full velocity, length code 3 (one column) and a full
    // trigger.
    EXPECT_EQ(GetInt(Pattern(0), "0d"), 0);
    EXPECT_NEAR(Pattern(0)->FindParameter("0v")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_EQ(GetInt(Pattern(0), "0l"), 3);
    EXPECT_NEAR(Pattern(0)->FindParameter("0t")->GetScaledValue(), 1.0f, 0.01);
    EXPECT_EQ(GetInt(Pattern(0), "1d"), 0);
    // Old step 4 has moved up by one and brought its mark 4 along.
    EXPECT_EQ(GetInt(Pattern(0), "5d"), 4);
    // Old step 30 with mark 0 is now the last. The dropped step 31 had mark 1, so the two can be
    // told apart.
    EXPECT_EQ(GetInt(Pattern(0), "Vd"), 30 % 10); // the old last step dropped
    // Delete step 1: the others move down, the count shrinks.
    at = Cell(view, 1, view->GetVelocityArea());
    view->onMouseMoved(at, CButtonState());
    view->DeleteStep();
    EXPECT_EQ(GetInt(arp, "ns"), 30);
    // The arpeggiator and the pattern both hold a count, and a delete has to lower the two
    // together.
    EXPECT_EQ(GetInt(Pattern(0), "ns"), 30);
    // Step 1 was the old step 0 with mark 0. After the delete, the old step 1 with mark 1 takes
    // its place.
    EXPECT_EQ(GetInt(Pattern(0), "1d"), 1);
    // Two steps keep their steps.
    SetInt(arp, "ns", 1);
    view->OnParameterChanged(arp->FindParameter("ns"));
    at = Cell(view, 0, view->GetVelocityArea());
    view->onMouseMoved(at, CButtonState());
    view->DeleteStep();
    EXPECT_EQ(GetInt(arp, "ns"), 1);
    // Without a selected step nothing changes.
    CPoint outside(2, 2);
    // The point (2, 2) lies in the margin outside the view, and moving there drops the selection.
    view->onMouseMoved(outside, CButtonState());
    view->InsertStep();
    EXPECT_EQ(GetInt(arp, "ns"), 1);
}

TEST_F(ArpPatternViewTest, NoteEventsMoveTheHighlightAndScrollToTheStep)
{
    SetInt(arp, "ns", 15);
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    view->Layout();
    ASSERT_EQ(view->GetFirstColumn(), 0);
    const int layer = Layer()->GetLayerIndex();
    // The 9 is a MIDI note-on and the 12 is the playing step. With columns 0 to 7 visible, step 12
    // is off the page.
    EXPECT_TRUE(view->OnMidiEvent(9, 0, 60, 100, layer, -1, 12, 0.0));
    EXPECT_EQ(view->GetHighlightedStep(), 12);
    // The step's column becomes the first one, although only four of the sixteen columns are left
    // from there.
    EXPECT_EQ(view->GetFirstColumn(), 12);
    // Another layer's events and steps the pattern does not have change nothing.
    EXPECT_FALSE(view->OnMidiEvent(9, 0, 60, 100, layer + 1, -1, 3, 0.0));
    view->OnMidiEvent(9, 0, 60, 100, layer, -1, 40, 0.0);
    view->OnMidiEvent(9, 0, 60, 100, layer, -1, 32767, 0.0);
    EXPECT_EQ(view->GetHighlightedStep(), 12);
    // A note-off (8) that still names a step keeps the highlight; only one with step -1 clears it.
    view->OnMidiEvent(8, 0, 60, 0, layer, -1, 12, 0.0);
    EXPECT_EQ(view->GetHighlightedStep(), 12);
    view->OnMidiEvent(8, 0, 60, 0, layer, -1, -1, 0.0);
    EXPECT_EQ(view->GetHighlightedStep(), -1);
    frame.platform->render(true);
}

TEST_F(ArpPatternViewTest, PatternsRemovedUnderTheOpenViewRebindIt)
{
    SetInt(arp, "cs", 2);
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPattern(), Pattern(2));
    // No reload or notice follows from the test, so the view has to learn of the removal from the
    // collection itself and let go of the removed pattern's parameters.
    patterns->RemoveItemAt(2, true, true);
    // "cs" past the patterns takes the last one.
    EXPECT_EQ(view->GetPattern(), Pattern(1));
    // Entry 5 is the note choice of step 0. Its owner shows that the bound parameters moved to the
    // other pattern along with the pattern pointer.
    EXPECT_EQ(view->GetParameterAt(5)->GetOwner(), Pattern(1));
    frame.platform->render(true);
    // Every pattern gone: the view draws empty and edits nothing.
    while (patterns->GetChildCount() > 0)
        patterns->RemoveItemAt(0, true, true);
    EXPECT_EQ(view->GetPattern(), nullptr);
    EXPECT_EQ(view->GetStepCount(), 0);
    frame.platform->render(true);
    CPoint at(100, 60);
    // With no pattern there are no steps to hit. The gestures that follow must run through without
    // a selection, and the wheel must report that it did nothing.
    view->onMouseMoved(at, CButtonState());
    EXPECT_EQ(view->GetSelectedStep(), -1);
    view->onMouseDown(at, Left());
    view->onMouseMoved(at, Left());
    view->onMouseUp(at, Left());
    view->InsertStep();
    EXPECT_FALSE(view->onWheel(at, kMouseWheelAxisY, 1.0f, CButtonState()));
    // A new pattern binds again.
    patterns->AddNewItem(patterns->GetDefaultItemType(), -1, true, true);
    EXPECT_EQ(view->GetPattern(), Pattern(0));
    frame.platform->render(true);
}

TEST_F(ArpPatternViewTest, ValuesOutOfRangeFromTheNodesStayInTheTables)
{
    CArpPatternView* view = Build();
    ASSERT_NE(view, nullptr);
    // A small negative number, one just past the tables and the two ends of a 16-bit integer.
    const int wild[] = {-5, 200, 32767, -32768};
    for (int v : wild)
    {
        SetInt(arp, "ns", v);
        SetInt(arp, "cs", v);
        SetInt(Pattern(0), "0l", v);
        SetInt(Pattern(0), "1d", v);
        view->OnParameterChanged(arp->FindParameter("ns"));
        Reload(view);
        view->Layout();
        // Whatever the node holds, the view works with 1 to 32 steps and at least one visible
        // column.
        EXPECT_GE(view->GetStepCount(), 1);
        EXPECT_LE(view->GetStepCount(), 32);
        EXPECT_GE(view->GetVisibleColumns(), 1);
        frame.platform->render(true);
        CPoint at = Cell(view, 0, view->GetVelocityArea());
        view->onMouseMoved(at, CButtonState());
        // The result is not checked; the edit only has to get through with the damaged length and
        // note choice in place.
        view->onWheel(at, kMouseWheelAxisX, 1.0f, CButtonState());
    }
}

TEST_F(ArpPatternViewTest, GoldenPatternAt100And200Percent)
{
    for (double scale : {1.0, 2.0})
    {
        SOffscreenFrame f(CRect(0, 0, 400, 136), scale);
        f.frame->setBackgroundColor(drawtest::kBackground);
        // Together with mode 0 from SetUp this shows both the note row and the slide row in the
        // picture.
        if (CParameter* plmd = Layer()->FindParameter("plmd"))
            plmd->SetValue(ControlValueOfInt(plmd, 1), false, true);
        // Ten steps, one for each entry of the two tables below.
        SetInt(arp, "ns", 9);
        const int lengths[] = {3, 4, 0, 3, 1, 3, 2, 3, 3, 3};
        const int choices[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11};
        for (int s = 0; s < 10; ++s)
        {
            SetInt(Pattern(0), Key(s, 'l').c_str(), lengths[s]);
            SetInt(Pattern(0), Key(s, 'd').c_str(), choices[s]);
            // The velocities rise evenly from 0.3 to 0.93, so the bars differ in height. Steps 0,
            // 3, 6 and 9 get a full trigger and the others half.
            Set(Pattern(0), Key(s, 'v').c_str(), 0.3f + 0.07f * float(s));
            Set(Pattern(0), Key(s, 't').c_str(), s % 3 == 0 ? 1.0f : 0.5f);
            Set(Pattern(0), Key(s, 'h').c_str(), s == 3 ? 1.0f : 0.0f);
            SetInt(Pattern(0), Key(s, 's').c_str(), s == 5 ? 1 : 0);
        }
        CArpPatternView* view = Build(f);
        ASSERT_NE(view, nullptr);
        // Puts the playing highlight on step 2 so that it is part of the picture.
        view->OnMidiEvent(9, 0, 60, 100, Layer()->GetLayerIndex(), -1, 2, 0.0);
        f.platform->render(true);
        drawtest::ExpectMatchesGolden(f.platform->getBitmap(), scale > 1 ? "arp_pattern@2x" : "arp_pattern");
        // CloseViews does not know this frame, so it is closed here. Closing gives up the frame's
        // reference, and the pointer is cleared so that it is not used again.
        f.frame->close();
        f.frame = nullptr;
    }
}
