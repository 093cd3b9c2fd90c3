// The common base of the graph displays: a curve of one or more parameters of a module in a graph
// area, rendered antialiased once into the offscreen, with editable points that the user drags to
// change those parameters; a double-click inserts a point and a right click deletes one where the
// subclass allows it. Subclasses compute the curve and the points and choose what a drag changes.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/CurveSegments.h"
#include "gui/framework/SkinServices.h"

class CSkinStyle;


// The colours a display takes from its skin attributes; any may be null (drawn transparent).
struct SDisplayColors
{
    const VSTGUI::CColor* line = nullptr;        // "lineColor"
    const VSTGUI::CColor* line2 = nullptr;       // "lineColor2"
    const VSTGUI::CColor* back = nullptr;        // "backColor"
    const VSTGUI::CColor* frame = nullptr;       // "frameColor"
    const VSTGUI::CColor* pointFrame = nullptr;  // "pointFrameColor"
    const VSTGUI::CColor* pointBack = nullptr;   // "pointBackColor"
    const VSTGUI::CColor* segment = nullptr;     // "segmentColor"
    const VSTGUI::CColor* loopBack = nullptr;    // "loopBackColor"
    const VSTGUI::CColor* loopLine = nullptr;    // "loopLineColor"
};

// The skin's settings of a display.
struct SDisplaySettings
{
    float valueLow = 0.0f;
    float valueHigh = 1.0f;
    const ISkinMacro* pointSize = nullptr;       // "pointRectSize"
    bool idleUpdates = false;
    const ISkinMacro* lineWidth = nullptr;       // "lineWidth"
    const ISkinMacro* graphLineWidth = nullptr;  // "graphLineWidth"
    const ISkinMacro* cornerRadius = nullptr;    // "roundRectRadius"
    bool editablePoints = false;
    const ISkinMacro* textHeight = nullptr;      // "textHeight"
    const CSkinStyle* textStyle = nullptr;       // "textStyle"
    bool textOnTop = false;
    bool curveHandles = false;
    bool separateEndPoints = false;
};

class CBaseDisplay : public CAntialiasedControl
{
public:
    static constexpr int32_t kMaxPoints = 256;

    // Without the loop colours (they stay null).
    CBaseDisplay(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, bool hiRes,
                 CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                 const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi, int inset,
                 const SDisplayColors& colors, const SDisplaySettings& settings);
    // With the loop colours; the text height is kept only together with a text style.
    CBaseDisplay(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, bool hiRes,
                 CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                 const char* tooltipTitle, const char* tooltipText, const char* name, bool showsMidi, int inset,
                 const SDisplayColors& colors, const SDisplaySettings& settings, bool withLoopColors);
    CBaseDisplay(const CBaseDisplay& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CBaseDisplay(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void Init() override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    bool UpdateOnIdle() override;
    void ReadModulatedValues() override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext*) override {}

    virtual void GetOuterRect(VSTGUI::CRect& out) const;
    virtual void ApplyChanges();
    virtual bool InsertPoint(int32_t, const VSTGUI::CPoint&) { return false; }
    virtual bool DeletePoint(int32_t, const VSTGUI::CPoint&) { return false; }
    // 0: from the parameter values, 1: from the modulated values.
    virtual void UpdateGraph(int32_t) {}
    virtual void DrawForeground(VSTGUI::CDrawContext*) {}
    virtual void DrawPoints(VSTGUI::CDrawContext* context);
    virtual void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons);
    virtual bool UpdateHoverPoint(const VSTGUI::CPoint& position);
    virtual bool IsLinkedDrag(const VSTGUI::CButtonState& buttons) const;

    // Colours shaded by an intensity and an alpha factor.
    VSTGUI::CColor* GetBackColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetFrameColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetLineColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetLineColor2(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetPointFrameColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetPointBackColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetSegmentColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetLoopLineColor(VSTGUI::CColor* out, float intensity, float alpha) const;
    VSTGUI::CColor* GetLoopBackColor(VSTGUI::CColor* out, float intensity, float alpha) const;

    // Where subclasses and the curve builders put points: capacity kMaxPoints, count capped.
    SCurvePointArrays GetPointArrays();
    void SetPointCount(int32_t count);
    int32_t GetPointCount() const { return m_pointCount; }
    const VSTGUI::CRect& GetPointRect(int32_t i) const { return m_pointRects[size_t(i)]; }
    int32_t GetHoveredPoint() const { return m_hoveredPoint; }
    int32_t GetGroupSize() const { return m_groupSize; }
    const VSTGUI::CRect& GetGraphRect() const { return m_graphRect; }
    const VSTGUI::CRect& GetTextRect() const { return m_textRect; }
    int32_t GetGraphWidth() const { return m_graphWidth; }
    size_t GetCurveBufferSize() const { return m_curveValues.size(); }
    float* GetCurveValues() { return m_curveValues.data(); }
    float* GetModulatedCurveValues() { return m_modulatedCurveValues.data(); }
    bool IsMouseDown() const { return m_mouseDown; }
    bool IsMouseInside() const { return m_mouseInside; }
    bool IsLinked() const { return m_linkedDrag; }
    // The view and offscreen coordinates of a point.
    VSTGUI::CPoint ViewToOffscreen(const VSTGUI::CPoint& p) const;
    VSTGUI::CPoint OffscreenToView(const VSTGUI::CPoint& p) const;

protected:
    float MacroValue(const ISkinMacro* macro) const { return macro ? macro->GetFloat() : 0.0f; }
    // Selects a drag parameter, sets the control's value and tells the listener.
    void ApplyDragValue(int32_t index, float value);
    void Construct(const SDisplayColors& colors, const SDisplaySettings& settings, bool keepTextHeight);

    bool m_altAtPress = false;
    bool m_controlAtPress = false;
    bool m_editablePoints = false;
    bool m_idleUpdates = false;
    bool m_linkedDrag = false;
    int32_t m_pointGrabbed = 0;
    VSTGUI::CRect m_graphRect;
    VSTGUI::CRect m_textRect;
    const ISkinMacro* m_lineWidth = nullptr;
    const ISkinMacro* m_graphLineWidth = nullptr;
    const ISkinMacro* m_cornerRadius = nullptr;
    int32_t m_loopStart = -1;
    int32_t m_loopEnd = -1;
    int32_t m_hoveredPoint = -1;
    std::vector<float> m_curveValues;
    std::vector<float> m_modulatedCurveValues;
    int32_t m_graphWidth = 0;
    const ISkinMacro* m_pointSize = nullptr;
    bool m_textOnTop = false;
    uint8_t m_pointVisible[kMaxPoints] = {};
    int32_t m_pointKinds[kMaxPoints] = {};
    int32_t m_pointExtra[kMaxPoints] = {};
    VSTGUI::CRect m_pointRects[kMaxPoints];
    int32_t m_pointCount = 0;
    int32_t m_groupSize = 1;
    bool m_curveHandles = false;
    bool m_separateEndPoints = false;
    bool m_mouseDown = false;
    bool m_mouseInside = false;
    int32_t m_dragX = -1, m_dragX2 = -1, m_dragY = -1, m_dragY2 = -1;
    int32_t m_subclassInts[2] = {0, 0};
    float m_valueLow = 0.0f, m_valueHigh = 1.0f;
    float m_xMin = 0.0f, m_xMax = 1.0f;
    float m_x2Min = 0.0f, m_x2Max = 1.0f;
    float m_yMin = 0.0f, m_yMax = 1.0f;
    float m_y2Min = 0.0f, m_y2Max = 1.0f;
    float m_xFactor = 0.0f, m_x2Factor = 0.0f, m_yFactor = 0.0f;
    float m_xStart = 0.0f, m_x2Start = 0.0f, m_yStart = 0.0f, m_y2Start = 0.0f;
    bool m_xDirection = true, m_x2Direction = true, m_yDirection = true;
    VSTGUI::CPoint m_hoverPosition;
    VSTGUI::CPoint m_lastMouse {-1, -1};
    SDisplayColors m_colors;
    std::vector<CModulateableParameter*> m_displayModulateable;
    std::vector<float> m_readValues;
    std::vector<float> m_appliedValues;
    bool m_displayVoiceFound = false;
    const ISkinMacro* m_textHeight = nullptr;
    const CSkinStyle* m_textStyle = nullptr;
};
