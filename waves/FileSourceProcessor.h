// The source that cuts its frames out of a longer piece of audio (a sample, a multi-cycle wave
// file, embedded audio): period markers divide the audio into periods, each keyframe names a
// position in it, and a frame is the period there, crossfaded or morphed into the next one.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>
#include "waves/WaveformProcessor.h"

class CAudioBuffer;
class CSampleData;
class CWaveform;

class CFileSourceProcessor : public CWaveformProcessor
{
public:
    static constexpr int32_t kMaxPeriodMarkers = 4096;

    CFileSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner);
    ~CFileSourceProcessor() override;

    // The sample's first channel, scaled to a peak of 0.95; with keyframes, two keyframes over
    // the sample's period markers in spectral mode.
    void SetSourceSample(CSampleData* sample, bool withKeyframes);
    void SetSourceWaveform(CWaveform* waveform, bool withKeyframes);
    // buffer: mono audio; one reference is taken.
    void SetSourceAudio(CAudioBuffer* buffer, bool withKeyframes);
    // The normalised frames of a built wavetable as evenly cut mono audio at 44100 Hz.
    void RenderFromWavetable(CVelmoraWavetable* wavetable);

    CSampleData* GetSourceSample() const { return m_sourceSample; }
    CWaveform* GetSourceWaveform() const { return m_sourceWaveform; }
    CAudioBuffer* GetSourceAudio() const { return m_sourceAudio; }
    int32_t GetSourceLength() const;
    uint64_t GetSourceKey() const { return m_sourceKey; }
    void SetSourceKey(uint64_t key) { m_sourceKey = key; }
    const char* GetSourceText() const { return m_sourceText; }
    void SetSourceText(const char* text);

    int32_t GetPeriodMarkerCount() const { return m_markerCount; }
    const float* GetPeriodMarkers() const { return m_markers; }
    void AddPeriodMarker(float position);
    void SetPeriodMarker(int32_t index, float position);
    // Fewer than two markers change nothing; the keyframes take the mean distance as period length.
    void SetPeriodMarkers(const float* markers, int32_t count);
    void SetPeriodMarkers(const std::vector<float>& markers)
    {
        SetPeriodMarkers(markers.data(), static_cast<int32_t>(markers.size()));
    }
    int32_t FindPeriod(float position) const;

    int32_t InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                           const void* data) override;
    void Process(float position, const float* input, float* output) override;
    void SetParameter(int32_t index, float value) override;
    bool IsSharedParameter(int32_t index) override { return index >= 0 && index <= 2; }
    void Invalidate() override;
    bool Differs(CWaveformProcessor* other) override;
    CWaveformProcessor* Clone(CVelmoraWavetable* newOwner) override;
    void SetDefaultParameters(float* parameters) override;

private:
    void ReplaceAudio(CAudioBuffer* buffer);
    void ReleaseSample();
    void ClearSourceIdentity();
    void LayOutEvenly();
    void SetEvenMarkers(int32_t period);
    void DropCache();
    // The period from marker index over the source audio into 2048 points; audio outside the
    // source reads 0.
    void ReadPeriod(int32_t index, float* destination) const;

    CSampleData* m_sourceSample = nullptr;
    CWaveform* m_sourceWaveform = nullptr;
    CAudioBuffer* m_sourceAudio = nullptr;
    uint64_t m_sourceKey = 0;
    char m_sourceText[512] = {};
    // Phase mode 2 starts from the phases of the first period morphed after the cache was dropped.
    int32_t m_cachedPeriod = -1;
    float m_markers[kMaxPeriodMarkers] = {};
    int32_t m_markerCount = 0;
    std::mutex m_renderLock; // frames rendered for display and for tables share the period buffers
    float* m_periodA;
    float* m_periodB;
    float* m_referencePeriod;
};
