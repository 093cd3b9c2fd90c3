// The editor root of one synth instance. Until the editor's views exist it never opens: no
// frame is built, so it reports itself closed and its idle and save work have nothing to do.
#pragma once
#include <cstdint>

#include "gui/framework/MasterEditor.h"

class CMidiSynthPlugin;

class CVelmora3Editor : public CMasterEditor
{
public:
    explicit CVelmora3Editor(CMidiSynthPlugin* synth) : m_synth(synth) {}
    ~CVelmora3Editor() override = default;

    // Builds the frame in the parent window; false when it cannot (always, for now).
    bool OpenEditorWindow(void* parent);
    void CloseEditorWindow();
    bool IsOpen() const { return m_frame != nullptr; }
    void Idle();
    // Copies the editor's pending preset texts into the preset before a save.
    void OnBeforePresetSaved();
    void CheckForUpdates();
    // Every control bound to the tag shows the value.
    void SetControlValueByTag(uint32_t tag, float value, int flag);

    CMidiSynthPlugin* GetSynthInstance() const { return m_synth; }
    VSTGUI::CFrame* GetFrame() const { return m_frame; }

protected:
    void SetFrame(VSTGUI::CFrame* frame) { m_frame = frame; }

private:
    CMidiSynthPlugin* m_synth;
    VSTGUI::CFrame* m_frame = nullptr;
};
