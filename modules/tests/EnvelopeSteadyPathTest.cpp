// The envelopes' steady path (a sustaining or ended envelope that skips its step while nothing
// it reads moves) against the whole step: one scenario played twice through an instance on
// the initial preset, once with skipping allowed and once without. Every block must give the
// same bits: the instance output, and every voice envelope's output, level and stage.
// Drift is left out of the compared scenario: its generators are seeded from the process-wide
// random sequence, which the wave library's worker also draws from, so two plays differ there
// whatever the envelopes do. A drifting envelope is checked to keep stepping instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/Random.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationSource.h"

namespace
{
using E = CADSREnvelopeChunkInstance;

constexpr int kRate = 48000;
constexpr int kHostBlock = 256;
constexpr int kSubBlock = 32;
constexpr int kBlocks = 420;
// Source number of the modulation wheel (controller 1) in a layer's numbering.
constexpr int kModWheelSource = 2;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

struct SPlay
{
    CMidiSynthPlugin* synth;
    E* amp;
    E* cutoff;
    std::vector<SMidiEvent>* events;
};

SMidiEvent Midi(uint8_t status, uint8_t data1, uint8_t data2)
{
    SMidiEvent e{};
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

void SetStep(E* node, int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }

// What happens before a block: notes, controller moves and edits of the envelopes while they
// sustain, have ended or sit in idle voices.
struct SAction
{
    int block;
    const char* what;
    std::function<void(SPlay&)> run;
};

const std::vector<SAction>& Scenario()
{
    static const std::vector<SAction> actions = {
        {40, "chord on", [](SPlay& p) {
             for (uint8_t n : {48, 55, 60, 64})
                 p.events->push_back(Midi(0x90, n, 100));
         }},
        {90, "sustain level while sustaining", [](SPlay& p) { SetStep(p.amp, E::kSustainLevel, 60); }},
        {100, "lag", [](SPlay& p) { SetStep(p.cutoff, E::kLag, 40); }},
        {110, "amount", [](SPlay& p) { SetStep(p.amp, E::kAmount, 100); }},
        {115, "bipolar", [](SPlay& p) { SetStep(p.cutoff, E::kBipolar, 1); }},
        {135, "vintage offsets",
         [](SPlay& p) {
             for (int index : {E::kSustainLevel, E::kFinalLevel, E::kAmount})
             {
                 CVintageParameter* v = p.amp->GetVintage(index);
                 v->SetOffsetCount(8);
                 for (int i = 0; i < CVintageParameter::kMaxOffsets; ++i)
                     v->SetOffset(i, 0.01f * static_cast<float>((i * 7) % 11 - 5));
             }
             SetStep(p.amp, E::kVintageAmount, 64);
         }},
        {140, "routing on the sustain level",
         [](SPlay& p) {
             p.amp->GetModulateable(E::kSustainLevel)
                 ->InsertModulation(0, 12000, (kModWheelSource + 1) * 128, 0, 8 * 1024, 128, 0, 0);
         }},
        {145, "modulation wheel", [](SPlay& p) { p.events->push_back(Midi(0xB0, 1, 90)); }},
        // One offset alone (the voice that reads it moves, the others keep theirs), then the
        // count alone (the voices wrap round onto other offsets).
        {150, "one vintage offset", [](SPlay& p) { p.amp->GetVintage(E::kSustainLevel)->SetOffset(3, 0.04f); }},
        {155, "vintage offset count", [](SPlay& p) { p.amp->GetVintage(E::kAmount)->SetOffsetCount(3); }},
        {160, "routing removed",
         [](SPlay& p) { p.amp->GetModulateable(E::kSustainLevel)->RemoveModulationSlot(0); }},
        {170, "chord off", [](SPlay& p) {
             for (uint8_t n : {48, 55, 60, 64})
                 p.events->push_back(Midi(0x80, n, 0));
         }},
        {250, "final level above zero while ended", [](SPlay& p) { SetStep(p.amp, E::kFinalLevel, 20); }},
        {260, "release curve", [](SPlay& p) { SetStep(p.amp, E::kReleaseCurve, 30); }},
        {270, "note on", [](SPlay& p) { p.events->push_back(Midi(0x90, 67, 80)); }},
        {290, "free-running trigger", [](SPlay& p) { SetStep(p.cutoff, E::kTrigger, 0); }},
        {310, "per-voice trigger", [](SPlay& p) { SetStep(p.cutoff, E::kTrigger, 2); }},
        {330, "note off", [](SPlay& p) { p.events->push_back(Midi(0x80, 67, 0)); }},
        {360, "sub-blocks of 16", [](SPlay& p) { p.synth->SetBlockSize(kHostBlock, 16); }},
        {380, "bypass", [](SPlay& p) { SetStep(p.cutoff, E::kBypass, 1); }},
    };
    return actions;
}

struct SRun
{
    std::vector<std::vector<uint32_t>> blocks; // per block: output, then the envelopes
    uint64_t skipped = 0;
    uint64_t ampSkipped = 0;
};

SRun Play(bool skipAllowed, const std::function<void(SPlay&)>& setUp = nullptr)
{
    CADSREnvelopeGenerator::SetSteadySkipAllowed(skipAllowed);
    VelmoraSeedRandom(1);
    SRun run;
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    CLayerChunkInstance* layerNode = synth.GetRoot()->GetLayerNode(0);
    auto* amp = dynamic_cast<E*>(layerNode->GetSources()->FindChild("ae1"));
    auto* cutoff = dynamic_cast<E*>(layerNode->GetSources()->FindChild("ae2"));
    EXPECT_NE(nullptr, amp);
    EXPECT_NE(nullptr, cutoff);
    if (!amp || !cutoff)
        return run;
    synth.SetBlockSize(kHostBlock, kSubBlock);
    synth.StartPlayback(false, false, false);
    std::vector<float> l(kHostBlock), r(kHostBlock);
    std::vector<SMidiEvent> events;
    SPlay play{&synth, amp, cutoff, &events};
    if (setUp)
        setUp(play);
    for (int b = 0; b < kBlocks; ++b)
    {
        events.clear();
        for (const SAction& a : Scenario())
            if (a.block == b)
                a.run(play);
        EXPECT_TRUE(synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr,
                                       nullptr, l.data(), r.data(), kHostBlock));
        std::vector<uint32_t> record;
        for (int i = 0; i < kHostBlock; ++i)
        {
            record.push_back(Bits(l[size_t(i)]));
            record.push_back(Bits(r[size_t(i)]));
        }
        CMidiLayer* layer = synth.GetLayer(0);
        for (int v = 0; v < layer->GetVoiceCount(); ++v)
        {
            CComplexMidiSynth* voice = layer->GetVoice(v);
            for (int k = 0; k < voice->GetGeneratorCount(); ++k)
                if (auto* env = dynamic_cast<CADSREnvelopeGenerator*>(voice->GetGenerator(k)))
                {
                    record.push_back(Bits(env->GetOutput()));
                    record.push_back(Bits(env->GetLevel()));
                    record.push_back(uint32_t(env->GetStage()));
                    record.push_back(uint32_t(env->GetStageCounter()));
                    record.push_back(Bits(env->GetDisplayValue(1)));
                }
        }
        run.blocks.push_back(std::move(record));
    }
    CMidiLayer* layer = synth.GetLayer(0);
    for (int v = 0; v < layer->GetVoiceCount(); ++v)
        for (int k = 0; k < layer->GetVoice(v)->GetGeneratorCount(); ++k)
            if (auto* env = dynamic_cast<CADSREnvelopeGenerator*>(layer->GetVoice(v)->GetGenerator(k)))
            {
                run.skipped += env->GetSkippedBlockCount();
                if (env->GetChunkInstance() == amp)
                    run.ampSkipped += env->GetSkippedBlockCount();
            }
    return run;
}

class EnvelopeSteadyPathTest : public enginetest::EngineFixture
{
protected:
    void TearDown() override
    {
        CADSREnvelopeGenerator::SetSteadySkipAllowed(true);
        enginetest::EngineFixture::TearDown();
    }
};

TEST_F(EnvelopeSteadyPathTest, SkippedStepsGiveTheSameBitsAsTheWholeStep)
{
    StopEngine();
    ASSERT_NE(nullptr, StartEngine(kRate));
    const SRun whole = Play(false);
    StopEngine();
    ASSERT_NE(nullptr, StartEngine(kRate));
    const SRun steady = Play(true);
    ASSERT_EQ(size_t(kBlocks), whole.blocks.size());
    ASSERT_EQ(size_t(kBlocks), steady.blocks.size());
    EXPECT_EQ(0u, whole.skipped);
    // Idle voices, sustaining and ended envelopes all skip: well over one block in two.
    EXPECT_GT(steady.skipped, uint64_t(kBlocks) * (kHostBlock / kSubBlock));
    for (int b = 0; b < kBlocks; ++b)
    {
        std::string last = "start";
        for (const SAction& a : Scenario())
            if (a.block <= b)
                last = a.what;
        ASSERT_EQ(whole.blocks[size_t(b)], steady.blocks[size_t(b)]) << "block " << b << ", after: " << last;
    }
}

TEST_F(EnvelopeSteadyPathTest, DriftingEnvelopesKeepStepping)
{
    StopEngine();
    ASSERT_NE(nullptr, StartEngine(kRate));
    // The amplitude envelope drifts from the start; the cutoff envelope does not.
    const SRun run = Play(true, [](SPlay& p) { SetStep(p.amp, E::kDrift, 90); });
    EXPECT_EQ(0u, run.ampSkipped);
    EXPECT_GT(run.skipped, 0u);
}
} // namespace
