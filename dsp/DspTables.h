// Process-wide lookup tables that do not depend on the sample rate: parameter
// curves (128 values then 128 slopes), curve sets, pitch ratios, interpolation
// kernels, crossfade pairs and waveshaper functions. Built once by
// BuildStaticTables before the first synth instance; read-only afterwards.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// Curve tables: v[0..127] then s[0..127]; read as v[p >> 7] + (p & 127) * s[p >> 7].
extern float LinearCurve[256];
extern float BipolarCurve[256];
extern float ExpFromZeroCurve[256];
extern float FadeCurve[256];
extern float LfoRateCurve[256];
extern float RateFactorCurve[256];
extern float GainCurve[256];
extern float ExpOneToFourCurve[256];
extern float ExpOneToTwoCurve[256];
extern float ExpOneToHundredCurve[256];
extern float MillisecondCurve[256];
extern float GrainCountCurve[256];
extern float SampleHoldCurve[256];
extern float BitLevelCurve[256];
extern float WideBitLevelCurve[256];
extern float FallingBitLevelCurve[256];
extern float DecimationCutoffCurve[256];
extern float DecimationCutoffCurve2[256]; // tan(g / 2), no slopes
extern float DecimationCutoffCurve3[256]; // tan(g / 3), no slopes
extern float DecimationCutoffCurve4[256]; // tan(g / 4), no slopes
extern float EqualPowerCurve[256];
extern float SqrtCurve[256];
// 256 value slots then 256 slopes; read as v[p >> 6] + (p & 63) * s[p >> 6].
extern float WideRateCurve[512];
// The LFO's free rate in Hz at an internal value (clamped to 0..16256): the wide rate curve read
// with half of its slopes, as the LFO runs it.
float WideRateLfoHz(int32_t v);
// Output steps per unit of the multi-stage envelope: 2 .. 24, geometric.
extern float QuantizeStepsCurve[256];

// Curves for the import of earlier-generation presets (BuildImportCurves).
extern float ImportCurve1[256];
extern float ImportCurve2[256];
extern float ImportCurve3[256];
extern float ImportLevelCurve[256];
extern float ImportLevelCurve2[256];

extern int16_t PrimeAtMostTable[8192];
extern float SyncMultipliers[16];
extern float SyncDivisors[16];
extern double SyncModeMultipliers[3];
extern double SyncModeDivisors[3];
extern float SemitoneRatioTable[256]; // index 128 = ratio 1
extern float CentRatioTable[256];
extern float FineRatioTable[256];     // steps of 1/128 semitone
extern float SubCentRatioTable[32];   // 1/16 cent up (0..15), then down (16..31)
extern float LinearXfadePairs[512];   // pairs
extern float HannXfadePairs[512];     // pairs
extern float SincTable8[256 * 8];     // 256 phases of 8 taps

constexpr int kCurveSetPoints = 1026;  // 1025 points and a guard
constexpr int kShapeSetPoints = 2050;  // 2049 points and a guard
extern float* CrossfadePairTables[3];  // 1026 pairs each
extern float* PhaseShapeCurves[3];     // 2049 points each, 0 .. 65536
extern float* WindowShapeTables[5];    // 2049 points each, shapes 9 .. 13
extern float* EnvelopeCurveSet[9];
extern float* ModulationCurveSet[17];  // curve 8 is linear
extern float* ShapeCurveSetA[9];
extern float* ShapeCurveSetB[9];
extern float* ShaperTables[5];         // 2049 pairs each, input -4 .. 4

// The 17 modulation response curves under the name the parameter model uses.
inline float* (&ModulationCurveTables)[17] = ModulationCurveSet;

// Builds every table above except the import curves. When crossfadeCurves is
// given, the four sample crossfade curves are appended to it.
void BuildStaticTables(std::vector<std::unique_ptr<float[]>>* crossfadeCurves = nullptr);
void BuildImportCurves();
// Appends the linear, exponential, equal-power and square-root crossfade curves
// (2050 floats each: fade in, then fade out).
void BuildSampleCrossfadeCurves(std::vector<std::unique_ptr<float[]>>& crossfadeCurves);
void BuildEnvelopeCurveSet();
void BuildModulationCurveSet();
void BuildShapeCurveSets();
void BuildPitchRatioTables();
void BuildSincTables();
void BuildShaperTables();
