/*
 * Recognises the two older LFO kinds and moves their pending values to the node taking over, with
 * the trigger flag recoded by source kind.
 */
#include "content/VL2LFOTakeOver.h"

namespace vl2
{
bool IsTakeOverSource(const CChunkInstance* node)
{
    return node && (node->GetChunkType() == CT_VOICE_LFO || node->GetChunkType() == CT_SYNTH_LFO);
}

int TakeOverTrigger(CChunkInstance* source)
{
    const bool voice = source->GetChunkType() == CT_VOICE_LFO;
    const CParameter* flag = source->FindParameter(voice ? "rf" : "trig");
    // A missing flag counts as not set, so a voice LFO without "rf" gives 2.
    const bool set = flag && flag->GetPendingValue() != 0;
    return voice ? (set ? 3 : 2) : (set ? 1 : 0);
}

void CopyPendingValues(CChunkInstance* from, CChunkInstance* to, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
    {
        const CParameter* theirs = from->FindParameter(key);
        CParameter* mine = to->FindParameter(key);
        if (theirs && mine)
            mine->SetPendingValue(theirs->GetPendingValue());
    }
}
}  // namespace vl2
