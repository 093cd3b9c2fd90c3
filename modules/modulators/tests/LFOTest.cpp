// The LFO and its delay-attack-release envelope against slow references written from the
// generator's steps, bit for bit, plus the measured rates and the frame's copying.
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "modules/modulators/LFOGenerator.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/BandLevels.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/SynthServices.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using L = CLFOChunkInstance;

// Comparing bit patterns instead of values makes 0.0 and -0.0 differ and lets a NaN equal itself,
// which a bit-for-bit check needs.
uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Truncates toward zero with a defined answer for input that does not fit an int32_t, where a
// plain cast would be undefined behaviour.
int32_t Trunc(double x)
{
    // The test is negated so that a NaN, which fails both comparisons, also takes the INT32_MIN
    // path. That is the value x86 truncating conversions give for NaN and out-of-range input.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The envelope written from its steps: stage 0 delay (0 -> 0), 1 attack (-> 16252/16256),
// 2 release (-> fl), 3 end.
struct SRefEnvelope
{
    // Borrowed from the instance's rate tables: 128 base lengths in samples, followed by 128
    // slopes, one for each base.
    const float* times = nullptr;
    int block = 32;
    int32_t dt = 0, at = 0, as = 8192, rt = 0, rs = 8192;
    float fl = 0.0f;
    int stage = 0, counter = 0;
    // holding parks the envelope at counter 0 of stage 2 or 3. released records that a note-off
    // came, which decides where stage 2 starts from. finished makes later note-offs do nothing.
    bool holding = false, released = false, finished = false;
    float value = 0.0f, releaseLevel = -1.0f, cell = 0.0f;

    // The upper bits choose the table entry and the low 7 bits run along its slope. For v = 2000
    // that is times[15] + 80 * times[143].
    float T(int32_t v) const { return times[v >> 7] + static_cast<float>(v & 127) * times[128 + (v >> 7)]; }
    int Length(int s) const
    {
        const int32_t v = s == 0 ? dt : s == 1 ? at : s == 2 ? rt : 8192;
        // Whole blocks plus one, so a stage lasts at least one block even at time 0. 100 samples
        // at block 32 give 3.125, cut to 3, hence 4 blocks. Keep the product with the reciprocal:
        // a plain division could round differently and break the bit match.
        return Trunc(1.0f * (1.0f / static_cast<float>(block)) * T(v)) + 1;
    }
    // The level a stage ends on, so Level(S - 1) is where stage S begins. Indexes of 0 and below
    // give 0, and stage 3 keeps the final level.
    float Level(int s) const { return s <= 0 ? 0.0f : s == 1 ? 16252.0f / 16256.0f : fl; }
    int32_t Curve(int s) const { return s == 1 ? as : s == 2 ? rs : 8192; }
    // Point k of n on the way from l0 to l1. The curve number c picks two neighbouring curves by
    // its upper bits and blends them by its low 11: c = 3000 gives curves 1 and 2 with weight
    // 952/2048. The largest c, 16256, reads curves 7 and 8.
    static float Shape(float l0, float l1, int k, int n, int32_t c)
    {
        // Position in 1/256ths of a curve point, 1024 points to the stage. With k = 1 and n = 4 it
        // is 65536, so e = 256 and f = 0. As k stays below n, e + 1 goes no further than 1024.
        const int32_t i = Trunc(static_cast<float>(k) * 262144.0f / static_cast<float>(n));
        const int e = i >> 8;
        const float f = static_cast<float>(i & 255) / 256.0f;
        const float* A = EnvelopeCurveSet[c >> 11];
        const float* B = EnvelopeCurveSet[(c >> 11) + 1];
        const float a = A[e] + (A[e + 1] - A[e]) * f;
        const float b = B[e] + (B[e + 1] - B[e]) * f;
        const float va = a * (l1 - l0) + l0, vb = b * (l1 - l0) + l0;
        return va + (vb - va) * static_cast<float>(c & 2047) / 2048.0f;
    }
    // Restarts the stages but leaves value and cell as they were, so the LFO's next block still
    // reads the level the last Process left.
    void NoteOn()
    {
        finished = false;
        releaseLevel = -1.0f;
        released = false;
        stage = 0;
        counter = 0;
        holding = false;
    }
    void NoteOff()
    {
        if (finished)
            return;
        // Stage 0 with counter 0 exists only between a note-on and the first Process, because
        // Process moves either the counter or the stage. A note-off there finishes the envelope at
        // 0.
        if (stage == 0 && counter == 0)
        {
            value = 0.0f;
            finished = true;
        }
        stage = 2;
        // Release starts from the level reached, not from the attack peak, so a note-off in the
        // middle of the attack makes no jump.
        releaseLevel = value;
        released = true;
        // Without this the release would stay parked at counter 0, since a held stage does not
        // count.
        holding = false;
        counter = 0;
    }
    void Process()
    {
        // The stage is latched on entry. The start level, end level and curve of this block belong
        // to it even if the loop below moves the stage on.
        const int S = stage;
        const float l0 = S == 0 ? 0.0f : (S == 2 && released) ? releaseLevel : Level(S - 1);
        // Past the release the level rests at the final level. A final level of 0 ends the
        // envelope here, one block after the release's last step; a non-zero one keeps it
        // unfinished.
        if (S == 3)
        {
            value = cell = l0;
            if (l0 == 0.0f)
                finished = true;
            return;
        }
        int n = Length(stage);
        // Lengths are worked out anew in each block, so a time shortened during play can leave the
        // counter at or past the end; the loop then steps to a stage that still has room or holds.
        while (!holding && counter >= n)
        {
            ++stage;
            counter = 0;
            holding = stage == 2 || stage == 3;
            n = Length(stage);
        }
        value = cell = Shape(l0, Level(S), counter, n, Curve(S));
        // The counter moves after the value is taken, so a stage of 4 blocks gives positions 0,
        // 1/4, 1/2 and 3/4, and its end level appears as the next stage's start. While holding,
        // the short circuit leaves the counter alone.
        if (!holding && ++counter >= n)
        {
            ++stage;
            counter = 0;
            holding = stage == 2 || stage == 3;
        }
    }
};

// The LFO written from its steps, one waveform table set.
struct SRefLfo
{
    const float* tables = nullptr;
    float gain = 1.0f;
    float F = 48000.0f, bps = 2.0f;
    int B = 32;
    // Stepped settings: st wave mode, md output mode, sm sync, bm and b3 the indexes of sync
    // multiplier and modifier, by bypass.
    int st = 0, md = 0, sm = 0, bm = 4, b3 = 0, by = 0;
    // Raw settings from 0 to 16256: fq rate, vl level, ph phase offset, nv noise level, n1
    // smoothness, wi morph, bd bit depth, sh sample and hold, gt gate.
    int32_t fq = 8128, vl = 16256, ph = 0, nv = 0, n1 = 16256, wi = 0, bd = 16256, sh = 0, gt = 16256;
    // phase counts in units of 1/134217728 of a cycle (2 to the 27th).
    uint32_t phase = 0, seed = 0;
    float acc = 0.0f, held = 0.0f;
    SRefEnvelope env;

    // Maps raw values to 0..1 with clamping: 16256 gives 1 and 8128 gives 0.5.
    static float N(int32_t v) { return std::fmin(std::fmax(static_cast<float>(v) / 16256.0f, 0.0f), 1.0f); }
    // Reads band b at the 16-bit cycle position u. Points are stored as pairs, a value and its
    // difference toward the next band, so f blends the bands while w blends neighbouring points.
    // For n = 512 and u = 32832, k = 256 and w = 128, half way to point 257. The last k is n - 1,
    // so the table needs n + 1 pairs.
    float Read(int b, float f, uint32_t u) const
    {
        const uint32_t n = static_cast<uint32_t>(BandLevelLength[b]);
        const uint32_t s = n * u;
        const uint32_t k = s >> 16;
        const uint32_t w = (s >> 8) & 255;
        const float* T = tables + BandLevelOffset[b];
        return (T[2 * k] + f * T[2 * k + 1]) * (1.0f - static_cast<float>(w) / 256.0f) +
               (T[2 * k + 2] + f * T[2 * k + 3]) * (static_cast<float>(w) / 256.0f);
    }
    float Hz(int32_t v) const
    {
        // The shared rate values; the slope is (R[i+1] - R[i]) / 128.
        const int i = v >> 6;
        // 16256 lands on i = 254, the last point, which has no successor to take a slope from; its
        // remainder is 0, so a slope of 0 loses nothing.
        const float slope = i < 254 ? (WideRateCurve[i + 1] - WideRateCurve[i]) / 128.0f : 0.0f;
        return WideRateCurve[i] + static_cast<float>(v & 63) * slope;
    }
    // Number of quantising levels for bit depth b in 0..1. Both ends return early, so k + 1 stays
    // within the 128 entries: 9000 gives k = 70 and 40/128 of the way to entry 71.
    float Levels(float b) const
    {
        const int32_t x = Trunc(b * 16256.0f);
        const float* Q = WideBitLevelCurve;
        if (x <= 0)
            return Q[0];
        if (x >= 16256)
            return Q[127];
        const int k = x >> 7;
        return Q[k] + static_cast<float>(x & 127) * ((Q[k + 1] - Q[k]) / 128.0f);
    }
    // Gives one output value for a whole block of B frames. The order matters: sound the current
    // phase, shape and hold it, multiply by the envelope of the previous block, then advance phase
    // and noise.
    float Block()
    {
        const float vlN = N(vl), nvN = N(nv), smooth = N(n1);
        const int32_t shStep = sh >> 7;
        // Gate and phase offset as parts of the 2^27 cycle: 8128 becomes 67108864, half a cycle. A
        // full offset of 16256 equals one cycle and wraps back to 0 in pos.
        const uint32_t G = static_cast<uint32_t>(Trunc(N(gt) * 134217728.0f));
        const uint32_t O = static_cast<uint32_t>(Trunc(N(ph) * 134217728.0f));
        const uint32_t pos = (phase + O) % 134217728u;
        float inc;
        if (sm)
        {
            const double mult[16] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128, 128};
            const double mod[3] = {1.0, 2.0 / 3.0, 3.0};
            // In sync mode the rate knob scales the tempo rate from 1/128 (raw 0) to 1 (raw
            // 16256). With 2 beats a second, multiplier index 4 and modifier 0, that is 2/128 Hz
            // to 2 Hz.
            const float inner = static_cast<float>(fq + 128) / 16384.0f / F;
            // The mix of float and double steps is part of the result: each cast rounds, so
            // regrouping the product can change the last bit.
            inc = static_cast<float>(static_cast<double>(bps) * static_cast<double>(static_cast<float>(mult[bm])) *
                                     (mod[b3] * static_cast<double>(inner)));
        }
        else
        {
            inc = Hz(fq) / F;
        }
        // Hold time in frames: a part of a cycle divided by cycles per frame. Raw 5000 is step 39,
        // or 40/256 of a cycle; at 1 Hz and 48000 frames a second that makes 7500 frames.
        const float holdLen = (static_cast<float>(shStep + 1) / 256.0f) / inc;
        // Full smoothness reads band 0 and none reads band 36. P holds the band as 16.16 fixed
        // point: raw 4000 gives about 27.14, so band 27 blended about 0.14 toward band 28.
        const float x = std::fmin(std::fmax((1.0f - smooth) * 36.0f, 0.0f), 44.0f);
        const int32_t P = Trunc(x * 65536.0f);
        const int b = P >> 16;
        const float f = static_cast<float>(P & 0xFFFF) / 65536.0f;
        const float Lv = Levels(N(bd));
        float K = 0.0f;
        // The gate compares the unshifted phase, so the phase offset moves the wave but not the
        // gate. A closed gate or bypass leaves K at 0, the wave's centre, which the modes below
        // still turn into an output.
        if (!by && phase <= G)
        {
            const uint32_t u = pos >> 11;
            if (st == 0)
                K = Read(b, f, u) * gain;
            else
                K = Read(b, f, u) * N(wi) + Read(b, f, u) * (1.0f - N(wi));
        }
        // The seed's low 14 bits centred on zero, from -0.5 to just below 0.5. Seed 12345 gives
        // 4153/16384, about 0.253.
        const float n = static_cast<float>(static_cast<int32_t>(seed & 0x3FFF) - 8192) / 16384.0f;
        // Mode 1 swings around 0. Mode 2 hangs from 1: with level 5000 the wave spans about 0.69
        // to 1. The other mode lifts the wave to 0..level.
        float M;
        if (md == 1)
            M = K * vlN + n * nvN;
        else if (md == 2)
            M = (K + 1.0f) * vlN / 2.0f + (1.0f - vlN) + n * nvN;
        else
            M = ((K + 1.0f) * vlN + (n + 1.0f) * nvN) / 2.0f;
        // Cuts the value down to a multiple of 1/Lv, toward zero: 0.8 at 4 levels is 3.2, then 3,
        // then 0.75.
        const float q = static_cast<float>(Trunc(M * Lv)) * (1.0f / Lv);
        if (shStep == 0)
            held = q;
        else
        {
            acc += static_cast<float>(B);
            if (acc >= holdLen)
            {
                // Subtracting keeps the remainder, so the average interval stays right although
                // values are taken on block borders. With a hold of 80 frames and block 32, the
                // first value is taken after 3 blocks and the next after 2.
                acc -= holdLen;
                held = q;
            }
        }
        // cell is read before Process, so the output lags the envelope by one block and a fresh
        // LFO's first block is 0.
        const float e = env.cell;
        env.Process();
        const float out = (by ? 0.0f : e) * held;
        // Phase, noise and envelope advance under bypass too, so switching it off picks the LFO up
        // where it would have been.
        phase = (phase + static_cast<uint32_t>(Trunc(static_cast<float>(B) * inc * 134217728.0f))) % 134217728u;
        seed = seed * 196314165u + 907633515u;
        return out;
    }
};

class LFOTest : public treetest::TreeTest
{
protected:
    // The sample rate. L::kRate is something else, the index of the LFO's rate parameter; the
    // tests use both.
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,vl1", false);
        // The new source list is pending until applied, so the lookup of "vl1" has to come after
        // this.
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<L*>(Layer()->GetSources()->FindChild("vl1"));
        ASSERT_NE(nullptr, node);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        block = instance->GetInternalBlockSize();
        // With modulations cleared, the parameters' own values alone decide the result, which is
        // what the reference is given.
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
        std::vector<float> cycle(2048);
        // The small ramp jumps from -0.2 to 0.2 at the wrap and so adds harmonics above the sine;
        // a read from the wrong band can then show up as a difference.
        for (int i = 0; i < 2048; ++i)
            cycle[size_t(i)] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * i / 2048.0) + 0.2 * (1.0 - 2.0 * i / 2048.0));
        wave = new CSingleCycleWaveform(&library, cycle.data());
        wave->AddReference();
        wave->BuildBandTables(71);
        node->GetWaveform(0)->SetResource(wave);
        node->GetWaveform(1)->SetResource(wave);
    }
    void TearDown() override
    {
        // The generator goes first because it was built on the node and the instance. The slots
        // are emptied before the wave they point to is released and deleted.
        lfo.reset();
        node->GetWaveform(0)->SetResource(nullptr);
        node->GetWaveform(1)->SetResource(nullptr);
        wave->Release();
        delete wave;
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    void Make() { lfo = std::make_unique<CLFOGenerator>(node, kRate, nullptr, instance.get(), nullptr, nullptr); }
    // The made LFO's rate in Hz, by counting its phase's wraps over about four cycles of the
    // expected rate.
    double MeasuredRate(double expectedHz)
    {
        lfo->NoteOn(60, 100);
        // Four cycles' worth of blocks: 6000 at 1 Hz with block 32, and 600000 at 0.01 Hz.
        const int blocks = static_cast<int>(std::ceil(4.0 / expectedHz * kRate / block));
        uint64_t total = 0;
        uint32_t last = lfo->GetPhase();
        for (int b = 0; b < blocks; ++b)
        {
            lfo->RenderBlock();
            // Masking the difference turns a wrap into a normal forward step. This holds as long
            // as a block moves less than one cycle; at 100 Hz and 32 frames it moves about 0.07.
            total += (lfo->GetPhase() - last) & CLFOGenerator::kPhaseMask;
            last = lfo->GetPhase();
        }
        return static_cast<double>(total) / 134217728.0 / (static_cast<double>(blocks) * block / kRate);
    }
    // Writes the full-resolution value through the pending path, whereas Step below sets the
    // parameter's whole step.
    void Raw(int index, int32_t v)
    {
        node->GetParameter(index)->SetPendingValue(v);
        node->GetParameter(index)->ApplyPendingValue();
    }
    void Step(int index, int32_t s) { node->GetParameter(index)->SetIntValue(s); }
    int32_t Value(int index) const { return node->GetParameter(index)->GetValue(); }

    CWaveTableManager library;
    CSingleCycleWaveform* wave = nullptr;
    L* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CLFOGenerator> lfo;
    int block = 32;
};

TEST_F(LFOTest, FreeRatesFollowTheRateTable)
{
    // The curve is centred geometrically: the middle raw value gives 1 Hz, as far above 0.01 as it
    // is below 100.
    EXPECT_FLOAT_EQ(0.01f, LfoRateHz(0));
    EXPECT_NEAR(1.0f, LfoRateHz(8128), 1e-5f);
    EXPECT_NEAR(100.0f, LfoRateHz(16256), 1e-3f);
    // Half a step of slope per 64 values: half way up at the end of a segment.
    const float a = LfoRateHz(64 * 10), b = LfoRateHz(64 * 11), mid = LfoRateHz(64 * 10 + 63);
    EXPECT_NEAR(a + (b - a) * 63.0f / 128.0f, mid, 1e-6f);
}

TEST_F(LFOTest, MeasuredRatesFreeAndSynced)
{
    struct SCase
    {
        int32_t fq;
        bool sync;
        int bm;
        double hz;
    } cases[] = {{0, false, 4, 0.01}, {8128, false, 4, 1.0}, {16256, false, 4, 100.0}, {16256, true, 4, 2.0},
                 {0, true, 4, 2.0 / 128.0}};
    for (const SCase& c : cases)
    {
        Raw(L::kRate, c.fq);
        Step(L::kSync, c.sync ? 1 : 0);
        Step(L::kSyncMultiplier, c.bm);
        Step(L::kSyncModifier, 0);
        Make();
        EXPECT_NEAR(c.hz, MeasuredRate(c.hz), c.hz * 2e-3) << c.fq << " " << c.sync;
    }
}

// The rate's text is the rate the LFO runs at, between the table's points too (the last value of
// a segment is where the curve's full slope would read furthest off), and a typed rate comes back.
TEST_F(LFOTest, TheShownRateIsTheMeasuredRate)
{
    CParameter* rate = node->GetParameter(L::kRate);
    for (int32_t fq : {0, 64 * 123 + 63, 64 * 123 + 32, 8128, 64 * 184 + 63, 64 * 247 + 63, 16256})
    {
        Raw(L::kRate, fq);
        Step(L::kSync, 0);
        Make();
        const double measured = MeasuredRate(LfoRateHz(fq));
        char text[64] = {};
        rate->GetValueText(text, 63, 0);
        const std::string shown = text;
        ASSERT_NE(shown.find("Hz"), std::string::npos) << shown;
        // "kHz" contains "Hz", so the search above accepts both units and the factor is settled
        // here.
        const double hz = std::atof(text) * (shown.find("kHz") != std::string::npos ? 1000.0 : 1.0);
        // Within half of the text's last digit (two decimals below 1 Hz, one below 10, none
        // below 1000) and the count's own error.
        const double digit = measured < 1.0 ? 0.01 : (measured < 10.0 ? 0.1 : 1.0);
        EXPECT_NEAR(measured, hz, 0.5 * digit + measured * 2e-3) << fq << " shows " << shown;
        // Typed back, the shown rate lands on a value that runs at it.
        int32_t typed = -1;
        char edit[64] = {};
        rate->GetEditText(edit, 63);
        ASSERT_TRUE(rate->ParseEditText(edit, &typed)) << edit;
        EXPECT_NEAR(LfoRateHz(typed), std::atof(edit), 0.5 * digit + measured * 2e-3) << fq << " typed " << edit;
        lfo.reset();
    }
}

TEST_F(LFOTest, MatchesTheSlowReferenceBitForBit)
{
    struct SCase
    {
        const char* name;
        int md, st, sm, bm, b3, by;
        int32_t fq, vl, ph, nv, n1, wi, bd, sh, gt, dt, at, rt, fl;
        int noteOffBlock;
    } cases[] = {
        {"plain", 0, 0, 0, 4, 0, 0, 12000, 16256, 0, 0, 16256, 0, 16256, 0, 16256, 0, 0, 2000, 0, 300},
        {"bipolar noise", 1, 0, 0, 4, 0, 0, 13000, 12000, 4000, 6000, 9000, 0, 16256, 0, 16256, 2000, 3000, 4000, 8000, 200},
        {"down", 2, 0, 0, 4, 0, 0, 11000, 5000, 0, 3000, 0, 0, 9000, 0, 16256, 0, 1000, 1000, 0, 150},
        {"gate and phase", 0, 0, 0, 4, 0, 0, 14000, 16256, 8000, 0, 16256, 0, 16256, 0, 8128, 0, 0, 0, 0, 400},
        {"morph bits hold", 1, 1, 0, 4, 0, 0, 12500, 14000, 0, 2000, 4000, 7000, 0, 5000, 16256, 500, 500, 6000, 4000, 250},
        {"synced triplet", 0, 0, 1, 6, 1, 0, 9000, 16256, 0, 0, 16256, 0, 16256, 16256, 16256, 0, 0, 3000, 0, 350},
        {"synced triple", 1, 0, 1, 2, 2, 0, 16256, 10000, 3000, 1000, 12000, 0, 12000, 2000, 12000, 0, 2000, 2000, 2000, 100},
        {"bypass", 0, 0, 0, 4, 0, 1, 12000, 16256, 0, 4000, 16256, 0, 16256, 0, 16256, 0, 0, 2000, 0, 300},
        {"off at once", 0, 0, 0, 4, 0, 0, 12000, 16256, 0, 0, 16256, 0, 16256, 0, 16256, 4000, 0, 2000, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Step(L::kOutputMode, c.md);
        Step(L::kWaveMode, c.st);
        Step(L::kSync, c.sm);
        Step(L::kSyncMultiplier, c.bm);
        Step(L::kSyncModifier, c.b3);
        Step(L::kBypass, c.by);
        // Trigger mode 2 begins the note at phase 0, where the reference starts too; mode 3 would
        // begin at a random place.
        Step(L::kTrigger, 2);
        const int idx[] = {L::kRate, L::kLevel, L::kPhase, L::kNoiseLevel, L::kSmoothness, L::kMorph, L::kBitDepth,
                           L::kSampleHold, L::kGate, L::kDelayTime, L::kAttackTime, L::kReleaseTime, L::kFinalLevel};
        const int32_t val[] = {c.fq, c.vl, c.ph, c.nv, c.n1, c.wi, c.bd, c.sh, c.gt, c.dt, c.at, c.rt, c.fl};
        for (size_t i = 0; i < sizeof(idx) / sizeof(idx[0]); ++i)
            Raw(idx[i], val[i]);
        // Neither curve value falls on a stored curve: 3000 lies between curves 1 and 2, 12000
        // between 5 and 6, so both blends are exercised.
        Raw(L::kAttackCurve, 3000);
        Raw(L::kReleaseCurve, 12000);
        Make();
        lfo->NoteOn(60, 100);
        lfo->SetNoiseSeed(12345);

        SRefLfo r;
        r.tables = wave->GetBandTables(71);
        r.gain = wave->GetOutputGain(true);
        r.F = static_cast<float>(kRate);
        r.B = block;
        r.st = c.st, r.md = c.md, r.sm = c.sm, r.bm = c.bm, r.b3 = c.b3, r.by = c.by;
        // Values are read back from the node, so whatever the parameter did to them on entry
        // reaches both sides alike.
        r.fq = Value(L::kRate), r.vl = Value(L::kLevel), r.ph = Value(L::kPhase), r.nv = Value(L::kNoiseLevel);
        r.n1 = Value(L::kSmoothness), r.wi = Value(L::kMorph), r.bd = Value(L::kBitDepth);
        r.sh = Value(L::kSampleHold), r.gt = Value(L::kGate);
        r.seed = 12345;
        r.env.times = instance->GetRateTables()->EnvelopeTimeSamplesCurve;
        r.env.block = block;
        r.env.dt = Value(L::kDelayTime), r.env.at = Value(L::kAttackTime), r.env.rt = Value(L::kReleaseTime);
        r.env.as = Value(L::kAttackCurve), r.env.rs = Value(L::kReleaseCurve);
        r.env.fl = SRefLfo::N(Value(L::kFinalLevel));
        r.env.NoteOn();
        int mismatches = 0;
        for (int b = 0; b < 600; ++b)
        {
            // The note-off comes before the block is rendered. Block 0 therefore tests a release
            // before the envelope has taken a single step.
            if (b == c.noteOffBlock)
            {
                lfo->NoteOff(0);
                r.env.NoteOff();
            }
            lfo->RenderBlock();
            const float want = r.Block();
            // The counter increases for each differing block, but only the first three are
            // printed.
            if (Bits(want) != Bits(lfo->GetOwnValue()) && mismatches++ < 3)
                ADD_FAILURE() << "block " << b << ": " << lfo->GetOwnValue() << " want " << want;
        }
        EXPECT_EQ(0, mismatches);
    }
}

TEST_F(LFOTest, EnvelopeStagesAndQueries)
{
    Raw(L::kDelayTime, 0);
    Raw(L::kAttackTime, 4000);
    Raw(L::kReleaseTime, 3000);
    Raw(L::kFinalLevel, 0);
    Make();
    CAREnvelopeGenerator* env = lfo->GetEnvelope();
    ASSERT_NE(nullptr, env);
    const int delay = env->GetStageLength(0);
    EXPECT_GE(delay, 1);
    lfo->NoteOn(60, 100);
    // Five blocks beyond delay and attack bring the envelope into the hold before the release.
    for (int b = 0; b < delay + env->GetStageLength(1) + 5; ++b)
        env->Process();
    // Held at the attack peak.
    EXPECT_EQ(2, env->GetStage());
    EXPECT_FLOAT_EQ(16252.0f / 16256.0f, env->GetValue());
    env->NoteOff(0);
    for (int b = 0; b < env->GetStageLength(2) + 2; ++b)
        env->Process();
    EXPECT_EQ(0.0f, env->GetValue());
    EXPECT_TRUE(env->IsIdle());
    // A note-off before the first block finishes at 0.
    env->NoteOn(60, 100);
    env->NoteOff(0);
    EXPECT_TRUE(env->IsFinished());
    EXPECT_EQ(0.0f, env->GetValue());
    // Non-zero final level holds and stays busy.
    Raw(L::kFinalLevel, 8128);
    env->NoteOn(60, 100);
    for (int b = 0; b < 3; ++b)
        env->Process();
    env->NoteOff(0);
    for (int b = 0; b < env->GetStageLength(2) + 3; ++b)
        env->Process();
    EXPECT_FLOAT_EQ(8128.0f / 16256.0f, env->GetValue());
    EXPECT_FALSE(env->IsIdle());
    EXPECT_GT(env->GetReleaseTime(), env->GetAttackTime());
}

// The delay, fade-in and fade-out read and take seconds: a time typed into a stage's edit field
// is how long the envelope then spends in that stage, counted block by block (to a block and
// the curve's 32-sample steps), and the value's text says the same time.
TEST_F(LFOTest, StageTimesTypedInSecondsLastThatLong)
{
    struct SCase
    {
        int index, stage;
        const char* typed;
        double seconds;
    } cases[] = {{L::kDelayTime, 0, "0.25", 0.25}, {L::kDelayTime, 0, "1.5", 1.5}, {L::kAttackTime, 1, "0.5", 0.5},
                 {L::kAttackTime, 1, "120m", 0.12}, {L::kReleaseTime, 2, "0.8", 0.8}, {L::kReleaseTime, 2, "3", 3.0}};
    const ISynthServices* services = GetSynthServices();
    const int rate = services && services->GetSampleRate() > 0 ? int(services->GetSampleRate()) : 44100;
    // Played at the rate the texts are made for; the instance builds the time tables for it.
    auto player = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
    const int frames = player->GetInternalBlockSize();
    for (const SCase& c : cases)
    {
        // The other stages are cut to their minimum, so the measured time belongs to the tested
        // stage.
        for (int i : {L::kDelayTime, L::kAttackTime, L::kReleaseTime})
            Raw(i, 0);
        Raw(L::kFinalLevel, 0);
        CParameter* p = node->GetParameter(c.index);
        char unit[16] = {};
        p->GetEditRange(nullptr, nullptr, nullptr, unit);
        EXPECT_STREQ("sec", unit) << c.typed;
        int32_t v = -1;
        ASSERT_TRUE(p->ParseEditText(c.typed, &v));
        Raw(c.index, v);
        char text[64] = {};
        p->GetValueText(text, 63, 0);
        const std::string shown = text;
        // " ms" does not end in " s", so at most one of the two flags is set.
        const bool ms = shown.size() > 3 && shown.compare(shown.size() - 3, 3, " ms") == 0;
        const bool sec = shown.size() > 2 && shown.compare(shown.size() - 2, 2, " s") == 0;
        EXPECT_TRUE(ms || sec) << shown;
        EXPECT_NEAR(c.seconds, std::atof(text) * (ms ? 0.001 : 1.0), c.seconds * 0.01) << shown;
        lfo = std::make_unique<CLFOGenerator>(node, rate, nullptr, player.get(), nullptr, nullptr);
        CAREnvelopeGenerator* env = lfo->GetEnvelope();
        ASSERT_NE(nullptr, env);
        env->NoteOn(60, 100);
        // Ten seconds' worth of blocks, so the loops end even if a stage is never left.
        const int cap = 10 * rate / frames;
        int blocks = 0;
        if (c.stage == 2)
        {
            // The release can be timed only after a note-off, so the envelope first runs up to its
            // hold in stage 2.
            for (int b = 0; b < cap && env->GetStage() < 2; ++b)
                env->Process();
            env->NoteOff(0);
        }
        while (env->GetStage() <= c.stage && blocks < cap)
        {
            env->Process();
            // Counts blocks that end in the tested stage or beyond. For the attack, the block that
            // finishes the delay counts as well, which is one reason the tolerance includes two
            // blocks.
            if (env->GetStage() >= c.stage)
                ++blocks;
        }
        const double measured = static_cast<double>(blocks) * frames / rate;
        EXPECT_NEAR(c.seconds, measured, c.seconds * 0.01 + 2.0 * frames / rate) << c.typed << " read " << text;
        lfo.reset();
    }
}

TEST_F(LFOTest, BypassOutputsZeroWhileTheEnvelopeAdvances)
{
    Raw(L::kAttackTime, 3000);
    Step(L::kBypass, 1);
    Make();
    lfo->NoteOn(60, 100);
    for (int b = 0; b < 20; ++b)
    {
        lfo->RenderBlock();
        EXPECT_EQ(0.0f, lfo->GetOwnValue());
    }
    EXPECT_GT(lfo->GetEnvelope()->GetValue(), 0.0f);
}

TEST_F(LFOTest, OutOfRangeSyncIndexesAreClamped)
{
    Step(L::kSync, 1);
    Raw(L::kRate, 16256);
    // The reference's tables have 16 multipliers and 3 modifiers, so 40 and 9 lie well outside
    // them.
    node->GetParameter(L::kSyncMultiplier)->SetIntValue(40);
    node->GetParameter(L::kSyncModifier)->SetIntValue(9);
    Make();
    lfo->NoteOn(60, 100);
    for (int b = 0; b < 10; ++b)
        lfo->RenderBlock();
    EXPECT_TRUE(std::isfinite(lfo->GetOwnValue()));
    EXPECT_TRUE(std::isfinite(lfo->GetAttackTime()));
}

TEST_F(LFOTest, RandomTriggerStartsOnA2048thOfACycle)
{
    Step(L::kTrigger, 3);
    Make();
    bool nonZero = false;
    for (int i = 0; i < 8; ++i)
    {
        lfo->Stop(true);
        lfo->NoteOn(60, 100);
        // 65536 units are 1/2048 of the 2^27 cycle. One note may start at 0 by chance, so the test
        // asks for a non-zero start in eight tries.
        EXPECT_EQ(0u, lfo->GetPhase() % 65536u);
        nonZero = nonZero || lfo->GetPhase() != 0;
    }
    EXPECT_TRUE(nonZero);
}

TEST_F(LFOTest, NodeSavesAndReloadsToTheSameBytes)
{
    // The slots are emptied first so that the test's in-memory wave plays no part in the saved
    // bytes.
    node->GetWaveform(0)->SetResource(nullptr);
    node->GetWaveform(1)->SetResource(nullptr);
    Raw(L::kRate, 9000);
    Step(L::kOutputMode, 1);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    auto* again = dynamic_cast<L*>(Layer()->GetSources()->FindChild("vl1"));
    ASSERT_NE(nullptr, again);
    // Loading replaces the tree's nodes, so the member must follow the new one; TearDown uses it.
    node = again;
    EXPECT_EQ(9000 >> 7, again->GetParameter(L::kRate)->GetIntValue());
    EXPECT_EQ(first, Save());
}
}  // namespace

// A note-on restarts the LFO and its envelope unless the layer plays full legato (mode 2) and the
// key was still held; in mode 1 a released voice restarts too.
TEST_F(LFOTest, NoteOnsRestartByTheLayersLegatoMode)
{
    struct SCase
    {
        int legato;
        bool releasedBefore;
        bool restarts;
    } cases[] = {{0, true, true}, {0, false, true}, {1, true, true}, {1, false, true}, {2, true, true}, {2, false, false}};
    Raw(L::kAttackTime, 2000);
    Raw(L::kRate, 12000);
    for (const SCase& c : cases)
    {
        CMidiLayer layer(0, Layer());
        layer.GetSettings().legato = c.legato;
        // Declared after the layer it points to, so it is destroyed before it.
        CLFOGenerator gen(node, kRate, nullptr, instance.get(), &layer, nullptr);
        gen.NoteOn(60, 100);
        for (int b = 0; b < 400; ++b)
            gen.RenderBlock();
        if (c.releasedBefore)
        {
            gen.NoteOff(0);
            gen.RenderBlock();
        }
        // Phase and stage must have moved away from their start values, or a restart could not be
        // told from no restart.
        ASSERT_NE(0u, gen.GetPhase());
        ASSERT_NE(0, gen.GetEnvelope()->GetStage());
        gen.NoteOn(62, 100);
        EXPECT_EQ(c.restarts, gen.GetPhase() == 0u) << c.legato << " " << c.releasedBefore;
        EXPECT_EQ(c.restarts, gen.GetEnvelope()->GetStage() == 0) << c.legato << " " << c.releasedBefore;
    }
}
