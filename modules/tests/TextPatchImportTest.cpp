// An outside synthesizer's text patch imported as a whole preset, into a new layer and into a
// named layer: the layer's modules, wiring, values, routings and macros; stored forms; refusals
// that leave the preset as it was; and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "content/OpxPatch.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RenderA4.h"
#include "presettree/ModulationSource.h"
#include "presettree/TextPatch.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace
{
namespace fs = std::filesystem;

// Source value numbers of the patch format.
enum : int
{
    // Each number counts value lines from 0, after the title line. PatchLines writes value i as
    // the line with index i + 1, so kCutoff = 12 is found on the fourteenth line of the file.
    // kAux0 is used as a base, with tests adding 1, 2 or 5 to it.
    k24dB = 1, kAmpAttack = 2, kFilterAttack = 3, kCutoff = 12, kAmpDecay = 13, kColor = 15, kEnvAmount = 22,
    kEnvTuner = 23, kKeytrack = 31, kLfoFreqDepth = 33, kLfoWidthDepth = 35, kLfoRate = 36, kLfoHold = 37,
    kLfoSine = 38, kLfoSquare = 39,
    kLfoOsc1Freq = 44, kLfoOsc2Width = 47, kLegato = 48, kNoiseFull = 52, kOsc1Button = 61, kDetune = 62,
    kOsc2Half = 64, kLevel68 = 68, kSwitch69 = 69, kAux0 = 73, kOsc1Pitch = 79, kOsc2Pitch = 80, kPolyphony = 82,
    kPortamento = 84, kOsc1Sqr = 85, kOsc2Sqr = 86, kPulseWidth = 87, kAmpRelease = 90, kReso = 92, kAmpSustain = 98,
    kFilterSustain = 99, kOsc1Saw = 100, kOsc2Saw = 101, kTuneSpread = 102, kSwitch128 = 128, kSwitch131 = 131, kVolume = 132
};

using Values = std::map<int, float>;

// A 24 dB patch: saw on oscillator 1, pulse on oscillator 2, LFO on pitch and width, 12 voices.
const Values kPatch{{k24dB, 1},         {kAmpAttack, 2},      {kFilterAttack, 1},   {kCutoff, 4},
                    {kAmpDecay, 6},     {kColor, -8},         {kEnvAmount, 0.6f},   {kEnvTuner, 1},
                    {kKeytrack, 1},     {kLfoFreqDepth, 50},  {kLfoWidthDepth, 1},  {kLfoRate, 0.12f},
                    {kLfoSine, 1},      {kLfoOsc1Freq, 1},    {kLfoOsc2Width, 1},   {kLegato, 5},
                    {kNoiseFull, 1},    {kOsc1Button, 1},     {kDetune, -0.02f},    {kOsc2Half, 1},
                    {kLevel68, 0.4f},   {kSwitch69, 2},       {kOsc1Pitch, 1.3f},   {kOsc2Pitch, -2.0f},
                    {kPolyphony, 3},    {kPortamento, 3},     {kOsc2Sqr, 6},        {kPulseWidth, 4},
                    {kAmpRelease, 5},   {kReso, 3},           {kAmpSustain, 7},     {kFilterSustain, 2},
                    {kOsc1Saw, 1},      {kTuneSpread, 1},     {kSwitch131, 1},      {kVolume, 8},
                    {kAux0, -2},        {kAux0 + 1, 2},       {kAux0 + 2, 4},       {kAux0 + 5, -5}};

// Builds a complete file of 141 lines: the title, then values 0 to 139. A number absent from the
// map is written as 0, so a test names just the values it cares about and an empty map gives a
// patch of zeros.
std::vector<std::string> PatchLines(const Values& values)
{
    std::vector<std::string> lines{"OPX-II Preset"};
    for (int i = 0; i < 140; ++i)
    {
        const auto it = values.find(i);
        char text[64];
        // Nine significant digits are enough for a float to come back unchanged from text; 0.12f
        // is written as [0.119999997].
        std::snprintf(text, sizeof(text), "[%.9g]", it == values.end() ? 0.0 : double(it->second));
        lines.push_back(text);
    }
    return lines;
}

// Writes the lines and returns the full path for the import calls. The file name matters to the
// tests, because its stem becomes the preset's or the layer's name. The stream is closed when the
// function returns, so the caller finds the whole file on disk.
std::string WritePatch(const fs::path& folder, const char* name, const std::vector<std::string>& lines)
{
    fs::create_directories(folder);
    const fs::path path = folder / name;
    // Binary mode keeps the line ends as single '\n' bytes on every platform, and truncation lets
    // a test write the same name again without leftovers of a longer file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
    return path.string();
}

// Brings a converted patch value into 0 to 16256, which is 127 * 128: -5 becomes 0 and 20000
// becomes 16256. Expected values pass through here where the record's figure may lie outside what
// the layer stores.
int32_t Clamped(int32_t v) { return std::clamp(v, 0, 16256); }

// One matrix entry reduced to texts and numbers. Holding ids instead of pointers lets a test
// compare routings taken before and after an import, when the entries and parameters themselves
// may have been replaced.
struct SRouting
{
    std::string source, via, target;
    int32_t depth, mode;
    bool operator==(const SRouting& o) const
    {
        return source == o.source && via == o.via && target == o.target && depth == o.depth && mode == o.mode;
    }
};

std::ostream& operator<<(std::ostream& out, const SRouting& r)
{
    return out << r.source << "(" << r.via << ") -> " << r.target << " depth " << r.depth << " mode " << r.mode;
}

// A stand-in for the wave library: the three factory waves at fixed indexes, or none.
int g_waveIndexes[3] = {-1, -1, -1};
// The name must match in full, backslashes included. With the indexes at -1 every lookup misses,
// and a name outside the three, such as the LFO's "Factory\\Basic\\Sine", gives -1 whatever the
// indexes hold.
int FindStandInWave(const char* name)
{
    const char* const names[3] = {"Factory\\Analog\\Triangle", "Factory\\Analog\\Opx Saw", "Factory\\Analog\\Opx Pulse"};
    for (int i = 0; i < 3; ++i)
        if (std::string(name) == names[i])
            return g_waveIndexes[i];
    return -1;
}

// Imports into the base fixture's preset without a running engine, so the tables, the reader and
// the waveform finder that an import uses are put in place here. Tests write a patch with
// WritePatch, bring it in through Import, then compare the layer with a COpxPatch record read from
// the same file and the matrix with a list of SRouting.
class TextPatchImportTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildImportCurves();
        PublishSampleRateTables(CSampleRateTables::Create(SRateTableSettings()));
        // ImportTextPatch goes through the entered reader and is refused with kTreeNotReadable
        // when there is none.
        RegisterTextPatchReader();
        SetSingleCycleWaveformFinder(FindStandInWave);
        // The indexes are global and outlive a test, so each test starts again with no factory
        // wave to be found.
        std::fill(std::begin(g_waveIndexes), std::end(g_waveIndexes), -1);
        folder = testsupport::FreshTestFolder("patches");
    }
    void TearDown() override
    {
        // A test may have taken the reader away; entering it again keeps that from reaching the
        // tests that follow.
        RegisterTextPatchReader();
        treetest::TreeTest::TearDown();
        // The tables go last, so whatever the base fixture releases in its own TearDown can still
        // use them.
        ShutdownSampleRateTables();
    }

    // Imports and, on success, applies the result at once, because an import only leaves its
    // changes pending and the checks read the live tree. A refusal is returned without applying
    // anything.
    int Import(const std::string& path, const char* target)
    {
        // The target picks the place: nullptr replaces the whole preset, "new" adds a layer, and
        // other text is looked up as a layer's key or name.
        const int r = preset->ImportTextPatch(path.c_str(), target);
        if (r == 0)
        {
            EXPECT_TRUE(preset->ApplyPendingChanges());
        }
        return r;
    }

    // Lists the routings whose target lies in the given layer, in matrix order. The order is part
    // of what the tests compare, since vectors are equal only element by element.
    std::vector<SRouting> RoutingsInto(CChunkInstance* layer)
    {
        std::vector<SRouting> out;
        for (int i = 0; i < Matrix()->GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = Matrix()->GetEntry(i);
            CParameter* t = e->GetTargetParameter();
            // An entry without a target has no layer to ask for, so the null test must come first.
            if (!t || GetParameterLayer(t) != layer)
                continue;
            char path[64] = {};
            GetParameterIdPath(t, path, sizeof(path));
            const SRoutingValues v = e->GetValues();
            // The text up to and including the first dot is cut, so that "x.M.ob1.ct" becomes
            // "M.ob1.ct" and the same expected list serves whichever layer holds the routing. A
            // path without a dot is kept whole.
            out.push_back({e->SourceParameter().GetSourceId(), e->ViaParameter().GetSourceId(),
                           std::strchr(path, '.') ? std::strchr(path, '.') + 1 : path, v.depth, v.mode});
        }
        return out;
    }

    // Gives an empty string for a null parameter, so a missing one shows up as a failed comparison
    // and not as a crash. The zero-filled buffer is one byte longer than the length passed, which
    // keeps the text terminated.
    static std::string Text(CParameter* p)
    {
        char text[256] = {};
        if (p)
            p->GetValueText(text, 255, 0);
        return text;
    }

    // Checks the layer against the record read from the same file.
    void ExpectLayerFromPatch(CLayerChunkInstance* layer, const COpxPatch& r)
    {
        // A failed ASSERT leaves this helper only; the calling test goes on with its next
        // statement.
        ASSERT_NE(nullptr, layer);
        CSynthModuleCollectionChunkInstance* modules = layer->GetModules();
        // The filter's key depends on the patch: "fl1" for 24 dB, "fs1" otherwise. The later
        // lookups use this key, so a layer built with the other filter fails here.
        const char* filterKey = r.Is24dB() ? "fl1" : "fs1";
        // Exactly four children, together with the four keys found below, means that no module of
        // the layer's former content is left, such as a filter of the other kind.
        ASSERT_EQ(4, modules->GetChildCount());
        const struct
        {
            CContainerChunkInstance* collection;
            const char* key;
            const char* name;
        } nodes[] = {{modules, "ob1", "Osc 1"},    {modules, "ob2", "Osc 2"},
                     {modules, "ob3", "Noise"},    {modules, filterKey, "Filter"},
                     {layer->GetSources(), "ae1", "Amp Env"}, {layer->GetSources(), "ae2", "Filter Env"},
                     {layer->GetSources(), "vl1", "LFO"},     {layer->GetSources(), "ks1", "Pan Mod"}};
        for (const auto& n : nodes)
        {
            // Both the node's name and the text of its name parameter are compared, as the two are
            // read by different ways and must agree.
            CChunkInstance* node = n.collection->FindChild(n.key);
            ASSERT_NE(nullptr, node) << n.key;
            EXPECT_STREQ(n.name, node->GetName()) << n.key;
            EXPECT_EQ(n.name, Text(node->GetNameParameter())) << n.key;
        }
        // Four sources hold for patches without a separate held LFO. A patch that brings "vl2" has
        // five, so it can't be checked with this helper.
        EXPECT_EQ(4, layer->GetSources()->GetChildCount());
        CChunkInstance* filter = modules->FindChild(filterKey);
        // The wiring: the filter takes the three sound sources in this order, and the layer's
        // output module takes the filter.
        EXPECT_EQ("ob1,ob2,ob3", Text(filter->FindParameter("in1")));
        EXPECT_EQ(filterKey, Text(modules->GetOutputModule()->GetInputPort(0)));

        // Reads -1 for a missing node or parameter. Clamped expectations never fall below 0, so
        // for them an absence is a plain mismatch.
        auto value = [&](CChunkInstance* node, const char* id) {
            CParameter* p = node ? node->FindParameter(id) : nullptr;
            return p ? p->GetValue() : -1;
        };
        CChunkInstance* ob1 = modules->FindChild("ob1");
        CChunkInstance* ob2 = modules->FindChild("ob2");
        CChunkInstance* ob3 = modules->FindChild("ob3");
        CChunkInstance* ae1 = layer->GetSources()->FindChild("ae1");
        CChunkInstance* ae2 = layer->GetSources()->FindChild("ae2");
        // The expected side comes from the record's own getters, so this table checks that each
        // figure lands on the right parameter, not how the figure was worked out from the file.
        // Rows without Clamped are expected to match the record as it stands. The tune spread is
        // expected twice, on "tntp" and on "unps".
        const struct
        {
            CChunkInstance* node;
            const char* id;
            int32_t expected;
        } values[] = {
            {ob1, "ct", Clamped(r.GetOsc1Pitch())},
            {ob2, "ct", Clamped(r.GetOsc2Pitch())},
            {ob1, "vl", Clamped(r.GetOsc1Level())},
            {ob2, "vl", Clamped(r.GetOsc2Level())},
            {ob2, "ft", Clamped(r.GetDetune())},
            {ob3, "t1", 5 * 128},
            {ob3, "vl", Clamped(r.GetNoiseLevel())},
            {filter, "cf", Clamped(r.GetCutoff())},
            {filter, "re", Clamped(r.GetResonance())},
            {filter, "ks", Clamped(r.GetKeytrack())},
            {ae1, "at", r.GetAmpAttack()},
            {ae1, "dt", r.GetAmpDecay()},
            {ae1, "sl", r.GetAmpSustain()},
            {ae1, "rt", r.GetAmpRelease()},
            {ae2, "at", r.GetFilterAttack()},
            {ae2, "dt", r.GetFilterDecay()},
            {ae2, "sl", r.GetFilterSustain()},
            {ae2, "rt", r.GetFilterRelease()},
            {layer->GetSources()->FindChild("vl1"), "fq", r.GetLfoRate()},
            {layer, "pmtm", r.GetPortamento()},
            {layer, "lygn", r.GetVolume()},
            {layer, "tntp", Clamped(r.GetTuneSpread())},
            {layer, "unps", Clamped(r.GetTuneSpread())},
            {layer, "lega", r.GetLegato() ? 256 : 128},
            {layer, "pmtp", 128},
            {layer, "pmst", 128},
        };
        // The key is read for the message only when there is a node, so a row whose node is
        // missing still reports a failure.
        for (const auto& v : values)
            EXPECT_EQ(v.expected, value(v.node, v.id)) << (v.node ? v.node->GetKey() : "?") << "." << v.id;
        // Wave codes from 2 up count as pulse and give "g1" 15 * 128 = 1920. Otherwise "g1" is 0,
        // except on oscillator 2 when oscillator 1 is no pulse either, where it is 9 * 128 = 1152.
        // Codes 1 and 2 thus give 0 and 1920; codes 1 and 1 give 0 and 1152.
        for (int i = 0; i < 2; ++i)
        {
            CChunkInstance* o = i == 0 ? ob1 : ob2;
            const bool pulse = (i == 0 ? r.GetOsc1Wave() : r.GetOsc2Wave()) >= 2;
            EXPECT_EQ(pulse ? 15 * 128 : (i == 1 && r.GetOsc1Wave() < 2 ? 9 * 128 : 0), value(o, "g1")) << i;
            if (pulse)
            {
                // The pulse width is compared for pulse waves only; for the others "r1" is left
                // unchecked.
                EXPECT_EQ(Clamped(r.GetPulseWidth()), value(o, "r1"));
            }
        }
    }

    fs::path folder;
};

TEST_F(TextPatchImportTest, WholePresetBecomesTheSingleLayerOfThePatch)
{
    const std::string path = WritePatch(folder, "Warm Brass.opxpreset", PatchLines(kPatch));
    // A second layer is added first, so that the import with nullptr has something to clear away:
    // the count must fall from two back to one.
    ASSERT_EQ(0, Import(path, "new"));
    ASSERT_EQ(2, root->GetLayerCount());
    ASSERT_EQ(0, Import(path, nullptr));

    ASSERT_EQ(1, root->GetLayerCount());
    EXPECT_STREQ("L1", Layer()->GetKey());
    EXPECT_EQ("Layer 1", Text(Layer()->GetNameParameter()));
    // In a whole import the file's stem names the preset, while the layer keeps the plain "Layer
    // 1". An import into a layer gives the stem to that layer instead.
    EXPECT_STREQ("Warm Brass", preset->GetPresetName());
    const COpxPatch record(path.c_str());
    ExpectLayerFromPatch(Layer(), record);
    EXPECT_EQ(4 * 128, Layer()->FindParameter("vcpl")->GetValue());  // 12 voices
    EXPECT_EQ(0, Layer()->FindParameter("plmd")->GetValue());
    EXPECT_EQ(0, Layer()->FindParameter("vcun")->GetValue());

    // Routings: the envelopes, the LFO's pitch and width, the pan steps, then the eight macros.
    const int32_t envAmount = 16384 - record.GetEnvAmount();  // turned round by switch 69
    // The order matters as much as the entries. A macro with two targets makes two entries, as
    // ez01 and ez07 do, so eight macros give ten routings and the whole list has seventeen. The
    // amount of the second row is turned round before clamping: a record amount of 10000 gives a
    // depth of 6384.
    const std::vector<SRouting> expected{
        {"ae1", "", "vovl", 16256, 0},
        {"ae2", "velo", "M.fl1.cf", Clamped(envAmount), 128},
        {"vl1", "", "M.ob1.ct", record.GetLfoOsc1FreqDepth(), 128},
        {"vl1", "", "M.ob2.r1", record.GetLfoOsc2WidthDepth(), 128},
        {"ae2", "", "M.ob2.ct", record.GetLevel68(), 128},
        {"ks1", "", "M.ob1.a1", 12288, 128},
        {"ks1", "", "M.ob2.a1", 12288, 128},
        {"ez01", "", "M.ob1.va", 12288, 128},
        {"ez01", "", "M.ob2.va", 12288, 128},
        {"ez02", "", "M.ob2.ft", 12288, 128},
        {"ez03", "", "M.ob2.r1", 12288, 128},
        {"ez04", "", "M.fl1.va", 12288, 128},
        {"ez05", "", "M.fl1.cf", 12288, 128},
        {"ez06", "", "M.fl1.re", 12288, 128},
        {"ez07", "", "S.ae1.va", 12288, 128},
        {"ez07", "", "S.ae2.va", 12288, 128},
        {"ez08", "", "S.ae1.at", 10240, 128},
    };
    EXPECT_EQ(expected, RoutingsInto(Layer()));
    // The matrix holds no more than the layer's own routings, so none of the two layers that stood
    // there before has left an entry behind.
    EXPECT_EQ(int(expected.size()), Matrix()->GetEntryCount());
    const char* const labels[8] = {"Osc Vintage", "Osc Detune",  "Osc PW",      "Filter Vintage",
                                   "Filter Cutoff", "Filter Reso", "Env Vintage", "Env Attack"};
    // Label k belongs to the macro source numbered k + 1: "Osc Detune", at k = 1, goes with ez02,
    // which the list above sends to "M.ob2.ft".
    for (int k = 0; k < 8; ++k)
        EXPECT_STREQ(labels[k], preset->GetMacroLabel(k)) << k;
    ExpectMatrixAndSlotsAgree();

    // No factory wave was found: the oscillators keep their waves and the names are listed.
    EXPECT_EQ(0, Layer()->GetModules()->FindChild("ob1")->FindParameter("t1")->GetValue());
    // A wave that can't be found is reported, not refused: the import above returned 0 all the
    // same. The texts are searched for in the list, so their position doesn't matter.
    const std::vector<std::string>& missing = root->GetMissingResources();
    EXPECT_NE(missing.end(), std::find(missing.begin(), missing.end(),
                                       "Missing waveform for Osc 1 : Factory\\Analog\\Opx Saw"));
    EXPECT_NE(missing.end(), std::find(missing.begin(), missing.end(),
                                       "Missing waveform for Osc 2 : Factory\\Analog\\Opx Pulse"));
    EXPECT_NE(missing.end(), std::find(missing.begin(), missing.end(),
                                       "Missing waveform for LFO : Factory\\Basic\\Sine"));
}

// The macro set is chosen from the patch. Across these cases the second label switches between
// detune and spread and the eighth between envelope amount, decay and release; the third is sync
// because none of them has a pulse, where kPatch gives "Osc PW".
TEST_F(TextPatchImportTest, MacrosFollowUnisonWavesAndEnvelopeStages)
{
    const struct
    {
        const char* name;
        Values values;
        std::vector<const char*> labels;
        // Expected layer parameters, in the order the rows list them. The polyphony value is not
        // stored as it is: 0 gives 128 and 2 gives 256 here, while the 3 of kPatch gives 512.
        int32_t plmd, vcun, unmd, vcpl;
    } cases[] = {
        // No pulse, no unison, no long stages: sync and the filter envelope's amount.
        {"plain", {}, {"Osc Vintage", "Osc Detune", "Osc Sync", "Filter Vintage", "Filter Cutoff", "Filter Reso",
                       "Env Vintage", "Env Amount"}, 0, 0, 0, 128},
        // Mono (value 128) with a long decay whose sustain leaves room for it.
        {"mono, decay", {{kSwitch128, 1}, {kAmpDecay, 8}, {kAmpSustain, 2}, {kPolyphony, 2}},
         {"Osc Vintage", "Osc Detune", "Osc Sync", "Filter Vintage", "Filter Cutoff", "Filter Reso", "Env Vintage",
          "Env Decay"}, 128, 0, 0, 256},
        // A long decay under full sustain does not count; the release does.
        {"release", {{kAmpDecay, 8}, {kAmpSustain, 10}, {kAmpRelease, 8}},
         {"Osc Vintage", "Osc Detune", "Osc Sync", "Filter Vintage", "Filter Cutoff", "Filter Reso", "Env Vintage",
          "Env Release"}, 0, 0, 0, 128},
        // Mode from value 7 = 5 and value 9 = 2: plain unison.
        {"stack", {{7, 5}, {9, 2}}, {"Osc Vintage", "Osc Spread", "Osc Sync", "Filter Vintage", "Filter Cutoff",
                                     "Filter Reso", "Env Vintage", "Env Amount"}, 128, 128, 0, 128},
    };
    // The cases run one after another on the same preset, so each import must also undo the last
    // one: "mono, decay" sets plmd to 128 and vcpl to 256, and "release" expects 0 and 128 again.
    for (const auto& c : cases)
    {
        const std::string path = WritePatch(folder, "case.opxpreset", PatchLines(c.values));
        ASSERT_EQ(0, Import(path, nullptr)) << c.name;
        const COpxPatch record(path.c_str());
        for (int k = 0; k < 8; ++k)
            EXPECT_STREQ(c.labels[size_t(k)], preset->GetMacroLabel(k)) << c.name << " " << k;
        EXPECT_EQ(c.plmd, Layer()->FindParameter("plmd")->GetValue()) << c.name;
        EXPECT_EQ(c.vcun, Layer()->FindParameter("vcun")->GetValue()) << c.name;
        EXPECT_EQ(c.unmd, Layer()->FindParameter("unmd")->GetValue()) << c.name;
        EXPECT_EQ(c.vcpl, Layer()->FindParameter("vcpl")->GetValue()) << c.name;
        ExpectLayerFromPatch(Layer(), record);
        ExpectMatrixAndSlotsAgree();
    }
}

TEST_F(TextPatchImportTest, NewAndNamedLayersLeaveTheOtherLayersAlone)
{
    const std::string path = WritePatch(folder, "Pad.opxpreset", PatchLines(kPatch));
    // Taken before the first import, as the measure for all that must stay the same in the first
    // layer.
    const int entriesBefore = Matrix()->GetEntryCount();
    const std::vector<SRouting> firstLayerRoutings = RoutingsInto(Layer(0));
    ASSERT_EQ(0, Import(path, "new"));
    ASSERT_EQ(2, root->GetLayerCount());
    EXPECT_EQ("Pad", Text(Layer(1)->GetNameParameter()));
    ExpectLayerFromPatch(Layer(1), COpxPatch(path.c_str()));
    // The first layer still has its own filter "fs1" and no noise module. Had the patch gone
    // there, it would have brought "fl1" and "ob3".
    EXPECT_NE(nullptr, Layer(0)->GetModules()->FindChild("fs1"));
    EXPECT_EQ(nullptr, Layer(0)->GetModules()->FindChild("ob3"));
    EXPECT_EQ(firstLayerRoutings, RoutingsInto(Layer(0)));
    // The matrix grows by exactly the new layer's routings, which rules out entries added
    // elsewhere or without a target.
    EXPECT_EQ(entriesBefore + int(RoutingsInto(Layer(1)).size()), Matrix()->GetEntryCount());
    ExpectMatrixAndSlotsAgree();

    // Into the second layer by key, then by its name: its routings are replaced, not added to.
    const std::string other = WritePatch(folder, "Lead.opxpreset", PatchLines({{kOsc1Saw, 1}, {kCutoff, 9}}));
    const int entriesWithPad = Matrix()->GetEntryCount();
    ASSERT_EQ(0, Import(other, "L2"));
    EXPECT_EQ("Lead", Text(Layer(1)->GetNameParameter()));
    ExpectLayerFromPatch(Layer(1), COpxPatch(other.c_str()));
    // "Lead" doesn't set the 24 dB switch, so the layer's filter becomes "fs1" and the earlier
    // "fl1" must be gone.
    EXPECT_EQ(nullptr, Layer(1)->GetModules()->FindChild("fl1"));
    EXPECT_EQ(firstLayerRoutings, RoutingsInto(Layer(0)));
    // No LFO or envelope-tuner routings in this patch; the rest as before.
    EXPECT_EQ(entriesWithPad - 3, Matrix()->GetEntryCount());
    EXPECT_EQ(int(firstLayerRoutings.size()) + int(RoutingsInto(Layer(1)).size()), Matrix()->GetEntryCount());
    // The layer answers to "Lead" because the import just before named it after its file. Bringing
    // the first patch back must restore the earlier entry count exactly.
    ASSERT_EQ(0, Import(path, "Lead"));
    EXPECT_EQ("Pad", Text(Layer(1)->GetNameParameter()));
    ExpectLayerFromPatch(Layer(1), COpxPatch(path.c_str()));
    EXPECT_EQ(entriesWithPad, Matrix()->GetEntryCount());
    EXPECT_EQ(2, root->GetLayerCount());
    ExpectMatrixAndSlotsAgree();
}

// Sine or square with sample-and-hold: the held LFO "vl2" takes every routing of "vl1", at the
// same depth, right after it; a patch without the hold drops it again.
TEST_F(TextPatchImportTest, MixedSampleAndHoldRoutesItsOwnLfoBesideTheFirst)
{
    Values mixed = kPatch;
    mixed[kLfoHold] = 1;
    const std::string path = WritePatch(folder, "Steps.opxpreset", PatchLines(mixed));
    const COpxPatch record(path.c_str());
    // kPatch already has the sine on, so adding the hold gives wave code 4, the mix that needs a
    // second LFO. Checking the code first separates a misread file from a faulty import.
    ASSERT_EQ(4, record.GetLfoWave());
    ASSERT_EQ(0, Import(path, nullptr));
    CChunkInstance* held = Layer()->GetSources()->FindChild("vl2");
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(record.GetLfoRate(), held->FindParameter("fq")->GetValue());
    const std::vector<SRouting> all = RoutingsInto(Layer());
    // Entries 0 and 1 are the two envelope routings; the next four are the LFO's, each "vl1" entry
    // followed by its "vl2" twin.
    const std::vector<SRouting> lfo(all.begin() + 2, all.begin() + 6);
    const std::vector<SRouting> expected{
        {"vl1", "", "M.ob1.ct", record.GetLfoOsc1FreqDepth(), 128},
        {"vl2", "", "M.ob1.ct", record.GetLfoOsc1FreqDepth(), 128},
        {"vl1", "", "M.ob2.r1", record.GetLfoOsc2WidthDepth(), 128},
        {"vl2", "", "M.ob2.r1", record.GetLfoOsc2WidthDepth(), 128},
    };
    EXPECT_EQ(expected, lfo);
    // The seventeen routings of the plain patch plus one "vl2" twin for each of the two from
    // "vl1".
    EXPECT_EQ(19u, all.size());
    ExpectMatrixAndSlotsAgree();
    // Stored and read back as it was.
    const std::vector<uint8_t> first = Save();
    ASSERT_EQ(0, Load(first));
    EXPECT_EQ(first, Save());
    ASSERT_NE(nullptr, Layer()->GetSources()->FindChild("vl2"));

    // Imported by key into the same layer, the patch without the hold must take away both the
    // source "vl2" and its routings.
    ASSERT_EQ(0, Import(WritePatch(folder, "Plain.opxpreset", PatchLines(kPatch)), "L1"));
    EXPECT_EQ(nullptr, Layer()->GetSources()->FindChild("vl2"));
    EXPECT_EQ(4, Layer()->GetSources()->GetChildCount());
    for (const SRouting& r : RoutingsInto(Layer()))
        EXPECT_NE("vl2", r.source);
}

TEST_F(TextPatchImportTest, ImportedPresetsSaveReloadAndSaveTheSameBytes)
{
    // The cast gives the braced list a single element type, const char*; a bare nullptr would have
    // a type of its own and the list would not compile. The rounds build on each other: one layer,
    // then a second one added, then the first replaced.
    for (const char* target : {static_cast<const char*>(nullptr), "new", "L1"})
    {
        const std::string path = WritePatch(folder, "Keys.opxpreset", PatchLines(kPatch));
        ASSERT_EQ(0, Import(path, target));
        const std::vector<uint8_t> first = Save();
        // Without this, two empty saves would compare equal and the test would pass on nothing.
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(0, Load(first));
        EXPECT_EQ(first, Save()) << (target ? target : "whole");
        // After the whole import a "new" layer is the second one, at index 1; for the other two
        // targets the patch is in the first.
        ExpectLayerFromPatch(Layer(target && std::string(target) == "new" ? 1 : 0), COpxPatch(path.c_str()));
    }
}

// Saved bytes serve as the measure of "unchanged": the preset is stored once before the refusals
// and again after each, and the two must be identical. Nothing may be left pending either, or a
// later apply would bring in part of a refused import.
TEST_F(TextPatchImportTest, RefusedImportsLeaveThePresetAsItWas)
{
    const std::string path = WritePatch(folder, "Bass.opxpreset", PatchLines(kPatch));
    ASSERT_EQ(0, Import(path, "new"));
    const std::vector<uint8_t> before = Save();
    const struct
    {
        const char* name;
        const char* target;
        bool withReader;
    } cases[] = {
        {"unknown layer key", "L7", true},
        {"unknown layer name", "Nothing Here", true},
        {"no reader entered", nullptr, false},
        {"no reader, new layer", "new", false},
    };
    for (const auto& c : cases)
    {
        SetTextPatchReader(c.withReader ? GetTextPatchReader() : nullptr);
        EXPECT_EQ(CComplexMidiSynthPreset::kTreeNotReadable, preset->ImportTextPatch(path.c_str(), c.target))
            << c.name;
        // Entered again before the next case, because a case with a reader passes on whatever
        // GetTextPatchReader returns at that moment.
        RegisterTextPatchReader();
        EXPECT_FALSE(preset->IsPending()) << c.name;
        EXPECT_FALSE(root->GetMissingResources().empty()) << c.name;
        EXPECT_EQ(before, Save()) << c.name;
    }
}

// "New" stops at the instance's layer limit: the import past it is refused with its message and
// leaves the preset as it was.
TEST_F(TextPatchImportTest, NewLayersStopAtTheLayerLimit)
{
    const std::string path = WritePatch(folder, "Stack.opxpreset", PatchLines(kPatch));
    // Each accepted import adds a layer and so brings the loop nearer its end; a refused one stops
    // the test through the ASSERT and doesn't repeat for ever.
    while (root->GetLayerCount() < CMasterChunkInstance::kMaxLayers)
        ASSERT_EQ(0, Import(path, "new")) << root->GetLayerCount();
    const std::vector<uint8_t> before = Save();
    // The accepted imports leave messages about missing waves. With the list cleared, the entry at
    // index 0 must come from the refused import.
    root->ClearMissingResources();
    EXPECT_EQ(CComplexMidiSynthPreset::kTreeNotReadable, preset->ImportTextPatch(path.c_str(), "new"));
    EXPECT_FALSE(preset->IsPending());
    EXPECT_EQ(CMasterChunkInstance::kMaxLayers, root->GetLayerCount());
    ASSERT_FALSE(root->GetMissingResources().empty());
    // The message must name the file that was refused; the rest of its wording is left open.
    EXPECT_NE(std::string::npos, std::string(root->GetMissingResources()[0]).find("Stack.opxpreset"));
    EXPECT_EQ(before, Save());
    // A layer named by key still takes the patch.
    EXPECT_EQ(0, Import(path, "L16"));
}

// Damaged patch files of every kind import without fault, always into one sound layer.
TEST_F(TextPatchImportTest, MutatedPatchFilesImportSafely)
{
    // The fixed seed repeats the same damage on every run of the same build, so the round number
    // printed with a failure is enough to find the file again.
    std::mt19937 random(35);
    const std::vector<std::string> base = PatchLines(kPatch);
    // Texts that trouble a number reader: not finite, beyond the int range, empty, a stray
    // bracket, a lone sign or exponent, and hexadecimal. The count of ten is repeated in the "%
    // 10" below and must follow any change here.
    const char* const pieces[] = {"nan", "inf", "-1e38", "1e38", "", "[", "-", "99999999999", "0x7fffffff", "e5"};
    // Writes an empty file just to get the path; each round fills it anew before importing.
    const std::string path = WritePatch(folder, "fuzz.opxpreset", {});
    // The whole preset (layer "Layer 1"), then by key (the layer takes the file name), then by that name.
    const char* const targets[3] = {nullptr, "L1", "fuzz"};
    for (int round = 0; round < 400; ++round)
    {
        std::vector<std::string> lines = base;
        // One to twenty edits on a fresh copy of the good file. The line is picked from the whole
        // file, so the title can be hit too, and one line can be changed more than once.
        for (int e = 1 + int(random() % 20); e > 0 && !lines.empty(); --e)
        {
            std::string& line = lines[random() % lines.size()];
            // Five kinds of damage: a small number such as [-7.42], an awkward text in brackets,
            // one changed byte, a long run of one character, and a lost line.
            switch (random() % 5)
            {
            case 0: line = "[" + std::to_string(int(random() % 40) - 20) + "." + std::to_string(random() % 100) + "]"; break;
            case 1: line = "[" + std::string(pieces[random() % 10]) + "]"; break;
            // The byte may be any value, a line break included, which splits the line in two and
            // moves the values after it one place on. An empty line is passed over, as it has no
            // character to pick.
            case 2: if (!line.empty()) line[random() % line.size()] = char(random() % 256); break;
            // Up to 5999 copies of one character, from space to 'y', without brackets; a length of
            // 0 leaves an empty line.
            case 3: line.assign(random() % 6000, char(' ' + random() % 90)); break;
            // Removing a line moves every later value one number down, so the file ends early and
            // figures turn up under the wrong number.
            default: lines.erase(lines.begin() + long(random() % lines.size())); break;
            }
        }
        WritePatch(folder, "fuzz.opxpreset", lines);
        // Damage is no reason for refusal: each of these files must import with 0, even when its
        // title line is spoiled.
        ASSERT_EQ(0, Import(path, targets[round % 3])) << round;
        ASSERT_EQ(1, root->GetLayerCount()) << round;
        ASSERT_EQ(4, Layer()->GetModules()->GetChildCount()) << round;
        // The imports follow one another into the same single layer. A ceiling on the entry count
        // shows that routings are replaced each time and don't pile up over the 400 rounds.
        ASSERT_LE(Matrix()->GetEntryCount(), 28) << round;
        for (int i = 0; i < Layer()->GetModules()->GetChildCount(); ++i)
            for (int p = 0; p < Layer()->GetModules()->GetChildAt(i)->GetParameterCount(); ++p)
            {
                CParameter* parameter = Layer()->GetModules()->GetChildAt(i)->GetParameter(p);
                ASSERT_GE(parameter->GetValue(), -1) << round;
            }
        // Done on rounds 0, 50 and so on up to 350, eight times in all, while the checks above run
        // every round.
        if (round % 50 == 0)
            ExpectMatrixAndSlotsAgree();
    }
}

// The same import through a running synth instance, with the installed factory waves.
class TextPatchInstanceTest : public enginetest::EngineFixture
{
protected:
    // Called by each test itself and not from SetUp, so that a test can change the installed files
    // before the engine comes up. The engine is started before the synth is built. A failed ASSERT
    // in here ends Start, not the test.
    void Start()
    {
        ASSERT_NE(nullptr, StartEngine(48000));
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
    }
    void TearDown() override
    {
        // The synth is destroyed while the engine still runs; the base fixture's TearDown comes
        // after it.
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    // Looks in the first layer, which is the one a whole import fills. The result is null when the
    // key is absent. It must be asked for again after each load, since the import may replace the
    // modules.
    CChunkInstance* Oscillator(const char* key) const
    {
        return synth->GetRoot()->GetLayerNode(0)->GetModules()->FindChild(key);
    }
    std::unique_ptr<CMidiSynthPlugin> synth;
};

TEST_F(TextPatchInstanceTest, OscillatorsPlayTheFactoryAnalogWaves)
{
    Start();
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(nullptr, library);
    // In the second row oscillator 2 has both saw and square switched on, and the pulse wins. The
    // last row switches on neither for either oscillator, and both get the triangle.
    const struct
    {
        Values values;
        const char* osc1;
        const char* osc2;
    } cases[] = {
        {{{kOsc1Saw, 1}, {kOsc2Sqr, 6}}, "Factory\\Analog\\Opx Saw", "Factory\\Analog\\Opx Pulse"},
        {{{kOsc2Saw, 1}, {kOsc1Sqr, 6}, {kOsc2Sqr, 6}}, "Factory\\Analog\\Opx Pulse", "Factory\\Analog\\Opx Pulse"},
        {{}, "Factory\\Analog\\Triangle", "Factory\\Analog\\Triangle"},
    };
    for (const auto& c : cases)
    {
        const std::string path = WritePatch(Root() / "patches", "Analog Lead.opxpreset", PatchLines(c.values));
        ASSERT_EQ(0, synth->LoadPresetFromPath(path.c_str(), nullptr));
        // An empty list means that the library had every wave the patch asked for, the LFO's among
        // them.
        EXPECT_TRUE(synth->GetRoot()->GetMissingResources().empty());
        const std::pair<const char*, const char*> expected[2] = {{"ob1", c.osc1}, {"ob2", c.osc2}};
        for (const auto& [key, name] : expected)
        {
            CChunkInstance* osc = Oscillator(key);
            ASSERT_NE(nullptr, osc) << key;
            // A wave that was found sets "t1" to 768; where none is found the parameter keeps its
            // earlier value.
            EXPECT_EQ(6 * 128, osc->FindParameter("t1")->GetValue()) << key;
            const int index = library->FindSingleCycleWaveformIndex(name, false);
            ASSERT_GE(index, 0) << name;
            auto* w1 = dynamic_cast<CWaveformParameter*>(osc->FindParameter("w1"));
            ASSERT_NE(nullptr, w1);
            // Compares identity: the parameter must hold the library's own waveform object. The
            // cast gives both pointers the same type.
            EXPECT_EQ(static_cast<CResourceObject*>(library->GetSingleCycleWaveform(index)), w1->GetResource()) << key << " " << name;
        }
    }
    // A path with no file behind it makes the load return -1.
    EXPECT_EQ(-1, synth->LoadPresetFromPath((Root() / "patches" / "none.opxpreset").c_str(), nullptr));
}

// The patch's LFO waves (sine, square, sample-and-hold, alone or together) on the nearest the LFO plays.
TEST_F(TextPatchInstanceTest, LfoWavesBecomeBasicShapesMorphsOrHeldNoise)
{
    Start();
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(nullptr, library);
    const int sine = library->FindSingleCycleWaveformIndex("Factory\\Basic\\Sine", false);
    const int square = library->FindSingleCycleWaveformIndex("Factory\\Basic\\Square", false);
    ASSERT_GE(sine, 0);
    ASSERT_GE(square, 0);
    // If both names led to the same waveform, the rows below could not tell a sine from a square.
    ASSERT_NE(sine, square);
    const struct
    {
        const char* name;
        Values values;
        // The code expected from COpxPatch::GetLfoWave. Sine and square together count as 1
        // without the hold but as 3 with it, and a patch with no LFO wave, code 0, is played as a
        // sine.
        int32_t code;
        int w1, w2;  // w2 -1: not read (one waveform)
        // The three-way mix alone expects 128 in "st" and 8128, half of 16256, in "wi". The hold
        // on its own turns the other three round: 0 in "vl", 16256 in "nv" and "sh".
        int32_t st, wi, vl, nv, sh;
    } cases[] = {
        {"none", {}, 0, sine, -1, 0, 0, 16256, 0, 0},
        {"sine", {{kLfoSine, 1}}, 1, sine, -1, 0, 0, 16256, 0, 0},
        {"square", {{kLfoSquare, 1}}, 2, square, -1, 0, 0, 16256, 0, 0},
        {"sine, square and hold", {{kLfoSine, 1}, {kLfoSquare, 1}, {kLfoHold, 1}}, 3, sine, square, 128, 8128, 16256, 0, 0},
        {"sine and hold", {{kLfoSine, 1}, {kLfoHold, 1}}, 4, sine, -1, 0, 0, 16256, 0, 0},
        {"hold", {{kLfoHold, 1}}, 5, sine, -1, 0, 0, 0, 16256, 16256},
        {"sine and square", {{kLfoSine, 1}, {kLfoSquare, 1}}, 1, sine, -1, 0, 0, 16256, 0, 0},
        // After a morph, a plain square again: the second waveform no longer plays.
        {"square after a morph", {{kLfoSquare, 1}}, 2, square, -1, 0, 0, 16256, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = WritePatch(Root() / "patches", "Wobble.opxpreset", PatchLines(c.values));
        ASSERT_EQ(c.code, COpxPatch(path.c_str()).GetLfoWave());
        ASSERT_EQ(0, synth->LoadPresetFromPath(path.c_str(), nullptr));
        EXPECT_TRUE(synth->GetRoot()->GetMissingResources().empty());
        CChunkInstance* lfo = synth->GetRoot()->GetLayerNode(0)->GetSources()->FindChild("vl1");
        ASSERT_NE(nullptr, lfo);
        const std::pair<const char*, int> waves[2] = {{"w1", c.w1}, {"w2", c.w2}};
        for (const auto& [id, index] : waves)
        {
            if (index < 0)
                continue;
            auto* w = dynamic_cast<CWaveformParameter*>(lfo->FindParameter(id));
            ASSERT_NE(nullptr, w) << id;
            // The stored index and the resource held must name the same library waveform; either
            // could be right without the other.
            EXPECT_EQ(index, w->GetValue()) << id;
            EXPECT_EQ(static_cast<CResourceObject*>(library->GetSingleCycleWaveform(index)), w->GetResource()) << id;
        }
        const std::pair<const char*, int32_t> values[5] = {{"st", c.st}, {"wi", c.wi}, {"vl", c.vl}, {"nv", c.nv},
                                                           {"sh", c.sh}};
        for (const auto& [id, expected] : values)
            EXPECT_EQ(expected, lfo->FindParameter(id)->GetValue()) << id;
        // Held noise beside a periodic wave plays on an LFO of its own, at the same rate and
        // along the same routings, after the patch's other sources.
        CModulationSourceCollectionChunkInstance* sources = synth->GetRoot()->GetLayerNode(0)->GetSources();
        CChunkInstance* held = sources->FindChild("vl2");
        // "vl2" is expected for codes 3 and 4 only. The hold alone, code 5, is played by "vl1"
        // itself and needs no second LFO.
        ASSERT_EQ(c.code == 3 || c.code == 4, held != nullptr);
        if (!held)
            continue;
        ASSERT_EQ(5, sources->GetChildCount());
        // Index 4 is the last of five, so the added LFO leaves the places of the patch's four
        // usual sources as they are.
        EXPECT_EQ(held, sources->GetChildAt(4));
        EXPECT_STREQ("S&H", held->GetName());
        EXPECT_EQ(lfo->FindParameter("fq")->GetValue(), held->FindParameter("fq")->GetValue());
        // The same figures that "vl1" takes in the row for the hold alone.
        const std::pair<const char*, int32_t> heldValues[4] = {{"st", 0}, {"vl", 0}, {"nv", 16256}, {"sh", 16256}};
        for (const auto& [id, expected] : heldValues)
            EXPECT_EQ(expected, held->FindParameter(id)->GetValue()) << id;
    }
}

// Zero-crossing frequency of each window of x (interpolated crossings, upward only).
std::vector<double> WindowFrequencies(const std::vector<float>& x, size_t window, double rate)
{
    std::vector<double> f;
    // The windows don't overlap, and a rest shorter than a window at the end is dropped.
    for (size_t start = 0; start + window <= x.size(); start += window)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = start + 1; i < start + window; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Places the crossing on the straight line between the two samples: -0.25 followed
                // by 0.75 gives a quarter of a sample after the first. The divisor can't be 0,
                // because the first sample is below zero and the second is not.
                const double t = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        // A number of crossings spans one period fewer: five crossings over 436.4 samples at 48000
        // make 4 * 48000 / 436.4, about 440 Hz. With fewer than two there is no period to measure
        // and the window gets 0.
        f.push_back(crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0);
    }
    return f;
}

// Oscillator 1 alone on A4, its pitch on the LFO: the same patch with and without the
// sample-and-hold differ by held steps in pitch (the same sine under both).
TEST_F(TextPatchInstanceTest, MixedSampleAndHoldStepsThePitchBesideTheSine)
{
    Start();
    const Values patch{{kOsc1Button, 1}, {kCutoff, 10},      {kAmpAttack, -4},     {kAmpSustain, 10},
                       {kVolume, 8},     {kLfoSine, 1},      {kLfoOsc1Freq, 1},    {kLfoFreqDepth, 53.5f},
                       {kLfoRate, 0.2f}};
    Values mixed = patch;
    mixed[kLfoHold] = 1;
    std::vector<double> pitch[2];
    for (int i = 0; i < 2; ++i)
    {
        const std::string path = WritePatch(Root() / "patches", "Steps.opxpreset", PatchLines(i == 0 ? patch : mixed));
        ASSERT_EQ(i == 0 ? 1 : 4, COpxPatch(path.c_str()).GetLfoWave());
        ASSERT_EQ(0, synth->LoadPresetFromPath(path.c_str(), nullptr));
        synth->SetBlockSize(256, 32);
        synth->StartPlayback(false, false, false);
        const std::vector<float> left = rendertest::RenderA4(*synth, 256, 48000 / 256, -1);
        // Each window of 512 samples, about 10.7 ms, becomes a distance from 440 Hz in semitones;
        // 466.16 Hz gives 1. A window without a measured frequency is entered as 0, so both lists
        // keep one figure per window.
        for (double f : WindowFrequencies(left, 512, 48000.0))
            pitch[i].push_back(f > 0.0 ? 12.0 * std::log2(f / 440.0) : 0.0);
    }
    ASSERT_EQ(pitch[0].size(), pitch[1].size());
    int jumps = 0, held = 0, compared = 0;
    // Leaves out the first four windows, 2048 samples from the start of the note. Writing k + 1 on
    // the left avoids taking 1 from an unsigned size that could be 0.
    for (size_t k = 4; k + 1 < pitch[0].size(); ++k)
    {
        // Subtracting the plain run removes the sine common to both and leaves the held offset.
        // Going from 0.1 to 0.6 between windows is a change of 0.5 and counts as a jump, from 0.1
        // to 0.15 counts as held, and a change of 0.2 counts as neither.
        const double d0 = pitch[1][k] - pitch[0][k], d1 = pitch[1][k + 1] - pitch[0][k + 1];
        ++compared;
        jumps += std::fabs(d1 - d0) > 0.25;
        held += std::fabs(d1 - d0) < 0.1;
    }
    // A step every half cycle of the LFO (about six windows here), each held to the next. The held
    // values are random, and modules built on the worker draw from the same sequence, so a step
    // can be small: a quarter of a semitone counts.
    EXPECT_GE(jumps, 6);
    // More than six tenths of the pairs must be steady: of 180 pairs, at least 109. A pitch that
    // wandered all the time could reach the number of jumps but not this.
    EXPECT_GT(held, compared * 6 / 10);
}

TEST_F(TextPatchInstanceTest, AMissingFactoryWaveLeavesTheOscillatorItsWave)
{
    // Must come before Start, so that the library comes up without this wave.
    fs::remove(DataFolder() / "Resources" / "FactoryWaveforms" / "Analog" / "Opx Saw.vlwf");
    Start();
    // Read before the load, as the value the oscillator is expected to keep.
    const int32_t waveType = Oscillator("ob1")->FindParameter("t1")->GetValue();
    const std::string path = WritePatch(Root() / "patches", "Saws.opxpreset", PatchLines({{kOsc1Saw, 1}, {kOsc2Sqr, 6}}));
    ASSERT_EQ(0, synth->LoadPresetFromPath(path.c_str(), nullptr));
    EXPECT_EQ(waveType, Oscillator("ob1")->FindParameter("t1")->GetValue());
    // The gap stays with its own oscillator: the other one still gets its factory pulse.
    EXPECT_EQ(6 * 128, Oscillator("ob2")->FindParameter("t1")->GetValue());
    const std::vector<std::string>& missing = synth->GetRoot()->GetMissingResources();
    // Exactly one message, so the pulse and the LFO's sine were both found.
    ASSERT_EQ(1u, missing.size());
    EXPECT_EQ("Missing waveform for Osc 1 : Factory\\Analog\\Opx Saw", missing[0]);
}
}  // namespace
