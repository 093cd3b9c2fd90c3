// The non-visual editor of one node of the preset tree. Editors form a tree that mirrors the
// preset tree; each is the toolkit listener of the controls bound to its node's parameters and
// keeps their control groups, a registry of named views, its chunk listeners and the editors of
// its node's children, made by the editor factory by chunk type.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "gui/framework/ControlGroup.h"
#include "platform/vstgui/CView.h"
#include "presettree/ChunkInstance.h"
#include "gui/framework/ViewPointer.h"

class CBaseControl;
class CBaseEditor;
class CBaseView;
class CChunkInstance;
class CChunkListener;
class CMasterEditor;
class CParameter;

// A view that knows the editor whose registry maps its name to it, so that it leaves the
// registry when it is destroyed; editors clear the link when they drop the mapping.
class IRegisteredView
{
public:
    virtual ~IRegisteredView() = default;
    virtual CBaseEditor* GetRegistryEditor() const = 0;
    virtual void SetRegistryEditor(CBaseEditor* editor) = 0;
};

class CBaseEditor : public VSTGUI::IControlListener, public IChunkEditor
{
public:
    // Listener flags.
    enum
    {
        kStructureEvents = 1,
        kParameterEvents = 2,
    };

    CBaseEditor(CBaseEditor* parent, CChunkInstance* node);
    ~CBaseEditor() override;
    CBaseEditor(const CBaseEditor&) = delete;
    CBaseEditor& operator=(const CBaseEditor&) = delete;

    // VSTGUI::IControlListener
    void valueChanged(VSTGUI::CControl* control) override;
    int32_t controlModifierClicked(VSTGUI::CControl*, VSTGUI::CButtonState) override { return 0; }
    void controlBeginEdit(VSTGUI::CControl* control) override;
    void controlEndEdit(VSTGUI::CControl* control) override;

    virtual void Open();
    virtual void Close() {}
    virtual void RefreshControls();
    virtual void OnPortTextEdited(CParameter* parameter, const char* oldText, const char* newText);
    virtual void OnTextEdited(CParameter* parameter, const char* oldText, const char* newText);
    virtual void OnTargetEdited(CParameter* parameter, const char* oldPath, const char* newPath);
    virtual void OnValueEdited(CParameter* parameter, float oldValue, float newValue);
    virtual void RegisterView(const char* name, VSTGUI::CView* view);
    virtual void UnregisterView(const char* name);
    virtual VSTGUI::CView* FindView(const char* name) const;
    virtual void Reset();
    virtual void AddControlContainer(int32_t tag, const char* keyPath, IControlContainer* container);
    virtual void AddControl(int32_t tag, const char* keyPath, CBaseControl* control);
    virtual void RemoveControlContainer(int32_t tag, IControlContainer* container);
    virtual void RemoveControl(int32_t tag, CBaseControl* control);
    virtual void OnChildAdded(CChunkInstance* child);
    virtual void OnChildRemoved(CChunkInstance* child);
    virtual void OnChildReplaced(CChunkInstance* oldChild, CChunkInstance* newChild);
    virtual void Notify(int32_t a, int32_t b);
    virtual void AddListener(CChunkListener* listener, bool structureEvents, bool parameterEvents);
    virtual void AddListener(CChunkListener* listener);
    virtual void RemoveListener(CChunkListener* listener);
    virtual void ClearListeners();
    virtual void NotifyParameterChanged(CParameter* parameter);
    // Lets a subclass adjust a value before it is written; true when it did.
    virtual bool ValidateValue(int, float&) { return false; }
    virtual void DeleteControlGroups();
    virtual void CreateChildEditors();
    virtual void DeleteChildEditors();
    virtual void SetCallbacks() {}
    virtual void LookUpControls() {}
    virtual void SetClickCallback(CChunkInstance* node, int parameterIndex, void* context, ControlCallback function);
    virtual void SetValueChangedCallback(CChunkInstance* node, int parameterIndex, void* context,
                                         ControlCallback function);
    // The root editor of the tree when this is one, else null.
    virtual CMasterEditor* AsMasterEditor() { return nullptr; }

    CBaseEditor* GetRootEditor();
    CBaseEditor* GetParentEditor() const { return m_parent; }
    CChunkInstance* GetChunkInstance() const { return m_node; }
    CControlGroup* FindControlGroup(int parameterIndex) const;
    CControlGroup* FindControlGroupByTag(int32_t tag) const;
    VSTGUI::CView* FindControl(int parameterIndex, const char* className = nullptr) const;
    VSTGUI::CView* FindFirstControl(int parameterIndex) const;
    void SetDialogContainer(VSTGUI::CViewContainer* dialog) { m_dialog = dialog; }
    VSTGUI::CViewContainer* GetDialogContainer() const { return m_dialog; }
    int GetChildEditorCount() const { return int(m_children.size()); }
    CBaseEditor* GetChildEditor(int index) const { return m_children[size_t(index)]; }
    CBaseEditor* FindChildEditor(const CChunkInstance* node) const;
    int GetListenerCount() const { return int(m_listeners.size()); }
    int GetControlGroupCount() const { return int(m_groups.size()); }
    int GetViewCount() const { return int(m_views.size()); }

protected:
    // Binds to the node and builds the editors of its children (the root editor does it late).
    void BindChunk(CChunkInstance* node);
    // Lets go of the node: its editor pointer when it is this one, and the reference BindChunk took.
    void UnbindChunk();
    // Deletes one child editor the way a removal does and unbinds its node.
    static void DestroyChildEditor(CBaseEditor* editor);
    bool HasListener(const CChunkListener* listener) const;
    void DropViewRegistry();
    // Forgets a registered view's names when the view goes before the editor does.
    class CViewRegistryWatch : public VSTGUI::IViewListener
    {
    public:
        explicit CViewRegistryWatch(CBaseEditor* editor) : m_editor(editor) {}
        void viewWillDelete(VSTGUI::CView* view) override;

    private:
        CBaseEditor* m_editor;
    };
    void ForgetViewIfUnnamed(VSTGUI::CView* view);

    CBaseEditor* m_parent;
    CChunkInstance* m_node = nullptr;
    TViewPointer<VSTGUI::CViewContainer> m_dialog;
    std::vector<CBaseEditor*> m_children;
    std::map<int32_t, CControlGroup*> m_groups;
    std::map<uint32_t, VSTGUI::CView*> m_views;
    CViewRegistryWatch m_viewWatch {this};
    std::vector<CChunkListener*> m_listeners;
    std::vector<int32_t> m_listenerFlags;
};

// The editor factory: makes the editor of a node by its chunk type; chunk types without a creator
// get a plain CBaseEditor. Higher GUI libraries enter the creators of their editor classes.
using EditorCreator = CBaseEditor* (*)(CBaseEditor* parent, CChunkInstance* node);
void SetEditorCreator(int chunkType, EditorCreator creator);
EditorCreator GetEditorCreator(int chunkType);
CBaseEditor* CreateEditorForChunk(CChunkInstance* node, CBaseEditor* parent);

// The editor a node is shown in; null when it has none.
inline CBaseEditor* EditorOf(const CChunkInstance* node)
{
    return node ? static_cast<CBaseEditor*>(node->GetEditor()) : nullptr;
}
