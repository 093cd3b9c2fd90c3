// All controls and control containers registered under one control tag in one editor. A change
// made by one member is mirrored to every other member; redraws, idle updates and callbacks
// reach the whole group at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VSTGUI
{
class CView;
}
class CBaseControl;
struct SControlEvent;

// Callback of a control: the context given when it was set and the event; the value-changed
// callback's result is what the control's NotifyValueChanged returns.
using ControlCallback = bool (*)(void* context, SControlEvent* event);

// A container that behaves as a control inside a control group (a tab view, a module container
// bound to a parameter). The container bases implement it.
class IControlContainer
{
public:
    virtual ~IControlContainer() = default;
    virtual VSTGUI::CView* GetControlView() = 0;
    virtual void SetTag(int32_t tag) = 0;
    virtual float GetValue() = 0;
    virtual void SetValue(float value) = 0;
    virtual void SetText(const char* text) = 0;
    virtual const char* GetText() = 0;
    virtual void SetValueLabel(const char*) {}
    virtual bool UpdateOnIdle() { return false; }
    // The group of the tag goes away while the container is still in it.
    virtual void OnControlGroupDeleted(int32_t) {}
};

class CControlGroup
{
public:
    enum EKind : uint8_t
    {
        kControl = 0,
        kContainer = 1,
    };

    CControlGroup(int32_t tag, const char* name);
    // Tells every former member, in order, that the group goes (the count is already 0, so a
    // member that unregisters then finds nothing to remove).
    ~CControlGroup();
    CControlGroup(const CControlGroup&) = delete;
    CControlGroup& operator=(const CControlGroup&) = delete;

    void Clear();
    int GetCount() const { return int(m_members.size()); }
    int GetCapacity() const { return m_capacity; }
    int32_t GetTag() const { return m_tag; }
    const char* GetName() const { return m_name; }
    VSTGUI::CView* GetControl(int index) const { return m_members[size_t(index)].view; }
    EKind GetKind(int index) const { return m_members[size_t(index)].kind; }
    VSTGUI::CView* FindControlOfType(const char* className) const;
    int IndexOf(const VSTGUI::CView* view) const;

    void AddControl(CBaseControl* control);
    void AddControlContainer(IControlContainer* container);
    void RemoveControl(const VSTGUI::CView* view);

    void SetValue(VSTGUI::CView* sender, int32_t tag, float value, bool force);
    void SetText(VSTGUI::CView* sender, int32_t tag, const char* text, bool force);
    void SetValueLabel(const char* text);

    void InvalidateControls();
    void RefreshControls();
    void UpdateControlsOnIdle();
    // End of an edit gesture: controls refresh after the edit, containers redraw.
    void RefreshAfterEdit();

    void SetClickCallback(void* context, ControlCallback function);
    void SetValueChangedCallback(void* context, ControlCallback function);

private:
    struct SMember
    {
        VSTGUI::CView* view;
        CBaseControl* control;
        IControlContainer* container;
        EKind kind;
    };
    void Append(const SMember& member);
    static bool IsShown(const VSTGUI::CView* view);

    char m_name[16] = {};
    int32_t m_tag;
    int m_capacity = 2;
    std::vector<SMember> m_members;
};
