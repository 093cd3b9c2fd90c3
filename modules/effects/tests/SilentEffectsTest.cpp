// Effects asleep over silence: every effect kind rendered twice side by side, once with sleeping
// effects and once without, over a note, its tail into silence and a second note. Sleeping may
// change the output only below -150 dBFS, must not move the instance's noise sequence, and the
// kinds that can sleep must actually do so in the tail.
#include "dsp/DriftGenerator.h"
#include "modules/effects/Chorus.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/Ensemble.h"
#include "modules/effects/Reverb.h"
#include "modules/effects/Tremolo.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "foundation/Random.h"
#include "testsupport/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <random>
#include <vector>

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 64;
// -150 dBFS.
constexpr float kBound = 3.1622776e-8f;

class SilentEffectsTest : public treetest::TreeTest
{
protected:
    void TearDown() override
    {
        SetSilentEffectSkip(true);
        for (auto& rack : racks)
            rack.reset();
        for (auto& instance : instances)
            instance.reset();
        treetest::TreeTest::TearDown();
    }
    CEffectRackChunkInstance* Node(int bus) const
    {
        return static_cast<CEffectRackChunkInstance*>(root->GetFxBus(bus));
    }
    // The same effect in both buses, each bus with its own instance (its own noise sequence),
    // with the given raw values.
    void Build(int type, std::initializer_list<std::pair<const char*, int32_t>> settings = {})
    {
        for (int bus = 0; bus < 2; ++bus)
        {
            instances[bus] = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
            racks[bus] = std::make_unique<CEffectRack>(root->GetFxBus(bus), instances[bus].get());
            CEffectParameter* slot = Node(bus)->GetSlot(0);
            // A fresh effect even of the type before: that one belongs to the instance just gone.
            slot->SetPendingValue(0);
            slot->ApplyPendingValue();
            slot->SetPendingValue(type << 7);
            slot->ApplyPendingValue();
            ASSERT_NE(nullptr, slot->GetEffect()) << type;
            for (const auto& [key, raw] : settings)
                if (CParameter* p = slot->GetEffectChunkInstance()->FindParameter(key))
                {
                    p->SetPendingValue(raw);
                    p->ApplyPendingValue();
                }
            // Effects that draw their modulation seeds when they enter the chain draw the same.
            VelmoraSeedRandom(1234);
            racks[bus]->UpdateEffectList();
            ASSERT_EQ(1, racks[bus]->GetActiveCount());
        }
    }

    std::unique_ptr<CMidiSynthPlugin> instances[2];
    std::unique_ptr<CEffectRack> racks[2];
};

// A plucked two-tone note of a quarter second, then the anti-denormal floor a silent layer gives.
struct SSignal
{
    explicit SSignal(unsigned seed) : rng(seed) {}
    void Block(int start, bool sounding, float* l, float* r)
    {
        std::uniform_real_distribution<float> floor(0.5e-20f, 1.5e-20f);
        for (int i = 0; i < kBlock; ++i)
        {
            const float t = float(start + i) / float(kRate);
            const float env = sounding ? 0.5f * std::exp(-6.0f * t) : 0.0f;
            l[i] = env * std::sin(2.0f * 3.14159265f * 220.0f * t) + floor(rng);
            r[i] = env * std::sin(2.0f * 3.14159265f * 331.0f * t + 0.5f) + floor(rng);
        }
    }
    std::mt19937 rng;
};

struct SKindCase
{
    int type;
    bool sleeps;  // the kind can sleep with these settings
    std::initializer_list<std::pair<const char*, int32_t>> settings = {};
};

TEST_F(SilentEffectsTest, SleepingChangesEveryKindOnlyBelowTheBoundAndKeepsTheNoiseSequence)
{
    const SKindCase cases[] = {
        {kEffectDistortion, true}, {kEffectLoFi, true},     {kEffectEnsemble, true},  {kEffectPhaser, true},
        {kEffectEQ, true},         {kEffectVocoder, true},   {kEffectEcho, true},       {kEffectChorus, true},
        {kEffectTremolo, true},    {kEffectReverb, true},    {kEffectCompressor, true}, {kEffectFilterBank, false},
        // The lo-fi's hold clock running through the sleep, a louder drive, a faster sweep.
        {kEffectLoFi, true, {{"sh", 9000}, {"am", 12000}, {"bd", 3000}}},
        {kEffectDistortion, true, {{"dr", 14000}}},
        {kEffectPhaser, true, {{"mr", 12000}}},
    };
    // Note, tail, note again, tail: long enough for the echo and the reverb at their default
    // settings to fall to the silence level and stay there for their holds.
    const int noteFrames = kRate / 4;
    const int tailFrames = 14 * kRate;
    const int segments[4] = {noteFrames, tailFrames, noteFrames, tailFrames};
    for (const SKindCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        Build(c.type, c.settings);
        if (HasFatalFailure())
            return;
        SSignal signal(5);
        std::vector<float> inL(kBlock), inR(kBlock), out[2][2];
        for (auto& bus : out)
            for (auto& channel : bus)
                channel.resize(kBlock);
        float worst = 0.0f;
        bool identical = true;
        int sleptBlocks = 0;
        int awakeAfterRestart = -1;
        int frame = 0;
        for (int s = 0; s < 4; ++s)
        {
            for (int start = 0; start < segments[s]; start += kBlock, frame += kBlock)
            {
                signal.Block(start, s % 2 == 0 && start < noteFrames, inL.data(), inR.data());
                for (int bus = 0; bus < 2; ++bus)
                {
                    SetSilentEffectSkip(bus == 0);
                    racks[bus]->UpdateEffectList();
                    racks[bus]->Process(inL.data(), inR.data(), out[bus][0].data(), out[bus][1].data(), kBlock);
                }
                sleptBlocks += racks[0]->GetSleepingCount();
                if (s == 2 && start == 0)
                    awakeAfterRestart = racks[0]->GetSleepingCount();
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlock; ++i)
                    {
                        const float d = std::fabs(out[0][ch][size_t(i)] - out[1][ch][size_t(i)]);
                        ASSERT_TRUE(std::isfinite(d)) << "frame " << frame + i;
                        worst = std::max(worst, d);
                        identical = identical && out[0][ch][size_t(i)] == out[1][ch][size_t(i)];
                    }
            }
        }
        // Woken once more: what runs on with time stands where it would without sleeping.
        signal.Block(0, true, inL.data(), inR.data());
        for (int bus = 0; bus < 2; ++bus)
        {
            SetSilentEffectSkip(bus == 0);
            racks[bus]->Process(inL.data(), inR.data(), out[bus][0].data(), out[bus][1].data(), kBlock);
        }
        CChunkObject* effects[2] = {Node(0)->GetSlot(0)->GetEffect(), Node(1)->GetSlot(0)->GetEffect()};
        if (auto* a = dynamic_cast<CTremolo*>(effects[0]))
        {
            EXPECT_EQ(a->GetLFO().GetLeftPhase(), dynamic_cast<CTremolo*>(effects[1])->GetLFO().GetLeftPhase());
            EXPECT_EQ(a->GetLFO().GetRightPhase(), dynamic_cast<CTremolo*>(effects[1])->GetLFO().GetRightPhase());
        }
        if (auto* a = dynamic_cast<CChorus*>(effects[0]))
        {
            EXPECT_EQ(a->GetLFO().GetLeftPhase(), dynamic_cast<CChorus*>(effects[1])->GetLFO().GetLeftPhase());
            EXPECT_EQ(a->GetLFO().GetRightPhase(), dynamic_cast<CChorus*>(effects[1])->GetLFO().GetRightPhase());
        }
        if (auto* a = dynamic_cast<CEnsembleEffect*>(effects[0]))
        {
            for (int lfo = 0; lfo < 2; ++lfo)
                for (int k = 0; k < 8; ++k)
                {
                    EXPECT_EQ(a->GetLFOPhases(lfo)[k], dynamic_cast<CEnsembleEffect*>(effects[1])->GetLFOPhases(lfo)[k]);
                }
        }
        if (auto* a = dynamic_cast<CReverb*>(effects[0]))
            for (int j = 0; j < kReverbLineCount; ++j)
            {
                CDriftGenerator& da = a->GetLateNetwork().GetDrift(j);
                CDriftGenerator& db = dynamic_cast<CReverb*>(effects[1])->GetLateNetwork().GetDrift(j);
                EXPECT_EQ(da.GetPosition(), db.GetPosition()) << "line " << j;
                EXPECT_EQ(da.GetState(), db.GetState()) << "line " << j;
            }
        EXPECT_LE(worst, kBound);
        EXPECT_EQ(0, awakeAfterRestart) << "the second note wakes the effect in its first block";
        if (c.sleeps)
            EXPECT_GT(sleptBlocks, 0) << "the effect never slept in its tails";
        else
        {
            EXPECT_EQ(0, sleptBlocks);
            EXPECT_TRUE(identical);
        }
        // Both instances took the same noise blocks.
        EXPECT_EQ(instances[0]->GetDenormalNoiseBlock(), instances[1]->GetDenormalNoiseBlock());
    }
}

// A clear after a load or a restart leaves nothing to decay: an effect whose input stays quiet
// sleeps from its second block after it, not after its whole hold, and still differs from the
// effect run throughout only below the bound.
TEST_F(SilentEffectsTest, AfterAClearOrARestartEffectsSleepFromTheirSecondQuietBlock)
{
    enum EClear
    {
        kResetAndClear,  // what a preset load does to a rack
        kRestartClearing,
        kRestartKeeping,  // the lines may still hold sound: the whole hold first
    };
    struct SClearCase
    {
        int type;
        EClear clear;
        bool sleepsAtOnce;
    };
    const SClearCase cases[] = {
        {kEffectReverb, kResetAndClear, true},     {kEffectReverb, kRestartClearing, true},
        {kEffectReverb, kRestartKeeping, false},   {kEffectEcho, kResetAndClear, true},
        {kEffectEcho, kRestartClearing, true},     {kEffectEcho, kRestartKeeping, false},
        {kEffectChorus, kRestartClearing, true},   {kEffectEnsemble, kRestartClearing, true},
        {kEffectPhaser, kRestartClearing, true},   {kEffectDistortion, kRestartClearing, true},
        {kEffectLoFi, kRestartClearing, true},     {kEffectEQ, kResetAndClear, true},
        {kEffectTremolo, kResetAndClear, true},    {kEffectCompressor, kRestartClearing, true},
        {kEffectVocoder, kRestartClearing, true},  {kEffectFilterBank, kResetAndClear, false},
    };
    const int noteFrames = kRate / 4;
    for (const SClearCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " clear " << c.clear);
        Build(c.type);
        if (HasFatalFailure())
            return;
        SSignal signal(11);
        std::vector<float> inL(kBlock), inR(kBlock), out[2][2];
        for (auto& bus : out)
            for (auto& channel : bus)
                channel.resize(kBlock);
        float worst = 0.0f;
        auto render = [&](int start, bool sounding) {
            signal.Block(start, sounding, inL.data(), inR.data());
            for (int bus = 0; bus < 2; ++bus)
            {
                SetSilentEffectSkip(bus == 0);
                racks[bus]->UpdateEffectList();
                racks[bus]->Process(inL.data(), inR.data(), out[bus][0].data(), out[bus][1].data(), kBlock);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    worst = std::max(worst, std::fabs(out[0][ch][size_t(i)] - out[1][ch][size_t(i)]));
        };
        // A note cut off while the effect still rings, then the clear.
        for (int start = 0; start < noteFrames + kRate / 8; start += kBlock)
            render(start, start < noteFrames);
        for (int bus = 0; bus < 2; ++bus)
        {
            // Effects that draw their modulation seeds on a reset draw the same.
            VelmoraSeedRandom(4321);
            if (c.clear == kResetAndClear)
            {
                racks[bus]->Reset();
                racks[bus]->ClearBuffers();
            }
            else
                racks[bus]->Restart(c.clear == kRestartClearing);
        }
        int sleepingFrom = -1;
        const int quietBlocks = kRate / kBlock;
        for (int b = 0; b < quietBlocks; ++b)
        {
            render(0, false);
            if (sleepingFrom < 0 && racks[0]->GetSleepingCount() == 1)
                sleepingFrom = b;
            if (sleepingFrom >= 0)
            {
                EXPECT_EQ(1, racks[0]->GetSleepingCount()) << "woke in quiet block " << b;
            }
        }
        // The next note wakes it at once and sounds as without sleeping.
        for (int start = 0; start < noteFrames + kRate / 2; start += kBlock)
        {
            render(start, start < noteFrames);
            if (start == 0)
            {
                EXPECT_EQ(0, racks[0]->GetSleepingCount());
            }
        }
        EXPECT_LE(worst, kBound);
        if (c.sleepsAtOnce)
            EXPECT_EQ(1, sleepingFrom);
        else
            EXPECT_NE(1, sleepingFrom);
        EXPECT_EQ(instances[0]->GetDenormalNoiseBlock(), instances[1]->GetDenormalNoiseBlock());
    }
}

TEST_F(SilentEffectsTest, SleepingEffectsAllocateNothingAndWakeWhenTheListChanges)
{
    Build(kEffectReverb);
    ASSERT_FALSE(HasFatalFailure());
    SetSilentEffectSkip(true);
    std::vector<float> floorL(kBlock, 1e-20f), floorR(kBlock, 1e-20f), l(kBlock), r(kBlock);
    ResetAllocationCount();
    SetAllocationCounting(true);
    int blocks = 0;
    while (racks[0]->GetSleepingCount() == 0 && blocks < 20 * kRate / kBlock)
    {
        racks[0]->UpdateEffectList();
        racks[0]->Process(floorL.data(), floorR.data(), l.data(), r.data(), kBlock);
        ++blocks;
    }
    for (int b = 0; b < 100; ++b)
    {
        racks[0]->UpdateEffectList();
        racks[0]->Process(floorL.data(), floorR.data(), l.data(), r.data(), kBlock);
    }
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
    ASSERT_EQ(1, racks[0]->GetSleepingCount());
    // Asleep, the reverb writes silence.
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return x == 0.0f; }));
    // An effect added to the chain makes a new list: nothing stays asleep on a stale entry.
    CEffectParameter* second = Node(0)->GetSlot(1);
    second->SetPendingValue(kEffectEQ << 7);
    second->ApplyPendingValue();
    racks[0]->UpdateEffectList();
    EXPECT_EQ(2, racks[0]->GetActiveCount());
    EXPECT_EQ(0, racks[0]->GetSleepingCount());
}

TEST_F(SilentEffectsTest, SilenceLevelCountsNaNAndInfinityAsSound)
{
    struct SLevelCase
    {
        float value;
        bool quiet;
    };
    const SLevelCase cases[] = {
        {0.0f, true},           {-0.0f, true},     {1e-20f, true},   {-3e-11f, true},
        {kEffectSilenceLevel, true}, {-2.33e-10f, false}, {1e-9f, false}, {-1e-6f, false}, {1.0f, false},
        {std::nanf(""), false}, {INFINITY, false}, {-INFINITY, false},
    };
    // In a group of four frames and in the frames after the last group.
    for (const int frames : {32, 7})
        for (const int at : {1, 17, 30, 6})
            for (const SLevelCase& c : cases)
            {
                if (at >= frames)
                    continue;
                std::vector<float> l(size_t(frames), 0.0f), r(size_t(frames), 0.0f);
                r[size_t(at)] = c.value;
                EXPECT_EQ(c.quiet, IsBelowSilenceLevel(l.data(), r.data(), frames)) << c.value << " at " << at;
                EXPECT_EQ(c.quiet, IsBelowSilenceLevel(r.data(), l.data(), frames)) << c.value << " at " << at;
            }
}
}  // namespace

namespace
{
TEST(SilentEffectsCatchUp, DriftSkippedInOneGoEqualsItsStepsOneByOne)
{
    struct SSkipCase
    {
        int32_t steps, minimum, maximum;
    };
    const SSkipCase cases[] = {
        {1, 5, 10},        {7, 5, 10},        {300, 20, 40}, {5000, 700, 900},
        {12345, 650, 800}, {3, 2, 1},         {40, 0, 0},    {100000, 1, 3},
    };
    for (const SSkipCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.steps << " " << c.minimum << ".." << c.maximum);
        VelmoraSeedRandom(99);
        CDriftGenerator stepped;
        stepped.Restart(0.3f);
        VelmoraSeedRandom(99);
        CDriftGenerator skipped;
        skipped.Restart(0.3f);
        for (int32_t s = 0; s < c.steps; ++s)
            stepped.NextWithRange(c.minimum, c.maximum, 0.1f);
        skipped.SkipWithRange(c.steps, c.minimum, c.maximum, 0.1f);
        EXPECT_EQ(stepped.GetPosition(), skipped.GetPosition());
        EXPECT_EQ(stepped.GetLength(), skipped.GetLength());
        EXPECT_EQ(stepped.GetState(), skipped.GetState());
        EXPECT_EQ(stepped.GetTarget(), skipped.GetTarget());
        for (int s = 0; s < 2000; ++s)
            ASSERT_EQ(stepped.NextWithRange(c.minimum, c.maximum, 0.1f),
                      skipped.NextWithRange(c.minimum, c.maximum, 0.1f))
                << "step " << s;
    }
}
}  // namespace

// Six inserts in one chain (the kinds a layer most often holds), each bus with its own instance,
// bus 0 sleeping and bus 1 not: a note, its tail until all six sleep, the compressor's side
// chain switched on and off again while the others sleep (it wakes alone, mid-chain, and sleeps
// again), a change of block length in the sleep, then a second note. Bus 0 differs from bus 1
// only below the bound, takes the same noise, and what runs with time stands where it would.
TEST_F(SilentEffectsTest, SixInsertsAsleepTogetherWakeOneByOne)
{
    const int kinds[6] = {kEffectEQ, kEffectCompressor, kEffectChorus, kEffectPhaser, kEffectEcho, kEffectReverb};
    for (int bus = 0; bus < 2; ++bus)
    {
        instances[bus] = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        racks[bus] = std::make_unique<CEffectRack>(root->GetFxBus(bus), instances[bus].get());
        // Effects that draw their modulation seeds when they are made or enter the chain draw
        // the same.
        VelmoraSeedRandom(1234);
        for (int k = 0; k < 6; ++k)
        {
            CEffectParameter* slot = Node(bus)->GetSlot(k);
            slot->SetPendingValue(0);
            slot->ApplyPendingValue();
            slot->SetPendingValue(kinds[k] << 7);
            slot->ApplyPendingValue();
            ASSERT_NE(nullptr, slot->GetEffect()) << kinds[k];
        }
        VelmoraSeedRandom(1234);
        racks[bus]->UpdateEffectList();
        ASSERT_EQ(6, racks[bus]->GetActiveCount());
    }
    auto sideChain = [&](int source) {
        for (int bus = 0; bus < 2; ++bus)
        {
            CParameter* p = Node(bus)->GetSlot(1)->GetEffectChunkInstance()->FindParameter("sc");
            ASSERT_NE(nullptr, p);
            p->SetPendingValue(source << 7);
            p->ApplyPendingValue();
        }
    };
    SSignal signal(23);
    std::vector<float> inL(kBlock), inR(kBlock), out[2][2];
    for (auto& bus : out)
        for (auto& channel : bus)
            channel.resize(kBlock);
    float worst = 0.0f;
    int mostAsleep = 0, leastAsleep = 6;
    auto render = [&](int frames, int start, bool sounding) {
        signal.Block(start, sounding, inL.data(), inR.data());
        for (int bus = 0; bus < 2; ++bus)
        {
            SetSilentEffectSkip(bus == 0);
            racks[bus]->UpdateEffectList();
            racks[bus]->Process(inL.data(), inR.data(), out[bus][0].data(), out[bus][1].data(), frames);
        }
        mostAsleep = std::max(mostAsleep, racks[0]->GetSleepingCount());
        leastAsleep = std::min(leastAsleep, racks[0]->GetSleepingCount());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                worst = std::max(worst, std::fabs(out[0][ch][size_t(i)] - out[1][ch][size_t(i)]));
    };
    const int noteFrames = kRate / 4;
    for (int start = 0; start < noteFrames + 14 * kRate; start += kBlock)
        render(kBlock, start, start < noteFrames);
    EXPECT_EQ(6, mostAsleep) << "the whole chain sleeps in the tail";
    mostAsleep = 0;
    leastAsleep = 6;
    sideChain(1);
    for (int start = 0; start < kRate / 2; start += kBlock)
        render(kBlock, start, false);
    EXPECT_EQ(5, mostAsleep) << "the compressor alone wakes for its side chain";
    EXPECT_EQ(5, leastAsleep);
    sideChain(0);
    mostAsleep = 0;
    for (int start = 0; start < kRate / 2; start += kBlock)
        render(kBlock, start, false);
    EXPECT_EQ(6, mostAsleep) << "the compressor sleeps again after its hold";
    // Shorter blocks in the sleep: what runs with time is caught up at the change.
    for (int start = 0; start < kRate / 4; start += kBlock / 2)
        render(kBlock / 2, start, false);
    leastAsleep = 6;
    for (int start = 0; start < noteFrames + kRate; start += kBlock)
        render(kBlock, start, start < noteFrames);
    EXPECT_EQ(0, leastAsleep) << "the second note wakes the chain";
    EXPECT_LE(worst, kBound);
    EXPECT_EQ(instances[0]->GetDenormalNoiseBlock(), instances[1]->GetDenormalNoiseBlock());
    auto* chorus = dynamic_cast<CChorus*>(Node(0)->GetSlot(2)->GetEffect());
    auto* otherChorus = dynamic_cast<CChorus*>(Node(1)->GetSlot(2)->GetEffect());
    ASSERT_TRUE(chorus && otherChorus);
    EXPECT_EQ(chorus->GetLFO().GetLeftPhase(), otherChorus->GetLFO().GetLeftPhase());
    EXPECT_EQ(chorus->GetLFO().GetRightPhase(), otherChorus->GetLFO().GetRightPhase());
    auto* reverb = dynamic_cast<CReverb*>(Node(0)->GetSlot(5)->GetEffect());
    auto* otherReverb = dynamic_cast<CReverb*>(Node(1)->GetSlot(5)->GetEffect());
    ASSERT_TRUE(reverb && otherReverb);
    for (int j = 0; j < kReverbLineCount; ++j)
    {
        EXPECT_EQ(reverb->GetLateNetwork().GetDrift(j).GetPosition(),
                  otherReverb->GetLateNetwork().GetDrift(j).GetPosition())
            << "line " << j;
        EXPECT_EQ(reverb->GetLateNetwork().GetDrift(j).GetState(), otherReverb->GetLateNetwork().GetDrift(j).GetState())
            << "line " << j;
    }
}
