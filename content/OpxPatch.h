// A patch of the outside two-oscillator analog-modelling synthesizer, read from its text preset
// file (".opxpreset"): the source values normalised to 0..1 and the conversions that turn them
// into parameter values of this system. All arithmetic is single precision.
#pragma once
#include <cstdint>

#include "presettree/TextPatch.h"

class COpxPatch : public ITextPatchRecord
{
public:
    static constexpr int kValueCount = 256;
    // Characters of a value line that are looked at.
    static constexpr int kLineChars = 31;

    COpxPatch() = default;
    // Reads the file; one that cannot be read gives the record of all-zero values.
    explicit COpxPatch(const char* path);

    void SetFromValues(const float values[kValueCount]);
    // The value a line of the file stands for: cut to 31 characters, first and last character
    // dropped, white space trimmed, read as a decimal number; anything else (no number, not
    // finite, far outside every range the synthesizer uses) reads 0.
    static float ReadValueLine(const char* line);
    static int32_t CutoffPosition(float x, int32_t color);

    int32_t GetAmpAttack() const override;
    int32_t GetAmpDecay() const override;
    int32_t GetAmpSustain() const override;
    int32_t GetAmpRelease() const override;
    int32_t GetFilterAttack() const override;
    int32_t GetFilterDecay() const override;
    int32_t GetFilterSustain() const override;
    int32_t GetFilterRelease() const override;
    int32_t Is24dB() const override { return m_24dB; }
    int32_t GetKeytrack() const override;
    int32_t GetOsc1Level() const override;
    int32_t GetOsc2Level() const override;
    int32_t GetNoiseLevel() const override;
    int32_t GetTuneSpread() const override;
    int32_t GetCutoff() const override;
    int32_t GetResonance() const override;
    int32_t GetEnvAmount() const override;
    int32_t GetLevel68() const override;
    int32_t GetLevel55() const override;
    int32_t GetDetune() const override;
    int32_t GetPortamento() const override;
    int32_t GetLfoRate() const override;
    int32_t GetLfoOsc1FreqDepth() const override;
    int32_t GetLfoOsc2FreqDepth() const override;
    int32_t GetLfoOsc1WidthDepth() const override;
    int32_t GetLfoOsc2WidthDepth() const override;
    int32_t GetVolume() const override;
    int32_t GetOsc1Pitch() const override;
    int32_t GetOsc2Pitch() const override;
    int32_t GetPulseWidth() const override;
    int32_t GetOsc1Wave() const override { return m_osc1Wave; }
    int32_t GetOsc2Wave() const override { return m_osc2Wave; }
    int32_t GetLfoWave() const override { return m_lfoWave; }
    int32_t GetPolyphony() const override { return m_polyphony; }
    int32_t GetMode() const override { return m_mode; }
    bool GetEnvTuner() const override { return m_envTuner; }
    bool GetFilterTuner() const override { return m_filterTuner; }
    bool GetLegato() const override { return m_legato; }
    bool GetSwitch21() const override { return m_switch21; }
    bool GetSwitch69() const override { return m_switch69; }
    bool GetSwitch103() const override { return m_switch103; }
    bool GetSwitch128() const override { return m_switch128; }
    bool GetSwitch131() const override { return m_switch131; }
    float GetAux(int index) const override { return index >= 0 && index < 6 ? m_aux[index] : 0.0f; }

    int32_t GetColor() const { return m_color; }

private:
    bool m_switch21 = false;
    float m_ampAttack = 0, m_ampDecay = 0, m_ampSustain = 0, m_ampRelease = 0;
    float m_filterAttack = 0, m_filterDecay = 0, m_filterSustain = 0, m_filterRelease = 0;
    bool m_switch69 = false;
    bool m_switch131 = false;
    float m_level68 = 0, m_level55 = 0;
    int32_t m_24dB = 0;
    float m_keytrack = 0, m_osc1Level = 0, m_osc2Level = 0, m_noiseLevel = 0, m_cutoff = 0, m_resonance = 0;
    float m_envAmount = 0, m_detune = 0, m_portamento = 0;
    bool m_switch128 = false;
    float m_lfoRate = 0, m_lfoPitchDepth = 0, m_lfoWidthDepth = 0;
    bool m_lfoOsc1Pitch = false, m_lfoOsc2Pitch = false, m_lfoOsc1Width = false, m_lfoOsc2Width = false;
    int32_t m_lfoWave = 0;
    int32_t m_color = 0;
    bool m_envTuner = false, m_filterTuner = false, m_legato = false;
    int32_t m_polyphony = 0;
    float m_tuneSpread = 0, m_volume = 0, m_osc1Pitch = 0, m_pulseWidth = 0;
    int32_t m_osc1Wave = 0;
    float m_osc2Pitch = 0;
    int32_t m_osc2Wave = 0;
    bool m_switch103 = false;
    float m_aux[6] = {};
    int32_t m_mode = 0;
};

// Enters the reader of these files and the wave library's name lookup with the preset tree.
void RegisterTextPatchReader();
