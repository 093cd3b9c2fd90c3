// The programs of the built VST3 bundle as a host and a player use them: the program list names
// the programs of MIDI bank 0, and a program chosen there, or reached by a MIDI program change the
// way a host turns one into the program-change parameter, plays exactly the sound its preset file
// holds, also when an offline render follows at once; the host is told to re-read its values.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vst3host/Vst3HostAbi.h"

#if defined(__SANITIZE_ADDRESS__)
#define VST3HOST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VST3HOST_LSAN 1
#endif
#endif
#ifdef VST3HOST_LSAN
#include <sanitizer/lsan_interface.h>
// The module keeps a few process-wide allocations on purpose; leaks are checked after
// ModuleExit while the module is still mapped.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}
#endif

using namespace hostabi;

namespace
{
std::string ModulePath()
{
    const char* bundle = std::getenv("VELMORA_TEST_VST3_BUNDLE");
    return std::string(bundle && *bundle ? bundle : VELMORA_VST3_BUNDLE) + "/Contents/x86_64-linux/Velmora3.so";
}
// "VST" as six digits, 'Vl3i' as eight, then "velmora 3" byte by byte.
const char* const kClassIdText = "565354566C336976656C6D6F72612033";

std::string Utf8(const char16_t* text)
{
    std::string s;
    for (int i = 0; i < 128 && text[i]; ++i)
        s += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return s;
}

void ClassIdBytes(uint8_t* out, const char* text = kClassIdText)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>(std::strtoul(std::string(text + 2 * i, 2).c_str(), nullptr, 16));
}

#include "tools/vst3host/Vst3TestPlugin.h"

// The strongest frequency between `low` and `high` (Hann window, Goertzel scan in steps of
// `step` Hz), then refined around it.

namespace fs = std::filesystem;

constexpr int kBlock = 512;
constexpr int kOffline = 2;
constexpr uint32_t kProgramId = 64;
// Past the longest fade-in of a load (0.5 s at 48 kHz), a note, its release and a tail.
constexpr int kNoteOnBlock = 49, kNoteOffBlock = 59, kRenderBlocks = 66;

struct SProgram
{
    std::string name;
    fs::path file;
};

// The programs of MIDI bank 0 the bundle carries, program 0 first, and the file of each.
std::vector<SProgram> FactoryPrograms()
{
    const char* bundle = std::getenv("VELMORA_TEST_VST3_BUNDLE");
    const fs::path presets = fs::path(bundle && *bundle ? bundle : VELMORA_VST3_BUNDLE) / "Contents" / "Resources" /
                             "Presets";
    std::ifstream in(presets / "MidiPrograms.xml");
    std::vector<SProgram> programs;
    std::string line;
    const std::string key = "filePath=\"";
    while (std::getline(in, line))
        if (const size_t at = line.find(key); at != std::string::npos)
        {
            const size_t from = at + key.size();
            std::string name = line.substr(from, line.find('@', from) - from);
            for (size_t amp; (amp = name.find("&amp;")) != std::string::npos;)
                name.replace(amp, 5, "&");
            programs.push_back({name, {}});
        }
    for (const auto& entry : fs::recursive_directory_iterator(presets))
        for (SProgram& p : programs)
            if (entry.path().extension() == ".vlpr" && entry.path().stem() == p.name)
                p.file = entry.path();
    return programs;
}

std::vector<uint8_t> FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// From the note on: before it a load's fade-in may still be running where a host's state restore
// has none.
size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    return a.size() == b.size() ? std::string::npos : n;
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    return largest;
}

size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b);

// Returns once the wall clock's second has moved on.
void WaitForTheNextSecond()
{
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1)));
}

// The root-mean-square difference from the note on.
double RmsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = size_t(kNoteOnBlock) * size_t(kBlock); i < std::min(a.size(), b.size()); ++i, ++n)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// A render the same as the file's: within 1e-6 of full scale per sample (effectively bit for bit)
// when the file renders so again, else no further from it than a few times its own render from another
// second is (a preset whose randomness is seeded anew by the clock at each load).
void ExpectSameSound(const std::vector<float>& road, const std::vector<float>& file,
                     const std::function<std::vector<float>()>& fileInAnotherSecond, const std::vector<float>& initial,
                     const char* how)
{
    if (LargestDifference(road, file) <= 1e-6)
        return;
    const std::vector<float> again = fileInAnotherSecond();
    const double spread = RmsDifference(again, file);
    // Only a file whose own renders differ (seeded anew) may differ from the road; how far a seeded
    // render moves depends on the build, so any difference of its own counts.
    EXPECT_GT(LargestDifference(again, file), 0.0)
        << how << ": the file renders the same every time, and this differs by up to " << LargestDifference(road, file);
    // Two seeded renders differ by a draw each, so the road may stray several times the file's own
    // spread; below -70 dBFS the two are the same sound whatever their seeds.
    EXPECT_LE(RmsDifference(road, file), std::max(16.0 * spread, 3e-4)) << how;
    EXPECT_GT(RmsDifference(initial, file), RmsDifference(road, file)) << how << ": nearer the initial sound";
}

double Peak(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(double(v)));
    return peak;
}

// One plug-in object of the loaded module, initialised and processing in the given mode.
class CInstance
{
public:
    CInstance(CLoadedPlugin& module, int mode) : m_module(module)
    {
        m_ok = module.Create() && module.Initialize();
        ProcessSetup setup{mode, 0, kBlock, 48000.0};
        m_ok = m_ok && V<ProcessorVtbl>(module.processor).setupProcessing(module.processor, &setup) == kOk &&
               V<ComponentVtbl>(module.component).setActive(module.component, 1) == kOk;
        if (m_ok)
            V<ProcessorVtbl>(module.processor).setProcessing(module.processor, 1);
    }
    ~CInstance()
    {
        m_module.Finish();
        m_module.handler.restarts.clear();
    }
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;
    bool Ok() const { return m_ok; }

    // A note after the fades of any load; `first` is given to the first block.
    std::vector<float> Play(SParameterChanges* first = nullptr)
    {
        std::vector<float> all, left(kBlock), right(kBlock);
        for (int b = 0; b < kRenderBlocks; ++b)
        {
            // Stopped and started after the fades of any load, so that what the fade-in left in
            // the effects' tails is gone before the note.
            if (b == kNoteOnBlock)
            {
                V<ComponentVtbl>(m_module.component).setActive(m_module.component, 0);
                V<ComponentVtbl>(m_module.component).setActive(m_module.component, 1);
            }
            SEventList events;
            if (b == kNoteOnBlock)
                events.Note(true, 57, 0.8f, 0);
            if (b == kNoteOffBlock)
                events.Note(false, 57, 0.0f, 0);
            m_module.Process(kBlock, left.data(), right.data(), &events, b == 0 ? first : nullptr);
            all.insert(all.end(), left.begin(), left.end());
        }
        return all;
    }
    std::vector<double> Values() const
    {
        std::vector<double> values;
        for (uint32_t i = 0; i < 64; ++i)
            values.push_back(V<ControllerVtbl>(m_module.controller).getParamNormalized(m_module.controller, i));
        return values;
    }
    bool SetState(const std::vector<uint8_t>& bytes)
    {
        SStream stream;
        stream.bytes = bytes;
        return V<ComponentVtbl>(m_module.component).setState(m_module.component, &stream) == kOk;
    }
    int ProgramCount() const
    {
        void* units = nullptr;
        if (V<ComponentVtbl>(m_module.component).queryInterface(m_module.component, kIUnitInfo.b, &units) != kOk)
            return -1;
        ProgramListInfo list{};
        const int count =
            V<UnitInfoVtbl>(units).getProgramListInfo(units, 0, &list) == kOk ? list.programCount : -1;
        V<UnitInfoVtbl>(units).release(units);
        return count;
    }

private:
    CLoadedPlugin& m_module;
    bool m_ok = false;
};

// What a fresh instance plays offline: the init sound every program is told apart from.
std::vector<float> FreshRender(CLoadedPlugin& module)
{
    CInstance fresh(module, kOffline);
    EXPECT_TRUE(fresh.Ok());
    return fresh.Ok() ? fresh.Play() : std::vector<float> {};
}

SParameterChanges ProgramChange(double value)
{
    SParameterChanges change;
    change.queues.resize(1);
    change.queues[0].id = kProgramId;
    change.queues[0].values = {value};
    return change;
}
}  // namespace

TEST(Vst3Programs, TheProgramListNamesTheProgramsOfBankZeroAndNoMore)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    CLoadedPlugin module;
    ASSERT_TRUE(module.Load());
    {
        CInstance instance(module, 0);
        ASSERT_TRUE(instance.Ok());
        void* units = nullptr;
        ASSERT_EQ(V<ComponentVtbl>(module.component).queryInterface(module.component, kIUnitInfo.b, &units), kOk);
        ProgramListInfo list{};
        ASSERT_EQ(V<UnitInfoVtbl>(units).getProgramListInfo(units, 0, &list), kOk);
        EXPECT_EQ(list.id, int32_t(kProgramId));
        ASSERT_EQ(list.programCount, int32_t(programs.size()));
        for (int i = 0; i < list.programCount; ++i)
        {
            char16_t name[128] = {};
            ASSERT_EQ(V<UnitInfoVtbl>(units).getProgramName(units, list.id, i, name), kOk);
            EXPECT_EQ(Utf8(name), programs[size_t(i)].name) << i;
        }
        char16_t past[128] = {};
        EXPECT_NE(V<UnitInfoVtbl>(units).getProgramName(units, list.id, list.programCount, past), kOk);
        V<UnitInfoVtbl>(units).release(units);
        // The program-change parameter steps through exactly those programs.
        const int32_t count = V<ControllerVtbl>(module.controller).getParameterCount(module.controller);
        bool found = false;
        for (int32_t i = 0; i < count && !found; ++i)
        {
            ParameterInfo info{};
            V<ControllerVtbl>(module.controller).getParameterInfo(module.controller, i, &info);
            if (info.id != kProgramId)
                continue;
            found = true;
            EXPECT_EQ(info.stepCount, int32_t(programs.size()) - 1);
            EXPECT_NE(info.flags & (1 << 15), 0);
        }
        EXPECT_TRUE(found);
    }
    module.Unload();
}

// Offline, where a render is the same every time: every program chosen from the program list (the
// host sets the parameter on its controller and in the next block, as a host does) and every
// program of a MIDI program change the host turns into the parameter at the render, sounds as
// its preset file does; the first block after the change is already the new sound's.
// The bank is checked in interleaved shards that run side by side.
constexpr int kProgramShards = 8;
class Vst3ProgramShards : public ::testing::TestWithParam<int>
{
};

TEST_P(Vst3ProgramShards, EveryProgramPlaysThePresetItsFileHolds)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    const double last = double(programs.size() - 1);
    CLoadedPlugin module;
    ASSERT_TRUE(module.Load());
    const std::vector<float> initial = FreshRender(module);
    ASSERT_FALSE(initial.empty());
    ASSERT_GT(Peak(initial), 0.001);
    for (size_t n = size_t(GetParam()); n < programs.size(); n += kProgramShards)
    {
        SCOPED_TRACE(programs[n].name);
        ASSERT_FALSE(programs[n].file.empty());
        std::vector<float> fromFile, fromList, fromMidi;
        std::vector<double> fileValues, listValues, midiValues;
        {
            CInstance instance(module, kOffline);
            ASSERT_TRUE(instance.SetState(FileBytes(programs[n].file)));
            fromFile = instance.Play();
            fileValues = instance.Values();
        }

        {
            CInstance instance(module, kOffline);
            const double value = double(n) / last;
            // A value the host sent for the sound before (as Ardour sends its copy back) does not
            // outlive the change.
            ASSERT_EQ(V<ControllerVtbl>(module.controller).setParamNormalized(module.controller, 0, 0.9), kOk);
            ASSERT_EQ(V<ControllerVtbl>(module.controller).setParamNormalized(module.controller, kProgramId, value),
                      kOk);
            // What the host reads next is the new preset's. It is not asked to restart from
            // inside the call (a host may hold its processing lock around it).
            EXPECT_TRUE(module.handler.restarts.empty());
            listValues = instance.Values();
            SParameterChanges change = ProgramChange(value);
            fromList = instance.Play(&change);
        }
        {
            CInstance instance(module, kOffline);
            SParameterChanges change = ProgramChange(double(n) / last);
            fromMidi = instance.Play(&change);
            midiValues = instance.Values();
        }
        EXPECT_NE(FirstDifference(fromFile, initial), std::string::npos) << "plays the initial sound";
        std::vector<float> again;
        const auto fileAgain = [&] {
            if (again.empty())
            {
                WaitForTheNextSecond();
                CInstance instance(module, kOffline);
                EXPECT_TRUE(instance.SetState(FileBytes(programs[n].file)));
                again = instance.Play();
            }
            return again;
        };
        ExpectSameSound(fromList, fromFile, fileAgain, initial, "chosen from the list");
        ExpectSameSound(fromMidi, fromFile, fileAgain, initial, "by a MIDI program change");
        EXPECT_EQ(listValues, fileValues);
        EXPECT_EQ(midiValues, fileValues);
    }
    module.Unload();
}
INSTANTIATE_TEST_SUITE_P(Vst3Programs, Vst3ProgramShards, ::testing::Range(0, kProgramShards));

// Realtime: the engine's worker loads a change that comes only through processing; program 0 of
// a fresh object loads, and again after program 5. The values the host reads follow.
TEST(Vst3Programs, ProgramChangesThroughProcessingLoadProgramZeroToo)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    const double last = double(programs.size() - 1);
    CLoadedPlugin module;
    ASSERT_TRUE(module.Load());
    std::vector<double> expected[2];
    for (int k : {0, 1})
    {
        CInstance reference(module, kOffline);
        ASSERT_TRUE(reference.SetState(FileBytes(programs[k == 0 ? 0 : 5].file)));
        expected[k] = reference.Values();
    }
    {
        CInstance instance(module, 0);
        ASSERT_TRUE(instance.Ok());
        std::vector<float> left(kBlock), right(kBlock);
        for (int program : {0, 5, 0})
        {
            SCOPED_TRACE(program);
            // A host that keeps its own copy of the values (as Ardour does) hears the new ones
            // from the render's output changes, and never asks.
            std::vector<double> heard = instance.Values();
            const auto listen = [&](SParameterChanges* in) {
                SParameterChanges out;
                module.Process(kBlock, left.data(), right.data(), nullptr, in, nullptr, &out);
                for (const SValueQueue& queue : out.queues)
                    if (queue.id < heard.size() && !queue.values.empty())
                        heard[queue.id] = queue.values.back();
            };
            SParameterChanges change = ProgramChange(program / last);
            listen(&change);
            const std::vector<double>& wanted = expected[program == 0 ? 0 : 1];
            // The load runs on the engine's worker beside the render, at the pace of real blocks.
            bool loaded = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!loaded && std::chrono::steady_clock::now() < deadline)
            {
                listen(nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                loaded = instance.Values() == wanted;
            }
            EXPECT_TRUE(loaded) << "program " << program << " did not load";
            // The render reports the new values in the blocks after the load, at a block's end;
            // a slow build may have more of them behind the fade-in than a fast one.
            for (int block = 0; block < 400 && heard != wanted; ++block)
                listen(nullptr);
            EXPECT_EQ(heard, wanted);
        }
    }
    module.Unload();
}

// Ardour turns a MIDI program change into the program-change parameter from whichever of its
// process threads runs the track: it sets the parameter on the controller, then sends it with
// the block it renders there. Offline, the render that follows on that second thread is the
// program's file from its first note, and the values the host reads are the file's.
TEST(Vst3Programs, AProgramSetFromASecondRenderThreadPlaysItsFile)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 11u);
    const double last = double(programs.size() - 1);
    CLoadedPlugin module;
    ASSERT_TRUE(module.Load());
    const std::vector<float> initial = FreshRender(module);
    ASSERT_FALSE(initial.empty());
    for (size_t n : {size_t(11), size_t(5)})
    {
        SCOPED_TRACE(programs[n].name);
        std::vector<float> fromFile, fromSecond;
        std::vector<double> fileValues, secondValues;
        // Both renders begin one block in, as the second thread's does.
        std::vector<float> left(kBlock), right(kBlock);
        {
            CInstance instance(module, kOffline);
            module.Process(kBlock, left.data(), right.data(), nullptr, nullptr);
            ASSERT_TRUE(instance.SetState(FileBytes(programs[n].file)));
            fromFile = instance.Play();
            fileValues = instance.Values();
        }
        {
            CInstance instance(module, kOffline);
            ASSERT_TRUE(instance.Ok());
            // The first process thread renders a block and stays, as a host's threads do.
            std::atomic<bool> rendered{false}, done{false};
            std::thread first([&] {
                module.Process(kBlock, left.data(), right.data(), nullptr, nullptr);
                rendered.store(true);
                while (!done.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!rendered.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::thread second([&] {
                const double value = double(n) / last;
                V<ControllerVtbl>(module.controller).setParamNormalized(module.controller, kProgramId, value);
                SParameterChanges change = ProgramChange(value);
                fromSecond = instance.Play(&change);
            });
            second.join();
            done.store(true);
            first.join();
            secondValues = instance.Values();
        }
        std::vector<float> again;
        const auto fileAgain = [&] {
            if (again.empty())
            {
                WaitForTheNextSecond();
                CInstance instance(module, kOffline);
                module.Process(kBlock, left.data(), right.data(), nullptr, nullptr);
                EXPECT_TRUE(instance.SetState(FileBytes(programs[n].file)));
                again = instance.Play();
            }
            return again;
        };
        ExpectSameSound(fromSecond, fromFile, fileAgain, initial, "set from a second render thread");
        EXPECT_EQ(secondValues, fileValues);
    }
    module.Unload();
}

// The module finds its data in its own bundle; the home is a fresh temporary folder of this
// process, removed at exit.
int main(int argc, char** argv)
{
    unsetenv("VELMORA3_DATA_DIR");
    if (const char* given = std::getenv("VELMORA3_HOME"); given && *given)
    {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-vst3programs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return 1;
    const std::string home = buffer.data();
    setenv("VELMORA3_HOME", home.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
