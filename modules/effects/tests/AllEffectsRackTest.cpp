// Both FX buses holding the twelve effect types, one each: the racks save, reload and save the same
// bytes, mutated chunks read without harm, and a thousand blocks with changes, side-chain sources
// and an oversampling change stay finite and allocate nothing.
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/tests/EffectFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// 127 x 128. Used as a modulus, so the values written to cells run from 0 to 16255.
constexpr int kFull = 16256;

class AllEffectsRackTest : public treetest::TreeTest
{
protected:
    // The tree comes first, then the plugin instance, because each rack is built on a bus node of
    // the one and a pointer to the other.
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
        for (int bus = 0; bus < 2; ++bus)
            racks[bus] = std::make_unique<CEffectRack>(root->GetFxBus(bus), instance.get());
        for (int bus = 0; bus < 2; ++bus)
            for (int i = 0; i < CEffectRackChunkInstance::kSlots; ++i)
            {
                // With six slots a bus, bus 0 takes types 1 to 6 and bus 1 types 7 to 12. The slot
                // cell holds the type times 128, so type 3 is written as 384.
                const int type = 1 + bus * CEffectRackChunkInstance::kSlots + i;
                CEffectParameter* slot = Node(bus)->GetSlot(i);
                slot->SetPendingValue(type << 7);
                slot->ApplyPendingValue();
                CChunkInstance* node = slot->GetEffectChunkInstance();
                ASSERT_NE(nullptr, node) << type;
                // Continuous cells off their defaults; lists and switches keep theirs.
                for (int p = 1; p < node->GetParameterCount(); ++p)
                {
                    CParameter* cell = node->GetParameter(p);
                    // A multiple of 128 up to 1024 is taken for a list or switch position. 256 is
                    // left alone, while 8192 is moved although it is a multiple too. A cell
                    // resting at 0 also stays.
                    if (cell->GetValue() % 128 != 0 || cell->GetValue() > 1024)
                    {
                        // Spreads the values by cell and type: cell 1 of type 1 gets 1077, and
                        // cell 17 wraps from 17077 to 821.
                        cell->SetPendingValue((1000 * p + 77 * type) % kFull);
                        cell->ApplyPendingValue();
                    }
                }
            }
    }
    void TearDown() override
    {
        // Reverse of SetUp: the racks hold pointers into both the instance and the tree, so they
        // go first.
        for (auto& rack : racks)
            rack.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    CEffectRackChunkInstance* Node(int bus) const
    {
        return static_cast<CEffectRackChunkInstance*>(root->GetFxBus(bus));
    }
    void ProcessBoth(const float* inL, const float* inR, float* outL, float* outR, int frames)
    {
        for (auto& rack : racks)
        {
            // Refreshed before every block, since a test may have loaded another chunk into the
            // tree since the last one.
            rack->UpdateEffectList();
            rack->Process(inL, inR, outL, outR, frames);
        }
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CEffectRack> racks[2];
};

TEST_F(AllEffectsRackTest, SaveReloadAndSaveGiveTheSameBytes)
{
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Alters a cell after the save (bus 1, slot 3 holds type 10), so that a Load that restored
    // nothing would show up in the final comparison.
    Node(1)->GetSlot(3)->GetEffectChunkInstance()->GetParameter(1)->SetIntValue(5);
    ASSERT_EQ(0, Load(first));
    for (int bus = 0; bus < 2; ++bus)
        for (int i = 0; i < CEffectRackChunkInstance::kSlots; ++i)
            ASSERT_NE(nullptr, Node(bus)->GetSlot(i)->GetEffectChunkInstance()) << bus << " " << i;
    EXPECT_EQ(first, Save());
}

// Load's result is ignored on purpose: a refused chunk must leave the racks playable as well. One
// input block feeds both channels.
TEST_F(AllEffectsRackTest, MutatedChunksNeverCrash)
{
    // Whatever the chunk held, both racks' output stays a number.
    effecttest::ExpectMutatedChunksPlayFinite(
        Save(), 12, 150, [this](const std::vector<uint8_t>& bytes) { Load(bytes); },
        [this](const float* in, float* l, float* r, int frames) { ProcessBoth(in, in, l, r, frames); });
}

TEST_F(AllEffectsRackTest, ThousandBlocksWithChangesStayFiniteAndAllocateNothing)
{
    for (auto& rack : racks)
        rack->Restart(true);
    // The fixed seed makes every run use the same input.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Sized before counting starts, so the test's own buffers are not counted; the longest block
    // is 512 frames.
    std::vector<float> in(1024), l(1024), r(1024);
    for (float& x : in)
        x = d(rng);
    ResetAllocationCount();
    SetAllocationCounting(true);
    bool finite = true;
    for (int b = 0; b < 1000; ++b)
    {
        // Falls inside the counted stretch, so the rate change must not allocate either. 48000 at
        // a factor of 2 is the 96000 given to the racks.
        if (b == 500)
        {
            // The oversampling change as the block process sends it.
            instance->SetSampleRate(48000, 2);
            for (auto& rack : racks)
                rack->SetSampleRate(96000);
        }
        // Alternates the bus and steps the slot every second block, so twelve blocks touch all
        // twelve effects; block 7 changes bus 1, slot 3.
        CChunkInstance* changed = Node(b % 2)->GetSlot((b / 2) % 6)->GetEffectChunkInstance();
        // Starts at 1 and wraps within the node's own count, so cell 0 is never written here.
        const int cell = 1 + b % (changed->GetParameterCount() - 1);
        changed->GetParameter(cell)->SetPendingValue((b * 131) % kFull);
        changed->GetParameter(cell)->ApplyPendingValue();
        CChunkInstance* bypassed = Node(1)->GetSlot(b % 6)->GetEffectChunkInstance();
        // Fifty blocks write 0 and the next fifty write 1, one slot of bus 1 at a time, so the six
        // slots switch over within six blocks.
        bypassed->GetEnableParameter()->SetIntValue(b % 100 < 50 ? 0 : 1);
        // Lengths are multiples of 16 from 16 to 512. As 53 is odd, 32 successive blocks use all
        // 32 lengths; block 1 has 352 frames.
        const int frames = 16 * (1 + (b * 53) % 32);
        ProcessBoth(in.data(), in.data(), l.data(), r.data(), frames);
        for (int i = 0; i < frames && finite; ++i)
            finite = std::isfinite(l[size_t(i)]) && std::isfinite(r[size_t(i)]);
    }
    // Switched off before the checks, whose own allocations would otherwise count.
    SetAllocationCounting(false);
    EXPECT_TRUE(finite);
    EXPECT_EQ(0, GetAllocationCount());
}
}  // namespace
