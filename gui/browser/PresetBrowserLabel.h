// The label of one preset-browser filter (categories, styles, attributes or authors): it shows
// the filter's text, "(All)" when none; the wheel and the up and down keys step through the
// filter's values, and a click shows the filter's page of the browser.
#pragma once
#include <string>
#include <vector>

#include "gui/controls/Labels.h"
#include "gui/framework/ViewPointer.h"

class CMultiView;

class CPresetBrowserLabelView : public CLabelView
{
public:
    CPresetBrowserLabelView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image,
                            CParameter* parameter, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                            CSkinStyleImpl* textStyle, int32_t horizontalAlignment, CMultiView* pageView);
    CPresetBrowserLabelView(const CPresetBrowserLabelView& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPresetBrowserLabelView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void SetText(const char* text) override;
    void GetValueText(char* out, int max) const override;

    void ReloadValues();
    void SelectFilterPage();
    const std::vector<std::string>& GetValues() const { return m_values; }

private:
    void Step(float step);

    std::vector<std::string> m_values;
    TViewPointer<CMultiView> m_pageView;
};
