// The factory presets as the installation holds them: each loads and plays cleanly through a
// running instance, saves back to its own bytes, carries its metadata; together they use every
// kind of module, source and effect the engine registers; the bank and the MIDI programs load
// them; and a rebuild from the descriptions writes the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "foundation/StringList.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModuleCollection.h"
#include "testsupport/TestFolders.h"
#include "tools/content/presets/PresetBuilder.h"
#include "tools/content/presets/tests/FactoryTestEngine.h"
#include "tools/content/presets/PresetRender.h"
#include "waves/WaveformParameter.h"

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<uint8_t>;

using factorytest::SourceData;

fs::path FactoryPresets()
{
    return SourceData() / "Presets";
}

// Every preset file of the installed factory set, in path order.
std::vector<fs::path> PresetFiles()
{
    std::vector<fs::path> files;
    // With an error_code the iterator's constructor doesn't throw when the folder can't be opened:
    // it yields an empty range, so the list comes back empty. The count check on the files then
    // reports the problem as an ordinary test failure.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(FactoryPresets(), ec))
        if (e.is_regular_file() && e.path().extension() == ".vlpr")
            files.push_back(e.path());
    // Directory iteration has no specified order. Sorting keeps the order of the generated tests,
    // and of failures in the loops over the set, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// A file that can't be opened gives an empty vector and no error, so callers notice it only
// through a comparison of sizes or contents.
Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The running engine on the installed data, with user and shared folders of the test's own.
using factorytest::EngineScope;

// The instance is returned even when the load fails. *result holds the loader's code, 0 meaning
// success, and each caller asserts on it before using the preset. The fade wait scale has to be
// set before the load it applies to.
std::unique_ptr<CMidiSynthPlugin> LoadedInstance(CMidiSynthEngine* engine, const fs::path& path, int* result)
{
    auto synth = std::make_unique<CMidiSynthPlugin>(engine, factory::kRenderRate, 0);
    synth->SetLoadFadeWaitScale(0.0f);
    *result = synth->LoadPresetFile(path.c_str(), -1, nullptr, 0, false);
    return synth;
}

// A failed save is recorded but doesn't stop the function, so the path is read anyway. If nothing
// was written there, the result is empty and the caller's comparison fails as well.
Bytes SavedBytes(CMidiSynthPlugin& synth, const fs::path& path)
{
    EXPECT_TRUE(synth.SavePresetFile(path.c_str()));
    return ReadBytes(path);
}

// Empty when equal, else where the bytes first differ and what stands there in each.
std::string FirstDifference(const Bytes& a, const Bytes& b)
{
    if (a == b)
        return "";
    size_t i = 0;
    // The scan stops at the first unequal byte or at the end of the shorter vector. When one is a
    // prefix of the other, say 10 bytes against 12, i ends at 10 and the reported sizes explain
    // the difference.
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    auto around = [i](const Bytes& v) {
        std::string t;
        // Shows up to 24 bytes before the difference and 24 from it on: for i = 30, bytes 6 to 53.
        // The start is clamped because i - 24 would wrap around in size_t for a small i, and the
        // end is clamped to each vector's own size.
        for (size_t k = i >= 24 ? i - 24 : 0; k < std::min(v.size(), i + 24); ++k)
            t += std::isprint(v[k]) ? char(v[k]) : '.';
        return t;
    };
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i) + ": [" + around(a) + "] [" + around(b) + "]";
}

// Makes a file name usable as a gtest parameter name, which can't hold spaces or punctuation.
// Names must also be unique within the suite, and only the stem is used: "A-B" and "A B" would
// both become "A_B", as would equal stems in two folders.
std::string TestName(const fs::path& path)
{
    std::string n;
    for (char c : path.stem().string())
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

class FactoryPreset : public ::testing::TestWithParam<fs::path>
{
};

// -1 dBFS, -60 dBFS and the level a release must fall below.
constexpr float kCeiling = 0.891251f;
constexpr double kDcLimit = 0.001;
constexpr float kSilence = 0.0001f;  // -80 dBFS
}  // namespace

// One instance goes through the whole test, so the order matters: it saves straight after loading,
// before any playback has run on it, then renders the phrase, and its tail continues from the
// state the phrase left.
TEST_P(FactoryPreset, PlaysCleanlyAndSavesBackToItsOwnBytes)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const fs::path file = GetParam();
    int result = -1;
    std::unique_ptr<CMidiSynthPlugin> synth = LoadedInstance(scope.engine, file, &result);
    ASSERT_EQ(result, 0) << file;

    // Saved by the instance that loaded it, the preset is the file again; and once more. (The
    // instance names a preset after its file, so the saves keep the file's name.)
    const fs::path folder = testsupport::FreshTestFolder("saves");
    fs::create_directories(folder / "first");
    fs::create_directories(folder / "second");
    const Bytes original = ReadBytes(file);
    const Bytes first = SavedBytes(*synth, folder / "first" / file.filename());
    EXPECT_EQ(FirstDifference(first, original), "") << "the factory file is not what the instance saves after loading it";
    {
        // The second round starts from the copy just written and compares with that copy rather
        // than with the factory file, so it tests whether saving is stable even when the first
        // comparison has failed.
        int again = -1;
        std::unique_ptr<CMidiSynthPlugin> reloaded =
            LoadedInstance(scope.engine, folder / "first" / file.filename(), &again);
        ASSERT_EQ(again, 0);
        EXPECT_EQ(FirstDifference(SavedBytes(*reloaded, folder / "second" / file.filename()), first), "");
    }

    factory::StartRendering(*synth);
    int end = 0;
    const std::vector<factory::SNoteEvent> events = factory::PhraseEvents(synth->GetRoot(), &end);
    const factory::SRender phrase = factory::RenderEvents(*synth, events, end);
    // This has to come before the peak is measured: std::max keeps its first argument when
    // compared with a NaN, so Peak would pass over such samples and could report a normal level.
    ASSERT_TRUE(factory::AllFinite(phrase));
    const float peak = factory::Peak(phrase);
    // 0.01 is -40 dBFS, so a sound that is merely very faint also counts as silent here.
    EXPECT_GT(peak, 0.01f) << "silent: " << factory::Decibels(peak) << " dBFS";
    EXPECT_LE(peak, kCeiling) << "peak " << factory::Decibels(peak) << " dBFS";
    EXPECT_LE(factory::DcOffset(phrase), kDcLimit) << "DC " << factory::Decibels(factory::DcOffset(phrase)) << " dBFS";

    // After the last note-off the sound dies away: within twelve seconds a tenth of a second
    // stays below -80 dBFS.
    bool silent = false;
    // Each pass renders the next 4410 frames, eight blocks of 512 and one of 314, from the same
    // instance, so the passes join into one continuous tail of at most 120 * 0.1 = 12 seconds. The
    // loop ends at the first quiet window.
    for (int t = 0; t < 120 && !silent; ++t)
    {
        const factory::SRender tail = factory::RenderEvents(*synth, {}, factory::kRenderRate / 10);
        ASSERT_TRUE(factory::AllFinite(tail));
        silent = factory::Peak(tail) < kSilence;
    }
    EXPECT_TRUE(silent) << "the release does not reach silence";
}

// PresetFiles() is evaluated while gtest registers the tests, before a test body has created an
// engine, so it may depend only on the file system.
INSTANTIATE_TEST_SUITE_P(Installed, FactoryPreset, ::testing::ValuesIn(PresetFiles()),
                         [](const ::testing::TestParamInfo<fs::path>& info) { return TestName(info.param); });

TEST(FactoryPresets, HoldAtLeastFortyEightSoundsWithTheirMetadata)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const std::vector<fs::path> files = PresetFiles();
    EXPECT_GE(files.size(), 48u);
    CMyStringList& categories = scope.engine->GetPresetCategories();
    CMyStringList& attributes = scope.engine->GetPresetAttributes();
    CMyStringList& styles = scope.engine->GetPresetStyles();
    // Each name in these lists is ended by '%', not merely separated by it: "Bass%Lead%" gives
    // "Bass" and "Lead". Text after the last '%' is dropped, so "Bass" alone gives nothing, and
    // neither does an empty string.
    auto names = [](const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t p; (p = text.find('%', at)) != std::string::npos; at = p + 1)
            out.push_back(text.substr(at, p - at));
        return out;
    };
    for (const fs::path& file : files)
    {
        int result = -1;
        std::unique_ptr<CMidiSynthPlugin> synth = LoadedInstance(scope.engine, file, &result);
        ASSERT_EQ(result, 0) << file;
        CComplexMidiSynthPreset* preset = synth->GetPreset();
        const std::string name = file.stem().string();
        EXPECT_EQ(name, preset->GetPresetName());
        EXPECT_STRNE(preset->GetAuthor(), "") << name;
        EXPECT_GT(std::string(preset->GetDescription()).size(), 20u) << name;
        EXPECT_STREQ(preset->GetBank(), factory::kFactoryBankName) << name;
        const std::vector<std::string> cats = names(preset->GetCategories(false));
        EXPECT_FALSE(cats.empty()) << name;
        for (const std::string& c : cats)
        {
            // The list holds categories and, without the category file, sub-categories as "\name".
            const size_t slash = c.find('\\');
            // Without a backslash, slash is npos and substr returns the whole name, so a plain
            // category is its own top level.
            const std::string top = c.substr(0, slash);
            EXPECT_GE(categories.Find(top.c_str()), 0) << name << ": category " << c;
            if (slash != std::string::npos)
            {
                // For "Bass\Synth" this looks up "Bass\Synth" and then "\Synth". The second substr
                // starts at the backslash itself because the list's short form includes it.
                EXPECT_TRUE(categories.Find(c.c_str()) >= 0 || categories.Find(c.substr(slash).c_str()) >= 0)
                    << name << ": sub-category " << c;
            }
        }
        const std::vector<std::string> attrs = names(preset->GetAttributes());
        EXPECT_GE(attrs.size(), 2u) << name;
        for (const std::string& a : attrs)
            EXPECT_GE(attributes.Find(a.c_str()), 0) << name << ": attribute " << a;
        // Styles are optional: unlike categories and attributes they have no minimum count, but
        // each one that is present must be known to the engine.
        for (const std::string& s : names(preset->GetCategories(true)))
            EXPECT_GE(styles.Find(s.c_str()), 0) << name << ": style " << s;
    }
}

// The kinds the engine registers: voice modules (oscillators, filters, shapers, modulator and
// operator modules), modulation-source generators, and insert effects made through an insert slot.
TEST(FactoryPresets, TogetherUseEveryRegisteredKind)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    // What is required comes from the engine and what is used comes from the preset files. A newly
    // registered kind within the probed ranges therefore fails this test until some factory preset
    // uses it.
    std::set<int> modules, sources, effects;
    for (int t = 0; t < CT_COUNT; ++t)
    {
        if (GetVoiceModuleCreator(t))
            modules.insert(t);
        if (GetVoiceSourceCreator(t))
            sources.insert(t);
    }
    {
        // Effect kinds are found by trial: each type number is set on a real insert slot, and it
        // counts if the slot then holds an effect. The slot returns to 0 after each try, so every
        // type starts from the same value, and the tree stays locked while it changes.
        CMidiSynthPlugin probe(scope.engine, factory::kRenderRate, 0);
        CParameter* slot = probe.GetRoot()->FindParameter("L1.lfx.i1");
        ASSERT_NE(slot, nullptr);
        auto* effect = dynamic_cast<CEffectParameter*>(slot);
        ASSERT_NE(effect, nullptr);
        for (int type = 1; type < 32; ++type)
        {
            probe.LockPresetTree();
            effect->SetValue(float(type), true, true);
            if (effect->GetEffect())
                effects.insert(type);
            effect->SetValue(0.0f, true, true);
            probe.UnlockPresetTree();
        }
    }
    // These lower bounds keep the checks at the end meaningful: an empty or shrunken set would
    // leave their loops with little or nothing to test, and they would pass.
    ASSERT_GE(modules.size(), 18u);
    ASSERT_GE(sources.size(), 6u);
    ASSERT_GE(effects.size(), 12u);

    std::set<int> usedModules, usedSources, usedEffects;
    std::map<int, int> layerCounts;
    bool samplePlayback = false, wavetable = false, macros = false, arpeggiator = false, sequencer = false;
    for (const fs::path& file : PresetFiles())
    {
        int result = -1;
        std::unique_ptr<CMidiSynthPlugin> synth = LoadedInstance(scope.engine, file, &result);
        ASSERT_EQ(result, 0) << file;
        CMasterChunkInstance* root = synth->GetRoot();
        int layers = 0;
        // layers is declared outside the loop because it is both index and result: when
        // GetLayerNode returns null, it holds the preset's layer count, which is tallied below.
        for (; root->GetLayerNode(layers); ++layers)
        {
            CLayerChunkInstance* layer = root->GetLayerNode(layers);
            CSynthModuleCollectionChunkInstance* m = layer->GetModules();
            for (int i = 0; m && i < m->GetChildCount(); ++i)
            {
                CChunkInstance* node = m->GetChildAt(i);
                usedModules.insert(node->GetChunkType());
                // Modules without a "w1" parameter, or with one of another type, give null from
                // the cast and are skipped. A matching wave type alone isn't enough either: a
                // resource must also be loaded.
                if (auto* w = dynamic_cast<CWaveformParameter*>(node->FindParameter("w1")))
                {
                    samplePlayback |= w->GetWaveType() == 7 && w->GetResource();
                    wavetable |= node->GetChunkType() == CT_WAVETABLE_OSCILLATOR && w->GetWaveType() == 8 && w->GetResource();
                }
            }
            CContainerChunkInstance* s = layer->GetSources();
            for (int i = 0; s && i < s->GetChildCount(); ++i)
                usedSources.insert(s->GetChildAt(i)->GetChunkType());
            // Builds paths of the form the probe used, such as "L1.lfx.i1", for slots 1 to 6 of
            // this layer. The slot's integer value is the same type number the probe set, which
            // makes usedEffects comparable with effects.
            for (int k = 1; k <= 6; ++k)
                if (auto* slot = dynamic_cast<CEffectParameter*>(
                        root->FindParameter((std::string(layer->GetKey()) + ".lfx.i" + std::to_string(k)).c_str())))
                    if (slot->GetEffect())
                        usedEffects.insert(slot->GetIntValue());
            // The arpeggiator and the sequencer count as used only where the layer has one and its
            // "bp" is 0. One such layer in the whole set is enough, since the flags are never
            // cleared.
            arpeggiator |= layer->GetArpeggiator() && layer->GetArpeggiator()->FindParameter("bp")->GetIntValue() == 0;
            sequencer |= layer->GetSequencer() && layer->GetSequencer()->FindParameter("bp")->GetIntValue() == 0;
        }
        ++layerCounts[layers];
        // A macro counts when it is labelled and routed.
        CComplexMidiSynthPreset* preset = synth->GetPreset();
        // The sources "ez01" to "ez08" are looked up on the first layer only, and a label with no
        // modulation routed from its source doesn't count.
        for (int k = 0; k < 8; ++k)
            if (preset->GetMacroLabel(k)[0] &&
                preset->CountSourceModulations(FindLayerSourceNumber(root->GetLayerNode(0), ("ez0" + std::to_string(k + 1)).c_str()), -1) > 0)
                macros = true;
    }
    for (int t : modules)
        EXPECT_TRUE(usedModules.count(t)) << "no factory preset uses the module kind " << GetChunkTypeName(t);
    for (int t : sources)
        EXPECT_TRUE(usedSources.count(t)) << "no factory preset uses the modulation source " << GetChunkTypeName(t);
    for (int t : effects)
        EXPECT_TRUE(usedEffects.count(t)) << "no factory preset uses the effect type " << t << " ("
                                          << GetChunkTypeName(GetEffectChunkType(t)) << ")";
    EXPECT_TRUE(samplePlayback) << "no factory preset plays a sample map";
    EXPECT_TRUE(wavetable) << "no factory preset plays a wavetable";
    EXPECT_TRUE(macros) << "no factory preset has a labelled macro in the matrix";
    EXPECT_TRUE(arpeggiator);
    EXPECT_TRUE(sequencer);
    // operator[] adds a zero for a layer count that never occurred, so a missing count fails the
    // comparison instead of raising an error.
    for (int n = 2; n <= 4; ++n)
        EXPECT_GT(layerCounts[n], 0) << "no factory preset has " << n << " layers";
}

// The bank holds every preset's bytes; MIDI bank 0 names the presets and a program change
// loads the named sound.
TEST(FactoryPresets, BankAndMidiProgramsLoadTheSounds)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const std::vector<fs::path> files = PresetFiles();
    CPresetBank bank;
    ASSERT_TRUE(bank.Load((FactoryPresets() / factory::kFactoryBankFile).c_str()));
    // The loop below only looks up files in the bank, so this comparison is what catches an extra
    // entry that belongs to no file.
    ASSERT_EQ(bank.GetPresetCount(), int(files.size()));
    for (const fs::path& file : files)
    {
        const int index = bank.FindPresetIndex(file.stem().c_str());
        ASSERT_GE(index, 0) << file;
        const Bytes bytes = ReadBytes(file);
        // The size is asserted first because std::equal reads bytes.size() bytes from data and has
        // no end pointer for the bank's side.
        ASSERT_EQ(bank.GetPresetEntry(index)->payloadSize, int32_t(bytes.size())) << file;
        const uint8_t* data = bank.GetPresetData(index);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data)) << file;
    }

    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(manager, nullptr);
    // A MIDI program number runs from 0 to 127, so a set of 130 files would still give 128
    // programs, while 50 files would give 50.
    EXPECT_EQ(manager->GetMidiBankSize(0), std::min<int>(int(files.size()), 128));
    std::set<std::string> named;
    for (int p = 0; p < manager->GetMidiBankSize(0); ++p)
    {
        const SPresetInfo* info = manager->GetMidiProgram(0, p);
        ASSERT_NE(info, nullptr) << "program " << p;
        named.insert(info->name);
    }
    // The set merges equal names, so matching sizes mean that no two programs name the same
    // preset.
    EXPECT_EQ(named.size(), size_t(manager->GetMidiBankSize(0)));
    // A sample of programs stands for the bank: the first, one further in and the last. Each loads
    // into a fresh instance, so a load that did nothing couldn't pass on an earlier program's
    // name.
    for (int p : {0, 7, manager->GetMidiBankSize(0) - 1})
    {
        CMidiSynthPlugin synth(scope.engine, factory::kRenderRate, 0);
        synth.SetLoadFadeWaitScale(0.0f);
        ASSERT_EQ(synth.LoadPresetFromMidiProgram(0, p), 0);
        EXPECT_STREQ(synth.GetPreset()->GetPresetName(), manager->GetMidiProgram(0, p)->name) << "program " << p;
    }
}

// make content twice, each into a data folder of its own: the same bytes, and the bytes the
// repository holds (a description changed without a rebuild shows here).
TEST(FactoryPresets, RebuildingFromTheDescriptionsWritesTheSameBytes)
{
    const fs::path root = testsupport::FreshTestFolder("rebuild");
    // Runs the preset tool on a data folder whose entries are links to the real data, except
    // Presets, which is left out so that the tool's output lands in this folder and not in the
    // source data. Returns the files written, keyed by their path below Presets, so that two
    // builds can be compared whatever their root.
    auto build = [&](const std::string& name) {
        const fs::path data = root / name;
        fs::create_directories(data);
        for (const auto& e : fs::directory_iterator(SourceData()))
            if (e.path().filename() != "Presets")
                fs::create_directory_symlink(e.path(), data / e.path().filename());
        // The quotes keep paths with spaces whole for the shell. TMPDIR is set for this one
        // command only, and its output goes to a log beside the data folder, outside the files
        // that are compared.
        const std::string command = "TMPDIR='" + root.string() + "' '" VELMORA_CONTENT_PRESETS "' '" +
                                    std::string(VELMORA_PRESET_DESCRIPTIONS) + "' '" + data.string() + "' > '" +
                                    (root / (name + ".log")).string() + "' 2>&1";
        // A failing exit code doesn't stop the build function. If no Presets folder was written,
        // the iterator below throws, as it is given no error_code, and gtest reports that as a
        // failure.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(data / "Presets"))
            if (e.is_regular_file())
                files[fs::relative(e.path(), data / "Presets").string()] = ReadBytes(e.path());
        return files;
    };
    const std::map<std::string, Bytes> a = build("first");
    const std::map<std::string, Bytes> b = build("second");
    // Two builds that wrote nothing would compare as equal, so the first must hold files. With
    // equal sizes, finding each path of a in b then shows that both builds wrote the same set of
    // paths.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [path, bytes] : a)
    {
        // This stops the test because b.at() below would throw for a path the second build lacks.
        ASSERT_TRUE(b.count(path)) << path;
        EXPECT_TRUE(b.at(path) == bytes) << path << " differs between two builds";
        const fs::path installed = FactoryPresets() / path;
        EXPECT_TRUE(fs::exists(installed)) << path << " is not in data/Presets: run make content";
        // The check above lets the test go on, so one run lists every file that needs a rebuild.
        // This condition keeps a missing file from also being reported as out of date.
        if (fs::exists(installed))
        {
            EXPECT_TRUE(ReadBytes(installed) == bytes) << path << " is out of date: run make content";
        }
    }
}
