// The wavetable voice render measured by spectrum on wavetables built by the wave library: saw
// frames keep their aliasing far below the fundamental from note 36 to 108 with and without
// host oversampling, the tone amount removes the harmonics above its predicted corner, hard
// sync plays at the master's fundamental, phase offset by a sine gives Bessel sidebands, and
// the phase-rate input sets the pitch.
#include "modules/vawavetable/WavetableRender.h"
#include "modules/vawavetable/tests/WavetableTestSupport.h"

#include "dsp/DspTables.h"
#include "waves/BandTableSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

namespace
{
using namespace wttest;

constexpr int32_t kBlock = 64;

struct SPlay
{
    double rate = 48000.0;
    double frequency = 440.0;
    float tone = 1.0f;
    float oversamplingOffset = 0.0f;
    int32_t masterIncrement = 0;
    // Fills the first input of frame i (absolute frame index) on both channels.
    std::function<void(int64_t, float*)> firstInput;
};

// Renders frames of the left channel of one voice (gain 1, centre pan) that starts at its
// target increment, so no glide colours the measure.
template <EWavetablePhaseDriver D, EWavetableReadPosition R>
std::vector<float> Play(const CVelmoraWavetable& table, const SPlay& p, int32_t frames)
{
    CBandTableReadScope scope;
    const std::vector<const float*> list = FrameList(table);
    SUnisonRenderState s{};
    s.ResetVoice(0);
    s.phase[0] = s.syncPhase[0] = 0;
    const float ratio = static_cast<float>(p.frequency * 2048.0 / p.rate);
    s.previousIncrement[0] = D == kWavetableRatePhase ? static_cast<int32_t>(ratio * 32768.0f)
                                                      : static_cast<int32_t>(ratio * 65536.0f);
    s.previousLevel[0] = 1.0f;
    SWavetableVoiceInput in;
    in.frameTables = list.data();
    in.frameCount = table.GetFrameCount();
    in.tone = p.tone;
    in.ratio = ratio;
    in.oversamplingOffset = p.oversamplingOffset;
    in.gain = 1.0f;
    in.pan = 0.5f;
    in.frames = kBlock;
    in.inverseFrames = 1.0f / kBlock;
    in.masterIncrement = p.masterIncrement;
    std::vector<float> out(2 * kBlock), first(2 * kBlock), left;
    in.firstInput = first.data();
    // One block to settle the band and frame positions, then the measured frames.
    const int32_t blocks = frames / kBlock + 1;
    for (int32_t b = 0; b < blocks; ++b)
    {
        if (p.firstInput)
            for (int32_t i = 0; i < kBlock; ++i)
                p.firstInput(static_cast<int64_t>(b) * kBlock + i, &first[2 * i]);
        RenderWavetableVoice<D, R, false>(in, s, 0, out.data());
        if (b > 0)
            for (int32_t i = 0; i < kBlock; ++i)
                left.push_back(2.0f * out[2 * i]);
    }
    left.resize(static_cast<size_t>(frames));
    return left;
}

double Db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

class WavetableSpectrumTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { BuildStaticTables(); }
    void SetUp() override { SetWaveTableManager(&library); }
    void TearDown() override { SetWaveTableManager(nullptr); }
    CWaveTableManager library;
};
} // namespace

TEST_F(WavetableSpectrumTest, SawFramesKeepAliasingSixtyDecibelsBelowTheFundamental)
{
    Wavetable saw = MakeWavetable(library, {Saw(), Saw()});
    ASSERT_EQ(2, saw->GetFrameCount());
    const struct
    {
        double rate;
        float offset;
        const char* name;
    } rates[] = {{48000.0, 0.0f, "1x"}, {96000.0, 1.0f / 9.0f, "2x"}};
    constexpr int32_t kFrames = 16384;
    double worstPeak = -300.0, worstTotal = -300.0;
    for (const auto& r : rates)
        for (int note = 36; note <= 108; note += 3)
        {
            SPlay p;
            p.rate = r.rate;
            p.frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            p.oversamplingOffset = r.offset;
            const std::vector<float> x = Play<kWavetableFreePhase, kWavetablePlainRead>(*saw, p, kFrames);
            const std::vector<double> power = PowerSpectrum(x);
            // The host band: below the host rate's Nyquist frequency.
            const double top = 24000.0;
            const double binHz = r.rate / kFrames;
            double harmonic = 0.0, alias = 0.0, fundamental = 0.0, aliasPeak = 0.0;
            for (size_t k = 1; k < power.size(); ++k)
            {
                const double f = static_cast<double>(k) * binHz;
                if (f >= top)
                    break;
                const double h = f / p.frequency;
                const bool onHarmonic = std::fabs(h - std::round(h)) * p.frequency <= 6.0 * binHz && std::round(h) >= 1;
                if (onHarmonic)
                    harmonic += power[k];
                else if (f > 12.0 * binHz)
                {
                    alias += power[k];
                    aliasPeak = std::max(aliasPeak, power[k]);
                }
                if (std::fabs(f - p.frequency) <= 6.0 * binHz)
                    fundamental += power[k];
            }
            ASSERT_GT(harmonic, 0.0);
            // The strongest aliased component; all of them together (the table read's 8-bit
            // interpolation fraction adds a little broadband error) stay 50 dB down.
            EXPECT_LT(Db(aliasPeak / PeakNear(power, p.frequency, r.rate)), -60.0) << r.name << " note " << note;
            EXPECT_LT(Db(alias / fundamental), -50.0) << r.name << " note " << note;
            worstPeak = std::max(worstPeak, Db(aliasPeak / PeakNear(power, p.frequency, r.rate)));
            worstTotal = std::max(worstTotal, Db(alias / fundamental));
        }
    RecordProperty("worstAliasPeakDb", std::to_string(worstPeak));
    RecordProperty("worstAliasTotalDb", std::to_string(worstTotal));
    std::printf("aliasing: strongest component %.1f dB, all together %.1f dB below the fundamental\n", -worstPeak, -worstTotal);
}

TEST_F(WavetableSpectrumTest, ToneAmountRemovesTheHarmonicsAboveItsPredictedCorner)
{
    Wavetable saw = MakeWavetable(library, {Saw()});
    const double f0 = 440.0 * std::pow(2.0, (48 - 69) / 12.0);
    SPlay full;
    full.frequency = f0;
    const std::vector<float> reference = Play<kWavetableFreePhase, kWavetablePlainRead>(*saw, full, 48000);
    for (float tone : {0.35f, 0.5f, 0.7f})
    {
        SPlay p = full;
        p.tone = tone;
        const std::vector<float> x = Play<kWavetableFreePhase, kWavetablePlainRead>(*saw, p, 48000);
        // The band sits 36 (1 - tone) levels of 3 semitones above the pitch's own: the
        // corner falls 9 (1 - tone) octaves below the Nyquist frequency.
        const double corner = 24000.0 * std::pow(2.0, -9.0 * (1.0 - tone));
        for (int h = 1; h * f0 < 20000.0; ++h)
        {
            const double f = h * f0;
            const double kept = Level(x, f, 48000.0), whole = Level(reference, f, 48000.0);
            if (f < 0.4 * corner)
            {
                EXPECT_NEAR(20.0 * std::log10(kept / whole), 0.0, 1.0) << "tone " << tone << " harmonic " << h;
            }
            else if (f > 1.3 * corner)
            {
                EXPECT_LT(20.0 * std::log10(kept / whole), -40.0) << "tone " << tone << " harmonic " << h;
            }
        }
    }
}

TEST_F(WavetableSpectrumTest, HardSyncPlaysAtTheMastersFundamental)
{
    Wavetable saw = MakeWavetable(library, {Saw()});
    const struct
    {
        double master, slave;
    } cases[] = {{220.0, 370.0}, {220.0, 913.0}, {131.0, 555.5}};
    for (const auto& c : cases)
    {
        SPlay p;
        p.frequency = c.slave;
        p.masterIncrement = static_cast<int32_t>(static_cast<float>(c.master * 2048.0 / 48000.0) * 65536.0f);
        const std::vector<float> x = Play<kWavetableSyncPhase, kWavetablePlainRead>(*saw, p, 16384);
        const std::vector<double> power = PowerSpectrum(x);
        const double binHz = 48000.0 / 16384.0;
        double onMaster = 0.0, total = 0.0;
        for (size_t k = 3; k < power.size(); ++k)
        {
            const double h = static_cast<double>(k) * binHz / c.master;
            total += power[k];
            if (std::fabs(h - std::round(h)) * c.master <= 6.0 * binHz)
                onMaster += power[k];
        }
        EXPECT_GT(onMaster / total, 0.999) << c.master << " " << c.slave;
        EXPECT_GT(PeakNear(power, c.master, 48000.0), 1e-3 * PeakNear(power, c.slave, 48000.0, 0) + 1e-12);
        // Without a master's restart the slave plays its own pitch.
        EXPECT_GT(Level(x, c.master, 48000.0), 0.01) << c.master;
    }
}

TEST_F(WavetableSpectrumTest, PhaseOffsetBySineGivesBesselSidebands)
{
    Wavetable sine = MakeWavetable(library, {Sine(1)});
    const double carrier = 1000.0, modulator = 100.0;
    for (double beta : {0.8, 1.5, 2.4})
    {
        // Both channels m sin: the read moves (2 m sin) / 2 cycles, a phase deviation of 2 pi m.
        const float m = static_cast<float>(beta / (2.0 * kPi));
        SPlay p;
        p.frequency = carrier;
        p.firstInput = [m, modulator](int64_t i, float* lr) {
            lr[0] = lr[1] = m * static_cast<float>(std::sin(2.0 * kPi * modulator * static_cast<double>(i) / 48000.0));
        };
        const std::vector<float> x = Play<kWavetableFreePhase, kWavetableOffsetRead>(*sine, p, 48000);
        for (int n = -6; n <= 6; ++n)
        {
            const double expected = std::fabs(std::cyl_bessel_j(std::abs(n), beta));
            if (20.0 * std::log10(expected) < -40.0)
                continue;
            const double measured = Level(x, carrier + n * modulator, 48000.0);
            EXPECT_NEAR(20.0 * std::log10(measured / expected), 0.0, 0.5) << "beta " << beta << " n " << n;
        }
    }
}

TEST_F(WavetableSpectrumTest, PhaseRateInputSetsThePitch)
{
    Wavetable sine = MakeWavetable(library, {Sine(1)});
    const struct
    {
        float left, right;
        double expected;
    } cases[] = {{1.0f, 1.0f, 500.0}, {1.0f, 0.0f, 250.0}, {0.0f, 1.0f, 250.0}, {2.0f, 2.0f, 1000.0},
                 {-1.0f, -1.0f, 500.0}};
    for (const auto& c : cases)
    {
        SPlay p;
        p.frequency = 500.0;
        p.firstInput = [c](int64_t, float* lr) {
            lr[0] = c.left;
            lr[1] = c.right;
        };
        const std::vector<float> x = Play<kWavetableRatePhase, kWavetablePlainRead>(*sine, p, 48000);
        EXPECT_NEAR(Level(x, c.expected, 48000.0), 1.0, 0.02) << c.left << " " << c.right;
        for (double other : {250.0, 500.0, 1000.0})
        {
            if (other != c.expected)
            {
                EXPECT_LT(Level(x, other, 48000.0), 0.01) << c.left << " " << c.right << " at " << other;
            }
        }
    }
}
