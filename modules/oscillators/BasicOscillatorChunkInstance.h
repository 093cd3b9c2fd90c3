// Node of the basic oscillator: the oscillator base and the source, unison and shape settings.
#pragma once
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "waves/WaveformParameter.h"

class CBasicOscillatorChunkInstance : public CBaseOscillatorChunkInstance
{
public:
    CBasicOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                  const char* name, const char* shortName = nullptr, int layerIndex = 0);
    ~CBasicOscillatorChunkInstance() override = default;

    void RegisterParameters() override;

private:
    CVintageParameter m_a1, m_p1, m_n1;
    CParameter m_g1, m_nv, m_um;
    CModulateableParameter m_mx, m_mc, m_ts, m_pr, m_ns, m_sc, m_ps, m_pc;
    CParameter m_pv, m_cp, m_t1;
    CWaveformParameter m_w1;
    CModulateableParameter m_va;
    CVintageParameter m_r1;
    CParameter m_vp, m_ut;
};

void RegisterOscillatorCreators();
