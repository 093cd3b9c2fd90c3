/*
 * Turns a text patch into parameter values in two stages. The path constructor reads one number
 * per line with ReadValueLine and hands them to SetFromValues, which stores them as fields, mostly
 * of 0..1, switches and small codes; the getters then scale those fields or look them up in
 * curves. The time and cutoff getters fetch the sample-rate tables at each call and give 0 while
 * there are none. RegisterTextPatchReader has to run before the preset tree can reach the reader
 * and the waveform lookup here.
 */
#include "content/OpxPatch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampleRateTables.h"
#include "foundation/Files.h"
#include "foundation/Numeric.h"
#include "presettree/SynthServices.h"
#include "waves/WaveTableManager.h"

namespace
{
// Source values beyond this are no setting of the synthesizer (its widest range ends at 53.5);
// they read 0 like text that is no number.
constexpr float kLargestValue = 1.0e6f;

// int(x), truncating toward zero, saturating at the ends of the 32-bit range; NaN gives 0.
int32_t ToInt(float x)
{
    // std::clamp lets NaN through and converting NaN to an integer is undefined, so it is caught
    // first.
    if (x != x)
        return 0;
    // 2147483520 is the largest float below 2^31; 2147483647 would round up to 2^31 and no longer
    // fit the result.
    return TruncToInt(std::clamp(x, -2147483648.0f, 2147483520.0f));
}

bool Equals(float a, float b) { return std::fabs(a - b) < 0.00001f; }
bool On(float v) { return v > 0.0f; }

// (v - lo) / (hi - lo), limited to 0..1; a range whose upper end lies below the lower works alike.
float Normalise(float v, float lo, float hi) { return std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f); }

// A 128-entry curve with its slopes at a field of 0..1.
float CurveAt(const float* table, float field)
{
    // The scaled field splits into entry and remainder: 300 gives table[2] + 44 * table[130]. The
    // slopes in the second half therefore count per single step, not per entry.
    const int32_t a = ToInt(field * kParameterFullScaleFloat);
    if (a <= 0)
        return table[0];
    if (a >= kParameterFullScale)
        return table[127];
    return table[a / 128] + float(a % 128) * table[128 + a / 128];
}

// Maps a field to seconds on an exponential scale, then finds the position of that time in the
// seconds curve. Field 0 gives 0.082 * 1.83^-8, about 0.00065 s; field 1 gives about 9.6 s.
int32_t EnvelopeTimePosition(float field)
{
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables)
        return 0;
    const float seconds = 0.082f * std::pow(1.83f, field * 15.875f - 8.0f);
    return InvertCurve128(seconds, tables->EnvelopeTimeSecondsCurve);
}

// Nearest integer, halves going up.
int32_t Nearest(float x) { return ToInt(std::floor(x + 0.5f)); }

// Picks a mode code from four source values. A set v[128] wins over the rest; otherwise v[7] must
// be 5, or the mode is 0. Then v[9] and v[8] are turned into step numbers b and c: v[9] = 2 gives
// b = 0 and mode 2, while v[9] = 2.15625 gives b = 1 and leaves the choice to c.
int32_t ModeFrom(const float* v)
{
    if (On(v[128]))
        return 1;
    if (!Equals(v[7], 5.0f))
        return 0;
    const int32_t b = Nearest((v[9] - 2.0f) * 32.0f / 5.0f);
    const int32_t c = Nearest((v[8] - 0.05f) * 16.0f / 0.21f);
    if (b == 0)
        return 2;
    if (b != 1)
        return 0;
    // With v[8] = 0.155, c is 0.105 * 16 / 0.21 = 8 and the mode 7. Steps without a case of their
    // own, such as 4 to 7, fall back to mode 2.
    switch (c)
    {
    case 0: case 1: case 2: case 3: return c + 3;
    case 8: return 7;
    case 9: return 8;
    case 10: case 11: return 9;
    case 12: return 10;
    case 13: return 11;
    case 14: return 12;
    default: return 2;
    }
}

// Values other than the three tested, 0 among them, give colour 1. CutoffPosition treats colours 2
// and 3 alike.
int32_t ColorFrom(float v)
{
    if (Equals(v, -12.0f))
        return 3;
    if (Equals(v, -8.0f))
        return 2;
    if (Equals(v, -4.0f))
        return 0;
    return 1;
}

// Bit 1 stands for square and bit 0 for saw: both on give 3, neither gives 0.
int32_t WaveBits(float square, float saw) { return (On(square) ? 2 : 0) | (On(saw) ? 1 : 0); }

std::unique_ptr<ITextPatchRecord> ReadPatch(const char* path) { return std::make_unique<COpxPatch>(path); }

// Gives -1 when there is no wave library or no name.
int FindWaveform(const char* name)
{
    CWaveTableManager* library = GetWaveTableManager();
    return library && name ? library->FindSingleCycleWaveformIndex(name, false) : -1;
}
}  // namespace

float COpxPatch::ReadValueLine(const char* line)
{
    if (!line)
        return 0.0f;
    // Of a longer line the 31st character is the last one looked at and is then dropped like any
    // closing character, so characters 2 to 30 remain. Below three characters nothing would be
    // left between the two dropped ones.
    const size_t length = std::min(std::strlen(line), size_t(kLineChars));
    if (length < 3)
        return 0.0f;
    const char* first = line + 1;
    const char* last = line + length - 1;  // one past the kept text
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (first < last && space(*first))
        ++first;
    while (last > first && space(last[-1]))
        --last;
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped by
    // hand.
    if (first < last && *first == '+')
        ++first;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan" as numbers; the finite test turns them into 0.
    if (error != std::errc() || end == first || !std::isfinite(value) || std::fabs(value) > kLargestValue)
        return 0.0f;
    return value;
}

COpxPatch::COpxPatch(const char* path)
{
    float values[kValueCount] = {};
    std::vector<char*> lines;
    // The first line of the file is skipped, so line i fills value i - 1. Values without a line
    // stay 0 and lines beyond the 256th value are ignored.
    if (path && ReadTextLines(path, lines))
        for (size_t i = 1; i < lines.size() && i <= size_t(kValueCount); ++i)
            values[i - 1] = ReadValueLine(lines[i]);
    // The line buffers belong to the caller of ReadTextLines and are freed even when reading
    // failed.
    for (char* line : lines)
        delete[] line;
    SetFromValues(values);
}

void COpxPatch::SetFromValues(const float values[kValueCount])
{
    // Callers may hand any floats: what is not a usable number reads 0 here too.
    float v[kValueCount];
    for (int i = 0; i < kValueCount; ++i)
        v[i] = std::isfinite(values[i]) && std::fabs(values[i]) <= kLargestValue ? values[i] : 0.0f;

    // Source numbers become fields through the range given with each: v[2] = 3 in -4..10 gives 7 /
    // 14 = 0.5.
    m_switch21 = Equals(v[21], 10.0f);
    m_ampAttack = Normalise(v[2], -4.0f, 10.0f);
    m_ampDecay = Normalise(v[13], -4.0f, 10.0f);
    m_ampSustain = Normalise(v[98], 0.0f, 10.0f);
    m_ampRelease = Normalise(v[90], -4.0f, 10.0f);
    m_filterAttack = Normalise(v[3], -4.0f, 10.0f);
    m_filterDecay = Normalise(v[14], -4.0f, 10.0f);
    m_filterSustain = Normalise(v[99], 0.0f, 10.0f);
    m_filterRelease = Normalise(v[91], -4.0f, 10.0f);
    m_switch69 = Equals(v[69], 2.0f);
    m_switch131 = On(v[131]);
    m_level68 = Normalise(v[68], 0.0f, 1.0f);
    m_level55 = Normalise(v[55], 0.0f, 0.1f);
    m_24dB = Equals(v[1], 0.0f) ? 0 : 1;
    // Keytrack, oscillator 1 level and noise level are kept as read, not limited to 0..1; ToInt in
    // their getters saturates if the product grows too large.
    m_keytrack = v[31];
    m_osc1Level = v[61];
    // The first switch wins: v[63] gives full level even when v[64], which stands for half, is on
    // too.
    m_osc2Level = On(v[63]) ? 1.0f : (On(v[64]) ? 0.5f : 0.0f);
    m_noiseLevel = On(v[52]) ? v[52] : (On(v[53]) ? v[53] : 0.0f);
    m_cutoff = Normalise(v[12], 0.0f, 10.0f);
    m_resonance = Normalise(v[92], 0.0f, 10.0f);
    m_envAmount = Normalise(v[22], 0.0f, 1.0f);
    // The range runs downward, so -0.025 gives 0.5 and positive values give 0.
    m_detune = Normalise(v[62], 0.0f, -0.05f);
    m_portamento = Normalise(v[84], 0.0f, 23.0f);
    m_switch128 = On(v[128]);
    m_lfoRate = Normalise(v[36], 0.04f, 0.26f);
    m_lfoPitchDepth = Normalise(v[33], 47.0f, 53.5f);
    m_lfoWidthDepth = Normalise(v[35], 0.0f, 2.0f);
    m_lfoOsc1Pitch = On(v[44]);
    m_lfoOsc2Pitch = On(v[45]);
    m_lfoOsc1Width = On(v[46]);
    m_lfoOsc2Width = On(v[47]);
    const bool sine = On(v[38]);
    const bool sampleHold = On(v[37]);
    const float square = v[39];
    // With sine on, the combined codes 3 and 4 need sampleHold as well; without it the code is 1,
    // whatever square holds.
    if (sine)
        m_lfoWave = square > 0.0f && sampleHold ? 3 : (square == 0.0f && sampleHold ? 4 : 1);
    else if (square > 0.0f)
        m_lfoWave = 2;
    else if (sampleHold)
        m_lfoWave = 5;
    else
    {
        // No wave is selected, so both depths are cleared. This has to come after they were set
        // from v[33] and v[35] above.
        m_lfoWave = 0;
        m_lfoPitchDepth = 0.0f;
        m_lfoWidthDepth = 0.0f;
    }
    m_color = ColorFrom(v[15]);
    m_envTuner = On(v[23]);
    m_filterTuner = On(v[26]);
    m_legato = On(v[48]);
    m_polyphony = Equals(v[82], 3.0f) ? 2 : (Equals(v[82], 2.0f) ? 1 : 0);
    m_tuneSpread = Normalise(v[102], 0.0f, 3.0f);
    m_volume = Normalise(v[132], 0.0f, 10.0f);
    m_osc1Pitch = Normalise(v[79], 0.0f, 5.26f);
    m_pulseWidth = Normalise(v[87], 0.0f, 10.0f);
    m_osc1Wave = WaveBits(v[85], v[100]);
    m_osc2Pitch = Normalise(v[80], 0.0f, -5.26f);
    m_osc2Wave = WaveBits(v[86], v[101]);
    m_switch103 = On(v[103]);
    // A source value of 0 lies in the middle of the range and gives 0.5.
    for (int i = 0; i < 6; ++i)
        m_aux[i] = Normalise(v[73 + i], -5.0f, 5.0f);
    m_mode = ModeFrom(v);
}

// Turns a field into a frequency with a base and ratio chosen by colour, then finds its position
// in the key frequency curve. At x = 64 / 127 the exponent is 0 and the base itself results, such
// as 454 for colour 1. x may exceed 1: GetEnvAmount passes up to 2, which gives 254, still below
// the limit of 255.
int32_t COpxPatch::CutoffPosition(float x, int32_t color)
{
    const float v = std::min(std::max(127.0f * x, 0.0f), 255.0f);
    const float e = (v - 64.0f) * 0.125f;
    float frequency;
    if (color == 0)
        frequency = 28.0f * std::pow(1.546f, e);
    else if (color == 1)
        frequency = 454.0f * std::pow(1.555f, e);
    else
        frequency = 1040.0f * std::pow(1.689f, e);
    const CSampleRateTables* tables = GetSampleRateTables();
    return tables ? InvertCurve128(frequency, tables->KeyFrequencyCurve) : 0;
}

int32_t COpxPatch::GetAmpAttack() const { return EnvelopeTimePosition(m_ampAttack); }
int32_t COpxPatch::GetAmpDecay() const { return EnvelopeTimePosition(m_ampDecay); }
int32_t COpxPatch::GetAmpRelease() const { return EnvelopeTimePosition(m_ampRelease); }
int32_t COpxPatch::GetFilterAttack() const { return EnvelopeTimePosition(m_filterAttack); }
int32_t COpxPatch::GetFilterDecay() const { return EnvelopeTimePosition(m_filterDecay); }
int32_t COpxPatch::GetFilterRelease() const { return EnvelopeTimePosition(m_filterRelease); }
// Only the amplifier's sustain goes through the level curve; the filter's below is scaled
// linearly.
int32_t COpxPatch::GetAmpSustain() const { return ToInt(CurveAt(ImportLevelCurve, m_ampSustain) * kParameterFullScaleFloat); }
int32_t COpxPatch::GetFilterSustain() const { return ToInt(m_filterSustain * kParameterFullScaleFloat); }
int32_t COpxPatch::GetKeytrack() const { return ToInt(m_keytrack * 16252.0f); }
int32_t COpxPatch::GetOsc1Level() const { return ToInt(m_osc1Level * 16252.0f); }
int32_t COpxPatch::GetOsc2Level() const { return ToInt(m_osc2Level * 16252.0f); }
int32_t COpxPatch::GetNoiseLevel() const { return ToInt(m_noiseLevel * 16252.0f); }
int32_t COpxPatch::GetTuneSpread() const { return ToInt(m_tuneSpread * 16252.0f); }
int32_t COpxPatch::GetCutoff() const { return CutoffPosition(m_cutoff, m_color); }

int32_t COpxPatch::GetResonance() const
{
    return ToInt(m_resonance * (m_24dB ? 11517.165f : 16124.031f));
}

// Measures how far the envelope moves the cutoff, in cutoff positions, and stores half of it above
// the centre 8192. A distance of 6000 gives 3000 + 8192 = 11192. Without tables both positions are
// 0 and the result is 8192.
int32_t COpxPatch::GetEnvAmount() const
{
    const float c = std::min(m_cutoff + m_envAmount, 2.0f);
    const int32_t p0 = CutoffPosition(m_cutoff, m_color);
    const int32_t p1 = CutoffPosition(c, m_color);
    return std::min((p1 - p0) >> 1, 8191) + 8192;
}

int32_t COpxPatch::GetLevel68() const { return ToInt(m_level68 * 4095.5f) + 8192; }
int32_t COpxPatch::GetLevel55() const { return ToInt(m_level55 * 768.0f) + 8192; }
// The limit of 49.2 is reached at a field of about 0.78, so source values below about -0.039 all
// give the same detune.
int32_t COpxPatch::GetDetune() const { return ToInt(std::min(m_detune * 63.0f, 49.2f) * 163.86179f) + 8194; }

int32_t COpxPatch::GetPortamento() const
{
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables)
        return 0;
    const ISynthServices* services = GetSynthServices();
    // The curve gives a time that is multiplied by the rate, because the lookup table counts in
    // samples. The running rate is preferred; the tables' own serves when there are no services.
    const int rate = services ? services->GetSampleRate() : tables->settings.sampleRate;
    return InvertCurve128(CurveAt(ImportCurve3, m_portamento) * float(rate), tables->EnvelopeTimeSamplesCurve);
}

int32_t COpxPatch::GetLfoRate() const { return InvertCurve255(CurveAt(ImportCurve1, m_lfoRate), WideRateCurve); }

// 8192 is the centre, meaning no modulation; it is returned when the LFO is not routed to this
// oscillator. The three depth getters below do the same.
int32_t COpxPatch::GetLfoOsc1FreqDepth() const
{
    return m_lfoOsc1Pitch ? ToInt(CurveAt(ImportCurve2, m_lfoPitchDepth) * 64.0f) + 8192 : 8192;
}

int32_t COpxPatch::GetLfoOsc2FreqDepth() const
{
    return m_lfoOsc2Pitch ? ToInt(CurveAt(ImportCurve2, m_lfoPitchDepth) * 64.0f) + 8192 : 8192;
}

int32_t COpxPatch::GetLfoOsc1WidthDepth() const { return m_lfoOsc1Width ? ToInt(m_lfoWidthDepth * 8191.0f) + 8192 : 8192; }
int32_t COpxPatch::GetLfoOsc2WidthDepth() const { return m_lfoOsc2Width ? ToInt(m_lfoWidthDepth * 8191.0f) + 8192 : 8192; }
int32_t COpxPatch::GetVolume() const { return ToInt(CurveAt(ImportLevelCurve2, m_volume) * kParameterFullScaleFloat); }
int32_t COpxPatch::GetOsc1Pitch() const { return ToInt(m_osc1Pitch * 8064.0f) + 8192; }
// m_osc2Pitch was normalised over 0 to -5.26, so negative source values raise the result above
// 8192.
int32_t COpxPatch::GetOsc2Pitch() const { return ToInt(m_osc2Pitch * 8192.0f) + 8192; }
int32_t COpxPatch::GetPulseWidth() const { return ToInt(m_pulseWidth * 8190.0f) + 8192; }

// Sets two process-wide hooks: the reader, whose records the caller owns through unique_ptr, and
// the waveform finder.
void RegisterTextPatchReader()
{
    SetTextPatchReader(ReadPatch);
    SetSingleCycleWaveformFinder(FindWaveform);
}
