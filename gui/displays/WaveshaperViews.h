// The waveshaper module's views and editor: the built-in transfer curves with their grid and the
// live input band, the point editor of the user curve (up to 32 shaped segments), and the editor
// that centres the drive for the user curve and converts the curve between its half and full forms.
#pragma once
#include "gui/displays/SegmentCurveDisplay.h"
#include "gui/displays/DisplayNode.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/CurveSegments.h"
#include "gui/framework/DisplayBase.h"

#include <new>
#include <vector>

class CWaveshaperView : public CAntialiasedControl
{
public:
    CWaveshaperView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, CMyImageList* background,
                    const VSTGUI::CColor* lineColor, const VSTGUI::CColor* lineColor2, const VSTGUI::CColor* backColor,
                    const VSTGUI::CColor* frameColor, const VSTGUI::CColor* segmentColor,
                    const VSTGUI::CColor* modulatorColor, float lineWidth, float cornerRadius, int inset,
                    const char* tooltipTitle, const char* tooltipText, const char* name);
    CWaveshaperView(const CWaveshaperView& other) = default;
    ~CWaveshaperView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CWaveshaperView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;

    // The column pairs of the last drawing (minimum, maximum per column) and their count.
    const std::vector<float>& GetOutput() const { return m_output; }
    int GetColumns() const { return m_columns; }
    float GetShownMinimum() const { return m_liveMinimum; }
    float GetShownMaximum() const { return m_liveMaximum; }

private:
    // Shapes the ramp with six values (type, drive, bias, symmetry, amount, volume) into columns.
    void Shape(const float* values, int columns);

    const VSTGUI::CColor* m_lineColor = nullptr;
    const VSTGUI::CColor* m_lineColor2 = nullptr;
    const VSTGUI::CColor* m_backColor = nullptr;
    const VSTGUI::CColor* m_frameColor = nullptr;
    const VSTGUI::CColor* m_segmentColor = nullptr;
    const VSTGUI::CColor* m_modulatorColor = nullptr;
    std::vector<float> m_ramp;
    std::vector<float> m_output;
    int m_columns = 0;
    float m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    float m_liveMinimum = 0.0f, m_liveMaximum = 0.0f;
    float m_lineWidth = 2.0f, m_cornerRadius = 4.0f;
    CDisplayNodeHold m_hold;
};

class CWaveshaperCurveView : public CSegmentCurveDisplay
{
public:
    CWaveshaperCurveView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                         CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                         const VSTGUI::CColor* modulator, const SDisplayColors& colors,
                         const ISkinMacro* textHeight, const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                         const ISkinMacro* pointSize, const ISkinMacro* cornerRadius, int inset, bool hiRes,
                         const char* tooltipTitle, const char* tooltipText);
    CWaveshaperCurveView(const CWaveshaperCurveView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CWaveshaperCurveView(*this); }
    bool UpdateOnIdle() override { return true; }
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    bool DeletePoint(int32_t, const VSTGUI::CPoint&) override { return false; }
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;

    bool IsFullCurve() const { return EntryValue(0) > 0.0f; }

private:
    const VSTGUI::CColor* m_modulator = nullptr;
};

// The editor of a waveshaper node (chunk type 28).
class CWaveshaperEditor : public CBaseEditor
{
public:
    explicit CWaveshaperEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node) {}

    void valueChanged(VSTGUI::CControl* control) override;
    bool ValidateValue(int index, float& value) override;

    // The curve conversions on the node's parameters, inside the pending edit when there is one.
    void ConvertToFullCurve();
    void ConvertToHalfCurve();
};

void RegisterWaveshaperEditor();
