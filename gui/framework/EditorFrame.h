// What the controls ask of the editor's frame beyond the toolkit's own frame: the skin's
// highlight colour, the frame's scale for sizes drawn in code, forgetting a pressed view after a
// menu took the mouse, and the resize grip's drag. The editor root's frame implements it; a plain
// frame answers with the defaults below.
#pragma once
#include "platform/vstgui/CFrame.h"

class IEditorFrame
{
public:
    virtual ~IEditorFrame() = default;
    virtual VSTGUI::CColor GetHighlightColor() const = 0;
    // A size in 100 % pixels at the frame's scale.
    virtual float ScaleValue(float value) const = 0;
    virtual void ClearMousePressed() = 0;
    // kind 0 steps through the skin's sizes, 1 changes the editor's width; points in frame coordinates.
    virtual void BeginResize(int kind, const VSTGUI::CPoint& where) = 0;
    virtual void ContinueResize(const VSTGUI::CPoint& where) = 0;
    virtual void EndResize(const VSTGUI::CPoint& where) = 0;
};

inline IEditorFrame* EditorFrameOf(VSTGUI::CFrame* frame)
{
    return dynamic_cast<IEditorFrame*>(frame);
}

inline float FrameScaleValue(VSTGUI::CFrame* frame, float value)
{
    IEditorFrame* f = EditorFrameOf(frame);
    return f ? f->ScaleValue(value) : value;
}

inline VSTGUI::CColor FrameHighlightColor(VSTGUI::CFrame* frame)
{
    IEditorFrame* f = EditorFrameOf(frame);
    return f ? f->GetHighlightColor() : VSTGUI::CColor(150, 214, 255, 255);
}
