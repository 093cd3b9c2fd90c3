#include "content/VL2MultistageEnvelopeChunkInstance.h"

#include "content/VL2NodeKeys.h"

CVL2MultistageEnvelopeChunkInstance::CVL2MultistageEnvelopeChunkInstance(CParameterChunk* description,
                                                                         CContainerChunkInstance* parent,
                                                                         const char* key, const char* name,
                                                                         const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_MULTISTAGE_ENVELOPE, kCategoryModulationSource, parent, key, name, shortName,
                     layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2MultistageEnvelopeChunkInstance::~CVL2MultistageEnvelopeChunkInstance() = default;

void CVL2MultistageEnvelopeChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_il, "il");
    AddParameter(&m_ks, "ks");
    AddParameter(&m_av, "av");
    AddParameter(&m_lv, "lv");
    AddParameter(&m_sb, "sb");
    AddParameter(&m_ea, "ea");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_bd, "bd");
    AddParameter(&m_bp, "bp");
    AddParameter(&m_ri, "ri");
    AddParameter(&m_st, "st");
    AddParameter(&m_el, "el");
    AddParameter(&m_nl, "nl");
    AddParameter(&m_ls, "ls");
    AddParameter(&m_le, "le");
    AddParameter(&m_tr, "tr");
    AddParameter(&m_lg, "lg");
    AddParameter(&m_ns, "ns");
    static const char* const kSuffixes[3] = {"l", "f", "s"};
    char key[8];
    for (int p = 0; p < kPointCount; ++p)
        for (int k = 0; k < 3; ++k)
        {
            vl2::PositionKey(key, p, kSuffixes[k]);
            AddParameter(&m_points[p][k], key);
        }
    m_registeredParameters = GetParameterCount();
}
