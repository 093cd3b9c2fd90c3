// The second-generation modulation-source and arpeggiator nodes: which LFOs convert to layer LFOs,
// the take-over of voice and global LFOs by layer LFOs and sequencers, and the corrections of
// older versions of the arpeggiator and the sequencer.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <utility>

#include "content/VL2ArpeggiatorChunkInstance.h"
#include "content/VL2LFOChunkInstance.h"
#include "content/VL2SequencerChunkInstance.h"
#include "content/VL2SynthLFOChunkInstance.h"
#include "content/VL2VoiceLFOChunkInstance.h"
#include "content/tests/VL2NodeFixture.h"
#include "presettree/ResourceParameter.h"

using vl2test::LegacyNodeTest;
using vl2test::Position;

namespace
{
// 127 << 7, the largest step of a seven-bit range in its stored form; both take-overs set "gt" to
// it.
constexpr int32_t kFull = 16256;

class VL2SourceTest : public LegacyNodeTest
{
protected:
    // A voice or global LFO with distinct values in every key the take-overs read.
    CChunkInstance* MakeSource(bool voice, int shape, int32_t triggerFlag)
    {
        CChunkInstance* s = voice ? static_cast<CChunkInstance*>(Make<CVL2VoiceLFOChunkInstance>("Voice LFO", "v1"))
                                  : static_cast<CChunkInstance*>(Make<CVL2SynthLFOChunkInstance>("Synth LFO", "s1"));
        // Parameter i gets 1000 + 7 * i, so no two share a value and a copy from the wrong key is
        // noticed. Resource parameters are left out. The named keys are set after the loop, which
        // would otherwise overwrite them.
        for (int i = 0; i < s->GetParameterCount(); ++i)
            if (!dynamic_cast<CResourceParameter*>(s->GetParameter(i)))
                s->GetParameter(i)->SetPendingValue(1000 + 7 * i);
        SetStep(s, "wt", shape);
        SetPending(s, voice ? "rf" : "trig", triggerFlag);
        SetPending(s, "w1", 5);
        SetPending(s, "w2", 6);
        return s;
    }
};
}  // namespace

TEST_F(VL2SourceTest, OnlyTheTwoStepShapesNeedASequencer)
{
    for (int shape : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 100})
    {
        auto* voice = Make<CVL2VoiceLFOChunkInstance>("Voice LFO");
        auto* global = Make<CVL2SynthLFOChunkInstance>("Synth LFO");
        SetStep(voice, "wt", shape);
        SetStep(global, "wt", shape);
        const bool expected = shape != 4 && shape != 5;
        EXPECT_EQ(expected, voice->ConvertsToLFO()) << shape;
        EXPECT_EQ(expected, global->ConvertsToLFO()) << shape;
        global->Release();
        voice->Release();
    }
}

TEST_F(VL2SourceTest, LayerLfoTakesOverVoiceAndGlobalLfos)
{
    const struct
    {
        // The expected trigger step combines source and flag: a global LFO gives 0, or 1 with a
        // nonzero flag, and a voice LFO 2, or 3. Shapes 0 to 3 arrive as the number in "w1" with
        // "st" at 0. Shape 6 sets "st" to 1 and takes the source's own "w1" and "w2". Shapes 4 and
        // 5 are refused, and 7 and -2 are taken with "w1" and "st" untouched.
        bool voice;
        int shape;
        int32_t triggerFlag;
        bool taken;
        int32_t w1;  // -1: as before
        int32_t stStep;  // -1: as before
        int32_t trStep;
    } cases[] = {
        {true, 2, 0, true, 2, 0, 2},   {true, 0, 5, true, 0, 0, 3},    {true, 3, 0, true, 3, 0, 2},
        {false, 1, 0, true, 1, 0, 0},  {false, 3, 128, true, 3, 0, 1}, {true, 6, 0, true, -1, 1, 2},
        {false, 6, 1, true, -1, 1, 1}, {true, 4, 0, false, -1, -1, -1}, {false, 5, 0, false, -1, -1, -1},
        {true, 7, 0, true, -1, -1, 2}, {false, -2, 0, true, -1, -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.voice ? "voice" : "global") + " shape " + std::to_string(c.shape));
        CChunkInstance* source = MakeSource(c.voice, c.shape, c.triggerFlag);
        auto* lfo = Make<CVL2LFOChunkInstance>("LFO", "l1");
        // The target starts with values no case produces, so that "as before" can be told from a
        // written value: "st" at 5 stays 640, while the take-over writes 0 or 128.
        SetPending(lfo, "w1", 9);
        SetStep(lfo, "st", 5);
        SetStep(lfo, "tr", 6);
        SetPending(lfo, "gt", 77);
        SetPending(lfo, "fq", 55);
        EXPECT_EQ(c.taken, lfo->CopyFrom(source));
        if (!c.taken)
        {
            EXPECT_EQ(9, Pending(lfo, "w1"));
            EXPECT_EQ(5 << 7, Pending(lfo, "st"));
            EXPECT_EQ(6 << 7, Pending(lfo, "tr"));
            EXPECT_EQ(77, Pending(lfo, "gt"));
            EXPECT_EQ(55, Pending(lfo, "fq"));
        }
        else
        {
            if (c.shape == 6)
            {
                EXPECT_EQ(Pending(source, "w1"), Pending(lfo, "w1"));
                EXPECT_EQ(Pending(source, "w2"), Pending(lfo, "w2"));
            }
            else
            {
                EXPECT_EQ(c.w1 < 0 ? 9 : c.w1, Pending(lfo, "w1"));
            }
            EXPECT_EQ((c.stStep < 0 ? 5 : c.stStep) << 7, Pending(lfo, "st"));
            EXPECT_EQ(c.trStep << 7, Pending(lfo, "tr"));
            EXPECT_EQ(kFull, Pending(lfo, "gt"));
            for (const char* key : {"md", "fq", "vl", "nc", "nv", "wi", "n1", "bd", "sh", "sm", "bm", "b3", "dt", "at",
                                    "as", "rt", "rs", "ph"})
                EXPECT_EQ(Pending(source, key), Pending(lfo, key)) << key;
        }
        lfo->Release();
        source->Release();
    }
}

// A source of the node's own class is copied key by key: "st" arrives as 128, the value it had,
// instead of being worked out from a shape. A null source is refused.
TEST_F(VL2SourceTest, LayerLfoLeavesOtherNodesToTheBase)
{
    auto* from = Make<CVL2LFOChunkInstance>("LFO", "l1");
    auto* to = Make<CVL2LFOChunkInstance>("LFO", "l2");
    SetPending(from, "fq", 4321);
    SetStep(from, "st", 1);
    EXPECT_TRUE(to->CopyFrom(from));
    EXPECT_EQ(4321, Pending(to, "fq"));
    EXPECT_EQ(1 << 7, Pending(to, "st"));
    EXPECT_FALSE(to->CopyFrom(nullptr));
    to->Release();
    from->Release();
}

// The sequencer take-over written from its steps; the glide target of a step past the source's
// 32 steps, or a loop start outside them, is the loop start when it names a step, else step 0.
static int ExpectedGlideSource(int i, int last, int loop)
{
    // For last 8 and loop 2, step 7 reads step 8, and step 8 reads step 2, because 9 is past the
    // last. For last 40 and loop 50, step 31 asks for step 32, which is not past the last but
    // outside the 32 steps; 50 is outside too, so step 0 is read.
    int j = i + 1 <= last ? i + 1 : loop;
    if (j < 0 || j > 31)
        j = loop >= 0 && loop <= 31 ? loop : 0;
    return j;
}

TEST_F(VL2SourceTest, SequencerTakesOverStepShapedLfos)
{
    const struct
    {
        bool voice;
        int shape;
        int last, loop;
        bool taken;
    } cases[] = {
        {true, 4, 8, 2, true},     // steps hold: every glide 0
        {false, 5, 8, 2, true},    // step 7 glides to 8, step 8 back to the loop start 2
        {true, 5, 32, 3, true},    // the last step glides to the loop start
        {false, 7, 40, 50, true},  // past the 32 steps and a loop start outside them: step 0
        {true, -1, 0, 31, true},   // every step glides to the loop start
        {false, 9, 31, -4, true},  // a negative loop start reads step 0
        {true, 0, 8, 2, false},  {true, 3, 8, 2, false}, {false, 6, 8, 2, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.voice ? "voice" : "global") + " shape " + std::to_string(c.shape) + " last " +
                     std::to_string(c.last) + " loop " + std::to_string(c.loop));
        CChunkInstance* source = MakeSource(c.voice, c.shape, 0);
        SetStep(source, "ns", c.last);
        SetStep(source, "ls", c.loop);
        auto* seq = Make<CVL2SequencerChunkInstance>("Sequencer", "s1");
        // Known numbers in the parameters let a refused copy be checked in full. The loop skips
        // resource parameters, so "0w" gets its 3 by hand; otherwise its clearing to 0 might not
        // show.
        for (int i = 0; i < seq->GetParameterCount(); ++i)
            if (!dynamic_cast<CResourceParameter*>(seq->GetParameter(i)))
                seq->GetParameter(i)->SetPendingValue(500 + i);
        SetPending(seq, "0w", 3);
        // Read before the copy, since a global source must leave the lengths as they were.
        int32_t lengths[32];
        for (int i = 0; i < 32; ++i)
            lengths[i] = Pending(seq, Position(i) + "l");
        EXPECT_EQ(c.taken, seq->CopyFrom(source));
        if (!c.taken)
        {
            for (int i = 0; i < seq->GetParameterCount(); ++i)
            {
                if (!dynamic_cast<CResourceParameter*>(seq->GetParameter(i)))
                {
                    EXPECT_EQ(500 + i, seq->GetParameter(i)->GetPendingValue()) << seq->GetParameter(i)->GetId();
                }
            }
            seq->Release();
            source->Release();
            continue;
        }
        // MakeSource was given flag 0, so the trigger step is 2 for a voice LFO and 0 for a global
        // one, the same rule as in the layer LFO. Unlike there, "wi" and "n1" are cleared instead
        // of copied.
        EXPECT_EQ((c.voice ? 2 : 0) << 7, Pending(seq, "tr"));
        EXPECT_EQ(0, Pending(seq, "wi"));
        EXPECT_EQ(0, Pending(seq, "n1"));
        EXPECT_EQ(kFull, Pending(seq, "gt"));
        for (const char* key :
             {"md", "fq", "vl", "nc", "nv", "bd", "sm", "bm", "b3", "dt", "at", "as", "rt", "rs", "ns", "ls", "dc"})
            EXPECT_EQ(Pending(source, key), Pending(seq, key)) << key;
        for (int i = 0; i < 32; ++i)
        {
            const std::string p = Position(i);
            EXPECT_EQ(Pending(source, p + "v"), Pending(seq, p + "v")) << i;
            // Shape 4 holds its steps, so no step glides. For the other shapes taken, the glide of
            // a step is the value of the step that follows in play order, as ExpectedGlideSource
            // finds it.
            const int32_t glide =
                c.shape == 4 ? 0 : Pending(source, Position(ExpectedGlideSource(i, c.last, c.loop)) + "v");
            EXPECT_EQ(glide, Pending(seq, p + "f")) << i;
            EXPECT_EQ(Pending(source, p + "s"), Pending(seq, p + "s")) << i;
            EXPECT_EQ(0, Pending(seq, p + "w")) << i;
            // Only a voice LFO clears the step lengths.
            EXPECT_EQ(c.voice ? 0 : lengths[i], Pending(seq, p + "l")) << i;
        }
        seq->Release();
        source->Release();
    }
}

TEST_F(VL2SourceTest, SequencerGlidesFollowTheWorkedCase)
{
    // Global LFO with 8 steps looping from step 2: step 7 glides to step 8, step 8 to step 2.
    CChunkInstance* source = MakeSource(false, 5, 0);
    SetStep(source, "ns", 8);
    SetStep(source, "ls", 2);
    // Two values that MakeSource gives to no parameter, so the test can name the expected glides
    // without using the helper above.
    SetPending(source, "8v", 1111);
    SetPending(source, "2v", 2222);
    auto* seq = Make<CVL2SequencerChunkInstance>("Sequencer", "s1");
    ASSERT_TRUE(seq->CopyFrom(source));
    EXPECT_EQ(1111, Pending(seq, "7f"));
    EXPECT_EQ(2222, Pending(seq, "8f"));
    seq->Release();
    source->Release();
}

TEST_F(VL2SourceTest, SequencerUpgradeClearsSmoothnessOfVersion61Only)
{
    // Only the first entry spells out std::pair; the type is deduced from it and the others are
    // converted to it. Version 61 is tried with both its neighbours, since an upgrade that clears
    // below a limit would also pass at 61 alone.
    for (const auto& [version, expected] : {std::pair{60, 999}, {61, 0}, {62, 999}, {71, 999}})
    {
        auto* seq = Make<CVL2SequencerChunkInstance>("Sequencer");
        SetPending(seq, "n1", 999);
        seq->UpgradeFromVersion(version);
        EXPECT_EQ(expected, Pending(seq, "n1")) << version;
        seq->Release();
    }
}

TEST_F(VL2SourceTest, ArpeggiatorUpgradeMovesStepCountNotesAndBeats)
{
    // Step count 16 doubles below 31.
    for (const auto& [version, before, after] : {std::tuple{30, 16, 32}, {30, 8, 8}, {31, 16, 16}})
    {
        auto* arp = Make<CVL2ArpeggiatorChunkInstance>("Arpeggiator");
        SetStep(arp, "ns", before);
        arp->UpgradeFromVersion(version);
        EXPECT_EQ(after << 7, Pending(arp, "ns")) << version << " " << before;
        arp->Release();
    }

    // Notes up to 53: the note moves up by 25 (notes from 25 count as 24), each later note above 0
    // moves up by the new note.
    const struct
    {
        int version;
        // Four step values before and after. In the first case n goes from 3 to 28 and m from 2 to
        // 2 + 28 = 30, while p at 0 and q at -1 stay. In the second, 40 counts as 24 and gives 49,
        // so m becomes 50 and p 54. A negative note moves as well: -3 gives 22, and m becomes 24.
        // Version 54 changes nothing.
        int n, m, p, q;
        int nAfter, mAfter, pAfter, qAfter;
    } cases[] = {
        {53, 3, 2, 0, -1, 28, 30, 0, -1},  {53, 40, 1, 5, 0, 49, 50, 54, 0}, {53, 24, 0, 0, 3, 49, 0, 0, 52},
        {53, 25, 0, 0, 0, 49, 0, 0, 0},    {30, 0, 1, 1, 1, 25, 26, 26, 26}, {54, 3, 2, 0, 0, 3, 2, 0, 0},
        {53, -3, 2, 0, 0, 22, 24, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.version) + " note " + std::to_string(c.n));
        auto* arp = Make<CVL2ArpeggiatorChunkInstance>("Arpeggiator");
        for (int i = 0; i < 32; ++i)
        {
            const std::string s = Position(i);
            SetStep(arp, s + "n", c.n);
            SetStep(arp, s + "m", c.m);
            SetStep(arp, s + "p", c.p);
            SetStep(arp, s + "q", c.q);
            // 77 shows whether the beats were rewritten: up to version 53 they get the pattern 1,
            // 1, 2, 1 repeated over the 32 steps, so steps 2, 6 and 10 get 2.
            SetPending(arp, s + "b", 77);
        }
        arp->UpgradeFromVersion(c.version);
        static const int32_t kBeats[4] = {1, 1, 2, 1};
        for (int i = 0; i < 32; ++i)
        {
            const std::string s = Position(i);
            EXPECT_EQ(c.nAfter << 7, Pending(arp, s + "n")) << i;
            EXPECT_EQ(c.mAfter << 7, Pending(arp, s + "m")) << i;
            EXPECT_EQ(c.pAfter << 7, Pending(arp, s + "p")) << i;
            EXPECT_EQ(c.qAfter << 7, Pending(arp, s + "q")) << i;
            // Beats are plain numbers, not steps.
            EXPECT_EQ(c.version <= 53 ? kBeats[i % 4] : 77, Pending(arp, s + "b")) << i;
        }
        arp->Release();
    }
}

TEST_F(VL2SourceTest, ArpeggiatorUpgradeStaysInRangeForExtremeValues)
{
    auto* arp = Make<CVL2ArpeggiatorChunkInstance>("Arpeggiator");
    // INT32_MAX holds step 16777215. As the note "0n" it counts as 24 and ends at 49, but the
    // later note "0m" would pass the largest storable step, so it must stop at 16777215 << 7,
    // which is 2147483520.
    SetPending(arp, "0n", INT32_MAX);
    SetPending(arp, "0m", INT32_MAX);
    SetPending(arp, "1n", INT32_MIN);
    SetPending(arp, "2p", INT32_MAX - 100);
    arp->UpgradeFromVersion(20);
    EXPECT_EQ(49 << 7, Pending(arp, "0n"));
    // The largest step that still fits the stored value.
    EXPECT_EQ((INT32_MAX >> 7) << 7, Pending(arp, "0m"));
    EXPECT_EQ((INT32_MAX >> 7) << 7, Pending(arp, "2p"));
    // The lowest step plus 25 is still far below 0; a wrapped sum or shift could come out
    // positive.
    EXPECT_LT(Pending(arp, "1n"), 0);
    arp->Release();
}
