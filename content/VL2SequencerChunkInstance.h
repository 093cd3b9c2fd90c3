// Node of a second-generation preset's step sequencer ("s1".."s6" of a legacy layer). Presets of
// version 60 and below had voice and global LFOs with step shapes instead; this node takes those
// over when the master upgrade moves them into the layer.
#pragma once
#include "content/VL2LFOTakeOver.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CVL2SequencerChunkInstance : public CChunkInstance
{
public:
    // The nine keys of one step.
    struct SStep
    {
        CParameter v, f, s;
        CWaveformParameter w;
        CParameter v2, f2, s2;
        CWaveformParameter w2;
        CParameter l;
    };

    // Positions in the parameter list, named after the keys.
    enum
    {
        kSt = 0, kMd, kFq, kVl, kDc, kNv, kNc, kSm, kBm, kB3, kDt, kAt, kAs, kRt, kRs, kFl, kTr, kQt, kN1, kWi,
        kBd, kGt, kEm, kLs, kNs, kFirstStep,
    };

    static constexpr int kStepCount = 32;
    static constexpr int kParameterCount = 25 + 9 * kStepCount;

    CVL2SequencerChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CVL2SequencerChunkInstance() override;

    void RegisterParameters() override;
    // Corrects the pending values of a preset of an older version.
    void UpgradeFromVersion(int version) override;
    // Takes over a voice or global LFO with a step shape (true); an LFO of any other shape is
    // left to a layer LFO (false); any other node as the base decides.
    bool CopyFrom(CChunkInstance* other) override;

private:
    CParameter m_st, m_md;
    CModulateableParameter m_fq, m_vl, m_dc;
    SVL2LFOCore m_core;
    CParameter m_qt;
    CModulateableParameter m_n1, m_wi, m_bd, m_gt;
    CParameter m_em, m_ls, m_ns;
    SStep m_steps[kStepCount];
    static const SParameterRow<CVL2SequencerChunkInstance> kParameterRows[];
};
