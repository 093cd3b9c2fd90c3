// The right column's Products page, in both installed skins and the three hosts: opened by its tab,
// it shows the installed catalogue at once (the list by name, the tiles, the current product's
// name and description), not empty boxes.
#include "content/ProductCatalogue.h"
#include "engine/MidiSynthEngine.h"
#include "gui/browser/ProductViews.h"
#include "gui/controls/Listbox.h"
#include "testsupport/TestFolders.h"
#include "tools/walkthrough/WalkthroughFixture.h"

#include <cstdlib>
#include <filesystem>
#include <map>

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
    // Pixels inside a box's outline (3 pixels in) that differ from its commonest colour there.
    static int MarkedPixels(const testsupport::SScreenImage& picture)
    {
        std::map<uint32_t, int> counts;
        for (int y = 3; y < picture.height - 3; ++y)
            for (int x = 3; x < picture.width - 3; ++x)
                ++counts[picture.At(x, y)];
        int most = 0, all = 0;
        for (const auto& [colour, n] : counts)
        {
            most = std::max(most, n);
            all += n;
        }
        return all - most;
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

// Installed without a products file: each of the page's lists says in the skin's text that it has
// nothing, instead of standing as an empty box.
TEST_P(ProductsPage, WithoutAProductsFileTheListsSayTheyAreEmpty)
{
    namespace fs = std::filesystem;
    // The installed data, all of it but the products file.
    const fs::path installed = std::getenv("VELMORA3_DATA_DIR");
    const fs::path data = testsupport::FreshTestFolder("data");
    for (const fs::directory_entry& e : fs::directory_iterator(installed))
        if (e.path().filename() != "Resources")
            fs::create_directory_symlink(e.path(), data / e.path().filename());
    fs::create_directories(data / "Resources");
    for (const fs::directory_entry& e : fs::directory_iterator(installed / "Resources"))
        if (e.path().filename() != "VelmoraProducts.xml")
            fs::create_symlink(e.path(), data / "Resources" / e.path().filename());
    setenv("VELMORA3_DATA_DIR", data.c_str(), 1);
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Products"));
        std::vector<CListbox*> lists;
        ASSERT_TRUE(Until([&] {
            lists.clear();
            for (const char* id : {"PRIM", "PRLS", "PRSC", "NEWL"})
                for (CView* v : Shown([&](CView* v) { return ParameterIdOf(v) == id; }))
                    if (auto* list = dynamic_cast<CListbox*>(v))
                        lists.push_back(list);
            return lists.size() == 4;
        })) << "the Products page did not show its four lists";
        for (CListbox* list : lists)
        {
            SCOPED_TRACE(ParameterIdOf(list));
            ASSERT_EQ(list->GetItemCount(), 0) << "a list holds items without a products file";
            EXPECT_FALSE(list->GetEmptyText().empty()) << "the empty list says nothing";
            // Written on the screen: inside its outline the box is more than its background.
            EXPECT_TRUE(Until([&] { return MarkedPixels(Picture(list)) > 20; }, 5.0)) << "the empty list shows a blank box";
        }
    }
    setenv("VELMORA3_DATA_DIR", installed.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ProductsPage, kAllHosts, HostParamName);
