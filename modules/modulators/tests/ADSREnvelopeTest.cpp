// The ADSR envelope on the initial preset's "ae1" node: stage timing and shapes of the digital
// engine, release and end, one-shot, output stage, the analog engine and the envelope type check.
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "presettree/tests/TreeFixture.h"

#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/VoiceModules.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using E = CADSREnvelopeChunkInstance;

// Runs one envelope generator block by block against the settings of a single tree node, and
// checks its output, stage index and idle state. A test sets the node's parameters, calls Make,
// starts a note and lets Run collect one output per block. The generator goes on reading the node
// while it runs, so some tests change a parameter mid-note and expect the next block to follow.
// Expected stage lengths come from the plugin instance's own rate tables, so node, instance and
// generator must share one sample rate and block size.
class ADSREnvelopeTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        // The cast gives null both for a missing child and for a child of another type, so the
        // assertion covers both. A fatal failure in SetUp skips the test body, but TearDown still
        // runs.
        node = dynamic_cast<E*>(Layer()->GetSources()->FindChild("ae1"));
        ASSERT_NE(nullptr, node);
        instance = std::make_unique<CMidiSynthPlugin>(nullptr, kRate, 0);
        block = instance->GetInternalBlockSize();
        ASSERT_GT(block, 0);
        // Plain settings: no modulation routings on the envelope's own parameters.
        for (int i = 0; i < node->GetParameterCount(); ++i)
            if (auto* m = dynamic_cast<CModulateableParameter*>(node->GetParameter(i)))
                m->ClearModulations();
    }
    void TearDown() override
    {
        // The generator holds a raw pointer to the instance, so it has to go first. The engine,
        // which the generator may also point to, is released after both.
        env.reset();
        instance.reset();
        // Counted references never destroy the engine: a test that started one ends it, so that its
        // wave library and settings do not reach the tests after it.
        if (engine)
        {
            engine->Release();
            CMidiSynthEngine::ReleaseInstance();
        }
        treetest::TreeTest::TearDown();
    }
    // Each call replaces the generator, so a loop over envelope types starts every pass with fresh
    // state. Without an engine the tests run the digital envelope. The last two arguments are the
    // layer and the voice, which only the layer trigger test supplies.
    void Make(CMidiSynthEngine* withEngine = nullptr)
    {
        env = std::make_unique<CADSREnvelopeGenerator>(node, kRate, withEngine, instance.get(), nullptr, nullptr);
    }
    void SetStep(int index, int32_t step) { node->GetParameter(index)->SetIntValue(step); }
    void SetRaw(int index, int32_t value) { node->GetParameter(index)->SetIntValue(value >> 7); }
    void SetUnit(int index, float x) { node->GetParameter(index)->SetValue(x, false, true); }
    // Element i is the output after block i + 1 of this call. The generator keeps its state
    // between calls, so consecutive calls cut one continuous curve into stages.
    std::vector<float> Run(int blocks)
    {
        std::vector<float> v;
        for (int b = 0; b < blocks; ++b)
        {
            env->RenderBlock();
            v.push_back(env->GetOutput());
        }
        return v;
    }
    // Stage length in blocks, read from the current time table: one interpolated lookup, whole blocks, at least one.
    int ExpectedBlocks(int value) const
    {
        // The first 128 entries hold the time in samples per step, and the next 128 the slope per
        // raw unit. A raw value of 40 << 7 = 5120 gives index 40 and remainder 0, so the slope
        // drops out and the result is t[40].
        const float* t = instance->GetRateTables()->EnvelopeTimeSamplesCurve;
        const float samples = t[value >> 7] + static_cast<float>(value & 127) * t[128 + (value >> 7)];
        // The cast truncates, so a quotient that rounds differently near a whole number could
        // change the result by a block. With 32-sample blocks, 100 samples give 3 blocks, and 20
        // samples give 0, which the maximum raises to 1.
        return std::max(1, static_cast<int>(1.0f * (1.0f / static_cast<float>(block)) * samples));
    }

    E* node = nullptr;
    std::unique_ptr<CMidiSynthPlugin> instance;
    std::unique_ptr<CADSREnvelopeGenerator> env;
    // Stays null unless a test stores an engine here. Using this member instead of a local lets
    // TearDown end the engine even when an assertion leaves the test early.
    CMidiSynthEngine* engine = nullptr;
    int block = 32;
};

TEST_F(ADSREnvelopeTest, DigitalStagesRiseDecaySustainReleaseAndEnd)
{
    SetStep(E::kAttackTime, 40);
    SetStep(E::kDecayTime, 50);
    SetUnit(E::kSustainLevel, 0.5f);
    SetStep(E::kReleaseTime, 45);
    SetUnit(E::kFinalLevel, 0.0f);
    for (int c : {E::kAttackCurve, E::kDecayCurve, E::kReleaseCurve})
        node->GetParameter(c)->SetIntValue(64);  // straight lines
    Make();
    const int attack = ExpectedBlocks(40 << 7), decay = ExpectedBlocks(50 << 7), release = ExpectedBlocks(45 << 7);
    EXPECT_EQ(attack, env->GetStageLength(0));
    EXPECT_EQ(decay, env->GetStageLength(1));
    ASSERT_GT(attack, 4);
    env->NoteOn(69, 100);
    const std::vector<float> rise = Run(attack);
    // A block outputs the level at its start, so the attack never shows its peak. With 10 attack
    // blocks the values are 0, 0.1 up to 0.9, and 1.0 appears as the first decay value.
    EXPECT_EQ(0.0f, rise[0]);
    for (int i = 1; i < attack; ++i)
    {
        EXPECT_GT(rise[size_t(i)], rise[size_t(i - 1)]);
        EXPECT_NEAR(static_cast<float>(i) / attack, rise[size_t(i)], 1e-3f);
    }
    const std::vector<float> fall = Run(decay);
    EXPECT_NEAR(1.0f, fall[0], 1e-5f);
    for (size_t i = 1; i < fall.size(); ++i)
        EXPECT_LT(fall[i], fall[i - 1]);
    const std::vector<float> hold = Run(50);
    for (float v : hold)
        EXPECT_NEAR(0.5f, v, 1e-5f);
    EXPECT_TRUE(env->IsHolding());
    EXPECT_FALSE(env->IsIdle());

    env->NoteOff(0);
    EXPECT_EQ(2, env->GetStage());
    const std::vector<float> down = Run(release);
    EXPECT_NEAR(0.5f, down[0], 1e-5f);
    for (size_t i = 1; i < down.size(); ++i)
        EXPECT_LT(down[i], down[i - 1]);
    // After exactly the release length the last value is still one step above the final level. It
    // takes one more block to output 0 and turn the envelope idle.
    EXPECT_FALSE(env->IsIdle());
    Run(1);
    EXPECT_EQ(0.0f, env->GetOutput());
    EXPECT_TRUE(env->IsIdle());
    EXPECT_EQ(kNoteIdle, env->GetNoteState());
}

TEST_F(ADSREnvelopeTest, NoteOffInTheFirstBlockEndsAtOnce)
{
    Make();
    env->NoteOn(60, 100);
    Run(1);
    // The envelope goes straight to stage 3 and is idle inside the NoteOff call itself, before
    // another block is rendered.
    env->NoteOff(0);
    EXPECT_TRUE(env->IsIdle());
    EXPECT_EQ(3, env->GetStage());
    Run(1);
    EXPECT_EQ(0.0f, env->GetOutput());
}

TEST_F(ADSREnvelopeTest, NonZeroFinalLevelKeepsTheEnvelopeAlive)
{
    SetStep(E::kAttackTime, 0);
    SetStep(E::kDecayTime, 0);
    SetStep(E::kReleaseTime, 0);
    SetUnit(E::kFinalLevel, 0.25f);
    Make();
    env->NoteOn(60, 100);
    Run(10);
    env->NoteOff(0);
    Run(200);
    // Reaching stage 3 is not enough to be idle: the envelope keeps putting out its final level,
    // here 0.25.
    EXPECT_EQ(3, env->GetStage());
    EXPECT_NEAR(0.25f, env->GetOutput(), 1e-3f);
    EXPECT_FALSE(env->IsIdle());
}

TEST_F(ADSREnvelopeTest, OneShotRunsThroughWithoutNoteOff)
{
    SetStep(E::kAttackTime, 10);
    SetStep(E::kDecayTime, 10);
    SetStep(E::kReleaseTime, 10);
    SetStep(E::kOneShot, 1);
    Make();
    env->NoteOn(60, 100);
    Run(3);
    env->NoteOff(0);  // changes nothing
    EXPECT_NE(2, env->GetStage());
    // The three stage lengths plus 4 spare blocks. The 3 blocks already rendered add to that
    // margin, so the test does not depend on the exact block in which the end is noticed.
    const int total = env->GetStageLength(0) + env->GetStageLength(1) + env->GetStageLength(2) + 4;
    Run(total);
    EXPECT_TRUE(env->IsIdle());
    EXPECT_EQ(0.0f, env->GetOutput());
}

TEST_F(ADSREnvelopeTest, OutputStageBypassBipolarAmountAndLag)
{
    SetStep(E::kAttackTime, 0);
    SetStep(E::kDecayTime, 0);
    SetUnit(E::kSustainLevel, 1.0f);
    Make();
    env->NoteOn(60, 100);
    Run(20);
    EXPECT_NEAR(1.0f, env->GetOutput(), 1e-5f);
    SetUnit(E::kAmount, 0.5f);
    Run(1);
    EXPECT_NEAR(0.5f, env->GetOutput(), 1e-3f);
    float lo = 0, hi = 0;
    env->GetRange(&lo, &hi);
    EXPECT_EQ(0.0f, lo);
    SetStep(E::kBipolar, 1);
    SetUnit(E::kAmount, 1.0f);
    SetUnit(E::kSustainLevel, 0.0f);
    Run(1);
    // Bipolar output stretches 0..1 to -1..1, so a sustain level of 0 comes out as -1 at full
    // amount.
    EXPECT_NEAR(-1.0f, env->GetOutput(), 1e-5f);
    env->GetRange(&lo, &hi);
    EXPECT_EQ(-hi, lo);
    SetStep(E::kBypass, 1);
    Run(1);
    // Bypass gives 0 even in bipolar mode, not the lower end of the range.
    EXPECT_EQ(0.0f, env->GetOutput());
    // A lag smooths the step back to the level.
    SetStep(E::kBypass, 0);
    SetStep(E::kBipolar, 0);
    SetUnit(E::kSustainLevel, 1.0f);
    SetUnit(E::kLag, 1.0f);
    Run(1);
    EXPECT_GT(env->GetLagCoefficient(), 0.0f);
    // The bypassed block left the output at 0 and the new target is 1. With the lag at full, one
    // block must move the output, but by less than a tenth of the way.
    EXPECT_LT(env->GetOutput(), 0.1f);
    EXPECT_GT(env->GetOutput(), 0.0f);
}

TEST_F(ADSREnvelopeTest, TempoSyncStageLengthFollowsTheBeat)
{
    SetStep(E::kTempoSync, 1);
    SetStep(E::kAttackTime, 15);  // (15 + 1) / 16 = one quarter note
    Make();
    env->NoteOn(60, 100);
    // The factor 16 * 0.0625 is one beat. At 24000 samples per beat and 32-sample blocks that
    // makes 750 blocks.
    const int expected =
        static_cast<int>(instance->GetSamplesPerBeat() * (1.0f / static_cast<float>(block)) * 16.0f * 0.0625f);
    EXPECT_EQ(std::max(1, expected), env->GetStageLength(0));
}

TEST_F(ADSREnvelopeTest, EnvelopeTypeOutsideTheModelListPlaysTheDigitalEngine)
{
    engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    ASSERT_NE(nullptr, engine);
    // With three models, types 1 to 3 select an analog one, which makes 4 the first value outside
    // the list.
    ASSERT_EQ(3, engine->GetEnvelopeModelCount(false));
    for (int type : {4, 9, 127})
    {
        SetStep(E::kEnvelopeType, type);
        Make(engine);
        env->NoteOn(60, 100);
        EXPECT_FALSE(env->IsAnalog()) << type;
        EXPECT_EQ(nullptr, env->GetModel());
        Run(5);
        EXPECT_TRUE(std::isfinite(env->GetOutput()));
    }
}

TEST_F(ADSREnvelopeTest, AnalogEngineAttacksHoldsAndReleasesToIdle)
{
    engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    ASSERT_NE(nullptr, engine);
    for (int type = 1; type <= 3; ++type)
    {
        SCOPED_TRACE(type);
        SetStep(E::kEnvelopeType, type);
        SetStep(E::kAttackTime, 30);
        SetStep(E::kDecayTime, 30);
        SetUnit(E::kSustainLevel, 0.6f);
        SetStep(E::kReleaseTime, 30);
        SetUnit(E::kFinalLevel, 0.0f);
        Make(engine);
        env->NoteOn(60, 100);
        ASSERT_TRUE(env->IsAnalog());
        float peak = 0.0f;
        // The block limit keeps the test from hanging if the attack never ends; the stage check
        // after the loop then fails instead.
        for (int b = 0; b < 3000 && env->GetStage() == 0; ++b)
        {
            Run(1);
            peak = std::max(peak, env->GetOutput());
        }
        EXPECT_EQ(1, env->GetStage());
        Run(3000);
        const float sustain = env->GetOutput();
        // Only loose bounds: the analog models are not required to settle exactly on the 0.6 that
        // was set.
        EXPECT_GT(sustain, 0.0f);
        EXPECT_LT(sustain, 1.0f);
        EXPECT_FALSE(env->IsIdle());
        env->NoteOff(0);
        for (int b = 0; b < 20000 && !env->IsIdle(); ++b)
            Run(1);
        EXPECT_TRUE(env->IsIdle());
        // An analog release may turn idle slightly above 0, so the check is for a small value
        // where the digital test demands exactly 0.
        EXPECT_LT(env->GetOutput(), 0.01f);
        EXPECT_GT(env->GetReleaseTime(), 0.0f);
    }
}

TEST_F(ADSREnvelopeTest, AttackAndReleaseTimesInSeconds)
{
    SetStep(E::kAttackTime, 64);
    SetStep(E::kDecayTime, 32);
    SetStep(E::kReleaseTime, 100);
    Make();
    const float* t = instance->GetRateTables()->EnvelopeTimeSamplesCurve;
    // The reported attack time includes the decay. Whole steps need no interpolation, so the table
    // entries can be added directly and divided by the rate to give seconds.
    EXPECT_FLOAT_EQ((t[64] + t[32]) / kRate, env->GetAttackTime());
    EXPECT_FLOAT_EQ(t[100] / kRate, env->GetReleaseTime());
    SetStep(E::kOneShot, 1);
    // A one-shot does not wait for a note-off, so its release counts towards the same total. The
    // new setting is picked up without a new generator or a rendered block.
    EXPECT_FLOAT_EQ((t[64] + t[32] + t[100]) / kRate, env->GetAttackTime());
}

TEST_F(ADSREnvelopeTest, NodeCopiesItsOwnKindOnlyAndCreatesItsGenerator)
{
    CChunkInstance* other = Layer()->GetSources()->FindChild("ae2");
    ASSERT_NE(nullptr, other);
    other->GetParameter(E::kAttackTime)->SetPendingValue(777);
    EXPECT_TRUE(node->CopyFrom(other));
    EXPECT_EQ(777, node->GetParameter(E::kAttackTime)->GetPendingValue());
    EXPECT_FALSE(node->CopyFrom(Layer()->GetModules()));  // a node of another kind
    // The caller owns the returned source, hence the unique_ptr around it.
    std::unique_ptr<CModulationSource> source(CreateVoiceSource(node, instance.get(), nullptr, nullptr));
    EXPECT_NE(nullptr, dynamic_cast<CADSREnvelopeGenerator*>(source.get()));
    EXPECT_STREQ("Envelopes", source->GetCategory());
}
}  // namespace

namespace
{
TEST_F(ADSREnvelopeTest, LayerTriggerModesFollowTheLayerWideInstance)
{
    CMidiLayer layer(0, Layer());
    CComplexMidiSynth voice(kRate, nullptr, instance.get(), &layer, 0, 0);
    SetStep(E::kTrigger, 0);
    SetStep(E::kAttackTime, 0);
    SetStep(E::kDecayTime, 0);
    SetUnit(E::kSustainLevel, 0.75f);
    // The two differ only in the last argument: a generator with a voice belongs to that voice,
    // one with null serves the whole layer.
    CADSREnvelopeGenerator perVoice(node, kRate, nullptr, instance.get(), &layer, &voice);
    CADSREnvelopeGenerator layerWide(node, kRate, nullptr, instance.get(), &layer, nullptr);
    perVoice.NoteOn(60, 100);
    // No layer-wide instance: output 0, range 0..1.
    perVoice.RenderBlock();
    // This has to be checked before the layer syncs its sources below, since from then on the
    // layer has a generator of its own to fall back on.
    EXPECT_EQ(0.0f, perVoice.GetOutput());
    EXPECT_EQ(1.0f, perVoice.GetDisplayValue(0));
    // With one: its value, and the voice's own stages do not run.
    layerWide.NoteOn(60, 100);
    for (int b = 0; b < 20; ++b)
        layerWide.RenderBlock();
    perVoice.SetLayerWideInstance(&layerWide);
    perVoice.RenderBlock();
    EXPECT_NEAR(0.75f, perVoice.GetOutput(), 1e-5f);
    EXPECT_EQ(0, perVoice.GetStage());
    // Without one given, the layer's own layer-wide generator of the source.
    layer.SyncSourcesWithTree();
    // Generators are numbered from the first generator source, so the node's source index is
    // shifted down by that base.
    auto* fromLayer = dynamic_cast<CADSREnvelopeGenerator*>(
        layer.GetLayerGenerator(node->GetSourceIndex() - CMidiLayer::kFirstGeneratorSource));
    ASSERT_NE(nullptr, fromLayer);
    fromLayer->NoteOn(60, 100);
    for (int b = 0; b < 20; ++b)
        fromLayer->RenderBlock();
    perVoice.SetLayerWideInstance(nullptr);
    perVoice.RenderBlock();
    EXPECT_NEAR(fromLayer->GetOutput(), perVoice.GetOutput(), 1e-6f);
    EXPECT_GT(perVoice.GetOutput(), 0.0f);
    // Per-voice trigger mode runs its own engine.
    SetStep(E::kTrigger, 2);
    for (int b = 0; b < 20; ++b)
        perVoice.RenderBlock();
    // No NoteOff was sent: with attack and decay at step 0, twenty blocks run past stages 0 and 1.
    // Stage 2 therefore covers the hold at the sustain level as well as the release.
    EXPECT_EQ(2, perVoice.GetStage());
}
}  // namespace
