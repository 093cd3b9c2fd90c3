// Small node classes over the fixture metadata "metadata-nodes.xml", for the node tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
#include "presettree/SynthModule.h"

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

// Stand-in for a node class of a library above the tree (oscillators 13-17, arpeggiator,
// sequencer, its patterns) holding only the parameters read by key: "bp" first (the enable
// parameter), "in1"/"in2" as input ports beside an output port "out", the modulated keys as
// modulateable parameters, the text keys as strings, the rest plain. Without a description.
class CTestKeyedNode : public CContainerChunkInstance, public CSynthModule
{
public:
    struct SKeys
    {
        std::vector<std::string> plain;
        std::vector<std::string> modulated;
        std::vector<std::string> texts;
        bool ports = false;
    };

    CTestKeyedNode(int chunkType, CContainerChunkInstance* parent, const char* key, const char* name,
                   const SKeys& keys)
        : CContainerChunkInstance(nullptr, chunkType, kCategorySynthModule, parent, key, name, nullptr, 0, 0, -1, 0,
                                  nullptr),
          CSynthModule(this)
    {
        Add(std::make_unique<CParameter>(), "bp");
        for (const std::string& k : keys.plain)
            Add(std::make_unique<CParameter>(), k.c_str());
        for (const std::string& k : keys.modulated)
            Add(std::make_unique<CModulateableParameter>(), k.c_str());
        for (const std::string& k : keys.texts)
            Add(std::make_unique<CStringParameter>(), k.c_str());
        if (keys.ports)
        {
            const char* names[3] = {"in1", "in2", "out"};
            for (int i = 0; i < 3; ++i)
            {
                m_ports.push_back(std::make_unique<CModulePortParameter>());
                AddPortParameter(m_ports.back().get(), names[i], 1, i == 2 ? 1 : 0, i == 2 ? 0 : i, this);
            }
            SetInputPort(0, m_ports[0].get(), nullptr, "FM Input");
            SetInputPort(1, m_ports[1].get(), nullptr, "AM Input");
            SetOutputPort(0, m_ports[2].get(), "Osc Out");
        }
        m_registeredParameters = GetParameterCount();
    }

    // Sets a parameter to a whole number of steps.
    void SetStep(const char* key, int step)
    {
        CParameter* p = FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        p->SetPendingValue(step * 128);
        p->ApplyPendingValue();
    }
    void SetRaw(const char* key, int32_t value)
    {
        CParameter* p = FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        p->SetPendingValue(value);
        p->ApplyPendingValue();
    }
    // Gives a modulateable parameter one routing of its own.
    void Modulate(const char* key)
    {
        auto* p = dynamic_cast<CModulateableParameter*>(FindParameter(key));
        ASSERT_NE(nullptr, p) << key;
        p->InsertModulation(0, 12288, 3, -1, 8, 1, 0, 0);
    }
    // Connects an input port to the modules of the listed keys (siblings in the collection).
    void Connect(const char* port, const char* keys)
    {
        CParameter* p = FindParameter(port);
        ASSERT_NE(nullptr, p) << port;
        p->SetValueFromText(keys, false);
    }

private:
    void Add(std::unique_ptr<CParameter> p, const char* key)
    {
        AddParameter(p.get(), key);
        m_owned.push_back(std::move(p));
    }
    std::vector<std::unique_ptr<CParameter>> m_owned;
    std::vector<std::unique_ptr<CModulePortParameter>> m_ports;
};

// The keys each oscillator type's attribute pass reads.
inline CTestKeyedNode::SKeys OscillatorKeys(int chunkType)
{
    CTestKeyedNode::SKeys keys;
    keys.ports = true;
    keys.plain = {"vt"};
    auto waves = [&](int count) {
        for (int k = 1; k <= count; ++k)
        {
            const std::string n = std::to_string(k);
            keys.plain.insert(keys.plain.end(), {"t" + n, "g" + n, "v" + n});
            keys.modulated.push_back("p" + n);
        }
    };
    switch (chunkType)
    {
    case CT_BASIC_OSCILLATOR:
        keys.plain.insert(keys.plain.end(), {"sn", "t1", "g1", "nv"});
        keys.modulated = {"p1"};
        break;
    case CT_ADDITIVE_OSCILLATOR: keys.plain.push_back("sn"); waves(8); break;
    case CT_VECTOR_OSCILLATOR: keys.plain.push_back("sn"); waves(4); break;
    case CT_WAVETABLE_OSCILLATOR:
        keys.plain.push_back("nv");
        keys.modulated = {"wi"};
        break;
    case CT_VA_OSCILLATOR:
        keys.plain.insert(keys.plain.end(), {"sn", "nv"});
        keys.modulated = {"p1", "wi"};
        break;
    default: break;
    }
    return keys;
}

// A sequencer (or arpeggiator) stand-in: "bp", "md" and, for the sequencer, a pattern
// collection "S" whose patterns hold "sn", "en" and "name".
class CTestSequencerNode : public CTestKeyedNode
{
public:
    CTestSequencerNode(int chunkType, CContainerChunkInstance* parent, const char* key, const char* name)
        : CTestKeyedNode(chunkType, parent, key, name, {{"md"}, {}, {}, false})
    {
        if (chunkType != CT_SEQUENCER)
            return;
        m_patterns = new CTestSimpleNode(nullptr, this, "S", "Patterns");
        AddChild(m_patterns, false, -1);
        m_patterns->Release();
        ResetToDefaults(true);
    }
    // Switched off, as a new layer's arpeggiator and sequencer are.
    void ResetToDefaults(bool apply) override
    {
        CTestKeyedNode::ResetToDefaults(apply);
        SetStep("bp", 1);
    }
    CTestKeyedNode* AddPattern(int start, int end, const char* text)
    {
        const std::string key = std::to_string(m_patterns->GetChildCount());
        auto* pattern = new CTestKeyedNode(CT_SEQ_PATTERN, m_patterns, key.c_str(), "Pattern", {{"sn", "en"}, {}, {"name"}, false});
        m_patterns->AddChild(pattern, false, -1);
        pattern->Release();
        pattern->SetStep("sn", start);
        pattern->SetStep("en", end);
        pattern->FindParameter("name")->SetValueFromText(text, false);
        return pattern;
    }

private:
    CContainerChunkInstance* m_patterns = nullptr;
};

inline CChunkInstance* MakeTestSequencer(CParameterChunk*, CContainerChunkInstance* parent, const char* key,
                                         const char* name, const char*, int, int, const float*)
{
    return new CTestSequencerNode(CT_SEQUENCER, parent, key, name);
}

inline CChunkInstance* MakeTestArpeggiator(CParameterChunk*, CContainerChunkInstance* parent, const char* key,
                                           const char* name, const char*, int, int, const float*)
{
    return new CTestSequencerNode(CT_ARPEGGIATOR, parent, key, name);
}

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
