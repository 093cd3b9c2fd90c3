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

CSkin* CVelmora3Editor::ChooseWindowSkin(int monitorWidth, int monitorHeight, std::string& skinName) const
{
    skinName.clear();
    CSkinList* list = CSkinList::GetInstance();
    if (!list)
        return nullptr;
    // The engine's skin (an index + 1), else the one stored with the preset.
    const int setting = EngineSetting(kSettingSkin);
    int index = setting - 1;
    if (setting == 0)
    {
        CParameter* own = m_node ? m_node->FindParameter("SSEL") : nullptr;
        index = own ? int(own->GetScaledValue() + 0.5f) : 0;
    }
    char name[64] = {};
    if (CSkin* s = list->GetSkin(index))
        StrCopy(name, s->GetDisplayName(), 63);
    skinName = name;
    return list->FindSkin(name, monitorHeight, monitorWidth, 0);
}

int CVelmora3Editor::StoredWindowWidth(int skinWidth, int monitorWidth) const
{
    CChunkInstance* global = GlobalParameters();
    CParameter* stored = global ? global->GetParameter(kSettingSkinWidth) : nullptr;
    return std::max(skinWidth, std::min(monitorWidth, stored ? stored->GetIntValue() : 0));
}

bool CVelmora3Editor::ClosedWindowSize(void* parent, bool storedWidth, int& width, int& height,
                                       std::string& skinName) const
{
    width = height = 100;
    int monitorWidth = 0, monitorHeight = 0;
    ReadMonitorSize(parent, monitorWidth, monitorHeight);
    CSkin* skin = ChooseWindowSkin(monitorWidth, monitorHeight, skinName);
    int skinWidth = 0, skinHeight = 0;
    if (skin)
        skin->GetWindowSize(&skinWidth, &skinHeight);
    // A skin without a main window has nothing to open: the same as no skin.
    if (skinWidth <= 0 || skinHeight <= 0)
        return false;
    width = storedWidth ? StoredWindowWidth(skinWidth, monitorWidth) : skinWidth;
    height = skinHeight;
    return true;
}

bool CVelmora3Editor::MeasureEditorBeforeOpen(void* parent, bool storedWidth, int& width, int& height,
                                              std::string& skinName)
{
    // The Global node shows the engine's skin, as the opening sets it.
    CChunkInstance* global = GlobalParameters();
    if (CParameter* p = global ? global->GetParameter(kSettingSkin) : nullptr)
        p->SetIntValue(EngineSetting(kSettingSkin));
    return ClosedWindowSize(parent, storedWidth, width, height, skinName);
}
