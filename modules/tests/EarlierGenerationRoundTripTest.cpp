// Presets of the two earlier generations: every parameter of both legacy schemas written and read
// back, the stored key forms against hand-written keys, whole and layer imports of fixtures of
// each generation and version band through the preset object, and mutated files through the
// whole import.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "content/VL1LayerChunkInstance.h"
#include "content/VL2LayerChunkInstance.h"
#include "content/VL2MasterChunkInstance.h"
#include "modules/tests/LegacyPresetWriter.h"
#include "presettree/FirstGenerationImport.h"
#include "presettree/SynthModule.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include <cmath>

namespace
{
using legacypreset::SForm;
using legacypreset::SStored;
using legacypreset::SStoredRouting;

std::string Resource(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}

struct SRelease
{
    void operator()(CChunkInstance* node) const
    {
        if (node)
            node->Release();
    }
};
using NodePtr = std::unique_ptr<CChunkInstance, SRelease>;

struct SFirstGenerationFixture
{
    int version = 60;
    std::map<std::string, int> steps;  // legacy path -> whole steps
    std::vector<legacypreset::SFirstGenerationRouting> routings;
    std::string name = "Old Lead";
};

class EarlierGenerationRoundTripTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL1.xml").c_str(), nullptr, "VelmoraOne"));
        ASSERT_TRUE(LoadParameterMetadata(Resource("ParameterMetadata-VL2.xml").c_str(), nullptr, "Velmora"));
        root->CreateFirstGenerationImporter();
        root->CreateSecondGenerationImporter();
        ASSERT_NE(nullptr, root->GetFirstGenerationImporter());
        ASSERT_NE(nullptr, root->GetSecondGenerationImporter());
    }

    // Fresh legacy trees, as the root builds its importers.
    NodePtr NewFirstGenerationHolder()
    {
        return NodePtr(GetFirstGenerationImporterCreator()(GetParameterMetadata("VelmoraOne")->GetMasterChunk()));
    }
    NodePtr NewSecondGenerationMaster() { return NodePtr(CreateSecondGenerationImporterNode(root)); }

    // Reads a chunk file through the preset object without applying it; 0 when read.
    int Read(const std::vector<uint8_t>& bytes, const char* target = nullptr, bool importFlag = false)
    {
        container.Clear();
        if (container.Parse(bytes.data(), bytes.size(), false, true) != 0)
            return -100;
        return preset->ReadPresetChunk(0, -1, target, importFlag);
    }

    static std::string Pending(CParameter* p)
    {
        char text[256] = {};
        if (p)
            p->GetPendingText(text, 255);
        return text;
    }
    static std::string Text(CParameter* p)
    {
        char text[256] = {};
        if (p)
            p->GetValueText(text, 255, 0);
        return text;
    }
    static std::string NameOf(CChunkInstance* node)
    {
        char text[256] = {};
        if (CParameter* p = node ? node->GetNameParameter() : nullptr)
            p->GetValueText(text, 255, 0);
        return text;
    }
    static std::string Input(CChunkInstance* node, int i)
    {
        CSynthModule* m = node ? GetSynthModule(node) : nullptr;
        return m ? Pending(m->GetInputPort(i)) : "<none>";
    }
    static std::string ModuleKeys(CLayerChunkInstance* layer)
    {
        std::string keys;
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        for (int i = 0; modules && i < modules->GetChildCount(); ++i)
        {
            CChunkInstance* c = modules->GetChild(i);
            if (c == modules->GetOutputNode())
                continue;
            keys += (keys.empty() ? "" : ",") + std::string(c->GetKey());
        }
        return keys;
    }
    static CChunkInstance* Module(CLayerChunkInstance* layer, const char* key)
    {
        CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
        const int i = modules ? modules->FindChildIndex(key) : -1;
        return i >= 0 ? modules->GetChild(i) : nullptr;
    }
    static int32_t Value(CChunkInstance* node, const char* id)
    {
        CParameter* p = node ? node->FindParameter(id) : nullptr;
        return p ? p->GetPendingValue() : INT32_MIN;
    }
    static CChunkInstance* Child(CChunkInstance* node, const char* key)
    {
        auto* c = dynamic_cast<CContainerChunkInstance*>(node);
        return c ? c->FindChild(key) : nullptr;
    }
    std::vector<std::string> QueuedRoutings() const
    {
        std::vector<std::string> out;
        CModMatrixChunkInstance* m = Matrix();
        for (int i = 0; i < m->GetQueuedRoutingCount(); ++i)
        {
            const SMatrixRouting* r = m->GetQueuedRouting(i);
            out.push_back(std::string(r->targetPath) + " " + r->sourceName + " " + r->viaName + " " +
                          std::to_string(uint16_t(r->depth)));
        }
        return out;
    }
    bool Missing(const std::string& text) const
    {
        const std::vector<std::string>& m = root->GetMissingResources();
        return std::find(m.begin(), m.end(), text) != m.end();
    }
    // Applied, saved, reloaded and saved again twice: the same bytes every time.
    void ExpectSaveReloadSaveSame()
    {
        ASSERT_TRUE(preset->ApplyPendingChanges());
        const std::vector<uint8_t> first = Save();
        ASSERT_EQ(0, Load(first));
        const std::vector<uint8_t> second = Save();
        EXPECT_EQ(first.size(), second.size());
        EXPECT_TRUE(first == second);
        ASSERT_EQ(0, Load(second));
        EXPECT_TRUE(second == Save());
    }

    // A first-generation preset: the holder at its defaults with the given steps (legacy paths),
    // written with its routings.
    std::vector<uint8_t> FirstGenerationFile(const SFirstGenerationFixture& f)
    {
        NodePtr holder = NewFirstGenerationHolder();
        holder->ResetToDefaults(false);
        for (const auto& [path, step] : f.steps)
        {
            CParameter* p = holder->FindParameter(path.c_str());
            EXPECT_NE(nullptr, p) << path;
            if (p)
                p->SetPendingValue(step * 128);
        }
        QVChunkDataParser out;
        out.SetShort("VERS", int16_t(f.version));
        out.SetString("PNAM", f.name.c_str());
        out.SetString("PAUT", "Someone");
        out.SetString("PDES", "An old sound");
        legacypreset::WriteTree(out, holder.get(), legacypreset::FirstGeneration(f.version));
        legacypreset::WriteFirstGenerationRoutings(out, f.routings);
        return legacypreset::ToFile(out, legacypreset::kFirstGenerationProduct, MakeFourCC("vl1t"));
    }
};

// A wave library of four sines, as the engine always has one: the shapes of earlier-generation
// oscillators and modulators resolve against it.
class WithWaveLibrary : public EarlierGenerationRoundTripTest
{
protected:
    void SetUp() override
    {
        SetWaveTableManager(&library);
        for (int h = 1; h <= 4; ++h)
        {
            std::vector<float> s(2048);
            for (int i = 0; i < 2048; ++i)
                s[size_t(i)] = static_cast<float>(0.3 * std::sin(6.283185307179586 * h * i / 2048));
            library.AddSingleCycleWaveform(new CSingleCycleWaveform(&library, s.data()));
        }
        EarlierGenerationRoundTripTest::SetUp();
    }
    void TearDown() override
    {
        EarlierGenerationRoundTripTest::TearDown();
        CWaveformParameter::DeleteUnusedEmbeddedResources();
        SetWaveTableManager(nullptr);
    }
    CWaveTableManager library;
};

// Compares the pending values of two legacy trees of the same schema, stored parameter by stored
// parameter (waveform references unwritten, both at their defaults).
void ExpectSameStoredValues(CChunkInstance* written, CChunkInstance* read, const SForm& form, int* compared)
{
    const std::vector<SStored> a = legacypreset::Collect(written, form);
    const std::vector<SStored> b = legacypreset::Collect(read, form);
    ASSERT_EQ(a.size(), b.size());
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ(a[i].name, b[i].name);
        if (dynamic_cast<CStringParameter*>(a[i].parameter))
            EXPECT_EQ(legacypreset::PendingText(a[i].parameter), legacypreset::PendingText(b[i].parameter))
                << a[i].name;
        else
            EXPECT_EQ(a[i].parameter->GetPendingValue(), b[i].parameter->GetPendingValue()) << a[i].name;
        ++n;
    }
    *compared = n;
}
}  // namespace

// ---- The writer against the readers ---------------------------------------------------------------

TEST_F(EarlierGenerationRoundTripTest, EveryFirstGenerationParameterSurvivesWriteAndRead)
{
    // Before 61 numbers are stored as 16-bit values, from 61 on integers as 32-bit ones.
    for (int version : {40, 60, 61, 70})
    {
        SCOPED_TRACE(version);
        const SForm form = legacypreset::FirstGeneration(version);
        NodePtr written = NewFirstGenerationHolder();
        NodePtr read = NewFirstGenerationHolder();
        std::mt19937 random{unsigned(version)};
        legacypreset::Fill(written.get(), form, random);
        QVChunkDataParser out;
        legacypreset::WriteTree(out, written.get(), form);
        const std::vector<uint8_t> file = legacypreset::ToFile(out, legacypreset::kFirstGenerationProduct,
                                                               MakeFourCC("vl1t"));
        QVChunkDataParser in;
        ASSERT_EQ(0, in.Parse(file.data(), file.size(), false, true));
        ASSERT_TRUE(read->ReadFromParser(&in, version, 0, nullptr));
        int compared = 0;
        ExpectSameStoredValues(written.get(), read.get(), form, &compared);
        // The holder's 26 values, the arpeggiator's 298 and every module's.
        EXPECT_GT(compared, 650);
    }
}

TEST_F(EarlierGenerationRoundTripTest, EverySecondGenerationParameterSurvivesWriteAndRead)
{
    // 60 and below: joined keys, obsolete LFOs and fixed effects read, slots rebuilt later;
    // 61 and above: dotted keys, obsolete nodes skipped, slots with their effect nodes.
    for (int version : {28, 60, 61, 65, 71})
    {
        SCOPED_TRACE(version);
        const SForm form = legacypreset::SecondGeneration(version);
        NodePtr written = NewSecondGenerationMaster();
        NodePtr read = NewSecondGenerationMaster();
        std::mt19937 random(unsigned(version) * 7u);
        legacypreset::Fill(written.get(), form, random);
        QVChunkDataParser out;
        legacypreset::WriteTree(out, written.get(), form);
        std::vector<SStoredRouting> routings(3);
        routings[0].target = version > 60 ? "L1.o1.pt" : "L1o1pt";
        routings[0].source = "ae01";
        routings[0].sourceCode = 35 << 7;
        routings[0].a = 12000;
        routings[1].target = version > 60 ? "L2.f2.cf" : "L2f2cf";
        routings[1].source = "velo";
        routings[1].via = "ks02";
        routings[1].sourceCode = (27 << 7) | 30;
        routings[1].t = 2;
        routings[1].c = 100;
        routings[2].target = "mvlm";
        routings[2].source = "cc74";
        routings[2].sourceCode = 9 << 7;
        legacypreset::WriteRoutings(out, routings, version);
        const std::vector<uint8_t> file = legacypreset::ToFile(out, legacypreset::kSecondGenerationProduct,
                                                               MakeFourCC("vlsp"));
        QVChunkDataParser in;
        ASSERT_EQ(0, in.Parse(file.data(), file.size(), false, true));
        auto* master = dynamic_cast<CVL2MasterChunkInstance*>(read.get());
        ASSERT_NE(nullptr, master);
        ASSERT_TRUE(master->ReadLegacyTree(&in, version));
        int compared = 0;
        ExpectSameStoredValues(written.get(), read.get(), form, &compared);
        EXPECT_GT(compared, 2000);

        ASSERT_EQ(3, master->GetMatrixEntryCount());
        // Numbered lists name sources by the version: before 52 by the old numbers (27 and 35
        // have none), from 52 by the table, and only from 55 with the via and the fourth field.
        const bool old = version < 52, viaKept = version > 60 || version >= 55;
        struct SExpected
        {
            const char* target;
            const char* source;
            const char* via;
            int t, a, c;
        };
        const SExpected expected[] = {
            {"L1.o1.pt", old ? "none" : "ae1", "none", 0, 12000, 8192},
            {"L2.f2.cf", old ? "none" : "velo", viaKept ? "ks2" : "none", 2, 8192, viaKept ? 100 : 8192},
            {"mvlm", old ? "cc11" : "cc74", "none", 0, 8192, 8192},
        };
        for (int i = 0; i < 3; ++i)
        {
            const SModMatrixEntry& e = master->GetMatrixEntry(i);
            EXPECT_STREQ(expected[i].target, e.targetPath) << i;
            EXPECT_STREQ(expected[i].source, e.sourceName) << i;
            EXPECT_STREQ(expected[i].via, e.viaName) << i;
            EXPECT_EQ(expected[i].t, e.t) << i;
            EXPECT_EQ(expected[i].a, e.a) << i;
            EXPECT_EQ(expected[i].c, e.c) << i;
        }
    }
}

TEST_F(EarlierGenerationRoundTripTest, StoredKeyFormsMatchHandWrittenKeys)
{
    // Keys written by hand from the formats: the writer must name the parameter so, and the
    // reader must take a value stored under that name into that parameter.
    struct SKey
    {
        int generation;
        int version;
        const char* stored;
        std::vector<const char*> nodes;  // child keys from the legacy root
        const char* id;
    };
    const SKey keys[] = {
        {1, 60, "o1pt", {"o1"}, "pt"},
        {1, 60, "mvlm", {}, "mvlm"},
        {1, 60, "e3at", {"e3"}, "at"},
        {1, 60, "arWl", {"ar"}, "Wl"},
        {1, 60, "arWd", {"ar"}, "Wd"},
        {1, 60, "arVv", {"ar"}, "Vv"},
        {1, 60, "arNd", {"ar"}, "Nd"},
        {1, 60, "arLl", {"ar"}, "Ll"},
        {1, 61, "vo9v", {"vo"}, "9v"},
        {1, 61, "f2ft", {"f2"}, "ft"},
        {2, 60, "L1o1tp", {"L1", "o1"}, "tp"},
        {2, 60, "s3fq", {"s3"}, "fq"},
        {2, 60, "L2v1wt", {"L2", "v1"}, "wt"},
        {2, 60, "L1e9el", {"L1", "e9"}, "el"},
        {2, 60, "L2dtam", {"L2", "dt"}, "am"},
        {2, 60, "ecfb", {"ec"}, "fb"},
        {2, 60, "fx1i3", {}, "fx1i3"},
        {2, 60, "L1i2", {"L1"}, "i2"},
        {2, 61, "L1.o1.tp", {"L1", "o1"}, "tp"},
        {2, 61, "L2.o2.wFG", {"L2", "o2"}, "wFG"},
        {2, 61, "L2.o2.wG", {"L2", "o2"}, "wG"},
        {2, 61, "L1.k4.YL", {"L1", "k4"}, "YL"},
        {2, 65, "L2.ar.Vq", {"L2", "ar"}, "Vq"},
        {2, 65, "L1.s6.Vw2", {"L1", "s6"}, "Vw2"},
        {2, 65, "L1.ea.Fs", {"L1", "ea"}, "Fs"},
        {2, 65, "L1.lfx.i2", {"L1", "lfx"}, "i2"},
        {2, 65, "gfx2.bp", {"gfx2"}, "bp"},
        {2, 65, "EAS1", {}, "EAS1"},
        {2, 65, "L2.lygn", {"L2"}, "lygn"},
    };
    for (const SKey& k : keys)
    {
        SCOPED_TRACE(k.stored);
        const SForm form = k.generation == 1 ? legacypreset::FirstGeneration(k.version)
                                             : legacypreset::SecondGeneration(k.version);
        NodePtr tree = k.generation == 1 ? NewFirstGenerationHolder() : NewSecondGenerationMaster();
        CChunkInstance* node = tree.get();
        for (const char* key : k.nodes)
            node = Child(node, key);
        ASSERT_NE(nullptr, node);
        CParameter* p = node->FindParameter(k.id);
        ASSERT_NE(nullptr, p);
        const std::vector<SStored> stored = legacypreset::Collect(tree.get(), form);
        const auto it = std::find_if(stored.begin(), stored.end(), [&](const SStored& s) { return s.name == k.stored; });
        ASSERT_NE(stored.end(), it);
        EXPECT_EQ(p, it->parameter);

        // The reader takes the value under that name (a waveform reference aside).
        if (p->GetType() == PT_WAVEFORM)
            continue;
        const bool slot = dynamic_cast<CEffectParameter*>(p) != nullptr;
        const int32_t value = slot ? 7 * 128 : 3 * 128;
        QVChunkDataParser in;
        if ((p->GetType() == PT_INTEGER || p->GetType() == PT_FLOAT) && k.version >= 61)
            in.SetInt(k.stored, value);
        else
            in.SetShort(k.stored, int16_t(value));
        if (k.generation == 1)
            ASSERT_TRUE(tree->ReadFromParser(&in, k.version, 0, nullptr));
        else
            ASSERT_TRUE(dynamic_cast<CVL2MasterChunkInstance*>(tree.get())->ReadLegacyTree(&in, k.version));
        EXPECT_EQ(value, p->GetPendingValue());
        if (slot)
        {
            CChunkInstance* effect = static_cast<CEffectParameter*>(p)->GetPendingEffectChunkInstance();
            ASSERT_NE(nullptr, effect);
            EXPECT_EQ(GetEffectChunkType(7), effect->GetChunkType());
        }
    }
    // Obsolete nodes of a version-61 preset are neither written nor read.
    NodePtr tree = NewSecondGenerationMaster();
    const std::vector<SStored> stored = legacypreset::Collect(tree.get(), legacypreset::SecondGeneration(61));
    for (const char* gone : {"s3.fq", "L1.v1.wt", "L2.dt.am", "ec.fb"})
        EXPECT_TRUE(std::none_of(stored.begin(), stored.end(), [&](const SStored& s) { return s.name == gone; }))
            << gone;
    CParameter* fq = Child(tree.get(), "s3")->FindParameter("fq");
    QVChunkDataParser in;
    in.SetShort("s3.fq", 5 * 128);
    in.SetShort("s3fq", 5 * 128);
    ASSERT_TRUE(dynamic_cast<CVL2MasterChunkInstance*>(tree.get())->ReadLegacyTree(&in, 61));
    EXPECT_NE(5 * 128, fq->GetPendingValue());
}

// ---- First-generation fixtures through the preset object -----------------------------------------

namespace
{
// Two oscillators (basic, wavetable) with their modulators on sync and FM inputs, a diode-ladder
// filter into a ladder filter in series, play mode 2 and an arpeggiator of 16 steps.
SFirstGenerationFixture SerialFirstGenerationPreset(int version)
{
    SFirstGenerationFixture f;
    f.version = version;
    f.steps = {{"o1t1", 0}, {"o2t1", 8}, {"f1ft", 6}, {"f2ft", 2}, {"vfst", 2}, {"o1sm", 4}, {"o2sm", 1},
               {"plmd", 2}, {"vtmd", 1}, {"vcpl", 6}, {"arns", 16}, {"f2bp", 0}};
    f.routings = {{11, 0, 0, 12000, 0, "o1ct"}, {15, 0, 0, 9000, 0, "f1cf"}, {1, 13, 1, 100, 3, "f2gn"},
                  {1, 0, 0, 100, 0, "f1gn"},    {12, 0, 0, 5000, 0, "mvlm"}, {2, 0, 0, 7000, 0, "zzzz"}};
    return f;
}
}  // namespace

TEST_F(WithWaveLibrary, FirstGenerationFixturesLoadWholeAndIntoLayers)
{
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> initial = Save();
    enum ETarget
    {
        kWhole,
        kNew,
        kNamed
    };
    struct SCase
    {
        int version;
        ETarget target;
        bool flag;
    };
    // Both sides of the version-60 fix-ups and of the 16/32-bit value forms.
    const SCase cases[] = {{40, kWhole, false}, {60, kWhole, false}, {61, kWhole, false}, {70, kNew, false},
                           {60, kNew, true},    {60, kNamed, false}, {65, kNamed, true}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + " target " + std::to_string(int(c.target)) +
                     (c.flag ? " flag" : ""));
        ASSERT_EQ(0, Load(initial));
        const int before = root->GetLayerCount();
        const std::string named = Layer(0)->GetKey();
        const char* target = c.target == kWhole ? nullptr : (c.target == kNew ? "new" : named.c_str());
        ASSERT_EQ(0, Read(FirstGenerationFile(SerialFirstGenerationPreset(c.version)), target, c.flag));

        const int index = c.target == kNew ? before : 0;
        EXPECT_EQ(c.target == kWhole ? 1 : (c.target == kNew ? before + 1 : before), root->GetLayerCount());
        CLayerChunkInstance* layer = Layer(index);
        ASSERT_NE(nullptr, layer);
        EXPECT_EQ("ob1,m1,ow2,m2,fo1,fl2", ModuleKeys(layer));
        // Serial routing: both oscillators into filter 1, filter 1 into filter 2, filter 2 out.
        EXPECT_EQ("ob1,ow2", Input(Module(layer, "fo1"), 0));
        EXPECT_EQ("fo1", Input(Module(layer, "fl2"), 0));
        EXPECT_EQ("fl2", Input(layer->GetModules()->GetOutputNode(), 0));
        // Mode 4: the modulator on the sync input at level 1; mode 1: on the FM input, "vt" 0.
        EXPECT_EQ("m1", Pending(Module(layer, "ob1")->FindParameter("in1")));
        EXPECT_EQ(128, Value(Module(layer, "ob1"), "fo"));
        EXPECT_EQ("m2", Pending(Module(layer, "ow2")->FindParameter("in2")));
        EXPECT_EQ(0, Value(Module(layer, "ow2"), "vt"));
        const std::pair<const char*, const char*> names[] = {{"ob1", "Osc 1"},    {"ow2", "Osc 2"},
                                                             {"m1", "Mod 1"},     {"m2", "Mod 2"},
                                                             {"fo1", "Filter 1"}, {"fl2", "Filter 2"}};
        for (const auto& [key, name] : names)
            EXPECT_EQ(name, NameOf(Module(layer, key))) << key;
        EXPECT_EQ(c.target == kWhole ? "Layer 1" : "Old Lead", NameOf(layer));

        // Play mode 2 of presets up to 60 is mono with the legato trigger; later ones keep both.
        const bool fixed = c.version <= 60;
        EXPECT_EQ(c.flag ? 128 : (fixed ? 128 : 256), Value(layer, "plmd"));
        EXPECT_EQ(fixed ? 256 : 128, Value(layer, "lega"));
        EXPECT_EQ((fixed ? 15 : 16) * 128, Value(root->GetFirstGenerationImporter(), "arns"));
        const std::pair<const char*, int32_t> layerValues[] = {
            {"da", 16256}, {"appl", 0}, {"fx1", 0}, {"fx2", 0}, {"solo", 0}, {"bp", 0}, {"vcpl", 12 * 128}, {"voct", 8192}};
        for (const auto& [id, value] : layerValues)
            EXPECT_EQ(value, Value(layer, id)) << id;
        if (c.flag)
        {
            EXPECT_EQ(3 * 128, Value(layer->GetSequencer(), "md"));
            EXPECT_EQ(25 * 128, Value(layer->GetSequencer(), "rn"));
            EXPECT_EQ((13 + index) * 128, Value(layer->GetSequencer(), "cn"));
        }
        if (c.target == kWhole)
        {
            EXPECT_EQ(16256, Value(root, "mvlm"));
            EXPECT_EQ(640, Value(root, "mgbs"));
            EXPECT_EQ(128, Value(root->GetFxBus(0), "bp"));
            EXPECT_EQ(128, Value(root->GetFxBus(1), "bp"));
            EXPECT_EQ("Someone", Text(root->FindParameter("PAUT")));
            EXPECT_EQ("An old sound", Text(root->FindParameter("PDES")));
            for (int k = 0; k < 16; ++k)
                EXPECT_EQ(8192, root->GetMacro(k)->GetPendingValue()) << k;
        }

        // Routings: "mvlm", unknown ids and filter 1's gain (filter 2 on in series) are not
        // taken; filter targets follow their modules. The oscillator nodes do not take
        // first-generation oscillators over (no rename for "o1ct"); when they do, its routing
        // comes twice, for the oscillator and for the pitch of "m1".
        const std::string modules = std::string(layer->GetKey()) + ".M.";
        std::vector<std::string> expected;
        auto* importer = dynamic_cast<IFirstGenerationImporter*>(root->GetFirstGenerationImporter());
        if (const char* coarse = importer->GetRenamedParameterPath("o1ct"))
        {
            expected.push_back(std::string(coarse) + " velo none 12000");
            expected.push_back(modules + "m1.ct velo none 12000");
        }
        expected.push_back(modules + "fo1.cf ae1 none 9000");
        expected.push_back(modules + "fl2.gn aftr vl1 100");
        EXPECT_EQ(expected, QueuedRoutings());

        ExpectSaveReloadSaveSame();
    }
}

TEST_F(EarlierGenerationRoundTripTest, FirstGenerationModulatorShapesNeedTheWaveLibrary)
{
    // Without a wave library the old oscillator shapes name no waveform: the modulators and the
    // basic oscillator take the single-cycle type with nothing behind it, which saves as an empty
    // embedded wave; the reload reports it missing and falls back to wave type 0, four bytes
    // shorter for each of them. From then on the bytes stay.
    ASSERT_EQ(0, Read(FirstGenerationFile(SerialFirstGenerationPreset(60))));
    EXPECT_EQ(6 * 128, Value(Module(Layer(0), "m1"), "wt"));
    EXPECT_EQ(6 * 128, Value(Module(Layer(0), "ob1"), "t1"));
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> first = Save();
    ASSERT_EQ(0, Load(first));
    const std::vector<uint8_t> second = Save();
    EXPECT_EQ(first.size() - 12, second.size());
    for (const char* m : {"m1", "m2"})
        EXPECT_EQ(0, Value(Module(Layer(0), m), "wt")) << m;
    EXPECT_EQ(0, Value(Module(Layer(0), "ob1"), "t1"));
    EXPECT_TRUE(Missing("Missing waveform for Layer 1:Modules:Osc 1:Waveform"));
    EXPECT_TRUE(Missing("Missing waveform for Layer 1:Modules:Mod 1:Waveform"));
    EXPECT_TRUE(Missing("Missing waveform for Layer 1:Modules:Mod 2:Waveform"));
    ASSERT_EQ(0, Load(second));
    EXPECT_TRUE(second == Save());
}
