// The toolkit's native dropdown and popup frames as the editor uses them: the rows a dropdown
// shows, the result of a choice or of a dismissed menu through the platform frame, and frames that
// remember whether they were opened as popup windows of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vstgui/vstgui.h"

using namespace VSTGUI;

namespace
{
class CMenuDouble : public IDropdownMenu
{
public:
    explicit CMenuDouble(std::vector<CDropdownMenuItem*> items) : m_items(std::move(items)) {}
    ~CMenuDouble() override
    {
        for (auto* i : m_items)
            i->forget();
    }
    int32_t getDropdownStyle() const override { return style; }
    int32_t getNbEntries() const override { return int32_t(m_items.size()); }
    CDropdownMenuItem* getEntry(int32_t i) const override
    {
        return i >= 0 && i < getNbEntries() ? m_items[size_t(i)] : nullptr;
    }
    int32_t getCurrentIndex() const override { return current; }
    int32_t getItemsPerColumn() const override { return 0; }
    int32_t getPrefixNumbers() const override { return prefix; }
    CRect getDropdownRect() const override { return CRect(20, 30, 120, 46); }
    void rememberMenu() override { ++refs; }
    void forgetMenu() override
    {
        if (--refs == 0)
            delete this;
    }
    int32_t style = 0, current = -1, prefix = 0, refs = 1;

private:
    std::vector<CDropdownMenuItem*> m_items;
};

CDropdownMenuItem* Separator()
{
    auto* s = new CDropdownMenuItem("-");
    s->setIsSeparator();
    return s;
}

struct SFrame
{
    explicit SFrame(bool popup = false)
    {
        frame = new CFrame(CRect(0, 0, 200, 120), nullptr);
        IPlatformFrameConfig config;
        config.popupWindow = popup;
        EXPECT_TRUE(frame->open(nullptr, PlatformType::kOffscreen, &config));
    }
    ~SFrame()
    {
        frame->close();
        PlatformHooks::menuHandler() = nullptr;
    }
    CFrame* frame;
};
}  // namespace

TEST(NativeDropdown, CurrentItemCarriesTheCheckMarkCountingSeparators)
{
    CMenuDouble menu({new CDropdownMenuItem("Saw", 0), Separator(), new CDropdownMenuItem("Square", 1),
                      new CDropdownMenuItem("Sine", 2)});
    menu.style = 1 << 10;
    menu.current = 2;  // the dropdown's index counts the separator
    int32_t counter = 0;
    CNativeMenu native = CNativeMenu::build(&menu, counter);
    ASSERT_EQ(native.rows.size(), 4u);
    std::vector<bool> checked;
    for (const auto& row : native.rows)
        checked.push_back(row.checked);
    EXPECT_EQ(checked, std::vector<bool>({false, false, true, false}));
    EXPECT_EQ(native.rows[2].text, "Square");
    EXPECT_EQ(native.rows[2].id, 2);
}

TEST(NativeDropdown, ChoiceAndDismissalThroughThePlatformFrame)
{
    SFrame f;
    auto* sub = new CMenuDouble({new CDropdownMenuItem("Warm", 0), new CDropdownMenuItem("Bright", 1),
                                 new CDropdownMenuItem("Airy", 2), new CDropdownMenuItem("Dark", 3)});
    auto* icon = new CBitmap(8, 8);
    CMenuDouble menu({new CDropdownMenuItem("Init", "", 0, icon), new CDropdownMenuItem("Pads", sub),
                      new CDropdownMenuItem("Leads", 2)});
    icon->forget();
    sub->forgetMenu();
    auto dropdown = SharedPointer<IPlatformDropdown>::adopt(f.frame->getPlatformFrame()->createPlatformDropdown());
    ASSERT_TRUE(dropdown);

    // The third row of the sub-menu: ids 3 to 6 belong to it.
    std::vector<int32_t> seenIds;
    PlatformHooks::menuHandler() = [&seenIds](const CNativeMenu& m) {
        for (const auto& row : m.rows[1].submenu)
            seenIds.push_back(row.id);
        EXPECT_NE(m.rows[0].icon, nullptr);
        return m.rows[1].submenu[2].id;
    };
    PlatformDropdownResult r = dropdown->popup(&menu);
    EXPECT_EQ(seenIds, std::vector<int32_t>({3, 4, 5, 6}));
    EXPECT_EQ(r.menu, sub);
    EXPECT_EQ(r.index, 2);

    // A dismissed menu chooses nothing; the icon stays the item's.
    PlatformHooks::menuHandler() = [](const CNativeMenu&) { return -1; };
    r = dropdown->popup(&menu);
    EXPECT_EQ(r.menu, nullptr);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(icon->getNbReference(), 1);
    // An id beyond every range (a stale command) is no choice either.
    PlatformHooks::menuHandler() = [](const CNativeMenu&) { return 99; };
    r = dropdown->popup(&menu);
    EXPECT_EQ(r.menu, nullptr);
}

TEST(NativeDropdown, FramesRememberWhetherTheyArePopupWindows)
{
    SFrame child;
    SFrame popup(true);
    EXPECT_FALSE(child.frame->isPopupWindow());
    EXPECT_TRUE(popup.frame->isPopupWindow());
    IPlatformFrameConfig config;
    EXPECT_EQ(config.title, "Velmora 3");
    EXPECT_FALSE(config.popupWindow);
}
