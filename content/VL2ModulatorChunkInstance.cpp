#include "content/VL2ModulatorChunkInstance.h"

#include <utility>

CVL2ModulatorChunkInstance::CVL2ModulatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CChunkInstance(description, CT_MODULATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, -1, -1,
                     0, nullptr)
{
    RegisterParameters();
}

CVL2ModulatorChunkInstance::~CVL2ModulatorChunkInstance() = default;

void CVL2ModulatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_wt, "wt");
    AddWaveformParameter(&m_wf, "wf", &m_wt);
    AddParameter(&m_pb, "pb");
    AddParameter(&m_pt, "pt");
    AddParameter(&m_rf, "rf");
    AddParameter(&m_hn, "hn");
    for (auto [p, key] : {std::pair<CParameter*, const char*>{&m_vl, "vl"}, {&m_ct, "ct"}, {&m_ft, "ft"}, {&m_ph, "ph"},
                          {&m_tn, "tn"}, {&m_dc, "dc"}, {&m_dr, "dr"}, {&m_ds, "ds"}, {&m_al, "al"}, {&m_fs, "fs"},
                          {&m_fo, "fo"}, {&m_pq, "pq"}})
        AddParameter(p, key);
    m_registeredParameters = GetParameterCount();
}
