// The response views against an analog evaluation of each model's sections at the bilinear
// frequency warp, in double precision, and the examples of each model; the grid, the axis grid
// lines, drags and the narrow, wide and unbound cases.
#include "gui/displays/ResponseViews.h"
#include "gui/displays/tests/DisplaysTestSupport.h"

#include "dsp/Biquad.h"
#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/Converters.h"
#include "dsp/SampleRateTables.h"
#include "engine/EngineResources.h"
#include "engine/MidiSynthEngine.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/MasterEditor.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/FilterResponse.h"
#include "modules/effects/EQ4Effect.h"

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

using namespace displaystest;

namespace
{
using C = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// ---- The analog reference: each section as its s-domain prototype at s = j tan(pi f / 2) / tan(pi fc / 2).

C S(double f, double fc)
{
    return C(0.0, std::tan(kPi * f / 2.0) / std::tan(kPi * fc / 2.0));
}
C Den(C s, double q) { return s * s + s / q + 1.0; }
C LP2(double f, double fc, double q, double g) { const C s = S(f, fc); return g / Den(s, q); }
C HP2(double f, double fc, double q, double g) { const C s = S(f, fc); return g * s * s / Den(s, q); }
C BP2(double f, double fc, double q, double g) { const C s = S(f, fc); return g * (s / q) / Den(s, q); }
C N2(double f, double fc, double q, double g) { const C s = S(f, fc); return g * (s * s + 1.0) / Den(s, q); }
C LP1(double f, double fc, double g) { const C s = S(f, fc); return g / (s + 1.0); }
C HP1(double f, double fc, double g) { const C s = S(f, fc); return g * s / (s + 1.0); }
C AP1(double f, double fc) { const C s = S(f, fc); return (1.0 - s) / (1.0 + s); }
// The low-pass, band-pass, high-pass crossfade at the section's 15-bit position.
C Morph(double p, double f, double fc, double q, double g)
{
    const C s = S(f, fc);
    const int r = int(float(p) * 32767.0f);
    const int i = std::clamp(r >> 14, 0, 1);
    const double c = double(r & 0x3FFF) / 16384.0;
    const C n[3] = {1.0, s / q, s * s};
    return g * ((1.0 - c) * n[i] + c * n[i + 1]) / Den(s, q);
}
double Db(double m) { return 20.0 * std::log10(std::max(m, 0.00001)); }

// The engine's tables at their default settings, from their definitions.
double Q(int k)
{
    const SRateTableSettings& s = GetSampleRateTables()->settings;
    return s.minResonance * std::pow(double(s.maxResonance) / s.minResonance, k / 127.0);
}
double SQ(int k) { return std::sqrt(Q(k)); }
double G(int k) { return 1.0 / (1.0 + 5.0 * k / 127.0); }

struct SInputs
{
    int model = 0, type = 0, slope = 0;
    bool boost = false;
    double u[17] = {};
};

// The filter view's response at frequency f of a grid of n points (grid given).
double FilterReference(const SInputs& in, double f, const std::vector<float>& grid)
{
    const int n = int(grid.size());
    auto F = [&](double v) { return double(grid[size_t(int(float(v) * float(n - 1)))]); };
    const double* u = in.u;
    const int k = int(float(u[2]) * 127.0f);
    const double f0 = F(u[0]), f1 = F(u[1]);
    const double g = 2.0 * u[3];
    const double d = in.boost ? 1.0 : G(k);
    const int t = in.type, s = in.slope;
    auto lp4 = [&](bool high) {
        return high ? HP2(f, f0, SQ(k), 1) * HP2(f, f0, SQ(k), g * d) : LP2(f, f0, SQ(k), 1) * LP2(f, f0, SQ(k), g * d);
    };
    auto squared = [](C h) { return Db(std::norm(h)); };
    auto va = [&](double fc, double kf, const float* w) {
        const C l = LP1(f, fc, 1.0);
        const C l2 = l * l, l4 = l2 * l2;
        const C taps = double(w[0]) + double(w[1]) * l + double(w[2]) * l2 + double(w[3]) * l2 * l + double(w[4]) * l4;
        return taps / (1.0 + kf * std::polar(1.0, -kPi * f) * l4);
    };
    switch (in.model)
    {
    case 0:
        switch (t)
        {
        case 0: return Db(std::abs(s == 1 ? LP2(f, f0, Q(k), g * d) : lp4(false)));
        case 1: return Db(std::abs(s == 1 ? HP2(f, f0, Q(k), g * d) : lp4(true)));
        case 2: return s == 1 ? Db(std::abs(BP2(f, f0, Q(k), g))) : squared(BP2(f, f0, Q(k), g));
        case 3: return s == 1 ? Db(std::abs(N2(f, f0, Q(k), g))) : squared(N2(f, f0, Q(k), g));
        case 4:
        case 5:
        case 6:
        {
            auto section = [&](double gain) {
                return t == 4 ? LP2(f, f0, Q(k), gain) : t == 5 ? HP2(f, f0, Q(k), gain) : BP2(f, f0, Q(k), gain);
            };
            const double gain = t == 6 ? g - 1.0 : (g - 1.0) * G(k);
            return Db(std::abs(s == 1 ? 1.0 + section(gain) : 1.0 + section(1.0) * section(gain)));
        }
        case 7: return Db(std::abs(Morph(u[6], f, f0, Q(k), g * d)));
        case 8:
        {
            const C a = Morph(u[6], f, f0, SQ(k), 2.0 * u[8]);
            const C b = Morph(u[11], f, f1, SQ(k), 2.0 - 2.0 * u[8]);
            return Db(std::abs(u[7] * a * b + (1.0 - u[7]) * (a + b)) * g * d);
        }
        }
        break;
    case 1:
    {
        const double R = 5.0 * k / 127.0;
        float w[5], w2[5];
        if (t != 8)
        {
            const double r = std::min(R, 4.99);
            const double kf = GetVirtualAnalogFeedbackCorrection(int(float(u[0]) * 126.0f)) * r;
            ComputeFilterModeMix(float(in.boost ? u[3] * (1.0 + r) : u[3]), float(u[9]), float(u[6]), uint32_t(t), w);
            return Db(std::abs(va(f0, kf, w)));
        }
        const double kA = GetVirtualAnalogFeedbackCorrection(int(float(u[0]) * 126.0f)) * R;
        const double kB = GetVirtualAnalogFeedbackCorrection(int(float(u[1]) * 126.0f)) * R;
        ComputeFilterModeMix(float(2.0 * u[8] * u[3]), float(u[9]), float(u[6]), 7, w);
        ComputeFilterModeMix(float((2.0 - 2.0 * u[8]) * u[3]), float(u[10]), float(u[11]), 7, w2);
        const C a = va(f0, kA, w), b = va(f1, kB, w2);
        return Db(std::abs(u[7] * a * b + (1.0 - u[7]) * (a + b)));
    }
    case 2:
        if (s == 1)
            switch (t)
            {
            case 0: return Db(std::abs(LP2(f, f0, Q(k), g * (in.boost ? 1.0 : 1.0 / (1.0 + 4.0 * u[2])))));
            case 1: return Db(std::abs(HP2(f, f0, Q(k), g)));
            case 2: return squared(BP2(f, f0, Q(k), g));
            case 3: return squared(N2(f, f0, Q(k), g));
            }
        else
            switch (t)
            {
            case 0: return Db(std::abs(lp4(false)));
            case 1: return Db(std::abs(lp4(true)));
            case 2: return Db(std::abs(BP2(f, f0, Q(k), g)));
            case 3: return Db(std::abs(N2(f, f0, Q(k), g)));
            }
        break;
    case 3: return Db(std::abs(lp4(false)));
    case 4:
        switch (t)
        {
        case 0: return Db(std::abs(LP2(f, f0, Q(k), g)));
        case 1: return Db(std::abs(HP2(f, f0, Q(k), g)));
        case 2: return Db(std::abs(BP2(f, f0, Q(k), g)));
        case 3: return Db(std::abs(N2(f, f0, Q(k), g)));
        case 4: return Db(std::abs(LP2(f, f0, Q(k), (1.0 - u[6]) * g) + HP2(f, f0, Q(k), u[6] * g)));
        }
        break;
    case 5: return Db(std::abs(t == 0 ? LP2(f, f0, Q(k), g) : HP2(f, f0, Q(k), g)));
    case 6:
    {
        const double fb = 0.997 * (1.0 - std::pow(0.9470610000772238, k));
        const double wet = g * u[13], dry = g * (1.0 - u[13]);
        const C z = std::polar(1.0, -2.0 * kPi * f / f0);
        const C h = t == 0 ? dry + wet / (1.0 - fb * z) : dry + wet * z / (1.0 - fb * z);
        return 20.0 * std::log10(std::clamp(std::abs(h), 0.00001, 10.0));
    }
    case 8:
    {
        const int S = 4 * (s + 1);
        const double b = n * u[0];
        const double sp = n * u[14] * (S == 4 ? 12.0 / 127.0 : 1.0);
        C P = 1.0, A0 = 1.0;
        for (int i = 0; i < S; ++i)
        {
            const C a = AP1(f, grid[size_t(std::min(n - 1, int(float(b) + float(i) * float(sp))))]);
            if (i == 0)
                A0 = a;
            else
                P *= a;
        }
        const double fb = (u[2] - 0.5) * -1.96;
        return Db(std::abs((1.0 - u[13]) + u[13] * A0 * P / (1.0 + fb * std::polar(1.0, -f) * P)));
    }
    }
    return 1e9;
}

// ---- The slow forms of the formant and phaser models: every section evaluated on its own through
// the section's complex response, as the response was first drawn, to be matched bit for bit.

float SlowDb(std::complex<double> h)
{
    float m = float(std::abs(h));
    if (double(m) < 1.0000000000000001e-05)
        m = 9.99999975e-06f;
    return float(20.0 * std::log10(double(m)));
}
std::complex<double> SlowSection(const CBiquadFilter& f, float x)
{
    float h[2];
    f.GetComplexResponse(h, x);
    return {h[0], h[1]};
}
float SlowLimited(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

std::vector<float> SlowFormant(const SFilterResponseInputs& in, const std::vector<float>& X, CMidiSynthEngine* engine)
{
    const int count = engine->GetFormantCount();
    auto vowel = [&](float i) {
        return engine->GetFormantDefinition(std::isfinite(i) ? int(std::clamp(i, 0.0f, float(count - 1))) : 0);
    };
    const SFormantDefinition* A = vowel(in.u[15]);
    const SFormantDefinition* B = vowel(in.u[16]);
    const int r = int(SlowLimited(in.u[2]) * 127.0f);
    const float l = SlowLimited(in.u[13]);
    const float spread = ExpOneToTwoCurve[int(SlowLimited(in.u[14]) * 127.0f)];
    const float shift = in.editor ? (SlowLimited(in.u[0]) - 0.5f) * 1536.0f
                                  : 1536.0f * (SlowLimited(in.u[0]) * kParameterFullScaleFloat - 8192.0f) / 8192.0f;
    const float h = 4.0f * SlowLimited(in.u[3]) * ExpOneToTwoCurve[r];
    const float e = ExpOneToFourCurve[r];
    CBiquadFilter bands[5];
    for (int k = 0; k < 5; ++k)
    {
        const float gain = std::pow(10.0f, ((1.0f - l) * A->gainDb[k] + l * B->gainDb[k]) * 0.05f) * h;
        const float p = (1.0f - l) * (spread * A->relativePitch[k] + A->basePitch) +
                        l * (spread * B->relativePitch[k] + B->basePitch) + shift;
        const float N = ((1.0f - l) * A->q[k] + l * B->q[k]) * e;
        const float position = std::clamp((p >= 0.0f ? std::min(p, 8193.0f) : 0.0f) - 1.0f, 0.0f, 8190.0f);
        if (in.editor && in.tangents)
        {
            const int f = int(position);
            const float K = in.tangents[f] + (in.tangents[f + 1] - in.tangents[f]) * (position - float(f));
            const float den = K * K * N + N + K;
            CBiquadFilter& b = bands[k];
            b.order = 2;
            b.b0 = K * gain / den;
            b.b1 = 0.0f;
            b.b2 = -b.b0;
            b.a1 = 2.0f * N * (1.0f - K * K) / den;
            b.a2 = (K - N - K * K * N) / den;
        }
        else
        {
            const double hz = 12.303916502879625 * std::pow(2.0, double(position) / 768.0);
            bands[k].SetSecondOrder(kBiquadBandPass, float(std::tan(2.4e-05 * hz)), N, gain);
        }
    }
    std::vector<float> out(X.size());
    for (size_t i = 0; i < X.size(); ++i)
    {
        std::complex<double> sum = 0.0;
        for (const CBiquadFilter& band : bands)
            sum += SlowSection(band, X[i]);
        out[i] = SlowDb(sum);
    }
    return out;
}

std::vector<float> SlowPhaser(const SFilterResponseInputs& in, const std::vector<float>& X)
{
    const int n = int(X.size()), stages = 4 * (in.slope + 1);
    const double mix = SlowLimited(in.u[13]);
    const double feedback = (SlowLimited(in.u[2]) - 0.5) * -1.96;
    const float base = SlowLimited(in.u[0]) * float(n);
    float spacing = SlowLimited(in.u[14]) * float(n);
    if (in.editor && stages == 4)
        spacing *= 0.09448818897637795f;
    CBiquadFilter stage[16];
    for (int j = 0; j < stages; ++j)
        stage[j].SetFirstOrder(kBiquadAllPass, X[size_t(std::min(n - 1, int(float(j) * spacing + base)))], 1.0f);
    std::vector<float> out(X.size());
    for (int i = 0; i < n; ++i)
    {
        const float x = X[size_t(i)];
        std::complex<double> P = 1.0;
        for (int j = 1; j < stages; ++j)
            P *= SlowSection(stage[j], x);
        const std::complex<double> loop =
            1.0 + feedback * std::complex<double>(std::cos(double(x)), -std::sin(double(x))) * P;
        out[size_t(i)] = SlowDb((1.0 - mix) + mix * SlowSection(stage[0], x) * P / loop);
    }
    return out;
}

// The positions of the keys each model binds, from the node's parameter table.
const char* const kFilterKeys[9][17] = {
    {"cf", "c2", "re", "gn", "ft", "fs", "t1", "fp", "fm", "", "", "t2", "bo", "", "", "", ""},
    {"cf", "c2", "re", "gn", "ft", "fs", "t1", "fp", "fm", "s1", "s2", "t2", "bo", "", "", "", ""},
    {"cf", "", "re", "gn", "ft", "fs", "", "", "", "", "", "", "bo", "", "", "", ""},
    {"cf", "", "re", "gn", "ft", "fs", "", "", "", "", "", "", "bo", "", "", "", ""},
    {"cf", "", "re", "gn", "ft", "fs", "t1", "", "", "", "", "", "", "", "", "", ""},
    {"cf", "", "re", "gn", "ft", "fs", "", "", "", "", "", "", "", "", "", "", ""},
    {"cf", "", "re", "gn", "ft", "", "", "", "", "", "", "", "", "fm", "", "", ""},
    {"cf", "", "re", "gn", "", "", "", "", "", "", "", "", "", "fi", "sp", "f1", "f2"},
    {"cf", "", "re", "gn", "ft", "fs", "", "", "", "", "", "", "", "fm", "sp", "", ""},
};

class ResponseViewsTest : public DisplaysTest
{
protected:
    // A view of kind View on node with the given positions bound, inside a frame.
    template <class View>
    View* Make(CChunkInstance* node, const std::vector<int>& positions, CRect rect = CRect(0, 0, 300, 120),
               SFrequencyDisplaySettings settings = FrequencySettings())
    {
        std::vector<CParameter*> parameters = Bind(node, positions);
        auto* view = new View(rect, node ? EditorOf(node) : nullptr, nullptr, FrequencyPalette(), settings, false,
                              parameters.data(), int(parameters.size()), Preset(), node, 0, nullptr, nullptr, nullptr);
        frame.frame->addView(view);
        view->Init();
        return view;
    }
    CFilterSpectrumView* MakeFilter(CChunkInstance* node, CRect rect = CRect(0, 0, 300, 120))
    {
        const int model = std::max(0, FilterModelOfChunkType(node ? node->GetChunkType() : -1));
        std::vector<int> positions;
        for (int i = 0; i < kFilterViewInputs; ++i)
            positions.push_back(node && FilterModelOfChunkType(node->GetChunkType()) >= 0 ? FilterViewParameterIndex(model, i) : -1);
        return Make<CFilterSpectrumView>(node, positions, rect);
    }
    void CloseViews() override { Close(frame); }
    SOffscreenFrame frame {CRect(0, 0, 1600, 400)};
};

void ExpectGrid(const CBaseFrequencyDisplay* view, int n)
{
    ASSERT_EQ(view->GetPointCount(), n);
    const double K = std::pow(kFrequencyGridSpan, 1.0 / n);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(view->GetFrequencies()[i], 0.0002990723641290504 * std::pow(K, i),
                    1e-6 * view->GetFrequencies()[i]);
}
}  // namespace

TEST_F(ResponseViewsTest, TheGridSpansTenAndTwoThirdsOctavesAtTwoPointsAPixel)
{
    auto* view = Make<CChorusSpectrumView>(AddEffect(8), {3, 10, 5}, CRect(0, 0, 302, 100));
    // Line width 1 each side: a 300-pixel graph.
    ExpectGrid(view, 600);
    EXPECT_FLOAT_EQ(view->GetFrequencies()[0], 0.0002990723641290504f);
    view->setViewSize(CRect(0, 0, 102, 100));
    ExpectGrid(view, 200);
}

TEST_F(ResponseViewsTest, EachFilterModelTypeAndSlopeFollowsItsSectionsWithinAHundredthOfADecibel)
{
    // model (chunk type), type, slope, boost; inputs set below.
    const struct
    {
        int chunkType, type, slope;
        bool boost;
    } cases[] = {
        {19, 0, 1, false}, {19, 0, 0, false}, {19, 0, 1, true}, {19, 1, 1, false}, {19, 1, 0, true},
        {19, 2, 1, false}, {19, 2, 0, false}, {19, 3, 1, false}, {19, 3, 0, false}, {19, 4, 1, false},
        {19, 4, 0, false}, {19, 5, 1, false}, {19, 5, 0, false}, {19, 6, 1, false}, {19, 6, 0, false},
        {19, 7, 0, false}, {19, 8, 0, false}, {20, 0, 0, false}, {20, 3, 0, true},  {20, 8, 0, false},
        {21, 0, 1, false}, {21, 1, 1, false}, {21, 2, 1, false}, {21, 3, 1, false}, {21, 0, 0, false},
        {21, 1, 0, false}, {21, 2, 0, false}, {21, 3, 0, false}, {22, 2, 1, false}, {23, 0, 0, false},
        {23, 1, 0, false}, {23, 2, 0, false}, {23, 3, 0, false}, {23, 4, 0, false}, {24, 0, 0, false},
        {24, 1, 0, false}, {25, 0, 0, false}, {25, 1, 0, false}, {27, 0, 0, false}, {27, 0, 1, false},
        {27, 0, 2, false}, {27, 0, 3, false},
    };
    const double values[17] = {0.62, 0.75, 0.3, 0.55, 0, 0, 0.3, 0.4, 0.35, 0.6, 0.2, 0.7, 0, 0.6, 0.4, 0, 0};
    for (const auto& c : cases)
    {
        CChunkInstance* node = AddModule(c.chunkType);
        ASSERT_NE(node, nullptr) << c.chunkType;
        const int model = c.chunkType - 19;
        SInputs in;
        in.model = model;
        in.type = c.type;
        in.slope = c.slope;
        in.boost = c.boost;
        for (int i = 0; i < 17; ++i)
        {
            const char* key = kFilterKeys[model][i];
            if (!*key)
                continue;
            CParameter* p = node->FindParameter(key);
            ASSERT_NE(p, nullptr) << key;
            const double v = i == 4 ? c.type : i == 5 ? c.slope : i == 12 ? (c.boost ? 1.0 : 0.0) : values[i];
            if (i == 12)
                p->SetValue(c.boost ? 1.0f : 0.0f, false, true);
            else
                p->SetValue(float(v), false, true);
            in.u[i] = double(p->GetScaledValue());
        }
        auto* view = MakeFilter(node);
        view->ComputeResponse(false);
        const std::vector<float> grid(view->GetFrequencies(), view->GetFrequencies() + view->GetPointCount());
        int compared = 0;
        for (int j = 0; j < view->GetPointCount(); ++j)
        {
            const double expected = FilterReference(in, grid[size_t(j)], grid);
            // Deep notches and stop bands are the float sections' rounding, not their form.
            if (expected < -40.0)
                continue;
            ++compared;
            ASSERT_NEAR(view->GetResponse()[j], expected, 0.01)
                << "chunk " << c.chunkType << " type " << c.type << " slope " << c.slope << " point " << j;
        }
        EXPECT_GT(compared, view->GetPointCount() / 4) << c.chunkType << " " << c.type;
        frame.frame->removeView(view);
    }
}

TEST_F(ResponseViewsTest, TheFilterExamplesHold)
{
    CChunkInstance* digital = AddModule(CT_DIGITAL_FILTER);
    auto response = [&](CChunkInstance* node, std::initializer_list<std::pair<const char*, float>> settings) {
        for (const auto& [key, v] : settings)
            Set(node, key, v);
        auto* view = MakeFilter(node);
        view->ComputeResponse(false);
        std::vector<float> r(view->GetResponse(), view->GetResponse() + view->GetPointCount());
        frame.frame->removeView(view);
        return r;
    };
    // Type 4 at gain 0.5 is 1 + 0 x H: flat.
    for (float db : response(digital, {{"ft", 4}, {"fs", 1}, {"gn", 0.5f}}))
        ASSERT_NEAR(db, 0.0f, 1e-4f);
    // Resonance step 127: the passband at 2 x gain without boost scaled by 1/6, with it not.
    const float passband = float(20.0 * std::log10(2.0 * 0.5));
    EXPECT_NEAR(response(digital, {{"ft", 0}, {"fs", 1}, {"re", 1.0f}, {"bo", 0}, {"cf", 0.8f}})[0],
                passband + 20.0 * std::log10(1.0 / 6.0), 0.01);
    EXPECT_NEAR(response(digital, {{"bo", 1}})[0], passband, 0.01);
    CChunkInstance* ladder = AddModule(CT_LADDER_FILTER);
    EXPECT_NEAR(response(ladder, {{"ft", 0}, {"fs", 1}, {"re", 1.0f}, {"bo", 0}, {"cf", 0.8f}, {"gn", 0.5f}})[0],
                passband + 20.0 * std::log10(1.0 / 5.0), 0.01);
    // No filter node: nothing bound, the four-pole low-pass of gain 0.
    auto* none = MakeFilter(AddModule(CT_BASIC_OSCILLATOR));
    none->ComputeResponse(false);
    for (int j = 0; j < none->GetPointCount(); ++j)
        ASSERT_FLOAT_EQ(none->GetResponse()[j], -100.0f);
    // Comb teeth: where f is a multiple of fc the delay line is in phase.
    CChunkInstance* comb = AddModule(CT_COMB_FILTER);
    const auto teeth = response(comb, {{"ft", 0}, {"cf", 0.2f}, {"re", 0.9f}, {"fm", 1.0f}, {"gn", 0.5f}});
    auto* combView = MakeFilter(comb);
    const float* grid = combView->GetFrequencies();
    const int n = combView->GetPointCount();
    const float fc = grid[int(0.2f * float(n - 1))];
    int peaks = 0;
    for (int j = 1; j + 1 < n; ++j)
        if (teeth[size_t(j)] > teeth[size_t(j - 1)] && teeth[size_t(j)] >= teeth[size_t(j + 1)] && teeth[size_t(j)] > 6)
        {
            const double multiple = grid[j] / fc;
            EXPECT_NEAR(multiple, std::round(multiple), 0.02 * std::round(multiple) + 0.02) << j;
            ++peaks;
        }
    EXPECT_GT(peaks, 3);
    // Comb without wet signal: flat at 20 log10(2 x gain); gain 0: -100 dB.
    for (float db : response(comb, {{"fm", 0.0f}, {"gn", 0.25f}}))
        ASSERT_NEAR(db, 20.0 * std::log10(0.5), 1e-4);
    for (float db : response(comb, {{"gn", 0.0f}}))
        ASSERT_NEAR(db, -100.0f, 1e-4);
}

TEST_F(ResponseViewsTest, TheVirtualAnalogFeedbackCorrectionPassesThroughItsElevenRows)
{
    const struct
    {
        int step;
        double value;
    } rows[] = {{0, 1.0092711},  {10, 0.9683079}, {24, 0.8736442}, {30, 0.8698443}, {63, 0.8558908}, {67, 0.8522609},
                {90, 0.8059543}, {100, 0.7618547}, {110, 0.6988495}, {113, 0.6748168}, {126, 0.5402708}};
    for (const auto& r : rows)
        EXPECT_NEAR(GetVirtualAnalogFeedbackCorrection(r.step), r.value, 1e-6) << r.step;
    for (int i = 1; i <= 126; ++i)
        EXPECT_LT(GetVirtualAnalogFeedbackCorrection(i), GetVirtualAnalogFeedbackCorrection(i - 1)) << i;
    // At full resonance the single core feeds back 4.99 x Tc, the dual core 5 x Tc: measured by the
    // dip the loop gain puts at the Nyquist end of a four-pole low-pass.
    CChunkInstance* va = AddModule(CT_VANALOG_FILTER);
    Set(va, "re", 1.0f);
    Set(va, "cf", 0.5f);
    Set(va, "ft", 0.0f);
    auto* single = MakeFilter(va);
    single->ComputeResponse(false);
    SInputs in;
    in.model = 1;
    in.u[0] = va->FindParameter("cf")->GetScaledValue();
    in.u[2] = 1.0;
    in.u[3] = va->FindParameter("gn")->GetScaledValue();
    in.u[6] = va->FindParameter("t1")->GetScaledValue();
    in.u[9] = va->FindParameter("s1")->GetScaledValue();
    const std::vector<float> grid(single->GetFrequencies(), single->GetFrequencies() + single->GetPointCount());
    const int peak = int(0.5f * float(grid.size() - 1));
    EXPECT_NEAR(single->GetResponse()[peak], FilterReference(in, grid[size_t(peak)], grid), 0.01);
}

TEST_F(ResponseViewsTest, FormantSetsAreLimitedToTheEngineListAndTheShiftIsAnOctaveEachWay)
{
    ASSERT_NE(engine, nullptr);
    const int count = engine->GetFormantCount();
    ASSERT_GT(count, 1);
    CChunkInstance* formant = AddModule(CT_FORMANT_FILTER);
    auto* view = MakeFilter(formant);
    const std::vector<float> grid(view->GetFrequencies(), view->GetFrequencies() + view->GetPointCount());
    const int n = int(grid.size());
    SFilterResponseInputs in = view->GetInputs(false);
    in.u[3] = 0.5f;
    in.u[0] = 0.5f;
    auto run = [&](const SFilterResponseInputs& i) {
        std::vector<float> out(size_t(n), 12345.0f);
        EXPECT_TRUE(ComputeFilterResponse(i, grid.data(), n, out.data()));
        return out;
    };
    SFilterResponseInputs wild = in, clamped = in;
    wild.u[15] = 1e6f;
    wild.u[16] = -5.0f;
    clamped.u[15] = float(count - 1);
    clamped.u[16] = 0.0f;
    EXPECT_EQ(run(wild), run(clamped));
    wild.u[15] = NAN;
    clamped.u[15] = 0.0f;
    EXPECT_EQ(run(wild), run(clamped));
    // One set alone (mix 0), its loudest formant moves up an octave at u0 = 1 and down at 0.
    in.u[13] = 0.0f;
    auto loudest = [&](float shift) {
        SFilterResponseInputs i = in;
        i.u[0] = shift;
        const auto r = run(i);
        return int(std::max_element(r.begin(), r.end()) - r.begin());
    };
    const int centre = loudest(0.5f), up = loudest(1.0f), down = loudest(0.0f);
    // 12 semitones of a 128-semitone grid.
    EXPECT_NEAR(up - centre, n * 12.0 / 128.0, 2.0);
    EXPECT_NEAR(centre - down, n * 12.0 / 128.0, 2.0);
}

TEST_F(ResponseViewsTest, ViewAndNodeAgreeOnOneAxis)
{
    // The node's curve and the view's plain inputs on the node's own axis are the same forms.
    for (int chunkType : {CT_DIGITAL_FILTER, CT_VANALOG_FILTER, CT_LADDER_FILTER, CT_COMB_FILTER, CT_PHASER_FILTER})
    {
        CChunkInstance* node = AddModule(chunkType);
        Set(node, "cf", 0.55f);
        Set(node, "re", 0.4f);
        auto* view = MakeFilter(node);
        SFilterResponseInputs in = view->GetInputs(false);
        in.editor = false;
        const int n = 400;
        std::vector<float> fromNode(n, 1.0f), fromView(n, 2.0f);
        auto* filter = dynamic_cast<CBaseFilterChunkInstance*>(node);
        ASSERT_NE(filter, nullptr);
        filter->GetDisplayWaveform(fromNode.data(), n);
        ASSERT_TRUE(ComputeFilterResponse(in, GetPrewarpedFrequencyTable(n), n, fromView.data()));
        EXPECT_EQ(fromNode, fromView) << chunkType;
    }
}

TEST_F(ResponseViewsTest, EqualiserResponsesFollowTheirShelvesPeaksAndCuts)
{
    CChunkInstance* echo = AddEffect(7);
    ASSERT_NE(echo, nullptr);
    auto* eq2 = Make<CEQ2View>(echo, {3, 5, 4, 6, 8, 7});
    auto set = [](CBaseControl* view, int index, float value) {
        view->SelectParameter(index);
        view->setValue(value);
    };
    // Both shelves at index 64 (0.504): flat. Gain 0.5 is index 63: -0.19 dB.
    set(eq2, 2, 0);
    set(eq2, 5, 0);
    set(eq2, 0, 0.3f);
    set(eq2, 3, 0.7f);
    set(eq2, 1, 64.0f / 127.0f);
    set(eq2, 4, 64.0f / 127.0f);
    eq2->ComputeResponse(false);
    for (int j = 0; j < eq2->GetPointCount(); ++j)
        ASSERT_NEAR(eq2->GetResponse()[j], 0.0f, 1e-4f);
    set(eq2, 1, 0.5f);
    eq2->ComputeResponse(false);
    EXPECT_NEAR(eq2->GetResponse()[0], -0.19f, 0.005f);
    // A low cut whatever its gain: first-order high-pass at the low band's frequency.
    set(eq2, 2, 1);
    set(eq2, 4, 64.0f / 127.0f);
    eq2->ComputeResponse(false);
    const float* grid = eq2->GetFrequencies();
    const int n = eq2->GetPointCount();
    const double fl = grid[int(0.3f * float(n - 1))];
    for (int j = 0; j < n; j += 7)
    {
        const double expected = Db(std::abs(HP1(grid[j], fl, 1.0) * (1.0 + HP1(grid[j], grid[int(0.7f * float(n - 1))],
                                                                                 EqualizerGain(64.0f / 127.0f) - 1.0))));
        if (expected > -50)
        {
            ASSERT_NEAR(eq2->GetResponse()[j], expected, 0.01) << j;
        }
    }

    CChunkInstance* eqNode = AddEffect(5);
    ASSERT_NE(eqNode, nullptr);
    auto* eq4 = Make<CEQ4View>(eqNode, {5, 6, 14, 15, 7, 8, 9, 10, 11, 12, 1, 2, 3, 16, 17, 18});
    const float unity = 64.0f / 127.0f;
    for (int gainIndex : {1, 3, 5, 8})
        set(eq4, gainIndex, unity);
    set(eq4, 10, 0);
    set(eq4, 13, 0);
    eq4->ComputeResponse(false);
    for (int j = 0; j < eq4->GetPointCount(); ++j)
        ASSERT_NEAR(eq4->GetResponse()[j], 0.0f, 1e-4f);
    // A low shelf at index 127: x 4, squared: +24.08 dB at the bottom.
    set(eq4, 0, 0.5f);
    set(eq4, 1, 1.0f);
    eq4->ComputeResponse(false);
    EXPECT_NEAR(eq4->GetResponse()[0], 24.08f, 0.01f);
    // Low cut at slope 3: four Butterworth sections, 48 dB an octave well below the cut.
    set(eq4, 1, unity);
    set(eq4, 10, 1);
    set(eq4, 11, 3);
    set(eq4, 12, 0.6f);
    eq4->ComputeResponse(false);
    const float* g4 = eq4->GetFrequencies();
    const int n4 = eq4->GetPointCount();
    const double fcut = g4[int(0.6f * float(n4 - 1))];
    for (int j = 0; j < n4; j += 5)
    {
        C h = 1.0;
        for (int i = 1; i <= 4; ++i)
        {
            const double q = 1.0 / (2.0 * std::cos((2 * i - 1) * kPi / 16.0));
            h *= HP2(g4[j], fcut, q, 1.0);
        }
        const double expected = Db(std::abs(h));
        if (expected > -50)
        {
            ASSERT_NEAR(eq4->GetResponse()[j], expected, 0.01) << j;
        }
    }
    const int octaveBelow = int(float(n4) * (std::log2(fcut / 2 / g4[0]) / (128.0 / 12.0)));
    const int twoOctavesBelow = int(float(n4) * (std::log2(fcut / 4 / g4[0]) / (128.0 / 12.0)));
    EXPECT_NEAR(eq4->GetResponse()[octaveBelow] - eq4->GetResponse()[twoOctavesBelow], 48.0, 1.0);
}

TEST_F(ResponseViewsTest, ChorusAndPhaserCombsPeakWhereTheirDelaysSayAndOnlyThere)
{
    CChunkInstance* chorus = AddEffect(8);
    ASSERT_NE(chorus, nullptr);
    auto* view = Make<CChorusSpectrumView>(chorus, {3, 10, 5});
    auto set = [](CBaseControl* v, int index, float value) {
        v->SelectParameter(index);
        v->setValue(value);
    };
    set(view, 0, 0.5f);
    set(view, 2, 0.0f);
    view->ComputeResponse(false);
    for (int j = 0; j < view->GetPointCount(); ++j)
        ASSERT_NEAR(view->GetResponse()[j], 0.0f, 1e-4f);
    set(view, 2, 1.0f);
    set(view, 1, 0.5f);
    view->ComputeResponse(false);
    for (int j = 0; j < view->GetPointCount(); ++j)
        ASSERT_NEAR(view->GetResponse()[j], 0.0f, 1e-4f);
    // Feedback +0.99: +40 dB at odd multiples of pi, -6 dB at multiples of 2 pi.
    set(view, 1, 0.0f);
    view->ComputeResponse(false);
    const float* f = view->GetFrequencies();
    const double D = 0.5 * 4410.0;
    float highest = -1000, lowest = 1000;
    for (int j = 0; j < view->GetPointCount(); ++j)
    {
        const double c = 0.99, p = D * f[j];
        const double expected = Db(std::abs(std::polar(1.0, -p) / (1.0 + c * std::polar(1.0, -p))));
        ASSERT_NEAR(view->GetResponse()[j], expected, 0.01) << j;
        highest = std::max(highest, view->GetResponse()[j]);
        lowest = std::min(lowest, view->GetResponse()[j]);
    }
    // The grid passes beside the sharp peaks' tips.
    EXPECT_NEAR(highest, 40.0f, 2.0f);
    EXPECT_NEAR(lowest, -6.0f, 0.1f);

    CChunkInstance* phaser = AddEffect(4);
    ASSERT_NE(phaser, nullptr);
    auto* ph = Make<CPhaserSpectrumView>(phaser, {2, 3, 12, 7, 1});
    set(ph, 0, 0.3f);
    set(ph, 1, 0.05f);
    set(ph, 2, 0.7f);
    set(ph, 3, 0.5f);
    for (int stages : {0, 1, 2, 3})
    {
        set(ph, 4, float(stages));
        ph->ComputeResponse(false);
        SInputs in;
        in.model = 8;
        in.slope = stages;
        in.u[0] = 0.3f;
        in.u[14] = 0.05f * (stages == 0 ? 127.0 / 12.0 : 1.0);  // the effect has no 12/127 narrowing
        in.u[2] = 0.7f;
        in.u[13] = 0.5f;
        const std::vector<float> grid(ph->GetFrequencies(), ph->GetFrequencies() + ph->GetPointCount());
        // The effect's stages sit at N x u0 + n x N x u1, as the filter's with 8 or more stages.
        for (int j = 0; j < ph->GetPointCount(); j += 3)
        {
            SInputs same = in;
            if (stages == 0)
                same.u[14] = 0.05f * 127.0 / 12.0;
            const double expected = FilterReference(same, grid[size_t(j)], grid);
            if (expected > -50 && stages != 0)
            {
                ASSERT_NEAR(ph->GetResponse()[j], expected, 0.01) << stages << " " << j;
            }
        }
    }
    // A stage count of 4 or more computes nothing.
    std::vector<float> before(ph->GetResponse(), ph->GetResponse() + ph->GetPointCount());
    set(ph, 4, 4.0f);
    ph->ComputeResponse(false);
    EXPECT_EQ(before, std::vector<float>(ph->GetResponse(), ph->GetResponse() + ph->GetPointCount()));
}

// The two forms take the same steps and agree bit for bit in the program's own builds; the
// thread-checking build rounds differently (a ten-thousandth of a decibel where a phaser
// multiplies sixteen sections, four thousandths in an -86 dB notch), so each point may differ by
// a thousandth of a decibel plus a thousandth of its level.
static std::string CurveMismatch(const std::vector<float>& curve, const std::vector<float>& reference)
{
    if (curve.size() != reference.size())
        return "sizes differ";
    for (size_t i = 0; i < curve.size(); ++i)
    {
        const float a = curve[i], b = reference[i];
        if (!(std::fabs(a - b) <= 1e-3f + 1e-3f * std::fabs(b)))
            return "point " + std::to_string(i) + ": " + std::to_string(a) + " against " + std::to_string(b);
    }
    return "";
}

TEST_F(ResponseViewsTest, FormantAndPhaserCurvesEqualTheirSectionBySectionForms)
{
    ASSERT_NE(engine, nullptr);
    const int n = 2000;
    std::vector<float> grid(n);
    BuildFrequencyGrid(grid.data(), n);
    const struct
    {
        float cutoff, resonance, gain, mix, spread, a, b;
    } settings[] = {{0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0, 0},   {0.55f, 0.7f, 0.5f, 0.3f, 0.4f, 1, 3},
                    {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 2, 0},   {1.0f, 0.35f, 0.2f, 0.6f, 0.8f, 4, 2},
                    {0.25f, 0.5f, 0.75f, 0.5f, 0.15f, 7, 5}};
    const std::vector<float>* axes[] = {&grid, nullptr};
    std::vector<float> prewarped(GetPrewarpedFrequencyTable(512), GetPrewarpedFrequencyTable(512) + 512);
    axes[1] = &prewarped;
    for (const auto& c : settings)
        for (const std::vector<float>* axis : axes)
            for (int mode = 0; mode < 3; ++mode)
            {
                SFilterResponseInputs in;
                in.u[0] = c.cutoff;
                in.u[2] = c.resonance;
                in.u[3] = c.gain;
                in.u[13] = c.mix;
                in.u[14] = c.spread;
                in.u[15] = c.a;
                in.u[16] = c.b;
                in.editor = mode > 0;
                in.tangents = mode == 2 ? fixture->synth->GetCutoffTanTable() : nullptr;
                std::vector<float> out(axis->size());
                in.kind = kFilterFormant;
                ASSERT_TRUE(ComputeFilterResponse(in, axis->data(), int(axis->size()), out.data()));
                EXPECT_EQ(CurveMismatch(out, SlowFormant(in, *axis, engine)), "") << c.cutoff << " " << mode;
                in.kind = kFilterPhaser;
                for (int slope = 0; slope < 4; ++slope)
                {
                    in.slope = slope;
                    ASSERT_TRUE(ComputeFilterResponse(in, axis->data(), int(axis->size()), out.data()));
                    EXPECT_EQ(CurveMismatch(out, SlowPhaser(in, *axis)), "") << c.cutoff << " " << mode << " " << slope;
                }
            }
}

namespace
{
// A plain radix-2 FFT (n a power of two), in place.
void Transform(std::vector<C>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const C w = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t i = 0; i < n; i += len)
        {
            C t = 1.0;
            for (size_t k = 0; k < len / 2; ++k, t *= w)
            {
                const C a = x[i + k], b = x[i + k + len / 2] * t;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// The magnitude response of what the effect renders from white noise: the averaged cross spectrum
// over the input's spectrum, Hann-windowed segments of `size` half overlapped; bin k is k rate / size.
std::vector<double> MeasuredResponse(CEffect& effect, int size)
{
    const int blocks = 256, frames = 512;
    std::vector<float> inL(size_t(blocks * frames)), inR, outL(inL.size()), outR(inL.size());
    uint32_t seed = 12345;
    for (float& x : inL)
    {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
    }
    inR = inL;
    std::vector<float> l = inL, r = inR;
    for (int b = 0; b < blocks; ++b)
    {
        const size_t at = size_t(b * frames);
        effect.Process(l.data() + at, r.data() + at, outL.data() + at, outR.data() + at, frames);
    }
    std::vector<C> sxy(size_t(size / 2), 0.0), sxx(size_t(size / 2), 0.0);
    // The first block settles the ramps from the first coefficients.
    for (size_t start = size_t(frames); start + size_t(size) <= inL.size(); start += size_t(size / 2))
    {
        std::vector<C> x(static_cast<size_t>(size)), y(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / size);
            x[size_t(i)] = w * inL[start + size_t(i)];
            y[size_t(i)] = w * outL[start + size_t(i)];
        }
        Transform(x);
        Transform(y);
        for (size_t k = 0; k < sxy.size(); ++k)
        {
            sxy[k] += y[k] * std::conj(x[k]);
            sxx[k] += std::norm(x[k]);
        }
    }
    std::vector<double> h(sxy.size());
    for (size_t k = 0; k < h.size(); ++k)
        h[k] = Db(std::abs(sxy[k] / sxx[k]));
    return h;
}
}  // namespace

TEST_F(ResponseViewsTest, TheEqualiserCurveShowsThePeakTheEffectSoundsWhereItsHandleStands)
{
    CChunkInstance* node = AddEffect(5);
    ASSERT_NE(node, nullptr);
    auto* effect = dynamic_cast<CEQ4Effect*>(node->GetChunkObject());
    ASSERT_NE(effect, nullptr);
    auto* view = Make<CEQ4View>(node, {5, 6, 14, 15, 7, 8, 9, 10, 11, 12, 1, 2, 3, 16, 17, 18});
    const int rate = fixture->synth->GetSampleRate();
    const int size = 8192;
    const double binHz = double(rate) / size;
    // Peak 1 ("2f", "2g", "2r") with the other bands flat, both cuts off.
    const struct
    {
        float frequency, gain, quality;
    } cases[] = {
        {0.45f, 1.0f, 0.3f},          // +24 dB, a wide peak low down
        {0.6f, 96.0f / 127.0f, 0.8f}, // +12 dB, narrow
        {0.75f, 1.0f, 0.55f},         // +24 dB up high
        {0.55f, 32.0f / 127.0f, 0.5f},// a cut of 12 dB
    };
    for (const auto& c : cases)
    {
        for (const char* key : {"1g", "3g", "4g"})
            Set(node, key, 64.0f / 127.0f);
        Set(node, "0t", 0.0f);
        Set(node, "5t", 0.0f);
        Set(node, "2f", c.frequency);
        Set(node, "2g", c.gain);
        Set(node, "2r", c.quality);
        Reload(view);
        view->ComputeResponse(false);
        effect->ResetState(true);
        const std::vector<double> heard = MeasuredResponse(*effect, size);
        const bool cut = c.gain < 0.5f;
        auto extreme = [&](auto begin, auto end) {
            return cut ? std::min_element(begin, end) : std::max_element(begin, end);
        };
        // The heard peak, its frequency refined between bins on the dB curve.
        const size_t k = size_t(extreme(heard.data() + 2, heard.data() + heard.size() - 2) - heard.data());
        const double a = heard[k - 1], b = heard[k], d = heard[k + 1];
        const double heardHz = (double(k) + 0.5 * (a - d) / (a - 2.0 * b + d)) * binHz;
        // The drawn peak and the grid point under its handle.
        const int n = view->GetPointCount();
        const float* drawn = view->GetResponse();
        const int j = int(extreme(drawn, drawn + n) - drawn);
        const double drawnHz = view->GetFrequencies()[j] * rate / 2.0;
        const double handleHz = view->GetFrequencies()[int(c.frequency * float(n - 1))] * rate / 2.0;
        const std::string at = "value " + std::to_string(c.frequency);
        EXPECT_NEAR(std::log2(drawnHz / heardHz) * 12.0, 0.0, 0.25) << at << ": drawn " << drawnHz << " heard " << heardHz;
        EXPECT_NEAR(std::log2(handleHz / heardHz) * 12.0, 0.0, 0.25) << at << ": handle " << handleHz;
        EXPECT_NEAR(drawn[j], b, 0.3) << at;
        // The shape around the peak: drawn and heard within half a decibel from an octave below to one above.
        for (int i = 0; i < n; i += 3)
        {
            const double hz = view->GetFrequencies()[i] * rate / 2.0;
            if (hz < heardHz / 2.0 || hz > heardHz * 2.0)
                continue;
            const double bin = hz / binHz;
            const size_t lo = size_t(bin);
            const double heardDb = heard[lo] + (bin - double(lo)) * (heard[lo + 1] - heard[lo]);
            ASSERT_NEAR(drawn[i], heardDb, 0.5) << at << " at " << hz << " Hz";
        }
    }
}
