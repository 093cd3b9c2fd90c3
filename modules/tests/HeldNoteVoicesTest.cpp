// Held notes against polyphony and unison on the initial preset: every note that the
// polyphony has room for takes a slot, every voice of those slots is held, and every one of
// them sounds on its own. Each voice is measured alone: after the held notes have passed their
// attacks, the voice renders one more sub-block into the emptied mix buffer of its layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "engine/tests/EngineTestSupport.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHostBlock = 512;
constexpr int kSubBlock = 32;

struct SHeldCase
{
    int polyphonyChoice; // "vcpl": polyphony 2 x value + 4
    int unison;          // "vcun": voices per note - 1
    int notes;
};

// RMS of one voice's sub-block in the layer's interleaved mix buffer.
double VoiceLevel(CMidiLayer* layer, CComplexMidiSynth* voice)
{
    float* mix = layer->GetMixBuffer();
    const int frames = layer->GetSubBlockLength();
    std::memset(mix, 0, sizeof(float) * 2 * size_t(frames));
    voice->Process(false);
    double sum = 0.0;
    for (int i = 0; i < 2 * frames; ++i)
        sum += double(mix[i]) * mix[i];
    return std::sqrt(sum / (2.0 * frames));
}

class HeldNoteVoicesTest : public enginetest::EngineFixture
{
};

TEST_F(HeldNoteVoicesTest, EveryHeldNoteWithRoomSoundsOnEachOfItsVoices)
{
    const std::vector<SHeldCase> cases = {
        {6, 0, 1},   {6, 0, 16},  {6, 0, 17},  {6, 0, 64},  {6, 3, 4},   {6, 3, 5},
        {6, 7, 3},   {30, 0, 16}, {30, 0, 17}, {30, 0, 33}, {30, 0, 64}, {30, 1, 17},
        {30, 1, 32}, {30, 1, 40}, {30, 3, 16}, {30, 3, 20}, {30, 7, 8},  {30, 7, 9},
    };
    ASSERT_NE(nullptr, StartEngine(kRate));
    for (const SHeldCase& c : cases)
    {
        const std::string name = "vcpl " + std::to_string(c.polyphonyChoice) + ", unison " +
                                 std::to_string(c.unison) + ", " + std::to_string(c.notes) + " notes";
        CMidiSynthPlugin synth(nullptr, kRate, 0);
        CLayerChunkInstance* node = synth.GetRoot()->GetLayerNode(0);
        ASSERT_NE(node, nullptr);
        node->FindParameter("vcpl")->SetIntValue(c.polyphonyChoice);
        node->FindParameter("vcun")->SetIntValue(c.unison);
        synth.SetBlockSize(kHostBlock, kSubBlock);
        synth.StartPlayback(false, false, false);

        std::vector<SMidiEvent> events;
        for (int n = 0; n < c.notes; ++n)
        {
            SMidiEvent e{};
            e.status = 0x90;
            e.data1 = uint8_t(36 + n);
            e.data2 = 100;
            events.push_back(e);
        }
        std::vector<float> l(kHostBlock), r(kHostBlock);
        ASSERT_TRUE(synth.ProcessBlock(events.data(), int(events.size()), nullptr, nullptr, l.data(), r.data(),
                                       kHostBlock));
        // A quarter of a second: past the preset's attack, well inside its sustain.
        for (int b = 0; b < kRate / 4 / kHostBlock; ++b)
            ASSERT_TRUE(synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), kHostBlock));

        CMidiLayer* layer = synth.GetLayer(0);
        const int slots = CMidiLayer::SlotCountFor(2 * c.polyphonyChoice + 4, false, c.unison);
        ASSERT_EQ(layer->GetSlotCount(), slots) << name;
        ASSERT_EQ(layer->GetActiveSlotCount(), std::min(c.notes, slots)) << name;
        int measured = 0;
        for (int k = 0; k < layer->GetActiveSlotCount(); ++k)
            for (int u = 0; u <= c.unison; ++u)
            {
                CComplexMidiSynth* voice = layer->GetSlot(k)->voices[u];
                ASSERT_NE(voice, nullptr) << name << ": slot " << k << " unison " << u;
                EXPECT_EQ(voice->GetVoiceState(), 0u) << name << ": slot " << k << " unison " << u << " not held";
                EXPECT_GT(VoiceLevel(layer, voice), 1e-3)
                    << name << ": slot " << k << " (note " << voice->GetNote() << ") unison " << u << " is silent";
                ++measured;
            }
        EXPECT_EQ(measured, std::min(c.notes, slots) * (c.unison + 1)) << name;
    }
}
} // namespace
