// Four-band EQ, filter bank and vocoder: each loop against a slow reference written from the steps,
// bit for bit, over tables of settings, block sizes and oversampling; measured responses against
// analytic sections; band remapping and shift; robustness with cells past their ends and
// non-finite sources; imports and upgrades; racks that save, reload and never allocate.
#include "modules/effects/EQ4Effect.h"
#include "modules/effects/EffectRack.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "modules/effects/FilterBankEffect.h"
#include "modules/effects/StereoVocoder.h"
#include "presettree/tests/TreeFixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/ButterworthKernels.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "testsupport/AllocationCounter.h"
#include "modules/effects/EffectKernels.h"
#include "presettree/MetadataCheck.h"
#include "presettree/ModulateableParameter.h"
#include "testsupport/TestFolders.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Callers pass different seeds for left and right, so a loop that mixes up its channels cannot
// match its reference by luck.
std::vector<float> MakeNoise(size_t n, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

std::vector<float> Sine(size_t n, double hz, int rate, double amplitude = 1.0)
{
    std::vector<float> v(n);
    // The phase is computed from the index in double precision and not added up, so a long sine
    // keeps its frequency and phase.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
    return v;
}

// Amplitude of the component at hz over the second half of y.
double Amplitude(const std::vector<float>& y, double hz, int rate)
{
    // Correlates with a complex exponential, so the phase of y does not matter. The first half is
    // dropped as settling time. At hz values without whole cycles in the rest, the result is close
    // but not exact.
    const size_t start = y.size() / 2;
    std::complex<double> sum = 0.0;
    for (size_t i = start; i < y.size(); ++i)
        sum += double(y[i]) * std::polar(1.0, -2.0 * kPi * hz * double(i) / rate);
    return 2.0 * std::abs(sum) / double(y.size() - start);
}

double Db(double x) { return 20.0 * std::log10(x); }

// Effects are given back through Release and not deleted, so unique_ptr needs this deleter.
struct SRelease
{
    void operator()(CEffect* e) const
    {
        if (e)
            e->Release();
    }
};

// Holds one effect in a rack on the tree's first bus, plus a second plugin for the references.
// MakeInstance must come before Make, since the effect is created in the rack and takes its rate
// from the instance.
class EqBankVocoderTest : public treetest::TreeTest
{
protected:
    void MakeInstance(int rate, int factor = 1)
    {
        // The effect and the rack go before the instance they were built on is replaced.
        effect.reset();
        rack.reset();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        instance->SetSampleRate(rate, factor);
        twin = std::make_unique<CMidiSynthPlugin>(nullptr, rate, 0);
        twin->SetSampleRate(rate, factor);
        rack = std::make_unique<CEffectRack>(root->GetFxBus(0), instance.get());
    }
    template <class T = CEffect>
    T* Make(int type)
    {
        // Builds the new effect, then lets go of the old one. The rate is the internal one, so
        // factor 2 at 48000 runs the effect at 96000. The result is null if the effect is not a T,
        // which callers that use the pointer directly check.
        effect.reset(CreateEffect(rack.get(), "i1", "Insert 1", type));
        effect->SetSampleRate(instance->GetInternalSampleRate());
        effect->ResetState(true);
        return dynamic_cast<T*>(effect.get());
    }
    CChunkInstance* Node() { return effect->GetChunkInstance(); }
    void Set(const char* key, int32_t raw) { Set(Node(), key, raw); }
    // A failed assertion leaves only this helper. The test goes on, so a wrong key shows up as a
    // message naming it, followed by results with the old value.
    static void Set(CChunkInstance* node, const char* key, int32_t raw)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
    // Takes a position in the node's parameter list and not a key. The tests use it for filter
    // bank types, which sit five parameters apart.
    static void Set(CChunkInstance* node, int index, int32_t raw)
    {
        CParameter* p = node->GetParameter(index);
        ASSERT_NE(nullptr, p) << index;
        p->SetPendingValue(raw);
        p->ApplyPendingValue();
    }
    // Processes whole blocks only, and a shorter tail stays 0 in the outputs. For example, 48000
    // samples in blocks of 256 make 187 blocks and leave the last 128 samples silent, which takes
    // about 0.05 dB off a level that Amplitude measures over the second half.
    void Run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol, std::vector<float>& orr,
             int n)
    {
        ol.assign(l.size(), 0.0f);
        orr.assign(r.size(), 0.0f);
        for (size_t i = 0; i + size_t(n) <= l.size(); i += size_t(n))
            effect->Process(l.data() + i, r.data() + i, ol.data() + i, orr.data() + i, n);
    }
    int Rate() const { return instance->GetInternalSampleRate(); }
    void TearDown() override
    {
        // Taken down from the effect outwards, and the tree goes last in the base class, because
        // the rack was built on one of its buses.
        effect.reset();
        rack.reset();
        instance.reset();
        twin.reset();
        treetest::TreeTest::TearDown();
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
    // Hands out the same anti-denormal noise blocks as the instance, for the references.
    std::unique_ptr<CMidiSynthPlugin> twin;
    std::unique_ptr<CEffectRack> rack;
    std::unique_ptr<CEffect, SRelease> effect;
};

// The layout is 128 values followed by 128 slopes per raw step. Raw 5000 reads entry 39 plus 8
// times slope entry 167. The clamp to 16256 makes the last read entry 127 with a weight of 0 on
// its slope.
float TableAt(const float* table, int32_t v)
{
    v = std::clamp(v, 0, 16256);
    return table[v >> 7] + float(v & 127) * table[128 + (v >> 7)];
}

// ---- Four-band EQ: slow reference ------------------------------------------------------------

struct SRefEq
{
    // While set, the band coefficients start on their targets and do not ramp from zeros.
    bool first = true;
    // Negative means no earlier block, in which case the limits start at their target cutoff.
    float previousHp = -1.0f, previousLp = -1.0f;
    double c[10] = {};  // stored as floats, held in doubles only for the table below
    float k[10] = {};
    // Per channel: the low shelf at 0, the newest and older memory of the two peaks at 1-2 and
    // 3-4, and the high shelf at 5.
    float s[2][6] = {};
    // The high-pass kernel takes its memories in double, the low-pass in float. There are up to
    // six rows because a stereo pair needs two for each of three sections.
    double hp[6][4] = {};
    float lp[6][4] = {};
    // Scratch for the band limits, larger than the longest block the tests use.
    std::vector<float> a[2], b[2];
    SRefEq()
    {
        for (int i = 0; i < 2; ++i)
        {
            a[i].assign(2048, 0.0f);
            b[i].assign(2048, 0.0f);
        }
    }
};

// Designs ten band coefficients from the cells, runs the optional high-pass and low-pass, then the
// shelf, two peaks and second shelf in series. The limits go through the shared cascade kernels,
// so this checks what is handed to them. Their response is measured in
// EQBandLimitsAreButterworthOfTheirSlope.
void RefEq(CEQChunkInstance& n, CMidiSynthPlugin& synth, CMidiSynthPlugin& noiseSource, SRefEq& r, const float* inL,
           const float* inR, float* outL, float* outR, int frames)
{
    const float* T = synth.GetCutoffTanTable();
    const float* ix = CutoffIndexTable();
    auto val = [](CParameter& p) { return p.GetValue(); };
    const bool lpOn = n.LowPassOn().IsOn(), hpOn = n.HighPassOn().IsOn();
    const float fLP = TableAt(ix, val(n.LowPassCutoff())), fHP = TableAt(ix, val(n.HighPassCutoff()));
    // The slope cell picks one to three sections. Steps outside the list are held at its ends, so
    // 127 gives three sections and a negative step gives one.
    const int lpOrder = std::min(std::max(n.LowPassSlope().GetIntValue(), 0), 2) + 1;
    const int hpOrder = std::min(std::max(n.HighPassSlope().GetIntValue(), 0), 2) + 1;
    const float f[4] = {TableAt(ix, val(n.LowFrequency())), TableAt(ix, val(n.PeakFrequency(2))),
                        TableAt(ix, val(n.PeakFrequency(3))), TableAt(ix, val(n.HighFrequency()))};
    const float* root = synth.GetRateTables()->ResonanceRootCurve;
    const double Q2 = TableAt(root, val(n.PeakResonance(2))), Q3 = TableAt(root, val(n.PeakResonance(3)));
    const double g[4] = {TableAt(GainCurve, val(n.LowGain())), TableAt(GainCurve, val(n.PeakGain(2))),
                         TableAt(GainCurve, val(n.PeakGain(3))), TableAt(GainCurve, val(n.HighGain()))};
    // The position is truncated to a whole entry, without interpolation, and held to 0..8190.
    auto w = [&](float x) { return double(T[std::min(std::max(int(x), 0), 8190)]); };
    const double w1 = w(f[0]), w2 = w(f[1]), w3 = w(f[2]), w4 = w(f[3]);
    float k[10];
    // The shelf adds a scaled low-pass to the signal. At DC the section gives 1 + 2 * k[0] / (1 -
    // k[1]), which comes out as the squared gain exactly, whatever w1 is.
    k[0] = float((g[0] * g[0] - 1) * w1 / (1 + w1));
    k[1] = float((1 - w1) / (1 + w1));
    const double ws[2] = {w2, w3}, gs[2] = {g[1], g[2]}, qs[2] = {Q2, Q3};
    for (int p = 0; p < 2; ++p)
    {
        // The peak's gain at its centre is G, the square of the table gain. A cut also shrinks the
        // quality: g = 0.5 gives G = 0.25 and a quarter of the set quality, while a boost keeps
        // it.
        const double G = gs[p] * gs[p], Q = std::min(G, 1.0) * qs[p], W = ws[p];
        const double K = (W * W + 1) * Q, den = K + W;
        k[2 + 3 * p] = float(2 * Q * (1 - W * W) / den);
        k[3 + 3 * p] = float((W - K) / den);
        k[4 + 3 * p] = float((G - 1) * W / den);
    }
    // The mirror of the low shelf. The added part vanishes at DC, and at Nyquist the section
    // reaches the squared gain.
    k[8] = float((g[3] * g[3] - 1) / (1 + w4));
    k[9] = float((1 - w4) / (1 + w4));
    // One noise block per call, taken from the twin. The twin must be asked as often as the effect
    // asks its own plugin, or the two sequences drift apart and no later block can match.
    const float* noise = noiseSource.GetDenormalNoiseBlock();

    const float* x[2] = {inL, inR};
    const unsigned count = unsigned(frames);
    if (hpOn)
    {
        // Glides from the last block's cutoff to the new one over the block. A negative previous
        // value makes both ends equal, so the first block stands still.
        ProcessHighpassCascadeStereo(inL, inR, r.a[0].data(), r.a[1].data(), noise, count, hpOrder,
                                     r.previousHp < 0 ? fHP : r.previousHp, fHP, T, r.hp[0], r.hp[1], r.hp[2],
                                     r.hp[3], r.hp[4], r.hp[5]);
        x[0] = r.a[0].data();
        x[1] = r.a[1].data();
    }
    if (lpOn)
    {
        // With both limits on, the first scratch pair holds the low-pass input, so the output goes
        // to the second pair. The callers' input arrays are not written.
        float* o[2] = {hpOn ? r.b[0].data() : r.a[0].data(), hpOn ? r.b[1].data() : r.a[1].data()};
        ProcessLowpassCascadeStereo(x[0], x[1], o[0], o[1], noise, count, lpOrder,
                                    r.previousLp < 0 ? fLP : r.previousLp, fLP, T, r.lp[0], r.lp[1], r.lp[2],
                                    r.lp[3], r.lp[4], r.lp[5]);
        x[0] = o[0];
        x[1] = o[1];
    }
    float* out[2] = {outL, outR};
    for (int ch = 0; ch < 2; ++ch)
    {
        float v[10], step[10];
        for (int i = 0; i < 10; ++i)
        {
            // Each channel starts its ramp afresh from the same values, so left and right see
            // identical coefficients at the same frame.
            v[i] = r.first ? k[i] : r.k[i];
            step[i] = (k[i] - v[i]) * (1.0f / float(frames));
        }
        float* s = r.s[ch];
        for (int i = 0; i < frames; ++i)
        {
            const float in = x[ch][i], z = noise[i];
            // The low shelf: its one-pole memory feeds back through v[1], and the sum with the old
            // memory puts the zero at Nyquist, which leaves the top of the spectrum alone.
            const float ls = v[1] * s[0] + in + z;
            const float y1 = in + v[0] * (ls + s[0]);
            s[0] = ls;
            // A peak adds a band-pass to its input. The difference with the memory two frames back
            // gives zeros at DC and Nyquist, so only the region around the centre is lifted or
            // cut.
            const float m2 = v[3] * s[2] + z + v[2] * s[1] + y1;
            const float y2 = y1 + v[4] * (m2 - s[2]);
            s[2] = s[1];
            s[1] = m2;
            const float m3 = v[6] * s[4] + z + v[5] * s[3] + y2;
            const float y3 = y2 + v[7] * (m3 - s[4]);
            s[4] = s[3];
            s[3] = m3;
            const float h = v[9] * s[5] + y3 + z;
            out[ch][i] = y3 + v[8] * (h - s[5]);
            s[5] = h;
            // The step comes after the output, so frame 0 still uses the previous block's
            // coefficients.
            for (int c = 0; c < 10; ++c)
                v[c] += step[c];
        }
    }
    // Keeps the targets and not the ramped values, so rounding errors of the ramp do not build up.
    // The cutoffs below are stored even while a limit is off, so one that is switched on later
    // glides from the latest setting.
    std::copy(k, k + 10, r.k);
    r.first = false;
    r.previousHp = fHP;
    r.previousLp = fLP;
}

struct SEqCase
{
    int32_t hpOn, hpSlope, hpCutoff, lpOn, lpSlope, lpCutoff;
    int32_t g1, g2, g3, g4, f2, r2;
};

// Runs 150 combinations of motion, oversampling, block size and settings, four blocks each. The
// first block tests the start without a ramp, the others the carried state.
TEST_F(EqBankVocoderTest, EQLoopEqualsItsReferenceBitForBit)
{
    // The cases cover both limits off, both on, one of each, the gain cells at both ends, and a
    // slope step of 127 that lies past the list.
    const SEqCase cases[] = {
        {0, 0, 0, 0, 0, 0, 8192, 8192, 8192, 8192, 8000, 3000},
        {128, 2 << 7, 3000, 128, 2 << 7, 14000, 16256, 0, 12000, 3000, 6000, 16256},
        {128, 1 << 7, 2000, 0, 0, 0, 0, 16256, 4000, 16256, 9000, 0},
        {0, 0, 0, 128, 0, 9000, 12000, 9000, 0, 100, 12000, 8000},
        {128, 127 << 7, 500, 128, 0, 15000, 5000, 14000, 8192, 11000, 2000, 5000},
    };
    // How the settings move from block to block: everything (the band limits glide), nothing
    // (the steady path that runs the limits with the bands), the bands alone (their ramps on it).
    enum EMoves
    {
        kAllMove,
        kNothingMoves,
        kBandsMove,
    };
    for (EMoves moves : {kAllMove, kNothingMoves, kBandsMove})
        for (int factor : {1, 2})
            for (int block : {4, 8, 32, 256, 1024})
                for (const SEqCase& c : cases)
                {
                    SCOPED_TRACE(testing::Message() << "moves " << moves << " factor " << factor << " block " << block
                                                    << " hp " << c.hpCutoff);
                    // A new pair of plugins for each case lets the effect's noise sequence and the
                    // twin's start together again.
                    MakeInstance(48000, factor);
                    auto* eq = Make<CEQ4Effect>(kEffectEQ);
                    ASSERT_NE(nullptr, eq);
                    auto& n = *static_cast<CEQChunkInstance*>(Node());
                    SRefEq ref;
                    const std::vector<float> l = MakeNoise(size_t(block), 0.5f, 1), r = MakeNoise(size_t(block), 0.5f, 2);
                    std::vector<float> ol(static_cast<size_t>(block)), orr(static_cast<size_t>(block)), rl(static_cast<size_t>(block)), rr(static_cast<size_t>(block));
                    for (int b = 0; b < 4; ++b)
                    {
                        // Moves by 0, 700, 1400 and 2100 over the four blocks.
                        const int32_t m = moves == kNothingMoves ? 0 : b * 700;
                        const int32_t limits = moves == kAllMove ? m : 0;
                        Set("0t", c.hpOn);
                        Set("0s", c.hpSlope);
                        Set("0f", c.hpCutoff + limits);
                        Set("5t", c.lpOn);
                        Set("5s", c.lpSlope);
                        Set("5f", c.lpCutoff - limits);
                        Set("1g", c.g1);
                        // Some cells are pushed past their ends on purpose: a g2 of 0 goes down to
                        // -1050 and a g4 of 16256 climbs to 18356, so the clamps in the table
                        // reads are covered as well.
                        Set("2g", c.g2 - m / 2);
                        Set("3g", c.g3);
                        Set("4g", c.g4 + m);
                        Set("2f", c.f2 + m);
                        Set("2r", c.r2);
                        eq->Process(l.data(), r.data(), ol.data(), orr.data(), block);
                        // Reads the same cells and the same input as the effect did, but writes to
                        // its own outputs and keeps its own state.
                        RefEq(n, *instance, *twin, ref, l.data(), r.data(), rl.data(), rr.data(), block);
                        ASSERT_EQ(0, std::memcmp(ol.data(), rl.data(), sizeof(float) * size_t(block))) << "block " << b;
                        ASSERT_EQ(0, std::memcmp(orr.data(), rr.data(), sizeof(float) * size_t(block))) << "block " << b;
                    }
                }
}

// ---- Four-band EQ: measured against analytic sections -----------------------------------------

// The designed response of the EQ at hz: the four sections and the Butterworth limits.
struct SEqAnalytic
{
    const float* T;
    int rate;
    double w[4], g[4], q[2];
    bool cutQuality = true;  // a cut multiplies the quality by g^2

    // Multiplies the transfer functions of low shelf, two peaks and high shelf at one point of the
    // unit circle. It assumes settled, unramped coefficients.
    double Magnitude(double hz) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate), z2 = z1 * z1;
        std::complex<double> h = 1.0 + (g[0] * g[0] - 1) * w[0] / (1 + w[0]) * (1.0 + z1) / (1.0 - (1 - w[0]) / (1 + w[0]) * z1);
        for (int p = 0; p < 2; ++p)
        {
            const double G = g[1 + p] * g[1 + p], W = w[1 + p];
            const double Q = (cutQuality ? std::min(G, 1.0) : 1.0) * q[p];
            const double K = (W * W + 1) * Q, den = K + W;
            const double a = 2 * Q * (1 - W * W) / den, b = (W - K) / den, k = (G - 1) * W / den;
            h *= 1.0 + k * (1.0 - z2) / (1.0 - a * z1 - b * z2);
        }
        h *= 1.0 + (g[3] * g[3] - 1) / (1 + w[3]) * (1.0 - z1) / (1.0 - (1 - w[3]) / (1 + w[3]) * z1);
        return std::abs(h);
    }
};

// The Butterworth response of 2 x order poles at the tangent K (bilinear, exact at the cutoff).
double ButterworthMagnitude(bool high, int sections, double K, double hz, int rate)
{
    // Each row holds the section qualities for that many sections. Each section's gain at the
    // cutoff is its quality, and each row multiplies to 0.7071 (0.5412 * 1.3066, for example),
    // which puts every order at -3.01 dB there.
    const double q[3][3] = {{0.70710678}, {0.5411961, 1.3065630}, {0.5176381, 0.70710678, 1.9318517}};
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate), z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int s = 0; s < sections; ++s)
    {
        const double Q = q[sections - 1][s], D = Q * (K * K + 1) + K;
        // The sign of b1 places the double zero: at DC for the high-pass, at Nyquist for the
        // low-pass.
        const double b0 = high ? Q / D : Q * K * K / D, b1 = high ? -2 * b0 : 2 * b0;
        const double c1 = 2 * Q * (1 - K * K) / D, c2 = (K - Q * (K * K + 1)) / D;
        h *= (b0 + b1 * z1 + b0 * z2) / (1.0 - c1 * z1 - c2 * z2);
    }
    return std::abs(h);
}

TEST_F(EqBankVocoderTest, EQSectionsMatchTheirAnalyticResponse)
{
    MakeInstance(48000);
    const int rate = Rate();
    const float* T = instance->GetCutoffTanTable();
    const float* root = instance->GetRateTables()->ResonanceRootCurve;
    const float* ix = CutoffIndexTable();
    struct
    {
        int32_t g1, g2, g3, g4, r2, r3;
    } cases[] = {
        {8192, 16256, 8192, 8192, 4000, 4000},   // full boost on peak 2
        {8192, 0, 8192, 8192, 8192, 4000},       // full cut on peak 2: its quality x g^2
        {12000, 4000, 14000, 3000, 12000, 2000}, // everything at once
    };
    const int32_t f[4] = {3000, 8000, 11000, 14000};
    for (const auto& c : cases)
    {
        MakeInstance(48000);
        Make<CEQ4Effect>(kEffectEQ);
        Set("1f", f[0]);
        Set("2f", f[1]);
        Set("3f", f[2]);
        Set("4f", f[3]);
        Set("1g", c.g1);
        Set("2g", c.g2);
        Set("3g", c.g3);
        Set("4g", c.g4);
        Set("2r", c.r2);
        Set("3r", c.r3);
        SEqAnalytic a{T, rate, {}, {}, {}};
        for (int i = 0; i < 4; ++i)
            a.w[i] = T[int(TableAt(ix, f[i]))];
        const int32_t gs[4] = {c.g1, c.g2, c.g3, c.g4};
        for (int i = 0; i < 4; ++i)
            a.g[i] = TableAt(GainCurve, gs[i]);
        a.q[0] = TableAt(root, c.r2);
        a.q[1] = TableAt(root, c.r3);
        // Undoes the tangent to find the frequency where the second band's peak really sits after
        // truncation to a table entry. The factors 0.8 and 1.25 below then probe its width on both
        // sides.
        const double f2 = std::atan(a.w[1]) * rate / kPi;
        for (double hz : {60.0, 200.0, f2 * 0.8, f2, f2 * 1.25, 1500.0, 4000.0, 9000.0, 16000.0})
        {
            // Clears the filter memories so that the ringing of the previous sine does not add to
            // this one.
            effect->ResetState(true);
            const std::vector<float> in = Sine(size_t(rate), hz, rate);
            std::vector<float> ol, orr;
            Run(in, in, ol, orr, 256);
            EXPECT_NEAR(Db(a.Magnitude(hz)), Db(Amplitude(ol, hz, rate)), 0.1) << hz << " Hz";
        }
        if (c.g2 == 16256)
        {
            effect->ResetState(true);
            // A small input, because a gain of 16 turns 0.01 into 0.16. The expected 24.08 dB is
            // 20 * log10(16).
            const std::vector<float> in = Sine(size_t(rate), f2, rate, 0.01);
            std::vector<float> ol, orr;
            Run(in, in, ol, orr, 256);
            // Gain 4 squared at the centre of the peak.
            EXPECT_NEAR(24.08, Db(Amplitude(ol, f2, rate) / 0.01), 0.1);
        }
        if (c.g2 == 0)
        {
            // The measurement tells the cut's narrowed quality from the unchanged one.
            SEqAnalytic wide = a;
            wide.cutQuality = false;
            EXPECT_GT(std::fabs(Db(wide.Magnitude(f2 * 1.25)) - Db(a.Magnitude(f2 * 1.25))), 1.0);
        }
    }
}

// Both shelves can be checked in one set-up: the low shelf adds nothing at Nyquist and the high
// shelf nothing at DC, so each signal shows one of them.
TEST_F(EqBankVocoderTest, EQShelvesReachTheSquaredGainAtDcAndNyquist)
{
    for (int32_t gain : {0, 4000, 12000, 16256})
    {
        MakeInstance(48000);
        Make<CEQ4Effect>(kEffectEQ);
        Set("1g", gain);
        Set("4g", gain);
        Set("1f", 2000);
        Set("4f", 15000);
        const double g = TableAt(GainCurve, gain);
        // A whole number of 128-frame blocks (375), so the last sample read below is a processed
        // one and not the zero tail that Run can leave.
        const size_t n = 48000;
        std::vector<float> dc(n, 0.25f), nyquist(n), ol, orr;
        // Alternating signs form a signal at exactly half the sample rate.
        for (size_t i = 0; i < n; ++i)
            nyquist[i] = (i & 1) ? -0.25f : 0.25f;
        Run(dc, dc, ol, orr, 128);
        EXPECT_NEAR(Db(g * g), Db(ol.back() / 0.25), 0.1) << gain;
        effect->ResetState(true);
        Run(nyquist, nyquist, ol, orr, 128);
        EXPECT_NEAR(Db(g * g), Db(std::fabs(ol.back()) / 0.25), 0.1) << gain;
    }
}

// Turns on one limit at a time and leaves the bands at their defaults, so the measured curve is
// that of the cascade alone.
TEST_F(EqBankVocoderTest, EQBandLimitsAreButterworthOfTheirSlope)
{
    for (int high = 0; high < 2; ++high)
        for (int slope = 0; slope < 3; ++slope)
        {
            SCOPED_TRACE(testing::Message() << (high ? "high-pass" : "low-pass") << " slope " << slope);
            MakeInstance(48000);
            const int rate = Rate();
            Make<CEQ4Effect>(kEffectEQ);
            // A high cutoff for the high-pass and a low one for the low-pass leave several octaves
            // of stop band within the measurable range.
            const int32_t raw = high ? 12000 : 4000;
            Set(high ? "0t" : "5t", 128);
            Set(high ? "0s" : "5s", slope << 7);
            Set(high ? "0f" : "5f", raw);
            const float position = TableAt(CutoffIndexTable(), raw);
            const double K = LookupCutoffTangent(instance->GetCutoffTanTable(), position);
            // The frequency at which the bilinear design is exact for this tangent, so the -3.01
            // dB point falls on it.
            const double fc = std::atan(K) * rate / kPi;
            // Captures the fixture: each call resets the effect, runs one second of a sine and
            // returns the output level in dB.
            auto measure = [&](double hz) {
                effect->ResetState(true);
                const std::vector<float> in = Sine(size_t(rate), hz, rate);
                std::vector<float> ol, orr;
                Run(in, in, ol, orr, 256);
                return Db(Amplitude(ol, hz, rate));
            };
            EXPECT_NEAR(-3.01, measure(fc), 0.1);
            for (double ratio : {0.5, 2.0, 4.0})
                EXPECT_NEAR(Db(ButterworthMagnitude(high, slope + 1, K, fc * ratio, rate)), measure(fc * ratio), 0.1);
            // 12, 24 or 36 dB per octave well into the stop band.
            const double far = high ? fc / 8 : fc * 8;
            // One octave apart in the stop band: from 4 to 8 times the cutoff for the low-pass,
            // from 1/8 to 1/16 for the high-pass. The difference is the slope itself, independent
            // of the overall level.
            const double octave = measure(high ? far : far / 2) - measure(high ? far / 2 : far);
            EXPECT_NEAR(12.0 * (slope + 1), octave, 0.6);
        }
}

TEST_F(EqBankVocoderTest, EQLeavesItsInputArraysUntouchedAndClampsTheSlope)
{
    MakeInstance(48000);
    Make<CEQ4Effect>(kEffectEQ);
    Set("0t", 128);
    Set("5t", 128);
    Set("0f", 3000);
    Set("5f", 12000);
    Set("2g", 14000);
    std::vector<float> l = MakeNoise(1024, 1.0f, 3), r = MakeNoise(1024, 1.0f, 4);
    const std::vector<float> l0 = l, r0 = r;
    std::vector<float> ol, orr;
    Run(l, r, ol, orr, 256);
    // Other layers read this block as their side-chain.
    EXPECT_EQ(l0, l);
    EXPECT_EQ(r0, r);
    EXPECT_NE(l0, ol);

    // Slope steps past the list run the steepest form; negative ones the gentlest.
    std::vector<float> want[2];
    // The order matters: 2 and 0 come before the out-of-range steps that are compared with them.
    for (int32_t step : {2, 3, 127, 0, -5})
    {
        effect->ResetState(true);
        Set("0s", step << 7);
        Set("5s", step << 7);
        std::vector<float> a, b;
        Run(l, r, a, b, 256);
        for (float x : a)
            ASSERT_TRUE(std::isfinite(x)) << step;
        // The run at step 2 is kept in want[0] and the one at step 0 in want[1]. Steps 3 and 127
        // must match the first, and -5 the second.
        if (step == 2 || step == 0)
            want[step == 0] = a;
        else
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR(want[step < 0][i], a[i], 1e-12f) << step << " at " << i;
    }
}

// Before version 26 a gain acted once, now its square does. Halving the distance from the centre
// 8192 keeps the sound: 12288 lies 4096 above and moves to 10240, 2048 above.
TEST_F(EqBankVocoderTest, EQUpgradesItsGainsToTheSquaredLaw)
{
    MakeInstance(48000);
    Make<CEQ4Effect>(kEffectEQ);
    const struct
    {
        int version;
        int32_t stored, want;
    } cases[] = {{25, 12288, 10240}, {25, 8192, 8192}, {25, 0, 4096}, {25, 16256, 12224}, {10, 4096, 6144},
                 {26, 12288, 12288}, {71, 0, 0}};
    for (const auto& c : cases)
    {
        // "2f" is a frequency and serves as a control. It gets the same stored value but must come
        // through unchanged in every version.
        for (const char* key : {"1g", "2g", "3g", "4g", "2f"})
            Node()->FindParameter(key)->SetPendingValue(c.stored);
        Node()->UpgradeFromVersion(c.version);
        for (const char* key : {"1g", "2g", "3g", "4g"})
            EXPECT_EQ(c.want, Node()->FindParameter(key)->GetPendingValue()) << key << " v" << c.version;
        EXPECT_EQ(c.stored, Node()->FindParameter("2f")->GetPendingValue());
    }
}

// ---- Filter bank: slow reference -------------------------------------------------------------

struct SRefLadder
{
    // Indexed by ladder, stage and channel. The second ladder is used by the types that run two in
    // series.
    float s[2][4][2] = {};
    // The first ladder's weighted output for each channel, kept one frame before the second ladder
    // takes it.
    float z[2] = {};
};

struct SRefBank
{
    SRefLadder band[8];
    // Values reached at the end of the last block, where the next one starts. They begin at 0, so
    // the dry signal and every band fade in over the first block. The cutoffs are table positions
    // times 512.
    float dry = 0.0f, level[8] = {}, cutoff[8] = {};
};

float RefSat(float x)
{
    float t = x;
    if (t < -1.0f)
        t = -1.0f;
    if (t > 1.0f)
        t = 1.0f;
    return t * (t * t * -0.33333331f + 1.0f);
}

// One ladder step of one channel; returns u, y2, y4.
void RefLadderStep(float x, float L, float F, float N, float Gin, float y, float* s, float& u, float& y2, float& y4)
{
    // S is the part of the fourth stage's output that comes from the stored states alone. With it,
    // the input after feedback can be solved for directly, with no one-frame delay in the loop; N
    // is the matching 1 / (1 + L^4 * K).
    const float S = L * L * L * s[0] + L * L * s[1] + L * s[2] + s[3];
    u = (x - F * S) * N;
    float in = RefSat(u * Gin);
    float out[4];
    for (int k = 0; k < 4; ++k)
    {
        // The last stage alone gets its input scaled by y. The two-stage output leaves the ladder
        // before this point, so its weights carry y separately.
        if (k == 3)
            in = in * y;
        // A trapezoidal one-pole: the same increment v is added once for the output and once more
        // for the state.
        const float v = (in - s[k]) * L;
        out[k] = v + s[k];
        s[k] = out[k] + v;
        in = RefSat(out[k]);
    }
    y2 = out[1];
    y4 = out[3];
}

// Writes the ramped dry signal first, then adds the eight bands in order. Float sums depend on
// their order, so the bands must be added in this sequence for the bits to agree.
void RefFilterBank(CFilterBankChunkInstance& n, CMidiSynthPlugin& synth, CMidiSynthPlugin& noiseSource, SRefBank& r,
                   const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    auto unit = [](CParameter& p) { return std::min(std::max(float(p.GetValue()) / 16256.0f, 0.0f), 1.0f); };
    // The global cells read as normalised values: the clamp formed as (|x| - |x - 1| + 1) / 2.
    auto normalised = [](CParameter& p) {
        // At x = 1.5 this gives (1.5 - 0.5 + 1) / 2 = 1, and at x = -0.5 it gives (0.5 - 1.5 + 1)
        // / 2 = 0. It can round differently from unit's min and max, so the two forms are kept
        // apart.
        const float x = float(p.GetValue()) / 16256.0f;
        return (std::fabs(x) - std::fabs(x - 1.0f) + 1.0f) * 0.5f;
    };
    const float c = normalised(n.Cutoff()), rr = normalised(n.Resonance()), d = normalised(n.Drive());
    const float amount = normalised(n.Amount());
    // The tenth taken off here is given back by the 10 in J, so the ladder's clippers work on a
    // smaller signal while the overall gain stays as set.
    const float a = 0.1f * TableAt(ExpOneToHundredCurve, n.Pregain().GetValue());
    const bool boostOn = n.Boost().IsOn(), comp = n.Compensation().IsOn();
    const float* noise = noiseSource.GetDenormalNoiseBlock();
    const float* G = synth.GetZdfGainTable();
    const float* O = synth.GetZdfOnePoleTable();
    const float* H = synth.GetHighPitchGainTable();
    const float* C = synth.GetRateTables()->ResonanceCompensationTables[0].data();
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    {
        float gain = r.dry;
        const float step = (1.0f - amount - r.dry) / float(frames);
        for (int i = 0; i < frames; ++i)
        {
            outL[i] = inL[i] * gain;
            outR[i] = inR[i] * gain;
            gain += step;
        }
    }
    for (int b = 0; b < 8; ++b)
    {
        auto& band = n.Band(b);
        const int type = band.type.GetIntValue();
        // The band's cutoff and the global one add up and are held at the last index, so a full
        // global cutoff moves every band to 8190.
        const float p = std::min(std::max(unit(band.cutoff) * 8190.0f + c * 8190.0f, 0.0f), 8190.0f);
        const float q = std::min(std::max(unit(band.resonance) + rr, 0.0f), 1.0f);
        float g = TableAt(GainCurve, band.level.GetValue()) * amount;
        // A type outside 1..8 adds nothing. Its level goes to 0, so the band fades in when it
        // comes back, but its cutoff is still followed, so it returns in the right place.
        if (type < 1 || type > 8)
        {
            r.level[b] = 0.0f;
            r.cutoff[b] = p * 512.0f;
            continue;
        }
        const bool dbl = type == 3 || type == 4 || type == 6 || type == 8;
        const float e = r.cutoff[b], f = p * 512.0f;
        const float R = 5.0f * q;
        const float Gin = 1.0f + 3.0f * d;
        // Offsets the gain that drive adds at the input. Without drive it is 1; with full drive
        // and R = 5 it is 0.25 * 1.25 = 0.3125. Both branches meet at R = 2.5, where each gives
        // 0.125 * d. The sum is done in double and narrowed once, as the bits depend on it.
        const float y = float((1.0 / (1.0 + 3.0 * double(d))) *
                              ((double(R) >= 2.5 ? ((double(R) - 2.5) * 0.05 + 0.125) * double(d)
                                                 : 3.0 * double(d) * 0.0416666679) +
                               1.0));
        const float limit = 3.0f - d;
        // Feedback up to the limit applies at each cutoff, and the part above it is scaled by the
        // H table. With R = 5 and no drive, the split is 3 and 2.
        const float base = std::min(R, limit), excess = R > limit ? R - limit : 0.0f;
        // With boost on, this cancels the division by R + 1 in J, so the level no longer falls as
        // resonance rises.
        const float boost = boostOn ? R + 1.0f : 1.0f;
        const int32_t P = int32_t(e);
        // The low 8 bits are a fraction of a table step. A cutoff that stays within the same entry
        // counts as steady and uses fixed coefficients for the whole block.
        const bool moving = (P >> 8) != (int32_t(f) >> 8);
        // The step is for two frames, hence the factor 2, and is cut to an integer. What is lost
        // does not pile up, because the next block starts from the stored target.
        const int32_t step = moving ? int32_t((f - e) * 2.0f * (1.0f / float(frames))) : 0;
        const int32_t hOffset = int32_t(3.0f * d * 128.0f);
        float J = 10.0f * r.level[b] / (R + 1.0f);
        const float Jstep = 10.0f * (g / (R + 1.0f) - r.level[b] / (R + 1.0f)) * (1.0f / float(frames));
        // Weights (m, o, l, h, Q) of the type.
        float m = 0, o = 0, l = 0, h = 0, Qw = 0;
        // The second-stage output is weighted by y to match the fourth-stage one, which was scaled
        // inside the ladder. Differences of taps then cancel as they should: type 5 subtracts the
        // second stage from the fourth, type 7 subtracts it from the ladder input.
        switch (type)
        {
        case 1: o = boost * y; break;
        case 2: l = boost; break;
        case 5: o = -y; l = 1; break;
        case 7: m = 1; o = -y; break;
        case 3: l = boost; h = boost * y; break;
        case 4: l = boost; Qw = boost; break;
        case 6: o = -y; l = 1; h = -y; Qw = 1; break;
        case 8: m = 1; o = -y; h = -y; break;
        }
        const int last = moving ? frames & ~1 : frames;
        for (int j = 0; j < last; ++j)
        {
            // Coefficients move once per pair of frames: frames 4 and 5 both use two steps.
            const int32_t at = moving ? P + (j / 2) * step : P;
            const int32_t k = at >> 8;
            // H points into the middle of its table, so the highest index allowed from H is the
            // table's last entry minus that offset. Drive pushes the index up by as much as 384
            // entries, which needs this limit.
            const int32_t hLast = int32_t(synth.GetRateTables()->HighCutGainTable.size()) - 1 -
                                  int32_t(H - synth.GetRateTables()->HighCutGainTable.data());
            // The compensation table has one entry for two of the others, hence the shift by 9
            // against the 8 used for k.
            const float K = (excess * H[std::min(k + hOffset, hLast)] + base) * (comp ? C[at >> 9] : 1.0f);
            const float Lg = O[k] * G[k], F = O[k] * K;
            const float N = 1.0f / ((Lg * Lg) * (Lg * Lg) * K + 1.0f);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = a * in[ch][j] + noise[j];
                float u1, a2, a4, bandOut;
                if (!dbl)
                {
                    float s[4];
                    for (int i = 0; i < 4; ++i)
                        s[i] = r.band[b].s[0][i][ch];
                    RefLadderStep(x, Lg, F, N, Gin, y, s, u1, a2, a4);
                    for (int i = 0; i < 4; ++i)
                        r.band[b].s[0][i][ch] = s[i];
                    bandOut = m * u1 + o * a2 + l * a4;
                }
                else
                {
                    float s1[4], s2[4], u2, b2, b4;
                    for (int i = 0; i < 4; ++i)
                    {
                        s1[i] = r.band[b].s[0][i][ch];
                        s2[i] = r.band[b].s[1][i][ch];
                    }
                    // The second ladder runs before the first and so takes the value the first one
                    // produced a frame earlier. Swapping the two calls would remove that delay and
                    // change each sample.
                    RefLadderStep(r.band[b].z[ch], Lg, F, N, Gin, y, s2, u2, b2, b4);
                    RefLadderStep(x, Lg, F, N, Gin, y, s1, u1, a2, a4);
                    r.band[b].z[ch] = m * u1 + o * a2 + l * a4;
                    for (int i = 0; i < 4; ++i)
                    {
                        r.band[b].s[0][i][ch] = s1[i];
                        r.band[b].s[1][i][ch] = s2[i];
                    }
                    bandOut = m * u2 + h * b2 + Qw * b4;
                }
                // Feedback lowers the pass band by 1 + K, and this factor restores it.
                out[ch][j] += bandOut * J * (1.0f + K);
            }
            J += Jstep;
        }
        r.level[b] = g;
        r.cutoff[b] = f;
    }
    r.dry = 1.0f - amount;
}

// Runs three settings at five block sizes and two oversampling factors, with a quarter of the
// resonance value also on the global cell so that the sum of both is tested.
TEST_F(EqBankVocoderTest, FilterBankLoopsEqualTheirReferenceBitForBit)
{
    struct SCase
    {
        int types[8];
        // The third case mixes in the types 0, 9 and -3, which must play as off next to bands that
        // sound.
        int32_t drive, resonance, cutoff, amount, pregain, boost, compensation;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0, 16256, 8192, 0, 0},
        {{2, 4, 6, 8, 1, 3, 5, 7}, 16256, 16256, 3000, 8000, 16256, 128, 128},
        {{0, 9, 1, 0, -3, 4, 0, 7}, 6000, 9000, 16256, 12000, 2000, 0, 128},
    };
    for (int factor : {1, 2})
        for (int block : {4, 6, 64, 250, 1024})
            for (const SCase& c : cases)
            {
                SCOPED_TRACE(testing::Message() << "factor " << factor << " block " << block << " drive " << c.drive);
                MakeInstance(48000, factor);
                auto* bank = Make<CFilterBankEffect>(kEffectFilterBank);
                ASSERT_NE(nullptr, bank);
                auto& n = *static_cast<CFilterBankChunkInstance*>(Node());
                SRefBank ref;
                const std::vector<float> l = MakeNoise(size_t(block), 0.7f, 5), r = MakeNoise(size_t(block), 0.7f, 6);
                std::vector<float> ol(static_cast<size_t>(block)), orr(static_cast<size_t>(block)), rl(static_cast<size_t>(block)), rr(static_cast<size_t>(block));
                Set("dr", c.drive);
                Set("re", c.resonance / 4);
                Set("pg", c.pregain);
                Set("bo", c.boost);
                Set("ac", c.compensation);
                for (int blk = 0; blk < 4; ++blk)
                {
                    Set("am", c.amount - blk * 500);
                    // Steady in block 2 (the same cutoffs as block 1), moving otherwise.
                    Set("cf", blk == 2 ? c.cutoff + 700 : c.cutoff + blk * 700);
                    for (int b = 0; b < 8; ++b)
                    {
                        // Band 3 comes on in the third block: its level ramps from 0.
                        const int type = (b == 3 && blk < 2) ? 0 : c.types[b];
                        // Set by position: each band takes five parameters, with the type first. A
                        // negative type is shifted like the others and must come out as off.
                        Set(&n, CFilterBankChunkInstance::kFirstBand + 5 * b, type << 7);
                        Set(n.Band(b).cutoff.GetId(), 1000 + 1700 * b);
                        // In the first case the resonance starts from 0, so from the second band
                        // on this goes negative and tests the clamp.
                        Set(n.Band(b).resonance.GetId(), c.resonance - 600 * b);
                        Set(n.Band(b).level.GetId(), 4000 + 1500 * b);
                    }
                    bank->Process(l.data(), r.data(), ol.data(), orr.data(), block);
                    RefFilterBank(n, *instance, *twin, ref, l.data(), r.data(), rl.data(), rr.data(), block);
                    // Finds the first differing frame, just for the failure message; the verdict
                    // rests on the bytes.
                    const size_t at = size_t(std::mismatch(ol.begin(), ol.end(), rl.begin()).first - ol.begin());
                    ASSERT_EQ(0, std::memcmp(ol.data(), rl.data(), sizeof(float) * size_t(block)))
                        << "block " << blk << " frame " << at << ": " << ol[at] << " vs " << rl[at];
                    ASSERT_EQ(0, std::memcmp(orr.data(), rr.data(), sizeof(float) * size_t(block))) << "block " << blk;
                }
            }
}

// ---- Filter bank: shapes at small level --------------------------------------------------------

class FilterBankShapes : public EqBankVocoderTest
{
protected:
    // One band of the type at a cutoff value, no dry signal, no resonance, no drive, unit pre-gain
    // and a small input, where the clippers are straight.
    double Response(int type, int32_t cutoff, double hz)
    {
        effect->ResetState(true);
        Set("am", 16256);
        Set("pg", 0);
        Set("b1tp", type << 7);
        Set("b1cf", cutoff);
        Set("b1re", 0);
        Set("b1gn", 8192);
        const double a = 1e-4;
        const std::vector<float> in = Sine(size_t(Rate()), hz, Rate(), a);
        std::vector<float> ol, orr;
        Run(in, in, ol, orr, 128);
        return Db(Amplitude(ol, hz, Rate()) / a);
    }
    // Without feedback every stage is a bilinear one-pole low-pass of gain g = tan(pi f / rate).
    double Analytic(int type, int32_t cutoff, double hz)
    {
        const float p = float(cutoff) / 16256.0f * 8190.0f;
        // Goes through the same position steps as the effect, at the same table entry, so rounding
        // of the cutoff does not count as an error of the filter.
        const double g = instance->GetZdfGainTable()[int32_t(p * 512.0f) >> 8];
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / Rate());
        // At DC, z1 is 1 and h becomes 2g / 2g = 1, so each low-pass shape starts from 0 dB.
        const std::complex<double> h = g * (1.0 + z1) / ((1.0 + g) - (1.0 - g) * z1), h2 = h * h, h4 = h2 * h2;
        std::complex<double> r;
        // The powers count the stages: type 3 is four stages into two, type 4 four into four.
        // Types 6 and 8 are the squares of 5 and 7, as two equal ladders in series give.
        switch (type)
        {
        case 1: r = h2; break;
        case 2: r = h4; break;
        case 3: r = h4 * h2; break;
        case 4: r = h4 * h4; break;
        case 5: r = h4 - h2; break;
        case 6: r = (h4 - h2) * (h4 - h2); break;
        case 7: r = 1.0 - h2; break;
        case 8: r = (1.0 - h2) * (1.0 - h2); break;
        }
        return Db(std::abs(r));
    }
};

TEST_F(FilterBankShapes, LowPassSlopesBandAndHighPassShapes)
{
    MakeInstance(48000);
    Make<CFilterBankEffect>(kEffectFilterBank);
    const int32_t cutoff = 6600;  // about 250 Hz
    // The exponential law behind the cutoff index: about 12.3 Hz at index 0 and 20 kHz at 8191.
    // Raw 6600 comes out near 247 Hz.
    const double fc = 12.303916502879625 * std::pow(1625.4986772154357, (double(cutoff) / 16256.0 * 8190.0) / 8191.0);
    for (int type = 1; type <= 8; ++type)
        for (double ratio : {0.125, 0.5, 1.0, 2.0, 8.0})
            EXPECT_NEAR(Analytic(type, cutoff, fc * ratio), Response(type, cutoff, fc * ratio), 0.1)
                << "type " << type << " at " << ratio << " x cutoff";
    // Low-pass slopes between 8 and 16 times the cutoff: 12, 24, 36 and 48 dB per octave.
    for (int type = 1; type <= 4; ++type)
    {
        const double octave = Response(type, cutoff, fc * 8) - Response(type, cutoff, fc * 16);
        EXPECT_NEAR(12.0 * type, octave, 1.0) << "type " << type;
        EXPECT_NEAR(0.0, Response(type, cutoff, fc / 16), 0.2) << "type " << type;
    }
    // Band-pass: highest near the cutoff; high-pass: flat far above, falling below.
    for (int type : {5, 6})
    {
        const double centre = Response(type, cutoff, fc);
        // Asks for 6 dB above the sides from type 5 and 12 dB from type 6, whose second ladder
        // doubles the fall.
        EXPECT_GT(centre, Response(type, cutoff, fc / 8) + 6.0 * (type - 4)) << type;
        EXPECT_GT(centre, Response(type, cutoff, fc * 8) + 6.0 * (type - 4)) << type;
    }
    for (int type : {7, 8})
    {
        EXPECT_NEAR(0.0, Response(type, cutoff, fc * 16), 0.3) << type;
        // At least 15 dB down for type 7 and 30 dB for type 8.
        EXPECT_LT(Response(type, cutoff, fc / 16), -15.0 * (type - 6)) << type;
    }
}

TEST_F(EqBankVocoderTest, FilterBankLevelRampsFromZeroAndOddTypesAreOff)
{
    MakeInstance(48000);
    auto* bank = Make<CFilterBankEffect>(kEffectFilterBank);
    Set("am", 16256);
    Set("b1tp", 0);
    Set("b1cf", 8000);
    const std::vector<float> in = MakeNoise(256, 0.1f, 8);
    std::vector<float> ol(256), orr(256);
    // With the amount at full there is no dry signal, so an idle bank must give exact zeros, not
    // merely small values.
    for (int b = 0; b < 3; ++b)
        bank->Process(in.data(), in.data(), ol.data(), orr.data(), 256);
    for (float x : ol)
        EXPECT_EQ(0.0f, x);
    EXPECT_EQ(0.0f, bank->GetPreviousBandLevel(0));
    // Switched on: the level starts from 0 and reaches the band's level by the end of the block.
    Set("b1tp", 2 << 7);
    bank->Process(in.data(), in.data(), ol.data(), orr.data(), 256);
    EXPECT_EQ(0.0f, ol[0]);
    double early = 0, late = 0;
    // Compares the first and last quarters of the block. A straight ramp averages about 1/8 and
    // 7/8 of the level there, a ratio near 7, so asking for 3 leaves room for the noise input.
    for (int i = 0; i < 64; ++i)
    {
        early += std::fabs(ol[size_t(i)]);
        late += std::fabs(ol[size_t(192 + i)]);
    }
    EXPECT_GT(late, 3.0 * early);
    // The level cell was left at its default, which the gain curve reads as 1.
    EXPECT_FLOAT_EQ(1.0f, bank->GetPreviousBandLevel(0));

    // Types outside the list play as off, bit for bit.
    std::vector<float> off[2];
    for (int32_t type : {0, 9, 127, -1, -1000})
    {
        effect->ResetState(true);
        Set("b1tp", type << 7);
        std::vector<float> a, b;
        Run(in, in, a, b, 64);
        // Type 0 comes first in the list and fills off[0], which the later types are compared
        // with.
        off[type != 0] = a;
        if (type != 0)
        {
            EXPECT_EQ(off[0], a) << type;
        }
    }
    // "cf" at full scale puts every band at the top index.
    Set("b1tp", 1 << 7);
    Set("cf", 16256);
    Set("b1cf", 0);
    bank->Process(in.data(), in.data(), ol.data(), orr.data(), 256);
    // The stored cutoff is the band's target at the end of the block: 0 from its own cell plus
    // 8190 from the global one, times 512.
    EXPECT_EQ(8190.0f * 512.0f, bank->GetPreviousBandCutoff(0));
}

TEST_F(EqBankVocoderTest, LadderSetUpFollowsTheResonanceSplit)
{
    // q = 0, d = 0: no feedback, unit compensation and input gain.
    SLadderSetup s = MakeLadderSetup(0.1f, 0.0f, false, false, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 64);
    EXPECT_EQ(1.0f, s.y);
    EXPECT_EQ(1.0f, s.inputGain);
    EXPECT_EQ(0.0f, s.base);
    EXPECT_EQ(0.0f, s.excess);
    // q = 1, d = 0: base 3, excess 2; K = (2 H + 3) C.
    s = MakeLadderSetup(0.1f, 0.0f, true, true, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 64);
    // q = 1 means R = 5. The split lies at 3 without drive, which leaves 2, and the boost is R + 1
    // = 6.
    EXPECT_EQ(3.0f, s.base);
    EXPECT_EQ(2.0f, s.excess);
    EXPECT_EQ(6.0f, s.boost);
    // Flat tables give the same answer at any index, so this checks the formula for K alone: (2 *
    // 0.25 + 3) * 0.8 = 2.8.
    const float zdf[4] = {0.5f, 0.5f, 0.5f, 0.5f}, one[4] = {0.7f, 0.7f, 0.7f, 0.7f};
    const float high[4] = {0.25f, 0.25f, 0.25f, 0.25f}, character[4] = {0.8f, 0.8f, 0.8f, 0.8f};
    const SLadderCoefficients k = LadderCoefficientsAt({zdf, one, high, character, 3}, s, 0);
    EXPECT_FLOAT_EQ((2.0f * 0.25f + 3.0f) * 0.8f, k.K);
}

// ---- Vocoder: slow reference ------------------------------------------------------------------

struct SRefBand
{
    // Kept as doubles but holding values already rounded to float, as RefSection narrows them
    // again before use.
    double a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
    // Memories of up to three analysis and three synthesis passes. They belong to the source band,
    // even when its synthesis borrows another band's coefficients.
    float an[3][2] = {}, sy[3][2] = {};
    // The envelope and the filtered carrier of the previous frame, which the output multiplies
    // together.
    float h = 0, l = 0;
};

struct SRefVocoder
{
    SRefBand bands[2][16];
    float levels[2][16] = {};
};

// Designs the sixteen sections from the spacing and shift cells. Both must already be clamped to
// 0..16256.
void RefDesign(SRefBand* bands, int32_t s, int32_t c, int rate)
{
    static const double f[16] = {125, 185, 270, 350, 430, 530, 630, 780, 950, 1150, 1380, 1680, 2070, 2780, 3800, 5400};
    // One octave for 8192 raw steps: 0 halves the centres, 8192 keeps them and 16256 multiplies
    // them by about 1.978.
    const double shift = std::pow(2.0, (c - 8192) * 0.0001220703125);
    // Runs from 1 at spacing 0 to 5 at 16256. A higher value means narrower bands.
    const double e = float(s * 0.00024606299212598425 + 1);
    for (int k = 0; k < 16; ++k)
    {
        // The tangent turns negative above half the rate, so the shifted centre is capped first.
        // At 11025 Hz the cap is 4961 Hz, well below what the top band would reach with full
        // shift.
        const double w = std::tan(std::min(f[k] * shift, 0.45 * rate) * kPi / rate);
        SRefBand& b = bands[k];
        const double q = 0.699999988079071;
        // The outer bands are a low-pass and a high-pass, so what lies below the first centre and
        // above the last is still covered.
        if (k == 0 || k == 15)
        {
            const double den = w + q * w * w + q;
            b.a1 = float((2 * q - 2 * q * w * w) / den);
            b.a2 = float((w - q * w * w - q) / den);
            b.b0 = b.b2 = float((k == 0 ? q * w * w : q) / den);
            b.b1 = float(k == 0 ? 2 * float(b.b0) : -2 * float(b.b0));
        }
        else
        {
            const double den = w + 2 * e * (1 + w * w);
            b.a1 = float(4 * e * (1 - w * w) / den);
            b.a2 = float((w - 2 * e * (1 + w * w)) / den);
            // Zeros at DC and Nyquist, with b1 at 0, make this a band-pass that reaches 1 at its
            // centre.
            b.b0 = float(w / den);
            b.b1 = 0;
            b.b2 = -float(b.b0);
        }
    }
}

// All arithmetic is in float. m[0] is the newest memory and m[1] the one before it.
float RefSection(const SRefBand& k, float* m, float x, float n)
{
    const float v = x + float(k.a1) * m[0] + float(k.a2) * m[1] + n;
    const float y = float(k.b0) * v + float(k.b1) * m[0] + float(k.b2) * m[1];
    m[1] = m[0];
    m[0] = v;
    return y;
}

void RefVocoder(CVocoderChunkInstance& n, CMidiSynthPlugin& synth, CMidiSynthPlugin& noiseSource, SRefVocoder& r,
                const float* const* carrier, const float* const* modulator, float* const* out, int frames)
{
    const int rate = synth.GetInternalSampleRate();
    const float mix = std::min(std::max(float(n.Mix().GetValue()) / 16256.0f, 0.0f), 1.0f);
    // The gain takes in the mix and a fixed factor of 4, so at mix 0 no band is heard and the dry
    // signal passes at 1.
    const float G = TableAt(GainCurve, n.Gain().GetValue()) * mix * 4.0f, dry = 1.0f - mix;
    const float* tc = synth.GetRateTables()->SmoothingCoefficientTable;
    const float A = TableAt(tc, n.AttackTime().GetValue()), B = TableAt(tc, n.ReleaseTime().GetValue());
    for (int ch = 0; ch < 2; ++ch)
    {
        SRefBand* bands = r.bands[ch];
        RefDesign(bands, std::clamp(n.Spacing().GetValue(), 0, 16256), std::clamp(n.Shift().GetValue(), 0, 16256), rate);
        for (int i = 0; i < 16; ++i)
        {
            // Map cells past the list use the outer bands: 40 becomes 15 and -4 becomes 0.
            const int g = std::min(std::max(n.Map(i).GetIntValue(), 0), 15);
            const float R = TableAt(GainCurve, n.Level(i).GetValue()) * G;
            // A new block for each band of each channel, 32 in all for one call. The twin has to
            // be asked in this same order for the noise to line up with the effect's.
            const float* noise = noiseSource.GetDenormalNoiseBlock();
            const bool edge = i == 0 || i == 15;
            // An outer band is analysed with one pass when it maps to an outer band and with three
            // otherwise. Its synthesis is decided by the source band alone, so band 0 mapped to 3
            // has three analysis passes and one synthesis pass.
            const int analysis = edge && (g == 0 || g == 15) ? 1 : 3, synthesis = edge ? 1 : 3;
            SRefBand& b = bands[i];
            float peak = 0;
            for (int j = 0; j < frames; ++j)
            {
                // The first band overwrites the output and brings in the dry signal, and the
                // others add to it. The product uses the envelope and carrier from the frame
                // before, so a band's sound comes one frame late.
                if (i == 0)
                    out[ch][j] = R * b.h * b.l + dry * carrier[ch][j] + noise[j];
                else
                    out[ch][j] += R * b.h * b.l + noise[j];
                float y = modulator[ch][j];
                for (int s = 0; s < analysis; ++s)
                    y = RefSection(b, b.an[s], y, noise[j]);
                y = std::fabs(y);
                b.h = b.h >= y ? y * (1 - B) + b.h * B + noise[j] : y * (1 - A) + b.h * A + noise[j];
                float l = carrier[ch][j];
                // Coefficients come from the mapped band but memories from the source band. Two
                // bands mapped to the same target therefore do not disturb each other.
                for (int s = 0; s < synthesis; ++s)
                    l = RefSection(bands[g], b.sy[s], l, noise[j]);
                b.l = l;
                peak = std::max(peak, b.h);
            }
            // A meter value: the limits 0.001 and 10 map to 0 and 1, so the full scale spans 80 dB
            // of envelope peak.
            r.levels[ch][i] = 0.25f * std::log10(std::min(std::max(4.0f * peak, 0.001f), 10.0f)) + 0.75f;
        }
    }
}

// Checks the outputs and the left bank's meter values. The maps cover the identity, swapped ends
// with repeated targets, and entries outside 0..15.
TEST_F(EqBankVocoderTest, VocoderLoopEqualsItsReferenceBitForBit)
{
    struct SCase
    {
        int32_t spacing, shift, attack, release, mix;
        int maps[16];
    } cases[] = {
        {0, 8192, 1000, 5000, 16256, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {9000, 16256, 8000, 100, 9000, {15, 14, 0, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 15, 0}},
        {16256, 0, 0, 16256, 3000, {3, 0, 15, 40, -4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 7}},
    };
    for (int factor : {1, 2})
        for (int block : {4, 6, 64, 250, 1024})
            for (const SCase& c : cases)
            {
                SCOPED_TRACE(testing::Message() << "factor " << factor << " block " << block << " shift " << c.shift);
                MakeInstance(48000, factor);
                auto* vocoder = Make<CStereoVocoder>(kEffectVocoder);
                ASSERT_NE(nullptr, vocoder);
                auto& n = *static_cast<CVocoderChunkInstance*>(Node());
                SRefVocoder ref;
                const std::vector<float> l = Sine(size_t(block), 440.0, Rate(), 0.5), r = MakeNoise(size_t(block), 0.5f, 9);
                std::vector<float> ol(static_cast<size_t>(block)), orr(static_cast<size_t>(block)), rl(static_cast<size_t>(block)), rr(static_cast<size_t>(block));
                Set("cf", c.spacing);
                Set("ca", c.attack);
                Set("cd", c.release);
                Set("ea", c.mix);
                for (int b = 0; b < 16; ++b)
                {
                    Set(n.Map(b).GetId(), c.maps[b] << 7);
                    // Band 4 gets a level far past the top of the range, to test the clamp within
                    // an otherwise ordinary setting.
                    Set(n.Level(b).GetId(), b == 4 ? 1 << 20 : 1000 * b);
                }
                for (int blk = 0; blk < 4; ++blk)
                {
                    // Changes the shift on each block, so the bands are redesigned while their
                    // memories keep running. With a shift of 0 the odd blocks go to -300, which
                    // must clamp to the same design.
                    Set("ci", c.shift - (blk & 1) * 300);
                    const float* carrier[2] = {l.data(), r.data()};
                    float* out[2] = {rl.data(), rr.data()};
                    vocoder->Process(l.data(), r.data(), ol.data(), orr.data(), block);
                    // The input is passed as carrier and as modulator, since the source cell is
                    // left at its default.
                    RefVocoder(n, *instance, *twin, ref, carrier, carrier, out, block);
                    ASSERT_EQ(0, std::memcmp(ol.data(), rl.data(), sizeof(float) * size_t(block))) << "block " << blk;
                    ASSERT_EQ(0, std::memcmp(orr.data(), rr.data(), sizeof(float) * size_t(block))) << "block " << blk;
                    for (int k = 0; k < 16; ++k)
                        ASSERT_EQ(ref.levels[0][k], vocoder->GetBank(0)->GetLevels()[k]) << k;
                }
            }
}

// ---- Vocoder: bands, remapping, mix ---------------------------------------------------------

// The frequency of the largest magnitude of a band-pass section, searched on a fine grid.
double PeakOf(const SVocoderBand& b, int rate)
{
    double best = 0, at = 0;
    // The grid rises by 0.05 percent a step, finer than the 0.2 percent tolerance of the test that
    // uses it.
    for (double hz = 20; hz < rate * 0.49; hz *= 1.0005)
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate), z2 = z1 * z1;
        const double m = std::abs((double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2) /
                                  (1.0 - double(b.a1) * z1 - double(b.a2) * z2));
        if (m > best)
        {
            best = m;
            at = hz;
        }
    }
    return at;
}

TEST_F(EqBankVocoderTest, VocoderBandCentresFollowTheShift)
{
    MakeInstance(48000);
    auto* vocoder = Make<CStereoVocoder>(kEffectVocoder);
    const struct
    {
        int32_t shift;
        double factor;
    } cases[] = {{0, 0.5}, {8192, 1.0}, {16256, std::pow(2.0, 8064.0 / 8192.0)}};
    for (const auto& c : cases)
    {
        CVocoderBandBank* bank = vocoder->GetBank(0);
        bank->DesignBands(4000, c.shift);
        // Bands 0 and 15 are left out, as a low-pass and a high-pass have no centre to find.
        for (int k = 1; k <= 14; ++k)
            EXPECT_NEAR(kVocoderBandFrequencies[k] * c.factor, PeakOf(bank->GetBand(k), Rate()),
                        kVocoderBandFrequencies[k] * c.factor * 0.002)
                << "band " << k << " shift " << c.shift;
    }
    EXPECT_NEAR(1.978, cases[2].factor, 0.001);
}

TEST_F(EqBankVocoderTest, ShiftedCentresStayBelowNyquistAtLowRates)
{
    MakeInstance(11025);
    auto* vocoder = Make<CStereoVocoder>(kEffectVocoder);
    CVocoderBandBank* bank = vocoder->GetBank(0);
    // The widest bands with the highest shift: the top centres would pass half the rate here
    // without the cap in the design.
    bank->DesignBands(0, 16256);
    for (int k = 0; k < 16; ++k)
    {
        // Both poles inside the unit circle: a2 > -1 and |a1| < 1 - a2 for 1 - a1 z^-1 - a2 z^-2.
        const SVocoderBand& b = bank->GetBand(k);
        EXPECT_LT(-b.a2, 1.0f) << k;
        EXPECT_LT(std::fabs(b.a1), 1.0f - b.a2) << k;
    }
    // Then runs the whole effect at this rate, since stable coefficients on paper say nothing
    // about the loop that uses them.
    Set("ci", 16256);
    Set("ea", 16256);
    const std::vector<float> in = MakeNoise(11025 * 2, 1.0f, 10);
    std::vector<float> ol, orr;
    Run(in, in, ol, orr, 64);
    for (float x : ol)
        ASSERT_LT(std::fabs(x), 100.0f);
}

// Energy of y in a band around hz, through a band-pass of a third of an octave (RBJ, double).
double BandEnergy(const std::vector<float>& y, double hz, int rate)
{
    // A quality of 4.3 is about a third of an octave. The energy is summed over the second half
    // only, once this filter and the vocoder have settled.
    const double w0 = 2 * kPi * hz / rate, alpha = std::sin(w0) / (2 * 4.3);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, e = 0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double out = b0 * y[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = y[i];
        y2 = y1;
        y1 = out;
        if (i > y.size() / 2)
            e += out * out;
    }
    return e;
}

TEST_F(EqBankVocoderTest, SineModulatorInBandKPutsTheCarrierIntoBandMapK)
{
    MakeInstance(48000);
    const int rate = 48000;
    const struct
    {
        int band, mapped;
    } cases[] = {{3, 11}, {10, 2}, {6, 6}, {12, 5}};
    for (const auto& c : cases)
    {
        // A new effect for each case, so the remapped band of the previous one is back at its
        // default.
        auto* vocoder = Make<CStereoVocoder>(kEffectVocoder);
        auto& n = *static_cast<CVocoderChunkInstance*>(Node());
        Set("cf", 12000);  // narrow bands
        Set("ea", 16256);
        Set(n.Map(c.band).GetId(), c.mapped << 7);
        CVocoderBandBank* bank = vocoder->GetBank(0);
        const int block = 256;
        const std::vector<float> sine = Sine(size_t(rate), kVocoderBandFrequencies[c.band], rate, 0.5);
        const std::vector<float> carrier = MakeNoise(size_t(rate), 0.5f, 11);
        std::vector<float> out(static_cast<size_t>(rate));
        for (size_t i = 0; i + size_t(block) <= sine.size(); i += size_t(block))
        {
            // Drives one bank directly, because the carrier and the modulator must be different
            // signals here. Both pointers move on with every block and must be set before the
            // call.
            bank->SetBlockSize(block);
            bank->SetModulator(sine.data() + i);
            bank->SetCarrier(carrier.data() + i);
            bank->Process(carrier.data() + i, out.data() + i);
        }
        const double mapped = BandEnergy(out, kVocoderBandFrequencies[c.mapped], rate);
        // Three bands away on either side is far enough for the neighbours' skirts to have fallen.
        // Positions off the list are skipped, as for 2 - 3.
        for (int other : {c.mapped - 3, c.mapped + 3})
        {
            if (other < 0 || other > 15)
                continue;
            EXPECT_GT(mapped, 10.0 * BandEnergy(out, kVocoderBandFrequencies[other], rate))
                << c.band << " -> " << c.mapped << " vs " << other;
        }
        // A band mapped to itself would be compared with its own energy, so it is left out.
        if (c.band != c.mapped)
        {
            EXPECT_GT(mapped, 10.0 * BandEnergy(out, kVocoderBandFrequencies[c.band], rate)) << c.band;
        }
    }
}

TEST_F(EqBankVocoderTest, VocoderModulatorComesFromTheSelectedSource)
{
    MakeInstance(48000);
    // Adds a layer next to the existing ones, so that the layer sources in the list have something
    // to point to.
    instance->AddLayer();
    instance->UpdateLayerTables();
    Make<CStereoVocoder>(kEffectVocoder);
    Set("ea", 16256);
    const std::vector<float> in = Sine(4096, 700.0, 48000, 0.5);
    const int block = instance->GetInternalBlockSize();
    // Own input: the carrier shapes itself; the host input, a silent layer and a source past the
    // list (silence) leave nothing but noise.
    for (int32_t source : {0, 1, 2, 3, 33, 34, 1000})
    {
        effect->ResetState(true);
        Set("cm", source << 7);
        std::vector<float> ol, orr;
        Run(in, in, ol, orr, block);
        double energy = 0;
        for (float x : ol)
            energy += double(x) * x;
        // The limits lie far apart: the input shaping itself gives real energy, while silence
        // leaves the tiny anti-denormal noise.
        if (source == 0)
            EXPECT_GT(energy, 1.0);
        else
            EXPECT_LT(energy, 1e-12) << source;
    }
}

TEST_F(EqBankVocoderTest, VocoderMixZeroGivesTheCarrierAndLevelsReachAPlainBuffer)
{
    MakeInstance(48000);
    auto* vocoder = Make<CStereoVocoder>(kEffectVocoder);
    Set("ea", 0);
    const std::vector<float> l = MakeNoise(4096, 0.8f, 12), r = Sine(4096, 700.0, 48000);
    std::vector<float> ol, orr;
    // At mix 0 the bands are multiplied by 0, and the difference left is the noise added by each
    // band, which must stay below 1e-15.
    Run(l, r, ol, orr, 128);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_NEAR(l[i], ol[i], 1e-15f) << i;
        ASSERT_NEAR(r[i], orr[i], 1e-15f) << i;
    }
    // A level output attached: the mean of both banks' band levels; a 700 Hz sine shows in band 6.
    float levels[16];
    // Meter values do not go below 0, so a -1 left over would show an entry that was not written.
    std::fill(std::begin(levels), std::end(levels), -1.0f);
    vocoder->SetLevelOutput(levels);
    Set("ea", 16256);
    Run(r, r, ol, orr, 128);
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ((vocoder->GetBank(0)->GetLevels()[k] + vocoder->GetBank(1)->GetLevels()[k]) * 0.5f, levels[k]);
    // Centres lie at 630 and 780 Hz on either side of the sine; the one at 630 is band 6.
    EXPECT_EQ(6, int(std::max_element(std::begin(levels), std::end(levels)) - std::begin(levels)));
    EXPECT_GT(levels[6], 0.5f);
    // Detached before the array goes out of scope. The run that follows shows that the effect also
    // plays without a level output.
    vocoder->SetLevelOutput(nullptr);
    Run(l, l, ol, orr, 128);
}

// ---- Every effect: robustness --------------------------------------------------------------------

TEST_F(EqBankVocoderTest, SilenceAndLoudNoiseWithCellsPastTheirEndsStayFiniteAndBounded)
{
    for (int type : {kEffectEQ, kEffectFilterBank, kEffectVocoder})
    {
        MakeInstance(48000);
        Make(type);
        CChunkInstance* node = Node();
        // Seeded by the effect type, so each effect gets its own repeatable mix of extreme cells.
        std::mt19937 rng{static_cast<unsigned>(type)};
        const int32_t extremes[] = {-1000000, -1, 0, 8192, 16256, 16384, 1 << 20, 0x7FFFFFFF, INT32_MIN};
        std::vector<float> in = MakeNoise(48000 * 10, 10.0f, 13), outL, outR;
        // The effect is not reset between rounds, so the filter states of one extreme setting are
        // carried into the next.
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 1; i < node->GetParameterCount(); ++i)
            {
                CParameter* p = node->GetParameter(i);
                p->SetPendingValue(extremes[rng() % 9]);
                p->ApplyPendingValue();
            }
            Run(in, in, outL, outR, 256);
            for (const std::vector<float>* v : {&outL, &outR})
                for (float x : *v)
                {
                    ASSERT_TRUE(std::isfinite(x)) << type << " round " << round;
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x));
                    ASSERT_LT(std::fabs(x), 1e6f);
                }
        }
        // Silence after loud noise lets the memories decay for ten seconds, which is when values
        // could sink into the subnormal range.
        std::vector<float> quiet(48000 * 10, 0.0f);
        Run(quiet, quiet, outL, outR, 128);
        for (float x : outL)
        {
            ASSERT_TRUE(std::isfinite(x)) << type;
            ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x)) << type;
        }
    }
}

TEST_F(EqBankVocoderTest, NaNAndInfiniteSourcesStayFiniteAndBounded)
{
    // The entry in the table of source pointers that this test replaces.
    constexpr int kSource = 1;
    float source = 0.0f;
    for (int type : {kEffectEQ, kEffectFilterBank, kEffectVocoder})
        for (float s : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(testing::Message() << "type " << type << " source " << s);
            MakeInstance(48000);
            ASSERT_NE(nullptr, Make(type));
            // Every band on, so every band's cells are read.
            for (int i = 0; i < Node()->GetParameterCount(); ++i)
                if (std::strlen(Node()->GetParameter(i)->GetId()) == 4 && Node()->GetParameter(i)->GetId()[2] == 't')
                    Set(Node()->GetParameter(i)->GetId(), ((i % 8) + 1) << 7);
            if (type == kEffectEQ)
            {
                Set("0t", 128);
                Set("5t", 128);
            }
            SModulationValues* values = instance->GetModulationValues(Node()->GetLayerIndex());
            ASSERT_NE(nullptr, values);
            float* const saved = values->values[kSource];
            // Points the source at a local variable, so writing to it changes what the effect
            // reads.
            values->values[kSource] = &source;
            for (int i = 0; i < Node()->GetParameterCount(); ++i)
                if (auto* m = dynamic_cast<CModulateableParameter*>(Node()->GetParameter(i)))
                    m->SetModulationBySource(16383, kSource, 0, 8, 0, 0, 0);
            source = s;
            std::vector<float> in = MakeNoise(48000 * 2, 10.0f, 14), outL, outR;
            Run(in, in, outL, outR, 256);
            // With the source back at 0, the quiet run shows whether a bad value stayed behind in
            // a filter memory.
            source = 0.0f;
            std::vector<float> quiet(48000, 0.0f), quietL, quietR;
            Run(quiet, quiet, quietL, quietR, 128);
            // Put back before the checks, because a failed assertion leaves the test at once and
            // the table would then point at a dead local variable.
            values->values[kSource] = saved;
            for (const std::vector<float>* v : {&outL, &outR, &quietL, &quietR})
                for (float x : *v)
                {
                    ASSERT_TRUE(std::isfinite(x));
                    ASSERT_NE(FP_SUBNORMAL, std::fpclassify(x));
                    ASSERT_LT(std::fabs(x), 1e6f);
                }
        }
}

// ---- Nodes ------------------------------------------------------------------------------------

TEST_F(EqBankVocoderTest, EarlierGenerationSourcesCopyTheirValuesAndSkipMissingImporters)
{
    MakeInstance(48000);
    const std::filesystem::path folder = testsupport::FreshTestFolder("metadata");
    // Loads copies of the installed metadata under the two earlier names, so the legacy nodes have
    // the current keys and each import is told apart by the name of its set.
    std::ifstream current(treetest::InstalledMetadata());
    std::string xml((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    for (const char* set : {"Velmora", "VelmoraOne"})
    {
        const std::string path = (folder / (std::string(set) + ".xml")).string();
        std::ofstream(path) << xml;
        ASSERT_TRUE(LoadParameterMetadata(path.c_str(), nullptr, set)) << set;
    }
    struct SCase
    {
        int type;
        const char* chunk;
        const char* set;
        bool accepted;
        std::vector<std::pair<const char*, int32_t>> copied;  // key, legacy value, then what the node holds
        int32_t bypass;                                        // from a legacy bypass of 1
        std::vector<std::pair<const char*, int32_t>> set_;     // keys the import sets itself
    } cases[] = {
        {kEffectEQ, "EQ", "Velmora", true, {{"1t", 128}, {"4t", 256}, {"5t", 128}, {"5s", 2 << 7}, {"0t", 128}, {"0s", 1 << 7}}, 128, {}},
        {kEffectEQ, "EQ", "VelmoraOne", true, {{"1t", 128}, {"5s", 2 << 7}, {"0s", 1 << 7}}, 128, {}},
        {kEffectFilterBank, "FilterBank", "Velmora", true, {{"bo", 128}, {"ac", 128}, {"b3tp", 4 << 7}, {"b8rv", 777}}, 128, {}},
        {kEffectFilterBank, "FilterBank", "VelmoraOne", false, {}, 0, {}},
        {kEffectVocoder, "Vocoder", "Velmora", true, {{"cm", 1 << 7}, {"cc", 300}, {"3v", 1234}, {"7m", 2 << 7}}, 128, {}},
        {kEffectVocoder, "Vocoder", "VelmoraOne", true, {{"cm", 1 << 7}, {"cc", 300}, {"Fv", 999}}, 1, {{"7m", 7 << 7}, {"Fm", 15 << 7}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.chunk << " " << c.set);
        Make(c.type);
        CChunkInstance* node = Node();
        // Cleared first, so the straight map expected after the "VelmoraOne" import must have been
        // written by it and cannot be the default. "7m" is then 7 and "Fm" 15.
        if (c.type == kEffectVocoder)
            for (int b = 0; b < 16; ++b)
                static_cast<CVocoderChunkInstance*>(node)->Map(b).SetPendingValue(0);
        CParameterChunk* d = GetParameterMetadata(c.set)->FindChunk(c.chunk);
        ASSERT_NE(nullptr, d);
        // Created without a parent, so no importer is there to receive renames and the copy has to
        // cope with that.
        CChunkInstance* legacy = d->CreateInstance(nullptr, "fx", c.chunk, c.chunk, 0, 0, nullptr);
        ASSERT_NE(nullptr, legacy);
        EXPECT_EQ(node->GetParameterCount() - 1, legacy->GetParameterCount()) << "no ui";
        for (auto [key, value] : c.copied)
            legacy->FindParameter(key)->SetPendingValue(value);
        // A bypass of 1 becomes 128 on the imports that convert it. The vocoder from "VelmoraOne"
        // is expected to keep the 1.
        legacy->FindParameter("bp")->SetPendingValue(1);
        EXPECT_EQ(c.accepted, node->CopyFrom(legacy));
        if (c.accepted)
        {
            for (auto [key, value] : c.copied)
                EXPECT_EQ(value, node->FindParameter(key)->GetPendingValue()) << key;
            EXPECT_EQ(c.bypass, node->FindParameter("bp")->GetPendingValue());
            for (auto [key, value] : c.set_)
                EXPECT_EQ(value, node->FindParameter(key)->GetPendingValue()) << key;
        }
        legacy->Release();
    }
    // A source of another chunk type must be refused, even from a set that is otherwise accepted.
    Make(kEffectVocoder);
    CChunkInstance* other =
        GetParameterMetadata("Velmora")->FindChunk("EQ")->CreateInstance(nullptr, "c", "C", "C", 0, 0, nullptr);
    EXPECT_FALSE(Node()->CopyFrom(other));
    other->Release();
}

// ---- Racks ------------------------------------------------------------------------------------

TEST_F(EqBankVocoderTest, ThousandRackBlocksWithChangesAllocateNothing)
{
    MakeInstance(48000, 1);
    auto* node = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    const int types[] = {kEffectEQ, kEffectFilterBank, kEffectVocoder};
    for (int slot = 0; slot < 3; ++slot)
    {
        // Multiplying by 128 is the slot's raw form of an effect kind, the same as a shift by 7.
        node->GetSlot(slot)->SetIntValue(types[slot] * 128);
        ASSERT_NE(nullptr, node->GetSlot(slot)->GetEffect()) << slot;
    }
    rack->SetSampleRate(48000);
    rack->Restart(true);
    ASSERT_EQ(3, rack->GetActiveCount());
    auto nodeOf = [&](int slot) { return static_cast<CEffect*>(node->GetSlot(slot)->GetEffect())->GetChunkInstance(); };
    CChunkInstance* eq = nodeOf(0);
    CChunkInstance* bank = nodeOf(1);
    CChunkInstance* vocoder = nodeOf(2);
    Set(eq, "0t", 128);
    Set(eq, "5t", 128);
    for (int b = 0; b < 8; ++b)
        Set(bank, CFilterBankChunkInstance::kFirstBand + 5 * b, ((b % 8) + 1) << 7);
    std::vector<float> inL = MakeNoise(512, 1.0f, 15), inR = MakeNoise(512, 1.0f, 16), outL(512), outR(512);
    // Counting starts after the rack is filled and restarted, since building effects is allowed to
    // allocate.
    SetAllocationCounting(true);
    ResetAllocationCount();
    for (int block = 0; block < 1000; ++block)
    {
        if (block == 500)
        {
            // The block process switches oversampling: the instance first, then the racks.
            SetAllocationCounting(false);
            // The plugin's own change of rate is not counted. The rack's change on the line after
            // it is, so the effects must already hold memory for the higher rate.
            instance->SetSampleRate(48000, 2);
            SetAllocationCounting(true);
            rack->SetSampleRate(96000);
        }
        // Even lengths from 2 to 256 in the first half, then fixed blocks of 512, the full length
        // of the buffers.
        const int frames = block < 500 ? 2 * (1 + (block * 53) % 128) : 512;
        Set(eq, "0f", (block * 131) % 16256);
        Set(eq, "0s", (block % 4) << 7);
        Set(eq, "2g", (block * 37) % 16256);
        Set(bank, "cf", (block * 97) % 16256);
        // Values 0 and 9 lie outside the playing types, so the band is also switched off and on
        // again while counting.
        Set(bank, "b2tp", (block % 10) << 7);
        // Bypassed for 5 blocks in every 50, to cover leaving and entering the rack's active list.
        Set(bank, "bp", block % 50 < 5 ? 128 : 0);
        Set(vocoder, "cm", (block % 5) << 7);
        Set(vocoder, "ci", (block * 211) % 16256);
        Set(vocoder, "3m", (block % 16) << 7);
        rack->UpdateEffectList();
        rack->Process(inL.data(), inR.data(), outL.data(), outR.data(), frames);
    }
    SetAllocationCounting(false);
    EXPECT_EQ(0, GetAllocationCount());
    EXPECT_EQ(96000, static_cast<CEffect*>(node->GetSlot(1)->GetEffect())->GetSampleRate());
    for (float x : outL)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(EqBankVocoderTest, RacksHoldingTheEffectsSaveReloadAndSaveTheSameBytes)
{
    MakeInstance(48000);
    auto* bus = static_cast<CEffectRackChunkInstance*>(root->GetFxBus(0));
    // The equaliser appears twice, so a save that mixes up two nodes of the same kind would show.
    const int types[] = {kEffectVocoder, kEffectEQ, kEffectFilterBank, kEffectEQ};
    for (int slot = 0; slot < 4; ++slot)
        bus->GetSlot(slot)->SetIntValue(types[slot] * 128);
    // Looks the node up through the slot on each call, because loading may replace the effects.
    auto nodeOf = [&](int slot) { return static_cast<CEffect*>(bus->GetSlot(slot)->GetEffect())->GetChunkInstance(); };
    for (int slot = 0; slot < 4; ++slot)
        for (int p = 1; p < nodeOf(slot)->GetParameterCount(); ++p)
            Set(nodeOf(slot), nodeOf(slot)->GetParameter(p)->GetId(), (977 * p + 131 * slot) % 16256);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    // Changes one cell after saving, so the value checked below can only come from the load.
    Set(nodeOf(1), "2g", 1);
    ASSERT_EQ(0, Load(first));
    for (int slot = 0; slot < 4; ++slot)
        ASSERT_NE(nullptr, bus->GetSlot(slot)->GetEffect()) << slot;
    EXPECT_EQ(CT_VOCODER, nodeOf(0)->GetChunkType());
    EXPECT_EQ(CT_FILTER_BANK, nodeOf(2)->GetChunkType());
    // "2g" is parameter 8 of the equaliser in slot 1, so the value written above was 977 * 8 + 131
    // = 7947.
    EXPECT_EQ((977 * 8 + 131) % 16256, nodeOf(1)->FindParameter("2g")->GetValue());
    EXPECT_EQ(first, Save());

    // Damaged copies of the chunk: an error or a load, never a crash; the rack keeps playing.
    std::mt19937 rng(28);
    std::vector<float> in(128, 0.25f), l(128), r(128);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> bytes = first;
        // Flips one to eight single bits at random places, and every tenth copy is also cut short.
        // The seed is fixed, so a failing round can be repeated.
        const int flips = 1 + int(rng() % 8);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        if (round % 10 == 0)
            bytes.resize(rng() % bytes.size());
        // The result is ignored on purpose, since a flipped bit may or may not make the chunk
        // unreadable. What counts is that the rack can still be updated and played afterwards.
        Load(bytes);
        rack->UpdateEffectList();
        rack->Process(in.data(), in.data(), l.data(), r.data(), 128);
        for (float x : l)
            ASSERT_TRUE(std::isfinite(x));
    }
}
}  // namespace
