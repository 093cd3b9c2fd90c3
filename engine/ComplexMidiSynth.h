// One voice of a layer: a per-voice copy of every sound module and generator of the layer,
// its own per-voice modulation sources, the render chain in routing order, and the gain,
// pan and silence detection with which it mixes into the layer's voice mix buffer.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/MIDISynth.h"

class CMidiLayer;
class CMidiSynthPlugin;

// A module whose sample loop can run beside the same loop of other voices. The voice parks the
// loop once the block's set-up is done (every parameter read and ramp stepped, in the voices'
// order as always); the layer then runs the parked loops of a group together, and the voices
// finish their blocks in their order.
class IVoiceLaneModule
{
public:
    using PFNRunGroup = void (*)(IVoiceLaneModule* const* modules, int count);
    // Everything the render does before its sample loop; the loop will read a copy of its input
    // in `in` and write `out` (which holds a copy of the output when the module adds), both
    // 2 x block size floats. Returns the function that runs a group of parked loops, or null
    // when the block is complete already (bypassed, idle, or a loop that does not park).
    virtual PFNRunGroup ParkBlock(float* in, float* out) = 0;
    // The parked loop has run: its output goes into the module's buffer.
    virtual void FinishParkedBlock() = 0;

protected:
    ~IVoiceLaneModule() = default;
};

// Where a voice parks its loop: staging for the input and output, and what runs it; held keeps
// the voice's signal for its mixing when that is not the parked loop's output (the layer's module
// buffers are shared by its voices, so the next voice's front overwrites them).
struct SVoiceLaneSlot
{
    float* in = nullptr;
    float* out = nullptr;
    float* held = nullptr;
    IVoiceLaneModule::PFNRunGroup run = nullptr;
    IVoiceLaneModule* module = nullptr;
};

class CComplexMidiSynth : public CMIDISynth
{
public:
    static constexpr int kMaxChain = 34;
    static constexpr int kMaxWatch = 16;
    // Per-voice source numbers.
    enum
    {
        kSourceVelocity = 26,
        kSourceOffVelocity,
        kSourceKeyTrack,
        kSourcePolyAftertouch,
        kSourceVoiceIndex,
        kSourceUnisonIndex,
        kSourceAlternating,
        kSourceBipolarRandom,
        kSourceUnipolarRandom,
        kSourceBipolarRandom2,
        kSourceUnipolarRandom2,
    };

    CComplexMidiSynth(int32_t sampleRate, CMidiSynthEngine* engine, CMidiSynthPlugin* instance, CMidiLayer* layer,
                      int voiceIndex, int unisonIndex);
    ~CComplexMidiSynth() override;

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    float SetSampleRate(int32_t rate) override;
    float GetAttackTime() override;
    float GetReleaseTime() override;
    void SetNoteState(uint32_t state) override
    {
        Wake();
        m_noteState = state;
    }
    void Reset() override;
    void Stop(bool hard) override;
    void UpdateParameters() override;

    void Process(bool add);
    // Process in two halves, for rendering voices in groups: the front runs everything up to the
    // mixing, parking the last module's loop in slot when it can (slot null: never); false when
    // the voice is idle and there is no back to run. The back finishes the parked loop and mixes.
    // Between the two, other voices' fronts may run: the back reads and writes only this voice
    // (its signal is kept in the slot unless it is the parked loop's own output).
    bool ProcessFront(bool add, SVoiceLaneSlot* slot);
    void ProcessBack(bool add);
    bool IsParked() const { return m_parked != nullptr; }
    // Whether the chain's last module may park its loop in the next front.
    bool MayPark() const { return m_lane && m_chainCount > 0 && m_chain[m_chainCount - 1] == m_laneBase; }
    void RunGenerators();
    // RunGenerators for an idle voice, given the layer's rest epoch of this render: a voice at
    // rest with nothing awake only counts the block.
    // True when the voice only counted the block.
    bool RunIdle(uint64_t restEpoch)
    {
        if (m_resting && m_awakeCount == 0 && restEpoch == m_restEpoch && m_noteState == kNoteIdle)
        {
            ++m_restedBlocks;
            return true;
        }
        RunGenerators();
        return false;
    }
    // An idle voice whose every module and generator would repeat its last idle step rests: it
    // counts its blocks while nothing outside it moves (the layer's rest epoch) and hands them
    // to its modules when anything reaches it. Generators whose render does not repeat (a
    // free-running LFO) keep rendering. Off, every idle block runs whole (for comparison).
    static void SetIdleRestAllowed(bool allowed);
    bool IsResting() const { return m_resting; }
    // The blocks it counted itself and those the layer counted for all its resting voices at once.
    int32_t GetRestedBlocks() const;
    static bool IsIdleRestAllowed();
    int32_t HandleMidiEvent(const SNoteEvent* event) override;
    void BuildModuleChain();
    void UpdateModulation();
    // The voice and its modules forget their pitch, as if they had never played: the next note
    // does not glide.
    void ForgetGlidePitches();

    uint32_t GetVoiceState() const { return m_noteState; }
    uint32_t GetStateBeforeNoteOn() const { return m_stateBeforeNoteOn; }
    int GetVoiceIndex() const { return m_voiceIndex; }
    void SetVoiceIndex(int index)
    {
        Wake();
        m_voiceIndex = index;
    }
    int GetUnisonIndex() const { return m_unisonIndex; }
    void SetUnisonIndex(int index)
    {
        Wake();
        m_unisonIndex = index;
    }
    bool IsVoiceIdle() const { return m_noteState == kNoteIdle; }
    bool IsFinished() const { return m_finished != 0; }
    CMIDISynth* FindSyncMasterOscillator();
    float* GetSourceValue(int number);
    SModulationValues* GetVoiceModulationValues() { return &m_table; }
    CMIDISynth* FindModule(CChunkInstance* node);
    int GetModuleCount() const { return static_cast<int>(m_modules.size()); }
    CMIDISynth* GetModule(int index) const { return m_modules[index]; }
    bool InsertModule(CMIDISynth* module, int position);
    // Takes the modules in the layer's new order (kept ones and new ones, null for kinds without
    // a per-voice object) and hands back the previous list; new ones start afresh.
    void SwapModules(std::vector<CMIDISynth*>& modules);
    // Puts a module into an empty slot (the voice owns it from here); a taken slot keeps its own.
    void PlaceModule(int index, CMIDISynth* module);
    // Per-voice generators (sources 37 on, in the layer's order); null keeps the number free.
    void AddGenerator(class CModulationSource* source) { InsertModulationSource(source, -1); }
    void ClearGenerators();
    // The voice's sources by number: the instance's 26, its own 11, then its generators.
    const std::vector<class CModulationSource*>& GetModulationSources() const { return m_sources; }
    class CModulationSource* GetModulationSource(int index) const
    {
        return (index >= 0 && index < static_cast<int>(m_sources.size())) ? m_sources[size_t(index)] : nullptr;
    }
    // A generator source at a number from 37 on (appended when the position is before that or
    // past the end); the numbers after it move up one. The voice owns it from here on.
    void InsertModulationSource(class CModulationSource* source, int position);
    // Deletes the generator source at a number from 37 on; the later ones move down one.
    void RemoveModulationSource(int index);
    int GetGeneratorCount() const { return static_cast<int>(m_generators.size()); }
    CMIDISynth* GetGenerator(int k) const { return m_generators[k]; }
    class CModulationSource* GetGeneratorSource(int k) const { return m_generatorSources[k]; }
    int GetReleaseWatchCount() const { return m_watchCount; }
    void RemoveModule(int index);
    void ReplaceModule(int index, int from);
    float GetScaledVelocity() const { return m_targetVelocity; }
    int GetChainLength() const { return m_chainCount; }
    CMIDISynth* GetMainOutputModule() const { return m_mainOutput; }
    float GetPanPosition() const { return m_panPosition; }
    float GetModulePan() const { return m_modulePan; }
    int32_t GetVoiceTuneOffset() const { return m_voiceTune; }
    float GetPreviousGain() const { return m_previousGain; }
    int32_t GetCheckWindow() const { return m_checkWindow; }
    float GetControllerCopy(int index) const { return m_controllers[index]; }

private:
    // Ends a rest: the rested blocks go to the modules and generators that slept.
    void Wake()
    {
        if (m_resting)
            WakeFromRest();
    }
    void WakeFromRest();
    void TryRest();
    void RestStep();
    float ComputeScaledVelocity(int velocity);
    // The division is redone only when the velocity's bits change (every module of every
    // voice refreshes it every sub-block).
    void RefreshVelocitySource(float velocity)
    {
        uint32_t bits;
        std::memcpy(&bits, &velocity, sizeof(bits));
        if (!m_velocitySourceKnown || bits != m_velocitySourceBits)
        {
            m_velocitySourceKnown = true;
            m_velocitySourceBits = bits;
            m_velocitySourceValue = velocity / 127.0f;
        }
        m_ownValues[0] = m_velocitySourceValue;
    }
    bool m_velocitySourceKnown = false;
    uint32_t m_velocitySourceBits = 0;
    float m_velocitySourceValue = 0.0f;

    int32_t m_unisonIndex;
    int32_t m_voiceIndex;
    SModulationValues m_table;
    std::vector<CMIDISynth*> m_modules;
    std::vector<class CModulationSource*> m_sources;          // by number; owned from 26 on
    std::vector<class CModulationSource*> m_generatorSources; // owned, the same as m_sources from 37 on
    std::vector<CMIDISynth*> m_generators;                    // the same objects as modules
    bool GeneratorInUse(int k) const;
    void RepointSourceTable(int from, int previousCount);
    void RunGeneratorsOnce();
    float m_previousGain = 0.0f;
    float m_previousLeftPan = -1.0f;
    float m_previousRightPan = -1.0f;
    float m_loudest = 0.0f;
    uint8_t m_finished = 0;
    int32_t m_subBlocksLeft = 0;
    int32_t m_checkWindow = 2048;
    int32_t m_voiceTune = 0;
    int32_t m_chainCount = 0;
    CMIDISynth* m_chain[kMaxChain] = {};
    CMIDISynth* m_mainOutput = nullptr;
    float m_modulePan = 0.5f;
    float m_panPosition = 0.5f;
    float m_alternatingStep = 0.0f;
    float m_bipolarStep = 0.0f;
    float m_unipolarStep = 0.0f;
    float m_controllers[9] = {};
    float m_silenceThreshold = 0.0005f;
    int32_t m_watchCount = 0;
    CMIDISynth* m_watch[kMaxWatch] = {};
    float m_ownValues[11] = {};
    // The chain's last module when its loop may park: nothing in the chain reads its output.
    CMIDISynth* m_laneBase = nullptr;
    IVoiceLaneModule* m_lane = nullptr;
    // Carried from the front to the back of Process.
    IVoiceLaneModule* m_parked = nullptr;
    const float* m_pendingSource = nullptr;
    float m_pendingGain = 0.0f;
    // At rest: the layer's epoch it began in, the blocks counted since, the velocity source as
    // the last full step left it, and the generators that sleep (the others render each block).
    bool m_resting = false;
    uint64_t m_restEpoch = 0;
    int32_t m_restedBlocks = 0;
    // The layer's shared count of rested blocks when this rest began.
    uint64_t m_restLayerMark = 0;
    float m_restVelocity = 0.0f;
    static constexpr int kMaxGenerators = SModulationValues::kCount;
    CMIDISynth* m_sleepingGenerators[kMaxGenerators] = {};
    CMIDISynth* m_awakeGenerators[kMaxGenerators] = {};
    int m_sleepingCount = 0;
    int m_awakeCount = 0;
};
