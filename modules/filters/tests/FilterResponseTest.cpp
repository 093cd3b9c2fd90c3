// The display response of the filter nodes: forms against the rendered filters measured at the
// curve's frequencies, and the combinations that write nothing.
#include "modules/filters/BiteFilter.h"
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/FilterResponse.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "presettree/ChunkFactory.h"

#include <cmath>
#include <cstdio>
#include <complex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kRate = 48000;
constexpr int kPoints = 512;

double CurveFrequency(int i)
{
    return 12.303916502879625 * std::pow(1625.4986772154357, double(i) / kPoints);
}

class FilterResponseTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        ASSERT_NE(nullptr, GetSampleRateTables());
    }
    void TearDown() override
    {
        instance.reset();
        treetest::TreeTest::TearDown();
    }
    template <class Node>
    Node* MakeNode(const char* chunk, const char* key)
    {
        auto* n = new Node(GetParameterMetadata("Velmora3")->FindChunk(chunk), nullptr, key, "Filter");
        n->ResetToDefaults(true);
        return n;
    }
    // The rendered filter's magnitude in dB at each curve point (impulse response, DFT).
    template <class Filter>
    std::vector<double> Rendered(CChunkInstance* node)
    {
        const std::vector<double> h = Impulse<Filter>(node, 16384);
        std::vector<double> db(kPoints, -200.0);
        for (int i = 0; i < kPoints; ++i)
        {
            const double hz = CurveFrequency(i);
            if (hz > 20000.0)
                break;
            std::complex<double> sum = 0.0;
            const double w = 2.0 * M_PI * hz / kRate;
            for (size_t k = 0; k < h.size(); ++k)
                sum += h[k] * std::polar(1.0, -w * double(k));
            db[size_t(i)] = 20.0 * std::log10(std::abs(sum) + 1e-30);
        }
        return db;
    }
    // The rendered filter's impulse response (left channel).
    template <class Filter>
    std::vector<double> Impulse(CChunkInstance* node, int length = 8192)
    {
        const int block = 64;
        std::vector<float> in(2 * block), out(2 * block);
        Filter f(node, kRate, nullptr, instance.get(), nullptr, nullptr);
        f.NoteOn(60, 100);
        f.SetBlockLength(block);
        f.SetInputBuffer(in.data(), 0);
        f.SetOutputBuffer(out.data(), false);
        f.UpdateParameters();
        std::vector<double> h;
        for (int b = 0; b < length / block; ++b)
        {
            std::fill(in.begin(), in.end(), 0.0f);
            if (b == 0)
                in[0] = 1e-4f;
            f.RunRenderCallback(false);
            for (int i = 0; i < block; ++i)
                h.push_back(out[size_t(2 * i)] / 1e-4);
        }
        return h;
    }
    static int ArgMax(const std::vector<double>& v)
    {
        return int(std::max_element(v.begin(), v.end()) - v.begin());
    }
    static int ArgMax(const std::vector<float>& v)
    {
        return int(std::max_element(v.begin(), v.end()) - v.begin());
    }

    std::unique_ptr<CMidiSynthPlugin> instance;
};

TEST_F(FilterResponseTest, DigitalLowPassPeakAndPassbandFollowTheRenderedFilter)
{
    auto* node = MakeNode<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    for (float cutoff : {0.3f, 0.55f, 0.75f})
    {
        node->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(0);
        node->GetSlopeParameter()->SetIntValue(1);
        node->GetCutoffParameter()->SetValue(cutoff, false, true);
        node->GetResonanceParameter()->SetValue(0.5f, false, true);
        node->GetGainParameter()->SetValue(0.5f, false, true);
        std::vector<float> shown(kPoints, 123.0f);
        node->GetDisplayWaveform(shown.data(), kPoints);
        const std::vector<double> rendered = Rendered<CDigitalFilter>(node);
        // Peak within a semitone (four points of 512).
        EXPECT_LE(std::abs(ArgMax(shown) - ArgMax(rendered)), 4) << cutoff;
        // Passband within 1 dB at the bottom of the range.
        for (int i = 30; i < 60; ++i)
            EXPECT_NEAR(shown[size_t(i)], rendered[size_t(i)], 1.0) << cutoff << " point " << i;
    }
    node->Release();
}

// The cutoff's text is the frequency the filter runs at: a band-pass's measured peak (its impulse
// response's spectrum, searched between the curve's points) lies within a quarter semitone of the
// shown hertz over the whole range, and a typed frequency comes back as the value nearest to it.
TEST_F(FilterResponseTest, TheShownCutoffIsWhereTheBandPassPeaks)
{
    auto* node = MakeNode<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    CParameter* cutoff = node->GetCutoffParameter();
    for (float x : {0.3f, 0.55f, 0.8f, 0.9f, 0.97f})
    {
        node->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(2);
        node->GetSlopeParameter()->SetIntValue(1);
        cutoff->SetValue(x, false, true);
        node->GetResonanceParameter()->SetValue(0.5f, false, true);
        node->GetGainParameter()->SetValue(0.5f, false, true);
        const std::vector<double> h = Impulse<CDigitalFilter>(node);
        auto magnitude = [&](double hz) {
            std::complex<double> sum = 0.0;
            const double w = 2.0 * M_PI * hz / kRate;
            for (size_t k = 0; k < h.size(); ++k)
                sum += h[k] * std::polar(1.0, -w * double(k));
            return std::abs(sum);
        };
        // Coarse on a twentieth of a semitone, then golden sections on the log scale.
        double best = 20.0, bestMagnitude = 0.0;
        for (double f = 20.0; f < 0.45 * kRate; f *= std::pow(2.0, 1.0 / 240.0))
            if (const double m = magnitude(f); m > bestMagnitude)
            {
                best = f;
                bestMagnitude = m;
            }
        double a = std::log(best) - std::log(2.0) / 240.0, b = std::log(best) + std::log(2.0) / 240.0;
        const double g = (std::sqrt(5.0) - 1.0) / 2.0;
        for (int i = 0; i < 30; ++i)
        {
            const double c = b - g * (b - a), d = a + g * (b - a);
            if (magnitude(std::exp(c)) > magnitude(std::exp(d)))
                b = d;
            else
                a = c;
        }
        const double peak = std::exp(0.5 * (a + b));
        char text[64] = {};
        cutoff->GetValueText(text, 63, 0);
        const std::string shown = text;
        ASSERT_NE(shown.find("Hz"), std::string::npos) << shown;
        const double hz = std::atof(text) * (shown.find("kHz") != std::string::npos ? 1000.0 : 1.0);
        EXPECT_LT(std::fabs(12.0 * std::log2(hz / peak)), 0.25) << x << ": shows " << shown << ", peaks at " << peak;

        // Typed in, the peak's frequency lands on the value that was set.
        char typed[32] = {};
        std::snprintf(typed, sizeof(typed), "%.1f", peak);
        int32_t v = -1;
        ASSERT_TRUE(cutoff->ParseEditText(typed, &v));
        EXPECT_NEAR(double(v), double(cutoff->GetValue()), 2.0) << x << " typed " << typed;
    }
    node->Release();
}

TEST_F(FilterResponseTest, BitePeakFollowsTheRenderedFilter)
{
    // The display leaves out the pregain and the saturator's level: only the peak is compared.
    auto* node = MakeNode<CBiteFilterChunkInstance>("Bite Filter", "fb1");
    for (float cutoff : {0.35f, 0.6f})
    {
        node->GetCutoffParameter()->SetValue(cutoff, false, true);
        node->GetResonanceParameter()->SetValue(0.6f, false, true);
        std::vector<float> shown(kPoints, 123.0f);
        node->GetDisplayWaveform(shown.data(), kPoints);
        const std::vector<double> rendered = Rendered<CBiteFilter>(node);
        EXPECT_LE(std::abs(ArgMax(shown) - ArgMax(rendered)), 12) << cutoff;  // three semitones
    }
    node->Release();
}

TEST_F(FilterResponseTest, FormsWriteTheirShapes)
{
    auto* node = MakeNode<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    node->GetCutoffParameter()->SetValue(0.5f, false, true);
    node->GetResonanceParameter()->SetValue(0.0f, false, true);
    node->GetGainParameter()->SetValue(0.5f, false, true);
    std::vector<float> v(kPoints);
    const int c = static_cast<int>(float(node->GetCutoffParameter()->GetValue()) / 16256.0f * (kPoints - 1));
    auto show = [&](int type, int slope) {
        node->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(type);
        node->GetSlopeParameter()->SetIntValue(slope);
        std::fill(v.begin(), v.end(), 123.0f);
        node->GetDisplayWaveform(v.data(), kPoints);
    };
    show(0, 3);  // 24 dB low-pass: flat, then twice the slope of the 12 dB one
    EXPECT_NEAR(0.0f, v[10], 0.01f);
    const float lp24 = v[size_t(c + 64)];
    show(0, 1);
    EXPECT_NEAR(2.0 * v[size_t(c + 64)], lp24, 3.0);
    show(1, 1);  // high-pass: the low end far down
    EXPECT_LT(v[10], -60.0f);
    show(3, 1);  // notch: deep at the cutoff, flat far from it
    EXPECT_LT(v[size_t(c)], -40.0f);
    EXPECT_NEAR(0.0f, v[10], 0.1f);
    show(4, 1);  // low shelf at half gain: the dry signal
    for (int i = 0; i < kPoints; i += 50)
        EXPECT_NEAR(0.0f, v[size_t(i)], 0.01f);
    node->GetGainParameter()->SetValue(1.0f, false, true);
    show(4, 1);  // full gain boosts the lows
    EXPECT_NEAR(20.0 * std::log10(2.0), v[10], 0.1);
    node->GetGainParameter()->SetValue(0.5f, false, true);
    node->GetParameter(CDigitalFilterChunkInstance::kMorph)->SetValue(0.0f, false, true);
    show(7, 1);  // morph at 0: the low-pass
    EXPECT_NEAR(0.0f, v[10], 0.01f);
    show(2, 3);  // band-pass squared: the floor of -100 dB each way, far below
    for (float x : v)
        ASSERT_GE(x, -100.0f - 1e-3f);
    node->Release();
}

TEST_F(FilterResponseTest, UnlistedCombinationsAndEmptyRequestsWriteNothing)
{
    auto* digital = MakeNode<CDigitalFilterChunkInstance>("Digital Filter", "fd1");
    auto* bite = MakeNode<CBiteFilterChunkInstance>("Bite Filter", "fb1");
    std::vector<float> v(64, 7.0f);
    digital->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(9);
    digital->GetDisplayWaveform(v.data(), 64);
    bite->GetParameter(CBiteFilterChunkInstance::kType)->SetIntValue(2);
    bite->GetDisplayWaveform(v.data(), 64);
    digital->GetParameter(CDigitalFilterChunkInstance::kType)->SetIntValue(0);
    digital->GetDisplayWaveform(v.data(), 0);
    digital->GetDisplayWaveform(v.data(), -3);
    for (float x : v)
        ASSERT_EQ(7.0f, x);
    // Damaged cells never index past the tables.
    digital->GetCutoffParameter()->SetIntValue(1 << 30);
    digital->GetResonanceParameter()->SetIntValue(-(1 << 30));
    digital->GetDisplayWaveform(v.data(), 64);
    for (float x : v)
        ASSERT_TRUE(std::isfinite(x));
    digital->Release();
    bite->Release();
}
}  // namespace

// Every row of the display's dispatch against the rendered node: the display's peak (or notch)
// within a semitone of the rendered one and its passband within a bound. Digital, state-variable,
// formant and phaser rows hold 1 dB; where the display leaves out a level factor of the sound
// (pregain, compensation) the shape is compared, the offset at the display's peak removed.
namespace
{
enum EFeature
{
    kPeak,   // the highest point
    kNotch,  // the lowest point
    kFlat,   // no feature: the passband only
    kFirstPeak,  // the lowest local maximum inside the range
};

struct SRow
{
    const char* what;
    const char* description;
    const char* key;
    int type, slope;
    float cutoff, resonance;
    EFeature feature;
    int points;       // the feature's bound in display points (4 a semitone)
    double passband;  // dB bound where the display lies within 3 dB of its maximum
    bool relative;    // compare the shape only: the offset at the first compared point removed
    std::vector<std::pair<const char*, float>> units;  // further continuous settings
};

class FilterResponseRowTest : public FilterResponseTest
{
protected:
    void SetUp() override
    {
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(nullptr, engine);
        FilterResponseTest::SetUp();
    }
    void TearDown() override
    {
        FilterResponseTest::TearDown();
        if (engine)
            engine->Release();
    }
    // A silent twin takes out what the anti-denormal offsets add; the difference is the
    // impulse response.
    std::vector<double> RenderedModule(CChunkInstance* node)
    {
        const int block = 64, length = 32768;
        const double impulse = 1e-3;
        struct STwin
        {
            std::vector<float> in = std::vector<float>(128), out = std::vector<float>(128);
            std::unique_ptr<CMIDISynth> module;
            CBaseFilter* filter = nullptr;
        } twins[2];
        for (STwin& t : twins)
        {
            t.module.reset(CreateFilterModule(node, kRate, engine, instance.get(), nullptr, nullptr));
            t.filter = dynamic_cast<CBaseFilter*>(t.module.get());
            EXPECT_NE(nullptr, t.filter);
            if (!t.filter)
                return {};
            t.filter->SetBlockLength(block);
            t.filter->SetInputBuffer(t.in.data(), 0);
            t.filter->SetOutputBuffer(t.out.data(), false);
            t.filter->NoteOn(60, 100);
            t.filter->UpdateParameters();
        }
        // Silent blocks first: the phaser's coefficients ramp up from 0 after a note-on.
        const int warm = 4;
        std::vector<double> h;
        for (int b = -warm; b < length / block; ++b)
        {
            for (STwin& t : twins)
            {
                std::fill(t.in.begin(), t.in.end(), 0.0f);
                if (b == 0 && &t == &twins[0])
                    t.in[0] = float(impulse);
                t.filter->RunRenderCallback(false);
            }
            for (int i = 0; i < block && b >= 0; ++i)
                h.push_back((double(twins[0].out[size_t(2 * i)]) - double(twins[1].out[size_t(2 * i)])) / impulse);
        }
        std::vector<double> db(kPoints, -200.0);
        for (int i = 0; i < kPoints; ++i)
        {
            const double hz = CurveFrequency(i);
            if (hz > 20000.0)
                break;
            std::complex<double> sum = 0.0;
            const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / kRate);
            std::complex<double> phasor = 1.0;
            for (double v : h)
            {
                sum += v * phasor;
                phasor *= step;
            }
            db[size_t(i)] = 20.0 * std::log10(std::abs(sum) + 1e-30);
        }
        return db;
    }

    CMidiSynthEngine* engine = nullptr;
};

int ChunkTypeOf(const std::string& description)
{
    const std::pair<const char*, int> types[] = {
        {"Digital Filter", CT_DIGITAL_FILTER}, {"VAnalog Filter", CT_VANALOG_FILTER},
        {"Ladder Filter", CT_LADDER_FILTER},   {"Diode Ladder Filter", CT_DIODE_LADDER_FILTER},
        {"State Variable Filter", CT_STATE_VARIABLE_FILTER}, {"Bite Filter", CT_BITE_FILTER},
        {"Comb Filter", CT_COMB_FILTER},       {"Formant Filter", CT_FORMANT_FILTER},
        {"Phaser Filter", CT_PHASER_FILTER}};
    for (const auto& [name, type] : types)
        if (description == name)
            return type;
    return 0;
}

// Points from 20 Hz up to 16 kHz: the ends of the axis where either side has no data.
constexpr int kFirstPoint = 24, kLastPoint = 490;

TEST_F(FilterResponseRowTest, EveryRowFollowsTheRenderedNode)
{
    // Bounds: 4 points are a semitone. Digital, state-variable, formant and phaser rows hold a
    // semitone and 1 dB, except where the display's form leaves out a factor the sound has
    // (band-pass: the resonance compensation, so its shape is compared; state-variable: the
    // pregain) or draws different sections (BP2, N2 and the 24 dB shelves: sections of the full
    // quality where the sound runs two of its root: 2 and 5 dB). The analog models draw textbook sections beside
    // ladders that the sound solves with its own tables, trims and saturators: their peak holds
    // a stated number of semitones and their passband shape a stated number of dB (the ladder's
    // band-reject is a tap mix whose notch the display's biquad notch at the cutoff does not
    // follow: 16 semitones). The comb's display knows its first peak only.
    const SRow rows[] = {
        {"digital LP1", "Digital Filter", "fd1", 0, 1, 0.5f, 0.3f, kPeak, 4, 1.0, false, {}},
        {"digital LP2", "Digital Filter", "fd1", 0, 3, 0.5f, 0.3f, kPeak, 4, 1.0, false, {}},
        {"digital HP1", "Digital Filter", "fd1", 1, 1, 0.5f, 0.3f, kPeak, 4, 1.0, false, {}},
        {"digital HP2", "Digital Filter", "fd1", 1, 3, 0.5f, 0.3f, kPeak, 4, 1.0, false, {}},
        {"digital BP1", "Digital Filter", "fd1", 2, 1, 0.5f, 0.3f, kPeak, 4, 1.0, true, {}},
        {"digital BP2", "Digital Filter", "fd1", 2, 3, 0.5f, 0.3f, kPeak, 4, 2.0, true, {}},
        {"digital N1", "Digital Filter", "fd1", 3, 1, 0.5f, 0.3f, kNotch, 4, 1.0, false, {}},
        {"digital N2", "Digital Filter", "fd1", 3, 3, 0.5f, 0.3f, kNotch, 4, 5.0, false, {}},
        {"digital PK1 low", "Digital Filter", "fd1", 4, 1, 0.5f, 0.0f, kFlat, 4, 1.0, false, {{"gn", 0.9f}}},
        {"digital PK2 low", "Digital Filter", "fd1", 4, 3, 0.5f, 0.0f, kFlat, 4, 2.0, false, {{"gn", 0.9f}}},
        {"digital PK1 high", "Digital Filter", "fd1", 5, 1, 0.5f, 0.0f, kFlat, 4, 1.0, false, {{"gn", 0.9f}}},
        {"digital PK2 high", "Digital Filter", "fd1", 5, 3, 0.5f, 0.0f, kFlat, 4, 2.0, false, {{"gn", 0.9f}}},
        {"digital PK1 band", "Digital Filter", "fd1", 6, 1, 0.5f, 0.0f, kPeak, 4, 1.0, false, {{"gn", 0.9f}}},
        {"digital PK2 band", "Digital Filter", "fd1", 6, 3, 0.5f, 0.0f, kPeak, 4, 2.0, false, {{"gn", 0.9f}}},
        {"digital MORPH", "Digital Filter", "fd1", 7, 1, 0.5f, 0.3f, kPeak, 4, 1.0, false, {{"t1", 0.5f}}},
        {"digital DUAL", "Digital Filter", "fd1", 8, 1, 0.45f, 0.3f, kFlat, 4, 1.0, false,
         {{"c2", 0.6f}, {"t1", 0.0f}, {"t2", 1.0f}, {"fm", 0.5f}, {"fp", 0.5f}}},
        {"VA1 low-pass", "VAnalog Filter", "fv1", 0, 0, 0.5f, 0.7f, kPeak, 20, 6.0, true, {{"s1", 1.0f}}},
        {"VA1 high-pass", "VAnalog Filter", "fv1", 1, 0, 0.5f, 0.7f, kPeak, 20, 6.0, true, {{"s1", 1.0f}}},
        {"VA1 band-pass", "VAnalog Filter", "fv1", 2, 0, 0.5f, 0.7f, kPeak, 20, 6.0, true, {{"s1", 1.0f}}},
        {"VA1 morph", "VAnalog Filter", "fv1", 7, 0, 0.5f, 0.7f, kPeak, 20, 6.0, true, {{"s1", 1.0f}, {"t1", 0.0f}}},
        {"VA2", "VAnalog Filter", "fv1", 8, 0, 0.5f, 0.5f, kFlat, 20, 9.0, true,
         {{"c2", 0.6f}, {"s1", 1.0f}, {"s2", 1.0f}, {"t1", 0.0f}, {"t2", 0.0f}, {"fm", 0.5f}, {"fp", 0.0f}}},
        {"ladder LP1", "Ladder Filter", "fl1", 0, 1, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder LP2", "Ladder Filter", "fl1", 0, 0, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder HP1", "Ladder Filter", "fl1", 1, 1, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder HP2", "Ladder Filter", "fl1", 1, 0, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder BP2", "Ladder Filter", "fl1", 2, 1, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder BP1", "Ladder Filter", "fl1", 2, 0, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"ladder N2", "Ladder Filter", "fl1", 3, 1, 0.5f, 0.0f, kNotch, 64, 8.0, true, {}},
        {"ladder N1", "Ladder Filter", "fl1", 3, 0, 0.5f, 0.0f, kNotch, 64, 8.0, true, {}},
        {"diode LP2", "Diode Ladder Filter", "fo1", 0, 0, 0.5f, 0.6f, kPeak, 40, 6.0, true, {}},
        {"SVF LP1", "State Variable Filter", "fs1", 0, 0, 0.5f, 0.0f, kFlat, 4, 1.0, true, {}},
        {"SVF HP1", "State Variable Filter", "fs1", 1, 0, 0.5f, 0.0f, kFlat, 4, 1.0, true, {}},
        {"SVF BP1", "State Variable Filter", "fs1", 2, 0, 0.5f, 0.0f, kPeak, 4, 1.0, true, {}},
        {"SVF N1", "State Variable Filter", "fs1", 3, 0, 0.5f, 0.0f, kNotch, 4, 1.0, true, {}},
        {"SVF BLEND", "State Variable Filter", "fs1", 4, 0, 0.5f, 0.0f, kNotch, 4, 1.0, true, {{"t1", 0.5f}}},
        {"SVF LP1 resonant", "State Variable Filter", "fs1", 0, 0, 0.5f, 0.8f, kPeak, 4, 1.0, true, {}},
        {"SVF HP1 resonant", "State Variable Filter", "fs1", 1, 0, 0.45f, 0.9f, kPeak, 4, 1.0, true, {}},
        {"SVF BP1 resonant", "State Variable Filter", "fs1", 2, 0, 0.6f, 0.6f, kPeak, 4, 1.0, true, {}},
        {"SVF N1 resonant", "State Variable Filter", "fs1", 3, 0, 0.5f, 0.5f, kNotch, 4, 1.0, true, {}},
        {"bite LP1", "Bite Filter", "fb1", 0, 0, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"bite HP1", "Bite Filter", "fb1", 1, 0, 0.5f, 0.6f, kPeak, 8, 6.0, true, {}},
        {"comb COMB0", "Comb Filter", "fc1", 0, 0, 0.3f, 0.6f, kFirstPeak, 4, 0.0, true, {{"fm", 1.0f}}},
        {"comb COMB1", "Comb Filter", "fc1", 1, 0, 0.3f, 0.6f, kFirstPeak, 4, 0.0, true, {{"fm", 1.0f}}},
        {"FORMANT", "Formant Filter", "ff1", 0, 0, 8192.0f / 16256.0f, 0.0f, kPeak, 4, 1.0, false, {{"fi", 0.0f}}},
        {"FORMANT blend", "Formant Filter", "ff1", 0, 0, 0.6f, 0.3f, kPeak, 4, 1.0, false, {{"fi", 0.4f}, {"sp", 0.3f}}},
        {"PHASER 4", "Phaser Filter", "fp1", 0, 0, 0.4f, 0.5f, kNotch, 4, 1.0, false, {{"fm", 0.5f}, {"sp", 0.0f}}},
        {"PHASER 8", "Phaser Filter", "fp1", 0, 1, 0.4f, 0.5f, kNotch, 4, 1.0, false, {{"fm", 0.5f}, {"sp", 0.0f}}},
        {"PHASER 12", "Phaser Filter", "fp1", 0, 2, 0.4f, 0.5f, kNotch, 4, 1.0, false, {{"fm", 0.5f}, {"sp", 0.0f}}},
        {"PHASER 16", "Phaser Filter", "fp1", 0, 3, 0.4f, 0.5f, kNotch, 4, 1.0, false, {{"fm", 0.5f}, {"sp", 0.0f}}},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk(row.description);
        ASSERT_NE(nullptr, d);
        CChunkInstance* created = CreateChunkInstanceOfType(ChunkTypeOf(row.description), d, nullptr, row.key, "Filter",
                                                            nullptr, 0, nullptr);
        auto* node = dynamic_cast<CBaseFilterChunkInstance*>(created);
        ASSERT_NE(nullptr, node);
        node->ResetToDefaults(true);
        if (CParameter* t = node->FindParameter("ft"))
            t->SetIntValue(row.type);
        node->GetSlopeParameter()->SetIntValue(row.slope);
        node->GetCutoffParameter()->SetValue(row.cutoff, false, true);
        node->GetResonanceParameter()->SetValue(row.resonance, false, true);
        node->GetGainParameter()->SetValue(0.5f, false, true);
        node->GetKeyTrackParameter()->SetValue(0.0f, false, true);
        node->GetDriveParameter()->SetValue(0.0f, false, true);
        if (CParameter* va = node->FindParameter("va"))
            va->SetValue(0.0f, false, true);
        for (const auto& [key, value] : row.units)
            node->FindParameter(key)->SetValue(value, false, true);

        std::vector<float> shown(kPoints, 123.0f);
        node->GetDisplayWaveform(shown.data(), kPoints);
        ASSERT_NE(123.0f, shown[0]);
        const std::vector<double> rendered = RenderedModule(node);
        ASSERT_EQ(size_t(kPoints), rendered.size());
        std::vector<double> a(shown.begin() + kFirstPoint, shown.begin() + kLastPoint);
        std::vector<double> b(rendered.begin() + kFirstPoint, rendered.begin() + kLastPoint);
        if (row.feature != kFlat)
        {
            // The peak is the highest point; the notch the first local minimum 20 dB down (a
            // phaser has several of equal depth).
            const auto pick = [&](const std::vector<double>& v) {
                if (row.feature == kPeak)
                    return int(std::max_element(v.begin(), v.end()) - v.begin());
                if (row.feature == kFirstPeak)
                {
                    const double top = *std::max_element(v.begin(), v.end());
                    for (size_t i = 1; i + 1 < v.size(); ++i)
                        if (v[i] > top - 3.0 && v[i] >= v[i - 1] && v[i] > v[i + 1])
                            return int(i);
                    return -1;
                }
                const double top = *std::max_element(v.begin(), v.end());
                for (size_t i = 1; i + 1 < v.size(); ++i)
                    if (v[i] < top - 20.0 && v[i] <= v[i - 1] && v[i] <= v[i + 1])
                        return int(i);
                return int(std::min_element(v.begin(), v.end()) - v.begin());
            };
            ASSERT_GE(pick(a), 0);
            ASSERT_GE(pick(b), 0);
            EXPECT_LE(std::abs(pick(a) - pick(b)), row.points) << "display " << pick(a) << " rendered " << pick(b);
        }
        if (row.passband > 0.0)
        {
            // The level offset of a shape comparison is taken at the display's highest point.
            const size_t peak = size_t(std::max_element(a.begin(), a.end()) - a.begin());
            const double top = a[peak], offset = row.relative ? b[peak] - a[peak] : 0.0;
            double worst = 0.0;
            int where = -1;
            for (int i = 0; i < int(a.size()); ++i)
                if (a[size_t(i)] > top - 3.0)
                {
                    const double deviation = std::fabs(a[size_t(i)] - (b[size_t(i)] - offset));
                    if (deviation > worst)
                        worst = deviation, where = i + kFirstPoint;
                }
            EXPECT_LE(worst, row.passband) << "at point " << where << " (" << CurveFrequency(where) << " Hz)";
        }
        created->Release();
    }
}

// The kinds' own edges: a phaser slope past its list and damaged vowel numbers write nothing or
// stay finite; a comb never shows more than +20 dB, nothing shows less than the -100 dB floor.
TEST_F(FilterResponseRowTest, KindEdgesStayInsideTheirLists)
{
    auto make = [&](int type, const char* description, const char* key) {
        CChunkInstance* n = CreateChunkInstanceOfType(type, GetParameterMetadata("Velmora3")->FindChunk(description),
                                                      nullptr, key, "Filter", nullptr, 0, nullptr);
        n->ResetToDefaults(true);
        return n;
    };
    CChunkInstance* phaser = make(CT_PHASER_FILTER, "Phaser Filter", "fp1");
    CChunkInstance* formant = make(CT_FORMANT_FILTER, "Formant Filter", "ff1");
    CChunkInstance* comb = make(CT_COMB_FILTER, "Comb Filter", "fc1");
    std::vector<float> v(128, 7.0f);
    phaser->FindParameter("fs")->SetIntValue(4);
    phaser->GetDisplayWaveform(v.data(), 128);
    for (float x : v)
        ASSERT_EQ(7.0f, x);
    phaser->FindParameter("fs")->SetIntValue(3);
    phaser->FindParameter("cf")->SetValue(1.0f, false, true);
    phaser->FindParameter("sp")->SetValue(1.0f, false, true);
    phaser->GetDisplayWaveform(v.data(), 128);
    for (float x : v)
        ASSERT_TRUE(std::isfinite(x));
    for (int32_t vowel : {-5, 25, 1 << 20})
    {
        formant->FindParameter("f1")->SetIntValue(vowel);
        formant->FindParameter("f2")->SetIntValue(-vowel);
        std::fill(v.begin(), v.end(), 7.0f);
        formant->GetDisplayWaveform(v.data(), 128);
        for (float x : v)
            ASSERT_TRUE(std::isfinite(x) && x != 7.0f) << vowel;
    }
    for (int type : {0, 1})
    {
        comb->FindParameter("ft")->SetIntValue(type);
        comb->FindParameter("re")->SetValue(1.0f, false, true);
        comb->FindParameter("gn")->SetValue(1.0f, false, true);
        comb->GetDisplayWaveform(v.data(), 128);
        for (float x : v)
        {
            ASSERT_LE(x, 20.0f + 1e-4f);
            ASSERT_GE(x, -100.0f - 1e-3f);
        }
    }
    phaser->Release();
    formant->Release();
    comb->Release();
}
}  // namespace

namespace
{
// The frequency of an impulse response's highest peak: a coarse search on a twentieth of a
// semitone, then golden sections on the log scale.
double PeakHz(const std::vector<double>& h, int rate)
{
    auto magnitude = [&](double hz) {
        std::complex<double> sum = 0.0;
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / rate);
        std::complex<double> phasor = 1.0;
        for (double v : h)
        {
            sum += v * phasor;
            phasor *= step;
        }
        return std::abs(sum);
    };
    double best = 20.0, bestMagnitude = 0.0;
    for (double f = 20.0; f < 0.499 * rate; f *= std::pow(2.0, 1.0 / 240.0))
        if (const double m = magnitude(f); m > bestMagnitude)
        {
            best = f;
            bestMagnitude = m;
        }
    double a = std::log(best) - std::log(2.0) / 240.0, b = std::log(best) + std::log(2.0) / 240.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 30; ++i)
    {
        const double c = b - g * (b - a), d = a + g * (b - a);
        (magnitude(std::exp(c)) > magnitude(std::exp(d)) ? b : a) = magnitude(std::exp(c)) > magnitude(std::exp(d)) ? d : c;
    }
    return std::exp(0.5 * (a + b));
}

double ShownHz(CParameter* p)
{
    char text[64] = {};
    p->GetValueText(text, 63, 0);
    const std::string shown = text;
    if (shown.find("Hz") == std::string::npos)
        return -1.0;
    return std::atof(text) * (shown.find("kHz") != std::string::npos ? 1000.0 : 1.0);
}
}  // namespace

// The filters that run on the zero-delay tables stop rising where the tables do, at 16 kHz or
// just under half the rate: the shown cutoff stops there too. Measured from each kind's rendered
// band-pass or resonant low-pass peak at the top of the range, at a common and a low rate.
TEST_F(FilterResponseRowTest, TheShownCutoffStopsWhereTheFilterDoes)
{
    const struct
    {
        const char* description;
        const char* key;
        int type, slope;
        float resonance;
        double semitones;  // the peak's bound: the ladders' compensations move it a little
    } kinds[] = {{"State Variable Filter", "fs1", 2, 0, 0.5f, 0.25},
                 {"Ladder Filter", "fl1", 0, 0, 0.9f, 0.4},
                 {"Ladder Filter", "fl1", 0, 1, 0.9f, 0.4},
                 {"Bite Filter", "fb1", 0, 0, 0.9f, 0.4}};
    for (int rate : {48000, 22050})
        for (const auto& kind : kinds)
            for (float x : {0.9f, 0.99f, 1.0f})
            {
                SCOPED_TRACE(testing::Message() << kind.description << " " << kind.type << "/" << kind.slope << " at " << rate << " Hz, cutoff " << x);
                instance->SetSampleRate(rate, 1);
                CChunkInstance* created =
                    CreateChunkInstanceOfType(ChunkTypeOf(kind.description),
                                              GetParameterMetadata("Velmora3")->FindChunk(kind.description), nullptr,
                                              kind.key, "Filter", nullptr, 0, nullptr);
                auto* node = dynamic_cast<CBaseFilterChunkInstance*>(created);
                ASSERT_NE(nullptr, node);
                node->ResetToDefaults(true);
                node->FindParameter("ft")->SetIntValue(kind.type);
                node->GetSlopeParameter()->SetIntValue(kind.slope);
                node->GetCutoffParameter()->SetValue(x, false, true);
                node->GetResonanceParameter()->SetValue(kind.resonance, false, true);
                node->GetGainParameter()->SetValue(0.5f, false, true);
                node->GetKeyTrackParameter()->SetValue(0.0f, false, true);
                node->GetDriveParameter()->SetValue(0.0f, false, true);
                if (CParameter* va = node->FindParameter("va"))
                    va->SetValue(0.0f, false, true);

                // The impulse response, the anti-denormal offsets taken out by a silent twin.
                const int block = 64, length = 16384;
                std::vector<float> in[2], out[2];
                std::unique_ptr<CMIDISynth> modules[2];
                CBaseFilter* filters[2] = {};
                for (int t = 0; t < 2; ++t)
                {
                    in[t].assign(2 * block, 0.0f);
                    out[t].assign(2 * block, 0.0f);
                    modules[t].reset(CreateFilterModule(node, rate, engine, instance.get(), nullptr, nullptr));
                    filters[t] = dynamic_cast<CBaseFilter*>(modules[t].get());
                    ASSERT_NE(nullptr, filters[t]);
                    filters[t]->SetBlockLength(block);
                    filters[t]->SetInputBuffer(in[t].data(), 0);
                    filters[t]->SetOutputBuffer(out[t].data(), false);
                    filters[t]->NoteOn(60, 100);
                    filters[t]->UpdateParameters();
                }
                std::vector<double> h;
                for (int b = 0; b < length / block; ++b)
                {
                    for (int t = 0; t < 2; ++t)
                    {
                        std::fill(in[t].begin(), in[t].end(), 0.0f);
                        if (b == 0 && t == 0)
                            in[t][0] = 1e-3f;
                        filters[t]->RunRenderCallback(false);
                    }
                    for (int i = 0; i < block; ++i)
                        h.push_back((double(out[0][size_t(2 * i)]) - double(out[1][size_t(2 * i)])) / 1e-3);
                }
                const double peak = PeakHz(h, rate);
                const double shown = ShownHz(node->GetCutoffParameter());
                ASSERT_GT(shown, 0.0);
                EXPECT_LT(std::fabs(12.0 * std::log2(shown / peak)), kind.semitones)
                    << "shows " << shown << " Hz, peaks at " << peak;
                created->Release();
            }
    instance->SetSampleRate(kRate, 1);
}
