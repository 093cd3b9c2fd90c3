// A test host that loads the built Velmora3.vst3 bundle as a Linux VST3 host does (dlopen,
// ModuleEntry, the factory) and drives the plug-in only through the binary interface it
// declares itself: identity, controller, units, buses, processing with events and parameter
// changes, state, and the module's unload, twice in one process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>
#include <functional>
#include <memory>

#include "testsupport/TestFolders.h"
#include "testsupport/ThreadCount.h"
#include "testsupport/VirtualX11Server.h"
#include "testsupport/X11HostWindow.h"
#include "testsupport/X11KeyboardInput.h"
#include "testsupport/X11Pointer.h"
#include "tools/vst2host/InstalledSkinCheck.h"
#include "tools/vst2host/PacedRender.h"
#include "tools/vst2host/TestSkinImage.h"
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
// The module keeps a few process-wide allocations on purpose (its log table outlives every
// thread that logs); once dlclose unmaps the module's data, a leak check can no longer see that
// they are held. Leaks are checked after ModuleExit while the module is still mapped instead.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}
#endif

using namespace hostabi;

namespace
{
// The built bundle, or with VELMORA_TEST_VST3_BUNDLE another one (an installed copy).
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

// The factory MIDI programs the bundle carries, program 0 first: the names before "@bank".
std::vector<std::string> FactoryProgramNames()
{
    const char* bundle = std::getenv("VELMORA_TEST_VST3_BUNDLE");
    std::ifstream in(std::string(bundle && *bundle ? bundle : VELMORA_VST3_BUNDLE) +
                     "/Contents/Resources/Presets/MidiPrograms.xml");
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

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return !text.empty() && std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

#include "tools/vst3host/Vst3TestPlugin.h"

// The strongest frequency between `low` and `high` (Hann window, Goertzel scan in steps of
// `step` Hz), then refined around it.
double PeakFrequency(const std::vector<float>& x, double rate, double low, double high, double step)
{
    const size_t n = x.size();
    auto power = [&](double f) {
        const double w = 2.0 * M_PI * f / rate;
        const double c = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double h = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
            const double s0 = x[i] * h + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    double best = low, bestPower = -1.0;
    for (double f = low; f <= high; f += step)
        if (const double p = power(f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    const double coarse = best;
    for (double f = coarse - step; f <= coarse + step; f += step / 50.0)
        if (const double p = power(f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    return best;
}
}  // namespace

TEST(Vst3Host, LoadsTwiceWalksTheWholeInterfaceAndLeavesNoThread)
{
    testsupport::StartAndEndOneThread();
    const int threadsBefore = testsupport::CountThreads();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        CLoadedPlugin plugin;
        ASSERT_TRUE(plugin.Load());
        void* factory = plugin.Factory();
        FactoryInfo info{};
        ASSERT_EQ(V<FactoryVtbl>(factory).getFactoryInfo(factory, &info), kOk);
        EXPECT_STREQ(info.vendor, "Corvane Audio");
        EXPECT_EQ(info.flags, 16);
        ASSERT_EQ(V<FactoryVtbl>(factory).countClasses(factory), 1);
        void* factory3 = nullptr;
        ASSERT_EQ(V<FactoryVtbl>(factory).queryInterface(factory, kIPluginFactory3.b, &factory3), kOk);
        ClassInfo2 classInfo{};
        ASSERT_EQ(V<FactoryVtbl>(factory3).getClassInfo2(factory3, 0, &classInfo), kOk);
        uint8_t cid[16];
        ClassIdBytes(cid);
        EXPECT_EQ(std::memcmp(classInfo.cid, cid, 16), 0);
        EXPECT_EQ(classInfo.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(classInfo.category, "Audio Module Class");
        EXPECT_STREQ(classInfo.name, "Velmora 3");
        EXPECT_STREQ(classInfo.subCategories, "Instrument|Synth");
        EXPECT_STREQ(classInfo.version, "3.5.0.17701");
        EXPECT_STREQ(classInfo.sdkVersion, "VST 3.7.4");
        ClassInfoW wide{};
        ASSERT_EQ(V<FactoryVtbl>(factory3).getClassInfoUnicode(factory3, 0, &wide), kOk);
        EXPECT_EQ(Utf8(wide.name), "Velmora 3");
        V<FactoryVtbl>(factory3).release(factory3);

        ASSERT_TRUE(plugin.Create());
        void* component = plugin.component;
        void* controller = plugin.controller;
        void* processor = plugin.processor;
        ASSERT_TRUE(plugin.Initialize());
        EXPECT_EQ(V<ComponentVtbl>(component).initialize(component, &plugin.host), kFalse);
        uint8_t controllerId[16];
        EXPECT_EQ(V<ComponentVtbl>(component).getControllerClassId(component, controllerId), kFalse);
        EXPECT_EQ(V<ControllerVtbl>(controller).setComponentState(controller, nullptr), kOk);

        void* connection = nullptr;
        ASSERT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIConnectionPoint.b, &connection), kOk);
        EXPECT_EQ(V<ConnectionPointVtbl>(connection).connect(connection, connection), kOk);
        EXPECT_EQ(V<ConnectionPointVtbl>(connection).disconnect(connection, connection), kOk);
        V<ConnectionPointVtbl>(connection).release(connection);

        ASSERT_EQ(V<ControllerVtbl>(controller).getParameterCount(controller), 2145);
        ParameterInfo p{};
        ASSERT_EQ(V<ControllerVtbl>(controller).getParameterInfo(controller, 64, &p), kOk);
        EXPECT_EQ(Utf8(p.title), "Bank 1");
        EXPECT_NE(p.flags & (1 << 15), 0);
        ASSERT_EQ(V<ControllerVtbl>(controller).getParameterInfo(controller, 65 + 130 + 7, &p), kOk);
        EXPECT_EQ(Utf8(p.title), "midi.cc7.1");
        EXPECT_EQ(p.id, 202u);

        void* units = nullptr;
        ASSERT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIUnitInfo.b, &units), kOk);
        UnitInfo unit{};
        ASSERT_EQ(V<UnitInfoVtbl>(units).getUnitCount(units), 1);
        ASSERT_EQ(V<UnitInfoVtbl>(units).getUnitInfo(units, 0, &unit), kOk);
        EXPECT_EQ(Utf8(unit.name), "Root");
        EXPECT_EQ(unit.programListId, 64);
        ProgramListInfo list{};
        ASSERT_EQ(V<UnitInfoVtbl>(units).getProgramListInfo(units, 0, &list), kOk);
        // The list names the factory program bank's sounds, as many as it holds.
        const std::vector<std::string> programs = FactoryProgramNames();
        ASSERT_GT(programs.size(), 5u);
        EXPECT_EQ(list.programCount, static_cast<int32_t>(programs.size()));
        char16_t name[128];
        ASSERT_EQ(V<UnitInfoVtbl>(units).getProgramName(units, 64, 5, name), kOk);
        EXPECT_EQ(Utf8(name), programs[5]);
        V<UnitInfoVtbl>(units).release(units);

        void* mapping = nullptr;
        ASSERT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIMidiMapping.b, &mapping), kOk);
        uint32_t id = 0;
        EXPECT_EQ(V<MidiMappingVtbl>(mapping).getMidiControllerAssignment(mapping, 0, 1, 7, &id), kOk);
        EXPECT_EQ(id, 202u);
        EXPECT_EQ(V<MidiMappingVtbl>(mapping).getMidiControllerAssignment(mapping, 1, 0, 7, &id), kFalse);
        V<MidiMappingVtbl>(mapping).release(mapping);

        void* requirements = nullptr;
        ASSERT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIProcessContextRequirements.b,
                                                             &requirements),
                  kOk);
        EXPECT_EQ(V<ContextRequirementsVtbl>(requirements).getProcessContextRequirements(requirements),
                  (1u << 2) | (1u << 6) | (1u << 7) | (1u << 10));
        V<ContextRequirementsVtbl>(requirements).release(requirements);

        struct SBusCase
        {
            int32_t type, dir, channels, busType;
            uint32_t flags;
            const char* name;
        };
        const SBusCase buses[] = {{0, 0, 2, 1, 0, "Stereo In"},
                                  {0, 1, 2, 0, 1, "Stereo Out"},
                                  {1, 0, 16, 0, 1, "Event In"},
                                  {1, 1, 16, 0, 1, "Event Out"}};
        for (const SBusCase& b : buses)
        {
            ASSERT_EQ(V<ComponentVtbl>(component).getBusCount(component, b.type, b.dir), 1);
            BusInfo bus{};
            ASSERT_EQ(V<ComponentVtbl>(component).getBusInfo(component, b.type, b.dir, 0, &bus), kOk);
            EXPECT_EQ(Utf8(bus.name), b.name);
            EXPECT_EQ(bus.channelCount, b.channels);
            EXPECT_EQ(bus.busType, b.busType);
            EXPECT_EQ(bus.flags, b.flags);
        }

        EXPECT_EQ(V<ProcessorVtbl>(processor).canProcessSampleSize(processor, 1), kFalse);
        ProcessSetup doubles{0, 1, 512, 48000};
        EXPECT_EQ(V<ProcessorVtbl>(processor).setupProcessing(processor, &doubles), kFalse);
        ASSERT_TRUE(plugin.Start(48000, 512));
        V<ProcessorVtbl>(processor).setProcessing(processor, 1);

        // A4 with a program-change and a controller parameter change in the same block.
        SEventList notes;
        notes.Note(true, 69, 0.8f, 0);
        SParameterChanges changes;
        changes.queues.resize(2);
        changes.queues[0].id = 65 + 7;
        changes.queues[0].values = {0.2, 1.0};
        changes.queues[1].id = 0;
        changes.queues[1].values = {0.5};
        std::vector<float> left(512), right(512), all;
        const unsigned mxcsr = _mm_getcsr();
        for (int b = 0; b < 96; ++b)
        {
            plugin.Process(512, left.data(), right.data(), b == 0 ? &notes : nullptr, b == 0 ? &changes : nullptr);
            all.insert(all.end(), left.begin(), left.end());
        }
        EXPECT_EQ(_mm_getcsr(), mxcsr);
        const std::vector<float> tail(all.end() - 32768, all.end());
        EXPECT_NEAR(PeakFrequency(tail, 48000, 100, 2000, 1.0), 440.0, 1.0);
        EXPECT_EQ(V<ProcessorVtbl>(processor).getLatencySamples(processor), 0u);
        EXPECT_EQ(V<ProcessorVtbl>(processor).getTailSamples(processor), 0u);

        // The state goes out and comes back through streams that move 1000 bytes per call.
        const std::vector<uint8_t> saved = plugin.GetState();
        ASSERT_GT(saved.size(), 56u);
        SStream in;
        in.bytes = saved;
        EXPECT_EQ(V<ComponentVtbl>(component).setState(component, &in), kOk);
        ASSERT_FALSE(plugin.handler.restarts.empty());
        EXPECT_EQ(plugin.handler.restarts.back(), 20);
        EXPECT_EQ(plugin.GetState(), saved);
        plugin.Unload();
    }
    EXPECT_EQ(testsupport::CountThreadsBackTo(threadsBefore), threadsBefore);
}

// The program list's parameter loads the named sound: the state then holds its name, and a note
// renders differently from the initial preset's.
TEST(Vst3Host, ProgramChangeLoadsTheNamedFactorySound)
{
    const std::vector<std::string> programs = FactoryProgramNames();
    ASSERT_GT(programs.size(), 3u);
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    ASSERT_TRUE(plugin.Start(48000, 512));
    V<ProcessorVtbl>(plugin.processor).setProcessing(plugin.processor, 1);
    void* units = nullptr;
    ASSERT_EQ(V<ComponentVtbl>(plugin.component).queryInterface(plugin.component, kIUnitInfo.b, &units), kOk);
    char16_t listed[128];
    ASSERT_EQ(V<UnitInfoVtbl>(units).getProgramName(units, 64, 3, listed), kOk);
    V<UnitInfoVtbl>(units).release(units);
    const std::string wanted = Utf8(listed);
    ASSERT_EQ(wanted, programs[3]);

    std::vector<float> left(512), right(512);
    auto note = [&]() {
        std::vector<float> all;
        for (int b = 0; b < 40; ++b)
        {
            SEventList events;
            if (b == 0)
                events.Note(true, 60, 0.8f, 0);
            if (b == 30)
                events.Note(false, 60, 0.0f, 0);
            plugin.Process(512, left.data(), right.data(), &events);
            all.insert(all.end(), left.begin(), left.end());
        }
        for (int b = 0; b < 400; ++b)
            plugin.Process(512, left.data(), right.data());
        return all;
    };
    const std::vector<float> initial = note();
    ASSERT_FALSE(Contains(plugin.GetState(), wanted));
    SParameterChanges change;
    change.queues.resize(1);
    change.queues[0].id = 64;
    change.queues[0].values = {3.0 / static_cast<double>(programs.size() - 1)};
    plugin.Process(512, left.data(), right.data(), nullptr, &change);
    // The load runs beside the audio thread: blocks go on until the state holds the sound.
    bool loaded = false;
    for (int round = 0; round < 400 && !loaded; ++round)
    {
        for (int b = 0; b < 4; ++b)
            plugin.Process(512, left.data(), right.data());
        loaded = Contains(plugin.GetState(), wanted);
    }
    ASSERT_TRUE(loaded) << "program 3 did not load " << wanted;
    const std::vector<float> changed = note();
    float difference = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < changed.size(); ++i)
    {
        difference = std::max(difference, std::fabs(changed[i] - initial[i]));
        peak = std::max(peak, std::fabs(changed[i]));
    }
    EXPECT_GT(peak, 0.001f);
    EXPECT_GT(difference, 0.01f);
    plugin.Unload();
}

TEST(Vst3Host, A4IsInTuneAtEveryRateAcrossSetupChanges)
{
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(plugin.Start(rate, 1024));
        SEventList notes;
        notes.Note(true, 69, 0.8f, 0);
        std::vector<float> left(1000), right(1000), all;
        const int blocks = static_cast<int>(rate * 1.2) / 1000;
        for (int b = 0; b < blocks; ++b)
        {
            plugin.Process(1000, left.data(), right.data(), b == 0 ? &notes : nullptr);
            all.insert(all.end(), left.begin(), left.end());
        }
        const std::vector<float> tail(all.end() - 32768, all.end());
        EXPECT_NEAR(PeakFrequency(tail, rate, 100, 2000, 1.0), 440.0, 1.0);
        ASSERT_EQ(V<ComponentVtbl>(plugin.component).setActive(plugin.component, 0), kOk);
    }
}

// The component's whole state machine on one object, four times: initialised, set up, active,
// processing and back down to terminated, then up again. Each round plays A4 in tune, and at the
// end no synth instance or worker thread is left running.
TEST(Vst3Host, OneObjectRunsTheWholeLifeCycleFourTimes)
{
    testsupport::StartAndEndOneThread();
    const int threadsBefore = testsupport::CountThreads();
    {
        CLoadedPlugin plugin;
        ASSERT_TRUE(plugin.Load());
        ASSERT_TRUE(plugin.Create());
        void* component = plugin.component;
        void* processor = plugin.processor;
        void* controller = plugin.controller;
        // Nothing but initialise is allowed before the object is initialised.
        ProcessSetup early{0, 0, 512, 48000};
        EXPECT_EQ(V<ProcessorVtbl>(processor).setupProcessing(processor, &early), kFalse);
        EXPECT_EQ(V<ComponentVtbl>(component).setActive(component, 1), kFalse);
        for (int cycle = 0; cycle < 4; ++cycle)
        {
            SCOPED_TRACE(cycle);
            ASSERT_TRUE(plugin.Initialize());
            ASSERT_EQ(V<ControllerVtbl>(controller).getParameterCount(controller), 2145);
            EXPECT_EQ(V<ComponentVtbl>(component).getBusCount(component, 0, 1), 1);
            const double rate = cycle % 2 ? 44100.0 : 48000.0;
            ASSERT_TRUE(plugin.Start(rate, 512));
            // Processing needs no preparation of its own: "not implemented" is an allowed answer.
            EXPECT_NE(V<ProcessorVtbl>(processor).setProcessing(processor, 1), kFalse);
            SEventList notes;
            notes.Note(true, 69, 0.8f, 0);
            std::vector<float> left(512), right(512), all;
            const int blocks = static_cast<int>(rate * 1.0) / 512;
            for (int b = 0; b < blocks; ++b)
            {
                plugin.Process(512, left.data(), right.data(), b == 0 ? &notes : nullptr);
                all.insert(all.end(), left.begin(), left.end());
            }
            const std::vector<float> tail(all.end() - 16384, all.end());
            EXPECT_NEAR(PeakFrequency(tail, rate, 100, 2000, 1.0), 440.0, 1.0);
            EXPECT_NE(V<ProcessorVtbl>(processor).setProcessing(processor, 0), kFalse);
            // Odd rounds leave the object active: terminate takes it down on its own.
            if (cycle % 2 == 0)
            {
                EXPECT_EQ(V<ComponentVtbl>(component).setActive(component, 0), kOk);
            }
            EXPECT_EQ(V<ComponentVtbl>(component).terminate(component), kOk);
            EXPECT_EQ(V<ControllerVtbl>(controller).getParameterCount(controller), 0);
            EXPECT_EQ(V<ComponentVtbl>(component).getBusCount(component, 0, 1), 0);
            // Terminated: processing gives silence and nothing else starts.
            EXPECT_EQ(V<ComponentVtbl>(component).setActive(component, 1), kFalse);
            std::fill(left.begin(), left.end(), 1.0f);
            plugin.Process(512, left.data(), right.data());
            EXPECT_EQ(left[0], 0.0f);
        }
        V<ControllerVtbl>(controller).release(controller);
        V<ProcessorVtbl>(processor).release(processor);
        EXPECT_EQ(V<ComponentVtbl>(component).release(component), 0u);
        plugin.component = plugin.processor = plugin.controller = nullptr;
        plugin.Unload();
    }
    EXPECT_EQ(testsupport::CountThreadsBackTo(threadsBefore), threadsBefore);
}

TEST(Vst3Host, EmptyCallsTouchNoBufferAndAMissingContextGivesSilence)
{
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    ASSERT_TRUE(plugin.Start(48000, 512));
    void* processor = plugin.processor;
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    float* outs[2] = {left.data(), right.data()};
    AudioBusBuffers output{2, 0, outs};
    ProcessData data{};
    data.numOutputs = 1;
    data.outputs = &output;
    EXPECT_EQ(V<ProcessorVtbl>(processor).process(processor, &data), kOk); // 0 frames, no context
    EXPECT_EQ(left[0], 7.0f);
    AudioBusBuffers none{0, 0, nullptr};
    data.outputs = &none;
    data.numSamples = 64;
    ProcessContext context{};
    data.processContext = &context;
    EXPECT_EQ(V<ProcessorVtbl>(processor).process(processor, &data), kOk); // 0 channels
    data.outputs = &output;
    data.processContext = nullptr;
    EXPECT_EQ(V<ProcessorVtbl>(processor).process(processor, &data), kOk); // no context
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[63], 0.0f);
    EXPECT_EQ(output.silenceFlags, 3u);
}

// ---- The editor in a Linux host's window, on the host's run loop ----

namespace
{
// The host's run loop as Linux hosts lend it: the plug-in registers descriptors and timers, the
// host polls and calls back. Every registration and call is recorded.
struct SRunLoop
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*registerEventHandler)(void* self, void* handler, int fd);
        tresult (*unregisterEventHandler)(void* self, void* handler);
        tresult (*registerTimer)(void* self, void* handler, uint64_t ms);
        tresult (*unregisterTimer)(void* self, void* handler);
    };
    struct SFd
    {
        void* handler;
        int fd;
    };
    struct STimer
    {
        void* handler;
        uint64_t interval;
        std::chrono::steady_clock::time_point due;
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIRunLoop))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static tresult RegisterFd(void* self, void* handler, int fd)
    {
        auto* loop = static_cast<SRunLoop*>(self);
        V<EventHandlerVtbl>(handler).addRef(handler);
        loop->fds.push_back({handler, fd});
        loop->calls.push_back("registerEventHandler");
        return kOk;
    }
    static tresult UnregisterFd(void* self, void* handler)
    {
        auto* loop = static_cast<SRunLoop*>(self);
        loop->calls.push_back("unregisterEventHandler");
        for (auto it = loop->fds.begin(); it != loop->fds.end();)
            if (it->handler == handler)
            {
                V<EventHandlerVtbl>(handler).release(handler);
                it = loop->fds.erase(it);
            }
            else
                ++it;
        return kOk;
    }
    static tresult RegisterTimer(void* self, void* handler, uint64_t ms)
    {
        auto* loop = static_cast<SRunLoop*>(self);
        V<TimerHandlerVtbl>(handler).addRef(handler);
        loop->timers.push_back({handler, ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
        loop->calls.push_back("registerTimer");
        return kOk;
    }
    static tresult UnregisterTimer(void* self, void* handler)
    {
        auto* loop = static_cast<SRunLoop*>(self);
        loop->calls.push_back("unregisterTimer");
        for (auto it = loop->timers.begin(); it != loop->timers.end();)
            if (it->handler == handler)
            {
                V<TimerHandlerVtbl>(handler).release(handler);
                it = loop->timers.erase(it);
            }
            else
                ++it;
        return kOk;
    }
    // One pass: waits for a descriptor up to the next timer (at most 10 ms), then calls back.
    void RunOnce()
    {
        std::vector<pollfd> polled;
        std::vector<SFd> watched = fds;
        for (const SFd& f : watched)
            polled.push_back({f.fd, POLLIN, 0});
        ::poll(polled.data(), polled.size(), 10);
        for (size_t i = 0; i < polled.size(); ++i)
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR))
                for (const SFd& f : fds)
                    if (f.handler == watched[i].handler)
                    {
                        V<EventHandlerVtbl>(f.handler).onFDIsSet(f.handler, f.fd);
                        ++fdCalls;
                        break;
                    }
        const auto now = std::chrono::steady_clock::now();
        std::vector<void*> due;
        for (STimer& t : timers)
            if (t.due <= now)
            {
                t.due = now + std::chrono::milliseconds(t.interval);
                due.push_back(t.handler);
            }
        for (void* handler : due)
            for (const STimer& t : timers)
                if (t.handler == handler)
                {
                    V<TimerHandlerVtbl>(handler).onTimer(handler);
                    ++timerCalls;
                    break;
                }
    }
    bool RunUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            RunOnce();
            if (condition())
                return true;
        }
        return false;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<SFd> fds;
    std::vector<STimer> timers;
    std::vector<std::string> calls;
    int fdCalls = 0, timerCalls = 0;
    static constexpr Vtbl kVtbl{Query, Count, Count, RegisterFd, UnregisterFd, RegisterTimer, UnregisterTimer};
};

// The host's frame around the view: it grants every resize and answers it with onSize, as hosts
// do, and hands out its run loop.
struct SPlugFrame
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*resizeView)(void* self, void* view, ViewRect* size);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        auto* frame = static_cast<SPlugFrame*>(self);
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIPlugFrame))
        {
            *obj = self;
            return kOk;
        }
        if (SameIid(iid, kIRunLoop))
        {
            *obj = &frame->loop;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static tresult Resize(void* self, void* view, ViewRect* size)
    {
        auto* frame = static_cast<SPlugFrame*>(self);
        frame->resizes.push_back(*size);
        V<PlugViewVtbl>(view).onSize(view, size);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    SRunLoop loop;
    std::vector<ViewRect> resizes;
    static constexpr Vtbl kVtbl{Query, Count, Count, Resize};
};

const char* const kEditorTestSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CMultiKnob controlId=\"ovrs\" left=\"96\" top=\"16\" right=\"144\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "</CFrame></CDialog>"
    // An About dialog with nothing in it: the installed skins' greeting stays off the small window.
    "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
    "</Interfaces></Skin>\n";

class Vst3EditorHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        user = std::filesystem::path(std::getenv("VELMORA3_HOME")) / "vst3-editor-user";
        std::filesystem::remove_all(user);
        std::filesystem::create_directories(user / "Skins" / "Editor Test");
        std::ofstream(user / "Skins" / "Editor Test" / "interface.xml") << kEditorTestSkin;
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Editor Test" / "knob.png").string(), 48, 48, 5));
        setenv("VELMORA3_USER_DIR", user.c_str(), 1);
        // A public folder of the test's own: no folder-locations file an earlier engine wrote there
        // points the user folder elsewhere.
        setenv("VELMORA3_SHARED_DIR", (user / "shared").c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
    }
    void TearDown() override
    {
        plugin.Unload();
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(user, ignored);
    }
    std::vector<Window> Children()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &up, &children, &count))
            out.assign(children, children + count);
        if (children)
            XFree(children);
        return out;
    }
    int WindowWidth(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(display, w, &a);
        return a.width;
    }
    void* CreateView()
    {
        return V<ControllerVtbl>(plugin.controller).createView(plugin.controller, "editor");
    }

    testsupport::CVirtualX11Server server;
    std::filesystem::path user;
    Display* display = nullptr;
    Window parent = 0;
    CLoadedPlugin plugin;
    SPlugFrame frame;
};
}  // namespace

TEST_F(Vst3EditorHost, ViewEmbedsOnTheHostsRunLoopReportsEditsAndResizes)
{
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    EXPECT_EQ(V<ControllerVtbl>(plugin.controller).createView(plugin.controller, "other"), nullptr);
    void* view = CreateView();
    ASSERT_NE(view, nullptr);
    const PlugViewVtbl& v = V<PlugViewVtbl>(view);
    void* same = nullptr;
    EXPECT_EQ(v.queryInterface(view, kIPlugView.b, &same), kOk);
    EXPECT_EQ(same, view);
    v.release(view);

    EXPECT_EQ(v.isPlatformTypeSupported(view, "X11EmbedWindowID"), kOk);
    EXPECT_EQ(v.isPlatformTypeSupported(view, "HWND"), kFalse);
    // The editor sizes itself; the host's window follows it.
    EXPECT_EQ(v.canResize(view), kFalse);
    EXPECT_EQ(v.getSize(view, nullptr), kFalse);
    ViewRect size{};
    ASSERT_EQ(v.getSize(view, &size), kOk);
    EXPECT_EQ(size.right - size.left, 320);
    EXPECT_EQ(size.bottom - size.top, 200);
    // The skin's height and at least its width; once open, at most the monitor's (Xvfb: 640).
    const struct
    {
        ViewRect asked;
        int width, height;
        bool open;
    } constraints[] = {{{0, 0, 100, 50}, 320, 200, false},
                       {{0, 0, 500, 300}, 500, 200, false},
                       {{0, 0, 100, 50}, 320, 200, true},
                       {{0, 0, 5000, 200}, 640, 200, true}};
    auto checkConstraints = [&](bool open) {
        for (const auto& c : constraints)
        {
            if (c.open != open)
                continue;
            ViewRect r = c.asked;
            EXPECT_EQ(v.checkSizeConstraint(view, &r), kOk);
            EXPECT_EQ(r.right - r.left, c.width) << c.asked.right;
            EXPECT_EQ(r.bottom - r.top, c.height) << c.asked.right;
        }
    };
    checkConstraints(false);

    ASSERT_EQ(v.setFrame(view, &frame), kOk);
    EXPECT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "HWND"), kFalse);
    ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
    std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    const Window editor = children[0];
    EXPECT_EQ(WindowWidth(editor), 320);
    // The pointer's events go to the deepest window under it: the editor's own, inside ours.
    Window pointed = editor;
    {
        Window root = 0, up = 0, *inside = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, editor, &root, &up, &inside, &count) && count > 0)
            pointed = inside[count - 1];
        if (inside)
            XFree(inside);
    }
    EXPECT_EQ(WindowWidth(pointed), 320);
    // The window system's connection and the timers live on the host's loop.
    EXPECT_FALSE(frame.loop.fds.empty());
    EXPECT_FALSE(frame.loop.timers.empty());
    ASSERT_FALSE(frame.resizes.empty());
    EXPECT_EQ(frame.resizes.back().right, 320);
    EXPECT_EQ(frame.resizes.back().bottom, 200);
    checkConstraints(true);

    // A gesture on the first slot's knob: begin, perform, end on parameter 0 only; the knob
    // without a slot reports nothing.
    plugin.handler.edits.clear();
    for (int x : {120, 40})
    {
        testsupport::SendPointerEvent(display, pointed, ButtonPress, x, 40, 0);
        testsupport::SendPointerEvent(display, pointed, MotionNotify, x, 25, Button1Mask);
        testsupport::SendPointerEvent(display, pointed, MotionNotify, x, 10, Button1Mask);
        testsupport::SendPointerEvent(display, pointed, ButtonRelease, x, 10, Button1Mask);
    }
    // The editor's timers run on the host's loop too: the frame's idle pass among them.
    ASSERT_TRUE(frame.loop.RunUntil([&] {
        return !plugin.handler.edits.empty() && plugin.handler.edits.back().kind == 'e' && frame.loop.timerCalls > 0;
    }));
    const auto& edits = plugin.handler.edits;
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, 'b');
    int performed = 0;
    for (const auto& e : edits)
    {
        EXPECT_EQ(e.id, 0u) << e.kind;
        if (e.kind == 'p')
        {
            ++performed;
            EXPECT_GT(e.value, 0.0);
        }
    }
    EXPECT_GE(performed, 1);
    EXPECT_GT(frame.loop.fdCalls, 0);
    EXPECT_GT(frame.loop.timerCalls, 0);

    // A host width beyond the monitor is held to the monitor's; the answer to our own resize
    // request is not handed back as a new one.
    frame.resizes.clear();
    ViewRect wide{0, 0, 5000, 200};
    EXPECT_EQ(v.onSize(view, &wide), kOk);
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].right, 640);
    EXPECT_TRUE(frame.loop.RunUntil([&] { return WindowWidth(editor) == 640; }));
    ASSERT_EQ(v.getSize(view, &size), kOk);
    EXPECT_EQ(size.right - size.left, 640);

    EXPECT_EQ(v.removed(view), kOk);
    EXPECT_TRUE(Children().empty());
    // Nothing of the editor stays registered on the host's loop.
    EXPECT_TRUE(frame.loop.fds.empty());
    EXPECT_TRUE(frame.loop.timers.empty());
    EXPECT_EQ(v.setFrame(view, nullptr), kOk);
    v.release(view);
}

// Held notes under a musician's hands: the processor rendered at a device's pace on a thread of
// its own while the view, on the host's run loop at 60 Hz, is left alone and then has a knob
// dragged through X events. No block of exact zeros while the notes are held.
TEST_F(Vst3EditorHost, HeldNotesNeverFallSilentWhileTheViewIdlesOrAKnobIsDragged)
{
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    ASSERT_TRUE(plugin.Start(48000, 512));
    V<ProcessorVtbl>(plugin.processor).setProcessing(plugin.processor, 1);
    void* view = CreateView();
    ASSERT_NE(view, nullptr);
    const PlugViewVtbl& v = V<PlugViewVtbl>(view);
    ASSERT_EQ(v.setFrame(view, &frame), kOk);
    ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
    const std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    // The pointer's events go to the deepest window under it: the editor's own, inside the
    // view's window.
    Window editor = children[0];
    {
        Window root = 0, up = 0, *inside = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, children[0], &root, &up, &inside, &count) && count > 0)
            editor = inside[count - 1];
        if (inside)
            XFree(inside);
    }

    SEventList notes;
    for (int pitch : {48, 55, 60, 64})
        notes.Note(true, pitch, 0.8f, 0);
    pacedrender::CPacedRender render(48000, 512);
    render.Start([&](int block, float* left, float* right, int frames) {
        plugin.Process(frames, left, right, block == 0 ? &notes : nullptr);
    });
    // The host's loop at 60 Hz: descriptors and due timers, then the rest of the tick.
    auto ticks = [&](int count, const std::function<void(int)>& each) {
        auto due = std::chrono::steady_clock::now();
        for (int t = 0; t < count; ++t)
        {
            if (each)
                each(t);
            frame.loop.RunOnce();
            due += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(due);
        }
    };
    for (int t = 0; t < 600 && !render.Sounding(); ++t)
        ticks(1, nullptr);
    ASSERT_TRUE(render.Sounding()) << "the held notes never sounded";

    render.ResetCounts();
    ticks(90, nullptr);
    const pacedrender::SBlockCounts idle = render.Counts();
    EXPECT_GT(idle.soundingBlocks, 60);
    EXPECT_EQ(idle.silentBlocks, 0) << "of " << idle.soundingBlocks << " held-note blocks with the view idling";

    render.ResetCounts();
    plugin.handler.edits.clear();
    testsupport::SendPointerEvent(display, editor, ButtonPress, 40, 40, 0);
    ticks(150, [&](int t) {
        for (int k = 0; k < 2; ++k)
        {
            const int phase = (2 * t + k) % 80;
            testsupport::SendPointerEvent(display, editor, MotionNotify, 40, 40 - (phase < 40 ? phase : 80 - phase),
                                          Button1Mask);
        }
    });
    testsupport::SendPointerEvent(display, editor, ButtonRelease, 40, 40, Button1Mask);
    ticks(2, nullptr);
    const pacedrender::SBlockCounts drag = render.Counts();
    render.Stop();
    EXPECT_GT(drag.soundingBlocks, 100);
    EXPECT_EQ(drag.silentBlocks, 0) << "of " << drag.soundingBlocks << " held-note blocks with a knob dragged";
    // The drag reached the view's knob: the first slot's, whose edits the host heard.
    EXPECT_FALSE(plugin.handler.edits.empty());

    EXPECT_EQ(v.removed(view), kOk);
    v.setFrame(view, nullptr);
    v.release(view);
}

TEST_F(Vst3EditorHost, RepeatedCreateAttachRemoveReleaseCyclesLeaveNoEditorBehind)
{
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        void* view = CreateView();
        ASSERT_NE(view, nullptr);
        const PlugViewVtbl& v = V<PlugViewVtbl>(view);
        ASSERT_EQ(v.setFrame(view, &frame), kOk);
        ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk) << cycle;
        ASSERT_EQ(Children().size(), 1u) << cycle;
        for (int i = 0; i < 5; ++i)
            frame.loop.RunOnce();
        ASSERT_EQ(v.removed(view), kOk);
        ASSERT_TRUE(Children().empty()) << cycle;
        v.setFrame(view, nullptr);
        v.release(view);
        EXPECT_TRUE(frame.loop.fds.empty() && frame.loop.timers.empty()) << cycle;
    }
    // Ending the object with a view still attached closes its window.
    void* view = CreateView();
    ASSERT_NE(view, nullptr);
    V<PlugViewVtbl>(view).setFrame(view, &frame);
    ASSERT_EQ(V<PlugViewVtbl>(view).attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
    V<PlugViewVtbl>(view).release(view);
    plugin.Finish();
    EXPECT_TRUE(Children().empty());
    EXPECT_TRUE(frame.loop.fds.empty() && frame.loop.timers.empty());
}

// A host may keep the view after the object's terminate (and even after its release): the view
// then shows nothing, refuses a new window and answers every other call without touching the
// instance that went.
TEST_F(Vst3EditorHost, ViewKeptPastTerminateAnswersSafelyAndClosesItsWindow)
{
    const struct
    {
        const char* name;
        bool releaseObjectFirst;
    } orders[] = {{"view released before the object", false}, {"object released before the view", true}};
    ASSERT_TRUE(plugin.Load());
    for (const auto& order : orders)
    {
        SCOPED_TRACE(order.name);
        ASSERT_TRUE(plugin.Create());
        ASSERT_TRUE(plugin.Initialize());
        void* view = CreateView();
        ASSERT_NE(view, nullptr);
        const PlugViewVtbl& v = V<PlugViewVtbl>(view);
        ASSERT_EQ(v.setFrame(view, &frame), kOk);
        ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
        ASSERT_EQ(Children().size(), 1u);
        for (int i = 0; i < 3; ++i)
            frame.loop.RunOnce();
        ViewRect before{};
        ASSERT_EQ(v.getSize(view, &before), kOk);

        ASSERT_EQ(V<ComponentVtbl>(plugin.component).terminate(plugin.component), kOk);
        // The window went with the instance, and nothing of it stays on the host's loop.
        EXPECT_TRUE(Children().empty());
        EXPECT_TRUE(frame.loop.fds.empty());
        EXPECT_TRUE(frame.loop.timers.empty());
        if (order.releaseObjectFirst)
            plugin.Finish();

        for (int i = 0; i < 3; ++i)
            frame.loop.RunOnce();
        ViewRect size{};
        EXPECT_EQ(v.getSize(view, &size), kOk);
        EXPECT_EQ(size.right - size.left, before.right - before.left);
        EXPECT_EQ(size.bottom - size.top, before.bottom - before.top);
        ViewRect wide{0, 0, 500, 300};
        EXPECT_EQ(v.onSize(view, &wide), kOk);
        ViewRect asked{0, 0, 400, 100};
        EXPECT_EQ(v.checkSizeConstraint(view, &asked), kFalse);
        EXPECT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kFalse);
        EXPECT_TRUE(Children().empty());
        EXPECT_EQ(v.removed(view), kFalse);
        EXPECT_EQ(v.onFocus(view, 1), kOk);
        EXPECT_EQ(v.setFrame(view, nullptr), kOk);
        EXPECT_EQ(v.release(view), 0u);
        if (!order.releaseObjectFirst)
            plugin.Finish();
        EXPECT_TRUE(frame.loop.fds.empty() && frame.loop.timers.empty());
    }
}

// Each installed skin at 100 % and 200 %, from the bundle's own data: the view opens as a child
// of the host's window at the skin's size, runs on the host's loop, and what the X server shows
// of it is the same editor drawn offscreen in this run (the first view with the first opening's
// greeting, then a second view); each view goes again with nothing left on the loop.
namespace
{
class Vst3InstalledSkin : public ::testing::TestWithParam<installedskins::SSkinCase>
{
protected:
    void SetUp() override
    {
        const installedskins::SSkinCase& c = GetParam();
        folder = testsupport::FreshTestFolder("installed");
        offscreen = installedskins::DrawOffscreen(VELMORA_EDITOR_SNAPSHOT, folder, c, BundleData());
        ASSERT_FALSE(offscreen.first.Empty()) << "the snapshot program drew nothing";
        ASSERT_FALSE(offscreen.reopened.Empty());
        ASSERT_TRUE(installedskins::WriteSkinChoice(folder / "user", c));
        setenv("VELMORA3_USER_DIR", (folder / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (folder / "shared").c_str(), 1);
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<testsupport::CVirtualX11Server>();
            if (server->start(installedskins::kScreen))
                display = XOpenDisplay(nullptr);
        }
        if (!display)
            GTEST_SKIP() << "Xvfb is not available";
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(offscreen.first.width),
                                     unsigned(offscreen.first.height), 0, 0, 0xffffff);
        XMapWindow(display, parent);
        XSync(display, False);
    }
    void TearDown() override
    {
        plugin.Unload();
        if (display)
        {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
        server.reset();
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
    }
    static std::string BundleData()
    {
        const char* bundle = std::getenv("VELMORA_TEST_VST3_BUNDLE");
        return std::string(bundle && *bundle ? bundle : VELMORA_VST3_BUNDLE) + "/Contents/Resources";
    }
    std::vector<Window> Children()
    {
        XSync(display, False);
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, parent, &root, &up, &children, &count))
            out.assign(children, children + count);
        if (children)
            XFree(children);
        return out;
    }

    std::filesystem::path folder;
    installedskins::SSnapshots offscreen;
    std::unique_ptr<testsupport::CVirtualX11Server> server;
    Display* display = nullptr;
    Window parent = 0;
    CLoadedPlugin plugin;
    SPlugFrame frame;
};
}  // namespace

TEST_P(Vst3InstalledSkin, OpensInTheHostsWindowDrawsAsOffscreenClosesAndReopens)
{
    // The first opening greets with the About dialog over the window: the two pictures differ.
    EXPECT_GT(installedskins::DifferingPixels(offscreen.first, offscreen.reopened),
              installedskins::AllowedDifference(offscreen.first));
    // A module kept mapped from an earlier load (as the leak check keeps it) has had its greeting.
    const bool fresh = installedskins::LoadsFresh(ModulePath());
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    for (const char* opening : {"first", "reopened"})
    {
        SCOPED_TRACE(opening);
        const installedskins::SPicture& expected =
            std::string(opening) == "first" && fresh ? offscreen.first : offscreen.reopened;
        void* view = V<ControllerVtbl>(plugin.controller).createView(plugin.controller, "editor");
        ASSERT_NE(view, nullptr);
        const PlugViewVtbl& v = V<PlugViewVtbl>(view);
        ViewRect size{};
        ASSERT_EQ(v.getSize(view, &size), kOk);
        EXPECT_EQ(size.right - size.left, expected.width);
        EXPECT_EQ(size.bottom - size.top, expected.height);
        ASSERT_EQ(v.setFrame(view, &frame), kOk);
        ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
        const std::vector<Window> children = Children();
        ASSERT_EQ(children.size(), 1u);
        XWindowAttributes a{};
        XGetWindowAttributes(display, children[0], &a);
        EXPECT_EQ(a.width, expected.width);
        EXPECT_EQ(a.height, expected.height);
        installedskins::SPicture shown;
        int differing = -1;
        frame.loop.RunUntil([&] {
            shown = installedskins::Capture(display, children[0]);
            differing = installedskins::DifferingPixels(shown, expected);
            return differing >= 0 && differing <= installedskins::AllowedDifference(expected);
        });
        if (!shown.Empty())
            installedskins::WritePng(shown, folder / ("x11-" + std::string(opening) + ".png"));
        EXPECT_GE(differing, 0);
        EXPECT_LE(differing, installedskins::AllowedDifference(expected))
            << differing << " pixels differ from the offscreen drawing (see " << folder << ")";
        EXPECT_GT(frame.loop.timerCalls, 0);
        ASSERT_EQ(v.removed(view), kOk);
        EXPECT_TRUE(Children().empty());
        EXPECT_TRUE(frame.loop.fds.empty() && frame.loop.timers.empty());
        EXPECT_EQ(v.setFrame(view, nullptr), kOk);
        v.release(view);
    }
}
INSTANTIATE_TEST_SUITE_P(BothSkinsBothScales, Vst3InstalledSkin, ::testing::ValuesIn(installedskins::kCases),
                         [](const auto& info) { return installedskins::CaseName(info.param); });

// A host that unloads the module and loads it again (a scan, then the project) gets an editor
// that draws its text again: the text libraries the first load brought in stay for the process.
class Vst3InstalledSkinReload : public Vst3InstalledSkin
{
};
TEST_P(Vst3InstalledSkinReload, DrawsItsTextAgainAfterTheModuleIsUnloadedAndLoadedAgain)
{
    for (const char* load : {"first load", "second load"})
    {
        SCOPED_TRACE(load);
        const bool fresh = installedskins::LoadsFresh(ModulePath());
        ASSERT_TRUE(plugin.Load());
        ASSERT_TRUE(plugin.Create());
        ASSERT_TRUE(plugin.Initialize());
        void* view = V<ControllerVtbl>(plugin.controller).createView(plugin.controller, "editor");
        ASSERT_NE(view, nullptr);
        const PlugViewVtbl& v = V<PlugViewVtbl>(view);
        ASSERT_EQ(v.setFrame(view, &frame), kOk);
        ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
        const std::vector<Window> children = Children();
        ASSERT_EQ(children.size(), 1u);
        // Each fresh load is a first opening of its own; the greeting comes only when it is due,
        // and the first load's greeting stored its time for the second.
        const bool greeted = fresh && std::string(load) == "first load";
        const installedskins::SPicture& expected = greeted ? offscreen.first : offscreen.reopened;
        int differing = -1;
        frame.loop.RunUntil([&] {
            differing = installedskins::DifferingPixels(installedskins::Capture(display, children[0]), expected);
            return differing >= 0 && differing <= installedskins::AllowedDifference(expected);
        });
        EXPECT_LE(differing, installedskins::AllowedDifference(expected)) << differing;
        EXPECT_GE(differing, 0);
        ASSERT_EQ(v.removed(view), kOk);
        EXPECT_EQ(v.setFrame(view, nullptr), kOk);
        v.release(view);
        plugin.Unload();
        // This host draws no text of its own: the library is there only if the module kept it.
        void* pango = dlopen("libpangocairo-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(pango, nullptr) << "the text libraries went with the module";
        if (pango)
            dlclose(pango);
    }
}
INSTANTIATE_TEST_SUITE_P(OneSkin, Vst3InstalledSkinReload, ::testing::Values(installedskins::kCases[0]),
                         [](const auto& info) { return installedskins::CaseName(info.param); });

TEST(Vst3Host, FreeBundleLoadsUnderItsOwnClassIdentifier)
{
    // "VST" as six digits, 'Vl3f' as eight, then "velmora 3" byte by byte.
    const char* const freeClassId = "565354566C336676656C6D6F72612033";
    // The built bundle, or with VELMORA_TEST_VST3FREE_BUNDLE another one (an installed copy).
    const char* given = std::getenv("VELMORA_TEST_VST3FREE_BUNDLE");
    const std::string bundle = given && *given ? given : VELMORA_VST3FREE_BUNDLE;
    CLoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load(bundle + "/Contents/x86_64-linux/Velmora3Free.so", freeClassId));
    ClassInfo2 info{};
    ASSERT_EQ(V<FactoryVtbl>(plugin.Factory()).getClassInfo2(plugin.Factory(), 0, &info), kOk);
    uint8_t cid[16], full[16];
    ClassIdBytes(cid, freeClassId);
    ClassIdBytes(full);
    EXPECT_EQ(std::memcmp(info.cid, cid, 16), 0);
    EXPECT_STREQ(info.name, "Velmora 3 Free");
    // The full edition's identifier makes nothing here.
    void* obj = nullptr;
    EXPECT_NE(V<FactoryVtbl>(plugin.Factory()).createInstance(plugin.Factory(), full, kIComponent.b, &obj), kOk);
    EXPECT_EQ(obj, nullptr);
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    ASSERT_TRUE(plugin.Start(48000, 512));
    std::vector<float> left(512), right(512);
    plugin.Process(512, left.data(), right.data());
    EXPECT_FALSE(plugin.GetState().empty());
}

// ---- The editor's window under a host's resizing, after skin and scale changes ----
namespace
{
// The host's frame as Ardour's is: a resize the view asks for resizes the host's own window,
// whose embedding (an XEmbed socket) gives its first child window, the plug, the same size; then
// the host calls onSize with the size it granted. When the plug is destroyed the embedding ends
// (the socket then takes its own window away too): the view must keep it while attached.
struct SResizingPlugFrame
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*resizeView)(void* self, void* view, ViewRect* size);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        auto* frame = static_cast<SResizingPlugFrame*>(self);
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIPlugFrame))
        {
            *obj = self;
            return kOk;
        }
        if (SameIid(iid, kIRunLoop))
        {
            *obj = &frame->loop;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static tresult Resize(void* self, void* view, ViewRect* size)
    {
        auto* frame = static_cast<SResizingPlugFrame*>(self);
        frame->resizes.push_back(*size);
        int width = std::max(1, size->right - size->left);
        int height = std::max(1, size->bottom - size->top);
        // A window the user may size is never made smaller than it asked for when it opened.
        if (frame->userSized)
        {
            width = std::max(width, frame->minWidth);
            height = std::max(height, frame->minHeight);
        }
        const unsigned w = unsigned(width), h = unsigned(height);
        XResizeWindow(frame->display, frame->parent, w, h);
        if (frame->plug)
            XMoveResizeWindow(frame->display, frame->plug, 0, 0, w, h);
        XSync(frame->display, False);
        if (!frame->userSized)
        {
            ViewRect granted = *size;
            return V<PlugViewVtbl>(view).onSize(view, &granted);
        }
        // The host answers with the size asked for, then hands the view the size its window took.
        ViewRect asked = *size;
        const tresult answer = V<PlugViewVtbl>(view).onSize(view, &asked);
        ViewRect now{};
        if (V<PlugViewVtbl>(view).getSize(view, &now) == kOk &&
            (now.right - now.left != width || now.bottom - now.top != height))
        {
            ViewRect allocated{0, 0, width, height};
            V<PlugViewVtbl>(view).onSize(view, &allocated);
        }
        return answer;
    }
    // Sizes the host's window as Ardour does once the view is attached: a view that can resize
    // gets a window the user may size, at least as large as the view's size then.
    void SizeAsArdour(void* view)
    {
        ViewRect size{};
        V<PlugViewVtbl>(view).getSize(view, &size);
        userSized = V<PlugViewVtbl>(view).canResize(view) == kOk;
        minWidth = size.right - size.left;
        minHeight = size.bottom - size.top;
        const unsigned w = unsigned(std::max(1, minWidth)), h = unsigned(std::max(1, minHeight));
        XResizeWindow(display, parent, w, h);
        if (plug)
            XMoveResizeWindow(display, plug, 0, 0, w, h);
        XSync(display, False);
    }
    // Reads the host's events: the socket learns of its plug's end from the server.
    void Watch()
    {
        while (XPending(display) > 0)
        {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == DestroyNotify && plug && e.xdestroywindow.window == plug)
                plugDestroyed = true;
        }
    }
    const Vtbl* vtbl = &kVtbl;
    SRunLoop loop;
    Display* display = nullptr;
    Window parent = 0;
    Window plug = 0;
    bool plugDestroyed = false;
    bool userSized = false;
    int minWidth = 0, minHeight = 0;
    std::vector<ViewRect> resizes;
    static constexpr Vtbl kVtbl{Query, Count, Count, Resize};
};

// Two small skins with the skin selector; the wheel over it steps through the skin list (each
// skin at 100 % to 200 % in steps of 20, the skins in name order).
std::string ResizeTestSkin(const char* name, int knobLeft)
{
    const std::string left = std::to_string(knobLeft), right = std::to_string(knobLeft + 48);
    return std::string("<Skin name=\"") + name +
           "\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
           "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
           "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
           "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
           "<CMultiKnob controlId=\"EAS1\" left=\"" + left + "\" top=\"100\" right=\"" + right +
           "\" bottom=\"148\" backgroundImageId=\"Knob\"/>"
           "<COptionMenu controlId=\"GP.SKIN\" left=\"160\" top=\"16\" right=\"300\" bottom=\"40\" style=\"Popup\"/>"
           "</CFrame></CDialog>"
           "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
           "</Interfaces></Skin>\n";
}

bool WriteResizeTestSkins(const std::filesystem::path& user)
{
    const struct
    {
        const char* folder;
        const char* name;
        int knobLeft;
    } skins[] = {{"Resize Test A", "VL 3.5 Tranquil Blue", 16}, {"Resize Test B", "VL3 Default", 200}};
    for (const auto& skin : skins)
    {
        const std::filesystem::path folder = user / "Skins" / skin.folder;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "interface.xml") << ResizeTestSkin(skin.name, skin.knobLeft);
        if (!testskin::WriteStrip((folder / "knob.png").string(), 48, 48, 5))
            return false;
    }
    return true;
}

// A turn of the wheel over a window, as the X server delivers it.
void SendWheel(Display* display, Window window, int x, int y, bool up)
{
    for (int type : {ButtonPress, ButtonRelease})
    {
        XEvent e{};
        e.type = type;
        e.xbutton.window = window;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = up ? Button4 : Button5;
        e.xbutton.same_screen = True;
        XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XFlush(display);
}

std::vector<Window> ChildrenOf(Display* display, Window window)
{
    XSync(display, False);
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &up, &children, &count))
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

class Vst3EditorResizeHost : public Vst3EditorHost
{
protected:
    void SetUp() override
    {
        Vst3EditorHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::remove_all(user / "Skins" / "Editor Test");
        ASSERT_TRUE(WriteResizeTestSkins(user));
        ASSERT_TRUE(installedskins::WriteSkinChoice(user, {"VL 3.5 Tranquil Blue", "a", 100}));
        resizing.display = display;
        resizing.parent = parent;
        XSelectInput(display, parent, SubstructureNotifyMask);
    }
    // The offscreen drawing of a skin variant, by the snapshot program with the same skins.
    installedskins::SPicture Offscreen(const char* skin, int percent)
    {
        const std::filesystem::path folder =
            testsupport::FreshTestFolder("resize-" + std::string(skin == std::string("VL3 Default") ? "b" : "a") + "-" +
                                         std::to_string(percent));
        if (!WriteResizeTestSkins(folder / "snapshot-user"))
            return {};
        const char* bundle = std::getenv("VELMORA_TEST_VST3_BUNDLE");
        const std::string data = std::string(bundle && *bundle ? bundle : VELMORA_VST3_BUNDLE) + "/Contents/Resources";
        // On a monitor of the test server's size, which the choice of the variant depends on.
        return installedskins::DrawOffscreen(VELMORA_EDITOR_SNAPSHOT, folder, {skin, "x", percent}, data, 640, 480)
            .reopened;
    }
    // The view removed from the host's window and attached to it again, its new window watched.
    void ReopenIn(void* view)
    {
        const PlugViewVtbl& v = V<PlugViewVtbl>(view);
        ASSERT_EQ(v.removed(view), kOk);
        EXPECT_TRUE(Children().empty());
        ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
        ASSERT_EQ(Children().size(), 1u);
        resizing.Watch();
        resizing.plug = Children()[0];
        resizing.plugDestroyed = false;
    }
    // Runs the host's loop until the plug is the parent's only child, both at the size, and the
    // plug shows the picture; says what it saw last when it does not.
    ::testing::AssertionResult ShowsWhole(const installedskins::SPicture& expected)
    {
        int differing = -1;
        int width = 0, height = 0, parentWidth = 0, children = 0;
        const bool shown = resizing.loop.RunUntil([&] {
            resizing.Watch();
            if (resizing.plugDestroyed)
                return true;
            const std::vector<Window> now = Children();
            children = int(now.size());
            if (now.size() != 1 || now[0] != resizing.plug)
                return false;
            XWindowAttributes a{}, p{};
            XGetWindowAttributes(display, resizing.plug, &a);
            XGetWindowAttributes(display, parent, &p);
            width = a.width;
            height = a.height;
            parentWidth = p.width;
            if (a.width != expected.width || a.height != expected.height || p.width != expected.width ||
                p.height != expected.height)
                return false;
            differing = installedskins::DifferingPixels(installedskins::Capture(display, resizing.plug), expected);
            return differing >= 0 && differing <= installedskins::AllowedDifference(expected);
        });
        if (resizing.plugDestroyed)
            return ::testing::AssertionFailure() << "the host's plug window was destroyed";
        if (shown)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "children " << children << ", plug " << width << "x" << height
                                             << ", parent width " << parentWidth << ", expected " << expected.width
                                             << "x" << expected.height << ", differing pixels " << differing;
    }
    // The editor's own window inside the plug: where the wheel goes.
    Window EditorWindow()
    {
        const std::vector<Window> inside = ChildrenOf(display, resizing.plug);
        return inside.empty() ? resizing.plug : inside.back();
    }

    SResizingPlugFrame resizing;
};
}  // namespace

TEST_F(Vst3EditorResizeHost, SkinAndScaleChangesKeepTheHostsChildResizedAndDrawn)
{
    const installedskins::SPicture scaled = Offscreen("VL 3.5 Tranquil Blue", 120);
    const installedskins::SPicture other = Offscreen("VL3 Default", 100);
    ASSERT_EQ(scaled.width, 384);
    ASSERT_EQ(other.width, 320);
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    void* view = CreateView();
    ASSERT_NE(view, nullptr);
    const PlugViewVtbl& v = V<PlugViewVtbl>(view);
    ASSERT_EQ(v.setFrame(view, &resizing), kOk);
    ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
    const std::vector<Window> children = Children();
    ASSERT_EQ(children.size(), 1u);
    // The first child the host's window gets is the one it embeds, for as long as the view is attached.
    resizing.plug = children[0];
    XWindowAttributes a{};
    XGetWindowAttributes(display, resizing.plug, &a);
    EXPECT_EQ(a.width, 320);

    // One step up the list: the same skin at 120 %.
    resizing.resizes.clear();
    SendWheel(display, EditorWindow(), 230, 28, true);
    EXPECT_TRUE(ShowsWhole(scaled)) << "after the scale change";
    ASSERT_FALSE(resizing.resizes.empty());
    EXPECT_EQ(resizing.resizes.back().right - resizing.resizes.back().left, 384);
    ViewRect size{};
    ASSERT_EQ(v.getSize(view, &size), kOk);
    EXPECT_EQ(size.right - size.left, 384);
    EXPECT_EQ(size.bottom - size.top, 240);

    // On through 140 ... 200 % to the next skin at 100 %: a skin change.
    for (int percent = 120; percent <= 200; percent += 20)
    {
        const double zoom = percent / 100.0;
        const int next = percent < 200 ? 320 * (percent + 20) / 100 : 320;
        const Window editor = EditorWindow();
        SendWheel(display, editor, int(230 * zoom), int(28 * zoom), true);
        ASSERT_TRUE(resizing.loop.RunUntil([&] {
            resizing.Watch();
            XWindowAttributes now{};
            return resizing.plugDestroyed || (XGetWindowAttributes(display, resizing.plug, &now) && now.width == next);
        })) << "no step from " << percent << " %";
        ASSERT_FALSE(resizing.plugDestroyed) << "at the step from " << percent << " %";
    }
    EXPECT_TRUE(ShowsWhole(other)) << "after the skin change";

    // Closed and opened again, the view opens where it was.
    ASSERT_NO_FATAL_FAILURE(ReopenIn(view));
    EXPECT_TRUE(ShowsWhole(other)) << "after reopening";
    ASSERT_EQ(v.removed(view), kOk);
    EXPECT_EQ(v.setFrame(view, nullptr), kOk);
    v.release(view);
}

TEST_F(Vst3EditorResizeHost, ASmallerScaleShrinksTheHostsWindowAsArdourSizesIt)
{
    const installedskins::SPicture smaller = Offscreen("VL 3.5 Tranquil Blue", 120);
    ASSERT_EQ(smaller.width, 384);
    ASSERT_TRUE(installedskins::WriteSkinChoice(user, {"VL 3.5 Tranquil Blue", "a", 140}));
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(plugin.Create());
    ASSERT_TRUE(plugin.Initialize());
    void* view = CreateView();
    ASSERT_NE(view, nullptr);
    const PlugViewVtbl& v = V<PlugViewVtbl>(view);
    ASSERT_EQ(v.setFrame(view, &resizing), kOk);
    ASSERT_EQ(v.attached(view, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
    ASSERT_EQ(Children().size(), 1u);
    resizing.plug = Children()[0];
    resizing.SizeAsArdour(view);
    ASSERT_EQ(resizing.minWidth, 448);

    // One step down the list over the skin selector: the same skin at 120 %.
    resizing.resizes.clear();
    SendWheel(display, EditorWindow(), int(230 * 1.4), int(28 * 1.4), false);
    EXPECT_TRUE(ShowsWhole(smaller)) << "after the smaller scale";
    ASSERT_FALSE(resizing.resizes.empty());
    EXPECT_EQ(resizing.resizes.back().right - resizing.resizes.back().left, 384);
    ViewRect size{};
    ASSERT_EQ(v.getSize(view, &size), kOk);
    EXPECT_EQ(size.right - size.left, 384);
    EXPECT_EQ(size.bottom - size.top, 240);

    // Closed and opened again in the same host window, the view keeps the smaller size.
    ASSERT_NO_FATAL_FAILURE(ReopenIn(view));
    EXPECT_TRUE(ShowsWhole(smaller)) << "after reopening";
    ASSERT_EQ(v.removed(view), kOk);
    EXPECT_EQ(v.setFrame(view, nullptr), kOk);
    v.release(view);
}

// ---- The host's X error handler ----
namespace
{
int g_firstHandlerErrors = 0, g_laterHandlerErrors = 0;
int FirstHostHandler(Display*, XErrorEvent*)
{
    ++g_firstHandlerErrors;
    return 0;
}
int LaterHostHandler(Display*, XErrorEvent*)
{
    ++g_laterHandlerErrors;
    return 0;
}

// A request of the host's that fails: a window that is gone.
void ProvokeHostError(Display* display)
{
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(display, gone);
    XMapWindow(display, gone);
    XSync(display, False);
}
}  // namespace

TEST_F(Vst3EditorHost, TwoModulesEditorsOpenAndCloseOverlappingAndTheHostsHandlerStaysTheHosts)
{
    const char* const freeClassId = "565354566C336676656C6D6F72612033";
    const char* given = std::getenv("VELMORA_TEST_VST3FREE_BUNDLE");
    const std::string freeBundle = given && *given ? given : VELMORA_VST3FREE_BUNDLE;
    const XErrorHandler before = XSetErrorHandler(FirstHostHandler);
    g_firstHandlerErrors = g_laterHandlerErrors = 0;
    {
        CLoadedPlugin second;
        ASSERT_TRUE(plugin.Load());
        ASSERT_TRUE(second.Load(freeBundle + "/Contents/x86_64-linux/Velmora3Free.so", freeClassId));
        ASSERT_TRUE(plugin.Create() && plugin.Initialize());
        ASSERT_TRUE(second.Create() && second.Initialize());
        const Window otherParent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 400, 0, 0, 0);
        XMapWindow(display, otherParent);
        SPlugFrame otherFrame;
        void* first = CreateView();
        void* other = V<ControllerVtbl>(second.controller).createView(second.controller, "editor");
        ASSERT_TRUE(first && other);
        V<PlugViewVtbl>(first).setFrame(first, &frame);
        V<PlugViewVtbl>(other).setFrame(other, &otherFrame);
        ASSERT_EQ(V<PlugViewVtbl>(first).attached(first, reinterpret_cast<void*>(parent), "X11EmbedWindowID"), kOk);
        // While an editor is open, the host's own errors are the host's.
        ProvokeHostError(display);
        EXPECT_EQ(g_firstHandlerErrors, 1);
        ASSERT_EQ(V<PlugViewVtbl>(other).attached(other, reinterpret_cast<void*>(otherParent), "X11EmbedWindowID"),
                  kOk);
        for (int i = 0; i < 5; ++i)
        {
            frame.loop.RunOnce();
            otherFrame.loop.RunOnce();
        }
        // The host sets a handler of its own while both are open: closing either leaves it.
        XSetErrorHandler(LaterHostHandler);
        ProvokeHostError(display);
        EXPECT_EQ(g_laterHandlerErrors, 1);
        EXPECT_EQ(V<PlugViewVtbl>(first).removed(first), kOk);
        ProvokeHostError(display);
        EXPECT_EQ(g_laterHandlerErrors, 2);
        EXPECT_EQ(V<PlugViewVtbl>(other).removed(other), kOk);
        ProvokeHostError(display);
        EXPECT_EQ(g_laterHandlerErrors, 3);
        V<PlugViewVtbl>(first).setFrame(first, nullptr);
        V<PlugViewVtbl>(other).setFrame(other, nullptr);
        V<PlugViewVtbl>(first).release(first);
        V<PlugViewVtbl>(other).release(other);
        XDestroyWindow(display, otherParent);
        plugin.Unload();
        second.Unload();
    }
    // Both modules are unloaded: the next error of the host still reaches the host's handler.
    ProvokeHostError(display);
    EXPECT_EQ(g_laterHandlerErrors, 4);
    EXPECT_EQ(g_firstHandlerErrors, 1);
    EXPECT_EQ(XSetErrorHandler(before), LaterHostHandler);
}

// The module finds its data in its own bundle, so no data folder is set; the home is a fresh
// temporary folder of this process, removed at exit.
int main(int argc, char** argv)
{
    unsetenv("VELMORA3_DATA_DIR");
    // A home given by the caller (who looks into it afterwards) is used as it is.
    if (const char* given = std::getenv("VELMORA3_HOME"); given && *given)
    {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-vst3host-XXXXXX";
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

// Typing into the view inside a host whose own window keeps the keyboard focus (Ardour's VST3
// host): clicks and keys through the X server's test extension; the host hands the keys it gets on
// through IPlugView::onKeyDown and onKeyUp, hands nothing on, or grabs the whole keyboard.
namespace
{
const char* const kTypingSkin =
    "<Skin name=\"VL 3.5 Tranquil Blue\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\">\n"
    "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/></Images>"
    "<Styles><Style name=\"Field\" backColor=\"FFFFFFFF\" foreColor=\"000000FF\" fontSize=\"11\"/></Styles>"
    "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
    "<CFrame left=\"0\" top=\"0\" right=\"320\" bottom=\"200\">"
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CTextbox controlId=\"UI.SERT\" left=\"100\" top=\"20\" right=\"300\" bottom=\"40\" textStyle=\"Field\"/>"
    "</CFrame></CDialog>"
    "<CDialog name=\"Edit Parameter Value\" dataChunk=\"Master\">"
    "<CViewContainer left=\"0\" top=\"0\" right=\"200\" bottom=\"60\">"
    "<CTextbox controlId=\"UI.PVTX\" left=\"10\" top=\"20\" right=\"150\" bottom=\"40\" textStyle=\"Field\"/>"
    "</CViewContainer></CDialog>"
    "<CDialog name=\"About Dialog\" dataChunk=\"Master\"/>"
    "</Interfaces></Skin>\n";

enum class EHostKeys
{
    kKeepsThem,
    kHandsThemOn,
    kGrabsAndHandsThemOn,
};

class Vst3EditorTyping : public ::testing::TestWithParam<EHostKeys>
{
protected:
    void SetUp() override
    {
        if (!server.start())
            GTEST_SKIP() << "Xvfb is not available";
        user = std::filesystem::path(std::getenv("VELMORA3_HOME")) / "vst3-typing-user";
        std::filesystem::remove_all(user);
        std::filesystem::create_directories(user / "Skins" / "Typing Test");
        std::ofstream(user / "Skins" / "Typing Test" / "interface.xml") << kTypingSkin;
        ASSERT_TRUE(testskin::WriteStrip((user / "Skins" / "Typing Test" / "knob.png").string(), 48, 48, 5));
        setenv("VELMORA3_USER_DIR", user.c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (user / "shared").c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            GTEST_SKIP() << "the X server has no test extension";
        host = std::make_unique<testsupport::CHostWindow>();
        ASSERT_TRUE(host->Create(display, 400, 300));
        ASSERT_TRUE(plugin.Load());
        ASSERT_TRUE(plugin.Create());
        ASSERT_TRUE(plugin.Initialize());
        view = V<ControllerVtbl>(plugin.controller).createView(plugin.controller, "editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(V<PlugViewVtbl>(view).setFrame(view, &frame), kOk);
        ASSERT_EQ(V<PlugViewVtbl>(view).attached(view, reinterpret_cast<void*>(host->Socket()), "X11EmbedWindowID"), kOk);
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, host->Socket(), &root, &up, &children, &count);
        ASSERT_EQ(count, 1u);
        editor = children[0];
        XFree(children);
        host->TakeFocus();
        if (GetParam() == EHostKeys::kGrabsAndHandsThemOn)
        {
            ASSERT_TRUE(host->Grab());
        }
    }
    void TearDown() override
    {
        if (view)
        {
            V<PlugViewVtbl>(view).removed(view);
            V<PlugViewVtbl>(view).setFrame(view, nullptr);
            V<PlugViewVtbl>(view).release(view);
        }
        view = nullptr;
        plugin.Unload();
        host.reset();
        if (display)
            XCloseDisplay(display);
        unsetenv("VELMORA3_USER_DIR");
        unsetenv("VELMORA3_SHARED_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(user, ignored);
    }
    // The host's loop: its keys handed on (or not), then the view's handlers on the run loop.
    bool RunUntil(const std::function<bool()>& condition)
    {
        return frame.loop.RunUntil([&] {
            host->HandKeysOn([&](const testsupport::SHostKey& k) {
                if (GetParam() == EHostKeys::kKeepsThem)
                    return;
                const PlugViewVtbl& v = V<PlugViewVtbl>(view);
                const char16_t c = char16_t(k.character);
                const int16_t code = int16_t(k.virtualKey), mods = int16_t(k.modifiers);
                if (k.down)
                    v.onKeyDown(view, c, code, mods);
                else
                    v.onKeyUp(view, c, code, mods);
            });
            return condition();
        });
    }
    void Serve()
    {
        int turns = 0;
        RunUntil([&] { return ++turns > 5; });
    }
    void Click(int x, int y, std::initializer_list<KeySym> modifiers = {})
    {
        testsupport::MovePointer(display, editor, x, y);
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, true);
        testsupport::PressButton(display, 1, true);
        testsupport::PressButton(display, 1, false);
        for (KeySym m : modifiers)
            testsupport::PressKey(display, m, false);
        Serve();
    }

    testsupport::CVirtualX11Server server;
    std::filesystem::path user;
    Display* display = nullptr;
    std::unique_ptr<testsupport::CHostWindow> host;
    Window editor = 0;
    CLoadedPlugin plugin;
    SPlugFrame frame;
    void* view = nullptr;
};
}  // namespace

// A click into the search field takes the keyboard from the host's window for the entry (a host
// that hands keys on or grabs them types through the view instead); Return gives it back.
TEST_P(Vst3EditorTyping, TheSearchEntryHoldsTheFocusUntilReturn)
{
    Click(200, 30);
    ASSERT_TRUE(RunUntil([&] { return !host->HasFocus(); })) << "the entry took no focus";
    testsupport::TypeText(display, "pad");
    testsupport::Tap(display, XK_Return);
    EXPECT_TRUE(RunUntil([&] { return host->HasFocus(); })) << "the focus was not given back";
}

INSTANTIATE_TEST_SUITE_P(HostKeys, Vst3EditorTyping,
                         ::testing::Values(EHostKeys::kKeepsThem, EHostKeys::kHandsThemOn,
                                           EHostKeys::kGrabsAndHandsThemOn),
                         [](const auto& info) {
                             return std::string(info.param == EHostKeys::kKeepsThem     ? "KeepsThem"
                                                : info.param == EHostKeys::kHandsThemOn ? "HandsThemOn"
                                                                                        : "GrabsAndHandsThemOn");
                         });
