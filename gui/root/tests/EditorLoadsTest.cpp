// The editor's loads of preset files and of presets onto layers, measured in the tree afterwards:
// the preset list menu's layer and drum-kit part entries (a file and a bank preset), a layer the
// menu named that a program change has taken away, the preset dropdown's "Load preset from disk"
// and a dropped file, the file dialog and its outside-synth patches, and the browser list and
// dropdown following the loaded preset in the next idle pass.
#include "gui/root/tests/CommandsTestSupport.h"

#include <thread>

#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "foundation/Hash.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/browser/PresetListbox.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/tests/FrameworkTestSupport.h"
#include "gui/root/EditorCommandIds.h"
#include "platform/vstgui/CView.h"
#include "presettree/ChunkTypes.h"
#include "presettree/LayerChunkInstance.h"
#include "testsupport/TestFolders.h"
#include "waves/WaveTableManager.h"

using namespace roottest;

namespace
{
const char kList[] = R"( backStyle="Panel" itemStyle="Off" selectedItemStyle="On" scrollBarStyle="Off")";

// The id of the first choosable row whose dropdown entry carries the tag (or, with a text, is that text).
int32_t FindRow(const std::vector<CNativeMenu::Row>& rows, IDropdownMenu* root, int tag, const char* text)
{
    for (const CNativeMenu::Row& row : rows)
    {
        if (row.hasSubmenu)
        {
            if (const int32_t id = FindRow(row.submenu, root, tag, text); id >= 0)
                return id;
            continue;
        }
        if (row.id < 0 || row.separator || row.title)
            continue;
        if (text)
        {
            if (row.text == text)
                return row.id;
            continue;
        }
        IDropdownMenu* menu = nullptr;
        int32_t index = 0;
        if (root && CNativeMenu::findMenuForId(root, row.id, menu, index) && menu->getEntry(index) &&
            menu->getEntry(index)->getTag() == tag)
            return row.id;
    }
    return -1;
}

class EditorLoadsTest : public CommandsEditorTest
{
protected:
    void SetUp() override
    {
        CommandsEditorTest::SetUp();
        folder = testsupport::FreshTestFolder("editor-loads");
        // One layer "Lead Voice", then two layers "Pad A" and "Pad B": the files the tests load.
        lead = SavePreset("Lead", {"Lead Voice"});
        base = SavePreset("Base", {"Pad A", "Pad B"});
        GetPresetManager()->AddSearchPath(folder.string().c_str(), true, false, true);
    }
    fs::path SavePreset(const char* name, const std::vector<const char*>& layers)
    {
        CMasterChunkInstance* root = synth->GetRoot();
        synth->LockPresetTree();
        while (root->GetLayerCount() < int(layers.size()))
            root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
        while (root->GetLayerCount() > int(layers.size()))
            root->GetLayers()->RemoveItemAt(root->GetLayerCount() - 1, true, true);
        for (size_t i = 0; i < layers.size(); ++i)
            root->GetLayerNode(int(i))->GetNameParameter()->SetValueFromText(layers[i], false);
        synth->SyncLayersWithTree();
        synth->UnlockPresetTree();
        const fs::path file = folder / (std::string(name) + ".vlpr");
        EXPECT_TRUE(synth->SavePresetFile(file.string().c_str()));
        return file;
    }
    std::string Id(int index) const
    {
        CMasterChunkInstance* root = synth->GetRoot();
        CChunkInstance* main = root->FindChildOfType(CT_MAIN_DIALOG);
        return KeyPath(main, root) + "." + main->GetParameter(index)->GetId();
    }
    void OpenBrowser()
    {
        std::string e;
        e += "<CPresetListbox controlId=\"" + Id(0) + "\" left=\"0\" top=\"0\" right=\"150\" bottom=\"100\"" + kList + "/>";
        e += "<CPresetBrowserDropdown controlId=\"" + Id(1) + "\" left=\"160\" top=\"0\" right=\"310\" bottom=\"16\""
             " textStyle=\"Off\"/>";
        InstallSkin(std::string(R"(<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back">)") +
                    e + "</CFrame></CDialog>");
        ASSERT_TRUE(Open());
        editor->EnsureBrowserHost();
        ASSERT_NE(List(), nullptr);
        ASSERT_NE(Dropdown(), nullptr);
        List()->RemoveAllItems();
        for (const fs::path& file : {base, lead})
            if (const SPresetInfo* record = Listed(file))
                List()->AddItem(record->name, intptr_t(record->key));
        ASSERT_EQ(List()->GetItemCount(), 2);
    }
    CListbox* List() const { return dynamic_cast<CListbox*>(editor->MainDialogControlAt(0)); }
    CPresetBrowserDropdown* Dropdown() const
    {
        return dynamic_cast<CPresetBrowserDropdown*>(editor->MainDialogControlAt(1));
    }
    // The list item of the file's record, -1 for none.
    int ItemOf(const fs::path& file) const
    {
        const SPresetInfo* record = Listed(file);
        for (int i = 0; record && i < List()->GetItemCount(); ++i)
            if (uint64_t(List()->GetItemData(i)) == record->key)
                return i;
        return -1;
    }
    int64_t SelectedKey() const
    {
        const int selected = List()->GetSelectedIndex();
        return selected < 0 ? -1 : int64_t(List()->GetItemData(selected));
    }
    // The base preset loaded from the list, as the user's current sound.
    void LoadBase()
    {
        editor->LoadPresetAtIndex(ItemOf(base));
        ASSERT_EQ(synth->GetRoot()->GetLayerCount(), 2);
        ASSERT_STREQ(synth->GetPreset()->GetPresetName(), "Base");
        EXPECT_EQ(framework_test::CompareEditorTree(synth->GetRoot(), editor.get()), "");
    }
    // Opens the preset list's menu over the item, chooses the entry of the tag; during = what
    // happens while the menu is open.
    void ChooseFromListMenu(int item, int tag, const std::function<void()>& during = {})
    {
        CPoint where = List()->GetItemRect(item).getCenter();
        List()->localToFrame(where);
        editor->GetFrame()->onMouseMoved(where, CButtonState(0));
        bool found = false;
        PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
            const int32_t id = FindRow(menu.rows, dynamic_cast<IDropdownMenu*>(editor->GetSharedMenu()), tag, nullptr);
            found = id >= 0;
            if (during)
                during();
            return id;
        };
        EXPECT_TRUE(editor->ShowBrowserListContextMenu(where, List()));
        PlatformHooks::menuHandler() = nullptr;
        EXPECT_TRUE(found) << tag;
    }
    std::vector<std::string> LayerNames() const
    {
        std::vector<std::string> out;
        CMasterChunkInstance* root = synth->GetRoot();
        for (int i = 0; i < root->GetLayerCount(); ++i)
            out.push_back(root->GetLayerNode(i)->GetName(true));
        return out;
    }
    int SequencerMode(int layer) const
    {
        CLayerChunkInstance* node = synth->GetRoot()->GetLayerNode(layer);
        CChunkInstance* sequencer = node ? node->GetSequencer() : nullptr;
        CParameter* mode = sequencer ? sequencer->FindParameter("md") : nullptr;
        return mode ? mode->GetIntValue() : -1;
    }

    fs::path folder, lead, base;
};

TEST_F(EditorLoadsTest, APresetFileLoadsOntoALayerOrPartAndThePresetKeepsItsName)
{
    OpenBrowser();
    struct SCase
    {
        const char* name;
        int tag;
        std::vector<std::string> layers;
        int target;
        bool drumPart;
    };
    const SCase cases[] = {
        {"layer 2", EditorCommand::kLoadOnLayer + 1, {"Pad A", "Lead Voice"}, 1, false},
        {"new layer", EditorCommand::kLoadOnNewLayer, {"Pad A", "Pad B", "Lead Voice"}, 2, false},
        {"part 1", EditorCommand::kLoadOnPart, {"Lead Voice", "Pad B"}, 0, true},
        {"new part", EditorCommand::kLoadOnNewPart, {"Pad A", "Pad B", "Lead Voice"}, 2, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoadBase();
        const int modeBefore = SequencerMode(c.target < 2 ? c.target : 0);
        ChooseFromListMenu(ItemOf(lead), c.tag);
        EXPECT_EQ(editor->GetLastLoadResult(), 0);
        EXPECT_EQ(LayerNames(), c.layers);
        // The editors follow the layers and routings the load replaced or added by the next pass.
        editor->Idle();
        EXPECT_EQ(framework_test::CompareEditorTree(synth->GetRoot(), editor.get()), "");
        // A drum-kit part plays its sequencer as a drum part; a plain layer keeps its mode.
        if (c.drumPart)
        {
            EXPECT_EQ(SequencerMode(c.target), 3);
        }
        else if (c.target < 2)
        {
            EXPECT_EQ(SequencerMode(c.target), modeBefore);
        }
        // One layer of another file neither renames the sound nor makes that file the current preset.
        EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "Base");
        EXPECT_EQ(fs::path(editor->GetCurrentPresetPath()), base);
        EXPECT_EQ(fs::path(editor->GetLastPresetPath()), lead);
        EXPECT_STREQ(editor->GetLastPresetName(), "Lead");
    }
}

TEST_F(EditorLoadsTest, ABankPresetLoadsOntoALayerAndLeavesTheLastPresetPath)
{
    // A one-layer preset of the installed factory bank, loaded whole once to learn its layer.
    const SPresetInfo* inBank = nullptr;
    for (SPresetInfo* p : GetPresetManager()->GetPresetList(0))
        if (p->bankFile[0] && std::strcmp(p->name, "Soft Sine Lead") == 0)
            inBank = p;
    ASSERT_NE(inBank, nullptr);
    OpenBrowser();
    ASSERT_TRUE(editor->LoadPresetFromBank(inBank->bankFile, inBank->name));
    ASSERT_EQ(synth->GetRoot()->GetLayerCount(), 1);
    std::string layer = LayerNames()[0];
    // A layer named only by its place takes the loaded preset's name.
    if (layer.rfind("Layer", 0) == 0)
        layer = std::string(inBank->name).substr(0, 19);
    List()->AddItem(inBank->name, intptr_t(inBank->key));
    LoadBase();
    const std::string pathBefore = editor->GetLastPresetPath();
    ASSERT_FALSE(pathBefore.empty());
    ChooseFromListMenu(2, EditorCommand::kLoadOnLayer + 1);
    EXPECT_EQ(editor->GetLastLoadResult(), 0);
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Pad A", layer}));
    EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "Base");
    EXPECT_EQ(editor->GetLastPresetPath(), pathBefore);
    EXPECT_STREQ(editor->GetLastPresetName(), "Soft Sine Lead");
}

TEST_F(EditorLoadsTest, ALayerTheMenuNamedThatAProgramChangeRemovedLoadsNothing)
{
    OpenBrowser();
    LoadBase();
    // The menu lists the two layers of Base; while it is open a program change brings in the
    // one-layer Lead.
    ChooseFromListMenu(ItemOf(lead), EditorCommand::kLoadOnLayer + 1, [&] {
        // The loader takes the instance's lock and then the wave library's itself.
        ASSERT_EQ(synth->LoadPresetFile(lead.string().c_str(), -1, nullptr, 4, false), 0);
    });
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Lead Voice"}));
    // The last layer index that still names a layer loads onto it.
    ChooseFromListMenu(ItemOf(base), EditorCommand::kLoadOnLayer);
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Pad A", "Pad B"}));
}

TEST_F(EditorLoadsTest, TheDropdownsDiskEntryAndADroppedFileLoadThatFileWhateverTheListSelected)
{
    OpenBrowser();
    LoadBase();
    List()->SetSelectedItem(ItemOf(base));
    // "Load preset from disk" asks for the file.
    AnswerDialogsWith(lead.string());
    PlatformHooks::menuHandler() = [](const CNativeMenu& menu) {
        return FindRow(menu.rows, nullptr, 0, "Load preset from disk");
    };
    CPoint at = Dropdown()->getViewSize().getCenter();
    Dropdown()->onMouseDown(at, CButtonState(kLButton));
    PlatformHooks::menuHandler() = nullptr;
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Lead Voice"}));
    EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "Lead");
    // The loaded file is the current preset: a save goes to it, not to the selected Base.
    EXPECT_EQ(fs::path(editor->GetCurrentPresetPath()), lead);

    // A dropped preset file loads; a dropped sound file is not taken.
    CDropSource wave(std::vector<std::string> {(folder / "Kick.wav").string()});
    Dropdown()->onDragEnter(&wave, at);
    EXPECT_FALSE(Dropdown()->onDrop(&wave, at));
    CDropSource preset(std::vector<std::string> {base.string()});
    Dropdown()->onDragEnter(&preset, at);
    EXPECT_TRUE(Dropdown()->onDrop(&preset, at));
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Pad A", "Pad B"}));
    EXPECT_EQ(fs::path(editor->GetCurrentPresetPath()), base);
}

TEST_F(EditorLoadsTest, TheFileDialogAndPathsOfOtherKinds)
{
    OpenBrowser();
    LoadBase();
    std::vector<size_t> filterCounts;
    CNewFileSelector::setHandler([&](const CNewFileSelector& selector, std::vector<std::string>&) {
        filterCounts.push_back(selector.getFileExtensions().size());
        return false;
    });
    // Cancelled: nothing loads. A staff account is offered the outside synth's patches too.
    EXPECT_EQ(editor->LoadPresetFromPath(nullptr), 0);
    GetUserManager()->SetEmailAddress("sound.designer@corvaneaudio.com");
    EXPECT_EQ(editor->LoadPresetFromPath(nullptr), 0);
    EXPECT_EQ(filterCounts, (std::vector<size_t> {1, 2}));
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Pad A", "Pad B"}));

    // An outside-synth patch is imported for a staff account only; a path of no preset kind loads nothing.
    const std::string patch = (folder / "Missing.opxpreset").string();
    EXPECT_EQ(editor->LoadPresetFromPath(patch.c_str()), -1);
    GetUserManager()->SetEmailAddress("someone@example.org");
    EXPECT_EQ(editor->LoadPresetFromPath(patch.c_str()), 0);
    EXPECT_EQ(editor->LoadPresetFromPath((folder / "Kick.wav").string().c_str()), 0);
    EXPECT_EQ(LayerNames(), (std::vector<std::string> {"Pad A", "Pad B"}));

    // A missing preset file gives the loader's code and leaves the sound.
    EXPECT_EQ(editor->LoadPresetFromPath((folder / "Gone.vlpr").string().c_str()), -11);
    EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "Base");
    EXPECT_EQ(fs::path(editor->GetCurrentPresetPath()), base);
}

TEST_F(EditorLoadsTest, TheNextIdlePassSelectsTheLoadedPresetInTheListAndTheDropdown)
{
    OpenBrowser();
    const SPresetInfo* baseRecord = Listed(base);
    const SPresetInfo* leadRecord = Listed(lead);
    ASSERT_NE(baseRecord, nullptr);
    ASSERT_NE(leadRecord, nullptr);
    struct SCase
    {
        const char* name;
        std::function<void()> load;
        const SPresetInfo* shown;
    };
    // Lead as a host project holds it.
    ASSERT_EQ(synth->LoadPresetFile(lead.string().c_str(), -1, nullptr, 0, false), 0);
    void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(synth->GetStateChunk(&data, &size));
    const std::vector<char> project(static_cast<char*>(data), static_cast<char*>(data) + size);
    const SCase cases[] = {
        {"list item", [&] { editor->LoadPresetAtIndex(ItemOf(base)); }, baseRecord},
        {"host project", [&] { editor->LoadPresetFromData(project.data(), int(project.size()), "Lead"); },
         leadRecord},
        {"list item again", [&] { editor->LoadPresetAtIndex(ItemOf(base)); }, baseRecord},
        {"file from disk", [&] { editor->LoadPresetFromPath(lead.string().c_str()); }, leadRecord},
        {"init", [&] { editor->InitPreset(); }, nullptr},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Another item is selected before the load.
        List()->SetSelectedItem(c.shown == baseRecord ? ItemOf(lead) : ItemOf(base));
        c.load();
        editor->Idle();
        EXPECT_EQ(SelectedKey(), c.shown ? int64_t(c.shown->key) : -1);
        EXPECT_EQ(Dropdown()->GetCurrentPreset(), c.shown);
    }
}
// A program change loads on the host's thread; the pass that follows it names the preset, and
// the tree's change notice comes only after that pass (it came while the pass waited for the
// tree). The views the next pass rebuilds still name what plays.
TEST_F(EditorLoadsTest, TheHeaderRebuiltAfterTheLoadWasFollowedStillNamesThePreset)
{
    OpenBrowser();
    const SPresetInfo* leadRecord = Listed(lead);
    ASSERT_NE(leadRecord, nullptr);
    std::thread program([&] { EXPECT_EQ(synth->LoadPresetFile(lead.string().c_str(), 0, nullptr, 4, false), 0); });
    program.join();
    editor->Idle();
    ASSERT_STREQ(Dropdown()->GetLabel(), "Lead");
    ASSERT_FALSE(editor->IsPresetLoadPending());

    std::thread change([&] {
        CMasterChunkInstance* root = synth->GetRoot();
        synth->LockPresetTree();
        root->GetLayers()->AddNewItem(CT_LAYER, -1, true, true);
        synth->SyncLayersWithTree();
        synth->UnlockPresetTree();
    });
    change.join();
    ASSERT_TRUE(editor->HasPendingStructureChange());
    editor->Idle();
    ASSERT_NE(Dropdown(), nullptr);
    EXPECT_STREQ(Dropdown()->GetLabel(), "Lead");
    EXPECT_EQ(Dropdown()->GetCurrentPreset(), leadRecord);
    EXPECT_EQ(SelectedKey(), int64_t(leadRecord->key));
}
}  // namespace
