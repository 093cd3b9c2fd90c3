// Mutated presets of every modulation-source kind: parameter values anywhere a preset can hold
// them (negative, past their ranges, extreme) and damaged preset bytes. Each mutation is loaded
// and played per voice and layer-wide; nothing may crash, read outside its tables or put out
// a value that is not finite. Fixed seeds, so a failure replays.
#include "modules/modulators/KeyScaler.h"
#include "presettree/tests/TreeFixture.h"

#include "engine/VoiceModules.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
const char* const kKinds[] = {"ae1", "vl1", "me1", "ks1", "vn1", "vs1"};

class MutatedGeneratorsTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,vl1,me1,ks1,vn1,vs1", false);
        ASSERT_TRUE(preset->ApplyPendingChanges());
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        layer = std::make_unique<CMidiLayer>(0, Layer());
        voice = std::make_unique<CComplexMidiSynth>(kRate, nullptr, instance.get(), layer.get(), 0, 0);
    }
    void TearDown() override
    {
        voice.reset();
        layer.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }

    // A value a damaged or hostile preset may hold for a parameter.
    static int32_t HostileValue(std::mt19937& random)
    {
        switch (random() % 6)
        {
        case 0: return static_cast<int32_t>(random());
        case 1: return static_cast<int32_t>(random() % 17000) - 300;
        case 2: return (static_cast<int32_t>(random() % 320) - 20) * 128;
        case 3: return (random() & 1) ? INT_MAX : INT_MIN;
        case 4: return static_cast<int32_t>(random() % 129) * 127;
        default: return -static_cast<int32_t>(random() % 64) * 128;
        }
    }

    // Plays the node's generators, one per voice and the layer-wide one, through a note.
    void Play(CModulationSourceChunkInstance* node, const char* context)
    {
        std::unique_ptr<CModulationSource> perVoice(CreateVoiceSource(node, instance.get(), layer.get(), voice.get()));
        std::unique_ptr<CModulationSource> wide(CreateVoiceSource(node, instance.get(), layer.get(), nullptr));
        ASSERT_NE(nullptr, perVoice) << context;
        ASSERT_NE(nullptr, wide) << context;
        for (CModulationSource* source : {perVoice.get(), wide.get()})
        {
            auto* synth = dynamic_cast<CMIDISynth*>(source);
            ASSERT_NE(nullptr, synth) << context;
            synth->NoteOn(60, 100);
            for (int b = 0; b < 24; ++b)
            {
                if (b == 16)
                    synth->NoteOff(64);
                synth->Render();
                ASSERT_TRUE(std::isfinite(source->GetValue())) << context << " block " << b;
            }
            float lo = 0, hi = 0;
            source->GetRange(&lo, &hi);
            synth->GetAttackTime();
            synth->GetReleaseTime();
            synth->Stop(true);
        }
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CMidiLayer> layer;
    std::unique_ptr<CComplexMidiSynth> voice;
};

TEST_F(MutatedGeneratorsTest, HostileParameterValuesOfEveryKind)
{
    uint32_t seed = 21;
    for (const char* key : kKinds)
    {
        auto* node = dynamic_cast<CModulationSourceChunkInstance*>(Layer()->GetSources()->FindChild(key));
        ASSERT_NE(nullptr, node) << key;
        std::mt19937 random(seed++);
        for (int round = 0; round < 1500; ++round)
        {
            const int changes = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < changes; ++k)
            {
                CParameter* p = node->GetParameter(static_cast<int>(random() % uint32_t(node->GetParameterCount())));
                if (!p || p == node->GetNameParameter())
                    continue;
                p->SetPendingValue(HostileValue(random));
            }
            node->ApplyPendingValues();
            // Every tenth round also plays; the others pile up more hostile values first.
            if (round % 10 == 0)
            {
                char context[64];
                std::snprintf(context, sizeof(context), "%s round %d", key, round);
                ASSERT_NO_FATAL_FAILURE(Play(node, context));
            }
            if (round % 100 == 99)
                node->ResetToDefaults(true);
        }
    }
}

// Damaged preset bytes around the generator nodes: flipped bytes, cut lengths, replaced words.
// What loads must play; what is refused changes nothing that plays badly.
TEST_F(MutatedGeneratorsTest, DamagedPresetBytesLoadOrAreRefused)
{
    for (const char* key : kKinds)
        if (CChunkInstance* node = Layer()->GetSources()->FindChild(key))
            for (int i = 0; i < node->GetParameterCount(); ++i)
                if (CParameter* p = node->GetParameter(i); p && p != node->GetNameParameter() && (i % 3) == 0)
                    p->SetPendingValue(p->GetValue() + 128), p->ApplyPendingValue();
    const std::vector<uint8_t> original = Save();
    ASSERT_GT(original.size(), 64u);
    std::mt19937 random(2126);
    int loaded = 0;
    for (int round = 0; round < 1200; ++round)
    {
        std::vector<uint8_t> bytes = original;
        switch (round % 3)
        {
        case 0:
            for (int k = 0; k < 1 + round % 9; ++k)
                bytes[64 + random() % (bytes.size() - 64)] ^= static_cast<uint8_t>(1 + random() % 255);
            break;
        case 1:
            bytes.resize(64 + random() % (bytes.size() - 64));
            break;
        default:
        {
            const size_t at = 64 + random() % (bytes.size() - 68);
            const uint32_t value = static_cast<uint32_t>(random());
            std::memcpy(&bytes[at], &value, 4);
            break;
        }
        }
        if (Load(bytes) != 0)
            continue;
        ++loaded;
        if (round % 4 != 0)
            continue;
        // Damaged layer keys may load as a preset without the first layer: nothing of it to play.
        CLayerChunkInstance* layer = Layer();
        if (!layer || !layer->GetSources())
            continue;
        for (const char* key : kKinds)
            if (auto* node = dynamic_cast<CModulationSourceChunkInstance*>(layer->GetSources()->FindChild(key)))
            {
                char context[64];
                std::snprintf(context, sizeof(context), "%s round %d", key, round);
                ASSERT_NO_FATAL_FAILURE(Play(node, context));
            }
    }
    EXPECT_GT(loaded, 100);
}
}  // namespace
