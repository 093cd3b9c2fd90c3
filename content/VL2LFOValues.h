// The values the voice LFO and the global LFO of a second-generation preset store: the same list
// in both, but for the two trigger keys near its end.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"
#include "waves/WaveformParameter.h"

struct SVL2LFOValues
{
    static constexpr int kStepCount = 32;
    static constexpr int kParameterCount = 91;
    // Shapes of "wt": 0 to 3 plain shapes, 4 and 5 step shapes, 6 the two waveforms.
    static constexpr int kFirstStepShape = 4;
    static constexpr int kLastStepShape = 5;
    // Positions in the list, named after the keys; the two trigger keys differ by node.
    enum
    {
        kWt = 0, kMd, kFq, kVl, kDc, kPh, kNv, kNc, kSm, kBm, kB3, kNs, kLs,
        kFirstStep,  // then the value and the slope of each step
        kDt = kFirstStep + 2 * kStepCount, kAt, kAs, kRt, kRs, kFl,
        kTrigger1, kTrigger2,
        kN1, kWi, kBd, kSh, kW1, kW2,
    };

    CParameter wt, md;
    CModulateableParameter fq, vl, dc, ph, nv, nc;
    CParameter sm, bm, b3, ns, ls;
    CParameter stepValue[kStepCount], stepSlope[kStepCount];
    CModulateableParameter dt, at, as, rt, rs, fl;
    CParameter trigger1, trigger2;
    CModulateableParameter n1, wi, bd, sh;
    CWaveformParameter w1, w2;

    // Whether a per-layer LFO can take these values over (the other shapes need a sequencer).
    bool ConvertsToLFO() const
    {
        const int shape = wt.GetPendingIntValue();
        return shape != kFirstStepShape && shape != kLastStepShape;
    }
};

// "0v", "0s", "1v" ...: the step's position character, then value (array 0) or slope (1).
const char* VL2LFOStepKey(int step, int array);

// The list before the trigger keys (positions kWt .. kFl) and after them (kN1 .. kW2); each node
// enters its two trigger keys between them.
inline constexpr SParameterRow<SVL2LFOValues> kVL2LFOValuesHead[] = {
    Row<&SVL2LFOValues::wt>(SVL2LFOValues::kWt, "wt"),
    Row<&SVL2LFOValues::md>(SVL2LFOValues::kMd, "md"),
    Row<&SVL2LFOValues::fq>(SVL2LFOValues::kFq, "fq"),
    Row<&SVL2LFOValues::vl>(SVL2LFOValues::kVl, "vl"),
    Row<&SVL2LFOValues::dc>(SVL2LFOValues::kDc, "dc"),
    Row<&SVL2LFOValues::ph>(SVL2LFOValues::kPh, "ph"),
    Row<&SVL2LFOValues::nv>(SVL2LFOValues::kNv, "nv"),
    Row<&SVL2LFOValues::nc>(SVL2LFOValues::kNc, "nc"),
    Row<&SVL2LFOValues::sm>(SVL2LFOValues::kSm, "sm"),
    Row<&SVL2LFOValues::bm>(SVL2LFOValues::kBm, "bm"),
    Row<&SVL2LFOValues::b3>(SVL2LFOValues::kB3, "b3"),
    Row<&SVL2LFOValues::ns>(SVL2LFOValues::kNs, "ns"),
    Row<&SVL2LFOValues::ls>(SVL2LFOValues::kLs, "ls"),
    ParallelRow<&VL2LFOStepKey, &SVL2LFOValues::stepValue, &SVL2LFOValues::stepSlope>(SVL2LFOValues::kFirstStep),
    Row<&SVL2LFOValues::dt>(SVL2LFOValues::kDt, "dt"),
    Row<&SVL2LFOValues::at>(SVL2LFOValues::kAt, "at"),
    Row<&SVL2LFOValues::as>(SVL2LFOValues::kAs, "as"),
    Row<&SVL2LFOValues::rt>(SVL2LFOValues::kRt, "rt"),
    Row<&SVL2LFOValues::rs>(SVL2LFOValues::kRs, "rs"),
    Row<&SVL2LFOValues::fl>(SVL2LFOValues::kFl, "fl"),
};
static_assert(ParameterRowsInOrder(kVL2LFOValuesHead, SVL2LFOValues::kTrigger1));

inline constexpr SParameterRow<SVL2LFOValues> kVL2LFOValuesTail[] = {
    Row<&SVL2LFOValues::n1>(SVL2LFOValues::kN1 - SVL2LFOValues::kN1, "n1"),
    Row<&SVL2LFOValues::wi>(SVL2LFOValues::kWi - SVL2LFOValues::kN1, "wi"),
    Row<&SVL2LFOValues::bd>(SVL2LFOValues::kBd - SVL2LFOValues::kN1, "bd"),
    Row<&SVL2LFOValues::sh>(SVL2LFOValues::kSh - SVL2LFOValues::kN1, "sh"),
    // Plain keys: these waveforms take no wave type from the node.
    Row<&SVL2LFOValues::w1>(SVL2LFOValues::kW1 - SVL2LFOValues::kN1, "w1"),
    Row<&SVL2LFOValues::w2>(SVL2LFOValues::kW2 - SVL2LFOValues::kN1, "w2"),
};
static_assert(ParameterRowsInOrder(kVL2LFOValuesTail, SVL2LFOValues::kParameterCount - SVL2LFOValues::kN1));
