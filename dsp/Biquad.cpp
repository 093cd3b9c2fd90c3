/*
 * Turns filter settings into coefficients for first- and second-order sections through the
 * bilinear transform, and evaluates the response of a section. A setter stores its settings and
 * has UpdateCoefficients derive the coefficients from them before it returns. The cascade
 * designers take another path: they write coefficients straight from a quality table and an
 * already prewarped corner. In both paths the feedback terms carry the sign with which they are
 * added to the output.
 */
#include "dsp/Biquad.h"
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Row n belongs to a cascade of n + 1 sections and is padded with zeros, so order 6 uses the first
// three entries of row 2.
const float kQualities[4][4] = {
    {0.707f, 0.0f, 0.0f, 0.0f},
    {1.3065f, 0.5412f, 0.0f, 0.0f},
    {1.932f, 0.707f, 0.518f, 0.0f},
    {2.5628f, 0.9f, 0.6014f, 0.5098f},
};
// Has to stay twice kQualities, entry for entry: the feedback terms mix both tables, and a
// mismatch would move the poles.
const float kDoubleQualities[4][4] = {
    {1.414f, 0.0f, 0.0f, 0.0f},
    {2.613f, 1.0824f, 0.0f, 0.0f},
    {3.864f, 1.414f, 1.036f, 0.0f},
    {5.1256f, 1.8f, 1.2028f, 1.0196f},
};

// Same second-order formulas as UpdateCoefficients at unit gain, but starting from k. For k = 1
// and q = 0.707, e = 0.707 and f = 0.414, which gives a1 = 0, a2 = -0.172 and a low-pass b0 of
// 0.293.
void DesignButterworth(int32_t order, float k, CBiquadFilter* sections, bool highPass)
{
    if (order != 2 && order != 4 && order != 6 && order != 8)
        return;
    const int count = order / 2;
    const float* qs = kQualities[count - 1];
    const float* q2s = kDoubleQualities[count - 1];
    for (int i = 0; i < count; ++i)
    {
        const float q = qs[i];
        const float e = k * k * q;
        const float f = 1.0f / (e + q + k);
        CBiquadFilter& s = sections[i];
        s.a1 = (q2s[i] - (e + e)) * f;
        s.a2 = (k - (e + q)) * f;
        if (highPass)
        {
            s.b0 = s.b2 = q * f;
            s.b1 = -2.0f * q * f;
        }
        else
        {
            s.b0 = s.b2 = e * f;
            s.b1 = 2.0f * e * f;
        }
        // This stores a tangent, and order, type and gain keep their old values, so
        // UpdateCoefficients must not be run on these sections.
        s.frequency = k;
        s.q = q;
    }
}
} // namespace

// Counts outside 1 to 4 give null; a valid row has sectionCount usable entries.
const float* GetButterworthQualities(int32_t sectionCount)
{
    return (sectionCount >= 1 && sectionCount <= 4) ? kQualities[sectionCount - 1] : nullptr;
}

const float* GetButterworthDoubleQualities(int32_t sectionCount)
{
    return (sectionCount >= 1 && sectionCount <= 4) ? kDoubleQualities[sectionCount - 1] : nullptr;
}

CBiquadFilter::CBiquadFilter() = default;

CBiquadFilter& CBiquadFilter::SetFirstOrder(int32_t newType, float newFrequency, float newGain)
{
    order = 1;
    type = newType;
    frequency = newFrequency;
    gain = newGain;
    UpdateCoefficients();
    return *this;
}

CBiquadFilter& CBiquadFilter::SetSecondOrder(int32_t newType, float newFrequency, float newQ, float newGain)
{
    order = 2;
    type = newType;
    frequency = newFrequency;
    q = newQ;
    gain = newGain;
    UpdateCoefficients();
    return *this;
}

CBiquadFilter& CBiquadFilter::SetMorphingFilter(float newMorph, float newFrequency, float newQ, float newGain)
{
    order = 2;
    type = kBiquadMorphing;
    morphPosition = newMorph;
    frequency = newFrequency;
    q = newQ;
    gain = newGain;
    UpdateCoefficients();
    return *this;
}

void CBiquadFilter::UpdateCoefficients()
{
    // Prewarping puts the digital corner exactly on the requested frequency: 0.5, half of Nyquist,
    // gives k = 1. The tangent has its pole at 1, so frequencies must stay below that.
    const float k = static_cast<float>(std::tan(frequency * kPi / 2.0));
    if (order == 1)
    {
        b2 = 0.0f;
        a2 = 0.0f;
        a1 = (1.0f - k) / (1.0f + k);
        switch (type)
        {
        case kBiquadLowPass:
            b0 = b1 = k * gain / (k + 1.0f);
            break;
        case kBiquadHighPass:
            b0 = gain / (k + 1.0f);
            b1 = -gain / (k + 1.0f);
            break;
        case kBiquadAllPass:
            // The numerator mirrors the denominator, which makes the magnitude 1 at every
            // frequency; gain is not applied here.
            b0 = -a1;
            b1 = 1.0f;
            break;
        default:
            break;
        }
        return;
    }

    // Numerator and denominator are both scaled by q, so nothing divides by q, and q = 0 works as
    // long as k is not zero.
    const float e = k * k * q;
    const float f = (k * k + 1.0f) * q;
    const float g = 1.0f / (f + k);
    a1 = (2.0f * q - 2.0f * e) * g;
    a2 = (k - f) * g;
    switch (type)
    {
    case kBiquadLowPass:
        b0 = b2 = g * gain * e;
        b1 = 2.0f * b0;
        break;
    case kBiquadHighPass:
        b0 = b2 = g * gain * q;
        b1 = -2.0f * b0;
        break;
    case kBiquadBandPass:
        b0 = g * gain * k;
        b1 = 0.0f;
        b2 = -b0;
        break;
    case kBiquadNotch:
        b0 = b2 = g * gain * (e + q);
        // a1 already holds the negated middle term 2 * (e - q) * g, which places the zeros on the
        // unit circle at the corner.
        b1 = -a1 * gain;
        break;
    case kBiquadMorphing:
    {
        // Rows: low-pass, band-pass, high-pass as (b0, b1 factor, b2 factor).
        const float rowB0[3] = {g * gain * e, g * gain * k, g * gain * q};
        const float rowT[3] = {2.0f, 0.0f, -2.0f};
        const float rowU[3] = {1.0f, -1.0f, 1.0f};
        // The position becomes a 15-bit number: the top bit picks the pair of rows, the lower 14
        // bits the blend. 0.25 gives 8191, so i = 0 and c is just under 0.5, halfway from low-pass
        // to band-pass.
        const int32_t r = static_cast<int32_t>(morphPosition * 32767.0f);
        int32_t i = r >> 14;
        if (i < 0)
            i = 0;
        // Row i + 1 is read below, so i may not pass 1.
        if (i > 1)
            i = 1;
        const float c = static_cast<float>(r & 0x3FFF) / 16384.0f;
        const float A = rowB0[i];
        const float B = rowB0[i + 1];
        b0 = A + (B - A) * c;
        b1 = A * rowT[i] + (B * rowT[i + 1] - A * rowT[i]) * c;
        b2 = A * rowU[i] + (B * rowU[i + 1] - A * rowU[i]) * c;
        break;
    }
    default:
        break;
    }
}

float* CBiquadFilter::GetComplexResponse(float* destination, float atFrequency) const
{
    const double w = atFrequency * kPi;
    const double c1 = std::cos(w), c2 = std::cos(2.0 * w);
    const double s1 = std::sin(w), s2 = std::sin(2.0 * w);
    const double nRe = b0 + b1 * c1 + b2 * c2;
    const double nIm = -(b1 * s1 + b2 * s2);
    // The feedback terms are added in the recursion, hence they are subtracted in the denominator.
    // The quotient is then formed with the conjugate of the denominator; at frequency 0 it reduces
    // to (b0 + b1 + b2) / (1 - a1 - a2).
    const double dRe = 1.0 - a1 * c1 - a2 * c2;
    const double dIm = a1 * s1 + a2 * s2;
    const double den = dRe * dRe + dIm * dIm;
    destination[0] = static_cast<float>((nRe * dRe + nIm * dIm) / den);
    destination[1] = static_cast<float>((nIm * dRe - nRe * dIm) / den);
    return destination;
}

void DesignButterworthLowPass(int32_t order, float k, CBiquadFilter* sections)
{
    DesignButterworth(order, k, sections, false);
}

void DesignButterworthHighPass(int32_t order, float k, CBiquadFilter* sections)
{
    DesignButterworth(order, k, sections, true);
}
