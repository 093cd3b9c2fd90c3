// The editor's window: the toolkit frame that the skin's layout builds into. It carries the skin
// and the skin's control colours, serialises drawing against changes of the view tree with a lock
// of its own, hands right clicks and keys to the editor root before the toolkit sees them, drives
// the root's idle pass from the frame timer and runs the skin-resize drag (scale steps or width).
// The same class serves as the floating window of a dialog.
#pragma once
#include <atomic>
#include <vector>

#include "foundation/Lock.h"
#include "gui/framework/EditorFrame.h"
#include "gui/skins/ViewTemplate.h"
#include "platform/vstgui/CFrame.h"

class CSkin;
class CVelmora3Editor;

class CVelmora2Frame : public VSTGUI::CFrame, public IEditorFrame, public ISkinFrame
{
public:
    enum EResizeMode : int32_t
    {
        kResizeNone = -1,
        kResizeScale = 0,
        kResizeWidth = 1,
    };

    CVelmora2Frame(const VSTGUI::CRect& size, CVelmora3Editor* editor);
    ~CVelmora2Frame() override;

    // Opens as a captioned top-level window owned by parent; false when already open.
    bool OpenAsPopupWindow(void* parent, VSTGUI::PlatformType type, bool captioned,
                           VSTGUI::IPlatformFrameConfig* config = nullptr);
    CVelmora3Editor* GetRootEditor() const { return m_root; }
    // The editor root forgets the frame before it goes; a frame that outlives it stops calling it.
    void DetachRootEditor() { m_root = nullptr; }

    void LockDrawing() { m_drawingLock.Enter(); }
    void UnlockDrawing() { m_drawingLock.Leave(); }
    CLock& GetDrawingLock() { return m_drawingLock; }
    bool IsPopupWindow() const { return isPopupWindow(); }
    CSkin* GetSkin() const { return m_skin; }
    VSTGUI::CPoint GetLastMousePosition() const { return m_lastMousePosition; }
    bool IsResizing() const { return m_resizing; }
    void ClearResizing() { m_resizing = false; }
    int32_t GetResizeMode() const { return m_resizeMode; }
    CSkin* GetChosenVariant() const { return m_chosenVariant; }
    int GetVariantCount() const { return int(m_variants.size()); }
    // True while a mouse or key event or a draw of this frame runs.
    bool IsHandlingEvent() const { return m_eventDepth > 0; }
    VSTGUI::CColor GetDisabledColor() const { return m_disabledColor; }
    float ScaleValue(float value, bool rounding) const;
    // Sets the size and moves every direct child by the difference following its anchors.
    void ResizeKeepingLayout(int width, int height);

    bool BeginSkinResize(const VSTGUI::CPoint& start, int mode);
    bool DragSkinResize(const VSTGUI::CPoint& where);
    bool EndSkinResize(const VSTGUI::CPoint& where);

    // ISkinFrame
    void SetSkinColors(const VSTGUI::CColor& modulator, const VSTGUI::CColor& knobModulator,
                       const VSTGUI::CColor& sliderModulator, const VSTGUI::CColor& highlight,
                       const VSTGUI::CColor& disabled) override;
    void SetSkin(CSkin* skin) override;
    VSTGUI::CColor GetModulatorColor() const override { return m_modulatorColor; }

    // IEditorFrame
    VSTGUI::CColor GetHighlightColor() const override { return m_highlightColor; }
    float ScaleValue(float value) const override { return ScaleValue(value, false); }
    void ClearMousePressed() override { ClearResizing(); }
    void BeginResize(int kind, const VSTGUI::CPoint& where) override { BeginSkinResize(where, kind); }
    void ContinueResize(const VSTGUI::CPoint& where) override { DragSkinResize(where); }
    void EndResize(const VSTGUI::CPoint& where) override { EndSkinResize(where); }

    // Toolkit
    void idle() override;
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    int32_t onKeyUp(VSTGUI::VstKeyCode& keyCode) override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;

    // Frames that are not popups drawn in this process (the first one shows the About dialog).
    static bool HasDrawnMainFrame();
    static void ResetFirstDrawForTests();

private:
    struct SEventScope
    {
        explicit SEventScope(CVelmora2Frame* f) : frame(f) { ++frame->m_eventDepth; }
        ~SEventScope() { --frame->m_eventDepth; }
        CVelmora2Frame* frame;
    };
    void DrawResizeOverlay(VSTGUI::CDrawContext* context);

    CVelmora3Editor* m_root;
    CSkin* m_skin = nullptr;
    VSTGUI::CColor m_modulatorColor {255, 255, 255, 255};
    VSTGUI::CColor m_knobModulatorColor {255, 255, 255, 255};
    VSTGUI::CColor m_sliderModulatorColor {255, 255, 255, 255};
    VSTGUI::CColor m_highlightColor {255, 255, 255, 255};
    VSTGUI::CColor m_disabledColor {255, 255, 255, 255};
    VSTGUI::CPoint m_lastMousePosition {-1, -1};
    CLock m_drawingLock;
    int m_eventDepth = 0;
    // Resize state
    bool m_resizing = false;
    int32_t m_resizeMode = kResizeNone;
    bool m_scaleChangeActive = false;
    VSTGUI::CPoint m_resizeStart;
    int m_startWidth = 0;
    int m_startHeight = 0;
    int m_monitorWidth = 0;
    int m_monitorHeight = 0;
    std::vector<CSkin*> m_variants;
    CSkin* m_chosenVariant = nullptr;
};
