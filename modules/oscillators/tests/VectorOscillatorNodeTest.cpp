// The vector oscillator node: its parameters against the metadata, the display parameters, the
// preview mix against a reference built from single-source cycles, the version upgrade, copies
// from current and earlier-generation nodes, and its preset round trip.
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/MetadataCheck.h"
#include "presettree/tests/TreeFixture.h"
#include "testsupport/TestFolders.h"

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformRenderers.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using V = CVectorOscillatorChunkInstance;

// Owns the waveforms and their library, while the node under test lives in the preset tree. Tests
// attach waveforms to the node as raw resources, so teardown has to detach them before it frees
// them.
class VectorOscillatorNodeTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        // The tests below rely on this first vector oscillator being named ov1, the name by which
        // teardown and the reload test look it up.
        node = dynamic_cast<V*>(Layer()->GetModules()->AddNewItem(CT_VECTOR_OSCILLATOR, -1, false, true));
        ASSERT_NE(nullptr, node);
        preset->ApplyPendingChanges();
    }
    void TearDown() override
    {
        // Looks the node up by name instead of using the member, because a test may have reloaded
        // the preset and left a different node in the tree. Its sources are cleared first, so that
        // no parameter refers to a waveform deleted below.
        if (auto* current = dynamic_cast<V*>(Layer()->GetModules()->FindModule("ov1")))
            for (int i = 0; i < V::kSourceCount; ++i)
                current->GetWaveformParameter(i)->SetResource(nullptr);
        for (CSingleCycleWaveform* w : waveforms)
        {
            // Gives back the reference taken in Waveform before the fixture, as owner, deletes the
            // object.
            w->Release();
            delete w;
        }
        // The base teardown runs last, since Layer() is still needed above.
        treetest::TreeTest::TearDown();
    }
    // Samples f at 2048 points from 0 up to 2047/2048, so the end point, which equals the next
    // cycle's start, is left out. The fixture keeps the result until teardown; callers must not
    // delete it.
    template <class F>
    CSingleCycleWaveform* Waveform(F f)
    {
        std::vector<float> cycle(2048);
        for (int i = 0; i < 2048; ++i)
            cycle[i] = static_cast<float>(f(i / 2048.0));
        auto* w = new CSingleCycleWaveform(&library, cycle.data());
        w->AddReference();
        waveforms.push_back(w);
        return w;
    }
    // Stepped parameters are set by whole step number here. Where tests write pending values
    // directly, the same step appears shifted left by 7, so step 1 is 128.
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // A second-generation copy of the installed set, so legacy nodes of this layout exist.
    void LoadLegacySets()
    {
        // Both sets get the same XML under different names. The copy test then asks for nodes by
        // set name, and it expects a node of the first set to be accepted as a source and one of
        // the second to be refused.
        const std::filesystem::path folder = testsupport::FreshTestFolder("metadata");
        std::ifstream current(treetest::InstalledMetadata());
        const std::string xml((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
        for (const char* set : {"Velmora", "VelmoraOne"})
        {
            const std::string path = (folder / (std::string(set) + ".xml")).string();
            // The temporary stream is closed at the end of this statement, so the file is complete
            // on disk before it is loaded in the next one.
            std::ofstream(path) << xml;
            // A fatal assertion in a helper leaves just the helper; the calling test carries on.
            ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
        }
    }

    // Belongs to the preset tree. A test that reloads the preset must point this at the new node.
    V* node = nullptr;
    CWaveTableManager library;
    std::vector<CSingleCycleWaveform*> waveforms;
};

TEST_F(VectorOscillatorNodeTest, NodeMatchesItsMetadataInTheRegisteredOrder)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    ASSERT_EQ(67, node->GetParameterCount());
    ASSERT_EQ(V::kVectorParameterCount, node->GetParameterCount());
    // The expected order is 23 single keys, then nine letters with four sources each, then 8
    // closing keys: 23 + 36 + 8 = 67. Parameters are addressed by index, so an insertion in the
    // middle shifts those after it and fails here.
    std::vector<std::string> keys = {"bp", "name", "px", "py", "in1", "fo", "in2", "vt", "out", "pb", "pt", "dr",
                                     "ds", "ct", "ft", "vl", "rf", "sn", "pq", "oc", "sm", "st", "ui"};
    // The letter is the outer loop, so the four sources of one kind lie next to each other. This
    // is what lets the tests write kSourcePhase + j for source j.
    for (char letter : std::string("htvapnfgw"))
        for (int j = 1; j <= 4; ++j)
            keys.push_back(std::string(1, letter) + std::to_string(j));
    for (const char* k : {"wi", "zi", "ve", "r1", "r2", "r3", "r4", "vp"})
        keys.push_back(k);
    for (int i = 0; i < node->GetParameterCount(); ++i)
        EXPECT_EQ(keys[size_t(i)], node->GetParameter(i)->GetId()) << i;
    EXPECT_TRUE(node->IsChunkType(CT_VECTOR_OSCILLATOR));
    EXPECT_TRUE(node->IsChunkType(CT_OSCILLATOR));
    EXPECT_FALSE(node->IsChunkType(CT_BASIC_OSCILLATOR));
    EXPECT_EQ(0, node->GetUnisonCount());
    // Each source's accessors answer its own parameters.
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(node->GetParameter(V::kSourcePhase + j), node->GetPhaseParameter(j));
        EXPECT_EQ(node->GetParameter(V::kSourcePan + j), node->GetPanParameter(j));
        EXPECT_EQ(node->GetParameter(V::kSourceTone + j), node->GetToneParameter(j));
        EXPECT_EQ(node->GetParameter(V::kSourceFine + j), node->GetDetuneParameter(j));
        EXPECT_EQ(node->GetParameter(V::kSourceLevel + j), node->GetSourceLevelParameter(j));
        EXPECT_EQ(node->GetParameter(V::kSourceShapeAmount + j), node->GetShapeAmountParameter(j));
        // Different steps per source make an accessor that answers for the wrong source fail.
        SetStep(V::kRatio + j, 30 + j);
        SetStep(V::kSourceShapeType + j, 10 + j);
        EXPECT_EQ(30 + j, node->GetChordRatioIndex(j));
        EXPECT_EQ(10 + j, node->GetShapeType(j));
    }
    // A second registration adds nothing.
    node->RegisterParameters();
    EXPECT_EQ(67, node->GetParameterCount());
}

TEST_F(VectorOscillatorNodeTest, OnlyTheParametersThePreviewReadsChangeTheDisplay)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
    {
        // In the key order above these ranges are h (23 to 26), v (31 to 34), p and n (39 to 46),
        // and g up to r4 (51 to 65). Wave type t, pan a, fine tuning f and the final vp are
        // expected not to count.
        const bool expected = (i >= 23 && i <= 26) || (i >= 31 && i <= 34) || (i >= 39 && i <= 46) ||
                              (i >= 51 && i <= 65);
        EXPECT_EQ(expected, node->IsDisplayParameter(i)) << node->GetParameter(i)->GetId();
    }
}

// The preview at the corners and the centre, both modes, against the sources' cycles mixed with
// the weights written out here.
TEST_F(VectorOscillatorNodeTest, PreviewMixesTheSourcesWithTheSoundsWeights)
{
    BuildOscillatorPitchTables();
    CSingleCycleWaveform* sine = Waveform([](double x) { return std::sin(2.0 * M_PI * x); });
    CSingleCycleWaveform* saw = Waveform([](double x) { return 1.0 - 2.0 * x; });
    // Neighbouring sources differ in waveform, and each has its own ratio and level, so mixed-up
    // sources or weights change the picture.
    CSingleCycleWaveform* sources[4] = {sine, saw, sine, saw};
    const float levels[4] = {1.0f, 0.8f, 0.6f, 0.9f};
    for (int j = 0; j < 4; ++j)
    {
        SetStep(V::kSourceWaveType + j, 6);
        node->GetWaveformParameter(j)->SetResource(sources[j]);
        SetStep(V::kRatio + j, j + 1);
        SetUnit(V::kSourceLevel + j, levels[j]);
    }
    constexpr int kPoints = 512, kColumns = 64;
    // Without pairs, each corner belongs to one source and the centre gives a quarter of each.
    // With pairs, x fades source 1 into 2 while y fades source 3 into 4, so the weights add up to
    // 2 and the centre has 0.5 for each.
    const struct
    {
        bool pairs;
        float x, y;
        float w[4];
    } cases[] = {
        {false, 0.0f, 0.0f, {0, 0, 0, 1}},     {false, 1.0f, 0.0f, {0, 0, 1, 0}},
        {false, 1.0f, 1.0f, {0, 1, 0, 0}},     {false, 0.0f, 1.0f, {1, 0, 0, 0}},
        {false, 0.5f, 0.5f, {0.25f, 0.25f, 0.25f, 0.25f}},
        {true, 0.0f, 0.0f, {1, 0, 1, 0}},      {true, 1.0f, 0.0f, {0, 1, 1, 0}},
        {true, 1.0f, 1.0f, {0, 1, 0, 1}},      {true, 0.0f, 1.0f, {1, 0, 0, 1}},
        {true, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SetStep(V::kVectorMode, c.pairs ? 1 : 0);
        node->GetVectorXParameter()->SetValue(c.x, false, true);
        node->GetVectorYParameter()->SetValue(c.y, false, true);
        std::vector<float> mix(kPoints, 0.0f), one(kPoints);
        for (int j = 0; j < 4; ++j)
        {
            // Takes the level back from the node as a scaled value, because the mix uses that and
            // not the unit value set above.
            const float level = node->GetParameter(V::kSourceLevel + j)->GetScaledValue();
            // The step for source j is (j + 1) * 2048 / 512 table samples per point: source 1
            // advances by 4 and shows one cycle across the 512 points, source 3 advances by 12 and
            // shows three.
            RenderOscillatorCycle(node->GetToneParameter(j)->GetScaledValue(), 0.0f, 0.0f, 0.0f, 0, 6, sources[j],
                                  one.data(), float(j + 1) * 2048.0f / kPoints, 1.0f, 0.0f, kPoints);
            for (int i = 0; i < kPoints; ++i)
                mix[size_t(i)] += level * c.w[j] * one[size_t(i)];
        }
        // The output is prefilled with 9, a value outside the normalised range, so a column the
        // preview fails to write is caught.
        std::vector<float> expected(2 * kColumns), got(2 * kColumns, 9.0f);
        const float peak = ComputeMinMaxEnvelope(mix.data(), kPoints, true, expected.data(), kColumns, 0.0f, false);
        // Loud mixes are scaled down to a peak of 1, but quiet ones are not scaled up, so a low
        // level stays visible as such.
        if (peak > 1.0f)
            for (float& v : expected)
                v /= peak;
        node->GetDisplayWaveform(got.data(), kColumns);
        for (int i = 0; i < 2 * kColumns; ++i)
            ASSERT_NEAR(expected[size_t(i)], got[size_t(i)], 2e-5f)
                << (c.pairs ? "pairs " : "corners ") << c.x << "," << c.y << " at " << i;
    }
    // Corners, X = Y = 0: only source 4 (a saw at ratio 4) shows; no sine of source 1 or 3.
    SetStep(V::kVectorMode, 0);
    node->GetVectorXParameter()->SetValue(0.0f, false, true);
    node->GetVectorYParameter()->SetValue(0.0f, false, true);
    // With the one source that has weight at this corner turned down, a flat line proves that none
    // of the others leaks in.
    SetUnit(V::kSourceLevel + 3, 0.0f);
    std::vector<float> silent(2 * kColumns, 9.0f);
    node->GetDisplayWaveform(silent.data(), kColumns);
    for (float v : silent)
        EXPECT_NEAR(0.0f, v, 1e-6f);
}

// A sample-map source in front of the others shows its map's first sample instead of the mix.
TEST_F(VectorOscillatorNodeTest, PreviewOfAMapSourceShowsItsFirstSample)
{
    CSingleCycleWaveform* sine = Waveform([](double x) { return std::sin(2.0 * M_PI * x); });
    // Declared before the map, so it outlives the map's hold on it.
    auto owned = std::make_unique<CSampleData>(&library, 1000);
    CSampleData* sample = owned.get();
    sample->AddReference();
    // A sine under a rising ramp. Its largest positive peak comes near i = 785, at about 0.9 *
    // 0.785 = 0.71, which satisfies the check for more than 0.5 below.
    for (int i = 0; i < 1000; ++i)
        sample->GetSamples()[i] = 0.9f * std::sin(0.01 * i) * float(i) / 1000.0f;
    CSfzFile map(&library, sample, 60);
    // The overview holds two values per column, so 64 columns give 128 floats.
    const std::vector<float> expected(sample->GetOverview(64, 0), sample->GetOverview(64, 0) + 128);
    // Guards the comparison itself: against a flat overview, an equally flat preview would pass.
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.5f);
    // Tries the map as source 1 and as source 2, with the sine on the remaining sources, so the
    // map must win even when a plain waveform precedes it.
    for (int first : {0, 1})
    {
        for (int j = 0; j < 4; ++j)
        {
            SetStep(V::kSourceWaveType + j, j == first ? 7 : 6);
            node->GetWaveformParameter(j)->SetResource(j == first ? static_cast<CResourceObject*>(&map)
                                                                   : static_cast<CResourceObject*>(sine));
        }
        std::vector<float> got(128, 9.0f);
        node->GetDisplayWaveform(got.data(), 64);
        EXPECT_EQ(expected, got) << "map at source " << first + 1;
    }
    // A map source without a map adds nothing: the other sources' mix shows.
    node->GetWaveformParameter(1)->SetResource(nullptr);
    std::vector<float> mix(128, 9.0f);
    node->GetDisplayWaveform(mix.data(), 64);
    EXPECT_NE(expected, mix);
    // The map is local to this test while the node lives on until teardown, so the node must let
    // go of it here.
    for (int j = 0; j < 4; ++j)
        node->GetWaveformParameter(j)->SetResource(nullptr);
    // Returns the test's own reference. The map is destroyed before the sample, in reverse order
    // of declaration.
    sample->Release();
}

TEST_F(VectorOscillatorNodeTest, UpgradeMovesEachShapedSourcesAmountAndRandomPhase)
{
    const struct
    {
        int wave, shape;
        // Wave type 4, or a shape above 1, moves the phase value of 1000 into the shape amount and
        // leaves the phase at 0. Shapes 0 and 1 with another wave type keep it in place.
        int32_t pAfter, rAfter;
    } cases[] = {{0, 0, 1000, 0}, {4, 0, 0, 1000}, {0, 2, 0, 1000}, {0, 1, 1000, 0}};
    // Takes both sides of the boundary: 70 is converted, 71 must stay as it is.
    for (int version : {70, 71})
    {
        for (int i = 0; i < 4; ++i)
        {
            // The inputs are written again for each version, because the upgrade from 70 has
            // overwritten them.
            node->GetParameter(V::kSourceWaveType + i)->SetPendingValue(cases[i].wave << 7);
            node->GetParameter(V::kSourceShapeType + i)->SetPendingValue(cases[i].shape << 7);
            node->GetParameter(V::kSourcePhase + i)->SetPendingValue(1000);
            node->GetParameter(V::kSourceShapeAmount + i)->SetPendingValue(0);
        }
        // A small value that is neither 0 nor full scale, so both the replacement by full scale
        // and the untouched case can be told apart.
        node->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase)->SetPendingValue(5);
        node->UpgradeFromVersion(version);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(version < 71 ? cases[i].pAfter : 1000, node->GetParameter(V::kSourcePhase + i)->GetPendingValue())
                << version << " source " << i;
            EXPECT_EQ(version < 71 ? cases[i].rAfter : 0,
                      node->GetParameter(V::kSourceShapeAmount + i)->GetPendingValue())
                << version << " source " << i;
        }
        EXPECT_EQ(version < 71 ? kParameterFullScale : 5,
                  node->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase)->GetPendingValue());
    }
}

TEST_F(VectorOscillatorNodeTest, CopiesFromCurrentAndSecondGenerationNodesOnly)
{
    LoadLegacySets();
    // A current node of the same type copies everything.
    auto* same = new V(node->GetParameterChunk(), nullptr, "ov9", "Vector 9");
    same->ResetToDefaults(true);
    same->GetParameter(V::kRatio + 2)->SetIntValue(7);
    same->GetVectorXParameter()->SetValue(0.25f, false, true);
    EXPECT_TRUE(node->CopyFrom(same));
    // The copied values are pending at first; the getters below read applied values, so the
    // changes must be applied before the checks.
    preset->ApplyPendingChanges();
    node->ApplyPendingValues();
    EXPECT_EQ(7, node->GetChordRatioIndex(2));
    EXPECT_EQ(same->GetVectorXParameter()->GetValue(), node->GetVectorXParameter()->GetValue());
    same->Release();

    // Second generation: per source, the shape amount of pulse or shaped sources moves to r.
    CChunkInstance* legacy = GetParameterMetadata("Velmora")
                                 ->FindChunk("Vector Oscillator")
                                 ->CreateInstance(nullptr, "ov1", "Vector", "Vec", 0, 0, nullptr);
    ASSERT_NE(nullptr, legacy);
    ASSERT_TRUE(legacy->IsEarlierGeneration());
    // Sources 2 (type 4) and 4 (shape 5) count as shaped. Source 3 has type 5 without a shape and
    // keeps its phase, which shows that a high type number is not enough.
    const int types[4] = {0, 4, 5, 3}, shapes[4] = {0, 0, 0, 5};
    for (int j = 0; j < 4; ++j)
    {
        const std::string d = std::to_string(j + 1);
        legacy->FindParameter(("t" + d).c_str())->SetPendingValue(types[j] << 7);
        legacy->FindParameter(("g" + d).c_str())->SetPendingValue(shapes[j] << 7);
        legacy->FindParameter(("h" + d).c_str())->SetPendingValue((j + 2) << 7);
        // Each kind of parameter gets its own thousand and each source its own last digit, so a
        // value that lands in the wrong place names its origin.
        legacy->FindParameter(("p" + d).c_str())->SetPendingValue(1000 + j);
        legacy->FindParameter(("v" + d).c_str())->SetPendingValue(2000 + j);
        legacy->FindParameter(("a" + d).c_str())->SetPendingValue(3000 + j);
        legacy->FindParameter(("f" + d).c_str())->SetPendingValue(4000 + j);
        legacy->FindParameter(("n" + d).c_str())->SetPendingValue(5000 + j);
    }
    legacy->FindParameter("wi")->SetPendingValue(6000);
    legacy->FindParameter("zi")->SetPendingValue(7000);
    legacy->FindParameter("ve")->SetPendingValue(128);
    // The earlier copy may have left other amounts here; starting from 0 makes the expected 0 of
    // the unshaped sources meaningful.
    for (int j = 0; j < 4; ++j)
        node->GetParameter(V::kSourceShapeAmount + j)->SetPendingValue(0);
    EXPECT_TRUE(node->CopyFrom(legacy));
    for (int j = 0; j < 4; ++j)
    {
        // The same rule as in the version upgrade: the phase value moves as a whole, leaving 0
        // behind.
        const bool shaped = types[j] == 4 || shapes[j] > 1;
        EXPECT_EQ(shaped ? 0 : 1000 + j, node->GetParameter(V::kSourcePhase + j)->GetPendingValue()) << j;
        EXPECT_EQ(shaped ? 1000 + j : 0, node->GetParameter(V::kSourceShapeAmount + j)->GetPendingValue()) << j;
        EXPECT_EQ(2000 + j, node->GetParameter(V::kSourceLevel + j)->GetPendingValue()) << j;
        EXPECT_EQ(3000 + j, node->GetParameter(V::kSourcePan + j)->GetPendingValue()) << j;
        EXPECT_EQ(4000 + j, node->GetParameter(V::kSourceFine + j)->GetPendingValue()) << j;
        EXPECT_EQ(5000 + j, node->GetParameter(V::kSourceTone + j)->GetPendingValue()) << j;
        EXPECT_EQ(types[j] << 7, node->GetParameter(V::kSourceWaveType + j)->GetPendingValue()) << j;
        EXPECT_EQ(shapes[j] << 7, node->GetParameter(V::kSourceShapeType + j)->GetPendingValue()) << j;
        EXPECT_EQ((j + 2) << 7, node->GetParameter(V::kRatio + j)->GetPendingValue()) << j;
    }
    EXPECT_EQ(0, node->GetWaveformParameter(2)->GetPendingValue());  // the noise source: type 0
    EXPECT_EQ(6000, node->GetVectorXParameter()->GetPendingValue());
    EXPECT_EQ(7000, node->GetVectorYParameter()->GetPendingValue());
    EXPECT_EQ(128, node->GetVectorModeParameter()->GetPendingValue());
    legacy->Release();

    // First-generation nodes and other node kinds are no sources.
    CChunkInstance* first = GetParameterMetadata("VelmoraOne")
                                ->FindChunk("Vector Oscillator")
                                ->CreateInstance(nullptr, "ov1", "Vector", "Vec", 0, 0, nullptr);
    ASSERT_NE(nullptr, first);
    // A marker value: the refused copy must return false and also leave the node's parameters
    // alone, as checked on this one.
    node->GetParameter(V::kRatio)->SetPendingValue(3 << 7);
    EXPECT_FALSE(node->CopyFrom(first));
    EXPECT_EQ(3 << 7, node->GetParameter(V::kRatio)->GetPendingValue());
    first->Release();
    EXPECT_FALSE(node->CopyFrom(Layer()));
    EXPECT_FALSE(node->CopyFrom(nullptr));
}

TEST_F(VectorOscillatorNodeTest, PresetSavesReloadsAndSavesTheSameBytes)
{
    // Values are spread over different sources and kinds, so a swapped index or a parameter lost
    // in saving shows up after the reload.
    SetStep(V::kRatio + 1, 39);
    SetStep(V::kSourceWaveType + 2, 5);
    node->GetWaveformParameter(2)->SetIntValue(2);
    SetUnit(V::kSourceLevel + 3, 0.3f);
    SetUnit(V::kSourcePan + 0, 0.1f);
    SetStep(V::kSourceShapeType + 1, 16);
    SetUnit(V::kSourceShapeAmount + 3, 0.75f);
    SetUnit(V::kPositionXVector, 0.2f);
    SetUnit(V::kPositionYVector, 0.9f);
    SetStep(V::kVectorMode, 1);
    auto values = [](CChunkInstance* n) {
        std::vector<int32_t> v;
        for (int i = 0; i < n->GetParameterCount(); ++i)
            v.push_back(n->GetParameter(i)->GetValue());
        return v;
    };
    const std::vector<int32_t> before = values(node);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Changes the mode after saving, so the check for it being on can pass only if loading really
    // restores it.
    SetStep(V::kVectorMode, 0);
    ASSERT_EQ(0, Load(first));
    auto* loaded = dynamic_cast<V*>(Layer()->GetModules()->FindModule("ov1"));
    ASSERT_NE(nullptr, loaded);
    // The tests' pointer must follow the reloaded tree, because the node it held belonged to the
    // state before the load.
    node = loaded;
    const std::vector<int32_t> after = values(loaded);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i], after[i]) << loaded->GetParameter(int(i))->GetId();
    EXPECT_EQ(39, loaded->GetChordRatioIndex(1));
    EXPECT_EQ(2, loaded->GetWaveformParameter(2)->GetValue());
    EXPECT_TRUE(loaded->GetVectorModeParameter()->IsOn());
    // Comparing bytes also covers what the parameter values do not show: loading must neither add
    // to nor drop anything from what is saved.
    EXPECT_EQ(first, Save());
}
} // namespace
