// Node of the ADSR envelope, a modulation source module of a layer.
#pragma once
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

template <class Owner>
struct SParameterRow;

class CADSREnvelopeChunkInstance : public CModulationSourceChunkInstance
{
public:
    CADSREnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0, int flags = 0);
    ~CADSREnvelopeChunkInstance() override = default;

    // Positions in the parameter list.
    enum
    {
        kInitialLevel = 0,
        kAttackTime,
        kAttackLevel,
        kAttackCurve,
        kDecayTime,
        kSustainLevel,
        kDecayCurve,
        kReleaseTime,
        kFinalLevel,
        kReleaseCurve,
        kKeyScale,
        kTempoSync,
        kAmount,
        kDrift,
        kBend,
        kBipolar,
        kEnvelopeType,
        kOneShot,
        kRetrigger,
        kStage,
        kTrigger,
        kLag,
        kBypass,
        kName,
        kVintageAmount,
        kAttackPreset,
        kDecayPreset,
        kReleasePreset,
        kInterface,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    // Typed access by position, resolved once when the parameters are registered; null for a
    // position that does not hold that kind.
    CParameter* GetPlain(int index) const { return GetParameter(index); }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }
    CVintageParameter* GetVintage(int index) const
    {
        return (index >= 0 && index < kParameterCount) ? m_vintage[index] : nullptr;
    }
    // Level, time and curve of stage 0 (attack), 1 (decay) or 2 (release).
    CVintageParameter* GetStageLevel(int stage) const;
    CVintageParameter* GetStageTime(int stage) const;
    CModulateableParameter* GetStageCurve(int stage) const;

    // Changes whenever a parameter that a sustaining or ended envelope reads (value, routing
    // count, vintage offsets) has changed. Checked once per render of the given layer: values
    // do not change inside a render.
    uint32_t GetSteadyInputStamp(const void* layer, uint64_t renderTick)
    {
        return (layer == m_steadyLayer && renderTick == m_steadyTick) ? m_steadyStamp
                                                                        : RefreshSteadyInputStamp(layer, renderTick);
    }
    // Whether any of those parameters has routings (as of the last stamp).
    bool SteadyInputsAreRouted() const { return m_steadyRouted; }

private:
    void ResolveTypedParameters();

    static constexpr int kSteadyInputs = 11;
    static constexpr int kSteadyVintage = 4;
    struct SSteadyInputs
    {
        int32_t values[kSteadyInputs];
        int32_t routings[kSteadyInputs];
        // The offsets, their count and amount, by their revision.
        uint64_t offsetRevisions[kSteadyVintage];
    };
    void ReadSteadyInputs(SSteadyInputs* inputs) const;
    bool SteadyInputsUnchanged() const;
    uint32_t RefreshSteadyInputStamp(const void* layer, uint64_t renderTick);
    SSteadyInputs m_steadyInputs = {};
    const CParameter* m_steadyParameters[kSteadyInputs] = {};
    const CModulateableParameter* m_steadyModulateable[kSteadyInputs] = {};
    const CVintageParameter* m_steadyVintage[kSteadyVintage] = {};
    const void* m_steadyLayer = nullptr;
    uint64_t m_steadyTick = 0;
    uint32_t m_steadyStamp = 0;
    bool m_steadyRouted = false;

    TModulateableIndex<kParameterCount> m_modulateable;
    CVintageParameter* m_vintage[kParameterCount] = {};
    CModulateableParameter m_il;
    CVintageParameter m_at, m_al;
    CModulateableParameter m_as;
    CVintageParameter m_dt, m_sl;
    CModulateableParameter m_ds;
    CVintageParameter m_rt, m_fl;
    CModulateableParameter m_rs;
    CParameter m_ks, m_sb;
    CVintageParameter m_ea;
    CModulateableParameter m_dr, m_bd;
    CParameter m_bp, m_et, m_os, m_ri, m_st, m_tr;
    CModulateableParameter m_lg;
    CParameter m_by;
    CStringParameter m_name;
    CModulateableParameter m_va;
    CParameter m_ap, m_dp, m_rp, m_ui;
    static const SParameterRow<CADSREnvelopeChunkInstance> kParameterRows[];
};

// Enters the ADSR node class and its per-voice generator.
void RegisterModulatorCreators();
