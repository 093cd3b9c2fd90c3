#include "content/VL2ADSREnvelopeChunkInstance.h"

#include "content/VL2NodeKeys.h"

CVL2ADSREnvelopeChunkInstance::CVL2ADSREnvelopeChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CChunkInstance(description, CT_ADSR_ENVELOPE, kCategoryModulationSource, parent, key, name, shortName,
                     layerIndex, -1, -1, 0, nullptr)
{
    RegisterParameters();
}

CVL2ADSREnvelopeChunkInstance::~CVL2ADSREnvelopeChunkInstance() = default;

void CVL2ADSREnvelopeChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_il, "il");
    // Each group: time and level (vintage), then its slope.
    AddVintageParameter(&m_at, "at", vl2::kVintageKind, vl2::kVintageAmount);
    AddVintageParameter(&m_al, "al", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_as, "as");
    AddVintageParameter(&m_dt, "dt", vl2::kVintageKind, vl2::kVintageAmount);
    AddVintageParameter(&m_sl, "sl", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_ds, "ds");
    AddVintageParameter(&m_rt, "rt", vl2::kVintageKind, vl2::kVintageAmount);
    AddVintageParameter(&m_fl, "fl", vl2::kVintageKind, vl2::kVintageAmount);
    AddParameter(&m_rs, "rs");
    AddParameter(&m_ks, "ks");
    AddParameter(&m_sb, "sb");
    AddParameter(&m_ea, "ea");
    AddParameter(&m_dr, "dr");
    AddParameter(&m_bd, "bd");
    AddParameter(&m_bp, "bp");
    AddParameter(&m_et, "et");
    AddParameter(&m_os, "os");
    AddParameter(&m_ri, "ri");
    AddParameter(&m_st, "st");
    AddParameter(&m_tr, "tr");
    AddParameter(&m_lg, "lg");
    m_registeredParameters = GetParameterCount();
}
