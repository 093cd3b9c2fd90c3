/*
 * Renders oscillator cycles and LFO display curves into plain float buffers and checks the samples
 * they hold. Each test calls EnsureTables first, then makes a waveform from a 2048-sample cycle,
 * builds its band tables and hands it to the renderer. The first test leaves the band tables
 * unbuilt and so gets silence instead of the cycle. Buffers are prefilled or reused where it
 * matters whether the renderer wrote to them.
 */
#include "waves/WaveformRenderers.h"

#include "dsp/DspTables.h"
#include "dsp/WaveshaperCurves.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

void EnsureTables()
{
    // The comma expression runs BuildStaticTables and yields true; a local static is initialised
    // once, so later calls cost nothing.
    static const bool built = (BuildStaticTables(), true);
    (void)built;
}
} // namespace

TEST(WaveformRenderers, WaveformWithoutBuiltTablesReadsTheZeroTable)
{
    EnsureTables();
    CSingleCycleWaveform waveform;
    // Prefilled with 3.0, so zeros found afterwards must have been written by the renderer.
    std::vector<float> out(64, 3.0f);
    EXPECT_TRUE(RenderOscillatorCycle(0.5f, 0.0f, 0.0f, 0.0f, 0, 1, &waveform, out.data(), 1.0f, 1.0f, 0.0f, 64));
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    // No waveform: nothing is written.
    std::vector<float> untouched(8, 2.0f);
    EXPECT_TRUE(RenderOscillatorCycle(0.5f, 0.0f, 0.0f, 0.0f, 0, 1, nullptr, untouched.data(), 1.0f, 1.0f, 0.0f, 8));
    EXPECT_EQ(untouched, std::vector<float>(8, 2.0f));
}

TEST(WaveformRenderers, RendersARealWaveformsBandTables)
{
    EnsureTables();
    CWaveTableManager library;
    std::vector<float> cycle(2048);
    // Amplitude 0.5 at the fundamental and 0.25 at the third harmonic, so a band-limited level can
    // be told from the full cycle.
    for (int i = 0; i < 2048; ++i)
        cycle[i] = static_cast<float>(0.5 * std::sin(2 * kPi * i / 2048) + 0.25 * std::sin(2 * kPi * 3 * i / 2048));
    CSingleCycleWaveform waveform(&library, cycle.data());
    // Must come before rendering: without it the renderer would read zeros, as in the test above.
    waveform.BuildBandTables(49);
    std::vector<float> out(2048);
    // Pitch 1 plays level 0, the whole cycle.
    RenderOscillatorCycle(1.0f, 0.0f, 0.0f, 0.0f, 0, 1, &waveform, out.data(), 1.0f, 1.0f, 0.0f, 2048);
    double peak = 0.0, err = 0.0;
    for (int i = 0; i < 2048; ++i)
    {
        peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
        err = std::max(err, std::fabs(static_cast<double>(out[i]) - cycle[i]));
    }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(err, 0.01); // level 0 holds the cycle itself
    // A level high up the table set keeps the fundamental only: no third harmonic.
    RenderOscillatorCycle(-0.1f, 0.0f, 0.0f, 0.0f, 0, 1, &waveform, out.data(), 1.0f, 1.0f, 0.0f, 2048);
    // These sums are unscaled projections: a sine of amplitude A gives A * 1024. The full cycle
    // would give 512 and 256, a ratio of 2, so the factor 10 needs the third harmonic gone.
    double third = 0.0, first = 0.0;
    for (int i = 0; i < 2048; ++i)
    {
        first += out[i] * std::sin(2 * kPi * i / 2048);
        third += out[i] * std::sin(2 * kPi * 3 * i / 2048);
    }
    // Silence fails too, since 0 is not greater than 0.
    EXPECT_GT(std::fabs(first), 10.0 * std::fabs(third));
}

TEST(WaveformRenderers, LfoDisplayCurveReadsBothWaveformsTables)
{
    EnsureTables();
    CWaveTableManager library;
    std::vector<float> cycle(2048);
    for (int i = 0; i < 2048; ++i)
        cycle[i] = static_cast<float>(std::sin(2 * kPi * i / 2048));
    CSingleCycleWaveform waveform(&library, cycle.data());
    waveform.BuildBandTables(49);
    std::vector<float> viaWaveforms(2 * 64), viaTables(2 * 64), silent(2 * 64);
    const float peak = RenderLFODisplayCurve(viaWaveforms.data(), 64, &waveform, nullptr, 0, 0.0f, 0.5f, 0.0f, 1.0f,
                                             0.0f, 1.0f, 0.0f, 1.0f);
    const float reference =
        RenderLFODisplayCurveFromTables(viaTables.data(), 64, waveform.GetBandTables(49), nullptr, 0, 0.0f, 0.5f,
                                        0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(peak, reference);
    EXPECT_EQ(viaWaveforms, viaTables);
    // Keeps the two equalities above from passing on two silent curves.
    EXPECT_GT(peak, 0.5f);
    // Without waveforms the curve reads silence.
    RenderLFODisplayCurve(silent.data(), 64, nullptr, nullptr, 0, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    // viaTables still holds the sine curve, so the comparison also needs this call to overwrite
    // it.
    RenderLFODisplayCurveFromTables(viaTables.data(), 64, nullptr, nullptr, 0, 0.0f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f,
                                    0.0f, 1.0f);
    EXPECT_EQ(silent, viaTables);
}
