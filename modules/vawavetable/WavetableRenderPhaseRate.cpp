/*
 * Instantiates the render whose phase advance is scaled by the first input, which is therefore
 * read even while the voice is silent.
 */
#include "modules/vawavetable/WavetableRenderTemplate.h"

template void RenderWavetableVoice<kWavetableRatePhase, kWavetablePlainRead, false>(const SWavetableVoiceInput&,
                                                                                      SUnisonRenderState&, int, float*);
template void RenderWavetableVoice<kWavetableRatePhase, kWavetablePlainRead, true>(const SWavetableVoiceInput&,
                                                                                     SUnisonRenderState&, int, float*);
