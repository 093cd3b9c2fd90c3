/*
 * Holds the settings of a modulator oscillator, names and draws them for the interface, and
 * converts presets of earlier formats. The constructor derives the node number from the key and
 * registers the parameters and ports from one table. Old data arrives by two routes:
 * UpgradeFromVersion rearranges values already loaded into this node, while CopyFrom reads an
 * earlier-generation node by key. Both write pending values and, for parameters that moved, record
 * a rename in the master node. The creators at the end connect the node type to its voice
 * oscillator.
 */
#include "modules/modulators/ModulatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "engine/VoiceModules.h"
#include "modules/modulators/ModulatorOscillator.h"
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterTable.h"
#include "samples/SampleData.h"
#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveformRenderers.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
// The widest overview a sample draws.
constexpr int kMaxOverviewColumns = 65536;
}  // namespace

CModulatorChunkInstance::CModulatorChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                 const char* key, const char* name, const char* shortName,
                                                 int layerIndex)
    : CChunkInstance(description, CT_MODULATOR, kCategorySynthModule, parent, key, name, shortName, layerIndex,
                     kBypass, kName, 0, nullptr),
      CSynthModule(this)
{
    SetSpecialIndexes(-1, -1, kInterfaceSize);
    // "m1" gives 201: the number after the first character.
    const char* k = CChunkInstance::GetKey();
    // A missing or empty key, or one with no digits after its first character, gives 200.
    m_nodeNumber = 200 + ((k && k[0]) ? std::atoi(k + 1) : 0);
    RegisterParameters();
}

using Self = CModulatorChunkInstance;
// Rows follow the index enum, as the assertion in RegisterParameters demands. The waveform row is
// also handed the wave type parameter, because the type decides what the waveform refers to: a
// single-cycle wave, a sample map for 7 and 9, or a plain number for 5.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kFmInput, "in1", 1, 0, 0),
    PortRow<&Self::m_out>(kOutput, "out", 1, 1, 0),
    Row<&Self::m_wt>(kWaveType, "wt"),
    WaveformRow<&Self::m_wf>(kWaveform, "wf", &parametertable::ParameterAt<&Self::m_wt>),
    Row<&Self::m_pb>(kPivot, "pb"),
    Row<&Self::m_pt>(kKeytrack, "pt"),
    Row<&Self::m_rf>(kRandomPhase, "rf"),
    Row<&Self::m_hn>(kHarmonic, "hn"),
    Row<&Self::m_vl>(kLevel, "vl"),
    Row<&Self::m_ct>(kCoarse, "ct"),
    Row<&Self::m_ft>(kFine, "ft"),
    Row<&Self::m_ph>(kPhase, "ph"),
    Row<&Self::m_tn>(kTone, "tn"),
    Row<&Self::m_dc>(kOffset, "dc"),
    Row<&Self::m_dr>(kDriftAmount, "dr"),
    Row<&Self::m_ds>(kDriftRate, "ds"),
    Row<&Self::m_al>(kShapeType, "al"),
    Row<&Self::m_fs>(kUnusedFs, "fs"),
    Row<&Self::m_fo>(kFmMode, "fo"),
    Row<&Self::m_pq>(kScale, "pq"),
    Row<&Self::m_fb>(kFmDepth, "fb"),
    Row<&Self::m_fy>(kFeedbackSmoothing, "fy"),
    Row<&Self::m_mb>(kRange, "mb"),
    Row<&Self::m_r1>(kShapeAmount, "r1"),
    Row<&Self::m_ui>(kInterfaceSize, "ui"),
    Row<&Self::m_oc>(kOctave, "oc"),
    Row<&Self::m_sm>(kSemitones, "sm"),
    Row<&Self::m_st>(kHarmonicSwitch, "st"),
    Row<&Self::m_vp>(kUnusedVp, "vp"),
};

void CModulatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    // Position, ports and the modulateable lookup refer to registered members, so they are set up
    // only after the table went in. The FM input port is paired with the FM mode parameter.
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, &m_fo, "FM Input");
    SetOutputPort(0, &m_out, "Mod Out");
    m_modulateable.Resolve(*this);
}

int CModulatorChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // The list is rebuilt on each call because the label of the phase entry depends on the current
    // wave type and shape.
    ClearMainParameters();
    AddMainParameter("Volume", kLevel, nullptr);
    const int wave = m_wt.GetIntValue();
    const int shape = m_al.GetIntValue();
    bool labelled = false;
    // Shapes 6 to 16 on wave types 0 to 3 and 6 give the phase a role of its own: 6 to 8 are Bend,
    // 9 to 13 Sync, 14 and 15 PulseWidth, 16 Bits. Wave type 0 with shape 14 is therefore labelled
    // PulseWidth.
    if (((wave >= 0 && wave <= 3) || wave == 6) && shape >= 6 && shape <= 16)
    {
        const char* label = shape <= 8 ? "Bend" : (shape <= 13 ? "Sync" : (shape <= 15 ? "PulseWidth" : "Bits"));
        AddMainParameter(label, kPhase, nullptr);
        labelled = true;
    }
    // Sample maps use the phase as a start point. Wave type 5 gets no phase entry at all, and a
    // phase labelled above is not added twice.
    if (wave == 7 || wave == 9)
        AddMainParameter("Start", kPhase, nullptr);
    else if (wave != 5 && !labelled)
        AddMainParameter("Phase", kPhase, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

bool CModulatorChunkInstance::AffectsDisplayWaveform(int index)
{
    // These are the seven parameters GetDisplayWaveform reads. One that it starts to read must be
    // added here too, or the drawing goes stale.
    return index == kWaveType || index == kWaveform || index == kPhase || index == kTone || index == kOffset ||
           index == kShapeType || index == kShapeAmount;
}

void CModulatorChunkInstance::GetDisplayWaveform(float* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    // The buffer holds two floats per column, so it needs room for 2 * count. Clearing it first
    // means each early return below leaves a flat line.
    std::fill(buffer, buffer + 2 * count, 0.0f);
    const int wave = m_wt.GetIntValue();
    // A sample map draws the overview of the sample of its first region for key 60.
    if (wave == 7 || wave == 9)
    {
        auto* map = dynamic_cast<CSfzFile*>(m_wf.GetResource());
        if (!map)
            return;
        CSfzRegion* regions[8] = {};
        int32_t found = 0;
        map->FindRegionsForNote(60, 127, nullptr, regions, found, false, map->GetSwDefault(), 120.0f);
        // Only the first region found is drawn; no match, or a region without a sample, keeps the
        // cleared buffer.
        CSampleData* sample = found > 0 && regions[0] ? regions[0]->GetSampleData() : nullptr;
        // Columns past the cap stay at zero: a count of 70000 draws 65536 and leaves the last 4464
        // flat.
        const int columns = std::min(count, kMaxOverviewColumns);
        if (const float* overview = sample ? sample->GetOverview(columns, 0) : nullptr)
            std::copy(overview, overview + 2 * columns, buffer);
        return;
    }
    constexpr int kPoints = 2048;
    // Shared by the displays of every modulator, on the GUI thread.
    static std::vector<float> cycle(kPoints, 0.0f);
    // The vector still holds the previous display's cycle, so it is cleared before drawing.
    std::fill(cycle.begin(), cycle.end(), 0.0f);
    const float tone = m_tn.GetUnitValue();
    const float amount = m_r1.GetUnitValue();
    const float phase = m_ph.GetUnitValue();
    const float offset = m_dc.GetUnitValue();
    const int shape = m_al.GetIntValue();
    if (wave == 5)
    {
        // Wave type 5 has no waveform resource; the parameter's number is passed instead, and the
        // phase plays no part.
        ApplyToneFilterToCycle(tone, amount, offset, shape, m_wf.GetValue(), cycle.data(), 1.0f, 0.0f, kPoints);
    }
    else
    {
        const auto* w = dynamic_cast<const CSingleCycleWaveform*>(m_wf.GetResource());
        if (!w || w->GetFrameCount() < 1)
            return;
        RenderOscillatorCycle(tone, amount, phase, offset, shape, wave, w, cycle.data(), 1.0f, 1.0f, 0.0f, kPoints);
    }
    // Reduces the 2048 points to one pair of values per column.
    ComputeMinMaxEnvelope(cycle.data(), kPoints, true, buffer, count, 0.0f, false);
}

void CModulatorChunkInstance::UpgradeFromVersion(int version)
{
    if (version >= 71)
        return;
    // Shapes above 1 used to keep their amount in the phase parameter. The value moves to the
    // shape amount, with a rename so that references follow it, and the phase is cleared only
    // after it has been copied.
    if (m_al.GetPendingIntValue() > 1)
    {
        if (auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost()))
            master->AddParameterRename(&m_ph, &m_r1);
        m_r1.SetPendingValue(m_ph.GetPendingValue());
        m_ph.SetPendingValue(0);
    }
    // The single old harmonic value is split in two, one part for the semitones and one for the
    // harmonic switch. The octave is centred so that it adds no shift.
    int32_t ratio = 0, harmonic = 0;
    ConvertLegacyRatio(m_hn.GetPendingValue(), &ratio, &harmonic);
    m_sm.SetPendingValue(ratio);
    m_st.SetPendingValue(harmonic);
    m_oc.SetPendingValue(kParameterCentre);
    ApplyLegacyInterfaceSize();
}

bool CModulatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // A node of the current generation needs no conversion: the base copy does the work, provided
    // the type matches.
    if (!other->IsEarlierGeneration())
        return other->GetChunkType() == CT_MODULATOR && CChunkInstance::CopyFrom(other);
    if (other->GetMetadataGeneration() == kFirstGeneration)
        return CopyFromFirstGeneration(other);
    return CopyFromSecondGeneration(other);
}

namespace
{
// Reads an old value by key. A null node or an absent key gives 0, so callers cannot tell a
// missing setting from a zero one.
int32_t Pending(CChunkInstance* node, const char* key)
{
    const CParameter* p = node ? node->FindParameter(key) : nullptr;
    return p ? p->GetPendingValue() : 0;
}

// The wave type of an earlier-generation table source: types below 4 become the single-cycle
// type 6; the others keep their number.
int32_t ConvertedWaveType(int32_t oldWaveType) { return oldWaveType < 4 ? StepValue(6) : StepValue(oldWaveType); }

// Prefers the tree this node belongs to and falls back to the other node's root. The result may be
// null, in which case values are still copied but no renames are recorded.
CMasterChunkInstance* RenameRoot(CChunkInstance* self, CChunkInstance* other)
{
    if (auto* master = dynamic_cast<CMasterChunkInstance*>(self->GetTopmost()))
        return master;
    return dynamic_cast<CMasterChunkInstance*>(other->GetRoot(1));
}

// The earlier node's waveform reference, held by the pending half without a new reference.
void TakeWaveform(CWaveformParameter* to, CChunkInstance* other, const char* key)
{
    // An absent key, or a parameter that holds no resource, leaves the target unchanged.
    if (auto* from = dynamic_cast<CResourceParameter*>(other->FindParameter(key)))
        to->SetWavetable(from->GetWavetable(), false);
}
}  // namespace

// Rebuilds the node from first-generation keys, several of which have other names. Settings with
// no old counterpart are given fixed values, so the outcome does not depend on what the node held
// before.
bool CModulatorChunkInstance::CopyFromFirstGeneration(CChunkInstance* other)
{
    CMasterChunkInstance* master = RenameRoot(this, other);
    // For parameters whose references must follow: copies the value and records the old and new
    // parameter as a pair. An absent old key leaves the new parameter alone.
    auto rename = [&](const char* oldKey, CParameter* mine) {
        CParameter* theirs = other->FindParameter(oldKey);
        if (!theirs)
            return;
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    };
    // The shift turns the raw value into a step number. Modes 1 and 4 become full offset and 0, 2
    // and 3 none; a mode beyond these leaves the offset as it is.
    const int32_t mode = Pending(other, "sm") >> kParameterStepShift;
    if (mode == 1 || mode == 4)
        m_dc.SetPendingValue(kParameterFullScale);
    else if (mode == 0 || mode == 2 || mode == 3)
        m_dc.SetPendingValue(0);
    rename("sv", &m_vl);
    rename("sh", &m_ph);
    m_bp.SetPendingValue(Pending(other, "bp") > 0 ? StepValue(1) : 0);
    m_pt.SetPendingValue(Pending(other, "pt"));
    m_pb.SetPendingValue(Pending(other, "pb"));
    // Both old values are centred, so one centre is taken off the sum. One lying 10 above the
    // centre and one 3 below it give 7 above.
    m_ct.SetPendingValue(Pending(other, "sp") + Pending(other, "ct") - kParameterCentre);
    m_hn.SetPendingValue(StepValue(1));
    m_sm.SetPendingValue(0);
    m_st.SetPendingValue(0);
    m_oc.SetPendingValue(kParameterCentre);
    const int32_t oldType = Pending(other, "st") >> kParameterStepShift;
    // Type 5 names its waveform by number, stored here as 5 plus the old number. Other types carry
    // a wavetable over: old type 2 becomes wave type 6, while 4 stays 4.
    if (oldType == 5)
    {
        m_wt.SetPendingValue(StepValue(5));
        m_wf.SetPendingValue(5 + Pending(other, "sw"), kCurrentPresetVersion);
    }
    else
    {
        m_wt.SetPendingValue(ConvertedWaveType(oldType));
        TakeWaveform(&m_wf, other, "sw");
    }
    m_al.SetPendingValue(0);
    // The old setting counts as a switch: any value above 0 becomes full random phase.
    m_rf.SetPendingValue(Pending(other, "rf") > 0 ? kParameterFullScale : 0);
    m_dr.SetPendingValue(Pending(other, "dr"));
    m_ds.SetPendingValue(Pending(other, "ds"));
    m_ft.SetPendingValue(Pending(other, "ft"));
    m_in1.SetPendingText("", kCurrentPresetVersion);
    m_fo.SetPendingValue(0);
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    // FM depth is zero here, in contrast to the second generation, which is given full depth.
    m_fb.SetPendingValue(0);
    m_fy.SetPendingValue(128);
    ApplyLegacyInterfaceSize();
    return true;
}

// Second-generation keys mostly match the present ones, so this is largely a copy. The exceptions
// are the phase, the harmonic ratio and the wave type, which are converted, and the settings fixed
// to constants.
bool CModulatorChunkInstance::CopyFromSecondGeneration(CChunkInstance* other)
{
    CMasterChunkInstance* master = RenameRoot(this, other);
    auto rename = [&](const char* oldKey, CParameter* mine) {
        CParameter* theirs = other->FindParameter(oldKey);
        if (!theirs)
            return;
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    };
    const int32_t oldType = Pending(other, "wt") >> kParameterStepShift;
    // Old wave type 4, or a shape above 1, kept the shape amount under the phase key. The value
    // and its references go to the amount and the phase starts at 0; otherwise the phase stays a
    // phase.
    if (oldType == 4 || (Pending(other, "al") >> kParameterStepShift) > 1)
    {
        rename("ph", &m_r1);
        m_ph.SetPendingValue(0);
    }
    else
    {
        rename("ph", &m_ph);
    }
    int32_t ratio = 0, harmonic = 0;
    // The same split as in UpgradeFromVersion, but the harmonic itself is then set to step 1,
    // since its old value now lives in the two new parameters.
    ConvertLegacyRatio(Pending(other, "hn"), &ratio, &harmonic);
    m_sm.SetPendingValue(ratio);
    m_st.SetPendingValue(harmonic);
    m_oc.SetPendingValue(kParameterCentre);
    m_hn.SetPendingValue(StepValue(1));
    // Bypass is cleared whatever the old node had.
    m_bp.SetPendingValue(0);
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    m_pq.SetPendingValue(Pending(other, "pq"));
    m_wt.SetPendingValue(ConvertedWaveType(oldType));
    TakeWaveform(&m_wf, other, "wf");
    m_rf.SetPendingValue(Pending(other, "rf") > 0 ? kParameterFullScale : 0);
    m_al.SetPendingValue(Pending(other, "al"));
    m_fy.SetPendingValue(0);
    m_fb.SetPendingValue(kParameterFullScale);
    m_mb.SetPendingValue(0);
    ApplyLegacyInterfaceSize();
    // These go through rename rather than Pending, so references to them follow as well, and a key
    // the old node lacks keeps the present value instead of becoming 0.
    rename("pb", &m_pb);
    rename("pt", &m_pt);
    rename("vl", &m_vl);
    rename("ct", &m_ct);
    rename("ft", &m_ft);
    rename("tn", &m_tn);
    rename("dc", &m_dc);
    rename("dr", &m_dr);
    rename("ds", &m_ds);
    return true;
}

namespace
{
CMIDISynth* MakeModulatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice)
{
    // The voice code gets null for a missing node or one of another type; otherwise it receives a
    // newly allocated oscillator.
    if (!node || node->GetChunkType() != CT_MODULATOR)
        return nullptr;
    return new CModulatorOscillator(node, sampleRate, engine, context, layer, voice);
}
}  // namespace

void RegisterModulatorModuleCreators()
{
    // Both entries are needed: the first makes the node when a preset tree is built, the second
    // makes the oscillator that plays it in a voice.
    SetChunkInstanceCreator(CT_MODULATOR, MakeNodeWithoutTable<CModulatorChunkInstance>);
    SetVoiceModuleCreator(CT_MODULATOR, MakeModulatorModule);
}
