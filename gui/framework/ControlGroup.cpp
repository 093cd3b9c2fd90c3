/*
 * Keeps a list of views that share one tag and passes values, texts, redraws and callbacks on to
 * them. Each member is stored as a view plus either a control or a container pointer, and kind
 * decides which of the two is used. Append keeps views non-null and unique, so a view identifies
 * its member for removal and for skipping the sender of a change. The group does not own its
 * members; whoever registers a view must remove it before the view is destroyed.
 */
#include "gui/framework/ControlGroup.h"

#include <cstring>

#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"

CControlGroup::CControlGroup(int32_t tag, const char* name) : m_tag(tag)
{
    StrCopy(m_name, name ? name : "", 15);
    m_members.reserve(size_t(m_capacity));
}

CControlGroup::~CControlGroup()
{
    // Moving the list into a local also keeps this loop valid when a member unregisters during its
    // notice.
    std::vector<SMember> former;
    former.swap(m_members);
    for (const SMember& m : former)
    {
        if (m.kind == kControl)
            m.control->OnGroupRemoved(m_tag);
        else
            m.container->OnControlGroupDeleted(m_tag);
    }
}

void CControlGroup::Clear()
{
    // Unlike the destructor, this drops the members without telling them.
    m_members.clear();
}

bool CControlGroup::IsShown(const VSTGUI::CView* view)
{
    return view->isAttached() && view->isVisible();
}

VSTGUI::CView* CControlGroup::FindControlOfType(const char* className) const
{
    // The first match in order of registration wins; null when no member is of that type.
    for (const SMember& m : m_members)
        if (m.view->isTypeOf(className))
            return m.view;
    return nullptr;
}

int CControlGroup::IndexOf(const VSTGUI::CView* view) const
{
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].view == view)
            return int(i);
    return -1;
}

void CControlGroup::Append(const SMember& member)
{
    // Skips a null view and one already in the group, so registering twice is harmless.
    if (!member.view || IndexOf(member.view) >= 0)
        return;
    if (int(m_members.size()) + 1 > m_capacity)
    {
        // Grows by about half and stays even: 2 becomes 4, then 6, 10 and 16.
        m_capacity = (((m_capacity * 3) / 2 - 1) & ~1) + 2;
        m_members.reserve(size_t(m_capacity));
    }
    m_members.push_back(member);
}

void CControlGroup::AddControl(CBaseControl* control)
{
    // A null control converts to a null view, which Append ignores.
    Append({control, control, nullptr, kControl});
}

void CControlGroup::AddControlContainer(IControlContainer* container)
{
    if (container)
        Append({container->GetControlView(), nullptr, container, kContainer});
}

void CControlGroup::RemoveControl(const VSTGUI::CView* view)
{
    const int i = IndexOf(view);
    if (i >= 0)
        m_members.erase(m_members.begin() + i);
}

void CControlGroup::SetValue(VSTGUI::CView* sender, int32_t tag, float value, bool force)
{
    // Members may react by changing the group (a dropdown rebuilding its list): walk a copy.
    const std::vector<SMember> members = m_members;
    for (const SMember& m : members)
    {
        // The sender already holds the new value; a null sender updates every member.
        if (m.view == sender)
            continue;
        if (m.kind == kContainer)
        {
            // The tag is selected before the comparison, so it takes effect even when an equal
            // value ends the step early.
            m.container->SetTag(tag);
            if (!force && m.container->GetValue() == value)
                continue;
            m.container->SetValue(value);
        }
        else
        {
            m.control->SelectParameterByTag(tag);
            if (!force && m.control->getValue() == value)
                continue;
            m.control->setValue(value);
        }
    }
}

namespace
{
bool SameText(const char* a, const char* b)
{
    // Two null texts are equal, but null and an empty text are not, so that pair still leads to an
    // update.
    if (!a || !b)
        return !a && !b;
    return std::strcmp(a, b) == 0;
}
}  // namespace

void CControlGroup::SetText(VSTGUI::CView* sender, int32_t tag, const char* text, bool force)
{
    // Walks a copy for the same reason as SetValue.
    const std::vector<SMember> members = m_members;
    for (const SMember& m : members)
    {
        if (m.view == sender)
            continue;
        if (m.kind == kContainer)
        {
            m.container->SetTag(tag);
            if (!force && SameText(m.container->GetText(), text))
                continue;
            m.container->SetText(text);
        }
        else
        {
            m.control->SelectParameterByTag(tag);
            if (!force && SameText(m.control->GetText(), text))
                continue;
            m.control->SetText(text);
        }
    }
}

void CControlGroup::SetValueLabel(const char* text)
{
    // This and the loops below walk the live list, so a member must not join or leave the group
    // from inside these calls.
    for (const SMember& m : m_members)
    {
        if (m.kind == kContainer)
            m.container->SetValueLabel(text);
        else
            m.control->SetValueLabel(text);
    }
}

void CControlGroup::InvalidateControls()
{
    for (const SMember& m : m_members)
        if (IsShown(m.view))
            m.view->invalid();
}

void CControlGroup::RefreshControls()
{
    for (const SMember& m : m_members)
    {
        if (!IsShown(m.view))
            continue;
        // Containers have no refresh of their own here and are only redrawn.
        if (m.kind == kControl && m.view->isTypeOf("CBaseControl"))
            m.control->Refresh();
        else
            m.view->invalid();
    }
}

void CControlGroup::UpdateControlsOnIdle()
{
    for (const SMember& m : m_members)
    {
        // Detached or hidden members get no idle update, so they must catch up by other means when
        // shown.
        if (!IsShown(m.view))
            continue;
        if (m.kind == kContainer)
            m.container->UpdateOnIdle();
        else
            m.control->UpdateOnIdle();
    }
}

void CControlGroup::RefreshAfterEdit()
{
    for (const SMember& m : m_members)
    {
        if (!IsShown(m.view))
            continue;
        if (m.kind == kControl)
            m.control->RefreshAfterEdit();
        else
            m.view->invalid();
    }
}

void CControlGroup::SetClickCallback(void* context, ControlCallback function)
{
    // Reaches only controls that are members now: containers are passed over, and a control added
    // later does not receive the callback from the group.
    for (const SMember& m : m_members)
        if (m.kind == kControl)
            m.control->SetClickCallback(context, function);
}

void CControlGroup::SetValueChangedCallback(void* context, ControlCallback function)
{
    for (const SMember& m : m_members)
        if (m.kind == kControl)
            m.control->SetValueChangedCallback(context, function);
}
