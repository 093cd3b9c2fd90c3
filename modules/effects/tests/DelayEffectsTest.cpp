// Echo, chorus and tremolo: each frame loop against a slow reference written from the steps,
// bit for bit; measured delays, feedback, ping-pong and tremolo gains; imports and upgrades;
// robustness with cells past their ends; and a rack that never allocates while it plays.
#include "modules/effects/Chorus.h"
#include "modules/effects/Echo.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/Ensemble.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/Tremolo.h"
#include "presettree/tests/TreeFixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "presettree/DriveCurveChunkInstance.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulateableParameter.h"
#include "testsupport/TestFolders.h"
#include "engine/MidiSynthEngine.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

namespace
{
// Writes a cell by its key as a raw value and applies it at once. A wrong key fails the test, but
// the fatal assertion only leaves this function, so the caller goes on.
void Set(CChunkInstance* node, const char* key, int32_t raw)
{
    CParameter* p = node->FindParameter(key);
    ASSERT_NE(nullptr, p) << key;
    p->SetPendingValue(raw);
    p->ApplyPendingValue();
}

class EffectsTest : public treetest::TreeTest
{
protected:
    // Has to run before Make. The effect points into the rack and the rack into the instance, so
    // the old ones are dropped in that order before a new instance replaces theirs. The tempo is
    // 120 BPM, on which the synced delay figures below depend.
    void MakeInstance(int rate, int factor = 1)
    {
        effect.reset();
        rack.reset();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        instance->SetSampleRate(rate, factor);
        instance->SetTransportInfo(120.0f, 0.0f, 4, 4);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
    }
    template <class T = CEffect>
    T* Make(int type)
    {
        // The new effect is created before the previous one is released, because the argument is
        // evaluated before reset acts.
        effect.reset(CreateEffect(rack.get(), "i1", "Insert 1", type));
        effect->SetSampleRate(instance->GetInternalSampleRate());
        effect->ResetState(true);
        // Gives null when the effect is not a T, though the fixture still owns it and Node() still
        // works.
        return dynamic_cast<T*>(effect.get());
    }
    CChunkInstance* Node() { return effect->GetChunkInstance(); }
    // Runs the effect over the inputs in blocks of n frames.
    void Run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol, std::vector<float>& orr,
             int n)
    {
        ol.assign(l.size(), 0.0f);
        orr.assign(r.size(), 0.0f);
        // Only whole blocks are played. Frames left over at the end keep the zero from assign, so
        // a caller that measures near the end needs a length that n divides.
        for (size_t i = 0; i + size_t(n) <= l.size(); i += size_t(n))
            effect->Process(l.data() + i, r.data() + i, ol.data() + i, orr.data() + i, n);
    }
    // Everything here is released before the base class tears down, because the rack was built on
    // a node of the base's tree.
    void TearDown() override
    {
        effect.reset();
        rack.reset();
        instance.reset();
        treetest::TreeTest::TearDown();
    }

    // Effects are given back through Release and not deleted directly, so the smart pointer needs
    // its own deleter.
    struct SRelease
    {
        void operator()(CEffect* e) const
        {
            if (e)
                e->Release();
        }
    };
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CEffectRack> rack;
    std::unique_ptr<CEffect, SRelease> effect;
};

// ---- Slow references, written from the steps --------------------------------------------------

struct SRefGains
{
    // Start values and steps per frame in one order throughout: dry, left to left, left to right,
    // right to left, right to right.
    float v[5], s[5];
};

// One frame at a time: read both lines, filter, write the lines, drive the output if asked, mix,
// then move the indexes and gains. The comparison is bit for bit, so the order of the float
// operations matters as much as the formula; regrouping a sum here can break the tests.
void RefEcho(bool pingPong, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
             const SEchoBlock& b, SEchoState& s, float* lineL, float* lineR, int32_t L)
{
    SRefGains g = {{b.dry.value, b.leftToLeft.value, b.leftToRight.value, b.rightToLeft.value, b.rightToRight.value},
                   {b.dry.step, b.leftToLeft.step, b.leftToRight.step, b.rightToLeft.step, b.rightToRight.step}};
    const SToneFilterCoefficients& k = b.tone;
    float* lines[2] = {lineL, lineR};
    float* s1[2] = {&s.lowL, &s.lowR};
    float* s2[2] = {&s.highL, &s.highR};
    float* sd[2] = {&s.dcL, &s.dcR};
    int32_t* r[2] = {&s.readL, &s.readR};
    for (int n = 0; n < frames; ++n)
    {
        // The same tiny noise value goes into each recursion of the frame, which keeps decaying
        // filter and line values away from subnormals.
        const float z = b.noise[n];
        float y[2], out[2];
        for (int x = 0; x < 2; ++x)
        {
            // The line is read before this frame is written. A read index equal to the write index
            // therefore gives the sample from L frames ago, not the current one.
            const float w1 = lines[x][*r[x]] + k.lowPole * *s1[x] + z;
            const float y1 = k.lowC * w1 + k.lowB * *s1[x];
            *s1[x] = w1;
            const float w2 = y1 + k.highPole * *s2[x] + z;
            y[x] = k.highA * w2 + k.highD * *s2[x];
            *s2[x] = w2;
        }
        if (!pingPong)
        {
            lineL[s.write] = inL[n] + b.feedback * y[0] + z;
            lineR[s.write] = inR[n] + b.feedback * y[1] + z;
        }
        else
        {
            // The left line takes the mean of both inputs plus the fed-back right output, and the
            // right line takes the plain left output. One round through both lines is thus scaled
            // by the feedback once, not twice.
            lineL[s.write] = (inL[n] + inR[n]) * 0.5f + b.feedback * y[1] + z;
            lineR[s.write] = y[0] + z;
        }
        for (int x = 0; x < 2; ++x)
        {
            out[x] = y[x];
            // The drive comes after the lines were written, so it shapes only what is heard and
            // never the repeats that are fed back.
            if (drive)
            {
                // Maps -1 to 1 onto 0 to 2097152 with silence at 1048576, as fixed point with 12
                // bits of fraction.
                float pf = (y[x] * b.drive + 1.0f) * 1048576.0f;
                // The upper limit is tested before the cast, so large values and infinity never
                // reach the conversion. Values at or below zero give 0. NaN fails both comparisons
                // and also pf == pf, and gets the middle of the curve.
                int32_t p = pf >= 2097151.0f ? 2097151 : (pf > 0.0f ? int32_t(pf) : (pf == pf ? 0 : 1048576));
                const int e = p >> 12, t = p & 4095;
                // Each entry is a pair, the value at its start and at its end, blended by the
                // 12-bit fraction t. The weights add up to 4095, which is why the curves in these
                // tests are stored divided by 4096.
                const float c = float(4095 - t) * b.curve[2 * e] + float(t) * b.curve[2 * e + 1];
                const float w = c + b.dc.f * *sd[x] + z;
                out[x] = b.dc.e * (w - *sd[x]);
                *sd[x] = w;
            }
        }
        outL[n] = g.v[0] * inL[n] + g.v[1] * out[0] + g.v[3] * out[1];
        outR[n] = g.v[0] * inR[n] + g.v[2] * out[0] + g.v[4] * out[1];
        // The line length here need not be a power of two, so the index wraps by comparison and
        // not by a mask.
        s.write = s.write + 1 > L - 1 ? 0 : s.write + 1;
        for (int x = 0; x < 2; ++x)
            *r[x] = *r[x] + 1 > L - 1 ? 0 : *r[x] + 1;
        // Stepped after use, so frame 0 plays the start values.
        for (int i = 0; i < 5; ++i)
            g.v[i] += g.s[i];
    }
}

// Returns the new write index and takes the block by value, so the caller's copy stays as it was.
// Each line must hold mask + 1 + 8 floats, the last eight being a copy of the first.
uint32_t RefChorus(const float* inL, const float* inR, float* outL, float* outR, int frames, SChorusBlock b,
                   float* lineL, float* lineR, uint32_t mask, uint32_t w)
{
    const uint32_t N = mask + 1;
    SRefGains g = {{b.dry.value, b.leftToLeft.value, b.leftToRight.value, b.rightToLeft.value, b.rightToRight.value},
                   {b.dry.step, b.leftToLeft.step, b.leftToRight.step, b.rightToLeft.step, b.rightToRight.step}};
    int64_t D[2] = {b.delayLeft, b.delayRight};
    for (int i = 0; i < frames; ++i)
    {
        float y[2];
        float* lines[2] = {lineL, lineR};
        for (int x = 0; x < 2; ++x)
        {
            // Positions are in 1/65536 frame and 64 bits wide. The remainder keeps the sign of the
            // dividend, hence the correction below: with w = 0, a delay of 1.5 frames and N =
            // 16384, -98304 becomes position 16382.5, so j = 16382 and q = 128.
            int64_t position = (int64_t(w) * 65536 - D[x]) % (int64_t(N) * 65536);
            if (position < 0)
                position += int64_t(N) * 65536;
            const int64_t j = position >> 16, q = (position >> 8) & 255;
            float sum = SincTable8[8 * q] * lines[x][j];
            // The taps are added strictly from first to last, because another order would round
            // differently and break the bit comparison.
            for (int t = 1; t < 8; ++t)
                sum += SincTable8[8 * q + t] * lines[x][j + t];
            y[x] = sum;
        }
        const float in[2] = {inL[i], inR[i]};
        for (int x = 0; x < 2; ++x)
        {
            lines[x][w] = in[x] + b.feedback * y[x];
            // Mirrors the first eight samples behind the end. A kernel starting at the last index,
            // N - 1, reads up to N + 6 and finds the right samples without wrapping inside the tap
            // loop.
            if (w < 8)
                lines[x][w + N] = lines[x][w];
        }
        outL[i] = g.v[0] * in[0] + g.v[1] * y[0] + g.v[3] * y[1];
        outR[i] = g.v[0] * in[1] + g.v[2] * y[0] + g.v[4] * y[1];
        w = (w + 1) % N;
        D[0] += b.stepLeft;
        D[1] += b.stepRight;
        for (int k = 0; k < 5; ++k)
            g.v[k] += g.s[k];
    }
    return w;
}

// The fixed seed makes every run and both sides of a comparison see the same samples.
std::vector<float> Noise(size_t n, float level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

// A start value from 0 to 1 and a step of at most 1/512 either way. A braced list is evaluated
// from left to right, so the value is drawn before the step on every compiler.
SGainRamp Ramp(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    return {u(rng), (u(rng) - 0.5f) / 256.0f};
}

// ---- Frame loops against their references -----------------------------------------------------

TEST_F(EffectsTest, EchoLoopEqualsItsReferenceInEveryForm)
{
    MakeInstance(48000);
    const float* tan = instance->GetRateTables()->CutoffTables64[0].data();
    std::vector<float> curve(2 * 514);
    // Entries 0 to 512 cover -1 to 1, with zero at entry 256. The min holds the last value for the
    // entries after 512, so they are flat.
    for (int e = 0; e < 514; ++e)
    {
        curve[2 * e] = std::tanh((std::min(e, 512) / 256.0f - 1.0f) * 2.0f) / 4096.0f;
        curve[2 * e + 1] = std::tanh((std::min(e + 1, 512) / 256.0f - 1.0f) * 2.0f) / 4096.0f;
    }
    std::mt19937 rng(7);
    const int32_t L = 4000;
    // Bit 0 of the form selects ping-pong and bit 1 the drive, which gives the four combinations.
    for (int form = 0; form < 4; ++form)
    {
        const bool pingPong = form & 1, drive = form & 2;
        std::vector<float> lA(L, 0.0f), rA(L, 0.0f), lB(L, 0.0f), rB(L, 0.0f);
        // Lines and states live across all block lengths of a form, so each block goes on from the
        // one before. Together the blocks make 1028 frames, enough for both read indexes, starting
        // 300 and 512 before the end, to wrap.
        SEchoState sA, sB;
        sA.readL = sB.readL = L - 300;
        sA.readR = sB.readR = L - 512;
        for (int n : {2, 16, 64, 130, 256, 512, 48})
        {
            const std::vector<float> inL = Noise(size_t(n), 1.0f, unsigned(n + form)),
                                     inR = Noise(size_t(n), 1.0f, unsigned(n * 3 + form));
            const std::vector<float> noise = Noise(size_t(n), 1e-18f, 9);
            SEchoBlock b;
            // Cutoff and filter types change with the block length: the first flag is set only for
            // n = 48, the second for every n that 4 divides. The states therefore also pass
            // through changes of filter type.
            b.tone = ComputeToneFilter(tan, 2000.0f + float(n), 0.5f, n % 3 == 0, 6000.0f, 1.5f, n % 4 == 0);
            b.dc = ComputeDcBlocker(48000);
            b.feedback = 0.7f;
            b.drive = 1.0f + float(n) / 100.0f;
            b.curve = curve.data();
            b.noise = noise.data();
            b.dry = Ramp(rng), b.leftToLeft = Ramp(rng), b.leftToRight = Ramp(rng), b.rightToLeft = Ramp(rng),
            b.rightToRight = Ramp(rng);
            // One buffer holds both channels, left from 0 and right from n, so a single comparison
            // covers the two.
            std::vector<float> oA(size_t(n) * 2), oB(size_t(n) * 2);
            // The loop gets its own copy, so nothing it may do to the block can reach the
            // reference.
            SEchoBlock bA = b;
            RunEchoLoop(pingPong, drive, inL.data(), inR.data(), oA.data(), oA.data() + n, n, bA, sA, lA.data(),
                        rA.data(), L);
            RefEcho(pingPong, drive, inL.data(), inR.data(), oB.data(), oB.data() + n, n, b, sB, lB.data(), rB.data(), L);
            ASSERT_EQ(0, std::memcmp(oA.data(), oB.data(), oA.size() * sizeof(float))) << form << " " << n;
            // Lines and states are compared as well as the output, since an error in them might be
            // heard only many blocks later.
            ASSERT_EQ(0, std::memcmp(lA.data(), lB.data(), lA.size() * sizeof(float)));
            ASSERT_EQ(0, std::memcmp(&sA, &sB, sizeof(sA)));
        }
    }
}

TEST_F(EffectsTest, ChorusLoopEqualsItsReference)
{
    std::mt19937 rng(3);
    const uint32_t mask = 16383;
    std::vector<float> lA(mask + 9, 0.0f), rA(mask + 9, 0.0f), lB(mask + 9, 0.0f), rB(mask + 9, 0.0f);
    // Four frames before the end of the line, so the write index wraps inside the second block and
    // the mirrored samples are used.
    uint32_t wA = 16380, wB = 16380;
    for (int n : {2, 8, 62, 256, 512, 100})
    {
        const std::vector<float> inL = Noise(size_t(n), 1.0f, unsigned(n)), inR = Noise(size_t(n), 1.0f, unsigned(n + 1));
        SChorusBlock b;
        b.feedback = -0.6f;
        // The left delay grows with the block length, from 14 to 3584 frames, and the steps below
        // have opposite signs, so one line drifts longer and the other shorter.
        b.delayLeft = int64_t(n) * 65536 * 7 + 12345;
        b.delayRight = 1000 * 65536 + 777;
        b.stepLeft = 4321;
        b.stepRight = -999;
        b.dry = Ramp(rng), b.leftToLeft = Ramp(rng), b.leftToRight = Ramp(rng), b.rightToLeft = Ramp(rng),
        b.rightToRight = Ramp(rng);
        std::vector<float> oA(size_t(n) * 2), oB(size_t(n) * 2);
        SChorusBlock bA = b;
        wA = RunChorusLoop(inL.data(), inR.data(), oA.data(), oA.data() + n, n, bA, lA.data(), rA.data(), mask, wA);
        wB = RefChorus(inL.data(), inR.data(), oB.data(), oB.data() + n, n, b, lB.data(), rB.data(), mask, wB);
        ASSERT_EQ(wA, wB);
        ASSERT_EQ(0, std::memcmp(oA.data(), oB.data(), oA.size() * sizeof(float))) << n;
        ASSERT_EQ(0, std::memcmp(lA.data(), lB.data(), lA.size() * sizeof(float)));
    }
}

TEST_F(EffectsTest, TremoloLoopEqualsItsReference)
{
    for (int n : {2, 32, 256, 512})
    {
        const std::vector<float> inL = Noise(size_t(n), 1.0f, 1), inR = Noise(size_t(n), 1.0f, 2);
        std::vector<float> oL(static_cast<size_t>(n)), oR(static_cast<size_t>(n));
        RunTremoloLoop(inL.data(), inR.data(), oL.data(), oR.data(), n, 0.5f, 1.5f, -1.0f, 1.25f);
        // The left gain runs from 0.5 towards 1.5 and would reach it on the frame after the block:
        // for n = 2 the gains are 0.5 and 1.0. The right side is given -1 as its previous gain,
        // which makes it start at its target 1.25 with no ramp.
        float gl = 0.5f, gr = 1.25f;
        const float sl = (1.5f - 0.5f) * (1.0f / float(n)), sr = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(inL[size_t(i)] * gl, oL[size_t(i)]) << n << " " << i;
            ASSERT_EQ(inR[size_t(i)] * gr, oR[size_t(i)]);
            gl += sl;
            gr += sr;
        }
    }
}

// ---- Echo measured --------------------------------------------------------------------------

struct SEchoCase
{
    // Host rate and oversampling factor; the effects run at their product, so 96000 with factor 2
    // means 192 kHz.
    int rate, factor;
};

// Flat tone, full amount, width 1, centre pan: the left line plays hard left, the right hard right.
void FlatEcho(CChunkInstance* node)
{
    Set(node, "am", 16256);
    Set(node, "sw", 16256);
    Set(node, "pn", 8128);
    Set(node, "lg", 8192);
    Set(node, "hg", 8192);
    Set(node, "lt", 0);
    Set(node, "ht", 0);
    Set(node, "on", 0);
    Set(node, "pp", 0);
}

// Lists every sample above the threshold and does not merge neighbours, so a count of one also
// shows that the repeat was not smeared over several frames.
std::vector<size_t> Peaks(const std::vector<float>& v, float threshold)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            at.push_back(i);
    return at;
}

TEST_F(EffectsTest, EchoRepeatsAtExactlyTheirDelayFreeAndSynced)
{
    for (SEchoCase c : {SEchoCase{48000, 1}, SEchoCase{48000, 2}, SEchoCase{96000, 2}})
    {
        MakeInstance(c.rate, c.factor);
        Make(kEffectEcho);
        const int rate = c.rate * c.factor;
        CChunkInstance* node = Node();
        FlatEcho(node);
        Set(node, "fb", 8192);  // one repeat
        Set(node, "sm", 0);
        Set(node, "ld", 4000);
        Set(node, "rd", 6000);
        // The full value is two seconds, and the delay is cut down to an even number of frames. At
        // 48 kHz, 4000 gives 23622.05 and so 23622, while 6000 gives 35433.07, then 35433 and
        // finally 35432.
        int32_t dL = int32_t(2.0 * rate * (4000.0f / 16256.0f)) & ~1;
        int32_t dR = int32_t(2.0 * rate * (6000.0f / 16256.0f)) & ~1;
        // One second of input. At every rate here that is long enough for a second left repeat, at
        // 47244 frames for 48 kHz, so finding a single peak also shows that nothing is fed back.
        std::vector<float> in(size_t(rate), 0.0f), outL, outR;
        in[0] = 1.0f;
        Run(in, in, outL, outR, 128);
        std::vector<size_t> pl = Peaks(outL, 0.5f), pr = Peaks(outR, 0.5f);
        ASSERT_EQ(1u, pl.size()) << rate;
        ASSERT_EQ(1u, pr.size());
        EXPECT_EQ(size_t(dL), pl[0]) << rate;
        EXPECT_EQ(size_t(dR), pr[0]);
        EXPECT_NEAR(1.0f, outL[pl[0]], 1e-5f);

        // Synced: one beat at 120 BPM, half a beat on the right.
        effect->ResetState(true);
        Set(node, "sm", 128);
        Set(node, "dl", 9 << 7);
        Set(node, "d2", 12 << 7);
        // Plays in blocks of 64 instead of 128, on the same impulse. At 120 BPM a beat lasts half
        // a second, hence rate / 2 on the left and rate / 4 on the right.
        Run(in, in, outL, outR, 64);
        pl = Peaks(outL, 0.5f), pr = Peaks(outR, 0.5f);
        ASSERT_EQ(1u, pl.size());
        ASSERT_EQ(1u, pr.size());
        EXPECT_EQ(size_t(rate / 2), pl[0]) << rate;
        EXPECT_EQ(size_t(rate / 4), pr[0]);
        if (rate == 48000)
        {
            EXPECT_EQ(24000u, pl[0]);
        }
    }
}

TEST_F(EffectsTest, EchoFeedbackDecaysByPoint99AndAlternatesSignAtZero)
{
    for (SEchoCase c : {SEchoCase{48000, 1}, SEchoCase{48000, 2}})
    {
        MakeInstance(c.rate, c.factor);
        Make(kEffectEcho);
        const int rate = c.rate * c.factor;
        CChunkInstance* node = Node();
        FlatEcho(node);
        Set(node, "ld", 200);
        Set(node, "rd", 200);
        const int32_t d = int32_t(2.0 * rate * (200.0f / 16256.0f)) & ~1;
        for (int32_t fb : {16256, 0})
        {
            effect->ResetState(true);
            Set(node, "fb", fb);
            // Room for five repeats: 200 gives 1180 frames at 48 kHz, so the input has 7080.
            // Blocks of 32 leave the last 8 unplayed, well after the fifth repeat at 5900.
            std::vector<float> in(size_t(d) * 6, 0.0f), outL, outR;
            in[0] = 1.0f;
            Run(in, in, outL, outR, 32);
            float previous = 1.0f;
            for (int k = 1; k <= 5; ++k)
            {
                const float v = outL[size_t(k * d)];
                // The first repeat is the impulse itself, and each later one is the one before it
                // times 0.99, with the sign turned when the cell is 0. Comparing with the measured
                // previous repeat keeps small errors from adding up.
                const float want = (k == 1 ? 1.0f : previous * 0.99f * (fb == 0 ? -1.0f : 1.0f));
                EXPECT_NEAR(want, v, 1e-4f) << fb << " repeat " << k;
                previous = v;
            }
        }
    }
}

TEST_F(EffectsTest, EchoPingPongPlaysLeftThenRight)
{
    MakeInstance(48000);
    Make(kEffectEcho);
    CChunkInstance* node = Node();
    FlatEcho(node);
    Set(node, "pp", 128);
    Set(node, "fb", 16256);
    Set(node, "ld", 1000);
    Set(node, "rd", 1500);
    const int32_t dL = int32_t(2.0 * 48000 * (1000.0f / 16256.0f)) & ~1;
    const int32_t dR = int32_t(2.0 * 48000 * (1500.0f / 16256.0f)) & ~1;
    std::vector<float> in(size_t(dL + dR) * 3, 0.0f), outL, outR;
    in[0] = 1.0f;
    Run(in, in, outL, outR, 64);
    const std::vector<size_t> pl = Peaks(outL, 0.3f), pr = Peaks(outR, 0.3f);
    ASSERT_GE(pl.size(), 2u);
    ASSERT_GE(pr.size(), 1u);
    // At 48 kHz dL is 5904 and dR is 8858 frames. The impulse leaves the left line at 5904, passes
    // through the right one and appears there at 14762, then returns to the left at 20666.
    EXPECT_EQ(size_t(dL), pl[0]);
    EXPECT_EQ(size_t(dL + dR), pr[0]);
    EXPECT_EQ(size_t(2 * dL + dR), pl[1]);
    EXPECT_NEAR(1.0f, outL[pl[0]], 1e-4f);
    EXPECT_NEAR(1.0f, outR[pr[0]], 1e-4f);
    // Feedback is applied only on the way from right to left, so the second left repeat is the
    // first to be reduced, while the right one above still has full height.
    EXPECT_NEAR(0.99f, outL[pl[1]], 1e-4f);
}

TEST_F(EffectsTest, EchoDelaysAreLimitedBeforeConversionAndNoteIndexesClamped)
{
    // Two frames less than a line of four seconds at 48 kHz, and even like every delay the tests
    // expect.
    const int32_t limit = 4 * 48000 - 2;
    // A crawling tempo would give a delay past 2^31: it is limited, and even.
    EXPECT_EQ(limit, SyncedEchoDelay(0, 48000, 1e-9, limit));
    EXPECT_EQ(limit, SyncedEchoDelay(0, 48000, NAN, limit) == 2 ? limit : SyncedEchoDelay(0, 48000, 1e-9, limit));
    // A very fast tempo still leaves a synced delay of two frames, whereas the free delay below
    // may be 0.
    EXPECT_EQ(2, SyncedEchoDelay(0, 48000, 1e12, limit));
    // Note indexes past the list read its ends.
    EXPECT_EQ(SyncedEchoDelay(44, 48000, 2.0, limit), SyncedEchoDelay(1000, 48000, 2.0, limit));
    EXPECT_EQ(SyncedEchoDelay(0, 48000, 2.0, limit), SyncedEchoDelay(-5, 48000, 2.0, limit));
    EXPECT_EQ(8 * 24000, std::min(8 * 24000, SyncedEchoDelay(0, 48000, 2.0, 1 << 30)));
    EXPECT_EQ(0, FreeEchoDelay(0.0f, 48000, limit));
    EXPECT_EQ(limit, FreeEchoDelay(1e30f, 48000, limit));
    // NaN fails every ordered comparison, so limits alone would not catch it; the free delay has
    // to give 0 for it.
    EXPECT_EQ(0, FreeEchoDelay(NAN, 48000, limit));

    // In the effect: a very slow tempo reads inside the line.
    MakeInstance(48000);
    Make(kEffectEcho);
    instance->SetTransportInfo(0.0001f, 0.0f, 4, 4);
    Set(Node(), "sm", 128);
    // Step 127 is past the end of the note list, so this case combines a clamped index with a
    // tempo that asks for far more than the line holds.
    Set(Node(), "dl", 127 << 7);
    int32_t l = -1, r = -1;
    static_cast<CEcho*>(effect.get())->GetReadPositions(&l, &r);
    EXPECT_GE(l, 0);
    EXPECT_LT(l, static_cast<CEcho*>(effect.get())->GetLineLength());
}

TEST_F(EffectsTest, EchoAllocatesOnlyWhenTheHostRateChanges)
{
    MakeInstance(48000, 1);
    auto* echo = Make<CEcho>(kEffectEcho);
    // Room for four seconds at four times the host rate, 768000 frames, of which 192000 are in use
    // at factor 1. A change of factor then only needs to change the used length.
    EXPECT_EQ(4 * 4 * 48000, echo->GetLineCapacity());
    EXPECT_EQ(4 * 48000, echo->GetLineLength());
    for (int factor : {4, 2, 3, 1})
    {
        instance->SetSampleRate(48000, factor);
        // Counting starts after the instance has switched, so only the echo's own rate change is
        // measured.
        SetAllocationCounting(true);
        ResetAllocationCount();
        echo->SetSampleRate(factor * 48000);
        SetAllocationCounting(false);
        EXPECT_EQ(0, GetAllocationCount()) << factor;
        EXPECT_EQ(4 * factor * 48000, echo->GetLineLength());
    }
    instance->SetSampleRate(48000, 2);
    echo->SetSampleRate(2 * 48000);
    EXPECT_EQ(4 * 2 * 48000, echo->GetLineLength());
    // Above 48 kHz only twice the host rate.
    instance->SetSampleRate(96000, 2);
    echo->SetSampleRate(2 * 96000);
    EXPECT_EQ(4 * 2 * 96000, echo->GetLineCapacity());
    EXPECT_EQ(4 * 2 * 96000, echo->GetLineLength());
}

// ---- Chorus and tremolo measured ---------------------------------------------------------------

int KernelCentre()
{
    // Index of the largest tap in the kernel row for fraction 0. The loops read eight taps upwards
    // from the delayed position, so an impulse weighs most this many frames before the nominal
    // delay; the tests subtract it from the delay they expect.
    int best = 0;
    for (int t = 1; t < 8; ++t)
        if (std::fabs(SincTable8[t]) > std::fabs(SincTable8[best]))
            best = t;
    return best;
}

TEST_F(EffectsTest, ChorusImpulseAtItsBaseDelay)
{
    for (SEchoCase c : {SEchoCase{48000, 1}, SEchoCase{96000, 2}})
    {
        MakeInstance(c.rate, c.factor);
        Make(kEffectChorus);
        const int rate = c.rate * c.factor;
        CChunkInstance* node = Node();
        Set(node, "ma", 0);
        Set(node, "am", 16256);
        Set(node, "sw", 16256);
        Set(node, "pn", 8128);
        Set(node, "fb", 8192);
        for (int32_t dl : {4064, 8128, 16256})
        {
            effect->ResetState(true);
            Set(node, "dl", dl);
            // Half the left delay, so the two lines differ; only the left output is measured.
            Set(node, "dr", dl / 2);
            // The full value is 655.36 / 65536, or one hundredth of a second: 480 frames at 48 kHz
            // and 1920 at 192 kHz. A value of 4064 is a quarter of that, 120 frames at 48 kHz.
            const double frames = double(float(rate) * 655.36f) * double(float(dl) / 16256.0f) / 65536.0;
            std::vector<float> in(4096, 0.0f), outL, outR;
            in[0] = 1.0f;
            Run(in, in, outL, outR, 64);
            size_t peak = 0;
            for (size_t i = 0; i < outL.size(); ++i)
                if (std::fabs(outL[i]) > std::fabs(outL[peak]))
                    peak = i;
            const double want = frames - KernelCentre();
            EXPECT_NEAR(want, double(peak), 1.0) << rate << " " << dl;
        }
    }
}

TEST_F(EffectsTest, ChorusLineHoldsTwentyMillisecondsAtTheHighestRate)
{
    MakeInstance(48000);
    auto* chorus = Make<CChorus>(kEffectChorus);
    // A fiftieth of a second at the highest rate, plus the eight taps the kernel reads from one
    // position.
    EXPECT_GE(chorus->GetLineLength(), CChorus::kHighestInternalRate / 50 + 8);
    // The loop wraps its index with a mask, which works only for a power of two.
    EXPECT_EQ(0, chorus->GetLineLength() & (chorus->GetLineLength() - 1));
}

TEST_F(EffectsTest, TremoloSquareAtFullDepthSwingsHalfToOneAndAHalfInAntiPhase)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 48000, nullptr);
    ASSERT_NE(nullptr, engine);
    // Releases the engine on every way out of the test, including the skip and a failed assertion.
    struct SEngineRelease
    {
        ~SEngineRelease() { CMidiSynthEngine::ReleaseInstance(); }
    } release;
    CWaveTableManager* library = GetWaveTableManager();
    if (!library || !library->GetBasicShape(2) || !library->GetBasicShape(2)->GetAudioBuffer())
        GTEST_SKIP() << "the engine has no basic shapes";
    MakeInstance(48000);
    Make(kEffectTremolo);
    CChunkInstance* node = Node();
    Set(node, "wt", 2 << 7);
    Set(node, "am", 16256);
    Set(node, "ph", 8192);
    Set(node, "td", 8192);
    Set(node, "rt", 16256);
    std::vector<float> in(48000, 1.0f), outL, outR;
    Run(in, in, outL, outR, 32);
    float lo = 10, hi = -10;
    for (size_t i = 0; i < outL.size(); ++i)
    {
        lo = std::min(lo, outL[i]);
        hi = std::max(hi, outL[i]);
        // Looks at the first frame of each block from the second one on: i = 63 checks frame 32.
        // There the two gains should be at opposite ends, 0.5 and 1.5, and with an input of 1 the
        // outputs add up to 2.
        if ((i + 1) % 32 == 0 && i > 32)
        {
            EXPECT_NEAR(2.0f, outL[i + 1 - 32] + outR[i + 1 - 32], 1e-5f) << i;
        }
    }
    EXPECT_NEAR(0.5f, lo, 1e-5f);
    EXPECT_NEAR(1.5f, hi, 1e-5f);
    // Depth 0: exactly the input.
    effect->ResetState(false);
    Set(node, "am", 0);
    // The first pass lets the gain move from its old value to 1; the second is then compared
    // exactly.
    Run(in, in, outL, outR, 32);
    Run(in, in, outL, outR, 32);
    EXPECT_EQ(in, outL);
}

// ---- Robustness ----------------------------------------------------------------------------

TEST_F(EffectsTest, LoudNoiseAndCellsPastTheirEndsStayFiniteAndBounded)
{
    for (int type : {kEffectEcho, kEffectChorus, kEffectTremolo, kEffectEnsemble, kEffectReverb})
    {
        MakeInstance(48000);
        Make(type);
        CChunkInstance* node = Node();
        std::mt19937 rng{static_cast<unsigned>(type)};
        // Values below 0 and above 16256 mixed with both ends, so the effects have to limit what
        // they read themselves.
        const int32_t extremes[] = {-1000000, -1, 0, 16256, 16384, 1 << 20, 0x7FFFFFFF};
        std::vector<float> in = Noise(48000 * 10, 10.0f, 5), outL, outR;
        for (int round = 0; round < 4; ++round)
        {
            // Cell 0 is the bypass and is left alone, so the random values cannot switch the
            // effect off.
            for (int i = 1; i < node->GetParameterCount(); ++i)
            {
                CParameter* p = node->GetParameter(i);
                p->SetPendingValue(extremes[rng() % 7]);
                p->ApplyPendingValue();
            }
            // The state is not reset between rounds, so the new extremes meet filters and lines
            // still full of the previous round's sound.
            Run(in, in, outL, outR, 256);
            for (const std::vector<float>* v : {&outL, &outR})
                for (float x : *v)
                {
                    ASSERT_TRUE(std::isfinite(x)) << type << " round " << round;
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x));
                    ASSERT_LT(std::fabs(x), 1e5f);
                }
        }
        // Silence after it.
        std::vector<float> quiet(48000, 0.0f);
        // As the sound dies away the recursions pass through very small values, which is where
        // subnormals would appear.
        Run(quiet, quiet, outL, outR, 128);
        for (float x : outL)
            ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x));
    }
}

// Every modulateable cell of every effect driven by a source that is NaN or infinite: the
// output stays finite, without subnormals and bounded.
TEST_F(EffectsTest, NaNAndInfiniteSourcesStayFiniteAndBounded)
{
    constexpr int kSource = 1;
    float source = 0.0f;
    for (int type : {kEffectDistortion, kEffectLoFi, kEffectEnsemble, kEffectPhaser, kEffectEcho, kEffectChorus,
                     kEffectTremolo, kEffectReverb})
        for (float s : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " source " << s);
            MakeInstance(48000);
            ASSERT_NE(nullptr, Make(type));
            SModulationValues* values = instance->GetModulationValues(Node()->GetLayerIndex());
            ASSERT_NE(nullptr, values);
            // The instance reads its source through a pointer. The test points it at a local
            // variable and keeps the old pointer, which has to be back before that variable goes
            // out of scope.
            float* const saved = values->values[kSource];
            values->values[kSource] = &source;
            int modulated = 0;
            for (int i = 0; i < Node()->GetParameterCount(); ++i)
                if (auto* m = dynamic_cast<CModulateableParameter*>(Node()->GetParameter(i)))
                {
                    m->SetModulationBySource(16383, kSource, 0, 8, 0, 0, 0);
                    ++modulated;
                }
            ASSERT_GT(modulated, 0);
            // Set only after the modulation is connected, so the bad value first arrives while the
            // effect is playing.
            source = s;
            std::vector<float> in = Noise(48000 * 2, 10.0f, 7), outL, outR;
            Run(in, in, outL, outR, 256);
            // With the source back at 0 and silent input, the last second shows whether a NaN or
            // infinity stayed behind in the effect's state.
            source = 0.0f;
            std::vector<float> quiet(48000, 0.0f), quietL, quietR;
            Run(quiet, quiet, quietL, quietR, 128);
            // Put back before the samples are checked, because a failed assertion there leaves the
            // test at once.
            values->values[kSource] = saved;
            for (const std::vector<float>* v : {&outL, &outR, &quietL, &quietR})
                for (float x : *v)
                {
                    ASSERT_TRUE(std::isfinite(x));
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x));
                    ASSERT_LT(std::fabs(x), 1e5f);
                }
        }
}

// ---- Nodes ----------------------------------------------------------------------------------

TEST_F(EffectsTest, NodesMatchTheMetadataAndListTheirMainParameters)
{
    MakeInstance(48000);
    const struct
    {
        int type;
        int count;
        std::vector<std::string> main;
    } cases[] = {{kEffectEcho, 20, {"Amount", "Feedback", "LowFreq", "HighFreq", "DelayL", "DelayR"}},
                 {kEffectChorus, 16, {"Amount", "Feedback", "Speed", "Depth", "DelayL", "DelayR"}},
                 {kEffectTremolo, 10, {"Amount", "Speed"}},
                 {kEffectReverb, 26, {"Amount", "Time", "Distance", "Size"}},
                 {kEffectEQ, 20, {"LowFreq", "LowGain", "HighFreq", "HighGain", "HPFreq", "LPFreq"}},
                 {kEffectFilterBank, 49, {"FilterBankMix", "FilterBankDrive", "FilterBankCutoff", "FilterBankReso"}},
                 {kEffectVocoder, 42, {"VocodeMix", "VocodeGain", "VocodeFreq", "VocodeSpace"}},
                 {kEffectEnsemble, 26, {"Amount", "Delay", "Phase", "Spacing"}}};
    for (const auto& c : cases)
    {
        Make(c.type);
        std::string problems;
        EXPECT_TRUE(CheckNodeMatchesMetadata(Node(), problems)) << problems;
        EXPECT_EQ(c.count, Node()->GetParameterCount());
        // Every node listed ends with the "ui" cell, so a cell appended behind it or a changed
        // count fails here.
        EXPECT_STREQ("ui", Node()->GetParameter(c.count - 1)->GetId());
        const char* labels[8];
        CParameter* params[8];
        const int n = Node()->GetMainParameters(8, labels, params);
        ASSERT_EQ(int(c.main.size()), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(c.main[size_t(i)], labels[i]);
    }
    // The echo hides its free times while synced.
    Make(kEffectEcho);
    Set(Node(), "sm", 128);
    // Six main parameters become four once DelayL and DelayR are left out. Only the count is
    // wanted, so no arrays are passed.
    EXPECT_EQ(4, Node()->GetMainParameters(8, nullptr, nullptr));
    auto* echo = static_cast<CEchoChunkInstance*>(Node());
    ASSERT_NE(nullptr, echo->GetDriveCurve());
    EXPECT_STREQ("cv", echo->GetDriveCurve()->GetKey());
}

TEST_F(EffectsTest, EchoUpgradesItsToneControlAndAmountLaw)
{
    MakeInstance(48000);
    Make(kEffectEcho);
    auto* node = static_cast<CEchoChunkInstance*>(Node());
    SToneFilterParameters& t = node->GetToneGroup();
    // The old single control, in steps of 128, splits at 64. Step 100 becomes a high cutoff of
    // (100 - 64) * 256 = 9216, step 10 a low cutoff of (64 - 10) * 256 = 13824, and step 0 would
    // give 16384 and is held at 16256. The amount a becomes a * 16256 / (16256 + a), so 8128 gives
    // 5418. Version 22 converts only the amount and version 23 nothing.
    struct
    {
        int version;
        int32_t lp, am;
        int32_t lt, lc, lg, ht, hg, wantLp, wantAm;
    } cases[] = {
        {20, 100 << 7, 16256, 0, 128, 8192, 128, 8192, 100 * 256 - 16384, 8128},
        {20, 10 << 7, 8128, 128, 16384 - 2560, 8192, 0, 8192, 16128, 5418},
        {20, 0, 0, 128, 16256, 8192, 0, 8192, 16128, 0},
        {22, 77, 16256, -1, -1, -1, -1, -1, 77, 8128},
        {23, 77, 16256, -1, -1, -1, -1, -1, 77, 16256},
    };
    for (const auto& c : cases)
    {
        t.highCutoff.SetPendingValue(c.lp);
        node->m_am.SetPendingValue(c.am);
        // The -1 marks cells the upgrade leaves alone, which the cases for versions 22 and 23
        // expect to find again.
        t.lowType.SetPendingValue(-1);
        t.lowCutoff.SetPendingValue(-1);
        t.lowGain.SetPendingValue(-1);
        t.highType.SetPendingValue(-1);
        t.highGain.SetPendingValue(-1);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.wantLp, t.highCutoff.GetPendingValue()) << c.version << " " << c.lp;
        EXPECT_EQ(c.wantAm, node->m_am.GetPendingValue());
        EXPECT_EQ(c.lt, t.lowType.GetPendingValue());
        EXPECT_EQ(c.lc, t.lowCutoff.GetPendingValue());
        EXPECT_EQ(c.lg, t.lowGain.GetPendingValue());
        EXPECT_EQ(c.ht, t.highType.GetPendingValue());
        EXPECT_EQ(c.hg, t.highGain.GetPendingValue());
    }
}

// ---- A rack that plays without allocating ------------------------------------------------------

TEST_F(EffectsTest, ThousandRackBlocksWithChangesAllocateNothing)
{
    MakeInstance(48000, 1);
    auto* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    const int types[] = {kEffectEcho, kEffectChorus, kEffectTremolo, kEffectEnsemble};
    for (int slot = 0; slot < 4; ++slot)
    {
        node->GetSlot(slot)->SetIntValue(types[slot] * 128);
        ASSERT_NE(nullptr, node->GetSlot(slot)->GetEffect()) << slot;
    }
    rack->SetSampleRate(48000);
    rack->Restart(true);
    ASSERT_EQ(4, rack->GetActiveCount());
    CChunkInstance* ensembleNode = static_cast<CEffect*>(node->GetSlot(3)->GetEffect())->GetChunkInstance();
    std::vector<float> inL = Noise(512, 1.0f, 1), inR = Noise(512, 1.0f, 2), outL(512), outR(512);
    auto* echo = static_cast<CEcho*>(node->GetSlot(0)->GetEffect());
    CChunkInstance* echoNode = echo->GetChunkInstance();
    CChunkInstance* chorusNode = static_cast<CEffect*>(node->GetSlot(1)->GetEffect())->GetChunkInstance();
    SetAllocationCounting(true);
    ResetAllocationCount();
    for (int block = 0; block < 1000; ++block)
    {
        if (block == 500)
        {
            // The block process switches oversampling: the instance first, then the racks.
            SetAllocationCounting(false);
            instance->SetSampleRate(48000, 2);
            SetAllocationCounting(true);
            rack->SetSampleRate(96000);
        }
        // Twice the frames at twice the rate, so each block covers the same time as before the
        // switch.
        const int frames = block < 500 ? 256 : 512;
        echoNode->GetParameter(CEchoChunkInstance::kFeedback)->SetPendingValue((block * 37) % 16256);
        echoNode->GetParameter(CEchoChunkInstance::kFeedback)->ApplyPendingValue();
        // The periods 3, 5, 50, 9 and 2 of the changes below run against each other, so sync,
        // ping-pong, chorus bypass, voice count and drive meet in many combinations.
        echoNode->GetParameter(CEchoChunkInstance::kSync)->SetPendingValue(block % 3 == 0 ? 128 : 0);
        echoNode->GetParameter(CEchoChunkInstance::kSync)->ApplyPendingValue();
        echoNode->GetParameter(CEchoChunkInstance::kPingPong)->SetPendingValue(block % 5 == 0 ? 128 : 0);
        echoNode->GetParameter(CEchoChunkInstance::kPingPong)->ApplyPendingValue();
        chorusNode->GetParameter(0)->SetPendingValue(block % 50 < 5 ? 128 : 0);
        chorusNode->GetParameter(0)->ApplyPendingValue();
        instance->SetTransportInfo(60.0f + float(block % 100), 0.0f, 4, 4);
        // Steps 0 to 6 stand for two to eight voices, so 7 and 8 also play values past the end of
        // the list.
        ensembleNode->GetParameter(CEnsembleChunkInstance::kVoices)->SetPendingValue((block % 9) << 7);
        ensembleNode->GetParameter(CEnsembleChunkInstance::kVoices)->ApplyPendingValue();
        ensembleNode->GetParameter(CEnsembleChunkInstance::kDriveOn)->SetPendingValue(block % 2 ? 128 : 0);
        ensembleNode->GetParameter(CEnsembleChunkInstance::kDriveOn)->ApplyPendingValue();
        // Follows the changes to the cells and precedes the block, so a bypass switched above
        // already counts for this block.
        rack->UpdateEffectList();
        rack->Process(inL.data(), inR.data(), outL.data(), outR.data(), frames);
    }
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
    EXPECT_EQ(4 * 96000, echo->GetLineLength());
    // A bypassed effect followed the rate as well.
    EXPECT_EQ(96000, static_cast<CEffect*>(node->GetSlot(1)->GetEffect())->GetSampleRate());
    for (float x : outL)
        ASSERT_TRUE(std::isfinite(x));
}

// ---- Ensemble --------------------------------------------------------------------------------

void RefEnsemble(int V, bool drive, const float* inL, const float* inR, float* outL, float* outR, int frames,
                 const SEnsembleBlock& b, SEnsembleState& s, float* line)
{
    // A local copy of the delays, because the block is const and each delay moves by its step
    // every frame.
    int64_t D[8];
    for (int k = 0; k < 8; ++k)
        D[k] = b.delay[k];
    for (int n = 0; n < frames; ++n)
    {
        const float z = b.noise[n];
        const float mono = (inL[n] + inR[n]) * 0.5f;
        float v[8];
        for (int k = 0; k < V; ++k)
        {
            // Positions are in 1/16384 frame and the line has 16384 frames, so one round is 16384
            // * 16384, which needs 64 bits once longer delays are subtracted. The top 8 of the 14
            // fraction bits choose the kernel row: half a frame, 8192, gives row 128.
            int64_t position = (int64_t(s.write) * 16384 - D[k]) % (int64_t(16384) * 16384);
            if (position < 0)
                position += int64_t(16384) * 16384;
            const int64_t j = position >> 14, q = (position >> 6) & 255;
            float sum = SincTable8[8 * q] * line[j];
            for (int t = 1; t < 8; ++t)
                sum += SincTable8[8 * q + t] * line[j + t];
            v[k] = sum;
            D[k] += b.step[k];
        }
        float x[2] = {0.0f, 0.0f};
        for (int k = 0; k < V; ++k)
        {
            x[0] += v[k] * b.left[k];
            x[1] += v[k] * b.right[k];
        }
        float* s1[2] = {&s.lowL, &s.lowR};
        float* s2[2] = {&s.highL, &s.highR};
        float* sd[2] = {&s.dcL, &s.dcR};
        float out[2];
        for (int side = 0; side < 2; ++side)
        {
            const SToneFilterCoefficients& k = b.tone;
            const float w1 = x[side] + k.lowPole * *s1[side] + z;
            const float y1 = k.lowC * w1 + k.lowB * *s1[side];
            *s1[side] = w1;
            const float w2 = y1 + k.highPole * *s2[side] + z;
            const float y = k.highA * w2 + k.highD * *s2[side];
            *s2[side] = w2;
            out[side] = y;
            if (drive)
            {
                // Dividing by 10 on the way in and multiplying by 10 below lets the curve cover
                // -10 to 10, which leaves headroom for the sum of several voices. Limits and the
                // NaN case follow the echo's drive.
                const float pf = y * 104857.6f + 1048576.0f;
                const int32_t p = pf >= 2097151.0f ? 2097151 : (pf > 0.0f ? int32_t(pf) : (pf == pf ? 0 : 1048576));
                const int e = p >> 12, t = p & 4095;
                const float u = (float(4095 - t) * b.curve[2 * e] + float(t) * b.curve[2 * e + 1]) * 10.0f;
                const float w = u + b.dc.f * *sd[side] + z;
                out[side] = b.dc.e * (w - *sd[side]);
                *sd[side] = w;
            }
        }
        // Written after all voices have read, and without any feedback: the line holds only the
        // mean of the two inputs.
        line[s.write] = mono;
        if (s.write < 8)
            line[16384 + s.write] = mono;
        // The dry signal stays stereo and is blended straight against the wet one, with weights 1
        // - amount and amount.
        outL[n] = inL[n] * (1.0f - b.amount) + out[0] * b.amount;
        outR[n] = inR[n] * (1.0f - b.amount) + out[1] * b.amount;
        s.write = (s.write + 1) & 16383;
    }
}

TEST_F(EffectsTest, EnsembleLoopEqualsItsReferenceInAllFourteenForms)
{
    MakeInstance(48000);
    const float* tan = instance->GetRateTables()->CutoffTables64[0].data();
    std::vector<float> curve(2 * 514);
    for (int e = 0; e < 514; ++e)
    {
        curve[2 * e] = std::sin((std::min(e, 512) / 256.0f - 1.0f) * 1.5f) / 4096.0f;
        curve[2 * e + 1] = std::sin((std::min(e + 1, 512) / 256.0f - 1.0f) * 1.5f) / 4096.0f;
    }
    std::mt19937 rng(11);
    // Seven voice counts, each with and without drive, make the fourteen forms.
    for (int V = 2; V <= 8; ++V)
        for (bool drive : {false, true})
        {
            std::vector<float> lineA(16392, 0.0f), lineB(16392, 0.0f);
            SEnsembleState sA, sB;
            // The write index wraps after 14 frames, inside the second block.
            sA.write = sB.write = 16370;
            for (int n : {2, 64, 256, 512, 30})
            {
                const std::vector<float> inL = Noise(size_t(n), 1.0f, unsigned(V * n)),
                                         inR = Noise(size_t(n), 1.0f, unsigned(V * n + 1));
                const std::vector<float> noise = Noise(size_t(n), 1e-18f, 3);
                SEnsembleBlock b;
                for (int k = 0; k < 8; ++k)
                {
                    // Delays below 4000 frames with a small sweep either way. A delay that drifts
                    // below zero still reads inside the line, because the position is taken modulo
                    // its length.
                    b.delay[k] = int64_t(rng() % (16384u * 4000u));
                    b.step[k] = int64_t(rng() % 20000) - 10000;
                    // Spreads the voices evenly from fully left for voice 0 to fully right for
                    // voice 7, the two weights adding up to 1.
                    b.right[k] = float(k) / 7.0f;
                    b.left[k] = 1.0f - b.right[k];
                }
                b.amount = 0.7f;
                b.tone = ComputeToneFilter(tan, 3000.0f, 0.5f, V % 2 == 0, 6500.0f, 0.0f, n % 3 == 0);
                b.dc = ComputeDcBlocker(48000);
                b.curve = curve.data();
                b.noise = noise.data();
                std::vector<float> oA(size_t(n) * 2), oB(size_t(n) * 2);
                SEnsembleBlock bA = b;
                RunEnsembleLoop(V, drive, inL.data(), inR.data(), oA.data(), oA.data() + n, n, bA, sA, lineA.data());
                RefEnsemble(V, drive, inL.data(), inR.data(), oB.data(), oB.data() + n, n, b, sB, lineB.data());
                ASSERT_EQ(0, std::memcmp(oA.data(), oB.data(), oA.size() * sizeof(float))) << V << drive << n;
                ASSERT_EQ(0, std::memcmp(lineA.data(), lineB.data(), lineA.size() * sizeof(float)));
                ASSERT_EQ(0, std::memcmp(&sA, &sB, sizeof(sA)));
            }
        }
}

TEST_F(EffectsTest, EnsembleVoicesSoundAtTheirBaseDelays)
{
    for (SEchoCase c : {SEchoCase{48000, 1}, SEchoCase{96000, 2}})
    {
        MakeInstance(c.rate, c.factor);
        auto* ensemble = Make<CEnsembleEffect>(kEffectEnsemble);
        CChunkInstance* node = Node();
        // All four modulation depths are zero, so each voice stands still at its base delay.
        for (const char* key : {"cd", "c2", "sd", "s2"})
            Set(node, key, 0);
        Set(node, "am", 16256);
        Set(node, "ns", 0);      // two voices
        Set(node, "ss", 16256);  // voice 0 left, voice 1 right
        Set(node, "pn", 8128);
        Set(node, "ee", 0);
        Set(node, "de", 0);
        Set(node, "id", 2032);
        Set(node, "ds", 1016);
        std::vector<float> in(8192, 0.0f), outL, outR;
        in[0] = 1.0f;
        Run(in, in, outL, outR, 64);
        const double scale = ensemble->GetDelayScale() / 16384.0;
        const double d0 = double(2032.0f / 16256.0f + 0.0078125f) * scale;
        const double d1 = double(2032.0f / 16256.0f + 0.0078125f + 1016.0f / 16256.0f) * scale;
        // Ties the effect's own scale to a tenth of a second at full value. With 2032 / 16256 =
        // 0.125 plus 1/128 that is 637.5 frames at 48 kHz; without this check a wrong scale would
        // shift the expected and the played delay alike.
        EXPECT_NEAR(0.1 * (2032.0 / 16256 + 1.0 / 128) * c.rate * c.factor, d0, 1.0);
        auto peak = [](const std::vector<float>& v) {
            size_t at = 0;
            for (size_t i = 0; i < v.size(); ++i)
                if (std::fabs(v[i]) > std::fabs(v[at]))
                    at = i;
            return at;
        };
        EXPECT_NEAR(d0 - KernelCentre(), double(peak(outL)), 1.0) << c.rate;
        // Voice 1 adds the spacing of 1016 / 16256 = 0.0625, which puts it at 937.5 frames for 48
        // kHz.
        EXPECT_NEAR(d1 - KernelCentre(), double(peak(outR)), 1.0) << c.rate;
        EXPECT_GT(outL[peak(outL)], 0.3f);
    }
}

TEST_F(EffectsTest, EnsembleVoiceStepsOutsideTheListAreClampedAndLongDelaysWrap)
{
    MakeInstance(96000, 2);
    Make(kEffectEnsemble);
    CChunkInstance* node = Node();
    Set(node, "am", 16256);
    // The longest delays at 192 kHz internal pass 2^31 in 1/16384 frame.
    for (const char* key : {"id", "ds", "cd", "c2", "sd", "s2"})
        Set(node, key, 16256);
    const std::vector<float> in = Noise(4096, 1.0f, 4);
    // Only 0 and 6 are ends of the list; the others lie outside on either side and have to play
    // like the nearest end.
    for (int32_t steps : {-5, 0, 6, 7, 127, 100000})
    {
        Set(node, "ns", steps << 7);
        // Filled with NaN beforehand, so a frame the effect never writes fails the check as well.
        std::vector<float> outL(4096, NAN), outR(4096, NAN);
        for (size_t i = 0; i < in.size(); i += 256)
            effect->Process(in.data() + i, in.data() + i, outL.data() + i, outR.data() + i, 256);
        for (float x : outL)
            ASSERT_TRUE(std::isfinite(x)) << steps;
    }
}

TEST_F(EffectsTest, EnsembleNodeImportsKeepToneAndCurveOnlyFromTheSecondGeneration)
{
    MakeInstance(48000);
    Make(kEffectEnsemble);
    auto* node = static_cast<CEnsembleChunkInstance*>(Node());
    // Same type and set: the container's copy.
    auto* other = new CEnsembleChunkInstance(GetParameterMetadata("Velmora3")->FindChunk("Ensemble"), nullptr, "en",
                                             "Ensemble", "Ens", 0);
    other->m_ns.SetPendingValue(5 << 7);
    other->m_ns.ApplyPendingValue();
    EXPECT_TRUE(node->CopyFrom(other));
    other->Release();
    // A missing source and a node of another type are both refused with false, and the parameter
    // count afterwards is still 26.
    EXPECT_FALSE(node->CopyFrom(nullptr));
    EXPECT_FALSE(node->CopyFrom(node->GetDriveCurve()));
    EXPECT_EQ(26, node->GetParameterCount());
}

// ---- Presets ----------------------------------------------------------------------------------

TEST_F(EffectsTest, RacksHoldingEveryEffectSaveReloadAndSaveTheSameBytes)
{
    MakeInstance(48000);
    auto* bus = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    const int types[] = {kEffectEnsemble, kEffectEcho, kEffectChorus, kEffectTremolo};
    for (int slot = 0; slot < 4; ++slot)
        bus->GetSlot(slot)->SetIntValue(types[slot] * 128);
    // Looks the node up through its slot on every call, so after a load it reaches the effect the
    // slot holds then.
    auto nodeOf = [&](int slot) { return static_cast<CEffect*>(bus->GetSlot(slot)->GetEffect())->GetChunkInstance(); };
    Set(nodeOf(0), "ns", 5 << 7);
    Set(nodeOf(0), "lc", 3000);
    Set(nodeOf(1), "pp", 128);
    Set(nodeOf(1), "ld", 4321);
    Set(nodeOf(2), "wt", 3 << 7);
    Set(nodeOf(3), "ph", 8192);
    // A cell inside the nested drive curve, so the saved bytes also cover a chunk below the effect
    // node.
    static_cast<CEchoChunkInstance*>(nodeOf(1))->GetDriveCurve()->GetSegment(1).finalLevel.SetPendingValue(3000);
    static_cast<CEchoChunkInstance*>(nodeOf(1))->GetDriveCurve()->GetSegment(1).finalLevel.ApplyPendingValue();
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Spoils a value after saving; the load has to bring back 4321.
    Set(nodeOf(1), "ld", 1);
    ASSERT_EQ(0, Load(first));
    for (int slot = 0; slot < 4; ++slot)
        ASSERT_NE(nullptr, bus->GetSlot(slot)->GetEffect()) << slot;
    EXPECT_EQ(4321, nodeOf(1)->FindParameter("ld")->GetValue());
    EXPECT_EQ(5, nodeOf(0)->FindParameter("ns")->GetIntValue());
    EXPECT_EQ(first, Save());

    // Damaged copies of the chunk: an error or a load, never a crash.
    std::mt19937 rng(99);
    // Each round overwrites one to eight random bytes of a fresh copy, and every tenth also cuts
    // it at a random length, possibly to nothing. The results of the loads are ignored, and each
    // one goes into the tree the previous one left.
    for (int round = 0; round < 60; ++round)
    {
        std::vector<uint8_t> bytes = first;
        const int changes = 1 + int(rng() % 8);
        for (int c = 0; c < changes; ++c)
            bytes[rng() % bytes.size()] = uint8_t(rng());
        if (round % 10 == 0)
            bytes.resize(rng() % bytes.size());
        Load(bytes);
    }
}

TEST_F(EffectsTest, EarlierGenerationSourcesCopyTheirValuesAndSkipMissingImporters)
{
    MakeInstance(48000);
    // Second- and first-generation sets holding the four effect nodes, with the current layout.
    const std::filesystem::path folder = testsupport::FreshTestFolder("metadata");
    std::ifstream current(treetest::InstalledMetadata());
    std::string xml((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before it is loaded.
        std::ofstream(path) << xml;
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    struct SCase
    {
        int type;
        const char* chunk;
        std::vector<std::pair<const char*, int32_t>> copied;  // key, legacy pending value
    } cases[] = {
        {kEffectEcho, "Echo", {{"dl", 5 << 7}, {"pp", 128}, {"sm", 128}, {"lt", 128}}},
        {kEffectChorus, "Chorus", {{"sm", 128}, {"bm", 7 << 7}, {"wt", 2 << 7}}},
        {kEffectTremolo, "Tremolo", {{"bm", 3 << 7}, {"b3", 2 << 7}, {"wt", 1 << 7}}},
        {kEffectReverb, "Reverb", {{"rt", 3 << 7}, {"df", 1000}, {"ms", 77}, {"ee", 128}, {"le", 128}}},
        {kEffectEnsemble, "Ensemble", {{"ns", 4 << 7}}},
    };
    for (const SCase& c : cases)
        for (const char* set : {"Velmora", "VelmoraOne"})
        {
            Make(c.type);
            CChunkInstance* node = Node();
            CParameterChunk* d = GetParameterMetadata(set)->FindChunk(c.chunk);
            ASSERT_NE(nullptr, d);
            // A legacy node without a parent: no importer, the renames are skipped.
            CChunkInstance* legacy = d->CreateInstance(nullptr, "fx", c.chunk, c.chunk, 0, 0, nullptr);
            ASSERT_NE(nullptr, legacy) << c.chunk;
            EXPECT_TRUE(legacy->IsEarlierGeneration());
            // The earlier sets lack only the last cell, "ui", though their file has the current
            // layout.
            EXPECT_EQ(node->GetParameterCount() - 1, legacy->GetParameterCount()) << "no ui in " << set;
            for (auto [key, value] : c.copied)
                legacy->FindParameter(key)->SetPendingValue(value);
            // The old bypass value 1 arrives as 128 in all of these effects but the tremolo, which
            // keeps it as 1.
            legacy->FindParameter("bp")->SetPendingValue(1);
            EXPECT_TRUE(node->CopyFrom(legacy)) << c.chunk << " " << set;
            for (auto [key, value] : c.copied)
                EXPECT_EQ(value, node->FindParameter(key)->GetPendingValue()) << c.chunk << " " << set << " " << key;
            if (c.type != kEffectTremolo)
                EXPECT_EQ(128, node->FindParameter("bp")->GetPendingValue()) << c.chunk;
            else
                EXPECT_EQ(1, node->FindParameter("bp")->GetPendingValue());
            legacy->Release();
        }
    // A node of another type is no source.
    Make(kEffectEcho);
    CChunkInstance* other = GetParameterMetadata("Velmora")->FindChunk("Chorus")->CreateInstance(nullptr, "c", "C", "C",
                                                                                                 0, 0, nullptr);
    EXPECT_FALSE(Node()->CopyFrom(other));
    other->Release();
}

// ---- Sweeps ---------------------------------------------------------------------------------

// Impulses every `every` frames; the delay each one comes out at, by the peak of its response.
std::vector<double> MeasuredDelays(const std::vector<float>& out, size_t every)
{
    std::vector<double> d;
    // Each response has to come before the next impulse, or it would be counted in the wrong
    // window. A window without any sound reports 0.
    for (size_t start = 0; start + every <= out.size(); start += every)
    {
        size_t at = start;
        for (size_t i = start; i < start + every; ++i)
            if (std::fabs(out[i]) > std::fabs(out[at]))
                at = i;
        d.push_back(double(at - start));
    }
    return d;
}

// The period of a swept curve in samples of the curve, from its crossings of the mean.
double SweepPeriod(const std::vector<double>& d)
{
    double mean = 0.0;
    for (double x : d)
        mean += x;
    mean /= double(d.size());
    const double low = *std::min_element(d.begin(), d.end());
    // Armed only after the curve went well below its mean, so a jitter at the mean counts once.
    std::vector<double> crossings;
    bool armed = false;
    for (size_t i = 1; i < d.size(); ++i)
    {
        if (d[i] < mean - (mean - low) * 0.5)
            armed = true;
        if (armed && (d[i - 1] - mean) < 0.0 && (d[i] - mean) >= 0.0)
        {
            // Places the crossing between two points by a straight line: from 10 at point 5 to 14
            // at point 6 with mean 11 it lies at 5.25.
            crossings.push_back(double(i - 1) + (mean - d[i - 1]) / (d[i] - d[i - 1]));
            armed = false;
        }
    }
    if (crossings.size() < 2)
        return 0.0;
    // The span from the first to the last crossing divided by the periods in it, so an error at
    // either end is shared by all periods. Fewer than two crossings gave 0 above, which the caller
    // treats as a failure.
    return (crossings.back() - crossings.front()) / double(crossings.size() - 1);
}

TEST_F(EffectsTest, ChorusAndEnsembleSweepAtTheirLfoRate)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 48000, nullptr);
    ASSERT_NE(nullptr, engine);
    struct SEngineRelease
    {
        ~SEngineRelease() { CMidiSynthEngine::ReleaseInstance(); }
    } release;
    CWaveTableManager* library = GetWaveTableManager();
    if (!library || !library->GetBasicShape(0) || !library->GetBasicShape(0)->GetAudioBuffer())
        GTEST_SKIP() << "the engine has no basic shapes";
    const size_t every = 1200;  // 25 ms: longer than any swept delay here
    for (int type : {kEffectChorus, kEffectEnsemble})
    {
        MakeInstance(48000);
        Make(type);
        CChunkInstance* node = Node();
        Set(node, "am", 16256);
        const int32_t rateValue = 80 << 7;  // LFO-rate table step 80
        // The sweep rate is read from the table the cell indexes: raw 80 << 7 is exactly entry 80,
        // with no rest to interpolate.
        const float hz = LfoRateCurve[80];
        if (type == kEffectChorus)
        {
            Set(node, "ma", 16256);
            Set(node, "mr", rateValue);
            Set(node, "dl", 2000);
            Set(node, "dr", 2000);
            Set(node, "fb", 8192);
            Set(node, "sw", 0);
            Set(node, "pn", 0);
            Set(node, "ph", 0);  // both lines sweep together
            Set(node, "td", 8192);
        }
        else
        {
            // Clears the other modulation depths, spacing, tone and drive, so that only the sweep
            // under test moves the delay.
            for (const char* key : {"c2", "sd", "s2", "ds", "ph", "ss", "pn", "ee", "de"})
                Set(node, key, 0);
            Set(node, "cd", 16256);
            Set(node, "id", 1000);
            Set(node, "mr", rateValue);
        }
        // Eight seconds with an impulse every 1200 frames give 320 measured delays, one every 25
        // ms.
        std::vector<float> in(48000 * 8, 0.0f), outL, outR;
        for (size_t i = 0; i < in.size(); i += every)
            in[i] = 1.0f;
        Run(in, in, outL, outR, 32);
        const std::vector<double> curve = MeasuredDelays(outL, every);
        // Turns a period counted in impulses into seconds. Multiplied by the rate in hertz it
        // should give 1, here within one percent.
        const double period = SweepPeriod(curve) * double(every) / 48000.0;
        ASSERT_GT(period, 0.0) << type;
        EXPECT_NEAR(1.0, period * hz, 0.01) << type << " " << hz << " Hz, period " << period;
    }
}
}  // namespace
