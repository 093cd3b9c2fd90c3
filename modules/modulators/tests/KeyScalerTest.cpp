// The key scaler: its curve table against a slow reference drawn from the steps, bit for bit,
// the flat, short and bipolar curves, the block's input mapping, bypass, the earlier-generation
// import and the table's publication.
#include "modules/modulators/KeyScaler.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "presettree/tests/TreeFixture.h"
#include "foundation/tests/FilesTestSupport.h"
#include "presettree/tests/KeyListNode.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using K = CKeyScalerChunkInstance;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

int32_t Trunc(double x) { return (x > -2147483649.0 && x < 2147483648.0) ? static_cast<int32_t>(x) : INT32_MIN; }

struct SSeg
{
    int32_t l, i, f, s;
};

// The curve written from the steps: segments laid end to end from 0, each over its length.
std::vector<float> ReferenceCurve(const std::vector<SSeg>& segs, int ns)
{
    std::vector<float> t(128);
    const int count = ns + 1;
    auto N = [](int32_t v) { return static_cast<float>(v) / 16256.0f; };
    int s = 0;
    while (s < count && segs[size_t(s)].l == 0)
        ++s;
    if (s == count)
    {
        for (float& x : t)
            x = 1.0f;
        return t;
    }
    float c = N(segs[size_t(s)].l), d = 1.0f / c, sum = 0.0f;
    for (int j = 0; j < 128; ++j)
    {
        const float e = N(segs[size_t(s)].i), f = N(segs[size_t(s)].f), g = N(segs[size_t(s)].s);
        int32_t h = Trunc(d * sum * 262144.0f);
        h = h < 0 ? 0 : (h > 262143 ? 262143 : h);
        const int32_t m = Trunc((g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g)) * 4095.0f);
        const float* A = ModulationCurveSet[m >> 8];
        const float* B = ModulationCurveSet[(m >> 8) + 1];
        const int entry = h >> 8;
        const float tt = static_cast<float>(h & 255) / 256.0f;
        const float a = A[entry] + (A[entry + 1] - A[entry]) * tt;
        const float b = B[entry] + (B[entry + 1] - B[entry]) * tt;
        const float u = a * (f - e) + e, w = b * (f - e) + e;
        t[size_t(j)] = u + (w - u) * static_cast<float>(m & 255) / 256.0f;
        sum = sum + 1.0f / 127.0f;
        bool ended = false;
        while (sum >= c)
        {
            int next = s + 1;
            while (next < count && segs[size_t(next)].l == 0)
                ++next;
            if (next == count)
            {
                for (int k = j + 1; k < 128; ++k)
                    t[size_t(k)] = t[size_t(j)];
                ended = true;
                break;
            }
            sum = sum - c;
            s = next;
            c = N(segs[size_t(s)].l);
            d = 1.0f / c;
        }
        if (ended)
            break;
    }
    t[127] = t[126];
    return t;
}

class KeyScalerTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,ks1", false);
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<K*>(Layer()->GetSources()->FindChild("ks1"));
        ASSERT_NE(nullptr, node);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
    }
    void TearDown() override
    {
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    // Sets the segments and "ns" as a preset load does, then applies.
    void SetCurve(const std::vector<SSeg>& segs, int ns)
    {
        for (int i = 0; i < K::kSegmentCount; ++i)
        {
            const SSeg s = i < int(segs.size()) ? segs[size_t(i)] : SSeg{0, 0, 0, 8192};
            const int32_t v[4] = {s.l, s.i, s.f, s.s};
            for (int k = 0; k < 4; ++k)
                node->GetSegment(i, k)->SetPendingValue(v[k]);
        }
        node->GetParameter(K::kLastSegment)->SetPendingValue(ns * 128);
        node->ApplyPendingValues();
    }
    std::vector<float> Table() const { return std::vector<float>(node->GetCurveTable(), node->GetCurveTable() + 128); }

    K* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
};

TEST_F(KeyScalerTest, CurveTableMatchesTheStepsBitForBit)
{
    struct SCase
    {
        const char* name;
        int ns;
        std::vector<SSeg> segs;
    } cases[] = {
        {"one straight rise", 0, {{16256, 0, 16256, 8192}}},
        {"curved fall", 0, {{16256, 16256, 0, 3000}}},
        {"three segments", 2, {{5000, 0, 16000, 0}, {6000, 16000, 4000, 16256}, {5256, 4000, 9000, 12000}}},
        {"zero-length gaps", 4, {{0, 0, 0, 0}, {4000, 2000, 9000, 6000}, {0, 1, 2, 3}, {9000, 9000, 100, 10000}, {3256, 100, 16256, 8192}}},
        {"short of the axis", 1, {{3000, 0, 8000, 8192}, {2000, 8000, 12000, 14000}}},
        {"longer than the axis", 1, {{12000, 0, 16256, 5000}, {12000, 16256, 0, 5000}}},
        {"tiny segments", 5, {{40, 0, 16256, 8192}, {40, 16256, 0, 8192}, {40, 0, 16256, 8192}, {40, 16256, 0, 8192}, {40, 0, 16256, 8192}, {16000, 3000, 3000, 8192}}},
        {"curve values past full scale", 0, {{16256, 1000, 15000, 40000}}},
        {"negative length", 1, {{-500, 0, 16256, 8192}, {10000, 3000, 13000, 8192}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetCurve(c.segs, c.ns);
        std::vector<SSeg> all = c.segs;
        all.resize(32, SSeg{0, 0, 0, 8192});
        const std::vector<float> want = ReferenceCurve(all, c.ns);
        const std::vector<float> got = Table();
        for (int j = 0; j < 128; ++j)
            EXPECT_EQ(Bits(want[size_t(j)]), Bits(got[size_t(j)])) << "entry " << j << ": " << got[size_t(j)] << " want " << want[size_t(j)];
    }
}

// The flat, short and bipolar curves, read the way a voice reads them.
TEST_F(KeyScalerTest, FlatShortAndBipolarCurves)
{
    CMidiLayer layer(0, Layer());
    CComplexMidiSynth voice(kRate, nullptr, instance.get(), &layer, 0, 0);
    CKeyScaler scaler(node, kRate, nullptr, instance.get(), &layer, &voice);
    float* key = voice.GetSourceValue(CComplexMidiSynth::kSourceKeyTrack);
    node->GetParameter(K::kSource)->SetIntValue(CComplexMidiSynth::kSourceKeyTrack + 1);
    auto at = [&](float x) {
        *key = x;
        scaler.RenderBlock();
        return scaler.GetOwnValue();
    };

    // Flat: every length 0 gives 1.0 everywhere.
    SetCurve({{0, 0, 0, 8192}, {0, 3000, 9000, 8192}}, 1);
    for (float x : {0.0f, 0.3f, 0.77f, 1.0f})
        EXPECT_EQ(1.0f, at(x)) << x;

    // Short: a rise over the first 0.4 of the axis, then the last computed value.
    SetCurve({{Trunc(0.4 * 16256), 0, 16256, 8192}}, 0);
    const std::vector<float> t = Table();
    EXPECT_NEAR(0.0f, at(0.0f), 1e-6f);
    EXPECT_NEAR(0.5f, at(0.2f), 0.02f);
    const float last = t[127];
    EXPECT_GT(last, 0.97f);
    EXPECT_LT(last, 1.0f);
    for (float x : {0.5f, 0.75f, 1.0f})
        EXPECT_EQ(last, at(x)) << x;
    for (int j = 52; j < 128; ++j)
        EXPECT_EQ(last, t[size_t(j)]) << j;

    // Bipolar: 0-1 onto -1..1, and the range follows.
    SetCurve({{16256, 0, 16256, 8192}}, 0);
    node->GetParameter(K::kBipolar)->SetIntValue(1);
    EXPECT_NEAR(-1.0f, at(0.0f), 1e-6f);
    EXPECT_NEAR(0.0f, at(0.5f), 0.02f);
    // The table's last entry repeats the one before it.
    EXPECT_EQ(2.0f * Table()[126] - 1.0f, at(1.0f));
    EXPECT_GT(at(1.0f), 0.98f);
    float lo = 0, hi = 0;
    scaler.GetRange(&lo, &hi);
    EXPECT_EQ(-1.0f, lo);
    EXPECT_EQ(1.0f, hi);
    node->GetParameter(K::kBipolar)->SetIntValue(0);
    scaler.GetRange(&lo, &hi);
    EXPECT_EQ(0.0f, lo);
    // The lookup interpolates between entries; the top of the axis reads entry 127 itself.
    *key = 37.5f / 127.0f;
    scaler.RenderBlock();
    const int32_t a = Trunc(*key * 16256.0f);
    const std::vector<float> u = Table();
    const size_t e = size_t(a >> 7);
    EXPECT_EQ(Bits(u[e] + (u[e + 1] - u[e]) * static_cast<float>(a & 127) / 128.0f), Bits(scaler.GetOwnValue()));
    EXPECT_EQ(Table()[127], at(1.0f));
    EXPECT_EQ(Table()[127], at(7.0f));
    EXPECT_EQ(Table()[0], at(-3.0f));
}

TEST_F(KeyScalerTest, InputsBypassAndMissingSources)
{
    CMidiLayer layer(0, Layer());
    CComplexMidiSynth voice(kRate, nullptr, instance.get(), &layer, 0, 0);
    CKeyScaler scaler(node, kRate, nullptr, instance.get(), &layer, &voice);
    SetCurve({{16256, 2000, 14000, 8192}}, 0);
    const std::vector<float> t = Table();
    CParameter* sr = node->GetParameter(K::kSource);

    // None: the input is 0, so the curve's first entry; bypassed, 0.
    sr->SetIntValue(0);
    scaler.RenderBlock();
    EXPECT_EQ(t[0], scaler.GetOwnValue());
    EXPECT_EQ(0.0f, scaler.GetInputPosition());
    node->GetParameter(K::kBypass)->SetIntValue(1);
    scaler.RenderBlock();
    EXPECT_EQ(0.0f, scaler.GetOwnValue());

    // Bypass passes a bipolar source through unscaled.
    const int brnd = CComplexMidiSynth::kSourceBipolarRandom;
    sr->SetIntValue(brnd + 1);
    *voice.GetSourceValue(brnd) = -0.6f;
    scaler.RenderBlock();
    EXPECT_EQ(-0.6f, scaler.GetOwnValue());
    // Not bypassed, the bipolar source is first mapped to 0-1: its centre reads the curve's middle.
    node->GetParameter(K::kBypass)->SetIntValue(0);
    *voice.GetSourceValue(brnd) = 0.0f;
    scaler.RenderBlock();
    EXPECT_FLOAT_EQ(0.5f, scaler.GetInputPosition());
    EXPECT_EQ(ReadKeyScalerCurve(node->GetCurveTable(), 0.5f), scaler.GetOwnValue());
    // A NaN input reads x = 0.
    *voice.GetSourceValue(brnd) = std::nanf("");
    scaler.RenderBlock();
    EXPECT_EQ(0.0f, scaler.GetInputPosition());
    EXPECT_EQ(t[0], scaler.GetOwnValue());

    // A generator source: its value and its own range; a missing one reads 0 over 0..1.
    CLFOChunkInstance lfoNode(nullptr, nullptr, "vl9", "LFO");
    auto* held = new CModulationSource("Held", "LFOs", -1.0f, 1.0f, 37, 0.5f, nullptr);
    voice.AddGenerator(held);
    sr->SetIntValue(37 + 1);
    scaler.RenderBlock();
    EXPECT_FLOAT_EQ(0.75f, scaler.GetInputPosition());
    sr->SetIntValue(45 + 1);
    scaler.RenderBlock();
    EXPECT_EQ(0.0f, scaler.GetInputPosition());
    EXPECT_EQ(t[0], scaler.GetOwnValue());
    sr->SetIntValue(127 + 1000);
    scaler.RenderBlock();
    EXPECT_EQ(t[0], scaler.GetOwnValue());

    // The layer-wide instance reads the layer's list.
    CKeyScaler wide(node, kRate, nullptr, instance.get(), &layer, nullptr);
    sr->SetIntValue(CComplexMidiSynth::kSourceKeyTrack + 1);
    wide.RenderBlock();
    EXPECT_EQ(t[0], wide.GetOwnValue());
    EXPECT_EQ(1.0f, wide.GetDisplayValue(0));
    EXPECT_EQ(1.0f, wide.GetDisplayValue(1));

    // Pitch bend and the bipolar randoms run -1..1, the other fixed sources 0..1.
    for (const char* key : {"pbnd", "brnd", "brn2", "kytr", "velo", "cc01"})
    {
        float lo = 5.0f, hi = 5.0f;
        GetFixedSourceRange(FindFixedSourceNumber(key), &lo, &hi);
        const bool bipolar = key[0] == 'p' || key[0] == 'b';
        EXPECT_EQ(bipolar ? -1.0f : 0.0f, lo) << key;
        EXPECT_EQ(1.0f, hi) << key;
    }
}

TEST_F(KeyScalerTest, HostileSegmentCountsStayInsideTheSegments)
{
    // "ns" past the 32 segments draws all 32; negative draws the first.
    std::vector<SSeg> segs;
    for (int i = 0; i < 32; ++i)
        segs.push_back({508, int32_t(i * 500), int32_t(i * 500 + 400), 8192});
    SetCurve(segs, 127);
    EXPECT_EQ(ReferenceCurve(segs, 31), Table());
    node->GetParameter(K::kLastSegment)->SetPendingValue(-5 * 128);
    node->ApplyPendingValues();
    EXPECT_EQ(ReferenceCurve(segs, 0), Table());
}

TEST_F(KeyScalerTest, ChangingASegmentRedrawsAndInputChangesRecountTheSources)
{
    SetCurve({{16256, 0, 16256, 8192}}, 0);
    const float* before = node->GetCurveTable();
    const float mid = before[64];
    node->GetSegment(0, 2)->SetValue(0.5f, false, true);  // the end level
    const float* after = node->GetCurveTable();
    EXPECT_NE(before, after) << "a new table is published, not the old one rewritten";
    EXPECT_LT(after[64], mid);
}

// Source modules that read another source keep reading that source when the numbering moves:
// a source inserted before it shifts the key scaler's input and the noise LFO's external source
// up, its removal back down; sources below the insert point stay.
TEST_F(KeyScalerTest, InputSourcesFollowTheNumberingWhenSourcesComeAndGo)
{
    CModulationSourceCollectionChunkInstance* sources = Layer()->GetSources();
    sources->SetItemsFromKeyList("ae1,ae2,ks1,vn1", false);
    ASSERT_TRUE(preset->ApplyPendingChanges());
    node = dynamic_cast<K*>(sources->FindChild("ks1"));
    CChunkInstance* noise = sources->FindChild("vn1");
    ASSERT_NE(nullptr, node);
    ASSERT_NE(nullptr, noise);
    CParameter* sr = node->GetParameter(K::kSource);
    CParameter* ex = noise->FindParameter("ex");
    ASSERT_NE(nullptr, dynamic_cast<CModulationSourceParameter*>(ex));
    const int ae2 = kFirstModuleSourceNumber + 1;
    struct SCase
    {
        int readBefore;  // source number read before the insert
        int readAfter;   // the same source's number after the insert at position 0
    } cases[] = {{ae2, ae2 + 1}, {CComplexMidiSynth::kSourceKeyTrack, CComplexMidiSynth::kSourceKeyTrack}};
    for (const SCase& c : cases)
    {
        sr->SetIntValue(c.readBefore + 1);
        ex->SetIntValue(c.readBefore + 1);
        ASSERT_NE(nullptr, sources->AddNewItem(CT_ADSR_ENVELOPE, 0, true, true));
        int used = -2;
        EXPECT_TRUE(node->GetInputSource(&used));
        EXPECT_EQ(c.readAfter, used);
        EXPECT_EQ(c.readAfter + 1, ex->GetIntValue());
        if (c.readBefore == ae2)
        {
            EXPECT_EQ(sources->FindChild("ae2"), sources->GetSource(used - kFirstModuleSourceNumber));
        }
        sources->RemoveItemAt(0, true, true);
        EXPECT_TRUE(node->GetInputSource(&used));
        EXPECT_EQ(c.readBefore, used);
        EXPECT_EQ(c.readBefore + 1, ex->GetIntValue());
    }
}

// In a synth instance's tree a new key scaler reads the key track, and the source it reads
// counts as in use.
TEST_F(KeyScalerTest, NewScalersReadTheKeyTrack)
{
    CLayerChunkInstance* layer = instance->GetRoot()->GetLayerNode(0);
    ASSERT_NE(nullptr, layer);
    instance->LockPresetTree();
    layer->GetSources()->SetItemsFromKeyList("ae1,ae2,ks1", false);
    layer->GetSources()->ApplyPendingValues();
    instance->UnlockPresetTree();
    auto* scaler = dynamic_cast<K*>(layer->GetSources()->FindChild("ks1"));
    ASSERT_NE(nullptr, scaler);
    EXPECT_EQ(CComplexMidiSynth::kSourceKeyTrack + 1, scaler->GetParameter(K::kSource)->GetIntValue());
    int used = -2;
    EXPECT_TRUE(scaler->GetInputSource(&used));
    EXPECT_EQ(CComplexMidiSynth::kSourceKeyTrack, used);
}

// A voice reads the table while the editor redraws it: every value a voice sees is an entry
// of one of the two curves, never a mix of a half-written table.
TEST_F(KeyScalerTest, RedrawsWhileVoicesReadAreSeenWhole)
{
    SetCurve({{16256, 0, 0, 8192}}, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            node->LockTree();
            const float* t = node->GetCurveTable();
            const float a = t[10], b = t[120];
            node->UnlockTree();
            if (a != b)
                bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        const int32_t level = (i % 2) ? 16256 : 0;
        node->GetSegment(0, 1)->SetPendingValue(level);
        node->GetSegment(0, 2)->SetPendingValue(level);
        node->ApplyPendingValues();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
}

TEST_F(KeyScalerTest, NodeSavesAndReloadsToTheSameBytes)
{
    SetCurve({{9000, 100, 12000, 3000}, {7256, 12000, 500, 12000}}, 1);
    node->GetParameter(K::kBipolar)->SetIntValue(1);
    const std::vector<float> table = Table();
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    node = dynamic_cast<K*>(Layer()->GetSources()->FindChild("ks1"));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(1, node->GetParameter(K::kLastSegment)->GetIntValue());
    EXPECT_EQ(table, Table());
    EXPECT_EQ(first, Save());
}
}  // namespace

namespace
{
// A second-generation key scaler made from a fabricated "Velmora" set: "bp", "NP" and the 22
// points "X0" ... "XL", "Y0" ... "YL".
class KeyScalerImportTest : public KeyScalerTest
{
protected:
    void SetUp() override
    {
        KeyScalerTest::SetUp();
        for (int i = 0; i < 22; ++i)
            for (char axis : {'X', 'Y'})
                names.push_back(std::string(1, axis) + char(i < 10 ? '0' + i : 'A' + i - 10));
        names.insert(names.begin(), {"bp", "NP"});
        for (const std::string& n : names)
            keys.push_back({n.c_str(), 'P'});
        folder = testsupport::MakeTestFolder();
        const std::string path = folder + "/Velmora.xml";
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Key Scaler\">\n";
        for (const std::string& n : names)
            xml << "<Parameter id=\"" << n << "\" name=\"" << n << "\" type=\"continuous\"/>\n";
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        xml.close();
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "Velmora"));
        old = new CTestKeyListNode(GetParameterMetadata("Velmora")->FindChunk("Key Scaler"), CT_KEY_SCALER,
                                          nullptr, "ks1", "Key Scaler", nullptr, 0, keys.data(), int(keys.size()));
    }
    void TearDown() override
    {
        if (old)
            old->Release();
        KeyScalerTest::TearDown();
    }
    void Set(const char* id, int32_t value) { old->FindParameter(id)->SetPendingValue(value); }
    int32_t Pending(int index) const { return node->GetParameter(index)->GetPendingValue(); }

    std::vector<std::string> names;
    std::vector<SNodeParameterKey> keys;
    std::string folder;
    CChunkInstance* old = nullptr;
};

TEST_F(KeyScalerImportTest, PointsBecomeSegments)
{
    Set("bp", 128);
    Set("NP", 4 * 128);  // four points, three segments
    const int32_t x[4] = {0, 3000, 9000, 20000}, y[4] = {500, 16256, -40, 8000};
    for (int i = 0; i < 4; ++i)
    {
        Set(("X" + std::to_string(i)).c_str(), x[i]);
        Set(("Y" + std::to_string(i)).c_str(), y[i]);
    }
    node->GetParameter(K::kBypass)->SetIntValue(1);
    ASSERT_TRUE(node->CopyFrom(old));
    EXPECT_EQ(3 * 128, Pending(K::kLastSegment));
    EXPECT_EQ(0, Pending(K::kBypass));
    EXPECT_EQ(128, Pending(K::kBipolar));
    EXPECT_EQ(128, Pending(K::kSg));
    EXPECT_EQ(128, Pending(K::kInterface));
    // Lengths between the points and the levels at their ends, each limited to 0-16252.
    const int32_t want[3][4] = {{3000, 500, 16252, 8192}, {6000, 16252, 0, 8192}, {16252 - 9000, 0, 8000, 8192}};
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(want[s][k], node->GetSegment(s, k)->GetPendingValue()) << s << " " << k;
    for (int s = 3; s < 32; ++s)
    {
        EXPECT_EQ(0, node->GetSegment(s, 0)->GetPendingValue()) << s;
        EXPECT_EQ(8000, node->GetSegment(s, 1)->GetPendingValue()) << s;
        EXPECT_EQ(8000, node->GetSegment(s, 2)->GetPendingValue()) << s;
    }
    EXPECT_STREQ("kytr", static_cast<CModulationSourceParameter*>(node->GetParameter(K::kSource))->GetSourceId());
}

// A stored count past the 32 segments would write beyond them; it is clamped, and points past
// the old node's 22nd repeat its last.
TEST_F(KeyScalerImportTest, HostilePointCountsAreClamped)
{
    for (int i = 0; i < 22; ++i)
    {
        char k[3] = {'X', char(i < 10 ? '0' + i : 'A' + i - 10), 0};
        Set(k, i * 700);
        k[0] = 'Y';
        Set(k, 16000 - i * 100);
    }
    for (int32_t np : {127 * 128, 40 * 128, 0, -1000})
    {
        Set("NP", np);
        ASSERT_TRUE(node->CopyFrom(old));
        const int count = std::clamp((np >> 7) - 1, 0, 31);
        EXPECT_EQ(count * 128, Pending(K::kLastSegment)) << np;
        if (count == 31)
        {
            EXPECT_EQ(0, node->GetSegment(25, 0)->GetPendingValue()) << "past point 21 the length is 0";
            EXPECT_EQ(16000 - 21 * 100, node->GetSegment(30, 2)->GetPendingValue());
        }
        node->ApplyPendingValues();
    }
    // Nodes of another kind or set are refused.
    EXPECT_FALSE(node->CopyFrom(Layer()->GetSources()->FindChild("ae1")));
}
}  // namespace
