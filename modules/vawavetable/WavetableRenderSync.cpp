/*
 * Instantiates the render restarted by a sync master; the voice's phase and the master's are both
 * kept in the state between blocks.
 */
#include "modules/vawavetable/WavetableRenderTemplate.h"

template void RenderWavetableVoice<kWavetableSyncPhase, kWavetablePlainRead, false>(const SWavetableVoiceInput&,
                                                                                      SUnisonRenderState&, int, float*);
template void RenderWavetableVoice<kWavetableSyncPhase, kWavetablePlainRead, true>(const SWavetableVoiceInput&,
                                                                                     SUnisonRenderState&, int, float*);
