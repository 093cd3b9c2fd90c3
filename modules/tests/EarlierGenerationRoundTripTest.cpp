// Presets of the two earlier generations: every parameter of both legacy schemas written and read
// back, the stored key forms against hand-written keys, whole and layer imports of fixtures of
// each generation and version band through the preset object, and mutated files through the
// whole import.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "content/VL1LayerChunkInstance.h"
#include "content/VL2LayerChunkInstance.h"
#include "content/VL2MasterChunkInstance.h"
#include "modules/tests/LegacyPresetFiles.h"
#include "modules/tests/LegacyPresetWriter.h"
#include "presettree/FirstGenerationImport.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModule.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
using legacypreset::SForm;
using legacypreset::SStored;
using legacypreset::SStoredRouting;

using legacytest::Resource;

struct SRelease
{
    void operator()(CChunkInstance* node) const
    {
        if (node)
            node->Release();
    }
};
using NodePtr = std::unique_ptr<CChunkInstance, SRelease>;

// A stored file that mutations start from.
struct SMutationBase
{
    std::vector<uint8_t> file;
    uint32_t product, type;
    bool dotted;
};

// A first-generation preset: the holder at its defaults with the given steps, and its routings.
struct SFirstGenerationFixture
{
    int version = 60;
    std::map<std::string, int> steps;  // legacy path -> whole steps
    std::vector<legacypreset::SFirstGenerationRouting> routings;
    std::string name = "Old Lead";
};

int StoredSourceCode(const std::string& name, int version);

// A second-generation preset: the legacy tree at its defaults with the given values (dotted
// paths from the legacy root; an effect slot's node is reached through the slot's id), effect
// slots and texts, written with its routings (dotted targets, joined for older versions).
struct SSecondGenerationFixture
{
    int version = 60;
    std::vector<std::pair<std::string, int>> slots;  // effect slot -> effect type (61 and above)
    std::vector<std::pair<std::string, int32_t>> values;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<SStoredRouting> routings;
};

class EarlierGenerationRoundTripTest : public legacytest::ImportTest
{
protected:
    // Fresh legacy trees, as the root builds its importers.
    NodePtr NewFirstGenerationHolder()
    {
        return NodePtr(GetFirstGenerationImporterCreator()(GetParameterMetadata("VelmoraOne")->GetMasterChunk()));
    }
    NodePtr NewSecondGenerationMaster() { return NodePtr(CreateSecondGenerationImporterNode(root)); }

    static std::string NameOf(CChunkInstance* node)
    {
        char text[256] = {};
        if (CParameter* p = node ? node->GetNameParameter() : nullptr)
            p->GetValueText(text, 255, 0);
        return text;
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
    void RunMutations(const std::vector<SMutationBase>& bases, int rounds, unsigned seed);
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

    // The parameter at a dotted path from a legacy root (a slot's id leads into its effect node).
    static CParameter* LegacyParameter(CChunkInstance* tree, const std::string& path)
    {
        CChunkInstance* node = tree;
        size_t start = 0;
        for (size_t dot = path.find('.'); node && dot != std::string::npos; dot = path.find('.', start))
        {
            const std::string key = path.substr(start, dot - start);
            CChunkInstance* next = Child(node, key.c_str());
            if (!next)
                if (auto* slot = dynamic_cast<CEffectParameter*>(node->FindParameter(key.c_str())))
                    next = slot->GetPendingEffectChunkInstance();
            node = next;
            start = dot + 1;
        }
        CParameter* p = node ? node->FindParameter(path.substr(start).c_str()) : nullptr;
        EXPECT_NE(nullptr, p) << path;
        return p;
    }
    // Sparse: only the fixture's own values are written (the others stay as the legacy tree has
    // them), which keeps mutated files small.
    std::vector<uint8_t> SecondGenerationFile(const SSecondGenerationFixture& f, bool sparse = false)
    {
        NodePtr tree = NewSecondGenerationMaster();
        tree->ResetToDefaults(false);
        std::vector<CParameter*> touched;
        for (const auto& [path, type] : f.slots)
            if (auto* slot = dynamic_cast<CEffectParameter*>(LegacyParameter(tree.get(), path)))
            {
                slot->SetLegacyPendingType(type);
                touched.push_back(slot);
            }
        for (const auto& [path, value] : f.values)
            if (CParameter* p = LegacyParameter(tree.get(), path))
            {
                p->SetPendingValue(value);
                touched.push_back(p);
            }
        for (const auto& [path, text] : f.texts)
            if (CParameter* p = LegacyParameter(tree.get(), path))
            {
                p->SetPendingText(text.c_str(), f.version);
                p->SetValueFromText(text.c_str(), false);
                touched.push_back(p);
            }
        QVChunkDataParser out;
        out.SetShort("VERS", int16_t(f.version));
        const SForm form = legacypreset::SecondGeneration(f.version);
        if (!sparse)
            legacypreset::WriteTree(out, tree.get(), form);
        else
            for (const SStored& stored : legacypreset::Collect(tree.get(), form))
                if (std::find(touched.begin(), touched.end(), stored.parameter) != touched.end())
                    legacypreset::WriteValue(out, stored, form);
        std::vector<SStoredRouting> routings = f.routings;
        for (SStoredRouting& r : routings)
        {
            r.sourceCode = StoredSourceCode(r.source, f.version) | (StoredSourceCode(r.via, 60) >> 7);
            if (f.version <= 60)
                r.target.erase(std::remove(r.target.begin(), r.target.end(), '.'), r.target.end());
        }
        legacypreset::WriteRoutings(out, routings, f.version);
        return legacypreset::ToFile(out, legacypreset::kSecondGenerationProduct, MakeFourCC("vlsp"));
    }
    // A first-generation preset file: the holder at its defaults with the fixture's steps (legacy
    // paths), written with its routings.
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

// The packed source number a stored routing of that version names: the 49-entry table from 52 on,
// before it the old numbers, which versions below 29 and below 38 stored lower.
int StoredSourceCode(const std::string& name, int version)
{
    struct SNumbers
    {
        const char* name;
        int table, old;
    };
    static const SNumbers kNumbers[] = {{"none", 0, 0},    {"cc01", 3, 3},    {"cc74", 9, 29},  {"ez01", 14, 62},
                                        {"ez03", 16, 64},  {"velo", 27, 75},  {"ks02", 30, 77}, {"ae01", 35, 82}};
    for (const SNumbers& n : kNumbers)
        if (name == n.name)
        {
            if (version >= 52)
                return n.table << 7;
            int k = n.old;
            if (version < 29 && k - 5 > 17)
                k -= 5;
            else if (version >= 29 && version < 38 && k - 1 > 25)
                k -= 1;
            return k << 7;
        }
    ADD_FAILURE() << name;
    return 0;
}

// A wave library of four named sines, as the engine always has one: the shapes of earlier-
// generation oscillators and modulators resolve against it, and presets refer to them by name.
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
            auto* w = new CSingleCycleWaveform(&library, s.data());
            const std::string name = "Sine " + std::to_string(h);
            w->SetIdentity(("Test/" + name + ".wav").c_str(), name.c_str(), "Test", h - 1);
            library.AddSingleCycleWaveform(w);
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
               {"plmd", 2}, {"vtmd", 1}, {"vcpl", 6}, {"arns", 16}, {"f2bp", 0}, {"f1cf", 30}, {"f2re", 40}};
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
        // Values moved with their paths arrive with them.
        EXPECT_EQ(30 * 128, Value(Module(layer, "fo1"), "cf"));
        EXPECT_EQ(40 * 128, Value(Module(layer, "fl2"), "re"));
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
        // taken; targets follow their modules; the coarse tune of oscillator 1 comes twice, for
        // the oscillator and for the pitch of "m1".
        const std::string modules = std::string(layer->GetKey()) + ".M.";
        const std::vector<std::string> expected = {
            modules + "ob1.ct velo none 12000", modules + "m1.ct velo none 12000",
            modules + "fo1.cf ae1 none 9000", modules + "fl2.gn aftr vl1 100"};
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

// ---- Second-generation fixtures through the preset object ----------------------------------------

namespace
{
// Layer 1: a wavetable and a basic oscillator, the first on an operator of modulators 1 and 2, the
// second on modulator 3, which modulator 4 drives; a ladder and a diode-ladder filter in parallel.
// Layer 2: a kind-3 oscillator (kind 1 before version 38) into a waveshaper and a bite filter.
// Echo on bus 1 slot 1, distortion in layer 1's slot 2; sends, macros, texts and routings.
SSecondGenerationFixture TwoLayerSecondGenerationPreset(int version, bool secondLayer)
{
    SSecondGenerationFixture f;
    f.version = version;
    const bool slotsStored = version > 60;
    if (slotsStored)
        f.slots = {{"gfx1.i1", 7}, {"L1.lfx.i2", 1}};
    f.values = {{"EAS1", 12000},  {"EZB1", 128},     {"EZB2", 0},           {"XP1X", 4000},      {"mvlm", 15000},
                {"vcpl", 2 << 7}, {"mgbs", 128},     {"fx1l1", 3000},       {"fx1l2", 4000},     {"L1.bp", 0},
                {"L1.fx1", 5000}, {"L1.lygn", 10000}, {"L1.vfst", 1 << 7},  {"L1.o1.tp", 2 << 7}, {"L1.o1.fm", 4 << 7},
                {"L1.o2.vm", 6 << 7}, {"L1.f1.fc", 2 << 7}, {"L1.f1.cf", 3000}, {"L1.f2.fc", 3 << 7},
                {"L1.m3.fs", 7 << 7}, {"L2.bp", secondLayer ? 0 : 128}, {"L2.fx1", 6000}, {"L2.vcun", 3 << 7},
                {"L2.o1.tp", 3 << 7}, {"L2.o2.bp", 128}, {"L2.f1.fc", 5 << 7}, {"L2.f1.dt", 1 << 7},
                {"L2.f1.cf", 2000}};
    if (slotsStored)
        f.values.push_back({"gfx1.i1.fb", 1234});
    else
    {
        f.values.push_back({"fx1i1", 12 << 7});  // the master's echo
        f.values.push_back({"L1.i2", 1 << 7});   // layer 1's distortion
        f.values.push_back({"ec.fb", 1234});
    }
    f.texts = {{"EZL1", "Cutoff"}, {"PNAM", "Second Lead"}, {"PAUT", "Author Two"}};
    SStoredRouting cutoff, second, volume, echo, level;
    cutoff.target = "L1.f1.cf";
    cutoff.source = "ae01";
    cutoff.a = 12000;
    second.target = "L2.f1.cf";
    second.source = "ks02";
    second.a = 9000;
    second.t = 1;
    volume.target = "mvlm";
    volume.source = "cc01";
    echo.target = slotsStored ? "gfx1.i1.fb" : "ec.fb";
    echo.source = "cc74";
    echo.a = 7000;
    level.target = "L1.o2.vl";
    level.source = "velo";
    level.a = 5000;
    f.routings = {cutoff, second, volume, echo, level};
    return f;
}
}  // namespace

TEST_F(WithWaveLibrary, SecondGenerationFixturesOfEveryVersionBandLoadWhole)
{
    struct SCase
    {
        int version;
        bool secondLayer;
    };
    // Across the upgrade steps: old source numbers (below 29, below 38, below 52), oscillator
    // kinds (38), bipolar flags (45), polyphony (49), the numbered list's via (55), the move of
    // fixed effects and LFOs (60), stored slots (61), sends from the root (below 63).
    const SCase cases[] = {{28, true}, {37, true}, {38, true}, {44, true}, {45, true}, {48, true}, {53, true},
                           {55, true}, {60, true}, {61, true}, {62, true}, {63, true}, {65, true}, {60, false},
                           {65, false}};
    for (const SCase& c : cases)
    {
        const int v = c.version;
        SCOPED_TRACE(std::to_string(v) + (c.secondLayer ? " two layers" : " one layer"));
        ASSERT_EQ(0, Read(SecondGenerationFile(TwoLayerSecondGenerationPreset(v, c.secondLayer))));
        ASSERT_EQ(c.secondLayer ? 2 : 1, root->GetLayerCount());
        CLayerChunkInstance* first = Layer(0);
        EXPECT_STREQ("L1", first->GetKey());

        // Layer 1: modules, operator and modulator wiring, parallel filters.
        EXPECT_EQ("ow1,ob2,fl1,fo2,m1,m2,m3,m4,p1", ModuleKeys(first));
        EXPECT_EQ("p1", Input(Module(first, "ow1"), 0));
        EXPECT_EQ("m3", Input(Module(first, "ob2"), 1));
        EXPECT_EQ("m4", Input(Module(first, "m3"), 0));
        EXPECT_EQ("m1", Pending(Module(first, "p1")->FindParameter("in1")));
        EXPECT_EQ("m2", Pending(Module(first, "p1")->FindParameter("in2")));
        EXPECT_EQ("ow1,ob2", Input(Module(first, "fl1"), 0));
        EXPECT_EQ("ow1,ob2", Input(Module(first, "fo2"), 0));
        EXPECT_EQ("fl1,fo2", Input(first->GetModules()->GetOutputNode(), 0));
        EXPECT_EQ(3000, Value(Module(first, "fl1"), "cf"));
        auto* sources = static_cast<CContainerChunkInstance*>(first->GetSources());
        const std::pair<const char*, const char*> sourceNames[] = {
            {"ae1", "ADSR Env 1"}, {"me4", "Multi Env 4"}, {"vl6", "LFO 6"}, {"vs1", "SEQ 1"}, {"ks4", "Scaler 4"}};
        for (const auto& [key, name] : sourceNames)
            EXPECT_EQ(name, NameOf(Child(sources, key))) << key;
        // Sends: older presets kept them per layer in the root.
        EXPECT_EQ(v < 63 ? 3000 : 5000, Value(first, "fx1"));
        EXPECT_EQ(10000, Value(first, "lygn"));
        EXPECT_EQ(128, Value(first, "appl"));
        EXPECT_EQ(128, Value(first->GetEffectRack(), "i2"));  // distortion

        if (c.secondLayer)
        {
            CLayerChunkInstance* second = Layer(1);
            EXPECT_STREQ("L2", second->GetKey());
            const char* osc = v < 38 ? "oa1" : "ov1";
            EXPECT_EQ(std::string(osc) + ",w1,fb1", ModuleKeys(second));
            EXPECT_EQ(osc, Input(Module(second, "w1"), 0));
            EXPECT_EQ("w1", Input(Module(second, "fb1"), 0));
            EXPECT_EQ("fb1", Input(second->GetModules()->GetOutputNode(), 0));
            EXPECT_EQ(2000, Value(Module(second, "fb1"), "cf"));
            EXPECT_EQ(v < 63 ? 4000 : 6000, Value(second, "fx1"));
        }

        // Preset level: macros with their bipolar flags (cleared below 45, set at 45), labels,
        // polyphony raised below 49 for what both layers need, texts.
        EXPECT_EQ(12000, root->GetMacro(0)->GetPendingValue());
        EXPECT_EQ(4000, root->GetMacro(8)->GetPendingValue());
        EXPECT_EQ(v < 45 ? 0 : 128, Value(root, "EZB1"));
        EXPECT_EQ(v == 45 ? 128 : 0, Value(root, "EZB2"));
        EXPECT_EQ("Cutoff", Text(root->GetMacroLabel(0)));
        const int32_t voices = v < 49 && c.secondLayer ? 5 << 7 : 2 << 7;
        EXPECT_EQ(voices, Value(root, "vcpl"));
        EXPECT_EQ(2 * voices, Value(first, "vcpl"));
        EXPECT_EQ(15000, Value(root, "mvlm"));
        EXPECT_EQ(1280, Value(root, "mgbs"));
        EXPECT_EQ("Second Lead", Text(root->FindParameter("PNAM")));
        EXPECT_EQ("Author Two", Text(root->FindParameter("PAUT")));
        // Bus 1's echo, from the master's fixed echo before 61, from the stored slot after.
        auto* slot = dynamic_cast<CEffectParameter*>(root->GetFxBus(0)->FindParameter("i1"));
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(7 << 7, slot->GetPendingValue());
        EXPECT_EQ(1234, Value(slot->GetPendingEffectChunkInstance(), "fb"));

        // Routings follow the renames; the master volume and the second layer when it is off
        // are dropped. The master's echo moved to bus 1 before 61: its entries follow it there.
        std::vector<std::string> expected = {"L1.M.fl1.cf ae1 none 12000"};
        if (c.secondLayer)
            expected.push_back("L2.M.fb1.cf ks2 none 9000");
        expected.push_back("gfx1.i1.fb cc74 none 7000");
        expected.push_back("L1.M.ob2.vl velo none 5000");
        EXPECT_EQ(expected, QueuedRoutings());

        ExpectSaveReloadSaveSame();
    }
}

TEST_F(WithWaveLibrary, SecondGenerationLayersLoadIntoNewAndNamedLayers)
{
    // Two layers to start from, so that a named target has a layer after it.
    root->GetLayers()->SetItemsFromKeyList("L1,L2", false);
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> initial = Save();
    struct SCase
    {
        int version;
        bool named;  // into the first layer (and the one after it), else appended
        bool flag;
    };
    const SCase cases[] = {{65, false, false}, {65, false, true}, {60, true, false}, {45, true, true}, {61, false, false}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + (c.named ? " named" : " new") + (c.flag ? " flag" : ""));
        ASSERT_EQ(0, Load(initial));
        ASSERT_EQ(2, root->GetLayerCount());
        SSecondGenerationFixture f = TwoLayerSecondGenerationPreset(c.version, true);
        // Macro routings are baked into the values they reach: Easy 3 unipolar at its middle with
        // depth 12288 adds 4096 to the cutoff; Easy 1 bipolar at 12000 with full depth adds
        // 2 x 12000 - 16384 = 7616 to the amount of the distortion in layer 1's insert slot 2.
        f.values.push_back({"EAS3", 8192});
        f.values.push_back({c.version > 60 ? "L1.lfx.i2.am" : "L1.dt.am", 5000});
        SStoredRouting easy3, easy1;
        easy3.target = "L1.f1.cf";
        easy3.source = "ez03";
        easy3.a = 12288;
        easy1.target = c.version > 60 ? "L1.lfx.i2.am" : "L1.dt.am";
        easy1.source = "ez01";
        easy1.a = 16384;
        f.routings.push_back(easy3);
        f.routings.push_back(easy1);
        ASSERT_EQ(0, Read(SecondGenerationFile(f), c.named ? "L1" : "new", c.flag));

        // With the flag the second layer stays out.
        const int imported = c.flag ? 1 : 2;
        const int first = c.named ? 0 : 2;
        EXPECT_EQ(c.named ? 2 : 2 + imported, root->GetLayerCount());
        CLayerChunkInstance* one = Layer(first);
        ASSERT_NE(nullptr, one);
        EXPECT_EQ("ow1,ob2,fl1,fo2,m1,m2,m3,m4,p1", ModuleKeys(one));
        EXPECT_EQ("Second Lead", NameOf(one));
        EXPECT_EQ(5000, Value(one, "lygn"));  // halved
        EXPECT_EQ(128, Value(one, "appl"));
        EXPECT_EQ(c.flag ? 128 : 0, Value(one, "plmd"));
        if (c.flag)
        {
            EXPECT_EQ(3 * 128, Value(one->GetSequencer(), "md"));
            EXPECT_EQ(25 * 128, Value(one->GetSequencer(), "rn"));
            EXPECT_EQ((13 + first) * 128, Value(one->GetSequencer(), "cn"));
        }
        if (!c.flag)
        {
            CLayerChunkInstance* two = Layer(first + 1);
            ASSERT_NE(nullptr, two);
            EXPECT_EQ(std::string(c.version < 38 ? "oa1" : "ov1") + ",w1,fb1", ModuleKeys(two));
            EXPECT_EQ("Second Lead", NameOf(two));
            EXPECT_EQ(0, Value(two, "solo"));
            EXPECT_EQ(0, Value(two, "bp"));
        }
        const std::string key = one->GetKey();
        // Version 45 makes every macro bipolar (Easy 3 at its middle then counts as 0); the
        // numbered list of older versions stores at most 16256 as depth.
        EXPECT_EQ(c.version == 45 ? 3000 : 3000 + 4096, Value(Module(one, "fl1"), "cf"));
        const double depth = c.version <= 60 ? 16256 : 16384;
        auto* slot = dynamic_cast<CEffectParameter*>(one->GetEffectRack()->FindParameter("i2"));
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(5000 + int((depth - 8192) / 8192 * 7616), Value(slot->GetPendingEffectChunkInstance(), "am"));
        // Routings of the imported layers only, under their new keys.
        std::vector<std::string> expected = {key + ".M.fl1.cf ae1 none 12000"};
        if (!c.flag)
            expected.push_back(std::string(Layer(first + 1)->GetKey()) + ".M.fb1.cf ks2 none 9000");
        expected.push_back(key + ".M.ob2.vl velo none 5000");
        EXPECT_EQ(expected, QueuedRoutings());

        ExpectSaveReloadSaveSame();
    }
}

// ---- Mutated files through the whole import -------------------------------------------------------

namespace
{
// A stored file with some values replaced: the parser of its named values, changed and written
// again.
std::vector<uint8_t> Rewritten(const std::vector<uint8_t>& file, uint32_t product, uint32_t type,
                               const std::function<void(QVChunkDataParser&)>& change)
{
    QVChunkDataParser parser;
    if (parser.Parse(file.data(), file.size(), false, true) != 0)
        return file;
    change(parser);
    return legacypreset::ToFile(parser, product, type);
}

std::string Letters(std::mt19937& random, size_t n)
{
    std::string s(n, 'a');
    for (char& c : s)
        c = char('a' + random() % 26);
    return s;
}
}  // namespace

// A mutated file of either generation: values replaced (versions 0-200, counts far past the
// records, codes, steps and modes outside their tables, empty and over-long texts, routing records
// of every field) and bytes flipped, loaded whole, into a new layer, into a named layer or into a
// layer that does not exist. A refused file leaves the preset as it was, to the byte; a taken one
// is applied; layers and routings stay bounded.
void EarlierGenerationRoundTripTest::RunMutations(const std::vector<SMutationBase>& bases, int rounds, unsigned seed)
{
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> small = bases.back().file;
    std::mt19937 random(seed);
    std::vector<uint8_t> before;
    int loaded = 0, refused = 0, checked = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const SMutationBase& base = bases[size_t(round) % bases.size()];
        const bool first = base.product == legacypreset::kFirstGenerationProduct;
        const int kind = int(random() % 8);
        auto step = [&](int range) { return int16_t((int(random() % unsigned(range)) - 20) * 128); };
        auto key = [&](const char* joined, const char* dotted) { return base.dotted ? dotted : joined; };
        const bool version = kind == 0 || round % 5 == 0;
        std::vector<uint8_t> file = kind >= 5 && !version ? base.file : Rewritten(base.file, base.product, base.type, [&](QVChunkDataParser& p) {
            if (version)
                p.SetShort("VERS", int16_t(random() % 201));
            switch (kind)
            {
            case 1:  // counts far past the records
                p.SetShort("NMod", int16_t(random() % 2 ? 32767 : -1 - int(random() % 100)));
                p.SetShort("MMitems", int16_t(random() % 2 ? 32767 : 300 + int(random() % 3000)));
                break;
            case 2:  // codes, steps and modes outside their tables
                if (first)
                {
                    for (const char* k : {"o1t1", "o2t1", "f1ft", "f2ft", "vfst", "o1sm", "o2sm", "plmd", "arns"})
                        p.SetShort(k, step(300));
                    break;
                }
                for (const char* k : {"fx1i1", "fx2i3", "L1i2", "L2i5"})
                    p.SetShort(k, step(300));
                p.SetShort(key("L1o1fm", "L1.o1.fm"), step(300));
                p.SetShort(key("L1o2vm", "L1.o2.vm"), step(300));
                p.SetShort(key("L1m3fs", "L1.m3.fs"), step(300));
                p.SetShort(key("L1vfst", "L1.vfst"), step(300));
                p.SetShort(key("L2f1dt", "L2.f1.dt"), step(300));
                p.SetShort(key("L1o1tp", "L1.o1.tp"), step(300));
                p.SetShort(key("L2f1fc", "L2.f1.fc"), step(300));
                p.SetShort(key("L1i3", "L1.lfx.i2"), step(300));
                p.SetShort("gfx1.i1", step(300));
                break;
            case 3:  // empty and over-long texts
                p.SetString("PNAM", random() % 2 ? "" : Letters(random, 5000).c_str());
                p.SetString(base.dotted ? "MM.1.p" : "MP00", Letters(random, random() % 200).c_str());
                p.SetString("MM.2.s", Letters(random, random() % 100).c_str());
                p.SetString("MM.2.v", "");
                p.SetString("EZL1", Letters(random, 3000).c_str());
                break;
            case 4:  // routing records of every field
                for (int n = 0; n < 8; ++n)
                {
                    char k[16];
                    std::snprintf(k, sizeof(k), "MO%02X", unsigned(n));
                    p.SetInt64(k, int64_t(uint64_t(random()) << 32 | random()));
                    std::snprintf(k, sizeof(k), "MM.%d.a", n + 1);
                    p.SetShort(k, int16_t(random()));
                    std::snprintf(k, sizeof(k), "MM.%d.t", n + 1);
                    p.SetShort(k, int16_t(random()));
                }
                break;
            default:
                break;
            }
        });
        const int flips = kind >= 5 ? 1 + int(random() % 8) : 0;
        for (int k = 0; k < flips && file.size() > size_t(kChunkHeaderSize); ++k)
            file[size_t(kChunkHeaderSize) + random() % (file.size() - kChunkHeaderSize)] ^= uint8_t(1 + random() % 255);

        const int pick = int(random() % 6);
        const std::string firstKey = Layer(0)->GetKey();
        const char* target = pick < 3 ? nullptr : (pick == 3 ? "new" : (pick == 4 ? firstKey.c_str() : "nosuchlayer"));
        const bool flag = random() % 2 == 0;
        const bool compare = round % 4 == 0;
        if (compare)
            before = Save();
        const int r = Read(file, target, flag);
        if (r != 0)
        {
            ++refused;
            if (compare)
            {
                ++checked;
                ASSERT_TRUE(before == Save()) << "round " << round;
            }
            continue;
        }
        ++loaded;
        ASSERT_TRUE(preset->ApplyPendingChanges()) << "round " << round;
        ASSERT_LE(Matrix()->GetEntryCount(), 4 * 256) << "round " << round;
        ASSERT_GE(root->GetLayerCount(), 1);
        if (root->GetLayerCount() > 8)
        {
            ASSERT_EQ(0, Read(small));
            ASSERT_TRUE(preset->ApplyPendingChanges());
        }
    }
    // Both outcomes were met, and refusals were checked.
    EXPECT_GT(loaded, rounds / 4);
    EXPECT_GT(refused, rounds / 20);
    EXPECT_GT(checked, rounds / 100);
}

TEST_F(EarlierGenerationRoundTripTest, MutatedFirstGenerationFilesNeverBreakThePreset)
{
    std::vector<SMutationBase> bases;
    for (int v : {40, 60, 61, 70})
        bases.push_back({FirstGenerationFile(SerialFirstGenerationPreset(v)), legacypreset::kFirstGenerationProduct,
                         MakeFourCC("vl1t"), false});
    RunMutations(bases, 1000, 20261218);
}

TEST_F(EarlierGenerationRoundTripTest, MutatedSecondGenerationFilesNeverBreakThePreset)
{
    std::vector<SMutationBase> bases;
    for (int v : {28, 45, 53, 60, 61, 65})
        bases.push_back({SecondGenerationFile(TwoLayerSecondGenerationPreset(v, v != 45), true),
                         legacypreset::kSecondGenerationProduct, MakeFourCC("vlsp"), v > 60});
    RunMutations(bases, 800, 20261219);
}
