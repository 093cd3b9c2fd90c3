// The editor root's base: the hooks through which an editor reports to its host. The base
// versions do nothing; each plug-in's editor glue overrides them with its host's calls.
#pragma once
#include <cstdint>

class CParameter;
namespace VSTGUI
{
class CFrame;
}

class CMasterEditor
{
public:
    virtual ~CMasterEditor() = default;

    virtual void NotifyHostParameterChanged(CParameter*, float) {}
    virtual void NotifyHostBeginEdit(CParameter*) {}
    virtual void NotifyHostEndEdit(CParameter*) {}
    virtual void NotifyHostEditorSizeChange(int, int) {}
    virtual void NotifyHostPresetLoad() {}
    virtual void NotifyHostFrameChange(VSTGUI::CFrame*) {}
    virtual void NotifyHostAutomationChange() {}
    virtual void SetParameterFromHost(CParameter*, float, int) {}
};
