// The browser's product list from the catalogue: the standard bundle or else the first product
// current, the current product's details, downloads refused for codes that are not plain names.
#include "gui/root/tests/CommandsTestSupport.h"

#include "content/ProductCatalogue.h"
#include "content/WebService.h"
#include "foundation/Folders.h"
#include "presettree/ParameterKinds.h"

using namespace roottest;

namespace
{
// Runs the product browser against a small catalogue written to disk. InstallCatalogue fills in
// the template below, writes it to the shared folder and makes the engine reload it. Each test
// then opens the editor, sets the list settings, loads the products and picks one by position.
// Results are read back from the editor, from text parameters of the main dialog node and from the
// web service's job count.
const char kCatalogue[] =
    "<Products version=\"4\" updateDate=\"2099-1-1\" checksum=\"0\"><ProductList>"
    "<Product name=\"Deep Pads\" fileName=\"DeepPads\" productCode=\"DP1\" productGroups=\"VL3\" licenseType=\"3\" "
    "osType=\"0\" tags=\"Pads\" authors=\"Ann\" releaseDate=\"2025-7-8\" numberOfPresets=\"128\" "
    "description=\"Slow pads.\"><AudioDemos><Demo name=\"Dawn\" url=\"https://example.com/dawn\"/>"
    "</AudioDemos></Product>"
    "<Product name=\"Odd\" fileName=\"Odd\" productCode=\"../Odd\" productGroups=\"VL3\" licenseType=\"3\" "
    "osType=\"0\" numberOfPresets=\"4\"/>"
    "%BUNDLE%"
    "</ProductList><NewsList/></Products>";

class CommandsProductsTest : public CommandsEditorTest
{
protected:
    // The catalogue file is the process's own: the tests after this one see the installed one.
    void TearDown() override
    {
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove(CatalogueFile(), ignored);
        // Reloading comes after the removal, so the test's products are not read again, and before
        // the base teardown, which releases the engine instance. The engine is null if the setup
        // stopped early.
        if (engine)
            engine->ReloadProductCatalogue();
        CommandsEditorTest::TearDown();
    }
    static fs::path CatalogueFile() { return fs::path(GetSharedFilesFolder()) / "VelmoraProducts.xml"; }
    void InstallCatalogue(bool withBundle)
    {
        // A fresh copy for each call, so the marker is there to replace every time.
        std::string text = kCatalogue;
        const std::string bundle = withBundle ? std::string("<Product name=\"Everything\" productCode=\"") +
                                                    kDesktopBundleCode +
                                                    "\" productGroups=\"VL3\" licenseType=\"3\" osType=\"0\" "
                                                    "bundleContents=\"DP1\"/>"
                                              : std::string();
        // The marker is 8 characters long. Without a bundle the replacement is empty and the
        // marker just disappears, leaving two products.
        text.replace(text.find("%BUNDLE%"), 8, bundle);
        const fs::path file = CatalogueFile();
        // An output stream creates the file but not its folders.
        fs::create_directories(file.parent_path());
        WriteBytes(file, text);
        engine->ReloadProductCatalogue();
    }
    std::string TextOf(int index)
    {
        // A parameter of another kind gives an empty text, so a wrong index shows up as a failed
        // comparison.
        auto* p = dynamic_cast<CStringParameter*>(synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG)->GetParameter(index));
        return p ? p->GetText() : "";
    }
};

TEST_F(CommandsProductsTest, TheBundleOrElseTheFirstProductIsCurrentWithItsDetails)
{
    OpenEditor();
    // Both rounds use the same editor, so the second also shows that a reloaded catalogue changes
    // the current product.
    for (bool bundle : {false, true})
    {
        InstallCatalogue(bundle);
        editor->SetProductListSettings(0, 2, 0, 0);
        editor->LoadProducts();
        ASSERT_FALSE(editor->GetProducts().empty());
        const CProduct* current = editor->GetCurrentProduct();
        ASSERT_NE(current, nullptr);
        if (bundle)
            EXPECT_STREQ(current->GetProductCode(), kDesktopBundleCode);
        else
        {
            EXPECT_EQ(current, editor->GetProducts().front());
        }
    }
    // The first single product's details.
    const auto& products = editor->GetProducts();
    // The position is searched for by code, so the test does not depend on the list's order; -1
    // means not found.
    int pads = -1;
    for (size_t i = 0; i < products.size(); ++i)
        if (std::strcmp(products[i]->GetProductCode(), "DP1") == 0)
            pads = int(i);
    ASSERT_GE(pads, 0);
    editor->SetCurrentProduct(pads, nullptr);
    EXPECT_EQ(TextOf(53), "Deep Pads");
    EXPECT_EQ(TextOf(51), "Pads");
    EXPECT_EQ(TextOf(45), "128");
    // Only the start is compared: rfind from position 0 returns 0 just when the text begins with
    // the description.
    EXPECT_EQ(TextOf(42).rfind("Slow pads.", 0), 0u) << TextOf(42);
    // A position out of range is the first product.
    editor->SetCurrentProduct(99, nullptr);
    EXPECT_EQ(editor->GetCurrentProduct(), products.front());
}

TEST_F(CommandsProductsTest, AProductWhoseCodeIsNoPlainNameIsNotDownloaded)
{
    OpenEditor();
    InstallCatalogue(false);
    editor->SetProductListSettings(0, 2, 0, 0);
    editor->LoadProducts();
    const auto& products = editor->GetProducts();
    int odd = -1;
    for (size_t i = 0; i < products.size(); ++i)
        if (std::strcmp(products[i]->GetProductCode(), "../Odd") == 0)
            odd = int(i);
    ASSERT_GE(odd, 0);
    editor->SetCurrentProduct(odd, nullptr);
    EXPECT_EQ(editor->DownloadCurrentProduct(), 0);
    // The count is absolute, so a job left waiting by anything earlier would fail this too.
    EXPECT_EQ(GetWebService()->GetJobCount(), 0);
}
}  // namespace
