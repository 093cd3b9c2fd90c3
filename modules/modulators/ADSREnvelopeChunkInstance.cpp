#include "modules/modulators/ADSREnvelopeChunkInstance.h"

#include "presettree/ChunkFactory.h"

CADSREnvelopeChunkInstance::CADSREnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_ADSR_ENVELOPE, parent, key, name, shortName, layerIndex, flags,
                                     22, 20, 15, "Envelopes")
{
    RegisterParameters();
    m_nameIndex = 23;
    SetSpecialIndexes(-1, 24, 28);
}

void CADSREnvelopeChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    AddParameter(&m_il, "il");
    AddVintageParameter(&m_at, "at", 68, 0.125f);
    AddVintageParameter(&m_al, "al", 68, 0.001f);
    AddParameter(&m_as, "as");
    AddVintageParameter(&m_dt, "dt", 68, 0.125f);
    AddVintageParameter(&m_sl, "sl", 68, 0.1f);
    AddParameter(&m_ds, "ds");
    AddVintageParameter(&m_rt, "rt", 68, 0.125f);
    AddVintageParameter(&m_fl, "fl", 68, 0.001f);
    AddParameter(&m_rs, "rs");
    AddParameter(&m_ks, "ks");
    AddParameter(&m_sb, "sb");
    AddVintageParameter(&m_ea, "ea", 68, 0.125f);
    AddParameter(&m_dr, "dr");
    AddParameter(&m_bd, "bd");
    AddParameter(&m_bp, "bp");
    AddParameter(&m_et, "et");
    AddParameter(&m_os, "os");
    AddParameter(&m_ri, "ri");
    AddParameter(&m_st, "st");
    AddParameter(&m_tr, "tr");
    AddParameter(&m_lg, "lg");
    AddParameter(&m_by, "by");
    AddParameter(&m_name, "name");
    AddParameter(&m_va, "va");
    AddParameter(&m_ap, "ap");
    AddParameter(&m_dp, "dp");
    AddParameter(&m_rp, "rp");
    AddParameter(&m_ui, "ui");
    m_registeredParameters = GetParameterCount();
}

namespace
{
CChunkInstance* MakeAdsr(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                         const char* shortName, int layerIndex, int extra, const float*)
{
    return new CADSREnvelopeChunkInstance(d, parent, key, name, shortName, layerIndex, extra);
}
}  // namespace

void RegisterModulatorCreators() { SetChunkInstanceCreator(CT_ADSR_ENVELOPE, MakeAdsr); }
