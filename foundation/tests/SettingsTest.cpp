/*
 * Checks a settings file held as "key=value" lines under a Type and a Version line, by writing
 * files, reading them back and comparing the text on disk. Most tests fill one settings object,
 * write it to a path inside the test's own folder and read that path with a second object, so that
 * nothing left in the first object's memory can hide a loss. Other tests put raw text on disk
 * first and look at what the reader makes of it. The last ones let several objects save to one
 * path, at once or in turn, where a save must leave a whole file and keep additions another copy
 * made to a numbered list. Results are codes: 0 for success, 1 for a file that cannot be read or
 * written, 2 when no path is known.
 */
#include "foundation/Settings.h"
#include "FilesTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The folder is named after the running test, so tests do not meet each other's Settings.txt. The
// file itself is not created here: a test that needs one writes it.
class SettingsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = testsupport::NamedTestFolder("settings", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_path = (m_folder / "Settings.txt").string();
    }
    void WriteText(const std::string& text) const
    {
        // Binary mode keeps "\r\n" and "\n" exactly as the test spells them, which the line end
        // tests depend on.
        std::ofstream out(m_path, std::ios::binary);
        out << text;
    }
    std::string ReadText() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_folder;
    std::string m_path;
};

// Counts up to the null pointer that ends a column array. A null array, as given for an absent key
// or a key without columns, counts as 0.
int CountColumns(const char* const* columns)
{
    int n = 0;
    while (columns && columns[n])
        ++n;
    return n;
}
} // namespace

TEST_F(SettingsFiles, WriteThenReadGivesTheSameSettings)
{
    CSettingsFile out("Velmora Folder Locations", nullptr);
    // The version holds major * 256 + minor: a new object starts at 1.0 = 256, and 259 = 256 + 3
    // is written as "1.3".
    EXPECT_EQ(out.GetVersion(), 256);
    out.SetVersion(259);
    // The comma splits the value into two columns and the space after it is dropped, so the file
    // shows "D:\Waves,My waves".
    out.SetString("WaveformPaths1", "D:\\Waves, My waves");
    out.SetInt("Count", -42);
    out.SetString("Name", "Pad");
    out.SetString("Count", "7");  // replaces in place, keeps the order
    out.SetFloat("Gain", 0.5f);
    ASSERT_EQ(out.Write(m_path.c_str()), 0);
    EXPECT_STREQ(out.GetPath(), m_path.c_str());
    // The file starts with Type and Version, then the entries in the order they were first set.
    // Count keeps its second place with the later value 7, and the float is written with two
    // decimals.
    EXPECT_EQ(ReadText(), "Type=Velmora Folder Locations\nVersion=1.3\n"
                          "WaveformPaths1=D:\\Waves,My waves\nCount=7\nName=Pad\nGain=0.50\n");
    // Writing goes through a temporary file beside the target; after a successful save it must be
    // gone.
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));

    // The path given here is the one Read() and Write() use when called without an argument.
    CSettingsFile in("", m_path.c_str());
    ASSERT_EQ(in.Read(), 0);
    EXPECT_STREQ(in.GetType(), "Velmora Folder Locations");
    EXPECT_EQ(in.GetVersion(), 259);
    ASSERT_EQ(in.GetEntryCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(in.GetKeyAt(i), out.GetKeyAt(i));
    EXPECT_STREQ(in.GetColumn("WaveformPaths1", 0), "D:\\Waves");
    EXPECT_STREQ(in.GetColumn("WaveformPaths1", 1), "My waves");
    // A column index past the last or below zero gives null instead of a neighbouring entry's
    // text.
    EXPECT_EQ(in.GetColumn("WaveformPaths1", 2), nullptr);
    EXPECT_EQ(in.GetColumn("WaveformPaths1", -1), nullptr);
    EXPECT_EQ(in.GetInt("Count"), 7);
    EXPECT_FLOAT_EQ(in.GetFloat("Gain"), 0.5f);
    EXPECT_STREQ(in.GetString("Name"), "Pad");
    EXPECT_STREQ(in.GetValueAt(2), "Pad");
    EXPECT_EQ(CountColumns(in.GetColumnsAt(0)), 2);

    // Writing what was read gives the same file.
    const std::string first = ReadText();
    ASSERT_EQ(in.Write(), 0);
    EXPECT_EQ(ReadText(), first);
}

// A save that changes nothing leaves the file as it is (a quit saves more than once, and each
// replacement waits for the disk); a changed value replaces it.
TEST_F(SettingsFiles, ASaveOfTheSameSettingsLeavesTheFileInPlace)
{
    CSettingsFile settings("Velmora Settings", nullptr);
    settings.SetString("Skin", "Tranquil Blue");
    settings.SetInt("Scale", 140);
    ASSERT_EQ(settings.Write(m_path.c_str()), 0);
    // The inode number tells a replaced file from an untouched one, which equal text alone cannot:
    // a new file moved to the same path brings its own number.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(0, ::stat(m_path.c_str(), &info));
        return info.st_ino;
    };
    const auto first = inode();
    const std::string text = ReadText();

    ASSERT_EQ(settings.Write(), 0);
    EXPECT_EQ(first, inode()) << "an unchanged save replaced the file";
    EXPECT_EQ(text, ReadText());

    // 140 becomes 120, text of another value but the same length, so a comparison by file size
    // alone would miss the change.
    settings.SetInt("Scale", 120);
    ASSERT_EQ(settings.Write(), 0);
    EXPECT_NE(first, inode()) << "a changed value was not written as a new file";
    CSettingsFile back("", m_path.c_str());
    ASSERT_EQ(back.Read(), 0);
    EXPECT_EQ(back.GetInt("Scale"), 120);
    EXPECT_STREQ(back.GetString("Skin"), "Tranquil Blue");
}

TEST_F(SettingsFiles, ReaderSkipsWhatItDoesNotUnderstand)
{
    // One line for each case: a comment, an empty key, an empty value and a line without "=" are
    // dropped. "Version=2" has no minor part and gives 2 * 256 = 512. "b=x=y" splits at the first
    // "=" only, and both carriage returns at its end go. Type and Version count wherever they
    // stand, and are not entries, so a, b and blank remain.
    WriteText("'comment=1\r\n"
              "=nokey\r\n"
              "empty=\r\n"
              "noequals\r\n"
              "a=1\r\n"
              "Version=2\r\n"
              "b=x=y\r\r\n"
              "Type=Late Type\r\n"
              "blank= \n");
    // The type given here is only a start value; the Type line in the file replaces it.
    CSettingsFile s("Original", nullptr);
    ASSERT_EQ(s.Read(m_path.c_str()), 0);
    EXPECT_EQ(s.GetVersion(), 512);
    EXPECT_STREQ(s.GetType(), "Late Type");
    ASSERT_EQ(s.GetEntryCount(), 3);
    EXPECT_STREQ(s.GetKeyAt(0), "a");
    EXPECT_STREQ(s.GetString("b"), "x=y");
    // A value of spaces only gives a key without columns.
    EXPECT_EQ(s.FindKey("blank"), 2);
    // The key is found at index 2 and still has no first column, so a caller must expect null even
    // for a key that exists.
    EXPECT_EQ(s.GetString("blank"), nullptr);
    EXPECT_EQ(s.FindKey("comment"), -1);
    EXPECT_EQ(s.FindKey("'comment"), -1);
    EXPECT_EQ(s.FindKey("empty"), -1);

    // Reading again replaces the entries.
    ASSERT_EQ(s.Read(), 0);
    EXPECT_EQ(s.GetEntryCount(), 3);
}

TEST_F(SettingsFiles, LineEndsDoNotMatter)
{
    WriteText("Type=T\nVersion=1.3\nk=v1, v2\n");
    CSettingsFile lf("", nullptr);
    ASSERT_EQ(lf.Read(m_path.c_str()), 0);
    WriteText("Type=T\r\nVersion=1.3\r\nk=v1, v2\r\n");
    CSettingsFile crlf("", nullptr);
    ASSERT_EQ(crlf.Read(m_path.c_str()), 0);
    EXPECT_STREQ(lf.GetType(), crlf.GetType());
    EXPECT_EQ(lf.GetVersion(), 259);
    EXPECT_EQ(crlf.GetVersion(), 259);
    EXPECT_STREQ(crlf.GetColumn("k", 1), "v2");
    EXPECT_STREQ(lf.GetColumn("k", 1), "v2");
}

TEST(Settings, ColumnsEndAtTheFirstEmptyToken)
{
    // Tokens are trimmed, and the first one that is empty ends the list: "a,,b" keeps only "a" and
    // loses "b", while ",a" stops before it has any column, so its first column is null.
    struct Case
    {
        const char* text;
        int columns;
        const char* first;
    } cases[] = {
        {"a, b ,c", 3, "a"}, {"a,,b", 1, "a"}, {" x ", 1, "x"}, {",a", 0, nullptr}, {"a,", 1, "a"},
    };
    for (const auto& c : cases)
    {
        CSettingsFile s("T", nullptr);
        s.SetString("k", c.text);
        EXPECT_EQ(CountColumns(s.GetColumns("k")), c.columns) << c.text;
        if (c.first)
            EXPECT_STREQ(s.GetString("k"), c.first) << c.text;
        else
            EXPECT_EQ(s.GetString("k"), nullptr) << c.text;
    }
}

TEST(Settings, SettersAndDefaults)
{
    CSettingsFile s("T", nullptr);
    s.SetInt("n", 7);
    // An empty or null value leaves the entry as it was; it neither clears nor removes it, hence
    // still 7.
    s.SetString("n", "");
    s.SetString("n", nullptr);
    EXPECT_EQ(s.GetInt("n"), 7);
    // A default fills a gap and does not override: n keeps 7, while the absent m becomes 5.
    s.SetDefaultInt("n", 5);
    EXPECT_EQ(s.GetInt("n"), 7);
    s.SetDefaultInt("m", 5);
    EXPECT_EQ(s.GetInt("m"), 5);
    s.SetDefaultString("str", "hello, world");
    EXPECT_STREQ(s.GetColumn("str", 1), "world");
    s.SetDefaultFloat("f", 1.25f);
    EXPECT_FLOAT_EQ(s.GetFloat("f"), 1.25f);
    s.SetString("blank", " ");
    s.SetDefaultInt("blank", 3);  // a key without columns takes the default
    EXPECT_EQ(s.GetInt("blank"), 3);

    // A null key is ignored, and so is the text "(null)", which some printf implementations
    // produce for a null string.
    s.SetString(nullptr, "x");
    s.SetString("(null)", "x");
    EXPECT_EQ(s.FindKey("(null)"), -1);

    // Numbers are read from the start of the text up to the first character that does not fit:
    // "12abc" is 12 and "abc" is 0.
    s.SetString("num", "12abc");
    EXPECT_EQ(s.GetInt("num"), 12);
    s.SetString("num", "abc");
    EXPECT_EQ(s.GetInt("num"), 0);
    // A number beyond 32 bits is held at the largest int32 value and does not wrap around.
    s.SetString("num", "99999999999");
    EXPECT_EQ(s.GetInt("num"), INT32_MAX);
    // The same text gives two results: as a float the exponent counts, -3.5e1 = -35, while the
    // integer stops at the point and gives -3.
    s.SetString("num", " -3.5e1x");
    EXPECT_FLOAT_EQ(s.GetFloat("num"), -35.0f);
    EXPECT_EQ(s.GetInt("num"), -3);
    s.SetString("cols", "1, 2, x");
    EXPECT_EQ(s.GetColumnInt("cols", 1), 2);
    EXPECT_EQ(s.GetColumnInt("cols", 2), 0);
    // A missing column and a missing key both read as 0, so a caller cannot tell them from a
    // stored 0 by the number alone.
    EXPECT_EQ(s.GetColumnInt("cols", 5), 0);
    EXPECT_EQ(s.GetInt("absent"), 0);
    EXPECT_EQ(s.GetFloat("absent"), 0.0f);
    EXPECT_EQ(s.GetColumns("absent"), nullptr);

    const int before = s.GetEntryCount();
    // m stands just before str in the order of setting. After its removal str must move up into
    // that index, which shows that the order of the others is kept.
    const int index = s.FindKey("m");
    s.RemoveKey("m");
    EXPECT_EQ(s.GetEntryCount(), before - 1);
    EXPECT_EQ(s.FindKey("m"), -1);
    EXPECT_STREQ(s.GetKeyAt(index), "str");
    s.RemoveKey("m");
    EXPECT_EQ(s.GetKeyAt(-1), nullptr);
    EXPECT_EQ(s.GetKeyAt(s.GetEntryCount()), nullptr);
    EXPECT_EQ(s.GetValueAt(100), nullptr);
    EXPECT_EQ(s.GetColumnsAt(-1), nullptr);

    // The type has a fixed limit: of 100 characters 63 are kept.
    s.SetType(std::string(100, 't').c_str());
    EXPECT_EQ(std::string(s.GetType()).size(), 63u);
}

TEST(Settings, LargeValuesStayWithinTheEntry)
{
    CSettingsFile s("T", nullptr);
    std::string many;
    // Builds "0,1,2,...,299,": 300 tokens against a limit of 256 columns. The last one kept is
    // column 255 with the text "255"; the rest is dropped without refusing the value.
    for (int i = 0; i < 300; ++i)
        many += std::to_string(i) + ",";
    s.SetString("many", many.c_str());
    const char* const* columns = s.GetColumns("many");
    EXPECT_EQ(CountColumns(columns), 256);
    EXPECT_STREQ(s.GetColumn("many", 255), "255");

    // Key and value together beyond the store: the columns that fit are kept.
    const std::string key(5000, 'k');
    const std::string value = std::string(3000, 'a') + "," + std::string(3000, 'b');
    s.SetString(key.c_str(), value.c_str());
    EXPECT_EQ(CountColumns(s.GetColumns(key.c_str())), 1);
    // A key of 9000 characters does not fit even alone and is refused whole: the count stays at 2,
    // "many" and the key of 5000.
    s.SetString(std::string(9000, 'k').c_str(), "v");
    EXPECT_EQ(s.GetEntryCount(), 2);
}

TEST_F(SettingsFiles, KeysAndValuesCannotAddLines)
{
    CSettingsFile out("T", nullptr);
    // A line break inside a value becomes a space, otherwise "Injected=1" would be read back as an
    // entry of its own.
    out.SetString("note", "one\nInjected=1");
    // Keys are refused, not repaired: an "=" would move the split point on reading and a line
    // break would start a new line. Only note reaches the file.
    out.SetString("bad=key", "x");
    out.SetString("bad\nkey", "x");
    ASSERT_EQ(out.Write(m_path.c_str()), 0);
    CSettingsFile in("T", nullptr);
    ASSERT_EQ(in.Read(m_path.c_str()), 0);
    EXPECT_EQ(in.GetEntryCount(), 1);
    EXPECT_STREQ(in.GetString("note"), "one Injected=1");
}

TEST_F(SettingsFiles, TypesCannotAddLinesAndReadBackAsWritten)
{
    struct SCase
    {
        const char* type;
        const char* expected;
    };
    // The first type would otherwise bring its own Version line. In the second, carriage returns
    // at the end become spaces, because the reader drops them at a line's end and the type would
    // come back shorter than it was written.
    const SCase cases[] = {{"A\nVersion=9.0", "A Version=9.0"}, {"Ends in CR\r\r", "Ends in CR  "}, {"Plain", "Plain"}};
    for (const SCase& c : cases)
    {
        CSettingsFile out(c.type, nullptr);
        EXPECT_STREQ(out.GetType(), c.expected);
        out.SetInt("k", 1);
        ASSERT_EQ(out.Write(m_path.c_str()), 0);
        CSettingsFile in("", m_path.c_str());
        ASSERT_EQ(in.Read(), 0);
        EXPECT_STREQ(in.GetType(), c.expected) << c.expected;
        // Version 256 and a single entry show that no part of the type was read as a line of its
        // own.
        EXPECT_EQ(in.GetVersion(), 256) << c.expected;
        EXPECT_EQ(in.GetEntryCount(), 1) << c.expected;
    }
}

TEST_F(SettingsFiles, KeysWithoutColumnsAreNotWritten)
{
    // ",b" keeps the key with no column: a "key=" line would not read back, so a file written
    // and read gives the same file again.
    WriteText("Type=T\nVersion=1.0\nempty=,b\nkept=1\n");
    CSettingsFile in("T", m_path.c_str());
    ASSERT_EQ(in.Read(), 0);
    ASSERT_EQ(in.Write(), 0);
    const std::string first = ReadText();
    EXPECT_EQ(first, "Type=T\nVersion=1.0\nkept=1\n");
    CSettingsFile again("T", m_path.c_str());
    ASSERT_EQ(again.Read(), 0);
    ASSERT_EQ(again.Write(), 0);
    EXPECT_EQ(ReadText(), first);
}

TEST_F(SettingsFiles, MergeAddsKeysWithoutTheHeaderMeaning)
{
    // Merge treats Type and Version as plain keys: the object keeps "Mine" and 256 and gains
    // entries with those names. a, b, Type, Version and c make 5, with b overwritten in place by
    // the file's value.
    WriteText("Type=Other\nVersion=3.0\nb=2\nc=3\n");
    CSettingsFile s("Mine", nullptr);
    s.SetString("a", "1");
    s.SetString("b", "old");
    EXPECT_EQ(s.Merge(m_path.c_str()), 0);
    EXPECT_STREQ(s.GetType(), "Mine");
    EXPECT_EQ(s.GetVersion(), 256);
    EXPECT_STREQ(s.GetString("Type"), "Other");
    EXPECT_STREQ(s.GetString("b"), "2");
    EXPECT_EQ(s.GetEntryCount(), 5);
    EXPECT_STREQ(s.GetKeyAt(0), "a");
    EXPECT_EQ(s.Merge((m_folder / "absent.txt").string().c_str()), 1);
}

TEST_F(SettingsFiles, MissingFilesAndPathsAreReported)
{
    CSettingsFile s("T", nullptr);
    // Without a path neither call can start, which gives 2; a path that fails gives 1.
    EXPECT_EQ(s.Read(), 2);
    EXPECT_EQ(s.Write(), 2);
    s.SetString("keep", "1");
    // A failed read still empties the object: "keep" is gone afterwards, so a caller cannot count
    // on the old entries.
    EXPECT_EQ(s.Read((m_folder / "absent.txt").string().c_str()), 1);
    EXPECT_EQ(s.GetEntryCount(), 0);

    // A folder that does not exist: nothing is written, the result says so.
    const std::string nowhere = (m_folder / "no" / "such" / "file.txt").string();
    EXPECT_EQ(s.Write(nowhere.c_str()), 1);
    EXPECT_FALSE(fs::exists(nowhere));

    // An empty file is a valid one without entries. As it has no Type line, the object's own type
    // stays.
    WriteText("");
    EXPECT_EQ(s.Read(m_path.c_str()), 0);
    EXPECT_EQ(s.GetEntryCount(), 0);
    EXPECT_STREQ(s.GetType(), "T");
}

TEST_F(SettingsFiles, WriteReplacesAnExistingFile)
{
    // The old file is longer than the new one, so bytes of it left behind the new text would show
    // in the comparison.
    WriteText("Type=Old\nVersion=1.0\nstale=1\nmore=2\nandmore=3\n");
    CSettingsFile s("New", nullptr);
    s.SetInt("fresh", 1);
    ASSERT_EQ(s.Write(m_path.c_str(), true), 0);
    EXPECT_EQ(ReadText(), "Type=New\nVersion=1.0\nfresh=1\n");
}

TEST_F(SettingsFiles, FileHasTypeLooksAtTheFirstLine)
{
    WriteText("Type=Velmora Folder Locations\nVersion=1.0\n");
    // The wanted text may be any part of the type, so "Folder Locations" matches without the
    // leading word.
    EXPECT_TRUE(FileHasType(m_path.c_str(), "Folder Locations"));
    EXPECT_TRUE(FileHasType(m_path.c_str(), "Velmora Folder Locations"));
    EXPECT_FALSE(FileHasType(m_path.c_str(), "Presets"));
    // The same Type line in second place does not count, although Read accepts it there.
    WriteText("a=1\nType=Velmora Folder Locations\n");
    EXPECT_FALSE(FileHasType(m_path.c_str(), "Velmora"));
    EXPECT_FALSE(FileHasType((m_folder / "absent.txt").string().c_str(), "Velmora"));
    EXPECT_FALSE(FileHasType(nullptr, "Velmora"));
}

namespace
{
// Writers of one settings file (two instances, or two processes sharing a home folder) must
// each leave a whole file: their temporary files are their own.
TEST_F(SettingsFiles, ConcurrentWritersNeverMixTheirFiles)
{
    // Each thread puts its own number into all 50 keys, 20 times over. A file mixed from two
    // writers would therefore hold two different numbers.
    constexpr int kWriters = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round)
            {
                CSettingsFile settings("Velmora3Config", nullptr);
                for (int k = 0; k < 50; ++k)
                    settings.SetInt(("Key" + std::to_string(k)).c_str(), w);
                // Failures are only counted here and checked after the join, hence the atomic
                // counter.
                if (settings.Write(m_path.c_str(), false) != 0)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());

    CSettingsFile result("Velmora3Config", nullptr);
    ASSERT_EQ(0, result.Read(m_path.c_str()));
    ASSERT_GE(result.FindKey("Key0"), 0);
    // Which writer came last is open; the test only asks that one of them wrote the whole file.
    const int writer = result.GetInt("Key0");
    ASSERT_GE(writer, 0);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(writer, result.GetInt(("Key" + std::to_string(k)).c_str())) << k;
    for (const auto& entry : fs::directory_iterator(m_folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}
} // namespace

namespace
{
// Puts the columns back together with commas, as a stored value is only available split. An absent
// key gives an empty text.
std::string JoinedColumns(const CSettingsFile& settings, const char* key)
{
    std::string text;
    const char* const* columns = settings.GetColumns(key);
    for (int i = 0; columns && columns[i]; ++i)
        text += (i ? "," : "") + std::string(columns[i]);
    return text;
}

// As a table that keeps the list saves it: every numbered key from its own entries again.
void SaveList(CSettingsFile& settings, const std::vector<std::string>& entries)
{
    char key[48];
    // All 32 numbers are removed before the new ones are set: a list that became shorter would
    // otherwise keep its old tail.
    for (int i = 0; i < 32; ++i)
    {
        std::snprintf(key, sizeof(key), "Global Midi Mapping %02d", i);
        settings.RemoveKey(key);
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        std::snprintf(key, sizeof(key), "Global Midi Mapping %02d", int(i));
        settings.SetString(key, entries[i].c_str());
    }
}
} // namespace

// Two copies on one file each add to a list of numbered keys and one takes an entry out: every
// copy's additions end in the file, numbered from 00 without a gap, and the entry taken out stays
// out when the other copy saves again.
TEST_F(SettingsFiles, TwoCopiesAddingToANumberedListKeepBothAdditions)
{
    const char* prefix = "Global Midi Mapping ";
    {
        // The block writes the common start state and ends this object before the two copies read
        // it.
        CSettingsFile first("Velmora Settings", m_path.c_str());
        SaveList(first, {"A.Cutoff,74,0", "A.Resonance,71,0"});
        first.SetString("Skin", "Blue");
        ASSERT_EQ(first.Write(), 0);
    }
    CSettingsFile a("Velmora Settings", m_path.c_str()), b("Velmora Settings", m_path.c_str());
    // Both copies declare the list first and then read the same two entries, the state from which
    // their later saves differ.
    for (CSettingsFile* copy : {&a, &b})
    {
        copy->MergeKeysAsList(prefix, 32);
        ASSERT_EQ(copy->Read(), 0);
    }
    auto list = [&](bool sorted) {
        CSettingsFile back("", m_path.c_str());
        EXPECT_EQ(back.Read(), 0);
        std::vector<std::string> values;
        // Stops at the first missing number. The count check below then finds entries behind a
        // gap: only the run and Skin may exist.
        for (int i = 0; i < 32; ++i)
        {
            char key[48];
            std::snprintf(key, sizeof(key), "%s%02d", prefix, i);
            if (!back.GetString(key))
                break;
            values.push_back(JoinedColumns(back, key));
        }
        EXPECT_EQ(back.GetEntryCount(), int32_t(values.size()) + 1) << "a numbered key out of the run";
        if (sorted)
            std::sort(values.begin(), values.end());
        return values;
    };
    SaveList(a, {"A.Cutoff,74,0", "A.Resonance,71,0", "A.Volume,7,0"});
    ASSERT_EQ(a.Write(), 0);
    // b never read A.Volume, and its own B.Pan has the same number 02. The save must keep both:
    // b's list comes first, and the entry added by a follows as number 03.
    SaveList(b, {"A.Cutoff,74,0", "A.Resonance,71,0", "B.Pan,10,1"});
    b.SetString("Skin", "Red");
    ASSERT_EQ(b.Write(), 0);
    EXPECT_EQ(list(false),
              (std::vector<std::string>{"A.Cutoff,74,0", "A.Resonance,71,0", "B.Pan,10,1", "A.Volume,7,0"}));

    // a leaves out A.Cutoff and does not know B.Pan either. The first must vanish as a removal,
    // the second must stay as an addition by the other copy.
    SaveList(a, {"A.Resonance,71,0", "A.Volume,7,0"});
    ASSERT_EQ(a.Write(), 0);
    EXPECT_EQ(list(false), (std::vector<std::string>{"A.Resonance,71,0", "A.Volume,7,0", "B.Pan,10,1"}));
    // b, unchanged since, saves again: a's removal holds and nothing is lost.
    SaveList(b, {"A.Cutoff,74,0", "A.Resonance,71,0", "B.Pan,10,1"});
    ASSERT_EQ(b.Write(), 0);
    // Compared sorted, since only the set of entries matters here. b still lists A.Cutoff, but it
    // did not add it anew, so it must not return.
    EXPECT_EQ(list(true), (std::vector<std::string>{"A.Resonance,71,0", "A.Volume,7,0", "B.Pan,10,1"}));
    CSettingsFile back("", m_path.c_str());
    ASSERT_EQ(back.Read(), 0);
    // Ordinary keys are saved along with the list: b's Red is in the file although a, which had
    // read Blue, saved in between.
    EXPECT_STREQ(back.GetString("Skin"), "Red");
}
