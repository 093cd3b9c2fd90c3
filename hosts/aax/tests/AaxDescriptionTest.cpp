// The description the registration records, its failures, and the module's start-up and
// shut-down of the engine.
#include <gtest/gtest.h>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "hosts/aax/AaxIdentity.h"
#include "hosts/aax/AaxModule.h"
#include "hosts/aax/tests/AaxTestHost.h"

using namespace aaxtest;

namespace
{
// The complete calls with their arguments, in the order they must arrive. The failure test derives
// its shorter log from this one by leaving out AddEffect, so a change here reaches both.
const CallLog kExpectedLog = {
    "NewDescriptor",
    "AddName:Velmora 3",
    "AddName:VL3",
    "AddCategory:2048",
    "AddInstrumentComponent",
    "AddProcPtr:0",
    "AddProcPtr:1",
    "AddEffect:com.corvaneaudio.velmora3.instrument",
    "SetManufacturerName:Corvane Audio",
    "AddPackageName:Velmora 3 Plug-In",
    "AddPackageName:Velmora 3",
    "SetPackageVersion:1",
};
}  // namespace

TEST(AaxDescription, RecordsTheWholeTableInOrder)
{
    CTestCollection collection;
    // A non-null start value, so the null expected below shows that the registration cleared it.
    IACFUnknown* definition = reinterpret_cast<IACFUnknown*>(1);
    ASSERT_EQ(AaxRegisterPlugin(&collection, &definition), AAX_SUCCESS);
    EXPECT_EQ(definition, nullptr);
    EXPECT_EQ(collection.log, kExpectedLog);
    ASSERT_EQ(collection.descriptors.size(), 1u);
    // The log shows only that the calls were made; the contents of the instrument component and
    // the procedure pointers are read from the recorded descriptor.
    const CTestDescriptor& d = *collection.descriptors[0];
    EXPECT_TRUE(d.info.fNeedsGlobalMIDI);
    EXPECT_EQ(d.globalName, "GlobalMIDI");
    EXPECT_EQ(d.info.fGlobalMIDIEventMask, 3u);
    EXPECT_TRUE(d.info.fNeedsInputMIDI);
    EXPECT_EQ(d.inputName, "Velmora3");
    EXPECT_EQ(d.info.fInputMIDIChannelMask, 1u);
    EXPECT_EQ(d.info.fNumAdditionalInputMIDINodes, 0);
    EXPECT_TRUE(d.info.fNeedsTransport);
    EXPECT_EQ(d.transportName, "Transport");
    EXPECT_EQ(d.info.fNumMeters, 0);
    EXPECT_EQ(d.info.fNumAuxOutputStems, 0);
    EXPECT_EQ(d.info.fInputStemFormat, 0x10002u);
    EXPECT_EQ(d.info.fOutputStemFormat, 0x10002u);
    EXPECT_FALSE(d.info.fUseHostGeneratedGUI);
    EXPECT_TRUE(d.info.fCanBypass);
    EXPECT_EQ(d.info.fManufacturerID, 0x6372766Eu);  // crvn
    EXPECT_EQ(d.info.fProductID, 0x766C3374u);       // vl3t
    EXPECT_EQ(d.info.fPluginID, 0x766C3372u);        // vl3r
    EXPECT_EQ(d.render, &AAX_CInstrumentParameters::StaticRenderAudio);
    // The creation procedure is compared by address, which ties the description to
    // Velmora_Parameters; for the GUI it is enough that a procedure was given.
    EXPECT_EQ(d.procs[kAAX_ProcPtrID_Create_EffectParameters], reinterpret_cast<void*>(&Velmora_Parameters::Create));
    EXPECT_NE(d.procs[kAAX_ProcPtrID_Create_EffectGUI], nullptr);
}

TEST(AaxDescription, NoDescriptorGivesNullObjectAndRegistersNothing)
{
    CTestCollection collection;
    collection.giveDescriptor = false;
    EXPECT_EQ(AaxRegisterPlugin(&collection, nullptr), -20004);
    // The log ends at the failed request: without a descriptor neither the effect nor the
    // manufacturer and package data are passed on.
    EXPECT_EQ(collection.log, CallLog{"NewDescriptor"});
    // A host object without a collection is refused the same way.
    struct CNoCollection : IACFUnknown
    {
        // Refuses every interface, so the registration can't get from this host object to a
        // collection.
        ACFRESULT QueryInterface(const acfIID&, void** out) override
        {
            *out = nullptr;
            return ACF_E_NOINTERFACE;
        }
        // The object lives on the stack, so the counts are constants and no release deletes it.
        uint32_t AddRef() override { return 1; }
        uint32_t Release() override { return 1; }
    } none;
    EXPECT_EQ(AaxRegisterPlugin(&none, nullptr), -20004);
}

// Descriptor calls don't stop at the first error: the failure is remembered, the remaining calls
// are made, and only AddEffect depends on all of them having succeeded.
TEST(AaxDescription, TheEffectIsAddedOnlyAfterEveryEarlierCallSucceeded)
{
    // Each call before AddEffect failing in turn: the effect is never added, the rest still runs.
    for (const char* failing : {"AddName:Velmora 3", "AddName:VL3", "AddCategory", "AddInstrumentComponent",
                                "AddProcPtr:0", "AddProcPtr:1"})
    {
        // A new collection for each case, because the log builds up over a collection's life.
        CTestCollection collection;
        collection.failing = failing;
        EXPECT_EQ(AaxRegisterPlugin(&collection, nullptr), -1) << failing;
        CallLog expected;
        // A reverse search from position 0 can match only at the start of the string, so this is a
        // prefix test and drops just the AddEffect entry. The failing call itself stays in the
        // expected log.
        for (const std::string& call : kExpectedLog)
            if (call.rfind("AddEffect", 0) != 0)
                expected.push_back(call);
        EXPECT_EQ(collection.log, expected) << failing;
    }
    // A failure after it keeps the effect and reports the failure.
    CTestCollection late;
    // This call comes after AddEffect, so the log is complete and only the returned code tells of
    // the failure.
    late.failing = "SetPackageVersion";
    EXPECT_EQ(AaxRegisterPlugin(&late, nullptr), -1);
    EXPECT_EQ(late.log, kExpectedLog);
}

// Takes the engine test fixture without making an engine in it, so that the module's own start-up
// is what creates one.
class AaxModuleTest : public enginetest::EngineFixture
{
};

TEST_F(AaxModuleTest, StartupAndShutdownMakeAndEndTheEngineOnce)
{
    CTestCollection host;
    // The rest of the test means something only if no engine exists yet; otherwise start-up could
    // simply find one.
    ASSERT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
    ASSERT_EQ(AaxModuleStartup(&host), ACF_OK);
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->IsInitialised());
    // A second start-up keeps the engine it made.
    ASSERT_EQ(AaxModuleStartup(&host), ACF_OK);
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), engine);
    // Unloading depends on living objects, not on the engine: with no instance made the answer is
    // yes while the engine still exists.
    EXPECT_EQ(AaxCanUnloadNow(&host), ACF_OK);
    uint64_t version = 0;
    EXPECT_EQ(AaxGetSdkVersion(&version), ACF_OK);
    EXPECT_EQ(version, kAaxSdkVersion);
    EXPECT_EQ(AaxGetSdkVersion(nullptr), ACF_E_POINTER);
    ASSERT_EQ(AaxModuleShutdown(&host), ACF_OK);
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
    // A shut-down with no engine left is accepted and does nothing harmful to the start-up that
    // follows.
    EXPECT_EQ(AaxModuleShutdown(&host), ACF_OK);
    // Start-up after shut-down works again.
    ASSERT_EQ(AaxModuleStartup(&host), ACF_OK);
    EXPECT_NE(CMidiSynthEngine::PeekInstance(), nullptr);
    ASSERT_EQ(AaxModuleShutdown(&host), ACF_OK);
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
}

// A host may shut the module down while it still holds an instance. The engine then has to outlive
// that call, because the instance goes on rendering with it.
TEST_F(AaxModuleTest, ShutdownWithInstancesLeftKeepsTheEngine)
{
    CTestCollection host;
    ASSERT_EQ(AaxModuleStartup(&host), ACF_OK);
    CTestController controller;
    auto* parameters = static_cast<Velmora_Parameters*>(Velmora_Parameters::Create());
    // The controller is given the object before Initialize runs, so it already knows the object
    // during initialisation.
    controller.parameters = parameters;
    ASSERT_EQ(parameters->Initialize(&controller), AAX_SUCCESS);
    EXPECT_EQ(AaxCanUnloadNow(&host), ACF_FALSE);
    // The instance still renders on the engine it was made by.
    ASSERT_EQ(AaxModuleShutdown(&host), ACF_OK);
    // Shut-down reported success above, yet the engine remains; the return code alone doesn't say
    // whether it was ended.
    ASSERT_NE(CMidiSynthEngine::PeekInstance(), nullptr);
    EXPECT_EQ(parameters->GetSynthInstance()->GetEngine(), CMidiSynthEngine::PeekInstance());
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    int32_t frames = 256;
    // Only the outputs, the length and the object are filled in; the render has to cope with no
    // MIDI node being set here.
    AAX_SInstrumentRenderInfo info;
    info.fAudioOutputs = outs;
    info.fNumSamples = &frames;
    info.fEffectParameters = parameters;
    AAX_CInstrumentParameters::StaticRenderAudio(&info);
    // Zero references left means the instance is gone. That doesn't end the engine, which waits
    // for the next shut-down.
    EXPECT_EQ(parameters->Release(), 0u);
    EXPECT_EQ(AaxCanUnloadNow(&host), ACF_OK);
    // With the last instance gone the next shut-down ends it.
    ASSERT_EQ(AaxModuleShutdown(&host), ACF_OK);
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
}

TEST_F(AaxModuleTest, ClassFactoryMakesBothObjectsAndRefusesOthers)
{
    void* out = nullptr;
    EXPECT_EQ(AaxGetClassFactory(nullptr, MakeAaxIID(0x7f), IID_IACFClassFactory, &out), ACF_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    struct SCase
    {
        acfCLSID clsid;
        acfIID iid;
    };
    // Each class is paired with the interface its object must answer, so the same steps run for
    // the parameters and for the GUI.
    for (const SCase& c : {SCase{kAaxParametersClassId, IID_AAX_IEffectParameters}, SCase{kAaxGuiClassId, IID_AAX_IEffectGUI}})
    {
        ASSERT_EQ(AaxGetClassFactory(nullptr, c.clsid, IID_IACFClassFactory, &out), ACF_OK);
        auto* factory = static_cast<IACFClassFactory*>(out);
        void* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, &object), ACF_OK);
        // The object made by the factory keeps the module loaded.
        EXPECT_EQ(AaxCanUnloadNow(nullptr), ACF_FALSE);
        // An interface the object lacks ends it at once.
        void* none = nullptr;
        // The class is right but the interface isn't. The new object must be destroyed within the
        // call, since the caller gets no pointer to release it by.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_AAX_IViewContainer, &none), ACF_E_NOINTERFACE);
        EXPECT_EQ(static_cast<IACFUnknown*>(object)->Release(), 0u);
        EXPECT_EQ(factory->Release(), 0u);
        // Would still report false if the object from the refused creation had been left alive.
        EXPECT_EQ(AaxCanUnloadNow(nullptr), ACF_OK);
    }
    EXPECT_EQ(AaxRegisterComponent(nullptr, 0, nullptr), ACF_E_INVALIDARG);
}
