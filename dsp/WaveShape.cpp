/*
 * Turns a shape type and amount into band-level positions, gains and a render kind, and draws a
 * cycle from band tables or a run of filtered noise. ComputeParams holds the mapping, reached
 * through one wrapper that first resolves the mode and one for wavetables.
 * RenderOscillatorCycleFromTables puts its constants into one SRenderSetup, then the kind selects
 * the policy whose Value is called by RenderLoop for each sample. In that path phase is a 27-bit
 * fraction of a cycle, cut to 16 bits for ReadBandTable. The noise filter runs apart from it but
 * mixes into its destination the same way.
 */
#include "dsp/WaveShape.h"
#include "dsp/BandLevels.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "dsp/SampledNoise.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include <algorithm>
#include <cmath>

// Types 6 and 7 each cover one half of the range from the middle, 65536, outwards: amount 0 gives
// 65536 for both, while amount 1 gives 0 for type 6 and the cap for type 7. Other types sweep the
// whole range. There is no lower limit here, so a caller using the result as an index must clamp
// negatives.
int32_t ShapeAmountToFixed(int32_t shapeType, float s)
{
    int32_t v;
    if (shapeType == 6)
        v = TruncToInt((1.0f - s) * 65536.0f);
    else if (shapeType == 7)
        v = TruncToInt((s + 1.0f) * 65536.0f);
    else
        v = TruncToInt(s * 131072.0f);
    return v > 0x1FFFF ? 0x1FFFF : v;
}

// Clamps without branching. Between 0 and 44 the difference of magnitudes is 2x - 44, so the
// result is x * 65536: x = 10 gives -24 * 32768 + 1441792 = 655360, or 10 << 16. Outside that
// range the difference sticks at -44 or 44, giving 0 or 44 << 16.
int32_t ClampBandLevel44(float x)
{
    return TruncToInt((std::fabs(x) - std::fabs(x - 44.0f)) * 32768.0f + 1441792.0f);
}

// Same method as ClampBandLevel44, with 1179648 being 36 * 32768.
int32_t ClampBandLevel36(float x)
{
    return TruncToInt((std::fabs(x) - std::fabs(x - 36.0f)) * 32768.0f + 1179648.0f);
}

namespace
{
// Maps 0, 0.5 and 1 to gains of 0.1, 1 and 10, which is 20 dB either way around the middle.
float TenPower(float s)
{
    const float h = s - 0.5f;
    return std::pow(10.0f, h + h);
}

void ComputeParams(bool wavetable, int32_t shapeType, float p, float s, float o, int32_t* kind, int32_t* a,
                   int32_t* b, int32_t* c, float* ga, float* gb, float* gc, float r)
{
    // A higher pitch gives a lower level: with r and o at 0, p = 0.75 gives level 9 and p = 1
    // gives level 0.
    const float base = (1.0f - (p - r)) * 36.0f + o;
    const float second = (1.0f - (s - r)) * 36.0f + o;
    // Wavetables stop at level 36, but only in the shape types that use this helper; the others
    // clamp at 44 for both callers.
    auto clampWide = [wavetable](float x) { return wavetable ? ClampBandLevel36(x) : ClampBandLevel44(x); };
    *a = 0;
    *c = 0;
    switch (shapeType)
    {
    case 1:
        *kind = 1;
        *a = ClampBandLevel44(o);
        *b = ClampBandLevel44(base);
        *ga = 1.0f;
        *gb = -1.0f;
        break;
    // The gain on the second read runs from -0.9 at s = 0 through 0 at s = 0.5 to 9 at s = 1, so
    // the middle setting leaves the first read alone.
    case 2:
        *kind = 1;
        *a = ClampBandLevel44(o);
        *b = ClampBandLevel44(base);
        *ga = 1.0f;
        *gb = TenPower(s) - 1.0f;
        break;
    // The two gains add up to 1, so whatever both levels have in common passes unchanged while
    // their difference is scaled by pw.
    case 3:
    {
        const float pw = TenPower(s);
        *kind = 1;
        *a = ClampBandLevel44(o);
        *b = ClampBandLevel44(base);
        *ga = pw;
        *gb = 1.0f - pw;
        break;
    }
    // When s equals p both positions coincide and the two reads cancel to silence.
    case 4:
        *kind = 2;
        *a = ClampBandLevel44(second);
        *b = ClampBandLevel44(base);
        *ga = 1.0f;
        *gb = -1.0f;
        break;
    // When s equals p the second and third reads cancel and only the first remains.
    case 5:
        *kind = 3;
        *a = ClampBandLevel44(o);
        *b = ClampBandLevel44(base);
        *c = ClampBandLevel44(second);
        *ga = 1.0f;
        *gb = -1.0f;
        *gc = 1.0f;
        break;
    case 6:
    case 7:
    case 8:
        *kind = 7;
        *b = ClampBandLevel44(base);
        break;
    // Raises the level by 4 for each doubling of the read speed, which the renderer sets to
    // 2^(4s): s = 1 reads 16 times faster and sits 16 levels higher.
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
        *kind = 5;
        *b = clampWide(16.0f * s + o + (1.0f - (p - r)) * 36.0f);
        // The same 4 levels per doubling, here for a read speed of 2^(6s).
        break;
    case 14:
        *kind = 6;
        *b = clampWide(24.0f * s + o + (1.0f - (p - r)) * 36.0f);
        break;
    case 15:
        *kind = 4;
        *b = ClampBandLevel44(base);
        break;
    case 16:
        *kind = 8;
        *b = clampWide(base);
        break;
    default:
        *kind = 0;
        *b = ClampBandLevel44(base);
        break;
    }
}
} // namespace

void ComputeWaveShapeParams(int32_t mode, int32_t shapeType, float p, float s, float o, int32_t* kind, int32_t* a,
                            int32_t* b, int32_t* c, float* ga, float* gb, float* gc, float r)
{
    // Mode 4 overrides the shape type and gives the same result as type 15, leaving the gains
    // unwritten.
    if (mode == 4)
    {
        *kind = 4;
        *a = 0;
        *b = ClampBandLevel44((1.0f - (p - r)) * 36.0f + o);
        *c = 0;
        return;
    }
    // Mode 0 turns types up to 5 into the plain shape and fixes the pitch at 1, which makes the
    // position r * 36 + o whatever pitch was passed. Types above 5 keep their own mapping.
    if (mode == 0 && shapeType <= 5)
    {
        p = 1.0f;
        shapeType = 0;
    }
    ComputeParams(false, shapeType, p, s, o, kind, a, b, c, ga, gb, gc, r);
}

void ComputeWavetableShapeParams(int32_t shapeType, float p, float s, float o, int32_t* kind, int32_t* a, int32_t* b,
                                 int32_t* c, float* ga, float* gb, float* gc, float r)
{
    ComputeParams(true, shapeType, p, s, o, kind, a, b, c, ga, gb, gc, r);
}

float ReadLevelTable(const float* table, float x)
{
    const int32_t v = TruncToInt(x * static_cast<float>(kParameterFullScale));
    if (v < 1)
        return table[0];
    if (v > kParameterFullScale - 1)
        return table[127];
    return ReadStepCurve(table, v);
}

// Each table entry is a value and the amount added to it as the level fraction u goes to 1, so
// blending two levels needs one lookup place. Nothing is range-checked: levelPosition must come
// from one of the clamps and phase16 must be below 65536.
float ReadBandTable(const float* tables, int32_t levelPosition, uint32_t phase16)
{
    const int32_t level = levelPosition >> 16;
    const float u = static_cast<float>(levelPosition & 0xFFFF) * (1.0f / 65536.0f);
    // The product holds the index in its upper 16 bits and the fraction below. With a length of
    // 2048, phase 0x8010 gives index 1024 and weight pair 128. The last index also reads the entry
    // after it, so a level needs one entry more than its length.
    const uint32_t v = static_cast<uint32_t>(BandLevelLength[level]) * phase16;
    const uint32_t index = v >> 16;
    const float* pair = LinearXfadePairs + 2 * ((v >> 8) & 255);
    const float* t = tables + BandLevelOffset[level] + 2 * index;
    const float s0 = t[0] + u * t[1];
    const float s1 = t[2] + u * t[3];
    return s0 * pair[0] + s1 * pair[1];
}

namespace
{
// One cycle is 2^27 steps. Shifting right by 11 leaves the 16-bit phase for ReadBandTable;
// shifting by 16 leaves 0 to 2047 for the window and curve tables.
constexpr uint32_t kPhaseMask = 0x7FFFFFF;

// Filled before the loop for all kinds alike, then only read. Each policy uses just the fields of
// its kind.
struct SRenderSetup
{
    const float* tables;
    int32_t a, b, c;
    float ga, gb, gc;
    int32_t shapeType;
    float amount;
    // Per-render constants, so the loop evaluates no power per sample.
    uint32_t shift;         // kind 4
    float syncMultiple;     // kind 5
    float compressMultiple; // kind 6
    const float* window;    // kind 5
    const float* curve0;    // kind 7
    const float* curve1;
    float curveBlend;
    float quantise;         // kind 8
};

// One policy per render kind; the loop below is written once.
struct SPlain
{
    static float Value(const SRenderSetup& r, uint32_t phase) { return ReadBandTable(r.tables, r.b, phase >> 11); }
};
struct STwo
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        const uint32_t f = phase >> 11;
        return r.ga * ReadBandTable(r.tables, r.a, f) + r.gb * ReadBandTable(r.tables, r.b, f);
    }
};
struct SThree
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        const uint32_t f = phase >> 11;
        return r.ga * ReadBandTable(r.tables, r.a, f) + r.gb * ReadBandTable(r.tables, r.b, f) +
               r.gc * ReadBandTable(r.tables, r.c, f);
    }
};
// Subtracts a copy of the cycle displaced by shift. An amount of 0.5 displaces it by half a cycle;
// at 0 or 1 both reads meet and the output is silent.
struct SShifted
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        return ReadBandTable(r.tables, r.b, phase >> 11) -
               ReadBandTable(r.tables, r.b, ((phase + r.shift) & kPhaseMask) >> 11);
    }
};
// Runs through the table several times per cycle while the window runs once. At amount 0.5 the
// multiple is 4, so a quarter of a cycle reaches 65536 and the mask restarts the read at 0. Index
// i + 1 reaches 2048, so a window needs 2049 values.
struct SSync
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        const uint32_t f =
            static_cast<uint32_t>(static_cast<int64_t>(r.syncMultiple * static_cast<float>(phase) / 2048.0f)) & 0xFFFF;
        const float* window = r.window;
        const uint32_t i = phase >> 16;
        const float frac = static_cast<float>(phase & 0xFFFF) / 65536.0f;
        const float w = window[i] + (window[i + 1] - window[i]) * frac;
        return ReadBandTable(r.tables, r.b, f) * w;
    }
};
// Reads the cycle faster but does not repeat it: past the end it holds the value at phase 0. At
// amount 0.5 the multiple is 8, so the shape fills the first eighth of the cycle.
struct SCompress
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        const int64_t k = static_cast<int64_t>(r.compressMultiple * static_cast<float>(phase) / 2048.0f);
        return ReadBandTable(r.tables, r.b, k <= 0xFFFF && k >= 0 ? static_cast<uint32_t>(k) : 0u);
    }
};
// The curves hold 16-bit phases, so their blend is itself the table position, and the mask wraps a
// value of 65536 to 0. As with the window, each curve needs 2049 values.
struct SPhaseDistort
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        const float* c0 = r.curve0;
        const float* c1 = r.curve1;
        const uint32_t i = phase >> 16;
        const float frac = static_cast<float>(phase & 0xFFFF) / 65536.0f;
        const float a = c0[i] + (c0[i + 1] - c0[i]) * frac;
        const float b = c1[i] + (c1[i + 1] - c1[i]) * frac;
        const float blend = a + (b - a) * r.curveBlend;
        return ReadBandTable(r.tables, r.b, static_cast<uint32_t>(TruncToInt(blend)) & 0xFFFF);
    }
};
struct SBitCrush
{
    static float Value(const SRenderSetup& r, uint32_t phase)
    {
        return std::trunc(ReadBandTable(r.tables, r.b, phase >> 11) * r.quantise) * (1.0f / r.quantise);
    }
};

template <class Kind>
void RenderLoop(const SRenderSetup& r, uint32_t phase, uint32_t step, float* destination, float gain, float keep,
                float offset, int32_t count)
{
    for (int32_t j = 0; j < count; ++j)
    {
        const float rendered = Kind::Value(r, phase);
        // The old sample is read even when keep is 0, and 0 times NaN or infinity is NaN, so
        // destination must hold finite values beforehand.
        destination[j] = rendered * gain + (keep * destination[j] + offset);
        phase = (phase + step) & kPhaseMask;
    }
}
} // namespace

bool RenderOscillatorCycleFromTables(float pitch, float amount, float startPhase, float offset, int32_t shapeType,
                                     int32_t mode, const float* bandTables, bool entryZero, float* destination,
                                     float increment, float gain, float keep, int32_t count)
{
    // The first waveform falls back to mode 0, which ComputeWaveShapeParams turns into the plain
    // shape for types up to 5. Mode 5 is exempt.
    if (mode != 5 && entryZero)
        mode = 0;
    // startPhase counts in cycles, and the mask makes 1.0 the same as 0. An increment of 1 is
    // 65536 steps, so a full cycle takes 2048 samples.
    const uint32_t phase = static_cast<uint32_t>(TruncToInt(startPhase * 134217728.0f)) & kPhaseMask;
    const uint32_t step = static_cast<uint32_t>(TruncToInt(increment * 65536.0f));
    // Zeroed first because ComputeWaveShapeParams leaves gains unwritten for some kinds.
    SRenderSetup r{};
    r.tables = bandTables;
    r.shapeType = shapeType;
    r.amount = amount;
    r.shift = static_cast<uint32_t>(TruncToInt(2048.0f * 65536.0f * amount));
    r.syncMultiple = std::pow(2.0f, 4.0f * amount);
    r.compressMultiple = std::pow(2.0f, 6.0f * amount);
    // Types 9 to 13 choose windows 0 to 4. The clamp keeps the index valid for other types, whose
    // kinds do not read the window.
    r.window = WindowShapeTables[std::clamp(shapeType - 9, 0, 4)];
    // Negative amounts would select a curve below the first.
    const int32_t w = std::clamp(ShapeAmountToFixed(shapeType, amount), 0, 0x1FFFF);
    // w >> 16 is 0 or 1, so the pair is curves 0 and 1 or curves 1 and 2. Type 8 at amount 0.75
    // gives 98304: curves 1 and 2, blended half and half.
    r.curve0 = PhaseShapeCurves[w >> 16];
    r.curve1 = PhaseShapeCurves[(w >> 16) + 1];
    r.curveBlend = static_cast<float>(w & 0xFFFF) / 65536.0f;
    r.quantise = ReadLevelTable(BitLevelCurve, amount);
    int32_t kind = 0;
    ComputeWaveShapeParams(mode, shapeType, pitch, amount, 0.0f, &kind, &r.a, &r.b, &r.c, &r.ga, &r.gb, &r.gc, 0.0f);
    switch (kind)
    {
    case 0: RenderLoop<SPlain>(r, phase, step, destination, gain, keep, offset, count); break;
    // Kinds 1 and 2 differ only in the position stored in r.a, so they share a policy.
    case 1:
    case 2: RenderLoop<STwo>(r, phase, step, destination, gain, keep, offset, count); break;
    case 3: RenderLoop<SThree>(r, phase, step, destination, gain, keep, offset, count); break;
    case 4: RenderLoop<SShifted>(r, phase, step, destination, gain, keep, offset, count); break;
    case 5: RenderLoop<SSync>(r, phase, step, destination, gain, keep, offset, count); break;
    case 6: RenderLoop<SCompress>(r, phase, step, destination, gain, keep, offset, count); break;
    case 7: RenderLoop<SPhaseDistort>(r, phase, step, destination, gain, keep, offset, count); break;
    case 8: RenderLoop<SBitCrush>(r, phase, step, destination, gain, keep, offset, count); break;
    default: break;
    }
    return true;
}

// The table is built on the first call, which C++ guarantees happens once even with several
// threads, and that call pays for 8193 tangents.
const float* GetToneFilterCoefficientTable()
{
    static const struct STable
    {
        float values[8193];
        STable()
        {
            // The range spans 128 semitones over 8192 steps, or 64 entries per semitone. The top
            // of 20 kHz stays below half of 44100, where the tangent would run off to infinity.
            const double base = 20000.0 * std::pow(2.0, -128.0 / 12.0);
            const double ratio = std::pow(20000.0 / base, 1.0 / 8192.0);
            double f = base;
            for (int i = 0; i <= 8192; ++i, f *= ratio)
                values[i] = static_cast<float>(std::tan(3.14159265358979323846 * f / 44100.0));
        }
    } table;
    return table.values;
}

// Filters noise through a one-pole section whose low and high outputs add up to the input.
// Parameter b serves two purposes: the shelf gain w for types 2 and 3, and a second cutoff for
// types 4 and 5. Filter state starts at zero on each call.
bool ApplyToneFilterToCycle(float a, float b, float offset, int32_t filterType, int32_t noiseKind, float* destination,
                            float gain, float keep, int32_t count)
{
    const int32_t seed = VelmoraRand();
    const float* coefficients = GetToneFilterCoefficientTable();
    auto coefficientAt = [coefficients](float x) { return coefficients[std::clamp(TruncToInt(x * 8192.0f), 0, 8192)]; };
    const float m = coefficientAt(a);
    const double uD = 1.0 / (static_cast<double>(m) + 1.0);
    const float u = static_cast<float>(uD);
    const float v = static_cast<float>(uD * m);
    const float E = static_cast<float>((1.0 - m) * uD);
    const float w = TenPower(b);
    const float m2 = coefficientAt(b);
    const float c = 1.0f / (m2 + 1.0f);
    const float D = (1.0f - m2) * c;

    const SSampledNoise* table = nullptr;
    if (noiseKind >= 5)
    {
        const auto& noises = GetSampledNoises();
        if (!noises.empty())
        {
            const size_t n = static_cast<size_t>(noiseKind - 5);
            // A number past the end selects the last table. An absent or empty table leaves the
            // pointer null, and the generator below supplies the noise instead.
            table = noises[n < noises.size() ? n : noises.size() - 1];
            if (table && (!table->samples || table->sampleCount <= 0))
                table = nullptr;
        }
    }
    uint32_t x = static_cast<uint32_t>(seed);
    int32_t readPosition = seed;
    // Starts at the beginning when fewer than about 2048 samples would remain. The position has no
    // lower check, so the seed must not be negative.
    if (table && readPosition >= table->sampleCount - 2048)
        readPosition = 0;

    float s1 = 0.0f, s2 = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        float noise;
        if (table)
        {
            // Reads wrap instead of running past a table shorter than the render.
            if (readPosition >= table->sampleCount)
                readPosition = 0;
            noise = table->samples[readPosition++];
        }
        else
        {
            x = NextRandomState(x);
            // The upper 16 bits, taken as a signed number, give noise from -1 up to just below 1.
            noise = static_cast<float>(static_cast<int32_t>(x) >> 16) * (1.0f / 32768.0f);
        }
        // Both outputs need the state from before the update: low uses the sum of old and new,
        // high their difference.
        const float previous = s1;
        s1 = noise + E * previous;
        const float low = v * (s1 + previous);
        float y;
        switch (filterType)
        {
        case 1: y = u * (s1 - previous); break;
        // Types 2 and 3 add a scaled low or high part to the dry noise. At b = 0.5, w is 1 and the
        // noise passes unchanged.
        case 2: y = noise + (w - 1.0f) * low; break;
        case 3: y = noise + (w - 1.0f) * u * (s1 - previous); break;
        // Low-pass at cutoff a followed by high-pass at cutoff b, giving a band.
        case 4:
        {
            const float p2 = s2;
            s2 = low + D * p2;
            y = c * (s2 - p2);
            break;
        }
        // The high-pass works on the raw noise here and is added to the low part, so the two run
        // in parallel rather than in series.
        case 5:
        {
            const float p2 = s2;
            s2 = noise + D * p2;
            y = c * (s2 - p2) + low;
            break;
        }
        default: y = low; break;
        }
        destination[i] = keep * destination[i] + offset + y * gain;
    }
    return true;
}
