// Node of a second-generation preset's modulator ("m1".."m4" of a legacy layer): the values such
// a preset stores for the module, for the current modulator node to take over.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CVL2ModulatorChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kWt = 0, kWf, kPb, kPt, kRf, kHn, kVl, kCt, kFt, kPh, kTn, kDc, kDr, kDs, kAl, kFs, kFo, kPq,
    };

    static constexpr int kParameterCount = 18;

    CVL2ModulatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2ModulatorChunkInstance() override;

    void RegisterParameters() override;

private:
    CParameter m_wt;
    CWaveformParameter m_wf;
    CModulateableParameter m_pb, m_pt;
    CParameter m_rf, m_hn;
    CModulateableParameter m_vl, m_ct, m_ft, m_ph, m_tn, m_dc, m_dr, m_ds;
    CParameter m_al, m_fs, m_fo, m_pq;
    static const SParameterRow<CVL2ModulatorChunkInstance> kParameterRows[];
};
