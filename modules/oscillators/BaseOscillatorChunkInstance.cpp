/*
 * Holds the parameters common to all oscillator nodes and brings them in from other nodes, earlier
 * preset generations and older streams. Registration binds the members to fixed indexes, and
 * loading relies on that order. CopyFrom chooses between import, plain copy and matching by key.
 * The import helpers write pending values and, where an importer exists, record which old
 * parameter became which new one; subclasses can use the same helpers for their own sources.
 */
#include "modules/oscillators/BaseOscillatorChunkInstance.h"
#include "dsp/ParameterScale.h"

#include "dsp/Converters.h"
#include "foundation/Stream.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/ParameterTable.h"
#include "presettree/QVChunkDataParser.h"
#include "waves/WaveformParameter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

CBaseOscillatorChunkInstance::CBaseOscillatorChunkInstance(CParameterChunk* description, int chunkType,
                                                           CContainerChunkInstance* parent, const char* key,
                                                           const char* name, const char* shortName, int layerIndex)
    : CContainerChunkInstance(description, chunkType, kCategorySynthModule, parent, key, name, shortName, layerIndex, 0,
                              1, 0, nullptr),
      CSynthModule(this)
{
    // Counting the rows of kParameterRows from 0, 15 is "vl" and 22 is "ui", so moving a row means
    // changing these too.
    SetSpecialIndexes(15, -1, 22);
    // "ob1" gives 101: the number after the two-letter prefix.
    const char* k = CContainerChunkInstance::GetKey();
    // The test keeps k + 2 inside the string for keys shorter than two characters; these, and keys
    // without digits, give 100.
    m_nodeNumber = 100 + ((k[0] && k[1]) ? std::atoi(k + 2) : 0);
}

using Self = CBaseOscillatorChunkInstance;
// Row order is also stream order. Streams before version 71 hold only the first 19 rows, "bp" to
// "pq", so those must keep their places.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_bp>(kBypass, "bp"),
    Row<&Self::m_name>(kName, "name"),
    Row<&Self::m_px>(kPositionX, "px"),
    Row<&Self::m_py>(kPositionY, "py"),
    PortRow<&Self::m_in1>(kFmInput, "in1", 1, 0, 0),
    Row<&Self::m_fo>(kFmMode, "fo"),
    PortRow<&Self::m_in2>(kAmInput, "in2", 1, 0, 1),
    Row<&Self::m_vt>(kAmMode, "vt"),
    PortRow<&Self::m_out>(kOutput, "out", 1, 1, 0),
    Row<&Self::m_pb>(kPivot, "pb"),
    Row<&Self::m_pt>(kKeytrack, "pt"),
    Row<&Self::m_dr>(kDriftAmount, "dr"),
    Row<&Self::m_ds>(kDriftRate, "ds"),
    Row<&Self::m_ct>(kCoarse, "ct"),
    VintageRow<&Self::m_ft>(kFine, "ft", 68, 0.25f),
    VintageRow<&Self::m_vl>(kVolume, "vl", 68, 0.25f),
    Row<&Self::m_rf>(kRandomPhase, "rf"),
    Row<&Self::m_sn>(kSync, "sn"),
    Row<&Self::m_pq>(kScale, "pq"),
    Row<&Self::m_oc>(kOctave, "oc"),
    Row<&Self::m_sm>(kSemitones, "sm"),
    Row<&Self::m_st>(kHarmonicSwitch, "st"),
    Row<&Self::m_ui>(kInterfaceSize, "ui"),
};

void CBaseOscillatorChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kInterfaceSize + 1));
    // When the table is not registered, the ports and position parameters are left alone as well.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    SetPositionParameters(&m_px, &m_py);
    SetInputPort(0, &m_in1, &m_fo, "FM Input");
    SetInputPort(1, &m_in2, &m_vt, "AM Input");
    SetOutputPort(0, &m_out, "Osc Out");
}

// The generation is tested before the type, because an earlier-generation node needs conversion
// whatever its type. Null, this node itself and nodes that are not oscillators are refused with
// nothing changed.
bool CBaseOscillatorChunkInstance::CopyFrom(CChunkInstance* other)
{
    if (!other || other == this || !other->IsChunkType(CT_OSCILLATOR))
        return false;
    if (other->IsEarlierGeneration())
        return ImportEarlierGeneration(other);
    if (other->GetChunkType() == GetChunkType())
        return CContainerChunkInstance::CopyFrom(other);

    // Another oscillator type: parameters matched by key and kind.
    return CopyParametersByKey(other);
}

IParameterRenameRecord* CBaseOscillatorChunkInstance::FindImporter(CChunkInstance* legacy)
{
    if (!legacy)
        return nullptr;
    return legacy->GetMetadataGeneration() == kFirstGeneration ? FindFirstGenerationImporter(legacy)
                                                               : FindSecondGenerationImporter(legacy);
}

// A missing node or key gives 0, which callers cannot tell from a stored 0.
int32_t CBaseOscillatorChunkInstance::LegacyPending(CChunkInstance* legacy, const char* key)
{
    const CParameter* p = legacy ? legacy->FindParameter(key) : nullptr;
    return p ? p->GetPendingValue() : 0;
}

// Records the rename even when copyValue is false, so a caller can convert the value itself and
// still link the two parameters. A missing source or target does nothing, and a missing importer
// only skips the record.
void CBaseOscillatorChunkInstance::CarryOver(IParameterRenameRecord* importer, CChunkInstance* legacy,
                                             const char* key, CParameter* to, bool copyValue)
{
    CParameter* from = legacy ? legacy->FindParameter(key) : nullptr;
    if (!from || !to)
        return;
    if (copyValue)
        to->SetPendingValue(from->GetPendingValue());
    if (importer)
        importer->AddParameterRename(from, to);
}

void CBaseOscillatorChunkInstance::TakeWaveform(CChunkInstance* legacy, const char* key, CWaveformParameter* to,
                                                bool withValue)
{
    // The dynamic cast also rejects a key that exists but belongs to another kind of parameter.
    // The wavetable is passed on below even when withValue is false.
    auto* from = legacy ? dynamic_cast<CWaveformParameter*>(legacy->FindParameter(key)) : nullptr;
    if (!from || !to)
        return;
    if (withValue)
        to->SetPendingValue(from->GetPendingValue());
    to->SetWavetable(from->GetWavetable(), true);
}

// Position is reset, switches are converted, and the rest depends on the generation: the first
// brings five parameters and turns sync off, the second also brings scale, sync, input modes,
// keytrack and pivot. Parameters passed to CarryOver get a rename record, while those read through
// LegacyPending bring only their value.
bool CBaseOscillatorChunkInstance::ImportEarlierGeneration(CChunkInstance* legacy)
{
    if (!legacy || legacy == this || !legacy->IsChunkType(CT_OSCILLATOR) || !legacy->IsEarlierGeneration())
        return false;
    IParameterRenameRecord* importer = FindImporter(legacy);
    // Older presets stored on/off switches where the current ones take a full-scale value.
    auto onOff = [legacy](const char* key, int32_t on) { return LegacyPending(legacy, key) >= 1 ? on : 0; };
    m_px.SetPendingValue(0);
    m_py.SetPendingValue(0);
    m_bp.SetPendingValue(onOff("bp", 128));
    m_rf.SetPendingValue(onOff("rf", kParameterFullScale));
    if (legacy->GetMetadataGeneration() == kFirstGeneration)
    {
        m_sn.SetPendingValue(0);
        for (auto [key, to] : {std::pair<const char*, CParameter*>{"vl", &m_vl}, {"ct", &m_ct}, {"ft", &m_ft},
                               {"ds", &m_ds}, {"dr", &m_dr}})
            CarryOver(importer, legacy, key, to);
    }
    else
    {
        m_pq.SetPendingValue(LegacyPending(legacy, "pq"));
        m_sn.SetPendingValue(LegacyPending(legacy, "sn"));
        m_fo.SetPendingValue(LegacyPending(legacy, "fo"));
        m_vt.SetPendingValue(LegacyPending(legacy, "vt"));
        for (auto [key, to] : {std::pair<const char*, CParameter*>{"vl", &m_vl}, {"ct", &m_ct}, {"ft", &m_ft},
                               {"pt", &m_pt}, {"pb", &m_pb}, {"dr", &m_dr}, {"ds", &m_ds}})
            CarryOver(importer, legacy, key, to);
    }
    FinishEarlierGenerationImport();
    return true;
}

// Runs last in the import. It gives octave, semitones and the harmonic switch fixed starting
// values, since the import reads no earlier counterpart for them.
void CBaseOscillatorChunkInstance::FinishEarlierGenerationImport()
{
    ApplyLegacyInterfaceSize();
    m_oc.SetPendingValue(kParameterCentre);
    m_sm.SetPendingValue(0);
    m_st.SetPendingValue(0);
}

// Fits a stored list of any length to the current parameters; whatever the stream lacks gets its
// default. If the count cannot be read it is taken as 0, so everything is reset and the call still
// returns true.
bool CBaseOscillatorChunkInstance::ReadFromStream(QVChunkDataParser* parser, int version, int mode,
                                                  CMyStreamReader* reader)
{
    const int count = GetParameterCount();
    const int n = std::min(version < 71 ? 19 : kBaseParameterCount, count);
    int16_t stored = 0;
    if (!reader || !reader->ReadInt16(&stored))
        stored = 0;
    const int c = stored < 0 ? 0 : (stored < count ? stored : count);
    // Parameters marked for the dictionary are read through the parser by their id, the others
    // from the stream in sequence, so the calls must follow stored order.
    auto readOne = [&](int i) {
        CParameter* p = GetParameter(i);
        const SParameterDefinition* d = m_description ? m_description->GetParameterDefinition(i) : nullptr;
        if (d && d->storeInDictionary)
            p->ReadFromParser(parser, version, mode, p->GetId(), false);
        else
            p->ReadFromStream(reader, version);
    };
    // Base parameters the stream holds, then defaults for the rest of the base.
    const int base = std::min(c, n);
    for (int i = 0; i < base; ++i)
        readOne(i);
    for (int i = base; i < kBaseParameterCount && i < count; ++i)
        GetParameter(i)->Reset(false);
    // The subclass's parameters follow the stored base ones.
    int next = kBaseParameterCount;
    // k counts stored positions and next counts current ones; they differ when the stored base was
    // shorter. A version 70 stream with 30 values has 19 base ones, so stored 19 to 29 land on
    // kBaseParameterCount + 0 to + 10.
    for (int k = n; k < c && next < count; ++k, ++next)
        readOne(next);
    for (int i = next; i < count; ++i)
        GetParameter(i)->Reset(false);
    return true;
}

// Splits one old stepped value into a ratio and a harmonic switch. Steps up to 32 give switch 128,
// higher ones switch 0, and a value of 0 is treated as step 1. Either output pointer may be null.
void ConvertLegacyRatio(int32_t value, int32_t* ratio, int32_t* harmonicSwitch)
{
    int32_t s = value >> kParameterStepShift;
    int32_t h = 128;
    if (value == 0)
        s = 1;
    else if (s > 32)
    {
        // The upper steps count from 1 again: step 40 becomes 8, and step 100 would give 68 but is
        // held at 60.
        s = std::min(s - 32, 60);
        h = 0;
    }
    if (harmonicSwitch)
        *harmonicSwitch = h;
    if (ratio)
        *ratio = MapIntRange(s, 1, 32, 0, 16252, true, true);
}

void CBaseOscillatorChunkInstance::UpgradeSourceShapes(int version, int count, const CParameter* types,
                                                       const CParameter* shapes, CModulateableParameter* phases,
                                                       CModulateableParameter* targets)
{
    if (version >= 71)
        return;
    // The current root records the rename; GetRoot(1) would only find an importer root.
    auto* master = dynamic_cast<CMasterChunkInstance*>(GetTopmost());
    for (int i = 0; i < count; ++i)
    {
        // Only sources of wave type 4 or with a shape above 1 are moved; for the others the phase
        // value stays where it is.
        if (types[i].GetPendingIntValue() != 4 && shapes[i].GetPendingIntValue() <= 1)
            continue;
        if (master)
            master->AddParameterRename(&phases[i], &targets[i]);
        // Copied before the phase is cleared. A phase of 5000 ends up as a target of 5000 and a
        // phase of 0, even when no master was found to record the rename.
        targets[i].SetPendingValue(phases[i].GetPendingValue());
        phases[i].SetPendingValue(0);
    }
    m_rf.SetPendingValue(m_rf.GetPendingValue() > 0 ? kParameterFullScale : 0);
    ApplyLegacyInterfaceSize();
}
