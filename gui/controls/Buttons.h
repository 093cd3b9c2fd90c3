// The buttons of the skins: an on/off toggle that can switch two pages, one button of a radio
// group (which can also start the drag of a modulation source), a momentary push button that can
// close its dialog, a three-state button and an arrow button that steps a multi view's pages.
#pragma once
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <memory>
#include "gui/framework/ViewPointer.h"

class CMultiView;
class CSkinStyleImpl;

// The style's box with a single-line caption (long form, or short form when it does not fit).
void DrawStyleBoxWithText(VSTGUI::CDrawContext* context, const CSkinStyleImpl* style, const VSTGUI::CRect& rect,
                          const char* text);
// Left button alone: no middle, right, fourth or fifth button (modifiers do not count).
inline bool IsLeftButtonAlone(const VSTGUI::CButtonState& buttons)
{
    // The mask drops modifiers and the double-click flag: shift with left compares equal, left
    // with right does not. Callers that mind double clicks must test for them separately.
    return (buttons.getButtonState() & VSTGUI::kButtonMask) == VSTGUI::kLButton;
}

// A toggle between two freely chosen values, which need not be 0 and 1. The optional multi view
// follows each value it is given.
class COnOffButton2 : public CBaseControl
{
public:
    COnOffButton2(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                  CChunkInstance* node, CMyImageList* image, CMultiView* multiView, float offValue, float onValue,
                  const char* text, CSkinStyleImpl* offStyle, CSkinStyleImpl* onStyle, int32_t mode,
                  const char* tooltipTitle, const char* tooltipText, const char* name, int inset);
    // Copies share the styles and the multi view with the original, but hold their own caption.
    COnOffButton2(const COnOffButton2& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new COnOffButton2(*this); }
    void GetTooltipValueText(char* out, int max) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void Init() override;
    // Modes 0 and 1 report clicks to the listener; in other modes a click changes just the button
    // and its multi view.
    virtual int32_t GetMode() const { return m_mode; }
    virtual void SetMode(int32_t mode) { m_mode = mode; }

    void SetCaption(const char* text);
    const char* GetCaption() const { return m_caption; }
    // The comparison is exact, so every value other than the on value counts as off, including
    // those between the two.
    bool IsOn() const { return getValue() == m_onValue; }
    CMultiView* GetMultiView() const { return m_multiView; }

private:
    int32_t m_mode = 0;
    // The styles are not owned: nothing here deletes them, so they must outlive the button and its
    // copies.
    CSkinStyleImpl* m_offStyle = nullptr;
    CSkinStyleImpl* m_onStyle = nullptr;
    float m_offValue = 0.0f;
    float m_onValue = 1.0f;
    // Captions are cut to fit, and a null text is stored as an empty one.
    char m_caption[64] = {};
    TViewPointer<CMultiView> m_multiView;
};

// One button of a radio group. The buttons of a group show the same value, and the one whose index
// equals it is selected. With a modulation source id it also works as a drag handle: press, move
// over a control, release.
class CGroupButton : public CBaseControl
{
public:
    CGroupButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                 CChunkInstance* node, CMyImageList* image, int inset, float index, const char* modulationSourceId,
                 const char* text, CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle,
                 VSTGUI::IControlListener* multiViewListener, const char* tooltipTitle, const char* tooltipText,
                 const char* name);
    // A copy takes over the drag fields as they are, along with the shared style and listener
    // pointers.
    CGroupButton(const CGroupButton& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CGroupButton(*this); }
    void GetTooltipValueText(char* out, int max) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    bool GetResourceKey(char* out, int max) const override;

    float GetIndex() const { return m_index; }
    const char* GetCaption() const { return m_caption; }
    // An exact comparison, so indexes should be numbers that a float holds exactly, such as whole
    // ones.
    bool IsSelected() const { return getValue() == m_index; }
    // Returns the base class's value label, where the constructor stores the id; it is empty for a
    // plain radio button.
    const char* GetModulationSourceId() const { return m_valueLabel; }
    CBaseControl* GetDropTarget() const { return m_dropTarget; }

private:
    // The value that a click writes to the parameter, and the last part of the resource key.
    float m_index = 0.0f;
    // Drop targets are tracked while a source is dragged, so a release on a knob adds a modulation.
    int32_t m_dragCounter = 1;
    // Set to 1 by a press and to 0 by a release; onMouseMoved looks for targets only while it is
    // 1.
    uint8_t m_pressed = 0;
    char m_caption[64] = {};
    // The highlighted control under the pointer. It is set and cleared together with the parameter
    // below, which is the one that receives the modulation.
    TViewPointer<CBaseControl> m_dropTarget;
    CParameter* m_dropTargetParameter = nullptr;
    CSkinStyleImpl* m_normalStyle = nullptr;
    CSkinStyleImpl* m_selectedStyle = nullptr;
    // Informed by setValue whenever this button's index is set; may be null, in which case no page
    // is switched.
    VSTGUI::IControlListener* m_multiViewListener = nullptr;
};

// A momentary button: the press sends the click, and the release restores the look and closes the
// dialog if asked to. When a menu takes the release, onMouseDown restores the look itself.
class CPushButton : public CBaseControl
{
public:
    CPushButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                CChunkInstance* node, CMyImageList* image, const char* title, CSkinStyleImpl* offStyle,
                CSkinStyleImpl* onStyle, float alpha, bool closesDialog, int32_t dialogReturnValue,
                const char* tooltipTitle, const char* tooltipText, const char* name);
    CPushButton(const CPushButton& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CPushButton(*this); }
    void GetTooltipValueText(char* out, int max) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    void SetTitle(const char* title);
    const char* GetTitle() const { return m_title; }
    // Changes the look alone, without notifying anyone. With styles only the value 1 picks the on
    // style; a two-frame image shows its second frame for any value but 0.
    void SetState(uint8_t state);
    uint8_t GetState() const { return m_state; }
    bool ClosesDialog() const { return m_closesDialog; }
    int32_t GetDialogReturnValue() const { return m_dialogReturnValue; }
    bool IsHovered() const { return m_hover != 0; }

protected:
    char m_title[32] = {};
    // Tells whether a release is still awaited. It is separate from m_state, which SetState can
    // change at any time.
    uint8_t m_pressed = 0;
    uint8_t m_hover = 0;
    uint8_t m_state = 0;
    bool m_closesDialog = false;
    int32_t m_dialogReturnValue = 0;
    float m_alpha = 1.0f;
    // Replaces m_alpha while the pointer is over the button: with an alpha of 0.5 it brightens to
    // 1.0 on entering and fades back on leaving. It affects only buttons drawn from a style.
    float m_hoverAlpha = 1.0f;
    CSkinStyleImpl* m_offStyle = nullptr;
    CSkinStyleImpl* m_onStyle = nullptr;
};

// Holds the states 0, 1 and 2, each with its own style and optional text. A click steps backwards
// through them, and values outside that range draw nothing.
class CTriStateButton : public CBaseControl
{
public:
    CTriStateButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, CMyImageList* image, int inset,
                    const char* firstText, const char* secondText, const char* thirdText, CSkinStyleImpl* firstStyle,
                    CSkinStyleImpl* secondStyle, CSkinStyleImpl* thirdStyle);
    CTriStateButton(const CTriStateButton& other);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CTriStateButton(*this); }
    void GetTooltipValueText(char* out, int max) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    virtual int32_t GetMode() const { return m_mode; }
    virtual void SetMode(int32_t mode) { m_mode = mode; }
    // Returns null both for an index outside 0 to 2 and for a state without text. The pointer
    // belongs to the button and is valid only as long as it lives.
    const char* GetStateText(int i) const { return i >= 0 && i < 3 && m_texts[i] ? m_texts[i].get() : nullptr; }

private:
    CSkinStyleImpl* m_styles[3] = {};
    // Each entry is a 64-byte buffer or null. This ownership is why the copy constructor is
    // written by hand.
    std::unique_ptr<char[]> m_texts[3];
    int32_t m_mode = 0;
};

// An arrow that moves a multi view by its increment and wraps at the ends. Without a multi view it
// acts as a click button for the listener, provided that it has a parameter.
class CUpDownButton : public CBaseControl
{
public:
    CUpDownButton(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                  CChunkInstance* node, CMyImageList* image, float increment, CSkinStyleImpl* normalStyle,
                  CSkinStyleImpl* pressedStyle, int inset, const char* tooltipTitle, const char* tooltipText,
                  const char* name, CMultiView* multiView);
    CUpDownButton(const CUpDownButton& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CUpDownButton(*this); }
    void GetTooltipValueText(char* out, int max) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    float GetIncrement() const { return m_increment; }
    bool IsPressed() const { return m_pressed != 0; }

private:
    // The sign chooses the arrow as well as the direction: above 0 draws the forward arrow, and 0
    // or less the backward one.
    float m_increment = 0.0f;
    // Affects only the look; the page has already changed by the time the button is released.
    uint8_t m_pressed = 0;
    CSkinStyleImpl* m_normalStyle = nullptr;
    CSkinStyleImpl* m_pressedStyle = nullptr;
    // Supplies the current page and the page count at each press, so the button follows pages
    // switched by other controls.
    TViewPointer<CMultiView> m_multiView;
};
