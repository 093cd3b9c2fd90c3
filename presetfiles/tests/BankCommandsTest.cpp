// The bank commands: the four exports with their staff test and rows, and the import of zipped
// user banks, also of damaged and hostile zips.
#include "presetfiles/tests/BankFixture.h"

#include <random>
#include <zip.h>

#include "content/PresetBank.h"
#include "content/UserManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "foundation/MessageBox.h"
#include "foundation/Zip.h"
#include "presetfiles/BankCommands.h"
#include "samples/SampleData.h"
#include "waves/ResourceFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/Waveform.h"

using namespace banktest;

namespace
{
// The message boxes shown while an object of this class lives.
class CBoxRecorder
{
public:
    // The handler is global, so only one recorder can be active at a time. The destructor clears
    // it rather than restoring an earlier one.
    CBoxRecorder() { SetMessageBoxHandler(&CBoxRecorder::Show, this); }
    ~CBoxRecorder() { SetMessageBoxHandler(nullptr, nullptr); }
    struct SBox
    {
        std::string title, text;
        int icon;
        void* parent;
    };
    std::vector<SBox> boxes;

private:
    static int Show(const SMessageBoxRequest& request, void* context)
    {
        // The handler is a plain function, so the recorder arrives as the context pointer. Null
        // title or text is stored as empty, since a std::string must not be built from null.
        static_cast<CBoxRecorder*>(context)->boxes.push_back(
            {request.title ? request.title : "", request.text ? request.text : "", request.icon, request.parent});
        // Answers at once, so code under test that shows a message is not left waiting for a user.
        return kMessageBoxResultOk;
    }
};

// A dialog that answers with a fixed path (at once, or when the test lets it) and remembers what it
// was asked.
struct SDialog
{
    // Empty by default, so a fresh SDialog acts as a cancelled one.
    std::string answer;
    // When set, Ask keeps the callback in pending and the test decides when Answer runs it.
    // Otherwise the callback runs before Ask's function returns.
    bool held = false;
    int calls = 0;
    std::string title, startFolder, extension, filter;
    FBankPathAnswer pending;
    FAskBankPath Ask()
    {
        // The function holds a pointer to this object, so the SDialog must outlive each command it
        // is passed to.
        return [this](const SBankFileDialog& d, FBankPathAnswer answered) {
            ++calls;
            title = d.title;
            startFolder = d.startFolder ? d.startFolder : "";
            extension = d.extension;
            filter = d.filter;
            if (held)
                pending = std::move(answered);
            else
                answered(answer);
            return true;
        };
    }
    // The held answer comes now.
    void Answer()
    {
        // Taken out before it is called, so each held callback runs once and a second Answer
        // without a new dialog fails the assertion.
        FBankPathAnswer answered = std::move(pending);
        pending = nullptr;
        ASSERT_TRUE(answered) << "no dialog is up";
        answered(answer);
    }
};

// What an export's completion was told: -1 while it was not called.
struct SSaved
{
    // Three values keep "told false" (0) apart from "not told at all" (-1). The staff tests depend
    // on that difference.
    int result = -1;
    FBankSaved Done()
    {
        return [this](bool saved) { result = saved ? 1 : 0; };
    }
};

// The vector is copied into the function, so later changes to the caller's list do not show. The
// presets it points to must still be alive when it is called.
FBrowserList Fixed(std::vector<SPresetInfo*> list)
{
    return [list] { return list; };
}

// A zip of named entries with the given bytes (names as stored, unchecked).
bool MakeZip(const fs::path& zipPath, const std::vector<std::pair<std::string, Bytes>>& entries)
{
    // Goes straight to the zip library, so that tests can store names and entry orders that the
    // exports do not produce.
    int error = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const auto& [name, bytes] : entries)
    {
        // The last argument of zip_source_buffer makes the library free this block, so it must
        // come from malloc. The extra byte keeps the request above zero for an empty entry.
        void* copy = std::malloc(bytes.size() + 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(z, copy, bytes.size(), 1);
        // A successful add passes the source to the archive. After a failed one it still belongs
        // to this function and is freed here before the archive is discarded.
        if (!source || zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
        {
            zip_source_free(source);
            zip_discard(z);
            return false;
        }
    }
    // The library writes the zip file only on closing, so most write errors show up in this
    // result.
    return zip_close(z) == 0;
}

// Gives paths relative to the folder, in a set so that directory order does not matter. Folders
// themselves are not listed, and a missing folder gives an empty set.
std::set<std::string> FilesUnder(const fs::path& folder)
{
    std::set<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            names.insert(fs::relative(e.path(), folder).string());
    return names;
}

// Runs each test against the fixture's engine, presets and output folder. Exports and imports go
// through SDialog objects that answer at once, so the helpers can check a result as soon as the
// command returns. Message boxes are recorded for the whole test.
class BankCommandsTest : public BankFixture
{
protected:
    void SetUp() override
    {
        // The base must run first: it prepares the folders that the destination path is built
        // from.
        BankFixture::SetUp();
        destination = PublicFolder() / "Presets";
    }

    // A user bank zip as the user bank export writes it.
    fs::path ExportUserBank(const std::string& name)
    {
        SDialog dialog;
        dialog.answer = (out / (name + ".vlpb")).string();
        SSaved saved;
        EXPECT_TRUE(SavePresetsAsUserBank(Fixed(List()), dialog.Ask(), saved.Done()));
        // The dialog is not held, so the completion has already run at this point.
        EXPECT_EQ(1, saved.result);
        // The writer removes the loose bank and archive after zipping, so the zip is the file to
        // look for.
        return out / (name + ".zip");
    }

    // The editor's replace dialog answers yes here unless a test says otherwise.
    EBankImportResult Import(const fs::path& zip, const FAskReplaceBank& askReplace = [](const char*) { return true; })
    {
        SDialog dialog;
        dialog.answer = zip.string();
        EBankImportResult result = kBankImportCancelled;
        // Kept apart from result, whose starting value is also a valid answer: a completion that
        // was never called would otherwise look like a cancel.
        bool told = false;
        EXPECT_TRUE(ImportUserBank(dialog.Ask(), parent, "Velmora 3", nullptr, askReplace,
                                   [&](EBankImportResult r, const std::string& path) {
                                       told = true;
                                       result = r;
                                       EXPECT_EQ(zip.string(), path);
                                   }));
        EXPECT_TRUE(told);
        return result;
    }

    bool ManagerLists(const std::string& bankFile, const char* name)
    {
        // Both the name and the bank file must match, since the fixture's own presets have the
        // same names as their copies in an imported bank.
        for (const SPresetInfo* info : GetPresetManager()->GetPresetList(0))
            if (std::strcmp(info->name, name) == 0 && fs::path(info->bankFile) == fs::path(bankFile))
                return true;
        return false;
    }

    bool LibraryHoldsArchiveWaveform(CMyArchive* archive, const char* name)
    {
        for (int i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
        {
            const SArchiveEntry* e = library->GetSingleCycleWaveform(i)->GetArchiveEntry();
            // The archive is compared by pointer, so a waveform of the same name from a loose file
            // or another archive does not count.
            if (e && e->archive == archive && std::strcmp(e->name, name) == 0)
                return true;
        }
        return false;
    }

    // Where the import is expected to put its files.
    fs::path destination;
    // Only its address is used: a distinct non-null value to recognise as the parent window in a
    // recorded message box.
    int windowToken = 0;
    void* parent = &windowToken;
    CBoxRecorder boxes;
};
}  // namespace

// An account outside the staff domain gets false from all three staff exports before a dialog
// starts, while the user bank export works for the same account.
TEST_F(BankCommandsTest, StaffExportsDoNothingForOtherAccounts)
{
    GetUserManager()->SetEmailAddress("someone@example.org");
    using FExport = std::function<bool(const FAskBankPath&, FBankSaved)>;
    const std::vector<SPresetInfo*> list = List();
    // Wrapped to one signature so that the three exports go through exactly the same checks.
    const std::vector<std::pair<std::string, FExport>> exports = {
        {"expansion",
         [&](const FAskBankPath& a, FBankSaved s) { return SavePresetsAsExpansionBank(Fixed(list), a, s); }},
        {"factory",
         [&](const FAskBankPath& a, FBankSaved s) { return SaveFactoryPresetBank(Fixed(list), 1, "VL3", a, s); }},
        {"ios", [&](const FAskBankPath& a, FBankSaved s) { return SaveIosExpansionBank(Fixed(list), a, s); }},
    };
    for (const auto& [what, run] : exports)
    {
        SDialog dialog;
        dialog.answer = (out / (what + ".vlpb")).string();
        SSaved saved;
        EXPECT_FALSE(run(dialog.Ask(), saved.Done())) << what;
        EXPECT_EQ(0, dialog.calls) << what;
        // The completion must not run at all when no dialog was started, so -1 is expected here
        // and not 0.
        EXPECT_EQ(-1, saved.result) << what;
    }
    EXPECT_TRUE(FilesUnder(out).empty());

    // The user bank asks nobody's permission; a cancelled dialog writes nothing.
    SDialog cancelled;
    SSaved cancelledSaved;
    EXPECT_TRUE(SavePresetsAsUserBank(Fixed(list), cancelled.Ask(), cancelledSaved.Done()));
    // An empty path counts as a cancel: the export did start its dialog and returns true, but its
    // completion is told false.
    EXPECT_EQ(0, cancelledSaved.result);
    EXPECT_EQ(1, cancelled.calls);
    EXPECT_EQ("Save Presets as User Bank", cancelled.title);
    EXPECT_EQ("vlpb", cancelled.extension);
    EXPECT_EQ("Velmora Preset Bank", cancelled.filter);
    // The presets folder here is the installation's own: the dialog starts in the user's
    // presets folder, so nothing is offered a place inside the installed data.
    char presetsFolder[kMaxPath] = {}, userPresets[kMaxPath] = {}, installed[kMaxPath] = {};
    GetFolderPath(presetsFolder, kMaxPath, 0);
    GetFolderPath(userPresets, kMaxPath, kFolderUserPresets);
    GetFolderPath(installed, kMaxPath, kFolderData);
    ASSERT_TRUE(IsPathInside(installed, presetsFolder));
    EXPECT_EQ(std::string(userPresets), cancelled.startFolder);
    EXPECT_TRUE(FilesUnder(out).empty());
    // The same account can really export, which shows that the refusals above came from the staff
    // test and not from the setup.
    EXPECT_TRUE(fs::exists(ExportUserBank("Mine")));
}

// Checks that each export writes the kind, tag and format version of its row, read back from the
// bank inside the zip.
TEST_F(BankCommandsTest, StaffExportsWriteTheirRowsBanks)
{
    GetUserManager()->SetEmailAddress("designer@corvaneaudio.com");
    const std::vector<SPresetInfo*> list = List();
    // The seeds of banks written directly by kind: what the factory export's flag must choose.
    auto seedOf = [&](const fs::path& zip, const std::string& member) {
        // One folder per zip, named after it, so banks do not mix. The iOS check at the end opens
        // its bank again from this folder.
        const fs::path folder = out / ("unpacked-" + zip.stem().string());
        EXPECT_TRUE(UnzipInto(zip, folder));
        return ParseBank(ReadBytes(folder / member));
    };
    // The references share tag, version and extension with the factory exports below. The seed is
    // chosen from tag and extension as well as kind, so only the kind is left to make a
    // difference.
    ASSERT_TRUE(WritePresetBank(list, "RefPublic", (out / "RefPublic.vlpb").c_str(), 1, "VL2", 6));
    ASSERT_TRUE(WritePresetBank(list, "RefPrivate", (out / "RefPrivate.vlpb").c_str(), 2, "VL2", 6));
    const uint32_t publicSeed = seedOf(out / "RefPublic.zip", "RefPublic.vlpb").seed;
    const uint32_t privateSeed = seedOf(out / "RefPrivate.zip", "RefPrivate.vlpb").seed;
    // If both kinds had the same seed, the flag checks below would pass whatever the export did.
    ASSERT_NE(publicSeed, privateSeed);

    struct SCase
    {
        uint8_t flag;
        // Flag 0 must give the seed of kind 2 and flag 1 that of kind 1.
        uint32_t seed;
    } cases[] = {{0, privateSeed}, {1, publicSeed}};
    for (const SCase& c : cases)
    {
        SDialog dialog;
        const std::string name = "Factory" + std::to_string(c.flag);
        dialog.answer = (out / (name + ".vlpb")).string();
        SSaved saved;
        ASSERT_TRUE(SaveFactoryPresetBank(Fixed(list), c.flag, "VL2", dialog.Ask(), saved.Done()));
        ASSERT_EQ(1, saved.result);
        EXPECT_EQ("Save Factory Preset Bank", dialog.title);
        const SReadBank bank = seedOf(out / (name + ".zip"), name + ".vlpb");
        EXPECT_EQ(c.seed, bank.seed) << int(c.flag);
        EXPECT_EQ("VL2", bank.tag);
        EXPECT_EQ(6u, bank.version);
        // The bank is named after the chosen file without its extension. As that is not "Factory
        // Presets", the writer produces a zip here.
        EXPECT_EQ(name, bank.bankName);
    }

    SDialog expansion;
    expansion.answer = (out / "Expansion.vlpb").string();
    SSaved expansionSaved;
    ASSERT_TRUE(SavePresetsAsExpansionBank(Fixed(list), expansion.Ask(), expansionSaved.Done()));
    ASSERT_EQ(1, expansionSaved.result);
    EXPECT_EQ("Save Presets as Expansion Bank", expansion.title);
    const SReadBank exp = seedOf(out / "Expansion.zip", "Expansion.vlpb");
    // An expansion bank uses the fixed open seed, so no reference bank is needed for comparison.
    EXPECT_EQ(kBankOpenSeed, exp.seed);
    EXPECT_EQ("VL3", exp.tag);
    EXPECT_EQ(6u, exp.version);

    SDialog ios;
    ios.answer = (out / "Mobile.iosb").string();
    SSaved iosSaved;
    ASSERT_TRUE(SaveIosExpansionBank(Fixed(list), ios.Ask(), iosSaved.Done()));
    ASSERT_EQ(1, iosSaved.result);
    EXPECT_EQ("Save iOS Preset Bank", ios.title);
    EXPECT_EQ("iosb", ios.extension);
    EXPECT_EQ("Velmora iOS Preset Bank", ios.filter);
    // The archive and zip names come from replacing the last four letters, which works for "iosb"
    // just as for "vlpb".
    EXPECT_EQ((std::vector<std::string>{"Mobile.iosb", "Mobile.vlar"}), UnzipList(out / "Mobile.zip"));
    const SReadBank mobile = seedOf(out / "Mobile.zip", "Mobile.iosb");
    EXPECT_EQ(4u, mobile.version);
    // The first payload follows the header and three directory entries: 412 + 9792 = 10204. A bank
    // of version 5 or later has more in both parts, so this also proves the older layout.
    EXPECT_EQ(412u + 3u * 3264u, mobile.entries.at(0).offset);
    CPresetBank reader;
    EXPECT_TRUE(reader.Read((out / "unpacked-Mobile" / "Mobile.iosb").c_str()));
    // A version 4 header has no tag field, so the reader must supply this tag by itself.
    EXPECT_STREQ("VL2", reader.GetEditionTag());
}

// The dialog's answer may come long after it started: what the export writes and whether it may is
// decided then.
TEST_F(BankCommandsTest, ExportsTakeTheBrowserListAndStaffTestWhenTheAnswerComes)
{
    GetUserManager()->SetEmailAddress("designer@corvaneaudio.com");
    struct SCase
    {
        // Doubles as the file name of the export, so each case writes its own zip and can be
        // looked for separately.
        const char* name;
        bool signsOut;  // the staff account signs out while the dialog is up
        std::function<bool(FBrowserList, const FAskBankPath&, FBankSaved)> run;
    } cases[] = {
        {"Later User", true,
         [](FBrowserList l, const FAskBankPath& a, FBankSaved s) { return SavePresetsAsUserBank(l, a, s); }},
        {"Later Expansion", false,
         [](FBrowserList l, const FAskBankPath& a, FBankSaved s) { return SavePresetsAsExpansionBank(l, a, s); }},
        {"Signed Out Expansion", true,
         [](FBrowserList l, const FAskBankPath& a, FBankSaved s) { return SavePresetsAsExpansionBank(l, a, s); }},
        {"Signed Out Factory", true,
         [](FBrowserList l, const FAskBankPath& a, FBankSaved s) { return SaveFactoryPresetBank(l, 1, "VL3", a, s); }},
        {"Signed Out Ios", true,
         [](FBrowserList l, const FAskBankPath& a, FBankSaved s) { return SaveIosExpansionBank(l, a, s); }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Signed in again for each case, because the one before may have signed the account out
        // and the staff exports would then not start.
        GetUserManager()->SetEmailAddress("designer@corvaneaudio.com");
        SDialog dialog;
        dialog.held = true;
        dialog.answer = (out / (std::string(c.name) + ".vlpb")).string();
        // Counts calls of the list function, to show when the export asks for the presets and
        // whether it asks at all.
        int listed = 0;
        SSaved saved;
        ASSERT_TRUE(c.run([&] { ++listed; return List(); }, dialog.Ask(), saved.Done()));
        EXPECT_EQ(1, dialog.calls);
        EXPECT_EQ(0, listed) << "the list was taken before the answer came";
        // While the dialog is up the completion has not been called, and the next check shows that
        // no zip has been written either.
        EXPECT_EQ(-1, saved.result);
        EXPECT_FALSE(fs::exists(out / (std::string(c.name) + ".zip")));
        if (c.signsOut)
            GetUserManager()->SetEmailAddress("someone@example.org");
        // Signing out stops the staff exports but not the user bank, so the first case may still
        // write.
        const bool mayWrite = !c.signsOut || std::string(c.name) == "Later User";
        dialog.Answer();
        // A refusal after the dialog is reported as false (0). That differs from a refusal before
        // it, where the completion is never called.
        EXPECT_EQ(mayWrite ? 1 : 0, saved.result);
        // The staff test comes before the list is taken: a refused export does not ask for the
        // presets.
        EXPECT_EQ(mayWrite ? 1 : 0, listed);
        EXPECT_EQ(mayWrite, fs::exists(out / (std::string(c.name) + ".zip")));
    }
}

// Follows a bank through export and import: its two files, its presets in the manager and its
// archive's waveform in the library, then the same again after a second import over the first.
TEST_F(BankCommandsTest, ImportedBankIsListedAndItsArchiveRegistered)
{
    const fs::path zip = ExportUserBank("Shared Sounds");
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_EQ(kBankImportDone, Import(zip));
    EXPECT_TRUE(boxes.boxes.empty());
    // Just these two files may appear, so nothing else from the import is left in the folder.
    EXPECT_EQ((std::set<std::string>{"Shared Sounds.vlpb", "Shared Sounds.vlar"}), FilesUnder(destination));
    const std::string bankFile = (destination / "Shared Sounds.vlpb").string();
    for (const char* name : {"Plain", "Ramp Lead", "Hit Keys"})
        EXPECT_TRUE(ManagerLists(bankFile, name)) << name;
    CMyArchive* archive = library->FindArchive((destination / "Shared Sounds.vlar").c_str());
    ASSERT_NE(nullptr, archive);
    // Finding the archive is not enough: the waveform must be in the library and point to this
    // very archive.
    EXPECT_TRUE(LibraryHoldsArchiveWaveform(archive, "Ramp.vlwf"));

    // Imported again with other content: the lists follow the new bank.
    infos.erase(infos.begin());
    const fs::path again = ExportUserBank("Shared Sounds");
    // The files exist already, so this import passes only because the helper's replace dialog says
    // yes.
    EXPECT_EQ(kBankImportDone, Import(again));
    EXPECT_NE(nullptr, library->FindArchive((destination / "Shared Sounds.vlar").c_str()));
    EXPECT_FALSE(ManagerLists(bankFile, "Plain"));
    EXPECT_TRUE(ManagerLists(bankFile, "Ramp Lead"));
}

// Cycle 0 of a waveform as loaded now.
std::vector<float> FirstCycle(CSingleCycleWaveform* waveform)
{
    // Without loading first there may be no frames to read. An empty result stands for a waveform
    // that has none.
    waveform->Load();
    if (waveform->GetFrameCount() < 1 || !waveform->GetFrame(0) || !waveform->GetFrame(0)->GetCycle(0))
        return {};
    const float* cycle = waveform->GetFrame(0)->GetCycle(0);
    // A copy of the 2048 samples, so it can still be compared after the library has changed.
    return std::vector<float>(cycle, cycle + 2048);
}

// Imports two archives of the same name whose members share names but not content. New lookups
// must find the second archive's data, while objects taken from the first keep theirs.
TEST_F(BankCommandsTest, ReimportedArchiveReplacesTheOneTheLibraryHolds)
{
    const fs::path source = ExportUserBank("Source");
    ASSERT_TRUE(UnzipInto(source, out / "unpacked"));
    // Both zips carry this same valid bank, so only the archives differ between the two imports.
    const Bytes bank = ReadBytes(out / "unpacked" / "Source.vlpb");
    const fs::path factory = fs::path(VELMORA_SOURCE_DIR) / "data/Resources/FactoryWaveforms/Default";

    // The same member names with other content: a saw first, a square (and a new triangle) then.
    struct SMember
    {
        const char* name;
        fs::path from;
        int frames;  // of a sample; 0 for a waveform
    };
    auto archive = [&](const std::string& tag, const std::vector<SMember>& members) {
        // Each archive is built in a folder of its own, since the two use the same member and
        // archive file names.
        const fs::path folder = out / tag;
        fs::create_directories(folder);
        CMyArchive made((folder / "Swap.vlar").c_str(), 0);
        for (const SMember& m : members)
        {
            const fs::path file = folder / m.name;
            if (m.frames > 0)
                WriteBytes(file, MakeWave(m.frames));
            else
                fs::copy_file(m.from, file);
            EXPECT_TRUE(made.AddFile(file.c_str(), m.frames > 0 ? kArchiveKindSample : kArchiveKindSingleCycleWave,
                                     m.frames > 0 ? "Samples" : "Waveforms", 0));
        }
        EXPECT_TRUE(made.Save());
        // Returned as bytes, both to go into a zip and to be compared with the imported file
        // later.
        return ReadBytes(folder / "Swap.vlar");
    };
    // "Swap Wave" changes from a saw to a square and "Swap Hit" from 1000 to 3000 frames. "Added
    // Wave" is only in the second archive.
    const Bytes first = archive("first", {{"Swap Wave.vlwf", factory / "Saw.vlwf", 0}, {"Swap Hit.wav", {}, 1000}});
    const Bytes second = archive("second", {{"Swap Wave.vlwf", factory / "Sqr.vlwf", 0},
                                            {"Added Wave.vlwf", factory / "Tri.vlwf", 0},
                                            {"Swap Hit.wav", {}, 3000}});
    ASSERT_GT(first.size(), 0u);
    ASSERT_NE(first.size(), second.size());
    // The waves as read from loose files, apart from any archive.
    CSingleCycleWaveform sawFile(0, "Saw", "", library, (factory / "Saw.vlwf").c_str(), 0);
    CSingleCycleWaveform squareFile(0, "Sqr", "", library, (factory / "Sqr.vlwf").c_str(), 0);
    const std::vector<float> saw = FirstCycle(&sawFile);
    const std::vector<float> square = FirstCycle(&squareFile);
    ASSERT_EQ(2048u, saw.size());
    // Two equal waves would make the later comparisons meaningless.
    ASSERT_NE(saw, square);

    const std::string archivePath = (destination / "Swap.vlar").string();
    // The zip bears the name of its members: an archive named unlike its zip would be imported but
    // not registered.
    ASSERT_TRUE(MakeZip(out / "first" / "Swap.zip", {{"Swap.vlpb", bank}, {"Swap.vlar", first}}));
    ASSERT_EQ(kBankImportDone, Import(out / "first" / "Swap.zip"));
    const int oldIndex = library->FindSingleCycleWaveformByName("Swap Wave");
    ASSERT_GE(oldIndex, 0);
    CSingleCycleWaveform* old = library->GetSingleCycleWaveform(oldIndex);
    EXPECT_EQ(saw, FirstCycle(old));  // loaded: in use by a preset from now on
    // Shows that "Added Wave" is not in the library from elsewhere, so finding it later proves
    // that the second archive was read.
    EXPECT_LT(library->FindSingleCycleWaveformByName("Added Wave"), 0);
    CSampleData* oldHit = library->FindSample("Swap Hit.wav");
    ASSERT_NE(nullptr, oldHit);
    ASSERT_NE(nullptr, oldHit->GetArchiveEntry());
    // A 44-byte WAV header and two bytes per frame: 2044 bytes here, and 6044 for the 3000 frames
    // of the second archive.
    EXPECT_EQ(44 + 1000 * 2, oldHit->GetArchiveEntry()->size);

    ASSERT_TRUE(MakeZip(out / "second" / "Swap.zip", {{"Swap.vlpb", bank}, {"Swap.vlar", second}}));
    ASSERT_EQ(kBankImportDone, Import(out / "second" / "Swap.zip"));
    EXPECT_TRUE(boxes.boxes.empty());
    // The archive on disk is the new one byte for byte, even though waveforms from the old one are
    // still in use.
    EXPECT_EQ(second, ReadBytes(destination / "Swap.vlar"));
    // No staging folder left behind.
    EXPECT_EQ((std::set<std::string>{"Swap.vlpb", "Swap.vlar"}), FilesUnder(destination));

    CMyArchive* current = library->FindArchive(archivePath.c_str());
    ASSERT_NE(nullptr, current);
    const int newIndex = library->FindSingleCycleWaveformByName("Swap Wave");
    ASSERT_GE(newIndex, 0);
    // The old waveform keeps its index, so the new one needs another. The lookup by name must lead
    // to the new one.
    EXPECT_NE(oldIndex, newIndex);
    CSingleCycleWaveform* replaced = library->GetSingleCycleWaveform(newIndex);
    ASSERT_NE(nullptr, replaced->GetArchiveEntry());
    // The entry must belong to the archive now registered, not to the earlier one that had the
    // same path.
    EXPECT_EQ(current, replaced->GetArchiveEntry()->archive);
    EXPECT_EQ(square, FirstCycle(replaced));
    EXPECT_GE(library->FindSingleCycleWaveformByName("Added Wave"), 0);
    CSampleData* hit = library->FindSample("Swap Hit.wav");
    ASSERT_NE(nullptr, hit);
    ASSERT_NE(nullptr, hit->GetArchiveEntry());
    EXPECT_EQ(current, hit->GetArchiveEntry()->archive);
    EXPECT_EQ(44 + 3000 * 2, hit->GetArchiveEntry()->size);

    // What was in use from the old archive stays whole.
    EXPECT_EQ(old, library->GetSingleCycleWaveform(oldIndex));
    // FirstCycle calls Load again, so the saw must survive a repeated load although its archive
    // file has been replaced on disk.
    EXPECT_EQ(saw, FirstCycle(old));
    EXPECT_EQ(44 + 1000 * 2, oldHit->GetArchiveEntry()->size);

    // The browser lists the replaced resources once.
    std::vector<CResourceFile*> entries;
    library->FilterResourceFiles(entries, "", "", false, true, true, true, true, true);
    int swapWaves = 0;
    for (const CResourceFile* entry : entries)
        swapWaves += std::strcmp(entry->GetName(), "Swap Wave") == 0;
    // The old waveform is still in the library under this name, so the count is 1 only if the
    // listing leaves it out.
    EXPECT_EQ(1, swapWaves);
}

// The lists of the running manager could come from the import itself. After a restart they must
// come from the files in the folder.
TEST_F(BankCommandsTest, ImportedBankIsListedAfterARestart)
{
    const fs::path zip = ExportUserBank("Kept Sounds");
    ASSERT_EQ(kBankImportDone, Import(zip));
    const std::string bankFile = (destination / "Kept Sounds.vlpb").string();
    ASSERT_TRUE(ManagerLists(bankFile, "Ramp Lead"));
    StopEngine();
    ASSERT_NE(nullptr, StartEngine(44100));
    // Fetched again, because the pointer from before belonged to the engine that was stopped.
    library = GetWaveTableManager();
    ASSERT_NE(nullptr, GetPresetManager());
    for (const char* name : {"Plain", "Ramp Lead", "Hit Keys"})
        EXPECT_TRUE(ManagerLists(bankFile, name)) << name;
}

// Goes through the zips that the import accepts or turns down by the number, order and names of
// their entries, and ends with a cancelled dialog.
TEST_F(BankCommandsTest, ZipCheckDecidesWhatIsImported)
{
    // Supplies a valid bank and archive; the cases below repack these bytes under other names.
    const fs::path zip = ExportUserBank("Source");
    const fs::path unpacked = out / "unpacked";
    ASSERT_TRUE(UnzipInto(zip, unpacked));
    const Bytes bank = ReadBytes(unpacked / "Source.vlpb");
    const Bytes archive = ReadBytes(unpacked / "Source.vlar");

    // Archive first, bank second.
    ASSERT_TRUE(MakeZip(out / "Reversed.zip", {{"Reversed.vlar", archive}, {"Reversed.vlpb", bank}}));
    EXPECT_EQ(kBankImportDone, Import(out / "Reversed.zip"));
    // The bank and archive are recognised by their names and not by their place in the zip.
    EXPECT_NE(nullptr, library->FindArchive((destination / "Reversed.vlar").c_str()));

    // Three entries: refused with the message, nothing written.
    const std::set<std::string> before = FilesUnder(destination);
    ASSERT_TRUE(MakeZip(out / "Three.zip", {{"Three.vlpb", bank}, {"Three.vlar", archive}, {"Extra.vlar", archive}}));
    EXPECT_EQ(kBankImportRefused, Import(out / "Three.zip"));
    // A refused zip brings up exactly one message. The box's parent must be the window pointer
    // that the test passed in.
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Zip file does not contain Velmora 3 preset bank", boxes.boxes[0].text);
    EXPECT_EQ("Velmora 3", boxes.boxes[0].title);
    EXPECT_EQ(kMessageBoxIconInformation, boxes.boxes[0].icon);
    EXPECT_EQ(parent, boxes.boxes[0].parent);
    EXPECT_EQ(before, FilesUnder(destination));

    // A bank named unlike its zip: imported, its archive not registered.
    ASSERT_TRUE(MakeZip(out / "Renamed.zip", {{"Mine.vlpb", bank}, {"Mine.vlar", archive}}));
    EXPECT_EQ(kBankImportDone, Import(out / "Renamed.zip"));
    EXPECT_TRUE(fs::exists(destination / "Mine.vlpb"));
    EXPECT_TRUE(fs::exists(destination / "Mine.vlar"));
    // The archive to register is looked for under the zip's name, and there is no "Renamed.vlar".
    // The bank needs no such match and is listed all the same.
    EXPECT_EQ(nullptr, library->FindArchive((destination / "Mine.vlar").c_str()));
    EXPECT_TRUE(ManagerLists((destination / "Mine.vlpb").string(), "Ramp Lead"));

    // Cancelled: nothing at all.
    SDialog cancelled;
    // Not a value of the result type, so a completion that was not called cannot pass for a
    // cancel.
    int cancelledResult = -1;
    // No replace question is given: a cancelled dialog ends before it could be asked.
    EXPECT_TRUE(ImportUserBank(cancelled.Ask(), parent, "Velmora 3", nullptr, nullptr,
                               [&](EBankImportResult r, const std::string& path) {
                                   cancelledResult = r;
                                   EXPECT_EQ("", path);
                               }));
    EXPECT_EQ(kBankImportCancelled, cancelledResult);
    EXPECT_EQ("Import User Bank", cancelled.title);
    EXPECT_EQ("zip", cancelled.extension);
    EXPECT_EQ("Zip archive", cancelled.filter);
}

// One of two entries fails to extract. The other one must still be written and registered, with
// one warning shown.
TEST_F(BankCommandsTest, FailedExtractionIsReportedAndTheListsRebuilt)
{
    const fs::path zip = ExportUserBank("Blocked");
    // A folder where the bank file should go: that entry cannot be written.
    fs::create_directories(destination / "Blocked.vlpb" / "inside");
    EXPECT_EQ(kBankImportIncomplete, Import(zip));
    ASSERT_EQ(1u, boxes.boxes.size());
    // The warning names the zip, so the user can tell which import it is about.
    EXPECT_NE(std::string::npos, boxes.boxes[0].text.find("Blocked.zip"));
    EXPECT_EQ(kMessageBoxIconWarning, boxes.boxes[0].icon);
    // The archive was written and registered all the same.
    EXPECT_NE(nullptr, library->FindArchive((destination / "Blocked.vlar").c_str()));
}

// Imports zips with entry names that point elsewhere, then damaged copies of a good zip. Results
// matter only for the first group; for the damaged copies the test asks that the import returns
// and leaves nothing outside.
TEST_F(BankCommandsTest, HostileZipsStayInsideTheDestination)
{
    const fs::path zip = ExportUserBank("Good");
    const Bytes good = ReadBytes(zip);
    // A folder beside the destination that stays empty, so a single file in it shows that an entry
    // got out.
    const fs::path outside = Root() / "outside";
    fs::create_directories(outside);
    const Bytes small = {'x', 'y', 'z'};

    // Names that climb out or are absolute (aimed at a folder of this test), and a large entry.
    ASSERT_TRUE(MakeZip(out / "Climb.zip", {{"../outside/Climb.vlpb", small}, {"../../Climb.vlar", small}}));
    ASSERT_TRUE(MakeZip(out / "Absolute.zip",
                        {{(outside / "Absolute.vlpb").string(), small}, {(outside / "Absolute.vlar").string(), small}}));
    // The first name climbs out after entering "sub", while the second stays inside. The import is
    // therefore incomplete, but the second entry is still written.
    ASSERT_TRUE(MakeZip(out / "Nested.zip", {{"sub/../../../outside/Nested.vlpb", small}, {"sub/Nested.vlar", small}}));
    // Eight mebibytes of zeros, 8388608 bytes, pack into a very small zip entry. Its names are in
    // order, so this import must finish.
    ASSERT_TRUE(MakeZip(out / "Large.zip", {{"Large.vlpb", Bytes(size_t(8) << 20, 0)}, {"Large.vlar", small}}));
    struct SCase
    {
        const char* zip;
        EBankImportResult result;  // an entry skipped for its name makes the import incomplete
    } cases[] = {{"Climb.zip", kBankImportIncomplete},
                 {"Absolute.zip", kBankImportIncomplete},
                 {"Nested.zip", kBankImportIncomplete},
                 {"Large.zip", kBankImportDone}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.zip);
        boxes.boxes.clear();
        EXPECT_EQ(c.result, Import(out / c.zip));
        // An incomplete import shows one message and a finished one shows none.
        EXPECT_EQ(c.result == kBankImportIncomplete ? 1u : 0u, boxes.boxes.size());
        EXPECT_TRUE(FilesUnder(outside).empty());
    }
    // The large entry must arrive at its full length, not cut at some buffer size.
    EXPECT_EQ(int64_t(8) << 20, int64_t(fs::file_size(destination / "Large.vlpb")));
    EXPECT_TRUE(fs::exists(destination / "sub" / "Nested.vlar"));

    // Truncated and mutated copies of a good zip: refused or imported in part, never a crash and
    // never a file outside.
    std::mt19937 random(36);
    // From an empty file, through cuts at or inside the first entry's 30-byte header and in the
    // middle, to the loss of the 22-byte end record and of just the last byte.
    for (size_t cut : {size_t(0), size_t(10), size_t(30), good.size() / 2, good.size() - 22, good.size() - 1})
    {
        WriteBytes(out / "Cut.zip", Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
        // The result is ignored because it depends on the damage. Import still checks that the
        // completion ran and was given the right path.
        Import(out / "Cut.zip");
    }
    for (int n = 0; n < 40; ++n)
    {
        // Starts from the good zip in each round, so the damage stays at eight bytes and does not
        // pile up.
        Bytes mutated = good;
        for (int k = 0; k < 8; ++k)
            mutated[random() % mutated.size()] = uint8_t(random());
        WriteBytes(out / "Mutated.zip", mutated);
        Import(out / "Mutated.zip");
    }
    EXPECT_TRUE(FilesUnder(outside).empty());
    // Searches the whole test root, since the second name in Climb.zip does not aim at the outside
    // folder. The zip itself does not match because its extension differs.
    for (const std::string& f : FilesUnder(Root()))
        EXPECT_EQ(std::string::npos, f.find("Climb.vl")) << f;
}

// Replacing an installed bank of the same name needs the caller's yes; without a dialog, or with
// a no, nothing is written. Of four entries only the bank and the archive the check looked at
// are taken.
TEST_F(BankCommandsTest, ReplacingNeedsTheCallersYesAndOnlyThePairIsTaken)
{
    const fs::path zip = ExportUserBank("Mine");
    ASSERT_EQ(kBankImportDone, Import(zip));
    // Kept to show after both refusals that the installed files still have their old content.
    const Bytes bank = ReadBytes(destination / "Mine.vlpb");
    const Bytes archive = ReadBytes(destination / "Mine.vlar");
    const std::set<std::string> before = FilesUnder(destination);

    // The new zip must have the same name as the one exported above, so it needs another folder.
    const fs::path other = out / "other";
    fs::create_directories(other);
    // Three bytes that are no real bank are enough, since both imports must be refused before
    // anything is written.
    ASSERT_TRUE(MakeZip(other / "Mine.zip", {{"Mine.vlpb", {'n', 'e', 'w'}}, {"Mine.vlar", {'n', 'e', 'w'}}}));
    std::vector<std::string> asked;
    // A null function means there is nobody to ask, and that counts as a no.
    EXPECT_EQ(kBankImportRefused, Import(other / "Mine.zip", nullptr));
    EXPECT_EQ(kBankImportRefused, Import(other / "Mine.zip", [&](const char* path) {
                  asked.push_back(path);
                  return false;
              }));
    // Both files of the pair exist already, yet the question comes once, about the bank. After the
    // no, the archive is not asked about.
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(fs::path(asked[0]).filename(), "Mine.vlpb");
    EXPECT_TRUE(ReadBytes(destination / "Mine.vlpb") == bank);
    EXPECT_TRUE(ReadBytes(destination / "Mine.vlar") == archive);
    EXPECT_EQ(before, FilesUnder(destination));

    // Four entries: the second and fourth are not the user bank's and stay in the zip.
    const fs::path unpacked = out / "unpacked-four";
    ASSERT_TRUE(UnzipInto(zip, unpacked));
    // The wanted pair sits in first and third place, with a foreign file between them and a second
    // bank at the end.
    ASSERT_TRUE(MakeZip(out / "Four.zip", {{"Four.vlpb", ReadBytes(unpacked / "Mine.vlpb")},
                                           {"run-me.sh", {'x'}},
                                           {"Four.vlar", ReadBytes(unpacked / "Mine.vlar")},
                                           {"Other.vlpb", {'y'}}}));
    // Leaving the two other entries in the zip does not make the import incomplete.
    EXPECT_EQ(kBankImportDone, Import(out / "Four.zip"));
    EXPECT_TRUE(fs::exists(destination / "Four.vlpb"));
    EXPECT_TRUE(fs::exists(destination / "Four.vlar"));
    EXPECT_FALSE(fs::exists(destination / "run-me.sh"));
    // A file with the bank's own extension is left out too: only the bank that the zip check
    // looked at is taken.
    EXPECT_FALSE(fs::exists(destination / "Other.vlpb"));
}
