/*
 * Builds an effect rack node from one bypass value and five effect slots, registered from a single
 * table that ties keys to positions. The constructor fills the list through that table. The
 * destructor deals with each slot's pending effect node while the slots and the container base
 * still exist.
 */
#include "content/VL2EffectRackChunkInstance.h"
#include "presettree/ParameterTable.h"

CVL2EffectRackChunkInstance::CVL2EffectRackChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                         const char* key, const char* name, const char* shortName,
                                                         int layerIndex)
    : CContainerChunkInstance(description, CT_EFFECT_RACK, kCategoryOther, parent, key, name, shortName, layerIndex, 0,
                              -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2EffectRackChunkInstance::~CVL2EffectRackChunkInstance()
{
    // The slots' pending effect nodes go before the rack's own state.
    for (CEffectParameter& slot : m_slots)
        slot.CreatePendingEffectNode(0);
}

namespace
{
// One key per slot, in slot order; a change of kSlotCount needs a matching change here.
const char* const kSlotKeys[] = {"i1", "i2", "i3", "i4", "i5"};
}  // namespace

using Self = CVL2EffectRackChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    RepeatRow<&Self::m_slots, kEntryRows<CEffectParameter>, &KeyAt<kSlotKeys>>(kFirstSlot),
};

void CVL2EffectRackChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}
