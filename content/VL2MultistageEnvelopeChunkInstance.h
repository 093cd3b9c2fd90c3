// Node of a second-generation preset's multistage envelope ("e5", "e6", "e9", "ea" of a legacy
// layer): the envelope's settings, then level, time and slope of each of its 16 points.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CVL2MultistageEnvelopeChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kIl = 0, kKs, kAv, kLv, kSb, kEa, kDr, kBd, kBp, kRi, kSt, kEl, kNl, kLs, kLe, kTr, kLg, kNs,
        kFirstPoint,
    };

    static constexpr int kPointCount = 16;
    static constexpr int kParameterCount = 18 + 3 * kPointCount;

    CVL2MultistageEnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                        const char* key, const char* name, const char* shortName = nullptr,
                                        int layerIndex = 0);
    ~CVL2MultistageEnvelopeChunkInstance() override;

    void RegisterParameters() override;

private:
    CParameter m_il, m_ks, m_av, m_lv, m_sb;
    CModulateableParameter m_ea, m_dr, m_bd;
    CParameter m_bp, m_ri, m_st;
    CModulateableParameter m_el;
    CParameter m_nl, m_ls, m_le, m_tr;
    CModulateableParameter m_lg;
    CParameter m_ns;
    CParameter m_points[kPointCount][3];
    static const SParameterRow<CVL2MultistageEnvelopeChunkInstance> kParameterRows[];
};
