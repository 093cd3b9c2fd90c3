// What the plug-in adapters ask of the editor root while its window is closed: the size the next
// open will give, so that a host can make room before it hands over its window.
#include "gui/root/Velmora3Editor.h"

#include <algorithm>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

bool CVelmora3Editor::MeasureEditorBeforeOpen(void* parent, bool storedWidth, int& width, int& height,
                                              std::string& skinName)
{
    width = height = 100;
    skinName.clear();
    int monitorWidth = 1920, monitorHeight = 1080;
    ReadMonitorSize(parent, monitorWidth, monitorHeight);
    if (monitorWidth <= 0 || monitorHeight <= 0)
    {
        monitorWidth = 1920;
        monitorHeight = 1080;
    }

    // The same choice the open makes: the engine's skin (an index + 1), else the preset's own.
    CSkinList* list = CSkinList::GetInstance();
    const int setting = EngineSetting(kSettingSkin);
    CChunkInstance* global = GlobalParameters();
    if (CParameter* p = global ? global->GetParameter(kSettingSkin) : nullptr)
        p->SetIntValue(setting);
    int index = setting - 1;
    if (setting == 0)
    {
        CParameter* own = m_node ? m_node->FindParameter("SSEL") : nullptr;
        index = own ? int(own->GetScaledValue() + 0.5f) : 0;
    }
    char name[64] = {};
    if (CSkin* s = list ? list->GetSkin(index) : nullptr)
        StrCopy(name, s->GetDisplayName(), 63);
    skinName = name;
    CSkin* skin = list ? list->FindSkin(name, monitorHeight, monitorWidth, 0) : nullptr;
    int skinWidth = 0, skinHeight = 0;
    if (skin)
        skin->GetWindowSize(&skinWidth, &skinHeight);
    // A skin without a main window has nothing to open: the same as no skin.
    if (skinWidth <= 0 || skinHeight <= 0)
        return false;
    width = skinWidth;
    height = skinHeight;
    if (storedWidth)
    {
        CParameter* widthParameter = global ? global->GetParameter(kSettingSkinWidth) : nullptr;
        const int stored = widthParameter ? widthParameter->GetIntValue() : 0;
        width = std::max(skinWidth, std::min(monitorWidth, stored));
    }
    return true;
}
