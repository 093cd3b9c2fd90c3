// The global MIDI learn table: adding, overwriting, removing, settings and file forms.
#include "foundation/Files.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/GlobalMidiMappings.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/FolderIds.h"
#include "foundation/Settings.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"

namespace
{
// The folder lies outside the fixture's own root and TearDown does not empty it. Tests that depend
// on a file being absent must remove it first.
std::string TempPath(const char* name)
{
    std::filesystem::path folder = testsupport::TestRoot() / "midilearn";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// A plain copy of one mapping. Comparing vectors of these checks the order of the table as well as
// its contents.
struct SEntry
{
    std::string name;
    int controller, channel;
    bool operator==(const SEntry& o) const
    {
        return name == o.name && controller == o.controller && channel == o.channel;
    }
};

std::vector<SEntry> Entries(const CGlobalMidiMappings& table)
{
    std::vector<SEntry> out;
    for (int i = 0; i < table.GetCount(); ++i)
    {
        // Room for 31 characters and the terminator, the longest name the table keeps. It is
        // cleared on every pass, so no text of the previous entry can remain.
        char name[32] = {};
        int16_t controller = 0, channel = 0;
        table.GetMapping(i, name, &controller, &channel);
        out.push_back({name, controller, channel});
    }
    return out;
}
}

// Name and channel together form the key. Channel 1 gets controller 2 and then 7, leaving one
// entry with 7, while channel 0 keeps its own. Remove takes only a name: the first call drops the
// entry of channel 0 and leaves the one of channel 1. Removing an unknown name changes nothing.
TEST(GlobalMidiLearn, AddOverwritesByNameAndChannel)
{
    CGlobalMidiMappings table;
    table.Add("Layer1.Filter1.cut", 1, 0, nullptr);
    table.Add("Layer1.Filter1.cut", 2, 1, nullptr);
    table.Add("Layer1.Filter1.cut", 7, 1, nullptr);
    EXPECT_EQ(Entries(table), (std::vector<SEntry>{{"Layer1.Filter1.cut", 1, 0}, {"Layer1.Filter1.cut", 7, 1}}));
    table.Remove("Layer1.Filter1.cut", nullptr);
    EXPECT_EQ(Entries(table), (std::vector<SEntry>{{"Layer1.Filter1.cut", 7, 1}}));
    table.Remove("absent", nullptr);
    EXPECT_EQ(table.GetCount(), 1);
}

// The full check comes before the search for an entry to overwrite: "p0" is in the table, yet its
// controller stays 1 and does not become 99.
TEST(GlobalMidiLearn, AFullTableIgnoresEveryAdd)
{
    CGlobalMidiMappings table;
    for (int i = 0; i < 32; ++i)
        table.Add(std::string("p").append(std::to_string(i)).c_str(), i + 1, 0, nullptr);
    table.Add("p0", 99, 0, nullptr);
    table.Add("new", 5, 0, nullptr);
    ASSERT_EQ(table.GetCount(), 32);
    EXPECT_EQ(Entries(table)[0].controller, 1);
}

// A name of 40 characters is shortened and still added, not refused.
TEST(GlobalMidiLearn, LongNamesAreCutTo31Characters)
{
    CGlobalMidiMappings table;
    const std::string name(40, 'x');
    table.Add(name.c_str(), 3, 0, nullptr);
    EXPECT_EQ(Entries(table)[0].name, std::string(31, 'x'));
}

// Key 00 loads as it is, 01 is skipped for its controller 0, and 02 lacks a channel and gets 0.
// Key 03 is missing, so loading ends there and 04 is not reached, which leaves two entries.
TEST(GlobalMidiLearn, SettingsFormStopsAtAMissingKeyAndSkipsControllerZero)
{
    CSettingsFile settings("Velmora3", TempPath("settings.txt").c_str());
    settings.SetString("Global Midi Mapping 00", "A.a,1,0");
    settings.SetString("Global Midi Mapping 01", "B.b,0,2");
    settings.SetString("Global Midi Mapping 02", "C.c,3");
    settings.SetString("Global Midi Mapping 04", "D.d,4,4");
    CGlobalMidiMappings table;
    table.Load(&settings);
    EXPECT_EQ(Entries(table), (std::vector<SEntry>{{"A.a", 1, 0}, {"C.c", 3, 0}}));
    // Loading leaves the table marked as changed here, and the save below clears the mark.
    EXPECT_TRUE(table.IsChanged());
    table.Save(&settings);
    EXPECT_FALSE(table.IsChanged());
    // Saving numbers the entries afresh: "C.c" moves from 02 to 01, and the old key 04 is deleted
    // so that no stale mapping is left behind.
    EXPECT_STREQ(settings.GetColumn("Global Midi Mapping 01", 0), "C.c");
    EXPECT_EQ(settings.GetString("Global Midi Mapping 04"), nullptr);
    // Given the settings, Clear deletes the stored keys too and not just the entries in memory.
    table.Clear(nullptr, &settings);
    EXPECT_EQ(settings.GetString("Global Midi Mapping 00"), nullptr);
    EXPECT_EQ(table.GetCount(), 0);
}

// The entries sit at the edges: a name of full length, channel 15, controller 0, which loading
// from settings would skip, and a controller number above 127.
TEST(GlobalMidiLearn, ExportThenImportReproducesTheTable)
{
    CGlobalMidiMappings table;
    table.Add(std::string(31, 'n').c_str(), 74, 15, nullptr);
    table.Add("Master.vol", 0, 0, nullptr);
    table.Add("Layer2.Osc1.pw", 129, 3, nullptr);
    const std::string path = TempPath("export.txt");
    ASSERT_TRUE(table.Export(path.c_str()));
    CGlobalMidiMappings other;
    // An entry that is not in the file shows that a successful import replaces the table instead
    // of adding to it.
    other.Add("old", 1, 1, nullptr);
    ASSERT_TRUE(other.Import(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(Entries(other), Entries(table));
}

// An export over an earlier one on a disk that fills: the export reports the failure and the
// earlier file stays byte for byte, with nothing left beside it.
TEST(GlobalMidiLearn, FailedExportKeepsTheEarlierFile)
{
    // A full table with long names makes the export large enough to run out of space on the small
    // disk.
    CGlobalMidiMappings table;
    for (int i = 0; i < CGlobalMidiMappings::kMaxMappings; ++i)
        table.Add((std::string(24, char('a' + i % 26)) + "." + std::to_string(i)).c_str(), i, i % 16, nullptr);
    const std::filesystem::path disk = testsupport::TestRoot() / "midilearn-disk";
    const std::string earlier(500, 'e');
    // The steps report through their return value: 1 means the export claimed success, 2 that the
    // earlier file changed, 3 that another file was left in the folder, and 0 that all is well.
    const int code = testsupport::RunOnSmallDisk(disk, 1024, [&](bool) {
        const std::filesystem::path path = disk / "export.txt";
        {
            // The inner block closes the stream, so the earlier text is on the disk before the
            // export begins.
            std::ofstream out(path, std::ios::binary);
            out << earlier;
        }
        if (table.Export(path.string().c_str()))
            return 1;
        std::ifstream in(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (after != earlier)
            return 2;
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            if (entry.path() != path)
                return 3;
        return 0;
    });
    EXPECT_EQ(0, code);
}

// A wrong first line, an empty line between mappings and a missing colon each refuse the file. A
// header alone is accepted and leaves the one entry that was there. The fourth case lists two
// mappings, the first without a channel, and is accepted with one entry at the end.
TEST(GlobalMidiLearn, ImportRefusesBrokenFiles)
{
    struct SCase
    {
        const char* text;
        bool result;
        int count; // entries afterwards, starting from one
    };
    const SCase cases[] = {
        {"Something else\nGlobal Midi Mapping 00:A,1,0\n", false, 1},
        {"Velmora Midi Learn\n", true, 1},
        {"Velmora Midi Learn\nGlobal Midi Mapping 00:A,1,0\n\nGlobal Midi Mapping 01:B,2,0\n", false, 1},
        {"Velmora Midi Learn\nGlobal Midi Mapping 00:A,1\nGlobal Midi Mapping 01:B,2,0\r\n", true, 1},
        {"Velmora Midi Learn\nGlobal Midi Mapping 00 A,1,0\n", false, 1},
    };
    for (const SCase& c : cases)
    {
        const std::string path = TempPath("import.txt");
        {
            std::ofstream out(path);
            out << c.text;
        }
        CGlobalMidiMappings table;
        // With one entry present, a refused import that emptied the table would show as a count of
        // 0.
        table.Add("keep", 9, 9, nullptr);
        EXPECT_EQ(table.Import(path.c_str(), nullptr, nullptr), c.result) << c.text;
        EXPECT_EQ(table.GetCount(), c.count) << c.text;
    }
    CGlobalMidiMappings table;
    EXPECT_FALSE(table.Import(TempPath("no-such-file.txt").c_str(), nullptr, nullptr));
}

// A FIFO chosen as the mappings file is refused at once: nothing waits for a writer to come.
TEST(GlobalMidiLearn, ImportRefusesAFifoWithoutWaitingForAWriter)
{
    const std::string path = TempPath("mappings.fifo");
    // mkfifo fails when the path already exists, so a FIFO left by an interrupted run has to go
    // first.
    std::filesystem::remove(path);
    // This check stands before the thread is started: returning from the test with a thread not
    // yet joined would end the whole program.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // A writer comes only if the import is still waiting after a while, so a wait ends as a failure.
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    bool wrote = false;
    // Opening a FIFO for reading normally blocks until a writer opens it. This thread waits up to
    // 20 seconds for the import to return, and only then opens the FIFO itself to release it, so a
    // blocked import fails the test instead of hanging it.
    std::thread writer([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is also checked before waiting, so an import that returns before this
        // thread gets here is not missed.
        if (changed.wait_for(hold, std::chrono::seconds(20), [&] { return returned; }))
            return;
        wrote = true;
        // Opening the FIFO for writing can block in turn. Holding the mutex meanwhile would stop
        // the main thread from setting the flag.
        hold.unlock();
        std::ofstream(path) << "Velmora Midi Learn\n";
    });
    CGlobalMidiMappings table;
    const bool imported = table.Import(path.c_str(), nullptr, nullptr);
    {
        std::lock_guard<std::mutex> hold(lock);
        returned = true;
    }
    changed.notify_all();
    // After the join the writer has finished, so its flag can be read without the mutex.
    writer.join();
    EXPECT_FALSE(wrote) << "the import waited for a writer";
    EXPECT_FALSE(imported);
    std::filesystem::remove(path);
}

// The table passes each change on to the instances in the list it is given; with a null list, as
// in the tests above, only the table changes. The list holds plain pointers, so the instances must
// outlive the calls.
TEST(GlobalMidiLearn, ApplyingBindsAndUnbindsEveryInstance)
{
    CGlobalMidiMappings table;
    CMidiSynthPlugin a(nullptr, 44100, 0), b(nullptr, 44100, 0);
    std::vector<CMidiSynthPlugin*> instances = {&a, &b};
    table.Add("Master.vol", 7, 0, &instances);
    EXPECT_EQ(a.GetMidiBindingCount(), 1);
    EXPECT_EQ(b.GetMidiBindingCount(), 1);
    table.Remove("Master.vol", &instances);
    EXPECT_EQ(a.GetMidiBindingCount(), 0);
    EXPECT_EQ(b.GetMidiBindingCount(), 0);
}

#include "engine/tests/EngineTestSupport.h"

// Adds nothing to the fixture; it gives these tests a suite name of their own, with fresh folders
// and an engine.
class GlobalMidiLearnEngine : public enginetest::EngineFixture
{
};

// Follows a learned controller from the audio block through the engine's queue to the table, the
// bindings of both instances and the settings.
TEST_F(GlobalMidiLearnEngine, ACaptureBindsEveryInstanceAndIsSavedWithTheSettings)
{
    CMidiSynthEngine* engine = StartEngine();
    CMidiSynthPlugin* a = engine->CreateSynthInstance(0);
    CMidiSynthPlugin* b = engine->CreateSynthInstance(1);
    // The block size is set before processing and matches the 64 frames of the buffers below.
    a->SetBlockSize(64, 32);
    a->ArmMidiLearn("mvlm", true);
    std::vector<float> l(64), r(64);
    SMidiEvent cc{};
    // A control change on the first MIDI channel, since the low four bits are 0; data1 is the
    // controller number and data2 its value.
    cc.status = 0xB0;
    cc.data1 = 22;
    cc.data2 = 90;
    a->ProcessBlock(&cc, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // Processing the block only queues the capture. The table and the bindings change in this
    // call, which returns the number applied.
    EXPECT_EQ(engine->ApplyQueuedMidiLearn(), 1);
    EXPECT_EQ(engine->GetGlobalMidiMappingCount(), 1);
    EXPECT_EQ(a->GetMidiBindingCount(), 1);
    // Only the first instance was armed and received the event, yet the second is bound as well.
    EXPECT_EQ(b->GetMidiBindingCount(), 1);
    char name[32] = {};
    int16_t controller = 0, channel = 0;
    engine->GetGlobalMidiMapping(0, name, &controller, &channel);
    EXPECT_STREQ(name, "mvlm");
    EXPECT_EQ(controller, 22);
    engine->SaveGlobalMidiMappings();
    EXPECT_STREQ(GetEngineSettings()->GetColumn("Global Midi Mapping 00", 0), "mvlm");
    engine->RemoveGlobalMidiMapping("mvlm", true);
    EXPECT_EQ(a->GetMidiBindingCount(), 0);
    EXPECT_EQ(b->GetMidiBindingCount(), 0);
    // A new mapping is added first so that clearing has something to unbind.
    engine->AddGlobalMidiMapping("mtun", 7, 0, true);
    engine->ClearGlobalMidiMappings(true);
    EXPECT_EQ(b->GetMidiBindingCount(), 0);
    EXPECT_EQ(engine->GetGlobalMidiMappingCount(), 0);
    engine->RemoveSynthInstance(a);
    engine->RemoveSynthInstance(b);
    StopEngine();
}

// Another running copy (a plug-in beside the standalone) saved a mapping of its own since this
// engine read the settings: the engine's save keeps both, numbered from 00.
TEST_F(GlobalMidiLearnEngine, AMappingAnotherCopySavedStaysWhenTheEngineSavesItsOwn)
{
    CMidiSynthEngine* engine = StartEngine();
    // Writes the settings file, so that the read in the block below finds one.
    engine->SaveAllSettings();
    char path[kMaxPath];
    GetFolderPath(path, sizeof(path), kFolderUserSettingsFile);
    {
        // This object plays the other copy: it reads the same file, puts its mapping under number
        // 00 and writes it back, all without the engine's knowledge.
        CSettingsFile other("Velmora General Settings", path);
        other.MergeKeysAsList("Global Midi Mapping ", 32);
        ASSERT_EQ(other.Read(), 0);
        other.SetString("Global Midi Mapping 00", "Other.x,5,0");
        ASSERT_EQ(other.Write(), 0);
    }
    // The engine's table holds only this mapping, so its own numbering would also begin at 00 and
    // collide with the other copy's entry.
    engine->AddGlobalMidiMapping("mvlm", 22, 0, false);
    engine->SaveAllSettings();
    // A fresh object reads the file again, so the check covers what is on disk and not what the
    // engine has in memory.
    CSettingsFile back("", path);
    ASSERT_EQ(back.Read(), 0);
    std::vector<std::string> names;
    // GetColumn gives null for a missing key, and a string must not be built from null; an empty
    // name makes the comparison fail cleanly instead.
    for (const char* key : {"Global Midi Mapping 00", "Global Midi Mapping 01"})
        names.push_back(back.GetColumn(key, 0) ? back.GetColumn(key, 0) : "");
    // Which of the two gets 00 is left open, so the names are sorted. Capitals sort before small
    // letters, which puts "Other.x" first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Other.x", "mvlm"}));
    // A third key would mean that merging had stored one of the mappings twice.
    EXPECT_EQ(back.GetString("Global Midi Mapping 02"), nullptr);
    StopEngine();
}

class PresetAutoSave : public enginetest::EngineFixture
{
};

TEST_F(PresetAutoSave, TwoSavesWithinAMinuteWriteOnce)
{
    CMidiSynthEngine* engine = StartEngine();
    // With value 2 a second save soon after the first is held back; the test after this one uses
    // value 1, where the limit is a change to the preset.
    engine->SetGlobalSetting(49, 2);
    CMidiSynthPlugin* instance = engine->CreateSynthInstance(0);
    const std::string path = TempPath("autosave.vlpr");
    std::filesystem::remove(path);
    EXPECT_FALSE(instance->AutoSavePresetEdits(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path)); // no unsaved edits
    instance->SetUnsavedEdits(true);
    instance->AutoSavePresetEdits(path.c_str());
    EXPECT_TRUE(std::filesystem::exists(path));
    // The file is deleted so that a second save would show by bringing it back.
    std::filesystem::remove(path);
    instance->AutoSavePresetEdits(path.c_str());
    EXPECT_FALSE(std::filesystem::exists(path));
    engine->RemoveSynthInstance(instance);
    StopEngine();
}

// "Always": a save after a change only, never at every idle pass of an unchanged preset.
TEST_F(PresetAutoSave, AlwaysSavesAfterAChangeOnly)
{
    CMidiSynthEngine* engine = StartEngine();
    engine->SetGlobalSetting(49, 1);
    CMidiSynthPlugin* instance = engine->CreateSynthInstance(0);
    const std::string path = TempPath("always.vlpr");
    std::filesystem::remove(path);
    instance->SetUnsavedEdits(true);
    instance->AutoSavePresetEdits(path.c_str());
    ASSERT_TRUE(std::filesystem::exists(path));
    // The count is taken after the first save, so any file sync during the idle passes below
    // raises it. That also catches a write that leaves no file at the path.
    const int64_t syncs = GetFileSyncCount();
    std::filesystem::remove(path);
    // Nothing sets the unsaved mark again, so the first save must have settled it for all 50
    // passes.
    for (int pass = 0; pass < 50; ++pass)
        instance->AutoSavePresetEdits(path.c_str());
    EXPECT_FALSE(std::filesystem::exists(path)) << "an unchanged preset was saved again";
    EXPECT_EQ(GetFileSyncCount(), syncs);
    engine->RemoveSynthInstance(instance);
    StopEngine();
}

TEST_F(PresetAutoSave, APathTooLongIsNotCutShort)
{
    // Cut to the buffer, the path would name a file that exists in a folder that exists.
    namespace fs = std::filesystem;
    fs::path folder = Root() / "deep";
    // Each step adds a separator and 100 characters. Parts of that length are valid folder names,
    // so the deep folder can really be created.
    while (folder.string().size() < 800)
        folder /= std::string(100, 'd');
    fs::create_directories(folder);
    // The last part adds 300 characters, taking the whole path beyond 1100.
    const std::string path = (folder / std::string(300, 'x')).string();
    CMidiSynthEngine* engine = StartEngine();
    engine->SetGlobalSetting(49, 2);
    CMidiSynthPlugin* instance = engine->CreateSynthInstance(0);
    instance->SetUnsavedEdits(true);
    EXPECT_FALSE(instance->AutoSavePresetEdits(path.c_str()));
    // An empty folder shows that no file was written under a shortened name either.
    EXPECT_TRUE(fs::is_empty(folder));
    engine->RemoveSynthInstance(instance);
    StopEngine();
}
