// The right column's Products page, in both installed skins and the three hosts: opened by its tab,
// it shows the installed catalogue at once (the list by name, the tiles, the current product's
// name and description), not empty boxes.
#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "gui/browser/ProductViews.h"
#include "gui/controls/Listbox.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
class ProductsPage : public CWalkthroughTest
{
protected:
    CListbox* ListOf(const char* parameterId, const char* className) const
    {
        auto found = Shown([&](CView* v) { return ParameterIdOf(v) == parameterId && ClassOf(v) == className; });
        return found.empty() ? nullptr : dynamic_cast<CListbox*>(found.front());
    }
    // The current product's name as its label holds it.
    std::string ShownName() const
    {
        auto* label = dynamic_cast<CBaseControl*>(ControlOf("PRNM"));
        char text[256] = {};
        if (label && label->GetParameter())
            label->GetParameter()->GetValueText(text, 255, 0);
        return text;
    }
};
}  // namespace

TEST_P(ProductsPage, ShowsTheCatalogueWhenOpened)
{
    std::vector<std::string> names;
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        if (names.empty())
        {
            // The engine is made with the first editor: read the installed catalogue now.
            CProductCatalogue::Lock();
            if (CProductCatalogue* catalogue = Synth()->GetEngine()->GetProductCatalogue(false))
            {
                std::vector<CProduct*> products;
                catalogue->ListProducts(products, "", 0, 1, 0, true);
                for (CProduct* p : products)
                    names.emplace_back(p->GetName() ? p->GetName() : "");
            }
            CProductCatalogue::Unlock();
        }
        ASSERT_FALSE(names.empty()) << "the installed catalogue lists no products";
        Click(Tab("Products"));
        CListbox* byName = nullptr;
        CListbox* tiles = nullptr;
        ASSERT_TRUE(Until([&] {
            byName = ListOf("PRLS", "CListbox");
            tiles = ListOf("PRIM", "CProductListbox");
            return byName && tiles;
        })) << "the Products page did not show";
        // Both lists hold the catalogue's products, in its order, the first one current.
        ASSERT_EQ(byName->GetItemCount(), int(names.size()));
        ASSERT_EQ(tiles->GetItemCount(), int(names.size()));
        for (int i = 0; i < int(names.size()); ++i)
        {
            EXPECT_STREQ(byName->GetItem(i)->text, names[size_t(i)].c_str());
            EXPECT_STREQ(tiles->GetItem(i)->text, names[size_t(i)].c_str());
        }
        // What the screen shows: the lists and the product's name are drawn, not blank boxes.
        for (CView* drawn : std::vector<CView*> {byName, tiles, ControlOf("PRNM"), ControlOf("PRDE")})
        {
            ASSERT_NE(drawn, nullptr);
            EXPECT_GT(testsupport::CountColours(Picture(drawn), 4), 2) << ClassOf(drawn) << " " << ParameterIdOf(drawn)
                                                                        << " is blank";
        }
        EXPECT_EQ(ShownName(), names.front());
        // A click on the second product by name makes it current: its name shows below the lists.
        if (names.size() > 1)
        {
            const VSTGUI::CRect row = byName->GetItemRect(1);
            const auto origin = testsupport::ScreenCentreOf(*user, byName);
            const VSTGUI::CRect at = byName->getViewSize();
            user->Click({origin.x + int(row.getCenter().x - at.getCenter().x), origin.y + int(row.getCenter().y - at.getCenter().y)});
            Settle();
            EXPECT_TRUE(Until([&] { return ShownName() == names[1]; })) << ShownName();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProductsPage, kAllHosts, HostParamName);
