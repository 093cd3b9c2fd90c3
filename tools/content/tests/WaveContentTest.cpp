// The factory waves and samples: the builder makes the same bytes on every run and the same
// bytes as data/ holds, and every file loads and plays through the wave library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../waves/FlacWriter.h"
#include "dsp/AudioBuffer.h"
#include "dsp/BandLevels.h"
#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/Tuning.h"
#include "foundation/Stream.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/FolderIds.h"
#include "samples/FlacDecoder.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "testsupport/TestFolders.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"

namespace fs = std::filesystem;

namespace
{
const fs::path kData = fs::path(VELMORA_SOURCE_DIR) / "data";

// A file that cannot be opened reads as an empty string, so a built file with content but no
// counterpart in data/ fails as a byte difference, not as an exception.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below a folder, by its path relative to it.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    // The keys use forward slashes and leave out the root, so trees from two different folders can
    // be matched path by path.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] = ReadAll(entry.path());
    return files;
}

// Runs the builder as a process of its own through the shell. The single quotes keep a path with
// spaces, such as the one to Drum Maps, one argument. Standard output is dropped while error
// output still shows, and any exit status but 0 gives false.
bool RunBuilder(const fs::path& out, const fs::path& manifest)
{
    const std::string command = std::string("'") + VELMORA_CONTENT_WAVES + "' '" + out.string() + "' --drum-maps '" +
                                (kData / "Resources" / "Drum Maps").string() + "' --manifest '" + manifest.string() +
                                "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The builder's output, made once per test program into its own folder.
const std::map<std::string, std::string>& Built()
{
    // The first call runs the builder; later calls return the same map. The check inside is an
    // EXPECT because gtest's ASSERT returns without a value, which a lambda that returns a map
    // cannot do.
    static const std::map<std::string, std::string> files = [] {
        const fs::path dir = testsupport::TestHome() / "built-content";
        // Files left by an earlier test program would otherwise be read in as if this run had
        // built them.
        fs::remove_all(dir);
        fs::create_directories(dir);
        EXPECT_TRUE(RunBuilder(dir / "data", dir / "MANIFEST.md"));
        return Tree(dir / "data");
    }();
    return files;
}

// The extension includes its dot and must match in case. An extension nobody built gives an empty
// list, so callers check for that first: their loops would otherwise pass without testing a file.
// The paths are relative to data/, and most tests join them to kData, so they load the committed
// copy; the byte comparison test ties that copy to the builder's output.
std::vector<std::string> BuiltWithExtension(const char* extension)
{
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : Built())
        if (fs::path(path).extension() == extension)
            paths.push_back(path);
    return paths;
}

// A library over the repository's data, its caches and user folders in the test's own folder.
class CDataHost final : public IWaveLibraryHost
{
public:
    explicit CDataHost(const fs::path& own) : m_own(own) {}
    void GetFolderPath(char* out, int size, int kind) override
    {
        // The factory kinds point into the repository so the library finds the committed files;
        // the user and public kinds point below m_own, away from it.
        fs::path p;
        switch (kind)
        {
        case kFolderPresets: p = kData / "Presets"; break;
        case kFolderData: p = kData; break;
        case kFolderResources: p = kData / "Resources"; break;
        case kFolderFactoryWaveforms: p = kData / "Resources" / "FactoryWaveforms"; break;
        case kFolderUserWaveforms: p = m_own / "UserWaveforms"; break;
        case kFolderPublicFiles: p = m_own / "public"; break;
        case kFolderUserFiles: p = m_own / "user"; break;
        // A kind not listed gets a folder named by its number, so 99 gives "kind99" below m_own,
        // and never lands in the repository.
        default: p = m_own / ("kind" + std::to_string(kind)); break;
        }
        std::snprintf(out, static_cast<size_t>(size), "%s", p.c_str());
    }
    // Settings read as 0 and writes are dropped, so no test depends on the machine's settings or
    // on what an earlier test stored.
    int GetSettingInt(const char*) override { return 0; }
    void SetSettingInt(const char*, int) override {}
    int GetLastVersionNumber() override { return -1; }
    bool IsGen1ProductLookupEnabled() override { return false; }
    bool IsGen1ProductInstalled() override { return false; }
    bool IsGen2ProductInstalled() override { return false; }
    bool GetGen2ProductFolder(char* out, int) override
    {
        out[0] = 0;
        return false;
    }

private:
    fs::path m_own;
};

class WaveContent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shaper curves and windows a running synth builds at start-up; loading renders frames.
        static const bool tables = (BuildStaticTables(), true);
        (void)tables;
        ASSERT_FALSE(Built().empty());
        // The library gets a bare pointer to the host, so the host is made first and has to
        // outlive it.
        m_host = std::make_unique<CDataHost>(testsupport::FreshTestFolder("library"));
        m_library = std::make_unique<CWaveTableManager>(nullptr, m_host.get());
    }
    void TearDown() override
    {
        // The library goes while its host still exists, and before the reclaim, so that its waves
        // no longer hold band tables by then.
        m_library.reset();
        ReclaimBandTableSets(true);
    }

    std::unique_ptr<CDataHost> m_host;
    std::unique_ptr<CWaveTableManager> m_library;
};

constexpr double kRate = 48000.0;

// Plays a band-table set at a note as an oscillator does: the first level whose harmonics all
// lie below half the rate (level 0 holds 1024, each further level those 3 semitones lower),
// each sample interpolated from its (value, difference) pair. Returns the peak; -1 when a
// sample is not finite.
double PlayTables(const float* tables, int note)
{
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    // Level L holds about 1024 / 2^(L/4) harmonics, and the formula solves that for the first L
    // that fits under 24000 Hz. Note 69 (440 Hz) gives 4 * log2(18.77) = 16.9, so level 17: about
    // 53.8 harmonics reach 23.7 kHz, while level 16 with 64 would reach 28.2 kHz. Notes 24 to 108
    // use levels 2 to 30; the clamp keeps notes outside that range within the 45 levels.
    const int level = std::clamp(static_cast<int>(std::ceil(4.0 * std::log2(1024.0 * hz / (kRate / 2)))), 0, 44);
    const float* base = tables + BandLevelOffset[level];
    const double length = BandLevelLength[level];
    // One cycle fills the whole level, so the step scales with its length and the pitch stays the
    // same whichever level is chosen.
    const double step = hz / kRate * length;
    double phase = 0.0, peak = 0.0;
    // At 48 kHz a cycle of note 24 lasts about 1468 samples, so these 256 cover its first sixth;
    // at note 108 they cover about 22 cycles. The peak is that of this stretch, not of the whole
    // table.
    for (int i = 0; i < 256; ++i)
    {
        const int index = static_cast<int>(phase);
        const double frac = phase - index;
        // The pair already holds the slope, so no neighbour is read and the last entry needs no
        // wrap. A value of 0.2 with difference 0.4 at a fraction of 0.25 gives 0.3.
        const double v = base[2 * index] + frac * base[2 * index + 1];
        if (!std::isfinite(v))
            return -1.0;
        peak = std::max(peak, std::fabs(v));
        phase += step;
        // Keeps the phase below the length, so the index taken from it stays inside the level.
        while (phase >= length)
            phase -= length;
    }
    return peak;
}

// Every float of every level finite.
bool TablesFinite(const float* tables)
{
    // PlayTables reads a short stretch of one level, so a bad float elsewhere would go unseen
    // without this full pass.
    for (int i = 0; i < kBandTableSetSize; ++i)
        if (!std::isfinite(tables[i]))
            return false;
    return true;
}

// The count is in floats, not frames, so a stereo buffer needs frames times channels. An empty
// buffer gives 0 and counts as finite.
double Peak(const float* samples, size_t count, bool* finite)
{
    double peak = 0.0;
    *finite = true;
    for (size_t i = 0; i < count; ++i)
    {
        if (!std::isfinite(samples[i]))
            *finite = false;
        // std::max keeps the old peak when the new value is NaN, so a NaN never shows in the
        // result; the flag is what reports it.
        peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
    }
    return peak;
}
} // namespace

// Two runs give the same files, byte for byte, and the same files as data/ holds: the committed
// content is what its descriptions make.
TEST_F(WaveContent, BuilderMakesTheSameBytesEveryRunAndAsTheData)
{
    // A second process writes to a second folder, so nothing is shared with the output that
    // Built() keeps.
    const fs::path dir = testsupport::FreshTestFolder("second-run");
    ASSERT_TRUE(RunBuilder(dir / "data", dir / "MANIFEST.md"));
    const std::map<std::string, std::string> second = Tree(dir / "data");
    // Equal counts, together with each built path being found below, prove that both runs made the
    // same set of files.
    ASSERT_EQ(second.size(), Built().size());
    for (const auto& [path, bytes] : Built())
    {
        ASSERT_TRUE(second.count(path)) << path;
        // Comparing inside EXPECT_TRUE keeps a failure to the path; EXPECT_EQ would print both
        // files' bytes. Only built paths are looked up in data/, so it may hold other files as
        // well.
        EXPECT_TRUE(second.at(path) == bytes) << path << " differs between two runs";
        EXPECT_TRUE(ReadAll(kData / path) == bytes) << path << " in data/ is not what the builder makes";
    }
    EXPECT_EQ(ReadAll(testsupport::TestHome() / "built-content" / "MANIFEST.md"), ReadAll(dir / "MANIFEST.md"));
    EXPECT_EQ(ReadAll(dir / "MANIFEST.md"),
              ReadAll(fs::path(VELMORA_SOURCE_DIR) / "tools" / "content" / "waves" / "MANIFEST.md"))
        << "MANIFEST.md is not current";

    // An extension that was not built reads as 0 from the map and fails its minimum below.
    std::map<std::string, int> counts;
    for (const auto& [path, bytes] : Built())
        ++counts[fs::path(path).extension().string()];
    EXPECT_GE(counts[".vlwf"], 32);
    EXPECT_GE(counts[".vlwt"], 24);
    EXPECT_GE(counts[".vldp"], 1);
    EXPECT_GE(counts[".sfz"], 1);
}

TEST_F(WaveContent, EveryWaveformLoadsAndPlaysFiniteAtNotes24To108)
{
    const std::vector<std::string> paths = BuiltWithExtension(".vlwf");
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
    {
        // Finding the entry by path proves that the library's own scan listed the file. The lowest
        // index accepted is 5, where wavetables accept 0, so a match on one of the first five
        // entries fails too.
        const int index = m_library->FindSingleCycleWaveformIndexByPath((kData / path).c_str(), false);
        ASSERT_GE(index, 5) << path << " is not in the library";
        CSingleCycleWaveform* waveform = m_library->GetSingleCycleWaveform(index);
        waveform->AddReference();
        const float* tables = waveform->GetBandTables(CVelmoraWavetable::kCreatedVersion);
        ASSERT_NE(tables, nullptr) << path;
        EXPECT_TRUE(TablesFinite(tables)) << path;
        for (int note = 24; note <= 108; ++note)
        {
            // The finite check comes first and stops the test, so the -1 for a bad sample is not
            // reported as silence.
            const double peak = PlayTables(tables, note);
            ASSERT_GE(peak, 0.0) << path << " note " << note << " is not finite";
            EXPECT_GT(peak, 0.05) << path << " note " << note << " is silent";
        }
        waveform->Release();
    }
}

TEST_F(WaveContent, EveryWavetableRendersEveryFrameFiniteAtNotes24To108)
{
    const std::vector<std::string> paths = BuiltWithExtension(".vlwt");
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
    {
        const int index = m_library->FindWavetableIndexByPath((kData / path).c_str(), false);
        ASSERT_GE(index, 0) << path << " is not in the library";
        CVelmoraWavetable* table = m_library->GetWavetable(index);
        table->AddReference();
        const int frames = table->GetFrameCount();
        EXPECT_GE(frames, 16) << path;
        // Opened before the first frame's tables are fetched and kept until the end of this path's
        // turn, so each tables pointer is read while the scope is open.
        CBandTableReadScope read;
        std::set<std::string> distinct;
        for (int f = 0; f < frames; ++f)
        {
            const float* tables = table->GetFrameBandTables(f);
            ASSERT_NE(tables, nullptr) << path << " frame " << f;
            ASSERT_TRUE(TablesFinite(tables)) << path << " frame " << f;
            // The threshold drops above note 84 because room runs out below 24 kHz: note 84 (1047
            // Hz) fits 22 harmonics there, note 108 (4186 Hz) just 5.
            for (int note = 24; note <= 108; ++note)
            {
                const double peak = PlayTables(tables, note);
                ASSERT_GE(peak, 0.0) << path << " frame " << f << " note " << note << " is not finite";
                // Broad spectra keep little of their level in the few harmonics the top notes play.
                EXPECT_GT(peak, note <= 84 ? 0.01 : 0.001) << path << " frame " << f << " note " << note << " is silent";
            }
            // Level 0 has the most harmonics, so it stands for the frame. Its 2048 pairs of floats
            // make 16384 bytes, kept as a string with an explicit length because the bytes may
            // include zeros; the set then counts the different frames.
            const float* level0 = tables + BandLevelOffset[0];
            distinct.insert(std::string(reinterpret_cast<const char*>(level0), 2 * 2048 * sizeof(float)));
        }
        // A table whose frames are all alike would sweep nothing.
        EXPECT_GT(distinct.size(), 1u) << path;
        table->Release();
    }
}

TEST_F(WaveContent, EverySampleLoadsFiniteAndAudible)
{
    const std::vector<std::string> paths = BuiltWithExtension(".flac");
    ASSERT_GE(paths.size(), 20u);
    for (const std::string& path : paths)
    {
        CSampleData* sample = m_library->FindSample((kData / path).c_str());
        ASSERT_NE(sample, nullptr) << path << " is not in the library";
        sample->AddReference();
        ASSERT_NE(sample->GetSamples(), nullptr) << path;
        EXPECT_EQ(sample->GetSampleRate(), 44100) << path;
        bool finite = false;
        // All channels are checked in one pass over frames times channels floats. The bounds below
        // are about -1.9 dBFS (0.8) and -0.9 dBFS (0.9), so a sample levelled to -1 dBFS, which is
        // 0.891, falls between them.
        const double peak = Peak(sample->GetSamples(),
                                 static_cast<size_t>(sample->GetFrameCount()) * static_cast<size_t>(sample->GetChannelCount()),
                                 &finite);
        EXPECT_TRUE(finite) << path;
        EXPECT_GT(peak, 0.8) << path;
        EXPECT_LE(peak, 0.9) << path << " peaks above -1 dBFS";
        sample->Release();
    }
}

// Every key a map names plays a sample of the library (not the placeholder) that is finite and
// audible, rooted near the key; the keys map covers the piano's keys with three velocity layers.
TEST_F(WaveContent, EveryMapPlaysAtItsKeys)
{
    const std::vector<std::string> maps = BuiltWithExtension(".sfz");
    ASSERT_GE(maps.size(), 2u);
    for (const std::string& path : maps)
    {
        const int index = m_library->FindSfzFileIndexByPath((kData / path).c_str(), false);
        ASSERT_GE(index, 0) << path << " is not in the library";
        CSfzFile* map = m_library->GetSfzFile(index);
        map->AddReference();
        // The piano map is known by its path. It alone has to cover 88 keys with three layers;
        // other maps are tested on whatever keys they name.
        const bool keys = path.find("Velmora Keys") != std::string::npos;
        // A set, because velocity layers repeat the same keys: three regions over key 60 still
        // count as one key.
        std::set<int> covered;
        for (int g = 0; g < map->GetGroupCount(); ++g)
            for (int r = 0; r < map->GetGroup(g)->GetRegionCount(); ++r)
                for (int k = map->GetGroup(g)->GetRegion(r)->GetLoKey(); k <= map->GetGroup(g)->GetRegion(r)->GetHiKey(); ++k)
                    covered.insert(k);
        if (keys)
        {
            EXPECT_EQ(covered.size(), 88u) << path;
        }
        const float controllers[128] = {};
        for (int key : covered)
        {
            // Holds the different samples the three velocities reach. Size 3 needs each velocity
            // to land in a layer of its own, so two layers sharing one sample would fail.
            std::set<CSampleData*> layers;
            for (int velocity : {20, 70, 120})
            {
                CSfzRegion* regions[8] = {};
                int32_t count = 0;
                // The lookup runs with all controllers at 0 and the map's default key switch.
                // Exactly one region must answer: none would leave a gap in the map, and two would
                // sound on top of each other.
                map->FindRegionsForNote(key, velocity, controllers, regions, count, false, map->GetSwDefault(), 120.0f);
                ASSERT_EQ(count, 1) << path << " key " << key << " velocity " << velocity;
                CSfzRegion* region = regions[0];
                ASSERT_NE(region, m_library->GetSfzPlaceholderRegion()) << path << " key " << key << " velocity " << velocity;
                ASSERT_TRUE(region->IsSampleFound()) << path << " key " << key;
                CSampleData* sample = region->GetSampleData();
                ASSERT_NE(sample, m_library->GetSfzPlaceholderSample()) << path << " key " << key;
                EXPECT_TRUE(region->Contains(key, velocity));
                // Half an octave each way of a root, the lowest and highest roots stretched further.
                EXPECT_LE(std::abs(region->GetPitchKeycenter() - key), keys && (key < 30 || key > 89) ? 24 : 11)
                    << path << " key " << key;
                sample->AddReference();
                ASSERT_NE(sample->GetSamples(), nullptr);
                bool finite = false;
                EXPECT_GT(Peak(sample->GetSamples(), static_cast<size_t>(sample->GetFrameCount()), &finite), 0.5);
                EXPECT_TRUE(finite);
                sample->Release();
                // The pointer goes in as an identity to count and is not read after the release.
                layers.insert(sample);
            }
            if (keys)
            {
                EXPECT_EQ(layers.size(), 3u) << path << " key " << key << " has not three velocity layers";
            }
        }
        map->Release();
    }
}

// The patterns read back through the pattern reader, write the same bytes again, and each part
// is an entry of a drum map with that entry's note.
TEST_F(WaveContent, DrumPatternsNameTheirDrumMapsEntries)
{
    // A map file that does not read leaves a null entry here, which the search below skips.
    std::vector<std::unique_ptr<SDrumMap>> maps;
    for (const auto& entry : fs::directory_iterator(kData / "Resources" / "Drum Maps"))
        maps.emplace_back(CMidiSynthEngine::ReadDrumMapFile(entry.path().c_str(), nullptr));
    const std::vector<std::string> paths = BuiltWithExtension(".vldp");
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
    {
        const std::string bytes = Built().at(path);
        CMyMemoryStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
        CDrumPattern pattern;
        ASSERT_TRUE(pattern.Read(&in)) << path;
        ASSERT_GT(pattern.GetPartCount(), 0) << path;
        int hits = 0;
        // A part matches when one map entry has both its name and its key. The part's key is the
        // entry's note less 23, so an entry at note 36 needs trigger key 13.
        for (int p = 0; p < pattern.GetPartCount(); ++p)
        {
            const SDrumPatternPart* part = pattern.GetPart(p);
            bool found = false;
            for (const auto& map : maps)
                for (int e = 0; map && e < map->count; ++e)
                    if (std::string(map->entryNames[e]) == part->name && map->entryNotes[e] - 23 == part->triggerKey)
                        found = true;
            EXPECT_TRUE(found) << path << ": " << part->name;
            for (int s = 0; s <= pattern.GetLastStep(); ++s)
                hits += pattern.GetStepBlock(p)->hits[s] ? 1 : 0;
        }
        EXPECT_GT(hits, 4) << path;
        // Writing the pattern again and comparing with the file shows that reading kept all the
        // file holds, including fields this test does not look at.
        CMyMemoryStream out(1024);
        ASSERT_TRUE(pattern.Write(&out));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), static_cast<size_t>(out.GetSize())), bytes)
            << path;
    }
}

// The encoder's streams decode to the same samples through the program's reader, and through
// the flac tool when it is installed.
TEST(WaveContentFlac, EncodedStreamsDecodeToTheirSamples)
{
    struct SCase
    {
        const char* name;
        int channels;
        std::vector<int16_t> samples;
    };
    std::vector<SCase> cases;
    // The function gets a running index over interleaved samples, so with two channels even
    // indexes are the first channel and odd ones the second.
    auto make = [](int frames, int channels, auto f) {
        std::vector<int16_t> v;
        for (int i = 0; i < frames * channels; ++i)
            v.push_back(static_cast<int16_t>(f(i)));
        return v;
    };
    // The fixed seed gives the same noise on every run. The lambda holds the state by reference,
    // so the copy that make receives still advances it. The top 16 bits less 32768 span the whole
    // range from -32768 to 32767.
    uint32_t state = 12345;
    auto noise = [&state](int) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>(state >> 16) - 32768;
    };
    cases.push_back({"sine", 1, make(10000, 1, [](int i) { return std::lround(30000 * std::sin(i * 0.01)); })});
    cases.push_back({"full-scale noise", 1, make(9000, 1, noise)});
    // After 4096 zeros come 904 samples that flip between the two extremes every 32. Such a flip
    // is a difference of 65535, which does not fit in 16 bits.
    cases.push_back({"silence then steps", 1, make(5000, 1, [](int i) { return i < 4096 ? 0 : (i % 64 < 32 ? 32767 : -32768); })});
    // The channels have opposite signs and magnitudes up to 19999, so swapped or mixed-up channels
    // would show in the comparison.
    cases.push_back({"stereo", 2, make(4500, 2, [](int i) { return (i % 2 ? 1 : -1) * ((i * 37) % 20000); })});
    cases.push_back({"shorter than a block", 1, make(100, 1, [](int i) { return i * 300 - 15000; })});
    const fs::path dir = testsupport::FreshTestFolder("flac");
    // Without the tool the second check is left out and the test can still pass on the program's
    // own reader.
    const bool tool = std::system("command -v flac >/dev/null 2>&1") == 0;
    for (const SCase& c : cases)
    {
        SFlacOptions options;
        options.channels = c.channels;
        options.unityNote = 57;
        const std::vector<uint8_t> bytes = EncodeFlac(c.samples, options);
        CMyMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        CFlacStreamReader reader(true, false);
        ASSERT_TRUE(reader.ReadStream(&stream)) << c.name;
        ASSERT_EQ(reader.GetChannelCount(), c.channels) << c.name;
        ASSERT_EQ(static_cast<size_t>(reader.GetFrameCount() * c.channels), c.samples.size()) << c.name;
        EXPECT_EQ(reader.GetUnityNote(), 57u) << c.name;
        const float* decoded = reader.GetAudioBuffer()->GetSamples();
        // A 16-bit value divided by 32768 is exact in a float, so scaling back must give the very
        // same integer: -32768 comes back from -1.0, and no tolerance is needed.
        for (size_t i = 0; i < c.samples.size(); ++i)
            ASSERT_EQ(std::lround(decoded[i] * 32768.0f), c.samples[i]) << c.name << " sample " << i;
        if (tool)
        {
            const fs::path file = dir / "case.flac";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the tool opens it. Each case overwrites the one before.
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            EXPECT_EQ(std::system(("flac -s -t '" + file.string() + "' 2>/dev/null").c_str()), 0) << c.name;
        }
    }
}
