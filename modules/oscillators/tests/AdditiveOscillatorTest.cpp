// The additive oscillator on an "oa1" node of the initial preset's layer: sources at their
// harmonic and semitone multiples (measured by FFT), a band-limited saw over the keyboard, the
// per-source queries, start phases, noise sources, the amplitude input's mix-through, the node
// against its metadata and its preset round trip.
#include "testsupport/WindowedSpectrum.h"
#include "modules/oscillators/AdditiveOscillator.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "presettree/MetadataCheck.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampledNoise.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
using A = CAdditiveOscillatorChunkInstance;

// Power per bin 0 ... n/2 under a four-term Blackman-Harris window (side lobes below -92 dB).
std::vector<double> WindowedPower(const std::vector<float>& signal)
{
    const std::vector<std::complex<double>> x = testsupport::WindowedTransform(signal);
    std::vector<double> p(signal.size() / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm(x[k]);
    return p;
}

// Frequency of the strongest bin in [lo, hi] Hz, refined by a parabola through its neighbours.
double PeakFrequency(const std::vector<double>& p, double binHz, double lo, double hi)
{
    size_t best = static_cast<size_t>(lo / binHz);
    for (size_t k = best; k <= static_cast<size_t>(hi / binHz) && k + 1 < p.size(); ++k)
        if (p[k] > p[best])
            best = k;
    const double a = std::log(p[best - 1]), b = std::log(p[best]), c = std::log(p[best + 1]);
    return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2 * b + c)) * binHz;
}

class AdditiveOscillatorTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        node = dynamic_cast<A*>(Layer()->GetModules()->AddNewItem(CT_ADDITIVE_OSCILLATOR, -1, false, true));
        ASSERT_NE(nullptr, node);
        preset->ApplyPendingChanges();
        out.assign(2 * kBlock, 0.0f);
    }
    void TearDown() override
    {
        osc.reset();
        // The library owns its waveforms: the sources let go of them before they are deleted.
        if (auto* current = dynamic_cast<A*>(Layer()->GetModules()->FindModule("oa1")))
            for (int i = 0; i < A::kSourceCount; ++i)
                current->GetWaveformParameter(i)->SetResource(nullptr);
        for (CSingleCycleWaveform* w : waveforms)
        {
            w->Release();
            delete w;
        }
        treetest::TreeTest::TearDown();
    }
    // A waveform of one cycle given by f(x), x in [0, 1).
    template <class F>
    CSingleCycleWaveform* Waveform(F f)
    {
        std::vector<float> cycle(2048);
        for (int i = 0; i < 2048; ++i)
            cycle[i] = static_cast<float>(f(i / 2048.0));
        auto* w = new CSingleCycleWaveform(&library, cycle.data());
        w->AddReference();
        waveforms.push_back(w);
        return w;
    }
    CSingleCycleWaveform* Sine()
    {
        return Waveform([](double x) { return std::sin(2.0 * M_PI * x); });
    }
    CSingleCycleWaveform* Saw()
    {
        return Waveform([](double x) { return 1.0 - 2.0 * x; });
    }
    // Source i (0 ... 7) plays resource w at level v.
    void Source(int i, CSingleCycleWaveform* w, float level)
    {
        node->GetWaveformParameter(i)->SetResource(w);
        SetUnit(A::kSourceLevel + i, level);
    }
    void Make()
    {
        osc = std::make_unique<CAdditiveOscillator>(node, kRate, nullptr, nullptr, nullptr, nullptr);
        osc->SetOutputBuffer(out.data(), false);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // The left channel of `frames` frames after `skip` blocks.
    std::vector<float> Play(size_t frames, int skip)
    {
        for (int b = 0; b < skip; ++b)
            osc->RunRenderCallback(false);
        std::vector<float> left;
        while (left.size() < frames)
        {
            osc->RunRenderCallback(false);
            for (int f = 0; f < kBlock; ++f)
                left.push_back(out[2 * f]);
        }
        left.resize(frames);
        return left;
    }

    A* node = nullptr;
    CWaveTableManager library;
    std::vector<CSingleCycleWaveform*> waveforms;
    std::unique_ptr<CAdditiveOscillator> osc;
    std::vector<float> out;
};

TEST_F(AdditiveOscillatorTest, SourcesSoundAtTheirHarmonicAndSemitoneMultiples)
{
    CSingleCycleWaveform* sine = Sine();
    Source(0, sine, 1.0f);
    Source(1, sine, 1.0f);
    constexpr size_t kFrames = 1 << 15;
    const double binHz = static_cast<double>(kRate) / kFrames;
    // h 1 and h 2: an octave; h 1 and h 39 (32 + 7 semitones): a fifth.
    const struct
    {
        int ratioIndex;
        double ratio;
    } cases[] = {{2, 2.0}, {39, std::pow(2.0, 7.0 / 12.0)}, {3, 3.0}};
    for (const auto& c : cases)
    {
        SetStep(A::kRatio + 1, c.ratioIndex);
        Make();
        osc->NoteOn(57, 100);
        const std::vector<double> p = WindowedPower(Play(kFrames, 4));
        const double f0 = 220.0;
        const double low = PeakFrequency(p, binHz, 0.8 * f0, 1.2 * f0);
        const double high = PeakFrequency(p, binHz, 0.8 * f0 * c.ratio, 1.2 * f0 * c.ratio);
        EXPECT_NEAR(low, f0, 0.2) << c.ratioIndex;
        EXPECT_NEAR(high / low, c.ratio, 1e-3) << c.ratioIndex;
    }
}

// Source 1 alone playing a saw with its full band at 48 kHz: every line off the saw's harmonics
// (aliases of interpolation images) stays 60 dB below the fundamental. Their sum is larger at
// the lowest notes, whose band tables are the least oversampled: it stays 50 dB down.
TEST_F(AdditiveOscillatorTest, SawKeepsAliasesSixtyDecibelsDownOverTheKeyboard)
{
    Source(0, Saw(), 1.0f);
    SetUnit(A::kSourceTone, 1.0f);
    constexpr size_t kFrames = 1 << 16;
    const double binHz = static_cast<double>(kRate) / kFrames;
    for (int note = 36; note <= 108; note += 6)
    {
        Make();
        osc->NoteOn(static_cast<int16_t>(note), 100);
        const std::vector<float> x = Play(kFrames, 8);
        // The exact pitch: 2^27 phase units per cycle at the voice's stored increment.
        const double f0 = osc->GetRenderState().previousIncrement[0] * static_cast<double>(kRate) / 134217728.0;
        ASSERT_NEAR(f0, 440.0 * std::pow(2.0, (note - 69) / 12.0), 0.01 * f0) << note;
        const std::vector<double> p = WindowedPower(x);
        double fundamental = 0.0, fundamentalPeak = 0.0, other = 0.0, otherPeak = 0.0;
        for (size_t k = 1; k < p.size(); ++k)
        {
            // Bins within twice the window's main lobe of a harmonic (or of DC) belong to it.
            const double h = static_cast<double>(k) * binHz / f0;
            const bool onHarmonic = std::fabs(h - std::round(h)) * f0 <= 8.0 * binHz;
            if (onHarmonic && std::round(h) == 1.0)
            {
                fundamental += p[k];
                fundamentalPeak = std::max(fundamentalPeak, p[k]);
            }
            else if (!onHarmonic)
            {
                other += p[k];
                otherPeak = std::max(otherPeak, p[k]);
            }
        }
        ASSERT_GT(fundamental, 0.0) << note;
        EXPECT_LT(10.0 * std::log10(otherPeak / fundamentalPeak), -60.0) << "note " << note;
        EXPECT_LT(10.0 * std::log10(other / fundamental), -50.0) << "note " << note;
    }
}

TEST_F(AdditiveOscillatorTest, EightSourcesWithTheirOwnLevelPanAndDetune)
{
    CSingleCycleWaveform* sine = Sine();
    for (int i = 0; i < A::kSourceCount; ++i)
        Source(i, sine, 0.1f * static_cast<float>(i + 1));
    SetUnit(A::kSourcePan + 3, 0.0f);
    SetUnit(A::kSourceFine + 5, 1.0f);
    Make();
    osc->NoteOn(60, 100);
    EXPECT_EQ(8, osc->GetUnisonVoiceCount());
    for (int i = 0; i < A::kSourceCount; ++i)
    {
        EXPECT_EQ(i, osc->GetSourceIndex(i));
        EXPECT_FLOAT_EQ(osc->GetVoiceUnisonGain(i), 1.0f);
        // The high-pitch gain of the source's index, not of its harmonic.
        EXPECT_NEAR(osc->GetVoiceLevel(i), osc->GetVoiceHighPitchGain(i) * 0.1f * static_cast<float>(i + 1), 1e-4f)
            << i;
    }
    EXPECT_FLOAT_EQ(osc->GetVoicePan(3), 0.0f);
    EXPECT_NEAR(osc->GetVoicePan(2), 0.5f, 0.01f);
    // Source 6's fine tune is up by about half a semitone; the others stay near the note.
    EXPECT_NEAR(osc->GetVoiceDetune(5, 0.0f), std::pow(2.0f, 0.5f / 12.0f), 2e-3f);
    EXPECT_NEAR(osc->GetVoiceDetune(4, 0.0f), 1.0f, 1e-3f);
    // Every source renders: each stored its own increment, the ratio table's multiple of source 1's.
    Play(kBlock * 4, 0);
    const SUnisonRenderState& s = osc->GetRenderState();
    EXPECT_GT(s.previousIncrement[0], 0);
    EXPECT_NEAR(static_cast<double>(s.previousIncrement[2]) / s.previousIncrement[0], 3.0, 1e-3);
    EXPECT_EQ(0, s.previousIncrement[8]);
}

// A restarted note starts shape types 0 and 1 at their phase control, masked into the cycle
// (a phase of 1 is the cycle start), and shape types 2 and above at 0.
TEST_F(AdditiveOscillatorTest, RestartPhasesComeFromThePhaseControlMasked)
{
    const struct
    {
        int shape;
        float phase;
        int32_t expected;
    } cases[] = {{0, 1.0f, 0}, {1, 0.25f, 1 << 25}, {0, 0.5f, 1 << 26}, {2, 0.5f, 0}, {16, 1.0f, 0}};
    for (int i = 0; i < 5; ++i)
    {
        SetStep(A::kSourceShapeType + i, cases[i].shape);
        SetUnit(A::kSourcePhase + i, cases[i].phase);
    }
    Make();
    osc->NoteOn(60, 100);
    const SUnisonRenderState& s = osc->GetRenderState();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(cases[i].expected, s.phase[i]) << i;
        EXPECT_EQ(cases[i].expected, s.syncPhase[i]) << i;
    }
    // Fully random start phases: sources apart, inside the cycle.
    SetUnit(CBaseOscillatorChunkInstance::kRandomPhase, 1.0f);
    Make();
    osc->NoteOn(60, 100);
    EXPECT_NE(osc->GetRenderState().phase[0], osc->GetRenderState().phase[1]);
    for (int i = 0; i < A::kSourceCount; ++i)
        EXPECT_EQ(0, osc->GetRenderState().phase[i] & ~0x7FFFFFF);
}

TEST_F(AdditiveOscillatorTest, SourcesFollowTheirWaveTypes)
{
    // Two recorded noises in the engine's list, for this test only.
    SSampledNoise first, second;
    first.crossingCount = second.crossingCount = 1;
    const std::vector<SSampledNoise*> recorded = {&first, &second}, hiss;
    SetSampledNoiseLists(&recorded, &hiss);
    struct SRelease
    {
        ~SRelease() { ReleaseSampledNoiseLists(); }
    } release;
    // Source 2 noise colour 3; source 3 recorded noise 1; source 5 recorded noise 35, beyond
    // the list: the last.
    SetStep(A::kSourceWaveType + 1, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(1)->SetIntValue(3);
    SetStep(A::kSourceWaveType + 2, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(2)->SetIntValue(6);
    SetStep(A::kSourceWaveType + 4, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(4)->SetIntValue(40);
    Make();
    osc->NoteOn(60, 100);
    EXPECT_EQ(0, osc->GetSourceKind(0));
    EXPECT_EQ(CBasicOscillator::kSourceNoise, osc->GetSourceKind(1));
    EXPECT_EQ(&second, osc->GetNoiseDefinition(2));
    EXPECT_EQ(&second, osc->GetNoiseDefinition(4));
    // A change while the note plays: source 4 turns to noise, source 2 to recorded noise 0.
    SetStep(A::kSourceWaveType + 3, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(3)->SetIntValue(2);
    node->GetWaveformParameter(1)->SetIntValue(5);
    osc->UpdateParameters();
    EXPECT_EQ(CBasicOscillator::kSourceNoise, osc->GetSourceKind(3));
    EXPECT_EQ(&first, osc->GetNoiseDefinition(1));
    // A new waveform reaches its source without a note.
    CSingleCycleWaveform* sine = Sine();
    node->GetWaveformParameter(0)->SetResource(sine);
    osc->UpdateParameters();
    EXPECT_EQ(sine, osc->GetWaveform(0));
}

// Mix through with the eight sources at level 0 passes half the input's channel sum once.
TEST_F(AdditiveOscillatorTest, MixThroughPassesTheInputOnceForAllSources)
{
    CSingleCycleWaveform* sine = Sine();
    for (int i = 0; i < A::kSourceCount; ++i)
        Source(i, sine, 0.0f);
    std::vector<float> am(2 * kBlock);
    for (int f = 0; f < kBlock; ++f)
    {
        am[2 * f] = 0.3f;
        am[2 * f + 1] = 0.1f;
    }
    SetStep(CBaseOscillatorChunkInstance::kAmMode, 2);
    Make();
    osc->SetInputBuffer(am.data(), 1);
    osc->NoteOn(69, 100);
    EXPECT_EQ(CBasicOscillator::kLoopAm, osc->GetSelectedLoop());
    for (int b = 0; b < 3; ++b)
        osc->RunRenderCallback(false);
    for (int f = 0; f < kBlock; ++f)
        EXPECT_NEAR(0.2f, out[2 * f] + out[2 * f + 1], 2e-5f) << f;
}

TEST_F(AdditiveOscillatorTest, NodeMatchesItsMetadataAndTheFactoryMakesItsModule)
{
    EXPECT_EQ(105, node->GetParameterCount());
    std::string problems;
    EXPECT_TRUE(CheckNodeMatchesMetadata(node, problems));
    EXPECT_EQ("", problems);
    const struct
    {
        int index;
        const char* key;
    } keys[] = {{23, "h1"}, {30, "h8"}, {31, "t1"}, {39, "v1"}, {47, "a1"}, {55, "p1"}, {63, "n1"}, {71, "f1"},
                {79, "g1"}, {87, "w1"}, {94, "w8"}, {95, "pg"}, {96, "vp"}, {97, "r1"}, {104, "r8"}};
    for (const auto& k : keys)
        EXPECT_EQ(node->FindParameter(k.key), node->GetParameter(k.index)) << k.key;
    EXPECT_TRUE(node->IsChunkType(CT_OSCILLATOR));
    EXPECT_TRUE(node->IsChunkType(CT_ADDITIVE_OSCILLATOR));
    EXPECT_FALSE(node->IsChunkType(CT_BASIC_OSCILLATOR));
    EXPECT_TRUE(node->IsDisplayParameter(A::kRatio + 7));
    EXPECT_FALSE(node->IsDisplayParameter(A::kSourcePan));
    EXPECT_FALSE(node->IsDisplayParameter(A::kSourceFine + 2));
    EXPECT_TRUE(node->IsDisplayParameter(A::kSourceShapeAmount + 7));
    std::unique_ptr<CMIDISynth> module(CreateOscillatorModule(node, kRate, nullptr, nullptr, nullptr, nullptr));
    auto* additive = dynamic_cast<CAdditiveOscillator*>(module.get());
    ASSERT_NE(nullptr, additive);
    EXPECT_EQ(CBaseOscillator::kKindAdditive, additive->GetOscillatorKind());
}

TEST_F(AdditiveOscillatorTest, DisplayWaveformAddsTheSources)
{
    float pairs[2 * 64];
    // Two sine sources at full level: the peak is normalised to 1.
    CSingleCycleWaveform* sine = Sine();
    Source(0, sine, 1.0f);
    Source(1, sine, 1.0f);
    SetStep(A::kRatio + 1, 2);
    node->GetDisplayWaveform(pairs, 64);
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < 64; ++i)
    {
        lo = std::min(lo, pairs[2 * i]);
        hi = std::max(hi, pairs[2 * i + 1]);
    }
    EXPECT_NEAR(1.0f, std::max(-lo, hi), 1e-3f);
    // A sample-map source ends the build: nothing is drawn.
    SetStep(A::kSourceWaveType, 7);
    node->GetDisplayWaveform(pairs, 64);
    for (float v : pairs)
        EXPECT_EQ(0.0f, v);
}

TEST_F(AdditiveOscillatorTest, PresetSavesReloadsAndSavesTheSameBytes)
{
    SetStep(A::kRatio + 1, 39);
    SetStep(A::kSourceWaveType + 2, CBasicOscillator::kSourceNoise);
    node->GetWaveformParameter(2)->SetIntValue(2);
    SetUnit(A::kSourceLevel + 3, 0.3f);
    SetStep(A::kSourceShapeType + 4, 16);
    SetUnit(A::kSourceShapeAmount + 7, 0.75f);
    const std::vector<uint8_t> first = Save();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0, Load(first));
    auto* loaded = dynamic_cast<A*>(Layer()->GetModules()->FindModule("oa1"));
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(39, loaded->GetChordRatioIndex(1));
    EXPECT_EQ(CBasicOscillator::kSourceNoise, loaded->GetWaveTypeParameter(2)->GetIntValue());
    EXPECT_EQ(2, loaded->GetWaveformParameter(2)->GetValue());
    EXPECT_EQ(16, loaded->GetShapeType(4));
    EXPECT_NEAR(0.75f, loaded->GetShapeAmountParameter(7)->GetUnitValue(), 1e-3f);
    EXPECT_EQ(first, Save());
}

TEST_F(AdditiveOscillatorTest, UpgradeMovesEachSourcesShapeAmount)
{
    // Per source: wave type, shape type, then p and r pending after the upgrade.
    const struct
    {
        int wave, shape;
        int32_t pAfter, rAfter;
    } cases[] = {{0, 0, 1000, 0}, {4, 0, 0, 1000}, {0, 2, 0, 1000}, {0, 1, 1000, 0}};
    for (int version : {70, 71})
    {
        for (int i = 0; i < 4; ++i)
        {
            node->GetParameter(A::kSourceWaveType + i)->SetPendingValue(cases[i].wave << 7);
            node->GetParameter(A::kSourceShapeType + i)->SetPendingValue(cases[i].shape << 7);
            node->GetParameter(A::kSourcePhase + i)->SetPendingValue(1000);
            node->GetParameter(A::kSourceShapeAmount + i)->SetPendingValue(0);
        }
        node->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase)->SetPendingValue(5);
        node->UpgradeFromVersion(version);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(version < 71 ? cases[i].pAfter : 1000,
                      node->GetParameter(A::kSourcePhase + i)->GetPendingValue())
                << i;
            EXPECT_EQ(version < 71 ? cases[i].rAfter : 0,
                      node->GetParameter(A::kSourceShapeAmount + i)->GetPendingValue())
                << i;
        }
        EXPECT_EQ(version < 71 ? kParameterFullScale : 5,
                  node->GetParameter(CBaseOscillatorChunkInstance::kRandomPhase)->GetPendingValue());
    }
}
} // namespace
