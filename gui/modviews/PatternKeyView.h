// The key range strip of the master sequencer: a thin keyboard of the 128 MIDI keys with the low
// and high key of a range shown as a band; its two edges are dragged, a click on a key sets both.
#pragma once
#include "gui/framework/AntialiasedControl.h"

#include <new>

class CSkinStyle;

// Colour values; transparent when absent. The pattern colour is kept only.
struct SPatternKeyColours
{
    VSTGUI::CColor blackKey {0, 0, 0, 0}, whiteKey {0, 0, 0, 0}, highlight {0, 0, 0, 0}, pattern {0, 0, 0, 0};
};

class CPatternKeyView : public CAntialiasedControl
{
public:
    CPatternKeyView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                    CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                    const SPatternKeyColours& colours, bool hiRes, const char* tooltipTitle, const char* tooltipText,
                    const CSkinStyle* textStyle, int noteWidth, int startNote);
    CPatternKeyView(const CPatternKeyView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CPatternKeyView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool UpdateOnIdle() override { return false; }
    void DrawGraph(VSTGUI::CDrawContext* context) override;

    int GetLowKey() const { return Key(0); }
    int GetHighKey() const { return Key(1); }
    int GetActiveEdge() const { return m_activeEdge; }
    float GetLowEdgeX() const { return m_lowX; }
    float GetHighEdgeX() const { return m_highX; }

private:
    int Key(int index) const;
    int KeyAt(float x) const;
    float ControlValue(int index, int key) const;
    void SetKey(int index, int key);

    const CSkinStyle* m_textStyle = nullptr;
    int m_noteWidth = 12, m_startNote = 0;
    int m_activeEdge = -1;
    bool m_dragging = false;
    float m_lowX = 0, m_highX = 0;
    uint32_t m_pressTime = 0;
    VSTGUI::CPoint m_pressPoint;
    SPatternKeyColours m_colours;
};
