// The window's size before it opens, for a host that lays out its own window around the editor.
#include <algorithm>

#include "gui/root/Velmora3Editor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/Parameter.h"

bool CVelmora3Editor::GetClosedWindowSize(void* parent, int& width, int& height) const
{
    std::string skinName;
    if (ClosedWindowSize(parent, true, width, height, skinName))
        return true;
    width = height = 0;
    return false;
}
