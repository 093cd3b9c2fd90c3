// Note scheduling, voice allocation, stealing, mono and legato behaviour of a layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/ParameterScale.h"
#include "engine/tests/EngineTestModules.h"

namespace
{
// Plays short MIDI sequences into a plugin with one sine layer and checks which notes hold its
// slots and what state their voices are in. A rig sets up the layer, applies a test's settings and
// starts playback; a test then plays steps, one event per 64-frame block, so the order of steps is
// also their order in time. Results are read from the first voice of the active slots. A step with
// status 0xF8 carries no note and serves only to let another block pass.
struct SStep
{
    uint8_t status;
    uint8_t note;
    uint8_t velocity;
};

// Runs without an engine: the plugin is given a null pointer in its place.
class CLayerRig
{
public:
    CMidiSynthPlugin synth{nullptr, 44100, 0};
    std::vector<float> left = std::vector<float>(8192), right = std::vector<float>(8192);

    // The sine setup comes first so that the test's settings override it, and both are in place
    // before playback starts. A plain function pointer cannot take a capturing lambda, so values
    // from a case table are written to the layer after construction.
    explicit CLayerRig(void (*configure)(SLayerSettings&))
    {
        synth.SetBlockSize(64, 32);
        SetUpSineLayer(Layer());
        configure(Layer()->GetSettings());
        synth.StartPlayback(false, false, true);
    }
    CMidiLayer* Layer() { return synth.GetLayer(0); }
    void Play(const std::vector<SStep>& steps)
    {
        for (const SStep& s : steps)
        {
            SMidiEvent e{};
            e.status = s.status;
            e.data1 = s.note;
            e.data2 = s.velocity;
            // 64 frames are two sub-blocks of 32, and the event is handled before Play goes on to
            // the next step.
            synth.ProcessBlock(&e, 1, nullptr, nullptr, left.data(), right.data(), 64);
        }
    }
    // Notes of the active slots' main voices, oldest first.
    std::vector<int> Sounding()
    {
        // A released voice keeps its slot active until it has died away, so its note is still
        // listed.
        std::vector<int> notes;
        for (int k = 0; k < Layer()->GetActiveSlotCount(); ++k)
            notes.push_back(Layer()->GetSlot(k)->voices[0]->GetNote());
        return notes;
    }
    std::vector<int> SoundingSorted()
    {
        auto n = Sounding();
        std::sort(n.begin(), n.end());
        return n;
    }
};

SStep On(int note, int velocity = 100) { return {0x90, uint8_t(note), uint8_t(velocity)}; }
SStep Off(int note) { return {0x80, uint8_t(note), 0}; }
}

TEST(NoteAllocation, PolyphonyAndSlotsFollowTheSettings)
{
    struct SCase
    {
        // Unison counts the voices added to the first one, so slots are polyphony / (unison + 1):
        // 16 / 4 = 4 and 64 / 8 = 8. Choice 0 with 8 voices per note still gets one slot, and its
        // pool grows to 8. Mono has one slot whatever the polyphony.
        int choice, unison, mono, slots, pool;
    };
    // vcpl 6 = polyphony 16; vcpl 30 = 64.
    const SCase cases[] = {
        {6, 3, 0, 4, 16}, {30, 7, 0, 8, 64}, {0, 7, 0, 1, 8}, {6, 7, 0, 2, 16}, {6, 3, 1, 1, 8}, {6, 0, 0, 16, 16},
    };
    for (const SCase& c : cases)
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        CMidiLayer* layer = synth.GetLayer(0);
        layer->GetSettings().polyphonyChoice = c.choice;
        layer->GetSettings().unisonCount = c.unison;
        layer->GetSettings().playMode = c.mono;
        // The settings were written directly, so slots and voices have to be rebuilt before they
        // are counted.
        layer->UpdatePolyphony(true);
        EXPECT_EQ(layer->GetSlotCount(), c.slots) << c.choice << " " << c.unison;
        EXPECT_EQ(layer->GetVoiceCount(), c.pool) << c.choice << " " << c.unison;
        for (int k = 0; k < layer->GetSlotCount(); ++k)
            for (int u = 0; u <= c.unison; ++u)
                ASSERT_EQ(layer->GetSlot(k)->voices[u]->GetUnisonIndex(), u);
    }
}

TEST(NoteAllocation, StealModesChooseTheirSlot)
{
    struct SCase
    {
        int mode;
        std::vector<SStep> steps;
        std::vector<int> expected; // sounding notes, sorted
    };
    // Four slots (vcpl 0); a fifth note steals.
    const std::vector<SStep> four = {On(60), On(72), On(48), On(66)};
    // Fills the four slots before the tail is played, so the next new note finds none free.
    auto with = [&](std::vector<SStep> tail) {
        std::vector<SStep> s = four;
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    // In the mode 4 and 5 rows a note-off comes first; the released note still occupies its slot,
    // which makes it the preferred one to take.
    const SCase cases[] = {
        {0, with({On(50)}), {48, 50, 66, 72}},                  // the oldest (60) goes
        {1, with({On(50)}), {48, 50, 60, 72}},                  // the newest (66) goes
        {2, with({On(50)}), {48, 50, 60, 66}},                  // the highest (72) goes
        {3, with({On(50)}), {50, 60, 66, 72}},                  // the lowest (48) goes
        {4, with({Off(48), On(50)}), {50, 60, 66, 72}},         // the released one goes
        {4, with({On(50)}), {48, 50, 66, 72}},                  // none released: slot 0
        {5, with({Off(72), On(72)}), {48, 60, 66, 72}},         // same note re-triggers its voice
        {5, with({Off(66), On(50)}), {48, 50, 60, 72}},         // else the released slot
    };
    for (const SCase& c : cases)
    {
        CLayerRig rig([](SLayerSettings& s) { s.polyphonyChoice = 0; });
        rig.Layer()->GetSettings().stealMode = c.mode;
        rig.Play(c.steps);
        // Compared in sorted order, so the check depends on which note was dropped and not on the
        // slot order a mode leaves behind.
        EXPECT_EQ(rig.SoundingSorted(), c.expected) << "mode " << c.mode;
        EXPECT_LE(rig.Layer()->GetActiveNoteCount(), 4);
    }
}

TEST(NoteAllocation, SameNoteRetriggerKeepsOneSlot)
{
    CLayerRig rig([](SLayerSettings& s) {
        s.polyphonyChoice = 0;
        s.stealMode = 5;
    });
    // No note-off in between: the repeated note must find its own held voice although three slots
    // are still free.
    rig.Play({On(60), On(60), On(60)});
    EXPECT_EQ(rig.Sounding(), std::vector<int>{60});
}

TEST(NoteAllocation, UnisonSlotsStealWhenFull)
{
    CLayerRig rig([](SLayerSettings& s) {
        s.polyphonyChoice = 6; // 16 voices
        s.unisonCount = 7;     // 2 slots of 8 voices
    });
    rig.Play({On(60), On(62), On(64)});
    EXPECT_EQ(rig.Layer()->GetSlotCount(), 2);
    EXPECT_EQ(rig.SoundingSorted(), (std::vector<int>{62, 64}));
    // Stealing takes a slot as a whole. Slot 1 is the newer one, and all eight of its voices must
    // have moved to note 64.
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(rig.Layer()->GetSlot(1)->voices[u]->GetNote(), 64);
}

TEST(NoteAllocation, MonoReturnsToTheLowestHeldNote)
{
    struct SCase
    {
        std::vector<SStep> steps;
        int expected;
    };
    // In the second row 60 wins over 64 although 64 was played first. In the last two rows the
    // released key is not the one sounding, so the voice stays where it is.
    const SCase cases[] = {
        {{On(60), On(64), Off(64)}, 60},
        {{On(64), On(60), On(67), Off(67)}, 60},
        {{On(60), On(64), Off(60)}, 64},
        {{On(60), On(64), On(67), Off(64)}, 67},
    };
    for (const SCase& c : cases)
    {
        CLayerRig rig([](SLayerSettings& s) {
            s.playMode = 1;
            s.legato = 1;
        });
        rig.Play(c.steps);
        ASSERT_EQ(rig.Layer()->GetActiveSlotCount(), 1);
        CComplexMidiSynth* voice = rig.Layer()->GetSlot(0)->voices[0];
        EXPECT_EQ(voice->GetNote(), c.expected);
        // Falling back to another key must leave the voice held; the note-off of the sounding key
        // may not release it.
        EXPECT_EQ(voice->GetVoiceState(), uint32_t(kNoteHeld));
    }
}

TEST(NoteAllocation, MonoReleaseOfTheLastNoteReleasesTheVoice)
{
    CLayerRig rig([](SLayerSettings& s) { s.playMode = 1; });
    // Off(64) only returns the voice to 60, which is still held; Off(60) leaves no key down and
    // starts the release.
    rig.Play({On(60), On(64), Off(64), Off(60)});
    EXPECT_EQ(rig.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteReleased));
    EXPECT_EQ(rig.Layer()->GetActiveNoteCount(), 1);
    // Renders until the release has ended, at most 200 blocks or about 0.29 s at 44100 Hz, so that
    // a voice that never ends fails the checks below instead of hanging the test.
    for (int i = 0; i < 200 && rig.Layer()->GetActiveSlotCount() > 0; ++i)
        rig.Play({{0xF8, 0, 0}});
    EXPECT_EQ(rig.Layer()->GetActiveSlotCount(), 0);
    EXPECT_EQ(rig.Layer()->GetActiveNoteCount(), 0);
}

TEST(NoteAllocation, PerChannelMonoTakesOverFromAnotherChannel)
{
    CLayerRig rig([](SLayerSettings& s) {
        s.playMode = 1;
        s.midiChannel = 17;
    });
    // 0x90 and 0x91 differ only in channel. The second note takes the single slot over, and the
    // voice reports the new zero-based channel, 1.
    rig.Play({{0x90, 60, 100}, {0x91, 64, 100}});
    EXPECT_EQ(rig.Layer()->GetActiveSlotCount(), 1);
    EXPECT_EQ(rig.Layer()->GetSlot(0)->voices[0]->GetNote(), 64);
    EXPECT_EQ(rig.Layer()->GetSlot(0)->voices[0]->GetMidiChannel(), 1);
    // Same channel again: the slot of that channel's note is reused.
    rig.Play({{0x91, 67, 100}});
    EXPECT_EQ(rig.Layer()->GetActiveSlotCount(), 1);
    EXPECT_EQ(rig.Layer()->GetSlot(0)->voices[0]->GetNote(), 67);
}

TEST(NoteAllocation, LegatoKeepsTheGainOfAHeldVoice)
{
    for (int legato : {0, 1, 2})
    {
        CLayerRig rig([](SLayerSettings& s) { s.playMode = 1; });
        rig.Layer()->GetSettings().legato = legato;
        rig.Play({On(60), On(60 + 5)});
        // The pointer stays valid for the third note because the mono layer keeps using the same
        // slot.
        CComplexMidiSynth* voice = rig.Layer()->GetSlot(0)->voices[0];
        // After the second note's block the gain has reached its target either way; the first
        // sub-block of the legato note starts from the previous gain instead of 0.
        rig.Play({On(72)});
        const float gain = voice->GetPreviousGain();
        EXPECT_GT(gain, 0.0f) << legato;
        EXPECT_EQ(voice->GetStateBeforeNoteOn(), uint32_t(kNoteHeld)) << legato;
    }
}

TEST(NoteAllocation, ZonesFilterNotesAndAlternatingFlips)
{
    CLayerRig rig([](SLayerSettings& s) {
        s.keyZoneLow = 48;
        s.keyZoneHigh = 72;
        s.velocityZoneLow = 10;
    });
    const float before = rig.Layer()->GetAlternatingValue();
    // Note 30 lies below the key zone, and note 60 at velocity 5 lies below the velocity zone;
    // either limit alone must keep a note out.
    rig.Play({On(30), On(60, 5)});
    EXPECT_TRUE(rig.Sounding().empty());
    // A note that was filtered out must not flip the alternating value; only an accepted one does,
    // by changing its sign.
    EXPECT_EQ(rig.Layer()->GetAlternatingValue(), before);
    rig.Play({On(60)});
    EXPECT_EQ(rig.Sounding(), std::vector<int>{60});
    EXPECT_EQ(rig.Layer()->GetAlternatingValue(), -before);
}

TEST(NoteAllocation, PressureReachesHeldPolyVoicesOnly)
{
    CLayerRig rig([](SLayerSettings&) {});
    rig.Play({On(60), {0xA0, 60, 127}});
    // The extra block carries the pressure into the voice's source value before it is read.
    rig.Play({{0xF8, 0, 0}});
    EXPECT_GT(*rig.Layer()->GetSlot(0)->voices[0]->GetSourceValue(CComplexMidiSynth::kSourcePolyAftertouch), 0.5f);
    // The same events in a mono layer must leave the source at exactly 0.
    CLayerRig mono([](SLayerSettings& s) { s.playMode = 1; });
    mono.Play({On(60), {0xA0, 60, 127}, {0xF8, 0, 0}});
    EXPECT_EQ(*mono.Layer()->GetSlot(0)->voices[0]->GetSourceValue(CComplexMidiSynth::kSourcePolyAftertouch), 0.0f);
}

TEST(NoteAllocation, MutingAHeldLayerReleasesItsNotes)
{
    CLayerRig rig([](SLayerSettings&) {});
    rig.Play({On(60)});
    // Changed while the note is held; the blocks that follow let the layer notice it and release
    // the voice instead of cutting it.
    rig.Layer()->GetSettings().bypass = 1;
    rig.Play({{0xF8, 0, 0}, {0xF8, 0, 0}});
    EXPECT_EQ(rig.Layer()->GetSlot(0)->voices[0]->GetVoiceState(), uint32_t(kNoteReleased));
}

TEST(NoteAllocation, AllNotesOffAndController123Release)
{
    CLayerRig rig([](SLayerSettings&) {});
    rig.Play({On(60), On(64), {0xB0, 123, 0}, {0xF8, 0, 0}});
    // A voice may have moved on from released by now, so the check is only that none is still
    // held.
    for (int k = 0; k < rig.Layer()->GetActiveSlotCount(); ++k)
        EXPECT_NE(rig.Layer()->GetSlot(k)->voices[0]->GetVoiceState(), uint32_t(kNoteHeld));
}

TEST(NoteAllocation, VoiceCheckWindowAndControllerCopies)
{
    CMidiSynthPlugin fast(nullptr, 96000, 0);
    // The window doubles with the rate, so 4096 frames at 96 kHz and 2048 at 48 kHz both last
    // about 42.7 ms.
    EXPECT_EQ(fast.GetLayer(0)->GetVoice(0)->GetCheckWindow(), 4096);
    CMidiSynthPlugin normal(nullptr, 48000, 0);
    EXPECT_EQ(normal.GetLayer(0)->GetVoice(0)->GetCheckWindow(), 2048);

    // Channel mode 17: a voice on channel 3 adds channel 1's value (capped at 1); one on
    // channel 1 reads its own channel only.
    CLayerRig rig([](SLayerSettings& s) { s.midiChannel = 17; });
    // Both controller values are sent before the notes. 0xB2 and 0x92 address channel 3, which the
    // voice reports as 2.
    rig.Play({{0xB0, 1, 100}, {0xB2, 1, 50}, {0x92, 60, 100}, {0x90, 64, 100}, {0xF8, 0, 0}});
    CComplexMidiSynth* onThree = nullptr;
    CComplexMidiSynth* onOne = nullptr;
    for (int k = 0; k < rig.Layer()->GetActiveSlotCount(); ++k)
    {
        CComplexMidiSynth* v = rig.Layer()->GetSlot(k)->voices[0];
        (v->GetMidiChannel() == 2 ? onThree : onOne) = v;
    }
    ASSERT_TRUE(onThree && onOne);
    EXPECT_FLOAT_EQ(onThree->GetControllerCopy(2), 1.0f); // CC1: (100 + 50) x 128 / 16256, capped
    // 100 x 128 / 16256 is about 0.787. Channel 3's 50 must not appear in it, while the other
    // voice's sum of 1.18 is capped at 1.
    EXPECT_NEAR(onOne->GetControllerCopy(2), 100.0f * 128.0f / static_cast<float>(kParameterFullScale), 1e-5f);
}
