// The initial preset with its arpeggiator on (mode up, 1/16 at 120 BPM) and a held triad,
// rendered through a synth instance: every step is heard, its audio starting within one
// sub-block of the step's time, with the triad's notes in rising order.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ArpeggiatorChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/WaveTableManager.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHost = 512;
constexpr int kSubBlock = 32;
constexpr int kStep = 6000; // a sixteenth at 120 BPM
constexpr int kSteps = 12;

class ArpeggiatorOnsetTest : public enginetest::EngineFixture
{
protected:
    void SetUp() override
    {
        enginetest::EngineFixture::SetUp();
        ASSERT_NE(nullptr, StartEngine(kRate));
        ASSERT_NE(nullptr, GetWaveTableManager());
        BuildStaticTables();
        synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth->GetRoot());
        CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
        ASSERT_NE(nullptr, layer);
        auto* arp = dynamic_cast<CArpeggiatorChunkInstance*>(layer->GetArpeggiator());
        ASSERT_NE(nullptr, arp);
        for (const auto& [key, step] : std::vector<std::pair<const char*, int>>{
                 {"bp", 0}, {"md", 2}, {"oc", 0}, {"bt", 5}, {"vm", 0}})
            arp->FindParameter(key)->SetIntValue(step);
        Raw(arp->FindParameter("dr"), kParameterFullScale / 2);
        Raw(arp->FindParameter("vl"), kParameterFullScale);
        // The notes end well before the next step: the shortest release.
        auto* amp = layer->GetSources()->FindChild("ae1");
        ASSERT_NE(nullptr, amp);
        amp->GetParameter(CADSREnvelopeChunkInstance::kReleaseTime)->SetIntValue(0);
        synth->SetTransportInfo(120.0f, -1.0f, 4, 4);
        synth->SetBlockSize(kHost, kSubBlock);
        synth->StartPlayback(false, false, false);
    }
    void TearDown() override
    {
        synth.reset();
        enginetest::EngineFixture::TearDown();
    }
    static void Raw(CParameter* p, int32_t value)
    {
        p->SetPendingValue(value);
        p->ApplyPendingValue();
    }

    std::unique_ptr<CMidiSynthPlugin> synth;
};

TEST_F(ArpeggiatorOnsetTest, StepsSoundWithinOneSubBlockOfTheirTimes)
{
    const int64_t keyTime = 700;
    std::vector<float> left, l(kHost), r(kHost);
    std::vector<int> notes;
    const int blocks = int((keyTime + kSteps * kStep) / kHost) + 1;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<SMidiEvent> events;
        if (b == keyTime / kHost)
            for (int note : {67, 60, 64})
                events.push_back(MakeMidiEvent(0x90, uint8_t(note), 100, uint32_t(keyTime % kHost)));
        ASSERT_TRUE(synth->ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(), kHost));
        left.insert(left.end(), l.begin(), l.end());
        const SNoteEvent* played = nullptr;
        const int count = synth->GetLayer(0)->GetOutputEvents(&played);
        for (int i = 0; i < count; ++i)
            if ((played[i].status & 0xF0) == 0x90 && played[i].data2 > 0)
                notes.push_back(played[i].data1);
    }
    float loudest = 0.0f;
    for (float x : left)
        loudest = std::max(loudest, std::fabs(x));
    ASSERT_GT(loudest, 0.05f);
    // Onsets: the first sample above a small share of the loudest after a stretch of quiet. A note
    // may start at any phase of its wave, so its first samples can be small: the share stays well
    // below them and well above the quiet between the notes.
    const float threshold = 0.005f * loudest;
    std::vector<int64_t> onsets;
    int64_t quietSince = -1000;
    for (size_t i = 0; i < left.size(); ++i)
    {
        if (std::fabs(left[i]) <= threshold)
            continue;
        if (int64_t(i) - quietSince >= 1000)
            onsets.push_back(int64_t(i));
        quietSince = int64_t(i);
    }
    ASSERT_EQ(size_t(kSteps), onsets.size());
    for (int k = 0; k < kSteps; ++k)
    {
        const int64_t step = keyTime + int64_t(k) * kStep;
        EXPECT_GE(onsets[size_t(k)], step - kSubBlock) << "step " << k;
        EXPECT_LE(onsets[size_t(k)], step + kSubBlock) << "step " << k;
    }
    // What the layer handed its voices: the triad in rising order, step after step.
    ASSERT_GE(notes.size(), size_t(kSteps));
    for (int k = 0; k < kSteps; ++k)
        EXPECT_EQ((std::vector<int>{60, 64, 67})[size_t(k % 3)], notes[size_t(k)]) << "step " << k;
}
}  // namespace
