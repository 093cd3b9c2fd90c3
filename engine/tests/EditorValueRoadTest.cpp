// The editor's road for values and the tree lock beside the render: an edit of a value kind is
// posted and applied by the render at its next block, in order, without a lock the render
// takes; a holder of the tree beside the render never silences a block, and the render that
// enters the tree again while such a holder is in never waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "foundation/Lock.h"
#include "presettree/ChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/tests/MetadataRelease.h"
#include "testsupport/RealtimeGuard.h"

namespace
{
CParameter* FirstOfType(CChunkInstance* node, int type)
{
    for (int i = 0; i < node->GetParameterCount(); ++i)
        if (CParameter* p = node->GetParameter(i); p && p->GetType() == type && !p->IsLocked() && !p->IsGlobal())
            return p;
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CChunkInstance* child = node->GetChild(i); child && child->GetParent() == node)
            if (CParameter* p = FirstOfType(child, type))
                return p;
    return nullptr;
}

class EditorValueRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(metadata.loaded);
        synth = NewPlayingSineInstance();
        ASSERT_NE(synth, nullptr);
        Render();
    }
    bool Render()
    {
        std::vector<float> l(64), r(64);
        return synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    }
    // A thread that holds the tree (whole or beside the render) until told to let go.
    struct SHolder
    {
        std::atomic<bool> held{false}, release{false};
        std::thread thread;
        void Start(CMidiSynthPlugin& synth, bool beside)
        {
            thread = std::thread([this, &synth, beside] {
                beside ? synth.LockPresetTreeBesideRender() : synth.LockPresetTree();
                held.store(true);
                while (!release.load())
                    std::this_thread::yield();
                beside ? synth.UnlockPresetTreeBesideRender() : synth.UnlockPresetTree();
            });
            while (!held.load())
                std::this_thread::yield();
        }
        void Stop()
        {
            release.store(true);
            thread.join();
        }
    };

    testfolders::SInstalledMetadata metadata;
    std::unique_ptr<CMidiSynthPlugin> synth;
};
}  // namespace

TEST_F(EditorValueRoad, PostedValuesWaitForTheNextBlockAndArriveInOrder)
{
    CParameter* p = FirstOfType(synth->GetRoot()->GetLayerNode(0), PT_MODULATEABLE);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(CMidiSynthPlugin::IsRenderValueParameter(p));
    const float start = p->GetScaledValue();
    const float a = p->NormalizedToScaled(0.25f), b = p->NormalizedToScaled(0.75f);
    ASSERT_NE(a, start);
    EXPECT_TRUE(Render());
    // The render ran a moment ago: the values go by the ring, unsmoothed here.
    ASSERT_TRUE(synth->PostEditorValue(p, a, false));
    ASSERT_TRUE(synth->PostEditorValue(p, b, false));
    EXPECT_EQ(p->GetScaledValue(), start);
    EXPECT_FALSE(synth->GetEditorValueQueue().IsEmpty());
    EXPECT_TRUE(Render());
    EXPECT_FLOAT_EQ(p->GetScaledValue(), b);
    EXPECT_TRUE(synth->GetEditorValueQueue().IsEmpty());
    EXPECT_EQ(synth->GetEditorValueQueue().GetDroppedCount(), 0u);
}

TEST_F(EditorValueRoad, StructureKindsAreNotPostedAndValueKindsAreSorted)
{
    struct SCase
    {
        int type;
        bool value;
    };
    const SCase cases[] = {{PT_CONTINUOUS, true},         {PT_MODULATEABLE, true},     {PT_DISCRETE, true},
                           {PT_WAVEFORM, false},          {PT_MODULATION_SOURCE, false}, {PT_MODULATION_TARGET, false},
                           {PT_STRING, false},            {PT_MODULE_PORT, false},     {PT_FX_INSERT, false},
                           {PT_USER_INTERFACE, false}};
    int seen = 0;
    for (const SCase& c : cases)
    {
        CParameter* p = FirstOfType(synth->GetRoot(), c.type);
        if (!p)
            continue;
        ++seen;
        EXPECT_EQ(CMidiSynthPlugin::IsRenderValueParameter(p), c.value) << "type " << c.type;
        if (!c.value)
        {
            const uint32_t posted = synth->GetEditorValueQueue().GetPostedCount();
            EXPECT_FALSE(synth->PostEditorValue(p, p->GetScaledValue(), false)) << "type " << c.type;
            EXPECT_EQ(synth->GetEditorValueQueue().GetPostedCount(), posted);
        }
    }
    EXPECT_GE(seen, 5);
}

TEST_F(EditorValueRoad, AHolderBesideTheRenderSilencesNoBlockAndTheRenderNeverWaits)
{
    SHolder holder;
    holder.Start(*synth, true);
    CLock& render = synth->GetRenderLock();
    const uint32_t enters = render.GetEnterCount();
    testsupport::ResetRealtimeViolations();
    {
        const testsupport::CAudioThreadScope audio;
        for (int i = 0; i < 8; ++i)
        {
            const testsupport::CProcessCallScope call;
            EXPECT_TRUE(Render()) << i;
        }
        EXPECT_EQ(render.GetEnterCount(), enters);
        // The render holds its lock alone and enters the tree again: it takes no lock the holder has.
        ASSERT_TRUE(render.TryEnter());
        synth->LockPresetTree();
        synth->UnlockPresetTree();
        render.Leave();
    }
    holder.Stop();
    EXPECT_EQ(synth->GetSilencedBlockCount(), 0u);
    EXPECT_EQ(testsupport::GetRealtimeViolations(testsupport::kRtLockWait), 0) << testsupport::DescribeRealtimeViolations();
}

TEST_F(EditorValueRoad, AWholeHoldPastTheSwapLimitSilencesTheBlockAfterABoundedWait)
{
    SHolder holder;
    holder.Start(*synth, false);
    Render();
    holder.Stop();
    EXPECT_EQ(synth->GetSilencedBlockCount(), 1u);
    EXPECT_EQ(synth->GetSwapWaitedBlockCount(), 0u);
    EXPECT_TRUE(Render());
}

TEST_F(EditorValueRoad, AValueWhoseNodeLeftTheTreeIsDropped)
{
    CMasterChunkInstance* root = synth->GetRoot();
    CParameter* p = FirstOfType(root->GetLayerNode(0), PT_MODULATEABLE);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(synth->PostEditorValue(p, p->NormalizedToScaled(0.5f), false));
    // The node's parameters leave the key map (as when the node leaves the tree).
    synth->LockPresetTree();
    p->GetOwner()->UnregisterParametersIn(root);
    synth->UnlockPresetTree();
    EXPECT_TRUE(Render());
    EXPECT_EQ(synth->GetEditorValueQueue().GetDroppedCount(), 1u);
    synth->LockPresetTree();
    p->GetOwner()->RegisterParametersIn(root);
    synth->UnlockPresetTree();
}

// A matrix amount, mode, curve or switch moved in the editor goes the value road: the render
// applies it at its next block by moving that routing's slot in place, without allocating or
// waiting, and the sound follows at once.
TEST_F(EditorValueRoad, AMatrixRoutingValueIsAppliedByTheRenderInPlace)
{
    CMasterChunkInstance* root = synth->GetRoot();
    CModMatrixChunkInstance* matrix = root->GetModMatrix();
    ASSERT_NE(matrix, nullptr);
    auto* target = dynamic_cast<CModulateableParameter*>(FirstOfType(root->GetLayerNode(0), PT_MODULATEABLE));
    ASSERT_NE(target, nullptr);
    SRoutingValues values;
    values.source = 2 * 128;
    values.depth = 3000;
    const int index = matrix->AddModulation(target, values, false, true);
    CModMatrixEntryChunkInstance* entry = matrix->GetEntry(index);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetTarget(), target);
    const int slot = matrix->SlotNumberOf(index, target);
    ASSERT_NE(target->GetModulationSlot(slot), nullptr);
    EXPECT_TRUE(Render());

    struct SCase
    {
        int parameter;
        float value;
        int32_t SModulationSlot::*field;
        int32_t expected;
    };
    const SCase cases[] = {
        {CModMatrixEntryChunkInstance::kDepth, 6000.0f, &SModulationSlot::depth, 6000},
        {CModMatrixEntryChunkInstance::kCurve, 3.0f * 1024.0f, &SModulationSlot::curve, 3},
        {CModMatrixEntryChunkInstance::kDisabled, 128.0f, &SModulationSlot::disabled, 1},
        {CModMatrixEntryChunkInstance::kDisabled, 0.0f, &SModulationSlot::disabled, 0},
        {CModMatrixEntryChunkInstance::kDepth, 100.0f, &SModulationSlot::depth, 100},
    };
    for (const SCase& c : cases)
    {
        CParameter* p = entry->GetParameter(c.parameter);
        ASSERT_NE(p, nullptr) << c.parameter;
        ASSERT_TRUE(CMidiSynthPlugin::IsRenderValueParameter(p)) << c.parameter;
        ASSERT_TRUE(synth->PostEditorValue(p, c.value, false)) << c.parameter;
        std::vector<float> l(64), r(64);
        testsupport::ResetRealtimeViolations();
        {
            const testsupport::CAudioThreadScope audio;
            const testsupport::CProcessCallScope call;
            EXPECT_TRUE(synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64));
        }
        EXPECT_EQ(testsupport::GetRealtimeViolationTotal(), 0) << testsupport::DescribeRealtimeViolations();
        const SModulationSlot* applied = target->GetModulationSlot(slot);
        ASSERT_NE(applied, nullptr);
        EXPECT_EQ(applied->*c.field, c.expected) << "parameter " << c.parameter;
        EXPECT_EQ(applied->source, 1);
    }
    EXPECT_EQ(synth->GetSilencedBlockCount(), 0u);
}

// A whole hold that ends within half the block's period (a structural edit's swap, longer than a
// tiny share of the period) is waited out: the block plays, late by the wait only, never silent.
TEST_F(EditorValueRoad, AWholeHoldWithinHalfThePeriodIsWaitedOutAndTheBlockPlays)
{
    synth->SetBlockSize(512, 32);
    std::vector<float> l(512), r(512);
    ASSERT_TRUE(synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 512));
    // A loaded machine may keep the holder off its core past half the period; such a round says
    // nothing, so the check is made on a round whose hold ended in time.
    for (int round = 0; round < 8; ++round)
    {
        const uint32_t silencedBefore = synth->GetSilencedBlockCount();
        const uint32_t waitedBefore = synth->GetSwapWaitedBlockCount();
        std::atomic<bool> held{false}, rendering{false};
        std::chrono::steady_clock::time_point begun{}, released{};
        std::thread holder([&] {
            synth->LockPresetTree();
            held.store(true);
            while (!rendering.load())
                std::this_thread::yield();
            // 2 ms after the block began: past a wait of 1.5 ms, well within half of 11.6 ms.
            const auto from = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < from + std::chrono::milliseconds(2))
                std::this_thread::yield();
            synth->UnlockPresetTree();
            released = std::chrono::steady_clock::now();
        });
        while (!held.load())
            std::this_thread::yield();
        begun = std::chrono::steady_clock::now();
        rendering.store(true);
        const bool played = synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 512);
        holder.join();
        // How long the block met the hold, whatever kept the holder from its core.
        if (released - begun > std::chrono::milliseconds(4))
            continue;
        EXPECT_TRUE(played);
        EXPECT_EQ(synth->GetSilencedBlockCount(), silencedBefore);
        EXPECT_EQ(synth->GetSwapWaitedBlockCount(), waitedBefore + 1);
        EXPECT_GE(synth->GetLongestSwapWaitMicros(), 1500u);
        return;
    }
    GTEST_SKIP() << "no round held the tree within 4 ms on this machine";
}
