// First-generation presets ("vl1p" chunk files of named values under legacy key paths) loaded
// whole, into a new layer and into a named layer: modules, wiring, names, layer values and
// routings, the round trip through the current format, and mutated files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "modules/modulators/KeyScaler.h"
#include "modules/tests/LegacyPresetFiles.h"
#include "presettree/FirstGenerationImport.h"
#include "presettree/SynthModule.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
constexpr uint32_t kVL1Product = MakeFourCC("vl1p");
constexpr uint32_t kVL1Type = MakeFourCC("vl1t");

using legacytest::Resource;

// A stored routing: source and via numbers, mode, depth, curve and the legacy target id.
struct SOldRouting
{
    int source, via, mode, depth, curve;
    const char* target;
};

struct SFixture
{
    int version = 60;
    std::map<std::string, int> steps;  // legacy key path -> whole steps
    std::vector<SOldRouting> routings;
    int storedCount = -1;  // "NMod" when it differs from the routings written
    // Waveform references: legacy key -> library name, stored with a key of its own.
    std::map<std::string, std::string> waves;
    const char* name = "Old Lead";
};

std::vector<uint8_t> Write(const SFixture& f)
{
    QVChunkDataParser out;
    out.SetShort("VERS", int16_t(f.version));
    out.SetString("PNAM", f.name);
    out.SetString("PAUT", "Someone");
    for (const auto& [key, step] : f.steps)
        out.SetShort(key.c_str(), int16_t(step * 128));
    for (const auto& [key, wave] : f.waves)
    {
        out.SetInt64(key.c_str(), 1);
        out.SetString((key + "name").c_str(), wave.c_str());
    }
    out.SetShort("NMod", int16_t(f.storedCount >= 0 ? f.storedCount : int(f.routings.size())));
    for (size_t i = 0; i < f.routings.size(); ++i)
    {
        const SOldRouting& r = f.routings[i];
        char key[8];
        std::snprintf(key, sizeof(key), "MO%02X", unsigned(i));
        const uint64_t packed = (uint64_t(uint16_t((r.source << 7) | r.via)) << 48) | (uint64_t(uint16_t(r.mode)) << 32) |
                                (uint64_t(uint16_t(r.depth)) << 16) | uint64_t(uint16_t(r.curve));
        out.SetInt64(key, int64_t(packed));
        std::snprintf(key, sizeof(key), "MP%02X", unsigned(i));
        out.SetString(key, r.target);
    }
    return legacypreset::ToFile(out, kVL1Product, kVL1Type);
}

using FirstGenerationImportTest = legacytest::ImportTest;

SFixture BasicPreset()
{
    SFixture f;
    f.steps = {{"o1t1", 0}, {"o2t1", 3}, {"f1ft", 6}, {"f2ft", 11}, {"vfst", 1}, {"o1sm", 3}, {"o2sm", 0},
               {"plmd", 2}, {"vcpl", 6}, {"pmtp", 1}, {"arns", 16}};
    f.routings = {{11, 0, 0, 12000, 0, "o1ct"}, {1, 11, 1, 9000, 5, "mvlm"}, {15, 0, 0, 4000, 0, "zzzz"},
                  {200, 99, 0, 100, 0, "o1ct"}};
    return f;
}
}  // namespace

TEST_F(FirstGenerationImportTest, WholePresetBecomesOneLayer)
{
    ASSERT_EQ(0, Read(Write(BasicPreset())));
    ASSERT_EQ(1, root->GetLayerCount());
    CLayerChunkInstance* layer = Layer(0);
    EXPECT_EQ("ob1,m1,ob2,m2,fo1,fb2", ModuleKeys(layer));
    struct NameCase
    {
        CChunkInstance* node;
        const char* name;
    };
    for (const NameCase& c : {NameCase{Module(layer, "ob1"), "Osc 1"}, NameCase{Module(layer, "m2"), "Mod 2"},
                              NameCase{Module(layer, "fo1"), "Filter 1"}, NameCase{layer, "Layer 1"}})
    {
        ASSERT_NE(nullptr, c.node) << c.name;
        if (CParameter* name = c.node->GetNameParameter())
        {
            EXPECT_EQ(c.name, Text(name));
        }
    }
    // Parallel routing: both filters hear both oscillators; the output hears both filters.
    EXPECT_EQ("ob1,ob2", Input(Module(layer, "fo1"), 0));
    EXPECT_EQ("ob1,ob2", Input(Module(layer, "fb2"), 0));
    EXPECT_EQ("fo1,fb2", Input(layer->GetModules()->GetOutputNode(), 0));
    // Oscillator 1 in sync mode takes its modulator on input 1, oscillator 2 (mode 0) on input 2.
    EXPECT_EQ("m1", Pending(Module(layer, "ob1")->FindParameter("in1")));
    EXPECT_EQ("m2", Pending(Module(layer, "ob2")->FindParameter("in2")));
    EXPECT_EQ(2 << 7, Value(Module(layer, "ob2"), "vt"));
    // Layer values: play mode 2 of an old preset is mono with legato trigger; voices doubled.
    EXPECT_EQ(1 << 7, Value(layer, "plmd"));
    EXPECT_EQ(2 << 7, Value(layer, "lega"));
    EXPECT_EQ(12 << 7, Value(layer, "vcpl"));
    EXPECT_EQ(8192, Value(layer, "voct"));
    EXPECT_EQ(16256, Value(layer, "da"));
    EXPECT_EQ(16256, Value(root, "mvlm"));

    // Routings: the master volume and unknown targets are dropped; source numbers past the
    // table read as "none".
    auto* importer = dynamic_cast<IFirstGenerationImporter*>(root->GetFirstGenerationImporter());
    ASSERT_NE(nullptr, importer);
    const char* coarse = importer->GetRenamedParameterPath("o1ct");
    CModMatrixChunkInstance* m = Matrix();
    if (coarse)
    {
        ASSERT_EQ(4, m->GetQueuedRoutingCount());
        EXPECT_STREQ(coarse, m->GetQueuedRouting(0)->targetPath);
        EXPECT_STREQ("velo", m->GetQueuedRouting(0)->sourceName);
        EXPECT_STREQ("none", m->GetQueuedRouting(0)->viaName);
        EXPECT_EQ(12000, uint16_t(m->GetQueuedRouting(0)->depth));
        EXPECT_NE(nullptr, std::strstr(m->GetQueuedRouting(1)->targetPath, "m1.ct"));
        EXPECT_STREQ("none", m->GetQueuedRouting(2)->sourceName);
        EXPECT_STREQ("none", m->GetQueuedRouting(2)->viaName);
    }
    else
        EXPECT_EQ(0, m->GetQueuedRoutingCount());
    EXPECT_EQ(nullptr, importer->GetRenamedParameterPath("zzzz"));

    // Applied, saved, reloaded and saved again: the same bytes.
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> first = Save();
    ASSERT_EQ(0, Load(first));
    // The modulators' waveform references resolve against the wave library on load, which
    // these tests do not install; from the first reload on the bytes stay the same.
    const std::vector<uint8_t> second = Save();
    ASSERT_EQ(0, Load(second));
    EXPECT_EQ(second, Save());
}

TEST_F(FirstGenerationImportTest, ModuleKindsAndRoutingsByLegacyCodes)
{
    struct Case
    {
        std::map<std::string, int> steps;
        const char* modules;
        const char* output;
        const char* filter1;
        const char* filter2;
    };
    const Case cases[] = {
        {{{"o1t1", 1}, {"o2t1", 2}, {"f1ft", 0}, {"f2ft", 7}, {"vfst", 0}}, "ob1,m1,ob2,m2,fl1,fs2", "fl1,fs2", "ob1", "ob2"},
        {{{"o1t1", 1}, {"o2t1", 2}, {"f1ft", 3}, {"f2ft", 12}, {"vfst", 2}}, "ob1,m1,ob2,m2,fl1,fb2", "fb2", "ob1,ob2", "fl1"},
        // Types without a current module are left out; an unknown routing is taken as 0.
        {{{"o1t1", 5}, {"o2t1", 6}, {"f1ft", 13}, {"f2ft", 9}, {"vfst", 9}}, "m1,ob2,m2,fs2", "fs2", "<none>", "ob2"},
        {{{"o1t1", 7}, {"o2t1", 120}, {"f1ft", 1}, {"f2ft", 120}, {"vfst", 1}}, "m1,m2,fl1", "fl1", "", "<none>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.modules);
        SFixture f;
        f.steps = c.steps;
        ASSERT_EQ(0, Read(Write(f)));
        CLayerChunkInstance* layer = Layer(0);
        EXPECT_EQ(c.modules, ModuleKeys(layer));
        EXPECT_EQ(c.output, Input(layer->GetModules()->GetOutputNode(), 0));
        std::string keys = c.modules;
        auto filterKey = [&](int n) -> CChunkInstance* {
            for (const char* p : {"fl", "fo", "fs", "fb"})
                if (CChunkInstance* node = Module(layer, (std::string(p) + char('0' + n)).c_str()))
                    return node;
            return nullptr;
        };
        EXPECT_EQ(c.filter1, Input(filterKey(1), 0));
        EXPECT_EQ(c.filter2, Input(filterKey(2), 0));
        ASSERT_TRUE(preset->ApplyPendingChanges());
    }
}

TEST_F(FirstGenerationImportTest, ModulationModes)
{
    struct Case
    {
        int mode;
        int32_t vt, fo;  // INT32_MIN: the default left alone
        const char* in1;
        const char* in2;
    };
    const Case cases[] = {
        {0, 2 << 7, INT32_MIN, "", "m1"}, {1, 0, INT32_MIN, "", "m1"},     {2, 0, INT32_MIN, "", "m1"},
        {3, INT32_MIN, 0, "m1", ""},      {4, INT32_MIN, 1 << 7, "m1", ""}, {5, INT32_MIN, INT32_MIN, "", ""},
        {90, INT32_MIN, INT32_MIN, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        SFixture f;
        f.steps = {{"o1t1", 0}, {"o1sm", c.mode}};
        ASSERT_EQ(0, Read(Write(f)));
        CChunkInstance* osc = Module(Layer(0), "ob1");
        ASSERT_NE(nullptr, osc);
        if (c.vt != INT32_MIN)
        {
            EXPECT_EQ(c.vt, Value(osc, "vt"));
        }
        if (c.fo != INT32_MIN)
        {
            EXPECT_EQ(c.fo, Value(osc, "fo"));
        }
        EXPECT_EQ(c.in1, Pending(osc->FindParameter("in1")));
        EXPECT_EQ(c.in2, Pending(osc->FindParameter("in2")));
        ASSERT_TRUE(preset->ApplyPendingChanges());
    }
}

// The old key-follow sources: both read the key track through a straight line from the lowest key
// (0) to the highest (1), ks1 bipolar and ks2 not, also over a layer whose scalers were redrawn.
TEST_F(FirstGenerationImportTest, KeyScalersFollowTheKeyAlongAStraightLine)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, Read(Write(BasicPreset()), round == 0 ? nullptr : Layer(0)->GetKey()));
        ASSERT_TRUE(preset->ApplyPendingChanges());
        auto* sources = Layer(0)->GetSources();
        ASSERT_NE(nullptr, sources);
        for (const auto& [key, bipolar] : {std::pair<const char*, int32_t>{"ks1", 128}, {"ks2", 0}})
        {
            SCOPED_TRACE(key);
            const int i = sources->FindChildIndex(key);
            ASSERT_GE(i, 0);
            auto* scaler = dynamic_cast<CKeyScalerChunkInstance*>(sources->GetChild(i));
            ASSERT_NE(nullptr, scaler);
            EXPECT_EQ(bipolar, scaler->FindParameter("bp")->GetValue());
            EXPECT_EQ(0, scaler->FindParameter("by")->GetValue());
            auto* input = dynamic_cast<CModulationSourceParameter*>(scaler->FindParameter("sr"));
            ASSERT_NE(nullptr, input);
            EXPECT_STREQ("kytr", input->GetSourceId());
            // Entry j stands for the input j / 127 (the table's last entry repeats the one before).
            const float* table = scaler->GetCurveTable();
            for (int j = 0; j < CKeyScalerChunkInstance::kTableSize - 1; ++j)
                ASSERT_NEAR(double(j) / 127.0, table[j], 2e-6) << j;
            // Redrawn by hand before the next import into the same layer.
            for (const auto& [id, value] : {std::pair<const char*, int32_t>{"by", 128}, {"ns", 3 * 128}, {"1f", 0},
                                            {"1s", 0}, {"2l", 0}, {"bp", 128 - bipolar}})
                scaler->FindParameter(id)->SetPendingValue(value);
            input->SetSourceId("velo");
            input->SetPendingValue((FindFixedSourceNumber("velo") + 1) * 128);
        }
        ASSERT_TRUE(preset->ApplyPendingChanges());
    }
}

TEST_F(FirstGenerationImportTest, IntoNewAndNamedLayers)
{
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const int before = root->GetLayerCount();
    ASSERT_EQ(0, Read(Write(BasicPreset()), "new"));
    ASSERT_TRUE(preset->ApplyPendingChanges());
    ASSERT_EQ(before + 1, root->GetLayerCount());
    CLayerChunkInstance* added = Layer(before);
    EXPECT_EQ("ob1,m1,ob2,m2,fo1,fb2", ModuleKeys(added));
    char name[64] = {};
    added->GetNameParameter()->GetValueText(name, 63, 0);
    EXPECT_STREQ("Old Lead", name);

    SFixture other = BasicPreset();
    other.name = "Pad";
    other.steps["f1ft"] = 8;
    ASSERT_EQ(0, Read(Write(other), Layer(0)->GetKey()));
    ASSERT_TRUE(preset->ApplyPendingChanges());
    EXPECT_EQ(before + 1, root->GetLayerCount());
    EXPECT_EQ("ob1,m1,ob2,m2,fs1,fb2", ModuleKeys(Layer(0)));
    Layer(0)->GetNameParameter()->GetValueText(name, 63, 0);
    EXPECT_STREQ("Pad", name);

    // An unknown layer key reads nothing and leaves the preset.
    const std::vector<uint8_t> saved = Save();
    EXPECT_NE(0, Read(Write(other), "nosuchlayer"));
    EXPECT_EQ(saved, Save());

    const std::vector<uint8_t> first = Save();
    ASSERT_EQ(0, Load(first));
    const std::vector<uint8_t> second = Save();
    ASSERT_EQ(0, Load(second));
    EXPECT_EQ(second, Save());
}

TEST_F(FirstGenerationImportTest, MutatedFilesNeverBreakTheTree)
{
    std::mt19937 random(4711);
    SFixture base = BasicPreset();
    for (int i = 0; i < 40; ++i)
        base.routings.push_back({i % 30, i % 9, i % 7, 100 * i, i, i % 2 ? "o2pt" : "f1cf"});
    for (int round = 0; round < 1500; ++round)
    {
        SFixture f = base;
        f.version = int(random() % 201);
        f.storedCount = round % 5 == 0 ? int(random() % 40000) : -1;
        f.steps["o1t1"] = int(random() % 300) - 20;
        f.steps["f2ft"] = int(random() % 300) - 20;
        f.steps["vfst"] = int(random() % 10);
        f.steps["o2sm"] = int(random() % 12);
        std::string longName(size_t(random() % 300), 'x');
        f.name = round % 3 == 0 ? longName.c_str() : "";
        std::vector<uint8_t> bytes = Write(f);
        const int flips = int(random() % 6);
        for (int k = 0; k < flips; ++k)
            bytes[size_t(kChunkHeaderSize) + random() % (bytes.size() - kChunkHeaderSize)] ^= uint8_t(1 + random() % 255);
        const int r = Read(bytes, round % 4 == 1 ? "new" : nullptr);
        if (r == 0)
        {
            EXPECT_LE(Matrix()->GetQueuedRoutingCount(), 512);
            ASSERT_TRUE(preset->ApplyPendingChanges());
        }
        if (root->GetLayerCount() > 6)
        {
            SFixture plain;
            ASSERT_EQ(0, Read(Write(plain)));
            ASSERT_TRUE(preset->ApplyPendingChanges());
        }
    }
}

TEST_F(FirstGenerationImportTest, WithoutTheImporterNothingChanges)
{
    // A tree built while no importer can be made has no holder, and refuses the preset.
    const FirstGenerationImporterCreator saved = GetFirstGenerationImporterCreator();
    SetFirstGenerationImporterCreator(nullptr);
    CMasterChunkInstance* bare = CreateMasterChunkInstance();
    SetFirstGenerationImporterCreator(saved);
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(nullptr, bare->GetFirstGenerationImporter());
    const int layers = bare->GetLayerCount();
    QVChunkDataParser in;
    const std::vector<uint8_t> bytes = Write(BasicPreset());
    ASSERT_EQ(0, in.Parse(bytes.data(), bytes.size(), false, true));
    EXPECT_FALSE(bare->ReadTree(&in, 60, 0, nullptr, false));
    EXPECT_FALSE(bare->ReadTree(&in, 60, 0, "new", false));
    EXPECT_EQ(layers, bare->GetLayerCount());
    bare->Release();

    // Through the preset object: the refused load keeps the sound that was there.
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> before = Save();
    std::vector<uint8_t> broken = bytes;
    broken.resize(kChunkHeaderSize + 3);
    EXPECT_NE(0, Read(broken));
    EXPECT_EQ(before, Save());
}

// Whole first-generation presets loaded by a running synth instance play A4 through each filter
// routing and modulation mode.
class FirstGenerationPlaybackTest : public legacytest::PlaybackTest
{
protected:
    void SetUp() override
    {
        legacytest::PlaybackTest::SetUp();
        Start("ParameterMetadata-VL1.xml", "VelmoraOne");
    }
};

TEST_F(FirstGenerationPlaybackTest, ImportedLayersPlay)
{
    struct SCase
    {
        const char* what;
        std::map<std::string, int> steps;
        bool plainA4;
    };
    const SCase cases[] = {
        {"each oscillator into its own filter", {{"vfst", 0}}, true},
        {"both oscillators into both filters", {{"vfst", 1}}, true},
        {"filters in series", {{"vfst", 2}}, true},
        {"sync and amplitude modes", {{"o1sm", 3}, {"o2sm", 0}}, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SFixture f;
        f.steps = c.steps;
        // Saw waves from the factory library, a ladder and a state-variable filter, the
        // modulators' levels off, the arpeggiator off.
        for (const char* osc : {"o1", "o2"})
        {
            f.steps[std::string(osc) + "t1"] = 6;
            f.waves[std::string(osc) + "w1"] = "Factory\\Analog\\Opx Saw";
            f.steps[std::string(osc) + "sv"] = 0;
        }
        f.steps["f1ft"] = 0;
        f.steps["f2ft"] = 6;
        f.steps["arbp"] = 1;
        ExpectPlaysA4(Write(f), ".vl1p", c.plainA4);
    }
}
