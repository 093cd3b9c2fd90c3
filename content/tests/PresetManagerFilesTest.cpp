/*
 * These tests drive a CPresetManager through the files it reads and writes: they lay out presets,
 * banks and list files, let a manager load them, change its state and save. The outcome is checked
 * either as raw file text or by loading another manager over the same folders, so a save has to
 * come before the reload that checks it. Records are handed about as plain pointers owned by the
 * manager, and several tests pin how long these stay readable. Others run two managers, threads or
 * processes over the same files to show that one's save keeps the other's changes.
 */
#include "content/MidiBank.h"
#include "content/PresetBank.h"
#include "content/tests/BankTestWriter.h"
#include "content/tests/PresetManagerFixture.h"
#include "foundation/Files.h"
#include "foundation/Folders.h"
#include "foundation/Hash.h"
#include "presettree/FolderIds.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace presettest;
namespace fs = std::filesystem;

namespace
{
// Reads in binary, so the \r\n line ends stay visible to the comparisons. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string ReadAll(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole file and writes the bytes as given. The parent folder must exist already: a
// failed open is not reported here.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Gives null when no preset has the name. The cast is needed because FindPreset hands out a const
// record while the setters and the lists take a mutable one.
SPresetInfo* Find(CPresetManager& m, const char* name) { return const_cast<SPresetInfo*>(m.FindPreset(name, 0)); }
} // namespace

TEST_F(PresetManagerTest, FavouriteHiddenAndRecentFiles)
{
    // 45 characters is longer than the 39 that a line of the list file keeps, so this name is cut
    // when saved.
    const std::string longName(45, 'L');
    for (const std::string& name : {std::string("Alpha"), std::string("Beta"), longName})
        WritePresetFile(UserPresets() / (name + ".vlpr"));
    for (int i = 0; i < 25; ++i)
        WritePresetFile(UserPresets() / ("R" + std::to_string(100 + i) + ".vlpr"));
    CPresetManager& m = Load();
    m.SetFavourite(Find(m, "Alpha"), true);
    m.SetFavourite(Find(m, longName.c_str()), true);
    m.SetVisible(Find(m, "Beta"), false);
    EXPECT_TRUE(m.SaveFavouritePresets(false));
    EXPECT_FALSE(m.SaveFavouritePresets(false));  // nothing changed since
    EXPECT_TRUE(m.SaveHiddenPresets(false));
    // The expected text shows the format: one name per line, \r\n after the last one too, and the
    // long name cut to its first 39 characters.
    EXPECT_EQ(ReadAll(Folder(22) / "FavouritePresets.txt"), "Alpha\r\n" + longName.substr(0, 39) + "\r\n");
    EXPECT_EQ(ReadAll(Folder(22) / "HiddenPresets.txt"), "Beta\r\n");

    for (int i = 0; i < 25; ++i)
        m.AddRecentPreset(Find(m, ("R" + std::to_string(100 + i)).c_str()));
    // R110 is in the list already. Adding it again moves it to the newest end without making a
    // second entry, so the size stays 25.
    m.AddRecentPreset(Find(m, "R110"));
    EXPECT_EQ(m.GetRecentPresets().back(), Find(m, "R110"));
    EXPECT_EQ(m.GetRecentPresets().size(), 25u);
    EXPECT_TRUE(m.SaveRecentPresets(false));
    // Memory holds 25 entries but the file takes only the newest 20. With R110 moved to the end,
    // the oldest five are R100 to R104; the loop then gives R105 to R124 without R110, which is 19
    // lines, and R110 makes 20.
    std::string expected;
    for (int i = 5; i < 25; ++i)
        if (i != 10)
            expected += "R" + std::to_string(100 + i) + "\r\n";
    expected += "R110\r\n";
    EXPECT_EQ(ReadAll(Folder(22) / "RecentPresets.txt"), expected);

    // Read back: the cut name matches nothing; a line with a backslash matches by its start.
    WriteText(Folder(22) / "HiddenPresets.txt", "Alpha\\rest of line\r\nx\n\n");
    CPresetManager& n = Load();
    EXPECT_TRUE(Find(n, "Alpha")->favourite);
    EXPECT_FALSE(Find(n, longName.c_str())->favourite);
    EXPECT_FALSE(Find(n, "Alpha")->visible);
    // The file is the whole truth about hidden presets: Beta is not in the rewritten text, so it
    // comes back visible.
    EXPECT_TRUE(Find(n, "Beta")->visible);
    const auto recent = n.GetRecentPresets();
    ASSERT_EQ(recent.size(), 20u);
    // The oldest entry is at the front and the newest at the back, in memory as in the file.
    EXPECT_STREQ(recent.front()->name, "R105");
    EXPECT_STREQ(recent.back()->name, "R110");
}

TEST_F(PresetManagerTest, MidiBanksSaveReloadMoveAndMissingPresets)
{
    WritePresetFile(UserPresets() / "One.vlpr");
    WritePresetFile(UserPresets() / "Two.vlpr");
    // The second argument is the number of presets in the bank, named from "Preset 0" up, so this
    // bank holds "Preset 0" and "Preset 1".
    banktest::SBank bank = banktest::SmallBank(6, 2);
    banktest::WriteFile((UserPresets() / "Bank.vlpb").string(), banktest::Build(bank));
    CPresetManager& m = Load();
    EXPECT_FALSE(m.HasMidiPrograms());
    EXPECT_EQ(m.GetMidiBankSize(3), 0);

    // Setting a program in an empty slot creates the bank: it gets the name "New Bank" and all 128
    // programs, of which only number 5 is filled.
    m.SetMidiProgram(3, 5, Find(m, "One"));
    EXPECT_STREQ(m.GetMidiBankName(3), "New Bank");
    EXPECT_EQ(m.GetMidiBankSize(3), 128);
    EXPECT_EQ(m.GetMidiProgram(3, 5), Find(m, "One"));
    EXPECT_EQ(m.GetMidiProgram(3, 128), nullptr);
    // Numbers outside the slots and programs are refused.
    m.SetMidiProgram(128, 0, Find(m, "One"));
    m.SetMidiProgram(-1, 0, Find(m, "One"));
    // The bank must not grow to reach program 200; its size is checked to be 128 still.
    m.SetMidiProgram(3, 200, Find(m, "Two"));
    m.SetMidiProgram(3, -1, Find(m, "Two"));
    EXPECT_EQ(m.GetMidiBankSize(3), 128);
    EXPECT_EQ(m.GetMidiBank(128), nullptr);
    EXPECT_EQ(m.GetMidiBankSize(-5), 0);

    // The list mixes single preset files with a preset inside a bank, in an order that is not
    // alphabetical, so the later checks can tell list order from sorting.
    std::vector<SPresetInfo*> list = {Find(m, "Two"), const_cast<SPresetInfo*>(m.FindBankPreset((UserPresets() / "Bank.vlpb").string().c_str(), "Preset 1")), Find(m, "One")};
    ASSERT_NE(list[1], nullptr);
    // A call that returns false must leave the bank in slot 3 as it was, with its 128 programs.
    EXPECT_FALSE(m.AssignPresetsToMidiBank(list, "Pad%", "", "", "", "", 3));
    EXPECT_EQ(m.GetMidiBankSize(3), 128);
    // The new bank gets one program for each list entry, in list order, so its size is 3 and not
    // 128. Its name is the first argument up to the first percent sign: "Pad%Keys%" gives "Pad".
    EXPECT_TRUE(m.AssignPresetsToMidiBank(list, "Pad%Keys%", "", "(All)", "(All)", "(All)%", 0));
    EXPECT_STREQ(m.GetMidiBankName(0), "Pad");
    EXPECT_EQ(m.GetMidiBankSize(0), 3);

    // Slot 0 has nothing above it and slot 127 nothing below, so both moves leave the banks alone.
    m.MoveMidiBankUp(0);
    m.MoveMidiBankDown(127);
    EXPECT_STREQ(m.GetMidiBankName(0), "Pad");
    // The move swaps slot 0 with the empty slot 1, which leaves slot 0 with no bank and a null
    // name. The bank's own number must follow to 1, because that number is what the file records.
    m.MoveMidiBankDown(0);
    EXPECT_EQ(m.GetMidiBankName(0), nullptr);
    EXPECT_EQ(m.GetMidiBankSize(1), 3);
    EXPECT_EQ(m.GetMidiBank(1)->GetBankNumber(), 1);
    // Swaps the first two programs: Two, Preset 1, One becomes Preset 1, Two, One.
    m.MoveMidiProgramDown(1, 0);
    m.MoveMidiProgramDown(1, 2);   // the last: nothing
    m.MoveMidiProgramUp(1, 0);     // the first: nothing
    m.MoveMidiProgramUp(1, 99);
    EXPECT_EQ(m.GetMidiProgram(1, 0), list[1]);
    EXPECT_EQ(m.GetMidiProgram(1, 1), list[0]);
    // The bank has programs 0 to 2, so removing number 7 changes nothing; the reload below still
    // finds three.
    m.RemoveMidiProgram(1, 7);
    m.SaveMidiBanks();
    const std::string saved = ReadAll(Folder(22) / "MidiPrograms.xml");
    EXPECT_NE(saved.find("bankNumber=\"1\""), std::string::npos);

    // The preset "Two" goes, the bank file moves: the program of "Two" comes back empty, the
    // bank preset is found again by its name.
    fs::remove(UserPresets() / "Two.vlpr");
    fs::create_directories(UserPresets() / "moved");
    fs::rename(UserPresets() / "Bank.vlpb", UserPresets() / "moved" / "Bank.vlpb");
    CPresetManager& n = Load();
    // The lost preset keeps its place as an empty program. If it were dropped, One would slide
    // from program 2 to 1 and a program number would select another sound.
    ASSERT_EQ(n.GetMidiBankSize(1), 3);
    EXPECT_STREQ(n.GetMidiProgram(1, 0)->name, "Preset 1");
    EXPECT_EQ(n.GetMidiProgram(1, 1), nullptr);
    EXPECT_STREQ(n.GetMidiProgram(1, 2)->name, "One");
    EXPECT_EQ(n.GetMidiBankSize(3), 128);
    n.SetMidiProgram(1, 0, nullptr);  // marks changed
    n.SaveMidiBanks();
    EXPECT_NE(ReadAll(Folder(22) / "MidiPrograms.xml").find("filePath=\"\""), std::string::npos);

    // Deleting everything leaves the file as it was.
    const std::string before = ReadAll(Folder(22) / "MidiPrograms.xml");
    n.DeleteMidiBank(1);
    n.DeleteMidiBank(3);
    EXPECT_EQ(n.GetMidiBankSize(1), 0);
    n.SaveMidiBanks();
    EXPECT_EQ(ReadAll(Folder(22) / "MidiPrograms.xml"), before);
    // With no bank left, the save above did not touch the file, so this reload brings the deleted
    // banks back. A deletion does reach the file when other banks are still there to be written.
    n.LoadMidiBanks();
    EXPECT_EQ(n.GetMidiBankSize(1), 3);
}

TEST_F(PresetManagerTest, MidiProgramsFileWithBadNumbers)
{
    WritePresetFile(UserPresets() / "One.vlpr");
    WriteText(Folder(22) / "MidiPrograms.xml",
              "<VelmoraMidiBanks>"
              "<MidiBank bankName=\"A\" bankNumber=\"4\"><MidiProgram filePath=\"x\"/></MidiBank>"
              "<MidiBank bankName=\"B\" bankNumber=\"4\"><MidiProgram/><MidiProgram/></MidiBank>"
              "<MidiBank bankName=\"C\" bankNumber=\"300\"/>"
              "<MidiBank bankName=\"D\" bankNumber=\"-2\"/>"
              "<MidiBank bankName=\"E\"/>"
              "</VelmoraMidiBanks>");
    CPresetManager& m = Load();
    // Two banks claim slot 4 and the later one wins: B has two programs where A had one, so the
    // size shows that nothing of A was merged in.
    EXPECT_STREQ(m.GetMidiBankName(4), "B");
    EXPECT_EQ(m.GetMidiBankSize(4), 2);
    // A bank without a number reads as slot 0.
    EXPECT_STREQ(m.GetMidiBankName(0), "E");
    int banks = 0;
    for (int slot = 0; slot < kMidiBankSlots; ++slot)
        banks += m.GetMidiBank(slot) ? 1 : 0;
    // Five bank elements leave two banks: B replaced A, E took slot 0, and the numbers 300 and -2
    // lie outside 0 to 127 and are dropped.
    EXPECT_EQ(banks, 2);
}

TEST_F(PresetManagerTest, MetadataCacheRoundTrip)
{
    SPresetFile file;
    file.id = "PID";
    file.hash = -5;
    WritePresetFile(UserPresets() / "Cached.vlpr", file);
    banktest::WriteFile((UserPresets() / "Bank.vlpb").string(), banktest::Build(banktest::SmallBank(6, 2)));
    // Loading alone leaves the cache file on disk; no save is called before it is read below.
    Load();
    const std::string xml = ReadAll(Folder(22) / "VelmoraPresets.xml");
    // The product code is stored with its four characters in reverse order: vl3t is written as
    // t3lv, and must read back as vl3t.
    EXPECT_NE(xml.find("chunkProductId=\"t3lv\""), std::string::npos);
    EXPECT_NE(xml.find("<Bank path="), std::string::npos);
    EXPECT_EQ(xml.find("Preset 0"), std::string::npos);  // bank presets come back through their banks
    EXPECT_LT(xml.find("<Banks>"), xml.find("<Presets>"));

    // The cache is trusted: a changed file is not read again.
    SPresetFile changed = file;
    changed.author = "Changed";
    WritePresetFile(UserPresets() / "Cached.vlpr", changed);
    CPresetManager& m = Load();
    const SPresetInfo* cached = m.FindPreset("Cached", 0);
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(cached->author, "Some Author");
    EXPECT_STREQ(cached->presetId, "PID");
    EXPECT_EQ(cached->productCode, MakeFourCC("vl3t"));
    // One preset file and two presets from the bank. The bank's presets are not in the cache text,
    // so they can only come from the bank it lists.
    EXPECT_EQ(m.GetPresetCount(0), 3);
    EXPECT_NE(m.FindBankPreset((UserPresets() / "Bank.vlpb").string().c_str(), "Preset 1"), nullptr);

    // Asked to rebuild: read again, the setting reads 0 afterwards.
    host.ints["Force Rebuilding of Presets"] = 1;
    // Here false means that the cache was not used and the presets have to be read from their
    // files.
    EXPECT_FALSE(Make().LoadPresetMetadata());
    EXPECT_EQ(host.ints["Force Rebuilding of Presets"], 0);
    // The call above used up the request and set it to 0. It has to be set again, or this load
    // would take the cache and still show "Some Author".
    host.ints["Force Rebuilding of Presets"] = 1;
    EXPECT_STREQ(Load().FindPreset("Cached", 0)->author, "Changed");
    EXPECT_EQ(host.ints["Force Rebuilding of Presets"], 0);
    // An older version number does not trust it either.
    host.version = 17000;
    EXPECT_FALSE(Make().LoadPresetMetadata());
    // The same file is accepted again once the number is back, so the refusal above came from the
    // version alone.
    host.version = 17701;
    EXPECT_TRUE(Make().LoadPresetMetadata());

    // Missing numbers read as 0, the current version and vl3t; gone files are dropped.
    WriteText(Folder(22) / "VelmoraPresets.xml",
              "<VelmoraPresets><Banks><Bank path=\"/nowhere.vlpb\"/><Bank/></Banks><Presets>"
              "<Preset path=\"" + (UserPresets() / "Cached.vlpr").string() + "\"/>"
              "<Preset path=\"/gone.vlpr\"/><Preset/></Presets></VelmoraPresets>");
    // LoadPresetMetadata is called by itself, with no full load, so the values below are what the
    // cache gives and not what a scan of the folders would add.
    CPresetManager& n = Make();
    EXPECT_TRUE(n.LoadPresetMetadata());
    // Of the three preset elements one names a file that exists, one a file that does not, and one
    // has no path. The two bank elements add no presets.
    ASSERT_EQ(n.GetPresetCount(0), 1);
    const SPresetInfo* bare = n.GetPresetList(0)[0];
    EXPECT_EQ(bare->lastModified, 0);
    EXPECT_EQ(bare->chunkVersion, 71);
    EXPECT_EQ(bare->productCode, MakeFourCC("vl3t"));
}

TEST_F(PresetManagerTest, UserPresetFolders)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 11; ++i)
    {
        folders.push_back((root / ("user" + std::to_string(i))).string());
        fs::create_directories(folders.back());
    }
    // This folder exists, so when it is refused below the reason is its place inside Folder(0) and
    // not that it is missing.
    fs::create_directories(Folder(0) / "inside");
    CPresetManager& m = Make();
    m.AddUserPresetsFolder(folders[0].c_str());
    // The trailing slash is taken off before the path is stored; the check of entry 1 below
    // compares it without one.
    m.AddUserPresetsFolder((folders[1] + "/").c_str());
    m.AddUserPresetsFolder(folders[2].c_str());
    m.AddUserPresetsFolder((root / "missing").string().c_str());
    m.AddUserPresetsFolder((Folder(0) / "inside").string().c_str());
    ASSERT_EQ(m.GetUserPresetsFolderCount(), 3);
    EXPECT_EQ(std::string(m.GetUserPresetsFolder(1)), folders[1]);
    // Adding a known folder makes it the current one by swapping it with the last entry: 0, 1, 2
    // becomes 2, 1, 0. The middle entry stays where it is, so this is not a shift of the whole
    // list.
    m.AddUserPresetsFolder(folders[0].c_str());
    EXPECT_EQ(std::string(m.GetUserPresetsFolder(0)), folders[2]);
    EXPECT_EQ(std::string(m.GetUserPresetsFolder(2)), folders[0]);
    EXPECT_EQ(std::string(m.GetCurrentUserPresetsFolder()), folders[0]);
    // Eight more folders after 2, 1, 0 would make eleven. The limit is nine, so entries fall off
    // the front: 2 and 1 go, and folder 0 is now the first.
    for (int i = 3; i < 11; ++i)
        m.AddUserPresetsFolder(folders[size_t(i)].c_str());
    EXPECT_EQ(m.GetUserPresetsFolderCount(), kMaxUserPresetsFolders);
    EXPECT_EQ(std::string(m.GetUserPresetsFolder(0)), folders[0]);   // the two oldest gave way
    EXPECT_EQ(std::string(m.GetCurrentUserPresetsFolder()), folders[10]);
    EXPECT_EQ(m.GetUserPresetsFolder(9), nullptr);
    m.SaveUserPresetsFolders();
    EXPECT_EQ(host.texts["LastUserPresetsFolder"], folders[10]);

    // The remembered folder is changed behind the manager's back to one in the middle of the list.
    // Loading must make it current, which puts it in the last place, index 8.
    host.texts["LastUserPresetsFolder"] = folders[4];
    CPresetManager& n = Make();
    const int paths = n.GetSearchPathCount();
    n.LoadUserPresetsFolders();
    EXPECT_EQ(n.GetUserPresetsFolderCount(), kMaxUserPresetsFolders);
    // Each user folder is a search folder as well, so the number of search paths grows by the same
    // nine.
    EXPECT_EQ(n.GetSearchPathCount(), paths + kMaxUserPresetsFolders);
    EXPECT_EQ(std::string(n.GetCurrentUserPresetsFolder()), folders[4]);
    EXPECT_EQ(std::string(n.GetUserPresetsFolder(8)), folders[4]);

    // Removing the search folder removes the user folder; a current index past the end gives null.
    EXPECT_TRUE(n.RemoveSearchPath(folders[4].c_str()));
    EXPECT_EQ(n.GetUserPresetsFolderCount(), kMaxUserPresetsFolders - 1);
    // The current index is still 8 while the remaining eight folders have the indices 0 to 7.
    EXPECT_EQ(n.GetCurrentUserPresetsFolder(), nullptr);
    EXPECT_FALSE(n.RemoveSearchPath(folders[4].c_str()));
}

TEST_F(PresetManagerTest, RemovedSearchFolderRetiresItsRecordsAndBanks)
{
    const fs::path extra = root / "Extra";
    WritePresetFile(extra / "Gone.vlpr");
    banktest::SBank bank = banktest::SmallBank(6, 1);
    bank.bankName = "Extra Bank";
    const std::string bankPath = (extra / "Extra.vlpb").string();
    banktest::WriteFile(bankPath, banktest::Build(bank));
    CPresetManager& m = Make();
    // The folder is added before LoadPresets, which does the reading here. Tests that add a folder
    // after loading pass true as the last argument and find its presets without another load.
    m.AddSearchPath(extra.string().c_str(), true, false, false);
    m.LoadPresets();
    SPresetInfo* gone = Find(m, "Gone");
    ASSERT_NE(gone, nullptr);
    m.AddRecentPreset(gone);
    m.SetMidiProgram(0, 0, gone);
    ASSERT_NE(m.FindBank("Extra Bank", "VL3"), nullptr);

    CCountingListener listener;
    m.AddListener(&listener);
    EXPECT_TRUE(m.RemoveSearchPath(extra.string().c_str()));
    // The removal takes away a preset and a bank but tells the listeners once, not once for each.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(m.FindPreset("Gone", 0), nullptr);
    EXPECT_EQ(m.FindBank("Extra Bank", "VL3"), nullptr);
    EXPECT_EQ(m.GetPresetCount(0), 0);
    // Still readable through the lists that hold it (ASan checks the reads).
    EXPECT_STREQ(m.GetRecentPresets().at(0)->name, "Gone");
    EXPECT_STREQ(m.GetMidiProgram(0, 0)->name, "Gone");
    // The bank map no longer hands out the removed bank: its path loads it anew.
    CPresetBank* again = m.GetBank(bankPath.c_str());
    // Removing a search folder changes only the manager's lists. The bank file is still on disk,
    // so it can be opened again by its path.
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetBankName(), "Extra Bank");
    // The listener lives in this function while the manager goes on after it, so it must be taken
    // off before its memory goes.
    m.RemoveListener(&listener);
}

TEST_F(PresetManagerTest, RebuildWhileOthersReadRunsClean)
{
    for (int i = 0; i < 40; ++i)
        WritePresetFile(UserPresets() / ("P" + std::to_string(i) + ".vlpr"));
    banktest::WriteFile((UserPresets() / "Bank.vlpb").string(), banktest::Build(banktest::SmallBank(6, 3)));
    CPresetManager& m = Load();
    for (int i = 0; i < 10; ++i)
        m.AddRecentPreset(Find(m, ("P" + std::to_string(i)).c_str()));
    // All 43 presets go into slot 0: 40 single files and three from the bank.
    m.AssignPresetsToMidiBank(m.GetPresetList(0), "", "", "", "", "", 0);
    m.SaveMidiBanks();
    m.SaveRecentPresets(true);

    std::atomic<bool> done{false};
    // No check looks at this number. Adding to it makes the readers really touch each record's
    // name, which is what a memory or thread checker has to see.
    std::atomic<int> reads{0};
    // Retired records outlive the next rebuild, not every later one: as the browser does on
    // its listener call, each reader takes its list anew after a rebuild before the next
    // rebuild may run.
    std::atomic<int> generation{0};
    // For each reader, the number of the rebuild it had seen when it began its current pass.
    std::atomic<int> passStarted[3] = {{0}, {0}, {0}};
    std::thread rebuilder([&] {
        for (int i = 0; i < 8; ++i)
        {
            m.RebuildPresetMetadata(true, nullptr);
            generation = i + 1;
            // Wait until each reader has begun a pass after this rebuild. After the first one the
            // number is 1, and a reader that stores 1 has let go of the pointers from its earlier
            // pass, so the next rebuild may free them. The flag that stops the readers is set only
            // after the last wait; set sooner, a reader could leave without storing its number and
            // this loop would not end.
            for (const std::atomic<int>& started : passStarted)
                while (started.load() < i + 1)
                    std::this_thread::yield();
        }
        done = true;
    });
    auto reader = [&](int kind) {
        // Each reader runs until the rebuilds are over.
        while (!done)
        {
            // Stored before any list is taken, so the pointers of this pass are at least as new as
            // the number says. Stored after taking a list, it could let the rebuilder free records
            // this pass still reads.
            passStarted[kind] = generation.load();
            if (kind == 0)
            {
                std::vector<SPresetInfo*> out;
                m.FilterPresets(out, "Bass%", "", "", "", "", "P", 0, 0, 0, false, false);
                for (const SPresetInfo* info : out)
                    reads += info->name[0] == 'P';
            }
            else if (kind == 1)
            {
                for (const SPresetInfo* info : m.GetRecentPresets())
                    reads += info->name[0] != 0;
            }
            else
            {
                const int size = m.GetMidiBankSize(0);
                if (const SPresetInfo* info = m.GetMidiProgram(0, size - 1))
                    reads += info->name[0] != 0;
            }
        }
    };
    std::thread a(reader, 0), b(reader, 1), c(reader, 2);
    // The rebuilder is joined first because it sets the flag that lets the three readers leave
    // their loops.
    rebuilder.join();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(m.GetPresetCount(0), 43);
    EXPECT_EQ(m.GetRecentPresets().size(), 10u);
    EXPECT_EQ(m.GetMidiBankSize(0), 43);
}

TEST_F(PresetManagerTest, MutatedFilesNeverCrash)
{
    for (int i = 0; i < 5; ++i)
        WritePresetFile(UserPresets() / ("P" + std::to_string(i) + ".vlpr"));
    banktest::WriteFile((UserPresets() / "Bank.vlpb").string(), banktest::Build(banktest::SmallBank(6, 2)));
    CPresetManager& m = Load();
    // Each list gets a real entry before it is saved, so the changes below hit names, paths and
    // numbers and not just empty files.
    m.SetFavourite(Find(m, "P1"), true);
    m.SetVisible(Find(m, "P2"), false);
    m.AddRecentPreset(Find(m, "P3"));
    m.SetMidiProgram(2, 1, Find(m, "P4"));
    m.SaveFavouritePresets(true);
    m.SaveHiddenPresets(true);
    m.SaveRecentPresets(true);
    m.SaveMidiBanks();
    m.SavePresetMetadata();
    m.AddUserPresetsFolder(UserPresets().string().c_str());
    m.SaveUserPresetsFolders();
    const std::string publicFolder = GetSharedFilesFolder();
    const std::vector<fs::path> files = {Folder(22) / "VelmoraPresets.xml", Folder(22) / "MidiPrograms.xml",
                                         Folder(22) / "FavouritePresets.txt", Folder(22) / "HiddenPresets.txt",
                                         Folder(22) / "RecentPresets.txt",
                                         fs::path(publicFolder) / "VelmoraPresetsFolders.txt"};
    // Each round starts again from these good copies, so damage does not pile up until nothing
    // parses.
    std::vector<std::string> good;
    for (const fs::path& f : files)
        good.push_back(ReadAll(f));
    // A fixed seed gives the same edits in each run, so a round that fails can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round)
    {
        for (size_t i = 0; i < files.size(); ++i)
        {
            std::string text = good[i];
            // One to six single bytes are overwritten. The length stays the same, and any byte
            // value may appear, zero included.
            const int edits = 1 + int(random() % 6);
            for (int e = 0; e < edits && !text.empty(); ++e)
                text[random() % text.size()] = char(random());
            // In every fourth round the file is cut short as well. The new length is below the old
            // one and may be 0, so empty files are covered too.
            if (round % 4 == 0 && !text.empty())
                text.resize(random() % text.size());
            WriteText(files[i], text);
        }
        CPresetManager& n = Make();
        n.LoadUserPresetsFolders();
        n.LoadPresets();
        std::vector<SPresetInfo*> out;
        n.FilterPresets(out, "", "", "", "", "", "", 0, 0, 0, false, false);
        // Nothing is expected of the values. The walk makes the manager follow whatever bank sizes
        // and program entries it took from the damaged files.
        for (int slot = 0; slot < kMidiBankSlots; ++slot)
            for (int p = 0; p < n.GetMidiBankSize(slot); ++p)
                n.GetMidiProgram(slot, p);
    }
    // The list of folders lies in the shared folder, so the garbled copy is taken away here before
    // anything else reads it.
    fs::remove(fs::path(publicFolder) / "VelmoraPresetsFolders.txt");
}

TEST_F(PresetManagerTest, SaveReportsWhatTheWriteDid)
{
    WritePresetFile(UserPresets() / "One.vlpr");
    CPresetManager& m = Load();
    EXPECT_TRUE(m.SavePresetMetadata());
    const std::string before = ReadAll(Folder(22) / "VelmoraPresets.xml");
    // The user folder's cache file cannot be replaced when its name is taken by a folder.
    fs::remove(Folder(22) / "VelmoraPresets.xml");
    fs::create_directories(Folder(22) / "VelmoraPresets.xml" / "inside");
    EXPECT_FALSE(m.SavePresetMetadata());
    fs::remove_all(Folder(22) / "VelmoraPresets.xml");
    EXPECT_TRUE(m.SavePresetMetadata());
    // The failed save must cost nothing in memory: once the name is free again, the same text is
    // written as before.
    EXPECT_EQ(ReadAll(Folder(22) / "VelmoraPresets.xml"), before);
}

// Two running copies mark different presets as favourites and hide others, each saving after
// every change: both copies' marks end in the files.
TEST_F(PresetManagerTest, TwoProcessesSavingTheListsKeepBothCopiesChanges)
{
    for (int i = 0; i < 12; ++i)
        WritePresetFile(UserPresets() / ("P" + std::to_string(i) + ".vlpr"));
    {
        // The files exist with P0 marked before the second process starts, so P0 also shows that
        // neither copy's saves lose an entry that was there first.
        CPresetManager& m = Load();
        m.SetFavourite(Find(m, "P0"), true);
        ASSERT_TRUE(m.SaveFavouritePresets(true));
        ASSERT_TRUE(m.SaveHiddenPresets(true));
    }
    // Runs one copy's share and returns its exit code, 0 for success. Parity 0 takes the odd
    // numbers and parity 1 the even ones from 2 up, so no preset is changed by both.
    auto copy = [&](int parity) {
        CPresetManager& m = Load();
        m.LoadFavouritePresets(2);
        m.LoadHiddenPresets();
        for (int i = 1 + parity; i < 12; i += 2)
        {
            const std::string name = "P" + std::to_string(i);
            // For the odd copy 1, 5 and 9 become favourites and 3, 7 and 11 are hidden; for the
            // even copy 4 and 8 are favourites and 2, 6 and 10 are hidden.
            if (i % 4 < 2)
                m.SetFavourite(Find(m, name.c_str()), true);
            else
                m.SetVisible(Find(m, name.c_str()), false);
            // Each step changes one list, and a save with nothing to write returns false. For 1
            // the favourites save is enough; for 3 it returns false and the hidden save must
            // return true. Only two false results mean that the change was not written.
            if (!m.SaveFavouritePresets(false) && !m.SaveHiddenPresets(false))
                return 1;
        }
        return 0;
    };
    // Output still in the buffers would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    // The child leaves with _exit so that it does not return into the test runner or run the
    // parent's exit handlers.
    if (other == 0)
        _exit(copy(1));
    const int own = copy(0);
    int status = 0;
    // The child must have ended before the files are checked, or its last saves might still be
    // missing.
    ASSERT_EQ(other, waitpid(other, &status, 0));
    EXPECT_EQ(0, own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    CPresetManager& check = Load();
    check.LoadFavouritePresets(2);
    check.LoadHiddenPresets();
    EXPECT_TRUE(Find(check, "P0")->favourite);
    for (int i = 1; i < 12; ++i)
    {
        const SPresetInfo* info = Find(check, ("P" + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, info);
        // The same rule that chose the marks is applied to all numbers, whichever process made the
        // change. It also catches a preset that ended up in both lists.
        EXPECT_EQ(i % 4 < 2, info->favourite) << i;
        EXPECT_EQ(i % 4 >= 2, !info->visible) << i;
    }
}

// Public files found in the earlier folder whose name differs only in case move to the public
// folder once, never replacing a file there.
TEST_F(PresetManagerTest, PublicFilesOfTheCaseTwinFolderMoveOnce)
{
    const fs::path shared = root / "shared";
    const fs::path twin = fs::path(GetUserDataHomeFolder()) / "Velmora3";
    // The variable must be set before the manager looks for its public folder, and it holds for
    // the whole process, so it is cleared again right after the load.
    setenv("VELMORA3_SHARED_DIR", shared.c_str(), 1);
    fs::create_directories(shared);
    fs::create_directories(twin / "Logs");
    WriteText(twin / "VelmoraPresetsFolders.txt", "from the twin");
    WriteText(twin / "Logs" / "old.log", "log");
    WriteText(twin / "Kept.txt", "twin copy");
    WriteText(shared / "Kept.txt", "public copy");
    CPresetManager& m = Make();
    // This call is what moves the files: the list it is about to read may still lie in the earlier
    // folder.
    m.LoadUserPresetsFolders();
    unsetenv("VELMORA3_SHARED_DIR");
    EXPECT_EQ("from the twin", ReadAll(shared / "VelmoraPresetsFolders.txt"));
    // Files in subfolders move as well, and the subfolder is made in the public folder, where it
    // did not exist.
    EXPECT_EQ("log", ReadAll(shared / "Logs" / "old.log"));
    EXPECT_EQ("public copy", ReadAll(shared / "Kept.txt"));
    // When both folders have the file, neither copy is touched: the public one stays in use and
    // the other stays where it was.
    EXPECT_EQ("twin copy", ReadAll(twin / "Kept.txt"));
    EXPECT_FALSE(fs::exists(twin / "VelmoraPresetsFolders.txt"));
    fs::remove_all(twin);
}

// A holder keeps the records it took readable through any number of rebuilds (without the
// hold, the second rebuild freed them under it: ASan checks the reads).
TEST_F(PresetManagerTest, HeldRecordsOutliveEveryRebuildUntilLetGo)
{
    for (int i = 0; i < 3; ++i)
        WritePresetFile(UserPresets() / ("H" + std::to_string(i) + ".vlpr"));
    CPresetManager& m = Load();
    const SPresetInfo* held = nullptr;
    {
        CPresetRecordsHold hold(&m);
        held = Find(m, "H1");
        ASSERT_NE(held, nullptr);
        // Four rebuilds go well past the second one, at which a record with no hold on it would be
        // freed.
        for (int i = 0; i < 4; ++i)
        {
            m.RebuildPresetMetadata(true, nullptr);
            EXPECT_STREQ(held->name, "H1") << i;
        }
        // The held record is still allocated, so a new one cannot have been given the same address
        // and comparing the pointers is meaningful.
        EXPECT_NE(Find(m, "H1"), held) << "a rebuild makes new records";
    }
    // Let go: later rebuilds free what was retired, and the lists still work.
    m.RebuildPresetMetadata(true, nullptr);
    // From here the held pointer must not be read any more; records have to be looked up again by
    // name.
    m.RebuildPresetMetadata(true, nullptr);
    ASSERT_NE(Find(m, "H2"), nullptr);
    EXPECT_STREQ(Find(m, "H2")->name, "H2");
}

// The installed data's factory program bank applies while the user keeps no banks of their own;
// its programs name bank presets by name, found wherever the bank lies. A user file replaces it.
TEST_F(PresetManagerTest, FactoryProgramBankAppliesUntilTheUserKeepsBanks)
{
    banktest::SBank bank = banktest::SmallBank(6, 3);
    fs::create_directories(UserPresets());
    banktest::WriteFile((UserPresets() / "Bank.vlpb").string(), banktest::Build(bank));
    fs::create_directories(Folder(kFolderData) / "Presets");
    // A program is written as the preset's name, an @ and the bank's file name without a folder,
    // so the entry does not depend on where the bank is kept.
    WriteText(Folder(kFolderData) / "Presets" / "MidiPrograms.xml",
              "<?xml version=\"1.0\"?>\n<VelmoraMidiBanks>\n"
              "<MidiBank bankName=\"Factory\" bankNumber=\"0\">\n"
              "<MidiProgram index=\"0\" filePath=\"Preset 2@Bank.vlpb\"/>\n"
              "<MidiProgram index=\"1\" filePath=\"Preset 0@Bank.vlpb\"/>\n"
              "</MidiBank>\n</VelmoraMidiBanks>\n");
    CPresetManager& m = Load();
    ASSERT_NE(m.FindBankPreset((UserPresets() / "Bank.vlpb").string().c_str(), "Preset 2"), nullptr);
    // A bank read from a file has as many programs as the file lists, here 2, unlike one made by
    // setting a program, which has 128.
    ASSERT_EQ(m.GetMidiBankSize(0), 2);
    ASSERT_NE(m.GetMidiProgram(0, 0), nullptr);
    EXPECT_STREQ(m.GetMidiProgram(0, 0)->name, "Preset 2");
    EXPECT_STREQ(m.GetMidiProgram(0, 1)->name, "Preset 0");
    EXPECT_STREQ(m.GetMidiBankName(0), "Factory");

    WriteText(Folder(kFolderUserFiles) / "MidiPrograms.xml",
              "<?xml version=\"1.0\"?>\n<VelmoraMidiBanks>\n"
              "<MidiBank bankName=\"Mine\" bankNumber=\"2\">\n"
              "<MidiProgram index=\"0\" filePath=\"Preset 1@Bank.vlpb\"/>\n"
              "</MidiBank>\n</VelmoraMidiBanks>\n");
    CPresetManager& n = Load();
    // The two sets are not merged: the user's file says nothing of slot 0, and the factory bank
    // there is gone all the same.
    EXPECT_EQ(n.GetMidiBankSize(0), 0);
    ASSERT_EQ(n.GetMidiBankSize(2), 1);
    EXPECT_STREQ(n.GetMidiProgram(2, 0)->name, "Preset 1");
}

namespace
{
// Two managers hold different records for one preset, so programs are compared by path and not by
// pointer. An empty program gives an empty string.
std::string ProgramPath(CPresetManager& m, int slot, int program)
{
    const SPresetInfo* info = m.GetMidiProgram(slot, program);
    return info ? info->path : "";
}

// Shows whether a file was replaced: a new file put under the same name has another inode number.
// It gives 0 when the path cannot be read.
ino_t Inode(const fs::path& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

// Two running copies on one home each change their own MIDI bank slots and save: every copy's
// slots end in the file, and a slot one copy empties stays empty.
TEST_F(PresetManagerTest, TwoCopiesSavingMidiBanksKeepEachOthersSlots)
{
    for (int i = 0; i < 4; ++i)
        WritePresetFile(UserPresets() / ("P" + std::to_string(i) + ".vlpr"));
    CPresetManager& a = Load();
    // The second copy loads before the first one saves, so it knows nothing of slot 1. When it
    // saves, that slot can survive only by being taken over from the file.
    CPresetManager b;
    b.LoadPresets();
    a.SetMidiProgram(1, 0, Find(a, "P0"));
    a.SaveMidiBanks();
    b.SetMidiProgram(5, 2, const_cast<SPresetInfo*>(b.FindPreset("P1", 0)));
    b.SaveMidiBanks();
    a.RenameMidiBank(1, "Mine");
    a.SetMidiProgram(1, 1, Find(a, "P2"));
    a.SaveMidiBanks();

    CPresetManager check;
    check.LoadPresets();
    ASSERT_STREQ(check.GetMidiBankName(1), "Mine");
    EXPECT_EQ(ProgramPath(check, 1, 0), Find(a, "P0")->path);
    EXPECT_EQ(ProgramPath(check, 1, 1), Find(a, "P2")->path);
    ASSERT_NE(nullptr, check.GetMidiBankName(5)) << "the other copy's bank was lost";
    EXPECT_EQ(ProgramPath(check, 5, 2), Find(a, "P1")->path);

    // Slot 5 is in the file, yet it must not be taken over like the other copy's slots, because
    // this copy emptied it itself.
    b.DeleteMidiBank(5);
    b.SetMidiProgram(7, 0, const_cast<SPresetInfo*>(b.FindPreset("P3", 0)));
    b.SaveMidiBanks();
    check.LoadMidiBanks();
    EXPECT_EQ(nullptr, check.GetMidiBankName(5));
    EXPECT_STREQ(check.GetMidiBankName(1), "Mine");
    EXPECT_EQ(ProgramPath(check, 7, 0), Find(a, "P3")->path);

    // Moving a bank changes both slots it swaps.
    a.MoveMidiBankDown(1);
    // Slot 1 has to be written as empty along with the bank in slot 2, or the bank would appear
    // twice. Slot 7 was never loaded by this copy and has to be kept.
    a.SaveMidiBanks();
    check.LoadMidiBanks();
    EXPECT_EQ(nullptr, check.GetMidiBankName(1));
    EXPECT_STREQ(check.GetMidiBankName(2), "Mine");
    EXPECT_EQ(ProgramPath(check, 7, 0), Find(a, "P3")->path);
}

// Two copies with different preset folders each keep the other's cached presets; a folder one
// copy removes leaves the cache at that copy's next save.
TEST_F(PresetManagerTest, TwoCopiesSavingTheMetadataCacheKeepEachOthersPresets)
{
    WritePresetFile(UserPresets() / "Own.vlpr");
    const fs::path first = root / "first", second = root / "second";
    WritePresetFile(first / "First.vlpr");
    WritePresetFile(second / "Second.vlpr");
    CPresetManager& a = Load();
    CPresetManager b;
    b.LoadPresets();
    // Both managers are loaded by now, so neither learns of the folder the other one adds. Each
    // can keep the other's preset only by reading the cache file when it saves.
    ASSERT_TRUE(a.AddSearchPath(first.c_str(), true, false, true));
    ASSERT_TRUE(a.SavePresetMetadata());
    ASSERT_TRUE(b.AddSearchPath(second.c_str(), true, false, true));
    ASSERT_TRUE(b.SavePresetMetadata());
    const std::string cache = ReadAll(Folder(22) / "VelmoraPresets.xml");
    EXPECT_NE(cache.find((first / "First.vlpr").string()), std::string::npos) << "the other copy's preset was lost";
    EXPECT_NE(cache.find((second / "Second.vlpr").string()), std::string::npos);
    EXPECT_NE(cache.find("Own.vlpr"), std::string::npos);

    // The preset is still in the cache file, so the save must tell an entry this copy gave up from
    // one that belongs to another copy.
    ASSERT_TRUE(b.RemoveSearchPath(second.c_str()));
    ASSERT_TRUE(b.SavePresetMetadata());
    const std::string after = ReadAll(Folder(22) / "VelmoraPresets.xml");
    EXPECT_EQ(after.find((second / "Second.vlpr").string()), std::string::npos);
    EXPECT_NE(after.find((first / "First.vlpr").string()), std::string::npos);
    // A cached preset whose file is gone is not carried on.
    fs::remove(first / "First.vlpr");
    // This copy never had the first folder. It carries that preset over from the cache only as
    // long as the preset's file exists.
    ASSERT_TRUE(b.SavePresetMetadata());
    EXPECT_EQ(ReadAll(Folder(22) / "VelmoraPresets.xml").find("First.vlpr"), std::string::npos);
}

// A save of unchanged lists leaves the files as they are: no new file, no sync.
TEST_F(PresetManagerTest, ASaveOfTheSameCacheAndBanksLeavesTheFilesInPlace)
{
    WritePresetFile(UserPresets() / "One.vlpr");
    CPresetManager& m = Load();
    m.SetMidiProgram(0, 0, Find(m, "One"));
    m.SaveMidiBanks();
    ASSERT_TRUE(m.SavePresetMetadata());
    const fs::path cache = Folder(22) / "VelmoraPresets.xml", banks = Folder(22) / "MidiPrograms.xml";
    const ino_t cacheInode = Inode(cache), banksInode = Inode(banks);
    const std::string text = ReadAll(cache);
    const int64_t syncs = GetFileSyncCount();
    ASSERT_TRUE(m.SavePresetMetadata());
    // Setting the program that is there already gives the save a reason to run without changing
    // the content, so the file must still be left as it is.
    m.SetMidiProgram(0, 0, Find(m, "One"));
    m.SaveMidiBanks();
    EXPECT_EQ(syncs, GetFileSyncCount());
    EXPECT_EQ(cacheInode, Inode(cache)) << "an unchanged cache was written again";
    EXPECT_EQ(banksInode, Inode(banks));
    EXPECT_EQ(text, ReadAll(cache));
    // The other side of the check: a real change must still be written.
    WritePresetFile(root / "more" / "Two.vlpr");
    ASSERT_TRUE(m.AddSearchPath((root / "more").c_str(), true, false, true));
    ASSERT_TRUE(m.SavePresetMetadata());
    EXPECT_NE(ReadAll(cache).find("Two.vlpr"), std::string::npos);
}

// A garbled list file is kept under another name, byte for byte, and the save goes on; a FIFO or
// folder under the file's name is left alone and never blocks the reader.
TEST_F(PresetManagerTest, AnUnreadableBanksOrCacheFileIsKeptAndSpecialFilesAreLeftAlone)
{
    WritePresetFile(UserPresets() / "One.vlpr");
    const fs::path cache = Folder(22) / "VelmoraPresets.xml", banks = Folder(22) / "MidiPrograms.xml";
    // Both texts break off inside a tag, so neither can be parsed to its end.
    const std::string garbage[2] = {"<VelmoraPresets><Presets><Preset path=\"\x01", "<VelmoraMidiBanks><MidiBank bankNumber="};
    WriteText(cache, garbage[0]);
    WriteText(banks, garbage[1]);
    CPresetManager& m = Load();
    EXPECT_EQ(nullptr, m.GetMidiBankName(0));
    m.SetMidiProgram(3, 0, Find(m, "One"));
    m.SaveMidiBanks();
    ASSERT_TRUE(m.SavePresetMetadata());
    EXPECT_EQ(garbage[0], ReadAll(Folder(22) / "VelmoraPresets.xml.unreadable"));
    EXPECT_EQ(garbage[1], ReadAll(Folder(22) / "MidiPrograms.xml.unreadable"));
    CPresetManager check;
    check.LoadPresets();
    EXPECT_STREQ(check.GetMidiBankName(3), "New Bank");
    // The cache was made anew from the preset files, so nothing of the garbled text was needed.
    EXPECT_NE(ReadAll(cache).find("One.vlpr"), std::string::npos);

    // A second garbled file does not replace the first one kept.
    WriteText(banks, "not xml");
    m.SetMidiProgram(4, 0, Find(m, "One"));
    m.SaveMidiBanks();
    EXPECT_EQ(garbage[1], ReadAll(Folder(22) / "MidiPrograms.xml.unreadable"));
    EXPECT_EQ("not xml", ReadAll(Folder(22) / "MidiPrograms.xml.unreadable2"));

    fs::remove(banks);
    // Opening a FIFO for reading waits until someone writes to it, so a manager that simply opened
    // this path would hang the test and not just fail it.
    ASSERT_EQ(0, ::mkfifo(banks.c_str(), 0600));
    fs::remove(cache);
    fs::create_directories(cache / "inside");
    CPresetManager special;
    special.LoadPresets();
    special.SetMidiProgram(6, 0, const_cast<SPresetInfo*>(special.FindPreset("One", 0)));
    special.SaveMidiBanks();
    // The cache's name is taken by a folder that is not empty, so the save has to report failure
    // and leave the folder with its content.
    EXPECT_FALSE(special.SavePresetMetadata());
    EXPECT_TRUE(fs::is_fifo(banks));
    EXPECT_TRUE(fs::is_directory(cache / "inside"));
}
