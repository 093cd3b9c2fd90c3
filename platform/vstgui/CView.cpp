/*
 * Gives views their geometry, dirty state, attachment and byte attributes, and gives controls a
 * bounded value with edit notifications. Attaching sets the parent and frame pointers and removing
 * clears them; invalidation climbs through the parent, so a detached view repaints nothing.
 * Bitmaps are held by reference count, one reference per view. A control reports to one listener
 * and to its dependents, and passes the start and end of an edit to the editor it reaches through
 * the frame. Callers changing a value for the user bracket it with beginEdit and endEdit.
 */
#include "platform/vstgui/CView.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <cstring>

namespace VSTGUI {

CView::CView(const CRect& size) : m_size(size), m_mouseableArea(size) {}

// The copy shares the bitmaps but gets its own attribute bytes. Parent, frame, attached state,
// dirty flag and view listeners are not carried over, so the copy has to be attached by itself.
CView::CView(const CView& other)
    : CBaseObject(other),
      m_size(other.m_size),
      m_mouseableArea(other.m_mouseableArea),
      m_background(other.m_background),
      m_disabledBackground(other.m_disabledBackground),
      m_alphaValue(other.m_alphaValue),
      m_mouseEnabled(other.m_mouseEnabled),
      m_transparent(other.m_transparent),
      m_wantsFocus(other.m_wantsFocus),
      m_visible(other.m_visible),
      m_attributes(other.m_attributes)
{
    // Balances the forget() in the destructor, which runs for the original and the copy alike.
    if (m_background)
        m_background->remember();
    if (m_disabledBackground)
        m_disabledBackground->remember();
}

CView::~CView()
{
    // The list is moved out first, so a listener that unregisters during the call changes the
    // emptied member and not the vector being walked. Derived parts are already destroyed here, so
    // listeners may use the view only as a CView.
    const std::vector<IViewListener*> listeners = std::move(m_viewListeners);
    for (IViewListener* listener : listeners)
        listener->viewWillDelete(this);
    if (m_background)
        m_background->forget();
    if (m_disabledBackground)
        m_disabledBackground->forget();
}

void CView::registerViewListener(IViewListener* listener)
{
    // Null and repeated listeners are ignored, so each is told once and one unregister call is
    // enough.
    if (listener && std::find(m_viewListeners.begin(), m_viewListeners.end(), listener) == m_viewListeners.end())
        m_viewListeners.push_back(listener);
}

void CView::unregisterViewListener(IViewListener* listener)
{
    m_viewListeners.erase(std::remove(m_viewListeners.begin(), m_viewListeners.end(), listener), m_viewListeners.end());
}

bool CView::isTypeOf(IdStringPtr className) const { return className && std::strcmp(className, "CView") == 0; }

void CView::draw(CDrawContext* context)
{
    if (m_background && context)
        context->drawBitmap(m_background, m_size);
    setDirty(false);
}

void CView::drawRect(CDrawContext* context, const CRect& updateRect)
{
    (void)updateRect;
    draw(context);
}

void CView::setDirty(bool state)
{
    // Only the step from clean to dirty invalidates; further calls before the next draw add
    // nothing. On a detached view just the flag is set.
    if (state && !m_dirty)
    {
        m_dirty = true;
        if (m_attached)
            invalidRect(m_size);
        return;
    }
    m_dirty = state;
}

void CView::onMessage(UTF8StringPtr message)
{
    if (!message)
        return;
    if (std::strcmp(message, "text size changed") == 0 || std::strcmp(message, "attached") == 0)
        invalid();
}

void CView::invalidRect(const CRect& rect)
{
    if (m_attached && m_parentView)
        m_parentView->invalidRect(rect);
}

// The base handles no mouse, wheel, drop or key input; these answers tell the caller so, with -1
// as the answer for keys.
CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseEntered(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }
CMouseEventResult CView::onMouseExited(CPoint&, const CButtonState&) { return kMouseEventNotImplemented; }

bool CView::onWheel(const CPoint&, const float&, const CButtonState&) { return false; }

bool CView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons)
{
    // Vertical movement goes on to the form without an axis; any other axis is left unhandled.
    if (axis == kMouseWheelAxisY)
        return onWheel(where, distance, buttons);
    return false;
}

bool CView::hitTest(const CPoint& where, const CButtonState&) { return m_mouseableArea.pointInside(where); }

bool CView::onDrop(IDataPackage*, const CPoint&) { return false; }
void CView::onDragEnter(IDataPackage*, const CPoint&) {}
void CView::onDragLeave(IDataPackage*, const CPoint&) {}
void CView::onDragMove(IDataPackage*, const CPoint&) {}

int32_t CView::onKeyDown(VstKeyCode&) { return -1; }
int32_t CView::onKeyUp(VstKeyCode&) { return -1; }

void CView::setViewSize(const CRect& rect, bool doInvalid)
{
    if (rect == m_size)
        return;
    // Invalidated once with the old rectangle and once with the new one below, so both the place
    // left and the place taken are repainted.
    if (doInvalid)
        invalid();
    // A mouseable area that was the whole view follows the view.
    if (m_mouseableArea == m_size)
        m_mouseableArea = rect;
    // Must follow the comparison above, which needs the old rectangle. A mouseable area that
    // differs from the view's stays where it was.
    m_size = rect;
    if (doInvalid)
        invalid();
}

CRect CView::getVisibleViewSize() const
{
    CRect r = m_size;
    // Walk up, cutting by each ancestor's own area, in this view's parent coordinates.
    CPoint offset;
    // Example: a view (10,10,60,60) in a 40x40 parent is cut to (10,10,40,40). If that parent sits
    // at (100,100) in a 120x120 grandparent, the latter's bounds become (-100,-100,20,20) in the
    // view's parent coordinates and leave (10,10,20,20).
    for (const CView* p = m_parentView; p; p = p->getParentView())
    {
        CRect bounds(0, 0, p->getWidth(), p->getHeight());
        bounds.offset(-offset.x, -offset.y);
        r.bound(bounds);
        // Added after the cut, because the direct parent's bounds already are in the right
        // coordinates and only the next ancestor needs this shift.
        offset.offset(p->getViewSize().left, p->getViewSize().top);
        if (p == reinterpret_cast<const CView*>(m_parentFrame))
            break;
    }
    return r;
}

CPoint& CView::localToFrame(CPoint& point) const
{
    // The base adds no offset of its own; the point is changed in place by whatever the ancestors
    // do, and stays as it is without a parent.
    if (m_parentView)
        return m_parentView->localToFrame(point);
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const
{
    if (m_parentView)
        return m_parentView->frameToLocal(point);
    return point;
}

CRect& CView::localToFrame(CRect& rect) const
{
    // Only the corner is converted and the rectangle moved to it, so its size is kept.
    CPoint tl = rect.getTopLeft();
    localToFrame(tl);
    rect.moveTo(tl);
    return rect;
}

CRect& CView::frameToLocal(CRect& rect) const
{
    CPoint tl = rect.getTopLeft();
    frameToLocal(tl);
    rect.moveTo(tl);
    return rect;
}

bool CView::attached(CView* parent)
{
    // A view has one parent at a time: it must be removed before it can be attached again, and a
    // refused call leaves the pointers alone.
    if (m_attached)
        return false;
    m_parentView = parent;
    m_parentFrame = parent ? parent->getFrame() : nullptr;
    m_attached = true;
    return true;
}

bool CView::removed(CView* parent)
{
    (void)parent;
    if (!m_attached)
        return false;
    // The frame is told while the view's parent and frame pointers are still set, so they must not
    // be cleared earlier.
    if (m_parentFrame)
        m_parentFrame->onViewRemoved(this);
    m_parentView = nullptr;
    m_parentFrame = nullptr;
    m_attached = false;
    return true;
}

VSTGUIEditorInterface* CView::getEditor() const { return m_parentFrame ? m_parentFrame->getEditor() : nullptr; }

void CView::setVisible(bool state)
{
    if (m_visible == state)
        return;
    // Both branches call invalid() while m_visible is true, so the area is still repainted if
    // hidden views are skipped on the way.
    if (state)
    {
        m_visible = true;
        invalid();
    }
    else
    {
        invalid();
        m_visible = false;
    }
}

void CView::setAlphaValue(float alpha)
{
    // Clamped before the comparison, so 1.5 on a fully opaque view counts as no change and causes
    // no repaint.
    alpha = std::clamp(alpha, 0.f, 1.f);
    if (alpha == m_alphaValue)
        return;
    m_alphaValue = alpha;
    invalid();
}

void CView::setBackground(CBitmap* background)
{
    if (ReplaceReference(m_background, background))
        setDirty();
}

void CView::setDisabledBackground(CBitmap* background)
{
    if (ReplaceReference(m_disabledBackground, background))
        setDirty();
}

bool CView::getAttributeSize(const CViewAttributeID id, uint32_t& outSize) const
{
    auto it = m_attributes.find(id);
    if (it == m_attributes.end())
        return false;
    outSize = static_cast<uint32_t>(it->second.size());
    return true;
}

bool CView::getAttribute(const CViewAttributeID id, const uint32_t inSize, void* outData, uint32_t& outSize) const
{
    auto it = m_attributes.find(id);
    // A buffer that is too small gets no partial copy and outSize stays untouched;
    // getAttributeSize tells the size needed. An empty attribute accepts a null buffer and reports
    // size 0.
    if (it == m_attributes.end() || inSize < it->second.size() || (!outData && !it->second.empty()))
        return false;
    if (!it->second.empty())
        std::memcpy(outData, it->second.data(), it->second.size());
    outSize = static_cast<uint32_t>(it->second.size());
    return true;
}

bool CView::setAttribute(const CViewAttributeID id, const uint32_t inSize, const void* inData)
{
    // Null data is accepted with size 0 and stores an empty attribute, which still counts as
    // present.
    if (inSize > 0 && !inData)
        return false;
    const auto* p = static_cast<const uint8_t*>(inData);
    m_attributes[id] = std::vector<uint8_t>(p, p + inSize);
    return true;
}

bool CView::removeAttribute(const CViewAttributeID id) { return m_attributes.erase(id) > 0; }

void CView::setTooltipText(UTF8StringPtr text)
{
    // The terminating zero is stored too, so "Gain" takes 5 bytes and the data can be read back as
    // a C string. Null or empty text removes the attribute.
    if (text && *text)
        setAttribute(kCViewTooltipAttribute, static_cast<uint32_t>(std::strlen(text) + 1), text);
    else
        removeAttribute(kCViewTooltipAttribute);
}

// ---- CControl

IdStringPtr CControl::kMessageValueChanged = "kMessageValueChanged";
IdStringPtr CControl::kMessageBeginEdit = "kMessageBeginEdit";
IdStringPtr CControl::kMessageEndEdit = "kMessageEndEdit";

CControl::CControl(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background)
    : CView(size), m_listener(listener), m_tag(tag)
{
    setBackground(background);
    // setBackground may have set the flag; left set, it would make the first setDirty() after
    // attaching invalidate nothing.
    m_dirty = false;
}

// The copy reports to the same listener under the same tag, but starts with no dependents, and an
// edit in progress is not taken over.
CControl::CControl(const CControl& other)
    : CView(other),
      IFocusDrawing(other),
      IDependency(),
      m_listener(other.m_listener),
      m_tag(other.m_tag),
      m_oldValue(other.m_oldValue),
      m_defaultValue(other.m_defaultValue),
      m_value(other.m_value),
      m_vmin(other.m_vmin),
      m_vmax(other.m_vmax),
      m_wheelInc(other.m_wheelInc)
{
}

CControl::~CControl() = default;

bool CControl::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CControl") == 0) || CView::isTypeOf(className);
}

void CControl::draw(CDrawContext* context) { CView::draw(context); }

void CControl::setValue(float value)
{
    // Clamped first, so setting 1.5 on a control already at its maximum of 1 sends nothing. Only
    // dependents hear of a change here; the listener is told by valueChanged(), which the caller
    // has to call.
    if (value < m_vmin)
        value = m_vmin;
    else if (value > m_vmax)
        value = m_vmax;
    if (value != m_value)
    {
        m_value = value;
        changed(kMessageValueChanged);
    }
}

void CControl::setValueNormalized(float value)
{
    float r = getRange();
    // With a range of -10 to 30, 0.25 gives -10 + 0.25 * 40 = 0. An empty range gives the minimum,
    // and the inverse below answers 0 for it to avoid dividing by zero.
    setValue(r == 0 ? m_vmin : m_vmin + std::clamp(value, 0.f, 1.f) * r);
}

float CControl::getValueNormalized() const
{
    float r = getRange();
    return r == 0 ? 0.f : (m_value - m_vmin) / r;
}

void CControl::bounceValue()
{
    // Brings m_value back into range without any message, unlike setValue().
    if (m_value > m_vmax)
        m_value = m_vmax;
    else if (m_value < m_vmin)
        m_value = m_vmin;
}

bool CControl::checkDefaultValue(CButtonState button)
{
    // The modifiers must match exactly; with an additional one held, the click is not taken as a
    // reset.
    if (button.isLeftButton() && button.getModifierState() == kDefaultValueModifier)
    {
        float defaultValue = getDefaultValue();
        if (defaultValue != getValue())
        {
            // The value changes inside the edit bracket, so the listener and editor see begin,
            // change and end in that order.
            beginEdit();
            setValue(defaultValue);
            valueChanged();
            endEdit();
            setDirty();
        }
        // Also true when the value already was the default, so the caller does not treat the click
        // as something else.
        return true;
    }
    return false;
}

void CControl::setTag(int32_t tag)
{
    // Called while m_tag still holds the old tag, so a listener that files controls by tag can
    // take out the old entry and add the new one afterwards.
    if (m_listener)
        m_listener->controlTagWillChange(this);
    m_tag = tag;
    if (m_listener)
        m_listener->controlTagDidChange(this);
}

void CControl::valueChanged()
{
    if (m_listener)
        m_listener->valueChanged(this);
    changed(kMessageValueChanged);
}

void CControl::beginEdit()
{
    // Edits nest by count: begin, begin, end, end sends one begin and one end. The tag is read at
    // both ends, so it must stay the same during an edit.
    if (m_editing++ == 0)
    {
        if (m_listener)
            m_listener->controlBeginEdit(this);
        changed(kMessageBeginEdit);
        if (auto* editor = getEditor())
            editor->beginEdit(m_tag);
    }
}

void CControl::endEdit()
{
    // An end without a begin is ignored, which keeps the count from leaving zero.
    if (m_editing == 0)
        return;
    if (--m_editing == 0)
    {
        if (m_listener)
            m_listener->controlEndEdit(this);
        changed(kMessageEndEdit);
        if (auto* editor = getEditor())
            editor->endEdit(m_tag);
    }
}

bool CControl::getFocusPath(CGraphicsPath& outPath)
{
    if (!wantsFocus())
        return false;
    // The focus outline follows the part left visible by the ancestors; when nothing is left, the
    // path stays untouched and the answer is false.
    CRect r = getVisibleViewSize();
    if (r.isEmpty())
        return false;
    outPath.addRect(r);
    return true;
}

} // namespace VSTGUI
