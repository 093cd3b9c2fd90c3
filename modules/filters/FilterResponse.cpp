#include "modules/filters/FilterResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/Biquad.h"
#include "dsp/Converters.h"
#include "dsp/SampleRateTables.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/DigitalFilter.h"

namespace
{
using Complex = std::complex<double>;

Complex Response(const CBiquadFilter& section, float x)
{
    float h[2];
    section.GetComplexResponse(h, x);
    return {h[0], h[1]};
}

float Decibels(double magnitude)
{
    float m = static_cast<float>(magnitude);
    if (static_cast<double>(m) < 1.0000000000000001e-05)
        m = 9.99999975e-06f;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(m)));
}
float D(const Complex& h) { return Decibels(std::abs(h)); }
float D2(const Complex& h) { return Decibels(std::norm(h)); }

// The stored value of a parameter as 0..1, limited so damaged values index nothing wild.
float Unit(CChunkInstance* node, const char* key)
{
    const CParameter* p = node->FindParameter(key);
    if (!p)
        return 0.0f;
    const float v = static_cast<float>(p->GetValue()) / 16256.0f;
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
int Integer(CChunkInstance* node, const char* key)
{
    const CParameter* p = node->FindParameter(key);
    return p ? p->GetIntValue() : 0;
}

struct SReadings
{
    const float* X;
    int n;
    float xc, xc2;
    int r;
    float G;
    bool boost;
    float rq, sq, cg;
};

enum EForm
{
    kNone,
    kLP1,
    kLP1Compensated,
    kLP1Ladder,
    kHP1,
    kHP1Compensated,
    kBP1,
    kBP2,
    kN1,
    kN2,
    kLP2,
    kHP2,
    kPK1,
    kPK2,
    kMorph,
    kDual,
    kBlend,
};

EForm SelectForm(int kind, int type, int slope, int& peakType)
{
    peakType = kBiquadLowPass;
    switch (kind)
    {
    case kFilterDigital:
        switch (type)
        {
        case 0: return slope == 1 ? kLP1Compensated : kLP2;
        case 1: return slope == 1 ? kHP1Compensated : kHP2;
        case 2: return slope == 1 ? kBP1 : kBP2;
        case 3: return slope == 1 ? kN1 : kN2;
        case 4:
        case 5:
        case 6:
            peakType = type == 4 ? kBiquadLowPass : (type == 5 ? kBiquadHighPass : kBiquadBandPass);
            return slope == 1 ? kPK1 : kPK2;
        case 7: return kMorph;
        case 8: return kDual;
        default: return kNone;
        }
    case kFilterLadder:
        switch (type)
        {
        case 0: return slope == 1 ? kLP1Ladder : kLP2;
        case 1: return slope == 1 ? kHP1 : kHP2;
        case 2: return slope == 1 ? kBP2 : kBP1;
        case 3: return slope == 1 ? kN2 : kN1;
        default: return kNone;
        }
    case kFilterDiodeLadder: return kLP2;
    case kFilterStateVariable:
        switch (type)
        {
        case 0: return kLP1;
        case 1: return kHP1;
        case 2: return kBP1;
        case 3: return kN1;
        case 4: return kBlend;
        default: return kNone;
        }
    case kFilterBite:
        return type == 0 ? kLP1 : (type == 1 ? kHP1 : kNone);
    default: return kNone;
    }
}
}  // namespace

bool ComputeFilterResponse(CBaseFilterChunkInstance* node, float* values, int n)
{
    if (!node || !values || n < 1)
        return false;
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables)
        return false;
    int peakType = 0;
    const EForm form = SelectForm(GetFilterKind(node), Integer(node, "ft"), Integer(node, "fs"), peakType);
    if (form == kNone)
        return false;

    SReadings s;
    s.X = GetPrewarpedFrequencyTable(n);
    s.n = n;
    s.xc = s.X[static_cast<int>(Unit(node, "cf") * static_cast<float>(n - 1))];
    s.xc2 = s.X[static_cast<int>(Unit(node, "c2") * static_cast<float>(n - 1))];
    s.r = static_cast<int>(Unit(node, "re") * 127.0f);
    s.G = 2.0f * Unit(node, "gn");
    s.boost = Integer(node, "bo") > 0;
    s.rq = tables->ResonanceCurve[s.r];
    s.sq = tables->ResonanceRootCurve[s.r];
    s.cg = GetDigitalCompensationTable()[s.r];
    const float d = s.boost ? 1.0f : s.cg;

    CBiquadFilter a, b;
    switch (form)
    {
    case kLP1: a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G); break;
    case kLP1Compensated: a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G * d); break;
    case kLP1Ladder:
        a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G * (s.boost ? 1.0f : 1.0f / (4.0f * Unit(node, "re") + 1.0f)));
        break;
    case kHP1: a.SetSecondOrder(kBiquadHighPass, s.xc, s.rq, s.G); break;
    case kHP1Compensated: a.SetSecondOrder(kBiquadHighPass, s.xc, s.rq, s.G * d); break;
    case kBP1:
    case kBP2: a.SetSecondOrder(kBiquadBandPass, s.xc, s.rq, s.G); break;
    case kN1:
    case kN2: a.SetSecondOrder(kBiquadNotch, s.xc, s.rq, s.G); break;
    case kLP2:
    case kHP2:
    {
        const int t = form == kLP2 ? kBiquadLowPass : kBiquadHighPass;
        a.SetSecondOrder(t, s.xc, s.sq, 1.0f);
        b.SetSecondOrder(t, s.xc, s.sq, s.G * d);
        break;
    }
    case kPK1:
    case kPK2:
    {
        const float g1 = peakType == kBiquadBandPass ? s.G - 1.0f : (s.G - 1.0f) * s.cg;
        if (form == kPK1)
            a.SetSecondOrder(peakType, s.xc, s.rq, g1);
        else
        {
            a.SetSecondOrder(peakType, s.xc, s.rq, 1.0f);
            b.SetSecondOrder(peakType, s.xc, s.rq, g1);
        }
        break;
    }
    case kMorph: a.SetMorphingFilter(Unit(node, "t1"), s.xc, s.rq, s.G * d); break;
    case kDual:
    {
        const float k = 2.0f * Unit(node, "fm");
        a.SetMorphingFilter(Unit(node, "t1"), s.xc, s.sq, k);
        b.SetMorphingFilter(Unit(node, "t2"), s.xc2, s.sq, 2.0f - k);
        break;
    }
    case kBlend:
    {
        const float t = Unit(node, "t1");
        a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, (1.0f - t) * s.G);
        b.SetSecondOrder(kBiquadHighPass, s.xc, s.rq, t * s.G);
        break;
    }
    case kNone: return false;
    }

    const float p = Unit(node, "fp");
    for (int i = 0; i < n; ++i)
    {
        const float x = s.X[i];
        switch (form)
        {
        case kBP2:
        case kN2: values[i] = D2(Response(a, x)); break;
        case kLP2:
        case kHP2: values[i] = D(Response(a, x) * Response(b, x)); break;
        case kPK1: values[i] = D(1.0 + Response(a, x)); break;
        case kPK2: values[i] = D(1.0 + Response(a, x) * Response(b, x)); break;
        case kDual:
        {
            const Complex h1 = Response(a, x), h2 = Response(b, x);
            const Complex h = double(p) * h1 * h2 + (1.0 - double(p)) * (h1 + h2);
            values[i] = Decibels(std::abs(h) * double(s.G) * double(d));
            break;
        }
        case kBlend: values[i] = D(Response(a, x) + Response(b, x)); break;
        default: values[i] = D(Response(a, x)); break;
        }
    }
    return true;
}

void CBaseFilterChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    ComputeFilterResponse(this, buffer, count);
}
