#include "samples/SampleData.h"
#include "dsp/LevelEnvelopes.h"
#include "dsp/SampleAnalysis.h"

CSampleData::CSampleData(CWaveTableManager* manager, int32_t frames)
    : CResourceObject(manager, nullptr, 0), m_manager(manager),
      m_samples(static_cast<size_t>(frames > 0 ? frames : 0) + 64, 0.0f),
      m_frames(frames > 0 ? frames : 0)
{
}

int32_t CSampleData::FindNearestZeroCrossing(int32_t frame) const
{
    return FindNearestRisingCrossing(m_samples.data(), m_frames, m_channels, frame);
}

int32_t CSampleData::ComputeLevelEnvelope(int32_t startFrame, int32_t endFrame, float* envelope, int32_t& peakStep,
                                          float& peakLevel, int32_t stepMs, int32_t attackMs, int32_t releaseMs,
                                          int32_t holdMs, int32_t envelopeCapacity) const
{
    return ComputeFramesLevelEnvelope(m_samples.data(), m_frames, m_channels, m_sampleRate, startFrame, endFrame,
                                      envelope, envelopeCapacity, peakStep, peakLevel, stepMs, attackMs, releaseMs,
                                      holdMs);
}

SSliceSource CSampleData::GetSliceSource() const
{
    SSliceSource source;
    source.frames = m_samples.data();
    source.frameCount = m_frames;
    source.channels = m_channels;
    source.sampleRate = m_sampleRate;
    source.cueMarkers = m_cueMarkers;
    source.cueMarkerCount = m_cueMarkerCount;
    return source;
}

void DetectSlicePoints(const CSampleData& sample, int32_t startFrame, int32_t endFrame, int32_t mode,
                       int32_t sensitivity, float tempo, float sliceLength, std::vector<int32_t>& slices)
{
    DetectSlicePoints(sample.GetSliceSource(), startFrame, endFrame, mode, sensitivity, tempo, sliceLength, slices);
}
