/*
 * Undoable edits of layers, modulation sources and matrix routings. A constructor records what the
 * edit is about, Execute makes the change and Undo reverses it; Execute also serves as redo, so
 * several commands treat their first run differently and later put back or remove the very same
 * nodes. Removed items return to their place through the key of the item they followed, which has
 * to be read while they are still in the tree. Where an editor is involved, it is told after the
 * lock scope has closed.
 */
#include "gui/framework/LayerCommands.h"

#include <algorithm>
#include <cstring>

#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

namespace
{
// Gives back one reference per entry and empties the list, so a second call finds nothing to
// release.
void ReleaseEntries(std::vector<CModMatrixEntryChunkInstance*>& entries)
{
    for (CModMatrixEntryChunkInstance* e : entries)
        e->Release();
    entries.clear();
}

// Gives null when the topmost node is not a master, for instance when the node hangs in a detached
// tree; the callers then skip reapplying the modulations.
CMasterChunkInstance* MasterOf(CChunkInstance* node)
{
    return node ? dynamic_cast<CMasterChunkInstance*>(node->GetTopmost()) : nullptr;
}

// Tells the editor which source to show: the collection's first one, or none.
void ShowFirstSource(CMasterEditor* editor, CContainerChunkInstance* sources)
{
    if (!editor || !sources)
        return;
    CChunkInstance* first = sources->GetChildCount() > 0 ? sources->GetChildAt(0) : nullptr;
    editor->ShowModulationSource(first ? first->GetKey() : "", sources->GetLayerIndex(), true);
}
}  // namespace

// Follows parameter, owner node, editor and control group in turn and does nothing if one of them
// is missing, so commands may call it for a parameter that is not on display.
void InvalidateParameterControls(CParameter* parameter, const char* label)
{
    CChunkInstance* node = parameter ? parameter->GetOwner() : nullptr;
    CBaseEditor* editor = node ? EditorOf(node) : nullptr;
    CControlGroup* group = editor ? editor->FindControlGroup(parameter->GetIndex()) : nullptr;
    if (!group)
        return;
    // Only null leaves the label alone; an empty text is set like any other. The commands pass
    // null when a routing has been added or restored.
    if (label)
        group->SetValueLabel(label);
    group->InvalidateControls();
}

// ---- Layers ----------------------------------------------------------------------------------

CAddLayerCommand::CAddLayerCommand(CCollectionChunkInstance* layers) : m_layers(layers)
{
    StrCopy(name, "Add Layer", 63);
}

bool CAddLayerCommand::Execute()
{
    if (!m_layers)
        return false;
    CTreeLockScope lock(m_layers);
    // The first run makes the layer; a redo inserts that same node again instead of a new one, so
    // pointers obtained through GetLayer still refer to the layer in the tree.
    if (!m_layer)
    {
        // At the collection's limit nothing is made and the command fails.
        CChunkInstance* layer = m_layers->AddNewItem(CT_LAYER, -1, true, true);
        if (!layer)
            return false;
        m_layer.Reset(layer);
        m_runtime.Reset(layer->GetChunkObject());
    }
    else
    {
        m_layers->InsertItem(m_layer, -1, true, true);
        // The insertion is judged by its outcome: if the layer did not end up in the collection,
        // the command fails before it touches any modulations.
        if (!IsItemOf(m_layers, m_layer))
            return false;
    }
    CMatrixNoticeScope notices(m_layers);
    // Runs on redo as well as on the first run. The modulations are reapplied only after the
    // defaults are in, so that the pass covers them.
    m_layer->AddDefaultModulations(false);
    if (CMasterChunkInstance* root = MasterOf(m_layers))
        root->ReapplyModulations();
    return true;
}

bool CAddLayerCommand::Undo()
{
    if (!m_layers || !m_layer)
        return false;
    CTreeLockScope lock(m_layers);
    // m_layer stays set after the removal, which is what sends the next Execute down the
    // reinsertion path.
    m_layers->RemoveItem(m_layer, true, true);
    return true;
}

// Has to be constructed while the layer is still in its collection: the predecessor key and the
// matrix entries that belong to the layer are collected here, and Undo has no other source for
// them.
CRemoveLayerCommand::CRemoveLayerCommand(CChunkInstance* layer)
    : m_layers(layer ? layer->GetParent() : nullptr), m_layer(layer)
{
    StrCopy(name, "Remove Layer", 63);
    if (!layer)
        return;
    m_runtime.Reset(layer->GetChunkObject());
    m_predecessor = PredecessorKey(layer);
    if (CModMatrixChunkInstance* matrix = FindModMatrix(layer))
        matrix->CollectModulationsOf(layer, m_entries, true, false);
}

CRemoveLayerCommand::~CRemoveLayerCommand()
{
    ReleaseEntries(m_entries);
}

bool CRemoveLayerCommand::Execute()
{
    auto* layers = dynamic_cast<CCollectionChunkInstance*>(m_layers.Get());
    if (!layers)
        return false;
    CTreeLockScope lock(layers);
    // Fails without a change if the layer is no longer in the collection, as when it has been
    // removed already.
    if (!IsItemOf(layers, m_layer))
        return false;
    layers->RemoveItem(m_layer, true, true);
    return true;
}

bool CRemoveLayerCommand::Undo()
{
    auto* layers = dynamic_cast<CCollectionChunkInstance*>(m_layers.Get());
    if (!layers)
        return false;
    CTreeLockScope lock(layers);
    // The layer goes back before its routings, so that their nodes are in the tree again when the
    // entries are inserted and the modulations reapplied. If the layer cannot be placed, the
    // matrix is left alone.
    if (!PutBackAfter(layers, m_layer, m_predecessor))
        return false;
    if (CModMatrixChunkInstance* matrix = FindModMatrix(layers))
    {
        matrix->InsertItems(AsNodes(m_entries), true, true);
        if (CMasterChunkInstance* root = MasterOf(layers))
            root->ReapplyModulations();
    }
    return true;
}

// ---- Modulation sources ------------------------------------------------------------------------

CAddModulationSourceCommand::CAddModulationSourceCommand(CCollectionChunkInstance* sources, int chunkType)
    : m_sources(sources), m_type(chunkType)
{
    const char* text = "";
    // The type only chooses the text shown for the command; a type not listed gets an empty name
    // but is still passed on to the collection by Execute.
    switch (chunkType)
    {
    case CT_ADSR_ENVELOPE: text = "Add ADSR Envelope"; break;
    case CT_MULTISTAGE_ENVELOPE: text = "Add Multistage Envelope"; break;
    case CT_KEY_SCALER: text = "Add Keyscaler"; break;
    case CT_LFO: text = "Add LFO"; break;
    case CT_NOISE_LFO: text = "Add Noise"; break;
    case CT_SEQUENCER: text = "Add Sequencer"; break;
    default: break;
    }
    StrCopy(name, text, 63);
}

bool CAddModulationSourceCommand::Execute()
{
    if (!m_sources)
        return false;
    // Like a new layer, the source is created once. After an Undo the same node is inserted again,
    // and success means that it is really in the collection.
    if (!m_source)
    {
        CChunkInstance* source = m_sources->AddNewItem(m_type, -1, true, true);
        if (!source)
            return false;
        m_source.Reset(source);
        return true;
    }
    m_sources->InsertItem(m_source, -1, true, true);
    return IsItemOf(m_sources, m_source);
}

bool CAddModulationSourceCommand::Undo()
{
    if (!m_sources || !m_source)
        return false;
    m_sources->RemoveItem(m_source, true, true);
    return true;
}

CRemoveModulationSourceCommand::CRemoveModulationSourceCommand(CMasterEditor* editor, CChunkInstance* source)
    : m_editor(editor), m_sources(source ? source->GetParent() : nullptr), m_source(source)
{
    // Read now, because after Execute the source no longer has a neighbour to be found by.
    m_predecessor = PredecessorKey(source);
    StrCopy(name, "Remove modulation source", 31);
}

bool CRemoveModulationSourceCommand::Execute()
{
    auto* sources = dynamic_cast<CCollectionChunkInstance*>(m_sources.Get());
    if (!sources || !IsItemOf(sources, m_source))
        return false;
    {
        CTreeLockScope lock(sources);
        // The source's modulations are taken before the removal, while it is still part of the
        // tree; Undo hands them back through the same object.
        m_modulations.TakeOnce(m_source);
        sources->RemoveItem(m_source, true, true);
    }
    // The removed source may be the one on display, so the editor is moved to the first remaining
    // one.
    ShowFirstSource(m_editor, sources);
    return true;
}

bool CRemoveModulationSourceCommand::Undo()
{
    auto* sources = dynamic_cast<CCollectionChunkInstance*>(m_sources.Get());
    if (!sources)
        return false;
    {
        CTreeLockScope lock(sources);
        // The source must be in the collection before its modulations are put back; if it cannot
        // be placed, they stay with the command.
        if (!PutBackAfter(sources, m_source, m_predecessor))
            return false;
        m_modulations.PutBack(sources);
    }
    // Shows the restored source itself, where Execute had switched to the first one.
    if (m_editor)
        m_editor->ShowModulationSource(m_source->GetKey(), sources->GetLayerIndex(), true);
    return true;
}

CRemoveUnusedModulationSourcesCommand::CRemoveUnusedModulationSourcesCommand(CMasterEditor* editor,
                                                                             CChunkInstance* layer)
    : m_editor(editor), m_layer(layer)
{
    StrCopy(name, "Remove unused modulation sources", 31);
    undoable = false;
}

bool CRemoveUnusedModulationSourcesCommand::Execute()
{
    auto* layer = dynamic_cast<CLayerChunkInstance*>(m_layer.Get());
    if (!layer)
        return false;
    // A repeated Execute removes nothing more; it only shows the first source again and still
    // reports success.
    if (m_firstRun)
    {
        layer->RemoveUnusedModulationSources(true, true);
        m_firstRun = false;
    }
    ShowFirstSource(m_editor, layer->GetSources());
    return true;
}

// ---- Modulations of one parameter ----------------------------------------------------------

CAddParameterModulationCommand::CAddParameterModulationCommand(CMasterEditor* editor,
                                                               CComplexMidiSynthPreset* preset, CParameter* target,
                                                               int sourceValue)
    : m_editor(editor), m_preset(preset), m_target(target), m_targetNode(target ? target->GetOwner() : nullptr),
      m_source(sourceValue)
{
    StrCopy(name, "Add parameter modulation", 31);
}

bool CAddParameterModulationCommand::Execute()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    if (!matrix || !m_target || !m_target->IsModulateable())
        return false;
    CChunkInstance* owner = m_target->GetOwner();
    // The mode is 0 only for source value 27 on its owner's amount parameter, otherwise 1. Source
    // and mode are stored times 128, so source value 5 becomes 640 and mode 1 becomes 128.
    const int mode = (m_source == 27 && owner && owner->GetAmountParameter() == m_target) ? 0 : 1;
    SRoutingValues v;
    v.source = m_source * 128;
    v.mode = mode * 128;
    v.depth = -1;
    v.via = 0;
    v.curve = 8192;
    v.disabled = 0;
    v.smoothing = 0;
    {
        CTreeLockScope lock(root);
        // Must be asked before the routing is added; afterwards the search would find the new one
        // and Undo would take it for an old one.
        m_existed = m_preset->FindModulation(m_target, m_source) >= 0;
        // The entry the matrix will take when the routing is new: the first without a target.
        const int count = matrix->GetEntryCount();
        int reused = -1;
        for (int i = 0; i < count && reused < 0; ++i)
            if (CModMatrixEntryChunkInstance* e = matrix->GetEntry(i); e && !e->GetTargetParameter())
                reused = i;
        // Saved before the entry is overwritten, because Undo writes these values back when an
        // empty entry was taken.
        if (reused >= 0)
            m_reusedValues = matrix->GetEntry(reused)->GetValues();
        // A full matrix without a free entry takes no new routing (the matrix would reuse its
        // last entry, routing included).
        if (!m_existed && reused < 0 && matrix->GetMaxItems() > 0 && count >= matrix->GetMaxItems())
            return false;
        m_entry = m_preset->AddModulation(m_target, v, true);
        // The returned index is trusted only if that entry now points at the target. Otherwise
        // m_entry goes back to -1, which makes Undo refuse.
        if (m_entry < 0 || m_entry >= matrix->GetEntryCount() ||
            matrix->GetEntry(m_entry)->GetTargetParameter() != m_target)
        {
            m_entry = -1;
            return false;
        }
        // The count dates from before the change: with 5 entries, index 5 means a new entry that
        // Undo removes, while index 2 means an empty one was filled and gets its old values back.
        m_appended = !m_existed && m_entry >= count;
    }
    if (m_editor)
    {
        m_editor->RefreshModMatrix();
        m_editor->SelectModulationEntry(m_entry);
        m_editor->UpdateModMatrixFilter();
    }
    InvalidateParameterControls(m_target, nullptr);

    // A macro or XY-pad axis without a label takes the target's name.
    m_label = nullptr;
    // Source values 10 to 25 map to labels 0 to 15, so 12 names label 2. A routing that was there
    // already leaves its label alone.
    if (!m_existed && m_source >= 10 && m_source <= 25)
    {
        CStringParameter* label = root->GetMacroLabel(m_source - 10);
        const char* text = label ? label->GetText() : nullptr;
        if (label && (!text || !*text))
        {
            char full[64] = {};
            m_target->GetFullName(full, owner ? owner->GetParent() : nullptr, 31, ' ', true);
            full[31] = 0;
            // The name is cut at 31 characters first and loses its spaces afterwards: "Filter
            // Cutoff" becomes "FilterCutoff".
            std::string compact;
            for (const char* c = full; *c; ++c)
                if (*c != ' ')
                    compact += *c;
            label->SetValueFromText(compact.c_str(), true);
            m_label = label;
        }
    }
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

bool CAddParameterModulationCommand::Undo()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    if (!matrix || m_entry < 0)
        return false;
    // A routing that was there before the command stays.
    if (!m_existed)
    {
        CTreeLockScope lock(root);
        CModMatrixEntryChunkInstance* e = matrix->GetEntry(m_entry);
        // If the entry has since been given another target, nothing is changed and Undo fails.
        if (!e || e->GetTargetParameter() != m_target)
            return false;
        if (m_appended)
        {
            matrix->RemoveItem(e, true, true);
            root->ReapplyModulations();
        }
        else
            m_preset->UpdateModulation(m_entry, nullptr, m_reusedValues, true);
        if (m_label)
            m_label->SetValueFromText("", true);
    }
    if (m_editor)
    {
        m_editor->RefreshModMatrix();
        m_editor->UpdateModMatrixFilter();
    }
    InvalidateParameterControls(m_target, "");
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

CRemoveParameterModulationCommand::CRemoveParameterModulationCommand(CMasterEditor* editor,
                                                                     CComplexMidiSynthPreset* preset,
                                                                     CParameter* target, int slotIndex)
    : m_editor(editor), m_preset(preset), m_target(target), m_targetNode(target ? target->GetOwner() : nullptr)
{
    StrCopy(name, "Remove parameter modulation", 31);
    // A slot the target does not have leaves no source, and the command fails.
    auto* modulateable = dynamic_cast<CModulateableParameter*>(target);
    const SModulationSlot* slot = modulateable ? modulateable->GetModulationSlot(slotIndex) : nullptr;
    // The slot counts sources from 0, while entries use the number plus 1, times 128: source 4
    // becomes 640. This leaves 0 free to mean that there is nothing to remove.
    if (slot && slot->source >= 0)
        m_source = (slot->source + 1) * 128;
}

bool CRemoveParameterModulationCommand::Execute()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    auto* modulateable = dynamic_cast<CModulateableParameter*>(m_target);
    if (!matrix || !modulateable || m_source == 0)
        return false;
    {
        CTreeLockScope lock(root);
        // The slot is looked up again by source, since the index given to the constructor may have
        // shifted by the time of a redo. Shifting by 7 undoes the factor of 128, so 640 gives 5.
        const int slot = modulateable->FindModulationBySource(m_source >> 7);
        m_entry = m_preset->FindModulation(m_target, m_source >> 7);
        if (slot < 0 || m_entry < 0)
            return false;
        // Copied before the removal; Undo writes the routing back from this copy.
        m_values = matrix->GetEntry(m_entry)->GetValues();
        if (!m_preset->RemoveModulation(m_target, slot, true))
            return false;
    }
    if (m_editor)
    {
        m_editor->RefreshModMatrix();
        m_editor->UpdateModMatrixFilter();
    }
    InvalidateParameterControls(m_target, "");
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

bool CRemoveParameterModulationCommand::Undo()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    if (!matrix || m_entry < 0 || m_entry >= matrix->GetEntryCount())
        return false;
    {
        // The routing goes back into its own entry, so the matrix keeps its order.
        CTreeLockScope lock(root);
        CModMatrixEntryChunkInstance* e = matrix->GetEntry(m_entry);
        // An entry that has a target again belongs to another routing, which must not be
        // overwritten, so Undo fails instead.
        if (!e || e->GetTargetParameter())
            return false;
        m_preset->UpdateModulation(m_entry, m_target, m_values, true);
    }
    if (m_editor)
    {
        m_editor->RefreshModMatrix();
        m_editor->SelectModulationEntry(m_entry);
        m_editor->UpdateModMatrixFilter();
    }
    InvalidateParameterControls(m_target, nullptr);
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

CClearParameterModulationsCommand::CClearParameterModulationsCommand(CMasterEditor* editor,
                                                                     CComplexMidiSynthPreset* preset,
                                                                     CParameter* target)
    : m_editor(editor), m_preset(preset), m_target(target), m_targetNode(target ? target->GetOwner() : nullptr)
{
    StrCopy(name, "Clear parameter modulations", 31);
}

CClearParameterModulationsCommand::~CClearParameterModulationsCommand()
{
    ReleaseEntries(m_entries);
}

bool CClearParameterModulationsCommand::Execute()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    if (!matrix || !m_target)
        return false;
    {
        CTreeLockScope lock(root);
        // The entries are gathered on the first run only. A redo takes out the same nodes, which
        // the references taken here have kept alive in the meantime.
        if (m_firstRun)
        {
            std::vector<CModMatrixEntryChunkInstance*> found;
            matrix->GetModulationsOfParameter(m_target, found);
            for (CModMatrixEntryChunkInstance* e : found)
            {
                e->AddRef();
                m_entries.push_back(e);
                const int i = matrix->IndexOfEntry(e);
                // Keys and entries are parallel lists and must stay in step. The keys are read
                // before anything is removed, so of two neighbours that both go, the second is
                // keyed to the first. An entry at index 0 has no predecessor and gets an empty
                // key.
                CChunkInstance* before = i > 0 ? matrix->GetChildAt(i - 1) : nullptr;
                m_keys.emplace_back(before ? before->GetKey() : "");
            }
            m_firstRun = false;
        }
        matrix->RemoveItems(AsNodes(m_entries), true, true);
        root->ReapplyModulations();
    }
    if (m_editor)
        m_editor->RefreshModMatrix();
    InvalidateParameterControls(m_target, "");
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

bool CClearParameterModulationsCommand::Undo()
{
    CMasterChunkInstance* root = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CModMatrixChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    if (!matrix)
        return false;
    {
        // Each entry goes back after the one it followed, so the matrix keeps its order.
        CTreeLockScope lock(root);
        // Passes the whole batch at once, because an entry may have to follow another one from the
        // same batch.
        matrix->InsertItemsAfter(AsNodes(m_entries), AsTexts(m_keys), true, true);
        root->ReapplyModulations();
    }
    if (m_editor)
    {
        m_editor->RefreshModMatrix();
        m_editor->UpdateModMatrixFilter();
    }
    InvalidateParameterControls(m_target, nullptr);
    if (m_editor)
        m_editor->SendViewMessage("modulations changed");
    return true;
}

CRemoveModMatrixEntryCommand::CRemoveModMatrixEntryCommand(CModMatrixEntryChunkInstance* entry)
    : m_matrix(entry ? entry->GetParent() : nullptr), m_entry(entry)
{
    StrCopy(name, "Remove Mod Matrix Entry", 63);
    kind = 15;
    // Read while the entry is still in the matrix; Undo uses it to find the old position.
    m_predecessor = PredecessorKey(entry);
}

bool CRemoveModMatrixEntryCommand::Execute()
{
    auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(m_matrix.Get());
    if (!matrix || !IsItemOf(matrix, m_entry))
        return false;
    CTreeLockScope lock(matrix);
    matrix->RemoveItem(m_entry, true, true);
    if (CMasterChunkInstance* root = MasterOf(matrix))
        root->ReapplyModulations();
    return true;
}

bool CRemoveModMatrixEntryCommand::Undo()
{
    auto* matrix = dynamic_cast<CModMatrixChunkInstance*>(m_matrix.Get());
    if (!matrix)
        return false;
    CTreeLockScope lock(matrix);
    // The modulations are reapplied whether or not the entry found its place; the return value
    // reports only the placing.
    const bool back = PutBackAfter(matrix, m_entry, m_predecessor);
    if (CMasterChunkInstance* root = MasterOf(matrix))
        root->ReapplyModulations();
    return back;
}
