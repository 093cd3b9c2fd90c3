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
    void SetNoteState(uint32_t state) override { m_noteState = state; }
    void Reset() override;
    void Stop(bool hard) override;
    void UpdateParameters() override;

    void Process(bool add);
    void RunGenerators();
    void BuildModuleChain();
    void UpdateModulation();
    // The voice and its modules forget their pitch, as if they had never played: the next note
    // does not glide.
    void ForgetGlidePitches();

    uint32_t GetVoiceState() const { return m_noteState; }
    uint32_t GetStateBeforeNoteOn() const { return m_stateBeforeNoteOn; }
    int GetVoiceIndex() const { return m_voiceIndex; }
    void SetVoiceIndex(int index) { m_voiceIndex = index; }
    int GetUnisonIndex() const { return m_unisonIndex; }
    void SetUnisonIndex(int index) { m_unisonIndex = index; }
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
};
