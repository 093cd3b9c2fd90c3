// Wavetable resource: frames of single-cycle waves with their band-limited tables, rendered by
// a chain of keyframed processors (a source first, the Master Filter last).
//
// The oscillator reads GetFrameCount and GetFrameBandTables while it plays, holding a
// CBandTableReadScope. Every table set is built aside and published whole; a replaced or
// dropped set is retired, never freed under a reader. Frame buffers (the rendered cycles)
// are only touched by the threads that render and build, under the library lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>
#include "samples/ResourceObject.h"

class CChunkInstance;
class CWaveTableManager;
class CWaveform;
class CWaveformProcessor;
class CMasterFilterProcessor;

class CVelmoraWavetable : public CResourceObject
{
public:
    static constexpr int32_t kMaxFrames = 256;
    static constexpr int32_t kFrameLength = 2048;
    static constexpr int32_t kCreatedVersion = 71;

    // A wavetable file (or a multi-cycle wave file, given as its source waveform) of the library.
    CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                      const char* path, CWaveform* sourceWaveform = nullptr);
    // The same for an archive member.
    CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                      SArchiveEntry* entry, CWaveform* sourceWaveform = nullptr);
    // An edit copy of other, not stored in the library.
    CVelmoraWavetable(CWaveTableManager* library, CVelmoraWavetable* other);
    // A new wavetable for the editor: a source of sourceType (0 Wave Source filled from the
    // library's waveform frame shape, 1 Line Source with basic shape shape) and a bypassed
    // Master Filter, 16 frames.
    CVelmoraWavetable(CWaveTableManager* library, int32_t sourceType, int32_t shape);
    // The conversion of another oscillator's node: "Custom Wavetable", settings off, the
    // processors and frame count of the conversion ("Wavetable Conversion Keyframes" frames for
    // the oscillators it renders).
    CVelmoraWavetable(CWaveTableManager* library, CChunkInstance* oscillatorNode);
    ~CVelmoraWavetable() override;

    bool WriteToStream(CMyStream* stream) override;
    bool ReadFromStream(CMyStream* stream) override;
    void CopyFrom(CResourceObject* source) override;
    bool Differs(CResourceObject* other) override;
    void Load() override;
    // Renders the frames on this thread; builds the tables here, or on the worker in background.
    void Prepare(bool inBackground) override;
    void Unload() override;
    void UpdateHash() override;

    CWaveform* GetSourceWaveform() const { return m_sourceWaveform; }
    uint64_t GetSourceKey() const { return m_sourceKey; }
    int32_t GetVersion() const { return m_version; }
    void SetVersion(int32_t version) { m_version = version; }
    float GetPeak() const { return m_peak; }
    float GetFrameDC(int32_t i) const { return i >= 0 && i <= kMaxFrames ? m_frameDC[i] : 0.0f; }
    float GetFramePeak(int32_t i) const { return i >= 0 && i <= kMaxFrames ? m_framePeak[i] : 0.0f; }
    bool GetNormalize() const { return m_normalize; }
    bool GetRemoveDC() const { return m_removeDC; }

    // Builds every frame's tables (the worker's rebuild job; the library lock serialises builders).
    void BuildBandTables();
    // The worker's entry: all frames are rebuilt.
    void RebuildFrames(int first, int last);

    int32_t GetFrameCount() const { return m_frameCount.load(std::memory_order_acquire); }
    // Counts are kept within 0 ... 256. Shrinking keeps the frames past the count until
    // ReleaseUnusedFrames.
    void SetFrameCount(int32_t count);
    int32_t GetAllocatedFrameCount() const { return m_allocatedFrames; }
    // The 2048 rendered samples of frame i; null when it has none.
    const float* GetFrame(int32_t i) const;
    // Frame i's table set (levels of value and difference pairs); a silent set when it has
    // none. Readers hold a CBandTableReadScope while they use the pointer.
    const float* GetFrameBandTables(int32_t i) const;
    // Frees the frames from the frame count up to the allocated count.
    void ReleaseUnusedFrames();
    // Rebuilds everything from the file (after it changed on disk).
    void Reload();

    // 0 frame count, 1 normalize, 2 remove DC.
    float GetSetting(int32_t which) const;
    // True when the setting changed; the caller then asks for Prepare(true).
    bool SetSetting(int32_t which, float value);

    // Renders every frame into output (frame count x 2048 floats) without touching the
    // wavetable's own frames; updates the DC, peak and overall peak.
    void RenderFrames(float* output);
    // Level 0 of every frame's tables, frame after frame; normalize: scaled to a peak of 0.999
    // when louder than 0.9999, else clamped to +-0.9999.
    void GetNormalizedFrames(float* output, bool normalize) const;
    // Level 0 of every frame as a mono WAV file; false when the file could not be written whole.
    bool ExportWav(const char* path, int32_t sampleRate, int32_t bits, int32_t formatTag) const;

    // The processor chain; each entry holds one reference.
    int32_t GetProcessorCount() const { return static_cast<int32_t>(m_processors.size()); }
    CWaveformProcessor* GetProcessor(int32_t index) const;
    int32_t FindProcessorIndex(const CWaveformProcessor* processor) const;
    CWaveformProcessor* InsertProcessor(int32_t type, int32_t index, bool withDefaultKeyframes);
    void InsertProcessorObject(CWaveformProcessor* processor, int32_t index);
    void RemoveProcessor(int32_t index);
    // The source stays first and the Master Filter last.
    void MoveProcessorUp(int32_t index);
    void MoveProcessorDown(int32_t index);
    void ReplaceProcessor(int32_t index, CWaveformProcessor* processor);
    void SetProcessors(const std::vector<CWaveformProcessor*>& processors);

private:
    // The wave library that made the resource.
    CWaveTableManager* Library() const;
    void ReleaseProcessors();
    // Frees frames first ... last - 1 and retires their tables; call under the library lock.
    void FreeFrames(int32_t first, int32_t last);
    // Gives frames 0 ... count - 1 a buffer; call under the library lock.
    bool AllocateFrames(int32_t count);
    // Renders every frame through the chain and normalises; frame j goes to output + j x 2048,
    // or to the wavetable's own frame j when output is null.
    void RenderAll(float* output);
    // The chain as the band-table build reads it; call under the library lock.
    void TakeBuildCopy();

    int32_t m_version = kCreatedVersion;
    std::atomic<int32_t> m_frameCount{0};
    int32_t m_allocatedFrames = 0;
    bool m_normalize = false;
    bool m_removeDC = false;
    float m_peak = 0.0f;
    std::atomic<float*> m_bandTables[kMaxFrames + 1] = {};
    float* m_frames[kMaxFrames + 1] = {};
    float m_frameDC[kMaxFrames + 1] = {};
    float m_framePeak[kMaxFrames + 1] = {};
    std::vector<CWaveformProcessor*> m_processors;
    CWaveform* m_sourceWaveform = nullptr;
    uint64_t m_sourceKey = 0;
    // What the band-table build reads of the chain, copied when the frames were last rendered.
    CMasterFilterProcessor* m_buildMaster = nullptr;
    bool m_buildHasChain = false;
    bool m_buildCopyTaken = false;
};
