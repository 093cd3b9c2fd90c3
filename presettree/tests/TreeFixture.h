// A preset tree over the installed metadata, with its preset object and container.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dsp/DspTables.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"

namespace treetest
{
// Builds the path of the metadata file the tests load. An unset and an empty environment variable
// are treated alike: both fall back to the data folder under the source directory.
inline std::string InstalledMetadata()
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/ParameterMetadata.xml";
}

class TreeTest : public ::testing::Test
{
protected:
    // Goes from shared tables and metadata to the tree, and from the tree to the preset built on
    // it. The metadata is process-wide, so whatever an earlier test left is freed before it is
    // loaded again. The final apply leaves each test starting with no pending values from
    // InitPreset.
    void SetUp() override
    {
        FreeParameterMetadata();
        BuildStaticTables();  // what a working synth builds at start-up; value texts read them
        ASSERT_TRUE(LoadParameterMetadata(InstalledMetadata().c_str(), nullptr, "Velmora3"));
        root = CreateMasterChunkInstance();
        ASSERT_NE(nullptr, root);
        preset = std::make_unique<CComplexMidiSynthPreset>(nullptr, root);
        preset->SetContainer(&container);
        preset->InitPreset("Default", "Tester");
        ASSERT_TRUE(preset->ApplyPendingChanges());
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so root may still be null. The
    // preset goes first because it was built on the raw root pointer, and the metadata goes last,
    // after the tree made from it.
    void TearDown() override
    {
        preset.reset();
        if (root)
            root->Release();
        FreeParameterMetadata();
    }

    CLayerChunkInstance* Layer(int i = 0) const { return root->GetLayerNode(i); }
    CModMatrixChunkInstance* Matrix() const { return root->GetModMatrix(); }
    CParameter* Param(const char* path) const { return root->FindParameter(path); }
    // Gives null both for an unknown path and for a parameter that cannot be modulated, since the
    // cast of a null pointer is null.
    CModulateableParameter* Mod(const char* path) const
    {
        return dynamic_cast<CModulateableParameter*>(root->FindParameter(path));
    }

    // The whole preset as bytes.
    std::vector<uint8_t> Save()
    {
        // The preset must be written into the container first, because the buffer below is sized
        // from the container's content.
        EXPECT_EQ(0, preset->WriteToParser());
        container.SetProductCode(kProductCodeVL3);
        std::vector<uint8_t> bytes(size_t(container.GetChunkSize()) + 64);
        SChunkFileHeader header;
        header.productCode = kProductCodeVL3;
        header.typeCode = kTypeCodeVL3;
        header.WriteTo(bytes.data());
        const int r = container.Serialize(bytes.data(), bytes.size(), true);
        EXPECT_EQ(0, r);
        // The buffer was allocated with 64 spare bytes; this cuts it to header plus body. A failed
        // Serialize gives an empty vector.
        bytes.resize(r == 0 ? size_t(container.GetLastBodySize()) + kChunkHeaderSize : 0);
        return bytes;
    }
    // Returns 0 on success, -100 when the container cannot parse the bytes, and otherwise the code
    // from ReadPresetChunk. Values that were read are applied only after a result of 0.
    int Load(const std::vector<uint8_t>& bytes, const char* target = nullptr, bool importFlag = false)
    {
        container.Clear();
        if (container.Parse(bytes.data(), bytes.size(), false, true) != 0)
            return -100;
        const int r = preset->ReadPresetChunk(1, -1, target, importFlag);
        if (r == 0)
            preset->ApplyPendingChanges();
        return r;
    }

    // Every matrix entry with a target sits in its target's slot n, n counting earlier entries
    // with that target, and no target holds more slots than it has entries.
    void ExpectMatrixAndSlotsAgree()
    {
        CModMatrixChunkInstance* m = Matrix();
        std::map<CModulateableParameter*, int> counts;
        for (int i = 0; i < m->GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = m->GetEntry(i);
            CModulateableParameter* t = e->GetTarget();
            if (!t)
                continue;
            // Two entries on one target and a third on another expect slots 0 and 1 of the first
            // target and slot 0 of the second.
            const int n = counts[t]++;
            const SModulationSlot* s = t->GetModulationSlot(n);
            ASSERT_NE(nullptr, s) << "entry " << i << " has no slot " << n;
            const SRoutingValues v = e->GetValues();
            // Entries hold source and via in steps of 128 with 0 for none, while slots hold an
            // index with -1 for none: 384 becomes 384 / 128 - 1 = 2. Mode has no such offset, and
            // depth is compared unscaled.
            EXPECT_EQ(v.source / 128 - 1, s->source) << "entry " << i;
            EXPECT_EQ(v.via / 128 - 1, s->via) << "entry " << i;
            EXPECT_EQ(v.depth, s->depth) << "entry " << i;
            EXPECT_EQ(v.mode / 128, s->mode) << "entry " << i;
        }
        for (auto& [t, n] : counts)
            EXPECT_EQ(n, t->GetModulationCount());
    }

    CMasterChunkInstance* root = nullptr;
    QVChunkDataParser container;
    std::unique_ptr<CComplexMidiSynthPreset> preset;
};

// Sets a parameter to a whole number of steps of 128, as a stored preset would.
inline void SetSteps(CChunkInstance* node, const char* id, int step)
{
    CParameter* p = node->FindParameter(id);
    ASSERT_NE(nullptr, p) << id;
    // Step 3 is stored as 384. The value is only pending until the next call applies it.
    p->SetPendingValue(step * 128);
    p->ApplyPendingValue();
}
}  // namespace treetest
