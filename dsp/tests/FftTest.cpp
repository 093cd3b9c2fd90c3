/*
 * Checks the FFT class and its spectral operations against slower references and against signals
 * with known spectra. NaiveDft and the double-precision sums in the later tests give the
 * mathematical result within a tolerance, while SStepwiseFft repeats the float operations in order
 * for bit-for-bit comparison. Spectra are interleaved real and imaginary values, 2 * n floats for
 * size n. The forward transform carries the factor 1/n and the inverse none, so a round trip
 * returns the windowed input. Signals come from fixed seeds, so a failure can be repeated.
 */
#include "dsp/Fft.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Sums each bin directly, in time proportional to n squared. Reducing k * m modulo n keeps the
// angle within one turn, so its rounding error does not grow with the index.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& x, int n)
{
    std::vector<std::complex<double>> X(n);
    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int m = 0; m < n; ++m)
        {
            const double a = -2.0 * kPi * static_cast<double>((static_cast<int64_t>(k) * m) % n) / n;
            sum += static_cast<double>(x[m]) * std::complex<double>(std::cos(a), std::sin(a));
        }
        X[k] = sum / static_cast<double>(n);
    }
    return X;
}

std::vector<float> RandomSignal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = d(rng);
    return x;
}

// The transform written plainly from its steps: radix-2 decimation in frequency in place on
// interleaved complex values, butterfly by butterfly, the last stage writing to the bit-reversed
// places. Every operation in the same order, so a faster transform must match it bit for bit.
struct SStepwiseFft
{
    int n = 0, stages = 0;
    std::vector<float> cosT, sinT;

    explicit SStepwiseFft(int size) : n(size), cosT(size), sinT(size)
    {
        // Finds log2 of the size, 12 for 4096; the size has to be a power of two for the halving
        // in Stages to work out.
        while ((1 << stages) < n)
            ++stages;
        for (int k = 0; k < n; ++k)
        {
            // Each factor is computed in double and rounded to float once. Building them by
            // repeated multiplication would change low bits and break the bit-for-bit comparison.
            cosT[k] = static_cast<float>(std::cos(2.0 * kPi * k / n));
            sinT[k] = static_cast<float>(std::sin(2.0 * kPi * k / n));
        }
    }

    // Mirrors the lowest stages bits of u: with 3 stages, 1 (001) becomes 4 (100) and 3 (011)
    // becomes 6 (110).
    int Reverse(int u) const
    {
        int r = 0;
        for (int b = 0; b < stages; ++b)
            if (u & (1 << b))
                r |= 1 << (stages - 1 - b);
        return r;
    }

    // sign +1: factor cos - i sin (forward); -1: cos + i sin (inverse).
    void Stages(std::vector<float>& z, int sign) const
    {
        // Stops before the stage with half = 1. That stage only has the factor 1, and Forward and
        // Inverse do it themselves while they write to the bit-reversed places. For n = 8 this
        // loop runs half = 4 and half = 2.
        for (int half = n / 2, groups = 1; half >= 2; half /= 2, groups *= 2)
            for (int base = 0; base < n; base += 2 * half)
                for (int j = 0; j < half; ++j)
                {
                    float* a = &z[2 * (base + j)];
                    float* b = &z[2 * (base + j + half)];
                    // Both differences are taken before the sums overwrite a, because the
                    // butterfly works in place.
                    const float dr = a[0] - b[0], di = a[1] - b[1];
                    a[0] = a[0] + b[0];
                    a[1] = a[1] + b[1];
                    // A block of 2 * half values needs the angle j / (2 * half) of a turn, which
                    // is j * groups / n in the full-size table. For n = 8, half = 2 and j = 1 the
                    // index is 2, a quarter turn.
                    const float c = cosT[j * groups], s = sinT[j * groups];
                    if (sign > 0)
                    {
                        b[0] = dr * c + di * s;
                        b[1] = di * c - dr * s;
                    }
                    else
                    {
                        b[0] = dr * c - di * s;
                        b[1] = di * c + dr * s;
                    }
                }
    }

    // An empty window means no windowing. Places from inputLength on stay zero, which is the zero
    // padding, and so do all imaginary parts.
    std::vector<float> Forward(const std::vector<float>& x, const std::vector<float>& window, int inputLength) const
    {
        std::vector<float> z(2 * n, 0.0f), spectrum(2 * n);
        const float scale = 1.0f / static_cast<float>(n);
        // The scale is applied before the window. The other order is the same in exact arithmetic
        // but can round differently, and the result is compared by bits.
        for (int i = 0; i < inputLength; ++i)
            z[2 * i] = window.empty() ? x[i] * scale : x[i] * scale * window[i];
        Stages(z, 1);
        // Does the last stage on neighbouring pairs. For n = 8 the pair 2 and 3 goes to bins 2 and
        // 6; the two targets of a pair are always n / 2 apart.
        for (int i = 0; i < n; i += 2)
        {
            spectrum[2 * Reverse(i)] = z[2 * i] + z[2 * i + 2];
            spectrum[2 * Reverse(i) + 1] = z[2 * i + 1] + z[2 * i + 3];
            spectrum[2 * Reverse(i + 1)] = z[2 * i] - z[2 * i + 2];
            spectrum[2 * Reverse(i + 1) + 1] = z[2 * i + 1] - z[2 * i + 3];
        }
        return spectrum;
    }

    // Takes the spectrum by value because Stages overwrites it. Only real parts are written out,
    // and nothing is divided by n since Forward has already done so.
    std::vector<float> Inverse(std::vector<float> z) const
    {
        std::vector<float> out(n);
        Stages(z, -1);
        for (int i = 0; i < n; i += 2)
        {
            out[Reverse(i)] = z[2 * i] + z[2 * i + 2];
            out[Reverse(i + 1)] = z[2 * i] - z[2 * i + 2];
        }
        return out;
    }
};

// Comparing memory tells 0.0 from -0.0, which an ordinary float comparison treats as equal.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every value within a millionth of the reference's largest magnitude.
::testing::AssertionResult WithinAMillionth(const std::vector<float>& actual, const std::vector<float>& reference)
{
    if (actual.size() != reference.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // The error is measured against the largest reference value and not against each value, so
    // results close to zero are not held to their own tiny magnitude. A peak of 0.5 allows an
    // error of 5e-7; a reference of zeros allows none.
    double peak = 0.0, worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(reference[i])));
        const double e = std::fabs(static_cast<double>(actual[i]) - reference[i]);
        if (!(e <= worst))
        {
            worst = e;
            at = i;
        }
    }
    if (worst <= 1e-6 * peak)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << worst << " at " << at << ", peak " << peak;
}
} // namespace

TEST(Fft, ForwardMatchesNaiveDftAtEverySize)
{
    for (int n = 4; n <= 8192; n *= 2)
    {
        // Window kind 0 leaves the input as it is, so the plain DFT can serve as the reference.
        CFFT fft(n, 0);
        const auto x = RandomSignal(n, static_cast<unsigned>(n));
        std::vector<float> spectrum(2 * n);
        fft.Forward(x.data(), spectrum.data());
        const auto ref = NaiveDft(x, n);
        double maxErr = 0.0;
        for (int k = 0; k < n; ++k)
            maxErr = std::max(maxErr, std::abs(std::complex<double>(spectrum[2 * k], spectrum[2 * k + 1]) - ref[k]));
        // Random input of unit range: bins are about 1/sqrt(n); errors stay far below.
        EXPECT_LT(maxErr, 2e-6) << "size " << n;
    }
}

TEST(Fft, InverseOfForwardReturnsTheWindowedSignal)
{
    for (int n = 4; n <= 8192; n *= 2)
        for (int kind : {0, 2})
        {
            CFFT fft(n, kind);
            const auto x = RandomSignal(n, 99u + static_cast<unsigned>(n));
            std::vector<float> spectrum(2 * n), back(n), window(n);
            // Forward applies the window and Inverse does not remove it, so the round trip is
            // compared with x times a separately built window.
            BuildAnalysisWindow(kind, n, window.data());
            fft.Forward(x.data(), spectrum.data());
            fft.Inverse(spectrum.data(), back.data(), false, false);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(back[i], x[i] * window[i], 2e-5f) << n << " " << i;
        }
}

TEST(Fft, ImpulseGivesFlatSpectrumAndBack)
{
    const int n = 64;
    CFFT fft(n, 0);
    std::vector<float> x(n, 0.0f), spectrum(2 * n), back(n);
    x[0] = 1.0f;
    fft.Forward(x.data(), spectrum.data());
    for (int k = 0; k < n; ++k)
    {
        // An impulse of 1 adds the same amount to each bin, and the forward factor 1/n makes that
        // 1/64; the inverse then adds 64 such bins back up to 1 at sample 0.
        EXPECT_FLOAT_EQ(spectrum[2 * k], 1.0f / n);
        EXPECT_FLOAT_EQ(spectrum[2 * k + 1], 0.0f);
    }
    fft.Inverse(spectrum.data(), back.data(), false, false);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(back[i], i == 0 ? 1.0f : 0.0f, 1e-6f);
}

TEST(Fft, InverseMirrorsLowerHalf)
{
    const int n = 32;
    CFFT fft(n, 0);
    // The upper half keeps the value 123, so the result would be far off if the inverse read those
    // bins instead of mirroring the lower half.
    std::vector<float> spectrum(2 * n, 123.0f), out(n);
    for (int k = 0; k <= n / 2; ++k)
        spectrum[2 * k] = spectrum[2 * k + 1] = 0.0f;
    // 0.5 here and 0.5 in the mirrored bin 29 add up to a cosine of amplitude 1.
    spectrum[2 * 3] = 0.5f; // cos at bin 3 with its mirror
    spectrum[2 * 3 + 1] = 0.0f;
    fft.Inverse(spectrum.data(), out.data(), true, false);
    for (int m = 0; m < n; ++m)
        EXPECT_NEAR(out[m], std::cos(2 * kPi * 3 * m / n), 1e-5);
}

TEST(Fft, NormaliseOnlyScalesPeaksAboveOne)
{
    const int n = 16;
    CFFT fft(n, 0);
    std::vector<float> spectrum(2 * n, 0.0f), out(n);
    // A lone bin 0 gives a constant signal of that value: 0.5 is below 1 and must stay, while the
    // 2.0 used later must come down to 1.
    spectrum[0] = 0.5f;
    fft.Inverse(spectrum.data(), out.data(), false, true);
    EXPECT_NEAR(out[5], 0.5f, 1e-7f);
    // Fills the spectrum afresh, so the second case does not depend on what the first inverse left
    // in it.
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    spectrum[0] = 2.0f;
    fft.Inverse(spectrum.data(), out.data(), false, true);
    EXPECT_NEAR(out[5], 1.0f, 1e-7f);
}

TEST(Fft, WindowsMatchTextbookFormulas)
{
    const int L = 1000;
    std::vector<float> w(L);
    struct SCase
    {
        int kind;
        double a0, a1, a2;
    } cases[] = {{0, 1, 0, 0}, {1, 0.54, 0.46, 0}, {2, 0.5, 0.5, 0}, {3, 0.42659, 0.49656, 0.076849}};
    for (const auto& c : cases)
    {
        BuildAnalysisWindow(c.kind, L, w.data());
        // The cosines divide by L and not L - 1, so the window is periodic: the point after the
        // last would equal the first.
        for (int i = 0; i < L; ++i)
            ASSERT_NEAR(w[i], c.a0 - c.a1 * std::cos(2 * kPi * i / L) + c.a2 * std::cos(4 * kPi * i / L), 2e-6)
                << c.kind << " " << i;
    }
    // A kind outside the table above yields zeros; w still holds the previous window, so this also
    // shows that the buffer is overwritten.
    BuildAnalysisWindow(7, L, w.data());
    for (float v : w)
        EXPECT_EQ(v, 0.0f);
}

TEST(Fft, ZeroPaddedHannWindowsOnlyTheInput)
{
    CFFT fft(4096, 2, 2048);
    EXPECT_EQ(fft.GetInputLength(), 2048);
    // The input is 1 over all 4096 samples, yet only the first 2048 may count. The window spans
    // those 2048 and the rest must come back as zero.
    std::vector<float> x(4096, 1.0f), spectrum(2 * 4096), back(4096);
    fft.Forward(x.data(), spectrum.data());
    fft.Inverse(spectrum.data(), back.data(), false, false);
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR(back[i], 0.5 - 0.5 * std::cos(2 * kPi * i / 2048), 1e-5);
    for (int i = 2048; i < 4096; ++i)
        ASSERT_NEAR(back[i], 0.0f, 1e-5f);
}

TEST(Fft, DirectSpectrumMatchesTransform)
{
    const int n = 256;
    CFFT fft(n, 0);
    const auto x = RandomSignal(n, 5);
    std::vector<float> a(2 * n), b(2 * n);
    fft.Forward(x.data(), a.data());
    // The direct computation has to agree with the fast one in scale, sign and bin order, upper
    // half included.
    fft.ComputeSpectrum(x.data(), b.data());
    for (int i = 0; i < 2 * n; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-5f);
}

TEST(Fft, MakeBinAndLevels)
{
    CFFT fft(2048, 0);
    // Starts at non-zero values so that the zero bin for a level below -120 dB is seen to be
    // written.
    float bin[2] = {5, 5};
    fft.MakeBin(-121.0f, 1.0f, bin);
    EXPECT_EQ(bin[0], 0.0f);
    EXPECT_EQ(bin[1], 0.0f);
    fft.MakeBin(0.0f, 0.0f, bin);
    EXPECT_FLOAT_EQ(bin[0], 1.0f);
    EXPECT_FLOAT_EQ(bin[1], 0.0f);
    // -6 dB is an amplitude of 10^(-6/20), about 0.501; the second argument is the phase in
    // radians.
    fft.MakeBin(-6.0f, 1.0f, bin);
    const double amp = std::pow(10.0, -0.3);
    EXPECT_NEAR(bin[0], amp * std::cos(1.0), 1e-5);
    EXPECT_NEAR(bin[1], amp * std::sin(1.0), 1e-5);

    std::vector<float> x(2048, 0.0f), spectrum(4096), levels(1024);
    fft.Forward(x.data(), spectrum.data());
    fft.GetBinLevels(spectrum.data(), levels.data());
    // Silence reads as the floor of -120 dB; taking the logarithm of zero would give minus
    // infinity.
    for (float l : levels)
        EXPECT_EQ(l, -120.0f);
    // Stored until the next forward transform.
    spectrum[2 * 10] = 1.0f;
    fft.GetBinLevels(spectrum.data(), levels.data());
    EXPECT_EQ(levels[10], -120.0f);
}

TEST(Fft, BandLimitRemovesHarmonicsAboveCutoffAndReusesCurves)
{
    const int n = 2048;
    CFFT fft(n, 0);
    std::vector<float> saw(n), spectrum(2 * n), out(n), check(2 * n);
    for (int i = 0; i < n; ++i)
        saw[i] = 2.0f * i / n - 1.0f;
    fft.Forward(saw.data(), spectrum.data());
    fft.ApplyBandLimit(spectrum.data(), out.data(), 0.5f, -3.0f, -120.0f, nullptr, true);
    fft.Forward(out.data(), check.data());
    // The small constant keeps the logarithm finite for bins that the band limit has brought to
    // zero.
    auto level = [&](int k) { return 20 * std::log10(std::hypot(check[2 * k], check[2 * k + 1]) + 1e-30); };
    auto orig = [&](int k) { return 20 * std::log10(std::hypot(spectrum[2 * k], spectrum[2 * k + 1])); };
    EXPECT_NEAR(level(10), orig(10), 0.01);
    EXPECT_LT(level(600), orig(600) - 100.0);

    // Same index (0.5 -> 12), a different slope: the first curve is reused.
    std::vector<float> out2(n);
    fft.ApplyBandLimit(spectrum.data(), out2.data(), 0.49f, -0.1f, -10.0f, nullptr, true);
    // Transforms the saw again so that the compared call starts from the same spectrum as the
    // first. The slope and floor differ from those used for out, so equal output is possible only
    // if the stored curve is used again.
    fft.Forward(saw.data(), spectrum.data());
    fft.ApplyBandLimit(spectrum.data(), out2.data(), 0.5f, -0.1f, -10.0f, nullptr, true);
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(out2[i], out[i]);

    // Step kind: geometric fall from the cutoff bin down to the floor.
    fft.Forward(saw.data(), spectrum.data());
    fft.ApplyBandLimit(spectrum.data(), out.data(), 1.0f, -20.0f, -60.0f, nullptr, false);
    fft.Forward(out.data(), check.data());
    EXPECT_NEAR(level(500), orig(500), 0.01);
    // The last bin is one step of -20 dB down and has not yet reached the floor of -60.
    EXPECT_NEAR(level(1023) - orig(1023), -20.0, 0.05);
}

TEST(Fft, SpectralGainFiltersAndDropsNyquist)
{
    const int n = 2048;
    CFFT fft(n, 0);
    std::vector<float> x(n), spectrum(2 * n), out(n), gains(n / 2 + 1, 1.0f);
    // Two sines on exact bins, 4 and 40. Setting the gains from bin 20 up to zero must leave the
    // first alone and remove the second completely.
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * kPi * 4 * i / n) + 0.5 * std::sin(2 * kPi * 40 * i / n));
    fft.Forward(x.data(), spectrum.data());
    for (int k = 20; k <= n / 2; ++k)
        gains[k] = 0.0f;
    fft.ApplySpectralGain(spectrum.data(), out.data(), gains.data());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(out[i], std::sin(2 * kPi * 4 * i / n), 1e-5);
    EXPECT_EQ(gains[1024], 0.0f);
}

TEST(Fft, SpectralEnvelopeFollowsHarmonicPeaks)
{
    const int n = 4096, rate = 44100;
    CFFT fft(n, 2, 0);
    // 44100 * 20 / 4096 is about 215.3 Hz, so harmonic h falls on bin 20 * h with no energy in
    // between except what the window spreads.
    const double f0 = rate * 20.0 / n; // harmonics on exact bins
    std::vector<float> x(n, 0.0f), spectrum(2 * n), env(1024);
    for (int h = 1; h * 20 < n / 2 - 40; ++h)
        for (int i = 0; i < n; ++i)
            x[i] += static_cast<float>(std::sin(2 * kPi * f0 * h * i / rate) / h);
    fft.Forward(x.data(), spectrum.data());
    fft.ComputeSpectralEnvelope(spectrum.data(), env.data(), 1024, static_cast<float>(f0), rate, 0.125f, true);
    std::vector<float> levels(n / 2);
    fft.GetBinLevels(spectrum.data(), levels.data());
    // Envelope between harmonics 10 and 11 lies near their peak levels, not in the valley.
    const int at = static_cast<int>(1024.0 * 210 / (n / 2 - 1));
    // Bins 200 and 220 hold harmonics 10 and 11. Bin 210 lies midway and maps to envelope point
    // 1024 * 210 / 2047 = 105. An envelope that followed the bins themselves would dip there far
    // below the 3 dB margin.
    EXPECT_GT(env[at], std::min(levels[200], levels[220]) - 3.0f);
    EXPECT_LT(env[at], std::max(levels[200], levels[220]) + 3.0f);
    for (float v : env)
        EXPECT_TRUE(std::isfinite(v));
    // Log axis stays finite too, and the tail repeats the last written value.
    fft.ComputeSpectralEnvelope(spectrum.data(), env.data(), 1024, static_cast<float>(f0), rate, 0.125f, false);
    for (float v : env)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(env[1023], env[1022]);
}

TEST(Fft, BandLimitIndexClampsAndGainsApply)
{
    const int n = 256;
    CFFT fft(n, 0);
    std::vector<float> x(n), spectrum(2 * n), a(n), b(n), gains(n / 2 + 1, 0.5f);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * kPi * 3 * i / n));
    fft.Forward(x.data(), spectrum.data());
    // 2^-20 gives an index far above 127: it shares the curve of index 127 (2^-127/12 ~ 0.00065).
    fft.ApplyBandLimit(spectrum.data(), a.data(), std::pow(2.0f, -20.0f), -1.0f, -200.0f, nullptr, false);
    // -12 * log2(0.0006) is about 128.4 and is clamped to 127 as well. Slope and floor differ from
    // the call before, so equal output shows that the curve is shared by index alone.
    fft.ApplyBandLimit(spectrum.data(), b.data(), 0.0006f, -50.0f, -10.0f, nullptr, false);
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(a[i], b[i]);
    // Per-bin gains multiply the curve (index 0 keeps bin 3 whole).
    fft.ApplyBandLimit(spectrum.data(), a.data(), 1.0f, -3.0f, -100.0f, gains.data(), true);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(a[i], 0.5f * x[i], 1e-5f);
}

TEST(Fft, DirectSpectrumWithStepFillsOnlyThoseBins)
{
    const int n = 64;
    CFFT fft(n, 0);
    std::vector<float> x(n), full(2 * n), stepped(2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::cos(2 * kPi * 4 * i / n) + 0.5 * std::sin(2 * kPi * 6 * i / n));
    // Step 1 computes the full spectrum, and step 4 is then compared with it at bins 0, 4, 8 and
    // so on.
    fft.ComputeSpectrumDirect(x.data(), full.data(), 1);
    fft.ComputeSpectrumDirect(x.data(), stepped.data(), 4);
    for (int k = 0; k <= n / 2; k += 4)
    {
        EXPECT_NEAR(stepped[2 * k], full[2 * k], 1e-6f);
        EXPECT_NEAR(stepped[2 * k + 1], full[2 * k + 1], 1e-6f);
    }
    // A cosine of amplitude 1 splits into real parts of 0.5 at bin 4 and its mirror. A sine of
    // amplitude 0.5 splits into imaginary parts, -0.25 at bin 6 and +0.25 at bin 58; swapped signs
    // would mean the wrong direction of rotation.
    EXPECT_NEAR(full[2 * 4], 0.5f, 1e-5f);
    EXPECT_NEAR(full[2 * 6 + 1], -0.25f, 1e-5f);
    EXPECT_NEAR(full[2 * (n - 6) + 1], 0.25f, 1e-5f);
}

TEST(Fft, TransformsMatchTheStepwiseTransformBitForBit)
{
    struct SCase
    {
        int n, kind, inputLength;
    };
    std::vector<SCase> cases;
    for (int n = 4; n <= 16384; n *= 2)
        cases.push_back({n, 0, 0});
    cases.push_back({4096, 2, 2048});
    cases.push_back({8192, 2, 0});
    // The input length does not need to be a power of two, only the transform size.
    cases.push_back({2048, 3, 1000});
    for (const SCase& c : cases)
    {
        CFFT fft(c.n, c.kind, c.inputLength);
        const SStepwiseFft reference(c.n);
        // Asks the object for the length, because a 0 in the case table would make the reference
        // read no input at all.
        const int length = fft.GetInputLength();
        std::vector<float> window;
        // For kind 0 the window stays empty, so the reference skips the multiplication altogether.
        if (c.kind != 0)
        {
            window.resize(length);
            BuildAnalysisWindow(c.kind, length, window.data());
        }
        for (unsigned seed : {1u, 2u})
        {
            // Mixes the size into the seed, so each size gets its own two signals.
            auto x = RandomSignal(c.n, seed * 7919u + static_cast<unsigned>(c.n));
            if (seed == 2)
                x[3] = -0.0f; // signed zeros must come out the same as well
            std::vector<float> spectrum(2 * c.n);
            fft.Forward(x.data(), spectrum.data());
            const auto expected = reference.Forward(x, window, length);
            ASSERT_TRUE(SameBits(spectrum, expected)) << "forward, size " << c.n << " kind " << c.kind;

            // A spectrum with independent upper half (no symmetry), so every butterfly is used.
            const auto y = RandomSignal(2 * c.n, seed + 31u * static_cast<unsigned>(c.n));
            // The inverse gets a copy, which leaves y unchanged for the reference.
            std::vector<float> work = y, out(c.n);
            fft.Inverse(work.data(), out.data(), false, false);
            ASSERT_TRUE(SameBits(out, reference.Inverse(y))) << "inverse, size " << c.n;
        }
    }
}

TEST(Fft, SpectralOperationsRunTheStepwiseInverse)
{
    const int n = 2048;
    CFFT fft(n, 0);
    const SStepwiseFft reference(n);
    const auto x = RandomSignal(n, 77);
    std::vector<float> spectrum(2 * n), out(n), gains(n / 2 + 1);
    // The gains fall smoothly from 1, so a gain that is left out or applied to the neighbouring
    // bin changes the result.
    for (int k = 0; k <= n / 2; ++k)
        gains[k] = 1.0f / (1.0f + 0.01f * static_cast<float>(k));
    fft.Forward(x.data(), spectrum.data());

    // The work area both operations hand to the inverse, built from the given factors.
    auto expected = [&](const std::vector<float>& factors) {
        std::vector<float> z(2 * n);
        for (int k = 0; k <= n / 2; ++k)
        {
            z[2 * k] = spectrum[2 * k] * factors[k];
            z[2 * k + 1] = spectrum[2 * k + 1] * factors[k];
        }
        // The upper half is the complex conjugate of the lower, which makes the output real. Bins
        // 0 and n / 2 have no partner and are left out.
        for (int k = 1; k < n / 2; ++k)
        {
            z[2 * (n - k)] = z[2 * k];
            z[2 * (n - k) + 1] = -z[2 * k + 1];
        }
        return reference.Inverse(z);
    };

    // The expected factors are read from g after the call, so a change the call makes to its gains
    // enters them too. The original gains stay as built for the band limit below.
    std::vector<float> g = gains;
    fft.ApplySpectralGain(spectrum.data(), out.data(), g.data());
    EXPECT_TRUE(SameBits(out, expected(g)));

    // Cutoff 1.0 with the slope kind: every curve entry is 1, so the factors are the gains.
    fft.ApplyBandLimit(spectrum.data(), out.data(), 1.0f, -3.0f, -120.0f, gains.data(), true);
    EXPECT_TRUE(SameBits(out, expected(gains)));
}

// Errors against a double-precision DFT stay within a few roundings per stage: the largest
// error, relative to the rms of the exact result, below 2 x 2^-24 x log2 n (about half that
// is seen), forward and inverse, at every size.
TEST(Fft, ForwardAndInverseStayWithinRoundingOfADoubleDft)
{
    for (int n = 8; n <= 8192; n *= 2)
    {
        std::vector<double> c(n), s(n);
        for (int k = 0; k < n; ++k)
        {
            c[k] = std::cos(2.0 * kPi * k / n);
            s[k] = std::sin(2.0 * kPi * k / n);
        }
        // For n = 8 the bound is 2 * 2^-24 * 3, about 3.6e-7, and for n = 8192 it is about
        // 1.55e-6: it grows with the number of stages, not with the size.
        const double bound = 2.0 * std::ldexp(1.0, -24) * std::log2(static_cast<double>(n));
        CFFT fft(n, 0);

        const auto x = RandomSignal(n, 1000u + static_cast<unsigned>(n));
        std::vector<float> spectrum(2 * n);
        fft.Forward(x.data(), spectrum.data());
        double maxErr = 0.0, power = 0.0;
        for (int k = 0; k < n; ++k)
        {
            std::complex<double> sum = 0.0;
            for (int m = 0; m < n; ++m)
            {
                // Looks the angle up in the double tables by its remainder, which avoids a sine
                // and cosine call for each of the n * n terms.
                const int i = static_cast<int>((static_cast<int64_t>(k) * m) % n);
                sum += static_cast<double>(x[m]) * std::complex<double>(c[i], -s[i]);
            }
            sum /= static_cast<double>(n);
            // std::norm is the squared magnitude, so power / n is the mean square and its root the
            // rms that the error is divided by.
            power += std::norm(sum);
            maxErr = std::max(maxErr, std::abs(std::complex<double>(spectrum[2 * k], spectrum[2 * k + 1]) - sum));
        }
        EXPECT_LT(maxErr / std::sqrt(power / n), bound) << "forward, size " << n;

        // The real and imaginary parts of all n bins are independent, so the inverse cannot gain
        // accuracy from symmetry.
        const auto y = RandomSignal(2 * n, 2000u + static_cast<unsigned>(n));
        std::vector<float> work = y, out(n);
        fft.Inverse(work.data(), out.data(), false, false);
        maxErr = power = 0.0;
        for (int m = 0; m < n; ++m)
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const int i = static_cast<int>((static_cast<int64_t>(k) * m) % n);
                // The real part of y * (cos + i sin); the transform returns only real output, so
                // the imaginary part is not summed.
                sum += static_cast<double>(y[2 * k]) * c[i] - static_cast<double>(y[2 * k + 1]) * s[i];
            }
            power += sum * sum;
            maxErr = std::max(maxErr, std::fabs(out[m] - sum));
        }
        EXPECT_LT(maxErr / std::sqrt(power / n), bound) << "inverse, size " << n;
    }
}

// The sizes and windows the product uses, forward and inverse, against a double-precision DFT:
// every value within a millionth of the exact result's largest magnitude. Also the same input
// gives the same bits on a second object.
TEST(Fft, ProductSizesMatchADoubleDftWithinAMillionth)
{
    struct SCase
    {
        int n, kind, inputLength;
    } cases[] = {{2048, 0, 0}, {4096, 2, 2048}, {8192, 2, 0}};
    for (const SCase& c : cases)
    {
        const int n = c.n;
        std::vector<double> cs(n), sn(n);
        for (int k = 0; k < n; ++k)
        {
            cs[k] = std::cos(2.0 * kPi * k / n);
            sn[k] = std::sin(2.0 * kPi * k / n);
        }
        CFFT fft(n, c.kind, c.inputLength);
        // A second object with the same settings shows that results depend on the input alone and
        // not on state left in one object.
        CFFT again(n, c.kind, c.inputLength);
        const int length = fft.GetInputLength();
        std::vector<float> window(length, 1.0f);
        BuildAnalysisWindow(c.kind, length, window.data());
        const auto x = RandomSignal(n, 4242u + static_cast<unsigned>(n));
        std::vector<float> spectrum(2 * n), second(2 * n), exact(2 * n);
        fft.Forward(x.data(), spectrum.data());
        again.Forward(x.data(), second.data());
        EXPECT_TRUE(SameBits(spectrum, second)) << n;
        for (int k = 0; k < n; ++k)
        {
            double re = 0.0, im = 0.0;
            // Stops at the input length, since padded samples would only add zeros; the division
            // is still by the full size n.
            for (int m = 0; m < length; ++m)
            {
                const int i = static_cast<int>((static_cast<int64_t>(k) * m) % n);
                const double v = static_cast<double>(x[m]) * window[m] / n;
                re += v * cs[i];
                im -= v * sn[i];
            }
            // The exact result is rounded to float for the comparison. That costs about 6e-8 of
            // the value, well inside the allowed millionth.
            exact[2 * k] = static_cast<float>(re);
            exact[2 * k + 1] = static_cast<float>(im);
        }
        EXPECT_TRUE(WithinAMillionth(spectrum, exact)) << "forward, size " << n;

        const auto y = RandomSignal(2 * n, 5151u + static_cast<unsigned>(n));
        std::vector<float> work = y, out(n), out2(n), exactOut(n);
        fft.Inverse(work.data(), out.data(), false, false);
        // Loads the input again, so the second object does not start from what the first inverse
        // left in the buffer.
        work = y;
        again.Inverse(work.data(), out2.data(), false, false);
        EXPECT_TRUE(SameBits(out, out2)) << n;
        for (int m = 0; m < n; ++m)
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const int i = static_cast<int>((static_cast<int64_t>(k) * m) % n);
                sum += static_cast<double>(y[2 * k]) * cs[i] - static_cast<double>(y[2 * k + 1]) * sn[i];
            }
            exactOut[m] = static_cast<float>(sum);
        }
        EXPECT_TRUE(WithinAMillionth(out, exactOut)) << "inverse, size " << n;
    }
}
