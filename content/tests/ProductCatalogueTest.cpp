/*
 * Checks how product and news records are read from XML and how a catalogue built from them is
 * chosen, listed, saved and retired. Record tests parse a single element through ReadProduct, with
 * no catalogue around it. Catalogue tests write an XML file under the test root and construct a
 * catalogue from it, while a message box handler collects the texts that loading would show. The
 * bank tests join both sides: a catalogue supplies the products and a preset manager supplies the
 * banks they should lead to.
 */
#include "content/PresetBank.h"
#include "content/ProductCatalogue.h"
#include "content/tests/BankTestWriter.h"
#include "content/tests/PresetManagerFixture.h"
#include "foundation/MessageBox.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Collects message boxes for as long as it lives. The handler holds the address of this object, so
// it must not be copied or moved, and destroying one clears the handler for the whole program.
struct SBoxes
{
    std::vector<std::string> texts;
    SBoxes() { SetMessageBoxHandler(&SBoxes::Show, this); }
    ~SBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    // Answers OK at once, so loading never waits for a user. A null text is stored as an empty
    // string because std::string cannot be built from null.
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        static_cast<SBoxes*>(context)->texts.emplace_back(request.text ? request.text : "");
        return kMessageBoxResultOk;
    }
};

// Binary mode keeps line ends as given, which the list tests depend on. The temporary stream
// closes at the end of the statement, so the file is complete when a catalogue opens it.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the exact bytes, including carriage returns; a file that cannot be opened gives an empty
// string.
std::string Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

// Products and news in the file's layout, under a root of the given header.
std::string File(const std::string& products, const std::string& news = "", const char* header =
                                                                                 "version=\"4\" updateDate=\"2026-1-1\"")
{
    // The header text becomes the attributes of the root; products go into the first child and
    // news into the second. Both children are written even when empty.
    return std::string("<Products ") + header + "><P>" + products + "</P><N>" + news + "</N></Products>";
}

class ProductCatalogueTest : public ::testing::Test
{
protected:
    fs::path root = testsupport::TestRoot();
    SProductCataloguePaths paths;
    SBoxes boxes;
    void SetUp() override
    {
        fs::create_directories(root);
        paths.installedFile = (root / "installed.xml").string();
        paths.downloadedFile = (root / "downloaded.xml").string();
        paths.nksListFile = (root / "NKSProducts.txt").string();
        // Two lists can be read, but saving goes to nksListFile alone. The second stands for a
        // list at an older place.
        paths.nksListFiles = {paths.nksListFile, (root / "old" / "NKSProducts.txt").string()};
    }
    // Overwrites the installed file and reads it at once. A downloaded file, a product list or a
    // changed path has to be in place before the call.
    std::unique_ptr<CProductCatalogue> Load(const std::string& installed)
    {
        Write(paths.installedFile, installed);
        return std::make_unique<CProductCatalogue>(paths);
    }
};

// The XML document is destroyed on return while the product lives on, so the tests also rely on
// the record not pointing into the document.
std::unique_ptr<CProduct> ReadProduct(const std::string& xml)
{
    tinyxml2::XMLDocument document;
    EXPECT_EQ(tinyxml2::XML_SUCCESS, document.Parse(xml.c_str()));
    return std::make_unique<CProduct>(document.RootElement());
}
}  // namespace

TEST(ProductRecord, AttributesAndFallbacks)
{
    // Without a fileName the name takes its place. A count that does not start with a digit reads
    // as 0, and "yes" is accepted as true.
    auto named = ReadProduct("<X name=\"Bass Pack\" productCode=\"B1\" numberOfPresets=\"x12\" obsolete=\"yes\"/>");
    EXPECT_STREQ("Bass Pack", named->GetFileName());
    EXPECT_EQ(nullptr, named->GetImageLink());
    EXPECT_EQ(nullptr, named->GetDescription());
    EXPECT_EQ(0, named->GetNumberOfPresets());
    EXPECT_TRUE(named->IsObsolete());
    EXPECT_FALSE(named->IsBundle());

    // An empty image link differs from an absent one: absent gives null, empty gives an address
    // built from the code. The slash in "B/2" is escaped there, so it cannot act as a path
    // separator, and also makes the code not plain.
    auto filed = ReadProduct("<X name=\"N\" fileName=\"F\" productCode=\"B/2\" productImageLink=\"\" bundleContents=\"A\"/>");
    EXPECT_STREQ("F", filed->GetFileName());
    EXPECT_EQ(std::string(kProductImageBaseAddress) + "B%2F2.png", filed->GetImageLink());
    EXPECT_TRUE(filed->IsBundle());
    EXPECT_FALSE(filed->HasPlainProductCode());
    // This code makes a product a bundle even with no contents listed.
    EXPECT_TRUE(ReadProduct(std::string("<X productCode=\"") + kDesktopBundleCode + "\"/>")->IsBundle());

    auto image = ReadProduct("<X productCode=\"C\" productImageLink=\"\"/>");
    EXPECT_EQ(std::string(kProductImageBaseAddress) + "C.png", image->GetImageLink());
}

TEST(ProductRecord, ReleaseDates)
{
    // A date becomes year * 10000 + month * 100 + day, so 2024-3-7 gives 20240307 with or without
    // leading zeros, and the numbers compare in date order. Anything but three parts gives 0.
    struct Case { const char* text; int number; } cases[] = {
        {"2024-3-7", 20240307}, {"2024-03-07", 20240307}, {"2024-12-31", 20241231},
        {"2024-03", 0}, {"", 0}, {"2024-1-2-3", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.number, ReadProduct(std::string("<X releaseDate=\"") + c.text + "\"/>")->GetReleaseDate()) << c.text;
}

TEST(ProductRecord, DemosLinksAndVideoAnchors)
{
    // Four tags over two links: two with times on the video, one whose link id 9 does not exist,
    // and one on the manual without an anchor.
    auto p = ReadProduct(
        "<X soundCloudLink=\"https://s/track\"><AudioDemos><D url=\"u1\" name=\"d1\"/><D url=\"u2\"/></AudioDemos>"
        "<Links><L linkId=\"4\" link=\"https://v?id=1\" linkType=\"Video Tutorial\" author=\"A\"/>"
        "<L linkId=\"5\" link=\"https://m\" linkType=\"Manual\" author=\"B\"/></Links>"
        "<LinkTags><T linkId=\"4\" tagName=\"Filter cutoff\" tagAnchor=\"1:23\"/>"
        "<T linkId=\"4\" tagName=\"Env\" tagAnchor=\"1:02:03\"/>"
        "<T linkId=\"9\" tagName=\"Filter lost\" tagAnchor=\"5\"/>"
        "<T linkId=\"5\" tagName=\"Filter manual\"/></LinkTags></X>");
    ASSERT_EQ(2, p->GetAudioDemoCount());
    EXPECT_STREQ("d1", p->GetAudioDemo(0)->name.Get());
    // An index past the end or below zero gives null, so callers need no range check of their own.
    EXPECT_EQ(nullptr, p->GetAudioDemo(2));
    EXPECT_EQ(nullptr, p->GetAudioDemo(-1));
    ASSERT_EQ(4, p->GetLinkTagCount());
    // "1:23" is 60 + 23 = 83 seconds and "1:02:03" is 3600 + 120 + 3 = 3723. The time is joined
    // with '&' because the link already has a '?'.
    EXPECT_STREQ("https://v?id=1&t=83", p->GetLinkTag(0)->anchorUrl.Get());
    EXPECT_STREQ("https://v?id=1&t=3723", p->GetLinkTag(1)->anchorUrl.Get());
    // A tag whose link id matches nothing stays in the list with a null link, so the link has to
    // be checked before use.
    EXPECT_EQ(nullptr, p->GetLinkTag(2)->link);
    EXPECT_EQ(nullptr, p->GetLinkTag(2)->anchorUrl.Get());
    EXPECT_EQ(nullptr, p->GetLinkTag(3)->anchorUrl.Get());

    std::vector<const SProductLink*> found;
    // The return value is not the number of matches: it is 4 here, while a single tag is put into
    // found.
    EXPECT_EQ(4, p->FindLinks(found, "Filter", "A", "Video Tutorial"));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(p->GetLinkTag(0), found[0]);
    found.clear();
    // With author and type null, the tag name alone decides, and the tag without a link is
    // returned too.
    p->FindLinks(found, "Filter", nullptr, nullptr);
    EXPECT_EQ(3u, found.size());
    EXPECT_TRUE(p->HasLink("B", "Manual", nullptr));
    // Empty strings set no condition, just like null. The next check shows that author and type
    // must hold for the same link: B has a manual, and the video belongs to A.
    EXPECT_TRUE(p->HasLink("", "", nullptr));
    EXPECT_FALSE(p->HasLink("B", "Video Tutorial", nullptr));
    EXPECT_FALSE(p->HasLink("A", nullptr, "manual"));

    char link[64];
    // A link to a single track does not count as a preview, so the first demo's address is used. A
    // link to a set, tried next, goes before the demos.
    p->GetAudioPreviewLink(link, sizeof(link));
    EXPECT_STREQ("u1", link);
    auto set = ReadProduct("<X soundCloudLink=\"https://s/sets/a\"><AudioDemos><D url=\"u1\"/></AudioDemos></X>");
    set->GetAudioPreviewLink(link, sizeof(link));
    EXPECT_STREQ("https://s/sets/a", link);
    // Neither a set nor a demo: the buffer still holds the previous address, so the empty result
    // shows that it is written in this case too.
    ReadProduct("<X soundCloudLink=\"https://s/track\"/>")->GetAudioPreviewLink(link, sizeof(link));
    EXPECT_STREQ("", link);
}

TEST(ProductRecord, LongTextsAreBoundedWhereCopied)
{
    // The code and the description are longer than the buffers they end up in; the results must be
    // cut, not overrun.
    const std::string longCode(400, 'c');
    auto p = ReadProduct("<X productCode=\"" + longCode + "\" productImageLink=\"\" description=\"" +
                         std::string(5000, 'd') + "\"/>");
    // The image address is cut at 255 characters, which is a 256-byte buffer less its terminator.
    // The same rule leaves seven characters of the description in eight bytes.
    EXPECT_EQ(255u, std::string(p->GetImageLink()).size());
    char small[8];
    p->CopyDescription(small, sizeof(small));
    EXPECT_STREQ("ddddddd", small);
}

TEST(ProductRecord, PlainCodes)
{
    // A plain code can serve as a single file name: no separators, colon or control characters,
    // and not empty. Two dots in a row are refused even inside a name, as in "a..b".
    struct Case { const char* code; bool plain; } cases[] = {
        {"VL3-BASS", true}, {"", false}, {"..", false}, {".", false}, {"a/b", false}, {"a\\b", false},
        {"a..b", false}, {"a\nb", false}, {"C:x", false}, {"a\x7f", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, IsPlainProductCode(c.code)) << c.code;
    EXPECT_FALSE(IsPlainProductCode(nullptr));
}

TEST(ProductRecord, NewsItem)
{
    tinyxml2::XMLDocument d;
    d.Parse("<News id=\"12\" title=\"T\" startDate=\"2025-1-9\" endDate=\"2025-2\" relatedProductCodes=\"A,B\"/>");
    CNewsItem item(d.RootElement());
    EXPECT_EQ(12, item.GetId());
    EXPECT_EQ(20250109, item.GetStartDate());
    // The end date has only two parts and reads as 0, as product dates do.
    EXPECT_EQ(0, item.GetEndDate());
    EXPECT_STREQ("T", item.GetTitle());
    EXPECT_EQ(nullptr, item.GetLink());
    EXPECT_FALSE(item.IsImageRequested());
}

TEST_F(ProductCatalogueTest, DuplicatesTagsAndEmptyCodes)
{
    auto c = Load(File("<A productCode=\"X\" name=\"first\" tags=\"Lead,Pads\"/>"
                       "<A productCode=\"X\" name=\"second\" tags=\"Bass,Lead\"/>"
                       "<A productCode=\"\" name=\"blank\" tags=\"Bass, Keys\"/>"
                       "<A productCode=\"\" name=\"blank2\"/>",
                       "<I id=\"7\"/><I id=\"3\"/>"));
    // Four elements give three products. The second "X" is dropped and the first stays, but
    // products with an empty code are not treated as duplicates of one another.
    ASSERT_EQ(3, c->GetProductCount());
    EXPECT_STREQ("first", c->FindProduct("X")->GetName());
    // An empty code finds nothing, even though two products carry one.
    EXPECT_EQ(nullptr, c->FindProduct(""));
    EXPECT_EQ(nullptr, c->FindProduct(nullptr));
    std::vector<std::string> tags;
    for (int i = 0; i < c->GetProductTagCount(); ++i)
        tags.emplace_back(c->GetProductTag(i));
    // Tags are collected once each and sorted. They are split at the comma without trimming, so "
    // Keys" keeps its space and sorts before "Bass".
    EXPECT_EQ((std::vector<std::string>{" Keys", "Bass", "Lead", "Pads"}), tags);
    // Starts with a null entry to show that the list is emptied before it is filled: position 0
    // then holds item 7. The items keep the order of the file, not that of their ids.
    std::vector<CNewsItem*> news{nullptr};
    EXPECT_EQ(2, c->GetNewsItems(news));
    EXPECT_EQ(7, news[0]->GetId());
    EXPECT_EQ(c->FindNewsItem(3), news[1]);
    EXPECT_GE(c->GetLatestNewsId(), 7);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(ProductCatalogueTest, NewerDownloadedFileOnly)
{
    // The installed file is dated "2026-01-01", so the first case is the same day in another
    // spelling. Dates are compared by value, and an equal date keeps the installed file.
    struct Case { const char* downloadedDate; bool used; } cases[] = {
        {"2026-1-1", false}, {"2025-12-31", false}, {"2026-1-2", true},
    };
    for (const Case& k : cases)
    {
        // Written before Load, because the constructor chooses between the two files.
        Write(paths.downloadedFile, File("<A productCode=\"D\"/>", "",
                                          (std::string("version=\"4\" updateDate=\"") + k.downloadedDate + "\"").c_str()));
        auto c = Load(File("<A productCode=\"I\"/>", "", "version=\"4\" updateDate=\"2026-01-01\""));
        EXPECT_EQ(k.used, c->FindProduct("D") != nullptr) << k.downloadedDate;
        // One file is used as a whole and the other ignored; their products are not merged.
        EXPECT_EQ(!k.used, c->FindProduct("I") != nullptr) << k.downloadedDate;
    }
}

TEST_F(ProductCatalogueTest, VersionFiveRefused)
{
    // Version 4 is accepted even without an update date, and silently; the empty message list also
    // makes sure that the single message counted below comes from version 5.
    auto four = Load(File("<A productCode=\"A\"/>", "", "version=\"4\""));
    EXPECT_EQ(1, four->GetProductCount());
    EXPECT_TRUE(boxes.texts.empty());
    auto five = Load(File("<A productCode=\"A\"/>", "", "version=\"5\""));
    EXPECT_EQ(0, five->GetProductCount());
    ASSERT_EQ(1u, boxes.texts.size());
    // The message names the file that was refused, so the text depends on this test's path.
    EXPECT_EQ("Incorrect products metadata file version: \n" + paths.installedFile + "\nPlease reinstall Velmora 3",
              boxes.texts[0]);
}

TEST_F(ProductCatalogueTest, BrokenFilesGiveAnEmptyCatalogueAndAMessage)
{
    // Covers files that do not parse as well as well-formed ones with missing parts: no children,
    // a foreign root, and products without any code.
    const std::string cases[] = {"", "<Products", "not xml at all", std::string(5000, '<'), "<Products version=\"4\"/>",
                                 "<R><P/></R>", "<R><P><A/><A name=\"\"/></P></R>"};
    for (const std::string& text : cases)
    {
        boxes.texts.clear();
        auto c = Load(text);
        // Some of these texts may still yield products, so their number is left open. What must
        // hold is that none of them can be found by its code.
        for (int i = 0; i < c->GetProductCount(); ++i)
            EXPECT_EQ(nullptr, c->FindProduct(c->GetProduct(i)->GetProductCode()));
        std::vector<CNewsItem*> news;
        EXPECT_EQ(0, c->GetNewsItems(news));
    }
    // A file that is absent has a message of its own, different from the one for a wrong version.
    fs::remove(paths.installedFile);
    boxes.texts.clear();
    CProductCatalogue missing(paths);
    EXPECT_EQ(0, missing.GetProductCount());
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_EQ("Could not read products metadata file: \n" + paths.installedFile, boxes.texts[0]);
}

TEST_F(ProductCatalogueTest, MutatedFilesNeverCrash)
{
    // The starting text already holds awkward values: an anchor with a huge hour count, a bundle
    // list with empty parts and 5000 commas, an id too large for an int and a date made of dashes.
    const std::string good = File(
        "<A productCode=\"A\" tags=\"x,y\" productImageLink=\"\" releaseDate=\"2020-1-1\"><Links><L linkId=\"1\" "
        "linkType=\"Video Tutorial\" link=\"u\"/></Links><LinkTags><T linkId=\"1\" tagAnchor=\"99999999:99:99\"/>"
        "</LinkTags></A><B bundleContents=\"A,,Z," + std::string(5000, ',') + "\" productCode=\"" + kDesktopBundleCode + "\"/>",
        "<I id=\"99999999999\" startDate=\"--\"/>");
    // Every seventh position is damaged in three ways: the text ends there, a quote replaces the
    // character, or three characters are removed. With more than 5000 characters this makes over
    // 2000 catalogues.
    for (size_t cut = 0; cut < good.size(); cut += 7)
    {
        for (int mode = 0; mode < 3; ++mode)
        {
            std::string text = good;
            if (mode == 0)
                text.resize(cut);
            else if (mode == 1)
                text[cut] = '"';
            else
                text.erase(cut, 3);
            auto c = Load(text);
            // Nothing is expected of the values; the calls only have to return for whatever was
            // read. The 32-byte buffer is kept small on purpose, so that longer links meet its
            // limit.
            for (int i = 0; i < c->GetProductCount(); ++i)
            {
                std::vector<CProduct*> out;
                c->GetProduct(i)->GetBundleProducts(out, false);
                char link[32];
                c->GetProduct(i)->GetAudioPreviewLink(link, sizeof(link));
            }
            std::vector<CProduct*> listed;
            c->ListProducts(listed, "x", 0, 0, 0, true);
        }
    }
}

TEST_F(ProductCatalogueTest, ListingPutsBundlesFirst)
{
    // The bundles stand in the middle of the file and in reverse order, so the expected result
    // cannot come from file order alone. OLD is obsolete and appears in no result.
    auto c = Load(File("<A productCode=\"P1\" licenseType=\"1\"/>"
                       "<A productCode=\"E1\" licenseType=\"3\" productGroups=\"VL2\" tags=\"Bass\"/>"
                       "<A productCode=\"B2\" licenseType=\"3\" bundleContents=\"E1\"/>"
                       "<A productCode=\"B1\" licenseType=\"1\" bundleContents=\"P1,E1,NOPE\"/>"
                       "<A productCode=\"OLD\" obsolete=\"TRUE\"/>"
                       "<A productCode=\"M1\" licenseType=\"3\" osType=\"3\" tags=\"Lead\"/>"));
    // The lambda takes the kind before the platform, whereas ListProducts takes the platform
    // first; the call inside swaps them.
    auto codes = [&](int kindClass, int platformClass, int generation, const char* tag) {
        std::vector<CProduct*> out;
        c->ListProducts(out, tag, platformClass, kindClass, generation, true);
        std::string s;
        for (CProduct* p : out)
            s += std::string(p->GetProductCode()) + " ";
        return s;
    };
    EXPECT_EQ("B1 B2 P1 E1 M1 ", codes(0, 0, 0, ""));
    // Kind 1 leaves the products with licenseType 1, kind 2 those with licenseType 3. Bundles are
    // filtered by the same rule and still come first.
    EXPECT_EQ("B1 P1 ", codes(1, 0, 0, nullptr));
    EXPECT_EQ("B2 E1 M1 ", codes(2, 0, 0, ""));
    // Platform class 1 drops M1, whose osType is 3, and keeps products that name no osType.
    EXPECT_EQ("B2 E1 ", codes(5, 1, 0, ""));
    // A generation filter needs a matching product group, so products without groups, bundles
    // included, fall out.
    EXPECT_EQ("E1 ", codes(0, 0, 2, ""));
    EXPECT_EQ("", codes(0, 0, 4, ""));
    // Products without tags pass the tag filter. Only M1 is removed, because it has tags and
    // "Bass" is not among them.
    EXPECT_EQ("B1 B2 P1 E1 ", codes(0, 0, 0, "Bass"));

    std::vector<CProduct*> bundle;
    // Contents keep their listed order, and the code "NOPE", which the catalogue does not know, is
    // skipped: three codes give two products.
    c->FindProduct("B1")->GetBundleProducts(bundle, false);
    ASSERT_EQ(2u, bundle.size());
    EXPECT_EQ(c->FindProduct("P1"), bundle[0]);
    EXPECT_TRUE(c->FindProduct("B1")->BundleContains("E1"));
}

TEST_F(ProductCatalogueTest, NksListsMarkAndSave)
{
    // Mixes both kinds of line end with an empty line and an unknown code. The file is the second
    // of the two lists; the first does not exist yet.
    Write(paths.nksListFiles[1], "E1\r\n\r\nNOPE\nM1\n");
    auto c = Load(File("<A productCode=\"E1\" licenseType=\"3\"/><A productCode=\"E2\" licenseType=\"3\"/>"
                       "<A productCode=\"M1\" licenseType=\"3\" osType=\"3\"/>"));
    EXPECT_TRUE(c->FindProduct("E1")->IsInstalled());
    EXPECT_FALSE(c->FindProduct("E2")->IsInstalled());
    EXPECT_TRUE(c->FindProduct("M1")->IsInstalled());
    c->FindProduct("E2")->SetInstalled(true);
    EXPECT_TRUE(c->SaveNksProducts());
    // Saving writes the installed desktop expansions in catalogue order, each with CRLF. M1 is
    // marked as installed but is a mobile product, so it is left out.
    EXPECT_EQ("E1\r\nE2\r\n", Read(paths.nksListFile));

    // Read back alone: the written desktop expansions are installed, the mobile one is not.
    SProductCataloguePaths written = paths;
    // The older list is removed from the paths, because it would mark M1 as installed again.
    written.nksListFiles = {paths.nksListFile};
    CProductCatalogue again(written);
    EXPECT_TRUE(again.FindProduct("E1")->IsInstalled());
    EXPECT_TRUE(again.FindProduct("E2")->IsInstalled());
    EXPECT_FALSE(again.FindProduct("M1")->IsInstalled());

    SProductCataloguePaths blocked = paths;
    // The parent folder does not exist, and saving reports failure instead of creating it.
    blocked.nksListFile = (root / "no-such-folder" / "NKSProducts.txt").string();
    CProductCatalogue other(blocked);
    EXPECT_FALSE(other.SaveNksProducts());
}

// The list of installed content saved on a disk that fills: the save reports the failure and
// the list stays as it was.
TEST_F(ProductCatalogueTest, FailedNksSaveKeepsTheEarlierList)
{
    // The 300 codes are five characters each, so with CRLF the full list takes 300 * 7 = 2100
    // bytes, and that must not fit on the small disk.
    std::string products;
    for (int i = 0; i < 300; ++i)
        products += "<A productCode=\"E" + std::to_string(1000 + i) + "\" licenseType=\"3\"/>";
    const fs::path disk = root / "disk";
    paths.nksListFile = (disk / "NKSProducts.txt").string();
    paths.nksListFiles = {paths.nksListFile};
    // Loaded after the list paths were moved to the small disk, because the catalogue receives
    // them on construction.
    auto c = Load(File(products));
    for (int i = 0; i < 300; ++i)
        c->FindProduct(("E" + std::to_string(1000 + i)).c_str())->SetInstalled(true);
    // Steps report through the returned number, so the final check tells which one failed: 1 for a
    // save that claimed success, 2 for a changed list, 3 for another file left behind.
    const int code = testsupport::RunOnSmallDisk(disk, 1024, [&](bool) {
        Write(paths.nksListFile, "E1000\r\n");
        if (c->SaveNksProducts())
            return 1;
        if (Read(paths.nksListFile) != "E1000\r\n")
            return 2;
        // A partly written file under another name would take up space on the full disk, so the
        // list must be the only entry left.
        for (const auto& entry : fs::directory_iterator(disk))
            if (entry.path() != fs::path(paths.nksListFile))
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);
}

TEST_F(ProductCatalogueTest, RetiredCatalogueKeepsItsNewsUntilFreed)
{
    auto c = Load(File("<A productCode=\"A\"/>", "<I id=\"1\" title=\"kept\"/>"));
    std::vector<CNewsItem*> news;
    c->GetNewsItems(news);
    CProduct* product = c->FindProduct("A");
    // The count is shared by the whole program, so the test compares with the value found here
    // instead of assuming zero.
    const int before = CProductCatalogue::GetRetiredCount();
    // Release hands ownership over to the retired list. News items and products obtained earlier
    // stay valid from here until FreeRetired.
    CProductCatalogue::Retire(c.release());
    EXPECT_EQ(before + 1, CProductCatalogue::GetRetiredCount());
    EXPECT_STREQ("kept", news[0]->GetTitle());
    EXPECT_STREQ("A", product->GetProductCode());
    // Frees all retired catalogues at once; news and product dangle after this line and must not
    // be read again.
    CProductCatalogue::FreeRetired();
    EXPECT_EQ(0, CProductCatalogue::GetRetiredCount());
}

TEST(ProductCatalogueData, InstalledFileLoads)
{
    SBoxes boxes;
    SProductCataloguePaths paths;
    // Reads the product file from the source tree, not a test copy, so an edit to that data can
    // fail here: its version must stay below 5, it must load without a message, and it must hold
    // the three factory products and no news.
    paths.installedFile = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/VelmoraProducts.xml";
    CProductCatalogue c(paths);
    EXPECT_LT(c.GetVersion(), 5);
    EXPECT_TRUE(boxes.texts.empty());
    for (const char* code : {kFactoryProductCodeGen3, kFactoryProductCodeGen2, kFactoryProductCodeGen1})
        EXPECT_NE(nullptr, c.FindProduct(code)) << code;
    std::vector<CNewsItem*> news;
    EXPECT_EQ(0, c.GetNewsItems(news));
}

TEST(ProductRecord, PresetFoldersInThePublicFiles)
{
    const fs::path root = testsupport::TestRoot();
    presettest::CFakeServices services;
    services.root = root.string();
    // The services object is local, so the pointer has to be cleared before the test ends; the
    // last part does so and uses the cleared state as a case.
    SetSynthServices(&services);
    const fs::path publicFiles = root / "folder21";
    char folder[1024];
    ReadProduct("<X productCode=\"VL3-BASS\"/>")->GetPresetFolder(folder, sizeof(folder));
    EXPECT_EQ((publicFiles / "Presets").string(), folder);
    // The first-generation factory product has a subfolder of its own. Asking for the path also
    // creates the folder, as the directory check shows.
    ReadProduct(std::string("<X productCode=\"") + kFactoryProductCodeGen1 + "\"/>")->GetPresetFolder(folder, sizeof(folder));
    EXPECT_EQ((publicFiles / "Presets" / "VelmoraOne").string(), folder);
    EXPECT_TRUE(fs::is_directory(publicFiles / "Presets" / "VelmoraOne"));
    ReadProduct("<X/>")->GetNksPresetFolder(folder, sizeof(folder));
    EXPECT_EQ((publicFiles / "NKS Presets").string(), folder);
    SetSynthServices(nullptr);
    // The buffer still holds the previous path, so an empty result shows that it is overwritten
    // when no services are set.
    ReadProduct("<X/>")->GetNksPresetFolder(folder, sizeof(folder));
    EXPECT_STREQ("", folder);
}

// Banks of the preset manager found for products: factory banks by edition, expansions by
// name then fileName within their product groups, related products through the catalogue.
class ProductPresetBankTest : public presettest::PresetManagerTest
{
};

TEST_F(ProductPresetBankTest, BanksFoundThroughThePresetManager)
{
    SProductCataloguePaths paths;
    paths.installedFile = (root / "products.xml").string();
    // Each product differs in what should lead to its bank: a factory code, a name, a fileName,
    // its groups or a related product. "Keys" and "Strings" are meant to fit more than one bank.
    Write(paths.installedFile,
          File(std::string("<A productCode=\"") + kFactoryProductCodeGen3 + "\" name=\"Velmora 3\"/>" +
               "<A productCode=\"" + kFactoryProductCodeGen2 + "\" name=\"Velmora 2\"/>" +
               "<A productCode=\"" + kFactoryProductCodeGen1 + "\" name=\"Velmora 1\"/>" +
               "<A productCode=\"E1\" name=\"Deep Pads\" fileName=\"DeepPads\" productGroups=\"VL3\"/>"
               "<A productCode=\"E2\" name=\"Keys\" productGroups=\"VL2\"/>"
               "<A productCode=\"E3\" name=\"Strings\" fileName=\"Strings Old\" productGroups=\"VL3\"/>"
               "<A productCode=\"E4\" name=\"Missing\" productGroups=\"VL3\"/>"
               "<A productCode=\"E5\" name=\"Keys\"/>"
               "<A productCode=\"R1\" name=\"Deep Pads Mobile\" relatedProduct=\"E1\" productGroups=\"VL1\"/>"
               "<A productCode=\"R2\" name=\"Keys\" relatedProduct=\"NOPE\" productGroups=\"VL2\"/>"
               "<A productCode=\"R3\" relatedProduct=\"" + kFactoryProductCodeGen2 + "\"/>" +
               "<A productCode=\"R4\" relatedProduct=\"" + kFactoryProductCodeGen1 + "\"/>"));
    CProductCatalogue catalogue(paths);

    CPresetManager& m = Make();
    // The file name includes the edition tag; without it the two "Keys" banks and the two factory
    // banks would overwrite each other.
    auto add = [&](const char* bankName, const char* tag) {
        banktest::SBank bank = banktest::SmallBank(6, 1);
        bank.bankName = bankName;
        bank.editionTag = tag;
        const fs::path path = root / "banks" / (std::string(bankName) + "-" + tag + ".vlpb");
        fs::create_directories(path.parent_path());
        banktest::WriteFile(path.string(), banktest::Build(bank));
        CPresetBank* added = m.AddPresetBank(path.c_str());
        EXPECT_NE(nullptr, added) << bankName << " " << tag;
        return added;
    };
    CPresetBank* factory3 = add("Factory Presets", "VL3");
    CPresetBank* factory2 = add("Factory Presets", "VL2");
    CPresetBank* deepPads = add("DeepPads", "VL3");
    CPresetBank* keys2 = add("Keys", "VL2");
    // The result is not kept, because no product should lead to this bank: E2 and R2 are in the
    // VL2 group and E5 has no group. "Strings Old" below plays the same part for E3.
    add("Keys", "VL3");
    CPresetBank* strings = add("Strings", "VL3");
    add("Strings Old", "VL3");

    struct SCase
    {
        const char* code;
        CPresetBank* bank;
    };
    const SCase cases[] = {
        {kFactoryProductCodeGen3, factory3},
        {kFactoryProductCodeGen2, factory2},
        {kFactoryProductCodeGen1, nullptr},  // no first-generation factory bank loaded
        {"E1", deepPads},                    // by fileName when no bank carries the name
        {"E2", keys2},                       // within the product's own groups
        {"E3", strings},                     // the name before the fileName
        {"E4", nullptr},
        {"E5", nullptr},                     // no groups: no bank's edition matches
        {"R1", deepPads},                    // the related product's bank, in its groups
        {"R2", nullptr},                     // a related code the catalogue does not know
        {"R3", factory2},
        {"R4", nullptr},
    };
    for (const SCase& c : cases)
    {
        const CProduct* product = catalogue.FindProduct(c.code);
        // Fatal, because the product is used directly afterwards; a wrong code in the table would
        // otherwise end in a null pointer.
        ASSERT_NE(nullptr, product) << c.code;
        EXPECT_EQ(c.bank, product->GetPresetBank(&m)) << c.code;
        // Without a manager there are no banks to search, and the result is null for every product
        // in the table.
        EXPECT_EQ(nullptr, product->GetPresetBank(nullptr)) << c.code;
    }

    // A product read outside a catalogue finds only its own code's bank.
    EXPECT_EQ(deepPads, ReadProduct("<X productCode=\"E1\" fileName=\"DeepPads\" productGroups=\"VL3\"/>")
                            ->GetPresetBank(&m));
    // With no catalogue to look in, the related code E1 cannot be resolved, although a bank for E1
    // is loaded.
    EXPECT_EQ(nullptr, ReadProduct("<X productCode=\"R1\" relatedProduct=\"E1\"/>")->GetPresetBank(&m));
    EXPECT_EQ(nullptr, ReadProduct("<X/>")->GetPresetBank(&m));
}

TEST_F(ProductCatalogueTest, AllInclusiveBundlesListTheirProducts)
{
    // Several products are there to be left out of the desktop bundle: D3 has another license
    // type, D4 a group outside the three generations, and DB is itself a bundle. For the mobile
    // bundle, VL2M-DESK has a desktop osType, and the code of M2 belongs to none of the families.
    auto c = Load(File(std::string("<A productCode=\"") + kDesktopBundleCode + "\" bundleContents=\"M2,NOPE\"/>" +
                       "<A productCode=\"" + kMobileBundleCode + "\"/>" +
                       "<A productCode=\"" + kFactoryProductCodeGen1 + "\"/>" +
                       "<A productCode=\"" + kFactoryProductCodeGen3 + "\"/>" +
                       "<A productCode=\"D1\" licenseType=\"3\" productGroups=\"VL1\"/>"
                       "<A productCode=\"D2\" licenseType=\"3\" productGroups=\"VL2,VLP\" osType=\"2\"/>"
                       "<A productCode=\"D3\" licenseType=\"2\" productGroups=\"VL3\"/>"
                       "<A productCode=\"D4\" licenseType=\"3\" productGroups=\"V3P\"/>"
                       "<A productCode=\"DB\" licenseType=\"3\" productGroups=\"VL3\" bundleContents=\"D1\"/>"
                       "<A productCode=\"VL3M-PADS\" licenseType=\"3\" osType=\"3\"/>"
                       "<A productCode=\"VL1M-KEYS\" licenseType=\"3\" osType=\"4\"/>"
                       "<A productCode=\"M2\" licenseType=\"3\" osType=\"3\"/>"
                       "<A productCode=\"VL2M-DESK\" licenseType=\"3\" osType=\"1\"/>"
                       "<A productCode=\"VL2M\" licenseType=\"1\" osType=\"3\"/>"));
    // The bundle code must exist in the file above, since the product found is used without a
    // check.
    auto codes = [&](const char* bundle, bool skipFactory) {
        std::vector<CProduct*> out;
        c->FindProduct(bundle)->GetBundleProducts(out, skipFactory);
        std::string s;
        for (CProduct* p : out)
            s += std::string(p->GetProductCode()) + " ";
        return s;
    };
    // skipFactory removes the fixed products at the front and leaves the rest in the same order:
    // "VL3 VL1" for desktop and "VL2M" for mobile.
    struct SCase
    {
        const char* bundle;
        bool skipFactory;
        std::string expected;
    };
    const SCase cases[] = {
        // Factory products by code (the second generation's is not in this file), then desktop
        // expansions of the three generations in catalogue order, then the listed contents.
        {kDesktopBundleCode, false, "VL3 VL1 D1 D2 M2 "},
        {kDesktopBundleCode, true, "D1 D2 M2 "},
        // Mobile: its fixed products, then mobile expansions of the three code families.
        {kMobileBundleCode, false, "VL2M VL3M-PADS VL1M-KEYS "},
        {kMobileBundleCode, true, "VL3M-PADS VL1M-KEYS "},
        {"DB", false, "D1 "},
        {"D1", false, ""},
    };
    for (const SCase& k : cases)
        EXPECT_EQ(k.expected, codes(k.bundle, k.skipFactory)) << k.bundle << " " << k.skipFactory;
    EXPECT_TRUE(c->FindProduct(kDesktopBundleCode)->IsBundle());
    EXPECT_TRUE(c->FindProduct(kMobileBundleCode)->IsBundle());
    EXPECT_TRUE(c->FindProduct("DB")->IsBundle());
    EXPECT_FALSE(c->FindProduct("D1")->IsBundle());
    // M2 is a mobile product and gets into the desktop bundle only through its listed contents.
    // The mobile bundle lists nothing and does not contain it.
    EXPECT_TRUE(c->FindProduct(kDesktopBundleCode)->BundleContains("M2"));
    EXPECT_FALSE(c->FindProduct(kMobileBundleCode)->BundleContains("M2"));
}
