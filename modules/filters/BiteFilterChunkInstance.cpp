#include "modules/filters/BiteFilterChunkInstance.h"

CBiteFilterChunkInstance::CBiteFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                   const char* key, const char* name, const char* shortName,
                                                   int layerIndex)
    : CBaseFilterChunkInstance(description, CT_BITE_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_am.SetIntValue(0);
    RegisterParameters();
    SetSpecialIndexes(kGain, kVintageAmount, kInterface);
}

void CBiteFilterChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseFilterChunkInstance::RegisterParameters();
    m_registeredParameters = 0;
    AddParameter(&m_ft, "ft");
    AddParameter(&m_bo, "bo");
    AddParameter(&m_ac, "ac");
    AddParameter(&m_am, "am");
    AddParameter(&m_va, "va");
    AddParameter(&m_vp, "vp");
    m_registeredParameters = GetParameterCount();
}

bool CBiteFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!CBaseFilterChunkInstance::CopyFrom(other))
        return false;
    if (CopyLegacyModel(other, m_ac, m_bo, m_am))
        return true;
    if (other->GetChunkType() == GetChunkType())
        return true;
    // Another filter kind: its type survives when it is low- or high-pass, else low-pass.
    const CParameter* ft = other->FindParameter("ft");
    const int s = ft ? (ft->GetPendingValue() >> 7) : 0;
    m_ft.SetPendingValue((s >= 0 && s <= 1 ? s : 0) * 128);
    return true;
}
