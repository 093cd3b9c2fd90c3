// The additive oscillator's display: one fundamental cycle of its eight components summed, drawn
// by the oscillator's own cycle renderers, under eight level bars that the user sets by clicking
// and dragging vertically.
#pragma once
#include "gui/framework/AntialiasedControl.h"

#include <new>
#include <vector>

class CAdditiveOscView : public CAntialiasedControl
{
public:
    static constexpr int kComponents = 8;
    static constexpr int kCycle = 2048;
    // Entry groups of eight in the bound list: waveform, type, shape selector, level, phase,
    // tone, harmonic, then (when bound) the shape amount.
    enum EGroup
    {
        kWaveform = 0, kType = 8, kShape = 16, kLevel = 24, kPhase = 32, kTone = 40, kHarmonic = 48, kAmount = 56
    };

    CAdditiveOscView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                     CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes,
                     const VSTGUI::CColor* backColor, const VSTGUI::CColor* frameColor,
                     const VSTGUI::CColor* lineColor, const VSTGUI::CColor* lineColor2,
                     const VSTGUI::CColor* barFillColor, const VSTGUI::CColor* barFrameColor,
                     const VSTGUI::CColor* modulatorColor, float lineWidth, float cornerRadius, int inset);
    CAdditiveOscView(const CAdditiveOscView& other) = default;

    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CAdditiveOscView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    bool UpdateOnIdle() override { return false; }

    // One cycle of the summed components into the render buffer, and its minimum/maximum pair per
    // graph column into the display buffer.
    void RenderPreview();
    const std::vector<float>& GetCycle() const { return m_render; }
    const std::vector<float>& GetColumns() const { return m_display; }
    int GetColumnCount() const { return m_columns; }
    // Bars and graph in offscreen coordinates.
    const VSTGUI::CRect& GetBarRect(int i) const { return m_bars[i]; }
    const VSTGUI::CRect& GetGraphRect() const { return m_graph; }
    int GetSelectedBar() const { return m_selectedBar; }

private:
    VSTGUI::CPoint ToContent(const VSTGUI::CPoint& where) const;
    void LayOut();
    float Value(int group, int component) const;

    const VSTGUI::CColor* m_backColor = nullptr;
    const VSTGUI::CColor* m_frameColor = nullptr;
    const VSTGUI::CColor* m_lineColor = nullptr;
    const VSTGUI::CColor* m_lineColor2 = nullptr;
    const VSTGUI::CColor* m_barFillColor = nullptr;
    const VSTGUI::CColor* m_barFrameColor = nullptr;
    const VSTGUI::CColor* m_modulatorColor = nullptr;
    VSTGUI::CPoint m_downPosition;
    int m_selectedBar = -1;
    int m_selectedIndex = -1;
    float m_dragFactor = 0.0f;
    float m_startLevel = 0.0f;
    float m_lineWidth = 2.0f, m_cornerRadius = 4.0f;
    bool m_pressed = false;
    VSTGUI::CRect m_graph;
    std::vector<float> m_render = std::vector<float>(kCycle, 0.0f);
    std::vector<float> m_display;
    int m_columns = 0;
    VSTGUI::CRect m_bars[kComponents];
};
