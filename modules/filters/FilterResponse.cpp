#include "modules/filters/FilterResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/Biquad.h"
#include "dsp/Converters.h"
#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/EngineResources.h"
#include "engine/MidiSynthEngine.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/DigitalFilter.h"

namespace
{
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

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
    const float v = static_cast<float>(p->GetValue()) / kParameterFullScaleFloat;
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
    kVA1,
    kVA2,
    kComb0,
    kComb1,
    kFormant,
    kPhaser,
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
    case kFilterVirtualAnalog: return type == 8 ? kVA2 : kVA1;
    case kFilterComb: return type == 0 ? kComb0 : kComb1;
    case kFilterFormant: return kFormant;
    case kFilterPhaser: return slope >= 0 && slope <= 3 ? kPhaser : kNone;
    default: return kNone;
    }
}

// The virtual-analog resonance scale by cutoff (0..126): a monotone cubic through the rows
// the sound was matched at.
struct SResonanceScale
{
    float value[127];
    SResonanceScale()
    {
        const double x[6] = {0, 24, 67, 100, 113, 126};
        const double y[6] = {1.0092711, 0.8736442, 0.8522609, 0.7618547, 0.6748168, 0.5402708};
        double slope[6], d[5];
        for (int i = 0; i < 5; ++i)
            d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        slope[0] = d[0];
        slope[5] = d[4];
        for (int i = 1; i < 5; ++i)
            slope[i] = d[i - 1] * d[i] <= 0.0 ? 0.0 : 2.0 / (1.0 / d[i - 1] + 1.0 / d[i]);
        for (int k = 0; k <= 126; ++k)
        {
            int i = 0;
            while (i < 4 && k > x[i + 1])
                ++i;
            const double h = x[i + 1] - x[i], t = (k - x[i]) / h;
            const double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
            const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
            value[k] = static_cast<float>(h00 * y[i] + h10 * h * slope[i] + h01 * y[i + 1] + h11 * h * slope[i + 1]);
        }
    }
};

float ResonanceScale(float cutoff)
{
    static const SResonanceScale table;
    return table.value[static_cast<int>(cutoff * 126.0f)];
}

// Four one-pole stages with feedback from the last one, mixed from their five taps.
Complex VirtualAnalogCore(float x, const CBiquadFilter& pole, float k, const float* w)
{
    const Complex P = Response(pole, x);
    const Complex P2 = P * P, P4 = P2 * P2;
    const Complex taps = double(w[0]) + double(w[1]) * P + double(w[2]) * P2 + double(w[3]) * P2 * P + double(w[4]) * P4;
    return taps / (1.0 + double(k) * std::polar(1.0, -kPi * double(x)) * P4);
}

void VirtualAnalogResponse(CChunkInstance* node, const SReadings& s, bool dual, float* values)
{
    const float cutoff = Unit(node, "cf");
    const float q = 5.0f * static_cast<float>(s.r) / 127.0f;
    const float gain = Unit(node, "gn");
    float w1[5], w2[5];
    CBiquadFilter pole1, pole2;
    pole1.SetFirstOrder(kBiquadLowPass, s.xc, 1.0f);
    float k1 = 0.0f, k2 = 0.0f;
    if (!dual)
    {
        const float limited = std::min(q, 4.99f);
        k1 = ResonanceScale(cutoff) * limited;
        const float a = s.boost ? gain * (limited + 1.0f) : gain;
        ComputeFilterModeMix(a, Unit(node, "s1"), Unit(node, "t1"), static_cast<uint32_t>(std::max(0, Integer(node, "ft"))), w1);
    }
    else
    {
        const float f = 2.0f * Unit(node, "fm");
        k1 = ResonanceScale(cutoff) * q;
        k2 = ResonanceScale(Unit(node, "c2")) * q;
        ComputeFilterModeMix(f * gain, Unit(node, "s1"), Unit(node, "t1"), 7, w1);
        ComputeFilterModeMix((2.0f - f) * gain, Unit(node, "s2"), Unit(node, "t2"), 7, w2);
        pole2.SetFirstOrder(kBiquadLowPass, s.xc2, 1.0f);
    }
    const double p = Unit(node, "fp");
    for (int i = 0; i < s.n; ++i)
    {
        const float x = s.X[i];
        const Complex v1 = VirtualAnalogCore(x, pole1, k1, w1);
        if (!dual)
        {
            values[i] = D(v1);
            continue;
        }
        const Complex v2 = VirtualAnalogCore(x, pole2, k2, w2);
        values[i] = D(p * v1 * v2 + (1.0 - p) * (v1 + v2));
    }
}

void CombResponse(CChunkInstance* node, const SReadings& s, bool delayed, float* values)
{
    const CSampleRateTables* tables = GetSampleRateTables();
    const double m = tables->FeedbackCurve[s.r];
    const double mix = Unit(node, "fm");
    const double wet = mix * s.G, dry = (1.0 - mix) * s.G;
    for (int i = 0; i < s.n; ++i)
    {
        const Complex e = std::polar(1.0, -2.0 * kPi * double(s.X[i]) / double(s.xc));
        const Complex h = dry + (delayed ? wet * e : Complex(wet)) / (1.0 - m * e);
        const float magnitude = std::clamp(static_cast<float>(std::abs(h)), 9.99999975e-06f, 10.0f);
        values[i] = static_cast<float>(20.0 * std::log10(static_cast<double>(magnitude)));
    }
}

// The display abscissa of a cutoff-grid position (64 steps a semitone from the grid's bottom).
float AbscissaOfPosition(float position)
{
    const double hz = 12.303916502879625 * std::pow(2.0, double(position) / 768.0);
    return static_cast<float>(std::tan(2.4e-05 * hz));
}

bool FormantResponse(CChunkInstance* node, const SReadings& s, float* values)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const int count = engine ? engine->GetFormantCount() : 0;
    if (count <= 0)
        return false;
    auto vowel = [&](const char* key) {
        const CParameter* p = node->FindParameter(key);
        return engine->GetFormantDefinition(std::clamp(p ? p->GetValue() : 0, 0, count - 1));
    };
    const SFormantDefinition* A = vowel("f1");
    const SFormantDefinition* B = vowel("f2");
    if (!A || !B)
        return false;
    const float l = Unit(node, "fi");
    const float spread = ExpOneToTwoCurve[static_cast<int>(Unit(node, "sp") * 127.0f)];
    // The sound shifts by two octaves each way from the centre value 8192.
    const float shift = 1536.0f * (Unit(node, "cf") * kParameterFullScaleFloat - 8192.0f) / 8192.0f;
    const float h = 4.0f * Unit(node, "gn") * ExpOneToTwoCurve[s.r];
    const float e = ExpOneToFourCurve[s.r];
    CBiquadFilter bands[5];
    for (int k = 0; k < 5; ++k)
    {
        const float gain = std::pow(10.0f, ((1.0f - l) * A->gainDb[k] + l * B->gainDb[k]) * 0.05f) * h;
        const float p = (1.0f - l) * (spread * A->relativePitch[k] + A->basePitch) +
                        l * (spread * B->relativePitch[k] + B->basePitch) + shift;
        const float N = ((1.0f - l) * A->q[k] + l * B->q[k]) * e;
        // The band sits where the sound puts it, one grid step below its position, on the
        // display's own frequency axis (the sound's tangent table belongs to the render rate).
        const float limited = p >= 0.0f ? std::min(p, 8193.0f) : 0.0f;
        const float position = std::clamp(limited - 1.0f, 0.0f, 8190.0f);
        bands[k].SetSecondOrder(kBiquadBandPass, AbscissaOfPosition(position), N, gain);
    }
    for (int i = 0; i < s.n; ++i)
    {
        Complex sum = 0.0;
        for (const CBiquadFilter& band : bands)
            sum += Response(band, s.X[i]);
        values[i] = D(sum);
    }
    return true;
}

void PhaserResponse(CChunkInstance* node, const SReadings& s, int slope, float* values)
{
    const int stages = 4 * (slope + 1);
    const double mix = Unit(node, "fm");
    const double feedback = (Unit(node, "re") - 0.5) * -1.96;
    const float base = Unit(node, "cf") * static_cast<float>(s.n);
    const float spacing = Unit(node, "sp") * static_cast<float>(s.n);
    CBiquadFilter stage[16];
    for (int j = 0; j < stages; ++j)
    {
        const int index = std::min(s.n - 1, static_cast<int>(static_cast<float>(j) * spacing + base));
        stage[j].SetFirstOrder(kBiquadAllPass, s.X[index], 1.0f);
    }
    for (int i = 0; i < s.n; ++i)
    {
        const float x = s.X[i];
        Complex P = 1.0;
        for (int j = 1; j < stages; ++j)
            P *= Response(stage[j], x);
        const Complex loop = 1.0 + feedback * Complex(std::cos(double(x)), -std::sin(double(x))) * P;
        values[i] = D((1.0 - mix) + mix * Response(stage[0], x) * P / loop);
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
    // The state-variable filter damps with k = 2 - 1.998 r (quality 1 / k), not through the
    // resonance table: drawn with the table it showed a 20 dB peak where the sound has none.
    // The fade at the top of the range and the character switch are left out.
    if (GetFilterKind(node) == kFilterStateVariable)
        s.rq = 1.0f / (2.0f - 1.998f * Unit(node, "re"));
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
    case kVA1:
    case kVA2: VirtualAnalogResponse(node, s, form == kVA2, values); return true;
    case kComb0:
    case kComb1: CombResponse(node, s, form == kComb1, values); return true;
    case kFormant: return FormantResponse(node, s, values);
    case kPhaser: PhaserResponse(node, s, Integer(node, "fs"), values); return true;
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
