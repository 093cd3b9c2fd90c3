// Sfz maps as oscillator sources: the owners' players (16 basic, 8 additive), the map's pitch
// through the basic render loop, a release region started by the note-off, and a source whose
// map is missing.
#include "modules/oscillators/AdditiveOscillator.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "engine/MidiLayer.h"
#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"
#include "waves/WaveformParameter.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using B = CBasicOscillatorChunkInstance;
using A = CAdditiveOscillatorChunkInstance;

// Every sample name finds the one in-memory sample: a 441 Hz sine.
struct SMapLibrary : ISfzSampleLibrary
{
    SMapLibrary()
    {
        // The schemas are registered before the first region is created, and the fixture's maps
        // are parsed later still, since the library is constructed before them.
        RegisterSfzSchemas();
        region = new CSfzRegion();
        region->BindSample(&placeholder);
        float* s = sample.GetSamples();
        // One cycle is 100 frames, so the sample holds 441 whole cycles and a loop from 0 to 44100
        // joins without a click that would disturb the frequency measurement.
        for (int i = 0; i < 44100; ++i)
            s[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 441.0 * i / 44100.0));
    }
    // The region is reference counted, so it is released and not deleted. This body runs before
    // the members are destroyed, so the placeholder bound to the region still exists here.
    ~SMapLibrary() override { region->Release(); }
    IResourceLibrary* GetSfzWaveTableManager() override { return nullptr; }
    CSampleData* GetSfzPlaceholderSample() override { return &placeholder; }
    CSfzRegion* GetSfzPlaceholderRegion() override { return region; }
    CSampleData* FindSfzSample(const char*) override { return &sample; }
    CSampleData* FindSfzArchiveSample(const SArchiveEntry*) override { return nullptr; }
    CSearchPathList* GetSfzSampleSearchPaths() override { return nullptr; }
    CSampleData placeholder{nullptr, 256};
    CSampleData sample{nullptr, 44100};
    CSfzRegion* region = nullptr;
};

class OscillatorSampleMapTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        node = dynamic_cast<B*>(Layer()->GetModules()->FindModule("ob1"));
        ASSERT_NE(nullptr, node);
        // The loop covers the whole sample, which lets a note sound for longer than the sample
        // lasts.
        Read(map, "<region> sample=s.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=0 loop_end=44100");
        // Two floats per frame, left and right interleaved.
        out.assign(2 * kBlock, 0.0f);
    }
    void TearDown() override
    {
        // The waveform parameters live in the tree but point at maps owned by the tests, so they
        // are cleared while both exist, ahead of the base class's TearDown. dynamic_cast yields
        // null for a module that is absent, which skips its block.
        if (auto* b = dynamic_cast<B*>(Layer()->GetModules()->FindModule("ob1")))
            static_cast<CWaveformParameter*>(b->GetParameter(B::kWaveform))->SetResource(nullptr);
        if (auto* a = dynamic_cast<A*>(Layer()->GetModules()->FindModule("oa1")))
            for (int i = 0; i < A::kSourceCount; ++i)
                a->GetWaveformParameter(i)->SetResource(nullptr);
        treetest::TreeTest::TearDown();
    }
    static void Read(CSfzFile& m, const std::string& text)
    {
        CMyMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
        m.ReadFromStream(&stream);
    }
    void UseMap(CSfzFile* m)
    {
        // The tests call this before they construct the oscillator that is to play the map.
        node->GetParameter(B::kWaveType)->SetIntValue(CBasicOscillator::kSourceSampleMap);
        // Drift would move the pitch during the note and spoil the frequency comparison.
        node->GetParameter(B::kDriftAmount)->SetValue(0.0f, false, true);
        static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(m);
    }
    std::vector<float> Play(CBasicOscillator& osc, int blocks)
    {
        std::vector<float> left;
        // The same block buffer is reused for each callback, so the left samples are copied out
        // before the next one overwrites them. The result holds blocks * 32 samples.
        osc.SetOutputBuffer(out.data(), false);
        for (int b = 0; b < blocks; ++b)
        {
            osc.RunRenderCallback(false);
            for (int f = 0; f < kBlock; ++f)
                left.push_back(out[2 * f]);
        }
        return left;
    }

    B* node = nullptr;
    // Members are destroyed in reverse order, so the library has to stay declared before the map
    // that holds a pointer to it.
    SMapLibrary library;
    CSfzFile map{0, "map", "User", &library, ""};
    std::vector<float> out;
};

TEST_F(OscillatorSampleMapTest, BasicOscillatorPlaysTheMapAtTheNotesPitch)
{
    UseMap(&map);
    CBasicOscillator osc(node, kRate, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(16, osc.GetSamplePlayerCount());
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(nullptr, osc.SamplePlayers[i]);
    const struct
    {
        int note;
        double hz;
    } cases[] = {{60, 441.0}, {72, 882.0}, {53, 441.0 * std::pow(2.0, -7.0 / 12.0)}};
    // Key 60 is the sample's own pitch, 72 doubles it, and 53 is seven semitones lower, about
    // 294.3 Hz. The sample has 44100 frames per second and the oscillator runs at 48000, so the
    // rate conversion is tested along with the key.
    for (const auto& c : cases)
    {
        osc.NoteOn(static_cast<int16_t>(c.note), 127);
        ASSERT_EQ(1, osc.SamplePlayers[0]->GetRegionCount());
        const std::vector<float> x = Play(osc, kRate / kBlock);
        // 1500 blocks make one second; the first 4800 frames, a tenth of it, are left out so that
        // the start of the note does not count.
        const std::vector<float> tail(x.begin() + 4800, x.end());
        // 0.3 percent is about five cents, far less than the six percent between neighbouring
        // keys.
        EXPECT_NEAR(c.hz, osctest::RisingCrossingFrequency(tail, kRate), c.hz * 0.003) << c.note;
        float peak = 0.0f;
        for (float v : tail)
            peak = std::max(peak, std::fabs(v));
        // A nearly silent output could still yield a crossing frequency, so the level is checked
        // as well.
        EXPECT_GT(peak, 0.05f);
        osc.NoteOff(0);
    }
}

// Through a layer, the map's groups are chosen by the layer's key switch: before the layer has
// seen a key-switch note the groups without one (0) play, not the placeholder.
TEST_F(OscillatorSampleMapTest, LayerKeySwitchChoosesTheMapsGroup)
{
    CSfzFile switched{0, "switched", "User", &library, ""};
    // The first group has no key switch and the second asks for 3, so the layer's last switch
    // alone decides between them.
    Read(switched, "<group>\n<region> sample=s.wav pitch_keycenter=60\n"
                   "<group> sw_last=3\n<region> sample=s.wav pitch_keycenter=72\n");
    ASSERT_EQ(2, switched.GetGroupCount());
    UseMap(&switched);
    CMidiLayer layer(0, Layer());
    CBasicOscillator osc(node, kRate, nullptr, nullptr, &layer, nullptr);
    const struct
    {
        int keySwitch;  // set before the note, -1 for none
        int group;
    } cases[] = {{-1, 0}, {3, 1}, {0, 0}};
    // The cases share one layer and depend on their order: the first needs a layer without any key
    // switch yet, and the third shows that 0 leads back from group 1 to group 0.
    for (const auto& c : cases)
    {
        if (c.keySwitch >= 0)
            layer.SetKeySwitch(c.keySwitch);
        osc.NoteOn(60, 127);
        ASSERT_EQ(1, osc.SamplePlayers[0]->GetRegionCount()) << c.keySwitch;
        // Comparing region pointers tells the two groups apart, and also tells both from the
        // library's placeholder region.
        EXPECT_EQ(switched.GetGroup(c.group)->GetRegion(0), osc.SamplePlayers[0]->GetRegion(0)) << c.keySwitch;
        osc.NoteOff(0);
    }
    // The local map dies at the end of this test, before TearDown runs, so the parameter must let
    // go of it here.
    static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(nullptr);
}

TEST_F(OscillatorSampleMapTest, ReleaseRegionsStartAtTheNoteOffAndAMissingMapIsSilent)
{
    SMapLibrary releaseLibrary;
    CSfzFile release(0, "release", "User", &releaseLibrary, "");
    Read(release, "<region> sample=s.wav pitch_keycenter=60 trigger=release loop_mode=loop_continuous "
                  "loop_start=0 loop_end=44100");
    UseMap(&release);
    CBasicOscillator osc(node, kRate, nullptr, nullptr, nullptr, nullptr);
    osc.NoteOn(60, 127);
    CSamplePlayer* player = osc.SamplePlayers[0];
    // Slot 0 holds the release region: present from the note-on, but inactive until the note-off.
    ASSERT_EQ(2, player->GetRegionCount());
    EXPECT_FALSE(player->IsActive(0));
    Play(osc, 20);
    osc.NoteOff(0);
    EXPECT_TRUE(player->IsActive(0));
    float peak = 0.0f;
    for (float v : Play(osc, 40))
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);

    // The waveform parameter names no map: no regions, a written silent block.
    UseMap(nullptr);
    CBasicOscillator silent(node, kRate, nullptr, nullptr, nullptr, nullptr);
    silent.NoteOn(60, 127);
    EXPECT_EQ(0, silent.SamplePlayers[0]->GetRegionCount());
    // The buffer is filled with 5 so that a block the oscillator failed to write would not pass as
    // silence.
    out.assign(out.size(), 5.0f);
    for (float v : Play(silent, 4))
        EXPECT_EQ(0.0f, v);
}

TEST_F(OscillatorSampleMapTest, AdditiveSourcesHaveEightPlayersAndPlayTheirMaps)
{
    auto* additive = dynamic_cast<A*>(Layer()->GetModules()->AddNewItem(CT_ADDITIVE_OSCILLATOR, -1, false, true));
    ASSERT_NE(nullptr, additive);
    preset->ApplyPendingChanges();
    additive->GetWaveTypeParameter(0)->SetIntValue(CBasicOscillator::kSourceSampleMap);
    additive->GetWaveformParameter(0)->SetResource(&map);
    CAdditiveOscillator osc(additive, kRate, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(8, osc.GetSamplePlayerCount());
    // The array has room for 16 players, but the additive oscillator fills the first eight slots
    // and leaves the rest null.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i < 8, osc.SamplePlayers[i] != nullptr) << i;
    osc.NoteOn(60, 127);
    EXPECT_EQ(1, osc.SamplePlayers[0]->GetRegionCount());
    // Source 1 was given no map, so its player exists but starts no region.
    EXPECT_EQ(0, osc.SamplePlayers[1]->GetRegionCount());
    float peak = 0.0f;
    for (float v : Play(osc, 100))
    {
        // Checked before the peak because std::max(peak, NaN) keeps the old peak and would hide
        // the bad sample.
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.01f);
    osc.NoteOff(0);
    // The note-off must not cut the looped region at once; it is still active directly afterwards.
    EXPECT_TRUE(osc.SamplePlayers[0]->IsActive(0));
}
}  // namespace
