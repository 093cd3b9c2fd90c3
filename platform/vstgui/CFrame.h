// The frame of our GUI toolkit layer: the root container of a window, and the platform frame behind it
// (an X11 window, or an offscreen image for tests).
#pragma once
#include "platform/vstgui/CView.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "platform/vstgui/IPlatformTextEdit.h"

#include <functional>
#include <string>

namespace VSTGUI {

class CFrame;
class IPlatformFrame;

// The editor that owns a frame.
class VSTGUIEditorInterface
{
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual CFrame* getFrame() const { return m_frame; }
    virtual void beginEdit(int32_t index) { (void)index; }
    virtual void endEdit(int32_t index) { (void)index; }
    virtual int32_t getKnobMode() const { return 0; }
    virtual void doIdleStuff() {}

protected:
    CFrame* m_frame {nullptr};
};

// What the platform frame reports to the frame. Points are in the window's pixels.
class IPlatformFrameCallback
{
public:
    virtual ~IPlatformFrameCallback() = default;
    virtual bool platformDrawRect(CDrawContext* context, const CRect& rect) = 0;
    virtual CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) = 0;
    virtual bool platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                      const CButtonState& buttons) = 0;
    virtual bool platformOnDrop(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragEnter(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragLeave(IDataPackage* drag, const CPoint& where) = 0;
    virtual void platformOnDragMove(IDataPackage* drag, const CPoint& where) = 0;
    virtual bool platformOnKeyDown(VstKeyCode& keyCode) = 0;
    virtual bool platformOnKeyUp(VstKeyCode& keyCode) = 0;
    virtual void platformOnActivate(bool state) = 0;
    virtual void platformOnWindowActivate(bool state) { (void)state; }
    virtual void platformScaleFactorChanged(double scaleFactor) { (void)scaleFactor; }
};

enum class PlatformType
{
    kDefaultNative = 0, // an X11 window: a child of the given window id, or top-level without one
    kX11EmbedWindowID,  // a child of the given X11 window id
    kOffscreen,         // an image in memory; events are injected
};

struct IPlatformFrameConfig
{
    virtual ~IPlatformFrameConfig() = default;
    // A captioned top-level window owned by the parent instead of a child of it.
    bool popupWindow {false};
    std::string title {"Velmora 3"};
    // Pixels per frame unit of the offscreen back end (2 for high-resolution images).
    double scaleFactor {1.0};
    // Called when the window manager asks a top-level window to close; without it the window hides.
    std::function<void()> onCloseRequested;
};

// Process-wide hooks that tests install in place of user interaction.
struct PlatformHooks
{
    // Chooses a row id of a native menu; -1 dismisses it.
    static std::function<int32_t(const CNativeMenu& menu)>& menuHandler();
};

class IPlatformFrame : public CBaseObject
{
public:
    explicit IPlatformFrame(CFrame* frame) : m_frame(frame) {}
    CFrame* getFrame() const { return m_frame; }

    virtual bool getGlobalPosition(CPoint& pos) const = 0;
    virtual bool setSize(const CRect& newSize) = 0;
    virtual bool getSize(CRect& size) const = 0;
    virtual bool getCurrentMousePosition(CPoint& mousePosition) const = 0;
    virtual bool getCurrentMouseButtons(CButtonState& buttons) const = 0;
    virtual bool setMouseCursor(CCursorType type) = 0;
    virtual bool invalidRect(const CRect& rect) = 0;
    virtual bool showTooltip(const CRect& rect, const char* utf8Text) = 0;
    virtual bool hideTooltip() = 0;
    virtual void* getPlatformRepresentation() const = 0;
    virtual IPlatformTextEdit* createPlatformTextEdit(IPlatformTextEditCallback* textEdit);
    virtual IPlatformDropdown* createPlatformDropdown();
    // Shows a native menu at a point of the window and returns the chosen row id, -1 when dismissed.
    virtual int32_t presentMenu(const CNativeMenu& menu, const CPoint& where);
    virtual bool setClipboardText(const std::string& text);
    virtual bool getClipboardText(std::string& text);
    virtual uint32_t getTicks() const { return GetSystemTicks(); }
    // Size of the screen that holds the window; false when it cannot be read.
    virtual bool getMonitorSize(int32_t& width, int32_t& height) const;
    virtual PlatformType getPlatformType() const = 0;
    // Redraws what was invalidated now instead of on the next paint event.
    virtual void flush() {}
    // Releases the window; called by the frame's close.
    virtual void onFrameClosed() { m_frame = nullptr; }
    // While a text entry is open the window holds the keyboard focus, even inside a host whose own
    // window keeps it otherwise; released, the focus goes back to where it was.
    virtual void takeKeyboardFocus() {}
    virtual void releaseKeyboardFocus() {}

protected:
    CFrame* m_frame;
};

class CFrame : public CViewContainer, public IPlatformFrameCallback
{
public:
    CFrame(const CRect& size, VSTGUIEditorInterface* editor);
    ~CFrame() override;

    bool open(void* parentWindow, PlatformType type = PlatformType::kDefaultNative, IPlatformFrameConfig* config = nullptr);
    // Removes every view, releases the window and the caller's reference to the frame.
    virtual void close();
    bool isOpen() const { return m_platformFrame != nullptr; }
    // Opened as a captioned top-level window of its own (a popup) rather than inside a host's window.
    bool isPopupWindow() const { return m_popupWindow; }
    IPlatformFrame* getPlatformFrame() const { return m_platformFrame; }

    bool isTypeOf(IdStringPtr className) const override;
    CView* newCopy() const override { return nullptr; }
    VSTGUIEditorInterface* getEditor() const override { return m_editor; }
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override;
    // Called at every tick of the frame timer.
    virtual void idle();
    void setIdleRate(uint32_t ms);
    uint32_t getTicks() const;

    virtual bool setModalView(CView* view);
    CView* getModalView() const { return m_modalView; }
    // Puts view (added when it is no child yet) in the modal place and returns the view that
    // held it, which stays a child: a box shown above a modal dialog hands the place back.
    CView* exchangeModalView(CView* view);
    virtual void setFocusView(CView* view);
    CView* getFocusView() const { return m_focusView; }
    CView* getMouseDownView() const;
    virtual void setCursor(CCursorType cursor);
    CCursorType getCursor() const { return m_cursor; }
    void setZoom(double zoom);
    double getZoom() const { return m_zoom; }
    bool getCurrentMouseLocation(CPoint& where) const;
    CButtonState getCurrentMouseButtons() const;
    // Before a modal loop of its own (a menu) the frame forgets its pressed and hovered views.
    virtual void onStartLocalEventLoop();
    // A view leaving the tree: the frame drops its pointers to it.
    void onViewRemoved(CView* view);
    void setTooltipDelay(uint32_t ms) { m_tooltipDelay = ms; }
    const std::string& getShownTooltip() const { return m_shownTooltip; }

    // Text entry: the open edit is drawn over the views and gets the keys first.
    void setActiveTextEdit(class CDrawnTextEdit* edit);
    class CDrawnTextEdit* getActiveTextEdit() const { return m_textEdit; }

    // CView and CViewContainer
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    void invalidRect(const CRect& rect) override;
    void setViewSize(const CRect& rect, bool invalid = true) override;
    CPoint& localToFrame(CPoint& point) const override { return point; }
    CPoint& frameToLocal(CPoint& point) const override { return point; }
    bool attached(CView* parent) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons) override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    int32_t onKeyUp(VstKeyCode& keyCode) override;
    bool onDrop(IDataPackage* drag, const CPoint& where) override;
    void onDragEnter(IDataPackage* drag, const CPoint& where) override;
    void onDragLeave(IDataPackage* drag, const CPoint& where) override;
    void onDragMove(IDataPackage* drag, const CPoint& where) override;

    // IPlatformFrameCallback: window pixels, turned into frame coordinates by the zoom
    bool platformDrawRect(CDrawContext* context, const CRect& rect) override;
    CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) override;
    bool platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                              const CButtonState& buttons) override;
    bool platformOnDrop(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragEnter(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragLeave(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragMove(IDataPackage* drag, const CPoint& where) override;
    bool platformOnKeyDown(VstKeyCode& keyCode) override;
    bool platformOnKeyUp(VstKeyCode& keyCode) override;
    void platformOnActivate(bool state) override;

protected:
    bool dispatchKeyToFocus(VstKeyCode& keyCode, int32_t (CView::*handler)(VstKeyCode&), int32_t& result);
    void updateMouseViews(const CPoint& where, const CButtonState& buttons);
    void clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callExited = true);
    void updateTooltip();
    CView* findDropTarget(const CPoint& where) const;

    VSTGUIEditorInterface* m_editor;
    IPlatformFrame* m_platformFrame {nullptr};
    bool m_popupWindow {false};
    CView* m_modalView {nullptr};
    CView* m_focusView {nullptr};
    std::vector<CView*> m_mouseViews; // hovered views, outermost first, each remembered
    CCursorType m_cursor {kCursorDefault};
    double m_zoom {1.0};
    CPoint m_windowOrigin;
    CVSTGUITimer* m_timer {nullptr};
    uint32_t m_idleRate {30};
    class CDrawnTextEdit* m_textEdit {nullptr};
    // Tooltips
    uint32_t m_tooltipDelay {1000};
    uint32_t m_hoverStart {0};
    CView* m_tooltipView {nullptr};
    std::string m_shownTooltip;
    CView* m_dragTarget {nullptr};
    CPoint m_lastMouse {-1, -1};
    CButtonState m_mouseButtons;
};

// The offscreen platform frame: an image of the frame's size; events are injected by tests.
class COffscreenPlatformFrame : public IPlatformFrame
{
public:
    COffscreenPlatformFrame(CFrame* frame, const CRect& size, double scaleFactor = 1.0);
    ~COffscreenPlatformFrame() override;

    bool getGlobalPosition(CPoint& pos) const override { pos = {0, 0}; return true; }
    bool setSize(const CRect& newSize) override;
    bool getSize(CRect& size) const override { size = m_size; return true; }
    bool getCurrentMousePosition(CPoint& p) const override { p = m_mouse; return true; }
    bool getCurrentMouseButtons(CButtonState& b) const override { b = m_buttons; return true; }
    bool setMouseCursor(CCursorType type) override { m_cursor = type; return true; }
    bool invalidRect(const CRect& rect) override;
    bool showTooltip(const CRect& rect, const char* utf8Text) override;
    bool hideTooltip() override { m_tooltip.clear(); return true; }
    void* getPlatformRepresentation() const override { return nullptr; }
    uint32_t getTicks() const override { return m_manualTicks ? m_ticks : GetSystemTicks(); }
    PlatformType getPlatformType() const override { return PlatformType::kOffscreen; }
    void flush() override { render(); }

    // Redraws the invalidated area (or all of it) into the image.
    void render(bool all = false);
    CBitmap* getBitmap() const { return m_bitmap; }
    bool getPixel(CCoord x, CCoord y, CColor& out) const;
    bool writePNG(const std::string& path) const;
    const CRect& getDirtyRect() const { return m_dirty; }
    double getScaleFactor() const { return m_scaleFactor; }
    CCursorType getCursor() const { return m_cursor; }
    const std::string& getTooltip() const { return m_tooltip; }
    void setTicks(uint32_t ticks) { m_manualTicks = true; m_ticks = ticks; }

    // Injected events, in window pixels.
    CMouseEventResult mouseDown(CPoint where, int32_t buttons = kLButton);
    CMouseEventResult mouseUp(CPoint where, int32_t buttons = kLButton);
    CMouseEventResult mouseMove(CPoint where, int32_t buttons = 0);
    CMouseEventResult mouseExit();
    bool wheel(CPoint where, float distance, CMouseWheelAxis axis = kMouseWheelAxisY, int32_t buttons = 0);
    bool keyDown(int32_t character, uint8_t virt = 0, uint8_t modifier = 0);
    bool keyUp(int32_t character, uint8_t virt = 0, uint8_t modifier = 0);
    void typeText(const std::string& text);
    bool dropFiles(const std::vector<std::string>& paths, CPoint where);

private:
    CRect m_size;
    double m_scaleFactor;
    CBitmap* m_bitmap {nullptr};
    CRect m_dirty;
    CPoint m_mouse;
    CButtonState m_buttons;
    CCursorType m_cursor {kCursorDefault};
    std::string m_tooltip;
    bool m_manualTicks {false};
    uint32_t m_ticks {0};
};

// Creates the X11 platform frame; null when no display can be opened.
IPlatformFrame* CreateX11PlatformFrame(CFrame* frame, const CRect& size, void* parentWindow, PlatformType type,
                                       IPlatformFrameConfig* config);

// A pixel of an X11 frame's window image, after drawing what is pending; false for other frames.
bool X11FramePixel(IPlatformFrame* platformFrame, int32_t x, int32_t y, CColor& out);

// Screen size of the display that shows native windows; false when no display can be opened.
bool GetPlatformMonitorSize(void* nativeWindow, int32_t& width, int32_t& height);

// A window of our own inside a host's X11 window, for the editor's frames to open in. It lives
// from the host's attach to its removal, so that rebuilding the editor (a skin or scale change)
// never takes the host's child window away: a host that embeds the first child it sees ends
// the embedding, and drops its own container, when that child goes. Null when it cannot be made.
void* CreateX11EmbeddingWindow(void* parentWindow, int32_t width, int32_t height);
void ResizeX11EmbeddingWindow(void* window, int32_t width, int32_t height);
void DestroyX11EmbeddingWindow(void* window);

} // namespace VSTGUI
