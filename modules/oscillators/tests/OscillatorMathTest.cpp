// Pitch, unison and idle-advance arithmetic of the oscillator base.
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "dsp/DspTables.h"
#include "engine/Tuning.h"
#include "foundation/Numeric.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
// Feeds small inputs to the oscillator's pitch, unison, pan, detune and idle-phase functions and
// compares the results with values worked out by hand. The lookup tables are built once, before
// the first test, because the checks read them directly and the functions under test depend on
// them. Pitch appears in two scales: 128 units per semitone, and a finer one of 16 * 128 = 2048
// units. Idle phase advance is also compared with a plain loop over pseudo-random input. The noise
// pair test at the end needs no fixture, since it fills its own crossing list.
class OscillatorMath : public ::testing::Test
{
protected:
    // Runs once for the suite, so the tests share these tables; a test that wrote to one would
    // change the results of those after it.
    static void SetUpTestSuite()
    {
        BuildStaticTables();
        BuildOscillatorPitchTables();
    }
    const float* Linear() const { return ModulationCurveSet[8]; }
};

TEST_F(OscillatorMath, PitchTablesHoldHarmonicsAndSemitones)
{
    EXPECT_EQ(HarmonicPitchTable[0], 0);
    EXPECT_EQ(HarmonicPitchTable[1], 0);
    // An octave is 12 * 128 = 1536, so harmonic n sits at 1536 * log2(n). Harmonic 3 gives about
    // 2434.5, which the cast cuts to 2434.
    EXPECT_EQ(HarmonicPitchTable[2], 1536);
    EXPECT_EQ(HarmonicPitchTable[3], static_cast<int32_t>(1536.0 * std::log2(3.0)));
    // From index 32 on, the same tables count semitones instead of harmonics: 32 + 7 is seven
    // semitones, 32 + 12 the octave with ratio 2.
    EXPECT_EQ(HarmonicPitchTable[32 + 7], 7 * 128);
    EXPECT_FLOAT_EQ(HarmonicRatioTable[5], 5.0f);
    EXPECT_FLOAT_EQ(HarmonicRatioTable[32 + 12], 2.0f);
    EXPECT_FLOAT_EQ(OctaveFactorTable[0], 0.0625f);
    EXPECT_FLOAT_EQ(OctaveFactorTable[8], 16.0f);
}

TEST_F(OscillatorMath, ChordPatternsRepeatOverTheStack)
{
    const struct
    {
        int mode;
        // Expected semitone offsets, voice by voice. The lists run past one period where the
        // pattern repeats, as in mode 3, where voice 3 is back at 0. Modes 99 and -1 have no
        // pattern and must read as zeros, like mode 0.
        std::vector<int> first;
    } cases[] = {{0, {0, 0, 0, 0}}, {1, {0, 7, 0, 7}}, {3, {0, 12, 24, 0, 12}}, {4, {0, 12, 24, 36, 0}},
                 {7, {0, 4, 7, 11, 0}}, {99, {0, 0, 0}}, {-1, {0, 0}}};
    for (const auto& c : cases)
    {
        const int32_t* t = GetUnisonChordTable(c.mode);
        for (size_t u = 0; u < c.first.size(); ++u)
            EXPECT_EQ(t[u + 1], c.first[u]) << "mode " << c.mode << " voice " << u;
    }
    EXPECT_EQ(ChordRatioIndex(0), 1);
    // Twelve semitones lead to 32 + 12 = 44 in the ratio table, while zero leads to entry 1, the
    // first harmonic, instead of 32.
    EXPECT_EQ(ChordRatioIndex(12), 44);
}

TEST_F(OscillatorMath, PitchWithoutAndWithScale)
{
    SPitchInput in;
    in.notePitch128 = 69 * 128;
    in.bend = 64;
    in.coarse = 128;
    in.fine = 5;
    in.deviation = 7;
    SPitchResult r = ComputeOscillatorPitch(in);
    // Fine and deviation are added after the scaling by 16: (128 + 64 + 8832) * 16 + 12 = 144396.
    // The next two results split that sum: notePitch keeps the note and deviation, pitchOffset
    // keeps bend, coarse and fine, and together they give pitch again.
    EXPECT_EQ(r.pitch, (128 + 64 + 69 * 128) * 16 + 5 + 7);
    EXPECT_EQ(r.notePitch, 69 * 128 * 16 + 7);
    EXPECT_EQ(r.pitchOffset, (128 + 64) * 16 + 5);
    EXPECT_EQ(r.pitchFine, r.pitch >> 4);

    // With a scale, coarse, fine and deviation only choose the key; bend moves on top.
    int32_t keys[128];
    // A key step of 100 instead of 128 keeps a table lookup from being mistaken for the plain
    // pitch.
    for (int k = 0; k < 128; ++k)
        keys[k] = k * 100;
    in.keyTable = keys;
    r = ComputeOscillatorPitch(in);
    // Note 69 plus a coarse of one semitone selects key 70; fine and deviation are too small to
    // reach the next one.
    EXPECT_EQ(r.pitch, (70 * 100 + 64) * 16);
    // 64 is half a semitone and 65 just beyond it. If bend helped to choose the key, rounding
    // could turn 70 into 71.
    in.bend = 65;
    EXPECT_EQ(ComputeOscillatorPitch(in).pitch, (70 * 100 + 65) * 16);
    // Keys beyond the table read its ends.
    in.coarse = 8000;
    // 8832 + 8000 is key 131.5, held at 127. With -20000 the key is negative and is held at 0.
    EXPECT_EQ(ComputeOscillatorPitch(in).pitch, (127 * 100 + 65) * 16);
    in.coarse = -20000;
    EXPECT_EQ(ComputeOscillatorPitch(in).pitch, (0 + 65) * 16);
}

TEST_F(OscillatorMath, HighPitchGainFadesOverAnOctave)
{
    for (int o : {1, 2, 4})
    {
        // The shift cancels the 16, so the function receives note * 128.
        auto at = [o](int note) { return ComputeHighPitchGain(0, note * 128 * 16 >> 4, o); };
        // For o = 1 the gain is full up to note 139, half at 145 and zero from 151. A larger o
        // moves this whole range up by an octave per unit.
        EXPECT_EQ(at(127 + 12 * o), 1.0f);
        EXPECT_EQ(at(126 + 12 * o), 1.0f);
        EXPECT_EQ(at(139 + 12 * o), 0.0f);
        EXPECT_EQ(at(140 + 12 * o), 0.0f);
        EXPECT_NEAR(at(133 + 12 * o), 0.5f, 1e-6f);
    }
    // A harmonic lifts the partial's pitch.
    EXPECT_EQ(ComputeHighPitchGain(HarmonicPitchTable[32 + 24], 128 * 128, 1), 0.0f);
}

TEST_F(OscillatorMath, UnisonGainFollowsTheMixCurve)
{
    // With the third argument true, voice 3 keeps full gain although the step count and the mix
    // are both 0.
    EXPECT_EQ(ComputeUnisonGain(3, 0, true, 0.0f, Linear()), 1.0f);
    // One unison step: both voices at full gain.
    EXPECT_EQ(ComputeUnisonGain(0, 1, false, 0.0f, Linear()), 1.0f);
    EXPECT_EQ(ComputeUnisonGain(1, 1, false, 0.0f, Linear()), 1.0f);
    // Four steps: the middle voice is loudest, the edges fall to the mix floor.
    const float m = 0.0f * 0.9921875f + 0.0078125f;
    // Four steps make five voices, 0 to 4, with voice 2 in the middle. The floor is 1/128 at mix 0
    // and exactly 1 at mix 1, so the last check finds the edge voice back at full gain.
    EXPECT_NEAR(ComputeUnisonGain(0, 4, false, 0.0f, Linear()), m, 1e-6f);
    EXPECT_NEAR(ComputeUnisonGain(2, 4, false, 0.0f, Linear()), 1.0f, 1e-4f);
    EXPECT_NEAR(ComputeUnisonGain(4, 4, false, 0.0f, Linear()), m, 1e-6f);
    EXPECT_NEAR(ComputeUnisonGain(0, 4, false, 1.0f, Linear()), 1.0f, 1e-6f);
}

TEST_F(OscillatorMath, SpreadAndPan)
{
    EXPECT_EQ(ComputeSpreadValue(0.3f, 0.4f, 5, 0.25f, true), 0.3f);
    // lo = 0.1, hi = 0.5; voices pair up.
    EXPECT_NEAR(ComputeSpreadValue(0.3f, 0.4f, 0, 0.25f, false), 0.1f, 1e-6f);
    EXPECT_NEAR(ComputeSpreadValue(0.3f, 0.4f, 1, 0.25f, false), 0.1f, 1e-6f);
    // The pair number is voice / 2, and each pair moves a quarter of the range: 0.1 + 1 * 0.25 *
    // 0.4 = 0.2.
    EXPECT_NEAR(ComputeSpreadValue(0.3f, 0.4f, 2, 0.25f, false), 0.2f, 1e-6f);

    // Without unison steps the pan is just the input held to 0 ... 1. With two steps, the three
    // voices land on the left, the centre and the right.
    EXPECT_EQ(ComputeUnisonPan(1.7f, 0, 0, 1.0f, Linear()), 1.0f);
    EXPECT_EQ(ComputeUnisonPan(-0.2f, 0, 0, 1.0f, Linear()), 0.0f);
    EXPECT_NEAR(ComputeUnisonPan(0.5f, 0, 2, 1.0f, Linear()), 0.0f, 1e-4f);
    EXPECT_NEAR(ComputeUnisonPan(0.5f, 1, 2, 1.0f, Linear()), 0.5f, 1e-6f);
    EXPECT_NEAR(ComputeUnisonPan(0.5f, 2, 2, 1.0f, Linear()), 1.0f, 1e-4f);
    // Spread amounts outside 0 ... 1 read the curve's ends instead of outside it.
    EXPECT_TRUE(std::isfinite(ComputeUnisonPan(0.5f, 0, 2, 1e9f, Linear())));
    // A NaN fails every ordered comparison, so it can slip through a clamp and become a curve
    // index; the result must still be finite.
    EXPECT_TRUE(std::isfinite(ComputeUnisonPan(0.5f, 0, 2, std::numeric_limits<float>::quiet_NaN(), Linear())));
}

TEST_F(OscillatorMath, DetuneSpreadAndDrift)
{
    SDetuneInput in;
    // Unison off: drift only, with the neutral per-voice detune.
    in.driftAmount = 1.0f;
    in.driftValue = 0.25f;
    // Drift 0.25 at full amount contributes 1024, the neutral detune of 8192 cancels the centre,
    // and the shift leaves 128.
    EXPECT_FLOAT_EQ(ComputeDetuneRatio(in, 0), PitchOffsetToRatio((1024 + 8192 - 8192) >> 3));
    // One unison step: both voices sit at the curve's end, one down and one up.
    in.driftAmount = 0.0f;
    in.spreadDetune = true;
    in.unisonCount = 1;
    // The inverse is a separate input and has to be kept in step with unisonCount by hand.
    in.unisonCountInverse = 1.0f;
    in.spreadAmount = 1.0f;
    in.detuneCurve = Linear();
    const float down = ComputeDetuneRatio(in, 0);
    const float up = ComputeDetuneRatio(in, 1);
    EXPECT_NEAR(down, PitchOffsetToRatio(-1015), 1e-4f);
    EXPECT_NEAR(up, PitchOffsetToRatio(1015), 1e-4f);
    // Without the curve-input switch the amount scales the output instead.
    in.curveInput = false;
    in.spreadAmount = 0.5f;
    // Half of 1015 is 507.5, which is cut to 507.
    EXPECT_NEAR(ComputeDetuneRatio(in, 1), PitchOffsetToRatio(507), 1e-4f);
}

TEST_F(OscillatorMath, TranspositionAndPitchRatio)
{
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(0.5f, false, 0.0f), 1.0f);
    // The first argument spans four octaves to each side of 0.5, hence 16 and 1/16 at its ends.
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(1.0f, false, 0.0f), 16.0f);
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(0.0f, false, 0.0f), 0.0625f);
    // The modulation covers 60 semitones: 12/60 is one octave up, and a full 1.0 is five octaves,
    // a factor of 32.
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(0.5f, false, 12.0f / 60.0f), 2.0f);
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(0.5f, true, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(0.5f, true, 1.0f), 32.0f);
    EXPECT_FLOAT_EQ(ComputePitchMultiplier(std::numeric_limits<float>::quiet_NaN(), false, 0.0f), 0.0625f);

    // Keytrack at its centre: every key plays the pivot's pitch.
    SPitchRatioInput in;
    in.pivot = 60 * 128 * 16;
    in.root = 60 * 128 * 16;
    in.track = 0;
    for (int note : {20, 60, 100})
    {
        in.pitch = note * 128 * 16;
        EXPECT_FLOAT_EQ(static_cast<float>(ComputeVoicePitchRatio(in)), 1.0f);
    }
    in.track = 8064;
    in.pitch = 72 * 128 * 16;
    // Note 72 is twelve semitones above the pivot and doubles the ratio, so 8064 is full tracking.
    EXPECT_NEAR(ComputeVoicePitchRatio(in), 2.0, 1e-3);
    in.pitchMode = 0;
    in.notePitch = 72 * 128 * 16;
    in.pitchOffset = 12 * 2048;
    // Mode 0 tracks notePitch and adds pitchOffset: twelve semitones from each make two octaves, a
    // ratio of 4.
    EXPECT_NEAR(ComputeVoicePitchRatio(in), 4.0, 2e-3);
}

TEST_F(OscillatorMath, StartPhaseWrapsOnce)
{
    EXPECT_NEAR(WrapStartPhase(0.9f + 0.3f), 0.2f, 1e-6f);
    EXPECT_NEAR(WrapStartPhase(-0.2f), 0.8f, 1e-6f);
    EXPECT_EQ(WrapStartPhase(0.4f), 0.4f);
}

TEST_F(OscillatorMath, IdleVoiceKeepsItsPhaseMoving)
{
    SUnisonRenderState s{};
    s.ResetVoice(0);
    s.phase[0] = 1000;
    s.previousIncrement[0] = 65536;
    AdvanceIdlePhase(s, 0, 65536, 32);
    EXPECT_EQ(s.phase[0], 1000 + 32 * 65536);
    EXPECT_EQ(s.previousIncrement[0], 65536);
    // A gliding increment: four frames per group.
    s.previousIncrement[0] = -1;
    s.phase[0] = 0;
    AdvanceIdlePhase(s, 0, 4096, 16);
    EXPECT_EQ(s.phase[0], 16 * 4096);
    s.previousIncrement[0] = 0;
    s.phase[0] = 0;
    AdvanceIdlePhase(s, 0, 1600, 16); // G = 100: 0 + 100 + ... + 1500
    EXPECT_EQ(s.phase[0], 100 * (15 * 16 / 2));
    // Against the steps themselves, with increments and glides that wrap the 32-bit sums.
    uint32_t seed = 12345u;
    // The fixed seed repeats the same 200 cases on each run, so a reported case number can be
    // reproduced.
    auto next = [&seed] { return seed = seed * 196314165u + 907633515u; };
    for (int k = 0; k < 200; ++k)
    {
        const int32_t n = 1 + static_cast<int32_t>(next() % 600);
        const int32_t e = static_cast<int32_t>(next() & 0x7FFFFFFF);
        s.previousIncrement[0] = static_cast<int32_t>(next() & 0x7FFFFFFF);
        s.phase[0] = static_cast<int32_t>(next() & kOscillatorPhaseMask);
        uint32_t f = static_cast<uint32_t>(s.previousIncrement[0]);
        // The difference and the sums below use uint32_t because unsigned overflow wraps by
        // definition, while signed overflow is undefined.
        const uint32_t g = static_cast<uint32_t>(TruncToInt(
            static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(e) - f)) * (1.0f / static_cast<float>(n))));
        uint32_t h = static_cast<uint32_t>(s.phase[0]);
        for (int32_t i = 0; i < n / 4; ++i)
        {
            // One group of four frames in closed form: f + (f + g) + (f + 2g) + (f + 3g) = 4f +
            // 6g. Frames left over after the last full group do not move the phase, so n = 7
            // advances one group.
            h = h + 4 * f + 6 * g;
            f = f + 4 * g;
        }
        AdvanceIdlePhase(s, 0, e, n);
        ASSERT_EQ(s.phase[0], static_cast<int32_t>(h & kOscillatorPhaseMask)) << "case " << k;
    }

    // Synced: the slave restarts whenever the master wraps.
    s.phase[0] = 0;
    s.previousIncrement[0] = 1 << 20;
    // The master needs two steps of 2^20 to reach the mask and wraps on the next. An unsynced
    // slave would stand at 4 * 2^20 = 2^22 after four frames, so a phase below that shows the
    // restart.
    s.syncPhase[0] = static_cast<int32_t>(kOscillatorPhaseMask) - (1 << 21);
    AdvanceIdleSyncedPhase(s, 0, 1 << 20, 4, 1 << 20);
    // Master wraps on the third frame (overshoot 2^20 - 1 ... ), slave restarts from it.
    EXPECT_LT(s.phase[0], 1 << 22);
    EXPECT_GE(s.syncPhase[0], 0);
}
} // namespace

#include "engine/SampledNoises.h"

namespace
{
TEST(OscillatorNoisePair, CursorMovesAndStaysInsideTheBoundaryList)
{
    SSampledNoise noise;
    noise.crossingCount = 40;
    for (int i = 0; i < 40; ++i)
        noise.crossings[i] = 100 * i;
    noise.startIndex = 3;
    uint32_t x = 0x0000'0500u; // (x >> 8) & 15 = 5, (x >> 16) & 15 = 0
    float a = -1.0f, b = -1.0f;
    ReadNoisePair(&noise, x, a, b);
    // The first nibble moves the cursor by 5, and the second, being 0, by 15, from 3 to 23. The
    // pair read is then crossings 23 and 22.
    EXPECT_EQ(noise.startIndex, 3 + 5 + 15);
    EXPECT_EQ(a, 2300.0f);
    EXPECT_EQ(b, 2200.0f);
    // The random state advances once per call through the reference, so the caller has to keep x
    // between calls.
    EXPECT_EQ(x, 0x500u * 196314165u + 907633515u);
    // Wrapping, short lists and a cursor left out of range by someone else.
    for (int count : {1, 2, 17, 256})
    {
        noise.crossingCount = count;
        // 1000 lies outside each of these lists. Steps can also be longer than the short lists, so
        // a single subtraction would not always bring the cursor back.
        noise.startIndex = 1000;
        for (int i = 0; i < 200; ++i)
        {
            ReadNoisePair(&noise, x, a, b);
            ASSERT_GE(noise.startIndex, 0);
            ASSERT_LT(noise.startIndex, count);
        }
    }
    // An empty list and a null source both have to yield zeros, with no crossing to read.
    noise.crossingCount = 0;
    ReadNoisePair(&noise, x, a, b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    ReadNoisePair(nullptr, x, a, b);
    EXPECT_EQ(a, 0.0f);
}
} // namespace
