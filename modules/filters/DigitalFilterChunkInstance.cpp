#include "modules/filters/DigitalFilterChunkInstance.h"

#include "dsp/ParameterScale.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"

CDigitalFilterChunkInstance::CDigitalFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                         const char* key, const char* name, const char* shortName,
                                                         int layerIndex)
    : CBaseFilterChunkInstance(description, CT_DIGITAL_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_fs.SetIntValue(1);
    m_ts.SetIntValue(kParameterFullScale);
    RegisterParameters();
}

using Self = CDigitalFilterChunkInstance;
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, Self>(kType),
    Row<&Self::m_ft>(kType, "ft"),
    Row<&Self::m_c2>(kCutoff2, "c2"),
    Row<&Self::m_fm>(kBalance, "fm"),
    Row<&Self::m_fp>(kRouting, "fp"),
    Row<&Self::m_t1>(kMorph, "t1"),
    Row<&Self::m_t2>(kMorph2, "t2"),
    Row<&Self::m_at>(kAttack, "at"),
    Row<&Self::m_de>(kDecay, "de"),
    Row<&Self::m_ts>(kThreshold, "ts"),
    Row<&Self::m_bo>(kCompensation, "bo"),
    Row<&Self::m_pf>(kStoredF, "pf"),
    Row<&Self::m_pr>(kStoredR, "pr"),
    Row<&Self::m_pd>(kStoredD, "pd"),
    Row<&Self::m_pm>(kStoredM, "pm"),
};

void CDigitalFilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CDigitalFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    const bool copied = CBaseFilterChunkInstance::CopyFrom(other);
    if (!copied || other->GetMetadataGeneration() != kSecondGeneration)
        return copied;
    RecordParameterRenames(FindSecondGenerationImporter(other), other, this, {"c2", "fm", "fp", "t1", "t2"});
    for (CParameter* p : {&m_bo, &m_at, &m_de, &m_ts})
        if (const CParameter* from = other->FindParameter(p->GetId()))
            p->SetPendingValue(from->GetPendingValue());
    for (CParameter* p : {&m_pf, &m_pr, &m_pd, &m_pm})
        p->SetPendingValue(0);
    return true;
}
