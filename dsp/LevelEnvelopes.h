// Level measurement of recorded audio: level envelopes with peak and hold, slice points
// (cue markers, equal slices, transients), flatness of envelopes, strided RMS and the
// normalisation of decibel spectra.
#pragma once
#include <cstdint>
#include <vector>

// Steps of the envelope buffer that the sample tools share: 65.536 s at 1 ms per step.
constexpr int32_t kLevelEnvelopeSteps = 65536;
// The shared envelope buffer of the sample tools (one per thread, kLevelEnvelopeSteps values).
float* GetSharedLevelEnvelopeBuffer();

// Envelope of interleaved frames (1 or 2 channels): one value per step of stepMs, the mean of
// the last four follower values. A range with more steps than envelopeCapacity is measured
// with proportionally longer steps, so the whole range is covered and nothing is written past
// the buffer. Returns the frames per step used (0 when nothing was measured).
int32_t ComputeFramesLevelEnvelope(const float* frames, int32_t frameCount, int32_t channels, int32_t sampleRate,
                                   int32_t startFrame, int32_t endFrame, float* envelope, int32_t envelopeCapacity,
                                   int32_t& peakStep, float& peakLevel, int32_t stepMs, int32_t attackMs,
                                   int32_t releaseMs, int32_t holdMs);

// What slice detection reads of a sample: its interleaved frames, rate and cue markers.
struct SSliceSource
{
    const float* frames = nullptr;
    int32_t frameCount = 0;
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    const int32_t* cueMarkers = nullptr;
    int32_t cueMarkerCount = 0;
};

// Appends slice positions: mode 0 cue markers, mode 2 equal slices snapped to the rising zero
// crossings of the first channel, any other mode transients (sensitivity 0 ... 4).
void DetectSlicePoints(const SSliceSource& sample, int32_t startFrame, int32_t endFrame, int32_t mode,
                       int32_t sensitivity, float tempo, float sliceLength, std::vector<int32_t>& slices);

// Whether the values on one side of values[index] stay within the relative tolerance.
bool IsFlatAround(const float* values, int32_t count, int32_t index, int32_t window, int32_t direction,
                  float tolerance);

float ComputeRmsStrided(const float* samples, int32_t count, int32_t stride);
// Shifts every array so that the largest value over all of them (at least -120) becomes
// ceiling; the last length mod 4 values of each array are left as they are.
void NormaliseDecibelArrays(float* const* arrays, int32_t arrayCount, int32_t length, float ceiling);
