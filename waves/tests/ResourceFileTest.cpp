/*
 * Checks the library's list of resource entries: how it is built, ordered, filtered and split into
 * folders, how favourite marks reach the disk and come back, and what audio the entries preview.
 * Many tests build an SLibrary in a fresh folder and then address entries by position, so they
 * lean on the order that the first test pins down: 0 to 4 are the shapes, 5 to 9 the noises, 10 to
 * 23 the waveforms, then the wavetable and the sample. Preview tests compare the audio with values
 * worked out here from the source data.
 */
#include "waves/ResourceFile.h"

#include "dsp/AudioBuffer.h"
#include "samples/SampleData.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestFolders.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "WavBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace wavestest;

// Points the user files folder (where the favourites file lives) into the test's own folder.
class CUserFolderScope
{
public:
    // The variable belongs to the whole process, so scopes must nest, and no other thread may read
    // or change the environment while one is being opened or closed.
    explicit CUserFolderScope(const fs::path& folder)
    {
        // The old value is copied because setenv may invalidate the pointer from getenv. The
        // separate flag lets a variable that was set but empty be put back as empty instead of
        // being removed.
        if (const char* old = std::getenv("VELMORA3_USER_DIR"))
            m_Old = old, m_HadOld = true;
        setenv("VELMORA3_USER_DIR", folder.string().c_str(), 1);
    }
    ~CUserFolderScope()
    {
        if (m_HadOld)
            setenv("VELMORA3_USER_DIR", m_Old.c_str(), 1);
        else
            unsetenv("VELMORA3_USER_DIR");
    }

private:
    std::string m_Old;
    bool m_HadOld = false;
};

// The new waveform's index is the current count, so the order of calls fixes the numbers that
// tests refer to. No file is written for the path.
CSingleCycleWaveform* AddWaveform(CWaveTableManager& library, const char* folder, const char* name)
{
    const std::string path = std::string("/lib/") + folder + "/" + name + ".vlwf";
    auto* w = new CSingleCycleWaveform(library.GetSingleCycleWaveformCount(), name, folder, &library, path.c_str(), 0);
    library.AddSingleCycleWaveform(w);
    return w;
}

// Unlike AddWaveform, this writes a real WAV file first, so a second sample of the same name and
// folder would reuse its path.
CSampleData* AddSample(CWaveTableManager& library, const fs::path& dir, const char* name, const SWavSpec& spec)
{
    const std::string path = WriteWav(dir / (std::string(name) + ".wav"), spec);
    auto* s = new CSampleData(library.GetSampleCount(), name, "User\\Samples", &library, path.c_str());
    library.AddSample(s);
    return s;
}

// A library as start-up leaves it: the factory shapes, a few waveforms of each origin, a
// wavetable and a sample, with the entries populated and sorted.
struct SLibrary
{
    // While the library is marked as starting up, added resources get no entry of their own;
    // PopulateResourceFiles then builds the whole list in one go. The mark is cleared after the
    // last resource is added and before the list is built.
    explicit SLibrary(const fs::path& dir)
    {
        library.SetStartingUp(true);
        library.LoadWaveformsAndWavetables(nullptr);
        AddWaveform(library, "User\\Mine", "Zed");
        AddWaveform(library, "Expansions\\Bright", "Alpha");
        AddWaveform(library, "Factory\\Pads", "Warm");
        AddWaveform(library, "Expansions\\Bright", "Beta");
        AddWaveform(library, "Factory\\Keys", "Organ");
        library.AddWavetable(new CVelmoraWavetable(0, "Sweep", "Factory\\Tables", &library, "/lib/Sweep.vlwt"));
        AddSample(library, dir, "Kick", {4410, 1, 44100});
        library.SetStartingUp(false);
        library.PopulateResourceFiles();
    }
    CWaveTableManager library;
};

std::vector<std::string> CategoryPaths(const std::vector<CResourceFile*>& entries)
{
    std::vector<std::string> out;
    for (const CResourceFile* e : entries)
        out.emplace_back(e->categoryPath);
    return out;
}

// Binary mode brings line endings back unchanged, so tests can compare byte for byte. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(ResourceFiles, PopulatedListIsBuiltInsThenNoisesThenFactoryBeforeExpansions)
{
    const fs::path dir = testsupport::FreshTestFolder("populate");
    SLibrary lib(dir);
    const auto& entries = lib.library.GetResourceFiles();
    // 26 is 5 shapes, 5 noises, 14 waveforms, 1 wavetable and 1 sample; nine of the waveforms come
    // from LoadWaveformsAndWavetables and five from AddWaveform. This is an ASSERT because the
    // fixed positions used below would run past a shorter list.
    ASSERT_EQ(entries.size(), 26u);
    const std::vector<std::string> head = {
        "Basic Shapes\\Sine", "Basic Shapes\\Default Triangle", "Basic Shapes\\Default Square",
        "Basic Shapes\\Default Saw", "Basic Shapes\\Pulse", "Noise Types\\White Noise", "Noise Types\\Pink Noise",
        "Noise Types\\Brown Noise", "Noise Types\\Violet Noise", "Noise Types\\Blue Noise"};
    std::vector<std::string> first = CategoryPaths(entries);
    first.resize(10);
    EXPECT_EQ(first, head);
    // Then the single-cycle entries (the "Basic Shapes" ones under their shown names), factory
    // before expansions before the rest, each in byte order of folder and entry name; then the
    // wavetable and the sample.
    const std::vector<std::string> resourcePaths = {
        "Factory\\Basic\\Saw Down", "Factory\\Basic\\Saw Down", "Factory\\Basic\\Saw Up",
        "Factory\\Basic\\Sawtooth", "Factory\\Basic\\Sine", "Factory\\Basic\\Square", "Factory\\Basic\\Square",
        "Factory\\Basic\\Triangle", "Factory\\Basic\\Triangle", "Factory\\Keys\\Organ", "Factory\\Pads\\Warm",
        "Expansions\\Bright\\Alpha", "Expansions\\Bright\\Beta", "User\\Mine\\Zed",
        "Factory\\Tables\\Sweep", "User\\Samples\\Kick"};
    std::vector<std::string> tail;
    // Compared by resource path, because the category path may show another folder: entry 12 lies
    // in Factory\Basic by resource but in Basic Shapes by category.
    for (size_t i = 10; i < entries.size(); ++i)
        tail.emplace_back(entries[i]->resourcePath);
    EXPECT_EQ(tail, resourcePaths);
    EXPECT_STREQ(entries[12]->categoryPath, "Basic Shapes\\Saw Up");
    EXPECT_STREQ(entries[24]->categoryPath, "Wavetables\\Factory\\Tables\\Sweep");
    EXPECT_STREQ(entries[25]->categoryPath, "Single Samples\\User\\Samples\\Kick");

    // Built-ins resolve to their waveforms and numbers.
    const int32_t types[] = {0, 1, 2, 3, 4};
    // The pulse shares index 3 with the saw before it: it has no cycle of its own, and its preview
    // is made from that saw.
    const int32_t indexes[] = {0, 1, 2, 3, 3};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(entries[static_cast<size_t>(i)]->type, types[i]);
        EXPECT_EQ(entries[static_cast<size_t>(i)]->index, indexes[i]);
        EXPECT_NE(entries[static_cast<size_t>(i)]->resource, nullptr);
    }
    EXPECT_EQ(entries[4]->resource, lib.library.GetSingleCycleWaveform(3));
    EXPECT_STREQ(entries[4]->resourcePath, "Factory\\Basic\\Pulse");
    EXPECT_EQ(entries[5]->resource, nullptr);
    EXPECT_STREQ(entries[5]->resourcePath, "");
}

TEST(ResourceFiles, CompareOrdersTypesNoisesAndOrigins)
{
    CWaveTableManager library;
    AddWaveform(library, "Factory\\Z", "a");
    AddWaveform(library, "Expansions\\A", "a");
    AddWaveform(library, "User\\B", "a");
    CResourceFile noise3(&library, "N3", "Noise Types", kResourceFileNoise, 3);
    CResourceFile noise1(&library, "N1", "Noise Types", kResourceFileNoise, 1);
    CResourceFile noise1b(&library, "Other", "Noise Types", kResourceFileNoise, 1);
    CResourceFile factory(&library, "a", "Waveforms", kResourceFileWaveform, 0);
    CResourceFile expansion(&library, "a", "Waveforms", kResourceFileWaveform, 1);
    CResourceFile user(&library, "a", "Waveforms", kResourceFileWaveform, 2);
    CResourceFile pulse(&library, "Pulse", "Basic Shapes", kResourceFilePulse, 3);
    struct SCase
    {
        const CResourceFile* a;
        const CResourceFile* b;
        int expected;
    };
    // Plain alphabetical order would put Expansions\A before Factory\Z, so the -1 for factory
    // against expansion has to come from a rank by origin. The two noises with index 1 compare
    // equal although their names differ. Swapped pairs check that the sign flips, which a sort
    // relies on.
    const SCase cases[] = {
        {&noise3, &noise1, 1},     {&noise1, &noise3, -1},    {&noise1, &noise1b, 0},
        {&factory, &expansion, -1}, {&expansion, &factory, 1}, {&expansion, &user, -1},
        {&factory, &user, -1},     {&pulse, &noise1, -1},     {&noise1, &factory, -1},
        {&factory, &factory, 0},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.a->Compare(c.b), c.expected) << c.a->categoryPath << " / " << c.b->resourcePath;
}

TEST(ResourceFiles, FiltersSelectByTypeFavouriteCategoryAndName)
{
    const fs::path dir = testsupport::FreshTestFolder("filter");
    // Declared before the library and so destroyed after it: the variable still points into the
    // test folder while the library is being taken down.
    CUserFolderScope user(dir);
    SLibrary lib(dir);
    CWaveTableManager& library = lib.library;
    std::vector<CResourceFile*> out;
    // The first filter rebuilds the stale list; it keeps the same entries.
    library.FilterResourceFiles(out, "", "", false, true, true, true, true, true);
    EXPECT_FALSE(library.AreResourceFilesStale());
    EXPECT_EQ(out.size(), library.GetResourceFiles().size());
    EXPECT_EQ(out.size(), 26u);

    struct SCase
    {
        const char* prefix;
        const char* name;
        bool shapes, waves, tables, noises, samples;
        size_t count;
    };
    // Four of the 14 waveforms are shown under Basic Shapes and ten under Waveforms, seven of
    // those from Factory. The prefix Basic Shapes therefore gives 5 shapes + 4 waveforms = 9. Saw
    // also matches inside a name: Default Saw, Saw Down twice, Saw Up and Sawtooth make 5.
    const SCase cases[] = {
        {"", "", true, false, false, false, false, 5},
        {"", "", false, true, false, false, false, 14},
        {"", "", false, false, true, false, false, 1},
        {"", "", false, false, false, true, false, 5},
        {"", "", false, false, false, false, true, 1},
        {"Waveforms\\Factory", "", false, true, false, false, false, 7},
        {"Basic Shapes", "", true, true, false, false, false, 9},
        // Case counts in names.
        {"", "Saw", true, true, true, true, true, 5},
        {"", "saw", true, true, true, true, true, 0},
        {"", "Noise", false, false, false, true, false, 5},
    };
    for (const SCase& c : cases)
    {
        library.FilterResourceFiles(out, c.prefix, c.name, false, c.shapes, c.waves, c.tables, c.noises, c.samples);
        EXPECT_EQ(out.size(), c.count) << c.prefix << "|" << c.name;
    }

    library.GetResourceFiles()[13]->SetFavourite(true);
    library.FilterResourceFiles(out, "", "", true, true, true, true, true, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], library.GetResourceFiles()[13]);
    // Unlike the name filter, the path lookup ignores case: this spelling finds entry 14, the
    // basic Sine.
    EXPECT_EQ(CWaveTableManager::FindResourceFile(library.GetResourceFiles(), "waveforms\\factory\\basic\\SINE"),
              library.GetResourceFiles()[14]);
    EXPECT_EQ(CWaveTableManager::FindResourceFile(library.GetResourceFiles(), "Nothing\\Here"), nullptr);
}

TEST(ResourceFiles, ChunkTypesAndFolders)
{
    const fs::path dir = testsupport::FreshTestFolder("chunks");
    SLibrary lib(dir);
    CWaveTableManager& library = lib.library;
    struct SCase
    {
        int32_t chunkType;
        std::vector<int32_t> types;
        size_t count;
    };
    const SCase cases[] = {
        {16, {8}, 1}, {12, {}, 0}, {9, {6}, 14}, {75, {7, 9}, 1}, {13, {0, 1, 2, 3, 4, 5, 6, 7, 9}, 25},
        {29, {0, 1, 2, 3, 4, 5, 6, 7, 9}, 25}, {0, {}, 0},
    };
    // The vector starts with an entry in it, so the first case, which expects a count of 1, fails
    // if the call appends without clearing.
    std::vector<CResourceFile*> out{library.GetResourceFiles()[0]};
    for (const SCase& c : cases)
    {
        library.GetResourceFilesForChunkType(out, c.chunkType);
        EXPECT_EQ(out.size(), c.count) << c.chunkType;
        for (const CResourceFile* e : out)
            EXPECT_NE(std::find(c.types.begin(), c.types.end(), e->type), c.types.end()) << c.chunkType;
    }

    std::vector<char*> folders;
    library.GetResourceFileFolders(folders);
    std::vector<std::string> names;
    // The caller owns the returned strings, which are arrays, so each one is copied and then freed
    // with delete[].
    for (char* f : folders)
    {
        names.emplace_back(f);
        delete[] f;
    }
    // Repeated folders are dropped and the order of the entry list is kept, which is why
    // Expansions comes after Factory and not before it.
    const std::vector<std::string> expected = {"Basic Shapes", "Noise Types", "Waveforms\\Factory\\Basic",
                                               "Waveforms\\Factory\\Keys", "Waveforms\\Factory\\Pads",
                                               "Waveforms\\Expansions\\Bright", "Waveforms\\User\\Mine",
                                               "Wavetables\\Factory\\Tables", "Single Samples\\User\\Samples"};
    // Single-cycle entries under "Basic Shapes" are skipped between the basic waveforms.
    EXPECT_EQ(names, expected);
}

TEST(ResourceFiles, EntriesOfResourcesAddedLaterAreAppended)
{
    CWaveTableManager library;
    library.SetStartingUp(true);
    AddWaveform(library, "Factory\\A", "During");
    library.SetStartingUp(false);
    EXPECT_TRUE(library.GetResourceFiles().empty());
    AddWaveform(library, "User\\B", "After");
    ASSERT_EQ(library.GetResourceFiles().size(), 1u);
    const CResourceFile* e = library.GetResourceFiles()[0];
    EXPECT_STREQ(e->categoryPath, "Waveforms\\User\\B\\After");
    EXPECT_EQ(e->type, kResourceFileWaveform);
    // The index counts waveforms in the library, not entries in the list: During already holds
    // number 0, although it has no entry.
    EXPECT_EQ(e->index, 1);
    EXPECT_EQ(e->resource, library.GetSingleCycleWaveform(1));

    // A sample entry past the list stands for nothing; its preview is silent.
    CResourceFile stray(&library, "Lost", "Single Samples", kResourceFileSample, 5);
    EXPECT_EQ(stray.resource, nullptr);
    CAudioBuffer* buffer = stray.GetPreviewBuffer();
    ASSERT_NE(buffer, nullptr);
    for (int32_t i = 0; i < buffer->GetLength(false); ++i)
        ASSERT_EQ(buffer->GetSamples()[i], 0.0f);
}

TEST(ResourceFavourites, LineEndingsShortLinesSavingAndClearing)
{
    const fs::path dir = testsupport::FreshTestFolder("favourites");
    CUserFolderScope user(dir);
    const fs::path file = dir / "FavouriteWaveFiles.txt";
    SLibrary lib(dir);
    CWaveTableManager& library = lib.library;
    EXPECT_FALSE(library.LoadFavourites()); // no file yet

    // Collects in list order, so Pulse (entry 4) comes before Warm in the expected result although
    // the files below name Warm first.
    auto marked = [&] {
        std::vector<std::string> out;
        for (const CResourceFile* e : library.GetResourceFiles())
            if (e->favourite)
                out.emplace_back(e->categoryPath);
        return out;
    };
    auto clear = [&] {
        for (CResourceFile* e : library.GetResourceFiles())
            e->favourite = 0;
    };
    const std::vector<std::string> want = {"Basic Shapes\\Pulse", "Waveforms\\Factory\\Pads\\Warm"};
    // The same two marks in three forms: line feeds, carriage returns with line feeds, and a last
    // line without an ending. The one-letter line, the empty line and the path without an entry
    // are skipped and do not fail the load.
    for (const char* text : {"Waveforms\\Factory\\Pads\\Warm\nx\n\nBasic Shapes\\Pulse\nNo\\Such\\Entry\n",
                             "Waveforms\\Factory\\Pads\\Warm\r\nx\r\n\r\nBasic Shapes\\Pulse\r\nNo\\Such\\Entry\r\n",
                             "Waveforms\\Factory\\Pads\\Warm\r\nBasic Shapes\\Pulse"})
    {
        // Otherwise marks left by the previous text would satisfy the check even if this load did
        // nothing.
        clear();
        WriteText(file, text);
        EXPECT_TRUE(library.LoadFavourites());
        EXPECT_EQ(marked(), want);
    }

    // Saved in list order, one line feed each, and only when something changed.
    fs::remove(file);
    EXPECT_FALSE(library.SaveFavourites());
    EXPECT_FALSE(fs::exists(file));
    library.SetFavouritesChanged();
    EXPECT_TRUE(library.SaveFavourites());
    EXPECT_EQ(ReadAll(file), "Basic Shapes\\Pulse\nWaveforms\\Factory\\Pads\\Warm\n");
    EXPECT_FALSE(fs::exists(dir / "FavouriteWaveFiles.txt.tmp"));

    // Clearing the last mark leaves the file as it was.
    clear();
    library.SetFavouritesChanged();
    // False is the answer in three cases of this test: no change reported, no marks left, and a
    // failed write.
    EXPECT_FALSE(library.SaveFavourites());
    EXPECT_EQ(ReadAll(file), "Basic Shapes\\Pulse\nWaveforms\\Factory\\Pads\\Warm\n");

    // A write that fails keeps the marks for the next save.
    library.GetResourceFiles()[0]->SetFavourite(true);
    library.SetFavouritesChanged();
    fs::remove(file);
    // A folder with something in it now stands under the file's name, so neither a plain write nor
    // a rename can put the file there.
    fs::create_directories(dir / "FavouriteWaveFiles.txt" / "blocked");
    EXPECT_FALSE(library.SaveFavourites());
    fs::remove_all(dir / "FavouriteWaveFiles.txt");
    // SetFavouritesChanged is not called again, so this save works only if the failed one left the
    // change pending. Just Sine is written, because the other two marks were cleared above.
    EXPECT_TRUE(library.SaveFavourites());
    EXPECT_EQ(ReadAll(file), "Basic Shapes\\Sine\n");
}

// Saving again once the file exists replaces it (earlier every later save failed and the marks
// were lost at exit).
TEST(ResourceFavourites, LaterSavesReplaceTheFile)
{
    const fs::path dir = testsupport::FreshTestFolder("resave");
    CUserFolderScope user(dir);
    const fs::path file = dir / "FavouriteWaveFiles.txt";
    SLibrary lib(dir);
    CWaveTableManager& library = lib.library;
    const auto& entries = library.GetResourceFiles();
    ASSERT_GE(entries.size(), 3u);
    entries[0]->SetFavourite(true);
    library.SetFavouritesChanged();
    ASSERT_TRUE(library.SaveFavourites());
    const std::string first = ReadAll(file);
    entries[1]->SetFavourite(true);
    library.SetFavouritesChanged();
    EXPECT_TRUE(library.SaveFavourites());
    EXPECT_EQ(first + entries[1]->categoryPath + "\n", ReadAll(file));
    entries[0]->SetFavourite(false);
    library.SetFavouritesChanged();
    EXPECT_TRUE(library.SaveFavourites());
    // The line goes because this copy took its mark back. The next test needs the opposite for
    // lines this copy did not touch, so a save cannot go by the current marks alone: it must also
    // know which of them changed here.
    EXPECT_EQ(std::string(entries[1]->categoryPath) + "\n", ReadAll(file));
}

// Two running copies mark different resources and save after each mark: the file ends with
// both copies' marks, and a line for a resource a copy does not know is kept.
TEST(ResourceFavourites, TwoProcessesSavingKeepBothCopiesMarks)
{
    const fs::path dir = testsupport::FreshTestFolder("race");
    CUserFolderScope user(dir);
    const fs::path file = dir / "FavouriteWaveFiles.txt";
    WriteText(file, "Elsewhere\\Unknown\n");
    size_t count = 0;
    {
        SLibrary probe(dir);
        count = probe.library.GetResourceFiles().size();
    }
    ASSERT_GE(count, 6u);
    // Stands for one running copy. Parity picks the even or the odd entries, so the two copies
    // share no mark and together cover the list. With 26 entries, 20 rounds of 13 make 260 saves
    // in each process, which gives them many chances to overlap. The result doubles as an exit
    // status.
    auto copy = [&](size_t parity) {
        SLibrary lib(dir);
        CWaveTableManager& library = lib.library;
        library.LoadFavourites();
        for (int round = 0; round < 20; ++round)
            for (size_t i = parity; i < count; i += 2)
            {
                library.GetResourceFiles()[i]->SetFavourite(true);
                library.SetFavouritesChanged();
                if (!library.SaveFavourites())
                    return 1;
            }
        return 0;
    };
    // Pending output is written out first; the child would otherwise inherit a copy of it and
    // could print it again.
    std::fflush(nullptr);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    // _exit leaves without unwinding this test or running exit handlers, so the child does not go
    // on as a second test runner. Its outcome travels in the exit status.
    if (other == 0)
        _exit(copy(1));
    // Runs alongside the child. The file is final only once both are done, so the checks come
    // after waitpid.
    const int own = copy(0);
    int status = 0;
    ASSERT_EQ(other, waitpid(other, &status, 0));
    EXPECT_EQ(0, own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A new library starts without marks, so the ones found below can only have come from the
    // file.
    SLibrary check(dir);
    EXPECT_TRUE(check.library.LoadFavourites());
    for (const CResourceFile* entry : check.library.GetResourceFiles())
        EXPECT_TRUE(entry->IsFavourite()) << entry->categoryPath;
    EXPECT_NE(std::string::npos, ReadAll(file).find("Elsewhere\\Unknown\n"));
}

TEST(ResourceFavourites, MutatedFilesNeverCrash)
{
    const fs::path dir = testsupport::FreshTestFolder("mutated");
    CUserFolderScope user(dir);
    const fs::path file = dir / "FavouriteWaveFiles.txt";
    SLibrary lib(dir);
    const std::string seed = "Waveforms\\Factory\\Pads\\Warm\r\nBasic Shapes\\Pulse\n";
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round)
    {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e)
        {
            // Earlier edits may have emptied the text, and a remainder by zero must be avoided.
            // Otherwise the position stays below the size, so insert and erase cannot throw.
            const size_t at = text.empty() ? 0 : random() % text.size();
            switch (random() % 4)
            {
            case 0: if (!text.empty()) text[at] = static_cast<char>(random()); break;
            case 1: text.insert(at, 1, static_cast<char>(random() % 3 == 0 ? 0 : random())); break;
            case 2: if (!text.empty()) text.erase(at, 1 + random() % 4); break;
            // A run of 300 to 1199 equal letters makes a line far longer than the paths used here.
            default: text.insert(at, std::string(300 + random() % 900, static_cast<char>('A' + random() % 26))); break;
            }
        }
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the load opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_TRUE(lib.library.LoadFavourites());
    }
}

TEST(ResourcePreviews, CycleBuffersAreTheSmoothedCycle)
{
    const fs::path dir = testsupport::FreshTestFolder("cycle");
    SLibrary lib(dir);
    CResourceFile* sine = lib.library.GetResourceFiles()[0];
    CAudioBuffer* buffer = sine->GetPreviewBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer, sine->GetPreviewBuffer());
    ASSERT_EQ(buffer->GetLength(true), 2048);
    EXPECT_EQ(buffer->GetChannelCount(), 1);
    EXPECT_EQ(buffer->GetSampleRate(), 44100);
    // The mean of sin over 7 neighbours: sin(x + 3d) sin(7d / 2) / (7 sin(d / 2)).
    const double d = 2.0 * M_PI / 2048.0;
    const double scale = std::sin(3.5 * d) / (7.0 * std::sin(0.5 * d));
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR(buffer->GetSamples()[i], std::sin(d * (i + 3)) * scale, 1e-3) << i;
    // And exactly the mean of the waveform's own cycle over the seven samples from each one.
    const float* cycle = lib.library.GetSingleCycleWaveform(0)->GetFrame(0)->GetCycle(0);
    // The equality is exact, so adding the seven samples in another order could break it by
    // rounding alone. The window wraps: for i = 2045 it reads 2045 to 2047 and then 0 to 3.
    for (int i = 0; i < 2048; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < 7; ++k)
            sum += cycle[(i + k) % 2048];
        ASSERT_EQ(buffer->GetSamples()[i], sum * (1.0f / 7.0f)) << i;
    }

    // The pulse: the smoothed saw minus itself three quarters of a cycle on.
    CResourceFile* pulse = lib.library.GetResourceFiles()[4];
    CResourceFile saw(&lib.library, "Saw", "Test", kResourceFileWaveform, 3);
    const float* s = saw.GetPreviewBuffer()->GetSamples();
    const float* p = pulse->GetPreviewBuffer()->GetSamples();
    // For i = 600 the second read wraps to 88. Equality is exact here too, so the smoothing has to
    // come before the subtraction; the other order can round differently.
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(p[i], s[i] - s[(i + 1536) % 2048]) << i;

    // Noise previews hold one cycle of noise.
    CAudioBuffer* noise = lib.library.GetResourceFiles()[5]->GetPreviewBuffer();
    ASSERT_EQ(noise->GetLength(true), 2048);
    float energy = 0.0f;
    for (int i = 0; i < 2048; ++i)
        energy += noise->GetSamples()[i] * noise->GetSamples()[i];
    // Rules out a silent buffer without depending on the noise itself.
    EXPECT_GT(energy, 1.0f);
}

TEST(ResourcePreviews, OneBufferWhenTwoThreadsAskAtOnce)
{
    const fs::path dir = testsupport::FreshTestFolder("threads");
    SLibrary lib(dir);
    // No preview has been asked for yet, so both threads can meet at the first build of an entry's
    // buffer. A pair may still miss each other, and each entry gives one more try.
    for (size_t e = 0; e < lib.library.GetResourceFiles().size(); ++e)
    {
        CResourceFile* entry = lib.library.GetResourceFiles()[e];
        CAudioBuffer* seen[2] = {};
        std::thread a([&] { seen[0] = entry->GetPreviewBuffer(); });
        std::thread b([&] { seen[1] = entry->GetPreviewBuffer(); });
        a.join();
        b.join();
        EXPECT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]) << entry->categoryPath;
    }
}

TEST(ResourcePreviews, SampleClipLengthsAndRates)
{
    const fs::path dir = testsupport::FreshTestFolder("samples");
    CWaveTableManager library;
    struct SCase
    {
        const char* name;
        SWavSpec spec;
        int32_t bufferFrames;
        int32_t instanceRate;
        int32_t clipFrames;
        int32_t clipRate;
    };
    // The buffer holds the file's length, but at least one and at most two seconds at the file's
    // rate: 24000 frames at 48000 grow to 48000, and 144000 shrink to 96000. The clip is no longer
    // than two seconds counted at the rate passed in, so those 96000 become 2 * 44100 = 88200, yet
    // it reports the file's own rate. Both stop at 384000 frames.
    const SCase cases[] = {
        {"OneSecond", {48000, 1, 48000}, 48000, 44100, 48000, 48000},
        {"ThreeSeconds", {144000, 1, 48000}, 96000, 44100, 88200, 48000},
        {"HalfSecond", {24000, 1, 48000}, 48000, 44100, 48000, 48000},
        {"Stereo", {100000, 2, 44100}, 88200, 44100, 88200, 44100},
        // Two seconds at 384 kHz do not fit the audition buffers: cut to them.
        {"Fast", {800000, 1, 400000}, 384000, 384000, 384000, 400000},
        {"Looped", {30000, 1, 44100, 10000, 20000}, 44100, 44100, 44100, 44100},
    };
    std::vector<float> left(kPreviewClipCapacity), right(kPreviewClipCapacity);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSampleData* sample = AddSample(library, dir, c.name, c.spec);
        CResourceFile entry(&library, c.name, "Single Samples", kResourceFileSample, sample->GetIndex());
        CAudioBuffer* buffer = entry.GetPreviewBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->GetLength(true), c.bufferFrames);
        EXPECT_EQ(buffer->GetChannelCount(), c.spec.channels);
        EXPECT_EQ(buffer->GetSampleRate(), c.spec.rate);
        // The buffer holds the file's frames from the start; with a loop it jumps back from
        // the loop end; without one, silence follows the end.
        sample->AddReference();
        const float* source = sample->GetSamples();
        const int32_t ch = c.spec.channels;
        for (int32_t i = 0; i < c.bufferFrames; ++i)
        {
            // Steps back by the loop's length until the position lies before the loop end. With
            // the loop from 10000 to 20000, frame 44099 goes to 34099, 24099 and then 14099. A
            // negative loopStart means no loop.
            int32_t from = i;
            if (c.spec.loopStart >= 0)
                while (from >= c.spec.loopEnd)
                    from -= c.spec.loopEnd - c.spec.loopStart;
            const float expected = from < c.spec.frames ? source[static_cast<size_t>(from) * ch] : 0.0f;
            ASSERT_EQ(buffer->GetSamples()[static_cast<size_t>(i) * ch], expected) << i;
        }
        sample->Release();

        // The rate is passed both ways: it goes in as instanceRate and comes back as the clip's
        // own, so it is set afresh for each case.
        int32_t channels = 0, length = 0, rate = c.instanceRate;
        ASSERT_TRUE(entry.RenderPreview(left.data(), right.data(), &channels, &length, &rate, 48, 1.0f));
        EXPECT_EQ(length, c.clipFrames);
        EXPECT_EQ(rate, c.clipRate);
        EXPECT_EQ(channels, c.spec.channels);
        // Past the fade-in the clip is the buffer at full gain.
        const int32_t at = rate / 10 + 3;
        const float x = buffer->GetSamples()[static_cast<size_t>(at) * ch];
        EXPECT_NEAR(left[static_cast<size_t>(at)], x, 1e-3f * std::fabs(x) + 1e-7f);
        if (ch == 2)
        {
            const float y = buffer->GetSamples()[static_cast<size_t>(at) * 2 + 1];
            EXPECT_NEAR(right[static_cast<size_t>(at)], y, 1e-3f * std::fabs(y) + 1e-7f);
        }
        else
        {
            EXPECT_EQ(right[static_cast<size_t>(at)], left[static_cast<size_t>(at)]);
        }
        EXPECT_EQ(left[0], 0.0f);
    }
}

TEST(ResourcePreviews, GeneratedClipsFitTheBuffersAtEveryRate)
{
    const fs::path dir = testsupport::FreshTestFolder("generated");
    SLibrary lib(dir);
    const auto& entries = lib.library.GetResourceFiles();
    CResourceFile* cycle = entries[0];
    CResourceFile* noise = entries[6];
    CResourceFile* table = nullptr;
    for (CResourceFile* e : entries)
        if (e->type == kResourceFileWavetable)
            table = e;
    ASSERT_NE(table, nullptr);
    struct SCase
    {
        CResourceFile* entry;
        int32_t rate;
        int32_t length;
    };
    // The length is two seconds at the given rate until the buffers are full: 192000 fits exactly
    // with 384000 frames, and higher rates are cut to that. The wavetable clip at 44100 is 8
    // frames short of two seconds, so callers must go by the returned length.
    const SCase cases[] = {
        {cycle, 44100, 88200},  {cycle, 192000, 384000}, {cycle, 384000, 384000}, {noise, 48000, 96000},
        {noise, 768000, 384000}, {table, 44100, 88192},  {table, 384000, 384000},
    };
    for (const SCase& c : cases)
    {
        // Exactly the buffers' size, so a longer clip writes past them (and ASan says so).
        std::vector<float> left(kPreviewClipCapacity, 9.0f), right(kPreviewClipCapacity, 9.0f);
        int32_t channels = 0, length = 0, rate = c.rate;
        ASSERT_TRUE(c.entry->RenderPreview(left.data(), right.data(), &channels, &length, &rate, 57, 1.0f));
        EXPECT_EQ(length, c.length) << c.entry->categoryPath << " " << c.rate;
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(left[0], 0.0f);
        for (int32_t i = 0; i < length; ++i)
            ASSERT_EQ(left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]) << i;
        if (length < kPreviewClipCapacity)
        {
            // The buffers were filled with 9.0, so another value here means a write past the
            // reported length. A clip that fills them has no such sample.
            EXPECT_EQ(left[static_cast<size_t>(length)], 9.0f);
        }
    }
}

TEST(ResourcePreviews, CycleClipPlaysTheNoteAtHalfGainBetweenFades)
{
    const fs::path dir = testsupport::FreshTestFolder("note");
    SLibrary lib(dir);
    CResourceFile* sine = lib.library.GetResourceFiles()[0];
    std::vector<float> left(kPreviewClipCapacity), right(kPreviewClipCapacity);
    int32_t channels = 0, length = 0, rate = 48000;
    // Note 69 is 440 Hz. The gain of 0.8 is halved for a cycle clip, which gives the peak of 0.4
    // expected below.
    ASSERT_TRUE(sine->RenderPreview(left.data(), right.data(), &channels, &length, &rate, 69, 0.8f));
    ASSERT_EQ(length, 96000);
    // Rising zero crossings over the middle second: 440 of them, give or take one.
    int crossings = 0;
    float peak = 0.0f;
    // Frames 24000 to 71999 are one second and lie clear of both fades, the first ending at 4800
    // and the last starting at 76800, so the peak is taken at full gain. Starting above 0 also
    // keeps the read of i - 1 in range.
    for (int32_t i = 24000; i < 72000; ++i)
    {
        if (left[static_cast<size_t>(i) - 1] < 0.0f && left[static_cast<size_t>(i)] >= 0.0f)
            ++crossings;
        peak = std::max(peak, std::fabs(left[static_cast<size_t>(i)]));
    }
    EXPECT_NEAR(crossings, 440, 1);
    const double d = 2.0 * M_PI / 2048.0;
    const double smoothing = std::sin(3.5 * d) / (7.0 * std::sin(0.5 * d));
    EXPECT_NEAR(peak, 0.4 * smoothing, 1e-3);
    // The fade-in rises over a tenth of a second, the fade-out falls over the last fifth.
    float early = 0.0f, late = 0.0f;
    // These 480 frames are a tenth of the 4800-frame fade-in, where a straight ramp reaches about
    // 0.1, and the bound leaves a little room. The last 96 frames are 0.5 percent of the
    // 19200-frame fade-out.
    for (int32_t i = 0; i < 480; ++i)
        early = std::max(early, std::fabs(left[static_cast<size_t>(i)]));
    for (int32_t i = length - 96; i < length; ++i)
        late = std::max(late, std::fabs(left[static_cast<size_t>(i)]));
    EXPECT_LT(early, 0.4f * 0.11f);
    EXPECT_LT(late, 0.4f * 0.011f);
}

TEST(ResourcePreviews, WavetableFramesSmoothedAndOneFramePlaysThroughout)
{
    CWaveTableManager library;
    auto* wavetable = new CVelmoraWavetable(&library, 1, 3);
    wavetable->SetFrameCount(1);
    library.AddWavetable(wavetable);
    CResourceFile entry(&library, "Drawn", "Wavetables", kResourceFileWavetable, library.GetWavetableCount() - 1);
    ASSERT_EQ(entry.resource, wavetable);
    CAudioBuffer* buffer = entry.GetPreviewBuffer();
    ASSERT_EQ(buffer->GetLength(true), 2048);

    std::vector<float> frame(2048);
    wavetable->RenderFrames(frame.data());
    float energy = 0.0f;
    for (int i = 0; i < 2048; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < 7; ++k)
            sum += frame[static_cast<size_t>((i + k) % 2048)];
        ASSERT_EQ(buffer->GetSamples()[i], sum * (1.0f / 7.0f)) << i;
        energy += frame[static_cast<size_t>(i)] * frame[static_cast<size_t>(i)];
    }
    // A silent frame would match a silent buffer, and the loop above would then prove nothing.
    EXPECT_GT(energy, 1.0f);

    // The clip plays the one frame at the note for its whole length: the middle of the clip is
    // the cycle read at the running 16.16 phase with linear interpolation, at half gain.
    std::vector<float> left(kPreviewClipCapacity), right(kPreviewClipCapacity);
    int32_t channels = 0, length = 0, rate = 44100;
    ASSERT_TRUE(entry.RenderPreview(left.data(), right.data(), &channels, &length, &rate, 60, 1.0f));
    ASSERT_EQ(length, 88192);
    const double f = 220.0 * std::pow(2.0, 3.0 / 12.0);
    // The upper 16 bits of the phase are the position in the cycle and the lower 16 the fraction.
    // Note 60 is three semitones above 220 Hz, about 261.63 Hz, so each output frame moves on by
    // about 12.15 samples.
    const uint32_t increment = static_cast<uint32_t>(f * 2048.0 / 44100.0 * 65536.0);
    const float* cycle = buffer->GetSamples();
    uint32_t phase = 0;
    for (int32_t i = 0; i < length - 44100 / 5; ++i)
    {
        // The phase stays below 2048 << 16, so n is at most 2047; only its neighbour can pass the
        // end, and that wraps to 0.
        const uint32_t n = phase >> 16;
        const double x = cycle[n] + (cycle[(n + 1) % 2048] - cycle[n]) * ((phase & 0xFFFF) / 65536.0);
        // Frames inside the fade-in are not compared, but the phase has to run through them to be
        // right afterwards.
        if (i >= 44100 / 10)
        {
            ASSERT_NEAR(left[static_cast<size_t>(i)], 0.5 * x, 1e-4) << i;
        }
        phase = (phase + increment) % (2048u << 16);
    }
}
