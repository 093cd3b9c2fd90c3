// The effects' small transfer displays: the lo-fi staircase over a ramp, the compressor's static
// curve in dB, the drive curve node's four shaped segments with their level and shape handles, and
// the vocoder's sixteen band levels painted with the mouse.
#pragma once
#include "gui/framework/DisplayBase.h"

#include <new>
#include <vector>

// The lo-fi's quantisation steps per unit and hold length in samples for its "bd" and "sh" values
// (0..1), read from the effect's own tables.
float LoFiLevels(float bits);
float LoFiHold(float sampleHold);
// The lo-fi picture's column values: a ramp of rampCount points from -1, held and quantised as the
// effect does, mixed by amount; count columns.
void ComputeLoFiColumns(const float* ramp, int count, float levels, float hold, float amount, float* out);
// The compressor's 1281 output levels in dB for inputs -42..12 dB, knee already smoothed.
void ComputeCompressionTable(float knee, float threshold, float ratio, float* table1281);

class CLoFiView : public CAntialiasedControl
{
public:
    CLoFiView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
              CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, CMyImageList* background, int inset,
              const VSTGUI::CColor& lineColor, const VSTGUI::CColor& lineColor2, const VSTGUI::CColor& backColor,
              const VSTGUI::CColor& frameColor, const char* tooltipTitle, const char* tooltipText, const char* name);
    CLoFiView(const CLoFiView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CLoFiView(*this); }
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    bool UpdateOnIdle() override { return false; }

    // The columns of the last drawing.
    const std::vector<float>& GetColumns() const { return m_columns; }

private:
    void FillRamp();

    std::vector<float> m_ramp;
    std::vector<float> m_columns;
    VSTGUI::CColor m_lineColor, m_lineColor2, m_backColor, m_frameColor;
};

class CCompressionView : public CAntialiasedControl
{
public:
    CCompressionView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                     const VSTGUI::CColor* lineColor, const VSTGUI::CColor* lineColor2, const VSTGUI::CColor* backColor,
                     const VSTGUI::CColor* frameColor, const VSTGUI::CColor* segmentColor,
                     const VSTGUI::CColor* axisColor, bool hiRes, CParameter** parameters, int count,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, int inset, const char* tooltipTitle,
                     const char* tooltipText, const char* name);
    CCompressionView(const CCompressionView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CCompressionView(*this); }
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    bool UpdateOnIdle() override { return false; }

    const std::vector<float>& GetTable() const { return m_table; }
    const std::vector<float>& GetColumns() const { return m_columns; }

private:
    int m_lowDb = -42, m_highDb = 12;
    std::vector<float> m_table = std::vector<float>(1281);
    std::vector<float> m_columns;
    const VSTGUI::CColor* m_lineColor = nullptr;
    const VSTGUI::CColor* m_lineColor2 = nullptr;
    const VSTGUI::CColor* m_backColor = nullptr;
    const VSTGUI::CColor* m_frameColor = nullptr;
    const VSTGUI::CColor* m_segmentColor = nullptr;
    const VSTGUI::CColor* m_axisColor = nullptr;
};

// The drive curve: a lead-in at the initial level, four quarter segments and a lead-out.
class CDriveCurveView : public CBaseDisplay
{
public:
    CDriveCurveView(const VSTGUI::CRect& rect, CMyImageList* background, CBaseEditor* editor,
                    const SDisplayColors& colors, const ISkinMacro* pointSize, const ISkinMacro* lineWidth,
                    const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius, int inset, bool hiRes,
                    int count, CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                    const char* name, const char* tooltipTitle, const char* tooltipText);
    CDriveCurveView(const CDriveCurveView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CDriveCurveView(*this); }
    void setValue(float value) override;
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    int GetPointColumn(int i) const { return i >= 0 && i < 9 ? m_pointColumns[i] : -1; }

private:
    struct SSegment
    {
        float width = 0, endLevel = 0, shape = 0, startLevel = 0, pixels = 0;
    };
    // A level or shape entry as 0..1.
    float Cell(int entry) const;

    int32_t m_segmentCount = 6;
    SSegment m_segments[6];
    int m_pointColumns[9] = {};
};

class CVocoderAnalyserView : public CBaseControl
{
public:
    static constexpr int kBands = 16;

    CVocoderAnalyserView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                         CComplexMidiSynthPreset* preset, CChunkInstance* node, const VSTGUI::CColor& backColor,
                         const VSTGUI::CColor& barColor, const VSTGUI::CColor& frameColor, const char* tooltipTitle,
                         const char* tooltipText, const char* name);
    CVocoderAnalyserView(const CVocoderAnalyserView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CVocoderAnalyserView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    const VSTGUI::CRect& GetBarRect(int i) const { return m_bars[i]; }
    float GetLevel(int i) const;

private:
    void LayOutBars();
    float Step() const;

    bool m_pressed = false;
    VSTGUI::CColor m_barColor, m_backColor, m_frameColor;
    VSTGUI::CRect m_bars[kBands];
};
