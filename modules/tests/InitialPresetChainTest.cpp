// The initial preset's sound path at module level: "ob1" into "fs1", the envelope "ae1" on the
// voice volume and "ae2" on the cutoff through the preset's own routings, A4 for one second at
// 48 kHz, then the release.
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/StateVariableFilter.h"
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "presettree/tests/TreeFixture.h"
#include "modules/tests/RenderA4.h"

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Module classes with the voice's modulation table attached, as the voice does.
template <class T>
class CWithValues : public T
{
public:
    using T::T;
    // The qualified this-> is needed because T is a dependent base, so a bare m_modulationValues
    // would not be looked up there. Only the pointer is stored, so the table has to outlive the
    // rendering.
    void AttachValues(SModulationValues* values) { this->m_modulationValues = values; }
};

class InitialPresetChainTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        std::vector<float> saw(2048);
        // A falling ramp from 1.0 at i = 0 through 0.0 at i = 1024 to about -0.999 at i = 2047.
        // The jump back up at the wrap is its one upward zero crossing per period, the kind of
        // crossing Frequency counts.
        for (int i = 0; i < 2048; ++i)
            saw[size_t(i)] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
        waveform = std::make_unique<CSingleCycleWaveform>(&library, saw.data());
        waveform->AddReference();
        oscNode = dynamic_cast<CBasicOscillatorChunkInstance*>(Layer()->GetModules()->FindModule("ob1")->GetNode());
        filterNode =
            dynamic_cast<CStateVariableFilterChunkInstance*>(Layer()->GetModules()->FindModule("fs1")->GetNode());
        ampNode = dynamic_cast<CADSREnvelopeChunkInstance*>(Layer()->GetSources()->FindChild("ae1"));
        cutoffNode = dynamic_cast<CADSREnvelopeChunkInstance*>(Layer()->GetSources()->FindChild("ae2"));
        // A cast to the wrong type yields null and stops here. A fatal failure in SetUp skips the
        // test body, but TearDown still runs.
        ASSERT_TRUE(oscNode && filterNode && ampNode && cutoffNode);
        static_cast<CWaveformParameter*>(oscNode->GetParameter(CBasicOscillatorChunkInstance::kWaveform))
            ->SetResource(waveform.get());
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        // Each slot gets a readable target, so a source that no generator drives contributes zero
        // instead of a null read. The test body then redirects the two envelope slots.
        for (float*& v : values.values)
            v = &zero;
    }
    void TearDown() override
    {
        if (waveform)
            waveform->Release();
        instance.reset();
        treetest::TreeTest::TearDown();
    }

    // Declared before the waveform, which is constructed with a pointer to it, so that it is
    // destroyed after the waveform.
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> waveform;
    CBasicOscillatorChunkInstance* oscNode = nullptr;
    CStateVariableFilterChunkInstance* filterNode = nullptr;
    CADSREnvelopeChunkInstance* ampNode = nullptr;
    CADSREnvelopeChunkInstance* cutoffNode = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    SModulationValues values;
    float zero = 0.0f;
};

// Measures pitch from upward zero crossings: n crossings span n - 1 whole periods. At 48 kHz, 330
// crossings spread over 35891 samples give 329 * 48000 / 35891, about 440.0 Hz. Fewer than two
// crossings return 0, which also avoids dividing by zero.
double Frequency(const std::vector<float>& x, int rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    return count > 1 ? (count - 1) * static_cast<double>(rate) / (last - first) : 0.0;
}

TEST_F(InitialPresetChainTest, PlaysA4WithEnvelopeShapeAndReturnsToSilence)
{
    CWithValues<CADSREnvelopeGenerator> amp(ampNode, kRate, nullptr, instance.get(), nullptr, nullptr);
    CWithValues<CADSREnvelopeGenerator> cut(cutoffNode, kRate, nullptr, instance.get(), nullptr, nullptr);
    CWithValues<CBasicOscillator> osc(oscNode, kRate, nullptr, instance.get(), nullptr, nullptr);
    CWithValues<CStateVariableFilter> filter(filterNode, kRate, nullptr, instance.get(), nullptr, nullptr);
    // The table holds pointers, so the slots stay bound to the generators' own values and need no
    // refresh between blocks.
    values.values[ampNode->GetSourceIndex()] = amp.GetValuePointer();
    values.values[cutoffNode->GetSourceIndex()] = cut.GetValuePointer();
    amp.AttachValues(&values);
    cut.AttachValues(&values);
    osc.AttachValues(&values);
    filter.AttachValues(&values);
    std::vector<float> oscOut(2 * kBlock), filterOut(2 * kBlock);
    osc.SetOutputBuffer(oscOut.data(), false);
    // The filter reads the very buffer the oscillator writes, so the oscillator has to render
    // first in each block.
    filter.SetInputBuffer(oscOut.data(), 0);
    filter.SetOutputBuffer(filterOut.data(), false);
    filter.SetBlockLength(kBlock);
    CModulateableParameter* volume = Mod("L1.vovl");
    ASSERT_NE(nullptr, volume);

    amp.NoteOn(69, 100);
    cut.NoteOn(69, 100);
    osc.NoteOn(69, 100);
    filter.NoteOn(69, 100);
    std::vector<float> left;
    std::vector<float> gains;
    // Negative means no block has been rendered yet; the first block then uses its own gain flat
    // instead of ramping.
    float previousGain = -1.0f;
    // Renders one block in dependency order: envelopes, then the parameters they modulate, then
    // oscillator and filter. The volume is applied here by hand, since no voice is present to do
    // it.
    auto block = [&]() {
        amp.RenderBlock();
        cut.RenderBlock();
        osc.UpdateParameters();
        filter.UpdateParameters();
        osc.RunRenderCallback(false);
        filter.RunRenderCallback(false);
        const float g = volume->GetModulatedValue(values.values);
        const float g0 = previousGain < 0.0f ? g : previousGain;
        for (int f = 0; f < kBlock; ++f)
            left.push_back((g0 + (g - g0) * static_cast<float>(f) / kBlock) * filterOut[size_t(2 * f)]);
        previousGain = g;
        gains.push_back(g);
    };
    const int second = kRate / kBlock;
    for (int b = 0; b < second; ++b)
        block();
    amp.NoteOff(0);
    cut.NoteOff(0);
    osc.NoteOff(0);
    filter.NoteOff(0);
    int releaseBlocks = 0;
    // The limit of 15000 blocks, ten seconds, turns an envelope that never goes idle into a failed
    // check below instead of an endless loop.
    while (!amp.IsIdle() && releaseBlocks < 10 * second)
    {
        block();
        ++releaseBlocks;
    }
    for (int b = 0; b < 10; ++b)
        block();

    for (float v : left)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
    }
    // Fundamental at 440 Hz over the held part.
    const std::vector<float> held(left.begin() + kRate / 4, left.begin() + kRate);
    EXPECT_NEAR(440.0, Frequency(held, kRate), 2.0);
    // The attack rises from silence, the release falls back to it.
    EXPECT_EQ(0.0f, gains.front());
    EXPECT_GT(gains[size_t(second - 1)], 0.1f);
    EXPECT_TRUE(amp.IsIdle());
    EXPECT_GT(releaseBlocks, 1);
    // gains[1500] is the first release block, so the comparison starts with 1501 against 1500. The
    // small margin allows for float rounding.
    for (int b = 1; b < releaseBlocks; ++b)
        EXPECT_LE(gains[size_t(second + b)], gains[size_t(second + b - 1)] + 1e-6f);
    float tail = 0.0f;
    for (size_t i = left.size() - 10 * kBlock; i < left.size(); ++i)
        tail = std::max(tail, std::fabs(left[i]));
    // Exact zero is expected over the ten blocks after idle. The first of them still ramps from
    // the previous gain, so a release stopping short of zero would show up here.
    EXPECT_EQ(0.0f, tail);
    float peak = 0.0f;
    for (float v : held)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);
}
}  // namespace

namespace
{
// The same preset inside a synth instance: the layer's voices build the modules and generators
// from the tree. The note sounds while held and the voice ends in silence after its release.
TEST(InitialPresetInstance, NoteSoundsAndEndsInSilenceAfterRelease)
{
    FreeParameterMetadata();
    ASSERT_TRUE(LoadParameterMetadata(treetest::InstalledMetadata().c_str(), nullptr, "Velmora3"));
    BuildStaticTables();
    constexpr int kRate = 48000, kHost = 256;
    CWaveTableManager library;
    std::vector<float> saw(2048);
    for (int i = 0; i < 2048; ++i)
        saw[size_t(i)] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
    CSingleCycleWaveform waveform(&library, saw.data());
    waveform.AddReference();
    {
        // The inner scope destroys the synth, whose oscillator node was given the waveform, before
        // the waveform is released.
        CMidiSynthPlugin synth(nullptr, kRate, 0);
        ASSERT_NE(nullptr, synth.GetRoot());
        auto* osc = dynamic_cast<CBasicOscillatorChunkInstance*>(
            synth.GetRoot()->GetLayerNode(0)->GetModules()->FindModule("ob1")->GetNode());
        ASSERT_NE(nullptr, osc);
        static_cast<CWaveformParameter*>(osc->GetParameter(CBasicOscillatorChunkInstance::kWaveform))
            ->SetResource(&waveform);
        synth.SetBlockSize(kHost, 32);
        synth.StartPlayback(false, false, false);
        // Integer division gives 187 blocks, so the note-off falls at frame 47872, about 997 ms,
        // and 95744 frames are rendered in total.
        const int second = kRate / kHost;
        const std::vector<float> left = rendertest::RenderA4(synth, kHost, 2 * second, second * kHost);
        for (float v : left)
        {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
        }
        // 48 frames make a millisecond at 48 kHz. The latest window ends at frame 91200, inside
        // the rendered length.
        auto rms = [&](int fromMs, int toMs) {
            double sum = 0.0;
            for (int i = fromMs * 48; i < toMs * 48; ++i)
                sum += double(left[size_t(i)]) * left[size_t(i)];
            return std::sqrt(sum / ((toMs - fromMs) * 48));
        };
        EXPECT_GT(rms(100, 900), 0.05);
        // This window opens about 300 ms after the note-off, which leaves the release time to
        // finish.
        EXPECT_LT(rms(1300, 1900), 1e-4);
    }
    waveform.Release();
}
}  // namespace
