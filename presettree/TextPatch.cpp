/*
 * Keeps the two process-wide functions the content services enter, a patch reader and a waveform
 * finder, and turns a patch file into a layer. The import settles its target and reads the record
 * before it takes the tree lock, so a refusal up to there leaves the tree as it was. Under the
 * lock it readies the layer, queues the nodes to reapply, fills the layer from the record and sets
 * the names.
 */
#include "presettree/TextPatch.h"

#include <atomic>
#include <cstring>

#include "foundation/Files.h"
#include "foundation/RegistrationHooks.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"

namespace
{
std::atomic<TextPatchReader> g_reader{nullptr};
std::atomic<SingleCycleWaveformFinder> g_finder{nullptr};
}  // namespace

void SetTextPatchReader(TextPatchReader reader)
{
    g_reader.store(reader, std::memory_order_release);
    NoteRegistrationHook(kHookTextPatchReader, reader != nullptr);
}
TextPatchReader GetTextPatchReader() { return g_reader.load(std::memory_order_acquire); }
void SetSingleCycleWaveformFinder(SingleCycleWaveformFinder finder)
{
    g_finder.store(finder, std::memory_order_release);
    NoteRegistrationHook(kHookSingleCycleWaveformFinder, finder != nullptr);
}
SingleCycleWaveformFinder GetSingleCycleWaveformFinder() { return g_finder.load(std::memory_order_acquire); }

// ---- The root's import of a text patch ---------------------------------------------------------------

bool CMasterChunkInstance::ImportTextPatch(const char* path, const char* target)
{
    // One copy serves both the null test and the call, so clearing the reader in between can't
    // lead to a null call.
    TextPatchReader read = GetTextPatchReader();
    if (!read || !m_layers)
        return false;
    const bool whole = target == nullptr;
    const bool added = target && std::strcmp(target, "new") == 0;
    CLayerChunkInstance* layer = nullptr;
    // A target is tried as a key first and as a layer name second; the word "new" is taken, so it
    // can't address a layer.
    if (target && !added)
    {
        layer = dynamic_cast<CLayerChunkInstance*>(m_layers->FindChild(target));
        if (!layer)
            layer = FindLayerByName(target);
        if (!layer)
            return false;
    }
    // The instance plays at most this many layers: a new one past them is refused untouched.
    if (added && m_layers->GetChildCount() >= kMaxLayers)
        return false;
    const std::unique_ptr<ITextPatchRecord> record = read(path ? path : "");
    if (!record)
        return false;

    LockTree();
    ClearMissingResources();
    if (whole)
    {
        ResetToDefaults(false);
        m_layers->SetItemsFromKeyList("L1", false);
        layer = GetLayerNode(0);
        SetReapplyQueue({this});
    }
    else if (added)
    {
        layer = dynamic_cast<CLayerChunkInstance*>(m_layers->AddNewItem(CT_LAYER, -1, false, false));
        if (layer)
            SetReapplyQueue({layer, m_matrix});
    }
    else
    {
        // The layer node stays and is refilled, so modulations made for its old sound are removed
        // first.
        if (m_matrix)
            m_matrix->RemoveModulationsOf(layer, false, false);
        SetReapplyQueue({layer, m_matrix});
    }
    if (!layer)
    {
        // Every layer slot is taken: nothing was changed.
        UnlockTree();
        return false;
    }
    layer->ImportTextPatch(*record);

    char fileName[kMaxPath] = {};
    GetFileName(path ? path : "", fileName, false);
    if (auto* name = dynamic_cast<CStringParameter*>(layer->GetNameParameter()))
        name->SetValueFromText(whole ? "Layer 1" : fileName, false);
    if (whole)
        if (CStringParameter* preset = GetTextParameter("PNAM"))
            preset->SetValueFromText(fileName, false);
    UnlockTree();
    return true;
}
