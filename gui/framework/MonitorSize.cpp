#include "gui/framework/MonitorSize.h"

void GetMonitorSize(void*, int* width, int* height, bool* measured)
{
    if (width)
        *width = 1920;
    if (height)
        *height = 1080;
    if (measured)
        *measured = false;
}
