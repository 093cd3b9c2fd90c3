/*
 * Checks the filter processors of types 9 and 10 against gains worked out separately: by a
 * bit-for-bit rebuild, by FFT measurement of a rich cycle and by formulas in dB. Locate and
 * ReferenceGains rebuild the gains from keyframe positions, shapes and parameters, and the bit
 * test applies them with CFFT calls on the same input. Order matters: parameter 5 or SetCurveMode
 * picks lines or curves and comes before the shapes are written, and SetCurrentKeyframe chooses
 * the keyframe that the following WriteCurve calls change.
 */
#include "waves/SpectralFilterProcessor.h"
#include "waves/VelmoraWavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/Fft.h"
#include "foundation/Numeric.h"
#include "waves/Line.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int N = 2048;
// Bins 0 to 1024 of a 2048-point real FFT, N / 2 + 1; curves use the same count, one value for
// each axis index.
constexpr int kBins = 1025;

// Ends a processor's life through Release instead of delete, so a unique_ptr can own what
// CreateWaveformProcessor and Clone return.
struct ProcessorDeleter
{
    void operator()(CWaveformProcessor* p) const { p->Release(); }
};
template <class T> using Ptr = std::unique_ptr<T, ProcessorDeleter>;

CVelmoraWavetable& Table()
{
    static CVelmoraWavetable table(0, "T", "F", nullptr, "/t/T.vlwt");
    return table;
}

// The static_cast is unchecked, so type must name a processor that really is a
// CSpectralFilterProcessor. With withKeyframes the result starts with two keyframes; without it
// there are none and the test inserts its own.
Ptr<CSpectralFilterProcessor> MakeFilter(int type = 9, bool withKeyframes = true)
{
    return Ptr<CSpectralFilterProcessor>(
        static_cast<CSpectralFilterProcessor*>(CreateWaveformProcessor(type, &Table(), withKeyframes)));
}

// Harmonics 1 .. 1000 with their own amplitudes and phases; nothing at Nyquist.
std::vector<float> RichCycle()
{
    std::vector<double> w(N, 0.0);
    for (int h = 1; h <= 1000; ++h)
    {
        // Level falls only with the square root of h: harmonic 100 still has 0.05, so gains can be
        // measured up to harmonic 1000.
        const double amplitude = 0.5 / std::sqrt(static_cast<double>(h));
        const double phase = 0.7 * h * h;
        for (int i = 0; i < N; ++i)
            w[i] += amplitude * std::sin(6.283185307179586 * h * i / N + phase);
    }
    return std::vector<float>(w.begin(), w.end());
}

// The level (dB) of harmonic h in a cycle, from an FFT of the test's own.
std::vector<double> HarmonicLevels(const std::vector<float>& cycle)
{
    static CFFT fft(N, 0);
    std::vector<float> spectrum(2 * N);
    fft.Forward(cycle.data(), spectrum.data());
    std::vector<double> levels(kBins);
    // Ten times the log of the power equals twenty times the log of the magnitude. The transform's
    // scale is not divided out; it cancels when the callers subtract two levels.
    for (int k = 0; k < kBins; ++k)
        levels[k] = 10.0 * std::log10(double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1]);
    return levels;
}

// pos(i) of a curve's logarithmic axis, straight from its definition.
int32_t CurvePosition(int i) { return static_cast<int32_t>(std::log2(double(i)) * 1024.0 * 1024.0 / std::log2(1024.0)); }

// The gains of the steps: curve interpolated point by point (or line rendered), shifted,
// balance applied.
std::vector<float> ReferenceGains(const std::vector<std::vector<float>>& curves, const std::vector<CLine*>& lines,
                                  int k0, int k1, float t, float shift, float gain, float balance)
{
    // The shape source is chosen by whether curves is empty, so a caller fills either curves or
    // lines. Only the line branch uses gain; in curve mode it has no effect.
    std::vector<float> g(kBins);
    if (!curves.empty())
    {
        std::vector<float> c(kBins);
        for (int j = 0; j < kBins; ++j)
            c[j] = k0 == k1 ? curves[k0][j] : curves[k0][j] + (curves[k1][j] - curves[k0][j]) * t;
        // The axis is 2^20 units for 10 octaves, or 120 semitones, so a semitone is about 8738
        // units and an octave 104857.6.
        const long long offset = TruncToInt(double(1 << 20) / (10.0 * 12.0) * double(shift));
        // Starts at 1 because bin 0 has no place on a logarithmic axis; it takes bin 1's gain
        // afterwards.
        for (int i = 1; i < kBins; ++i)
        {
            // Subtracting moves the shape up: with a positive shift, bin i reads a value drawn
            // lower on the axis. Positions past either end read the end value.
            long long u = CurvePosition(i) - offset;
            u = u < 0 ? 0 : (u > (1 << 20) ? (1 << 20) : u);
            // The upper bits are the curve index, the lower 10 the fraction. Bin 2 without shift
            // sits at 104857, which is index 102 and 409 / 1024 of the way to 103.
            const int k = static_cast<int>(u >> 10);
            const int r = static_cast<int>(u & 1023);
            const float a = c[k];
            // At u = 2^20 the index is 1024, so the neighbour is held at the last entry to stay
            // inside the curve.
            const float b = c[k + 1 > 1024 ? 1024 : k + 1];
            g[i] = std::pow(10.0f, (a + (b - a) * static_cast<float>(r) / 1024.0f) / 20.0f);
        }
        g[0] = g[1];
    }
    else
    {
        // Owns the blended line when there is one and must outlive the Render call below;
        // otherwise line points at a keyframe's line owned elsewhere.
        std::unique_ptr<CLine> between;
        const CLine* line = lines[k0];
        if (k1 != k0)
        {
            between = std::make_unique<CLine>(*lines[k0], *lines[k1], t);
            line = between.get();
        }
        line->Render(g.data(), 1024, -100.0f, 20.0f, true, true, shift, gain);
        g[1024] = g[1023];
    }
    // The two factors sum to 2: balance 0.75 gives 1.5 for even harmonics and 0.5 for odd ones,
    // and 0.5 leaves both at 1.
    const float e = 2.0f * balance;
    const float f = 2.0f * (1.0f - balance);
    // Bins 0, 1 and 1024 stay out of the balance, so the fundamental keeps its level. A NaN
    // balance passes this test and makes the gains in between NaN.
    if (e != 1.0f)
        for (int i = 2; i <= 1023; ++i)
            g[i] *= (i % 2 == 0) ? e : f;
    return g;
}

void Locate(const std::vector<float>& positions, float x, int& k0, int& k1, float& t)
{
    const int n = static_cast<int>(positions.size());
    if (std::isnan(x))
        x = 0.0f;
    k0 = 0;
    for (int k = 0; k < n; ++k)
        if (x >= positions[k])
            k0 = k;
    k1 = std::min(k0 + 1, n - 1);
    const float span = (k0 + 1 < n ? positions[k0 + 1] : 1.0f) - positions[k0];
    t = (n > 1 && span > 0.0f) ? (x - positions[k0]) / span : 0.0f;
    t = std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, 1.0f);
}

// Equal bits, or NaN in both.
bool Same(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    // The byte comparison also tells 0 from -0, which operator== would not. NaN is handled apart
    // because its bit patterns may differ in sign or payload.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

std::vector<float> Curve(int seed)
{
    std::vector<float> c(kBins);
    for (int j = 0; j < kBins; ++j)
        c[j] = -0.02f * static_cast<float>(j) + 6.0f * std::sin(static_cast<float>(j * (seed + 1)) / 90.0f);
    return c;
}

// Builds a line that climbs from -2560 to top and falls to -5120; the widths 400 and 624 fill the
// axis of 1024. At 256 units a dB the limits -25600 and 5120 are the -100 and 20 dB passed to
// Render. The caller owns the result.
CLine* Peak(int top)
{
    auto* line = new CLine(1024, 0, -25600, 5120);
    line->AppendSegment(400, -2560, top, 4096);
    line->AppendSegment(624, top, -5120, 3000);
    line->MarkExtremes();
    return line;
}
} // namespace

// Every frame equals the steps: shape interpolated between keyframes, shift, gain and balance
// over a table of values (also out of range and NaN) and positions, in both modes.
TEST(SpectralFilterProcessor, ProcessMatchesReferenceBitForBit)
{
    const std::vector<float> in = RichCycle();
    const std::vector<std::vector<float>> layouts = {{0}, {0, 1}, {0, 0.4f, 1}};
    const std::vector<float> values = {0, 0.5f, 1, 1.7f, -0.4f, kNaN};
    const std::vector<float> positions = {0, 0.2f, 0.4f, 0.7f, 1, 3, -1, kNaN};
    static CFFT fft(N, 0);
    std::vector<float> got(N), want(N), spectrum(2 * N);
    for (int mode = 0; mode < 2; ++mode)
        for (const auto& layout : layouts)
        {
            auto p = MakeFilter(9, false);
            // The mode is set before keyframes go in, because InsertKeyframe takes the shape as an
            // untyped pointer, and nothing in the pointer says whether it leads to floats or to a
            // CLine.
            p->SetCurveMode(mode);
            std::vector<std::vector<float>> curves;
            std::vector<CLine*> lines;
            for (size_t k = 0; k < layout.size(); ++k)
            {
                const std::vector<float> curve = Curve(static_cast<int>(k));
                std::unique_ptr<CLine> line(Peak(1000 * static_cast<int>(k)));
                p->InsertKeyframe(layout[k], 0.5f, nullptr, 0, mode == 1 ? static_cast<const void*>(curve.data()) : line.get());
                if (mode == 1)
                    curves.push_back(curve);
            }
            // Runs after the last insert, so the pointers come from the finished keyframe list.
            // The test's own lines are gone by now, so the reference has to read the processor's.
            for (size_t k = 0; k < layout.size(); ++k)
                if (mode == 0)
                    lines.push_back(p->GetKeyframeLine(static_cast<int32_t>(k)));
            ASSERT_EQ(p->GetKeyframeCount(), static_cast<int32_t>(layout.size()));
            for (float v : values)
            {
                // Keyframe 0 takes the value for shift, gain and balance; the others their own.
                for (int k = 0; k < p->GetKeyframeCount(); ++k)
                {
                    p->SetCurrentKeyframe(k);
                    for (int j = 2; j <= 4; ++j)
                        p->SetParameter(j, k == 0 ? v : 0.3f + 0.1f * static_cast<float>(j + k));
                }
                for (float x : positions)
                {
                    int k0, k1;
                    float t;
                    Locate(layout, x, k0, k1, t);
                    float at[5];
                    for (int j = 2; j <= 4; ++j)
                    {
                        const float a = p->GetKeyframe(k0).parameters[j];
                        const float b = p->GetKeyframe(k1).parameters[j];
                        at[j] = a + (b - a) * t;
                    }
                    // For values 0 to 1, parameter 2 spans -64 to 63 semitones and parameter 3
                    // spans -20 to 20 dB; values out of range go in unclamped.
                    std::vector<float> gains = ReferenceGains(curves, lines, k0, k1, t, at[2] * 127.0f - 64.0f,
                                                              (at[3] - 0.5f) * 40.0f, at[4]);
                    fft.Forward(in.data(), spectrum.data());
                    fft.ApplySpectralGain(spectrum.data(), want.data(), gains.data());
                    std::fill(got.begin(), got.end(), 99.0f);
                    p->Process(x, in.data(), got.data());
                    ASSERT_TRUE(Same(got, want)) << "mode " << mode << " keyframes " << layout.size() << " value "
                                                 << v << " at " << x;
                }
            }
        }
}

// The filter's effect measured by FFT: each harmonic's gain within 0.1 dB of the drawn shape
// in dB, with its shift, gain offset and balance.
TEST(SpectralFilterProcessor, HarmonicGainsFollowTheirCurve)
{
    const std::vector<float> in = RichCycle();
    const std::vector<double> before = HarmonicLevels(in);
    std::vector<float> out(N);
    // The drawn curve as a function of the continuous axis index j (0 .. 1024).
    auto drawn = [](double j) { return -0.03 * j + 8.0 * std::sin(j / 70.0); };
    std::vector<float> curve(kBins);
    for (int j = 0; j < kBins; ++j)
        curve[j] = static_cast<float>(drawn(j));
    struct SCase
    {
        const char* name;
        float shift, balance;
        double semitones, even, odd;
    };
    const SCase cases[] = {
        {"plain", 64.0f / 127.0f, 0.5f, 0, 0, 0},
        {"an octave up", 76.0f / 127.0f, 0.5f, 12, 0, 0},
        {"seven down", 57.0f / 127.0f, 0.5f, -7, 0, 0},
        {"even harmonics", 64.0f / 127.0f, 0.75f, 0, 20 * std::log10(1.5), 20 * std::log10(0.5)},
    };
    for (const SCase& c : cases)
    {
        auto p = MakeFilter();
        p->SetParameter(5, 1);
        // Both keyframes get the same shape and values, so position 0.3 blends equals and the
        // result does not depend on it.
        for (int k = 0; k < 2; ++k)
        {
            p->SetCurrentKeyframe(k);
            p->WriteCurve(curve.data(), 0, kBins);
            p->SetParameter(2, c.shift);
            p->SetParameter(4, c.balance);
        }
        p->Process(0.3f, in.data(), out.data());
        const std::vector<double> after = HarmonicLevels(out);
        for (int h = 1; h <= 1000; ++h)
        {
            // Harmonic h reads the curve where h sits before the shift.
            const double source = std::log2(h) - c.semitones / 12.0;
            // 1024 indices over 10 octaves make 102.4 an octave. Harmonic 4 shifted up an octave
            // reads index 102.4, where harmonic 2 sits unshifted; harmonic 1 would fall to -102.4
            // and is held at 0.
            const double j = std::clamp(source * 102.4, 0.0, 1024.0);
            double expected = drawn(j);
            if (h >= 2)
                expected += h % 2 == 0 ? c.even : c.odd;
            ASSERT_NEAR(after[h] - before[h], expected, 0.1) << c.name << " harmonic " << h;
        }
    }

    // Line mode: a peak drawn in line units (256 a dB), lifted by the gain parameter.
    auto p = MakeFilter();
    std::unique_ptr<CLine> peak(Peak(2560)); // -10 dB up to +10 dB at 400/1024 of the axis, down to -20 dB
    for (int k = 0; k < 2; ++k)
    {
        p->SetCurrentKeyframe(k);
        p->GetKeyframeLine(k)->SetPoints(peak->GetPoints());
        p->GetKeyframeLine(k)->MarkExtremes();
        p->SetParameter(3, 0.625f); // +5 dB at the peak
        p->SetParameter(2, 64.0f / 127.0f); // no shift
    }
    // Peak bends its falling side with 3000; 4096, the value of its rising side, makes it
    // straight, as the expected formula needs.
    p->GetKeyframeLine(0)->SetShape(1, 4096);
    p->GetKeyframeLine(1)->SetShape(1, 4096);
    p->Process(0, in.data(), out.data());
    const std::vector<double> after = HarmonicLevels(out);
    for (int h = 1; h <= 1000; ++h)
    {
        const double x = std::log(double(h)) / std::log(1024.0) * 1024.0;
        // The gain lifts the peak by the full 5 dB and the ends by nothing. At x = 200 the drawn
        // line is at 0 dB and the expected level 2.5; at the far end both are at -20 dB.
        const double expected = x < 400 ? -10.0 + 25.0 * x / 400.0 : 15.0 - 35.0 * (x - 400.0) / 624.0;
        ASSERT_NEAR(after[h] - before[h], expected, 0.1) << "line, harmonic " << h;
    }
}

// Walks one processor through its states in order, so later checks build on earlier writes: flat
// lines, zero curves, balance, shift, curve edits, insert and delete, clone and mode switch. Fresh
// processors then cover mode values and stored keyframes.
TEST(SpectralFilterProcessor, ModesShapesAndKeyframes)
{
    const std::vector<float> in = RichCycle();
    std::vector<float> out(N);
    auto p = MakeFilter();
    EXPECT_STREQ(p->GetName(), "Spectral Filter");
    EXPECT_TRUE(p->IsAttached());
    ASSERT_EQ(p->GetKeyframeCount(), 2);
    ASSERT_NE(p->GetKeyframeLine(1), nullptr);
    EXPECT_EQ(p->GetKeyframeLine(-1), nullptr);
    EXPECT_EQ(p->GetKeyframeCurve(0), nullptr);
    EXPECT_EQ(p->GetCurrentLine(), nullptr);
    EXPECT_TRUE(p->IsFlat());
    p->Process(0.5f, in.data(), out.data());
    EXPECT_EQ(std::memcmp(out.data(), in.data(), sizeof(float) * N), 0) << "flat lines pass frames unchanged";

    // Curves of zeros transform and give the input back.
    p->SetParameter(5, 1);
    EXPECT_EQ(p->GetCurveMode(), 1);
    // Zero curves do not count as flat, so the frame goes through the transform and comes back
    // only to within 1e-4, not to the bit.
    EXPECT_FALSE(p->IsFlat());
    EXPECT_EQ(p->GetKeyframeLine(0), nullptr);
    p->Process(0.5f, in.data(), out.data());
    for (int i = 0; i < N; ++i)
        ASSERT_NEAR(out[i], in[i], 1e-4) << i;

    // Balance 1 doubles even harmonics and removes odd ones from harmonic 2 up.
    std::vector<float> gains(kBins);
    p->SetParameter(4, 1.0f);
    p->ComputeFilterCurve(0, gains.data());
    EXPECT_EQ(gains[1], 1.0f);
    EXPECT_EQ(gains[2], 2.0f);
    EXPECT_EQ(gains[3], 0.0f);
    EXPECT_EQ(gains[1024], 1.0f);
    p->SetParameter(4, 0.5f);

    // Shift: parameter p moves by p x 127 - 64 semitones (a curve rising 0.06 dB an index).
    std::vector<float> slope(kBins);
    for (int j = 0; j < kBins; ++j)
        slope[j] = 0.06f * static_cast<float>(j);
    for (int k = 0; k < 2; ++k)
    {
        p->SetCurrentKeyframe(k);
        p->WriteCurve(slope.data(), 0, kBins);
    }
    // The bins keep the shifted read on the axis, so no clamp is needed below: bin 8 moved by -64
    // semitones reads index 853, bin 1000 moved by 63 reads 483.
    const struct { float parameter; double semitones; int bin; } shifts[] = {{0.5f, -0.5, 100}, {0, -64, 8}, {1, 63, 1000}};
    for (const auto& s : shifts)
    {
        for (int k = 0; k < 2; ++k)
        {
            p->SetCurrentKeyframe(k);
            p->SetParameter(2, s.parameter);
        }
        p->ComputeFilterCurve(0.5f, gains.data());
        const double index = std::log2(double(s.bin)) * 102.4 - s.semitones * 1024.0 / 120.0;
        EXPECT_NEAR(20.0 * std::log10(gains[s.bin]), 0.06 * index, 2e-3) << s.parameter;
    }

    // Curve writes are cut to the curve; a keyframe deleted takes its curve with it.
    p->SetCurrentKeyframe(1);
    const std::vector<float> ones(10, 1.0f);
    p->WriteCurve(ones.data(), 1020, 10);
    EXPECT_EQ(p->GetCurrentCurve()[1024], 1.0f);
    // Starts eight places before the curve, so source values 8 and 9 land on 0 and 1, and index 2
    // keeps its slope.
    p->WriteCurve(ones.data(), -8, 10);
    EXPECT_EQ(p->GetCurrentCurve()[1], 1.0f);
    EXPECT_EQ(p->GetCurrentCurve()[2], slope[2]);
    p->WriteCurve(ones.data(), 1024, 1); // nothing from 1024 on
    p->WriteCurve(ones.data(), -20, 10);
    EXPECT_EQ(p->GetCurrentCurve()[3], slope[3]);
    p->SetCurrentKeyframe(0);
    // The new keyframe lands between the two, so the edited last one moves to index 2; its ones
    // tell it apart from the copied slope.
    EXPECT_EQ(p->InsertKeyframe(0.5f, 0.5f, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(std::equal(slope.begin(), slope.end(), p->GetKeyframeCurve(1))) << "copies keyframe 0's curve";
    p->DeleteKeyframe(1);
    EXPECT_EQ(p->GetKeyframeCurve(1)[1024], 1.0f) << "the last keyframe keeps its own curve";

    Ptr<CWaveformProcessor> clone(p->Clone(&Table()));
    EXPECT_FALSE(clone->Differs(p.get()));
    p->SetCurrentKeyframe(1);
    p->WriteCurve(ones.data(), 500, 1);
    EXPECT_TRUE(clone->Differs(p.get()));

    // Switching the mode replaces every shape by a flat one; the mode always equals parameter 5.
    p->SetParameter(5, 0);
    EXPECT_TRUE(p->IsFlat());
    EXPECT_EQ(p->GetKeyframeCurve(1), nullptr);
    ASSERT_EQ(p->GetKeyframeLine(1)->GetPointCount(), 1);
    auto q = MakeFilter();
    auto r = MakeFilter();
    r->SetParameter(5, 1);
    r->SetParameter(5, 0);
    EXPECT_FALSE(r->Differs(q.get()));
    r->SetCurveMode(1);
    EXPECT_TRUE(r->Differs(q.get())) << "differ in curve mode only";
    // 0 and 0.9 truncate to mode 0; 7, -1 and NaN give 1. The stored parameter is compared too,
    // and since NaN equals nothing, it must have been replaced.
    for (float v : {7.0f, -1.0f, kNaN, 0.9f, 0.0f})
    {
        r->SetParameter(5, v);
        EXPECT_EQ(static_cast<float>(r->GetCurveMode()), r->GetKeyframe(1).parameters[5]) << v;
        EXPECT_EQ(r->GetCurveMode(), v == 0.0f || v == 0.9f ? 0 : 1) << v;
    }

    // A first keyframe read with curve data sets the mode from its parameters.
    auto s = MakeFilter(9, false);
    EXPECT_FALSE(s->IsAttached());
    // There is no SetCurveMode call here: entry 5 is the 1 that must switch the mode before the
    // shape pointer is read, or the floats would be taken for a line.
    const float stored[6] = {0, 1, 0.5f, 0.5f, 0.5f, 1};
    const std::vector<float> curve = Curve(2);
    s->InsertKeyframe(0, 0.5f, stored, 6, curve.data());
    s->InsertKeyframe(1, 0.5f, stored, 6, curve.data());
    EXPECT_EQ(s->GetCurveMode(), 1);
    EXPECT_TRUE(std::equal(curve.begin(), curve.end(), s->GetKeyframeCurve(1)));
}

// With key follow 0 the level curves of the band tables move down 3 semitones a level; with key
// follow 1 they all equal the frame's curve. Shift, gain and balance come from keyframe 0.
TEST(MasterFilterProcessor, LevelCurvesFollowTheirLevels)
{
    auto p = Ptr<CMasterFilterProcessor>(static_cast<CMasterFilterProcessor*>(CreateWaveformProcessor(10, &Table(), true)));
    EXPECT_STREQ(p->GetName(), "Master Filter");
    std::vector<float> slope(kBins);
    for (int j = 0; j < kBins; ++j)
        slope[j] = -0.05f * static_cast<float>(j) + 4.0f * std::sin(static_cast<float>(j) / 60.0f);
    p->SetParameter(5, 1);
    for (int k = 0; k < 2; ++k)
    {
        p->SetCurrentKeyframe(k);
        p->WriteCurve(slope.data(), 0, kBins);
        p->SetParameter(2, k == 0 ? 64.0f / 127.0f : 0.9f); // keyframe 1's shift is not read
    }
    constexpr int kLevels = 45;
    std::vector<float> curves(static_cast<size_t>(kLevels) * kBins);
    p->SetParameter(1, 0.0f);
    // Position 1 is keyframe 1, so a shift taken from the blend would be its 0.9, about 50
    // semitones, and fail the check below.
    p->ComputeLevelCurves(1.0f, curves.data(), kLevels, 3.0f);
    for (int level = 0; level < kLevels; ++level)
        for (int i = 1; i < 1024; i += 7)
        {
            // Three semitones are a quarter octave, so a level moves the read up by 25.6 indices.
            // Bin 1 reaches index 1024 at level 40 and stays there for levels 41 to 44.
            const double j = std::clamp((std::log2(double(i)) + 0.25 * level) * 102.4, 0.0, 1024.0);
            const double k = std::floor(j);
            const double c = k >= 1024 ? slope[1024] : slope[int(k)] + (slope[int(k) + 1] - slope[int(k)]) * (j - k);
            ASSERT_NEAR(20.0 * std::log10(curves[static_cast<size_t>(level) * kBins + i]), c, 0.01)
                << "level " << level << " bin " << i;
        }

    // Key follow 1: every level is the frame's curve of keyframe 0's settings.
    p->SetParameter(1, 1.0f);
    p->SetCurrentKeyframe(1);
    // ComputeFilterCurve blends the keyframes at 0.5, so keyframe 1's shift is made equal to
    // keyframe 0's before the two results are compared.
    p->SetParameter(2, 64.0f / 127.0f);
    std::vector<float> frame(kBins);
    p->ComputeFilterCurve(0.5f, frame.data());
    p->ComputeLevelCurves(0.5f, curves.data(), kLevels, 3.0f);
    for (int level = 0; level < kLevels; ++level)
        ASSERT_EQ(std::memcmp(&curves[static_cast<size_t>(level) * kBins], frame.data(), sizeof(float) * kBins), 0)
            << level;
}
