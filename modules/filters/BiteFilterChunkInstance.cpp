/*
 * Defines the bite filter node's parameter table and its import from other nodes. Registration
 * appends the kind's rows to the shared base rows, and CopyFrom adapts the type selection after
 * the base class has copied what it shares.
 */
#include "modules/filters/BiteFilterChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "presettree/ParameterTable.h"
CBiteFilterChunkInstance::CBiteFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex)
    : CBaseFilterChunkInstance(description, CT_BITE_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_am.SetIntValue(0);
    RegisterParameters();
    // Marks gain, vintage amount and interface by index, once the parameters are registered.
    SetSpecialIndexes(kGain, kVintageAmount, kInterface);
}

using Self = CBiteFilterChunkInstance;
// Rows must follow the enum's order, with the base row covering everything before kType; the
// assertion in RegisterParameters stops the build otherwise.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_bo>(kStoredBoost, "bo"),
    Row<&Self::m_ac>(kCharacter, "ac"),
    Row<&Self::m_am>(kMode, "am"),
    Row<&Self::m_va>(kVintageAmount, "va"),
    Row<&Self::m_vp>(kVintagePreset, "vp"),
};

void CBiteFilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CBiteFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!CBaseFilterChunkInstance::CopyFrom(other))
        return false;
    // An earlier-generation source is finished here, so the type conversion below is for current
    // sources.
    if (CopyLegacyModel(other, m_ac, m_bo, m_am))
        return true;
    if (other->GetChunkType() == GetChunkType())
        return true;
    // Another filter kind: its type survives when it is low- or high-pass, else low-pass.
    const CParameter* ft = other->FindParameter("ft");
    // The pending value holds the step in its upper bits. Type 1 stays 1, type 2 becomes 0, and a
    // source without "ft" also gives 0.
    const int s = ft ? (ft->GetPendingValue() >> kParameterStepShift) : 0;
    m_ft.SetPendingValue(StepValue(s >= 0 && s <= 1 ? s : 0));
    return true;
}
