// Pieces shared by the effects' frame loops: the two-section tone filter, the placement of two
// delayed signals by width and pan, the 10 Hz DC blocker after a drive stage and the drive-curve
// reads. Everything here is computed once per block except the inline per-frame steps.
#pragma once
#include <cstdint>

#include "dsp/PreDividedTables.h"
#include "presettree/ModulateableParameter.h"

struct SToneFilterParameters;

// Direct-form-II first-order sections: a low section (shelf or high-pass) then a high section
// (shelf or low-pass).
struct SToneFilterCoefficients
{
    float lowPole = 0.0f;   // O
    float lowC = 1.0f;      // c
    float lowB = 0.0f;      // b
    float highPole = 0.0f;  // P
    float highA = 1.0f;     // a
    float highD = 0.0f;     // d
};

// Tangents are read from the instance's unshifted cutoff tangent table at clamp(index, 0, 8190);
// gains are shelf gains above unity (table gain - 1); a NaN index reads entry 0.
SToneFilterCoefficients ComputeToneFilter(const float* tangentTable, float lowIndex, float lowGain, bool lowShelf,
                                          float highIndex, float highGain, bool highShelf);

// The group's settings for this block: cutoff indexes already moved by the rate-table offset.
struct SToneFilterSettings
{
    float lowIndex, lowGain, highIndex, highGain;
    bool lowShelf, highShelf;
};
SToneFilterSettings ReadToneFilter(SToneFilterParameters& group, SourceValueTable sources, float rateTableOffset);

// One frame of one side; z is the anti-denormal noise of the frame, added to both section states.
inline float RunToneFilter(const SToneFilterCoefficients& k, float x, float z, float& s1, float& s2)
{
    const float w1 = x + k.lowPole * s1 + z;
    const float y1 = k.lowC * w1 + k.lowB * s1;
    s1 = w1;
    const float w2 = y1 + k.highPole * s2 + z;
    const float y = k.highA * w2 + k.highD * s2;
    s2 = w2;
    return y;
}

// Gains of the left and right delayed signals into the two outputs.
struct SPlacementGains
{
    float leftToLeft, leftToRight, rightToLeft, rightToRight;
};
SPlacementGains PlaceByWidthAndPan(float wet, float width, float pan);

// The 10 Hz DC blocker at an internal rate: out = e (w - s), w = x + f s (+ noise).
struct SDcBlocker
{
    float e = 1.0f;
    float f = 1.0f;
};
SDcBlocker ComputeDcBlocker(int32_t rate);

inline float RunDcBlocker(const SDcBlocker& k, float x, float z, float& s)
{
    const float w = x + k.f * s + z;
    const float y = k.e * (w - s);
    s = w;
    return y;
}

// Drive-curve reads at a curve position formed in single precision (limited before it becomes an
// integer; NaN reads at the centre).
template <class Weights>
inline float ReadDriveCurveAt(const float* table, float position)
{
    return ReadPreDivided<Weights>(table, LimitTablePosition(position, kCurveTableLastPosition, kCurveTableCentre));
}

// The cutoff-index table: 1 + 8190 k / 127 over the 128 steps, with slopes.
const float* CutoffIndexTable();

// Note-value delays and LFO rates: beats per cycle multipliers (16 entries) and variants (3).
extern const double kSyncBeatMultipliers[16];
extern const double kSyncVariants[3];

class IRenderContext;
class CChunkInstance;
// The modulation values of the node's layer (null without an instance).
SourceValueTable GetEffectSources(IRenderContext* context, CChunkInstance* node);

// A gain that moves linearly across a block from the previous block's value (negative: none yet,
// start at the target) to the target.
struct SGainRamp
{
    float value;
    float step;
};
inline SGainRamp MakeGainRamp(float previous, float target, float inverseFrames)
{
    const float start = previous < 0.0f ? target : previous;
    return {start, (target - start) * inverseFrames};
}

class CContainerChunkInstance;
class CDriveCurveChunkInstance;
// Creates the "cv" drive-curve child of an effect node from the current set and appends it; the
// caller keeps the returned reference.
CDriveCurveChunkInstance* AddDriveCurveChild(CContainerChunkInstance* parent);
