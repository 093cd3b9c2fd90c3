// The preset list: icon clicks change the marks in the preset manager and report the record, a
// row the manager no longer holds changes nothing, the preview list kind selects nothing, Alt
// with the arrows moves the hover (wrapping), Control with the wheel steps like the arrows, the
// plain wheel scrolls two rows (a one-column list laid out column-wise too, which reaches its
// last row and follows the arrows); rows with icons, numbers, hidden and hover at 100 % and 200 %.
#include "content/tests/PresetManagerFixture.h"
#include "gui/browser/PresetListbox.h"
#include "gui/browser/tests/BrowserTestSupport.h"
#include "gui/framework/GuiUtilities.h"
#include "presettree/FolderIds.h"

#include <fstream>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
struct SClicks
{
    struct SClick
    {
        int32_t buttons;
        void* data;
    };
    static bool Record(void* context, SControlEvent* event)
    {
        static_cast<SClicks*>(context)->clicks.push_back({event->buttons, event->data});
        return false;
    }
    std::vector<SClick> clicks;
};

class PresetListTest : public browsertest::BrowserTest
{
protected:
    CPresetListbox* Build(OffscreenFrame& f, int count, const char* extra = "", int percent = 100)
    {
        for (int i = 0; i < count; ++i)
            AddPreset("Preset " + std::to_string(i + 1));
        const std::string body = std::string("<CPresetListbox left=\"8\" top=\"8\" right=\"232\" bottom=\"104\"") +
                                 " backStyle=\"Panel\" itemStyle=\"Row\" selectedItemStyle=\"Selected\""
                                 " favouriteItemStyle=\"FavRow\" scrollBarStyle=\"Bar\" favouriteImage=\"Fav\""
                                 " hiddenImage=\"Hide\" playImage=\"Play\" " + extra + "/>";
        LoadBrowser("<CTemplate name=\"T\"><CViewContainer right=\"240\" bottom=\"112\" backgroundStyle=\"Panel\">" +
                        body + "</CViewContainer></CTemplate>",
                    percent);
        CViewContainer* c = BuildInto(f);
        auto lists = All<CPresetListbox>(c);
        EXPECT_EQ(lists.size(), 1u);
        if (lists.size() != 1)
            return nullptr;
        CPresetListbox* list = lists[0];
        for (SPresetInfo* info : presets.GetPresetList(0))
            list->AddPresetItem(info->name, info->key, info->favourite, info->visible, false);
        list->SetClickCallback(&clicks, SClicks::Record);
        return list;
    }
    static CPoint At(const CRect& row, double x) { return CPoint(row.left + x, row.top + row.getHeight() / 2); }
    CMouseEventResult Click(CPresetListbox* list, CPoint where)
    {
        return list->onMouseDown(where, CButtonState(kLButton));
    }
    SClicks clicks;
};

TEST_F(PresetListTest, IconClicksChangeTheMarksInTheManagerAndReportTheRecord)
{
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 4);
    ASSERT_NE(list, nullptr);
    std::vector<SPresetInfo*> records = presets.GetPresetList(0);
    ASSERT_EQ(records.size(), 4u);
    struct SCase
    {
        const char* what;
        double x;  // from the row's left edge
        bool favourite, hidden, selected;
    };
    // Favourite icon 0..14 (12 + spacing 2), hidden icon 14..28; the name after it.
    const SCase cases[] = {
        {"favourite icon", 3, true, false, false},
        {"hidden icon", 19, false, true, false},
        {"name", 80, false, false, true},
    };
    int row = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        clicks.clicks.clear();
        SPresetInfo* info = records[size_t(row)];
        EXPECT_EQ(Click(list, At(list->GetRowRect(row), c.x)), kMouseEventHandled);
        EXPECT_EQ(info->favourite, c.favourite);
        EXPECT_EQ(info->visible, !c.hidden);
        EXPECT_EQ(list->GetItemFavourite(row), c.favourite);
        EXPECT_EQ(list->GetItemVisible(row), !c.hidden);
        EXPECT_EQ(list->GetSelectedIndex() == row, c.selected);
        ASSERT_EQ(clicks.clicks.size(), 1u);
        EXPECT_EQ(clicks.clicks[0].buttons, 8);
        EXPECT_EQ(clicks.clicks[0].data, c.selected ? nullptr : info);
        ++row;
    }
    // A second click on the star takes the mark off again.
    EXPECT_EQ(Click(list, At(list->GetRowRect(0), 3)), kMouseEventHandled);
    EXPECT_FALSE(records[0]->favourite);
    EXPECT_FALSE(list->GetItemFavourite(0));
}

TEST_F(PresetListTest, ARowTheManagerNoLongerHoldsAndThePreviewKindChangeNothing)
{
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 3);
    ASSERT_NE(list, nullptr);
    // A row whose key no record of the list kind has.
    list->AddPresetItem("Gone", 0x1234, false, true, false);
    EXPECT_EQ(Click(list, At(list->GetRowRect(3), 3)), kMouseEventHandled);
    EXPECT_FALSE(list->GetItemFavourite(3));
    EXPECT_TRUE(clicks.clicks.empty());
    // The preview presets select nothing by a click on a name, nor mark anything.
    host->listKind = 2;
    EXPECT_EQ(Click(list, At(list->GetRowRect(1), 80)), kMouseEventHandled);
    EXPECT_EQ(Click(list, At(list->GetRowRect(1), 3)), kMouseEventHandled);
    EXPECT_EQ(list->GetSelectedIndex(), -1);
    EXPECT_FALSE(presets.GetPresetList(0)[1]->favourite);
    EXPECT_TRUE(clicks.clicks.empty());
    // Without the left button, or on an empty list, the press is not the list's.
    host->listKind = 0;
    CPoint where = At(list->GetRowRect(0), 80);
    EXPECT_EQ(list->onMouseDown(where, CButtonState(kRButton)), kMouseEventNotHandled);
    list->RemoveAllItems();
    EXPECT_EQ(Click(list, where), kMouseEventNotHandled);
}

TEST_F(PresetListTest, AltArrowsMoveTheHoverAndWrapPlainArrowsSelect)
{
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 5);
    ASSERT_NE(list, nullptr);
    list->SetHoverIndex(4, false);
    VstKeyCode altDown {0, VKEY_DOWN, MODIFIER_ALTERNATE};
    EXPECT_EQ(list->onKeyDown(altDown), 1);
    EXPECT_EQ(list->GetHoverIndex(), 0);
    EXPECT_EQ(list->GetSelectedIndex(), -1);
    VstKeyCode altUp {0, VKEY_UP, MODIFIER_ALTERNATE};
    EXPECT_EQ(list->onKeyDown(altUp), 1);
    EXPECT_EQ(list->GetHoverIndex(), 4);
    EXPECT_TRUE(clicks.clicks.empty());
    // Without Alt the item is selected and reported with button word 2.
    list->SetSelectedItem(4);
    VstKeyCode down {0, VKEY_DOWN, 0};
    EXPECT_EQ(list->onKeyDown(down), 1);
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    ASSERT_EQ(clicks.clicks.size(), 1u);
    EXPECT_EQ(clicks.clicks[0].buttons, 2);
    EXPECT_EQ(list->getValue(), 0.0f);
    VstKeyCode other {'a', 0, 0};
    EXPECT_EQ(list->onKeyDown(other), -1);
}

TEST_F(PresetListTest, ControlWheelStepsLikeTheArrowsAndThePlainWheelScrollsTwoRows)
{
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 20);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->HasScrollbar());
    const CPoint inside = At(list->GetRowRect(0), 80);
    // The distance whose step is +1 on the vertical axis (the user's wheel direction decides).
    const float forward = GetWheelStep(1.0f, kMouseWheelAxisY) > 0 ? 1.0f : -1.0f;
    list->SetSelectedItem(3);
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, forward, CButtonState(kControl)));
    EXPECT_EQ(list->GetSelectedIndex(), 4);  // like Down
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, -forward, CButtonState(kControl)));
    EXPECT_EQ(list->GetSelectedIndex(), 3);  // like Up
    list->SetFirstVisibleItem(0);
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, forward, CButtonState()));
    EXPECT_EQ(list->GetFirstVisibleItem(), 2);
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, -forward, CButtonState()));
    EXPECT_EQ(list->GetFirstVisibleItem(), 0);
    // Alt with the wheel moves the hover.
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, forward, CButtonState(kAlt)));
    EXPECT_EQ(list->GetHoverIndex(), 0);
}

TEST_F(PresetListTest, WithPreviewsOffAClickOnThePlayPlaceStillPlaysButNotOnline)
{
    // A preview file where the manager looks for the first preset's.
    presettest::CFakeServices services;
    services.root = testsupport::FreshTestFolder("previews").string();
    ISynthServices* previous = GetSynthServices();
    SetSynthServices(&services);
    char publicFiles[512] = {};
    services.GetFolderPath(publicFiles, 511, kFolderPublicFiles);
    const std::filesystem::path previews = std::filesystem::path(publicFiles) / "NKS Presets" / ".previews";
    std::filesystem::create_directories(previews);
    std::ofstream(previews / "Preset 1.nksf.ogg") << "ogg";
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 2);
    if (list)
    {
        list->SetItemHasPreview(0, true);
        const CRect row = list->GetRowRect(0);
        const CPoint rightEdge(row.right - 2, row.top + row.getHeight() / 2);
        // Preview playing is off (no engine says otherwise): no icon is drawn, the place plays.
        // Online it is a plain click on the row.
        host->listKind = 1;
        EXPECT_EQ(Click(list, rightEdge), kMouseEventHandled);
        EXPECT_EQ(list->GetPlayingIndex(), -1);
        EXPECT_EQ(list->GetSelectedIndex(), 0);
        list->SetSelectedItem(-1);
        host->listKind = 0;
        EXPECT_EQ(Click(list, rightEdge), kMouseEventHandled);
        EXPECT_EQ(list->GetPlayingIndex(), 0);
        EXPECT_EQ(list->GetSelectedIndex(), -1);
        // Leaving the list stops it.
        CPoint outside(0, 0);
        list->onMouseExited(outside, CButtonState());
        EXPECT_EQ(list->GetPlayingIndex(), -1);
        EXPECT_EQ(list->GetHoverIndex(), -1);
        // The second preset has no preview: its right edge is a plain click on its row.
        const CRect second = list->GetRowRect(1);
        EXPECT_EQ(Click(list, CPoint(second.right - 2, second.top + second.getHeight() / 2)), kMouseEventHandled);
        EXPECT_EQ(list->GetSelectedIndex(), 1);
    }
    SetSynthServices(previous);
    ASSERT_NE(list, nullptr);
}

TEST_F(PresetListTest, RowsWithIconsNumbersHiddenAndHoverMatchTheirGoldenImages)
{
    for (int horizontal : {0, 1})
        for (int percent : {100, 200})
        {
            SCOPED_TRACE(horizontal);
            presets.ClearPresets();
            const double k = percent / 100.0;
            OffscreenFrame f(CRect(0, 0, 240 * k, 112 * k), 1.0, controlstest::kBack);
            CPresetListbox* list = Build(f, 9, horizontal ? "columns=\"2\"" : "", percent);
            ASSERT_NE(list, nullptr);
            list->SetOrientation(horizontal);
            list->SetItemFavourite(1, true);
            list->SetItemVisible(2, false);
            list->SetSelectedItem(0);
            list->SetHoverIndex(3, false);
            f.platform->render(true);
            containertest::ExpectMatchesGolden(
                f.platform->getBitmap(),
                std::string(horizontal ? "preset_list_columns" : "preset_list") + (percent == 200 ? "@2x" : ""));
        }
}
}  // namespace

TEST_F(PresetListTest, AColumnWiseListOfOneColumnScrollsByRowsShowsItsLastRowAndFollowsTheArrows)
{
    // The installed skins' preset list is one column laid out column-wise (the default layout).
    OffscreenFrame f(CRect(0, 0, 240, 112), 1.0, controlstest::kBack);
    CPresetListbox* list = Build(f, 55);
    ASSERT_NE(list, nullptr);
    list->SetOrientation(1);
    ASSERT_EQ(list->GetColumns(), 1);
    const int rows = list->GetVisibleRows();
    ASSERT_GT(rows, 2);
    ASSERT_TRUE(list->HasScrollbar());
    const CPoint inside = At(list->GetRowRect(0), 80);
    const float forward = GetWheelStep(1.0f, kMouseWheelAxisY) > 0 ? 1.0f : -1.0f;
    // A notch over the rows moves two rows, not a page.
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, forward, CButtonState()));
    EXPECT_EQ(list->GetFirstVisibleItem(), 2);
    for (int i = 0; i < 40; ++i)
        list->onWheel(inside, kMouseWheelAxisY, forward, CButtonState());
    // The end of the list stops with the last preset on the last row.
    EXPECT_EQ(list->GetFirstVisibleItem(), 55 - rows);
    EXPECT_TRUE(list->onWheel(inside, kMouseWheelAxisY, -forward, CButtonState()));
    EXPECT_EQ(list->GetFirstVisibleItem(), 55 - rows - 2);
    // The arrow keys walk the whole list and the list keeps the selection in view, wrapping too.
    list->SetFirstVisibleItem(0);
    list->SetSelectedItem(0);
    VstKeyCode down {0, VKEY_DOWN, 0};
    for (int step = 1; step <= 56; ++step)
    {
        ASSERT_EQ(list->onKeyDown(down), 1);
        const int selected = list->GetSelectedIndex();
        EXPECT_EQ(selected, step % 55);
        EXPECT_GE(selected, list->GetFirstVisibleItem()) << step;
        EXPECT_LT(selected, list->GetFirstVisibleItem() + list->GetVisibleCount()) << step;
    }
}
