// The list box built from a skin snippet: arrow keys that wrap through the cells, byte-order
// sorting, wheel scrolling by pages or by ten, selection rules, renaming in place through the
// toolkit's text edit, the faults of stale indexes and degenerate sizes, and its golden images.
#include "gui/controls/Listbox.h"
#include "gui/controls/tests/ControlsTestSupport.h"

#include <cmath>
#include <string>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
// Builds each list from a skin snippet. The frame owns the built list, so the pointer is good only
// while the test's frame lives.
class ListboxTest : public controlstest::ControlsSkinTest
{
protected:
    // A list box element with items named by the texts.
    static std::string List(const std::string& attributes, const std::vector<std::string>& texts)
    {
        // The texts go into the markup unescaped, so they must not hold quotes, ampersands or
        // angle brackets. Each value is the item's position in the given vector, whatever order
        // the list shows later.
        std::string items;
        for (size_t i = 0; i < texts.size(); ++i)
            items += "<Item text=\"" + texts[i] + "\" value=\"" + std::to_string(i) + "\"/>";
        return "<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CListbox " + attributes +
               " backStyle=\"Panel\" itemStyle=\"Dim\" selectedItemStyle=\"Selected\" scrollBarStyle=\"Bar\"><Items>" +
               items + "</Items></CListbox></CViewContainer></CTemplate>";
    }
    static std::vector<std::string> Numbered(int n)
    {
        std::vector<std::string> t;
        for (int i = 0; i < n; ++i)
            t.push_back("Item " + std::to_string(i));
        return t;
    }
    CListbox* Build(OffscreenFrame& f)
    {
        auto lists = All<CListbox>(BuildInto(f));
        // A function that returns a value can't use the fatal ASSERT macros, so a wrong count is
        // recorded here and null returned when there is no list at all.
        EXPECT_EQ(lists.size(), 1u);
        return lists.empty() ? nullptr : lists[0];
    }
    static std::vector<std::string> Texts(const CListbox* l)
    {
        std::vector<std::string> t;
        for (int i = 0; i < l->GetItemCount(); ++i)
            t.push_back(l->GetItem(i)->text);
        return t;
    }
    // Hands the key straight to the list, so the keyboard focus plays no part. The result is 1 for
    // a key it used and -1 for one it left.
    static int Key(CListbox* l, uint8_t virt)
    {
        VstKeyCode key {0, virt, 0};
        return l->onKeyDown(key);
    }
};

TEST_F(ListboxTest, ArrowKeysStepThroughTheCellsAndWrap)
{
    LoadControls(List("right=\"300\" bottom=\"48\" columns=\"3\"", Numbered(10)));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->GetItemCount(), 10);
    EXPECT_EQ(l->GetColumns(), 3);
    EXPECT_EQ(l->GetVisibleRows(), 2);
    EXPECT_EQ(l->GetVisibleCount(), 6);
    EXPECT_TRUE(l->HasScrollbar());
    // Ten items in three columns fill rows 0-2, 3-5 and 6-8, with 9 alone in the last. Right from
    // 2 crosses into the next row; down from 8 would be cell 11 and goes to the first item; up
    // from 1 would be -2 and goes to the last.
    const struct
    {
        int from;
        uint8_t key;
        int to;
    } steps[] = {{2, VKEY_RIGHT, 3}, {8, VKEY_DOWN, 0}, {1, VKEY_UP, 9}, {0, VKEY_LEFT, 9}, {9, VKEY_RIGHT, 0}};
    for (const auto& s : steps)
    {
        // Each step sets its own start, so a failed one doesn't shift those after it.
        l->SetSelectedItem(s.from);
        EXPECT_EQ(Key(l, s.key), 1);
        EXPECT_EQ(l->GetSelectedIndex(), s.to) << s.from << " key " << int(s.key);
        EXPECT_FLOAT_EQ(l->getValue(), float(s.to));
    }
    EXPECT_EQ(Key(l, VKEY_SPACE), -1);
}

TEST_F(ListboxTest, SortsInByteOrderAndSelectsNeighboursWithWrap)
{
    LoadControls(List("right=\"200\" bottom=\"200\" sorted=\"true\"", {"B", "a", "A"}));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    f.platform->render(true);
    // Capitals come before small letters in byte order: "A" is 65, "B" 66 and "a" 97. An order
    // that ignored case would put "a" before "B".
    EXPECT_EQ(Texts(l), (std::vector<std::string> {"A", "B", "a"}));
    // From index 1 the steps go to 0, wrap to 2 and wrap back to 0.
    l->SetSelectedItem(1);
    EXPECT_EQ(l->SelectPrevious(), 0);
    EXPECT_EQ(l->SelectPrevious(), 2);
    EXPECT_EQ(l->SelectNext(), 0);
    // The click record follows a selection made by call as well, without any mouse click.
    EXPECT_STREQ(l->GetClickRecord().text, "A");
}

TEST_F(ListboxTest, WheelScrollsByAPageOverTheTrackAndByTenElsewhere)
{
    LoadControls(List("right=\"200\" bottom=\"100\"", Numbered(40)));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    const int page = l->GetVisibleCount();
    ASSERT_GT(page, 1);
    ASSERT_TRUE(l->HasScrollbar());
    // A positive wheel distance steps forward (the wheel-direction setting 1).
    f.platform->wheel(CPoint(50, 50), 1.0f);
    EXPECT_EQ(l->GetFirstVisibleItem(), 10);
    // Over the scroll bar's track the same distance moves by the number of visible items instead
    // of ten.
    f.platform->wheel(l->GetTrack().getCenter(), 1.0f);
    EXPECT_EQ(l->GetFirstVisibleItem(), 10 + page);
    // Ten more steps would go beyond 100, but with 40 items in one column the first visible one
    // stops at 39. The step back then counts from 39, not from an overshot position, and gives 29.
    for (int i = 0; i < 10; ++i)
        f.platform->wheel(CPoint(50, 50), 1.0f);
    EXPECT_EQ(l->GetFirstVisibleItem(), 39);  // never past the count less one column
    f.platform->wheel(CPoint(50, 50), -1.0f);
    EXPECT_EQ(l->GetFirstVisibleItem(), 29);
    // With control the wheel selects instead.
    l->SetSelectedItem(5);
    f.platform->wheel(CPoint(50, 50), 1.0f, kMouseWheelAxisY, kControl);
    EXPECT_EQ(l->GetSelectedIndex(), 6);
}

TEST_F(ListboxTest, ClicksSelectOrToggleAndReportTheirCell)
{
    LoadControls(List("right=\"200\" bottom=\"200\" allowMultipleSelections=\"true\"", {"Pad", "Bass", "Lead"}));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    std::vector<std::string> clicked;
    // The vector passed as context comes back as the first argument, so the lambda needs no
    // captures. An event without a click record is passed over.
    l->SetClickCallback(&clicked, [](void* context, SControlEvent* e) {
        if (auto* record = static_cast<SListboxClick*>(e->data))
            static_cast<std::vector<std::string>*>(context)->push_back(record->text);
        return true;
    });
    const CPoint first = l->GetItemRect(0).getCenter(), third = l->GetItemRect(2).getCenter();
    f.platform->mouseDown(first);
    f.platform->mouseUp(first);
    f.platform->mouseDown(third);
    f.platform->mouseUp(third);
    EXPECT_EQ(clicked, (std::vector<std::string> {"Pad", "Lead"}));
    char texts[64];
    l->GetSelectedTexts(texts, sizeof(texts));
    // Each selected text is followed by a percent sign, the last one too.
    EXPECT_STREQ(texts, "Pad%Lead%");
    // The press alone takes "Pad" out of the selection again; no release is needed.
    f.platform->mouseDown(first);
    l->GetSelectedTexts(texts, sizeof(texts));
    EXPECT_STREQ(texts, "Lead%");
    // Multiple selection: no single index, so arrows, moves, removals and renames act on nothing.
    EXPECT_EQ(l->GetSelectedIndex(), -1);
    EXPECT_EQ(Key(l, VKEY_DOWN), -1);
    l->MoveSelectedUp();
    l->RemoveSelectedItem();
    EXPECT_EQ(Texts(l), (std::vector<std::string> {"Pad", "Bass", "Lead"}));
}

TEST_F(ListboxTest, RemovalsMovesAndRenamesNeedAValidSelection)
{
    LoadControls(List("right=\"200\" bottom=\"200\"", {"A", "B", "C"}));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    l->SetSelectedItem(2);
    l->MoveSelectedUp();
    EXPECT_EQ(Texts(l), (std::vector<std::string> {"A", "C", "B"}));
    // The selection moves along with the item, so it stays on "C" at its new place.
    EXPECT_EQ(l->GetSelectedIndex(), 1);
    l->SetSelectedItem(2);
    // Without "B" the list is "A", "C", and the old index 2 would point past its end.
    l->RemoveSelectedItem();  // the last: the new last is selected
    EXPECT_EQ(l->GetSelectedIndex(), 1);
    EXPECT_TRUE(l->GetItem(1)->selected);
    // Cleared, the list has no selection: nothing after acts on the old index.
    l->RemoveAllItems();
    EXPECT_EQ(l->GetSelectedIndex(), -1);
    // Adding to an emptied list selects nothing, so the removal and the move below have no item to
    // act on.
    l->AddItem("X", 7);
    l->AddItem("Y", 8);
    l->RemoveSelectedItem();
    l->MoveSelectedDown();
    EXPECT_EQ(Texts(l), (std::vector<std::string> {"X", "Y"}));
}

TEST_F(ListboxTest, DoubleClickRenamesTheItemInPlace)
{
    LoadControls(List("right=\"200\" bottom=\"200\" canEditItem=\"true\"", {"Init", "Lead"}));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    std::vector<std::string> renamed;
    l->SetClickCallback(&renamed, [](void* context, SControlEvent* e) {
        // Ordinary clicks arrive through the same callback; the test keeps only events whose
        // buttons field is 8 and expects the new name among them.
        if (e->buttons == 8)
            static_cast<std::vector<std::string>*>(context)->push_back(static_cast<SListboxClick*>(e->data)->text);
        return true;
    });
    const CPoint second = l->GetItemRect(1).getCenter();
    f.platform->mouseDown(second);
    f.platform->mouseUp(second);
    // The double click is an ordinary click followed by a second press that carries the
    // double-click flag; that press opens the edit on the item's current text.
    f.platform->mouseDown(second, kLButton | kDoubleClick);
    f.platform->mouseUp(second);
    ASSERT_TRUE(l->IsRenaming());
    EXPECT_EQ(l->GetTextEdit()->getText(), "Lead");
    l->GetTextEdit()->setText("Lead 2");
    // Setting the text from code is followed by a direct call of the change notification. The item
    // takes the new text at once, before Return ends the renaming.
    l->platformTextDidChange();
    EXPECT_STREQ(l->GetItem(1)->text, "Lead 2");
    f.platform->keyDown(0, VKEY_RETURN);
    EXPECT_FALSE(l->IsRenaming());
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(renamed.back(), "Lead 2");
}

TEST_F(ListboxTest, DegenerateSizesNeitherDivideByZeroNorScroll)
{
    // No columns, no item macros and a track shorter than the minimum thumb.
    LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CListbox right=\"100\""
                 " bottom=\"30\" columns=\"0\" itemHeight=\"NoSuch\" itemSpacing=\"NoSuch\"><Items><Item text=\"a\"/>"
                 "<Item text=\"b\"/><Item text=\"c\"/></Items></CListbox></CViewContainer></CTemplate>");
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    ASSERT_NE(l, nullptr);
    EXPECT_GE(l->GetColumns(), 1);
    EXPECT_GE(l->GetColumnWidth(), 1);
    EXPECT_GE(l->GetRowPitch(), 1);
    // Zero travel divided by zero would give a NaN, which would then spread into each scroll
    // position computed from it.
    EXPECT_FALSE(std::isnan(l->GetItemsPerPixel()));
    f.platform->render(true);
    // The setter raises zero to one column just as the skin attribute does, so the width and the
    // index lookup below still have a usable divisor.
    l->SetColumns(0);
    EXPECT_EQ(l->GetColumns(), 1);
    EXPECT_GE(l->GetColumnWidth(), 1);
    EXPECT_GE(l->GetItemIndexAt(CPoint(50, 20)), 0);
}

TEST_F(ListboxTest, MinimumThumbThatFillsTheTrackStaysPut)
{
    LoadControls(List("right=\"200\" bottom=\"28\"", Numbered(5)));
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CListbox* l = Build(f);
    ASSERT_TRUE(l->HasScrollbar());
    // The track (28 less insets) is shorter than one item's height, the thumb's minimum length.
    EXPECT_FLOAT_EQ(l->GetItemsPerPixel(), 0.0f);
    const CRect thumb = l->GetThumb();
    f.platform->mouseDown(thumb.getCenter());
    f.platform->mouseMove(thumb.getCenter() + CPoint(0, 20), kLButton);
    f.platform->mouseUp(thumb.getCenter() + CPoint(0, 20));
    EXPECT_EQ(l->GetFirstVisibleItem(), 0);
}

TEST_F(ListboxTest, ListMatchesItsGoldenImages)
{
    for (int percent : {100, 200})
    {
        LoadControls(List("left=\"8\" top=\"8\" right=\"152\" bottom=\"120\"",
                          {"Analog Brass", "Bell Pad", "Deep Bass", "Glass Lead", "Soft Strings", "Warm Keys",
                           "Wide Choir", "Wobble"}),
                     percent);
        const double k = percent / 100.0;
        // At 200 percent the bitmap is 320 by 256 while the frame's own scale stays 1, so the
        // doubling has to come from the skin loaded at that size.
        OffscreenFrame f(CRect(0, 0, 160 * k, 128 * k), 1.0, controlstest::kBack);
        CListbox* l = Build(f);
        ASSERT_NE(l, nullptr);
        // Selects "Deep Bass", so that the image covers the selected style next to the plain one.
        l->SetSelectedItem(2);
        f.platform->render(true);
        containertest::ExpectMatchesGolden(f.platform->getBitmap(), percent == 100 ? "listbox" : "listbox@2x");
    }
}
}  // namespace
