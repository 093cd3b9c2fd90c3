// The controls of one matrix row: the amount as a filmstrip knob whose strip follows the entry's
// mode, the response curve as one of sixteen curves, the target shown by name, and the source
// chooser with the chosen source's live value as a bar.
#pragma once
#include <cstdint>
#include <string>

#include "gui/controls/Dropdown.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/EditorServices.h"
#include "gui/modviews/ModMatrixView.h"

// Only pointers to this class are held here, so the forward declaration spares this header the
// skin headers.
class CSkinStyleImpl;

// The control's own value is the raw amount in entry steps. Callers that think in fractions go
// through the normalised pair, so 0.5 is stored as 8128 and read back as 0.5.
class CModMatrixAmountKnob : public CBaseControl
{
public:
    CModMatrixAmountKnob(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                         CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* bipolar,
                         CMyImageList* unipolar, int32_t innerRadius, int32_t outerRadius);
    // The copy is memberwise: it shares the m_unipolar pointer with the original and takes over
    // the value, frame and drag state as they stand.
    CModMatrixAmountKnob(const CModMatrixAmountKnob& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CModMatrixAmountKnob(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons = -1) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& key) override;
    void setValue(float value) override;
    void GetTooltip(char* title, char* text, int max) const override;

    // Tells which of the two strips applies; the frame number from GetFrameIndex means nothing
    // without it.
    bool IsBipolar() const { return m_bipolar; }
    int GetFrameIndex() const { return m_frameIndex; }
    // The entry stores the amount in whole steps (0..16256); the knob works in fractions of that.
    static constexpr float kFull = 16256.0f;
    float GetNormalisedValue() const { return getValue() / kFull; }
    // Goes through the virtual setValue, so a fraction set from code takes the same path as a raw
    // value.
    void SetNormalisedValue(float value) { setValue(value * kFull); }
    // As a share of the full range this is 16256 / 256 = 63.5 raw steps, so a single step need not
    // land on a whole number.
    static constexpr float kStep = 1.0f / 256.0f;

private:
    void Step(float delta);
    bool m_bipolar = true;
    int32_t m_halfFrameWidth = 0;
    int32_t m_frameCount = 0;
    // Starts at -1, which is no frame of a strip, so that no valid index can be mistaken for the
    // initial state.
    int32_t m_frameIndex = -1;
    double m_startValue = 0.0;
    bool m_ringOnly = false;
    int32_t m_hitRadius = 0;
    VSTGUI::CPoint m_startPoint;
    VSTGUI::CPoint m_lastPoint;
    CMyImageList* m_unipolar = nullptr;
    bool m_dragging = false;
};

// As with the knob, the value held is the raw entry value; GetCurveValue and SetCurveValue are the
// only places here that convert it.
class CModMatrixCurveView : public CBaseControl
{
public:
    CModMatrixCurveView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, const VSTGUI::CColor& fill,
                        const VSTGUI::CColor& curve, const VSTGUI::CColor& back, const VSTGUI::CColor& frame);
    // Memberwise as well, so colours, value and any drag in progress go along with the copy.
    CModMatrixCurveView(const CModMatrixCurveView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CModMatrixCurveView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void GetTooltip(char* title, char* text, int max) const override;

    // The entry stores the curve in whole steps: 128 a curve value, 0..127.
    float GetCurveValue() const { return getValue() / 128.0f; }
    // Curve value 64 is stored as 8192 and the top value 127 as 16256, the same upper end as the
    // amount's kFull. Nothing is clamped here.
    void SetCurveValue(float value) { setValue(value * 128.0f); }
    // The curve a value shows (0..15) and the curve at x in 0..1.
    int GetCurveNumber() const;
    // Takes x as a fraction of the width, not as a pixel, so the result does not depend on the
    // size of the control.
    float CurveAt(float x) const;
    // The sign is negative, so a positive movement multiplied by it lowers the value and a
    // negative one raises it.
    static constexpr float kStep = -2.0f;

private:
    VSTGUI::CColor m_curve, m_fill, m_back, m_frame;
    VSTGUI::CPoint m_startPoint;
    VSTGUI::CPoint m_lastPoint;
    float m_startValue = 0.0f;
    bool m_dragging = false;
};

// Both ways of choosing a target meet in SetTargetParameter: direct calls and those through
// IParameterChooser. The two getters likewise return the same m_target, which is null until a
// target is taken.
class CModMatrixParameterDropdown : public CBaseControl, public IParameterChooser
{
public:
    CModMatrixParameterDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // This control cannot be cloned: code that copies views gets null here and has to test for it.
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void draw(VSTGUI::CDrawContext* context) override;
    void GetTooltip(char* title, char* text, int max) const override;
    void SetText(const char* text) override;
    void GetParameterText(char* out, int max) const override;

    void SetTargetParameter(CParameter* parameter);
    CParameter* GetTargetParameter() const { return m_target; }
    // The pointer leads into the control's own buffer, so it must not outlive the control, and the
    // text behind it can change with the target. Copy it to keep it.
    const char* GetTargetName() const { return m_name; }
    const char* GetTargetShortName() const { return m_shortName; }
    // The name the last draw showed: the long one, the short one, or the short one cut.
    const std::string& GetShownText() const { return m_shown; }
    // IParameterChooser
    void SelectTargetParameter(CParameter* parameter) override { SetTargetParameter(parameter); }
    CParameter* GetSelectedTargetParameter() const override { return m_target; }

private:
    void TakeTarget(CParameter* parameter);
    CSkinStyleImpl* m_textStyle;
    CParameter* m_target = nullptr;
    // Both name buffers hold at most 31 characters and the terminator. They start as two dashes,
    // matching the null m_target.
    char m_name[32] = "--";
    char m_shortName[32] = "--";
    std::string m_shown;
};

// The matrix list does not know this class: it finds the control by a dynamic_cast to
// IModMatrixSourceList. Dropping that base would cut the menu off from RebuildSourceMenus and make
// CModMatrixEditor::RefreshControls return early.
class CModMatrixSourceDropdown : public CDropdown, public IModMatrixSourceList
{
public:
    CModMatrixSourceDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                             CSkinStyleImpl* selectedTextStyle, int32_t alignment, const VSTGUI::CColor& barColor);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // Reports the wheel as not handled and leaves the value alone, so turning it over a source
    // cannot change the routing and the surrounding list can scroll instead.
    bool onWheel(const VSTGUI::CPoint&, const VSTGUI::CMouseWheelAxis&, const float&,
                 const VSTGUI::CButtonState&) override
    {
        return false;
    }
    bool attached(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;
    void GetTooltip(char* title, char* text, int max) const override;
    void Init() override;

    // Called from two sides: by the entry's editor when a row is refreshed, and by the list for
    // every row at once, including rows that are not on the page.
    void RefreshSourceList() override;
    int GetBarLength() const { return m_barLength; }
    bool IsBarBipolar() const { return m_barBipolar != 0; }
    // The bar as drawn: the live value mapped over the control's width less 2, no bar below 0.
    static int BarLength(float value, float minimum, float maximum, float width);

private:
    void LoadSourceList();
    CSkinStyleImpl* m_selectedTextStyle;
    VSTGUI::CColor m_barColor;
    // Starts below 0, which stands for no bar.
    int m_barLength = -1;
    int m_barBipolar = 0;
    bool m_held = false;
    bool m_rightPressed = false;
    uint32_t m_pressTime = 0;
    CParameterValueList* m_sourceList = nullptr;
};

void RegisterModMatrixControlBuilders();
