// Second-generation legacy nodes over the installed metadata: the earlier generation's set under
// the name its importer uses, beside the current set (the legacy filter's curve is a current node).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "content/VL2MasterChunkInstance.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

namespace vl2test
{
inline std::string ResourcePath(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}

class LegacyNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FreeParameterMetadata();
        ASSERT_TRUE(LoadParameterMetadata(ResourcePath("ParameterMetadata.xml").c_str(), nullptr, "Velmora3"));
        ASSERT_TRUE(LoadParameterMetadata(ResourcePath("ParameterMetadata-VL2.xml").c_str(), nullptr, "Velmora"));
    }
    void TearDown() override { FreeParameterMetadata(); }

    static CParameterChunk* Description(const char* name)
    {
        CParameterMetadata* set = GetParameterMetadata("Velmora");
        return set ? set->FindChunk(name) : nullptr;
    }
    // A node of the class built on its description, at its defaults.
    template <class T>
    static T* Make(const char* description, const char* key = "x1")
    {
        T* node = new T(Description(description), nullptr, key, key, key, 0);
        node->ResetToDefaults(true);
        return node;
    }

    static CParameter* P(CChunkInstance* node, const std::string& key)
    {
        CParameter* p = node->FindParameter(key.c_str());
        EXPECT_NE(nullptr, p) << key;
        return p;
    }
    static int32_t Pending(CChunkInstance* node, const std::string& key)
    {
        CParameter* p = P(node, key);
        return p ? p->GetPendingValue() : INT32_MIN;
    }
    static void SetPending(CChunkInstance* node, const std::string& key, int32_t value)
    {
        if (CParameter* p = P(node, key))
            p->SetPendingValue(value);
    }
    static void SetStep(CChunkInstance* node, const std::string& key, int32_t step) { SetPending(node, key, step * 128); }
};

// A legacy layer stand-in: six plain parameters, the last one the per-layer analog model of old
// presets, and nodes of each class added under the keys a legacy layer gives them.
class CTestLayer : public CContainerChunkInstance
{
public:
    CTestLayer()
        : CContainerChunkInstance(nullptr, CT_LAYER, kCategoryOther, nullptr, "L1", "Layer 1", "Lyr1", 0, -1, -1, 0,
                                  nullptr)
    {
        const char* keys[6] = {"bp", "name", "lygn", "pmtm", "pmtp", "plmd"};
        for (int i = 0; i < 6; ++i)
            AddParameter(&m_p[i], keys[i]);
    }
    template <class T>
    T* Add(const char* description, const char* key)
    {
        CParameterMetadata* set = GetParameterMetadata("Velmora");
        T* node = new T(set ? set->FindChunk(description) : nullptr, this, key, key, key, 0);
        node->ResetToDefaults(true);
        AddChild(node, false, -1);
        node->Release();
        return node;
    }
    CParameter* Model() { return &m_p[5]; }

private:
    CParameter m_p[6];
};

// The legacy master on its description, made for each test and released after it.
class LegacyMasterTest : public LegacyNodeTest
{
protected:
    void SetUp() override
    {
        LegacyNodeTest::SetUp();
        master.reset(new CVL2MasterChunkInstance(Description("Master")));
    }
    void TearDown() override
    {
        master.reset();
        LegacyNodeTest::TearDown();
    }
    struct SRelease
    {
        void operator()(CChunkInstance* node) const { node->Release(); }
    };
    std::unique_ptr<CVL2MasterChunkInstance, SRelease> master;
};

// Position characters of step and point keys, as the format writes them.
inline std::string Position(int i) { return std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUV"[i]); }
}  // namespace vl2test
