// The name a container registered under in an editor's view registry, so that it leaves the
// registry when it goes; the editor clears the link when it forgets the name first.
#pragma once
#include <string>

#include "gui/framework/BaseEditor.h"

class CRegisteredName : public IRegisteredView
{
public:
    CBaseEditor* GetRegistryEditor() const override { return m_registry; }
    void SetRegistryEditor(CBaseEditor* editor) override { m_registry = editor; }
    void RegisterIn(CBaseEditor* editor, const char* name, VSTGUI::CView* self)
    {
        if (!editor || !name || !name[0])
            return;
        m_registeredName = name;
        editor->RegisterView(name, self);
    }
    void LeaveRegistry()
    {
        if (m_registry && !m_registeredName.empty())
            m_registry->UnregisterView(m_registeredName.c_str());
        m_registry = nullptr;
    }

private:
    CBaseEditor* m_registry = nullptr;
    std::string m_registeredName;
};
