/*
 * Binds a view to parameters of the preset tree, as a single parameter or as an array of entries
 * of which one at a time is selected. Construction fills the entries and takes references on the
 * nodes; Init calls Attach, which loads values and joins a control group for each entry with a
 * parameter, and Detach undoes the joining. The selected entry is mirrored in m_currentIndex,
 * m_current, m_tag, m_value and m_text, and in the array form setValue and SetText also write
 * through to that entry, so the index has to be right before either is called. SetChunkInstance
 * moves the binding to another node by detaching, finding the matching parameters there and
 * joining again. Edits leave through beginEdit, NotifyValueChanged and endEdit, which call the
 * listener.
 */
#include "gui/framework/BaseControl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

namespace
{
// Goes through the top of the node's tree, so the result is null for a null node and for a tree
// whose top is not a CMasterChunkInstance.
CComplexMidiSynthPreset* PresetOf(CChunkInstance* node)
{
    if (!node)
        return nullptr;
    auto* master = dynamic_cast<CMasterChunkInstance*>(node->GetTopmost());
    return master ? master->GetPreset() : nullptr;
}

// Entries of these two kinds keep their own copy of the text: SetText writes it and
// SelectParameter shows it again without asking the parameter.
bool HasTextBuffer(const CParameter* p)
{
    return p && (p->GetType() == PT_STRING || p->GetType() == PT_MODULE_PORT);
}

// The text a control shows for a parameter of a text kind.
void ParameterTextOf(CParameter* p, char* out, int max)
{
    // Emptied before anything else, so a null parameter or a modulation target that points nowhere
    // gives an empty string rather than leftovers.
    out[0] = 0;
    if (!p)
        return;
    switch (p->GetType())
    {
    case PT_STRING:
        StrCopy(out, static_cast<CStringParameter*>(p)->GetText(), max);
        break;
    case PT_MODULATION_TARGET:
        // Here max counts characters without the terminator (callers pass 63 for a 64-byte
        // buffer), while GetParameterIdPath is given whole buffer sizes elsewhere, hence the + 1.
        if (CParameter* target = static_cast<CModulationTargetParameter*>(p)->GetTarget())
            GetParameterIdPath(target, out, max + 1);
        break;
    default:
        p->GetValueText(out, max, 0);
        break;
    }
}

// These kinds run over 0..1 in the control; the others count in whole steps, such as the index
// into a value list.
bool IsContinuous(int type)
{
    return type == PT_CONTINUOUS || type == PT_MODULATEABLE || type == PT_EASY || type == PT_HOST;
}

// The editor of the parameter's own node comes first; the fallback serves a parameter without an
// owner or a node without an editor.
CBaseEditor* EditorOf(const CParameter* p, CBaseEditor* fallback)
{
    CChunkInstance* owner = p ? p->GetOwner() : nullptr;
    CBaseEditor* e = owner ? EditorOf(owner) : nullptr;
    return e ? e : fallback;
}

// One chunk type with the indexes of its parameters whose edits are not undoable. IsUndoable stops
// at the first row of a matching type, so a type's indexes must all stand in one row.
struct SUndoExclusion
{
    int chunkType;
    std::vector<int> indexes;
};
const SUndoExclusion kUndoExclusions[] = {
    // The computer keyboard's switch (37) is a setting of the program, not of the preset.
    {CT_GLOBAL_PARAMETERS, {15, 37}},
    // The search text (26), the browser's and settings' tabs (79, 80) and the typed value's box
    // and unit (83, 84) are the window's own state: the typed value itself is recorded as an edit
    // of the parameter it was typed for.
    {CT_MAIN_DIALOG, {2, 4, 5, 6, 8, 9, 17, 18, 26, 58, 59, 60, 61, 62, 63, 64, 79, 80, 83, 84}},
    // The layer's shown tabs and pages (55: the page under the module strip) are views, not sound.
    {CT_LAYER, {48, 49, 50, 51, 55}},
    {CT_MASTER, {83}},
};
}  // namespace

// The tag comes from the text of the path, not from the pointer, so a parameter found at the same
// path in another tree gets the same tag.
int32_t ControlTagOf(const CParameter* parameter)
{
    if (!parameter)
        return -1;
    char path[64];
    GetParameterIdPath(parameter, path, sizeof(path));
    return int32_t(HashString(path));
}

// The preset argument is ignored: m_preset is looked up from the node, here and again in
// SetChunkInstance.
CBaseControl::CBaseControl(const CRect& rect, CBaseEditor* editor, CMyImageList* background, CParameter* parameter,
                           CComplexMidiSynthPreset*, CChunkInstance* node, const char* tooltipTitle,
                           const char* tooltipText, const char* name, bool showsMidi, int inset)
    : CBaseView(rect, editor, background, tooltipTitle, tooltipText, name),
      m_node(node),
      m_inset(inset),
      m_showsMidi(showsMidi)
{
    m_contentRect = rect;
    m_contentRect.inset(float(inset), float(inset));
    m_layerIndex = node ? node->GetLayerIndex() : 0;
    m_entries.resize(1);
    m_entries[0].parameter = parameter;
    m_entries[0].tag = ControlTagOf(parameter);
    m_current = parameter;
    m_count = 1;
    m_currentIndex = 0;
    m_preset = PresetOf(node);
    m_tag = m_entries[0].tag;
    // -1 lies below the control's minimum of 0, so the first value loaded counts as a change in
    // setValue and is not dropped as equal.
    m_value = -1.0f;
    // During construction the virtual CollectBoundNodes resolves to this class's version, so nodes
    // a subclass would add are not held yet; the call in Attach picks them up.
    HoldBoundNodes();
}

CBaseControl::CBaseControl(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                           CParameter** parameters, int count, CComplexMidiSynthPreset*, CChunkInstance* node,
                           const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                           int inset)
    : CBaseView(rect, editor, background, tooltipTitle, tooltipText, name),
      m_node(node),
      m_inset(inset),
      m_showsMidi(showsMidi),
      m_arrayForm(true)
{
    m_contentRect = rect;
    m_contentRect.inset(float(inset), float(inset));
    m_layerIndex = node ? node->GetLayerIndex() : 0;
    // A negative count becomes 0, and a null array still gives count empty entries, so indexes
    // stay usable for callers.
    count = std::max(0, count);
    m_entries.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        FillEntry(m_entries[size_t(i)], parameters ? parameters[i] : nullptr);
    m_count = count;
    // The first parameter is already what GetParameter returns, but the index of -1 means no entry
    // is selected, so setValue and SetText write into none of them.
    m_current = count > 0 ? m_entries[0].parameter : nullptr;
    m_currentIndex = -1;
    m_preset = PresetOf(node);
    m_tag = -1;
    m_value = -1.0f;
    HoldBoundNodes();
}

// Members missing from the list, among them m_bound, m_initialised, m_inEdit and m_heldNodes,
// start at their in-class defaults, which is why a later Attach on the copy does its full work.
CBaseControl::CBaseControl(const CBaseControl& other)
    : CBaseView(other),
      m_stateFlags(other.m_stateFlags),
      m_node(other.m_node),
      m_valueList(other.m_valueList),
      m_contentRect(other.m_contentRect),
      m_inset(other.m_inset),
      m_ownsValueList(other.m_ownsValueList),
      m_showsMidi(other.m_showsMidi),
      m_arrayForm(other.m_arrayForm),
      m_layerIndex(other.m_layerIndex),
      m_entries(other.m_entries),
      m_current(other.m_current),
      m_count(other.m_count),
      m_currentIndex(other.m_currentIndex),
      m_preset(other.m_preset),
      m_clickContext(other.m_clickContext),
      m_clickCallback(other.m_clickCallback),
      m_changedContext(other.m_changedContext),
      m_changedCallback(other.m_changedCallback)
{
    // The copy starts detached: it joins its groups when it is initialised.
    for (SEntry& e : m_entries)
        e.groupEditor = nullptr;
    std::memcpy(m_valueLabel, other.m_valueLabel, sizeof(m_valueLabel));
    std::memcpy(m_text, other.m_text, sizeof(m_text));
    // The copied pointers carry no references of their own. With m_heldNodes empty, this adds one
    // for each node, so copy and source can be destroyed in either order.
    HoldBoundNodes();
}

CBaseControl::~CBaseControl()
{
    // Never leave a pointer to the control in a group, whatever path destroyed it.
    for (SEntry& e : m_entries)
        LeaveGroup(e);
    if (m_showsMidi)
        if (CMasterEditor* root = GetMasterEditor())
            root->RemoveMidiView(this);
    // The references go last, after the groups are left, and the member list is emptied before the
    // first Release, so whatever a Release sets off finds no stale entries in it.
    std::vector<CChunkInstance*> held;
    held.swap(m_heldNodes);
    for (CChunkInstance* node : held)
        node->Release();
}

// Each node is listed once, however many entries point into it: eight parameters of one node cost
// one reference. An override has to call this version too, or the nodes of the entries lose their
// references at the next HoldBoundNodes.
void CBaseControl::CollectBoundNodes(std::vector<CChunkInstance*>& out) const
{
    auto add = [&out](CChunkInstance* node) {
        if (node && std::find(out.begin(), out.end(), node) == out.end())
            out.push_back(node);
    };
    add(m_node);
    add(m_current ? m_current->GetOwner() : nullptr);
    for (const SEntry& e : m_entries)
        add(e.parameter ? e.parameter->GetOwner() : nullptr);
}

void CBaseControl::HoldBoundNodes()
{
    std::vector<CChunkInstance*> now;
    now.reserve(m_heldNodes.size() + 2);
    CollectBoundNodes(now);
    // The comparison depends on order. The same nodes in another order take the longer way below
    // and end with the same references, so this is only a shortcut.
    if (now == m_heldNodes)
        return;
    // The new references first: a node in both sets never drops to zero in between.
    for (CChunkInstance* node : now)
        node->AddRef();
    // m_heldNodes already holds the new set when the first old node is released, since that
    // Release may be the one that destroys the node.
    std::vector<CChunkInstance*> old;
    old.swap(m_heldNodes);
    m_heldNodes = std::move(now);
    for (CChunkInstance* node : old)
        node->Release();
}

// Overwrites the whole entry, tag and groupEditor included. An entry that is still in a group must
// leave it first, or the tag and editor needed for LeaveGroup are lost; SetChunkInstance calls
// Detach(0) for this reason.
void CBaseControl::FillEntry(SEntry& entry, CParameter* parameter)
{
    entry = SEntry{};
    entry.parameter = parameter;
    if (parameter)
    {
        entry.tag = ControlTagOf(parameter);
        entry.value = -1.0f;
        entry.hasText = HasTextBuffer(parameter);
    }
    else
    {
        entry.tag = -1;
        entry.value = 0.0f;
    }
    HoldBoundNodes();
}

void CBaseControl::beforeDelete()
{
    // Done here and not only in the destructor because the object is still whole: a subclass's
    // override of Detach is reached, which a virtual call from this destructor could not do.
    Detach(0);
    CBaseView::beforeDelete();
}

bool CBaseControl::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CBaseControl") == 0)
        return true;
    return CBaseView::isTypeOf(className);
}

void CBaseControl::Init()
{
    Attach();
    // Without an engine the animation setting keeps the value it had.
    if (CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance())
        m_animationSetting = engine->GetGlobalSetting(kSettingAnimations);
    m_initialised = true;
}

// The range test uses typeForRange while list, fallback maximum, default and value come from p.
// SetChunkInstance passes the type of the previous parameter, so a control that was continuous
// stays on 0..1 after the move.
void CBaseControl::LoadRangeAndValue(CParameter* p, int typeForRange)
{
    setMin(0.0f);
    if (IsContinuous(typeForRange))
    {
        setMax(1.0f);
        // 127 wheel increments cover the whole range; a stepped parameter moves by one whole step
        // instead.
        setWheelInc(1.0f / 127.0f);
    }
    else
    {
        // A control marked as owning its value list keeps it; otherwise the list is replaced by
        // the parameter's, which may be null.
        if (!m_ownsValueList)
            m_valueList = p->GetValueList();
        // The value is an index into the list, so five items give a maximum of 4.
        if (m_valueList)
            setMax(float(m_valueList->GetItemCount() - 1));
        else
        {
            // Without a list the maximum follows the parameter's own type. 16777215 is 2^24 - 1,
            // and a float still holds every whole number up to there exactly.
            const int t = p->GetType();
            if (t == PT_INTEGER || t == PT_WAVEFORM || t == PT_USER_INTERFACE)
                setMax(16777215.0f);
            else if (t == PT_SHORT || t == PT_MODULATION_TARGET)
                setMax(32767.0f);
            else
                setMax(1.0f);
        }
        setWheelInc(1.0f);
    }
    setDefaultValue(p->GetDefaultScaledValue());
    // These kinds load their text alone: setValue is not called, so m_value stays as it was.
    if (p->GetType() == PT_STRING || p->GetType() == PT_MODULATION_TARGET)
    {
        char text[64];
        ParameterTextOf(p, text, 63);
        SetText(text);
    }
    else
    {
        setValue(p->GetScaledValue());
    }
}

// An entry that already has a groupEditor is left as it is, so joining twice does not add the
// control twice; LeaveGroup remembers a single editor and removes it once. keyPath must belong to
// the parameter entry.tag was made from.
void CBaseControl::JoinGroup(SEntry& entry, const char* keyPath)
{
    if (!entry.parameter || entry.groupEditor)
        return;
    CBaseEditor* editor = EditorOf(entry.parameter, static_cast<CBaseEditor*>(getListener()));
    if (!editor)
        return;
    editor->AddControl(entry.tag, keyPath, this);
    // The editor is remembered in the entry because the listener may change or be cleared before
    // the entry leaves, and the removal has to reach the editor that was joined.
    entry.groupEditor = editor;
}

// Needs the same tag the entry joined with. Clearing groupEditor makes a second call do nothing,
// which lets the destructor run this over every entry, detached or not.
void CBaseControl::LeaveGroup(SEntry& entry)
{
    if (entry.groupEditor)
        entry.groupEditor->RemoveControl(entry.tag, this);
    entry.groupEditor = nullptr;
}

// Loading also selects. Index and m_current are set before the value because setValue and SetText
// store into the entry at m_currentIndex; a loop over several entries therefore leaves the last
// one with a parameter selected. The index is not checked here.
void CBaseControl::LoadEntryValue(int index)
{
    SEntry& e = m_entries[size_t(index)];
    CParameter* p = e.parameter;
    if (!p)
        return;
    m_currentIndex = index;
    m_current = p;
    m_tag = e.tag;
    if (e.hasText)
    {
        char text[64];
        ParameterTextOf(p, text, 63);
        SetText(text);
    }
    else if (p->GetType() == PT_STRING || p->GetType() == PT_MODULATION_TARGET)
    {
        char text[64];
        ParameterTextOf(p, text, 63);
        SetText(text);
    }
    else
    {
        float v = p->GetScaledValue();
        // Only kinds on the 0..1 scale are clamped, so 1.2 becomes 1. A stepped value passes
        // unchanged, since list index 3 would otherwise collapse to 1.
        if (IsContinuous(p->GetType()) || p->GetType() == PT_MODULATION_SOURCE)
            v = std::clamp(v, 0.0f, 1.0f);
        setValue(v);
    }
}

void CBaseControl::Attach()
{
    // Stands before the bound check so that the references are brought up to date even when the
    // control is bound already.
    HoldBoundNodes();
    if (m_bound)
        return;
    // Set before the joins, because JoinGroup falls back to the listener for a parameter whose
    // node has no editor.
    if (!getListener() && m_node)
        setListener(EditorOf(m_node));
    char path[64];
    if (!m_arrayForm)
    {
        setMin(0.0f);
        SEntry& e = m_entries[0];
        if (e.parameter)
        {
            LoadRangeAndValue(e.parameter, e.parameter->GetType());
            GetParameterIdPath(e.parameter, path, sizeof(path));
            JoinGroup(e, path);
            // Reached when neither the caller nor the control's node gave a listener; the editor
            // just joined through the parameter's node takes the role.
            if (!getListener())
                setListener(e.groupEditor);
        }
        else
        {
            // A control without a parameter gets the plain range 0..127 and starts at 0.
            setValue(0.0f);
            setMax(127.0f);
        }
    }
    else
    {
        // Each entry's value is loaded in turn. Minimum, maximum and default are not touched in
        // this form, so they stay as the control's creator or subclass set them.
        for (int i = 0; i < m_count; ++i)
        {
            SEntry& e = m_entries[size_t(i)];
            if (!e.parameter)
                continue;
            LoadEntryValue(i);
            GetParameterIdPath(e.parameter, path, sizeof(path));
            JoinGroup(e, path);
        }
    }
    if (m_showsMidi)
        if (CMasterEditor* root = GetMasterEditor())
            root->AddMidiView(this);
    m_bound = true;
}

// A tag of 0 leaves the groups of all entries; another tag leaves only the entries carrying it. In
// both cases idle updates, MIDI view and listener go. With entries tagged 11, 12 and 13,
// Detach(12) keeps 11 and 13 joined and m_bound stays true.
void CBaseControl::Detach(int32_t tag)
{
    if (!m_bound)
        return;
    StopIdleUpdates();
    if (m_showsMidi)
        if (CMasterEditor* root = GetMasterEditor())
            root->RemoveMidiView(this);
    bool stillJoined = false;
    for (SEntry& e : m_entries)
    {
        if (tag == 0 || e.tag == tag)
            LeaveGroup(e);
        stillJoined = stillJoined || e.groupEditor;
    }
    setListener(nullptr);
    m_bound = stillJoined;
}

void CBaseControl::OnGroupRemoved(int32_t tag)
{
    // The group's editor goes away with it: forget the membership so that nothing later reaches
    // the editor through this control.
    for (SEntry& e : m_entries)
    {
        if (e.tag != tag || !e.groupEditor)
            continue;
        // Entries may sit in groups of different editors, so a listener that is another editor is
        // kept.
        if (getListener() == e.groupEditor)
            setListener(nullptr);
        // RemoveControl is not called, as the group is already being deleted; with the pointer
        // cleared, a later LeaveGroup skips it as well.
        e.groupEditor = nullptr;
    }
}

// Keeps the shape of the binding and swaps the node under it: the single form finds its parameter
// by index, the array form by the path relative to the old node. Passing the present node returns
// at once and reloads nothing.
void CBaseControl::SetChunkInstance(CChunkInstance* node)
{
    if (node == m_node)
        return;
    // Must come before the entries are refilled, since leaving a group needs their old tags and
    // editors.
    Detach(0);
    if (!node)
    {
        setListener(nullptr);
        // Only the control's own node is let go. The entries keep their parameters, so
        // HoldBoundNodes goes on holding the nodes those belong to.
        m_node = nullptr;
        HoldBoundNodes();
        return;
    }
    CChunkInstance* old = m_node;
    setListener(EditorOf(node));
    char path[64];
    if (!m_arrayForm)
    {
        SEntry& e = m_entries[0];
        if (e.parameter)
        {
            // Read before FillEntry replaces the parameter it comes from.
            const int oldType = e.parameter->GetType();
            // The index only means the same parameter if the new node is of the same kind as the
            // old one.
            CParameter* p = node->GetParameter(e.parameter->GetIndex());
            FillEntry(e, p);
            m_current = p;
            m_tag = e.tag;
            if (p)
            {
                LoadRangeAndValue(p, oldType);
                GetParameterIdPath(p, path, sizeof(path));
                JoinGroup(e, path);
            }
        }
        else
        {
            setValue(0.0f);
            setMax(127.0f);
        }
    }
    else
    {
        for (int i = 0; i < m_count; ++i)
        {
            SEntry& e = m_entries[size_t(i)];
            if (!e.parameter)
                continue;
            char relative[64];
            // The path is taken from the old node downwards and looked up from the new one, so a
            // parameter two levels below the old node is sought two levels below the new one.
            e.parameter->GetKeyPath(relative, old, 63, '.');
            CParameter* p = node->FindParameter(relative);
            // A parameter not found leaves an empty entry in place, so the indexes of the others
            // do not shift.
            FillEntry(e, p);
            if (!p)
                continue;
            LoadEntryValue(i);
            GetParameterIdPath(p, path, sizeof(path));
            JoinGroup(e, path);
        }
    }
    // Changed only after the loop: each FillEntry calls HoldBoundNodes, which still collects the
    // old m_node and so keeps it alive while GetKeyPath needs it. The HoldBoundNodes below then
    // drops it and takes the new node.
    m_node = node;
    m_layerIndex = node->GetLayerIndex();
    m_preset = PresetOf(node);
    m_bound = true;
    HoldBoundNodes();
    // Comes last so that an override sees node, layer, preset and entries all switched.
    OnChunkInstanceChanged();
}

// Answers -1 for a control with fewer than two entries, even if its only entry has the tag. Among
// equal tags the first entry wins.
int CBaseControl::FindParameterIndexByTag(int32_t tag) const
{
    if (m_count < 2)
        return -1;
    for (int i = 0; i < m_count; ++i)
        if (m_entries[size_t(i)].tag == tag)
            return i;
    return -1;
}

// Shows an entry from the copy kept in it, not from the parameter, so the value is the one last
// loaded or set. An index out of range, the current index or a control with fewer than two entries
// changes nothing.
void CBaseControl::SelectParameter(int index)
{
    if (m_count < 2 || index == m_currentIndex || index < 0 || index >= m_count)
        return;
    SEntry& e = m_entries[size_t(index)];
    m_currentIndex = index;
    m_current = e.parameter;
    m_tag = e.tag;
    // Written directly because m_currentIndex already names the new entry: setValue(0) or
    // SetText("") would overwrite the stored value or text that is read a few lines below.
    m_value = 0.0f;
    m_text[0] = 0;
    if (!e.parameter)
        return;
    // Entries can belong to nodes with different editors, so the listener follows the selection
    // and an edit reaches the editor of the right node.
    if (CBaseEditor* editor = EditorOf(e.parameter, nullptr))
        setListener(editor);
    if (e.hasText)
        SetText(e.text.data());
    else
        setValue(e.value);
}

void CBaseControl::SelectParameterByTag(int32_t tag)
{
    if (m_count < 2)
        return;
    // Clearing the index first makes SelectParameter load the entry again even if it was the
    // current one. An unknown tag leaves the tag set but no parameter selected.
    m_tag = tag;
    m_currentIndex = -1;
    m_current = nullptr;
    const int i = FindParameterIndexByTag(tag);
    if (i >= 0)
        SelectParameter(i);
}

int CBaseControl::InsertParameters(CParameter** parameters, int count, int position)
{
    if (!m_arrayForm || count <= 0 || !parameters)
        return m_count;
    if (position < 0 || position > m_count)
        position = m_count;
    // Makes room once, with about a quarter to spare: 8 entries plus 2 reserve 10 * 5 / 4 + 1 =
    // 13.
    if (m_count + count >= int(m_entries.capacity()))
        m_entries.reserve(size_t((m_count + count) * 5 / 4 + 1));
    char path[64];
    for (int k = 0; k < count; ++k)
    {
        SEntry e;
        FillEntry(e, parameters[k]);
        const int at = position + k;
        m_entries.insert(m_entries.begin() + at, e);
        ++m_count;
        // Keeps the selection on the same entry: with entry 3 selected, inserting at 2 makes it 4.
        // This lasts only for null parameters, as a real one takes the selection below.
        if (m_currentIndex >= at)
            ++m_currentIndex;
        if (!parameters[k])
            continue;
        m_currentIndex = -2;  // force the selection of the new entry
        SelectParameter(at);
        // The fresh entry still holds its -1 start value, and SelectParameter returns early when
        // it is the only entry. This call selects by itself and loads the real value.
        LoadEntryValue(at);
        GetParameterIdPath(parameters[k], path, sizeof(path));
        // Joins through the stored entry, not the local e, because the editor joined must be
        // remembered in the copy that later leaves the group.
        JoinGroup(m_entries[size_t(at)], path);
    }
    return m_count;
}

int CBaseControl::AddParameter(CParameter* parameter)
{
    return InsertParameters(&parameter, 1, -1);
}

// Removes first to last, both included and cut to the existing entries; a range that ends before
// it starts removes nothing. If the selected entry goes, none takes its place.
int CBaseControl::RemoveParameters(int first, int last)
{
    if (!m_arrayForm)
        return m_count;
    first = std::max(0, first);
    last = std::min(m_count - 1, last);
    // Runs backwards so that erasing does not shift entries still to be visited. Removing 1..3 of
    // six with entry 4 selected moves the index 4, 3, 2, 1, where the same entry now stands.
    for (int i = last; i >= first; --i)
    {
        LeaveGroup(m_entries[size_t(i)]);
        m_entries.erase(m_entries.begin() + i);
        --m_count;
        if (m_currentIndex == i)
        {
            m_currentIndex = -1;
            m_current = nullptr;
        }
        else if (m_currentIndex > i)
        {
            --m_currentIndex;
        }
    }
    return m_count;
}

int CBaseControl::RemoveParameterAt(int index)
{
    // An index out of range removes nothing: -1 turns into the range 0..-1, and an index past the
    // end starts behind the last entry.
    return RemoveParameters(index, index);
}

int CBaseControl::RemoveParameter(CParameter* parameter)
{
    // Finds the first match, so a parameter entered twice loses one entry per call, and null
    // removes the first empty entry.
    const int i = FindParameterIndex(parameter);
    return i >= 0 ? RemoveParameterAt(i) : m_count;
}

CParameter* CBaseControl::GetParameterAt(int index) const
{
    return index >= 0 && index < m_count ? m_entries[size_t(index)].parameter : nullptr;
}

int32_t CBaseControl::GetTagAt(int index) const
{
    return index >= 0 && index < m_count ? m_entries[size_t(index)].tag : -1;
}

int CBaseControl::FindParameterIndex(const CParameter* parameter) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_entries[size_t(i)].parameter == parameter)
            return i;
    return -1;
}

void CBaseControl::Redraw()
{
    if (isAttached() && isVisible())
        invalid();
}

void CBaseControl::setValue(float value)
{
    // The entry takes the value even when the control shows the same number already: loading
    // several parameters of one value must fill every entry.
    if (m_arrayForm && m_currentIndex >= 0 && m_currentIndex < m_count)
        m_entries[size_t(m_currentIndex)].value = value;
    if (value == m_value)
        return;
    m_value = value;
    Redraw();
}

void CBaseControl::SetText(const char* text)
{
    // SelectParameter passes the entry's own buffer. Going through m_text first and then back
    // keeps source and target apart in both copies. Text is cut to 63 characters, and null counts
    // as empty.
    StrCopy(m_text, text ? text : "", 63);
    if (m_arrayForm && m_currentIndex >= 0 && m_currentIndex < m_count)
    {
        SEntry& e = m_entries[size_t(m_currentIndex)];
        if (e.hasText)
            StrCopy(e.text.data(), m_text, 63);
    }
    if (isAttached())
        invalid();
}

void CBaseControl::GetParameterText(char* out, int max) const
{
    out[0] = 0;
    if (m_current)
        m_current->GetValueText(out, max, 0);
}

void CBaseControl::SetValueLabel(const char* text)
{
    const char* t = text ? text : "";
    // The buffer holds 15 characters and a terminator, so labels that differ only after the
    // fifteenth count as equal and cause no redraw.
    if (std::strncmp(t, m_valueLabel, 15) == 0)
        return;
    StrCopy(m_valueLabel, t, 15);
    invalid();
}

void CBaseControl::SetStateFlags(int32_t flags)
{
    if (flags == m_stateFlags)
        return;
    m_stateFlags = flags;
    invalid();
}

// Edits do not nest: a second beginEdit is ignored, and one endEdit closes the edit.
void CBaseControl::beginEdit()
{
    if (m_inEdit)
        return;
    m_inEdit = true;
    m_editing = 1;
    if (getListener())
        getListener()->controlBeginEdit(this);
    if (CFrame* frame = getFrame())
        frame->setFocusView(this);
}

void CBaseControl::endEdit()
{
    if (!m_inEdit)
        return;
    if (getListener())
        getListener()->controlEndEdit(this);
    // The focus is given up only if the control still has it, so a view that took it during the
    // edit keeps it.
    if (CFrame* frame = getFrame())
        if (frame->getFocusView() == this)
            frame->setFocusView(nullptr);
    // Cleared after the listener and the frame were called, so a beginEdit arriving from within
    // those calls is ignored.
    m_inEdit = false;
    m_editing = 0;
}

// The listener comes first, and only with a current parameter; the callback runs either way. The
// result is the callback's answer, or false without one.
bool CBaseControl::NotifyValueChanged()
{
    if (getListener() && m_current)
        getListener()->valueChanged(this);
    if (!m_changedCallback)
        return false;
    SControlEvent event;
    event.kind = SControlEvent::kValueChanged;
    event.control = this;
    event.context = m_changedContext;
    return m_changedCallback(m_changedContext, &event);
}

void CBaseControl::NotifyClick(int32_t buttons, void* data)
{
    NotifyClick(buttons, data, CPoint(0, 0));
}

void CBaseControl::NotifyClick(int32_t buttons, void* data, const CPoint& where)
{
    if (getListener())
        getListener()->controlModifierClicked(this, CButtonState(buttons));
    if (!m_clickCallback)
        return;
    SControlEvent event;
    event.kind = SControlEvent::kClick;
    event.control = this;
    event.context = m_clickContext;
    event.data = data;
    event.buttons = buttons;
    event.where[0] = where.x;
    event.where[1] = where.y;
    // The callback is the last step, and nothing of the control is used after it returns.
    m_clickCallback(m_clickContext, &event);
}

void CBaseControl::SetClickCallback(void* context, ControlCallback function)
{
    m_clickContext = context;
    m_clickCallback = function;
}

void CBaseControl::SetValueChangedCallback(void* context, ControlCallback function)
{
    m_changedContext = context;
    m_changedCallback = function;
}

// A control without a parameter, or with one that has no owner, counts as undoable. On a layer
// node index 50 is in the table and gives false, while 47 gives true.
bool CBaseControl::IsUndoable() const
{
    if (!m_current || !m_current->GetOwner())
        return true;
    const int type = m_current->GetOwner()->GetChunkType();
    const int index = m_current->GetIndex();
    for (const SUndoExclusion& x : kUndoExclusions)
        if (x.chunkType == type)
            return std::find(x.indexes.begin(), x.indexes.end(), index) == x.indexes.end();
    return true;
}

bool CBaseControl::ListensToLayer(int layer) const
{
    return m_showsMidi && layer == m_layerIndex;
}

void CBaseControl::StartMidiUpdates()
{
    if (!m_showsMidi || !isAttached())
        return;
    if (CMasterEditor* root = GetMasterEditor())
        root->AddMidiView(this);
}

void CBaseControl::StopMidiUpdates()
{
    if (CMasterEditor* root = GetMasterEditor())
        root->RemoveMidiView(this);
}

void CBaseControl::onMessage(UTF8StringPtr message)
{
    CBaseView::onMessage(message);
    if (!m_showsMidi || !message)
        return;
    if (std::strcmp(message, "preset loaded") == 0 || std::strcmp(message, "attached") == 0)
        StartMidiUpdates();
    else if (std::strcmp(message, "detached") == 0)
        StopMidiUpdates();
}

// Follows the last note pressed on the control's layer; the result is true when the event changed
// what is shown. Types 9 and 8 are the MIDI note-on and note-off status values.
bool CBaseControl::OnMidiEvent(int type, int, int key, int velocity, int layer, int, int stepValue, double)
{
    if (!m_showsMidi || layer != m_layerIndex)
        return false;
    if (type == 9)
    {
        m_lastVelocity = int16_t(velocity);
        m_lastNote = int16_t(key);
        m_lastStep = int16_t(stepValue);
        invalid();
        return true;
    }
    // Only the release of the latest note clears the display: after 60 down, 64 down, 60 up the
    // note shown is still 64, and 64 up sets it to -1.
    if (type == 8 && key == m_lastNote)
    {
        m_lastNote = m_lastVelocity = -1;
        m_lastStep = int16_t(stepValue);
        invalid();
        return true;
    }
    return false;
}

// The key is the chunk's name, a dot and the parameter's id. Without a parameter, a tooltip title
// starting with '#' supplies it, so "#abc" gives "abc" and "#" alone gives false.
bool CBaseControl::GetResourceKey(char* out, int max) const
{
    out[0] = 0;
    if (m_current)
    {
        CChunkInstance* owner = m_current->GetOwner();
        CParameterChunk* chunk = owner ? owner->GetParameterChunk() : nullptr;
        // A parameter without a chunk ends the search here; the '#' title is not tried for it.
        if (!chunk)
            return false;
        char key[192];
        StrCopy(key, chunk->GetName(), 63);
        StrAppend(key, ".", 127);
        char id[64];
        StrCopy(id, m_current->GetId(), 63);
        StrAppend(key, id, 191);
        StrCopy(out, key, max);
        return true;
    }
    if (m_tooltipTitle[0] == '#')
    {
        StrCopy(out, m_tooltipTitle + 1, std::min(max, 63));
        return out[0] != 0;
    }
    return false;
}

// The title is the resource name, else the control's own title, else the parameter's full name.
// The text comes from the control, the parameter's value or the short description, as decided
// below.
void CBaseControl::GetTooltip(char* title, char* text, int max) const
{
    // Both are emptied first, so the early return for a busy tree leaves an empty tooltip.
    title[0] = text[0] = 0;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const bool tooltipsOn = engine && engine->GetGlobalSetting(kSettingTooltips) != 0;
    const SResourceString* entry = nullptr;
    char key[128];
    if (GetResourceKey(key, 127) && engine)
        entry = engine->FindResourceString(key);
    auto present = [](const char* s) { return s && s[0]; };
    // The name and value are read under the tree lock: a program change on the worker rewrites
    // them under it. A tree busy with a load gives no tooltip this time rather than a wait.
    CChunkInstance* owner = m_current ? m_current->GetOwner() : nullptr;
    CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
    CLock* tree = top ? top->GetTreeLock() : nullptr;
    if (m_current && tree && !tree->TryEnterBeside())
        return;
    // Beside the render: the read keeps loads out, not the render.
    const CBesideLeave scope(m_current ? tree : nullptr);
    // A title the editor gives the control itself (an undo button's "Undo Last Edit" with the
    // command's name) is what it shows while the resource strings name no other; the node path
    // is the last resort.
    const bool own = !(entry && present(entry->GetName())) && present(m_tooltipTitle);
    // A resource name wins over the control's own title, and own is false in that case, so the
    // control's own text is not used below either.
    if (entry && present(entry->GetName()))
        StrCopy(title, entry->GetName(), max);
    else if (own)
        StrCopy(title, m_tooltipTitle, max);
    else if (m_current)
    {
        char name[256];
        m_current->GetFullName(name, nullptr, 255, ':', true);
        StrCopy(title, name, max);
    }
    if (own && present(m_tooltipText) && !(entry && present(entry->GetShortDescription())))
        StrCopy(text, m_tooltipText, max);
    else if (!entry || !present(entry->GetShortDescription()))
    {
        if (m_current)
        {
            char value[256] = {};
            GetTooltipValueText(value, 255);
            StrCopy(text, value, max);
        }
    }
    else if (!(present(entry->GetLongDescription()) && tooltipsOn))
    {
        // Reached only when there is no long description or the tooltip setting is off; otherwise
        // the text is left empty although a short description exists.
        StrCopy(text, entry->GetShortDescription(), max);
    }
}

void CBaseControl::GetTooltipValueText(char* out, int max) const
{
    if (m_current)
        m_current->GetValueText(out, max, 0);
}

bool CBaseControl::ValueTextIsAWord() const
{
    // A list names its values; any other value of a button's parameter is a bare number.
    return m_current && m_current->IsListType() && m_current->GetValueList();
}

void CBaseControl::GetButtonTooltipValueText(char* out, int max, int onState) const
{
    out[0] = 0;
    if (ValueTextIsAWord())
        m_current->GetValueText(out, max, 0);
    else if (m_tooltipText[0])
        StrCopy(out, m_tooltipText, max);
    else if (onState >= 0)
        StrCopy(out, onState ? "On" : "Off", max);
}

// Content and mouse area follow the size together: an inset of 4 turns 0,0,100,20 into 4,4,96,16,
// and clicks in the margin miss the control. The hook runs last, with the new rectangle in place.
void CBaseControl::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseView::setViewSize(rect, doInvalid);
    m_contentRect = rect;
    m_contentRect.inset(float(m_inset), float(m_inset));
    setMouseableArea(m_contentRect);
    OnContentRectChanged(m_contentRect);
}

void CBaseControl::draw(CDrawContext* context)
{
    CBaseView::draw(context);
}

// Centres the popup along the chosen side and shifts it along that side to stay 4 units inside the
// frame. The distance from the control is never corrected, so the result can still leave the
// frame; FindPopupPlacement tests for that. A side outside 1..4 gives an empty rectangle.
CRect CBaseControl::GetPopupRect(const CPoint& size, float gap, int side) const
{
    // The view's size is relative to its parent, so the corner has to be converted to frame
    // coordinates.
    CPoint origin(m_size.left, m_size.top);
    if (getParentView())
        getParentView()->localToFrame(origin);
    const float x0 = origin.x, y0 = origin.y, cw = getWidth(), ch = getHeight();
    const float w = size.x, h = size.y;
    CRect frameRect;
    if (CFrame* frame = getFrame())
        frameRect = frame->getViewSize();
    const float FW = frameRect.getWidth(), FH = frameRect.getHeight();
    CRect r;
    if (side == 1 || side == 3)
    {
        if (side == 1)
        {
            r.right = x0 - gap;
            r.left = r.right - w;
        }
        else
        {
            r.left = x0 + cw + gap;
            r.right = r.left + w;
        }
        // With the control at y 100, 20 high, and a popup 60 high, the top is 100 - 20 = 80, which
        // puts both centres at 110.
        r.top = y0 - (h - ch) / 2.0f;
        r.bottom = r.top + h;
        // The top edge is tested first, so a popup taller than the frame is aligned to the top.
        // With a frame height of 600, a bottom of 610 is shifted by -14 to 596.
        if (r.top < 4.0f)
            r.offset(0, 4.0f - r.top);
        else if (r.bottom > FH - 4.0f)
            r.offset(0, FH - 4.0f - r.bottom);
    }
    else if (side == 2 || side == 4)
    {
        if (side == 2)
        {
            r.bottom = y0 - gap;
            r.top = r.bottom - h;
        }
        else
        {
            r.top = y0 + ch + gap;
            r.bottom = r.top + h;
        }
        r.left = x0 - (w - cw) / 2.0f;
        r.right = r.left + w;
        if (r.left < 4.0f)
            r.offset(4.0f - r.left, 0);
        else if (r.right > FW - 4.0f)
            r.offset(FW - 4.0f - r.right, 0);
    }
    return r;
}

// Tries the two wanted sides, then their opposites, and returns the first side where the popup
// fits: wishes of 3 and 2 are tried as 3, 2, 1, 4. If none fits the result is 0, outRect holds the
// last attempt and outPoint is untouched.
int CBaseControl::FindPopupPlacement(CRect& outRect, CPoint& outPoint, const CPoint& size, float gap,
                                     int horizontalSide, int verticalSide) const
{
    auto opposite = [](int s) { return s == 1 ? 3 : s == 3 ? 1 : s == 2 ? 4 : s == 4 ? 2 : 0; };
    const int order[4] = {horizontalSide, verticalSide, opposite(horizontalSide), opposite(verticalSide)};
    CRect frameRect;
    if (CFrame* frame = getFrame())
        frameRect = frame->getViewSize();
    CPoint origin(m_size.left, m_size.top);
    if (getParentView())
        getParentView()->localToFrame(origin);
    const float x0 = origin.x, y0 = origin.y, cw = getWidth(), ch = getHeight();
    for (int side : order)
    {
        outRect = GetPopupRect(size, gap, side);
        // Right and bottom must lie strictly inside the frame. Without a frame the rectangle is
        // empty and no popup with a size fits.
        const bool inside = outRect.left >= frameRect.left && outRect.top >= frameRect.top &&
                            outRect.right < frameRect.right && outRect.bottom < frameRect.bottom &&
                            !(side < 1 || side > 4);
        if (!inside)
            continue;
        // The point is the middle of the control's edge that faces the popup: for a control at
        // 100,50 sized 40 by 20, side 3 gives 140,60.
        switch (side)
        {
        case 1: outPoint = CPoint(x0, y0 + ch / 2.0f); break;
        case 2: outPoint = CPoint(x0 + cw / 2.0f, y0); break;
        case 3: outPoint = CPoint(x0 + cw, y0 + ch / 2.0f); break;
        default: outPoint = CPoint(x0 + cw / 2.0f, y0 + ch); break;
        }
        return side;
    }
    return 0;
}
