// The layer's arpeggiator: turns the held keys into sample-exact notes that follow the first
// pattern of its node (up to 32 steps) in one of nine modes, with octaves, rate, gate, swing,
// strum, velocity and their random spreads.
#pragma once
#include <cstdint>

#include "engine/LayerNoteStages.h"
#include "modules/modulators/NoteStage.h"

class CModulateableParameter;
class CParameter;
class CSequencePatternsChunkInstance;

class CArpeggiator : public CNoteStage, public ILayerArpeggiator
{
public:
    static constexpr int kMaxKeys = 128;
    static constexpr int kChordTimes = 16;

    enum EMode
    {
        kModePattern = 0,
        kModeChord = 1,
        kModeUp = 2,
        kModeDown = 3,
        kModeUpDown = 4,
        kModeUpDownRepeat = 5,
        kModeDownUp = 6,
        kModeDownUpRepeat = 7,
        kModeAsPlayed = 8,
    };

    // The rate argument is not used: the layer sets the internal rate afterwards.
    CArpeggiator(CChunkInstance* node, int rate, CMidiLayer* layer, IRenderContext* context,
                 CMidiSynthEngine* engine);
    ~CArpeggiator() override;

    void Reset() override;
    void SetSampleRate(int rate) override { SetStageSampleRate(rate); }
    void SetBlockSizes(int subBlockLength, int blockLength) override { SetStageBlockSizes(subBlockLength, blockLength); }
    void ProcessEvents(const SNoteEvent* input, int inputCount, SNoteEvent* output, int* outputCount) override;
    float GetPatternDuration() override;
    bool IsBypassed() const override;
    void Destroy() override { Release(); }

    // State for tests and displays.
    int GetHeldCount() const { return m_heldCount; }
    int GetHeldNote(int i) const { return (i >= 0 && i < m_heldCount) ? m_heldNotes[i] : -1; }
    int GetSoundingCount() const { return m_soundingCount; }
    int GetStepIndex() const { return m_step; }
    int GetStepCount() const { return m_stepCount; }
    int64_t GetChordTime(int key) const;

private:
    CChunkInstance* LookUpPattern();
    CParameter* StepParameter(int step, int field) const;
    int StepInt(int step, int field) const;
    void ReadPhraseSettings();
    void HandleEvent(const SNoteEvent& e, SNoteEvent* out, int* count);
    // Runs the pattern from the cursor up to (not including) an absolute time.
    void RunUntil(int64_t until, SNoteEvent* out, int* count);
    void PassThrough(const SNoteEvent& e, SNoteEvent* out, int* count) const;
    void AddKey(int note, int velocity, int channel, bool chordJoin, int64_t absoluteTime);
    void RemoveKey(int index);
    int FindKey(int note) const;
    void StartPattern();
    void AdvanceStep();
    void ApplyNoteRule(int rule);
    void RestartNotePosition();
    void ComputeStep();
    void SetChordTimes();
    double DrawStrumSpacing();
    void EndSoundingNotes(SNoteEvent* out, int* count, int64_t time, int16_t tag);
    // The note-ons due in [from, to) and before the gate ends.
    void WriteNoteOns(SNoteEvent* out, int* count, int64_t from, int64_t to);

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
    CModulateableParameter* m_st = nullptr;
    CModulateableParameter* m_tr = nullptr;
    CSequencePatternsChunkInstance* m_patterns = nullptr;
    CChunkInstance* m_pattern = nullptr; // looked up each block; never kept across blocks

    int16_t m_heldChannels[kMaxKeys] = {};
    int16_t m_heldNotes[kMaxKeys] = {};
    int16_t m_heldVelocities[kMaxKeys] = {};
    int32_t m_heldCount = 0;
    int16_t m_soundingNotes[kMaxKeys] = {};
    int16_t m_soundingChannels[kMaxKeys] = {};
    int32_t m_soundingCount = 0;

    int32_t m_mode = kModeUp;
    int32_t m_octaveRange = 1;
    int32_t m_rateIndex = 6;
    int32_t m_stepCount = 1;
    bool m_capped = false;

    int32_t m_step = 0;
    int32_t m_previousStep = 0;
    int32_t m_slotStart = 0;
    int32_t m_slotEnd = 1;
    int32_t m_stepsPlayed = 0;
    int32_t m_repeatsLeft = 0;
    int32_t m_noteIndex = -1;
    int32_t m_octave = 0;
    int32_t m_direction = 0;
    uint8_t m_slide = 0;
    uint8_t m_previousSlide = 0;
    int32_t m_stepVelocity = 0;

    bool m_pendingStart = false;
    int64_t m_stepStart = -1;
    int64_t m_noteOffTime = -1;
    int64_t m_nextStepStart = -1;
    int64_t m_stepDuration = 0;
    int64_t m_noteDuration = 0;
    int64_t m_chordTimes[kChordTimes] = {};
    double m_samplesPerStep = 0.0;
    double m_strumSpacing = 0.0;

    int32_t m_previousBypass = 1;
    bool m_lockToBeat = false;
    int64_t m_firstKeyTime = 0;
    int64_t m_startDelay = 0;
};

