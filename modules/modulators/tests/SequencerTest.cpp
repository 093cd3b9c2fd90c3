// The step sequencer at the head of a layer's intake: note rows and octaves, pattern choice by
// key, master-sequence forcing, "sp" and "pm", drum-map and drum-part modes, scale lock, bypass
// with its trigger key and root note, the preview duration, and the faults it guards against.
#include "modules/modulators/tests/NoteStageFixture.h"

#include "engine/Tuning.h"
#include "samples/Scale.h"

using namespace notestagetest;

namespace
{
constexpr int64_t kStep = 6000; // 1/16 at 120 BPM, 48 kHz

class SequencerTest : public NoteStageTest
{
protected:
    // The note numbers of each step's note-ons, step by step.
    static std::vector<std::vector<int>> Chords(const std::vector<SEvent>& events)
    {
        std::vector<std::vector<int>> chords;
        int64_t last = -1;
        for (const SEvent& e : NoteOns(events))
        {
            if (e.time != last)
                chords.emplace_back();
            chords.back().push_back(e.note);
            last = e.time;
        }
        return chords;
    }
    int Blocks(int steps) const { return int(steps * kStep / blockLength) + 1; }
    CParameter* Master(const char* key) const { return root->FindChild("MSA")->FindParameter(key); }
};

TEST_F(SequencerTest, RowsAndOctaves)
{
    struct SCase
    {
        const char* name;
        std::vector<std::pair<char, int>> rows;
        int octaves;
        std::vector<std::vector<int>> expected;
    };
    const std::vector<SCase> cases = {
        {"root and fifth, one octave", {{'n', 25}, {'p', 32}}, 1, {{60, 67}, {72, 79}, {60, 67}}},
        {"one row off, one at +3", {{'m', 28}}, 0, {{63}, {63}, {63}}},
        {"six rows", {{'n', 25}, {'m', 26}, {'p', 27}, {'q', 28}, {'r', 29}, {'u', 30}}, 0,
         {{60, 61, 62, 63, 64, 65}, {60, 61, 62, 63, 64, 65}, {60, 61, 62, 63, 64, 65}}},
        {"clamped at the top", {{'n', 125}}, 1, {{127}, {127}, {127}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlainSeq(0, c.octaves, 1);
        for (auto [row, value] : c.rows)
            Row(0, 0, row, value);
        const auto out = Run({On(0, 60), Off(3 * kStep - 10, 60)}, Blocks(3));
        EXPECT_EQ(c.expected, Chords(out));
    }
}

TEST_F(SequencerTest, StepTimesGateAndRelease)
{
    PlainSeq(0, 0, 4);
    Row(0, 0, 'n', 25);
    Row(0, 1, 'n', 27);
    // Releasing one of two keys ends the sounding notes at once; the other keeps the pattern running.
    const auto out = Run({On(100, 60, 127), On(200, 62, 127), Off(kStep + 1000, 62), Off(3 * kStep + 50, 60)},
                         Blocks(4));
    const std::vector<SEvent> expected = {
        On(100, 60, 127), SEvent{100 + 3000, 0x80, 60, 127}, On(100 + kStep, 62, 127), Off(kStep + 1000, 62),
    };
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(expected[0], out[0]);
    EXPECT_EQ(expected[1], out[1]);
    EXPECT_EQ(expected[2], out[2]);
    EXPECT_EQ(expected[3], out[3]);
    EXPECT_EQ(0, Seq()->GetHeldCount());
    EXPECT_EQ(-1, Seq()->GetSelectedPattern());
}

TEST_F(SequencerTest, PatternsChosenByKeyRange)
{
    PlainSeq(0, 0, 1, 2);
    SetStep(SeqPattern(0)->FindParameter("sn"), 36);
    SetStep(SeqPattern(0)->FindParameter("en"), 47);
    SetStep(SeqPattern(1)->FindParameter("sn"), 48);
    SetStep(SeqPattern(1)->FindParameter("en"), 59);
    Row(0, 0, 'n', 25);
    Row(1, 0, 'n', 37);
    struct SCase
    {
        int key;
        int pattern;
        std::vector<int> notes;
    };
    for (const SCase& c : std::vector<SCase>{{40, 0, {40}}, {50, 1, {62}}, {70, -1, {}}})
    {
        SCOPED_TRACE(c.key);
        const auto first = Run({On(0, c.key)}, 1);
        EXPECT_EQ(c.pattern, Seq()->GetSelectedPattern());
        EXPECT_EQ(c.pattern, seqNode->FindParameter("cs")->GetValue());
        EXPECT_EQ(c.notes, Notes(first));
        Run({Off(0, c.key)}, 1);
    }
    // An excluded pattern ("bp" on) is no candidate.
    SetStep(SeqPattern(1)->FindParameter("bp"), 1);
    EXPECT_TRUE(Notes(Run({On(0, 50)}, 1)).empty());
}

TEST_F(SequencerTest, MasterSequenceForcesAPattern)
{
    PlainSeq(0, 0, 1, 2);
    Row(0, 0, 'n', 25);
    Row(1, 0, 'n', 30);
    SetRaw(Master("mi"), 0);
    SetRaw(Master("cs"), 2);
    EXPECT_EQ((std::vector<int>{65}), Notes(Run({On(0, 60), Off(kStep - 10, 60)}, Blocks(1))));
    EXPECT_EQ(1, Seq()->GetCandidateCount());
    // Ignored by the switch: key ranges decide (both match; "sp" 0 takes the first).
    SetStep(Master("mi"), 1);
    EXPECT_EQ((std::vector<int>{60}), Notes(Run({On(0, 60), Off(100, 60)}, 1)));
    // A pattern number past this layer's patterns names none: the key is dropped.
    SetStep(Master("mi"), 0);
    SetRaw(Master("cs"), 7);
    EXPECT_TRUE(Run({On(0, 60)}, 2).empty());
    EXPECT_EQ(-1, Seq()->GetSelectedPattern());
}

// The current pattern "cs" is saved with the node: a reset (as after a preset load) and blocks
// without keys leave a restored value alone, so restoring and saving gives the same bytes; a
// played pattern that ends writes -1.
TEST_F(SequencerTest, RestoredCurrentPatternSavesAsRestored)
{
    PlainSeq(0, 0, 1, 2);
    Row(0, 0, 'n', 25);
    Row(1, 0, 'n', 26);
    CParameter* cs = seqNode->FindParameter("cs");
    for (int stored : {1, 0, -1})
    {
        SCOPED_TRACE(stored);
        cs->SetIntValue(stored);  // as the step engine writes it
        const std::vector<uint8_t> saved = Save();
        ASSERT_FALSE(saved.empty());
        ASSERT_EQ(0, Load(saved));
        ASSERT_EQ(seqNode, Layer()->GetSequencer()) << "the load reads into the same node";
        cs = seqNode->FindParameter("cs");
        layer->StartPlayback(true);
        Run({}, 3);
        EXPECT_EQ(stored, cs->GetValue());
        EXPECT_EQ(saved, Save());
    }
    // Playing selects a pattern; its end with the last key writes -1.
    Run({On(0, 60)}, 1);
    EXPECT_EQ(0, cs->GetValue());
    Run({Off(0, 60)}, 1);
    Run({}, 1);
    EXPECT_EQ(-1, cs->GetValue());
}

TEST_F(SequencerTest, StartAndNextPatternRules)
{
    PlainSeq(0, 0, 1, 3);
    for (int p = 0; p < 3; ++p)
        Row(p, 0, 'n', 25 + p);
    struct SCase
    {
        const char* name;
        int sp, pm;
        std::vector<SEvent> in;
        std::vector<int> notes;
    };
    const std::vector<SCase> cases = {
        {"first, same", 0, 0, {On(0, 60)}, {60, 60, 60}},
        {"first, next", 0, 1, {On(0, 60)}, {60, 61, 62, 60}},
        {"next per phrase", 1, 0, {On(0, 60), Off(100, 60), On(kStep, 60), Off(kStep + 100, 60), On(2 * kStep, 60)},
         {60, 61, 62}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Seq()->Reset();
        Seq("sp", c.sp);
        Seq("pm", c.pm);
        auto notes = Notes(Run(c.in, Blocks(int(c.notes.size()) - 1)));
        notes.resize(std::min(notes.size(), c.notes.size()));
        EXPECT_EQ(c.notes, notes);
        Run({Off(0, 60)}, 1);
    }
    // Random choices stay among the candidates.
    Seq("sp", 2);
    Seq("pm", 2);
    for (int n : Notes(Run({On(0, 60)}, Blocks(12))))
        EXPECT_TRUE(n >= 60 && n <= 62) << n;
}

TEST_F(SequencerTest, DrumMapAndDrumPartModes)
{
    SDrumMap map;
    map.count = 16;
    for (int j = 0; j < 16; ++j)
        map.entryNotes[j] = 36 + j;
    PlainSeq(2, 0, 1);
    SetRaw(StepKey(SeqPattern(), 0, 'b'), (1 << 0) | (1 << 3) | (1 << 13) | (1 << 14) | (1 << 15));
    Seq()->SetDrumMap(&map);
    // Hits past the 14th entry are ignored.
    EXPECT_EQ((std::vector<int>{36, 39, 49}), Notes(Run({On(0, 60), Off(100, 60)}, 1)));
    // No drum map installed: no notes (and nothing read through a null map).
    Seq()->SetDrumMap(nullptr);
    EXPECT_TRUE(Notes(Run({On(0, 60), Off(100, 60)}, 1)).empty());
    // Drum part: the key alone, or the root override, whatever the rows hold.
    PlainSeq(3, 0, 1);
    Row(0, 0, 'm', 40);
    EXPECT_EQ((std::vector<int>{60}), Notes(Run({On(0, 60), Off(100, 60)}, 1)));
    Seq("rn", 15);
    EXPECT_EQ((std::vector<int>{38}), Notes(Run({On(0, 60), Off(100, 60)}, 1)));
}

TEST_F(SequencerTest, ScaleLockMovesNotesOntoTheScale)
{
    const float cents[] = {0.0f, 200.0f, 400.0f, 500.0f, 700.0f, 900.0f, 1100.0f, 1200.0f};
    CScale major("Major", nullptr, "", 7, cents, 0, nullptr, 0);
    PlainSeq(0, 0, 1);
    Row(0, 0, 'n', 25); // the key
    Row(0, 0, 'm', 26); // a semitone up
    Row(0, 0, 'p', 23); // two below
    Seq("ls", 1);
    Seq()->SetLockScale(&major, 62); // D major
    const auto out = Run({On(0, 61), Off(kStep - 10, 61)}, Blocks(1));
    // C#, D, B below: 61 stays, 62 stays, 59 stays; then the note-offs carry the same numbers.
    EXPECT_EQ((std::vector<int>{61, 62, 59}), Notes(out));
    const auto out2 = Run({On(0, 60), Off(100, 60)}, 1);
    // C (below the root D: semitone 10) -> B; C# -> C#; A# -> A.
    EXPECT_EQ((std::vector<int>{59, 61, 57}), Notes(out2));
    for (const SEvent& e : out2)
    {
        if ((e.status & 0xF0) != 0x80)
            continue;
        EXPECT_TRUE(e.note == 59 || e.note == 61 || e.note == 57) << e.note;
    }
    Seq("ls", 0);
    EXPECT_EQ((std::vector<int>{60, 61, 58}), Notes(Run({On(0, 60), Off(100, 60)}, 1)));
}

TEST_F(SequencerTest, BypassWithTriggerKeyAndRootNote)
{
    Seq("bp", 1);
    Seq("cn", 13);
    Seq("rn", 15);
    const auto out = Run({On(0, 36), On(5, 40), SEvent{6, 0xB0, 1, 64}, Off(10, 36), Off(12, 40)}, 1);
    const std::vector<SEvent> expected = {On(0, 38), SEvent{6, 0xB0, 1, 64}, Off(10, 38)};
    EXPECT_EQ(expected, out);
    Seq("cn", 0);
    Seq("rn", 0);
    EXPECT_EQ((std::vector<SEvent>{On(0, 40), Off(5, 40)}), Run({On(0, 40), Off(5, 40)}, 1));
}

TEST_F(SequencerTest, BypassInEndsNotesAndOutResets)
{
    PlainSeq(0, 0, 1);
    Row(0, 0, 'n', 25);
    EXPECT_EQ(1u, NoteOns(Run({On(0, 60)}, 1)).size());
    Seq("bp", 1);
    const auto out = Run({}, 1);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(Off(0, 60), out[0]);
    Seq("bp", 0);
    EXPECT_TRUE(Run({}, Blocks(2)).empty());
    EXPECT_EQ(0, Seq()->GetHeldCount());
}

TEST_F(SequencerTest, PreviewDuration)
{
    PlainSeq(0, 0, 4, 2);
    SetStep(SeqPattern(1)->FindParameter("ns"), 1); // pattern 1: two steps, of 1 and 4 slots
    SetStep(StepKey(SeqPattern(1), 1, 'l'), 6);
    SetStep(SeqPattern(0)->FindParameter("sn"), 100);
    // After a reset there are no candidates: nothing is selected, nothing read.
    Seq()->Reset();
    EXPECT_EQ(0.0f, Seq()->GetPatternDuration());
    EXPECT_EQ(-1, Seq()->GetSelectedPattern());
    // While key 60 plays pattern 1: its own two steps at the node's rate.
    Run({On(0, 60)}, 1);
    ASSERT_EQ(1, Seq()->GetSelectedPattern());
    EXPECT_NEAR(5.0 * kStep / kRate, Seq()->GetPatternDuration(), 1e-6);
}

TEST_F(SequencerTest, DeletedPatternIsNotReadAgain)
{
    PlainSeq(0, 0, 1, 2);
    SetStep(SeqPattern(0)->FindParameter("sn"), 100);
    Row(1, 0, 'n', 25);
    Run({On(0, 60)}, 1);
    ASSERT_EQ(1, Seq()->GetSelectedPattern());
    // A preset load shrinks the collection while the key is held: the selection goes, no step plays.
    seqNode->GetPatterns()->SetItemCount(1, false, false);
    EXPECT_TRUE(NoteOns(Run({}, Blocks(2))).empty());
    EXPECT_EQ(-1, Seq()->GetSelectedPattern());
    // No patterns at all: events pass as if bypassed.
    seqNode->GetPatterns()->SetItemCount(0, false, false);
    // (The held key's last notes end first, as on any switch into bypass.)
    EXPECT_EQ((std::vector<SEvent>{Off(0, 60), On(5, 64)}), Run({On(5, 64)}, 1));
}

TEST_F(SequencerTest, OutOfRangeIndexesAndCounts)
{
    PlainSeq(0, 0, 1);
    Row(0, 0, 'n', 25);
    Seq("bt", 50);                                   // past the table: the shortest step (1000 samples)
    SetStep(seqNode->FindParameter("ns"), -3);       // a negative count plays one step
    SetStep(StepKey(SeqPattern(), 0, 'l'), 200);     // past the table: eight slots
    const auto ons = NoteOns(Run({On(0, 60)}, Blocks(3)));
    EXPECT_EQ(1, Seq()->GetStepCount());
    ASSERT_GE(ons.size(), 2u);
    EXPECT_EQ(8000, ons[1].time);
}

TEST_F(SequencerTest, VelocityCurvedOnceThroughBothStages)
{
    instance->GetMasterSettings().velocityCurve = 0.0f;
    const int curved = instance->ApplyVelocityCurve(100);
    ASSERT_NE(100, curved);
    PlainSeq(0, 0, 1);
    Seq("vm", 1);
    Row(0, 0, 'n', 25);
    // The arpeggiator plays what the sequencer made of the key, without a second curve.
    PlainArp(2, 0, 1);
    Arp("vm", 1);
    const auto ons = NoteOns(Run({On(0, 60, 100)}, 1));
    ASSERT_EQ(1u, ons.size());
    EXPECT_EQ(curved, ons[0].velocity);
}

TEST_F(SequencerTest, LongBlocksAtFourTimesOversampling)
{
    // 8192 host frames at 4x: a block of 32768 internal samples, past a 16-bit length.
    SetGeometry(32768, 128);
    PlainSeq(0, 0, 1);
    Row(0, 0, 'n', 25);
    const auto out = Run({On(30000, 60), Off(32000, 60)}, 2);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(On(30000, 60, 127), out[0]);
    EXPECT_EQ(Off(32000, 60), out[1]);
}
}  // namespace
