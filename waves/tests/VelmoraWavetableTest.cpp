/*
 * Exercises CVelmoraWavetable from keyframe waves to playable tables: a processor chain renders
 * frames, the frames become band-limited table sets, and the results are compared with figures
 * worked out here. STable supplies a table with known keyframes. AddReference loads it and builds
 * its sets, so settings meant for the first build come before that call, and later changes are
 * followed by Prepare. Harmonic and LevelZero read the built sets, where sample values and steps
 * to the next level alternate. Retired sets are counted outside any one table or library, so tests
 * that check the count call ReclaimBandTableSets first.
 */
#include "waves/VelmoraWavetable.h"

#include "dsp/AudioBuffer.h"
#include "dsp/BandLevels.h"
#include "foundation/Lock.h"
#include "foundation/MessageQueue.h"
#include "foundation/Stream.h"
#include "foundation/WorkerThread.h"
#include "samples/WaveFile.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/TestFolders.h"
#include "waves/BandTableSet.h"
#include "waves/FileSourceProcessor.h"
#include "waves/SpectralFilterProcessor.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Samples in one cycle. A keyframe wave, a rendered frame and band level zero all have this
// length, so the tests can compare them index by index without resampling.
constexpr int N = 2048;

// Magnitude of harmonic k of n samples read every stride floats.
double Harmonic(const float* samples, int32_t n, int32_t k, int32_t stride = 2)
{
    // A single bin of a discrete Fourier transform, summed directly. This costs n steps per
    // harmonic, which is why loops over many harmonics skip some of them.
    double re = 0, im = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        // Evaluated from the left, so the product is already a double when k and i come in: no
        // integer overflow and no whole-number division by n.
        const double a = 2 * kPi * k * i / n;
        re += samples[static_cast<size_t>(stride) * i] * std::cos(a);
        im -= samples[static_cast<size_t>(stride) * i] * std::sin(a);
    }
    // Dividing by n rather than n / 2 makes a sine of amplitude A read as A / 2: the 0.5 sines of
    // the wave file test read as 0.25. Ratios of two results are free of that factor.
    return std::sqrt(re * re + im * im) / n;
}

// A rising saw scaled by amplitude and then shifted by offset, so the offset is the DC the wave
// gains. A negative amplitude turns the saw over.
std::vector<float> Saw(float amplitude, float offset)
{
    // The generator gets one float more than the N it is asked for, and the resize drops that
    // place again, so whatever is left there cannot reach a wave.
    std::vector<float> v(N + 1);
    GenerateShape(kGeneratorSawUp, v.data(), N);
    v.resize(N);
    for (float& x : v)
        x = x * amplitude + offset;
    return v;
}

// One cycle of length N holding the given number of whole sine periods. Its energy sits in that
// one harmonic, which lets a test tell frames apart by their harmonic.
std::vector<float> Sine(int harmonic, float amplitude, float offset)
{
    std::vector<float> v(N);
    for (int i = 0; i < N; ++i)
        v[i] = amplitude * static_cast<float>(std::sin(2 * kPi * harmonic * i / N)) + offset;
    return v;
}

// A wavetable whose Wave Source holds the given waves as evenly spaced keyframes (linear
// morph) and whose Master Filter is bypassed.
struct STable
{
    // Only a reference: the library must be declared before the STable and outlive it.
    CWaveTableManager& library;
    CVelmoraWavetable table;
    STable(CWaveTableManager& lib, const std::vector<std::vector<float>>& waves, int32_t frames)
        : library(lib), table(&lib, 0, 0)
    {
        std::vector<float> joined;
        for (const auto& w : waves)
            joined.insert(joined.end(), w.begin(), w.end());
        // Processor type 0 is the Wave Source, which makes the downcast valid. The buffer is cut
        // into keyframes of N samples, so two joined waves of 2048 give 4096 samples and two
        // keyframes.
        auto* source = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &table, false));
        source->SetWavesFromBuffer(joined.data(), static_cast<int32_t>(joined.size()), N);
        table.ReplaceProcessor(0, source);
        // Gives up the reference that came with creation. The table holds its own after
        // ReplaceProcessor, and without this call the processor would never be freed.
        source->Release();
        // The table is still unloaded, where setting the count changes only its own number. The
        // processors are therefore told the count one by one below.
        table.SetFrameCount(frames);
        for (int i = 0; i < table.GetProcessorCount(); ++i)
            table.GetProcessor(i)->SetFrameCount(frames);
    }
    ~STable()
    {
        // Drops whatever references a test still holds, so a test can leave its AddReference
        // unpaired, or return early from a failed ASSERT, and the table is still unloaded before
        // it is destroyed.
        while (table.GetReferenceCount() > 0)
            table.Release();
    }
};

std::vector<float> LevelZero(const CVelmoraWavetable& t, int32_t frame)
{
    // A set stores pairs: the sample at the even place and the step to the next level at the odd
    // one. Taking every second float copies out plain samples, which stay usable after the set is
    // retired.
    const float* set = t.GetFrameBandTables(frame) + BandLevelOffset[0];
    std::vector<float> out(N);
    for (int k = 0; k < N; ++k)
        out[k] = set[2 * k];
    return out;
}
} // namespace

// Separates the three numbers a table keeps apart: the frame count asked for, the frames
// allocated, and whether it is loaded. Loading allocates, growing allocates more, shrinking frees
// nothing until ReleaseUnusedFrames, and the last Release frees the lot.
TEST(VelmoraWavetable, NewWavetableAndFrameCounts)
{
    CWaveTableManager library;
    CVelmoraWavetable table(&library, 0, 0);
    EXPECT_STREQ(table.GetName(), "Custom Wavetable");
    EXPECT_EQ(table.GetFrameCount(), 16);
    ASSERT_EQ(table.GetProcessorCount(), 2);
    EXPECT_EQ(table.GetProcessor(0)->GetType(), 0);
    EXPECT_EQ(table.GetProcessor(1)->GetType(), 10);
    EXPECT_TRUE(table.GetProcessor(1)->IsBypassed());
    EXPECT_EQ(table.GetProcessor(-1), nullptr);
    EXPECT_EQ(table.GetVersion(), 71);

    // Unloaded: only the number changes.
    table.SetFrameCount(8);
    EXPECT_EQ(table.GetFrameCount(), 8);
    EXPECT_EQ(table.GetAllocatedFrameCount(), 0);
    EXPECT_EQ(table.GetFrame(0), nullptr);

    table.AddReference();
    EXPECT_TRUE(table.IsLoaded());
    EXPECT_EQ(table.GetAllocatedFrameCount(), 8);
    table.SetFrameCount(20);
    EXPECT_EQ(table.GetAllocatedFrameCount(), 20);
    for (int i = 0; i < table.GetProcessorCount(); ++i)
        EXPECT_EQ(table.GetProcessor(i)->GetFrameCount(), 20);
    table.SetFrameCount(5);
    EXPECT_EQ(table.GetAllocatedFrameCount(), 20); // kept until released
    EXPECT_NE(table.GetFrame(19), nullptr);
    table.ReleaseUnusedFrames();
    EXPECT_EQ(table.GetAllocatedFrameCount(), 5);
    // Five frames are kept, so 4 is the last valid index and 5 gives null rather than a stale
    // frame.
    EXPECT_EQ(table.GetFrame(5), nullptr);
    EXPECT_NE(table.GetFrame(4), nullptr);
    // Counts past the arrays are kept within them.
    table.SetFrameCount(1000);
    EXPECT_EQ(table.GetFrameCount(), 256);
    table.SetFrameCount(-3);
    EXPECT_EQ(table.GetFrameCount(), 0);
    table.Release();
    EXPECT_FALSE(table.IsLoaded());
    EXPECT_EQ(table.GetAllocatedFrameCount(), 0);
}

// Covers how settings are coerced and which moves the chain refuses. The source stays at the first
// index and the Master Filter at the last, and a move that would break this leaves the order as it
// was.
TEST(VelmoraWavetable, SettingsAndProcessorMoves)
{
    CWaveTableManager library;
    CVelmoraWavetable table(&library, 1, 2);
    // The rows run in order on one table, so each starts from the value the row before left. For
    // setting 1, 0.5 after 1.0 reports no change because it still counts as on. For setting 2, 3.0
    // and -1.0 are stored as 1 and 0, and the unknown setting 7 is refused and reads as 0.
    struct Row
    {
        int which;
        float value;
        bool changed;
        float after;
    } rows[] = {
        {0, 16.0f, false, 16.0f}, {0, 32.0f, true, 32.0f}, {1, 1.0f, true, 1.0f},  {1, 0.5f, false, 1.0f},
        {1, 0.0f, true, 0.0f},    {2, 3.0f, true, 1.0f},   {2, -1.0f, true, 0.0f}, {7, 1.0f, false, 0.0f},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(table.SetSetting(r.which, r.value), r.changed) << r.which << " " << r.value;
        EXPECT_EQ(table.GetSetting(r.which), r.after) << r.which << " " << r.value;
    }

    // Source, three transforms, Master Filter.
    table.InsertProcessor(3, 1, true);
    table.InsertProcessor(4, 2, true);
    table.InsertProcessor(5, 3, true);
    ASSERT_EQ(table.GetProcessorCount(), 5);
    auto order = [&] {
        std::vector<int> types;
        for (int i = 0; i < table.GetProcessorCount(); ++i)
            types.push_back(table.GetProcessor(i)->GetType());
        return types;
    };
    const std::vector<int> start = order();
    table.MoveProcessorUp(1);   // the source stays first
    table.MoveProcessorUp(4);   // the Master Filter stays last
    table.MoveProcessorDown(4);
    table.MoveProcessorDown(3); // would pass the Master Filter
    table.MoveProcessorDown(0);
    EXPECT_EQ(order(), start);
    // Index 3 holds type 5, which changes places with type 4 before it. Moving index 1 down then
    // swaps types 3 and 5, so type 3 is at index 2 when that index is removed.
    table.MoveProcessorUp(3);
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 5, 4, 10}));
    table.MoveProcessorDown(1);
    EXPECT_EQ(order(), (std::vector<int>{1, 5, 3, 4, 10}));
    EXPECT_EQ(table.FindProcessorIndex(table.GetProcessor(2)), 2);
    table.RemoveProcessor(2);
    EXPECT_EQ(order(), (std::vector<int>{1, 5, 4, 10}));
}

// Frames against the chain's output computed here from the keyframe waves: frame 0 is wave A,
// the middle frame their equal crossfade, the last frame wave B.
TEST(VelmoraWavetable, NormalizeAndRemoveDCFigures)
{
    CWaveTableManager library;
    const std::vector<float> a = Saw(0.5f, 0.25f);
    const std::vector<float> b = Sine(3, 0.8f, -0.1f);
    // Three frames over two keyframes fall at morph positions 0, 0.5 and 1, so the middle one is
    // half of each wave.
    std::vector<std::vector<float>> chain(3, std::vector<float>(N));
    for (int i = 0; i < N; ++i)
    {
        chain[0][i] = a[i];
        chain[1][i] = a[i] * 0.5f + b[i] * 0.5f;
        chain[2][i] = b[i];
    }
    std::vector<float> dc(3), peak(3);
    for (int j = 0; j < 3; ++j)
    {
        // Summed in double, since 2048 float additions could lose enough to matter against the
        // 1e-5 tolerance on the DC.
        double sum = 0;
        for (float x : chain[j])
        {
            sum += x;
            peak[j] = std::max(peak[j], std::fabs(x));
        }
        dc[j] = static_cast<float>(sum / N);
    }

    struct Row
    {
        bool normalize, removeDC;
    } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Row& r : rows)
    {
        STable t(library, {a, b}, 3);
        t.table.SetSetting(1, r.normalize ? 1.0f : 0.0f);
        t.table.SetSetting(2, r.removeDC ? 1.0f : 0.0f);
        t.table.AddReference();
        float largest = 0.0f;
        // One factor serves the whole table, so frames keep their loudness relative to each other.
        // With normalize alone the raw peaks count: wave B reaches -0.1 - 0.8, or 0.9 in
        // magnitude, the largest of the three, so the scale is 0.9999 / 0.9, about 1.11.
        for (int j = 0; j < 3; ++j)
            largest = std::max(largest, std::fabs(r.removeDC ? peak[j] - dc[j] : peak[j]));
        const float scale = r.normalize ? 0.9999f / largest : 1.0f;
        std::vector<float> rendered(3 * N);
        t.table.RenderFrames(rendered.data());
        for (int j = 0; j < 3; ++j)
        {
            const float* frame = t.table.GetFrame(j);
            ASSERT_NE(frame, nullptr);
            EXPECT_NEAR(t.table.GetFrameDC(j), dc[j], 1e-5f);
            for (int i = 0; i < N; ++i)
            {
                // The DC is subtracted when either setting is on, so normalizing alone also
                // centres each frame. Each frame uses its own DC but the shared scale.
                const float expected =
                    r.normalize || r.removeDC ? (chain[j][i] - dc[j]) * scale : chain[j][i];
                ASSERT_NEAR(frame[i], expected, 2e-5f) << r.normalize << r.removeDC << " frame " << j << " " << i;
                // RenderFrames lays the frames end to end, N floats each, and must give exactly
                // the floats the table holds, hence no tolerance.
                ASSERT_EQ(rendered[static_cast<size_t>(j) * N + i], frame[i]);
            }
        }
        if (!r.normalize && !r.removeDC)
        {
            for (int i = 0; i < N; ++i)
                ASSERT_EQ(t.table.GetFrame(0)[i], a[i]); // exactly the chain's output
        }
        if (r.normalize)
        {
            EXPECT_NEAR(t.table.GetPeak(), largest, 1e-6f);
        }
    }

    // A peak of zero must not become a divisor: normalized silence has to stay exactly 0, not turn
    // into NaN or infinity.
    STable silent(library, {std::vector<float>(N), std::vector<float>(N)}, 4);
    silent.table.SetSetting(1, 1.0f);
    silent.table.AddReference();
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < N; ++i)
            ASSERT_EQ(silent.table.GetFrame(j)[i], 0.0f);
}

// Checks each fourth level of the band tables. The limit halves every four levels: level 0 allows
// harmonic 1024, level 4 allows 512 and level 36 only 2.
TEST(VelmoraWavetable, BandLevelsHaveNoHarmonicAboveTheirLimit)
{
    CWaveTableManager library;
    STable t(library, {Saw(0.9f, 0.0f), Saw(-0.6f, 0.0f)}, 4);
    t.table.AddReference();
    // Visits frames 0 and 3, the first and last of four, which are the two keyframe saws without
    // any crossfade.
    for (int frame = 0; frame < 4; frame += 3)
    {
        const float* set = t.table.GetFrameBandTables(frame);
        for (int l = 0; l <= 36; l += 4)
        {
            const int32_t n = BandLevelLength[l];
            const float* level = set + BandLevelOffset[l];
            const double limit = 1024.0 * std::pow(2.0, -l / 4.0);
            const double fundamental = Harmonic(level, n, 1);
            // The harmonics below are judged relative to the fundamental, so it must be clearly
            // present first: against a near-zero fundamental the ratios would say nothing.
            ASSERT_GT(fundamental, 0.05) << l;
            // Starts at the first harmonic above the limit and ends at n / 2, the highest that n
            // samples can hold. Beyond 64 it takes every seventh, which keeps the direct sums
            // affordable.
            for (int32_t k = static_cast<int32_t>(limit) + 1; k <= n / 2; k += (k < 64 ? 1 : 7))
            {
                ASSERT_LT(Harmonic(level, n, k), fundamental * 1e-3) << "frame " << frame << " level " << l << " k " << k;
            }
            // A saw's harmonics fall as 1 / k, so the second is half the first. Lower limits are
            // left out because the roll-off reaches harmonic 2 there: at level 36 the cut-off is 2
            // x 0.85 - 1 = 0.7.
            if (limit >= 8)
            {
                EXPECT_NEAR(Harmonic(level, n, 2) / fundamental, 0.5, 0.02) << l;
            }
            // The odd places hold the step to the next level's value.
            const float* next = set + BandLevelOffset[l + 1];
            // A step can only be checked sample by sample where both levels have the same length,
            // as index k then means the same point of the cycle.
            if (BandLevelLength[l + 1] == n)
            {
                for (int k = 0; k < n; k += 31)
                    ASSERT_NEAR(level[2 * k] + level[2 * k + 1], next[2 * k], 1e-6f);
            }
        }
    }
    // Frames not built read as silence.
    EXPECT_EQ(t.table.GetFrameBandTables(4)[0], 0.0f);
    EXPECT_EQ(t.table.GetFrameBandTables(300)[5], 0.0f);
}

// Version 48 keeps harmonics up to 0.9 of the level's range with a fixed -6 dB per harmonic
// past it; later versions stop at 0.85 and steepen by 0.75 dB per harmonic each level.
TEST(VelmoraWavetable, Version48And49Constants)
{
    CWaveTableManager library;
    const std::vector<float> saw = Saw(0.9f, 0.0f);
    // Gain of one harmonic through the band limiting: its magnitude in the built level over that
    // in the source saw. The source is plain samples, hence the stride of 1. Both keyframes are
    // the same wave, so morphing has no part in the result, and the version is set before loading
    // because that is when the tables are built.
    auto gainAt = [&](int version, int level, int harmonic) {
        STable t(library, {saw, saw}, 2);
        t.table.SetVersion(version);
        t.table.AddReference();
        const float* l = t.table.GetFrameBandTables(0) + BandLevelOffset[level];
        const int32_t n = BandLevelLength[level];
        return Harmonic(l, n, harmonic) / Harmonic(saw.data(), N, harmonic, 1);
    };
    // At level 0 version 48 passes harmonics up to 1024 x 0.9 = 921, so 900 is untouched. Version
    // 49 cuts at 1024 x 0.85 - 1 = 869.4, and the 30.6 harmonics beyond that at -6 dB each put 900
    // more than 180 dB down.
    EXPECT_NEAR(gainAt(48, 0, 900), 1.0, 0.05);
    EXPECT_LT(gainAt(49, 0, 900), 1e-4);
    // Level 8: the current cut-off sits at 1024 x 2^-2 x 0.85 - 1 = 216.6 with -12 dB per harmonic.
    EXPECT_NEAR(gainAt(49, 8, 218), std::pow(10.0, 1.4 * -12.0 / 20.0), 0.02);
    // For version 48 the range at level 8 ends at 256 x 0.9 = 230.4, so harmonic 218 is still
    // inside it.
    EXPECT_NEAR(gainAt(48, 8, 218), 1.0, 0.05);
}

// Builds the same saw with and without the Master Filter and compares the ratio of their harmonics
// with the curve the filter itself computes. Both tables go through the same band limiting, so
// that cancels out of the ratio.
TEST(VelmoraWavetable, MasterFilterShapesTheTables)
{
    CWaveTableManager library;
    STable plain(library, {Saw(0.9f, 0.0f), Saw(0.9f, 0.0f)}, 2);
    plain.table.AddReference();
    STable filtered(library, {Saw(0.9f, 0.0f), Saw(0.9f, 0.0f)}, 2);
    auto* master = static_cast<CMasterFilterProcessor*>(filtered.table.GetProcessor(1));
    master->SetCurveMode(1);
    for (int k = 0; k < master->GetKeyframeCount(); ++k)
    {
        float* curve = master->GetKeyframeCurve(k);
        std::fill(curve, curve + kProcessorBinCount, 0.0f);
        // The first five entries stay at 0 and the rest drop to -40, so harmonics 1 and 2 lie on
        // the flat part and 20 well inside the lowered one. Each keyframe gets the same curve,
        // which makes the result independent of the morph position.
        std::fill(curve + 5, curve + kProcessorBinCount, -40.0f);
    }
    // A new table's Master Filter is bypassed, so it has to be switched on, and before
    // AddReference, for the first build to include it.
    master->SetBypass(false, false);
    filtered.table.AddReference();
    float gains[kProcessorBinCount];
    master->ComputeFilterCurve(0.0f, gains);
    const float* a = plain.table.GetFrameBandTables(0);
    const float* b = filtered.table.GetFrameBandTables(0);
    // The tolerance is 2 % of the expected gain plus a small fixed part, so strongly lowered
    // harmonics are not held to an error near zero.
    for (int k : {1, 2, 20})
        EXPECT_NEAR(Harmonic(b, N, k) / Harmonic(a, N, k), gains[k], 0.02 * gains[k] + 1e-4) << k;
    EXPECT_LT(gains[20], 0.05f);
}

// Follows the band-limited frames out of the table: GetNormalizedFrames returns level zero of each
// frame, scaled or clamped, and both source processors must play back the scaled version when
// rendered from the table.
TEST(VelmoraWavetable, NormalizedFramesAndRenderedSources)
{
    CWaveTableManager library;
    STable t(library, {Saw(1.6f, 0.0f), Sine(2, 0.7f, 0.0f), Saw(-0.4f, 0.0f)}, 5);
    t.table.AddReference();
    const int frames = 5;
    std::vector<float> levels;
    for (int j = 0; j < frames; ++j)
    {
        const std::vector<float> l = LevelZero(t.table, j);
        levels.insert(levels.end(), l.begin(), l.end());
    }
    float peak = 0.0f;
    for (float x : levels)
        peak = std::max(peak, std::fabs(x));
    // Makes sure the frames exceed full scale; otherwise neither the scaling nor the clamping
    // checked below would have anything to do.
    ASSERT_GT(peak, 1.2f);
    std::vector<float> normalised(levels.size()), clamped(levels.size());
    t.table.GetNormalizedFrames(normalised.data(), true);
    t.table.GetNormalizedFrames(clamped.data(), false);
    for (size_t i = 0; i < levels.size(); ++i)
    {
        // With true, one factor brings the largest sample of the whole table to 0.999, which keeps
        // the balance between frames. With false, samples are only cut at 0.9999 and the rest stay
        // as they are.
        ASSERT_EQ(normalised[i], levels[i] * (0.999f / peak));
        ASSERT_EQ(clamped[i], std::clamp(levels[i], -0.9999f, 0.9999f));
    }

    auto* wave = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, &t.table, false));
    wave->RenderFromWavetable(&t.table);
    ASSERT_EQ(wave->GetKeyframeCount(), frames);
    EXPECT_EQ(wave->GetFrameCount(), frames);
    for (int j = 0; j < frames; ++j)
        ASSERT_EQ(0, std::memcmp(wave->GetKeyframeWave(j), normalised.data() + j * N, N * sizeof(float))) << j;
    std::vector<float> out(N);
    for (int j = 0; j < frames; ++j)
    {
        // Position j / 4 lands exactly on keyframe j of five, for example 0.25 on the second, so
        // the output must be that keyframe with nothing mixed in.
        wave->Process(static_cast<float>(j) / (frames - 1), nullptr, out.data());
        for (int i = 0; i < N; ++i)
            ASSERT_NEAR(out[i], normalised[j * N + i], 1e-6f);
    }
    wave->Release();

    auto* file = static_cast<CFileSourceProcessor*>(CreateWaveformProcessor(2, &t.table, false));
    file->RenderFromWavetable(&t.table);
    ASSERT_NE(file->GetSourceAudio(), nullptr);
    EXPECT_EQ(file->GetSourceLength(), frames * N);
    EXPECT_EQ(file->GetSourceAudio()->GetSampleRate(), 44100);
    EXPECT_EQ(file->GetSourceWaveform(), nullptr);
    EXPECT_EQ(0, std::memcmp(file->GetSourceAudio()->GetSamples(), normalised.data(), normalised.size() * 4));
    // Five cycles need six markers: one at each start and one at the end of the last.
    ASSERT_EQ(file->GetPeriodMarkerCount(), frames + 1);
    // The last keyframe points to the start of the last cycle, 4 x 2048 = 8192, not to the end of
    // the audio at 10240, so a full cycle remains to be read from there.
    EXPECT_EQ(file->GetKeyframe(1).parameters[4], static_cast<float>((frames - 1) * N));
    for (int j = 0; j < frames; ++j)
    {
        file->Process(static_cast<float>(j) / (frames - 1), nullptr, out.data());
        for (int i = 0; i < N; ++i)
            ASSERT_NEAR(out[i], normalised[j * N + i], 1e-4f) << j << " " << i;
    }
    file->Release();
}

// Writes the frames to disk, reads them back with CWaveFile and then checks the exports that must
// fail. The expected samples are those of GetNormalizedFrames, as the first table's saw goes
// beyond full scale.
TEST(VelmoraWavetable, ExportWavReadsBackAsLevelZero)
{
    namespace fs = std::filesystem;
    const fs::path dir = testsupport::FreshTestFolder("export");
    CWaveTableManager library;
    STable t(library, {Saw(1.3f, 0.0f), Sine(1, 0.5f, 0.0f)}, 3);
    t.table.AddReference();
    std::vector<float> expected(3 * N);
    t.table.GetNormalizedFrames(expected.data(), true);

    // Format tag 3 is IEEE float and 1 is PCM. The float file must match exactly, while the
    // integer formats may be off by two of their own steps, 2 / 32768 at 16 bits.
    struct Row
    {
        int bits, tag;
        float tolerance;
    } rows[] = {{32, 3, 0.0f}, {16, 1, 2.0f / 32768}, {24, 1, 2.0f / 8388608}};
    for (const Row& r : rows)
    {
        const std::string path = (dir / ("t" + std::to_string(r.bits) + ".wav")).string();
        ASSERT_TRUE(t.table.ExportWav(path.c_str(), 48000, r.bits, r.tag)) << r.bits;
        CMyFileStream in(path.c_str(), kFileModeRead);
        CWaveFile file(true, false);
        file.Read(&in, true, false);
        CAudioBuffer* audio = file.GetAudioBuffer();
        ASSERT_NE(audio, nullptr) << r.bits;
        EXPECT_EQ(audio->GetChannelCount(), 1);
        EXPECT_EQ(audio->GetSampleRate(), 48000);
        ASSERT_EQ(audio->GetLength(true), 3 * N);
        for (int i = 0; i < 3 * N; ++i)
            ASSERT_NEAR(audio->GetSamples()[i], expected[i], r.tolerance) << r.bits << " " << i;
        ASSERT_NE(file.GetMetadataChunk(), nullptr);
        EXPECT_STREQ(file.GetMetadataChunk()->GetText(MakeChunkId('I', 'C', 'M', 'T')), "Created with Velmora 3");
        EXPECT_STREQ(file.GetMetadataChunk()->GetText(MakeChunkId('I', 'P', 'R', 'D')), "Velmora 3");
        EXPECT_STREQ(file.GetMetadataChunk()->GetText(MakeChunkId('I', 'C', 'O', 'P')), "Corvane Audio");
    }

    // Frames within full scale are written as they are.
    STable quiet(library, {Sine(1, 0.5f, 0.0f), Sine(4, 0.3f, 0.0f)}, 2);
    quiet.table.AddReference();
    {
        const std::string path = (dir / "quiet.wav").string();
        ASSERT_TRUE(quiet.table.ExportWav(path.c_str(), 44100, 32, 3));
        CMyFileStream in(path.c_str(), kFileModeRead);
        CWaveFile file(true, false);
        file.Read(&in, true, false);
        ASSERT_NE(file.GetAudioBuffer(), nullptr);
        ASSERT_EQ(file.GetAudioBuffer()->GetLength(true), 2 * N);
        for (int j = 0; j < 2; ++j)
        {
            const std::vector<float> level = LevelZero(quiet.table, j);
            // Compared byte for byte with level zero: a 32-bit float file of frames that need no
            // scaling must not alter a single bit.
            ASSERT_EQ(0, std::memcmp(file.GetAudioBuffer()->GetSamples() + j * N, level.data(), N * sizeof(float)));
        }
    }

    // A file that cannot be opened, or a device that takes no bytes, is reported.
    EXPECT_FALSE(t.table.ExportWav((dir / "missing" / "t.wav").string().c_str(), 44100, 16, 1));
    // On Linux, /dev/full opens normally but fails each write for lack of space, which tests a
    // write error apart from an open error. Systems without the device skip this part.
    if (fs::exists("/dev/full"))
    {
        const fs::path full = dir / "full.wav";
        fs::create_symlink("/dev/full", full);
        EXPECT_FALSE(t.table.ExportWav(full.string().c_str(), 44100, 16, 1));
    }
    // An export the disk cuts short leaves the file that was there whole.
    {
        const fs::path old = dir / "t16.wav";
        std::ifstream in(old, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The old file must be longer than the 100 bytes allowed below, so that writing straight
        // over it would show as a change.
        ASSERT_GT(before.size(), 200u);
        {
            testsupport::CFileSizeLimit disk(100);
            // If the limit could not be set, the export would succeed and replace the file, so the
            // test stops here instead.
            ASSERT_TRUE(disk.IsHeld());
            EXPECT_FALSE(t.table.ExportWav(old.string().c_str(), 44100, 24, 1));
        }
        std::ifstream again(old, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
    }
}

// Covers how copies are named, that a copy has processors of its own, and that Differs notices a
// changed setting, a changed processor parameter and a longer chain.
TEST(VelmoraWavetable, EditCopiesAndDiffers)
{
    CWaveTableManager library;
    CVelmoraWavetable original(3, "Glass", "User", &library, "/u/Glass.vlwt");
    EXPECT_EQ(original.GetFrameCount(), 0);
    EXPECT_EQ(original.GetContentHash(), 0u);
    CVelmoraWavetable source(&library, 0, 0);
    source.SetSetting(1, 1.0f);
    original.CopyFrom(&source);
    EXPECT_STREQ(original.GetName(), "Custom Wavetable"); // stored in the library: no suffix
    CVelmoraWavetable copy(&library, &original);
    EXPECT_STREQ(copy.GetName(), "Custom Wavetable-Edit");
    EXPECT_EQ(copy.GetSource(), &original);
    EXPECT_EQ(copy.GetProcessorCount(), 2);
    EXPECT_NE(copy.GetProcessor(0), original.GetProcessor(0));
    EXPECT_FALSE(copy.Differs(&original));
    copy.SetSetting(2, 1.0f);
    EXPECT_TRUE(copy.Differs(&original));
    // Puts the setting back so that the processor parameter is the only difference left for the
    // next check.
    copy.SetSetting(2, 0.0f);
    copy.GetProcessor(0)->SetParameter(2, 0.0f);
    EXPECT_TRUE(copy.Differs(&original));
    CVelmoraWavetable longer(&library, &original);
    longer.InsertProcessor(3, 1, true);
    EXPECT_TRUE(longer.Differs(&original));

    // Copying from null resets the table: default name, no frames and setting 1, which came over
    // as on from the source, off again.
    copy.CopyFrom(nullptr);
    EXPECT_STREQ(copy.GetName(), "Custom Wavetable");
    EXPECT_EQ(copy.GetFrameCount(), 0);
    EXPECT_EQ(copy.GetSetting(1), 0.0f);

    CVelmoraWavetable longName(4, std::string(62, 'x').c_str(), "User", &library, "/u/x.vlwt");
    CVelmoraWavetable longCopy(&library, &longName);
    // A name holds 63 characters and its terminator. After 62 letters only the hyphen of "-Edit"
    // fits, and the name is cut there instead of running over.
    EXPECT_EQ(std::string(longCopy.GetName()), std::string(62, 'x') + "-");
}

// A table the oscillator holds survives a shrink, a rebuild and an unload untouched until it
// leaves its read section; afterwards the retired sets are freed.
TEST(VelmoraWavetable, ShrinkRebuildAndUnloadRetireHeldTables)
{
    CWaveTableManager library;
    STable t(library, {Saw(0.8f, 0.0f), Sine(2, 0.5f, 0.0f)}, 12);
    t.table.AddReference();
    // Frees what earlier tests left retired, so the count checked at the end is about this table
    // alone.
    ReclaimBandTableSets();
    {
        CBandTableReadScope reading;
        // Two sets that go out of use in different ways: frame 10 is dropped by the shrink to 5
        // frames, while frame 0 stays but gets a new set from the rebuild.
        const float* tail = t.table.GetFrameBandTables(10);
        const float* head = t.table.GetFrameBandTables(0);
        const std::vector<float> tailCopy(tail, tail + kBandTableSetSize);
        const std::vector<float> headCopy(head, head + kBandTableSetSize);
        t.table.SetFrameCount(5);
        t.table.ReleaseUnusedFrames();
        EXPECT_EQ(t.table.GetFrameBandTables(10)[BandLevelOffset[0] + 2], 0.0f); // silent now
        t.table.SetSetting(2, 1.0f);
        t.table.Prepare(false);
        EXPECT_NE(t.table.GetFrameBandTables(0), head);
        t.table.Release();
        EXPECT_FALSE(t.table.IsLoaded());
        // Asked to reclaim while the read scope is open, this must leave the held sets alone.
        // Comparing their contents with the copies shows that they were neither freed nor reused.
        ReclaimBandTableSets();
        EXPECT_GT(GetRetiredBandTableSetCount(), 0);
        EXPECT_EQ(0, std::memcmp(tail, tailCopy.data(), tailCopy.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(head, headCopy.data(), headCopy.size() * sizeof(float)));
    }
    // The inner block has closed the read scope, so nothing holds the sets back and the same call
    // now frees them.
    ReclaimBandTableSets();
    EXPECT_EQ(GetRetiredBandTableSetCount(), 0);
}

// The oscillator reads frame tables while the editor rebuilds, grows and shrinks the frames and
// the worker builds tables: run under ASan, a read of a freed table is reported.
TEST(VelmoraWavetable, ReaderPlaysWhileFramesAreRebuiltAndShrunk)
{
    CWaveTableManager library;
    STable t(library, {Saw(0.8f, 0.0f), Sine(3, 0.6f, 0.1f)}, 32);
    t.table.AddReference();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            // Opened anew on each pass, and before the first pointer is fetched. The pointers are
            // valid only inside the scope, and closing it between passes lets retired sets be
            // reclaimed.
            CBandTableReadScope scope;
            const int32_t count = t.table.GetFrameCount();
            float sum = 0.0f;
            // A count read before a shrink may run past the frames now kept.
            for (int32_t j = 0; j < std::max(count, 32); j += 3)
            {
                const float* set = t.table.GetFrameBandTables(j);
                for (int i = 0; i < kBandTableSetSize; i += 211)
                    sum += set[i];
            }
            // Testing the sum also uses what was read, so the compiler cannot drop the reads this
            // test is about.
            if (std::isfinite(sum))
                reads.fetch_add(1);
        }
    });
    std::atomic<bool> building{true};
    std::thread worker([&] {
        while (building.load())
            t.table.RebuildFrames(0, -1);
    });
    // Waits for one full pass, so the reader is known to be running before the first change is
    // made.
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 6; ++round)
    {
        // Even rounds shrink to 6 frames and odd ones grow to 24, starting from 32, so frames are
        // freed and allocated again under the reader.
        t.table.SetFrameCount(round % 2 ? 24 : 6);
        t.table.ReleaseUnusedFrames();
        t.table.Prepare(round % 3 == 0);
        t.table.SetSetting(1, round % 2 ? 1.0f : 0.0f);
        t.table.Prepare(false);
    }
    // The worker stops first and the reader last, so reading goes on through the final rebuild.
    // Both are joined before Release, since they use the table without holding a reference to it.
    building = false;
    worker.join();
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    t.table.Release();
    ReclaimBandTableSets();
    EXPECT_EQ(GetRetiredBandTableSetCount(), 0);
}

// With a worker queue set, Prepare(true) renders the frames at once but leaves the tables to a
// queued message. No worker thread runs here: the test reads the message and runs the job itself,
// which makes the moment before and after it observable.
TEST(VelmoraWavetable, BackgroundPrepareBuildsOnTheWorker)
{
    CWaveTableManager library;
    CMessageQueue queue;
    library.SetWorkerQueue(&queue);
    STable t(library, {Saw(0.8f, 0.0f), Saw(0.8f, 0.0f)}, 2);
    t.table.AddReference();
    const float* built = t.table.GetFrameBandTables(0);
    std::vector<float> before = LevelZero(t.table, 0);
    t.table.SetSetting(1, 1.0f);
    t.table.Prepare(true);
    EXPECT_EQ(t.table.GetFrameBandTables(0), built); // frames rendered, tables not yet built
    SQueueMessage* message = queue.Read();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, kMsgWavetableRebuild);
    EXPECT_TRUE(CVelmoraWorkerThread::RunJob(*message));
    EXPECT_NE(t.table.GetFrameBandTables(0), built);
    const std::vector<float> after = LevelZero(t.table, 0);
    float a = 0, b = 0;
    for (int i = 0; i < N; ++i)
    {
        a = std::max(a, std::fabs(before[i]));
        b = std::max(b, std::fabs(after[i]));
    }
    // Normalizing lifts the 0.8 saw by 0.9999 / 0.8, about 1.25, so a rise of 5 % leaves ample
    // room for what band limiting does to the peaks.
    EXPECT_GT(b, a * 1.05f); // normalised to 0.9999 before band limiting
}

// A library wave file of several cycles becomes a File Source over its cycles; a reload reads
// the file again and keeps the oscillator's tables valid throughout.
TEST(VelmoraWavetable, WaveFileWavetableLoadsAndReloads)
{
    namespace fs = std::filesystem;
    const fs::path dir = testsupport::FreshTestFolder("wave");
    const std::string path = (dir / "Cycles.wav").string();
    const int cycles = 4;
    {
        auto* audio = new CAudioBuffer(cycles * N, 1, 44100, false);
        for (int c = 0; c < cycles; ++c)
        {
            // Cycle c is a sine of harmonic c + 1, so each frame can be recognised by its harmonic
            // and a swapped or shifted cycle would show.
            const std::vector<float> w = Sine(c + 1, 0.5f, 0.0f);
            std::copy(w.begin(), w.end(), audio->GetSamples() + c * N);
        }
        CWaveFile file(audio, 32, 3);
        audio->Release();
        CMyFileStream out(path.c_str(), kFileModeWrite);
        file.Write(&out, true, false);
    }
    CWaveTableManager library;
    CWaveform waveform("Cycles", "User", &library, path.c_str(), 77, cycles * N, 44100, 1);
    CVelmoraWavetable table(1, "Cycles", "User", &library, path.c_str(), &waveform);
    EXPECT_NE(table.GetSourceKey(), 0u);
    table.AddReference();
    EXPECT_EQ(table.GetFrameCount(), cycles);
    ASSERT_EQ(table.GetProcessorCount(), 2);
    EXPECT_EQ(table.GetProcessor(0)->GetType(), 2);
    EXPECT_TRUE(table.GetProcessor(1)->IsBypassed());
    for (int c = 0; c < cycles; ++c)
    {
        const float* set = table.GetFrameBandTables(c);
        EXPECT_NEAR(Harmonic(set, N, c + 1), 0.25, 0.01) << c;
    }
    // Stays open to the end of the test, so the set of frame 2 has to outlast both the reload and
    // the final Release.
    CBandTableReadScope holding;
    const float* held = table.GetFrameBandTables(2);
    const std::vector<float> heldCopy(held, held + kBandTableSetSize);
    table.Reload();
    EXPECT_EQ(table.GetFrameCount(), cycles);
    EXPECT_NE(table.GetFrameBandTables(2), held);
    EXPECT_EQ(0, std::memcmp(held, heldCopy.data(), heldCopy.size() * sizeof(float))); // retired, not freed
    EXPECT_NEAR(Harmonic(table.GetFrameBandTables(2), N, 3), 0.25, 0.01);
    table.Release();
}

// A frame count set from the editor while a load holds the library and waits for the tree: the
// count took the tree lock first and then waited for the library, so the two threads stopped for
// good.
TEST(VelmoraWavetable, FrameCountTakesTheLibraryLockBeforeTheTreeLock)
{
    CWaveTableManager library;
    CLock tree;
    CVelmoraWavetable table(&library, 0, 0);
    // Loaded first, so that the count changes below work on allocated frames and not just on a
    // number.
    table.AddReference();
    table.SetLock(&tree);
    constexpr int kRounds = 200000;
    // Holds both threads until each has been created, so their loops overlap instead of running
    // one after the other.
    std::atomic<bool> go{false};
    auto load = std::async(std::launch::async, [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i)
        {
            CWaveLibraryScope held(&library);
            // As a load does between them: the edit's thread gets its turn.
            std::this_thread::yield();
            // Taken while the library is still held, and released before it. SetFrameCount has to
            // take the two in this same order.
            CLockScope scope(tree);
        }
    });
    auto edit = std::async(std::launch::async, [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i)
            table.SetFrameCount(i % 2 ? 8 : 12);
    });
    go = true;
    const auto limit = std::chrono::seconds(60);
    // The timeout turns a deadlock into a failure. An ordinary assertion would not do: futures
    // from std::async wait for their thread when destroyed, so returning from the test would hang.
    if (load.wait_for(limit) != std::future_status::ready || edit.wait_for(limit) != std::future_status::ready)
    {
        // Both threads hold one lock and wait for the other's: nothing can be joined.
        std::fprintf(stderr, "frame count and load deadlocked\n");
        std::abort();
    }
    EXPECT_EQ(table.GetFrameCount(), 8);
    table.SetLock(nullptr);
    table.Release();
}
