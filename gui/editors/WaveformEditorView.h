// The large view of the waveform editor dialog: the cycle being edited, drawn freehand, painted
// cell by cell with a brush wave, or, for a cycle held as a line, edited by its handles (segment
// ends, curvature, control heights). It owns no waveform: every change goes through the dialog,
// which records it in its open command and rebuilds the oscillator's tables. Dropped waveform
// files, short mono audio files and folders are taken as well.
#pragma once
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <vector>

class CSkinStyleImpl;
class CWaveformEditorDialogEditor;
struct SElementRecord;

// The brush waves of grid painting, 2048 values each: 0 noise in -0.5..0.5 (drawn afresh at every
// call from the seedable generator, seeded with the time in seconds), then top, middle, bottom,
// rising and falling ramps, half sine and triangle in 0..1. Numbers past the list give the last.
const float* GetBrushTable(int index);
int GetBrushTableCount();

struct SWaveformEditorLook
{
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* textStyle = nullptr;
    float lineWidth = 2.0f;
    float pointLineWidth = 2.0f;
    float pointRadius = 4.0f;
    VSTGUI::CColor line {230, 190, 80, 255};
    VSTGUI::CColor line2 {90, 70, 30, 160};
    VSTGUI::CColor grid {255, 255, 255, 40};
    VSTGUI::CColor pointBack {40, 40, 44, 255};
    VSTGUI::CColor pointFrame {230, 190, 80, 255};
};

class CWaveformEditorView : public CBaseControl
{
public:
    enum EPosition : int
    {
        kView = 0,
        kShapeType,
        kQuantizeX,
        kQuantizeY,
        kBrush,
        kTie,
    };
    struct SHandle
    {
        VSTGUI::CRect rect;
        int segment = 0;
        int kind = 0;  // 0 start, 1 end, 2 curvature, 3 first and 4 second control height
    };

    CWaveformEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, const SWaveformEditorLook& look,
                        const char* tooltipTitle, const char* tooltipText, const char* name);
    CWaveformEditorView(const CWaveformEditorView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWaveformEditorView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void Refresh() override;

    // Recomputes the display buffer and the handles when stale.
    void UpdateCurve();
    // Takes one dropped path as the drop does; false when nothing changed.
    bool DropPath(const char* path);

    CWaveformEditorDialogEditor* GetDialog() const;
    VSTGUI::CRect GetInnerRect() const;
    const std::vector<SHandle>& GetHandles() const { return m_handles; }
    const std::vector<float>& GetDisplay() const { return m_display; }
    int GetHoveredHandle() const { return m_hovered; }
    int GetHoveredColumn() const { return m_cellColumn; }
    int GetHoveredRow() const { return m_cellRow; }
    bool IsGridOn() const;
    int Columns() const;
    int Rows() const;
    // Sample position (0..2048) and value (-1..1) of a view point, not clamped.
    double XToSample(double x) const;
    double YToValue(double y) const;
    double SampleToX(double sample) const;
    double ValueToY(double value) const;

private:
    bool IsLine() const;
    void UpdateHover(const VSTGUI::CPoint& where);
    void PaintCell(const VSTGUI::CPoint& where, bool paint);
    void DrawSegment(const VSTGUI::CPoint& from, const VSTGUI::CPoint& to);
    void DragHandle(const VSTGUI::CPoint& where);
    float Position(int index) const;

    SWaveformEditorLook m_look;
    std::vector<float> m_display;
    std::vector<SHandle> m_handles;
    bool m_stale = true;
    int m_hovered = -1;
    int m_hoveredPoint = -1;
    bool m_mouseOver = false;
    bool m_pressed = false;
    bool m_tie = false;
    bool m_editing = false;
    VSTGUI::CPoint m_pressPoint;
    VSTGUI::CPoint m_previous;
    int m_pressCurve = 0;
    int m_cellColumn = -1;
    int m_cellRow = -1;
    VSTGUI::CRect m_cellRect;
    uint32_t m_lastDraw = 0;
    bool m_drawn = false;
};

VSTGUI::CView* BuildWaveformEditorView(const SElementRecord& record);
