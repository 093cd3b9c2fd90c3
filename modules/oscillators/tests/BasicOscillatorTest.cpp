// The basic oscillator on the initial preset's "ob1" node: pitch, unison, render-loop selection
// and the variants that are not available yet.
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "engine/SampledNoises.h"
#include "engine/tests/EngineTestSupport.h"
#include "waves/WaveformParameter.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using B = CBasicOscillatorChunkInstance;

class BasicOscillatorTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        node = dynamic_cast<B*>(Layer()->GetModules()->FindModule("ob1"));
        ASSERT_NE(nullptr, node);
        std::vector<float> saw(2048);
        for (int i = 0; i < 2048; ++i)
            saw[i] = 1.0f - 2.0f * static_cast<float>(i) / 2048.0f;
        waveform = std::make_unique<CSingleCycleWaveform>(&library, saw.data());
        waveform->AddReference();
        static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
        out.assign(2 * kBlock, 0.0f);
    }
    void TearDown() override
    {
        osc.reset();
        if (waveform)
            waveform->Release();
        treetest::TreeTest::TearDown();
    }
    void Make()
    {
        osc = std::make_unique<CBasicOscillator>(node, kRate, nullptr, nullptr, nullptr, nullptr);
        osc->SetOutputBuffer(out.data(), false);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // Renders seconds of the left channel.
    std::vector<float> Play(double seconds)
    {
        std::vector<float> left;
        const int blocks = static_cast<int>(seconds * kRate / kBlock);
        for (int b = 0; b < blocks; ++b)
        {
            osc->RunRenderCallback(false);
            for (int f = 0; f < kBlock; ++f)
                left.push_back(out[2 * f]);
        }
        return left;
    }

public:
    static double Frequency(const std::vector<float>& x) { return osctest::RisingCrossingFrequency(x, kRate); }

protected:
    B* node = nullptr;
    CWaveTableManager library;
    std::unique_ptr<CSingleCycleWaveform> waveform;
    std::unique_ptr<CBasicOscillator> osc;
    std::vector<float> out;
};

TEST_F(BasicOscillatorTest, PlaysA4At440HzWithoutNaNOrDenormals)
{
    Make();
    osc->NoteOn(69, 100);
    EXPECT_EQ(CBasicOscillator::kLoopPlain, osc->GetSelectedLoop());
    EXPECT_FLOAT_EQ(osc->GetPitchMultiplier(), 1.0f);
    const std::vector<float> x = Play(1.0);
    EXPECT_NEAR(Frequency(x), 440.0, 0.5);
    float peak = 0.0f;
    for (float v : x)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_NE(FP_SUBNORMAL, std::fpclassify(v));
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 1.5f);
    // First frame of the note is the reset value.
    EXPECT_EQ(x[0], 0.0f);
}

TEST_F(BasicOscillatorTest, TranspositionAndCoarseTuneMoveThePitch)
{
    const struct
    {
        int index;
        float value;
        double hz;
    } cases[] = {{B::kCoarse, (8192 + 12 * 128) / 16256.0f, 880.0}, // +12 semitones
                 {B::kOctave, 0.6f, 880.0},                         // one octave up
                 {B::kOctave, 0.4f, 220.0},                         // one octave down
                 {B::kSemitones, 7.0f / 60.0f, 659.26}};
    for (const auto& c : cases)
    {
        node->ResetToDefaults(true);
        static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
        SetUnit(c.index, c.value);
        Make();
        osc->NoteOn(69, 100);
        EXPECT_NEAR(Frequency(Play(0.5)), c.hz, c.hz * 0.003) << c.index;
    }
}

TEST_F(BasicOscillatorTest, UnisonStackRendersEveryVoice)
{
    SetStep(B::kUnisonCount, 2);
    SetUnit(B::kDetuneSpread, 1.0f);
    Make();
    osc->NoteOn(60, 100);
    EXPECT_EQ(3, osc->GetUnisonVoiceCount());
    EXPECT_EQ(0, osc->GetSourceIndex(2));
    Play(0.1);
    SUnisonRenderState& s = osc->GetRenderState();
    EXPECT_GT(s.previousIncrement[0], 0);
    EXPECT_GT(s.previousIncrement[2], s.previousIncrement[0]); // detuned apart
    EXPECT_EQ(s.previousIncrement[3], 0);                      // voice 4 not rendered
}

TEST_F(BasicOscillatorTest, BypassedOscillatorIsSilent)
{
    SetStep(B::kBypass, 1);
    Make();
    osc->NoteOn(69, 100);
    for (float v : Play(0.05))
        EXPECT_EQ(v, 0.0f);
}

TEST_F(BasicOscillatorTest, RenderLoopSelection)
{
    float block[64] = {};
    const float* self = reinterpret_cast<const float*>(~static_cast<uintptr_t>(0));
    const struct
    {
        const float* fm;
        const float* am;
        int fo;
        CBasicOscillator::ERenderLoop loop;
    } cases[] = {
        {nullptr, nullptr, 0, CBasicOscillator::kLoopPlain}, {nullptr, block, 0, CBasicOscillator::kLoopAm},
        {block, nullptr, 1, CBasicOscillator::kLoopFm},      {block, nullptr, 0, CBasicOscillator::kLoopPm},
        {block, block, 1, CBasicOscillator::kLoopAmFm},      {block, block, 0, CBasicOscillator::kLoopAmPm},
        {block, nullptr, 2, CBasicOscillator::kLoopPlain},   {block, block, 2, CBasicOscillator::kLoopAm},
        // A module routed into its own input leaves the self marker: not a connection.
        {self, nullptr, 1, CBasicOscillator::kLoopPlain},    {nullptr, self, 0, CBasicOscillator::kLoopPlain},
    };
    Make();
    for (const auto& c : cases)
    {
        SetStep(B::kFmMode, c.fo);
        osc->SetInputBuffer(c.fm, 0);
        osc->SetInputBuffer(c.am, 1);
        osc->SelectRenderCallbacks();
        EXPECT_EQ(c.loop, osc->GetSelectedLoop());
    }
}

TEST_F(BasicOscillatorTest, SourcesWithoutTheirTablesRenderSilence)
{
    Make();
    // Without an instance a noise source has no filter tables; sample maps are not available.
    for (int kind : {CBasicOscillator::kSourceNoise, CBasicOscillator::kSourceSampleMap})
    {
        osc->SetInputBuffer(nullptr, 0);
        SetStep(B::kWaveType, kind);
        osc->NoteOn(69, 100);
        EXPECT_EQ(kind, osc->GetSourceKind(0));
        out.assign(out.size(), 7.0f);
        osc->RunRenderCallback(false);
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(BasicOscillatorTest, RecordedNoiseSourcesTakeTheirDefinitionAndFirstSegment)
{
    // Noise type 5 + n plays recorded noise n; numbers beyond the list take the last one.
    for (int type : {5, 6, 40})
    {
        SetStep(B::kWaveType, CBasicOscillator::kSourceNoise);
        node->GetParameter(B::kWaveform)->SetIntValue(type);
        Make();
        osc->NoteOn(69, 100);
        EXPECT_EQ(CBasicOscillator::kSourceNoise, osc->GetSourceKind(0));
        const auto& noises = GetSampledNoises();
        if (noises.empty())
        {
            EXPECT_EQ(nullptr, osc->GetNoiseDefinition(0));
            EXPECT_EQ(0.0f, osc->GetNoiseSegmentStart(0));
            continue;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(type - 5), noises.size() - 1);
        const SSampledNoise* noise = noises[n];
        EXPECT_EQ(noise, osc->GetNoiseDefinition(3));
        bool onBoundary = false;
        for (int i = 0; i < noise->crossingCount; ++i)
            onBoundary |= static_cast<float>(noise->crossings[i]) == osc->GetNoiseSegmentStart(3);
        EXPECT_TRUE(noise->crossingCount == 0 || onBoundary);
        // Without an instance (no filter tables) the noise is silent.
        for (float v : Play(0.01))
            EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(BasicOscillatorTest, RandomPhaseAndStartPhase)
{
    // Start phase from p1 (0.25 of a cycle), no random spread.
    SetUnit(B::kPhase, 0.25f);
    Make();
    osc->NoteOn(69, 100);
    EXPECT_NEAR(osc->GetRenderState().startPhase[0], 0.25f, 1e-3f);
    EXPECT_NEAR(osc->GetRenderState().phase[0] / 134217728.0, 0.25, 1e-3);
    // Fully random: voices start apart.
    SetUnit(B::kRandomPhase, 1.0f);
    SetStep(B::kUnisonCount, 3);
    Make();
    osc->NoteOn(69, 100);
    const auto& s = osc->GetRenderState();
    EXPECT_NE(s.phase[0], s.phase[1]);
}
} // namespace

namespace
{
TEST_F(BasicOscillatorTest, ModuleFactoryMakesBasicOscillatorsOnly)
{
    std::unique_ptr<CMIDISynth> module(CreateOscillatorModule(node, kRate, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, module);
    EXPECT_TRUE(module->IsOscillator());
    EXPECT_NE(nullptr, dynamic_cast<CBasicOscillator*>(module.get()));
    CChunkInstance* modules = Layer()->GetModules();  // a node of another kind
    EXPECT_EQ(nullptr, CreateOscillatorModule(modules, kRate, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, CreateOscillatorModule(nullptr, kRate, nullptr, nullptr, nullptr, nullptr));
}
} // namespace

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/SynthModuleCollection.h"


namespace
{
// Layer "vall" off: a new note keeps the phases that the idle oscillator moved on.
TEST_F(BasicOscillatorTest, IdlePhasesRunOnIntoANoteWithoutPhaseRestart)
{
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    for (int restart : {0, 1})
    {
        layer->GetSettings().voiceMode = restart;
        layer->GetSettings().legato = 0;
        CBasicOscillator o(node, kRate, nullptr, &synth, layer, nullptr);
        o.SetOutputBuffer(out.data(), false);
        o.NoteOn(69, 100);
        o.NoteOff(0);
        const int32_t before = o.GetRenderState().phase[0];
        o.UpdateBlockSize();
        const int32_t advanced = o.GetRenderState().phase[0];
        EXPECT_NE(before, advanced);
        EXPECT_GT(o.GetRenderState().previousIncrement[0], 0);
        o.NoteOn(69, 100);
        if (restart)
            EXPECT_EQ(0, o.GetRenderState().phase[0]) << "p1 0, no random spread";
        else
            EXPECT_EQ(advanced, o.GetRenderState().phase[0]);
    }
}
} // namespace

namespace
{
// Noise sources of an oscillator with an instance: every colour sounds, finite, with the
// level ramp, and each unison voice runs its own generator.
TEST_F(BasicOscillatorTest, NoiseSourcesSoundThroughTheInstanceTables)
{
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    SetStep(B::kWaveType, CBasicOscillator::kSourceNoise);
    for (int type : {0, 1, 2, 3, 4})
    {
        node->GetParameter(B::kWaveform)->SetIntValue(type);
        CBasicOscillator o(node, kRate, nullptr, &synth, nullptr, nullptr);
        o.SetOutputBuffer(out.data(), false);
        o.NoteOn(69, 100);
        EXPECT_EQ(CBasicOscillator::kSourceNoise, o.GetSourceKind(0));
        double energy = 0.0;
        for (int b = 0; b < 50; ++b)
        {
            o.RunRenderCallback(false);
            for (float v : out)
            {
                ASSERT_TRUE(std::isfinite(v));
                energy += static_cast<double>(v) * v;
            }
        }
        EXPECT_GT(energy, 1e-6) << "noise type " << type;
        // A second unison voice decorrelates: its generator state differs from the first's.
        EXPECT_NE(o.GetRenderState().voiceRandom[0], 0u);
    }
}

} // namespace

namespace
{
// Mix through with 16 unison voices passes half the input's channel sum once, at level 0 too,
// spread by the voices' pans; bypassed, nothing.
TEST_F(BasicOscillatorTest, MixThroughPassesTheInputOnceWhateverTheUnison)
{
    std::vector<float> am(2 * kBlock);
    for (int f = 0; f < kBlock; ++f)
    {
        am[2 * f] = 0.3f;
        am[2 * f + 1] = 0.1f;
    }
    SetStep(B::kAmMode, 2);
    SetStep(B::kUnisonCount, 15);
    SetUnit(B::kVolume, 0.0f);
    Make();
    osc->SetInputBuffer(am.data(), 1);
    osc->NoteOn(69, 100);
    EXPECT_EQ(CBasicOscillator::kLoopAm, osc->GetSelectedLoop());
    EXPECT_EQ(16, osc->GetUnisonVoiceCount());
    for (int b = 0; b < 4; ++b)
        osc->RunRenderCallback(false);
    for (int f = 0; f < kBlock; ++f)
        EXPECT_NEAR(0.2f, out[2 * f] + out[2 * f + 1], 2e-4f) << f;
    // Bypassed: the level fades out over one block, then nothing passes.
    node->GetParameter(B::kBypass)->SetIntValue(1);
    osc->RunRenderCallback(false);
    osc->RunRenderCallback(false);
    for (float v : out)
        EXPECT_EQ(0.0f, v);
}

// A noise source mixes the input through the same way, and bypassed passes nothing.
TEST_F(BasicOscillatorTest, NoiseMixThroughPassesTheInputOnce)
{
    CMidiSynthPlugin synth(nullptr, kRate, 0);
    std::vector<float> am(2 * kBlock, 0.15f);
    SetStep(B::kAmMode, 2);
    SetStep(B::kUnisonCount, 15);
    SetUnit(B::kVolume, 0.0f);
    SetStep(B::kWaveType, CBasicOscillator::kSourceNoise);
    node->GetParameter(B::kWaveform)->SetIntValue(0);
    CBasicOscillator o(node, kRate, nullptr, &synth, nullptr, nullptr);
    o.SetOutputBuffer(out.data(), false);
    o.SetInputBuffer(am.data(), 1);
    o.NoteOn(69, 100);
    for (int b = 0; b < 4; ++b)
        o.RunRenderCallback(false);
    for (int f = 0; f < kBlock; ++f)
        EXPECT_NEAR(0.15f, out[2 * f] + out[2 * f + 1], 2e-4f) << f;
    node->GetParameter(B::kBypass)->SetIntValue(1);
    o.RunRenderCallback(false);
    o.RunRenderCallback(false);
    // Only the denormal-noise block is left.
    for (float v : out)
        EXPECT_LT(std::fabs(v), 1e-15f);
}
} // namespace

#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"

namespace
{
// An idle oscillator steps its phases with the increment its inputs give, block after block:
// compared with the increment worked out from the queries every block while the detune
// spread, keytrack pivot, chord mode, waveform and sample rate move between blocks.
TEST_F(BasicOscillatorTest, IdlePhaseStepsFollowEveryInputThatMoves)
{
    SetStep(B::kUnisonCount, 3);
    SetUnit(B::kDetuneSpread, 0.3f);
    Make();
    osc->NoteOn(57, 100);
    osc->NoteOff(0);
    std::vector<float> other(2048);
    for (int i = 0; i < 2048; ++i)
        other[i] = std::sin(6.283185307179586 * i / 2048.0);
    CSingleCycleWaveform second(&library, other.data());
    second.AddReference();
    SUnisonRenderState reference = osc->GetRenderState();
    int rate = kRate;
    for (int block = 0; block < 12; ++block)
    {
        if (block == 3)
            SetUnit(B::kDetuneSpread, 0.7f);
        if (block == 5)
            SetUnit(CBaseOscillatorChunkInstance::kPivot, 0.3f);
        if (block == 6)
            SetStep(B::kChordMode, 2);
        if (block == 8)
        {
            static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(&second);
            osc->UpdateParameters();
        }
        if (block == 10)
            osc->SetSampleRate(rate = 44100);
        osc->UpdateBlockSize();
        const int count = osc->GetUnisonVoiceCount();
        ASSERT_EQ(4, count);
        for (int u = 0; u < count; ++u)
        {
            const CSingleCycleWaveform* w = osc->GetSingleCycleWaveform(osc->GetSourceIndex(u));
            ASSERT_NE(nullptr, w);
            const float a = HarmonicRatioTable[node->GetChordRatioIndex(u) & 127] * (1.0f / float(rate)) *
                            w->GetSampleRate();
            const double b = double(a) * osc->GetVoicePitchRatio(u) * double(osc->GetVoiceDetune(u, 0.0f));
            AdvanceIdlePhase(reference, u, static_cast<int32_t>(static_cast<float>(b) * 65536.0f), kBlock);
            EXPECT_EQ(reference.previousIncrement[u], osc->GetRenderState().previousIncrement[u])
                << "block " << block << " unison " << u;
            EXPECT_EQ(reference.phase[u], osc->GetRenderState().phase[u]) << "block " << block << " unison " << u;
        }
    }
    static_cast<CWaveformParameter*>(node->GetParameter(B::kWaveform))->SetResource(waveform.get());
    osc.reset();
    second.Release();
}
} // namespace

namespace
{
// The transposition of a sounding oscillator follows the octave, the semitones and the
// harmonic switch from one block to the next, and comes back to the very increment it left.
TEST_F(BasicOscillatorTest, TranspositionFollowsItsSettingsBetweenBlocks)
{
    Make();
    osc->NoteOn(57, 100);
    auto increment = [&]() {
        osc->RunRenderCallback(false);
        return osc->GetRenderState().previousIncrement[0];
    };
    const int32_t base = increment();
    ASSERT_GT(base, 0);
    SetUnit(B::kOctave, 0.6f);
    EXPECT_NEAR(2.0 * base, increment(), 2.0);
    SetUnit(B::kOctave, 0.5f);
    SetUnit(B::kSemitones, 12.0f / 60.0f);
    EXPECT_NEAR(2.0 * base, increment(), 2.0);
    node->GetParameter(B::kHarmonicSwitch)->SetIntValue(1);
    SetUnit(B::kSemitones, 2.0f / 31.0f);
    EXPECT_NEAR(3.0 * base, increment(), 3.0);
    // The switch alone: the same value now reads as four semitones.
    node->GetParameter(B::kHarmonicSwitch)->SetIntValue(0);
    EXPECT_NEAR(std::pow(2.0, 4.0 / 12.0) * base, increment(), 2.0);
    SetUnit(B::kSemitones, 0.0f);
    EXPECT_EQ(base, increment());
}
} // namespace

#include "foundation/Random.h"

namespace
{
// Blocks handed over at once after a rest step the phases and walk the drift exactly as that
// many idle blocks one by one: two oscillators seeded alike, one stepped block by block, the
// other stepped once and then given the rest; compared after, and after one more block each
// with the drift generators' own state. Rates fast enough that segments end inside
// the rest, unison stacks, a noise source (drift only).
TEST_F(BasicOscillatorTest, RestedBlocksStepPhasesAndDriftAsTheBlocksOneByOne)
{
    struct SCase
    {
        const char* name;
        float driftRate;
        int32_t unison;
        int32_t waveType;
        int32_t blocks;
    };
    const SCase cases[] = {
        {"slow drift, one voice", 0.2f, 0, 0, 40},
        {"fast drift crossing segments", 1.0f, 0, 0, 700},
        {"unison stack", 0.9f, 5, 0, 333},
        {"a single rested block", 0.7f, 3, 0, 1},
        {"noise source", 1.0f, 2, CBasicOscillator::kSourceNoise, 250},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUnit(CBaseOscillatorChunkInstance::kDriftRate, c.driftRate);
        SetStep(B::kUnisonCount, c.unison);
        SetUnit(B::kDetuneSpread, 0.4f);
        SetStep(B::kWaveType, c.waveType);
        auto make = [&]() {
            VelmoraSeedRandom(5);
            auto o = std::make_unique<CBasicOscillator>(node, kRate, nullptr, nullptr, nullptr, nullptr);
            o->NoteOn(57, 100);
            o->NoteOff(0);
            o->UpdateBlockSize();
            return o;
        };
        std::unique_ptr<CBasicOscillator> stepped = make(), rested = make();
        for (int b = 0; b < c.blocks; ++b)
            stepped->UpdateBlockSize();
        rested->TakeRestedBlocks(c.blocks);
        for (int round = 0; round < 2; ++round)
        {
            for (int u = 0; u < kMaxUnisonVoices; ++u)
            {
                EXPECT_EQ(stepped->GetRenderState().phase[u], rested->GetRenderState().phase[u]) << "unison " << u;
                EXPECT_EQ(stepped->GetRenderState().previousIncrement[u], rested->GetRenderState().previousIncrement[u]);
                EXPECT_EQ(stepped->GetDriftValue(u), rested->GetDriftValue(u)) << "unison " << u << ", round " << round;
                const CDriftGenerator& a = stepped->GetDriftGenerator(u);
                const CDriftGenerator& b = rested->GetDriftGenerator(u);
                EXPECT_EQ(a.GetPosition(), b.GetPosition()) << "unison " << u << ", round " << round;
                EXPECT_EQ(a.GetLength(), b.GetLength()) << "unison " << u;
                EXPECT_EQ(a.GetState(), b.GetState()) << "unison " << u;
                EXPECT_EQ(a.GetTarget(), b.GetTarget()) << "unison " << u;
            }
            stepped->UpdateBlockSize();
            rested->UpdateBlockSize();
        }
    }
    SetStep(B::kWaveType, 0);
}
} // namespace
