// The sample resource: one sample file in memory as interleaved float frames.
#pragma once
#include "dsp/LevelEnvelopes.h"
#include "samples/ResourceObject.h"
#include <cstdint>
#include <vector>

class CWaveTableManager;

class CSampleData : public CResourceObject
{
public:
    // An unsaved silent sample: mono, 44100 Hz, loaded with frames + 64 zeroed guard frames.
    CSampleData(CWaveTableManager* manager, int32_t frames);

    float* GetSamples() { return m_samples.data(); }
    const float* GetSamples() const { return m_samples.data(); }
    int32_t GetFrameCount() const { return m_frames; }
    int32_t GetSampleRate() const { return m_sampleRate; }
    int32_t GetChannelCount() const { return m_channels; }

    int32_t GetCueMarkerCount() const { return m_cueMarkerCount; }
    int32_t GetCueMarker(int32_t index) const { return m_cueMarkers[index]; }

    // The rising zero crossing of the first channel nearest to the frame.
    int32_t FindNearestZeroCrossing(int32_t frame) const;
    // Level envelope of the frames start ... end, one value per step; returns the frames per
    // step used (steps are widened so that the envelope fits envelopeCapacity values).
    int32_t ComputeLevelEnvelope(int32_t startFrame, int32_t endFrame, float* envelope, int32_t& peakStep,
                                 float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                 int32_t holdMs, int32_t envelopeCapacity = kLevelEnvelopeSteps) const;
    // The frames, rate and cue markers as slice detection reads them.
    SSliceSource GetSliceSource() const;

private:
    CWaveTableManager* m_manager;
    std::vector<float> m_samples;
    int32_t m_frames;
    int32_t m_sampleRate = 44100;
    int32_t m_channels = 1;
    int32_t m_cueMarkerCount = 0;
    int32_t m_cueMarkers[64] = {};
};

// Slice positions of a sample (DetectSlicePoints over its frames and cue markers).
void DetectSlicePoints(const CSampleData& sample, int32_t startFrame, int32_t endFrame, int32_t mode,
                       int32_t sensitivity, float tempo, float sliceLength, std::vector<int32_t>& slices);
