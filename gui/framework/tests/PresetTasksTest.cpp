// The preset batch tasks over a small library of preset files written by a synth instance of a
// running engine: attributes with renames (names that would leave the folder, a name that is
// taken, list rows found by their item data), previews through the encoder stand-in (its
// argument vector, exit codes and missing output) and once through the real ffmpeg (decoded with
// libvorbisfile), preview information into bank folders, normalised levels, a resource archive
// advancing by quarters, metadata checks and their report lines; and an editor bound to the
// instance that hears of the loads only at the batch's end.
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/PresetManager.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Archive.h"
#include "foundation/Hash.h"
#include "foundation/Platform.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/PresetTasks.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "testsupport/TestFolders.h"

namespace fs = std::filesystem;
using namespace tasks_test;

namespace
{
// Read in binary, so line endings and preset bytes come back unchanged. A file that can't be
// opened gives an empty string, which makes the comparisons below fail without an exception.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at line feeds and drops one carriage return from the end of a line, so "a\r\nb\r\n" gives
// "a" and "b". A final line break adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Compares whole lines: a report line that merely contains the text does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Sets the variables the encoder stand-in reads for the rest of the test.
struct SEncoderEnvironment
{
    SEncoderEnvironment(const fs::path& log, int exitCode, bool write)
    {
        // The settings are variables of this process, which a program started from it inherits.
        // The last argument, 1, replaces values that are already set.
        setenv("VELMORA_ENCODER_LOG", log.c_str(), 1);
        setenv("VELMORA_ENCODER_EXIT", std::to_string(exitCode).c_str(), 1);
        setenv("VELMORA_ENCODER_WRITE", write ? "1" : "0", 1);
    }
    // Removed at the end of the scope, so the next run does not inherit an exit code or a
    // suppressed output.
    ~SEncoderEnvironment()
    {
        unsetenv("VELMORA_ENCODER_LOG");
        unsetenv("VELMORA_ENCODER_EXIT");
        unsetenv("VELMORA_ENCODER_WRITE");
    }
};

// Reports open in a program that does nothing.
struct SQuietShell
{
    SQuietShell() { SetShellOpenProgram("true"); }
    // Puts back a fixed program and not whatever was set before, so nested use would end the quiet
    // part early.
    ~SQuietShell() { SetShellOpenProgram("xdg-open"); }
};
}  // namespace

class PresetTasks : public enginetest::EngineFixture
{
protected:
    // The order matters: the synth instance is built on the running engine and tables, and presets
    // are saved into a folder made anew for each test.
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(44100));
        BuildStaticTables();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 44100, 0);
        synth->SetBlockSize(256, 32);
        synth->StartPlayback(false, false, false);
        synth->SetLoadFadeWaitScale(0.0f);
        folder = testsupport::FreshTestFolder("presets");
    }
    void TearDown() override
    {
        // The synth goes first, while the engine it was created on is still running.
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    CMasterChunkInstance* Root() const { return synth->GetRoot(); }
    // The identifier has to name an existing text parameter, since the result is dereferenced
    // unchecked. The text is returned as a copy, so loading another preset later does not change
    // it.
    std::string Text(const char* id) const { return Root()->GetTextParameter(id)->GetText(); }
    void SetText(const char* id, const char* text) { Root()->GetTextParameter(id)->SetValueFromText(text, false); }

    // A preset file written by the instance, with its record as the preset manager keeps it.
    SPresetInfo* Preset(const std::string& name, const std::string& categories = "Bass\\Synth",
                        const std::string& attributes = "Velmora 3%Layered%", const std::string& bank = "")
    {
        // The preset is made by changing the instance's current one and saving it. Whatever the
        // call does not set carries over from before, and the instance is left holding the last
        // preset written.
        synth->GetPreset()->SetPresetName(name.c_str());
        SetText("PCT1", categories.c_str());
        SetText("PATT", attributes.c_str());
        const fs::path path = folder / (name + ".vlpr");
        EXPECT_TRUE(synth->SavePresetFile(path.c_str()));
        auto info = std::make_unique<SPresetInfo>();
        *info = {};
        info->index = -1;
        // snprintf cuts a text that is too long for the record's array and still terminates it.
        std::snprintf(info->path, sizeof(info->path), "%s", path.c_str());
        std::snprintf(info->name, sizeof(info->name), "%s", name.c_str());
        std::snprintf(info->bank, sizeof(info->bank), "%s", bank.c_str());
        // Hashed from the path as stored in the record, after any cut, so key and path belong
        // together. List rows are found by this key.
        info->key = HashPathNoCase64(info->path);
        // The list owns the records through pointers, so the address returned to the test stays
        // valid when later calls make the list grow.
        infos.push_back(std::move(info));
        return infos.back().get();
    }
    // Returns 0 when the preset was loaded; the tests compare with that before they read any
    // parameter.
    int Load(const fs::path& path) { return synth->LoadPresetFile(path.c_str(), -1, nullptr, 1, false); }
    template <class T>
    void Run(T* task)
    {
        // The added reference keeps the task alive past the batch, so a test can still read its
        // status and error count. The test gives it back with Release.
        task->AddRef();
        // A failed assertion leaves this helper but not the test that called it; the test goes on
        // to its own checks.
        ASSERT_TRUE(RunBatch(manager, {task}, 300));
    }

    std::unique_ptr<CMidiSynthPlugin> synth;
    fs::path folder;
    std::vector<std::unique_ptr<SPresetInfo>> infos;
    // Declared last and therefore destroyed first, while the preset records that tasks point to
    // still exist.
    CTaskManager manager;
};

namespace
{
class CListRows : public IPresetRows
{
public:
    // Returns the first row with this data, or -1 when the list does not show the preset.
    int FindRowByData(uint64_t data) override
    {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].second == data)
                return int(i);
        return -1;
    }
    // Replaces both text and data. The row is used unchecked, so it has to be an index that
    // exists, such as one from FindRowByData.
    void SetRowText(int row, const char* text, uint64_t data) override { rows[size_t(row)] = {text, data}; }
    std::vector<std::pair<std::string, uint64_t>> rows;
};

// Names as name codes would change them: a name that would lead out of the folder, and one taken.
class CRenamingAttributesTask : public CAssignPresetAttributesTask
{
public:
    using CAssignPresetAttributesTask::CAssignPresetAttributesTask;
    // From the preset's present name to the new one; names not listed here stay as they are.
    std::map<std::string, std::string> newNames;

protected:
    bool AssignAttributesFromName(CComplexMidiSynthPreset* preset) override
    {
        // The base class does its assigning first, but its result is dropped. True is returned
        // just for names in the map, which keeps the number of renames in the test known.
        CAssignPresetAttributesTask::AssignAttributesFromName(preset);
        auto it = newNames.find(preset->GetPresetName());
        if (it == newNames.end())
            return false;
        preset->SetPresetName(it->second.c_str());
        return true;
    }
};
}  // namespace

TEST_F(PresetTasks, AttributesRenameOnlyInsideTheFolderKeepTakenNamesAndRenameRowsAtTheEnd)
{
    // Saved with no categories; the report is later expected to show that some were assigned to
    // it.
    SPresetInfo* plain = Preset("Plain", "");
    SPresetInfo* escape = Preset("Escape");
    SPresetInfo* taken = Preset("Taken");
    Preset("Occupied");
    // Taken before the task runs and compared afterwards, which proves that the preset already
    // owning the name was not overwritten.
    const std::string occupiedBytes = Read(folder / "Occupied.vlpr");
    SPresetInfo* inBank = Preset("In Bank");
    // A bank file in the record marks the preset as stored in a bank. The task leaves it out, so
    // three of the four presets given remain.
    std::snprintf(inBank->bankFile, sizeof(inBank->bankFile), "%s", (folder / "Bank.vlpb").c_str());

    // The list shows more rows, in another order than the batch: rows are found by item data.
    CListRows rows;
    // A row whose key belongs to no preset of the batch; it must keep its text.
    rows.rows.push_back({"Other", 12345});
    for (SPresetInfo* info : {taken, escape, plain})
        rows.rows.push_back({info->name, info->key});
    CAssignPresetAttributesTask::SFlags flags;
    flags.assignFromName = true;
    flags.detectPreviewInfo = true;
    const fs::path report = folder / "PresetEditLog.txt";
    auto* task = new CRenamingAttributesTask({plain, escape, taken, inBank}, synth.get(), &rows, flags, nullptr,
                                             "An Author", "A Company", "A Bank", report.c_str(), &manager);
    // One new name contains path separators, the other belongs to an existing file. These are the
    // two ways a rename can go wrong here.
    task->newNames = {{"Escape", "../../Outside"}, {"Taken", "Occupied"}};
    EXPECT_EQ(task->GetPresetCount(), 3) << "presets stored in banks are dropped";
    EXPECT_STREQ(task->GetTitle(), "Assign Preset Attributes");
    SQuietShell shell;
    Run(task);
    EXPECT_EQ(task->GetStatus(), CAsyncTask::kCompleted);
    // The one error is the taken name. The name with separators is changed and accepted, so it
    // adds none.
    EXPECT_EQ(task->GetErrorCount(), 1);
    task->Release();

    // The escaping name stays a file of the folder.
    const fs::path renamed = folder / ".._.._Outside.vlpr";
    // Each slash becomes an underscore while the dots stay: "../../Outside" turns into
    // ".._.._Outside".
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(folder / "Escape.vlpr"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "Outside.vlpr"));
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "Outside.vlpr"));
    // The record follows the rename, since later loads use its path.
    EXPECT_EQ(std::string(escape->path), renamed.string());
    // The taken name: the other preset is untouched, this one saved under its own name.
    EXPECT_EQ(Read(folder / "Occupied.vlpr"), occupiedBytes);
    EXPECT_TRUE(fs::exists(folder / "Taken.vlpr"));
    EXPECT_STREQ(taken->path, (folder / "Taken.vlpr").c_str());
    // Rows follow by item data.
    EXPECT_EQ(rows.rows[0].first, "Other");
    EXPECT_EQ(rows.rows[1].first, "Taken");
    EXPECT_EQ(rows.rows[2].first, ".._.._Outside");
    // The row must hold the key the record has after the rename, or the preset could no longer be
    // found in the list.
    EXPECT_EQ(rows.rows[2].second, escape->key);
    EXPECT_EQ(rows.rows[3].first, "Plain");

    const std::vector<std::string> lines = Lines(Read(report));
    EXPECT_TRUE(Has(lines, "Loading preset: Plain"));
    EXPECT_TRUE(Has(lines, "Assigning categories for preset: Plain"));
    EXPECT_TRUE(Has(lines, "Renamed preset: .._.._Outside"));
    EXPECT_TRUE(Has(lines, "Could not rename preset (kept its name): Taken"));
    EXPECT_TRUE(Has(lines, "Saving preset: Plain"));
    EXPECT_FALSE(Has(lines, "Loading preset: In Bank"));

    // Loaded again from disk, so the texts checked next come from the saved file and not from what
    // the instance still held.
    ASSERT_EQ(Load(folder / "Plain.vlpr"), 0);
    EXPECT_EQ(Text("PAUT"), "An Author");
    EXPECT_EQ(Text("PCMP"), "A Company");
    EXPECT_EQ(Text("PBNK"), "A Bank");
}

TEST_F(PresetTasks, EmptyListWritesAnEmptyReportAndFailedLoadsAreReported)
{
    const fs::path report = folder / "PresetMetadataLog.txt";
    {
        // Old content goes in first, so the size of 0 checked below shows that the file was
        // emptied even though no preset was processed.
        std::ofstream(report) << "old report";
    }
    auto* empty = new CVerifyPresetMetadataTask({}, synth.get(), true, true, true, report.c_str(), &manager);
    Run(empty);
    EXPECT_EQ(empty->GetStatus(), CAsyncTask::kCompleted);
    EXPECT_EQ(empty->GetErrorCount(), 0);
    empty->Release();
    EXPECT_TRUE(fs::exists(report));
    EXPECT_EQ(fs::file_size(report), 0u);

    SPresetInfo* gone = Preset("Gone");
    // The record stays valid while its file is gone, which makes the load fail inside the task.
    fs::remove(gone->path);
    SQuietShell shell;
    auto* task = new CVerifyPresetMetadataTask({gone}, synth.get(), true, true, true, report.c_str(), &manager);
    Run(task);
    EXPECT_EQ(task->GetErrorCount(), 1);
    task->Release();
    EXPECT_TRUE(Has(Lines(Read(report)), "Could not load preset: Gone"));
}

TEST_F(PresetTasks, MetadataChecksReportEachFailingPreset)
{
    SPresetInfo* good = Preset("Good", "Bass\\Synth", "Velmora 3%Layered%");
    // This preset has no categories, and its attributes hold just "Velmora 3%". The report calls
    // that empty, while "Velmora 3%Layered%" passes, so the first entry alone does not count as an
    // attribute.
    SPresetInfo* bare = Preset("Bare", "", "Velmora 3%");
    const fs::path report = folder / "PresetMetadataLog.txt";
    SQuietShell shell;
    auto* task = new CVerifyPresetMetadataTask({good, bare}, synth.get(), true, true, false, report.c_str(), &manager);
    EXPECT_STREQ(task->GetTitle(), "Verify Preset Metadata");
    Run(task);
    task->Release();
    const std::vector<std::string> lines = Lines(Read(report));
    EXPECT_TRUE(Has(lines, "Bare: Preset categories can not be empty"));
    EXPECT_TRUE(Has(lines, "Bare: Preset attributes can not be empty"));
    EXPECT_FALSE(Has(lines, "Good: Preset categories can not be empty"));
    EXPECT_FALSE(Has(lines, "Good: Preset attributes can not be empty"));
    // The initial sound uses no macro or XY-pad source.
    EXPECT_TRUE(Has(lines, "Good: At least 4 macros / xypads should be assigned as modulation sources!"));
    // The raw text is read again because Lines drops the carriage returns this check is about.
    const std::string text = Read(report);
    EXPECT_NE(text.find("\r\n"), std::string::npos) << "report lines end in CR LF";
}

TEST_F(PresetTasks, PreviewsGoThroughTheEncoderAndItsFailuresAreCounted)
{
    SPresetInfo* one = Preset("One");
    SPresetInfo* slash = Preset("Two");
    // Changes the name in the record but not the file, so the preset still loads from Two.vlpr
    // while the preview's name is built from the text with slashes.
    std::snprintf(slash->name, sizeof(slash->name), "%s", "Two/../../Up");
    const fs::path previews = folder / "Preset Previews";
    const fs::path report = previews / "PresetEditLog.txt";
    const fs::path log = folder / "encoder.log";
    SQuietShell shell;
    {
        // The scope limits these settings to one run: exit code 0 and an output file. The later
        // blocks change one of the two at a time.
        SEncoderEnvironment env(log, 0, true);
        auto* task = new CGeneratePresetPreviewTask({one, slash}, synth.get(), report.c_str(), previews.c_str(),
                                                    &manager, VELMORA_ENCODER_STANDIN);
        Run(task);
        EXPECT_EQ(task->GetErrorCount(), 0);
        task->Release();
    }
    EXPECT_EQ(Read(previews / "One.nksf.ogg"), "encoded by the stand-in\n");
    // Both slashes are replaced, so the preview stays in the preview folder instead of going up
    // from it.
    EXPECT_TRUE(fs::exists(previews / "Two_.._.._Up.nksf.ogg"));
    // The raw samples handed to the encoder are temporary and must be gone after the run.
    EXPECT_FALSE(fs::exists(previews / "temp.raw"));
    const std::vector<std::string> args = Lines(Read(log));
    // The log holds the calls for both presets, one argument on each line. The first call takes 16
    // lines, 15 arguments and the closing "--". The min keeps the range inside a shorter log, so
    // the comparison fails normally instead of reading past the end.
    const std::vector<std::string> first(args.begin(), args.begin() + std::min<size_t>(args.size(), 16));
    // The input has no header, so its format must be spelled out before -i: 32-bit little-endian
    // floats, two channels, 44100 Hz. In ffmpeg, options placed before an input describe that
    // input.
    const std::vector<std::string> expected = {VELMORA_ENCODER_STANDIN, "-y", "-f", "f32le", "-ac", "2", "-ar",
                                               "44100", "-i", (previews / "temp.raw").string(), "-codec:a",
                                               "libvorbis", "-qscale:a", "8", (previews / "One.nksf.ogg").string(),
                                               "--"};
    EXPECT_EQ(first, expected);
    EXPECT_TRUE(Has(Lines(Read(report)), "Generating preview for preset: One"));

    {
        SEncoderEnvironment env(log, 3, true);
        auto* task = new CGeneratePresetPreviewTask({one}, synth.get(), report.c_str(), previews.c_str(), &manager,
                                                    VELMORA_ENCODER_STANDIN);
        Run(task);
        EXPECT_EQ(task->GetErrorCount(), 1) << "an exit status other than 0";
        task->Release();
        EXPECT_TRUE(Has(Lines(Read(report)), "Could not encode preview for preset: One"));
    }
    {
        // The reverse case: exit code 0 but no file. Success therefore needs both a zero status
        // and an output.
        SEncoderEnvironment env(log, 0, false);
        auto* task = new CGeneratePresetPreviewTask({one}, synth.get(), report.c_str(), previews.c_str(), &manager,
                                                    VELMORA_ENCODER_STANDIN);
        Run(task);
        EXPECT_EQ(task->GetErrorCount(), 1) << "no output file";
        task->Release();
        EXPECT_TRUE(Has(Lines(Read(report)), "The encoder wrote no preview for preset: One"));
        EXPECT_FALSE(fs::exists(previews / "One.nksf.ogg")) << "the old preview went before the encoder ran";
    }
}

TEST_F(PresetTasks, RealFfmpegEncodesAStereoPreviewOfThePreviewsLength)
{
    std::string ffmpeg;
    if (const char* path = std::getenv("PATH"))
    {
        std::stringstream folders(path);
        std::string f;
        // Takes the first folder in PATH that holds an executable ffmpeg, as a shell would. Empty
        // entries are skipped.
        while (std::getline(folders, f, ':'))
            if (!f.empty() && ::access((fs::path(f) / "ffmpeg").c_str(), X_OK) == 0)
            {
                ffmpeg = (fs::path(f) / "ffmpeg").string();
                break;
            }
    }
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is one of the packages scripts/install-deps.sh installs";
    SPresetInfo* one = Preset("Real");
    const fs::path previews = folder / "Preset Previews";
    auto* task = new CGeneratePresetPreviewTask({one}, synth.get(), (previews / "PresetEditLog.txt").c_str(),
                                                previews.c_str(), &manager, ffmpeg.c_str());
    Run(task);
    EXPECT_EQ(task->GetErrorCount(), 0);
    task->Release();

    OggVorbis_File file;
    ASSERT_EQ(ov_fopen((previews / "Real.nksf.ogg").c_str(), &file), 0);
    // -1 asks for the current logical stream.
    vorbis_info* info = ov_info(&file, -1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->channels, 2);
    // The length expected below is rounded up to whole blocks: 2 * 44100 = 88200, plus 255 is
    // 88455, and divided by 256 without remainder 345. That gives 345 * 256 = 88320 frames, 120
    // more than two seconds.
    EXPECT_EQ(info->rate, 44100);
    // Two seconds in whole host blocks of 256 frames.
    EXPECT_EQ(ov_pcm_total(&file, -1), (2 * 44100 + 255) / 256 * 256);
    // Frees the decoder's state and closes the file that ov_fopen opened.
    ov_clear(&file);
}

TEST_F(PresetTasks, PreviewInfoGoesIntoBankFoldersInsideTheTarget)
{
    // The bank name starts with a step upwards. Used as it stands, it would put the preset next to
    // the target folder instead of inside it.
    SPresetInfo* banked = Preset("Banked", "Bass\\Synth", "Velmora 3%Layered%", "../Evil Bank");
    SPresetInfo* loose = Preset("Loose");
    // The task gets the addresses of these two records, which stay in scope for the whole run. For
    // b just the preset and the note are set; the rest keeps its defaults.
    SPreviewInfoRecord a, b;
    a.preset = banked;
    a.note = 48;
    a.velocity = 90;
    a.modWheel = 20;
    a.length = 3;
    a.totalLength = 5;
    a.chord = 1;
    b.preset = loose;
    b.note = 72;
    const fs::path target = folder / "Presets";
    auto* task = new CUpdatePresetPreviewInfoTask({&a, &b}, synth.get(), target.c_str(), &manager);
    Run(task);
    EXPECT_EQ(task->GetErrorCount(), 0);
    task->Release();
    // The bank's slash becomes an underscore, so "../Evil Bank" is the folder ".._Evil Bank" below
    // the target.
    const fs::path saved = target / ".._Evil Bank" / "Banked.vlpr";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(folder / "Evil Bank"));
    // The values are read from the saved copy. All six in the record differ from one another, so
    // two fields written to each other's parameter would show up.
    ASSERT_EQ(Load(saved), 0);
    EXPECT_EQ(Root()->FindParameter("PNOT")->GetIntValue(), 48);
    EXPECT_EQ(Root()->FindParameter("PNVE")->GetIntValue(), 90);
    EXPECT_EQ(Root()->FindParameter("PNMW")->GetIntValue(), 20);
    EXPECT_EQ(Root()->FindParameter("PNLN")->GetIntValue(), 3);
    EXPECT_EQ(Root()->FindParameter("PTLN")->GetIntValue(), 5);
    EXPECT_EQ(Root()->FindParameter("PNTY")->GetIntValue(), 1);
    // A preset without a bank goes directly into the target folder.
    ASSERT_EQ(Load(target / "Loose.vlpr"), 0);
    EXPECT_EQ(Root()->FindParameter("PNOT")->GetIntValue(), 72);
}

TEST_F(PresetTasks, NormalisedLevelIsSavedToThePresetFile)
{
    SPresetInfo* one = Preset("Level");
    // The level the instance's own normalisation finds for the preset.
    ASSERT_EQ(Load(one->path), 0);
    // Left and right work buffers for the normalisation, 4096 samples each.
    std::vector<float> l(4096), r(4096);
    synth->NormalizePresetLevel(l.data(), r.data());
    const float expected = Root()->FindParameter("mgbs")->GetScaledValue();
    // Sets a level that is certain to differ from the expected one: 1 when that is 0, otherwise 0.
    // A task that changed nothing would then fail the final check.
    Root()->FindParameter("mgbs")->SetValue(expected == 0.0f ? 1.0f : 0.0f, false, false);
    ASSERT_TRUE(synth->SavePresetFile(one->path));

    auto* task = new CNormalizePresetLevelsTask({one}, synth.get(), &manager);
    Run(task);
    EXPECT_EQ(task->GetErrorCount(), 0);
    task->Release();
    ASSERT_EQ(Load(one->path), 0);
    // Compared exactly and not within a tolerance: the task must arrive at the same level as the
    // direct call above.
    EXPECT_EQ(Root()->FindParameter("mgbs")->GetScaledValue(), expected);
}

namespace
{
class CQuarterArchiveTask : public CSavePresetResourcesToArchiveTask
{
public:
    using CSavePresetResourcesToArchiveTask::CSavePresetResourcesToArchiveTask;
    std::vector<float> steps;

protected:
    // Called after each preset, so the list ends up with one progress value for each preset in the
    // batch.
    void AfterPreset(size_t) override { steps.push_back(GetProgress()); }
};
}  // namespace

TEST_F(PresetTasks, ArchiveOfThreePresetsAdvancesByQuartersAndAFailedSaveFails)
{
    std::vector<SPresetInfo*> three = {Preset("A"), Preset("B"), Preset("C")};
    // The archive is a local object that the task receives by address, so it has to outlive the
    // run.
    CMyArchive archive((folder / "Factory Presets.vlar").c_str(), 0);
    auto* task = new CQuarterArchiveTask(three, synth.get(), &archive, true, true, true, &manager);
    Run(task);
    EXPECT_EQ(task->GetStatus(), CAsyncTask::kCompleted);
    // Three presets and the final save make four equal steps, so the presets end at 1/4, 2/4 and
    // 3/4. The last quarter is added once the archive is saved, which brings the progress to 1.
    EXPECT_EQ(task->steps, (std::vector<float>{0.25f, 0.5f, 0.75f}));
    EXPECT_FLOAT_EQ(task->GetProgress(), 1.0f);
    task->Release();
    EXPECT_TRUE(fs::exists(folder / "Factory Presets.vlar"));

    // The folder in this path was never created, so collecting the presets can succeed but saving
    // the archive cannot. That must end the task as failed with one error.
    CMyArchive nowhere((folder / "missing folder" / "Factory Presets.vlar").c_str(), 0);
    auto* failing = new CSavePresetResourcesToArchiveTask(three, synth.get(), &nowhere, true, false, false, &manager);
    Run(failing);
    EXPECT_EQ(failing->GetStatus(), CAsyncTask::kFailed);
    EXPECT_EQ(failing->GetErrorCount(), 1);
    failing->Release();
}

namespace
{
class CCountingEditor : public CMasterEditor
{
public:
    using CMasterEditor::CMasterEditor;
    void RefreshAfterTasks() override
    {
        // Counted before the base class does the real refresh, so the editor tree is still rebuilt
        // and can be compared.
        ++refreshes;
        CMasterEditor::RefreshAfterTasks();
    }
    int refreshes = 0;
};
}  // namespace

// Tree notices raised on the task thread (as a load that notifies raises them) do not reach the
// editor tree; it is rebuilt once when the batch ends, after the presets of a batch were loaded.
TEST_F(PresetTasks, EditorHearsOfTheBatchLoadsOnceAtTheEnd)
{
    // Raises the notices directly, three rounds of one added child and one changed parameter. Six
    // notices must still lead to a single refresh.
    class CNotifyingTask : public CAsyncTask
    {
    public:
        CNotifyingTask(CTaskManager* m, CMasterChunkInstance* root) : CAsyncTask("Notify", "", m), m_root(root) {}
        int Run() override
        {
            for (int i = 0; i < 3; ++i)
            {
                m_root->NotifyChildAdded(m_root->GetLayerNode(0));
                m_root->NotifyParameterChanged(m_root->FindParameter("PNOT"));
            }
            return kCompleted;
        }

    private:
        // Borrowed from the synth, which outlives the batch.
        CMasterChunkInstance* m_root;
    };
    std::vector<SPresetInfo*> presets = {Preset("First"), Preset("Second"), Preset("Third")};
    CCountingEditor editor(synth.get());
    editor.RegisterTreeCallbacks();
    std::vector<CAsyncTask*> tasks = {new CNormalizePresetLevelsTask(presets, synth.get(), editor.GetTaskManager()),
                                      new CNotifyingTask(editor.GetTaskManager(), Root())};
    // The result is kept and checked after the releases: an assertion placed before them would
    // leave the test with the references still held.
    const bool started = editor.StartTaskBatch(tasks);
    // The batch keeps references of its own, so the test can give up its references as soon as the
    // batch has started.
    for (CAsyncTask* t : tasks)
        t->Release();
    ASSERT_TRUE(started);
    // The polling carries the batch to its end on this thread; the refresh is counted after that.
    ASSERT_TRUE(PollUntilEnded(*editor.GetTaskManager(), 300));
    EXPECT_EQ(editor.refreshes, 1);
    // An empty text means that the editor's tree matches the synth's.
    EXPECT_EQ(framework_test::CompareEditorTree(synth->GetRoot(), &editor), "");
    // A batch that changes nothing in the tree leaves the editor as it is.
    auto* quiet = new CNormalizePresetLevelsTask({}, synth.get(), editor.GetTaskManager());
    // With an empty list the task loads no preset and raises no notice, so the count must stay at
    // 1.
    ASSERT_TRUE(editor.StartTaskBatch({quiet}));
    quiet->Release();
    ASSERT_TRUE(PollUntilEnded(*editor.GetTaskManager(), 300));
    EXPECT_EQ(editor.refreshes, 1);
}
