// Analysis of recorded audio: rising zero crossings, one cycle between crossings, and period
// detection by average magnitude difference after a band-pass around the expected pitch.
#pragma once
#include <cstdint>
#include <memory>

// Rising crossing at frame k: s(k) < 0 and s(k+1) > 0 on the first channel (element k * stride).
// The arrays must be readable one frame past the last frame examined.
int32_t FindNearestRisingCrossing(const float* samples, int32_t frameCount, int32_t stride, int32_t frame);
float FindNearestRisingCrossingFraction(const float* samples, int32_t frameCount, int32_t stride, int32_t frame);
int32_t FindNextRisingCrossing(const float* samples, int32_t frameCount, int32_t stride, int32_t frame);
int32_t FindPreviousRisingCrossing(const float* samples, int32_t frameCount, int32_t stride, int32_t frame);
// Crossings of three negative then two positive samples, at least minimumDistance apart; maximum
// is in/out (capacity of positions in, number found out).
void FindRisingCrossingList(const float* samples, int32_t count, int32_t* positions, int32_t& maximum,
                            int32_t minimumDistance, uint8_t forward);
bool FindCycleBetweenCrossings(const float* samples, int32_t count, int32_t minimumLength, float& start,
                               float& length);

// First channel filtered by a 4th-order Butterworth high-pass at 0.707 f then low-pass at 1.414 f.
std::unique_ptr<float[]> BandPassAroundFrequency(const float* samples, int32_t frameCount, int32_t stride,
                                                 int32_t sampleRate, float frequency);
// Lag with the smallest average magnitude difference at a position; 0 when none averages below 1000.
int32_t FindPeriodByAmdf(const float* samples, int32_t count, int32_t position, int32_t minimumLag,
                         int32_t maximumLag);
