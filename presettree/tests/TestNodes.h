// Small node classes over the fixture metadata "metadata-nodes.xml", for the node tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dsp/DspTables.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"

namespace testnodes
{
inline std::string Fixture(const char* name) { return std::string(VELMORA_SOURCE_DIR) + "/presettree/tests/data/" + name; }

// Parameters in the order of the "LFO" description.
class CTestLfoNode : public CChunkInstance
{
public:
    CTestLfoNode(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name = "LFO",
                 const char* shortName = nullptr, int layerIndex = 0)
        : CChunkInstance(d, CT_LFO, kCategoryModulationSource, parent, key, name, shortName, layerIndex, 0, 10, 0,
                         nullptr)
    {
        RegisterParameters();
    }
    void RegisterParameters() override
    {
        if (m_registeredParameters)
            return;
        AddParameter(&on, "on");
        AddParameter(&rt, "rt");
        AddParameter(&sh, "sh");
        AddParameter(&ct, "ct");
        AddParameter(&el, "el");
        AddParameter(&fl, "fl");
        AddParameter(&in, "in");
        AddParameter(&nt, "nt");
        AddParameter(&kn, "kn");
        AddParameter(&lv, "lv");
        AddParameter(&np, "np");
        AddParameter(&dc, "dc");
        AddParameter(&ce, "ce");
        m_registeredParameters = GetParameterCount();
    }
    void OnParameterChanged(int index, float oldValue, float newValue, bool notify) override
    {
        ++changes;
        lastChanged = index;
        CChunkInstance::OnParameterChanged(index, oldValue, newValue, notify);
    }

    CParameter on, sh, ct, el, fl, in, nt, kn, lv, dc, ce;
    CModulateableParameter rt;
    CStringParameter np;
    int changes = 0;
    int lastChanged = -1;
};

// One parameter node of any single-parameter description ("Reverb", "Echo", "Layer").
class CTestSimpleNode : public CContainerChunkInstance
{
public:
    CTestSimpleNode(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name = "Node",
                    const char* shortName = nullptr, int layerIndex = 0)
        : CContainerChunkInstance(d, d ? d->GetChunkType() : 0, kCategoryOther, parent, key, name, shortName,
                                  layerIndex, -1, -1, 0, nullptr)
    {
        AddParameter(&value, d && d->GetNumberOfParameters() ? d->GetParameterDefinition(0)->id : "x");
        m_registeredParameters = 1;
    }
    CParameter value;
};

// A root for tests: a container that counts the callbacks the root receives.
class CTestRoot : public CContainerChunkInstance
{
public:
    explicit CTestRoot(CParameterChunk* d)
        : CContainerChunkInstance(d, CT_MASTER, kCategoryOther, nullptr, "", "Master", nullptr, 0, -1, -1, 0, nullptr)
    {
    }
    void NotifyParameterChanged(CChunkInstance*, int) override { ++parameterChanges; }
    void NotifyChildAdded(CChunkInstance*) override { ++added; }
    void NotifyChildRemoved(CChunkInstance*) override { ++removed; }
    int parameterChanges = 0, added = 0, removed = 0;
};

// Loads the fixture metadata as the current set and registers the test node classes.
class NodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FreeParameterMetadata();
        BuildStaticTables();
        ASSERT_TRUE(LoadParameterMetadata(Fixture("metadata-nodes.xml").c_str(), nullptr, "Velmora3"));
        set = GetParameterMetadata("Velmora3");
        ASSERT_NE(nullptr, set);
        // The test classes stand in for the program's node classes while a test runs.
        for (int i = 0; i < 4; ++i)
            saved[i] = GetChunkInstanceCreator(kTypes[i]);
        SetChunkInstanceCreator(CT_LFO, MakeNodeWithoutTable<CTestLfoNode>);
        SetChunkInstanceCreator(CT_LAYER, MakeNodeWithoutTable<CTestSimpleNode>);
        SetChunkInstanceCreator(CT_ECHO, MakeNodeWithoutTable<CTestSimpleNode>);
        SetChunkInstanceCreator(CT_REVERB, MakeNodeWithoutTable<CTestSimpleNode>);
        CChunkInstance::SetLayerOperationFlag(false);
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i)
            SetChunkInstanceCreator(kTypes[i], saved[i]);
        FreeParameterMetadata();
    }
    static constexpr int kTypes[4] = {CT_LFO, CT_LAYER, CT_ECHO, CT_REVERB};
    ChunkInstanceCreator saved[4] = {};
    CParameterChunk* Chunk(const char* name) { return set->FindChunk(name); }

    CParameterMetadata* set = nullptr;
};

// Holds a node made with a creation reference and releases it at the end of a test.
template <typename T> struct Owned
{
    explicit Owned(T* n) : node(n) {}
    ~Owned()
    {
        if (node)
            node->Release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return node; }
    T* get() const { return node; }
    T* node;
};
}  // namespace testnodes
