#include "modules/oscillators/GranularOscillatorChunkInstance.h"

#include "modules/oscillators/OscillatorTables.h"

#include <algorithm>

CGranularOscillatorChunkInstance::CGranularOscillatorChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_GRANULAR_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
}

void CGranularOscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseOscillatorChunkInstance::RegisterParameters();
    AddParameter(&m_nv, "nv");
    AddParameter(&m_mg, "mg");
    AddParameter(&m_um, "um");
    AddParameter(&m_mx, "mx");
    AddParameter(&m_mc, "mc");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_sc, "sc");
    AddParameter(&m_tr, "tr");
    AddParameter(&m_pv, "pv");
    AddParameter(&m_cp, "cp");
    AddParameter(&m_vr, "vr");
    AddParameter(&m_pa, "pa");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_ps, "ps");
    AddParameter(&m_pc, "pc");
    AddParameter(&m_po, "po");
    AddParameter(&m_or, "or");
    AddParameter(&m_os, "os");
    AddParameter(&m_di, "di");
    AddParameter(&m_gl, "gl");
    AddParameter(&m_gk, "gk");
    AddParameter(&m_gr, "gr");
    AddParameter(&m_gs, "gs");
    AddParameter(&m_gi, "gi");
    AddParameter(&m_gt, "gt");
    AddParameter(&m_ir, "ir");
    AddParameter(&m_is, "is");
    AddParameter(&m_at, "at");
    AddParameter(&m_as, "as");
    AddParameter(&m_rt, "rt");
    AddParameter(&m_rs, "rs");
    AddParameter(&m_bm, "bm");
    AddParameter(&m_b3, "b3");
    AddParameter(&m_t1, "t1");
    AddWaveformParameter(&m_wf, "wf", &m_t1);
    AddParameter(&m_rd, "rd");
    AddParameter(&m_rv, "rv");
    AddParameter(&m_rp, "rp");
    AddParameter(&m_ro, "ro");
    AddParameter(&m_rl, "rl");
    AddParameter(&m_re, "re");
    AddParameter(&m_rn, "rn");
    AddParameter(&m_rc, "rc");
    AddParameter(&m_ut, "ut");
    m_registeredParameters = GetParameterCount();
}

int CGranularOscillatorChunkInstance::GetChordRatioIndex(int stream)
{
    const int32_t* chord = GetUnisonChordTable(std::clamp(m_um.GetIntValue(), 0, 7));
    return ChordRatioIndex(chord[(stream & 15) + 1]);
}

void CGranularOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    std::fill(buffer, buffer + 2 * count, 0.0f);
}

void CGranularOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version >= 71)
        return;
    m_ui.SetPendingValue(256);
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
}
