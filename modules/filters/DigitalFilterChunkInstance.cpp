#include "modules/filters/DigitalFilterChunkInstance.h"

#include "dsp/ParameterScale.h"
#include "presettree/EarlierGenerationImport.h"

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

void CDigitalFilterChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseFilterChunkInstance::RegisterParameters();
    m_registeredParameters = 0;
    AddParameter(&m_ft, "ft");
    AddParameter(&m_c2, "c2");
    AddParameter(&m_fm, "fm");
    AddParameter(&m_fp, "fp");
    AddParameter(&m_t1, "t1");
    AddParameter(&m_t2, "t2");
    AddParameter(&m_at, "at");
    AddParameter(&m_de, "de");
    AddParameter(&m_ts, "ts");
    AddParameter(&m_bo, "bo");
    AddParameter(&m_pf, "pf");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_pd, "pd");
    AddParameter(&m_pm, "pm");
    m_registeredParameters = GetParameterCount();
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
