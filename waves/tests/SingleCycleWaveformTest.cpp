#include "waves/SingleCycleWaveform.h"

#include "dsp/AudioBuffer.h"
#include "foundation/MessageQueue.h"
#include "foundation/WorkerThread.h"
#include "waves/BandTableSet.h"
#include "waves/Line.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Magnitude of harmonic k of the n samples of a level (its even floats).
double Harmonic(const float* level, int32_t n, int32_t k)
{
    double re = 0, im = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double a = 2 * kPi * k * i / n;
        re += level[2 * i] * std::cos(a);
        im -= level[2 * i] * std::sin(a);
    }
    return std::sqrt(re * re + im * im) / n;
}

std::vector<float> Shape(int32_t generator)
{
    std::vector<float> v(2049);
    GenerateShape(generator, v.data(), 2048);
    v.resize(2048);
    return v;
}
} // namespace

TEST(SingleCycleWaveform, DefaultsAndEditCopies)
{
    CWaveTableManager library;
    CSingleCycleWaveform fresh(&library, static_cast<CSingleCycleWaveform*>(nullptr));
    EXPECT_STREQ(fresh.GetName(), "Custom Waveform");
    EXPECT_EQ(fresh.GetFrameCount(), 0);
    EXPECT_EQ(fresh.GetFilterMode(), 1);
    ASSERT_NE(fresh.GetFilterLine(), nullptr);
    EXPECT_EQ(fresh.GetFilterLine()->GetPointCount(), 1);
    EXPECT_EQ(fresh.GetFilterLine()->GetPoints()[0].startValue, 0);
    EXPECT_EQ(fresh.GetFilterCurve(), nullptr);
    EXPECT_EQ(fresh.GetBaseNote(), 16);
    EXPECT_EQ(fresh.GetBaseNoteFraction(), 98);
    EXPECT_EQ(fresh.GetIndex(), -1);

    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform source(&library, saw.data());
    source.SetHarmonicBalance(0.25f);
    source.SetFilterMode(0);
    source.GetFilterCurve()[10] = -6.0f;
    CSingleCycleWaveform copy(&library, &source);
    EXPECT_STREQ(copy.GetName(), "-Edit"); // the source had no name
    EXPECT_EQ(copy.GetSource(), &source);
    EXPECT_EQ(copy.GetFrameCount(), 1);
    EXPECT_NE(copy.GetFrame(0), source.GetFrame(0));
    EXPECT_EQ(copy.GetHarmonicBalance(), 0.25f);
    EXPECT_EQ(copy.GetFilterMode(), 0);
    EXPECT_EQ(copy.GetFilterCurve()[10], -6.0f);
    EXPECT_FALSE(copy.Differs(&source));
    copy.SetFilterGain(0.9f);
    EXPECT_TRUE(copy.Differs(&source));

    CSingleCycleWaveform named(7, std::string(62, 'x').c_str(), "User", &library, "/u/x.vlwf", 0);
    CSingleCycleWaveform namedCopy(&library, &named);
    EXPECT_EQ(std::string(namedCopy.GetName()), std::string(62, 'x') + "-"); // cut to 63
}

TEST(SingleCycleWaveform, TableSetsAndOutputGain)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    EXPECT_EQ(w.GetBandTables(48), w.GetBandTables(49)); // both the zero table
    EXPECT_EQ(w.GetBandTables(49)[100], 0.0f);
    w.AddReference();
    EXPECT_NE(w.GetBandTables(48), w.GetBandTables(49));
    EXPECT_EQ(w.GetBandTables(1), w.GetBandTables(48));
    EXPECT_EQ(w.GetBandTables(71), w.GetBandTables(49));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.GetBandTables(71)) % 64, 0u);

    EXPECT_FLOAT_EQ(w.GetOutputGain(false), 0.707f); // not listed
    EXPECT_FLOAT_EQ(w.GetOutputGain(true), 1.0f);
    for (int index : {0, 4, 5, 9})
    {
        CSingleCycleWaveform listed(index, "W", "User", &library, "/u/W.vlwf", 0);
        EXPECT_FLOAT_EQ(listed.GetOutputGain(false), index > 4 ? 1.0f : 0.707f) << index;
    }
    w.Release();
    EXPECT_EQ(w.GetBandTables(49), w.GetBandTables(48)); // unloaded: zero table again
}

TEST(SingleCycleWaveform, LevelsHaveGuardPairsAndFlatLastSlopes)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    for (int version : {48, 71})
    {
        const float* set = w.GetBandTables(version);
        for (int l = 0; l < 45; ++l)
        {
            const int32_t n = BandLevelLength[l];
            const float* level = set + BandLevelOffset[l];
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(level[2 * n + k], level[k]) << l;
        }
        const float* last = set + BandLevelOffset[44];
        for (int k = 0; k < BandLevelLength[44] + 4; ++k)
            ASSERT_EQ(last[2 * k + 1], 0.0f);
        // The slope of a level leads to the next level's sample at the same phase.
        const float* level0 = set + BandLevelOffset[0];
        EXPECT_NEAR(level0[2 * 300] + level0[2 * 300 + 1], level0[2 * 300], 0.05f);
    }
}

TEST(SingleCycleWaveform, BandLimitedSawHasNoHarmonicAboveItsLimit)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    const float* set = w.GetBandTables(71);
    // Level l plays up to 3 l semitones above the base note: harmonics above
    // 1024 * 2^(-l / 4) would fold back at 44.1 kHz.
    for (int l = 1; l <= 36; l += 5)
    {
        const int32_t n = BandLevelLength[l];
        const float* level = set + BandLevelOffset[l];
        const double limit = 1024.0 * std::pow(2.0, -l / 4.0);
        const double fundamental = Harmonic(level, n, 1);
        ASSERT_GT(fundamental, 0.05) << l;
        for (int32_t k = static_cast<int32_t>(limit) + 1; k <= n / 2; k += (k < 64 ? 1 : 7))
        {
            ASSERT_LT(Harmonic(level, n, k), fundamental * 1e-3) << "level " << l << " harmonic " << k;
        }
        // Harmonics well below the limit keep the saw's 1/k fall.
        if (limit >= 8)
        {
            EXPECT_NEAR(Harmonic(level, n, 2) / fundamental, 0.5, 0.02) << l;
        }
    }
}

TEST(SingleCycleWaveform, HarmonicBalance)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform plain(&library, saw.data());
    CSingleCycleWaveform odd(&library, saw.data());
    odd.SetHarmonicBalance(0.0f);
    plain.AddReference();
    odd.AddReference();
    const float* a = plain.GetBandTables(71);
    const float* b = odd.GetBandTables(71);
    EXPECT_NEAR(Harmonic(b, 2048, 1), Harmonic(a, 2048, 1), 1e-4);
    EXPECT_LT(Harmonic(b, 2048, 2), 1e-4);
    EXPECT_LT(Harmonic(b, 2048, 4), 1e-4);
    EXPECT_NEAR(Harmonic(b, 2048, 3), 2 * Harmonic(a, 2048, 3), 1e-4);
}

TEST(SingleCycleWaveform, SineAtIndexZeroBuildsEveryLevelFromNoteZero)
{
    CWaveTableManager library;
    auto* sine = new CWaveform("Sine.E4", "", &library, kShapeSampled, kGeneratorSine, 2048, false);
    auto* square = new CWaveform("Square.E4", "", &library, kShapeSampled, kGeneratorSquare, 2048, false);
    sine->Load();
    square->Load();
    const std::vector<CWaveform*> frames = {sine, square};
    CSingleCycleWaveform fixed(0, "SINE", "", &library, frames);
    CSingleCycleWaveform moving(1, "Sine", "", &library, frames);
    EXPECT_EQ(fixed.GetFrameSpan(0), 64);
    EXPECT_EQ(fixed.GetFrameSpan(1), 64);
    fixed.AddReference();
    moving.AddReference();
    const int l = 25; // note 75: the square's span
    const int32_t n = BandLevelLength[l];
    const float* f = fixed.GetBandTables(71) + BandLevelOffset[l];
    const float* m = moving.GetBandTables(71) + BandLevelOffset[l];
    EXPECT_LT(Harmonic(f, n, 3), 1e-3 * Harmonic(f, n, 1));
    EXPECT_GT(Harmonic(m, n, 3), 0.2 * Harmonic(m, n, 1));
    delete sine;
    delete square;
}

TEST(SingleCycleWaveform, HashOfFrames)
{
    CWaveTableManager library;
    auto* a = new CWaveform("A.E4", "", &library, "/x/A.E4.wav", 1000, 2048, 44100, 1);
    auto* b = new CWaveform("B.E4", "", &library, "/x/B.E4.wav", 5000, 2048, 44100, 1);
    CSingleCycleWaveform w(3, "AB", "User", &library, std::vector<CWaveform*>{a, b});
    EXPECT_EQ(w.GetContentHash(), 1000u + ((5000u + 64u) << 1));
    CSingleCycleWaveform empty(&library, static_cast<CSingleCycleWaveform*>(nullptr));
    EXPECT_EQ(empty.GetContentHash(), 0u);
    delete a;
    delete b;
}

TEST(SingleCycleWaveform, FilterCurveMode)
{
    CWaveTableManager library;
    CSingleCycleWaveform w(&library, static_cast<CSingleCycleWaveform*>(nullptr));
    w.SetFilterMode(0);
    ASSERT_NE(w.GetFilterCurve(), nullptr);
    EXPECT_EQ(w.GetFilterLine(), nullptr);
    for (int i = 512; i <= 1024; ++i)
        w.GetFilterCurve()[i] = -20.0f;
    std::vector<float> gains(1025);
    w.FillFilterCurve(gains.data(), 0.0f, 0.0f);
    EXPECT_EQ(gains[0], gains[1]);
    EXPECT_NEAR(gains[1], 1.0f, 1e-6);
    EXPECT_NEAR(gains[1024], 0.1f, 1e-6);
    // Curve point 512 sits at bin 32 on the logarithmic axis.
    EXPECT_NEAR(gains[20], 1.0f, 1e-6);
    EXPECT_NEAR(gains[40], 0.1f, 1e-6);
    w.SetFilterMode(1);
    EXPECT_EQ(w.GetFilterCurve(), nullptr);
    ASSERT_NE(w.GetFilterLine(), nullptr);
    w.FillFilterCurve(gains.data(), 0.0f, 0.0f);
    EXPECT_NEAR(gains[300], 1.0f, 1e-5);
}

// Rebuilds never write into a set a render may be reading: the new set is built aside and
// the old one is freed only once no read scope that could have seen it is open.
TEST(SingleCycleWaveform, RebuildsRetireOldSetsAfterReaders)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    ReclaimBandTableSets();
    const float* before = w.GetBandTables(71);
    std::vector<float> copy(before, before + 48816);
    {
        CBandTableReadScope reading;
        const float* held = w.GetBandTables(71);
        w.SetHarmonicBalance(0.0f);
        w.Prepare(false);
        EXPECT_NE(w.GetBandTables(71), held);
        EXPECT_GT(GetRetiredBandTableSetCount(), 0);
        ReclaimBandTableSets();
        EXPECT_GT(GetRetiredBandTableSetCount(), 0); // still held by this scope
        for (int i = 0; i < 48816; i += 97)
            ASSERT_EQ(held[i], copy[static_cast<size_t>(i)]); // untouched while held
    }
    ReclaimBandTableSets();
    EXPECT_EQ(GetRetiredBandTableSetCount(), 0);
}

// A scope opened inside another (an oscillator's inside its block's render) leaves the outer
// one reading: sets retired meanwhile stay until the outermost scope closes.
TEST(SingleCycleWaveform, InnerReadScopesKeepTheOuterReading)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    ReclaimBandTableSets();
    {
        CBandTableReadScope outer;
        const float* held = w.GetBandTables(71);
        std::vector<float> copy(held, held + 48816);
        for (int round = 0; round < 3; ++round)
        {
            {
                CBandTableReadScope inner;
                CBandTableReadScope innermost;
                w.SetHarmonicBalance(round == 1 ? 0.5f : 0.0f);
                w.Prepare(false);
            }
            ReclaimBandTableSets();
            EXPECT_GT(GetRetiredBandTableSetCount(), 0) << "round " << round;
        }
        for (int i = 0; i < 48816; i += 97)
            ASSERT_EQ(held[i], copy[static_cast<size_t>(i)]);
    }
    ReclaimBandTableSets();
    EXPECT_EQ(GetRetiredBandTableSetCount(), 0);
}

TEST(SingleCycleWaveform, ConcurrentReadersAndRebuilds)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            CBandTableReadScope scope;
            const float* set = w.GetBandTables(71);
            float sum = 0.0f;
            for (int i = 0; i < 48816; i += 61)
                sum += set[i];
            if (std::isfinite(sum))
                reads.fetch_add(1);
        }
    });
    // The rebuilds start once the reader is reading, so the two overlap even on a busy machine.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 12; ++i)
    {
        w.SetHarmonicBalance(i % 2 ? 0.5f : 0.2f);
        w.Prepare(true); // no worker: the current set is built here
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    ReclaimBandTableSets();
    EXPECT_EQ(GetRetiredBandTableSetCount(), 0);
}

TEST(SingleCycleWaveform, SpectralFilterShapesTheLevels)
{
    CWaveTableManager library;
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform plain(&library, saw.data());
    CSingleCycleWaveform filtered(&library, saw.data());
    CSingleCycleWaveform halfAmount(&library, saw.data());
    for (CSingleCycleWaveform* w : {&filtered, &halfAmount})
    {
        w->SetFilterBypass(false);
        // Flat up to bin 32 on the logarithmic axis, then down to -100 dB at the top.
        w->GetFilterLine()->SplitAt(512, 0);
        w->GetFilterLine()->MovePointEnd(1, 1024, -25600, false);
    }
    halfAmount.SetFilterAmount(0.5f);
    plain.AddReference();
    filtered.AddReference();
    halfAmount.AddReference();
    const float* a = plain.GetBandTables(71);
    const float* b = filtered.GetBandTables(71);
    EXPECT_NEAR(Harmonic(b, 2048, 4), Harmonic(a, 2048, 4), 0.05 * Harmonic(a, 2048, 4));
    EXPECT_LT(Harmonic(b, 2048, 300), 0.05 * Harmonic(a, 2048, 300));
    // With less than the full amount the filter slides down by 1.5 semitones per level.
    const int l = 10;
    const int32_t n = BandLevelLength[l];
    const float* full = b + BandLevelOffset[l];
    const float* half = halfAmount.GetBandTables(71) + BandLevelOffset[l];
    EXPECT_LT(Harmonic(half, n, 60), 0.7 * Harmonic(full, n, 60));
}

TEST(SingleCycleWaveform, BackgroundPrepareRebuildsTheCurrentSetOnTheWorker)
{
    CWaveTableManager library;
    CMessageQueue queue;
    library.SetWorkerQueue(&queue);
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    const float* earlier = w.GetBandTables(48);
    const float* current = w.GetBandTables(71);
    w.SetHarmonicBalance(0.0f);
    w.Prepare(true);
    EXPECT_EQ(w.GetBandTables(71), current); // nothing built yet
    SQueueMessage* message = queue.Read();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, kMsgWaveformRebuild);
    SObjectPayload payload;
    std::memcpy(&payload, message->payload, sizeof(payload));
    EXPECT_EQ(payload.object, &w);
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(*message));
    EXPECT_NE(w.GetBandTables(71), current);
    EXPECT_EQ(w.GetBandTables(48), earlier); // the earlier set stays as built at load
    EXPECT_LT(Harmonic(w.GetBandTables(71), 2048, 2), 1e-4);
}

// The editor (or a load) changes the filter line, the filter curve and the settings of a waveform
// while the worker builds its tables from earlier rebuild messages: the build reads only the copy
// each posting Prepare took, so neither a freed line nor a half-written curve is read, and the
// last tables match a build of the last settings.
TEST(SingleCycleWaveform, FilterEditsWhileTheWorkerBuildsReachTheTablesWhole)
{
    CWaveTableManager library;
    CMessageQueue queue;
    library.SetWorkerQueue(&queue);
    const std::vector<float> saw = Shape(kGeneratorSawUp);
    CSingleCycleWaveform w(&library, saw.data());
    w.AddReference();
    w.SetFilterBypass(false);
    std::atomic<bool> stop{false};
    std::atomic<int> built{0};
    std::thread worker([&] {
        for (;;)
        {
            if (SQueueMessage* message = queue.Read())
            {
                CVelmoraWorkerThread::RunJob(*message);
                built.fetch_add(1, std::memory_order_release);
            }
            else if (stop.load(std::memory_order_acquire))
                break;
            else
                std::this_thread::yield();
        }
    });
    int posted = 0;
    for (int i = 0; i < 40; ++i)
    {
        // Mode changes free one form and make the other.
        w.SetFilterMode(i % 3 == 2 ? 0 : 1);
        if (w.GetFilterMode() == 1)
        {
            CLine* line = w.GetFilterLine();
            line->SplitAt(40 + (i * 211) % 960, -2560 * (i % 5));
            if (line->GetPointCount() > 6)
                line->RemovePoint(1);
        }
        else
        {
            float* curve = w.GetFilterCurve();
            for (int k = 0; k < 1025; ++k)
                curve[k] = -0.01f * float((k * (i + 1)) % 600);
        }
        w.SetFilterShift(0.3f + 0.01f * float(i));
        w.SetFilterAmount(i % 2 ? 1.0f : 0.6f);
        w.Prepare(true);
        ++posted;
    }
    while (built.load(std::memory_order_acquire) < posted)
        std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    worker.join();

    // The same settings built here, in an edit copy of the waveform.
    CSingleCycleWaveform reference(&library, &w);
    reference.AddReference();
    reference.BuildBandTables(71);
    const float* built71 = w.GetBandTables(71);
    const float* expected = reference.GetBandTables(71);
    ASSERT_NE(built71, expected);
    for (int i = 0; i < 48816; ++i)
        ASSERT_EQ(expected[i], built71[i]) << i;
}
