// Resamplers that turn a stretch of recorded audio into a fixed-size single-cycle table, and the
// stereo ring-buffer taps that build the reverb's early reflections.
#pragma once
#include <cstdint>

// One periodic cycle of n points into m points, linear interpolation. source has n + 1
// elements; element n is overwritten with element 0. n must stay below 32768.
void ResampleCycleLinear(float* source, float* destination, int32_t n, int32_t m);
// count points from the segment start ... end with a 256-phase windowed-sinc weight table of
// 8 or 16 taps (row h holds the taps' weights for sub-position h/256). Other tap counts write nothing.
void ResampleSegmentSinc(const float* source, float* destination, float start, float end, int32_t count,
                         const float* weights, int32_t taps);

// Ring taps: positions are multiples of four, masked with mask (ring length - 1); whole groups
// of four frames only.
void ReadRingTapStereo(const float* leftRing, const float* rightRing, float* leftOut, float* rightOut,
                       int32_t& leftPosition, int32_t& rightPosition, int32_t mask, int32_t count, float gain);
void AddRingTapStereo(const float* leftRing, const float* rightRing, float* leftOut, float* rightOut,
                      int32_t& leftPosition, int32_t& rightPosition, int32_t mask, int32_t count, float gain);
void ReadRingTapStereoWithOffsets(const float* leftRing, const float* rightRing, const float* offsets,
                                  float* leftOut, float* rightOut, int32_t& leftPosition, int32_t& rightPosition,
                                  int32_t mask, int32_t count, float gain);
