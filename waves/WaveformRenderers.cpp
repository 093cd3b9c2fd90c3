/*
 * Both functions open a read scope, fetch the waveform's band tables and hand them, with the
 * caller's settings otherwise unchanged, to a table-based render loop.
 */
#include "waves/WaveformRenderers.h"

#include "dsp/WaveShape.h"
#include "dsp/WaveshaperCurves.h"
#include "waves/BandTableSet.h"
#include "waves/SingleCycleWaveform.h"

bool RenderOscillatorCycle(float pitch, float amount, float startPhase, float offset, int32_t shapeType, int32_t mode,
                           const CSingleCycleWaveform* waveform, float* destination, float increment, float gain,
                           float keep, int32_t count)
{
    // Leaves destination wholly untouched: not even keep or offset is applied, so a caller passing
    // keep 0 must have cleared the buffer itself to get silence.
    if (!waveform)
        return true;
    // The table set may be rebuilt meanwhile: keep it alive while it is read.
    CBandTableReadScope scope;
    // The table pointer is fetched after the scope opens and must not outlive it. The loop sees
    // only tables, so whether the waveform has index 0 is passed separately.
    return RenderOscillatorCycleFromTables(pitch, amount, startPhase, offset, shapeType, mode,
                                           waveform->GetBandTables(49), waveform->GetIndex() == 0, destination,
                                           increment, gain, keep, count);
}

float RenderLFODisplayCurve(float* envelope, int32_t columns, const CSingleCycleWaveform* waveformA,
                            const CSingleCycleWaveform* waveformB, int32_t mode, float startPhase, float pitch,
                            float crossfade, float amount, float noiseAmount, float quantise, float hold,
                            float endPhase)
{
    // The table sets may be rebuilt meanwhile: keep them alive while they are read.
    CBandTableReadScope scope;
    // One scope covers both table sets. A missing waveform becomes a null table pointer here
    // rather than an early return, so the other one is still drawn.
    return RenderLFODisplayCurveFromTables(envelope, columns, waveformA ? waveformA->GetBandTables(49) : nullptr,
                                           waveformB ? waveformB->GetBandTables(49) : nullptr, mode, startPhase,
                                           pitch, crossfade, amount, noiseAmount, quantise, hold, endPhase);
}
