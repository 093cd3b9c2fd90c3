/*
 * Drives the preset manager through its public calls, with the fake services and host of the
 * fixture behind it. Scan and bank tests first write preset or bank files under the temporary root
 * and then call Load; the others start from Make and enter records by hand with AddPreset or
 * AddBankPreset. Results are compared as comma-joined names, so one expectation covers both
 * membership and order. Records are also looked up by key, the hash of their path, to see that the
 * index follows updates, renames and deletions.
 */
#include "content/PresetBank.h"
#include "content/PresetBankFormat.h"
#include "content/tests/BankTestWriter.h"
#include "content/tests/PresetManagerFixture.h"
#include "foundation/Hash.h"

#include <cstring>
#include <fstream>

using namespace presettest;
namespace fs = std::filesystem;

namespace
{
// Ends each name with a comma, so one preset gives "Week," and an empty list gives "". The order
// of the list is kept and is part of what callers compare.
std::string Names(const std::vector<SPresetInfo*>& list)
{
    std::string out;
    for (const SPresetInfo* info : list)
        out += std::string(info->name) + ",";
    return out;
}

// Returns the path as a string because callers pass exactly this text on to the manager's bank
// lookups.
std::string WriteBankFile(const fs::path& path, const banktest::SBank& bank)
{
    fs::create_directories(path.parent_path());
    banktest::WriteFile(path.string(), banktest::Build(bank));
    return path.string();
}

} // namespace

TEST_F(PresetManagerTest, ScanFindsPresetsTwoLevelsDownWithTheFolderRules)
{
    const fs::path p = UserPresets();
    WritePresetFile(p / "Top.vlpr");
    WritePresetFile(p / "a" / "One.vlpr");
    WritePresetFile(p / "a" / "b" / "Two.vlpr");
    // Three folders below the preset folder is one too deep: Two is listed, Three is not.
    WritePresetFile(p / "a" / "b" / "c" / "Three.vlpr");
    // The folder name is matched exactly. The same name in lower case is an ordinary folder, so
    // Lower is listed and Hidden is not. This pair needs a file system that tells the two
    // spellings apart.
    WritePresetFile(p / "Partial Presets" / "Hidden.vlpr");
    WritePresetFile(p / "partial presets" / "Lower.vlpr");
    // The extension is matched by case as well, which keeps this file out of the list.
    WritePresetFile(p / "Capital.VLPR");
    // One above the version 71 that the other files carry, and left out of the list for it.
    SPresetFile future;
    future.version = 72;
    WritePresetFile(p / "Future.vlpr", future);
    // The bank chunk stays empty here; the "Factory" attribute alone makes the record's bank read
    // "Factory Presets" below.
    SPresetFile factory;
    factory.attributes = "Factory%Warm%";
    WritePresetFile(p / "Factory.vlpr", factory);
    // First-generation codes are accepted and kept in the record, while the unknown product "abcd"
    // further down is left out.
    SPresetFile old;
    old.product = "vl1p";
    old.type = "vl1t";
    WritePresetFile(p / "Old.vlpr", old);
    SPresetFile foreign;
    foreign.product = "abcd";
    WritePresetFile(p / "Foreign.vlpr", foreign);
    // A banks-only folder ignores preset files.
    WritePresetFile(Folder(34) / "Preview.vlpr");

    CPresetManager& m = Load();
    // The list comes back in name order, not in the order the files were written. Names are the
    // file names without extension.
    EXPECT_EQ(Names(m.GetPresetList(0)), "Factory,Lower,Old,One,Top,Two,");
    const SPresetInfo* f = m.FindPreset("Factory", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->bank, "Factory Presets");
    EXPECT_EQ(f->chunkVersion, 71);
    EXPECT_STREQ(m.FindPreset("Old", 0)->author, "Some Author");
    EXPECT_EQ(m.FindPreset("Old", 0)->productCode, MakeFourCC("vl1p"));
    EXPECT_EQ(m.FindPresetByKey(HashPathNoCase64((p / "a" / "One.vlpr").string().c_str()), 0), m.FindPreset("One", 0));
    // Value lists: the generation tags, and the two bank entries in front.
    CMyStringList* banks = m.GetBankList(0);
    // A fatal check, because the next lines read the entries at 0 and 1.
    ASSERT_GE(banks->GetCount(), 3);
    EXPECT_STREQ(banks->GetText(0), "My Presets");
    EXPECT_STREQ(banks->GetText(1), "User Presets");
    // "Bass" is stored once under tag 1, from Old.vlpr, and once under tag 3, from the
    // third-generation files.
    EXPECT_GE(m.GetCategoryList(0)->Find("Bass", 1), 0);
    EXPECT_GE(m.GetCategoryList(0)->Find("Bass", 3), 0);
}

TEST_F(PresetManagerTest, SearchPathTable)
{
    CPresetManager& m = Make();
    const int initial = m.GetSearchPathCount();
    EXPECT_EQ(initial, 4);
    // Imported user banks live in the common preset folder: searched from the start.
    bool common = false;
    // Searches all starting paths instead of one index, so their order is not fixed by the test.
    for (int i = 0; i < initial; ++i)
        common = common || fs::path(m.GetSearchPath(i)) == Folder(kFolderPublicFiles) / "Presets";
    EXPECT_TRUE(common);
    const fs::path extra = root / "Extra";
    WritePresetFile(extra / "Online.vlpr");
    EXPECT_TRUE(m.AddSearchPath(extra.string().c_str(), false, false, false));
    // A trailing slash does not make a different folder, and different flags do not either, so
    // this is refused as a duplicate. The next call differs in letter case and is accepted as a
    // path of its own.
    EXPECT_FALSE(m.AddSearchPath((extra.string() + "/").c_str(), true, false, false));
    EXPECT_TRUE(m.AddSearchPath((root / "extra").string().c_str(), true, false, false));
    EXPECT_FALSE(m.AddSearchPath("", true, false, false));
    EXPECT_FALSE(m.AddSearchPath(nullptr, true, false, false));
    // Four starting paths and the two accepted above make six, so the first filler folder is "p6".
    // The names are distinct, which leaves the full table as the only reason for the refusal that
    // follows.
    for (int i = m.GetSearchPathCount(); i < kMaxSearchPaths; ++i)
        EXPECT_TRUE(m.AddSearchPath((root / ("p" + std::to_string(i))).string().c_str(), true, false, false));
    EXPECT_FALSE(m.AddSearchPath((root / "one-more").string().c_str(), true, false, false));
    EXPECT_EQ(m.GetSearchPathCount(), kMaxSearchPaths);

    // Scanning on adding lists the presets locally whatever flag was given.
    CPresetManager& n = Make();
    CCountingListener listener;
    n.AddListener(&listener);
    const fs::path scan = root / "Scan";
    WritePresetFile(scan / "Scanned.vlpr");
    EXPECT_TRUE(n.AddSearchPath(scan.string().c_str(), false, false, true));
    EXPECT_NE(n.FindPreset("Scanned", 0), nullptr);
    // List 1 stays empty although the second argument was false; the preset went to list 0. The
    // listener hears of the whole scan once.
    EXPECT_EQ(n.GetPresetCount(1), 0);
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(PresetManagerTest, AddUpdateDeleteAndRenameKeepTheKeyIndex)
{
    // No scan runs in this test, so the two records exist only through AddPreset. The files are
    // written all the same because renaming and deleting act on the disk.
    CPresetManager& m = Make();
    const fs::path a = UserPresets() / "Alpha.vlpr";
    const fs::path b = UserPresets() / "Beta.vlpr";
    WritePresetFile(a);
    WritePresetFile(b);
    m.AddPreset(71, MakeFourCC("vl3t"), 5, 0, a.string().c_str(), "idA", 1, "Pad%", "", "", "Ann", "", "");
    m.AddPreset(71, MakeFourCC("vl3t"), 5, 0, b.string().c_str(), "idB", 2, "Bass%", "", "", "Bob", "", "Mine");
    // The pointer is held across the update and the rename below: both change the record in place,
    // and the checks read the new values through it.
    SPresetInfo* alpha = m.FindPresetByKey(HashPathNoCase64(a.string().c_str()), 0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_STREQ(alpha->name, "Alpha");
    EXPECT_TRUE(alpha->visible);
    EXPECT_TRUE(m.IsPresetIdInUse("idB"));
    EXPECT_FALSE(m.IsPresetIdInUse(""));

    // The path selects the record; the other values replace what AddPreset stored. The new
    // category also has to reach the value list.
    m.UpdatePreset(70, 9, a.string().c_str(), 77, "Lead%", "Old%", "", "Carl", "Co", "Bank X", false, nullptr);
    EXPECT_STREQ(alpha->categories, "Lead%");
    EXPECT_STREQ(alpha->author, "Carl");
    EXPECT_STREQ(alpha->bank, "Bank X");
    EXPECT_EQ(alpha->presetHash, 77u);
    EXPECT_GE(m.GetCategoryList(0)->Find("Lead", 0), 0);
    // An unknown path changes nothing.
    m.UpdatePreset(70, 9, (root / "none.vlpr").string().c_str(), 1, "X%", "", "", "", "", "", false, nullptr);
    EXPECT_EQ(m.GetPresetCount(0), 2);

    const fs::path c = UserPresets() / "Gamma.vlpr";
    // Moves the file and re-keys the record: the new path leads to the same pointer, the old path
    // to nothing.
    EXPECT_TRUE(m.RenamePreset(alpha, c.string().c_str(), false, nullptr));
    EXPECT_STREQ(alpha->name, "Gamma");
    EXPECT_EQ(m.FindPresetByKey(HashPathNoCase64(c.string().c_str()), 0), alpha);
    EXPECT_EQ(m.FindPresetByKey(HashPathNoCase64(a.string().c_str()), 0), nullptr);
    EXPECT_FALSE(m.RenamePreset(alpha, c.string().c_str(), false, nullptr)); // same place: move fails
    EXPECT_TRUE(fs::exists(c));

    SPresetInfo* beta = m.FindPresetByKey(HashPathNoCase64(b.string().c_str()), 0);
    // Puts beta in the recent list before it is deleted, so that a list still holds the record
    // afterwards.
    m.AddRecentPreset(beta);
    EXPECT_TRUE(m.DeletePreset(b.string().c_str(), false, nullptr));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(m.GetPresetCount(0), 1);
    // Removing one record must not disturb the lookup of those that stay.
    EXPECT_EQ(m.FindPresetByKey(HashPathNoCase64(c.string().c_str()), 0), alpha);
    // The deleted record stays readable for the lists that still hold it.
    EXPECT_STREQ(m.GetRecentPresets().at(0)->name, "Beta");
    // Both file and record are gone by now, so a second deletion reports failure.
    EXPECT_FALSE(m.DeletePreset(b.string().c_str(), false, nullptr));
}

TEST_F(PresetManagerTest, BanksAreRegisteredAndFound)
{
    // Version 6 with two presets. The bank name starts with the first preset's author, and the
    // second preset has no author; both matter for the names checked below.
    banktest::SBank bank = banktest::SmallBank(6, 2);
    bank.bankName = "Bank Author Pads";
    bank.entries[0].author = "Bank Author";
    bank.entries[1].author = "";
    const std::string path = WriteBankFile(UserPresets() / "Pads.vlpb", bank);
    banktest::SBank same = bank;
    // Same content at a path outside the scanned folders. Adding it later is refused because the
    // bank is already registered from its first path.
    const std::string twin = WriteBankFile(root / "Twin.vlpb", same);
    banktest::SBank old = banktest::SmallBank(3, 1);
    old.bankName = "Factory Old";
    old.productId = "Factory Presets";
    const std::string v3 = WriteBankFile(UserPresets() / "Old.vlpb", old);
    banktest::SBank online = banktest::SmallBank(6, 1);
    online.bankName = "Online";
    const std::string skipped = WriteBankFile(UserPresets() / "OnlinePresets.vlpb", online);
    banktest::SBank open = banktest::SmallBank(6, 1);
    open.bankName = "Open";
    open.seed = kBankOpenSeed;
    WriteBankFile(UserPresets() / "Open.vlpb", open);

    CPresetManager& m = Load();
    // Pads, Old and Open. OnlinePresets.vlpb lies in the same folder but is passed over by the
    // scan.
    EXPECT_EQ(m.GetBankCount(), 3);
    CPresetBank* pads = m.GetBank(path.c_str());
    ASSERT_NE(pads, nullptr);
    // Adding a registered path again returns the existing bank, whereas a twin or a relative path
    // gives null.
    EXPECT_EQ(m.AddPresetBank(path.c_str()), pads);
    EXPECT_EQ(m.AddPresetBank(twin.c_str()), nullptr);
    EXPECT_EQ(m.AddPresetBank("relative/Pads.vlpb"), nullptr);
    EXPECT_EQ(m.GetBank((root / "none.vlpb").string().c_str()), nullptr);

    const SPresetInfo* first = m.FindBankPreset(path.c_str(), "Preset 0");
    const SPresetInfo* second = m.FindBankPreset(path.c_str(), "Preset 1");
    ASSERT_TRUE(first && second);
    // A preset inside a bank has no file of its own; its path is the preset name, '@' and the bank
    // file.
    EXPECT_EQ(std::string(first->path), "Preset 0@" + path);
    EXPECT_STREQ(first->bankFile, path.c_str());
    // The author was written empty and is filled in as "Bank Author".
    EXPECT_STREQ(second->author, "Bank Author");
    EXPECT_STREQ(second->bank, "Bank Author Pads");
    EXPECT_EQ(m.GetPresetCount(0), 3);  // two of Pads, one of the version-3 bank
    const SPresetInfo* oldPreset = m.FindBankPreset(v3.c_str(), "Preset 0");
    ASSERT_NE(oldPreset, nullptr);
    // Presets of the version-3 bank report chunk version 60 and no modification time.
    EXPECT_EQ(oldPreset->chunkVersion, 60);
    EXPECT_EQ(oldPreset->lastModified, 0);
    // The preset of the open-seed bank goes to list 2, not list 0. The check is fatal because
    // element 0 is read next.
    ASSERT_EQ(m.GetPresetCount(2), 1);
    EXPECT_EQ(m.GetPresetList(2)[0]->presetHash, m.GetPresetList(2)[0]->key);

    // Not loaded by the scan, but on request.
    EXPECT_EQ(m.FindBank("Online", "VL3"), nullptr);
    EXPECT_NE(m.GetBank(skipped.c_str()), nullptr);

    // The edition tag has to match along with the name; the same name under "VL2" finds nothing.
    EXPECT_EQ(m.FindBank("Bank Author Pads", "VL3"), pads);
    EXPECT_EQ(m.FindBank("Bank Author Pads", "VL2"), nullptr);
    EXPECT_EQ(m.FindBankForProduct("Pads", 3), pads);   // display name
    // This text is only the old bank's product id; no bank loaded here is named so.
    EXPECT_EQ(m.FindBankForProduct("Factory Presets", 3), nullptr);
    CPresetBank* factory2 = m.GetBank(v3.c_str());      // a version-3 bank of an unknown seed: VL2
    ASSERT_NE(factory2, nullptr);
    EXPECT_EQ(m.FindBankForProduct("Factory Old", 2), factory2);
}

TEST_F(PresetManagerTest, FilterTable)
{
    // The presets are entered by hand and have no files, since filtering works on the records
    // alone.
    CPresetManager& m = Make();
    host.user = "Dana";
    // Read once, so all ages count from the same moment: five days is now minus 432,000 seconds.
    const int now = int(std::time(nullptr));
    // The code decides the generation: "vl3t" counts as 3 and "vlst" as 2 in the cases below.
    // inBank chooses between AddBankPreset and AddPreset.
    struct Row
    {
        const char* name;
        int age;           // days
        const char* code;
        const char* categories;
        const char* author;
        const char* bank;
        bool inBank;
    };
    const Row rows[] = {
        {"Fresh", 0, "vl3t", "Bass%Lead%", "Dana", "", false},
        {"Week", 5, "vlst", "Pad%", "dana", "Mine", false},
        {"Month", 20, "vl1p", "Keys%", "Eve", "", false},
        {"Ancient", 400, "vl3t", "Bass%", "AppStore User", "", false},
        {"Banked", 0, "vl3t", "Bass%", "Dana", "Big Bank", true},
    };
    for (const Row& r : rows)
    {
        char code[5];
        std::snprintf(code, 5, "%s", r.code);
        const std::string path = (root / (std::string(r.name) + ".vlpr")).string();
        if (r.inBank)
            m.AddBankPreset(71, MakeFourCC(code), now - r.age * 86400, 0, path.c_str(), r.name, "", 0, r.categories,
                            "", "", r.author, "", r.bank);
        else
            m.AddPreset(71, MakeFourCC(code), now - r.age * 86400, 0, path.c_str(), "", 0, r.categories, "", "",
                        r.author, "", r.bank);
    }
    m.SetFavourite(const_cast<SPresetInfo*>(m.FindPreset("Week", 0)), true);
    // Hidden presets drop out of normal results, so Month appears only in the case that asks for
    // hidden ones, although its 20 days would fit the 90-day period.
    m.SetVisible(const_cast<SPresetInfo*>(m.FindPreset("Month", 0)), false);

    struct Case
    {
        const char* what;
        const char* category;
        const char* author;
        const char* bank;
        const char* search;
        int period, generation;
        bool favourites, hidden;
        const char* expect;
    };
    // Results keep the order of adding. Period 9 sets no limit. "User Presets" goes by inBank, not
    // by bank text, so Week with its bank "Mine" is included. "My Presets" takes Fresh and Week,
    // whose author is the host's user in either case, and Ancient by "AppStore User"; Banked is
    // also Dana's but lies in a bank.
    const Case cases[] = {
        {"all", "", "", "", "", 0, 0, false, false, "Fresh,Week,Ancient,Banked,"},
        {"(All)%", "(All)%", "(All)", "(All)", nullptr, 0, 0, false, false, "Fresh,Week,Ancient,Banked,"},
        {"two values", "Pad%Lead%", "", "", "", 0, 0, false, false, "Fresh,Week,"},
        {"case-insensitive value", "bass%", "", "", "", 0, 0, false, false, "Fresh,Ancient,Banked,"},
        {"period 1 day", "", "", "", "", 1, 0, false, false, "Fresh,Banked,"},
        {"period 7 days", "", "", "", "", 2, 0, false, false, "Fresh,Week,Banked,"},
        {"period 90 days", "", "", "", "", 6, 0, false, false, "Fresh,Week,Banked,"},
        {"period 9: none", "", "", "", "", 9, 0, false, false, "Fresh,Week,Ancient,Banked,"},
        {"generation 2", "", "", "", "", 0, 2, false, false, "Week,"},
        {"generation 3", "", "", "", "", 0, 3, false, false, "Fresh,Ancient,Banked,"},
        {"generation 4", "", "", "", "", 0, 4, false, false, ""},
        {"favourites", "", "", "", "", 0, 0, true, false, "Week,"},
        {"hidden", "", "", "", "", 0, 0, false, true, "Month,"},
        {"name search", "", "", "", "EE", 0, 0, false, false, "Week,"},
        {"author", "", "Dan", "", "", 0, 0, false, false, "Fresh,Week,Banked,"},
        {"bank name", "", "", "Big Bank%ignored", "", 0, 0, false, false, "Banked,"},
        {"user presets", "", "", "User Presets", "", 0, 0, false, false, "Fresh,Week,Ancient,"},
        {"my presets", "", "", "My Presets", "", 0, 0, false, false, "Fresh,Week,Ancient,"},
    };
    for (const Case& c : cases)
    {
        std::vector<SPresetInfo*> out;
        m.FilterPresets(out, c.category, "", "", c.author, c.bank, c.search, 0, c.period, c.generation, c.favourites,
                        c.hidden);
        EXPECT_EQ(Names(out), c.expect) << c.what;
    }
    // Without a user name no author can match it, and only the "AppStore User" preset remains
    // among "My Presets".
    host.user = "";
    std::vector<SPresetInfo*> out;
    m.FilterPresets(out, "", "", "", "", "My Presets", "", 0, 0, 0, false, false);
    EXPECT_EQ(Names(out), "Ancient,");

    EXPECT_TRUE(MatchesFilter(nullptr, "x"));
    // A filter without '%' is tested whole and may match part of a value. Once it contains a '%',
    // only the parts that end in one count.
    EXPECT_TRUE(MatchesFilter("Bass", "Slap Bass%"));
    EXPECT_FALSE(MatchesFilter("Pad%Lead", "Lead%"));  // text after the last '%' is not tested
}

TEST_F(PresetManagerTest, SortingAndValueListsHoldEachTextOncePerTag)
{
    CPresetManager& m = Make();
    // "a" comes twice with the same path, and both records are kept. Sorting goes by character
    // code, so capitals come before small letters: B, C, a, a, b.
    for (const char* name : {"b", "C", "a", "B", "a"})
        m.AddPreset(71, MakeFourCC("vl3t"), 0, 0, (root / (std::string(name) + ".vlpr")).string().c_str(), "", 0,
                    "Pad%Pad%", "", "", "", "", "");
    m.SortPresets(false, nullptr);
    EXPECT_EQ(Names(m.GetPresetList(0)), "B,C,a,a,b,");
    // Five presets naming "Pad" twice each still give one entry. The second-generation preset
    // added next brings a second one, with its own tag.
    EXPECT_EQ(m.GetCategoryList(0)->GetCount(), 1);
    m.AddPreset(71, MakeFourCC("vlst"), 0, 0, (root / "x.vlpr").string().c_str(), "", 0, "Pad%", "", "", "", "", "");
    EXPECT_EQ(m.GetCategoryList(0)->GetCount(), 2);
    std::vector<SPresetInfo*> few;
    // An empty list is valid input and stays empty.
    SortPresetList(few);
    EXPECT_TRUE(few.empty());
}
