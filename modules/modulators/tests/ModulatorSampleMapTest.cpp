// The modulator plays an sfz map through its sample player: one value per frame in both channels,
// the map's pitch, its level and DC offset, and a source naming no map.
#include "modules/modulators/tests/ModulatorFixture.h"

#include "foundation/Stream.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzOpcodes.h"

#include <cmath>

namespace
{
using namespace modtest;

// Every sample name finds the one in-memory sample.
struct SMapLibrary : ISfzSampleLibrary
{
    SMapLibrary()
    {
        RegisterSfzSchemas();
        region = new CSfzRegion();
        region->BindSample(&placeholder);
        // The buffer holds 441 whole cycles of 100 samples each, so a loop over all of it joins
        // without a jump that would add or shift crossings.
        float* s = sample.GetSamples();
        for (int i = 0; i < 44100; ++i)
            s[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 441.0 * i / 44100.0));
    }
    // The region is made with new and given up through Release. This body runs before the members
    // are destroyed, so the placeholder bound to the region still exists here.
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

// Rising crossings of x over whole periods.
double CrossingFrequency(const std::vector<float>& x, double rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    // N crossings span N - 1 periods: crossings at frames 109, 218 and 327 at 48000 Hz give 2 *
    // 48000 / 218, about 440.4 Hz. Fewer than two return 0, which also avoids dividing by a zero
    // span.
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

TEST_F(ModulatorTest, SampleMapPlaysTheMapInBothChannelsWithItsOffset)
{
    // Declared before the map that takes its address, so it is destroyed after the map.
    SMapLibrary library;
    CSfzFile map(0, "map", "User", &library, "");
    // The key centre equals the note played below, so the sine should come out untransposed.
    const std::string text =
        "<region> sample=s.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=0 loop_end=44100";
    CMyMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
    map.ReadFromStream(&stream);
    node->ResetToDefaults(true);
    Step(M::kWaveType, O::kWaveSampleMap);
    node->GetWaveformParameter()->SetResource(&map);
    Unit(M::kOffset, 0.5f);
    Unit(M::kDriftAmount, 0.0f);
    SModule m = Make(7u, 32);
    // Room for 32 frames of two interleaved channels.
    std::vector<float> out(64);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->NoteOn(60, 127);
    ASSERT_EQ(O::kRenderSampleMap, m.module->GetSelectedRoutine());
    ASSERT_EQ(1, m.module->GetSamplePlayer()->GetRegionCount());
    EXPECT_TRUE(m.module->GetSamplePlayer()->IsModulator());
    std::vector<float> left;
    for (int b = 0; b < kRate / 32; ++b)
    {
        m.module->RunRenderCallback(false);
        for (int i = 0; i < 32; ++i)
        {
            ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "block " << b << " frame " << i;
            left.push_back(out[2 * i]);
        }
    }
    const float dc = node->GetModulateable(M::kOffset)->GetModulatedValue(m.module->GetSources()) * 0.5f;
    double mean = 0.0, peak = 0.0;
    std::vector<float> centred;
    // The first 4800 frames are left out so that the start of the note does not weigh on the mean,
    // peak or pitch.
    for (size_t i = 4800; i < left.size(); ++i)
    {
        mean += left[i];
        // The offset is taken off because the crossing count needs a signal that swings around
        // zero.
        centred.push_back(left[i] - dc);
        peak = std::max(peak, std::fabs(static_cast<double>(left[i] - dc)));
    }
    mean /= static_cast<double>(left.size() - 4800);
    EXPECT_NEAR(dc, mean, 0.01);
    EXPECT_GT(peak, 0.05);
    // The map's own pitch at the module's rate; the modulator's harmonic settings do not apply.
    EXPECT_NEAR(441.0, CrossingFrequency(centred, kRate), 1.0);
    // The node outlives the local map, so its pointer is taken back before the map is destroyed.
    node->GetWaveformParameter()->SetResource(nullptr);
}
}  // namespace
