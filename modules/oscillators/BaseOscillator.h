// Per-voice runtime base of every table oscillator: pitch with glide, tuning and transposition,
// up to 16 unison voices with their detune, pan, gain and drift, the per-unison render state
// of the render loops and the queries through which those loops read one unison voice.
#pragma once
#include <cstdint>

#include "dsp/DriftGenerator.h"
#include "engine/MIDISynth.h"
#include "modules/oscillators/OscillatorMath.h"
#include "modules/oscillators/OscillatorRenderState.h"
#include "presettree/ModulateableParameter.h"

class CBaseOscillatorChunkInstance;
class CModulateableParameter;
class CResourceObject;
struct SSampledNoise;

class CBaseOscillator : public CMIDISynth
{
public:
    enum EOscillatorKind
    {
        kKindBasic = 0,
        kKindAdditive = 1,
        kKindWavetable = 2,
        kKindVector = 3,
        kKindVA = 4,
    };

    CBaseOscillator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                    CMidiLayer* layer, CComplexMidiSynth* voice, int32_t kind);
    ~CBaseOscillator() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    float SetSampleRate(int32_t rate) override;
    bool IsOscillator() override { return true; }
    int32_t GetPhaseIncrement(int unison) override;
    int32_t GetPitch() override { return m_pitch; }
    void Stop(bool hard) override;
    void UpdateParameters() override;
    float UpdatePitch() override;
    // Next drift value of every unison voice; once per sub-block, after UpdatePitch.
    void UpdateDrift() { UpdateDrift(GetUnisonVoiceCount()); }
    // The same for a count the caller has at hand.
    void UpdateDrift(int count);

    // Per-unison queries of the render loops (once per unison voice and sub-block).
    virtual float GetVoiceHighPitchGain(int index);
    virtual float GetVoiceP1(int unison);
    virtual float GetVoiceR1(int unison);
    virtual float GetVoiceN1(int unison);
    virtual float GetVoiceUnisonGain(int unison);
    virtual double GetVoicePitchRatio(int unison);
    virtual float GetVoiceLevel(int index);
    virtual float GetVoicePan(int unison);
    virtual float GetVoiceDetune(int unison, float driftAmount);
    virtual float GetPitchMultiplier();
    virtual int GetUnisonVoiceCount();
    virtual int GetSourceIndex(int unison);
    virtual CResourceObject* GetWaveform(int index);
    // The waveform of a source as a single cycle, typed when it was assigned; null otherwise.
    virtual const class CSingleCycleWaveform* GetSingleCycleWaveform(int) { return nullptr; }

    int32_t GetOscillatorKind() const { return m_oscillatorKind; }
    int32_t GetNotePitch() const { return m_notePitch; }
    int32_t GetPitchOffset() const { return m_pitchOffset; }
    float GetDriftValue(int unison) const { return m_driftValue[unison & 15]; }
    const CDriftGenerator& GetDriftGenerator(int unison) const { return m_driftGenerators[unison & 15]; }
    bool IsPhaseRestart() const { return m_phaseRestart; }
    CBaseOscillator* GetSyncMaster() const { return m_syncMaster; }
    SUnisonRenderState& GetRenderState() { return m_unison; }
    const SSampledNoise* GetNoiseDefinition(int index) const { return m_noiseDefinitions[index & 15]; }
    float GetNoiseSegmentStart(int index) const { return m_noiseSampleA[index & 15]; }
    float GetNoiseSegmentEnd(int index) const { return m_noiseSampleB[index & 15]; }

    // The self marker that the voice's routing stores in an input a module feeds itself.
    static bool IsConnectedInput(const float* input)
    {
        return input != nullptr && reinterpret_cast<uintptr_t>(input) != ~static_cast<uintptr_t>(0);
    }

protected:
    CBaseOscillatorChunkInstance* GetOscillatorNode() const;
    // Inline: read by every parameter evaluation of every block.
    const float* const* GetSources() const { return m_modulationValues ? m_modulationValues->values : NoSources(); }
    static const float* const* NoSources();
    float ModulatedValue(CModulateableParameter* parameter) const
    {
        return parameter ? parameter->GetModulatedValue(GetSources()) : 0.0f;
    }
    int32_t ModulatedInt(CModulateableParameter* parameter) const
    {
        return parameter ? parameter->GetModulatedIntValue(GetSources()) : kParameterCentre;
    }
    int32_t StepOf(int parameterIndex) const;
    // Next value of the layer's random source (the oscillator's own stream when it has no layer).
    uint32_t NextLayerRandom();
    // Resets the per-unison state of every voice (phases kept) and the scalar state words.
    void ResetRenderState();
    void UpdateSyncMaster();
    // Reads the sync mode, finds the master and picks the render callbacks again when either changed.
    void RefreshSync();
    // The key table of the tuning scale that "pq" selects, or none.
    void RefreshScaleTable();
    void RefreshDriftRanges();
    // Source i plays recorded noise number `number` (0 the first; beyond the list the last):
    // a new random state and its first segment.
    void StartRecordedNoise(int i, int number);

    int32_t m_pitch = 0;
    int32_t m_notePitch = 0;
    int32_t m_pitchOffset = 0;
    uint32_t m_randomWord = 0;
    int32_t m_subclassPhase[3] = {0, 0, 0};
    float m_vintageAmount = 0.0f;
    double m_voicePitchRatio[kMaxUnisonVoices] = {};
    float m_driftValue[kMaxUnisonVoices] = {};
    bool m_fullRandomPhase = false;
    bool m_phaseRestart = false;
    int32_t m_syncMode = 0;
    int32_t m_phaseMask = static_cast<int32_t>(kOscillatorPhaseMask);
    CBaseOscillator* m_syncMaster = nullptr;
    bool m_monoAtNoteOn = false;
    float m_driftScale = 1.0f;
    CDriftGenerator m_driftGenerators[kMaxUnisonVoices];
    // Drift segment range of the last rate (its bits), block size and sample rate.
    struct SDriftRange
    {
        uint32_t rateBits = 0;
        int32_t blockSize = -1, sampleRate = -1;
        int32_t lo = 0, hi = 0;
    } m_driftRange;
    // Last pitch-ratio input and result per unison voice.
    struct SPitchRatioMemo
    {
        SPitchRatioInput input;
        double ratio = 1.0;
        bool valid = false;
        // Field by field: cheaper than a call for seven words.
        bool Holds(const SPitchRatioInput& in) const
        {
            return valid && input.pitchMode == in.pitchMode && input.pitch == in.pitch &&
                   input.notePitch == in.notePitch && input.pitchOffset == in.pitchOffset && input.root == in.root &&
                   input.pivot == in.pivot && input.track == in.track;
        }
    } m_pitchRatioMemo[kMaxUnisonVoices];
    // Last transposition input (octave and semitone bits, harmonic switch) and result.
    struct STransposeMemo
    {
        uint32_t octave = 0, semitones = 0;
        int32_t harmonic = -1;
        float ratio = 1.0f;
    } m_transposeMemo;
    SUnisonRenderState m_unison{};
    float* m_stateBlock[kMaxUnisonVoices] = {};
    int32_t m_pitchFine = 0;
    int32_t m_pitchMode = 2;
    int16_t m_sourceKind[kMaxUnisonVoices] = {};
    int16_t m_noiseType[kMaxUnisonVoices] = {};
    CResourceObject* m_resources[kMaxUnisonVoices] = {};
    SSampledNoise* m_noiseDefinitions[kMaxUnisonVoices] = {};
    uint32_t m_noiseRandom[kMaxUnisonVoices] = {};
    float m_noiseSampleA[kMaxUnisonVoices] = {};
    float m_noiseSampleB[kMaxUnisonVoices] = {};
    float m_noiseFilterState1[kMaxUnisonVoices] = {};
    float m_noiseFilterState2[kMaxUnisonVoices] = {};
    float m_noiseColourState[kMaxUnisonVoices] = {};
    int32_t m_oscillatorKind = kKindBasic;
    const int32_t* m_scaleKeyTable = nullptr;
    int32_t m_unisonCount = 0;
    float m_unisonCountInverse = 1.0f;
    const float* m_detuneCurve = nullptr;
    const float* m_panCurve = nullptr;
    const float* m_mixCurve = nullptr;
    bool m_noUnison = true;
    bool m_spreadDetune = false;
    bool m_detuneCurveInput = true;
    uint32_t m_ownRandom = 0;
};
