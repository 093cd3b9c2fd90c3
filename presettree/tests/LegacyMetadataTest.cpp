// The earlier generations' metadata files ship beside the current one and load under the set
// names their importers look for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "presettree/ParameterMetadata.h"

namespace
{
std::string ResourcePath(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}
}  // namespace

TEST(LegacyMetadataTest, BothEarlierGenerationsLoadUnderTheirSetNames)
{
    struct Case
    {
        const char* file;
        const char* set;
    };
    for (const Case& c : {Case{"ParameterMetadata-VL1.xml", "VelmoraOne"}, Case{"ParameterMetadata-VL2.xml", "Velmora"}})
    {
        SCOPED_TRACE(c.file);
        FreeParameterMetadata();
        ASSERT_TRUE(LoadParameterMetadata(ResourcePath(c.file).c_str(), nullptr, c.set));
        CParameterMetadata* set = GetParameterMetadata(c.set);
        ASSERT_NE(nullptr, set);
        EXPECT_TRUE(set->IsLoaded());
        EXPECT_NE(nullptr, set->FindValueList("OnOff"));
    }
    FreeParameterMetadata();
}
