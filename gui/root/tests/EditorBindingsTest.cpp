// The skin's controls bound to the editor's operations, the views of every GUI library built from
// the root's skin, the loads from the preset list, the user-folder list, the global MIDI mappings
// and the log folder.
#include "gui/root/tests/RootTestSupport.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiEvents.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Folders.h"
#include "foundation/Platform.h"
#include "foundation/Settings.h"
#include "gui/controls/Listbox.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DialogContainer.h"
#include "gui/modviews/NoiseView.h"
#include "gui/modviews/PatternKeyView.h"
#include "gui/modviews/RoutingView.h"
#include "gui/modviews/SequencerViewBuilders.h"
#include "gui/skins/ViewTemplate.h"
#include "platform/vstgui/CNewFileSelector.h"
#include "presettree/ChunkTypes.h"
#include "presettree/FolderIds.h"
#include "presettree/GlobalSettingIds.h"
#include "modules/effects/EffectRackChunkInstance.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/HostParameters.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/LayerRuntime.h"
#include "presettree/ParameterKinds.h"

using namespace roottest;

namespace
{
// Starts with a space because it is appended straight after the closing quote of an attribute. The
// style names must be ones the installed test skin defines.
const char kListStyles[] = R"( backStyle="Panel" itemStyle="Off" selectedItemStyle="On" scrollBarStyle="Off")";

// Puts the base fixture's editor on a synth of a started engine and builds skins that hold just
// the controls a test needs. A test usually installs a skin from Interfaces, calls Open, and then
// reaches the views through Control and List; file dialogs are answered by AnswerDialogsWith.
class EditorBindingsTest : public RootEditorTest
{
protected:
    // The loads, folder lists and mappings work on a started engine's preset manager and settings.
    void SetUp() override
    {
        RootEditorTest::SetUp();
        engine = CMidiSynthEngine::GetInstance(0, 1, 0, 0, 44100, nullptr);
        ASSERT_NE(engine, nullptr);
        // The pointer stays in use after this call, by the synth and by the tests; the instance
        // itself is given up by ReleaseInstance in TearDown.
        engine->Release();
        // Replaces the synth the base fixture made, so pointers into the earlier tree must not be
        // kept across this line.
        synth = std::make_unique<CMidiSynthPlugin>(engine, 44100, 0);
        ASSERT_NE(synth->GetRoot(), nullptr);
    }
    void TearDown() override
    {
        // The handler is global and may hold references to a test's local variables, as the title
        // recorder does, so it must go before another test can open a dialog.
        CNewFileSelector::setHandler(nullptr);
        SetShellOpenProgram(nullptr);
        // Taken down from the user to the used: the editor works on the synth, and the synth on
        // the engine.
        editor.reset();
        synth.reset();
        CMidiSynthEngine::ReleaseInstance();
        RootEditorTest::TearDown();
    }
    CMidiSynthEngine* engine = nullptr;
    CChunkInstance* MainDialogNode() const { return synth->GetRoot()->FindChildOfType(CT_MAIN_DIALOG); }
    // Builds the controlId a skin uses: the node's key path, a dot and the parameter's id, or the
    // bare id for a parameter of the root itself, whose path is empty. A missing node or parameter
    // gives an empty string, which callers use to leave an element out.
    std::string IdOf(CChunkInstance* node, int index) const
    {
        CParameter* p = node ? node->GetParameter(index) : nullptr;
        if (!p)
            return {};
        const std::string path = KeyPath(node, synth->GetRoot());
        return path.empty() ? std::string(p->GetId()) : path + "." + p->GetId();
    }
    // The test skin's main window with one button per given control of the Main Dialog, the
    // preset list (control 0) and the folder list (control 90) as lists, and extra elements.
    std::string Interfaces(const std::vector<int>& buttons, const std::string& extra = "") const
    {
        std::string elements;
        CChunkInstance* main = MainDialogNode();
        // Buttons are 4 px wide and packed in one row. The largest set in these tests has 42 and
        // ends at x 168, inside the 320 px frame.
        int x = 0;
        for (int index : buttons)
        {
            const std::string id = IdOf(main, index);
            if (id.empty())
                continue;
            elements += "<COnOffButton controlId=\"" + id + "\" left=\"" + std::to_string(x) + "\" top=\"0\" right=\"" +
                        std::to_string(x + 4) + "\" bottom=\"4\" offStyle=\"Off\" onStyle=\"On\"/>";
            // Reached only for a button that was written, so a missing parameter leaves no gap.
            x += 4;
        }
        // These two belong to the root, not to the Main Dialog. They lie on the same spot, which
        // does not matter because the tests reach controls by index or parameter and not by
        // position.
        for (int index : {78, 79})
            if (const std::string id = IdOf(synth->GetRoot(), index); !id.empty())
                elements += "<COnOffButton controlId=\"" + id + "\" left=\"0\" top=\"8\" right=\"4\" bottom=\"12\"/>";
        elements += "<CListbox controlId=\"" + IdOf(main, 0) + "\" left=\"0\" top=\"20\" right=\"150\" bottom=\"100\"" +
                    kListStyles + "/>";
        elements += "<CListbox controlId=\"" + IdOf(main, 90) + "\" left=\"160\" top=\"20\" right=\"310\" bottom=\"100\"" +
                    kListStyles + "/>";
        // The extra elements land inside the frame. Further dialogs must follow the closing
        // CDialog tag, so tests append those to the returned string instead.
        return std::string(R"(<CDialog name="Main Dialog" dataChunk="Master">
  <CFrame left="0" top="0" right="320" bottom="200" backgroundStyle="Back">)") +
               elements + extra + "</CFrame></CDialog>";
    }
    CBaseControl* Control(int index) const { return editor->MainDialogControlAt(index); }
    // Gives null both when the control is missing and when it is not a list, so tests assert the
    // result before using it.
    CListbox* List(int index) const { return dynamic_cast<CListbox*>(Control(index)); }
    // A preset file of the current sound in a folder of its own, known to the preset manager.
    std::string AddPresetFolderWithOnePreset(const char* name)
    {
        const fs::path folder = testsupport::FreshTestFolder(std::string("presets-") + name);
        const fs::path file = folder / (std::string(name) + ".vlpr");
        // EXPECT is used because ASSERT would need a function returning void.
        EXPECT_TRUE(synth->SavePresetFile(file.string().c_str()));
        CPresetManager* manager = GetPresetManager();
        EXPECT_NE(manager, nullptr);
        // The tests look the preset up by name straight after this function, so the folder has to
        // be known to the manager by the time it returns.
        if (manager)
            manager->AddSearchPath(folder.string().c_str(), true, false, true);
        return folder.string();
    }
    // Answers every file or folder dialog with the path, or cancels when it is empty.
    void AnswerDialogsWith(const std::string& path)
    {
        // The path is captured by copy because the handler outlives this call. A later call
        // replaces the handler, so a test can change the answer midway.
        CNewFileSelector::setHandler([path](const CNewFileSelector&, std::vector<std::string>& chosen) {
            if (path.empty())
                return false;
            chosen.push_back(path);
            return true;
        });
    }
};

// Collects the views of one type from the whole tree below the container, parents before their
// children. A match that is a container is both listed and searched. The pointers are borrowed and
// go stale when the window is rebuilt.
template <class T> std::vector<T*> ViewsOf(CViewContainer* container)
{
    std::vector<T*> out;
    if (!container)
        return out;
    for (CView* child : container->getChildren())
    {
        if (auto* view = dynamic_cast<T*>(child))
            out.push_back(view);
        if (auto* inner = dynamic_cast<CViewContainer*>(child))
            for (T* view : ViewsOf<T>(inner))
                out.push_back(view);
    }
    return out;
}
}  // namespace

TEST_F(EditorBindingsTest, TheRootRegistersTheViewsOfEveryGuiLibrary)
{
    // The lookups below run before a window is open, so the builders have to be registered without
    // one.
    MakeEditor();
    std::vector<std::string> names = {"CRoutingView", "CModMatrixView", "CSynthModulesTabView",
                                      "CModulationSourceButton", "CSynthModulesContainer",
                                      "CModulationSourcesContainer", "CSynthModulesMultiView",
                                      "CModulationSourcesMultiView", "CModMatrixAmountKnob"};
    // Each library reports its names and their number; the loop uses the count up, so the variable
    // can serve the second list too.
    int count = 0;
    for (const char* const* list = GetDisplayBuilderNames(&count); count > 0; --count, ++list)
        names.push_back(*list);
    for (const char* const* list = GetSequencerViewBuilderNames(&count); count > 0; --count, ++list)
        names.push_back(*list);
    for (const std::string& name : names)
        EXPECT_NE(FindElementBuilder(name.c_str()), nullptr) << name;

    // A skin naming them gets the views.
    const std::string extra =
        R"(<CPatternKeyView left="8" top="120" right="200" bottom="136" whiteKeyColor="Text" blackKeyColor="Back"/>)"
        R"(<CNoiseView left="8" top="140" right="100" bottom="190" lineColor="Accent" backColor="Panel"/>)";
    // The two views start at y 120, below the lists that end at 100.
    InstallSkin(Interfaces({}, extra));
    ASSERT_TRUE(Open());
    CViewContainer* frame = editor->GetFrame();
    EXPECT_EQ(ViewsOf<CPatternKeyView>(frame).size(), 1u);
    EXPECT_EQ(ViewsOf<CNoiseView>(frame).size(), 1u);
}

TEST_F(EditorBindingsTest, EachBoundControlStartsItsOperation)
{
    // Each pair is a control number and the kind of event that triggers its operation. Control 1
    // appears twice because it answers two kinds.
    const std::vector<std::pair<int, int>> browser = {
        {0, 0},  {1, 2},  {1, 0},  {2, 0},  {4, 0},  {5, 0},  {6, 0},  {10, 0}, {11, 0}, {12, 0},
        {13, 0}, {14, 0}, {15, 2}, {16, 0}, {25, 0}, {26, 2}, {27, 0}, {28, 0}, {30, 0}, {32, 0},
        {41, 2}, {54, 2}, {55, 2}, {65, 2}, {43, 0}, {50, 0}, {47, 0}, {48, 0}, {52, 2}, {56, 2},
        {72, 0}, {75, 0}, {76, 2}, {102, 2}, {85, 2}, {86, 2}};
    std::vector<int> buttons;
    // Control 0 is left out since Interfaces adds it as a list in any case.
    for (const auto& [control, kind] : browser)
        if (control != 0)
            buttons.push_back(control);
    for (int control : {17, 63, 64, 73, 87, 88, 89})
        buttons.push_back(control);
    InstallSkin(Interfaces(buttons));
    ASSERT_TRUE(Open());
    int bound = 0;
    for (const auto& [control, kind] : browser)
    {
        CBaseControl* c = Control(control);
        if (!c)
            continue;  // the Main Dialog has no such parameter
        ++bound;
        // Read again before each event, so an event that started two operations, or none, is
        // noticed at once.
        const int before = editor->GetBrowserOperationCount();
        if (kind == SControlEvent::kClick)
            c->NotifyClick(1, nullptr);
        else
            c->NotifyValueChanged();
        EXPECT_EQ(editor->GetBrowserOperationCount(), before + 1) << control;
        // The operation number packs control and kind together: control 15 with kind 2 gives 15 *
        // 4 + 2 = 62. The kinds must stay below 4, or they would run into the next control's
        // numbers.
        EXPECT_EQ(editor->GetLastBrowserOperation(), control * 4 + kind) << control;
    }
    // Missing controls are skipped above, so this lower bound keeps the loop from passing with
    // hardly anything bound.
    EXPECT_GE(bound, 30);
    // The editor's own: the tab, the folder lists, a random preset from an empty list.
    const int before = editor->GetBrowserOperationCount();
    if (CBaseControl* tab = Control(63))
    {
        // The tab parameter holds the tab number itself: the control's value is the tab.
        tab->setValue(1.0f);
        // setValue alone only stores the number; the editor learns of it through this call.
        tab->NotifyValueChanged();
        EXPECT_EQ(editor->GetCurrentTab(), 1);
    }
    if (CBaseControl* kind = Control(87))
    {
        kind->setValue(1.0f);
        kind->NotifyValueChanged();
        // Compared with the parameter and not with 1, so the test holds for whatever number the
        // parameter gives the control's value.
        EXPECT_EQ(editor->GetUserFolderMode(), kind->GetParameter()->GetIntValue());
    }
    Control(73)->NotifyClick(1, nullptr);
    // A random load from an empty list must not leave an empty step in the undo history.
    EXPECT_EQ(editor->GetHistory()->GetCount(), 0);
    // The tab, the folder kind and the random load are handled by the editor itself, so none of
    // them may count as a browser operation.
    EXPECT_EQ(editor->GetBrowserOperationCount(), before);
}

// The history count is the measure throughout: a load that happens adds one entry, a load that
// cannot happen adds none.
TEST_F(EditorBindingsTest, ListLoadsRandomAndDefaultLoadsAreOneUndoableCommandEach)
{
    AddPresetFolderWithOnePreset("Only");
    CPresetManager* manager = GetPresetManager();
    const SPresetInfo* record = manager->FindPreset("Only", 0);
    ASSERT_NE(record, nullptr);
    // Only the key is used from here on, as the list item's value and as the expected current
    // preset id.
    const uint64_t key = record->key;
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    CListbox* list = List(0);
    ASSERT_NE(list, nullptr);

    // An empty list and a negative index load nothing.
    editor->LoadRandomPreset();
    editor->LoadPresetAtIndex(-1);
    EXPECT_EQ(editor->GetHistory()->GetCount(), 0);

    // The item's value is the preset's key, and it is the key, not the text, that later comes back
    // as the current preset id. With a single item in the list the random choice is certain.
    list->AddItem("Only", intptr_t(key));
    editor->LoadRandomPreset();
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(key));
    EXPECT_EQ(editor->GetHistory()->GetCount(), 1);
    EXPECT_EQ(editor->GetLastLoadResult(), 0);

    // An item whose record is gone loads nothing.
    list->AddItem("Gone", intptr_t(key + 1));
    editor->LoadPresetAtIndex(1);
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(key));
    // The list holds two items, so index 2 is the first one past its end.
    editor->LoadPresetAtIndex(2);
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(key));

    // The default preset is found by name and loaded from its item; a name with no record does nothing.
    CSettingsFile* settings = GetEngineSettings();
    ASSERT_NE(settings, nullptr);
    settings->SetString("Default Preset", "Nowhere");
    // Cleared so that the counts below belong to the default loads alone.
    editor->GetHistory()->Clear();
    editor->LoadDefaultPreset();
    EXPECT_EQ(editor->GetHistory()->GetCount(), 0);
    settings->SetString("Default Preset", "Only");
    // Sets the current id to -1. Without this the preset would still be the one loaded earlier,
    // and the id check after the default load would prove nothing.
    editor->InitPreset();
    EXPECT_EQ(editor->GetCurrentPresetId(), -1);
    editor->LoadDefaultPreset();
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(key));
    // The count is still 1 after InitPreset and the load together, so initialising adds no entry
    // of its own.
    EXPECT_EQ(editor->GetHistory()->GetCount(), 1);
    // Keeps the setting from naming a preset that exists only in a test folder.
    settings->SetString("Default Preset", "Init");
}

TEST_F(EditorBindingsTest, UserPresetFoldersAreListedAddedAndDeletedOnlyOnYes)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    CPresetManager* manager = GetPresetManager();
    // The manager may already know user folders, so the checks below compare with this count and
    // not with fixed numbers.
    const int before = manager->GetUserPresetsFolderCount();
    // Mode 2 fills the list with the preset folders; the sample folder test uses mode 1 on the
    // same list.
    editor->ShowUserFolders(2);
    CListbox* list = List(90);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetItemCount(), before);

    // A drive root is refused; a cancelled dialog only refreshes.
    AnswerDialogsWith("/");
    editor->AddUserFolder();
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "Can not add drive root folder!");
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), before);
    AnswerDialogsWith("");
    editor->AddUserFolder();
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), before);

    const std::string folder = testsupport::FreshTestFolder("user-presets").string();
    AnswerDialogsWith(folder);
    editor->AddUserFolder();
    ASSERT_EQ(manager->GetUserPresetsFolderCount(), before + 1);
    ASSERT_EQ(list->GetItemCount(), before + 1);
    // The new folder's position is searched for by its text, so the test does not depend on the
    // order of the list.
    int shown = -1;
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (std::string(list->GetItem(i)->text) == folder)
            shown = i;
    ASSERT_GE(shown, 0);
    // Adding leaves the first item selected, not the new one. Deleting works on the selection, so
    // the test has to select the new folder itself.
    EXPECT_EQ(list->GetSelectedIndex(), 0);

    // No asks once and keeps the folder; Yes removes the selected one.
    list->SetSelectedItem(shown);
    boxes.shown.clear();
    // The message boxes of the fixture are answered from this list, so it is filled before each
    // delete.
    boxes.answers = {kMessageBoxResultNo};
    editor->DeleteUserFolder();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Are you sure you want to delete this path?");
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), before + 1);
    // Selected afresh, so the second try does not depend on what the refused delete left selected.
    list->SetSelectedItem(shown);
    boxes.answers = {kMessageBoxResultYes};
    editor->DeleteUserFolder();
    // Both the manager and the list are checked: the folder has to be gone from the data and from
    // the view.
    EXPECT_EQ(manager->GetUserPresetsFolderCount(), before);
    EXPECT_EQ(list->GetItemCount(), before);
}

TEST_F(EditorBindingsTest, GlobalMappingsSaveWithTheirExtensionAndLoadBack)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    const fs::path dir = testsupport::FreshTestFolder("mappings");
    AnswerDialogsWith("");
    // The empty path makes the dialog report a cancel, which both calls must pass on as false.
    EXPECT_FALSE(editor->SaveGlobalMidiMappings());
    EXPECT_FALSE(editor->LoadGlobalMidiMappings());

    // Starts from no mappings, so that the single one added here is all the file can hold.
    engine->ClearGlobalMidiMappings(false);
    // The mapping names its parameter by the full key path and id, the same form IdOf builds for
    // the skin.
    const std::string target = KeyPath(knob->GetOwner(), synth->GetRoot()) + "." + knob->GetId();
    engine->AddGlobalMidiMapping(target.c_str(), 21, 0, false);
    // The name is given without an extension, and the save has to add .txt; the load below is then
    // given the full name.
    AnswerDialogsWith((dir / "Mine").string());
    EXPECT_TRUE(editor->SaveGlobalMidiMappings());
    ASSERT_TRUE(fs::exists(dir / "Mine.txt"));

    engine->ClearGlobalMidiMappings(false);
    // Proves the list is empty before the load, so the count of 1 afterwards can come only from
    // the file.
    ASSERT_EQ(engine->GetGlobalMidiMappingCount(), 0);
    AnswerDialogsWith((dir / "Mine.txt").string());
    EXPECT_TRUE(editor->LoadGlobalMidiMappings());
    EXPECT_EQ(engine->GetGlobalMidiMappingCount(), 1);
    engine->ClearGlobalMidiMappings(false);
}

// The opener is a small script that records how many arguments it got and the first of them. A
// folder name full of shell characters then shows whether the name passed through a shell on its
// way.
TEST_F(EditorBindingsTest, TheLogFolderOpensAsOneArgumentAndAMissingOneNot)
{
    MakeEditor();
    const fs::path dir = testsupport::FreshTestFolder("logs");
    const fs::path opened = dir / "opened.txt";
    const fs::path opener = dir / "opener.sh";
    {
        std::ofstream script(opener);
        // The script writes to a temporary name and then renames it. The test waits for the final
        // name to exist, so it cannot read a half-written file.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << opened.string() << ".tmp' && mv '"
               << opened.string() << ".tmp' '" << opened.string() << "'\n";
    }
    // The stream is closed by the end of its block, so the script is complete on disk before it is
    // made executable and started.
    fs::permissions(opener, fs::perms::owner_all);
    SetShellOpenProgram(opener.string().c_str());
    // A folder name a shell would act on.
    const fs::path logs = dir / "Logs $(touch pwned) 'x' ; y";
    editor->SetLogFolderForTests((dir / "missing").string().c_str());
    // The missing folder is tried first, while no output file exists yet.
    EXPECT_FALSE(editor->ShowLogFiles());
    fs::create_directories(logs);
    editor->SetLogFolderForTests(logs.string().c_str());
    ASSERT_TRUE(editor->ShowLogFiles());
    // The opener runs as a process of its own, so the test polls for its output and gives up after
    // 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(opened));
    std::ifstream in(opened);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading 1 is the argument count; a name split at its spaces would give a higher number.
    // The folder arrives as its canonical path, so the expected text is made canonical as well.
    EXPECT_EQ(text, "1|" + fs::canonical(logs).string());
    // A shell expanding the name would have run the touch inside it. The file would appear in the
    // working directory of whichever process did so, hence the two places checked.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

namespace
{
// Appended after the main window's own dialog. The browser is 120 x 80, the size the test keeps
// when it moves it.
const char kWaveDialogs[] = R"(
<CDialog name="Sample Editor" dataChunk="Master"><CViewContainer right="200" bottom="100" backgroundStyle="Panel"/></CDialog>
<CDialog name="Waveform Editor" dataChunk="Master"><CViewContainer right="200" bottom="100" backgroundStyle="Panel"/></CDialog>
<CDialog name="Wavetable Editor" dataChunk="Master"><CViewContainer right="200" bottom="100" backgroundStyle="Panel"/></CDialog>
<CDialog name="Waveform Browser Dialog" dataChunk="Master"><CViewContainer right="120" bottom="80" backgroundStyle="Panel"/></CDialog>
)";
}  // namespace

// There is one slot for the current dialog. The three editors fill it and refuse others, while the
// browser can be handed from one chooser to the next without being closed.
TEST_F(EditorBindingsTest, TheWaveEditorsOpenOneAtATimeOverTheFrameAndTheBrowserFollowsItsChooser)
{
    InstallSkin(Interfaces({}) + kWaveDialogs);
    ASSERT_TRUE(Open());
    CFrame* frame = editor->GetFrame();
    using Show = bool (CVelmora3Editor::*)(CParameter*, CControl*);
    const std::vector<std::pair<Show, std::string>> editors = {
        {&CVelmora3Editor::ShowSampleEditorDialog, "Sample Editor"},
        {&CVelmora3Editor::ShowWaveformEditorDialog, "Waveform Editor"},
        {&CVelmora3Editor::ShowWavetableEditorDialog, "Wavetable Editor"}};
    for (const auto& [show, name] : editors)
    {
        ASSERT_TRUE((editor.get()->*show)(knob, nullptr)) << name;
        CDialogViewContainer* dialog = editor->GetCurrentDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetDialogName(), name);
        EXPECT_EQ(frame->getModalView(), dialog);
        // The skin gives these dialogs a 200 x 100 content, yet each is as large as the 320 x 200
        // frame, so it covers all controls below it.
        EXPECT_EQ(dialog->getWidth(), frame->getWidth());
        EXPECT_EQ(dialog->getHeight(), frame->getHeight());
        EXPECT_EQ(editor->GetDialogWaveformParameter(), knob);
        // The slot is taken: no second editor, no browser.
        for (const auto& [other, otherName] : editors)
            EXPECT_FALSE((editor.get()->*other)(knob, nullptr)) << otherName;
        editor->ShowWaveformBrowserDialog(knob, nullptr, Control(0));
        EXPECT_EQ(editor->GetCurrentDialog(), dialog);
        editor->CloseCurrentDialog();
        // The test runs an idle pass after asking for the close and only then expects the slot to
        // be empty. The next editor in the loop can open only once it is.
        editor->Idle();
        EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    }

    // The browser opens where the settings say, passes to another chooser, closes from its own,
    // and reopens where it was left.
    engine->SetGlobalSetting(kSettingWaveformBrowserX, 30);
    engine->SetGlobalSetting(kSettingWaveformBrowserY, 40);
    // The two lists serve only as two different controls that could have asked for the browser.
    CControl* first = Control(0);
    CControl* second = Control(90);
    editor->ShowWaveformBrowserDialog(knob, knob->GetOwner(), first);
    CDialogViewContainer* browser = editor->GetCurrentDialog();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getViewSize().left, 30);
    EXPECT_EQ(browser->getViewSize().top, 40);
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), first);
    // The second chooser passes no node, so the browser's target must become null and not keep the
    // first chooser's node.
    editor->ShowWaveformBrowserDialog(knob, nullptr, second);
    EXPECT_EQ(editor->GetCurrentDialog(), browser);
    EXPECT_EQ(editor->GetWaveformBrowserOwner(), second);
    EXPECT_EQ(editor->GetBrowserTarget(), nullptr);
    // Moves the browser by 20 px each way and keeps its size of 120 x 80, as a user dragging it
    // would.
    browser->setViewSize(CRect(50, 60, 170, 140), true);
    // The same call that opened or passed on the browser closes it when it comes from the present
    // owner.
    editor->ShowWaveformBrowserDialog(knob, nullptr, second);
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
    // The position is written back to the engine's settings on closing, and the next opening below
    // reads it from there.
    EXPECT_EQ(engine->GetGlobalSetting(kSettingWaveformBrowserX), 50);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingWaveformBrowserY), 60);
    editor->ShowWaveformBrowserDialog(knob, nullptr, first);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    EXPECT_EQ(editor->GetCurrentDialog()->getViewSize().left, 50);
    EXPECT_EQ(editor->GetCurrentDialog()->getViewSize().top, 60);
    editor->CloseCurrentDialog();
}

TEST_F(EditorBindingsTest, EngineStepsMoveThroughThePresetListAndAChangedCollectionIsFollowedInTheIdlePass)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    CListbox* list = List(0);
    ASSERT_NE(list, nullptr);
    // Steps of an empty list do nothing.
    synth->GetNotificationQueue()->PostType(kMsgNextPreset);
    editor->Idle();
    for (int i = 0; i < 3; ++i)
        list->AddItem(("P" + std::to_string(i)).c_str(), i);
    list->SetSelectedItem(0);
    // Each row is a message and the selection expected after it, starting from item 0. The third
    // step wraps from 2 to 0 and the fourth from 0 back to 2. The last row is a style step, which
    // leaves the selection alone.
    const std::vector<std::pair<int, int>> steps = {{kMsgNextPreset, 1},     {kMsgNextPreset, 2},
                                                    {kMsgNextPreset, 0},     {kMsgPreviousPreset, 2},
                                                    {kMsgPreviousPreset, 1}, {kMsgPreviousStyle, 1}};
    for (const auto& [type, selected] : steps)
    {
        synth->GetNotificationQueue()->PostType(type);
        editor->Idle();
        EXPECT_EQ(list->GetSelectedIndex(), selected) << type;
    }

    // The collection changes on another thread; the next pass looks the current preset up by name.
    AddPresetFolderWithOnePreset("Named");
    CPresetManager* manager = GetPresetManager();
    const SPresetInfo* record = manager->FindPreset("Named", 0);
    ASSERT_NE(record, nullptr);
    // The current preset gets the name of the file just added, because the lookup in the idle pass
    // goes by name.
    synth->GetPreset()->SetPresetName("Named");
    // A real second thread is used because the notice may only be noted there; the views are left
    // to the idle pass. The join comes first so that the flag is settled when it is read.
    std::thread other([&] { manager->NotifyListeners(nullptr); });
    other.join();
    EXPECT_TRUE(editor->HasPendingPresetsChange());
    // The id still has its old value here, which shows that the notice itself did not do the
    // lookup.
    EXPECT_NE(editor->GetCurrentPresetId(), int64_t(record->key));
    editor->Idle();
    EXPECT_FALSE(editor->HasPendingPresetsChange());
    EXPECT_EQ(editor->GetCurrentPresetId(), int64_t(record->key));
    // A closed window no longer listens.
    editor->CloseEditorWindow();
    manager->NotifyListeners(nullptr);
    EXPECT_FALSE(editor->HasPendingPresetsChange());
}

TEST_F(EditorBindingsTest, TheLayerMetersShowTheirLayersLevels)
{
    CLayerChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    // The meters are bound to the layer's own parameters 46 and 47, so their ids carry the layer's
    // key path.
    const std::string left = IdOf(layer, 46), right = IdOf(layer, 47);
    ASSERT_FALSE(left.empty());
    const std::string meters = "<CVolumeMeterView controlId=\"" + left + "\" left=\"0\" top=\"110\" right=\"20\" bottom=\"130\"/>" +
                               "<CVolumeMeterView controlId=\"" + right + "\" left=\"30\" top=\"110\" right=\"50\" bottom=\"130\"/>";
    InstallSkin(Interfaces({}, meters));
    ASSERT_TRUE(Open());
    // Control numbers count within one node's editor, so the meters are looked up in the layer's
    // editor and not in the main one.
    CBaseEditor* layerEditor = EditorOf(layer);
    ASSERT_NE(layerEditor, nullptr);
    auto* leftMeter = dynamic_cast<CBaseControl*>(layerEditor->FindControl(46));
    auto* rightMeter = dynamic_cast<CBaseControl*>(layerEditor->FindControl(47));
    ASSERT_NE(leftMeter, nullptr);
    ASSERT_NE(rightMeter, nullptr);
    const int frames = synth->GetHostBlockSize();
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    // A note-on (status 0x90) for note 60 with velocity 110. No note-off follows, so the note
    // stays held during the measurement.
    SMidiEvent on {0, 0, 0x90, 60, 110, 0, 0, 0};
    synth->ProcessBlock(&on, 1, nullptr, nullptr, l.data(), r.data(), frames);
    // Forty more blocks without events give the sound time to rise before the levels are read.
    for (int i = 0; i < 40; ++i)
        synth->ProcessBlock(nullptr, 0, nullptr, nullptr, l.data(), r.data(), frames);
    float expectLeft = 0.0f, expectRight = 0.0f;
    synth->GetLayer(0)->GetLevels(&expectLeft, &expectRight);
    // Without this a silent layer would pass, since meters at zero would match levels of zero.
    ASSERT_GT(expectLeft + expectRight, 0.0f);
    // No block is processed between reading the levels and this pass, so the meters and the
    // expected values come from the same state.
    editor->Idle();
    // The control cannot show more than its maximum: a level of 1.3 on a meter ending at 1 is
    // expected as 1.
    EXPECT_FLOAT_EQ(leftMeter->getValue(), std::min(expectLeft, leftMeter->getMax()));
    EXPECT_FLOAT_EQ(rightMeter->getValue(), std::min(expectRight, rightMeter->getMax()));
}

TEST_F(EditorBindingsTest, TheIdlePassSavesTheChangedFavouritesOnce)
{
    AddPresetFolderWithOnePreset("Loved");
    CPresetManager* manager = GetPresetManager();
    // FindPreset returns a const record, but SetFavourite changes it.
    SPresetInfo* record = const_cast<SPresetInfo*>(manager->FindPreset("Loved", 0));
    ASSERT_NE(record, nullptr);
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    // An idle pass runs first so that work left over from opening is done before the file is
    // watched.
    editor->Idle();
    char user[1024] = {};
    GetFolderPath(user, sizeof(user), kFolderUserFiles);
    const fs::path favourites = fs::path(user) / "FavouritePresets.txt";
    // Removing a file that is not there is no error, so this works whether or not one was written
    // earlier.
    fs::remove(favourites);
    manager->SetFavourite(record, true);
    editor->Idle();
    ASSERT_TRUE(fs::exists(favourites));
    // Nothing changed since: the next pass writes nothing.
    fs::remove(favourites);
    // With the file deleted, a second write would bring it back, so its absence shows that the
    // change was marked as saved.
    editor->Idle();
    EXPECT_FALSE(fs::exists(favourites));
}

TEST_F(EditorBindingsTest, TheValueDialogTakesAReadableTextAndStaysOpenOnAnUnreadableOne)
{
    const std::string dialog = R"(<CDialog name="Edit Parameter Value" dataChunk="Master">
  <CViewContainer right="160" bottom="64" backgroundStyle="Panel"/></CDialog>)";
    InstallSkin(Interfaces({}) + dialog);
    ASSERT_TRUE(Open());
    // A parameter with named values, whose texts the tree reads back.
    CParameter* choice = nullptr;
    CChunkInstance* layer = synth->GetRoot()->GetLayerNode(0);
    // Looks for a list parameter with at least two values, so that there is another value to
    // change to, and without a host slot.
    for (int i = 0; layer && i < layer->GetParameterCount() && !choice; ++i)
        if (CParameter* p = layer->GetParameter(i); p && p->IsListType() && p->GetValueCount() >= 2 && p->GetHostSlot() < 0)
            choice = p;
    ASSERT_NE(choice, nullptr);
    editor->ShowParameterValueDialog(choice, nullptr);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    const int value = choice->GetIntValue();
    EXPECT_FALSE(editor->ApplyValueDialogText("not a value of it"));
    // A refused text must leave both the value and the dialog as they were, so the user can
    // correct the entry.
    EXPECT_EQ(choice->GetIntValue(), value);
    ASSERT_NE(editor->GetCurrentDialog(), nullptr);
    // The text of another of its values.
    const int other = value == 0 ? 1 : 0;
    // The parameter is set to the other value only to read its text, then set back. The change
    // checked below can therefore come only from the dialog.
    choice->SetIntValue(other);
    char text[32] = {};
    choice->GetValueText(text, 31, 0);
    choice->SetIntValue(value);
    EXPECT_TRUE(editor->ApplyValueDialogText(text)) << text;
    EXPECT_EQ(choice->GetIntValue(), other);
    // As with the other dialogs, the window is expected to be gone only after an idle pass.
    editor->Idle();
    EXPECT_EQ(editor->GetCurrentDialog(), nullptr);
}

// The skin control and the skin menu give the engine's setting: 0 the preset's own skin, n the
// skin list's entry n - 1.
TEST_F(EditorBindingsTest, ASkinChangeStoresTheSettingItIsGivenAndShowsThatSkin)
{
    InstallSkin(Interfaces({}), "Borealis");
    InstallSkin(Interfaces({}), "Aurora");
    ASSERT_TRUE(Open());
    const int borealis = CSkinList::GetInstance()->IndexOfSkin("Borealis");
    ASSERT_GE(borealis, 0);
    // The setting is one above the list index because 0 is taken by the preset's own skin: the
    // entry at index 0 is setting 1.
    editor->ChangeSkin(borealis + 1);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingSkin), borealis + 1);
    ASSERT_NE(editor->GetSkin(), nullptr);
    EXPECT_STREQ(editor->GetSkin()->GetDisplayName(), "Borealis");
    // An entry past the list changes nothing.
    editor->ChangeSkin(CSkinList::GetInstance()->GetSkinCount() + 1);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingSkin), borealis + 1);
    // Setting 0 names no list entry, yet a window must still be shown.
    editor->ChangeSkin(0);
    EXPECT_EQ(engine->GetGlobalSetting(kSettingSkin), 0);
    EXPECT_NE(editor->GetFrame(), nullptr);
}

TEST(EditorModulationSource, TheNameFollowsTheTwelveCharacterPrefix)
{
    // "L1 Envelope " is exactly twelve characters long and leaves an empty name; one more
    // character gives "1". The cut goes by length alone, so "Layer sourceLFO 2" needs no space
    // before the name. A null text gives an empty string, not null.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", ""}, {"L1 Envelope ", ""}, {"L1 Envelope 1", "1"}, {"Layer sourceLFO 2", "LFO 2"}, {nullptr, ""}};
    for (const auto& [text, name] : cases)
        EXPECT_STREQ(CVelmora3Editor::ModulationSourceName(text), name) << (text ? text : "null");
}

TEST(EditorNksContent, TheMissingProductsAreThisFamilysOnesWithoutTheirContent)
{
    const fs::path dir = testsupport::FreshTestFolder("nks-catalogue");
    SProductCataloguePaths paths;
    paths.installedFile = (dir / "Products.xml").string();
    paths.downloadedFile = (dir / "Downloaded.xml").string();
    paths.nksListFile = (dir / "NKSProducts.txt").string();
    paths.nksListFiles = {paths.nksListFile};
    // Apart from name and code, each product left out differs from Deep Pads in one point: Keys is
    // on the NKS list written below, Old Pads belongs to group VL2, App has licence type 4, Bundle
    // lists contents, and Odd has a path as its code.
    skintest::WriteFile(paths.installedFile,
                        "<Products version=\"1\"><ProductList>"
                        "<Product name=\"Velmora 3\" productCode=\"VL3\" productGroups=\"VL3\" licenseType=\"1\"/>"
                        "<Product name=\"Deep Pads\" productCode=\"DP1\" productGroups=\"VL3\" licenseType=\"3\"/>"
                        "<Product name=\"Keys\" productCode=\"KY1\" productGroups=\"VL3\" licenseType=\"3\"/>"
                        "<Product name=\"Old Pads\" productCode=\"OP2\" productGroups=\"VL2\" licenseType=\"3\"/>"
                        "<Product name=\"App\" productCode=\"AP3\" productGroups=\"VL3\" licenseType=\"4\"/>"
                        "<Product name=\"Bundle\" productCode=\"BN3\" productGroups=\"VL3\" licenseType=\"3\" "
                        "bundleContents=\"DP1,KY1\"/>"
                        "<Product name=\"Odd\" productCode=\"../x\" productGroups=\"VL3\" licenseType=\"3\"/>"
                        "</ProductList></Products>");
    skintest::WriteFile(paths.nksListFile, "KY1\n");
    CProductCatalogue catalogue(paths);
    // All seven products were read, so those absent from the result were left out by
    // MissingNksProducts and not by the catalogue. The expected codes are in catalogue order.
    ASSERT_GE(catalogue.GetProductCount(), 7);
    EXPECT_EQ(CVelmora3Editor::MissingNksProducts(catalogue, nullptr, nullptr),
              (std::vector<std::string> {"VL3", "DP1"}));
    // Restricted to listed banks: a product without a bank of its own is never listed.
    const std::vector<std::string> banks {"Deep Pads"};
    EXPECT_TRUE(CVelmora3Editor::MissingNksProducts(catalogue, nullptr, &banks).empty());
}

// Both calls return false, as nothing is restored either way. The argument decides only whether
// the user is told, so a check nobody asked for stays silent.
TEST_F(EditorBindingsTest, RestoringNksContentWithNothingMissingSaysSoOnlyWhenAsked)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    boxes.shown.clear();
    // The skin has no bank list, so no product is behind it.
    EXPECT_FALSE(editor->RestoreNksContentForBanks(false));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(editor->RestoreNksContentForBanks(true));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "All NKS content for expansions are already installed!");
    EXPECT_EQ(boxes.shown[0].icon, kMessageBoxIconInformation);
}

TEST_F(EditorBindingsTest, TheFolderButtonsAskWithTheirPromptsAndASampleFolderIsListedWhenItsBatchEnds)
{
    std::vector<int> buttons {94, 95, 96, 88, 89};
    InstallSkin(Interfaces(buttons));
    ASSERT_TRUE(Open());
    std::vector<std::string> titles;
    // Records the title of each dialog and cancels it, so no data folder is really moved. It
    // refers to the local titles vector and is replaced further down.
    CNewFileSelector::setHandler([&](const CNewFileSelector& s, std::vector<std::string>&) {
        titles.push_back(s.getTitle());
        return false;
    });
    for (int control : {94, 95, 96})
        if (CBaseControl* c = Control(control))
            c->NotifyClick(1, nullptr);
    // A button missing from the skin is skipped above, but it would also be missing here, so the
    // comparison still notices it.
    EXPECT_EQ(titles, (std::vector<std::string> {"Please select the new folder to move plug-in data files",
                                                 "Please select the new folder to move user data files",
                                                 "Please select the new folder to move public data files"}));
    // A cancelled choice must not start a batch.
    EXPECT_FALSE(editor->IsTaskBatchRunning());

    const std::string folder = testsupport::FreshTestFolder("user-samples").string();
    // Four bytes are enough, because the test looks only at the folder's entry in the list and not
    // at the sample.
    skintest::WriteFile(fs::path(folder) / "tone.wav", "RIFF");
    // Mode 1 shows the sample folders, which also makes the add and delete buttons below work on
    // them.
    editor->ShowUserFolders(1);
    AnswerDialogsWith(folder);
    ASSERT_NE(Control(88), nullptr);
    Control(88)->NotifyClick(1, nullptr);
    // The batch name is kept after the start, so it can be checked whether or not the batch has
    // already ended.
    EXPECT_STREQ(editor->GetLastBatchName(), "AddSampleFolder");
    // The list is shown again from the search paths once the batch has ended.
    CListbox* list = List(90);
    ASSERT_NE(list, nullptr);
    // Emptied by hand, so the folder can be found below only if the end of the batch fills the
    // list again.
    list->RemoveAllItems();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor->IsTaskBatchRunning() && std::chrono::steady_clock::now() < deadline)
    {
        // The idle pass is what brings the end of the batch to the editor, so it has to run while
        // the test waits. The deadline keeps a stuck batch from hanging the test.
        editor->Idle();
        std::this_thread::yield();
    }
    ASSERT_FALSE(editor->IsTaskBatchRunning());
    int listed = -1;
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (std::string(list->GetItem(i)->text) == folder)
            listed = i;
    ASSERT_GE(listed, 0);

    // The delete button asks first; Yes takes the selected folder out of the sample paths.
    list->SetSelectedItem(listed);
    boxes.shown.clear();
    boxes.answers = {kMessageBoxResultYes};
    ASSERT_NE(Control(89), nullptr);
    Control(89)->NotifyClick(1, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Are you sure you want to delete this path?");
    // Checks for the one folder and not for an empty list, since other sample folders may be
    // listed.
    for (int i = 0; i < list->GetItemCount(); ++i)
        EXPECT_NE(std::string(list->GetItem(i)->text), folder);
}

TEST_F(EditorBindingsTest, TheSkinControlsOfTheGuiSettingsAndTheRootReachTheSkinChoice)
{
    CChunkInstance* global = synth->GetRoot()->GetGlobalParameters();
    ASSERT_NE(global, nullptr);
    const std::string skinId = IdOf(global, 10);
    ASSERT_FALSE(skinId.empty());
    // Both skins carry this control, so it is there whichever of them is shown first.
    const std::string extra = "<COnOffButton controlId=\"" + skinId + "\" left=\"8\" top=\"8\" right=\"12\" bottom=\"12\"/>";
    InstallSkin(Interfaces({}, extra), "Borealis");
    InstallSkin(Interfaces({}, extra), "Aurora");
    ASSERT_TRUE(Open());
    const int borealis = CSkinList::GetInstance()->IndexOfSkin("Borealis");
    ASSERT_GE(borealis, 0);
    // The GUI settings' skin control: the engine setting and the window follow it.
    auto controlOf = [&](CChunkInstance* node, int index) -> CBaseControl* {
        // Finds the control by its parameter within the present frame. A reload builds new views,
        // so a control has to be looked up again after one.
        for (CBaseControl* c : ViewsOf<CBaseControl>(editor->GetFrame()))
            if (c->GetParameter() && c->GetParameter() == node->GetParameter(index))
                return c;
        return nullptr;
    };
    CBaseControl* skin = controlOf(global, 10);
    ASSERT_NE(skin, nullptr);
    // The control's value is the engine's setting, so the list index is again raised by one.
    skin->setValue(float(borealis + 1));
    skin->NotifyValueChanged();
    EXPECT_EQ(engine->GetGlobalSetting(kSettingSkin), borealis + 1);
    ASSERT_NE(editor->GetSkin(), nullptr);
    EXPECT_STREQ(editor->GetSkin()->GetDisplayName(), "Borealis");
    // A variant chosen by the resize drag is the skin the GUI settings' control then shows.
    const int aurora = CSkinList::GetInstance()->IndexOfSkin("Aurora");
    ASSERT_GE(aurora, 0);
    editor->ChangeSkinVariant(CSkinList::GetInstance()->GetSkin(aurora));
    EXPECT_EQ(engine->GetGlobalSetting(kSettingSkin), aurora + 1);
    // The variant was not chosen through the parameter, so its value has to be brought into line
    // with the setting.
    EXPECT_EQ(global->GetParameter(10)->GetIntValue(), aurora + 1);
    ASSERT_NE(editor->GetSkin(), nullptr);
    EXPECT_STREQ(editor->GetSkin()->GetDisplayName(), "Aurora");

    // The root's skin selection reloads the window only when it changed.
    CMasterChunkInstance* root = synth->GetRoot();
    CBaseControl* selection = controlOf(root, 78);
    ASSERT_NE(selection, nullptr);
    CFrame* before = editor->GetFrame();
    // Holds the old frame alive past the reload. If it were freed, the new frame could get the
    // same address and the comparison of pointers below would mean nothing.
    before->remember();
    selection->NotifyValueChanged();  // the same value
    EXPECT_EQ(editor->GetFrame(), before);
    CParameter* parameter = root->GetParameter(78);
    // One more than the present value, so the notice now brings a real change.
    selection->setValue(float(parameter->GetIntValue() + 1));
    selection->NotifyValueChanged();
    EXPECT_NE(editor->GetFrame(), before);
    ASSERT_NE(editor->GetFrame(), nullptr);
    // Gives back the reference taken above, once the pointer is no longer compared.
    before->forget();
}

// A routing clicked in the matrix shows its source when it is one of the layer's own generators and
// turns the current layer's pages to the module its target belongs to.
TEST_F(EditorBindingsTest, AClickedRoutingTurnsTheLayerToItsTargetsModule)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    CMasterChunkInstance* root = synth->GetRoot();
    CLayerChunkInstance* layer = root->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    // Finds the collection of one type among the parent's children. The parent must really be a
    // container, as the static cast does not check that; a child of another class gives null.
    auto collection = [&](CChunkInstance* parent, int type) {
        return dynamic_cast<CCollectionChunkInstance*>(static_cast<CContainerChunkInstance*>(parent)->FindChildOfType(type));
    };
    CChunkInstance* osc = collection(layer, CT_SYNTH_MODULES)->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    CChunkInstance* filter = collection(layer, CT_SYNTH_MODULES)->AddNewItem(CT_LADDER_FILTER, -1, true, true);
    // An insert effect in the layer's rack.
    auto* rack = dynamic_cast<CEffectRackChunkInstance*>(static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_EFFECT_RACK));
    ASSERT_NE(rack, nullptr);
    CEffectParameter* slot = rack->GetSlot(0);
    // Setting the slot's value puts an effect into it; the effect's node can be fetched only
    // afterwards.
    slot->SetValue(1.0f, false, true);
    CChunkInstance* echo = slot->GetEffectChunkInstance();
    auto* lfo = dynamic_cast<CModulationSourceChunkInstance*>(
        collection(layer, CT_MODULATION_SOURCES)->AddNewItem(CT_LFO, -1, true, true));
    ASSERT_NE(osc, nullptr);
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(echo, nullptr);
    ASSERT_NE(lfo, nullptr);
    CChunkInstance* arp = static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_ARPEGGIATOR);
    CChunkInstance* seq = static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_SEQUENCER);
    ASSERT_TRUE(arp && seq);
    ASSERT_GE(lfo->GetSourceIndex(), 37);
    // Applied after the modules and the generator are added, so that the layer's runtime, asserted
    // below, knows them.
    ApplyWholePreset();
    // The matrix lists the generator under its node's name, here one longer than the prefix.
    auto* lfoName = dynamic_cast<CStringParameter*>(lfo->GetNameParameter());
    ASSERT_NE(lfoName, nullptr);
    // "Generator 1 " is the twelve-character prefix, so the name expected in the layer's selector
    // is "LFO Wobble".
    lfoName->SetValueFromText("Generator 1 LFO Wobble", false);
    ASSERT_NE(GetLayerRuntime(layer), nullptr);
    // Called after the renaming so that the list of source names carries the new text.
    GetLayerRuntime(layer)->GetModulationSourceNames(true);
    // The first layer is the current one.
    auto* layerName = dynamic_cast<CStringParameter*>(layer->GetNameParameter());
    ASSERT_NE(layerName, nullptr);
    editor->SelectLayer(layerName->GetText());
    ASSERT_STREQ(editor->GetCurrentLayerName(), layerName->GetText());
    // Gives the path relative to the layer, the form in which the selectors store the module.
    auto path = [&](CChunkInstance* node) {
        char text[256] = {};
        node->GetKeyPath(text, layer, 255, '.', 0);
        return std::string(text);
    };
    // A missing parameter gives "?", which no case expects, so it cannot pass for an empty
    // selector.
    auto text = [&](const char* id) {
        auto* p = dynamic_cast<CStringParameter*>(layer->FindParameter(id));
        return p ? std::string(p->GetText()) : std::string("?");
    };
    struct SCase
    {
        CChunkInstance* owner;
        std::string gtab, ftab;
        int page;  // the layer's page after the click, -1 unchanged
    };
    // An oscillator and a filter show in their selectors and leave the page alone; the other
    // owners turn the page and leave both selectors empty.
    const SCase cases[] = {
        {osc, path(osc), "", -1},
        {filter, "", path(filter), -1},
        {echo, "", "", 2},
        {layer, "", "", 0},
        {arp, "", "", 4},
        {seq, "", "", 3},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.owner->GetChunkType());
        // When the helper finds nothing, the loop takes the node's first parameter that can be
        // modulated.
        CParameter* target = FirstModulateable(c.owner);
        for (int i = 0; !target && i < c.owner->GetParameterCount(); ++i)
            if (c.owner->GetParameter(i)->IsModulateable())
                target = c.owner->GetParameter(i);
        ASSERT_NE(target, nullptr);
        // The matrix is emptied so that the routing added below is at position 0, the one that is
        // clicked.
        root->GetModMatrix()->SetItemCount(0, true, true);
        for (const char* id : {"gtab", "ftab", "mtab"})
            static_cast<CStringParameter*>(layer->FindParameter(id))->SetValueFromText("", false);
        // Page 1 is the start for each case. None of the expected pages is 1, so a turned page can
        // be told from an unchanged one.
        layer->FindParameter("lmt2")->SetValue(1.0f, false, true);
        SRoutingValues values;
        values.depth = 12000;
        // The stored source is the index plus one, times 128: index 37 gives 38 * 128 = 4864. The
        // plus one keeps the value 0 apart from the source with index 0.
        values.source = (lfo->GetSourceIndex() + 1) * 128;
        ASSERT_EQ(synth->GetPreset()->AddModulation(target, values, true), 0);
        editor->ShowModulationSourcePage(0);
        EXPECT_EQ(text("gtab"), c.gtab);
        EXPECT_EQ(text("ftab"), c.ftab);
        EXPECT_FLOAT_EQ(layer->FindParameter("lmt2")->GetScaledValue(), c.page < 0 ? 1.0f : float(c.page));
        // The generator's name after its twelve-character prefix.
        char source[64] = {};
        auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(root->GetModMatrix()->GetChild(0));
        ASSERT_NE(entry, nullptr);
        // Read only for the failure message, which then shows the full name that was cut.
        entry->SourceParameter().GetValueText(source, 63, 0);
        EXPECT_EQ(text("mtab"), "LFO Wobble") << source;
    }
    // A source of the instance or the voice names no generator: no source is shown.
    root->GetModMatrix()->SetItemCount(0, true, true);
    static_cast<CStringParameter*>(layer->FindParameter("mtab"))->SetValueFromText("", false);
    SRoutingValues velocity;
    velocity.depth = 12000;
    velocity.source = (CComplexMidiSynth::kSourceVelocity + 1) * 128;
    ASSERT_EQ(synth->GetPreset()->AddModulation(FirstModulateable(osc), velocity, true), 0);
    editor->ShowModulationSourcePage(0);
    EXPECT_EQ(text("mtab"), "");
    // The target's module is shown even though the source has no page. The selector was empty
    // after the last case, so this text comes from the present click.
    EXPECT_EQ(text("gtab"), path(osc));
    // A position the matrix does not hold changes nothing.
    layer->FindParameter("lmt2")->SetValue(1.0f, false, true);
    // The matrix holds one routing, at position 0, so 5 lies past its end and -1 before its start.
    editor->ShowModulationSourcePage(5);
    editor->ShowModulationSourcePage(-1);
    EXPECT_FLOAT_EQ(layer->FindParameter("lmt2")->GetScaledValue(), 1.0f);
}

// A node clicked in the routing view shows its page in the current layer: the rack its effect
// page, an oscillator or the modulator the oscillator selector, any other module the second one.
TEST_F(EditorBindingsTest, AModuleClickedInTheRoutingViewTurnsTheCurrentLayerToIt)
{
    InstallSkin(Interfaces({}));
    ASSERT_TRUE(Open());
    CMasterChunkInstance* root = synth->GetRoot();
    CLayerChunkInstance* layer = root->GetLayerNode(0);
    ASSERT_NE(layer, nullptr);
    auto* modules = dynamic_cast<CCollectionChunkInstance*>(
        static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_SYNTH_MODULES));
    ASSERT_NE(modules, nullptr);
    CChunkInstance* osc = modules->AddNewItem(CT_BASIC_OSCILLATOR, -1, true, true);
    CChunkInstance* modulator = modules->AddNewItem(CT_MODULATOR, -1, true, true);
    CChunkInstance* filter = modules->AddNewItem(CT_LADDER_FILTER, -1, true, true);
    CChunkInstance* rack = static_cast<CContainerChunkInstance*>(layer)->FindChildOfType(CT_EFFECT_RACK);
    ASSERT_TRUE(osc && modulator && filter && rack);
    // As in the routing test, the tree is changed first and then applied as a whole.
    ApplyWholePreset();
    auto* layerName = dynamic_cast<CStringParameter*>(layer->GetNameParameter());
    ASSERT_NE(layerName, nullptr);
    editor->SelectLayer(layerName->GetText());
    auto text = [&](const char* id) {
        auto* p = dynamic_cast<CStringParameter*>(layer->FindParameter(id));
        return p ? std::string(p->GetText()) : std::string("?");
    };
    struct SCase
    {
        CChunkInstance* node;
        std::string gtab, ftab;
        float page;
    };
    // The selectors receive the module's short name here, where a clicked routing gives the path
    // below the layer. Page 1 is the value set before each case, so only the rack is expected to
    // turn it.
    const SCase cases[] = {
        {osc, osc->GetShortName(), "", 1.0f},
        {modulator, modulator->GetShortName(), "", 1.0f},
        {filter, "", filter->GetShortName(), 1.0f},
        {rack, "", "", 2.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.node->GetChunkType());
        // Clears what the case before left, so a selector still empty afterwards was really not
        // touched.
        for (const char* id : {"gtab", "ftab"})
            static_cast<CStringParameter*>(layer->FindParameter(id))->SetValueFromText("", false);
        layer->FindParameter("lmt2")->SetValue(1.0f, false, true);
        editor->ShowModulePage(c.node);
        EXPECT_EQ(text("gtab"), c.gtab);
        EXPECT_EQ(text("ftab"), c.ftab);
        EXPECT_FLOAT_EQ(layer->FindParameter("lmt2")->GetScaledValue(), c.page);
    }
}

TEST(ModulationSourceNameTest, TheNameFollowsATwelveCharacterPrefixAndAShorterTextNamesNothing)
{
    // "Layer Gener " and "123456789012" both have twelve characters, so the first leaves "LFO 1"
    // and the second nothing; a thirteenth digit leaves "3". Shorter texts end inside the prefix
    // and must not be read past their end.
    const std::pair<const char*, const char*> cases[] = {
        {"Layer Gener LFO 1", "LFO 1"}, {"123456789012", ""}, {"short", ""}, {"", ""}, {nullptr, ""},
        {"1234567890123", "3"}};
    for (const auto& [text, name] : cases)
        EXPECT_STREQ(CVelmora3Editor::ModulationSourceName(text), name) << (text ? text : "null");
}

// The attribute editor's add buttons: the typed name joins the engine's names, which its list
// shows; an empty or already known name adds nothing. The dialogs start empty.
TEST_F(EditorBindingsTest, TheAddButtonsPutTheTypedNameIntoTheEnginesListAndItsListbox)
{
    CMasterChunkInstance* root = synth->GetRoot();
    // Lists 75 and 74 belong to the root, so they are bound through the root's ids and later found
    // through the editor instead of Control, which looks in the Main Dialog.
    const std::string extra =
        "<CListbox controlId=\"" + IdOf(root, 75) + "\" left=\"0\" top=\"110\" right=\"100\" bottom=\"190\"" +
        kListStyles + "/><CListbox controlId=\"" + IdOf(root, 74) +
        "\" left=\"110\" top=\"110\" right=\"200\" bottom=\"190\"" + kListStyles + "/>";
    const std::string dialogs = R"(<CDialog name="Add Attribute" dataChunk="Master"><CViewContainer right="160" bottom="64" backgroundStyle="Panel"/></CDialog>
<CDialog name="Add Style" dataChunk="Master"><CViewContainer right="160" bottom="64" backgroundStyle="Panel"/></CDialog>)";
    InstallSkin(Interfaces({30, 32}, extra) + dialogs);
    ASSERT_TRUE(Open());
    CChunkInstance* main = MainDialogNode();
    // The typed text lives in a parameter of the Main Dialog, next to its button: 29 for button 30
    // and 31 for button 32.
    auto typed = [&](int index) { return dynamic_cast<CStringParameter*>(main->GetParameter(index)); };
    ASSERT_TRUE(typed(29) && typed(31));
    struct SCase
    {
        int button, text, list;
        // A reference to the engine's own list, so its count and contents follow each click.
        CMyStringList& names;
    };
    const SCase cases[] = {{30, 29, 75, engine->GetPresetAttributes()}, {32, 31, 74, engine->GetPresetStyles()}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.button);
        auto* list = dynamic_cast<CListbox*>(editor->FindControl(c.list));
        ASSERT_NE(list, nullptr);
        // The dialog opens with an empty name.
        typed(c.text)->SetValueFromText("left over", false);
        // The text set above must be gone once the dialog is open, or the last name typed would
        // appear again.
        ASSERT_NE(editor->ShowDialog(c.button == 30 ? "Add Attribute" : "Add Style", nullptr, -1, -1, 0, 0, true, true,
                                     nullptr, 0, 0),
                  nullptr);
        EXPECT_STREQ(typed(c.text)->GetText(), "");
        editor->CloseCurrentDialog();
        editor->Idle();
        const int before = c.names.GetCount();
        // The spaces around the name test that it is trimmed before it is stored and looked for.
        typed(c.text)->SetValueFromText("  Zesty Glow ", false);
        editor->RunBrowserOperation(c.button, SControlEvent::kClick, Control(c.button));
        ASSERT_GE(c.names.Find("Zesty Glow"), 0);
        EXPECT_EQ(c.names.GetCount(), before + 1);
        // The listbox must show the whole list again, not just have the new name added at its end.
        EXPECT_EQ(list->GetItemCount(), c.names.GetCount());
        bool listed = false;
        for (int i = 0; i < list->GetItemCount(); ++i)
            listed = listed || std::strcmp(list->GetItem(i)->text, "Zesty Glow") == 0;
        EXPECT_TRUE(listed);
        // Sorted: the name sits where the engine's sorted list has it.
        for (int i = 1; i < c.names.GetCount(); ++i)
            EXPECT_LE(std::strcmp(c.names.GetText(i - 1), c.names.GetText(i)), 0) << i;
        // The same name again, or nothing typed, adds nothing.
        editor->RunBrowserOperation(c.button, SControlEvent::kClick, Control(c.button));
        typed(c.text)->SetValueFromText("", false);
        editor->RunBrowserOperation(c.button, SControlEvent::kClick, Control(c.button));
        // One check covers both clicks, since either of them adding a name would raise the count.
        EXPECT_EQ(c.names.GetCount(), before + 1);
    }
}

// The host-parameter list's item event gives the item its slot's text: a name for the first
// sixteen slots, the assigned parameter or "(Unassigned)" for the others.
TEST_F(EditorBindingsTest, AHostParameterItemShowsItsSlotsTextWhateverWasTypedOverIt)
{
    CChunkInstance* main = MainDialogNode();
    // This is parameter 75 of the Main Dialog, a different one from the root's 75 used for the
    // attribute list.
    const std::string extra = "<CListbox controlId=\"" + IdOf(main, 75) +
                              "\" left=\"0\" top=\"110\" right=\"100\" bottom=\"190\"" + kListStyles + "/>";
    InstallSkin(Interfaces({}, extra));
    ASSERT_TRUE(Open());
    auto* slots = dynamic_cast<CHostParametersChunkInstance*>(synth->GetRoot()->FindChildOfType(CT_HOST_PARAMETERS));
    ASSERT_NE(slots, nullptr);
    slots->AssignParameter(knob, 20, true);
    // One slot left without a target.
    ASSERT_NE(slots->GetSlot(40), nullptr);
    // Slot 40 may come with a target; it is freed so that one slot is known to show the unassigned
    // text.
    if (CParameter* target = slots->GetSlot(40)->GetTarget())
        slots->UnassignParameter(target, true);
    ASSERT_EQ(slots->GetSlot(40)->GetTarget(), nullptr);
    // Called after the slots are arranged, because it fills the list from their present state.
    editor->InitHostParameterList();
    CListbox* list = List(75);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 64);
    int unassigned = -1;
    // The search starts behind the sixteen named slots and stops at the first free one. Finding 40
    // also shows that slots 16 to 39 all have another text.
    for (int i = 16; i < 64 && unassigned < 0; ++i)
        if (std::strcmp(list->GetItem(i)->text, "(Unassigned)") == 0)
            unassigned = i;
    ASSERT_EQ(unassigned, 40);
    // The texts are copied into strings because the items are overwritten below.
    const std::string named = list->GetItem(3)->text, assigned = list->GetItem(20)->text,
                      free = list->GetItem(unassigned)->text;
    EXPECT_NE(assigned, "(Unassigned)");
    EXPECT_FALSE(named.empty());
    for (int index : {3, 20, unassigned})
    {
        list->SetItem(index, "typed over", index);
        // Selecting the item before and stepping on makes the list raise its item event for the
        // wanted one: for item 3, select 2 and move to 3.
        list->SetSelectedItem(index - 1);
        list->SelectNext();
        EXPECT_EQ(list->GetSelectedIndex(), index);
        EXPECT_EQ(list->GetItem(index)->text, index == 3 ? named : index == 20 ? assigned : free) << index;
        // The click record must carry the restored text too, so that a reader of the event does
        // not get what was typed over it.
        EXPECT_EQ(list->GetClickRecord().text, index == 3 ? named : index == 20 ? assigned : free) << index;
    }
}
