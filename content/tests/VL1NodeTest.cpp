// First-generation holder: its nodes against the installed "VelmoraOne" metadata, the legacy key
// paths a first-generation preset stores, module kinds, version fix-ups and the rename register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "content/VL1ChunkInstances.h"
#include "content/VL1LayerChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "waves/WaveformParameter.h"

namespace
{
// A data folder set in the environment wins; an unset or empty variable falls back to the data
// folder of the source tree.
std::string ResourcePath(const char* file)
{
    const char* data = std::getenv("VELMORA3_DATA_DIR");
    std::string dir = data && *data ? data : std::string(VELMORA_SOURCE_DIR) + "/data";
    return dir + "/Resources/" + file;
}

// Gives every test a fresh first-generation holder built on newly loaded metadata. The metadata is
// shared by the whole process, so it is freed both before loading and after the test.
class VL1NodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FreeParameterMetadata();
        ASSERT_TRUE(LoadParameterMetadata(ResourcePath("ParameterMetadata.xml").c_str(), nullptr, "Velmora3"));
        ASSERT_TRUE(LoadParameterMetadata(ResourcePath("ParameterMetadata-VL1.xml").c_str(), nullptr, "VelmoraOne"));
        // The holder is built on the master chunk of the "VelmoraOne" set, so that set has to be
        // loaded first.
        root = new CVL1LayerChunkInstance(GetParameterMetadata("VelmoraOne")->GetMasterChunk());
        root->ResetToDefaults(true);
    }
    void TearDown() override
    {
        // The holder goes before the metadata it was built on.
        root->Release();
        FreeParameterMetadata();
    }
    CChunkInstance* Child(const char* key)
    {
        const int i = root->FindChildIndex(key);
        return i >= 0 ? root->GetChild(i) : nullptr;
    }
    // Sets a stepped parameter by its legacy path. The raw value is the step times 128, so step 5
    // is stored as 640. A failed ASSERT leaves only this helper, and the calling test carries on.
    void SetStep(const char* path, int step)
    {
        CParameter* p = root->FindParameter(path);
        ASSERT_NE(nullptr, p) << path;
        p->SetPendingValue(step << 7);
    }
    // Reads a step back without the shift. ASSERT macros need a void function, so a missing
    // parameter is reported with EXPECT and gives -999, which no case here expects.
    int Step(const char* path)
    {
        CParameter* p = root->FindParameter(path);
        EXPECT_NE(nullptr, p) << path;
        return p ? p->GetPendingIntValue() : -999;
    }
    CVL1LayerChunkInstance* root = nullptr;
};
}  // namespace

TEST_F(VL1NodeTest, EveryNodeSitsOnItsDescription)
{
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(root, problems)) << problems;
    EXPECT_EQ(CT_LAYER, root->GetChunkType());
    EXPECT_EQ(CChunkInstance::kFirstGeneration, root->GetMetadataGeneration());
    EXPECT_EQ(26, root->GetParameterCount());

    struct Case
    {
        const char* key;
        int type;
        int count;
        const char* name;
    };
    // The order matters: row i is compared with child i of the holder.
    const Case cases[] = {
        {"ar", CT_ARPEGGIATOR, 298, "Arp"},   {"o1", CT_OSCILLATOR, 30, "Osc 1"},  {"o2", CT_OSCILLATOR, 30, "Osc 2"},
        {"f1", CT_FILTER, 10, "Filter 1"},     {"f2", CT_FILTER, 10, "Filter 2"},    {"v1", CT_LFO, 17, "LFO 1"},
        {"v2", CT_LFO, 17, "LFO 2"},           {"v3", CT_LFO, 17, "LFO 3"},          {"e1", CT_ADSR_ENVELOPE, 15, "Amp Env1"},
        {"e2", CT_ADSR_ENVELOPE, 15, "Amp Env2"}, {"e3", CT_ADSR_ENVELOPE, 15, "Mod Env1"},
        {"e4", CT_ADSR_ENVELOPE, 15, "Mod Env2"}, {"lf", CT_LOFI, 7, "LoFi"},     {"dt", CT_DISTORTION, 15, "Distortion"},
        {"en", CT_ENSEMBLE, 17, "Ensemble"},   {"ph", CT_PHASER, 15, "Phaser"},      {"eq", CT_EQ, 19, "EQ"},
        {"vo", CT_VOCODER, 25, "Vocoder"},     {"tr", CT_TREMOLO, 9, "Tremolo"},      {"ch", CT_CHORUS, 15, "Chorus"},
        {"rv", CT_REVERB, 25, "Reverb"},       {"ec", CT_ECHO, 17, "Echo"},          {"cm", CT_COMPRESSOR, 7, "Compressor"},
    };
    // This has to be fatal, because the loop runs over the children and would read past the table
    // if there were more of them than rows.
    ASSERT_EQ(int(std::size(cases)), root->GetChildCount());
    for (int i = 0; i < root->GetChildCount(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.key);
        CChunkInstance* child = root->GetChild(i);
        EXPECT_STREQ(c.key, child->GetKey());
        EXPECT_EQ(c.type, child->GetChunkType());
        EXPECT_EQ(c.count, child->GetParameterCount());
        EXPECT_EQ(CChunkInstance::kFirstGeneration, child->GetMetadataGeneration());
        child->RegisterParameters();  // a second call adds nothing
        EXPECT_EQ(c.count, child->GetParameterCount());
    }
    // The distortion node is the one checked for a child of its own: exactly one, with the key
    // "cv".
    CChunkInstance* curve = Child("dt")->GetChildCount() == 1 ? Child("dt")->GetChild(0) : nullptr;
    ASSERT_NE(nullptr, curve);
    EXPECT_STREQ("cv", curve->GetKey());
}

TEST_F(VL1NodeTest, LegacyKeyPathsNameTheStoredValues)
{
    struct Case
    {
        const char* path;
        const char* child;  // null: the holder's own parameter
        const char* id;
    };
    // A path is the child's key followed directly by the parameter id, so "o1pt" is "pt" in child
    // "o1". The holder's own parameters have no prefix, and "i6" shows that such a path may be as
    // short as a child key.
    const Case cases[] = {
        {"mvlm", nullptr, "mvlm"}, {"vfst", nullptr, "vfst"}, {"i6", nullptr, "i6"},   {"o1pt", "o1", "pt"},
        {"o2sw", "o2", "sw"},      {"e3at", "e3", "at"},      {"f2ft", "f2", "ft"},    {"v3w1", "v3", "w1"},
        {"arWl", "ar", "Wl"},      {"arWd", "ar", "Wd"},      {"arVv", "ar", "Vv"},    {"arNd", "ar", "Nd"},
        {"arLl", "ar", "Ll"},      {"ar0q", "ar", "0q"},      {"voFv", "vo", "Fv"},    {"vo0v", "vo", "0v"},
        {"dt2g", "dt", "2g"},      {"rvtg", "rv", "tg"},      {"ecpp", "ec", "pp"},    {"eq5f", "eq", "5f"},
        {"cmkn", "cm", "kn"},      {"trbp", "tr", "bp"},      {"chpn", "ch", "pn"},    {"phtd", "ph", "td"},
        {"ensd", "en", "sd"},      {"lfre", "lf", "re"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        CParameter* p = root->FindParameter(c.path);
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(c.id, p->GetId());
        // Ids repeat between children, as "sd" or "pt" may, so the owner is checked as well to
        // prove that the right child was searched.
        EXPECT_EQ(c.child ? Child(c.child) : static_cast<CChunkInstance*>(root), p->GetOwner());
    }
    // Skipped step characters and unknown names find nothing.
    for (const char* missing : {"arVl", "arMd", "arXv", "o1zz", "zzzz", "o3pt", "o1", "x", ""})
        EXPECT_EQ(nullptr, root->FindParameter(missing)) << missing;
    EXPECT_EQ(nullptr, root->FindParameter(nullptr));
}

TEST_F(VL1NodeTest, ModuleKindsFollowTheLegacyTypes)
{
    // The casts also check that the holder creates these children as their specific classes and
    // not as plain chunk instances.
    auto* osc = dynamic_cast<CVL1OscillatorChunkInstance*>(Child("o1"));
    auto* filter = dynamic_cast<CVL1FilterChunkInstance*>(Child("f2"));
    ASSERT_TRUE(osc && filter);
    struct OscCase
    {
        int type;
        const char* key;  // "-" when the output stays untouched
        int chunkType;
    };
    for (const OscCase& c : {OscCase{0, "ob1", 13}, OscCase{1, "ob1", 13}, OscCase{4, "ob1", 13}, OscCase{5, "-", 13},
                             OscCase{6, "ob1", 13}, OscCase{7, "-", 13}, OscCase{8, "ow1", 16}, OscCase{9, "-", 13},
                             OscCase{200, "-", 13}, OscCase{-3, "-", 13}})
    {
        SCOPED_TRACE(c.type);
        SetStep("o1t1", c.type);
        // The marker is set again on each pass; otherwise a type that writes no key would seem to
        // return the key of the case before it.
        char key[32] = "-";
        osc->GetModuleKey(key, 1);
        EXPECT_STREQ(c.key, key);
        EXPECT_EQ(c.chunkType, osc->GetCurrentChunkType());
        char modulator[32] = "";
        osc->GetModulatorKey(modulator, 1);
        // The modulator's key and chunk type stay the same whatever the oscillator type is, even
        // for values out of range.
        EXPECT_STREQ("m1", modulator);
        EXPECT_EQ(CT_MODULATOR, osc->GetModulatorChunkType());
    }
    struct FilterCase
    {
        int type;
        const char* key;
        int chunkType, current, slope;
    };
    // Each legacy type from 0 to 12 splits into a module key, a chunk type, a filter type and a
    // slope: 3 gives "fl2", 21, 1 and 3. Outside that range no key is written and the other
    // getters hand back the stored number itself, so 13 gives 13 three times.
    const FilterCase filters[] = {
        {0, "fl2", 21, 0, 1},  {1, "fl2", 21, 0, 3},  {2, "fl2", 21, 1, 1},  {3, "fl2", 21, 1, 3}, {4, "fl2", 21, 2, 1},
        {5, "fl2", 21, 3, 1},  {6, "fo2", 22, 0, 3},  {7, "fs2", 23, 0, 1},  {8, "fs2", 23, 1, 1}, {9, "fs2", 23, 2, 0},
        {10, "fs2", 23, 3, 0}, {11, "fb2", 24, 0, 1}, {12, "fb2", 24, 1, 0}, {13, "-", 13, 13, 13},
        {-1, "-", -1, -1, -1}, {300, "-", 300, 300, 300},
    };
    for (const FilterCase& c : filters)
    {
        SCOPED_TRACE(c.type);
        SetStep("f2ft", c.type);
        char key[32] = "-";
        filter->GetModuleKey(key, 2);
        EXPECT_STREQ(c.key, key);
        EXPECT_EQ(c.chunkType, filter->GetCurrentChunkType());
        EXPECT_EQ(c.current, filter->GetCurrentFilterType());
        EXPECT_EQ(c.slope, filter->GetCurrentFilterSlope());
        // Both slope getters have to agree for every type.
        EXPECT_EQ(c.slope, filter->GetCurrentSlope());
    }
}

TEST_F(VL1NodeTest, VersionFixUps)
{
    struct Case
    {
        int version, steps, play, voices;
        int wantSteps, wantPlay, wantTrigger, wantVoices;
    };
    // The limit is static and so shared by all holders; setting it here keeps the result
    // independent of tests that ran earlier.
    CVL1LayerChunkInstance::SetVoiceLimit(64);
    // Up to version 60, 16 steps become 15, and the trigger mode is derived from the play mode:
    // play 2 turns into play 1 with trigger 2, while 0 and 3 stay and give trigger 0. From 61 on
    // these three are left alone. The voice cap applies to every version, so 17 becomes 16 at
    // version 61 and 99 becomes 16 at version 200.
    const Case cases[] = {
        {60, 16, 2, 8, 15, 1, 2, 8},   {60, 16, 3, 20, 15, 3, 0, 16}, {0, 12, 0, 16, 12, 0, 0, 16},
        {61, 16, 2, 17, 16, 2, 5, 16}, {200, 16, 1, 99, 16, 1, 5, 16}, {-5, 16, 2, 0, 15, 1, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        SetStep("arns", c.steps);
        SetStep("plmd", c.play);
        // Starting from 5 shows whether the upgrade wrote the trigger mode: the old versions end
        // at 0 or 2, the newer ones keep the 5.
        SetStep("vtmd", 5);
        SetStep("vcpl", c.voices);
        root->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.wantSteps, Step("arns"));
        EXPECT_EQ(c.wantPlay, Step("plmd"));
        EXPECT_EQ(c.wantTrigger, Step("vtmd"));
        EXPECT_EQ(c.wantVoices, Step("vcpl"));
    }
    CVL1LayerChunkInstance::SetVoiceLimit(8);
    SetStep("vcpl", 5);
    root->UpgradeFromVersion(70);
    // The cap follows the limit and is a quarter of it in both setups: 16 voices for 64, and 2 for
    // 8, which cuts the 5 set above.
    EXPECT_EQ(2, Step("vcpl"));
    // Puts the shared limit back so that later tests do not run with 8.
    CVL1LayerChunkInstance::SetVoiceLimit(64);
}

TEST_F(VL1NodeTest, RenameRegisterKeepsTheLatestPairAndStartsEmpty)
{
    // A small current tree: a layer "L1" holding a filter "fl1".
    CParameterMetadata* set = GetParameterMetadata("VelmoraOne");
    // A second holder on the same metadata supplies the targets of the renames.
    auto* layer = new CVL1LayerChunkInstance(set->GetMasterChunk());
    CChunkInstance* o1 = layer->GetChild(layer->FindChildIndex("o1"));
    CParameter* cutoff = root->FindParameter("f1cf");
    CParameter* volume = root->FindParameter("mvlm");
    // Two distinct values make a copied value easy to tell from one that was already in the
    // target.
    cutoff->SetPendingValue(1234);
    volume->SetPendingValue(777);

    // With true as the last argument the old parameter's pending value is copied to the new one at
    // once. The recorded path puts a dot between child key and id, unlike the legacy "o1pt".
    root->AddParameterRename(cutoff, layer->FindParameter("o1pt"), true);
    EXPECT_STREQ("o1.pt", root->GetRenamedParameterPath("f1cf"));
    EXPECT_EQ(1234, layer->FindParameter("o1pt")->GetPendingValue());
    root->AddParameterRename(cutoff, layer->FindParameter("o1vl"));  // no copy
    // The second pair for the same source wins the lookup, but the first stays in the register,
    // which is why the count below is 3 for two sources.
    EXPECT_STREQ("o1.vl", root->GetRenamedParameterPath("f1cf"));
    EXPECT_NE(1234, layer->FindParameter("o1vl")->GetPendingValue());
    root->AddParameterRename(volume, layer->FindParameter("mvlm"), true);
    // A target that belongs to the holder itself has no child key in its path.
    EXPECT_STREQ("mvlm", root->GetRenamedParameterPath("mvlm"));
    EXPECT_EQ(3, root->GetRenameCount());
    EXPECT_EQ(nullptr, root->GetRenamedParameterPath("f2cf"));
    EXPECT_EQ(nullptr, root->GetRenamedParameterPath(""));
    EXPECT_EQ(nullptr, root->GetRenamedParameterPath(nullptr));
    // A pair with a null on either side is dropped without being counted.
    root->AddParameterRename(nullptr, cutoff, true);
    root->AddParameterRename(cutoff, nullptr, true);
    EXPECT_EQ(3, root->GetRenameCount());

    root->ClearParameterRenames();
    EXPECT_EQ(0, root->GetRenameCount());
    EXPECT_EQ(nullptr, root->GetRenamedParameterPath("f1cf"));
    (void)o1;
    // This holder belongs to the test, so TearDown does not release it; it has to go before
    // TearDown frees the metadata.
    layer->Release();
}

// The stored oscillator and modulator types tell the waveform after them what it refers to: a
// wavetable for the wavetable oscillator, a noise number for noise, a single-cycle wave otherwise.
TEST_F(VL1NodeTest, StoredTypesTellTheWaveformsWhatTheyReferTo)
{
    // The values are stored under the legacy paths. The types carry the shift by 7 like any step,
    // while the wave number in "o1sw" is a plain 3.
    QVChunkDataParser stored;
    stored.SetShort("o1t1", 8 << 7);
    stored.SetShort("o2t1", 2 << 7);
    stored.SetShort("o1st", 5 << 7);
    stored.SetInt64("o1sw", 3);
    stored.SetShort("o2st", 9 << 7);
    ASSERT_TRUE(root->ReadFromParser(&stored, 60, 0, nullptr));
    EXPECT_EQ(8, Step("o1t1"));
    struct Case
    {
        const char* path;
        int kind;
    };
    // Each waveform must point to the type of its own oscillator or modulator: "o1w1" to "o1t1"
    // and "o1sw" to "o1st". The second oscillator was stored with type 2 and reads back as 6, so
    // reading at version 60 also converts that type.
    for (const Case& c : {Case{"o1w1", 8}, Case{"o2w1", 6}, Case{"o1sw", 5}, Case{"o2sw", 9}})
    {
        SCOPED_TRACE(c.path);
        auto* w = dynamic_cast<CWaveformParameter*>(root->FindParameter(c.path));
        ASSERT_NE(nullptr, w);
        // Fatal, because the next line calls through this pointer.
        ASSERT_NE(nullptr, w->GetWaveTypeParameter());
        EXPECT_EQ(c.kind, w->GetWaveTypeParameter()->GetPendingIntValue());
    }
    // A noise number is kept as stored, for the modulator to pick its noise by.
    EXPECT_EQ(3, root->FindParameter("o1sw")->GetPendingValue());
    // The LFO's waveform has no type before it.
    auto* lfo = dynamic_cast<CWaveformParameter*>(root->FindParameter("v1w1"));
    ASSERT_NE(nullptr, lfo);
    EXPECT_EQ(nullptr, lfo->GetWaveTypeParameter());
}
