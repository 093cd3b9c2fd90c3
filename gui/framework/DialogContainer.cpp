/*
 * Runs a dialog drawn as a rounded box with a pointer towards its control. PlaceNextToControl
 * enlarges the container by a gap for the pointer, so m_size is the whole container and
 * m_dialogRect the box inside it; drawing and the covering of other views build on these two.
 * Attaching hides the parent's views under the box and removal shows them again, except in a popup
 * window. The mouse methods share flags for a held close box and a running drag, and the release
 * either asks the master editor to close the dialog or covers the views at the new place.
 */
#include "gui/framework/DialogContainer.h"

#include "engine/MidiSynthEngine.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ParameterMetadata.h"

#include <cstring>

using namespace VSTGUI;

namespace
{
// The result ends with a 0 in any case: longer text is cut to capacity - 1 bytes and null text
// gives an empty string. capacity must be at least 1, as the terminator takes a byte.
void CopyText(char* out, const char* text, size_t capacity)
{
    const size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = 0;
}

// Cuts towards zero, so 12.9 gives 12 and -3.7 gives -3.
int32_t Trunc(float v) { return static_cast<int32_t>(v); }
}  // namespace

CDialogViewContainer::CDialogViewContainer(const CRect& size, CFrame* frame, CBaseEditor* editor,
                                           CMyImageList* background, CSkinStyle* backgroundStyle,
                                           CChunkInstance* chunk, bool hiRes, const CColor* contentColor,
                                           int32_t margin, bool showHeader, bool canChangePosition,
                                           int32_t headerHeight, const char* title, bool showCloseBox,
                                           CSkinStyle* closeBoxOnStyle, CSkinStyle* closeBoxOffStyle,
                                           CControl* openingButton, int32_t anchors, int32_t horizontalScaling,
                                           int32_t verticalScaling)
    : CBaseViewContainer(size, frame, editor, background, backgroundStyle, chunk, static_cast<int32_t>(size.getWidth()),
                         static_cast<int32_t>(size.getHeight()), hiRes, anchors, horizontalScaling, verticalScaling,
                         nullptr, 0),
      m_dialogRect(size),
      m_contentColor(contentColor),
      m_showHeader(showHeader),
      m_canChangePosition(canChangePosition),
      m_headerHeight(headerHeight),
      m_margin(margin),
      m_showCloseBox(showCloseBox),
      m_closeBoxOnStyle(closeBoxOnStyle),
      m_closeBoxOffStyle(closeBoxOffStyle),
      m_openingButton(openingButton)
{
    // Done in the body, after the base class is built, because the title "#name" reads
    // m_chunkInstance.
    SetTitle(title);
}

void CDialogViewContainer::SetTitle(const char* text)
{
    m_title[0] = 0;
    if (!text)
        return;
    // "#name" stands for the full name of the chunk; without a chunk the title stays empty. The
    // name is read once here, so a changed name shows only after another SetTitle.
    if (std::strcmp(text, "#name") == 0)
    {
        if (m_chunkInstance)
            m_chunkInstance->GetFullName(m_title, nullptr, 32, ':', true);
        return;
    }
    CopyText(m_title, text, sizeof(m_title));
}

void CDialogViewContainer::SetDialogName(const char* name) { CopyText(m_dialogName, name, sizeof(m_dialogName)); }

bool CDialogViewContainer::IsInPopupWindow() const
{
    // getFrame() gives null while the view is not attached, so m_frame stands in then.
    CFrame* frame = getFrame() ? getFrame() : m_frame;
    return frame && frame->isPopupWindow();
}

// Shows or hides the parent's views within rect, which is in the parent's coordinates. The search
// runs in frame coordinates, so the parent's origin is added first: a parent at 50, 20 turns a
// left edge of 100 into 150. Nothing happens when the parent is no container.
void CDialogViewContainer::SweepParent(CView* parent, const CRect& rect, bool visible)
{
    auto* container = dynamic_cast<CViewContainer*>(parent);
    if (!container)
        return;
    CRect inFrame = rect;
    CPoint origin(0, 0);
    container->localToFrame(origin);
    inFrame.offset(origin.x, origin.y);
    container->setVisibilityInRect(this, inFrame, visible);
}

bool CDialogViewContainer::attached(CView* parent)
{
    const bool result = CViewContainer::attached(parent);
    // Only what the box covers goes: the captions beside the pointer, in the gap between the box
    // and its control, stay on the screen.
    if (!IsInPopupWindow())
    {
        SweepParent(parent, m_dialogRect, false);
        onMessage("attached");
    }
    return result;
}

bool CDialogViewContainer::removed(CView* parent)
{
    // Asked before the base call, which takes the view out of the frame that this check looks at
    // first.
    const bool popup = IsInPopupWindow();
    // The rendered box stays: the same dialog is shown again unchanged.
    const bool result = CViewContainer::removed(parent);
    if (!popup)
    {
        onMessage("detached");
        // Undoes the sweep made by attached. setViewSize keeps m_dialogRect current, so a dialog
        // that was dragged uncovers its latest place.
        SweepParent(parent, m_dialogRect, true);
    }
    return result;
}

// A pure move keeps the rendered box. The sizes are compared before the base call, while m_size
// still holds the old rectangle.
void CDialogViewContainer::setViewSize(const CRect& rect, bool doInvalid)
{
    // A box of another size needs rendering again.
    if (rect.getWidth() != m_size.getWidth() || rect.getHeight() != m_size.getHeight())
        ReleaseCachedBackground();
    CBaseViewContainer::setViewSize(rect, doInvalid);
    m_dialogRect = rect;
}

void CDialogViewContainer::DrawBackground(CDrawContext* context)
{
    if (!context)
        return;
    float radius = 3.f, lineWidth = 1.f;
    CColor frameColor = kTransparentCColor, backColor = kTransparentCColor;
    if (m_backgroundStyle)
    {
        radius = m_backgroundStyle->GetTopLeftRadius();
        lineWidth = m_backgroundStyle->GetLineWidth();
        m_backgroundStyle->GetFrameColor(frameColor, 1.f, 1.f);
        m_backgroundStyle->GetBackColor(backColor, 1.f, 1.f);
    }
    // Drawing counts from the container's corner, so box and tip are shifted by m_size. With a gap
    // of 10 on the left, box.left becomes 10 and the pointer has that strip to itself.
    CRect box = m_dialogRect;
    box.offset(-m_size.left, -m_size.top);
    CPoint tip = m_anchorPoint;
    tip.offset(-m_size.left, -m_size.top);
    DrawRoundRectWithPointer(context, box, tip, radius, kDrawFilledAndStroked, lineWidth, &frameColor, &backColor);
    // With margin 4 and header height 20 the title lies from 4 to 20 below the top of the box and
    // the content starts at 24. Without a header h is 0 and the content starts at the margin.
    const float h = m_showHeader ? static_cast<float>(m_headerHeight) : 0.f;
    const float p = static_cast<float>(m_margin);
    if (m_showHeader && m_backgroundStyle)
        m_backgroundStyle->DrawText(context, CRect(box.left + p, box.top + p, box.right - p, box.top + h), m_title, 1.f);
    const CColor content = GetContentColor(1.f, 1.f);
    if (content.alpha > 0)
    {
        // The context belongs to the caller, so its draw mode is put back after the hard-edged
        // fill.
        const CDrawMode mode = context->getDrawMode();
        context->setDrawMode(kAliasing);
        context->setFillColor(content);
        context->drawRect(CRect(box.left + p, box.top + h + p, box.right - p, box.bottom - p), kDrawFilled);
        context->setDrawMode(mode);
    }
}

// A square as high as the header, in container coordinates and on whole pixels. With a box from
// 100 to 400, m_size.left 100, margin 4 and header height 20 it runs from 276 to 296. Painting and
// hit tests both call this, so they stay in step when the dialog changes place or size.
CRect CDialogViewContainer::GetCloseBoxRect() const
{
    const float h = static_cast<float>(m_headerHeight), p = static_cast<float>(m_margin);
    const auto left = static_cast<float>(Trunc(m_dialogRect.right - m_size.left - p - h));
    const auto top = static_cast<float>(Trunc(m_dialogRect.top - m_size.top + p));
    return CRect(left, top, left + h, top + h);
}

// The close box is painted here and not in DrawBackground, so a press needs only invalid() and no
// new rendering of the box.
void CDialogViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    CBaseViewContainer::drawBackgroundRect(context, updateRect);
    if (!context || !m_showCloseBox)
        return;
    m_closeBoxRect = GetCloseBoxRect();
    if (!m_closeBoxRect.rectOverlap(updateRect))
        return;
    if (CSkinStyle* style = m_closeBoxPressed ? m_closeBoxOnStyle : m_closeBoxOffStyle)
        DrawSkinStyle(context, style, m_closeBoxRect, "X");
}

// Only y counts, from the container's top edge and with both ends included, so callers test the
// close box first.
bool CDialogViewContainer::OverHeader(const CPoint& relative) const
{
    return relative.y >= 0.f && relative.y <= static_cast<float>(m_headerHeight);
}

CMouseEventResult CDialogViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_mouseDown = true;
    const CPoint rel(where.x - m_size.left, where.y - m_size.top);
    // The close box reaches into the header strip, so it must be tested first or a press on it
    // would start a drag.
    if (m_showCloseBox && GetCloseBoxRect().pointInside(rel))
    {
        m_closeBoxPressed = true;
        invalid();
        return kMouseEventHandled;
    }
    m_closeBoxPressed = false;
    if (m_canChangePosition && OverHeader(rel))
    {
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorSizeAll);
        m_moving = true;
        // Press point and start rectangle stay fixed for the whole drag. Each move is worked out
        // from them, so rounding does not add up.
        m_pressPoint = where;
        m_dragStartRect = m_size;
        // The covered views show again while the dialog moves over them.
        SweepParent(getParentView(), m_dragStartRect, true);
        return kMouseEventHandled;
    }
    return CBaseViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CDialogViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // No dragging or hovering while the close box is held; onMouseUp settles the press.
    if (m_closeBoxPressed)
        return kMouseEventHandled;
    if (m_moving)
    {
        const auto dx = static_cast<float>(Trunc(where.x - m_pressPoint.x));
        const auto dy = static_cast<float>(Trunc(where.y - m_pressPoint.y));
        CRect r = m_dragStartRect;
        r.offset(dx, dy);
        if (CFrame* frame = getFrame())
        {
            const auto W = static_cast<float>(Trunc(frame->getWidth()));
            const auto H = static_cast<float>(Trunc(frame->getHeight()));
            const auto w = static_cast<float>(Trunc(r.getWidth()));
            const auto h = static_cast<float>(Trunc(r.getHeight()));
            // Pushes the dialog back into the frame with its size kept: 300 wide and dragged to
            // 600..900 in a frame of 800, it ends at 500..800. Right and bottom are tested last
            // and win, so a dialog 900 wide ends at -100..800.
            if (r.left < 0.f)
            {
                r.left = 0.f;
                r.right = w;
            }
            if (r.right > W)
            {
                r.right = W;
                r.left = W - w;
            }
            if (r.top < 0.f)
            {
                r.top = 0.f;
                r.bottom = h;
            }
            if (r.bottom > H)
            {
                r.bottom = H;
                r.top = H - h;
            }
        }
        setViewSize(r, true);
        // The mouse area is kept apart from the view size and has to move along, or clicks would
        // still count at the old place.
        setMouseableArea(r);
        if (CFrame* frame = getFrame())
            frame->invalid();
        return kMouseEventHandled;
    }
    // Hovering only: after a press here the cursor and tooltip stay as they are until the release.
    if (!m_mouseDown)
    {
        CFrame* frame = getFrame();
        if (frame)
            frame->setCursor(kCursorDefault);
        // The title is the default tooltip. Over the close box it is replaced below, but stays
        // when the engine or its string cannot be found.
        SetTooltip(m_title, "");
        const CPoint rel(where.x - m_size.left, where.y - m_size.top);
        if (m_showCloseBox && GetCloseBoxRect().pointInside(rel))
        {
            CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
            if (const SResourceString* s = engine ? engine->FindResourceString("DialogCloseButton") : nullptr)
                SetTooltip(s->GetName(), s->GetShortDescription());
        }
        else if (m_canChangePosition && OverHeader(rel) && frame)
            frame->setCursor(kCursorSizeAll);
    }
    return CBaseViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CDialogViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    m_mouseDown = false;
    if (m_closeBoxPressed)
    {
        // The state is cleared before CloseDialog and no member is touched after it, because the
        // call may take this dialog away. Without a master editor the release just redraws the
        // box.
        m_closeBoxPressed = false;
        invalid();
        CBaseEditor* root = m_editor ? m_editor->GetRootEditor() : nullptr;
        if (CMasterEditor* master = root ? root->AsMasterEditor() : nullptr)
            master->CloseDialog(this);
        return kMouseEventHandled;
    }
    if (m_moving)
    {
        // The order matters when the old and new places overlap: showing first and hiding second
        // leaves the overlap hidden, while the other way round its views would appear again under
        // the dialog.
        SweepParent(getParentView(), m_dragStartRect, true);
        SweepParent(getParentView(), m_size, false);
        m_moving = false;
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorDefault);
        return kMouseEventHandled;
    }
    // The base result is dropped, so a release counts as handled even when no child took it.
    CBaseViewContainer::onMouseUp(where, buttons);
    return kMouseEventHandled;
}

// Has to run before the dialog is attached, since attached hides what m_dialogRect covers. r
// becomes the container including the gap, box stays the bare dialog. A second call would measure
// a size that already includes the gap. A null control is remembered but moves nothing.
void CDialogViewContainer::PlaceNextToControl(CBaseControl* control, int32_t gap, int32_t sideA, int32_t sideB)
{
    m_anchorControl = control;
    if (!control)
        return;
    CRect r;
    CPoint anchor;
    const int32_t side =
        control->FindPopupPlacement(r, anchor, CPoint(getWidth(), getHeight()), static_cast<float>(gap), sideA, sideB);
    m_placementSide = side;
    if (side != kSideNone)
        m_anchorPoint = anchor;
    const CRect box = r;
    const auto g = static_cast<float>(gap);
    auto moveChildren = [this](float dx, float dy) {
        forEachChild([&](CView* c) {
            CRect cr = c->getViewSize();
            cr.offset(dx, dy);
            c->setViewSize(cr, true);
            c->setMouseableArea(cr);
        });
    };
    switch (side)
    {
    case kSideLeft: r.right += g; break;
    case kSideAbove: r.bottom += g; break;
    // Here the gap lies before the box, so the container's origin moves and the children are
    // shifted back by the same amount. A box at 200..500 with gap 10 gives a container at
    // 190..500, and a child at 5 goes to 15. For left and above the origin stays, and so do the
    // children.
    case kSideRight:
        r.left -= g;
        moveChildren(g, 0.f);
        break;
    case kSideBelow:
        r.top -= g;
        moveChildren(0.f, g);
        break;
    default: break;
    }
    ReleaseCachedBackground();
    setViewSize(r, true);
    // Only the bare box takes the mouse, so clicks in the gap go to the views behind it.
    setMouseableArea(box);
    // Must come after setViewSize, which sets m_dialogRect to the enlarged rectangle.
    m_dialogRect = box;
}

void CDialogViewContainer::OnClose()
{
    if (CChunkInstance* chunk = GetChunkInstance(true))
        if (CBaseEditor* editor = EditorOf(chunk); editor && editor != editor->GetRootEditor())
        {
            // Unlinked first, so that Close no longer finds this dialog in the editor.
            if (editor->GetDialogContainer() == this)
                editor->SetDialogContainer(nullptr);
            editor->Close();
        }
    if (CControl* button = m_openingButton)
    {
        // Cleared before the button is told, so a repeated or nested OnClose does not tell it
        // twice.
        m_openingButton = nullptr;
        if (auto* opener = dynamic_cast<IDialogOpener*>(button))
            opener->OnDialogClosed();
        else
        {
            // A button without the opener interface has no callback, so it is set back to 0 and
            // redrawn instead.
            button->setValue(0.f);
            button->invalid();
        }
    }
}

CColor CDialogViewContainer::GetContentColor(float intensity, float alpha) const
{
    CColor c;
    ShadeColor(&c, m_contentColor, intensity, alpha);
    return c;
}

bool CDialogViewContainer::isTypeOf(IdStringPtr className) const
{
    // The null test comes first because strcmp needs a string. Other names go on to the base
    // class, so the dialog also answers to the types it derives from.
    return (className && std::strcmp(className, "CDialogViewContainer") == 0) ||
           CBaseViewContainer::isTypeOf(className);
}
