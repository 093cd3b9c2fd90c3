/*
 * Keeps child views in a list ordered from back to front and stands between them and the parent
 * view. Drawing and input travel down: the container's left and top are subtracted from points and
 * rectangles before a child sees them, and invalidation travels up with the same offset added. A
 * mouse press that a child handles makes that child the receiver of later moves, release or
 * cancel, and a drag likewise remembers the child it is over. Removing a child clears both of
 * these pointers. Walks that call into children mostly run over a copy of the list, because a
 * child may change it in response.
 */
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CView.h"

#include <cstring>

namespace VSTGUI {

CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

// A deep copy: each child is cloned through newCopy, and addView appends the clones in the same
// order, so the stacking is kept. The mouse-down and drag pointers start out null, as they would
// otherwise point at children of the other container.
CViewContainer::CViewContainer(const CViewContainer& other)
    : CView(other), m_backgroundColor(other.m_backgroundColor), m_backgroundOffset(other.m_backgroundOffset)
{
    for (auto* child : other.m_children)
        if (CView* copy = child->newCopy())
            addView(copy);
}

CViewContainer::~CViewContainer() { CViewContainer::removeAll(true); }

bool CViewContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CViewContainer") == 0) || CView::isTypeOf(className);
}

bool CViewContainer::addView(CView* view) { return addView(view, static_cast<CView*>(nullptr)); }

// Inserting before another child places the view beneath it, because later children are drawn over
// earlier ones. If before is null or not a child, the view goes to the end, on top. On false
// (null, the container itself, or already a child) nothing has been stored and the reference stays
// with the caller.
bool CViewContainer::addView(CView* view, CView* before)
{
    if (!view || view == this || isChild(view))
        return false;
    auto pos = m_children.end();
    if (before)
    {
        auto it = std::find(m_children.begin(), m_children.end(), before);
        if (it != m_children.end())
            pos = it;
    }
    m_children.insert(pos, view);
    // In a container that is not attached yet, the child just waits in the list; attached() later
    // passes the attachment on.
    if (m_attached)
    {
        view->attached(this);
        view->invalid();
    }
    return true;
}

bool CViewContainer::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled)
{
    if (!view)
        return false;
    view->setMouseableArea(mouseableArea);
    view->setMouseEnabled(mouseEnabled);
    return addView(view);
}

// With withForget false the container's reference is not released but passes to the caller. A view
// that is not a direct child gives false and nothing changes.
bool CViewContainer::removeView(CView* view, bool withForget)
{
    auto it = std::find(m_children.begin(), m_children.end(), view);
    if (it == m_children.end())
        return false;
    // Must come before the view is detached, since the invalidation reaches the screen through its
    // parent. The release stands last because it may destroy the view.
    view->invalid();
    m_children.erase(it);
    forgetChildReferences(view);
    if (view->isAttached())
        view->removed(this);
    if (withForget)
        view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget)
{
    // Each pass removes the front child, which is certain to be found, so the list shrinks until
    // it is empty. The qualified call bypasses overrides; the destructor comes through here, when
    // derived parts are already gone.
    while (!m_children.empty())
        CViewContainer::removeView(m_children.front(), withForget);
    return true;
}

void CViewContainer::forgetChildReferences(CView* view)
{
    if (m_mouseDownView == view)
        m_mouseDownView = nullptr;
    if (m_dragView == view)
        m_dragView = nullptr;
}

// The new index is the position the view has afterwards. With children A, B, C, moving A to 2
// first leaves B, C, then advances two steps to the end and gives B, C, A. That is why an index
// equal to the old size is refused: it would advance past the end.
bool CViewContainer::changeViewZOrder(CView* view, uint32_t newIndex)
{
    auto it = std::find(m_children.begin(), m_children.end(), view);
    if (it == m_children.end() || newIndex >= m_children.size())
        return false;
    m_children.erase(it);
    auto pos = m_children.begin();
    std::advance(pos, newIndex);
    m_children.insert(pos, view);
    view->invalid();
    return true;
}

bool CViewContainer::isChild(CView* view, bool deep) const
{
    for (auto* c : m_children)
    {
        if (c == view)
            return true;
        if (deep)
            if (auto* cont = dynamic_cast<CViewContainer*>(c); cont && cont->isChild(view, true))
                return true;
    }
    return false;
}

CView* CViewContainer::getView(uint32_t index) const
{
    if (index >= m_children.size())
        return nullptr;
    auto it = m_children.begin();
    std::advance(it, index);
    return *it;
}

void CViewContainer::forEachChild(const std::function<void(CView*)>& f) const
{
    // A copy, so that the function may add or remove children.
    std::vector<CView*> copy(m_children.begin(), m_children.end());
    for (auto* c : copy)
        f(c);
}

// Walks from the back of the list, so the child drawn last is found first. With deep, a child
// container in which nothing is hit is itself the answer. The point is not tested against this
// container's own rectangle.
CView* CViewContainer::getViewAt(const CPoint& where, bool deep, bool mustBeMouseEnabled) const
{
    // From the parent's coordinates to those the children's rectangles use: with the container's
    // left at 10, an x of 25 becomes 15.
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    {
        CView* c = *it;
        if (!c->isVisible() || (mustBeMouseEnabled && !c->getMouseEnabled()))
            continue;
        if (!c->getViewSize().pointInside(p))
            continue;
        if (deep)
            if (auto* cont = dynamic_cast<CViewContainer*>(c))
                if (CView* inner = cont->getViewAt(p, true, mustBeMouseEnabled))
                    return inner;
        return c;
    }
    return nullptr;
}

// Children that are not containers are passed over, even when they lie on top. Where no child
// container is hit the answer is this container, so the result is never null, and the deep search
// ends at the innermost container under the point.
CViewContainer* CViewContainer::getContainerAt(const CPoint& where, bool deep) const
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    {
        auto* cont = dynamic_cast<CViewContainer*>(*it);
        if (!cont || !cont->isVisible() || !cont->getViewSize().pointInside(p))
            continue;
        if (deep)
            return cont->getContainerAt(p, true);
        return cont;
    }
    return const_cast<CViewContainer*>(this);
}

void CViewContainer::setVisibilityInRect(CView* skip, const CRect& rect, bool visible)
{
    forEachChild([&](CView* c) {
        if (c == skip)
            return;
        CRect inFrame = c->getViewSize();
        // The container's inner origin mapped to the frame gives the offset that brings a child's
        // rectangle into the same coordinates as rect.
        CPoint origin(0, 0);
        localToFrame(origin);
        inFrame.offset(origin.x, origin.y);
        if (auto* cont = dynamic_cast<CViewContainer*>(c))
        {
            // Shared edges count as touching here. The child container's own visibility is left as
            // it is; its children are tested one by one against the same frame rectangle.
            bool touches = inFrame.left <= rect.right && inFrame.right >= rect.left && inFrame.top <= rect.bottom &&
                           inFrame.bottom >= rect.top;
            if (touches)
                cont->setVisibilityInRect(skip, rect, visible);
            return;
        }
        if (inFrame.left >= rect.left && inFrame.right <= rect.right && inFrame.top >= rect.top &&
            inFrame.bottom <= rect.bottom)
            c->setVisible(visible);
    });
}

void CViewContainer::setBackgroundColor(const CColor& color)
{
    m_backgroundColor = color;
    setDirty();
}

// Expects a context already translated to the container's origin. A bitmap takes the place of the
// colour and is drawn for the whole container, leaving the clip to cut it down, whereas the colour
// fills just the update rectangle. The draw mode is put back for whatever is drawn next.
void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    if (m_background)
    {
        CRect r(0, 0, getWidth(), getHeight());
        context->drawBitmap(m_background, r, m_backgroundOffset);
    }
    else if (!m_transparent && m_backgroundColor.alpha > 0)
    {
        auto mode = context->getDrawMode();
        context->setDrawMode(kAliasing);
        context->setFillColor(m_backgroundColor);
        context->drawRect(updateRect, kDrawFilled);
        context->setDrawMode(mode);
    }
}

void CViewContainer::draw(CDrawContext* context) { drawRect(context, m_size); }

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    // For a container at (10, 20, 110, 120) and an update of (0, 0, 50, 50), with a clip that cuts
    // nothing more, the area is (10, 20, 50, 50), and (0, 0, 40, 30) in local coordinates.
    CRect area = updateRect;
    area.bound(m_size);
    area.bound(oldClip);
    if (area.isEmpty())
        return;
    {
        // The translation lasts until the end of this block. The old clip was read in the outer
        // coordinates, so it is set again after the block has closed.
        CDrawContext::Transform t(*context, CGraphicsTransform().translate(m_size.left, m_size.top));
        CRect local = area;
        local.offset(-m_size.left, -m_size.top);
        context->setClipRect(local);
        drawBackgroundRect(context, local);
        drawChildren(context, local);
    }
    context->setClipRect(oldClip);
    m_dirty = false;
}

void CViewContainer::drawChildren(CDrawContext* context, const CRect& local)
{
    {
        // The alpha found on entry is multiplied by each child's own and restored afterwards, so
        // siblings do not add up while nesting does: 0.5 in the context and 0.5 on the child draw
        // at 0.25.
        float alpha = context->getGlobalAlpha();
        std::vector<CView*> copy(m_children.begin(), m_children.end());
        for (auto* c : copy)
        {
            if (!c->isVisible() || !c->checkUpdate(local))
                continue;
            CRect clip = c->getViewSize();
            clip.bound(local);
            if (clip.isEmpty())
                continue;
            context->setClipRect(clip);
            context->setGlobalAlpha(alpha * c->getAlphaValue());
            c->drawRect(context, clip);
            context->setGlobalAlpha(alpha);
        }
    }
    // The last child left its own clip behind; this returns to the area the caller had set.
    context->setClipRect(local);
}

// Clears this container's own flag but leaves the children's flags alone, unlike setDirty(false),
// which passes the clearing on. The rectangle starts at 0, 0 because invalidRect here takes inner
// coordinates.
void CViewContainer::invalid()
{
    m_dirty = false;
    invalidRect(CRect(0, 0, getWidth(), getHeight()));
}

void CViewContainer::setDirty(bool state)
{
    if (state)
    {
        m_dirty = true;
        invalidRect(CRect(0, 0, getWidth(), getHeight()));
        return;
    }
    m_dirty = false;
    for (auto* c : m_children)
        c->setDirty(false);
}

// A hidden child does not count, so its dirty flag has no effect here until it is shown.
bool CViewContainer::isDirty() const
{
    if (m_dirty)
        return true;
    for (auto* c : m_children)
        if (c->isVisible() && c->isDirty())
            return true;
    return false;
}

void CViewContainer::onMessage(UTF8StringPtr message)
{
    CView::onMessage(message);
    forEachChild([message](CView* c) { c->onMessage(message); });
}

// Takes a rectangle in the children's coordinates and hands it up in the parent's. It is cut to
// the container's bounds, so a child reaching beyond them cannot cause a redraw outside. While the
// container is detached or hidden the request is dropped.
void CViewContainer::invalidRect(const CRect& rect)
{
    if (!m_attached || !m_visible || !m_parentView)
        return;
    CRect r = rect;
    r.offset(m_size.left, m_size.top);
    r.bound(m_size);
    if (!r.isEmpty())
        m_parentView->invalidRect(r);
}

void CViewContainer::setViewSize(const CRect& rect, bool doInvalid)
{
    if (rect == m_size)
        return;
    CView::setViewSize(rect, doInvalid);
    // Moving or resizing resets the mouseable area to the full new rectangle, so a narrower area
    // has to be set again afterwards.
    setMouseableArea(rect);
    forEachChild([](CView* c) { c->parentSizeChanged(); });
}

void CViewContainer::parentSizeChanged()
{
    forEachChild([](CView* c) { c->parentSizeChanged(); });
}

bool CViewContainer::hitTest(const CPoint& where, const CButtonState& buttons)
{
    (void)buttons;
    return m_size.pointInside(where) && m_mouseableArea.pointInside(where);
}

// Offers the press to the children under the point from top to bottom. One that does not handle it
// lets the press through to those beneath only if it is transparent; otherwise the search ends
// there.
CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    std::vector<CView*> copy(m_children.rbegin(), m_children.rend());
    for (auto* c : copy)
    {
        // An earlier handler may have removed this child from the container, so membership is
        // checked before the pointer is used.
        if (!isChild(c) || !c->isVisible() || !c->getMouseEnabled() || !c->hitTest(p, buttons))
            continue;
        SharedPointer<CView> guard(c);
        // With a modifier or the right button down, a control's listener is asked first. A nonzero
        // answer consumes the click: the control gets no onMouseDown and is not remembered for
        // moves and release.
        if (auto* control = dynamic_cast<CControl*>(c);
            control && control->getListener() && (buttons & (kAlt | kShift | kControl | kApple | kRButton)))
        {
            if (control->getListener()->controlModifierClicked(control, buttons) != 0)
                return kMouseEventHandled;
        }
        if (c->wantsFocus() && m_parentFrame)
            m_parentFrame->setFocusView(c);
        // The handler may change the point it receives, so each child gets a fresh copy.
        CPoint cp = p;
        CMouseEventResult result = c->onMouseDown(cp, buttons);
        if (result != kMouseEventNotHandled && result != kMouseEventNotImplemented)
        {
            // Just the plain handled result makes the child the target of later moves and the
            // release; other handled results end the search without that.
            if (result == kMouseEventHandled && isChild(c))
                m_mouseDownView = c;
            return result;
        }
        if (!c->getTransparency())
            return result;
    }
    return kMouseEventNotHandled;
}

// The release goes to the child that took the press, wherever the pointer is now, and counts as
// handled whatever that child answers.
CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (CView* v = m_mouseDownView)
    {
        SharedPointer<CView> guard(v);
        CPoint p(where.x - m_size.left, where.y - m_size.top);
        v->onMouseUp(p, buttons);
        m_mouseDownView = nullptr;
        return kMouseEventHandled;
    }
    return kMouseEventNotHandled;
}

// Without a remembered child, moves are not forwarded to the children.
CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (CView* v = m_mouseDownView)
    {
        SharedPointer<CView> guard(v);
        CPoint p(where.x - m_size.left, where.y - m_size.top);
        CMouseEventResult r = v->onMouseMoved(p, buttons);
        if (r != kMouseEventHandled)
        {
            // Both results end the forwarding to the child. The one asking for no more events is
            // reported upwards as plain handled.
            if (r == kMouseMoveEventHandledButDontNeedMoreEvents || r == kMouseEventNotHandled)
                m_mouseDownView = nullptr;
            return r == kMouseMoveEventHandledButDontNeedMoreEvents ? kMouseEventHandled : r;
        }
        return kMouseEventHandled;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseCancel()
{
    if (CView* v = m_mouseDownView)
    {
        SharedPointer<CView> guard(v);
        // Cleared before the call, so the container no longer points at the child while it runs
        // its cancel code.
        m_mouseDownView = nullptr;
        return v->onMouseCancel();
    }
    return kMouseEventHandled;
}

bool CViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                             const CButtonState& buttons)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    std::vector<CView*> copy(m_children.rbegin(), m_children.rend());
    for (auto* c : copy)
    {
        if (!isChild(c) || !c->isVisible() || !c->getMouseEnabled() || !c->hitTest(p, buttons))
            continue;
        SharedPointer<CView> guard(c);
        if (c->onWheel(p, axis, distance, buttons))
            return true;
        if (!c->getTransparency())
            return false;
    }
    return false;
}

bool CViewContainer::onDrop(IDataPackage* drag, const CPoint& where)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    // The child last entered by the drag receives the drop; if there is none, the topmost visible
    // child at the point is looked up. getViewAt takes the untranslated point because it subtracts
    // the origin itself.
    CView* target = m_dragView;
    m_dragView = nullptr;
    if (!target)
        target = getViewAt(where, false, false);
    if (!target)
        return false;
    SharedPointer<CView> guard(target);
    return target->onDrop(drag, p);
}

void CViewContainer::onDragEnter(IDataPackage* drag, const CPoint& where)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    m_dragView = getViewAt(where, false, false);
    if (m_dragView)
        m_dragView->onDragEnter(drag, p);
}

void CViewContainer::onDragLeave(IDataPackage* drag, const CPoint& where)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    if (m_dragView)
        m_dragView->onDragLeave(drag, p);
    m_dragView = nullptr;
}

// When the child under the pointer changes, the old one hears a leave and then the new one an
// enter, with no move in that call. Moves begin with the next call over the same child.
void CViewContainer::onDragMove(IDataPackage* drag, const CPoint& where)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    CView* v = getViewAt(where, false, false);
    if (v != m_dragView)
    {
        if (m_dragView)
            m_dragView->onDragLeave(drag, p);
        m_dragView = v;
        if (v)
            v->onDragEnter(drag, p);
    }
    else if (v)
        v->onDragMove(drag, p);
}

int32_t CViewContainer::onKeyDown(VstKeyCode& keyCode)
{
    (void)keyCode;
    return -1;
}

int32_t CViewContainer::onKeyUp(VstKeyCode& keyCode)
{
    (void)keyCode;
    return -1;
}

// The container attaches itself first, so that its children join a parent that is already
// attached. If the base refuses, the children are left untouched.
bool CViewContainer::attached(CView* parent)
{
    if (!CView::attached(parent))
        return false;
    forEachChild([this](CView* c) { c->attached(this); });
    return true;
}

bool CViewContainer::removed(CView* parent)
{
    if (!m_attached)
        return false;
    // The children go first, while this container is still attached to its own parent.
    forEachChild([this](CView* c) { c->removed(this); });
    m_mouseDownView = nullptr;
    m_dragView = nullptr;
    return CView::removed(parent);
}

// Here the point is in the container's inner coordinates. With the origin at (10, 20), the point
// (5, 5) becomes (15, 25) in the parent's coordinates, from where the base class continues to the
// frame.
CPoint& CViewContainer::localToFrame(CPoint& point) const
{
    point.offset(m_size.left, m_size.top);
    return CView::localToFrame(point);
}

CPoint& CViewContainer::frameToLocal(CPoint& point) const
{
    // The reverse order of localToFrame: the base brings the point to the parent's coordinates
    // before this container's own origin is taken off.
    CView::frameToLocal(point);
    point.offset(-m_size.left, -m_size.top);
    return point;
}

} // namespace VSTGUI
