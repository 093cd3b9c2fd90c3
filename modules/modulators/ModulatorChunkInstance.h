// Node of the modulator module: a single audio-rate oscillator of the layer's routing whose
// output feeds other modules' frequency inputs, with one frequency input of its own.
#pragma once
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"
#include "waves/WaveformParameter.h"

template <class Owner>
struct SParameterRow;

class CModulatorChunkInstance : public CChunkInstance, public CSynthModule
{
public:
    CModulatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                            const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CModulatorChunkInstance() override = default;

    // Positions in the parameter list.
    enum EParameter
    {
        kBypass = 0, kName, kPositionX, kPositionY, kFmInput, kOutput, kWaveType, kWaveform, kPivot, kKeytrack,
        kRandomPhase, kHarmonic, kLevel, kCoarse, kFine, kPhase, kTone, kOffset, kDriftAmount, kDriftRate,
        kShapeType, kUnusedFs, kFmMode, kScale, kFmDepth, kFeedbackSmoothing, kRange, kShapeAmount,
        kInterfaceSize, kOctave, kSemitones, kHarmonicSwitch, kUnusedVp, kParameterCount
    };

    void RegisterParameters() override;
    // "Volume", then the phase control's label by wave and shape type.
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool IsDisplayParameter(int index) override { return AffectsDisplayWaveform(index); }
    // wt, wf, ph, tn, dc, al and r1 change the displayed waveform.
    static bool AffectsDisplayWaveform(int index);
    // count (minimum, maximum) pairs of one displayed cycle.
    void GetDisplayWaveform(float* buffer, int count) override;
    // Presets of version 70 and older: shape amount out of the phase, ratio from the harmonic.
    void UpgradeFromVersion(int version) override;
    // Same generation: the whole node; earlier generations: their modulator (second generation)
    // or the first generation's built-in second oscillator.
    bool CopyFrom(CChunkInstance* other) override;

    int GetNodeNumber() const { return m_nodeNumber; }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }
    CWaveformParameter* GetWaveformParameter() { return &m_wf; }

private:
    bool CopyFromFirstGeneration(CChunkInstance* other);
    bool CopyFromSecondGeneration(CChunkInstance* other);

    TModulateableIndex<kParameterCount> m_modulateable;
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1, m_out;
    CParameter m_wt;
    CWaveformParameter m_wf;
    CModulateableParameter m_pb, m_pt, m_rf;
    CParameter m_hn;
    CModulateableParameter m_vl, m_ct, m_ft, m_ph, m_tn, m_dc, m_dr, m_ds;
    CParameter m_al, m_fs, m_fo, m_pq;
    CModulateableParameter m_fb;
    CParameter m_fy, m_mb;
    CModulateableParameter m_r1;
    CParameter m_ui;
    CModulateableParameter m_oc, m_sm;
    CParameter m_st, m_vp;
    int m_nodeNumber = 200;
    static const SParameterRow<CModulatorChunkInstance> kParameterRows[];
};

// Enters the modulator's node class and its per-voice module.
void RegisterModulatorModuleCreators();
