// The per-voice runtime of the modulator module: one mono oscillator (both output channels
// equal) playing a single-cycle waveform through the oscillators' table path, a noise through
// their noise kernels, or a sample map; its FM input modulates the phase linearly, by offset,
// or by the module's own output.
#pragma once
#include <cstdint>

#include "dsp/DriftGenerator.h"
#include "engine/MIDISynth.h"
#include "modules/oscillators/OscillatorRenderState.h"
#include "modules/oscillators/SamplePlayer.h"

class CModulatorChunkInstance;
class CModulateableParameter;
class CResourceObject;
class CSingleCycleWaveform;
struct SSampledNoise;

class CModulatorOscillator : public CMIDISynth, public ISamplePlayerOwner
{
public:
    // The eleven render routines, in the order of their selection table.
    enum ERoutine
    {
        kRenderSampleMap = 0,
        kRenderWhiteNoise,
        kRenderPinkNoise,
        kRenderBrownNoise,
        kRenderVioletNoise,
        kRenderBlueNoise,
        kRenderDefinedNoise,
        kRenderPlain,
        kRenderFeedbackPm,
        kRenderPm,
        kRenderFm,
        kRoutineCount,
    };
    static constexpr int32_t kWaveNoise = 5;
    static constexpr int32_t kWaveSampleMap = 7;

    // Everything the render routines carry from one block to the next.
    struct SRenderState
    {
        float noiseFilter[3] = {0.0f, 0.0f, 0.0f}; // the two filter sections, the colour pre-filter
        float noiseBank[6] = {};
        uint32_t noiseState = 0;
        int32_t previousShapePosition[3] = {0, 0, 0};
        int32_t previousWarpAmount = -1;
        float previousDcOffset = -1.0f; // negative: none
        float pendingSampleA = 0.0f, pendingSampleB = 0.0f;
        float previousP1Value = 0.0f;
        float previousLevel = 0.0f;     // negative: none
        float previousIncrement = 0.0f; // 16.16 table samples per frame; negative: none
        float feedbackHistory[2] = {0.0f, 0.0f};
        int32_t previousPhaseOffset = -1;
        int64_t phase = 0;              // 27 bits
        SSampledNoise* noiseDefinition = nullptr;
        uint32_t noiseSeed = 0;
        float segmentPosition = 0.0f, segmentEnd = 0.0f;
    };

    CModulatorOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CModulatorOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    void UpdateBlockSize() override;
    void UpdateParameters() override;
    // Idle voices at rest: an idle step that repeated the one before (no drift, no routed pitch
    // input, a glide at its end) repeats until an input moves; the rested blocks then advance
    // the phase and the drift walk as the steps would have.
    bool IdleUpkeepRepeats() override;
    void TakeRestedBlocks(int32_t blocks) override;
    int ReadRestInputs(uint32_t* out, int capacity) override;
    void SelectRenderCallbacks() override;
    // The pitch GetPitchRatio computed last, in 1/2048 semitone, as the oscillators answer.
    int32_t GetPitch() override { return m_pitch; }

    // Once per block, by every render routine.
    double GetPitchRatio();
    double GetDetuneRatio(float driftAmount);
    float GetTransposeRatio();
    float GetHighPitchGain();
    // The sample player's pitch: no interval, the module's fine tune and drift.
    float GetSampleChordRatio(int) override { return 1.0f; }
    double GetSamplePitchFactor(int, float detuneDepth) override { return GetDetuneRatio(detuneDepth); }
    CSamplePlayer* GetSamplePlayer() const { return m_samplePlayer; }

    void RenderPlain(bool addFlag);
    void RenderFm(bool addFlag);
    void RenderPm(bool addFlag);
    void RenderFeedbackPm(bool addFlag);
    void RenderWhiteNoise(bool addFlag) { RenderNoise(0, addFlag); }
    void RenderPinkNoise(bool addFlag) { RenderNoise(1, addFlag); }
    void RenderBrownNoise(bool addFlag) { RenderNoise(2, addFlag); }
    void RenderVioletNoise(bool addFlag) { RenderNoise(3, addFlag); }
    void RenderBlueNoise(bool addFlag) { RenderNoise(4, addFlag); }
    void RenderDefinedNoise(bool addFlag) { RenderNoise(5, addFlag); }
    void RenderSampleMap(bool addFlag);

    // Runs the selected write (add false) or add routine, as the voice does every block.
    void RunRenderCallback(bool add) { (add ? m_renderAdd : m_renderReplace)(this); }
    ERoutine GetSelectedRoutine() const { return m_routine; }
    bool TakesSelfMarker() const override { return true; }
    SRenderState& GetRenderState() { return m_state; }
    const SRenderState& GetRenderState() const { return m_state; }
    int32_t GetModulePitch() const { return m_modulePitch; }
    int32_t GetWaveType() const { return m_waveType; }
    int32_t GetNoiseType() const { return m_noiseType; }
    int32_t GetFmMode() const { return m_fmMode; }
    int32_t GetFeedbackSmoothing() const { return m_feedbackSmoothing; }
    int32_t GetPitchMode() const { return m_pitchMode; }
    const CSingleCycleWaveform* GetWaveform() const { return m_waveform; }
    float GetDriftScale() const { return m_driftScale; }
    const int32_t* GetScaleKeyTable() const { return m_scaleKeyTable; }
    const float* const* GetSources() const;

    // The harmonic multiplier of an "hn" value: 0 for 0, 1 ... 32, else 1.
    static int32_t HarmonicMultiplier(int32_t hn);
    // Its interval in 1/128 semitone, trunc(1536 log2 m), 0 below 2.
    static int32_t HarmonicInterval(int32_t hn);

protected:
    CModulatorChunkInstance* GetNode() const;
    float Modulated(int index) const;
    int32_t ModulatedInt(int index) const;
    int32_t StepOf(int index) const;
    uint32_t NextLayerRandom();
    void ReadScale();
    void TakeResource(CResourceObject* resource);
    void StartDefinedNoise();
    void ResetRenderState();
    // Starts the module's note in the sample player from the map that wf names.
    void StartSamplePlayer(CResourceObject* resource, bool resetPosition, bool resetHistory);
    // Base level of the table and sample-map sources: vl x 0.5 x range, 0 when bypassed or idle.
    float TableBaseLevel();
    // The four table routines: linear FM, phase modulation by the input, by the module's output.
    enum ETableForm
    {
        kTablePlain,
        kTableFm,
        kTablePm,
        kTableFeedback,
    };
    void RenderTable(ETableForm form, bool addFlag);
    void RenderNoise(int32_t colour, bool addFlag);
    // What an idle step read and what it moved the phase by; two equal in a row make it repeat.
    struct SIdleStep
    {
        uint32_t valid = 0;
        uint32_t noise = 0;
        uint32_t phaseStep = 0;
        int32_t increment = 0;
        int32_t previousIncrement = 0;
        int32_t blockSize = 0;
        int32_t pitch = 0;
        int32_t modulePitch = 0;
        uint32_t currentPitch = 0;
        int32_t linearGlideSteps = 0;
        int32_t exponentialGlideSteps = 0;
        uint32_t driftRateBits = 0;
        int32_t driftLo = 0, driftHi = 0;
        uint32_t driftAmount = 0;
        uint32_t waveformLow = 0, waveformHigh = 0;
        uint32_t scaleLow = 0, scaleHigh = 0;
    };
    // The idle step's phase increment target (16.16) and what it read, without moving the drift
    // walk (its depth must be 0); false when a read input is routed.
    bool ReadIdleStep(SIdleStep* step);
    void FillIdleStep(SIdleStep* step, double ratio, double detune, float driftAmount);
    bool IdleInputsRouted() const;
    float DriftRate();
    void UpdateDriftRange(float rate);
    double DetuneRatioOf(float drift, float driftAmount);
    template <ERoutine Routine, bool Add>
    static void RenderCallback(CMIDISynth* module);

    SRenderState m_state;
    CSamplePlayer* m_samplePlayer = nullptr;
    // The table path's state of its one voice, filled from m_state around each block.
    SUnisonRenderState m_unison{};
    ERoutine m_routine = kRenderPlain;
    bool m_fullRandomPhase = false;
    int32_t m_modulePitch = 60 * 128;
    int32_t m_pitch = 60 * 128 * 16;
    float m_driftScale = 1.0f;
    int32_t m_fmMode = 0;
    int32_t m_waveType = 0;
    int32_t m_shapeType = 0;
    int32_t m_noiseType = 0;
    int32_t m_feedbackSmoothing = 0;
    int32_t m_pitchMode = 2;
    CResourceObject* m_resource = nullptr;
    const CSingleCycleWaveform* m_waveform = nullptr;
    CDriftGenerator m_drift;
    const int32_t* m_scaleKeyTable = nullptr;
    uint32_t m_ownRandom = 0;
    // Drift segment range of the last rate (its bits), block size and sample rate.
    uint32_t m_driftRateBits = 0;
    int32_t m_driftBlock = -1, m_driftRate = -1, m_driftLo = 0, m_driftHi = 0;
    SIdleStep m_idleStep;
    bool m_idleSteady = false;
    // Oversampling band offset of the last factor.
    int32_t m_bandOffsetFactor = 0;
    float m_bandOffset = 0.0f;
};
