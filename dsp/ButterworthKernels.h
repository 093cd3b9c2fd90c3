// Stereo block kernels of a steep Butterworth low-pass or high-pass (1 to 4 sections) with a
// cutoff gliding across the block; used by the four-band equaliser's outer bands.
#pragma once
#include <cstdint>

// Cutoff positions index a tangent table tan(pi f / rate) in 1/64 semitone (0 ... 8190; the
// table holds at least 8192 entries). offsets: one anti-denormal value per group of four frames.
// State vectors hold four elements each (one per section), in the order L s1, R s1, L s2, R s2,
// L s3, R s3. Only whole groups of four frames are processed.
void ProcessLowpassCascadeStereo(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 const float* offsets, uint32_t count, int32_t sectionCount, float startPosition,
                                 float endPosition, const float* table, float* leftS1, float* rightS1,
                                 float* leftS2, float* rightS2, float* leftS3, float* rightS3);

void ProcessHighpassCascadeStereo(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                  const float* offsets, uint32_t count, int32_t sectionCount, float startPosition,
                                  float endPosition, const float* table, double* leftS1, double* rightS1,
                                  double* leftS2, double* rightS2, double* leftS3, double* rightS3);

// Prewarped cutoff read from the tangent table at a (clamped) position.
float LookupCutoffTangent(const float* table, float position);
