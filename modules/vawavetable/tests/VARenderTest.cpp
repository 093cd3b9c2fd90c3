// The virtual-analog renders against a slow reference written from the render steps (one output
// frame and one subsample at a time, phases in 64-bit arithmetic), compared bit for bit over every
// instantiation and oversampling mode; the breakpoint warp against its stated values; the
// triangle and square break; the decimation filter's sums; and the aliasing by FFT.
#include "modules/vawavetable/tests/VAOscillatorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/DspTables.h"
#include "engine/MidiSynthPlugin.h"
#include "engine/Tuning.h"
#include "foundation/Numeric.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/oscillators/tests/FrequencyMeasure.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/tests/TreeFixture.h"
#include "testsupport/WindowedSpectrum.h"
#include "waves/SegmentedWaveformChunkInstance.h"

namespace
{
using namespace vatest;
using R = CVAOscillator;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bit equality, except that two NaNs match whatever their payload. Unlike ==, it tells 0 from -0.
bool SameValue(float a, float b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Clamps to 0 ... 1; NaN fails the first comparison and becomes 0.
float Unit01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// The breakpoint warp, from its steps.
float ReferenceWarp(float length, float skew)
{
    // 2^19 steps: 2048 table intervals with 8 fraction bits each.
    float x = length * 524288.0f;
    // Written as a negated test so that NaN goes to 0 along with negative lengths.
    if (!(x > 0.0f))
        x = 0.0f;
    // Keeps the interval at 2047 or below, so the read at i + 1 stops at entry 2048.
    if (x >= 524288.0f)
        x = 524287.0f;
    // Skews 0 ... 1 use only the middle half of the rows: 0 gives 0.25, 0.5 gives 0.5 and 1 gives
    // 0.75. At 0.5 the row is 1023, which is curve 3 with fraction 255/256, so almost curve 4.
    const float r = (skew - 0.5f + 1.0f) * 0.5f;
    float row = 0.0f;
    if (r > 0.0f)
        row = std::min(r, 1.0f) * 2047.0f;
    const int32_t xi = TruncToInt(x), ri = TruncToInt(row);
    const float* A = ShapeCurveSetA[ri >> 8];
    const float* B = ShapeCurveSetA[(ri >> 8) + 1];
    const int32_t i = xi >> 8;
    const float fx = static_cast<float>(xi & 255) * 0.00390625f;
    const float fr = static_cast<float>(ri & 255) * 0.00390625f;
    const float a = (A[i + 1] - A[i]) * fx + A[i];
    const float b = (B[i + 1] - B[i]) * fx + B[i];
    return (b - a) * fr + a;
}

// The segment value at phase p, breakpoint bp (already within 0 ... 1), morph m.
float ReferenceValue(const SVASegment* segments, float* const* set, int32_t p, float bp, float m)
{
    const int32_t boundary = TruncToInt(bp * 134217728.0f);
    const int seg = p >= boundary ? 1 : 0;
    const int32_t segmentStart = seg == 1 ? boundary : 0;
    // Only the chosen segment's scale is computed. At bp 0 every phase is at or past the boundary
    // and at bp 1 none is, so neither case divides by zero.
    const float scale = seg == 1 ? 1.0f / (1.0f - bp) : 1.0f / bp;
    // Position in the segment on the same 2^27 scale as a cycle. With bp 0.5, phase 2^25 gives
    // 2^26, which is table entry 1024 with no fraction.
    const int32_t pos = TruncToInt(static_cast<float>(p - segmentStart) * scale);
    const int32_t idx = pos >> 16;
    const int32_t phi = pos & 0xFFFF;
    const float w1 = static_cast<float>(phi) * (1.0f / 65536.0f);
    // The xor gives 65535 - phi, so the weights add up to 65535/65536 and not to 1. Using 1 - w1
    // would change the bits.
    const float w0 = static_cast<float>(phi ^ 0xFFFF) * (1.0f / 65536.0f);
    const SVASegment& rec = segments[seg];
    int32_t ci = TruncToInt(m * rec.CurveSlope + rec.Curve);
    // Holds the table index at 7 or below, so index + 1 is still one of the nine tables. Curve
    // 16384 gives table 4 with no share of table 5.
    ci = std::max(0, std::min(32767, ci));
    const float* T0 = set[ci >> 12];
    const float* T1 = set[(ci >> 12) + 1];
    const float cf = static_cast<float>(ci & 0xFFF) * (1.0f / 4096.0f);
    const float s = m * rec.StartSlope + rec.Start;
    const float span = (m * rec.EndSlope + rec.End) - s;
    const float a = (w0 * T0[idx] + w1 * T0[idx + 1]) * span + s;
    const float b = (w0 * T1[idx] + w1 * T1[idx + 1]) * span + s;
    return cf * (b - a) + a;
}

// Subtracts in 64 bits and narrows, so increments far apart wrap around instead of overflowing a
// signed int.
int32_t Diff(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int64_t>(a) - static_cast<int64_t>(b)); }

// One block of the module's selected render, from the steps, into the probe's output and state.
void ReferenceBlock(CVAProbe& o, V* node, bool add, CMidiSynthPlugin* synth)
{
    // Pitch and drift are brought up to date first, because the pitch ratios and the Drift values
    // read below depend on them.
    o.UpdatePitch();
    o.UpdateDrift();
    const float* const* src = o.Sources();
    const int32_t B = o.GetBlockSize();
    const float inv = o.GetReciprocalBlockSize();
    float* out = o.Output();
    const bool silentModule = node->GetParameter(V::kBypass)->IsOn();
    float volume = 0.0f, subGain = 0.0f;
    if (!silentModule)
    {
        // The scaling leaves a floor: a volume value of 0 still gives 0.00001. Only the bypass
        // makes the volume exactly 0.
        volume = node->GetVintage(V::kVolume)->GetVintageValue(src, 0, o.VintageAmount()) * 0.99999f + 0.00001f;
        subGain = node->GetModulateable(V::kSubLevel)->GetModulatedValue(src);
    }
    const float mult = o.GetPitchMultiplier();
    const int count = o.GetUnisonVoiceCount();
    const float depth = node->GetModulateable(V::kDriftAmount)->GetModulatedValue(src) * 1.0f;
    const float skewDrift = node->GetModulateable(V::kSkewDrift)->GetModulatedNormalizedValue(src) * 0.1f;
    const float morph1Drift = node->GetModulateable(V::kMorphLengthDrift)->GetModulatedNormalizedValue(src) * 0.1f;
    const float morph2Drift = node->GetModulateable(V::kMorphLevelDrift)->GetModulatedNormalizedValue(src) * 0.1f;
    int F = o.GetOversampleFactor();
    const int T = o.GetFirTaps();
    // A bypassed block, or one whose history and subsamples do not fit the buffer, is rendered at
    // 1x straight into the output, without the filter.
    const bool over = !silentModule && F >= 2 && T + F * B <= R::kOversampleFrames;
    if (!over)
        F = 1;
    // Pitch per subsample: at 4x each subsample advances the phase a quarter as far.
    const float rateFactor = over ? 1.0f / static_cast<float>(F) : 1.0f;
    const int32_t n = synth ? synth->GetControlStepFrames() : 16;
    // Rounded up, so a last partial control step counts too: 48 frames in steps of 32 make 2.
    const int32_t steps = (B + n - 1) / n;
    float* const* set = node->GetParameter(V::kCurveSet)->GetIntValue() != 0 ? ShapeCurveSetB : ShapeCurveSetA;
    std::vector<float> buf(2 * (T + F * B) + 2, 0.0f);
    // The last T frames of the previous block become the history at the front. At 4x with 32
    // frames and 16 taps, frames 128 ... 143 move to 0 ... 15. This holds only while block size
    // and factor stay the same between blocks.
    if (over)
        for (int i = 0; i < 2 * T; ++i)
            buf[i] = o.Buffer()[2 * F * B + i];
    float* dst = over ? buf.data() + 2 * T : out;
    const R::ERender r = o.GetSelectedRender();
    // Relies on the enum listing the sync renders after all the others.
    const bool sync = r >= R::kSyncRender;
    const bool second = r == R::kSecondInputRender || r == R::kPhaseOffsetSecondInputRender ||
                        r == R::kPhaseRateSecondInputRender || r == R::kSyncSecondInputRender ||
                        r == R::kSyncPhaseRateSecondInputRender;
    const bool offsetMode = r == R::kPhaseOffsetRender || r == R::kPhaseOffsetSecondInputRender;
    const bool rateMode = r == R::kPhaseRateRender || r == R::kPhaseRateSecondInputRender ||
                          r == R::kSyncPhaseRateRender || r == R::kSyncPhaseRateSecondInputRender;
    // Input 0 stays null when the selected render has no use for it, as with a phase-offset input
    // under sync.
    const float* in1 = offsetMode || rateMode ? o.Input(0) : nullptr;
    const float* in2 = second ? o.Input(1) : nullptr;
    const double tableRatio = static_cast<double>(mult * o.ReciprocalRate() * 44100.0f);
    const int64_t mask = o.PhaseMask();
    // 0.33333331f is the float just below 1.0f / 3.0f, so a division here would give other bits.
    // At 1x the value is not used.
    const float step = F == 2 ? 0.5f : (F == 3 ? 0.33333331f : 0.25f);
    static const float zeros[256] = {};
    SUnisonRenderState& U = o.Unison();
    CVAOscillator::SVAState& S = o.VA();

    // Everything one voice needs for a block, for a unison voice or the sub wave: ramped values
    // with their step per frame, the sample waiting to be written, and wf, the weight of what the
    // destination already holds (0 replaces, 1 adds).
    struct SVoice
    {
        const SVASegment* segments;
        int64_t phase, syncPhase;
        int32_t inc, incStep, masterInc;
        float incf, incfStep, invMaster;
        float m, mStep, L, LStep, Rg, RStep, a, aStep, pending, wf;
        bool quiet, writes, ring, mix;
        float run1, prev1, run2;
        float bpStart, bpEnd;
        bool sync, offset, rate;
    };
    // Each subsample writes the pending value, computes the next one at the current phase and then
    // advances the phase. The output therefore runs one subsample behind the phase, and the last
    // value is carried to the next block as pending.
    auto runVoice = [&](SVoice& v) {
        float bp = 0.0f;
        const float* noise = nullptr;
        for (int32_t k = 0; k < B; ++k)
        {
            // The breakpoint moves in stairs, one value per control step. With 128 frames in steps
            // of 16 there are 8 values, the last an eighth of the way short of bpEnd, where the
            // next block starts.
            if (k % n == 0)
            {
                const int32_t c = k / n;
                bp = Unit01(static_cast<float>(c) * ((v.bpEnd - v.bpStart) * (1.0f / static_cast<float>(steps))) +
                            v.bpStart);
                // A quiet voice that must fill the destination writes noise from the synth,
                // fetched once per control step. The tests give the reference a synth of its own,
                // so neither side's fetches can disturb the other's.
                if (v.quiet && v.writes)
                    noise = synth ? synth->GetDenormalNoiseBlock() : zeros;
            }
            // Input 0 is the sum of its channels and input 1 the mean. The missing half of input 0
            // is made up for in incf and in the phase-offset scale.
            const float sum1 = in1 ? in1[2 * k] + in1[2 * k + 1] : 0.0f;
            const float mean2 = in2 ? (in2[2 * k] + in2[2 * k + 1]) * 0.5f : 0.0f;
            float v1 = v.run1, d1 = 0.0f, v2 = v.run2, d2 = 0.0f;
            // Under oversampling the inputs glide linearly from the previous frame's value to this
            // one's, so subsample 0 still sees the old value.
            if (over && in1)
                d1 = (sum1 - v1) * step;
            if (over && in2 && !v.quiet)
                d2 = (mean2 - v2) * step;
            for (int s = 0; s < F; ++s)
            {
                float* q = dst + 2 * (k * F + s);
                if (v.quiet)
                {
                    if (v.writes)
                        q[0] = q[1] = noise[k % n];
                }
                else
                {
                    // At 1x the second input is taken as it is, without delay.
                    const float x = over ? v2 : mean2;
                    // With ring the input multiplies the voice; with mix it is added to the voice
                    // weighted by a. L and Rg then act on the combined value.
                    float value = v.pending;
                    if (v.ring)
                        value = v.pending * x;
                    else if (v.mix)
                        value = v.a * v.pending + x;
                    q[0] = v.L * value + v.wf * q[0];
                    q[1] = v.Rg * value + v.wf * q[1];
                    int64_t readPhase = v.phase;
                    // 67108864 is half a cycle, so a channel sum of 1 shifts the read by half a
                    // cycle and a channel mean of 1 by a whole one. prev1 is the input one
                    // subsample earlier. Only the read moves; the voice's own phase is untouched.
                    if (v.offset)
                        readPhase = (v.phase + TruncToInt(v.prev1 * 67108864.0f)) & mask;
                    v.pending = ReferenceValue(v.segments, set, static_cast<int32_t>(readPhase), bp, v.m);
                }
                const float y = over ? v1 : sum1;
                if (v.offset)
                    v.prev1 = y;
                if (v.sync)
                {
                    // A master phase smaller than before means it has wrapped, so the voice
                    // restarts at the distance it would have covered since the wrap. With a master
                    // step of 1000, s2 = 250 and an increment of 2000, that is 500. A master step
                    // of 0 leaves s2 unchanged, so the infinite invMaster is not used.
                    const int64_t s2 = (v.syncPhase + v.masterInc) & mask;
                    // incf is half the increment, so 2 x incf is the full one in the phase-rate
                    // renders. The mask brings negative or oversized results back into the cycle.
                    if (s2 < v.syncPhase)
                        v.phase = TruncToInt(static_cast<float>(s2) * (v.rate ? 2.0f * v.incf : static_cast<float>(v.inc)) *
                                             v.invMaster) &
                                  mask;
                    else if (v.rate)
                        v.phase = (v.phase + TruncToInt(y * v.incf)) & mask;
                    else
                        v.phase = (v.phase + v.inc) & mask;
                    v.syncPhase = s2;
                }
                else if (v.rate)
                    v.phase = (v.phase + TruncToInt(y * v.incf)) & mask;
                else
                    v.phase = (v.phase + v.inc) & mask;
                v1 += d1;
                v2 += d2;
            }
            // Keeps the accumulated value and not sum1 itself, since rounding can leave the two
            // slightly apart and the next frame starts from this one.
            if (over && in1)
                v.run1 = v1;
            // A quiet voice does not follow the second input, so its running value stays where it
            // was.
            if (over && in2 && !v.quiet)
                v.run2 = v2;
            // The ramps move once per output frame, so all subsamples of a frame share the same
            // gain, morph and increment.
            v.inc = static_cast<int32_t>(static_cast<int64_t>(v.inc) + v.incStep);
            v.incf += v.incfStep;
            v.m += v.mStep;
            v.L += v.LStep;
            v.Rg += v.RStep;
            v.a += v.aStep;
        }
    };

    for (int j = 0; j < count; ++j)
    {
        SVoice v{};
        v.segments = o.GetSegments();
        v.sync = sync;
        v.offset = offsetMode;
        v.rate = rateMode;
        const float drift = o.Drift(j);
        const float morph1 = Unit01(o.GetVoiceMorph1(j) + morph1Drift * drift);
        // A stored start below 0 means there is none, and the block holds the target from its
        // first frame. The gain, pan, skew and increment starts follow the same rule.
        const float morph1Start = S.PrevMorph1[j] >= 0.0f ? S.PrevMorph1[j] : morph1;
        const float morph2 = Unit01(o.GetVoiceMorph2(j) + morph2Drift * drift);
        const float morph2Start = S.PrevMorph2[j] >= 0.0f ? S.PrevMorph2[j] : morph2;
        v.m = morph2Start;
        v.mStep = (morph2 - morph2Start) * inv;
        const float skew = Unit01(o.GetVoiceP1(j) + skewDrift * drift);
        const float skewStart = U.vaState[j] >= 0.0f ? U.vaState[j] : skew;
        const float gain = o.GetVoiceLevel(0) * volume * o.GetVoiceUnisonGain(j);
        const float gainStart = U.previousLevel[j] >= 0.0f ? U.previousLevel[j] : gain;
        const float pan = o.GetVoicePan(j);
        const float panStart = U.previousPan[j] >= 0.0f ? U.previousPan[j] : pan;
        // Mode 0 rings and mode 1 mixes with gain and pan on the sum. In mode 2 the gain acts on
        // the voice alone, through a, while the input gets only the pan. In mode 3 and above
        // neither gets the gain.
        const int vt = second ? node->GetParameter(V::kAmMode)->GetIntValue() : -1;
        v.ring = second && vt == 0;
        v.mix = second && vt != 0;
        v.a = 1.0f;
        v.quiet = gain == 0.0f && gainStart == 0.0f;
        if (second && vt >= 2)
        {
            v.L = 1.0f - panStart;
            v.Rg = panStart;
            v.LStep = ((1.0f - pan) - v.L) * inv;
            v.RStep = (pan - v.Rg) * inv;
            if (vt == 2)
            {
                v.a = gainStart;
                v.aStep = (gain - gainStart) * inv;
                // In mode 2 the input still sounds at zero voice gain, so only the bypass may
                // quiet the voice.
                v.quiet = v.quiet && silentModule;
            }
        }
        else
        {
            // The pan is linear: 0.5 gives each side half the gain. The ramp runs on the product
            // of pan and gain from end to end, not on two separate ramps.
            v.L = (1.0f - panStart) * gainStart;
            v.Rg = panStart * gainStart;
            v.LStep = ((1.0f - pan) * gain - v.L) * inv;
            v.RStep = (pan * gain - v.Rg) * inv;
        }
        const float chord = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127];
        const float detune = o.GetVoiceDetune(j, depth);
        const double pitch = o.GetVoicePitchRatio(j) * static_cast<double>(rateFactor);
        // Table points per subsample in 16.16 fixed point; 2048 points make the cycle of 2^27. The
        // cast to float comes before the scaling and fixes the rounding.
        const int32_t target =
            TruncToInt(static_cast<float>(tableRatio * pitch * static_cast<double>(chord * detune)) * 65536.0f);
        const int32_t start = U.previousIncrement[j] >= 0 ? U.previousIncrement[j] : target;
        v.inc = start;
        // The truncated step can fall short: a difference of 100 over 32 frames steps by 3 and
        // reaches 96. The target is what gets stored below, so the shortfall does not add up over
        // blocks.
        v.incStep = TruncToInt(static_cast<float>(Diff(target, start)) * inv);
        v.incf = static_cast<float>(start) * 0.5f;
        // Computed from a float difference, apart from the integer ramp, and truncated before
        // halving; halving incStep could give another value when the integer difference wraps.
        v.incfStep = static_cast<float>(TruncToInt((static_cast<float>(target) - static_cast<float>(start)) * inv)) * 0.5f;
        // Going through uint32_t avoids a sign extension into the 64-bit phase.
        v.phase = static_cast<int64_t>(static_cast<uint32_t>(U.phase[j])) & mask;
        v.syncPhase = static_cast<int64_t>(static_cast<uint32_t>(U.syncPhase[j]));
        if (sync)
        {
            // The master's step is divided by the factor to match the subsamples; the integer
            // division drops the remainder.
            v.masterInc = (o.Master() ? o.Master()->GetPhaseIncrement(j) : 0) / F;
            v.invMaster = 1.0f / static_cast<float>(v.masterInc);
        }
        v.pending = U.pendingSampleA[j];
        // The first voice replaces the destination and the others add to it. Under oversampling it
        // replaces even when add is set, because the filter adds the old output at the end. Voice
        // 0 must also write when quiet, or stale samples would remain.
        v.wf = (j == 0 && (over || !add)) ? 0.0f : 1.0f;
        v.writes = v.wf == 0.0f;
        v.run1 = v.prev1 = S.PrevIn1[j];
        v.run2 = S.PrevIn2[j];
        const SVASegment& s0 = o.GetSegments()[0];
        // The warp runs only at the two ends of the block and the breakpoint goes in a straight
        // line between them. Only segment 0's length is needed, since segment 1 takes the rest of
        // the cycle.
        v.bpStart = ReferenceWarp(s0.Length + morph1Start * s0.LengthSlope, skewStart);
        v.bpEnd = ReferenceWarp(s0.Length + morph1 * s0.LengthSlope, skew);
        runVoice(v);
        U.previousLevel[j] = gain;
        U.vaState[j] = skew;
        U.phase[j] = static_cast<int32_t>(v.phase);
        S.PrevMorph1[j] = morph1;
        S.PrevMorph2[j] = morph2;
        U.pendingSampleA[j] = v.pending;
        U.previousPan[j] = pan;
        U.previousIncrement[j] = target;
        if (sync)
            U.syncPhase[j] = static_cast<int32_t>(v.syncPhase);
        // At 1x the last frame's sum is the delayed input of the next block's first frame; under
        // oversampling the running value goes on.
        if (in1)
            S.PrevIn1[j] = over ? v.run1 : in1[2 * (B - 1)] + in1[2 * (B - 1) + 1];
        if (in2 && over)
            S.PrevIn2[j] = v.run2;
    }

    // The sub wave sounds in the plain render alone. It runs after the unison voices and adds to
    // what they wrote.
    if (r == R::kPlainRender)
    {
        SVoice v{};
        v.segments = o.GetSubSegments();
        v.wf = 1.0f;
        v.a = 1.0f;
        // The 8192 is added before truncating so that small negative drifts round down and not
        // towards 0. A depth of 0.4 and a drift of -0.01 give 8175 - 8192 = -17, and the shift
        // makes that -3; a direct truncation would give -16 and then -2.
        const int32_t offset = ((TruncToInt(depth * o.Drift(0) * 4096.0f + 8192.0f) - 8192) >> 3) +
                               (node->GetModulateable(V::kSubPitch)->GetModulatedIntValue(src) - 8192) * 16;
        const float ratio = PitchOffsetToRatio(offset);
        const int32_t target = TruncToInt(
            static_cast<float>(tableRatio * (static_cast<double>(rateFactor) * o.PitchRatio0()) * static_cast<double>(ratio)) *
            65536.0f);
        const int32_t start = S.SubPrevIncrement >= 0 ? S.SubPrevIncrement : target;
        v.inc = start;
        v.incStep = TruncToInt(static_cast<float>(Diff(target, start)) * inv);
        const float gain = subGain;
        const float gainStart = S.SubPrevGain >= 0.0f ? S.SubPrevGain : gain;
        // Adding and subtracting 0.5 can drop low bits of a small pan, so folding it away could
        // change the result.
        const float pan = node->GetModulateable(V::kPan)->GetModulatedCenteredValue(src) + 0.5f - 0.5f;
        const float panStart = S.SubPrevPan >= 0.0f ? S.SubPrevPan : pan;
        v.L = (1.0f - panStart) * gainStart;
        v.Rg = panStart * gainStart;
        v.LStep = ((1.0f - pan) * gain - v.L) * inv;
        v.RStep = (pan * gain - v.Rg) * inv;
        v.quiet = gain == 0.0f && gainStart == 0.0f;
        // Shares the skew drift depth and drift value of unison voice 0.
        const float skew =
            Unit01(node->GetModulateable(V::kSubSkew)->GetModulatedValue(src) + skewDrift * o.Drift(0));
        const float skewStart = S.SubPrevSkew >= 0.0f ? S.SubPrevSkew : skew;
        v.phase = static_cast<int64_t>(static_cast<uint32_t>(S.SubPhase)) & mask;
        v.pending = S.SubPendingSample;
        // The sub length takes no morph, as its slopes are zero; only the skew moves its
        // breakpoint.
        v.bpStart = ReferenceWarp(o.GetSubSegments()[0].Length, skewStart);
        v.bpEnd = ReferenceWarp(o.GetSubSegments()[0].Length, skew);
        runVoice(v);
        S.SubPrevGain = gain;
        S.SubPrevPan = pan;
        S.SubPendingSample = v.pending;
        S.SubPrevSkew = skew;
        S.SubPhase = static_cast<int32_t>(v.phase);
        S.SubPrevIncrement = target;
    }

    if (over)
    {
        const float* h = o.GetDecimationFir();
        // One output frame per F buffer frames. The first window covers just the T history frames,
        // and the next block's first window continues the same stride from frame F x B.
        for (int32_t m = 0; m < B; ++m)
            for (int c = 0; c < 2; ++c)
            {
                // Starts from the first product and adds in tap order, because float sums depend
                // on the order.
                float y = h[c] * buf[2 * (m * F) + c];
                for (int k = 1; k < T; ++k)
                    y += h[2 * k + c] * buf[2 * (m * F + k) + c];
                out[2 * m + c] = add ? y + out[2 * m + c] : y;
            }
        // Leaves the history where the next call looks for it and lets the tests compare whole
        // buffers.
        std::memcpy(o.Buffer(), buf.data(), sizeof(float) * 2 * (T + F * B));
    }
}

// Fixture for the render tests, with a node made for each test; SetSegment takes unit values, as
// the parameters do.
class VARender : public treetest::TreeTest
{
protected:
    void SetUp() override
    {
        treetest::TreeTest::SetUp();
        node = MakeVANode();
        ASSERT_NE(nullptr, node);
    }
    void TearDown() override
    {
        if (node)
            node->Release();
        treetest::TreeTest::TearDown();
    }
    CParameter* P(int index) { return node->GetParameter(index); }
    SWaveSegmentParameters& Segment(int wave, int s) { return node->GetWave(wave)->GetSegment(s); }
    void SetSegment(int wave, int s, float length, float start, float end, float curve)
    {
        SWaveSegmentParameters& g = Segment(wave, s);
        SetUnit(&g.length, length);
        SetUnit(&g.start, start);
        SetUnit(&g.end, end);
        SetUnit(&g.shape, curve);
    }

    V* node = nullptr;
};

// Compares all the state a block hands to the next one, for the first count voices and the sub
// wave. EXPECT is used so that one run lists all the fields that differ.
void ExpectSameState(CVAProbe& a, CVAProbe& b, int count, const char* what)
{
    SUnisonRenderState& x = a.Unison();
    SUnisonRenderState& y = b.Unison();
    for (int j = 0; j < count; ++j)
    {
        EXPECT_EQ(x.phase[j], y.phase[j]) << what << " voice " << j;
        EXPECT_EQ(x.syncPhase[j], y.syncPhase[j]) << what << " voice " << j;
        EXPECT_EQ(x.previousIncrement[j], y.previousIncrement[j]) << what << " voice " << j;
        EXPECT_TRUE(SameValue(x.pendingSampleA[j], y.pendingSampleA[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(x.previousLevel[j], y.previousLevel[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(x.previousPan[j], y.previousPan[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(x.vaState[j], y.vaState[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(a.VA().PrevMorph1[j], b.VA().PrevMorph1[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(a.VA().PrevMorph2[j], b.VA().PrevMorph2[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(a.VA().PrevIn1[j], b.VA().PrevIn1[j])) << what << " voice " << j;
        EXPECT_TRUE(SameValue(a.VA().PrevIn2[j], b.VA().PrevIn2[j])) << what << " voice " << j;
    }
    EXPECT_EQ(a.VA().SubPhase, b.VA().SubPhase) << what;
    EXPECT_EQ(a.VA().SubPrevIncrement, b.VA().SubPrevIncrement) << what;
    EXPECT_TRUE(SameValue(a.VA().SubPendingSample, b.VA().SubPendingSample)) << what;
    EXPECT_TRUE(SameValue(a.VA().SubPrevGain, b.VA().SubPrevGain)) << what;
    EXPECT_TRUE(SameValue(a.VA().SubPrevPan, b.VA().SubPrevPan)) << what;
    EXPECT_TRUE(SameValue(a.VA().SubPrevSkew, b.VA().SubPrevSkew)) << what;
}

// What one configuration of the table below needs: inputs connected, sync, the "fo" value.
struct SRenderWiring
{
    R::ERender render;
    bool in1, in2, sync;
    int fo;
};
constexpr SRenderWiring kWirings[] = {
    {R::kPlainRender, false, false, false, 0},
    {R::kSecondInputRender, false, true, false, 0},
    {R::kPhaseOffsetRender, true, false, false, 0},
    {R::kPhaseOffsetSecondInputRender, true, true, false, 0},
    {R::kPhaseRateRender, true, false, false, 1},
    {R::kPhaseRateSecondInputRender, true, true, false, 1},
    {R::kSyncRender, false, false, true, 0},
    {R::kSyncSecondInputRender, true, true, true, 0}, // a phase-offset input is ignored under sync
    {R::kSyncPhaseRateRender, true, false, true, 1},
    {R::kSyncPhaseRateSecondInputRender, true, true, true, 1},
};

TEST_F(VARender, EveryInstantiationMatchesTheRenderStepsBitForBit)
{
    // Longer than the largest block, 128 frames. The input pointers stay fixed, so every block of
    // a case reads the same samples.
    constexpr int kFrames = 256;
    // Inputs: silence, a sine, a constant with NaN every seventh frame, huge values, one channel.
    std::vector<std::vector<float>> inputs(5, std::vector<float>(2 * kFrames, 0.0f));
    for (int i = 0; i < 2 * kFrames; ++i)
    {
        inputs[1][i] = std::sin(0.05f * static_cast<float>(i));
        // i / 2 is the frame, so both channels are NaN in frames 0, 7, 14 and so on.
        inputs[2][i] = (i / 2) % 7 == 0 ? kNaN : 0.3f;
        // The sign alternates by frame and is the same in both channels, so the sums and the
        // glides between frames become huge.
        inputs[3][i] = i & 2 ? 1e30f : -1e30f;
        inputs[4][i] = i & 1 ? 0.0f : 0.8f - 0.004f * static_cast<float>(i);
    }
    // A master at rest, the most negative increment, an ordinary one, and more than a cycle.
    const int32_t masters[] = {0, INT32_MIN, 93000, (1 << 27) + 5};
    const int32_t unisons[] = {1, 4, 16};
    const int32_t blocks[] = {32, 48, 128};
    int compared = 0;
    for (const SRenderWiring& w : kWirings)
        for (int rq = 0; rq < 4; ++rq)
            for (int v = 0; v < 3; ++v)
            {
                // A distinct number for each combination of render, setting and voice count. The
                // settings below are taken from it with different moduli, so they vary
                // independently instead of multiplying the number of cases.
                const int c = static_cast<int>(w.render) * 12 + rq * 3 + v;
                // Undoes what the previous case set, among others the morphs and skew it changed
                // between blocks.
                node->ResetToDefaults(true);
                SetStep(P(V::kUnisonCount), unisons[v] - 1);
                SetStep(P(V::kChordMode), c % 8);
                SetStep(P(V::kOversampling), rq);
                SetStep(P(V::kCurveSet), (c / 2) % 2);
                SetStep(P(V::kFmMode), w.fo);
                SetStep(P(V::kAmMode), c % 4);
                SetUnit(P(V::kMorphLength), 0.1f * static_cast<float>(c % 11));
                SetUnit(P(V::kMorphLevel), 0.09f * static_cast<float>((c + 3) % 12));
                SetUnit(P(V::kSkew), 0.13f * static_cast<float>((c + 5) % 8));
                SetUnit(P(V::kMorphLengthSpread), 0.4f);
                SetUnit(P(V::kMorphLevelSpread), 0.7f);
                SetUnit(P(V::kSkewSpread), 0.3f);
                SetUnit(P(V::kPanSpread), 0.8f);
                SetUnit(P(V::kDetuneSpread), 0.5f);
                SetUnit(P(V::kMix), 0.3f);
                SetUnit(P(V::kDriftAmount), 0.4f);
                SetUnit(P(V::kMorphLengthDrift), 0.6f);
                SetUnit(P(V::kMorphLevelDrift), 0.5f);
                SetUnit(P(V::kSkewDrift), 0.7f);
                SetUnit(P(V::kSubLevel), 0.6f);
                SetUnit(P(V::kSubPitch), 0.25f + 0.05f * static_cast<float>(c % 5));
                SetUnit(P(V::kSubSkew), 0.35f);
                SetUnit(P(V::kPan), 0.4f);
                SetUnit(P(V::kVolume), 0.8f);
                // Wave 1 and Wave 2 differ in every field; the curves reach both ends of the set.
                SetSegment(V::kWave1, 0, 0.3f, 0.0f, 1.0f, 0.05f * static_cast<float>(c % 21));
                SetSegment(V::kWave1, 1, 0.7f, 0.9f, 0.1f, 1.0f);
                SetSegment(V::kWave2, 0, 0.6f, 0.7f, 0.2f, 0.0f);
                SetSegment(V::kWave2, 1, 0.4f, 0.2f, 0.95f, 0.37f);
                const int hostFactor = v == 2 ? 2 : 1;
                const int32_t rate = 44100;
                const int32_t n = blocks[(c / 3) % 3];
                // Cases alternate between adding to the output and replacing it.
                const bool add = (rq + v) % 2 == 1;

                // One synth per side, set up alike, so that whatever rendering changes in one does
                // not reach the other.
                CMidiSynthPlugin synthFast(nullptr, rate / hostFactor, 0), synthRef(nullptr, rate / hostFactor, 0);
                synthFast.SetSampleRate(rate / hostFactor, hostFactor);
                synthRef.SetSampleRate(rate / hostFactor, hostFactor);
                CVAProbe fast(node, rate, nullptr, &synthFast, nullptr, nullptr);
                CVAProbe ref(node, rate, nullptr, &synthRef, nullptr, nullptr);
                CVAProbe master(node, rate, nullptr, nullptr, nullptr, nullptr);
                for (int j = 0; j < kMaxUnisonVoices; ++j)
                    master.Unison().previousIncrement[j] = masters[c % 4];
                // A non-zero start value shows whether a render adds to the output or replaces it
                // as asked.
                std::vector<float> outFast(2 * n, 0.25f), outRef(2 * n, 0.25f);
                for (CVAProbe* o : {&fast, &ref})
                {
                    // Both probes go through the same calls in the same order, with the master set
                    // last.
                    o->SetBlock(n);
                    o->SetOutputBuffer(o == &fast ? outFast.data() : outRef.data(), false);
                    o->SetInputBuffer(w.in2 ? inputs[c % 5].data() : nullptr, 1);
                    o->SetInputBuffer(w.in1 ? inputs[(c + 2) % 5].data() : nullptr, 0);
                    o->NoteOn(48 + c % 40, 100);
                    o->UpdateParameters();
                    o->SetMaster(w.sync ? &master : nullptr);
                }
                ASSERT_EQ(w.render, fast.GetSelectedRender()) << c;
                // The note starts its phases together, so they are spread by hand to make each
                // voice read another part of the wave from the first block on.
                for (int j = 0; j < kMaxUnisonVoices; ++j)
                    fast.Unison().phase[j] = fast.Unison().syncPhase[j] = (j * 0x1234567 + c * 977) & 0x7FFFFFF;
                fast.VA().SubPhase = fast.Unison().phase[0];
                // Copied last, after the phases are planted, so both sides begin with identical
                // state.
                ref.CopyStateFrom(fast);
                // Block 0 starts without ramps, block 1 from the stored state, block 2 ramps to
                // new settings and block 3 starts from where those ramps end.
                for (int block = 0; block < 4; ++block)
                {
                    if (block == 2)
                    {
                        // Ramps across a block: new morphs and skew, and for some the bypass.
                        SetUnit(P(V::kMorphLength), 0.95f);
                        SetUnit(P(V::kMorphLevel), 0.05f);
                        SetUnit(P(V::kSkew), 0.9f);
                        // Block 2 then fades the gain to 0 and block 3 starts from 0, which
                        // reaches the quiet path and the 1x render of a bypassed module.
                        if (c % 7 == 3)
                            SetStep(P(V::kBypass), 1);
                    }
                    // Both sides read the same node, so parameters may change only before this
                    // pair of calls.
                    fast.RunRenderCallback(add);
                    ReferenceBlock(ref, node, add, &synthRef);
                    const std::string what = "case " + std::to_string(c) + " block " + std::to_string(block);
                    // Stops at the first difference: the state has diverged by then and later
                    // mismatches would say nothing new.
                    for (int i = 0; i < 2 * n; ++i)
                        ASSERT_TRUE(SameValue(outFast[i], outRef[i]))
                            << what << " value " << i << ": " << outFast[i] << " vs " << outRef[i];
                    ExpectSameState(fast, ref, unisons[v], what.c_str());
                    if (fast.GetOversampleFactor() > 1)
                    {
                        // History plus the subsamples of this block. Unlike SameValue, this
                        // comparison needs equal NaN payloads too.
                        const size_t bytes = sizeof(float) * 2 * (fast.GetFirTaps() + fast.GetOversampleFactor() * n);
                        ASSERT_EQ(0, std::memcmp(fast.Buffer(), ref.Buffer(), bytes)) << what;
                    }
                    ++compared;
                }
                SetStep(P(V::kBypass), 0);
            }
    // Ten renders, four settings, three voice counts and four blocks make 480, which shows that no
    // loop was cut short.
    EXPECT_EQ(10 * 4 * 3 * 4, compared);
}

TEST(VAWarpBreakpoint, GivesTheStatedBreakpoints)
{
    // This test has no tree fixture, and the warp reads the shape curves directly, so it builds
    // the tables itself.
    BuildStaticTables();
    // A skew above 0.5 moves the breakpoint earlier and one below moves it later. At 0.5 it lands
    // slightly after the length, 0.50055 for 0.5, as the row falls just short of curve 4.
    const struct
    {
        float length, skew, expected;
    } cases[] = {
        {0.5f, 0.0f, 0.94695f},  {0.5f, 0.25f, 0.64126f},  {0.5f, 0.5f, 0.50055f},  {0.5f, 0.75f, 0.36048f},
        {0.5f, 1.0f, 0.05444f},  {0.25f, 0.0f, 0.76591f},  {0.25f, 0.25f, 0.36733f}, {0.25f, 0.5f, 0.25045f},
        {0.25f, 0.75f, 0.15462f}, {0.25f, 1.0f, 0.01077f},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(c.expected, WarpBreakpoint(c.length, c.skew), 1e-4f) << c.length << " " << c.skew;
        // The stated values have five digits; the exact comparison ties the function to the
        // reference used in the render test.
        EXPECT_EQ(ReferenceWarp(c.length, c.skew), WarpBreakpoint(c.length, c.skew));
    }
    // Hostile lengths and skews read the ends of the tables: finite breakpoints at most a rounding
    // step outside the cycle (the render keeps each control step's breakpoint within it).
    const float hostile[] = {kNaN, -1.0f, 2.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity()};
    for (float a : hostile)
        for (float b : hostile)
        {
            const float bp = WarpBreakpoint(a, b);
            EXPECT_TRUE(bp >= -1e-6f && bp <= 1.0f + 1e-6f) << a << " " << b << " -> " << bp;
        }
}

// The triangle and the square of the stated segment records break at 0.50055 of the cycle.
TEST_F(VARender, TriangleAndSquareBreakJustAfterHalfTheCycle)
{
    const struct
    {
        const char* name;
        float s0Start, s0End, s1Start, s1End;
    } shapes[] = {{"triangle", -1.0f, 1.0f, 1.0f, -1.0f}, {"square", -1.0f, -1.0f, 1.0f, 1.0f}};
    for (const auto& shape : shapes)
    {
        SetStep(P(V::kSubLevel), 0);
        SetUnit(P(V::kSkew), 0.5f);
        CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
        constexpr int kBlock = 64;
        std::vector<float> out(2 * kBlock);
        o.SetBlock(kBlock);
        o.SetOutputBuffer(out.data(), false);
        // The lowest note, about 8.2 Hz, makes a cycle of roughly 5400 frames, so one frame
        // resolves the phase to about 0.0002 of it.
        o.NoteOn(0, 100);
        o.UpdateParameters();
        for (SVASegment* s : {o.MainSegments()})
        {
            // Curve 16384 is exactly 4 x 4096, so table 4 is read alone. All slopes are zero, so
            // the morph has no effect.
            s[0] = SVASegment{shape.s0Start, 0.0f, shape.s0End, 0.0f, 16384.0f, 0.0f, 0.5f, 0.0f};
            s[1] = SVASegment{shape.s1Start, 0.0f, shape.s1End, 0.0f, 16384.0f, 0.0f, 0.5f, 0.0f};
        }
        // With no ramp starts left, the first block uses the final breakpoint throughout.
        o.ClearRamps();
        // Phase 0 at the start; frame k + 1 carries the value at phase k x increment.
        std::vector<float> left;
        for (int b = 0; b < 200; ++b)
        {
            o.RunRenderCallback(false);
            for (int i = 0; i < kBlock; ++i)
                left.push_back(out[2 * i]);
        }
        const double inc = o.Unison().previousIncrement[0];
        ASSERT_GT(inc, 0.0);
        const double period = 134217728.0 / inc;
        // Makes sure a whole cycle was recorded before the searches below index into it.
        ASSERT_LT(period, 0.9 * static_cast<double>(left.size()));
        const int cycleFrames = static_cast<int>(period);
        if (std::string(shape.name) == "triangle")
        {
            // Frame 0 carries the value left pending before the first block, so the search starts
            // at frame 1.
            int peak = 1;
            for (int k = 1; k <= cycleFrames; ++k)
                if (left[k] > left[peak])
                    peak = k;
            // Frame k holds the value at phase (k - 1) x increment, which is why 1 is taken off.
            // The peak can be off by one frame, hence the tolerance below.
            const double at = (peak - 1) * inc / 134217728.0;
            EXPECT_NEAR(0.50055, at, inc / 134217728.0 + 1e-5) << shape.name;
        }
        else
        {
            int jump = -1;
            // Starts at 2 so that frame 0 is not used as the earlier of the two.
            for (int k = 2; k <= cycleFrames && jump < 0; ++k)
                if (left[k - 1] < 0.0f && left[k] > 0.0f)
                    jump = k;
            ASSERT_GT(jump, 0);
            // The break lies between the phases of the two frames around the jump.
            const double before = (jump - 2) * inc / 134217728.0, after = (jump - 1) * inc / 134217728.0;
            EXPECT_LT(before, 0.50055);
            EXPECT_GE(after, 0.50055);
            // With steps of about 0.0002, a break at exactly half the cycle would show up before
            // 0.5002 and fail here.
            EXPECT_GT(after, 0.5005) << "not at half the cycle";
        }
    }
}

} // namespace

// The module's own tables against the formula above; needs the tree for the node.
TEST_F(VARender, DecimationTablesFollowTheFormulaAndSumAsStated)
{
    // The sums are the filter's gain at 0 Hz. They lie above 1, so the tables are not normalised.
    const struct
    {
        int factor;
        double sum;
    } cases[] = {{2, 1.087}, {3, 1.140}, {4, 1.164}};
    CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
    for (const auto& c : cases)
    {
        const float* h = o.GetFirTable(c.factor);
        ASSERT_NE(nullptr, h);
        const int n = 4 * c.factor;
        // 18000 Hz as a fraction of the oversampled rate: 18000 / 88200 = 0.204 at 2x.
        const double cut = 18000.0 / (44100.0 * c.factor);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Twice a Blackman window; its first and last values are 0.
            const double w =
                2.0 * (0.42 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1))) + 0.16 * std::cos(4.0 * M_PI * i / (n - 1));
            // The sine term is centred on tap n / 2 while the window is centred on (n - 1) / 2, so
            // the table is not symmetric: at 2x they are centred on 4 and 3.5.
            const int d = i - 2 * c.factor;
            // At d = 0 the quotient would be 0 / 0; its limit is the cutoff itself.
            const double e = d == 0 ? w * cut : std::sin(M_PI * d * cut) * w / (M_PI * d);
            EXPECT_NEAR(e, h[2 * i], 2e-5) << c.factor << " tap " << i;
            // One coefficient per channel, interleaved like the audio, and the same for both.
            EXPECT_EQ(h[2 * i], h[2 * i + 1]);
            sum += h[2 * i];
        }
        EXPECT_NEAR(c.sum, sum, 0.0015) << c.factor;
    }
    // At 96000 Hz "rq" 3 falls back to 2x with 8 taps; "rq" 0 has no filter.
    CVAProbe high(node, 96000, nullptr, nullptr, nullptr, nullptr);
    SetStep(P(V::kOversampling), 3);
    high.UpdateParameters();
    EXPECT_EQ(2, high.GetOversampleFactor());
    EXPECT_EQ(8, high.GetFirTaps());
    EXPECT_EQ(high.GetFirTable(2), high.GetDecimationFir());
    SetStep(P(V::kOversampling), 0);
    high.UpdateParameters();
    EXPECT_EQ(1, high.GetOversampleFactor());
    EXPECT_EQ(nullptr, high.GetDecimationFir());
}

// A sawtooth at note 96: the energy away from the harmonics (aliases folded back below Nyquist)
// falls as the oversampling grows.
TEST_F(VARender, AliasingAtNote96FallsWithOversampling)
{
    SetStep(P(V::kSubLevel), 0);
    SetUnit(P(V::kSkew), 0.5f);
    SetUnit(P(V::kMorphLength), 0.0f);
    SetUnit(P(V::kMorphLevel), 0.0f);
    // One rising linear segment over the whole cycle.
    SetSegment(V::kWave1, 0, 1.0f, 0.0f, 1.0f, 16384.0f / 32763.904f);
    // Length 0, because segment 0 fills the cycle; the morphs at 0 keep Wave 2 out.
    SetSegment(V::kWave1, 1, 0.0f, 1.0f, 0.0f, 0.5f);
    constexpr int kSize = 16384;
    double aliasRatio[4] = {};
    // 1x, 2x and 4x. Index 2 of aliasRatio is left at 0 and not compared.
    for (int rq : {0, 1, 3})
    {
        SetStep(P(V::kOversampling), rq);
        CVAProbe o(node, 44100, nullptr, nullptr, nullptr, nullptr);
        constexpr int kBlock = 128;
        std::vector<float> out(2 * kBlock);
        o.SetBlock(kBlock);
        o.SetOutputBuffer(out.data(), false);
        o.NoteOn(96, 100);
        o.UpdateParameters();
        o.ClearRamps();
        std::vector<float> x;
        // Records 1024 frames more than the transform needs; they are skipped below to leave out
        // the start of the note.
        for (int b = 0; x.size() < kSize + 1024; ++b)
        {
            o.RunRenderCallback(false);
            for (int i = 0; i < kBlock; ++i)
                x.push_back(out[2 * i]);
        }
        // The increment is per subsample, so the factor brings it back to output frames. Taking f0
        // from the increment puts the harmonic grid at the pitch really played.
        const double f0 = o.Unison().previousIncrement[0] * (o.GetOversampleFactor()) * 44100.0 / 134217728.0;
        std::vector<std::complex<double>> a(kSize);
        for (int i = 0; i < kSize; ++i)
        {
            // The Hann window confines the leakage of each harmonic to a few bins, so it is not
            // counted as aliasing.
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSize);
            a[i] = hann * x[1024 + i];
        }
        testsupport::Transform(a);
        double harmonic = 0.0, alias = 0.0;
        const double binHz = 44100.0 / kSize;
        for (int k = 1; k < kSize / 2; ++k)
        {
            const double f = k * binHz;
            const double h = f / f0;
            const double e = std::norm(a[k]);
            // Within 4 bins, about 11 Hz, of a multiple of f0 the energy counts as harmonic. Bins
            // nearer to 0 Hz than to f0 round to harmonic 0 and count as alias; bin 0 itself is
            // skipped by the loop.
            if (std::fabs(h - std::round(h)) * f0 < 4.0 * binHz && std::round(h) >= 1.0)
                harmonic += e;
            else
                alias += e;
        }
        ASSERT_GT(harmonic, 0.0);
        aliasRatio[rq] = alias / harmonic;
    }
    EXPECT_GT(aliasRatio[0], aliasRatio[1]);
    EXPECT_GT(aliasRatio[1], aliasRatio[3]);
    // Beyond the plain order, 4x has to cut the alias share to less than a quarter of what 1x
    // leaves.
    EXPECT_GT(aliasRatio[0], 4.0 * aliasRatio[3]) << aliasRatio[0] << " " << aliasRatio[1] << " " << aliasRatio[3];
}

// A4 sounds at 440 Hz at every oversampling factor, with and without host oversampling.
TEST_F(VARender, A4PlaysAt440HzAtEveryOversampling)
{
    SetStep(P(V::kSubLevel), 0);
    for (int hostFactor : {1, 2})
        for (int rq = 0; rq < 4; ++rq)
        {
            SetStep(P(V::kOversampling), rq);
            CMidiSynthPlugin synth(nullptr, 44100, 0);
            synth.SetSampleRate(44100, hostFactor);
            // The oscillator runs at the internal rate, the host rate times the factor, and the
            // block grows with it so that it covers the same time.
            const int32_t rate = 44100 * hostFactor;
            CVAProbe o(node, rate, nullptr, &synth, nullptr, nullptr);
            const int32_t n = 64 * hostFactor;
            std::vector<float> out(2 * n);
            o.SetBlock(n);
            o.SetOutputBuffer(out.data(), false);
            o.NoteOn(69, 100);
            o.UpdateParameters();
            std::vector<float> left;
            for (int b = 0; b < 200; ++b)
            {
                o.RunRenderCallback(false);
                // Drops the first four blocks. The 196 kept last about 0.28 s, some 125 cycles of
                // A4.
                if (b >= 4)
                    for (int i = 0; i < n; ++i)
                        left.push_back(out[2 * i]);
            }
            EXPECT_NEAR(440.0, osctest::RisingCrossingFrequency(left, rate), 0.5) << "host " << hostFactor << " rq " << rq;
        }
}

// An internal block of 1024 frames (a 256-frame sub-block at 4x host oversampling, host rate
// 11025 Hz) at "rq" 3 needs 16 + 4 x 1024 buffer frames: rendered in full, as the steps say.
TEST_F(VARender, TheLargestBlockOversamplesFourTimesWithinTheBuffer)
{
    SetStep(P(V::kOversampling), 3);
    SetUnit(P(V::kSubLevel), 0.5f);
    CMidiSynthPlugin synthFast(nullptr, 11025, 0), synthRef(nullptr, 11025, 0);
    for (CMidiSynthPlugin* s : {&synthFast, &synthRef})
    {
        s->SetSampleRate(11025, 4);
        s->SetBlockSize(1024, 256);
        ASSERT_EQ(1024, s->GetInternalBlockSize());
    }
    constexpr int32_t kRate = 44100, kBlock = 1024;
    CVAProbe fast(node, kRate, nullptr, &synthFast, nullptr, nullptr);
    CVAProbe ref(node, kRate, nullptr, &synthRef, nullptr, nullptr);
    std::vector<float> outFast(2 * kBlock), outRef(2 * kBlock);
    for (CVAProbe* o : {&fast, &ref})
    {
        o->SetBlock(kBlock);
        o->SetOutputBuffer(o == &fast ? outFast.data() : outRef.data(), false);
        o->NoteOn(60, 100);
        o->UpdateParameters();
    }
    // The case counts only if 4x is really in use.
    ASSERT_EQ(4, fast.GetOversampleFactor());
    // 4112 frames, more than a buffer of 2048 could hold.
    ASSERT_GT(16 + 4 * kBlock, 2048);
    ref.CopyStateFrom(fast);
    // Guards against a match of two silent outputs.
    double energy = 0.0;
    for (int b = 0; b < 3; ++b)
    {
        fast.RunRenderCallback(false);
        ReferenceBlock(ref, node, false, &synthRef);
        for (int i = 0; i < 2 * kBlock; ++i)
        {
            ASSERT_TRUE(SameValue(outFast[i], outRef[i])) << b << " " << i;
            energy += static_cast<double>(outFast[i]) * outFast[i];
        }
    }
    EXPECT_GT(energy, 1.0);
}
