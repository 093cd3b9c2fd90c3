// The multi-stage envelope against a slow reference written from its steps, bit for bit,
// plus its loop, sustain and note-off behaviour and hostile loop settings.
#include "modules/modulators/MultistageEnvelope.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using M = CMultistageEnvelopeChunkInstance;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Casting a double outside the int32_t range is undefined in C++, so such values give INT32_MIN
// here. NaN fails both comparisons and ends up there too.
int32_t Trunc(double x) { return (x > -2147483649.0 && x < 2147483648.0) ? static_cast<int32_t>(x) : INT32_MIN; }

struct SPoint
{
    // Raw parameter units: 128 to a step, with 16256 (127 steps) as full scale.
    int32_t length, level, curve;
};

// Written from the steps; no drift, no lag, not synced.
struct SRef
{
    // Must be set before Block runs. Length reads it as 128 base values followed by 128 slopes per
    // raw unit.
    const float* times = nullptr;
    int B = 32;
    std::vector<SPoint> points;
    int ns = 3, ls = 2, le = 2, nl = 1;
    int32_t il = 0, ea = 16256, bd = 16256, el = 16256;
    bool bipolar = false;
    // mode is 0 for no loop, 1 for a counted loop, 2 for an endless one and 3 for sustain; sustain
    // is the held stage, or -1 when there is none.
    int stage = 0, loopsLeft = 0, endStage = 0, sustain = -1, mode = 0;
    bool noLoop = false, released = false, finished = false;
    float elapsed = 0.0f, releaseLevel = 0.0f;
    double level = 0.0;

    static float N(int32_t v) { return std::fmin(std::fmax(static_cast<float>(v) / 16256.0f, 0.0f), 1.0f); }
    // The floor keeps a length setting of 0 from collapsing the times: they shrink to 1/127
    // instead.
    float E() const { return std::max(N(el), 1.0f / 127.0f); }
    float Length(int s) const
    {
        // The high bits pick the table entry and the low seven interpolate: 3000 is 23 * 128 + 56,
        // so T = times[23] + 56 * times[151]. The result is at least one sample, which keeps the
        // division in Block defined and lets its stage loop advance.
        const int32_t v = points[size_t(s)].length;
        const float T = times[v >> 7] + static_cast<float>(v & 127) * times[128 + (v >> 7)];
        return std::max(1.0f * T * E(), 1.0f);
    }
    float Level(int s) const { return static_cast<float>(points[size_t(s)].level) / 16256.0f; }
    static float Shape(float l0, float l1, float p, int32_t c)
    {
        // Position becomes a table index with eight fraction bits: p = 0.5 gives 131072, so e =
        // 512 and f = 0. At p = 1 e is 1024 and entry 1025 is read as well, so each curve needs
        // that extra entry.
        const int32_t i = Trunc(p * 262144.0f);
        const int e = i >> 8;
        const float f = static_cast<float>(i & 255) / 256.0f;
        // The curve setting blends two neighbouring curves: 8192 is curve 4 alone, while 2000 lies
        // 2000/2048 of the way from curve 0 to curve 1.
        const float* A = EnvelopeCurveSet[c >> 11];
        const float* Bc = EnvelopeCurveSet[(c >> 11) + 1];
        const float a = A[e] + (A[e + 1] - A[e]) * f, b = Bc[e] + (Bc[e + 1] - Bc[e]) * f;
        const float va = a * (l1 - l0) + l0, vb = b * (l1 - l0) + l0;
        return va + (vb - va) * static_cast<float>(c & 2047) / 2048.0f;
    }
    void NoteOn()
    {
        // ns is the index of the last point, so the end stage is one past it. The released and
        // finished flags are not reset here; the test builds a new SRef for each case.
        endStage = ns + 1;
        loopsLeft = nl;
        // A loop that starts and ends on the same point is a sustain. Otherwise the count decides:
        // 0 plays straight through, 1 to 32 are counted, and 33 or more loop without end.
        if (ls == le && nl > 0)
            sustain = ls, mode = 3;
        else
            sustain = -1, noLoop = nl == 0, mode = nl == 0 ? 0 : (nl < 33 ? 1 : 2);
        stage = 0;
        elapsed = 0.0f;
        level = 0.0;
    }
    void NoteOff()
    {
        if (finished)
            return;
        // A key let go before more than one sample has elapsed ends the note outright, with no
        // release segment.
        if (stage == 0 && elapsed <= 1.0f)
        {
            finished = true;
            level = 0.0;
            releaseLevel = 0.0f;
            stage = endStage;
            return;
        }
        if (noLoop)
            return;
        // The release jumps to the loop end from wherever the level is now. Block then starts that
        // segment at releaseLevel instead of the previous point's level, so the output does not
        // jump.
        stage = le;
        elapsed = 0.0f;
        releaseLevel = static_cast<float>(level);
        released = true;
    }
    float Output() const
    {
        const float lv = static_cast<float>(level);
        float x = (bipolar ? 2.0f * lv - 1.0f : lv) * N(ea);
        // The step count is interpolated like the times: 9000 gives entry 70 plus 40 times entry
        // 198. Truncation rounds toward zero, so negative bipolar values move up to the next step.
        const float Q = QuantizeStepsCurve[bd >> 7] + static_cast<float>(bd & 127) * QuantizeStepsCurve[128 + (bd >> 7)];
        return static_cast<float>(Trunc(x * Q)) / Q;
    }
    float Block()
    {
        const int S = stage;
        // A segment starts at the initial level, at the level caught by the note-off, or at the
        // previous point's level, and runs to its own point's level.
        const float l0 = S == 0 ? N(il) : (S == le && released) ? releaseLevel : Level(S - 1);
        // Holding stages leave elapsed alone. The end stage only counts as finished when its level
        // is exactly zero, so an envelope whose last point is above zero keeps sounding.
        if ((S == sustain && !released) || S == endStage)
        {
            level = l0;
            if (S == endStage && l0 == 0.0f)
                finished = true;
            return Output();
        }
        float t = Length(S);
        const float p = std::fmin(std::fmax(elapsed / t, 0.0f), 1.0f);
        level = Shape(l0, Level(S), p, points[size_t(S)].curve);
        // Taken before the time advances, so a block puts out the value at its start.
        const float out = Output();
        elapsed += static_cast<float>(B);
        // One block may cross several short segments. The surplus is carried: with t = 10 and 32
        // elapsed, 22 samples pass on to the next stage.
        while (elapsed >= t)
        {
            ++stage;
            elapsed -= t;
            // Arriving at le jumps back before its segment plays, so the loop covers stages ls to
            // le - 1. A release enters at le itself and steps past it, so it does not loop again.
            if (stage == le && (mode == 2 || (mode == 1 && loopsLeft > 0)))
            {
                if (mode == 1)
                    --loopsLeft;
                stage = ls;
            }
            if (stage == endStage)
            {
                elapsed = 0.0f;
                return out;
            }
            t = Length(stage);
        }
        if (elapsed / t >= 1.0f)
            elapsed = t - static_cast<float>(B);
        return out;
    }
};

class MultistageEnvelopeTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,me1", false);
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<M*>(Layer()->GetSources()->FindChild("me1"));
        ASSERT_NE(nullptr, node);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        block = instance->GetInternalBlockSize();
        // The reference works from raw parameter values, so modulations that would shift them are
        // removed.
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
    }
    void TearDown() override
    {
        // The generator was built with pointers to the instance and the node, so it goes before
        // either of them.
        gen.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    void Raw(CParameter* p, int32_t v)
    {
        p->SetPendingValue(v);
        p->ApplyPendingValue();
    }
    void Raw(int index, int32_t v) { Raw(node->GetParameter(index), v); }
    void Step(int index, int32_t s) { Raw(index, s << 7); }
    // Writes only the points given; later points keep what they held.
    void Points(const std::vector<SPoint>& points)
    {
        for (size_t i = 0; i < points.size(); ++i)
        {
            Raw(node->GetPointLength(int(i)), points[i].length);
            Raw(node->GetPointLevel(int(i)), points[i].level);
            Raw(node->GetPointCurve(int(i)), points[i].curve);
        }
    }
    void Make()
    {
        gen = std::make_unique<CMultistageEnvelopeGenerator>(node, kRate, nullptr, instance.get(), nullptr, nullptr);
    }

    M* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CMultistageEnvelopeGenerator> gen;
    int block = 32;
};

TEST_F(MultistageEnvelopeTest, MatchesTheSlowReferenceBitForBit)
{
    // Point 4 has level 0, so cases ending there can go idle, while those ending on point 3 or 5
    // stop above zero.
    const std::vector<SPoint> points = {{3000, 16256, 8192}, {4000, 6000, 2000}, {2500, 12000, 14000},
                                        {1000, 3000, 8192},  {3500, 0, 11000},   {200, 9000, 5000}};
    struct SCase
    {
        const char* name;
        int ns, ls, le, nl;
        int32_t il, bd, el;
        bool bipolar;
        // The note-off comes just before this block is rendered, on both sides.
        int offBlock;
    } cases[] = {
        {"sustain", 4, 2, 2, 1, 0, 16256, 16256, false, 300},
        {"counted loop", 4, 1, 3, 2, 2000, 16256, 12000, false, 500},
        {"endless loop", 4, 1, 3, 40, 0, 9000, 16256, true, 400},
        {"no loop ignores note-off", 4, 1, 3, 0, 0, 16256, 16256, false, 10},
        {"off at once", 3, 2, 2, 1, 0, 16256, 16256, false, 0},
        {"short segments", 5, 0, 5, 3, 8000, 4000, 0, false, 200},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Points(points);
        Step(M::kLastPoint, c.ns);
        Step(M::kLoopStart, c.ls);
        Step(M::kLoopEnd, c.le);
        Step(M::kLoops, c.nl);
        Raw(M::kInitialLevel, c.il);
        Raw(M::kQuantize, c.bd);
        Raw(M::kLength, c.el);
        Raw(M::kAmount, 16256);
        Step(M::kBipolar, c.bipolar ? 1 : 0);
        Step(M::kTrigger, 2);
        Make();
        SRef r;
        r.times = instance->GetRateTables()->EnvelopeTimeSamplesCurve;
        r.B = block;
        r.points = points;
        r.ns = c.ns, r.ls = c.ls, r.le = c.le, r.nl = c.nl;
        // Read back from the node, so the reference uses the value the parameter holds after the
        // write.
        r.il = node->GetParameter(M::kInitialLevel)->GetValue();
        r.bd = c.bd, r.el = c.el, r.bipolar = c.bipolar;
        gen->NoteOn(60, 100);
        r.NoteOn();
        int mismatches = 0;
        for (int b = 0; b < 900; ++b)
        {
            if (b == c.offBlock)
            {
                gen->NoteOff(0);
                r.NoteOff();
            }
            gen->RenderBlock();
            const float want = r.Block();
            // Bit patterns are compared, so even 0.0 and -0.0 count as different. All mismatches
            // are counted but only the first three are printed.
            if (Bits(want) != Bits(gen->GetOwnValue()) && mismatches++ < 3)
                ADD_FAILURE() << "block " << b << ": " << gen->GetOwnValue() << " want " << want;
        }
        EXPECT_EQ(0, mismatches);
        EXPECT_EQ(r.finished, gen->IsIdle());
    }
}

TEST_F(MultistageEnvelopeTest, SustainLoopsAndNoteOff)
{
    Points({{2000, 16256, 8192}, {2000, 8128, 8192}, {2000, 0, 8192}});
    Step(M::kLastPoint, 2);
    Raw(M::kQuantize, 16256);
    // Sustain: holds point 1's level while the key is down, then releases to the end.
    Step(M::kLoopStart, 2);
    Step(M::kLoopEnd, 2);
    Step(M::kLoops, 1);
    Make();
    gen->NoteOn(60, 100);
    for (int b = 0; b < 2000; ++b)
        gen->RenderBlock();
    EXPECT_EQ(2, gen->GetStage());
    // Point 1's level is 8128, half of 16256; the tolerance leaves room for quantizing.
    EXPECT_NEAR(0.5f, gen->GetOwnValue(), 1.0f / 24.0f);
    EXPECT_FALSE(gen->IsIdle());
    gen->NoteOff(0);
    for (int b = 0; b < 2000 && !gen->IsIdle(); ++b)
        gen->RenderBlock();
    EXPECT_TRUE(gen->IsIdle());
    EXPECT_EQ(0.0f, gen->GetOwnValue());

    // Counted loops run out and the envelope ends without a note-off.
    Step(M::kLoopStart, 0);
    Step(M::kLoopEnd, 2);
    Step(M::kLoops, 2);
    Make();
    gen->NoteOn(60, 100);
    int visitsOfZero = 0, last = -1;
    for (int b = 0; b < 20000 && !gen->IsIdle(); ++b)
    {
        gen->RenderBlock();
        // Counts entries into stage 0, not blocks spent in it; last starts at -1 so that the first
        // pass counts too.
        if (gen->GetStage() == 0 && last != 0)
            ++visitsOfZero;
        last = gen->GetStage();
    }
    EXPECT_TRUE(gen->IsIdle());
    EXPECT_EQ(3, visitsOfZero);  // the section plays "nl" + 1 times
}

TEST_F(MultistageEnvelopeTest, HostileLoopSettingsStayInsideThePoints)
{
    const int32_t values[] = {-128, 0, 31 << 7, 32 << 7, 100 << 7, 16256, 1 << 20};
    for (int32_t ns : values)
        for (int32_t le : values)
        {
            Raw(M::kLastPoint, ns);
            Raw(M::kLoopStart, values[(ns + le) & 3]);
            Raw(M::kLoopEnd, le);
            Raw(M::kLoops, le);
            Make();
            gen->NoteOn(60, 100);
            for (int b = 0; b < 50; ++b)
                gen->RenderBlock();
            gen->NoteOff(0);
            for (int b = 0; b < 50; ++b)
                gen->RenderBlock();
            // The end stage takes its level from the point before it, so an end stage equal to the
            // point count is the highest that stays inside the points.
            EXPECT_LE(gen->GetEndStage(), M::kPointCount);
            EXPECT_LE(gen->GetStage(), gen->GetEndStage());
            EXPECT_TRUE(std::isfinite(gen->GetOwnValue()));
        }
}

TEST_F(MultistageEnvelopeTest, NodeSavesAndReloadsToTheSameBytes)
{
    Points({{1000, 2000, 3000}, {4000, 5000, 6000}});
    Step(M::kLastPoint, 1);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    // The node is looked up again after loading, since the old pointer may belong to the replaced
    // tree.
    node = dynamic_cast<M*>(Layer()->GetSources()->FindChild("me1"));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(5000 >> 7, node->GetPointLevel(1)->GetIntValue());
    EXPECT_EQ(first, Save());
}
}  // namespace

// A note-on starts the envelope again unless the layer plays full legato (mode 2) with the key
// still held; in mode 1 a released voice starts again too.
TEST_F(MultistageEnvelopeTest, NoteOnsRestartByTheLayersLegatoMode)
{
    Points({{2000, 16256, 8192}, {2000, 8128, 8192}, {2000, 0, 8192}});
    Step(M::kLastPoint, 2);
    struct SCase
    {
        int legato;
        bool releasedBefore;
        bool restarts;
    } cases[] = {{0, true, true}, {0, false, true}, {1, true, true}, {1, false, true}, {2, true, true}, {2, false, false}};
    for (const SCase& c : cases)
    {
        // A fresh layer and generator for each case, so no held key or release carries over. The
        // generator is declared second and so is destroyed before the layer it points to.
        CMidiLayer layer(0, Layer());
        layer.GetSettings().legato = c.legato;
        CMultistageEnvelopeGenerator env(node, kRate, nullptr, instance.get(), &layer, nullptr);
        env.NoteOn(60, 100);
        for (int b = 0; b < 200; ++b)
            env.RenderBlock();
        if (c.releasedBefore)
        {
            env.NoteOff(0);
            env.RenderBlock();
        }
        // The envelope must have left stage 0, or the check after the second note could not tell a
        // restart from no change.
        ASSERT_NE(0, env.GetStage());
        env.NoteOn(62, 100);
        EXPECT_EQ(c.restarts, env.GetStage() == 0) << c.legato << " " << c.releasedBefore;
    }
}
