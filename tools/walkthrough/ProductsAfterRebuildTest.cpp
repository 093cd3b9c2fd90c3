// The Products page while the host picks another program from a thread of its own, in the plug-in
// hosts: the program's other modules make the editor build its views again, and the page shown
// then lists the installed products as before, drawn, not "No products installed".
#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "gui/browser/ProductViews.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Listbox.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
class ProductsAfterRebuild : public CWalkthroughTest
{
protected:
    CListbox* ListOf(const char* parameterId, const char* className) const
    {
        auto found = Shown([&](CView* v) { return ParameterIdOf(v) == parameterId && ClassOf(v) == className; });
        return found.empty() ? nullptr : dynamic_cast<CListbox*>(found.front());
    }
    std::vector<std::string> InstalledNames() const
    {
        std::vector<std::string> names;
        CProductCatalogue::Lock();
        if (CProductCatalogue* catalogue = Synth()->GetEngine()->GetProductCatalogue(false))
        {
            std::vector<CProduct*> products;
            catalogue->ListProducts(products, "", 0, 1, 0, true);
            for (CProduct* p : products)
                names.emplace_back(p->GetName() ? p->GetName() : "");
        }
        CProductCatalogue::Unlock();
        return names;
    }
    // Both lists shown, each holding the installed products in the catalogue's order and drawn.
    void ExpectListed(const std::vector<std::string>& names)
    {
        CListbox* byName = nullptr;
        CListbox* tiles = nullptr;
        ASSERT_TRUE(Until([&] {
            byName = ListOf("PRLS", "CListbox");
            tiles = ListOf("PRIM", "CProductListbox");
            return byName && tiles && byName->GetItemCount() == int(names.size()) &&
                   tiles->GetItemCount() == int(names.size());
        })) << "the Products page does not list the " << names.size() << " products: "
            << (byName ? byName->GetItemCount() : -1) << " and " << (tiles ? tiles->GetItemCount() : -1);
        for (int i = 0; i < int(names.size()); ++i)
        {
            EXPECT_STREQ(byName->GetItem(i)->text, names[size_t(i)].c_str());
            EXPECT_STREQ(tiles->GetItem(i)->text, names[size_t(i)].c_str());
        }
        for (CView* drawn : std::vector<CView*> {byName, tiles})
            EXPECT_TRUE(Until([&] { return testsupport::CountColours(Picture(drawn), 4) > 2; }, 5.0))
                << ClassOf(drawn) << " is blank";
    }
};
}  // namespace

TEST_P(ProductsAfterRebuild, AProgramTheHostPicksLeavesTheProductsListed)
{
    // The host's program list is there only when the settings let the plug-in offer one.
    ASSERT_TRUE(OpenEditor("VL 3.5 Tranquil Blue", "Enable Vst Programs=yes\n"));
    const std::vector<std::string> names = InstalledNames();
    ASSERT_FALSE(names.empty()) << "the installed catalogue lists no products";
    Click(Tab("Products"));
    ExpectListed(names);
    if (HasFatalFailure())
        return;

    // The list before is held, so that a list built anew is told apart from it by its address.
    CListbox* before = ListOf("PRLS", "CListbox");
    ASSERT_NE(before, nullptr);
    before->remember();
    const uint32_t loads = Synth()->GetFinishedLoadCount();
    bool changed = false;
    std::thread hostThread([&] { changed = host->ChangeProgram(); });
    while (hostThread.joinable())
    {
        Settle(2);
        hostThread.join();
    }
    ASSERT_TRUE(changed);
    EXPECT_TRUE(Until([&] { return Synth()->GetFinishedLoadCount() != loads && !Editor()->IsPresetLoadPending(); }))
        << "the program did not load";
    const bool rebuilt = Until([&] {
        CListbox* now = ListOf("PRLS", "CListbox");
        return now && now != before;
    });
    before->forget();
    ASSERT_TRUE(rebuilt) << "the program's change built no new views";
    Settle();
    ExpectListed(names);
    auto* tab = dynamic_cast<CGroupButton*>(Tab("Products"));
    EXPECT_TRUE(tab && tab->IsSelected()) << "the Products page shows under another tab";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProductsAfterRebuild, ::testing::Values(EHost::kVst2, EHost::kVst3), HostParamName);
