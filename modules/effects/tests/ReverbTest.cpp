// The reverb: its block flow against a slow reference written from the steps, bit for bit, over
// a table of settings, block lengths and oversampling factors; reflection taps against the room
// geometry and in the impulse response; the decay time by backward integration; bypass, tail
// length, upgrades through streams of earlier versions; rack use without allocation; save and
// reload. The two-band EQ: its loop, DC and Nyquist gains and its corner limit.
#include "modules/effects/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/tests/TreeFixture.h"

namespace
{
// Sets a raw parameter value and applies it at once, so the next block works with it. A missing
// key fails the ASSERT, which returns from this helper only; the calling test runs on.
void Set(CChunkInstance* node, const char* key, int32_t raw)
{
    CParameter* p = node->FindParameter(key);
    ASSERT_NE(nullptr, p) << key;
    p->SetPendingValue(raw);
    p->ApplyPendingValue();
}

// The generator is local and seeded by the caller, so equal arguments give equal samples. Left and
// right inputs need different seeds to differ.
std::vector<float> Noise(size_t n, float level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

// Lets unique_ptr give an effect up through Release instead of delete.
struct SRelease
{
    void operator()(CEffect* e) const
    {
        if (e)
            e->Release();
    }
};

class ReverbTest : public treetest::TreeTest
{
protected:
    // The effect is created on the rack and the rack on the instance, so the old ones go in that
    // order before the instance is replaced. Both instances get the same rate and factor, because
    // the reference takes its tables and noise from the twin. A reverb pointer from an earlier
    // Make must not be used after this call.
    void MakeInstance(int rate, int factor = 1)
    {
        effect.reset();
        rack.reset();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        instance->SetSampleRate(rate, factor);
        twin = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        twin->SetSampleRate(rate, factor);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
    }
    // Builds a reverb at the internal rate, host rate times factor, and resets it with that rate
    // already set. The cast gives null if another kind of effect was created. The rack and
    // instance of MakeInstance must exist.
    CReverb* Make()
    {
        effect.reset(CreateEffect(rack.get(), "i1", "Insert 1", kEffectReverb));
        effect->SetSampleRate(instance->GetInternalSampleRate());
        effect->ResetState(true);
        return dynamic_cast<CReverb*>(effect.get());
    }
    CReverb* Reverb() { return static_cast<CReverb*>(effect.get()); }
    CChunkInstance* Node() { return effect->GetChunkInstance(); }
    // Feeds whole blocks of n frames only. When the length is no multiple of n, the frames left
    // over are not processed and stay zero in the output, so callers choose lengths that n
    // divides.
    void Run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol, std::vector<float>& orr,
             int n)
    {
        ol.assign(l.size(), 0.0f);
        orr.assign(r.size(), 0.0f);
        for (size_t i = 0; i + size_t(n) <= l.size(); i += size_t(n))
            effect->Process(l.data() + i, r.data() + i, ol.data() + i, orr.data() + i, n);
    }
    // The whole preset as bytes, stored as a preset of an earlier version.
    std::vector<uint8_t> SaveAsVersion(int16_t version)
    {
        EXPECT_EQ(0, preset->WriteToParser());
        container.SetShort("VERS", version);
        container.SetProductCode(kProductCodeVL3);
        std::vector<uint8_t> bytes(size_t(container.GetChunkSize()) + 64);
        SChunkFileHeader header;
        header.productCode = kProductCodeVL3;
        header.typeCode = kTypeCodeVL3;
        header.WriteTo(bytes.data());
        const int r = container.Serialize(bytes.data(), bytes.size(), true);
        EXPECT_EQ(0, r);
        bytes.resize(r == 0 ? size_t(container.GetLastBodySize()) + kChunkHeaderSize : 0);
        return bytes;
    }
    // The rack is built on a bus of the preset tree, so effect and rack go before the base class
    // tears the tree down. The members' own destructors would run only after that.
    void TearDown() override
    {
        effect.reset();
        rack.reset();
        instance.reset();
        twin.reset();
        treetest::TreeTest::TearDown();
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CMidiSynthPlugin> twin;  // the reference's noise blocks and tables
    std::unique_ptr<CEffectRack> rack;
    std::unique_ptr<CEffect, SRelease> effect;
};

// ---- The slow reference, written from the steps -------------------------------------------------

float Table(const float* table, int32_t v)
{
    // The first 128 entries are values at multiples of 128, the next 128 the slope per raw unit. A
    // raw 9000 reads entry 70 and adds 40 times slope 70, as 9000 = 70 * 128 + 40. The limit 16256
    // is 127 * 128, so the last entry is read with no remainder.
    v = std::clamp(v, 0, 16256);
    return table[v >> 7] + float(v & 127) * table[128 + (v >> 7)];
}

int32_t Raw(CChunkInstance* node, const char* key)
{
    return node->FindParameter(key)->GetValue();
}

// Divides first and clamps the float, while Plain clamps the integer and multiplies by the
// reciprocal. The two can differ in the last bit, so a parameter must keep the form it has here or
// the bitwise comparison fails.
float Clamped(CChunkInstance* node, const char* key)
{
    return std::clamp(float(Raw(node, key)) / 16256.0f, 0.0f, 1.0f);
}

float Plain(CChunkInstance* node, const char* key)
{
    return float(std::clamp(Raw(node, key), 0, 16256)) * (1.0f / 16256.0f);
}

// Equals rounding raw / 128 to the nearest step and testing for nonzero: 64 is off, 65 is on, -63
// is off and -64 is on.
bool On(CChunkInstance* node, const char* key)
{
    const int32_t v = Raw(node, key);
    return v < -63 || v > 64;
}

uint32_t BitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

// D is the direct path and p holds the ten reflected ones, in metres. The order of p is also the
// order of the reverb's taps 1 to 10.
struct SRefPaths
{
    float D;
    float p[10];  // K, L, H, I, J, F, E, C, B, A
};

// Each reflection is the straight distance to a mirrored position, with the room 45 s + 5 long and
// 37 s + 3 wide. For s = 0 the room is 5 by 3, xs = 2.5, xl = 2 and b = 0, so D = sqrt(0.25 + 1) =
// 1.118 and the first reflection is sqrt(4.5 * 4.5 + 1) = 4.610.
SRefPaths RoomPaths(float s, float r)
{
    const float Lr = 45 * s + 5, Wr = 37 * s + 3, xs = Lr / 2, xl = xs - 0.5f, b = 0.5f * r * 37 * s, ys = b + 2;
    auto h = [](float x, float y) { return std::sqrt(x * x + y * y); };
    return {h(xl - xs, b + 1),
            {h(xl + xs, b + 1), h(2 * Lr - xl - xs, b + 1), h(ys + 1, xl - xs), h(2 * Wr - ys - 1, xl - xs),
             h(ys + 1, xl + xs), h(xl - 2 * Lr + xs, 2 * Wr - ys - 1), h(-xl - 2 * Lr + xs, b + 1),
             h(2 * Wr - xl + 1, xl - xs), h(ys - 2 * Wr - 1, xl + xs), h(ys + 1, 2 * Lr - xl - xs)}};
}

// Delays in samples of the ten reflections and the late feed (index 10), and their gains.
void RoomDelays(float s, float r, int rate, int32_t delays[11], float gains[11])
{
    const SRefPaths P = RoomPaths(s, r);
    // Samples per metre at 340 m/s, 141.18 at 48000.
    const float G = float(double(rate) * (1.0 / 340.0));
    float greatest = 0;
    for (int k = 0; k < 10; ++k)
    {
        // Only the way beyond the direct path counts as delay, rounded down to a multiple of 4.
        // With s = 0 at 48000 the first reflection gives (4.610 - 1.118) * 141.18 = 492.9, so 492,
        // and its gain is 1.118 / 4.610 = 0.243.
        delays[k] = std::max(0, TruncToInt((P.p[k] - P.D) * G) & ~3);
        gains[k] = P.D / P.p[k];
        greatest = std::max(greatest, P.p[k]);
    }
    const float Lmax = 1.05f * greatest;
    // The late feed is due 5 percent after the longest reflection, less 0.34 times the shortest
    // line's 34.013607. When that would be negative the path is set just past the direct one. With
    // s = 0 the greatest path is 9.55, Lmax is 10.03, below 11.56, so the path is D + 0.1 and the
    // delay 14.1 samples, rounded down to 12.
    const float path = Lmax >= 0.34f * 34.013607f ? Lmax - 0.34f * 34.013607f : P.D + 0.1f;
    // The subtracted path can still be shorter than D, which makes the product negative. The lower
    // limit of 0 then keeps the feed from reading input that has not been written yet.
    delays[10] = std::max(0, TruncToInt((path - P.D) * G) & ~3);
    gains[10] = P.D / Lmax;
}

struct SRefLine
{
    std::vector<float> b1, b2;
    int64_t w1 = 0, w2 = 0;
    double y = 0, b0 = 0;
    float a1 = 0;
    int32_t t1 = -1, s1 = -1, t2 = -1, s2 = -1;
    int32_t length = 0;
};

// Repeats the reverb's arithmetic sample by sample with modulo indexing instead of fast loops.
// Float and double are mixed on purpose, so changing a type, a cast or the order of a sum changes
// the last bits. Call Init once, then Reset, then Process for each block the reverb gets.
struct SRefReverb
{
    int rate = 0, factor = 1;
    int64_t ring = 0;
    std::vector<float> ringL, ringR;
    int64_t write = 0;
    // Index 0 is the direct sound, 1 to 10 are the reflections and 11 is the late feed. The arrays
    // gain and pos use the same order.
    int32_t delay[12] = {};
    float gain[12] = {};
    int64_t pos[12] = {};
    // All ones is a NaN pattern, which no clamped room value has, so the first block after a reset
    // computes the taps.
    uint32_t cachedS = ~0u, cachedB = ~0u;
    float eq[2][2][2] = {};  // early/late, channel, low/high state
    std::vector<float> diff[5];
    int64_t diffWrite[5] = {}, diffRead[5] = {};
    int32_t dlen[5] = {};
    float dcoef[5] = {};
    SRefLine lines[24];
    CDriftGenerator drift[24];
    float g = 0;
    bool bypassed = false;
    int32_t decay = 0;

    // Ring and buffer lengths come from the reverb itself. That they hold the longest delays is
    // checked by the geometry and high-rate tests, not by the block comparison.
    void Init(CReverb* reverb, int rate_, int factor_)
    {
        rate = rate_;
        factor = factor_;
        ring = reverb->GetRingLength();
        ringL.assign(size_t(ring), 0.0f);
        ringR.assign(size_t(ring), 0.0f);
        const int32_t L1 = reverb->GetLateNetwork().GetLineLength(), L2 = reverb->GetLateNetwork().GetAllpassBufferLength();
        const int base[5] = {107, 149, 277, 379, 541};
        for (int k = 0; k < 5; ++k)
        {
            diff[k].assign(4096, 0.0f);
            dlen[k] = factor * base[k];
            dcoef[k] = 0.6f + 0.05f * float(factor - 1);
        }
        for (int j = 0; j < 24; ++j)
        {
            lines[j].b1.assign(size_t(L1), 0.0f);
            lines[j].b2.assign(size_t(L2), 0.0f);
            // Each allpass length is the largest prime not above 700 + 50 j: 691 for the first
            // line and 1847 for the last. These lengths do not scale with the rate or the factor.
            int n = 700 + 50 * j;
            auto prime = [](int x) {
                for (int d = 2; d * d <= x; ++d)
                    if (x % d == 0)
                        return false;
                return x > 1;
            };
            while (!prime(n))
                --n;
            lines[j].length = n;
        }
    }
    // Rewinds positions, drift and line targets but leaves the buffers alone, which Init has just
    // zeroed. Seed the random generator as for the reverb before calling this, or the drift of the
    // two will differ.
    void Reset()
    {
        cachedS = cachedB = ~0u;
        write = 0;
        for (int k = 0; k < 5; ++k)
        {
            diffWrite[k] = 0;
            // The read position trails the write position by the allpass length. For 107 it starts
            // at 3989, so the first sample written at 0 is read 107 samples later.
            diffRead[k] = (4096 - dlen[k]) & 4095;
        }
        for (int j = 0; j < 24; ++j)
        {
            // The 24 generators start spread evenly over one cycle, at j / 24, so the lines do not
            // drift together.
            drift[j].Restart(float(j) / 24.0f);
            lines[j].t1 = lines[j].s1 = lines[j].t2 = lines[j].s2 = -1;
            lines[j].w1 = lines[j].w2 = 0;
            lines[j].y = 0;
        }
    }

    // A low shelf followed by a high shelf, each with one state per channel. At DC, e settles at x
    // (gL - 1) / 2 and is added twice, giving x gL, while the high shelf's qn - q cancels. At
    // Nyquist en and e cancel instead, and qn - q doubles to y1 (gH - 1), giving gH.
    void Eq(CChunkInstance* node, bool late, const float* inL, const float* inR, float* outL, float* outR, int n,
            bool add, const float* noise)
    {
        static const char* keys[2][4] = {{"ef", "ei", "er", "tg"}, {"hp", "hg", "l2", "lg"}};
        const char* const* k = keys[late ? 1 : 0];
        // These are 12 log2(factor), the semitones the internal rate lies above the host rate, for
        // factors 1 to 4. The index rises by 64 per semitone, so factor 1 adds 24 * 64 = 1536
        // entries, factor 2 adds 768 and factor 4 adds none.
        static const float spans[4] = {0.0f, 12.0f, 19.02f, 24.0f};
        const float offset = (24.0f - spans[factor - 1]) * -64.0f;
        const float* tan = twin()->GetRateTables()->CutoffTables64[0].data();
        const float* ci = CutoffIndexTable();
        // Subtracting the negative offset raises the index. The clamp holds it inside the table,
        // so high corner settings all end at the same entry.
        const int32_t iL = std::clamp(TruncToInt(Table(ci, Raw(node, k[0])) - offset), 0, 8190);
        const int32_t iH = std::clamp(TruncToInt(Table(ci, Raw(node, k[2])) - offset), 0, 8190);
        const double wL = tan[iL], wH = tan[iH];
        const double gL = Table(GainCurve, Raw(node, k[1])), gH = Table(GainCurve, Raw(node, k[3]));
        const float c = float((1 - wL) / (1 + wL)), d = float(wL * (gL - 1) / (1 + wL));
        const float p = float((1 - wH) / (1 + wH)), h = float((gH - 1) / (1 + wH));
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        for (int ch = 0; ch < 2; ++ch)
        {
            float& e = eq[late][ch][0];
            float& q = eq[late][ch][1];
            for (int i = 0; i < n; ++i)
            {
                const float x = in[ch][i];
                const float en = x * d + c * e + noise[i];
                const float y1 = en + x + e;
                const float qn = y1 * h + p * q + noise[i];
                const float y2 = y1 + qn - q;
                e = en;
                q = qn;
                out[ch][i] = add ? out[ch][i] + y2 : y2;
            }
        }
    }

    // Must be set before Process. A separate instance keeps the reference's requests for noise
    // blocks from disturbing the sequence the reverb draws from its own.
    CMidiSynthPlugin* twinInstance = nullptr;
    CMidiSynthPlugin* twin() { return twinInstance; }

    void Process(CChunkInstance* node, const float* inL, const float* inR, float* outL, float* outR, int n)
    {
        // A bypassed block copies the input and returns before anything is written or advanced.
        // Input ring, diffuser and lines therefore stand still and hold what they had before.
        if (On(node, "bp"))
        {
            bypassed = true;
            std::copy(inL, inL + n, outL);
            std::copy(inR, inR + n, outR);
            return;
        }
        // The first block after a bypass clears only the filter memories. The delay buffers stay,
        // so the earlier tail goes on from where it stopped.
        if (bypassed)
        {
            std::memset(eq, 0, sizeof(eq));
            for (SRefLine& l : lines)
                l.y = 0;
            bypassed = false;
        }
        // The input goes into the ring before any tap is read, because the direct tap and short
        // reflections read samples of this same block.
        for (int i = 0; i < n; ++i)
        {
            ringL[size_t((write + i) % ring)] = inL[i];
            ringR[size_t((write + i) % ring)] = inR[i];
        }
        // Late parameters.
        const float R = float(rate * factor);
        const float spread = 1.0f - 0.99f * Plain(node, "dn");
        const float t60 = Table(LfoRateCurve, Raw(node, "tm")) * 1000.0f;
        const float df = Plain(node, "df"), dr = Plain(node, "dr");
        const int32_t c = TruncToInt(CutoffIndexTable()[std::clamp(Raw(node, "lp"), 0, 16256) >> 7]);
        const float depth1 = float(double((0.5f * dr + 0.75f) * R) * 0.001);
        const float depth2 = float(double((0.99f * dr + 0.01f) * R) * 0.0025);
        const float speed = Table(LfoRateCurve, Raw(node, "ms"));
        // Blocks in one modulation cycle at the current block length. Half a cycle is drawn
        // between 45 and 55 percent of it: with R = 48000, a speed of 1 and 64 frames there are
        // 750 blocks, so lo is 337 and hi is 412. A new block length changes this range at once.
        const float bpc = R / (speed * float(n));
        const int32_t lo = TruncToInt(0.45f * bpc), hi = TruncToInt(0.55f * bpc);
        // The shortest nominal delay, 1632.65 samples at 48000. The step spreads the 24 lines over
        // a further 34 ms times spread; the factor 0.041666668 is 1 / 24. At full spread each line
        // is 68.03 samples longer than the one before, and with spread at 0.01 they nearly
        // coincide.
        const float dmin = 34.013607f * R * 0.001f;
        float step = ((68.027214f - 34.013607f) * spread + 34.013607f) * R * 0.001f - dmin;
        step *= 0.041666668f;
        const float W = R * t60 * 0.001f;
        decay = TruncToInt(W);
        // All 24 drift values are drawn before the line loop, because line j uses value j for its
        // long delay and value 23 - j for its allpass.
        float dd[24];
        for (int i = 0; i < 24; ++i)
            dd[i] = drift[i].NextWithRange(lo, hi, 0.1f);
        // The allpass coefficient runs from 0.2 to 0.75. It stays below 1, which the division by 1
        // - g in the decay gain needs.
        g = float(double(df) * 0.55 + 0.2);
        const float* view = twin()->GetCutoffTanTable();
        float nominal = dmin;
        for (int j = 0; j < 24; ++j)
        {
            SRefLine& l = lines[j];
            // Adding the depth to the nominal delay keeps the modulated delay at or above nominal
            // for any drift value down to -1.
            const float I = nominal + depth1;
            nominal += step;
            // The gain for one trip through the line, chosen so that the level falls by 60 dB in W
            // samples; 6.9077554 is ln 1000. A trip of 4800 samples with W = 48000 gives
            // exp(-0.69) = 0.50. Longer lines get a smaller gain, so all decay at the same rate.
            const float K = std::exp((I + float(l.length) / (1.0f - g)) * -6.9077554f / W);
            const int32_t t1 = TruncToInt((depth1 * dd[j] + I) * 65536.0f);
            // The glide starts from the last block's target. The first block after a reset has
            // none, so it starts at its own target and the delay stands still.
            l.s1 = l.t1 < 0 ? t1 : l.t1;
            l.t1 = t1;
            const int32_t t2 = TruncToInt(((dd[23 - j] + 1.0f) * depth2 + float(l.length)) * 65536.0f);
            l.s2 = l.t2 < 0 ? t2 : l.t2;
            l.t2 = t2;
            // Each line's damping corner lies 8 table entries below that of the line before. Near
            // the lowest setting the index goes negative, to -184 for c = 0 and j = 23, which the
            // offset of 4096 absorbs.
            const float w = view[((c - 16 * j) >> 1) + 4096];
            // With the sum of old and new y taken in the sample loop, this one-pole low-pass has a
            // DC gain of exactly K, so damping does not alter the decay time at low frequencies.
            l.b0 = double(w) * double(K) / (1.0 + double(w));
            l.a1 = (1.0f - w) / (1.0f + w);
        }
        const double spreadK[5] = {0.025, 0.05, 0.075, 0.1, 0.125};
        for (int k = 0; k < 5; ++k)
            dcoef[k] = float(0.35 + double(df) * spreadK[k] + 0.05 * double(factor - 1));
        // Early reflections.
        const float s = Clamped(node, "sz"), r = std::clamp(Table(LinearCurve, Raw(node, "ds")), 0.0f, 1.0f);
        const float b = 0.5f * r * 37.0f * s;
        // Taps are placed anew only when the room values change bit for bit. Otherwise the read
        // positions just advance with the blocks. The new positions count back from write, which
        // still marks the start of this block.
        if (!(BitsOf(b + 1.0f) == cachedB && BitsOf(s) == cachedS))
        {
            cachedB = BitsOf(b + 1.0f);
            cachedS = BitsOf(s);
            float gains[11];
            int32_t delays[11];
            RoomDelays(s, r, rate * factor, delays, gains);
            delay[0] = 0;
            gain[0] = 1.0f;
            pos[0] = write % ring;
            for (int k = 0; k < 11; ++k)
            {
                delay[1 + k] = delays[k];
                gain[1 + k] = gains[k];
                pos[1 + k] = ((write - delays[k]) % ring + ring) % ring;
            }
        }
        const bool ee = On(node, "ee"), le = On(node, "le");
        const float t = std::clamp(Table(LinearCurve, Raw(node, "am")), 0.0f, 1.0f);
        const float v = Clamped(node, "el");
        // The balance v moves between early and late with a sum of 2 t: v = 0 gives early 2 t, and
        // v = 0.5 gives t to both. The direct sound keeps 1 - t.
        const float Ge = (2.0f - 2.0f * v) * t + 1.0e-10f, Gl = 2.0f * v * t + 1.0e-10f;
        auto tap = [&](int k, int i, bool right) {
            return (right ? ringR : ringL)[size_t((pos[k] + i) % ring)];
        };
        for (int i = 0; i < n; ++i)
        {
            outL[i] = tap(0, i, false) * (1.0f - t);
            outR[i] = tap(0, i, true) * (1.0f - t);
        }
        std::vector<float> eL(size_t(n), 0.0f), eR(size_t(n), 0.0f);
        for (int k = 1; k <= 10; ++k)
            for (int i = 0; i < n; ++i)
            {
                float* dl = ee ? &eL[size_t(i)] : &outL[i];
                float* dr2 = ee ? &eR[size_t(i)] : &outR[i];
                const float gk = Ge * gain[k];
                // The first reflection starts the sum by assignment. Adding it to +0 would turn a
                // -0 into +0, a difference in the bits.
                if (ee && k == 1)
                {
                    *dl = tap(k, i, false) * gk;
                    *dr2 = tap(k, i, true) * gk;
                }
                else
                {
                    *dl += tap(k, i, false) * gk;
                    *dr2 += tap(k, i, true) * gk;
                }
            }
        // Noise blocks are requested in a fixed order: the early EQ, the late feed, the late EQ,
        // the diffuser, then one for each pair of lines. The EQ requests happen only when the EQ
        // is on. Keep the order and number of calls, or the noise no longer matches the reverb's.
        if (ee)
            Eq(node, false, eL.data(), eR.data(), outL, outR, n, true, twin()->GetDenormalNoiseBlock());
        const float Gf = float(double(Gl * gain[11]) + 1.0e-10);
        const float* nz = twin()->GetDenormalNoiseBlock();
        std::vector<float> fL(static_cast<size_t>(n)), fR(static_cast<size_t>(n)), pL(static_cast<size_t>(n)), pR(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            fL[size_t(i)] = tap(11, i, false) * Gf + nz[i];
            fR[size_t(i)] = tap(11, i, true) * Gf + nz[i];
        }
        if (le)
            Eq(node, true, fL.data(), fR.data(), pL.data(), pR.data(), n, false, twin()->GetDenormalNoiseBlock());
        else
        {
            pL = fL;
            pR = fR;
        }
        for (int k = 0; k < 12; ++k)
            pos[k] = (pos[k] + n) % ring;
        // Diffuser.
        std::vector<float> dif(static_cast<size_t>(n));
        const float* dn = twin()->GetDenormalNoiseBlock();
        // Both channels are summed to mono and sent through five allpasses in series. Each stores
        // w = x - c z and passes on c w + z, which spreads the sound in time without changing its
        // spectrum.
        for (int i = 0; i < n; ++i)
        {
            float x = pL[size_t(i)] + pR[size_t(i)];
            for (int k = 0; k < 5; ++k)
            {
                const float z = diff[k][size_t(diffRead[k])];
                const float w = x - dcoef[k] * z + dn[i];
                diff[k][size_t(diffWrite[k])] = w;
                x = dcoef[k] * w + z;
                diffRead[k] = (diffRead[k] + 1) % 4096;
                diffWrite[k] = (diffWrite[k] + 1) % 4096;
            }
            dif[size_t(i)] = x;
        }
        // Lines, in pairs.
        for (int p = 0; p < 12; ++p)
        {
            const float* ln = twin()->GetDenormalNoiseBlock();
            int64_t c1[2], c2[2], s1[2], s2[2];
            for (int e = 0; e < 2; ++e)
            {
                SRefLine& l = lines[2 * p + e];
                c1[e] = l.s1;
                c2[e] = l.s2;
                // The glide uses integer steps, rounded toward zero. A change of 1000 over 64
                // frames moves 15 per frame and ends at 960, and the next block starts from the
                // exact target rather than from there.
                s1[e] = (l.t1 - l.s1) / n;
                s2[e] = (l.t2 - l.s2) / n;
            }
            for (int i = 0; i < n; ++i)
                for (int e = 0; e < 2; ++e)
                {
                    SRefLine& l = lines[2 * p + e];
                    // Linear interpolation at a 16.16 distance behind the write position. With w =
                    // 100 and a delay of 2.25 the position is 97.75, so the result is 0.25 of
                    // sample 97 and 0.75 of sample 98. The length is added before the second
                    // modulo because a C++ remainder can be negative.
                    auto read = [](const std::vector<float>& buf, int64_t w, int64_t d) {
                        const int64_t len = int64_t(buf.size());
                        const int64_t q = ((w * 65536 - d) % (len * 65536) + len * 65536) % (len * 65536);
                        const int64_t k = q >> 16;
                        const float f = float(q & 65535) / 65536.0f;
                        return (1.0f - f) * buf[size_t(k)] + f * buf[size_t((k + 1) % len)];
                    };
                    // The loop runs from the long delay through the damping filter to the output,
                    // then with the diffused input through the allpass and back into the long
                    // delay. Even lines feed the left output and odd lines the right.
                    const float rd = read(l.b1, l.w1, c1[e]);
                    const double y = double(rd) * l.b0 + double(l.a1) * l.y + double(ln[i]);
                    const double sum = l.y + y;
                    l.y = y;
                    (e == 0 ? outL : outR)[i] += float(sum);
                    const float u = read(l.b2, l.w2, c2[e]);
                    // Both delays are read before either buffer is written at this sample. The sum
                    // stays in double here, but the value stored and fed on is first rounded to
                    // float, so the two products with g differ in precision.
                    const double vv = double(dif[size_t(i)]) + sum - double(g) * double(u) + double(ln[i]);
                    l.b2[size_t(l.w2)] = float(vv);
                    l.w2 = (l.w2 + 1) % int64_t(l.b2.size());
                    l.b1[size_t(l.w1)] = float(vv) * g + u + ln[i];
                    l.w1 = (l.w1 + 1) % int64_t(l.b1.size());
                    c1[e] += s1[e];
                    c2[e] += s2[e];
                }
        }
        write = (write + n) % ring;
    }
};

struct SSetting
{
    const char* key;
    int32_t raw;
};

// Runs reverb and reference side by side over the same input and compares raw bytes, so even a
// different sign of zero fails. Each combination starts from a fresh instance and twin.
TEST_F(ReverbTest, BlocksEqualTheSlowReferenceBitForBit)
{
    const std::vector<std::vector<SSetting>> settings = {
        {},
        {{"ee", 128}, {"le", 128}, {"sz", 16256}, {"ds", 16256}, {"am", 16256}, {"el", 0}, {"tm", 16256},
         {"lp", 0}, {"hg", 16256}, {"lg", 0}, {"ei", 0}, {"tg", 16256}, {"ef", 9000}, {"er", 16256}},
        {{"ee", 0}, {"le", 128}, {"sz", 0}, {"ds", 0}, {"el", 16256}, {"df", 0}, {"dn", 16256}, {"dr", 16256},
         {"ms", 16256}, {"tm", 0}, {"hp", 16256}, {"l2", 0}},
        {{"ee", 128}, {"le", 0}, {"sz", 5000}, {"ds", 12000}, {"am", 9000}, {"el", 3000}, {"df", 16256},
         {"dn", 0}, {"dr", 0}, {"ms", 0}, {"lp", 7777}, {"tm", 6000}},
        // Stored values past their ends.
        {{"lp", 1 << 20}, {"ms", -5000}, {"df", 99999}, {"dn", -1}, {"dr", 1 << 24}, {"ee", 128}, {"le", 128}},
    };
    const std::vector<std::vector<int>> blockPlans = {{4, 4, 8, 64, 4}, {1024, 1024, 1024}, {32, 256, 64, 1024, 16}};
    for (int factor : {1, 2})
        for (size_t si = 0; si < settings.size(); ++si)
            for (const std::vector<int>& plan : blockPlans)
            {
                SCOPED_TRACE(testing::Message() << "factor " << factor << " setting " << si << " plan " << plan[0]);
                MakeInstance(48000, factor);
                CReverb* reverb = Make();
                ASSERT_NE(nullptr, reverb);
                CChunkInstance* node = Node();
                for (const SSetting& s : settings[si])
                    Set(node, s.key, s.raw);
                SRefReverb ref;
                ref.twinInstance = twin.get();
                ref.Init(reverb, 48000, factor);
                // The same seed before each of the two resets gives both sets of drift generators
                // the same random start.
                VelmoraSeedRandom(77);
                reverb->ResetState(true);
                VelmoraSeedRandom(77);
                ref.Reset();
                int blockIndex = 0;
                for (int round = 0; round < 4; ++round)
                    for (int n : plan)
                    {
                        // Changes between blocks: the room, the time and a bypass that ends.
                        if (blockIndex == 3)
                            Set(node, "sz", Raw(node, "sz") ^ 1000);
                        if (blockIndex == 5)
                            Set(node, "tm", 4000);
                        // Every plan gives at least 12 blocks in four rounds, so the changes at
                        // blocks 3 and 5, the bypass at 7 and 8 and its end at 9 happen in all of
                        // them, each at other block lengths.
                        Set(node, "bp", blockIndex == 7 || blockIndex == 8 ? 128 : 0);
                        const std::vector<float> inL = Noise(size_t(n), 1.0f, unsigned(blockIndex * 2 + 1)),
                                                 inR = Noise(size_t(n), 1.0f, unsigned(blockIndex * 2 + 2));
                        std::vector<float> aL(static_cast<size_t>(n)), aR(static_cast<size_t>(n)), bL(static_cast<size_t>(n)), bR(static_cast<size_t>(n));
                        reverb->Process(inL.data(), inR.data(), aL.data(), aR.data(), n);
                        ref.Process(node, inL.data(), inR.data(), bL.data(), bR.data(), n);
                        ASSERT_EQ(0, std::memcmp(aL.data(), bL.data(), size_t(n) * 4)) << "block " << blockIndex;
                        ASSERT_EQ(0, std::memcmp(aR.data(), bR.data(), size_t(n) * 4)) << "block " << blockIndex;
                        ++blockIndex;
                    }
                EXPECT_EQ(float(2 * (int64_t(ref.decay) + reverb->GetLongestEarlyDelay())), reverb->GetTailLength());
            }
}

// ---- Geometry ---------------------------------------------------------------------------------------

TEST_F(ReverbTest, ReflectionTapsFollowTheRoomAndSoundAtTheirDelays)
{
    struct
    {
        int rate, factor;
    } rates[] = {{48000, 1}, {48000, 2}, {96000, 1}, {48000, 4}};
    for (auto rf : rates)
        for (int32_t sz : {0, 16256})
            for (int32_t ds : {0, 16256})
            {
                SCOPED_TRACE(testing::Message() << rf.rate << "x" << rf.factor << " sz " << sz << " ds " << ds);
                MakeInstance(rf.rate, rf.factor);
                CReverb* reverb = Make();
                CChunkInstance* node = Node();
                Set(node, "sz", sz);
                Set(node, "ds", ds);
                Set(node, "am", 16256);  // no dry
                Set(node, "el", 0);      // early only
                const int internal = rf.rate * rf.factor;
                const float s = float(sz) / 16256.0f, r = Table(LinearCurve, ds);
                int32_t delays[11];
                float gains[11];
                RoomDelays(s, r, internal, delays, gains);
                // The length covers the latest reflection: at 192 kHz in the largest room with r
                // at 0 it comes after about 55560 samples.
                std::vector<float> in(65536, 0.0f), outL, outR;
                in[0] = 1.0f;
                Run(in, in, outL, outR, 64);
                for (int ch = 0; ch < 2; ++ch)
                    for (int k = 0; k < 11; ++k)
                    {
                        EXPECT_EQ(delays[k], reverb->GetTap(ch, 1 + k).delay) << k;
                        EXPECT_EQ(gains[k], reverb->GetTap(ch, 1 + k).gain) << k;
                        EXPECT_EQ(0, delays[k] % 4);
                    }
                if (sz == 0 && ds == 0)
                {
                    EXPECT_FLOAT_EQ(std::sqrt(1.25f), RoomPaths(0, 0).D);
                }
                // The ring holds the longest tap beside a whole block: nothing wraps early.
                EXPECT_GE(reverb->GetRingLength(), *std::max_element(delays, delays + 11) + 1024 + 4);
                // The impulse response: each reflection at its delay, twice its gain (early gain 2).
                std::vector<float> want(outL.size(), 0.0f);
                for (int k = 0; k < 10; ++k)
                    want[size_t(delays[k])] += 2.0f * gains[k];
                for (size_t i = 0; i < want.size(); ++i)
                {
                    ASSERT_NEAR(want[i], outL[i], 1e-4f) << i;
                    ASSERT_NEAR(want[i], outR[i], 1e-4f) << i;
                }
                int32_t longest = 0;
                float longestPath = -1;
                const SRefPaths P = RoomPaths(s, r);
                // The longest delay is taken from the longest path. The strict comparison keeps
                // the first one if two paths are equal.
                for (int k = 0; k < 10; ++k)
                    if (P.p[k] > longestPath)
                    {
                        longestPath = P.p[k];
                        longest = delays[k];
                    }
                EXPECT_EQ(longest, reverb->GetLongestEarlyDelay());
            }
}

TEST_F(ReverbTest, LateFeedNeverReadsAheadOfTheInputAndLinesHoldTheirDelaysAtHighRates)
{
    // Small rooms put the late feed's path below the direct one; its delay stays at 0.
    MakeInstance(48000, 1);
    CReverb* reverb = Make();
    Set(Node(), "sz", 300);
    Set(Node(), "ds", 16256);
    std::vector<float> in(256, 0.0f), outL, outR;
    Run(in, in, outL, outR, 64);
    EXPECT_EQ(0, reverb->GetTap(0, kReverbLateTap).delay);
    int32_t delays[11];
    float gains[11];
    // Here the greatest path is 11.24 and Lmax 11.80, just above 11.56, so the subtraction applies
    // and leaves 0.24. That is less than the direct 1.43, about -168 samples without the limit at
    // 0. The two ASSERTs below confirm that the setting still meets this case.
    const float s = 300.0f / 16256.0f;
    const SRefPaths P = RoomPaths(s, 1.0f);
    RoomDelays(s, 1.0f, 48000, delays, gains);
    float greatest = *std::max_element(P.p, P.p + 10);
    ASSERT_GE(1.05f * greatest, 0.34f * 34.013607f);
    ASSERT_LT(1.05f * greatest - 0.34f * 34.013607f, P.D);

    // A 240 kHz host at twice the rate: the longest line modulates around 70 ms, 33600 frames.
    for (auto [rate, factor] : {std::pair{240000, 2}, std::pair{192000, 2}, std::pair{44100, 4}})
    {
        MakeInstance(rate, factor);
        reverb = Make();
        Set(Node(), "dr", 16256);
        Set(Node(), "sz", 16256);
        Set(Node(), "ds", 16256);
        std::vector<float> noise = Noise(4096, 1.0f, 9), oL, oR;
        Run(noise, noise, oL, oR, 256);
        CReverbLateNetwork& late = reverb->GetLateNetwork();
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            // The margin of 2 leaves room for the second sample the interpolation reads beside the
            // whole part of the delay.
            EXPECT_LT((late.GetLine(j).target1 >> 16) + 2, late.GetLineLength()) << rate << " line " << j;
            EXPECT_LT((late.GetLine(j).target2 >> 16) + 2, late.GetAllpassBufferLength()) << rate << " line " << j;
        }
        EXPECT_GE(reverb->GetRingLength(), reverb->GetLongestEarlyDelay() + 1024);
        for (float x : oL)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_F(ReverbTest, StoredValuesPastTheirEndsReadAsTheirLimits)
{
    struct
    {
        const char* key;
        int32_t past, limit;
    } cases[] = {{"lp", 1 << 20, 16256}, {"lp", std::numeric_limits<int32_t>::max(), 16256}, {"lp", -77, 0},
                 {"ms", -5000, 0},       {"ms", 1 << 24, 16256},                              {"df", 99999, 16256},
                 {"dn", -2, 0},          {"dr", std::numeric_limits<int32_t>::min(), 0}};
    // Each run on a fresh instance and reverb, so the noise blocks and drift ranges start alike.
    auto lines = [&](int32_t value, const char* key) {
        // The lambda rebuilds everything itself, so it does not matter which of the two calls in
        // the comparison runs first.
        MakeInstance(48000, 1);
        Make();
        Set(Node(), key, value);
        VelmoraSeedRandom(3);
        Reverb()->ResetState(true);
        std::vector<float> in = Noise(256, 1.0f, 2), outL, outR;
        Run(in, in, outL, outR, 128);
        std::vector<double> v;
        for (int j = 0; j < kReverbLineCount; ++j)
        {
            const SReverbLine& l = Reverb()->GetLateNetwork().GetLine(j);
            // Coefficients and targets are collected along with the audio, so a difference too
            // small to be heard in 256 frames still fails the exact comparison.
            v.insert(v.end(), {l.b0, double(l.a1), double(l.target1), double(l.target2), double(l.feedback)});
        }
        v.push_back(Reverb()->GetLateNetwork().GetAllpassCoefficient());
        for (float x : outL)
            v.push_back(x);
        return v;
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(c.limit, c.key), lines(c.past, c.key)) << c.key << " " << c.past;
}

// ---- Decay -------------------------------------------------------------------------------------------

// A biquad section in double precision (RBJ Butterworth low- or high-pass).
struct SSection
{
    // The section has Q = 1 / sqrt(2) and runs in transposed direct form II, with z1 and z2 as its
    // only memory.
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    SSection(bool high, double f, double rate)
    {
        const double w = 2 * M_PI * f / rate, c = std::cos(w), a = std::sin(w) / (2 * M_SQRT1_2);
        const double n = 1 + a;
        b0 = (high ? (1 + c) / 2 : (1 - c) / 2) / n;
        b1 = (high ? -(1 + c) : 1 - c) / n;
        b2 = b0;
        a1 = -2 * c / n;
        a2 = (1 - a) / n;
    }
    double Run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// RT60 of the 500 Hz octave by backward integration, fitted from -5 to -35 dB.
double MeasureRt60(const std::vector<float>& l, const std::vector<float>& r, double rate)
{
    std::vector<double> energy(l.size());
    for (int ch = 0; ch < 2; ++ch)
    {
        // Two high-passes at 500 / sqrt(2) and two low-passes at 500 * sqrt(2) mark the edges of
        // the octave.
        SSection s[4] = {{true, 353.6, rate}, {true, 353.6, rate}, {false, 707.1, rate}, {false, 707.1, rate}};
        const std::vector<float>& x = ch ? r : l;
        for (size_t i = 0; i < x.size(); ++i)
        {
            double y = x[i];
            for (SSection& q : s)
                y = q.Run(y);
            energy[i] += y * y;
        }
    }
    std::vector<double> edc(energy.size() + 1, 0.0);
    // Each entry becomes the energy still to come from that sample on, which falls smoothly where
    // the squared response itself jumps about.
    for (size_t i = energy.size(); i-- > 0;)
        edc[i] = edc[i + 1] + energy[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10 * std::log10(edc[i] / edc[0]);
        // The first 5 dB, shaped by the early part, and everything below -35 dB, where the cut end
        // of the recording shows, are left out of the line fit.
        if (db > -5 || db < -35)
            continue;
        const double t = double(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    // The slope of the least-squares line is in dB per second, so -30 gives an RT60 of 2 seconds.
    return -60.0 / slope;
}

TEST_F(ReverbTest, DecayTimeMeasuredByBackwardIntegrationIsWithinTenPercentOfTheSetting)
{
    for (int32_t df : {0, 8192})
        for (double seconds : {0.5, 2.0, 5.0})
        {
            MakeInstance(48000, 1);
            Make();
            CChunkInstance* node = Node();
            int32_t raw = 0;
            // Searches every raw value for the one nearest the wanted time. The test then measures
            // against the time that value really gives, not against the round number.
            for (int32_t v = 0; v <= 16256; ++v)
                if (std::fabs(Table(LfoRateCurve, v) - seconds) < std::fabs(Table(LfoRateCurve, raw) - seconds))
                    raw = v;
            Set(node, "tm", raw);
            Set(node, "df", df);
            // The highest damping corner, no dry sound and late sound only, so the octave measured
            // follows the decay gain rather than the damping or the reflections.
            Set(node, "lp", 16256);
            Set(node, "am", 16256);
            Set(node, "el", 16256);
            const double set = Table(LfoRateCurve, raw);
            // The lines' drift is random; a fixed seed makes the measure repeat.
            VelmoraSeedRandom(1);
            effect->ResetState(true);
            // At 2.2 times the decay time the level has dropped by about 132 dB, so cutting the
            // recording there hardly affects the fit. The mask makes the length a multiple of the
            // 64-frame block.
            const size_t frames = size_t((2.2 * set + 0.5) * 48000) & ~size_t(63);
            std::vector<float> in(frames, 0.0f), outL, outR;
            in[0] = 1.0f;
            Run(in, in, outL, outR, 64);
            const double rt60 = MeasureRt60(outL, outR, 48000.0);
            EXPECT_NEAR(set, rt60, 0.1 * set) << seconds << " df " << df;
        }
}

// ---- Bypass, tail, upgrades ----------------------------------------------------------------------------

TEST_F(ReverbTest, BypassPassesTheInputExactlyAndItsEndKeepsTheTail)
{
    MakeInstance(48000, 2);
    CReverb* reverb = Make();
    Set(Node(), "am", 16256);
    Set(Node(), "le", 128);
    // The level of 3 and the denormal sample would show any clipping or flushing on the bypass
    // path, since the output is compared byte by byte.
    std::vector<float> in = Noise(4096, 3.0f, 1), outL, outR;
    in[5] = std::numeric_limits<float>::denorm_min();
    Run(in, in, outL, outR, 64);
    Set(Node(), "bp", 128);
    Run(in, in, outL, outR, 128);
    EXPECT_EQ(0, std::memcmp(in.data(), outL.data(), in.size() * 4));
    EXPECT_EQ(0, std::memcmp(in.data(), outR.data(), in.size() * 4));
    // An odd block length passes as well.
    std::vector<float> odd(37, 0.25f), oddL(37), oddR(37);
    reverb->Process(odd.data(), odd.data(), oddL.data(), oddR.data(), 37);
    EXPECT_EQ(odd, oddL);
    // Bypass off: the lines still hold the earlier input, so silence in gives a tail out.
    Set(Node(), "bp", 0);
    std::vector<float> quiet(2048, 0.0f);
    Run(quiet, quiet, outL, outR, 64);
    float peak = 0;
    for (float x : outL)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-3f);
}

TEST_F(ReverbTest, TailLengthIsTwiceTheDecayAndTheLongestReflection)
{
    MakeInstance(44100, 1);
    CReverb* reverb = Make();
    // The tail is 0 until a first block has computed the decay and the taps.
    EXPECT_EQ(0.0f, reverb->GetTailLength());
    Set(Node(), "tm", 8192);
    std::vector<float> in(512, 0.0f), outL, outR;
    Run(in, in, outL, outR, 64);
    const float tm = Table(LfoRateCurve, 8192);
    // The grouping of the products follows the reverb's, because another order can round to a
    // different whole sample.
    const int32_t decay = TruncToInt(44100.0f * (tm * 1000.0f) * 0.001f);
    EXPECT_EQ(decay, reverb->GetLateNetwork().GetDecaySamples());
    EXPECT_EQ(float(2 * (decay + reverb->GetLongestEarlyDelay())), reverb->GetTailLength());
    EXPECT_GT(reverb->GetLongestEarlyDelay(), 0);
}

TEST_F(ReverbTest, NodesReadFromStreamsOfEarlierVersionsUpgradeRoomTypeAmountAndModulation)
{
    MakeInstance(48000);
    Make();
    auto* node = static_cast<CReverbChunkInstance*>(Node());
    struct
    {
        int version;
        int32_t rt, am;
        int32_t sz, wantAm, dr, ms;
    } cases[] = {
        {20, 3 << 7, 8192, 6144, 5447, 2048, 8064},
        {20, 0, 16256, 0, 8128, 2048, 8064},
        {22, 3 << 7, 8192, 1234, 5447, 2048, 8064},
        {25, 3 << 7, 8192, 1234, 8192, 2048, 8064},
        {26, 3 << 7, 8192, 1234, 8192, 100, 200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        Set(node, "rt", c.rt);
        Set(node, "am", c.am);
        Set(node, "sz", 1234);
        Set(node, "dr", 100);
        Set(node, "ms", 200);
        // The node's stored values, read back as a node of that version is read.
        QVChunkDataParser codec;
        ASSERT_TRUE(node->WriteToParser(&codec, nullptr));
        // Overwrites the live values so that the expected results can come only from the stream.
        Set(node, "sz", 1);
        Set(node, "am", 1);
        ASSERT_TRUE(node->ReadFromParser(&codec, c.version, 2, nullptr));
        node->UpgradeFromVersion(c.version);
        node->ApplyPendingValues();
        EXPECT_EQ(c.sz, node->m_sz.GetValue());
        EXPECT_EQ(c.wantAm, node->m_am.GetValue());
        EXPECT_EQ(c.dr, node->m_dr.GetValue());
        EXPECT_EQ(c.ms, node->m_ms.GetValue());
    }
    // A room-type step is taken from the low 16 bits, sign-extended.
    node->m_rt.SetPendingValue(0xFFFF << 7);
    node->UpgradeFromVersion(20);
    EXPECT_EQ(-2048, node->m_sz.GetPendingValue());
}

// ---- Rack use ------------------------------------------------------------------------------------------

TEST_F(ReverbTest, ThousandRackBlocksWithChangesAllocateNothing)
{
    // Slot 0 gets new values for each block while slot 1 runs at its defaults. Setup happens
    // before counting starts, so only parameter changes, list updates, processing and the rack's
    // rate change are counted.
    MakeInstance(48000, 1);
    auto* bus = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    bus->GetSlot(0)->SetIntValue(kEffectReverb * 128);
    bus->GetSlot(1)->SetIntValue(kEffectReverb * 128);
    rack->SetSampleRate(48000);
    rack->Restart(true);
    ASSERT_EQ(2, rack->GetActiveCount());
    CChunkInstance* node = static_cast<CEffect*>(bus->GetSlot(0)->GetEffect())->GetChunkInstance();
    auto* reverb = static_cast<CReverb*>(bus->GetSlot(1)->GetEffect());
    std::vector<float> inL = Noise(512, 1.0f, 1), inR = Noise(512, 1.0f, 2), outL(512), outR(512);
    SetAllocationCounting(true);
    ResetAllocationCount();
    for (int block = 0; block < 1000; ++block)
    {
        if (block == 500)
        {
            // The instance's own rate change is left out of the count. The rack's change that
            // follows must get by without allocation.
            SetAllocationCounting(false);
            instance->SetSampleRate(48000, 2);
            SetAllocationCounting(true);
            rack->SetSampleRate(96000);
        }
        // Doubling the frames along with the rate keeps the duration of a block the same.
        const int frames = block < 500 ? 256 : 512;
        for (auto [key, value] : {std::pair{"sz", (block * 37) % 16256}, std::pair{"tm", (block * 91) % 16256},
                                  std::pair{"ee", block % 3 ? 128 : 0}, std::pair{"le", block % 5 ? 128 : 0},
                                  std::pair{"bp", block % 50 < 5 ? 128 : 0}, std::pair{"ds", block * 13 % 16256}})
        {
            CParameter* p = node->FindParameter(key);
            p->SetPendingValue(value);
            p->ApplyPendingValue();
        }
        rack->UpdateEffectList();
        rack->Process(inL.data(), inR.data(), outL.data(), outR.data(), frames);
    }
    // Counting stops before the checks, so allocations made by the test framework do not count.
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
    EXPECT_EQ(96000, reverb->GetSampleRate());
    for (float x : outL)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(ReverbTest, RackHoldingTheReverbSavesReloadsAndSavesTheSameBytes)
{
    MakeInstance(48000);
    auto* bus = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    bus->GetSlot(2)->SetIntValue(kEffectReverb * 128);
    // Looks the effect up on each use, because a load can replace the effect in the slot and a
    // kept pointer could go stale.
    auto node = [&] { return static_cast<CEffect*>(bus->GetSlot(2)->GetEffect())->GetChunkInstance(); };
    Set(node(), "sz", 1234);
    Set(node(), "ee", 128);
    Set(node(), "tg", 15000);
    Set(node(), "l2", 4321);
    Set(node(), "rt", 5 << 7);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Changes the live value first, so that finding 15000 again proves the load restored it.
    Set(node(), "tg", 1);
    ASSERT_EQ(0, Load(first));
    ASSERT_NE(nullptr, bus->GetSlot(2)->GetEffect());
    EXPECT_EQ(15000, node()->FindParameter("tg")->GetValue());
    EXPECT_EQ(4321, node()->FindParameter("l2")->GetValue());
    EXPECT_EQ(first, Save());
    std::mt19937 rng(5);
    for (int round = 0; round < 80; ++round)
    {
        std::vector<uint8_t> bytes = first;
        // Each round damages 1 to 8 random bytes of the good file, and every tenth round also cuts
        // it at a random length, possibly 0. Load may refuse the result, so its return value is
        // not checked. The tree carries over from round to round.
        const int changes = 1 + int(rng() % 8);
        for (int c = 0; c < changes; ++c)
            bytes[rng() % bytes.size()] = uint8_t(rng());
        if (round % 10 == 0)
            bytes.resize(rng() % bytes.size());
        Load(bytes);
        // Whatever loaded plays.
        if (CEffect* e = static_cast<CEffect*>(bus->GetSlot(2)->GetEffect()))
        {
            std::vector<float> in = Noise(256, 1.0f, unsigned(round)), o1(256), o2(256);
            e->SetSampleRate(48000);
            e->Process(in.data(), in.data(), o1.data(), o2.data(), 256);
            for (float x : o1)
                ASSERT_TRUE(std::isfinite(x));
        }
    }
}

// ---- Two-band EQ ------------------------------------------------------------------------------------------

TEST_F(ReverbTest, TwoBandEqLoopEqualsItsReference)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (bool add : {false, true})
    {
        // State and reference memory live across the four lengths, so the loop must hand its state
        // on correctly when the block length and coefficients change. A length of 30 also covers a
        // count that is no multiple of 4.
        SEQ2State state;
        float ref[2][2] = {};
        for (int n : {4, 1024, 64, 30})
        {
            const SEQ2Coefficients k = ComputeEQ2(u(rng) * 3, 0.25f + 3.75f * u(rng), u(rng) * 3, 0.25f + 3.75f * u(rng));
            const std::vector<float> inL = Noise(size_t(n), 1.0f, unsigned(n)), inR = Noise(size_t(n), 1.0f, unsigned(n + 1)),
                                     noise = Noise(size_t(n), 1e-18f, 2);
            // The outputs start out filled with noise, so writing must replace it and adding must
            // keep it.
            std::vector<float> aL = Noise(size_t(n), 1.0f, 3), aR = Noise(size_t(n), 1.0f, 4), bL = aL, bR = aR;
            RunEQ2(add, k, inL.data(), inR.data(), aL.data(), aR.data(), noise.data(), n, state);
            const std::vector<float>* in[2] = {&inL, &inR};
            std::vector<float>* out[2] = {&bL, &bR};
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = (*in[ch])[size_t(i)];
                    const float e = x * k.lowGain + k.lowPole * ref[ch][0] + noise[size_t(i)];
                    const float y1 = e + x + ref[ch][0];
                    const float q = y1 * k.highGain + k.highPole * ref[ch][1] + noise[size_t(i)];
                    const float y2 = y1 + q - ref[ch][1];
                    ref[ch][0] = e;
                    ref[ch][1] = q;
                    (*out[ch])[size_t(i)] = add ? (*out[ch])[size_t(i)] + y2 : y2;
                }
            ASSERT_EQ(0, std::memcmp(aL.data(), bL.data(), size_t(n) * 4));
            ASSERT_EQ(0, std::memcmp(aR.data(), bR.data(), size_t(n) * 4));
        }
    }
}

TEST_F(ReverbTest, TwoBandEqSettlesAtItsShelfGainsAndStopsNearFiveKilohertz)
{
    for (int factor : {1, 2})
    {
        MakeInstance(48000, factor);
        CReverb* reverb = Make();
        CEQ2Effect* eq = reverb->GetEarlyEQ();
        ASSERT_NE(nullptr, eq);
        CChunkInstance* node = Node();
        const int layer = node->GetLayerIndex();
        for (int32_t lowGain : {0, 8192, 16256})
            for (int32_t highGain : {0, 8192, 16256})
            {
                SCOPED_TRACE(testing::Message() << factor << " " << lowGain << " " << highGain);
                Set(node, "ei", lowGain);
                Set(node, "tg", highGain);
                Set(node, "ef", 6000);
                Set(node, "er", 12000);
                const float gL = Table(GainCurve, lowGain), gH = Table(GainCurve, highGain);
                // A constant input settles at the low-shelf gain...
                eq->ResetState(true);
                std::vector<float> dc(1024, 0.5f), oL(1024), oR(1024);
                // 200 blocks, about 200000 frames, give the filter states ample time to settle
                // before the last sample is read.
                for (int b = 0; b < 200; ++b)
                    eq->ProcessWrite(dc.data(), dc.data(), oL.data(), oR.data(), 1024, layer);
                EXPECT_NEAR(0.5f * gL, oL.back(), 1e-4f * gL);
                EXPECT_NEAR(0.5f * gL, oR.back(), 1e-4f * gL);
                // ... and the Nyquist tone at the high-shelf gain.
                eq->ResetState(true);
                std::vector<float> nyq(1024);
                // The block length is even, so the alternating signs continue without a break from
                // one block to the next. The last sample may have either sign, hence the fabs in
                // the check.
                for (size_t i = 0; i < nyq.size(); ++i)
                    nyq[i] = i % 2 ? -0.5f : 0.5f;
                for (int b = 0; b < 200; ++b)
                    eq->ProcessWrite(nyq.data(), nyq.data(), oL.data(), oR.data(), 1024, layer);
                EXPECT_NEAR(0.5f * gH, std::fabs(oL.back()), 2e-3f * gH);
            }
        // Corners from cell values whose index passes the table end stop at its last entry: about
        // 5 kHz at the host rate, whatever the oversampling.
        for (int32_t cell : {15500, 16256})
        {
            Set(node, "er", cell);
            Set(node, "ef", cell);
            const SEQ2Coefficients k = eq->ComputeCoefficients(layer);
            // Inverts pole = (1 - w) / (1 + w) to get the tangent w back, and atan turns it into a
            // frequency. Scaled by the internal rate, the same w reads as 5000 at factor 1 and
            // 10000 at factor 2.
            const double w = (1.0 - k.highPole) / (1.0 + k.highPole);
            const double hz = std::atan(w) * instance->GetInternalSampleRate() / M_PI;
            EXPECT_NEAR(5000.0 * factor, hz, 100.0 * factor) << cell;
            const double wl = (1.0 - k.lowPole) / (1.0 + k.lowPole);
            EXPECT_NEAR(5000.0 * factor, std::atan(wl) * instance->GetInternalSampleRate() / M_PI, 100.0 * factor);
        }
        // Adding twice from a cleared state doubles the contribution.
        Set(node, "ei", 16256);
        std::vector<float> in = Noise(256, 1.0f, 8), once(256, 0.0f), twice(256, 0.0f), dummy(256, 0.0f);
        // The state is cleared before each pass, because a state left over would make the second
        // contribution differ from the first. The right channel goes to a dummy that only
        // accumulates and is not checked.
        eq->ResetState(true);
        eq->ProcessAdd(in.data(), in.data(), once.data(), dummy.data(), 256, layer);
        eq->ResetState(true);
        eq->ProcessAdd(in.data(), in.data(), twice.data(), dummy.data(), 256, layer);
        eq->ResetState(true);
        eq->ProcessAdd(in.data(), in.data(), twice.data(), dummy.data(), 256, layer);
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_NEAR(2.0f * once[i], twice[i], 1e-5f);
    }
}
TEST_F(ReverbTest, TwoBandEqsOfAReverbOutsideAnyLayerTakeTheFirstLayersNode)
{
    MakeInstance(48000);
    // The rack sits on a master bus: the reverb's node belongs to no layer, so its EQs take the
    // node of the instance's first layer.
    CReverb* reverb = Make();
    ASSERT_EQ(nullptr, Node()->GetLayerChunkInstance());
    ASSERT_GT(instance->GetLayerCount(), 0);
    CChunkInstance* first = instance->GetLayer(0)->GetChunkInstance();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, reverb->GetEarlyEQ()->GetLayerNode());
    EXPECT_EQ(first, reverb->GetLateEQ()->GetLayerNode());
    // A layer put in front becomes the first.
    auto* layer = new CMidiLayer(0, Layer(0));
    // The tree stays locked while the layer goes in. The Release afterwards gives up the reference
    // this test got from new, so from then on the layer is reached only through the tree.
    instance->LockPresetTree();
    instance->InsertLayer(0, layer);
    instance->UnlockPresetTree();
    layer->Release();
    ASSERT_NE(first, Layer(0));
    // The reverb is made again after the insertion, so the check covers which layer a newly made
    // reverb takes.
    reverb = Make();
    EXPECT_EQ(Layer(0), reverb->GetEarlyEQ()->GetLayerNode());
    EXPECT_EQ(Layer(0), reverb->GetLateEQ()->GetLayerNode());
}
}  // namespace
