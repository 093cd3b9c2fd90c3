// What the per-layer LFO and the sequencer share when they take over a voice or global LFO.
#pragma once
#include <initializer_list>

#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"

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
