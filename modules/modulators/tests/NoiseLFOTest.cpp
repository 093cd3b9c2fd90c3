// The noise LFO against a slow reference written from its steps, bit for bit, its measured
// update periods, the smoothing floors, the comparison operations and the colour filters at
// rates where the top corner reaches the tangent's pole.
#include "modules/modulators/AREnvelopeGenerator.h"
#include "modules/modulators/NoiseLFO.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using N = CNoiseLFOChunkInstance;

uint32_t Bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

// Values outside the int32_t range, and NaN, give INT32_MIN instead of an undefined cast.
int32_t Trunc(double x) { return (x > -2147483649.0 && x < 2147483648.0) ? static_cast<int32_t>(x) : INT32_MIN; }
// Maps raw 0 to 16256 onto 0 to 1 and clamps the rest, so 8128 gives 0.5 and a negative value 0.
float Norm(int32_t v) { return std::fmin(std::fmax(static_cast<float>(v) / 16256.0f, 0.0f), 1.0f); }

// The generator written from its steps, without the envelope (compared before it).
struct SRefNoise
{
    float F = 48000.0f, bps = 2.0f;
    int B = 32;
    // Needed for types 2 and 3 only, but must be set before the first Block that uses them.
    const float* cutoffTan = nullptr;
    // Set from the case, in this order: polarity, smoothing mode, noise type, operation, sync,
    // sync multiplier and sync modifier.
    int md = 0, sh = 0, nt = 0, op = 0, sm = 0, bm = 4, b3 = 0;
    int32_t fq = 8128, sa = 0, sr = 0, vl = 0, nv = 16256, bd = 16256;
    float x = 0.0f;  // the external source's value
    uint32_t seed = 0;
    float acc = 0.0f, held = 0.0f, cur = 0.0f, noise = 0.0f, ka = 0.0f, kr = 0.0f;
    // Values that no real length, mode or type takes, so the first Block computes the smoothing
    // coefficients and the filter.
    float prevHa = -1.0f, prevHr = -1.0f;
    int prevMode = -1, type = -1;
    float s[4] = {}, a[4] = {}, b[4] = {};

    float Levels(float depth) const
    {
        // A depth of 0.5 gives 8128, which is 63 * 128 + 64, so the result lies midway between
        // entries 63 and 64. Full scale returns early because interpolating there would read entry
        // 128.
        const int32_t v = Trunc(depth * 16256.0f);
        const float* Q = WideBitLevelCurve;
        if (v <= 0)
            return Q[0];
        if (v >= 16256)
            return Q[127];
        const int k = v >> 7;
        return Q[k] + static_cast<float>(v & 127) * ((Q[k + 1] - Q[k]) / 128.0f);
    }
    float Period() const
    {
        if (sm)
        {
            const double mult[16] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, 4, 8, 16, 32, 64, 128, 128, 128, 128, 128};
            const double mod[3] = {1.0, 2.0 / 3.0, 3.0};
            // Synced, the period follows the tempo: at 48000 Hz and 2 beats per second, multiplier
            // 1/4, modifier 3 and full rate give 48000 / (2 * 0.25 * 3) = 32000 samples. Adding
            // 128 to the rate makes full scale exactly 1 and keeps a rate of 0 from dividing by
            // zero.
            return static_cast<float>(double(F) / (double(bps) * mult[bm] * mod[b3] * double(fq + 128) / 16384.0));
        }
        // Unsynced, the period doubles for every 12 steps below full rate. Full scale gives r = 0
        // and 1 ms, or 48 samples at 48 kHz; 0 gives 127 steps and 2^(127/12), about 1534 ms. The
        // low seven bits add the fraction of a step, as 1536 is 12 * 128.
        const int32_t r = 16256 - fq;
        return F * static_cast<float>(std::pow(2.0, (r >> 7) / 12.0)) *
               static_cast<float>(std::pow(2.0, (r & 127) / 1536.0)) * 0.001f;
    }
    // Types 1 and 4 use four parallel sections, 2 and 3 a single one. Other types build nothing
    // and Block passes their noise through unfiltered. The section states are kept when the type
    // changes.
    void MakeFilter(int t)
    {
        type = t;
        if (t == 1 || t == 4)
        {
            const float corners[4] = {171.875f, 687.5f, 2750.0f, 11000.0f};
            double gains[4], sum = 0.0;
            // Each section is 6 dB below the one before: 1, 0.501, 0.251 and 0.126, which sum to
            // about 1.878. The norm is practically the reciprocal of that sum, doubled for type 1.
            for (int k = 0; k < 4; ++k)
                sum += (gains[k] = std::pow(10.0, -6.0 * k / 20.0));
            const double norm = std::pow(10.0, -1.0000000149 * std::log10(sum)) * (t == 1 ? 2.0 : 1.0);
            for (int k = 0; k < 4; ++k)
            {
                // Type 4 walks the corners from the top down, so its strongest section is the 11
                // kHz one, while type 1 gives the most weight to the lowest corner.
                float angle = 6.28318530717958647692f * (t == 1 ? corners[k] : corners[3 - k]) / F;
                angle = std::fmin(angle, kNoiseCornerAngleLimit);
                const float g = std::tan(angle);
                const double c = 1.0 / (1.0 + double(g));
                // For a positive g this stays between -1 and 1, so the section's feedback decays.
                // The arithmetic is done in double and narrowed once at the end; a different order
                // of rounding could break the bit-for-bit match.
                a[k] = static_cast<float>((1.0 - double(g)) * c);
                b[k] = static_cast<float>(gains[k] * norm * (double(g) * c));
            }
        }
        else if (t == 2 || t == 3)
        {
            const float g = cutoffTan[t == 2 ? 3072 : 7680];
            const float c = 1.0f / (g + 1.0f);
            b[0] = t == 2 ? 4.0f * g * c : c;
            a[0] = (1.0f - g) * c;
        }
    }
    // The order matters: the hold update reads the noise left by the previous block, then new
    // noise is made, and last the output moves toward the held value.
    void Block()
    {
        const float f = Norm(vl) * x, g = Norm(nv);
        const bool bipolar = md != 0;
        float Lv = Levels(Norm(bd)), w = 1.0f / Lv;
        // Bipolar noise stays around zero; unipolar noise is shifted and halved, so -1 to 1
        // becomes 0 to 1 before the noise level scales it.
        const float sc = bipolar ? 1.0f : 0.5f, z = bipolar ? 0.0f : 1.0f;
        if (nt != type)
            MakeFilter(nt);
        const float P = Period();
        // Unipolar noise is halved afterwards, so the level count is halved here to keep the same
        // step size in the output. Lv * w stays 1 apart from rounding.
        if (!bipolar)
            Lv = Lv / 2.0f, w = 2.0f * w;
        acc += float(B);
        // At most one update a block, and the remainder is carried over instead of cleared so that
        // the average interval stays right. With an operation outside 0 to 3 the held value stays
        // as it was.
        if (acc >= P / 2.0f)
        {
            if (op == 0)
                held = f + noise;
            else if (op == 1)
                held = f * noise;
            else if (op == 2)
                held = f > noise ? 1.0f : 0.0f;
            else if (op == 3)
                held = f < noise ? 1.0f : 0.0f;
            acc -= P / 2.0f;
        }
        // A linear congruential step that relies on unsigned wraparound.
        seed = seed * 196314165u + 907633515u;
        // The low 15 bits become a value from -1 to just below 1, truncated to the available
        // levels: 24576 gives 0.5, and with Lv = 4 that is level 2, which w scales back to 0.5.
        const float X = float(Trunc(float(int32_t(seed & 0x7FFF) - 16384) / 16384.0f * Lv)) * w;
        float G = X;
        if (type == 1 || type == 4)
        {
            G = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                const float y = s[k] * a[k] + X;
                // Adding the old state makes the section a low-pass, subtracting it a high-pass.
                // The state is replaced only after both uses.
                G += b[k] * (type == 1 ? y + s[k] : y - s[k]);
                s[k] = y;
            }
        }
        else if (type == 2 || type == 3)
        {
            const float y = s[0] * a[0] + X;
            G = b[0] * (type == 2 ? y + s[0] : y - s[0]);
            s[0] = y;
        }
        noise = (G + z) * sc * g;
        // Rise and fall lengths counted in blocks: full scale with a period of 48 samples and
        // blocks of 32 gives 1.5.
        const float Ha = Norm(sa) * P / float(B), Hr = Norm(sr) * P / float(B);
        // The exponential factor leaves 1% of the distance after Ha blocks: Ha = 2 gives 0.1, and
        // 0.1 * 0.1 = 0.01. The linear step is 1 / Ha but at least what half scale needs, so 0.5
        // for two blocks or fewer.
        if (Ha != prevHa || sh != prevMode)
            ka = sh == 1 ? (Ha > 0.0f ? std::pow(0.01f, 1.0f / Ha) : 0.0f) : (Ha > 2.0f ? 1.0f / Ha : 0.5f);
        // Mode 2 mixes the two: it rises linearly but falls exponentially, so the fall test
        // includes it and the rise test does not.
        if (Hr != prevHr || sh != prevMode)
            kr = (sh == 1 || sh == 2) ? (Hr > 0.0f ? std::pow(0.01f, 1.0f / Hr) : 0.0f) : (Hr > 2.0f ? 1.0f / Hr : 0.5f);
        const float T = held;
        // A linear step that would overshoot lands exactly on the target. Equal values take the
        // falling branch and stay put.
        if (T > cur)
            cur = sh == 1 ? (1.0f - ka) * T + ka * cur : (std::fabs(T - cur) >= ka ? cur + ka : T);
        else
            cur = (sh == 1 || sh == 2) ? (1.0f - kr) * T + kr * cur : (std::fabs(T - cur) >= kr ? cur - kr : T);
        prevHa = Ha, prevHr = Hr, prevMode = sh;
    }
};

class NoiseLFOTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        Layer()->GetSources()->SetItemsFromKeyList("ae1,ae2,vn1", false);
        ASSERT_TRUE(preset->ApplyPendingChanges());
        node = dynamic_cast<N*>(Layer()->GetSources()->FindChild("vn1"));
        ASSERT_NE(nullptr, node);
        // The reference knows no modulation, so the parameters must act with their raw values.
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
        Rate(48000);
    }
    void TearDown() override
    {
        noise.reset();
        voice.reset();
        layer.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    // Rebuilds everything that depends on the rate, taking the old objects down from the generator
    // back to the instance. It leaves no generator behind, so Make has to follow. The block size
    // is set before the layer and voice are created, and block is read back from the instance.
    void Rate(int rate, int subBlock = 32)
    {
        noise.reset();
        voice.reset();
        layer.reset();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        instance->SetBlockSize(256, subBlock);
        kRate = rate;
        block = instance->GetInternalBlockSize();
        layer = std::make_unique<CMidiLayer>(0, Layer());
        voice = std::make_unique<CComplexMidiSynth>(rate, nullptr, instance.get(), layer.get(), 0, 0);
    }
    void Make()
    {
        noise = std::make_unique<CNoiseLFO>(node, kRate, nullptr, instance.get(), layer.get(), voice.get());
    }
    void Raw(int index, int32_t v)
    {
        node->GetParameter(index)->SetPendingValue(v);
        node->GetParameter(index)->ApplyPendingValue();
    }
    void Step(int index, int32_t s) { node->GetParameter(index)->SetIntValue(s); }

    int kRate = 48000;
    int block = 32;
    N* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CMidiLayer> layer;
    std::unique_ptr<CComplexMidiSynth> voice;
    std::unique_ptr<CNoiseLFO> noise;
};

TEST_F(NoiseLFOTest, MatchesTheSlowReferenceBitForBit)
{
    struct SCase
    {
        const char* name;
        int md, sh, nt, op, sm, bm, b3;
        int32_t fq, sa, sr, vl, nv, bd;
        float x;
        int rate;
    } cases[] = {
        {"white unipolar linear", 0, 0, 0, 0, 0, 4, 0, 14000, 3000, 5000, 0, 16256, 16256, 0.0f, 48000},
        {"pink bipolar exponential", 1, 1, 1, 0, 0, 4, 0, 15000, 2000, 9000, 4000, 12000, 9000, 0.3f, 48000},
        {"brown mixed smoothing", 1, 2, 2, 1, 0, 4, 0, 13000, 6000, 1000, 16256, 16256, 16256, 0.8f, 48000},
        {"violet greater than", 1, 0, 3, 2, 0, 4, 0, 16256, 0, 0, 8000, 16256, 12000, 0.1f, 48000},
        {"blue less than", 0, 1, 4, 3, 0, 4, 0, 12000, 16256, 16256, 10000, 9000, 0, 0.6f, 48000},
        {"synced triplet", 1, 0, 1, 0, 1, 6, 1, 9000, 4000, 4000, 0, 16256, 16256, 0.0f, 48000},
        {"synced triple", 0, 2, 0, 1, 1, 2, 2, 16256, 8000, 2000, 16256, 14000, 5000, 1.0f, 48000},
        {"unknown type and op", 1, 0, 9, 7, 0, 4, 0, 15000, 1000, 1000, 16256, 16256, 16256, 0.4f, 48000},
        {"pink at 32 kHz", 1, 0, 1, 0, 0, 4, 0, 16256, 0, 0, 0, 16256, 16256, 0.0f, 32000},
        {"blue at 22.05 kHz", 1, 1, 4, 0, 0, 4, 0, 16000, 500, 500, 0, 16256, 16256, 0.0f, 22050},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rate(c.rate);
        Step(N::kPolarity, c.md);
        Step(N::kSmoothingMode, c.sh);
        Step(N::kNoiseType, c.nt);
        Step(N::kOperation, c.op);
        Step(N::kSync, c.sm);
        Step(N::kSyncMultiplier, c.bm);
        Step(N::kSyncModifier, c.b3);
        Step(N::kTrigger, 2);
        Step(N::kBypass, 0);
        Raw(N::kRate, c.fq);
        Raw(N::kRiseLength, c.sa);
        Raw(N::kFallLength, c.sr);
        Raw(N::kExternalLevel, c.vl);
        Raw(N::kNoiseLevel, c.nv);
        Raw(N::kBitDepth, c.bd);
        // A slow attack keeps the envelope moving. The reference has no envelope, so the loop
        // below multiplies its value in by hand.
        Raw(N::kAttackTime, 3000);
        // The external source: the voice's unipolar random, set by hand.
        Step(N::kExternalSource, CComplexMidiSynth::kSourceUnipolarRandom + 1);
        *voice->GetSourceValue(CComplexMidiSynth::kSourceUnipolarRandom) = c.x;
        Make();
        noise->NoteOn(60, 100);
        // Seeded after the note-on, so that the generator and the reference start their first
        // block from the same point of the sequence.
        noise->SetNoiseSeed(4242);

        SRefNoise r;
        r.F = float(c.rate), r.B = block, r.cutoffTan = instance->GetCutoffTanTable();
        r.bps = instance->GetTempoBeatsPerSecond();
        r.md = c.md, r.sh = c.sh, r.nt = c.nt, r.op = c.op, r.sm = c.sm, r.bm = c.bm, r.b3 = c.b3;
        r.fq = c.fq, r.sa = c.sa, r.sr = c.sr, r.vl = c.vl, r.nv = c.nv, r.bd = c.bd, r.x = c.x, r.seed = 4242;
        int mismatches = 0;
        for (int b = 0; b < 800; ++b)
        {
            if (b == 500)
                noise->NoteOff(0);
            // Read before rendering, because the block's output is scaled by the envelope value
            // from before that block.
            const float e = noise->GetEnvelope()->GetValue();
            noise->RenderBlock();
            r.Block();
            // The smoothed value, the raw noise and the final output are compared separately, so
            // an error in the noise shows even when the hold has not picked it up yet.
            const bool same = Bits(r.cur) == Bits(noise->GetCurrentValue()) && Bits(r.noise) == Bits(noise->GetNoiseState()) &&
                              Bits(e * r.cur) == Bits(noise->GetOwnValue());
            if (!same && mismatches++ < 3)
                ADD_FAILURE() << "block " << b << ": " << noise->GetCurrentValue() << " want " << r.cur;
            EXPECT_TRUE(std::isfinite(noise->GetOwnValue()));
        }
        EXPECT_EQ(0, mismatches);
        float lo = 0, hi = 0;
        noise->GetRange(&lo, &hi);
        // Bipolar output spans minus to plus the noise level, unipolar 0 up to it: a level of
        // 12000 gives about 0.738 as the top.
        EXPECT_EQ(c.md ? -Norm(c.nv) : 0.0f, lo);
        EXPECT_EQ(Norm(c.nv), hi);
    }
}

// Full scale updates every 0.5 ms (period 1 ms), 0 every 767 ms; counted by the hold's wraps
// over a long run, so the remainder carried between blocks averages out.
TEST_F(NoiseLFOTest, UpdatesEveryHalfPeriodMeasured)
{
    // The slow case needs the longer run: 40 seconds hold about 52 updates, so being off by one
    // partial interval stays within the 1% tolerance.
    struct SCase
    {
        int32_t fq;
        double milliseconds;
        double seconds;
    } cases[] = {{16256, 0.5, 1.0}, {0, 767.0, 40.0}};
    // Full rate has a half period of 24 samples. Blocks of 32 could update only once each and
    // would measure 0.667 ms instead of 0.5.
    Rate(48000, 16);
    ASSERT_EQ(16, block) << "blocks shorter than the half period";
    for (const SCase& c : cases)
    {
        Raw(N::kRate, c.fq);
        Step(N::kTrigger, 2);
        Make();
        noise->NoteOn(60, 100);
        const int blocks = static_cast<int>(c.seconds * kRate / block);
        int updates = 0;
        float last = noise->GetHoldAccumulator();
        for (int b = 0; b < blocks; ++b)
        {
            noise->RenderBlock();
            // Without an update the accumulator grows by exactly one block, so any smaller growth
            // means a half period was subtracted. The 0.5 absorbs float rounding.
            if (noise->GetHoldAccumulator() < last + float(block) - 0.5f)
                ++updates;
            last = noise->GetHoldAccumulator();
        }
        const double interval = 1000.0 * blocks * block / kRate / updates;
        EXPECT_NEAR(c.milliseconds, interval, c.milliseconds * 0.01) << c.fq;
    }
}

TEST_F(NoiseLFOTest, SmoothingFloorsAndInstantJumps)
{
    Raw(N::kRate, 16256);
    Raw(N::kRiseLength, 0);
    Raw(N::kFallLength, 0);
    Raw(N::kExternalLevel, 16256);
    // With the noise silenced, the sum held by operation 0 is just the external value, 1.
    Raw(N::kNoiseLevel, 0);
    Step(N::kOperation, 0);
    Step(N::kExternalSource, CComplexMidiSynth::kSourceUnipolarRandom + 1);
    *voice->GetSourceValue(CComplexMidiSynth::kSourceUnipolarRandom) = 1.0f;
    // Mode 0: at most 0.5 per block toward the new value, not at once.
    Step(N::kSmoothingMode, 0);
    Make();
    noise->NoteOn(60, 100);
    noise->RenderBlock();
    EXPECT_EQ(1.0f, noise->GetHeldValue());
    // A rise length of 0 uses the largest linear step, 0.5, so the value needs two blocks to get
    // from 0 to 1.
    EXPECT_EQ(0.5f, noise->GetCurrentValue());
    noise->RenderBlock();
    EXPECT_EQ(1.0f, noise->GetCurrentValue());
    // Mode 1: coefficient 0, an instant jump.
    Step(N::kSmoothingMode, 1);
    Make();
    noise->NoteOn(60, 100);
    noise->RenderBlock();
    EXPECT_EQ(1.0f, noise->GetCurrentValue());
}

TEST_F(NoiseLFOTest, ComparisonAgainstZeroAndPolarity)
{
    Raw(N::kRate, 16256);
    // The external side of the comparison becomes 0, so operation 2 tests whether 0 is greater
    // than the noise.
    Raw(N::kExternalLevel, 0);
    Raw(N::kNoiseLevel, 16256);
    Step(N::kSmoothingMode, 1);
    Step(N::kOperation, 2);
    Step(N::kPolarity, 1);
    Make();
    noise->NoteOn(60, 100);
    // Bipolar: 1 exactly when the previous block's noise was negative.
    float previous = 0.0f;
    int ones = 0;
    for (int b = 0; b < 200; ++b)
    {
        noise->RenderBlock();
        // At full rate the half period is shorter than a 32-sample block, so the hold updates in
        // every block and lags the noise by exactly one.
        EXPECT_EQ(previous < 0.0f ? 1.0f : 0.0f, noise->GetCurrentValue()) << b;
        ones += noise->GetCurrentValue() == 1.0f;
        previous = noise->GetNoiseState();
    }
    // Guards against noise that hardly goes negative, which would let the loop above pass without
    // testing much.
    EXPECT_GT(ones, 50);
    // Unipolar noise is never negative: 0 throughout, and runs 0 .. "nv" around "nv" / 2.
    Step(N::kPolarity, 0);
    Make();
    noise->NoteOn(60, 100);
    float lo = 1.0f, hi = 0.0f;
    for (int b = 0; b < 400; ++b)
    {
        noise->RenderBlock();
        EXPECT_EQ(0.0f, noise->GetCurrentValue());
        lo = std::fmin(lo, noise->GetNoiseState());
        hi = std::fmax(hi, noise->GetNoiseState());
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_LT(lo, 0.1f);
    EXPECT_GT(hi, 0.9f);
    // "bd" 0 quantises bipolar white noise to quarters.
    Step(N::kPolarity, 1);
    Raw(N::kBitDepth, 0);
    Make();
    noise->NoteOn(60, 100);
    for (int b = 0; b < 100; ++b)
    {
        noise->RenderBlock();
        // Multiples of a quarter become whole numbers when multiplied by 4, so rounding must not
        // change them.
        const float q = noise->GetNoiseState() * 4.0f;
        EXPECT_EQ(std::round(q), q) << noise->GetNoiseState();
    }
}

// Below 44 kHz the 11 kHz corner's angle would pass pi / 2: the tangent flips sign (or divides
// by zero) and the sections grow without bound. Kept below, every section stays stable.
TEST_F(NoiseLFOTest, TopCornerStaysBelowThePoleAtLowRates)
{
    // At 44000 Hz the top corner's angle is exactly pi / 2; the lower rates would put it beyond.
    for (int rate : {44000, 32000, 22050, 11025, 8000})
    {
        for (int type : {1, 4})
        {
            Rate(rate);
            Make();
            // Sets the type directly so that the coefficients can be checked before anything is
            // rendered. The parameter is set to the same type further down for the rendering part.
            noise->SetNoiseType(type);
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_TRUE(std::isfinite(noise->GetFilterCoefficient(k))) << rate << " " << type;
                // The coefficient feeds the section's state back into itself, so a magnitude of 1
                // or more would keep the state from decaying.
                EXPECT_LT(std::fabs(noise->GetFilterCoefficient(k)), 1.0f) << rate << " " << type << " " << k;
                EXPECT_TRUE(std::isfinite(noise->GetFilterWeight(k)));
            }
            Step(N::kNoiseType, type);
            Step(N::kPolarity, 1);
            Raw(N::kRate, 16256);
            Raw(N::kNoiseLevel, 16256);
            noise->NoteOn(60, 100);
            // Long enough for even slow growth in a section to show up in its state.
            for (int b = 0; b < 20000; ++b)
                noise->RenderBlock();
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::fabs(noise->GetFilterState(k)), 1e4f) << rate << " " << type;
            EXPECT_TRUE(std::isfinite(noise->GetOwnValue()));
        }
    }
    // At 44.1 kHz and above the corners are the plain tangents.
    Rate(44100);
    Make();
    noise->SetNoiseType(4);
    // The angle here is about 1.567, just under pi / 2 at 1.571. Type 4 takes the corners from the
    // top, so section 0 is the one to compare.
    const float g = std::tan(6.28318530717958647692f * 11000.0f / 44100.0f);
    EXPECT_EQ(Bits(static_cast<float>((1.0 - double(g)) / (1.0 + double(g)))), Bits(noise->GetFilterCoefficient(0)));
}

TEST_F(NoiseLFOTest, CycleTimesAndTransportRestart)
{
    Raw(N::kRate, 8128);
    Make();
    EXPECT_NEAR(4.0f, noise->GetAttackTime(), 1e-3f);
    EXPECT_NEAR(4.0f, noise->GetReleaseTime(), 1e-3f);
    // A hard stop clears the hold; a note-on clears the noise state.
    noise->NoteOn(60, 100);
    // Unsynced, this rate has a half period of about 940 samples at 48 kHz, so 50 blocks of 32
    // pass one update and leave a remainder for the stop to clear.
    for (int b = 0; b < 50; ++b)
        noise->RenderBlock();
    noise->Stop(true);
    EXPECT_EQ(0.0f, noise->GetHoldAccumulator());
    EXPECT_EQ(0.0f, noise->GetHeldValue());
    noise->NoteOn(60, 100);
    EXPECT_EQ(0.0f, noise->GetNoiseState());
}

TEST_F(NoiseLFOTest, NodeSavesAndReloadsToTheSameBytes)
{
    Raw(N::kRate, 9000);
    Step(N::kNoiseType, 3);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    // Loading may replace the tree, so the node is looked up again before it is read.
    node = dynamic_cast<N*>(Layer()->GetSources()->FindChild("vn1"));
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(3, node->GetParameter(N::kNoiseType)->GetIntValue());
    // Saving the reloaded preset must give the same bytes, which also covers parameters this test
    // does not check one by one.
    EXPECT_EQ(first, Save());
}
}  // namespace
