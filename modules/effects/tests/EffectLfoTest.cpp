/*
 * Drives CEffectLFO block by block and checks the phases it reaches and the two values, left and
 * right, that a tick writes. The first tests hand Tick and Advance everything explicitly: a
 * settings struct, a tempo in beats per second and a one-cycle shape buffer. Later ones bind a
 * parameter group and a render context, so that the LFO gathers those inputs itself. The block
 * length is set before the first tick, because a tick moves the phase by a whole block. Each test
 * builds the static tables first, and the last one also needs the shared engine for its basic
 * shapes.
 */
#include "modules/effects/EffectLfo.h"
#include "dsp/DspTables.h"
#include "dsp/AudioBuffer.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
void EnsureStaticTables()
{
    // The static's initialiser runs once per process, so every test can call this first whatever
    // the order. The comma expression gives it a value to store.
    static const bool built = (BuildStaticTables(), true);
    (void)built;
}

constexpr double kPi = 3.14159265358979323846;

// The caller receives the buffer with its reference and has to release it, which SShape does.
CAudioBuffer* SineShape()
{
    auto* b = new CAudioBuffer(4096, 1, 44100, false);
    float* s = b->GetSamples();
    for (int i = 0; i <= 4096; ++i)
        s[i] = static_cast<float>(std::sin(2 * kPi * i / 4096));
    return b;
}

// Holds the shape for one test and releases it at scope exit, also when an ASSERT returns early.
struct SShape
{
    CAudioBuffer* buffer = SineShape();
    ~SShape() { buffer->Release(); }
};
} // namespace

TEST(EffectLfo, FreeRunningIncrement)
{
    EnsureStaticTables();
    SShape shape;
    CEffectLFO lfo(44100, nullptr, CEffectLFO::kChorusForm);
    lfo.SetBlockLength(441);
    SEffectLFOSettings s;
    s.rate = 1.0f;
    float out[2];
    // The phase has 16 fraction bits over 4096 table steps, so a cycle is 4096 * 65536 =
    // 268435456. A block of 441 frames at 44100 Hz lasts 1/100 s; at 1 Hz that is 2684354.56, cut
    // to 2684354.
    EXPECT_EQ(lfo.Tick(s, 2.0, *shape.buffer, out), 2684354);
    for (int t = 1; t < 100; ++t)
        lfo.Tick(s, 2.0, *shape.buffer, out);
    // Very nearly one cycle in 100 ticks (one second).
    const int32_t phase = lfo.GetLeftPhase();
    const int32_t full = 4096 << 16;
    // 100 * 2684354 = 268435400, which is 56 short of a cycle. The minimum accepts a phase just
    // before the wrap as well as just after it.
    EXPECT_LT(std::min(phase, full - phase), 100);
}

TEST(EffectLfo, ChorusAndTremoloForms)
{
    EnsureStaticTables();
    SShape shape;
    SEffectLFOSettings s;
    // A zero rate holds the phase at 0, so the second pair of ticks differs from the first only by
    // the mute.
    s.rate = 0.0f;
    CEffectLFO chorus(44100, nullptr, CEffectLFO::kChorusForm), tremolo(44100, nullptr, CEffectLFO::kTremoloForm);
    chorus.SetBlockLength(64);
    tremolo.SetBlockLength(64);
    float c[2], t[2];
    chorus.Tick(s, 2.0, *shape.buffer, c);
    tremolo.Tick(s, 2.0, *shape.buffer, t);
    EXPECT_FLOAT_EQ(c[0], 0.5f); // (sin 0 + 1) * 0.5
    EXPECT_FLOAT_EQ(t[0], 1.0f);
    // Muting does not mean zero for both forms: the chorus form drops to 0, while the tremolo form
    // rests at 1.
    s.mute = true;
    chorus.Tick(s, 2.0, *shape.buffer, c);
    tremolo.Tick(s, 2.0, *shape.buffer, t);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 1.0f);
}

TEST(EffectLfo, StereoOffsetAndValuesFollowTheShape)
{
    EnsureStaticTables();
    SShape shape;
    SEffectLFOSettings s;
    s.rate = 3.0f;
    // 16384 would be a full cycle, so 8192 puts the right side half a cycle ahead, where the sine
    // has the opposite sign.
    s.stereoOffset = 8192;
    CEffectLFO lfo(48000, nullptr, CEffectLFO::kTremoloForm);
    lfo.SetBlockLength(128);
    for (int t = 0; t < 300; ++t)
    {
        // Read before the tick, since Tick writes the value at the current phase and moves on
        // afterwards. 300 blocks of 128 frames at 3 Hz cover 2.4 cycles, so the wrap is passed
        // twice.
        const double cycles = static_cast<double>(lfo.GetLeftPhase()) / (4096.0 * 65536.0);
        float out[2];
        lfo.Tick(s, 2.0, *shape.buffer, out);
        ASSERT_NEAR(out[0], 1.0 + 0.5 * std::sin(2 * kPi * cycles), 1e-3) << t;
        ASSERT_NEAR(out[1], 1.0 - 0.5 * std::sin(2 * kPi * cycles), 1e-3) << t; // half a cycle ahead
    }
    s.stereoOffset = 16256;
    CEffectLFO other(48000, nullptr, CEffectLFO::kTremoloForm);
    other.SetBlockLength(128);
    float out[2];
    other.Tick(s, 2.0, *shape.buffer, out);
    // 16256 is 1/128 short of a full cycle: the sine there is about -0.049 and the expected value
    // about 0.975.
    EXPECT_NEAR(out[1], 1.0 + 0.5 * std::sin(2 * kPi * 16256.0 / 16384.0), 1e-3);
}

TEST(EffectLfo, TempoSyncAndRightRatio)
{
    EnsureStaticTables();
    SShape shape;
    SEffectLFOSettings s;
    s.sync = true;
    s.division = 4; // one cycle per beat
    s.modifier = 1; // 2/3
    s.ratio = 2.0f;
    CEffectLFO lfo(44100, nullptr, CEffectLFO::kChorusForm);
    lfo.SetBlockLength(441);
    float out[2];
    lfo.Tick(s, 2.0, *shape.buffer, out);
    // 441 frames at 2 beats per second, one cycle per beat and a factor of 2/3 give about 3579139.
    // The per-sample step is worked out in float, as its rounding shows at this size.
    const double expected = 441.0 * 2.0 * 1.0 * static_cast<double>((1.0f / 44100.0f) * 65536.0f * 4096.0f) * (2.0 / 3.0);
    EXPECT_NEAR(lfo.GetLeftPhase(), static_cast<int32_t>(static_cast<float>(expected)), 1);
    // The left phase has already lost its fraction when it is doubled here, hence the wider
    // tolerance.
    EXPECT_NEAR(lfo.GetRightPhase(), 2.0 * lfo.GetLeftPhase(), 2);
    s.division = 40; // past the table: 128 cycles per beat
    CEffectLFO fast(44100, nullptr, CEffectLFO::kChorusForm);
    // With one frame per block, the phase after a single tick is the per-sample step itself, about
    // 519421.
    fast.SetBlockLength(1);
    fast.Tick(s, 1.0, *shape.buffer, out);
    EXPECT_NEAR(fast.GetLeftPhase(), 128.0 * (2.0 / 3.0) * 65536.0 * 4096.0 / 44100.0, 2.0);
}

TEST(EffectLfo, AdvanceThenTickEqualsTwoTicks)
{
    EnsureStaticTables();
    SShape shape;
    SEffectLFOSettings s;
    s.rate = 7.3f;
    // A ratio other than 1 and a stereo offset make the two sides differ, so an Advance that moved
    // only one of them would be noticed.
    s.ratio = 0.7f;
    s.stereoOffset = 1000;
    CEffectLFO a(44100, nullptr, CEffectLFO::kChorusForm), b(44100, nullptr, CEffectLFO::kChorusForm);
    a.SetBlockLength(256);
    b.SetBlockLength(256);
    float x[2], y[2];
    a.Tick(s, 2.0, *shape.buffer, x);
    a.Tick(s, 2.0, *shape.buffer, x);
    b.Advance(s, 2.0, *shape.buffer);
    b.Tick(s, 2.0, *shape.buffer, y);
    // Exact equality is intended: Advance has to leave the same integer phases as Tick, only
    // without writing output.
    EXPECT_EQ(x[0], y[0]);
    EXPECT_EQ(x[1], y[1]);
    b.Reset();
    EXPECT_EQ(b.GetLeftPhase(), 0);
    EXPECT_EQ(b.GetRightPhase(), 0);
}

#include "modules/effects/EffectLFOParameters.h"

namespace
{
// Takes the raw value, in which a whole step is 128. Setting it pending is not enough; it becomes
// current when applied.
void SetRaw(CParameter& p, int32_t value)
{
    p.SetPendingValue(value);
    p.ApplyPendingValue();
}
} // namespace

TEST(EffectLfo, BindSwitchesOnAtFullDepthAndReadsTheGroup)
{
    EnsureStaticTables();
    SEffectLFOParameters group;
    // Both start at the opposite of what Bind has to leave behind, so the checks below prove that
    // it writes them.
    SetRaw(group.off, 16256);
    SetRaw(group.depth, 0);
    CEffectLFO lfo(44100, nullptr, CEffectLFO::kTremoloForm);
    lfo.Bind(&group, nullptr);
    EXPECT_EQ(lfo.GetParameterGroup(), &group);
    EXPECT_EQ(group.off.GetValue(), 0);
    EXPECT_EQ(group.depth.GetValue(), 16256);

    SetRaw(group.sync, 16256);
    SetRaw(group.rate, 16256);
    // Whole numbers sit above seven fraction bits: 5 << 7 = 640 reads back as 5. The stereo offset
    // stays raw, and a ratio of 64 << 7 = 8192 means 1.0.
    SetRaw(group.division, 5 << 7);
    SetRaw(group.modifier, 2 << 7);
    SetRaw(group.waveform, 3 << 7);
    SetRaw(group.stereoOffset, 8192);
    SetRaw(group.ratio, 64 << 7);
    const SEffectLFOSettings s = lfo.ReadSettings(nullptr);
    EXPECT_TRUE(s.sync);
    EXPECT_FLOAT_EQ(s.rate, 10.0f);
    EXPECT_EQ(s.division, 5);
    EXPECT_EQ(s.modifier, 2);
    EXPECT_EQ(s.waveform, 3);
    EXPECT_FLOAT_EQ(s.depth, 1.0f);
    EXPECT_FALSE(s.mute);
    EXPECT_EQ(s.stereoOffset, 8192);
    EXPECT_FLOAT_EQ(s.ratio, 1.0f);

    // Without a group, ReadSettings has to work too and give free-running settings at full depth.
    CEffectLFO unbound(44100, nullptr, CEffectLFO::kChorusForm);
    const SEffectLFOSettings d = unbound.ReadSettings(nullptr);
    EXPECT_FALSE(d.sync);
    EXPECT_EQ(d.depth, 1.0f);
}

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "waves/Waveform.h"
#include "waves/WaveTableManager.h"

TEST(EffectLfo, WithoutAShapeLibraryTheLfoRestsAtItsCentre)
{
    EnsureStaticTables();
    // A precondition: with a library present, the LFO would find a shape and this test would prove
    // nothing.
    ASSERT_EQ(GetWaveTableManager(), nullptr);
    SEffectLFOParameters group;
    CMidiSynthPlugin synth;
    IRenderContext* context = &synth;
    CEffectLFO chorus(44100, &context, CEffectLFO::kChorusForm), tremolo(44100, &context, CEffectLFO::kTremoloForm);
    chorus.Bind(&group, nullptr);
    tremolo.Bind(&group, nullptr);
    chorus.SetBlockLength(64);
    tremolo.SetBlockLength(64);
    float c[2], t[2];
    chorus.Tick(c);
    tremolo.Tick(t);
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(t[1], 1.0f);
    // Without a shape the phase stands still as well, so it stays at 0.
    chorus.Advance();
    EXPECT_EQ(chorus.GetLeftPhase(), 0);
}

TEST(EffectLfo, TicksFromTheGroupTempoAndBasicShapes)
{
    EnsureStaticTables();
    CMidiSynthEngine* engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
    ASSERT_NE(engine, nullptr);
    CWaveTableManager* library = GetWaveTableManager();
    if (!library || !library->GetBasicShape(0) || !library->GetBasicShape(0)->GetAudioBuffer())
    {
        // The skip leaves the test early, so the instance taken above is released here too.
        CMidiSynthEngine::ReleaseInstance();
        GTEST_SKIP() << "the engine has no basic shapes";
    }
    CMidiSynthPlugin synth;
    SEffectLFOParameters group;
    SetRaw(group.rate, 100 << 7);
    SetRaw(group.ratio, 64 << 7);
    SetRaw(group.stereoOffset, 4096);
    SetRaw(group.waveform, 7 << 7); // out of range: clamps to the last shape
    IRenderContext* context = &synth;
    CEffectLFO lfo(44100, &context, CEffectLFO::kChorusForm);
    lfo.Bind(&group, nullptr);
    CEffectLFO reference(44100, &context, CEffectLFO::kChorusForm);
    reference.SetBlockLength(512);
    lfo.SetBlockLength(512);
    // Read once, as the group does not change during the loop. The bound LFO has to arrive at the
    // same settings, tempo and shape by itself on each tick.
    const SEffectLFOSettings settings = lfo.ReadSettings(synth.GetModulationValues(-1)->values);
    // Waveform 7 is past the end and clamps to 3, so the reference is given shape 3 directly.
    const CAudioBuffer* saw = library->GetBasicShape(3)->GetAudioBuffer();
    for (int t = 0; t < 50; ++t)
    {
        float a[2], b[2];
        lfo.Tick(a);
        reference.Tick(settings, synth.GetTempoBeatsPerSecond(), *saw, b);
        ASSERT_EQ(a[0], b[0]) << t;
        ASSERT_EQ(a[1], b[1]) << t;
    }
    lfo.Advance();
    reference.Advance(settings, synth.GetTempoBeatsPerSecond(), *saw);
    EXPECT_EQ(lfo.GetLeftPhase(), reference.GetLeftPhase());
    CMidiSynthEngine::ReleaseInstance();
}
