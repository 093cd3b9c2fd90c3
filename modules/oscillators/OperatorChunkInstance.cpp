#include "modules/oscillators/OperatorChunkInstance.h"

#include <cstdlib>
#include <cstring>

#include "engine/VoiceModules.h"
#include "modules/oscillators/Operator.h"
#include "presettree/ChunkFactory.h"

COperatorChunkInstance::COperatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                               const char* key, const char* name, const char* shortName,
                                               int layerIndex)
    : CChunkInstance(description, CT_OPERATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, 1,
                     0, nullptr),
      CSynthModule(this)
{
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
}

void COperatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_bp, "bp");
    AddParameter(&m_name, "name");
    AddParameter(&m_px, "px");
    AddParameter(&m_py, "py");
    AddPortParameter(&m_in1, "in1", 1, 0, 0, this);
    AddPortParameter(&m_in2, "in2", 1, 0, 1, this);
    AddPortParameter(&m_out, "out", 1, 1, 0, this);
    AddParameter(&m_tp, "tp");
    AddParameter(&m_of, "of");
    AddParameter(&m_ui, "ui");
    AddParameter(&m_ot, "ot");
    AddParameter(&m_1v, "1v");
    AddParameter(&m_o2, "o2");
    AddParameter(&m_2v, "2v");
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Input 1");
    SetInputPort(1, &m_in2, nullptr, "Input 2");
    SetOutputPort(0, &m_out, "Op Out");
    m_registeredParameters = GetParameterCount();
}

void RegisterOperatorCreators()
{
    SetChunkInstanceCreator(CT_OPERATOR, MakeNodeWithoutTable<COperatorChunkInstance>);
    SetVoiceModuleCreator(CT_OPERATOR, CreateOperatorModule);
}
