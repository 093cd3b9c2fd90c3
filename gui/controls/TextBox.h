// The text and number entry: shows its parameter's value as styled text, opens the toolkit's
// text edit to type a new one, and for continuous parameters works as a tiny slider with a value
// bar, the selected modulation's range and the live value's dot. Also the editor's status panel:
// a label line and a value line.
#pragma once
#include "gui/framework/ModulateableControl.h"
#include "platform/vstgui/IPlatformTextEdit.h"

#include <cstdint>
#include <vector>

class CSkinStyleImpl;
struct SSkinColor;

// The box is also the callback of the native edit it opens: the toolkit asks it for text, font,
// colours and size through the platformGet methods and reports typed keys, changed text and lost
// focus back. The edit keeps a pointer to this object, so it must be gone before the box is.
class CTextboxControl : public CModulateableControl, public VSTGUI::IPlatformTextEditCallback
{
public:
    // A single bit, 1 << 13, so it can be or-ed with other bits in a 32-bit style word and tested
    // with &.
    static constexpr int32_t kDoubleClickEdit = 8192;

    CTextboxControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                    const SSkinColor* valueColor, const VSTGUI::CColor* modulatorColor,
                    const VSTGUI::CColor* highlightColor, int32_t alignment, bool multiLine, float minimum,
                    float maximum, int32_t decimals, bool numeric, CMyImageList* image, int32_t styleBits,
                    const char* tooltipTitle, const char* tooltipText, const char* name, int margin,
                    int32_t markerRadius, int32_t barHeight);
    // Written out by hand, so a new member keeps its in-class default in a copy until it is added
    // there. A member-wise copy would leave two boxes pointing at one open m_edit.
    CTextboxControl(const CTextboxControl& other);
    ~CTextboxControl() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CTextboxControl(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void looseFocus() override;
    void takeFocus() override;
    bool wantsFocus() const override;
    void setValue(float value) override;
    void beginEdit() override;
    void endEdit() override;
    bool UpdateOnIdle() override;
    void SetText(const char* text) override;
    // Points straight into m_text: copy the string to keep it, since a resize of the vector can
    // move the buffer. The vector has to hold at least a closing zero, because data() of an empty
    // one gives no readable character.
    const char* GetText() const override { return m_text.data(); }
    virtual void GetValueText(char* out, int length);

    // Text edit callbacks
    VSTGUI::CColor platformGetBackColor() const override;
    VSTGUI::CColor platformGetFontColor() const override;
    VSTGUI::CFontRef platformGetFont() const override;
    VSTGUI::CHoriTxtAlign platformGetHoriTxtAlign() const override;
    VSTGUI::UTF8StringPtr platformGetText() const override { return m_text.data(); }
    VSTGUI::CRect platformGetSize() const override;
    VSTGUI::CRect platformGetVisibleSize() const override;
    VSTGUI::CPoint platformGetTextInset() const override { return VSTGUI::CPoint(0, 0); }
    void platformLooseFocus(bool returnPressed) override;
    bool platformOnKeyDown(const VSTGUI::VstKeyCode& key) override;
    void platformTextDidChange() override;
    bool platformIsMultiLine() override { return m_multiLine; }
    int32_t platformGetMaxChars() override { return m_capacity; }
    bool platformIsNumeric() override;

    // The edit pointer doubles as the editing state, so it has to return to null once the edit
    // closes, or the box would go on reporting an open entry.
    bool IsEditing() const { return m_edit != nullptr; }
    CSkinStyleImpl* GetTextStyle() const { return m_style; }
    VSTGUI::IPlatformTextEdit* GetEdit() const { return m_edit; }
    int32_t GetOrientation() const { return m_orientation; }
    int32_t GetParameterType() const { return m_parameterType; }
    int32_t GetMarkerX() const { return m_markerX; }
    bool IsDragging() const { return m_dragging; }
    // The bar's x for a value 0..1.
    float BarX(float value) const;

private:
    void CommitEdit();
    void CommitText(VSTGUI::IPlatformTextEdit* edit);
    void EndEntry();
    int32_t ShownInteger() const;
    // The value of a typed or stepped integer on the box's range; false when the range is empty.
    bool IntegerToValue(float n, float& value) const;

    bool m_multiLine = false;
    VSTGUI::IPlatformTextEdit* m_edit = nullptr;
    // Being mutable, it lets const methods such as platformGetFont store a font here.
    mutable VSTGUI::CFontRef m_editFont = nullptr;
    int32_t m_styleBits = 0;
    CSkinStyleImpl* m_style = nullptr;
    int32_t m_alignment = 1;
    int32_t m_orientation = 0;
    const SSkinColor* m_valueColor = nullptr;
    int32_t m_parameterType = 8;
    std::vector<char> m_text;
    int32_t m_capacity = 32;
    // Both limits start at 0. A range of no width has no place for a value, which is the case
    // IntegerToValue answers with false.
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    int32_t m_decimals = 0;
    bool m_dragging = false;
    // Unsigned, so a difference of two tick counts stays right when a 32-bit counter wraps: 5 -
    // 4294967291 gives 10.
    uint32_t m_pressTicks = 0;
    VSTGUI::CPoint m_pressPoint;
    float m_dragStartValue = 0.0f;
    int32_t m_markerRadius = 5;
    int32_t m_barHeight = 4;
    // Starts at -1, left of x 0. GetMarkerX hands it out unchanged, so a caller can meet it before
    // a position is stored.
    int32_t m_markerX = -1;
};

class CTooltipText : public CBaseControl
{
public:
    CTooltipText(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                 CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image,
                 CSkinStyleImpl* backStyle, CSkinStyleImpl* labelStyle, CSkinStyleImpl* valueStyle,
                 int32_t textOffset, const char* name);
    CTooltipText(const CTooltipText& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CTooltipText(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void SetLabelText(const char* text);
    void SetValueText(const char* text);
    const char* GetLabelText() const { return m_label; }
    const char* GetValueLine() const { return m_valueText; }

private:
    // The line arrives as a bare pointer without its size, so keep m_label and m_valueText equally
    // long.
    static bool SetLine(char* line, const char* text);

    CSkinStyleImpl* m_backStyle = nullptr;
    CSkinStyleImpl* m_labelStyle = nullptr;
    CSkinStyleImpl* m_valueStyle = nullptr;
    int32_t m_textOffset = 0;
    // Room for 127 bytes and the closing zero. Zeroed at the start, so both getters return an
    // empty string before a text is set.
    char m_label[128] = {};
    char m_valueText[128] = {};
};
