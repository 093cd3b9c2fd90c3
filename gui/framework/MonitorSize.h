// The size of the monitor that shows a window, for sizing editors before they open.
#pragma once

// The whole monitor (not its work area) that shows window, or the primary one when window is null.
// When no display can be read: 1920 x 1080 and false. measured is always cleared.
bool GetMonitorSize(void* window, int* width, int* height, bool* measured);
