// The outside synthesizer's text patches: reading value lines and files, and every accessor
// against the conversion formulas worked out here from the file format's description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "content/OpxPatch.h"
#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "testsupport/TestFolders.h"

namespace
{
// Source value numbers, as the synthesizer's sections name them.
enum : int
{
    k24dB = 1, kAmpAttack = 2, kFilterAttack = 3, kMode7 = 7, kMode8 = 8, kMode9 = 9, kCutoff = 12, kAmpDecay = 13,
    kFilterDecay = 14, kColor = 15, kSwitch21 = 21, kEnvAmount = 22, kEnvTuner = 23, kFilterTuner = 26,
    kKeytrack = 31, kLfoFreqDepth = 33, kLfoWidthDepth = 35, kLfoRate = 36, kLfoSH = 37, kLfoSine = 38,
    kLfoSqr = 39, kLfoOsc1Freq = 44, kLfoOsc2Freq = 45, kLfoOsc1Width = 46, kLfoOsc2Width = 47, kLegato = 48,
    kNoiseFull = 52, kNoiseHalf = 53, kLevel55 = 55, kOsc1Button = 61, kDetune = 62, kOsc2Full = 63,
    kOsc2Half = 64, kLevel68 = 68, kSwitch69 = 69, kAux0 = 73, kOsc1Pitch = 79, kOsc2Pitch = 80,
    kPolyphony = 82, kPortamento = 84, kOsc1Sqr = 85, kOsc2Sqr = 86, kPulseWidth = 87, kAmpRelease = 90,
    kFilterRelease = 91, kReso = 92, kAmpSustain = 98, kFilterSustain = 99, kOsc1Saw = 100, kOsc2Saw = 101,
    kTuneSpread = 102, kSwitch103 = 103, kSwitch128 = 128, kSwitch131 = 131, kVolume = 132
};

using Values = std::map<int, float>;

// ---- The conversions, worked out from the format's description ----------------------------------

float N(float v, float lo, float hi)
{
    // The range may fall as well as rise: N(-0.025, 0, -0.05) divides two negative numbers and
    // gives 0.5. Results are clamped to 0..1, so 12 on the range -4..10 is 16/14 and becomes 1. lo
    // and hi must differ, or the division has no meaning.
    const float x = (v - lo) / (hi - lo);
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences the published
// tables without a check.
const CSampleRateTables& Tables() { return *GetSampleRateTables(); }

float CurveAt(const float* t, float field)
{
    const int a = int(field * 16256.0f);
    if (a <= 0)
        return t[0];
    // 16256 is 127 * 128, the last point. A larger position has to stop here too, or the point
    // index would run into the slopes and then off the table.
    if (a >= 16256)
        return t[127];
    return t[a / 128] + float(a % 128) * t[128 + a / 128];
}

// Turns a normalised time field into a position on the envelope time curve. The exponent runs from
// -8 at field 0 to 7.875 at field 1, the same as (127 * field - 64) / 8, so 0.082 seconds lies
// just past the middle. The position comes from searching the curve backwards for that time.
int EnvelopePosition(float field)
{
    return InvertCurve128(0.082f * std::pow(1.83f, field * 15.875f - 8.0f), Tables().EnvelopeTimeSecondsCurve);
}

// Gives the cutoff position for a normalised cutoff and a colour code. Colour 0 and 1 have their
// own base and growth; 2 and 3 both take the last formula. At x = 1 the exponent is (127 - 64) / 8
// = 7.875, the number the two "cutoff 1" cases write out by hand.
int CutoffAt(float x, int color)
{
    float v = 127.0f * x;
    // The limit is 255 and not 127 because the envelope amount cases pass cutoff plus amount,
    // which goes past 1: x = 2 gives 254 and still fits.
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    const float e = (v - 64.0f) * 0.125f;
    const float hz = color == 0 ? 28.0f * std::pow(1.546f, e)
                   : color == 1 ? 454.0f * std::pow(1.555f, e)
                                : 1040.0f * std::pow(1.689f, e);
    return InvertCurve128(hz, Tables().KeyFrequencyCurve);
}

class OpxPatchTest : public ::testing::Test
{
protected:
    // The tables have to exist before a test body starts, because the case arrays there read the
    // curves while they are being built, before a patch accessor is called.
    static void SetUpTestSuite()
    {
        BuildStaticTables();
        BuildImportCurves();
        PublishSampleRateTables(CSampleRateTables::Create(SRateTableSettings()));
    }
    // The published tables are shared by the whole suite, so they go once, after its last test.
    static void TearDownTestSuite() { ShutdownSampleRateTables(); }

    // Builds a patch from the few values a case names. Unnamed values are 0, which is not neutral
    // for every accessor: an attack of 0 on the range -4..10 is already 4/14 of the way. Keys are
    // used as array indexes unchecked and must lie below kValueCount.
    static COpxPatch FromValues(const Values& values)
    {
        float v[COpxPatch::kValueCount] = {};
        for (const auto& [i, x] : values)
            v[i] = x;
        COpxPatch patch;
        patch.SetFromValues(v);
        return patch;
    }

    // A patch file: a heading line, then one line per value, each value between brackets.
    std::string WriteFile(const std::vector<std::string>& lines, const char* name = "patch.opxpreset")
    {
        const std::filesystem::path dir = testsupport::FreshTestFolder("opx");
        const std::string path = (dir / name).string();
        // Binary mode keeps the line ends as the single '\n' written here on every platform. The
        // stream closes when the function returns, so the caller's reader finds the complete file.
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines)
            out << line << '\n';
        return path;
    }

    // Returns the heading plus count value lines, so count + 1 lines in all. The default of 140
    // reaches past kVolume, number 132; a smaller count makes a file that stops early.
    static std::vector<std::string> LinesOf(const Values& values, int count = 140)
    {
        std::vector<std::string> lines{"OPX-II Preset"};
        for (int i = 0; i < count; ++i)
        {
            const auto it = values.find(i);
            char text[64];
            // Nine significant digits bring a float back exactly, so a patch read from the file
            // can be compared for equality with one from FromValues. Such a number takes at most
            // 15 characters, which leaves ample room in the buffer.
            std::snprintf(text, sizeof(text), "[%.9g]", it == values.end() ? 0.0 : double(it->second));
            lines.push_back(text);
        }
        return lines;
    }
};

// The first and last characters go whatever they are, and only the middle has to be a number.
// Names of special values, hexadecimal and numbers of too large a size all give 0: 1e30 and -5e7
// are refused, while the saturation test below shows 1e6 still being used.
TEST_F(OpxPatchTest, ValueLinesDropTheirEndsAndReadDecimalNumbersElseZero)
{
    // Sized so that the last two cases are 31 and 32 characters long, one on each side of the
    // reader's length limit.
    const std::string spaces28(28, ' ');
    const struct
    {
        std::string line;
        float expected;
    } cases[] = {
        {"[3.5]", 3.5f},
        {"x3.5y", 3.5f},
        {"\"-4\"", -4.0f},
        {"[+2.25]", 2.25f},
        {"[  0.125\t]", 0.125f},
        {"[1e2]", 100.0f},
        {"a", 0.0f},
        {"", 0.0f},
        {"[]", 0.0f},
        {"[ ]", 0.0f},
        {"[abc]", 0.0f},
        {"[nan]", 0.0f},
        {"[-nan]", 0.0f},
        {"[inf]", 0.0f},
        {"[-infinity]", 0.0f},
        {"[1e30]", 0.0f},
        {"[-5e7]", 0.0f},
        {"[1e999]", 0.0f},
        {"[0x10]", 0.0f},
        // 31 characters: the closing bracket is the last one kept, so the 7 survives.
        {"[" + spaces28 + "7]", 7.0f},
        // 32 characters: the cut leaves the 7 as the last character, which is dropped.
        {"[ " + spaces28 + "7]", 0.0f},
    };
    // Exact comparison is right here, as each expected number has an exact binary form.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, COpxPatch::ReadValueLine(c.line.c_str())) << '"' << c.line << '"';
    // A null line counts as an empty one.
    EXPECT_EQ(0.0f, COpxPatch::ReadValueLine(nullptr));
}

// Each case builds a patch from its values, calls one accessor and compares integers. Get is a
// std::function so that a pointer to a member function can be stored directly and called with the
// patch as its argument, and a yes or no answer such as Is24dB can be compared as 1 or 0.
TEST_F(OpxPatchTest, AccessorsFollowTheConversionFormulas)
{
    using Get = std::function<int32_t(const COpxPatch&)>;
    // Expected numbers follow normalise, scale, then cut to an integer. Filter sustain 2.5 of 10
    // is 0.25 * 16256 = 4064, while amp sustain goes through a level curve first. Resonance 5 of
    // 10 gives 5758 with the 24 dB scale and 8062 with the 12 dB one, so the filter switch changes
    // the result for the same value.
    const struct
    {
        const char* name;
        // A setting often needs several values: an LFO depth counts only with a wave switched on
        // and its oscillator's own switch set. Without the oscillator switch the result is the
        // centre 8192; without a wave the pitch depth is the start of its curve.
        Values values;
        // Envelope amount depends on cutoff and colour as well. Cutoff 4 and amount 0.5 give the
        // positions at 0.4 and 0.9; half their distance, at most 8191, is added to the centre
        // 8192.
        Get get;
        // Results with a direction are centred on 8192, or on 8194 for detune. Detune -0.025 is
        // 0.5 of its range: 31.5 * 163.86179 cut to 5161, plus 8194, is 13355. At -0.05 the 63 is
        // limited to 49.2, which gives 8062 and so 16256. Oscillator 1 pitch rises at most 8064
        // above the centre, but oscillator 2 pitch reaches 16384 and runs on a falling range, so
        // positive values stay at 8192.
        int32_t expected;
    } cases[] = {
        {"amp attack of an empty patch", {}, &COpxPatch::GetAmpAttack, EnvelopePosition(4.0f / 14.0f)},
        {"amp attack", {{kAmpAttack, 3.0f}}, &COpxPatch::GetAmpAttack, EnvelopePosition(N(3.0f, -4, 10))},
        {"amp attack above range", {{kAmpAttack, 12.0f}}, &COpxPatch::GetAmpAttack, EnvelopePosition(1.0f)},
        {"amp decay", {{kAmpDecay, 1.5f}}, &COpxPatch::GetAmpDecay, EnvelopePosition(N(1.5f, -4, 10))},
        {"amp release", {{kAmpRelease, 8.0f}}, &COpxPatch::GetAmpRelease, EnvelopePosition(N(8.0f, -4, 10))},
        {"filter attack", {{kFilterAttack, -2.0f}}, &COpxPatch::GetFilterAttack, EnvelopePosition(N(-2.0f, -4, 10))},
        {"filter decay", {{kFilterDecay, 6.0f}}, &COpxPatch::GetFilterDecay, EnvelopePosition(N(6.0f, -4, 10))},
        {"filter release", {{kFilterRelease, 0.5f}}, &COpxPatch::GetFilterRelease,
         EnvelopePosition(N(0.5f, -4, 10))},
        {"amp sustain", {{kAmpSustain, 7.0f}}, &COpxPatch::GetAmpSustain,
         int(CurveAt(ImportLevelCurve, N(7.0f, 0, 10)) * 16256.0f)},
        {"amp sustain full", {{kAmpSustain, 10.0f}}, &COpxPatch::GetAmpSustain, int(ImportLevelCurve[127] * 16256.0f)},
        {"filter sustain", {{kFilterSustain, 2.5f}}, &COpxPatch::GetFilterSustain, 4064},
        {"24 dB on", {{k24dB, 1.0f}}, &COpxPatch::Is24dB, 1},
        {"24 dB within the tolerance of 0", {{k24dB, 0.000001f}}, &COpxPatch::Is24dB, 0},
        {"keytrack", {{kKeytrack, 1.0f}}, &COpxPatch::GetKeytrack, 16252},
        {"oscillator 1 button", {{kOsc1Button, 1.0f}}, &COpxPatch::GetOsc1Level, 16252},
        {"oscillator 2 full", {{kOsc2Full, 1.0f}, {kOsc2Half, 1.0f}}, &COpxPatch::GetOsc2Level, 16252},
        {"oscillator 2 half", {{kOsc2Half, 1.0f}}, &COpxPatch::GetOsc2Level, 8126},
        {"oscillator 2 off", {}, &COpxPatch::GetOsc2Level, 0},
        {"noise full wins", {{kNoiseFull, 1.0f}, {kNoiseHalf, 0.5f}}, &COpxPatch::GetNoiseLevel, 16252},
        {"noise half", {{kNoiseHalf, 0.5f}}, &COpxPatch::GetNoiseLevel, 8126},
        {"tune spread", {{kTuneSpread, 1.5f}}, &COpxPatch::GetTuneSpread, int(N(1.5f, 0, 3) * 16252.0f)},
        {"cutoff, colour normal", {{kCutoff, 5.0f}}, &COpxPatch::GetCutoff, CutoffAt(0.5f, 1)},
        {"cutoff 1, colour bright", {{kCutoff, 10.0f}, {kColor, -12.0f}}, &COpxPatch::GetCutoff,
         InvertCurve128(1040.0f * std::pow(1.689f, 7.875f), GetSampleRateTables()->KeyFrequencyCurve)},
        {"cutoff 1, colour damp", {{kCutoff, 10.0f}, {kColor, -4.0f}}, &COpxPatch::GetCutoff,
         InvertCurve128(28.0f * std::pow(1.546f, 7.875f), GetSampleRateTables()->KeyFrequencyCurve)},
        {"cutoff, colour clear", {{kCutoff, 3.0f}, {kColor, -8.0f}}, &COpxPatch::GetCutoff, CutoffAt(0.3f, 2)},
        {"resonance 24 dB", {{kReso, 5.0f}, {k24dB, 1.0f}}, &COpxPatch::GetResonance, int(0.5f * 11517.165f)},
        {"resonance 12 dB", {{kReso, 5.0f}}, &COpxPatch::GetResonance, int(0.5f * 16124.031f)},
        {"envelope amount", {{kCutoff, 4.0f}, {kEnvAmount, 0.5f}}, &COpxPatch::GetEnvAmount,
         std::min((CutoffAt(0.9f, 1) - CutoffAt(0.4f, 1)) >> 1, 8191) + 8192},
        {"envelope amount past the top", {{kCutoff, 10.0f}, {kEnvAmount, 1.0f}, {kColor, -12.0f}},
         &COpxPatch::GetEnvAmount, std::min((CutoffAt(2.0f, 3) - CutoffAt(1.0f, 3)) >> 1, 8191) + 8192},
        {"level 68", {{kLevel68, 0.5f}}, &COpxPatch::GetLevel68, int(0.5f * 4095.5f) + 8192},
        {"level 55", {{kLevel55, 0.05f}}, &COpxPatch::GetLevel55, int(N(0.05f, 0, 0.1f) * 768.0f) + 8192},
        {"detune -0.05", {{kDetune, -0.05f}}, &COpxPatch::GetDetune, 16256},
        {"detune half", {{kDetune, -0.025f}}, &COpxPatch::GetDetune,
         int(std::min(N(-0.025f, 0, -0.05f) * 63.0f, 49.2f) * 163.86179f) + 8194},
        {"detune 0", {}, &COpxPatch::GetDetune, 8194},
        {"portamento", {{kPortamento, 11.5f}}, &COpxPatch::GetPortamento,
         InvertCurve128(CurveAt(ImportCurve3, 0.5f) * 44100.0f, GetSampleRateTables()->EnvelopeTimeSamplesCurve)},
        {"LFO rate", {{kLfoRate, 0.15f}}, &COpxPatch::GetLfoRate,
         InvertCurve255(CurveAt(ImportCurve1, N(0.15f, 0.04f, 0.26f)), WideRateCurve)},
        {"LFO osc 1 freq depth", {{kLfoSine, 1.0f}, {kLfoFreqDepth, 50.0f}, {kLfoOsc1Freq, 1.0f}},
         &COpxPatch::GetLfoOsc1FreqDepth, int(CurveAt(ImportCurve2, N(50.0f, 47, 53.5f)) * 64.0f) + 8192},
        {"LFO osc 2 freq depth switched off", {{kLfoSine, 1.0f}, {kLfoFreqDepth, 50.0f}, {kLfoOsc1Freq, 1.0f}},
         &COpxPatch::GetLfoOsc2FreqDepth, 8192},
        {"LFO osc 2 freq depth", {{kLfoSqr, 1.0f}, {kLfoFreqDepth, 53.5f}, {kLfoOsc2Freq, 1.0f}},
         &COpxPatch::GetLfoOsc2FreqDepth, int(ImportCurve2[127] * 64.0f) + 8192},
        {"LFO without a wave clears the pitch depth", {{kLfoFreqDepth, 53.5f}, {kLfoOsc1Freq, 1.0f}},
         &COpxPatch::GetLfoOsc1FreqDepth, int(ImportCurve2[0] * 64.0f) + 8192},
        {"LFO osc 1 width depth", {{kLfoSine, 1.0f}, {kLfoWidthDepth, 1.0f}, {kLfoOsc1Width, 1.0f}},
         &COpxPatch::GetLfoOsc1WidthDepth, int(0.5f * 8191.0f) + 8192},
        {"LFO osc 2 width depth", {{kLfoSH, 1.0f}, {kLfoWidthDepth, 2.0f}, {kLfoOsc2Width, 1.0f}},
         &COpxPatch::GetLfoOsc2WidthDepth, 8191 + 8192},
        {"LFO without a wave clears the width depth", {{kLfoWidthDepth, 2.0f}, {kLfoOsc2Width, 1.0f}},
         &COpxPatch::GetLfoOsc2WidthDepth, 8192},
        {"volume", {{kVolume, 6.0f}}, &COpxPatch::GetVolume, int(CurveAt(ImportLevelCurve2, 0.6f) * 16256.0f)},
        {"oscillator 1 pitch", {{kOsc1Pitch, 2.63f}}, &COpxPatch::GetOsc1Pitch,
         int(N(2.63f, 0, 5.26f) * 8064.0f) + 8192},
        {"oscillator 2 pitch, range falling", {{kOsc2Pitch, -5.26f}}, &COpxPatch::GetOsc2Pitch, 16384},
        {"oscillator 2 pitch, positive reads 0", {{kOsc2Pitch, 2.0f}}, &COpxPatch::GetOsc2Pitch, 8192},
        {"pulse width", {{kPulseWidth, 5.0f}}, &COpxPatch::GetPulseWidth, int(0.5f * 8190.0f) + 8192},
        {"oscillator 1 sqr and saw", {{kOsc1Sqr, 6.0f}, {kOsc1Saw, 1.0f}}, &COpxPatch::GetOsc1Wave, 3},
        {"oscillator 1 sqr", {{kOsc1Sqr, 6.0f}}, &COpxPatch::GetOsc1Wave, 2},
        {"oscillator 2 saw", {{kOsc2Saw, 1.0f}}, &COpxPatch::GetOsc2Wave, 1},
        {"oscillator 2 none", {}, &COpxPatch::GetOsc2Wave, 0},
        {"polyphony 12 voices", {{kPolyphony, 3.0f}}, &COpxPatch::GetPolyphony, 2},
        {"polyphony 8 voices", {{kPolyphony, 2.0f}}, &COpxPatch::GetPolyphony, 1},
        {"polyphony 6 voices", {{kPolyphony, 1.0f}}, &COpxPatch::GetPolyphony, 0},
    };
    // The patch is a temporary that lives until the end of the comparison, so no case sees
    // another's values.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.get(FromValues(c.values))) << c.name;
}

// Checks the accessors that choose a code instead of scaling a value, then the plain switches and
// the six aux values.
TEST_F(OpxPatchTest, CodesAndSwitches)
{
    const struct
    {
        const char* name;
        Values values;
        // The wave code comes from a combination: sine with S/H is 4, sine with sqr is 1, all
        // three are 3. Without sine, sqr hides S/H and gives 2. A sqr of -1 beside sine still
        // selects 1, but S/H no longer raises it to 3. Colour matches -12, -8 and -4 only; -6,
        // halfway between two of them, falls back to 1, as 0 does.
        int32_t lfoWave, color, mode;
    } cases[] = {
        {"nothing", {}, 0, 1, 0},
        {"sine, sqr, S/H", {{kLfoSine, 1}, {kLfoSqr, 1}, {kLfoSH, 1}}, 3, 1, 0},
        {"sine, S/H", {{kLfoSine, 1}, {kLfoSH, 1}}, 4, 1, 0},
        {"sine, sqr", {{kLfoSine, 1}, {kLfoSqr, 1}}, 1, 1, 0},
        {"sine, negative sqr, S/H", {{kLfoSine, 1}, {kLfoSqr, -1}, {kLfoSH, 1}}, 1, 1, 0},
        {"sqr", {{kLfoSqr, 1}, {kLfoSH, 1}}, 2, 1, 0},
        {"S/H", {{kLfoSH, 1}}, 5, 1, 0},
        {"bright", {{kColor, -12}}, 0, 3, 0},
        {"clear", {{kColor, -8}}, 0, 2, 0},
        {"damp", {{kColor, -4}}, 0, 0, 0},
        {"other colour", {{kColor, -6}}, 0, 1, 0},
        {"switch 128 decides", {{kSwitch128, 1}, {kMode7, 5}}, 0, 1, 1},
        {"7 = 5, b = 0", {{kMode7, 5}, {kMode9, 2}}, 0, 1, 2},
        {"7 = 5, b = 5", {{kMode7, 5}, {kMode9, 3}}, 0, 1, 0},
        {"7 = 4", {{kMode7, 4}, {kMode9, 2}}, 0, 1, 0},
    };
    // All three codes are checked for every case, so a value meant for one of them must leave the
    // other two at their defaults.
    for (const auto& c : cases)
    {
        const COpxPatch p = FromValues(c.values);
        EXPECT_EQ(c.lfoWave, p.GetLfoWave()) << c.name;
        EXPECT_EQ(c.color, p.GetColor()) << c.name;
        EXPECT_EQ(c.mode, p.GetMode()) << c.name;
    }

    // b = 1 (value 9 = 2 + 5/32): the mode by c, c = (value 8 - 0.05) * 16 / 0.21 rounded.
    const int modeByC[16] = {3, 4, 5, 6, 2, 2, 2, 2, 7, 8, 9, 9, 10, 11, 12, 2};
    // Value 8 moves in steps of 0.21 / 16 = 0.013125 from 0.05, so c = 3 is 0.089375. These are
    // not exact floats, which is why c is rounded: cutting could land one step lower. Steps 4 to 7
    // and 15 share mode 2, and steps 10 and 11 share mode 9.
    for (int c = 0; c < 16; ++c)
    {
        const COpxPatch p =
            FromValues({{kMode7, 5.0f}, {kMode9, 2.0f + 5.0f / 32.0f}, {kMode8, 0.05f + float(c) * 0.21f / 16.0f}});
        EXPECT_EQ(modeByC[c], p.GetMode()) << "c " << c;
    }
    // Value 8 = -1 makes c about -80. A step outside the table has to give mode 2 and must not be
    // used as an index.
    EXPECT_EQ(2, FromValues({{kMode7, 5.0f}, {kMode9, 2.0f + 5.0f / 32.0f}, {kMode8, -1.0f}}).GetMode());

    // The off values are not all 0: switch 21 stays off at 9, switch 69 at 1 and switch 128 at -1.
    // A plain test for non-zero would therefore fail here.
    const struct
    {
        const char* name;
        int index;
        float on, off;
        std::function<bool(const COpxPatch&)> get;
    } switches[] = {
        {"switch 21", kSwitch21, 10.0f, 9.0f, &COpxPatch::GetSwitch21},
        {"switch 69", kSwitch69, 2.0f, 1.0f, &COpxPatch::GetSwitch69},
        {"switch 103", kSwitch103, 1.0f, 0.0f, &COpxPatch::GetSwitch103},
        {"switch 128", kSwitch128, 1.0f, -1.0f, &COpxPatch::GetSwitch128},
        {"switch 131", kSwitch131, 0.5f, 0.0f, &COpxPatch::GetSwitch131},
        {"env tuner", kEnvTuner, 1.0f, 0.0f, &COpxPatch::GetEnvTuner},
        {"filter tuner", kFilterTuner, 1.0f, 0.0f, &COpxPatch::GetFilterTuner},
        {"legato", kLegato, 5.0f, 0.0f, &COpxPatch::GetLegato},
    };
    // Each patch sets a single value, so the answer can only come from that index.
    for (const auto& s : switches)
    {
        EXPECT_TRUE(s.get(FromValues({{s.index, s.on}}))) << s.name;
        EXPECT_FALSE(s.get(FromValues({{s.index, s.off}}))) << s.name;
    }

    // The six values are -5, -3, -1, 1, 3 and 5, which normalise to 0, 0.2, 0.4, 0.6, 0.8 and 1.
    // They sit in consecutive numbers from 73 to 78.
    Values aux;
    for (int i = 0; i < 6; ++i)
        aux[kAux0 + i] = -5.0f + 2.0f * float(i);
    const COpxPatch p = FromValues(aux);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(N(-5.0f + 2.0f * float(i), -5, 5), p.GetAux(i)) << i;
    // The numbers next to the aux block belong to other settings, so an index of -1 or 6 must give
    // 0 and not read a neighbour.
    EXPECT_EQ(0.0f, p.GetAux(-1));
    EXPECT_EQ(0.0f, p.GetAux(6));
}

// Unusable numbers are replaced by 0 before any conversion, not clamped to the nearer end of their
// range. The expected results tell the two apart: infinity as cutoff gives the position for 0, not
// for 1, and minus infinity as detune gives 8194, not 16256.
TEST_F(OpxPatchTest, ValuesOutsideEveryRangeReadZeroAndConversionsSaturate)
{
    float v[COpxPatch::kValueCount] = {};
    v[kAmpAttack] = std::nanf("");
    v[kCutoff] = INFINITY;
    v[kKeytrack] = 1.0e30f;
    v[kDetune] = -INFINITY;
    COpxPatch patch;
    patch.SetFromValues(v);
    EXPECT_EQ(EnvelopePosition(4.0f / 14.0f), patch.GetAmpAttack());
    EXPECT_EQ(CutoffAt(0.0f, 1), patch.GetCutoff());
    EXPECT_EQ(0, patch.GetKeytrack());
    EXPECT_EQ(8194, patch.GetDetune());

    // The largest values that still read: the products leave the 32-bit range and saturate.
    EXPECT_EQ(2147483520, FromValues({{kKeytrack, 1.0e6f}}).GetKeytrack());
    // 1e6 * 16252 is about 1.6e10, far beyond 32 bits. The positive limit is 2147483520, the
    // largest float below 2^31, while -2^31 is itself a float and is reached exactly. It is
    // written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(-2147483647 - 1, FromValues({{kOsc1Button, -1.0e6f}}).GetOsc1Level());
    EXPECT_EQ(2147483520, FromValues({{kNoiseFull, 1.0e6f}}).GetNoiseLevel());
}

// A patch built straight from the values serves as the reference for each file read.
TEST_F(OpxPatchTest, FilesReadLineByLine)
{
    const Values values{{kAmpAttack, 3.0f}, {kCutoff, 5.0f}, {kPolyphony, 3.0f}, {kSwitch131, 1.0f}, {kVolume, 6.0f}};
    const COpxPatch expected = FromValues(values);
    const COpxPatch read(WriteFile(LinesOf(values, 256)).c_str());
    EXPECT_EQ(expected.GetAmpAttack(), read.GetAmpAttack());
    EXPECT_EQ(expected.GetCutoff(), read.GetCutoff());
    EXPECT_EQ(2, read.GetPolyphony());
    EXPECT_TRUE(read.GetSwitch131());
    EXPECT_EQ(expected.GetVolume(), read.GetVolume());

    // Values the file does not reach are 0; so are all of a file of one line or of none.
    const COpxPatch zero = FromValues({});
    // The three files hold only the heading, nothing at all, and values 0 and 1. The last one ends
    // just before kAmpAttack, number 2, so none of the named values is reached.
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{"OPX-II Preset"}, std::vector<std::string>{}, LinesOf(values, 2)})
    {
        const COpxPatch p(WriteFile(lines).c_str());
        EXPECT_EQ(zero.GetCutoff(), p.GetCutoff());
        EXPECT_EQ(0, p.GetPolyphony());
        EXPECT_EQ(zero.GetVolume(), p.GetVolume());
        EXPECT_EQ(0, p.GetMode());
    }
    // Three value lines end exactly at number 2: the attack is read and the cutoff is not, which
    // pins the mapping from line to number.
    const COpxPatch shortFile(WriteFile(LinesOf(values, 3)).c_str());
    EXPECT_EQ(expected.GetAmpAttack(), shortFile.GetAmpAttack());
    EXPECT_EQ(zero.GetCutoff(), shortFile.GetCutoff());

    // A file that cannot be opened gives the same patch as all zeros, with no error to ask for.
    const COpxPatch missing((testsupport::FreshTestFolder("none") / "missing.opxpreset").string().c_str());
    EXPECT_EQ(zero.GetAmpAttack(), missing.GetAmpAttack());
    EXPECT_EQ(zero.GetDetune(), missing.GetDetune());

    // Lines after value 255 are ignored; a line longer than the reader's buffer is several lines.
    std::vector<std::string> lines = LinesOf({}, 256);
    // This is the line of value 256, one past the last that is read.
    lines.push_back("[10]");
    // The first piece of this line reads as 0, since its nines exceed the accepted size. The
    // remaining pieces use up the following numbers, so every later line moves back.
    lines[1 + kCutoff] = "[" + std::string(5000, '9') + "]";
    lines[1 + kVolume] = "[8]";
    const COpxPatch extra(WriteFile(lines).c_str());
    // The "[8]" written for the volume is now read at a number above 132, so the volume stays that
    // of an empty patch.
    EXPECT_EQ(zero.GetCutoff(), extra.GetCutoff());
    EXPECT_EQ(FromValues({{kVolume - 1, 0.0f}}).GetVolume(), extra.GetVolume());
}

// Damaged files of every kind: bytes changed, lines cut, joined, repeated, emptied, made huge.
TEST_F(OpxPatchTest, MutatedFilesNeverFailTheReader)
{
    // The fixed seed makes every run produce the same edits, so the round number in a failure is
    // enough to repeat it.
    std::mt19937 random(20261218);
    // The values lead into the deeper branches: value 7 = 5 with value 9 = 2 + 5/32 makes the mode
    // depend on value 8, and a sine wave is on for the LFO depths.
    const std::vector<std::string> base = LinesOf({{kAmpAttack, 3.0f}, {kCutoff, 5.0f}, {kMode7, 5.0f},
                                                   {kMode9, 2.15625f}, {kMode8, 0.3f}, {kLfoSine, 1.0f},
                                                   {kPolyphony, 3.0f}, {kOsc1Sqr, 6.0f}, {kDetune, -0.05f}},
                                                  256);
    // The picker below takes random() % 16, which has to match the number of pieces.
    const char* const pieces[] = {"nan", "inf", "-inf", "1e38", "-1e38", "1e-45", "0x1p3", "9999999999",
                                  "",    "[",   "]",    "-",    ".",     "e",     "\t",    "\r"};
    const std::string path = WriteFile({}, "fuzz.opxpreset");
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<std::string> lines = base;
        const int edits = 1 + int(random() % 12);
        for (int e = 0; e < edits; ++e)
        {
            // The reference holds only until the switch ends, because erasing or inserting can
            // move the strings.
            std::string& line = lines[random() % lines.size()];
            switch (random() % 6)
            {
            case 0:
                // An earlier edit can leave the line empty, and a remainder by zero must not
                // happen.
                if (!line.empty())
                    line[random() % line.size()] = char(random() % 256);
                break;
            case 1: line = "[" + std::string(pieces[random() % 16]) + "]"; break;
            // Cuts the line to at most three characters; a line already shorter than the new
            // length is filled with zero bytes instead.
            case 2: line.resize(random() % 4); break;
            // The upper end of 8999 digits goes beyond the reader's buffer, so some lines are read
            // as several.
            case 3: line = std::string(random() % 9000, char('0' + random() % 10)); break;
            case 4: lines.erase(lines.begin() + long(random() % lines.size())); break;
            default: lines.insert(lines.begin() + long(random() % lines.size()), line); break;
            }
            // With no lines left the next edit would take a remainder by zero.
            if (lines.empty())
                break;
        }
        {
            // The inner block closes the file before the patch reads it, and truncating removes
            // the previous round's longer content.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const std::string& line : lines)
                out << line << (random() % 8 ? "\n" : "\r\n");
        }
        const COpxPatch p(path.c_str());
        // Keytrack, the oscillator levels and noise are left out, since their products follow the
        // raw value and can reach the 32-bit limits. The upper bound of 16384 is the top of
        // oscillator 2 pitch.
        const int32_t results[] = {p.GetAmpAttack(), p.GetAmpDecay(), p.GetAmpSustain(), p.GetAmpRelease(),
                                   p.GetFilterAttack(), p.GetFilterDecay(), p.GetFilterSustain(),
                                   p.GetFilterRelease(), p.GetCutoff(), p.GetResonance(), p.GetEnvAmount(),
                                   p.GetLevel68(), p.GetLevel55(), p.GetDetune(), p.GetPortamento(),
                                   p.GetLfoRate(), p.GetLfoOsc1FreqDepth(), p.GetLfoOsc2WidthDepth(),
                                   p.GetVolume(), p.GetOsc1Pitch(), p.GetOsc2Pitch(), p.GetPulseWidth()};
        // Every value that is normalised first stays within its formula's range.
        for (int32_t r : results)
            ASSERT_TRUE(r >= 0 && r <= 16384) << "round " << round << ": " << r;
        // 0 to 12 are the mode codes that the mode test above expects.
        ASSERT_GE(p.GetMode(), 0);
        ASSERT_LE(p.GetMode(), 12);
        ASSERT_TRUE(std::isfinite(p.GetAux(0)));
    }
}
}  // namespace
