// The XY pad, whose point sets two parameters (x from the left, y from the bottom) and shows their
// live modulated position, and the volume meter, one frame of a strip for a linear level mapped
// from -60 dB to +12 dB.
#pragma once
#include "gui/framework/BaseControl.h"

#include <cstdint>

class CModulateableParameter;
struct SSkinColor;
struct SSkinMacro;

// The defaulted copy duplicates the colour, macro and modulateable parameter pointers, not what
// they point to, and no destructor here frees them. Those objects must therefore outlive the view
// and its copies.
class CXYView : public CBaseControl
{
public:
    CXYView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* x, CParameter* y,
            CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSkinColor* backColor,
            const SSkinColor* frameColor, const SSkinColor* axisColor, const SSkinColor* gridColor,
            const SSkinColor* pointBackColor, const SSkinColor* pointFrameColor, const SSkinColor* modulatorColor,
            bool startIdle, bool showAxis, SSkinMacro* pointSize, SSkinMacro* lineWidth, SSkinMacro* axisLineWidth,
            SSkinMacro* cornerRadius, int margin, const char* tooltipTitle, const char* tooltipText,
            const char* name);
    CXYView(const CXYView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CXYView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool UpdateOnIdle() override;
    void Init() override;
    // The plot is derived from the content rectangle, so it has to follow each change, or the
    // point would drift away from the pointer.
    void OnContentRectChanged(const VSTGUI::CRect&) override { ComputePlot(); }
    virtual void ReadModulatedValues();

    const VSTGUI::CRect& GetPlotRect() const { return m_plot; }
    bool IsDragging() const { return m_dragging; }
    float GetShownModulated(int i) const { return m_shown[i]; }

private:
    void ComputePlot();
    float ValueOf(int index) const;
    void SetAxis(int index, float value);

    const SSkinColor* m_backColor;
    const SSkinColor* m_frameColor;
    const SSkinColor* m_axisColor;
    const SSkinColor* m_gridColor;
    const SSkinColor* m_pointBackColor;
    const SSkinColor* m_pointFrameColor;
    const SSkinColor* m_modulatorColor;
    SSkinMacro* m_lineWidth;
    SSkinMacro* m_axisLineWidth;
    SSkinMacro* m_cornerRadius;
    SSkinMacro* m_pointSize;
    bool m_showAxis = false;
    bool m_startIdle = false;
    // The content rectangle less the line width; it is the 0 to 1 range of both axes.
    VSTGUI::CRect m_plot;
    bool m_dragging = false;
    // Filled by Init; an entry stays null when its parameter cannot be modulated.
    CModulateableParameter* m_modulateable[2] = {};
    float m_modulated[2] = {};
    // The values last accepted for drawing. UpdateOnIdle compares them with m_modulated to decide
    // on a repaint, and draw reads these.
    float m_shown[2] = {};
    // True when the last reading found a voice table, whether or not either axis is modulateable.
    bool m_hasModulation = false;
    // The animation setting seen by the last idle pass. It starts at -1 so that the first pass
    // differs from an ordinary setting and repaints.
    int32_t m_setting = -1;
};

// Keeps the frame number as its drawing state, so level changes too small to reach another frame
// cost no repaint.
class CVolumeMeterView : public CBaseControl
{
public:
    CVolumeMeterView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                     const VSTGUI::CColor& backColor, const VSTGUI::CColor& startColor, const VSTGUI::CColor& endColor,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* tooltipTitle,
                     const char* tooltipText, const char* name);
    CVolumeMeterView(const CVolumeMeterView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CVolumeMeterView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    // Takes a linear level, not decibels, and limits it to 0.001 to 4.
    void setValue(float value) override;
    int32_t GetFrameIndex() const { return m_frame; }

private:
    int32_t m_frame = 0;
    VSTGUI::CColor m_backColor, m_startColor, m_endColor;
};
