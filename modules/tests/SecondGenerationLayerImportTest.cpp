// Second-generation presets ("vlst" chunk files of named values under the legacy key paths)
// taken over layer by layer: which modules the oscillators, filters and modulation modes need,
// how they are wired by the filter routing, the sources and their names, and the layer's values.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/tests/LegacyPresetFiles.h"
#include "presettree/ModulationSource.h"
#include "presettree/SynthModule.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
// Builds second-generation preset files in memory and checks what the importer makes of them. A
// test describes a preset as an SFixture, usually starting from TwoOscillators; Write turns it
// into file bytes, spelling the keys as the fixture's version requires, and Read imports those
// bytes into the tree. The structural tests then compare module keys, inputs and parameter values
// with expected text and numbers, where a step n is held as n * 128. The last test instead hands
// the same kind of bytes to a running instance and listens to the result.
constexpr uint32_t kVL2Product = MakeFourCC("vlst");
constexpr uint32_t kVL2Type = MakeFourCC("vlrt");

using legacytest::Resource;

// One modulation routing, given as the dotted path of the target and the key of the source.
struct SRouting
{
    const char* target;
    const char* source;
    // Written to the file as it stands, unlike the steps, which Write multiplies by 128.
    int amount;
};

// Description of one preset. Keys stay in dotted form whatever the version, so a test can change
// the version alone and leave its keys as they are.
struct SFixture
{
    // Decides the key spelling and whether routings are written at all; both switch between 60 and
    // 61.
    int version = 65;
    // Legacy key paths in dotted form ("L1.o1.tp") -> whole steps; written undotted before 61.
    std::map<std::string, int> steps;
    // Ignored by Write for version 60 and below, so a case with routings needs a later version.
    std::vector<SRouting> routings;  // the item form (61 and later)
    // Waveform references: key path -> library name, stored with a key of its own.
    std::map<std::string, std::string> waves;
    std::map<std::string, std::string> texts;
    const char* name = "Old Pad";
};

// Spells a key as a file of that version stores it: "L1.o1.tp" stays as it is at 61 and becomes
// "L1o1tp" at 60. Keys without dots, such as "fx1l1", are the same in both.
std::string StoredKey(const std::string& dotted, int version)
{
    if (version > 60)
        return dotted;
    std::string key;
    for (char c : dotted)
        if (c != '.')
            key += c;
    return key;
}

// Serializes the fixture. A step must lie within -256 to 255, because it is multiplied by 128 and
// stored in 16 bits: 255 gives 32640, while 256 would no longer fit.
std::vector<uint8_t> Write(const SFixture& f)
{
    QVChunkDataParser out;
    out.SetShort("VERS", int16_t(f.version));
    out.SetString("PNAM", f.name);
    // The second layer stays off unless a case switches it on.
    std::map<std::string, int> steps = {{"L2.bp", 1}};
    // Copied over the default, so a fixture that sets "L2.bp" to 0 wins and gets its second layer.
    for (const auto& [key, step] : f.steps)
        steps[key] = step;
    for (const auto& [key, step] : steps)
        out.SetShort(StoredKey(key, f.version).c_str(), int16_t(step * 128));
    for (const auto& [key, text] : f.texts)
        out.SetString(StoredKey(key, f.version).c_str(), text.c_str());
    for (const auto& [key, wave] : f.waves)
    {
        // The name's key is built from the stored spelling, not the dotted one: "L1.o1.w1" gives
        // "L1.o1.w1name", and at version 60 "L1o1w1name".
        const std::string stored = StoredKey(key, f.version);
        out.SetInt64(stored.c_str(), 1);
        out.SetString((stored + "name").c_str(), wave.c_str());
    }
    // Items are numbered from 1, so the first routing takes MM.1.p, MM.1.s and MM.1.a, and MMitems
    // holds the count, even when it is zero.
    if (f.version > 60)
    {
        out.SetShort("MMitems", int16_t(f.routings.size()));
        for (size_t i = 0; i < f.routings.size(); ++i)
        {
            char key[32];
            std::snprintf(key, sizeof(key), "MM.%zu.p", i + 1);
            out.SetString(key, f.routings[i].target);
            std::snprintf(key, sizeof(key), "MM.%zu.s", i + 1);
            out.SetString(key, f.routings[i].source);
            std::snprintf(key, sizeof(key), "MM.%zu.a", i + 1);
            out.SetShort(key, int16_t(f.routings[i].amount));
        }
    }
    return legacypreset::ToFile(out, kVL2Product, kVL2Type);
}

class SecondGenerationLayerTest : public legacytest::ImportTest
{
protected:
    // Joins the children's keys with commas in tree order, so a comparison checks order as well as
    // presence. A null collection gives an empty string; `skip` leaves one child out.
    static std::string Keys(CContainerChunkInstance* collection, CChunkInstance* skip = nullptr)
    {
        std::string keys;
        for (int i = 0; collection && i < collection->GetChildCount(); ++i)
        {
            CChunkInstance* c = collection->GetChild(i);
            if (c != skip)
                keys += (keys.empty() ? "" : ",") + std::string(c->GetKey());
        }
        return keys;
    }
};

// Two active oscillators (basic, wavetable) into a digital and a virtual-analog filter.
SFixture TwoOscillators(int routing)
{
    // Type steps 0 and 2 give modules ob1 and ow2, filter steps 0 and 1 give fd1 and fv2.
    // `routing` is written unchecked, so that cases can pass codes the importer has to map.
    SFixture f;
    f.steps = {{"L1.o1.tp", 0}, {"L1.o2.tp", 2}, {"L1.f1.fc", 0}, {"L1.f2.fc", 1}, {"L1.vfst", routing}};
    return f;
}
}  // namespace

TEST_F(SecondGenerationLayerTest, ModulesAndWiringFollowModesRoutingAndDistortion)
{
    // The module list is compared whole and in order; `inputs` names just the connections a case
    // cares about.
    struct SCase
    {
        const char* what;
        SFixture fixture;
        const char* modules;
        // Input 0 of each listed module, then the output node's input 0.
        std::vector<std::pair<const char*, const char*>> inputs;
        const char* output;
    };
    // Takes the fixture by value and overrides single steps, so each case states only its
    // difference from the base preset.
    auto with = [](SFixture f, std::map<std::string, int> more) {
        for (const auto& [k, v] : more)
            f.steps[k] = v;
        return f;
    };
    // The expected text follows the signal. In "distortion chains in series" the first filter has
    // its distortion behind it and the second in front, so both land between the filters: fd1, w1,
    // w2, fv2. Bypassing depends on the routing too: in parallel the bypassed oscillator takes its
    // filter along, while two bypassed filters still leave fd1 to carry the sound.
    const SCase cases[] = {
        {"each oscillator into its own filter", TwoOscillators(0), "ob1,ow2,fd1,fv2",
         {{"fd1", "ob1"}, {"fv2", "ow2"}}, "fd1,fv2"},
        {"both oscillators into both filters", TwoOscillators(1), "ob1,ow2,fd1,fv2",
         {{"fd1", "ob1,ow2"}, {"fv2", "ob1,ow2"}}, "fd1,fv2"},
        {"filters in series", TwoOscillators(2), "ob1,ow2,fd1,fv2", {{"fd1", "ob1,ow2"}, {"fv2", "fd1"}}, "fv2"},
        {"a routing code outside the three is the first", TwoOscillators(7), "ob1,ow2,fd1,fv2",
         {{"fd1", "ob1"}, {"fv2", "ow2"}}, "fd1,fv2"},
        {"a bypassed oscillator takes its filter along", with(TwoOscillators(0), {{"L1.o2.bp", 1}}), "ob1,fd1",
         {{"fd1", "ob1"}}, "fd1"},
        {"two bypassed filters in parallel: the first stays", with(TwoOscillators(1), {{"L1.f1.bp", 1}, {"L1.f2.bp", 1}}),
         "ob1,ow2,fd1", {{"fd1", "ob1,ow2"}}, "fd1"},
        {"one filter in series hears both oscillators", with(TwoOscillators(2), {{"L1.f1.bp", 1}}), "ob1,ow2,fv2",
         {{"fv2", "ob1,ow2"}}, "fv2"},
        {"distortion before the first filter, after the second",
         with(TwoOscillators(0), {{"L1.f1.dt", 1}, {"L1.f2.dt", 2}}), "ob1,ow2,w1,fd1,fv2,w2",
         {{"w1", "ob1"}, {"fd1", "w1"}, {"fv2", "ow2"}, {"w2", "fv2"}}, "fd1,w2"},
        {"distortion chains in series", with(TwoOscillators(2), {{"L1.f1.dt", 2}, {"L1.f2.dt", 1}}),
         "ob1,ow2,fd1,w1,w2,fv2", {{"fd1", "ob1,ow2"}, {"w1", "fd1"}, {"w2", "w1"}, {"fv2", "w2"}}, "fv2"},
        {"a distortion position outside the three is none", with(TwoOscillators(0), {{"L1.f1.dt", 5}}),
         "ob1,ow2,fd1,fv2", {{"fd1", "ob1"}}, "fd1,fv2"},
        {"no oscillator: an empty layer", with(TwoOscillators(0), {{"L1.o1.bp", 1}, {"L1.o2.bp", 1}}), "", {}, ""},
        {"kinds by the legacy codes",
         with(TwoOscillators(0), {{"L1.o1.tp", 1}, {"L1.o2.tp", 3}, {"L1.f1.ft", 7}, {"L1.f2.fc", 5}}),
         "oa1,ov2,fc1,fb2", {{"fc1", "oa1"}, {"fb2", "ov2"}}, "fc1,fb2"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, Read(Write(c.fixture)));
        // Still one layer on every pass: a plain Read takes the place of the previous import
        // instead of adding to it.
        ASSERT_EQ(1, root->GetLayerCount());
        CLayerChunkInstance* layer = Layer(0);
        EXPECT_EQ(c.modules, ModuleKeys(layer));
        for (const auto& [key, input] : c.inputs)
            EXPECT_EQ(input, Input(Module(layer, key), 0)) << key;
        // An input fed by several modules reads as their keys joined by commas; the empty layer's
        // output node reads as an empty string.
        EXPECT_EQ(c.output, Input(layer->GetModules()->GetOutputNode(), 0));
    }
}

TEST_F(SecondGenerationLayerTest, ModulationModesBringTheirModulatorsAndOperators)
{
    struct SCase
    {
        const char* what;
        std::map<std::string, int> modes;
        const char* modules;
        const char* osc1In1;
        const char* osc1In2;
    };
    // An oscillator's fm mode shows at its input 0, its vm mode at input 1. Needs are followed
    // through the modulators: mode 6 gives oscillator 1 m3, and m3's own mode 5 then brings in m1,
    // m2 and p3. In the last case both filters stay although an oscillator is bypassed, because
    // routing 1 feeds each filter from both oscillators.
    const SCase cases[] = {
        {"no modes: no modulators", {}, "ob1,ow2,fd1,fv2", "", ""},
        {"FM by the first modulator", {{"L1.o1.fm", 2}}, "ob1,ow2,fd1,fv2,m1", "m1", ""},
        {"amplitude by the second", {{"L1.o1.vm", 3}}, "ob1,ow2,fd1,fv2,m2", "", "m2"},
        {"mode 9 needs the last two modulators and their operator", {{"L1.o1.fm", 9}},
         "ob1,ow2,fd1,fv2,m3,m4,p4", "p4", ""},
        {"a modulator's own mode adds what it names", {{"L1.o1.fm", 6}, {"L1.m3.fs", 5}},
         "ob1,ow2,fd1,fv2,m1,m2,m3,p3", "m3", ""},
        {"modes 0, 1 and outside 0-9 name nothing", {{"L1.o1.fm", 1}, {"L1.o1.vm", 12}, {"L1.o2.fm", -3}},
         "ob1,ow2,fd1,fv2", "", ""},
        {"a bypassed oscillator's modes need nothing", {{"L1.o2.bp", 1}, {"L1.o2.fm", 2}, {"L1.vfst", 1}},
         "ob1,fd1,fv2", "", ""},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SFixture f = TwoOscillators(0);
        for (const auto& [k, v] : c.modes)
            f.steps[k] = v;
        ASSERT_EQ(0, Read(Write(f)));
        CLayerChunkInstance* layer = Layer(0);
        EXPECT_EQ(c.modules, ModuleKeys(layer));
        EXPECT_EQ(c.osc1In1, Input(Module(layer, "ob1"), 0));
        EXPECT_EQ(c.osc1In2, Input(Module(layer, "ob1"), 1));
    }

    // Operators combine their pair of modulators with their type; a modulator takes what its
    // own mode names, with its level.
    SFixture f = TwoOscillators(0);
    // Mode 4 brings p1 with m1 and m2, mode 9 brings p4 with m3 and m4. m1's own mode 3 names m2,
    // which p1 already needs, so m2 must appear once in the module list.
    f.steps["L1.o1.fm"] = 4;
    f.steps["L1.o2.vm"] = 9;
    f.steps["L1.m1.fs"] = 3;
    f.steps["L1.m1.fo"] = 40;
    ASSERT_EQ(0, Read(Write(f)));
    CLayerChunkInstance* layer = Layer(0);
    EXPECT_EQ("ob1,ow2,fd1,fv2,m1,m2,m3,m4,p1,p4", ModuleKeys(layer));
    struct SOperatorCase
    {
        const char* key;
        int type;
        const char* in1;
        const char* in2;
    };
    for (const SOperatorCase& o : {SOperatorCase{"p1", 0, "m1", "m2"}, SOperatorCase{"p4", 1, "m3", "m4"}})
    {
        CChunkInstance* op = Module(layer, o.key);
        ASSERT_NE(nullptr, op) << o.key;
        EXPECT_EQ(o.type << 7, Value(op, "tp")) << o.key;
        EXPECT_EQ(o.in1, Input(op, 0)) << o.key;
        EXPECT_EQ(o.in2, Input(op, 1)) << o.key;
    }
    EXPECT_EQ("p1", Input(Module(layer, "ob1"), 0));
    EXPECT_EQ("p4", Input(Module(layer, "ow2"), 1));
    EXPECT_EQ("m2", Input(Module(layer, "m1"), 0));
    EXPECT_EQ(40 << 7, Value(Module(layer, "m1"), "fo"));
    // m2 has no mode of its own, so nothing feeds it even though m1 and p1 both read from it.
    EXPECT_EQ("", Input(Module(layer, "m2"), 0));
}

TEST_F(SecondGenerationLayerTest, SourcesNamesAndLayerValues)
{
    SFixture f = TwoOscillators(0);
    f.version = 65;
    for (const char* id : {"plmd", "pmtp", "vsmd", "lega", "vcun", "kzls", "kzle", "kzhs", "kzhe", "vzls", "vzle",
                           "vzhs", "vzhe", "pbrn", "clip"})
        f.steps[std::string("L1.") + id] = 3;
    // A key of the preset's root, without a layer prefix. Its step 5 is expected in the layer as
    // step 10, which is 1280 stored.
    f.steps["vcpl"] = 5;
    f.steps["L1.pmtm"] = 40;
    f.steps["L1.fx1"] = 20;
    f.steps["L1.fx2"] = 30;
    f.texts["L1.name"] = "Bass";
    ASSERT_EQ(0, Read(Write(f)));
    CLayerChunkInstance* layer = Layer(0);
    {
        char text[64] = {};
        layer->GetNameParameter()->GetValueText(text, 63, 0);
        EXPECT_STREQ("Bass", text);
    }
    // The fixture mentions no source, yet the layer must hold the full set of 24, in this order.
    EXPECT_EQ("ae1,ae2,ae3,ae4,me1,me2,me3,me4,vl1,vl2,vl3,vl4,vl5,vl6,vs1,vs2,vs3,vs4,vs5,vs6,ks1,ks2,ks3,ks4",
              Keys(layer->GetSources()));
    struct SName
    {
        const char* key;
        const char* name;
    };
    // One sample of each kind of source; the number in the name is the one in the key.
    for (const SName& n : {SName{"ae1", "ADSR Env 1"}, SName{"me4", "Multi Env 4"}, SName{"vl6", "LFO 6"},
                           SName{"vs1", "SEQ 1"}, SName{"ks3", "Scaler 3"}})
    {
        CChunkInstance* node = layer->GetSources()->FindChild(n.key);
        ASSERT_NE(nullptr, node) << n.key;
        char text[64] = {};
        node->GetNameParameter()->GetValueText(text, 63, 0);
        EXPECT_STREQ(n.name, text) << n.key;
    }
    for (const char* id : {"plmd", "pmtp", "vsmd", "lega", "vcun", "kzls", "kzhe", "vzls", "vzhe", "pbrn", "clip"})
        EXPECT_EQ(3 << 7, Value(layer, id)) << id;
    EXPECT_EQ(10 << 7, Value(layer, "vcpl"));
    // The file holds none of these three keys, so the import has to supply the values itself; 2048
    // is step 16.
    EXPECT_EQ(128, Value(layer, "vall"));
    EXPECT_EQ(2048, Value(layer, "pmic"));
    EXPECT_EQ(128, Value(layer, "appl"));
    EXPECT_EQ(40 << 7, Value(layer, "pmtm"));
    EXPECT_EQ(20 << 7, Value(layer, "fx1"));
    EXPECT_EQ(30 << 7, Value(layer, "fx2"));
    // Also absent from the file, and expected to be zero.
    for (const char* id : {"solo", "shrt", "mcat", "scat", "lmtb", "lmt2"})
        EXPECT_EQ(0, Value(layer, id)) << id;
}

TEST_F(SecondGenerationLayerTest, OlderPresetsTakeTheEffectSendsFromTheRoot)
{
    // 60 and 62 lie on either side of the change in key spelling. In both, the layer's own
    // "L1.fx1" of 50 must lose to the root's 11, whereas the version 65 preset above takes its
    // sends from the layer.
    for (int version : {60, 62})
    {
        SCOPED_TRACE(version);
        SFixture f = TwoOscillators(0);
        f.version = version;
        f.steps["fx1l1"] = 11;
        f.steps["fx2l1"] = 12;
        f.steps["L1.fx1"] = 50;
        ASSERT_EQ(0, Read(Write(f)));
        EXPECT_EQ(11 << 7, Value(Layer(0), "fx1"));
        EXPECT_EQ(12 << 7, Value(Layer(0), "fx2"));
    }
}

TEST_F(SecondGenerationLayerTest, RoutingsOfMovedLayerValuesFollowIntoANewLayer)
{
    SFixture f = TwoOscillators(0);
    f.routings = {{"L1.pmtm", "velo", 5000}, {"L1.uncs", "ae2", 3000}};
    ASSERT_EQ(0, Read(Write(f)));
    ASSERT_EQ(1, root->GetLayerCount());
    ASSERT_TRUE(preset->ApplyPendingChanges());
    // The same file again, this time as a new layer: its routings name L1 but have to end up on
    // L2, without disturbing those of the first layer.
    ASSERT_EQ(0, Read(Write(f), "new"));
    ASSERT_TRUE(preset->ApplyPendingChanges());
    ASSERT_EQ(2, root->GetLayerCount());
    // Both layers carry the two routings, each under its own layer's path.
    std::vector<std::string> targets;
    CModMatrixChunkInstance* m = Matrix();
    for (int i = 0; i < m->GetEntryCount(); ++i)
        if (CModulateableParameter* t = m->GetEntry(i)->GetTarget())
        {
            char path[64] = {};
            t->GetKeyPath(path, nullptr, 63, '.');
            targets.push_back(path);
        }
    // Sorted because the order of the matrix entries is not part of what is checked.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ((std::vector<std::string>{"L1.pmtm", "L1.uncs", "L2.pmtm", "L2.uncs"}), targets);
    ExpectMatrixAndSlotsAgree();
}

TEST_F(SecondGenerationLayerTest, ImportedLayersSaveReloadAndSaveTheSameBytes)
{
    SFixture f = TwoOscillators(2);
    f.steps["L1.o1.fm"] = 5;
    f.steps["L1.f2.dt"] = 1;
    // Overrides the bypass Write sets by default, so two layers are imported.
    f.steps["L2.bp"] = 0;
    f.steps["L2.o1.tp"] = 3;
    ASSERT_EQ(0, Read(Write(f)));
    ASSERT_EQ(2, root->GetLayerCount());
    ASSERT_TRUE(preset->ApplyPendingChanges());
    const std::vector<uint8_t> first = Save();
    ASSERT_EQ(0, Load(first));
    const std::vector<uint8_t> second = Save();
    ASSERT_EQ(0, Load(second));
    // The bytes compared are those saved after the first and after the second reload; the save
    // made straight after the import serves as input to the first reload.
    EXPECT_EQ(second, Save());
}

// Whole second-generation presets loaded by a running synth instance play: every wiring the
// import builds renders finite, audible sound for a held note.
class SecondGenerationInstanceTest : public legacytest::PlaybackTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before Start is called on it.
        legacytest::PlaybackTest::SetUp();
        Start("ParameterMetadata-VL2.xml", "Velmora");
    }
};

TEST_F(SecondGenerationInstanceTest, ImportedWiringsPlay)
{
    struct SCase
    {
        const char* what;
        std::map<std::string, int> steps;
        // Passed on to ExpectPlaysA4; set for the cases without distortion, modulation or a second
        // layer.
        bool plainA4;
    };
    const SCase cases[] = {
        {"parallel filters", {}, true},
        {"serial filters", {{"L1.vfst", 2}}, true},
        {"one oscillator through the digital filter alone", {{"L1.o2.bp", 1}}, true},
        {"distortion before and after the filters", {{"L1.f1.dt", 1}, {"L1.f2.dt", 2}}, false},
        {"FM through an operator, amplitude by a modulator", {{"L1.o1.fm", 4}, {"L1.o2.vm", 6}, {"L1.m1.fs", 2}},
         false},
        {"both layers", {{"L2.bp", 0}, {"L2.o1.tp", 1}, {"L2.vfst", 1}}, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SFixture f = TwoOscillators(0);
        for (const auto& [k, v] : c.steps)
            f.steps[k] = v;
        // Arpeggiators off, single-cycle waves from the factory library.
        f.steps["L1.ar.bp"] = f.steps["L2.ar.bp"] = 1;
        // All four oscillators get a wave, whichever types and layers the case uses. This comes
        // after the case's own steps and would replace a ".t1" given there.
        for (const char* osc : {"L1.o1", "L1.o2", "L2.o1", "L2.o2"})
        {
            f.steps[std::string(osc) + ".t1"] = 2;
            f.waves[std::string(osc) + ".w1"] = "Factory\\Analog\\Opx Saw";
        }
        ExpectPlaysA4(Write(f), ".vlst", c.plainA4);
    }
}
