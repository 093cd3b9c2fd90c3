// Node of the LFO, a modulation source of a layer.
#pragma once
#include "modules/modulators/GeneratorFrame.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"
#include "waves/WaveformParameter.h"

// Owns the LFO's parameters as plain members. The base classes and the generator reach them by
// index or through the stage block, so the members must live as long as the node.
class CLFOChunkInstance : public CModulationSourceChunkInstance, public CEnvelopeStageOwner
{
public:
    CLFOChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                      const char* name, const char* shortName = nullptr, int layerIndex = 0, int flags = 0);
    ~CLFOChunkInstance() override = default;

    // Positions in the parameter list.
    enum
    {
        // These numbers index the parameter list and must match the rows of kParameterRows;
        // inserting an entry without its row fails the compile-time check.
        kWaveMode = 0,
        kOutputMode,
        kRate,
        kLevel,
        kPhase,
        kNoiseLevel,
        kNoiseColour,
        kSync,
        kSyncMultiplier,
        kSyncModifier,
        // The six entries from here to kFinalLevel are filled by the single stages row, so they
        // must stay adjacent and in this order.
        kDelayTime,
        kAttackTime,
        kAttackCurve,
        kReleaseTime,
        kReleaseCurve,
        kFinalLevel,
        kTrigger,
        kSmoothness,
        kMorph,
        kBitDepth,
        kSampleHold,
        kGate,
        kWaveform1,
        kWaveform2,
        kBypass,
        kName,
        kInterface,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;
    // Points into the node; the caller must not delete it.
    SEnvelopeStageBlock* GetEnvelopeStages() override { return &m_stages; }

    CParameter* GetPlain(int index) const { return GetParameter(index); }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }
    // Index 0 is the first waveform; any other number gives the second.
    CWaveformParameter* GetWaveform(int i) { return i == 0 ? &m_w1 : &m_w2; }

private:
    static const SParameterRow<CLFOChunkInstance> kParameterRows[];
    // Filled at the end of RegisterParameters, so GetModulateable is of use only after that.
    TModulateableIndex<kParameterCount> m_modulateable;
    CParameter m_st, m_md;
    CModulateableParameter m_fq, m_vl, m_ph, m_nv, m_nc;
    CParameter m_sm, m_bm, m_b3;
    SEnvelopeStageBlock m_stages;
    CParameter m_tr;
    CModulateableParameter m_n1, m_wi, m_bd, m_sh, m_gt;
    CWaveformParameter m_w1, m_w2;
    CParameter m_by;
    CStringParameter m_name;
    CParameter m_ui;
};

// Enters the node classes and generators of the LFOs and the multi-stage envelopes.
void RegisterLfoCreators();
