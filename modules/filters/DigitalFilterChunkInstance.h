// The digital filter's node: the base filter parameters and the kind's own.
#pragma once
#include "modules/filters/BaseFilterChunkInstance.h"

template <class Owner>
struct SParameterRow;

class CDigitalFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kCutoff2,
        kBalance,
        kRouting,
        kMorph,
        kMorph2,
        kAttack,
        kDecay,
        kThreshold,
        kCompensation,
        kStoredF,
        kStoredR,
        kStoredD,
        kStoredM,
        kParameterCount,
    };

    CDigitalFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return 0; }

    CParameter* GetTypeParameter() { return &m_ft; }
    CParameter* GetAttackParameter() { return &m_at; }
    CParameter* GetDecayParameter() { return &m_de; }
    CParameter* GetThresholdParameter() { return &m_ts; }
    CParameter* GetCompensationParameter() { return &m_bo; }
    CModulateableParameter* GetSecondCutoffParameter() { return &m_c2; }
    CModulateableParameter* GetBalanceParameter() { return &m_fm; }
    CModulateableParameter* GetRoutingParameter() { return &m_fp; }
    CModulateableParameter* GetMorphParameter() { return &m_t1; }
    CModulateableParameter* GetSecondMorphParameter() { return &m_t2; }

private:
    CParameter m_ft;
    CModulateableParameter m_c2, m_fm, m_fp, m_t1, m_t2;
    CParameter m_at, m_de, m_ts, m_bo, m_pf, m_pr, m_pd, m_pm;
    static const SParameterRow<CDigitalFilterChunkInstance> kParameterRows[];
};
