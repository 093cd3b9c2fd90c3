// The preset browser's filter labels: a click shows the page that lists the label's filter, in
// whatever order the skin gives the pages; pages that list no filter follow the usual order of
// categories, attributes, styles and authors.
#include "gui/browser/PresetBrowserLabel.h"
#include "gui/browser/tests/BrowserTestSupport.h"
#include "gui/framework/MultiView.h"

#include <sstream>

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
class FilterLabelTest : public browsertest::BrowserTest
{
};

std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

TEST_F(FilterLabelTest, ClickShowsThePageThatListsTheFilter)
{
    const char* const ids[] = {"PBCF", "PBSF", "PBTF", "PBAF", "PBBF"};
    struct SCase
    {
        const char* pages;  // the filters listed by the pages, "-" for a page that lists none
        int expected[5];    // the page shown after a click on each label, in the order of ids
    };
    const SCase cases[] = {
        {"- - - - -", {0, 2, 1, 3, 0}},
        {"- PBAF PBSF PBBF PBTF", {0, 2, 4, 1, 3}},
        {"PBCF PBSF PBTF PBAF PBBF", {0, 1, 2, 3, 4}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pages);
        std::string pages;
        for (const std::string& page : SplitWords(c.pages))
            pages += page == "-" ? "<CViewContainer right=\"100\" bottom=\"60\"/>"
                                 : "<CListbox right=\"100\" bottom=\"60\" controlId=\"UI." + page +
                                       "\" backStyle=\"Panel\" itemStyle=\"Row\" selectedItemStyle=\"Selected\"/>";
        std::string labels;
        for (int i = 0; i < 5; ++i)
            labels += "<CPresetBrowserFilterLabel controlId=\"UI." + std::string(ids[i]) + "\" left=\"" +
                      std::to_string(i * 40) + "\" top=\"100\" right=\"" + std::to_string(i * 40 + 36) +
                      "\" bottom=\"120\" MultiViewId=\"Filters\" textStyle=\"Row\"/>";
        LoadBrowser("<CTemplate name=\"T\"><CViewContainer right=\"240\" bottom=\"140\" backgroundStyle=\"Panel\">"
                    "<CMultiView id=\"Filters\" right=\"100\" bottom=\"60\">" + pages + "</CMultiView>" + labels +
                    "</CViewContainer></CTemplate>");
        OffscreenFrame f(CRect(0, 0, 240, 140), 1.0, controlstest::kBack);
        CViewContainer* built = BuildInto(f);
        ASSERT_NE(built, nullptr);
        auto* multi = dynamic_cast<CMultiView*>(editor->FindView("Filters"));
        ASSERT_NE(multi, nullptr);
        ASSERT_EQ(All<CPresetBrowserLabelView>(built).size(), 5u);
        // Right to left, so that no page is reached by staying where it was.
        for (int i = 4; i >= 0; --i)
        {
            SCOPED_TRACE(ids[i]);
            ASSERT_NE(All<CPresetBrowserLabelView>(built)[size_t(i)]->GetParameter(), nullptr);
            f.platform->mouseDown(CPoint(i * 40 + 18, 110));
            f.platform->mouseUp(CPoint(i * 40 + 18, 110));
            EXPECT_EQ(multi->GetCurrentIndex(), c.expected[i]);
        }
    }
}
}  // namespace
