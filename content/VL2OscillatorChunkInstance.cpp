#include "content/VL2OscillatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include <algorithm>
#include <cstdio>

CVL2OscillatorChunkInstance::CVL2OscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                         const char* key, const char* name, const char* shortName,
                                                         int layerIndex)
    : CChunkInstance(description, CT_OSCILLATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, -1,
                     0, nullptr)
{
    m_waveforms.reserve(kWaveformCount);
    for (int i = 0; i < kWaveformCount; ++i)
        m_waveforms.push_back(std::make_unique<CWaveformParameter>());
    RegisterParameters();
}

CVL2OscillatorChunkInstance::~CVL2OscillatorChunkInstance()
{
    // The waveform parameters drop their resource references before the node goes.
    for (auto& w : m_waveforms)
        w->SetResource(nullptr);
}

void CVL2OscillatorChunkInstance::FormatWaveformKey(int position, char* buffer)
{
    const int p = std::clamp(position, 1, kWaveformCount);
    if (p == 16)
        std::snprintf(buffer, 4, "wG");
    else if (p == 256)
        std::snprintf(buffer, 4, "wFG");
    else
        std::snprintf(buffer, 4, "w%X", static_cast<unsigned>(p));
}

void CVL2OscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    char key[8] = "";
    auto group = [&](char letter, auto* parameters) {
        for (int i = 0; i < kSourceCount; ++i)
        {
            std::snprintf(key, sizeof(key), "%c%d", letter, i + 1);
            AddParameter(&parameters[i], key);
        }
    };
    AddParameter(&m_bp, "bp");
    AddParameter(&m_tp, "tp");
    AddParameter(&m_nv, "nv");
    AddParameter(&m_pb, "pb");
    AddParameter(&m_pt, "pt");
    AddParameter(&m_ps, "ps");
    AddParameter(&m_vl, "vl");
    AddParameter(&m_ct, "ct");
    AddParameter(&m_sn, "sn");
    group('h', m_h);
    group('t', m_t);
    group('v', m_v);
    group('a', m_a);
    group('p', m_p);
    group('o', m_o);
    group('n', m_n);
    AddParameter(&m_rf, "rf");
    group('f', m_f);
    AddParameter(&m_wi, "wi");
    AddParameter(&m_zi, "zi");
    AddParameter(&m_nw, "nw");
    // Every waveform takes its type from the oscillator kind; the first eight have a related one.
    for (int i = 0; i < kWaveformCount; ++i)
    {
        FormatWaveformKey(i + 1, key);
        AddLegacyWaveformParameter(m_waveforms[static_cast<size_t>(i)].get(), key, &m_tp,
                                   i < kSourceCount ? &m_t[i] : nullptr);
    }
    AddParameter(&m_dr, "dr");
    AddParameter(&m_ds, "ds");
    AddParameter(&m_ft, "ft");
    AddParameter(&m_ve, "ve");
    group('g', m_g);
    AddParameter(&m_ts, "ts");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_xs, "xs");
    AddParameter(&m_mx, "mx");
    AddParameter(&m_sc, "sc");
    AddParameter(&m_vm, "vm");
    AddParameter(&m_vt, "vt");
    AddParameter(&m_fm, "fm");
    AddParameter(&m_fo, "fo");
    AddParameter(&m_pg, "pg");
    AddParameter(&m_vp, "vp");
    AddParameter(&m_pq, "pq");
    m_registeredParameters = GetParameterCount();
}

void CVL2OscillatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version < 38 && m_tp.GetPendingIntValue() == 3)
        m_tp.SetPendingValue(1 << kParameterStepShift);
    if (version < 49)
    {
        m_sc.SetPendingValue(8192);
        if (m_nv.GetPendingIntValue() > 0)
        {
            m_ns.SetPendingValue(m_f[0].GetPendingValue());
            m_f[0].SetPendingValue(8192);
        }
    }
    if (version < 58)
        m_nw.SetPendingValue(std::clamp(m_nw.GetPendingIntValue(), 0, 14) << kParameterStepShift);
    if (version < 59)
        m_nw.SetPendingValue(m_nw.GetPendingValue() >> kParameterStepShift);
}

void CVL2OscillatorChunkInstance::GetTargetKey(char* buffer, int number) const
{
    if (!buffer)
        return;
    // Like the upgrade, this runs on the values just read, before they are applied.
    const int kind = m_tp.GetPendingIntValue();
    const char* prefix = kind == 1 ? "oa" : kind == 2 ? "ow" : kind == 3 ? "ov" : "ob";
    std::snprintf(buffer, 32, "%s%d", prefix, number);
}
