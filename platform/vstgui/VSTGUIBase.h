// Basic types of our GUI toolkit layer: geometry, colours, events and the reference-counted base object.
// Coordinates are single-precision floats; a rectangle is left, top, right, bottom.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace VSTGUI {

using CCoord = float;
using UTF8StringPtr = const char*;
using IdStringPtr = const char*;
using CViewAttributeID = uint32_t;

// Plain value type. The changing methods return the point itself so that calls chain, and they
// alter it in place; the plus and minus operators give a new point instead.
struct CPoint
{
    CCoord x {0}, y {0};
    constexpr CPoint() = default;
    constexpr CPoint(CCoord x_, CCoord y_) : x(x_), y(y_) {}
    CPoint& offset(CCoord dx, CCoord dy) { x += dx; y += dy; return *this; }
    CPoint& offset(const CPoint& p) { return offset(p.x, p.y); }
    CPoint& offsetInverse(const CPoint& p) { return offset(-p.x, -p.y); }
    // std::round takes halves away from zero, so -2.5 becomes -3; CRect::makeIntegral rounds the
    // same value up to -2. The two agree on positive coordinates.
    CPoint& makeIntegral() { x = std::round(x); y = std::round(y); return *this; }
    CPoint operator+(const CPoint& p) const { return {x + p.x, y + p.y}; }
    CPoint operator-(const CPoint& p) const { return {x - p.x, y - p.y}; }
    CPoint operator-() const { return {-x, -y}; }
    CPoint& operator+=(const CPoint& p) { return offset(p); }
    CPoint& operator-=(const CPoint& p) { return offsetInverse(p); }
    // Compares the floats exactly, with no tolerance: two points reached by different arithmetic
    // may differ in the last bit.
    bool operator==(const CPoint& p) const { return x == p.x && y == p.y; }
    bool operator!=(const CPoint& p) const { return !(*this == p); }
};

// The edges are stored as given and nothing keeps them ordered, so width and height can be
// negative. Such a rectangle counts as empty; normalize() swaps the edges back when a caller
// builds one from two arbitrary corners.
struct CRect
{
    CCoord left {0}, top {0}, right {0}, bottom {0};
    constexpr CRect() = default;
    constexpr CRect(CCoord l, CCoord t, CCoord r, CCoord b) : left(l), top(t), right(r), bottom(b) {}
    // Origin and size, as the toolkit's second form.
    constexpr CRect(const CPoint& origin, const CPoint& size)
        : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y) {}

    CCoord getWidth() const { return right - left; }
    CCoord getHeight() const { return bottom - top; }
    // Width and height are derived, so setting one moves the right or bottom edge and leaves the
    // origin where it is.
    CRect& setWidth(CCoord w) { right = left + w; return *this; }
    CRect& setHeight(CCoord h) { bottom = top + h; return *this; }
    CPoint getTopLeft() const { return {left, top}; }
    CPoint getTopRight() const { return {right, top}; }
    CPoint getBottomLeft() const { return {left, bottom}; }
    CPoint getBottomRight() const { return {right, bottom}; }
    CPoint getCenter() const { return {left + getWidth() / 2, top + getHeight() / 2}; }
    CPoint getSize() const { return {getWidth(), getHeight()}; }
    // Moves this corner alone and thereby changes the size; moveTo() shifts the whole rectangle
    // and keeps it.
    CRect& setTopLeft(const CPoint& p) { left = p.x; top = p.y; return *this; }
    CRect& setBottomRight(const CPoint& p) { right = p.x; bottom = p.y; return *this; }
    CRect& setSize(const CPoint& s) { setWidth(s.x); return setHeight(s.y); }

    CRect& offset(CCoord dx, CCoord dy) { left += dx; right += dx; top += dy; bottom += dy; return *this; }
    CRect& offset(const CPoint& p) { return offset(p.x, p.y); }
    CRect& offsetInverse(const CPoint& p) { return offset(-p.x, -p.y); }
    CRect& moveTo(CCoord x, CCoord y) { return offset(x - left, y - top); }
    CRect& moveTo(const CPoint& p) { return moveTo(p.x, p.y); }
    // There is no lower limit: a 10 wide rectangle inset by 6 on both sides ends up -2 wide and
    // isEmpty() is true. extend() is the same operation with the signs turned.
    CRect& inset(CCoord dx, CCoord dy) { left += dx; right -= dx; top += dy; bottom -= dy; return *this; }
    CRect& inset(const CPoint& p) { return inset(p.x, p.y); }
    CRect& extend(CCoord dx, CCoord dy) { return inset(-dx, -dy); }
    CRect& originize() { return offset(-left, -top); }
    // Intersection; a rectangle that does not overlap collapses to an empty one.
    CRect& bound(const CRect& r)
    {
        // Left and top are settled first because right and bottom are held against the new values.
        // With 0..10 bound to 20..30, left becomes 20 and right is max(20, min(10, 30)) = 20, so
        // the width is 0 and not negative.
        left = std::max(left, r.left);
        top = std::max(top, r.top);
        right = std::max(left, std::min(right, r.right));
        bottom = std::max(top, std::min(bottom, r.bottom));
        return *this;
    }
    CRect& unite(const CRect& r)
    {
        // Empty rectangles add nothing. Without these two tests, uniting a default rectangle with
        // 50..60 would give 0..60, dragging the origin into every collected area.
        if (r.isEmpty())
            return *this;
        if (isEmpty())
            return *this = r;
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
        return *this;
    }
    CRect& normalize()
    {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        return *this;
    }
    CRect& makeIntegral()
    {
        // Floor of the value plus a half rounds halves upwards on both sides of zero, so a
        // rectangle shifted by whole units keeps its rounded size.
        left = std::floor(left + 0.5f); top = std::floor(top + 0.5f);
        right = std::floor(right + 0.5f); bottom = std::floor(bottom + 0.5f);
        return *this;
    }
    CRect& centerInside(const CRect& r)
    {
        // The size is kept. When this rectangle is larger than r it hangs over equally on both
        // sides: 30 wide inside 0..20 gives -5..25.
        CPoint c = r.getCenter();
        return moveTo(c.x - getWidth() / 2, c.y - getHeight() / 2);
    }
    CRect& setEmpty() { left = top = right = bottom = 0; return *this; }
    // Left and top edges are inside, right and bottom outside.
    bool pointInside(const CPoint& p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    // Strict comparisons, so rectangles that merely touch do not overlap, while rectInside()
    // accepts shared edges.
    bool rectOverlap(const CRect& r) const { return right > r.left && left < r.right && bottom > r.top && top < r.bottom; }
    bool rectInside(const CRect& r) const { return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const CRect& r) const { return left == r.left && top == r.top && right == r.right && bottom == r.bottom; }
    bool operator!=(const CRect& r) const { return !(*this == r); }
};

// Eight bits a channel, with alpha 255 opaque. A default colour is opaque white, whereas
// MakeCColor() without arguments gives opaque black.
struct CColor
{
    uint8_t red {255}, green {255}, blue {255}, alpha {255};
    constexpr CColor() = default;
    constexpr CColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) : red(r), green(g), blue(b), alpha(a) {}
    bool operator==(const CColor& c) const { return red == c.red && green == c.green && blue == c.blue && alpha == c.alpha; }
    bool operator!=(const CColor& c) const { return !(*this == c); }
    float normRed() const { return red / 255.f; }
    float normGreen() const { return green / 255.f; }
    float normBlue() const { return blue / 255.f; }
    float normAlpha() const { return alpha / 255.f; }
};

inline constexpr CColor MakeCColor(uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t a = 255) { return {r, g, b, a}; }

inline constexpr CColor kTransparentCColor {255, 255, 255, 0};
inline constexpr CColor kBlackCColor {0, 0, 0, 255};
inline constexpr CColor kWhiteCColor {255, 255, 255, 255};
inline constexpr CColor kGreyCColor {127, 127, 127, 255};
inline constexpr CColor kRedCColor {255, 0, 0, 255};
inline constexpr CColor kGreenCColor {0, 255, 0, 255};
inline constexpr CColor kBlueCColor {0, 0, 255, 255};
inline constexpr CColor kYellowCColor {255, 255, 0, 255};
inline constexpr CColor kCyanCColor {0, 255, 255, 255};
inline constexpr CColor kMagentaCColor {255, 0, 255, 255};

// Mouse buttons and modifier keys as one bit set.
enum CButton : int32_t
{
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
    kMouseWheelInverted = 1 << 11,
};
// The masks split the one bit set into its two halves. kDoubleClick and kMouseWheelInverted belong
// to neither, so a state reduced by a mask loses them.
inline constexpr int32_t kButtonMask = kLButton | kMButton | kRButton | kButton4 | kButton5;
inline constexpr int32_t kModifierMask = kShift | kControl | kAlt | kApple;
// The modifier that resets a control to its default value on click.
inline constexpr int32_t kDefaultValueModifier = kControl;

// Converts implicitly from and to int32_t, which lets platform code pass plain bit sets where a
// CButtonState is expected.
class CButtonState
{
public:
    constexpr CButtonState(int32_t state = 0) : m_state(state) {}
    int32_t getButtonState() const { return m_state & kButtonMask; }
    int32_t getModifierState() const { return m_state & kModifierMask; }
    // Tests one bit, so it is true as well when other buttons or modifiers are down. Compare
    // getButtonState() to ask for the left button alone.
    bool isLeftButton() const { return (m_state & kLButton) != 0; }
    bool isRightButton() const { return (m_state & kRButton) != 0; }
    bool isDoubleClick() const { return (m_state & kDoubleClick) != 0; }
    constexpr operator int32_t() const { return m_state; }
    CButtonState& operator|=(int32_t s) { m_state |= s; return *this; }
    CButtonState& operator&=(int32_t s) { m_state &= s; return *this; }
    bool operator==(const CButtonState& o) const { return m_state == o.m_state; }
    bool operator!=(const CButtonState& o) const { return m_state != o.m_state; }

private:
    int32_t m_state;
};

enum CMouseEventResult
{
    kMouseEventNotImplemented = 0,
    kMouseEventHandled = 1,
    kMouseEventNotHandled = 2,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents = 3,
    kMouseMoveEventHandledButDontNeedMoreEvents = 4,
};

enum CMouseWheelAxis
{
    kMouseWheelAxisX = 0,
    kMouseWheelAxisY = 1,
};

enum CCursorType
{
    kCursorDefault = 0,
    kCursorWait,
    kCursorHSize,
    kCursorVSize,
    kCursorSizeAll,
    kCursorNESWSize,
    kCursorNWSESize,
    kCursorCopy,
    kCursorNotAllowed,
    kCursorHand,
};

enum CMessageResult
{
    kMessageUnknown = 0,
    kMessageNotified = 1,
};

// Key event: a character (0 when none), a virtual key and modifier bits.
struct VstKeyCode
{
    int32_t character {0};
    uint8_t virt {0};
    uint8_t modifier {0};
};

// Values start at 1 so that 0 can mean no virtual key. VKEY_NUMPAD0 to VKEY_NUMPAD9 and VKEY_F1 to
// VKEY_F12 must stay consecutive: the X11 key translation computes them as an offset from the
// first.
enum VstVirtualKey : uint8_t
{
    VKEY_BACK = 1, VKEY_TAB, VKEY_CLEAR, VKEY_RETURN, VKEY_PAUSE, VKEY_ESCAPE, VKEY_SPACE, VKEY_NEXT, VKEY_END,
    VKEY_HOME, VKEY_LEFT, VKEY_UP, VKEY_RIGHT, VKEY_DOWN, VKEY_PAGEUP, VKEY_PAGEDOWN, VKEY_SELECT, VKEY_PRINT,
    VKEY_ENTER, VKEY_SNAPSHOT, VKEY_INSERT, VKEY_DELETE, VKEY_HELP, VKEY_NUMPAD0, VKEY_NUMPAD1, VKEY_NUMPAD2,
    VKEY_NUMPAD3, VKEY_NUMPAD4, VKEY_NUMPAD5, VKEY_NUMPAD6, VKEY_NUMPAD7, VKEY_NUMPAD8, VKEY_NUMPAD9,
    VKEY_MULTIPLY, VKEY_ADD, VKEY_SEPARATOR, VKEY_SUBTRACT, VKEY_DECIMAL, VKEY_DIVIDE, VKEY_F1, VKEY_F2, VKEY_F3,
    VKEY_F4, VKEY_F5, VKEY_F6, VKEY_F7, VKEY_F8, VKEY_F9, VKEY_F10, VKEY_F11, VKEY_F12, VKEY_NUMLOCK, VKEY_SCROLL,
    VKEY_SHIFT, VKEY_CONTROL, VKEY_ALT, VKEY_EQUALS,
};

enum VstModifierKey : uint8_t
{
    // These bits are not those of CButton: Alt is 2 here and 1 << 6 there. Key events carry this
    // set, mouse events the other, and they must not be mixed.
    MODIFIER_SHIFT = 1,
    MODIFIER_ALTERNATE = 2,
    MODIFIER_COMMAND = 4,
    MODIFIER_CONTROL = 8,
};

// Reference-counted base of views, frames, bitmaps, fonts and menu items. The last forget() calls
// beforeDelete() while the object is still whole, then deletes it.
class CBaseObject
{
public:
    CBaseObject() = default;
    // The count belongs to the object and not to its value: a copy starts with one reference of
    // its own, and assignment leaves the target's count alone.
    CBaseObject(const CBaseObject&) : m_nbReference(1) {}
    CBaseObject& operator=(const CBaseObject&) { return *this; }
    virtual ~CBaseObject() = default;

    virtual void remember() { m_nbReference.fetch_add(1, std::memory_order_relaxed); }
    virtual void forget()
    {
        // beforeDelete() runs while the count is still 1. If it calls remember(), the subtraction
        // below finds 2 and the object lives on; otherwise it finds 1 and deletes. The object must
        // not be touched after that.
        if (m_nbReference.load(std::memory_order_acquire) == 1)
            beforeDelete();
        if (m_nbReference.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t getNbReference() const { return m_nbReference.load(std::memory_order_acquire); }
    virtual void beforeDelete() {}
    virtual CMessageResult notify(CBaseObject* sender, IdStringPtr message)
    {
        (void)sender;
        (void)message;
        return kMessageUnknown;
    }

private:
    // Starts at 1: whoever creates the object owns that reference and must forget() it or hand it
    // to a SharedPointer with adopt().
    std::atomic<int32_t> m_nbReference {1};
};

// Points a reference-holding slot at p: p is remembered, the old object forgotten (after the slot
// has moved on, so its destruction never sees itself still referenced). False when p was already there.
template <class T>
bool ReplaceReference(T*& slot, T* p)
{
    // Also spares an object held by this slot alone from being forgotten and remembered in turn.
    if (p == slot)
        return false;
    // The new object is remembered before the old one is forgotten, since the old one may hold the
    // last other reference to it. A null p simply clears the slot.
    if (p)
        p->remember();
    T* old = slot;
    slot = p;
    if (old)
        old->forget();
    return true;
}

// Holds one reference; adopt() takes over a reference the caller already owns.
template <class T>
class SharedPointer
{
public:
    SharedPointer() = default;
    // With remember false the pointer takes over a reference that already exists; with true it
    // adds one. Mixing them up leaks the object or frees it early.
    SharedPointer(T* p, bool remember = true) : m_ptr(p) { if (m_ptr && remember) m_ptr->remember(); }
    SharedPointer(const SharedPointer& o) : SharedPointer(o.m_ptr) {}
    SharedPointer(SharedPointer&& o) noexcept : m_ptr(o.m_ptr) { o.m_ptr = nullptr; }
    ~SharedPointer() { if (m_ptr) m_ptr->forget(); }
    SharedPointer& operator=(const SharedPointer& o) { reset(o.m_ptr); return *this; }
    // Swaps instead of releasing: the object held until now moves into o and is forgotten when o
    // is destroyed or reassigned.
    SharedPointer& operator=(SharedPointer&& o) noexcept { std::swap(m_ptr, o.m_ptr); return *this; }
    SharedPointer& operator=(T* p) { reset(p); return *this; }
    void reset(T* p = nullptr) { ReplaceReference(m_ptr, p); }
    static SharedPointer adopt(T* p) { return SharedPointer(p, false); }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    // The plain pointer carries no reference and is valid only as long as some holder keeps the
    // object.
    operator T*() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr {nullptr};
};

// A new object is born with a count of 1, and adopting keeps it at 1. Remembering it here would
// make it 2, and the object would never be deleted.
template <class T, class... A>
SharedPointer<T> makeOwned(A&&... args) { return SharedPointer<T>::adopt(new T(std::forward<A>(args)...)); }

// Objects that others observe: changed() sends a message to every dependent.
class IDependency
{
public:
    virtual ~IDependency() = default;
    // No reference is taken, so a dependent has to remove itself before it dies. Added twice, it
    // is notified twice; removeDependency() drops all its entries at once.
    void addDependency(CBaseObject* obj) { m_dependents.push_back(obj); }
    void removeDependency(CBaseObject* obj)
    {
        m_dependents.erase(std::remove(m_dependents.begin(), m_dependents.end(), obj), m_dependents.end());
    }
    size_t getNbDependents() const { return m_dependents.size(); }
    void changed(IdStringPtr message)
    {
        if (m_deferCount > 0)
        {
            // Stores the pointer and not the text, so a message has to outlive the deferral, as a
            // string literal does.
            m_deferred.push_back(message);
            return;
        }
        // Iterates over a copy because a dependent may add or remove dependents from within
        // notify(), which would invalidate iterators of the member.
        auto copy = m_dependents;
        for (auto* d : copy)
            d->notify(dynamic_cast<CBaseObject*>(this), message);
    }
    // While deferred, messages are collected and sent once, in order, when deferral ends.
    void deferChanges(bool state)
    {
        // Deferrals nest: with two deferChanges(true) calls, the second deferChanges(false) sends.
        // A surplus false at depth 0 does nothing.
        if (state)
            ++m_deferCount;
        else if (m_deferCount > 0 && --m_deferCount == 0)
        {
            // The list is taken out before sending. The depth is 0 by now, so changed() below
            // delivers directly, and a dependent that defers again collects into a fresh list.
            auto msgs = std::move(m_deferred);
            m_deferred.clear();
            std::vector<IdStringPtr> unique;
            // Duplicates are found by pointer, keeping the first position: A, B, A is sent as A,
            // B. Equal texts at two addresses count as two messages.
            for (auto* m : msgs)
                if (std::find(unique.begin(), unique.end(), m) == unique.end())
                    unique.push_back(m);
            for (auto* m : unique)
                changed(m);
        }
    }

private:
    std::vector<CBaseObject*> m_dependents;
    std::vector<IdStringPtr> m_deferred;
    int m_deferCount {0};
};

class CGraphicsPath;

// Views that draw their own focus ring answer these.
class IFocusDrawing
{
public:
    virtual ~IFocusDrawing() = default;
    virtual bool drawFocusOnTop() = 0;
    virtual bool getFocusPath(CGraphicsPath& outPath) = 0;
};

// Attribute id of a view's tooltip text: the four characters "cvtt".
inline constexpr CViewAttributeID kCViewTooltipAttribute = 0x63767474;

} // namespace VSTGUI
