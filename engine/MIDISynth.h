// Base of everything that runs once per voice: oscillators, filters, waveshaper, modulation
// generators and the voice itself. Holds the links, the note state machine, glide state and
// the interleaved stereo inputs and output, and renders through a pre-selected routine pair.
#pragma once
#include <cstdint>

#include "engine/MidiEvents.h"

class CChunkInstance;
class CComplexMidiSynth;
class CMIDISynth;
class CMidiLayer;
class CMidiSynthEngine;
class IRenderContext;

typedef void (*PFNModuleRender)(CMIDISynth* module);

// Note states.
enum ENoteState : uint32_t
{
    kNoteHeld = 0,
    kNoteReleased = 1,
    kNoteIdle = 2,
};

class CMIDISynth
{
public:
    static constexpr int kInputCount = 8;

    CMIDISynth(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
               CMidiLayer* layer, CComplexMidiSynth* voice, int16_t index);
    virtual ~CMIDISynth();

    virtual void NoteOn(int16_t note, int16_t velocity);
    virtual void NoteOff(int16_t velocity);
    virtual void PolyAftertouch();
    virtual float SetSampleRate(int32_t rate);
    virtual void UpdateBlockSize();
    virtual bool IsOscillator() { return false; }
    virtual int32_t GetPhaseIncrement(int) { return 1; }
    virtual int32_t GetPitch() { return m_note; }
    virtual float GetAttackTime() { return 1.0f; }
    virtual float GetReleaseTime() { return 1.0f; }
    virtual bool IsIdle() { return m_noteState == kNoteIdle; }
    virtual bool IsBypassed();
    virtual void CopyGlideState(CMIDISynth* other);
    virtual void SetNoteState(uint32_t state) { m_noteState = state; }
    virtual void SetPreviousNoteState(uint32_t state) { m_previousNoteState = state; }
    virtual void Reset();
    virtual void Stop(bool hard);
    virtual int32_t HandleMidiEvent(const SNoteEvent* event);
    virtual void SetTag(uint16_t tag) { m_tag = tag; }
    virtual int32_t GetSampleRate() { return m_sampleRate; }
    virtual uint16_t GetTag() { return m_tag; }
    virtual void UpdateParameters() {}
    virtual void SelectRenderCallbacks();
    virtual float UpdatePitch();
    // True for a module that turns its own first input into feedback: routed first into its own
    // input, it receives the self marker there instead of its own output block.
    virtual bool TakesSelfMarker() const { return false; }
    static const float* SelfMarker() { return reinterpret_cast<const float*>(~static_cast<uintptr_t>(0)); }

    // Idle voices at rest. Right after a full idle step, a module answers whether its next idle
    // upkeep (UpdateBlockSize) would do only what TakeRestedBlocks replays, and a generator
    // whether its next render would change nothing, as long as nothing ReadRestInputs reports
    // (nor the voice's own state) moves. Its voice then counts the blocks and hands them over
    // in one go when it wakes. A module with the base upkeep (kind 0) only takes the block size.
    virtual bool IdleUpkeepRepeats() { return m_kind == 0; }
    virtual bool RenderRepeats() { return false; }
    virtual void TakeRestedBlocks(int32_t) {}
    // The inputs outside the module that its rest depends on (node values, routing counts,
    // resources), as words for the layer to compare between renders; returns how many it wrote
    // (at most capacity), or -1 when they do not fit.
    virtual int ReadRestInputs(uint32_t*, int) { return 0; }
    bool HasVelocityGlideLeft() const { return m_velocityGlideSteps > 0; }

    void Render();
    const float* GetInputBuffer(int index);
    void SetInputBuffer(const float* buffer, int index)
    {
        if (index >= 0 && index < kInputCount)
            m_inputs[index] = buffer;
    }
    void SetOutputBuffer(float* buffer, bool second)
    {
        (second ? m_secondOutput : m_output) = buffer;
    }
    float* GetOutputBuffer(bool second) const { return second ? m_secondOutput : m_output; }
    void DisconnectInputs();
    bool ClearOutputIfIdle(bool keep);
    void SetAddMode(bool add) { m_addMode = add ? 1 : 0; }
    bool GetAddMode() const { return m_addMode != 0; }

    int32_t GetModuleKind() const { return m_kind; }
    CChunkInstance* GetChunkInstance() const { return m_node; }
    int16_t GetMidiChannel() const { return m_channel; }
    int16_t GetNote() const { return m_note; }
    uint32_t GetNoteState() const { return m_noteState; }
    uint16_t GetBlockSize() const { return static_cast<uint16_t>(m_blockSize); }
    IRenderContext* GetRenderContext() const { return m_context; }
    CMidiLayer* GetLayer() const { return m_layer; }
    CMidiSynthEngine* GetEngine() const { return m_engine; }
    CComplexMidiSynth* GetOwningVoice() const { return m_voice; }
    SModulationValues* GetModulationValues() const { return m_modulationValues; }
    float GetGlidePitch() const { return m_currentPitch; }
    // Pitch 0 means no earlier note: the next note starts at its own pitch.
    void ForgetGlidePitch() { m_currentPitch = 0.0f; }
    float GetVelocity() const { return m_currentVelocity; }
    int GetNoteVelocity() const { return m_velocity; }
    // Without glide steps left the velocity stays; the layer is asked only while steps remain.
    float StepVelocityGlide() { return m_velocityGlideSteps <= 0 ? m_currentVelocity : StepVelocityGlideSteps(); }
    // value at unison spread 0; fanned out from 0 (unison index 0) to value (the last index) at 1.
    float ApplyUnisonSpread(float value, float spread) const;
    void SetSharedSourceFlag(bool flag) { m_sharedSource = flag ? 1 : 0; }
    bool GetSharedSourceFlag() const { return m_sharedSource != 0; }
    int16_t GetIndex() const { return m_index; }
    void SetIndex(int16_t index) { m_index = index; }
    float GetReciprocalBlockSize() const { return m_reciprocalBlockSize; }

protected:
    float StepVelocityGlideSteps();
    // The played velocity with the layer's random variation and unison velocity spread.
    float ScaleVelocity(int velocity);
    // Glide applies only in mono layers or with the voice mode "vall" off.
    bool IsGlideAvailable() const;
    // One step of an exponential glide toward the target; the target itself once the steps are spent.
    void StepExponentialGlide();
    int OwningUnisonIndex() const;
    int32_t CurrentBlockSize() const;

    static void RenderNoise(CMIDISynth* module);
    static void RenderNothing(CMIDISynth* module);

    PFNModuleRender m_renderReplace = RenderNoise;
    PFNModuleRender m_renderAdd = RenderNothing;
    uint8_t m_started = 0;
    uint8_t m_bypassed = 1;
    int32_t m_kind = 0;
    uint64_t m_moduleValue = 0;
    int64_t m_noteOnTime = 0;
    int64_t m_noteOffTime = 0;
    CComplexMidiSynth* m_voice = nullptr;
    SModulationValues* m_modulationValues = nullptr;
    const float* m_inputs[kInputCount] = {};
    float* m_output = nullptr;
    float* m_secondOutput = nullptr;
    uint8_t m_addMode = 0;
    uint8_t m_glideRequest = 0;
    CMidiSynthEngine* m_engine = nullptr;
    IRenderContext* m_context = nullptr;
    CMidiLayer* m_layer = nullptr;
    CChunkInstance* m_node = nullptr;
    int32_t m_sampleRate = 44100;
    float m_sampleRateFloat = 44100.0f;
    float m_reciprocalSampleRate = 1.0f / 44100.0f;
    int32_t m_blockSize = 32;
    float m_reciprocalBlockSize = 1.0f / 32.0f;
    int16_t m_index = 0;
    uint16_t m_tag = 0;
    int16_t m_note = 0;
    int32_t m_pressureSteps = 0;
    float m_pressureStep = 0.0f;
    float m_pressure = 0.0f;
    int32_t m_linearGlideSteps = 0;
    int32_t m_exponentialGlideSteps = 0;
    int32_t m_velocityGlideSteps = 0;
    float m_exponentialCoefficient = 1.0f;
    float m_linearPitchStep = 0.0f;
    float m_velocityStep = 0.0f;
    float m_currentPitch = 0.0f;
    float m_targetPitch = 0.0f;
    int16_t m_channel = 0;
    int16_t m_velocity = 0;
    float m_targetVelocity = 0.0f;
    float m_currentVelocity = 0.0f;
    float m_outputVelocity = 0.0f;
    float m_previousVelocity = 0.0f;
    int16_t m_eventSampleOffset = 0;
    int16_t m_rawPressure = 0;
    uint32_t m_noteState = kNoteIdle;
    uint32_t m_previousNoteState = kNoteIdle;
    uint32_t m_stateBeforeNoteOn = kNoteIdle;
    uint8_t m_sharedSource = 0;
    int32_t m_noteOnCount = 0;
    uint8_t m_retrigger = 1;
    uint8_t m_restart = 1;
    int32_t m_envelopeTimeTable = 2;
};
