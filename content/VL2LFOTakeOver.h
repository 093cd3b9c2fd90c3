// What the per-layer LFO and the sequencer share: the part of their lists from the noise value
// to the trigger, and taking over a voice or global LFO.
#pragma once
#include <initializer_list>

#include "content/VL2NodeKeys.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterTable.h"

// Noise, smoothing and blend values, delay, fade in and fade out, and the trigger: the same keys
// in the same order in both nodes.
struct SVL2LFOCore
{
    // Positions counted from the node's noise value.
    enum
    {
        kNv = 0, kNc, kSm, kBm, kB3, kDt, kAt, kAs, kRt, kRs, kFl, kTr,
        kParameterCount
    };

    CModulateableParameter nv, nc;
    CParameter sm, bm, b3;
    CVintageParameter dt, at;
    CModulateableParameter as;
    CVintageParameter rt;
    CModulateableParameter rs;
    CVintageParameter fl;
    CParameter tr;
};

inline constexpr SParameterRow<SVL2LFOCore> kVL2LFOCoreRows[] = {
    Row<&SVL2LFOCore::nv>(SVL2LFOCore::kNv, "nv"),
    Row<&SVL2LFOCore::nc>(SVL2LFOCore::kNc, "nc"),
    Row<&SVL2LFOCore::sm>(SVL2LFOCore::kSm, "sm"),
    Row<&SVL2LFOCore::bm>(SVL2LFOCore::kBm, "bm"),
    Row<&SVL2LFOCore::b3>(SVL2LFOCore::kB3, "b3"),
    // Delay, fade in and fade out: times and level vintage, slopes plain modulateable.
    VintageRow<&SVL2LFOCore::dt>(SVL2LFOCore::kDt, "dt", vl2::kVintageKind, vl2::kVintageAmount),
    VintageRow<&SVL2LFOCore::at>(SVL2LFOCore::kAt, "at", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&SVL2LFOCore::as>(SVL2LFOCore::kAs, "as"),
    VintageRow<&SVL2LFOCore::rt>(SVL2LFOCore::kRt, "rt", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&SVL2LFOCore::rs>(SVL2LFOCore::kRs, "rs"),
    VintageRow<&SVL2LFOCore::fl>(SVL2LFOCore::kFl, "fl", vl2::kVintageKind, vl2::kVintageAmount),
    Row<&SVL2LFOCore::tr>(SVL2LFOCore::kTr, "tr"),
};
static_assert(ParameterRowsInOrder(kVL2LFOCoreRows, SVL2LFOCore::kParameterCount));

// Whether a node's positions of the core follow the block's order from its noise value.
template <class Node>
constexpr bool VL2LFOCoreInPlace()
{
    using C = SVL2LFOCore;
    const int n = Node::kNv;
    return int(Node::kNc) == n + C::kNc && int(Node::kSm) == n + C::kSm && int(Node::kBm) == n + C::kBm &&
           int(Node::kB3) == n + C::kB3 && int(Node::kDt) == n + C::kDt && int(Node::kAt) == n + C::kAt &&
           int(Node::kAs) == n + C::kAs && int(Node::kRt) == n + C::kRt && int(Node::kRs) == n + C::kRs &&
           int(Node::kFl) == n + C::kFl && int(Node::kTr) == n + C::kTr;
}

namespace vl2
{
// Whether the node is a voice or global LFO whose values a layer LFO or sequencer takes over.
bool IsTakeOverSource(const CChunkInstance* node);
// The trigger step of the taking node: a voice LFO's free-running flag gives 3 or 2, a global
// LFO's trigger flag 1 or 0.
int TakeOverTrigger(CChunkInstance* source);
// Each key's pending value from the source, where both nodes hold the key.
void CopyPendingValues(CChunkInstance* from, CChunkInstance* to, std::initializer_list<const char*> keys);
}  // namespace vl2
