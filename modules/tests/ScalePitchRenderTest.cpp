// A tuning scale selected for an instance sets the pitch its voices play: the initial preset's
// sine held on A4 under just intonation, measured by an FFT, at the pitch the scale's table
// gives and not at 440 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/DspTables.h"
#include "dsp/Fft.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/GlobalSettings.h"
#include "presettree/MasterChunkInstance.h"
#include "samples/Scale.h"
#include "engine/tests/EngineTestSupport.h"
#include "modules/tests/RenderA4.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kHost = 256;
constexpr int kFftSize = 32768;

// The strongest partial under a Hann window, refined between its neighbouring bins.
double PeakFrequency(const float* x)
{
    CFFT fft(kFftSize, 0);
    std::vector<float> windowed(kFftSize), spectrum(2 * kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        windowed[size_t(i)] = static_cast<float>((0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize)) * x[i]);
    fft.Forward(windowed.data(), spectrum.data());
    std::vector<double> power(kFftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = double(spectrum[2 * k]) * spectrum[2 * k] + double(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
    size_t peak = 1;
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] > power[peak])
            peak = k;
    const double a = std::log(power[peak - 1] + 1e-30), b = std::log(power[peak] + 1e-30),
                 c = std::log(power[peak + 1] + 1e-30);
    const double d = a - 2.0 * b + c;
    return (double(peak) + (d != 0.0 ? 0.5 * (a - c) / d : 0.0)) * kRate / kFftSize;
}

class ScalePitchRender : public enginetest::EngineFixture
{
};
} // namespace

TEST_F(ScalePitchRender, SelectedScaleSetsThePitchOfTheVoices)
{
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    BuildStaticTables();
    int just = -1;
    for (int i = 0; i < engine->GetScaleCount(); ++i)
        if (std::strcmp(engine->GetScaleName(i), "Just Intonation") == 0)
            just = i;
    ASSERT_GE(just, 0) << "the installed scales hold just intonation";
    struct SCase
    {
        int scaleSetting; // 0: the preset's own (equal temperament here)
        int rootSetting;  // 0: the preset's, else root semitone + 1
    };
    // Root C: A is the just major sixth (5/3), 15.6 cents below 440 Hz; root A: A itself.
    const SCase cases[] = {{0, 0}, {just + 1, 1}, {just + 1, 10}, {just + 1, 6}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "scale setting " << c.scaleSetting << ", root setting " << c.rootSetting);
        engine->SetGlobalSetting(kSettingScale, c.scaleSetting);
        engine->SetGlobalSetting(kSettingScaleRoot, c.rootSetting);
        double expected = 440.0;
        if (c.scaleSetting > 0)
        {
            const int32_t* table = engine->GetScale(c.scaleSetting - 1)->GetPitchTable(48 + c.rootSetting - 1);
            expected = 440.0 * std::pow(2.0, (table[69] - 69 * 128) / 1536.0);
        }
        auto synth = std::make_unique<CMidiSynthPlugin>(engine, kRate, 0);
        synth->SetBlockSize(kHost, 32);
        synth->StartPlayback(false, false, false);
        const std::vector<float> left = rendertest::RenderA4(*synth, kHost, kRate / kHost, -1);
        ASSERT_GE(left.size(), size_t(kFftSize));
        const double measured = PeakFrequency(left.data() + (left.size() - kFftSize));
        EXPECT_NEAR(expected, measured, 0.3);
        if (c.scaleSetting > 0 && c.rootSetting == 1)
        {
            EXPECT_LT(measured, 436.5) << "the just sixth, not the equal-tempered A";
        }
    }
}

namespace
{
// Lengths in samples of the first `count` whole periods after the signal passes `floor`, from
// rising zero crossings (interpolated).
std::vector<double> FirstPeriods(const std::vector<float>& x, float floor, int count)
{
    size_t i = 0;
    while (i < x.size() && std::fabs(x[i]) < floor)
        ++i;
    std::vector<double> crossings, periods;
    for (++i; i < x.size() && int(periods.size()) < count; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
            if (crossings.size() > 1)
                periods.push_back(crossings.back() - crossings[crossings.size() - 2]);
        }
    return periods;
}

// E4 held for a tenth of a second and released, then a second to die away.
void PlayE4(CMidiSynthPlugin& synth)
{
    std::vector<float> l(kHost), r(kHost);
    SMidiEvent on{}, off{};
    on.status = 0x90, on.data1 = 64, on.data2 = 100;
    off.status = 0x80, off.data1 = 64;
    for (int b = 0; b < kRate / kHost; ++b)
    {
        SMidiEvent* e = b == 0 ? &on : (b == 20 ? &off : nullptr);
        EXPECT_TRUE(synth.ProcessBlock(e, e ? 1 : 0, nullptr, nullptr, l.data(), r.data(), kHost));
    }
}
} // namespace

// The Master's tune reaches the pitch of every voice: step 64 is in tune, each step away from it
// 1/128 semitone.
TEST_F(ScalePitchRender, MasterTuneOffsetsThePitch)
{
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    BuildStaticTables();
    for (int step : {64, 127, 0, 96})
    {
        SCOPED_TRACE(step);
        auto synth = std::make_unique<CMidiSynthPlugin>(engine, kRate, 0);
        CParameter* tune = synth->GetRoot()->FindParameter("mtun");
        ASSERT_NE(nullptr, tune);
        tune->SetIntValue(step);
        synth->SetBlockSize(kHost, 32);
        synth->StartPlayback(false, false, false);
        const std::vector<float> left = rendertest::RenderA4(*synth, kHost, kRate / kHost, -1);
        ASSERT_GE(left.size(), size_t(kFftSize));
        const double expected = 440.0 * std::pow(2.0, (step - 64) / 128.0 / 12.0);
        EXPECT_NEAR(expected, PeakFrequency(left.data() + (left.size() - kFftSize)), 0.3);
    }
}

// The initial preset lets every note glide (glide type on, time 0): a note glides from the one
// before it, but the first note after a start or a load has none before it and starts in tune.
TEST_F(ScalePitchRender, FirstNoteAfterAStartOrALoadDoesNotGlide)
{
    CMidiSynthEngine* engine = StartEngine(kRate);
    ASSERT_NE(nullptr, engine);
    BuildStaticTables();
    const double period = double(kRate) / 440.0;
    enum EBefore
    {
        kStart,
        kRestart,
        kLoad,
        kEarlierNote
    };
    for (EBefore before : {kStart, kRestart, kLoad, kEarlierNote})
    {
        SCOPED_TRACE(before);
        auto synth = std::make_unique<CMidiSynthPlugin>(engine, kRate, 0);
        synth->SetBlockSize(kHost, 32);
        synth->StartPlayback(false, false, false);
        if (before == kRestart || before == kLoad)
        {
            // Played and released first, then started again or loaded.
            PlayE4(*synth);
            synth->StopPlayback();
            if (before == kLoad)
            {
                void* data = nullptr;
                int size = 0;
                ASSERT_TRUE(synth->GetStateChunk(&data, &size));
                const std::vector<uint8_t> state(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
                ASSERT_EQ(0, synth->LoadPresetFromHostChunk(state.data(), int(state.size())));
            }
            synth->StartPlayback(false, false, false);
        }
        if (before == kEarlierNote)
            PlayE4(*synth);
        const std::vector<double> periods = FirstPeriods(rendertest::RenderA4(*synth, kHost, 16, -1), 1e-4f, 6);
        ASSERT_EQ(6u, periods.size());
        if (before == kEarlierNote)
        {
            EXPECT_GT(periods[0], period * 1.02) << "glides up from E4";
            continue;
        }
        // A glide from E4 makes the first period some 20 samples long; the onset itself moves the
        // first crossing by a sample at most.
        for (double p : periods)
            EXPECT_NEAR(period, p, 1.5) << ::testing::PrintToString(periods);
    }
}
