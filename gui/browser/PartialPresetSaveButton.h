// A plain button on a module panel that saves the panel's module as a partial preset file and
// registers a new file with the preset manager, so that the module menus offer it for loading.
#pragma once
#include <string>

#include "gui/framework/BaseControl.h"

class CSkinStyleImpl;

class CPresetButton : public CBaseControl
{
public:
    CPresetButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                  CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* background, const char* caption,
                  CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle, const char* tooltipTitle,
                  const char* tooltipText, const char* name);
    CPresetButton(const CPresetButton& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPresetButton(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    const char* GetExtension() const { return m_extension.c_str(); }
    const char* GetFilterDescription() const { return m_filterDescription.c_str(); }
    const char* GetCaption() const { return m_caption.c_str(); }
    // The save itself, after the press: false when nothing was written.
    bool SaveNodeAsPartialPreset();

private:
    std::string m_extension;
    std::string m_filterDescription;
    std::string m_caption;
    CSkinStyleImpl* m_normalStyle = nullptr;
    CSkinStyleImpl* m_selectedStyle = nullptr;
};

