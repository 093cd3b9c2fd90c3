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
