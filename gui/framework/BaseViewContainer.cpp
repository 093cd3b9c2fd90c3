/*
 * Implements the containers that hold the editor's views: a base that draws a background, scrolls
 * its children by dragging and follows its parent's size, and three kinds built on it for a
 * parameter, a bypass state and a hover dropdown. A size change passes through setViewSize, which
 * renews m_innerRect, and then through TellChildrenSizeChanged down the tree. Preset nodes are
 * exchanged by SetChunkInstance, which hands the old and new node to ReplaceChunkInstance for the
 * views below. Tooltips are packed by the helpers shared with CBaseView.
 */
#include "gui/framework/BaseViewContainer.h"

#include "engine/MidiSynthEngine.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterMetadata.h"

#include <cmath>
#include <cstring>

using namespace VSTGUI;

namespace
{
// The capacity includes the closing zero: "Filter" with capacity 4 becomes "Fil". A null text is
// stored as an empty one.
void CopyText(char* out, const char* text, size_t capacity)
{
    if (!out || capacity == 0)
        return;
    if (!text)
        text = "";
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Cuts towards zero, so -2.7 becomes -2.
int32_t Trunc(float v) { return static_cast<int32_t>(v); }

// Rounds to the nearest half pixel, with a tie going down: 10.3 gives 10.5, 10.25 gives 10.0.
float HalfPixel(float v) { return std::floor(v * 2.f + 0.49f) * 0.5f; }

// One callback for the whole program, null until it is set, so callers test it before the call.
PresetMenuOpenQuery& MenuQuery()
{
    static PresetMenuOpenQuery query = nullptr;
    return query;
}

// The deepest visible non-container view below p (in the coordinates of the container's children).
CView* DeepestViewAt(const CViewContainer* container, const CPoint& p)
{
    const auto& children = container->getChildren();
    // Later children are drawn above earlier ones, so the search runs backwards to meet the
    // topmost first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
        CView* c = *it;
        if (!c->isVisible() || !c->getViewSize().pointInside(p))
            continue;
        if (auto* inner = dynamic_cast<CViewContainer*>(c))
        {
            // Children are placed relative to their container's top left corner, so the point is
            // shifted at each level.
            CPoint q(p.x - c->getViewSize().left, p.y - c->getViewSize().top);
            if (CView* v = DeepestViewAt(inner, q))
                return v;
            // A container with nothing under the point does not block the search; siblings below
            // it are still tried.
            continue;
        }
        return c;
    }
    return nullptr;
}

// An empty key counts as no key. Null also results when there is no engine instance, and the own
// texts apply then.
const SResourceString* FindResource(const CBaseViewContainer* container)
{
    char key[64] = {};
    if (!container->GetResourceKey(key, sizeof(key)) || !key[0])
        return nullptr;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    return engine ? engine->FindResourceString(key) : nullptr;
}
}  // namespace

// With a null query, leaving a module container hides its dropdown without asking.
void SetPresetMenuOpenQuery(PresetMenuOpenQuery query) { MenuQuery() = query; }

// ---------------------------------------------------------------------------------------------
// CBaseViewContainer

CBaseViewContainer::CBaseViewContainer(const CRect& size, CFrame* frame, CBaseEditor* editor, CMyImageList* background,
                                       CSkinStyle* backgroundStyle, CChunkInstance* chunk, int32_t totalWidth,
                                       int32_t totalHeight, bool hiRes, int32_t anchors, int32_t horizontalScaling,
                                       int32_t verticalScaling, CViewTemplate* creator, int32_t inset)
    : CViewContainer(size),
      m_editor(editor),
      m_template(creator),
      m_backgroundStyle(backgroundStyle),
      m_chunkInstance(chunk),
      m_frame(frame),
      m_inset(inset),
      m_totalWidth(std::max(totalWidth, Trunc(size.getWidth()))),
      m_totalHeight(std::max(totalHeight, Trunc(size.getHeight()))),
      m_hiRes(hiRes),
      m_anchors(anchors),
      m_horizontalScaling(horizontalScaling),
      m_verticalScaling(verticalScaling)
{
    // Must run before the scroll flags are worked out, since they compare the total size with
    // m_innerRect.
    UpdateInnerRect();
    if (background)
        setBackground(background->GetBitmap());
    // The total is at least the outer size but is compared with the inner one. Width 100 with
    // inset 5 leaves 90 inside, so a total of 100 already sets this flag.
    m_horizontallyScrollable = m_totalWidth > m_innerRect.getWidth();
    m_verticallyScrollable = m_totalHeight > m_innerRect.getHeight();
    m_scrollable = m_horizontallyScrollable || m_verticallyScrollable;
}

// m_cachedBackground is left out on purpose of ownership: the original holds a single reference to
// it, and a shared pointer would be released twice. Nodes, editor, style and frame are shared as
// plain pointers.
CBaseViewContainer::CBaseViewContainer(const CBaseViewContainer& other)
    : CViewContainer(other),
      m_editor(other.m_editor),
      m_template(other.m_template),
      m_backgroundStyle(other.m_backgroundStyle),
      m_chunkInstance(other.m_chunkInstance),
      m_frame(other.m_frame),
      m_innerRect(other.m_innerRect),
      m_inset(other.m_inset),
      m_totalWidth(other.m_totalWidth),
      m_totalHeight(other.m_totalHeight),
      m_scrollable(other.m_scrollable),
      m_horizontallyScrollable(other.m_horizontallyScrollable),
      m_verticallyScrollable(other.m_verticallyScrollable),
      m_hiRes(other.m_hiRes),
      m_dragging(other.m_dragging),
      m_scrollX(other.m_scrollX),
      m_scrollY(other.m_scrollY),
      m_savedChildRects(other.m_savedChildRects),
      m_mouseDownPoint(other.m_mouseDownPoint),
      m_scrollXAtMouseDown(other.m_scrollXAtMouseDown),
      m_scrollYAtMouseDown(other.m_scrollYAtMouseDown),
      m_cursorToRestore(other.m_cursorToRestore),
      m_anchors(other.m_anchors),
      m_horizontalScaling(other.m_horizontalScaling),
      m_verticalScaling(other.m_verticalScaling)
{
    std::memcpy(m_name, other.m_name, sizeof(m_name));
    std::memcpy(m_tooltipTitle, other.m_tooltipTitle, sizeof(m_tooltipTitle));
    std::memcpy(m_tooltipText, other.m_tooltipText, sizeof(m_tooltipText));
    if (other.m_helpText)
    {
        m_helpText = std::make_unique<char[]>(512);
        std::memcpy(m_helpText.get(), other.m_helpText.get(), 512);
    }
}

CBaseViewContainer::~CBaseViewContainer() { ReleaseCachedBackground(); }

// Has to follow each change of m_size. The mouse area is the inner rectangle, so the inset border
// takes no mouse input.
void CBaseViewContainer::UpdateInnerRect()
{
    m_innerRect = m_size;
    m_innerRect.inset(static_cast<CCoord>(m_inset), static_cast<CCoord>(m_inset));
    setMouseableArea(m_innerRect);
}

// Gives back the reference taken in drawBackgroundRect. The member is cleared before forget, so a
// second call finds nothing to release.
void CBaseViewContainer::ReleaseCachedBackground()
{
    if (m_cachedBackground)
    {
        CBitmap* b = m_cachedBackground;
        m_cachedBackground = nullptr;
        b->forget();
    }
}

// The point is in the parent's coordinates, like m_size. A scrollable container returns itself
// where no child is hit, so that a drag can begin on empty ground; others return null there.
CView* CBaseViewContainer::FindViewAt(const CPoint& where)
{
    CPoint p(where.x - m_size.left, where.y - m_size.top);
    if (CView* v = DeepestViewAt(this, p))
        return v;
    return m_scrollable ? this : nullptr;
}

// The container's own node wins. With searchAncestors, the nearest container above that has a node
// supplies it; parents of other types are passed over.
CChunkInstance* CBaseViewContainer::GetChunkInstance(bool searchAncestors) const
{
    if (m_chunkInstance || !searchAncestors)
        return m_chunkInstance;
    for (CView* p = getParentView(); p; p = p->getParentView())
        if (auto* c = dynamic_cast<CBaseViewContainer*>(p); c && c->m_chunkInstance)
            return c->m_chunkInstance;
    return nullptr;
}

// Moves the views below from the current node and its direct children to the new node. When there
// was no node before, only this container's own pointer changes.
void CBaseViewContainer::SetChunkInstance(CChunkInstance* chunk)
{
    if (chunk == m_chunkInstance)
        return;
    if (CChunkInstance* current = m_chunkInstance)
    {
        // Children first, each to the node at the same relative path below the new node.
        std::vector<CChunkInstance*> children;
        for (int i = 0; i < current->GetChildCount(); ++i)
            if (CChunkInstance* c = current->GetChild(i))
                children.push_back(c);
        for (CChunkInstance* child : children)
        {
            char path[32] = {};
            child->GetKeyPath(path, current, sizeof(path), '.', 0);
            // A child without a counterpart under the new node, or a null new node, gives null,
            // and the views bound to that child lose their node.
            CChunkInstance* found = chunk ? chunk->FindChild(path) : nullptr;
            ReplaceChunkInstance(child, found);
        }
    }
    // Comes last: if the new node is itself a child of the old one, views moved to it earlier
    // would be matched again by the loop above.
    ReplaceChunkInstance(m_chunkInstance, chunk);
}

// Walks the tree below and rebinds the controls whose node is exactly oldChunk. Nested containers
// are entered whatever their own node is, since a matching control may lie deeper.
void CBaseViewContainer::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    // A null old node skips the walk; otherwise controls without a node would match it and be
    // bound to the new one.
    if (oldChunk)
    {
        forEachChild([&](CView* c) {
            if (c->isTypeOf("CBaseControl"))
            {
                if (auto* control = dynamic_cast<CBaseControl*>(c); control && control->GetChunkInstance() == oldChunk)
                    control->SetChunkInstance(newChunk);
            }
            else if (auto* container = dynamic_cast<CBaseViewContainer*>(c))
                container->ReplaceChunkInstance(oldChunk, newChunk);
        });
    }
    // The container's own pointer changes only on a match, so one bound to another node keeps it.
    if (m_chunkInstance == oldChunk)
        m_chunkInstance = newChunk;
}

// Keeps the top left corner and moves the right and bottom edges. An unchanged size returns before
// the children are told.
void CBaseViewContainer::Resize(int32_t width, int32_t height)
{
    const CRect old = m_size;
    CRect r(old.left, old.top, old.left + static_cast<CCoord>(width), old.top + static_cast<CCoord>(height));
    if (r == old)
        return;
    // The new size must be in place before the children are told, because they read it from the
    // parent and work back to the old size.
    setViewSize(r, true);
    TellChildrenSizeChanged(Trunc(r.getWidth() - old.getWidth()), Trunc(r.getHeight() - old.getHeight()));
    // The content size becomes the new outer size, whatever total was given at construction.
    m_totalWidth = width;
    m_totalHeight = height;
    invalid();
}

// The left and top movements are zero because children are placed relative to this container's
// corner. A child anchored only left or top therefore stays put, and one anchored only right moves
// by dw. Children of other types than the two tested here are not moved.
void CBaseViewContainer::TellChildrenSizeChanged(int32_t dw, int32_t dh)
{
    forEachChild([&](CView* c) {
        if (auto* container = dynamic_cast<CBaseViewContainer*>(c))
            container->OnParentSizeChanged(0, 0, dw, dh, this);
        else if (auto* view = dynamic_cast<CBaseView*>(c))
            view->OnParentSizeChanged(0, 0, dw, dh, this);
    });
}

// Applies anchors first and proportional scaling second, much like AnchoredRect for leaf views,
// but rounds to half pixels. A container with neither anchors nor scaling keeps its rectangle.
void CBaseViewContainer::OnParentSizeChanged(int32_t dLeft, int32_t dTop, int32_t dRight, int32_t dBottom, CView* parent)
{
    if (m_anchors == 0 && m_horizontalScaling == kScaleOff && m_verticalScaling == kScaleOff)
        return;
    const CRect old = m_size;
    CRect r = m_size;
    const bool left = (m_anchors & kAnchorLeft) != 0, right = (m_anchors & kAnchorRight) != 0;
    const bool top = (m_anchors & kAnchorTop) != 0, bottom = (m_anchors & kAnchorBottom) != 0;
    // Two opposite anchors stretch the container, a single one shifts it with unchanged width.
    if (left && right)
    {
        r.left += dLeft;
        r.right += dRight;
    }
    else if (left)
        r.offset(static_cast<CCoord>(dLeft), 0);
    else if (right)
        r.offset(static_cast<CCoord>(dRight), 0);
    if (top && bottom)
    {
        r.top += dTop;
        r.bottom += dBottom;
    }
    else if (top)
        r.offset(0, static_cast<CCoord>(dTop));
    else if (bottom)
        r.offset(0, static_cast<CCoord>(dBottom));

    if (parent && (m_horizontalScaling != kScaleOff || m_verticalScaling != kScaleOff))
    {
        const CRect& pr = parent->getViewSize();
        // The parent is already resized, so its old width is the new one less the change: 300
        // after a growth of 100 means 200.
        const float w1 = pr.getWidth(), w0 = w1 - static_cast<float>(dRight - dLeft);
        const float h1 = pr.getHeight(), h0 = h1 - static_cast<float>(dBottom - dTop);
        // A parent that had no width (or height) gives no fraction to keep.
        if (w0 > 0.f && w1 != w0)
        {
            // m_innerRect still holds the old position here. With inset 0, edges 20 to 60 in a
            // parent going from 200 to 300 give cx = 0.2 and fw = 0.2: kScaleSize yields 30 to 90,
            // and kScaleCenter with an unanchored width of 40 yields 40 to 80.
            const float cx = (m_innerRect.left + m_innerRect.right) * 0.5f / w0;
            const float fw = m_innerRect.getWidth() / w0;
            if (m_horizontalScaling == kScaleCenter)
            {
                // The width is taken after anchoring, so left and right anchors together still
                // stretch it; only the position is replaced.
                const float w = r.right - r.left;
                r.left = HalfPixel(cx * w1 - w * 0.5f);
                r.right = r.left + w;
            }
            else if (m_horizontalScaling == kScaleSize)
            {
                const float c = cx * w1, w = fw * w1;
                r.left = HalfPixel(c - w / 2.f);
                // Both edges are rounded on their own, so the width can differ from w by up to
                // about half a pixel.
                r.right = HalfPixel(c + w / 2.f);
            }
        }
        if (h0 > 0.f && h1 != h0)
        {
            const float cy = (m_innerRect.top + m_innerRect.bottom) * 0.5f / h0;
            const float fh = m_innerRect.getHeight() / h0;
            if (m_verticalScaling == kScaleCenter)
            {
                // The height is cut to whole pixels here, unlike the width in the horizontal case.
                const float h = static_cast<float>(Trunc(r.bottom - r.top));
                r.top = HalfPixel(cy * h1 - h * 0.5f);
                r.bottom = r.top + h;
            }
            else if (m_verticalScaling == kScaleSize)
            {
                const float c = cy * h1, h = fh * h1;
                r.top = HalfPixel(c - h / 2.f);
                r.bottom = HalfPixel(c + h / 2.f);
            }
        }
    }
    // Stops the change from travelling down when this container did not move or grow.
    if (r == old)
        return;
    setViewSize(r, true);
    // Children receive whole pixels: a growth of 10.5 is passed on as 10. A pure shift passes
    // zeros, since the children move along with the container.
    TellChildrenSizeChanged(Trunc(r.getWidth() - old.getWidth()), Trunc(r.getHeight() - old.getHeight()));
}

// The base has no key. Clearing the buffer leaves callers with an empty string instead of old
// contents.
bool CBaseViewContainer::GetResourceKey(char* key, int32_t size) const
{
    if (key && size > 0)
        key[0] = 0;
    return false;
}

void CBaseViewContainer::GetTooltip(char* title, char* text, int32_t maxLength) const
{
    // maxLength leaves out the closing zero and the capacity includes it, so 127 becomes 128.
    const size_t capacity = maxLength > 0 ? static_cast<size_t>(maxLength) + 1 : 1;
    // A resource supplies both texts together. Unlike in CBaseView, a missing short description
    // gives an empty text and not the container's own.
    if (const SResourceString* s = FindResource(this))
    {
        CopyText(title, s->GetName(), capacity);
        CopyText(text, s->GetShortDescription(), capacity);
        return;
    }
    CopyText(title, m_tooltipTitle, capacity);
    CopyText(text, m_tooltipText, capacity);
}

// A null title clears both texts and ignores the second argument. Each text keeps at most 63
// characters.
void CBaseViewContainer::SetTooltip(const char* title, const char* text)
{
    m_tooltipTitle[0] = 0;
    m_tooltipText[0] = 0;
    if (!title)
        return;
    CopyText(m_tooltipTitle, title, 64);
    CopyText(m_tooltipText, text, 64);
}

void CBaseViewContainer::GetHelpText(char* text, int32_t maxLength) const
{
    if (!text)
        return;
    const size_t capacity = maxLength > 0 ? static_cast<size_t>(maxLength) + 1 : 1;
    text[0] = 0;
    // The container's own help is used when the resource has no long description; an existing but
    // empty description still wins.
    if (const SResourceString* s = FindResource(this); s && s->GetLongDescription())
        CopyText(text, s->GetLongDescription(), capacity);
    else if (m_helpText)
        CopyText(text, m_helpText.get(), capacity);
}

void CBaseViewContainer::SetHelpText(const char* text)
{
    if (!text)
        return;
    // The copy constructor copies exactly 512 bytes from this buffer, so the two sizes belong
    // together.
    if (!m_helpText)
        m_helpText = std::make_unique<char[]>(512);
    CopyText(m_helpText.get(), text, 512);
}

void CBaseViewContainer::DrawBackground(CDrawContext* context)
{
    if (!context || !m_backgroundStyle)
        return;
    CRect r = m_innerRect;
    // Drawing takes place relative to the container's corner, while m_innerRect is in the parent's
    // coordinates. A container at 40 with inset 5 starts its background at 5, not 45.
    r.offset(-m_size.left, -m_size.top);
    DrawSkinStyle(context, m_backgroundStyle, r, nullptr);
}

// Switching off shrinks the content size to the inner size, which leaves a scroll range of zero in
// onMouseMoved.
void CBaseViewContainer::SetScrollable(bool state)
{
    m_scrollable = state;
    if (!state)
    {
        m_totalWidth = Trunc(m_innerRect.getWidth());
        m_totalHeight = Trunc(m_innerRect.getHeight());
    }
}

void CBaseViewContainer::SetName(const char* name) { CopyText(m_name, name, sizeof(m_name)); }

// Passes the call down the tree, so that control containers below can leave their editor's group
// before they are deleted.
void CBaseViewContainer::beforeDelete()
{
    forEachChild([](CView* c) { c->beforeDelete(); });
}

bool CBaseViewContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CBaseViewContainer") == 0) || CViewContainer::isTypeOf(className);
}

void CBaseViewContainer::setVisible(bool state)
{
    CViewContainer::setVisible(state);
    // Children take over the state, including those hidden on their own before.
    // CModuleViewContainer has to set its dropdown again for this reason.
    forEachChild([state](CView* c) { c->setVisible(state); });
    invalid();
}

CMouseEventResult CBaseViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    // Children get the click first; a scroll drag begins only when none of them took it.
    if (!m_scrollable || (result != kMouseEventNotHandled && result != kMouseEventNotImplemented))
        return result;
    m_dragging = true;
    // The mouse and scroll positions at the press are the base for the whole drag. Moves are
    // measured from them and not from the last event, so truncation errors do not add up.
    m_mouseDownPoint = where;
    m_scrollXAtMouseDown = m_scrollX;
    m_scrollYAtMouseDown = m_scrollY;
    if (CFrame* frame = getFrame())
    {
        if (m_horizontallyScrollable && m_verticallyScrollable)
            frame->setCursor(kCursorSizeAll);
        else if (m_horizontallyScrollable)
            frame->setCursor(kCursorHSize);
        else if (m_verticallyScrollable)
            frame->setCursor(kCursorVSize);
    }
    // Saved in child order, and onMouseMoved pairs them by index. Adding, removing or reordering
    // children during a drag would give views the wrong rectangles.
    m_savedChildRects.clear();
    for (CView* c : getChildren())
        m_savedChildRects.push_back(c->getViewSize());
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CBaseViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_dragging)
        return CViewContainer::onMouseMoved(where, buttons);
    // A direction that cannot scroll contributes no movement.
    const float dx = m_horizontallyScrollable ? where.x - m_mouseDownPoint.x : 0.f;
    const float dy = m_verticallyScrollable ? where.y - m_mouseDownPoint.y : 0.f;
    // A content width of 300 in an inner width of 200 allows scroll positions 0 to 100.
    const int32_t maxX = std::max(0, m_totalWidth - Trunc(m_innerRect.getWidth()));
    const int32_t maxY = std::max(0, m_totalHeight - Trunc(m_innerRect.getHeight()));
    // Content follows the mouse, so dragging left raises the scroll position: from 0, dx = -30
    // gives 30.
    m_scrollX = std::clamp(m_scrollXAtMouseDown - Trunc(dx), 0, maxX);
    m_scrollY = std::clamp(m_scrollYAtMouseDown - Trunc(dy), 0, maxY);
    // The saved rectangles already contain the scroll position at the press, so only the
    // difference since then is applied: 0 to 30 shifts the children by -30.
    const float mx = static_cast<float>(m_scrollXAtMouseDown - m_scrollX);
    const float my = static_cast<float>(m_scrollYAtMouseDown - m_scrollY);
    size_t i = 0;
    // The loop runs over a copy of the list, so changes made to the list while sizes are set
    // cannot disturb it.
    for (CView* c : std::vector<CView*>(getChildren().begin(), getChildren().end()))
    {
        // Children beyond the saved ones have no starting rectangle and are left alone.
        if (i >= m_savedChildRects.size())
            break;
        CRect r = m_savedChildRects[i++];
        r.offset(mx, my);
        c->setViewSize(r, true);
        c->setMouseableArea(r);
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CBaseViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // A release that ends no scroll drag goes on to the children.
    if (!m_dragging)
        return CViewContainer::onMouseUp(where, buttons);
    m_savedChildRects.clear();
    m_dragging = false;
    if (CFrame* frame = getFrame())
        frame->setCursor(static_cast<CCursorType>(m_cursorToRestore));
    invalid();
    return kMouseEventHandled;
}

// The order matters: the base call sets m_size, UpdateInnerRect derives from it, and OnSizeChanged
// then finds both up to date.
void CBaseViewContainer::setViewSize(const CRect& rect, bool doInvalid)
{
    CViewContainer::setViewSize(rect, doInvalid);
    UpdateInnerRect();
    OnSizeChanged();
}

bool CBaseViewContainer::getAttributeSize(const CViewAttributeID id, uint32_t& outSize) const
{
    // Set to zero before the id is tested, so a refused request reports no bytes.
    outSize = 0;
    if (id != kCViewTooltipAttribute)
        return false;
    char title[128] = {}, text[128] = {}, help[512] = {};
    GetTooltip(title, text, 127);
    GetHelpText(help, 511);
    outSize = TooltipAttributeSize(title, text, help);
    // With no title, text or help the attribute is reported as absent.
    return outSize != 0;
}

bool CBaseViewContainer::getAttribute(const CViewAttributeID id, const uint32_t inSize, void* outData,
                                      uint32_t& outSize) const
{
    outSize = 0;
    if (id != kCViewTooltipAttribute)
        return false;
    char title[128] = {}, text[128] = {}, help[512] = {};
    GetTooltip(title, text, 127);
    GetHelpText(help, 511);
    // Sets outSize to the bytes written, or leaves it zero and returns false when inSize is too
    // small.
    return BuildTooltipAttribute(title, text, help, inSize, outData, outSize);
}

bool CBaseViewContainer::setAttribute(const CViewAttributeID, const uint32_t, const void*) { return false; }

bool CBaseViewContainer::removeAttribute(const CViewAttributeID) { return false; }

bool CBaseViewContainer::removed(CView* parent)
{
    // The cached picture was made for the frame being left. The next draw after attaching builds a
    // new one.
    ReleaseCachedBackground();
    return CViewContainer::removed(parent);
}

// Chooses the background in a fixed order: cached picture, background bitmap, skin style, then
// plain colour unless the container is transparent or the colour has zero alpha.
void CBaseViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context || !isVisible() || !isAttached())
        return;
    // Some branches below change the draw mode, so it is saved here and put back at the end.
    const CDrawMode mode = context->getDrawMode();
    // Only a dialog container with a style and no bitmap of its own is rendered into a cache;
    // while the cache exists, later draws copy it instead of drawing the style again.
    if (isTypeOf("CDialogViewContainer") && !getBackground() && m_backgroundStyle && !m_cachedBackground)
    {
        // The last argument is the scale factor, so a hiRes container of 200 by 100 gets a bitmap
        // of 400 by 200 pixels.
        auto offscreen = COffscreenContext::create(getFrame(), getWidth(), getHeight(), m_hiRes ? 2.0 : 1.0);
        if (offscreen)
        {
            offscreen->beginDraw();
            DrawBackground(offscreen);
            offscreen->endDraw();
            m_cachedBackground = offscreen->getBitmap();
            // The offscreen context owns its bitmap and goes away with this block. The extra
            // reference keeps the bitmap alive until ReleaseCachedBackground.
            m_cachedBackground->remember();
        }
    }
    CRect inner = m_innerRect;
    inner.offset(-m_size.left, -m_size.top);
    if (CBitmap* bitmap = m_cachedBackground ? m_cachedBackground : getBackground())
    {
        context->setDrawMode(kAliasing);
        CPoint offset = getBackgroundOffset();
        // Adding the corner of the update rectangle picks the matching part of the bitmap; without
        // it a partial redraw would show the bitmap's top left part.
        offset.offset(updateRect.left, updateRect.top);
        context->drawBitmap(bitmap, updateRect, offset, 1.f);
    }
    else if (m_backgroundStyle)
        DrawSkinStyle(context, m_backgroundStyle, inner, nullptr);
    else if (getBackgroundColor().alpha != 0 && !getTransparency())
    {
        context->setDrawMode(kAliasing);
        context->setFillColor(getBackgroundColor());
        context->drawRect(inner, kDrawFilled);
    }
    context->setDrawMode(mode);
}

// ---------------------------------------------------------------------------------------------
// CBaseControlContainer

CBaseControlContainer::CBaseControlContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                             CMyImageList* background, CSkinStyle* backgroundStyle,
                                             CChunkInstance* chunk, int32_t totalWidth, int32_t totalHeight,
                                             bool hiRes, int32_t anchors, int32_t horizontalScaling,
                                             int32_t verticalScaling, CViewTemplate* creator, CParameter* parameter)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, chunk, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, creator, 0),
      m_parameter(parameter)
{
}

// The capacity is limited to 0 to 1023 characters before one is added for the closing zero, so at
// most 1024 bytes are written.
void CBaseControlContainer::SetText(const char* text)
{
    CopyText(m_text, text, static_cast<size_t>(std::clamp(m_textCapacity, 0, 1023)) + 1);
}

// Loads the tag and the current value from the parameter, then joins the editor's group under that
// tag. Without a parameter nothing happens.
void CBaseControlContainer::Attach()
{
    if (!m_parameter)
        return;
    char keyPath[64] = {};
    m_parameter->GetKeyPath(keyPath, nullptr, 63, '.');
    m_tag = ControlTagOf(m_parameter);
    // A string parameter supplies text; the other types supply their scaled value.
    if (m_parameter->GetType() == PT_STRING)
    {
        if (auto* s = dynamic_cast<CStringParameter*>(m_parameter))
            SetText(s->GetText());
    }
    else
        SetValue(m_parameter->GetScaledValue());
    // Without an editor the value is still shown, but the container belongs to no group.
    if (m_editor)
    {
        m_editor->AddControlContainer(m_tag, keyPath, this);
        m_attachedToGroup = true;
    }
}

void CBaseControlContainer::Detach()
{
    // The node's editor, not the one remembered: an editor that was rebuilt holds the group now.
    m_editor = m_chunkInstance ? EditorOf(m_chunkInstance) : nullptr;
    // Removal goes by m_tag, so the tag from Attach must still be in place. Without a node there
    // is no editor to ask, and only the flag is cleared.
    if (m_editor && m_parameter)
        m_editor->RemoveControlContainer(m_tag, this);
    m_attachedToGroup = false;
}

void CBaseControlContainer::beforeDelete()
{
    // Has to come while the node and parameter pointers are still set, since Detach finds the
    // editor through them.
    Detach();
    CView::beforeDelete();
}

bool CBaseControlContainer::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CBaseControlContainer") == 0) ||
           CBaseViewContainer::isTypeOf(className);
}

// Moves the container to the parameter with the same index in the new node, which presumes that
// both nodes number their parameters alike. A null new node leaves it detached, because Attach
// returns without a parameter.
void CBaseControlContainer::ReplaceChunkInstance(CChunkInstance* oldChunk, CChunkInstance* newChunk)
{
    if (oldChunk != m_chunkInstance || !m_parameter)
        return;
    // Read before the swap, as the old parameter pointer is replaced below.
    const int index = m_parameter->GetIndex();
    // Must precede the new node: Detach looks up the editor through m_chunkInstance and would
    // otherwise ask the wrong one.
    Detach();
    m_chunkInstance = newChunk;
    m_editor = newChunk ? EditorOf(newChunk) : nullptr;
    m_parameter = newChunk ? newChunk->GetParameter(index) : nullptr;
    Attach();
}

// ---------------------------------------------------------------------------------------------
// CBypassViewContainer

CBypassViewContainer::CBypassViewContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                           CMyImageList* background, CSkinStyle* backgroundStyle,
                                           CChunkInstance* chunk, int32_t totalWidth, int32_t totalHeight, bool hiRes,
                                           int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling,
                                           int32_t inset, const CColor* bypassColor)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, chunk, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, nullptr, inset),
      CChunkListener(chunk, false, true),
      m_bypassColor(bypassColor),
      m_bypassed(ReadBypassed())
{
}

// The listener base is built anew from the node and not copied, so the copy listens for itself.
CBypassViewContainer::CBypassViewContainer(const CBypassViewContainer& other)
    : CBaseViewContainer(other),
      CChunkListener(other.m_chunkInstance, false, true),
      m_bypassColor(other.m_bypassColor),
      m_bypassed(other.m_bypassed)
{
}

bool CBypassViewContainer::ReadBypassed() const
{
    // A missing node or enable parameter counts as not bypassed.
    CParameter* p = m_chunkInstance ? m_chunkInstance->GetEnableParameter() : nullptr;
    return p && p->IsOn();
}

void CBypassViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    // The container and its children are drawn first, so the colour below lies over them like a
    // veil.
    CBaseViewContainer::drawRect(context, updateRect);
    if (!context || !m_bypassed)
        return;
    CColor dim;
    ShadeColor(&dim, m_bypassColor, 1.f, 1.f);
    // A fully transparent colour would change nothing, so the clip work is skipped.
    if (dim.alpha == 0)
        return;
    CRect oldClip;
    context->getClipRect(oldClip);
    // Narrows the region to the part that is being updated, lies in the container and is inside
    // the present clip. Painting outside it would tint neighbours or darken a translucent area
    // twice.
    CRect area = updateRect;
    area.bound(m_size);
    area.bound(oldClip);
    if (area.isEmpty())
        return;
    context->setClipRect(area);
    const CDrawMode mode = context->getDrawMode();
    context->setDrawMode(kAliasing);
    context->setFillColor(dim);
    // Fills the whole inner rectangle and relies on the clip set above to limit it. m_innerRect is
    // used unshifted here, unlike in drawBackgroundRect, because the context is back in the
    // parent's coordinates.
    context->drawRect(m_innerRect, kDrawFilled);
    context->setDrawMode(mode);
    // The caller's clip must return, or views drawn afterwards would be cut to this area.
    context->setClipRect(oldClip);
}

void CBypassViewContainer::onMessage(UTF8StringPtr message)
{
    CBaseViewContainer::onMessage(message);
    if (message && std::strcmp(message, "preset loaded") == 0)
    {
        // Reads the state from the node again, so the display is right after a load without
        // depending on a separate call for the enable parameter.
        m_bypassed = ReadBypassed();
        invalid();
    }
}

bool CBypassViewContainer::hitTest(const CPoint& where, const CButtonState& buttons)
{
    // While bypassed the container reports no hit, which keeps mouse input from its children as
    // well.
    return !m_bypassed && CBaseViewContainer::hitTest(where, buttons);
}

void CBypassViewContainer::OnParameterChanged(CParameter* parameter)
{
    // The listener may hear of other parameters in the node; only the enable parameter affects the
    // veil.
    if (!parameter || !m_chunkInstance || parameter != m_chunkInstance->GetEnableParameter())
        return;
    m_bypassed = parameter->IsOn();
    invalid();
}

// ---------------------------------------------------------------------------------------------
// CModuleViewContainer

CModuleViewContainer::CModuleViewContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                           CMyImageList* background, CSkinStyle* backgroundStyle,
                                           CChunkInstance* chunk, int32_t totalWidth, int32_t totalHeight, bool hiRes,
                                           int32_t anchors, int32_t horizontalScaling, int32_t verticalScaling)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, chunk, totalWidth, totalHeight, hiRes,
                         anchors, horizontalScaling, verticalScaling, nullptr, 0)
{
}

CModuleViewContainer::CModuleViewContainer(const CModuleViewContainer& other)
    : CBaseViewContainer(other), m_mouseInside(other.m_mouseInside)
{
    // The copied children are the copy's own; find its dropdown among them.
    for (CView* c : getChildren())
        if (c->isTypeOf("CPresetDropdown"))
            m_presetDropdown = c;
}

// Remembers the dropdown as a plain pointer and hides it until the mouse enters. If a second one
// is added, the later one is the one shown and hidden.
bool CModuleViewContainer::addView(CView* view)
{
    if (view && view->isTypeOf("CPresetDropdown"))
    {
        m_presetDropdown = view;
        view->setVisible(false);
    }
    return CBaseViewContainer::addView(view);
}

bool CModuleViewContainer::removeView(CView* view, bool withForget)
{
    // Forgotten before the base call, which may destroy the view when withForget is set.
    if (view && view == m_presetDropdown)
        m_presetDropdown = nullptr;
    return CBaseViewContainer::removeView(view, withForget);
}

void CModuleViewContainer::setVisible(bool state)
{
    CBaseViewContainer::setVisible(state);
    // The base call has just given the dropdown the same state as the other children, so it is set
    // back here to follow the mouse.
    if (m_presetDropdown)
        m_presetDropdown->setVisible(m_mouseInside);
}

CMouseEventResult CModuleViewContainer::onMouseEntered(CPoint&, const CButtonState&)
{
    if (m_presetDropdown)
        m_presetDropdown->setVisible(true);
    m_mouseInside = true;
    // The event is only observed, so it is reported as not handled.
    return kMouseEventNotImplemented;
}

CMouseEventResult CModuleViewContainer::onMouseExited(CPoint&, const CButtonState&)
{
    // While the dropdown's menu is open the mouse may leave the container without hiding it.
    // m_mouseInside then stays true too, so setVisible keeps the dropdown shown until a later exit
    // with the menu closed.
    if (m_presetDropdown && !(MenuQuery() && MenuQuery()(m_presetDropdown)))
    {
        m_presetDropdown->setVisible(false);
        m_mouseInside = false;
    }
    return kMouseEventNotImplemented;
}
