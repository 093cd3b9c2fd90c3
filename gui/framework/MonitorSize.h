// The size of the monitor that shows a window, for sizing editors before they open.
#pragma once

// Until the toolkit can ask the display, every window is taken to sit on the smallest monitor
// the editors are laid out for: 1920 x 1080. measured is false when the size was not read.
void GetMonitorSize(void* window, int* width, int* height, bool* measured);
