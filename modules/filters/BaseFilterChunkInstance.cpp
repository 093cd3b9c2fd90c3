/*
 * Holds the parameters the filter kinds share and fills a filter node from a preset stream or from
 * another filter node. Tables list the parameters in index order, and reading, copying and
 * AffectsResponse rely on those indexes, with a kind's own parameters after the shared ones.
 * CopyFrom sends older generations through conversions of their own and copies between different
 * kinds by key; the state-variable node then adjusts what the base copied. RegisterFilterCreators
 * enters the node creators and voice-module creators under their chunk types.
 */
#include "modules/filters/BaseFilterChunkInstance.h"
#include "dsp/ParameterScale.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/VoiceModules.h"
#include "foundation/Stream.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BiteFilterChunkInstance.h"
#include "modules/filters/DigitalFilterChunkInstance.h"
#include "modules/filters/FilterModules.h"
#include "modules/filters/DiodeLadderFilter.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/VAnalogFilter.h"
#include "modules/filters/PhaserFilter.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/FormantFilter.h"
#include "modules/filters/Waveshaper.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/ChunkFactory.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"

// The digital filter and a node that is no filter both give 0, so a caller has to check the chunk
// type first, as CreateFilterModule does. For the other kinds the result is the distance from the
// digital type.
int GetFilterKind(const CChunkInstance* node)
{
    const int type = node ? node->GetChunkType() : 0;
    return (type >= CT_VANALOG_FILTER && type <= CT_PHASER_FILTER) ? type - CT_DIGITAL_FILTER : 0;
}

CBaseFilterChunkInstance::CBaseFilterChunkInstance(CParameterChunk* description, int chunkType,
                                                   CContainerChunkInstance* parent, const char* key, const char* name,
                                                   const char* shortName, int layerIndex)
    : CChunkInstance(description, chunkType, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0, 1, 0,
                     nullptr),
      CSynthModule(this)
{
    // The state-variable node passes its gain, vintage-amount and interface indexes in these
    // places once its own table is registered; the middle one is -1 here because the shared table
    // has no vintage amount.
    SetSpecialIndexes(9, -1, 13);
    m_fs.SetIntValue(0);
}

using Self = CBaseFilterChunkInstance;
// Row order fixes the parameter indexes, which ReadFromStream walks in sequence, so moving or
// inserting a row changes how stored presets are read. The static_assert in RegisterParameters
// checks the order at compile time.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kInput, "in1", 1, 0, 0),
    PortRow<&Self::m_out>(kOutput, "out", 1, 1, 0),
    VintageRow<&Self::m_cf>(kCutoff, "cf", 70, 0.125f),
    VintageRow<&Self::m_re>(kResonance, "re", 70, 0.125f),
    Row<&Self::m_fs>(kSlope, "fs"),
    Row<&Self::m_gn>(kGain, "gn"),
    Row<&Self::m_dr>(kDrive, "dr"),
    Row<&Self::m_pg>(kPregain, "pg"),
    Row<&Self::m_ks>(kKeyTrack, "ks"),
    Row<&Self::m_ui>(kInterface, "ui"),
};

void CBaseFilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kInterface + 1));
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, nullptr, "Audio In");
    SetOutputPort(0, &m_out, "Filter Out");
}

int CBaseFilterChunkInstance::GetMainParameters(int max, const char** labels, CParameter** parameters)
{
    // Clears first, so that repeated calls do not pile up entries.
    ClearMainParameters();
    AddMainParameter("Freq", kCutoff, nullptr);
    AddMainParameter("Reso", kResonance, nullptr);
    AddMainParameter("Pregain", kPregain, nullptr);
    AddMainParameter("Drive", kDrive, nullptr);
    return CChunkInstance::GetMainParameters(max, labels, parameters);
}

int CBaseFilterChunkInstance::GetFilterType() const
{
    // Looked up by key because the shared table has no "ft"; a node without one reports type 0.
    const CParameter* p = const_cast<CBaseFilterChunkInstance*>(this)->FindParameter("ft");
    return p ? p->GetIntValue() : 0;
}

int CBaseFilterChunkInstance::GetFilterMode() const
{
    const CParameter* p = const_cast<CBaseFilterChunkInstance*>(this)->FindParameter("am");
    return p ? p->GetIntValue() : 0;
}

// True for cutoff through gain, found by index, and for certain parameters of the kinds, found by
// key. Drive, pregain, key tracking and interface lie past that range but below
// kBaseParameterCount, so they give false.
bool CBaseFilterChunkInstance::AffectsResponse(int index) const
{
    if (index <= 0)
        return false;
    if (index >= kCutoff && index <= kGain)
        return true;
    const CParameter* p = GetParameter(index);
    if (!p || index < kBaseParameterCount)
        return false;
    static const char* const kKeys[] = {"ft", "bo", "t1", "t2", "s1", "s2"};
    for (const char* k : kKeys)
        if (std::strcmp(p->GetId(), k) == 0)
            return true;
    const int type = GetChunkType();
    if ((type == CT_DIGITAL_FILTER || type == CT_VANALOG_FILTER) &&
        (std::strcmp(p->GetId(), "fm") == 0 || std::strcmp(p->GetId(), "fp") == 0))
        return true;
    return false;
}

void CBaseFilterChunkInstance::UpgradeFromVersion(int version)
{
    if (version <= 70)
        ApplyLegacyInterfaceSize();
}

bool CBaseFilterChunkInstance::ReadFromStream(QVChunkDataParser* parser, int version, int mode,
                                              CMyStreamReader* reader)
{
    int16_t word = 0;
    if (!reader || !reader->ReadInt16(&word))
        word = 0;
    const int count = GetParameterCount();
    // A failed read counts as 0 stored parameters, and the clamp keeps a negative or too large
    // count inside the table.
    const int stored = word < 0 ? 0 : (word < count ? word : count);
    // Up to version 70 the last shared parameter is not in the stream. With 14 shared, 21 in all
    // and 18 stored, 13 are read, index 13 is reset, indexes 14 to 18 take the other 5, and 19 and
    // 20 are reset.
    const int base = version <= 70 ? kBaseParameterCount - 1 : kBaseParameterCount;
    auto readOne = [&](int i) {
        CParameter* p = GetParameter(i);
        const SParameterDefinition* d = m_description ? m_description->GetParameterDefinition(i) : nullptr;
        // Parameters marked for the dictionary come from the parser by id; the rest take the next
        // data in the stream, so the calls must stay in index order.
        if (d && d->storeInDictionary)
            p->ReadFromParser(parser, version, mode, p->GetId(), false);
        else
            p->ReadFromStream(reader, version);
    };
    for (int i = 0; i < base && i < count; ++i)
        readOne(i);
    for (int i = base; i < kBaseParameterCount && i < count; ++i)
        GetParameter(i)->Reset(false);
    int last = kBaseParameterCount;
    for (int i = 0; i < stored - base && kBaseParameterCount + i < count; ++i)
        readOne(last++);
    // Parameters the stream does not reach are reset, so no earlier value of this node survives a
    // read.
    for (int i = last; i < count; ++i)
        GetParameter(i)->Reset(false);
    return true;
}

bool CBaseFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_FILTER))
        return false;
    // The generation is tested before the chunk type: even a source of the same type goes through
    // a conversion when its generation is old.
    if (other->GetMetadataGeneration() == kFirstGeneration)
    {
        CopyFirstGeneration(other);
        return true;
    }
    if (other->GetMetadataGeneration() == kSecondGeneration)
    {
        CopySecondGeneration(other);
        return true;
    }
    if (other->GetChunkType() == GetChunkType())
        return CChunkInstance::CopyFrom(other);

    CopyParametersByKey(other);
    switch (other->GetChunkType())
    {
    case CT_DIGITAL_FILTER:
    case CT_LADDER_FILTER:
    case CT_DIODE_LADDER_FILTER:
    case CT_STATE_VARIABLE_FILTER:
    case CT_BITE_FILTER:
    case CT_COMB_FILTER:
    case CT_PHASER_FILTER:
        // The first parameter after the shared ones goes back to 0, undoing what the copy by key
        // may have put there. For the state-variable node that is "ft", which its own CopyFrom
        // then sets from the source.
        if (CParameter* first = GetParameter(kBaseParameterCount))
            first->SetPendingValue(0);
        break;
    default:
        break;
    }
    return true;
}

namespace
{
// A missing key reads as 0, the same as a stored 0, so callers need no null test.
int32_t PendingOf(CChunkInstance* node, const char* key)
{
    const CParameter* p = node->FindParameter(key);
    return p ? p->GetPendingValue() : 0;
}
}  // namespace

void CBaseFilterChunkInstance::CopyFirstGeneration(CChunkInstance* other)
{
    RecordParameterRenames(FindFirstGenerationImporter(other), other, this, {"re", "cf", "gn", "dr", "pg"});
    // A node without the legacy conversions keeps its own type and slope.
    if (const auto* legacy = dynamic_cast<const ILegacyFilterTypes*>(other))
    {
        // The legacy node answers with a whole step number, while a pending value keeps its step
        // above the low kParameterStepShift bits, hence the shift.
        if (CParameter* ft = FindParameter("ft"))
            ft->SetPendingValue(legacy->GetCurrentFilterType() << kParameterStepShift);
        m_fs.SetPendingValue(legacy->GetCurrentSlope() << kParameterStepShift);
    }
    // Any positive value becomes one full step, so the switch ends up exactly off or on.
    m_bp.SetPendingValue(PendingOf(other, "bp") > 0 ? StepValue(1) : 0);
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    m_ks.SetPendingValue(PendingOf(other, "ks"));
    m_cf.ClearVintageOffsets();
    m_re.ClearVintageOffsets();
    ApplyLegacyInterfaceSize();
}

// Tells the caller whether the source was of an older generation: true ends the state-variable
// copy, false leaves "ft" still to be set. A key the source lacks leaves its target parameter as
// it was.
bool CBaseFilterChunkInstance::CopyLegacyModel(CChunkInstance* other, CParameter& ac, CParameter& bo, CParameter& am)
{
    const int generation = other->GetMetadataGeneration();
    if (generation == kCurrentGeneration)
        return false;
    for (auto [to, key] : {std::pair<CParameter*, const char*>{&ac, "ac"}, {&bo, "bo"}})
        if (const CParameter* from = other->FindParameter(key))
            to->SetPendingValue(from->GetPendingValue());
    // The first generation kept the analog model on the layer; without one ours stays.
    CChunkInstance* from = generation == kFirstGeneration ? static_cast<CChunkInstance*>(other->GetParent()) : other;
    if (CParameter* model = from ? from->FindParameter(generation == kFirstGeneration ? "pfmo" : "am") : nullptr)
        am.SetPendingValue(model->GetPendingValue());
    return true;
}

void CBaseFilterChunkInstance::CopySecondGeneration(CChunkInstance* other)
{
    m_bp.SetPendingValue(PendingOf(other, "bp"));
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    m_cf.ClearVintageOffsets();
    m_re.ClearVintageOffsets();
    m_fs.SetPendingValue(PendingOf(other, "fs"));
    if (const auto* legacy = dynamic_cast<const ILegacyFilterTypes*>(other))
        if (CParameter* ft = FindParameter("ft"))
            ft->SetPendingValue(legacy->GetCurrentFilterType() << kParameterStepShift);
    RecordParameterRenames(FindSecondGenerationImporter(other), other, this, {"ks", "cf", "re", "gn", "dr", "pg"});
    ApplyLegacyInterfaceSize();
    // Has to follow the importer call, whose list includes "pg": a source whose "dt" stands at
    // step 1 ends with 0 there.
    if ((PendingOf(other, "dt") >> kParameterStepShift) == 1)
        m_pg.SetPendingValue(0);
}

CStateVariableFilterChunkInstance::CStateVariableFilterChunkInstance(CParameterChunk* description,
                                                                     CContainerChunkInstance* parent, const char* key,
                                                                     const char* name, const char* shortName,
                                                                     int layerIndex)
    : CBaseFilterChunkInstance(description, CT_STATE_VARIABLE_FILTER, parent, key, name, shortName, layerIndex)
{
    m_ft.SetIntValue(0);
    m_am.SetIntValue(0);
    m_bo.SetIntValue(0);
    m_ac.SetIntValue(0);
    RegisterParameters();
    SetSpecialIndexes(kGain, kVintageAmount, kInterface);
}

// The entry for the shared parameters stands first, so this kind's own rows start at kType and
// leave the shared indexes unchanged.
constexpr SParameterRow<CStateVariableFilterChunkInstance> CStateVariableFilterChunkInstance::kParameterRows[] = {
    BaseRow<CBaseFilterChunkInstance, CStateVariableFilterChunkInstance>(kType),
    Row<&CStateVariableFilterChunkInstance::m_ft>(kType, "ft"),
    Row<&CStateVariableFilterChunkInstance::m_t1>(kBlend, "t1"),
    Row<&CStateVariableFilterChunkInstance::m_bo>(kBoost, "bo"),
    Row<&CStateVariableFilterChunkInstance::m_ac>(kCharacter, "ac"),
    Row<&CStateVariableFilterChunkInstance::m_am>(kMode, "am"),
    Row<&CStateVariableFilterChunkInstance::m_va>(kVintageAmount, "va"),
    Row<&CStateVariableFilterChunkInstance::m_vp>(kVintagePreset, "vp"),
};

void CStateVariableFilterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kVintagePreset + 1));
    RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
}

bool CStateVariableFilterChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!CBaseFilterChunkInstance::CopyFrom(other))
        return false;
    // For an older source the base has already dealt with "ft" in its conversion, so the copy
    // stops before the code below reads the source's raw value.
    if (CopyLegacyModel(other, m_ac, m_bo, m_am))
        return true;
    const CParameter* ft = other->FindParameter("ft");
    const int type = ft ? ft->GetPendingIntValue() : 0;
    // Reached for current-generation sources of any filter kind: types 0 to 4 are kept and others
    // become 0, so 3 stays 3 and 7 turns into 0.
    m_ft.SetPendingValue(StepValue(type >= 0 && type <= 4 ? type : 0));
    return true;
}

// Has to run before CreateFilterModule is used, since a kind whose voice creator has not been
// entered plays silence. The waveshaper's voice creator is entered here directly, beside its node
// creator.
void RegisterFilterCreators()
{
    SetChunkInstanceCreator(CT_STATE_VARIABLE_FILTER, MakeNodeWithoutTable<CStateVariableFilterChunkInstance>);
    SetChunkInstanceCreator(CT_LADDER_FILTER, MakeNodeWithoutTable<CLadderFilterChunkInstance>);
    SetChunkInstanceCreator(CT_DIODE_LADDER_FILTER, MakeNodeWithoutTable<CDiodeLadderFilterChunkInstance>);
    SetChunkInstanceCreator(CT_VANALOG_FILTER, MakeNodeWithoutTable<CVAnalogFilterChunkInstance>);
    SetChunkInstanceCreator(CT_PHASER_FILTER, MakeNodeWithoutTable<CPhaserFilterChunkInstance>);
    SetChunkInstanceCreator(CT_COMB_FILTER, MakeNodeWithoutTable<CCombFilterChunkInstance>);
    SetChunkInstanceCreator(CT_FORMANT_FILTER, MakeNodeWithoutTable<CFormantFilterChunkInstance>);
    RegisterFilterModuleCreators();
    SetChunkInstanceCreator(CT_DIGITAL_FILTER, MakeNodeWithoutTable<CDigitalFilterChunkInstance>);
    SetChunkInstanceCreator(CT_BITE_FILTER, MakeNodeWithoutTable<CBiteFilterChunkInstance>);
    SetChunkInstanceCreator(CT_WAVESHAPER, MakeNodeWithoutTable<CWaveshaperChunkInstance>);
    SetVoiceModuleCreator(CT_WAVESHAPER, CreateWaveshaperModule);
}
