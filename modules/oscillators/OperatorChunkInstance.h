// The operator module's node: two input ports, one output port, the operation and the scale and
// offset of each input.
#pragma once

#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

// Declared without a body, which is enough for the static table below; the source file needs the
// full type to define the rows.
template <class Owner>
struct SParameterRow;

class COperatorChunkInstance : public CChunkInstance, public CSynthModule
{
public:
    // These values are the row positions in kParameterRows, running from 0 to 13 with a count of
    // 14. Moving an entry means moving its row as well.
    enum
    {
        kBypass = 0,
        kName,
        kPositionX,
        kPositionY,
        kInput1,
        kInput2,
        kOutput,
        kType,
        kOffset1,
        kInterface,
        kUnused,
        kScale1,
        kOffset2,
        kScale2,
        kParameterCount,
    };

    COperatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                           const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~COperatorChunkInstance() override = default;

    void RegisterParameters() override;

    // The getters hand out addresses of members, valid as long as the node lives.
    // COperator::Render reads through them for each block.
    CParameter* GetTypeParameter() { return &m_tp; }
    CModulateableParameter* GetOffset1Parameter() { return &m_of; }
    CModulateableParameter* GetScale1Parameter() { return &m_1v; }
    CModulateableParameter* GetOffset2Parameter() { return &m_o2; }
    CModulateableParameter* GetScale2Parameter() { return &m_2v; }

private:
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1, m_in2, m_out;
    CParameter m_tp;
    // m_of and m_1v are the offset and scale of the first input, m_o2 and m_2v those of the
    // second.
    CModulateableParameter m_of;
    CParameter m_ui, m_ot;
    CModulateableParameter m_1v, m_o2, m_2v;
    static const SParameterRow<COperatorChunkInstance> kParameterRows[];
};

void RegisterOperatorCreators();
