// The editor header's status box shows what the running instance reads (CPU load and voice
// count, or the hovered control's hint) and is set by the first idle pass; a drawing made
// offscreen cannot know it, so comparisons of a shown editor with one leave the box out.
#pragma once

namespace testsupport
{
// The main window's width at 100 %; the box scales with the window.
constexpr int kEditorBaseWidth = 1040;

inline bool InLiveStatusArea(int x, int y, int pictureWidth)
{
    const double s = double(pictureWidth) / kEditorBaseWidth;
    return x >= 660 * s && x < 800 * s && y >= 4 * s && y < 44 * s;
}
}  // namespace testsupport
