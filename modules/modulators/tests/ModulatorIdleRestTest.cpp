// An idle modulator's rested blocks handed over at once against the same blocks stepped one by
// one: twin modules with equal random streams must then hold the same phase, and, once drift is
// switched on, step through the same phases (the drift walk was skipped exactly).
#include <gtest/gtest.h>

#include "modules/modulators/tests/ModulatorFixture.h"

namespace
{
using namespace modtest;

struct SRestCase
{
    float driftRate;
    int32_t block;
    int32_t rested;
    int32_t harmonic;
};

TEST_F(ModulatorTest, RestedIdleBlocksGiveThePhaseAndDriftOfIdleStepsOneByOne)
{
    const SRestCase cases[] = {
        {0.5f, 32, 1, 1}, {0.5f, 32, 7, 3}, {0.9f, 16, 300, 2}, {1.0f, 32, 5000, 7}, {0.2f, 64, 1234, 14},
    };
    for (const SRestCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.driftRate << ", block " << c.block << ", rested " << c.rested);
        node->ResetToDefaults(true);
        UseWave(sawWave.get());
        Step(M::kHarmonic, c.harmonic);
        Unit(M::kDriftRate, c.driftRate);
        Unit(M::kDriftAmount, 0.0f);
        // Both instances first: making one may reseed the random sequence from the clock.
        SModule stepped, rested;
        for (SModule* m : {&stepped, &rested})
            m->synth = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        for (SModule* m : {&stepped, &rested})
        {
            VelmoraSeedRandom(11u);
            m->module = std::make_unique<CProbe>(node, kRate, nullptr, m->synth.get(), nullptr, nullptr);
            m->module->SetBlock(c.block);
        }
        for (SModule* m : {&stepped, &rested})
        {
            m->module->NoteOn(57, 100);
            m->module->NoteOff(0);
            for (int b = 0; b < 3; ++b)
                m->module->UpdateBlockSize();
        }
        ASSERT_EQ(stepped.module->GetRenderState().phase, rested.module->GetRenderState().phase);
        for (int b = 0; b < c.rested; ++b)
            stepped.module->UpdateBlockSize();
        rested.module->TakeRestedBlocks(c.rested);
        EXPECT_EQ(stepped.module->GetRenderState().phase, rested.module->GetRenderState().phase);
        EXPECT_NE(0, stepped.module->GetRenderState().phase);
        // Drift on: the phase now follows the drift walk.
        Unit(M::kDriftAmount, 0.8f);
        for (int b = 0; b < 400; ++b)
        {
            stepped.module->UpdateBlockSize();
            rested.module->UpdateBlockSize();
            ASSERT_EQ(stepped.module->GetRenderState().phase, rested.module->GetRenderState().phase) << "block " << b;
        }
    }
}
}  // namespace
