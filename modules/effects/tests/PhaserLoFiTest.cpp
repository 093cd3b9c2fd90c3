// The phaser and the lo-fi: block values and frame loops against slow references written from the
// steps (bit for bit over tables of settings, block lengths, parameter changes and oversampling),
// the phaser's response against the analytic all-pass cascade, the lo-fi's quantiser and hold,
// stability on silence and loud noise with out-of-range cells, imports and the rack round trip.
#include "modules/effects/EffectLfo.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/LoFi.h"
#include "modules/effects/PhaserEffect.h"
#include "modules/effects/tests/EffectFixture.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/tests/KeyListNode.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "testsupport/TestFolders.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
// Full scale of a parameter cell, 127 << 7. List settings are stored as step << 7, so step 3 is
// 384, and 8128 is exactly half of full scale, which the normalised value turns into 0.5.
constexpr int kFull = 16256;

class EffectTest : public effecttest::CEffectRackTest
{
protected:
    // Creates an insert effect in the fixture's rack and hands it over as its concrete type. The
    // pointer's deleter calls Release() instead of delete. A failed cast gives a null pointer, so
    // tests assert on the result before they use it.
    template <class T>
    std::unique_ptr<T, void (*)(T*)> Make(int type)
    {
        CEffect* e = CreateEffect(rack.get(), "i1", "Insert 1", type);
        return {dynamic_cast<T*>(e), [](T* p) {
                    if (p)
                        p->Release();
                }};
    }
};

std::vector<float> Noise(size_t n, float level, unsigned seed)
{
    // A fixed seed gives the same signal on each run, so a failing frame can be reproduced.
    // Different seeds are used for left and right to make a swap of the channels show up.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Compares the bit patterns, not the values: +0 and -0 count as different, and two NaNs with the
// same bits count as equal. A plain == would hide the first and fail on the second.
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// ---------------------------------------------------------------------------------------------
// Phaser reference, from the steps: block values, then frame by frame with per-pair ramps.

struct SRefPhaser
{
    // State is kept per channel: s holds the one delay of each all-pass stage, last the previous
    // output that feeds back, and prev the coefficients the previous block ended on. In prev, -1
    // means that no block has run yet, so the first block starts on its own coefficients instead
    // of ramping.
    float s[2][16] = {}, prev[2][16], last[2] = {};
    SRefPhaser()
    {
        for (auto& c : prev)
            for (float& p : c)
                p = -1.0f;
    }
};

// Works out one block's values from the node's cells and a second LFO. The call advances that LFO
// by one block, so it must run exactly once for each ReadBlock() of the effect and with the same
// length, or the two sweeps drift apart.
SPhaserBlock ReferencePhaserBlock(CPhaserChunkInstance& n, CEffectLFO& lfo, CMidiSynthPlugin& synth, int frames)
{
    SPhaserBlock b;
    lfo.SetBlockLength(frames);
    float out[2];
    lfo.Tick(out);
    int step = n.Stages().GetValue() >> 7;
    // Steps 0 to 3 mean 4, 8, 12 and 16 stages. The clamp keeps a larger step, such as 7, from
    // running past the sixteen entries of the coefficient arrays.
    step = step < 0 ? 0 : (step > 3 ? 3 : step);
    b.stages = 4 * step + 4;
    b.wet = n.Mix().GetModulatedNormalizedValue(nullptr);
    b.dry = 1.0f - b.wet;
    // Feedback is bipolar with its zero at half scale: raw 0 gives -0.98, raw 8128 gives 0 and raw
    // 16256 gives 0.98. The factor 1.96 keeps the loop gain below one at both ends.
    b.feedback = (n.Feedback().GetModulatedNormalizedValue(nullptr) - 0.5f) * 1.96f;
    const float base = 1.0f + 8190.0f * n.Cutoff().GetModulatedNormalizedValue(nullptr);
    const float depth = n.Depth().GetModulatedNormalizedValue(nullptr) * 8192.0f;
    const float spread = n.Spread().GetModulatedNormalizedValue(nullptr) * 768.0f;
    const float lfoSpread = n.LfoSpread().GetModulatedNormalizedValue(nullptr) * 768.0f;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < b.stages; ++k)
        {
            // The position in the cutoff tables is a float sum of the base, the LFO's swing and a
            // distance that grows with the stage number. The first stage has k = 0 and so ignores
            // both spreads. The order of these operations matters, as another grouping could round
            // differently and break the bitwise comparison.
            const float ck = base + depth * out[c] + float(k) * (spread + lfoSpread * out[c]);
            // Converting a NaN to an integer is undefined, so it is sent to entry 0 first. The
            // clamp after it is needed in normal use too: a cutoff at full scale already gives a
            // base of 8191, one above the last entry used.
            long i = std::isnan(ck) ? 0 : long(ck);
            i = i < 0 ? 0 : (i > 8190 ? 8190 : i);
            const float T = synth.GetCutoffTanTable()[i], E = synth.GetCutoffOnePoleTable()[i];
            b.coefficient[c][k] = (1.0f - T) * E;
        }
    return b;
}

// Runs the cascade one frame at a time. Coefficients move in a straight line from the previous
// block's values to this block's, in steps that last two frames, and the state in r carries over
// to the next call. The frame count has to be even for the ramp to end on its target.
void ReferencePhaser(const SPhaserBlock& b, SRefPhaser& r, const float* const in[2], float* const out[2],
                     const float* noise, int frames)
{
    const int n = b.stages;
    for (int c = 0; c < 2; ++c)
    {
        float a[16], inc[16];
        for (int k = 0; k < n; ++k)
        {
            a[k] = r.prev[c][k] == -1.0f ? b.coefficient[c][k] : r.prev[c][k];
            // There is one increment per pair of frames, so a block of 64 frames takes 32 steps of
            // 1/32 of the distance. The first step is added before the first frame, which puts the
            // last pair on the new value.
            inc[k] = r.prev[c][k] == -1.0f ? 0.0f : (b.coefficient[c][k] - r.prev[c][k]) * (2.0f / float(frames));
        }
        for (int f = 0; f < frames; ++f)
        {
            if (f % 2 == 0)
                for (int k = 0; k < n; ++k)
                    a[k] += inc[k];
            float y = 0.0f;
            for (int k = 0; k < n; ++k)
            {
                // The denormal noise enters at the first stage alone, so it keeps the recursive
                // states from sinking into subnormals without touching the dry signal.
                float input = k == 0 ? in[c][f] + noise[f] : y;
                // Feedback joins at the second stage, which leaves the first all-pass outside the
                // loop. It uses the output of the previous frame, because this frame's output is
                // not known yet.
                if (k == 1)
                    input = y + b.feedback * r.last[c];
                // One all-pass section with a single delay: w is the new state and y = a w - s, so
                // its response is (a - z^-1) / (1 - a z^-1). The old state must be read for y
                // before w replaces it.
                const float w = input + a[k] * r.s[c][k];
                y = a[k] * w - r.s[c][k];
                r.s[c][k] = w;
            }
            r.last[c] = y;
            out[c][f] = b.dry * in[c][f] + b.wet * y;
        }
        // The exact target is stored, not the ramped a[k], so rounding from the additions does not
        // build up from block to block.
        for (int k = 0; k < n; ++k)
            r.prev[c][k] = b.coefficient[c][k];
    }
}

TEST_F(EffectTest, PhaserBlocksAndLoopEqualTheReferenceBitForBit)
{
    auto fx = Make<CPhaserEffect>(kEffectPhaser);
    ASSERT_TRUE(fx);
    auto* node = dynamic_cast<CPhaserChunkInstance*>(fx->GetChunkInstance());
    ASSERT_NE(nullptr, node);
    // The cases cover each stage count, both ends and the middle of the feedback, several LFO
    // waveforms and oversampling by 1 and 2.
    const struct
    {
        int stages, cf, sp, cd, sd, fb, am, wt, factor;
    } cases[] = {
        {0, 4000, 3000, 8000, 0, 8128, 8192, 128, 1},        {1, 12000, 16256, 16256, 9000, 0, 16256, 0, 2},
        {2, 16256, 16256, 16256, 16256, 16256, 4000, 256, 1}, {3, 100, 500, 2000, 16256, 12000, 10000, 384, 2},
        {7 /* clamps to 16 */, 9000, 8000, 4000, 4000, 3000, 16256, 128, 1},
    };
    const int lengths[] = {2, 6, 32, 64, 130, 256, 512};
    const std::vector<float> inL = Noise(512, 1.0f, 1), inR = Noise(512, 1.0f, 2);
    for (const auto& c : cases)
    {
        // Oversampling is set before the second LFO is built, because that LFO takes its rate from
        // the effect.
        SetOversampling(*fx, c.factor);
        Set(node, CPhaserChunkInstance::kStages, c.stages << 7);
        Set(node, CPhaserChunkInstance::kWaveform, c.wt);
        fx->ResetState(true);
        IRenderContext* context = instance.get();
        // A second LFO is bound to the same cells as the effect's own. Resetting the effect and
        // this LFO before the first block starts both at the same point; from there each block
        // advances both by the same number of frames.
        CEffectLFO lfo(fx->GetSampleRate(), &context, CEffectLFO::kChorusForm);
        lfo.Bind(node->GetLfoParameters(), node);
        lfo.Reset();
        SPhaserState state;
        state.Reset();
        SRefPhaser ref;
        std::vector<float> a(1024), b(1024);
        for (int block = 0; block < 14; ++block)
        {
            // The settings move between blocks.
            const int m = block % 3;
            // The modulus wraps a cutoff that runs past full scale back to the bottom: 16256 + 997
            // becomes 996. That case therefore makes the ramps cross nearly the whole range in one
            // block.
            Set(node, CPhaserChunkInstance::kCutoff, (c.cf + 997 * m) % (kFull + 1));
            Set(node, CPhaserChunkInstance::kSpread, c.sp);
            Set(node, CPhaserChunkInstance::kDepth, c.cd - 300 * m);
            Set(node, CPhaserChunkInstance::kLfoSpread, c.sd);
            Set(node, CPhaserChunkInstance::kFeedback, c.fb);
            Set(node, CPhaserChunkInstance::kMix, c.am);
            // The start in the list depends on the case: 4000 % 7 is 3, so the first case begins
            // with 64 frames. Fourteen blocks pass through the seven lengths twice, and the state
            // has to carry over between short and long blocks.
            const int frames = lengths[(block + c.cf) % 7];
            const SPhaserBlock got = fx->ReadBlock(frames);
            const SPhaserBlock want = ReferencePhaserBlock(*node, lfo, *instance, frames);
            // The block values are compared before the audio, so an error in the settings is
            // reported as such and not as a wrong frame.
            ASSERT_EQ(want.stages, got.stages);
            ASSERT_TRUE(Same(want.wet, got.wet) && Same(want.dry, got.dry) && Same(want.feedback, got.feedback));
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < want.stages; ++k)
                    ASSERT_TRUE(Same(want.coefficient[ch][k], got.coefficient[ch][k])) << ch << " " << k;
            const float* noise = instance->GetDenormalNoiseBlock();
            // The kernel and the reference keep separate states and get the same input and the
            // same noise. In each output buffer the left channel takes the first 512 floats and
            // the right the rest, 512 being the longest block.
            RunPhaser(got, state, inL.data(), inR.data(), a.data(), a.data() + 512, frames, noise);
            const float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {b.data(), b.data() + 512};
            ReferencePhaser(want, ref, in, out, noise, frames);
            for (int f = 0; f < frames; ++f)
            {
                ASSERT_TRUE(Same(b[size_t(f)], a[size_t(f)])) << "block " << block << " frame " << f;
                ASSERT_TRUE(Same(b[512 + size_t(f)], a[512 + size_t(f)])) << "block " << block << " frame " << f;
            }
        }
    }
}

TEST_F(EffectTest, PhaserMagnitudeFollowsTheAnalyticCascadeWithFeedback)
{
    auto fx = Make<CPhaserEffect>(kEffectPhaser);
    ASSERT_TRUE(fx);
    auto* node = dynamic_cast<CPhaserChunkInstance*>(fx->GetChunkInstance());
    const struct
    {
        int stages, fb, am;
    } cases[] = {{0, 8128, 8128}, {1, 12000, 8128}, {3, 3000, 10000}, {2, 16256, 8128}};
    for (const auto& c : cases)
    {
        fx->ResetState(true);
        Set(node, CPhaserChunkInstance::kStages, c.stages << 7);
        Set(node, CPhaserChunkInstance::kCutoff, 6000);
        Set(node, CPhaserChunkInstance::kSpread, 4000);
        // With the depth and the LFO spread at zero the coefficients no longer depend on the LFO.
        // The cascade is then time-invariant, so one ReadBlock() describes the whole run and a
        // transfer function exists.
        Set(node, CPhaserChunkInstance::kDepth, 0);
        Set(node, CPhaserChunkInstance::kLfoSpread, 0);
        Set(node, CPhaserChunkInstance::kFeedback, c.fb);
        Set(node, CPhaserChunkInstance::kMix, c.am);
        const SPhaserBlock b = fx->ReadBlock(64);
        for (double hz : {100.0, 440.0, 1000.0, 3000.0, 9000.0})
        {
            // H = dry + wet A0 B / (1 - fb z^-1 B), B the product of stages 1..n-1.
            const std::complex<double> z = std::polar(1.0, 2.0 * M_PI * hz / 48000.0), zi = 1.0 / z;
            auto stage = [&](int k) {
                // This is the transfer function of the recursion w = x + a s, y = a w - s. The
                // left channel's coefficients are used because the left output is the one
                // measured.
                const double a = b.coefficient[0][k];
                return (a - zi) / (1.0 - a * zi);
            };
            std::complex<double> B = 1.0;
            for (int k = 1; k < b.stages; ++k)
                B *= stage(k);
            // With y as the cascade's output, the second stage receives A0 x + fb z^-1 y, so y = B
            // (A0 x + fb z^-1 y). Solving for y gives the quotient here, and the mix adds the dry
            // input.
            const std::complex<double> H = double(b.dry) + double(b.wet) * stage(0) * B / (1.0 - double(b.feedback) * zi * B);
            const double want = 20.0 * std::log10(std::abs(H));

            // Each probe starts from a cleared state, so ringing from the previous frequency
            // cannot leak into this one. The first half second is then left out of the measurement
            // to let the transient die away, which takes longest with feedback near 0.98.
            fx->ResetState(true);
            const int frames = 64, total = 48000;
            std::vector<float> x(total), yL(total), yR(total);
            for (int i = 0; i < total; ++i)
                x[size_t(i)] = float(std::sin(2.0 * M_PI * hz * i / 48000.0));
            for (int i = 0; i < total; i += frames)
                fx->Process(x.data() + i, x.data() + i, yL.data() + i, yR.data() + i, frames);
            // Amplitude over the second half (whole cycles of the probe).
            double sc = 0.0, ss = 0.0;
            // The window is cut to whole cycles so that the sine and cosine sums stay orthogonal.
            // At 440 Hz the second half holds 220 cycles, which is all 24000 frames.
            const int start = total / 2, count = int(std::floor((total - start) * hz / 48000.0) * 48000.0 / hz);
            for (int i = start; i < start + count; ++i)
            {
                sc += yL[size_t(i)] * std::cos(2.0 * M_PI * hz * i / 48000.0);
                ss += yL[size_t(i)] * std::sin(2.0 * M_PI * hz * i / 48000.0);
            }
            // Correlating a sine of amplitude A over count frames gives sums whose combined length
            // is A count / 2. The factor 2 / count turns that back into A, whatever the phase
            // shift of the cascade.
            const double got = 20.0 * std::log10(2.0 * std::hypot(sc, ss) / count);
            EXPECT_NEAR(want, got, 0.1) << "stages " << b.stages << " fb " << b.feedback << " at " << hz << " Hz";
        }
    }
}

TEST_F(EffectTest, PhaserEdges)
{
    auto fx = Make<CPhaserEffect>(kEffectPhaser);
    ASSERT_TRUE(fx);
    auto* node = dynamic_cast<CPhaserChunkInstance*>(fx->GetChunkInstance());
    // A new phaser sweeps with a triangle.
    EXPECT_EQ(128, node->GetLfoParameters()->waveform.GetValue());
    // With wet at 0 and dry at 1 the output is 1 * x + 0 * y, which equals the input as long as
    // the cascade's output is finite.
    Set(node, CPhaserChunkInstance::kMix, 0);
    const std::vector<float> in = Noise(128, 1.0f, 5);
    std::vector<float> l(128), r(128);
    fx->Process(in.data(), in.data(), l.data(), r.data(), 128);
    EXPECT_EQ(in, l);  // "am" 0 is the dry signal exactly
    const struct
    {
        int raw;
        float fb;
    } feedback[] = {{0, -0.98f}, {kFull, 0.98f}, {8128, 0.0f}};
    for (const auto& f : feedback)
    {
        Set(node, CPhaserChunkInstance::kFeedback, f.raw);
        EXPECT_NEAR(f.fb, fx->ReadBlock(64).feedback, 1e-6f);
    }
    // Stages beyond the top of the cutoff table bunch at its end.
    Set(node, CPhaserChunkInstance::kCutoff, kFull);
    Set(node, CPhaserChunkInstance::kSpread, kFull);
    Set(node, CPhaserChunkInstance::kStages, 3 << 7);
    const SPhaserBlock b = fx->ReadBlock(64);
    // Before any LFO part, the last stage asks for 8191 + 15 * 768 = 19711, far past the table.
    // Its coefficient must equal the one for entry 8190.
    EXPECT_EQ(PhaserCoefficient(8190.0f, instance->GetCutoffTanTable(), instance->GetCutoffOnePoleTable()),
              b.coefficient[0][15]);
    // Steps read from a stream past the list keep to sixteen stages.
    for (int raw : {4 << 7, 127 << 7, -5 << 7})
    {
        Set(node, CPhaserChunkInstance::kStages, raw);
        const int stages = fx->ReadBlock(64).stages;
        EXPECT_TRUE(stages == 4 || stages == 16) << raw;
    }
}

TEST_F(EffectTest, PhaserUpgradeMovesUnipolarFeedbackToCentre)
{
    auto fx = Make<CPhaserEffect>(kEffectPhaser);
    auto* node = dynamic_cast<CPhaserChunkInstance*>(fx->GetChunkInstance());
    const struct
    {
        // Up to version 55 the stored feedback is halved and moved up by 8192, so an old zero
        // lands at the centre: 8192 becomes 4096 + 8192 = 12288. An old full scale becomes 16320,
        // a little above the cell's full scale, and is expected unclamped. From version 56 on the
        // value is left alone.
        int version, stored, want;
    } cases[] = {{55, 0, 8192}, {55, kFull, (kFull >> 1) + 8192}, {20, 8192, 12288}, {56, 1000, 1000}, {71, 0, 0}};
    for (const auto& c : cases)
    {
        CParameter* fb = node->GetParameter(CPhaserChunkInstance::kFeedback);
        fb->SetPendingValue(c.stored);
        node->UpgradeFromVersion(c.version);
        EXPECT_EQ(c.want, fb->GetPendingValue()) << c.version << " " << c.stored;
    }
}

// ---------------------------------------------------------------------------------------------
// Lo-fi reference.

struct SRefLoFi
{
    // A wet or dry of -1 means that no block has run yet. The array aa is indexed by channel,
    // anti-aliasing section and delay, and o by channel and delay of the output low-pass. Both
    // channels share one phase, so they take new held values on the same frame.
    float wet = -1.0f, dry = -1.0f, phase = 0.0f, held[2] = {}, aa[2][2][2] = {}, o[2][2] = {};
};

// Works out the lo-fi's block values from its cells. The mix of float and double is part of the
// contract: the output low-pass is computed in double and rounded at the end, while the
// anti-aliasing values stay in float.
SLoFiBlock ReferenceLoFiBlock(CLoFiChunkInstance& n, CMidiSynthPlugin& synth, int os)
{
    SLoFiBlock b;
    b.wet = n.Mix().GetModulatedNormalizedValue(nullptr);
    b.dry = 1.0f - b.wet;
    b.levels = n.Bits().GetModulatedTableValue(nullptr, WideBitLevelCurve);
    b.inverseLevels = 1.0f / b.levels;
    const float factor = n.SampleHold().GetModulatedTableValue(nullptr, SampleHoldCurve);
    // The hold length is cut to tenths of an internal frame. A factor of 8.08 without oversampling
    // gives int(80.8) = 80 and a step of 0.125; a factor of 1 gives a step of exactly 1, which
    // means no hold.
    b.step = 10.0f / float(int(float(os) * factor * 10.0f));
    long i = long(1.0f + 8190.0f * n.Cutoff().GetModulatedNormalizedValue(nullptr));
    i = i > 8190 ? 8190 : i;
    const double T = synth.GetCutoffTanTable()[i];
    const double Q = n.Resonance().GetModulatedTableValue(nullptr, synth.GetRateTables()->ResonanceRootCurve);
    const double D = T + Q * (T * T + 1.0);
    // A second-order low-pass whose loop applies the zeros as w + 2 w' + w''. Since 1 - c1 - c2
    // equals 4 Q T² / D, which is 4 b0, the gain at zero frequency is one for any cutoff and
    // resonance.
    b.b0 = float(Q * T * T / D);
    b.c1 = float(2.0 * Q * (1.0 - T * T) / D);
    b.c2 = float((T - Q * (T * T + 1.0)) / D);
    // There is one decimation table for each oversampling factor from 1 to 4, picked with os - 1.
    // The same cell drives both the hold factor and the filter in front of it.
    float* tables[4] = {DecimationCutoffCurve, DecimationCutoffCurve2, DecimationCutoffCurve3, DecimationCutoffCurve4};
    const float K = n.SampleHold().GetModulatedTableValue(nullptr, tables[os - 1]);
    const float q = 0.707f, M = q * K * K + q;
    b.g0 = q * K * K / (M + K);
    b.k1 = (1.414f - 2.0f * q * K * K) / (M + K);
    b.k2 = (K - M) / (M + K);
    return b;
}

// Runs quantiser, hold and output low-pass one frame at a time, with wet and dry ramped over the
// block. Unlike RunLoFi(), it reads the noise without a check and so needs a real buffer.
void ReferenceLoFi(const SLoFiBlock& b, SRefLoFi& r, const float* const in[2], float* const out[2], const float* noise,
                   int frames)
{
    const float w0 = r.wet == -1.0f ? b.wet : r.wet, d0 = r.dry == -1.0f ? b.dry : r.dry;
    const float wi = (b.wet - w0) * (1.0f / float(frames)), di = (b.dry - d0) * (1.0f / float(frames));
    float wet = w0, dry = d0;
    for (int f = 0; f < frames; ++f)
    {
        wet += wi;
        dry += di;
        float u[2], a[2];
        for (int c = 0; c < 2; ++c)
        {
            float x = in[c][f];
            // The two anti-aliasing sections run only while the hold is on. With a step of 1 they
            // are skipped and their states stay as they were, and the quantiser reads the input
            // directly.
            if (b.step < 1.0f)
                for (int s = 0; s < 2; ++s)
                {
                    float* st = r.aa[c][s];
                    const float w = b.g0 * x + b.k1 * st[0] + b.k2 * st[1] + noise[f];
                    x = w + 2.0f * st[0] + st[1];
                    st[1] = st[0];
                    st[0] = w;
                }
            a[c] = x;
            // Truncation rounds towards zero, so small inputs of either sign give zero: with four
            // levels, 0.2 and -0.2 both vanish. This value is replaced below when the hold is on.
            u[c] = std::trunc(in[c][f] * b.levels) * b.inverseLevels;
        }
        if (b.step < 1.0f)
        {
            // The phase is advanced before the test, so with a step of 1/8 the first value is
            // taken on the eighth frame and zero is held until then.
            r.phase += b.step;
            if (r.phase >= 1.0f)
            {
                // Subtracting one instead of clearing keeps the fraction, so a hold of 2.5 frames
                // comes out right on average by mixing shorter and longer holds.
                r.phase -= 1.0f;
                for (int c = 0; c < 2; ++c)
                    r.held[c] = std::trunc(a[c] * b.levels) * b.inverseLevels;
            }
            u[0] = r.held[0];
            u[1] = r.held[1];
        }
        for (int c = 0; c < 2; ++c)
        {
            const float w = b.b0 * u[c] + b.c1 * r.o[c][0] + b.c2 * r.o[c][1] + noise[f];
            const float y = w + 2.0f * r.o[c][0] + r.o[c][1];
            r.o[c][1] = r.o[c][0];
            r.o[c][0] = w;
            out[c][f] = wet * y + dry * in[c][f];
        }
    }
    r.wet = b.wet;
    r.dry = b.dry;
}

TEST_F(EffectTest, LoFiBlocksAndLoopEqualTheReferenceBitForBit)
{
    auto fx = Make<CLoFiEffect>(kEffectLoFi);
    ASSERT_TRUE(fx);
    auto* node = dynamic_cast<CLoFiChunkInstance*>(fx->GetChunkInstance());
    ASSERT_NE(nullptr, node);
    const struct
    {
        // Case values are raw cells. A hold cell of 0 stays 0 in all blocks, which keeps the first
        // two cases on factor 1.
        int am, bd, sh, cf, re, factor;
    } cases[] = {
        {16256, 0, 0, 16256, 0, 1},         // no hold
        {16256, 0, 0, 12000, 3000, 2},      // factor 1 at x2: holds at the host rate
        {9000, 4000, 3000, 9000, 16256, 1}, {12000, 16256, 16256, 4000, 8000, 2},
        {0, 8000, 700, 16256, 0, 1},
    };
    const int lengths[] = {2, 8, 64, 96, 128, 256, 512};
    // Noise up to 1.5 goes beyond the nominal range, so a quantiser that clipped at 1 would differ
    // from the reference.
    const std::vector<float> inL = Noise(512, 1.5f, 3), inR = Noise(512, 1.5f, 4);
    for (const auto& c : cases)
    {
        SetOversampling(*fx, c.factor);
        fx->ResetState(true);
        SLoFiState state;
        SRefLoFi ref;
        std::vector<float> a(1024), b(1024);
        for (int block = 0; block < 12; ++block)
        {
            const int m = block % 4;
            // The mix changes on odd blocks to make the wet and dry ramps run in both directions.
            // In the last case this asks for -1000, a value below the cell's range.
            Set(node, CLoFiChunkInstance::kMix, c.am - 1000 * (m & 1));
            Set(node, CLoFiChunkInstance::kBits, c.bd);
            Set(node, CLoFiChunkInstance::kSampleHold, c.sh + (c.sh ? 333 * m : 0));
            Set(node, CLoFiChunkInstance::kCutoff, c.cf - 500 * m);
            Set(node, CLoFiChunkInstance::kResonance, c.re);
            const int frames = lengths[(block + c.bd) % 7];
            const SLoFiBlock got = fx->ReadBlock();
            const SLoFiBlock want = ReferenceLoFiBlock(*node, *instance, c.factor);
            // The values dry and inverseLevels are not compared here; both enter the output, so a
            // difference in them would show in the frame comparison below.
            for (auto [x, y] : {std::pair{want.wet, got.wet}, {want.levels, got.levels}, {want.step, got.step},
                                {want.b0, got.b0}, {want.c1, got.c1}, {want.c2, got.c2}, {want.g0, got.g0},
                                {want.k1, got.k1}, {want.k2, got.k2}})
                ASSERT_TRUE(Same(x, y)) << x << " " << y;
            const float* noise = instance->GetDenormalNoiseBlock();
            RunLoFi(got, state, inL.data(), inR.data(), a.data(), a.data() + 512, frames, noise);
            const float* in[2] = {inL.data(), inR.data()};
            float* out[2] = {b.data(), b.data() + 512};
            ReferenceLoFi(want, ref, in, out, noise, frames);
            for (int f = 0; f < frames; ++f)
            {
                ASSERT_TRUE(Same(b[size_t(f)], a[size_t(f)])) << "block " << block << " frame " << f;
                ASSERT_TRUE(Same(b[512 + size_t(f)], a[512 + size_t(f)])) << "block " << block << " frame " << f;
            }
        }
    }
}

// With the output low-pass made the plain sum u + 2 u' + u'' its input u can be taken back.
std::vector<float> QuantisedInput(const SLoFiBlock& block, const std::vector<float>& x)
{
    // Works on a copy, so the caller's block keeps its filter. The null noise pointer matters as
    // well: added noise would appear in the recovered values.
    SLoFiBlock b = block;
    b.b0 = 1.0f;
    b.c1 = b.c2 = 0.0f;
    b.wet = 1.0f;
    b.dry = 0.0f;
    SLoFiState st;
    const int n = int(x.size());
    std::vector<float> y(x.size()), yr(x.size()), u(x.size());
    RunLoFi(b, st, x.data(), x.data(), y.data(), yr.data(), n, nullptr);
    // Undoes the sum frame by frame, with the values before the start taken as zero. Outputs of
    // 0.25 and 0.75 give u = 0.25 and then 0.75 - 2 * 0.25 = 0.25. For quarters the arithmetic is
    // exact, so the caller can compare with equality.
    for (int i = 0; i < n; ++i)
        u[size_t(i)] = y[size_t(i)] - 2.0f * (i > 0 ? u[size_t(i - 1)] : 0.0f) - (i > 1 ? u[size_t(i - 2)] : 0.0f);
    return u;
}

TEST_F(EffectTest, LoFiTwoBitsGivesQuartersAndHoldsEveryStepFrames)
{
    auto fx = Make<CLoFiEffect>(kEffectLoFi);
    auto* node = dynamic_cast<CLoFiChunkInstance*>(fx->GetChunkInstance());
    Set(node, CLoFiChunkInstance::kBits, 0);
    Set(node, CLoFiChunkInstance::kSampleHold, 0);
    SLoFiBlock b = fx->ReadBlock();
    EXPECT_EQ(4.0f, b.levels);
    EXPECT_EQ(1.0f, b.step);
    const std::vector<float> x = Noise(256, 0.99f, 9);
    std::vector<float> u = QuantisedInput(b, x);
    for (size_t i = 0; i < x.size(); ++i)
    {
        // An input of 0.3 becomes 1.2, is cut to 1 and gives 0.25, and -0.3 gives -0.25. Rounding
        // to the nearest level would fail for an input such as 0.4, which has to stay at 0.25.
        EXPECT_EQ(std::trunc(x[i] * 4.0f) / 4.0f, u[i]) << i;  // towards zero
        EXPECT_EQ(0.0f, std::fmod(u[i], 0.25f));
    }
    // Step 29 gives the factor 8.08 and the step 1/8: held values change every eighth frame.
    Set(node, CLoFiChunkInstance::kBits, kFull);
    Set(node, CLoFiChunkInstance::kSampleHold, 29 << 7);
    b = fx->ReadBlock();
    ASSERT_EQ(0.125f, b.step);
    b.k1 = b.k2 = 0.0f;  // anti-aliasing sections reduced to sums of the last three inputs
    // A rising ramp makes each newly held value differ from the one before, so a change in the
    // output marks a capture. Noise or a constant could repeat a value and hide one.
    const std::vector<float> ramp = [] {
        std::vector<float> v(200);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = 0.001f * float(i);
        return v;
    }();
    u = QuantisedInput(b, ramp);
    const int period = 8;
    int changes = 0;
    for (size_t i = 1; i < u.size(); ++i)
        if (u[i] != u[i - 1])
        {
            ++changes;
            // Captures fall on frames 7, 15, 23 and so on, where i + 1 is a multiple of eight. The
            // step of 1/8 is exact in binary, so the phase does not drift.
            EXPECT_EQ(0, int(i + 1) % period == 0 ? 0 : 1) << "change at " << i;
        }
    // 200 frames hold 25 captures, the last on frame 199. The loop shows that no change comes at a
    // wrong frame; this count shows that none is missed.
    EXPECT_EQ(int(ramp.size()) / period, changes);
    // Factor 1 at oversampling 2 holds for two internal frames.
    SetOversampling(*fx, 2);
    Set(node, CLoFiChunkInstance::kSampleHold, 0);
    EXPECT_EQ(0.5f, fx->ReadBlock().step);
    // "am" 0: the dry signal exactly.
    SetOversampling(*fx, 1);
    Set(node, CLoFiChunkInstance::kMix, 0);
    // After the reset there is no earlier mix to ramp from, so the wet part is absent from the
    // first frame on.
    fx->ResetState(true);
    std::vector<float> l(256), r(256);
    fx->Process(x.data(), x.data(), l.data(), r.data(), 256);
    EXPECT_EQ(x, l);
}

// ---------------------------------------------------------------------------------------------
// Stability: silence, then +20 dB noise, with the cells past their ends.

bool Healthy(const std::vector<float>& v, float bound)
{
    for (float x : v)
        if (!std::isfinite(x) || std::fpclassify(x) == FP_SUBNORMAL || std::fabs(x) > bound)
            return false;
    return true;
}

TEST_F(EffectTest, SilenceAndLoudNoiseStayFiniteNormalAndBounded)
{
    const struct
    {
        // Each case pairs cell indices with raw values far outside 0 to 16256. Taken as it stands,
        // a feedback cell of 1 << 24 would give a loop gain of about 2000, so the output stays
        // bounded only if the values are limited on the way.
        int type;
        std::vector<std::pair<int, int32_t>> cells;
    } cases[] = {
        {kEffectPhaser, {{CPhaserChunkInstance::kStages, 1 << 20}, {CPhaserChunkInstance::kCutoff, 1 << 22},
                         {CPhaserChunkInstance::kDepth, -(1 << 22)}, {CPhaserChunkInstance::kFeedback, 1 << 24},
                         {CPhaserChunkInstance::kMix, kFull}}},
        {kEffectPhaser, {{CPhaserChunkInstance::kStages, -1 << 20}, {CPhaserChunkInstance::kFeedback, -(1 << 24)},
                         {CPhaserChunkInstance::kSpread, 1 << 30}, {CPhaserChunkInstance::kMix, 1 << 30}}},
        {kEffectLoFi, {{CLoFiChunkInstance::kBits, 1 << 22}, {CLoFiChunkInstance::kSampleHold, 1 << 24},
                       {CLoFiChunkInstance::kResonance, 1 << 22}, {CLoFiChunkInstance::kCutoff, -(1 << 20)}}},
        {kEffectLoFi, {{CLoFiChunkInstance::kBits, -(1 << 22)}, {CLoFiChunkInstance::kSampleHold, -(1 << 24)},
                       {CLoFiChunkInstance::kResonance, kFull}, {CLoFiChunkInstance::kCutoff, 1 << 28}}},
    };
    for (const auto& c : cases)
        for (int factor : {1, 2})
        {
            CEffect* fx = CreateEffect(rack.get(), "i1", "Insert 1", c.type);
            ASSERT_NE(nullptr, fx);
            SetOversampling(*fx, factor);
            fx->ResetState(true);
            for (auto [index, raw] : c.cells)
                Set(fx->GetChunkInstance(), index, raw);
            // Ten seconds at the internal rate: 3750 blocks without oversampling and 7500 at
            // factor 2.
            const int frames = 128, blocks = 10 * 48000 * factor / frames;
            std::vector<float> silence(frames, 0.0f), l(frames), r(frames);
            std::vector<float> loudL = Noise(frames * 16, 10.0f, 11), loudR = Noise(frames * 16, 10.0f, 12);
            bool ok = true;
            for (int i = 0; i < blocks && ok; ++i)
            {
                // Silence comes first, on a cleared state, to show that the effect neither builds
                // up by itself nor decays into subnormals. If this part fails, ok stays false and
                // the noise loop is skipped.
                fx->Process(silence.data(), silence.data(), l.data(), r.data(), frames);
                ok = Healthy(l, 1e3f) && Healthy(r, 1e3f);
            }
            EXPECT_TRUE(ok) << c.type << " silence x" << factor;
            for (int i = 0; i < blocks && ok; ++i)
            {
                // Sixteen blocks of noise are repeated in turn, which avoids generating ten
                // seconds of it.
                const size_t at = size_t(i % 16) * frames;
                fx->Process(loudL.data() + at, loudR.data() + at, l.data(), r.data(), frames);
                ok = Healthy(l, 1e4f) && Healthy(r, 1e4f);
            }
            EXPECT_TRUE(ok) << c.type << " noise x" << factor;
            fx->Release();
        }
}

// ---------------------------------------------------------------------------------------------
// Nodes: metadata, main parameters, imports.

TEST_F(EffectTest, NodesMatchTheirMetadataAndNameTheirMainParameters)
{
    const struct
    {
        int type;
        std::vector<std::string> labels;
    } cases[] = {{kEffectPhaser, {"Mix", "Feedback", "Depth", "Phase"}},
                 {kEffectLoFi, {"Mix", "Bits", "SampleHold", "Cutoff"}}};
    for (const auto& c : cases)
    {
        CEffect* fx = CreateEffect(rack.get(), "i1", "Insert 1", c.type);
        ASSERT_NE(nullptr, fx);
        CChunkInstance* node = fx->GetChunkInstance();
        std::string problems;
        EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems)) << problems;
        // A new effect must start with cell 0 at zero and must not be bypassed.
        EXPECT_EQ(0, node->GetParameter(0)->GetValue());
        EXPECT_FALSE(fx->IsBypassed());
        const char* labels[8] = {};
        CParameter* parameters[8] = {};
        // The arrays offer eight places, and the returned count says how many were filled. Labels
        // are compared by position, so their order is part of what is tested.
        const int count = node->GetMainParameters(8, labels, parameters);
        ASSERT_EQ(int(c.labels.size()), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(c.labels[size_t(i)], labels[i]);
        fx->Release();
    }
}

// The importer of either generation: records renames.
class CImporter : public CContainerChunkInstance, public IParameterRenameRecord
{
public:
    // A parentless layer container that stands in for the object running an import. Legacy nodes
    // are hung below it, and the renames reported during CopyFrom() are kept as "old>new" strings
    // in a set, so a repeated report counts once.
    CImporter(CParameterChunk* description, CContainerChunkInstance* parent)
        : CContainerChunkInstance(description, CT_LAYER, kCategoryOther, parent, "imp", "imp", "imp", 0, -1, -1, 0,
                                  nullptr)
    {
    }
    void AddParameterRename(CParameter* legacy, CParameter* current) override
    {
        renames.insert(std::string(legacy->GetId()) + ">" + current->GetId());
    }
    std::set<std::string> renames;
};

TEST_F(EffectTest, EarlierGenerationNodesImportWithOrWithoutTheirImporter)
{
    const SNodeParameterKey phaserKeys[] = {{"bp", 'P'}, {"ns", 'P'}, {"cf", 'P'}, {"sp", 'P'}, {"cd", 'P'},
                                           {"sd", 'P'}, {"mr", 'P'}, {"am", 'P'}, {"sm", 'P'}, {"bm", 'P'},
                                           {"b3", 'P'}, {"wt", 'P'}, {"fb", 'P'}, {"ph", 'P'}, {"td", 'P'}};
    const SNodeParameterKey lofiKeys[] = {{"bp", 'P'}, {"am", 'P'}, {"bd", 'P'}, {"sh", 'P'},
                                         {"po", 'P'}, {"cf", 'P'}, {"re", 'P'}};
    const std::filesystem::path folder = testsupport::FreshTestFolder("legacy");
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream xml(path);
        xml << "<?xml version=\"1.0\"?>\n<ParameterMetadata version=\"70\">\n<ParameterDisplayTypes/>\n"
               "<ParameterValueLists/>\n<ParameterChunks>\n";
        // Inside the tuples the key arrays decay to pointers. That gives both tuples the same
        // type, as the list needs, but loses the lengths, so the count travels along.
        for (auto [name, keys, count] : {std::tuple{"Phaser", phaserKeys, std::size(phaserKeys)},
                                         std::tuple{"LoFi", lofiKeys, std::size(lofiKeys)}})
        {
            xml << "<ParameterChunk name=\"" << name << "\">\n";
            for (size_t i = 0; i < count; ++i)
                xml << "<Parameter id=\"" << keys[i].key << "\" name=\"" << keys[i].key << "\" type=\"continuous\"/>\n";
            xml << "</ParameterChunk>\n";
        }
        xml << "<ParameterChunk name=\"Layer\"/>\n</ParameterChunks>\n<Parameters/>\n</ParameterMetadata>\n";
        // The stream is closed before loading so that the buffered text has reached the file.
        xml.close();
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    for (bool withImporter : {true, false})
        for (const char* set : {"Velmora", "VelmoraOne"})
            for (int type : {kEffectPhaser, kEffectLoFi})
            {
                const bool phaser = type == kEffectPhaser, second = std::string(set) == "Velmora";
                CImporter* importer = new CImporter(GetParameterMetadata(set)->FindChunk("Layer"), nullptr);
                auto* legacy = new CTestKeyListNode(
                    GetParameterMetadata(set)->FindChunk(phaser ? "Phaser" : "LoFi"), phaser ? CT_PHASER : CT_LOFI,
                    withImporter ? importer : nullptr, "fx", "FX", "FX", 0, phaser ? phaserKeys : lofiKeys,
                    phaser ? int(std::size(phaserKeys)) : int(std::size(lofiKeys)));
                if (withImporter)
                    legacy->SetParent(importer);
                // Both metadata files have the same content, so the generation must follow from
                // the name the set was loaded under. The assertion guards the expectations below,
                // which differ by generation.
                ASSERT_EQ(second ? CChunkInstance::kSecondGeneration : CChunkInstance::kFirstGeneration,
                          legacy->GetMetadataGeneration());
                // 5 is neither off nor the switch's on value, 128, so the result shows whether the
                // bypass was converted or copied. The 1234 in the next line checks that an
                // ordinary cell is carried over by its id unchanged.
                legacy->FindParameter("bp")->SetPendingValue(5);
                legacy->FindParameter(phaser ? "cd" : "po")->SetPendingValue(1234);
                CEffect* fx = CreateEffect(rack.get(), "i1", "Insert 1", type);
                CChunkInstance* node = fx->GetChunkInstance();
                EXPECT_TRUE(node->CopyFrom(legacy));
                // The first generation's lo-fi keeps its stored bypass; the others become a switch.
                EXPECT_EQ(phaser || second ? 128 : 5, node->FindParameter("bp")->GetPendingValue()) << set;
                EXPECT_EQ(1234, node->FindParameter(phaser ? "cd" : "po")->GetPendingValue()) << set;
                if (withImporter)
                {
                    // Parameters whose id stays the same are reported too, so the record holds
                    // "fb>fb" and not just real changes.
                    EXPECT_TRUE(importer->renames.count(phaser ? "fb>fb" : "bd>bd")) << set;
                }
                // Without a parent link the importer is unknown to the legacy node, so the copy
                // must still succeed and the record must stay empty.
                EXPECT_TRUE(withImporter || importer->renames.empty());
                fx->Release();
                // The child is released before the importer that may be its parent.
                legacy->Release();
                importer->Release();
            }
}
}  // namespace
