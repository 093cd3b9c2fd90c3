/*
 * Holds the basic oscillator's settings as a node: it enters its parameters from one ordered
 * table, names the editor's main controls, draws one cycle for display and takes over older
 * settings. Drawing reads the parameters' current values, while upgrading and importing work on
 * their pending values. Older data arrives by two routes: UpgradeFromVersion alters the node's own
 * values in place, and CopyFrom reads another node, passing an earlier generation to one of two
 * import routines. RegisterOscillatorCreators enters the node classes by chunk type.
 */
#include "modules/oscillators/BasicOscillatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "engine/VoiceModules.h"
#include "modules/oscillators/AdditiveOscillatorChunkInstance.h"
#include "modules/oscillators/BasicOscillator.h"
#include "modules/oscillators/OscillatorModules.h"
#include "modules/oscillators/GranularOscillator.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"
#include "modules/oscillators/OscillatorTables.h"
#include "modules/oscillators/OperatorChunkInstance.h"
#include "modules/oscillators/VectorOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterTable.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformRenderers.h"
#include "waves/WavetableConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

CBasicOscillatorChunkInstance::CBasicOscillatorChunkInstance(CParameterChunk* description,
                                                             CContainerChunkInstance* parent, const char* key,
                                                             const char* name, const char* shortName, int layerIndex)
    : CBaseOscillatorChunkInstance(description, CT_BASIC_OSCILLATOR, parent, key, name, shortName, layerIndex)
{
    // During construction a virtual call resolves to this class's version, so the base constructor
    // could not have entered these parameters; an override in a further derived class would not
    // run here either.
    RegisterParameters();
    SetSpecialIndexes(15, 41, 22);
}

using Self = CBasicOscillatorChunkInstance;
// Row order must match EBasicParameter, because positions such as kPhase are used as indexes
// elsewhere. BaseRow stands for the positions before kPan. A new parameter needs its enumerator
// and its row at the same place. The w1 row also names t1, tying the waveform to the wave type.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    BaseRow<CBaseOscillatorChunkInstance, Self>(kPan),
    VintageRow<&Self::m_a1>(kPan, "a1", 69, 0.25f),
    VintageRow<&Self::m_p1>(kPhase, "p1", 69, 0.125f),
    VintageRow<&Self::m_n1>(kTone, "n1", 69, 0.125f),
    Row<&Self::m_g1>(kShapeType, "g1"),
    Row<&Self::m_nv>(kUnisonCount, "nv"),
    Row<&Self::m_um>(kChordMode, "um"),
    Row<&Self::m_mx>(kMix, "mx"),
    Row<&Self::m_mc>(kMixCurve, "mc"),
    Row<&Self::m_ts>(kToneSpread, "ts"),
    Row<&Self::m_pr>(kPhaseSpread, "pr"),
    Row<&Self::m_ns>(kDetuneSpread, "ns"),
    Row<&Self::m_sc>(kDetuneCurve, "sc"),
    Row<&Self::m_ps>(kPanSpread, "ps"),
    Row<&Self::m_pc>(kPanCurve, "pc"),
    Row<&Self::m_pv>(kUnusedPv, "pv"),
    Row<&Self::m_cp>(kUnusedCp, "cp"),
    Row<&Self::m_t1>(kWaveType, "t1"),
    WaveformRow<&Self::m_w1>(kWaveform, "w1", &parametertable::ParameterAt<&Self::m_t1>),
    Row<&Self::m_va>(kVintageAmount, "va"),
    VintageRow<&Self::m_r1>(kShapeAmount, "r1", 68, 0.25f),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
    Row<&Self::m_ut>(kDetuneCurveInput, "ut"),
};

void CBasicOscillatorChunkInstance::RegisterParameters()
{
    // The expected count is the last enumerator plus one, so a parameter added after
    // kDetuneCurveInput must take its place here. A misplaced row stops the build.
    static_assert(ParameterRowsInOrder(kParameterRows, kDetuneCurveInput + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

int CBasicOscillatorChunkInstance::GetChordRatioIndex(int unison)
{
    const int32_t* chord = GetUnisonChordTable(m_um.GetIntValue());
    // The mask keeps the voice number within 0 to 15 and the added one skips the table's first
    // entry, so entries 1 to 16 are read. Voice 17 becomes 1 and reads entry 2.
    return ChordRatioIndex(chord[(unison & 15) + 1]);
}

int CBasicOscillatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    ClearMainParameters();
    const int wave = m_t1.GetIntValue();
    const int shape = m_g1.GetIntValue();
    bool labelled = false;
    // The shape decides a label for wave types 0 to 3 and 6 alone. Shapes outside 6 to 16 leave
    // the label null and add nothing: shape 12 gives Sync, shape 5 gives no entry.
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
    // The plain phase entry is a fallback for when neither shape nor unison added a control. Wave
    // 5 gets none, so without unison it shows just Volume and Tone from this class.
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
    // These are the six parameters GetDisplayWaveform reads. Keep the two in step, or an edit
    // could leave an outdated picture.
    return index == kPhase || index == kTone || index == kShapeType || index == kWaveType || index == kWaveform ||
           index == kShapeAmount;
}

void CBasicOscillatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // The buffer must hold 2 * count floats. Clearing it first means that the early returns below
    // leave a flat line instead of stale data.
    std::fill(buffer, buffer + 2 * count, 0.0f);
    const int wave = m_t1.GetIntValue();
    if (wave == 7 || wave == 9)
        return; // sample-map overviews are drawn from the map's first region (not available yet)
    constexpr int kPoints = 512;
    std::vector<float> cycle(kPoints, 0.0f);
    const float tone = m_n1.GetUnitValue();
    const float amount = m_r1.GetUnitValue();
    const int shape = m_g1.GetIntValue();
    // Wave type 5 is drawn without a waveform resource; the raw value of w1 is passed instead. The
    // other types need the resource.
    if (wave == 5)
    {
        ApplyToneFilterToCycle(tone, amount, 0.0f, shape, m_w1.GetValue(), cycle.data(), 1.0f, 0.0f, kPoints);
    }
    else
    {
        // The cast gives null for a missing resource as well as for one of another class, and both
        // keep the flat line.
        const auto* w = dynamic_cast<const CSingleCycleWaveform*>(m_w1.GetResource());
        if (!w || w->GetFrameCount() < 1)
            return;
        // The step argument spreads 2048 positions over the 512 points, which makes it 4.
        RenderOscillatorCycle(tone, amount, m_p1.GetUnitValue(), 0.0f, shape, wave, w, cycle.data(),
                              2048.0f / kPoints, 1.0f, 0.0f, kPoints);
    }
    const float peak = ComputeMinMaxEnvelope(cycle.data(), kPoints, true, buffer, count, 0.0f, false);
    // Scaling happens only above 1, so quieter waves keep their true height. With a peak of 2, a
    // value of 1.5 is drawn as 0.75.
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
        // The rename is recorded only when the topmost node is a master; the value moves in either
        // case.
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
            master->AddParameterRename(&m_p1, &m_r1);
        // The copy must come before p1 is cleared, or the shape amount would be lost.
        m_r1.SetPendingValue(m_p1.GetPendingValue());
        m_p1.SetPendingValue(0);
    }
    ApplyLegacyInterfaceSize();
}

int32_t CBasicOscillatorChunkInstance::ConvertedWaveType(int32_t legacyRaw)
{
    // Raw values up to 511 become type 6, the single-cycle waveform. From 512 on the whole step is
    // kept and its fraction dropped.
    return legacyRaw > 511 ? (legacyRaw & ~kParameterFractionMask) : StepValue(6);
}

bool CBasicOscillatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    // The base copy alone serves a node of the current generation; everything below converts an
    // earlier one.
    if (!other->IsEarlierGeneration())
        return CBaseOscillatorChunkInstance::CopyFrom(other);
    IParameterRenameRecord* importer = FindImporter(other);
    // Pulse waves and shaped types kept their shape amount in the phase cell.
    const bool phaseIsShape = (LegacyPending(other, "t1") >> kParameterStepShift) == 4 || LegacyPending(other, "g1") > 255;
    // The old p1 cell goes to just one target. When it held a shape amount it lands in r1, and p1
    // is then set to 0 so that the amount is not also taken as a phase.
    CarryOver(importer, other, "p1", phaseIsShape ? static_cast<CParameter*>(&m_r1) : &m_p1);
    if (phaseIsShape)
        m_p1.SetPendingValue(0);
    if (other->GetMetadataGeneration() == kFirstGeneration)
        ImportFirstGeneration(other, importer);
    else
        ImportSecondGeneration(other, importer);
    // Both import paths end without vintage variation: the amount is 0 and the listed parameters
    // drop their offsets.
    m_va.SetPendingValue(0);
    for (CVintageParameter* p : {&m_r1, &m_p1, &m_ft, &m_vl, &m_a1})
        p->ClearVintageOffsets();
    FinishEarlierGenerationImport();
    return true;
}

void CBasicOscillatorChunkInstance::ImportFirstGeneration(CChunkInstance* legacy, IParameterRenameRecord* importer)
{
    CBaseOscillatorChunkInstance::CopyFrom(legacy);
    for (auto [key, to] : {std::pair<const char*, CParameter*>{"mx", &m_mx}, {"pt", &m_pt}, {"pb", &m_pb},
                           {"ps", &m_ps}, {"ts", &m_ts}, {"pr", &m_pr}, {"ns", &m_ns}, {"sc", &m_sc},
                           {"n1", &m_n1}, {"a1", &m_a1}})
        CarryOver(importer, legacy, key, to);
    // These three are set directly from the old pending values, without the importer; only the
    // wave type needs converting.
    m_nv.SetPendingValue(LegacyPending(legacy, "nv"));
    m_g1.SetPendingValue(LegacyPending(legacy, "g1"));
    m_t1.SetPendingValue(ConvertedWaveType(LegacyPending(legacy, "t1")));
    TakeWaveform(legacy, "w1", &m_w1, true);
}

void CBasicOscillatorChunkInstance::ImportSecondGeneration(CChunkInstance* legacy, IParameterRenameRecord* importer)
{
    CBaseOscillatorChunkInstance::CopyFrom(legacy);
    // The first source's ratio and fine tune move into the oscillator's own tuning.
    BuildOscillatorPitchTables();
    const int32_t harmonic = LegacyPending(legacy, "h1") >> kParameterStepShift;
    // The pitch table has to be built before this read. A harmonic outside 0 to 127 raises the
    // pitch by nothing instead of reading past the range.
    const int32_t raise = harmonic >= 0 && harmonic < 128 ? HarmonicPitchTable[harmonic] : 0;
    m_ct.SetPendingValue(std::clamp(m_ct.GetPendingValue() + raise, 0, kParameterFullScale));
    // Both fine tunes are centred, so one centre is subtracted from their sum: an f1 at the centre
    // leaves ft unchanged. The 64-bit sum cannot overflow before it is clamped.
    const int64_t fine = int64_t(m_ft.GetPendingValue()) + LegacyPending(legacy, "f1") - kParameterCentre;
    m_ft.SetPendingValue(int32_t(std::clamp<int64_t>(fine, 0, kParameterFullScale)));
    // Without unison the source level scaled the oscillator volume.
    if ((LegacyPending(legacy, "nv") >> kParameterStepShift) == 0)
    {
        // A v1 of 16384 leaves the old vl as it is, and 8192 halves it. The product is formed in
        // 64 bits because two large values would overflow 32.
        const int64_t level = (int64_t(LegacyPending(legacy, "v1")) * LegacyPending(legacy, "vl")) >> 14;
        m_vl.SetPendingValue(int32_t(std::clamp<int64_t>(level, 0, kParameterFullScale)));
    }
    // Their values are already folded in: only the routings follow.
    CarryOver(importer, legacy, "v1", &m_vl, false);
    CarryOver(importer, legacy, "f1", &m_ft, false);
    for (auto [key, to] : {std::pair<const char*, CParameter*>{"a1", &m_a1}, {"n1", &m_n1}, {"mx", &m_mx},
                           {"ts", &m_ts}, {"pr", &m_pr}, {"ns", &m_ns}, {"sc", &m_sc}, {"ps", &m_ps}})
        CarryOver(importer, legacy, key, to);
    m_g1.SetPendingValue(LegacyPending(legacy, "g1"));
    m_nv.SetPendingValue(LegacyPending(legacy, "nv"));
    // The two curves are not read from the old node, so they get fixed values here in place of
    // whatever this node held.
    m_mc.SetPendingValue(kParameterFullScale);
    m_pc.SetPendingValue(kParameterCentre);
    const int32_t type = ConvertedWaveType(LegacyPending(legacy, "t1"));
    m_t1.SetPendingValue(type);
    // This tests the converted type. Type 5 uses no waveform resource, so w1 is reset instead of
    // being taken over.
    if ((type >> kParameterStepShift) == 5)
        m_w1.SetPendingValue(0);
    else
        TakeWaveform(legacy, "w1", &m_w1, true);
    m_pv.SetPendingValue(0);
    m_cp.SetPendingValue(0);
    // Chord mode 0 makes GetChordRatioIndex read the first chord table.
    m_um.SetPendingValue(0);
}

namespace
{
// The note and velocity a converted oscillator's sample map is read at: the last it played.
bool ReadLastNote(CChunkInstance* node, int32_t* note, int32_t* velocity)
{
    auto* oscillator = dynamic_cast<CBaseOscillatorChunkInstance*>(node);
    // On failure both outputs keep the caller's values, so the result must be checked before they
    // are used.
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
    // The wavetable and VA oscillators enter theirs from their own library.
    RegisterOscillatorModuleCreators();
    SetVoiceModuleCreator(CT_GRANULAR_OSCILLATOR, CreateGranularOscillatorModule);
    RegisterOperatorCreators();
    // ReadLastNote casts to the oscillator base, so it serves each class derived from it, not just
    // the basic oscillator.
    SetConversionNoteReader(ReadLastNote);
}
