/*
 * Renders one block of the oscillator by splitting each cycle at a moving breakpoint and running
 * short control steps for each unison voice. Render works out silence, volume and oversampling,
 * then picks a RenderVoices variant; that loads a voice's stored state into an SVAFrameRun, lets
 * the steps advance it, and saves phase and targets for the next block. Gains, pan, pitch and
 * morph ramp from the previous block's targets to the new ones, so the saved state must be written
 * after the frames have run. The variant without sync or inputs also adds the sub wave, and
 * oversampled blocks are decimated at the end.
 */
#include "modules/vawavetable/VARender.h"

#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/RenderContext.h"
#include "engine/Tuning.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/vawavetable/VAOscillator.h"
#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "waves/SingleCycleWaveform.h"

#include <cstring>

using V = CVAOscillatorChunkInstance;

namespace
{
// 0 ... 1 with NaN at the low end.
inline float ClampUnit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Silence for a voice that writes without an instance to give anti-denormal noise.
const float g_zeroNoise[64 * 4] = {};

// The split of one control step: a breakpoint kept within the cycle, NaN at its start.
inline void SetBreakpoint(SVAFrameRun& r, float bp)
{
    // A cycle counts 134217728 (2^27) phase units here. A breakpoint of 0.25 gives a boundary of
    // 33554432 and scales of 4 and about 1.33, which stretch the position inside either part back
    // to 0 to 1.
    bp = ClampUnit(bp);
    r.boundary = TruncToInt(bp * 134217728.0f);
    r.starts[0] = 0;
    r.starts[1] = r.boundary;
    r.scales[0] = 1.0f / bp;
    r.scales[1] = 1.0f / (1.0f - bp);
}

// Turns the run-time silent flag into a template argument, so the choice is made once per control
// step and not for every frame.
template <bool Sync, int FirstInput, int SecondInput, int F>
void RunStep(SVAFrameRun& r, bool silent, float* out, int frames, const float* in1, const float* in2,
             const float* noise)
{
    if (silent)
        RunVAFrames<Sync, FirstInput, SecondInput, F, true>(r, out, frames, in1, in2, noise);
    else
        RunVAFrames<Sync, FirstInput, SecondInput, F, false>(r, out, frames, in1, in2, noise);
}
} // namespace

// Bends the breakpoint by looking the length up in the shape curves, blending between two entries
// and between two tables. Skew 0 to 1 covers just the middle half of the table range: 0 gives r =
// 0.25, 0.5 gives 0.5 and 1 gives 0.75, so tables 1 to 6 are used.
float WarpBreakpoint(float length, float skew)
{
    float x = length * 524288.0f;
    // The negated test also sends NaN to 0. A length of 1 or more stops at 524287, which keeps i
    // at 2047 and i + 1 at 2048.
    if (!(x > 0.0f))
        x = 0.0f;
    else if (x >= 524288.0f)
        x = 524287.0f;
    const float r = (skew - 0.5f + 1.0f) * 0.5f;
    const float row = r > 0.0f ? (r < 1.0f ? r : 1.0f) * 2047.0f : 0.0f;
    const int32_t xi = static_cast<int32_t>(x);
    const int32_t ri = static_cast<int32_t>(row);
    const float* a = ShapeCurveSetA[ri >> 8];
    const float* b = ShapeCurveSetA[(ri >> 8) + 1];
    const int32_t i = xi >> 8;
    const float fx = static_cast<float>(xi & 255) * 0.00390625f;
    const float fr = static_cast<float>(ri & 255) * 0.00390625f;
    const float va = (a[i + 1] - a[i]) * fx + a[i];
    const float vb = (b[i + 1] - b[i]) * fx + b[i];
    return (vb - va) * fr + va;
}

template <bool Sync, int FirstInput, bool SecondInput>
void CVAOscillator::Render(bool add)
{
    if (!m_output || m_blockSize <= 0)
        return;
    const bool idle = m_voice && m_voice->GetVoiceState() == kNoteIdle;
    // Silence zeroes the target gains but does not skip the rendering: the first silent block
    // fades from the last level, and phases keep advancing so the voice can resume without a jump
    // in its state.
    const bool silent = m_p.bypass->IsOn() || idle;
    float volume = 0.0f, subGain = 0.0f;
    if (!silent)
    {
        const int voice = m_voice ? m_voice->GetVoiceIndex() : 0;
        // A volume of 0 becomes 0.00001 rather than exactly 0, so an active voice does not count
        // as quiet through its volume parameter alone.
        volume = m_p.volume->GetVintageValue(GetSources(), voice, m_vintageAmount) * 0.99999f + 0.00001f;
        subGain = ModulatedValue(m_p.subLevel);
    }
    const int f = m_oversampleFactor;
    // A silent module, or a block the buffer cannot hold, is rendered without oversampling.
    const bool oversampled = !silent && f >= 2 && m_decimationFir &&
                             m_firTaps + static_cast<int64_t>(f) * m_blockSize <= kOversampleFrames;
    // Makes the factor a template argument. Factors other than 2, 3 and 4 take the default branch
    // and render one frame per output frame.
    switch (oversampled ? f : 1)
    {
    case 2: RenderVoices<Sync, FirstInput, SecondInput, 2>(add, silent, volume, subGain); break;
    case 3: RenderVoices<Sync, FirstInput, SecondInput, 3>(add, silent, volume, subGain); break;
    case 4: RenderVoices<Sync, FirstInput, SecondInput, 4>(add, silent, volume, subGain); break;
    default: RenderVoices<Sync, FirstInput, SecondInput, 1>(add, silent, volume, subGain); break;
    }
}

template <bool Sync, int FirstInput, bool SecondInput, int F>
void CVAOscillator::RenderVoices(bool add, bool silent, float volume, float subGain)
{
    V* node = GetVANode();
    const float* const* sources = GetSources();
    const float multiplier = GetPitchMultiplier();
    const int count = GetUnisonVoiceCount();
    const float depth = ModulatedValue(m_p.driftAmount) * m_driftScale;
    const float skewDrift = m_p.skewDrift->GetModulatedNormalizedValue(sources) * 0.1f;
    const float morph1Drift = m_p.morph1Drift->GetModulatedNormalizedValue(sources) * 0.1f;
    const float morph2Drift = m_p.morph2Drift->GetModulatedNormalizedValue(sources) * 0.1f;
    // Shrinks the phase increment to match the F frames rendered for each output frame, so
    // oversampling leaves the pitch unchanged.
    const float rateFactor = F > 1 ? 1.0f / static_cast<float>(F) : 1.0f;
    const int32_t blockFrames = m_blockSize;
    // The step count below rounds up: a block of 40 frames with steps of 16 gives (40 + 15) / 16 =
    // 3, run as 16, 16 and 8 frames.
    const int32_t n = m_context ? m_context->GetControlStepFrames() : 16;
    // A block that is not a whole number of control steps ends with a shorter one.
    const int32_t steps = (blockFrames + n - 1) / n;
    // The choice applies to the segment tables handed to the frame loop; WarpBreakpoint reads set
    // A in either case.
    float* const* tables = m_p.curveSet->GetIntValue() != 0 ? ShapeCurveSetB : ShapeCurveSetA;
    const int taps = m_firTaps;
    float* base = m_output;
    // With F = 2, a block of 64 and 48 taps, the move copies 96 floats from index 256 to the
    // front. It has to be memmove, since the two ranges overlap when there are more taps than
    // rendered frames.
    if constexpr (F > 1)
    {
        // The last frames of the previous block are this block's filter history.
        std::memmove(m_oversampleBuffer, m_oversampleBuffer + 2 * F * blockFrames, sizeof(float) * 2 * taps);
        // New frames start right behind the history, so the filter can read across the block
        // border without a gap.
        base = m_oversampleBuffer + 2 * taps;
    }
    const uint32_t mask = static_cast<uint32_t>(m_phaseMask);
    const float tableRate = m_referenceWaveform && m_referenceWaveform->GetSampleRate() > 0.0f
                                ? m_referenceWaveform->GetSampleRate()
                                : 44100.0f;
    // Table samples to advance per output frame at pitch ratio 1. Increments are this times 65536,
    // so a cycle of 2^27 units spans 2048 table samples.
    const double tableRatio = static_cast<double>(multiplier * m_reciprocalSampleRate * tableRate);
    const float inverse = m_reciprocalBlockSize;
    const float* in1 = FirstInput != kVAFirstInputNone ? m_inputs[0] : nullptr;
    const float* in2 = SecondInput ? m_inputs[1] : nullptr;
    auto noiseFor = [this](bool writes) -> const float* {
        if (!writes)
            return nullptr;
        return m_context ? m_context->GetDenormalNoiseBlock() : g_zeroNoise;
    };
    // Runs one voice, or the sub wave, over the whole block with a breakpoint that is fixed within
    // a control step. The end value is not reached here but at the start of the next block: from
    // 0.2 to 0.6 in 4 steps uses 0.2, 0.3, 0.4 and 0.5.
    auto runSteps = [&](SVAFrameRun& r, bool quiet, int secondMode, float bpStart, float bpEnd) {
        const float delta = (bpEnd - bpStart) * (1.0f / static_cast<float>(steps));
        for (int32_t k = 0; k < steps; ++k)
        {
            SetBreakpoint(r, static_cast<float>(k) * delta + bpStart);
            const int32_t first = k * n;
            const int32_t frames = blockFrames - first < n ? blockFrames - first : n;
            // The output offset counts F stereo frames per block frame, while the inputs below are
            // not oversampled and advance by one stereo frame.
            float* out = base + 2 * F * first;
            const float* a = in1 ? in1 + 2 * first : nullptr;
            const float* b = in2 ? in2 + 2 * first : nullptr;
            const float* noise = quiet ? noiseFor(r.writesNoise) : nullptr;
            if (secondMode == kVARing)
                RunStep<Sync, FirstInput, kVARing, F>(r, quiet, out, frames, a, b, noise);
            else if (secondMode == kVAMix)
                RunStep<Sync, FirstInput, kVAMix, F>(r, quiet, out, frames, a, b, noise);
            else
                RunStep<Sync, FirstInput, kVASecondInputNone, F>(r, quiet, out, frames, a, b, noise);
        }
    };

    for (int j = 0; j < count; ++j)
    {
        const float drift = m_driftValue[j];
        SVAFrameRun r;
        r.mask = mask;
        r.segments = m_segments;
        r.tables = tables;
        const float morph1 = ClampUnit(GetVoiceMorph1(j) + morph1Drift * drift);
        // A negative stored value means there is no previous block to ramp from, so the ramp
        // starts at the target and stays flat. The other stored values below follow the same rule,
        // so a reset must make them negative, not zero.
        const float morph1Start = m_va.PrevMorph1[j] >= 0.0f ? m_va.PrevMorph1[j] : morph1;
        const float morph2 = ClampUnit(GetVoiceMorph2(j) + morph2Drift * drift);
        const float morph2Start = m_va.PrevMorph2[j] >= 0.0f ? m_va.PrevMorph2[j] : morph2;
        r.morph = morph2Start;
        r.morphStep = (morph2 - morph2Start) * inverse;
        const float skew = ClampUnit(GetVoiceP1(j) + skewDrift * drift);
        const float skewStart = m_unison.vaState[j] >= 0.0f ? m_unison.vaState[j] : skew;

        const float gain = GetVoiceLevel(0) * volume * GetVoiceUnisonGain(j);
        const float gainStart = m_unison.previousLevel[j] >= 0.0f ? m_unison.previousLevel[j] : gain;
        const float pan = GetVoicePan(j);
        const float panStart = m_unison.previousPan[j] >= 0.0f ? m_unison.previousPan[j] : pan;
        const int32_t secondMode = SecondInput ? m_p.secondInputMode->GetIntValue() : -1;
        // Both ends of the ramp must be zero; testing the new gain alone would cut off the
        // fade-out of the last audible block.
        bool quiet = gain == 0.0f && gainStart == 0.0f;
        if (SecondInput && secondMode >= 2)
        {
            // Post-gain mixes: pan-only gains; mode 2 scales the oscillator by the volume.
            r.left = 1.0f - panStart;
            r.right = panStart;
            r.leftStep = ((1.0f - pan) - r.left) * inverse;
            r.rightStep = (pan - r.right) * inverse;
            if (secondMode == 2)
            {
                // The oscillator's gain travels in its own ramp because left and right carry only
                // the pan here. Zero gain then no longer means zero output gains, so the block is
                // quiet only when the module is silent too.
                r.volume = gainStart;
                r.volumeStep = (gain - gainStart) * inverse;
                quiet = quiet && silent;
            }
        }
        else
        {
            // Each channel's product of pan and gain is ramped as one value. Gain 0.8 at pan 0.25
            // gives 0.6 left and 0.2 right, and the steps reach the new products after one block.
            r.left = (1.0f - panStart) * gainStart;
            r.right = panStart * gainStart;
            r.leftStep = ((1.0f - pan) * gain - r.left) * inverse;
            r.rightStep = (pan * gain - r.right) * inverse;
        }

        // The mask keeps the chord index within 0 to 127 whatever the node returns.
        const float chord = HarmonicRatioTable[node->GetChordRatioIndex(j) & 127];
        const float detune = GetVoiceDetune(j, depth);
        const double pitch = GetVoicePitchRatio(j) * static_cast<double>(rateFactor);
        const int32_t target =
            TruncToInt(static_cast<float>(tableRatio * pitch * static_cast<double>(chord * detune)) * 65536.0f);
        const int32_t start = m_unison.previousIncrement[j] >= 0 ? m_unison.previousIncrement[j] : target;
        r.increment = start;
        // The difference is taken in unsigned arithmetic, where wrapping is defined, and then read
        // as signed so that a falling pitch gives a negative step.
        r.incrementStep = TruncToInt(
            static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(target) - static_cast<uint32_t>(start))) *
            inverse);
        if constexpr (FirstInput == kVAPhaseRate)
        {
            // The phase-rate variant also carries the increment as a float at half size, with a
            // matching step that goes through the integer conversion before it is halved.
            r.rateIncrement = static_cast<float>(start) * 0.5f;
            r.rateIncrementStep =
                static_cast<float>(TruncToInt((static_cast<float>(target) - static_cast<float>(start)) * inverse)) *
                0.5f;
        }
        r.phase = static_cast<uint32_t>(m_unison.phase[j]) & mask;
        if constexpr (Sync)
        {
            const int32_t master = m_syncMaster ? m_syncMaster->GetPhaseIncrement(j) : 0;
            // Divided by F just as the voice's own increment is scaled by rateFactor, so master
            // and voice advance over the same oversampled frames.
            r.masterIncrement = master / F;
            r.masterInverse = 1.0f / static_cast<float>(r.masterIncrement);
            r.syncPhase = static_cast<uint32_t>(m_unison.syncPhase[j]);
        }
        r.pending = m_unison.pendingSampleA[j];
        // Voice 0 replaces what the buffer held and later voices add to it. When oversampling it
        // replaces even if add is set, because the target is the private buffer and Decimate
        // handles add.
        r.writeFactor = (j == 0 && (F > 1 || !add)) ? 0.0f : 1.0f;
        r.writesNoise = r.writeFactor == 0.0f;
        r.run1 = r.previous1 = m_va.PrevIn1[j];
        r.run2 = m_va.PrevIn2[j];

        const float length = m_segments[0].Length;
        const float slope = m_segments[0].LengthSlope;
        // The first morph shifts the split point along the segment's length slope before the skew
        // bends it. Both ends use the same segment data, so the breakpoint moves only as far as
        // the morph and skew do.
        const float bpStart = WarpBreakpoint(length + morph1Start * slope, skewStart);
        const float bpEnd = WarpBreakpoint(length + morph1 * slope, skew);
        const int mode = !SecondInput ? kVASecondInputNone : (secondMode == 0 ? kVARing : kVAMix);
        runSteps(r, quiet, mode, bpStart, bpEnd);

        // What is saved is the target, not the ramped value, so the next block starts exactly
        // where this one was aimed and rounding in the steps does not build up.
        m_unison.previousLevel[j] = gain;
        m_unison.vaState[j] = skew;
        m_unison.phase[j] = static_cast<int32_t>(r.phase);
        m_va.PrevMorph1[j] = morph1;
        m_va.PrevMorph2[j] = morph2;
        m_unison.pendingSampleA[j] = r.pending;
        m_unison.previousPan[j] = pan;
        m_unison.previousIncrement[j] = target;
        if constexpr (Sync)
            m_unison.syncPhase[j] = static_cast<int32_t>(r.syncPhase);
        // Without oversampling the last input frame is read directly as left plus right: for 64
        // frames these are elements 126 and 127. With oversampling the frame loop's running value
        // is kept.
        if constexpr (FirstInput != kVAFirstInputNone)
            m_va.PrevIn1[j] = F > 1 ? r.run1 : in1[2 * (blockFrames - 1)] + in1[2 * (blockFrames - 1) + 1];
        if constexpr (SecondInput && F > 1)
            m_va.PrevIn2[j] = r.run2;
    }

    // This must follow the voice loop: voice 0 may overwrite the buffer, which would erase a sub
    // wave rendered earlier.
    if constexpr (!Sync && FirstInput == kVAFirstInputNone && !SecondInput)
    {
        // The sub wave: voice 0's pitch with its own offset, always added.
        SVAFrameRun r;
        r.mask = mask;
        r.segments = m_subSegments;
        r.tables = tables;
        r.writeFactor = 1.0f;
        // A sub pitch of 8192 means no offset and one unit more adds 16. If depth times drift is
        // 0.5, the drift part is (10240 - 8192) >> 3 = 256, so with a sub pitch of 8193 the sum is
        // 272.
        const int32_t offset =
            ((TruncToInt(depth * m_driftValue[0] * 4096.0f + 8192.0f) - 8192) >> 3) + (ModulatedInt(m_p.subPitch) - 8192) * 16;
        const float ratio = PitchOffsetToRatio(offset);
        // Uses voice 0's pitch ratio without the chord ratio or detune applied in the voice loop;
        // its drift is already in the offset.
        const int32_t target = TruncToInt(
            static_cast<float>(tableRatio * (static_cast<double>(rateFactor) * m_voicePitchRatio[0]) *
                               static_cast<double>(ratio)) *
            65536.0f);
        const int32_t start = m_va.SubPrevIncrement >= 0 ? m_va.SubPrevIncrement : target;
        r.increment = start;
        r.incrementStep = TruncToInt(
            static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(target) - static_cast<uint32_t>(start))) *
            inverse);
        const float gain = subGain;
        const float gainStart = m_va.SubPrevGain >= 0.0f ? m_va.SubPrevGain : gain;
        const float voicePan = m_voice ? m_voice->GetModulePan() : 0.5f;
        // A voice pan of 0.5 is neutral and leaves the parameter's value as it is, while 0.6 moves
        // it by 0.1.
        const float pan = m_p.pan->GetModulatedCenteredValue(sources) + voicePan - 0.5f;
        const float panStart = m_va.SubPrevPan >= 0.0f ? m_va.SubPrevPan : pan;
        r.left = (1.0f - panStart) * gainStart;
        r.right = panStart * gainStart;
        r.leftStep = ((1.0f - pan) * gain - r.left) * inverse;
        r.rightStep = (pan * gain - r.right) * inverse;
        const bool quiet = gain == 0.0f && gainStart == 0.0f;
        const float skew = ClampUnit(ModulatedValue(m_p.subSkew) + skewDrift * m_driftValue[0]);
        const float skewStart = m_va.SubPrevSkew >= 0.0f ? m_va.SubPrevSkew : skew;
        r.phase = static_cast<uint32_t>(m_va.SubPhase) & mask;
        r.pending = m_va.SubPendingSample;
        // The sub wave has no morph, so its segment length goes in unchanged and only the skew
        // moves the breakpoint.
        const float bpStart = WarpBreakpoint(m_subSegments[0].Length, skewStart);
        const float bpEnd = WarpBreakpoint(m_subSegments[0].Length, skew);
        runSteps(r, quiet, kVASecondInputNone, bpStart, bpEnd);
        m_va.SubPrevGain = gain;
        m_va.SubPrevPan = pan;
        m_va.SubPendingSample = r.pending;
        m_va.SubPrevSkew = skew;
        m_va.SubPhase = static_cast<int32_t>(r.phase);
        m_va.SubPrevIncrement = target;
    }

    // Runs last so that the filter takes in the unison voices and the sub wave together, and only
    // here does the result reach the output, added or replaced as add says.
    if constexpr (F > 1)
        Decimate(add);
}

// The template bodies live in this source file, so callers elsewhere link only against the
// variants listed here. Sync together with kVAPhaseOffset is not in the list; using it would need
// its own line.
#define VELMORA_VA_INSTANTIATE(S, I, A) template void CVAOscillator::Render<S, I, A>(bool);
VELMORA_VA_INSTANTIATE(false, kVAFirstInputNone, false)
VELMORA_VA_INSTANTIATE(false, kVAFirstInputNone, true)
VELMORA_VA_INSTANTIATE(false, kVAPhaseOffset, false)
VELMORA_VA_INSTANTIATE(false, kVAPhaseOffset, true)
VELMORA_VA_INSTANTIATE(false, kVAPhaseRate, false)
VELMORA_VA_INSTANTIATE(false, kVAPhaseRate, true)
VELMORA_VA_INSTANTIATE(true, kVAFirstInputNone, false)
VELMORA_VA_INSTANTIATE(true, kVAFirstInputNone, true)
VELMORA_VA_INSTANTIATE(true, kVAPhaseRate, false)
VELMORA_VA_INSTANTIATE(true, kVAPhaseRate, true)
#undef VELMORA_VA_INSTANTIATE
