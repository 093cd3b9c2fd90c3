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

namespace
{
// What the host's thread may know of the editor, published by the thread that idles it.
enum : uint8_t
{
    kKeysOpen = 1 << 0,
    kKeysTextEntry = 1 << 1,
    kKeysFocusView = 1 << 2,
    kKeysModalView = 1 << 3,
    kKeysPlaying = 1 << 4,
};
constexpr uint32_t kModifierBits = 0xFF;
constexpr uint32_t kHandedKey = 0x100;
// How long the X server must say a remembered modifier is up, with no key from the host meanwhile,
// before the editor forgets it: a host busy elsewhere may still be handing on the keys that came
// while it was down.
constexpr std::chrono::milliseconds kReleaseGrace {300};
}  // namespace

bool CVelmoraVST2Editor::open(void* parent)
{
    LogLine("VST2 plugin editor open", LOG_NORMAL);
    systemWindow = parent;
    {
        // Keys handed on after an earlier window closed are not this one's.
        std::lock_guard<std::mutex> lock(m_keyLock);
        m_keyQueueCount = 0;
    }
    const bool opened = OpenEditorWindow(parent);
    PublishKeyState();
    return opened;
}

void CVelmoraVST2Editor::close()
{
    LogLine("VST2 plugin editor close", LOG_NORMAL);
    // Keys handed on from now are not the window's; those handed on before still reach it.
    m_keyState.store(0);
    HandleQueuedKeys();
    CloseEditorWindow();
    systemWindow = nullptr;
    m_hostModifiers.store(0);
    m_releasedBits = 0;
}

void CVelmoraVST2Editor::idle()
{
    if (m_inIdle)
        return;
    m_inIdle = true;
    m_idleThread.store(std::this_thread::get_id());
    HandleQueuedKeys();
    // VST2 hosts have no run loop to lend: each idle call serves the toolkit's own once, without
    // waiting (the window's events, its drawing and the frame timer), so a host that idles rarely
    // gets a slower editor and never a stalled one.
    if (IsOpen())
        VSTGUI::CRunLoop::instance().serveOnce();
    Idle();
    if (VSTGUI::CFrame* frame = GetFrame())
        frame->idle();
    ForgetReleasedModifiers();
    PublishKeyState();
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

// The editor's own keyboard commands, as the frame takes them outside a text entry.
bool IsCommandKey(const VSTGUI::VstKeyCode& key)
{
    const uint8_t mods = key.modifier & (VSTGUI::MODIFIER_CONTROL | VSTGUI::MODIFIER_ALTERNATE | VSTGUI::MODIFIER_SHIFT);
    if (!(mods & VSTGUI::MODIFIER_CONTROL) || (mods & VSTGUI::MODIFIER_ALTERNATE) || key.virt != 0)
        return false;
    const bool shift = (mods & VSTGUI::MODIFIER_SHIFT) != 0;
    switch (key.character)
    {
    case 'z': case 'Z': return true;
    case 'y': case 'Y': return !shift;
    default: return false;
    }
}

bool IsArrow(uint8_t virt)
{
    return virt >= VSTGUI::VKEY_LEFT && virt <= VSTGUI::VKEY_DOWN;
}
}  // namespace

// Some hosts (Ardour) hand the modifier keys on as keys of their own and send every other key
// with no modifier bits: Ctrl+Z comes as Ctrl, then a bare "z". The editor keeps which of them
// the host said are down and adds them to the keys that follow.
bool CVelmoraVST2Editor::onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    return TakeHostKey(character, virtualKey, modifiers, true);
}

bool CVelmoraVST2Editor::onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers)
{
    return TakeHostKey(character, virtualKey, modifiers, false);
}

// Such a host also hands keys on from another thread than the one that idles the editor: its keys
// wait for that thread, which alone touches the views, and the host is answered at once.
bool CVelmoraVST2Editor::TakeHostKey(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers, bool down)
{
    const uint8_t modifier = ModifierOfKey(virtualKey);
    uint32_t held = m_hostModifiers.load();
    uint32_t next = 0;
    do
    {
        next = ((held + kHandedKey) & ~kModifierBits) | (held & kModifierBits);
        if (modifier)
            next = down ? next | modifier : next & ~uint32_t(modifier);
    } while (!m_hostModifiers.compare_exchange_weak(held, next));
    if (!modifier && (modifiers & 0x0F) == 0)
        modifiers = static_cast<VstInt32>(next & kModifierBits);
    const SHostKey key {HostKey(character, virtualKey, modifiers), down};
    if (m_idleThread.load() == std::this_thread::get_id())
    {
        HandleQueuedKeys();
        const bool used = down ? OnHostKeyDown(key.key) : OnHostKeyUp(key.key);
        PublishKeyState();
        return used;
    }
    if (!(m_keyState.load() & kKeysOpen))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (m_keyQueueCount == kKeyQueueCapacity)
            return false;
        m_keyQueue[m_keyQueueCount++] = key;
    }
    return WillUseKey(key.key, down);
}

void CVelmoraVST2Editor::HandleQueuedKeys()
{
    SHostKey keys[kKeyQueueCapacity];
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        count = m_keyQueueCount;
        std::copy(m_keyQueue, m_keyQueue + count, keys);
        m_keyQueueCount = 0;
    }
    for (int i = 0; i < count; ++i)
    {
        if (keys[i].down)
            OnHostKeyDown(keys[i].key);
        else
            OnHostKeyUp(keys[i].key);
    }
}

// The frame's routing of a key, as far as the published state tells it: a text entry takes
// editing keys and plain characters, the commands hold elsewhere, the computer keyboard plays its
// notes and steps its octave while no view has the focus, and a focused view or dialog takes the
// arrows (a dialog also Return, Enter and Escape).
bool CVelmoraVST2Editor::WillUseKey(const VSTGUI::VstKeyCode& key, bool down) const
{
    using namespace VSTGUI;
    const uint8_t state = m_keyState.load();
    if (!(state & kKeysOpen))
        return false;
    const bool control = (key.modifier & (MODIFIER_CONTROL | MODIFIER_COMMAND)) != 0;
    const bool focused = (state & (kKeysFocusView | kKeysTextEntry)) != 0;
    const bool note = key.character >= 32 && key.character <= 126 && CVelmora3Editor::KeyNote(key.character) != 0;
    if (!down)
        return !focused && (state & kKeysPlaying) && note;
    if (state & kKeysTextEntry)
    {
        switch (key.virt)
        {
        case VKEY_BACK: case VKEY_DELETE: case VKEY_LEFT: case VKEY_RIGHT: case VKEY_HOME: case VKEY_END:
        case VKEY_RETURN: case VKEY_ENTER: case VKEY_ESCAPE: case VKEY_TAB:
            return true;
        default:
            break;
        }
        if (control)
            return key.character == 'a' || key.character == 'A';
        return key.character != 0;
    }
    if (IsCommandKey(key))
        return true;
    if (!focused)
    {
        if (key.virt == VKEY_LEFT || key.virt == VKEY_RIGHT)
            return true;
        if ((state & kKeysPlaying) && note)
            return true;
    }
    if ((state & (kKeysFocusView | kKeysModalView)) && IsArrow(key.virt))
        return true;
    return (state & kKeysModalView) &&
           (key.virt == VKEY_RETURN || key.virt == VKEY_ENTER || key.virt == VKEY_ESCAPE);
}

void CVelmoraVST2Editor::PublishKeyState()
{
    uint8_t state = 0;
    VSTGUI::CFrame* frame = GetFrame();
    if (frame && frame->getPlatformFrame())
    {
        state |= kKeysOpen;
        if (frame->getActiveTextEdit())
            state |= kKeysTextEntry;
        if (frame->getFocusView())
            state |= kKeysFocusView;
        if (frame->getModalView())
            state |= kKeysModalView;
        if (IsKeyboardPlaying())
            state |= kKeysPlaying;
    }
    m_keyState.store(state);
}

// A modifier the host said is down and never said came up (it lost the focus first) would turn
// every later plain key into a command. The X server knows the keyboard: once it has said for a
// while that such a key is up, and the host handed nothing on meanwhile, the editor forgets it.
void CVelmoraVST2Editor::ForgetReleasedModifiers()
{
    const uint32_t held = m_hostModifiers.load();
    VSTGUI::CFrame* frame = GetFrame();
    if ((held & kModifierBits) == 0 || !frame || !frame->getPlatformFrame())
    {
        m_releasedBits = 0;
        return;
    }
    const int32_t pressed = frame->getCurrentMouseButtons().getModifierState();
    uint8_t down = 0;
    if (pressed & VSTGUI::kShift)
        down |= VSTGUI::MODIFIER_SHIFT;
    if (pressed & VSTGUI::kControl)
        down |= VSTGUI::MODIFIER_CONTROL;
    if (pressed & VSTGUI::kAlt)
        down |= VSTGUI::MODIFIER_ALTERNATE;
    const uint8_t up = static_cast<uint8_t>(held & kModifierBits & ~uint32_t(down));
    const auto now = std::chrono::steady_clock::now();
    if (up == 0 || up != m_releasedBits || held != m_releaseMark)
    {
        m_releasedBits = up;
        m_releaseMark = held;
        m_releaseSince = now;
        return;
    }
    if (now - m_releaseSince < kReleaseGrace)
        return;
    // Only when the host changed nothing since the last look.
    uint32_t expected = held;
    m_hostModifiers.compare_exchange_strong(expected, held & ~uint32_t(up));
    m_releasedBits = 0;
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
