// The delay-attack-release envelope that shapes the output of every LFO, noise LFO and
// sequencer LFO; its parameters live in the owning node's stage block.
#pragma once
#include <cstdint>

#include "engine/MIDISynth.h"
#include "presettree/ModulateableParameter.h"

struct SEnvelopeStageBlock;

class CAREnvelopeGenerator : public CMIDISynth
{
public:
    static constexpr int32_t kAttackPeak = 16252;
    static constexpr int32_t kStraightCurve = 8192;

    CAREnvelopeGenerator(CChunkInstance* owner, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CAREnvelopeGenerator() override = default;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    // Seconds of the delay stage ("dt").
    float GetAttackTime() override;
    // Seconds of the attack stage ("at").
    float GetReleaseTime() override;
    void Stop(bool hard) override;
    void SelectRenderCallbacks() override {}

    // One control block.
    void Process();

    int32_t GetStage() const { return m_stage; }
    int32_t GetStageCounter() const { return m_stageCounter; }
    float GetValue() const { return m_value; }
    bool IsFinished() const { return m_finished != 0; }
    bool IsHolding() const { return m_holding != 0; }
    // Stage length in control blocks (at least 1), from the modulated time of the stage.
    int32_t GetStageLength(int stage) const;

private:
    struct SSnapshot
    {
        uint8_t finished = 0, holding = 0;
        int32_t stage = 0, stageCounter = 0;
        float value = 0.0f, releaseLevel = -1.0f;
    };

    SourceValueTable Sources() const;
    float StageLevel(int stage) const;
    int32_t StageTime(int stage) const;
    int32_t StageCurve(int stage) const;
    float ReadTime(const float* table, int32_t v) const;
    float StoredSeconds(int stage) const;
    void Advance();

    SEnvelopeStageBlock* m_stages = nullptr;
    int32_t m_stage = 0;
    int32_t m_stageCounter = 0;
    int32_t m_endStage = 3;
    int32_t m_releaseStage = 2;
    float m_value = 0.0f;
    float m_startLevel = 0.0f;
    float m_releaseLevel = -1.0f;
    uint8_t m_finished = 0;
    uint8_t m_holding = 0;
    uint8_t m_softRetrigger = 0;
    int32_t m_appl = 2;
    float m_cells[2] = {};
    SSnapshot m_snapshot;
};
