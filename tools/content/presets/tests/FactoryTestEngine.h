// The installed data the factory checks read, and an engine over it with a home of the test's own.
#pragma once
#include <cstdlib>
#include <filesystem>

#include "engine/MidiSynthEngine.h"
#include "modules/SoundModules.h"
#include "testsupport/TestFolders.h"

namespace factorytest
{
inline std::filesystem::path SourceData() { return std::filesystem::path(VELMORA_SOURCE_DIR) / "data"; }

// The engine is one shared instance, so two scopes must not overlap: a second constructor would
// release the engine the first still points to.
class EngineScope
{
public:
    EngineScope()
    {
        static const bool registered = (RegisterSoundModules(), true);
        (void)registered;
        // An engine left from before goes first, so that GetInstance below makes one after the
        // three folders are set.
        CMidiSynthEngine::ReleaseInstance();
        const std::filesystem::path root = testsupport::FreshTestFolder("engine");
        setenv("VELMORA3_DATA_DIR", SourceData().c_str(), 1);
        setenv("VELMORA3_USER_DIR", (root / "user").c_str(), 1);
        setenv("VELMORA3_SHARED_DIR", (root / "shared").c_str(), 1);
        engine = CMidiSynthEngine::GetInstance(0);
        // The pointer is used after this reference is given back; the destructor's ReleaseInstance
        // ends its use.
        if (engine)
            engine->Release();
    }
    ~EngineScope() { CMidiSynthEngine::ReleaseInstance(); }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

    CMidiSynthEngine* engine = nullptr;
};
}  // namespace factorytest
