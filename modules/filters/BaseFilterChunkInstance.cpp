#include "modules/filters/BaseFilterChunkInstance.h"

#include "presettree/ChunkFactory.h"

CBaseFilterChunkInstance::CBaseFilterChunkInstance(CParameterChunk* description, int chunkType,
                                                   CContainerChunkInstance* parent, const char* key, const char* name,
                                                   const char* shortName, int layerIndex)
    : CChunkInstance(description, chunkType, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, 1, 0,
                     nullptr),
      CSynthModule(this)
{
    SetSpecialIndexes(9, -1, 13);
}

void CBaseFilterChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_name, "name");
    AddParameter(&m_px, "px");
    AddParameter(&m_py, "py");
    AddPortParameter(&m_in1, "in1", 1, 0, 0, this);
    AddPortParameter(&m_out, "out", 1, 1, 0, this);
    AddVintageParameter(&m_cf, "cf", 70, 0.125f);
    AddVintageParameter(&m_re, "re", 70, 0.125f);
    AddParameter(&m_fs, "fs");
    AddParameter(&m_gn, "gn");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_pg, "pg");
    AddParameter(&m_ks, "ks");
    AddParameter(&m_ui, "ui");
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Audio In");
    SetOutputPort(0, &m_out, "Filter Out");
    m_registeredParameters = GetParameterCount();
}

int CBaseFilterChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    AddMainParameter("Freq", 6, nullptr);
    AddMainParameter("Reso", 7, nullptr);
    AddMainParameter("Pregain", 11, nullptr);
    AddMainParameter("Drive", 10, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

CStateVariableFilterChunkInstance::CStateVariableFilterChunkInstance(CParameterChunk* description,
                                                                     CContainerChunkInstance* parent, const char* key,
                                                                     const char* name, const char* shortName,
                                                                     int layerIndex)
    : CBaseFilterChunkInstance(description, CT_STATE_VARIABLE_FILTER, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
    SetSpecialIndexes(9, 19, 13);
}

void CStateVariableFilterChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseFilterChunkInstance::RegisterParameters();
    AddParameter(&m_ft, "ft");
    AddParameter(&m_t1, "t1");
    AddParameter(&m_bo, "bo");
    AddParameter(&m_ac, "ac");
    AddParameter(&m_am, "am");
    AddParameter(&m_va, "va");
    AddParameter(&m_vp, "vp");
    m_registeredParameters = GetParameterCount();
}

namespace
{
CChunkInstance* MakeStateVariableFilter(CParameterChunk* d, CContainerChunkInstance* parent, const char* key,
                                        const char* name, const char* shortName, int layerIndex, int, const float*)
{
    return new CStateVariableFilterChunkInstance(d, parent, key, name, shortName, layerIndex);
}
}  // namespace

void RegisterFilterCreators() { SetChunkInstanceCreator(CT_STATE_VARIABLE_FILTER, MakeStateVariableFilter); }
