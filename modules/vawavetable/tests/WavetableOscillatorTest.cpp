// The wavetable oscillator module on a real node and wavetables built by the wave library:
// pitch, frame interpolation, frame positions of the unison voices, the render selection,
// the idle advance, and what it does without a wavetable or while the library rebuilds frames.
#include "modules/vawavetable/WavetableOscillator.h"
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"
#include "modules/vawavetable/tests/WavetableTestSupport.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"

#include "dsp/DspTables.h"
#include "foundation/Numeric.h"
#include "engine/VoiceModules.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/BandTableSet.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveformProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using W = CWavetableOscillatorChunkInstance;
using O = CWavetableOscillator;
using namespace wttest;

// Plays the oscillator module end to end on a real node. SetUp builds the static tables, registers
// the library and creates the node. A test then holds a wavetable, sets parameters, calls Make,
// starts a note and renders. Make hands the module the address of out, so after Make that vector
// may be refilled but not resized.
class WavetableOscillatorTest : public treetest::TreeTest
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 32;

    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        BuildStaticTables();
        SetWaveTableManager(&library);
        CParameterChunk* d = GetParameterMetadata("Velmora3")->FindChunk("Wavetable Oscillator");
        ASSERT_NE(nullptr, d);
        // The cast gives null both when the factory returns nothing and when it returns another
        // chunk type, so the one assertion below covers both.
        node = dynamic_cast<W*>(
            CreateChunkInstanceOfType(CT_WAVETABLE_OSCILLATOR, d, nullptr, "ow1", "Wavetable 1", "WT1", 0, nullptr));
        ASSERT_NE(nullptr, node);
        node->ResetToDefaults(true);
        out.assign(2 * kBlock, 0.0f);
    }
    void TearDown() override
    {
        // The module was created on the node and goes first. The node is released next, then the
        // wavetables, and the library is unregistered after its users are gone. gtest runs
        // TearDown even after a fatal failure in SetUp, hence the null check on node.
        osc.reset();
        if (node)
            node->Release();
        tables.clear();
        SetWaveTableManager(nullptr);
        treetest::TreeTest::TearDown();
    }
    CVelmoraWavetable* Table(const std::vector<std::vector<float>>& cycles)
    {
        // The handle stays in tables until TearDown, which keeps the returned raw pointer usable
        // for the whole test.
        tables.push_back(MakeWavetable(library, cycles));
        return tables.back().get();
    }
    void Hold(CVelmoraWavetable* t) { node->GetWavetableParameter()->SetResource(t, true); }
    void SetUnit(const char* key, float v)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        // Maps 0..1 onto 0..16256, which is 127 << 7, and rounds to the nearest integer: 0.5 gives
        // 8128 exactly, 0.99 gives 16093.
        p->SetPendingValue(static_cast<int32_t>(std::lround(v * 16256.0f)));
        p->ApplyPendingValue();
    }
    void SetStep(const char* key, int32_t step)
    {
        CParameter* p = node->FindParameter(key);
        ASSERT_NE(nullptr, p) << key;
        // A step sits in the bits above the low seven, so step 3 is sent as 384.
        p->SetPendingValue(step << 7);
        p->ApplyPendingValue();
    }
    void Make()
    {
        VoiceModuleCreator create = GetVoiceModuleCreator(CT_WAVETABLE_OSCILLATOR);
        ASSERT_NE(nullptr, create);
        // The new module is created before reset destroys the old one, so a test may call Make
        // again to start with fresh voice state.
        osc.reset(static_cast<O*>(create(node, kRate, nullptr, nullptr, nullptr, nullptr)));
        ASSERT_NE(nullptr, osc);
        osc->SetOutputBuffer(out.data(), false);
    }
    std::vector<float> Play(double seconds)
    {
        std::vector<float> left;
        // Whole blocks only, a remainder is dropped: 1.0 s is 1500 blocks or 48000 samples.
        const int blocks = static_cast<int>(seconds * kRate / kBlock);
        for (int b = 0; b < blocks; ++b)
        {
            osc->RunRenderCallback(false);
            // The buffer is interleaved stereo, and the left channel alone is kept for the
            // measurements.
            for (int f = 0; f < kBlock; ++f)
                left.push_back(out[2 * f]);
        }
        return left;
    }

    // Declared ahead of tables and osc, so it is destroyed after them.
    CWaveTableManager library;
    W* node = nullptr;
    std::vector<Wavetable> tables;
    std::unique_ptr<O> osc;
    std::vector<float> out;
};
} // namespace

TEST_F(WavetableOscillatorTest, SineFramesPlayA4At440Hz)
{
    Hold(Table({Sine(1), Sine(1)}));
    Make();
    osc->NoteOn(69, 100);
    EXPECT_EQ(O::kRenderPlain, osc->GetSelectedRender());
    EXPECT_EQ(2, osc->GetFrameCount());
    const std::vector<float> x = Play(1.0);
    EXPECT_EQ(0.0f, x[0]); // the first written frame is the reset pending value
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(osctest::RisingCrossingFrequency(x, kRate), 440.0, 0.5);
    // The last 32768 of 48000 samples leave out the note's start. The length is a power of two,
    // with bins about 1.46 Hz apart.
    const std::vector<float> tail(x.end() - 32768, x.end());
    const std::vector<double> p = PowerSpectrum(tail);
    const double at440 = PeakNear(p, 440.0, kRate);
    // Half the pitch and its second and third harmonics must stay 60 dB below the fundamental,
    // which a wrong frame length or a broken interpolation would not allow.
    for (double f : {220.0, 880.0, 1320.0})
        EXPECT_LT(PeakNear(p, f, kRate), 1e-6 * at440) << f;
}

TEST_F(WavetableOscillatorTest, FrameInterpolationCrossfadesNeighbouringFrames)
{
    // Frame 0 a sine, frame 1 its second harmonic; "wi" halfway between them.
    Hold(Table({Sine(1), Sine(2)}));
    // Position 0.5 between two frames mixes them equally with "xt" 1. With "xt" 0 the position is
    // cut down to a whole frame, here frame 0, so the octave must vanish.
    const struct
    {
        int interpolate;
        double first, second;
    } cases[] = {{1, 0.5, 0.5}, {0, 1.0, 0.0}};
    for (const auto& c : cases)
    {
        SetUnit("wi", 0.5f);
        SetStep("xt", c.interpolate);
        Make();
        osc->NoteOn(69, 100);
        // This stretch is thrown away so that the levels are measured after the note's start.
        Play(0.1);
        const std::vector<float> x = Play(1.0);
        const double fundamental = Level(x, 440.0, kRate), octave = Level(x, 880.0, kRate);
        // Dividing by the sum makes the check independent of the output gain.
        const double total = fundamental + octave;
        EXPECT_NEAR(fundamental / total, c.first, 0.01) << "xt " << c.interpolate;
        EXPECT_NEAR(octave / total, c.second, 0.01) << "xt " << c.interpolate;
    }
}

TEST_F(WavetableOscillatorTest, FramePositionsOfTheUnisonVoices)
{
    // Positions count 16384 per frame: frame 7 is 7 x 16384 = 114688. There 0.99 x 8 = 7.92 is cut
    // down, not rounded to 8. An expected -1 is a marker, replaced in the loop by a value computed
    // from the held parameter.
    const struct
    {
        int frames;
        float position;
        int interpolate;
        int unison;
        float spread;
        int32_t expected[4];
    } cases[] = {
        {9, 0.99f, 0, 0, 0.0f, {114688, 114688, 114688, 114688}}, // whole frames: frame 7
        {9, 0.99f, 1, 0, 0.0f, {-1, -1, -1, -1}},                 // 8 x 16384 x the held value
        {1, 0.7f, 1, 0, 0.0f, {0, 0, 0, 0}},                      // one frame: always 0
        // Four voices, "xs" 1 around 0.5: pairs share 0 and a third of the table.
        {4, 0.5f, 1, 3, 1.0f, {0, 0, 16383, 16383}},
    };
    for (const auto& c : cases)
    {
        // The frames are all the same sine, as this test reads positions and renders no audio.
        std::vector<std::vector<float>> cycles(static_cast<size_t>(c.frames), Sine(1));
        Hold(Table(cycles));
        SetUnit("wi", c.position);
        SetStep("xt", c.interpolate);
        // The step is one less than the voice count: 0 is one voice, 3 is four. With one voice the
        // test still expects all four entries to hold the same position.
        SetStep("nv", c.unison);
        SetUnit("xs", c.spread);
        Make();
        osc->NoteOn(60, 100);
        // Reads back the rounded value. 0.99 is held as 16093 / 16256, giving about 129757 where
        // 0.99 itself would give 129761, outside the tolerance of 2.
        const float held = static_cast<float>(node->FindParameter("wi")->GetValue()) / 16256.0f;
        for (int j = 0; j < 4; ++j)
        {
            const int32_t expected = c.expected[j] >= 0 ? c.expected[j]
                                                        : TruncToInt(static_cast<float>(c.frames - 1) * 16384.0f * held);
            EXPECT_NEAR(expected, osc->GetFramePosition(j), 2) << c.frames << " voice " << j;
        }
    }
}

TEST_F(WavetableOscillatorTest, RenderSelectionFollowsTheInputsAndTheFmMode)
{
    Hold(Table({Sine(1)}));
    std::vector<float> input(2 * kBlock, 0.0f);
    // "fo" decides what a connected first input does: 0 selects phase modulation, 1 the FM-driven
    // render, 2 ignores it. The second input independently switches to the AmInput variant of the
    // same render.
    const struct
    {
        bool first, second;
        int fo;
        O::ERender expected;
    } cases[] = {
        {false, false, 0, O::kRenderPlain},          {true, false, 0, O::kRenderPhaseMod},
        {true, false, 1, O::kRenderFmDriven},        {true, false, 2, O::kRenderPlain},
        {false, true, 0, O::kRenderAmInput},         {true, true, 0, O::kRenderPhaseModAmInput},
        {true, true, 1, O::kRenderFmDrivenAmInput},  {true, true, 2, O::kRenderAmInput},
    };
    for (const auto& c : cases)
    {
        SetStep("fo", c.fo);
        SetStep("sn", 1); // no master in the voice: the renders without sync
        Make();
        // Inputs are connected before the note-on, and the selection is read after it.
        osc->SetInputBuffer(c.first ? input.data() : nullptr, 0);
        osc->SetInputBuffer(c.second ? input.data() : nullptr, 1);
        osc->NoteOn(60, 100);
        EXPECT_EQ(c.expected, osc->GetSelectedRender()) << c.first << c.second << c.fo;
        // Both callback modes run on the selected render, and the buffer is checked once after the
        // second.
        osc->RunRenderCallback(false);
        osc->RunRenderCallback(true);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(WavetableOscillatorTest, WithoutFramesTheVoiceIsSilentAndItsPhasesRun)
{
    // No wavetable at all, and a wavetable whose frames are missing (count 0).
    CVelmoraWavetable* empty = Table({Sine(1)});
    // The wavetable object stays valid but reports no frames, a different path from holding none.
    empty->SetFrameCount(0);
    for (CVelmoraWavetable* t : {static_cast<CVelmoraWavetable*>(nullptr), empty})
    {
        node->GetWavetableParameter()->SetResource(t, t != nullptr);
        Make();
        osc->NoteOn(69, 100);
        EXPECT_EQ(0, osc->GetFrameCount());
        // Taken after the note-on, so a phase change found later comes from the blocks and not
        // from the note's reset.
        const int32_t before = osc->GetRenderState().phase[0];
        // A non-zero fill proves that the silent block really writes zeros.
        std::fill(out.begin(), out.end(), 5.0f);
        for (int b = 0; b < 4; ++b)
        {
            osc->RunRenderCallback(false);
            for (float v : out)
                ASSERT_EQ(0.0f, v);
        }
        std::fill(out.begin(), out.end(), 5.0f);
        // With true the callback must leave the buffer untouched, so the 5.0 has to survive.
        osc->RunRenderCallback(true);
        for (float v : out)
            ASSERT_EQ(5.0f, v);
        EXPECT_NE(before, osc->GetRenderState().phase[0]);
        // As unsigned, a negative phase becomes a huge number, so one comparison checks both ends
        // of the range.
        EXPECT_LE(static_cast<uint32_t>(osc->GetRenderState().phase[0]), kOscillatorPhaseMask);
    }
}

TEST_F(WavetableOscillatorTest, EachBlockReadsTheFramesTheLibraryPublishedLast)
{
    // Both frames hold the fundamental, so energy at 880 Hz later on can come only from the
    // rebuilt frames.
    CVelmoraWavetable* t = Table({Sine(1), Sine(1)});
    Hold(t);
    Make();
    osc->NoteOn(69, 100);
    Play(0.05);
    EXPECT_GT(Level(Play(0.5), 440.0, kRate), 0.1);
    // The library rebuilds the frames (the old sets are retired and freed) while the module
    // keeps the wavetable: the next block plays the new frames.
    auto* source = static_cast<CWaveSourceProcessor*>(CreateWaveformProcessor(0, t, false));
    std::vector<float> octave = Sine(2);
    octave.insert(octave.end(), octave.begin(), octave.end());
    // The buffer holds the octave cycle twice, cut into waves of 2048 samples, so both frames
    // change.
    source->SetWavesFromBuffer(octave.data(), static_cast<int32_t>(octave.size()), 2048);
    t->ReplaceProcessor(0, source);
    // Drops the test's own reference once the processor has been handed to the wavetable.
    source->Release();
    t->Prepare(false);
    // Without this step a module still reading the old frames could go on sounding right. Now the
    // module must fetch the new ones.
    ReclaimBandTableSets(true);
    Play(0.05);
    const std::vector<float> x = Play(0.5);
    EXPECT_LT(Level(x, 440.0, kRate), 0.01);
    EXPECT_GT(Level(x, 880.0, kRate), 0.1);
}

TEST_F(WavetableOscillatorTest, IdleAdvanceMovesThePhasesThroughOneBlock)
{
    Hold(Table({Sine(1)}));
    SetStep("nv", 2);
    Make();
    osc->NoteOn(69, 100);
    // A copy, because GetRenderState refers to live state that the next call changes. The later
    // "after" is a reference on purpose.
    SUnisonRenderState before = osc->GetRenderState();
    osc->UpdateBlockSize();
    const SUnisonRenderState& after = osc->GetRenderState();
    const int32_t n = osc->GetBlockSize();
    for (int u = 0; u < 3; ++u)
    {
        // From the note-on reset the increment glides from 0 to its target over the block.
        const int32_t target = after.previousIncrement[u];
        // A zero target would let the phase check below pass without any movement.
        EXPECT_GT(target, 0);
        const int32_t step = TruncToInt(static_cast<float>(target) * (1.0f / static_cast<float>(n)));
        uint32_t phase = static_cast<uint32_t>(before.phase[u]);
        // Frame k adds k steps, and the frame count is rounded down to a multiple of four. For n =
        // 32 the sum is 0 + 1 + ... + 31 = 496 steps. Unsigned arithmetic keeps the wrap defined
        // before the mask is applied.
        for (int32_t k = 0; k < (n / 4) * 4; ++k)
            phase += static_cast<uint32_t>(k * step);
        EXPECT_EQ(static_cast<int32_t>(phase & kOscillatorPhaseMask), after.phase[u]) << u;
    }
    // Voices past the unison count keep their phases.
    EXPECT_EQ(before.phase[5], after.phase[5]);
}
