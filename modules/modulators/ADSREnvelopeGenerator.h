// The ADSR envelope of one voice (or of the whole layer): a control-rate generator with a
// digital engine that draws its stages through the envelope curve tables and an analog engine
// that follows one of the engine's analog envelope models.
#pragma once
#include <cstdint>

#include "dsp/DriftGenerator.h"
#include "engine/MIDISynth.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"

class CADSREnvelopeChunkInstance;
class CSampleRateTables;
struct SAnalogEnvelopeModel;

class CADSREnvelopeGenerator : public CMIDISynth, public CModulationSource
{
public:
    static constexpr int kSustainStage = 2;
    static constexpr int kReleaseStage = 2;
    static constexpr int kEndStage = 3;

    CADSREnvelopeGenerator(CADSREnvelopeChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                           IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CADSREnvelopeGenerator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    float GetAttackTime() override;
    float GetReleaseTime() override;
    bool IsIdle() override { return m_finished != 0; }
    void Stop(bool hard) override;
    void Reset() override;
    float SetSampleRate(int32_t rate) override;
    int32_t HandleMidiEvent(const SNoteEvent* event) override;
    void SetNoteState(uint32_t state) override;
    void SetPreviousNoteState(uint32_t state) override;
    void SelectRenderCallbacks() override {}
    void GetRange(float* minimum, float* maximum) const override;

    // One control block.
    void RenderBlock();
    static void Render(CMIDISynth* module);

    // The layer-wide instance that trigger modes 0 and 1 follow; without one the layer's own
    // layer-wide generator of this source is used.
    void SetLayerWideInstance(CADSREnvelopeGenerator* generator)
    {
        m_layerWide = generator;
        m_steady = 0;
    }

    int32_t GetStage() const { return m_stage; }
    int32_t GetStageCounter() const { return m_stageCounter; }
    float GetLevel() const { return m_level; }
    float GetOutput() const { return GetOwnValue(); }
    bool IsHolding() const { return m_holding != 0; }
    bool IsAnalog() const { return m_analog != 0; }
    const SAnalogEnvelopeModel* GetModel() const { return m_model; }
    float GetDisplayValue(int i) const { return (i >= 0 && i < 2) ? m_display[i] : 0.0f; }
    float GetLagCoefficient() const { return m_lagCoefficient; }
    // Stage length in control blocks (at least 1).
    int32_t GetStageLength(int stage);

    // A sustaining or ended envelope of a voice whose step left it unchanged skips the step
    // while nothing it reads has moved; off, every block runs the whole step (for comparison).
    static void SetSteadySkipAllowed(bool allowed);
    bool IsSteady() const { return m_steady != 0; }
    // A steady envelope of a resting voice sleeps: its blocks are the skipped ones.
    bool RenderRepeats() override { return m_steady != 0 && m_voice && m_layer && m_context; }
    void TakeRestedBlocks(int32_t blocks) override { m_skippedBlocks += static_cast<uint64_t>(blocks > 0 ? blocks : 0); }
    int ReadRestInputs(uint32_t* out, int capacity) override;
    uint64_t GetSkippedBlockCount() const { return m_skippedBlocks; }

private:
    struct SSnapshot
    {
        uint8_t finished = 0, holding = 0;
        int32_t stage = 0, stageCounter = 0;
        float level = 0.0f, analogState = 0.0f, smoothedOutput = 0.0f, releaseLevel = -1.0f;
    };

    // What one control block reads from outside the node, fetched once per block.
    struct SBlockContext
    {
        SourceValueTable sources = nullptr;
        int voice = 0;
        int32_t blockSize = 1;
    };

    // Everything a step writes: equal before and after a step means the step changed nothing.
    struct SStepState
    {
        int32_t stage, stageCounter;
        float level, startLevel, releaseLevel, smoothedOutput, lagCoefficient, lagBlocks, vintageAmount;
        float display[2], rangeMinimum, rangeMaximum, output;
        uint32_t noteState, previousNoteState, stateBeforeNoteOn;
        uint8_t finished, holding, driftStepped, padding;
    };
    // What a steady step reads from outside its node.
    struct SSteadyContext
    {
        const CSampleRateTables* tables;
        float samplesPerBeat, sampleRate;
        int32_t blockSize, factor, voice;
    };

    void RunStep();
    void CaptureStepState(SStepState* state) const;
    SSteadyContext MakeSteadyContext() const;
    bool SkipsSteadyBlock(uint64_t tick);
    void NoteSteadyState(const SStepState& before, uint64_t tick);

    SourceValueTable GetSources() const;
    int32_t GetVoiceIndex() const;
    int32_t GetInternalBlockSize() const;
    SBlockContext MakeBlockContext() const;
    int32_t StageLength(int stage);
    const float* GetTimeTable() const;
    float ReadTime(int32_t value) const;
    float ReadStoredTime(int index) const;
    float CurveShape(float l0, float l1, int32_t k, int32_t n, int32_t c) const;
    void RunDigital();
    void RunAnalog();
    void RunOutputStage();
    void FinishIdle();
    const SAnalogEnvelopeModel* SelectModel(int type, int32_t appl) const;

    CADSREnvelopeChunkInstance* m_envelopeNode;
    SBlockContext m_block;
    uint8_t m_steady = 0;
    uint8_t m_driftStepped = 0;
    uint32_t m_steadyStamp = 0;
    uint64_t m_lastTick = 0;
    uint64_t m_skippedBlocks = 0;
    SSteadyContext m_steadyContext = {};
    CADSREnvelopeGenerator* m_layerWide = nullptr;
    int32_t m_stage = 0;
    int32_t m_stageCounter = 0;
    float m_level = 0.0f;
    float m_startLevel = 0.0f;
    float m_releaseLevel = -1.0f;
    float m_smoothedOutput = 0.0f;
    float m_lagCoefficient = 0.0f;
    float m_lagBlocks = 0.0f;
    float m_analogState = 0.0f;
    float m_analogDuration = 0.0f;
    float m_analogCoefficient1 = 0.0f;
    float m_analogCoefficient2 = 0.0f;
    float m_analogTarget = 0.0f;
    uint8_t m_finished = 0;
    uint8_t m_holding = 0;
    uint8_t m_analog = 0;
    uint8_t m_legatoFull = 0;
    uint8_t m_finalLevelZero = 0;
    uint8_t m_tempoSync = 0;
    uint8_t m_oneShot = 0;
    uint8_t m_mono = 0;
    uint8_t m_fromIdle = 1;
    int32_t m_appl = 2;
    float m_driftScale = 0.1f;
    CDriftGenerator m_drift;
    float m_vintageAmount = 0.0f;
    const SAnalogEnvelopeModel* m_model = nullptr;
    float m_display[2] = {};
    float m_rangeMinimum = 0.0f;
    float m_rangeMaximum = 1.0f;
    SSnapshot m_snapshot;
};

// The per-voice (or layer-wide, with a null voice) generator of an ADSR node; null for other nodes.
CADSREnvelopeGenerator* CreateADSREnvelopeGenerator(CChunkInstance* node, IRenderContext* context,
                                                    CMidiLayer* layer, CComplexMidiSynth* voice);
