/*
 * Tests the reading, searching and comparing of cloud bucket listings. Listing turns a few objects
 * into XML text, the fixture writes that to a file of its own, and a CListBucketResult is built
 * from the path and queried by index or by name. CompareWith changes both listings: it sets states
 * and links on each side and appends removed entries to the one it is called on. Expected values
 * that depend on the listings before a comparison, such as those of SlowCompare, must therefore be
 * taken first.
 */
#include "content/CloudListing.h"

#include "foundation/Text.h"
#include "testsupport/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Has no slash at its end, so the name of an entry, which is what follows the prefix in its key,
// starts with one: "/Presets/a.vlpr".
constexpr const char* kPrefix = "OnlineLibrary/Velmora3";

// The texts are pasted into the XML as they stand. A test that wants an escaped quote in a tag has
// to write &quot; itself.
struct SObject
{
    std::string key;
    std::string etag;
    int size = 0;
};

// The prefix only fills the header element and is not put before the keys, so callers pass full
// keys. The default bucket name holds a '$' so that its replacement on reading can be checked.
std::string Listing(const std::vector<SObject>& objects, const std::string& prefix = kPrefix,
                    const std::string& bucket = "velmora$library")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>\n<Name>" + bucket +
                      "</Name>\n<Prefix>" + prefix + "</Prefix>\n<Marker></Marker>\n<IsTruncated>false</IsTruncated>\n";
    for (const SObject& o : objects)
        xml += "<Contents><Key>" + o.key + "</Key><Generation>7</Generation><MetaGeneration>3</MetaGeneration>"
               "<LastModified>2023-01-05T09:07:03.000Z</LastModified><ETag>" + o.etag + "</ETag><Size>" +
               std::to_string(o.size) + "</Size></Contents>\n";
    return xml + "</ListBucketResult>\n";
}

struct CloudListingFiles : ::testing::Test
{
    std::filesystem::path dir = testsupport::FreshTestFolder("listings");
    // Numbers the files, so that two listings written by one test, as every comparison needs, do
    // not overwrite each other.
    int count = 0;
    std::string Write(const std::string& text)
    {
        const auto path = dir / ("listing" + std::to_string(count++) + ".xml");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader opens the returned path.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

// 32 characters long, the length to which a quoted tag is cut.
const std::string kDigest = "0123456789abcdef0123456789abcdef";

} // namespace

TEST_F(CloudListingFiles, ReadsHeaderEntriesTagsNamesAndFolders)
{
    // The five keys cover a file with an escaped, quoted tag, a key ending in a slash, one that is
    // shorter than the prefix, the prefix itself, and a last part without an extension below a
    // folder whose name has a dot.
    const CListBucketResult listing(Write(Listing({
        {"OnlineLibrary/Velmora3/Presets/a.vlpr", "&quot;" + kDigest + "&quot;", 1234},
        {"OnlineLibrary/Velmora3/Presets/", "plain-tag", 0},
        {"README", "x", 5},
        {"OnlineLibrary/Velmora3", "y", 0},
        {"OnlineLibrary/Velmora3/Samples/v1.2/kick", "z", 9},
    })).c_str());
    // The '$' of the file comes out as '#'.
    EXPECT_STREQ("velmora#library", listing.GetBucketName());
    EXPECT_STREQ(kPrefix, listing.GetPrefix());
    EXPECT_STREQ("", listing.GetMarker());
    ASSERT_EQ(5, listing.GetEntryCount());
    // Both sides of the valid range 0 to 4 give null rather than an entry.
    EXPECT_EQ(nullptr, listing.GetEntry(5));
    EXPECT_EQ(nullptr, listing.GetEntry(-1));

    const CCloudObject* preset = listing.GetEntry(0);
    EXPECT_STREQ("OnlineLibrary/Velmora3/Presets/a.vlpr", preset->GetKey());
    EXPECT_STREQ("/Presets/a.vlpr", preset->GetName());
    EXPECT_STREQ(kDigest.c_str(), preset->GetETag());
    EXPECT_EQ(3u, preset->GetMetaGeneration());
    EXPECT_EQ(1234u, preset->GetSize());
    // 2023-01-05 09:07:03 taken as UTC, so the result must not depend on the time zone of the
    // machine.
    EXPECT_EQ(1672909623, preset->GetLastModified());
    char text[32];
    // The expected text comes from the formatter itself: this checks which time the entry formats,
    // not how the text looks.
    FormatTimeStamp(1672909623, text, true);
    EXPECT_STREQ(text, preset->GetLastModifiedText());
    EXPECT_FALSE(preset->IsFolder());
    // Until a comparison has run, an entry is in state 0 and has no links to another listing.
    EXPECT_EQ(0u, preset->GetState());
    EXPECT_EQ(0u, preset->GetLocalFile());
    EXPECT_EQ(nullptr, preset->GetPreviousEntry());
    EXPECT_EQ(nullptr, preset->GetCurrentEntry());

    struct Case
    {
        int index;
        const char* name;
        const char* etag;
        bool folder;
    };
    // Case 4 counts as a folder although its size is 9: its last part, "kick", has no dot, and the
    // dot in "v1.2" does not matter. Cases 2 and 3 have nothing after the prefix, so their names
    // are empty and they are no folders.
    for (const Case& c : {Case{1, "/Presets/", "plain-tag", true}, Case{2, "", "x", false}, Case{3, "", "y", false},
                          Case{4, "/Samples/v1.2/kick", "z", true}})
    {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(c.name, listing.GetEntry(c.index)->GetName());
        EXPECT_STREQ(c.etag, listing.GetEntry(c.index)->GetETag());
        EXPECT_EQ(c.folder, listing.GetEntry(c.index)->IsFolder());
    }

    // A look-up takes either the short name or the full key and returns the listing's own entry,
    // not a copy.
    EXPECT_EQ(preset, listing.FindEntry("/Presets/a.vlpr"));
    EXPECT_EQ(preset, listing.FindEntry("OnlineLibrary/Velmora3/Presets/a.vlpr"));
    EXPECT_EQ(nullptr, listing.FindEntry("/Presets/b.vlpr"));
    EXPECT_EQ(nullptr, listing.FindEntry(nullptr));
}

TEST_F(CloudListingFiles, QuotedTagsAreCutToTheirDigestAndLongTextsBounded)
{
    const std::string longTag(400, 't');
    const std::string longKey(900, 'k');
    const std::string longPrefix(700, 'p');
    const CListBucketResult listing(Write(Listing({{"a", "\"" + kDigest + "EXTRA\"", 1}, {"b", longTag, 2},
                                                   {longKey, "\"short\"", 3}},
                                                  longPrefix, std::string(300, '$')))
                                        .c_str());
    ASSERT_EQ(3, listing.GetEntryCount());
    // The opening quote is dropped and 32 characters are kept, which removes EXTRA together with
    // the closing quote.
    EXPECT_STREQ(kDigest.c_str(), listing.GetEntry(0)->GetETag());
    // A tag without an opening quote is not cut to a digest; only the general limit of 255 applies
    // to the 400 characters.
    EXPECT_EQ(255u, std::strlen(listing.GetEntry(1)->GetETag()));
    // After the opening quote only six characters are left, fewer than 32, so nothing is cut and
    // the closing quote stays.
    EXPECT_STREQ("short\"", listing.GetEntry(2)->GetETag());
    EXPECT_EQ(511u, std::strlen(listing.GetEntry(2)->GetKey()));
    // The key and the prefix are both kept at 511 characters, so no text is left past the prefix
    // to serve as a name.
    EXPECT_STREQ("", listing.GetEntry(2)->GetName());
    EXPECT_EQ(511u, std::strlen(listing.GetPrefix()));
    // Shows both rules at once: 300 '$' are cut to 255 and each one kept is replaced.
    EXPECT_EQ(std::string(255, '#'), listing.GetBucketName());
}

TEST_F(CloudListingFiles, UnreadableFilesGiveEmptyListings)
{
    const std::string missing = (dir / "missing.xml").string();
    // A file that does not exist, an empty one, one whose elements are never closed, and one with
    // a byte order mark whose elements have other names. The texts must then be empty strings, not
    // null, as they are compared directly.
    for (const std::string& path :
         {missing, Write(""), Write("<ListBucketResult><Contents>"), Write("\xEF\xBB\xBF<a/><b/>")})
    {
        const CListBucketResult listing(path.c_str());
        EXPECT_EQ(0, listing.GetEntryCount());
        EXPECT_STREQ("", listing.GetBucketName());
    }
    const CListBucketResult none(nullptr);
    EXPECT_EQ(0, none.GetEntryCount());
}

// The states are 0 for unchanged, 1 for changed, 2 for new and 3 for removed. Only the tag decides
// about a change: "same.vlpr" goes from size 1 to size 6 and to another position, yet stays 0
// because its tag is equal.
TEST_F(CloudListingFiles, CompareMarksUnchangedChangedNewAndRemoved)
{
    const std::string p = std::string(kPrefix) + "/Presets/";
    CListBucketResult previous(Write(Listing({{p + "same.vlpr", "\"" + kDigest + "\"", 1},
                                              {p + "edited.vlpr", "old", 2},
                                              {p + "gone.vlpr", "\"" + kDigest + "\"", 3}}))
                                   .c_str());
    CListBucketResult current(Write(Listing({{p + "added.vlpr", "n", 4},
                                             {p + "edited.vlpr", "new", 5},
                                             {p + "same.vlpr", "\"" + kDigest + "\"", 6}}))
                                  .c_str());
    // Links point straight at entries of the other listing, so both listings must stay alive while
    // the links are read.
    current.CompareWith(&previous);

    // Three entries of its own plus "gone.vlpr", appended behind them.
    ASSERT_EQ(4, current.GetEntryCount());
    struct Case
    {
        int index;
        const char* name;
        uint32_t state;
        int previousIndex;
    };
    // A previousIndex of -1 stands for an entry without a counterpart, whose link must be null.
    for (const Case& c : {Case{0, "/Presets/added.vlpr", 2, -1}, Case{1, "/Presets/edited.vlpr", 1, 1},
                          Case{2, "/Presets/same.vlpr", 0, 0}, Case{3, "/Presets/gone.vlpr", 3, 2}})
    {
        SCOPED_TRACE(c.name);
        const CCloudObject* entry = current.GetEntry(c.index);
        EXPECT_STREQ(c.name, entry->GetName());
        EXPECT_EQ(c.state, entry->GetState());
        EXPECT_EQ(c.previousIndex < 0 ? nullptr : previous.GetEntry(c.previousIndex), entry->GetPreviousEntry());
    }
    EXPECT_EQ(0u, previous.GetEntry(0)->GetState());
    EXPECT_EQ(current.GetEntry(2), previous.GetEntry(0)->GetCurrentEntry());
    EXPECT_EQ(1u, previous.GetEntry(1)->GetState());
    EXPECT_EQ(current.GetEntry(1), previous.GetEntry(1)->GetCurrentEntry());
    // The link is one-sided here: the appended entry knows its previous one, but the previous one
    // gets no current entry.
    EXPECT_EQ(nullptr, previous.GetEntry(2)->GetCurrentEntry());

    // The removed entry carries the previous values, made under this listing's prefix.
    const CCloudObject* gone = current.GetEntry(3);
    EXPECT_STREQ((p + "gone.vlpr").c_str(), gone->GetKey());
    EXPECT_STREQ(kDigest.c_str(), gone->GetETag());
    EXPECT_EQ(3u, gone->GetSize());
    EXPECT_EQ(previous.GetEntry(2)->GetLastModified(), gone->GetLastModified());
    EXPECT_FALSE(gone->IsFolder());
}

// With nothing on the previous side every entry is new; with nothing on the current side every old
// entry is appended as removed, in its old order.
TEST_F(CloudListingFiles, CompareAgainstAnEmptyListingMarksEverything)
{
    CListBucketResult empty((dir / "missing.xml").string().c_str());
    CListBucketResult full(Write(Listing({{"a", "1", 1}, {"b", "2", 2}})).c_str());
    full.CompareWith(&empty);
    EXPECT_EQ(2u, full.GetEntry(0)->GetState());
    EXPECT_EQ(2u, full.GetEntry(1)->GetState());

    CListBucketResult emptyNew((dir / "missing.xml").string().c_str());
    CListBucketResult old(Write(Listing({{"a", "1", 1}, {"b", "2", 2}})).c_str());
    emptyNew.CompareWith(&old);
    ASSERT_EQ(2, emptyNew.GetEntryCount());
    EXPECT_EQ(3u, emptyNew.GetEntry(0)->GetState());
    EXPECT_EQ(3u, emptyNew.GetEntry(1)->GetState());
    // The name is made under the prefix of the new listing. That one was not read and has no
    // prefix, so the whole key "a" is the name; under the old listing's prefix it would be empty.
    EXPECT_STREQ("a", emptyNew.GetEntry(0)->GetName());
}

namespace {

// The comparison walked as written: every previous entry searches this listing from the front.
struct SSlowResult
{
    // Indexes into the other listing, with -1 for no link. The vectors about the current side also
    // hold the appended entries, those about the previous side do not.
    std::vector<int> previousOfCurrent;
    std::vector<int> currentOfPrevious;
    std::vector<uint32_t> currentStates;
    std::vector<uint32_t> previousStates;
    std::vector<std::string> keys;
};

// Works on copies taken through the getters and leaves both listings as they were. It has to be
// called before CompareWith, which would otherwise already have added the removed entries.
SSlowResult SlowCompare(const CListBucketResult& currentList, const CListBucketResult& previousList)
{
    struct Entry
    {
        std::string key, name, etag;
        int previous = -1;
        uint32_t state = 0;
    };
    std::vector<Entry> current;
    for (int i = 0; i < currentList.GetEntryCount(); ++i)
        current.push_back({currentList.GetEntry(i)->GetKey(), currentList.GetEntry(i)->GetName(),
                           currentList.GetEntry(i)->GetETag()});
    SSlowResult result;
    result.currentOfPrevious.assign(static_cast<size_t>(previousList.GetEntryCount()), -1);
    result.previousStates.assign(static_cast<size_t>(previousList.GetEntryCount()), 0);
    const std::string prefix = currentList.GetPrefix();
    for (int p = 0; p < previousList.GetEntryCount(); ++p)
    {
        const CCloudObject* old = previousList.GetEntry(p);
        int found = -1;
        // The search also covers entries appended for earlier removed keys, so a repeated key is
        // not appended twice. If "/k1" is gone and was listed with tags 0 and 1, the first is
        // appended in state 3; the second then finds it, takes over its link and, as the tags
        // differ, sets it to 1.
        for (size_t c = 0; c < current.size() && found < 0; ++c)
            if (current[c].key == old->GetKey() || current[c].name == old->GetKey())
                found = static_cast<int>(c);
        if (found >= 0)
        {
            result.currentOfPrevious[static_cast<size_t>(p)] = found;
            // Several previous entries may find the same current one; the last of them keeps the
            // link.
            current[static_cast<size_t>(found)].previous = p;
            // Equal tags leave the state alone, so a 1 set by an earlier match, or the 3 of an
            // appended entry, stays.
            if (current[static_cast<size_t>(found)].etag != old->GetETag())
            {
                current[static_cast<size_t>(found)].state = 1;
                result.previousStates[static_cast<size_t>(p)] = 1;
            }
        }
        else
        {
            const std::string key = old->GetKey();
            // The name is cut by length alone, without checking that the key starts with the
            // prefix: under "P", the key "P/k1" gives "/k1" but "/k1" gives "k1".
            current.push_back({key, key.size() > prefix.size() ? key.substr(prefix.size()) : "", old->GetETag(), p,
                               3});
        }
    }
    for (Entry& e : current)
    {
        // Can only be settled after the whole walk, when no further previous entry can match.
        // Appended entries have a link and keep their state.
        if (e.previous < 0)
            e.state = 2;
        result.previousOfCurrent.push_back(e.previous);
        result.currentStates.push_back(e.state);
        result.keys.push_back(e.key);
    }
    return result;
}

} // namespace

TEST_F(CloudListingFiles, CompareFindsWhatAWalkFromTheFrontFinds)
{
    // Small alphabets make duplicate keys, keys equal to other entries' names and repeated
    // removed keys common.
    std::mt19937 random(33);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        auto make = [&](int n) {
            std::vector<SObject> objects;
            for (int i = 0; i < n; ++i)
            {
                const int pick = static_cast<int>(random() % 6);
                // Six numbers with or without the "P" make twelve possible keys for up to eight
                // entries. "P/k3" has the name "/k3", which is also a key that can occur, so
                // matches by name and by key compete.
                std::string key = std::string(random() % 2 ? "P" : "") + "/k" + std::to_string(pick);
                if (random() % 5 == 0)
                    key = key.substr(key[0] == 'P' ? 1 : 0);
                // Just two tags, so that matching entries turn out both equal and different.
                objects.push_back({key, std::to_string(random() % 2), i});
            }
            return objects;
        };
        CListBucketResult previous(Write(Listing(make(static_cast<int>(random() % 9)), "P")).c_str());
        CListBucketResult current(Write(Listing(make(static_cast<int>(random() % 9)), "P")).c_str());
        // Must stay ahead of the comparison, which changes both listings.
        const SSlowResult expected = SlowCompare(current, previous);
        current.CompareWith(&previous);

        ASSERT_EQ(static_cast<int>(expected.keys.size()), current.GetEntryCount());
        for (int c = 0; c < current.GetEntryCount(); ++c)
        {
            const CCloudObject* entry = current.GetEntry(c);
            EXPECT_EQ(expected.keys[static_cast<size_t>(c)], entry->GetKey());
            EXPECT_EQ(expected.currentStates[static_cast<size_t>(c)], entry->GetState());
            const int prev = expected.previousOfCurrent[static_cast<size_t>(c)];
            EXPECT_EQ(prev < 0 ? nullptr : previous.GetEntry(prev), entry->GetPreviousEntry());
        }
        for (int p = 0; p < previous.GetEntryCount(); ++p)
        {
            const int cur = expected.currentOfPrevious[static_cast<size_t>(p)];
            EXPECT_EQ(cur < 0 ? nullptr : current.GetEntry(cur), previous.GetEntry(p)->GetCurrentEntry());
            EXPECT_EQ(expected.previousStates[static_cast<size_t>(p)], previous.GetEntry(p)->GetState());
        }
    }
}

TEST(CloudObjectNames, OnlyNamesBelowTheLibraryAreSafe)
{
    struct Case
    {
        const char* key;
        bool safe;
    };
    // A ".." is refused as a whole part of the name, while "..a.vlpr" and a single "." pass.
    // Backslashes, doubled slashes, drive letters and control characters are refused too, as is a
    // key with nothing after the prefix.
    const Case cases[] = {
        {"Lib/Presets/a.vlpr", true},   {"Lib/Presets/..a.vlpr", true}, {"Lib/./Presets/a", true},
        {"Lib/../x", false},            {"Lib/Presets/../../x", false}, {"Lib/..", false},
        {"Lib/..\\x", false},           {"Lib\\\\server\\x", false},    {"Lib//server/x", false},
        {"LibC:\\x", false},            {"Lib/C:/x", false},            {"Lib/a\nb", false},
        {"Lib/a\x7F", false},           {"Lib", false},                 {"L", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const CCloudObject object("Lib", c.key, 0, 0, "");
        EXPECT_EQ(c.safe, object.HasSafeName());
    }
}

TEST_F(CloudListingFiles, MutatedListingsNeverCrash)
{
    const std::string base = Listing({{"OnlineLibrary/Velmora3/Presets/a.vlpr", "\"" + kDigest + "\"", 12},
                                      {"OnlineLibrary/Velmora3/b/", "t", 0}});
    // Built by hand: elements without content, a tag of a single quote, a negative size, a number
    // beyond 64 bits, a date cut short, an element where the key text belongs, and a key far over
    // the limit.
    std::vector<std::string> cases = {
        "<ListBucketResult><Contents/><Contents><Key/><ETag/><Size/><LastModified/></Contents></ListBucketResult>",
        "<ListBucketResult><Contents><ETag>\"</ETag><Size>-5</Size><MetaGeneration>99999999999999999999"
        "</MetaGeneration><LastModified>20</LastModified></Contents></ListBucketResult>",
        "<ListBucketResult><Prefix/><Contents><Key><b>x</b></Key></Contents>text</ListBucketResult>",
        "<ListBucketResult><Contents><Key>" + std::string(100000, '/') + "</Key></Contents></ListBucketResult>",
    };
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i)
    {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e)
        {
            // The text cannot become empty here: four edits erase at most 64 characters and the
            // base is much longer, so neither modulo divides by zero.
            const size_t at = random() % text.size();
            switch (random() % 3)
            {
            case 0: text[at] = static_cast<char>(random() % 256); break;
            case 1: text.erase(at, 1 + random() % 16); break;
            default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 24)); break;
            }
        }
        cases.push_back(text);
    }
    CListBucketResult reference(Write(base).c_str());
    for (const std::string& text : cases)
    {
        CListBucketResult listing(Write(text).c_str());
        for (int e = 0; e < listing.GetEntryCount(); ++e)
        {
            EXPECT_LE(std::strlen(listing.GetEntry(e)->GetETag()), 255u);
            EXPECT_LE(std::strlen(listing.GetEntry(e)->GetName()), 511u);
            (void)listing.GetEntry(e)->HasSafeName();
        }
        listing.CompareWith(&reference);
        CListBucketResult again(Write(base).c_str());
        // The intact listing keeps its own two entries whatever the damaged one holds; unmatched
        // entries of that one can only add to them.
        again.CompareWith(&listing);
        EXPECT_GE(again.GetEntryCount(), 2);
    }
}

// A key longer than an entry keeps would, cut, name another object: such entries are flagged,
// never matched by a look-up or a comparison, and never come out as removed.
TEST_F(CloudListingFiles, OverlongKeysAreNeverMatchedOrTakenAsRemoved)
{
    // With 520 letters in the stem the two keys differ only after the 511 characters that are
    // kept. Their kept texts are equal, so a plain text comparison would take them for the same
    // object.
    const std::string stem = std::string(kPrefix) + "/Presets/" + std::string(520, 'x');
    const std::string longA = stem + "A.vlpr";
    const std::string longB = stem + "B.vlpr";
    CListBucketResult previous(Write(Listing({{longA, "\"1\"", 1}, {std::string(kPrefix) + "/p.vlpr", "\"1\"", 1}})).c_str());
    CListBucketResult current(Write(Listing({{longB, "\"2\"", 1}, {std::string(kPrefix) + "/p.vlpr", "\"1\"", 1}})).c_str());
    ASSERT_TRUE(current.GetEntry(0)->IsKeyTooLong());
    EXPECT_FALSE(current.GetEntry(1)->IsKeyTooLong());
    // Even its own kept text does not find the entry.
    EXPECT_EQ(nullptr, current.FindEntry(current.GetEntry(0)->GetKey()));
    current.CompareWith(&previous);
    // The overlong key of the previous listing was not appended, so the count has not grown.
    ASSERT_EQ(2, current.GetEntryCount());
    EXPECT_EQ(nullptr, current.GetEntry(0)->GetPreviousEntry());
    EXPECT_EQ(CCloudObject::kUnchanged, current.GetEntry(1)->GetState());
    for (int i = 0; i < current.GetEntryCount(); ++i)
        EXPECT_NE(CCloudObject::kRemoved, current.GetEntry(i)->GetState());

    // The same listing read from memory (as the fuzz target does) gives the same entries.
    const std::string text = Listing({{longB, "\"2\"", 1}, {std::string(kPrefix) + "/p.vlpr", "\"1\"", 1}});
    CListBucketResult fromText(text.data(), text.size());
    ASSERT_EQ(2, fromText.GetEntryCount());
    EXPECT_STREQ(current.GetEntry(1)->GetKey(), fromText.GetEntry(1)->GetKey());
    // The length is exactly that of the text, a tag that is never closed, and gives an empty
    // listing.
    CListBucketResult none("<ListBucketResult", 17);
    EXPECT_EQ(0, none.GetEntryCount());
}

// Look-ups go through an index and still find what a walk from the front finds: the first entry
// whose key or whose name matches, entries appended by a comparison included.
TEST_F(CloudListingFiles, FindEntryIndexFindsTheFirstMatch)
{
    const std::string k = std::string(kPrefix) + "/";
    CListBucketResult listing(Write(Listing({{k + "a", "\"1\"", 1}, {"/a", "\"2\"", 1}, {k + "b", "\"3\"", 1}})).c_str());
    ASSERT_EQ(3, listing.GetEntryCount());
    // "/a" is the name of entry 0 and the key of entry 1: entry 0 comes first.
    EXPECT_EQ(listing.GetEntry(0), listing.FindEntry("/a"));
    EXPECT_EQ(listing.GetEntry(2), listing.FindEntry((k + "b").c_str()));
    // The look-ups above have already used the index when this comparison appends an entry, so an
    // index that is not brought up to date would miss "/gone".
    CListBucketResult previous(Write(Listing({{k + "gone", "\"9\"", 1}})).c_str());
    listing.CompareWith(&previous);
    ASSERT_NE(nullptr, listing.FindEntry("/gone"));
    EXPECT_EQ(CCloudObject::kRemoved, listing.FindEntry("/gone")->GetState());
}
