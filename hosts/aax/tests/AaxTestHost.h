// The host's side of the AAX interfaces for tests: a collection and descriptor that record the
// description, a controller that answers the sample rate and records the automation delegate's
// calls (and, as a host does, answers a set-value request with an update), MIDI and transport
// nodes, a view container, and a fixture on a running engine.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tests/EngineTestSupport.h"
#include "hosts/aax/VelmoraParameters.h"
#include "platform/aax/AaxInterfaces.h"

namespace aaxtest
{
// Calls in order, "Name:argument".
using CallLog = std::vector<std::string>;

// Writes into the log of the collection that made it, so calls on both appear in one sequence and
// their order can be tested. The log is held by reference and has to outlive the descriptor.
class CTestDescriptor : public AAX_IEffectDescriptor
{
public:
    explicit CTestDescriptor(CallLog& log, const std::string& failing) : m_log(log), m_failing(failing) {}
    AAX_Result AddName(const char* name) override { return Log("AddName:" + std::string(name)); }
    AAX_Result AddCategory(uint32_t category) override { return Log("AddCategory:" + std::to_string(category)); }
    // Keeps the setup and the render procedure for the test to inspect. The node names are also
    // copied into strings, a null one as an empty string, so they stay readable after the caller's
    // storage is gone.
    AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& i, AAX_CInstrumentRenderProc proc) override
    {
        info = i;
        render = proc;
        globalName = i.fGlobalMIDINodeName ? i.fGlobalMIDINodeName : "";
        inputName = i.fInputMIDINodeName ? i.fInputMIDINodeName : "";
        transportName = i.fTransportMIDINodeName ? i.fTransportMIDINodeName : "";
        return Log("AddInstrumentComponent");
    }
    AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) override
    {
        // The identifier is used directly as the index, so only 0 and 1 fit this array.
        procs[id] = proc;
        return Log("AddProcPtr:" + std::to_string(int(id)));
    }

    AAX_SInstrumentSetupInfo info;
    std::string globalName, inputName, transportName;
    AAX_CInstrumentRenderProc render = nullptr;
    void* procs[2] = {};

private:
    AAX_Result Log(const std::string& call)
    {
        m_log.push_back(call);
        // The call is logged first and then fails if it begins with the chosen text. "AddName"
        // fails every AddName, "AddProcPtr:1" only the procedure with that number, and an empty
        // text fails nothing.
        return call.rfind(m_failing, 0) == 0 && !m_failing.empty() ? AAX_Result(-1) : AAX_SUCCESS;
    }
    CallLog& m_log;
    std::string m_failing;
};

class CTestCollection : public AAX_ICollection, public IACFUnknown
{
public:
    // The collection, and the host object that hands it to the registration.
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = iid == IID_AAX_ICollection ? static_cast<AAX_ICollection*>(this) : nullptr;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    // The count is fixed because the test owns the collection; a Release never destroys it.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    AAX_IEffectDescriptor* NewDescriptor() override
    {
        // The request is logged even when it is refused, so a test can see that the registration
        // asked and then got null.
        log.push_back("NewDescriptor");
        if (!giveDescriptor)
            return nullptr;
        // The collection keeps the descriptors, and the pointers handed out stay valid when the
        // vector grows. The failing text is copied here, so a test must set it before the
        // registration starts.
        descriptors.emplace_back(std::make_unique<CTestDescriptor>(log, failing));
        return descriptors.back().get();
    }
    AAX_Result AddEffect(const char* id, AAX_IEffectDescriptor*) override { return Log("AddEffect:" + std::string(id)); }
    AAX_Result SetManufacturerName(const char* name) override { return Log("SetManufacturerName:" + std::string(name)); }
    AAX_Result AddPackageName(const char* name) override { return Log("AddPackageName:" + std::string(name)); }
    AAX_Result SetPackageVersion(uint32_t v) override { return Log("SetPackageVersion:" + std::to_string(v)); }

    bool giveDescriptor = true;
    std::string failing;
    CallLog log;
    std::vector<std::unique_ptr<CTestDescriptor>> descriptors;

private:
    AAX_Result Log(const std::string& call)
    {
        log.push_back(call);
        // The same rule as in the descriptor, with the same text, so one setting can make a call
        // on either object fail.
        return call.rfind(failing, 0) == 0 && !failing.empty() ? AAX_Result(-1) : AAX_SUCCESS;
    }
};

// The value stays 0.0 for the kinds that carry none, such as "touch" and "release".
struct SDelegateCall
{
    std::string kind;  // "register", "unregister", "set", "current", "touch", "release"
    std::string id;
    double value = 0.0;
};

// Plays three roles for the parameters object and the GUI: the controller, the automation
// delegate, and the way from the GUI to the parameters. They are found through QueryInterface, so
// switching off the delegate or leaving the parameters null looks to the plug-in like a host that
// lacks them.
class CTestController : public IACFUnknown, public AAX_IController, public AAX_IAutomationDelegate
{
public:
    ACFRESULT QueryInterface(const acfIID& iid, void** out) override
    {
        *out = nullptr;
        // The casts come before the conversion to void* because the bases lie at different
        // addresses, and the caller reads the pointer as the interface it asked for.
        if (iid == IID_AAX_IController)
            *out = static_cast<AAX_IController*>(this);
        else if (iid == IID_AAX_IAutomationDelegate && withDelegate)
            *out = static_cast<AAX_IAutomationDelegate*>(this);
        else if (iid == IID_AAX_IEffectParameters && parameters)
            *out = parameters;
        return *out ? ACF_OK : ACF_E_NOINTERFACE;
    }
    // The count starts at 1 for the owner and nothing is deleted at zero, so the controller can be
    // a fixture member or a local variable.
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }

    AAX_Result GetSampleRate(AAX_CSampleRate* rate) override
    {
        *rate = sampleRate;
        return AAX_SUCCESS;
    }
    AAX_Result RegisterParameter(AAX_CParamID id) override { return Record("register", id); }
    AAX_Result UnregisterParameter(AAX_CParamID id) override { return Record("unregister", id); }
    AAX_Result PostSetValueRequest(AAX_CParamID id, double value) override
    {
        // Recorded before the update is sent, so "set" comes ahead of the "current" that the
        // update triggers. With echo off or no parameters object, the request is only recorded.
        Record("set", id, value);
        // The host answers a request with the update of the parameter.
        if (echo && parameters)
            parameters->UpdateParameterNormalizedValue(id, value, AAX_eUpdateSource_Parameter);
        return AAX_SUCCESS;
    }
    AAX_Result PostCurrentValue(AAX_CParamID id, double value) override { return Record("current", id, value); }
    AAX_Result PostTouchRequest(AAX_CParamID id) override { return Record("touch", id); }
    AAX_Result PostReleaseRequest(AAX_CParamID id) override { return Record("release", id); }

    // Returns the calls so far, all of them or those of one kind, and empties the whole log. Calls
    // of other kinds are dropped too: after Take("register") an earlier "current" cannot be read
    // any more.
    std::vector<SDelegateCall> Take(const std::string& kind = "")
    {
        std::vector<SDelegateCall> out;
        for (const SDelegateCall& c : calls)
            if (kind.empty() || c.kind == kind)
                out.push_back(c);
        calls.clear();
        return out;
    }

    // Matches the rate at which the fixture starts the engine.
    float sampleRate = 44100.0f;
    bool withDelegate = true;
    bool echo = true;
    // Not owned. Make fills it in, while a controller made for a GUI has to be given it by the
    // test.
    AAX_IEffectParameters* parameters = nullptr;
    std::vector<SDelegateCall> calls;
    uint32_t references = 1;

private:
    AAX_Result Record(const char* kind, AAX_CParamID id, double value = 0.0)
    {
        // A null identifier is recorded as an empty string, since a std::string cannot be built
        // from a null pointer.
        calls.push_back({kind, id ? id : "", value});
        return AAX_SUCCESS;
    }
};

class CTestMidiNode : public AAX_IMIDINode
{
public:
    // Describes the packets as they are now, with a null buffer when there are none. The stream
    // points into the vector, so it has to be fetched again after Add, which may move the storage.
    AAX_CMidiStream* GetNodeBuffer() override
    {
        stream.mBufferSize = uint32_t(packets.size());
        stream.mBuffer = packets.empty() ? nullptr : packets.data();
        return &stream;
    }
    // Builds a message of three bytes, such as 0x90, 69, 101 for a note-on. Packets are kept in
    // the order of the calls and are not sorted by time.
    void Add(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, bool immediate = false)
    {
        AAX_CMidiPacket p{};
        p.mTimestamp = time;
        p.mLength = 3;
        p.mData[0] = status;
        p.mData[1] = data1;
        p.mData[2] = data2;
        p.mIsImmediate = immediate ? 1 : 0;
        packets.push_back(p);
    }
    std::vector<AAX_CMidiPacket> packets;
    AAX_CMidiStream stream{};
};

class CTestTransport : public AAX_ITransport
{
public:
    AAX_Result GetCurrentTempo(double* bpm) const override
    {
        *bpm = tempo;
        return AAX_SUCCESS;
    }
    double tempo = 120.0;
};

class CTestContainer : public IACFUnknown, public AAX_IViewContainer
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
    // Null until a test puts a window here. The X11 test stores the window's number as a pointer;
    // the test on the offscreen platform leaves it null.
    void* GetPtr() override { return window; }
    AAX_Result SetViewSize(AAX_Point& size) override
    {
        // Each request is kept, so a test can read the newest with back() and tell from the count
        // that a reopened window asked again.
        sizes.push_back(size);
        return AAX_SUCCESS;
    }
    void* window = nullptr;
    std::vector<AAX_Point> sizes;
    uint32_t references = 1;
};

using Bytes = std::vector<uint8_t>;

// Supplies a running engine and one initialised parameters object. A derived fixture has to call
// this SetUp first and this TearDown last, as its own objects rely on both.
class AaxFixture : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        engine = StartEngine(44100);
        parameters = Make(controller);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the parameters object goes while the engine is still there.
        Finish(parameters);
        EngineFixture::TearDown();
    }

    static Velmora_Parameters* Make(CTestController& host)
    {
        auto* p = static_cast<Velmora_Parameters*>(Velmora_Parameters::Create());
        // Set before Initialize, so the controller can already answer queries for the parameters
        // and echo set requests while the object starts up.
        host.parameters = p;
        EXPECT_EQ(p->Initialize(&host), AAX_SUCCESS);
        return p;
    }
    static void Finish(Velmora_Parameters*& p)
    {
        if (p)
        {
            // The count must fall to zero here; a higher one means that something still holds a
            // reference. A null pointer is accepted, and the caller's pointer is cleared
            // afterwards.
            EXPECT_EQ(p->Release(), 0u);
        }
        p = nullptr;
    }

    // One host block: stereo out without input, the packets of the node, the tempo.
    void Render(Velmora_Parameters* p, int frames, float* left, float* right, CTestMidiNode* node = nullptr,
                double tempo = 120.0)
    {
        // The render info holds only pointers, and these arrays and counts are locals, so they are
        // valid just for the duration of the call below.
        float* outs[2] = {left, right};
        int32_t count = frames;
        transport.tempo = tempo;
        CTestMidiNode empty;
        AAX_SInstrumentRenderInfo info;
        info.fAudioOutputs = outs;
        info.fNumSamples = &count;
        // A block without events gets an empty node in place of a null pointer.
        info.fInputNode = node ? node : &empty;
        info.fTransportNode = &transport;
        info.fEffectParameters = p;
        // Goes in through the static callback, as a host does, and the object to render is found
        // through the info.
        AAX_CInstrumentParameters::StaticRenderAudio(&info);
    }

    static Bytes GetChunk(Velmora_Parameters* p)
    {
        uint32_t size = 0;
        // The size is asked first because the caller provides the memory that GetChunk fills.
        EXPECT_EQ(p->GetChunkSize(AaxFourCC("elck"), &size), AAX_SUCCESS);
        Bytes bytes(size);
        // Too small even for the header, so the chunk is not fetched and the caller gets an empty
        // vector.
        if (size < sizeof(AAX_SPlugInChunkHeader))
            return {};
        EXPECT_EQ(p->GetChunk(AaxFourCC("elck"), reinterpret_cast<AAX_SPlugInChunk*>(bytes.data())), AAX_SUCCESS);
        return bytes;
    }
    // The identifier can be changed to see how a chunk of another type is answered; by default it
    // is the one GetChunk uses.
    static AAX_Result SetChunk(Velmora_Parameters* p, const Bytes& bytes, AAX_CTypeID id = AaxFourCC("elck"))
    {
        return p->SetChunk(id, reinterpret_cast<const AAX_SPlugInChunk*>(bytes.data()));
    }

    CMidiSynthEngine* engine = nullptr;
    CTestController controller;
    CTestTransport transport;
    Velmora_Parameters* parameters = nullptr;
};
}  // namespace aaxtest
