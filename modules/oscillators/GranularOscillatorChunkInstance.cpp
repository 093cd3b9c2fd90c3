/*
 * Sets up the parameters of a granular oscillator node and answers the queries about it that need
 * some work. Construction ends by registering a constant table of rows, where a row ties an enum
 * position and a short key to a member, so the rest of the program can reach that member by index
 * or key. The chord lookup reads its mode parameter afresh on a call, and the preset upgrade
 * touches only pending values of older presets.
 */
#include "modules/oscillators/GranularOscillatorChunkInstance.h"

#include "modules/oscillators/OscillatorTables.h"
#include "presettree/ParameterTable.h"

#include <algorithm>

CGranularOscillatorChunkInstance::CGranularOscillatorChunkInstance(CParameterChunk* description,
                                                                   CContainerChunkInstance* parent, const char* key,
                                                                   const char* name, const char* shortName,
                                                                   int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_GRANULAR_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    // A virtual call made inside a constructor runs this class's version, and by now the base and
    // all parameter members are constructed, so the table can take their addresses.
    RegisterParameters();
}

using Self = CGranularOscillatorChunkInstance;
// Keep the rows in the order of EGranularParameter: the module fetches parameters by those
// positions, so a new parameter needs its enum entry and its row at the same place.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseOscillatorChunkInstance, Self>(kStreams),
    Row<&Self::m_nv>(kStreams, "nv"),
    Row<&Self::m_mg>(kSlots, "mg"),
    Row<&Self::m_um>(kChordMode, "um"),
    Row<&Self::m_mx>(kMix, "mx"),
    Row<&Self::m_mc>(kMixCurve, "mc"),
    Row<&Self::m_ns>(kDetuneSpread, "ns"),
    Row<&Self::m_sc>(kDetuneCurve, "sc"),
    Row<&Self::m_tr>(kPitchRandom, "tr"),
    Row<&Self::m_pv>(kUnusedPv, "pv"),
    Row<&Self::m_cp>(kUnusedCp, "cp"),
    Row<&Self::m_vr>(kLevelRandom, "vr"),
    Row<&Self::m_pa>(kPan, "pa"),
    Row<&Self::m_pr>(kPanRandom, "pr"),
    Row<&Self::m_ps>(kPanSpread, "ps"),
    Row<&Self::m_pc>(kPanCurve, "pc"),
    Row<&Self::m_po>(kPosition, "po"),
    Row<&Self::m_or>(kPositionRandom, "or"),
    Row<&Self::m_os>(kPositionSpread, "os"),
    Row<&Self::m_di>(kDirection, "di"),
    Row<&Self::m_gl>(kLength, "gl"),
    Row<&Self::m_gk>(kLengthKeytrack, "gk"),
    Row<&Self::m_gr>(kLengthRandom, "gr"),
    Row<&Self::m_gs>(kLengthSpread, "gs"),
    Row<&Self::m_gi>(kTiming, "gi"),
    Row<&Self::m_gt>(kTimingMode, "gt"),
    Row<&Self::m_ir>(kStartRandom, "ir"),
    Row<&Self::m_is>(kStartSpread, "is"),
    Row<&Self::m_at>(kAttack, "at"),
    Row<&Self::m_as>(kAttackShape, "as"),
    Row<&Self::m_rt>(kRelease, "rt"),
    Row<&Self::m_rs>(kReleaseShape, "rs"),
    Row<&Self::m_bm>(kBeatMultiplier, "bm"),
    Row<&Self::m_b3>(kBeatModifier, "b3"),
    Row<&Self::m_t1>(kWaveType, "t1"),
    WaveformRow<&Self::m_wf>(kWaveform, "wf", &parametertable::ParameterAt<&Self::m_t1>),
    Row<&Self::m_rd>(kPitchRandomMode, "rd"),
    Row<&Self::m_rv>(kLevelRandomMode, "rv"),
    Row<&Self::m_rp>(kPanRandomMode, "rp"),
    Row<&Self::m_ro>(kPositionRandomMode, "ro"),
    Row<&Self::m_rl>(kLengthRandomMode, "rl"),
    Row<&Self::m_re>(kUnusedRe, "re"),
    Row<&Self::m_rn>(kRootNote, "rn"),
    Row<&Self::m_rc>(kRootFine, "rc"),
    Row<&Self::m_ut>(kDetuneMode, "ut"),
};

void CGranularOscillatorChunkInstance::RegisterParameters()
{
    // A row out of step with the enum stops the build here instead of shifting indices at run
    // time.
    static_assert(ParameterRowsInOrder(kParameterRows, kGranularParameterCount));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CGranularOscillatorChunkInstance::GetChordRatioIndex(int stream)
{
    // The clamp keeps a mode outside 0 to 7 from selecting a chord table that does not exist.
    const int32_t* chord = GetUnisonChordTable(std::clamp(m_um.GetIntValue(), 0, 7));
    // Stream intervals start at entry 1 of the chord, so stream 0 reads entry 1 and stream 15
    // entry 16; the mask wraps stream 17 to 1, which reads entry 2.
    return ChordRatioIndex(chord[(stream & 15) + 1]);
}

void CGranularOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // Minimum and maximum make two floats per point, so the buffer must hold 2 * count values.
    std::fill(buffer, buffer + 2 * count, 0.0f);
}

void CGranularOscillatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version >= 71)
        return;
    m_ui.SetPendingValue(256);
    // Reduces the old value to two states: anything above zero becomes full scale, the rest 0.
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
}
