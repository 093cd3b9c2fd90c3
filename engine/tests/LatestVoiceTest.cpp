// The modulation values of the voice a layer started most recently, for the editor's live
// modulation display.
#include <gtest/gtest.h>

#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/tests/MetadataRelease.h"

TEST(LatestVoice, FollowsTheLayersMostRecentNote)
{
    testfolders::SInstalledMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(0), nullptr);
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(-1), nullptr);
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(synth.GetLayerCount()), nullptr);
    ASSERT_NE(synth.GetPreset(), nullptr);
    EXPECT_EQ(synth.GetPreset()->GetLayerLatestVoiceSources(0), nullptr);

    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    SModulationValues* first = synth.GetLayerLatestVoiceEntry(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, synth.GetModulationValues(0));
    EXPECT_EQ(synth.GetPreset()->GetLayerLatestVoiceSources(0), first->values);

    SMidiEvent second = MakeMidiEvent(0x90, 64, 100);
    synth.ProcessBlock(&second, 1, nullptr, nullptr, l.data(), r.data(), 64);
    SModulationValues* latest = synth.GetLayerLatestVoiceEntry(0);
    ASSERT_NE(latest, nullptr);
    SVoiceSlot* slot = synth.GetLayer(0)->GetCurrentSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->record ? slot->record->note : -1, 64);
    EXPECT_EQ(latest, slot->voices[0]->GetModulationValues());
}
