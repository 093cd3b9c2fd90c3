#include "hosts/vst3/VelmoraVst3Editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "gui/skins/ViewTemplate.h"
#include "hosts/vst3/Velmora3Vst3.h"
#include "hosts/vst3/Vst3HostRunLoop.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/Parameter.h"

using namespace Steinberg;

CVelmoraVST3Editor::CVelmoraVST3Editor(CorvaneAudio::Velmora3Vst3* controller, CMidiSynthPlugin* synth)
    : CVelmora3Editor(synth), m_controller(controller)
{
}

CVelmoraVST3Editor::~CVelmoraVST3Editor()
{
    // A host that releases the view while attached still gets its window back first.
    if (IsOpen() || m_embedding)
        removed();
    DropRunLoop();
    if (m_plugFrame)
        m_plugFrame->release();
    m_plugFrame = nullptr;
}

void CVelmoraVST3Editor::DetachController(bool instanceGoes)
{
    m_controller = nullptr;
    if (!instanceGoes)
        return;
    if (IsOpen() || m_embedding)
        removed();
    DetachSynth();
}

// ---- FUnknown ----

tresult CVelmoraVST3Editor::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknown::iid.Equals(iid) || IPlugView::iid.Equals(iid))
    {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 CVelmoraVST3Editor::addRef()
{
    return m_references.fetch_add(1) + 1;
}

uint32 CVelmoraVST3Editor::release()
{
    const uint32 left = m_references.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- IPlugView ----

tresult CVelmoraVST3Editor::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult CVelmoraVST3Editor::attached(void* parent, FIDString type)
{
    if (!parent || isPlatformTypeSupported(type) != kResultTrue || IsOpen() || !GetSynth())
        return kResultFalse;
    LogLine("VST3 plugin open editor window", LOG_NORMAL);
    // The window's timers and its connection register on the run loop in use while it opens.
    if (m_runLoop)
        m_runLoop->Install();
    SetPlatformType(VSTGUI::PlatformType::kX11EmbedWindowID);
    // The window opening is no load the host should hear of: the preset counts as the host's own.
    if (CComplexMidiSynthPreset* preset = GetPreset())
        preset->SetLoadKind(1);
    ViewRect size{};
    getSize(&size);
    m_embedding = VSTGUI::CreateX11EmbeddingWindow(parent, size.getWidth(), size.getHeight());
    const bool opened = m_embedding && OpenEditorWindow(m_embedding);
    if (!opened)
    {
        DropEmbedding();
        if (m_runLoop)
            m_runLoop->Uninstall();
    }
    return opened ? kResultOk : kResultFalse;
}

tresult CVelmoraVST3Editor::removed()
{
    if (!IsOpen() && !m_embedding)
        return kResultFalse;
    LogLine("VST3 plugin close editor window", LOG_NORMAL);
    if (IsOpen())
        CloseEditorWindow();
    DropEmbedding();
    if (m_runLoop)
        m_runLoop->Uninstall();
    return kResultOk;
}

void CVelmoraVST3Editor::DropEmbedding()
{
    if (m_embedding)
        VSTGUI::DestroyX11EmbeddingWindow(m_embedding);
    m_embedding = nullptr;
}

tresult CVelmoraVST3Editor::onWheel(float)
{
    // The embedded window gets its wheel from the window system itself.
    return kResultFalse;
}

namespace
{
// The interface's virtual keys and modifier bits are the toolkit's; the character is UTF-16.
VSTGUI::VstKeyCode HostKey(char16 character, int16 keyCode, int16 modifiers)
{
    // Codes from 128 on are letters and digits (128 + their upper-case code).
    constexpr int16 kFirstAscii = 128;
    VSTGUI::VstKeyCode key;
    key.virt = keyCode > 0 && keyCode <= VSTGUI::VKEY_EQUALS ? static_cast<uint8_t>(keyCode) : 0;
    key.character = key.virt == 0 || key.virt == VSTGUI::VKEY_SPACE ? static_cast<int32_t>(character) : 0;
    if (key.character == 0 && key.virt == 0 && keyCode >= kFirstAscii && keyCode < kFirstAscii + 128)
    {
        key.character = keyCode - kFirstAscii;
        if (key.character >= 'A' && key.character <= 'Z' && !(modifiers & 1))
            key.character += 'a' - 'A';
    }
    if (key.virt == VSTGUI::VKEY_SPACE && key.character == 0)
        key.character = ' ';
    key.modifier = static_cast<uint8_t>(modifiers & 0x0F);
    return key;
}
}  // namespace

// Keys the host takes in its own window and hands on.
tresult CVelmoraVST3Editor::onKeyDown(char16 character, int16 keyCode, int16 modifiers)
{
    return IsOpen() && OnHostKeyDown(HostKey(character, keyCode, modifiers)) ? kResultTrue : kResultFalse;
}

tresult CVelmoraVST3Editor::onKeyUp(char16 character, int16 keyCode, int16 modifiers)
{
    return IsOpen() && OnHostKeyUp(HostKey(character, keyCode, modifiers)) ? kResultTrue : kResultFalse;
}

tresult CVelmoraVST3Editor::getSize(ViewRect* size)
{
    if (!size)
        return kResultFalse;
    // Once the instance went, the view keeps the last size it had.
    if (!IsOpen() && GetSynth())
    {
        LogLine("VST3 plugin getting editor size", LOG_NORMAL);
        int width = 100, height = 100;
        std::string skinName;
        const bool found = MeasureEditorBeforeOpen(nullptr, false, width, height, skinName);
        LogText("VST3 plugin current skin: ", LOG_NORMAL);
        LogLine(skinName.c_str(), LOG_NORMAL);
        if (!found)
        {
            width = height = 100;
            std::string message = "Skin could not be loaded: " + skinName;
            message.resize(std::min<size_t>(message.size(), 255));
            LogLine(message.c_str(), LOG_ERROR);
            ShowMessageBox(nullptr, "Velmora 3", message.c_str(), kMessageBoxOk, kMessageBoxIconError);
        }
        m_rect = ViewRect{0, 0, width, height};
        char line[96];
        std::snprintf(line, sizeof(line), "VST3 plugin got editor size, width: %d, height: %d", width, height);
        LogLine(line, LOG_NORMAL);
    }
    *size = m_rect;
    return kResultOk;
}

tresult CVelmoraVST3Editor::onSize(ViewRect* newSize)
{
    if (!newSize)
        return kInvalidArgument;
    VSTGUI::CFrame* frame = GetFrame();
    // Without a window, or the host answering our own resize request: only remember the size.
    if (!frame || m_resizing)
    {
        m_rect = *newSize;
        return kResultOk;
    }
    // The width a host hands us is bounded by the monitor, as the width drag is.
    const int width = std::min<int>(newSize->getWidth(), GetEditorMonitorWidth());
    ChangeSkinWidth(width);
    if ((frame = GetFrame()) != nullptr)
    {
        m_rect.right = m_rect.left + static_cast<int32>(frame->getViewSize().getWidth());
        m_rect.bottom = m_rect.top + static_cast<int32>(frame->getViewSize().getHeight());
    }
    // Our window inside the host's holds the editor's whole, whatever size the host gave it.
    if (m_embedding)
        VSTGUI::ResizeX11EmbeddingWindow(m_embedding, m_rect.getWidth(), m_rect.getHeight());
    return kResultOk;
}

tresult CVelmoraVST3Editor::onFocus(TBool)
{
    return kResultOk;
}

tresult CVelmoraVST3Editor::setFrame(IPlugFrame* frame)
{
    if (frame)
        frame->addRef();
    if (m_plugFrame)
        m_plugFrame->release();
    m_plugFrame = frame;
    // Linux hosts lend their run loop through the plug frame.
    Linux::IRunLoop* hostLoop = nullptr;
    if (frame)
        frame->queryInterface(Linux::IRunLoop::iid.bytes, reinterpret_cast<void**>(&hostLoop));
    if (!m_runLoop || m_runLoop->GetHostLoop() != hostLoop)
    {
        if (!IsOpen())
            DropRunLoop();
        if (hostLoop && !m_runLoop)
            m_runLoop = new CVst3HostRunLoop(hostLoop);
    }
    if (hostLoop)
        hostLoop->release();
    return kResultOk;
}

void CVelmoraVST3Editor::DropRunLoop()
{
    if (m_runLoop)
        m_runLoop->Retire();
    m_runLoop = nullptr;
}

// The editor sets its own size (skin, scale, its resize grip). A host that lets the user size its
// window may keep that window at least as large as it opened: a smaller skin would leave it too
// large, the old picture around the new one. The host's window follows the view's requests.
tresult CVelmoraVST3Editor::canResize()
{
    return kResultFalse;
}

tresult CVelmoraVST3Editor::checkSizeConstraint(ViewRect* rect)
{
    if (!rect)
        return kInvalidArgument;
    if (!GetSynth())
        return kResultFalse;
    // The skin's height, and at least its width (at most the monitor's).
    int skinWidth = 0, skinHeight = 0, monitorWidth = 0;
    if (IsOpen() && GetRootTemplate() && GetFrame())
    {
        skinWidth = GetRootTemplate()->GetWidthInt();
        skinHeight = static_cast<int>(GetFrame()->getViewSize().getHeight());
        monitorWidth = GetEditorMonitorWidth();
    }
    else
    {
        std::string name;
        if (!MeasureEditorBeforeOpen(nullptr, false, skinWidth, skinHeight, name))
            return kResultFalse;
        int monitorHeight = 0;
        ReadMonitorSize(nullptr, monitorWidth, monitorHeight);
    }
    int width = std::max<int>(rect->getWidth(), skinWidth);
    if (monitorWidth > 0)
        width = std::max(skinWidth, std::min(width, monitorWidth));
    rect->right = rect->left + width;
    rect->bottom = rect->top + skinHeight;
    return kResultTrue;
}

// ---- Host hooks ----

int CVelmoraVST3Editor::HostIndex(CParameter* parameter) const
{
    if (!m_controller || !parameter)
        return -1;
    const int index = parameter->GetHostSlot();
    if (index < 0 || !m_controller->getParameterObject(static_cast<Vst::ParamID>(index)))
        return -1;
    return index;
}

void CVelmoraVST3Editor::NotifyHostParameterChanged(CParameter* parameter, float value)
{
    const int index = HostIndex(parameter);
    if (index < 0)
        return;
    m_controller->getParameterObject(static_cast<Vst::ParamID>(index))->setNormalized(value);
    m_controller->performEdit(static_cast<Vst::ParamID>(index), value);
}

void CVelmoraVST3Editor::NotifyHostBeginEdit(CParameter* parameter)
{
    const int index = HostIndex(parameter);
    if (index >= 0)
        m_controller->beginEdit(static_cast<Vst::ParamID>(index));
}

void CVelmoraVST3Editor::NotifyHostEndEdit(CParameter* parameter)
{
    const int index = HostIndex(parameter);
    if (index >= 0)
        m_controller->endEdit(static_cast<Vst::ParamID>(index));
}

void CVelmoraVST3Editor::NotifyHostEditorSizeChange(int width, int height)
{
    LogLine("VST3 plugin notify host for editor size change", LOG_NORMAL);
    ViewRect rect{0, 0, width, height};
    // The editor's window has its new size already; the window around it follows at once, before
    // the host hears of it (a host resizes its own window and answers with onSize).
    if (m_embedding)
        VSTGUI::ResizeX11EmbeddingWindow(m_embedding, width, height);
    if (m_plugFrame)
    {
        m_resizing = true;
        m_plugFrame->resizeView(this, &rect);
        m_resizing = false;
    }
    m_rect = ViewRect{0, 0, width, height};
}

void CVelmoraVST3Editor::RefreshHostParameters()
{
    if (m_controller)
        m_controller->RefreshHostParametersAndRestart();
}

void CVelmoraVST3Editor::NotifyHostPresetLoad()
{
    if (!m_controller)
        return;
    LogLine("VST3 plugin notify host for preset load", LOG_NORMAL);
    RefreshHostParameters();
}

void CVelmoraVST3Editor::NotifyHostFrameChange(VSTGUI::CFrame* frame)
{
    LogLine("VST3 plugin notify host for frame change", LOG_NORMAL);
    SetFrame(frame);
    if (frame)
    {
        const VSTGUI::CRect& size = frame->getViewSize();
        m_rect = ViewRect{0, 0, static_cast<int32>(size.getWidth()), static_cast<int32>(size.getHeight())};
    }
}

void CVelmoraVST3Editor::NotifyHostAutomationChange()
{
    if (!m_controller)
        return;
    LogLine("VST3 plugin notify host for automation change", LOG_NORMAL);
    RefreshHostParameters();
}

void CVelmoraVST3Editor::SetParameterFromHost(CParameter* parameter, float value, int flag)
{
    // The sound takes the value through the controller's queue; here the controls show it.
    if (!parameter)
        return;
    SetControlValueByTag(parameter->GetIdHash(), parameter->NormalizedToScaled(value), flag);
}
