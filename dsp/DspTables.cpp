/*
 * Fills global lookup tables for parameter curves, ratios, crossfades, kernels and waveshapers, so
 * that later code can read values instead of computing powers and sines. BuildStaticTables runs
 * the builders in a fixed order because some tables derive from others: the decimation cutoffs
 * divide by the hold lengths, and slopes are taken once the values are final. The pointer tables
 * are null until their builder binds them to the fixed storage here. BuildImportCurves is a
 * separate call, and its arrays read as zero before it. WideRateLfoHz also returns 0 until the
 * wide rate curve is built.
 */
#include "dsp/DspTables.h"

#include "dsp/TableBuilders.h"

#include <cmath>
#include <cstring>

float LinearCurve[256];
float BipolarCurve[256];
float ExpFromZeroCurve[256];
float FadeCurve[256];
float LfoRateCurve[256];
float RateFactorCurve[256];
float GainCurve[256];
float ExpOneToFourCurve[256];
float ExpOneToTwoCurve[256];
float ExpOneToHundredCurve[256];
float MillisecondCurve[256];
float GrainCountCurve[256];
float SampleHoldCurve[256];
float BitLevelCurve[256];
float WideBitLevelCurve[256];
float FallingBitLevelCurve[256];
float DecimationCutoffCurve[256];
float DecimationCutoffCurve2[256];
float DecimationCutoffCurve3[256];
float DecimationCutoffCurve4[256];
float EqualPowerCurve[256];
float SqrtCurve[256];
float WideRateCurve[512];
float QuantizeStepsCurve[256];
float ImportCurve1[256];
float ImportCurve2[256];
float ImportCurve3[256];
float ImportLevelCurve[256];
float ImportLevelCurve2[256];
// Entry n holds the largest prime not above n, with 0 and 1 mapping to themselves.
int16_t PrimeAtMostTable[8192];
float SyncMultipliers[16];
float SyncDivisors[16];
double SyncModeMultipliers[3];
double SyncModeDivisors[3];
float SemitoneRatioTable[256];
float CentRatioTable[256];
float FineRatioTable[256];
float SubCentRatioTable[32];
float LinearXfadePairs[512];
float HannXfadePairs[512];
float SincTable8[256 * 8];
float* CrossfadePairTables[3];
float* PhaseShapeCurves[3];
float* WindowShapeTables[5];
float* EnvelopeCurveSet[9];
float* ModulationCurveSet[17];
float* ShapeCurveSetA[9];
float* ShapeCurveSetB[9];
float* ShaperTables[5];

namespace
{
// Fixed storage behind the pointer tables; rebuilding writes the same values again.
float g_crossfadePairStorage[3][2 * kCurveSetPoints];
// These rows have 2049 points and no guard, so a reader that interpolates must not go past index
// 2047 plus a fraction.
float g_phaseShapeStorage[3][2049];
float g_windowShapeStorage[5][2049];
float g_envelopeCurveStorage[9][kCurveSetPoints];
float g_modulationCurveStorage[17][kCurveSetPoints];
float g_shapeCurveStorageA[9][kShapeSetPoints];
float g_shapeCurveStorageB[9][kShapeSetPoints];
// Interleaved pairs: the value at a point, then the value at the next point.
float g_shaperStorage[5][2 * 2049];

// N is deduced from both arguments, so a pointer table and a storage block with different row
// counts fail to compile.
template <size_t N, size_t M>
void BindPointers(float* (&pointers)[N], float (&storage)[N][M])
{
    for (size_t i = 0; i < N; ++i)
        pointers[i] = storage[i];
}

const double kPi = 3.14159265358979323846;

// Building blocks of the 1025-point curve sets.
double Snap(int i)
{
    // Covers half of the remaining distance, and a little more, per step: 0, 0.51, 0.7599 and so
    // on. From step 16 the remainder of about 0.00001 is dropped and the curve sits at exactly 1.
    return i < 16 ? 1.0 - std::pow(0.49, i) : 1.0;
}

double ExpRise(double q, double r, int i)
{
    // The subtraction and division stretch the decay so that the curve runs from 0 at i = 0 to 1
    // at i = 1024. That holds only when q to the power 1024 equals r, so the two constants must be
    // changed together.
    return 1.0 - (std::pow(q, i) - r) / (1.0 - r);
}

double SineArg(int i)
{
    // The factor is pi / 2048, so i = 1024 gives a quarter turn. The product is rounded to float
    // before it is widened; doing it in double would change the low bits of the tables.
    return static_cast<double>(static_cast<float>(i) * 0.0015339808f);
}

double Sine1025(int i)
{
    return std::sin(SineArg(i));
}

double Linear1025(int i)
{
    return static_cast<double>(static_cast<float>(i) * 0.0009765625f);
}

double OneMinusCos1025(int i)
{
    // 4.712389 is three quarters of a turn, and sin(x + 3 pi / 2) equals -cos x, so this rises
    // slowly from 0 to 1. The sum is also formed in float.
    return 1.0 + std::sin(static_cast<double>(static_cast<float>(i) * 0.0015339808f + 4.712389f));
}

// Constants of one exponential curve: the residue r left at the end and the factor q per step.
struct SExpRange
{
    double r;
    double q;
};

// r = 10^(-dB/20) with q = r^(1/1024).
const SExpRange kE12 = {1e-12, 0.9733773809039202};
const SExpRange kE9 = {1e-9, 0.9799658407585013};
const SExpRange kE6 = {1e-6, 0.9865988956531019};
const SExpRange kE3 = {1e-3, 0.9932768474363539};
const SExpRange kE15 = {0.03162277660168379, 0.9966327545472072};

enum ECurveKind
{
    kSnap,
    kExp,
    kSine,
    kLinear,
    kOneMinusCos,
    kSineBlend,
    kOneMinusCosBlend
};

// One curve of a set. The range is read for kExp only; the other kinds are given zeros.
struct SCurveSpec
{
    ECurveKind kind;
    SExpRange range;
    bool mirrored;
};

double EvalCurve(const SCurveSpec& spec, int i)
{
    if (spec.mirrored)
    {
        // Mirroring turns the curve about its centre: a fast start becomes a fast finish, and the
        // ends stay at 0 and 1. Mirrored kSnap at i = 1023 gives 1 - 0.51 = 0.49. The copy must
        // have its flag cleared, or the recursion would not end.
        SCurveSpec plain = spec;
        plain.mirrored = false;
        return 1.0 - EvalCurve(plain, 1024 - i);
    }
    switch (spec.kind)
    {
    case kSnap:
        return Snap(i);
    case kExp:
        return ExpRise(spec.range.q, spec.range.r, i);
    case kSine:
        return Sine1025(i);
    case kLinear:
        return Linear1025(i);
    case kOneMinusCos:
        return OneMinusCos1025(i);
    case kSineBlend:
        // Three fifths sine and two fifths straight line: at i = 512 that is 0.7071 + 0.4 * (0.5 -
        // 0.7071), about 0.624.
        return Sine1025(i) + 0.4 * (Linear1025(i) - Sine1025(i));
    case kOneMinusCosBlend:
        return OneMinusCos1025(i) + 0.4 * (Linear1025(i) - OneMinusCos1025(i));
    }
    return 0.0;
}

void FillCurveSet(float* const* curves, const SCurveSpec* specs, int count)
{
    for (int c = 0; c < count; ++c)
    {
        for (int i = 0; i <= 1024; ++i)
            curves[c][i] = static_cast<float>(EvalCurve(specs[c], i));
        // The guard repeats the last point, so interpolation at index 1024 can read its right-hand
        // neighbour.
        curves[c][1025] = curves[c][1024];
    }
}

// Places an n-point curve anywhere in a table, through a temporary of 256 floats, so n must not
// exceed 256. Just n values are copied; the rest of the table is untouched.
void FillExpCurve(float* table, double a, double b, int n, int offset)
{
    float tmp[256];
    BuildExpCurve(tmp, a, b, n, false);
    std::memcpy(table + offset, tmp, sizeof(float) * static_cast<size_t>(n));
}

// Stores two gain laws side by side in each pair. The first table rises by sin x and 1 - cos x
// (0.707 and 0.293 at the middle), the second is constant 1, and the third falls by cos x and 1 -
// sin x.
void BuildCrossfadePairTables()
{
    BindPointers(CrossfadePairTables, g_crossfadePairStorage);
    for (int i = 0; i <= 1024; ++i)
    {
        const float x = static_cast<float>(i) * 0.0015339808f;
        float* t0 = CrossfadePairTables[0] + 2 * i;
        float* t1 = CrossfadePairTables[1] + 2 * i;
        float* t2 = CrossfadePairTables[2] + 2 * i;
        t0[0] = static_cast<float>(std::sin(static_cast<double>(x)));
        t0[1] = static_cast<float>(1.0 + std::sin(static_cast<double>(x + 4.712389f)));
        t1[0] = 1.0f;
        t1[1] = 1.0f;
        t2[0] = static_cast<float>(std::cos(static_cast<double>(x)));
        t2[1] = static_cast<float>(1.0 + std::cos(static_cast<double>(x + 1.5707964f)));
    }
    for (int t = 0; t < 3; ++t)
    {
        // Pair 1025 repeats pair 1024 as the guard for interpolation.
        CrossfadePairTables[t][2050] = CrossfadePairTables[t][2048];
        CrossfadePairTables[t][2051] = CrossfadePairTables[t][2049];
    }
}

void BuildPhaseShapeCurves()
{
    BindPointers(PhaseShapeCurves, g_phaseShapeStorage);
    const float pi = static_cast<float>(kPi);
    for (int i = 0; i <= 2048; ++i)
    {
        const float x = static_cast<float>(i) / 2048.0f;
        // Steep in the middle and flat at the ends. The division by pi has no lasting effect on
        // the shape, as the rescaling below cancels it.
        PhaseShapeCurves[0][i] = std::atan((x - 0.5f) * 25.0f) / pi;
        PhaseShapeCurves[1][i] = x;
        // Steep at the ends and flat in the middle. The argument stays within -1.5 to 1.5, inside
        // the poles at about 1.5708; a factor above pi would cross them.
        PhaseShapeCurves[2][i] = std::tan((x - 0.5f) * 3.0f);
    }
    for (float* c : PhaseShapeCurves)
    {
        // The first value and the span are saved beforehand because the loop overwrites c[0] in
        // its first step. Afterwards the curves start at 0 and end at 65536.
        const float c0 = c[0];
        const float span = c[2048] - c0;
        for (int i = 0; i <= 2048; ++i)
            c[i] = (c[i] - c0) * 65536.0f / span;
    }
}

void BuildWindowShapeTables()
{
    BindPointers(WindowShapeTables, g_windowShapeStorage);
    BuildTaperWindow(WindowShapeTables[0], 2048, 0.0f);
    BuildTaperWindow(WindowShapeTables[1], 2048, 0.5f);
    BuildTaperWindow(WindowShapeTables[2], 2048, 1.0f);
    for (int j = 0; j < 1024; ++j)
    {
        // A triangle filled from both ends. Points 1023 and 1024 share the peak of 1023 / 1024, so
        // it does not quite reach 1.
        WindowShapeTables[3][j] = static_cast<float>(j) / 1024.0f;
        WindowShapeTables[3][2047 - j] = static_cast<float>(j) / 1024.0f;
    }
    WindowShapeTables[3][2048] = 0.0f;
    for (int i = 0; i < 2048; ++i)
        WindowShapeTables[4][i] = 1.0f - static_cast<float>(i) / 2048.0f;
    WindowShapeTables[4][2048] = 0.0f;
}

void BuildPrimeTable()
{
    // The first four entries are seeds: the loop starts at 4 and looks back one entry for numbers
    // that are not prime.
    PrimeAtMostTable[0] = 0;
    PrimeAtMostTable[1] = 1;
    PrimeAtMostTable[2] = 2;
    PrimeAtMostTable[3] = 3;
    for (int n = 4; n < 8192; ++n)
    {
        // Even numbers drop out at once; the others are tried against divisors up to their square
        // root, since a composite number has one there.
        bool prime = (n & 1) != 0;
        const int limit = static_cast<int>(std::sqrt(static_cast<double>(n)));
        for (int d = 2; prime && d <= limit; ++d)
            if (n % d == 0)
                prime = false;
        // A composite number copies the entry before it, so 8, 9 and 10 give 7, and 11 gives 11.
        // The loop must therefore run upwards.
        PrimeAtMostTable[n] = prime ? static_cast<int16_t>(n) : PrimeAtMostTable[n - 1];
    }
}
}

void BuildEnvelopeCurveSet()
{
    BindPointers(EnvelopeCurveSet, g_envelopeCurveStorage);
    const SExpRange none = {0, 0};
    // Ordered from the fastest start to the slowest, with the straight line at index 4. Curve 8 -
    // k is curve k turned about its centre.
    const SCurveSpec specs[9] = {
        {kSnap, none, false}, {kExp, kE9, false}, {kExp, kE3, false},
        {kSine, none, false}, {kLinear, none, false}, {kOneMinusCos, none, false},
        {kExp, kE3, true},    {kExp, kE9, true},    {kSnap, none, true},
    };
    FillCurveSet(EnvelopeCurveSet, specs, 9);
}

void BuildModulationCurveSet()
{
    BindPointers(ModulationCurveSet, g_modulationCurveStorage);
    const SExpRange none = {0, 0};
    // The same ordering with finer steps: the straight line is at index 8, and curve 16 - k is
    // curve k turned about its centre. Inserting a curve would shift these indices.
    const SCurveSpec specs[17] = {
        {kSnap, none, false},        {kExp, kE12, false},        {kExp, kE9, false},
        {kExp, kE6, false},          {kExp, kE3, false},         {kExp, kE15, false},
        {kSine, none, false},        {kSineBlend, none, false},  {kLinear, none, false},
        {kOneMinusCosBlend, none, false}, {kOneMinusCos, none, false}, {kExp, kE15, true},
        {kExp, kE3, true},           {kExp, kE6, true},          {kExp, kE9, true},
        {kExp, kE12, true},          {kSnap, none, true},
    };
    FillCurveSet(ModulationCurveSet, specs, 17);
}

void BuildShapeCurveSets()
{
    BindPointers(ShapeCurveSetA, g_shapeCurveStorageA);
    BindPointers(ShapeCurveSetB, g_shapeCurveStorageB);
    // Exponential rises over 2048 steps, q = r^(1/2048); curve 7 mirrors 10^-5.5.
    struct SShapeExp
    {
        double r;
        double q;
        bool mirrored;
        bool linear;
    };
    const SShapeExp a[9] = {
        {std::pow(10.0, -6.5), 0.9927186292406845, false, false},
        {std::pow(10.0, -4.5), 0.9949533860882426, false, false},
        {std::pow(10.0, -2.5), 0.997193173704863, false, false},
        {std::pow(10.0, -0.5), 0.9994380034155532, false, false},
        {0, 0, false, true},
        {std::pow(10.0, -0.5), 0.9994380034155532, true, false},
        {std::pow(10.0, -2.5), 0.997193173704863, true, false},
        {std::pow(10.0, -5.5), 0.9938353795251494, true, false},
        {std::pow(10.0, -6.5), 0.9927186292406845, true, false},
    };
    for (int c = 0; c < 9; ++c)
    {
        float* curve = ShapeCurveSetA[c];
        for (int i = 0; i <= 2048; ++i)
        {
            double v;
            // The mirrored branch is 0 at i = 0, where the power equals r, and 1 at i = 2048. The
            // plain branch has the same ends but does most of its rise early.
            if (a[c].linear)
                v = i / 2048.0;
            else if (a[c].mirrored)
                v = (std::pow(a[c].q, 2048 - i) - a[c].r) / (1.0 - a[c].r);
            else
                v = 1.0 - (std::pow(a[c].q, i) - a[c].r) / (1.0 - a[c].r);
            curve[i] = static_cast<float>(v);
        }
        // The last point and the guard both take the value at 2047, so the linear curve ends at
        // 2047 / 2048 rather than at 1.
        curve[2048] = curve[2047];
        curve[2049] = curve[2047];
    }
    // Set B is a cosine swing that decays or grows: w is the angle per step, d the amplitude
    // factor per step, and s scales the value at i = 2048 to about 1. For curve 4 the amplitude
    // has halved by then, and the curve first overshoots to about 1.18. The three arrays depend on
    // each other.
    const double w[9] = {0.002013349784099904,  0.0019941750242513335, 0.001975000264402763,
                         0.0019558255045541927, 0.001936650744705622,  0.0019558255045541927,
                         0.001975000264402763,  0.0019941750242513335, 0.002013349784099904};
    const double d[9] = {0.9983091771954229, 0.9986471128909702, 0.9982004105354623,
                         0.9989851629804717, 0.9996616064962437, 1.0007861672232616,
                         1.0015729525054264, 1.0023603563323917, 1.0031483791904372};
    const double s[9] = {0.9829347104337889, 0.9645651759199595, 0.9847585485268967,
                         0.924914509607863,  0.74660274876178,   0.23544700631563437,
                         0.06068937522774366, 0.013427656977438524, 0.002871653769672418};
    for (int k = 0; k < 9; ++k)
    {
        float* curve = ShapeCurveSetB[k];
        for (int i = 0; i <= 2048; ++i)
            curve[i] = static_cast<float>((1.0 - std::cos(i * w[k]) * std::pow(d[k], i)) * s[k]);
        curve[2048] = curve[2047];
        curve[2049] = curve[2047];
    }
}

void BuildPitchRatioTables()
{
    for (int j = 0; j < 256; ++j)
    {
        // Index 128 is no shift, 140 an octave up (2.0) and 116 an octave down (0.5).
        SemitoneRatioTable[j] = static_cast<float>(std::pow(2.0, (j - 128) / 12.0));
        CentRatioTable[j] = static_cast<float>(std::pow(2.0, (j - 128) / 1200.0));
        FineRatioTable[j] = static_cast<float>(std::pow(2.0, (j - 128) / 1536.0));
    }
    for (int k = 0; k < 16; ++k)
    {
        // Entries 0 and 16 are both exactly 1, so either direction can be read without a special
        // case for zero.
        SubCentRatioTable[k] = static_cast<float>(std::pow(2.0, k / 19200.0));
        SubCentRatioTable[16 + k] = static_cast<float>(std::pow(2.0, -k / 19200.0));
    }
    for (int i = 0; i < 256; ++i)
    {
        // The two gains add up to 1: i = 64 gives 0.75 and 0.25. The fade stops at i = 255, one
        // step short of the full swap.
        LinearXfadePairs[2 * i] = static_cast<float>(1.0 - i / 256.0);
        LinearXfadePairs[2 * i + 1] = static_cast<float>(i / 256.0);
        HannXfadePairs[2 * i] = static_cast<float>(0.5 + 0.5 * std::cos(i * kPi / 256.0));
        HannXfadePairs[2 * i + 1] = static_cast<float>(0.5 + 0.5 * std::cos((256 - i) * kPi / 256.0));
    }
}

void BuildSincTables()
{
    // One half of a symmetric kernel, 256 entries per tap. The entry at 0 is set directly because
    // sin(x) / x would divide zero by zero.
    double h[1025];
    h[0] = 1.0;
    for (int j = 1; j <= 1024; ++j)
    {
        const double a = (j + 1024) * kPi / 1024.0;
        // A four-term Blackman-Harris window whose argument starts at its centre: 1 at j = 0,
        // falling to 0.00006 at j = 1024.
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        const double x = j * kPi / 256.0;
        h[j] = w * std::sin(x) / x;
    }
    // Tap 3 is the sample at the read position. At phase 0 the other taps fall on zero crossings
    // and tap 3 is 1; at phase 128 taps 3 and 4 are equal. The distance runs up to 1024 (phase 0,
    // tap 7), which is why h needs 1025 entries.
    for (int p = 0; p < 256; ++p)
        for (int t = 0; t < 8; ++t)
            SincTable8[p * 8 + t] = static_cast<float>(h[std::abs(p + 768 - 256 * t)]);
}

void BuildShaperTables()
{
    BindPointers(ShaperTables, g_shaperStorage);
    double fold = 0.0;
    for (int i = 0; i <= 2048; ++i)
    {
        // The 2049 points cover the input from -4 to 4 in steps of 1 / 256, with zero input at
        // index 1024.
        const double x = (i - 1024) / 256.0;
        ShaperTables[0][2 * i] = static_cast<float>(std::tanh(x));
        ShaperTables[1][2 * i] = static_cast<float>(std::atan(x));
        // The negative side is driven 1.18 times harder, which makes the curve asymmetric.
        ShaperTables[2][2 * i] = static_cast<float>(std::tanh(x < 0 ? 1.18 * x : x));
        ShaperTables[3][2 * i] = static_cast<float>(std::sin(x * 1.5707963705062866));
        ShaperTables[4][2 * i] = static_cast<float>(fold);
        // The fold is a triangle wave built as a running sum: 0 at -4, 1 at -3, -1 at -1, 1 at 1,
        // -1 at 3 and back to 0 at 4. The steps of 1 / 256 are exact in binary, so no error
        // accumulates.
        const bool rising = i < 256 || (i >= 768 && i < 1280) || i >= 1792;
        fold += rising ? 1.0 / 256.0 : -1.0 / 256.0;
    }
    for (float* t : ShaperTables)
    {
        // The second half of a pair is filled from the next point, so the first halves must be
        // complete. The last point has no successor and pairs with itself.
        for (int i = 0; i < 2048; ++i)
            t[2 * i + 1] = t[2 * i + 2];
        t[2 * 2048 + 1] = t[2 * 2048];
        // Scaling comes last, so that both halves of a pair receive the factor exactly once.
        for (int i = 0; i < 2 * 2049; ++i)
            t[i] *= 1.0f / 4096.0f;
    }
}

// Appends to the vector without clearing it, so a second call on the same vector leaves eight
// curves.
void BuildSampleCrossfadeCurves(std::vector<std::unique_ptr<float[]>>& crossfadeCurves)
{
    for (int kind = 0; kind < 4; ++kind)
    {
        std::unique_ptr<float[]> curve(new float[2050]);
        for (int i = 0; i < 1024; ++i)
        {
            const float x = static_cast<float>(i) / 1024.0f;
            double in = 0, out = 0;
            switch (kind)
            {
            case 0:
                in = x;
                out = 1.0f - x;
                break;
            case 1:
                in = 1.0 - std::pow(10.0, -3.0 * x);
                // The first two kinds keep the sum of the gains at 1, the other two the sum of
                // their squares. Here the middle is about 0.968 in and 0.032 out.
                out = std::pow(10.0, -3.0 * x);
                break;
            case 2:
                in = std::sin(x * kPi / 2);
                out = std::cos(x * kPi / 2);
                break;
            default:
                in = std::sqrt(static_cast<double>(x));
                out = std::sqrt(static_cast<double>(1.0f - x));
                break;
            }
            curve[i] = static_cast<float>(in);
            curve[1025 + i] = static_cast<float>(out);
        }
        // The end points repeat the ones before them, so the linear fade ends at 1023 / 1024 in
        // and 1 / 1024 out.
        curve[1024] = curve[1023];
        curve[2049] = curve[2048];
        crossfadeCurves.push_back(std::move(curve));
    }
}

// A null vector skips the sample crossfades; the shared tables are built either way.
void BuildStaticTables(std::vector<std::unique_ptr<float[]>>* crossfadeCurves)
{
    // 1. curve sets
    BuildEnvelopeCurveSet();
    BuildModulationCurveSet();
    BuildShapeCurveSets();
    // 2.
    BuildCrossfadePairTables();
    // 3. tempo-sync factors
    const double modeMul[3] = {1.0, 2.0 / 3.0, 3.0};
    // Reciprocals of the multipliers, so a reader can multiply instead of dividing.
    const double modeDiv[3] = {1.0, 1.5, 1.0 / 3.0};
    for (int i = 0; i < 3; ++i)
    {
        SyncModeMultipliers[i] = modeMul[i];
        SyncModeDivisors[i] = modeDiv[i];
    }
    for (int i = 0; i < 16; ++i)
    {
        // Powers of two from 1 / 16 at index 0 through 1 at index 4 to 64 at index 10; indices 11
        // to 15 hold 128.
        const int e = i < 11 ? i - 4 : 7;
        SyncMultipliers[i] = static_cast<float>(std::ldexp(1.0, e));
        SyncDivisors[i] = static_cast<float>(std::ldexp(1.0, -e));
    }
    // 4. values
    ExpFromZeroCurve[0] = 0.0f;
    // A geometric curve cannot start at zero, so slot 0 is set by hand and the curve fills slots 1
    // to 127.
    FillExpCurve(ExpFromZeroCurve, std::ldexp(1.0, -14), 1.0, 127, 1);
    BuildLinearCurve(LinearCurve, 0.0, 1.0, 128, true);
    // There are 64 steps below the centre and 63 above it, so the halves are scaled separately: 0
    // gives -1, 64 gives exactly 0 and 127 gives 1.
    for (int i = 0; i < 128; ++i)
        BipolarCurve[i] = i <= 64 ? static_cast<float>(-1.0 + i / 64.0) : static_cast<float>((i - 64) / 63.0);
    BuildExpCurve(BitLevelCurve, 2.0, 16.0, 128, false);
    BuildExpCurve(WideBitLevelCurve, 2.0, 24.0, 128, false);
    BuildExpCurve(FallingBitLevelCurve, 12.0, 1.0, 128, false);
    BuildLinearCurve(SampleHoldCurve, 1.0, 32.0, 128, false);
    for (int i = 128; i < 256; ++i)
        SampleHoldCurve[i] = 0.0f;
    BuildExpCurve(ExpOneToHundredCurve, 1.0, 100.0, 128, true);
    BuildExpCurve(QuantizeStepsCurve, 2.0, 24.0, 128, true);
    BuildExpCurve(MillisecondCurve, 5.0, 5000.0, 128, true);
    BuildLinearCurve(GrainCountCurve, 0.0, 31.0, 128, true);
    // 5. decimation cutoffs, 2^v of the bit levels, equal power, square root, then their slopes
    for (int i = 0; i < 128; ++i)
    {
        // Reads the hold lengths, which must already be filled and nonzero. A hold of 1 gives 0.49
        // pi, just under the pole of the tangent, and a value of about 31.8.
        const double g = 0.49 * kPi / SampleHoldCurve[i];
        DecimationCutoffCurve[i] = static_cast<float>(std::tan(g));
        DecimationCutoffCurve2[i] = static_cast<float>(std::tan(g / 2));
        DecimationCutoffCurve3[i] = static_cast<float>(std::tan(g * 0.3333333));
        DecimationCutoffCurve4[i] = static_cast<float>(std::tan(g / 4));
        DecimationCutoffCurve2[128 + i] = 0.0f;
        DecimationCutoffCurve3[128 + i] = 0.0f;
        DecimationCutoffCurve4[128 + i] = 0.0f;
        // Bit depths are replaced in place by level counts: 2 bits become 4 and 16 become 65536.
        // The depths must be rebuilt before this runs again.
        BitLevelCurve[i] = std::pow(2.0f, BitLevelCurve[i]);
        WideBitLevelCurve[i] = std::pow(2.0f, WideBitLevelCurve[i]);
        FallingBitLevelCurve[i] = std::pow(2.0f, FallingBitLevelCurve[i]);
        EqualPowerCurve[i] = static_cast<float>(std::sin((i / 127.0) * kPi / 2));
        SqrtCurve[i] = static_cast<float>(std::sqrt(i / 127.0));
    }
    // Slopes come after the in-place changes above; taken earlier, they would belong to the old
    // values.
    ComputeCurveSlopes(DecimationCutoffCurve, 128);
    ComputeCurveSlopes(BitLevelCurve, 128);
    ComputeCurveSlopes(WideBitLevelCurve, 128);
    ComputeCurveSlopes(FallingBitLevelCurve, 128);
    ComputeCurveSlopes(EqualPowerCurve, 128);
    ComputeCurveSlopes(SqrtCurve, 128);
    ComputeCurveSlopes(ExpFromZeroCurve, 128);
    // 6.
    BuildExpCurve(FadeCurve, 0.001, 1.0, 128, false);
    // Set before the slopes are taken, so the first step fades from true silence instead of 0.001.
    FadeCurve[0] = 0.0f;
    ComputeCurveSlopes(FadeCurve, 128);
    ComputeCurveSlopes(BipolarCurve, 128);
    FillExpCurve(GainCurve, 0.25, 4.0, 127, 1);
    GainCurve[0] = GainCurve[1];
    ComputeCurveSlopes(GainCurve, 128);
    BuildExpCurve(ExpOneToFourCurve, 1.0, 4.0, 128, true);
    BuildExpCurve(ExpOneToTwoCurve, 1.0, 2.0, 128, true);
    // 7.
    if (crossfadeCurves)
        BuildSampleCrossfadeCurves(*crossfadeCurves);
    BuildPitchRatioTables();
    BuildSincTables();
    // 8.
    BuildExpCurve(LfoRateCurve, 0.1, 10.0, 128, true);
    BuildExpCurve(WideRateCurve, 0.01, 100.0, 255, false);
    WideRateCurve[255] = WideRateCurve[254];
    // A slot spans 64 input units, hence the division. The last two slopes are zero because slot
    // 255 just repeats slot 254.
    for (int i = 0; i < 254; ++i)
        WideRateCurve[256 + i] = (WideRateCurve[i + 1] - WideRateCurve[i]) / 64.0f;
    WideRateCurve[256 + 254] = 0.0f;
    WideRateCurve[256 + 255] = 0.0f;
    BuildPrimeTable();
    // 9.
    BuildShaperTables();
    // 10.
    FillExpCurve(RateFactorCurve, 0.25, 1.0, 65, 0);
    // Starts at slot 64 and overwrites the last value of the lower half, so the two halves join at
    // a factor of 1.
    FillExpCurve(RateFactorCurve, 1.0, 4.0, 64, 64);
    ComputeCurveSlopes(RateFactorCurve, 128);
    BuildPhaseShapeCurves();
    BuildWindowShapeTables();
}

void BuildImportCurves()
{
    static const float lists[5][17] = {
        {0.06410256f, 0.1569859f, 0.3154574f, 0.5458515f, 0.8710802f, 1.305483f, 1.876173f, 2.570694f, 3.424658f,
         4.484305f, 5.681818f, 7.092198f, 8.695652f, 10.6383f, 13.1579f, 15.625f, 17.54386f},
        {0.0f, 0.01518f, 0.08096f, 0.19228f, 0.35926f, 0.56166f, 0.82478f, 1.1385f, 1.49776f, 1.90762f, 2.36302f,
         2.86902f, 3.43068f, 4.03282f, 4.66532f, 5.35348f, 6.0f},
        {0.005482183f, 0.01723838f, 0.04312588f, 0.09202419f, 0.1743217f, 0.297602f, 0.468358f, 0.6866597f,
         0.9506524f, 1.253302f, 1.592963f, 1.960009f, 2.353776f, 2.76448f, 3.18192f, 3.596475f, 3.95f},
        {-60.0445f, -39.2528f, -32.3727f, -27.966f, -24.557f, -21.683f, -19.139f, -16.815f, -14.647f, -12.592f,
         -10.623f, -8.719f, -6.867f, -5.054f, -3.274f, -1.519f, 0.0f},
        {-43.0f, -37.6f, -33.1f, -29.3f, -26.0f, -23.1f, -20.5f, -18.0f, -15.6f, -13.3f, -11.1f, -9.0f, -7.0f, -5.1f,
         -3.3f, -1.6f, 0.0f},
    };
    float* tables[5] = {ImportCurve1, ImportCurve2, ImportCurve3, ImportLevelCurve, ImportLevelCurve2};
    for (int t = 0; t < 5; ++t)
    {
        ResampleBreakpoints(lists[t], 17, tables[t], 128, 3);
        // The last two lists are in decibels. They are resampled first and converted afterwards,
        // so interpolation takes place on the decibel scale; 0 becomes a gain of 1. The slopes
        // then follow from the converted values.
        if (t >= 3)
            for (int i = 0; i < 128; ++i)
                tables[t][i] = static_cast<float>(std::pow(10.0, tables[t][i] / 20.0));
        ComputeCurveSlopes(tables[t], 128);
    }
}

float WideRateLfoHz(int32_t v)
{
    // 16256 is 254 * 64, so the index stays at or below 254, the last filled value.
    v = v < 0 ? 0 : (v > 16256 ? 16256 : v);
    // An input of 96 is slot 1 with remainder 32, and the halved slope takes it a quarter of the
    // way to slot 2. The result therefore steps up at slot boundaries.
    return WideRateCurve[v >> 6] + static_cast<float>(v & 63) * (WideRateCurve[256 + (v >> 6)] * 0.5f);
}
