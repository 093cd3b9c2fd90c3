// The tree-level half of preset storage: writing the whole tree, reading it back whole or
// into single layers, and the entry points of the earlier generations' importers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "dsp/ParameterScale.h"
#include "foundation/Numeric.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "presettree/EarlierGenerationImport.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// A null node or an unknown id is passed over without notice, so callers can name nodes that may
// be absent.
void SetPending(CChunkInstance* node, const char* id, int32_t value)
{
    if (CParameter* p = node ? node->FindParameter(id) : nullptr)
        p->SetPendingValue(value);
}

// Null gives false here, so a whole load, which has a null target, must be told apart by the
// caller.
bool IsNewTarget(const char* target) { return target && std::strcmp(target, "new") == 0; }
}  // namespace

// Writing counts as saving: m_modified is cleared once the entries are in the parser, whatever the
// caller then does with them. The MIDI learn entries are added after the container's own.
bool CMasterChunkInstance::WriteToParser(QVChunkDataParser* parser, const char*)
{
    if (!parser)
        return false;
    CContainerChunkInstance::WriteToParser(parser, nullptr);
    WriteMidiLearnEntries(parser);
    m_modified = false;
    return true;
}

// Null means no layer could be had. "new" appends a layer; another key must already exist, whereas
// ReadTree appends for a key it does not know.
CLayerChunkInstance* CMasterChunkInstance::LayerTarget(const char* target)
{
    if (!target || !m_layers)
        return nullptr;
    if (IsNewTarget(target))
        return dynamic_cast<CLayerChunkInstance*>(m_layers->AddNewItem(CT_LAYER, -1, false, true));
    return dynamic_cast<CLayerChunkInstance*>(m_layers->FindChild(target));
}

// Chooses the reader by the parser's product code: two codes go to the importers of earlier
// generations, the rest is read here. A null target replaces the whole tree; otherwise the chunk's
// layers are written from the target layer onwards. Missing resources and renames are cleared
// first, so what is reported belongs to this load.
bool CMasterChunkInstance::ReadTree(QVChunkDataParser* parser, int version, int, const char* target, bool importFlag)
{
    ClearMissingResources();
    ClearParameterRenames();
    if (!parser)
        return false;
    const uint32_t code = parser->GetProductCode();
    const bool first = code == 0x766C3170u;
    const bool second = code == 0x766C7374u;
    // Presets of this generation must carry the root's blob; without it nothing is touched.
    const uint8_t* rootBlob = nullptr;
    int rootLength = 0;
    if (!first && !second && !target && !parser->GetBlob("VL3", &rootBlob, &rootLength))
        return false;
    if (!target)
    {
        // Routings of per-voice and generator sources are disconnected while the tree is replaced.
        LockTree();
        for (int i = 0; m_matrix && i < m_matrix->GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = m_matrix->GetEntry(i);
            CModulateableParameter* t = e ? e->GetTarget() : nullptr;
            const int n = e ? e->GetSourceNumber() : -1;
            // Entries with no target, and sources numbered 25 or lower, stay connected.
            if (!t || n < 26)
                continue;
            // The parameter's slots number sources one higher than the matrix entry does, hence n
            // + 1. The slot is written back with source 0, its other settings scaled to the units
            // SetModulationAt takes, so the connection goes and the settings remain.
            const int slot = t->FindModulationBySource(n + 1);
            if (const SModulationSlot* s = t->GetModulationSlot(slot))
                t->SetModulationAt(slot, s->depth, 0, (s->via + 1) * 128, s->curve * 1024, s->mode * 128,
                                   s->disabled * 128, s->smoothing * 128);
        }
        UnlockTree();
    }
    // Exactly one of the three flags is set, before an importer or the reader below runs.
    m_generation[0] = first;
    m_generation[1] = second;
    m_generation[2] = !first && !second;
    m_wholeLoad = target == nullptr;
    // 0 for a whole load, 1 for a load into layers, 2 for the same with importFlag set.
    m_importMode = target ? (importFlag ? 2 : 1) : 0;

    bool result = false;
    if (first)
        result = ImportFirstGeneration(parser, version, target, importFlag);
    else if (second)
        result = ImportSecondGeneration(parser, version, target, importFlag);
    else if (!target)
    {
        m_pendingLearn.clear();
        if (CContainerChunkInstance::ReadFromParser(parser, version, 2, nullptr))
        {
            UpgradeFromVersion(version);
            SetReapplyQueue({this});
            result = true;
        }
    }
    else
    {
        // The blob "L" holds the chunk's layer keys as one comma-separated text. If it is missing
        // or unreadable the list stays empty, n becomes 0 and no layer is read.
        char list[1024] = {};
        const uint8_t* bytes = nullptr;
        int length = 0;
        if (parser->GetBlob("L", &bytes, &length) && bytes)
        {
            CMyMemoryStream stream(bytes, length);
            CMyStreamReader reader(&stream, 0);
            if (!reader.ReadPascalString16(list, false))
                list[0] = 0;
        }
        std::vector<std::string> oldKeys;
        // Splits in place by turning commas into terminators. Empty pieces are skipped, so
        // "L1,,L3" gives two keys; at most 32 keys are taken, each cut to 32 characters.
        for (char* start = list; *start && oldKeys.size() < 32;)
        {
            char* comma = std::strchr(start, ',');
            if (comma)
                *comma = 0;
            if (*start)
                oldKeys.emplace_back(start, std::min<size_t>(std::strlen(start), 32));
            if (!comma)
                break;
            start = comma + 1;
        }
        const int n = int(oldKeys.size());
        const int c = GetLayerCount();
        // d is the index that the first loaded layer goes to; d equal to the count c means append.
        int d = c;
        if (!IsNewTarget(target))
        {
            d = m_layers->FindChildIndex(target);
            if (d < 0)
                d = c;  // an unknown layer key appends, as "new" does
        }
        // Existing layers about to be overwritten lose their routings, then the shortfall is
        // appended. With c = 3, d = 2 and n = 2, layer 2 is cleared and one layer is added.
        for (int j = d; j < d + n && j < c; ++j)
            if (m_matrix)
                m_matrix->RemoveModulationsOf(GetLayerNode(j), true, true);
        if (d + n > c)
            for (int i = 0; i < d + n - c; ++i)
                m_layers->AddNewItem(CT_LAYER, -1, false, true);
        std::vector<std::string> newKeys;
        m_reapply.clear();
        const char* loadName = parser->GetLoadName();
        for (int j = 0; j < n; ++j)
        {
            CLayerChunkInstance* layer = GetLayerNode(d + j);
            if (!layer)
                continue;
            newKeys.emplace_back(layer->GetKey());
            auto* name = dynamic_cast<CStringParameter*>(layer->GetNameParameter());
            // Copied before ReadFromParser can replace the name, because an import may give it
            // back below.
            char kept[32] = {};
            if (name)
                StrCopy(kept, name->GetText(), 31);
            layer->ReadFromParser(parser, version, 2, oldKeys[size_t(j)].c_str());
            if (n == 1 && name)
            {
                // The name just read may still be pending, so that text is preferred over the
                // current one. Only a name beginning with "Layer" is replaced: by the load name,
                // or by the layer's former name when importing. The result is cut to 19
                // characters.
                char pending[64] = {};
                name->GetPendingText(pending, 63);
                const char* now = pending[0] ? pending : name->GetText();
                if (std::strncmp(now, "Layer", 5) == 0 && loadName && *loadName)
                {
                    char chosen[20];
                    StrCopy(chosen, importFlag ? kept : loadName, 19);
                    name->SetPendingText(chosen, version);
                    name->SetValueFromText(chosen, false);
                }
            }
            if (importFlag && n == 1)
            {
                // These settings are whole numbers stored times 128. The sequencer's cn follows
                // the layer's index: at index 2 it is 13 + 2 = 15, stored as 1920.
                if (CChunkInstance* seq = layer->GetSequencer())
                {
                    SetPending(seq, "md", 3 * 128);
                    SetPending(seq, "rn", 25 * 128);
                    SetPending(seq, "cn", (13 + d + j) * 128);
                }
                SetPending(layer, "plmd", 128);
            }
            m_reapply.push_back(layer);
        }
        if (m_matrix)
        {
            // Has to follow the loop, since the new layer keys are known only then. The matrix
            // also goes into the reapply queue after the layers its routings belong to.
            m_matrix->ImportLayerRoutings(parser, version, oldKeys, newKeys);
            m_reapply.push_back(m_matrix);
        }
        UpgradeFromVersion(version);
        result = true;
    }
    // A load into layers alters the tree at hand and so marks it modified; a whole load starts out
    // unmodified.
    m_modified = target != nullptr;
    return result;
}

namespace
{
// A baked macro routing's target: the parameter at the new path, or the parameter of the
// effect in a layer's insert slot (the path's layer key, ".lfx.", a letter and the slot digit).
CParameter* FindBakeTarget(CMasterChunkInstance* root, const char* path)
{
    // A direct hit wins. Otherwise a path such as "L2.lfx.a3.mix" is taken apart: layer key "L2",
    // slot digit 3, hence parameter "i3" of that layer's effect rack, and then "mix" looked up in
    // the effect. Slot digits run from 1 to 5 and the key may have up to 31 characters.
    if (CParameter* p = root->FindParameter(path))
        return p;
    const char* fx = std::strstr(path, ".lfx.");
    if (!fx || fx == path || size_t(fx - path) > 31)
        return nullptr;
    const char* slot = fx + 5;
    if (!slot[0] || slot[1] < '1' || slot[1] > '5' || slot[2] != '.' || !slot[3])
        return nullptr;
    const std::string key(path, size_t(fx - path));
    CChunkInstance* layer = root->GetLayers() ? root->GetLayers()->FindChild(key.c_str()) : nullptr;
    auto* current = dynamic_cast<CLayerChunkInstance*>(layer);
    CChunkInstance* rack = current ? current->GetEffectRack() : nullptr;
    const char id[3] = {'i', slot[1], 0};
    auto* effect = rack ? dynamic_cast<CEffectParameter*>(rack->FindParameter(id)) : nullptr;
    CChunkInstance* node = effect ? effect->GetPendingEffectChunkInstance() : nullptr;
    return node ? node->FindParameter(slot + 3) : nullptr;
}

// The macro a baked source names (0 ... 11: Easy 1-8, then the X and Y axes of pads 1 and 2);
// -1 for any other source.
int BakedMacro(const char* source)
{
    // Characters are tested from the left, so a short name fails at its terminator before a later
    // index is read. For example, "ez_3" gives 2, and "xy2y" gives 8 + 2 * 1 + 1 = 11.
    if (source[0] == 'e' && source[1] == 'z' && source[2] && source[3] >= '1' && source[3] <= '8')
        return source[3] - '1';
    if (source[0] == 'x' && source[1] == 'y' && (source[2] == '1' || source[2] == '2') &&
        (source[3] == 'x' || source[3] == 'y'))
        return 8 + 2 * (source[2] - '1') + (source[3] == 'y' ? 1 : 0);
    return -1;
}
}  // namespace

// Reads the chunk into the separate legacy tree m_importer2, upgrades it there and copies the
// result over. A whole load copies everything. With a target, legacy layers L1 and L2 go to up to
// two layers here, and their matrix entries become routings or, for macros, changes to the target
// values.
bool CMasterChunkInstance::ImportSecondGeneration(QVChunkDataParser* parser, int version, const char* target,
                                                  bool importFlag)
{
    // One object seen in two ways: importer reads the chunk and hands out matrix entries, legacy
    // finds nodes and parameters in the tree that was read.
    auto* importer = dynamic_cast<ISecondGenerationImporter*>(m_importer2);
    auto* legacy = dynamic_cast<CContainerChunkInstance*>(m_importer2);
    if (!importer || !legacy || !parser)
        return false;
    if (!target)
    {
        m_wholeLoad = true;
        m_importLayer[0] = m_importLayer[1] = true;
        if (!importer->ReadLegacyTree(parser, version))
            return true;
        // Upgraded before CopyFrom, so this tree receives values already in their upgraded form.
        m_importer2->UpgradeFromVersion(version);
        importer->ClearParameterRenames();
        if (m_hostParameters)
            m_hostParameters->ResetToDefaults(false);
        CopyFrom(m_importer2);
        SetReapplyQueue({this});
        return true;
    }
    if (!m_layers)
        return false;
    // Indexes of the destinations for legacy layers L1 and L2; -1 appends. With two layers here
    // and the second as target, c = 1 and e = -1, so L2 goes into a new layer.
    int c = -1, e = -1;
    if (!IsNewTarget(target))
    {
        c = m_layers->FindChildIndex(target);
        if (c < 0)
            return false;  // no such layer: nothing is imported
        e = c + 1 < GetLayerCount() ? c + 1 : -1;
    }
    if (!importer->ReadLegacyTree(parser, version))
        return true;
    CChunkInstance* legacyLayers[2] = {legacy->FindChild("L1"), legacy->FindChild("L2")};
    // A nonzero bp makes the test below turn L2 down, so with importFlag only L1 can be taken.
    if (importFlag)
        SetPending(legacyLayers[1], "bp", 128);
    for (int i = 0; i < 2; ++i)
    {
        CParameter* bp = legacyLayers[i] ? legacyLayers[i]->FindParameter("bp") : nullptr;
        m_importLayer[i] = bp && bp->GetPendingValue() == 0;
    }
    char presetName[64] = {};
    parser->GetString("PNAM", presetName, sizeof(presetName));
    CLayerChunkInstance* destinations[2] = {};
    const int positions[2] = {c, e};
    for (int i = 0; i < 2; ++i)
    {
        if (!m_importLayer[i])
            continue;
        destinations[i] = positions[i] >= 0 ? GetLayerNode(positions[i])
                                            : dynamic_cast<CLayerChunkInstance*>(
                                                  m_layers->AddNewItem(CT_LAYER, -1, false, true));
        // Old routings of the destination go before the legacy ones are added further down.
        if (destinations[i] && m_matrix)
            m_matrix->RemoveModulationsOf(destinations[i], false, true);
    }
    m_importer2->UpgradeFromVersion(version);
    importer->ClearParameterRenames();
    for (int i = 0; i < 2; ++i)
    {
        CLayerChunkInstance* layer = destinations[i];
        if (!layer || !legacyLayers[i])
            continue;
        // The settings below come after the copy because it would overwrite them.
        layer->CopyFrom(legacyLayers[i]);
        if (CParameter* name = layer->GetNameParameter())
            name->SetValueFromText(presetName, false);
        SetPending(layer, "appl", 128);
        // Half the legacy value, taken from the legacy layer: 16384 becomes 8192.
        if (CParameter* gain = legacyLayers[i]->FindParameter("lygn"))
            SetPending(layer, "lygn", gain->GetPendingValue() >> 1);
        if (i == 0 && importFlag)
        {
            // The index is looked up again for cn, since c is -1 when the layer was appended.
            if (CChunkInstance* seq = layer->GetSequencer())
            {
                SetPending(seq, "md", 3 * 128);
                SetPending(seq, "rn", 25 * 128);
                SetPending(seq, "cn", (13 + m_layers->IndexOfChild(layer)) * 128);
            }
            SetPending(layer, "plmd", 128);
        }
        if (i == 1)
        {
            SetPending(layer, "solo", 0);
            SetPending(layer, "bp", 0);
        }
    }
    if (m_matrix)
    {
        // Two passes, because ReserveRoutings needs the number before the first AddRouting. Baked
        // macros are counted too, so the number is an upper bound.
        std::vector<int> taking;
        for (int i = 0; i < importer->GetMatrixEntryCount(); ++i)
        {
            const SModMatrixEntry& entry = importer->GetMatrixEntry(i);
            // A path is taken by its leading layer key: one starting with "L2" passes only if L2
            // has a destination. Entries aimed outside the two layers are dropped.
            const char digit = entry.targetPath[0] == 'L' ? entry.targetPath[1] : 0;
            const bool imported = (digit == '1' && destinations[0]) || (digit == '2' && destinations[1]);
            if (imported && importer->FindRenamedPath(entry.targetPath))
                taking.push_back(i);
        }
        m_matrix->ReserveRoutings(int(taking.size()));
        for (int i : taking)
        {
            const SModMatrixEntry& entry = importer->GetMatrixEntry(i);
            const char* path = importer->FindRenamedPath(entry.targetPath);
            const int macro = BakedMacro(entry.sourceName);
            if (macro < 0)
            {
                m_matrix->AddRouting(path, entry.sourceName, entry.viaName, entry.a, entry.c, entry.t);
                continue;
            }
            // A macro routing becomes the macro's present effect on the target value.
            static const char* const kLegacyMacros[12] = {"EAS1", "EAS2", "EAS3", "EAS4", "EAS5", "EAS6",
                                                          "EAS7", "EAS8", "XP1X", "XP1Y", "XP2X", "XP2Y"};
            // Indexed like kLegacyMacros, so macro 9 reads its value from "XP1Y" and its bipolar
            // switch from "EZBA".
            static const char kDigits[] = "123456789ABC";
            CParameter* value = legacy->FindParameter(kLegacyMacros[macro]);
            const char bipolarKey[5] = {'E', 'Z', 'B', kDigits[macro], 0};
            CParameter* bipolar = legacy->FindParameter(bipolarKey);
            double level = value ? value->GetPendingValue() : 0;
            // Spreads 0 ... 16384 over -16384 ... 16384, so a bipolar macro at 8192 has no effect
            // and one at 4096 gives -8192.
            if (bipolar && bipolar->GetPendingValue() > 0)
                level = 2.0 * level - 16384.0;
            // entry.a is centred on 8192, which means no change. With a = 12288 the factor is 0.5,
            // so a level of 4096 adds 2048 and a level of -8192 takes away 4096.
            const int change = TruncToInt((double(entry.a) - 8192.0) / 8192.0 * level);
            // Adds to the value the layer copy left pending, so this must stay after the CopyFrom
            // loop. Several macros on one target add up, clamped after each step.
            if (CParameter* p = FindBakeTarget(this, path))
                p->SetPendingValue(std::clamp(p->GetPendingValue() + change, 0, kParameterFullScale));
        }
    }
    m_reapply.clear();
    for (CLayerChunkInstance* layer : destinations)
        if (layer)
            m_reapply.push_back(layer);
    if (m_matrix)
        m_reapply.push_back(m_matrix);
    return true;
}

// Builds one layer around a sample file. Without a target the layer list is rebuilt from the key
// "L1" alone; with one, LayerTarget finds or appends the layer. An unreadable file still leaves a
// default layer, plus a message among the missing resources.
bool CMasterChunkInstance::CreateFromSampleFile(const char* path, const char* target)
{
    ClearMissingResources();
    CLayerChunkInstance* layer = nullptr;
    if (!target)
    {
        if (m_layers)
            m_layers->SetItemsFromKeyList("L1", false);
        layer = GetLayerNode(0);
        SetReapplyQueue({this});
    }
    else
    {
        layer = LayerTarget(target);
        if (layer && m_matrix)
        {
            m_matrix->RemoveModulationsOf(layer, false, true);
            SetReapplyQueue({layer, m_matrix});
        }
    }
    if (!layer)
        return false;
    // The layer in its default shape, its oscillator playing the file; routings of what it held
    // before go, its default ones come back.
    SSampleFileDescription description;
    // Done before LockTree, so the tree is not held while the file is examined.
    const bool described = DescribeSampleFile(path, &description);
    LockTree();
    // With a target the routings were already removed above.
    if (m_matrix && !target)
        m_matrix->RemoveModulationsOf(layer, false, false);
    if (!described || !layer->SetUpFromSampleFile(description))
    {
        layer->ResetToDefaults(false);
        char text[256];
        StrCopy(text, "Sample file could not be read: ", 255);
        StrAppend(text, path ? path : "", 255);
        AddMissingResource(text);
    }
    layer->AddDefaultModulations(true);
    UnlockTree();
    SetPending(layer, "fx1", 0);
    SetPending(layer, "fx2", 0);
    SetPending(layer, "solo", 0);
    SetPending(layer, "bp", 0);
    SetPending(layer, "appl", 256);
    SetPending(layer, "da", kParameterFullScale);
    char fileName[256] = {};
    const char* base = path ? path : "";
    // base ends after the last separator of either kind, and only the last extension is cut:
    // "a/kick.v2.wav" gives "kick.v2".
    for (const char* c = base; *c; ++c)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    StrCopy(fileName, base, 255);
    if (char* dot = std::strrchr(fileName, '.'))
        *dot = 0;
    auto* name = dynamic_cast<CStringParameter*>(layer->GetNameParameter());
    // Without a target the file names the preset and the layer is called "Layer 1"; with one, the
    // file names the layer.
    if (!target)
    {
        SetPending(m_fxBus1, "bp", 128);
        SetPending(m_fxBus2, "bp", 128);
        SetPending(this, "mvlm", kParameterFullScale);
        SetPending(this, "mgbs", 256);
        if (name)
            name->SetValueFromText("Layer 1", false);
        if (CStringParameter* preset = GetTextParameter("PNAM"))
            preset->SetValueFromText(fileName, false);
    }
    else if (name)
        name->SetValueFromText(fileName, false);
    return false;
}
