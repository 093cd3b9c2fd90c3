// The LFO of one voice (or of the whole layer): a control-rate oscillator over one or two
// single-cycle waveforms, free or tempo-synced, shaped by its delay-attack-release envelope.
#pragma once
#include <cstdint>

#include "modules/modulators/GeneratorFrame.h"

class CLFOChunkInstance;
class CResourceObject;
class CSingleCycleWaveform;

// Quantiser levels for a normalized bit depth (4 .. 2^24).
float LfoBitLevels(float depth);
// Band-limited read of a table set at band b, band fraction f and 16-bit cycle position u.
float ReadLfoBand(const float* tables, int32_t band, float fraction, uint32_t u);

class CLFOGenerator : public CControlGenerator
{
public:
    static constexpr uint32_t kPhaseMask = (1u << 27) - 1;

    CLFOGenerator(CLFOChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                  CMidiLayer* layer, CComplexMidiSynth* voice);

    void NoteOn(int16_t note, int16_t velocity) override;
    void Stop(bool hard) override;
    float GetAttackTime() override;
    float GetReleaseTime() override;
    void GetRange(float* minimum, float* maximum) const override;
    void RenderBlock() override;

    uint32_t GetPhase() const { return m_phase; }
    void SetPhase(uint32_t phase) { m_phase = phase & kPhaseMask; }
    float GetHeldValue() const { return m_heldValue; }

private:
    const CSingleCycleWaveform* Waveform(int i);
    float CycleSeconds() const;
    float Increment(int32_t fq) const;

    CLFOChunkInstance* m_lfoNode;
    uint32_t m_phase = 0;
    float m_holdAccumulator = 0.0f;
    float m_heldValue = 0.0f;
    int32_t m_appl = 2;
    // Resources seen last and their waveforms, resolved when they change.
    const CResourceObject* m_resource[2] = {};
    const CSingleCycleWaveform* m_waveform[2] = {};
};

CLFOGenerator* CreateLFOGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                  CComplexMidiSynth* voice);
