// The vector oscillator: four sources (waves, noise or sample maps) mixed by an X/Y position.
// The sources take the place of the basic oscillator's unison voices, so its render loops and
// noise renderers play them unchanged; the position sets each source's level.
#pragma once
#include "modules/oscillators/BasicOscillator.h"

class CVectorOscillatorChunkInstance;

class CVectorOscillator : public CBasicOscillator
{
public:
    CVectorOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                      CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CVectorOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    void UpdateParameters() override;
    // Each source's own phase, shape amount, tone and pan, without spread or vintage offsets.
    float GetVoiceP1(int unison) override { return CBaseOscillator::GetVoiceP1(unison); }
    float GetVoiceR1(int unison) override { return CBaseOscillator::GetVoiceR1(unison); }
    float GetVoiceN1(int unison) override { return CBaseOscillator::GetVoiceN1(unison); }
    float GetVoicePan(int unison) override { return CBaseOscillator::GetVoicePan(unison); }

private:
    CVectorOscillatorChunkInstance* GetVectorNode() const;
    void ClearUnison();
    // Source j takes wave type t with the waveform parameter's value and resource.
    void SetUpSource(int j, int16_t type);
    void RestartSourcePhases();
};
