// Node of a second-generation preset's ADSR envelope ("e1".."e4" of a legacy layer).
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

// The forward declaration is enough because this header only declares the array of rows; defining
// it needs the complete template.
template <class Owner>
struct SParameterRow;

class CVL2ADSREnvelopeChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kIl = 0, kAt, kAl, kAs, kDt, kSl, kDs, kRt, kFl, kRs, kKs, kSb, kEa, kDr, kBd, kBp, kEt, kOs, kRi, kSt,
        kTr, kLg,
    };

    // One more than kLg, which counts up to 21, so a key added to the enum has to raise this too.
    static constexpr int kParameterCount = 22;

    CVL2ADSREnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2ADSREnvelopeChunkInstance() override;

    void RegisterParameters() override;

private:
    // The members stand in the order of the enum, so the two can be checked against each other:
    // m_ds is the seventh member and kDs is 6.
    CModulateableParameter m_il;
    CVintageParameter m_at, m_al;
    CModulateableParameter m_as;
    CVintageParameter m_dt, m_sl;
    CModulateableParameter m_ds;
    CVintageParameter m_rt, m_fl;
    CModulateableParameter m_rs;
    CParameter m_ks, m_sb;
    CModulateableParameter m_ea, m_dr, m_bd;
    CParameter m_bp, m_et, m_os, m_ri, m_st, m_tr;
    CModulateableParameter m_lg;
    static const SParameterRow<CVL2ADSREnvelopeChunkInstance> kParameterRows[];
};
