// The layer's step sequencer: the first stage of its intake. While keys are held it plays a
// pattern chosen by the played key: up to six notes per step relative to a root, drum-map
// hits or a drum part's one note, with the arpeggiator's rate, swing, gate and velocity rules.
#pragma once
#include <cstdint>

#include "engine/LayerNoteStages.h"
#include "modules/modulators/NoteStage.h"

class CModulateableParameter;
class CParameter;
class CSequencePatternsChunkInstance;
struct SDrumMap;

class CSequencer : public CNoteStage, public ILayerSequencer
{
public:
    static constexpr int kMaxKeys = 128;
    static constexpr int kMaxCandidates = 128;
    static constexpr int kMaxStepNotes = 14;

    enum EMode
    {
        kModeNotes = 0,
        kModeNotesToo = 1,
        kModeDrumMap = 2,
        kModeDrumPart = 3,
    };

    // The rate argument is not used: the layer sets the internal rate afterwards.
    CSequencer(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context, CMidiSynthEngine* engine);
    ~CSequencer() override;

    void Reset() override;
    void SetSampleRate(int rate) override { SetStageSampleRate(rate); }
    void SetBlockSizes(int subBlockLength, int blockLength) override { SetStageBlockSizes(subBlockLength, blockLength); }
    void ProcessEvents(const SMidiEvent* input, int inputCount, SNoteEvent* output, int* outputCount) override;
    float GetPatternDuration() override;
    bool IsBypassed() const override;
    void Destroy() override { Release(); }

    // Selects candidate `candidate` of the current list (past its end: the first); negative deselects.
    void SelectPattern(int candidate);
    int GetSelectedPattern() const { return m_selected; }
    int GetCandidateCount() const { return m_candidateCount; }
    int GetHeldCount() const { return m_heldCount; }
    int GetStepCount() const { return m_stepCount; }
    // The drum map of drum-map mode (the engine's first; null when none is installed).
    void SetDrumMap(const SDrumMap* map) { m_drumMap = map; }
    // A scale to lock notes to in place of the instance's current one (null: the instance's).
    void SetLockScale(const class CScale* scale, int rootKey)
    {
        m_lockScale = scale;
        m_lockRootKey = rootKey;
    }

private:
    CChunkInstance* PatternAt(int index) const;
    CChunkInstance* LookUpPattern();
    CParameter* StepParameter(int step, char letter) const;
    int StepInt(int step, char letter) const;
    void ReadPhraseSettings();
    void Deselect();
    // Fills the candidate list for key k; false when the master sequence forces a pattern that does not exist.
    void FindCandidates(int key);
    bool IsPatternForced(int* index) const;
    int ChooseCandidate(int rule);
    void HandleEvent(const SMidiEvent& e, SNoteEvent* out, int* count);
    void PassThrough(const SMidiEvent& e, SNoteEvent* out, int* count) const;
    void PlayStep(SNoteEvent* out, int* count);
    // Runs the steps from the cursor up to (not including) an absolute time.
    void RunUntil(int64_t until, SNoteEvent* out, int* count);
    void EndSoundingNotes(SNoteEvent* out, int* count, int64_t time, int velocity, int16_t tag);
    int LockNote(int note) const;
    void ResolveMasterSequence();

    CParameter* m_bp = nullptr;
    CParameter* m_oc = nullptr;
    CParameter* m_vm = nullptr;
    CParameter* m_bt = nullptr;
    CParameter* m_md = nullptr;
    CModulateableParameter* m_dr = nullptr;
    CModulateableParameter* m_gr = nullptr;
    CModulateableParameter* m_vl = nullptr;
    CModulateableParameter* m_vr = nullptr;
    CModulateableParameter* m_sw = nullptr;
    CModulateableParameter* m_sr = nullptr;
    CParameter* m_rn = nullptr;
    CParameter* m_ls = nullptr;
    CParameter* m_ns = nullptr;
    CParameter* m_sp = nullptr;
    CParameter* m_pm = nullptr;
    CParameter* m_cs = nullptr;
    CParameter* m_cn = nullptr;
    CParameter* m_masterPattern = nullptr; // master sequence "cs"
    CParameter* m_masterIgnore = nullptr;  // master sequence "mi"
    bool m_masterResolved = false;
    CSequencePatternsChunkInstance* m_patterns = nullptr;
    CChunkInstance* m_pattern = nullptr; // looked up each block by index; never kept across blocks
    const SDrumMap* m_drumMap = nullptr;
    const class CScale* m_lockScale = nullptr;
    int m_lockRootKey = 48;

    int16_t m_heldChannels[kMaxKeys] = {};
    int16_t m_heldNotes[kMaxKeys] = {};
    int16_t m_heldVelocities[kMaxKeys] = {};
    int32_t m_heldCount = 0;
    int16_t m_soundingNotes[16] = {};
    int16_t m_soundingChannels[16] = {};
    int16_t m_soundingCount = 0;

    int32_t m_octaveRange = 1;
    int32_t m_mode = kModeNotes;
    int32_t m_rateIndex = 6;

    int32_t m_selected = -1;
    int32_t m_candidates[kMaxCandidates] = {};
    int32_t m_candidateCount = 0;
    int32_t m_lastChoice = -1;

    int32_t m_step = 0;
    int32_t m_slotStart = 0;
    int32_t m_slotEnd = 1;
    int32_t m_stepsPlayed = 0;
    int32_t m_repeatsLeft = 0;
    int32_t m_stepCount = 0;
    int32_t m_noteIndex = -1;
    int32_t m_octave = 0;
    uint8_t m_slide = 0;
    uint8_t m_previousSlide = 0;
    int32_t m_stepVelocity = 0;

    int64_t m_nextStepStart = -1;
    int64_t m_noteOffTime = -1;
    int32_t m_previousBypass = 1;
    bool m_lockToBeat = false;
    double m_samplesPerStep = 0.0;
};
