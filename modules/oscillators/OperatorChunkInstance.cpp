/*
 * Ties the operator node's parameters to a table of indexes and short keys, and enters the
 * creators of the node and of its voice module under one chunk type. Construction registers the
 * table first and then names the ports that refer to its members.
 */
#include "modules/oscillators/OperatorChunkInstance.h"

#include <cstdlib>
#include <cstring>

#include "engine/VoiceModules.h"
#include "modules/oscillators/Operator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterTable.h"

COperatorChunkInstance::COperatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                               const char* key, const char* name, const char* shortName,
                                               int layerIndex)
    : CChunkInstance(description, CT_OPERATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, 1,
                     0, nullptr),
      CSynthModule(this)
{
    // A virtual call inside a constructor runs this class's own function, even when a derived
    // class overrides it.
    RegisterParameters();
    SetSpecialIndexes(-1, -1, kInterface);
}

using Self = COperatorChunkInstance;
// Rows stand in the order of the enum, which the static_assert below checks. A new parameter needs
// an enum entry, a member and a row at the same place.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kInput1, "in1", 1, 0, 0),
    PortRow<&Self::m_in2>(kInput2, "in2", 1, 0, 1),
    PortRow<&Self::m_out>(kOutput, "out", 1, 1, 0),
    Row<&Self::m_tp>(kType, "tp"),
    Row<&Self::m_of>(kOffset1, "of"),
    Row<&Self::m_ui>(kInterface, "ui"),
    Row<&Self::m_ot>(kUnused, "ot"),
    Row<&Self::m_1v>(kScale1, "1v"),
    Row<&Self::m_o2>(kOffset2, "o2"),
    Row<&Self::m_2v>(kScale2, "2v"),
};

void COperatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // If the table is not registered, positions and ports stay unset too.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Input 1");
    SetInputPort(1, &m_in2, nullptr, "Input 2");
    SetOutputPort(0, &m_out, "Op Out");
}

void RegisterOperatorCreators()
{
    SetChunkInstanceCreator(CT_OPERATOR, MakeNodeWithoutTable<COperatorChunkInstance>);
    SetVoiceModuleCreator(CT_OPERATOR, CreateOperatorModule);
}
