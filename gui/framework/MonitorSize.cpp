/*
 * Asks VSTGUI for a window's monitor size, with a fixed size when the read fails; each output
 * pointer may be null.
 */
#include "gui/framework/MonitorSize.h"

#include "platform/vstgui/vstgui.h"

bool GetMonitorSize(void* window, int* width, int* height, bool* measured)
{
    if (measured)
        *measured = false;
    int32_t w = 0, h = 0;
    const bool read = VSTGUI::GetPlatformMonitorSize(window, w, h);
    if (!read)
    {
        w = 1920;
        h = 1080;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return read;
}
