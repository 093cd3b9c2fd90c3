// The programs of the built VST3 bundle as a host and a player use them: the program list names
// the programs of MIDI bank 0, and a program chosen there, or reached by a MIDI program change the
// way a host turns one into the program-change parameter, plays exactly the sound its preset file
// holds, also when an offline render follows at once; the host is told to re-read its values.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// ---- Host-side objects, each a table pointer followed by its data ----

tresult QueryNone(void*, const uint8_t*, void** obj)
{
    *obj = nullptr;
    return kNoInterface;
}
uint32_t Count(void*)
{
    return 1;
}

struct SHostApplication
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*getName)(void* self, char16_t* name);
        tresult (*createInstance)(void* self, uint8_t* cid, uint8_t* iid, void** obj);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIHostApplication))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static tresult GetName(void*, char16_t* name)
    {
        const char* text = "Velmora test host";
        int i = 0;
        for (; text[i]; ++i)
            name[i] = static_cast<char16_t>(text[i]);
        name[i] = 0;
        return kOk;
    }
    static tresult Create(void*, uint8_t*, uint8_t*, void** obj)
    {
        *obj = nullptr;
        return kFalse;
    }
    const Vtbl* vtbl = &kVtbl;
    static constexpr Vtbl kVtbl{Query, Count, Count, GetName, Create};
};

struct SComponentHandler
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*beginEdit)(void* self, uint32_t id);
        tresult (*performEdit)(void* self, uint32_t id, double value);
        tresult (*endEdit)(void* self, uint32_t id);
        tresult (*restartComponent)(void* self, int32_t flags);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIComponentHandler))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Every edit the plug-in reports: 'b' begin, 'p' perform, 'e' end.
    struct SEdit
    {
        char kind;
        uint32_t id;
        double value;
    };
    static tresult Begin(void* self, uint32_t id)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'b', id, 0.0});
        return kOk;
    }
    static tresult Perform(void* self, uint32_t id, double value)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'p', id, value});
        return kOk;
    }
    static tresult End(void* self, uint32_t id)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'e', id, 0.0});
        return kOk;
    }
    static tresult Restart(void* self, int32_t flags)
    {
        static_cast<SComponentHandler*>(self)->restarts.push_back(flags);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<int32_t> restarts;
    std::vector<SEdit> edits;
    static constexpr Vtbl kVtbl{Query, Count, Count, Begin, Perform, End, Restart};
};

struct SStream
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*read)(void* self, void* buffer, int32_t n, int32_t* got);
        tresult (*write)(void* self, void* buffer, int32_t n, int32_t* written);
        tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
        tresult (*tell)(void* self, int64_t* pos);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIBStream))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Hands out at most `piece` bytes per read, as some hosts' file streams do.
    static tresult Read(void* self, void* buffer, int32_t n, int32_t* got)
    {
        auto* s = static_cast<SStream*>(self);
        const int32_t left = static_cast<int32_t>(s->bytes.size()) - s->position;
        const int32_t k = std::max(0, std::min({n, left, s->piece}));
        if (k > 0)
            std::memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(k));
        s->position += k;
        if (got)
            *got = k;
        return kOk;
    }
    static tresult Write(void* self, void* buffer, int32_t n, int32_t* written)
    {
        auto* s = static_cast<SStream*>(self);
        const int32_t k = std::min(n, s->piece);
        s->bytes.insert(s->bytes.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + k);
        if (written)
            *written = k;
        return kOk;
    }
    static tresult Seek(void* self, int64_t pos, int32_t, int64_t* result)
    {
        static_cast<SStream*>(self)->position = static_cast<int32_t>(pos);
        if (result)
            *result = pos;
        return kOk;
    }
    static tresult Tell(void* self, int64_t* pos)
    {
        *pos = static_cast<SStream*>(self)->position;
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    int32_t piece = 1000;
    static constexpr Vtbl kVtbl{Query, Count, Count, Read, Write, Seek, Tell};
};

struct SEventList
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        int32_t (*getEventCount)(void* self);
        tresult (*getEvent)(void* self, int32_t index, Event* e);
        tresult (*addEvent)(void* self, Event* e);
    };
    static int32_t GetCount(void* self)
    {
        return static_cast<int32_t>(static_cast<SEventList*>(self)->events.size());
    }
    static tresult Get(void* self, int32_t index, Event* e)
    {
        auto* l = static_cast<SEventList*>(self);
        if (index < 0 || index >= GetCount(self))
            return kFalse;
        *e = l->events[static_cast<size_t>(index)];
        return kOk;
    }
    static tresult Add(void* self, Event* e)
    {
        static_cast<SEventList*>(self)->events.push_back(*e);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<Event> events;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, GetCount, Get, Add};

    void Note(bool on, int pitch, float velocity, int offset)
    {
        Event e{};
        e.sampleOffset = offset;
        e.type = on ? 0 : 1;
        if (on)
        {
            e.noteOn.pitch = static_cast<int16_t>(pitch);
            e.noteOn.velocity = velocity;
            e.noteOn.noteId = -1;
        }
        else
        {
            e.noteOff.pitch = static_cast<int16_t>(pitch);
            e.noteOff.velocity = velocity;
            e.noteOff.noteId = -1;
        }
        events.push_back(e);
    }
};

struct SValueQueue
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        uint32_t (*getParameterId)(void* self);
        int32_t (*getPointCount)(void* self);
        tresult (*getPoint)(void* self, int32_t index, int32_t* offset, double* value);
        tresult (*addPoint)(void* self, int32_t offset, double value, int32_t* index);
    };
    static uint32_t Id(void* self)
    {
        return static_cast<SValueQueue*>(self)->id;
    }
    static int32_t Points(void* self)
    {
        return static_cast<int32_t>(static_cast<SValueQueue*>(self)->values.size());
    }
    static tresult Point(void* self, int32_t index, int32_t* offset, double* value)
    {
        auto* q = static_cast<SValueQueue*>(self);
        if (index < 0 || index >= Points(self))
            return kFalse;
        *offset = index;
        *value = q->values[static_cast<size_t>(index)];
        return kOk;
    }
    static tresult AddPoint(void*, int32_t, double, int32_t*)
    {
        return kFalse;
    }
    const Vtbl* vtbl = &kVtbl;
    uint32_t id = 0;
    std::vector<double> values;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, Id, Points, Point, AddPoint};
};

struct SParameterChanges
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        int32_t (*getParameterCount)(void* self);
        void* (*getParameterData)(void* self, int32_t index);
        void* (*addParameterData)(void* self, const uint32_t* id, int32_t* index);
    };
    static int32_t GetCount(void* self)
    {
        return static_cast<int32_t>(static_cast<SParameterChanges*>(self)->queues.size());
    }
    static void* GetData(void* self, int32_t index)
    {
        auto* c = static_cast<SParameterChanges*>(self);
        return index >= 0 && index < GetCount(self) ? &c->queues[static_cast<size_t>(index)] : nullptr;
    }
    static void* AddData(void*, const uint32_t*, int32_t*)
    {
        return nullptr;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<SValueQueue> queues;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, GetCount, GetData, AddData};
};

typedef bool (*ModuleEntryProc)(void*);
typedef bool (*ModuleExitProc)();
typedef void* (*FactoryProc)();

// One loaded module and one plug-in object made by its factory.
class CLoadedPlugin
{
public:
    ~CLoadedPlugin() { Unload(); }

    bool Load(const std::string& path = ModulePath(), const char* classIdText = kClassIdText)
    {
        m_classIdText = classIdText;
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
        {
            ADD_FAILURE() << dlerror();
            return false;
        }
        auto entry = reinterpret_cast<ModuleEntryProc>(dlsym(m_library, "ModuleEntry"));
        m_exit = reinterpret_cast<ModuleExitProc>(dlsym(m_library, "ModuleExit"));
        auto factory = reinterpret_cast<FactoryProc>(dlsym(m_library, "GetPluginFactory"));
        EXPECT_NE(dlsym(m_library, "InitDll"), nullptr);
        EXPECT_NE(dlsym(m_library, "ExitDll"), nullptr);
        // Nothing else is visible: the host's and other plug-ins' symbols cannot be interposed.
        EXPECT_EQ(dlsym(m_library, "_Z20RegisterSoundModulesv"), nullptr);
        if (!entry || !m_exit || !factory || !entry(m_library))
            return false;
        m_factory = factory();
        return m_factory != nullptr;
    }

    bool Create()
    {
        uint8_t cid[16];
        ClassIdBytes(cid, m_classIdText);
        void* obj = nullptr;
        if (V<FactoryVtbl>(m_factory).createInstance(m_factory, cid, kIComponent.b, &obj) != kOk || !obj)
            return false;
        component = obj;
        EXPECT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIAudioProcessor.b, &processor), kOk);
        EXPECT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIEditController.b, &controller), kOk);
        return processor && controller;
    }

    bool Initialize()
    {
        if (V<ComponentVtbl>(component).initialize(component, &host) != kOk)
            return false;
        return V<ControllerVtbl>(controller).setComponentHandler(controller, &handler) == kOk;
    }

    bool Start(double rate, int maxBlock)
    {
        ProcessSetup setup{0, 0, maxBlock, rate};
        return V<ProcessorVtbl>(processor).setupProcessing(processor, &setup) == kOk &&
               V<ComponentVtbl>(component).setActive(component, 1) == kOk;
    }

    // One process call: stereo in and out, a context that plays at 120 beats per minute.
    void Process(int frames, float* left, float* right, SEventList* events = nullptr,
                 SParameterChanges* changes = nullptr, SEventList* out = nullptr)
    {
        float* outs[2] = {left, right};
        AudioBusBuffers output{2, 0, outs};
        std::vector<float> silence(static_cast<size_t>(std::max(frames, 1)));
        float* ins[2] = {silence.data(), silence.data()};
        AudioBusBuffers input{2, 0, ins};
        ProcessContext context{};
        context.state = (1u << 1) | (1u << 9) | (1u << 10) | (1u << 13);
        context.sampleRate = 48000;
        context.tempo = 120;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.projectTimeSamples = m_position;
        context.projectTimeMusic = m_position / 24000.0;
        ProcessData data{};
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.outputEvents = out;
        data.processContext = &context;
        EXPECT_EQ(V<ProcessorVtbl>(processor).process(processor, &data), kOk);
        m_position += frames;
    }

    std::vector<uint8_t> GetState()
    {
        SStream stream;
        EXPECT_EQ(V<ComponentVtbl>(component).getState(component, &stream), kOk);
        return stream.bytes;
    }

    void Finish()
    {
        if (!component)
            return;
        V<ComponentVtbl>(component).setActive(component, 0);
        EXPECT_EQ(V<ComponentVtbl>(component).terminate(component), kOk);
        V<ControllerVtbl>(controller).release(controller);
        V<ProcessorVtbl>(processor).release(processor);
        EXPECT_EQ(V<ComponentVtbl>(component).release(component), 0u);
        component = processor = controller = nullptr;
    }

    void Unload()
    {
        Finish();
        if (m_factory)
        {
            EXPECT_EQ(V<FactoryVtbl>(m_factory).release(m_factory), 0u);
        }
        m_factory = nullptr;
        if (m_exit)
        {
            EXPECT_TRUE(m_exit());
        }
        m_exit = nullptr;
        if (m_library)
        {
#ifdef VST3HOST_LSAN
            // Checked while the module is mapped; it then stays mapped, as its next load would
            // otherwise count what the last one keeps on purpose.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
            EXPECT_EQ(dlclose(m_library), 0);
#endif
        }
        m_library = nullptr;
    }

    void* Factory() const { return m_factory; }

    void* component = nullptr;
    void* processor = nullptr;
    void* controller = nullptr;
    SHostApplication host;
    SComponentHandler handler;

private:
    void* m_library = nullptr;
    const char* m_classIdText = kClassIdText;
    ModuleExitProc m_exit = nullptr;
    void* m_factory = nullptr;
    int64_t m_position = 0;
};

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
    EXPECT_GT(LargestDifference(again, file), 1e-6)
        << how << ": the file renders the same every time, and this differs by up to " << LargestDifference(road, file);
    // Below -80 dBFS the two are the same sound whatever their seeds.
    EXPECT_LE(RmsDifference(road, file), std::max(4.0 * spread, 1e-4)) << how;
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
TEST(Vst3Programs, EveryProgramPlaysThePresetItsFileHolds)
{
    const std::vector<SProgram> programs = FactoryPrograms();
    ASSERT_GT(programs.size(), 5u);
    const double last = double(programs.size() - 1);
    CLoadedPlugin module;
    ASSERT_TRUE(module.Load());
    std::vector<float> initial;
    {
        CInstance fresh(module, kOffline);
        ASSERT_TRUE(fresh.Ok());
        initial = fresh.Play();
    }
    ASSERT_GT(Peak(initial), 0.001);
    for (size_t n = 0; n < programs.size(); ++n)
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
            SParameterChanges change = ProgramChange(program / last);
            module.Process(kBlock, left.data(), right.data(), nullptr, &change);
            const std::vector<double>& wanted = expected[program == 0 ? 0 : 1];
            // The load runs on the engine's worker beside the render, at the pace of real blocks.
            bool loaded = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!loaded && std::chrono::steady_clock::now() < deadline)
            {
                module.Process(kBlock, left.data(), right.data());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                loaded = instance.Values() == wanted;
            }
            EXPECT_TRUE(loaded) << "program " << program << " did not load";
        }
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
