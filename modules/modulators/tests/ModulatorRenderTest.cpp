// The modulator's eleven render routines against the render steps bit for bit, and what they
// sound like: frequency, peak, DC offset, the high-pitch knee and the FM input's depths.
#include "modules/modulators/tests/ModulatorFixture.h"
#include "dsp/Fft.h"

#include <cstdint>
#include <limits>

namespace
{
using namespace modtest;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The frequency of the strongest bin of a Hann-windowed FFT, placed between bins by the
// parabola through the logarithms of the peak and its neighbours.
float FftPeakFrequency(const std::vector<float>& x, int rate)
{
    // The window length matches the callers: Render over 257 blocks of 64 frames drops the first
    // and returns 256 * 64 = 16384 samples, so no part of the transform is left empty.
    constexpr int32_t n = 16384;
    CFFT fft(n, 2, std::min<int32_t>(n, static_cast<int32_t>(x.size())));
    std::vector<float> spectrum(2 * n);
    fft.Forward(x.data(), spectrum.data());
    std::vector<double> magnitude(n / 2);
    int best = 1;
    // Bin 0 is left out so that a DC offset cannot win. Its magnitude stays at the 0 it was
    // created with.
    for (int k = 1; k < n / 2; ++k)
    {
        magnitude[k] = std::hypot(static_cast<double>(spectrum[2 * k]), static_cast<double>(spectrum[2 * k + 1]));
        if (magnitude[k] > magnitude[best])
            best = k;
    }
    // The parabola needs two usable neighbours. With best = 1 the left one is bin 0, whose stored
    // 0 has no finite logarithm; with best = n / 2 - 1 the right one lies past the end of
    // magnitude. Both cases return the bin centre.
    if (best < 2 || best > n / 2 - 2)
        return static_cast<float>(best) * static_cast<float>(rate) / n;
    const double a = std::log(magnitude[best - 1]), b = std::log(magnitude[best]), c = std::log(magnitude[best + 1]);
    // This is the vertex of the parabola in bins relative to best. Equal neighbours give 0;
    // logarithms 0, 2, 1 give 0.5 * -1 / -3, about 0.17 towards the louder right side.
    const double delta = 0.5 * (a - c) / (a - 2.0 * b + c);
    return static_cast<float>((best + delta) * rate / n);
}

// FM inputs: silence, a constant, a sine, not-a-number every seventh frame, huge values.
std::vector<std::vector<float>> Inputs()
{
    // Each input holds 256 interleaved stereo frames, enough for the largest block the table test
    // renders. Entry 0 is never written below and so stays silent.
    std::vector<std::vector<float>> in(5, std::vector<float>(2 * 256));
    for (int i = 0; i < 2 * 256; ++i)
    {
        in[1][i] = 0.4f;
        in[2][i] = std::sin(0.1f * static_cast<float>(i));
        // Dividing by 2 turns the sample index into a frame index, so both channels of frames 0,
        // 7, 14 and so on are not-a-number.
        in[3][i] = (i / 2) % 7 == 0 ? kNaN : 0.3f;
        // Bit 1 of the sample index changes once per frame: samples 0 and 1 are -1e30, samples 2
        // and 3 are +1e30.
        in[4][i] = i & 2 ? 1e30f : -1e30f;
    }
    return in;
}

// Two modules with equal settings and equal starting state play side by side, one through its
// selected callback and one through ReferenceTable. Output and state are compared after every
// block, so a failure names the first block that diverges.
TEST_F(ModulatorTest, TableRoutinesMatchTheRenderStepsBitForBit)
{
    const std::vector<std::vector<float>> inputs = Inputs();
    const int32_t blockSizes[] = {16, 48, 128, 256};
    const int32_t shapes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 14, 15, 16};
    // Indexed by c % 5, as are the inputs, the octave and the choice of wave, so these move
    // together: the not-a-number input always meets harmonic 40, and the huge one meets harmonic
    // 32 on the sine wave. Reordering one list changes the pairs that are covered.
    const int32_t harmonics[] = {1, 2, 0, 40, 32};
    // Feedback appears twice because smoothing on and off share one routine; fy is the only
    // difference between the last two rows.
    const struct
    {
        ETableForm form;
        int32_t fo;
        int32_t fy;
        O::ERoutine routine;
    } forms[] = {{kPlain, 0, 0, O::kRenderPlain},
                 {kFm, 1, 0, O::kRenderFm},
                 {kPm, 0, 0, O::kRenderPm},
                 {kFeedback, 0, 0, O::kRenderFeedbackPm},
                 {kFeedback, 0, 1, O::kRenderFeedbackPm}};
    int compared = 0;
    for (const auto& form : forms)
        for (int c = 0; c < 24; ++c)
        {
            // The node is shared by all cases, so each starts from the defaults; otherwise the
            // block loop's last shape, level and depth would leak into the next case.
            node->ResetToDefaults(true);
            UseWave(c % 5 == 4 ? sineWave.get() : sawWave.get());
            Step(M::kWaveType, c % 3 == 0 ? 6 : 1);
            Step(M::kFmMode, form.fo);
            Step(M::kFeedbackSmoothing, form.fy);
            Step(M::kHarmonic, harmonics[c % 5]);
            Step(M::kRange, c % 4);
            Step(M::kHarmonicSwitch, c % 2);
            Unit(M::kSemitones, 0.1f * static_cast<float>(c % 7));
            Unit(M::kOctave, 0.25f * static_cast<float>(c % 5));
            Unit(M::kCoarse, 0.3f + 0.02f * static_cast<float>(c));
            Unit(M::kFine, 0.4f);
            const int32_t n = blockSizes[c % 4];
            const std::vector<float>& x = inputs[c % 5];
            SModule fast = Make(77u + static_cast<uint32_t>(c), n), ref = Make(77u + static_cast<uint32_t>(c), n);
            // The buffers start at a nonzero value so that an adding first block, which odd cases
            // have, shows whether the old contents were kept.
            std::vector<float> outFast(2 * n, 0.25f), outRef(2 * n, 0.25f);
            for (SModule* m : {&fast, &ref})
            {
                m->module->SetOutputBuffer(m == &fast ? outFast.data() : outRef.data(), false);
                // The input is in place before NoteOn because the routine is checked straight
                // after it. Feedback is requested by the marker pointer, not by handing over a
                // buffer.
                m->module->SetFmInput(form.form == kFeedback ? SelfMarker()
                                                             : (form.form == kPlain ? nullptr : x.data()));
                m->module->NoteOn(static_cast<int16_t>(40 + c), 100);
            }
            ASSERT_EQ(form.routine, fast.module->GetSelectedRoutine()) << c;
            // The retrigger reseeds the white noise from the shared C random stream.
            EXPECT_EQ(fast.module->GetRenderState().phase, ref.module->GetRenderState().phase);
            ref.module->GetRenderState().noiseState = fast.module->GetRenderState().noiseState;
            std::string differences;
            // The starting states must already agree. Without this check a difference left by the
            // retrigger would be reported as a rendering error in block 0.
            ASSERT_TRUE(SameState(fast.module->GetRenderState(), ref.module->GetRenderState(), &differences))
                << differences;
            // Eight blocks: shape, levels, tone, depth and offset move; bypass fades out and
            // holds the module silent; the note fades back in.
            for (int block = 0; block < 8; ++block)
            {
                const float b = static_cast<float>(block);
                // Each case walks through eight neighbouring entries of the twelve and wraps: case
                // 10 starts with shapes 15 and 16, then goes on with 0.
                Step(M::kShapeType, shapes[(c + block) % 12]);
                Unit(M::kTone, 0.3f + 0.08f * b);
                Unit(M::kShapeAmount, 0.7f - 0.09f * b);
                Unit(M::kPhase, 0.12f * b);
                Unit(M::kLevel, 0.9f - 0.1f * b);
                Unit(M::kOffset, 0.05f * b);
                // Blocks 0, 3 and 6 run at full depth and the others between 0.45 and 0.15, so the
                // depth jumps up and down between blocks instead of only drifting.
                Unit(M::kFmDepth, block % 3 == 0 ? 1.0f : 0.5f - 0.05f * b);
                Step(M::kBypass, block == 3 || block == 4 ? 1 : 0);
                for (SModule* m : {&fast, &ref})
                    m->module->UpdateParameters();
                // Replacing and adding alternate, and the parity of c swaps their order, so every
                // block position is rendered both ways. The buffers are not cleared between
                // blocks: an adding block lands on the output of the one before it.
                const bool add = ((c + block) & 1) != 0;
                fast.module->RunRenderCallback(add);
                ReferenceTable(*ref.module, node, *ref.synth, form.form, add, x.data(), outRef.data());
                const std::string what = "routine " + std::to_string(form.routine) + " fy " +
                                         std::to_string(form.fy) + " case " + std::to_string(c) + " block " +
                                         std::to_string(block) + " frames " + std::to_string(n);
                // Bits are compared because == would reject a not-a-number present on both sides
                // and would accept 0.0 against -0.0.
                for (int i = 0; i < 2 * n; ++i)
                    ASSERT_TRUE(SameBits(outFast[i], outRef[i]))
                        << what << " sample " << i << ": " << outFast[i] << " vs " << outRef[i];
                // The oscillator is mono and writes the same value to left and right; this also
                // holds when adding, since both channels started equal.
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(SameBits(outFast[2 * i], outFast[2 * i + 1])) << what << " frame " << i;
                // Phase, filter memory and similar state can drift before it is heard, so the
                // state is checked even when the samples of this block agree.
                ASSERT_TRUE(SameState(fast.module->GetRenderState(), ref.module->GetRenderState(), &differences))
                    << what << ": " << differences;
                ++compared;
            }
        }
    // The count, 960, shows that no combination was skipped, which a loop that never ran would
    // otherwise hide.
    EXPECT_EQ(5 * 24 * 8, compared);
}

TEST_F(ModulatorTest, NoiseAndSampleMapRoutinesMatchTheRenderStepsBitForBit)
{
    // 255 is deliberately not a multiple of 16, so a routine that works in groups of frames also
    // has to handle a remainder.
    const int32_t blockSizes[] = {16, 48, 128, 255};
    const int32_t filters[] = {0, 1, 2, 3, 4, 5, 9};
    const O::ERoutine routines[] = {O::kRenderWhiteNoise, O::kRenderPinkNoise,  O::kRenderBrownNoise,
                                    O::kRenderVioletNoise, O::kRenderBlueNoise, O::kRenderDefinedNoise};
    int compared = 0;
    for (int colour = 0; colour < 6; ++colour)
        for (int c = 0; c < 14; ++c)
        {
            node->ResetToDefaults(true);
            Step(M::kWaveType, O::kWaveNoise);
            // Values 0 to 4 pick the five computed colours directly. Colour 5 stands for the
            // recorded noises and cycles through 5, 6 and 7, which must all lead to the same
            // routine.
            Raw(M::kWaveform, colour == 5 ? 5 + c % 3 : colour);
            Step(M::kRange, c % 3);
            const int32_t n = blockSizes[c % 4];
            SModule fast = Make(900u + static_cast<uint32_t>(c), n), ref = Make(900u + static_cast<uint32_t>(c), n);
            std::vector<float> outFast(2 * n, 0.25f), outRef(2 * n, 0.25f);
            SFakeNoise fakeFast(c % 2 ? 600 : 591), fakeRef(c % 2 ? 600 : 591);
            for (SModule* m : {&fast, &ref})
            {
                m->module->SetOutputBuffer(m == &fast ? outFast.data() : outRef.data(), false);
                m->module->NoteOn(60, 100);
                // A recorded noise per module: each keeps its own boundary cursor.
                O::SRenderState& s = m->module->GetRenderState();
                if (colour == 5 && c % 7 != 6) // case 6 and 13: no noise installed
                {
                    // This has to follow NoteOn, because without an engine the retrigger leaves no
                    // noise definition in the state.
                    s.noiseDefinition = m == &fast ? &fakeFast.noise : &fakeRef.noise;
                    s.noiseSeed = 977u * static_cast<uint32_t>(c + 1);
                    s.segmentPosition = static_cast<float>(3 + 2 * c);
                    // The end lies close to the start position, 37 samples away for case 0 and 11
                    // for case 13, so segment changes come up early in the few blocks rendered.
                    s.segmentEnd = 40.0f;
                }
            }
            ASSERT_EQ(routines[colour], fast.module->GetSelectedRoutine()) << c;
            ref.module->GetRenderState() = fast.module->GetRenderState();
            // Copying the whole state also copied the pointer to the fast module's noise. It is
            // pointed back at fakeRef, or both modules would advance one shared cursor and
            // diverge.
            if (colour == 5 && c % 7 != 6)
                ref.module->GetRenderState().noiseDefinition = &fakeRef.noise;
            for (int block = 0; block < 6; ++block)
            {
                const float b = static_cast<float>(block);
                Step(M::kShapeType, filters[(c + block) % 7]);
                // Tone reaches its upper limit in block 5 and the shape amount in block 4, so each
                // extreme is met separately from the other.
                Unit(M::kTone, block == 5 ? 1.0f : 0.2f + 0.1f * b);
                Unit(M::kShapeAmount, block == 4 ? 1.0f : 0.8f - 0.1f * b);
                Unit(M::kLevel, 0.9f - 0.1f * b);
                Unit(M::kOffset, 0.04f * b);
                Step(M::kBypass, block == 3 ? 1 : 0);
                for (SModule* m : {&fast, &ref})
                    m->module->UpdateParameters();
                const bool add = ((c + block) & 1) != 0;
                fast.module->RunRenderCallback(add);
                ReferenceNoise(*ref.module, node, *ref.synth, colour, add, outRef.data());
                const std::string what = "colour " + std::to_string(colour) + " case " + std::to_string(c) +
                                         " block " + std::to_string(block);
                for (int i = 0; i < 2 * n; ++i)
                    ASSERT_TRUE(SameBits(outFast[i], outRef[i]))
                        << what << " sample " << i << ": " << outFast[i] << " vs " << outRef[i];
                std::string differences;
                ASSERT_TRUE(SameState(fast.module->GetRenderState(), ref.module->GetRenderState(), &differences))
                    << what << ": " << differences;
                ++compared;
            }
        }
    EXPECT_EQ(6 * 14 * 6, compared);

    // A sample map renders its DC offset alone until maps can be played.
    node->ResetToDefaults(true);
    Step(M::kWaveType, O::kWaveSampleMap);
    Unit(M::kOffset, 0.6f);
    SModule m = Make(5u, 32);
    // The buffer is prefilled with 3.0 and rendered in adding mode, so the expected result is 3.0
    // + dc in every sample: it proves both that the offset is added and that nothing else is.
    std::vector<float> out(64, 3.0f);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->NoteOn(60, 100);
    ASSERT_EQ(O::kRenderSampleMap, m.module->GetSelectedRoutine());
    m.module->RunRenderCallback(true);
    // The offset is halved here as it is for the wave routines; the noise routines take it at full
    // value.
    const float dc = node->GetModulateable(M::kOffset)->GetModulatedValue(m.module->GetSources()) * 0.5f;
    for (float v : out)
        EXPECT_EQ(3.0f + dc, v);
}

// One module is reused for every row, so this also checks that a new NoteOn replaces the routine
// chosen for the row before.
TEST_F(ModulatorTest, RoutineFollowsWaveTypeFmModeAndConnection)
{
    std::vector<float> other(2 * 64, 0.0f), own(2 * 64, 0.0f);
    SModule m = Make(1u, 64);
    m.module->SetOutputBuffer(own.data(), false);
    // Sample maps and noise ignore the input altogether. For the other wave types the mode decides
    // how a pointer is read: the self marker means feedback in mode 0 but nothing in mode 1, and
    // the module's own output buffer modulates the phase in mode 0 but gives the plain routine in
    // mode 2.
    const struct
    {
        int32_t wt, noise, fo;
        const float* input;
        O::ERoutine routine;
    } cases[] = {
        {7, 0, 0, other.data(), O::kRenderSampleMap}, {5, 0, 0, other.data(), O::kRenderWhiteNoise},
        {5, 4, 1, nullptr, O::kRenderBlueNoise},      {5, 9, 0, nullptr, O::kRenderDefinedNoise},
        {1, 0, 0, nullptr, O::kRenderPlain},          {1, 0, 0, SelfMarker(), O::kRenderFeedbackPm},
        {6, 0, 0, other.data(), O::kRenderPm},        {1, 0, 1, SelfMarker(), O::kRenderPlain},
        {1, 0, 2, own.data(), O::kRenderPlain},       {1, 0, 1, other.data(), O::kRenderFm},
        {1, 0, 0, own.data(), O::kRenderPm},
    };
    for (const auto& c : cases)
    {
        Step(M::kWaveType, c.wt);
        if (c.wt == 5)
            Raw(M::kWaveform, c.noise);
        Step(M::kFmMode, c.fo);
        m.module->SetFmInput(c.input);
        m.module->NoteOn(60, 100);
        EXPECT_EQ(c.routine, m.module->GetSelectedRoutine()) << c.wt << " " << c.noise << " " << c.fo;
    }
}

// Frequency of one note by FFT.
class ModulatorSound : public ModulatorTest
{
protected:
    // Renders blocks of the routine the module selected and returns the left channel after the
    // first block.
    std::vector<float> Render(CProbe& o, int blocks, int32_t n = 64)
    {
        // The buffer lives only for this call, so every call hands the module a new one before it
        // renders.
        std::vector<float> block(2 * n), left;
        o.SetOutputBuffer(block.data(), false);
        for (int b = 0; b < blocks; ++b)
        {
            o.RunRenderCallback(false);
            // The first block carries the fade from the previous level and offset to the new ones,
            // which would disturb peaks and spectra. Forty blocks of 64 frames therefore return 39
            // * 64 = 2496 samples.
            if (b > 0)
                for (int i = 0; i < n; ++i)
                    left.push_back(block[2 * i]);
        }
        return left;
    }
    // The frequency of the waveform at its root note for this module's note.
    float Nominal(int note)
    {
        const CSingleCycleWaveform* w = sineWave.get();
        // The fraction counts 128ths of a semitone: base note 69 with fraction 64 gives a root of
        // 69.5.
        const float root = static_cast<float>(w->GetBaseNote()) + static_cast<float>(w->GetBaseNoteFraction()) / 128.0f;
        // One cycle is 2048 samples, so the root sounds at the sample rate / 2048; twelve
        // semitones above the root double that.
        return w->GetSampleRate() / 2048.0f * std::pow(2.0f, (static_cast<float>(note) - root) / 12.0f);
    }
};

TEST_F(ModulatorSound, FrequencyFollowsHarmonicOctaveAndRatio)
{
    // Harmonic 2 and one octave step each double the frequency. With the harmonic switch on, a
    // semitone setting of 2/31 means a ratio of 3 instead of a transposition, and harmonic 40 is
    // expected at the nominal pitch.
    const struct
    {
        int32_t hn, octaveStep, st;
        float semitones;
        float factor;
    } cases[] = {
        {1, 0, 0, 0.0f, 1.0f}, {2, 0, 0, 0.0f, 2.0f}, {1, 1, 0, 0.0f, 2.0f}, {1, 0, 1, 2.0f / 31.0f, 3.0f},
        {40, 0, 0, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        node->ResetToDefaults(true);
        UseWave(sineWave.get());
        Step(M::kWaveType, 1);
        Step(M::kHarmonic, c.hn);
        // The middle of the octave control is no shift, and 0.125 moves it by one octave.
        Unit(M::kOctave, 0.5f + 0.125f * static_cast<float>(c.octaveStep));
        Step(M::kHarmonicSwitch, c.st);
        Unit(M::kSemitones, c.semitones);
        SModule m = Make(3u, 64);
        m.module->NoteOn(69, 100);
        if (c.st)
        {
            EXPECT_FLOAT_EQ(3.0f, m.module->GetTransposeRatio());
        }
        const std::vector<float> left = Render(*m.module, 257);
        const float expected = Nominal(69) * c.factor;
        EXPECT_NEAR(expected, FftPeakFrequency(left, kRate), expected * 0.01f)
            << c.hn << " " << c.octaveStep << " " << c.st;
    }
}

TEST_F(ModulatorSound, FullLevelAtRangeFourPeaksAtTwoAndOffsetAddsHalf)
{
    node->ResetToDefaults(true);
    UseWave(sineWave.get());
    Step(M::kWaveType, 1);
    Unit(M::kLevel, 1.0f);
    Step(M::kRange, 2);
    SModule m = Make(4u, 64);
    m.module->NoteOn(48, 100);
    std::vector<float> left = Render(*m.module, 40);
    // Both iterators point into left, so they must be read before left is assigned again further
    // down; the later check takes a fresh pair.
    const auto [lo, hi] = std::minmax_element(left.begin(), left.end());
    EXPECT_NEAR(2.0f, *hi, 0.01f);
    EXPECT_NEAR(-2.0f, *lo, 0.01f);

    // DC at full: +0.5 besides the wave; bypassed: 0.5 and the denormal noise, no wave.
    Unit(M::kOffset, 1.0f);
    left = Render(*m.module, 20);
    const auto [lo2, hi2] = std::minmax_element(left.begin(), left.end());
    // The offset shifts the wave without scaling it: 2.0 + 0.5 at the top and -2.0 + 0.5 at the
    // bottom.
    EXPECT_NEAR(2.5f, *hi2, 0.01f);
    EXPECT_NEAR(-1.5f, *lo2, 0.01f);
    Step(M::kBypass, 1);
    // These blocks are thrown away so that the fade-out caused by the bypass is over before the
    // level is measured.
    Render(*m.module, 2);
    left = Render(*m.module, 4);
    for (float v : left)
        EXPECT_NEAR(0.5f, v, 1e-6f);
    // Noise bypassed: the offset (here 0, no factor 0.5 for noise) plus noise at -140 dB.
    Step(M::kWaveType, O::kWaveNoise);
    Raw(M::kWaveform, 0);
    Unit(M::kOffset, 0.0f);
    m.module->UpdateParameters();
    m.module->NoteOn(48, 100);
    left = Render(*m.module, 4);
    float peak = 0.0f;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    // -140 dB is an amplitude of about 1e-7. The lower limit shows that the noise is really there,
    // the upper one that the wave noise itself is gone.
    EXPECT_GT(peak, 1e-10f);
    EXPECT_LT(peak, 1e-6f);
}

TEST_F(ModulatorSound, HighPitchKneeFadesTheLevel)
{
    node->ResetToDefaults(true);
    Step(M::kWaveType, 1);
    UseWave(sawWave.get());
    SModule m = Make(6u, 64);
    // Gain falls linearly across the twelve semitones from 127 to 139. Note 100 + 33 = 133 lies
    // halfway and gives 0.5, as does 100 + 21 + 12 for the second harmonic. 127 itself still gives
    // 1, 139 gives 0, and 140 stays at 0 instead of turning negative.
    const struct
    {
        int semitonesUp; // above note 100 by coarse tune
        int32_t hn;
        float gain;
    } cases[] = {{0, 1, 1.0f},  {22, 1, 1.0f}, {27, 1, 1.0f}, {33, 1, 0.5f}, {39, 1, 0.0f},
                 {40, 1, 0.0f}, {21, 2, 0.5f}, {9, 2, 1.0f},  {39, 0, 0.0f}};
    for (const auto& c : cases)
    {
        Raw(M::kCoarse, kParameterCentre + c.semitonesUp * 128);
        Step(M::kHarmonic, c.hn);
        m.module->NoteOn(100, 100);
        // Called for its effect, not its result: it computes the pitch that GetHighPitchGain reads
        // next.
        m.module->GetPitchRatio();
        // Knee 127 and top 139 without oversampling: note 100 + up (+ 12 for the second harmonic).
        EXPECT_FLOAT_EQ(c.gain, m.module->GetHighPitchGain()) << c.semitonesUp << " " << c.hn;
    }
    // The render routines read it before they compute this block's pitch: the level follows the
    // pitch of the block before.
    Raw(M::kCoarse, kParameterCentre);
    Step(M::kHarmonic, 1);
    m.module->NoteOn(100, 100);
    std::vector<float> out(128);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->RunRenderCallback(false);
    Raw(M::kCoarse, kParameterCentre + 39 * 128);
    m.module->RunRenderCallback(false);
    // The level reached is the modulated level * 0.5 * the knee gain. Dividing by the first two
    // leaves the gain, still 1 although the coarse tune now points at note 139.
    EXPECT_FLOAT_EQ(1.0f, m.module->GetRenderState().previousLevel /
                              node->GetModulateable(M::kLevel)->GetModulatedValue(m.module->GetSources()) / 0.5f);
    // Only this second block sees the new pitch, where the knee gain is 0.
    m.module->RunRenderCallback(false);
    EXPECT_EQ(0.0f, m.module->GetRenderState().previousLevel);
}

TEST_F(ModulatorSound, FmInputAtHalfAndFullDepth)
{
    // A block is 64 frames, and the same buffer is read again for each one, so the module sees an
    // unbroken constant. That constant leaves the nominal pitch at depth 1 and halves it at depth
    // 0.5.
    std::vector<float> half(2 * 64, 0.5f);
    for (float depth : {1.0f, 0.5f})
    {
        node->ResetToDefaults(true);
        UseWave(sineWave.get());
        Step(M::kWaveType, 1);
        Step(M::kFmMode, 1);
        Unit(M::kFmDepth, depth);
        SModule m = Make(8u, 64);
        m.module->SetFmInput(half.data());
        m.module->NoteOn(69, 100);
        ASSERT_EQ(O::kRenderFm, m.module->GetSelectedRoutine());
        const std::vector<float> left = Render(*m.module, 257);
        const float expected = Nominal(69) * depth;
        EXPECT_NEAR(expected, FftPeakFrequency(left, kRate), expected * 0.01f)
            << depth;
    }
}

// Renders the same note through two modules, b with the given input, a without.
class ModulatorEquivalence : public ModulatorSound
{
protected:
    // Both modules read the shared node, so the caller sets it up first. Checking both routines
    // keeps the comparison from passing merely because the second module also chose the plain one.
    // A failed ASSERT leaves only this helper, not the calling test.
    void ExpectSameAsPlain(const float* input, O::ERoutine routine)
    {
        SModule a = Make(12u, 64), b = Make(12u, 64);
        b.module->SetFmInput(input);
        a.module->NoteOn(57, 100);
        b.module->NoteOn(57, 100);
        ASSERT_EQ(O::kRenderPlain, a.module->GetSelectedRoutine());
        ASSERT_EQ(routine, b.module->GetSelectedRoutine());
        const std::vector<float> plain = Render(*a.module, 30), other = Render(*b.module, 30);
        ASSERT_EQ(plain.size(), other.size());
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_TRUE(SameBits(plain[i], other[i])) << i << ": " << plain[i] << " vs " << other[i];
    }
};

TEST_F(ModulatorEquivalence, WholeCyclePhaseModulationAndSilentFeedbackPlayThePlainWave)
{
    std::vector<float> one(2 * 64, 1.0f);
    for (int shape : {0, 2, 14, 16})
    {
        node->ResetToDefaults(true);
        UseWave(sawWave.get());
        Step(M::kWaveType, 1);
        Step(M::kShapeType, shape);
        Unit(M::kShapeAmount, 0.3f);
        Step(M::kFmMode, 0);
        Unit(M::kFmDepth, 1.0f);
        // x = 2.0 at depth 1: an offset of one whole cycle.
        ExpectSameAsPlain(one.data(), O::kRenderPm);
        // At depth 0 the feedback routine must still be the one selected, yet shift the phase by
        // nothing.
        Unit(M::kFmDepth, 0.0f);
        ExpectSameAsPlain(SelfMarker(), O::kRenderFeedbackPm);
    }
}

TEST_F(ModulatorTest, RetriggerFadesInFromZeroWithTheOffsetAtItsTarget)
{
    node->ResetToDefaults(true);
    UseWave(sawWave.get());
    Step(M::kWaveType, 1);
    Unit(M::kOffset, 0.5f);
    Unit(M::kPhase, 0.25f);
    SModule m = Make(14u, 32);
    std::vector<float> out(64);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->NoteOn(60, 100);
    // The phase control spans 134217728 units, 2 to the 27th, so a setting of 0.25 starts the note
    // at 33554432.
    EXPECT_EQ(static_cast<int64_t>(0.25f * 134217728.0f), m.module->GetRenderState().phase);
    m.module->RunRenderCallback(false);
    const float d = node->GetModulateable(M::kOffset)->GetModulatedValue(m.module->GetSources()) * 0.5f;
    // The level ramps up from 0, so the first frame holds no wave. The offset does not ramp after
    // a retrigger, which leaves exactly its target value in both channels.
    EXPECT_EQ(d, out[0]);
    EXPECT_EQ(d, out[1]);
}

TEST_F(ModulatorTest, DefinedNoiseReadsTheFirstSampleAfterTheLastAndWithoutNoisesOnlyTheOffset)
{
    node->ResetToDefaults(true);
    Step(M::kWaveType, O::kWaveNoise);
    Raw(M::kWaveform, 7);
    Unit(M::kOffset, 0.25f);
    Unit(M::kTone, 1.0f);
    SModule m = Make(15u, 32);
    std::vector<float> out(64);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->NoteOn(60, 100);
    ASSERT_EQ(O::kRenderDefinedNoise, m.module->GetSelectedRoutine());
    // No engine, so no noise installed: the offset alone.
    EXPECT_EQ(nullptr, m.module->GetRenderState().noiseDefinition);
    m.module->RunRenderCallback(false);
    // Unlike the wave and sample map routines, noise uses the offset without the factor 0.5.
    const float dc = node->GetModulateable(M::kOffset)->GetModulatedValue(m.module->GetSources());
    for (float v : out)
        EXPECT_EQ(dc, v);

    // Half a sample before the end: the value lies halfway to sample 0.
    SFakeNoise fake(600);
    // At position 599.5 the interpolation takes half of the last sample and half of the first: 0.5
    // * 0.5 + 0.5 * -0.3 = 0.1, the value checked below.
    fake.table[599] = 0.5f;
    fake.table[0] = -0.3f;
    O::SRenderState& s = m.module->GetRenderState();
    s.noiseDefinition = &fake.noise;
    s.segmentPosition = 599.5f;
    // An end this far away keeps the segment logic out of the test, so that only the end of the
    // table can move the position.
    s.segmentEnd = 1e9f;
    s.noiseFilter[0] = s.noiseFilter[1] = s.noiseFilter[2] = 0.0f;
    Step(M::kShapeType, 2);
    m.module->UpdateParameters();
    Unit(M::kShapeAmount, 0.5f); // a shelf of gain 1 passes the noise unchanged
    Unit(M::kOffset, 0.0f);
    Unit(M::kLevel, 1.0f);
    // Negative previous values make the ramps start at their targets. The first sample can then be
    // checked at the full level and without any offset.
    s.previousDcOffset = -1.0f;
    s.previousLevel = -1.0f;
    m.module->RunRenderCallback(false);
    const float level = node->GetModulateable(M::kLevel)->GetModulatedValue(m.module->GetSources());
    EXPECT_NEAR(0.1f * level, out[0], 1e-6f);
    // The first of the 32 frames reads at 599.5 and steps past the table, which moves the position
    // to the first crossing. The other 31 frames advance it by one sample each.
    EXPECT_EQ(s.segmentPosition, static_cast<float>(fake.noise.crossings[0]) + 31.0f);
}
}  // namespace

namespace
{
using namespace modtest;

TEST_F(ModulatorTest, ScaleKeysBeyondTheTableReadItsEnds)
{
    int32_t keys[128];
    // The extra 5 sets each key apart from the untuned pitch k * 128, so a pitch that bypassed the
    // table would fail.
    for (int k = 0; k < 128; ++k)
        keys[k] = k * 128 + 5;
    SModule m = Make(21u, 64);
    const struct
    {
        int16_t note;
        int32_t coarse;
        int key;
    } cases[] = {{127, 16256, 127}, {0, 0, 0}, {60, kParameterCentre, 60}, {60, kParameterCentre + 3 * 128, 63}};
    // Coarse tune shifts the key before the lookup: note 60 plus 3 * 128 reads key 63. Note 127
    // tuned to the top and note 0 tuned to the bottom fall outside the table and must read keys
    // 127 and 0.
    for (const auto& c : cases)
    {
        Raw(M::kCoarse, c.coarse);
        m.module->NoteOn(c.note, 100);
        m.module->SetScaleKeys(keys);
        m.module->GetPitchRatio();
        EXPECT_EQ(keys[c.key], m.module->GetModulePitch()) << c.note << " " << c.coarse;
        // This pitch is 16 times finer than the module pitch: key 60 holds 7685 and gives 122960.
        EXPECT_EQ(keys[c.key] * 16, m.module->GetPitch()) << c.note << " " << c.coarse;
    }
}

TEST_F(ModulatorTest, FullRandomPhaseIgnoresThePhaseAndTheHarmonicZeroHoldsIt)
{
    node->ResetToDefaults(true);
    UseWave(sawWave.get());
    Step(M::kWaveType, 1);
    Unit(M::kPhase, 0.25f);
    Step(M::kRandomPhase, 126);
    SModule m = Make(22u, 64);
    std::vector<int64_t> phases;
    for (int i = 0; i < 4; ++i)
    {
        m.module->NoteOn(60, 100);
        phases.push_back(m.module->GetRenderState().phase);
    }
    // Sorting serves both checks: unique only finds neighbouring duplicates, and binary_search
    // needs ordered input.
    std::sort(phases.begin(), phases.end());
    EXPECT_EQ(phases.end(), std::unique(phases.begin(), phases.end()));
    EXPECT_FALSE(std::binary_search(phases.begin(), phases.end(), static_cast<int64_t>(0.25f * 134217728.0f)));

    Step(M::kRandomPhase, 0);
    Step(M::kHarmonic, 0);
    std::vector<float> out(128);
    m.module->SetOutputBuffer(out.data(), false);
    m.module->NoteOn(60, 100);
    // Read after NoteOn, which sets the starting phase. Harmonic 0 gives a phase step of zero, so
    // five blocks must leave it untouched.
    const int64_t start = m.module->GetRenderState().phase;
    for (int b = 0; b < 5; ++b)
        m.module->RunRenderCallback(false);
    EXPECT_EQ(start, m.module->GetRenderState().phase);
}
}  // namespace
