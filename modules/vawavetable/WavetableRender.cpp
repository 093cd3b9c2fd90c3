/*
 * Decides how one unison voice is rendered in a block: not at all, through a lane of the basic
 * oscillator's loop, or through the general template, whose free-phase, plain-read forms are
 * instantiated here. The lane set-up repeats the template's arithmetic and stores the same targets
 * in the shared unison state, so a voice can change path between blocks without a jump. Refusals
 * come before the first state write; only the shape memo may be filled by then.
 */
#include "modules/vawavetable/WavetableRenderTemplate.h"
#include "modules/oscillators/BasicOscillatorLanes.h"

bool IsWavetableVoiceSilent(const SWavetableVoiceInput& in, const SUnisonRenderState& s, int j, bool secondInput)
{
    // Without frames (no wavetable, or one whose file is missing) there is nothing to read.
    if (!in.frameTables || in.frameCount < 1)
        return true;
    // A negative stored level means there is no previous block to glide from, so the gain starts
    // at its target.
    const float startGain = s.previousLevel[j] >= 0.0f ? s.previousLevel[j] : in.gain;
    // Both ends of the glide must be 0: a voice going from 0.5 to 0 still renders this block to
    // fade out and is silent from the next.
    const bool zero = in.gain == 0.0f && startGain == 0.0f;
    // Mix through passes the input at any gain; only a bypassed or idle oscillator is silent.
    if (secondInput && in.secondInputMode == 2)
        return zero && in.bypassedOrIdle;
    return zero;
}

bool PrepareWavetableLaneVoice(const SWavetableVoiceInput& in, SUnisonRenderState& s, int j, STableLaneVoice* lane,
                               int32_t* frame)
{
    using namespace WavetableKernels;
    const int32_t n = in.frames;
    if (n <= 0 || j < 0 || j >= kMaxUnisonVoices || !in.frameTables || in.frameCount < 1)
        return false;
    const float inverse = in.inverseFrames;
    // The steps of the one-voice render, in its order.
    const float gain = in.gain;
    const float startGain = s.previousLevel[j] >= 0.0f ? s.previousLevel[j] : gain;
    const float pan = in.pan;
    const float startPan = s.previousPan[j] >= 0.0f ? s.previousPan[j] : pan;
    const float ratio = in.ratio;
    const float amount = SaneUnit(in.amount);
    const float tone = SaneUnit(in.tone);
    const int32_t frameCount = in.frameCount > kWavetableMaxFrames ? kWavetableMaxFrames : in.frameCount;
    const int32_t lastFrame = frameCount > 1 ? (frameCount - 1) * kFrameOne : 0;
    auto clampFrame = [lastFrame](int32_t x) { return x < 0 ? 0 : (x > lastFrame ? lastFrame : x); };
    const int32_t frameTarget = clampFrame(in.framePosition);
    const int32_t storedFrame = s.wavetableState[j];
    // The stored frame is a share of the table, 16384 being the last frame, and its division drops
    // the remainder. With 4 frames and target 16384, 5461 is stored and comes back as 16383, so
    // the fraction test below refuses the voice.
    const int32_t frameStart =
        storedFrame >= 0 ? clampFrame(static_cast<int32_t>(static_cast<int64_t>(storedFrame) *
                                                           (frameCount > 1 ? frameCount - 1 : 0)))
                         : frameTarget;
    const bool frameConstant = storedFrame < 0 || frameStart == frameTarget;
    const int32_t framePosition = frameConstant ? frameTarget : frameStart;
    const int32_t frameStep = frameConstant ? 0 : (frameTarget - frameStart) / n;
    // A moving frame, or one between two frames, reads two frames: the one-voice render's.
    if ((!frameConstant && frameStep != 0) || (framePosition & 0x3FFF) != 0)
        return false;

    int32_t kind = 0, mainBand = 0, secondBand = 0, thirdBand = 0;
    float secondWeight = 1.0f, mainWeight = 0.0f, thirdWeight = 0.0f;
    SWavetableShapeMemo* memo = in.shapeMemo;
    // Bit patterns are compared, not floats, so even a NaN ratio matches its own memo.
    const uint32_t ratioBits = FloatBits(ratio), toneBits = FloatBits(tone), amountBits = FloatBits(amount),
                   offsetBits = FloatBits(in.oversamplingOffset);
    if (memo && memo->valid && memo->shapeType == in.shapeType && memo->ratioBits == ratioBits &&
        memo->toneBits == toneBits && memo->amountBits == amountBits && memo->offsetBits == offsetBits)
    {
        // The weights are not fetched, as kind 0 has a single unweighted read.
        kind = memo->kind;
        mainBand = memo->mainBand;
        secondBand = memo->secondBand;
        thirdBand = memo->thirdBand;
    }
    else
    {
        // Four band units per octave: a ratio of 8 gives about 12.
        const float c = Log2Approx(ratio) * 0.33333334f * 12.0f;
        ComputeWavetableShapeParams(in.shapeType, tone, amount, c, &kind, &secondBand, &mainBand, &thirdBand,
                                    &secondWeight, &mainWeight, &thirdWeight, in.oversamplingOffset);
        // Filled even if the voice is refused next, so the one-voice render finds the results in
        // the same block.
        if (memo)
            *memo = {true, in.shapeType, ratioBits, toneBits, amountBits, offsetBits, kind,
                     mainBand, secondBand, thirdBand, secondWeight, mainWeight, thirdWeight};
    }
    if (kind != 0)
        return false;
    const int32_t band0 = ClampBand(mainBand), band1 = ClampBand(secondBand), band2 = ClampBand(thirdBand);
    const int32_t stored = s.previousShapePosition[0][j];
    // A stored band of 0 counts as no earlier band, as a silent block leaves it; with a constant
    // frame the voice then starts at its target band.
    const bool bandsConstant = frameConstant && !(stored != 0 && stored != band0);

    const int32_t incrementTarget = TruncToInt(ratio * 65536.0f);
    const int32_t start = s.previousIncrement[j] >= 0 ? s.previousIncrement[j] : incrementTarget;
    lane->tables = in.frameTables[framePosition >> 14];
    if (frame)
        *frame = framePosition >> 14;
    lane->phase = static_cast<uint32_t>(s.phase[j] & static_cast<int32_t>(kOscillatorPhaseMask));
    lane->increment = static_cast<uint32_t>(start);
    lane->step =
        static_cast<uint32_t>(TruncToInt(static_cast<float>(WrapSub(incrementTarget, start)) * inverse));
    lane->position = bandsConstant ? band0 : ClampBand(stored);
    lane->positionStep = bandsConstant ? 0 : (band0 - ClampBand(stored)) / n;
    // The glide runs on the product of pan and gain: level 0.8 at pan 0.5 starts both sides at
    // 0.4.
    lane->gainLeft = (1.0f - startPan) * startGain;
    lane->stepLeft = ((1.0f - pan) * gain - lane->gainLeft) * inverse;
    lane->gainRight = startPan * startGain;
    lane->stepRight = (pan * gain - lane->gainRight) * inverse;
    lane->pending = s.pendingSampleA[j];

    // Targets are stored, not the values the truncated steps reach, so rounding does not build up
    // over blocks.
    s.previousIncrement[j] = incrementTarget;
    s.previousShapePosition[0][j] = band0;
    // Kind 0 does not read these bands or the phase offset below, but a later block of another
    // kind glides from them.
    s.previousShapePosition[1][j] = band1;
    s.previousShapePosition[2][j] = band2;
    s.wavetableState[j] = frameCount > 1 ? frameTarget / (frameCount - 1) : 0;
    s.previousPhaseOffset[j] = TruncToInt(static_cast<float>(kOscillatorCycleLength) * 65536.0f * amount);
    s.previousLevel[j] = gain;
    s.previousPan[j] = pan;
    return true;
}

template void RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(const SWavetableVoiceInput&,
                                                                                      SUnisonRenderState&, int, float*);
template void RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, true>(const SWavetableVoiceInput&,
                                                                                     SUnisonRenderState&, int, float*);
