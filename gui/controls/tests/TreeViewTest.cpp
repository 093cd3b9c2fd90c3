// The tree view: levels and indentation, SelectPath expanding and scrolling to the row it
// selects, names or whole paths as path parts, sorted top level, the scroll bar's appearance and
// wheel steps (half a page over the rows), the selected-paths text, and parents found by whole path only.
#include "gui/controls/TreeView.h"
#include "gui/controls/tests/ControlsTestSupport.h"

#include <cmath>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class TreeViewTest : public controlstest::ControlsSkinTest
{
protected:
    CTreeView* Tree(OffscreenFrame& f, const std::string& attributes, const std::vector<std::string>& items)
    {
        std::string list;
        for (const auto& i : items)
            list += "<Item text=\"" + i + "\"/>";
        LoadControls("<CTemplate name=\"T\"><CViewContainer right=\"400\" bottom=\"300\"><CTreeView " + attributes +
                     " itemHeight=\"12\" itemSpacing=\"1\" backStyle=\"Panel\" itemStyle=\"Dim\""
                     " selectedItemStyle=\"Selected\" scrollBarStyle=\"Bar\"><Items>" + list +
                     "</Items></CTreeView></CViewContainer></CTemplate>");
        auto trees = All<CTreeView>(BuildInto(f));
        EXPECT_EQ(trees.size(), 1u);
        return trees.empty() ? nullptr : trees[0];
    }
};

TEST_F(TreeViewTest, LevelsIndentAndSelectPathExpandsAndScrolls)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    std::vector<std::string> items = {"A", "A\\B", "A\\B\\C"};
    for (int i = 0; i < 20; ++i)
        items.push_back("Z" + std::to_string(10 + i));
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"80\"", items);
    ASSERT_NE(t, nullptr);
    f.platform->render(true);
    EXPECT_EQ(t->RowCount(), 21);  // A and the twenty top-level rows
    const int perPage = t->GetRowsPerPage();
    t->SetFirstRow(15);
    t->SelectPath("A\\B\\C%");
    ASSERT_EQ(t->RowCount(), 23);
    EXPECT_EQ(t->GetSelectedRow(), 2);
    CTreeNode* c = t->GetRowNode(2);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetName(), "C");
    EXPECT_TRUE(c->IsSelected());
    EXPECT_EQ(c->GetLevel(), 2);
    // Two levels in: the expander sits 2 x (row height + 1) further right.
    const CTreeNode* a = t->GetRowNode(0);
    EXPECT_DOUBLE_EQ(c->GetExpanderRect().left - a->GetExpanderRect().left, 2 * (12 + 1));
    EXPECT_GE(2, t->GetFirstRow());
    EXPECT_LE(2, t->GetFirstRow() + perPage - 1);
    char paths[64];
    t->GetSelectedPaths(paths, sizeof(paths));
    EXPECT_STREQ(paths, "A\\B\\C%");
    // A bare name selects the first visible row of that name.
    t->SelectPath("B");
    EXPECT_EQ(t->GetSelectedRow(), 1);
}

TEST_F(TreeViewTest, SortedTopLevelAndChildrenInTheirOrder)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"200\" sorted=\"true\"", {"b", "b\\z", "b\\y", "a"});
    t->SelectPath("z");
    f.platform->render(true);
    ASSERT_EQ(t->RowCount(), 4);
    EXPECT_STREQ(t->GetRowNode(0)->GetName(), "a");
    EXPECT_STREQ(t->GetRowNode(1)->GetName(), "b");
    EXPECT_STREQ(t->GetRowNode(2)->GetName(), "z");
    EXPECT_STREQ(t->GetRowNode(3)->GetName(), "y");
}

TEST_F(TreeViewTest, ScrollBarAppearsPastAPageAndTheWheelStepsByHalfAPageOrAPage)
{
    // 10 rows per page: 130 high inner area (radius inset 4), 13 pixels a row.
    for (int rows : {10, 11})
    {
        OffscreenFrame f(CRect(0, 0, 400, 300));
        std::vector<std::string> items;
        for (int i = 0; i < rows; ++i)
            items.push_back("R" + std::to_string(10 + i));
        CTreeView* t = Tree(f, "right=\"160\" bottom=\"138\"", items);
        ASSERT_EQ(t->GetRowsPerPage(), 10);
        f.platform->render(true);
        EXPECT_EQ(t->IsScrollbarShown(), rows == 11) << rows;
        if (rows == 11)
        {
            EXPECT_LE(t->GetRowNode(0)->GetRowRect().right, t->GetTrack().left);
        }
    }
    OffscreenFrame f(CRect(0, 0, 400, 300));
    std::vector<std::string> items;
    for (int i = 0; i < 40; ++i)
        items.push_back("R" + std::to_string(10 + i));
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"138\"", items);
    f.platform->render(true);
    // Over the rows a notch moves half a page, so no row passes by unseen; over the track a page.
    f.platform->wheel(CPoint(40, 40), 1.0f);
    EXPECT_EQ(t->GetFirstRow(), 5);
    f.platform->wheel(t->GetTrack().getCenter(), 1.0f);
    EXPECT_EQ(t->GetFirstRow(), 15);
    f.platform->wheel(CPoint(40, 40), 1.0f);
    EXPECT_EQ(t->GetFirstRow(), 20);
    f.platform->wheel(CPoint(40, 40), 1.0f);
    f.platform->wheel(CPoint(40, 40), 1.0f);
    EXPECT_EQ(t->GetFirstRow(), 30);  // the last page
    f.platform->wheel(CPoint(40, 40), 1.0f);
    EXPECT_EQ(t->GetFirstRow(), 30);
    f.platform->wheel(CPoint(40, 40), -1.0f);
    EXPECT_EQ(t->GetFirstRow(), 25);
}

TEST_F(TreeViewTest, SelectedPathsStopBeforeThePathThatDoesNotFit)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"200\" allowMultipleSelections=\"true\"", {"Pads", "Leads", "Bass"});
    t->SelectPath("Pads%Bass");
    char paths[64];
    t->GetSelectedPaths(paths, sizeof(paths));
    EXPECT_STREQ(paths, "Pads%Bass%");
    t->GetSelectedPaths(paths, 9);
    EXPECT_STREQ(paths, "Pads%");
}

TEST_F(TreeViewTest, ParentsAreFoundByWholePathOnly)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    // "Bass\Sub" contains "Sub", yet "Sub\X" belongs under "Sub", not under it; "Lost\Y" has no
    // parent and stays at the top level instead of belonging nowhere.
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"200\"", {"Bass", "Bass\\Sub", "Sub", "Sub\\X", "Lost\\Y"});
    CTreeNode* bassSub = t->GetNode(1);
    CTreeNode* sub = t->GetNode(2);
    CTreeNode* x = t->GetNode(3);
    CTreeNode* y = t->GetNode(4);
    EXPECT_EQ(x->GetParent(), sub);
    EXPECT_EQ(bassSub->GetChildCount(), 0);
    EXPECT_EQ(y->GetParent(), nullptr);
    EXPECT_EQ(y->GetLevel(), 0);
    f.platform->render(true);
    bool shown = false;
    for (int i = 0; i < t->RowCount(); ++i)
        shown = shown || t->GetRowNode(i) == y;
    EXPECT_TRUE(shown);
}

TEST_F(TreeViewTest, MinimumHandleThatFillsTheTrackStaysPut)
{
    OffscreenFrame f(CRect(0, 0, 400, 300));
    CTreeView* t = Tree(f, "right=\"160\" bottom=\"24\"", {"a", "b", "c", "d"});
    f.platform->render(true);
    ASSERT_TRUE(t->IsScrollbarShown());
    EXPECT_FALSE(std::isnan(t->GetRowsPerPixel()));
    EXPECT_FLOAT_EQ(t->GetRowsPerPixel(), 0.0f);
}
}  // namespace
