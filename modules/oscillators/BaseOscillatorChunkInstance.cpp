#include "modules/oscillators/BaseOscillatorChunkInstance.h"

#include <cstdlib>

CBaseOscillatorChunkInstance::CBaseOscillatorChunkInstance(CParameterChunk* description, int chunkType,
                                                           CContainerChunkInstance* parent, const char* key,
                                                           const char* name, const char* shortName, int layerIndex)
    : CContainerChunkInstance(description, chunkType, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0,
                              1, 0, nullptr),
      CSynthModule(this)
{
    SetSpecialIndexes(15, -1, 22);
    // "ob1" gives 101: the number after the two-letter prefix.
    const char* k = CContainerChunkInstance::GetKey();
    m_nodeNumber = 100 + ((k[0] && k[1]) ? std::atoi(k + 2) : 0);
}

void CBaseOscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_name, "name");
    AddParameter(&m_px, "px");
    AddParameter(&m_py, "py");
    AddPortParameter(&m_in1, "in1", 1, 0, 0, this);
    AddParameter(&m_fo, "fo");
    AddPortParameter(&m_in2, "in2", 1, 0, 1, this);
    AddParameter(&m_vt, "vt");
    AddPortParameter(&m_out, "out", 1, 1, 0, this);
    AddParameter(&m_pb, "pb");
    AddParameter(&m_pt, "pt");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_ds, "ds");
    AddParameter(&m_ct, "ct");
    AddVintageParameter(&m_ft, "ft", 68, 0.25f);
    AddVintageParameter(&m_vl, "vl", 68, 0.25f);
    AddParameter(&m_rf, "rf");
    AddParameter(&m_sn, "sn");
    AddParameter(&m_pq, "pq");
    AddParameter(&m_oc, "oc");
    AddParameter(&m_sm, "sm");
    AddParameter(&m_st, "st");
    AddParameter(&m_ui, "ui");
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, &m_fo, "FM Input");
    SetInputPort(1, &m_in2, &m_vt, "AM Input");
    SetOutputPort(0, &m_out, "Osc Out");
    m_registeredParameters = GetParameterCount();
}
