// Ties the editor root to a VST2 host: the effect's editor through the interface's editor
// opcodes, and the editor root's host hooks turned into the host calls they stand for.
#pragma once
#include <atomic>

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

    ERect m_rect{0, 0, 100, 100};
    VSTGUI::CFrame* m_sdkFrame = nullptr;
    bool m_inIdle = false;
    // The modifier keys the host handed on as keys and has not released (interface bits). Ardour
    // hands keys on from its toolkit's thread and opens, idles and closes from another.
    std::atomic<uint8_t> m_hostModifiers {0};
};
