// Node of a second-generation preset's layer ("L1", "L2" of the legacy master): the layer's
// values and its legacy modules, sources, arpeggiator, effects and insert rack.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CVL2EffectRackChunkInstance;

class CVL2LayerChunkInstance : public CContainerChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kBp = 0, kName, kLygn, kPmtm, kPmtp, kPlmd, kVfst, kPbrn, kVcun, kUnps, kTntp, kUncs, kUnws, kUnvs,
        kUnve, kLega, kVsmd, kVopn, kVovl, kVoct, kAmhd, kFirstInsert, kDa = kFirstInsert + 5, kFx1, kFx2,
        kFirstZone, kMt = kFirstZone + 8, kClip,
    };
    static constexpr int kParameterCount = 39;

    CVL2LayerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                           const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2LayerChunkInstance() override;

    void RegisterParameters() override;
    CVL2EffectRackChunkInstance* GetRack() const { return m_rack; }

private:
    template <class T> T* AddNode(const char* description, const char* key, const char* name, const char* shortName);
    // Effect nodes of the current effect classes, read only from presets before version 61.
    void AddEffectNode(int chunkType, const char* description, const char* key, const char* name,
                       const char* shortName);

    CParameter m_bp;
    CStringParameter m_name;
    CModulateableParameter m_lygn, m_pmtm;
    CParameter m_pmtp, m_plmd, m_vfst, m_pbrn, m_vcun;
    CModulateableParameter m_unps, m_tntp, m_uncs, m_unws, m_unvs, m_unve;
    CParameter m_lega, m_vsmd;
    CModulateableParameter m_vopn, m_vovl, m_voct, m_amhd;
    CParameter m_i[5];
    CModulateableParameter m_da, m_fx1, m_fx2;
    CParameter m_zones[8];
    CParameter m_mt, m_clip;
    CVL2EffectRackChunkInstance* m_rack = nullptr;
    static const SParameterRow<CVL2LayerChunkInstance> kParameterRows[];
};

// Makes one of the current effect nodes with a second-generation description, obsolete from
// version 61; null while no class of the chunk type is registered or the description is missing.
CChunkInstance* CreateVL2EffectNode(int chunkType, const char* description, CContainerChunkInstance* parent,
                                    const char* key, const char* name, const char* shortName, int layerIndex);
