// The wavetable oscillator node: its parameter list against the installed metadata, the oscillator
// accessors, main parameters, the older-version upgrade, conversions from other oscillator nodes
// and its save, reload and save round trip.
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/VL2OscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthModuleCollection.h"
#include "presettree/tests/TreeFixture.h"
#include "testsupport/TestFolders.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveTableManager.h"
#include "waves/WavetableConversion.h"

namespace
{
using W = CWavetableOscillatorChunkInstance;
using B = CBaseOscillatorChunkInstance;

// Makes a node outside any tree and sets its defaults. The caller must Release it. A failure is
// recorded here but null is still returned, so callers assert on the result before using it.
CChunkInstance* MakeOfType(int type, const char* chunk, const char* key)
{
    CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk(chunk);
    EXPECT_NE(nullptr, d) << chunk;
    CChunkInstance* node = CreateChunkInstanceOfType(type, d, nullptr, key, "Osc 1", "Osc1", 0, nullptr);
    EXPECT_NE(nullptr, node) << chunk;
    if (node)
        node->ResetToDefaults(true);
    return node;
}

// The cast passes null through, so one assert in the caller covers both a node that was not made
// and one of another class.
W* MakeNode(const char* key = "ow1")
{
    return dynamic_cast<W*>(MakeOfType(CT_WAVETABLE_OSCILLATOR, "Wavetable Oscillator", key));
}

// The node's stored form as plain bytes, so that two saves can be compared with ==.
std::vector<uint8_t> Bytes(CChunkInstance* node, const char* key)
{
    QVChunkDataParser parser;
    EXPECT_TRUE(node->WriteToParser(&parser, key));
    // The size is known once the node has written itself to the parser. The 64 spare bytes are cut
    // off again below, so they take no part in a comparison.
    std::vector<uint8_t> bytes(static_cast<size_t>(parser.GetChunkSize()) + 64);
    EXPECT_GE(parser.Serialize(bytes.data(), bytes.size(), false), 0);
    bytes.resize(static_cast<size_t>(parser.GetChunkSize()));
    return bytes;
}

// Joins each label to the key of its parameter, such as "Phase=p1", so one comparison covers the
// labels, the parameters behind them and their order. Room for 8 is enough for the longest list
// expected here, which has 5.
std::vector<std::string> Labels(CChunkInstance* node)
{
    const char* labels[8] = {};
    CParameter* parameters[8] = {};
    const int n = node->GetMainParameters(8, labels, parameters);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(labels[i]) + "=" + parameters[i]->GetId());
    return out;
}

// Raw values run 128 to a step, so step 13 is stored as 1664. The assert leaves this helper only;
// the calling test runs on after a key that is not found.
void SetStep(CChunkInstance* node, const char* key, int32_t step)
{
    CParameter* p = node->FindParameter(key);
    ASSERT_NE(nullptr, p) << key;
    p->SetPendingValue(step << 7);
    p->ApplyPendingValue();
}

// A tree with a wavetable oscillator "ow1" in the first layer.
class WavetableNodeTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
        // The key list handed over names the modules already in the layer as well as the new one.
        // The comma after each key lets the next be appended directly.
        std::string keys;
        for (int i = 0; i < modules->GetChildCount(); ++i)
            keys += std::string(modules->GetChild(i)->GetKey()) + ",";
        modules->SetItemsFromKeyList((keys + "ow1").c_str(), false);
        // The new module is looked up after the pending changes are applied, since the key list by
        // itself is just a request.
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<W*>(modules->FindChild("ow1"));
        ASSERT_NE(nullptr, node);
    }
    // Belongs to the tree, so this fixture does not release it. A test that loads a preset must
    // look it up again.
    W* node = nullptr;
};
} // namespace

TEST_F(WavetableNodeTest, RegistersItsParametersInStoredOrderAndMatchesTheMetadata)
{
    // The order matters as much as the keys: each is compared with the parameter at the same
    // index, so an insertion in the middle fails from that index on.
    const char* keys[] = {"bp", "name", "px", "py", "in1", "fo", "in2", "vt", "out", "pb", "pt", "dr",
                          "ds", "ct",   "ft", "vl", "rf",  "sn", "pq",  "oc", "sm",  "st", "ui", "a1",
                          "p1", "n1",   "wi", "g1", "nv",  "um", "mx",  "mc", "ts",  "pr", "ns", "sc",
                          "xs", "ps",   "pc", "pv", "cp",  "ip", "xt",  "w1", "r1",  "vp", "ut"};
    ASSERT_EQ(47, node->GetParameterCount());
    // The literal 47 is tested against both the node and the constant, so the two cannot drift
    // together unnoticed.
    ASSERT_EQ(47, W::kWavetableParameterCount);
    for (int i = 0; i < 47; ++i)
        EXPECT_STREQ(keys[i], node->GetParameter(i)->GetId()) << i;
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
    // Registering a second time must add nothing; the count after it shows that the list did not
    // grow to 94.
    node->RegisterParameters();
    EXPECT_EQ(47, node->GetParameterCount());

    // The node answers to its own type and to the general oscillator type, but not to that of the
    // VA oscillator.
    EXPECT_TRUE(node->IsChunkType(CT_WAVETABLE_OSCILLATOR));
    EXPECT_TRUE(node->IsChunkType(CT_OSCILLATOR));
    EXPECT_FALSE(node->IsChunkType(CT_VA_OSCILLATOR));
    EXPECT_EQ(nullptr, node->GetVintageAmountParameter());
    EXPECT_STREQ("vl", node->GetAmountParameter()->GetId());
    EXPECT_STREQ("ui", node->GetInterfaceParameter()->GetId());
    EXPECT_EQ(101, node->GetNodeNumber());
    EXPECT_EQ(CT_WAVETABLE_OSCILLATOR, node->GetChunkType());
    // The waveform parameter names wavetables of a wavetable oscillator.
    EXPECT_EQ(2, node->GetWavetableParameter()->GetResourceKind());
    EXPECT_EQ(node->GetParameter(W::kWavetable), node->GetWavetableParameter());
}

TEST_F(WavetableNodeTest, SynthModuleKeysMakeBothOscillatorNodesWithTheirShortNames)
{
    CSynthModuleCollectionChunkInstance* modules = Layer()->GetModules();
    std::string keys;
    for (int i = 0; i < modules->GetChildCount(); ++i)
        keys += std::string(modules->GetChild(i)->GetKey()) + ",";
    // The letters of a key choose the kind of node and its digit goes into the short name: "ow2"
    // makes "WT2", "on3" makes "VA3".
    modules->SetItemsFromKeyList((keys + "ow2,on3").c_str(), false);
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const struct
    {
        const char* key;
        int type;
        const char* shortName;
    } cases[] = {{"ow1", CT_WAVETABLE_OSCILLATOR, "WT1"},
                 {"ow2", CT_WAVETABLE_OSCILLATOR, "WT2"},
                 {"on3", CT_VA_OSCILLATOR, "VA3"}};
    for (const auto& c : cases)
    {
        CChunkInstance* made = modules->FindChild(c.key);
        ASSERT_NE(nullptr, made) << c.key;
        EXPECT_EQ(c.type, made->GetChunkType()) << c.key;
        EXPECT_STREQ(c.shortName, made->GetShortName()) << c.key;
    }
    // The type number is only what the node reports; the cast shows that an object of the right
    // class stands behind it.
    EXPECT_NE(nullptr, dynamic_cast<W*>(modules->FindChild("ow2")));
}

TEST_F(WavetableNodeTest, AccessorsAnswerWithTheParametersOfTheirRoles)
{
    // Some accessors take an index. The node has one parameter for each of these roles, so tone 2
    // and pan 5 still answer with "n1" and "a1".
    const struct
    {
        CParameter* answer;
        const char* key;
    } roles[] = {{node->GetShapeAmountParameter(0), "r1"}, {node->GetToneParameter(2), "n1"},
                 {node->GetPhaseParameter(0), "p1"},       {node->GetPanParameter(5), "a1"},
                 {node->GetToneSpreadParameter(), "ts"},    {node->GetPhaseSpreadParameter(), "pr"},
                 {node->GetPanSpreadParameter(), "ps"},     {node->GetDetuneSpreadParameter(), "ns"},
                 {node->GetDetuneCurveParameter(), "sc"},   {node->GetMixParameter(), "mx"},
                 {node->GetPanCurveParameter(), "pc"},      {node->GetMixCurveParameter(), "mc"}};
    for (const auto& r : roles)
        EXPECT_EQ(node->FindParameter(r.key), r.answer) << r.key;
    // Roles this node has no parameter for answer null, which callers have to expect.
    EXPECT_EQ(nullptr, node->GetDetuneParameter(0));
    EXPECT_EQ(nullptr, node->GetSourceLevelParameter(0));

    SetStep(node, "g1", 13);
    SetStep(node, "nv", 15);
    EXPECT_EQ(13, node->GetShapeType(0));
    // The count is the stored step itself, with nothing added: step 15 reads as 15.
    EXPECT_EQ(15, node->GetUnisonCount());

    // Chord intervals cycle through the chord; an interval s plays ChordRatio[32 + s].
    const struct
    {
        int mode;
        std::vector<int> indexes;
    } chords[] = {
        {0, {1, 1, 1, 1, 1}},           {1, {1, 39, 1, 39, 1}},      {2, {1, 44, 1, 44, 1}},
        {3, {1, 44, 56, 1, 44}},        {4, {1, 44, 56, 68, 1}},     {5, {1, 36, 39, 1, 36}},
        {6, {1, 36, 39, 41, 1}},        {7, {1, 36, 39, 43, 1}},
    };
    for (const auto& c : chords)
    {
        SetStep(node, "um", c.mode);
        std::vector<int> got;
        // Five voices are enough to see the longest chord here, four notes, wrap round once.
        for (int u = 0; u < 5; ++u)
            got.push_back(node->GetChordRatioIndex(u));
        EXPECT_EQ(c.indexes, got) << c.mode;
        // Voice 15 of a three-note chord takes interval 15 mod 3 = 0.
        if (c.mode == 5)
        {
            EXPECT_EQ(1, node->GetChordRatioIndex(15));
        }
    }

    // Walks the whole parameter list rather than the eight expected keys, so a parameter wrongly
    // reported as a display parameter fails too.
    for (int i = 0; i < W::kWavetableParameterCount; ++i)
    {
        const std::string key = node->GetParameter(i)->GetId();
        const bool display =
            key == "p1" || key == "n1" || key == "wi" || key == "g1" || key == "ip" || key == "xt" || key == "w1" ||
            key == "r1";
        EXPECT_EQ(display, node->IsDisplayParameter(i)) << key;
    }
}

TEST_F(WavetableNodeTest, MainParametersFollowShapeTypeAndUnison)
{
    using V = std::vector<std::string>;
    // The list for shape types without an amount of their own. For the others tested here the
    // amount "r1" appears under a name that fits the type, and the phase drops out.
    const V plain = {"WaveIndex=wi", "Phase=p1", "Volume=vl"};
    // A unison step above 0 puts the two spreads ahead of what closes the list: before "Phase" in
    // the plain case, straight before "Volume" where the phase is gone. The shape types sit at or
    // near the borders between Bend (8), Sync (9, 13), PW (14, 15) and Bits (16).
    const struct
    {
        int shape, unison;
        V labels;
    } cases[] = {
        {0, 0, plain},
        {5, 0, plain},
        {0, 3, {"WaveIndex=wi", "UnisonSpread=ns", "PanSpread=ps", "Phase=p1", "Volume=vl"}},
        {6, 0, {"WaveIndex=wi", "Bend=r1", "Volume=vl"}},
        {8, 0, {"WaveIndex=wi", "Bend=r1", "Volume=vl"}},
        {9, 1, {"WaveIndex=wi", "Sync=r1", "UnisonSpread=ns", "PanSpread=ps", "Volume=vl"}},
        {13, 0, {"WaveIndex=wi", "Sync=r1", "Volume=vl"}},
        {14, 0, {"WaveIndex=wi", "PW=r1", "Volume=vl"}},
        {15, 2, {"WaveIndex=wi", "PW=r1", "UnisonSpread=ns", "PanSpread=ps", "Volume=vl"}},
        {16, 0, {"WaveIndex=wi", "Bits=r1", "Volume=vl"}},
    };
    for (const auto& c : cases)
    {
        SetStep(node, "g1", c.shape);
        SetStep(node, "nv", c.unison);
        EXPECT_EQ(c.labels, Labels(node)) << c.shape << " " << c.unison;
        // Asked again, the list is rebuilt, not appended to.
        EXPECT_EQ(c.labels, Labels(node)) << c.shape << " " << c.unison;
    }
    // A short list asks for fewer.
    SetStep(node, "g1", 0);
    SetStep(node, "nv", 0);
    const char* labels[2] = {};
    // Without the limit this state would give three entries. The parameter array may be null when
    // just the labels are wanted.
    EXPECT_EQ(2, node->GetMainParameters(2, labels, nullptr));
    EXPECT_STREQ("Phase", labels[1]);
}

TEST_F(WavetableNodeTest, OlderVersionsMoveShapeAmountOutOfThePhase)
{
    // The upgrade works on pending values, so the test sets and reads those and applies nothing.
    auto pending = [&](const char* key) { return node->FindParameter(key)->GetPendingValue(); };
    auto set = [&](const char* key, int32_t v) { node->FindParameter(key)->SetPendingValue(v); };
    char p1Path[33] = "", r1Path[33] = "";
    GetParameterIdPath(node->FindParameter("p1"), p1Path, sizeof(p1Path));
    GetParameterIdPath(node->FindParameter("r1"), r1Path, sizeof(r1Path));
    // Versions below 71 are changed, 71 and above are left alone. The random phase turns into a
    // switch for every shape type in those older versions: 3 and 1 become 16256, 0 and -5 become
    // 0, while 5 in version 71 stays 5.
    const struct
    {
        int version;
        int shape;
        int32_t phase, randomPhase;
        int32_t wantPhase, wantShape, wantRandom;
        bool renamed;
    } cases[] = {
        // 0.4 of the phase becomes the shape amount of shape types above 1.
        {70, 2, 6502, 0, 0, 6502, 0, true},
        {70, 16, 100, 3, 0, 100, 16256, true},
        {52, 9, 16256, -5, 0, 16256, 0, true},
        // Shape types 0 and 1 keep their phase.
        {70, 1, 6502, 1, 6502, 77, 16256, false},
        {70, 0, 6502, 0, 6502, 77, 0, false},
        // Current versions pass unchanged.
        {71, 2, 6502, 5, 6502, 77, 5, false},
        {72, 9, 100, 0, 100, 77, 0, false},
    };
    for (const auto& c : cases)
    {
        // Renames pile up in the root across calls, so they are cleared for each case to make the
        // expected count 1 or 0.
        root->ClearParameterRenames();
        set("g1", c.shape << 7);
        set("p1", c.phase);
        set("r1", 77);
        set("rf", c.randomPhase);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.wantPhase, pending("p1")) << c.version << " " << c.shape;
        EXPECT_EQ(c.wantShape, pending("r1")) << c.version << " " << c.shape;
        EXPECT_EQ(c.wantRandom, pending("rf")) << c.version << " " << c.shape;
        EXPECT_EQ(c.renamed ? 1 : 0, root->GetRenameCount()) << c.version << " " << c.shape;
        // Routings and automation aimed at the phase reach the shape amount.
        const char* target = root->LookupParameterRename(p1Path);
        if (c.renamed)
        {
            ASSERT_NE(nullptr, target);
            EXPECT_STREQ(r1Path, target);
        }
    }
    root->ClearParameterRenames();
}

TEST_F(WavetableNodeTest, SavesReloadsAndSavesTheSameBytes)
{
    W* first = MakeNode("ow2");
    ASSERT_NE(nullptr, first);
    // Gives the node's own parameters values that tell them apart. 7 and 100 share no factor, so
    // no two indexes here yield the same number: 20 gives 40, 21 gives 47. A swap of two
    // parameters on the way would therefore show. The waveform parameter is left out, as it names
    // a resource.
    for (int i = B::kBaseParameterCount; i < W::kWavetableParameterCount; ++i)
        if (i != W::kWavetable)
            first->GetParameter(i)->SetIntValue((i * 7) % 100);
    const std::vector<uint8_t> saved = Bytes(first, "ow2");

    QVChunkDataParser parser;
    ASSERT_GE(parser.Parse(saved.data(), saved.size(), false, false), 0);
    W* second = MakeNode("ow2");
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(second->ReadFromParser(&parser, kCurrentPresetVersion, 2, "ow2"));
    // Values that were read are pending until applied, and the comparison below uses the current
    // ones.
    second->ApplyPendingValues();
    for (int i = 0; i < first->GetParameterCount(); ++i)
        EXPECT_EQ(first->GetParameter(i)->GetValue(), second->GetParameter(i)->GetValue()) << i;
    // Equal values could still be written differently, so the second save is compared byte for
    // byte as well.
    EXPECT_EQ(saved, Bytes(second, "ow2"));
    second->Release();
    first->Release();

    // The same through a whole preset, with the node in its layer.
    const struct
    {
        const char* key;
        int32_t raw;
    } values[] = {{"wi", 9000}, {"g1", 15 << 7}, {"nv", 3 << 7}, {"um", 5 << 7}, {"xt", 0},
                  {"r1", 4321}, {"xs", 1234},    {"ut", 128},    {"a1", 6000},   {"n1", 5000}};
    for (const auto& v : values)
    {
        node->FindParameter(v.key)->SetPendingValue(v.raw);
        node->FindParameter(v.key)->ApplyPendingValue();
    }
    const std::vector<uint8_t> whole = Save();
    ASSERT_FALSE(whole.empty());
    // Takes the node away from the saved values first, so that a Load which did nothing would be
    // noticed.
    node->ResetToDefaults(true);
    ASSERT_EQ(0, Load(whole));
    // The pointer from before the load is not used again, as loading can replace the nodes of the
    // tree.
    node = dynamic_cast<W*>(Layer()->GetModules()->FindChild("ow1"));
    ASSERT_NE(nullptr, node);
    for (const auto& v : values)
        EXPECT_EQ(v.raw, node->FindParameter(v.key)->GetValue()) << v.key;
    EXPECT_EQ(whole, Save());
}

// ---- Conversions ----------------------------------------------------------------------------

namespace
{
// The tree with a wave library of four sines, as the engine enters it.
class WavetableCopyTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        SetWaveTableManager(&library);
        for (int h = 1; h <= 4; ++h)
        {
            // Waves 1 to 4 are sines of the matching harmonic at level 0.3, so the sources have
            // something to play when a conversion renders them.
            std::vector<float> s(2048);
            for (int i = 0; i < 2048; ++i)
                s[size_t(i)] = static_cast<float>(0.3 * std::sin(6.283185307179586 * h * i / 2048));
            auto* w = new CSingleCycleWaveform(&library, s.data());
            w->BuildBandTables(49);
            library.AddSingleCycleWaveform(w);
        }
        // The number of keyframes is shared by the whole process. 16 instead of the 64 that
        // TearDown puts back keeps the rendering short.
        SetWavetableConversionKeyframes(16);
    }
    void TearDown() override
    {
        // Every converted wavetable is freed once its nodes are gone.
        CWaveformParameter::DeleteUnusedEmbeddedResources();
        // A count above 0 means that some node of the test still holds its converted wavetable.
        // The clean-up runs while the library is still installed.
        EXPECT_EQ(0, CWaveformParameter::GetEmbeddedResourceCount());
        SetWavetableConversionKeyframes(64);
        SetWaveTableManager(nullptr);
        treetest::TreeTest::TearDown();
    }
    CWaveTableManager library;
};
} // namespace

TEST_F(WavetableCopyTest, CurrentOscillatorsBecomeANewWavetable)
{
    // The wavetable gets as many frames as there are keyframes. With more than two the movement of
    // the shape is in the frames, so the node's own shape settings go neutral; with two they stay
    // in use.
    const struct
    {
        int type;
        const char* chunk;
        int keyframes;
        int frames;
        bool plain;  // more than two frames: shape off, phase 0, full tone
    } cases[] = {
        {CT_BASIC_OSCILLATOR, "Basic Oscillator", 16, 16, true},
        {CT_VA_OSCILLATOR, "VA Oscillator", 16, 16, true},
        {CT_VA_OSCILLATOR, "VA Oscillator", 2, 2, false},
        {CT_VECTOR_OSCILLATOR, "Vector Oscillator", 3, 3, true},
    };
    for (const auto& c : cases)
    {
        SetWavetableConversionKeyframes(c.keyframes);
        CChunkInstance* source = MakeOfType(c.type, c.chunk, "o1");
        ASSERT_NE(nullptr, source);
        SetStep(source, "ct", 70);
        SetStep(source, "sn", 1);
        W* node = MakeNode();
        ASSERT_NE(nullptr, node);
        // Values that are not neutral, so the test can tell a reset (0 and 16256) from settings
        // that were kept (9 and 2000).
        SetStep(node, "g1", 9);
        node->FindParameter("p1")->SetPendingValue(3000);
        node->FindParameter("n1")->SetPendingValue(2000);
        EXPECT_TRUE(node->CopyFrom(source)) << c.chunk;
        // CopyFrom leaves its results pending; the reads below look at current values.
        node->ApplyPendingValues();
        // The shared values come over by key.
        EXPECT_EQ(70 << 7, node->FindParameter("ct")->GetValue()) << c.chunk;
        EXPECT_EQ(1 << 7, node->FindParameter("sn")->GetValue()) << c.chunk;
        auto* table = dynamic_cast<CVelmoraWavetable*>(node->GetWavetableParameter()->GetResource());
        ASSERT_NE(nullptr, table) << c.chunk;
        EXPECT_EQ(kResourceWavetable, table->GetKind());
        EXPECT_STREQ("Custom Wavetable", table->GetName());
        EXPECT_EQ(c.frames, table->GetFrameCount()) << c.chunk;
        // Held by the node's waveform parameter, one reference for each of its halves.
        EXPECT_EQ(2, table->GetReferenceCount()) << c.chunk;
        // Otherwise the values come from the source where it has them (the VA node's "p1").
        EXPECT_EQ(c.plain ? 0 : 9, node->FindParameter("g1")->GetIntValue()) << c.chunk;
        EXPECT_EQ(c.plain ? 0 : source->FindParameter("p1")->GetValue(), node->FindParameter("p1")->GetValue())
            << c.chunk;
        EXPECT_EQ(c.plain ? 16256 : 2000, node->FindParameter("n1")->GetValue()) << c.chunk;
        node->Release();
        // The table outlives its last reference, so reading the count is still valid here. It is
        // freed by DeleteUnusedEmbeddedResources in TearDown.
        EXPECT_EQ(0, table->GetReferenceCount()) << c.chunk;
        source->Release();
    }
}

TEST_F(WavetableCopyTest, SameTypeCopiesAndOtherNodesAreRefused)
{
    W* a = MakeNode("ow1");
    W* b = MakeNode("ow2");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    SetStep(a, "g1", 12);
    a->FindParameter("wi")->SetPendingValue(5555);
    a->FindParameter("wi")->ApplyPendingValue();
    // Both nodes are of the same type, so this is a plain copy of values, and the resource
    // compared below is the same pointer.
    EXPECT_TRUE(b->CopyFrom(a));
    b->ApplyPendingValues();
    EXPECT_EQ(12, b->GetShapeType(0));
    EXPECT_EQ(5555, b->FindParameter("wi")->GetValue());
    // No conversion between wavetable nodes.
    EXPECT_EQ(a->GetWavetableParameter()->GetResource(), b->GetWavetableParameter()->GetResource());

    // Three sources that must be refused: a layer, which is no oscillator, the node itself, and
    // null.
    EXPECT_FALSE(b->CopyFrom(Layer()));
    EXPECT_FALSE(b->CopyFrom(b));
    EXPECT_FALSE(b->CopyFrom(nullptr));
    b->Release();
    a->Release();
}

TEST_F(WavetableCopyTest, WithoutAWaveLibraryTheWavetableStays)
{
    SetWaveTableManager(nullptr);
    CChunkInstance* source = MakeOfType(CT_BASIC_OSCILLATOR, "Basic Oscillator", "o1");
    W* node = MakeNode();
    ASSERT_NE(nullptr, source);
    ASSERT_NE(nullptr, node);
    SetStep(source, "g1", 9);
    // The copy still counts as done without a library: the values come over and just the rendering
    // is left out.
    EXPECT_TRUE(node->CopyFrom(source));
    node->ApplyPendingValues();
    EXPECT_EQ(nullptr, node->GetWavetableParameter()->GetResource());
    // The shape stays as copied. It is reset to 0 only when a new wavetable has taken it in, as in
    // the conversion test above.
    EXPECT_EQ(9, node->GetShapeType(0));
    node->Release();
    source->Release();
    // Puts back what SetUp installed, so TearDown starts from the state it expects.
    SetWaveTableManager(&library);
}

// ---- Second-generation oscillators ----------------------------------------------------------

namespace
{
// The importer of a second-generation preset: records which legacy parameter became which.
class CRenameRecorder : public CContainerChunkInstance, public IParameterRenameRecord
{
public:
    CRenameRecorder() : CContainerChunkInstance(nullptr, CT_UNKNOWN, 0, nullptr, "vl2", "Import", "Import", 0, -1, -1, 0, nullptr) {}
    // Kept in order and with repeats, so a test can compare the complete sequence of calls.
    void AddParameterRename(CParameter* legacy, CParameter* current) override
    {
        renames.push_back(std::string(legacy->GetId()) + ">" + current->GetId());
    }
    std::vector<std::string> renames;
};

// A "Velmora" description of the second-generation oscillator, with the keys its node registers.
void WriteSecondGenerationMetadata(const std::string& path)
{
    // The stream closes when the function returns, so the file is complete before the fixture
    // loads it.
    std::ofstream xml(path);
    xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
           "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Oscillator\">\n";
    auto add = [&](const std::string& id, const char* type) {
        xml << "<Parameter id=\"" << id << "\" name=\"" << id << "\" type=\"" << type << "\" defaultValue=\"0\""
            << (std::string(type) == "waveform" ? " waveTypeParameter=\"tp\"" : "") << "/>\n";
    };
    // Adds a numbered family of parameters: 'h' gives "h1" to "h8".
    auto eight = [&](char letter, const char* type) {
        for (int i = 1; i <= 8; ++i)
            add(std::string(1, letter) + char('0' + i), type);
    };
    for (const char* id : {"bp", "tp", "nv"})
        add(id, "continuous");
    for (const char* id : {"pb", "pt", "ps", "vl", "ct"})
        add(id, "modulateable");
    add("sn", "continuous");
    eight('h', "continuous");
    eight('t', "continuous");
    eight('v', "modulateable");
    eight('a', "modulateable");
    eight('p', "modulateable");
    eight('o', "continuous");
    eight('n', "modulateable");
    add("rf", "continuous");
    eight('f', "modulateable");
    add("wi", "modulateable");
    add("zi", "modulateable");
    add("nw", "continuous");
    char key[8];
    // The 256 waveform keys are formatted by the node class itself, so the description cannot
    // disagree with what the node looks up.
    for (int p = 1; p <= 256; ++p)
    {
        CVL2OscillatorChunkInstance::FormatWaveformKey(p, key);
        add(key, "waveform");
    }
    for (const char* id : {"dr", "ds", "ft"})
        add(id, "modulateable");
    add("ve", "continuous");
    eight('g', "continuous");
    for (const char* id : {"ts", "pr", "ns", "xs", "mx", "sc"})
        add(id, "modulateable");
    for (const char* id : {"vm", "vt", "fm", "fo", "pg", "vp", "pq"})
        add(id, "continuous");
    xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
}

class WavetableSecondGenerationTest : public WavetableCopyTest
{
protected:
    void SetUp() override
    {
        WavetableCopyTest::SetUp();
        const std::string path = (testsupport::FreshTestFolder("metadata") / "Velmora.xml").string();
        WriteSecondGenerationMetadata(path);
        // Loaded under its own name, next to the "Velmora3" description that the new nodes are
        // built from. The generation of a node follows from the description it was made with.
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "Velmora"));
        description = GetParameterMetadata("Velmora")->FindChunk("Oscillator");
        ASSERT_NE(nullptr, description);
        importer = new CRenameRecorder();
    }
    void TearDown() override
    {
        // Tests release their legacy nodes before this, so the importer is still there as their
        // parent for as long as they live.
        importer->Release();
        WavetableCopyTest::TearDown();
    }
    // The importer is the parent, which is how the renames of a conversion end up in its list. The
    // caller releases the node.
    CVL2OscillatorChunkInstance* MakeLegacy()
    {
        auto* legacy = new CVL2OscillatorChunkInstance(description, importer, "o1", "Osc 1", "Osc1", 0);
        legacy->SetParent(importer);
        legacy->ResetToDefaults(true);
        return legacy;
    }
    // Sets a value without applying it. The conversion is expected to pick these up, so it reads
    // the pending values of the legacy node.
    static void Pend(CChunkInstance* node, const char* key, int32_t v) { node->FindParameter(key)->SetPendingValue(v); }

    CParameterChunk* description = nullptr;
    CRenameRecorder* importer = nullptr;
};
} // namespace

TEST_F(WavetableSecondGenerationTest, ValuesRenamesAndFixedSettingsComeOver)
{
    const struct
    {
        int32_t type, shape, unison, harmonic;
        // True for legacy type 4 and for shape types above 1: there the old phase parameter held
        // the shape amount, so it moves to "r1" and the new phase starts at 0.
        bool phaseIsShape;
        // One semitone is 128 and an octave 1536. Harmonic 3 gives log2(3) * 1536 = 2434, harmonic
        // 39 gives (39 - 32) * 128 = 896, and 0 and 1 add nothing.
        int32_t coarseRaise;  // harmonics: log2(harmonic) octaves of 1536; above 32: semitones
        // True where unison is 0: the oscillator's own level is multiplied into the volume, 12000
        // * 8192 >> 14 = 6000. With unison on, the volume stays 12000.
        bool levelProduct;
    } cases[] = {
        {0, 0, 0, 1, false, 0, true},
        {4, 0, 2, 2, true, 1536, false},
        {0, 2, 0, 4, true, 3072, true},
        {0, 1, 5, 3, false, 2434, false},
        {0, 16, 0, 0, true, 0, true},
        {0, 0, 1, 39, false, 7 * 128, false},
    };
    for (const auto& c : cases)
    {
        // One importer serves all the cases, so its list has to start empty for each.
        importer->renames.clear();
        CVL2OscillatorChunkInstance* legacy = MakeLegacy();
        Pend(legacy, "t1", c.type << 7);
        Pend(legacy, "g1", c.shape << 7);
        Pend(legacy, "nv", c.unison << 7);
        Pend(legacy, "h1", c.harmonic << 7);
        Pend(legacy, "p1", 3333);
        Pend(legacy, "vl", 12000);
        Pend(legacy, "v1", 8192);
        Pend(legacy, "ct", 7000);
        Pend(legacy, "rf", 1);
        Pend(legacy, "wi", 4444);
        Pend(legacy, "mx", 5555);
        Pend(legacy, "bp", 0);
        legacy->FindParameter("w1")->SetPendingValue(1);
        W* node = MakeNode();
        ASSERT_NE(nullptr, node);
        // Set away from the expected results, so the fixed values below can only come from the
        // conversion.
        node->FindParameter("oc")->SetPendingValue(100);
        node->FindParameter("sm")->SetPendingValue(700);
        node->FindParameter("st")->SetPendingValue(128);
        node->FindParameter("um")->SetPendingValue(3 << 7);
        EXPECT_TRUE(node->CopyFrom(legacy));
        auto pending = [&](const char* key) { return node->FindParameter(key)->GetPendingValue(); };
        const std::string at = std::to_string(c.type) + "/" + std::to_string(c.shape);
        EXPECT_EQ(c.phaseIsShape ? 3333 : 0, pending("r1")) << at;
        EXPECT_EQ(c.phaseIsShape ? 0 : 3333, pending("p1")) << at;
        // The legacy coarse tune, raised once.
        EXPECT_EQ(7000 + c.coarseRaise, pending("ct")) << at;
        EXPECT_EQ(c.levelProduct ? (12000 * 8192) >> 14 : 12000, pending("vl")) << at;
        EXPECT_EQ(c.shape << 7, pending("g1")) << at;
        EXPECT_EQ(c.unison << 7, pending("nv")) << at;
        EXPECT_EQ(5555, pending("mx")) << at;
        EXPECT_EQ(4444, pending("wi")) << at;
        // The random phase becomes a switch here too: the legacy value 1 turns into full scale.
        EXPECT_EQ(16256, pending("rf")) << at;
        // Fixed settings, and the common close.
        const struct
        {
            const char* key;
            int32_t value;
        } fixed[] = {{"mc", 16256}, {"pc", 8192}, {"pv", 0}, {"cp", 0}, {"um", 0},
                     {"oc", 8192},  {"sm", 0},    {"st", 0}};
        for (const auto& f : fixed)
            EXPECT_EQ(f.value, pending(f.key)) << at << " " << f.key;
        // The exact order of the calls is part of the expectation. Two legacy parameters can lead
        // to one new one: "vl" and "v1" both go to the volume, "ft" and "f1" both to the fine
        // tune. Only the first entry depends on the case.
        const std::vector<std::string> renames = {c.phaseIsShape ? "p1>r1" : "p1>p1", "vl>vl", "ct>ct", "ft>ft",
                                                  "pt>pt", "pb>pb", "dr>dr", "ds>ds", "v1>vl", "f1>ft", "a1>a1",
                                                  "n1>n1", "mx>mx", "ts>ts", "pr>pr", "ns>ns", "sc>sc",
                                                  "ps>ps", "wi>wi"};
        EXPECT_EQ(renames, importer->renames) << at;
        // The legacy waveform names no wavetable: a new one is rendered from the node.
        auto* table = dynamic_cast<CVelmoraWavetable*>(node->GetWavetableParameter()->GetWavetable());
        ASSERT_NE(nullptr, table) << at;
        // One reference, not two as in the test of current oscillators, because nothing has been
        // applied and just the pending half of the parameter holds the table.
        EXPECT_EQ(1, table->GetReferenceCount()) << at;
        EXPECT_EQ(kCurrentPresetVersion, table->GetVersion());
        node->Release();
        legacy->Release();
    }
}

TEST_F(WavetableSecondGenerationTest, ALegacyWavetableIsSharedNotRebuilt)
{
    // Lives on the stack, so both nodes must have let go of it before the test ends; the last
    // expectation confirms that.
    CVelmoraWavetable shared(&library, 1, 2);
    CVL2OscillatorChunkInstance* legacy = MakeLegacy();
    legacy->GetWaveformParameter(0)->SetPendingResource(&shared, true);
    W* node = MakeNode();
    ASSERT_NE(nullptr, node);
    EXPECT_TRUE(node->CopyFrom(legacy));
    EXPECT_EQ(&shared, node->GetWavetableParameter()->GetWavetable());
    // One reference from the legacy waveform parameter and one from the new node, both still
    // pending.
    EXPECT_EQ(2, shared.GetReferenceCount());
    node->Release();
    legacy->Release();
    EXPECT_EQ(0, shared.GetReferenceCount());
}

TEST_F(WavetableSecondGenerationTest, FirstGenerationSourcesGetTheCommonClose)
{
    // A "VelmoraOne" oscillator description: the import runs its shared close only.
    const std::string path = (testsupport::FreshTestFolder("metadata1") / "VelmoraOne.xml").string();
    {
        // The inner block closes the stream, so the whole description is on disk before it is
        // loaded.
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"60\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Oscillator\">\n"
               "<Parameter id=\"bp\" name=\"bp\" type=\"continuous\" defaultValue=\"0\"/>\n"
               "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
    }
    ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "VelmoraOne"));
    CParameterChunk* first = GetParameterMetadata("VelmoraOne")->FindChunk("Oscillator");
    ASSERT_NE(nullptr, first);
    // A plain container is enough as a source: this path depends on its type and the generation of
    // its description, and "bp" is the one parameter described.
    auto* legacy = new CContainerChunkInstance(first, CT_OSCILLATOR, 2, nullptr, "o1", "Osc 1", "Osc1", 0, -1, -1, 0,
                                               nullptr);
    ASSERT_EQ(CChunkInstance::kFirstGeneration, legacy->GetMetadataGeneration());
    W* node = MakeNode();
    ASSERT_NE(nullptr, node);
    node->FindParameter("oc")->SetPendingValue(100);
    node->FindParameter("st")->SetPendingValue(128);
    EXPECT_TRUE(node->CopyFrom(legacy));
    // The same end values as in the list of fixed settings for the second generation, reached here
    // from a source that offers neither parameter.
    EXPECT_EQ(8192, node->FindParameter("oc")->GetPendingValue());
    EXPECT_EQ(0, node->FindParameter("st")->GetPendingValue());
    node->Release();
    legacy->Release();
}
