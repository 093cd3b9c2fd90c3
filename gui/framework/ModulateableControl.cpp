/*
 * Ties a control to a main parameter and, once SetValueLabel names a modulation source that routes
 * to it, also to the depth parameter of the matrix entry behind that routing. The two are told
 * apart by control tag: SelectParameterByTag makes one of them current, and setValue files the
 * incoming value as base or as depth by the tag in force. Attach, Detach and SetChunkInstance move
 * the main binding in and out of its editor group, UnbindDepth drops the depth binding, and
 * HoldBoundNodes has to run again after either changes. Routings are read under the tree lock;
 * drawing and tooltips merely try for it, while the help text takes it outright.
 */
#include "gui/framework/ModulateableControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/DrawPrimitives.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

namespace
{
// The first generator source number of a layer; lower numbers are the instance's and the voice's
// own sources, which run from 0 to 1.
constexpr int kFirstGeneratorSource = 37;

// Gives an empty string when there is no engine, no such entry or no name in it, so a caller can
// build a std::string from the result without a null check.
const char* ResourceName(const char* id)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const SResourceString* entry = engine ? engine->FindResourceString(id) : nullptr;
    return entry && entry->GetName() ? entry->GetName() : "";
}

// The static_cast relies on IsModulateable() being true just for objects of that class. Null and
// other parameters both come back as null, which callers treat as a parameter without routings.
CModulateableParameter* AsModulateable(CParameter* p)
{
    return p && p->IsModulateable() ? static_cast<CModulateableParameter*>(p) : nullptr;
}

CBaseEditor* EditorOfParameter(const CParameter* p)
{
    CChunkInstance* owner = p ? p->GetOwner() : nullptr;
    return owner ? EditorOf(owner) : nullptr;
}
}  // namespace

CModulateableControl::CModulateableControl(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                           CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                           CMyImageList* background, const CColor* modulatorColor,
                                           const CColor* highlightColor, const char* tooltipTitle,
                                           const char* tooltipText, const char* name, bool showsMidi, int inset)
    : CBaseControl(rect, editor, background, parameter, preset, node, tooltipTitle, tooltipText, name, showsMidi,
                   inset),
      m_modulatorColor(modulatorColor),
      m_highlightColor(highlightColor),
      m_mainParameter(parameter)
{
    // Without a parameter m_mainTag stays 0, and setValue then files its values as depth and not
    // as base.
    if (!parameter)
        return;
    m_mainTag = uint32_t(ControlTagOf(parameter));
    CParameterValueList* list = parameter->IsListType() ? parameter->GetValueList() : nullptr;
    if (list)
    {
        // The highest value is the index of the last entry, so a list of 5 entries runs from 0 to
        // 4.
        setMax(float(list->GetItemCount() - 1));
        m_listValued = true;
    }
    else
    {
        setMax(1.0f);
    }
    bounceValue();
    HoldBoundNodes();
}

// Parameters and tags are taken over, but m_depthEditor is not: the copy is in no depth group yet,
// and a copied pointer would make UnbindDepth remove a control that had not joined.
CModulateableControl::CModulateableControl(const CModulateableControl& other)
    : CBaseControl(other),
      m_slotIndex(other.m_slotIndex),
      m_entryIndex(other.m_entryIndex),
      m_displayValue(other.m_displayValue),
      m_baseValue(other.m_baseValue),
      m_depthValue(other.m_depthValue),
      m_modulatorColor(other.m_modulatorColor),
      m_highlightColor(other.m_highlightColor),
      m_mainParameter(other.m_mainParameter),
      m_depthParameter(other.m_depthParameter),
      m_mainTag(other.m_mainTag),
      m_depthTag(other.m_depthTag),
      m_listValued(other.m_listValued)
{
    m_bound = false;
    HoldBoundNodes();
}

// Leaves the depth group so that the editor does not keep a pointer to a destroyed control.
// Virtual calls made on the way, such as setValue, stop at this class, because the derived part is
// already gone.
CModulateableControl::~CModulateableControl()
{
    UnbindDepth(true);
}

// Adds the owners of both parameters, since the depth belongs to a matrix entry and not to the
// main parameter's node. A node already in the list is not added twice.
void CModulateableControl::CollectBoundNodes(std::vector<CChunkInstance*>& out) const
{
    CBaseControl::CollectBoundNodes(out);
    for (const CParameter* p : {m_mainParameter, m_depthParameter})
    {
        CChunkInstance* node = p ? p->GetOwner() : nullptr;
        if (node && std::find(out.begin(), out.end(), node) == out.end())
            out.push_back(node);
    }
}

// The names of the bases are compared here because the fallback goes straight to CControl and
// passes over any override in between.
bool CModulateableControl::isTypeOf(IdStringPtr className) const
{
    if (className && (std::strcmp(className, "CModulateableControl") == 0 ||
                      std::strcmp(className, "CBaseControl") == 0 || std::strcmp(className, "CBaseView") == 0))
        return true;
    return CControl::isTypeOf(className);
}

CColor* CModulateableControl::GetModulatorColor(CColor* out, float intensity, float alpha) const
{
    return ShadeColor(out, m_modulatorColor, intensity, alpha);
}

CColor* CModulateableControl::GetHighlightColor(CColor* out, float intensity, float alpha) const
{
    return ShadeColor(out, m_highlightColor, intensity, alpha);
}

// Clamps to the current range, then keeps the value twice: m_value is cut to a whole index for a
// list, while the base or depth value keeps the fraction. In a list with maximum 4, an input of
// 2.7 gives m_value 2 and m_baseValue 2.7.
void CModulateableControl::setValue(float value)
{
    float v = value < getMin() ? getMin() : std::min(value, getMax());
    m_value = m_listValued ? std::trunc(v) : v;
    // The tag in force decides where the value goes, so whoever switches parameters must set m_tag
    // before calling setValue.
    if (m_mainTag != 0 && uint32_t(m_tag) == m_mainTag)
        m_baseValue = v;
    else
        m_depthValue = v;
}

CChunkInstance* CModulateableControl::MainLayer() const
{
    CChunkInstance* owner = m_mainParameter ? m_mainParameter->GetOwner() : nullptr;
    return owner ? owner->GetLayerChunkInstance() : nullptr;
}

// Looks the label up in the layer on each call and keeps no index. The result is one lower than
// the number routings are searched by, which is why callers pass it on as source + 1; -1 stands
// for no layer or an empty label.
int CModulateableControl::LabelSourceIndex() const
{
    auto* layer = dynamic_cast<CLayerChunkInstance*>(MainLayer());
    if (!layer || !m_valueLabel[0])
        return -1;
    return layer->FindModulationSourceIndex(m_valueLabel);
}

// The list of names has one entry ahead of source 0, so source -1 reads item 0 and source 4 reads
// item 5. If the runtime, the list or the item is missing, out stays empty.
void CModulateableControl::SourceDisplayName(int source, char* out, int max) const
{
    out[0] = 0;
    ILayerRuntime* runtime = GetLayerRuntime(MainLayer());
    CParameterValueList* names = runtime ? runtime->GetModulationSourceNames(false) : nullptr;
    const SValueListItem* item = names && source >= -1 ? names->GetItem(source + 1) : nullptr;
    if (item)
        StrCopy(out, item->displayText, max);
}

// The reference returned is to m_drawnRouting, which the next successful read overwrites. Without
// a tree lock to try, as when the parameter has no owner, the read simply goes ahead.
const CModulateableControl::SDrawnRouting& CModulateableControl::ReadRoutingForDraw()
{
    CChunkInstance* owner = m_mainParameter ? m_mainParameter->GetOwner() : nullptr;
    CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
    CLock* tree = top ? top->GetTreeLock() : nullptr;
    if (tree && !tree->TryEnterBeside())
        return m_drawnRouting;
    // Beside the render: the read keeps loads out, not the render.
    const CBesideLeave scope(tree);
    m_drawnRouting = ReadRouting();
    return m_drawnRouting;
}

// Fills the result in stages. A parameter with routings counts as modulated even if the label
// names none of them; slot, depth and range keep their defaults unless the labelled source is one
// that feeds it.
CModulateableControl::SDrawnRouting CModulateableControl::ReadRouting() const
{
    SDrawnRouting r;
    int controller = 0, channel = 0, position = 0;
    r.midiLearned = m_mainParameter && m_preset &&
                    m_preset->FindMidiLearnBinding(m_mainParameter, &controller, &channel, &position);
    CModulateableParameter* main = AsModulateable(m_mainParameter);
    r.modulated = main && main->GetModulationCount() > 0;
    if (r.modulated)
    {
        r.source = LabelSourceIndex();
        // The test for a valid source keeps -1 from turning into a search for number 0.
        r.slot = r.source >= 0 ? main->FindModulationBySource(r.source + 1) : -1;
        if (r.slot >= 0)
        {
            const SModulationSlot* s = main->GetModulationSlot(r.slot);
            r.depth = main->GetModulationDepth(r.slot);
            r.bipolar = s && s->mode > 0;
            SourceRange(r.source, r.low, r.high);
        }
    }
    return r;
}

// Sources below 37 have the range 0 to 1. From 37 on, the number less 37 picks the generator, so
// source 39 asks for generator 2; if the layer has no such generator, 0 to 1 stands.
void CModulateableControl::SourceRange(int source, float& low, float& high) const
{
    low = 0.0f;
    high = 1.0f;
    auto* layer = dynamic_cast<CMidiLayer*>(GetLayerRuntime(MainLayer()));
    if (!layer || source < kFirstGeneratorSource)
        return;
    if (CModulationSource* generator = layer->GetLayerGenerator(source - kFirstGeneratorSource))
        generator->GetRange(&low, &high);
}

// The order matters: the tag goes first so that setValue files the value as base, and the range
// goes before setValue so that the clamp uses the main parameter's limits and not those of the
// depth.
void CModulateableControl::MakeMainCurrent()
{
    m_current = m_mainParameter;
    m_tag = int32_t(m_mainTag);
    if (!m_mainParameter)
        return;
    m_node = m_mainParameter->GetOwner();
    setListener(EditorOfParameter(m_mainParameter));
    ApplyRangeOf(m_mainParameter);
    setValue(m_mainParameter->GetScaledValue());
}

// Pass false for leaveGroup when the editor is already taking the group apart, so that it is not
// called back to remove the control. The group is left before the tag is cleared, because
// RemoveControl needs the tag.
void CModulateableControl::UnbindDepth(bool leaveGroup)
{
    if (m_depthEditor && leaveGroup)
        m_depthEditor->RemoveControl(int32_t(m_depthTag), this);
    m_depthEditor = nullptr;
    // Has to be worked out before m_depthParameter is cleared, or the comparison could no longer
    // tell that the depth was current.
    const bool wasCurrent = m_depthParameter && m_current == m_depthParameter;
    m_depthParameter = nullptr;
    m_depthTag = 0;
    // Otherwise m_current would go on pointing to a depth parameter that the control has given up.
    if (wasCurrent)
        MakeMainCurrent();
    HoldBoundNodes();
}

void CModulateableControl::ApplyRangeOf(CParameter* p)
{
    setMin(0.0f);
    if (p == m_mainParameter && m_listValued)
    {
        // A list keeps the maximum of its entries that the constructor set.
        CParameterValueList* list = p->GetValueList();
        // If the list is gone, the maximum set earlier stays.
        if (list)
            setMax(float(list->GetItemCount() - 1));
        setWheelInc(1.0f);
        return;
    }
    if (p->IsContinuousType())
    {
        setMax(1.0f);
        // A continuous parameter crosses its whole range in 127 wheel steps.
        setWheelInc(1.0f / 127.0f);
        return;
    }
    const int t = p->GetType();
    // 16777215 is 2^24 - 1, and a float still holds each whole number up to it exactly, so integer
    // values lose nothing on their way through the control.
    if (t == PT_INTEGER || t == PT_WAVEFORM || t == PT_USER_INTERFACE)
        setMax(16777215.0f);
    else if (t == PT_SHORT || t == PT_MODULATION_TARGET)
        setMax(32767.0f);
    else
        setMax(1.0f);
    setWheelInc(1.0f);
}

// Expects the main or the depth tag. A tag other than the main one is taken for the depth and
// stored as given, provided that a depth is bound; the tag already current changes nothing.
void CModulateableControl::SelectParameterByTag(int32_t tag)
{
    if (!m_mainParameter || tag == m_tag)
        return;
    if (uint32_t(tag) == m_mainTag)
    {
        m_current = m_mainParameter;
        m_tag = tag;
        ApplyRangeOf(m_current);
        setValue(m_mainParameter->GetScaledValue());
    }
    else
    {
        if (!m_depthParameter)
            return;
        // The depth keeps its own units (the matrix's raw depth), not the main parameter's range.
        m_current = m_depthParameter;
        m_tag = tag;
        ApplyRangeOf(m_current);
        setValue(m_depthParameter->GetScaledValue());
    }
    // The depth's owner is a matrix entry, so node and listener have to move along with the
    // current parameter, or edits would be reported to the editor of the wrong node.
    m_node = m_current->GetOwner();
    setListener(m_node ? EditorOf(m_node) : nullptr);
}

// Rebinds the depth to the routing from the newly named source. It needs both the routing on the
// parameter and the entry in the matrix; if either is missing, the control is left with its main
// parameter alone.
void CModulateableControl::SetValueLabel(const char* text)
{
    const char* id = text ? text : "";
    // Labels that agree in their first 15 characters count as the same one and leave the binding
    // as it is.
    if (std::strncmp(id, m_valueLabel, 15) == 0)
        return;
    StrCopy(m_valueLabel, id, 15);
    // Resolved after the copy above, because LabelSourceIndex reads m_valueLabel.
    const int source = LabelSourceIndex();
    m_slotIndex = m_entryIndex = -1;
    m_depthValue = 0.5f;
    // The old depth goes before the new one is looked up; otherwise the control would stay in the
    // old tag's group after m_depthTag is overwritten.
    UnbindDepth(true);
    CModulateableParameter* main = AsModulateable(m_mainParameter);
    if (source >= 0 && main)
    {
        m_slotIndex = main->FindModulationBySource(source + 1);
        // The slot index counts within the parameter's own routings, the entry index within the
        // whole matrix, so the two can differ for the same routing.
        m_entryIndex = m_preset ? m_preset->FindModulation(main, source + 1) : -1;
        CModMatrixChunkInstance* matrix =
            m_preset && m_preset->GetMasterChunkInstance() ? m_preset->GetMasterChunkInstance()->GetModMatrix()
                                                           : nullptr;
        CModMatrixEntryChunkInstance* entry =
            matrix && m_slotIndex >= 0 && m_entryIndex >= 0 ? matrix->GetEntry(m_entryIndex) : nullptr;
        if (entry)
        {
            m_depthParameter = &entry->DepthParameter();
            m_depthTag = uint32_t(ControlTagOf(m_depthParameter));
            // In the depth tag's group, depth edits made elsewhere (the matrix) reach this control.
            if (CBaseEditor* editor = EditorOf(entry))
            {
                char path[64];
                GetParameterIdPath(m_depthParameter, path, sizeof(path));
                editor->AddControl(int32_t(m_depthTag), path, this);
                // Set just when the group was joined, so that UnbindDepth leaves no group the
                // control is not in.
                m_depthEditor = editor;
            }
        }
    }
    HoldBoundNodes();
    invalid();
}

void CModulateableControl::OnGroupRemoved(int32_t tag)
{
    // The matrix entry went with its editor: its depth parameter is about to be freed.
    if (m_depthTag != 0 && uint32_t(tag) == m_depthTag)
    {
        UnbindDepth(false);
        m_slotIndex = m_entryIndex = -1;
        return;
    }
    CBaseControl::OnGroupRemoved(tag);
}

// Builds a numbered list with one line per routing, for example "2: (x) Wheel via: Velocity" for
// the second slot when its mode is 0 and it has a via source. A parameter without routings shows
// the text for that case.
CMouseEventResult CModulateableControl::onMouseEntered(CPoint&, const CButtonState&)
{
    CModulateableParameter* main = AsModulateable(m_mainParameter);
    if (!main)
        return kMouseEventHandled;
    // Both strings are copied before the tree lock is taken, which keeps the resource lookups
    // outside it.
    const std::string sourcesName = ResourceName("ModulationSourcesString");
    const std::string noneName = ResourceName("NoModulationSourcesString");
    CChunkInstance* owner = main->GetOwner();
    CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
    if (top)
        top->LockTree();
    std::string text;
    if (main->GetModulationCount() == 0)
    {
        text = noneName.substr(0, 511);
    }
    else
    {
        text = sourcesName + ":\n\n";
        for (int i = 0; i < main->GetModulationCount(); ++i)
        {
            const SModulationSlot* slot = main->GetModulationSlot(i);
            char name[64], via[64], line[128];
            SourceDisplayName(slot->source, name, 63);
            // snprintf returns the length it would have needed, so n is checked against the buffer
            // below before line + n is used as the place to go on writing.
            int n = std::snprintf(line, sizeof(line), "%d%s%s", i + 1, slot->mode > 0 ? ": (+) " : ": (x) ", name);
            if (slot->via >= 0 && n >= 0 && n < 127)
            {
                SourceDisplayName(slot->via, via, 63);
                n += std::snprintf(line + n, sizeof(line) - size_t(n), " via: %s", via);
            }
            StrAppend(line, "\n", 127);
            // The whole text stays within 511 characters. A line that does not fit ends the list
            // and is not cut, so the routings after it are left out as well.
            if (text.size() + std::strlen(line) > 511)
                break;
            text += line;
        }
    }
    if (top)
        top->UnlockTree();
    SetHelpText(text.c_str());
    return kMouseEventHandled;
}

// Resource texts come first, where the entry has them. Otherwise the main parameter shows its full
// name and value, and a depth being edited shows "source -> parameter" with the range the main
// parameter can reach.
void CModulateableControl::GetTooltip(char* title, char* text, int max) const
{
    // Both are emptied at once, so the early returns below leave valid strings behind.
    title[0] = text[0] = 0;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const bool tooltips = engine && engine->GetGlobalSetting(kSettingTooltips) != 0;
    const SResourceString* entry = nullptr;
    char key[128];
    if (GetResourceKey(key, 127) && engine)
        entry = engine->FindResourceString(key);
    auto present = [](const char* s) { return s && s[0]; };
    const int source = LabelSourceIndex();
    // The routing form needs a source to name, so without one the tooltip falls back to the plain
    // form even while the depth is current.
    const bool plain = m_current == m_mainParameter || source < 0;
    char buffer[512];
    // The parameter's name, value and routings are read under the tree lock, which a program
    // change on the worker holds while it rewrites them; a tree busy with a load gives no
    // tooltip this time rather than a wait.
    CChunkInstance* owner = m_mainParameter ? m_mainParameter->GetOwner() : nullptr;
    CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
    CLock* tree = top ? top->GetTreeLock() : nullptr;
    if (tree && !tree->TryEnterBeside())
        return;
    // Beside the render: the read keeps loads out, not the render.
    const CBesideLeave scope(tree);
    if (entry && present(entry->GetName()))
        StrCopy(title, entry->GetName(), max);
    else if (m_mainParameter && plain)
    {
        m_mainParameter->GetFullName(buffer, nullptr, 255, ':', true);
        StrCopy(title, buffer, max);
    }
    else if (m_mainParameter)
    {
        char name[64];
        SourceDisplayName(source, name, 63);
        std::snprintf(buffer, sizeof(buffer), "%s -> %s", name, m_mainParameter->GetName());
        StrCopy(title, buffer, max);
    }
    if (entry && present(entry->GetShortDescription()))
    {
        // When tooltips are on and a long description exists, the text is left empty and the short
        // one is not used in its place.
        if (!(present(entry->GetLongDescription()) && tooltips))
            StrCopy(text, entry->GetShortDescription(), max);
        return;
    }
    if (!m_mainParameter)
        return;
    if (plain)
    {
        m_mainParameter->GetValueText(buffer, 255, 0);
        StrCopy(text, buffer, max);
        return;
    }
    CModulateableParameter* main = AsModulateable(m_mainParameter);
    const int slot = main ? main->FindModulationBySource(source + 1) : -1;
    const float d = main ? main->GetModulationDepth(slot) : 0.0f;
    const SModulationSlot* s = main ? main->GetModulationSlot(slot) : nullptr;
    const int mode = s ? s->mode : 1;
    float low, high;
    SourceRange(source, low, high);
    // While the depth is edited m_value holds the depth, so the main value has to come from
    // m_baseValue.
    const float b = m_baseValue;
    // Additive routing: depth times source is added to the base. With base 0.5, depth -0.25 and a
    // source from 0 to 1, high becomes 0.25 and low 0.5, so the two are swapped; the clamp then
    // holds the result within 0 to 1.
    if (mode > 0)
    {
        high = d * high + b;
        low = d * low + b;
        if (low > high)
            std::swap(low, high);
        low = std::clamp(low, 0.0f, 1.0f);
        high = std::clamp(high, 0.0f, 1.0f);
    }
    else
    {
        // Scaling routing: the depth sets how far the value can fall below its top. Base 0.8,
        // depth 0.25 and a source maximum of 1 give 0.8 for high and 0.6 for low. The second line
        // uses the new high, so the order must stay.
        high = b * high;
        low = (1.0f - d) * high;
    }
    char lowText[16], highText[16];
    // FormatValueText takes an integer in steps of the full scale, so the fractions are scaled up
    // first.
    m_mainParameter->FormatValueText(int32_t(low * float(kParameterFullScale)), lowText, 15, 0);
    m_mainParameter->FormatValueText(int32_t(high * float(kParameterFullScale)), highText, 15, 0);
    std::snprintf(buffer, sizeof(buffer), "%s -> %s", lowText, highText);
    StrCopy(text, buffer, max);
}

// New mappings can change whether the parameter is MIDI-learned, which ReadRouting reports to the
// draw, so the control is redrawn.
void CModulateableControl::onMessage(UTF8StringPtr message)
{
    CBaseControl::onMessage(message);
    if (message && std::strcmp(message, "midi mappings loaded") == 0)
        invalid();
}

// -1 stands for no live value. It is set first on each call, so the last value does not linger
// when animation is off, the routings are gone or no voice table is found.
bool CModulateableControl::UpdateOnIdle()
{
    m_displayValue = -1.0f;
    if (GetGlobalAnimationSetting() == 0)
        return true;
    CModulateableParameter* main = AsModulateable(m_mainParameter);
    CChunkInstance* layer = MainLayer();
    if (!main || !layer || main->GetModulationCount() == 0)
        return true;
    if (SourceValueTable table = FindLatestVoiceTable(m_preset, layer->GetLayerIndex()))
        m_displayValue = main->GetDisplayedModulatedValue(table);
    return true;
}

// Binds the parameter held in the first entry; until Detach clears m_bound, further calls do
// nothing. m_mainTag is not worked out here but comes from the constructor or SetChunkInstance.
void CModulateableControl::Attach()
{
    if (m_bound)
        return;
    setMin(0.0f);
    SEntry& e = m_entries[0];
    CParameter* p = e.parameter;
    if (p)
    {
        m_mainParameter = p;
        ApplyRangeOf(p);
        setDefaultValue(p->GetDefaultScaledValue());
        m_current = p;
        m_tag = int32_t(m_mainTag);
        // A string parameter has no number to show, so its text goes in directly, cut to 63
        // characters.
        if (p->GetType() == PT_STRING)
        {
            char value[64];
            StrCopy(value, static_cast<CStringParameter*>(p)->GetText(), 63);
            SetText(value);
        }
        else
        {
            setValue(p->GetScaledValue());
        }
        char path[64];
        GetParameterIdPath(p, path, sizeof(path));
        JoinGroup(e, path);
        setListener(e.groupEditor ? e.groupEditor : EditorOfParameter(p));
        m_depthParameter = nullptr;
        m_depthTag = 0;
    }
    else
    {
        m_value = 0.0f;
        setMax(127.0f);
    }
    HoldBoundNodes();
    m_bound = true;
}

// The tag says how much to let go: the depth tag drops the depth alone, the main tag or 0 drops
// everything, and a foreign tag drops nothing.
void CModulateableControl::Detach(int32_t tag)
{
    if (!m_bound)
        return;
    if (tag != 0 && uint32_t(tag) == m_depthTag)
    {
        UnbindDepth(true);
        return;
    }
    if (tag != 0 && uint32_t(tag) != m_mainTag)
        return;
    StopIdleUpdates();
    LeaveGroup(m_entries[0]);
    // Comes before the two lines below, because it may make the main parameter current again and
    // set a listener; in the other order the detached control would end up with a listener.
    UnbindDepth(true);
    m_mainParameter = nullptr;
    setListener(nullptr);
    m_bound = false;
    HoldBoundNodes();
}

// Moves the control to the same place in another node: if it showed parameter 7 of the old node,
// it now shows parameter 7 of the new one. The old groups are left first, while the old tags are
// still known.
void CModulateableControl::SetChunkInstance(CChunkInstance* node)
{
    if (node == m_node)
        return;
    LeaveGroup(m_entries[0]);
    UnbindDepth(true);
    m_node = node;
    setListener(node ? EditorOf(node) : nullptr);
    const int index = m_mainParameter ? m_mainParameter->GetIndex() : (m_current ? m_current->GetIndex() : -1);
    CParameter* p = node && index >= 0 ? node->GetParameter(index) : nullptr;
    FillEntry(m_entries[0], p);
    m_mainParameter = m_current = p;
    m_mainTag = p ? uint32_t(ControlTagOf(p)) : 0;
    m_tag = int32_t(m_mainTag);
    // With a null node the layer index and preset keep their earlier values.
    if (node)
    {
        m_layerIndex = node->GetLayerIndex();
        auto* master = dynamic_cast<CMasterChunkInstance*>(node->GetTopmost());
        m_preset = master ? master->GetPreset() : nullptr;
    }
    if (p)
    {
        setValue(p->GetScaledValue());
        char path[64];
        GetParameterIdPath(p, path, sizeof(path));
        JoinGroup(m_entries[0], path);
    }
    // A control that found no parameter stays unbound, so a later Attach is not turned away.
    m_bound = p != nullptr;
    HoldBoundNodes();
    OnChunkInstanceChanged();
}
