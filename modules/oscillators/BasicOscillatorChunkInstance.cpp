#include "modules/oscillators/BasicOscillatorChunkInstance.h"

#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ChunkFactory.h"

CBasicOscillatorChunkInstance::CBasicOscillatorChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_BASIC_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
    SetSpecialIndexes(15, 41, 22);
}

void CBasicOscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseOscillatorChunkInstance::RegisterParameters();
    AddVintageParameter(&m_a1, "a1", 69, 0.25f);
    AddVintageParameter(&m_p1, "p1", 69, 0.125f);
    AddVintageParameter(&m_n1, "n1", 69, 0.125f);
    AddParameter(&m_g1, "g1");
    AddParameter(&m_nv, "nv");
    AddParameter(&m_um, "um");
    AddParameter(&m_mx, "mx");
    AddParameter(&m_mc, "mc");
    AddParameter(&m_ts, "ts");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_sc, "sc");
    AddParameter(&m_ps, "ps");
    AddParameter(&m_pc, "pc");
    AddParameter(&m_pv, "pv");
    AddParameter(&m_cp, "cp");
    AddParameter(&m_t1, "t1");
    AddWaveformParameter(&m_w1, "w1", &m_t1);
    AddParameter(&m_va, "va");
    AddVintageParameter(&m_r1, "r1", 68, 0.25f);
    AddParameter(&m_vp, "vp");
    AddParameter(&m_ut, "ut");
    m_registeredParameters = GetParameterCount();
}

int CBasicOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

namespace
{
CChunkInstance* MakeBasicOscillator(CParameterChunk* d, CContainerChunkInstance* parent, const char* key,
                                    const char* name, const char* shortName, int layerIndex, int, const float*)
{
    return new CBasicOscillatorChunkInstance(d, parent, key, name, shortName, layerIndex);
}
}  // namespace

void RegisterOscillatorCreators() { SetChunkInstanceCreator(CT_BASIC_OSCILLATOR, MakeBasicOscillator); }
