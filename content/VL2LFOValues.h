// The values the voice LFO and the global LFO of a second-generation preset store: the same list
// in both, but for the two trigger keys near its end.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

struct SVL2LFOValues
{
    static constexpr int kStepCount = 32;
    static constexpr int kParameterCount = 91;
    // Shapes of "wt": 0 to 3 plain shapes, 4 and 5 step shapes, 6 the two waveforms.
    static constexpr int kFirstStepShape = 4;
    static constexpr int kLastStepShape = 5;

    CParameter wt, md;
    CModulateableParameter fq, vl, dc, ph, nv, nc;
    CParameter sm, bm, b3, ns, ls;
    CParameter stepValue[kStepCount], stepSlope[kStepCount];
    CModulateableParameter dt, at, as, rt, rs, fl;
    CParameter trigger1, trigger2;
    CModulateableParameter n1, wi, bd, sh;
    CWaveformParameter w1, w2;

    // Registers the list with the two trigger keys in their place.
    void Register(CChunkInstance* node, const char* trigger1Key, const char* trigger2Key);
    // Whether a per-layer LFO can take these values over (the other shapes need a sequencer).
    bool ConvertsToLFO() const
    {
        const int shape = wt.GetPendingIntValue();
        return shape != kFirstStepShape && shape != kLastStepShape;
    }
};
