// Readers of outside content fed thousands of seeded mutations of good inputs: products files,
// NKS product lists, cloud listings, local file lists, skin definition lines and expansion zips.
// Each must finish without a crash, a hang or a text past its bounds, and an unpacked zip never
// writes outside its target folder.
#include "content/CloudListing.h"
#include "content/LocalFileList.h"
#include "content/ProductCatalogue.h"
#include "content/SkinDefinition.h"
#include "foundation/Files.h"
#include "foundation/MessageBox.h"
#include "foundation/Zip.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Deterministic damage: each step flips, inserts, erases, repeats or cuts, with a bias to the
// bytes parsers care about.
class CMutator
{
public:
    // The numbers of this generator are fixed by the C++ standard, so a seed gives the same damage
    // on every run and a failing round can be repeated.
    explicit CMutator(uint32_t seed) : m_random(seed) {}

    // Applies one to four steps in a row, each working on what the one before left. The result may
    // be empty, or equal to the input, for example after an erase at the very end.
    std::string Mutate(const std::string& good)
    {
        std::string text = good;
        const int steps = 1 + int(Next(4));
        for (int i = 0; i < steps; ++i)
            Step(text);
        return text;
    }

    // Byte-level damage only (no long insertions): for binary formats.
    std::string MutateBytes(const std::string& good)
    {
        std::string bytes = good;
        const int steps = 1 + int(Next(3));
        // The cut below can leave nothing. Without the check for empty, the next step would write
        // to a character that does not exist.
        for (int i = 0; i < steps && !bytes.empty(); ++i)
        {
            const size_t at = Next(bytes.size());
            switch (Next(5))
            {
                case 0: bytes[at] = char(Next(256)); break;
                // The literal has five characters, the zero byte among them, so the index stays
                // clear of its terminator.
                case 1: bytes[at] = "/.\\\0\xff"[Next(5)]; break;
                // Flips a single bit, which turns a length or an offset into a near or a far one
                // depending on the bit.
                case 2: bytes[at] = char(bytes[at] ^ (1 << Next(8))); break;
                case 3: bytes.erase(at, 1 + Next(8)); break;
                default: bytes.resize(at); break;
            }
        }
        return bytes;
    }

    // Gives 0 to bound - 1. A bound of 0 gives 0 without drawing a number, so an empty text does
    // not lead to a division by zero.
    size_t Next(size_t bound) { return bound ? size_t(m_random() % bound) : 0; }

private:
    void Step(std::string& text)
    {
        // The zero byte is built with a count, because a plain literal would end at it and give an
        // empty string. The long runs of 'x', ':' and ',' push texts and lists past fixed sizes.
        static const std::string tokens[] = {
            "\"", "<", ">", "/>", "</", "=\"", ",", ",,", ":", "-", "..", "../", "/", "\\", "&", "&amp;", "&#0;",
            std::string(1, '\0'), "\r\n", "\n", "99999999999", "-2147483649", "0x", "\xff\xfe", "\x01",
            std::string(1500, 'x'), std::string(70, ':'), std::string(5000, ','), "1:2:3:4:5", "2026-1-1-1",
        };
        // May equal the size: inserting there appends, erasing removes nothing, and resizing to it
        // never makes the text longer.
        const size_t at = Next(text.size() + 1);
        switch (Next(7))
        {
            case 0:
                if (!text.empty())
                    text[Next(text.size())] = char(Next(256));
                break;
            case 1: text.insert(at, tokens[Next(std::size(tokens))]); break;
            case 2: text.erase(at, 1 + Next(24)); break;
            case 3:
            {
                // Repeats a piece of 0 to 200 characters at another place. The length is held to
                // what follows the start, so a start at the end gives an empty piece.
                const size_t length = Next(std::min<size_t>(text.size() - std::min(at, text.size()), 200) + 1);
                text.insert(Next(text.size() + 1), text.substr(std::min(at, text.size()), length));
                break;
            }
            case 4: text.resize(at); break;
            case 5:
                // Puts a digit anywhere, which alters numbers and dates while often leaving the
                // markup around them readable.
                if (!text.empty())
                    text[Next(text.size())] = char('0' + Next(10));
                break;
            default:
                if (!text.empty())
                    text[Next(text.size())] = "\"<>/=,"[Next(6)];
                break;
        }
    }

    std::mt19937 m_random;
};

// Creates the folders on the way, so tests can name paths in sub-folders. The unnamed stream
// closes the file before the function returns.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Message boxes answered at once, their count kept.
struct SQuietBoxes
{
    int shown = 0;
    // Passes its own address as the context, so the object must stay in place while it is
    // registered. The destructor clears the handler instead of restoring an earlier one, so two of
    // these must not overlap.
    SQuietBoxes() { SetMessageBoxHandler(&SQuietBoxes::Show, this); }
    ~SQuietBoxes() { SetMessageBoxHandler(nullptr, nullptr); }
    static int Show(const SMessageBoxRequest&, void* context)
    {
        ++static_cast<SQuietBoxes*>(context)->shown;
        return kMessageBoxResultOk;
    }
};

// Null counts as within bounds, so this does not check that a text is there at all.
bool Bounded(const char* text, size_t limit) { return !text || std::strlen(text) <= limit; }

// The products refer to one another so that the look-ups have something to follow: a bundle lists
// DP1, VL3 and the code NOPE, which no product has; one tag belongs to link 1 and another to link
// 9, which does not exist; and the mobile product names DP1 as related.
const std::string kProducts = std::string("<Products version=\"4\" updateDate=\"2026-3-4\" checksum=\"0A1B2C3D\">") +
                              "<ProductList>"
                              "<Product name=\"Deep Pads\" fileName=\"DeepPads\" productCode=\"DP1\" "
                              "productGroups=\"VL3\" licenseType=\"3\" osType=\"0\" tags=\"Pads,Lead\" "
                              "releaseDate=\"2025-7-8\" productImageLink=\"\" soundCloudLink=\"https://s/sets/x\" "
                              "numberOfPresets=\"128\" obsolete=\"no\" relatedProduct=\"\">"
                              "<AudioDemos><Demo name=\"d\" url=\"https://d\"/></AudioDemos>"
                              "<Links><Link linkId=\"1\" link=\"https://v\" linkType=\"Video Tutorial\" "
                              "author=\"A\"/></Links>"
                              "<LinkTags><Tag linkId=\"1\" tagId=\"2\" tagName=\"Intro\" tagAnchor=\"1:23\"/>"
                              "<Tag linkId=\"9\" tagName=\"None\"/></LinkTags></Product>"
                              "<Product name=\"All\" productCode=\"" + kDesktopBundleCode +
                              "\" bundleContents=\"DP1,VL3,NOPE\"/>"
                              "<Product name=\"Mobile All\" productCode=\"" + kMobileBundleCode + "\"/>"
                              "<Product name=\"Velmora 3\" productCode=\"VL3\" productGroups=\"VL3\"/>"
                              "<Product name=\"Mobile Pads\" productCode=\"VL3M-PADS\" licenseType=\"3\" "
                              "osType=\"3\" relatedProduct=\"DP1\"/>"
                              "</ProductList><NewsList>"
                              "<News id=\"4\" title=\"t\" startDate=\"2026-1-1\" endDate=\"2026-12-31\" "
                              "relatedProductCodes=\"DP1\"/></NewsList></Products>";

// Every reader a products file reaches, walked over the whole catalogue.
void WalkCatalogue(CProductCatalogue& catalogue)
{
    for (int i = 0; i < catalogue.GetProductCount(); ++i)
    {
        CProduct* p = catalogue.GetProduct(i);
        std::vector<CProduct*> bundle;
        p->GetBundleProducts(bundle, false);
        // Just 16 bytes, so longer texts have to be cut and must still be terminated within the
        // buffer.
        char small[16];
        p->CopyDescription(small, sizeof(small));
        p->GetAudioPreviewLink(small, sizeof(small));
        EXPECT_LT(std::strlen(small), sizeof(small));
        std::vector<const SProductLink*> tags;
        p->FindLinks(tags, "", nullptr, nullptr);
        for (const SProductLink* tag : tags)
            EXPECT_TRUE(Bounded(tag->anchorUrl.Get(), 1023));
        std::vector<const CProductLink*> links;
        p->FindLinksByAuthor(links, nullptr, nullptr);
        p->HasLink(nullptr, nullptr, "In");
        p->AppliesToEdition("VLP");
        // Asks for the index one past the last demo. The result is ignored, as with the other
        // look-ups here: the call only has to return.
        p->GetAudioDemo(p->GetAudioDemoCount());
        EXPECT_TRUE(Bounded(p->GetImageLink(), 255));
        catalogue.FindProductByName(p->GetName());
        catalogue.FindProductByRelatedProduct(p->GetProductCode(), p->GetProductGroups());
    }
    std::vector<CProduct*> listed;
    // The same number serves as two of the arguments, so three of their combinations are covered,
    // not all of them.
    for (int kind = 0; kind < 3; ++kind)
        catalogue.ListProducts(listed, "Pads", 0, kind, kind, true);
    std::vector<CNewsItem*> news;
    catalogue.GetNewsItems(news);
    for (int i = 0; i < catalogue.GetTagCount(); ++i)
        EXPECT_NE(nullptr, catalogue.GetProductTag(i));
}

class ContentMutation : public ::testing::Test
{
protected:
    fs::path root = testsupport::FreshTestFolder("content-mutation");
    // Lives as long as the fixture, so any box a reader raises during a test is answered and
    // cannot hold up the run.
    SQuietBoxes boxes;

    // The first NKS list is the same file as nksListFile; the second lies in a folder "old" that
    // exists only once WriteBytes has created it.
    SProductCataloguePaths Paths() const
    {
        SProductCataloguePaths paths;
        paths.installedFile = (root / "installed.xml").string();
        paths.downloadedFile = (root / "downloaded.xml").string();
        paths.nksListFile = (root / "NKSProducts.txt").string();
        paths.nksListFiles = {paths.nksListFile, (root / "old" / "NKSProducts.txt").string()};
        return paths;
    }
};
} // namespace

TEST_F(ContentMutation, ProductsFilesAndNksLists)
{
    const SProductCataloguePaths paths = Paths();
    CMutator mutator(1001);
    const std::string nks = "DP1\r\nVL3\r\n\r\nNOPE\nVL3M-PADS";
    std::string newer = kProducts;
    // Finds the first such date, which is the updateDate of the header. The new text is just as
    // long and one year later, so an undamaged copy would count as newer.
    newer.replace(newer.find("2026-3-4"), 8, "2027-3-4");
    for (int i = 0; i < 1200; ++i)
    {
        // The installed file damaged; then a good installed file beside a damaged newer download,
        // whose header alone decides; then damaged NKS lists.
        const int part = i % 3;
        WriteBytes(paths.installedFile, part == 0 ? mutator.Mutate(kProducts) : kProducts);
        // The download is removed in the other two parts, since one left from the round before
        // would compete with the installed file. Removing a file that is not there is no error.
        if (part == 1)
            WriteBytes(paths.downloadedFile, mutator.Mutate(newer));
        else
            fs::remove(paths.downloadedFile);
        WriteBytes(paths.nksListFiles[1], part == 2 ? mutator.Mutate(nks) : nks);
        CProductCatalogue catalogue(paths);
        WalkCatalogue(catalogue);
        if (part == 2)
        {
            // Whatever was read from the damaged list must still be possible to save.
            EXPECT_TRUE(catalogue.SaveNksProducts());
        }
    }
}

TEST_F(ContentMutation, HeadersWithoutAnEndWithinTheirFirstBlock)
{
    const SProductCataloguePaths paths = Paths();
    WriteBytes(paths.installedFile, kProducts);
    // The first header carries a date far ahead, 2099, but closes only after 2000 blanks. The next
    // two have a date value that is never closed, the third running past 1024 characters with its
    // 22 characters of markup and 1020 digits. The fourth puts 1024 opening brackets before the
    // first closing one.
    const std::string cases[] = {
        "<Products version=\"4\" updateDate=\"2099-1-1\" " + std::string(2000, ' ') + ">",
        "<Products updateDate=\"2099-1-1" + std::string(3000, '9'),
        "<Products updateDate=\"" + std::string(1020, '1'),
        std::string(1024, '<') + ">",
        "",
    };
    for (const std::string& header : cases)
    {
        WriteBytes(paths.downloadedFile, header + "<P/></Products>");
        CProductCatalogue catalogue(paths);
        // None of these is a newer readable header: the installed file stays in use.
        EXPECT_EQ(paths.installedFile, catalogue.GetLoadedFile()) << header.substr(0, 40);
        // Finding DP1 shows that the installed file was really read and not just named as the
        // loaded one.
        EXPECT_NE(nullptr, catalogue.FindProduct("DP1"));
    }
}

TEST_F(ContentMutation, CloudListings)
{
    std::string good = "<?xml version=\"1.0\"?><ListBucketResult><Name>velmora$lib</Name>"
                       "<Prefix>OnlineLibrary/Velmora3</Prefix><Marker></Marker>";
    // Six entries that differ only in their number, so damage to one leaves others that the
    // comparison can still match.
    for (int i = 0; i < 6; ++i)
        good += "<Contents><Key>OnlineLibrary/Velmora3/Presets/p" + std::to_string(i) +
                ".vlpr</Key><MetaGeneration>2</MetaGeneration><LastModified>2023-01-05T09:07:03.000Z"
                "</LastModified><ETag>\"0123456789abcdef0123456789abcdef\"</ETag><Size>12</Size></Contents>";
    good += "</ListBucketResult>";
    const fs::path previousPath = root / "previous.xml";
    WriteBytes(previousPath, good);
    const fs::path path = root / "listing.xml";
    CMutator mutator(2002);
    for (int i = 0; i < 2000; ++i)
    {
        WriteBytes(path, mutator.Mutate(good));
        CListBucketResult listing(path.c_str());
        // Read again in every round, because a comparison writes states and links into both
        // listings and may append entries to one.
        CListBucketResult previous(previousPath.c_str());
        EXPECT_TRUE(Bounded(listing.GetBucketName(), 255));
        EXPECT_TRUE(Bounded(listing.GetPrefix(), 511));
        for (int e = 0; e < listing.GetEntryCount(); ++e)
        {
            const CCloudObject* entry = listing.GetEntry(e);
            EXPECT_TRUE(Bounded(entry->GetKey(), 511));
            EXPECT_TRUE(Bounded(entry->GetName(), 511));
            EXPECT_TRUE(Bounded(entry->GetETag(), 255));
            // A damaged or empty name may find another entry or none, so the result is not
            // checked.
            listing.FindEntry(entry->GetName());
        }
        // Both ways round: the damaged listing as the new one and as the previous one.
        if (i % 2)
            listing.CompareWith(&previous);
        else
            previous.CompareWith(&listing);
        for (int e = 0; e < listing.GetEntryCount(); ++e)
            EXPECT_LE(listing.GetEntry(e)->GetState(), 3u);
    }
}

TEST_F(ContentMutation, LocalFileListsOfDamagedNamesAndContents)
{
    CMutator mutator(3003);
    const fs::path library = root / "library";
    const fs::path listFile = root / "LocalFilesList.xml";
    for (int i = 0; i < 300; ++i)
    {
        // Starts each round with an empty library, so that the count checked below comes from this
        // round's names alone.
        fs::remove_all(library);
        fs::create_directories(library / "Presets" / "Sub");
        std::vector<std::string> names;
        for (int n = 0; n < 4; ++n)
        {
            // Any bytes but the separator and the terminator; one in three far too long.
            std::string name = mutator.Mutate("file & \"name\" <" + std::to_string(n) + ">.vlpr");
            // These two bytes cannot be part of a POSIX file name; everything else the mutator
            // makes is kept.
            for (char& c : name)
                if (c == '/' || c == '\0')
                    c = '_';
            // An empty name and the two dot names would mean a folder instead of a file, and
            // writing to them would fail.
            if (name.empty() || name == "." || name == "..")
                name = "x" + std::to_string(n);
            // Usual file systems take names of up to 255 bytes, while a mutated one can have
            // thousands.
            if (name.size() > 250)
                name.resize(250);
            names.push_back(name);
            WriteBytes(library / "Presets" / (n % 2 ? "Sub" : "") / name, mutator.Mutate("content"));
        }
        // Must be passed over by the scan; the loop over the entries looks for it.
        WriteBytes(library / "Presets" / ".DS_Store", "x");
        // A root of any length, also longer than the path fields.
        const std::string rootText = i % 3 == 0 ? library.string() + std::string(600, '/')
                                                 : i % 3 == 1 ? mutator.Mutate(library.string())
                                                              : library.string();
        CLocalFileList list(rootText.c_str());
        list.ScanFolder((library / "Presets").c_str(), true, "*");
        // A folder name of 700 characters cannot exist on usual file systems, so this scan has to
        // cope with a path that it cannot open and that is longer than the path fields.
        list.ScanFolder((library / std::string(700, 'd')).c_str(), true, "*");
        list.AddFile((library / "missing").c_str());
        // Mutated names may coincide; the missing file still has its (empty) entry.
        EXPECT_GE(list.GetEntryCount(), 2);
        // Four files and the missing one make five at most; .DS_Store and the impossible folder
        // must not add to them.
        EXPECT_LE(list.GetEntryCount(), 5);
        for (int e = 0; e < list.GetEntryCount(); ++e)
        {
            const CLocalFile* entry = list.GetEntry(e);
            EXPECT_TRUE(Bounded(entry->GetPath(), 511));
            EXPECT_TRUE(Bounded(entry->GetRelativePath(), 511));
            EXPECT_TRUE(Bounded(entry->GetMD5Hash(), 63));
            EXPECT_EQ(std::strstr(entry->GetPath(), ".DS_Store"), nullptr);
            list.FindFile(entry->GetRelativePath());
        }
        list.FindFile(names[0].c_str());
        // Saving must succeed although the names hold quotes, brackets and arbitrary bytes.
        EXPECT_TRUE(list.Save(listFile.c_str()));
        EXPECT_FALSE(ReadBytes(listFile).empty());
    }
}

TEST_F(ContentMutation, SkinDefinitionLines)
{
    const std::string good = "<skin name=\"Dark\" application=\"Velmora3\" scaleFactor=\"140\" chunkVersion=\"57\">";
    const fs::path path = root / "skin" / "interface.xml";
    CMutator mutator(4004);
    for (int i = 0; i < 2000; ++i)
    {
        // Only the definition line is damaged; the newline and the views after it are added
        // intact.
        WriteBytes(path, mutator.Mutate(good) + "\n<views/>\n");
        CSkinDefinition skin(path.c_str());
        EXPECT_TRUE(Bounded(skin.GetName(), 63));
        EXPECT_TRUE(Bounded(skin.GetDisplayName(), 63));
        EXPECT_TRUE(Bounded(skin.GetApplication(), 63));
        // Takes factors from 0 to 399, so the copy is also made with a scale of zero.
        CSkinDefinition scaled(skin, int(mutator.Next(400)));
        EXPECT_TRUE(Bounded(scaled.GetDisplayName(), 63));
        skin.Compare(&scaled);
    }
}

TEST_F(ContentMutation, ZipsNeverWriteOutsideTheirTarget)
{
    // A good expansion zip: stored and compressed entries, a sub-folder and a folder entry.
    const fs::path good = root / "good.zip";
    {
        int error = 0;
        zip_t* archive = zip_open(good.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        // Has to outlive zip_close: the sources below only refer to these bytes, and libzip reads
        // them when the archive is written.
        const std::string text(3000, 'v');
        const std::pair<const char*, const std::string*> entries[] = {
            {"Bank.vlpb", &text}, {"sub/Read Me.txt", &text}, {"a/b/Samples.vlar", &text}};
        for (const auto& [name, data] : entries)
        {
            // The last argument, 0, leaves the buffer with the test. The source itself passes to
            // the archive once zip_file_add succeeds.
            zip_source_t* source = zip_source_buffer(archive, data->data(), data->size(), 0);
            const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0);
            // Stored without compression, while the other entries keep the default, so damage
            // reaches both ways of unpacking.
            if (std::strcmp(name, "Bank.vlpb") == 0)
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        zip_dir_add(archive, "empty", ZIP_FL_ENC_UTF_8);
        ASSERT_EQ(zip_close(archive), 0);
    }
    const std::string bytes = ReadBytes(good);
    const fs::path work = root / "work";
    const fs::path target = work / "target";
    const fs::path zipPath = work / "in.zip";
    CMutator mutator(5005);
    for (int i = 0; i < 2000; ++i)
    {
        // Clearing the target only every 100 rounds means that most zips are unpacked over what
        // earlier ones left there.
        if (i % 100 == 0)
            fs::remove_all(target);
        WriteBytes(zipPath, mutator.MutateBytes(bytes));
        int failed = 0;
        // A damaged zip may fail as a whole or in part, so the return value is not checked; just
        // the count of failures has to make sense.
        UnzipToFolder(zipPath.c_str(), target.c_str(), &failed);
        EXPECT_GE(failed, 0);
        std::vector<char*> names;
        ListZipEntries(zipPath.c_str(), names);
        // The names are allocated for the caller, so they are freed in each round.
        FreeTextVector(names);
    }
    // Only the target and the input may hold anything.
    for (const auto& item : fs::recursive_directory_iterator(root))
    {
        // A link is refused even inside the target, because writing through it could reach any
        // other place.
        EXPECT_FALSE(item.is_symlink()) << item.path();
        if (!item.is_regular_file())
            continue;
        const std::string path = item.path().string();
        // The slash after the target matters: without it a file such as "target-x" beside the
        // folder would pass as one inside it.
        const bool allowed = path == good.string() || path == zipPath.string() ||
                             path.rfind(target.string() + "/", 0) == 0;
        EXPECT_TRUE(allowed) << path;
    }
}
