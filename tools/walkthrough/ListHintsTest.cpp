// A list's hint, read with the pointer resting on it in both installed skins and the three hosts:
// it names the list, never a raw 0–1 value of the parameter behind it ("Presets / 0.000").
#include "gui/controls/Listbox.h"
#include "gui/controls/TreeView.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include <regex>

using namespace walkthrough;

namespace
{
class ListHints : public CWalkthroughTest
{
protected:
    // The hint's lines the frame shows once the pointer has rested on the view ("" when none).
    std::vector<std::string> ShownHint(CView* view)
    {
        user->MoveTo(CentreOf(view));
        std::string shown;
        // Both conditions must hold in the same poll: the view has to be the one under the
        // pointer, so a hint left from another view is not taken for this one's. A covered view or
        // one without a hint runs out the wait and gives an empty list.
        if (!Until([&] { return UnderPointer() == view && !(shown = Frame()->getShownTooltip()).empty(); }, 10.0))
            return {};
        std::vector<std::string> lines;
        // "Presets\n0.000" gives "Presets" with end at 7, then "0.000" from 8 on. A trailing
        // newline adds no empty line, but a leading one makes the first line empty.
        for (size_t start = 0; start < shown.size();)
        {
            const size_t end = shown.find('\n', start);
            lines.push_back(shown.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? shown.size() : end + 1;
        }
        return lines;
    }
    static bool IsList(CView* v) { return dynamic_cast<CListbox*>(v) || dynamic_cast<CTreeView*>(v); }
};
}  // namespace

TEST_P(ListHints, AListsHintNamesTheListAndReadsNoRawValue)
{
    // Matched against a whole line, so "0.000" or "-3" is caught while a name with a number in it,
    // such as "Bank 2", passes.
    const std::regex bareNumber("[-+]?[0-9]+([.][0-9]+)?");
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        CView* presets = MainDialogControlShown(0);
        ASSERT_NE(presets, nullptr) << "no preset list shows";
        ASSERT_TRUE(dynamic_cast<CListbox*>(presets));
        int read = 0;
        // The empty name stands for the page as the editor opens it, with no tab clicked.
        for (const char* tab : {"", "Products"})
        {
            SCOPED_TRACE(tab);
            if (*tab)
            {
                CView* button = Tab(tab);
                if (!button)
                    continue;
                Click(button);
            }
            for (CView* list : Shown([](CView* v) { return IsList(v); }))
            {
                const auto r = testsupport::ScreenRectOf(*user, list);
                if (r.width < 8 || r.height < 8)
                    continue;
                SCOPED_TRACE(ClassOf(list));
                const std::vector<std::string> lines = ShownHint(list);
                // A list that shows no hint is passed over, not failed; the count of hints read
                // keeps a skin where none appears from passing.
                if (lines.empty())
                    continue;
                ++read;
                EXPECT_FALSE(lines[0].empty()) << "the hint names no list";
                for (const std::string& line : lines)
                    EXPECT_FALSE(std::regex_match(line, bareNumber)) << "the hint reads a raw value: " << line;
                if (list == presets)
                    EXPECT_EQ(lines[0], "Presets");
            }
        }
        EXPECT_GT(read, 0) << "no list showed a hint";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ListHints, kAllHosts, HostParamName);
