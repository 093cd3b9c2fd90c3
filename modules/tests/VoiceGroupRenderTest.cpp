// The initial preset rendered through the real path with its voices in groups and one after
// another: the same bits for both saturation models of its state-variable filter, a loud
// resonant filter, unison, many notes (more than the layer holds), both voice modes and both
// vector paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SimdDispatch.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/SynthModuleCollection.h"
#include "engine/tests/EngineTestSupport.h"

namespace
{
// Renders the same notes with voices processed in groups and then singly, and requires identical
// output bits. Play builds a new synth for each rendering, sets filter and layer from one case,
// sends a fixed note pattern and collects the audio. The test runs the cases at each available
// vector level. The grouping switch and the vector level live outside the synth instances, so both
// are set before a synth is built and put back afterwards.
struct SCase
{
    int mode;     // "am": 0 cubic, 1 and 2 the shaper tables
    int unison;   // "vcun"
    int notes;
    int voiceMode;  // "vall"
};

// Returns 24 blocks of 256 left samples followed by 256 right ones, 12288 floats in total. The
// result is empty if the preset has no "fs1" module, which the caller checks for.
std::vector<float> Play(const SCase& c, bool grouped)
{
    CMidiLayer::SetVoiceGroupingForTesting(grouped);
    std::vector<float> all;
    {
        CMidiSynthPlugin synth(nullptr, 48000, 0);
        CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
        CSynthModule* filter = layer ? layer->GetModules()->FindModule("fs1") : nullptr;
        EXPECT_NE(filter, nullptr);
        if (!filter)
            return all;
        CChunkInstance* node = filter->GetNode();
        node->FindParameter("am")->SetIntValue(c.mode);
        node->FindParameter("re")->SetValue(0.97f, false, true);
        node->FindParameter("dr")->SetValue(0.4f, false, true);
        layer->FindParameter("vcun")->SetIntValue(c.unison);
        layer->FindParameter("vall")->SetIntValue(c.voiceMode);
        // Only the case with 20 notes takes the lower setting, so that the notes outnumber the
        // voices the layer may hold.
        layer->FindParameter("vcpl")->SetIntValue(c.notes > 16 ? 6 : 30);
        synth.SetBlockSize(256, 32);
        synth.StartPlayback(false, false, false);
        std::vector<float> l(256), r(256);
        for (int block = 0; block < 24; ++block)
        {
            std::vector<SMidiEvent> events;
            for (int n = 0; n < c.notes; ++n)
            {
                // Spreads the starts over three blocks and over different samples within them.
                // Note 4 starts in block 1 with pitch 44, velocity 62 and offset 44. Up to 20
                // notes the offsets stay at or below 209, so they rise within a block without
                // wrapping.
                if (block == n % 3)
                    events.push_back(MakeMidiEvent(0x90, uint8_t(36 + 2 * n), uint8_t(50 + 3 * n), uint32_t(11 * n % 256)));
                // Notes 2, 6, 10 and so on are released in block 10 while the others sound on, so
                // voices in different stages run side by side.
                if (n % 4 == 2 && block == 10)
                    events.push_back(MakeMidiEvent(0x80, uint8_t(36 + 2 * n), 0, 17));
            }
            synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr,
                               l.data(), r.data(), 256);
            all.insert(all.end(), l.begin(), l.end());
            all.insert(all.end(), r.begin(), r.end());
        }
    }
    CMidiLayer::SetVoiceGroupingForTesting(true);
    return all;
}

class VoiceGroupRenderTest : public enginetest::EngineFixture
{
};
}  // namespace

TEST_F(VoiceGroupRenderTest, GroupedVoicesRenderTheBitsOfVoicesOneAfterAnother)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    const ESimdLevel before = GetSimdLevel();
    std::vector<ESimdLevel> levels = {ESimdLevel::Sse2};
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    const SCase cases[] = {{0, 0, 12, 1}, {1, 0, 12, 1}, {2, 3, 5, 1}, {0, 3, 7, 0}, {1, 7, 3, 1}, {0, 0, 20, 0}};
    for (ESimdLevel level : levels)
    {
        SetSimdLevelForTesting(level);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << " am " << c.mode << " unison " << c.unison
                                            << " notes " << c.notes << " vall " << c.voiceMode);
            const std::vector<float> alone = Play(c, false);
            const std::vector<float> grouped = Play(c, true);
            ASSERT_EQ(alone.size(), grouped.size());
            ASSERT_FALSE(alone.empty());
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
            // different.
            EXPECT_EQ(0, std::memcmp(alone.data(), grouped.data(), alone.size() * sizeof(float)));
            float peak = 0.0f;
            for (float x : alone)
                peak = std::max(peak, std::fabs(x));
            // Two silent renderings would match as well, so the case must also be audible.
            EXPECT_GT(peak, 0.05f);
        }
    }
    SetSimdLevelForTesting(before);
}
