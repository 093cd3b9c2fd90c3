// The installed metadata that node fixtures load stays registered for the whole program;
// it is freed once at the end so the leak checker sees a clean exit.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "presettree/ParameterMetadata.h"

namespace testfolders
{
class CMetadataRelease : public ::testing::Environment
{
public:
    void TearDown() override { FreeParameterMetadata(); }
};

// Registers the release once for the program; call from a namespace-scope initialiser.
inline bool InstallMetadataRelease()
{
    ::testing::AddGlobalTestEnvironment(new CMetadataRelease);
    return true;
}

// The installed metadata loaded for one test (whatever was loaded before is freed first) and
// freed again when the test ends.
struct SInstalledMetadata
{
    SInstalledMetadata()
    {
        FreeParameterMetadata();
        const std::string path = std::string(VELMORA_SOURCE_DIR) + "/data/Resources/ParameterMetadata.xml";
        loaded = LoadParameterMetadata(path.c_str(), nullptr, "Velmora3");
    }
    ~SInstalledMetadata() { FreeParameterMetadata(); }
    bool loaded = false;
};
}  // namespace testfolders
