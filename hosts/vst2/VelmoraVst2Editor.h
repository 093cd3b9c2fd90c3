// Ties the editor root to a VST2 host: the effect's editor through the interface's editor
// opcodes, and the editor root's host hooks turned into the host calls they stand for.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gui/root/Velmora3Editor.h"
#include "platform/vst2/AudioEffect.h"

class CVelmoraVst2Effect;

class CVelmoraVST2Editor : public AEffEditor, public CVelmora3Editor
{
public:
    // Registers itself as the effect's editor.
    CVelmoraVST2Editor(CVelmoraVst2Effect* effect, CMidiSynthPlugin* synth);
    ~CVelmoraVST2Editor() override;

    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    void idle() override;
    bool onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;

    void NotifyHostParameterChanged(CParameter* parameter, float value) override;
    void NotifyHostBeginEdit(CParameter* parameter) override;
    void NotifyHostEndEdit(CParameter* parameter) override;
    void NotifyHostEditorSizeChange(int width, int height) override;
    void NotifyHostPresetLoad() override;
    void NotifyHostFrameChange(VSTGUI::CFrame* frame) override;
    void NotifyHostAutomationChange() override;
    void SetParameterFromHost(CParameter* parameter, float value, int flag) override;

    const ERect& GetRectangle() const { return m_rect; }

private:
    CVelmoraVst2Effect* GetVst2Effect() const;
    struct SHostKey
    {
        VSTGUI::VstKeyCode key;
        bool down = true;
    };
    // A key the host handed on: handled at once on the thread that idles the editor, else queued
    // for its next idle and answered from what that thread last published.
    bool TakeHostKey(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers, bool down);
    void HandleQueuedKeys();
    // Whether a key will be used, from the published editor state alone (any thread).
    bool WillUseKey(const VSTGUI::VstKeyCode& key, bool down) const;
    void PublishKeyState();
    void ForgetReleasedModifiers();

    ERect m_rect{0, 0, 100, 100};
    VSTGUI::CFrame* m_sdkFrame = nullptr;
    bool m_inIdle = false;
    // The modifier keys the host handed on as keys and has not released (interface bits, the low
    // byte), and above them a count of the keys it handed on. Ardour hands keys on from its
    // toolkit's thread and opens, idles and closes from another.
    std::atomic<uint32_t> m_hostModifiers {0};
    // The idle thread's watch on a remembered modifier that the X server says is up: the host lost
    // the focus before the key came up, or has not handed the release on yet.
    uint32_t m_releaseMark = 0;
    uint8_t m_releasedBits = 0;
    std::chrono::steady_clock::time_point m_releaseSince;
    // The thread that idles the editor, and the editor's state as that thread last saw
    // it, for answers on other threads.
    std::atomic<std::thread::id> m_idleThread {};
    std::atomic<uint8_t> m_keyState {0};
    // Keys waiting for the idle thread; the lock is held only to put one in or take them out.
    static constexpr int kKeyQueueCapacity = 256;
    std::mutex m_keyLock;
    SHostKey m_keyQueue[kKeyQueueCapacity];
    int m_keyQueueCount = 0;
};