// The granular oscillator's node: its parameters against the metadata, the oscillator-node
// answers, the older-preset upgrade, the silent display and a preset round trip.
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "presettree/ChunkFactory.h"
#include "presettree/MetadataCheck.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using N = CGranularOscillatorChunkInstance;
using treetest::TreeTest;

// Checks a granular oscillator node without rendering audio. The fixture builds a free-standing
// node from its metadata description, resets it and applies the pending values, so each test that
// uses the fixture starts from defaults; teardown releases the node before the base fixture goes
// down. Those tests set parameters and read back what the node derives from them: role lookups,
// chord indices, upgraded values, display text and the drawn waveform. The last test uses the
// plain tree fixture instead, because it needs nodes that live in a layer's module collection to
// save and reload a whole preset.
class GranularOscillatorNodeTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        description = GetParameterMetadata("Velmora3")->FindChunk("Granular Oscillator");
        ASSERT_NE(nullptr, description);
        node = new N(description, nullptr, "og2", "Granular 2");
        node->ResetToDefaults(true);
        node->ApplyPendingValues();
    }
    void TearDown() override
    {
        node->Release();
        treetest::TreeTest::TearDown();
    }
    // Looked up in the metadata and not released here; the factory check passes it on again to
    // build a second node.
    CParameterChunk* description = nullptr;
    N* node = nullptr;
};

TEST_F(GranularOscillatorNodeTest, NodeMatchesItsMetadataAndAnswersAsAnOscillatorNode)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(67, node->GetParameterCount());
    ASSERT_EQ(int(N::kGranularParameterCount), node->GetParameterCount());
    // The 44 ids are expected in exactly this order straight after the base parameters, so
    // inserting or swapping one fails at its position in the list.
    const char* keys[] = {"nv", "mg", "um", "mx", "mc", "ns", "sc", "tr", "pv", "cp", "vr", "pa", "pr", "ps", "pc",
                          "po", "or", "os", "di", "gl", "gk", "gr", "gs", "gi", "gt", "ir", "is", "at", "as", "rt",
                          "rs", "bm", "b3", "t1", "wf", "rd", "rv", "rp", "ro", "rl", "re", "rn", "rc", "ut"};
    for (int i = 0; i < 44; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(N::kBaseParameterCount + i)->GetId()) << i;
    EXPECT_NE(nullptr, dynamic_cast<CWaveformParameter*>(node->GetParameter(N::kWaveform)));
    EXPECT_EQ(node->GetParameter(N::kWaveType), node->GetWaveformParameter()->GetWaveTypeParameter());
    // Registering a second time must not append duplicates, so the count stays at 67.
    node->RegisterParameters();
    EXPECT_EQ(67, node->GetParameterCount());

    EXPECT_TRUE(node->IsChunkType(CT_OSCILLATOR));
    EXPECT_TRUE(node->IsChunkType(CT_GRANULAR_OSCILLATOR));
    EXPECT_FALSE(node->IsChunkType(CT_BASIC_OSCILLATOR));
    EXPECT_EQ(102, node->GetNodeNumber());

    // Which parameter plays which role.
    EXPECT_EQ(0, node->GetShapeType(3));
    // Index 0 and index 9 get the same parameter: one position setting serves whichever source is
    // asked for.
    EXPECT_EQ(node->GetParameter(N::kPosition), node->GetPhaseParameter(0));
    EXPECT_EQ(node->GetParameter(N::kPosition), node->GetPhaseParameter(9));
    EXPECT_EQ(node->GetParameter(N::kPan), node->GetPanParameter(0));
    EXPECT_EQ(node->GetParameter(N::kPositionSpread), node->GetPhaseSpreadParameter());
    EXPECT_EQ(node->GetParameter(N::kPanSpread), node->GetPanSpreadParameter());
    EXPECT_EQ(node->GetParameter(N::kDetuneSpread), node->GetDetuneSpreadParameter());
    EXPECT_EQ(node->GetParameter(N::kDetuneCurve), node->GetDetuneCurveParameter());
    EXPECT_EQ(node->GetParameter(N::kMix), node->GetMixParameter());
    EXPECT_EQ(node->GetParameter(N::kPanCurve), node->GetPanCurveParameter());
    EXPECT_EQ(node->GetParameter(N::kMixCurve), node->GetMixCurveParameter());
    // These roles have no granular parameter and answer null, so code that handles oscillator
    // nodes generally has to check before using the result.
    EXPECT_EQ(nullptr, node->GetShapeAmountParameter(0));
    EXPECT_EQ(nullptr, node->GetToneParameter(0));
    EXPECT_EQ(nullptr, node->GetDetuneParameter(0));
    EXPECT_EQ(nullptr, node->GetSourceLevelParameter(0));
    EXPECT_EQ(nullptr, node->GetToneSpreadParameter());

    // The stored value comes back as the last index, without adding one: 5 stands for indices 0 to
    // 5.
    node->GetParameter(N::kStreams)->SetIntValue(5);
    EXPECT_EQ(5, node->GetLastUnisonIndex());

    CChunkInstance* made = CreateChunkInstanceOfType(CT_GRANULAR_OSCILLATOR, description, nullptr, "og1",
                                                     "Granular 1", "Gran1", 0, nullptr);
    EXPECT_NE(nullptr, dynamic_cast<N*>(made));
    // The expectation above does not end the test on failure, so null is still possible here. The
    // test owns the created node and must release it.
    if (made)
        made->Release();
}

TEST_F(GranularOscillatorNodeTest, ChordIntervalIndexFollowsTheChordMode)
{
    // (mode, stream, index): 1 for unison, else 32 + semitones; the chord repeats over the streams.
    const struct
    {
        // In mode 2, stream 1 gives 44, which is 32 + 12 semitones, and stream 2 is back at 1, so
        // that chord has two notes. The root is 1 rather than 32, and mode 0 gives 1 even for
        // stream 15.
        int mode, stream, index;
    } cases[] = {
        {0, 0, 1}, {0, 15, 1}, {2, 0, 1}, {2, 1, 44}, {2, 2, 1}, {1, 1, 39}, {4, 3, 68}, {5, 2, 39}, {7, 3, 43},
    };
    for (const auto& c : cases)
    {
        node->GetParameter(N::kChordMode)->SetIntValue(c.mode);
        EXPECT_EQ(c.index, node->GetChordRatioIndex(c.stream)) << c.mode << " " << c.stream;
    }
}

TEST_F(GranularOscillatorNodeTest, UpgradeSetsInterfaceSizeAndFullOrNoRandomPhase)
{
    // Versions 48 and 70 are converted, 71 is left alone. In the older ones any nonzero random
    // phase in the table becomes 16256 (both 100 and 5000 do) while 0 stays 0, and the interface
    // size becomes 256 whether it was 0 or 77.
    const struct
    {
        int version;
        int32_t rf, ui, rfAfter, uiAfter;
    } cases[] = {
        {70, 100, 0, 16256, 256}, {70, 0, 77, 0, 256}, {48, 5000, 0, 16256, 256}, {71, 100, 77, 100, 77},
    };
    for (const auto& c : cases)
    {
        // The upgrade works on pending values, so the inputs are set and the results read there,
        // without applying them.
        node->GetParameter(N::kRandomPhase)->SetPendingValue(c.rf);
        node->GetParameter(N::kInterfaceSize)->SetPendingValue(c.ui);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.rfAfter, node->GetParameter(N::kRandomPhase)->GetPendingValue()) << c.version;
        EXPECT_EQ(c.uiAfter, node->GetParameter(N::kInterfaceSize)->GetPendingValue()) << c.version;
    }
}

TEST_F(GranularOscillatorNodeTest, LengthShowsMillisecondsAndTimingFollowsItsMode)
{
    char text[64] = {};
    node->GetParameter(N::kLength)->SetValue(1.0f, false, true);
    // The length passed is one less than the buffer, which keeps the last zero byte as terminator
    // for strstr.
    node->GetParameter(N::kLength)->GetValueText(text, 63, 0);
    EXPECT_NE(nullptr, std::strstr(text, "5000")) << text;
    EXPECT_NE(nullptr, std::strstr(text, "ms")) << text;
    node->GetParameter(N::kTiming)->SetValue(1.0f, false, true);
    // The timing value stays at 1.0 while the mode changes: the same setting reads as 31 in mode 0
    // and as 100 Hz in mode 1, so the text must be fetched again after a mode change.
    node->GetParameter(N::kTimingMode)->SetIntValue(0);
    node->GetParameter(N::kTiming)->GetValueText(text, 63, 0);
    EXPECT_NE(nullptr, std::strstr(text, "31")) << text;
    node->GetParameter(N::kTimingMode)->SetIntValue(1);
    node->GetParameter(N::kTiming)->GetValueText(text, 63, 0);
    EXPECT_NE(nullptr, std::strstr(text, "100")) << text;
    EXPECT_NE(nullptr, std::strstr(text, "Hz")) << text;
}

TEST_F(GranularOscillatorNodeTest, DisplayWaveformIsSilence)
{
    // Room for 40 pairs plus two guard floats. The fill of 5 shows that the zeros were really
    // written and that the write stops at index 80.
    std::vector<float> buffer(2 * 40 + 2, 5.0f);
    node->GetDisplayWaveform(buffer.data(), 40);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(0.0f, buffer[size_t(i)]) << i;
    EXPECT_EQ(5.0f, buffer[80]);  // nothing past count pairs
    // A null buffer must be accepted; the check is simply that the call returns.
    node->GetDisplayWaveform(nullptr, 40);
}

TEST_F(TreeTest, GranularPresetSavesReloadsAndSavesTheSameBytes)
{
    CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
    auto* first = dynamic_cast<N*>(modules->AddNewItem(CT_GRANULAR_OSCILLATOR, -1, false, true));
    auto* second = dynamic_cast<N*>(modules->AddNewItem(CT_GRANULAR_OSCILLATOR, -1, false, true));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ('o', first->CChunkInstance::GetKey()[0]);
    EXPECT_EQ('g', first->CChunkInstance::GetKey()[1]);
    // Copied into strings because the modules are looked up by key again after the load.
    const std::string key1 = first->CChunkInstance::GetKey(), key2 = second->CChunkInstance::GetKey();
    first->GetParameter(N::kStreams)->SetIntValue(7);
    first->GetParameter(N::kTimingMode)->SetIntValue(2);
    first->GetParameter(N::kBeatMultiplier)->SetIntValue(9);
    first->GetModulateable(N::kLength)->SetValue(0.3f, false, true);
    first->GetModulateable(N::kAttackShape)->SetValue(0.9f, false, true);
    second->GetParameter(N::kRootNote)->SetIntValue(48);
    second->GetModulateable(N::kPosition)->SetValue(0.6f, false, true);
    second->GetParameter(N::kLengthRandomMode)->SetIntValue(2);
    // Collects the stored integer values, so the comparison after reloading is exact, with no
    // float tolerance.
    auto values = [](CChunkInstance* n) {
        std::vector<int32_t> v;
        for (int i = 0; i < n->GetParameterCount(); ++i)
            v.push_back(n->GetParameter(i)->GetValue());
        return v;
    };
    const auto v1 = values(first), v2 = values(second);
    const std::vector<uint8_t> saved = Save();
    ASSERT_FALSE(saved.empty());
    // Changed after saving, so the 7 expected at the end can come from the loaded data and not
    // from a leftover node.
    first->GetParameter(N::kStreams)->SetIntValue(0);
    ASSERT_EQ(0, Load(saved));
    // Fetched again after the load, as are both modules; the pointers from before it are not used
    // any more.
    modules = Layer()->GetModules();
    CSynthModule* a = modules->FindModule(key1.c_str());
    CSynthModule* b = modules->FindModule(key2.c_str());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, dynamic_cast<N*>(a->GetNode()));
    const auto r1 = values(a->GetNode()), r2 = values(b->GetNode());
    ASSERT_EQ(v1.size(), r1.size());
    for (size_t i = 0; i < v1.size(); ++i)
    {
        EXPECT_EQ(v1[i], r1[i]) << a->GetNode()->GetParameter(int(i))->GetId();
        EXPECT_EQ(v2[i], r2[i]) << b->GetNode()->GetParameter(int(i))->GetId();
    }
    EXPECT_EQ(7, dynamic_cast<N*>(a->GetNode())->GetLastUnisonIndex());
    // Saving the reloaded tree must give identical bytes, which also covers data outside the two
    // compared parameter lists.
    EXPECT_EQ(saved, Save());
}
}  // namespace
