// The modulation values of the voice a layer started most recently, for the editor's live
// modulation display.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/tests/EngineTestModules.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ModulationSource.h"
#include "presettree/tests/MetadataRelease.h"

// Two notes are played in turn, and each time the entry the synth reports is compared by address,
// so it must be the voice's own storage and not merely hold equal numbers.
TEST(LatestVoice, FollowsTheLayersMostRecentNote)
{
    testfolders::SInstalledMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.StartPlayback(false, false, true);
    std::vector<float> l(64), r(64);
    // Null is the answer in three cases: a valid layer that has played no note yet, an index below
    // the range, and an index equal to the layer count, one past the last.
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(0), nullptr);
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(-1), nullptr);
    EXPECT_EQ(synth.GetLayerLatestVoiceEntry(synth.GetLayerCount()), nullptr);
    ASSERT_NE(synth.GetPreset(), nullptr);
    EXPECT_EQ(synth.GetPreset()->GetLayerLatestVoiceSources(0), nullptr);

    SMidiEvent on = MakeMidiEvent(0x90, 60, 100);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    SModulationValues* first = synth.GetLayerLatestVoiceEntry(0);
    ASSERT_NE(first, nullptr);
    // The voice's entry must be a different object from the one the instance gives for index 0, or
    // the display would show shared values.
    EXPECT_NE(first, synth.GetModulationValues(0));
    EXPECT_EQ(synth.GetPreset()->GetLayerLatestVoiceSources(0), first->values);

    SMidiEvent second = MakeMidiEvent(0x90, 64, 100);
    synth.ProcessBlock(&second, 1, nullptr, nullptr, l.data(), r.data(), 64);
    SModulationValues* latest = synth.GetLayerLatestVoiceEntry(0);
    ASSERT_NE(latest, nullptr);
    SVoiceSlot* slot = synth.GetLayer(0)->GetCurrentSlot();
    ASSERT_NE(slot, nullptr);
    // A slot without a record yields -1, so the check fails cleanly instead of following a null
    // pointer.
    EXPECT_EQ(slot->record ? slot->record->note : -1, 64);
    EXPECT_EQ(latest, slot->voices[0]->GetModulationValues());
}

// Follows one note from silence through its held phase to its end, checking the answers the preset
// gives at each stage.
TEST(LatestVoice, PresetAnswersTheHeldVoiceAndItsSources)
{
    testfolders::SInstalledMetadata metadata;
    ASSERT_TRUE(metadata.loaded);
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    synth.SetBlockSize(64, 32);
    SetUpSineLayer(synth.GetLayer(0));
    synth.StartPlayback(false, false, true);
    CComplexMidiSynthPreset* preset = synth.GetPreset();
    ASSERT_NE(preset, nullptr);
    std::vector<float> l(64), r(64);
    // No note yet, and no layer of that index.
    EXPECT_EQ(preset->GetLayerVoice(0), nullptr);
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(26, 0), nullptr);
    EXPECT_EQ(preset->GetLayerVoice(1), nullptr);
    EXPECT_EQ(preset->GetLayerVoice(-1), nullptr);

    SMidiEvent on = MakeMidiEvent(0x90, 67, 127);
    synth.ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // Past the glide of pitch and velocity from the primed note.
    for (int block = 0; block < 200; ++block)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    // The cast comes before the null check, which is fine because a static_cast of a null pointer
    // stays null.
    auto* voice = static_cast<CComplexMidiSynth*>(preset->GetLayerVoice(0));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice, synth.GetLayer(0)->GetCurrentSlot()->voices[0]);
    EXPECT_EQ(voice->GetModulationValues(), synth.GetLayerLatestVoiceEntry(0));
    // The voice's own sources carry its note's values; the instance's are shared.
    CModulationSource* velocity = preset->GetLayerVoiceModulationSource(26, 0);
    ASSERT_NE(velocity, nullptr);
    EXPECT_STREQ(velocity->GetName(), "Velocity");
    EXPECT_STREQ(velocity->GetCategory(), "MIDI");
    // The addresses must match, so the source reads the voice's value in place and follows it
    // without being refreshed.
    EXPECT_EQ(velocity->GetValuePointer(), voice->GetSourceValue(26));
    EXPECT_NEAR(velocity->GetValue(), voice->GetScaledVelocity() / 127.0f, 1e-4f);
    // Without this check the comparison above would also pass if both sides were zero.
    EXPECT_GT(velocity->GetValue(), 0.0f);
    CModulationSource* keyTrack = preset->GetLayerVoiceModulationSource(28, 0);
    ASSERT_NE(keyTrack, nullptr);
    // Note 67 gives 67 / 127, about 0.528.
    EXPECT_NEAR(keyTrack->GetValue(), 67.0f / 127.0f, 1e-4f);
    // Index 2 is one of the shared sources: the voice's list must hold the very object found in
    // the instance's list.
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(2, 0), (*synth.GetModulationSources(-1))[2]);
    // The list size is the first index past the end, so it must answer null just as -1 does.
    const int count = static_cast<int>(voice->GetModulationSources().size());
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(count, 0), nullptr);
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(-1, 0), nullptr);
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(26, 1), nullptr);

    // Once the released note has died away the layer plays no voice.
    SMidiEvent off = MakeMidiEvent(0x80, 67, 0);
    synth.ProcessBlock(&off, 1, nullptr, nullptr, l.data(), r.data(), 64);
    // The loop stops at the first null answer. The limit of 4000 blocks of 64 frames, about 5.8 s
    // at 44.1 kHz, makes a voice that never ends fail the check below instead of hanging the test.
    for (int block = 0; block < 4000 && preset->GetLayerVoice(0); ++block)
        synth.ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), 64);
    EXPECT_EQ(preset->GetLayerVoice(0), nullptr);
    EXPECT_EQ(preset->GetLayerVoiceModulationSource(26, 0), nullptr);
}
