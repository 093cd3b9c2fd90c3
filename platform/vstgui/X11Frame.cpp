// X11 back end of the frame.
#include "platform/vstgui/CFrame.h"

namespace VSTGUI {

IPlatformFrame* CreateX11PlatformFrame(CFrame* frame, const CRect& size, void* parentWindow, PlatformType type,
                                       IPlatformFrameConfig* config)
{
    (void)frame; (void)size; (void)parentWindow; (void)type; (void)config;
    return nullptr;
}

bool GetPlatformMonitorSize(void* nativeWindow, int32_t& width, int32_t& height)
{
    (void)nativeWindow; (void)width; (void)height;
    return false;
}

} // namespace VSTGUI
