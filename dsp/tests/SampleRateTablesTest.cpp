/*
 * Compares the fixed and the rate-dependent DSP tables with recomputed values, then exercises the
 * life of a table set: created, published, adopted by handles, retired and freed. Publishing makes
 * a set current and retires the one before it; a retired set lives on until its generation is
 * released and the last handle has let go. The current set and the live count are process-wide, so
 * the publication tests shut the tables down before they start and again at their end. Handles
 * drop their sets before that final shutdown.
 */
#include "dsp/SampleRateTables.h"

#include "dsp/DspTables.h"
#include "dsp/DspTablesGenerated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Sets are reference counted, so the creator's reference goes back through Release instead of
// delete.
struct STablesDeleter
{
    void operator()(CSampleRateTables* t) const { t->Release(); }
};
using TablesPtr = std::unique_ptr<CSampleRateTables, STablesDeleter>;

// Builds a set that is not published, so the current set stays as it is. The settings other than
// the rate keep their defaults.
TablesPtr Build(int rate)
{
    SRateTableSettings s;
    s.sampleRate = rate;
    return TablesPtr(CSampleRateTables::Create(s));
}

// Returns the index counted from offset, or -1 when no value from there on is below one.
int FirstBelowOne(const std::vector<float>& v, int offset)
{
    for (size_t i = offset; i < v.size(); ++i)
        if (v[i] < 1.0f)
            return static_cast<int>(i) - offset;
    return -1;
}

// The roll-off table stores gain minus one, so its knee is the first negative entry. Returns -1 if
// there is none.
int FirstBelowZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] < 0.0f)
            return static_cast<int>(i);
    return -1;
}
}

TEST(GeneratedTables, WarpTableAnchorsAndMonotonic)
{
    const struct
    {
        int index;
        float value;
    } anchors[] = {{0, 0.0f},         {1, 0.0f},         {2, 2.11111f},     {10, 11.9394f},
                   {100, 122.043f},   {1000, 1246.56f},  {4000, 5444.63f},  {8000, 11934.3f},
                   {12000, 17395.5f}, {16000, 20548.0f}, {20000, 21887.7f}, {20001, 21887.9f}};
    // Compared without tolerance: each literal must round to the very float held in the table.
    for (const auto& a : anchors)
        EXPECT_EQ(FrequencyWarpTable[a.index], a.value) << a.index;
    // Equal neighbours are allowed, since entries 0 and 1 are both zero.
    for (int i = 1; i < 20002; ++i)
        ASSERT_GE(FrequencyWarpTable[i], FrequencyWarpTable[i - 1]) << i;
}

TEST(GeneratedTables, GainCurveAnchorsAndMonotonic)
{
    // Rows are curves 1 to 8; columns are the points 0, 60, 120 and 152 listed in the next array.
    // Curve 0 is flat at one and is checked separately.
    const float anchors[8][4] = {
        {1, 0.9945f, 0.8661f, 0.6163f}, {1, 0.9898f, 0.7522f, 0.3133f}, {1, 0.9876f, 0.7092f, 0.2383f},
        {1, 0.9863f, 0.6896f, 0.2278f}, {1, 0.9856f, 0.6781f, 0.2333f}, {1, 0.9848f, 0.6695f, 0.2409f},
        {1, 0.9842f, 0.6636f, 0.2465f}, {1, 0.9837f, 0.6594f, 0.2504f}};
    const int at[4] = {0, 60, 120, 152};
    for (int i = 0; i < 153; ++i)
        ASSERT_EQ(AnalogGainProgramCurves[0][i], 1.0f);
    for (int c = 1; c <= 8; ++c)
    {
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(AnalogGainProgramCurves[c][at[k]], anchors[c - 1][k]) << c << " " << at[k];
        for (int i = 1; i < 153; ++i)
            ASSERT_LE(AnalogGainProgramCurves[c][i], AnalogGainProgramCurves[c][i - 1]) << c << " " << i;
    }
}

TEST(SampleRateTables, KneesOfRolloffAndHighCut)
{
    const struct
    {
        int rate;
        int t;
        // Index t is the first roll-off entry below unity; e is the same for the high cut, counted
        // after its lead-in.
        int e;
    } cases[] = {{44100, 7518, 18108}, {48000, 7424, 17920}, {96000, 6656, 16384}};
    for (const auto& c : cases)
    {
        auto t = Build(c.rate);
        EXPECT_EQ(FirstBelowZero(t->RolloffGainTable), c.t) << c.rate;
        EXPECT_EQ(FirstBelowOne(t->HighCutGainTable, kHighCutLead), c.e) << c.rate;
        // 1/128 dB per step below the knee, down to -6 dB (-100 dB for the high cut)
        const int rollSteps = std::min(8193 - c.t, 769);
        // The last index is 8192, so the step count is 8193 - t. At 44100 that is 675 steps or
        // -5.27 dB; at 96000 the 1537 steps are capped at 769, about -6 dB.
        EXPECT_NEAR(t->RolloffGainTable.back(), std::pow(10.0, -rollSteps / 128.0 / 20) - 1, 1e-6);
        // At 44100 this gives 19456 - 18108 = 1348 steps, or -10.5 dB. None of the three rates
        // reaches the cap of 12801.
        const int cutSteps = std::min(19456 - c.e, 12801);
        EXPECT_NEAR(t->HighCutGainTable.back(), std::pow(10.0, -cutSteps / 128.0 / 20), 1e-6);
    }
    // at 24000 Hz both knees sit at the top
    auto t = Build(24000);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(t->RolloffGainTable[i], 0.0f);
    // Only the last roll-off entry has taken a step, and one step is 1/128 = 0.0078125 dB.
    EXPECT_FLOAT_EQ(t->RolloffGainTable[8192], static_cast<float>(std::pow(10.0, -0.0078125 / 20) - 1));
    for (float v : t->HighCutGainTable)
        ASSERT_EQ(v, 1.0f);
}

TEST(SampleRateTables, CutoffGrids)
{
    auto t = Build(44100);
    // entries above 16 kHz hold the coefficients of 16 kHz
    const double g16 = std::tan(16000.0 * M_PI / 44100.0);
    // The coefficient is tan(pi * f / rate), the usual prewarped cutoff of a bilinear filter.
    EXPECT_FLOAT_EQ(t->CutoffTables128[0].back(), static_cast<float>(g16));
    EXPECT_EQ(t->CutoffTables128[4][19000], t->CutoffTables128[4].back());
    // G64 uses 6 Hz below 6 Hz, the reciprocal table the true frequency
    const double g6 = std::tan(6.0 * M_PI / 44100.0);
    // The grid starts near 3.08 Hz, below the 6 Hz floor, so the two tables differ at entry 0.
    EXPECT_FLOAT_EQ(t->CutoffTables64[0][0], static_cast<float>(g6));
    EXPECT_FLOAT_EQ(t->CutoffTables64[3][0], static_cast<float>(1.0 / (8 * t->lowFrequency)));
    // 12.3039 Hz is 20000 Hz lowered by 128 semitones, and 3.0760 Hz lies two octaves below that.
    EXPECT_NEAR(t->baseFrequency, 12.3039, 1e-4);
    EXPECT_NEAR(t->lowFrequency, 3.0760, 1e-4);
    // 24 semitones into G128 is F_base
    EXPECT_NEAR(std::pow(2.0, 24 * 128 / 1536.0) * t->lowFrequency, t->baseFrequency, 1e-9);
    // warped one-pole tables: unity sum of the pair
    for (int i = 0; i < kGridGW; i += 97)
        ASSERT_NEAR((1 - t->WarpedOnePoleTables[0][i]) / 2, t->WarpedOnePoleTables[1][i], 1e-6);
    EXPECT_EQ(t->AnalogGainTables[0][5000], 1.0f);
    // These tables have 64 entries per curve point, so entry 64 * 60 falls exactly on point 60 and
    // needs no interpolation. Table 3 takes curve 3, while table 11 takes curve 8, the last one.
    EXPECT_EQ(t->AnalogGainTables[11][64 * 60], AnalogGainProgramCurves[8][60]);
    EXPECT_EQ(t->AnalogGainTables[3][64 * 120], AnalogGainProgramCurves[3][120]);
    EXPECT_FLOAT_EQ(t->ResonanceCompensationTables[3][100], 1.0f);
}

TEST(SampleRateTables, TimeTables)
{
    auto t = Build(44100);
    for (int k = 0; k < 128; ++k)
    {
        // Envelope times are whole multiples of 32 samples, short times of 128.
        ASSERT_EQ(std::fmod(t->EnvelopeTimeSamplesCurve[k], 32.0f), 0.0f);
        ASSERT_EQ(std::fmod(t->ShortTimeSamplesCurve[k], 128.0f), 0.0f);
    }
    // unraised first value: 44100 * 3 / 1000 = 132.3 -> 160
    EXPECT_EQ(t->EnvelopeTimeSamplesCurve[0], 160.0f);
    // The fade curve is not rounded to a block: 132.3 / 8 = 16.5375 samples.
    EXPECT_FLOAT_EQ(t->FadeTimeSamplesCurve[0], 132.3f / 8);
    // The constant is the natural logarithm of 1000, so the smoothed value decays to a thousandth
    // within 132.3 samples.
    EXPECT_FLOAT_EQ(t->SmoothingCoefficientTable[0], static_cast<float>(std::exp(-6.907755278982137 / 132.3f)));
    EXPECT_FLOAT_EQ(t->EnvelopeTimeSecondsCurve[0], 0.003f);
    EXPECT_FLOAT_EQ(t->EnvelopeTimeSecondsCurve[127], 20.0f);
    // 1 ms at 44100 is 44.1 samples, held as the whole number 44; entry 127 is 100 ms.
    EXPECT_EQ(t->SmoothingSamplesTable[0], 44);
    EXPECT_EQ(t->SmoothingSamplesTable[127], 4410);
    EXPECT_EQ(t->SmoothingSamplesTable[255], 0);
    EXPECT_FLOAT_EQ(t->KeyFrequencyCurve[0], static_cast<float>(t->baseFrequency));
    // The power is about 0.001 at 127, so the highest feedback is about 0.996 and stays below one.
    EXPECT_FLOAT_EQ(t->FeedbackCurve[127], static_cast<float>((1 - std::pow(0.9470610000772238, 127)) * 0.997));
    EXPECT_FLOAT_EQ(t->ResonanceCurve[127], 100.0f);
    EXPECT_FLOAT_EQ(t->ResonanceRootCurve[127], 10.0f);
    EXPECT_FLOAT_EQ(t->ReciprocalCurve[127], 1.0f / 6);
    // key follow: note 57 (220 Hz) maps to the grid point nearest 220 Hz
    const double ratio = std::pow(20000.0 / t->baseFrequency, 1.0 / 8191);
    const double f = t->baseFrequency * std::pow(ratio, t->KeyfollowIndexTable[57]);
    EXPECT_NEAR(12 * std::log2(f / 220.0), 0.0, 0.016);
    EXPECT_GT(t->KeyfollowIndexTable[100], t->KeyfollowIndexTable[57]);
}

TEST(SampleRateTables, FormantPitches)
{
    // This is the same 12.3039 Hz base as above. A formant on it gets pitch 0, and one an octave
    // higher gets 12 * 64 = 768, at 64 units per semitone.
    const double base = 20000.0 * std::pow(2.0, -128.0 / 12.0);
    const float f[5] = {static_cast<float>(base), 2 * static_cast<float>(base), 800, 1200, 2500};
    float rel[5], bp;
    ComputeFormantPitches(f, base, rel, &bp);
    EXPECT_NEAR(bp, 0.0f, 1e-3f);
    EXPECT_EQ(rel[0], 0.0f);
    EXPECT_NEAR(rel[1], 12 * 64, 1e-2f);
}

TEST(SampleRateTablesPublication, RetiredOnlyWhenNoHolderRemains)
{
    // Clears a current set left by an earlier test. Counts below are relative to live0, so sets
    // held elsewhere do not matter.
    ShutdownSampleRateTables();
    const int32_t live0 = CSampleRateTables::GetLiveCount();
    SRateTableSettings s;
    s.sampleRate = 44100;
    // Publishing takes over the creator's reference, so the test does not call Release itself.
    PublishSampleRateTables(CSampleRateTables::Create(s));
    CSampleRateTablesHandle instanceA, instanceB;
    instanceA.Adopt(GetSampleRateTables());
    instanceB.Adopt(GetSampleRateTables());
    CSampleRateTables* first = GetSampleRateTables();

    // Rate change applied to A only (B keeps its rate and its tables).
    s.sampleRate = 96000;
    const uint64_t gen = PublishSampleRateTables(CSampleRateTables::Create(s));
    instanceA.Adopt(GetSampleRateTables());
    // Gives up the retired set's own reference, but B still holds one, so both sets stay alive.
    ReleaseRetiredSampleRateTables(gen);
    EXPECT_EQ(CSampleRateTables::GetLiveCount(), live0 + 2);
    EXPECT_EQ(instanceB->settings.sampleRate, 44100); // still readable
    EXPECT_EQ(instanceB.Get(), first);
    EXPECT_EQ(instanceA->settings.sampleRate, 96000);
    // B was the last holder of the 44100 set; moving it to the new one frees the old at once,
    // without another release call.
    instanceB.Adopt(GetSampleRateTables());
    EXPECT_EQ(CSampleRateTables::GetLiveCount(), live0 + 1);

    // A retired set is kept until the engine has passed every instance.
    s.sampleRate = 48000;
    const uint64_t gen2 = PublishSampleRateTables(CSampleRateTables::Create(s));
    // With both handles empty, the 96000 set is kept only by its retired reference, and it goes
    // when gen2 is released.
    instanceA.Adopt(nullptr);
    instanceB.Adopt(nullptr);
    EXPECT_EQ(CSampleRateTables::GetLiveCount(), live0 + 2);
    ReleaseRetiredSampleRateTables(gen2);
    EXPECT_EQ(CSampleRateTables::GetLiveCount(), live0 + 1);
    ShutdownSampleRateTables();
    EXPECT_EQ(CSampleRateTables::GetLiveCount(), live0);
}

TEST(SampleRateTablesPublication, AudioThreadsNeverSeeFreedTables)
{
    ShutdownSampleRateTables();
    SRateTableSettings s;
    PublishSampleRateTables(CSampleRateTables::Create(s));

    // Two instances with a tree lock each; their audio threads render blocks under
    // the lock and read both their own set and the current one.
    struct SInstance
    {
        // Held for a whole rendered block and also while the handle is changed, so a block cannot
        // lose its own set halfway.
        std::mutex treeLock;
        CSampleRateTablesHandle tables;
    };
    SInstance instances[2];
    for (auto& inst : instances)
        inst.tables.Adopt(GetSampleRateTables());
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<bool> bad{false};
    auto audio = [&](SInstance& inst) {
        while (!stop.load())
        {
            std::lock_guard<std::mutex> guard(inst.treeLock);
            const CSampleRateTables* own = inst.tables.Get();
            // May be a newer set than own, because the second instance is not told of each change.
            // It must stay readable until the block ends, even if it is retired meanwhile.
            const CSampleRateTables* cur = GetSampleRateTables();
            // The expected value comes from the rate stored in the same set (44100 gives 16.5375),
            // so the check holds for old and new sets alike and fails on one whose contents do not
            // match its settings.
            const float expect = static_cast<float>(own->settings.sampleRate) * 3.0f / 1000.0f / 8.0f;
            if (std::fabs(own->FadeTimeSamplesCurve[0] - expect) > 1e-3f * expect)
                bad = true;
            if (cur->CutoffTables128[0].size() != kGridG128 || cur->HighCutGainTable[0] != 1.0f)
                bad = true;
            blocks.fetch_add(1);
        }
    };
    std::thread t0(audio, std::ref(instances[0])), t1(audio, std::ref(instances[1]));
    const int rates[] = {44100, 48000, 88200, 96000};
    for (int round = 0; round < 24; ++round)
    {
        s.sampleRate = rates[round % 4];
        ChangeSampleRateTables(s, [&](CSampleRateTables* fresh) {
            for (int i = 0; i < 2; ++i)
            {
                // The lock is taken even when nothing is adopted. Once it is held, the block that
                // was running in this instance has ended.
                std::lock_guard<std::mutex> guard(instances[i].treeLock);
                // The second instance moves in rounds 0, 3, 6 and so on, and renders in between
                // from a set that is up to two rounds old.
                if (i == 0 || round % 3 == 0) // the second instance is not always told
                    instances[i].tables.Adopt(fresh);
            }
        });
    }
    // Threads are stopped and joined before the handles are emptied; a block still running would
    // otherwise read through an empty handle.
    stop = true;
    t0.join();
    t1.join();
    EXPECT_FALSE(bad.load());
    EXPECT_GT(blocks.load(), 0);
    for (auto& inst : instances)
        inst.tables.Adopt(nullptr);
    ShutdownSampleRateTables();
}

TEST(DisplayCurveTables, ByDisplayType)
{
    BuildStaticTables();
    ShutdownSampleRateTables();
    SRateTableSettings s;
    PublishSampleRateTables(CSampleRateTables::Create(s));
    const CSampleRateTables* t = GetSampleRateTables();
    // These checks compare addresses, not contents. Types 2, 17 and 22 point into the current set,
    // so those pointers are good only while that set lives.
    EXPECT_EQ(GetDisplayCurveTable(2), t->FadeTimeSamplesCurve);
    EXPECT_EQ(GetDisplayCurveTable(17), t->EnvelopeTimeSamplesCurve);
    EXPECT_EQ(GetDisplayCurveTable(22), t->KeyFrequencyCurve);
    EXPECT_EQ(GetDisplayCurveTable(10), LfoRateCurve);
    EXPECT_EQ(GetDisplayCurveTable(36), GainCurve);
    EXPECT_EQ(GetDisplayCurveTable(37), WideRateCurve);
    EXPECT_EQ(GetDisplayCurveTable(40), LinearCurve);
    EXPECT_EQ(GetDisplayCurveTable(0), LinearCurve);
    // A type without a curve gives null, unlike type 0, which gets the linear curve.
    EXPECT_EQ(GetDisplayCurveTable(8), nullptr);
    ShutdownSampleRateTables();
}
