// The window's size before it opens, for a host that lays out its own window around the editor.
#include <algorithm>

#include "gui/root/Velmora3Editor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/Parameter.h"

bool CVelmora3Editor::GetClosedWindowSize(void* parent, int& width, int& height) const
{
    width = height = 0;
    int monitorWidth = 0, monitorHeight = 0;
    ReadMonitorSize(parent, monitorWidth, monitorHeight);
    CSkinList* list = CSkinList::GetInstance();
    if (!list)
        return false;
    // The same choice as the opening: the engine's skin (an index + 1), else the one stored with the preset.
    const int setting = EngineSetting(kSettingSkin);
    int index = setting - 1;
    if (setting == 0)
    {
        CParameter* own = m_node ? m_node->FindParameter("SSEL") : nullptr;
        index = own ? int(own->GetScaledValue() + 0.5f) : 0;
    }
    const CSkin* chosen = list->GetSkin(index);
    CSkin* skin = list->FindSkin(chosen ? chosen->GetDisplayName() : "", monitorHeight, monitorWidth, 0);
    int skinWidth = 0, skinHeight = 0;
    if (skin)
        skin->GetWindowSize(&skinWidth, &skinHeight);
    if (skinWidth <= 0 || skinHeight <= 0)
        return false;
    CChunkInstance* global = GlobalParameters();
    CParameter* stored = global ? global->GetParameter(kSettingSkinWidth) : nullptr;
    width = std::max(skinWidth, std::min(stored ? stored->GetIntValue() : 0, monitorWidth));
    height = skinHeight;
    return true;
}
