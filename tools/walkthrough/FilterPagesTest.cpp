// The preset browser's filter buttons as a musician clicks them one after another: each shows the
// page with the list of its own filter (categories, styles, attributes, authors, banks) in the
// browser's list area, in both installed skins.
#include "tools/walkthrough/WalkthroughFixture.h"

#include <algorithm>
#include <set>

#include "gui/browser/PresetBrowserLabel.h"
#include "gui/controls/Listbox.h"

using namespace walkthrough;

namespace
{
// The filter buttons of the installed skins, left to right, and the list each one shows.
struct SFilterCase
{
    const char* parameterId;
    const char* listTitle;
};
constexpr SFilterCase kFilters[] = {
    {"PBCF", "Categories"}, {"PBSF", "Styles"}, {"PBTF", "Attributes"}, {"PBAF", "Authors"}, {"PBBF", "Banks"},
};

class FilterPages : public CWalkthroughTest
{
protected:
    bool IsFilterList(CView* v) const
    {
        if (dynamic_cast<CPresetBrowserLabelView*>(v))
            return false;
        const std::string id = ParameterIdOf(v);
        return std::any_of(std::begin(kFilters), std::end(kFilters),
                           [&](const SFilterCase& c) { return id == c.parameterId; }) &&
               (ClassOf(v) == "CTreeView" || ClassOf(v) == "CListbox" || ClassOf(v) == "CBankListbox");
    }
    // The filter lists the screen shows now.
    std::vector<CView*> ShownLists() const
    {
        return Shown([this](CView* v) { return IsFilterList(v); });
    }
    // The filter list the view belongs to, or nullptr.
    CView* ListOf(CView* v) const
    {
        for (; v; v = v->getParentView())
            if (IsFilterList(v))
                return v;
        return nullptr;
    }
    CView* FilterButton(const char* parameterId) const
    {
        auto found = Shown([&](CView* v) {
            return dynamic_cast<CPresetBrowserLabelView*>(v) && ParameterIdOf(v) == parameterId;
        });
        return found.size() == 1 ? found.front() : nullptr;
    }
};
}  // namespace

TEST_P(FilterPages, EachFilterButtonShowsItsOwnList)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        // Clicked in turn, then once more backwards, so that no page is reached only by staying.
        std::vector<SFilterCase> order(std::begin(kFilters), std::end(kFilters));
        order.insert(order.end(), std::rbegin(kFilters) + 1, std::rend(kFilters));
        std::set<CView*> listsSeen;
        for (const SFilterCase& filter : order)
        {
            SCOPED_TRACE(filter.listTitle);
            CView* button = FilterButton(filter.parameterId);
            ASSERT_NE(button, nullptr) << "no filter button of " << filter.parameterId;
            Click(button);
            CView* list = nullptr;
            EXPECT_TRUE(Until([&] {
                const auto lists = ShownLists();
                list = lists.size() == 1 ? lists.front() : nullptr;
                return list && ParameterIdOf(list) == filter.parameterId;
            })) << "the list area shows " << (list ? TitleOf(list) : std::string("no single list"));
            if (!list || ParameterIdOf(list) != filter.parameterId)
                continue;
            EXPECT_EQ(TitleOf(list), filter.listTitle);
            listsSeen.insert(list);
            // The pointer over the list area finds that list, as the next click would.
            user->MoveTo(CentreOf(list));
            Settle();
            CView* under = UnderPointer();
            EXPECT_EQ(ListOf(under), list) << "under the pointer: " << (under ? ClassOf(under) : "nothing");
            // The list holds the entries the button steps through.
            if (auto* box = dynamic_cast<CListbox*>(list))
            {
                auto* label = static_cast<CPresetBrowserLabelView*>(button);
                label->ReloadValues();
                std::set<std::string> entries;
                for (int i = 0; i < box->GetItemCount(); ++i)
                    entries.insert(box->GetItem(i)->text);
                EXPECT_EQ(entries.count("(All)"), 1u);
                for (const std::string& value : label->GetValues())
                    EXPECT_EQ(entries.count(value), 1u) << value << " is not in the list";
            }
        }
        EXPECT_EQ(listsSeen.size(), std::size(kFilters)) << "some filter buttons shared a list";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FilterPages, kAllHosts, HostParamName);
