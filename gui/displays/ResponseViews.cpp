/*
 * Works out the curves of the filter, equaliser, chorus and phaser displays and handles their drag
 * handles. Each ComputeResponse turns the view's inputs into a complex response at every point of
 * m_frequencies and stores its level in decibels in m_response. In the filter and equaliser views
 * DrawHandles also stores the handle rectangles, which HitTestHandles tests later, so a hit
 * depends on the last drawing. The hit test leaves the chosen inputs in m_xIndex and m_yIndex, and
 * the next drawing uses them to mark the active handle.
 */
#include "gui/displays/ResponseViews.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "dsp/Biquad.h"
#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"

using namespace VSTGUI;

namespace
{
using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Takes the two floats as real and imaginary part. Callers need the phase, because they add and
// multiply sections before taking the magnitude.
Complex Response(const CBiquadFilter& section, float x)
{
    float h[2];
    section.GetComplexResponse(h, x);
    return {h[0], h[1]};
}

// Node positions of u0..u16 per model 0..8.
constexpr int8_t kFilterBindings[9][kFilterViewInputs] = {
    {6, 15, 7, 9, 14, 8, 18, 17, 16, -1, -1, 19, 23, -1, -1, -1, -1},
    {6, 15, 7, 9, 14, 8, 21, 17, 16, 19, 20, 22, 18, -1, -1, -1, -1},
    {6, -1, 7, 9, 14, 8, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, -1},
    {6, -1, 7, 9, 14, 8, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, -1},
    {6, -1, 7, 9, 14, 8, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {6, -1, 7, 9, 14, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {6, -1, 7, 9, 14, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1},
    {6, -1, 7, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, 16, 17, 14, 15},
    {6, -1, 7, 9, 14, 8, -1, -1, -1, -1, -1, -1, -1, 17, 16, -1, -1},
};

// The handle rectangle around a centre.
CRect HandleRect(const CPoint& c, float h)
{
    return CRect(c.x - h, c.y - h, c.x + h, c.y + h);
}

// The right and bottom edges do not count as inside, so a rectangle of zero size holds no point.
bool Inside(const CRect& r, const CPoint& p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Also answers to the two base class names; a null name matches nothing here, and the callers then
// ask CControl.
bool IsClass(IdStringPtr name, const char* own)
{
    return name && (std::strcmp(name, own) == 0 || std::strcmp(name, "CBaseControl") == 0 ||
                    std::strcmp(name, "CBaseView") == 0);
}
}  // namespace

// Relies on the filter chunk types being consecutive: the distance from the first one is the model
// number, which is also the row in kFilterBindings.
int FilterModelOfChunkType(int chunkType)
{
    return chunkType >= CT_DIGITAL_FILTER && chunkType <= CT_PHASER_FILTER ? chunkType - CT_DIGITAL_FILTER : -1;
}

// Gives -1 for arguments out of range and also for an input the model has no parameter for: model
// 2 yields 15 for input 12 but -1 for input 1.
int FilterViewParameterIndex(int model, int input)
{
    if (model < 0 || model > 8 || input < 0 || input >= kFilterViewInputs)
        return -1;
    return kFilterBindings[model][input];
}

float EqualizerGain(float value)
{
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    // Steps 1 to 127 span gains from 0.25 to 4. Step 64 is unity, as 16^(63/126) is 4; a value of
    // 0 is lifted to step 1, so the exponent never goes below 0.
    const int i = std::max(1, int(v * 127.0f));
    return float(0.25 * std::pow(16.0, double(i - 1) / 126.0));
}

// ---- Filter

CFilterSpectrumView::CFilterSpectrumView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                         const SFrequencyDisplayColors& colors,
                                         const SFrequencyDisplaySettings& settings, bool hiRes,
                                         CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                         CChunkInstance* node, int inset, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CBaseFrequencyDisplay(rect, editor, background, colors, settings, hiRes, parameters, count, preset, node, inset,
                            tooltipTitle, tooltipText, name)
{
    // A missing node or one of another chunk type falls back to model 0, which keeps m_model a
    // valid model number.
    m_model = std::max(0, FilterModelOfChunkType(node ? node->GetChunkType() : -1));
}

bool CFilterSpectrumView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CFilterSpectrumView") || CControl::isTypeOf(className);
}

SFilterResponseInputs CFilterSpectrumView::GetInputs(bool modulated) const
{
    SFilterResponseInputs in;
    in.kind = m_model;
    in.type = int(Input(4, false));
    in.slope = int(Input(5, false));
    in.boost = Input(12, false) > 0.0f;
    // Inputs 4, 5 and 12 are the type, slope and boost choices taken above; they are read
    // unmodulated here too, as are 15 and 16, even for the modulated curve.
    for (int i = 0; i < kFilterViewInputs; ++i)
        in.u[i] = Input(i, modulated && i != 4 && i != 5 && i != 12 && i != 15 && i != 16);
    in.editor = true;
    if (auto* synth = m_preset ? static_cast<CMidiSynthPlugin*>(m_preset->GetInstance()) : nullptr)
        in.tangents = synth->GetCutoffTanTable();
    return in;
}

void CFilterSpectrumView::ComputeResponse(bool modulated)
{
    if (m_pointCount < 1)
        return;
    const SFilterResponseInputs in = GetInputs(modulated);
    ComputeFilterResponse(in, m_frequencies.data(), m_pointCount, m_response.data());
}

void CFilterSpectrumView::DrawHandles(CDrawContext* context)
{
    const float h = std::trunc(MacroValue(m_pointSize) * float(m_renderScale));
    // Handles stand at the unmodulated values, so they stay put under the mouse while modulation
    // moves the curve.
    m_handle1 = HandleRect(HandleCentre(Input(0, false), true), h);
    m_handle2 = HandleRect(HandleCentre(Input(1, false), true), h);
    if (IsBound(0))
        DrawHandle(context, m_handle1, m_xIndex == 0 && m_yIndex == 2, false);
    // Only type 8 has a second cutoff to drag. HitTestHandles repeats this condition, so a handle
    // that is not drawn cannot be hit.
    if (int(Input(4, false)) == 8 && IsBound(1))
        DrawHandle(context, m_handle2, m_xIndex == 1, false);
}

bool CFilterSpectrumView::HitTestHandles(const CPoint& p, const CButtonState&)
{
    // The result tells whether the selection changed, not whether a handle was hit: leaving a
    // handle also gives true, and moving within one gives false.
    const int32_t oldX = m_xIndex, oldY = m_yIndex;
    m_xIndex = m_yIndex = -1;
    // A handle needs a grid and its bound cutoff; an unbound resonance leaves y free.
    if (m_pointCount >= 1)
    {
        // Where the two handles overlap, the first one wins.
        if (IsBound(0) && Inside(m_handle1, p))
        {
            m_xIndex = 0;
            m_yIndex = IsBound(2) ? 2 : -1;
        }
        else if (int(Input(4, false)) == 8 && IsBound(1) && Inside(m_handle2, p))
        {
            m_xIndex = 1;
            m_yIndex = IsBound(2) ? 2 : -1;
        }
    }
    return m_xIndex != oldX || m_yIndex != oldY;
}

// ---- Two-band equaliser

bool CEQ2View::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CEQ2View") || CControl::isTypeOf(className);
}

void CEQ2View::ComputeResponse(bool modulated)
{
    if (m_pointCount < 1)
        return;
    const float lowF = GridFrequency(std::clamp(Input(0, modulated), 0.0f, 1.0f));
    const float highF = GridFrequency(std::clamp(Input(3, modulated), 0.0f, 1.0f));
    const bool lowCut = Input(2, false) > 0.0f, highCut = Input(5, false) > 0.0f;
    // A shelf is 1 plus a section whose gain is the wanted gain less 1: a gain of 4 gives a
    // section of 3, so the band reaches 4 and the far side stays near 1. A cut uses its section
    // alone, at gain 1.
    CBiquadFilter low, high;
    if (lowCut)
        low.SetFirstOrder(kBiquadHighPass, lowF, 1.0f);
    else
        low.SetFirstOrder(kBiquadLowPass, lowF, EqualizerGain(Input(1, modulated)) - 1.0f);
    if (highCut)
        high.SetFirstOrder(kBiquadLowPass, highF, 1.0f);
    else
        high.SetFirstOrder(kBiquadHighPass, highF, EqualizerGain(Input(4, modulated)) - 1.0f);
    for (int32_t j = 0; j < m_pointCount; ++j)
    {
        const float f = m_frequencies[size_t(j)];
        // The 1 is added to the complex value, not to its magnitude, so the phase between the
        // direct and the filtered path counts. The bands run in series, hence the product.
        const Complex hl = lowCut ? Response(low, f) : 1.0 + Response(low, f);
        const Complex hh = highCut ? Response(high, f) : 1.0 + Response(high, f);
        m_response[size_t(j)] = Decibels(std::abs(hl * hh));
    }
}

void CEQ2View::DrawHandles(CDrawContext* context)
{
    const float h = std::trunc(MacroValue(m_pointSize));
    // Band i owns three inputs from i * 3: frequency, gain and the cut switch, so the high band
    // uses 3, 4 and 5.
    for (int i = 0; i < 2; ++i)
    {
        CPoint c = HandleCentre(Input(i * 3, false), false);
        // With h already whole, this puts the top and bottom edges on whole coordinates.
        c.y = std::trunc(c.y);
        m_handles[i] = HandleRect(c, h);
        if (IsBound(i * 3))
            DrawHandle(context, m_handles[i], m_xIndex == i * 3, false);
    }
}

bool CEQ2View::HitTestHandles(const CPoint& p, const CButtonState&)
{
    const int32_t oldX = m_xIndex, oldY = m_yIndex;
    m_xIndex = m_yIndex = -1;
    // An empty grid skips the loop, which clears the selection. The low band is tested first and
    // wins an overlap.
    for (int i = 0; i < 2 && m_pointCount >= 1; ++i)
    {
        if (IsBound(i * 3) && Inside(m_handles[i], p))
        {
            m_xIndex = i * 3;
            m_yIndex = IsBound(i * 3 + 1) ? i * 3 + 1 : -1;
            break;
        }
    }
    return m_xIndex != oldX || m_yIndex != oldY;
}

// ---- Four-band equaliser

bool CEQ4View::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CEQ4View") || CControl::isTypeOf(className);
}

namespace
{
// A 0..1 value as the raw value the effect reads.
int32_t RawOf(float v)
{
    // A value that is not finite would make the integer conversion below undefined, so it counts
    // as 0.
    const float limited = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    return std::clamp(int32_t(limited * 16256.0f + 0.5f), 0, 16256);
}

// The equaliser's bands sit on the filters' cutoff grid (64 positions a semitone from the base
// frequency): a frequency value v runs at position 1 + 8190 v, in whole positions.
double BandHz(const CSampleRateTables& tables, float v)
{
    // For v = 0.5 the raw value is 8128 and the position 4096. At 768 positions an octave that is
    // 5.33 octaves, about 40 times the base frequency.
    const double position = std::trunc(1.0 + double(kCutoffGridTopPosition) * double(RawOf(v)) / 16256.0);
    return tables.baseFrequency * std::pow(2.0, position / 768.0);
}
}  // namespace

void CEQ4View::BuildSoundAxis(const CSampleRateTables* tables)
{
    // The axis is the equaliser's own: from the sound's lowest band frequency over the grid's
    // ten and two thirds octaves, so that a band value v stands at v along the graph.
    const double nyquist = tables && tables->settings.sampleRate > 0 ? 0.5 * tables->settings.sampleRate : 22050.0;
    // Points are fractions of half the sample rate, the unit the filter sections are evaluated in.
    const double start = tables ? BandHz(*tables, 0.0f) / nyquist : kFrequencyGridStart;
    // Point j lies at start times span^(j / count), so the last point falls one step short of the
    // full span. The caller has already ruled out a count of 0.
    const double step = std::pow(kFrequencyGridSpan, 1.0 / double(m_pointCount));
    double f = start;
    // Past half the rate there is no sound to show: the curve stays at its last audible point.
    for (int32_t j = 0; j < m_pointCount; ++j, f *= step)
        m_frequencies[size_t(j)] = float(std::min(f, 0.9999));
}

void CEQ4View::ComputeResponse(bool modulated)
{
    if (m_pointCount < 1)
        return;
    // The axis is rebuilt on each call, before the loop below reads it, so the curve follows the
    // current sample rate tables.
    const CSampleRateTables* tables = GetSampleRateTables();
    BuildSoundAxis(tables);
    // What the effect reads for each value: the band frequency (on the grid, which lies on the
    // sound's frequencies to half a pixel), the gain and the peak quality from their tables (the
    // quality the square root of the resonance curve).
    auto frequency = [&](float v) { return GridFrequency(v); };
    auto quality = [&](float v) {
        // Without tables the quality falls back to 1 / sqrt(2).
        return tables ? ReadStepCurve(tables->ResonanceRootCurve, RawOf(v)) : 0.70710678f;
    };
    auto square = [](float g) { return g * g; };
    auto gain = [](float v) { return ReadStepCurve(GainCurve, RawOf(v)); };
    // The inputs do not follow the numbering of the gains: 0 and 1 are the low shelf, 2 and 3 the
    // high shelf, 4 to 6 and 7 to 9 the peaks with frequency, gain and quality, 10 to 12 and 13 to
    // 15 the cuts with switch, slope and frequency.
    const float g1 = square(gain(Input(1, modulated)));
    const float g4 = square(gain(Input(3, modulated)));
    const float g2 = square(gain(Input(5, modulated)));
    const float g3 = square(gain(Input(8, modulated)));
    CBiquadFilter lowShelf, highShelf, peak1, peak2;
    lowShelf.SetFirstOrder(kBiquadLowPass, frequency(Input(0, modulated)), g1 - 1.0f);
    highShelf.SetFirstOrder(kBiquadHighPass, frequency(Input(2, modulated)), g4 - 1.0f);
    // A cut narrows its quality by its gain, which widens the dip.
    peak1.SetSecondOrder(kBiquadBandPass, frequency(Input(4, modulated)),
                         quality(Input(6, modulated)) * std::min(g2, 1.0f), g2 - 1.0f);
    peak2.SetSecondOrder(kBiquadBandPass, frequency(Input(7, modulated)),
                         quality(Input(9, modulated)) * std::min(g3, 1.0f), g3 - 1.0f);
    // Four entries suffice because a slope of 0 to 3 gives one to four sections of order two:
    // slope 2 means three sections, a cut of order 6.
    CBiquadFilter lowCut[4], highCut[4];
    const bool lowCutOn = Input(10, false) > 0.0f, highCutOn = Input(13, false) > 0.0f;
    const int lowSlope = int(Input(11, false)), highSlope = int(Input(14, false));
    // A slope outside 0..3 applies no section of its cut.
    const int lowSections = lowCutOn && lowSlope >= 0 && lowSlope <= 3 ? lowSlope + 1 : 0;
    const int highSections = highCutOn && highSlope >= 0 && highSlope <= 3 ? highSlope + 1 : 0;
    // The design takes the cutoff as the tangent of half its angle per sample; a quarter of the
    // sample rate, 0.5 here, gives tan(pi / 4) = 1.
    if (lowSections)
        DesignButterworthHighPass(2 * lowSections,
                                  float(std::tan(kPi * double(frequency(Input(12, modulated))) / 2.0)), lowCut);
    if (highSections)
        DesignButterworthLowPass(2 * highSections,
                                 float(std::tan(kPi * double(frequency(Input(15, modulated))) / 2.0)), highCut);
    for (int32_t j = 0; j < m_pointCount; ++j)
    {
        const float f = m_frequencies[size_t(j)];
        // A shelf or peak at unity gain has a section of gain 0 and contributes a factor of 1,
        // while the cuts below multiply in directly.
        Complex h = (1.0 + Response(lowShelf, f)) * (1.0 + Response(highShelf, f)) * (1.0 + Response(peak1, f)) *
                    (1.0 + Response(peak2, f));
        for (int i = 0; i < lowSections; ++i)
            h *= Response(lowCut[i], f);
        for (int i = 0; i < highSections; ++i)
            h *= Response(highCut[i], f);
        m_response[size_t(j)] = Decibels(std::abs(h));
    }
}

namespace
{
// The frequency input of each band with a handle. The hit test takes the next input as the gain,
// so each entry must be followed by its gain; the qualities and cuts have no handle.
constexpr int kEQ4HandleInputs[4] = {0, 2, 4, 7};
}

void CEQ4View::DrawHandles(CDrawContext* context)
{
    const float h = std::trunc(MacroValue(m_pointSize) * float(m_renderScale));
    for (int i = 0; i < 4; ++i)
    {
        const int input = kEQ4HandleInputs[i];
        m_handles[i] = HandleRect(HandleCentre(Input(input, false), false), h);
        if (IsBound(input))
            DrawHandle(context, m_handles[i], m_xIndex == input, false);
    }
}

bool CEQ4View::HitTestHandles(const CPoint& p, const CButtonState&)
{
    const int32_t oldX = m_xIndex, oldY = m_yIndex;
    m_xIndex = m_yIndex = -1;
    // Bands are tested in table order and the first hit ends the search, so a shelf wins over a
    // peak beneath the same point.
    for (int i = 0; i < 4 && m_pointCount >= 1; ++i)
    {
        const int input = kEQ4HandleInputs[i];
        if (IsBound(input) && Inside(m_handles[i], p))
        {
            m_xIndex = input;
            m_yIndex = IsBound(input + 1) ? input + 1 : -1;
            break;
        }
    }
    return m_xIndex != oldX || m_yIndex != oldY;
}

// ---- Chorus and phaser

bool CChorusSpectrumView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CChorusSpectrumView") || CControl::isTypeOf(className);
}

void CChorusSpectrumView::ComputeResponse(bool modulated)
{
    const double D = double(Input(0, modulated)) * 4410.0;
    // Feedback runs from 0.99 at input 0 through none at 0.5 to -0.99 at 1. Staying below 1 in
    // size keeps the denominator in the loop away from zero.
    const double c = (double(Input(1, modulated)) - 0.5) * -1.98;
    const double m = Input(2, modulated);
    for (int32_t j = 0; j < m_pointCount; ++j)
    {
        // The delay is a pure turn of phase that grows with frequency. It feeds the wet share m,
        // and the dry share 1 - m is added as a complex value, which makes the comb's notches.
        const Complex z = std::polar(1.0, -D * double(m_frequencies[size_t(j)]));
        m_response[size_t(j)] = Decibels(std::abs((1.0 - m) + m * z / (1.0 + c * z)));
    }
}

bool CPhaserSpectrumView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CPhaserSpectrumView") || CControl::isTypeOf(className);
}

void CPhaserSpectrumView::ComputeResponse(bool modulated)
{
    // Choices 0 to 3 give 4, 8, 12 or 16 stages, which the stage array just holds; for another
    // choice the previous curve stays in m_response.
    const int count = int(Input(4, false));
    if (m_pointCount < 1 || count < 0 || count > 3)
        return;
    const int S = 4 * (count + 1);
    const float N = float(m_pointCount);
    const float b = N * Input(0, modulated), sp = N * Input(1, modulated);
    CBiquadFilter stage[16];
    for (int n = 0; n < S; ++n)
    {
        // Stages are spread evenly by grid index. With 200 points and both inputs at 0.25, four
        // stages fall on 50, 100, 150 and 200, and the last is held at 199.
        const int k = std::clamp(int(b + float(n) * sp), 0, m_pointCount - 1);
        stage[n].SetFirstOrder(kBiquadAllPass, m_frequencies[size_t(k)], 1.0f);
    }
    // Feedback lies between 0.98 and -0.98 for inputs of 0 to 1. All-pass stages keep the loop's
    // magnitude at 1, so the denominator below cannot reach zero.
    const double fb = (double(Input(2, modulated)) - 0.5) * -1.96;
    const double m = Input(3, modulated);
    for (int32_t j = 0; j < m_pointCount; ++j)
    {
        const float f = m_frequencies[size_t(j)];
        Complex P = 1.0;
        // Starts at 1 because stage 0 stays outside the feedback loop: it multiplies the wet path
        // below but is not part of the denominator.
        for (int n = 1; n < S; ++n)
            P *= Response(stage[n], f);
        const Complex H = (1.0 - m) + m * Response(stage[0], f) * P / (1.0 + fb * std::polar(1.0, -double(f)) * P);
        m_response[size_t(j)] = Decibels(std::abs(H));
    }
}
