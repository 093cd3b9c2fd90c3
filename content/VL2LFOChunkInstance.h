// Node of a second-generation preset's per-layer LFO ("l1".."l6" of a legacy layer). Presets of
// version 60 and below had voice and global LFOs instead; this node takes those over when the
// master upgrade moves them into the layer.
#pragma once
#include "content/VL2LFOTakeOver.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CVL2LFOChunkInstance : public CChunkInstance
{
public:
    // Positions in the parameter list, named after the keys.
    enum
    {
        kSt = 0, kMd, kFq, kVl, kPh, kNv, kNc, kSm, kBm, kB3, kDt, kAt, kAs, kRt, kRs, kFl, kTr, kN1, kWi, kBd,
        kSh, kGt, kW1, kW2,
    };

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
    CModulateableParameter m_fq, m_vl, m_ph;
    SVL2LFOCore m_core;
    CModulateableParameter m_n1, m_wi, m_bd, m_sh, m_gt;
    CWaveformParameter m_w1, m_w2;
    static const SParameterRow<CVL2LFOChunkInstance> kParameterRows[];
};
