// The factory set as a whole, each sound loaded from its installed file: a full MIDI bank with
// every browser folder holding a few; held notes at one loudness (within 3 LU of the set's
// median); no two sounds nearly alike in spectrum and envelope; every sample map and drum
// pattern of the factory library in use; and every labelled macro moves its sound audibly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Random.h"
#include "modules/SoundModules.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"
#include "samples/ResourceObject.h"
#include "samples/SfzFile.h"
#include "testsupport/TestFolders.h"
#include "testsupport/WindowedSpectrum.h"
#include "tools/content/presets/PresetBuilder.h"
#include "tools/content/presets/tests/FactoryTestEngine.h"
#include "tools/content/presets/PresetRender.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"

namespace fs = std::filesystem;

namespace
{
using factorytest::SourceData;

const std::vector<factory::SPresetDescription>& Descriptions()
{
    static const std::vector<factory::SPresetDescription> list = [] {
        std::vector<factory::SPresetDescription> out;
        std::string error;
        factory::ReadDescriptions(VELMORA_PRESET_DESCRIPTIONS, out, &error);
        return out;
    }();
    return list;
}

fs::path FileOf(const factory::SPresetDescription& d)
{
    return SourceData() / "Presets" / factory::RelativePresetPath(d);
}

using factorytest::EngineScope;

using Loader = std::function<std::unique_ptr<CMidiSynthPlugin>()>;

// Loads the file into a fresh instance; then, before it plays, adjust may change it.
Loader LoaderOf(CMidiSynthEngine* engine, const fs::path& file,
                std::function<void(CMidiSynthPlugin&)> adjust = nullptr)
{
    return [engine, file, adjust]() -> std::unique_ptr<CMidiSynthPlugin> {
        auto synth = std::make_unique<CMidiSynthPlugin>(engine, factory::kRenderRate, 0);
        synth->SetLoadFadeWaitScale(0.0f);
        if (synth->LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
            return nullptr;
        if (adjust)
            adjust(*synth);
        return synth;
    };
}

using testsupport::Transform;

// A render's fingerprint: its long-term spectrum in 26 third-octave bands from 50 Hz to 16 kHz
// and its level envelope in frames of 2048 samples, both in dB with a floor.
struct SPrint
{
    std::vector<double> bands;     // dB
    std::vector<double> envelope;  // dB
};

constexpr size_t kFrame = 2048;
constexpr int kBands = 26;
constexpr double kFloor = -90.0;

SPrint Fingerprint(const factory::SRender& r)
{
    SPrint p;
    std::vector<double> power(kBands, 0.0);
    const double binHz = double(factory::kRenderRate) / double(kFrame);
    for (size_t at = 0; at + kFrame <= r.left.size(); at += kFrame)
    {
        std::vector<std::complex<double>> x(kFrame);
        double energy = 0.0;
        for (size_t i = 0; i < kFrame; ++i)
        {
            const double s = 0.5 * (double(r.left[at + i]) + r.right[at + i]);
            energy += s * s;
            x[i] = s * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kFrame)));
        }
        p.envelope.push_back(std::max(kFloor, 10.0 * std::log10(std::max(energy / double(kFrame), 1e-30))));
        Transform(x);
        for (size_t k = 1; k < kFrame / 2; ++k)
        {
            const double f = double(k) * binHz;
            const int band = int(std::floor(3.0 * std::log2(f / 50.0)));
            if (band >= 0 && band < kBands)
                power[size_t(band)] += std::norm(x[k]);
        }
    }
    // Per frame, against a full-scale sine's peak bin.
    const double scale = double(std::max<size_t>(1, p.envelope.size())) * double(kFrame * kFrame) / 16.0;
    for (double e : power)
        p.bands.push_back(std::max(kFloor, 10.0 * std::log10(std::max(e / scale, 1e-30))));
    return p;
}

// Mean absolute difference in dB of two curves, each first moved by its own offset.
double CurveDistance(const std::vector<double>& a, const std::vector<double>& b, double offsetA, double offsetB)
{
    const size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double d = 0.0;
    for (size_t i = 0; i < n; ++i)
        d += std::fabs(std::max(kFloor, a[i] - offsetA) - std::max(kFloor, b[i] - offsetB));
    return d / double(n);
}

double Largest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Two sounds' difference of shape, their levels set aside: spectrum and envelope, each relative
// to its own largest value.
double ShapeDistance(const SPrint& a, const SPrint& b)
{
    return CurveDistance(a.bands, b.bands, Largest(a.bands), Largest(b.bands)) +
           CurveDistance(a.envelope, b.envelope, Largest(a.envelope), Largest(b.envelope));
}

// One render's difference from another as heard, levels included.
double HeardDistance(const SPrint& a, const SPrint& b)
{
    return CurveDistance(a.bands, b.bands, 0.0, 0.0) + CurveDistance(a.envelope, b.envelope, 0.0, 0.0);
}

// The phrase the set checks play: the sound's loudness key held a second at velocity 100 with
// the eight-note chord around it, then released (an arpeggio or a kit's pattern runs meanwhile),
// and for a kit whose layers map parts of the keyboard, the first full-level key of each; then
// four legato eighths (glide, a mono line).
std::vector<factory::SNoteEvent> SetPhrase(CMasterChunkInstance* root)
{
    std::vector<factory::SNoteEvent> e = factory::ChordEvents(0, factory::kRenderRate);
    std::vector<int> keys = {factory::LoudnessKey(root)};
    for (int i = 0; root && root->GetLayerNode(i); ++i)
        if (CParameter* lowEnd = root->GetLayerNode(i)->FindParameter("kzle"); lowEnd && lowEnd->GetIntValue() > 0)
            keys.push_back(lowEnd->GetIntValue());
    for (int k : keys)
        if (std::none_of(e.begin(), e.end(), [k](const factory::SNoteEvent& n) { return n.key == k; }))
        {
            e.push_back({0, 0x90, uint8_t(k), 100});
            e.push_back({factory::kRenderRate, 0x80, uint8_t(k), 0});
        }
    static const uint8_t kLine[4] = {60, 67, 64, 72};
    const int step = factory::kRenderRate / 4;
    for (int i = 0; i < 4; ++i)
    {
        e.push_back({factory::kRenderRate + step / 2 + i * step, 0x90, kLine[i], 100});
        e.push_back({factory::kRenderRate + step / 2 + (i + 1) * step + 64, 0x80, kLine[i], 0});
    }
    return e;
}

constexpr int kPhraseFrames = factory::kRenderRate * 5 / 2;

factory::SRender PlayPhrase(const Loader& load)
{
    std::vector<factory::SNoteEvent> events;
    if (std::unique_ptr<CMidiSynthPlugin> probe = load())
        events = SetPhrase(probe->GetRoot());
    return factory::RenderLoaded(load, events, kPhraseFrames);
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info)
{
    std::string n;
    for (char c : Descriptions()[info.param].name)
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

std::vector<size_t> AllSounds()
{
    std::vector<size_t> out;
    for (size_t i = 0; i < Descriptions().size(); ++i)
        out.push_back(i);
    return out;
}

// Two sounds closer than this in shape (dB of spectrum plus dB of envelope, on average) are
// nearly the same sound.
constexpr double kDistinct = 2.5;
// A macro turned from 0 to 1 moves the sound by at least this much (the same measure, levels
// included).
constexpr double kMacroMoves = 0.5;
}  // namespace

TEST(FactorySet, FillsAMidiBankWithEveryFolderHoldingSix)
{
    const auto& list = Descriptions();
    EXPECT_GE(list.size(), 128u);
    std::map<std::string, int> folders;
    for (const auto& d : list)
        ++folders[d.folder];
    for (const auto& [folder, count] : folders)
        EXPECT_GE(count, 6) << "the folder " << folder << " holds " << count << " sounds";
}

// Every sfz map of the factory wave library plays in some sound, and every factory drum pattern
// is loaded into some kit.
TEST(FactorySet, PlaysEverySampleMapAndDrumPatternOfTheLibrary)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    std::set<std::string> played;
    for (const auto& d : Descriptions())
    {
        std::unique_ptr<CMidiSynthPlugin> synth = LoaderOf(scope.engine, FileOf(d))();
        ASSERT_NE(synth, nullptr) << d.name;
        CMasterChunkInstance* root = synth->GetRoot();
        for (int l = 0; root->GetLayerNode(l); ++l)
        {
            CSynthModuleCollectionChunkInstance* modules = root->GetLayerNode(l)->GetModules();
            for (int i = 0; modules && i < modules->GetChildCount(); ++i)
            {
                CChunkInstance* node = modules->GetChildAt(i);
                for (int k = 0; k < node->GetParameterCount(); ++k)
                    if (auto* w = dynamic_cast<CWaveformParameter*>(node->GetParameter(k)); w && w->GetResource())
                        if (const char* name = w->GetResource()->GetName())
                            played.insert(name);
            }
        }
    }
    CWaveTableManager* library = GetWaveTableManager();
    ASSERT_NE(library, nullptr);
    ASSERT_GT(library->GetSfzFileCount(), 0);
    for (int i = 0; i < library->GetSfzFileCount(); ++i)
        if (CSfzFile* f = library->GetSfzFile(i); f && f->GetName())
            EXPECT_TRUE(played.count(f->GetName())) << "no factory sound plays the sample map " << f->GetName();

    std::set<std::string> loaded;
    for (const auto& d : Descriptions())
        for (const auto& step : d.steps)
            if (step.second.rfind("drumpattern ", 0) == 0)
                loaded.insert(fs::path(step.second.substr(12)).filename().string());
    int patterns = 0;
    for (const auto& e : fs::directory_iterator(SourceData() / "Drum Patterns"))
        if (e.path().extension() == ".vldp")
        {
            ++patterns;
            EXPECT_TRUE(loaded.count(e.path().filename().string())) << "no factory kit plays " << e.path().filename();
        }
    EXPECT_GT(patterns, 0);
}

// A held note at velocity 100 on the sound's loudness key (middle C; a kit's first mapped key).
TEST(FactorySet, HeldNotesAreWithinThreeLuOfTheMedian)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    std::vector<double> loudness;
    for (const auto& d : Descriptions())
    {
        const Loader load = LoaderOf(scope.engine, FileOf(d));
        std::unique_ptr<CMidiSynthPlugin> probe = load();
        ASSERT_NE(probe, nullptr) << d.name;
        loudness.push_back(factory::HeldNoteLoudness(load, factory::LoudnessKey(probe->GetRoot())));
    }
    std::vector<double> sorted = loudness;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_FALSE(sorted.empty());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    for (size_t i = 0; i < loudness.size(); ++i)
        EXPECT_NEAR(loudness[i], median, 3.0) << Descriptions()[i].name << ": a held note measures " << loudness[i]
                                              << " dB against the set's median " << median << " dB";
}

TEST(FactorySet, NoTwoSoundsAreNearlyAlike)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const auto& list = Descriptions();
    std::vector<SPrint> prints;
    for (const auto& d : list)
        prints.push_back(Fingerprint(PlayPhrase(LoaderOf(scope.engine, FileOf(d)))));
    double closest = 1e9;
    std::string pair;
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j)
        {
            const double d = ShapeDistance(prints[i], prints[j]);
            if (d < closest)
            {
                closest = d;
                pair = list[i].name + " and " + list[j].name;
            }
            EXPECT_GE(d, kDistinct) << list[i].name << " and " << list[j].name << " differ by only " << d << " dB";
        }
    std::printf("the closest two sounds: %s, %.2f dB apart\n", pair.c_str(), closest);
}

class FactoryMacros : public ::testing::TestWithParam<size_t>
{
};

// Each labelled macro routed in the matrix, set to 0 and then to 1 before the phrase plays.
TEST_P(FactoryMacros, EachLabelledMacroMovesTheSound)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const factory::SPresetDescription& d = Descriptions()[GetParam()];
    const fs::path file = FileOf(d);
    std::unique_ptr<CMidiSynthPlugin> probe = LoaderOf(scope.engine, file)();
    ASSERT_NE(probe, nullptr);
    int labelled = 0;
    for (int k = 0; k < 8; ++k)
    {
        const std::string label = probe->GetPreset()->GetMacroLabel(k);
        if (label.empty())
            continue;
        ++labelled;
        const std::string id = "EAS" + std::to_string(k + 1);
        auto at = [&](float x) {
            return Fingerprint(PlayPhrase(LoaderOf(scope.engine, file, [id, x](CMidiSynthPlugin& s) {
                s.LockPresetTree();
                if (CParameter* p = s.GetRoot()->FindParameter(id.c_str()))
                    p->SetNormalizedValue(x, true);
                s.UnlockPresetTree();
            })));
        };
        const double moved = HeardDistance(at(0.0f), at(1.0f));
        EXPECT_GE(moved, kMacroMoves) << d.name << ": macro " << k + 1 << " \"" << label << "\" moves the sound by "
                                      << moved << " dB";
    }
    EXPECT_GE(labelled, 1) << d.name << " has no labelled macro";
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryMacros, ::testing::ValuesIn(AllSounds()), CaseName);
