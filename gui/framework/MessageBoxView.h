// A message box drawn by the editor inside its own window: a shade over the whole frame that
// takes every click, and a panel with the title, the text and the buttons of the box's type.
// It never waits: the pressed button's code goes to the answer function.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/vstgui/vstgui.h"

class CMessageBoxView : public VSTGUI::CView
{
public:
    struct SButton
    {
        std::string text;
        int result;
        VSTGUI::CRect rect;  // in the frame's coordinates
    };

    // size: the frame's whole area; scale: 1 at 100 %, 2 at 200 %.
    CMessageBoxView(const VSTGUI::CRect& size, float scale, const char* title, const char* text, int type, int icon,
                    std::function<void(int)> answer);

    const std::string& GetTitle() const { return m_title; }
    const std::string& GetText() const { return m_text; }
    const std::vector<std::string>& GetLines() const { return m_lines; }
    const std::vector<SButton>& GetButtons() const { return m_buttons; }
    const VSTGUI::CRect& GetPanelRect() const { return m_panel; }
    int GetType() const { return m_type; }
    // Presses the button of that answer as a click would (keys and tests).
    void Answer(int result);
    bool IsAnswered() const { return m_answered; }

    // Toolkit
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    bool onWheel(const VSTGUI::CPoint&, const VSTGUI::CMouseWheelAxis&, const float&,
                 const VSTGUI::CButtonState&) override
    {
        return true;
    }
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;

    // The texts of the buttons of a type, in their order from the left.
    static std::vector<SButton> ButtonsOf(int type);

private:
    void Layout();
    int ButtonAt(const VSTGUI::CPoint& where) const;

    std::string m_title, m_text;
    int m_type, m_icon;
    float m_scale;
    std::function<void(int)> m_answerFunction;
    std::vector<std::string> m_lines;
    std::vector<SButton> m_buttons;
    VSTGUI::CRect m_panel;
    int m_hovered = -1, m_pressed = -1;
    bool m_answered = false;
};
