/*
 * Instantiates the free-running render whose read position is shifted by the first input; the
 * stored phase itself stays unshifted, with or without a second input.
 */
#include "modules/vawavetable/WavetableRenderTemplate.h"

template void RenderWavetableVoice<kWavetableFreePhase, kWavetableOffsetRead, false>(const SWavetableVoiceInput&,
                                                                                       SUnisonRenderState&, int, float*);
template void RenderWavetableVoice<kWavetableFreePhase, kWavetableOffsetRead, true>(const SWavetableVoiceInput&,
                                                                                      SUnisonRenderState&, int, float*);
