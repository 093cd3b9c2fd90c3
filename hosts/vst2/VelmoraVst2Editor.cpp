#include "hosts/vst2/VelmoraVst2Editor.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dsp/ParameterScale.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "gui/framework/MonitorSize.h"
#include "gui/skins/SkinList.h"
#include "hosts/vst2/VelmoraVst2Effect.h"
#include "hosts/vst2/Vst2Identity.h"
#include "platform/vstgui/CFrame.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

CVelmoraVST2Editor::CVelmoraVST2Editor(CVelmoraVst2Effect* effect, CMidiSynthPlugin* synth)
    : AEffEditor(effect), CVelmora3Editor(synth)
{
}

CVelmoraVST2Editor::~CVelmoraVST2Editor()
{
    // A host may end the effect with the window still open: the views go before the editor does.
    if (IsOpen())
        close();
}

CVelmoraVst2Effect* CVelmoraVST2Editor::GetVst2Effect() const
{
    return static_cast<CVelmoraVst2Effect*>(effect);
}

bool CVelmoraVST2Editor::open(void* parent)
{
    LogLine("VST2 plugin editor open", LOG_NORMAL);
    systemWindow = parent;
    return OpenEditorWindow(parent);
}

void CVelmoraVST2Editor::close()
{
    LogLine("VST2 plugin editor close", LOG_NORMAL);
    CloseEditorWindow();
    systemWindow = nullptr;
    m_hostModifiers = 0;
}

void CVelmoraVST2Editor::idle()
{
    if (m_inIdle)
        return;
    m_inIdle = true;
    // VST2 hosts have no run loop to lend: each idle call serves the toolkit's own once, without
    // waiting (the window's events, its drawing and the frame timer), so a host that idles rarely
    // gets a slower editor and never a stalled one.
    if (IsOpen())
        VSTGUI::CRunLoop::instance().serveOnce();
    Idle();
    if (VSTGUI::CFrame* frame = GetFrame())
        frame->idle();
    m_inIdle = false;
}

namespace
{
// The interface's virtual keys and modifier bits are the toolkit's.
VSTGUI::VstKeyCode HostKey(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    VSTGUI::VstKeyCode key;
    key.virt = virtualKey > 0 && virtualKey <= VSTGUI::VKEY_EQUALS ? static_cast<uint8_t>(virtualKey) : 0;
    key.character = key.virt == 0 || key.virt == VSTGUI::VKEY_SPACE ? character : 0;
    if (key.virt == VSTGUI::VKEY_SPACE && key.character == 0)
        key.character = ' ';
    key.modifier = static_cast<uint8_t>(modifiers & 0x0F);
    return key;
}


// The modifier bit a modifier key stands for, 0 for any other key.
uint8_t ModifierOfKey(VstInt32 virtualKey)
{
    switch (virtualKey)
    {
    case VSTGUI::VKEY_SHIFT: return VSTGUI::MODIFIER_SHIFT;
    case VSTGUI::VKEY_CONTROL: return VSTGUI::MODIFIER_CONTROL;
    case VSTGUI::VKEY_ALT: return VSTGUI::MODIFIER_ALTERNATE;
    default: return 0;
    }
}
}  // namespace

// Some hosts (Ardour) hand the modifier keys on as keys of their own and send every other key
// with no modifier bits: Ctrl+Z comes as Ctrl, then a bare "z". The editor keeps which of them
// the host said are down and adds them to the keys that follow. The X server is not asked: such a
// host hands keys on from another thread than the one the editor's window is served on.
bool CVelmoraVST2Editor::onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    if (const uint8_t modifier = ModifierOfKey(virtualKey))
        m_hostModifiers |= modifier;
    else if ((modifiers & 0x0F) == 0)
        modifiers = m_hostModifiers.load();
    return OnHostKeyDown(HostKey(character, virtualKey, modifiers));
}

bool CVelmoraVST2Editor::onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    if (const uint8_t modifier = ModifierOfKey(virtualKey))
        m_hostModifiers &= static_cast<uint8_t>(~modifier);
    else if ((modifiers & 0x0F) == 0)
        modifiers = m_hostModifiers.load();
    return OnHostKeyUp(HostKey(character, virtualKey, modifiers));
}

bool CVelmoraVST2Editor::getRect(ERect** rect)
{
    if (!rect)
        return false;
    if (!IsOpen())
    {
        LogLine("VST2 plugin getting editor size", LOG_NORMAL);
        int width = 100, height = 100;
        std::string skinName;
        const bool found = MeasureEditorBeforeOpen(systemWindow, true, width, height, skinName);
        LogText("VST2 plugin current skin: ", LOG_NORMAL);
        LogLine(skinName.c_str(), LOG_NORMAL);
        if (!found)
        {
            width = height = 100;
            const std::string message = "Skin could not be loaded: " + skinName;
            ShowMessageBox(nullptr, GetVst2Identity().productName, message.c_str(), kMessageBoxOk,
                           kMessageBoxIconError);
        }
        m_rect = ERect{0, 0, static_cast<int16_t>(std::min(height, 32767)), static_cast<int16_t>(std::min(width, 32767))};
        char line[96];
        std::snprintf(line, sizeof(line), "VST2 plugin got editor size, width: %d, height: %d", width, height);
        LogLine(line, LOG_NORMAL);
    }
    *rect = &m_rect;
    return true;
}

void CVelmoraVST2Editor::NotifyHostFrameChange(VSTGUI::CFrame* frame)
{
    LogLine("VST2 plugin notify host for frame change", LOG_NORMAL);
    SetFrame(frame);
    m_sdkFrame = frame;
    if (frame)
    {
        const VSTGUI::CRect& size = frame->getViewSize();
        m_rect = ERect{0, 0, static_cast<int16_t>(size.getHeight()), static_cast<int16_t>(size.getWidth())};
    }
}

void CVelmoraVST2Editor::NotifyHostPresetLoad()
{
    LogLine("VST2 plugin notify host for preset load", LOG_NORMAL);
    CVelmoraVst2Effect* vst2 = GetVst2Effect();
    CMidiSynthPlugin* synth = GetSynthInstance();
    if (!vst2 || !synth)
        return;
    char name[256] = {};
    if (CComplexMidiSynthPreset* preset = synth->GetPreset())
        std::snprintf(name, sizeof(name), "%s", preset->GetPresetName());
    vst2->setProgramName(name);
    vst2->updateDisplay();
}

void CVelmoraVST2Editor::NotifyHostAutomationChange()
{
    LogLine("VST2 plugin notify host for automation change", LOG_NORMAL);
}

void CVelmoraVST2Editor::NotifyHostParameterChanged(CParameter* parameter, float value)
{
    if (parameter && parameter->GetHostSlot() >= 0 && GetVst2Effect())
        GetVst2Effect()->setParameterAutomated(parameter->GetHostSlot(), value);
}

void CVelmoraVST2Editor::NotifyHostBeginEdit(CParameter* parameter)
{
    if (parameter && parameter->GetHostSlot() >= 0 && GetVst2Effect())
        GetVst2Effect()->beginEdit(parameter->GetHostSlot());
}

void CVelmoraVST2Editor::NotifyHostEndEdit(CParameter* parameter)
{
    if (parameter && parameter->GetHostSlot() >= 0 && GetVst2Effect())
        GetVst2Effect()->endEdit(parameter->GetHostSlot());
}

void CVelmoraVST2Editor::NotifyHostEditorSizeChange(int width, int height)
{
    LogLine("VST2 plugin notify host editor size change", LOG_NORMAL);
    // A host that reads the rectangle after the size request gets the new size, not the opening one.
    if (IsOpen())
        m_rect = ERect{0, 0, static_cast<int16_t>(std::min(height, 32767)), static_cast<int16_t>(std::min(width, 32767))};
    CVelmoraVst2Effect* vst2 = GetVst2Effect();
    if (!vst2)
        return;
    // Hosts that say they cannot size the plug-in's window are not asked to.
    char sizeWindow[] = "sizeWindow";
    if (vst2->canHostDo(sizeWindow) >= 0)
        vst2->sizeWindow(width, height);
    vst2->updateDisplay();
}

void CVelmoraVST2Editor::SetParameterFromHost(CParameter* parameter, float value, int flag)
{
    if (!parameter)
        return;
    SetControlValueByTag(parameter->GetIdHash(), parameter->NormalizedToScaled(value), flag);
}
