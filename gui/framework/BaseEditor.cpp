/*
 * Keeps a tree of editor objects in step with a tree of chunk nodes and carries changes between
 * the two. Binding a node creates editors for its children through the creator map, so building
 * one editor builds the subtree below it. An edit arrives in valueChanged, goes to the root
 * editor, the control group and the pending command, then through an On...Edited hook to the node
 * and lastly to the listeners, before climbing to the parent editor. Each editor owns its children
 * and control groups, but holds views and listeners as plain pointers that must be withdrawn
 * before they die.
 */
#include "gui/framework/BaseEditor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/Hash.h"
#include "foundation/Lock.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ChunkListener.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;

namespace
{
// Held in a function so that it is constructed on first use, which lets code running during static
// initialization enter creators whatever the order of the source files. The same goes for the map
// below.
std::mutex& CreatorLock()
{
    static std::mutex lock;
    return lock;
}
std::map<int, EditorCreator>& Creators()
{
    static std::map<int, EditorCreator> creators;
    return creators;
}

// Writes a parameter's text form into out, which must hold max + 1 characters: callers pass 255
// for a 256-byte buffer and 31 for a 32-byte one. A null parameter gives an empty string.
void TextOf(CParameter* p, char* out, int max)
{
    // Terminated up front because two paths write nothing more: a null parameter and a modulation
    // target parameter that has no target.
    out[0] = 0;
    if (!p)
        return;
    if (p->GetType() == PT_STRING)
        StrCopy(out, static_cast<CStringParameter*>(p)->GetText(), max);
    else if (p->GetType() == PT_MODULATION_TARGET)
    {
        if (CParameter* t = static_cast<CModulationTargetParameter*>(p)->GetTarget())
            GetParameterIdPath(t, out, max + 1);
    }
    else
        p->GetValueText(out, max, 0);
}
}  // namespace

// A null creator removes the entry, after which nodes of that type get a plain CBaseEditor again.
// A second creator for the same type replaces the first.
void SetEditorCreator(int chunkType, EditorCreator creator)
{
    std::lock_guard<std::mutex> guard(CreatorLock());
    if (creator)
        Creators()[chunkType] = creator;
    else
        Creators().erase(chunkType);
}

// Returns a copy of the function pointer, so the lock is already released when the caller invokes
// the creator. That matters because a creator can build child editors, which come back here on the
// same thread, and std::mutex must not be locked twice by one thread.
EditorCreator GetEditorCreator(int chunkType)
{
    std::lock_guard<std::mutex> guard(CreatorLock());
    auto it = Creators().find(chunkType);
    return it == Creators().end() ? nullptr : it->second;
}

void RegisterFrameworkEditors();

CBaseEditor* CreateEditorForChunk(CChunkInstance* node, CBaseEditor* parent)
{
    if (!node)
        return nullptr;
    RegisterFrameworkEditors();
    if (EditorCreator creator = GetEditorCreator(node->GetChunkType()))
        return creator(parent, node);
    // Types without a creator still get an editor, so the nodes below them are reached and edited
    // as well.
    return new CBaseEditor(parent, node);
}

// The parent is stored before binding, because binding creates the child editors and these may
// walk up to the root. While this constructor runs, virtual calls resolve to the CBaseEditor
// versions, so a subclass override of CreateChildEditors is not used here.
CBaseEditor::CBaseEditor(CBaseEditor* parent, CChunkInstance* node) : m_parent(parent)
{
    if (node)
        BindChunk(node);
}

CBaseEditor::~CBaseEditor()
{
    // Listeners are told first, while the groups, children and node are still in place.
    // UnbindChunk comes last because its Release may free the node. Virtual calls made here reach
    // the CBaseEditor versions, not those of a subclass.
    ClearListeners();
    DeleteControlGroups();
    DeleteChildEditors();
    DropViewRegistry();
    UnbindChunk();
}

void CBaseEditor::BindChunk(CChunkInstance* node)
{
    m_node = node;
    if (!node)
        return;
    // The editor holds the node: a load or program change on another thread that takes it out of
    // the tree leaves it alive (and detached) until the editor tree is rebuilt on the GUI thread,
    // so neither the editor nor the views bound through it ever read a freed node.
    node->AddRef();
    // The node points back to this editor before the children are created, so EditorOf already
    // works for it while they are being built.
    node->SetEditor(this);
    CreateChildEditors();
}

void CBaseEditor::UnbindChunk()
{
    // The member is cleared first, so nothing called from here on can reach the node through this
    // editor.
    CChunkInstance* node = m_node;
    m_node = nullptr;
    if (!node)
        return;
    // Another editor may have bound the same node in the meantime; its back pointer must then
    // stay.
    if (node->GetEditor() == this)
        node->SetEditor(nullptr);
    node->Release();
}

CBaseEditor* CBaseEditor::GetRootEditor()
{
    CBaseEditor* e = this;
    while (e->m_parent)
        e = e->m_parent;
    return e;
}

// Withdraws the watch from every registered view before forgetting it. A view that outlives the
// editor would otherwise call a destroyed m_viewWatch when it is deleted.
void CBaseEditor::DropViewRegistry()
{
    for (auto& [hash, view] : m_views)
    {
        view->unregisterViewListener(&m_viewWatch);
        // The link is cleared only while it still names this editor, since the view may have been
        // registered with another one since.
        if (auto* r = dynamic_cast<IRegisteredView*>(view); r && r->GetRegistryEditor() == this)
            r->SetRegistryEditor(nullptr);
    }
    m_views.clear();
}

// One view may be registered under several names, so the whole map is scanned rather than stopping
// at the first match. erase returns the next valid iterator, which keeps the loop sound while
// entries are removed.
void CBaseEditor::CViewRegistryWatch::viewWillDelete(CView* view)
{
    auto& views = m_editor->m_views;
    for (auto it = views.begin(); it != views.end();)
        it = it->second == view ? views.erase(it) : std::next(it);
}

// Call this after a name has been taken from a view. A view registered as "a" and "b" that loses
// "a" is still found under "b", so it keeps its watch and its editor link; both go with the last
// name.
void CBaseEditor::ForgetViewIfUnnamed(CView* view)
{
    for (const auto& entry : m_views)
        if (entry.second == view)
            return;
    view->unregisterViewListener(&m_viewWatch);
    if (auto* r = dynamic_cast<IRegisteredView*>(view); r && r->GetRegistryEditor() == this)
        r->SetRegistryEditor(nullptr);
}

// Handles the edit only if the control's parameter belongs to this editor's node, then passes it
// to the parent in either case. For an editor three levels down, the two ancestors also receive
// the call, fail the owner test and simply hand it on, unless a subclass overrides this.
void CBaseEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    if (parameter && m_node && parameter->GetOwner() == m_node)
    {
        CMasterEditor* root = GetRootEditor()->AsMasterEditor();
        const int type = parameter->GetType();
        // The old state has to be captured before the root applies the control's value, as the
        // undo command and the edit hooks need it.
        char oldText[256] = {};
        float oldValue = 0.0f, newValue = 0.0f;
        {
            // A program change on the worker rewrites values and texts under the tree lock; the
            // read keeps it out but lets the render, which only changes values, run beside it.
            CChunkInstance* top = m_node->GetTopmost();
            CLock* tree = top ? top->GetTreeLock() : nullptr;
            if (tree)
                tree->EnterBeside();
            if (type == PT_STRING || type == PT_MODULE_PORT)
                TextOf(parameter, oldText, type == PT_STRING ? 255 : 63);
            else if (type == PT_MODULATION_TARGET)
                TextOf(parameter, oldText, 31);
            else
                oldValue = parameter->GetScaledValue();
            // Released before the root, the group, the hooks and the listeners are called, so none
            // of them runs inside this lock.
            if (tree)
                tree->LeaveBeside();
        }
        if (type != PT_STRING && type != PT_MODULE_PORT && type != PT_MODULATION_TARGET)
        {
            newValue = control->getValue();
            // newValue is passed by reference, so the adjusted value is what the group, command
            // and listeners receive. It is put back into the control before ApplyControlValue is
            // handed that control.
            if (ValidateValue(parameter->GetIndex(), newValue))
                control->setValue(newValue);
        }
        if (root)
            root->ApplyControlValue(control);
        CControlGroup* group = FindControlGroupByTag(control->getTag());
        // Both root and command can be null: without a master editor at the top nothing is applied
        // or recorded here, yet the hooks and listeners still run.
        CParameterUpdateCommand* command = root ? root->GetPendingCommand() : nullptr;
        if (type == PT_STRING || type == PT_MODULE_PORT)
        {
            const char* text = control->GetText();
            if (group)
                group->SetText(control, control->getTag(), text, true);
            if (command)
                command->RecordTextChange(parameter, text);
            if (type == PT_STRING)
                OnTextEdited(parameter, oldText, text);
            else
                OnPortTextEdited(parameter, oldText, text);
        }
        else if (type == PT_MODULATION_TARGET)
        {
            char text[32];
            control->GetParameterText(text, 31);
            if (group)
                group->SetText(control, control->getTag(), text, true);
            if (command)
                command->RecordTextChange(parameter, text);
            OnTargetEdited(parameter, oldText, text);
        }
        else
        {
            if (group)
                group->SetValue(control, control->getTag(), newValue, true);
            if (command)
                command->RecordValueChangeFrom(parameter, oldValue, newValue);
            OnValueEdited(parameter, oldValue, newValue);
        }
        // Comes after the edit hook, so listeners are called once the node has been told of the
        // change.
        NotifyParameterChanged(parameter);
    }
    if (m_parent)
        m_parent->valueChanged(toolkitControl);
}

// Goes straight to the root instead of climbing parent by parent as valueChanged does. The
// comparison with this stops the root from calling itself without end; a root that wants these
// events overrides the method.
void CBaseEditor::controlBeginEdit(CControl* control)
{
    CBaseEditor* root = GetRootEditor();
    if (root != this)
        root->controlBeginEdit(control);
}

void CBaseEditor::controlEndEdit(CControl* control)
{
    CBaseEditor* root = GetRootEditor();
    if (root != this)
        root->controlEndEdit(control);
}

void CBaseEditor::Open()
{
    // Lookup precedes the callbacks so that a subclass's SetCallbacks can use what its
    // LookUpControls found. Both hooks are empty in this class.
    LookUpControls();
    SetCallbacks();
}

// Pushes the parameter values of this node into the control groups, then informs the listeners and
// repeats for the child editors. Parameters without a group, meaning no control was added under
// their tag, are skipped.
void CBaseEditor::RefreshControls()
{
    if (m_node)
    {
        for (int i = 0; i < m_node->GetParameterCount(); ++i)
        {
            CParameter* p = m_node->GetParameter(i);
            if (!p)
                continue;
            const int32_t tag = ControlTagOf(p);
            CControlGroup* group = FindControlGroupByTag(tag);
            if (!group)
                continue;
            const int type = p->GetType();
            if (type == PT_STRING || type == PT_MODULE_PORT || type == PT_MODULATION_TARGET)
            {
                char text[256];
                TextOf(p, text, type == PT_STRING ? 255 : type == PT_MODULE_PORT ? 63 : 31);
                group->SetText(nullptr, tag, text, true);
            }
            else
            {
                group->SetValue(nullptr, tag, p->GetScaledValue(), true);
            }
        }
    }
    // The loop runs over a copy because a callback may add or remove listeners. HasListener is
    // asked again before each call, so one removed by an earlier callback is not touched, as it
    // may already be gone; one added meanwhile waits for the next round. The other notifying
    // methods work the same way.
    const std::vector<CChunkListener*> listeners = m_listeners;
    for (CChunkListener* l : listeners)
        if (HasListener(l))
            l->OnRefresh(m_node);
    const std::vector<CBaseEditor*> children = m_children;
    for (CBaseEditor* child : children)
        child->RefreshControls();
}

// The text and target hooks both end up here through a virtual call, so overriding this one method
// also changes what they do by default.
void CBaseEditor::OnPortTextEdited(CParameter* parameter, const char* oldText, const char* newText)
{
    if (m_node && parameter)
        m_node->OnParameterTextChanged(parameter->GetIndex(), oldText, newText, false);
}

void CBaseEditor::OnTextEdited(CParameter* parameter, const char* oldText, const char* newText)
{
    OnPortTextEdited(parameter, oldText, newText);
}

void CBaseEditor::OnTargetEdited(CParameter* parameter, const char* oldPath, const char* newPath)
{
    OnPortTextEdited(parameter, oldPath, newPath);
}

void CBaseEditor::OnValueEdited(CParameter* parameter, float oldValue, float newValue)
{
    if (m_node && parameter)
        m_node->OnParameterChanged(parameter->GetIndex(), oldValue, newValue, false);
}

void CBaseEditor::RegisterView(const char* name, CView* view)
{
    if (!name || !name[0] || !view)
        return;
    // The map is keyed by the hash of the name, so two names with the same hash would share one
    // slot. A new name creates a null slot, which makes previous null.
    CView*& slot = m_views[HashString(name)];
    CView* previous = slot;
    slot = view;
    // Runs after the slot has been overwritten; before that, the search for remaining names would
    // still find the old mapping and keep the previous view's link.
    if (previous && previous != view)
        ForgetViewIfUnnamed(previous);
    view->registerViewListener(&m_viewWatch);
    if (auto* r = dynamic_cast<IRegisteredView*>(view))
        r->SetRegistryEditor(this);
}

void CBaseEditor::UnregisterView(const char* name)
{
    if (!name || !name[0])
        return;
    auto it = m_views.find(HashString(name));
    if (it == m_views.end())
        return;
    CView* view = it->second;
    // The entry is erased first for the same reason: the helper must see only the names that are
    // left.
    m_views.erase(it);
    ForgetViewIfUnnamed(view);
}

CView* CBaseEditor::FindView(const char* name) const
{
    if (!name || !name[0])
        return nullptr;
    auto it = m_views.find(HashString(name));
    return it == m_views.end() ? nullptr : it->second;
}

// Empties the editor and its children of everything tied to the views but keeps the editors, their
// node bindings and the group objects, so controls can be added again. Listeners are dropped
// without OnChunkDeleted, unlike in ClearListeners, because the node is still there.
void CBaseEditor::Reset()
{
    for (auto& [tag, group] : m_groups)
        group->Clear();
    m_listeners.clear();
    m_listenerFlags.clear();
    DropViewRegistry();
    for (CBaseEditor* child : m_children)
        child->Reset();
}

void CBaseEditor::AddControlContainer(int32_t tag, const char* keyPath, IControlContainer* container)
{
    // The first control or container for a tag creates the group, and the reference into the map
    // stores it. A keyPath passed later for the same tag is ignored.
    CControlGroup*& group = m_groups[tag];
    if (!group)
        group = new CControlGroup(tag, keyPath);
    group->AddControlContainer(container);
}

void CBaseEditor::AddControl(int32_t tag, const char* keyPath, CBaseControl* control)
{
    CControlGroup*& group = m_groups[tag];
    if (!group)
        group = new CControlGroup(tag, keyPath);
    group->AddControl(control);
}

void CBaseEditor::RemoveControlContainer(int32_t tag, IControlContainer* container)
{
    if (CControlGroup* group = FindControlGroupByTag(tag))
        if (container)
            group->RemoveControl(container->GetControlView());
}

// The group stays in the map even when its last control leaves, so a group that is found may be
// empty; FindControl checks for that.
void CBaseEditor::RemoveControl(int32_t tag, CBaseControl* control)
{
    if (CControlGroup* group = FindControlGroupByTag(tag))
        group->RemoveControl(control);
}

// The editor is created before the listeners are told, so they can already look it up. If the
// child has an editor, no second one is made, but the listeners are still called.
void CBaseEditor::OnChildAdded(CChunkInstance* child)
{
    if (!child)
        return;
    if (!FindChildEditor(child))
    {
        // At the child's place among its siblings, so that an item put back into its collection
        // keeps the order of the tree.
        size_t at = 0;
        // With editors for indices 0, 1 and 3 and a child at index 2, the scan passes 0 and 1,
        // stops at 3 and leaves at = 2, so the new editor goes in between. An editor without a
        // node also ends the scan.
        while (at < m_children.size() && m_children[at]->GetChunkInstance() &&
               m_children[at]->GetChunkInstance()->GetIndex() < child->GetIndex())
            ++at;
        m_children.insert(m_children.begin() + long(at), CreateEditorForChunk(child, this));
    }
    const std::vector<CChunkListener*> listeners = m_listeners;
    const std::vector<int32_t> flags = m_listenerFlags;
    for (size_t i = 0; i < listeners.size(); ++i)
        if ((flags[i] & kStructureEvents) && HasListener(listeners[i]))
            listeners[i]->OnChildAdded(child);
}

void CBaseEditor::DestroyChildEditor(CBaseEditor* editor)
{
    if (!editor)
        return;
    // These virtual calls are made before delete so that subclass overrides still run; inside the
    // base destructor they no longer would. The destructor repeats them on lists that are normally
    // empty by then.
    editor->ClearListeners();
    editor->DeleteControlGroups();
    editor->DeleteChildEditors();
    // The destructor unbinds the node and gives back the editor's reference to it.
    delete editor;
}

// The reverse order of OnChildAdded: listeners are called while the child's editor still exists,
// and only then is it destroyed.
void CBaseEditor::OnChildRemoved(CChunkInstance* child)
{
    const std::vector<CChunkListener*> listeners = m_listeners;
    const std::vector<int32_t> flags = m_listenerFlags;
    for (size_t i = 0; i < listeners.size(); ++i)
        if ((flags[i] & kStructureEvents) && HasListener(listeners[i]))
            listeners[i]->OnChildRemoved(child);
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](CBaseEditor* e) { return e->m_node == child; });
    if (it == m_children.end())
        return;
    CBaseEditor* editor = *it;
    // Taken out of the list before destruction, so that a callback running meanwhile cannot find a
    // half-destroyed editor through FindChildEditor.
    m_children.erase(it);
    DestroyChildEditor(editor);
}

// Expects both nodes to have editors here, so the new child must have been added first. If either
// is missing, nothing changes and no listener is called.
void CBaseEditor::OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild)
{
    auto oldIt = std::find_if(m_children.begin(), m_children.end(),
                              [oldChild](CBaseEditor* e) { return e->m_node == oldChild; });
    auto newIt = std::find_if(m_children.begin(), m_children.end(),
                              [newChild](CBaseEditor* e) { return e->m_node == newChild; });
    if (oldIt == m_children.end() || newIt == m_children.end())
        return;
    CBaseEditor* oldEditor = *oldIt;
    CBaseEditor* newEditor = *newIt;
    const size_t oldPos = size_t(oldIt - m_children.begin());
    const size_t newPos = size_t(newIt - m_children.begin());
    // The new node's editor, appended when the node was added, takes the old one's place.
    m_children[oldPos] = newEditor;
    // With editors A, B, C, N and B replaced by N, the assignment gives A, N, C, N, and erasing
    // position 3 leaves A, N, C. Positions are used because they stay meaningful after the
    // assignment.
    m_children.erase(m_children.begin() + long(newPos));
    const std::vector<CChunkListener*> listeners = m_listeners;
    const std::vector<int32_t> flags = m_listenerFlags;
    for (size_t i = 0; i < listeners.size(); ++i)
        if ((flags[i] & kStructureEvents) && HasListener(listeners[i]))
            listeners[i]->OnChildReplaced(oldChild, newChild);
    // Deleted after the listeners have run; by then it has left the child list, but the object
    // itself was still alive during their calls.
    DestroyChildEditor(oldEditor);
}

void CBaseEditor::Notify(int32_t a, int32_t b)
{
    const std::vector<CChunkListener*> listeners = m_listeners;
    for (CChunkListener* l : listeners)
        if (HasListener(l))
            l->OnNotify(a, b);
}

bool CBaseEditor::HasListener(const CChunkListener* listener) const
{
    return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
}

// Adding a listener twice has no effect, and the flags of the first call stay. Both options
// together give 1 | 2 = 3; with neither, the listener still receives OnRefresh, OnNotify and
// OnChunkDeleted, which are not filtered.
void CBaseEditor::AddListener(CChunkListener* listener, bool structureEvents, bool parameterEvents)
{
    if (!listener || HasListener(listener))
        return;
    m_listeners.push_back(listener);
    m_listenerFlags.push_back((structureEvents ? kStructureEvents : 0) | (parameterEvents ? kParameterEvents : 0));
}

void CBaseEditor::AddListener(CChunkListener* listener)
{
    if (listener)
        AddListener(listener, listener->WantsStructureEvents(), listener->WantsParameterEvents());
}

void CBaseEditor::RemoveListener(CChunkListener* listener)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return;
    // m_listeners and m_listenerFlags are parallel, so both must lose the same position. The flag
    // goes first because erasing from m_listeners would invalidate the iterator the position is
    // computed from.
    m_listenerFlags.erase(m_listenerFlags.begin() + (it - m_listeners.begin()));
    m_listeners.erase(it);
}

void CBaseEditor::ClearListeners()
{
    std::vector<CChunkListener*> listeners;
    // Swapping empties the member before any callback, so a listener that calls RemoveListener
    // from OnChunkDeleted finds nothing and cannot disturb this loop.
    listeners.swap(m_listeners);
    m_listenerFlags.clear();
    for (CChunkListener* l : listeners)
        l->OnChunkDeleted();
}

void CBaseEditor::NotifyParameterChanged(CParameter* parameter)
{
    const std::vector<CChunkListener*> listeners = m_listeners;
    const std::vector<int32_t> flags = m_listenerFlags;
    for (size_t i = 0; i < listeners.size(); ++i)
        if ((flags[i] & kParameterEvents) && HasListener(listeners[i]))
            listeners[i]->OnParameterChanged(parameter);
}

void CBaseEditor::DeleteControlGroups()
{
    // The member map is already empty while the groups are deleted, so a lookup by tag during that
    // time returns null rather than a dying group.
    std::map<int32_t, CControlGroup*> groups;
    groups.swap(m_groups);
    for (auto& [tag, group] : groups)
        delete group;
}

// Can be called again: children that already have an editor are skipped, as are null entries and
// nodes whose parent is a different node. Each new editor creates its own children when it binds,
// which makes this recursive.
void CBaseEditor::CreateChildEditors()
{
    if (!m_node)
        return;
    for (int i = 0; i < m_node->GetChildCount(); ++i)
    {
        CChunkInstance* child = m_node->GetChild(i);
        if (child && child->GetParent() == m_node && !FindChildEditor(child))
            m_children.push_back(CreateEditorForChunk(child, this));
    }
}

void CBaseEditor::DeleteChildEditors()
{
    std::vector<CBaseEditor*> children;
    children.swap(m_children);
    for (CBaseEditor* child : children)
        DestroyChildEditor(child);
}

CBaseEditor* CBaseEditor::FindChildEditor(const CChunkInstance* node) const
{
    for (CBaseEditor* e : m_children)
        if (e->m_node == node)
            return e;
    return nullptr;
}

CControlGroup* CBaseEditor::FindControlGroupByTag(int32_t tag) const
{
    auto it = m_groups.find(tag);
    return it == m_groups.end() ? nullptr : it->second;
}

CControlGroup* CBaseEditor::FindControlGroup(int parameterIndex) const
{
    CParameter* p = m_node ? m_node->GetParameter(parameterIndex) : nullptr;
    return p ? FindControlGroupByTag(ControlTagOf(p)) : nullptr;
}

// Without a class name the group's first control is returned. The result is null when the
// parameter has no group or the group is empty.
CView* CBaseEditor::FindControl(int parameterIndex, const char* className) const
{
    CControlGroup* group = FindControlGroup(parameterIndex);
    if (!group || group->GetCount() == 0)
        return nullptr;
    return className ? group->FindControlOfType(className) : group->GetControl(0);
}

CView* CBaseEditor::FindFirstControl(int parameterIndex) const
{
    return FindControl(parameterIndex, nullptr);
}

// A null node means this editor's own node; otherwise the editor bound to the given node is used,
// wherever it sits in the tree. The group must exist already, so a callback set before any control
// was added for the parameter is silently dropped.
void CBaseEditor::SetClickCallback(CChunkInstance* node, int parameterIndex, void* context, ControlCallback function)
{
    CBaseEditor* editor = node ? EditorOf(node) : this;
    if (CControlGroup* group = editor ? editor->FindControlGroup(parameterIndex) : nullptr)
        group->SetClickCallback(context, function);
}

void CBaseEditor::SetValueChangedCallback(CChunkInstance* node, int parameterIndex, void* context,
                                          ControlCallback function)
{
    CBaseEditor* editor = node ? EditorOf(node) : this;
    if (CControlGroup* group = editor ? editor->FindControlGroup(parameterIndex) : nullptr)
        group->SetValueChangedCallback(context, function);
}
