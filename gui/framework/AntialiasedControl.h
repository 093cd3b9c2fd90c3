// Controls that render their content once, antialiased, into an offscreen bitmap and then only copy
// it; with live modulation switched on they follow the modulated values of their parameters in the
// layer's newest voice and draw an overlay on top of the copy.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/BaseControl.h"
#include "presettree/ModulateableParameter.h"

class CComplexMidiSynthPreset;

// The modulation value table of the voice that the layer started most recently, null when the layer
// has no sounding voice (or the preset belongs to no synth instance): a copy of the values the
// audio thread published, valid until the calling thread's next call.
SourceValueTable FindLatestVoiceTable(CComplexMidiSynthPreset* preset, int layerIndex);
// The engine's "Global Animations Setting": 0 off, 1 static, 2 live modulation.
int GetGlobalAnimationSetting();

class CAntialiasedControl : public CBaseControl
{
public:
    CAntialiasedControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                        CParameter* parameter, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                        const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                        int inset, bool hiRes);
    CAntialiasedControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                        CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                        const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi,
                        int inset, bool hiRes);
    // The copy renders its own offscreen.
    CAntialiasedControl(const CAntialiasedControl& other);
    ~CAntialiasedControl() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CAntialiasedControl(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void setValue(float value) override;
    void onMessage(VSTGUI::UTF8StringPtr message) override;
    bool UpdateOnIdle() override;
    void SetText(const char* text) override;
    void Init() override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;

    virtual void ReadModulatedValues();
    // Renders the content into the offscreen; the base clears it.
    virtual void DrawGraph(VSTGUI::CDrawContext* context);
    // Drawn over the copied bitmap while live modulation is shown.
    virtual void DrawOverlay(VSTGUI::CDrawContext*) {}

    void SetDirty() { m_dirty = true; }
    bool IsDirty() const { return m_dirty; }
    bool IsHiRes() const { return m_hiRes; }
    const VSTGUI::CRect& GetOffscreenRect() const { return m_offscreenRect; }
    VSTGUI::COffscreenContext* GetOffscreenContext() const { return m_offscreen.get(); }
    bool WasVoiceFound() const { return m_voiceFound; }
    // Modulated value of a parameter index (its own value when it has none to read).
    float GetModulatedValue(int index) const;

protected:
    // The per-parameter value of an index (the control's value for a single parameter).
    float EntryValue(int index) const;
    void DropOffscreen();
    // Finds the modulateable parameter of every index; null for missing or plain ones.
    void CollectModulateable(std::vector<CModulateableParameter*>& out) const;
    // Reads each modulateable index over the voice table (others keep their own value) into out;
    // true when a voice was found.
    bool ReadValues(const std::vector<CModulateableParameter*>& parameters, std::vector<float>& out) const;

    int32_t m_renderScale = 1;
    bool m_dirty = true;
    bool m_hiRes = false;
    VSTGUI::CRect m_offscreenRect;
    VSTGUI::CBitmap* m_offscreenBitmap = nullptr;
    VSTGUI::SharedPointer<VSTGUI::COffscreenContext> m_offscreen;
    std::vector<CModulateableParameter*> m_modulateable;
    std::vector<float> m_modulatedValues;
    std::vector<float> m_previousModulated;
    bool m_voiceFound = false;
};
