// The copy, refresh and expansion registration tasks run as batches on the task thread over
// folders made here: a tree seven levels deep with dot files and a target file already there,
// failed copies and moves, a rescan of a sample folder with known and new files, and expansion
// zips written with libzip and installed through a user manager.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/UserManager.h"
#include "foundation/SearchPath.h"
#include "gui/framework/FileTasks.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "testsupport/TestFolders.h"
#include "waves/WaveTableManager.h"
#include "waves/tests/WavBytes.h"

namespace fs = std::filesystem;
using namespace tasks_test;

namespace
{
// The parent folders are made first because a file stream doesn't create them. The stream is a
// temporary, so the text is flushed and the file closed before the function returns, and binary
// mode keeps the size on disk equal to the string's length.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string both for a missing file and for an empty one. Comparing with non-empty
// text therefore also proves that the file exists, while a check on an empty file needs fs::exists
// instead.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs one task as a batch and gives back its status; the task stays alive for the checks.
template <class T>
int RunOne(CTaskManager& manager, T* task)
{
    // This extra reference is the caller's: each test gives it back with Release() after its last
    // look at the task, whatever the batch does with its own reference.
    task->AddRef();
    EXPECT_TRUE(RunBatch(manager, {task}));
    const int status = task->GetStatus();
    return status;
}
}  // namespace

TEST(CopyFilesTask, FolderTreeCopiesEveryLevelSkipsDotFilesAndKeepsExistingTargets)
{
    const fs::path root = testsupport::FreshTestFolder("copy");
    const fs::path source = root / "Data";
    fs::path level = source;
    for (int depth = 1; depth <= 7; ++depth)
    {
        // Each level's file has its own length, 10 bytes at depth 1 up to 70 at depth 7, so a file
        // copied to the wrong level fails the comparison below.
        Write(level / ("file" + std::to_string(depth) + ".txt"), std::string(size_t(depth * 10), 'a'));
        if (depth < 7)
            level /= "level" + std::to_string(depth + 1);
    }
    Write(source / ".hidden", "dot file");
    Write(source / ".cache" / "inside.txt", "dot folder");
    const fs::path target = root / "Moved";
    // Shorter than the 10 bytes of the source's file1.txt and different from them, so an overwrite
    // would show.
    Write(target / "file1.txt", "kept");

    CTaskManager manager;
    auto* task = new CCopyFilesTask(source.c_str(), target.c_str(), &manager, false);
    EXPECT_STREQ(task->GetTitle(), "Copy File");
    // Only the seven numbered files count, and the count is there before the task runs. The two
    // dot entries are left out, but file1.txt is included although its target exists.
    EXPECT_EQ(task->GetFileCount(), 7);
    // For a copy, a target that is already there is not a failure: the task still completes, and
    // its progress still reaches 1.
    EXPECT_EQ(RunOne(manager, task), CAsyncTask::kCompleted);
    EXPECT_FLOAT_EQ(task->GetProgress(), 1.0f);
    task->Release();

    EXPECT_EQ(Read(target / "file1.txt"), "kept");
    fs::path copied = target;
    // Starts at 2 because file1.txt kept its old text. The path grows as the source's did, so
    // depth 3 is target/level2/level3/file3.txt: the contents of Data land directly in the target,
    // not in a Data folder under it.
    for (int depth = 2; depth <= 7; ++depth)
    {
        copied /= "level" + std::to_string(depth);
        EXPECT_EQ(Read(copied / ("file" + std::to_string(depth) + ".txt")), std::string(size_t(depth * 10), 'a'))
            << depth;
    }
    EXPECT_FALSE(fs::exists(target / ".hidden"));
    EXPECT_FALSE(fs::exists(target / ".cache"));
    EXPECT_TRUE(fs::exists(source / "file1.txt")) << "a copy leaves the source";
}

TEST(CopyFilesTask, FailedCopiesAndMovesAreCountedAndFailTheTask)
{
    const fs::path root = testsupport::FreshTestFolder("copyfail");
    Write(root / "in" / "a.wav", "aaaa");
    Write(root / "in" / "b.wav", "bbbbbbbb");
    Write(root / "out" / "b.wav", "old");
    CTaskManager manager;

    // The second source is missing: counted, the first still copied.
    auto* copy = new CCopyFilesTask(std::vector<std::string>{(root / "in" / "a.wav").string(),
                                                             (root / "in" / "missing.wav").string()},
                                    (root / "out").c_str(), &manager, false);
    // The title is plural for this list of two sources. The test above, given one path, gets "Copy
    // File" even though that folder holds seven files.
    EXPECT_STREQ(copy->GetTitle(), "Copy Files");
    // One missing source is enough to end the whole task as failed, so the status alone doesn't
    // tell whether anything was copied.
    EXPECT_EQ(RunOne(manager, copy), CAsyncTask::kFailed);
    EXPECT_EQ(copy->GetFailureCount(), 1);
    copy->Release();
    EXPECT_EQ(Read(root / "out" / "a.wav"), "aaaa");

    // A move onto a file that is there fails and leaves both files.
    auto* move = new CCopyFilesTask((root / "in" / "b.wav").c_str(), (root / "out").c_str(), &manager, true);
    // The same clash that a copy passes over as completed fails a move. The target still holds
    // "old" and the source keeps its eight bytes, so nothing is lost on either side.
    EXPECT_EQ(RunOne(manager, move), CAsyncTask::kFailed);
    move->Release();
    EXPECT_EQ(Read(root / "out" / "b.wav"), "old");
    EXPECT_EQ(Read(root / "in" / "b.wav"), "bbbbbbbb");

    // A move that can be made is made.
    auto* ok = new CCopyFilesTask((root / "in" / "a.wav").c_str(), (root / "moved").c_str(), &manager, true);
    // The folder is made after the task is constructed but before it runs, and the file still
    // lands inside it as moved/a.wav. The target need not exist yet when the task is created.
    fs::create_directories(root / "moved");
    EXPECT_EQ(RunOne(manager, ok), CAsyncTask::kCompleted);
    ok->Release();
    EXPECT_FALSE(fs::exists(root / "in" / "a.wav"));
    EXPECT_EQ(Read(root / "moved" / "a.wav"), "aaaa");
}

TEST(CopyFilesTask, EmptyFilesReportNoProgress)
{
    const fs::path root = testsupport::FreshTestFolder("copyempty");
    Write(root / "in" / "x", "");
    Write(root / "in" / "y", "");
    CTaskManager manager;
    auto* task = new CCopyFilesTask((root / "in").c_str(), (root / "out").c_str(), &manager, false);
    // With two empty files the total is 0, so a share of bytes done would be 0 divided by 0. The
    // progress expected after the run is exactly 0, not 1 and not a NaN, although the task
    // completes.
    EXPECT_EQ(task->GetTotalBytes(), 0);
    EXPECT_EQ(RunOne(manager, task), CAsyncTask::kCompleted);
    EXPECT_EQ(task->GetProgress(), 0.0f);
    task->Release();
    // Existence is checked here because Read would return the same empty string for a file that
    // was not copied.
    EXPECT_TRUE(fs::exists(root / "out" / "y"));
}

namespace
{
// A sample-folder list that records its property reads and cache saves in order.
class CRecordingSearchPaths : public CSearchPathList
{
public:
    // kExtensions is static, so it can be handed to the base constructor before this class's own
    // members exist. The log is built only after the base, and a virtual call made during base
    // construction would not reach the overrides below.
    explicit CRecordingSearchPaths(const std::string& cache)
        : CSearchPathList(nullptr, cache.c_str(), kExtensions, 2, "SamplePaths", 2, 1, false)
    {
    }
    // Logs the name first and then lets the base do the real read, so the list behaves as usual.
    // The tests recognise these entries by their "read " prefix.
    void ReadFileProperties(SFileSearchResult* result, bool force) override
    {
        log.push_back(std::string("read ") + result->fileName);
        CSearchPathList::ReadFileProperties(result, force);
    }
    bool SaveDatabase() override
    {
        // Logged before the base call, so an entry stands for an attempt to save and says nothing
        // about its result.
        log.push_back("save");
        return CSearchPathList::SaveDatabase();
    }
    std::vector<std::string> log;
    static constexpr const char* kExtensions[2] = {"wav", "sfz"};
};
}  // namespace

TEST(RefreshFilesTask, ReadsOnlyNewFilesSavesTheCacheOnceAndCountsBytesOverAll)
{
    const fs::path root = testsupport::FreshTestFolder("refresh");
    const fs::path folder = root / "Samples";
    wavestest::SWavSpec spec;
    for (const char* name : {"Known A.wav", "Known B.wav"})
        wavestest::WriteWav(folder / name, spec);
    // The cache file lies beside the sample folder, not in it, so the byte total summed over the
    // folder below contains wave files only.
    CRecordingSearchPaths list((root / "Samples.wfdb").string());
    // Populated, as the wave library's lists are from its start.
    list.GetResults(true);
    CTaskManager manager;
    auto* first = new CRefreshFilesTask(&list, folder.c_str(), &manager, false);
    EXPECT_STREQ(first->GetTitle(), "Refresh Files");
    EXPECT_EQ(RunOne(manager, first), CAsyncTask::kCompleted);
    // Populating the list did not count as reading: the first run still reads both files. That run
    // is what makes them the known files for the second one.
    EXPECT_EQ(first->GetReadCount(), 2);
    first->Release();

    int64_t total = 0;
    for (int i = 0; i < 3; ++i)
    {
        // Lengths of 1000, 2000 and 3000 frames give the new files different sizes, so a total
        // that left one out or swapped one for another would not match.
        spec.frames = 1000 * (i + 1);
        wavestest::WriteWav(folder / ("New " + std::to_string(i) + ".wav"), spec);
    }
    // Must follow the writes above. It sums all five files, known ones included, since the task's
    // byte total covers every result and not just the three it reads.
    for (const auto& entry : fs::directory_iterator(folder))
        total += int64_t(entry.file_size());
    // Drops the entries of the first run, which hold reads of the known files and would break the
    // checks on the second.
    list.log.clear();
    auto* second = new CRefreshFilesTask(&list, std::vector<std::string>{folder.string()}, &manager, false);
    EXPECT_EQ(RunOne(manager, second), CAsyncTask::kCompleted);
    EXPECT_EQ(second->GetResultCount(), 5);
    EXPECT_EQ(second->GetReadCount(), 3);
    EXPECT_EQ(second->GetTotalBytes(), total);
    EXPECT_FLOAT_EQ(second->GetProgress(), 1.0f);
    second->Release();
    // The rescan saves what it found; after the three reads the task saves once.
    std::vector<std::string> afterReads;
    // Turns true at the first read and stays so. Saves before that belong to the rescan and are
    // ignored; any later entry that isn't a read is kept. A log of save, read, read, read, save
    // leaves just one "save", while a save between two reads would add another and fail the
    // comparison.
    bool reading = false;
    int reads = 0;
    for (const std::string& e : list.log)
    {
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test.
        if (e.rfind("read ", 0) == 0)
        {
            reading = true;
            ++reads;
            EXPECT_NE(e.find("New "), std::string::npos) << e;
        }
        else if (reading)
            afterReads.push_back(e);
    }
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(afterReads, std::vector<std::string>{"save"});
    EXPECT_TRUE(fs::exists(root / "Samples.wfdb"));

    // Nothing new: nothing read, nothing saved after the rescan.
    list.log.clear();
    auto* third = new CRefreshFilesTask(&list, folder.c_str(), &manager, false);
    EXPECT_EQ(RunOne(manager, third), CAsyncTask::kCompleted);
    EXPECT_EQ(third->GetReadCount(), 0);
    third->Release();
    // The single save is the rescan's own. A second one would mean that the task saved without
    // having read anything.
    EXPECT_EQ(std::count(list.log.begin(), list.log.end(), "save"), 1);
}

TEST(RefreshFilesTask, NewSamplesJoinTheWaveLibraryOnce)
{
    const fs::path root = testsupport::FreshTestFolder("refreshadd");
    const fs::path folder = root / "Samples";
    wavestest::SWavSpec spec;
    // WriteWav gives back the path it wrote, and that same string is used at the end to look the
    // sample up in the library.
    const std::string a = wavestest::WriteWav(folder / "Add A.wav", spec);
    const std::string b = wavestest::WriteWav(folder / "Add B.wav", spec);
    CRecordingSearchPaths list((root / "Samples.wfdb").string());
    list.GetResults(true);
    CWaveTableManager library;
    // The checks are relative to this count, so they hold even if a new library already contains
    // samples.
    const int before = library.GetSampleCount();
    CTaskManager manager;
    // The first pass adds both samples. The second meets files that are already in the library, so
    // the count must stay at before + 2 and not reach before + 4.
    for (int pass = 0; pass < 2; ++pass)
    {
        auto* task = new CRefreshFilesTask(&list, folder.c_str(), &manager, true);
        // The library has to be set before the run. The tests above pass false as the last
        // argument and set none.
        task->SetLibrary(&library);
        EXPECT_EQ(RunOne(manager, task), CAsyncTask::kCompleted);
        task->Release();
        EXPECT_EQ(library.GetSampleCount(), before + 2) << "pass " << pass;
    }
    EXPECT_NE(library.FindSample(a.c_str()), nullptr);
    EXPECT_NE(library.FindSample(b.c_str()), nullptr);
}

namespace
{
// Returns void because the ASSERT macros leave the function with a plain return. A failed one ends
// only this helper, and the calling test carries on.
void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries)
    {
        // libzip doesn't copy the buffer, and the 0 tells it not to free it. The strings in
        // entries must stay alive until zip_close, which is when the data is read and the archive
        // written.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Makes the record on the heap, and the tests hand it to the task without deleting it. The
// previews flag comes from the file name: PROD-nks.zip sets it, PROD.zip does not. A path longer
// than the field would be cut by snprintf, so the test folders must stay short.
SExpansionDownload* Record(const fs::path& path, bool downloaded)
{
    auto* r = new SExpansionDownload;
    std::snprintf(r->path, sizeof(r->path), "%s", path.c_str());
    r->previews = path.filename().string().find("-nks") != std::string::npos;
    r->downloaded = downloaded;
    return r;
}

// Two of the services capture this, so the fixture must stay at one address for as long as the
// user manager may call them.
struct SExpansionFixture
{
    SExpansionFixture()
    {
        root = testsupport::FreshTestFolder("expansion");
        fs::create_directories(root / "incoming");
        SExpansionServices services;
        services.downloadsFolder = (root / "Downloads").string();
        services.presetsFolder = (root / "Presets").string();
        services.findProduct = [this](const char* name, SExpansionProduct& found) {
            // PROD is the one known product. For any other name found is left untouched, which is
            // how OTHER.zip ends up with nothing to install into.
            if (std::string(name) != "PROD")
                return false;
            found.code = "PROD";
            found.presetFolder = (root / "Products" / "PROD").string();
            found.nksPresetFolder = (root / "NKS" / "PROD").string();
            return true;
        };
        services.saveDesktopBank = [](const char* bank, const char*, const char* target) {
            std::error_code ec;
            // copy_file doesn't create folders, so the target's parent is made first. With the
            // error code passed, a failed copy gives false instead of throwing.
            fs::create_directories(fs::path(target).parent_path(), ec);
            return fs::copy_file(bank, target, fs::copy_options::overwrite_existing, ec);
        };
        services.addArchiveContents = [](const char*) {};
        services.recordNksInstalled = [this](const char* code) { nks.push_back(code); };
        services.refreshGeneration = [](int) {};
        users.SetExpansionServices([services] { return services; });
    }
    fs::path root;
    CUserManager users;
    std::vector<std::string> nks;
};
}  // namespace

TEST(ProcessExpansionDownloadsTask, InstallsDownloadedArchivesAndSkipsTheRest)
{
    SExpansionFixture fx;
    const fs::path bank = fx.root / "incoming" / "PROD.zip";
    WriteZip(bank, {{"Bank.vlpb", "bank bytes"}});
    const fs::path unknown = fx.root / "incoming" / "OTHER.zip";
    WriteZip(unknown, {{"Bank.vlpb", "other"}});
    CTaskManager manager;
    auto* task = new CProcessExpansionDownloadsTask(
        {Record(bank, true), Record(unknown, true), Record(fx.root / "incoming" / "LATER.zip", false)}, nullptr,
        &manager, &fx.users);
    EXPECT_STREQ(task->GetTitle(), "Register Expansions");
    EXPECT_EQ(RunOne(manager, task), CAsyncTask::kCompleted);
    // Of the three records only PROD.zip counts: OTHER.zip has no product, and LATER.zip is not
    // downloaded and has no file on disk. Neither fails the task, and progress still runs to the
    // end.
    EXPECT_EQ(task->GetRegisteredCount(), 1);
    EXPECT_NEAR(task->GetProgress(), 1.0f, 1e-6f);
    task->Release();
}

TEST(ProcessExpansionDownloadsTask, OnlyPreviewsInstalledEndsFailed)
{
    SExpansionFixture fx;
    const fs::path previews = fx.root / "incoming" / "PROD-nks.zip";
    WriteZip(previews, {{"Previews/One.nksf.ogg", "ogg"}});
    CTaskManager manager;
    auto* task = new CProcessExpansionDownloadsTask({Record(previews, true)}, nullptr, &manager, &fx.users);
    // Previews are installed but not counted as a registered expansion. With no other record the
    // count stays 0 and the task ends failed.
    EXPECT_EQ(RunOne(manager, task), CAsyncTask::kFailed);
    EXPECT_EQ(task->GetRegisteredCount(), 0);
    task->Release();
    EXPECT_EQ(fx.nks, std::vector<std::string>{"PROD"}) << "the previews were installed all the same";
}

// A tree deeper than any walk limit with a link back up it, and a path that does not fit: every
// level is copied, the link is walked once, and the path too long fails the task rather than being
// cut into another name.
TEST(CopyFilesTask, DeepTreesAreCopiedWholeAndPathsThatDoNotFitFailTheTask)
{
    const fs::path root = testsupport::FreshTestFolder("copydeep");
    const fs::path source = root / "Data";
    fs::path level = source;
    for (int depth = 1; depth <= 12; ++depth)
        level /= "d" + std::to_string(depth);
    Write(level / "deep.txt", "bottom");
    // The link at the bottom points back to the top, so a walk that followed it without
    // remembering where it had been would meet deep.txt again and again. The file count of 1 shows
    // that it is met once.
    fs::create_directory_symlink(source, level / "loop");
    CTaskManager manager;
    auto* task = new CCopyFilesTask(source.c_str(), (root / "Moved").c_str(), &manager, false);
    EXPECT_EQ(task->GetFileCount(), 1);
    EXPECT_EQ(RunOne(manager, task), CAsyncTask::kCompleted);
    task->Release();
    EXPECT_EQ(Read(root / "Moved" / fs::relative(level, source) / "deep.txt"), "bottom");

    fs::path longer = source;
    // Each pass adds 61 characters, a separator and 60 x's. From a source path of 60 characters,
    // eight passes give 548 and the ninth 609, which ends the loop. Each folder name stays short,
    // so only the whole path is too long.
    while (longer.string().size() < 560)
        longer /= std::string(60, 'x');
    Write(longer / "far.txt", "far");
    auto* cut = new CCopyFilesTask(source.c_str(), (root / "Again").c_str(), &manager, false);
    EXPECT_EQ(RunOne(manager, cut), CAsyncTask::kFailed);
    EXPECT_GE(cut->GetFailureCount(), 1);
    cut->Release();
    // The failure doesn't hold up the rest: the deep file in the same tree is still copied.
    EXPECT_EQ(Read(root / "Again" / fs::relative(level, source) / "deep.txt"), "bottom");
}

// A manager that goes (the editor closed for good) stops the refresh at its next step: no file is
// read and nothing joins the library.
TEST(RefreshFilesTask, AStoppedManagersRefreshEndsBeforeReadingAFile)
{
    const fs::path root = testsupport::FreshTestFolder("refresh-stopped");
    const fs::path folder = root / "Samples";
    wavestest::SWavSpec spec;
    for (const char* name : {"A.wav", "B.wav"})
        wavestest::WriteWav(folder / name, spec);
    CRecordingSearchPaths list((root / "Samples.wfdb").string());
    list.GetResults(true);
    CTaskManager stopped;
    // The qualified call runs CThread's own Stop, even if the manager's class overrides it.
    stopped.CThread::Stop();
    auto* task = new CRefreshFilesTask(&list, folder.c_str(), &stopped, true);
    // Run is called directly on the test's thread instead of through a batch. That is also why
    // there is no AddRef here: nothing else takes the task, and the one Release below is enough.
    EXPECT_EQ(task->Run(), CAsyncTask::kFailed);
    EXPECT_EQ(task->GetReadCount(), 0);
    // The log also covers the GetResults call above, so this requires that populating the list
    // read no file properties either.
    for (const std::string& e : list.log)
        EXPECT_NE(e.rfind("read ", 0), 0u) << e;
    task->Release();
}
