// What the effect tests share: an instance at 48 kHz with an effect rack over the first effect
// bus, and (TEffectKindTest) one effect of a kind made in it with its node.
#pragma once
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace effecttest
{
// Rounds of damaged copies of a saved chunk: 1 .. 8 bits flipped, every tenth round also cut
// short; each copy is loaded (load(bytes)) and one block of 128 frames run (process(in, l, r, n)),
// whose output must stay a number whatever the chunk held.
template <class Load, class Process>
void ExpectMutatedChunksPlayFinite(const std::vector<uint8_t>& saved, unsigned seed, int rounds, Load load,
                                   Process process)
{
    ASSERT_FALSE(saved.empty());
    std::mt19937 rng(seed);
    std::vector<float> in(128, 0.25f), l(128), r(128);
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<uint8_t> bytes = saved;
        const int flips = 1 + int(rng() % 8);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        if (round % 10 == 0)
            bytes.resize(rng() % bytes.size());
        load(bytes);
        process(in.data(), l.data(), r.data(), 128);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << "round " << round << " frame " << i;
    }
}

class CEffectRackTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
    }
    void TearDown() override
    {
        rack.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    CEffectRackChunkInstance* Node() const { return static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0)); }
    // A raw value set and applied as a load would.
    static void Set(CChunkInstance* node, int index, int32_t raw)
    {
        CParameter* p = node->GetParameter(index);
        ASSERT_NE(nullptr, p) << index;
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
    void SetOversampling(CEffect& e, int factor)
    {
        instance->SetSampleRate(kRate, factor);
        e.SetSampleRate(kRate * factor);
    }
    // ExpectMutatedChunksPlayFinite over the tree's saved chunk and the rack.
    void ExpectMutatedChunksPlayFinite(unsigned seed, int rounds)
    {
        effecttest::ExpectMutatedChunksPlayFinite(
            Save(), seed, rounds, [this](const std::vector<uint8_t>& bytes) { Load(bytes); },
            [this](const float* in, float* l, float* r, int frames) {
                rack->UpdateEffectList();
                rack->Process(in, in, l, r, frames);
            });
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CEffectRack> rack;
};

// One effect of the given type in slot "i1" of the rack, as Effect, and its node.
template <class Effect, class EffectNode>
class TEffectKindTest : public CEffectRackTest
{
protected:
    explicit TEffectKindTest(int type) : m_type(type) {}

    void SetUp() override
    {
        CEffectRackTest::SetUp();
        fx = dynamic_cast<Effect*>(CreateEffect(rack.get(), "i1", "Insert 1", m_type));
        ASSERT_NE(nullptr, fx);
        node = dynamic_cast<EffectNode*>(fx->GetChunkInstance());
        ASSERT_NE(nullptr, node);
    }
    void TearDown() override
    {
        if (fx)
            fx->Release();
        CEffectRackTest::TearDown();
    }
    using CEffectRackTest::Set;
    void Set(int index, int32_t raw) { Set(node, index, raw); }
    using CEffectRackTest::SetOversampling;
    void SetOversampling(int factor) { SetOversampling(*fx, factor); }

    Effect* fx = nullptr;
    EffectNode* node = nullptr;

private:
    int m_type;
};
}  // namespace effecttest
