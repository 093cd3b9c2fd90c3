/*
 * Reads a second-generation preset into a legacy node tree and upgrades its values and modulation
 * matrix step by step. ReadLegacyTree loads the parameters, then fills m_entries from one of two
 * stored forms, chosen by version. UpgradeFromVersion must come after that, because the migration
 * counts which sources the entries use. For versions up to 60 it collects conversion jobs in
 * m_jobs that copy old LFOs and effects into their new nodes, then rewrites target paths and
 * source numbers to follow them. A separate record maps renamed parameter paths from old to new.
 */
#include "content/VL2MasterChunkInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/VL2EffectRackChunkInstance.h"
#include "content/VL2LFOChunkInstance.h"
#include "content/VL2LayerChunkInstance.h"
#include "content/VL2NodeKeys.h"
#include "content/VL2SynthLFOChunkInstance.h"
#include "content/VL2VoiceLFOChunkInstance.h"
#include "dsp/ParameterScale.h"
#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterTable.h"
#include "presettree/ParameterValueList.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// The macro tables run in parallel with kMacroDigits: one index gives key, source name and the
// last character of the label and bipolar keys. Index 9 is "XP1Y", "xy1y" and 'A', hence "EZLA"
// and "EZBA".
const char* const kMacroKeys[12] = {"EAS1", "EAS2", "EAS3", "EAS4", "EAS5", "EAS6",
                                    "EAS7", "EAS8", "XP1X", "XP1Y", "XP2X", "XP2Y"};
const char* const kMacroSources[12] = {"ez01", "ez02", "ez03", "ez04", "ez05", "ez06",
                                       "ez07", "ez08", "xy1x", "xy1y", "xy2x", "xy2y"};
const char kMacroDigits[] = "123456789ABC";

// Old effect-slot code -> current effect type.
const int kSlotCodeTypes[18] = {0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};
// Order matters: position plus 1 is the old slot code in layer 1, plus 6 in layer 2. Code 7 is
// therefore "lf" of layer 2. OldEffectNode decodes this and GetMatrixEntryLayer encodes it.
const char* const kLayerEffectKeys[5] = {"dt", "lf", "en", "ph", "eq"};
// Master effects by code 11 ... 17.
const char* const kMasterEffectKeys[7] = {"vo", "ec", "ch", "tr", "rv", "cm", "c2"};

// Looked up by the "vcun" step when the layer's "plmd" step is 0; steps 4 to 6 share the value 28.
const int kVoiceTable[8] = {12, 16, 20, 24, 28, 28, 28, 32};

CParameterChunk* LegacyDescription(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora");
    return set ? set->FindChunk(name) : nullptr;
}

// A null list is tolerated by the users below: FindById then answers -1, and NameSources sees a
// list of no items.
CParameterValueList* LegacyList(const char* name)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora");
    return set ? set->FindValueList(name) : nullptr;
}

// A missing node reads as step 0, which callers cannot tell apart from a stored 0.
int Step(CChunkInstance* node, const char* key) { return node ? vl2::StepOf(node->FindParameter(key)) : 0; }
void SetStep(CChunkInstance* node, const char* key, int64_t step)
{
    if (node)
        vl2::SetStep(node->FindParameter(key), step);
}
// Takes the raw pending value, whereas SetStep takes a step number. A missing node or parameter is
// ignored.
void SetPending(CChunkInstance* node, const char* key, int32_t value)
{
    if (CParameter* p = node ? node->FindParameter(key) : nullptr)
        p->SetPendingValue(value);
}
int32_t Pending(CChunkInstance* node, const char* key)
{
    CParameter* p = node ? node->FindParameter(key) : nullptr;
    return p ? p->GetPendingValue() : 0;
}

// Matrix entries keep a source as its step times 128, and this shift takes the step back out.
int SourceStep(const SModMatrixEntry& e) { return e.sourceValue >> kParameterStepShift; }
int ViaStep(const SModMatrixEntry& e) { return e.viaValue >> kParameterStepShift; }
// An entry that has the number both as source and as via still counts once.
bool Uses(const SModMatrixEntry& e, int number) { return SourceStep(e) == number || ViaStep(e) == number; }

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Position in a list of the item whose id matches the text; -1 when none.
int FindById(CParameterValueList* list, const char* id)
{
    if (!list || !id || !*id)
        return -1;
    return list->FindItemById(HashStringNoCase(id));
}

// Keeps at most 7 characters and zeroes the rest of the 16 bytes, so no remains of a longer name
// survive. A null source gives an empty name.
void CopyName(char (&dst)[16], const char* src)
{
    std::memset(dst, 0, sizeof(dst));
    for (int i = 0; src && i < 7 && src[i]; ++i)
        dst[i] = src[i];
}

// Replaces the first occurrence of find by replacement; false (text unchanged) when the result
// would not fit 31 characters.
bool ReplaceFirst(char (&text)[32], const std::string& find, const std::string& replacement)
{
    // A text without the searched part counts as success, so true means the text is still usable,
    // not that something was replaced.
    const char* at = std::strstr(text, find.c_str());
    if (!at)
        return true;
    std::string result(text, size_t(at - text));
    result += replacement;
    result += at + find.size();
    if (result.size() > 31)
        return false;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return true;
}
}  // namespace

CVL2MasterChunkInstance::CVL2MasterChunkInstance(CParameterChunk* description)
    : CContainerChunkInstance(description, CT_MASTER, kCategoryOther, nullptr, "", "", nullptr, 0, -1, -1, 0, nullptr)
{
    RegisterParameters();
    char key[8], name[24];
    // Keys s1 to s4 are the global LFOs, which old matrix entries refer to as sources 10 to 13.
    for (int i = 1; i <= 4; ++i)
    {
        std::snprintf(key, sizeof(key), "s%d", i);
        std::snprintf(name, sizeof(name), "Global LFO%d", i);
        auto* lfo = new CVL2SynthLFOChunkInstance(LegacyDescription("Synth LFO"), this, key, name, nullptr, 0);
        AddChild(lfo, false, -1);
        lfo->Release();
    }
    // MigrateEffectSlots looks these racks up again by the keys gfx1 and gfx2.
    for (int i = 1; i <= 2; ++i)
    {
        std::snprintf(key, sizeof(key), "gfx%d", i);
        std::snprintf(name, sizeof(name), "FX Bus %d", i);
        char shortName[8];
        std::snprintf(shortName, sizeof(shortName), "FXB%d", i);
        auto* rack = new CVL2EffectRackChunkInstance(LegacyDescription("Insert FX"), this, key, name, shortName, 0);
        AddChild(rack, false, -1);
        rack->Release();
    }
    // These keys must agree with kMasterEffectKeys, through which old slot codes 11 to 17 find
    // their nodes. The two compressors share a description and differ by key.
    AddEffectNode(CT_TREMOLO, "Tremolo", "tr", "Tremolo FX");
    AddEffectNode(CT_CHORUS, "Chorus", "ch", "Chorus FX");
    AddEffectNode(CT_REVERB, "Reverb", "rv", "Reverbv FX");
    AddEffectNode(CT_ECHO, "Echo", "ec", "Delay FX");
    AddEffectNode(CT_COMPRESSOR, "Compressor", "cm", "Compressor FX");
    AddEffectNode(CT_COMPRESSOR, "Compressor", "c2", "Compressor FX");
    AddEffectNode(CT_VOCODER, "Vocoder", "vo", "Vocoder FX");
    // Keys and names count from 1, the layer index from 0: m_layers[0] is "L1". The pointers in
    // m_layers stay usable after Release because the child list holds the nodes.
    for (int i = 0; i < 2; ++i)
    {
        std::snprintf(key, sizeof(key), "L%d", i + 1);
        std::snprintf(name, sizeof(name), "Layer %d", i + 1);
        char shortName[8];
        std::snprintf(shortName, sizeof(shortName), "Lyr%d", i + 1);
        m_layers[i] = new CVL2LayerChunkInstance(LegacyDescription("Layer"), this, key, name, shortName, i);
        AddChild(m_layers[i], false, -1);
        m_layers[i]->Release();
    }
    // Comes last, when the parameters and child nodes are in place.
    ResetToDefaults(true);
}

CVL2MasterChunkInstance::~CVL2MasterChunkInstance() { ClearParameterRenames(); }

void CVL2MasterChunkInstance::AddEffectNode(int chunkType, const char* description, const char* key, const char* name)
{
    if (CChunkInstance* node = CreateVL2EffectNode(chunkType, description, this, key, name, nullptr, 0))
    {
        AddChild(node, false, -1);
        node->Release();
    }
}

using Self = CVL2MasterChunkInstance;
// Rows follow the parameter positions. The upgrade code finds values by these key strings, so
// changing a key here also means changing it there.
constexpr SParameterRow<Self> Self::kParameterRows[] = {
    Row<&Self::m_eas1>(kEas1, "EAS1"),
    Row<&Self::m_eas2>(kEas2, "EAS2"),
    Row<&Self::m_eas3>(kEas3, "EAS3"),
    Row<&Self::m_eas4>(kEas4, "EAS4"),
    Row<&Self::m_eas5>(kEas5, "EAS5"),
    Row<&Self::m_eas6>(kEas6, "EAS6"),
    Row<&Self::m_eas7>(kEas7, "EAS7"),
    Row<&Self::m_eas8>(kEas8, "EAS8"),
    Row<&Self::m_xp1x>(kXp1x, "XP1X"),
    Row<&Self::m_xp1y>(kXp1y, "XP1Y"),
    Row<&Self::m_xp2x>(kXp2x, "XP2X"),
    Row<&Self::m_xp2y>(kXp2y, "XP2Y"),
    Row<&Self::m_mbps>(kMbps, "mbps"),
    Row<&Self::m_mvlm>(kMvlm, "mvlm"),
    Row<&Self::m_mtun>(kMtun, "mtun"),
    Row<&Self::m_ovrs>(kOvrs, "ovrs"),
    Row<&Self::m_ebsz>(kEbsz, "ebsz"),
    Row<&Self::m_vcpl>(kVcpl, "vcpl"),
    Row<&Self::m_scgn>(kScgn, "scgn"),
    Row<&Self::m_scat>(kScat, "scat"),
    Row<&Self::m_scdc>(kScdc, "scdc"),
    Row<&Self::m_scpf>(kScpf, "scpf"),
    Row<&Self::m_scc1>(kScc1, "scc1"),
    Row<&Self::m_scc2>(kScc2, "scc2"),
    Row<&Self::m_sctn>(kSctn, "sctn"),
    Row<&Self::m_sctv>(kSctv, "sctv"),
    Row<&Self::m_sctt>(kSctt, "sctt"),
    Row<&Self::m_vcrv>(kVcrv, "vcrv"),
    Row<&Self::m_acrv>(kAcrv, "acrv"),
    Row<&Self::m_mgbs>(kMgbs, "mgbs"),
    Row<&Self::m_pmic>(kPmic, "pmic"),
    Row<&Self::m_fx1l1>(kFx1l1, "fx1l1"),
    Row<&Self::m_fx1l2>(kFx1l2, "fx1l2"),
    Row<&Self::m_fx1i1>(kFx1i1, "fx1i1"),
    Row<&Self::m_fx1i2>(kFx1i2, "fx1i2"),
    Row<&Self::m_fx1i3>(kFx1i3, "fx1i3"),
    Row<&Self::m_fx1i4>(kFx1i4, "fx1i4"),
    Row<&Self::m_fx1i5>(kFx1i5, "fx1i5"),
    Row<&Self::m_fx2l1>(kFx2l1, "fx2l1"),
    Row<&Self::m_fx2l2>(kFx2l2, "fx2l2"),
    Row<&Self::m_fx2i1>(kFx2i1, "fx2i1"),
    Row<&Self::m_fx2i2>(kFx2i2, "fx2i2"),
    Row<&Self::m_fx2i3>(kFx2i3, "fx2i3"),
    Row<&Self::m_fx2i4>(kFx2i4, "fx2i4"),
    Row<&Self::m_fx2i5>(kFx2i5, "fx2i5"),
    Row<&Self::m_ezb1>(kEzb1, "EZB1"),
    Row<&Self::m_ezb2>(kEzb2, "EZB2"),
    Row<&Self::m_ezb3>(kEzb3, "EZB3"),
    Row<&Self::m_ezb4>(kEzb4, "EZB4"),
    Row<&Self::m_ezb5>(kEzb5, "EZB5"),
    Row<&Self::m_ezb6>(kEzb6, "EZB6"),
    Row<&Self::m_ezb7>(kEzb7, "EZB7"),
    Row<&Self::m_ezb8>(kEzb8, "EZB8"),
    Row<&Self::m_ezb9>(kEzb9, "EZB9"),
    Row<&Self::m_ezba>(kEzba, "EZBA"),
    Row<&Self::m_ezbb>(kEzbb, "EZBB"),
    Row<&Self::m_ezbc>(kEzbc, "EZBC"),
    Row<&Self::m_tmpo>(kTmpo, "TMPO"),
    Row<&Self::m_tmpb>(kTmpb, "TMPB"),
    Row<&Self::m_ezl1>(kEzl1, "EZL1"),
    Row<&Self::m_ezl2>(kEzl2, "EZL2"),
    Row<&Self::m_ezl3>(kEzl3, "EZL3"),
    Row<&Self::m_ezl4>(kEzl4, "EZL4"),
    Row<&Self::m_ezl5>(kEzl5, "EZL5"),
    Row<&Self::m_ezl6>(kEzl6, "EZL6"),
    Row<&Self::m_ezl7>(kEzl7, "EZL7"),
    Row<&Self::m_ezl8>(kEzl8, "EZL8"),
    Row<&Self::m_ezl9>(kEzl9, "EZL9"),
    Row<&Self::m_ezla>(kEzla, "EZLA"),
    Row<&Self::m_ezlb>(kEzlb, "EZLB"),
    Row<&Self::m_ezlc>(kEzlc, "EZLC"),
    Row<&Self::m_paut>(kPaut, "PAUT"),
    Row<&Self::m_pdes>(kPdes, "PDES"),
    Row<&Self::m_pct1>(kPct1, "PCT1"),
    Row<&Self::m_pct2>(kPct2, "PCT2"),
    Row<&Self::m_patt>(kPatt, "PATT"),
    Row<&Self::m_pbnk>(kPbnk, "PBNK"),
    Row<&Self::m_pcmp>(kPcmp, "PCMP"),
    Row<&Self::m_ssel>(kSsel, "SSEL"),
    Row<&Self::m_pscl>(kPscl, "PSCL"),
    Row<&Self::m_skbm>(kSkbm, "skbm"),
    Row<&Self::m_pnam>(kPnam, "PNAM"),
};

void CVL2MasterChunkInstance::RegisterParameters()
{
    static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
    // The macros look up parameters by key, so they can be bound only after the table has been
    // registered.
    if (!RegisterParameterTable(*this, kParameterRows, m_registeredParameters))
        return;
    for (int k = 0; k < kMacroCount; ++k)
    {
        // The question mark is a place for the macro's digit: k = 0 makes "EZL1" and "EZB1", k =
        // 11 makes "EZLC" and "EZBC".
        char label[8] = "EZL?";
        char bipolar[8] = "EZB?";
        label[3] = bipolar[3] = kMacroDigits[k];
        auto* macro = dynamic_cast<CEasyParameter*>(FindParameter(kMacroKeys[k]));
        if (macro)
            macro->BindEasy(this, macro->GetIndex(), kMacroSources[k],
                            dynamic_cast<CStringParameter*>(FindParameter(label)), FindParameter(bipolar));
    }
}

// ---- Reading -------------------------------------------------------------------------------------------

bool CVL2MasterChunkInstance::ReadLegacyTree(QVChunkDataParser* parser, int version)
{
    m_presetVersion = version;
    // Cleared before the parser is checked, so a failed read leaves an empty matrix and not the
    // entries of an earlier preset.
    m_entryCount = 0;
    if (!parser || !CContainerChunkInstance::ReadFromParser(parser, version, 1, nullptr))
        return false;
    // From version 61 entries name their sources as text; before that they hold packed numbers
    // that need the old source list.
    if (version >= 61)
        ReadItemsForm(parser);
    else
        ReadNumberedForm(parser, version);
    return true;
}

// A full matrix refuses the entry and leaves the existing ones untouched. The callers here ignore
// the result, so surplus entries are simply lost.
bool CVL2MasterChunkInstance::AppendMatrixEntry(const SModMatrixEntry& entry)
{
    if (m_entryCount >= vl2::kMaxMatrixEntries)
        return false;
    m_entries[m_entryCount++] = entry;
    return true;
}

void CVL2MasterChunkInstance::ReadItemsForm(QVChunkDataParser* parser)
{
    int16_t stored = 0;
    // Without a stored count 64 numbers are tried. A stored count of zero or less reads nothing.
    const int count = parser->GetShort("MMitems", &stored) ? stored : 64;
    char name[32], text[256];
    for (int n = 1; n <= count && m_entryCount < vl2::kMaxMatrixEntries; ++n)
    {
        // Returns the shared name buffer, so each result is good only until the next call of
        // field.
        auto field = [&](char letter) {
            std::snprintf(name, sizeof(name), "MM.%d.%c", n, letter);
            return name;
        };
        SModMatrixEntry e;
        text[0] = 0;
        // An entry without a target is skipped but the numbering goes on, so gaps in the stored
        // list do no harm.
        if (!parser->GetString(field('p'), text, sizeof(text)) || !text[0])
            continue;
        StrCopy(e.targetPath, text, 31);
        // Source and via are read alike; a missing one becomes "none". Names are cut to 7
        // characters in a zeroed buffer of 16.
        for (char letter : {'s', 'v'})
        {
            char* out = letter == 's' ? e.sourceName : e.viaName;
            if (!parser->GetString(field(letter), text, sizeof(text)))
                StrCopy(text, "none", 255);
            std::memset(out, 0, 16);
            for (int i = 0; i < 7 && text[i]; ++i)
                out[i] = text[i];
            vl2::ApplyZeroRule(out, 16);
        }
        int16_t value = 0;
        e.t = parser->GetShort(field('t'), &value) ? value : 0;
        e.a = parser->GetShort(field('a'), &value) ? value : 0;
        e.c = parser->GetShort(field('c'), &value) ? value : 0;
        // The numeric values stay 0 because the steps that work with source numbers run only for
        // versions up to 60, while this form starts at 61. Here the names carry the information.
        e.sourceValue = e.viaValue = 0;
        AppendMatrixEntry(e);
    }
}

void CVL2MasterChunkInstance::ReadNumberedForm(QVChunkDataParser* parser, int version)
{
    int16_t stored = 0;
    // Two hexadecimal digits name at most 256 entries; the list holds 128.
    const int count = parser->GetShort("NMod", &stored) ? std::clamp<int>(stored, 0, 256) : 0;
    // Source numbers are stored as positions in this older list; RenumberSources later moves them
    // to the current one.
    CParameterValueList* list = LegacyList("VoiceModulationSourcesV60");
    char name[16], text[256], target[32];
    for (int n = 0; n < count && m_entryCount < vl2::kMaxMatrixEntries; ++n)
    {
        // Each entry is split over two fields: "MO" with two hexadecimal digits holds the packed
        // values, "MP" with the same digits the target. Entry 10 is MO0A and MP0A, and it is
        // skipped unless both are present.
        std::snprintf(name, sizeof(name), "MO%02X", unsigned(n & 0xFF));
        int64_t packed = 0;
        const bool hasValues = parser->GetInt64(name, &packed);
        std::snprintf(name, sizeof(name), "MP%02X", unsigned(n & 0xFF));
        text[0] = 0;
        if (!parser->GetString(name, text, sizeof(text)) || !text[0] || !hasValues)
            continue;
        // Cuts the old target to 31 characters before conversion. Targets that convert to an empty
        // text are left out.
        text[31] = 0;
        vl2::ConvertOldTarget(text, target, sizeof(target));
        if (!target[0])
            continue;
        // Four signed 16-bit fields, lowest first: source code, t, amount, and c. For example
        // 0x2000100000010005 gives code 5, mode 1, amount 4096 and fourth 8192.
        const uint64_t bits = uint64_t(packed);
        const int code = int16_t(bits & 0xFFFF);
        const int16_t mode = int16_t((bits >> 16) & 0xFFFF);
        const int amount = int16_t((bits >> 32) & 0xFFFF);
        const int16_t fourth = int16_t((bits >> 48) & 0xFFFF);
        SModMatrixEntry e;
        StrCopy(e.targetPath, target, 31);
        const char* source = vl2::SourceNameForVersion(code, version);
        const char* via = "none";
        // Versions before 55 keep these defaults: "none" as via and 8192 for c. The fourth packed
        // field is used only from 55 on.
        e.c = 8192;
        if (version >= 55)
        {
            via = vl2::SourceName(code & 127);
            e.c = fourth;
        }
        // An id not in the list gives position -1, stored as -128; RenumberSources handles
        // negative steps.
        e.sourceValue = int16_t(FindById(list, source) * 128);
        e.viaValue = int16_t(FindById(list, via) * 128);
        CopyName(e.sourceName, source);
        CopyName(e.viaName, via);
        vl2::ApplyZeroRule(e.sourceName, 16);
        vl2::ApplyZeroRule(e.viaName, 16);
        e.t = mode;
        // Negative amounts become 0, and larger ones stop at full scale.
        e.a = int16_t(std::clamp(amount, 0, kParameterFullScale));
        AppendMatrixEntry(e);
    }
}

// ---- Rename record --------------------------------------------------------------------------------------

void CVL2MasterChunkInstance::ClearParameterRenames()
{
    m_oldPaths.clear();
    m_newPaths.clear();
    m_renames.clear();
}

void CVL2MasterChunkInstance::AddParameterRename(CParameter* oldParameter, CParameter* newParameter, bool copy)
{
    if (!oldParameter || !newParameter)
        return;
    char oldPath[33] = {}, newPath[33] = {};
    oldParameter->GetKeyPath(oldPath, this, 32, '.');
    newParameter->GetKeyPath(newPath, nullptr, 32, '.');
    // Takes the size before the paths are appended, which is the index they are about to get.
    // Recording the same old path again makes the map point to the newer entry.
    m_renames[HashString(oldPath)] = int(m_oldPaths.size());
    m_oldPaths.emplace_back(oldPath);
    m_newPaths.emplace_back(newPath);
    if (copy)
        newParameter->SetPendingValue(oldParameter->GetPendingValue());
}

// Matches by hash alone. The returned text belongs to m_newPaths, so do not keep it across a later
// AddParameterRename or ClearParameterRenames.
const char* CVL2MasterChunkInstance::FindRenamedPath(const char* oldPath) const
{
    if (!oldPath)
        return nullptr;
    auto it = m_renames.find(HashString(oldPath));
    if (it == m_renames.end() || it->second < 0 || it->second >= int(m_newPaths.size()))
        return nullptr;
    return m_newPaths[size_t(it->second)].c_str();
}

// ---- Upgrade --------------------------------------------------------------------------------------------

int CVL2MasterChunkInstance::EffectTypeOfSlotCode(int code) { return code >= 0 && code < 18 ? kSlotCodeTypes[code] : 0; }

void CVL2MasterChunkInstance::UpgradeFromVersion(int version)
{
    CVL2LayerChunkInstance* L1 = m_layers[0];
    CVL2LayerChunkInstance* L2 = m_layers[1];
    // The "lega" steps shift: 0 becomes 1 and any other step becomes 2. Running this twice would
    // turn the new 1 into 2.
    if (version < 61)
        for (CChunkInstance* layer : {L1, L2})
            SetStep(layer, "lega", Step(layer, "lega") == 0 ? 1 : 2);
    // Raises "vcpl" where the old layer settings need more than it allows; it is not lowered. Step
    // v stands for 4v + 4. If only L1 has "bp" at 0, with "plmd" 0 and "vcun" 4, the need is 28; a
    // step of 4 allows 20, so the new step is 28 / 4 - 1 = 6.
    if (version < 49)
    {
        const int b1 = Step(L1, "bp"), b2 = Step(L2, "bp");
        const int p1 = Step(L1, "plmd"), p2 = Step(L2, "plmd");
        const int u1 = Step(L1, "vcun"), u2 = Step(L2, "vcun");
        // A step outside the table needs 0, which leaves "vcpl" as it is.
        auto table = [](int u) { return u >= 0 && u < 8 ? kVoiceTable[u] : 0; };
        int64_t need = 0;
        if (b1 == 0 && b2 != 0)
            need = p1 != 0 ? int64_t(u1 & ~3) + 4 : table(u1);
        else if (b1 != 0 && b2 == 0)
            need = p2 != 0 ? int64_t(u2 & ~3) + 4 : table(u2);
        else
            need = (p1 != 0 || p2 != 0) ? 0 : table(u2);
        if (need > 4 * int64_t(Step(this, "vcpl")) + 4)
            SetStep(this, "vcpl", need / 4 - 1);
    }
    // Sets the twelve values EZB1 to EZBC: 1 for version 45 exactly, 0 for anything older.
    if (version <= 45)
        for (char d : std::string(kMacroDigits))
        {
            char key[8] = "EZB?";
            key[3] = d;
            SetStep(this, key, version == 45 ? 1 : 0);
        }
    CContainerChunkInstance::UpgradeFromVersion(version);
    // Must not run for later versions: their entries hold 0 as source numbers, and NameSources
    // would overwrite the names that were read.
    if (version <= 60)
        MigrateModules();
    if (version <= 63)
        for (CChunkInstance* layer : {L1, L2})
            if (Step(layer, "plmd") == 0 && Step(layer, "vsmd") == 0)
                SetStep(layer, "vsmd", 4);
    // The effect sends move from the master into the layers: fx1l1 goes to "fx1" of L1, fx2l2 to
    // "fx2" of L2. The raw pending value is copied, so nothing is rounded to steps.
    if (version < 63)
    {
        for (CChunkInstance* layer : {L1, L2})
        {
            SetPending(layer, "clip", 0);
            SetPending(layer, "amhd", kParameterFullScale);
        }
        SetPending(L1, "fx1", Pending(this, "fx1l1"));
        SetPending(L2, "fx1", Pending(this, "fx1l2"));
        SetPending(L1, "fx2", Pending(this, "fx2l1"));
        SetPending(L2, "fx2", Pending(this, "fx2l2"));
    }
    // Comes after MigrateModules so that LFOs filled by the conversion are covered as well: "md"
    // step 0 becomes 2 in l1 to l6 of both layers.
    if (version <= 64)
        for (CContainerChunkInstance* layer : {L1, L2})
            for (int i = 1; i <= 6; ++i)
            {
                char key[4] = {'l', char('0' + i), 0, 0};
                CChunkInstance* lfo = layer ? layer->FindChild(key) : nullptr;
                if (lfo && Step(lfo, "md") == 0)
                    SetStep(lfo, "md", 2);
            }
}

// The order is fixed. Uses are counted while entries still carry old numbers and paths, so both
// LFO steps come before RenumberSources. The jobs then need the placeholders it leaves, and names
// are written last, from the final numbers. Global LFOs are served first; voice LFOs share the
// same counters and get the nodes that remain.
void CVL2MasterChunkInstance::MigrateModules()
{
    int lfoNext[2] = {0, 0}, seqNext[2] = {0, 0};
    m_jobs.clear();
    MigrateGlobalLFOs(lfoNext, seqNext);
    MigrateVoiceLFOs(lfoNext, seqNext);
    RenumberSources();
    MigrateEffectSlots();
    RunConversionJobs();
    NameSources();
}

void CVL2MasterChunkInstance::AddJob(CChunkInstance* source, int layer, bool convertsToLFO, int oldNumber, bool both,
                                     int lfoNext[2], int seqNext[2])
{
    CVL2LayerChunkInstance* l = GetLegacyLayer(layer);
    // A reference into the caller's array, so the increment below reserves the node for later
    // calls. Once six nodes are taken, the request is dropped without a job.
    int& next = convertsToLFO ? lfoNext[layer] : seqNext[layer];
    if (!l || next >= 6)
        return;
    char key[4] = {convertsToLFO ? 'l' : 's', char('1' + next), 0, 0};
    SVL2ConversionJob job;
    job.source = source;
    job.target = l->FindChild(key);
    job.oldSourceNumber = oldNumber;
    // New source numbers are 29 to 34 for l1 to l6 and 35 to 40 for s1 to s6. The third LFO taken
    // in a layer (next = 2) becomes "l3" with number 31.
    job.newSourceNumber = (convertsToLFO ? 29 : 35) + next;
    job.layer = layer;
    job.bothLayers = both;
    ++next;
    m_jobs.push_back(job);
}

void CVL2MasterChunkInstance::MigrateGlobalLFOs(int lfoNext[2], int seqNext[2])
{
    for (int k = 1; k <= 4; ++k)
    {
        char key[4] = {'s', char('0' + k), 0, 0};
        auto* lfo = dynamic_cast<CVL2SynthLFOChunkInstance*>(FindChild(key));
        if (!lfo)
            continue;
        const int number = 9 + k;
        int counts[2];
        CountGlobalLFOUses(number, counts, 0);
        bool used[2] = {false, false};
        // One global LFO may feed both layers and then needs a copy in each. The layer 0 job is
        // queued first, and only the layer 1 job can have both flags set; RunConversionJobs relies
        // on this order.
        for (int layer = 0; layer < 2; ++layer)
        {
            if (counts[layer] <= 0)
                continue;
            used[layer] = true;
            AddJob(lfo, layer, lfo->ConvertsToLFO(), number, used[0] && used[1], lfoNext, seqNext);
        }
    }
}

void CVL2MasterChunkInstance::MigrateVoiceLFOs(int lfoNext[2], int seqNext[2])
{
    for (int i = 0; i < 2; ++i)
        for (int j = 1; j <= 2; ++j)
        {
            char key[4] = {'v', char('0' + j), 0, 0};
            auto* lfo = m_layers[i] ? dynamic_cast<CVL2VoiceLFOChunkInstance*>(m_layers[i]->FindChild(key)) : nullptr;
            // A voice LFO belongs to one layer, so only uses in that layer count. Its old number
            // is 33 for v1 and 34 for v2; an unused one takes no node.
            if (lfo && CountSourceUses(32 + j, i) > 0)
                AddJob(lfo, i, lfo->ConvertsToLFO(), 32 + j, false, lfoNext, seqNext);
        }
}

void CVL2MasterChunkInstance::RenumberSources()
{
    CParameterValueList* old = LegacyList("VoiceModulationSourcesV60");
    CParameterValueList* now = LegacyList("VoiceModulationSources");
    for (int i = 0; i < m_entryCount; ++i)
        for (int16_t* value : {&m_entries[i].sourceValue, &m_entries[i].viaValue})
        {
            int s = *value >> kParameterStepShift;
            // Sources about to be converted are marked with their negated old number, 10 becoming
            // -1280. New LFO numbers reach up to 34, so a plain 33 or 34 could not be told from a
            // new one.
            if ((s >= 10 && s <= 13) || s == 33 || s == 34)
            {
                *value = int16_t(-s * 128);
                continue;
            }
            // A negative step, left by an id that was not found, is read as item 0 of the old
            // list.
            const SValueListItem* item = old ? old->GetItem(std::max(s, 0)) : nullptr;
            // Carries the source over by id, since its position may differ between the lists. The
            // clamp that follows keeps the product within 16 bits: -256 gives -32768 and 255 gives
            // 32640.
            if (item)
                s = FindById(now, item->id);
            *value = int16_t(std::clamp(s, -256, 255) * 128);
        }
}

CChunkInstance* CVL2MasterChunkInstance::OldEffectNode(int code) const
{
    // Codes 1 to 5 lie in L1 and 6 to 10 in L2. Code 7 gives (7 - 1) % 5 = 1, so "lf" of L2. Code
    // 0 and codes above 17 have no node.
    if (code >= 1 && code <= 10)
    {
        CVL2LayerChunkInstance* layer = m_layers[code <= 5 ? 0 : 1];
        return layer ? layer->FindChild(kLayerEffectKeys[(code - 1) % 5]) : nullptr;
    }
    if (code >= 11 && code <= 17)
        return const_cast<CVL2MasterChunkInstance*>(this)->FindChild(kMasterEffectKeys[code - 11]);
    return nullptr;
}

void CVL2MasterChunkInstance::MigrateEffectSlots()
{
    // Handles five slots of one rack. The prefix selects the stored codes: "" reads i1 to i5 from
    // a layer, "fx1" reads fx1i1 to fx1i5 from the master.
    auto fill = [&](CChunkInstance* codes, const char* prefix, CVL2EffectRackChunkInstance* rack, int layer) {
        if (!rack)
            return;
        for (int s = 1; s <= 5; ++s)
        {
            char key[8];
            std::snprintf(key, sizeof(key), "%si%d", prefix, s);
            const int code = Step(codes, key);
            const int type = EffectTypeOfSlotCode(code);
            CEffectParameter* slot = rack->GetSlot(s);
            // Set before the slot is asked for its pending effect node, which becomes the job's
            // target. The type is set even when no old node exists to copy from.
            slot->SetLegacyPendingType(type);
            CChunkInstance* source = type > 0 ? OldEffectNode(code) : nullptr;
            if (source)
            {
                SVL2ConversionJob job;
                job.source = source;
                job.target = slot->GetPendingEffectChunkInstance();
                job.layer = layer;
                m_jobs.push_back(job);
            }
        }
    };
    for (int i = 0; i < 2; ++i)
        if (m_layers[i])
            fill(m_layers[i], "", m_layers[i]->GetRack(), i);
    fill(this, "fx1", dynamic_cast<CVL2EffectRackChunkInstance*>(FindChild("gfx1")), 0);
    fill(this, "fx2", dynamic_cast<CVL2EffectRackChunkInstance*>(FindChild("gfx2")), 0);
}

void CVL2MasterChunkInstance::NameSources()
{
    CParameterValueList* list = LegacyList("VoiceModulationSources");
    const int items = list ? list->GetItemCount() : 0;
    int kept = 0;
    for (int i = 0; i < m_entryCount; ++i)
    {
        SModMatrixEntry e = m_entries[i];
        const int s = SourceStep(e), v = ViaStep(e);
        // A placeholder left by a global LFO no layer took, or a position past the list: no name.
        if (s < 0 || s >= items || v < 0 || v >= items)
            continue;
        CopyName(e.sourceName, list->GetItem(s)->id);
        CopyName(e.viaName, list->GetItem(v)->id);
        vl2::ApplyZeroRule(e.sourceName, 16);
        vl2::ApplyZeroRule(e.viaName, 16);
        // Packs the surviving entries to the front. kept never passes i, so no entry is
        // overwritten before it has been read.
        m_entries[kept++] = e;
    }
    m_entryCount = kept;
}

// Finds the layer an entry acts on. Modules other than effects follow the path, while an effect
// belongs to the layer whose insert slots hold it.
int CVL2MasterChunkInstance::GetMatrixEntryLayer(const SModMatrixEntry& entry) const
{
    const char* t = entry.targetPath;
    int code = 0, fallback = 0;
    if (t[0] == 'L')
    {
        const int d = (t[1] == '1' || t[1] == '2') ? t[1] - '1' : 0;
        if (!t[1] || t[2] != '.')
            return d;
        int k = -1;
        for (int i = 0; i < 5; ++i)
            if (std::strncmp(t + 3, kLayerEffectKeys[i], 2) == 0)
                k = i;
        if (k < 0)
            return d;
        // The path is turned back into the old slot code: "L2.lf" gives 1 + 1 + 5 = 7.
        code = 1 + k + (t[1] == '1' ? 0 : 5);
        fallback = d;
    }
    else
    {
        for (int i = 0; i < 7; ++i)
            if (std::strncmp(t, kMasterEffectKeys[i], 2) == 0)
                code = 11 + i;
        if (code == 0)
            return 0;
    }
    // Layer 0 is searched first and wins if both hold the code. So an effect stored under L2 but
    // inserted in L1 counts for layer 0. Effects in neither fall back to the layer in their path,
    // or to 0 for master effects.
    for (int layer = 0; layer < 2; ++layer)
        for (int s = 1; s <= 5; ++s)
        {
            char key[4] = {'i', char('0' + s), 0, 0};
            if (Step(m_layers[layer], key) == code)
                return layer;
        }
    return fallback;
}

void CVL2MasterChunkInstance::CountGlobalLFOUses(int number, int counters[2], int depth) const
{
    counters[0] = counters[1] = 0;
    for (int i = 0; i < m_entryCount; ++i)
    {
        const SModMatrixEntry& e = m_entries[i];
        if (!e.targetPath[0] || !Uses(e, number))
            continue;
        // The target is itself a global LFO, so the source matters to whichever layers that LFO
        // serves. An entry from source 10 into "s2" adds the uses of source 11. The depth limit
        // ends the recursion when LFOs modulate each other in a circle.
        if (e.targetPath[0] == 's')
        {
            const int digit = e.targetPath[1] - '0';
            if (depth < 4 && digit >= 1 && digit <= 4)
            {
                int nested[2] = {0, 0};
                CountGlobalLFOUses(9 + digit, nested, depth + 1);
                counters[0] += nested[0];
                counters[1] += nested[1];
            }
        }
        else
            ++counters[GetMatrixEntryLayer(e)];
    }
}

int CVL2MasterChunkInstance::CountSourceUses(int number, int layer) const
{
    int count = 0;
    for (int i = 0; i < m_entryCount; ++i)
        if (m_entries[i].targetPath[0] && Uses(m_entries[i], number) && GetMatrixEntryLayer(m_entries[i]) == layer)
            ++count;
    return count;
}

// Works in two passes: the first copies node contents and rewrites target paths, the second
// replaces the source placeholders. The second reads the layer from the path, so it must see the
// finished paths.
void CVL2MasterChunkInstance::RunConversionJobs()
{
    // Only entries present at the start are retargeted by the jobs; those beyond this index are
    // copies made below with their new path already set.
    const int existing = m_entryCount;
    std::vector<bool> dropped(vl2::kMaxMatrixEntries, false);
    for (size_t j = 0; j < m_jobs.size(); ++j)
    {
        const SVL2ConversionJob& job = m_jobs[j];
        char S[32] = {}, D[32] = {};
        if (job.source)
            job.source->GetKeyPath(S, nullptr, 31, '.', 0);
        if (job.target)
        {
            job.target->GetKeyPath(D, nullptr, 31, '.', 0);
            job.target->CopyFrom(job.source);
        }
        if (D[0] && S[0])
        {
            // The dots make the replacement cover a whole module key. With S = "s1" and D =
            // "L1.l2", a target "s1.x" becomes "L1.l2.x".
            const std::string from = std::string(S) + ".", to = std::string(D) + ".";
            for (int i = 0; i < existing; ++i)
                if (m_entries[i].targetPath[0] && StartsWith(m_entries[i].targetPath, S) &&
                    !ReplaceFirst(m_entries[i].targetPath, from, to))
                    dropped[size_t(i)] = true;
        }
        // When both layers got the LFO, the layer 0 job has already moved the entries targeting it
        // to its own node. The layer 1 node therefore gets duplicates of those entries. They keep
        // their placeholders, which the second pass resolves for layer 1.
        if (job.oldSourceNumber > 0 && job.layer == 1 && job.bothLayers && D[0])
        {
            const SVL2ConversionJob* first = nullptr;
            for (size_t k = 0; k < j && !first; ++k)
                if (m_jobs[k].oldSourceNumber == job.oldSourceNumber && m_jobs[k].layer == 0)
                    first = &m_jobs[k];
            char P[32] = {};
            if (first && first->target)
                first->target->GetKeyPath(P, nullptr, 31, '.', 0);
            // Fixed before the loop so that the copies appended in it are not scanned too.
            const int before = m_entryCount;
            for (int i = 0; P[0] && i < before; ++i)
            {
                if (dropped[size_t(i)] || !StartsWith(m_entries[i].targetPath, P))
                    continue;
                SModMatrixEntry copy = m_entries[i];
                if (ReplaceFirst(copy.targetPath, P, D))
                    AppendMatrixEntry(copy);
            }
        }
    }
    for (const SVL2ConversionJob& job : m_jobs)
    {
        const int c = job.oldSourceNumber;
        if (c <= 0)
            continue;
        for (int i = 0; i < m_entryCount; ++i)
        {
            SModMatrixEntry& e = m_entries[i];
            // Paths not starting with "L2" count as layer 0, including those into the master's
            // racks.
            const int l = StartsWith(e.targetPath, "L2") ? 1 : 0;
            if (job.layer != l)
                continue;
            // With old number 10 and new number 29, a stored -1280 becomes 29 * 128 = 3712.
            // Placeholders that match no job stay negative, and NameSources removes their entries.
            if (SourceStep(e) == -c)
                e.sourceValue = int16_t(job.newSourceNumber * 128);
            if (ViaStep(e) == -c)
                e.viaValue = int16_t(job.newSourceNumber * 128);
        }
    }
    m_jobs.clear();
    // Entries whose re-targeted path no longer fits are dropped rather than cut.
    int kept = 0;
    for (int i = 0; i < m_entryCount; ++i)
        if (!(i < existing && dropped[size_t(i)]))
            m_entries[kept++] = m_entries[i];
    m_entryCount = kept;
}

// ---- Registration ---------------------------------------------------------------------------------------

namespace
{
// Creates a fresh importer and hands its creating reference to the caller. Without the master
// description there is nothing to build, and null is returned.
CChunkInstance* MakeSecondGenerationImporter(CChunkInstance* root)
{
    CParameterMetadata* set = GetParameterMetadata("Velmora");
    CParameterChunk* description = set ? set->FindChunk("Master") : nullptr;
    if (!description)
        return nullptr;
    auto* master = new CVL2MasterChunkInstance(description);
    // Key paths and root look-ups of legacy nodes reach the current root; the root does not list it.
    if (auto* parent = dynamic_cast<CContainerChunkInstance*>(root))
        master->SetParent(parent);
    return master;
}
}  // namespace

// Call this before second-generation presets are loaded, so that the preset tree has a creator for
// them.
void RegisterSecondGenerationImporter() { SetSecondGenerationImporterCreator(MakeSecondGenerationImporter); }
