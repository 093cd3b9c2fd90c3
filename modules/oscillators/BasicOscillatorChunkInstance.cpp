#include "modules/oscillators/BasicOscillatorChunkInstance.h"

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "engine/VoiceModules.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/GranularOscillator.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/oscillators/OperatorChunkInstance.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformRenderers.h"
#include "waves/WavetableConversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

int CBasicOscillatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    const int wave = m_t1.GetIntValue();
    const int shape = m_g1.GetIntValue();
    bool labelled = false;
    if ((wave >= 0 && wave <= 3) || wave == 6)
    {
        const char* label = nullptr;
        if (shape >= 6 && shape <= 8)
            label = "Bend";
        else if (shape == 14 || shape == 15)
            label = "PulseWidth";
        else if (shape == 16)
            label = "Bits";
        else if (shape >= 9 && shape <= 13)
            label = "Sync";
        if (label)
        {
            AddMainParameter(label, kPhase, nullptr);
            labelled = true;
        }
    }
    if (m_nv.GetIntValue() > 0)
    {
        AddMainParameter("UnisonSpread", kDetuneSpread, nullptr);
        AddMainParameter("PanSpread", kPanSpread, nullptr);
        labelled = true;
    }
    if (!labelled)
    {
        if (wave == 7 || wave == 9)
            AddMainParameter("Start", kPhase, nullptr);
        else if (wave != 5)
            AddMainParameter("Phase", kPhase, nullptr);
    }
    AddMainParameter("Volume", kVolume, nullptr);
    AddMainParameter("Tone", kTone, nullptr);
    return CBaseOscillatorChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CBasicOscillatorChunkInstance::IsDisplayParameter(int index)
{
    return index == kPhase || index == kTone || index == kShapeType || index == kWaveType || index == kWaveform ||
           index == kShapeAmount;
}

void CBasicOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    std::fill(buffer, buffer + 2 * count, 0.0f);
    const int wave = m_t1.GetIntValue();
    if (wave == 7 || wave == 9)
        return; // sample-map overviews are drawn from the map's first region (not available yet)
    constexpr int kPoints = 512;
    std::vector<float> cycle(kPoints, 0.0f);
    const float tone = m_n1.GetUnitValue();
    const float amount = m_r1.GetUnitValue();
    const int shape = m_g1.GetIntValue();
    if (wave == 5)
    {
        ApplyToneFilterToCycle(tone, amount, 0.0f, shape, m_w1.GetValue(), cycle.data(), 1.0f, 0.0f, kPoints);
    }
    else
    {
        const auto* w = dynamic_cast<const CSingleCycleWaveform*>(m_w1.GetResource());
        if (!w || w->GetFrameCount() < 1)
            return;
        RenderOscillatorCycle(tone, amount, m_p1.GetUnitValue(), 0.0f, shape, wave, w, cycle.data(),
                              2048.0f / kPoints, 1.0f, 0.0f, kPoints);
    }
    const float peak = ComputeMinMaxEnvelope(cycle.data(), kPoints, true, buffer, count, 0.0f, false);
    if (peak > 1.0f)
        for (int i = 0; i < 2 * count; ++i)
            buffer[i] /= peak;
}

void CBasicOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version >= 71)
        return;
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
    if (m_t1.GetPendingIntValue() == 4 || m_g1.GetPendingIntValue() > 1)
    {
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
            master->AddParameterRename(&m_p1, &m_r1);
        m_r1.SetPendingValue(m_p1.GetPendingValue());
        m_p1.SetPendingValue(0);
    }
    ApplyLegacyInterfaceSize();
}

namespace
{
// The note and velocity a converted oscillator's sample map is read at: the last it played.
bool ReadLastNote(CChunkInstance* node, int32_t* note, int32_t* velocity)
{
    auto* oscillator = dynamic_cast<CBaseOscillatorChunkInstance*>(node);
    if (!oscillator)
        return false;
    *note = oscillator->GetLastNote();
    *velocity = oscillator->GetLastVelocity();
    return true;
}
} // namespace

void RegisterOscillatorCreators()
{
    SetChunkInstanceCreator(CT_BASIC_OSCILLATOR, MakeNodeWithoutTable<CBasicOscillatorChunkInstance>);
    SetChunkInstanceCreator(CT_ADDITIVE_OSCILLATOR, MakeNodeWithoutTable<CAdditiveOscillatorChunkInstance>);
    SetChunkInstanceCreator(CT_GRANULAR_OSCILLATOR, MakeNodeWithoutTable<CGranularOscillatorChunkInstance>);
    SetChunkInstanceCreator(CT_VECTOR_OSCILLATOR, MakeNodeWithoutTable<CVectorOscillatorChunkInstance>);
    // Every oscillator kind asks the oscillator factory; kinds not built yet get none.
    for (int type = CT_BASIC_OSCILLATOR; type <= CT_VA_OSCILLATOR; ++type)
        SetVoiceModuleCreator(type, CreateOscillatorModule);
    SetVoiceModuleCreator(CT_GRANULAR_OSCILLATOR, CreateGranularOscillatorModule);
    RegisterOperatorCreators();
    SetConversionNoteReader(ReadLastNote);
}
