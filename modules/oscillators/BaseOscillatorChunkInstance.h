// Node base of every oscillator module: the shared parameters, the routing ports and the
// module mixin. Each oscillator kind appends its own parameters from index 23.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

class CBaseOscillatorChunkInstance : public CContainerChunkInstance, public CSynthModule
{
public:
    static constexpr int kBaseParameterCount = 23;

    CBaseOscillatorChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                                 const char* key, const char* name, const char* shortName, int layerIndex);
    ~CBaseOscillatorChunkInstance() override = default;

    int GetTypeFamily() const override { return CT_OSCILLATOR; }
    bool IsChunkType(int type) const override { return type == CT_OSCILLATOR || type == GetChunkType(); }
    void RegisterParameters() override;

    int GetNodeNumber() const { return m_nodeNumber; }

protected:
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1;
    CParameter m_fo;
    CModulePortParameter m_in2;
    CParameter m_vt;
    CModulePortParameter m_out;
    CModulateableParameter m_pb, m_pt, m_dr, m_ds, m_ct;
    CVintageParameter m_ft, m_vl;
    CModulateableParameter m_rf;
    CParameter m_sn, m_pq;
    CModulateableParameter m_oc, m_sm;
    CParameter m_st, m_ui;
    int m_nodeNumber = 100;
};
