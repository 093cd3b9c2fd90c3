/*
 * Defines the preset node of an ADSR envelope: its parameter table, quick access to the stages,
 * and import from earlier generations. The constructor registers the table and then resolves typed
 * pointers, which the stage getters and the steady-input check rely on. That check condenses what
 * a sustaining or ended envelope reads into a stamp that moves only when a value, routing, vintage
 * offset or layer changes. Import works on pending values. The creators at the end connect the
 * node and its voice generator to the factories.
 */
#include "modules/modulators/ADSREnvelopeChunkInstance.h"
#include "dsp/ParameterScale.h"
#include "engine/VoiceModules.h"

#include <cstring>

#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "modules/modulators/LFOChunkInstance.h"
#include "modules/modulators/KeyScaler.h"
#include "modules/modulators/MultistageEnvelope.h"
#include "modules/modulators/NoiseLFO.h"
#include "modules/modulators/SequencerLFO.h"
#include "presettree/ChunkFactory.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

CADSREnvelopeChunkInstance::CADSREnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent,
                                                       const char* key, const char* name, const char* shortName,
                                                       int layerIndex, int flags)
    : CModulationSourceChunkInstance(description, CT_ADSR_ENVELOPE, parent, key, name, shortName, layerIndex, flags,
                                     22, 20, 15, "Envelopes")
{
    RegisterParameters();
    // 23, 24 and 28 are positions in kParameterRows (the name, vintage amount and interface rows),
    // so they must be adjusted if a row is inserted before them.
    m_nameIndex = 23;
    SetSpecialIndexes(-1, 24, 28);
}

using Self = CADSREnvelopeChunkInstance;
// The order must follow the index enumeration. The id strings are also the keys CopyFrom searches
// for in both nodes, so changing one breaks the import of that value. VintageRow members are those
// the code expects to reach through GetVintage.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_il>(kInitialLevel, "il"),
    VintageRow<&Self::m_at>(kAttackTime, "at", 68, 0.125f),
    VintageRow<&Self::m_al>(kAttackLevel, "al", 68, 0.001f),
    Row<&Self::m_as>(kAttackCurve, "as"),
    VintageRow<&Self::m_dt>(kDecayTime, "dt", 68, 0.125f),
    VintageRow<&Self::m_sl>(kSustainLevel, "sl", 68, 0.1f),
    Row<&Self::m_ds>(kDecayCurve, "ds"),
    VintageRow<&Self::m_rt>(kReleaseTime, "rt", 68, 0.125f),
    VintageRow<&Self::m_fl>(kFinalLevel, "fl", 68, 0.001f),
    Row<&Self::m_rs>(kReleaseCurve, "rs"),
    Row<&Self::m_ks>(kKeyScale, "ks"),
    Row<&Self::m_sb>(kTempoSync, "sb"),
    VintageRow<&Self::m_ea>(kAmount, "ea", 68, 0.125f),
    Row<&Self::m_dr>(kDrift, "dr"),
    Row<&Self::m_bd>(kBend, "bd"),
    Row<&Self::m_bp>(kBipolar, "bp"),
    Row<&Self::m_et>(kEnvelopeType, "et"),
    Row<&Self::m_os>(kOneShot, "os"),
    Row<&Self::m_ri>(kRetrigger, "ri"),
    Row<&Self::m_st>(kStage, "st"),
    Row<&Self::m_tr>(kTrigger, "tr"),
    Row<&Self::m_lg>(kLag, "lg"),
    Row<&Self::m_by>(kBypass, "by"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_va>(kVintageAmount, "va"),
    Row<&Self::m_ap>(kAttackPreset, "ap"),
    Row<&Self::m_dp>(kDecayPreset, "dp"),
    Row<&Self::m_rp>(kReleasePreset, "rp"),
    Row<&Self::m_ui>(kInterface, "ui"),
};

void CADSREnvelopeChunkInstance::RegisterParameters()
{
    // Stops compilation when a row is missing or out of place, since an index would otherwise
    // reach the wrong parameter.
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // If registration fails, the typed pointers are left unresolved.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    ResolveTypedParameters();
}

namespace
{
// What a sustaining or ended digital envelope reads of its node, vintage ones last.
const int kSteadyIndexes[] = {
    CADSREnvelopeChunkInstance::kTrigger,     CADSREnvelopeChunkInstance::kVintageAmount,
    CADSREnvelopeChunkInstance::kReleaseCurve, CADSREnvelopeChunkInstance::kBipolar,
    CADSREnvelopeChunkInstance::kBypass,       CADSREnvelopeChunkInstance::kDrift,
    CADSREnvelopeChunkInstance::kLag,          CADSREnvelopeChunkInstance::kSustainLevel,
    CADSREnvelopeChunkInstance::kFinalLevel,   CADSREnvelopeChunkInstance::kReleaseTime,
    CADSREnvelopeChunkInstance::kAmount,
};
}  // namespace

// Does the casts once, so that SteadyInputsUnchanged needs only stored pointers. It must run after
// registration, when GetParameter can find the members.
void CADSREnvelopeChunkInstance::ResolveTypedParameters()
{
    // The list holds the members registered above for the node's whole life.
    m_modulateable.Resolve(*this);
    // The cast gives null for a parameter that has no vintage offsets, and readers of this array
    // check for that.
    for (int i = 0; i < kParameterCount; ++i)
        m_vintage[i] = dynamic_cast<CVintageParameter*>(GetParameter(i));
    for (int i = 0; i < kSteadyInputs; ++i)
    {
        m_steadyParameters[i] = GetParameter(kSteadyIndexes[i]);
        m_steadyModulateable[i] = GetModulateable(kSteadyIndexes[i]);
    }
    // Takes the tail of kSteadyIndexes, which is why the vintage entries there have to stay last.
    for (int k = 0; k < kSteadyVintage; ++k)
        m_steadyVintage[k] = GetVintage(kSteadyIndexes[kSteadyInputs - kSteadyVintage + k]);
}

// Stages 0, 1 and 2 are attack, decay and release, and the level of stage 1 is the sustain level.
// Out-of-range stages are clamped: -3 gives the attack level and 7 the final level.
CVintageParameter* CADSREnvelopeChunkInstance::GetStageLevel(int stage) const
{
    static const int kIndexes[3] = {kAttackLevel, kSustainLevel, kFinalLevel};
    return GetVintage(kIndexes[stage < 0 ? 0 : (stage > 2 ? 2 : stage)]);
}

CVintageParameter* CADSREnvelopeChunkInstance::GetStageTime(int stage) const
{
    static const int kIndexes[3] = {kAttackTime, kDecayTime, kReleaseTime};
    return GetVintage(kIndexes[stage < 0 ? 0 : (stage > 2 ? 2 : stage)]);
}

// Follows the same stage numbering and clamping as the level and time getters.
CModulateableParameter* CADSREnvelopeChunkInstance::GetStageCurve(int stage) const
{
    static const int kIndexes[3] = {kAttackCurve, kDecayCurve, kReleaseCurve};
    return GetModulateable(kIndexes[stage < 0 ? 0 : (stage > 2 ? 2 : stage)]);
}


void CADSREnvelopeChunkInstance::ReadSteadyInputs(SSteadyInputs* inputs) const
{
    static_assert(sizeof(kSteadyIndexes) / sizeof(kSteadyIndexes[0]) == kSteadyInputs, "one entry per input");
    // The snapshot is later compared with memcmp, so padding and entries that are not filled must
    // hold zeros and not stack contents.
    std::memset(inputs, 0, sizeof(*inputs));
    // Looked up afresh (not through the resolved pointers), so that this read is right even
    // where the quick comparison below is not.
    for (int i = 0; i < kSteadyInputs; ++i)
    {
        const int index = kSteadyIndexes[i];
        const CParameter* p = GetParameter(index);
        inputs->values[i] = p ? p->GetValue() : 0;
        const CModulateableParameter* m = m_modulateable[index];
        inputs->routings[i] = m ? m->GetModulationCount() : 0;
        // Turns the list position into a vintage slot: the first vintage entry gives 0 and the
        // earlier ones a negative number, which is skipped.
        const int k = i - (kSteadyInputs - kSteadyVintage);
        if (k >= 0)
            if (const CVintageParameter* v = m_vintage[index])
                inputs->offsetRevisions[k] = v->GetOffsetRevision();
    }
}

bool CADSREnvelopeChunkInstance::SteadyInputsUnchanged() const
{
    // ReadSteadyInputs compared field by field, without a branch per parameter.
    const SSteadyInputs& was = m_steadyInputs;
    // XOR leaves a bit set wherever two values differ, and OR keeps it, so one test at the end
    // covers the whole list. A missing parameter counts as 0, matching ReadSteadyInputs.
    uint32_t differ = 0;
    for (int i = 0; i < kSteadyInputs; ++i)
    {
        const CParameter* p = m_steadyParameters[i];
        const CModulateableParameter* m = m_steadyModulateable[i];
        differ |= static_cast<uint32_t>((p ? p->GetValue() : 0) ^ was.values[i]);
        differ |= static_cast<uint32_t>((m ? m->GetModulationCount() : 0) ^ was.routings[i]);
    }
    // Revisions are gathered in 64 bits, as narrowing them to 32 could lose a difference in the
    // upper half.
    uint64_t revisions = 0;
    for (int k = 0; k < kSteadyVintage; ++k)
    {
        const CVintageParameter* v = m_steadyVintage[k];
        revisions |= (v ? v->GetOffsetRevision() : 0) ^ was.offsetRevisions[k];
    }
    return differ == 0 && revisions == 0;
}

// Returns a number the caller can compare with an earlier one: if it is the same, the steady
// inputs and the layer have not changed in between. The tick is recorded on both paths.
uint32_t CADSREnvelopeChunkInstance::RefreshSteadyInputStamp(const void* layer, uint64_t renderTick)
{
    if (layer == m_steadyLayer && SteadyInputsUnchanged())
    {
        m_steadyTick = renderTick;
        return m_steadyStamp;
    }
    SSteadyInputs now;
    ReadSteadyInputs(&now);
    // The quick check can fail while the fresh read still matches, so the stamp moves only on a
    // real difference or a new layer.
    if (std::memcmp(&now, &m_steadyInputs, sizeof(now)) != 0 || layer != m_steadyLayer)
    {
        m_steadyInputs = now;
        ++m_steadyStamp;
        // Recomputed with each new snapshot: true when at least one steady input has a modulation
        // routed to it.
        m_steadyRouted = false;
        for (int32_t routings : now.routings)
            m_steadyRouted = m_steadyRouted || routings != 0;
    }
    m_steadyLayer = layer;
    m_steadyTick = renderTick;
    return m_steadyStamp;
}

void CADSREnvelopeChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 70)
        ApplyLegacyInterfaceSize();
}

namespace
{
// Highest envelope type (the analog models) and trigger mode a stored value may select.
constexpr int kMaxEnvelopeType = 3;
constexpr int kMaxTriggerMode = 2;

// Compares the step but returns the whole stored value, low bits included. A missing parameter, a
// negative value or a step above the maximum gives 0, so with maximum 3 a stored step 4 falls back
// to the first entry.
int32_t CheckedListValue(const CParameter* p, int maximum)
{
    const int32_t v = p ? p->GetPendingValue() : 0;
    return (v >= 0 && (v >> kParameterStepShift) <= maximum) ? v : 0;
}
}  // namespace

bool CADSREnvelopeChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this)
        return false;
    // The base class gets the first try. The conversion below runs only when it declines, and then
    // only for an ADSR node of an earlier generation.
    if (CChunkInstance::CopyFrom(other))
        return true;
    if (other->GetChunkType() != CT_ADSR_ENVELOPE)
        return false;
    if (!other->IsEarlierGeneration())
        return false;
    const bool first = other->GetMetadataGeneration() == kFirstGeneration;

    // The master may be absent. Values are still copied then, but no rename is recorded.
    auto* master = dynamic_cast<CMasterChunkInstance*>(other->GetRoot(1));
    // Copies the pending value and also tells the master which parameter replaces the old one. A
    // key missing on either side is skipped.
    auto rename = [&](const char* key) {
        CParameter* theirs = other->FindParameter(key);
        CParameter* mine = FindParameter(key);
        if (!theirs || !mine)
            return;
        if (master)
            master->AddParameterRename(theirs, mine);
        mine->SetPendingValue(theirs->GetPendingValue());
    };
    // Copies the value without recording a rename. The key must be one of this node's own ids,
    // because the search result is used directly.
    auto copy = [&](const char* key) {
        if (CParameter* theirs = other->FindParameter(key))
            FindParameter(key)->SetPendingValue(theirs->GetPendingValue());
    };
    auto set_ = [&](int index, int32_t value) { GetParameter(index)->SetPendingValue(value); };
    static const char* const kRenamed[] = {"il", "ea", "at", "al", "as", "dt", "sl", "ds", "rt", "fl", "rs"};
    for (const char* key : kRenamed)
        rename(key);
    // A first-generation source supplies only the retrigger and one-shot settings here; the rest
    // of this group gets fixed values.
    if (first)
    {
        set_(kTempoSync, 0);
        set_(kDrift, 0);
        set_(kBipolar, 0);
        set_(kBend, kParameterFullScale);
        set_(kStage, 0);
        set_(kLag, 0);
        set_(kBypass, 0);
        set_(kVintageAmount, 0);
        set_(kTrigger, 256);
        copy("ri");
        copy("os");
    }
    else
    {
        rename("lg");
        for (const char* key : {"sb", "dr", "bd", "bp", "ri", "st", "os"})
            copy(key);
        // Trigger mode and envelope type select from lists, so they are range-checked before being
        // stored, unlike the values copied directly.
        set_(kTrigger, CheckedListValue(other->FindParameter("tr"), kMaxTriggerMode));
        set_(kBypass, 0);
        set_(kVintageAmount, 0);
    }
    set_(kEnvelopeType, CheckedListValue(other->FindParameter("et"), kMaxEnvelopeType));
    // Clears the offsets of the six stage levels and times, so none left from this node's earlier
    // state is applied to the imported values. The amount is not in the list.
    for (int index : {kAttackLevel, kAttackTime, kSustainLevel, kDecayTime, kFinalLevel, kReleaseTime})
        GetVintage(index)->ClearVintageOffsets();
    ApplyLegacyInterfaceSize();
    return true;
}

namespace
{
// Adapts the constructor to the factory's signature. The final float pointer is not used by this
// type.
CChunkInstance* MakeAdsr(CParameterChunk* d, CContainerChunkInstance* parent, const char* key, const char* name,
                         const char* shortName, int layerIndex, int extra, const float*)
{
    return new CADSREnvelopeChunkInstance(d, parent, key, name, shortName, layerIndex, extra);
}

CModulationSource* MakeAdsrGenerator(CChunkInstance* node, IRenderContext* context, CMidiLayer* layer,
                                     CComplexMidiSynth* voice)
{
    return CreateADSREnvelopeGenerator(node, context, layer, voice);
}
}  // namespace

// Registers both halves of the envelope, the preset node and the voice generator, then lets the
// other modulator types add their own. It has to run before the factories are asked for any of
// them.
void RegisterModulatorCreators()
{
    SetChunkInstanceCreator(CT_ADSR_ENVELOPE, MakeAdsr);
    SetVoiceSourceCreator(CT_ADSR_ENVELOPE, MakeAdsrGenerator);
    RegisterLfoCreators();
    RegisterMultistageEnvelopeCreators();
    RegisterKeyScalerCreators();
    RegisterNoiseLfoCreators();
    RegisterSequencerLfoCreators();
}
