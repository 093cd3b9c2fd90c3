// The sample editor's imports through the file selector and drops, run by real batches whose end
// the dialog handles: an sfz among the chosen files wins; samples become regions as one history
// entry; files are copied into the map's resolved folder unless they lie there already; damaged
// WAV and sfz files never crash. The library of maps with its menu, buttons and random pick; the
// sample list of the map's folder and a sample set on a region as one undoable entry.
#include "gui/editors/tests/SampleEditorDialogTestFixture.h"
#include "foundation/SearchPath.h"

#include <algorithm>
#include <random>

#include "gui/controls/DropdownVariants.h"
#include "gui/editors/tests/MutatedFiles.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "samples/SampleData.h"

using namespace sampleeditortest;

namespace
{
class SampleEditorDialogImportTest : public SampleEditorDialogFixture
{
protected:
    // The oscillator plays a map of its own that holds no region.
    void PlayEmptyMap()
    {
        osc->GetParameter(39)->SetValue(7.0f, false, true);
        auto* empty = new CSfzFile(library, static_cast<CSfzFile*>(nullptr), true);
        CWaveformParameter::KeepUnlistedResource(empty);
        Wave()->SetResource(empty, true);
        ASSERT_TRUE(empty->IsEmpty());
    }
    int FileCount(const fs::path& folder) const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }
    std::vector<std::string> SampleNames() const
    {
        std::vector<std::string> names;
        for (int g = 0; Edited() && g < Edited()->GetGroupCount(); ++g)
            for (int i = 0; i < Edited()->GetGroup(g)->GetRegionCount(); ++i)
                names.emplace_back(Edited()->GetGroup(g)->GetRegion(i)->GetSampleName());
        return names;
    }
};

// Chooses the row of the shown menu whose text is given and keeps every row's text and id.
struct SMenuChoice
{
    explicit SMenuChoice(std::string pick) : text(std::move(pick))
    {
        VSTGUI::PlatformHooks::menuHandler() = [this](const VSTGUI::CNativeMenu& menu) {
            rows.clear();
            Collect(menu.rows, "");
            ++shown;
            for (const auto& r : rows)
                if (r.first == text)
                    return r.second;
            return -1;
        };
    }
    ~SMenuChoice() { VSTGUI::PlatformHooks::menuHandler() = nullptr; }
    void Collect(const std::vector<VSTGUI::CNativeMenu::Row>& list, const std::string& prefix)
    {
        for (const auto& row : list)
        {
            if (row.hasSubmenu)
                Collect(row.submenu, prefix + row.text + "\\");
            else if (!row.separator)
                rows.emplace_back(prefix + row.text, row.id);
        }
    }
    std::string text;
    std::vector<std::pair<std::string, int32_t>> rows;
    int shown = 0;
};
}  // namespace

TEST_F(SampleEditorDialogImportTest, AnSfzAmongTheChosenFilesIsLoadedAloneAndTheWaveIsNotImported)
{
    const int index = AddLibraryMap("base", "<region> sample=a.wav key=60\r\n", {{"a.wav", 2000}});
    PlayMap(index);
    const fs::path other = Folder("other");
    WriteWav(other / "loose.wav", 1000);
    WriteWav(other / "kit tone.wav", 3000);
    std::ofstream(other / "KIT.SFZ") << "<region> sample=kit tone.wav lokey=40 hikey=50\r\n"
                                        "<region> sample=kit tone.wav lokey=51 hikey=70\r\n";
    ASSERT_TRUE(dialog->Bind(Wave()));
    const int before = HistoryCount();
    SFileSelectorAnswer answer({(other / "loose.wav").string(), (other / "KIT.SFZ").string()});
    dialog->ImportFiles("/start here");
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(answer.title, "Select wav/aif/sfz file(s) to import");
    EXPECT_EQ(answer.folder, "/start here");
    EXPECT_TRUE(answer.multiple);
    EXPECT_EQ(answer.extensions, (std::vector<std::string> {"wav", "aif", "sfz", "flac"}));
    EXPECT_EQ(dialog->GetSfzIndex(), 1);
    ASSERT_TRUE(Await());
    const int loaded = library->FindSfzFileIndexByPath((other / "KIT.SFZ").string().c_str(), false);
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(dialog->GetLibraryIndex(), loaded);
    EXPECT_EQ(Wave()->GetResource(), Edited());
    EXPECT_EQ(SampleNames(), (std::vector<std::string> {"kit tone.wav", "kit tone.wav"}));
    EXPECT_TRUE(dialog->GetImportedPaths().empty());
    // A new map starts a new history.
    EXPECT_LE(HistoryCount(), before);
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
}

TEST_F(SampleEditorDialogImportTest, ACancelledSelectionChangesNothingAndStartsNoBatch)
{
    PlayEmptyMap();
    SFileSelectorAnswer answer({});
    ASSERT_TRUE(dialog->Bind(Wave()));
    // An empty map asks for files at once, starting in the user's samples folder.
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(fs::path(answer.folder).filename(), "Samples");
    EXPECT_FALSE(manager->IsBatchActive());
    EXPECT_TRUE(dialog->GetImportedPaths().empty());
    EXPECT_TRUE(Edited()->IsEmpty());
}

// Samples chosen for an empty map: the map's folder becomes theirs, nothing is copied, and the
// regions arrive as one undoable entry.
TEST_F(SampleEditorDialogImportTest, SamplesImportedIntoAnEmptyMapBecomeRegionsAsOneEntry)
{
    PlayEmptyMap();
    const fs::path folder = Folder("piano");
    WriteWav(folder / "piano C3.wav", 2000);
    WriteWav(folder / "piano G3.wav", 2000);
    SFileSelectorAnswer answer({(folder / "piano C3.wav").string(), (folder / "piano G3.wav").string()});
    ASSERT_TRUE(dialog->Bind(Wave()));
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(fs::path(dialog->GetSampleFolder()), folder);
    ASSERT_TRUE(Await());
    EXPECT_EQ(FileCount(folder), 2);
    ASSERT_NE(dialog->GetCurrentGroup(), nullptr);
    EXPECT_EQ(dialog->GetCurrentGroup()->GetRegionCount(), 2);
    EXPECT_EQ(HistoryCount(), 1);
    EXPECT_EQ(dialog->GetSampleList(), (std::vector<std::string> {"piano C3.wav", "piano G3.wav"}));
    ASSERT_TRUE(dialog->Undo());
    EXPECT_EQ(dialog->GetCurrentGroup()->GetRegionCount(), 0);
    ASSERT_TRUE(dialog->Redo());
    EXPECT_EQ(dialog->GetCurrentGroup()->GetRegionCount(), 2);
}

// Where imported samples go: the map's resolved folder, whether its default path is absolute or
// relative, and a folder whose name only begins like the map's is another folder.
TEST_F(SampleEditorDialogImportTest, ImportedSamplesAreCopiedIntoTheMapsResolvedFolderUnlessTheyLieThere)
{
    struct SCase
    {
        const char* what;
        std::string mapText;
        std::string sampleFolder;  // below the map's folder
        std::string sourceFolder;  // below the test's folder
        bool copied;
    };
    const SCase cases[] = {
        {"from another folder", "<region> sample=a.wav key=60\r\n", "", "elsewhere", true},
        {"from a folder whose name starts with the map's", "<control> default_path=samples\r\n"
                                                             "<region> sample=a.wav key=60\r\n",
         "samples", "kit/samples old", true},
        {"into a relative default path", "<control> default_path=samples\r\n<region> sample=a.wav key=60\r\n",
         "samples", "far away", true},
        {"from the map's own folder", "<region> sample=a.wav key=60\r\n", "", "kit", false},
    };
    int round = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string name = "kit";
        const fs::path home = Folder("case" + std::to_string(round++));
        const fs::path mapFolder = home / name;
        fs::create_directories(mapFolder / c.sampleFolder);
        WriteWav(mapFolder / c.sampleFolder / "a.wav", 1500);
        std::ofstream(mapFolder / "kit.sfz") << c.mapText;
        auto* refresh = new CRefreshFilesTask(library->GetSampleSearchPaths(), mapFolder.string().c_str(), manager, true);
        refresh->SetLibrary(library);
        ASSERT_TRUE(tasks_test::RunBatch(*manager, {refresh}));
        const int index = library->FindSfzFileIndexByPath((mapFolder / "kit.sfz").string().c_str(), false);
        ASSERT_GE(index, 0);
        PlayMap(index);
        ASSERT_TRUE(dialog->Bind(Wave()));
        const fs::path target = mapFolder / c.sampleFolder;
        EXPECT_TRUE(fs::equivalent(fs::path(dialog->GetSampleFolder()), target)) << dialog->GetSampleFolder();
        const fs::path source = home / c.sourceFolder;
        fs::create_directories(source);
        const std::string file = "new " + std::to_string(round) + ".wav";
        WriteWav(source / file, 1200);
        const int before = FileCount(target);
        SFileSelectorAnswer answer({(source / file).string()});
        dialog->ImportFiles(nullptr);
        ASSERT_TRUE(Await());
        EXPECT_EQ(FileCount(target), before + (c.copied ? 1 : 0));
        EXPECT_TRUE(fs::exists(target / file));
        EXPECT_EQ(dialog->GetCurrentGroup()->GetRegionCount(), 2);
        dialog->Close();
    }
}

// A second import while the first runs: each batch keeps its own paths and regions.
TEST_F(SampleEditorDialogImportTest, ASecondImportNeverSharesTheFirstBatchsData)
{
    const int index = AddLibraryMap("base", "<region> sample=a.wav key=60\r\n", {{"a.wav", 2000}});
    PlayMap(index);
    ASSERT_TRUE(dialog->Bind(Wave()));
    const fs::path folder = testsupport::TestRoot() / "base";
    WriteWav(folder / "one.wav", 800);
    WriteWav(folder / "two.wav", 900);
    dialog->ImportDroppedSamples({(folder / "one.wav").string()}, 2, 40, 1);
    EXPECT_EQ(dialog->GetImportedPaths(), (std::vector<std::string> {(folder / "one.wav").string()}));
    dialog->ImportDroppedSamples({(folder / "two.wav").string()}, 2, 50, 1);
    ASSERT_TRUE(Await());
    // The first batch lands with its own file whether it had ended when the second came (which
    // then ran too) or was still running (which refused the second).
    const std::vector<std::string> names = SampleNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "one.wav"), 1);
    EXPECT_LE(std::count(names.begin(), names.end(), "two.wav"), 1);
    EXPECT_TRUE(dialog->GetImportedPaths().empty());
    // Closing while nothing runs leaves nothing behind that a later batch could reach.
    dialog->Close();
    EXPECT_FALSE(manager->IsBatchActive());
}

TEST_F(SampleEditorDialogImportTest, MutatedWaveAndSfzImportsNeverCrash)
{
    const int index = AddLibraryMap("base", "<region> sample=a.wav key=60\r\n", {{"a.wav", 2000}});
    PlayMap(index);
    ASSERT_TRUE(dialog->Bind(Wave()));
    const fs::path folder = testsupport::TestRoot() / "base";
    const fs::path bad = Folder("mutated");
    WriteWav(bad / "good.wav", 700, 2);
    std::ofstream(bad / "good.sfz") << "<control> default_path=./\r\n<global> volume=-3\r\n<group> lovel=1 hivel=90\r\n"
                                       "<region> sample=good.wav lokey=30 hikey=50 pitch_keycenter=40 loop_mode=loop_"
                                       "continuous loop_start=10 loop_end=600 offset=5 end=650\r\n";
    const std::vector<char> wav = editorstest::ReadBytes(bad / "good.wav");
    const std::vector<char> sfz = editorstest::ReadBytes(bad / "good.sfz");
    std::mt19937 random(65);
    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE(round);
        const fs::path w =
            editorstest::WriteMutated(bad, "m" + std::to_string(round) + ".wav", editorstest::Mutated(wav, round, random));
        dialog->ImportDroppedSamples({w.string()}, 2, 36 + round % 40, 1);
        ASSERT_TRUE(manager->IsBatchActive());
        ASSERT_TRUE(Await());
        const fs::path s =
            editorstest::WriteMutated(bad, "m" + std::to_string(round) + ".sfz", editorstest::Mutated(sfz, round, random));
        dialog->ImportDroppedSfz(s.string().c_str());
        ASSERT_TRUE(manager->IsBatchActive());
        ASSERT_TRUE(Await());
        ASSERT_NE(Edited(), nullptr);
        EXPECT_EQ(Wave()->GetResource(), Edited());
        for (int g = 0; g < Edited()->GetGroupCount(); ++g)
            for (int i = 0; i < Edited()->GetGroup(g)->GetRegionCount(); ++i)
            {
                CSfzRegion* r = Edited()->GetGroup(g)->GetRegion(i);
                EXPECT_GE(r->GetLoKey(), 0);
                EXPECT_LE(r->GetHiKey(), 127);
            }
    }
    (void)folder;
}

// A dropped sfz from a folder that is none of the sample folders: the import asks first, and No
// (the default) imports nothing and keeps the folder out of the sample folders; Yes imports it.
// An sfz inside a sample folder is imported without a question.
TEST_F(SampleEditorDialogImportTest, AnSfzFromOutsideTheSampleFoldersIsImportedOnlyAfterYes)
{
    const int index = AddLibraryMap("base", "<region> sample=a.wav key=60\r\n", {{"a.wav", 2000}});
    PlayMap(index);
    ASSERT_TRUE(dialog->Bind(Wave()));
    const fs::path outside = Folder("outside-pack");
    WriteWav(outside / "pad.wav", 900);
    const fs::path sfz = outside / "pack.sfz";
    std::ofstream(sfz) << "<region> sample=pad.wav key=62\r\n";
    CSearchPathList* paths = library->GetSampleSearchPaths();
    ASSERT_EQ(paths->FindSearchPathFor(outside.string().c_str()), nullptr);

    answer = kMessageBoxResultNo;
    questions.clear();
    dialog->ImportDroppedSfz(sfz.string().c_str());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("not one of your sample folders"), std::string::npos) << questions[0];
    EXPECT_FALSE(manager->IsBatchActive()) << "No still imported";
    EXPECT_EQ(paths->FindSearchPathFor(outside.string().c_str()), nullptr) << "No still kept the folder";

    answer = kMessageBoxResultYes;
    questions.clear();
    dialog->ImportDroppedSfz(sfz.string().c_str());
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_TRUE(manager->IsBatchActive());
    ASSERT_TRUE(Await());
    EXPECT_NE(paths->FindSearchPathFor(outside.string().c_str()), nullptr);

    // Now a sample folder: asked no more.
    questions.clear();
    dialog->ImportDroppedSfz(sfz.string().c_str());
    EXPECT_TRUE(questions.empty());
    ASSERT_TRUE(manager->IsBatchActive());
    ASSERT_TRUE(Await());
}

// The library's maps by button, menu and random pick; an empty library does nothing.
TEST_F(SampleEditorDialogImportTest, LibraryMapsStepWrapAndLoadFromTheMenu)
{
    PlayEmptyMap();
    {
        SFileSelectorAnswer cancel({});
        ASSERT_TRUE(dialog->Bind(Wave()));
    }
    const int existing = library->GetSfzFileCount();
    if (existing == 0)
    {
        EXPECT_FALSE(dialog->StepLibraryMap(1));
        EXPECT_FALSE(dialog->StepLibraryMap(-1));
        EXPECT_FALSE(dialog->LoadRandomMap());
        EXPECT_EQ(dialog->GetLibraryIndex(), -1);
    }
    dialog->Close();
    const int first = AddLibraryMap("one", "<region> sample=a.wav key=60\r\n", {{"a.wav", 500}});
    const int second = AddLibraryMap("two", "<region> sample=b.wav key=61\r\n", {{"b.wav", 500}});
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const int count = library->GetSfzFileCount();
    PlayMap(count - 1);
    ASSERT_TRUE(dialog->Bind(Wave()));
    ASSERT_EQ(dialog->GetLibraryIndex(), count - 1);
    ASSERT_TRUE(dialog->StepLibraryMap(1));
    EXPECT_EQ(dialog->GetLibraryIndex(), 0);
    ASSERT_TRUE(dialog->StepLibraryMap(-1));
    EXPECT_EQ(dialog->GetLibraryIndex(), count - 1);
    EXPECT_EQ(Wave()->GetResource(), Edited());
    EXPECT_EQ(Edited()->GetSource(), library->GetSfzFile(count - 1));
    EXPECT_FALSE(dialog->GetHistory()->CanUndo());
    // The same seed picks the same map.
    dialog->SeedRandom(1234);
    ASSERT_TRUE(dialog->LoadRandomMap());
    const int picked = dialog->GetLibraryIndex();
    dialog->SeedRandom(1234);
    ASSERT_TRUE(dialog->LoadRandomMap());
    EXPECT_EQ(dialog->GetLibraryIndex(), picked);

    // The menu lists every map under its folder with id 21 + index.
    CBaseControl* name = MakeControl(SE::kMapName);
    dialog->FindControls();
    CSfzFile* target = library->GetSfzFile(first);
    const std::string row = std::string(target->GetFolder()) + "\\" + target->GetName();
    SMenuChoice choice(row);
    dialog->ShowLibraryMenu(name);
    EXPECT_EQ(choice.shown, 1);
    ASSERT_FALSE(choice.rows.empty());
    EXPECT_EQ(choice.rows.front().first, "Load Random");
    EXPECT_EQ(dialog->GetLibraryIndex(), first);
    EXPECT_EQ(Edited()->GetSource(), target);
}

TEST_F(SampleEditorDialogImportTest, TheSampleListHoldsTheMapFoldersWaveAndAiffFilesSorted)
{
    const int index = AddLibraryMap("lib", "<region> sample=a.wav key=60\r\n", {{"a.wav", 500}});
    PlayMap(index);
    const fs::path folder = testsupport::TestRoot() / "lib";
    fs::create_directories(folder / "sub" / "deeper");
    WriteWav(folder / "sub" / "b.aif", 10);
    WriteWav(folder / "sub" / "deeper" / "c.wav", 10);
    WriteWav(folder / "Z.WAV", 10);
    std::ofstream(folder / "notes.txt") << "not a sample";
    ASSERT_TRUE(dialog->Bind(Wave()));
    const std::vector<std::string> expected {"Z.WAV", "a.wav", "sub/b.aif", "sub/deeper/c.wav"};
    EXPECT_EQ(dialog->GetSampleList(), expected);
    dialog->PopulateSampleList("");
    EXPECT_TRUE(dialog->GetSampleList().empty());
    // Nothing to step through: the buttons do nothing.
    EXPECT_FALSE(dialog->StepSample(1));
    EXPECT_FALSE(dialog->StepSample(-1));
}

// A sample set on a region changes its sample, range, loop and engine as one entry, and the undo
// gives all of them back.
TEST_F(SampleEditorDialogImportTest, ASampleSetOnARegionIsOneEntryThatUndoesRangeAndLoopToo)
{
    const int index = AddLibraryMap("lib",
                                    "<region> sample=a.wav key=60 offset=100 end=1500 loop_mode=loop_continuous "
                                    "loop_start=200 loop_end=1400\r\n",
                                    {{"a.wav", 2000}, {"b.wav", 3000}});
    PlayMap(index);
    ASSERT_TRUE(dialog->Bind(Wave()));
    CSfzRegion* r = Region(0, 0);
    ASSERT_NE(r, nullptr);
    dialog->SelectObject(r, nullptr);
    const auto& list = dialog->GetSampleList();
    const auto b = std::find(list.begin(), list.end(), "b.wav");
    ASSERT_NE(b, list.end());
    const int before = HistoryCount();
    dialog->SetRegionSample(int(b - list.begin()));
    EXPECT_EQ(HistoryCount(), before + 1);
    EXPECT_STREQ(r->GetSampleName(), "b.wav");
    EXPECT_EQ(r->GetOffset(), 0);
    EXPECT_EQ(r->GetEnd(), 3000);
    EXPECT_EQ(r->GetLoopMode(), int(kSfzNoLoop));
    EXPECT_EQ(r->GetLoopEnd(), 3000);
    EXPECT_EQ(dialog->GetSampleIndex(), int(b - list.begin()));
    ASSERT_TRUE(dialog->Undo());
    EXPECT_STREQ(r->GetSampleName(), "a.wav");
    EXPECT_EQ(r->GetOffset(), 100);
    EXPECT_EQ(r->GetEnd(), 1500);
    EXPECT_EQ(r->GetLoopMode(), int(kSfzLoopContinuous));
    EXPECT_EQ(r->GetLoopStart(), 200);
    EXPECT_EQ(r->GetLoopEnd(), 1400);
    // Stepping wraps through the list.
    dialog->SetRegionSample(int(list.size()) - 1);
    ASSERT_TRUE(dialog->StepSample(1));
    EXPECT_EQ(dialog->GetSampleIndex(), 0);
    ASSERT_TRUE(dialog->StepSample(-1));
    EXPECT_EQ(dialog->GetSampleIndex(), int(list.size()) - 1);
}
