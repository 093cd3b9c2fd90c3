// A test host that loads the built Velmora3.aaxplugin as an AAX host would (dlopen, the ACF
// entry points) and plays the host's part through the interface declarations only: it records
// the description, creates parameters objects and GUIs through the registered procedures,
// answers the sample rate, transport and MIDI packets, renders on an audio thread of its own,
// records the automation delegate, moves the chunk, opens the GUI in an X11 window of its own
// on a virtual X server, and unloads the module, twice in one process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/aax/AaxInterfaces.h"
#include "testsupport/ThreadCount.h"
#include "testsupport/X11Pointer.h"

#if defined(__SANITIZE_ADDRESS__)
#define AAXHOST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AAXHOST_LSAN 1
#endif
#endif
#ifdef AAXHOST_LSAN
#include <sanitizer/lsan_interface.h>
// The module keeps a few process-wide allocations on purpose; once dlclose unmaps its data a
// leak check can no longer see that they are held: leaks are checked before the unload instead.
extern "C" const char* __lsan_default_options()
{
    return "leak_check_at_exit=0";
}
#endif

namespace
{
std::string ModulePath()
{
    const char* bundle = std::getenv("VELMORA_TEST_AAX_BUNDLE");
    return std::string(bundle && *bundle ? bundle : VELMORA_AAX_BUNDLE) + "/Contents/x86_64-linux/Velmora3.so";
}

// ---- The host's objects ----

class CHostDescriptor : public AAX_IEffectDescriptor
{
public:
    AAX_Result AddName(const char* name) override
    {
        names.push_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result AddCategory(uint32_t c) override
    {
        category = c;
        return AAX_SUCCESS;
    }
    AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& i, AAX_CInstrumentRenderProc proc) override
    {
        info = i;
        inputNode = i.fInputMIDINodeName ? i.fInputMIDINodeName : "";
        render = proc;
        return AAX_SUCCESS;
    }
    AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) override
    {
        if (id == kAAX_ProcPtrID_Create_EffectParameters)
            createParameters = reinterpret_cast<AAX_CreateEffectParametersProc>(proc);
        else if (id == kAAX_ProcPtrID_Create_EffectGUI)
            createGui = reinterpret_cast<AAX_CreateEffectGUIProc>(proc);
        return AAX_SUCCESS;
    }
    std::vector<std::string> names;
    uint32_t category = 0;
    AAX_SInstrumentSetupInfo info;
    std::string inputNode;
    AAX_CInstrumentRenderProc render = nullptr;
    AAX_CreateEffectParametersProc createParameters = nullptr;
    AAX_CreateEffectGUIProc createGui = nullptr;
};

class CHostCollection : public IACFUnknown, public AAX_ICollection
{
public:
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = iid == IID_AAX_ICollection ? static_cast<AAX_ICollection*>(this) : nullptr;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    AAX_IEffectDescriptor* NewDescriptor() override { return &descriptor; }
    AAX_Result AddEffect(const char* id, AAX_IEffectDescriptor* d) override
    {
        effects.push_back(id);
        EXPECT_EQ(d, &descriptor);
        return AAX_SUCCESS;
    }
    AAX_Result SetManufacturerName(const char* name) override
    {
        manufacturer = name;
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) override
    {
        packages.push_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(uint32_t v) override
    {
        version = v;
        return AAX_SUCCESS;
    }
    CHostDescriptor descriptor;
    std::vector<std::string> effects, packages;
    std::string manufacturer;
    uint32_t version = 0;
    std::atomic<uint32_t> references{1};
};

struct SCall
{
    std::string kind, id;
    double value;
};

// The controller of one instance: sample rate, automation delegate, and for its GUI the
// instance's effect-parameters object.
class CHostController : public IACFUnknown, public AAX_IController, public AAX_IAutomationDelegate
{
public:
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = nullptr;
        if (iid == IID_AAX_IController)
            *out = static_cast<AAX_IController*>(this);
        else if (iid == IID_AAX_IAutomationDelegate)
            *out = static_cast<AAX_IAutomationDelegate*>(this);
        else if (iid == IID_AAX_IEffectParameters && parameters)
            *out = parameters;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    AAX_Result GetSampleRate(AAX_CSampleRate* rate) override
    {
        *rate = sampleRate;
        return AAX_SUCCESS;
    }
    AAX_Result RegisterParameter(AAX_CParamID id) override { return Record("register", id); }
    AAX_Result UnregisterParameter(AAX_CParamID id) override { return Record("unregister", id); }
    AAX_Result PostSetValueRequest(AAX_CParamID id, double v) override
    {
        Record("set", id, v);
        if (parameters)
            parameters->UpdateParameterNormalizedValue(id, v, AAX_eUpdateSource_Parameter);
        return AAX_SUCCESS;
    }
    AAX_Result PostCurrentValue(AAX_CParamID id, double v) override { return Record("current", id, v); }
    AAX_Result PostTouchRequest(AAX_CParamID id) override { return Record("touch", id); }
    AAX_Result PostReleaseRequest(AAX_CParamID id) override { return Record("release", id); }

    std::vector<SCall> Take()
    {
        std::vector<SCall> out;
        out.swap(calls);
        return out;
    }
    float sampleRate = 48000.0f;
    AAX_IEffectParameters* parameters = nullptr;
    std::vector<SCall> calls;
    std::atomic<uint32_t> references{1};

private:
    AAX_Result Record(const char* kind, AAX_CParamID id, double v = 0.0)
    {
        calls.push_back({kind, id ? id : "", v});
        return AAX_SUCCESS;
    }
};

class CHostMidiNode : public AAX_IMIDINode
{
public:
    AAX_CMidiStream* GetNodeBuffer() override
    {
        stream.mBufferSize = uint32_t(packets.size());
        stream.mBuffer = packets.empty() ? nullptr : packets.data();
        return &stream;
    }
    std::vector<AAX_CMidiPacket> packets;
    AAX_CMidiStream stream{};
};

class CHostTransport : public AAX_ITransport
{
public:
    AAX_Result GetCurrentTempo(double* bpm) const override
    {
        *bpm = 120.0;
        return AAX_SUCCESS;
    }
};

class CHostContainer : public IACFUnknown, public AAX_IViewContainer
{
public:
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = iid == IID_AAX_IViewContainer ? static_cast<AAX_IViewContainer*>(this) : nullptr;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    int32_t GetType() override { return AAX_eViewContainer_Type_X11Window; }
    void* GetPtr() override { return reinterpret_cast<void*>(uintptr_t(window)); }
    AAX_Result SetViewSize(AAX_Point& size) override
    {
        sizes.push_back(size);
        return AAX_SUCCESS;
    }
    Window window = 0;
    std::vector<AAX_Point> sizes;
    std::atomic<uint32_t> references{1};
};

// Xvfb on a free display with a screen large enough for the editor, pointed at by DISPLAY.
class CVirtualDisplay
{
public:
    bool Start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24",
                                  "-nolisten", "tcp", "-noreset", nullptr};
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0)
            {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execvp("Xvfb", const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0)
        {
            ::close(fds[0]);
            return false;
        }
        m_pipe = fds[0];
        char buffer[16] = {};
        const ssize_t n = ::read(m_pipe, buffer, sizeof(buffer) - 1);
        if (n <= 0)
            return false;
        std::string display = ":" + std::string(buffer, size_t(n));
        while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
            display.pop_back();
        ::setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~CVirtualDisplay()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
        ::unsetenv("DISPLAY");
    }

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
};

bool XvfbInstalled()
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    size_t from = 0;
    while (from <= list.size())
    {
        const size_t to = list.find(':', from);
        const std::string folder = list.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!folder.empty() && ::access((folder + "/Xvfb").c_str(), X_OK) == 0)
            return true;
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    return false;
}

// A window's children and its parent, or false when the server does not know the window.
bool QueryTree(Display* display, Window window, std::vector<Window>* children, Window* parent)
{
    Window root = 0, up = 0, *list = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &up, &list, &count))
        return false;
    if (children)
        children->assign(list, list + count);
    if (parent)
        *parent = up;
    if (list)
        XFree(list);
    return true;
}

int ChildCount(Display* display, Window window)
{
    std::vector<Window> children;
    return QueryTree(display, window, &children, nullptr) ? int(children.size()) : -1;
}

// The editor's window inside the host's container: its only child.
Window EditorWindow(Display* display, Window container)
{
    std::vector<Window> children;
    return QueryTree(display, container, &children, nullptr) && children.size() == 1 ? children[0] : 0;
}

Window ParentOf(Display* display, Window window)
{
    Window parent = 0;
    return QueryTree(display, window, nullptr, &parent) ? parent : 0;
}

// The test skins' knobs and skin button, in the panel at (8, 8) of the window (unscaled).
const char* const kHostKnobs =
    "<CMultiKnob controlId=\"EAS1\" left=\"16\" top=\"16\" right=\"64\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CMultiKnob controlId=\"EAS1\" left=\"80\" top=\"16\" right=\"128\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<CMultiKnob controlId=\"EAS2\" left=\"144\" top=\"16\" right=\"192\" bottom=\"64\" backgroundImageId=\"Knob\"/>"
    "<COnOffButton controlId=\"GP.SKIN\" left=\"16\" top=\"96\" right=\"64\" bottom=\"112\" offStyle=\"Off\" "
    "onStyle=\"On\"/>";
struct SHostRect
{
    int left, top, right, bottom;
};
const SHostRect kKnobRects[] = {{24, 24, 72, 72}, {88, 24, 136, 72}, {152, 24, 200, 72}};
const SHostRect kSkinButton = {24, 104, 72, 120};

// A copy of the bundle in the test's home whose default skin is a small one of the test's own
// (the installed default skin holds no window yet): a copy of the module, and links to every
// other piece of the installed data. The module finds its data beside its real path, so the
// module itself is never a symbolic link.
std::string MakeBundleWithTestSkin()
{
    namespace fs = std::filesystem;
    const char* home = std::getenv("VELMORA3_HOME");
    if (!home || !*home)
        return {};
    const fs::path source = fs::path(ModulePath()).parent_path().parent_path().parent_path();
    const fs::path bundle = fs::path(home) / "Velmora3.aaxplugin";
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Contents" / "x86_64-linux");
    fs::create_directories(bundle / "Contents" / "Resources");
    // A file of its own: a module the process still holds (the first test's) is found by its
    // file, so a link would load that one again.
    fs::copy_file(ModulePath(), bundle / "Contents" / "x86_64-linux" / "Velmora3.so");
    const fs::path data = source / "Contents" / "Resources";
    for (const fs::directory_entry& e : fs::directory_iterator(data))
        if (e.path().filename() != "Resources")
            fs::create_directory_symlink(e.path(), bundle / "Contents" / "Resources" / e.path().filename());
    const fs::path resources = bundle / "Contents" / "Resources" / "Resources";
    fs::create_directories(resources / "Skins");
    for (const fs::directory_entry& e : fs::directory_iterator(data / "Resources"))
        if (e.path().filename() != "Skins")
        {
            if (e.is_directory())
                fs::create_directory_symlink(e.path(), resources / e.path().filename());
            else
                fs::create_symlink(e.path(), resources / e.path().filename());
        }
    // Two skins of one layout: two knobs on the first macro (host slot 0), one on the second, and
    // a button on the global skin setting, so that a click switches skins and reloads the window.
    for (const char* name : {"VL3 Default", "VL3 Second"})
    {
        const fs::path folder = resources / "Skins" / name;
        fs::create_directories(folder);
        fs::copy_file(VELMORA_AAXHOST_KNOB, folder / "knob.png");
        std::ofstream out(folder / "interface.xml", std::ios::binary);
        out << "<?xml version=\"1.0\"?><!-- name=\"" << name
            << "\" application=\"Velmora3\" scaleFactor=\"100\" chunkVersion=\"75\" -->\n"
               "<Skin name=\"" << name
            << "\" author=\"Tests\" shortdescription=\"A test skin\" "
               "presetname=\"Init\" versionMajor=\"3\" versionMinor=\"2\">\n"
               "<Interfaces><CDialog name=\"Main Dialog\" dataChunk=\"Master\">"
               "<CFrame left=\"0\" top=\"0\" right=\"400\" bottom=\"240\" backgroundStyle=\"Back\">"
               "<CViewContainer left=\"8\" top=\"8\" right=\"392\" bottom=\"232\" backgroundStyle=\"Panel\">"
            << kHostKnobs
            << "</CViewContainer></CFrame></CDialog></Interfaces>\n"
               "<NamedColors><Color name=\"Back\" color=\"181E2AFF\"/><Color name=\"Panel\" color=\"212939FF\"/>"
               "<Color name=\"Off\" color=\"2C364AFF\"/><Color name=\"On\" color=\"52B6E6FF\"/></NamedColors>\n"
               "<Images><Image index=\"Knob\" name=\"knob.png\" numberOfImages=\"5\" width=\"48\" height=\"48\"/>"
               "</Images>\n"
               "<Styles><Style name=\"Back\" backColor=\"Back\"/><Style name=\"Panel\" backColor=\"Panel\"/>"
               "<Style name=\"Off\" backColor=\"Off\"/><Style name=\"On\" backColor=\"On\"/></Styles>\n"
               "</Skin>\n";
    }
    return bundle.string();
}

// One loaded module.
class CLoadedModule
{
public:
    ~CLoadedModule() { Unload(); }
    bool Load()
    {
        m_library = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
        {
            ADD_FAILURE() << dlerror();
            return false;
        }
        registerPlugin = reinterpret_cast<ACFRegisterPluginProc>(dlsym(m_library, "ACFRegisterPlugin"));
        registerComponent = reinterpret_cast<ACFRegisterComponentProc>(dlsym(m_library, "ACFRegisterComponent"));
        getClassFactory = reinterpret_cast<ACFGetClassFactoryProc>(dlsym(m_library, "ACFGetClassFactory"));
        canUnloadNow = reinterpret_cast<ACFCanUnloadNowProc>(dlsym(m_library, "ACFCanUnloadNow"));
        startup = reinterpret_cast<ACFStartupProc>(dlsym(m_library, "ACFStartup"));
        shutdown = reinterpret_cast<ACFShutdownProc>(dlsym(m_library, "ACFShutdown"));
        getSdkVersion = reinterpret_cast<ACFGetSDKVersionProc>(dlsym(m_library, "ACFGetSDKVersion"));
        // Nothing else is visible: no symbol of the module can clash with the host's.
        EXPECT_EQ(dlsym(m_library, "_Z20RegisterSoundModulesv"), nullptr);
        EXPECT_EQ(dlsym(m_library, "_Z21GetEffectDescriptionsP15AAX_ICollection"), nullptr);
        return registerPlugin && registerComponent && getClassFactory && canUnloadNow && startup && shutdown &&
               getSdkVersion;
    }
    void Unload()
    {
        if (!m_library)
            return;
#ifdef AAXHOST_LSAN
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
        EXPECT_EQ(dlclose(m_library), 0);
#endif
        m_library = nullptr;
    }

    ACFRegisterPluginProc registerPlugin = nullptr;
    ACFRegisterComponentProc registerComponent = nullptr;
    ACFGetClassFactoryProc getClassFactory = nullptr;
    ACFCanUnloadNowProc canUnloadNow = nullptr;
    ACFStartupProc startup = nullptr;
    ACFShutdownProc shutdown = nullptr;
    ACFGetSDKVersionProc getSdkVersion = nullptr;

private:
    void* m_library = nullptr;
};

// Renders blocks of frames on a thread of the host's own, with A4 in the first one (after a
// program change there when one is given).
std::vector<float> RenderOnAudioThread(CHostDescriptor& d, AAX_IEffectParameters* parameters, int blocks, int frames,
                                       int program = -1)
{
    std::vector<float> all;
    std::thread audio([&] {
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        float* outs[2] = {left.data(), right.data()};
        CHostMidiNode node;
        CHostTransport transport;
        for (int b = 0; b < blocks; ++b)
        {
            node.packets.clear();
            if (b == 0 && program >= 0)
            {
                AAX_CMidiPacket change{};
                change.mLength = 2;
                change.mData[0] = 0xC0;
                change.mData[1] = static_cast<uint8_t>(program);
                node.packets.push_back(change);
            }
            if (b == 0)
            {
                AAX_CMidiPacket on{};
                on.mLength = 3;
                on.mData[0] = 0x90;
                on.mData[1] = 69;
                on.mData[2] = 101;
                node.packets.push_back(on);
            }
            int32_t count = frames;
            AAX_SInstrumentRenderInfo info;
            info.fAudioOutputs = outs;
            info.fNumSamples = &count;
            info.fInputNode = &node;
            info.fTransportNode = &transport;
            info.fEffectParameters = parameters;
            d.render(&info);
            all.insert(all.end(), left.begin(), left.end());
        }
    });
    audio.join();
    return all;
}

// Zero crossings upwards over the second half, as a frequency.
double CrossingFrequency(const std::vector<float>& x, double rate)
{
    const size_t from = x.size() / 2;
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0.0;
}
}  // namespace

TEST(AaxHost, LoadsTwiceDrivesEveryInterfaceAndLeavesNoThread)
{
    testsupport::StartAndEndOneThread();
    const int threadsBefore = testsupport::CountThreads();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        CLoadedModule module;
        ASSERT_TRUE(module.Load());
        CHostCollection host;
        ASSERT_EQ(module.startup(&host), ACF_OK);
        uint64_t version = 0;
        EXPECT_EQ(module.getSdkVersion(&version), ACF_OK);
        EXPECT_NE(version, 0u);

        // The description.
        IACFUnknown* definition = nullptr;
        ASSERT_EQ(module.registerPlugin(&host, &definition), ACF_OK);
        const CHostDescriptor& d = host.descriptor;
        EXPECT_EQ(d.names, (std::vector<std::string>{"Velmora 3", "VL3"}));
        EXPECT_EQ(d.category, 2048u);
        EXPECT_EQ(d.inputNode, "Velmora3");
        EXPECT_EQ(d.info.fPluginID, AaxFourCC("vl3r"));
        EXPECT_EQ(d.info.fManufacturerID, AaxFourCC("crvn"));
        EXPECT_EQ(d.info.fProductID, AaxFourCC("vl3t"));
        EXPECT_EQ(d.info.fOutputStemFormat, 0x10002u);
        EXPECT_TRUE(d.info.fCanBypass);
        ASSERT_EQ(host.effects.size(), 1u);
        EXPECT_EQ(host.effects[0].rfind("com.", 0), 0u);
        EXPECT_EQ(host.manufacturer, "Corvane Audio");
        EXPECT_EQ(host.packages, (std::vector<std::string>{"Velmora 3 Plug-In", "Velmora 3"}));
        EXPECT_EQ(host.version, 1u);
        ASSERT_TRUE(d.render && d.createParameters && d.createGui);
        IACFUnknown* component = reinterpret_cast<IACFUnknown*>(1);
        EXPECT_NE(module.registerComponent(&host, 0, &component), ACF_OK);
        EXPECT_EQ(component, nullptr);

        // An instance: 65 parameters, registered with the delegate.
        CHostController controller;
        AAX_IEffectParameters* parameters = d.createParameters();
        ASSERT_NE(parameters, nullptr);
        controller.parameters = parameters;
        ASSERT_EQ(parameters->Initialize(&controller), AAX_SUCCESS);
        EXPECT_EQ(module.canUnloadNow(&host), ACF_FALSE);
        int32_t count = 0;
        ASSERT_EQ(parameters->GetNumberOfParameters(&count), AAX_SUCCESS);
        ASSERT_EQ(count, 65);
        std::set<std::string> ids;
        for (const SCall& c : controller.Take())
            if (c.kind == "register")
                ids.insert(c.id);
        EXPECT_EQ(ids.size(), 65u);
        char slot[32] = {};
        ASSERT_EQ(parameters->GetParameterIDFromIndex(1, slot, sizeof(slot)), AAX_SUCCESS);
        EXPECT_TRUE(ids.count(slot));

        // A tone at 48 kHz from the host's audio thread.
        const std::vector<float> tone = RenderOnAudioThread(host.descriptor, parameters, 200, 512);
        double energy = 0.0;
        for (float x : tone)
            energy += double(x) * x;
        EXPECT_GT(energy, 1.0);
        EXPECT_NEAR(CrossingFrequency(tone, 48000.0), 440.0, 2.0);

        // An automation write: touch, set, release; the host's update confirms it.
        ASSERT_EQ(parameters->SetParameterNormalizedValue(slot, 0.75), AAX_SUCCESS);
        std::vector<std::string> kinds;
        for (const SCall& c : controller.Take())
        {
            kinds.push_back(c.kind);
            EXPECT_EQ(c.id, slot);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"touch", "set", "current", "release"}));
        double value = 0.0;
        ASSERT_EQ(parameters->GetParameterNormalizedValue(slot, &value), AAX_SUCCESS);
        EXPECT_DOUBLE_EQ(value, 0.75);
        // The next blocks apply it to the sound, smoothed.
        RenderOnAudioThread(host.descriptor, parameters, 100, 512);

        // The chunk moves to a second instance, which saves the same bytes.
        uint32_t size = 0;
        ASSERT_EQ(parameters->GetChunkSize(AaxFourCC("elck"), &size), AAX_SUCCESS);
        std::vector<uint8_t> chunk(size);
        ASSERT_EQ(parameters->GetChunk(AaxFourCC("elck"), reinterpret_cast<AAX_SPlugInChunk*>(chunk.data())),
                  AAX_SUCCESS);
        EXPECT_EQ(parameters->GetChunkSize(AaxFourCC("abcd"), &size), -20007);
        CHostController secondController;
        AAX_IEffectParameters* second = d.createParameters();
        secondController.parameters = second;
        ASSERT_EQ(second->Initialize(&secondController), AAX_SUCCESS);
        ASSERT_EQ(second->SetChunk(AaxFourCC("elck"), reinterpret_cast<const AAX_SPlugInChunk*>(chunk.data())),
                  AAX_SUCCESS);
        uint32_t secondSize = 0;
        ASSERT_EQ(second->GetChunkSize(AaxFourCC("elck"), &secondSize), AAX_SUCCESS);
        std::vector<uint8_t> again(secondSize);
        ASSERT_EQ(second->GetChunk(AaxFourCC("elck"), reinterpret_cast<AAX_SPlugInChunk*>(again.data())),
                  AAX_SUCCESS);
        EXPECT_EQ(again, chunk);
        ASSERT_EQ(second->GetParameterNormalizedValue(slot, &value), AAX_SUCCESS);
        EXPECT_NEAR(value, 0.75, 1e-3);
        second->Uninitialize();
        EXPECT_EQ(second->Release(), 0u);

        // A GUI object from the class factory as well as from the procedure.
        void* factory = nullptr;
        EXPECT_EQ(module.getClassFactory(&host, MakeAaxIID(0x7e), IID_IACFClassFactory, &factory), ACF_E_CLASSNOTREG);

        parameters->Uninitialize();
        EXPECT_EQ(parameters->Release(), 0u);
        EXPECT_EQ(module.canUnloadNow(&host), ACF_OK);
        EXPECT_EQ(controller.references.load(), 1u);
        EXPECT_EQ(module.shutdown(&host), ACF_OK);
        EXPECT_EQ(host.references.load(), 1u);
        module.Unload();
    }
    EXPECT_EQ(testsupport::CountThreadsBackTo(threadsBefore), threadsBefore);
}

// A bounce: between the host's offline events a program change loads inside the block that
// meets it, so no block after it plays the sound before it (as a realtime change would, while the
// worker loads).
TEST(AaxHost, ABounceRightAfterAProgramChangePlaysTheNewSoundFromItsFirstBlock)
{
    CLoadedModule module;
    ASSERT_TRUE(module.Load());
    CHostCollection host;
    ASSERT_EQ(module.startup(&host), ACF_OK);
    IACFUnknown* definition = nullptr;
    ASSERT_EQ(module.registerPlugin(&host, &definition), ACF_OK);
    CHostDescriptor& d = host.descriptor;
    ASSERT_TRUE(d.render && d.createParameters);
    const auto renderFresh = [&](int program) {
        CHostController controller;
        AAX_IEffectParameters* parameters = d.createParameters();
        controller.parameters = parameters;
        EXPECT_EQ(parameters->Initialize(&controller), AAX_SUCCESS);
        EXPECT_EQ(parameters->NotificationReceived(AAX_eNotificationEvent_EnteringOfflineMode, nullptr, 0),
                  AAX_SUCCESS);
        std::vector<float> out = RenderOnAudioThread(d, parameters, 24, 512, program);
        parameters->NotificationReceived(AAX_eNotificationEvent_ExitingOfflineMode, nullptr, 0);
        parameters->Uninitialize();
        EXPECT_EQ(parameters->Release(), 0u);
        return out;
    };
    const std::vector<float> initial = renderFresh(-1);
    for (int program : {5, 11})
    {
        SCOPED_TRACE(program);
        const std::vector<float> changed = renderFresh(program);
        ASSERT_EQ(changed.size(), initial.size());
        double energy = 0.0;
        for (float x : changed)
            energy += double(x) * x;
        EXPECT_GT(energy, 0.01);
        // Block by block after the change's own: silence of a fade-in, or not the initial sound.
        for (size_t b = 1; b < changed.size() / 512; ++b)
        {
            bool silent = true, same = true;
            for (size_t i = b * 512; i < (b + 1) * 512; ++i)
            {
                silent = silent && changed[i] == 0.0f;
                same = same && changed[i] == initial[i];
            }
            EXPECT_TRUE(silent || !same) << "block " << b << " plays the sound before the change";
        }
    }
    EXPECT_EQ(module.shutdown(&host), ACF_OK);
    module.Unload();
}

// The module loaded from a bundle with the test skins, one instance's parameters and GUI objects,
// and a host window on a virtual X server for the GUI to open in.
class AaxHostGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // Servers started at the same moment can race for a display number; a fresh start settles it.
        for (int attempt = 0; attempt < 4 && !display; ++attempt)
        {
            server = std::make_unique<CVirtualDisplay>();
            if (server->Start())
                display = XOpenDisplay(nullptr);
        }
        ASSERT_NE(display, nullptr);
        bundle = MakeBundleWithTestSkin();
        ASSERT_FALSE(bundle.empty());
        ::setenv("VELMORA_TEST_AAX_BUNDLE", bundle.c_str(), 1);
        ASSERT_TRUE(module.Load());
        ASSERT_EQ(module.startup(&host), ACF_OK);
        started = true;
        ASSERT_EQ(module.registerPlugin(&host, nullptr), ACF_OK);
        parameters = host.descriptor.createParameters();
        ASSERT_NE(parameters, nullptr);
        controller.parameters = parameters;
        ASSERT_EQ(parameters->Initialize(&controller), AAX_SUCCESS);
        guiController.parameters = parameters;
        gui = host.descriptor.createGui();
        ASSERT_NE(gui, nullptr);
        ASSERT_EQ(gui->Initialize(&guiController), AAX_SUCCESS);
        container.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1600, 1000, 0, 0, 0);
        XMapWindow(display, container.window);
        XSync(display, False);
    }
    void TearDown() override
    {
        if (gui)
        {
            gui->Uninitialize();
            gui->Release();
        }
        if (parameters)
        {
            parameters->Uninitialize();
            EXPECT_EQ(parameters->Release(), 0u);
        }
        if (started)
        {
            EXPECT_EQ(module.shutdown(&host), ACF_OK);
        }
        if (display && container.window)
            XDestroyWindow(display, container.window);
        module.Unload();
        ::unsetenv("VELMORA_TEST_AAX_BUNDLE");
        if (!bundle.empty())
            std::filesystem::remove_all(bundle);
        if (display)
            XCloseDisplay(display);
    }
    // Wake-ups (the host's timer) until the condition holds, bounded for one that never comes.
    template <class F>
    bool WakeUntil(F condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            gui->TimerWakeup();
            XSync(display, False);
            if (condition())
                return true;
            ::usleep(2000);
        }
        return false;
    }

    std::unique_ptr<CVirtualDisplay> server;
    Display* display = nullptr;
    std::string bundle;
    CLoadedModule module;
    CHostCollection host;
    bool started = false;
    CHostController controller, guiController;
    AAX_IEffectParameters* parameters = nullptr;
    AAX_IEffectGUI* gui = nullptr;
    CHostContainer container;
};

TEST_F(AaxHostGui, OpensTheGuiAsAChildOfTheHostWindowAndIdlesOnWakeups)
{
    ASSERT_EQ(ChildCount(display, container.window), 0);
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    XSync(display, False);
    EXPECT_EQ(ChildCount(display, container.window), 1);
    ASSERT_FALSE(container.sizes.empty());
    // The skin's 400 x 240 at the scale that suits the monitor.
    EXPECT_GE(container.sizes.back().horz, 400.0f);
    EXPECT_EQ(container.sizes.back().horz * 240.0f, container.sizes.back().vert * 400.0f);
    AAX_Point size;
    ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, container.sizes.back().horz);
    // The host's timer: the editor draws and idles on each wake-up, meanwhile the audio renders.
    std::atomic<bool> rendering{true};
    std::thread audio([&] {
        while (rendering.load())
            RenderOnAudioThread(host.descriptor, parameters, 4, 256);
    });
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(gui->TimerWakeup(), AAX_SUCCESS);
        ::usleep(2000);
    }
    rendering = false;
    audio.join();
    char slot[32] = {};
    ASSERT_EQ(parameters->GetParameterIDFromIndex(1, slot, sizeof(slot)), AAX_SUCCESS);
    ASSERT_EQ(parameters->UpdateParameterNormalizedValue(slot, 0.4, AAX_eUpdateSource_Parameter), AAX_SUCCESS);
    EXPECT_EQ(gui->ParameterUpdated(slot), AAX_SUCCESS);
    EXPECT_EQ(gui->TimerWakeup(), AAX_SUCCESS);

    // Closing the container takes the editor's window away; opening it again brings it back.
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
    XSync(display, False);
    EXPECT_EQ(ChildCount(display, container.window), 0);
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    XSync(display, False);
    EXPECT_EQ(ChildCount(display, container.window), 1);
    EXPECT_EQ(gui->Uninitialize(), AAX_SUCCESS);
    XSync(display, False);
    EXPECT_EQ(ChildCount(display, container.window), 0);
    EXPECT_EQ(container.references.load(), 1u);
    EXPECT_EQ(gui->Release(), 0u);
    gui = nullptr;
}

// What the window shows inside one rectangle of the skin, at the window's scale.
std::vector<unsigned long> Pixels(Display* display, Window w, const SHostRect& r, double scale)
{
    const int left = int(r.left * scale), top = int(r.top * scale);
    const int width = int((r.right - r.left) * scale), height = int((r.bottom - r.top) * scale);
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, w, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

// As a host's user meets it: a drag on a knob of a host-mapped parameter gives touch, set and
// release with the slot's identifier; the host's "parameter updated" redraws the knobs of that
// parameter and no other; a click on the skin button reopens the editor in the same container.
TEST_F(AaxHostGui, GesturesHostUpdatesAndASkinSwitchGoThroughTheHostWindow)
{
    using testsupport::SendPointerEvent;
    char slot[32] = {};
    ASSERT_EQ(parameters->GetParameterIDFromIndex(1, slot, sizeof(slot)), AAX_SUCCESS);
    ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
    XSync(display, False);
    const Window editor = EditorWindow(display, container.window);
    ASSERT_NE(editor, 0u);
    ASSERT_FALSE(container.sizes.empty());
    const double scale = container.sizes.back().horz / 400.0;
    ASSERT_TRUE(WakeUntil([&] { return !Pixels(display, editor, kKnobRects[0], scale).empty(); }));

    // The drag: upwards on the first knob.
    controller.Take();
    const int x = int(48 * scale), y = int(48 * scale);
    SendPointerEvent(display, editor, ButtonPress, x, y, 0);
    SendPointerEvent(display, editor, MotionNotify, x, y - int(20 * scale), Button1Mask);
    SendPointerEvent(display, editor, MotionNotify, x, y - int(40 * scale), Button1Mask);
    SendPointerEvent(display, editor, ButtonRelease, x, y - int(40 * scale), Button1Mask);
    std::vector<SCall> calls;
    auto has = [&](const char* kind) {
        for (const SCall& c : calls)
            if (c.kind == kind)
                return true;
        return false;
    };
    ASSERT_TRUE(WakeUntil([&] {
        for (const SCall& c : controller.Take())
            if (c.kind == "touch" || c.kind == "set" || c.kind == "release")
                calls.push_back(c);
        return has("touch") && has("set") && !calls.empty() && calls.back().kind == "release";
    }));
    EXPECT_EQ(calls.front().kind, "touch");
    for (const SCall& c : calls)
        EXPECT_EQ(c.id, slot) << c.kind;
    double value = 0.0;
    ASSERT_EQ(parameters->GetParameterNormalizedValue(slot, &value), AAX_SUCCESS);
    EXPECT_GT(value, 0.0);

    // The host's updates: both knobs of the slot's parameter follow, the other stays.
    const std::vector<unsigned long> other = Pixels(display, editor, kKnobRects[2], scale);
    std::vector<unsigned long> shown[2];
    for (int step = 0; step < 2; ++step)
    {
        const double to = step == 0 ? 0.0 : 1.0;
        ASSERT_EQ(parameters->UpdateParameterNormalizedValue(slot, to, AAX_eUpdateSource_Parameter), AAX_SUCCESS);
        EXPECT_EQ(gui->ParameterUpdated(slot), AAX_SUCCESS);
        ASSERT_TRUE(WakeUntil([&] {
            shown[step] = Pixels(display, editor, kKnobRects[0], scale);
            return step == 0 || shown[1] != shown[0];
        }));
        EXPECT_EQ(Pixels(display, editor, kKnobRects[1], scale), shown[step]) << "step " << step;
        EXPECT_EQ(Pixels(display, editor, kKnobRects[2], scale), other) << "step " << step;
    }
    EXPECT_NE(shown[0], shown[1]);

    // The skin button: the editor's window goes and a new one comes, in the same container
    // (the server may hand the new window the old one's number).
    XSelectInput(display, container.window, SubstructureNotifyMask);
    XSync(display, False);
    const size_t sizesBefore = container.sizes.size();
    const int bx = int((kSkinButton.left + kSkinButton.right) / 2 * scale);
    const int by = int((kSkinButton.top + kSkinButton.bottom) / 2 * scale);
    SendPointerEvent(display, editor, ButtonPress, bx, by, 0);
    SendPointerEvent(display, editor, ButtonRelease, bx, by, 0);
    bool destroyed = false, created = false;
    Window reopened = 0;
    ASSERT_TRUE(WakeUntil([&] {
        while (XPending(display) > 0)
        {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.event == container.window)
                destroyed = true;
            else if (e.type == CreateNotify && e.xcreatewindow.parent == container.window && destroyed)
                created = true;
        }
        reopened = EditorWindow(display, container.window);
        return destroyed && created && reopened != 0;
    }));
    EXPECT_EQ(ParentOf(display, reopened), container.window);
    EXPECT_GT(container.sizes.size(), sizesBefore);
    ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
}

// The module finds its data in its own bundle, so no data folder is set; the home is a fresh
// temporary folder of this process, removed at exit.
int main(int argc, char** argv)
{
    unsetenv("VELMORA3_DATA_DIR");
    if (const char* given = std::getenv("VELMORA3_HOME"); given && *given)
    {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora3-aaxhost-XXXXXX";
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
