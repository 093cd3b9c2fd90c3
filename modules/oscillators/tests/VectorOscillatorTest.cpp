// The vector oscillator on an "ov1" node of the initial preset's layer: the four sources' levels
// measured by a windowed DFT against the weight table at the corners and the centre in both
// modes, the position read through its modulated value, start phases (masked at a start of 1),
// source changes while a note sounds, sample-map sources through their players, and the factory.
#include "modules/oscillators/VectorOscillator.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/tests/TreeFixture.h"
#include "testsupport/WindowedSpectrum.h"

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "samples/SampleData.h"
#include "samples/Scale.h"
#include "samples/SfzFile.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using V = CVectorOscillatorChunkInstance;

// Amplitude of the sine near f (Hz) in x: the energy of the window's main lobe around f, read
// from a direct DFT at whole-bin steps, over the window's energy.
double SineAmplitude(const std::vector<float>& x, double rate, double f)
{
    const size_t n = x.size();
    std::vector<double> w(n);
    double windowEnergy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        w[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        windowEnergy += w[i] * w[i];
    }
    const double bin = rate / static_cast<double>(n);
    double lobe = 0.0;
    for (int k = -6; k <= 6; ++k)
    {
        const double omega = 2.0 * M_PI * (f + k * bin) / rate;
        std::complex<double> sum(0.0, 0.0);
        const std::complex<double> step = std::polar(1.0, -omega);
        std::complex<double> rot(1.0, 0.0);
        for (size_t i = 0; i < n; ++i, rot *= step)
            sum += static_cast<double>(x[i]) * w[i] * rot;
        lobe += std::norm(sum);
    }
    return 2.0 * std::sqrt(lobe / (static_cast<double>(n) * windowEnergy));
}

class VectorOscillatorTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        node = dynamic_cast<V*>(Layer()->GetModules()->AddNewItem(CT_VECTOR_OSCILLATOR, -1, false, true));
        ASSERT_NE(nullptr, node);
        preset->ApplyPendingChanges();
        out.assign(2 * kBlock, 0.0f);
        std::vector<float> cycle(2048);
        for (int i = 0; i < 2048; ++i)
            cycle[size_t(i)] = static_cast<float>(std::sin(2.0 * M_PI * i / 2048.0));
        sine = new CSingleCycleWaveform(&library, cycle.data());
        sine->AddReference();
        // Four full-band sines at ratios 1 to 4, full volume.
        for (int j = 0; j < 4; ++j)
        {
            SetStep(V::kSourceWaveType + j, 6);
            node->GetWaveformParameter(j)->SetResource(sine);
            SetStep(V::kRatio + j, j + 1);
            SetUnit(V::kSourceTone + j, 1.0f);
        }
        SetUnit(CBaseOscillatorChunkInstance::kVolume, 1.0f);
    }
    void TearDown() override
    {
        osc.reset();
        if (auto* current = dynamic_cast<V*>(Layer()->GetModules()->FindModule("ov1")))
            for (int i = 0; i < V::kSourceCount; ++i)
                current->GetWaveformParameter(i)->SetResource(nullptr);
        sine->Release();
        delete sine;
        treetest::TreeTest::TearDown();
    }
    // Noise colours need the instance's filter tables.
    void Make(CMidiSynthPlugin* instance = nullptr, CMidiSynthEngine* engine = nullptr)
    {
        osc = std::make_unique<CVectorOscillator>(node, kRate, engine, instance, nullptr, nullptr);
        osc->SetOutputBuffer(out.data(), false);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    void Position(bool pairs, float x, float y)
    {
        SetStep(V::kVectorMode, pairs ? 1 : 0);
        SetUnit(V::kPositionXVector, x);
        SetUnit(V::kPositionYVector, y);
    }
    // The left channel of `frames` frames after `skip` blocks.
    std::vector<float> Play(size_t frames, int skip)
    {
        for (int b = 0; b < skip; ++b)
        {
            osc->UpdateParameters();
            osc->RunRenderCallback(false);
        }
        std::vector<float> left;
        while (left.size() < frames)
        {
            osc->UpdateParameters();
            osc->RunRenderCallback(false);
            for (int f = 0; f < kBlock; ++f)
                left.push_back(out[size_t(2 * f)]);
        }
        left.resize(frames);
        return left;
    }

    V* node = nullptr;
    CWaveTableManager library;
    CSingleCycleWaveform* sine = nullptr;
    std::unique_ptr<CVectorOscillator> osc;
    std::vector<float> out;
};

TEST_F(VectorOscillatorTest, SourceLevelsFollowTheWeightTableAtCornersAndCentre)
{
    const struct
    {
        bool pairs;
        float x, y;
        double w[4];
    } cases[] = {
        {false, 0.0f, 0.0f, {0, 0, 0, 1}},     {false, 1.0f, 0.0f, {0, 0, 1, 0}},
        {false, 1.0f, 1.0f, {0, 1, 0, 0}},     {false, 0.0f, 1.0f, {1, 0, 0, 0}},
        {false, 0.5f, 0.5f, {0.25, 0.25, 0.25, 0.25}},
        {true, 0.0f, 0.0f, {1, 0, 1, 0}},      {true, 1.0f, 0.0f, {0, 1, 1, 0}},
        {true, 1.0f, 1.0f, {0, 1, 0, 1}},      {true, 0.0f, 1.0f, {1, 0, 0, 1}},
        {true, 0.5f, 0.5f, {0.5, 0.5, 0.5, 0.5}},
    };
    constexpr size_t kFrames = 1 << 14;
    const double f0 = 220.0;
    for (const auto& c : cases)
    {
        Position(c.pairs, c.x, c.y);
        Make();
        osc->NoteOn(57, 100);
        const std::vector<float> left = Play(kFrames, 4);
        for (int j = 0; j < 4; ++j)
        {
            // Left gain of a centred pan is one half.
            const double expected = 0.5 * c.w[j];
            const double got = SineAmplitude(left, kRate, f0 * (j + 1));
            if (expected == 0.0)
                EXPECT_LT(got, 1e-4) << (c.pairs ? "pairs " : "corners ") << c.x << "," << c.y << " source " << j;
            else
                EXPECT_NEAR(20.0 * std::log10(got / expected), 0.0, 0.05)
                    << (c.pairs ? "pairs " : "corners ") << c.x << "," << c.y << " source " << j;
        }
    }
}

TEST_F(VectorOscillatorTest, PositionSetsTheWeightsAndPerSourceLevelsDoNot)
{
    // The level parameters shape only the editor's preview.
    for (int j = 0; j < 4; ++j)
        SetUnit(V::kSourceLevel + j, 0.1f * float(j));
    Position(false, 0.25f, 0.75f);
    Make();
    osc->NoteOn(57, 100);
    const double w[4] = {0.75 * 0.75, 0.25 * 0.75, 0.25 * 0.25, 0.75 * 0.25};
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(w[j], osc->GetVoiceLevel(j), 1e-3) << j;
    // Out of range positions read as the nearest edge.
    node->GetVectorXParameter()->SetPendingValue(-500);
    node->GetVectorXParameter()->ApplyPendingValue();
    EXPECT_NEAR(0.0f, osc->GetVoiceLevel(1), 1e-6f);
    EXPECT_NEAR(0.75f, osc->GetVoiceLevel(0), 1e-3f);
}

TEST_F(VectorOscillatorTest, StartPhasesFollowShapeRandomPhaseAndWrapAtOne)
{
    const struct
    {
        int shape;
        float p;
        int32_t phase;
    } cases[] = {{0, 0.0f, 0}, {0, 0.25f, 1 << 25}, {1, 0.5f, 1 << 26}, {0, 1.0f, 0}, {5, 0.5f, 0}};
    for (const auto& c : cases)
    {
        for (int j = 0; j < 4; ++j)
        {
            SetStep(V::kSourceShapeType + j, c.shape);
            SetUnit(V::kSourcePhase + j, c.p);
        }
        Make();
        osc->NoteOn(60, 100);
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(c.phase, osc->GetRenderState().phase[j]) << c.shape << " " << c.p;
            EXPECT_EQ(c.phase, osc->GetRenderState().syncPhase[j]) << c.shape << " " << c.p;
        }
    }
    // A start of 1 is the same cycle start as 0: the two render the same samples.
    std::vector<std::vector<float>> runs;
    for (float p : {0.0f, 1.0f})
    {
        for (int j = 0; j < 4; ++j)
        {
            SetStep(V::kSourceShapeType + j, 0);
            SetUnit(V::kSourcePhase + j, p);
        }
        Make();
        osc->NoteOn(60, 100);
        runs.push_back(Play(1024, 0));
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Random phase at its top steps: every source starts somewhere in the cycle.
    SetStep(CBaseOscillatorChunkInstance::kRandomPhase, 127);
    Make();
    osc->NoteOn(60, 100);
    int nonZero = 0;
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_GE(osc->GetRenderState().phase[j], 0);
        EXPECT_LT(osc->GetRenderState().phase[j], 1 << 27);
        nonZero += osc->GetRenderState().phase[j] != 0;
    }
    EXPECT_GT(nonZero, 0);
}

TEST_F(VectorOscillatorTest, ChangingOneSourceWhileANoteSoundsLeavesTheOthers)
{
    SetStep(V::kSourceWaveType + 1, 3);
    CMidiSynthPlugin instance(nullptr, kRate, 0);
    Make(&instance);
    osc->NoteOn(57, 100);
    Play(256, 0);
    SetStep(V::kSourceWaveType + 1, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(1)->SetIntValue(0);
    osc->UpdateParameters();
    const int16_t expected[4] = {6, CBasicOscillator::kSourceNoise, 6, 6};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(expected[j], osc->GetSourceKind(j)) << j;
    EXPECT_EQ(sine, osc->GetWaveform(0));
    EXPECT_EQ(sine, osc->GetWaveform(3));
    // Position on source 2 alone: white noise now, and no line at its old 440 Hz.
    Position(false, 1.0f, 1.0f);
    const std::vector<float> left = Play(1 << 14, 4);
    double energy = 0.0;
    for (float v : left)
        energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
    EXPECT_LT(SineAmplitude(left, kRate, 440.0), 0.05);
    osc->NoteOff(0);
    EXPECT_EQ(uint32_t(kNoteReleased), osc->GetNoteState());
}

// Ratio index 0 is ratio 0: that source's phase stands still while the others run.
TEST_F(VectorOscillatorTest, RatioIndexZeroStopsItsSourcesPhase)
{
    SetStep(V::kRatio + 1, 0);
    Make();
    osc->NoteOn(57, 100);
    const int32_t before[4] = {osc->GetRenderState().phase[0], osc->GetRenderState().phase[1],
                               osc->GetRenderState().phase[2], osc->GetRenderState().phase[3]};
    Play(1024, 0);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(j == 1, osc->GetRenderState().phase[j] == before[j]) << j;
}

// Source 3 plays a map of one 441 Hz sine sample (keycenter 60) at ratio 2, panned hard left.
TEST_F(VectorOscillatorTest, AMapSourcePlaysAtItsRatioAndPanAndFollowsItsMap)
{
    // Declared before the maps, so it outlives their hold on it.
    auto owned = std::make_unique<CSampleData>(&library, 44100);
    CSampleData* sample = owned.get();
    sample->AddReference();
    for (int i = 0; i < 44100; ++i)
        sample->GetSamples()[i] = static_cast<float>(std::sin(2.0 * M_PI * i / 100.0));
    CSfzFile map(&library, sample, 60), other(&library, sample, 48);
    SetStep(V::kSourceWaveType + 2, CBasicOscillator::kSourceSampleMap);
    node->GetWaveformParameter(2)->SetResource(&map);
    SetStep(V::kRatio + 2, 2);
    SetUnit(V::kSourcePan + 2, 0.0f);
    Position(false, 1.0f, 0.0f);
    CMidiSynthPlugin instance(nullptr, kRate, 0);
    Make(&instance);
    osc->NoteOn(60, 127);
    CSamplePlayer* player = osc->SamplePlayers[2];
    ASSERT_NE(nullptr, player);
    EXPECT_EQ(&map, player->GetMap());
    EXPECT_EQ(60, player->GetKey());
    ASSERT_GT(player->GetRegionCount(), 0);
    // The other sources' players stay unused.
    EXPECT_EQ(nullptr, osc->SamplePlayers[0]->GetMap());
    std::vector<float> left, right;
    for (int b = 0; b < 512; ++b)
    {
        osc->UpdateParameters();
        osc->RunRenderCallback(false);
        if (b < 4)
            continue;
        for (int f = 0; f < kBlock; ++f)
        {
            left.push_back(out[size_t(2 * f)]);
            right.push_back(out[size_t(2 * f + 1)]);
        }
    }
    left.resize(1 << 14);
    right.resize(1 << 14);
    const double line = SineAmplitude(left, kRate, 882.0);
    EXPECT_GT(line, 0.1);
    EXPECT_LT(SineAmplitude(left, kRate, 441.0), 0.01 * line);
    EXPECT_LT(SineAmplitude(right, kRate, 882.0), 1e-4);
    // A new map while the note holds: the player takes it; the note keeps its key.
    node->GetWaveformParameter(2)->SetResource(&other);
    osc->UpdateParameters();
    EXPECT_EQ(&other, player->GetMap());
    EXPECT_EQ(60, player->GetKey());
    // Only map sources hear the note-off.
    osc->NoteOff(0);
    EXPECT_EQ(1, player->GetReleased());
    EXPECT_EQ(0, osc->SamplePlayers[0]->GetReleased());
    // A wave source turned into a map starts the held note in it.
    SetStep(V::kSourceWaveType + 0, CBasicOscillator::kSourceSampleMap);
    node->GetWaveformParameter(0)->SetResource(&map);
    osc->UpdateParameters();
    EXPECT_EQ(&map, osc->SamplePlayers[0]->GetMap());
    EXPECT_EQ(60, osc->SamplePlayers[0]->GetKey());
    osc.reset();
    for (int j = 0; j < 4; ++j)
        node->GetWaveformParameter(j)->SetResource(nullptr);
    sample->Release();
}

// The strongest line of x under a Blackman-Harris window, refined between its neighbouring bins.
double PeakFrequency(const std::vector<float>& x, double rate)
{
    const std::vector<std::complex<double>> a = testsupport::WindowedTransform(x);
    std::vector<double> m(x.size() / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = std::log(std::abs(a[i]) + 1e-30);
    size_t k = 1;
    for (size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] > m[k])
            k = i;
    const double d = 0.5 * (m[k - 1] - m[k + 1]) / (m[k - 1] - 2 * m[k] + m[k + 1]);
    return (static_cast<double>(k) + d) * rate / static_cast<double>(x.size());
}

// Source 4 alone (ratio 4) on A3 under the installed scales: "pq" picks the engine's scale by
// number, at note-on and when it changes while the note holds.
TEST_F(VectorOscillatorTest, SourcesFollowTheTuningScaleThatPqSelects)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, kRate, nullptr);
    ASSERT_NE(nullptr, engine);
    int just = -1;
    for (int i = 0; i < engine->GetScaleCount(); ++i)
        if (std::strcmp(engine->GetScaleName(i), "Just Intonation") == 0)
            just = i;
    ASSERT_GE(just, 0) << "the installed scales hold just intonation";
    // Root C: the just sixth A is 15.6 cents below the equal-tempered one.
    const int32_t* table = engine->GetScale(just)->GetPitchTable(48);
    const double justHz = 4.0 * 220.0 * std::pow(2.0, (table[57] - 57 * 128) / 1536.0);
    ASSERT_LT(justHz, 874.0);
    CParameter* scale = node->GetParameter(CBaseOscillatorChunkInstance::kScale);
    auto select = [&](int32_t number) {
        scale->SetPendingValue(number);
        scale->ApplyPendingValue();
        ASSERT_EQ(number, scale->GetValue());
    };
    Position(false, 0.0f, 0.0f);
    CMidiSynthPlugin instance(nullptr, kRate, 0);
    const struct
    {
        int32_t atNoteOn, whileHeld;
        double before, after;
    } cases[] = {{0, 0, 880.0, 880.0}, {just + 1, just + 1, justHz, justHz}, {0, just + 1, 880.0, justHz},
                 {just + 1, 0, justHz, 880.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.atNoteOn << " then " << c.whileHeld);
        select(c.atNoteOn);
        Make(&instance, engine);
        osc->NoteOn(57, 100);
        EXPECT_NEAR(c.before, PeakFrequency(Play(1 << 15, 8), kRate), 0.5);
        select(c.whileHeld);
        EXPECT_NEAR(c.after, PeakFrequency(Play(1 << 15, 8), kRate), 0.5);
    }
    select(0);
    osc.reset();
    engine->Release();
}

TEST_F(VectorOscillatorTest, FactoryMakesAFourSourceVectorModule)
{
    std::unique_ptr<CMIDISynth> module(CreateOscillatorModule(node, kRate, nullptr, nullptr, nullptr, nullptr));
    auto* vector = dynamic_cast<CVectorOscillator*>(module.get());
    ASSERT_NE(nullptr, vector);
    EXPECT_EQ(CBaseOscillator::kKindVector, vector->GetOscillatorKind());
    EXPECT_EQ(4, vector->GetUnisonVoiceCount());
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(j, vector->GetSourceIndex(j));
}
} // namespace
