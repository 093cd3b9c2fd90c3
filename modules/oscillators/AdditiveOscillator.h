// The additive oscillator: eight sources in one module, each at its own harmonic or semitone
// multiple of the note with its own wave type, level, pan, fine tune, shape and tone. The
// sources take the place of the unison voices, so the basic oscillator's render loops and noise
// renderers play them unchanged.
#pragma once
#include "modules/oscillators/BasicOscillator.h"

class CAdditiveOscillatorChunkInstance;

class CAdditiveOscillator : public CBasicOscillator
{
public:
    CAdditiveOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                        IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CAdditiveOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    void UpdateParameters() override;
    // Each source's own phase, shape amount, tone and pan, without spread or vintage offsets.
    float GetVoiceP1(int unison) override { return CBaseOscillator::GetVoiceP1(unison); }
    float GetVoiceR1(int unison) override { return CBaseOscillator::GetVoiceR1(unison); }
    float GetVoiceN1(int unison) override { return CBaseOscillator::GetVoiceN1(unison); }
    float GetVoicePan(int unison) override { return CBaseOscillator::GetVoicePan(unison); }

private:
    CAdditiveOscillatorChunkInstance* GetAdditiveNode() const;
    void ClearUnison();
    // Source i takes wave type t with the waveform parameter's value and resource.
    void SetUpSource(int i, int16_t type);
    void RestartSourcePhases();
};
