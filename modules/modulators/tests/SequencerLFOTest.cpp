// The sequencer LFO against a slow reference written from its steps, bit for bit, its loop,
// repeats, random start and glide, hostile step counts, sub-steps shorter than a block, and
// the earlier-generation import.
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/SequencerLFO.h"
#include "presettree/tests/TreeFixture.h"
#include "foundation/tests/FilesTestSupport.h"
#include "presettree/tests/KeyListNode.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Q = CSequencerLFOChunkInstance;

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and equal NaN
// patterns match.
uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Casting a value outside the int32 range is undefined in C++, so such values, and NaN, for which
// both comparisons fail, give INT32_MIN. The lower bound lets -2147483648.5 through, as it
// truncates to a valid integer.
int32_t Trunc(double x) { return (x > -2147483649.0 && x < 2147483648.0) ? static_cast<int32_t>(x) : INT32_MIN; }
// Raw 16256 is 127 * 128 and stands for 1, so 8128 gives 0.5. Values outside the range are
// clamped.
float Norm(int32_t v) { return std::fmin(std::fmax(static_cast<float>(v) / 16256.0f, 0.0f), 1.0f); }

// Raw settings of one step: v and f are the levels at its start and end and s picks the curve
// between them. The second set is blended in when st is not 0. l counts extra repeats, so 3 means
// four sub-steps.
struct SStep
{
    int32_t v, f, s, v2, f2, s2;
    int l;
};

// The generator written from its steps, before the envelope; its random numbers come from a
// second instance whose generator runs in step with the first.
struct SRefSequencer
{
    CMidiSynthPlugin* rng = nullptr;
    float F = 48000.0f, samplesPerBeat = 24000.0f;
    int B = 32;
    int st = 0, md = 0, sm = 0, bm = 4, b3 = 0, ls = 0, ns = 3;
    int32_t fq = 12000, vl = 16256, dc = 0, nv = 0, n1 = 0, wi = 0, bd = 16256, gt = 16256;
    std::vector<SStep> steps;
    // repeats counts the sub-steps left in the current step, including the one being played.
    int step = 0, repeats = 1;
    // A len of 0 marks that no block has been played since the note began. rp is the random level
    // of the current sub-step and rn the one drawn ahead for the next.
    float len = 0.0f, elapsed = 0.0f, rp = 0.0f, rn = 0.0f, glide = 0.0f, coef = 1.0f, gblocks = 1.0f;
    uint32_t seed = 0;
    float out = 0.0f;

    // The upper bits pick the table entry and the low six the position after it: 12000 gives entry
    // 187 and 32. At 16256 the entry is 254, where the slope is 0, so entry 255 is not read.
    float Hz(int32_t v) const
    {
        const int i = v >> 6;
        const float slope = i < 254 ? (WideRateCurve[i + 1] - WideRateCurve[i]) / 128.0f : 0.0f;
        return WideRateCurve[i] + static_cast<float>(v & 63) * slope;
    }
    // Turns the bit depth into a number of quantising levels by interpolating in a 128-entry
    // table. A v of 9000 lies 40/128 of the way from entry 70 to 71. Both ends return early, which
    // keeps the upper neighbour within the table.
    float Levels(float depth) const
    {
        const int32_t v = Trunc(depth * 16256.0f);
        const float* L = WideBitLevelCurve;
        if (v <= 0)
            return L[0];
        if (v >= 16256)
            return L[127];
        return L[v >> 7] + static_cast<float>(v & 127) * ((L[(v >> 7) + 1] - L[v >> 7]) / 128.0f);
    }
    // Level at position D, from 0 to 1, of a sub-step that runs from l0 to l1. D becomes an 18-bit
    // position: 0.5 gives 131071, which is entry 511 plus 255/256. c blends two neighbouring
    // curves, 2048 raw units apart: 8192 is curve 4 alone, 16256 is curve 7 with 1920/2048 of
    // curve 8.
    static float C(float l0, float l1, float D, int32_t c)
    {
        const int32_t i = Trunc(D * 262143.0f);
        const int e = i >> 8;
        const float fr = static_cast<float>(i & 255) / 256.0f;
        const float* A = EnvelopeCurveSet[c >> 11];
        const float* Bc = EnvelopeCurveSet[(c >> 11) + 1];
        const float a = A[e] + (A[e + 1] - A[e]) * fr, b = Bc[e] + (Bc[e + 1] - Bc[e]) * fr;
        const float va = a * (l1 - l0) + l0, vb = b * (l1 - l0) + l0;
        return va + (vb - va) * static_cast<float>(c & 2047) / 2048.0f;
    }
    // Each call must match one draw in the tested sequencer. One draw too many or too few would
    // shift all later random levels.
    float Random() { return static_cast<float>(rng->NextRandom(0xFFFF)) / 65536.0f; }
    // Draws twice, the current level first and then the next, and starts at step 0, so it stands
    // only for trigger modes that begin there.
    void NoteOn()
    {
        coef = gblocks = 1.0f;
        len = elapsed = 0.0f;
        rp = Random();
        rn = Random();
        step = 0;
        repeats = steps[size_t(step)].l + 1;
        glide = 0.0f;
    }
    // Plays one block in a fixed order: sub-step length, elapsed time, boundary, curve, glide,
    // output. As the comparison is bit for bit, regrouping the arithmetic or changing float to
    // double here can break it.
    void Block()
    {
        const int l = steps[size_t(step)].l;
        const float Lv = Levels(Norm(bd));
        const int32_t gate = Trunc(Norm(gt) * 262143.0f);
        float m = len;
        float t;
        if (sm)
        {
            // Step length in samples, with fq dividing it. At 24000 samples per beat, bm 5, b3 2
            // and fq 16256 give 24000 * 0.5 / 3 = 4000, because fq + 128 is then 16384 and cancels
            // out.
            const double mult2[16] = {16, 8, 4, 2, 1, 0.5, 0.25, 0.125, 1.0 / 16, 1.0 / 32, 1.0 / 64, 1.0 / 128, 1.0 / 128, 1.0 / 128, 1.0 / 128, 1.0 / 128};
            const double mod2[3] = {1.0, 1.5, 1.0 / 3.0};
            t = static_cast<float>(double(samplesPerBeat) * 16384.0 * (double(float(mult2[bm])) * mod2[b3]) / double(fq + 128));
        }
        else
            t = F / Hz(fq);
        // Repeats share the step's time and do not lengthen it: l 3 cuts a step of 4000 samples
        // into four of 1000.
        t = t / static_cast<float>(l + 1);
        len = t;
        // On the first block there is no earlier length, so the new one is used. This avoids a
        // division by 0 below.
        if (m == 0.0f)
            m = t;
        // When the length changes by a sample or more, the elapsed time is scaled to keep the
        // relative position, cut to whole samples: 300 of 1000 becomes 150 of 500. The block is
        // added afterwards, so the first block is already drawn at B samples, not at 0.
        elapsed = float(B) + (std::fabs(t - m) >= 1.0f ? float(Trunc(elapsed * t / m)) : elapsed);
        // Takes off one length at most, so the reference holds for sub-steps at least one block
        // long.
        if (elapsed >= t)
        {
            elapsed -= t;
            if (--repeats == 0)
            {
                // ls is used as it stands, even beyond ns. With ns 2 and ls 7 the order is 0, 1,
                // 2, 7, and then 7 again each time, since 8 is also greater than 2.
                if (++step > ns)
                    step = ls;
                repeats = steps[size_t(step)].l + 1;
            }
            // Happens at every sub-step, repeats included, so each repeat gets its own random
            // level.
            rp = rn;
            rn = Random();
        }
        const float r = Norm(dc);
        // Random depth scales the levels down: depth 0 gives 1 whatever was drawn, full depth
        // gives rp itself, and half depth gives 0.5 + 0.5 * rp.
        const float A = r * rp + (1.0f - r);
        const float D = elapsed / len;
        const int32_t i = Trunc(D * 262143.0f);
        float E = 0.0f;
        // Past the gate the level stays 0 until the next sub-step. Both sides are 18-bit
        // positions, so a gate of 8128 cuts after 131071 and a full gate cuts nothing.
        if (i <= gate)
        {
            const SStep& s = steps[size_t(step)];
            const float E1 = C(Norm(s.v) * A, Norm(s.f) * A, D, s.s);
            // Quantises by truncation: with 4 levels, 0.6 becomes 2.4, then 2, then 0.5.
            if (st == 0)
                E = float(Trunc(E1 * Lv)) / Lv;
            else
            {
                const float E2 = C(Norm(s.v2) * A, Norm(s.f2) * A, D, s.s2);
                const float M = Norm(wi);
                E = float(Trunc((E2 * M + E1 * (1.0f - M)) * Lv)) / Lv;
            }
        }
        // Glide time counted in blocks, as a share of the sub-step. The power is only worked out
        // again when that number changes.
        const float Fs = Norm(n1) * len * (1.0f / float(B));
        if (Fs != gblocks)
        {
            gblocks = Fs;
            // Chosen so that 1 % of the distance is left after Fs blocks. With no glide the
            // coefficient is 0, which makes the output follow at once and avoids 1 / 0.
            coef = Fs <= 0.0f ? 0.0f : std::pow(0.01f, 1.0f / Fs);
        }
        glide = (1.0f - coef) * E + coef * glide;
        // The low 14 bits give noise from -0.5 to just under 0.5. A seed of 777 gives (777 - 8192)
        // / 16384, about -0.453. The seed moves on after use, wrapping as unsigned arithmetic
        // does.
        const float n = static_cast<float>(static_cast<int32_t>(seed & 0x3FFF) - 8192) / 16384.0f;
        // The bipolar shift comes before the level, so the level scales around 0. Noise has its
        // own level and is not scaled by vl.
        out = (md ? glide - 0.5f : glide) * Norm(vl) + n * Norm(nv);
        seed = seed * 196314165u + 907633515u;
    }
};

// Holds a sequencer node in the preset tree and, once Make has run, a CSequencerLFO reading from
// it. The mirror instance gives a reference its own random generator, so that both sides can draw
// the same numbers without taking them from each other.
class SequencerLFOTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,vs1", false);
        // The items of the key list exist only once the pending changes are applied, so "vs1" is
        // looked up after this.
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<Q*>(Layer()->GetSources()->FindChild("vs1"));
        ASSERT_NE(nullptr, node);
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        mirror = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        block = instance->GetInternalBlockSize();
        // In trigger mode 2 a note starts at step 0, which is where SRefSequencer::NoteOn starts
        // too.
        Step(Q::kTrigger, 2);
    }
    // The sequencer holds a pointer to the instance, so it goes first.
    void TearDown() override
    {
        seq.reset();
        instance.reset();
        mirror.reset();
        treetest::TreeTest::TearDown();
    }
    // Gives a generator with no history. Call it again after replacing the instance, because the
    // sequencer is handed the raw pointer.
    void Make() { seq = std::make_unique<CSequencerLFO>(node, kRate, nullptr, instance.get(), nullptr, nullptr); }
    // Writes the raw value, 128 per whole step, whereas Step below takes the step number itself.
    void Raw(int index, int32_t v)
    {
        node->GetParameter(index)->SetPendingValue(v);
        node->GetParameter(index)->ApplyPendingValue();
    }
    void Step(int index, int32_t s) { node->GetParameter(index)->SetIntValue(s); }
    // Fills all the node's steps by repeating the list, which must not be empty: with five
    // entries, step 7 gets entry 2.
    void SetSteps(const std::vector<SStep>& steps)
    {
        for (int i = 0; i < Q::kStepCount; ++i)
        {
            const SStep s = steps[size_t(i) % steps.size()];
            SSequencerLFOStep& p = node->GetStep(i);
            for (auto [param, v] : {std::pair<CParameter*, int32_t>{&p.v, s.v}, {&p.f, s.f}, {&p.s, s.s}, {&p.v2, s.v2},
                                    {&p.f2, s.f2}, {&p.s2, s.s2}, {&p.l, s.l * 128}})
            {
                param->SetPendingValue(v);
                param->ApplyPendingValue();
            }
        }
    }

    static constexpr int kRate = 48000;
    int block = 32;
    Q* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance, mirror;
    std::unique_ptr<CSequencerLFO> seq;
};

TEST_F(SequencerLFOTest, MatchesTheSlowReferenceBitForBit)
{
    // The steps mix rising, falling and flat shapes, blends between curves, and one to four
    // sub-steps, so step changes also change the sub-step length.
    const std::vector<SStep> steps = {{16256, 0, 8192, 0, 16256, 8192, 0},
                                      {4000, 12000, 2000, 9000, 100, 14000, 3},
                                      {0, 16256, 16000, 16256, 16256, 8192, 1},
                                      {8000, 8000, 8192, 3000, 12000, 500, 0},
                                      {12000, 2000, 11000, 0, 0, 8192, 2}};
    struct SCase
    {
        const char* name;
        int st, md, sm, bm, b3, ls, ns;
        int32_t fq, vl, dc, nv, n1, wi, bd, gt;
    } cases[] = {
        {"plain", 0, 0, 0, 4, 0, 0, 3, 14000, 16256, 0, 0, 0, 0, 16256, 16256},
        {"morph bipolar noise", 1, 1, 0, 4, 0, 0, 4, 15000, 12000, 0, 3000, 0, 9000, 16256, 16256},
        {"random glide gate", 0, 0, 0, 4, 0, 1, 4, 14500, 16256, 16256, 0, 8000, 0, 9000, 8128},
        {"loop past the end", 0, 0, 0, 4, 0, 7, 2, 15500, 16256, 5000, 0, 16256, 0, 3000, 16256},
        {"synced triplet", 1, 0, 1, 6, 1, 0, 3, 9000, 16256, 8000, 2000, 4000, 6000, 16256, 12000},
        {"synced triple", 0, 1, 1, 5, 2, 2, 4, 16256, 10000, 0, 0, 2000, 0, 12000, 16256},
    };
    SetSteps(steps);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Step(Q::kShapeMode, c.st);
        Step(Q::kBipolar, c.md);
        Step(Q::kSync, c.sm);
        Step(Q::kSyncMultiplier, c.bm);
        Step(Q::kSyncModifier, c.b3);
        Step(Q::kLoopStart, c.ls);
        Step(Q::kLastStep, c.ns);
        // These two arrays are matched by position, so a new entry has to go in the same place in
        // both, and the loop's count has to grow with them.
        const int idx[] = {Q::kRate, Q::kLevel, Q::kRandomDepth, Q::kNoiseLevel, Q::kGlide, Q::kMorph, Q::kBitDepth, Q::kGate};
        const int32_t val[] = {c.fq, c.vl, c.dc, c.nv, c.n1, c.wi, c.bd, c.gt};
        for (size_t i = 0; i < 8; ++i)
            Raw(idx[i], val[i]);
        // A raised attack keeps the envelope from being a constant factor, so the product below
        // also checks when it is applied.
        Raw(Q::kAttackTime, 2000);
        // Both random generators start from the same state: a fresh instance each.
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        mirror = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        Make();
        ASSERT_EQ(block, instance->GetInternalBlockSize());
        seq->NoteOn(60, 100);
        seq->SetNoiseSeed(777);

        SRefSequencer r;
        r.rng = mirror.get();
        r.F = float(kRate), r.B = block, r.samplesPerBeat = instance->GetSamplesPerBeat();
        r.st = c.st, r.md = c.md, r.sm = c.sm, r.bm = c.bm, r.b3 = c.b3, r.ls = c.ls, r.ns = c.ns;
        r.fq = c.fq, r.vl = c.vl, r.dc = c.dc, r.nv = c.nv, r.n1 = c.n1, r.wi = c.wi, r.bd = c.bd, r.gt = c.gt;
        // All 32 steps are filled just as SetSteps does, because a loop start beyond the last step
        // reads one the normal order would not reach.
        for (int i = 0; i < 32; ++i)
            r.steps.push_back(steps[size_t(i) % steps.size()]);
        r.seed = 777;
        r.NoteOn();
        int mismatches = 0;
        for (int b = 0; b < 3000; ++b)
        {
            // Read before rendering, since the block's output is scaled by the value the envelope
            // had at its start. The reference leaves the envelope out, so it is multiplied in
            // here.
            const float e = seq->GetEnvelope()->GetValue();
            seq->RenderBlock();
            r.Block();
            // Only a mismatch reaches the counter, so all are counted but just the first three are
            // printed.
            if (Bits(r.out * e) != Bits(seq->GetOwnValue()) && mismatches++ < 3)
                ADD_FAILURE() << "block " << b << ": " << seq->GetOwnValue() << " want " << r.out * e << " step "
                              << seq->GetStepIndex() << " want " << r.step;
        }
        EXPECT_EQ(0, mismatches);
    }
}

TEST_F(SequencerLFOTest, LoopRepeatsAndRandomStart)
{
    SetSteps({{16256, 16256, 8192, 0, 0, 8192, 0}});
    node->GetStep(2).l.SetIntValue(3);  // step 2 in four sub-steps
    Step(Q::kLastStep, 4);
    Step(Q::kLoopStart, 9);  // past the last step: plays step 9 for ever once past it
    // Full rate gives steps of 480 samples, or 15 blocks of 32. The first five steps take about 75
    // blocks, so 400 leave plenty for the loop.
    Raw(Q::kRate, 16256);
    Make();
    seq->NoteOn(60, 100);
    std::vector<int> order;
    for (int b = 0; b < 400; ++b)
    {
        seq->RenderBlock();
        // Only changes are recorded, so the four sub-steps of step 2 must show up as a single
        // entry, and so must the endless repeats of step 9.
        if (order.empty() || order.back() != seq->GetStepIndex())
            order.push_back(seq->GetStepIndex());
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 9}), order);
    EXPECT_FLOAT_EQ(5.0f, seq->GetDisplayValue(0));
    // Trigger mode 3 starts on one of the first 16 steps, even with 32.
    Step(Q::kTrigger, 3);
    // With all 32 steps in play, a start below 16 must come from the trigger mode and not from the
    // step count.
    Step(Q::kLastStep, 31);
    std::vector<int> starts(32);
    for (int i = 0; i < 400; ++i)
    {
        seq->Stop(true);
        seq->NoteOn(60, 100);
        ++starts[size_t(seq->GetStepIndex())];
    }
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(0, starts[size_t(i)]) << i;
    // 400 starts over 16 steps make about 25 each, so asking for more than 8 different ones leaves
    // a wide margin.
    EXPECT_GT(std::count_if(starts.begin(), starts.end(), [](int n) { return n > 0; }), 8);
}

// "ls" and "ns" come unchecked from presets; "l" may be negative. All are clamped where read:
// no step outside the 32, no division by zero, no zero or negative sub-step.
TEST_F(SequencerLFOTest, HostileStepSettingsStayInsideTheSteps)
{
    Raw(Q::kRate, 16256);
    for (int32_t ns : {-1, -100, 200, 31})
        for (int32_t ls : {-5, 0, 99})
            for (int l : {-1, -50, 0})
            {
                // Raw values well outside the normal range: 200 becomes 25600, beyond the full
                // scale of 16256, and -100 becomes -12800.
                node->GetParameter(Q::kLastStep)->SetPendingValue(ns * 128);
                node->GetParameter(Q::kLastStep)->ApplyPendingValue();
                node->GetParameter(Q::kLoopStart)->SetPendingValue(ls * 128);
                node->GetParameter(Q::kLoopStart)->ApplyPendingValue();
                // The step time is divided by l + 1, so -1 would give a divisor of 0 and -50 one
                // of -49.
                for (int i = 0; i < 32; ++i)
                    node->GetStep(i).l.SetIntValue(l);
                // Both ways of choosing the first step are tried, from step 0 and at random.
                for (int trigger : {2, 3})
                {
                    Step(Q::kTrigger, trigger);
                    Make();
                    seq->NoteOn(60, 100);
                    for (int b = 0; b < 200; ++b)
                    {
                        seq->RenderBlock();
                        ASSERT_GE(seq->GetStepIndex(), 0);
                        ASSERT_LT(seq->GetStepIndex(), 32);
                        ASSERT_GT(seq->GetSubStepLength(), 0.0f);
                        ASSERT_TRUE(std::isfinite(seq->GetOwnValue()));
                    }
                    EXPECT_TRUE(std::isfinite(seq->GetAttackTime()));
                }
            }
    // Out-of-range sync indexes read the tables' ends.
    Step(Q::kSync, 1);
    // The reference's tables have 16 multipliers and 3 modifiers, so 77 lies above the one and -3
    // below the other.
    node->GetParameter(Q::kSyncMultiplier)->SetIntValue(77);
    node->GetParameter(Q::kSyncModifier)->SetIntValue(-3);
    Make();
    seq->NoteOn(60, 100);
    // One block has to be played before there is a sub-step length to look at.
    seq->RenderBlock();
    EXPECT_TRUE(std::isfinite(seq->GetSubStepLength()));
    EXPECT_TRUE(std::isfinite(seq->GetAttackTime()));
}

// A sub-step shorter than a block crosses a boundary every block; the elapsed time keeps only
// its remainder, so the curve keeps being drawn instead of sticking at 0 past the gate.
TEST_F(SequencerLFOTest, SubStepsShorterThanABlockKeepPlaying)
{
    // The ramp starts at 0, so a position stuck at the start of the sub-step would show up as a
    // level of 0.
    SetSteps({{0, 16256, 8192, 0, 0, 8192, 7}});
    Raw(Q::kRate, 16256);  // 100 Hz steps in eight sub-steps: 60 samples each
    Raw(Q::kGate, 16256);
    Raw(Q::kAttackTime, 0);
    // An internal block of 128 samples spans two whole sub-steps of 60 and leaves 8 over, so the
    // position still moves on by about 8 samples each block.
    instance->SetBlockSize(256, 128);
    block = instance->GetInternalBlockSize();
    ASSERT_EQ(128, block);
    Make();
    seq->NoteOn(60, 100);
    int nonZero = 0;
    for (int b = 0; b < 5000; ++b)
    {
        seq->RenderBlock();
        // The elapsed time must end each block inside the sub-step, or the curve position would go
        // past 1 and the gate would silence it.
        ASSERT_LT(seq->GetSubStepElapsed(), seq->GetSubStepLength()) << "block " << b;
        nonZero += seq->GetGlideValue() > 0.0f;
    }
    EXPECT_GT(nonZero, 4000);
}

TEST_F(SequencerLFOTest, GlideAndBipolarCentre)
{
    // "n1" 1 reaches 99 % of a new value by the end of the sub-step.
    SetSteps({{16256, 16256, 8192, 0, 0, 8192, 0}, {0, 0, 8192, 0, 0, 8192, 0}});
    Raw(Q::kRate, 8128);
    Raw(Q::kGlide, 16256);
    Make();
    seq->NoteOn(60, 100);
    // The raw rate of 8128 is 1 Hz, so a step lasts 48000 samples, or 1500 blocks of 32. The loop
    // stops one block short, because the next would cross into the second step, whose level is 0.
    const int blocks = static_cast<int>(kRate / 1.0f / block);
    for (int b = 0; b < blocks - 1; ++b)
        seq->RenderBlock();
    EXPECT_NEAR(0.99f, seq->GetGlideValue(), 0.015f);
    // For 1500 blocks this is 0.01 to the power 1/1500, about 0.99693.
    EXPECT_NEAR(std::pow(0.01f, 1.0f / (kRate / 1.0f / block)), seq->GetGlideCoefficient(), 1e-6f);
    // "md" on with every step at 0.5 and no noise outputs 0.
    SetSteps({{8128, 8128, 8192, 0, 0, 8192, 0}});
    Step(Q::kBipolar, 1);
    // Any glide would start from 0 and hold the first blocks near -0.5. Full bit depth likewise
    // keeps truncation from pulling 0.5 down.
    Raw(Q::kGlide, 0);
    Raw(Q::kNoiseLevel, 0);
    Raw(Q::kBitDepth, 16256);
    Make();
    seq->NoteOn(60, 100);
    for (int b = 0; b < 100; ++b)
    {
        seq->RenderBlock();
        EXPECT_NEAR(0.0f, seq->GetOwnValue(), 1e-6f);
    }
    float lo = 0, hi = 0;
    seq->GetRange(&lo, &hi);
    // In bipolar mode the range has to be symmetric around 0.
    EXPECT_EQ(-hi, lo);
}

TEST_F(SequencerLFOTest, NodeSavesAndReloadsToTheSameBytes)
{
    Raw(Q::kRate, 9000);
    node->GetStep(5).l.SetIntValue(2);
    Step(Q::kLastStep, 7);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    // Loading builds the tree again, so the node is looked up afresh before it is used.
    node = dynamic_cast<Q*>(Layer()->GetSources()->FindChild("vs1"));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(2, node->GetStep(5).l.GetIntValue());
    EXPECT_EQ(first, Save());
}

// A second-generation sequencer made from a fabricated "Velmora" set.
TEST_F(SequencerLFOTest, SecondGenerationNodesConvertWithRenames)
{
    // These 25 keys and seven for each of the 32 steps make 249 in all.
    std::vector<std::string> names = {"st", "md", "fq", "vl", "dc", "nv", "nc", "sm", "bm", "b3", "dt", "at", "as",
                                      "rt", "rs", "fl", "tr", "qt", "n1", "wi", "bd", "gt", "em", "ls", "ns"};
    for (int i = 0; i < 32; ++i)
        for (const char* suffix : {"v", "f", "s", "v2", "f2", "s2", "l"})
            names.push_back(std::string(1, SequencerStepCharacter(i)) + suffix);
    // The keys point into the strings of names, so names must not change or go away while they are
    // in use.
    std::vector<SNodeParameterKey> keys;
    for (const std::string& n : names)
        keys.push_back({n.c_str(), 'P'});
    const std::string folder = testsupport::MakeTestFolder();
    const std::string path = folder + "/Velmora.xml";
    {
        // The inner block closes the stream, so the whole file is on disk before it is loaded.
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n<ParameterChunk name=\"Sequencer LFO\">\n";
        for (const std::string& n : names)
            xml << "<Parameter id=\"" << n << "\" name=\"" << n << "\" type=\"continuous\"/>\n";
        xml << "</ParameterChunk>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
    }
    ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, "Velmora"));
    // Under the importer's own root, which sits inside the importer: the renames go there.
    CMasterChunkInstance* importer = CreateMasterChunkInstance();
    ASSERT_NE(nullptr, importer);
    importer->SetParent(Layer()->GetSources());
    auto* old = new CTestKeyListNode(GetParameterMetadata("Velmora")->FindChunk("Sequencer LFO"),
                                            CT_SEQUENCER, importer, "vs9", "Old", nullptr, 0, keys.data(),
                                            int(keys.size()));
    old->SetParent(importer);
    // Each key gets its own value, such as 102 for "fq", so a value copied to the wrong key is
    // noticed.
    for (size_t i = 0; i < names.size(); ++i)
        old->FindParameter(names[i].c_str())->SetPendingValue(int32_t(100 + i));
    old->FindParameter("ns")->SetPendingValue(90 * 128);  // unchecked, clamped where read
    // The step character V is the last one, step 31. The negative count is copied raw and is read
    // as 0 repeats further down.
    old->FindParameter("Vl")->SetPendingValue(-7 * 128);
    // Switched on beforehand so that the check after the copy can tell whether CopyFrom puts it
    // back to 0.
    node->GetParameter(Q::kBypass)->SetIntValue(1);
    ASSERT_TRUE(node->CopyFrom(old));
    EXPECT_EQ(0, node->GetParameter(Q::kBypass)->GetPendingValue());
    for (const char* key : {"st", "tr", "md", "em", "sm", "bm", "b3", "ls", "qt", "fq", "dc", "fl", "0v", "Af2", "Ks"})
        EXPECT_EQ(old->FindParameter(key)->GetPendingValue(), node->FindParameter(key)->GetPendingValue()) << key;
    EXPECT_EQ(15, importer->GetRenameCount());
    char oldPath[64], newPath[64];
    GetParameterIdPath(old->FindParameter("fq"), oldPath, sizeof(oldPath));
    GetParameterIdPath(node->FindParameter("fq"), newPath, sizeof(newPath));
    // Checked for null first, because the string comparison below would not explain a missing
    // rename.
    ASSERT_NE(nullptr, importer->LookupParameterRename(oldPath));
    EXPECT_STREQ(newPath, importer->LookupParameterRename(oldPath));
    // Applied, the hostile values stay inside the steps.
    node->ApplyPendingValues();
    // 90 was stored for the last step, and 31 is the highest index there is.
    EXPECT_EQ(31, node->GetLastStep());
    EXPECT_EQ(0, node->GetStepRepeats(31));
    // Nodes of other kinds are refused.
    EXPECT_FALSE(node->CopyFrom(Layer()->GetSources()->FindChild("ae1")));
    // Taken apart from the inside out: the old node hangs below the importer, and the importer
    // below the layer's sources. Each is detached before it is released.
    old->SetParent(nullptr);
    old->Release();
    importer->SetParent(nullptr);
    importer->Release();
}
}  // namespace
