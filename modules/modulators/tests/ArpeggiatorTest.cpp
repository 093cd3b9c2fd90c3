// The arpeggiator in a layer's intake: modes, octaves, steps, repeats, chances, swing, strum,
// lock-to-beat, bypass, and the faults it guards against (unchecked indexes, negative step
// counts, chord keys past the 16th, a deleted pattern, velocities curved twice).
#include "modules/modulators/tests/NoteStageFixture.h"

#include "engine/MidiSynthEngine.h"
#include "modules/modulators/NoteStage.h"

using namespace notestagetest;

namespace
{
constexpr int64_t kStep = 6000; // 1/16 at 120 BPM, 48 kHz

class ArpeggiatorTest : public NoteStageTest
{
};

struct SModeCase
{
    const char* name;
    int mode;
    int octaves;
    std::vector<int> keys;
    std::vector<int> expected;
};

TEST_F(ArpeggiatorTest, ModesPlayTheirOrder)
{
    const std::vector<SModeCase> cases = {
        {"up, one key, octave wrap", 2, 1, {60}, {60, 72, 60, 72, 60, 72, 60, 72}},
        {"up, triad", 2, 0, {64, 60, 67}, {60, 64, 67, 60, 64, 67, 60, 64}},
        {"up, triad, one octave", 2, 1, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {"down, triad", 3, 0, {60, 64, 67}, {67, 64, 60, 67, 64, 60, 67, 64}},
        {"up-down", 4, 0, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67, 64}},
        {"up-down, repeated ends", 5, 0, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
        {"down-up", 6, 0, {60, 64, 67}, {67, 64, 60, 64, 67, 64, 60, 64}},
        {"down-up, repeated ends", 7, 0, {60, 64, 67}, {67, 64, 60, 60, 64, 67, 67, 64}},
        {"as played", 8, 0, {64, 60, 67}, {64, 60, 67, 64, 60, 67, 64, 60}},
    };
    for (const SModeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Arp()->Reset();
        PlainArp(c.mode, c.octaves, 32);
        std::vector<SEvent> in;
        for (int k : c.keys)
            in.push_back(On(0, k));
        const auto out = Run(in, int(8 * kStep / blockLength) + 1);
        std::vector<int> notes = Notes(out);
        ASSERT_GE(notes.size(), c.expected.size());
        notes.resize(c.expected.size());
        EXPECT_EQ(c.expected, notes);
    }
}

TEST_F(ArpeggiatorTest, StepTimesGateAndWrapRestartNotePosition)
{
    PlainArp(2, 1, 3); // three steps: 60 72 60, then the wrap restarts at octave 0
    const auto out = Run({On(100, 60)}, int(6 * kStep / blockLength) + 1);
    const std::vector<SEvent> expected = {
        On(100, 60, 127),           Off(100 + 3000, 60),        On(100 + kStep, 72, 127),
        Off(100 + kStep + 3000, 72), On(100 + 2 * kStep, 60, 127), Off(100 + 2 * kStep + 3000, 60),
        On(100 + 3 * kStep, 60, 127), Off(100 + 3 * kStep + 3000, 60), On(100 + 4 * kStep, 72, 127),
    };
    ASSERT_GE(out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], out[i]) << i;
}

TEST_F(ArpeggiatorTest, CappedStepCountKeepsTheNotePositionRunning)
{
    PlainArp(2, 1, 3);
    SetStep(ArpPattern()->FindParameter("ns"), 40); // 41 steps asked: 32 play, the position runs on
    const auto out = Run({On(0, 60)}, int(34 * kStep / blockLength) + 1);
    const auto notes = Notes(out);
    ASSERT_GE(notes.size(), 34u);
    EXPECT_EQ(32, Arp()->GetStepCount());
    for (size_t i = 0; i < 34; ++i)
        EXPECT_EQ(i % 2 ? 72 : 60, notes[i]) << i;
}

TEST_F(ArpeggiatorTest, NegativeStepCountPlaysOneStep)
{
    PlainArp(2, 0, 4);
    SetStep(ArpPattern()->FindParameter("ns"), -5);
    const auto out = Run({On(0, 60), On(0, 64)}, int(4 * kStep / blockLength) + 1);
    EXPECT_EQ(1, Arp()->GetStepCount());
    const auto ons = NoteOns(out);
    ASSERT_GE(ons.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(int64_t(i) * kStep, ons[i].time);
    EXPECT_GT(Arp()->GetPatternDuration(), 0.0f);
    EXPECT_EQ(0, Arp()->GetStepIndex());
}

TEST_F(ArpeggiatorTest, OutOfRangeIndexesAreClamped)
{
    // Rate past the table plays the shortest step, length past it the longest, note rule past it "two up".
    PlainArp(2, 0, 2);
    Arp("bt", 90);
    SetStep(StepKey(ArpPattern(), 0, 'l'), 60);
    SetStep(StepKey(ArpPattern(), 1, 'l'), -7);
    const double perStep = 24000.0 / 24.0;
    EXPECT_NEAR((8 + 1) * perStep / kRate, Arp()->GetPatternDuration(), 1e-6);
    const auto out = Run({On(0, 60)}, 20);
    const auto ons = NoteOns(out);
    ASSERT_GE(ons.size(), 2u);
    EXPECT_EQ(int64_t(8 * perStep), ons[1].time);

    PlainArp(0, 0, 2);
    SetStep(StepKey(ArpPattern(), 1, 'd'), 99);
    Arp()->Reset();
    const auto rule = Notes(Run({On(0, 60), On(0, 62), On(0, 64)}, int(2 * kStep / blockLength) + 1));
    ASSERT_GE(rule.size(), 2u);
    EXPECT_EQ(60, rule[0]);
    EXPECT_EQ(64, rule[1]);
}

TEST_F(ArpeggiatorTest, ShortStepRepeats)
{
    PlainArp(2, 0, 2);
    SetStep(StepKey(ArpPattern(), 0, 'l'), 0); // four quarter-length notes, then step 1
    const auto out = Run({On(0, 60), On(0, 64)}, int(2 * kStep / blockLength) + 1);
    const auto ons = NoteOns(out);
    ASSERT_GE(ons.size(), 5u);
    const int64_t q = kStep / 4;
    const std::vector<int64_t> times = {0, q, 2 * q, 3 * q, 4 * q};
    const std::vector<int> notes = {60, 60, 60, 60, 64};
    for (size_t i = 0; i < times.size(); ++i)
    {
        EXPECT_EQ(times[i], ons[i].time) << i;
        EXPECT_EQ(notes[i], ons[i].note) << i;
        EXPECT_EQ(i < 4 ? 0 : 1, ons[i].arpeggiatorStep) << i;
    }
}

TEST_F(ArpeggiatorTest, TriggerAndHoldChances)
{
    PlainArp(2, 0, 2);
    SetUnit(StepKey(ArpPattern(), 1, 't'), 0.0); // step 1 never sounds
    SetUnit(StepKey(ArpPattern(), 0, 'h'), 1.0); // step 0 lasts the whole step
    const auto out = Run({On(0, 60)}, int(4 * kStep / blockLength) + 1);
    std::vector<SEvent> head(out.begin(), out.begin() + 4);
    const std::vector<SEvent> expected = {On(0, 60, 127), Off(kStep, 60), On(2 * kStep, 60, 127), Off(3 * kStep, 60)};
    EXPECT_EQ(expected, head);
}

TEST_F(ArpeggiatorTest, SwingDelaysOddSlots)
{
    PlainArp(2, 0, 4);
    ArpUnit("sw", 0.5);
    const auto ons = NoteOns(Run({On(0, 60)}, int(4 * kStep / blockLength) + 1));
    ASSERT_GE(ons.size(), 4u);
    const int64_t g = int64_t(0.5 * kStep * 0.75);
    EXPECT_EQ(0, ons[0].time);
    EXPECT_EQ(kStep + g, ons[1].time);
    EXPECT_EQ(2 * kStep, ons[2].time);
    EXPECT_EQ(3 * kStep + g, ons[3].time);
}

TEST_F(ArpeggiatorTest, ChordStrumAndOctaveSteps)
{
    PlainArp(1, 1, 1);
    ArpUnit("st", 1.0);
    const auto out = Run({On(0, 60), On(0, 64), On(0, 67)}, int(3 * kStep / blockLength) + 1);
    const auto ons = NoteOns(out);
    ASSERT_GE(ons.size(), 9u);
    const int64_t spacing = kStep / 8;
    const std::vector<int> notes = {60, 64, 67, 72, 76, 79, 60, 64, 67};
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ(notes[i], ons[i].note) << i;
        EXPECT_EQ(int64_t(i / 3) * kStep + int64_t(i % 3) * spacing, ons[i].time) << i;
    }
}

TEST_F(ArpeggiatorTest, ChordKeysPastTheSixteenthShareItsTime)
{
    PlainArp(1, 0, 1);
    SetRaw(arpNode->FindParameter("st"), kParameterFullScale / 8); // 1/64 step apart
    std::vector<SEvent> in;
    for (int k = 0; k < 20; ++k)
        in.push_back(On(0, 40 + k));
    const auto out = Run(in, int(kStep / blockLength));
    const auto ons = NoteOns(out);
    ASSERT_EQ(20u, ons.size());
    const double spacing = kStep / 64.0;
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(int64_t(std::min(k, 15) * spacing), ons[size_t(k)].time) << k;
    for (int k = 16; k < 20; ++k)
        EXPECT_EQ(Arp()->GetChordTime(15), Arp()->GetChordTime(k));
}

TEST_F(ArpeggiatorTest, KeyEdgeCases)
{
    PlainArp(2, 0, 32);
    // A repeated key is dropped; releasing one of two keeps the note; releasing the last ends it at once.
    const auto out = Run({On(0, 60), On(0, 64), On(10, 60), Off(1000, 64), Off(kStep + 500, 60)},
                         int(2 * kStep / blockLength) + 1);
    const std::vector<SEvent> expected = {On(0, 60, 127), Off(3000, 60), On(kStep, 60, 127), Off(kStep + 500, 60)};
    EXPECT_EQ(expected, out);
    EXPECT_EQ(0, Arp()->GetHeldCount());
}

TEST_F(ArpeggiatorTest, VelocityModes)
{
    // Pattern velocity 60 of 127 and the played key's velocity 100, per mode.
    const std::vector<std::pair<int, int>> cases = {{0, 60}, {1, 100}, {2, 127}, {3, 100 * 60 / 127}};
    for (auto [mode, expected] : cases)
    {
        SCOPED_TRACE(mode);
        Arp()->Reset();
        PlainArp(2, 0, 1);
        Arp("vm", mode);
        SetUnit(StepKey(ArpPattern(), 0, 'v'), 60.0 / 127.0);
        const auto ons = NoteOns(Run({On(0, 60, 100), Off(100, 60)}, 1));
        ASSERT_EQ(1u, ons.size());
        EXPECT_EQ(expected, ons[0].velocity);
    }
}

TEST_F(ArpeggiatorTest, VelocityIsCurvedOnceOnTheWay)
{
    // A steep curve: the arpeggiator plays the played velocity as the sequencer passed it, once curved.
    instance->GetMasterSettings().velocityCurve = 0.0f;
    PlainArp(2, 0, 1);
    Arp("vm", 1);
    const int curved = instance->ApplyVelocityCurve(100);
    ASSERT_NE(100, curved);
    const auto ons = NoteOns(Run({On(0, 60, 100)}, 1));
    ASSERT_EQ(1u, ons.size());
    EXPECT_EQ(curved, ons[0].velocity);
    // Bypassed: passed notes carry the same once-curved velocity.
    Arp("bp", 1);
    const auto passed = NoteOns(Run({On(0, 62, 100)}, 1));
    ASSERT_EQ(1u, passed.size());
    EXPECT_EQ(curved, passed[0].velocity);
}

TEST_F(ArpeggiatorTest, BypassInAndOut)
{
    PlainArp(2, 0, 32);
    auto out = Run({On(0, 60)}, 2);
    ASSERT_EQ(1u, NoteOns(out).size());
    // Into bypass: the sounding note ends at the block start, new keys pass straight through.
    Arp("bp", 1);
    out = Run({On(10, 62), SEvent{20, 0xB0, 1, 5}}, 1);
    const std::vector<SEvent> expected = {Off(0, 60), On(10, 62, 100), SEvent{20, 0xB0, 1, 5}};
    EXPECT_EQ(expected, out);
    // Out of bypass: a reset, so keys held from before are not arpeggiated until played again.
    Arp("bp", 0);
    out = Run({}, int(2 * kStep / blockLength));
    EXPECT_TRUE(NoteOns(out).empty());
    EXPECT_EQ(0, Arp()->GetHeldCount());
}

TEST_F(ArpeggiatorTest, NonNoteEventsPassFromTheFirstLayerOnly)
{
    PlainArp(2, 0, 32);
    auto out = Run({SEvent{5, 0xB0, 7, 99}}, 1);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0xB0, out[0].status);
    layer->SetLayerIndex(1);
    out = Run({SEvent{5, 0xB0, 7, 99}}, 1);
    EXPECT_TRUE(out.empty());
}

TEST_F(ArpeggiatorTest, DeletedPatternPassesEventsThrough)
{
    PlainArp(2, 0, 32);
    Run({On(0, 60)}, 1);
    // The editor empties the pattern collection: nothing keeps a pointer to the old pattern.
    arpNode->GetPatterns()->SetItemCount(0, false, false);
    ASSERT_EQ(0, arpNode->GetPatterns()->GetChildCount());
    const auto out = Run({On(10, 64)}, 1);
    const std::vector<SEvent> expected = {Off(0, 60), On(10, 64, 100)};
    EXPECT_EQ(expected, out);
    EXPECT_EQ(0.0f, Arp()->GetPatternDuration());
}

TEST_F(ArpeggiatorTest, LockToBeatDelaysTheFirstStep)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, kRate);
    ASSERT_NE(nullptr, engine);
    struct SCase
    {
        float songPosition;
        int64_t keyTime;
        int64_t firstNote;
    };
    // Song at beat 0.1 (2400 samples into a 6000-sample step): the first note waits for the next step.
    const std::vector<SCase> cases = {{0.1f, 0, 3600}, {0.0f, 0, 0}, {0.0f, 100, 100}, {-1.0f, 300, 300}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.firstNote);
        auto lockedInstance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        lockedInstance->SetTransportInfo(120.0f, c.songPosition, 4, 4);
        engine->SetGlobalSetting(kSettingArpLockToBeat, 1);
        CMidiLayer* locked = new CMidiLayer(0, kRate, Layer(), lockedInstance.get(), engine);
        locked->SetSampleRate(kRate);
        locked->SetBlockSize(512, 32);
        PlainArp(2, 0, 32);
        std::swap(layer, locked);
        const auto ons = NoteOns(Run({On(c.keyTime, 60)}, 10));
        std::swap(layer, locked);
        locked->Release();
        ASSERT_FALSE(ons.empty());
        EXPECT_EQ(c.firstNote, ons[0].time);
    }
    engine->SetGlobalSetting(kSettingArpLockToBeat, 0);
    engine->Release();
    // Counted references never destroy the engine; the tests after this one run without it.
    CMidiSynthEngine::ReleaseInstance();
}

TEST_F(ArpeggiatorTest, SharedTables)
{
    EXPECT_EQ(8.0, notesteps::BeatsPerStep(-3));
    EXPECT_EQ(1.0 / 24.0, notesteps::BeatsPerStep(21));
    EXPECT_EQ(0.75, notesteps::BeatsPerStep(11));
    EXPECT_EQ(8, notesteps::StepLength(99).slots);
    EXPECT_EQ(4, notesteps::StepLength(-1).repeats);
    EXPECT_EQ(9, notesteps::ClampNoteRule(12));
    EXPECT_EQ(1, notesteps::StepCount(-100));
    EXPECT_EQ(32, notesteps::StepCount(31));
    EXPECT_EQ(32, notesteps::StepCount(1000));
    EXPECT_TRUE(notesteps::IsStepCountCapped(32));
    EXPECT_FALSE(notesteps::IsStepCountCapped(31));
    int index = -1, octave = 0;
    notesteps::WrapNotePosition(&index, &octave, 3, 2);
    EXPECT_EQ(2, index);
    EXPECT_EQ(2, octave);
    index = 7;
    octave = 2;
    notesteps::WrapNotePosition(&index, &octave, 3, 2);
    EXPECT_EQ(1, index);
    EXPECT_EQ(1, octave); // 2 -> 0 -> 1
    EXPECT_EQ(127, notesteps::CombineVelocity(2, 100, 60));
    EXPECT_EQ(47, notesteps::CombineVelocity(3, 100, 60));
}
}  // namespace

namespace
{
TEST_F(ArpeggiatorTest, StoredStepCountOfANewPattern)
{
    // A new pattern stores 15 as its unscaled count: sixteen steps.
    Arp("bp", 0);
    Run({}, 1);
    EXPECT_EQ(16, Arp()->GetStepCount());
}
}  // namespace

namespace
{
TEST_F(ArpeggiatorTest, StrumNoteJustBeforeTheGateEndIsEndedByIt)
{
    // The third chord note starts at 1500 and the gate ends at 1519, both in one 128-sample sub-block.
    SetGeometry(512, 128);
    PlainArp(1, 0, 32);
    ArpUnit("st", 1.0);                                  // 750 samples apart
    SetRaw(arpNode->FindParameter("dr"), 4118);          // gate 0.2533: 1519 samples
    const auto out = Run({On(0, 60), On(0, 64), On(0, 67)}, 4);
    const std::vector<SEvent> expected = {On(0, 60, 127),   On(750, 64, 127), On(1500, 67, 127),
                                          Off(1519, 60),    Off(1519, 64),    Off(1519, 67)};
    EXPECT_EQ(expected, out);
}
}  // namespace

namespace
{
TEST_F(ArpeggiatorTest, LongBlocksAtFourTimesOversampling)
{
    // 8192 host frames at 4x: a block of 32768 internal samples, past a 16-bit length.
    SetGeometry(32768, 128);
    PlainArp(2, 0, 32);
    const auto out = Run({On(30000, 60)}, 2);
    const auto ons = NoteOns(out);
    ASSERT_GE(ons.size(), 6u);
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(30000 + int64_t(k) * kStep, ons[k].time) << k;
}
}  // namespace
