/*
 * Builds sets of rate-dependent lookup tables, hands the newest to readers through an atomic
 * pointer and frees old ones by reference count. Two builders fill a set while its creating thread
 * alone can see it; publishing then swaps it in, and the displaced set waits in a retired list
 * under the generation number of that swap. Releasing a generation drops the publication's
 * references, while instance handles hold references of their own. A mutex orders publishers and
 * guards the retired list; readers of the current pointer skip it.
 */
#include "dsp/SampleRateTables.h"

#include "dsp/DspTables.h"
#include "dsp/DspTablesGenerated.h"
#include "dsp/TableBuilders.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
const double kPi = 3.14159265358979323846;
std::atomic<int32_t> g_liveSets{0};
}

CSampleRateTables::CSampleRateTables()
{
    g_liveSets.fetch_add(1, std::memory_order_relaxed);
}

CSampleRateTables::~CSampleRateTables()
{
    g_liveSets.fetch_sub(1, std::memory_order_relaxed);
}

int32_t CSampleRateTables::GetLiveCount()
{
    return g_liveSets.load(std::memory_order_acquire);
}

void CSampleRateTables::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means the last reference.
    // Acquire-release order makes other threads' earlier use of the tables happen before the
    // delete.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

CSampleRateTables* CSampleRateTables::Create(const SRateTableSettings& settings)
{
    CSampleRateTables* tables = new CSampleRateTables();
    BuildTimeConstantTables(*tables, settings);
    BuildSampleRateTables(*tables, settings);
    return tables;
}

void BuildTimeConstantTables(CSampleRateTables& t, const SRateTableSettings& s)
{
    t.settings = s;
    const double r = s.sampleRate;
    BuildExpCurve(t.EnvelopeTimeSecondsCurve, s.minEnvelopeMs / 1000.0, s.maxEnvelopeMs / 1000.0, 128, true);
    BuildExpCurve(t.EnvelopeTimeSamplesCurve, r * s.minEnvelopeMs / 1000.0, r * s.maxEnvelopeMs / 1000.0, 128, true);
    BuildExpCurve(t.ShortTimeSamplesCurve, r * s.shortMinMs / 1000.0, r * s.shortMaxMs / 1000.0, 128, true);
    BuildExpCurve(t.FadeTimeSamplesCurve, r * s.minEnvelopeMs / 1000.0, r * s.maxEnvelopeMs / 1000.0, 128, true);
    // Point k is scaled by (k + 1) / 8: with the default settings point 0 drops from 132.3 to
    // about 16.5 samples, while point 7 keeps its value and meets the rest.
    for (int k = 0; k < 8; ++k)
        t.FadeTimeSamplesCurve[k] = t.FadeTimeSamplesCurve[k] * static_cast<float>(k + 1) * 0.125f;
    for (int k = 0; k < 8; ++k)
        t.FadeTimeSamplesCurve[128 + k] = (t.FadeTimeSamplesCurve[k + 1] - t.FadeTimeSamplesCurve[k]) / 128.0f;

    double x = r / 1000.0;
    const double step = (r / 10.0 - r / 1000.0) / 127.0;
    for (int k = 0; k < 128; ++k)
    {
        t.SmoothingSamplesTable[k] = static_cast<int32_t>(x);
        x += step;
    }
    for (int k = 0; k < 127; ++k)
        t.SmoothingSamplesTable[128 + k] =
            static_cast<int32_t>((t.SmoothingSamplesTable[k + 1] - t.SmoothingSamplesTable[k]) * 0.0078125);
    t.SmoothingSamplesTable[255] = 0;

    for (int k = 0; k < 128; ++k)
    {
        // n is read before the rounding below, so the coefficient follows the exact time.
        // Multiplying by it n times leaves exp(-6.9078), about 0.001.
        const float n = t.EnvelopeTimeSamplesCurve[k];
        t.SmoothingCoefficientTable[k] = static_cast<float>(std::exp(-6.907755278982137 / n));
        // Raise to the next multiple of 32 (128), unless less than a sample above one.
        t.EnvelopeTimeSamplesCurve[k] =
            static_cast<float>(static_cast<int32_t>(n / 32.0f + 0.96875f)) * 32.0f;
        const float sh = t.ShortTimeSamplesCurve[k];
        t.ShortTimeSamplesCurve[k] = static_cast<float>(static_cast<int32_t>(sh / 128.0f + 0.9921875f)) * 128.0f;
    }
}

namespace
{
void RuleSlopes(float* table)
{
    ComputeCurveSlopes(table, 128);
}
}

void BuildSampleRateTables(CSampleRateTables& t, const SRateTableSettings& s)
{
    t.settings = s;
    const double r = s.sampleRate > 0 ? s.sampleRate : 44100;
    const double fTop = s.topFrequency;
    // 128 semitones below the top, and fLow two octaves lower: a 20000 Hz top gives about 12.30
    // and 3.08 Hz.
    const double fBase = fTop * std::pow(2.0, -128.0 / 12.0);
    const double fLow = fTop * std::pow(2.0, -152.0 / 12.0);
    t.baseFrequency = fBase;
    t.lowFrequency = fLow;

    BuildLinearCurve(t.SampleSpanCurve, 1.0, 8191.0, 128, true);
    BuildExpCurve(t.ResonanceCurve, s.minResonance, s.maxResonance, 128, true);
    BuildLinearCurve(t.ZeroToFiveCurve, 0.0, 5.0, 128, true);
    for (int i = 0; i < 128; ++i)
    {
        t.ResonanceRootCurve[i] = std::sqrt(t.ResonanceCurve[i]);
        t.ResonanceRootCurve[128 + i] = 0.0f;
        const float x = static_cast<float>(i) / 128.0f;
        t.DriftShapeCurve[i] = static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(x)));
        // Starts at 0 and stays below 1: 0.94706 to the power 127 is about 0.001, so the last
        // point is about 0.996.
        t.FeedbackCurve[i] = static_cast<float>((1.0 - std::pow(0.9470610000772238, i)) * 0.996999979019165);
    }
    RuleSlopes(t.DriftShapeCurve);
    RuleSlopes(t.FeedbackCurve);
    for (int i = 0; i < 128; ++i)
        t.ReciprocalCurve[i] = 1.0f / (1.0f + t.ZeroToFiveCurve[i]);
    RuleSlopes(t.ReciprocalCurve);
    std::fill(t.KeyfollowIndexTable, t.KeyfollowIndexTable + 128, 0.0f);
    for (int k = 0; k < 128; ++k)
        t.KeyFrequencyCurve[k] = static_cast<float>(fBase * std::pow(2.0, k / 12.0));
    RuleSlopes(t.KeyFrequencyCurve);

    // Analog gain tables: program curve min(t, 8), 64 linear steps between points.
    for (int table = 0; table < 12; ++table)
    {
        const float* c = AnalogGainProgramCurves[std::min(table, 8)];
        std::vector<float>& out = t.AnalogGainTables[table];
        out.assign(kGridGW, 0.0f);
        // 152 segments of 64 steps fill the 9728 entries exactly. The last segment reads c[152],
        // so a program curve needs 153 points.
        for (int j = 0; j < 152; ++j)
            for (int k = 0; k < 64; ++k)
                out[64 * j + k] = c[j] + static_cast<float>(k) * (c[j + 1] - c[j]) / 64.0f;
    }

    // Warped one-pole coefficients on grid GW (the constant 44100 is intended).
    t.WarpedOnePoleTables[0].assign(kGridGW, 0.0f);
    t.WarpedOnePoleTables[1].assign(kGridGW, 0.0f);
    {
        const double ratio = std::pow(fTop / fBase, 1.0 / 8191.0);
        double f = fLow;
        for (int i = 0; i < kGridGW; ++i, f *= ratio)
        {
            // 16.16 fixed point: 440.5 Hz gives index 440 and fraction 32768. The cap matters at
            // the grid's end, where a 20000 Hz top yields about 20003 Hz; entry 20001 must exist
            // for the interpolation.
            const int32_t x = static_cast<int32_t>(static_cast<float>(f * 65536.0));
            const int32_t idx = std::min(x >> 16, 20000);
            const int32_t frac = x & 0xFFFF;
            const float w = FrequencyWarpTable[idx] +
                            (FrequencyWarpTable[idx + 1] - FrequencyWarpTable[idx]) * static_cast<float>(frac) *
                                (1.0f / 65536.0f);
            const double g = std::tan(static_cast<double>(w) * kPi / 44100.0);
            // The first value plus twice the second is 1; g = 1 gives 0 and 0.5.
            t.WarpedOnePoleTables[0][i] = static_cast<float>((1.0 - g) / (1.0 + g));
            t.WarpedOnePoleTables[1][i] = static_cast<float>(g / (1.0 + g));
        }
    }

    // Roll-off: 0 below the knee at F_top * 24000 / R, then 1/128 dB per step down to -6 dB.
    t.RolloffGainTable.assign(kGridG8192, 0.0f);
    {
        // The grid has 768 positions an octave, and 768 / ln 2 is 1107.99. At 44100 Hz the knee is
        // 8192 - 674 = 7518; for rates below 24000 Hz it lies past the table.
        const int32_t knee = 8192 - static_cast<int32_t>(std::log(24000.0 / r) * -1107.9897914027244);
        double d = 0.0;
        for (int i = 0; i < kGridG8192; ++i)
        {
            if (i >= knee && d >= -6.0)
                d -= 0.0078125;
            // Stored as gain minus one, so 0 stands for unity; -6 dB is stored as about -0.499.
            t.RolloffGainTable[i] = static_cast<float>(std::pow(10.0, d / 20.0) - 1.0);
        }
    }

    for (auto& v : t.ResonanceCompensationTables)
        v.assign(kGridG8192, 0.0f);
    for (int i = 0; i < kGridG8192; ++i)
    {
        const double x = static_cast<double>(static_cast<float>(i) / 64.0f);
        const double di = i;
        const double p =
            (7.0837e-05 * x * x + 0.000860572 * x + 0.22364591 - 1.3998032e-12 * di * di * di - 0.22) / 0.51;
        t.ResonanceCompensationTables[0][i] = static_cast<float>(0.55 * p + 0.25);
        t.ResonanceCompensationTables[1][i] = static_cast<float>(0.69 * p + 0.3);
        t.ResonanceCompensationTables[2][i] = static_cast<float>(0.5 * p + 0.5);
        t.ResonanceCompensationTables[3][i] = 1.0f;
    }

    for (auto& v : t.CutoffTables64)
        v.assign(kGridG64, 0.0f);
    {
        const double ratio = std::pow(fTop / fLow, 1.0 / 9727.0);
        double f = fLow;
        for (int i = 0; i < kGridG64; ++i, f *= ratio)
        {
            // The 6 Hz floor applies to the tangent alone. The last table takes the raw f and goes
            // flat once f is within three octaves of fTop.
            const double g = std::tan(std::max(f, 6.0) * kPi / r);
            t.CutoffTables64[0][i] = static_cast<float>(g);
            t.CutoffTables64[1][i] = static_cast<float>(g * g);
            t.CutoffTables64[2][i] = static_cast<float>(1.0 / (1.0 + g));
            t.CutoffTables64[3][i] = static_cast<float>(1.0 / std::min(8.0 * f, fTop));
        }
    }

    for (auto& v : t.CutoffTables128)
        v.assign(kGridG128, 0.0f);
    // Each frequency comes from i directly, 128 entries a semitone, so rounding doesn't build up.
    // At 44100 Hz with a 20000 Hz top, entries from 18962 up hold 16 kHz.
    for (int i = 0; i < kGridG128; ++i)
    {
        // Below 32 kHz the 16 kHz limit would reach half the rate, where the tangent turns infinite
        // or negative; 44.1 kHz and up never meet the second limit.
        const double f = std::min(ZdfTableTopHz(r),
                                  static_cast<double>(static_cast<float>(std::pow(2.0, i / 1536.0) * fLow)));
        const double g = std::tan(f * kPi / r);
        const double h = g / 2;
        // Each factor needs the one before it, and the fourth uses h * g in place of h * h. For g
        // = 1 they are 0.5, 0.5333, 0.5357 and 0.5773.
        const double g1 = 1.0 / (1.0 + g);
        const double g2 = 1.0 / ((1.0 + g) - h * h * g1);
        const double g3 = 1.0 / ((1.0 + g) - h * h * g2);
        const double g4 = 1.0 / ((1.0 + g) - h * g * g3);
        t.CutoffTables128[0][i] = static_cast<float>(g);
        t.CutoffTables128[1][i] = static_cast<float>(g1);
        t.CutoffTables128[2][i] = static_cast<float>(g2);
        t.CutoffTables128[3][i] = static_cast<float>(g3);
        t.CutoffTables128[4][i] = static_cast<float>(g4);
    }

    t.HighCutGainTable.assign(kHighCutLead + kGridG128, 1.0f);
    {
        // An octave is 1536 entries here, and the table holds the plain gain. At 44100 Hz the knee
        // is 18108 and the last entry about -10.5 dB.
        const int32_t knee = 19456 - static_cast<int32_t>(std::log(24000.0 / r) * -2215.979582805449);
        double d = 0.0;
        for (int i = 0; i < kGridG128; ++i)
        {
            if (i >= knee && d >= -100.0)
                d -= 0.0078125;
            t.HighCutGainTable[kHighCutLead + i] = static_cast<float>(std::pow(10.0, d / 20.0));
        }
    }

    {
        const double ratio = std::pow(fTop / fBase, 1.0 / 8191.0);
        double f = fBase;
        for (int i = 0; i < kGridG8192; ++i, f *= ratio)
        {
            const double m = std::log(f * 0.004545454545454545) * 17.31234049066757 + 57.0;
            const int16_t n = static_cast<int16_t>(static_cast<int32_t>(m + 0.5));
            // Truncation makes c zero from about 1.5 cents below a note to 0.5 above it. Positions
            // lie about 1.56 cents apart, so a note inside the grid is hit once or twice, and the
            // higher position wins.
            const int16_t c = static_cast<int16_t>(static_cast<int32_t>((m - n) * 100.0 + 0.5));
            // The offset counts semitones of 64 positions. With a 20000 Hz top the grid starts
            // just above note 7, so notes 0 to 7 keep their zero.
            if (c == 0 && n >= 0 && n <= 127)
                t.KeyfollowIndexTable[n] = static_cast<float>(i - 64 * s.keyfollowOffset);
        }
    }
}

// Frequencies must be above zero for the logarithm. With a 100 Hz base, 200 and 400 Hz give 768
// and 1536; subtracting the first leaves 0 and 768, and basePitch gets 768.
void ComputeFormantPitches(const float frequencies[5], double baseFrequency, float relativePitches[5],
                           float* basePitch)
{
    for (int k = 0; k < 5; ++k)
        relativePitches[k] =
            static_cast<float>(12.0 * std::log2(static_cast<double>(frequencies[k]) / baseFrequency)) * 64.0f;
    const float base = relativePitches[0];
    *basePitch = base;
    for (int k = 0; k < 5; ++k)
        relativePitches[k] -= base;
}

namespace
{
// A displaced set whose publication reference is still to be dropped; generation is that of the
// publication that displaced it.
struct SRetired
{
    CSampleRateTables* tables;
    uint64_t generation;
};

struct SPublication
{
    std::mutex lock; // publishers only; readers use the atomic pointer
    std::atomic<CSampleRateTables*> current{nullptr};
    uint64_t generation = 0;
    std::vector<SRetired> retired;
};

SPublication& Publication()
{
    static SPublication publication;
    return publication;
}
}

// Adds no reference: the pointer is borrowed, valid while the publication or a handle holds the
// set.
CSampleRateTables* GetSampleRateTables()
{
    return Publication().current.load(std::memory_order_acquire);
}

uint64_t PublishSampleRateTables(CSampleRateTables* tables)
{
    SPublication& p = Publication();
    std::lock_guard<std::mutex> guard(p.lock);
    // Numbering and swapping under one lock keep generations in swap order. The first publication
    // returns 1 and retires nothing.
    const uint64_t generation = ++p.generation;
    CSampleRateTables* previous = p.current.exchange(tables, std::memory_order_acq_rel);
    if (previous)
        p.retired.push_back({previous, generation});
    return generation;
}

void ReleaseRetiredSampleRateTables(uint64_t generation)
{
    std::vector<CSampleRateTables*> drop;
    {
        SPublication& p = Publication();
        std::lock_guard<std::mutex> guard(p.lock);
        // With sets retired at generations 2 and 3, passing 2 drops the first and keeps the
        // second.
        auto keep = std::partition(p.retired.begin(), p.retired.end(),
                                   [generation](const SRetired& r) { return r.generation > generation; });
        for (auto it = keep; it != p.retired.end(); ++it)
            drop.push_back(it->tables);
        p.retired.erase(keep, p.retired.end());
    }
    // Done after the lock is gone, so freeing large tables doesn't hold up publishers.
    for (CSampleRateTables* t : drop)
        t->Release();
}

// The walk must finish before the release, since until then a running block may read the old set.
// The creation reference passes to the publication, so the returned pointer carries none for the
// caller.
CSampleRateTables* ChangeSampleRateTables(const SRateTableSettings& settings,
                                          const std::function<void(CSampleRateTables*)>& walkInstances)
{
    CSampleRateTables* tables = CSampleRateTables::Create(settings);
    const uint64_t generation = PublishSampleRateTables(tables);
    if (walkInstances)
        walkInstances(tables);
    ReleaseRetiredSampleRateTables(generation);
    return tables;
}

// The current set never enters the retired list here, so it is released separately. A second call
// finds null and an empty list.
void ShutdownSampleRateTables()
{
    SPublication& p = Publication();
    CSampleRateTables* current;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        current = p.current.exchange(nullptr, std::memory_order_acq_rel);
    }
    ReleaseRetiredSampleRateTables(UINT64_MAX);
    if (current)
        current->Release();
}

// The new reference is taken and m_tables switched before the old reference is dropped, so the
// handle doesn't point at a freed set. The pointer isn't atomic: callers must keep its readers out
// meanwhile.
void CSampleRateTablesHandle::Adopt(CSampleRateTables* tables)
{
    if (tables == m_tables)
        return;
    if (tables)
        tables->AddRef();
    CSampleRateTables* previous = m_tables;
    m_tables = tables;
    if (previous)
        previous->Release();
}

// Rate-dependent types give null until a set is published, and their pointer lives only as long as
// that set.
const float* GetDisplayCurveTable(int displayType)
{
    const CSampleRateTables* t = GetSampleRateTables();
    switch (displayType)
    {
    case 1:
    case 8:
        return nullptr;
    case 2:
        return t ? t->FadeTimeSamplesCurve : nullptr;
    case 4:
    case 17:
        return t ? t->EnvelopeTimeSamplesCurve : nullptr;
    case 5:
    case 22:
        return t ? t->KeyFrequencyCurve : nullptr;
    case 6:
    case 10:
        return LfoRateCurve;
    case 9:
    case 18:
        return BipolarCurve;
    case 11:
        return t ? t->ResonanceCurve : nullptr;
    case 12:
    case 19:
    case 36:
        return GainCurve;
    case 23:
        return ExpFromZeroCurve;
    case 24:
        return RateFactorCurve;
    case 27:
        return BitLevelCurve;
    case 28:
        return SampleHoldCurve;
    case 29:
        return ExpOneToHundredCurve;
    case 30:
        return t ? t->ResonanceRootCurve : nullptr;
    case 37:
        return WideRateCurve;
    case 43:
        return MillisecondCurve;
    case 44:
        return GrainCountCurve;
    default:
        return LinearCurve;
    }
}

double ZdfTableTopHz(double rate)
{
    return std::min(16000.0, 0.49 * rate);
}

// Values outside 0..16256 are clamped. 8128 maps to position 4095, 5.33 octaves above the base:
// about 496 Hz with a 20000 Hz top.
double CutoffValueHz(const CSampleRateTables& tables, int32_t value)
{
    const int32_t v = value < 0 ? 0 : (value > 16256 ? 16256 : value);
    const float position = kCutoffGridTopPosition * (static_cast<float>(v) / 16256.0f);
    return tables.baseFrequency * std::pow(2.0, static_cast<double>(position) / 768.0);
}
