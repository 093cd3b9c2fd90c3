// The root editor's side of the modulation views: the matrix view's filter, highlighting the
// targets of a modulation source, selecting matrix entries and adding modulations.
#include <cstring>

#include "foundation/Hash.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

namespace
{
// Once the matrix node has this many children, AddModulation returns -1 before it touches the
// preset.
constexpr int kMaxMatrixEntries = 128;
// Source-name indexes of the eight Easy macros and the eight XY-pad axes.
constexpr int kFirstLabelledSource = 10;
constexpr int kLastLabelledSource = 25;
// Indexed by source index minus kFirstLabelledSource, so source 10 gives "EZL1" and source 25
// gives "EZLG". The 16 names must match the range of the two constants above.
const char* const kSourceLabelIds[16] = {"EZL1", "EZL2", "EZL3", "EZL4", "EZL5", "EZL6", "EZL7", "EZL8",
                                         "EZL9", "EZLA", "EZLB", "EZLC", "EZLD", "EZLE", "EZLF", "EZLG"};

// Index of a name in a list by its hash; -1 when it is not there.
int IndexOfName(CParameterValueList* list, const char* name)
{
    if (!list || !name || !name[0])
        return -1;
    // Hashes are compared instead of texts, and the first match wins, so a name listed twice
    // yields its lower index. Null items are skipped.
    const uint32_t hash = HashString(name);
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (const SValueListItem* item = list->GetItem(i); item && HashString(item->displayText) == hash)
            return i;
    return -1;
}

ILayerRuntime* RuntimeOf(CChunkInstance* layerNode)
{
    // A missing node or a node without a chunk object gives null, so callers must test the result.
    return layerNode && layerNode->GetChunkObject() ? layerNode->GetChunkObject()->GetLayerRuntime() : nullptr;
}

// The Master parameters that stand for the macros and XY-pad axes, as source-name indexes.
int SourceOfMasterParameter(int index)
{
    if (index >= 0 && index <= 11)
        return index + 10;  // EAS1..EAS8, XP1X..XP2Y: sources 10..21
    if (index >= 87 && index <= 90)
        return index - 65;  // XP3X..XP4Y: sources 22..25
    // Anything else is no source. SwitchMatrixViewTo then treats the parameter as a modulation
    // target.
    return -1;
}
}  // namespace

void CMasterEditor::RefreshModMatrix()
{
    if (CChunkInstance* matrix = ModMatrixNode())
        if (CBaseEditor* editor = EditorOf(matrix))
            editor->RefreshControls();
}

// Reads the filter controls and hands their state to the matrix view. Mode 1 filters by source and
// mode 2 by target, and the value that does not apply stays 0: mode 1 with the source control at
// 12 ends in SetFilter(1, scope, 12, 0).
void CMasterEditor::UpdateModMatrixFilter()
{
    if (!m_filterModeControl)
        return;
    const int mode = int(m_filterModeControl->getValue());
    const int source = mode == 1 && m_sourceFilterControl ? int(m_sourceFilterControl->getValue()) : 0;
    uint32_t target = 0;
    // The target stays 0 when the control is no parameter chooser or has nothing selected.
    if (mode == 2)
        if (auto* chooser = dynamic_cast<IParameterChooser*>(m_targetFilterControl.get()))
            if (CParameter* p = chooser->GetSelectedTargetParameter())
                target = p->GetIdHash();
    m_matrixFilterMode = mode;
    if (m_matrixView)
        m_matrixView->SetFilter(mode, m_matrixScope, source, target);
}

// Filters the matrix by the given parameter: as a source if it stands for a macro or pad axis,
// otherwise as a target.
void CMasterEditor::SwitchMatrixViewTo(CParameter* parameter)
{
    if (!m_filterModeControl || !parameter)
        return;
    // The index has this meaning only on the root node, so the owner is tested first; a layer
    // parameter with index 3 must not pass for source 13. Root index 88 becomes source 23, while
    // root index 40 gives -1 and is shown as a target.
    const int source = parameter->GetOwner() == m_node ? SourceOfMasterParameter(parameter->GetIndex()) : -1;
    if (source >= 0)
    {
        m_filterModeControl->setValue(1.0f);
        if (m_sourceFilterControl)
            m_sourceFilterControl->setValue(float(source));
    }
    else
    {
        m_filterModeControl->setValue(2.0f);
        if (auto* chooser = dynamic_cast<IParameterChooser*>(m_targetFilterControl.get()))
            chooser->SelectTargetParameter(parameter);
    }
    // Must come after the controls are set, because it reads the mode and the source or target
    // back from them.
    UpdateModMatrixFilter();
}

// Returns the index of the new matrix entry, or -1 when a precondition fails. The source is given
// by name because its index is looked up in the list of the target's own layer.
int CMasterEditor::AddModulation(const char* sourceName, int layer, CParameter* target)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    if (!root || !m_preset || !target || !target->GetOwner())
        return -1;
    CModMatrixChunkInstance* matrix = root->GetModMatrix();
    if (!matrix || matrix->GetChildCount() >= kMaxMatrixEntries)
        return -1;
    CChunkInstance* layerNode = target->GetOwner()->GetLayerChunkInstance();
    ILayerRuntime* runtime = RuntimeOf(layerNode);
    // Without a layer runtime the list is null, which IndexOfName answers with -1 just like an
    // unknown name.
    const int s = IndexOfName(runtime ? runtime->GetModulationSourceNames(false) : nullptr, sourceName);
    // A name the layer does not know adds nothing.
    if (s < 0)
        return -1;
    SRoutingValues values;
    // The routing value holds the source index times 128, so source 12 is passed as 1536.
    values.source = s * 128;
    values.depth = -1;  // derived from the target's value
    const int entry = m_preset->AddModulation(target, values, true);
    // A macro or pad axis without a label is named after the target it modulates. Source 12 uses
    // kSourceLabelIds[2], "EZL3". A label that already has text is kept.
    if (s >= kFirstLabelledSource && s <= kLastLabelledSource)
    {
        CStringParameter* label = root->GetTextParameter(kSourceLabelIds[s - kFirstLabelledSource]);
        if (label && !label->GetText()[0])
        {
            char name[64] = {};
            CChunkInstance* owner = target->GetOwner();
            target->GetFullName(name, owner->GetParent(), 31, ' ', true);
            char compact[64] = {};
            // Copies the name without its spaces, so "Osc 1 Level" becomes "Osc1Level". Stopping
            // at 63 characters leaves the last zero of the buffer as terminator.
            int n = 0;
            for (const char* c = name; *c && n < 63; ++c)
                if (*c != ' ')
                    compact[n++] = *c;
            label->SetValueFromText(compact, true);
        }
    }
    if (entry >= 0)
    {
        // Selecting the entry highlights its source in all layers without switching the view. The
        // next call comes second so that the requested layer and the switched filter have the last
        // word.
        SelectModulationEntry(entry);
        ShowModulationSource(sourceName, layer, true);
        RefreshModMatrix();
        SendViewMessage("modulations changed");
    }
    return entry;
}

// Passes the source name on to the layer editors: to all of them when layer is negative, otherwise
// to that one layer's. With switchView the matrix view is also filtered by the source. A null name
// counts as empty, and an empty name leaves the filter as it is.
void CMasterEditor::ShowModulationSource(const char* sourceName, int layer, bool switchView)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    // Until the root chunk is in the applied state, nothing is highlighted, filtered or repainted.
    if (!root || root->GetState() != kChunkStateApplied)
        return;
    const char* name = sourceName ? sourceName : "";
    if (layer < 0)
    {
        StrCopy(m_highlightedSource, name, 15);
        for (int i = 0; i < root->GetLayerCount(); ++i)
            if (CChunkInstance* node = root->GetLayerNode(i))
                if (auto* editor = dynamic_cast<CLayerEditor*>(EditorOf(node)))
                    editor->ShowModulationSource(name);
        if (name[0])
        {
            CParameterMetadata* set = root->GetParameterChunk() ? root->GetParameterChunk()->GetMetadata() : nullptr;
            // For all layers the index comes from the root's value list, not from a single layer.
            // A name missing there falls back to source 0.
            int s = IndexOfName(set ? set->FindValueList("VoiceModulationSources") : nullptr, name);
            if (s < 0)
                s = 0;
            if (m_filterModeControl && switchView)
            {
                m_filterModeControl->setValue(1.0f);
                if (auto* pages = dynamic_cast<IPageView*>(m_matrixPageView.get()))
                    pages->SelectPage(1);
                if (m_sourceFilterControl)
                    m_sourceFilterControl->setValue(float(s));
                if (m_matrixView)
                    m_matrixView->SetFilter(1, m_matrixScope, s, 0);
            }
        }
    }
    else
    {
        CLayerChunkInstance* node = root->GetLayerNode(layer);
        if (auto* editor = node ? dynamic_cast<CLayerEditor*>(EditorOf(node)) : nullptr)
            editor->ShowModulationSource(name);
        if (name[0] && node)
        {
            // This layer's own lookup gives the index, and the filter below takes it plus one:
            // index 4 is filtered as 5. ShowModulationEntry shifts a slot's source in the same
            // way.
            const int c = node->FindModulationSourceIndex(name);
            if (m_filterModeControl && switchView)
            {
                m_filterModeControl->setValue(1.0f);
                if (auto* pages = dynamic_cast<IPageView*>(m_matrixPageView.get()))
                    pages->SelectPage(1);
                if (m_sourceFilterControl)
                    m_sourceFilterControl->setValue(0.0f);
                if (m_matrixView)
                    m_matrixView->SetFilter(1, m_matrixScope, c + 1, 0);
            }
        }
    }
    // Both branches end here, so the modulation views are repainted even when only one layer was
    // addressed or the name is empty.
    for (VSTGUI::CView* view : m_modulationViews)
        view->invalid();
}

// Selects the entry in the matrix view and highlights its source in all layers. With a negative
// index or a missing entry the name stays empty, and both calls below are still made with it.
void CMasterEditor::SelectModulationEntry(int entryIndex)
{
    // The whole name: the layers find the source by it (labels cut it to fit).
    char name[64] = {};
    CChunkInstance* matrix = ModMatrixNode();
    if (entryIndex >= 0 && matrix)
    {
        CChunkInstance* entry = matrix->GetChild(entryIndex);
        // Parameter 1 of an entry holds its source as an index into the parameter's value list.
        CParameter* source = entry ? entry->GetParameter(1) : nullptr;
        CParameterValueList* list = source ? source->GetValueList() : nullptr;
        if (const SValueListItem* item = list ? list->GetItem(source->GetIntValue()) : nullptr)
            StrCopy(name, item->displayText, 63);
    }
    if (m_matrixView)
        m_matrixView->SelectEntry(entryIndex);
    // False keeps the user's filter: selecting a row must not change which rows are listed.
    ShowModulationSource(name, -1, false);
}

void CMasterEditor::ShowModulationEntry(CParameter* target, int slotIndex)
{
    // The IsModulateable test also guards the static_cast below, which does no check of its own.
    if (!m_matrixView || !m_preset || !target || !target->IsModulateable())
        return;
    const SModulationSlot* slot = static_cast<CModulateableParameter*>(target)->GetModulationSlot(slotIndex);
    // A negative source means that the slot has no modulation to show.
    if (!slot || slot->source < 0)
        return;
    // Matrix entries count sources one higher than the slots do, so slot source 4 is looked up as
    // 5. If no entry is found, the present selection stays.
    const int entry = m_preset->FindModulation(target, slot->source + 1);
    if (entry >= 0)
        m_matrixView->SelectEntry(entry);
}
