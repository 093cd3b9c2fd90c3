/*
 * Joins a tree of views to a platform window. Window events arrive at the platformOn... methods,
 * are divided by the zoom and then go to the text edit, the modal view or the hovered, pressed or
 * focused views; repaint areas and sizes go back out multiplied by the zoom. A timer started by
 * open() drives idle work and tooltips, and close() undoes open() and gives up a reference to the
 * frame itself. The hovered views are kept outermost first, each with a reference. An offscreen
 * platform frame feeds the same callbacks from plain method calls and renders into a bitmap.
 */
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CDrawnTextEdit.h"

#include <cstring>

namespace VSTGUI {

namespace {
// Scales the edges without rounding: (10, 10, 20, 20) at 1.5 gives (15, 15, 30, 30). Callers that
// need whole pixels round afterwards.
CRect Scaled(const CRect& r, double f)
{
    return CRect(static_cast<CCoord>(r.left * f), static_cast<CCoord>(r.top * f), static_cast<CCoord>(r.right * f),
                 static_cast<CCoord>(r.bottom * f));
}
} // namespace

// One handler for the whole process, built on first use and returned by reference so that it can
// be assigned.
std::function<int32_t(const CNativeMenu&)>& PlatformHooks::menuHandler()
{
    static std::function<int32_t(const CNativeMenu&)> handler;
    return handler;
}

// ---- IPlatformFrame defaults

IPlatformTextEdit* IPlatformFrame::createPlatformTextEdit(IPlatformTextEditCallback* textEdit)
{
    // The edit's constructor calls the callback unchecked, so null has to stop here.
    if (!m_frame || !textEdit)
        return nullptr;
    return new CDrawnTextEdit(m_frame, textEdit);
}

// Without a handler the answer is -1, which the dropdown takes as nothing chosen.
int32_t IPlatformFrame::presentMenu(const CNativeMenu& menu, const CPoint& where)
{
    (void)where;
    if (auto& handler = PlatformHooks::menuHandler())
        return handler(menu);
    return -1;
}

namespace {
// Shared by all frames that use these defaults, so text copied in one can be pasted in another.
std::string& ProcessClipboard()
{
    static std::string text;
    return text;
}
} // namespace

bool IPlatformFrame::setClipboardText(const std::string& text)
{
    ProcessClipboard() = text;
    return true;
}

bool IPlatformFrame::getClipboardText(std::string& text)
{
    text = ProcessClipboard();
    return true;
}

// False means the size is unknown; width and height are left untouched.
bool IPlatformFrame::getMonitorSize(int32_t& width, int32_t& height) const
{
    (void)width;
    (void)height;
    return false;
}

// ---- CFrame

CFrame::CFrame(const CRect& size, VSTGUIEditorInterface* editor) : CViewContainer(size), m_editor(editor)
{
    // The frame's own coordinates start at its top-left corner; the corner places a top-level window.
    m_windowOrigin = m_size.getTopLeft();
    // Must follow the saving of the corner: (100, 50, 500, 350) becomes (0, 0, 400, 300) with the
    // window origin at (100, 50).
    m_size.originize();
    m_mouseableArea = m_size;
    m_parentFrame = this;
}

CFrame::~CFrame()
{
    // The timer's callback captures this frame, so it goes before anything it uses.
    if (m_timer)
    {
        m_timer->forget();
        m_timer = nullptr;
    }
    // An edit may outlive the frame, so its pointer back is cut here.
    if (m_textEdit)
        m_textEdit->onFrameGone();
    // Returns the references taken in updateMouseViews; the views get no exit call at this stage.
    for (auto* v : m_mouseViews)
        v->forget();
    m_mouseViews.clear();
    m_modalView = nullptr;
    CViewContainer::removeAll(true);
    m_attached = false;
    if (m_platformFrame)
    {
        // Others, such as a dropdown, may still hold the platform frame, so it is told that the
        // frame is gone before the reference is dropped.
        m_platformFrame->onFrameClosed();
        m_platformFrame->forget();
        m_platformFrame = nullptr;
    }
    m_parentFrame = nullptr;
}

bool CFrame::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CFrame") == 0) || CViewContainer::isTypeOf(className);
}

bool CFrame::open(void* parentWindow, PlatformType type, IPlatformFrameConfig* config)
{
    // A frame opens once; it can open again only after the platform frame has been given up.
    if (m_platformFrame)
        return false;
    if (type == PlatformType::kOffscreen)
    {
        double scale = config ? config->scaleFactor : 1.0;
        m_platformFrame = new COffscreenPlatformFrame(this, Scaled(m_size, m_zoom), scale);
    }
    else
    {
        // The origin is added after scaling and is therefore not zoomed: 400 x 300 at (100, 50)
        // with zoom 2 gives (100, 50, 900, 650). The offscreen case has no use for it.
        CRect r = Scaled(m_size, m_zoom);
        r.offset(m_windowOrigin);
        m_platformFrame = CreateX11PlatformFrame(this, r, parentWindow, type, config);
    }
    if (!m_platformFrame)
        return false;
    m_popupWindow = config && config->popupWindow;
    // Attaches the views only now that the platform frame exists, so they can already use it from
    // attached().
    attached(this);
    // Each tick looks after the tooltip first, then reaches idle() by way of notify().
    m_timer = new CVSTGUITimer(
        [this](CVSTGUITimer* t) {
            updateTooltip();
            notify(t, CVSTGUITimer::kMsgTimer);
        },
        m_idleRate, true);
    invalid();
    return true;
}

// Ends with forget(), which may destroy the frame, so a caller without a reference of its own must
// not touch it afterwards.
void CFrame::close()
{
    if (m_timer)
    {
        m_timer->forget();
        m_timer = nullptr;
    }
    // Releases the hovered views before the tree is emptied, and without exit calls.
    clearMouseViews(m_lastMouse, 0, false);
    CViewContainer::removeAll(true);
    m_modalView = nullptr;
    m_focusView = nullptr;
    if (m_platformFrame)
    {
        m_platformFrame->onFrameClosed();
        m_platformFrame->forget();
        m_platformFrame = nullptr;
    }
    m_attached = false;
    forget();
}

CMessageResult CFrame::notify(CBaseObject* sender, IdStringPtr message)
{
    // The pointer comparison settles the usual case; strcmp catches the same text stored at
    // another address.
    if (message && (message == CVSTGUITimer::kMsgTimer || std::strcmp(message, CVSTGUITimer::kMsgTimer) == 0))
    {
        idle();
        return kMessageNotified;
    }
    return CViewContainer::notify(sender, message);
}

void CFrame::idle()
{
    if (m_editor)
        m_editor->doIdleStuff();
}

void CFrame::setIdleRate(uint32_t ms)
{
    // Zero is raised to 1. The rate reaches a running timer at once, or waits for open().
    m_idleRate = ms ? ms : 1;
    if (m_timer)
        m_timer->setFireTime(m_idleRate);
}

uint32_t CFrame::getTicks() const { return m_platformFrame ? m_platformFrame->getTicks() : GetSystemTicks(); }

bool CFrame::attached(CView* parent)
{
    (void)parent;
    // A second call returns false so that the children are not attached twice.
    if (m_attached)
        return false;
    m_attached = true;
    m_parentView = nullptr;
    m_parentFrame = this;
    forEachChild([this](CView* c) { c->attached(this); });
    return true;
}

bool CFrame::setModalView(CView* view)
{
    // Only one modal view at a time: the present one must be ended with null before another is
    // set.
    if (view && m_modalView)
        return false;
    if (m_modalView)
    {
        // m_modalView is cleared first, so whatever runs during the removal already sees no modal
        // view.
        CView* old = m_modalView;
        m_modalView = nullptr;
        CViewContainer::removeView(old, false);
    }
    if (view)
    {
        if (!isChild(view) && !addView(view))
            return false;
        m_modalView = view;
        // Mouse events now go to the modal view alone, so the views hovered so far are told that
        // the pointer left.
        clearMouseViews(m_lastMouse, 0, true);
    }
    return true;
}

// Unlike setModalView, this swaps the modal view without removing the old one, so a nested modal
// view can later hand back to it. If the new view cannot be added, nothing changes and null is
// returned.
CView* CFrame::exchangeModalView(CView* view)
{
    if (view && !isChild(view) && !addView(view))
        return nullptr;
    CView* old = m_modalView;
    m_modalView = view;
    clearMouseViews(m_lastMouse, 0, true);
    return old;
}

void CFrame::setFocusView(CView* view)
{
    if (view == m_focusView)
        return;
    // The new focus is stored before the old view is told, so code that runs in looseFocus() sees
    // the new state.
    CView* old = m_focusView;
    m_focusView = view;
    if (old)
        old->looseFocus();
    // looseFocus() may itself have moved the focus; the view takes it only if it is still the
    // chosen one.
    if (m_focusView && m_focusView == view && view->wantsFocus())
        view->takeFocus();
}

CView* CFrame::getMouseDownView() const { return m_mouseDownView; }

void CFrame::setCursor(CCursorType cursor)
{
    m_cursor = cursor;
    if (m_platformFrame)
        m_platformFrame->setMouseCursor(cursor);
}

// m_size stays in unzoomed units and only the window changes: 400 x 300 at 1.5 asks for 600 x 450.
// Zero, negative and unchanged values are ignored.
void CFrame::setZoom(double zoom)
{
    if (zoom <= 0 || zoom == m_zoom)
        return;
    m_zoom = zoom;
    if (m_platformFrame)
        m_platformFrame->setSize(Scaled(m_size, m_zoom));
    invalid();
}

// The platform answers in window pixels, so (400, 300) at zoom 2 comes out as (200, 150).
bool CFrame::getCurrentMouseLocation(CPoint& where) const
{
    if (!m_platformFrame || !m_platformFrame->getCurrentMousePosition(where))
        return false;
    where.x = static_cast<CCoord>(where.x / m_zoom);
    where.y = static_cast<CCoord>(where.y / m_zoom);
    return true;
}

CButtonState CFrame::getCurrentMouseButtons() const
{
    CButtonState b;
    if (m_platformFrame)
        m_platformFrame->getCurrentMouseButtons(b);
    return b;
}

// Call this before a menu or similar runs its own event loop, because the release of a pressed
// button may then not reach this frame. The pressed view is cancelled under a guard, then the
// hovered views get their exit calls.
void CFrame::onStartLocalEventLoop()
{
    if (m_mouseDownView)
    {
        SharedPointer<CView> guard(m_mouseDownView);
        CViewContainer::onMouseCancel();
    }
    clearMouseViews(m_lastMouse, 0, true);
}

// Drops the focus, modal, tooltip, drag and hover pointers to a view that leaves the tree, since
// most of them hold no reference and would dangle.
void CFrame::onViewRemoved(CView* view)
{
    if (m_focusView == view)
        m_focusView = nullptr;
    if (m_modalView == view)
        m_modalView = nullptr;
    if (m_tooltipView == view)
    {
        m_tooltipView = nullptr;
        if (!m_shownTooltip.empty() && m_platformFrame)
            m_platformFrame->hideTooltip();
        m_shownTooltip.clear();
    }
    if (m_dragTarget == view)
        m_dragTarget = nullptr;
    auto it = std::find(m_mouseViews.begin(), m_mouseViews.end(), view);
    if (it != m_mouseViews.end())
    {
        // The hovered views below it go with it.
        std::vector<CView*> gone(it, m_mouseViews.end());
        // With A, B, C hovered and B removed, B and C both go. The list is shortened before the
        // references are dropped, so a destructor that comes back to the frame finds it
        // consistent.
        m_mouseViews.erase(it, m_mouseViews.end());
        for (auto* v : gone)
            v->forget();
    }
}

// A null edit comes from the active edit's own destructor; a different edit replaces the active
// one, which is then cut off from the frame so that its later end does not touch the new one.
void CFrame::setActiveTextEdit(CDrawnTextEdit* edit)
{
    if (m_textEdit == edit)
        return;
    if (m_textEdit)
    {
        invalidRect(m_textEdit->getFrameRect());
        // A replaced entry no longer belongs to the frame; its owner may release it later.
        if (edit)
            m_textEdit->onFrameGone();
    }
    const bool wasEditing = m_textEdit != nullptr;
    m_textEdit = edit;
    if (m_textEdit)
        invalidRect(m_textEdit->getFrameRect());
    // The keyboard is taken when editing starts and given back when it stops. Replacing one edit
    // by another does neither.
    if (m_platformFrame && !wasEditing && m_textEdit)
        m_platformFrame->takeKeyboardFocus();
    else if (m_platformFrame && wasEditing && !m_textEdit)
        m_platformFrame->releaseKeyboardFocus();
}

// Paints only where the update area, the frame and the caller's clip overlap, and puts the
// caller's clip back at the end.
void CFrame::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    CRect area = updateRect;
    area.bound(CRect(0, 0, getWidth(), getHeight()));
    area.bound(oldClip);
    if (area.isEmpty())
        return;
    context->setClipRect(area);
    drawBackgroundRect(context, area);
    drawChildren(context, area);
    if (m_textEdit)
    {
        // The children may have changed the clip, so it is set again. The edit comes last in order
        // to lie over the views.
        context->setClipRect(area);
        m_textEdit->draw(context);
    }
    context->setClipRect(oldClip);
    m_dirty = false;
}

void CFrame::invalidRect(const CRect& rect)
{
    if (!m_platformFrame)
        return;
    CRect r = rect;
    r.bound(CRect(0, 0, getWidth(), getHeight()));
    if (r.isEmpty())
        return;
    // Whole window pixels, grown outward so that antialiased edges are redrawn too.
    CRect px = Scaled(r, m_zoom);
    // At zoom 1.5 a rect from 5 to 15 becomes 7.5 to 22.5 and grows to 7 to 23.
    px.left = std::floor(px.left);
    px.top = std::floor(px.top);
    px.right = std::ceil(px.right);
    px.bottom = std::ceil(px.bottom);
    m_platformFrame->invalidRect(px);
}

// Only the width and height count: the position is dropped because the frame always starts at (0,
// 0). The children are told after the window has its new size.
void CFrame::setViewSize(const CRect& rect, bool doInvalid)
{
    CRect r = rect;
    r.originize();
    if (r == m_size)
        return;
    m_size = r;
    m_mouseableArea = r;
    if (m_platformFrame)
        m_platformFrame->setSize(Scaled(m_size, m_zoom));
    forEachChild([](CView* c) { c->parentSizeChanged(); });
    if (doInvalid)
        invalid();
}

bool CFrame::removeView(CView* view, bool withForget)
{
    // Forget the modal view first, or input would go on being sent to a view no longer in the
    // tree.
    if (view && view == m_modalView)
        m_modalView = nullptr;
    return CViewContainer::removeView(view, withForget);
}

bool CFrame::removeAll(bool withForget)
{
    m_modalView = nullptr;
    return CViewContainer::removeAll(withForget);
}

// ---- mouse

void CFrame::clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callExited)
{
    // The list is moved out before the exit calls, so a handler that removes views or asks for
    // another hover update does not disturb this loop. The views are left innermost first, each
    // released after its call.
    auto views = std::move(m_mouseViews);
    m_mouseViews.clear();
    for (auto it = views.rbegin(); it != views.rend(); ++it)
    {
        CView* v = *it;
        if (callExited)
        {
            CPoint p = where;
            if (auto* parent = v->getParentView())
                parent->frameToLocal(p);
            v->onMouseExited(p, buttons);
        }
        v->forget();
    }
    m_tooltipView = nullptr;
    if (!m_shownTooltip.empty() && m_platformFrame)
        m_platformFrame->hideTooltip();
    m_shownTooltip.clear();
}

// Builds the chain of views under the point, outermost first, and compares it with the previous
// one: views that dropped out get an exit call, new ones an enter call, and those in both get
// neither.
void CFrame::updateMouseViews(const CPoint& where, const CButtonState& buttons)
{
    std::vector<CView*> chain;
    CViewContainer* container = this;
    CPoint p = where;
    // With a modal view the chain starts there, or stays empty when the pointer is outside it, so
    // nothing behind it counts as hovered.
    if (m_modalView)
    {
        container = nullptr;
        if (m_modalView->isVisible() && m_modalView->getViewSize().pointInside(p))
        {
            chain.push_back(m_modalView);
            container = dynamic_cast<CViewContainer*>(m_modalView);
        }
    }
    while (container)
    {
        CView* v = container->getViewAt(p, false, true);
        if (!v)
            break;
        chain.push_back(v);
        // getViewAt is given the point in the coordinates of the container's parent, so the shift
        // comes after the call: a container at (20, 10) turns (50, 40) into (30, 30) for the next
        // level.
        p.offset(-container->getViewSize().left, -container->getViewSize().top);
        container = dynamic_cast<CViewContainer*>(v);
    }
    // Views left, innermost first.
    for (auto it = m_mouseViews.rbegin(); it != m_mouseViews.rend(); ++it)
    {
        CView* v = *it;
        if (std::find(chain.begin(), chain.end(), v) != chain.end())
            continue;
        CPoint lp = where;
        if (auto* parent = v->getParentView())
            parent->frameToLocal(lp);
        v->onMouseExited(lp, buttons);
    }
    std::vector<CView*> old = std::move(m_mouseViews);
    m_mouseViews.clear();
    for (auto* v : chain)
    {
        // The new references are taken before the old ones are dropped below, so a view in both
        // chains never loses its last one.
        v->remember();
        m_mouseViews.push_back(v);
    }
    // Views entered, outermost first.
    for (auto* v : chain)
    {
        if (std::find(old.begin(), old.end(), v) != old.end())
            continue;
        CPoint lp = where;
        if (auto* parent = v->getParentView())
            parent->frameToLocal(lp);
        v->onMouseEntered(lp, buttons);
    }
    for (auto* v : old)
        v->forget();

    // The tooltip belongs to the innermost hovered view that has one.
    CView* tipView = nullptr;
    for (auto it = m_mouseViews.rbegin(); it != m_mouseViews.rend() && !tipView; ++it)
    {
        uint32_t size = 0;
        if ((*it)->getAttributeSize(kCViewTooltipAttribute, size) && size > 0)
            tipView = *it;
    }
    // Moving within the same tooltip view keeps the delay running; another view, or none, restarts
    // it and hides the shown text.
    if (tipView != m_tooltipView)
    {
        m_tooltipView = tipView;
        m_hoverStart = getTicks();
        if (!m_shownTooltip.empty() && m_platformFrame)
            m_platformFrame->hideTooltip();
        m_shownTooltip.clear();
    }
}

// Runs on each timer tick and shows the text once the pointer has rested on the view for the
// delay. It does nothing while a tooltip is already up.
void CFrame::updateTooltip()
{
    if (!m_tooltipView || !m_shownTooltip.empty() || !m_platformFrame)
        return;
    // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is
    // 0x20, or 32 ticks.
    if (static_cast<int32_t>(getTicks() - m_hoverStart) < static_cast<int32_t>(m_tooltipDelay))
        return;
    uint32_t size = 0;
    if (!m_tooltipView->getAttributeSize(kCViewTooltipAttribute, size) || size == 0)
        return;
    std::vector<char> buf(size + 1, 0);
    uint32_t written = 0;
    if (!m_tooltipView->getAttribute(kCViewTooltipAttribute, size, buf.data(), written))
        return;
    // The extra byte leaves room for the terminator, and the minimum keeps the index in the buffer
    // even if more is reported as written.
    buf[std::min<uint32_t>(written, size)] = 0;
    m_shownTooltip = buf.data();
    if (m_shownTooltip.empty())
        return;
    CRect r = m_tooltipView->getViewSize();
    // Brings the rect into frame coordinates; the zoom then turns it into window pixels.
    m_tooltipView->localToFrame(r);
    m_platformFrame->showTooltip(Scaled(r, m_zoom), m_shownTooltip.c_str());
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_lastMouse = where;
    m_mouseButtons = buttons;
    if (!m_shownTooltip.empty() && m_platformFrame)
        m_platformFrame->hideTooltip();
    m_shownTooltip.clear();
    // With no tooltip view the text cannot come back by itself; the next hover update finds the
    // view again and restarts the delay.
    m_tooltipView = nullptr;
    // Ends the entry, yet the click goes on to the views below. The edit may be gone after this
    // call.
    if (m_textEdit && !m_textEdit->getFrameRect().pointInside(where))
        m_textEdit->endByClick();
    m_mouseDownView = nullptr;
    if (m_modalView)
    {
        CView* modal = m_modalView;
        if (modal->isVisible() && modal->getMouseEnabled() && modal->hitTest(where, buttons))
        {
            SharedPointer<CView> guard(modal);
            CPoint p = where;
            CMouseEventResult r = modal->onMouseDown(p, buttons);
            // The handler may have closed or swapped the modal view; only one that is still modal
            // is kept as the pressed view.
            if (r == kMouseEventHandled && m_modalView == modal)
                m_mouseDownView = modal;
            return r;
        }
        // A click beside the modal view is dropped instead of reaching the views behind it.
        return kMouseEventNotHandled;
    }
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    m_lastMouse = where;
    m_mouseButtons = 0;
    // A release handler may close the frame; the guard keeps it alive for the hover update below.
    SharedPointer<CFrame> guard(this);
    CMouseEventResult r = CViewContainer::onMouseUp(where, buttons);
    // The hover stood still during the press, so it catches up with the pointer here.
    updateMouseViews(where, 0);
    return r;
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    m_lastMouse = where;
    // During a press the moves follow the normal container path and the hover chain is left alone.
    if (m_mouseDownView)
        return CViewContainer::onMouseMoved(where, buttons);
    updateMouseViews(where, buttons);
    // Handlers may change m_mouseViews, so the loop runs over a copy with references of its own.
    std::vector<CView*> chain = m_mouseViews;
    for (auto* v : chain)
        v->remember();
    CMouseEventResult result = kMouseEventNotHandled;
    // Offers the move from the innermost view outwards until one handles it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        CView* v = *it;
        // A handler called earlier in this loop may have taken this view out of the tree.
        if (!v->isAttached())
            continue;
        CPoint lp = where;
        if (auto* parent = v->getParentView())
            parent->frameToLocal(lp);
        CMouseEventResult r = v->onMouseMoved(lp, buttons);
        if (r == kMouseEventHandled || r == kMouseMoveEventHandledButDontNeedMoreEvents)
        {
            result = kMouseEventHandled;
            break;
        }
    }
    for (auto* v : chain)
        v->forget();
    // A view of several parts (a grid's cells) tells of the part under the pointer: a shown hint
    // is read again and follows the pointer within the view, in place.
    if (m_tooltipView && !m_shownTooltip.empty() && m_platformFrame)
    {
        uint32_t size = 0;
        std::string now;
        if (m_tooltipView->getAttributeSize(kCViewTooltipAttribute, size) && size > 0)
        {
            std::vector<char> buf(size + 1, 0);
            uint32_t written = 0;
            if (m_tooltipView->getAttribute(kCViewTooltipAttribute, size, buf.data(), written))
            {
                buf[std::min<uint32_t>(written, size)] = 0;
                now = buf.data();
            }
        }
        // m_hoverStart is not reset here, so if the view has a text again while still hovered, the
        // next tick can show it without a new delay.
        if (now.empty())
        {
            m_platformFrame->hideTooltip();
            m_shownTooltip.clear();
        }
        else if (now != m_shownTooltip)
        {
            // A changed text replaces the shown one at once, without waiting for the delay.
            m_shownTooltip = std::move(now);
            CRect r = m_tooltipView->getViewSize();
            m_tooltipView->localToFrame(r);
            m_platformFrame->showTooltip(Scaled(r, m_zoom), m_shownTooltip.c_str());
        }
    }
    return result;
}

CMouseEventResult CFrame::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    clearMouseViews(where, buttons, true);
    return kMouseEventHandled;
}

bool CFrame::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons)
{
    // A modal view takes the wheel alone; outside it the event is refused and the views behind see
    // nothing.
    if (m_modalView)
    {
        CView* modal = m_modalView;
        if (!modal->isVisible() || !modal->hitTest(where, buttons))
            return false;
        SharedPointer<CView> guard(modal);
        return modal->onWheel(where, axis, distance, buttons);
    }
    return CViewContainer::onWheel(where, axis, distance, buttons);
}

// ---- keys

// A key goes to the focus view, then up its parents, then to the modal view; false when none
// of them was there to take it.
bool CFrame::dispatchKeyToFocus(VstKeyCode& keyCode, int32_t (CView::*handler)(VstKeyCode&), int32_t& result)
{
    if (m_focusView)
    {
        SharedPointer<CView> guard(m_focusView);
        // Stops short of the frame, whose own handler made this call and would otherwise be
        // entered again.
        for (CView* v = m_focusView; v && v != this; v = v->getParentView())
        {
            int32_t r = (v->*handler)(keyCode);
            // A handler answers -1 for a key it did not use; any other value ends the search.
            if (r != -1)
            {
                result = r;
                return true;
            }
        }
    }
    if (m_modalView)
    {
        SharedPointer<CView> guard(m_modalView);
        // The modal view's answer is final: even with -1 the key does not go on to the other
        // views.
        result = (m_modalView->*handler)(keyCode);
        return true;
    }
    return false;
}

int32_t CFrame::onKeyDown(VstKeyCode& keyCode)
{
    // The text edit has first claim on keys, except while it is itself passing one to its
    // callback; that key goes on to the views.
    if (m_textEdit && !m_textEdit->isDispatchingKey())
    {
        // The key may end the entry and release the edit while it is still running.
        SharedPointer<CDrawnTextEdit> guard(m_textEdit);
        if (m_textEdit->onKeyDown(keyCode))
            return 1;
    }
    int32_t result = -1;
    if (dispatchKeyToFocus(keyCode, &CView::onKeyDown, result))
        return result;
    return CViewContainer::onKeyDown(keyCode);
}

// Releases are not offered to the text edit; they go straight to the focus, modal and container
// path.
int32_t CFrame::onKeyUp(VstKeyCode& keyCode)
{
    int32_t result = -1;
    if (dispatchKeyToFocus(keyCode, &CView::onKeyUp, result))
        return result;
    return CViewContainer::onKeyUp(keyCode);
}

// ---- drag and drop: the deepest view under the point receives the drag

CView* CFrame::findDropTarget(const CPoint& where) const
{
    if (m_modalView)
    {
        // Beside the modal view there is no target, so a drag cannot reach what lies behind it.
        if (!m_modalView->getViewSize().pointInside(where))
            return nullptr;
        // Prefers a view inside the modal container and falls back to the modal view itself.
        if (auto* c = dynamic_cast<CViewContainer*>(m_modalView))
            if (CView* v = c->getViewAt(where, true, false))
                return v;
        return m_modalView;
    }
    return getViewAt(where, true, false);
}

bool CFrame::onDrop(IDataPackage* drag, const CPoint& where)
{
    // Uses the view that last got an enter call, and looks one up only if there is none. The
    // pointer is cleared before the call, so a handler that starts something new finds no stale
    // target.
    CView* target = m_dragTarget ? m_dragTarget : findDropTarget(where);
    m_dragTarget = nullptr;
    if (!target)
        return false;
    SharedPointer<CView> guard(target);
    CPoint p = where;
    if (auto* parent = target->getParentView())
        parent->frameToLocal(p);
    return target->onDrop(drag, p);
}

void CFrame::onDragEnter(IDataPackage* drag, const CPoint& where)
{
    m_dragTarget = findDropTarget(where);
    if (m_dragTarget)
    {
        CPoint p = where;
        if (auto* parent = m_dragTarget->getParentView())
            parent->frameToLocal(p);
        m_dragTarget->onDragEnter(drag, p);
    }
}

// Clearing the target makes a later onDragMove send a fresh enter call.
void CFrame::onDragLeave(IDataPackage* drag, const CPoint& where)
{
    if (m_dragTarget)
    {
        CPoint p = where;
        if (auto* parent = m_dragTarget->getParentView())
            parent->frameToLocal(p);
        m_dragTarget->onDragLeave(drag, p);
    }
    m_dragTarget = nullptr;
}

void CFrame::onDragMove(IDataPackage* drag, const CPoint& where)
{
    CView* v = findDropTarget(where);
    CPoint p = where;
    // When the view under the point changes, the old one gets its leave call before the new one
    // gets its enter call, and no move call follows for this event. A move call goes only to an
    // unchanged target.
    if (v != m_dragTarget)
    {
        if (m_dragTarget)
        {
            CPoint lp = where;
            if (auto* parent = m_dragTarget->getParentView())
                parent->frameToLocal(lp);
            m_dragTarget->onDragLeave(drag, lp);
        }
        m_dragTarget = v;
        if (v)
        {
            if (auto* parent = v->getParentView())
                parent->frameToLocal(p);
            v->onDragEnter(drag, p);
        }
    }
    else if (v)
    {
        if (auto* parent = v->getParentView())
            parent->frameToLocal(p);
        v->onDragMove(drag, p);
    }
}

// ---- platform callbacks

namespace {
// The inverse of Scaled for points: window position 300 at zoom 1.5 is 200 in the frame.
CPoint Unzoom(const CPoint& p, double zoom)
{
    return CPoint(static_cast<CCoord>(p.x / zoom), static_cast<CCoord>(p.y / zoom));
}
} // namespace

bool CFrame::platformDrawRect(CDrawContext* context, const CRect& rect)
{
    drawRect(context, rect);
    return true;
}

// Works on a converted copy, so the platform's point stays in window pixels whatever the handlers
// do to theirs. The other mouse callbacks do the same.
CMouseEventResult CFrame::platformOnMouseDown(CPoint& where, const CButtonState& buttons)
{
    CPoint p = Unzoom(where, m_zoom);
    return onMouseDown(p, buttons);
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CPoint p = Unzoom(where, m_zoom);
    return onMouseMoved(p, buttons);
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint& where, const CButtonState& buttons)
{
    CPoint p = Unzoom(where, m_zoom);
    return onMouseUp(p, buttons);
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint& where, const CButtonState& buttons)
{
    CPoint p = Unzoom(where, m_zoom);
    return onMouseExited(p, buttons);
}

bool CFrame::platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                  const CButtonState& buttons)
{
    return onWheel(Unzoom(where, m_zoom), axis, distance, buttons);
}

bool CFrame::platformOnDrop(IDataPackage* drag, const CPoint& where) { return onDrop(drag, Unzoom(where, m_zoom)); }
void CFrame::platformOnDragEnter(IDataPackage* drag, const CPoint& where) { onDragEnter(drag, Unzoom(where, m_zoom)); }
void CFrame::platformOnDragLeave(IDataPackage* drag, const CPoint& where) { onDragLeave(drag, Unzoom(where, m_zoom)); }
void CFrame::platformOnDragMove(IDataPackage* drag, const CPoint& where) { onDragMove(drag, Unzoom(where, m_zoom)); }
// Only 1 counts as used; both 0 and -1 tell the platform that the key is free.
bool CFrame::platformOnKeyDown(VstKeyCode& keyCode) { return onKeyDown(keyCode) == 1; }
bool CFrame::platformOnKeyUp(VstKeyCode& keyCode) { return onKeyUp(keyCode) == 1; }

void CFrame::platformOnActivate(bool state)
{
    // The focus view lets go for good: keys that come back later are the frame's again.
    if (!state && m_focusView)
        setFocusView(nullptr);
}

// ---- COffscreenPlatformFrame

COffscreenPlatformFrame::COffscreenPlatformFrame(CFrame* frame, const CRect& size, double scaleFactor)
    : IPlatformFrame(frame), m_size(size), m_scaleFactor(scaleFactor > 0 ? scaleFactor : 1.0)
{
    m_size.originize();
    m_bitmap = new CBitmap(m_size.getSize(), m_scaleFactor);
    // Everything starts dirty, so the first render paints the whole bitmap.
    m_dirty = m_size;
}

COffscreenPlatformFrame::~COffscreenPlatformFrame() { m_bitmap->forget(); }

bool COffscreenPlatformFrame::setSize(const CRect& newSize)
{
    CRect r = newSize;
    r.originize();
    if (r == m_size)
        return true;
    m_size = r;
    m_bitmap->forget();
    // The new bitmap holds none of the old picture, so the whole area is marked dirty again.
    m_bitmap = new CBitmap(m_size.getSize(), m_scaleFactor);
    m_dirty = m_size;
    return true;
}

// Keeps one bounding rect: (0, 0, 10, 10) and (90, 90, 100, 100) together repaint the full (0, 0,
// 100, 100).
bool COffscreenPlatformFrame::invalidRect(const CRect& rect)
{
    CRect r = rect;
    r.bound(m_size);
    m_dirty.unite(r);
    return true;
}

bool COffscreenPlatformFrame::showTooltip(const CRect& rect, const char* utf8Text)
{
    (void)rect;
    m_tooltip = utf8Text ? utf8Text : "";
    return true;
}

// Paints what has been invalidated since the last call, or everything on request; with nothing
// dirty it returns at once.
void COffscreenPlatformFrame::render(bool all)
{
    if (all)
        m_dirty = m_size;
    if (m_dirty.isEmpty() || !m_frame)
        return;
    double zoom = m_frame->getZoom();
    // The context works in frame units. A size of 600 x 450 with zoom 1.5 and scale factor 2 gives
    // a context of 400 x 300 drawn at scale 3.
    CDrawContext context(m_bitmap->getPlatformBitmap()->getSurface(),
                         CRect(0, 0, static_cast<CCoord>(m_size.getWidth() / zoom), static_cast<CCoord>(m_size.getHeight() / zoom)),
                         m_scaleFactor * zoom);
    CRect r(static_cast<CCoord>(m_dirty.left / zoom), static_cast<CCoord>(m_dirty.top / zoom),
            static_cast<CCoord>(m_dirty.right / zoom), static_cast<CCoord>(m_dirty.bottom / zoom));
    // Reset before drawing, so an area invalidated by a view while it draws is kept for the next
    // render.
    m_dirty = CRect();
    context.setClipRect(r);
    // The bitmap still holds the last picture, and antialiased edges would blend with it.
    context.clearRect(r);
    context.beginDraw();
    m_frame->platformDrawRect(&context, r);
    context.endDraw();
}

// Takes frame coordinates: x = 10 with zoom 1.5 and scale factor 2 reads bitmap column 30.
bool COffscreenPlatformFrame::getPixel(CCoord x, CCoord y, CColor& out) const
{
    double f = m_scaleFactor * (m_frame ? m_frame->getZoom() : 1.0);
    return m_bitmap->getPlatformBitmap()->getPixel(static_cast<int32_t>(std::floor(x * f)),
                                                   static_cast<int32_t>(std::floor(y * f)), out);
}

bool COffscreenPlatformFrame::writePNG(const std::string& path) const { return m_bitmap->getPlatformBitmap()->writePNG(path); }

// Positions here are window positions, before the zoom is taken out. The state is stored ahead of
// the event so that it is current while the handlers run.
CMouseEventResult COffscreenPlatformFrame::mouseDown(CPoint where, int32_t buttons)
{
    m_mouse = where;
    m_buttons = buttons;
    return m_frame ? m_frame->platformOnMouseDown(where, buttons) : kMouseEventNotHandled;
}

CMouseEventResult COffscreenPlatformFrame::mouseUp(CPoint where, int32_t buttons)
{
    m_mouse = where;
    // The event still carries the caller's buttons, but the stored state has none held down.
    m_buttons = 0;
    return m_frame ? m_frame->platformOnMouseUp(where, buttons) : kMouseEventNotHandled;
}

CMouseEventResult COffscreenPlatformFrame::mouseMove(CPoint where, int32_t buttons)
{
    m_mouse = where;
    m_buttons = buttons;
    return m_frame ? m_frame->platformOnMouseMoved(where, buttons) : kMouseEventNotHandled;
}

// Leaves from the last known position, as no new one is given.
CMouseEventResult COffscreenPlatformFrame::mouseExit()
{
    CPoint p = m_mouse;
    return m_frame ? m_frame->platformOnMouseExited(p, 0) : kMouseEventNotHandled;
}

bool COffscreenPlatformFrame::wheel(CPoint where, float distance, CMouseWheelAxis axis, int32_t buttons)
{
    m_mouse = where;
    return m_frame && m_frame->platformOnMouseWheel(where, axis, distance, buttons);
}

// True only when the frame reports the key as used.
bool COffscreenPlatformFrame::keyDown(int32_t character, uint8_t virt, uint8_t modifier)
{
    VstKeyCode k {character, virt, modifier};
    return m_frame && m_frame->platformOnKeyDown(k);
}

bool COffscreenPlatformFrame::keyUp(int32_t character, uint8_t virt, uint8_t modifier)
{
    VstKeyCode k {character, virt, modifier};
    return m_frame && m_frame->platformOnKeyUp(k);
}

void COffscreenPlatformFrame::typeText(const std::string& text)
{
    // UTF-8 to code points, one key each.
    for (size_t i = 0; i < text.size();)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int32_t cp = c;
        size_t n = 1;
        // The lead byte gives the length and the top bits: C3 A9 starts with n = 2 and cp = 3, and
        // the loop below makes (3 << 6) | 0x29 = 0xE9.
        if (c >= 0xF0 && i + 3 < text.size() + 0)
            n = 4, cp = c & 0x07;
        else if (c >= 0xE0)
            n = 3, cp = c & 0x0F;
        else if (c >= 0xC0)
            n = 2, cp = c & 0x1F;
        // The bound on the text size keeps a sequence cut off at the end from reading past it.
        for (size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        keyDown(cp);
    }
}

bool COffscreenPlatformFrame::dropFiles(const std::vector<std::string>& paths, CPoint where)
{
    if (!m_frame)
        return false;
    // One drag object, kept alive by this reference, serves the enter, move and drop calls. The
    // result is the drop target's answer, or false when no view is there.
    auto drag = makeOwned<CDropSource>(paths);
    m_frame->platformOnDragEnter(drag, where);
    m_frame->platformOnDragMove(drag, where);
    return m_frame->platformOnDrop(drag, where);
}

} // namespace VSTGUI
