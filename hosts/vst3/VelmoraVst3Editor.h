// The editor a VST3 host shows as the plug-in's view: the editor root joined with the host's view
// interface. Its host hooks become the edit controller's calls (begin, perform and end edit,
// parameter titles and values, view resizing); on Linux it embeds in the host's X11 window and
// runs on the host's run loop while attached.
#pragma once
#include <atomic>

#include "gui/root/Velmora3Editor.h"
#include "platform/vst3/Vst3Interfaces.h"

class CVst3HostRunLoop;

namespace CorvaneAudio
{
class Velmora3Vst3;
}

class CVelmoraVST3Editor : public CVelmora3Editor, public Steinberg::IPlugView
{
public:
    using tresult = Steinberg::tresult;
    using uint32 = Steinberg::uint32;

    CVelmoraVST3Editor(CorvaneAudio::Velmora3Vst3* controller, CMidiSynthPlugin* synth);
    CVelmoraVST3Editor(const CVelmoraVST3Editor&) = delete;
    CVelmoraVST3Editor& operator=(const CVelmoraVST3Editor&) = delete;

    // FUnknown
    tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPlugView
    tresult isPlatformTypeSupported(Steinberg::FIDString type) override;
    tresult attached(void* parent, Steinberg::FIDString type) override;
    tresult removed() override;
    tresult onWheel(float distance) override;
    tresult onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    tresult onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    tresult getSize(Steinberg::ViewRect* size) override;
    tresult onSize(Steinberg::ViewRect* newSize) override;
    tresult onFocus(Steinberg::TBool state) override;
    tresult setFrame(Steinberg::IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // Host hooks of the editor root.
    void NotifyHostParameterChanged(CParameter* parameter, float value) override;
    void NotifyHostBeginEdit(CParameter* parameter) override;
    void NotifyHostEndEdit(CParameter* parameter) override;
    void NotifyHostEditorSizeChange(int width, int height) override;
    void NotifyHostPresetLoad() override;
    void NotifyHostFrameChange(VSTGUI::CFrame* frame) override;
    void NotifyHostAutomationChange() override;
    void SetParameterFromHost(CParameter* parameter, float value, int flag) override;

    // The controller ends or replaces this editor: no more calls reach it. When the instance goes
    // too, the view lets it go and answers the host from what it last knew.
    void DetachController(bool instanceGoes);
    CorvaneAudio::Velmora3Vst3* GetController() const { return m_controller; }
    const Steinberg::ViewRect& GetViewRect() const { return m_rect; }
    uint32 GetReferenceCount() const { return m_references.load(); }

private:
    ~CVelmoraVST3Editor() override;
    // The host index of a parameter the controller publishes, or -1.
    int HostIndex(CParameter* parameter) const;
    void RefreshHostParameters();
    void DropRunLoop();
    void DropEmbedding();

    std::atomic<uint32> m_references{1};
    CorvaneAudio::Velmora3Vst3* m_controller;
    Steinberg::IPlugFrame* m_plugFrame = nullptr;
    CVst3HostRunLoop* m_runLoop = nullptr;
    Steinberg::ViewRect m_rect{0, 0, 100, 100};
    // Inside our own resizeView: the host's onSize answering it is not handed back.
    bool m_resizing = false;
    // Our window inside the host's, from attached to removed: the editor's window opens in it,
    // so that a skin or scale change, which builds a new one, leaves the host's child in place.
    void* m_embedding = nullptr;
};
