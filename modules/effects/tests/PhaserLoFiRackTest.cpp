// Racks holding phasers, lo-fis and a distortion: saved, reloaded and saved again to the same bytes; mutated
// chunks read without harm; a thousand blocks with changes allocate nothing.
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"
#include "modules/effects/tests/EffectFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "presettree/ParameterKinds.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
class PhaserLoFiRackTest : public effecttest::CEffectRackTest
{
protected:
    // Slots 1..5: phaser, lo-fi, phaser, lo-fi, distortion, with values off their defaults.
    void Fill()
    {
        // Two kinds appear twice, so state shared between two effects of one kind would show up as
        // well.
        const int types[5] = {kEffectPhaser, kEffectLoFi, kEffectPhaser, kEffectLoFi, kEffectDistortion};
        for (int i = 0; i < 5; ++i)
        {
            CEffectParameter* slot = Node()->GetSlot(i);
            slot->SetPendingValue(types[i] << 7);
            slot->ApplyPendingValue();
            CChunkInstance* node = slot->GetEffectChunkInstance();
            // A failed ASSERT leaves only this helper, and the calling test goes on.
            ASSERT_NE(nullptr, node) << i;
            for (int p = 1; p < node->GetParameterCount(); ++p)
            {
                // The remainder keeps values within 0 to 16255: for i = 0, p = 17 gives 17000 %
                // 16256 = 744. The 77 * i part makes the two phasers, and the two lo-fis, differ.
                node->GetParameter(p)->SetPendingValue((1000 * p + 77 * i) % 16256);
                node->GetParameter(p)->ApplyPendingValue();
            }
        }
    }
};

TEST_F(PhaserLoFiRackTest, RacksSaveReloadAndSaveTheSameBytes)
{
    Fill();
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Moves one lo-fi value away from the saved state, so the reload has something to restore and
    // cannot pass by doing nothing.
    Node()->GetSlot(1)->GetEffectChunkInstance()->GetParameter(2)->SetIntValue(3);
    ASSERT_EQ(0, Load(first));
    ASSERT_NE(nullptr, Node()->GetSlot(0)->GetEffectChunkInstance());
    EXPECT_EQ(CT_PHASER, Node()->GetSlot(0)->GetEffectChunkInstance()->GetChunkType());
    EXPECT_EQ(CT_LOFI, Node()->GetSlot(1)->GetEffectChunkInstance()->GetChunkType());
    EXPECT_EQ(first, Save());
}

TEST_F(PhaserLoFiRackTest, MutatedChunksNeverCrash)
{
    Fill();
    ExpectMutatedChunksPlayFinite(27, 200);
}

TEST_F(PhaserLoFiRackTest, ThousandBlocksWithChangesAllocateNothing)
{
    Fill();
    // Restarted before counting begins, so that what the rack sets up here is not charged to the
    // blocks.
    rack->Restart(true);
    // 512 is the largest block used below: 2 * (1 + 255).
    std::vector<float> in(512), l(512), r(512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * float((i * 7919) % 200) / 200.0f - 0.15f;
    CChunkInstance* phaser = Node()->GetSlot(0)->GetEffectChunkInstance();
    CChunkInstance* lofi = Node()->GetSlot(1)->GetEffectChunkInstance();
    ResetAllocationCount();
    SetAllocationCounting(true);
    for (int b = 0; b < 1000; ++b)
    {
        if (b == 500)
        {
            // The oversampling change as the block process sends it.
            instance->SetSampleRate(48000, 2);
            rack->SetSampleRate(96000);
        }
        // Steps through the stage settings 0 to 3, a new one on each block.
        phaser->GetParameter(CPhaserChunkInstance::kStages)->SetIntValue(b % 4);
        phaser->GetParameter(CPhaserChunkInstance::kCutoff)->SetPendingValue((b * 131) % 16256);
        phaser->GetParameter(CPhaserChunkInstance::kCutoff)->ApplyPendingValue();
        lofi->GetParameter(CLoFiChunkInstance::kSampleHold)->SetPendingValue((b * 37) % 16256);
        lofi->GetParameter(CLoFiChunkInstance::kSampleHold)->ApplyPendingValue();
        // The bypass flips every 50 blocks, so this lo-fi keeps leaving and entering the list, and
        // rebuilding the list is part of what must not allocate.
        lofi->GetParameter(CLoFiChunkInstance::kBypass)->SetPendingValue(b % 100 < 50 ? 0 : 128);
        lofi->GetParameter(CLoFiChunkInstance::kBypass)->ApplyPendingValue();
        // Comes after the parameter changes and before Process, so that the block runs with the
        // list they call for.
        rack->UpdateEffectList();
        // Block sizes are even and run from 2 to 512. As 53 is odd, b * 53 passes through all 256
        // remainders before repeating.
        const int frames = 2 * (1 + (b * 53) % 256);
        rack->Process(in.data(), in.data(), l.data(), r.data(), frames);
    }
    // Counting stops before the check, so allocations by the test framework are left out.
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
}
}  // namespace
