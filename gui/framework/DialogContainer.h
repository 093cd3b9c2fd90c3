// The panel of an in-editor dialog: a framed box (with a pointer towards the control that opened
// it), an optional header with the title and a close box, moved by its header inside the editor;
// the views it covers are hidden while it is shown.
#pragma once
#include "gui/framework/BaseViewContainer.h"
#include "gui/framework/ViewPointer.h"

class CBaseControl;

// A control that opens dialogs hears when its dialog closes (the popup dialog button clears its
// shown state); other opening controls are reset to 0.
class IDialogOpener
{
public:
    virtual ~IDialogOpener() = default;
    virtual void OnDialogClosed() = 0;
};

class CDialogViewContainer : public CBaseViewContainer
{
public:
    enum ESide : int32_t { kSideNone = 0, kSideLeft = 1, kSideAbove = 2, kSideRight = 3, kSideBelow = 4 };

    CDialogViewContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, CBaseEditor* editor,
                         CMyImageList* background, CSkinStyle* backgroundStyle, CChunkInstance* chunk, bool hiRes,
                         const VSTGUI::CColor* contentColor, int32_t margin, bool showHeader, bool canChangePosition,
                         int32_t headerHeight, const char* title, bool showCloseBox, CSkinStyle* closeBoxOnStyle,
                         CSkinStyle* closeBoxOffStyle, VSTGUI::CControl* openingButton, int32_t anchors,
                         int32_t horizontalScaling, int32_t verticalScaling);

    void SetTitle(const char* text);
    const char* GetTitle() const { return m_title; }
    void SetShowCloseBox(bool state) { m_showCloseBox = state; }
    void SetDialogName(const char* name);
    const char* GetDialogName() const { return m_dialogName; }
    void SetCloseOnOutsideClick(bool state) { m_closeOnOutsideClick = state; }
    bool GetCloseOnOutsideClick() const { return m_closeOnOutsideClick; }
    bool IsInPopupWindow() const;
    CBaseControl* GetAnchorControl() const { return m_anchorControl; }
    int32_t GetPlacementSide() const { return m_placementSide; }
    const VSTGUI::CPoint& GetAnchorPoint() const { return m_anchorPoint; }
    const VSTGUI::CRect& GetDialogRect() const { return m_dialogRect; }
    // Places the dialog at gap from the control, trying side A, side B, then their opposites.
    void PlaceNextToControl(CBaseControl* control, int32_t gap, int32_t sideA, int32_t sideB);
    void OnClose();
    VSTGUI::CColor GetContentColor(float intensity, float alpha) const;
    // The close box in the dialog's own coordinates.
    VSTGUI::CRect GetCloseBoxRect() const;
    bool IsMoving() const { return m_moving; }

    // Toolkit
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CDialogViewContainer(*this); }
    // An opening control that goes away first detaches, so the close never touches it.
    void ForgetOpeningButton(const VSTGUI::CControl* button)
    {
        if (m_openingButton == button)
            m_openingButton = nullptr;
    }
    VSTGUI::CControl* GetOpeningButton() const { return m_openingButton; }
    void DrawBackground(VSTGUI::CDrawContext* context) override;

private:
    // Shows or hides the parent's views that lie under rect (the dialog's parent coordinates).
    void SweepParent(VSTGUI::CView* parent, const VSTGUI::CRect& rect, bool visible);
    bool OverHeader(const VSTGUI::CPoint& relative) const;

    int32_t m_placementSide {kSideNone};
    CBaseControl* m_anchorControl {nullptr};
    VSTGUI::CPoint m_anchorPoint;
    VSTGUI::CRect m_dialogRect;
    const VSTGUI::CColor* m_contentColor;
    VSTGUI::CRect m_closeBoxRect;
    VSTGUI::CRect m_dragStartRect;
    bool m_closeOnOutsideClick {false};
    bool m_showHeader;
    bool m_canChangePosition;
    bool m_moving {false};
    bool m_mouseDown {false};
    int32_t m_headerHeight;
    int32_t m_margin;
    char m_title[64] {};
    char m_dialogName[32] {};
    bool m_showCloseBox;
    bool m_closeBoxPressed {false};
    CSkinStyle* m_closeBoxOnStyle;
    CSkinStyle* m_closeBoxOffStyle;
    TViewPointer<VSTGUI::CControl> m_openingButton;
    VSTGUI::CPoint m_pressPoint;
};
