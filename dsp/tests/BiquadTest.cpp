/*
 * Checks filter coefficients and frequency responses of the biquad class against closed-form
 * formulas. The tests design a filter, ask it for its complex response and compare the magnitude
 * with that of the analogue prototype. Frequencies are normalised so that 1.0 is Nyquist. The
 * Butterworth tests chain up to four sections and multiply their magnitudes, since sections in
 * series multiply.
 */
#include "dsp/Biquad.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The response comes back as a real and an imaginary part; their hypotenuse is the linear gain.
double Magnitude(const CBiquadFilter& f, float frequency)
{
    float r[2];
    f.GetComplexResponse(r, frequency);
    return std::hypot(r[0], r[1]);
}

// Bilinear-transform analogue prototype, evaluated at the warped frequency.
double AnalyticMagnitude(int type, double frequency, double corner, double q)
{
    // The bilinear transform bends the frequency axis by a tangent. Warping both the frequency and
    // the corner makes the comparison exact, with omega equal to 1 at the corner.
    const double omega = std::tan(frequency * kPi / 2.0) / std::tan(corner * kPi / 2.0);
    const std::complex<double> s(0.0, omega);
    // At the corner s * s + 1 cancels and s / q remains, so low-pass and high-pass have magnitude
    // q there, band-pass 1 and notch 0.
    const std::complex<double> den = s * s + s / q + 1.0;
    switch (type)
    {
    case 0: return std::abs(1.0 / den);
    case 1: return std::abs(s * s / den);
    case 2: return std::abs((s / q) / den);
    case 3: return std::abs((s * s + 1.0) / den);
    }
    return 0.0;
}
} // namespace

TEST(BiquadFilter, FirstOrderLowPassAtHalfNyquist)
{
    CBiquadFilter f;
    f.SetFirstOrder(0, 0.5f, 0.8f);
    // tan(pi / 4) is 1, so each numerator term is 1 / (1 + 1) times the gain 0.8, and the feedback
    // term cancels.
    EXPECT_NEAR(f.b0, 0.4f, 1e-6f);
    EXPECT_NEAR(f.b1, 0.4f, 1e-6f);
    EXPECT_NEAR(f.a1, 0.0f, 1e-6f);
    EXPECT_EQ(f.b2, 0.0f);
    EXPECT_EQ(f.a2, 0.0f);
}

TEST(BiquadFilter, FirstOrderMagnitudesMatchBilinearPrototype)
{
    for (float corner : {0.01f, 0.1f, 0.3f, 0.7f})
    {
        CBiquadFilter lp, hp;
        lp.SetFirstOrder(0, corner, 1.0f);
        hp.SetFirstOrder(1, corner, 1.0f);
        EXPECT_NEAR(Magnitude(lp, corner), std::sqrt(0.5), 1e-4) << corner;
        EXPECT_NEAR(Magnitude(hp, corner), std::sqrt(0.5), 1e-4) << corner;
        for (float f : {0.001f, 0.05f, 0.2f, 0.5f, 0.9f})
        {
            // First-order magnitudes depend on omega alone: at omega 1 both filters give 0.7071,
            // the value checked above.
            const double omega = std::tan(f * kPi / 2) / std::tan(corner * kPi / 2);
            EXPECT_NEAR(Magnitude(lp, f), 1.0 / std::sqrt(1 + omega * omega), 1e-4);
            EXPECT_NEAR(Magnitude(hp, f), omega / std::sqrt(1 + omega * omega), 1e-4);
        }
    }
}

TEST(BiquadFilter, AllPassHasUnitMagnitudeWhateverTheGain)
{
    CBiquadFilter f;
    // For type 9 the gain argument has no effect: 5.0 still gives unit magnitude.
    f.SetFirstOrder(9, 0.3f, 5.0f);
    for (float x = 0.0f; x < 1.0f; x += 0.05f)
        EXPECT_NEAR(Magnitude(f, x), 1.0, 1e-5);
}

TEST(BiquadFilter, SecondOrderLowPassAtHalfNyquist)
{
    CBiquadFilter f;
    f.SetSecondOrder(0, 0.5f, 0.707f, 1.0f);
    EXPECT_NEAR(f.a1, 0.0f, 1e-6f);
    float r[2];
    f.GetComplexResponse(r, 0.0f);
    EXPECT_NEAR(r[0], 1.0f, 1e-6f);
    EXPECT_EQ(r[1], 0.0f);
    // Feedback coefficients are added, not subtracted, so the gain at frequency 0 is the numerator
    // sum over 1 - a1 - a2. A gain of 1 makes the two sides equal.
    EXPECT_NEAR(f.b0 + f.b1 + f.b2, 1.0f - f.a1 - f.a2, 1e-6f);
}

TEST(BiquadFilter, SecondOrderMagnitudesMatchAnalyticFormulas)
{
    for (int type : {0, 1, 2, 3})
        for (float q : {0.5f, 0.707f, 1.0f, 4.0f, 20.0f})
            for (float corner : {0.02f, 0.25f, 0.6f})
            {
                CBiquadFilter f;
                f.SetSecondOrder(type, corner, q, 1.0f);
                for (float x : {0.005f, 0.1f, 0.3f, 0.55f, 0.8f, 0.97f})
                {
                    const double expected = AnalyticMagnitude(type, x, corner, q);
                    // The tolerance grows with resonant peaks: an expected magnitude of 5 allows
                    // an error of 0.01.
                    EXPECT_NEAR(Magnitude(f, x), expected, 2e-3 * std::max(1.0, expected))
                        << "type " << type << " q " << q << " corner " << corner << " at " << x;
                }
            }
}

TEST(BiquadFilter, NotchAndBandPassAtTheirCentre)
{
    CBiquadFilter notch, band;
    notch.SetSecondOrder(3, 0.3f, 2.0f, 1.0f);
    band.SetSecondOrder(2, 0.3f, 2.0f, 0.5f);
    // The gain of 0.5 scales the band-pass peak, which would otherwise be 1.
    EXPECT_NEAR(Magnitude(notch, 0.3f), 0.0, 1e-4);
    EXPECT_NEAR(Magnitude(band, 0.3f), 0.5, 1e-4);
    EXPECT_NEAR(Magnitude(band, 0.0f), 0.0, 1e-6);
    EXPECT_NEAR(Magnitude(band, 1.0f), 0.0, 1e-4);
}

TEST(BiquadFilter, MorphEndpoints)
{
    CBiquadFilter lp, bp, hp, m;
    lp.SetSecondOrder(0, 0.2f, 1.5f, 1.0f);
    bp.SetSecondOrder(2, 0.2f, 1.5f, 1.0f);
    hp.SetSecondOrder(1, 0.2f, 1.5f, 1.0f);

    // Morph position 0 is the plain low-pass, matched bit for bit.
    m.SetMorphingFilter(0.0f, 0.2f, 1.5f, 1.0f);
    EXPECT_EQ(m.b0, lp.b0);
    EXPECT_EQ(m.b1, lp.b1);
    EXPECT_EQ(m.b2, lp.b2);
    EXPECT_EQ(m.a1, lp.a1);
    EXPECT_EQ(m.a2, lp.a2);

    // The blend weight stops just short of 1, so position 0.5 is not quite the band-pass and 1.0
    // not quite the high-pass.
    const float c = 16383.0f / 16384.0f;
    m.SetMorphingFilter(0.5f, 0.2f, 1.5f, 1.0f);
    EXPECT_NEAR(m.b0, lp.b0 + (bp.b0 - lp.b0) * c, 1e-7f);
    m.SetMorphingFilter(1.0f, 0.2f, 1.5f, 1.0f);
    EXPECT_NEAR(m.b0, bp.b0 + (hp.b0 - bp.b0) * c, 1e-7f);
    // The band-pass has b1 = 0, so just the scaled high-pass term remains.
    EXPECT_NEAR(m.b1, -bp.b0 * 0 + (hp.b1 - 0.0f) * c, 1e-7f);
    // The feedback part depends on corner and q but not on the filter type, so morphing leaves it
    // alone.
    EXPECT_EQ(m.a1, hp.a1);
}

TEST(BiquadFilter, UnknownTypeKeepsNumerator)
{
    CBiquadFilter f;
    f.SetSecondOrder(0, 0.2f, 0.7f, 1.0f);
    const float b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1;
    // An unknown type still updates the feedback coefficients for the new corner, while the
    // numerator stays from the previous design.
    f.SetSecondOrder(5, 0.4f, 0.7f, 1.0f);
    EXPECT_EQ(f.b0, b0);
    EXPECT_EQ(f.b1, b1);
    EXPECT_EQ(f.b2, b2);
    EXPECT_NE(f.a1, a1);
}

TEST(BiquadFilter, ResponseAtZeroIsDcGain)
{
    CBiquadFilter f;
    f.SetSecondOrder(1, 0.1f, 0.9f, 2.0f);
    // A hand-set numerator makes this a test of the response calculation itself, independent of
    // any design.
    f.b0 = 0.3f; // any coefficients
    float r[2];
    f.GetComplexResponse(r, 0.0f);
    EXPECT_NEAR(r[0], (f.b0 + f.b1 + f.b2) / (1.0f - f.a1 - f.a2), 1e-5f);
    EXPECT_EQ(r[1], 0.0f);
}

TEST(ButterworthDesign, UnsupportedOrderWritesNothing)
{
    CBiquadFilter s[4];
    // A marker value that any design would overwrite.
    s[0].b0 = 7.0f;
    DesignButterworthLowPass(3, 0.5f, s);
    DesignButterworthHighPass(5, 0.5f, s);
    EXPECT_EQ(s[0].b0, 7.0f);
    EXPECT_EQ(s[0].q, 0.0f);
}

TEST(ButterworthDesign, CascadeIsMinus3dBAtCornerAndFollowsButterworthCurve)
{
    for (int order : {2, 4, 6, 8})
        for (bool high : {false, true})
        {
            const float corner = 0.2f; // normalised to Nyquist
            // The design functions take the warped corner, tan(0.1 * pi) or about 0.325, not the
            // normalised frequency.
            const float k = static_cast<float>(std::tan(corner * kPi / 2));
            CBiquadFilter s[4];
            if (high)
                DesignButterworthHighPass(order, k, s);
            else
                DesignButterworthLowPass(order, k, s);
            auto cascade = [&](float x) {
                double m = 1.0;
                for (int i = 0; i < order / 2; ++i)
                    m *= Magnitude(s[i], x);
                return m;
            };
            double qProduct = 1.0;
            for (int i = 0; i < order / 2; ++i)
            {
                EXPECT_EQ(s[i].frequency, k);
                qProduct *= s[i].q;
            }
            // Each section's magnitude at the shared corner is its own q. For order 4 these are
            // about 0.541 and 1.307, with product 0.7071, or -3.01 dB.
            EXPECT_NEAR(cascade(corner), qProduct, 1e-4);
            EXPECT_NEAR(20 * std::log10(cascade(corner)), -3.01, 0.02) << order;
            for (float x : {0.02f, 0.1f, 0.15f, 0.3f, 0.5f, 0.8f})
            {
                double omega = std::tan(x * kPi / 2) / k;
                // A high-pass mirrors the low-pass around the corner, so inverting omega lets one
                // formula serve both.
                if (high)
                    omega = 1.0 / omega;
                const double expected = 1.0 / std::sqrt(1.0 + std::pow(omega, 2 * order));
                EXPECT_NEAR(cascade(x), expected, 3e-3) << order << " at " << x;
            }
        }
}
