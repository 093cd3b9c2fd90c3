// Node of a second-generation preset's per-layer LFO ("l1".."l6" of a legacy layer). Presets of
// version 60 and below had voice and global LFOs instead; this node takes those over when the
// master upgrade moves them into the layer.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

class CVL2LFOChunkInstance : public CChunkInstance
{
public:
    static constexpr int kParameterCount = 24;

    CVL2LFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2LFOChunkInstance() override;

    void RegisterParameters() override;
    // Takes over a voice or global LFO (true), unless its shape needs a sequencer (false); any
    // other node as the base decides.
    bool CopyFrom(CChunkInstance* other) override;

private:
    CParameter m_st, m_md;
    CModulateableParameter m_fq, m_vl, m_ph, m_nv, m_nc;
    CParameter m_sm, m_bm, m_b3;
    CVintageParameter m_dt, m_at;
    CModulateableParameter m_as;
    CVintageParameter m_rt;
    CModulateableParameter m_rs;
    CVintageParameter m_fl;
    CParameter m_tr;
    CModulateableParameter m_n1, m_wi, m_bd, m_sh, m_gt;
    CWaveformParameter m_w1, m_w2;
};
