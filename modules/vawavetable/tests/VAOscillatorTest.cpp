// The virtual-analog module: segment records from the drawn waves, the oversampling
// configuration, the render selection, note-on resets, pans, idle advance, the kept-in-range
// phases and table indexes under hostile values, and the node's cycle picture.
#include "modules/vawavetable/tests/VAOscillatorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/VoiceModules.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/tests/TreeFixture.h"
#include "waves/SegmentedWaveformChunkInstance.h"

namespace
{
using namespace vatest;
using R = CVAOscillator;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture with one node per test. gtest builds a new fixture object for each test, so settings
// made on the node in one test do not carry over to the next.
class VAOscillatorTest : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        node = MakeVANode();
        ASSERT_NE(nullptr, node);
    }
    // gtest runs TearDown even after a fatal failure in SetUp, so the node can still be null here.
    // It is released before the base fixture takes down what it set up.
    void TearDown() override
    {
        if (node)
            node->Release();
        treetest::TreeTest::TearDown();
    }
    CParameter* P(int index) { return node->GetParameter(index); }
    SWaveSegmentParameters& Segment(int wave, int s) { return node->GetWave(wave)->GetSegment(s); }

    V* node = nullptr;
    // Interleaved stereo with room for 1024 frames; the tests below render blocks of 32 or 64
    // frames into it.
    std::vector<float> out = std::vector<float>(2 * 1024, 0.0f);
};

// A record holds Wave 1's value and the slope to Wave 2, so value + morph x slope gives Wave 1 at
// morph 0 and Wave 2 at morph 1. The sub wave has no partner to morph to.
TEST_F(VAOscillatorTest, SegmentRecordsComeFromTheDrawnWaves)
{
    const struct
    {
        int wave, segment;
        float length, start, end, curve;
    } values[] = {{V::kWave1, 0, 0.3f, 0.0f, 1.0f, 0.25f}, {V::kWave1, 1, 0.9f, 0.75f, 0.5f, 1.0f},
                  {V::kWave2, 0, 0.5f, 1.0f, 0.0f, 0.5f},  {V::kWave2, 1, 0.1f, 0.25f, 0.25f, 0.0f},
                  {V::kSubWave, 0, 0.4f, 1.0f, 0.5f, 0.75f}, {V::kSubWave, 1, 0.2f, 0.0f, 1.0f, 0.125f}};
    for (const auto& v : values)
    {
        SWaveSegmentParameters& g = Segment(v.wave, v.segment);
        SetUnit(&g.length, v.length);
        SetUnit(&g.start, v.start);
        SetUnit(&g.end, v.end);
        SetUnit(&g.shape, v.curve);
    }
    CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
    o.NoteOn(60, 100);
    const SVASegment* m = o.GetSegments();
    const SVASegment* s = o.GetSubSegments();
    // Reads a field back as the parameter stored it, so the exact comparisons below do not depend
    // on how SetUnit rounds the literals above. The index picks 0 length, 1 start, 2 end, 3 curve.
    auto u = [&](int wave, int seg, int which) {
        SWaveSegmentParameters& g = Segment(wave, seg);
        const CParameter* p[4] = {&g.length, &g.start, &g.end, &g.shape};
        return p[which]->GetUnitValue();
    };
    EXPECT_EQ(2, o.GetSegmentCount());
    EXPECT_NEAR(0.3f, m[0].Length, 1e-3f);
    // Wave 2's first length less Wave 1's: 0.5 - 0.3.
    EXPECT_NEAR(0.2f, m[0].LengthSlope, 1e-3f);
    // The last segment takes the rest of the cycle, whatever "2l" says.
    EXPECT_NEAR(0.7f, m[1].Length, 1e-3f);
    // The rest of the cycle is 0.7 in Wave 1 and 0.5 in Wave 2, so the slope is 0.5 - 0.7, the
    // exact opposite of the first segment's. The two lengths therefore add up to one cycle at any
    // morph.
    EXPECT_NEAR(-0.2f, m[1].LengthSlope, 1e-3f);
    for (int seg = 0; seg < 2; ++seg)
    {
        // Unit values 0 ... 1 become levels -1 ... 1: a start of 0.75 is stored as 0.5.
        EXPECT_FLOAT_EQ(2.0f * u(V::kWave1, seg, 1) - 1.0f, m[seg].Start) << seg;
        // The difference of two levels loses the -1 offset and keeps the factor 2. For segment 0
        // the start goes from 0 to 1, so the slope is 2 and the level runs from -1 to 1.
        EXPECT_FLOAT_EQ((u(V::kWave2, seg, 1) - u(V::kWave1, seg, 1)) * 2.0f, m[seg].StartSlope) << seg;
        EXPECT_FLOAT_EQ(2.0f * u(V::kWave1, seg, 2) - 1.0f, m[seg].End) << seg;
        EXPECT_FLOAT_EQ((u(V::kWave2, seg, 2) - u(V::kWave1, seg, 2)) * 2.0f, m[seg].EndSlope) << seg;
        // The curve is a fixed-point table position with 12 fraction bits: 0.25 gives 8190.976,
        // just below table 2, and 1.0 gives 32763.904, inside the last interval.
        EXPECT_FLOAT_EQ(u(V::kWave1, seg, 3) * 32763.904f, m[seg].Curve) << seg;
        EXPECT_FLOAT_EQ((u(V::kWave2, seg, 3) - u(V::kWave1, seg, 3)) * 32763.904f, m[seg].CurveSlope) << seg;
        EXPECT_FLOAT_EQ(2.0f * u(V::kSubWave, seg, 1) - 1.0f, s[seg].Start) << seg;
        EXPECT_FLOAT_EQ(2.0f * u(V::kSubWave, seg, 2) - 1.0f, s[seg].End) << seg;
        EXPECT_FLOAT_EQ(u(V::kSubWave, seg, 3) * 32763.904f, s[seg].Curve) << seg;
        EXPECT_EQ(0.0f, s[seg].StartSlope + s[seg].EndSlope + s[seg].CurveSlope + s[seg].LengthSlope) << seg;
    }
    // 1 - 0.4: the sub wave's last segment also takes the rest of the cycle instead of its own
    // 0.2.
    EXPECT_NEAR(0.6f, s[1].Length, 1e-3f);
    // The top of the curve range stays within the nine tables.
    EXPECT_LT(static_cast<int>(m[1].Curve) >> 12, 8);
}

// In every row the filter has four taps per unit of oversampling, or none at 1x. At 96000 Hz the
// settings 2 and 3 stop at 2x.
TEST_F(VAOscillatorTest, OversamplingFollowsRqAndTheSampleRate)
{
    const struct
    {
        int32_t rate, rq, factor, taps;
    } cases[] = {{44100, 0, 1, 0},  {44100, 1, 2, 8},  {44100, 2, 3, 12}, {44100, 3, 4, 16},
                 {48000, 3, 4, 16}, {96000, 1, 2, 8},  {96000, 2, 2, 8},  {96000, 3, 2, 8},
                 {96000, 0, 1, 0}};
    for (const auto& c : cases)
    {
        SetStep(P(V::kOversampling), c.rq);
        CVAProbe o(node, c.rate, nullptr, nullptr, nullptr, nullptr);
        // A new oscillator has no configuration until its first UpdateParameters, so the factor
        // and taps are meaningful only after that call.
        EXPECT_FALSE(o.AreParametersReady());
        o.UpdateParameters();
        EXPECT_TRUE(o.AreParametersReady());
        EXPECT_EQ(c.factor, o.GetOversampleFactor()) << c.rate << " rq " << c.rq;
        EXPECT_EQ(c.taps, o.GetFirTaps()) << c.rate << " rq " << c.rq;
        EXPECT_EQ(c.factor > 1 ? o.GetFirTable(c.factor) : nullptr, o.GetDecimationFir());
        // A value outside 0 ... 3 keeps the configuration.
        SetStep(P(V::kOversampling), 9);
        o.UpdateParameters();
        EXPECT_EQ(c.factor, o.GetOversampleFactor());
        EXPECT_EQ(c.taps, o.GetFirTaps());
    }
}

// The selection is read right after the inputs and the master are set, with no note and no
// UpdateParameters in between.
TEST_F(VAOscillatorTest, RenderSelectionFollowsSyncAndInputs)
{
    std::vector<float> input(2 * 64, 0.0f);
    CVAProbe master(node, 44100, nullptr, nullptr, nullptr, nullptr);
    // Input 0 counts only when "fo" is 0 or 1, and under sync only when it is 1; input 1 picks the
    // second-input variant in every row. The last row has "fo" 1 but no input 0, so no phase-rate
    // render is chosen.
    const struct
    {
        bool in1, in2, sync;
        int fo;
        R::ERender expected;
    } cases[] = {
        {false, false, false, 0, R::kPlainRender},
        {false, true, false, 1, R::kSecondInputRender},
        {true, false, false, 0, R::kPhaseOffsetRender},
        {true, true, false, 0, R::kPhaseOffsetSecondInputRender},
        {true, false, false, 1, R::kPhaseRateRender},
        {true, true, false, 1, R::kPhaseRateSecondInputRender},
        {true, false, false, 2, R::kPlainRender}, // another "fo": the input is not used
        {true, true, false, 5, R::kSecondInputRender},
        {false, false, true, 1, R::kSyncRender},
        {true, false, true, 0, R::kSyncRender}, // no phase-offset mode under sync
        {true, true, true, 0, R::kSyncSecondInputRender},
        {true, false, true, 1, R::kSyncPhaseRateRender},
        {true, true, true, 1, R::kSyncPhaseRateSecondInputRender},
        {false, true, true, 1, R::kSyncSecondInputRender},
    };
    for (const auto& c : cases)
    {
        SetStep(P(V::kFmMode), c.fo);
        CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
        o.SetInputBuffer(c.in1 ? input.data() : nullptr, 0);
        o.SetInputBuffer(c.in2 ? input.data() : nullptr, 1);
        // The master is a plain oscillator on the same node that never renders; being set is
        // enough to select a sync render.
        o.SetMaster(c.sync ? &master : nullptr);
        EXPECT_EQ(c.expected, o.GetSelectedRender()) << c.in1 << c.in2 << c.sync << " fo " << c.fo;
    }
}

// A ramp start of -1 means "none": the next block then begins at its target instead of gliding
// from an old value. Legato must keep the real values, while a start from idle must bring the -1
// back.
TEST_F(VAOscillatorTest, NoteOnResetsRampsFromIdleAndKeepsThemLegato)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CMidiLayer* layer = synth.GetLayer(0);
    ASSERT_NE(nullptr, layer);
    layer->GetSettings().legato = 1;
    layer->GetSettings().voiceMode = 1;
    // Setting 3 at 44100 Hz gives 4x with 16 taps, which fixes the history positions used below.
    SetStep(P(V::kOversampling), 3);
    CVAProbe o(node, 44100, nullptr, &synth, layer, nullptr);
    o.SetBlock(32);
    o.SetOutputBuffer(out.data(), false);
    o.NoteOn(60, 100);
    o.UpdateParameters();
    for (int b = 0; b < 3; ++b)
        o.RunRenderCallback(false);
    const float morph = o.VA().PrevMorph1[0];
    EXPECT_GE(morph, 0.0f);
    // History frames the next block takes: frames 4 x 32 ... + 16 of the buffer.
    const int first = 4 * o.GetBlockSize();
    // Marks the first history frame on the left and the last one on the right, so a clear that
    // misses either end of the range shows up.
    o.Buffer()[2 * first] = 0.5f;
    o.Buffer()[2 * (first + 15) + 1] = 0.25f;
    // Held: legato keeps the ramps and the filter history.
    o.NoteOn(64, 100);
    EXPECT_EQ(morph, o.VA().PrevMorph1[0]);
    EXPECT_EQ(0.5f, o.Buffer()[2 * first]);
    // From idle: none values, and the history is cleared.
    o.Stop(true);
    // Stop alone already drops the sub wave's ramp, before the next note starts.
    EXPECT_EQ(-1.0f, o.VA().SubPrevPan);
    o.NoteOn(60, 100);
    for (int j = 0; j < kMaxUnisonVoices; ++j)
    {
        EXPECT_EQ(-1.0f, o.VA().PrevMorph1[j]);
        EXPECT_EQ(-1.0f, o.VA().PrevMorph2[j]);
        EXPECT_EQ(0.0f, o.VA().PrevIn1[j]);
        EXPECT_EQ(0.0f, o.VA().PrevIn2[j]);
        EXPECT_EQ(0, o.Unison().phase[j]) << "restarted phases without random phase";
    }
    EXPECT_EQ(0.0f, o.Buffer()[2 * first]);
    EXPECT_EQ(0.0f, o.Buffer()[2 * (first + 15) + 1]);
    // The sub wave starts together with unison voice 0.
    EXPECT_EQ(o.Unison().phase[0], o.VA().SubPhase);
    EXPECT_EQ(0, o.VA().SubPrevIncrement);
    EXPECT_EQ(-1.0f, o.VA().SubPrevSkew);
}

// A cycle is 2^27 phase steps, so valid phases are 0 ... 0x7FFFFFF. The sync phase must start
// equal to the voice phase, and the voices must not all get the same random value.
TEST_F(VAOscillatorTest, RandomStartPhasesStayInTheCycle)
{
    SetStep(P(V::kRandomPhase), 127);
    CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
    o.NoteOn(60, 100);
    bool differ = false;
    for (int j = 0; j < kMaxUnisonVoices; ++j)
    {
        EXPECT_GE(o.Unison().phase[j], 0);
        EXPECT_LE(o.Unison().phase[j], 0x7FFFFFF);
        EXPECT_EQ(o.Unison().phase[j], o.Unison().syncPhase[j]);
        differ = differ || o.Unison().phase[j] != o.Unison().phase[0];
    }
    EXPECT_TRUE(differ);
    EXPECT_EQ(o.Unison().phase[0], o.VA().SubPhase);
}

TEST_F(VAOscillatorTest, UnisonPansSpreadSymmetricallyAndMorphsByPairs)
{
    // The step is the voice count less one: 1 means two voices, 3 below means four.
    SetStep(P(V::kUnisonCount), 1);
    SetUnit(P(V::kPanSpread), 0.5f);
    SetStep(P(V::kPan), 64); // the centre
    CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
    o.NoteOn(60, 100);
    const float p0 = o.GetVoicePan(0), p1 = o.GetVoicePan(1);
    EXPECT_LT(p0, 0.5f);
    EXPECT_GT(p1, 0.5f);
    // Around a centred pan the two voices sit at equal distances, so the spread does not shift the
    // balance.
    EXPECT_NEAR(0.5f - p0, p1 - 0.5f, 1e-6f);

    EXPECT_GT(p1 - 0.5f, 0.1f);

    // Four voices, "wi" 0.5, "xs" 1: lo 0, hi 1; voices 2k and 2k + 1 share a value.
    SetStep(P(V::kUnisonCount), 3);
    SetUnit(P(V::kMorphLength), 0.5f);
    SetUnit(P(V::kMorphLengthSpread), 1.0f);
    SetUnit(P(V::kMorphLevel), 0.25f);
    o.UpdateParameters();
    // The second pair sits a third of the way from lo to hi and not at the top: the divisor is the
    // voice count less one, 3, and not the number of pairs.
    const float expected[] = {0.0f, 0.0f, 1.0f / 3.0f, 1.0f / 3.0f};
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(expected[j], o.GetVoiceMorph1(j), 1e-3f) << j;
    EXPECT_NEAR(0.25f, o.GetVoiceMorph2(3), 1e-3f) << "no spread on morph 2";
}

// A voice that is not rendered keeps its phases moving at its pitch; the sub wave stays.
TEST_F(VAOscillatorTest, IdleAdvanceMovesThePhasesOneBlock)
{
    CMidiSynthPlugin synth(nullptr, 44100, 0);
    CVAProbe o(node, 44100, nullptr, &synth, nullptr, nullptr);
    o.NoteOn(69, 100);
    o.NoteOff(0);
    o.ClearRamps();
    o.UpdatePitch(); // the pitch of the voice's last block
    const int32_t before = o.Unison().phase[0];
    const int32_t sub = o.VA().SubPhase;
    o.UpdateBlockSize();
    // The idle path leaves the increment it used here, so the test can predict the phase from it.
    const int32_t inc = o.Unison().previousIncrement[0];
    // 440 Hz at 44100 Hz: 2^27 x 440 / 44100 per frame.
    EXPECT_NEAR(134217728.0 * 440.0 / 44100.0, inc, 134217728.0 * 440.0 / 44100.0 * 0.01);
    const int32_t frames = synth.GetInternalBlockSize();
    // About 1339134 steps per frame times the block length can pass 32 bits, so the product is
    // formed in 64 bits and wrapped to the cycle only at the end.
    EXPECT_EQ((before + static_cast<int64_t>(inc) * frames) & 0x7FFFFFF, o.Unison().phase[0]);
    EXPECT_EQ(sub, o.VA().SubPhase);
}

// A sync restart scaled by a negative or huge master increment is kept within the cycle, so the
// segment read stays inside the curve tables; so are the idle voice's restarts.
TEST_F(VAOscillatorTest, SyncRestartsStayInTheCycle)
{
    SetStep(P(V::kUnisonCount), 3);
    SetStep(P(V::kOversampling), 1);
    // Increments that run backwards, barely move, or exceed a whole cycle of 2^27 per frame. At
    // the 2x used here, 1 halves to 0 in integer division.
    for (int32_t masterIncrement : {INT32_MIN, -5000, 1, (1 << 27) + 3, INT32_MAX})
    {
        CMidiSynthPlugin synth(nullptr, 44100, 0);
        CVAProbe master(node, 44100, nullptr, nullptr, nullptr, nullptr);
        // The master does not render; its increments are planted for all voices before the slave
        // reads them.
        for (int j = 0; j < kMaxUnisonVoices; ++j)
            master.Unison().previousIncrement[j] = masterIncrement;
        CVAProbe o(node, 44100, nullptr, &synth, nullptr, nullptr);
        o.SetBlock(64);
        o.SetOutputBuffer(out.data(), false);
        o.NoteOn(120, 100);
        o.UpdateParameters();
        o.SetMaster(&master);
        ASSERT_EQ(R::kSyncRender, o.GetSelectedRender());
        for (int b = 0; b < 8; ++b)
        {
            o.RunRenderCallback(false);
            for (int j = 0; j < 4; ++j)
            {
                EXPECT_GE(o.Unison().phase[j], 0) << masterIncrement;
                EXPECT_LE(o.Unison().phase[j], 0x7FFFFFF) << masterIncrement;
            }
            for (int i = 0; i < 2 * 64; ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << masterIncrement;
        }
        // UpdateBlockSize moves the phases without rendering, so the same bounds are checked on
        // the idle path.
        o.UpdateBlockSize();
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_GE(o.Unison().phase[j], 0) << masterIncrement;
            EXPECT_LE(o.Unison().phase[j], 0x7FFFFFF) << masterIncrement;
        }
    }
}

// Curve indexes and breakpoints from hostile segment records read the nearest table.
TEST_F(VAOscillatorTest, HostileSegmentRecordsReadWithinTheTables)
{
    const float hostile[] = {kNaN, -1e30f, 1e30f, -3.0f, 40000.0f, std::numeric_limits<float>::infinity()};
    // Settings 0 and 2 cover the direct render and the 3x path with its filter.
    for (int rq : {0, 2})
        for (float x : hostile)
        {
            SetStep(P(V::kOversampling), rq);
            CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
            o.SetBlock(64);
            o.SetOutputBuffer(out.data(), false);
            o.NoteOn(60, 100);
            o.UpdateParameters();
            // Written after UpdateParameters, so the planted values replace the records built from
            // the waves. Without inputs or master the plain render runs, which also reads the sub
            // records. Start and End stay as drawn because they scale the output directly, and the
            // output must stay finite.
            for (SVASegment* s : {o.MainSegments(), o.SubWaveSegments()})
                for (int k = 0; k < 2; ++k)
                {
                    s[k].Curve = x;
                    s[k].CurveSlope = x;
                    s[k].Length = x;
                    s[k].LengthSlope = x;
                }
            for (int b = 0; b < 3; ++b)
            {
                o.RunRenderCallback(false);
                for (int i = 0; i < 2 * 64; ++i)
                    ASSERT_TRUE(std::isfinite(out[i])) << x;
            }
        }
}

TEST_F(VAOscillatorTest, TheFactoryMakesTheModuleOfVANodesOnly)
{
    VoiceModuleCreator create = GetVoiceModuleCreator(CT_VA_OSCILLATOR);
    ASSERT_NE(nullptr, create);
    // The creator returns a raw pointer, which the unique_ptr takes over.
    std::unique_ptr<CMIDISynth> module(create(node, 44100, nullptr, nullptr, nullptr, nullptr));
    auto* va = dynamic_cast<CVAOscillator*>(module.get());
    ASSERT_NE(nullptr, va);
    EXPECT_EQ(CBaseOscillator::kKindVA, va->GetOscillatorKind());
    EXPECT_EQ(nullptr, CreateVAOscillatorModule(nullptr, 44100, nullptr, nullptr, nullptr, nullptr));
    // A non-null node of another kind must be refused as well, here one of the VA node's own wave
    // children.
    EXPECT_EQ(nullptr, CreateVAOscillatorModule(node->GetWave(0), 44100, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(VAOscillatorTest, DisplayParametersAreTheSkewAndMorphs)
{
    for (int i = 0; i < V::kVAParameterCount; ++i)
        EXPECT_EQ(i == 24 || i == 25 || i == 26, V::AffectsDisplayWaveform(i)) << i;
    EXPECT_TRUE(node->IsDisplayParameter(V::kMorphLevel));
}

// The picture: a straight rise over half the cycle (table 4 alone), then with "wi" 1 and Wave 2's
// segments of a quarter each, the second half holds the last value.
TEST_F(VAOscillatorTest, DisplayWaveformDrawsTheMorphedSegments)
{
    // Both waves get the same segments, so the morph setting cannot change this first picture.
    for (int w : {V::kWave1, V::kWave2})
    {
        SWaveSegmentParameters& a = Segment(w, 0);
        SetUnit(&a.length, 0.5f);
        SetUnit(&a.start, 0.0f);
        SetUnit(&a.end, 1.0f);
        // 0.5004 gives curve 16395, just above 4 x 4096, so table 4 has nearly all the weight. An
        // even 0.5 would give 16381 and fall in the interval below.
        SetUnit(&a.shape, 0.5004f);
        SWaveSegmentParameters& b = Segment(w, 1);
        SetUnit(&b.length, 0.5f);
        SetUnit(&b.start, 1.0f);
        SetUnit(&b.end, 0.0f);
        SetUnit(&b.shape, 0.5004f);
    }
    std::vector<float> picture(2 * 512);
    node->GetDisplayWaveform(picture.data(), 512);
    // Cyclic columns of one point each: the minimum and maximum are the point.
    for (int k = 0; k < 256; ++k)
    {
        // Position within a half-cycle segment, 0 ... 1: point 128 gives 0.5 and so a level of 0.
        // The second half uses the same t for the fall from 1 to -1.
        const double t = (k / 512.0) / 0.5;
        EXPECT_NEAR(-1.0 + 2.0 * t, picture[2 * k + 1], 2e-3) << k;
        EXPECT_NEAR(1.0 - 2.0 * t, picture[2 * (256 + k) + 1], 2e-3) << k;
    }

    SWaveSegmentParameters& a = Segment(V::kWave2, 0);
    SWaveSegmentParameters& b = Segment(V::kWave2, 1);
    SetUnit(&a.length, 0.25f);
    SetUnit(&b.length, 0.25f);
    // Morph 1 takes the lengths from Wave 2 alone. The picture uses the second segment's own
    // quarter, unlike the render records, where it takes the rest: the peak is at point 128 and
    // the fall ends at point 256.
    SetUnit(P(V::kMorphLength), 1.0f);
    node->GetDisplayWaveform(picture.data(), 512);
    EXPECT_NEAR(-1.0, picture[1], 1e-3);
    EXPECT_NEAR(1.0, picture[2 * 128 + 1], 1e-2);
    const float held = picture[2 * 256 + 1];
    EXPECT_LT(held, -0.99f);
    for (int k = 257; k < 512; ++k)
        EXPECT_EQ(held, picture[2 * k + 1]) << k;

    // Fewer columns: pairs of (minimum, maximum) spanning the points.
    std::vector<float> narrow(2 * 8);
    node->GetDisplayWaveform(narrow.data(), 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_LE(narrow[2 * c], narrow[2 * c + 1]) << c;
    // Zero-length segments end without looping forever.
    SetUnit(&Segment(V::kWave2, 0).length, 0.0f);
    SetUnit(&Segment(V::kWave2, 1).length, 0.0f);
    node->GetDisplayWaveform(picture.data(), 512);
    EXPECT_TRUE(std::isfinite(picture[0]));
}
} // namespace
