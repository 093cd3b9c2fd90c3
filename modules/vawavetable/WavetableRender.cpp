#include "modules/vawavetable/WavetableRenderTemplate.h"

bool IsWavetableVoiceSilent(const SWavetableVoiceInput& in, const SUnisonRenderState& s, int j, bool secondInput)
{
    // Without frames (no wavetable, or one whose file is missing) there is nothing to read.
    if (!in.frameTables || in.frameCount < 1)
        return true;
    const float startGain = s.previousLevel[j] >= 0.0f ? s.previousLevel[j] : in.gain;
    const bool zero = in.gain == 0.0f && startGain == 0.0f;
    // Mix through passes the input at any gain; only a bypassed or idle oscillator is silent.
    if (secondInput && in.secondInputMode == 2)
        return zero && in.bypassedOrIdle;
    return zero;
}

template void RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, false>(const SWavetableVoiceInput&,
                                                                                      SUnisonRenderState&, int, float*);
template void RenderWavetableVoice<kWavetableFreePhase, kWavetablePlainRead, true>(const SWavetableVoiceInput&,
                                                                                     SUnisonRenderState&, int, float*);
