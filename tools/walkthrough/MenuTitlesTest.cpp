// The titles of the editor's own menus, opened through the X server in each host: the Products
// page's dropdowns are titled by the names the resource strings give them, not by a node path.
#include "engine/MidiSynthEngine.h"
#include "gui/controls/Dropdown.h"
#include "presettree/ParameterMetadata.h"
#include "tools/walkthrough/WalkthroughFixture.h"

using namespace walkthrough;

namespace
{
class MenuTitles : public CWalkthroughTest
{
protected:
    // The shown dropdown of that parameter, opened as a person opens it and dismissed by a press
    // beside it: its menu's title line reads the name the resource strings give under that key.
    void ExpectTitledByItsName(const char* id, const std::string& key)
    {
        SCOPED_TRACE(id);
        CDropdown* menu = nullptr;
        ASSERT_TRUE(Until([&] {
            auto found = Shown([&](CView* v) { return ParameterIdOf(v) == id && dynamic_cast<CDropdown*>(v); });
            menu = found.empty() ? nullptr : dynamic_cast<CDropdown*>(found.front());
            return menu != nullptr;
        })) << "the dropdown does not show";
        const SResourceString* named = Synth()->GetEngine()->FindResourceString(key.c_str());
        ASSERT_TRUE(named && named->GetName() && named->GetName()[0]) << key;
        ASSERT_TRUE(ClickAndAnswerMenu(menu, PressOutside)) << "no menu came";
        // The menu that showed: its title line, then the entries.
        ASSERT_GT(menu->GetNbEntries(), 1);
        VSTGUI::CDropdownMenuItem* title = menu->GetEntry(0);
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->isTitle());
        EXPECT_EQ(title->getTitle(), named->GetName());
        EXPECT_EQ(title->getTitle().find(':'), std::string::npos);
    }
    // The resource key of the shown dropdown of that parameter.
    std::string KeyOf(const char* id)
    {
        std::string key;
        Until([&] {
            auto found = Shown([&](CView* v) { return ParameterIdOf(v) == id && dynamic_cast<CDropdown*>(v); });
            char text[128] = {};
            if (!found.empty() && dynamic_cast<CDropdown*>(found.front())->GetResourceKey(text, 127))
                key = text;
            return !key.empty();
        });
        return key;
    }
};
}  // namespace

TEST_P(MenuTitles, TheProductsPagesMenusAreTitledByTheirNames)
{
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        Click(Tab("Products"));
        // Every one in one skin, the list's in the other.
        const bool every = std::string(skin) == "VL3 Default";
        for (const char* id : {"PFLT", "PTAF", "PPLT", "PTYP", "PGRP"})
        {
            if (!every && std::string(id) != "PFLT")
                continue;
            ExpectTitledByItsName(id, std::string("Main Dialog.") + id);
        }
    }
}

// The menus of global settings (the header's skin menu, the Settings page's tuning) and of a
// sound's module (the first oscillator's shape) are titled as their hints are, by the names the
// resource strings give them ("Skin", "Tuning", "Shape"), not by a node path ("Global:Skin",
// "Layer:Modules:Osc 1:Shape").
TEST_P(MenuTitles, TheSettingsAndModuleMenusAreTitledByTheirNames)
{
    struct SCase
    {
        const char* id;
        const char* tab;  // the page it is on, if not the one an editor opens on
    };
    const SCase cases[] = {{"SKIN", nullptr}, {"g1", nullptr}, {"GSCL", "Settings"}};
    for (const char* skin : kInstalledSkins)
    {
        SCOPED_TRACE(skin);
        host.reset();
        ASSERT_TRUE(OpenEditor(skin));
        for (const SCase& c : cases)
        {
            if (c.tab)
                Click(Tab(c.tab));
            ExpectTitledByItsName(c.id, KeyOf(c.id));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, MenuTitles, kAllHosts, HostParamName);
