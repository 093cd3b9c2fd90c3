#include "modules/vawavetable/VAOscillatorChunkInstance.h"
#include "modules/vawavetable/WavetableOscillatorChunkInstance.h"

#include "engine/UnisonChords.h"
#include "engine/VoiceModules.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/vawavetable/WavetableOscillator.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ParameterMetadata.h"
#include "waves/SegmentedWaveformChunkInstance.h"

namespace
{
struct SWaveChild
{
    const char* key;
    const char* name;
    const char* shortName;
};
constexpr SWaveChild kWaveChildren[3] = {{"w1", "Sub Wave", "Sub"}, {"w2", "Wave 1", "Wave1"}, {"w3", "Wave 2", "Wave2"}};

// The sub wave's default shape, as fixed-point values of its first two segments.
struct SSubDefault
{
    const char* key;
    int32_t value;
};
constexpr SSubDefault kSubWaveDefaults[] = {{"1i", 16256}, {"1f", 10240}, {"1s", 5248},
                                            {"2i", 128},   {"2f", 4992},  {"2s", 5376}};
} // namespace

CVAOscillatorChunkInstance::CVAOscillatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_VA_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    RegisterParameters();
    SetSpecialIndexes(kVolume, kVintageAmount, kInterfaceSize);
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    CParameterChunk* segmented = set ? set->FindChunk("Segmented Waveform") : nullptr;
    for (int i = 0; i < 3; ++i)
    {
        const SWaveChild& c = kWaveChildren[i];
        m_waves[i] = new CSegmentedWaveformChunkInstance(segmented, this, c.key, c.name, c.shortName, layerIndex);
        AddChild(m_waves[i], false, -1);
    }
}

CVAOscillatorChunkInstance::~CVAOscillatorChunkInstance()
{
    for (CSegmentedWaveformChunkInstance*& wave : m_waves)
    {
        if (wave)
            wave->Release();
        wave = nullptr;
    }
}

void CVAOscillatorChunkInstance::RegisterParameters()
{
    if (m_registeredParameters != 0)
        return;
    CBaseOscillatorChunkInstance::RegisterParameters();
    AddVintageParameter(&m_a1, "a1", 68, 0.25f);
    AddVintageParameter(&m_p1, "p1", 68, 0.125f);
    AddVintageParameter(&m_wi, "wi", 68, 0.125f);
    AddVintageParameter(&m_zi, "zi", 68, 0.125f);
    AddParameter(&m_nv, "nv");
    AddParameter(&m_um, "um");
    AddParameter(&m_mx, "mx");
    AddParameter(&m_mc, "mc");
    AddParameter(&m_xs, "xs");
    AddParameter(&m_zs, "zs");
    AddParameter(&m_pr, "pr");
    AddParameter(&m_dx, "dx");
    AddParameter(&m_dz, "dz");
    AddParameter(&m_dp, "dp");
    AddParameter(&m_ns, "ns");
    AddParameter(&m_sc, "sc");
    AddParameter(&m_ps, "ps");
    AddParameter(&m_pc, "pc");
    AddParameter(&m_cw, "cw");
    AddParameter(&m_pa, "pa");
    AddParameter(&m_pv, "pv");
    AddParameter(&m_cp, "cp");
    AddParameter(&m_rq, "rq");
    AddParameter(&m_sv, "sv");
    AddParameter(&m_sp, "sp");
    AddParameter(&m_vp, "vp");
    AddParameter(&m_pp, "pp");
    AddParameter(&m_ss, "ss");
    AddParameter(&m_mp, "mp");
    AddParameter(&m_al, "al");
    AddParameter(&m_op, "op");
    AddParameter(&m_va, "va");
    AddParameter(&m_ut, "ut");
    m_registeredParameters = GetParameterCount();
}

void CVAOscillatorChunkInstance::ResetToDefaults(bool apply)
{
    CBaseOscillatorChunkInstance::ResetToDefaults(apply);
    CSegmentedWaveformChunkInstance* sub = m_waves[kSubWave];
    if (!sub)
        return;
    for (const SSubDefault& d : kSubWaveDefaults)
    {
        CParameter* p = sub->FindParameter(d.key);
        if (!p)
            continue;
        p->SetPendingValue(d.value);
        if (apply)
            p->ApplyPendingValue();
    }
}

void CVAOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    CBaseOscillatorChunkInstance::UpgradeFromVersion(version);
    if (version > 70)
        return;
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
    ApplyLegacyInterfaceSize();
}

int CVAOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

void RegisterVAWavetableCreators()
{
    SetChunkInstanceCreator(CT_VA_OSCILLATOR, MakeNodeWithoutTable<CVAOscillatorChunkInstance>);
    SetVoiceModuleCreator(CT_WAVETABLE_OSCILLATOR, CreateWavetableOscillatorModule);
    SetChunkInstanceCreator(CT_WAVETABLE_OSCILLATOR, MakeNodeWithoutTable<CWavetableOscillatorChunkInstance>);
}
