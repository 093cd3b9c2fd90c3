// The text and indicator views of the skins: a styled label (single line, wrapped, or a flowing
// row of items, optionally its own position in a list), one of several fixed texts chosen by the
// value, a block of lines that scrolls while hovered, a progress bar and the editor's resize grip.
#pragma once
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <string>
#include <vector>

// Declared in name only: the classes below hold pointers to these types, so this header does not
// need their definitions.
class CSkinStyleImpl;
struct SSkinColor;
struct SSkinMacro;

// m_items is derived from m_text, m_separator and m_multiLine. Code that changes one of these has
// to call Split() or update the items itself, as index mode does.
class CLabelView : public CBaseControl
{
public:
    static constexpr int kMaxItems = 64;

    CLabelView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
               CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* style, const char* text,
               char separator, bool multiLine, SSkinMacro* lineHeight, int32_t horizontalAlignment,
               int32_t verticalAlignment, const char* name);
    // Written by hand so that the redraw counter starts again at 0 in the copy.
    CLabelView(const CLabelView& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // The caller owns the reference that the new view starts with.
    VSTGUI::CView* newCopy() const override { return new CLabelView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void SetText(const char* text) override;
    const char* GetText() const override { return m_text.c_str(); }
    virtual void GetValueText(char* out, int max) const;

    void SetSeparator(char separator);
    int32_t GetItemCount() const { return static_cast<int32_t>(m_items.size()); }
    // The index is not checked: it must lie from 0 to GetItemCount() - 1.
    const std::string& GetItem(int i) const { return m_items[size_t(i)]; }
    int32_t GetTextDirection() const { return m_textDirection; }
    bool IsIndexMode() const { return m_indexMode; }
    // Counts the texts that SetText accepted, not the calls of draw.
    int32_t GetRedrawCount() const { return m_redraws; }

protected:
    void Split();

    int32_t m_horizontalAlignment = 1;
    int32_t m_verticalAlignment = 1;
    // Is 0 or 2, chosen once from the shape of the rectangle at construction.
    int32_t m_textDirection = 0;
    CSkinStyleImpl* m_style = nullptr;
    std::string m_text;
    // Zero means that there is no separator; a multi-line label then wraps its text as one block.
    char m_separator = 0;
    SSkinMacro* m_lineHeight = nullptr;
    std::vector<std::string> m_items;
    bool m_multiLine = false;
    // Set by the marker text at construction; from then on draw overwrites m_text with the
    // position.
    bool m_indexMode = false;
    // Zero tells SetText that no text has been accepted yet, which switches off its test for an
    // equal text.
    int32_t m_redraws = 0;
};

// The control's value is used directly as the index into the texts, or into the frames when there
// is a background image.
class CMultiLabel : public CBaseControl
{
public:
    static constexpr int kMaxTexts = 32;

    CMultiLabel(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                CChunkInstance* node, const std::vector<std::string>& texts, CSkinStyleImpl* style,
                int32_t horizontalAlignment, int32_t verticalAlignment, CMyImageList* image);
    // The copy gets its own texts but shares the style pointer.
    CMultiLabel(const CMultiLabel& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CMultiLabel(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    // Filters out calls that would not change the value.
    void setValue(float value) override;
    int32_t GetTextCount() const { return static_cast<int32_t>(m_texts.size()); }
    // Returns null for an index outside the texts, so the result must be tested before use.
    const char* GetTextAt(int i) const { return i >= 0 && i < GetTextCount() ? m_texts[size_t(i)].c_str() : nullptr; }

private:
    std::vector<std::string> m_texts;
    CSkinStyleImpl* m_style = nullptr;
    int32_t m_horizontalAlignment = 1;
    int32_t m_verticalAlignment = 1;
};

// Scrolling is driven by the mouse and the idle updates together: m_scrolling is set on entering,
// read on each idle call and cleared on leaving.
class CMultiLineLabel : public CBaseControl
{
public:
    CMultiLineLabel(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, const char* texts, SSkinMacro* lineHeight,
                    int32_t columns, CSkinStyleImpl* style, CMyImageList* image, const char* tooltipTitle,
                    const char* tooltipText, const char* name);
    CMultiLineLabel(const CMultiLineLabel& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CMultiLineLabel(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool UpdateOnIdle() override;
    // The idle work touches just this view's scroll fields and the frame's tick count, not other
    // views.
    bool ReadsTreeOnIdle() const override { return false; }
    void SetText(const char* text) override;

    int32_t GetLineCount() const { return static_cast<int32_t>(m_lines.size()); }
    int32_t GetScrollOffset() const { return m_scrollOffset; }
    int32_t GetTotalHeight() const { return m_totalHeight; }
    bool IsScrollable() const { return m_scrollable; }
    bool IsScrolling() const { return m_scrolling; }
    int32_t GetColumns() const { return m_columns; }

private:
    int32_t LineHeight() const;
    // Derives m_totalHeight, m_scrollable and m_visibleLines from the line count, the line height
    // and m_viewHeight.
    void Recompute();

    // Stays empty until a non-empty text is set.
    std::vector<std::string> m_lines;
    CSkinStyleImpl* m_style = nullptr;
    int32_t m_columns = 1;
    SSkinMacro* m_lineHeight = nullptr;
    // Taken from the rectangle at construction. The columns are laid out from its corner and the
    // text is clipped to it.
    VSTGUI::CRect m_clipRect;
    int32_t m_viewHeight = 0;
    int32_t m_totalHeight = 0;
    int32_t m_visibleLines = 0;
    bool m_scrollable = false;
    bool m_scrolling = false;
    // In pixels, from 0 to just below m_totalHeight; it is subtracted from the y of each row.
    int32_t m_scrollOffset = 0;
    // Tick count of the latest step, compared with the current one to keep the pace even.
    uint32_t m_lastScrollTime = 0;
};

// Holds no state besides the style: the bar is worked out from the control's value each time it is
// drawn.
class CProgressLabelView : public CBaseControl
{
public:
    CProgressLabelView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* style, const char* name);
    CProgressLabelView(const CProgressLabelView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CProgressLabelView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    // The bar's rectangle at the current value.
    VSTGUI::CRect GetBarRect() const;

private:
    CSkinStyleImpl* m_style = nullptr;
};

class CResizeView : public CBaseControl
{
public:
    // Chooses the cursor shown over the grip and is handed to the editor frame when a drag begins.
    enum EResizeType : int32_t
    {
        kResizeFrameSize = 0,
        kResizeFrameWidth = 1,
    };
    CResizeView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* image, CParameter* parameter,
                CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSkinColor* highlightColor,
                int32_t resizeType, const char* tooltipTitle, const char* tooltipText);
    CResizeView(const CResizeView& other);
    ~CResizeView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CResizeView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void GetTooltip(char* title, char* text, int max) const override;

    int32_t GetResizeType() const { return m_resizeType; }
    bool IsPressed() const { return m_pressed != 0; }

private:
    VSTGUI::CPoint ToFrame(const VSTGUI::CPoint& where) const;

    int32_t m_resizeType = 0;
    const SSkinColor* m_highlightColor = nullptr;
    // Null outside a drag. While set it owns one reference, released by onMouseUp or by the
    // destructor.
    VSTGUI::CFrame* m_dragFrame = nullptr;
    VSTGUI::CPoint m_pressPoint;
    VSTGUI::CPoint m_lastPoint;
    // Hover and press have no effect on the drag's geometry; together they set the opacity in
    // draw.
    uint8_t m_hover = 0;
    uint8_t m_pressed = 0;
    uint8_t m_moved = 0;
};
