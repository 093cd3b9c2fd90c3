// The views of a toolkit frame as the user meets them: which view lies under a point of the
// screen, which views the screen shows, and where a view's centre is on the screen, so that a
// test can find a control by what it is and then click it through the X server like a person.
#pragma once

#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CView.h"
#include "testsupport/UserSession.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport
{
// The X window a frame draws into (0 before it opens).
inline Window FrameWindow(const VSTGUI::CFrame* frame)
{
    return frame && frame->getPlatformFrame()
               ? Window(reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()))
               : 0;
}

// A view's own rectangle in its frame's coordinates.
inline VSTGUI::CRect FrameRectOf(const VSTGUI::CView* view)
{
    VSTGUI::CRect r = view->getViewSize();
    if (const VSTGUI::CView* parent = view->getParentView())
        parent->localToFrame(r);
    return r;
}

// The view and each container above it are visible, and no container cuts the view off whole.
inline bool IsShown(const VSTGUI::CView* view)
{
    if (!view || !view->getFrame())
        return false;
    for (const VSTGUI::CView* v = view; v; v = v->getParentView())
        if (!v->isVisible())
            return false;
    VSTGUI::CRect r = FrameRectOf(view);
    for (const VSTGUI::CView* p = view->getParentView(); p; p = p->getParentView())
    {
        const VSTGUI::CRect outer = FrameRectOf(p);
        r.left = std::max(r.left, outer.left);
        r.top = std::max(r.top, outer.top);
        r.right = std::min(r.right, outer.right);
        r.bottom = std::min(r.bottom, outer.bottom);
        if (r.right <= r.left || r.bottom <= r.top)
            return false;
    }
    return true;
}

// Every view below root (root too) that answers the predicate, in the tree's order; only the
// shown ones unless all is set.
inline std::vector<VSTGUI::CView*> FindViews(const VSTGUI::CView* root, const std::function<bool(VSTGUI::CView*)>& match,
                                             bool all = false)
{
    std::vector<VSTGUI::CView*> out;
    std::function<void(VSTGUI::CView*)> walk = [&](VSTGUI::CView* v) {
        if (!all && !v->isVisible())
            return;
        if (match(v) && (all || IsShown(v)))
            out.push_back(v);
        if (auto* container = dynamic_cast<VSTGUI::CViewContainer*>(v))
            for (VSTGUI::CView* child : container->getChildren())
                walk(child);
    };
    if (root)
        walk(const_cast<VSTGUI::CView*>(root));
    return out;
}

// The frame's rectangle of a view on the screen (the part its containers do not cut off).
inline SScreenRect ScreenRectOf(const CUserSession& user, const VSTGUI::CView* view)
{
    VSTGUI::CRect r = FrameRectOf(view);
    for (const VSTGUI::CView* p = view->getParentView(); p; p = p->getParentView())
    {
        const VSTGUI::CRect outer = FrameRectOf(p);
        r.left = std::max(r.left, outer.left);
        r.top = std::max(r.top, outer.top);
        r.right = std::min(r.right, outer.right);
        r.bottom = std::min(r.bottom, outer.bottom);
    }
    const SScreenPoint origin = user.ToScreen(FrameWindow(view->getFrame()), 0, 0);
    return {origin.x + int(r.left), origin.y + int(r.top), int(r.getWidth()), int(r.getHeight())};
}

inline SScreenPoint ScreenCentreOf(const CUserSession& user, const VSTGUI::CView* view)
{
    return ScreenRectOf(user, view).Centre();
}

// The deepest view of the frame under a point of the screen, as the frame's own mouse handling
// finds it (nullptr where the frame's window is not what the screen shows there).
inline VSTGUI::CView* ViewAtScreenPoint(const CUserSession& user, const VSTGUI::CFrame* frame, SScreenPoint p)
{
    const Window window = FrameWindow(frame);
    if (!window || user.WindowAt(p) != window)
        return nullptr;
    const SScreenPoint origin = user.ToScreen(window, 0, 0);
    const VSTGUI::CPoint where(p.x - origin.x, p.y - origin.y);
    if (VSTGUI::CView* modal = frame->getModalView())
    {
        VSTGUI::CPoint local = where;
        if (auto* container = dynamic_cast<VSTGUI::CViewContainer*>(modal))
        {
            if (modal->getViewSize().pointInside(local))
            {
                if (VSTGUI::CView* inner = container->getViewAt(local, true))
                    return inner;
            }
        }
        return modal->getViewSize().pointInside(local) ? modal : nullptr;
    }
    return frame->getViewAt(where, true);
}

// The view under the pointer.
inline VSTGUI::CView* ViewUnderPointer(const CUserSession& user, const VSTGUI::CFrame* frame)
{
    return ViewAtScreenPoint(user, frame, user.PointerPosition());
}

// Is v the view or one of the views inside it?
inline bool IsWithin(const VSTGUI::CView* v, const VSTGUI::CView* outer)
{
    for (; v; v = v->getParentView())
        if (v == outer)
            return true;
    return false;
}

// What the screen shows of a view.
inline SScreenImage CaptureView(const CUserSession& user, const VSTGUI::CView* view)
{
    return user.Capture(ScreenRectOf(user, view));
}
}  // namespace testsupport
