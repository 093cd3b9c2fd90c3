// What the online services hand back, read from files as the program keeps them: a cloud
// listing compared with a previous listing (the two parts of the input, split at the marker),
// the products catalogue, product lists, and a skin definition's first line. The first byte
// picks which.
#include "FuzzSupport.h"

#include "content/CloudListing.h"
#include "content/ProductCatalogue.h"
#include "content/SkinDefinition.h"
#include "foundation/Log.h"

#include <cstring>

namespace
{
constexpr char kSeparator[] = "\n--velmora-listing--\n";

// Splits the input at the first marker: the bytes before it are parsed in memory as the current
// listing, the bytes after it go through a file as the previous one. Without a marker the whole
// input is the current listing and the previous file is empty.
void Listings(const uint8_t* data, size_t size)
{
    // sizeof counts the terminating zero, which the input does not contain.
    const size_t marker = sizeof(kSeparator) - 1;
    const uint8_t* found = size >= marker ? static_cast<const uint8_t*>(memmem(data, size, kSeparator, marker)) : nullptr;
    const size_t first = found ? size_t(found - data) : size;
    CListBucketResult current(reinterpret_cast<const char*>(data), first);
    const size_t rest = found ? first + marker : size;
    const std::string path = fuzzsupport::WriteInput("previous.xml", data + rest, size - rest);
    CListBucketResult previous(path.c_str());
    const int before = current.GetEntryCount();
    for (int i = 0; i < before; ++i)
    {
        CCloudObject* entry = current.GetEntry(i);
        entry->HasSafeName();
        // A key flagged as too long is exempt from the lookup, here and in the check after the
        // comparison.
        if (current.FindEntry(entry->GetKey()) == nullptr && !entry->IsKeyTooLong())
            fuzzsupport::Fail("a listed key is not found in its listing");
    }
    current.CompareWith(&previous);
    // Every key of the previous listing is now in the new one, matched or appended as removed
    // (entries of one key share one removal).
    for (int i = 0; i < previous.GetEntryCount(); ++i)
    {
        const CCloudObject* old = previous.GetEntry(i);
        if (!old->IsKeyTooLong() && !old->GetCurrentEntry() && !current.FindEntry(old->GetKey()))
            fuzzsupport::Fail("an entry of the previous listing was neither matched nor marked removed");
    }
    // Relies on the enum order: a state numbered above kRemoved counts as not set by the
    // comparison.
    for (int i = 0; i < current.GetEntryCount(); ++i)
        if (current.GetEntry(i)->GetState() > CCloudObject::kRemoved)
            fuzzsupport::Fail("a compared entry has no state of the comparison");
}

// The input plays one of two parts. With asList false it is the downloaded catalogue; with asList
// true it is the only NKS list file, and the downloaded path points at none.xml in the home
// folder. The installed catalogue from the source tree is named in both cases.
void Catalogue(const uint8_t* data, size_t size, bool asList)
{
    SProductCataloguePaths paths;
    const std::string home = fuzzsupport::SetUpHome().string();
    paths.installedFile = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/VelmoraProducts.xml";
    paths.downloadedFile = asList ? home + "/none.xml" : fuzzsupport::WriteInput("VelmoraProducts.xml", data, size);
    paths.nksListFile = home + "/NKSProducts.txt";
    if (asList)
        paths.nksListFiles = {fuzzsupport::WriteInput("NKSList.txt", data, size)};
    CProductCatalogue catalogue(paths);
    for (int i = 0; i < catalogue.GetProductCount(); ++i)
    {
        CProduct* product = catalogue.GetProduct(i);
        if (!product)
            fuzzsupport::Fail("a counted product is missing");
        catalogue.FindProduct(product->GetProductCode());
        char text[512];
        product->GetPresetFolder(text, sizeof(text));
        product->GetNksPresetFolder(text, sizeof(text));
        product->GetAudioPreviewLink(text, sizeof(text));
        product->CopyDescription(text, sizeof(text));
        std::vector<CProduct*> bundle;
        product->GetBundleProducts(bundle, false);
        std::vector<const SProductLink*> links;
        product->FindLinks(links, "a", nullptr, nullptr);
        // strstr returning the start of the text means the code begins with "..": "..x" fails
        // here, "a.." does not.
        if (product->HasPlainProductCode() && (std::strstr(product->GetProductCode(), "..") == product->GetProductCode()))
            fuzzsupport::Fail("a product code that climbs folders passed as plain");
    }
    std::vector<CProduct*> list;
    catalogue.ListProducts(list, nullptr, 0, 0, 0, true);
    std::vector<CNewsItem*> news;
    catalogue.GetNewsItems(news);
    catalogue.SaveNksProducts();
}

// Reads the input as a skin file, builds a second definition from the first and compares the two.
// Texts of up to 63 characters pass; 64 is a failure.
void Skin(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::WriteInput("interface.xml", data, size);
    CSkinDefinition skin(path.c_str());
    CSkinDefinition scaled(skin, 200);
    if (std::strlen(skin.GetName()) > 63 || std::strlen(skin.GetDisplayName()) > 63 || std::strlen(skin.GetApplication()) > 63)
        fuzzsupport::Fail("a skin definition's text ran past its field");
    skin.Compare(&scaled);
}
} // namespace

// The first byte modulo 4 picks the reader and is not passed on: 5 gives 1, the catalogue, and 7
// gives 3, the skin. An input of one byte therefore runs a reader on empty data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzsupport::SetUpHome();
    SetLogThreshold(LOG_DISABLED);
    switch (data[0] % 4)
    {
    case 0:
        Listings(data + 1, size - 1);
        break;
    case 1:
        Catalogue(data + 1, size - 1, false);
        break;
    case 2:
        Catalogue(data + 1, size - 1, true);
        break;
    default:
        Skin(data + 1, size - 1);
        break;
    }
    // Runs after the switch, when the catalogue local to Catalogue has already been destroyed.
    CProductCatalogue::FreeRetired();
    return 0;
}
