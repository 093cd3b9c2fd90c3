// The MIDI banks dialog over the dialog node's controls: bank numbers as three digits also after
// a delete, no move past either end, No keeps a bank, a 300-program bank numbered 000-000 to
// 002-043, a short bank listing only its own programs, renaming an empty slot changing nothing,
// selections outside the banks and programs acting on nothing, and closing after a move writing
// the banks.
#include "content/MidiBank.h"
#include "content/tests/PresetManagerFixture.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/MessageBox.h"
#include "gui/browser/MidiBanksDialog.h"
#include "gui/browser/tests/BrowserTestSupport.h"
#include "gui/controls/Listbox.h"
#include "presettree/ChunkTypes.h"
#include "presettree/DialogStates.h"

using namespace VSTGUI;
using containertest::OffscreenFrame;

namespace
{
using Dialog = CMidiBanksDialogChunkInstance;
namespace fs = std::filesystem;

// Drives the dialog's editor directly and checks the list controls against the preset manager. A
// test makes its banks first, then calls Open, which fills in the control pointers that the text
// helpers need.
class MidiBanksDialogTest : public browsertest::BrowserTest
{
protected:
    void SetUp() override
    {
        browsertest::BrowserTest::SetUp();
        // The dialog's editor comes from the creator the browser entered.
        editor->DeleteChildEditors();
        editor->CreateChildEditors();
        // The dialog's node is looked up in the root's tree, and its editor is the one just
        // recreated. Both are checked here because Open and the tests use them without checking.
        node = dynamic_cast<CContainerChunkInstance*>(root)->FindChildOfType(CT_MIDI_BANKS_DIALOG);
        ASSERT_NE(node, nullptr);
        dialog = dynamic_cast<CMidiBanksDialogEditor*>(EditorOf(node));
        ASSERT_NE(dialog, nullptr);
        // P0 to P299 is enough for a bank longer than two blocks of 128 programs, and it is the
        // upper limit for MakeBank's count.
        for (int i = 0; i < 300; ++i)
            AddPreset("P" + std::to_string(i));
    }
    // Builds a skin with two lists and a name box bound to the node's own parameters, then opens
    // the dialog on it. The frame is the caller's and has to outlive the use of the controls.
    void Open(OffscreenFrame& f)
    {
        // The ids are read from the node's parameters, so the skin binds to whatever ids the node
        // gives them.
        auto id = [&](int index) { return IdOf(node->GetParameter(index)); };
        const std::string list = "\" backStyle=\"Panel\" itemStyle=\"Row\" selectedItemStyle=\"Selected\""
                                 " scrollBarStyle=\"Bar\"/>";
        const std::string body =
            "<CListbox controlId=\"" + id(Dialog::kBl) + "\" left=\"8\" top=\"8\" right=\"160\" bottom=\"200" + list +
            "<CListbox controlId=\"" + id(Dialog::kPl) + "\" left=\"168\" top=\"8\" right=\"320\" bottom=\"200" + list +
            "<CTextbox controlId=\"" + id(Dialog::kBn) + "\" left=\"8\" top=\"208\" right=\"160\" bottom=\"224\""
            " textStyle=\"Off\"/>";
        LoadBrowser("<CTemplate name=\"T\"><CViewContainer right=\"328\" bottom=\"232\" backgroundStyle=\"Panel\">" +
                    body + "</CViewContainer></CTemplate>");
        CViewContainer* c = BuildInto(f, root);
        ASSERT_NE(c, nullptr);
        dialog->Open();
        auto lists = All<CListbox>(c);
        ASSERT_EQ(lists.size(), 2u);
        // Bank and program lists are told apart by position alone, so the order of the two
        // listboxes in the skin text above matters.
        banks = lists[0];
        programs = lists[1];
        auto boxes = All<CBaseControl>(c);
        // The name box is found by the parameter it is bound to, since the search returns every
        // control of the dialog, the lists included.
        for (CBaseControl* b : boxes)
            if (b->GetParameter() == node->GetParameter(Dialog::kBn))
                nameBox = b;
        ASSERT_NE(nameBox, nullptr);
    }
    // A missing item reads as "(none)", so a wrong index shows up as a failed comparison and not
    // as a null access.
    std::string BankText(int i) const { return banks->GetItem(i) ? banks->GetItem(i)->text : "(none)"; }
    std::string ProgramText(int i) const { return programs->GetItem(i) ? programs->GetItem(i)->text : "(none)"; }
    void MakeBank(int slot, int count, const char* category)
    {
        std::vector<SPresetInfo*> all = presets.GetPresetList(0);
        // Keeps the first count presets of the list. A count above the list's length would pad it
        // with null pointers.
        all.resize(size_t(count));
        // With only the category set and the other filters at "(All)", the bank takes the category
        // as its name, which the tests rely on in their expected texts.
        presets.AssignPresetsToMidiBank(all, category, "(All)", "(All)", "(All)", "(All)", slot);
    }

    CChunkInstance* node = nullptr;
    CMidiBanksDialogEditor* dialog = nullptr;
    CListbox* banks = nullptr;
    CListbox* programs = nullptr;
    CBaseControl* nameBox = nullptr;
};

TEST_F(MidiBanksDialogTest, BankNumbersHaveThreeDigitsAlsoAfterADelete)
{
    // The slots sit on both sides of each change in digit count: 9 to 10 and 99 to 100.
    for (int slot : {0, 9, 10, 99, 100})
        MakeBank(slot, 3, "Leads");
    OffscreenFrame f(CRect(0, 0, 328, 232), 1.0, controlstest::kBack);
    Open(f);
    ASSERT_EQ(banks->GetItemCount(), 128);
    for (int slot : {0, 9, 10, 99, 100})
    {
        char expected[32];
        std::snprintf(expected, sizeof(expected), "%03d-Leads", slot);
        EXPECT_EQ(BankText(slot), expected);
    }
    EXPECT_EQ(BankText(42), "042-(Empty Bank)");
    // No keeps the bank, Yes empties the slot.
    dialog->SelectBank(99);
    host->answer = kMessageBoxResultNo;
    dialog->DeleteBank();
    // After No, both the manager and the list are checked, as either could change without the
    // other.
    EXPECT_NE(presets.GetMidiBank(99), nullptr);
    EXPECT_EQ(BankText(99), "099-Leads");
    EXPECT_EQ(host->questions.back(), "Are you sure you want to delete this bank?");
    host->answer = kMessageBoxResultYes;
    dialog->DeleteBank();
    EXPECT_EQ(presets.GetMidiBank(99), nullptr);
    EXPECT_EQ(BankText(99), "099-(Empty Bank)");
}

TEST_F(MidiBanksDialogTest, BanksDoNotMovePastEitherEndAndMovesFollowTheItems)
{
    MakeBank(0, 2, "Bass");
    MakeBank(127, 2, "Pads");
    OffscreenFrame f(CRect(0, 0, 328, 232), 1.0, controlstest::kBack);
    Open(f);
    dialog->SelectBank(0);
    dialog->MoveBankUp();
    // The first bank has no neighbour above, so the selection and the bank's name both stay; the
    // same holds for 127 below.
    EXPECT_EQ(dialog->GetCurrentBank(), 0);
    EXPECT_STREQ(presets.GetMidiBankName(0), "Bass");
    dialog->SelectBank(127);
    dialog->MoveBankDown();
    EXPECT_EQ(dialog->GetCurrentBank(), 127);
    // Moving up swaps bank 127 with the empty slot 126: the name goes to 126, 127 reads as empty,
    // and the list's selection follows the bank.
    dialog->MoveBankUp();
    EXPECT_EQ(dialog->GetCurrentBank(), 126);
    EXPECT_STREQ(presets.GetMidiBankName(126), "Pads");
    EXPECT_EQ(BankText(126), "126-Pads");
    EXPECT_EQ(BankText(127), "127-(Empty Bank)");
    EXPECT_EQ(banks->GetSelectedIndex(), 126);
}

TEST_F(MidiBanksDialogTest, ProgramListsNumberLongBanksAndListOnlyWhatAShortBankHolds)
{
    MakeBank(3, 300, "Keys");
    MakeBank(4, 5, "Short");
    OffscreenFrame f(CRect(0, 0, 328, 232), 1.0, controlstest::kBack);
    Open(f);
    dialog->SelectBank(3);
    ASSERT_EQ(programs->GetItemCount(), 300);
    EXPECT_EQ(ProgramText(0), "000-000-P0");
    // A long bank's programs are numbered by block of 128 and place within it: 129 is 1 * 128 + 1,
    // giving 001-001, and 299 is 2 * 128 + 43, giving 002-043. The bank of five below shows a
    // single number.
    EXPECT_EQ(ProgramText(129), "001-001-P129");
    EXPECT_EQ(ProgramText(299), "002-043-P299");
    dialog->SelectBank(4);
    ASSERT_EQ(programs->GetItemCount(), 5);
    EXPECT_EQ(ProgramText(1), "001-P1");
    // Moving the last program down or past the bank, or a program before the first, changes
    // nothing; selections outside do not reach the manager.
    dialog->SetCurrentProgram(4);
    dialog->MoveProgramDown();
    EXPECT_EQ(dialog->GetCurrentProgram(), 4);
    // One below the first program, one past the last of five, and an index far beyond this bank
    // though still under 128.
    for (int outside : {-1, 5, 127})
    {
        SCOPED_TRACE(outside);
        // Cleared on each round, so the check below proves that DeleteProgram did not even ask.
        host->questions.clear();
        dialog->SetCurrentProgram(outside);
        dialog->MoveProgramUp();
        dialog->MoveProgramDown();
        dialog->DeleteProgram();
        EXPECT_TRUE(host->questions.empty());
        EXPECT_EQ(presets.GetMidiBankSize(4), 5);
    }
    // A bank index outside 0..127 selects nothing.
    dialog->SelectBank(-1);
    dialog->SelectBank(128);
    EXPECT_EQ(dialog->GetCurrentBank(), 4);
    dialog->SetCurrentProgram(1);
    dialog->MoveProgramUp();
    // Moving program 1 up swaps it with program 0. The numbers belong to the positions and are not
    // carried along, so P1 now reads 000.
    EXPECT_EQ(ProgramText(0), "000-P1");
    EXPECT_EQ(ProgramText(1), "001-P0");
    EXPECT_EQ(programs->GetSelectedIndex(), 0);
    host->answer = kMessageBoxResultYes;
    dialog->SetCurrentProgram(4);
    dialog->DeleteProgram();
    EXPECT_EQ(presets.GetMidiBankSize(4), 4);
    EXPECT_EQ(programs->GetItemCount(), 4);
    // Deleting the last program leaves index 4 past the end, so the selection falls back to 3, the
    // new last one.
    EXPECT_EQ(dialog->GetCurrentProgram(), 3);
}

TEST_F(MidiBanksDialogTest, RenamingAnEmptySlotChangesNothingAndClosingAfterAMoveWritesTheBanks)
{
    MakeBank(5, 3, "Leads");
    OffscreenFrame f(CRect(0, 0, 328, 232), 1.0, controlstest::kBack);
    Open(f);
    dialog->SelectBank(6);
    EXPECT_STREQ(nameBox->GetText(), "");
    // The slot holds no bank, so saving the typed name must neither create one nor alter the
    // list's text.
    nameBox->SetText("Nothing");
    dialog->SaveBankName();
    EXPECT_EQ(presets.GetMidiBank(6), nullptr);
    EXPECT_EQ(BankText(6), "006-(Empty Bank)");
    dialog->SelectBank(5);
    EXPECT_STREQ(nameBox->GetText(), "Leads");
    nameBox->SetText("Solo Leads");
    dialog->SaveBankName();
    EXPECT_STREQ(presets.GetMidiBankName(5), "Solo Leads");
    EXPECT_EQ(BankText(5), "005-Solo Leads");

    // The user's folder of this test alone.
    presettest::CFakeServices services;
    services.root = testsupport::FreshTestFolder("banks").string();
    // The services object is local to this test, so the previous pointer is kept and put back at
    // the end; otherwise the global would point at a destroyed object. The checks in between are
    // EXPECT ones, which let the test run on to that line.
    ISynthServices* previous = GetSynthServices();
    SetSynthServices(&services);
    char user[512] = {};
    services.GetFolderPath(user, 511, kFolderUserFiles);
    fs::create_directories(user);
    const std::string file = std::string(user) + "/MidiPrograms.xml";
    // Any earlier copy is removed, so the file found after Close must have been written by this
    // run.
    RemoveFile(file.c_str());
    dialog->SetCurrentProgram(0);
    dialog->MoveProgramDown();
    dialog->Close();
    EXPECT_TRUE(FileExists(file.c_str()));
    SetSynthServices(previous);
}
}  // namespace
