// Every effect kind rendered from the same start over the same input must give the same bits
// wherever its buffers lie (0 .. 15 floats into one allocation) and whenever the process started
// (the preset code seeds the shared random generator from the clock).
#include "modules/effects/Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/MidiSynthPlugin.h"
#include "foundation/Random.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int kRate = 48000;
constexpr int kBlocks = 24;
// Block lengths that are and are not multiples of four and of eight.
constexpr int kBlockFrames[3] = {128, 61, 96};

class BufferPlacementTest : public treetest::TreeTest
{
protected:
    void TearDown() override
    {
        rack.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    CEffectRackChunkInstance* Node() const { return static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0)); }

    // A fresh instance (its own noise sequence) and the effect alone in slot 1, its continuous
    // cells moved off their defaults so that it colours the sound.
    // alone: the instance before goes first, so the new one is the process's only instance.
    CEffect* Build(int type, bool alone = false)
    {
        rack.reset();
        if (alone)
            instance.reset();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
        CEffectParameter* slot = Node()->GetSlot(0);
        slot->SetPendingValue(0);
        slot->ApplyPendingValue();
        slot->SetPendingValue(type << 7);
        slot->ApplyPendingValue();
        CChunkInstance* node = slot->GetEffectChunkInstance();
        if (!node)
            return nullptr;
        for (int p = 1; p < node->GetParameterCount(); ++p)
        {
            CParameter* cell = node->GetParameter(p);
            if (cell->GetValue() % 128 != 0 || cell->GetValue() > 1024)
            {
                cell->SetPendingValue((1000 * p + 77 * type) % 16256);
                cell->ApplyPendingValue();
            }
        }
        VelmoraSeedRandom(99);
        rack->UpdateEffectList();
        return dynamic_cast<CEffect*>(slot->GetEffect());
    }

    // The effect's output over kBlocks blocks with all four buffers offset floats into their
    // allocations (the outputs start filled with a marker), alone or through the rack.
    std::vector<float> Render(int type, int offset, int frames, bool viaRack = false, bool alone = false)
    {
        CEffect* fx = Build(type, alone);
        EXPECT_NE(nullptr, fx) << type;
        if (!fx)
            return {};
        std::vector<float> store[4];
        for (auto& s : store)
            s.assign(static_cast<size_t>(frames + 32), 0.0f);
        float* inL = store[0].data() + offset;
        float* inR = store[1].data() + offset;
        float* outL = store[2].data() + offset;
        float* outR = store[3].data() + offset;
        std::vector<float> result;
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int i = 0; i < frames; ++i)
            {
                const int n = b * frames + i;
                const float env = n < 1500 ? 0.6f : 0.0f;
                inL[i] = env * std::sin(0.031f * float(n)) + 0.2f * std::sin(0.0071f * float(n));
                inR[i] = env * std::sin(0.047f * float(n) + 0.3f) - 0.2f * std::sin(0.0053f * float(n));
                outL[i] = outR[i] = 1234.5f;
            }
            if (viaRack)
                rack->Process(inL, inR, outL, outR, frames);
            else
                fx->Process(inL, inR, outL, outR, frames);
            result.insert(result.end(), outL, outL + frames);
            result.insert(result.end(), outR, outR + frames);
        }
        return result;
    }

    static bool SameBits(const std::vector<float>& a, const std::vector<float>& b, size_t* first)
    {
        *first = 0;
        if (a.size() != b.size())
            return false;
        for (; *first < a.size(); ++*first)
            if (std::memcmp(&a[*first], &b[*first], sizeof(float)) != 0)
                return false;
        return true;
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CEffectRack> rack;
};

TEST_F(BufferPlacementTest, EveryKindRendersTheSameBitsAtEveryOffset)
{
    for (int type = kEffectDistortion; type <= kEffectFilterBank; ++type)
        for (bool viaRack : {false, true})
            for (int frames : kBlockFrames)
            {
                const std::vector<float> reference = Render(type, 0, frames, viaRack);
                ASSERT_FALSE(reference.empty()) << type;
                for (int offset = 1; offset < 16; ++offset)
                {
                    size_t first = 0;
                    EXPECT_TRUE(SameBits(reference, Render(type, offset, frames, viaRack), &first))
                        << "type " << type << (viaRack ? " in the rack" : " alone") << " frames " << frames
                        << " offset " << offset << " first differing sample " << first;
                }
            }
}

// Two processes started at different times: the first instance of each sees the generator where
// the clock left it. Echo, reverb, lo-fi, ensemble and the others that add the anti-denormal
// noise must still render the same bits.
TEST_F(BufferPlacementTest, EveryKindRendersTheSameBitsWhateverTheClockSeededFirst)
{
    const uint32_t clockSeeds[] = {1798000000u, 1798000001u, 1u, 0xFFFFFFFFu};
    for (int type = kEffectDistortion; type <= kEffectFilterBank; ++type)
        for (bool viaRack : {false, true})
        {
            std::vector<float> reference;
            for (uint32_t seed : clockSeeds)
            {
                rack.reset();
                instance.reset();
                VelmoraSeedRandom(seed);
                const std::vector<float> out = Render(type, 0, 128, viaRack, true);
                ASSERT_FALSE(out.empty()) << type;
                if (reference.empty())
                {
                    reference = out;
                    continue;
                }
                size_t first = 0;
                EXPECT_TRUE(SameBits(reference, out, &first))
                    << "type " << type << (viaRack ? " in the rack" : " alone") << " seed " << seed
                    << " first differing sample " << first;
            }
        }
}
}  // namespace
