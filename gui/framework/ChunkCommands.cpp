/*
 * Undoable edits of the preset tree: loading, pasting into or resetting a node, importing MIDI
 * into a sequencer, duplicating a collection item and loading a whole preset. The node edits share
 * a base that serialises the node and collects its modulation entries on construction, so a
 * command has to be built before its edit is made; Execute changes the node and Undo reads the
 * snapshot back. Duplicating keeps the created item instead, and takes it out or inserts it again.
 * A preset load keeps the synth's state chunk and hands it back to the editor on Undo.
 */
#include "gui/framework/ChunkCommands.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "content/PresetManager.h"
#include "engine/MidiFile.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/QVChunkDataParser.h"

namespace
{
// Whether a node content fits the node: its chunk type and a version the reader takes.
bool ContentFits(QVChunkDataParser* content, CChunkInstance* node)
{
    // Null content or a null node counts as a mismatch, so callers can pass a lookup result
    // straight in.
    if (!content || !node || !node->GetParameterChunk())
        return false;
    // Content without a VERS field keeps this default and passes. A stored 65 is refused, 66 is
    // accepted.
    int16_t version = 71;
    if (content->GetShort("VERS", &version) && version <= 65)
        return false;
    char type[64] = {};
    if (!content->GetString("TYPE", type, sizeof(type)))
        return false;
    // Both names are cut to 31 characters before the comparison, so a 40-character type name
    // matches on its first 31.
    type[31] = 0;
    char own[64] = {};
    StrCopy(own, node->GetParameterChunk()->GetName(), 31);
    return std::strcmp(type, own) == 0;
}

std::unique_ptr<QVChunkDataParser> NewContent()
{
    return std::make_unique<QVChunkDataParser>(kVelmoraProductCodes, kVelmoraTypeCodes, true);
}

// Sets the copy-connections switch for one command's copy and puts the earlier state back.
struct SCopyConnectionsScope
{
    explicit SCopyConnectionsScope(bool on) : previous(CChunkInstance::GetLayerOperationFlag())
    {
        CChunkInstance::SetLayerOperationFlag(on);
    }
    ~SCopyConnectionsScope() { CChunkInstance::SetLayerOperationFlag(previous); }
    bool previous;
};
}  // namespace

CChunkSnapshotCommand::CChunkSnapshotCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* verb,
                                             int commandKind)
    : m_preset(preset), m_node(node), m_snapshot(NewContent())
{
    kind = commandKind;
    ComposeName(name, {{verb, 31}, {NodeDisplayName(node).c_str(), 31}});
    if (m_preset && node)
    {
        m_preset->WriteNodeToParser(node, m_snapshot.get(), false);
        // Entries and their keys are both kept because RestoreSnapshot hands both to the matrix
        // when it puts the entries back.
        if (CModMatrixChunkInstance* matrix = m_preset->GetMasterChunkInstance()->GetModMatrix())
            matrix->CollectModulationsWithKeys(node, m_entries, m_entryKeys, true, false);
    }
}

CChunkSnapshotCommand::~CChunkSnapshotCommand()
{
    // The entries are held until the command dies, so one that an edit removed from the matrix can
    // still be reinserted by Undo.
    for (CModMatrixEntryChunkInstance* e : m_entries)
        e->Release();
}

// Puts the node back as it was at construction. Without modulations the matrix is left alone and
// only the node's own content is read.
bool CChunkSnapshotCommand::RestoreSnapshot(bool withModulations)
{
    if (!m_preset || !ContentFits(m_snapshot.get(), m_node))
        return false;
    CMasterChunkInstance* root = m_preset->GetMasterChunkInstance();
    CModMatrixChunkInstance* matrix = withModulations ? root->GetModMatrix() : nullptr;
    CTreeLockScope lock(root);
    // Scopes end in reverse order, so the notice scope closes while the tree is still locked.
    CMatrixNoticeScope notices(root);
    // The node's present modulations go first; otherwise those added by the edit would remain
    // beside the reinserted ones.
    if (matrix)
        matrix->RemoveModulationsOf(m_node, true, true);
    const bool read = m_preset->ReadNodeFromParser(m_node, m_snapshot.get(), false, true);
    if (matrix)
    {
        std::vector<CChunkInstance*> nodes(m_entries.begin(), m_entries.end());
        std::vector<const char*> keys;
        for (const std::string& k : m_entryKeys)
            keys.push_back(k.c_str());
        // The kept entries return even when reading the node failed; the result reports the read
        // alone.
        matrix->InsertItemsAfter(nodes, keys, true, true);
        root->ReapplyModulations();
    }
    return read;
}

// Shared by load and paste. The content is checked before the tree is locked or changed, so a
// wrong type or an old version leaves the node and its modulations untouched.
bool CChunkSnapshotCommand::ReadContent(QVChunkDataParser* content, bool withModulations)
{
    if (!m_preset || !ContentFits(content, m_node))
        return false;
    CMasterChunkInstance* root = m_preset->GetMasterChunkInstance();
    CTreeLockScope lock(root);
    CMatrixNoticeScope notices(root);
    if (withModulations && root->GetModMatrix())
        root->GetModMatrix()->RemoveModulationsOf(m_node, true, true);
    return m_preset->ReadNodeFromParser(m_node, content, withModulations, true);
}

CChunkLoadCommand::CChunkLoadCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* path,
                                     bool withModulations)
    : CChunkSnapshotCommand(preset, node, "Load ", 5), m_withModulations(withModulations)
{
    // A null path becomes an empty one, which makes Execute fail; a longer path is cut to 511
    // characters.
    char copy[512] = {};
    StrCopy(copy, path ? path : "", 511);
    m_path = copy;
}

bool CChunkLoadCommand::Execute()
{
    // The file is read and checked before anything of the node changes.
    std::unique_ptr<QVChunkDataParser> content = NewContent();
    // LoadFile reports success as 0.
    if (m_path.empty() || content->LoadFile(m_path.c_str(), true, false) != 0)
        return false;
    return ReadContent(content.get(), m_withModulations);
}

bool CChunkLoadCommand::Undo()
{
    return RestoreSnapshot(m_withModulations);
}

CChunkPasteCommand::CChunkPasteCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, bool withModulations)
    : CChunkSnapshotCommand(preset, node, "Paste to ", 6), m_withModulations(withModulations)
{
}

bool CChunkPasteCommand::Execute()
{
    if (!m_preset || !m_node)
        return false;
    // The clipboard is picked by the node's chunk type, and ReadContent still compares the type
    // name and version before pasting.
    return ReadContent(m_preset->GetClipboard(m_node->GetChunkType()), m_withModulations);
}

bool CChunkPasteCommand::Undo()
{
    return RestoreSnapshot(m_withModulations);
}

CChunkResetCommand::CChunkResetCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node, bool withModulations)
    : CChunkSnapshotCommand(preset, node, "Reset ", 8), m_withModulations(withModulations)
{
}

bool CChunkResetCommand::Execute()
{
    if (!m_preset || !m_node)
        return false;
    CMasterChunkInstance* root = m_preset->GetMasterChunkInstance();
    CTreeLockScope lock(root);
    CMatrixNoticeScope notices(root);
    root->SetState(kChunkStateReset);
    {
        // The switch is on just for a layer and off for other nodes. The inner block restores it
        // before the root's state moves on to applied.
        SCopyConnectionsScope copyConnections(m_node->GetChunkType() == CT_LAYER);
        m_preset->ResetNode(m_node, m_withModulations, false);
    }
    root->SetState(kChunkStateApplied);
    return true;
}

bool CChunkResetCommand::Undo()
{
    return RestoreSnapshot(m_withModulations);
}

CImportMidiFileCommand::CImportMidiFileCommand(CComplexMidiSynthPreset* preset, CChunkInstance* sequencer,
                                               CMidiFile* file)
    : CChunkSnapshotCommand(preset, sequencer, "Import Midi to ", 46), m_file(file)
{
}

CImportMidiFileCommand::~CImportMidiFileCommand()
{
    // The command owns the MIDI file and keeps it for its whole life, so a redo can import it
    // again.
    delete m_file;
}

bool CImportMidiFileCommand::Execute()
{
    if (!m_preset || !m_node || !m_file || m_node->GetChunkType() != CT_SEQUENCER)
        return false;
    m_preset->ImportMidiFile(m_file, m_node, true);
    return true;
}

bool CImportMidiFileCommand::Undo()
{
    // Undo restores the sequencer's content and leaves the modulation matrix as it is.
    return RestoreSnapshot(false);
}

CChunkDuplicateCommand::CChunkDuplicateCommand(CComplexMidiSynthPreset* preset, CChunkInstance* node)
    : m_preset(preset), m_node(node), m_collection(node ? node->GetParent() : nullptr)
{
    kind = 6;
    ComposeName(name, {{"Duplicate ", 31}, {NodeDisplayName(node).c_str(), 31}});
}

bool CChunkDuplicateCommand::Execute()
{
    // The parent was taken at construction. A node with no parent, or one whose parent is not a
    // collection, fails here.
    auto* collection = dynamic_cast<CCollectionChunkInstance*>(m_collection.Get());
    if (!m_preset || !collection || !m_node)
        return false;
    std::unique_ptr<QVChunkDataParser> content = NewContent();
    m_preset->WriteNodeToParser(m_node, content.get(), false);
    CTreeLockScope lock(collection);
    CMatrixNoticeScope notices(collection);
    // The first run creates the item; a redo inserts the same object again, so pointers to it held
    // elsewhere still refer to the duplicate.
    if (!m_duplicate)
    {
        // At the collection's limit there is no duplicate and the command fails.
        CChunkInstance* copy = collection->AddNewItem(m_node->GetChunkType(), -1, true, true);
        if (!copy)
            return false;
        m_duplicate.Reset(copy);
        m_runtime.Reset(copy->GetChunkObject());
    }
    else
    {
        collection->InsertItem(m_duplicate, -1, true, true);
        // Membership is tested after the call to learn whether the collection took the item back.
        if (!IsItemOf(collection, m_duplicate))
            return false;
    }
    // On a redo the content comes from the source node as it is now, not as it was at the first
    // run.
    m_preset->ReadNodeFromParser(m_duplicate, content.get(), true, true);
    return true;
}

bool CChunkDuplicateCommand::Undo()
{
    auto* collection = dynamic_cast<CCollectionChunkInstance*>(m_collection.Get());
    if (!collection || !m_duplicate)
        return false;
    // The item leaves the collection but stays in m_duplicate for a redo.
    collection->RemoveItem(m_duplicate, true, true);
    return true;
}

CPresetLoadCommand::CPresetLoadCommand(CMasterEditor* editor, CMidiSynthPlugin* synth, const SPresetInfo* preset)
    : m_editor(editor)
{
    kind = 48;
    void* data = nullptr;
    int size = 0;
    // The state and the name kept for the undo are read under the instance's lock, which a load
    // on another thread (a program change, a host's restore) holds while it rewrites them.
    std::unique_lock<CLock> instance;
    // The lock lasts to the end of the constructor, so it also covers reading the current preset
    // name below. Without a synth nothing is locked.
    if (synth)
        instance = std::unique_lock<CLock>(synth->GetInstanceLock());
    if (synth && synth->GetStateChunk(&data, &size) && data && size > 0)
    {
        // The state is copied into a buffer with 256 zero bytes to spare; m_stateSize keeps the
        // true length, so 1000 bytes of state give a 1256-byte buffer and a size of 1000.
        m_state.assign(size_t(size) + 256, 0);
        std::memcpy(m_state.data(), data, size_t(size));
        m_stateSize = size;
    }
    char text[512] = {};
    if (preset)
    {
        StrCopy(text, preset->bankFile, 511);
        m_bankPath = text;
        StrCopy(text, preset->path, 511);
        m_filePath = text;
        StrCopy(text, preset->name, 63);
        m_presetName = text;
        ComposeName(name, {{"Load Preset: ", 127}, {m_presetName.c_str(), 127}});
    }
    else
    {
        m_presetName = "Init Preset";
        StrCopy(name, "Init Preset", 127);
    }
    CComplexMidiSynthPreset* current = synth ? synth->GetPreset() : nullptr;
    StrCopy(text, current ? current->GetPresetName() : "", 63);
    m_previousName = text;
}

// A bank path wins over a file path, and with neither the initial preset is set up.
bool CPresetLoadCommand::Execute()
{
    if (!m_editor)
        return false;
    // A load that fails fails the command, so it is not recorded.
    if (!m_bankPath.empty())
        return m_editor->LoadPresetFromBank(m_bankPath.c_str(), m_presetName.c_str());
    if (!m_filePath.empty())
        return m_editor->LoadPresetFile(m_filePath.c_str());
    return m_editor->InitPreset();
}

bool CPresetLoadCommand::Undo()
{
    // If no state could be read at construction there is nothing to return to, and the undo fails.
    if (!m_editor || m_stateSize <= 0)
        return false;
    // The kept state holds the window's tabs as they were at the load; what the window shows is
    // no edit, so the tabs stay on the pages shown now.
    static const char* const kShownPages[] = {"UI.CTAB", "UI.BTAB", "UI.STAB"};
    float shown[std::size(kShownPages)] = {};
    bool kept[std::size(kShownPages)] = {};
    auto rootOf = [this]() -> CChunkInstance* {
        CMidiSynthPlugin* synth = m_editor->GetSynth();
        return synth ? synth->GetRoot() : nullptr;
    };
    if (CChunkInstance* root = rootOf())
        for (size_t i = 0; i < std::size(kShownPages); ++i)
            if (CParameter* p = root->FindParameter(kShownPages[i]))
            {
                shown[i] = p->GetScaledValue();
                // Marks the pages whose value was really read, so a parameter missing before the
                // load is not set to the default 0 afterwards.
                kept[i] = true;
            }
    const bool loaded = m_editor->LoadPresetFromData(m_state.data(), m_stateSize, m_previousName.c_str());
    // Root and parameters are looked up anew, so no pointer from before the load is used. If
    // UI.CTAB showed 2 and the state brings back 0, it is set to 2 again; an equal value is not
    // sent.
    if (CChunkInstance* root = rootOf())
        for (size_t i = 0; i < std::size(kShownPages); ++i)
            if (CParameter* p = kept[i] ? root->FindParameter(kShownPages[i]) : nullptr)
                if (p->GetScaledValue() != shown[i])
                    m_editor->SetParameterValue(p, shown[i]);
    return loaded;
}
