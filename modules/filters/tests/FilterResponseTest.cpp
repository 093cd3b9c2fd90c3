// The display response of the filter nodes: forms against the rendered filters measured at the
// curve's frequencies, and the combinations that write nothing.
#include "modules/filters/BiteFilter.h"
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/DigitalFilter.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/FilterResponse.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"

#include <cmath>
#include <complex>
#include <memory>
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
        const int block = 64, length = 16384;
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
