// The editor's menus walked entry by entry through the toolkit's menu hook, each choice reaching
// its command row and no other; the commands whose ids the menus share; the host-parameter ids;
// Normalize volume; the help and news addresses.
#include "gui/root/tests/CommandsTestSupport.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Hash.h"
#include "foundation/Platform.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/root/EditorCommandIds.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "platform/vstgui/IPlatformDropdown.h"
#include "presettree/ChunkTypes.h"
#include "presettree/HostParameters.h"

using namespace roottest;

namespace
{
// Begins with a space because it is appended straight after the closing quote of the bottom
// attribute in each listbox tag.
const char kListStyles[] = R"( backStyle="Panel" itemStyle="Off" selectedItemStyle="On" scrollBarStyle="Off")";

// One choosable row, seen from both sides: nativeId is what a menu hook returns to choose it, tag
// is the command id the editor then dispatches.
struct SEntry
{
    int nativeId;
    int tag;
    std::string text;
};

// Every choosable entry of a native menu, with the tag the dropdown gives it.
void CollectEntries(const std::vector<CNativeMenu::Row>& rows, IDropdownMenu* root, std::vector<SEntry>& out)
{
    for (const CNativeMenu::Row& row : rows)
    {
        if (row.hasSubmenu)
        {
            // The same root goes down with the submenu rows, because each id is looked up from the
            // top of the dropdown tree, whatever its depth.
            CollectEntries(row.submenu, root, out);
            continue;
        }
        if (row.id < 0 || row.separator || row.disabled || row.title)
            continue;
        IDropdownMenu* menu = nullptr;
        int32_t index = 0;
        // A row that maps back to no dropdown entry has no tag to compare, so it is left out.
        if (CNativeMenu::findMenuForId(root, row.id, menu, index) && menu->getEntry(index))
            out.push_back({row.id, menu->getEntry(index)->getTag(), row.text});
    }
}

class CommandsMenusTest : public CommandsEditorTest
{
protected:
    CChunkInstance* MainNode() const { return synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG); }
    // Builds the id a skin names a parameter by: the node's key path, a dot and the parameter's
    // own id. For a node with an empty path, the parameter id stands alone. A null node or a
    // missing parameter gives an empty string.
    std::string IdOf(CChunkInstance* node, int index) const
    {
        CParameter* p = node ? node->GetParameter(index) : nullptr;
        if (!p)
            return {};
        const std::string path = KeyPath(node, synth->GetRoot());
        return path.empty() ? std::string(p->GetId()) : path + "." + p->GetId();
    }
    // Needs a parameter that is not null and has an owner; neither is checked here.
    std::string IdOf(CParameter* p) const { return IdOf(p->GetOwner(), p->GetIndex()); }
    // The knob ($K), the Master volume, an XY pad, the preset list, the category and bank lists.
    void OpenWithLists()
    {
        knob = FirstModulateable(synth->GetRoot()->GetLayer(0));
        ASSERT_NE(knob, nullptr);
        // Cleared first because the search below stops as soon as second is set. It starts one
        // past the knob's index, so the two axes of the pad are always different parameters.
        second = nullptr;
        CChunkInstance* owner = knob->GetOwner();
        for (int i = knob->GetIndex() + 1; i < owner->GetParameterCount() && !second; ++i)
            if (CParameter* p = owner->GetParameter(i); p && p->GetType() == PT_MODULATEABLE)
                second = p;
        ASSERT_NE(second, nullptr);
        CChunkInstance* main = MainNode();
        std::string e;
        // The tests click fixed points, so these rectangles must keep them covered: (25,25) is the
        // knob, (65,25) the volume, (140,60) the pad, (50,150) the category list and (150,150) the
        // bank list. (300,150) must stay clear of every control.
        e += "<CMultiKnob controlId=\"" + IdOf(knob) + "\" left=\"10\" top=\"10\" right=\"40\" bottom=\"40\" "
             "backgroundImageId=\"Knob\"/>";
        e += "<CMultiKnob controlId=\"" + IdOf(synth->GetRoot(), 13) +
             "\" left=\"50\" top=\"10\" right=\"80\" bottom=\"40\" backgroundImageId=\"Knob\"/>";
        e += "<CXYView xAxisParameter=\"" + IdOf(knob) + "\" yAxisParameter=\"" + IdOf(second) +
             "\" left=\"90\" top=\"10\" right=\"190\" bottom=\"110\" backColor=\"Panel\"/>";
        e += "<CListbox controlId=\"" + IdOf(main, 0) + "\" left=\"200\" top=\"10\" right=\"310\" bottom=\"110\"" +
             kListStyles + "/>";
        e += "<CListbox controlId=\"" + IdOf(main, 11) + "\" left=\"10\" top=\"120\" right=\"100\" bottom=\"190\"" +
             kListStyles + "/>";
        e += "<CListbox controlId=\"" + IdOf(main, 14) + "\" left=\"110\" top=\"120\" right=\"200\" bottom=\"190\"" +
             kListStyles + "/>";
        InstallSkin(std::string(R"(<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back">)") +
                    e + "</CFrame></CDialog>");
        // ASSERT macros need a function that returns void, so this helper hands its results back
        // through knob, second and the editor. A failure here leaves the helper, not the test that
        // called it.
        ASSERT_TRUE(Open());
        // The menu walks look only at which command was reached. Tests that check a command's
        // effect turn this off again after opening.
        editor->recordCommands = true;
    }
    CBaseControl* ControlAt(const CPoint& p) const
    {
        // Gives null both where there is no view and where the view is not a parameter control.
        return dynamic_cast<CBaseControl*>(editor->GetFrame()->getViewAt(p, true));
    }
    // Walks a menu: opens it once to read its entries, then once per entry to choose it. Each
    // choice must reach exactly one command row, the one that holds its tag, of that handler.
    std::vector<SEntry> Walk(const std::function<void()>& open, int handler)
    {
        std::vector<SEntry> entries;
        // The first pass only reads. Returning -1 chooses nothing, so no command may have been
        // recorded when the menu closes.
        PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
            auto* root = dynamic_cast<IDropdownMenu*>(editor->GetSharedMenu());
            if (root)
                CollectEntries(menu.rows, root, entries);
            return -1;
        };
        open();
        EXPECT_TRUE(editor->commands.empty());
        // The ids read in the first pass are used again for each reopening, so the menu must
        // number its rows the same way every time it is built from the same state.
        for (const SEntry& entry : entries)
        {
            editor->commands.clear();
            PlatformHooks::menuHandler() = [&](const CNativeMenu&) { return entry.nativeId; };
            open();
            // The row is looked up by tag and handler together, so a tag that belongs only to the
            // other handler's rows fails here.
            const CVelmora3Editor::SCommandRow* row = CVelmora3Editor::FindCommandRow(entry.tag, handler);
            EXPECT_NE(row, nullptr) << entry.text << " " << entry.tag;
            EXPECT_EQ(editor->commands.size(), 1u) << entry.text;
            // EXPECT does not stop the test, so this keeps a missing row or an empty command list
            // from being read below.
            if (!row || editor->commands.size() != 1)
                continue;
            EXPECT_EQ(editor->commands[0].id, entry.tag) << entry.text;
            // A row covers a range of ids. Comparing both ends shows that the command went through
            // the very row found for the tag, not another one that also accepts it.
            EXPECT_EQ(editor->commands[0].first, row->first) << entry.text;
            EXPECT_EQ(editor->commands[0].last, row->last) << entry.text;
        }
        // The hook holds references to locals of this walk, so it has to go before they do. The
        // recorded commands are cleared as well, because the next walk expects to start with none.
        PlatformHooks::menuHandler() = nullptr;
        editor->commands.clear();
        return entries;
    }
    // Compares the whole text, so a trailing space in an entry counts.
    static bool Has(const std::vector<SEntry>& entries, const std::string& text)
    {
        for (const SEntry& e : entries)
            if (e.text == text)
                return true;
        return false;
    }
    static bool HasTag(const std::vector<SEntry>& entries, int tag)
    {
        for (const SEntry& e : entries)
            if (e.tag == tag)
                return true;
        return false;
    }
    // A preset file of the current sound, known to the preset manager; its record.
    const SPresetInfo* AddPresetFile(const char* name)
    {
        // Each name gets its own folder, so presets added one after another do not disturb each
        // other's files.
        const fs::path folder = testsupport::FreshTestFolder(std::string("presets-") + name);
        const fs::path file = folder / (std::string(name) + ".vlpr");
        EXPECT_TRUE(synth->SavePresetFile(file.string().c_str()));
        // The file is saved before its folder is added, so it is already there when the manager
        // takes the folder up. The lookup then hashes the same path string, ignoring case. The
        // result may be null, and callers check it.
        GetPresetManager()->AddSearchPath(folder.string().c_str(), true, false, true);
        return GetPresetManager()->FindPresetByKey(HashPathNoCase64(file.string().c_str()), 0);
    }
    // Fills host slots 0 to count - 1 with modulateable parameters of the first layer, depth
    // first, a node's own parameters before its children. The knob and the second parameter are
    // passed over so that tests can still assign them.
    void AssignHostParameters(int count)
    {
        CHostParametersChunkInstance* host = synth->GetRoot()->GetHostParameters();
        ASSERT_NE(host, nullptr);
        int slot = 0;
        // A std::function rather than auto, because the visitor calls itself by name.
        std::function<void(CChunkInstance*)> visit = [&](CChunkInstance* node) {
            for (int k = 0; node && k < node->GetParameterCount() && slot < count; ++k)
                if (CParameter* p = node->GetParameter(k);
                    p && p->GetType() == PT_MODULATEABLE && p != knob && p != second && host->FindSlot(p) < 0)
                    host->AssignParameter(p, slot++, true);
            for (int i = 0; node && i < node->GetChildCount() && slot < count; ++i)
                visit(node->GetChild(i));
        };
        visit(synth->GetRoot()->GetLayer(0));
        // Holds only if no slot was in use before and the layer has enough parameters to fill them
        // all.
        ASSERT_EQ(host->GetUsedCount(), count);
    }

    CParameter* second = nullptr;
};

TEST_F(CommandsMenusTest, EveryMenuEntryReachesItsOwnCommandAndNoOther)
{
    OpenWithLists();
    const CPoint empty(300, 150);
    const int general = CVelmora3Editor::kGeneralCommands;
    const int control = CVelmora3Editor::kControlCommands;

    // The preset menu of a preset file and of a bank preset.
    const SPresetInfo* file = AddPresetFile("Walk Lead");
    ASSERT_NE(file, nullptr);
    editor->SetCurrentPreset(file);
    std::vector<SEntry> entries = Walk([&] { editor->ShowPresetMenu(empty); }, general);
    EXPECT_TRUE(Has(entries, "Rename Walk Lead"));
    EXPECT_TRUE(Has(entries, "Upload to Public User Library "));
    // Works on a copy, so the manager's record stays a plain file preset for the list menu further
    // down. Only bankFile differs, and that alone must remove rename, delete and upload while
    // leaving the default choice.
    SPresetInfo bankPreset = *file;
    std::strcpy(bankPreset.bankFile, "/nowhere/Bank.vlpb");
    editor->SetCurrentPreset(&bankPreset);
    entries = Walk([&] { editor->ShowPresetMenu(empty); }, general);
    EXPECT_FALSE(HasTag(entries, EditorCommand::kRenamePreset));
    EXPECT_FALSE(HasTag(entries, EditorCommand::kDeletePreset));
    EXPECT_FALSE(HasTag(entries, EditorCommand::kUploadPreset));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kSetDefaultPreset));

    Walk([&] { editor->ShowHelpMenu(empty); }, general);

    // The browser options, for a plain account and a staff account.
    entries = Walk([&] { editor->ShowBrowserOptionsMenu(empty, nullptr); }, general);
    EXPECT_FALSE(HasTag(entries, EditorCommand::kSaveExpansionBank));
    bool anyBank = false;
    // Any id in the block of 128 will do; the test does not depend on which bank is offered.
    for (const SEntry& e : entries)
        anyBank = anyBank || (e.tag >= EditorCommand::kAssignMidiBank && e.tag < EditorCommand::kAssignMidiBank + 128);
    EXPECT_TRUE(anyBank);
    GetUserManager()->SetEmailAddress("sound.designer@corvaneaudio.com");
    entries = Walk([&] { editor->ShowBrowserOptionsMenu(empty, nullptr); }, general);
    EXPECT_TRUE(HasTag(entries, EditorCommand::kSaveExpansionBank));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kFactoryBankVL1 + 1));

    // A knob's menu without and with more than sixteen host parameters; the Master volume's.
    const CPoint knobPoint(25, 25);
    CBaseControl* knobControl = ControlAt(knobPoint);
    ASSERT_NE(knobControl, nullptr);
    auto openKnob = [&] {
        editor->OnContextClick(knobPoint, CButtonState(kRButton));
    };
    // The pointer is moved onto the control before the context click, as it would be in use. The
    // cast is there because the toolkit takes the point by non-const reference.
    editor->GetFrame()->onMouseMoved(const_cast<CPoint&>(knobPoint), CButtonState(0));
    entries = Walk(openKnob, control);
    EXPECT_TRUE(HasTag(entries, EditorCommand::kAddHostParameter));
    EXPECT_TRUE(HasTag(entries, 806));
    AssignHostParameters(20);
    entries = Walk(openKnob, control);
    for (const SEntry& e : entries)
    {
        // With twenty slots filled, the entries in this block must begin at the seventeenth. The
        // base is 6000, so 6016 passes and 6015, for slot 15, would fail.
        if (e.tag >= EditorCommand::kAssignHostParameter)
        {
            EXPECT_GE(e.tag, EditorCommand::kAssignHostParameter + 16) << e.text;
        }
    }
    EXPECT_TRUE(HasTag(entries, EditorCommand::kAssignHostParameter + 16));

    const CPoint volumePoint(65, 25);
    editor->GetFrame()->onMouseMoved(const_cast<CPoint&>(volumePoint), CButtonState(0));
    entries = Walk([&] { editor->OnContextClick(volumePoint, CButtonState(kRButton)); }, control);
    EXPECT_TRUE(HasTag(entries, EditorCommand::kNormalizeVolume));

    // The XY pad's menu learns each axis.
    const CPoint padPoint(140, 60);
    editor->GetFrame()->onMouseMoved(const_cast<CPoint&>(padPoint), CButtonState(0));
    entries = Walk([&] { editor->OnContextClick(padPoint, CButtonState(kRButton)); }, control);
    EXPECT_TRUE(HasTag(entries, EditorCommand::kLearnXPreset));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kLearnYGlobal));

    // The preset list's menu over a preset file, the style list's and the bank list's.
    auto* list = dynamic_cast<CListbox*>(editor->MainDialogControlAt(0));
    ASSERT_NE(list, nullptr);
    list->RemoveAllItems();
    // The item carries the preset's key as its value, which ties the clicked row to the preset
    // file.
    list->AddItem(file->name, intptr_t(file->key));
    CRect item = list->GetItemRect(0);
    CPoint listPoint = item.getCenter();
    // The item rectangle is in the list's own coordinates while the menu call takes a frame point,
    // so the point is converted in place.
    list->localToFrame(listPoint);
    entries = Walk([&] { editor->ShowBrowserListContextMenu(listPoint, list); }, control);
    EXPECT_TRUE(Has(entries, "Load Walk Lead"));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kLoadOnLayer));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kLoadOnNewPart));
    EXPECT_TRUE(HasTag(entries, EditorCommand::kShowPresetOnDisk));

    auto* styles = dynamic_cast<CListbox*>(editor->MainDialogControlAt(11));
    ASSERT_NE(styles, nullptr);
    CPoint stylePoint(50, 150);
    entries = Walk([&] { editor->ShowBrowserListContextMenu(stylePoint, styles); }, control);
    EXPECT_TRUE(HasTag(entries, 915));
    EXPECT_TRUE(HasTag(entries, 916));
    auto* banks = dynamic_cast<CListbox*>(editor->MainDialogControlAt(14));
    ASSERT_NE(banks, nullptr);
    CPoint bankPoint(150, 150);
    entries = Walk([&] { editor->ShowBrowserListContextMenu(bankPoint, banks); }, control);
    EXPECT_TRUE(HasTag(entries, EditorCommand::kClearBrowserFilters));
}

TEST_F(CommandsMenusTest, AHostParameterChosenFromItsSubmenuIsAssignedAndNothingElseRuns)
{
    OpenWithLists();
    AssignHostParameters(20);
    // The command has to run for real here, since the test checks the assignment it makes.
    editor->recordCommands = false;
    const CPoint knobPoint(25, 25);
    editor->GetFrame()->onMouseMoved(const_cast<CPoint&>(knobPoint), CButtonState(0));
    // Host parameter 17 (slot 16) has its entry at 6016; the old 1037 was a load-on-part id.
    PlatformHooks::menuHandler() = [&](const CNativeMenu&) {
        auto* root = dynamic_cast<IDropdownMenu*>(editor->GetSharedMenu());
        int32_t counter = 0;
        // The rows are built again from the shared menu with a counter starting at zero. The id
        // returned fits the open menu only as long as that numbering matches its own.
        CNativeMenu built = CNativeMenu::build(root, counter);
        std::vector<SEntry> entries;
        CollectEntries(built.rows, root, entries);
        for (const SEntry& e : entries)
            if (e.tag == EditorCommand::kAssignHostParameter + 16)
                return e.nativeId;
        return -1;
    };
    // A load command reached by mistake could add a layer, so the count is compared afterwards.
    const int layersBefore = synth->GetLayerCount();
    ASSERT_TRUE(editor->OnContextClick(knobPoint, CButtonState(kRButton)));
    CHostParametersChunkInstance* host = synth->GetRoot()->GetHostParameters();
    // Slot 16 was already taken by one of the twenty parameters, so the knob must replace it
    // there. Slots count from zero, which makes this host parameter 17.
    EXPECT_EQ(host->FindSlot(knob), 16);
    EXPECT_EQ(synth->GetLayerCount(), layersBefore);
    ASSERT_FALSE(editor->commands.empty());
    EXPECT_EQ(editor->commands.back().id, EditorCommand::kAssignHostParameter + 16);
    EXPECT_GE(editor->Count("automation"), 1);
}

TEST_F(CommandsMenusTest, SyncAndPitchIdsActOnlyWithTheirOwnSubmenu)
{
    OpenWithLists();
    editor->recordCommands = false;
    const CPoint knobPoint(25, 25);
    editor->GetFrame()->onMouseMoved(const_cast<CPoint&>(knobPoint), CButtonState(0));
    // Opens the menu without choosing anything, which leaves the knob as the context control for
    // the commands sent below.
    PlatformHooks::menuHandler() = [](const CNativeMenu&) { return -1; };
    editor->OnContextClick(knobPoint, CButtonState(kRButton));
    ASSERT_EQ(editor->GetContextControl() ? editor->GetContextControl()->GetParameter() : nullptr, knob);
    // The knob is neither a pitch nor a synced rate: the shared ids do nothing.
    EXPECT_FALSE(editor->IsPitchMenuShown());
    EXPECT_FALSE(editor->IsSyncMenuShown());
    const int32_t before = knob->GetValue();
    // The ids are sent straight to the handler, past the menu, so only the handler's own check can
    // keep them from changing the knob.
    for (int id : {3000, 3001, 3002, 3064, 3111})
        editor->ExecuteControlCommand(id);
    EXPECT_EQ(knob->GetValue(), before);
}

TEST_F(CommandsMenusTest, NormalizeVolumeDividesByTheMeasuredPeakOrGivesFullVolumeWithout)
{
    OpenWithLists();
    CParameter* volume = synth->GetRoot()->GetParameter(13);
    ASSERT_NE(volume, nullptr);
    struct SCase
    {
        float peak, volume, expected;
    };
    // The expected values follow volume * 0.99 / peak, held to at most 1. So 0.2 at a peak of 0.5
    // gives 0.396, and 0.5 at a peak of 0.1 gives 4.95, which becomes 1. Without a peak the result
    // is full volume, whatever the old setting.
    const SCase cases[] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f}, {0.99f, 0.5f, 0.5f}, {0.5f, 0.2f, 0.396f},
                           {0.1f, 0.5f, 1.0f}};
    for (const SCase& c : cases)
    {
        volume->SetNormalizedValue(c.volume, false);
        // Clears the previous case's peak, so that the cases with a peak of zero really run
        // without a measurement.
        editor->ResetOutputPeak();
        // The peak the idle pass measured, as the meter shows it.
        if (c.peak > 0.0f)
        {
            editor->SetOutputPeakForTests(c.peak);
        }
        editor->NormalizeVolume();
        EXPECT_NEAR(volume->GetNormalizedValue(), c.expected, 0.002f) << c.peak << " " << c.volume;
        // Zero volume with zero peak would be 0 / 0 if it were divided, hence the check for NaN.
        EXPECT_FALSE(std::isnan(volume->GetNormalizedValue()));
        // Normalizing must also clear the peak, which was measured at the old volume. Kept, it
        // would scale the new volume a second time.
        EXPECT_EQ(editor->GetOutputPeak(), 0.0f);
    }
}

TEST_F(CommandsMenusTest, HelpAndNewsAddressesEncodeOnlyTheirValues)
{
    MakeEditor();
    editor->SetSiteAddress("https://www.example.com");
    const std::string issue = editor->HelpLinkAddress(3);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(issue.rfind("https://www.example.com/contactus.aspx?categoryId=3&referrer=", 0), 0u) << issue;
    // The comma inside the version value is encoded, while the ampersands and equals signs between
    // the values stay plain.
    EXPECT_NE(issue.find("&version=3.5.0%2C64bit&format="), std::string::npos) << issue;
    EXPECT_NE(issue.find("&osversion="), std::string::npos);
    EXPECT_EQ(issue.find(' '), std::string::npos);
    // The link number is not the category number: link 3 asks for category 3, but link 4 for
    // category 8.
    EXPECT_NE(editor->HelpLinkAddress(4).find("categoryId=8&referrer="), std::string::npos);
    // The social pages carry no query; an unknown link has no address.
    EXPECT_EQ(editor->HelpLinkAddress(6).find('?'), std::string::npos);
    EXPECT_TRUE(editor->HelpLinkAddress(11).empty());
    EXPECT_EQ(editor->NewsLinkAddress(42), "https://www.example.com/gotonews.aspx?newsId=42&referrer=Velmora%203");
}

TEST_F(CommandsMenusTest, AChosenHelpLinkOpensItsAddressInTheBrowser)
{
    OpenWithLists();
    editor->recordCommands = false;
    editor->SetSiteAddress("https://www.example.com");
    const fs::path dir = testsupport::FreshTestFolder("opener");
    const fs::path opened = dir / "opened.txt";
    const fs::path opener = dir / "opener.sh";
    {
        std::ofstream script(opener);
        // The script writes its first argument to a temporary file and then renames it. The wait
        // below looks only for the file's existence, so the text must be complete the moment the
        // name appears. printf adds no newline, which lets the text be compared exactly.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << ".tmp' && mv '" << opened.string()
               << ".tmp' '" << opened.string() << "'\n";
    }
    // The script must be executable to stand in for the browser. By now the stream has left its
    // block, so its text is flushed and the file closed.
    fs::permissions(opener, fs::perms::owner_all);
    SetShellOpenProgram(opener.string().c_str());
    // One past kReportIssue is link 4, the address compared at the end.
    editor->ExecuteCommand(EditorCommand::kReportIssue + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The opener runs as its own process, so the result is polled for up to twenty seconds. A
    // steady clock keeps changes of the system time out of the limit.
    while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(opened));
    std::ifstream in(opened);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, editor->HelpLinkAddress(4));
}
}  // namespace

namespace
{
TEST_F(CommandsMenusTest, TheListMenusDeleteActsOnTheClickedPresetNotTheCurrentOne)
{
    OpenWithLists();
    editor->recordCommands = false;
    const SPresetInfo* current = AddPresetFile("Current One");
    const SPresetInfo* clicked = AddPresetFile("Clicked One");
    ASSERT_NE(current, nullptr);
    ASSERT_NE(clicked, nullptr);
    // The paths are copied before the delete, so the checks do not depend on the clicked record
    // outliving its file.
    const std::string currentPath = current->path, clickedPath = clicked->path;
    // The current preset is deliberately not the one in the list; a delete that used the current
    // preset would remove the wrong file and fail both existence checks.
    editor->SetCurrentPreset(current);
    auto* list = dynamic_cast<CListbox*>(editor->MainDialogControlAt(0));
    ASSERT_NE(list, nullptr);
    list->RemoveAllItems();
    list->AddItem(clicked->name, intptr_t(clicked->key));
    CPoint where = list->GetItemRect(0).getCenter();
    list->localToFrame(where);
    PlatformHooks::menuHandler() = [&](const CNativeMenu& menu) {
        auto* root = dynamic_cast<IDropdownMenu*>(editor->GetSharedMenu());
        std::vector<SEntry> entries;
        CollectEntries(menu.rows, root, entries);
        for (const SEntry& e : entries)
            if (e.tag == EditorCommand::kDeletePreset)
                return e.nativeId;
        return -1;
    };
    editor->GetFrame()->onMouseMoved(where, CButtonState(0));
    // The answer is set before the menu opens, because the delete asks for confirmation while the
    // menu call is still running.
    boxes.answers = {kMessageBoxResultYes};
    ASSERT_TRUE(editor->ShowBrowserListContextMenu(where, list));
    EXPECT_FALSE(fs::exists(clickedPath));
    EXPECT_TRUE(fs::exists(currentPath));
    // Deleting another preset must also leave the current selection as it was.
    EXPECT_STREQ(editor->GetCurrentPresetPath(), currentPath.c_str());
}
}  // namespace
