// Node base of every filter module: the shared parameters, the audio ports and the mixin.
// Each filter kind appends its own parameters from index 14.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

class CBaseFilterChunkInstance : public CChunkInstance, public CSynthModule
{
public:
    static constexpr int kBaseParameterCount = 14;

    CBaseFilterChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                             const char* key, const char* name, const char* shortName, int layerIndex);
    ~CBaseFilterChunkInstance() override = default;

    int GetTypeFamily() const override { return CT_FILTER; }
    bool IsChunkType(int type) const override { return type == CT_FILTER || type == GetChunkType(); }
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void RegisterParameters() override;

protected:
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1, m_out;
    CVintageParameter m_cf, m_re;
    CParameter m_fs;
    CModulateableParameter m_gn, m_dr, m_pg, m_ks;
    CParameter m_ui;
};

// The state-variable filter's node.
class CStateVariableFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    CStateVariableFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                      const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;

private:
    CParameter m_ft, m_t1, m_bo, m_ac, m_am;
    CModulateableParameter m_va;
    CParameter m_vp;
};

void RegisterFilterCreators();
