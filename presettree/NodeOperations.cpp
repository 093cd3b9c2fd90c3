// Operations of the preset object on single nodes: partial presets, reset, copy, duplicate.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MidiFileSteps.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"
#include "presettree/SynthServices.h"
#include "presettree/SynthModule.h"

namespace
{
// This name is written as "TYPE" on saving and compared on loading, so it decides which nodes can
// exchange data. A missing node or description gives an empty string, never null.
const char* DescriptionName(CChunkInstance* node)
{
    CParameterChunk* d = node ? node->GetParameterChunk() : nullptr;
    return d ? d->GetName() : "";
}

// Sets the port-copy switch for the length of one operation.
struct SPortCopyScope
{
    // The old value is captured before the switch is changed, and the destructor puts it back on
    // every return path, so scopes can nest.
    explicit SPortCopyScope(bool on) : m_previous(CChunkInstance::GetLayerOperationFlag())
    {
        CChunkInstance::SetLayerOperationFlag(on);
    }
    ~SPortCopyScope() { CChunkInstance::SetLayerOperationFlag(m_previous); }
    bool m_previous;
};
}  // namespace

// Common last step of the operations here: they leave pending values in the tree, and this names
// the nodes to reapply and applies them. The queue and both flags are set first, because
// ApplyPendingChanges runs straight after locking. The same lock argument goes to Lock and Unlock
// to keep them paired.
void CComplexMidiSynthPreset::QueueAndApply(std::initializer_list<CChunkInstance*> nodes, bool lock)
{
    m_root->SetReapplyQueue(nodes);
    m_notify = true;
    m_pending = true;
    Lock(lock);
    ApplyPendingChanges();
    Unlock(lock);
}

// Writes a header that ReadNodeFromParser depends on: type, version and the node's key path. The
// node's data is stored under that same path, so "GRP0" tells the reader where to look, and the
// node's routings follow.
void CComplexMidiSynthPreset::WriteNodeToParser(CChunkInstance* node, QVChunkDataParser* container,
                                                bool onlyGlobalSources)
{
    if (!node || !container)
        return;
    container->SetString("TYPE", DescriptionName(node));
    container->SetShort("VERS", 71);
    container->SetShort("GRPn", 1);
    char path[40] = {};
    node->GetKeyPath(path, m_root, 32, '.', 0);
    // Caps the path at 31 characters, the length to which the reader cuts "GRP0" as well;
    // different limits would make the group names differ.
    path[31] = 0;
    container->SetString("GRP0", path);
    node->WriteToParser(container, path);
    if (CModMatrixChunkInstance* matrix = m_root->GetModMatrix())
        matrix->WriteRoutings(node, container, onlyGlobalSources);
}

bool CComplexMidiSynthPreset::SavePartialPresetFile(CChunkInstance* node, const char* path)
{
    if (!node || !path)
        return false;
    QVChunkDataParser container(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    // For a layer, all of its routings are passed on; for any other node the matrix is asked for
    // global sources only.
    WriteNodeToParser(node, &container, node->GetChunkType() != CT_LAYER);
    container.SetProductCode(kProductCodeVL3);
    const int result = container.SaveFile(path, kProductCodeVL3, kTypeCodeVL3);
    if (result != 0)
    {
        // A failed write is reported, never taken for a saved partial preset.
        LogText("Partial preset could not be saved: ", 2);
        LogLine(path, 2);
        return false;
    }
    return true;
}

// Builds the folder path in the buffer and creates the folder if needed, so true means it exists.
// The buffer is empty when there are no services, but still holds the path when creation fails.
bool CComplexMidiSynthPreset::GetPartialPresetFolder(CChunkInstance* node, char* buffer, int length, bool shared)
{
    if (!buffer || length < 2)
        return false;
    buffer[0] = 0;
    ISynthServices* services = GetSynthServices();
    if (!services)
        return false;  // the folders are the engine's; without one there is no partial-preset folder
    services->GetFolderPath(buffer, length, shared ? kFolderUserPartialPresets : kFolderPartialPresets);
    const CParameterChunk* d = node ? node->GetParameterChunk() : nullptr;
    // No node at all means the folder for easy parameters; a node without a description adds no
    // subfolder and stays in the base folder.
    const char* sub = node ? (d ? d->GetPath() : "") : "Easy Parameters";
    if (sub && *sub)
    {
        StrAppend(buffer, "\\", length - 1);
        StrAppend(buffer, sub, length - 1);
    }
    if (FolderExists(buffer))
        return true;
    if (!CreateFolderRecursive(buffer))
    {
        LogText("Partial preset folder could not be created: ", 2);
        LogLine(buffer, 2);
        return false;
    }
    return true;
}

bool CComplexMidiSynthPreset::ReadNodeFromParser(CChunkInstance* node, QVChunkDataParser* container,
                                                 bool withRoutings, bool lock)
{
    if (!node || !container)
        return false;
    // Stays in force until the function returns, so it also covers the apply step at the end.
    SPortCopyScope portCopy(node->GetChunkType() == CT_LAYER);
    int16_t stored = 71;
    // A container without "VERS" is treated as version 71, the one WriteNodeToParser stores.
    const int version = container->GetShort("VERS", &stored) ? stored : 71;
    char group[64] = {};
    char type[64] = {};
    container->GetString("GRP0", group, sizeof(group));
    container->GetString("TYPE", type, sizeof(type));
    group[31] = 0;
    type[31] = 0;
    char own[64] = {};
    // Cut to 31 characters like the stored type, so that long names still compare equal.
    StrCopy(own, DescriptionName(node), 31);
    // Every refusal happens before the first change to the node: version 65 is rejected, 66 is
    // accepted, and the type names must match exactly.
    if (version <= 65 || std::strcmp(type, own) != 0)
        return false;
    m_pending = false;
    m_root->ClearMissingResources();

    const int category = node->GetCategory();
    // Layers, synth modules and modulation sources keep the name they have in this preset; other
    // nodes take the stored one.
    const bool keepName = node->GetChunkType() == CT_LAYER || category == kCategorySynthModule ||
                          category == kCategoryModulationSource;
    auto* nameParameter = dynamic_cast<CStringParameter*>(node->GetNameParameter());
    std::string name = (keepName && nameParameter) ? std::string(nameParameter->GetText()).substr(0, 31) : "";
    const int family = node->GetTypeFamily();
    CSynthModule* module = dynamic_cast<CSynthModule*>(node);
    // Oscillators, filters and effect racks keep their position and input connections, since those
    // belong to the surrounding preset and not to the loaded sound.
    const bool keepWiring = module && (family == CT_OSCILLATOR || family == CT_FILTER || node->GetChunkType() == CT_EFFECT_RACK);
    float x = 0.0f, y = 0.0f;
    std::vector<std::string> ports;
    if (keepWiring)
    {
        if (CParameter* px = module->GetPositionXParameter())
            x = px->GetScaledValue();
        if (CParameter* py = module->GetPositionYParameter())
            y = py->GetScaledValue();
        // Must run before ReadFromParser fills the node. A missing port still adds an empty text,
        // so that entry i keeps matching port i when the texts are put back.
        for (int i = 0; i < module->GetInputCount() && i < 4; ++i)
        {
            char text[64] = {};
            if (CModulePortParameter* port = module->GetInputPort(i))
                port->GetValueText(text, 63, 0);
            ports.emplace_back(text);
        }
    }

    node->ReadFromParser(container, version, 2, group);

    if (keepWiring)
    {
        for (int i = 0; i < int(ports.size()); ++i)
            if (CModulePortParameter* port = module->GetInputPort(i))
                port->SetPendingText(ports[size_t(i)].c_str(), 71);
        if (CParameter* px = module->GetPositionXParameter())
            px->SetPendingScaledValue(x);
        if (CParameter* py = module->GetPositionYParameter())
            py->SetPendingScaledValue(y);
    }
    if (keepName && nameParameter)
    {
        // Sets the name both as pending text and as current value, so it already reads correctly
        // before the apply step.
        nameParameter->SetPendingText(name.c_str(), 71);
        nameParameter->SetValueFromText(name.c_str(), false);
    }
    CModMatrixChunkInstance* matrix = m_root->GetModMatrix();
    if (withRoutings && matrix)
    {
        matrix->ReadRoutings(node, container);
        QueueAndApply({node, matrix}, lock);
    }
    else
        QueueAndApply({node}, lock);
    return true;
}

// LoadFile reports success as 0. A null node is caught later, in ReadNodeFromParser, which also
// checks type and version.
bool CComplexMidiSynthPreset::LoadPartialPresetFile(CChunkInstance* node, const char* path, bool withRoutings,
                                                    bool lock)
{
    QVChunkDataParser container(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    if (!path || container.LoadFile(path, true, false) != 0)
        return false;
    return ReadNodeFromParser(node, &container, withRoutings, lock);
}

// There is one clipboard per chunk type. The preset keeps ownership, and the pointer goes stale
// when a node of the same type is copied again. Using find avoids creating an empty entry for a
// type never copied.
QVChunkDataParser* CComplexMidiSynthPreset::GetClipboard(int chunkType)
{
    auto it = m_clipboards.find(chunkType);
    return it == m_clipboards.end() ? nullptr : it->second.get();
}

void CComplexMidiSynthPreset::CopyNodeToClipboard(CChunkInstance* node)
{
    if (!node)
        return;
    auto& buffer = m_clipboards[node->GetChunkType()];
    // A new parser each time, so nothing from an earlier copy of this type can remain in it.
    buffer = std::make_unique<QVChunkDataParser>(kVelmoraProductCodes, kVelmoraTypeCodes, true);
    WriteNodeToParser(node, buffer.get(), false);
}

void CComplexMidiSynthPreset::ResetNode(CChunkInstance* node, bool withRoutings, bool lock)
{
    if (!node)
        return;
    CModMatrixChunkInstance* matrix = m_root->GetModMatrix();
    if (withRoutings && matrix)
    {
        // The node's own routings are removed before its default ones are added; in the other
        // order the defaults would be removed too.
        matrix->RemoveModulationsOf(node, false, false);
        matrix->ReserveRoutings(0);
        node->AddDefaultModulations(true);
    }
    // A module keeps its place in the routing view: a reset changes its sound, not where it sits.
    CSynthModule* module = dynamic_cast<CSynthModule*>(node);
    CParameter* px = module ? module->GetPositionXParameter() : nullptr;
    CParameter* py = module ? module->GetPositionYParameter() : nullptr;
    const float x = px ? px->GetScaledValue() : 0.0f;
    const float y = py ? py->GetScaledValue() : 0.0f;
    node->ResetToDefaults(false);
    // The position is put back as a pending value after the reset and before the apply step, which
    // then sees the old place.
    if (px)
        px->SetPendingScaledValue(x);
    if (py)
        py->SetPendingScaledValue(y);
    if (withRoutings && matrix)
        QueueAndApply({node, matrix}, lock);
    else
        QueueAndApply({node}, lock);
}

bool CComplexMidiSynthPreset::CopyNodeFrom(CChunkInstance* source, CChunkInstance* destination, bool lock)
{
    if (!source || !destination)
        return false;
    // The switch follows the source's type and stays set until after QueueAndApply.
    SPortCopyScope portCopy(source->GetChunkType() == CT_LAYER);
    destination->CopyFrom(source);
    QueueAndApply({destination}, lock);
    return true;
}

// Unlike ReadNodeFromParser, this checks neither type nor version, keeps no name or wiring, and
// takes the path from the caller instead of "GRP0". The data is read as version 71.
bool CComplexMidiSynthPreset::ReadNodeAsIs(QVChunkDataParser* container, const char* keyPath, CChunkInstance* node,
                                           bool lock)
{
    if (!container || !node)
        return false;
    node->ReadFromParser(container, 71, 2, keyPath);
    QueueAndApply({node}, lock);
    return true;
}

// Works only for a direct child of a collection; anything else gives null and queues nothing.
CChunkInstance* CComplexMidiSynthPreset::DuplicateNode(CChunkInstance* item, bool lock)
{
    auto* collection = item ? dynamic_cast<CCollectionChunkInstance*>(item->GetParent()) : nullptr;
    CChunkInstance* copy = collection ? collection->DuplicateItem(item->GetKey()) : nullptr;
    if (copy)
        QueueAndApply({copy}, lock);
    return copy;
}

int CComplexMidiSynthPreset::ImportMidiFile(IMidiFileSteps* file, CChunkInstance* sequencer, bool lock)
{
    CChunkInstance* seq = sequencer && sequencer->GetChunkType() == CT_SEQUENCER ? sequencer : nullptr;
    CChunkInstance* patterns = GetSequencerPatterns(seq);
    CChunkInstance* pattern = patterns ? patterns->GetChild(0) : nullptr;
    if (!file || !seq || !pattern)
        return 0;
    // An id the node lacks is skipped silently. Values are only pending until the single apply at
    // the end.
    auto set = [](CChunkInstance* node, const char* id, int32_t value) {
        if (CParameter* p = node->FindParameter(id))
            p->SetPendingValue(value);
    };
    set(seq, "bp", 0);
    set(seq, "oc", 0);
    set(seq, "md", 128);
    set(seq, "dr", int32_t(std::clamp(file->GetAverageGate(), 0.0f, 1.0f) * float(kParameterFullScale)));
    const int ticksPerStep = file->GetGrid();
    // Steps per whole note, taking the division as ticks per quarter: 480 with a grid of 240 gives
    // 8, hence list entry 4. A grid of 120 gives 16, which like every unlisted result keeps entry
    // 5. A grid of zero gives -1 and avoids the division.
    const int q = ticksPerStep > 0 ? 4 * file->GetDivision() / ticksPerStep : -1;
    int division = 5;
    switch (q)
    {
    case 1: division = 1; break;
    case 2: division = 2; break;
    case 4: division = 3; break;
    case 8: division = 4; break;
    case 12: division = 18; break;
    case 24: division = 19; break;
    case 32: division = 6; break;
    case 48: division = 20; break;
    default: break;
    }
    set(seq, "bt", division * 128);
    const int n = std::min(file->GetStepCount(), 32);
    int base = 60;
    if (n > 0)
    {
        base = file->GetStep(0)->notes[0];
        // Notes are stored relative to a base, at first the opening note. If any note lies more
        // than 24 away, the middle of the range is used: opening note 50 with a range of 48 to 84
        // gives 66.
        if (file->GetHighestNote() > base + 24 || file->GetLowestNote() < base - 24)
            base = (file->GetLowestNote() + file->GetHighestNote()) / 2;
    }
    if (n > 0)
    {
        set(seq, "ns", (n - 1) * 128);
        set(pattern, "ns", (n - 1) * 128);
    }
    for (int i = 0; i < n; ++i)
    {
        const SMidiFileStep* step = file->GetStep(i);
        // The first character selects the step and the second the cell; cell() rewrites only the
        // second, so the key stays terminated.
        char key[3] = {GetPatternStepCharacter(i), 0, 0};
        auto cell = [&](char letter, int32_t value) {
            key[1] = letter;
            set(pattern, key, value);
        };
        cell('h', step->tiedToNext ? kParameterFullScale : 0);
        cell('s', step->tiedFromPrevious ? kParameterFullScale : 0);
        // A long rest in a file is longer than any step: the longest step length of the list.
        key[1] = 'l';
        const CParameter* lengthParameter = pattern->FindParameter(key);
        const SParameterDefinition* lengths = lengthParameter ? lengthParameter->GetDefinition() : nullptr;
        const int64_t longest = std::clamp(lengths ? lengths->numberOfValues - 1 : 127, 0, 127);
        // The length is widened to 64 bits before 2 is added, so a huge value cannot overflow.
        // Length 4 becomes entry 6, stored as 768.
        cell('l', int32_t(std::clamp<int64_t>(int64_t(step->length) + 2, 0, longest)) * 128);
        const char letters[6] = {'n', 'm', 'p', 'q', 'r', 'u'};
        const int count = std::clamp(int(step->noteCount), 0, 6);
        // All six note cells are written, so notes of the previous pattern do not survive. Zero
        // means no note and the base itself is 25: with base 66, note 84 gives 43. The lower limit
        // of 1 keeps a very low note from turning into an empty cell.
        for (int k = 0; k < 6; ++k)
            cell(letters[k], k < count ? std::clamp(int(step->notes[k]) - base + 25, 1, 127) * 128 : 0);
    }
    for (const char* id : {"xp", "xf", "yp", "yf"})
        set(seq, id, 0);
    QueueAndApply({seq}, lock);
    return 0;
}
