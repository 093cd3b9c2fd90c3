// The module's life as hosts drive it: counted starts and ends, the engine kept while instances
// live, and a factory that a host may release and ask for again.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/MidiSynthEngine.h"
#include "engine/tests/EngineTestSupport.h"
#include "hosts/vst3/Vst3Identity.h"
#include "hosts/vst3/Vst3Module.h"

using namespace Steinberg;

namespace
{
class Vst3ModuleTest : public enginetest::EngineFixture
{
};

IPluginFactory* Factory()
{
    return Vst3GetPluginFactory(kVelmora3Identity);
}
}  // namespace

TEST_F(Vst3ModuleTest, StartsAndEndsAreCountedAndTheEngineOutlivesItsInstances)
{
    ASSERT_TRUE(Vst3ModuleStart(kVelmora3Identity));
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(Vst3ModuleStart(kVelmora3Identity));
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), engine);
    EXPECT_EQ(Vst3GetModuleUseCount(), 2);
    EXPECT_TRUE(Vst3ModuleEnd());
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), engine);

    // An end while the host still holds an instance keeps the engine.
    IPluginFactory* factory = Factory();
    char cid[16];
    MakeVst3ClassId(kVst2UniqueIdFull, "Velmora 3", cid);
    void* component = nullptr;
    ASSERT_EQ(factory->createInstance(cid, Vst::IComponent::iid.bytes, &component), kResultOk);
    EXPECT_EQ(engine->GetSynthInstanceCount(), 1);
    EXPECT_TRUE(Vst3ModuleEnd());
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), engine);
    static_cast<Vst::IComponent*>(component)->release();
    EXPECT_EQ(engine->GetSynthInstanceCount(), 0);
    factory->release();

    // A start after that finds the engine; the matching end destroys it; one end too many is false.
    ASSERT_TRUE(Vst3ModuleStart(kVelmora3Identity));
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), engine);
    EXPECT_TRUE(Vst3ModuleEnd());
    EXPECT_EQ(CMidiSynthEngine::PeekInstance(), nullptr);
    EXPECT_FALSE(Vst3ModuleEnd());
    EXPECT_EQ(Vst3GetModuleUseCount(), 0);
}

TEST_F(Vst3ModuleTest, FactoryIsSharedAndMadeAgainAfterTheLastRelease)
{
    ASSERT_TRUE(Vst3ModuleStart(kVelmora3Identity));
    IPluginFactory* first = Factory();
    IPluginFactory* second = Factory();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->release(), 1u);
    EXPECT_EQ(first->release(), 0u);
    IPluginFactory* again = Factory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 1);
    PClassInfo info{};
    ASSERT_EQ(again->getClassInfo(0, &info), kResultOk);
    EXPECT_STREQ(info.name, "Velmora 3");
    EXPECT_EQ(again->getClassInfo(1, &info), kInvalidArgument);

    char cid[16];
    MakeVst3ClassId(kVst2UniqueIdFull, "Velmora 3", cid);
    char other[16];
    MakeVst3ClassId(kVst2UniqueIdFree, "Velmora 3", other);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(again->createInstance(other, Vst::IComponent::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // An interface the object lacks: nothing is handed out and the instance is given back.
    EXPECT_EQ(again->createInstance(cid, IPluginFactory::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(CMidiSynthEngine::PeekInstance()->GetSynthInstanceCount(), 0);
    EXPECT_EQ(again->release(), 0u);
    EXPECT_TRUE(Vst3ModuleEnd());
}

TEST_F(Vst3ModuleTest, NoInstanceWithoutAReadyEngine)
{
    IPluginFactory* factory = Factory();
    char cid[16];
    MakeVst3ClassId(kVst2UniqueIdFull, "Velmora 3", cid);
    void* obj = nullptr;
    EXPECT_EQ(factory->createInstance(cid, Vst::IComponent::iid.bytes, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    factory->release();
}
