// The effect base and the effect rack: context, rate offsets, the factory's fallback, the active
// list and its resets, the chain through the scratch pairs, and the rack node's slot operations.
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ParameterKinds.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace
{
// Adds its number to the signal and records how the rack calls it.
class CTestEffect : public CEffect
{
public:
    // The null last argument leaves the effect without a chunk node, so that tests can build it
    // without a slot.
    CTestEffect(CChunkObject* owner, float add) : CEffect(owner, "t", "Test", nullptr), amount(add) {}
    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override
    {
        // The rack must not run an effect in place: input and output have to be different buffers
        // on both sides.
        EXPECT_NE(inL, outL);
        EXPECT_NE(inR, outR);
        // The pointers are kept, not the samples, so that a test can follow which buffers the
        // chain used.
        sources.push_back(inL);
        destinations.push_back(outL);
        for (int i = 0; i < frames; ++i)
        {
            // Left adds and right subtracts, so exchanged channels would give a wrong sum.
            outL[i] = inL[i] + amount;
            outR[i] = inR[i] - amount;
        }
    }
    // Counts every call in resets, and in clears only those that ask for clearing.
    void ResetState(bool clear) override
    {
        ++resets;
        if (clear)
            ++clears;
    }
    void ClearBuffers() override { ++bufferClears; }
    void Reset() override { ++rewinds; }
    bool IsBypassed() override { return bypassed; }

    float amount;
    int resets = 0, clears = 0, bufferClears = 0, rewinds = 0;
    bool bypassed = false;
    std::vector<const float*> sources;
    std::vector<float*> destinations;
};

class EffectRackTest : public treetest::TreeTest
{
protected:
    // The order matters: the rack is built on a bus node of the tree and on the instance, and the
    // effects take the rack as their owner.
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, 48000, 0);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
        // The amounts are powers of two (1, 2, 4 up to 32), so a sum tells exactly which effects
        // ran.
        for (int i = 0; i < 6; ++i)
            effects.push_back(std::make_unique<CTestEffect>(rack.get(), float(1 << i)));
        inL.assign(64, 0.5f);
        inR.assign(64, -0.5f);
        outL.assign(64, 0.0f);
        outR.assign(64, 0.0f);
    }
    // Takes things down in the reverse order of SetUp, so that nothing outlives what it was built
    // on.
    void TearDown() override
    {
        effects.clear();
        rack.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    // Puts effects straight into the active list, past the rack's slots. The fixture keeps
    // ownership, and the pointer array is gone once this returns.
    void Install(std::initializer_list<int> which)
    {
        std::vector<CEffect*> list;
        for (int i : which)
            list.push_back(effects[size_t(i)].get());
        rack->InstallEffectList(list.data(), static_cast<int>(list.size()));
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CEffectRack> rack;
    std::vector<std::unique_ptr<CTestEffect>> effects;
    std::vector<float> inL, inR, outL, outR;
};

TEST_F(EffectRackTest, ChainRunsEveryCountThroughAlternatingScratchPairs)
{
    // Starts at zero effects, where the rack has to copy the input to the output itself.
    for (int n = 0; n <= 6; ++n)
    {
        SCOPED_TRACE(n);
        std::vector<int> which;
        for (int i = 0; i < n; ++i)
            which.push_back(i);
        std::vector<CEffect*> list;
        for (int i : which)
            list.push_back(effects[size_t(i)].get());
        rack->InstallEffectList(list.data(), n);
        for (auto& e : effects)
        {
            // The same effects serve every round, so the pointers of the round before must go, or
            // index 0 below would show an old call.
            e->sources.clear();
            e->destinations.clear();
        }
        rack->Process(inL.data(), inR.data(), outL.data(), outR.data(), 64);
        // For n = 3 the amounts 1 + 2 + 4 make 7, so left ends at 7.5 and right at -7.5. These
        // values are exact in float.
        const float sum = static_cast<float>((1 << n) - 1);
        EXPECT_EQ(0.5f + sum, outL[0]);
        EXPECT_EQ(-0.5f - sum, outR[63]);
        if (n == 0)
            continue;
        // The first effect reads the caller's input and the last writes the caller's output
        // directly; only the steps between them use scratch buffers.
        EXPECT_EQ(inL.data(), effects[0]->sources[0]);
        EXPECT_EQ(outL.data(), effects[size_t(n - 1)]->destinations[0]);
        std::set<const float*> scratch;
        for (int i = 0; i + 1 < n; ++i)
        {
            EXPECT_EQ(effects[size_t(i)]->destinations[0], effects[size_t(i + 1)]->sources[0]);
            scratch.insert(effects[size_t(i)]->destinations[0]);
        }
        // Two left scratch buffers are enough for any length, as each effect reads one and writes
        // the other.
        EXPECT_LE(scratch.size(), 2u);
    }
}

TEST_F(EffectRackTest, OnlyEnteringEffectsAreReset)
{
    Install({0, 1, 2});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, effects[size_t(i)]->clears);
    // The middle effect leaves: the third moves up without a reset.
    Install({0, 2});
    // Still 1 from the first install: a new position in the list does not count as entering it.
    EXPECT_EQ(1, effects[2]->resets);
    // It comes back: only it is reset.
    Install({0, 1, 2});
    EXPECT_EQ(1, effects[0]->resets);
    EXPECT_EQ(2, effects[1]->resets);
    EXPECT_EQ(1, effects[2]->resets);
    rack->ClearBuffers();
    rack->Reset();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, effects[size_t(i)]->bufferClears);
    EXPECT_TRUE(rack->HasEffects());
}

// The creator is a plain function that cannot capture, so the effects it makes are recorded here.
// The pointers do not own anything.
std::vector<CTestEffect*> g_madeEffects;

// Stands in for the real factory. A type of 0 or below gives null, which leaves the slot empty.
CChunkObject* MakeCountingEffect(CChunkObject* owner, const char*, const char*, int effectType)
{
    if (effectType <= 0)
        return nullptr;
    auto* effect = new CTestEffect(owner, float(effectType));
    g_madeEffects.push_back(effect);
    return effect;
}

// An effect switched off in its slot still follows the rate, the transport's reset and the
// buffer clearing, so it comes back in step.
TEST_F(EffectRackTest, RateResetAndClearingReachSwitchedOffEffects)
{
    g_madeEffects.clear();
    // Has to be in place before the slots get their types, or the effects would not be counting
    // ones.
    SetEffectCreator(MakeCountingEffect);
    auto* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    // Slot values are the type times 128, so 128, 256 and 384 choose types 1, 2 and 3.
    for (int slot = 0; slot < 3; ++slot)
        node->GetSlot(slot)->SetIntValue((slot + 1) * 128);
    RegisterEffectRackCreator();
    ASSERT_EQ(3u, g_madeEffects.size());
    g_madeEffects[1]->bypassed = true;
    rack->UpdateEffectList();
    // Two of three are active, so the calls below must reach the third through its slot and not
    // through the active list.
    ASSERT_EQ(2, rack->GetActiveCount());
    rack->SetSampleRate(96000);
    rack->Reset();
    rack->ClearBuffers();
    for (CTestEffect* e : g_madeEffects)
    {
        EXPECT_EQ(96000, e->GetSampleRate());
        EXPECT_EQ(1, e->rewinds);
        EXPECT_EQ(1, e->bufferClears);
    }
    // Empties the slots while the rack and the tree still exist. The recorded pointers are not to
    // be used after this.
    for (int slot = 0; slot < 3; ++slot)
        node->GetSlot(slot)->SetIntValue(0);
    g_madeEffects.clear();
}

// The list is rebuilt only when one of its inputs moved, and then follows each of them: an
// effect's bypass, the rack bypass, a slot emptied and filled again, a list installed directly.
TEST_F(EffectRackTest, PerBlockUpdatesFollowEveryChangeAndLeaveAnUnchangedListAlone)
{
    g_madeEffects.clear();
    SetEffectCreator(MakeCountingEffect);
    auto* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    for (int slot = 0; slot < 3; ++slot)
        node->GetSlot(slot)->SetIntValue((slot + 1) * 128);
    RegisterEffectRackCreator();
    ASSERT_EQ(3u, g_madeEffects.size());
    // Reads the list back in processing order, so comparisons cover the order as well as the
    // members.
    auto active = [&] {
        std::vector<CEffect*> list;
        for (int i = 0; i < rack->GetActiveCount(); ++i)
            list.push_back(rack->GetActiveEffect(i));
        return list;
    };
    CTestEffect* a = g_madeEffects[0];
    CTestEffect* b = g_madeEffects[1];
    CTestEffect* c = g_madeEffects[2];
    rack->UpdateEffectList();
    EXPECT_EQ(active(), (std::vector<CEffect*>{a, b, c}));
    EXPECT_EQ(instance.get(), a->GetSynthInstance());
    // Nothing moved: no entering effect, so no reset.
    const int resets = b->resets;
    for (int block = 0; block < 3; ++block)
        rack->UpdateEffectList();
    EXPECT_EQ(resets, b->resets);

    // The expected list is a function, evaluated after the change and the update, because the
    // effect of the refilled slot does not exist before.
    struct SStep
    {
        const char* what;
        std::function<void()> change;
        std::function<std::vector<CEffect*>()> expected;
    };
    // The steps build on each other, each starting from the state the last one left. Install({4})
    // goes past the slots, and the next update has to notice this and return to a, b, c. Once slot
    // 0 is emptied, a is not used again, since the slot may have let it go.
    const SStep steps[] = {
        {"effect bypassed", [&] { b->bypassed = true; }, [&] { return std::vector<CEffect*>{a, c}; }},
        {"effect back", [&] { b->bypassed = false; }, [&] { return std::vector<CEffect*>{a, b, c}; }},
        {"rack bypassed", [&] { node->GetEnableParameter()->SetIntValue(1); },
         [&] { return std::vector<CEffect*>{}; }},
        {"rack back", [&] { node->GetEnableParameter()->SetIntValue(0); },
         [&] { return std::vector<CEffect*>{a, b, c}; }},
        {"list installed directly", [&] { Install({4}); }, [&] { return std::vector<CEffect*>{a, b, c}; }},
        {"slot emptied", [&] { node->GetSlot(0)->SetIntValue(0); }, [&] { return std::vector<CEffect*>{b, c}; }},
        {"slot filled", [&] { node->GetSlot(0)->SetIntValue(5 * 128); },
         [&] { return std::vector<CEffect*>{static_cast<CEffect*>(node->GetSlot(0)->GetEffect()), b, c}; }},
    };
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        rack->UpdateEffectList();
        // Only the last step gives slot 0 type 5. Without this check, a slot with no effect would
        // put a null into the expected list.
        if (node->GetSlot(0)->GetIntValue() == 5)
        {
            ASSERT_NE(nullptr, node->GetSlot(0)->GetEffect());
        }
        EXPECT_EQ(active(), step.expected());
        for (CEffect* effect : active())
            EXPECT_EQ(instance.get(), effect->GetSynthInstance());
    }
    for (int slot = 0; slot < 3; ++slot)
        node->GetSlot(slot)->SetIntValue(0);
    g_madeEffects.clear();
}

TEST_F(EffectRackTest, EmptySlotsPassTheInputThroughAndBypassEmptiesTheList)
{
    // Fills the list directly, so that the update below has something to remove when it rebuilds
    // from the slots.
    Install({0, 1});
    CEffectRackChunkInstance* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    // A listed type without an effect class (the harmonic exciter) leaves its slot empty.
    node->GetSlot(1)->SetIntValue(13 * 128);
    EXPECT_EQ(nullptr, node->GetSlot(1)->GetEffect());
    rack->UpdateEffectList();
    EXPECT_EQ(0, rack->GetActiveCount());
    EXPECT_FALSE(rack->HasEffects());
    // The outputs start at zero, so equality with the inputs shows that an empty list copies the
    // signal rather than leaving the buffers alone.
    rack->Process(inL.data(), inR.data(), outL.data(), outR.data(), 64);
    EXPECT_EQ(inL, outL);
    EXPECT_EQ(inR, outR);
    // Going by its effect, a value of 1 here bypasses the rack and 0 lets it run, whatever the
    // accessor's name suggests.
    node->GetEnableParameter()->SetIntValue(1);
    rack->Restart(true);
    EXPECT_EQ(0, rack->GetActiveCount());
}

TEST_F(EffectRackTest, FactoryReturnsNullOutsideTheTypesAndBuildsEachEffectWithItsNode)
{
    // Covers both sides of the valid range 1 to 12, including 13, which is listed but has no
    // effect class.
    for (int type : {-1, 0, 13, 14, 1000})
        EXPECT_EQ(nullptr, CreateEffect(rack.get(), "i1", "Insert 1", type)) << type;
    const struct
    {
        int type, chunkType;
    } built[] = {{1, CT_DISTORTION}, {2, CT_LOFI},    {3, CT_ENSEMBLE}, {4, CT_PHASER},
                 {5, CT_EQ},         {6, CT_VOCODER}, {7, CT_ECHO},     {8, CT_CHORUS},
                 {9, CT_TREMOLO},    {10, CT_REVERB}, {11, CT_COMPRESSOR}, {12, CT_FILTER_BANK}};
    for (const auto& c : built)
    {
        CEffect* e = CreateEffect(rack.get(), "i3", "Insert 3", c.type);
        ASSERT_NE(nullptr, e) << c.type;
        ASSERT_NE(nullptr, e->GetChunkInstance());
        EXPECT_EQ(c.chunkType, e->GetChunkInstance()->GetChunkType());
        EXPECT_STREQ("i3", e->GetChunkInstance()->GetKey());
        EXPECT_EQ(instance.get(), e->GetSynthInstance());
        // The factory hands over exactly one reference, so the caller must release it, as the next
        // line does.
        EXPECT_EQ(1, e->GetRefCount());
        e->Release();
    }
}

TEST_F(EffectRackTest, EffectContextAndRateOffsets)
{
    CTestEffect& e = *effects[0];
    EXPECT_EQ(instance.get(), e.GetSynthInstance());
    EXPECT_EQ(nullptr, e.GetLayer());
    // The qualified call goes past the override in CTestEffect to reach the base version.
    EXPECT_FALSE(e.CEffect::IsBypassed());  // no node of its own
    EXPECT_EQ(0.0f, e.GetTailLength());
    const struct
    {
        int factor;
        // The offset rises by 768 for each doubling of the factor and reaches 0 at 4. Factor 3
        // gives (24 - 19.02) * -64, about -318.72, where 19.02 is 12 * log2(3) rounded. The
        // comparison is exact, so a more precise logarithm would fail.
        float offset;
    } cases[] = {{1, -1536.0f}, {2, -768.0f}, {3, (24.0f - 19.02f) * -64.0f}, {4, 0.0f}};
    for (const auto& c : cases)
    {
        // The instance gets the base rate and the factor, the effect their product: for factor 3,
        // 44100 and 132300.
        instance->SetSampleRate(44100, c.factor);
        e.SetSampleRate(44100 * c.factor);
        EXPECT_EQ(c.offset, e.GetRateTableOffset()) << c.factor;
        EXPECT_EQ(c.factor, e.GetOversamplingFactor());
        EXPECT_EQ(1.0f / static_cast<float>(44100 * c.factor), e.GetInverseSampleRate());
    }
    Install({0});
    instance->SetSampleRate(44100, 2);
    // This time the rate goes through the rack, which has to pass it on to the installed effect.
    rack->SetSampleRate(88200);
    EXPECT_EQ(88200, e.GetSampleRate());
}

TEST_F(EffectRackTest, EffectInALayerRackKnowsItsLayer)
{
    CLayerChunkInstance* layerNode = Layer();
    CMidiLayer layer(0, layerNode);
    // Only the layer's rack node is passed in, so the rack has to find the layer through it. The
    // layer must therefore be built first, and as a local it is also destroyed last.
    CEffectRack layerRack(layerNode->GetEffectRack());
    EXPECT_EQ(&layer, layerRack.GetOwnerObject());
    CTestEffect effect(&layerRack, 1.0f);
    EXPECT_EQ(&layer, effect.GetLayer());
}

TEST_F(EffectRackTest, SwapExchangesSlotValuesAndCopyTakesTheSameKind)
{
    CEffectRackChunkInstance* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    node->GetSlot(0)->SetIntValue(3 * 128);
    node->GetSlot(2)->SetIntValue(0);
    EXPECT_TRUE(node->SwapEffects(0, 2, true));
    EXPECT_EQ(0, node->GetSlot(0)->GetValue());
    EXPECT_EQ(3 * 128, node->GetSlot(2)->GetValue());
    // True is returned here as well, so the result does not tell whether anything was exchanged.
    EXPECT_TRUE(node->SwapEffects(0, 9, false));  // out of range: nothing moves
    EXPECT_EQ(3 * 128, node->GetSlot(2)->GetValue());
    CEffectRackChunkInstance* other = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(1));
    // Left pending on purpose: the copy has to carry a value that was never applied.
    other->GetEnableParameter()->SetPendingValue(128);
    EXPECT_TRUE(node->CopyFrom(other));
    EXPECT_EQ(128, node->GetEnableParameter()->GetPendingValue());
}

// A slot whose pending type changes while its effect stays (here a swapped slot that carried a
// pending change) keeps its effect node once among the rack's children: a second entry would
// stay behind with its reference when the effect leaves, and the node would never be freed.
TEST_F(EffectRackTest, AnAppliedSlotKeepingItsEffectHoldsItsNodeOnce)
{
    CEffectRackChunkInstance* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    // Counts how often the node appears among the children, as a simple search would miss a double
    // entry.
    auto entries = [node](const CChunkInstance* effectNode) {
        int n = 0;
        for (int i = 0; i < node->GetChildCount(); ++i)
            n += node->GetChild(i) == effectNode ? 1 : 0;
        return n;
    };
    CEffectParameter* a = node->GetSlot(0);
    CEffectParameter* b = node->GetSlot(2);
    a->SetIntValue(10 * 128);
    // Type 10 is applied and its effect exists, while type 5 is only pending. The swap then
    // happens in this state.
    a->SetPendingValue(5 * 128);
    CChunkInstance* reverb = a->GetEffectChunkInstance();
    ASSERT_NE(nullptr, reverb);
    // Keeps the node alive after its effect has gone, so that the last check can still ask for its
    // count.
    reverb->AddRef();
    ASSERT_TRUE(node->SwapEffects(0, 2, false));
    ASSERT_EQ(reverb, b->GetEffectChunkInstance());
    // Applying must not add the node that came with the swap a second time.
    b->ApplyPendingValue();
    EXPECT_EQ(1, entries(reverb));
    b->SetIntValue(0);
    EXPECT_EQ(0, entries(reverb));
    // Only the test's own reference is left.
    EXPECT_EQ(0, reverb->Release());
}
}  // namespace
