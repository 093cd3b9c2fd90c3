// The built VST2 plug-ins as a host sees them: loaded with dlopen and driven only through their
// entry and effect record, rendering on an audio thread of the host.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/ThreadCount.h"
#include "tools/vst2host/Vst2TestHost.h"

using namespace vst2host;

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VST2HOST_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VST2HOST_LEAK_CHECKED 1
#endif
#endif

namespace
{
void DisableLeakChecking()
{
#if defined(VST2HOST_LEAK_CHECKED)
    __lsan_disable();
#endif
}

struct SEdition
{
    const char* path;
    const char* name;
    int32_t id;
};
const SEdition kEditions[] = {{VELMORA3_VST2_PATH, "Velmora 3", 0x566C3369},
                              {VELMORA3FREE_VST2_PATH, "Velmora 3 Free", 0x566C3366}};

// The built plug-in, or with VELMORA_TEST_VST2_DIR the one of that name in that folder (an
// installed copy): that one must find its data on its own, so no data folder is given to it.
std::string PluginPath(const SEdition& edition)
{
    const char* dir = std::getenv("VELMORA_TEST_VST2_DIR");
    if (!dir || !*dir)
        return edition.path;
    unsetenv("VELMORA3_DATA_DIR");
    return std::string(dir) + "/" + std::filesystem::path(edition.path).filename().string();
}

// Every log line of the plug-in under the home folder, in one text.
std::string ReadLogs(const std::filesystem::path& home)
{
    std::string all;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        if (it->path().parent_path().filename() != "Logs" || it->path().extension() != ".txt")
            continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

AEffect* Open(CLibrary& library, CHost&)
{
    EXPECT_TRUE(library.IsLoaded()) << library.Error();
    if (!library.IsLoaded() || !library.Entry())
        return nullptr;
    AEffect* effect = library.Entry()(&CHost::Callback);
    if (effect)
        Dispatch(effect, kEffOpen);
    return effect;
}

void Start(AEffect* effect, float rate, int block)
{
    Dispatch(effect, kEffSetSampleRate, 0, 0, nullptr, rate);
    Dispatch(effect, kEffSetBlockSize, 0, block);
    Dispatch(effect, kEffMainsChanged, 0, 1);
    Dispatch(effect, kEffStartProcess);
}

void Stop(AEffect* effect)
{
    Dispatch(effect, kEffStopProcess);
    Dispatch(effect, kEffMainsChanged, 0, 0);
    Dispatch(effect, kEffClose);
}

// Stops (when started) and closes an effect when the scope ends, also by a failed ASSERT, so its
// library is never unloaded under a running instance.
class SClosing
{
public:
    SClosing(AEffect* effect, bool started) : m_effect(effect), m_started(started) {}
    ~SClosing()
    {
        if (!m_effect)
            return;
        if (m_started)
            Stop(m_effect);
        else
            Dispatch(m_effect, kEffClose);
    }
    SClosing(const SClosing&) = delete;
    SClosing& operator=(const SClosing&) = delete;

private:
    AEffect* m_effect;
    bool m_started;
};

// Ends a loop thread (its flag cleared) and joins it when the scope ends, before the effect goes.
class SJoining
{
public:
    SJoining(std::thread& thread, std::atomic<bool>& running) : m_thread(thread), m_running(running) {}
    ~SJoining()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    SJoining(const SJoining&) = delete;
    SJoining& operator=(const SJoining&) = delete;

private:
    std::thread& m_thread;
    std::atomic<bool>& m_running;
};

std::vector<uint8_t> Chunk(AEffect* effect)
{
    void* data = nullptr;
    const intptr_t size = Dispatch(effect, kEffGetChunk, 1, 0, &data);
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// The factory MIDI programs of the data folder, program 0 first: the names before "@bank".
std::vector<std::string> FactoryProgramNames()
{
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/Presets/MidiPrograms.xml");
    std::vector<std::string> names;
    std::string line;
    const std::string key = "filePath=\"";
    while (std::getline(in, line))
        if (const size_t at = line.find(key); at != std::string::npos)
        {
            const size_t from = at + key.size();
            const size_t end = line.find('@', from);
            std::string name = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
            for (size_t amp; (amp = name.find("&amp;")) != std::string::npos;)
                name.replace(amp, 5, "&");
            names.push_back(name);
        }
    return names;
}

// The preset name a state chunk carries in its header (after the six header words, a length
// byte and at most 31 characters).
std::string ChunkPresetName(const std::vector<uint8_t>& chunk)
{
    if (chunk.size() < 56)
        return "";
    const size_t length = std::min<size_t>(chunk[24], 31);
    return std::string(reinterpret_cast<const char*>(chunk.data()) + 25, length);
}
}  // namespace

TEST(Vst2Host, BothExportsAreOneEntryAndTheRecordAnswersAsPublished)
{
    for (const SEdition& edition : kEditions)
    {
        SCOPED_TRACE(edition.name);
        CHost host;
        CLibrary library(PluginPath(edition).c_str());
        ASSERT_TRUE(library.IsLoaded()) << library.Error();
        ASSERT_NE(library.Entry(), nullptr);
        EXPECT_EQ(library.Entry(), library.MainEntry());

        // A host that does not give its version gets no plug-in.
        host.SetVersion(0);
        EXPECT_EQ(library.Entry()(&CHost::Callback), nullptr);
        host.SetVersion(2400);

        AEffect* effect = library.MainEntry()(&CHost::Callback);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, kMagic);
        EXPECT_EQ(effect->numParams, 64);
        EXPECT_EQ(effect->numInputs, 0);
        EXPECT_EQ(effect->numOutputs, 2);
        // The installed settings switch the programs on: the host's list is MIDI bank 0 (an
        // installed copy checked where the source tree is out of sight lists some).
        const std::vector<std::string> programNames = FactoryProgramNames();
        if (programNames.empty())
            EXPECT_GT(effect->numPrograms, 0);
        else
            EXPECT_EQ(effect->numPrograms, static_cast<int32_t>(programNames.size()));
        EXPECT_EQ(effect->uniqueID, edition.id);
        EXPECT_EQ(effect->flags & (kFlagProgramChunks | kFlagCanReplacing | kFlagIsSynth),
                  kFlagProgramChunks | kFlagCanReplacing | kFlagIsSynth);
        EXPECT_EQ(effect->flags & kFlagHasEditor, kFlagHasEditor);
        EXPECT_NE(effect->process, nullptr);
        EXPECT_NE(effect->processReplacing, nullptr);

        for (const auto& [opcode, text] : std::vector<std::pair<int, std::string>>{
                 {kEffGetEffectName, edition.name}, {kEffGetProductString, edition.name},
                 {kEffGetVendorString, "Corvane Audio"}})
        {
            const SText got = GetText(effect, opcode, 0, 0, 63);
            EXPECT_FALSE(got.overrun);
            EXPECT_EQ(got.text, text);
            EXPECT_EQ(got.result, 1);
        }
        EXPECT_EQ(Dispatch(effect, kEffGetVendorVersion), 35200);
        EXPECT_EQ(Dispatch(effect, kEffGetPlugCategory), 2);
        EXPECT_EQ(Dispatch(effect, kEffGetVstVersion), 2400);
        EXPECT_EQ(Dispatch(effect, kEffGetTailSize), 0);
        EXPECT_EQ(Dispatch(effect, kEffSetProcessPrecision, 0, 0), 1);
        EXPECT_EQ(Dispatch(effect, kEffSetProcessPrecision, 0, 1), 0);
        EXPECT_EQ(Dispatch(effect, kEffGetNumMidiInputChannels), 16);
        for (const auto& [text, answer] : std::vector<std::pair<std::string, int>>{
                 {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"receiveVstTimeInfo", 1},
                 {"sendVstEvents", 1}, {"sendVstMidiEvent", 1}, {"NKSCallbacks", 1}, {"offline", 0},
                 {"bypass", 0}, {"", 0}})
        {
            std::string copy = text;
            EXPECT_EQ(Dispatch(effect, kEffCanDo, 0, 0, copy.data()), answer) << text;
        }
        // The editor is reported: it answers its size, and refuses an open without a window.
        void* rect = nullptr;
        EXPECT_EQ(Dispatch(effect, kEffEditGetRect, 0, 0, &rect), 1);
        EXPECT_NE(rect, nullptr);
        EXPECT_EQ(Dispatch(effect, kEffEditOpen, 0, 0, nullptr), 0);
        // Every parameter name and value fits the 31 characters and a zero the plug-in promises.
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_FALSE(GetText(effect, kEffGetParamName, i, 0, 31).overrun) << i;
            EXPECT_FALSE(GetText(effect, kEffGetParamDisplay, i, 0, 31).overrun) << i;
            EXPECT_EQ(GetText(effect, kEffGetParamLabel, i, 0, 31).text, "");
        }
        EXPECT_EQ(GetText(effect, kEffGetProgramName, 0, 0, 31).text, "New Preset");
        const SText first = GetText(effect, kEffGetProgramNameIndexed, 0, 0, 31);
        EXPECT_EQ(first.result, 1);
        if (!programNames.empty())
            EXPECT_EQ(first.text, programNames[0].substr(0, 31));
        Dispatch(effect, kEffClose);
    }
}

// What a host lists for the 64 automatable parameters of a new instance: each says what it
// controls (a macro, a pad axis, which module's which setting), in full within the 31 characters
// the plug-in answers, and no two read alike.
TEST(Vst2Host, EveryHostParameterNameSaysWhatItControlsInFull)
{
    CHost host;
    CLibrary library(PluginPath(kEditions[0]).c_str());
    AEffect* effect = Open(library, host);
    ASSERT_NE(effect, nullptr);
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
    {
        const SText got = GetText(effect, kEffGetParamName, i, 0, 31);
        const std::string& name = got.text;
        std::cout << "host parameter " << i + 1 << ": " << name << "\n";
        EXPECT_FALSE(got.overrun) << i;
        EXPECT_FALSE(name.empty()) << i;
        // Not cut: the longest name leaves the limit unreached.
        EXPECT_LT(name.size(), 31u) << name;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        // No internal key: a bare four-letter code or an unnamed node in the path.
        const bool code = name.size() <= 4 && std::all_of(name.begin(), name.end(), [](char c) {
                              return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
                          });
        EXPECT_FALSE(code) << name;
        EXPECT_EQ(name.find("::"), std::string::npos) << name;
        EXPECT_EQ(name.find("Modules"), std::string::npos) << name;
        EXPECT_NE(name.rfind("Layer:", 0), 0u) << name;
    }
    Dispatch(effect, kEffClose);
}

TEST(Vst2Host, SessionOnTheHostsAudioThreadPlaysA4AndRoundTripsItsState)
{
    CHost host;
    CLibrary library(PluginPath(kEditions[0]).c_str());
    AEffect* effect = Open(library, host);
    ASSERT_NE(effect, nullptr);
    const float rate = 44100.0f;
    Start(effect, rate, 512);
    // Stopped and closed however the test ends, before the library goes.
    const SClosing closing(effect, true);
    EXPECT_EQ(host.Count(kMasterWantMidi, effect), 1);

    // Host automation from a second thread, from before the first process call on: every slot is
    // set to the value it holds, which leaves the sound alone.
    std::atomic<bool> rendering{true};
    std::promise<void> writing;
    std::future<void> isWriting = writing.get_future();
    std::thread automation([&] {
        bool first = true;
        while (rendering.load())
            for (int i = 0; i < 64; ++i)
            {
                effect->setParameter(effect, i, effect->getParameter(effect, i));
                if (std::exchange(first, false))
                    writing.set_value();
            }
    });
    const SJoining joining(automation, rendering);
    isWriting.wait();
    CAudioThread audio;
    std::vector<float> left, right;
    const int period = 512;
    const auto periodLength = std::chrono::microseconds(static_cast<int64_t>(period * 1e6 / rate));
    const size_t heldFrames = static_cast<size_t>(rate * 1.5f);
    size_t onset = std::string::npos;
    host.ClearCalls();
    // A block that finds the tree busy (a write still under way when the render began) is silent
    // and keeps the note for a later one. This host gives blocks faster than a device: until the
    // note sounds, each block comes a device period after the last, as it would from a device.
    audio.Run(
        effect, std::vector<int>(1, period),
        [&](int block) {
            for (size_t i = onset == std::string::npos ? 0 : left.size(); i < left.size(); ++i)
                if (std::fabs(left[i]) > 1e-3f)
                {
                    onset = i;
                    break;
                }
            if (block > 0 && onset == std::string::npos)
                std::this_thread::sleep_for(periodLength);
            return block == 0 ? std::vector<MidiEvent>{NoteEvent(0x90, 69, 100, 0)} : std::vector<MidiEvent>{};
        },
        &left, &right,
        [&](int block) {
            // At most two seconds of device time for the note to start, then a second and a half.
            return onset == std::string::npos ? block < 2 * static_cast<int>(rate) / period
                                              : left.size() < onset + heldFrames;
        });
    rendering = false;
    automation.join();
    ASSERT_NE(onset, std::string::npos) << "the note never sounded";
    const int blocks = static_cast<int>(left.size()) / period;

    // The host's calls during the render came from its audio thread.
    int timeCalls = 0, eventCalls = 0;
    for (const SHostCall& call : host.Calls())
    {
        if (call.opcode == kMasterGetTime || call.opcode == kMasterProcessEvents ||
            call.opcode == kMasterGetCurrentProcessLevel)
        {
            EXPECT_EQ(call.thread, audio.Id());
        }
        timeCalls += call.opcode == kMasterGetTime;
        eventCalls += call.opcode == kMasterProcessEvents;
    }
    EXPECT_EQ(timeCalls, blocks);
    EXPECT_GE(eventCalls, blocks - 1);

    // Half a second after it started, a second of the held note: A4.
    const std::vector<float> held(left.begin() + static_cast<long>(onset + rate / 2),
                                  left.begin() + static_cast<long>(onset + heldFrames) - 512);
    double energy = 0.0;
    for (float v : held)
        energy += static_cast<double>(v) * v;
    ASSERT_GT(energy, 1.0);
    EXPECT_NEAR(PeakFrequency(held, rate), 440.0, 1.0);

    // State: saved, restored into a fresh instance, saved again to the same bytes.
    const std::vector<uint8_t> saved = Chunk(effect);
    ASSERT_GT(saved.size(), 56u);
    AEffect* second = Open(library, host);
    ASSERT_NE(second, nullptr);
    const SClosing closingSecond(second, false);
    std::vector<uint8_t> copy = saved;
    EXPECT_EQ(Dispatch(second, kEffSetChunk, 1, static_cast<intptr_t>(copy.size()), copy.data()),
              static_cast<intptr_t>(copy.size()));
    EXPECT_EQ(Chunk(second), saved);
    // A chunk shorter than its header loads nothing.
    EXPECT_EQ(Dispatch(second, kEffSetChunk, 1, 20, copy.data()), 0);
    EXPECT_EQ(Chunk(second), saved);
}

TEST(Vst2Host, TwoInstancesRenderSideBySide)
{
    CHost host;
    CLibrary library(PluginPath(kEditions[1]).c_str());
    AEffect* a = Open(library, host);
    AEffect* b = Open(library, host);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    Start(a, 48000.0f, 256);
    Start(b, 48000.0f, 100);
    std::vector<float> la, lb;
    auto note = [](int block) {
        return block == 0 ? std::vector<MidiEvent>{NoteEvent(0x90, 60, 100, 3)} : std::vector<MidiEvent>{};
    };
    CAudioThread first, second;
    std::thread other([&] { second.Run(b, std::vector<int>(200, 100), note, &lb, nullptr); });
    first.Run(a, std::vector<int>(80, 256), note, &la, nullptr);
    other.join();
    auto peak = [](const std::vector<float>& v) {
        float p = 0.0f;
        for (float x : v)
            p = std::max(p, std::fabs(x));
        return p;
    };
    EXPECT_GT(peak(la), 0.01f);
    EXPECT_GT(peak(lb), 0.01f);
    Stop(a);
    // The other one keeps playing after its neighbour closed.
    lb.clear();
    second.Run(b, std::vector<int>(10, 100), note, &lb, nullptr);
    EXPECT_GT(peak(lb), 0.01f);
    Stop(b);
}

TEST(Vst2Host, LastCloseAndUnloadReleaseTheEngineOnceAndALaterLoadMakesANewOne)
{
    testsupport::StartAndEndOneThread();
    const int threadsBefore = testsupport::CountThreads();
    const std::filesystem::path home = std::getenv("VELMORA3_HOME");
    for (int round = 0; round < 2; ++round)
    {
        // Each round logs into a home of its own, so the rounds' logs stay apart.
        const std::filesystem::path roundHome = home / ("round" + std::to_string(round));
        std::filesystem::create_directories(roundHome);
        setenv("VELMORA3_HOME", roundHome.c_str(), 1);
        {
            CHost host;
            CLibrary library(PluginPath(kEditions[0]).c_str());
            AEffect* a = Open(library, host);
            AEffect* b = Open(library, host);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            Start(a, 44100.0f, 64);
            CAudioThread audio;
            audio.Run(a, std::vector<int>(10, 64), nullptr, nullptr, nullptr);
            Stop(a);
            Dispatch(b, kEffClose);
            library.Close();
        }
        const std::string logs = ReadLogs(roundHome);
        EXPECT_EQ(Occurrences(logs, "Creating synth engine"), 1) << "round " << round;
        EXPECT_EQ(Occurrences(logs, "Terminating synth engine"), 1) << "round " << round;
        EXPECT_EQ(testsupport::CountThreadsBackTo(threadsBefore), threadsBefore) << "round " << round;
    }
    setenv("VELMORA3_HOME", home.c_str(), 1);
}

// Loading, playing and unloading the library again and again leaves no memory behind: what
// a module keeps for its life (the per-thread logs among it) goes with the module.
TEST(Vst2Host, RepeatedLoadsAndUnloadsLeaveNoMemoryBehind)
{
    const std::filesystem::path home = std::getenv("VELMORA3_HOME");
    auto cycle = [&] {
        CHost host;
        CLibrary library(kEditions[0].path);
        AEffect* a = Open(library, host);
        ASSERT_NE(a, nullptr);
        Start(a, 44100.0f, 64);
        CAudioThread audio;
        audio.Run(a, std::vector<int>(4, 64), nullptr, nullptr, nullptr);
        Stop(a);
        library.Close();
    };
    // The first rounds fill what the process keeps whatever the library does (the loader's and
    // the C library's own tables).
    for (int i = 0; i < 3; ++i)
        cycle();
    const size_t before = mallinfo2().uordblks;
    constexpr int kRounds = 6;
    for (int i = 0; i < kRounds; ++i)
        cycle();
    const size_t after = mallinfo2().uordblks;
    // A sanitizer's allocator keeps no such count: nothing to compare there.
    if (before == 0 && after == 0)
        GTEST_SKIP() << "the allocator reports no heap use";
    const double perRound = (double(after) - double(before)) / kRounds;
    // The logs alone kept about 12 KB a round; the loader's own bookkeeping of thread-local
    // blocks varies by a few KB with the threads the round happened to reuse.
    EXPECT_LT(perRound, 6144.0) << "bytes kept per load";
}

TEST(Vst2Host, ExitWithTheLibraryLoadedIsClean)
{
    for (const bool closeFirst : {true, false})
        EXPECT_EXIT(
            {
                // What stays at exit stays by design (nothing is released at process termination),
                // so the leak checker does not count this child's allocations: the test is about
                // an exit that does not crash. The other tests check for leaks.
                DisableLeakChecking();
                CHost host;
                // Never closed: the process ends with the library loaded.
                CLibrary& library = *new CLibrary(PluginPath(kEditions[0]).c_str());
                AEffect* effect = Open(library, host);
                if (!effect)
                    std::exit(3);
                Start(effect, 44100.0f, 128);
                CAudioThread audio;
                audio.Run(effect, std::vector<int>(4, 128), nullptr, nullptr, nullptr);
                if (closeFirst)
                    Stop(effect);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << (closeFirst ? "closed" : "open");
}

// A MIDI program change loads program n of the factory program bank: the state then names that
// sound, and a note renders differently from the initial preset's.
TEST(Vst2Host, MidiProgramChangeLoadsTheFactorySound)
{
    const std::vector<std::string> programs = FactoryProgramNames();
    ASSERT_GT(programs.size(), 3u);
    CHost host;
    CLibrary library(PluginPath(kEditions[0]).c_str());
    AEffect* effect = Open(library, host);
    ASSERT_NE(effect, nullptr);
    Start(effect, 44100.0f, 512);
    const SClosing closing(effect, true);
    CAudioThread audio;
    auto note = [&]() {
        std::vector<float> left;
        audio.Run(effect, std::vector<int>(40, 512),
                  [](int block) {
                      if (block == 0)
                          return std::vector<MidiEvent>{NoteEvent(0x90, 60, 100, 0)};
                      if (block == 30)
                          return std::vector<MidiEvent>{NoteEvent(0x80, 60, 0, 0)};
                      return std::vector<MidiEvent>{};
                  },
                  &left, nullptr);
        // The release rings out before the next note.
        std::vector<float> rest;
        audio.Run(effect, std::vector<int>(400, 512), [](int) { return std::vector<MidiEvent>{}; }, &rest, nullptr);
        return left;
    };
    const std::vector<float> initial = note();
    const std::string wanted = programs[3];
    ASSERT_NE(ChunkPresetName(Chunk(effect)), wanted.substr(0, 31));
    std::vector<float> ignored;
    audio.Run(effect, std::vector<int>(1, 512),
              [](int) { return std::vector<MidiEvent>{NoteEvent(0xC0, 3, 0, 0)}; }, &ignored, nullptr);
    // The load runs beside the audio thread: blocks go on until the state names the sound.
    bool loaded = false;
    for (int round = 0; round < 400 && !loaded; ++round)
    {
        audio.Run(effect, std::vector<int>(4, 512), [](int) { return std::vector<MidiEvent>{}; }, &ignored, nullptr);
        loaded = ChunkPresetName(Chunk(effect)) == wanted.substr(0, 31);
    }
    ASSERT_TRUE(loaded) << "program 3 did not load " << wanted;
    const std::vector<float> changed = note();
    ASSERT_EQ(changed.size(), initial.size());
    float difference = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < changed.size(); ++i)
    {
        difference = std::max(difference, std::fabs(changed[i] - initial[i]));
        peak = std::max(peak, std::fabs(changed[i]));
    }
    EXPECT_GT(peak, 0.001f);
    EXPECT_GT(difference, 0.01f);
}

// With "Enable Vst Programs" on, the program list names the presets of the preset list: with no
// user presets, the factory set.
TEST(Vst2Host, VstProgramsNameTheFactoryPresetsWhenEnabled)
{
    const std::vector<std::string> programs = FactoryProgramNames();
    ASSERT_FALSE(programs.empty());
    // The user's settings: the factory ones with the switch on, in a user folder of the test's own.
    const std::filesystem::path user = std::filesystem::path(std::getenv("VELMORA3_HOME")) / "vst-programs-user";
    std::filesystem::remove_all(user);
    std::filesystem::create_directories(user / "Config");
    {
        std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/data/Config/Velmora3Config.txt");
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream out(user / "Config" / "Velmora3Config.txt");
        out << text.str() << "Enable Vst Programs=yes\n";
    }
    setenv("VELMORA3_USER_DIR", user.c_str(), 1);
    CHost host;
    CLibrary library(PluginPath(kEditions[0]).c_str());
    AEffect* effect = Open(library, host);
    ASSERT_NE(effect, nullptr);
    const SClosing closing(effect, false);
    ASSERT_EQ(effect->numPrograms, static_cast<int32_t>(programs.size()));
    std::vector<std::string> listed;
    for (int i = 0; i < effect->numPrograms; ++i)
    {
        const auto answer = GetText(effect, kEffGetProgramNameIndexed, i, 0, 31);
        EXPECT_EQ(answer.result, 1) << i;
        listed.push_back(answer.text);
    }
    std::vector<std::string> expected;
    for (const std::string& name : programs)
        expected.push_back(name.substr(0, 31));
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(GetText(effect, kEffGetProgramNameIndexed, effect->numPrograms, 0, 31).result, 0);
}

// Each run of a plug-in writes a log file per thread into one folder: fifty runs in one home,
// after a day of earlier runs, leave the folder within its bound; each log names the format and
// the module that wrote it.
TEST(Vst2Host, FiftyRunsInOneHomeKeepTheLogFolderBoundedAndNameTheirFormat)
{
    const std::filesystem::path home = std::filesystem::path(std::getenv("VELMORA3_HOME")) / "fifty-runs";
    const std::filesystem::path logs = home / ".local/share/velmora3/Logs";
    std::filesystem::create_directories(logs);
    setenv("VELMORA3_HOME", home.c_str(), 1);
    // A day of earlier runs: files of other runs, all younger than two days.
    for (int i = 0; i < 400; ++i)
        std::ofstream(logs / ("Log-20261226-" + std::to_string(100000 + i) + "-1a2b.txt")) << "earlier run\n";
    for (int run = 0; run < 50; ++run)
    {
        CHost host;
        CLibrary library(PluginPath(kEditions[run % 2]).c_str());
        AEffect* effect = Open(library, host);
        ASSERT_NE(effect, nullptr);
        Dispatch(effect, kEffClose);
        library.Close();
    }
    int files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
    {
        ++files;
        bytes += entry.file_size();
    }
    // The bound, plus the files of the last run (a file per thread that logged).
    EXPECT_LE(files, 120 + 64);
    EXPECT_LE(bytes, 8u * 1024 * 1024 + 1024 * 1024);
    const std::string text = ReadLogs(home);
    EXPECT_NE(text.find("Plugin format: VST2"), std::string::npos);
    EXPECT_EQ(text.find("Plugin format: Standalone"), std::string::npos);
    EXPECT_NE(text.find("Plugin: Velmora3"), std::string::npos);
    setenv("VELMORA3_HOME", home.parent_path().c_str(), 1);
}
