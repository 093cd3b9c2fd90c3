// The installed metadata that node fixtures load stays registered for the whole program;
// it is freed once at the end so the leak checker sees a clean exit.
#pragma once
#include <gtest/gtest.h>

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
}  // namespace testfolders
