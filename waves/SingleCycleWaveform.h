// Single-cycle waveform resource: one or more 2048-sample frames turned into two sets of
// band-limited tables (45 levels, 3 semitones apart, stored as value and slope-to-next-level
// pairs), with a spectral filter and an even/odd harmonic balance applied before building.
#pragma once
#include "samples/ResourceObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CLine;
class CWaveTableManager;
class CWaveform;

class CSingleCycleWaveform : public CResourceObject
{
public:
    static constexpr int32_t kMaxFrames = 32;

    // The default waveform ("Custom Waveform", no frame), not listed.
    CSingleCycleWaveform();
    // Unsaved, holding a copy of 2048 samples as its one frame.
    CSingleCycleWaveform(CWaveTableManager* library, const float* samples);
    // An edit copy of a source (the default waveform for null).
    CSingleCycleWaveform(CWaveTableManager* library, CSingleCycleWaveform* source);
    // A library resource made from one library frame; generated frames make it pinned and loaded.
    CSingleCycleWaveform(int32_t index, const char* name, const char* folder, CWaveTableManager* library,
                         CWaveform* frame);
    // A multisample of frames sorted by root note (at most 32 are taken).
    CSingleCycleWaveform(int32_t index, const char* name, const char* folder, CWaveTableManager* library,
                         const std::vector<CWaveform*>& frames);
    // A waveform file of the library, not yet read.
    CSingleCycleWaveform(int32_t index, const char* name, const char* folder, CWaveTableManager* library,
                         const char* path, uint64_t contentHash);
    CSingleCycleWaveform(int32_t index, const char* name, const char* folder, CWaveTableManager* library,
                         SArchiveEntry* entry, uint64_t contentHash);
    ~CSingleCycleWaveform() override;

    bool WriteToStream(CMyStream* stream) override;
    bool ReadFromStream(CMyStream* stream) override;
    void CopyFrom(CResourceObject* source) override;
    bool Differs(CResourceObject* other) override;
    void Load() override;
    void Prepare(bool inBackground) override;
    void Unload() override;
    void UpdateHash() override;

    // The table set for a preset version: the earlier set up to version 48, the current one
    // above; a zero table while that set is not built. Readers hold a CBandTableReadScope
    // while they use the pointer.
    const float* GetBandTables(int32_t presetVersion) const;
    float GetOutputGain(bool unity) const;
    // Builds one table set aside and publishes it (the library lock serialises builders), from a
    // copy of the frames and filter taken now: call it on the thread that changes the waveform.
    void BuildBandTables(int32_t presetVersion);
    // The worker's rebuild job: builds from the copy the posting Prepare took, never from the
    // frames, filter line or curve an editor or a load may be changing meanwhile.
    void RebuildTables(int presetVersion);

    int32_t GetFrameCount() const { return m_FrameCount; }
    CWaveform* GetFrame(int32_t i) const { return m_Frames[i]; }
    int32_t GetFrameSpan(int32_t i) const { return m_FrameSpans[i]; }
    const int32_t* GetFrameSpans() const { return m_FrameSpans; }
    void EnsureFrame();
    void SetFrameFromWaveform(CWaveform* frame);
    void LoadFrames();
    void Reload();
    void UpdateFromFrames();

    float GetHarmonicBalance() const { return m_HarmonicBalance; }
    void SetHarmonicBalance(float v) { m_HarmonicBalance = v; }
    float GetFilterAmount() const { return m_FilterAmount; }
    void SetFilterAmount(float v) { m_FilterAmount = v; }
    float GetFilterShift() const { return m_FilterShift; }
    void SetFilterShift(float v) { m_FilterShift = v; }
    float GetFilterGain() const { return m_FilterGain; }
    void SetFilterGain(float v) { m_FilterGain = v; }
    bool IsFilterBypassed() const { return m_FilterBypass != 0; }
    void SetFilterBypass(bool v) { m_FilterBypass = v ? 1 : 0; }
    bool GetTiedSegments() const { return m_TiedSegments != 0; }
    void SetTiedSegments(bool v) { m_TiedSegments = v ? 1 : 0; }
    uint16_t GetEditorSize() const { return m_EditorSize; }
    void SetEditorSize(uint16_t v) { m_EditorSize = v; }
    uint16_t GetQuantizeX() const { return m_QuantizeX; }
    void SetQuantizeX(uint16_t v) { m_QuantizeX = v; }
    uint16_t GetQuantizeY() const { return m_QuantizeY; }
    void SetQuantizeY(uint16_t v) { m_QuantizeY = v; }
    int32_t GetFilterMode() const { return m_FilterMode; }
    void SetFilterMode(int32_t mode);
    CLine* GetFilterLine() const { return m_FilterLine; }
    float* GetFilterCurve() const { return m_FilterCurve; }
    void FillFilterCurve(float* out, float shift, float gain) const;

    int32_t GetBaseNote() const { return m_BaseNote; }
    int32_t GetBaseNoteFraction() const { return m_BaseNoteFraction; }
    float GetSampleRate() const { return m_SampleRate; }
    int32_t GetLevelCount() const { return m_LevelCountInt; }

private:
    // The wave library that made the resource.
    CWaveTableManager* Library() const;
    void SetDefaults();
    void ComputeBaseNote();
    void FreeOwnedFrames();
    void SetOwnedFrame(CWaveform* frame);
    void RetireTables();
    // What a table build reads, copied under the library lock by the thread that changed it.
    struct SBuildCopy
    {
        int32_t filterMode = 1;
        std::unique_ptr<CLine> filterLine;
        std::vector<float> filterCurve;
        float amount = 1.0f, shift = 0.5f, gain = 0.5f, balance = 0.5f;
        bool bypass = true;
        bool fixedNote = false;
        float bandStep = 3.0f, levelCount = 44.0f;
        int32_t frameCount = 0;
        int32_t frameSpans[kMaxFrames] = {};
        std::vector<float> cycles; // 2048 samples per frame
    };
    void TakeBuildCopy();
    void BuildFromCopy(int32_t presetVersion);
    static void FillFilterCurve(int32_t mode, const CLine* line, const float* curve, float* out, float shift,
                                float gain);

    int32_t m_CycleLength = 2048;
    float m_BaseFrequency = 0.0f;
    float m_BasePeriod = 0.0f;
    float m_BandStep = 3.0f;
    float m_LevelCount = 44.0f;
    int32_t m_LevelCountInt = 44;
    float m_InverseBandStep = 1.0f / 3.0f;
    float m_SampleRate = 44100.0f;
    float m_InverseSampleRate = 1.0f / 44100.0f;
    int16_t m_BaseNote = 0;
    int16_t m_BaseNoteFraction = 0;
    int32_t m_FrameCount = 0;
    CWaveform* m_Frames[kMaxFrames] = {};
    int32_t m_FrameSpans[kMaxFrames] = {};
    // Frames this resource made itself (copies, silence, samples) and so deletes.
    bool m_OwnsFrame[kMaxFrames] = {};
    std::atomic<float*> m_CurrentTables{nullptr};
    std::atomic<float*> m_EarlierTables{nullptr};
    float* m_FilterCurve = nullptr;
    float m_FilterAmount = 1.0f;
    float m_FilterShift = 0.5f;
    float m_FilterGain = 0.5f;
    float m_HarmonicBalance = 0.5f;
    uint16_t m_QuantizeX = 0;
    uint16_t m_QuantizeY = 0;
    uint16_t m_EditorSize = 3;
    uint8_t m_FilterBypass = 1;
    uint8_t m_TiedSegments = 1;
    int32_t m_FilterMode = 1;
    CLine* m_FilterLine = nullptr;
    // Replaced and read only under the library lock.
    std::unique_ptr<SBuildCopy> m_BuildCopy;
};
