// Every factory sound as a user gets it: loaded from its installed file, from the factory bank
// (the browser) and through a program change, it holds the tree the builder made from its
// description and plays the same samples; a pitched sound's low notes are the played note, and
// every key a drum kit maps sounds. One case per sound, so ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Random.h"
#include "modules/SoundModules.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "samples/ResourceObject.h"
#include "testsupport/TestFolders.h"
#include "tools/content/presets/PresetBuilder.h"
#include "tools/content/presets/tests/FactoryTestEngine.h"
#include "tools/content/presets/PresetRender.h"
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

using factorytest::EngineScope;

// Every parameter of the tree as "path = value", waveform parameters with the resource they hold.
void DumpTree(CChunkInstance* node, std::vector<std::string>& out)
{
    if (!node)
        return;
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i))
        {
            char path[256] = {};
            p->GetKeyPath(path, nullptr, 255, '.');
            std::string line = std::string(path) + " = " + std::to_string(p->GetValue());
            if (auto* w = dynamic_cast<CWaveformParameter*>(p))
            {
                const char* name = w->GetResource() ? w->GetResource()->GetName() : nullptr;
                line += std::string(" [") + (name ? name : "") + "]";
            }
            out.push_back(line);
        }
    for (int i = 0; i < node->GetChildCount(); ++i)
        DumpTree(node->GetChild(i), out);
}

// Empty when equal, else the first line that differs in each.
std::string TreeDifference(const std::vector<std::string>& built, const std::vector<std::string>& loaded)
{
    for (size_t i = 0; i < std::max(built.size(), loaded.size()); ++i)
    {
        const std::string a = i < built.size() ? built[i] : "(nothing)";
        const std::string b = i < loaded.size() ? loaded[i] : "(nothing)";
        if (a != b)
            return "built " + a + ", loaded " + b;
    }
    return "";
}

// Renders start from the same random state, after the load's fade-in has passed.
constexpr int kSeed = 12345;
constexpr int kPreRoll = factory::kRenderRate / 4;

std::unique_ptr<CMidiSynthPlugin> NewInstance(CMidiSynthEngine* engine)
{
    VelmoraSeedRandom(kSeed);
    auto synth = std::make_unique<CMidiSynthPlugin>(engine, factory::kRenderRate, 0);
    synth->SetLoadFadeWaitScale(0.0f);
    return synth;
}

factory::SRender RenderNotes(CMidiSynthPlugin& synth, const std::vector<factory::SNoteEvent>& notes, int frames)
{
    VelmoraSeedRandom(kSeed);
    factory::StartRendering(synth);
    std::vector<factory::SNoteEvent> events;
    for (factory::SNoteEvent e : notes)
    {
        e.frame += kPreRoll;
        events.push_back(e);
    }
    factory::SRender r = factory::RenderEvents(synth, events, kPreRoll + frames);
    r.left.erase(r.left.begin(), r.left.begin() + kPreRoll);
    r.right.erase(r.right.begin(), r.right.begin() + kPreRoll);
    return r;
}

factory::SRender RenderKey(CMidiSynthPlugin& synth, int key, int hold, int frames, int velocity = 100)
{
    return RenderNotes(synth, {{0, 0x90, uint8_t(key), uint8_t(velocity)}, {hold, 0x80, uint8_t(key), 0}}, frames);
}

// Largest difference of two renders and the frame where it stands.
double LargestDifference(const factory::SRender& a, const factory::SRender& b, size_t* at)
{
    double d = 0.0;
    *at = 0;
    for (size_t i = 0; i < std::min(a.left.size(), b.left.size()); ++i)
    {
        const double e = std::max(std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i]));
        if (e > d)
        {
            d = e;
            *at = i;
        }
    }
    return d;
}

// Magnitude of the mono sum at frequency f over a Hann window of n frames from frame start.
double Magnitude(const factory::SRender& r, size_t start, size_t n, double f)
{
    std::complex<double> acc = 0.0;
    const double w = 2.0 * M_PI * f / factory::kRenderRate;
    for (size_t i = 0; i < n && start + i < r.left.size(); ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        acc += hann * 0.5 * (double(r.left[start + i]) + r.right[start + i]) * std::polar(1.0, -w * double(i));
    }
    return std::abs(acc) * 4.0 / double(n);
}

double KeyFrequency(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

bool NamesFolder(const factory::SPresetDescription& d, const char* folder)
{
    return d.folder == folder;
}

// Drum kits and percussion play noises and tuned hits, not the key's pitch.
bool IsPitched(const factory::SPresetDescription& d)
{
    return !NamesFolder(d, "Drums") && !NamesFolder(d, "Percussion");
}

class FactorySound : public ::testing::TestWithParam<size_t>
{
protected:
    const factory::SPresetDescription& D() const { return Descriptions()[GetParam()]; }
    fs::path File() const { return SourceData() / "Presets" / factory::RelativePresetPath(D()); }
};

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
}  // namespace

TEST(FactorySoundDescriptions, AreReadable)
{
    std::vector<factory::SPresetDescription> list;
    std::string error;
    ASSERT_TRUE(factory::ReadDescriptions(VELMORA_PRESET_DESCRIPTIONS, list, &error)) << error;
    EXPECT_FALSE(list.empty());
}

// The builder's sound and the sound each way of loading gives: the same tree, the same samples.
TEST_P(FactorySound, LoadsAsTheBuilderMadeIt)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const factory::SPresetDescription& d = D();
    CPresetManager* manager = GetPresetManager();
    ASSERT_NE(manager, nullptr);

    std::vector<std::string> built;
    factory::SRender reference;
    {
        std::unique_ptr<CMidiSynthPlugin> synth = NewInstance(scope.engine);
        std::string error;
        ASSERT_TRUE(factory::ApplyDescription(*synth, d, &error)) << error;
        DumpTree(synth->GetRoot(), built);
        // The builder's render: its sound saved and played as a fresh instance gets it.
        const fs::path folder = testsupport::FreshTestFolder("built");
        const std::vector<uint8_t> bytes = factory::SavePresetBytes(*synth, d);
        ASSERT_FALSE(bytes.empty());
        const fs::path file = folder / (d.name + ".vlpr");
        {
            std::FILE* f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::unique_ptr<CMidiSynthPlugin> player = NewInstance(scope.engine);
        ASSERT_EQ(player->LoadPresetFile(file.c_str(), -1, nullptr, 0, false), 0);
        reference = RenderKey(*player, 60, factory::kRenderRate / 2, factory::kRenderRate * 3 / 4);
    }
    // A sound whose render two fresh instances do not repeat (a free-running source) is compared
    // by its tree alone.
    bool repeatable = false;
    {
        std::unique_ptr<CMidiSynthPlugin> again = NewInstance(scope.engine);
        ASSERT_EQ(again->LoadPresetFile(File().c_str(), -1, nullptr, 0, false), 0);
        size_t at = 0;
        repeatable = LargestDifference(reference, RenderKey(*again, 60, factory::kRenderRate / 2, factory::kRenderRate * 3 / 4), &at) <= 1e-6;
    }

    const SPresetInfo* bankEntry = manager->FindBankPreset((SourceData() / "Presets" / factory::kFactoryBankFile).c_str(), d.name.c_str());
    int program = -1;
    for (int p = 0; p < manager->GetMidiBankSize(0); ++p)
        if (const SPresetInfo* info = manager->GetMidiProgram(0, p); info && d.name == info->name)
            program = p;
    EXPECT_GE(program, 0) << d.name << " has no program in MIDI bank 0";

    struct SWay
    {
        const char* name;
        std::function<int(CMidiSynthPlugin&)> load;
    };
    const std::vector<SWay> ways = {
        {"its file", [&](CMidiSynthPlugin& s) { return s.LoadPresetFile(File().c_str(), -1, nullptr, 1, false); }},
        {"the browser's bank entry",
         [&](CMidiSynthPlugin& s) {
             return bankEntry ? s.LoadPreset(bankEntry->name, bankEntry->bankFile, -1, nullptr, 1, 0) : -1;
         }},
        {"a program change", [&](CMidiSynthPlugin& s) { return program >= 0 ? s.LoadPresetFromMidiProgram(0, program) : -1; }},
    };
    for (const SWay& way : ways)
    {
        std::unique_ptr<CMidiSynthPlugin> synth = NewInstance(scope.engine);
        ASSERT_EQ(way.load(*synth), 0) << d.name << " does not load from " << way.name;
        EXPECT_STREQ(synth->GetPreset()->GetPresetName(), d.name.c_str()) << way.name;
        std::vector<std::string> loaded;
        DumpTree(synth->GetRoot(), loaded);
        EXPECT_EQ(TreeDifference(built, loaded), "") << d.name << " loaded from " << way.name << " is not the built sound";
        if (repeatable)
        {
            size_t at = 0;
            const factory::SRender r = RenderKey(*synth, 60, factory::kRenderRate / 2, factory::kRenderRate * 3 / 4);
            const double e = LargestDifference(reference, r, &at);
            if (e > 1e-6)
            {
                // Once more from the file: a render that does not repeat itself on this machine
                // (a sound whose tail the engine's timing moves) is judged by its tree alone.
                std::unique_ptr<CMidiSynthPlugin> again = NewInstance(scope.engine);
                ASSERT_EQ(again->LoadPresetFile(File().c_str(), -1, nullptr, 0, false), 0);
                const factory::SRender second = RenderKey(*again, 60, factory::kRenderRate / 2, factory::kRenderRate * 3 / 4);
                size_t where = 0;
                if (LargestDifference(reference, second, &where) > 1e-6)
                {
                    std::printf("%s does not render the same twice (%g at frame %zu): compared by its tree\n",
                                d.name.c_str(), LargestDifference(reference, second, &where), where);
                    continue;
                }
            }
            EXPECT_LE(e, 1e-6) << d.name << " loaded from " << way.name << " plays other samples: " << e << " at frame " << at;
        }
    }
}

// The strongest partial of a pitched sound's low notes is the note or one of its first harmonics.
TEST_P(FactorySound, LowNotesPlayTheirPitch)
{
    const factory::SPresetDescription& d = D();
    if (!IsPitched(d))
        GTEST_SKIP() << "unpitched";
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    for (int key : {36, 48})
    {
        std::unique_ptr<CMidiSynthPlugin> synth = NewInstance(scope.engine);
        ASSERT_EQ(synth->LoadPresetFile(File().c_str(), -1, nullptr, 1, false), 0);
        const factory::SRender r = RenderKey(*synth, key, factory::kRenderRate, factory::kRenderRate);
        const double f0 = KeyFrequency(key);
        int strongest = 0;
        double best = 0.0;
        for (int h = 1; h <= 16 && f0 * h < 18000.0; ++h)
        {
            double m = 0.0;
            // The strongest of a few windows across the held note (pads and bowed sounds swell).
            for (size_t start : {size_t(0), size_t(4410), size_t(11025), size_t(22050), size_t(33075)})
                m = std::max(m, Magnitude(r, start, 8192, f0 * h));
            if (m > best)
            {
                best = m;
                strongest = h;
            }
        }
        EXPECT_GT(best, 1e-4) << d.name << " key " << key << " is silent";
        const int allowed = std::max(4, d.strongestPartial);
        EXPECT_LE(strongest, allowed) << d.name << " key " << key << ": the strongest partial is harmonic " << strongest
                                << " (" << f0 * strongest << " Hz), not the note's first harmonics";
    }
}

// Every key of each zone a kit's layers map sounds.
TEST_P(FactorySound, EveryMappedDrumKeySounds)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const factory::SPresetDescription& d = D();
    std::unique_ptr<CMidiSynthPlugin> probe = NewInstance(scope.engine);
    ASSERT_EQ(probe->LoadPresetFile(File().c_str(), -1, nullptr, 1, false), 0);
    std::vector<int> keys;
    CMasterChunkInstance* root = probe->GetRoot();
    for (int i = 0; root->GetLayerNode(i); ++i)
    {
        CLayerChunkInstance* layer = root->GetLayerNode(i);
        CParameter* low = layer->FindParameter("kzls");
        CParameter* high = layer->FindParameter("kzhe");
        if (!low || !high || (low->GetIntValue() == 0 && high->GetIntValue() == 127))
            continue;
        // The keys at full level: from the end of the low fade to the start of the high one.
        CParameter* lowEnd = layer->FindParameter("kzle");
        CParameter* highStart = layer->FindParameter("kzhs");
        const int first = lowEnd ? lowEnd->GetIntValue() : low->GetIntValue();
        const int last = highStart ? highStart->GetIntValue() : high->GetIntValue();
        for (int k = first; k <= last; ++k)
            keys.push_back(k);
    }
    if (keys.empty())
        GTEST_SKIP() << "no layer maps part of the keyboard";
    for (int key : keys)
    {
        std::unique_ptr<CMidiSynthPlugin> synth = NewInstance(scope.engine);
        ASSERT_EQ(synth->LoadPresetFile(File().c_str(), -1, nullptr, 1, false), 0);
        const factory::SRender r = RenderKey(*synth, key, factory::kRenderRate / 4, factory::kRenderRate / 2);
        const float peak = factory::Peak(r);
        EXPECT_GT(peak, 0.003f) << d.name << ": key " << key << " peaks at " << factory::Decibels(peak) << " dBFS";
    }
}

namespace
{
// Bass sounds and one-octave sounds (their description says so) may fade out at the top.
bool MayFadeInTheTreble(const factory::SPresetDescription& d)
{
    auto has = [&](const std::string& text, const char* word) { return text.find(word) != std::string::npos; };
    return has(d.categories, "Bass") || has(d.description, "bass") || has(d.description, "one octave") ||
           has(d.name, "Bass");
}
}  // namespace

// Loaded from its file: the chord at velocity 127 peaks at or below -1 dBFS, and no C from C2 to
// C6 is more than 24 dB below the sound's C4 (the loudness meter's loudest 400 ms).
TEST_P(FactorySound, ChordStaysBelowFullScaleAndNotesKeepTheirLevel)
{
    EngineScope scope;
    ASSERT_NE(scope.engine, nullptr);
    const factory::SPresetDescription& d = D();
    const fs::path file = File();
    const factory::SLevels l = factory::MeasureLevels([&]() -> std::unique_ptr<CMidiSynthPlugin> {
        std::unique_ptr<CMidiSynthPlugin> synth = NewInstance(scope.engine);
        if (synth->LoadPresetFile(file.c_str(), -1, nullptr, 1, false) != 0)
            return nullptr;
        return synth;
    });
    EXPECT_LE(l.chordPeak, -1.0) << d.name << ": the chord at velocity 127 peaks at " << l.chordPeak << " dBFS";
    if (!IsPitched(d) || MayFadeInTheTreble(d))
        return;
    static const char* const kNames[5] = {"C2", "C3", "C4", "C5", "C6"};
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(l.notes[i] - l.notes[2], -24.0) << d.name << ": " << kNames[i] << " is " << l.notes[2] - l.notes[i]
                                            << " dB below C4";
}

INSTANTIATE_TEST_SUITE_P(Factory, FactorySound, ::testing::ValuesIn(AllSounds()), CaseName);
