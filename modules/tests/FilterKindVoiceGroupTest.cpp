// The ladder, diode-ladder, virtual-analog and digital filters in place of the initial preset's
// filter, rendered through the real path with the voices in groups and one after another: the
// same bits for every model, types and slopes, resonance into self-oscillation, drive, unison,
// many notes, both voice modes and both vector paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/SimdDispatch.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestSupport.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"
#include "presettree/SynthModuleCollection.h"

namespace
{
// Copies a port's text into a string so it outlives later edits of the module list. The zeroed
// buffer makes the result an empty string if nothing is written.
std::string PortText(CModulePortParameter* port)
{
    char text[256] = {};
    port->GetValueText(text, sizeof(text), 0);
    return text;
}

// One render setup. The rows of the case table are brace-initialised in this field order, so a
// moved or added field shifts every row.
struct SCase
{
    const char* key;  // the filter kind's module key
    int mode;         // "am"
    int type;         // "ft"
    int slope;        // "fs"
    float resonance;  // "re"
    int unison;       // "vcun"
    int notes;
    int voiceMode;    // "vall"
};

// The layer's filter becomes a module of the given key fed as the initial filter was, feeding
// the output; false when the layer has no such modules.
bool SwapFilter(CMidiSynthPlugin& synth, const char* key)
{
    // A missing layer, collection or module ends as a null pointer here, so the one test below
    // covers them all, before anything is locked or changed.
    CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
    CSynthModuleCollectionChunkInstance* modules = layer ? layer->GetModules() : nullptr;
    CSynthModule* old = modules ? modules->FindModule("fs1") : nullptr;
    CSynthModule* output = modules ? modules->GetOutputModule() : nullptr;
    if (!old || !output || !old->GetInputPort(0) || !output->GetInputPort(0))
        return false;
    // Read before the edits, because the same port is emptied below.
    const std::string feed = PortText(old->GetInputPort(0));
    synth.LockPresetTree();
    // The old and the new filter stand side by side until the wiring has moved; the list without
    // fs1 is set only after the output reads from the new module.
    modules->SetItemsFromKeyList((std::string("ob1,fs1,") + key).c_str(), false);
    CSynthModule* filter = modules->FindModule(key);
    if (filter && filter->GetInputPort(0))
    {
        filter->GetInputPort(0)->SetPendingText(feed.c_str(), 0);
        output->GetInputPort(0)->SetPendingText(key, 0);
        old->GetInputPort(0)->SetPendingText("", 0);
        modules->ApplyPendingValues();
        output->GetInputPort(0)->SetValueFromText(key, false);
        modules->SetItemsFromKeyList((std::string("ob1,") + key).c_str(), false);
        modules->RebuildRenderOrder();
    }
    // Reached on both outcomes: an unknown key skips the rewiring but must still release the lock
    // taken above.
    synth.UnlockPresetTree();
    synth.SyncLayersWithTree();
    // Checks the outcome rather than the calls: the new module exists, fs1 is gone and the
    // output's input names the key.
    return filter && modules->FindModule("fs1") == nullptr && PortText(output->GetInputPort(0)) == key;
}

// Renders one case from a new synth instance and returns 24 blocks, each as 256 left then 256
// right samples, 12288 floats in total. An empty result means the filter could not be swapped in.
std::vector<float> Play(const SCase& c, bool grouped)
{
    CMidiLayer::SetVoiceGroupingForTesting(grouped);
    std::vector<float> all;
    {
        CMidiSynthPlugin synth(nullptr, 48000, 0);
        const bool swapped = SwapFilter(synth, c.key);
        EXPECT_TRUE(swapped);
        if (!swapped)
            return all;
        CLayerChunkInstance* layer = synth.GetRoot()->GetLayerNode(0);
        CChunkInstance* node = layer->GetModules()->FindModule(c.key)->GetNode();
        // "am" and "fs" are set only where the filter kind has them; "ft", "re", "dr" and "cf" are
        // taken as present in every kind used here.
        if (CParameter* mode = node->FindParameter("am"))
            mode->SetIntValue(c.mode);
        node->FindParameter("ft")->SetIntValue(c.type);
        if (CParameter* slope = node->FindParameter("fs"))
            slope->SetIntValue(c.slope);
        node->FindParameter("re")->SetValue(c.resonance, false, true);
        node->FindParameter("dr")->SetValue(0.4f, false, true);
        node->FindParameter("cf")->SetValue(0.55f, false, true);
        layer->FindParameter("vcun")->SetIntValue(c.unison);
        layer->FindParameter("vall")->SetIntValue(c.voiceMode);
        // The 20-note cases get 6, the others, with at most 12 notes, get 30.
        layer->FindParameter("vcpl")->SetIntValue(c.notes > 16 ? 6 : 30);
        synth.SetBlockSize(256, 32);
        synth.StartPlayback(false, false, false);
        std::vector<float> l(256), r(256);
        for (int block = 0; block < 24; ++block)
        {
            std::vector<SMidiEvent> events;
            for (int n = 0; n < c.notes; ++n)
            {
                // Starts are spread over the first three blocks and within them: note 4 starts in
                // block 1 at 44 with key 44 and velocity 62.
                if (block == n % 3)
                    events.push_back(
                        MakeMidiEvent(0x90, uint8_t(36 + 2 * n), uint8_t(50 + 3 * n), uint32_t(11 * n % 256)));
                // Notes 2, 6, 10 and so on end in block 10 while the others are held, so the
                // render also covers released voices beside sounding ones.
                if (n % 4 == 2 && block == 10)
                    events.push_back(MakeMidiEvent(0x80, uint8_t(36 + 2 * n), 0, 17));
            }
            synth.ProcessBlock(events.empty() ? nullptr : events.data(), int(events.size()), nullptr, nullptr,
                               l.data(), r.data(), 256);
            all.insert(all.end(), l.begin(), l.end());
            all.insert(all.end(), r.begin(), r.end());
        }
    }
    // Grouping is switched back on only after the scope above has destroyed the synth.
    CMidiLayer::SetVoiceGroupingForTesting(true);
    return all;
}

class FilterKindVoiceGroupTest : public enginetest::EngineFixture
{
};
}  // namespace

TEST_F(FilterKindVoiceGroupTest, GroupedVoicesRenderTheBitsOfVoicesOneAfterAnother)
{
    ASSERT_NE(nullptr, StartEngine(48000));
    const ESimdLevel before = GetSimdLevel();
    // SSE2 is tested on every machine, AVX2 only where the processor offers it.
    std::vector<ESimdLevel> levels = {ESimdLevel::Sse2};
    if (IsAvx2Available())
        levels.push_back(ESimdLevel::Avx2);
    const SCase cases[] = {
        {"fl1", 0, 0, 0, 0.5f, 0, 12, 1}, {"fl1", 1, 1, 1, 0.8f, 0, 12, 1}, {"fl1", 2, 2, 0, 0.97f, 3, 5, 1},
        {"fl1", 0, 3, 1, 1.0f, 3, 7, 0},  {"fl1", 1, 0, 1, 0.3f, 7, 3, 1},  {"fl1", 2, 0, 0, 0.6f, 0, 20, 0},
        {"fo1", 0, 0, 0, 0.5f, 0, 12, 1}, {"fo1", 1, 0, 0, 0.97f, 3, 5, 1}, {"fo1", 2, 0, 0, 0.8f, 7, 3, 0},
        {"fo1", 0, 0, 0, 1.0f, 0, 20, 0},
        {"fv1", 0, 0, 0, 0.5f, 0, 12, 1}, {"fv1", 1, 2, 0, 0.97f, 3, 5, 1}, {"fv1", 2, 7, 0, 0.8f, 7, 3, 0},
        {"fv1", 1, 1, 0, 1.0f, 0, 20, 0}, {"fv1", 0, 8, 0, 0.7f, 3, 6, 1}, {"fv1", 1, 8, 0, 0.7f, 0, 9, 0},
        // The digital filter: every type, both slopes; the high-pass plain and shelving.
        {"fd1", 0, 1, 1, 0.3f, 0, 12, 1}, {"fd1", 0, 1, 3, 0.97f, 3, 7, 0}, {"fd1", 0, 5, 1, 0.6f, 0, 20, 0},
        {"fd1", 0, 5, 3, 0.5f, 7, 3, 1},  {"fd1", 0, 0, 3, 0.7f, 0, 12, 1}, {"fd1", 0, 2, 1, 0.2f, 3, 5, 0},
        {"fd1", 0, 3, 3, 0.4f, 0, 9, 1},  {"fd1", 0, 6, 3, 0.6f, 0, 6, 0},  {"fd1", 0, 7, 1, 0.8f, 0, 12, 1},
        {"fd1", 0, 8, 1, 0.7f, 3, 6, 0},
    };
    for (ESimdLevel level : levels)
    {
        SetSimdLevelForTesting(level);
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << GetSimdLevelName(level) << " " << c.key << " am " << c.mode << " ft "
                                            << c.type << " fs " << c.slope << " re " << c.resonance << " unison "
                                            << c.unison << " notes " << c.notes << " vall " << c.voiceMode);
            const std::vector<float> alone = Play(c, false);
            const std::vector<float> grouped = Play(c, true);
            ASSERT_EQ(alone.size(), grouped.size());
            // Two failed swaps would give two empty, equal results, so emptiness has to fail by
            // itself.
            ASSERT_FALSE(alone.empty());
            // Compares bytes, not values: 0.0 against -0.0 counts as a difference.
            EXPECT_EQ(0, std::memcmp(alone.data(), grouped.data(), alone.size() * sizeof(float)));
            float peak = 0.0f;
            for (float x : alone)
                peak = std::max(peak, std::fabs(x));
            // Silence would also match bit for bit, so each case must be audible to prove
            // anything.
            EXPECT_GT(peak, 0.05f);
        }
    }
    SetSimdLevelForTesting(before);
}
