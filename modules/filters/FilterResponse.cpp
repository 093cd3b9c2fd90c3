/*
 * Computes the magnitude curve, in decibels, that a filter's settings produce along a frequency
 * axis. Stored parameters are first read into a plain input record; that record selects a form,
 * which decides how many biquad sections are set up and how their complex responses are combined
 * at each point. The virtual-analog, comb, formant and phaser forms have their own routines, which
 * fill the curve themselves. The settings are limited before they index a table, and a computation
 * that returns false has written nothing to the output.
 */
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

// The unit-circle point of a normalised frequency, computed once for every section drawn there:
// the same steps as CBiquadFilter::GetComplexResponse, whose four sines and cosines a model of
// many sections otherwise repeats per section.
struct SUnitPoint
{
    explicit SUnitPoint(float x)
    {
        // An abscissa of 1 is half the sampling rate: x = 0.5 gives w = pi / 2, so c1 = 0, s1 = 1
        // and c2 = -1.
        const double w = x * kPi;
        c1 = std::cos(w);
        c2 = std::cos(2.0 * w);
        s1 = std::sin(w);
        s2 = std::sin(2.0 * w);
    }
    double c1, c2, s1, s2;
};

Complex Response(const CBiquadFilter& section, float x)
{
    float h[2];
    section.GetComplexResponse(h, x);
    return {h[0], h[1]};
}

// A section's response at a point, rounded to float as GetComplexResponse rounds it.
Complex Response(const CBiquadFilter& f, const SUnitPoint& z)
{
    const double nRe = f.b0 + f.b1 * z.c1 + f.b2 * z.c2;
    const double nIm = -(f.b1 * z.s1 + f.b2 * z.s2);
    // The feedback coefficients are stored with the sign of the recursion that adds them, so the
    // denominator is 1 - a1 z^-1 - a2 z^-2 and its imaginary part comes out positive in a1 and a2.
    // The quotient is formed by multiplying with the conjugate of the denominator.
    const double dRe = 1.0 - f.a1 * z.c1 - f.a2 * z.c2;
    const double dIm = f.a1 * z.s1 + f.a2 * z.s2;
    const double den = dRe * dRe + dIm * dIm;
    return {static_cast<float>((nRe * dRe + nIm * dIm) / den), static_cast<float>((nIm * dRe - nRe * dIm) / den)};
}

float Decibels(double magnitude)
{
    // Magnitudes below 1e-5 are raised to it, so silence draws at about -100 dB instead of minus
    // infinity. A NaN fails the comparison and passes through.
    float m = static_cast<float>(magnitude);
    if (static_cast<double>(m) < 1.0000000000000001e-05)
        m = 9.99999975e-06f;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(m)));
}
float D(const Complex& h) { return Decibels(std::abs(h)); }
// The squared magnitude stands for two identical sections in series: 0.5 becomes 0.25, about -12
// dB.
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
// An input limited to 0..1 (NaN reads 0).
float Limited(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Values derived once per curve and shared by all the forms.
struct SReadings
{
    // Borrowed from the caller, with n entries; the cutoffs below are picked out of the same axis.
    const float* X;
    int n;
    float xc, xc2;
    // Resonance as a step of 0..127, the index into the resonance, feedback and compensation
    // tables.
    int r;
    // Linear gain of 0..2, with unity at the middle of the parameter.
    float G;
    bool boost;
    // Section quality for one section, the root-curve quality for two in series, and the level
    // compensation, all taken at step r.
    float rq, sq, cg;
};

// How a curve is put together. In the low-pass to peak forms the digit counts sections, not filter
// order: even kLP1 is a second-order section. A new form needs a case in the setup switch, and one
// in the drawing loop unless a single section's response is the whole curve.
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
    // Gives the output a defined value for every kind; only the digital types 4 to 6 change it.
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
        // Band-pass and notch run the other way from the two rows above: slope 1 selects two
        // sections, any other slope one.
        case 2: return slope == 1 ? kBP2 : kBP1;
        case 3: return slope == 1 ? kN2 : kN1;
        default: return kNone;
        }
    // Type and slope play no part here: the curve is two low-pass sections in series.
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
    // This range check also bounds the stage array in PhaserResponse, which holds 4 * (slope + 1)
    // sections, 16 at most.
    case kFilterPhaser: return slope >= 0 && slope <= 3 ? kPhaser : kNone;
    default: return kNone;
    }
}

// The virtual-analog feedback correction by cutoff step (0..126): a monotone cubic through the
// rows the sound was matched at.
struct SResonanceScale
{
    static constexpr int kAnchors = 11;
    float value[127];
    SResonanceScale()
    {
        const double x[kAnchors] = {0, 10, 24, 30, 63, 67, 90, 100, 110, 113, 126};
        const double y[kAnchors] = {1.0092711, 0.9683079, 0.8736442, 0.8698443, 0.8558908, 0.8522609,
                                    0.8059543, 0.7618547, 0.6988495, 0.6748168, 0.5402708};
        double slope[kAnchors], d[kAnchors - 1];
        for (int i = 0; i + 1 < kAnchors; ++i)
            d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        slope[0] = d[0];
        slope[kAnchors - 1] = d[kAnchors - 2];
        // The harmonic mean of the neighbouring slopes, or zero where they change sign or are
        // flat, keeps the cubic from overshooting between anchors.
        for (int i = 1; i + 1 < kAnchors; ++i)
            slope[i] = d[i - 1] * d[i] <= 0.0 ? 0.0 : 2.0 / (1.0 / d[i - 1] + 1.0 / d[i]);
        for (int k = 0; k <= 126; ++k)
        {
            int i = 0;
            // Finds the segment that ends at or after k, stopping at the last one. For k = 24 it
            // stays at i = 1, where t = (24 - 10) / 14 = 1 and the cubic returns the anchor
            // 0.8736442 itself.
            while (i < kAnchors - 2 && k > x[i + 1])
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
    // Cutoff 0.5 is step 63, an anchor, and gives 0.8558908. The cutoff is limited here, so
    // callers may pass it raw.
    return GetVirtualAnalogFeedbackCorrection(static_cast<int>(Limited(cutoff) * 126.0f));
}

// Four one-pole stages with feedback from the last one, mixed from their five taps.
Complex VirtualAnalogCore(float x, const CBiquadFilter& pole, float k, const float* w)
{
    const Complex P = Response(pole, x);
    const Complex P2 = P * P, P4 = P2 * P2;
    const Complex taps = double(w[0]) + double(w[1]) * P + double(w[2]) * P2 + double(w[3]) * P2 * P + double(w[4]) * P4;
    // The polar factor is one sample of delay in the feedback path, on top of the four poles.
    return taps / (1.0 + double(k) * std::polar(1.0, -kPi * double(x)) * P4);
}

void VirtualAnalogResponse(const SFilterResponseInputs& in, const SReadings& s, bool dual, float* values)
{
    const float* u = in.u;
    const float cutoff = Limited(u[0]);
    // Runs from 0 to 5 with the resonance step. The single filter limits it to 4.99 below; the
    // dual one uses it as it is.
    const float q = 5.0f * static_cast<float>(s.r) / 127.0f;
    const float gain = Limited(u[3]);
    float w1[5], w2[5];
    CBiquadFilter pole1, pole2;
    pole1.SetFirstOrder(kBiquadLowPass, s.xc, 1.0f);
    float k1 = 0.0f, k2 = 0.0f;
    if (!dual)
    {
        const float limited = std::min(q, 4.99f);
        k1 = ResonanceScale(cutoff) * limited;
        // Boost makes up for the level lost to feedback: with q = 3 the gain is multiplied by 4.
        const float a = s.boost ? gain * (limited + 1.0f) : gain;
        // A negative type would wrap to a huge unsigned value, so it is raised to 0 first.
        ComputeFilterModeMix(a, Limited(u[9]), Limited(u[6]), static_cast<uint32_t>(std::max(0, in.type)), w1);
    }
    else
    {
        // Balance between the two filters: 0.5 gives each a factor of 1, while 0 or 1 leaves only
        // one of them with any level.
        const float f = 2.0f * Limited(u[8]);
        k1 = ResonanceScale(cutoff) * q;
        k2 = ResonanceScale(u[1]) * q;
        ComputeFilterModeMix(f * gain, Limited(u[9]), Limited(u[6]), 7, w1);
        ComputeFilterModeMix((2.0f - f) * gain, Limited(u[10]), Limited(u[11]), 7, w2);
        pole2.SetFirstOrder(kBiquadLowPass, s.xc2, 1.0f);
    }
    const double p = Limited(u[7]);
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
        // At p = 1 the filters run in series, at p = 0 side by side, with a linear blend between.
        values[i] = D(p * v1 * v2 + (1.0 - p) * (v1 + v2));
    }
}

void CombResponse(const SFilterResponseInputs& in, const SReadings& s, bool delayed, float* values)
{
    const CSampleRateTables* tables = GetSampleRateTables();
    // The tables are not checked here; ComputeFilterResponse has already refused to go on without
    // them.
    const double m = tables->FeedbackCurve[s.r];
    const double mix = Limited(in.u[13]);
    const double wet = mix * s.G, dry = (1.0 - mix) * s.G;
    for (int i = 0; i < s.n; ++i)
    {
        // One trip round the loop turns the phase by a full circle at the cutoff, so e = 1 there
        // and at its multiples, which is where the peaks stand.
        const Complex e = std::polar(1.0, -2.0 * kPi * double(s.X[i]) / double(s.xc));
        // Only the wet part passes through the feedback loop. With mix 1, G = 1 and m = 0.9 a peak
        // reaches 1 / 0.1 = 10.
        const Complex h = dry + (delayed ? wet * e : Complex(wet)) / (1.0 - m * e);
        // Limits the curve to -100 .. +20 dB; the upper limit matters when the feedback is close
        // to 1.
        const float magnitude = std::clamp(static_cast<float>(std::abs(h)), 9.99999975e-06f, 10.0f);
        values[i] = static_cast<float>(20.0 * std::log10(static_cast<double>(magnitude)));
    }
}

// The display abscissa of a cutoff-grid position (64 steps a semitone from the grid's bottom).
float AbscissaOfPosition(float position)
{
    // An octave is 768 positions, so position 768 has twice the frequency of position 0.
    const double hz = 12.303916502879625 * std::pow(2.0, double(position) / 768.0);
    return static_cast<float>(std::tan(2.4e-05 * hz));
}

bool FormantResponse(const SFilterResponseInputs& in, const SReadings& s, float* values)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    // Without an engine, or with an empty list, there are no vowels to draw and the output stays
    // untouched.
    const int count = engine ? engine->GetFormantCount() : 0;
    if (count <= 0)
        return false;
    // A set index from a damaged preset or a shorter list is limited to the engine's list.
    auto vowel = [&](float index) {
        // The finite check comes before the cast, since converting a NaN to int is undefined. In a
        // list of 5 sets, index 7 reads set 4.
        const int i = std::isfinite(index) ? static_cast<int>(std::clamp(index, 0.0f, float(count - 1))) : 0;
        return engine->GetFormantDefinition(i);
    };
    const SFormantDefinition* A = vowel(in.u[15]);
    const SFormantDefinition* B = vowel(in.u[16]);
    if (!A || !B)
        return false;
    const float l = Limited(in.u[13]);
    const float spread = ExpOneToTwoCurve[static_cast<int>(Limited(in.u[14]) * 127.0f)];
    // The node's curve follows the sound's two octaves each way from the centre; the editor's
    // view shifts by one octave each way.
    const float shift = in.editor ? (Limited(in.u[0]) - 0.5f) * 1536.0f
                                  : 1536.0f * (Limited(in.u[0]) * kParameterFullScaleFloat - 8192.0f) / 8192.0f;
    const float h = 4.0f * Limited(in.u[3]) * ExpOneToTwoCurve[s.r];
    const float e = ExpOneToFourCurve[s.r];
    CBiquadFilter bands[5];
    for (int k = 0; k < 5; ++k)
    {
        // The vowels are blended in decibels and converted afterwards: halfway between 0 and -12
        // dB is -6 dB, a factor of about 0.5.
        const float gain = std::pow(10.0f, ((1.0f - l) * A->gainDb[k] + l * B->gainDb[k]) * 0.05f) * h;
        const float p = (1.0f - l) * (spread * A->relativePitch[k] + A->basePitch) +
                        l * (spread * B->relativePitch[k] + B->basePitch) + shift;
        const float N = ((1.0f - l) * A->q[k] + l * B->q[k]) * e;
        const float limited = p >= 0.0f ? std::min(p, 8193.0f) : 0.0f;
        // Position ends at 8190 at most, so reading entry f + 1 goes no further than 8191. A pitch
        // of 769 lands on 768; a negative or NaN pitch lands on 0.
        const float position = std::clamp(limited - 1.0f, 0.0f, 8190.0f);
        if (in.editor && in.tangents)
        {
            // The band as the sound designs it, from the render rate's tangent table.
            const int f = static_cast<int>(position);
            // Interpolates between neighbouring entries, so the band moves smoothly as the pitch
            // passes from one grid step to the next.
            const float K = in.tangents[f] + (in.tangents[f + 1] - in.tangents[f]) * (position - float(f));
            const float den = K * K * N + N + K;
            CBiquadFilter& b = bands[k];
            b.order = 2;
            // A bilinear band-pass with tangent K and quality N, whose centre response equals
            // gain.
            b.b0 = K * gain / den;
            b.b1 = 0.0f;
            b.b2 = -b.b0;
            b.a1 = 2.0f * N * (1.0f - K * K) / den;
            b.a2 = (K - N - K * K * N) / den;
        }
        else
        {
            // The band sits where the sound puts it, one grid step below its position, on the
            // display's own frequency axis (the sound's tangent table belongs to the render rate).
            bands[k].SetSecondOrder(kBiquadBandPass, AbscissaOfPosition(position), N, gain);
        }
    }
    for (int i = 0; i < s.n; ++i)
    {
        const SUnitPoint z(s.X[i]);
        Complex sum = 0.0;
        // The bands run side by side, so they are added as complex values: where their skirts
        // overlap, phase decides whether they reinforce or cancel.
        for (const CBiquadFilter& band : bands)
            sum += Response(band, z);
        values[i] = D(sum);
    }
    return true;
}

void PhaserResponse(const SFilterResponseInputs& in, const SReadings& s, int slope, float* values)
{
    const int stages = 4 * (slope + 1);
    const double mix = Limited(in.u[13]);
    // Zero at the middle of the control, 0.98 at the bottom and -0.98 at the top. Staying below 1
    // in size keeps the loop's denominator away from zero, as all-pass stages have unit magnitude.
    const double feedback = (Limited(in.u[2]) - 0.5) * -1.96;
    const float base = Limited(in.u[0]) * static_cast<float>(s.n);
    float spacing = Limited(in.u[14]) * static_cast<float>(s.n);
    if (in.editor && stages == 4)
        spacing *= 0.09448818897637795f;
    CBiquadFilter stage[16];
    for (int j = 0; j < stages; ++j)
    {
        // Stages are spaced evenly in axis points, not in hertz. With n = 512, base 256 and
        // spacing 51.2, stage 2 takes point 358; stages beyond the end share the last point.
        const int index = std::min(s.n - 1, static_cast<int>(static_cast<float>(j) * spacing + base));
        stage[j].SetFirstOrder(kBiquadAllPass, s.X[index], 1.0f);
    }
    for (int i = 0; i < s.n; ++i)
    {
        const float x = s.X[i];
        const SUnitPoint z(x);
        Complex P = 1.0;
        // Starts at stage 1 because stage 0 lies outside the feedback loop and is multiplied in
        // only at the output.
        for (int j = 1; j < stages; ++j)
            P *= Response(stage[j], z);
        const Complex loop = 1.0 + feedback * Complex(std::cos(double(x)), -std::sin(double(x))) * P;
        values[i] = D((1.0 - mix) + mix * Response(stage[0], z) * P / loop);
    }
}
}  // namespace

float GetVirtualAnalogFeedbackCorrection(int step)
{
    // Built on the first call and shared afterwards; steps outside 0..126 read the nearest end.
    static const SResonanceScale table;
    return table.value[std::clamp(step, 0, 126)];
}

SFilterResponseInputs ReadFilterResponseInputs(CBaseFilterChunkInstance* node)
{
    SFilterResponseInputs in;
    // A null node yields the record's default values. Slots of u not assigned below, and the
    // editor fields, keep their defaults too.
    if (!node)
        return in;
    in.kind = GetFilterKind(node);
    in.type = Integer(node, "ft");
    in.slope = Integer(node, "fs");
    in.boost = Integer(node, "bo") > 0;
    float* u = in.u;
    u[0] = Unit(node, "cf");
    u[1] = Unit(node, "c2");
    u[2] = Unit(node, "re");
    u[3] = Unit(node, "gn");
    u[6] = Unit(node, "t1");
    u[7] = Unit(node, "fp");
    u[8] = Unit(node, "fm");
    u[9] = Unit(node, "s1");
    u[10] = Unit(node, "s2");
    u[11] = Unit(node, "t2");
    // The wet mix has its own key in the formant filter; the other kinds read the key that also
    // fills u[8], where it serves as the balance of a dual filter.
    u[13] = in.kind == kFilterFormant ? Unit(node, "fi") : Unit(node, "fm");
    u[14] = Unit(node, "sp");
    // The formant sets' stored value is the set number itself.
    const CParameter* f1 = node->FindParameter("f1");
    const CParameter* f2 = node->FindParameter("f2");
    u[15] = f1 ? float(f1->GetValue()) : 0.0f;
    u[16] = f2 ? float(f2->GetValue()) : 0.0f;
    return in;
}

bool ComputeFilterResponse(const SFilterResponseInputs& in, const float* axis, int n, float* values)
{
    if (!axis || !values || n < 1)
        return false;
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables)
        return false;
    // Set before anything is written, so an unknown type leaves the caller's buffer alone.
    int peakType = 0;
    const EForm form = SelectForm(in.kind, in.type, in.slope, peakType);
    if (form == kNone)
        return false;
    const float* u = in.u;

    SReadings s;
    s.X = axis;
    s.n = n;
    // The cutoff snaps down to an axis point: 0.5 on 512 points takes index 255, and the full
    // setting takes the last one.
    s.xc = s.X[static_cast<int>(Limited(u[0]) * static_cast<float>(n - 1))];
    s.xc2 = s.X[static_cast<int>(Limited(u[1]) * static_cast<float>(n - 1))];
    s.r = static_cast<int>(Limited(u[2]) * 127.0f);
    s.G = 2.0f * Limited(u[3]);
    s.boost = in.boost;
    s.rq = tables->ResonanceCurve[s.r];
    // The node's state-variable curve damps with k = 2 - 1.998 r (quality 1 / k), not through the
    // resonance table: drawn with the table it showed a 20 dB peak where the sound has none.
    // The fade at the top of the range and the character switch are left out. The editor's
    // view draws the table's quality.
    if (in.kind == kFilterStateVariable && !in.editor)
        s.rq = 1.0f / (2.0f - 1.998f * Limited(u[2]));
    s.sq = tables->ResonanceRootCurve[s.r];
    s.cg = GetDigitalCompensationTable()[s.r];
    // Boost switches the resonance compensation off, leaving the full level.
    const float d = s.boost ? 1.0f : s.cg;

    CBiquadFilter a, b;
    switch (form)
    {
    case kLP1: a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G); break;
    case kLP1Compensated: a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G * d); break;
    case kLP1Ladder:
        // Without boost, full resonance divides the level by 5.
        a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, s.G * (s.boost ? 1.0f : 1.0f / (4.0f * Limited(u[2]) + 1.0f)));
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
        // Only the second section carries the gain, so the series product applies it once.
        a.SetSecondOrder(t, s.xc, s.sq, 1.0f);
        b.SetSecondOrder(t, s.xc, s.sq, s.G * d);
        break;
    }
    case kPK1:
    case kPK2:
    {
        // The drawing loop adds the dry signal's 1 to this section, so a gain of G = 1 gives g1 =
        // 0 and a flat line. Below that g1 turns negative and the peak becomes a cut. The
        // band-pass peak takes no compensation.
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
    case kMorph: a.SetMorphingFilter(Limited(u[6]), s.xc, s.rq, s.G * d); break;
    case kDual:
    {
        const float k = 2.0f * Limited(u[8]);
        // The sections carry only the balance; level and compensation wait for the drawing loop,
        // because the series product would otherwise apply them twice.
        a.SetMorphingFilter(Limited(u[6]), s.xc, s.sq, k);
        b.SetMorphingFilter(Limited(u[11]), s.xc2, s.sq, 2.0f - k);
        break;
    }
    case kBlend:
    {
        // Crossfades from low-pass at 0 to high-pass at 1, the two weights adding up to G.
        const float t = Limited(u[6]);
        a.SetSecondOrder(kBiquadLowPass, s.xc, s.rq, (1.0f - t) * s.G);
        b.SetSecondOrder(kBiquadHighPass, s.xc, s.rq, t * s.G);
        break;
    }
    case kVA1:
    // This form and the three routines after it fill the output themselves and skip the loop
    // below.
    case kVA2: VirtualAnalogResponse(in, s, form == kVA2, values); return true;
    case kComb0:
    case kComb1: CombResponse(in, s, form == kComb1, values); return true;
    case kFormant: return FormantResponse(in, s, values);
    case kPhaser: PhaserResponse(in, s, in.slope, values); return true;
    case kNone: return false;
    }

    const float p = Limited(u[7]);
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
        // Covers the forms made of a single section, the morph included.
        default: values[i] = D(Response(a, x)); break;
        }
    }
    return true;
}

bool ComputeFilterResponse(CBaseFilterChunkInstance* node, float* values, int n)
{
    if (!node || !values || n < 1)
        return false;
    // A missing axis table is caught by the null check in the other overload.
    return ComputeFilterResponse(ReadFilterResponseInputs(node), GetPrewarpedFrequencyTable(n), n, values);
}

void CBaseFilterChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    // The result is dropped: when no curve can be drawn, the buffer keeps what it held.
    ComputeFilterResponse(this, buffer, count);
}
