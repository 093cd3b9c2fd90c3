// Saving, renaming and deleting presets from the editor, the names "Save Preset As" proposes, the
// bank text of a new file, the preview spreadsheet and the folder names of the authoring tools.
#include "gui/root/tests/CommandsTestSupport.h"

#include "engine/EngineFolders.h"
#include "foundation/MessageBox.h"
#include "gui/browser/AuthoringTools.h"
#include "gui/framework/MessageBoxView.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"

using namespace roottest;

namespace
{
class SavePresetsTest : public CommandsEditorTest
{
protected:
    // The path exactly as GetFolderPath hands it over. The buffer starts zeroed, so a call that
    // writes nothing yields an empty string rather than stray memory.
    std::string UserPresetsFolder() const
    {
        char folder[1024] = {};
        GetFolderPath(folder, sizeof(folder), kFolderUserPresets);
        return folder;
    }
};

// The proposal comes from a static function of the name alone, so this test needs no editor and no
// fixture.
TEST(SavePresetNames, SaveAsProposesTheNextNumber)
{
    // A number after a space counts up and may gain a digit, as in Lead 9 to Lead 10. A name
    // without a number gets 2. A name that is nothing but a number is treated as a name and also
    // gets a 2, so 7 becomes 7 2.
    const std::pair<const char*, const char*> cases[] = {
        {"Bass 2", "Bass 3"}, {"Bass", "Bass 2"}, {"Pad12", "Pa 13"}, {"Lead 9", "Lead 10"}, {"X", "X 2"}, {"7", "7 2"},
    };
    for (const auto& [name, proposal] : cases)
        EXPECT_EQ(CVelmora3Editor::ProposePresetName(name), proposal) << name;
}

// A preset that lives in a bank has no file of its own to write back to. The plain save must stop
// with one warning, while Save As on the same current preset opens the dialog with the next
// free-sounding name.
TEST_F(SavePresetsTest, APlainSaveOfABankPresetIsRefusedAndSaveAsProposesItsName)
{
    OpenEditor();
    SPresetInfo bank {};
    std::strcpy(bank.name, "Brass 4");
    // The preset has a bank file and an empty path of its own, which is the state the refusal
    // depends on.
    std::strcpy(bank.bankFile, "/nowhere/Factory.vlpb");
    bank.key = 77;
    editor->SetCurrentPreset(&bank);
    editor->SavePreset(false);
    // ASSERT rather than EXPECT, because the next lines index the first box and would read past an
    // empty list.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "Presets in bank files are readonly. Please use 'Save As' to save the preset with a different name");
    EXPECT_EQ(boxes.shown[0].icon, kMessageBoxIconWarning);
    std::string proposed;
    // The handler stands in for the file dialog. It notes the proposed name and returns false,
    // which counts as a cancelled dialog, so nothing is written.
    CNewFileSelector::setHandler([&](const CNewFileSelector& selector, std::vector<std::string>&) {
        proposed = selector.getDefaultSaveName();
        return false;
    });
    editor->SavePreset(true);
    // A search from position 0 that finds the text at 0 is a prefix test, so an extension after
    // the name does not matter. Brass 4 leads to Brass 5 by the counting rule tested above.
    EXPECT_EQ(proposed.rfind("Brass 5", 0), 0u) << proposed;
}

// The current preset comes from Keys 1 and the dialog answers with a different, existing file.
// That is the case where a save could destroy something the user did not have open, so the
// question must come before any write.
TEST_F(SavePresetsTest, SaveAsOntoAnotherFileAsksFirstAndNoKeepsIt)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("save-as");
    const SPresetInfo* first = AddPresetFile(folder, "Keys 1");
    ASSERT_NE(first, nullptr);
    editor->SetCurrentPreset(first);
    const fs::path other = folder / "Other.vlpr";
    // The content is plain text that no preset save would produce, so comparing the bytes shows
    // whether the file was touched.
    WriteBytes(other, "the user's own file");
    AnswerDialogsWith(other.string());
    boxes.answers = {kMessageBoxResultNo};
    editor->SavePreset(true);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, "Are you sure you want to overwrite this preset?");
    EXPECT_EQ(boxes.shown.back().icon, kMessageBoxIconQuestion);
    EXPECT_EQ(Bytes(other), "the user's own file");
    // The file is on disk but was never indexed, and a refused save must not add it to the list
    // either.
    EXPECT_EQ(Listed(other), nullptr);
    // Yes writes the preset there and lists it.
    boxes.answers = {kMessageBoxResultYes};
    // The dialog answer set above is still in force, so this second save goes to the same file and
    // differs from the first only in the answer to the question.
    editor->SavePreset(true);
    EXPECT_NE(Bytes(other), "the user's own file");
    EXPECT_NE(Listed(other), nullptr);
    // The current preset takes its name from the file it was saved as, no longer from Keys 1.
    EXPECT_STREQ(editor->GetCurrentPresetName(), "Other");
}

TEST_F(SavePresetsTest, AFailedSaveListsNothingAndSaysSo)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("save-fails");
    // The folder in the middle is deliberately not created. The save has to fail on it, as it does
    // not make folders on its own.
    const fs::path target = folder / "missing folder" / "Lost.vlpr";
    AnswerDialogsWith(target.string());
    editor->SavePreset(true);
    EXPECT_FALSE(fs::exists(target));
    // An entry for a file that was never written would offer the user a preset that cannot be
    // loaded.
    EXPECT_EQ(Listed(target), nullptr);
    ASSERT_FALSE(boxes.shown.empty());
    // Just the start is compared, since what follows the line break depends on the path of the
    // test folder.
    EXPECT_EQ(boxes.shown.back().text.rfind("Could not save preset file: \n", 0), 0u) << boxes.shown.back().text;
    EXPECT_EQ(boxes.shown.back().icon, kMessageBoxIconError);
}

// The bank text is derived from where the file lies below the user presets folder: Leads/Saw
// Lead.vlpr gives the folder name with a trailing backslash, and a file directly in the root gives
// an empty bank.
TEST_F(SavePresetsTest, ANewFileInAFolderOfTheUserPresetsTakesTheFolderAsItsBank)
{
    OpenEditor();
    const fs::path root = UserPresetsFolder();
    // With an empty root the paths below would be relative, and the test would create folders in
    // the working directory.
    ASSERT_FALSE(root.empty());
    fs::create_directories(root / "Leads");
    struct SCase
    {
        fs::path file;
        const char* bank;
    };
    const SCase cases[] = {{root / "Leads" / "Saw Lead.vlpr", "Leads\\"}, {root / "Plain Lead.vlpr", ""}};
    for (const SCase& c : cases)
    {
        // Both cases start from a blank bank and no current preset. Without this the second case
        // would begin with the bank the first one left behind and could not show that the root
        // gives an empty one.
        synth->GetPreset()->SetBank("");
        editor->SetCurrentPreset(nullptr);
        AnswerDialogsWith(c.file.string());
        editor->SavePreset(true);
        ASSERT_TRUE(fs::exists(c.file)) << c.file;
        // The bank is checked in two places, the loaded preset here and the index entry below,
        // because the browser's list and the sound in the synth have to agree.
        EXPECT_STREQ(synth->GetPreset()->GetBank(), c.bank) << c.file;
        const SPresetInfo* listed = Listed(c.file);
        ASSERT_NE(listed, nullptr);
        EXPECT_STREQ(listed->bank, c.bank);
    }
}

// The scripted box answers at once, so the return value tells directly whether the file was
// deleted. In a host window the same call returns before the answer is known, as HostQuestionsTest
// shows.
TEST_F(SavePresetsTest, DeleteAsksFirstAndOnlyYesDeletes)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("delete");
    const SPresetInfo* preset = AddPresetFile(folder, "Pad 1");
    ASSERT_NE(preset, nullptr);
    editor->SetCurrentPreset(preset);
    const fs::path file = folder / "Pad 1.vlpr";
    boxes.answers = {kMessageBoxResultNo};
    EXPECT_FALSE(editor->DeletePreset());
    EXPECT_EQ(boxes.shown.back().text, "Are you sure you want to delete this preset?");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_NE(Listed(file), nullptr);
    boxes.answers = {kMessageBoxResultYes};
    EXPECT_TRUE(editor->DeletePreset());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Listed(file), nullptr);
    // An id of -1 means that no preset is current. Keeping the old id would point at an entry that
    // is no longer listed.
    EXPECT_EQ(editor->GetCurrentPresetId(), -1);
}

TEST_F(SavePresetsTest, RenameMovesTheFileAndKeepsTheListed)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("rename");
    const SPresetInfo* preset = AddPresetFile(folder, "Old Name");
    ASSERT_NE(preset, nullptr);
    editor->SetCurrentPreset(preset);
    const fs::path renamed = folder / "New Name.vlpr";
    // The new name is chosen in a file dialog, so the answer is a full path and the preset's name
    // follows from the file name.
    AnswerDialogsWith(renamed.string());
    EXPECT_TRUE(editor->RenamePreset());
    EXPECT_FALSE(fs::exists(folder / "Old Name.vlpr"));
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_NE(Listed(renamed), nullptr);
    // The loaded preset is renamed along with the file, otherwise the next save would write the
    // old name into the renamed file.
    EXPECT_STREQ(synth->GetPreset()->GetPresetName(), "New Name");
    // A cancelled dialog renames nothing.
    AnswerDialogsWith("");
    EXPECT_FALSE(editor->RenamePreset());
    EXPECT_TRUE(fs::exists(renamed));
}

TEST(PreviewSpreadsheet, RowsAreReadCheckedAndBadOnesSkipped)
{
    SPresetInfo lead {};
    std::strcpy(lead.name, "Lead 1");
    // The reader looks presets up by bare name: Presets/Lead 1.vlpr reaches this function as Lead
    // 1, without folder and extension. A null result makes the reader skip the row.
    auto find = [&](const char* name) { return std::strcmp(name, "Lead 1") == 0 ? &lead : nullptr; };
    // The first line decides the separator even when later lines use the other one.
    const std::vector<std::string> lines = {
        "file;note;velocity;wheel;chord;start;length",
        "Presets/Lead 1.vlpr; C3 ;100;4;yes;2500;3000",
        "Lead 1.vlpr,C3,100,4,yes,2500,3000",
        "Lead 1.vlpr;D#4;90;0;TRUE;0;999",
        "Lead 1.vlpr;C3;100;4;no;2500",
        "Unknown.vlpr;C3;100;4;no;0;1000",
        "Lead 1.vlpr;60;100;4;no;0;1000",
        "Lead 1.vlpr;H3;100;4;no;0;1000",
        "Lead 1.vlpr;C3;100;4;no;-500;1000",
        "Lead 1.vlpr;C3;100;4;no;0;99999999999999999999",
        "Lead 1.vlpr;C3;100;4;no;0;90000000",
        "Lead 1.vlpr;C3;1x0;4;no;0;1000",
    };
    // Of the eleven rows after the heading two survive. The others fail in turn on the wrong
    // separator, a missing field, an unknown preset, a note given as a number, a note letter that
    // does not exist, a negative start, two lengths that are too large and a velocity with a
    // letter in it.
    const std::vector<SPreviewRow> rows = ReadPreviewSpreadsheet(lines, find);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].preset, &lead);
    EXPECT_EQ(rows[0].first, 100);
    EXPECT_EQ(rows[0].second, 4);
    EXPECT_TRUE(rows[0].flag);
    // Times are given in milliseconds and kept in whole seconds: start 2500 becomes 2, and start
    // plus length, 5500, becomes 5.
    EXPECT_EQ(rows[0].startSecond, 2);
    EXPECT_EQ(rows[0].endSecond, 5);
    EXPECT_TRUE(rows[1].flag);
    EXPECT_EQ(rows[1].startSecond, 0);
    // A length of 999 from 0 still ends at 1, so a short row does not end in the second it starts
    // in.
    EXPECT_EQ(rows[1].endSecond, 1);
    // From C3 to D#4 is an octave of 12 plus 3 semitones. Comparing the distance keeps the test
    // independent of which number C3 has.
    EXPECT_EQ(rows[1].note, rows[0].note + 15);
    // With a comma first line, commas separate.
    const std::vector<SPreviewRow> commas = ReadPreviewSpreadsheet({"a,b,c,d,e,f,g", lines[2]}, find);
    ASSERT_EQ(commas.size(), 1u);
    EXPECT_EQ(commas[0].startSecond, 2);
}

TEST(AuthoringFolders, OnlyPlainNamesBecomeFolders)
{
    // Refused are empty names, separators of either kind, a colon, a control character and two
    // dots anywhere, even inside a name as in x..y. Spaces and hyphens are allowed.
    const std::pair<const char*, bool> cases[] = {
        {"Leads", true},   {"Factory Presets", true}, {"VL3-EXP1", true}, {"", false},      {"..", false},
        {".", false},      {"a/b", false},            {"a\\b", false},    {"../up", false}, {"x..y", false},
        {"C:Bank", false}, {"tab\there", false},
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(IsPlainFolderName(name), plain) << name;
}
}  // namespace

// "Assign attributes": a name that starts with category codes gives the file the preset's name;
// without codes, or when the name cannot be a file of its own there, the file keeps its name. The
// preset is saved in every case.
TEST_F(SavePresetsTest, AssigningAttributesRenamesAfterANameWithCodesAndAlwaysSaves)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("assign-attributes");
    // The command is found by its number in the command table and run through its row, so the test
    // also covers the entry that connects the number with the action.
    const CVelmora3Editor::SCommandRow* row =
        CVelmora3Editor::FindCommandRow(934, CVelmora3Editor::kControlCommands);
    ASSERT_NE(row, nullptr);
    struct SCase
    {
        const char* file;
        const char* presetName;
        const char* expectedFile;
    };
    const SCase cases[] = {
        {"Deep One", "BA Deep One", "BA Deep One"},  // codes: renamed to the present name
        {"Plain", "Plain Pad", "Plain"},              // no codes: the file keeps its name
        {"Taken", "BA Taken", "Taken"},               // another file has that name: kept as it is
        {"Slash", "BA a/b", "Slash"},                 // not a plain file name
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Each case in a folder of its own, where the other file is the user's.
        const fs::path own = folder / c.file;
        fs::create_directories(own);
        // The file is present in every case, but it stands in the way only in the Taken case,
        // where the codes ask for exactly this name.
        WriteBytes(own / "BA Taken.vlpr", "the user's own file");
        const SPresetInfo* preset = AddPresetFile(own, c.file);
        ASSERT_NE(preset, nullptr);
        editor->SetCurrentPreset(preset);
        // The name changes in the loaded preset only. The file on disk keeps its old content until
        // the command saves, which is what the byte comparison below relies on.
        synth->GetPreset()->SetPresetName(c.presetName);
        const std::string before = Bytes(own / (std::string(c.file) + ".vlpr"));
        row->run(*editor, 934);
        const fs::path expected = own / (std::string(c.expectedFile) + ".vlpr");
        EXPECT_TRUE(fs::exists(expected));
        EXPECT_NE(Listed(expected), nullptr);
        // The current preset must follow the file, or the next plain save would recreate the old
        // one.
        EXPECT_EQ(editor->GetCurrentPresetPath(), expected.string());
        if (std::string(c.file) != c.expectedFile)
            EXPECT_FALSE(fs::exists(own / (std::string(c.file) + ".vlpr")));
        // Saved: the file now holds the preset's new name.
        EXPECT_NE(Bytes(expected), before);
        EXPECT_EQ(Bytes(own / "BA Taken.vlpr"), "the user's own file");
    }
}

// The report after a load lists what the load found missing; a load that missed nothing shows
// nothing, and a newer preset shows the version text.
TEST_F(SavePresetsTest, TheLoadReportListsWhatTheLoadFoundMissing)
{
    OpenEditor();
    const fs::path folder = testsupport::FreshTestFolder("load-report");
    const SPresetInfo* preset = AddPresetFile(folder, "Fine");
    ASSERT_NE(preset, nullptr);
    // Drops whatever opening the editor or adding the file may have shown, so that the empty list
    // below speaks for this load alone.
    boxes.shown.clear();
    EXPECT_TRUE(editor->LoadPresetFile((folder / "Fine.vlpr").string().c_str()));
    EXPECT_TRUE(boxes.shown.empty());

    // The load returns false and the report names the missing bank by its full path. The text is
    // compared whole, including its line ends.
    EXPECT_FALSE(editor->LoadPresetFromBank("/nowhere/Gone Bank.vlpb", "Lead"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "The following errors occured while loading preset \r\nPreset bank is not installed: /nowhere/Gone "
              "Bank.vlpb\r\n");
    EXPECT_EQ(boxes.shown[0].icon, kMessageBoxIconWarning);
    EXPECT_EQ(boxes.shown[0].title, "Velmora 3");

    boxes.shown.clear();
    // The argument 1 selects the text about a newer version in place of the list of missing
    // things.
    editor->ShowPresetLoadReport(1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.rfind("This preset was saved by a newer version", 0), 0u) << boxes.shown[0].text;
}

// ---- Inside a host nobody installs a process-wide box: the editor asks in its own window ----

namespace
{
// Runs the editor without a message box handler, so that questions open as a view in its own
// window. An answer then arrives later: a command returns first, a click or key answers the box,
// and the next idle pass carries the answer out.
class HostQuestionsTest : public SavePresetsTest
{
protected:
    void SetUp() override
    {
        // The base must run first. A handler installed after the reset would answer in place of
        // the window's own box.
        SavePresetsTest::SetUp();
        // The fixture's scripted box stands for the standalone's; a host has none.
        SetMessageBoxHandler(nullptr, nullptr);
    }
    CMessageBoxView* Box() const { return editor->GetMessageBoxView(); }
    // Clicks the box's button as the frame hears a click, then lets the idle pass take the answer.
    void Press(const char* text)
    {
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_NE(Box(), nullptr);
        for (const auto& b : Box()->GetButtons())
            if (b.text == text)
            {
                // The middle of the button is taken from its own rectangle, so the click still
                // hits if the layout of the box changes.
                const CPoint at((b.rect.left + b.rect.right) / 2, (b.rect.top + b.rect.bottom) / 2);
                Platform()->mouseMove(at);
                Platform()->mouseDown(at);
                Platform()->mouseUp(at);
                editor->Idle();
                // Leaves at once, because the idle pass may have taken the box away and the loop
                // runs over that box's buttons.
                return;
            }
        ADD_FAILURE() << "no button " << text;
    }
    fs::path AddCurrentPreset(const char* folderName)
    {
        const fs::path folder = testsupport::FreshTestFolder(folderName);
        const SPresetInfo* preset = AddPresetFile(folder, "Pad 1");
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a path.
        EXPECT_NE(preset, nullptr);
        editor->SetCurrentPreset(preset);
        return folder / "Pad 1.vlpr";
    }
};
}  // namespace

TEST_F(HostQuestionsTest, DeleteAsksInTheWindowAndDeletesOnlyOnceYesIsPressed)
{
    OpenEditor();
    const fs::path file = AddCurrentPreset("host-delete");
    // False here means not deleted yet, not refused: the question has only just been opened.
    EXPECT_FALSE(editor->DeletePreset());
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->GetText(), "Are you sure you want to delete this preset?");
    EXPECT_EQ(editor->GetFrame()->getModalView(), Box());
    ASSERT_EQ(Box()->GetButtons().size(), 2u);
    EXPECT_TRUE(fs::exists(file));
    // Clicks beside the buttons, idle passes and keys other than Return and Escape answer nothing.
    const CRect panel = Box()->GetPanelRect();
    // Two units inside the corner is on the panel but beside the buttons, so a click there must
    // leave the question open.
    Platform()->mouseDown(CPoint(panel.left + 2, panel.top + 2));
    Platform()->mouseUp(CPoint(panel.left + 2, panel.top + 2));
    Platform()->keyDown('y');
    for (int i = 0; i < 4; ++i)
        editor->Idle();
    ASSERT_NE(Box(), nullptr);
    EXPECT_TRUE(fs::exists(file));
    // Escape refuses.
    Platform()->keyDown(0, VKEY_ESCAPE);
    editor->Idle();
    EXPECT_EQ(Box(), nullptr);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(editor->GetFrame()->getModalView(), nullptr);
    // No refuses.
    editor->DeletePreset();
    Press("No");
    EXPECT_EQ(Box(), nullptr);
    EXPECT_TRUE(fs::exists(file));
    // Yes deletes.
    editor->DeletePreset();
    Press("Yes");
    EXPECT_EQ(Box(), nullptr);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Listed(file), nullptr);
    EXPECT_EQ(editor->GetCurrentPresetId(), -1);
}

TEST_F(HostQuestionsTest, AFailedSaveShowsItsErrorInTheWindow)
{
    OpenEditor();
    const fs::path target = testsupport::FreshTestFolder("host-save-fails") / "missing folder" / "Lost.vlpr";
    AnswerDialogsWith(target.string());
    editor->SavePreset(true);
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->GetText().rfind("Could not save preset file: \n", 0), 0u) << Box()->GetText();
    ASSERT_EQ(Box()->GetButtons().size(), 1u);
    EXPECT_EQ(Box()->GetButtons()[0].text, "OK");
    // With a single button Return stands for OK, so an error can be dismissed from the keyboard.
    Platform()->keyDown(0, VKEY_RETURN);
    editor->Idle();
    EXPECT_EQ(Box(), nullptr);
}

TEST_F(HostQuestionsTest, QuestionsWaitTheirTurnAndAWindowThatClosesDropsThem)
{
    OpenEditor();
    const fs::path file = AddCurrentPreset("host-close");
    std::vector<int> answers;
    editor->AskMessage("First", kMessageBoxOk, kMessageBoxIconInformation, [&](int a) { answers.push_back(a); });
    // Asked while the first message is still open, so it has to queue up rather than replace it or
    // be lost.
    editor->DeletePreset();
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->GetText(), "First");
    // The count includes the message on screen: First is shown and the delete question waits,
    // which makes 2.
    EXPECT_EQ(editor->GetWaitingMessageCount(), 2);
    Press("OK");
    EXPECT_EQ(answers, std::vector<int>{kMessageBoxResultOk});
    ASSERT_NE(Box(), nullptr);
    EXPECT_EQ(Box()->GetText(), "Are you sure you want to delete this preset?");
    // The host closes the editor while the question is open: nothing is deleted, then or later.
    editor->CloseEditorWindow();
    EXPECT_EQ(editor->GetWaitingMessageCount(), 0);
    // An idle pass after closing would carry out an answer that had been left behind, so the file
    // is checked after it.
    editor->Idle();
    EXPECT_TRUE(fs::exists(file));
    // Without a window nobody is asked: the question is refused at once.
    EXPECT_FALSE(editor->DeletePreset());
    EXPECT_TRUE(fs::exists(file));
}
