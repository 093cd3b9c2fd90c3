// The AAX plug-in's GUI object: the editor root over the instance of its effect-parameters
// object, opened as an X11 child of the host's view container, idled from the host's timer
// wake-ups, with the editor's host hooks turned into the slots' AAX parameter calls and the
// host's parameter updates fed back into the controls.
#pragma once
#include <memory>

#include "platform/aax/AaxEffect.h"
#include "platform/vstgui/CFrame.h"

class CVelmora3Editor;
class Velmora_Parameters;

class CVelmora3AAXEditor : public AAX_CEffectGUI
{
public:
    CVelmora3AAXEditor();
    ~CVelmora3AAXEditor() override;

    // The description's creation procedure.
    static AAX_IEffectGUI* Create();

    AAX_Result TimerWakeup() override;
    AAX_Result ParameterUpdated(AAX_CParamID id) override;
    AAX_Result GetViewSize(AAX_Point* size) const override;

    // The toolkit editor's open: binds the instance on the first call only, then opens the window.
    bool open(void* parent);
    void close();

    CVelmora3Editor* GetEditorRoot() const;
    VSTGUI::CFrame* GetSdkFrame() const { return m_sdkFrame; }
    int GetBindCount() const { return m_bindCount; }
    // The kind of window and the monitor the editor root will open with (tests).
    void SetPlatformType(VSTGUI::PlatformType type, double scale);
    void SetMonitorSize(int width, int height);

    class CRoot;

protected:
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    friend class CRoot;
    Velmora_Parameters* GetVelmoraParameters() const;

    std::unique_ptr<CRoot> m_root;
    VSTGUI::CFrame* m_sdkFrame = nullptr;
    int m_bindCount = 0;
    bool m_inTimer = false;
    bool m_platformChosen = false;
    VSTGUI::PlatformType m_platformType = VSTGUI::PlatformType::kDefaultNative;
    double m_platformScale = 1.0;
    int m_monitorWidth = 0, m_monitorHeight = 0;
};
