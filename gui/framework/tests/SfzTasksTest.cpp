// The sample-map tasks as batches over files written here: regions from WAV files named with
// notes and levels, or carrying sampler-chunk unity notes, loops and cue markers, in the three
// mapping modes; files past the last key or velocity; start and end detection on analytic
// signals (a ramped burst after a quiet floor at a known millisecond, decays whose -40 and
// -60 dB points fall in known 100 ms blocks); and a map loaded by path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/Stream.h"
#include "gui/framework/ParameterCommands.h"
#include "gui/framework/SfzTasks.h"
#include "gui/framework/tests/TaskTestSupport.h"
#include "samples/SfzFile.h"
#include "samples/SfzGroup.h"
#include "samples/SfzOpcodes.h"
#include "samples/WaveFile.h"
#include "samples/tests/SfzTestLibrary.h"
#include "testsupport/TestFolders.h"
#include "waves/tests/WavBytes.h"

namespace fs = std::filesystem;
using namespace tasks_test;

namespace
{
constexpr double kPi = 3.14159265358979323846;

class SfzTasks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::FreshTestFolder("sfztasks");
        const std::string path = (folder / "map.sfz").string();
        std::ofstream(path, std::ios::binary) << "<group>\n";
        map = std::make_unique<CSfzFile>(0, "map", "User", &library, path.c_str());
        ASSERT_GT(map->GetGroupCount(), 0);
        group = map->GetGroup(0);
    }
    // A WAV file byte by byte (sampler chunk, cues) listed in the stand-in library.
    std::string Wav(const std::string& name, wavestest::SWavSpec spec = {})
    {
        const std::string path = wavestest::WriteWav(folder / name, spec);
        Register(path);
        return path;
    }
    void Register(const std::string& path)
    {
        const std::string name = fs::path(path).filename().string();
        library.samples[path] = std::make_unique<CSampleData>(int32_t(library.samples.size()), name.c_str(), "User",
                                                              nullptr, path.c_str());
    }
    std::vector<CSfzRegion*> Create(const std::vector<std::string>& files, int mode, int startKey, int step,
                                    std::vector<std::string>* skipped = nullptr)
    {
        auto* task = new CCreateSfzRegionsTask(group, folder.c_str(), files, &manager, mode, startKey, step);
        EXPECT_STREQ(task->GetTitle(), "Create sample regions");
        task->AddRef();
        EXPECT_TRUE(RunBatch(manager, {task}));
        std::vector<CSfzRegion*> regions = task->TakeCreatedRegions();
        if (skipped)
            *skipped = task->GetSkippedFiles();
        task->Release();
        for (CSfzRegion* r : regions)
            held.emplace_back(r);
        return regions;
    }
    void TearDown() override
    {
        for (CSfzRegion* r : held)
            r->Release();
    }

    struct SBand
    {
        int key, low, high;
        bool operator==(const SBand& o) const { return key == o.key && low == o.low && high == o.high; }
    };
    static std::vector<SBand> Bands(const std::vector<CSfzRegion*>& regions)
    {
        std::vector<SBand> out;
        for (CSfzRegion* r : regions)
        {
            EXPECT_EQ(r->GetLoKey(), r->GetHiKey());
            EXPECT_EQ(r->GetPitchKeycenter(), r->GetLoKey());
            out.push_back({r->GetLoKey(), r->GetLoVel(), r->GetHiVel()});
        }
        return out;
    }

    sfztest::SLibrary library;
    CTaskManager manager;
    fs::path folder;
    std::unique_ptr<CSfzFile> map;
    CSfzGroup* group = nullptr;
    std::vector<CSfzRegion*> held;
};

}  // namespace

TEST_F(SfzTasks, RootKeyGroupIsLayeredByTheLevelsInTheNames)
{
    // Import order is not level order: the layers follow the levels.
    const std::vector<std::string> files = {Wav("Piano_C4_90.wav"), Wav("Piano_C4_30.wav"), Wav("Piano_C4_60.wav")};
    std::vector<CSfzRegion*> regions = Create(files, 1, 36, 1);
    ASSERT_EQ(regions.size(), 3u);
    const std::vector<SBand> expected = {{60, 0, 42}, {60, 43, 84}, {60, 85, 127}};
    EXPECT_TRUE(Bands(regions) == expected);
    EXPECT_STREQ(regions[0]->GetSampleName(), "Piano_C4_30.wav");
    EXPECT_STREQ(regions[1]->GetSampleName(), "Piano_C4_60.wav");
    EXPECT_STREQ(regions[2]->GetSampleName(), "Piano_C4_90.wav");
    for (CSfzRegion* r : regions)
    {
        EXPECT_TRUE(r->IsSelected());
        EXPECT_EQ(r->GetSeqPosition(), 1);
        EXPECT_EQ(r->GetSampleData(), library.samples[(folder / r->GetSampleName()).string()].get());
    }
    EXPECT_EQ(group->GetRegionCount(), 0) << "the editor adds the regions when the batch ends";
    EXPECT_STREQ(map->GetDefaultPath(), folder.c_str()) << "an empty map takes the files' folder";
}

TEST_F(SfzTasks, UnityNoteLoopAndCuesSetKeyLoopAndSlicePlayback)
{
    wavestest::SWavSpec looped;
    looped.unityNote = 48;
    looped.loopStart = 100;
    looped.loopEnd = 4000;
    wavestest::SWavSpec sliced;
    sliced.cues = 3;
    sliced.unityNote = 50;
    sliced.samplerWithoutLoop = true;
    const std::vector<std::string> files = {Wav("Pad.wav", looped), Wav("Loop-120.wav", sliced)};
    std::vector<CSfzRegion*> regions = Create(files, 1, 36, 1);
    ASSERT_EQ(regions.size(), 2u);
    CSfzRegion* pad = std::string(regions[0]->GetSampleName()) == "Pad.wav" ? regions[0] : regions[1];
    CSfzRegion* loop = pad == regions[0] ? regions[1] : regions[0];
    EXPECT_EQ(pad->GetLoKey(), 48);
    EXPECT_EQ(pad->GetLoopMode(), 2);
    EXPECT_EQ(pad->GetLoopStart(), 100);
    EXPECT_EQ(pad->GetLoopEnd(), 4000);
    EXPECT_EQ(loop->GetLoKey(), 50);
    EXPECT_EQ(loop->GetPlaybackEngine(), 1);
    EXPECT_FLOAT_EQ(loop->GetSliceTempo(), 120.0f);
}

TEST_F(SfzTasks, NamesWithoutNotesFallBackToOneKeyPerFile)
{
    const std::vector<std::string> files = {Wav("Kick.wav"), Wav("Snare.wav"), Wav("Hat.wav"), Wav("Clap.wav")};
    std::vector<CSfzRegion*> regions = Create(files, 1, 36, 1);
    const std::vector<SBand> expected = {{36, 1, 127}, {37, 1, 127}, {38, 1, 127}, {39, 1, 127}};
    EXPECT_TRUE(Bands(regions) == expected);
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_STREQ(regions[1]->GetSampleName(), "Snare.wav") << "import order";
}

TEST_F(SfzTasks, VelocityLayerModeSplitsTheVelocitiesOnTheStartKey)
{
    const std::vector<std::string> files = {Wav("V1.wav"), Wav("V2.wav"), Wav("V3.wav"), Wav("V4.wav")};
    std::vector<CSfzRegion*> regions = Create(files, 3, 40, 1);
    const std::vector<SBand> expected = {{40, 0, 31}, {40, 32, 62}, {40, 63, 93}, {40, 94, 127}};
    EXPECT_TRUE(Bands(regions) == expected);
}

// A drop on the keyboard strip lays the files on the white keys, or the black keys, from the key
// it landed on, as its preview shows them.
TEST_F(SfzTasks, KeyboardDropsTakeConsecutiveWhiteOrBlackKeys)
{
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(Wav("W" + std::to_string(i) + ".wav"));
    const struct
    {
        int mode, startKey;
        std::vector<SBand> expected;
    } cases[] = {
        {4, 60, {{60, 1, 127}, {62, 1, 127}, {64, 1, 127}, {65, 1, 127}}},
        {5, 61, {{61, 1, 127}, {63, 1, 127}, {66, 1, 127}, {68, 1, 127}}},
        {4, 124, {{124, 1, 127}, {125, 1, 127}, {127, 1, 127}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode * 1000 + c.startKey);
        std::vector<CSfzRegion*> regions = Create(files, c.mode, c.startKey, 1);
        EXPECT_TRUE(Bands(regions) == c.expected);
    }
}

TEST_F(SfzTasks, FilesPastTheLastKeyOrVelocityGetNoRegion)
{
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(Wav("K" + std::to_string(i) + ".wav"));
    std::vector<std::string> skipped;
    std::vector<CSfzRegion*> regions = Create(files, 2, 125, 1, &skipped);
    const std::vector<SBand> expected = {{125, 1, 127}, {126, 1, 127}, {127, 1, 127}};
    EXPECT_TRUE(Bands(regions) == expected);
    EXPECT_EQ(skipped, (std::vector<std::string>{files[3], files[4]}));

    // 130 velocity layers cannot all have a velocity of their own.
    std::vector<std::string> many(130, files[0]);
    regions = Create(many, 3, 60, 1, &skipped);
    EXPECT_FALSE(skipped.empty());
    EXPECT_EQ(regions.size() + skipped.size(), 130u);
    for (CSfzRegion* r : regions)
    {
        EXPECT_LE(r->GetLoVel(), r->GetHiVel());
        EXPECT_LE(r->GetHiVel(), 127);
    }
}

// ---- Detection --------------------------------------------------------------------------------

namespace
{
// A mono 24-bit file of the signal, listed in the stand-in library and bound to a new region.
std::string WriteSignal(const fs::path& path, int rate, const std::vector<float>& x)
{
    CWaveFile wave(rate, 24, int32_t(x.size()), 1, 1);
    float* s = wave.GetDataChunk()->GetSamples();
    for (size_t i = 0; i < x.size(); ++i)
        s[i] = x[i];
    CMyFileStream out(path.c_str(), kFileModeWrite);
    wave.Write(&out, true, false);
    return path.string();
}

// A floor far below the threshold (1 kHz, or a seventh of a low rate; so rising zero crossings exist) and,
// from burstMs on, a 440 Hz tone ramped in over 4 ms.
std::vector<float> Burst(int rate, int totalMs, int burstMs, float startLevel = 0.0f)
{
    std::vector<float> x(size_t(int64_t(rate) * totalMs / 1000));
    const size_t start = size_t(int64_t(rate) * burstMs / 1000);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = double(i) / rate;
        double v = 1e-4 * std::sin(2 * kPi * std::min(1000.0, rate / 7.3) * t) + startLevel * std::sin(2 * kPi * 440.0 * t);
        if (i >= start)
        {
            const double ramp = std::min(1.0, double(i - start) / (0.004 * rate));
            v += 0.8 * ramp * std::sin(2 * kPi * 440.0 * double(i - start) / rate);
        }
        x[i] = float(v);
    }
    return x;
}

// A 220 Hz tone at 0.8 falling 40 dB in the first 1050 ms (and on at that rate).
std::vector<float> Decay(int rate, int totalMs)
{
    std::vector<float> x(size_t(int64_t(rate) * totalMs / 1000));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = double(i) / rate;
        x[i] = float(0.8 * std::pow(10.0, -2.0 * t / 1.05) * std::sin(2 * kPi * 220.0 * t));
    }
    return x;
}
}  // namespace

class SfzDetection : public SfzTasks
{
protected:
    CSfzRegion* Region(const std::string& name, int rate, const std::vector<float>& x)
    {
        const std::string path = WriteSignal(folder / name, rate, x);
        Register(path);
        auto* region = new CSfzRegion(group, "region");
        region->BindSample(library.samples[path].get());
        EXPECT_NE(region->GetSampleData(), nullptr) << name;
        held.push_back(region);
        return region;
    }
    std::unique_ptr<CDynamicObjectUpdateCommand> Detect(bool end, const std::vector<CSfzRegion*>& regions,
                                                        float threshold = 1.0f, int* kept = nullptr)
    {
        CDetectSfzRegionPointsTask* task =
            end ? static_cast<CDetectSfzRegionPointsTask*>(
                      new CDetectSfzRegionEndPointsTask(nullptr, regions, threshold, &manager, &lock))
                : new CDetectSfzRegionStartPointsTask(nullptr, regions, threshold, &manager, &lock);
        EXPECT_STREQ(task->GetTitle(), "Detect start end points");
        if (kept)
            *kept = task->GetRegionCount();
        task->AddRef();
        EXPECT_TRUE(RunBatch(manager, {task}));
        std::unique_ptr<CDynamicObjectUpdateCommand> command(task->TakeUpdateCommand());
        task->Release();
        return command;
    }
    static int64_t Recorded(const CDynamicObjectUpdateCommand& c, CSfzRegion* r, int property)
    {
        for (int i = 0; i < c.GetRecordCount(); ++i)
            if (c.GetRecord(i).object == r && c.GetRecord(i).property == property)
                return c.GetRecord(i).newInt;
        return -1;
    }
    CLock lock;
};

TEST_F(SfzDetection, StartPointLandsJustBeforeTheBurst)
{
    constexpr int rate = 44100;
    CSfzRegion* burst = Region("burst.wav", rate, Burst(rate, 1000, 500));
    CSfzRegion* loud = Region("loud.wav", rate, Burst(rate, 1000, 500, 0.5f));
    auto command = Detect(false, {burst, loud});
    const int64_t offset = Recorded(*command, burst, kSfzOffset);
    EXPECT_GE(offset, int64_t(496) * rate / 1000);
    EXPECT_LE(offset, int64_t(500) * rate / 1000);
    EXPECT_EQ(Recorded(*command, loud, kSfzOffset), -1) << "a sample that starts loud is left alone";
    EXPECT_EQ(burst->GetOffset(), 0) << "only recorded; the editor runs the command";
    ASSERT_TRUE(command->Execute());
    EXPECT_EQ(burst->GetOffset(), offset);
}

// The editor removes the region (and its last reference) after the task was made: the task
// holds its own, so it still reads region and sample.
TEST_F(SfzDetection, RegionRemovedByTheEditorStaysAliveForTheTask)
{
    constexpr int rate = 44100;
    CSfzRegion* burst = Region("removed.wav", rate, Burst(rate, 1000, 300));
    held.pop_back();
    auto* task = new CDetectSfzRegionStartPointsTask(nullptr, {burst}, 1.0f, &manager, &lock);
    burst->Release();
    task->AddRef();
    ASSERT_TRUE(RunBatch(manager, {task}));
    EXPECT_EQ(task->GetUpdateCommand()->GetRecordCount(), 1);
    task->Release();
}

TEST_F(SfzDetection, LongSamplesAreAnalysedOverTheEnvelopeBoundOnly)
{
    // 2 kHz: 2 frames per millisecond; 70 s exceed the 65,536 windows.
    constexpr int rate = 2000;
    CSfzRegion* early = Region("early.wav", rate, Burst(rate, 70000, 60000));
    CSfzRegion* late = Region("late.wav", rate, Burst(rate, 70000, 66000));
    auto command = Detect(false, {early, late});
    const int64_t offset = Recorded(*command, early, kSfzOffset);
    // Two windows before the onset, then back to the floor's last rising crossing (its period
    // is under 8 frames).
    EXPECT_GE(offset, int64_t(59998) * 2 - 8);
    EXPECT_LE(offset, int64_t(60000) * 2);
    EXPECT_EQ(Recorded(*command, late, kSfzOffset), -1);
}

TEST_F(SfzDetection, SamplesBelowOneKilohertzAndPlaceholdersAreSkipped)
{
    CSfzRegion* slow = Region("slow.wav", 800, Burst(800, 2000, 1000));
    auto* placeholder = new CSfzRegion(group, "region");
    placeholder->BindSample(&library.placeholder);
    held.push_back(placeholder);
    int kept = 0;
    auto command = Detect(false, {slow, placeholder}, 1.0f, &kept);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(command->GetRecordCount(), 0);
}

TEST_F(SfzDetection, EndPointAndFadeFollowTheMinus40AndMinus60DecibelBlocks)
{
    constexpr int rate = 44100;
    CSfzRegion* decay = Region("decay.wav", rate, Decay(rate, 2600));
    CSfzRegion* shortOne = Region("short.wav", rate, Decay(rate, 280));
    auto command = Detect(true, {decay, shortOne});
    // -40 dB at 1050 ms: the first block below it starts at 1100 ms (c1 = 11), the next at
    // 1200 ms; -60 dB at 1575 ms: its block starts at 1600 ms. Fade from 1200 ms to 1600 ms.
    const int64_t end = Recorded(*command, decay, kSfzEnd);
    const int64_t fade = Recorded(*command, decay, kSfzFadeOut);
    const int64_t ms = rate / 1000;
    EXPECT_EQ(fade, 400 * ms);
    EXPECT_LE(end, 1600 * ms);
    EXPECT_GE(end, 1600 * ms - rate / 220 - 1) << "the rising zero crossing before 1600 ms";
    EXPECT_EQ(Recorded(*command, shortOne, kSfzEnd), -1) << "fewer than three blocks after the peak";
}

TEST_F(SfzTasks, LoadByPathOfUnknownMapFails)
{
    auto* task = new CLoadSfzTask((folder / "none.sfz").c_str(), nullptr, &manager);
    EXPECT_STREQ(task->GetTitle(), "Load sfz file");
    task->AddRef();
    EXPECT_TRUE(RunBatch(manager, {task}));
    EXPECT_EQ(task->GetStatus(), CAsyncTask::kFailed);
    EXPECT_EQ(task->GetSfzFile(), nullptr);
    task->Release();
}

TEST_F(SfzTasks, LoadMapReferencesItsSamples)
{
    const std::string a = Wav("a.wav"), b = Wav("b.wav");
    const std::string path = (folder / "two.sfz").string();
    std::ofstream(path, std::ios::binary) << "<group>\n<region> sample=a.wav\n<region> sample=b.wav\n";
    CSfzFile two(1, "two", "User", &library, path.c_str());
    auto* task = new CLoadSfzTask(&two, &manager);
    task->AddRef();
    EXPECT_TRUE(RunBatch(manager, {task}));
    EXPECT_EQ(task->GetStatus(), CAsyncTask::kCompleted);
    EXPECT_FLOAT_EQ(task->GetProgress(), 1.0f);
    task->Release();
    EXPECT_GT(two.GetReferenceCount(), 0);
    EXPECT_GT(library.samples[a]->GetReferenceCount(), 0);
    EXPECT_NE(library.samples[b]->GetSamples(), nullptr);
    two.Release();
}

// A manager that goes (the editor closed for good) stops its long tasks at their next step: what
// they loaded goes again and nothing is handed over.
TEST_F(SfzTasks, AStoppedManagersTasksEndBeforeTheirWork)
{
    const std::string a = Wav("a.wav"), b = Wav("b.wav");
    const std::string path = (folder / "two.sfz").string();
    std::ofstream(path, std::ios::binary) << "<group>\n<region> sample=a.wav\n<region> sample=b.wav\n";
    CSfzFile two(1, "two", "User", &library, path.c_str());
    CTaskManager stopped;
    stopped.CThread::Stop();
    auto* load = new CLoadSfzTask(&two, &stopped);
    EXPECT_EQ(load->Run(), CAsyncTask::kFailed);
    load->Release();
    EXPECT_EQ(library.samples[a]->GetReferenceCount(), 0);
    EXPECT_EQ(library.samples[b]->GetReferenceCount(), 0);

    auto* create = new CCreateSfzRegionsTask(group, folder.c_str(), {a, b}, &stopped, 2, 36, 1);
    EXPECT_EQ(create->Run(), CAsyncTask::kFailed);
    EXPECT_TRUE(create->GetCreatedRegions().empty());
    create->Release();
    EXPECT_EQ(group->GetRegionCount(), 0);
}
