/*
 * Runs the dialog that edits the 128 MIDI banks and the programs in them. The preset manager holds
 * the data; the two lists only mirror it, so each edit goes to the manager first and then rewrites
 * the rows it touched. m_currentBank and m_currentProgram say what the buttons act on and must
 * follow the list selections. Deletions wait for an answer that may come later, so their state is
 * checked again then. Changes are saved when the dialog closes.
 */
#include "gui/browser/MidiBanksDialog.h"

#include <cstdio>
#include <cstring>

#include "content/MidiBank.h"
#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/MessageBox.h"
#include "gui/browser/BrowserHost.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/MasterEditor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/DialogStates.h"

using namespace VSTGUI;

namespace
{
using Dialog = CMidiBanksDialogChunkInstance;

CBaseEditor* CreateMidiBanksDialog(CBaseEditor* parent, CChunkInstance* node)
{
    return new CMidiBanksDialogEditor(parent, node);
}

// The callbacks get the editor as a bare pointer; it must be the same type that SetCallbacks
// passes as context.
CMidiBanksDialogEditor* Of(void* context) { return static_cast<CMidiBanksDialogEditor*>(context); }
}  // namespace

void RegisterMidiBanksDialog()
{
    SetEditorCreator(CT_MIDI_BANKS_DIALOG, CreateMidiBanksDialog);
}

CMidiBanksDialogEditor::CMidiBanksDialogEditor(CBaseEditor* parent, CChunkInstance* node) : CBaseEditor(parent, node)
{
}

std::string CMidiBanksDialogEditor::BankItemText(int bank, const char* name)
{
    char text[160];
    std::snprintf(text, sizeof(text), "%03d-%s", bank, name ? name : "(Empty Bank)");
    // Limits the text to 127 characters: four for the number and dash, up to 123 for the name.
    // Shorter texts already end earlier and are unaffected.
    text[127] = 0;
    return text;
}

std::string CMidiBanksDialogEditor::ProgramItemText(int program, int count, const char* presetName)
{
    char text[128];
    // More than 128 programs do not fit one run of numbers, so the text then carries a group as
    // well: program 130 of 200 begins "001-002-", while program 5 of 100 begins "005-".
    if (count > 128)
        std::snprintf(text, sizeof(text), "%03d-%03d-%s", program / 128, program % 128,
                      presetName ? presetName : "(Empty Program)");
    else
        std::snprintf(text, sizeof(text), "%03d-%s", program % 128, presetName ? presetName : "(Empty Program)");
    text[63] = 0;
    return text;
}

CPresetManager* CMidiBanksDialogEditor::Presets() const
{
    IPresetBrowserHost* host = FindBrowserHost(const_cast<CMidiBanksDialogEditor*>(this));
    // Without a host above the dialog the program-wide manager is used. The result can still be
    // null, so callers test it.
    return host ? host->GetBrowserPresetManager() : GetPresetManager();
}

void CMidiBanksDialogEditor::Ask(const char* question, std::function<void()> then)
{
    CBaseEditor* root = GetRootEditor();
    CMasterEditor* master = root ? root->AsMasterEditor() : nullptr;
    if (!master)
        return;
    // The answer may arrive after this editor is gone, and the stored function holds a bare
    // pointer to it. The weak pointer is therefore tested before the function is called. Without a
    // master editor nothing is asked and nothing is done.
    master->AskMessage(question, kMessageBoxYesNo, kMessageBoxIconQuestion,
                       [alive = std::weak_ptr<int>(m_alive), then = std::move(then)](int answer) {
                           if (answer == kMessageBoxResultYes && !alive.expired() && then)
                               then();
                       });
}

// Gives 0 without a manager or a valid bank, which makes the range checks of the program buttons
// refuse.
int CMidiBanksDialogEditor::ProgramCount() const
{
    CPresetManager* presets = Presets();
    return presets && ValidBank() ? presets->GetMidiBankSize(m_currentBank) : 0;
}

void CMidiBanksDialogEditor::LookUpControls()
{
    // A control that is missing or of another type becomes null, and the methods below then do
    // without it.
    m_bankList = dynamic_cast<CListbox*>(FindFirstControl(Dialog::kBl));
    m_programList = dynamic_cast<CListbox*>(FindFirstControl(Dialog::kPl));
    m_nameBox = dynamic_cast<CBaseControl*>(FindFirstControl(Dialog::kBn));
}

void CMidiBanksDialogEditor::SetCallbacks()
{
    if (!m_node)
        return;
    SetClickCallback(m_node, Dialog::kBl, this, [](void* c, SControlEvent*) { Of(c)->OnBankList(); return true; });
    SetClickCallback(m_node, Dialog::kPl, this, [](void* c, SControlEvent*) { Of(c)->OnProgramList(); return true; });
    SetClickCallback(m_node, Dialog::kPu, this, [](void* c, SControlEvent*) { Of(c)->MoveProgramUp(); return true; });
    SetClickCallback(m_node, Dialog::kPd, this, [](void* c, SControlEvent*) { Of(c)->MoveProgramDown(); return true; });
    SetClickCallback(m_node, Dialog::kDp, this, [](void* c, SControlEvent*) { Of(c)->DeleteProgram(); return true; });
    SetClickCallback(m_node, Dialog::kBu, this, [](void* c, SControlEvent*) { Of(c)->MoveBankUp(); return true; });
    SetClickCallback(m_node, Dialog::kBd, this, [](void* c, SControlEvent*) { Of(c)->MoveBankDown(); return true; });
    SetClickCallback(m_node, Dialog::kDb, this, [](void* c, SControlEvent*) { Of(c)->DeleteBank(); return true; });
    SetClickCallback(m_node, Dialog::kSb, this, [](void* c, SControlEvent*) { Of(c)->SaveBankName(); return true; });
}

void CMidiBanksDialogEditor::Open()
{
    CBaseEditor::Open();
    CPresetManager* presets = Presets();
    if (!m_bankList || !presets)
        return;
    m_bankList->RemoveAllItems();
    // Rows are added in bank order, so a row's index is its bank number; OnBankList relies on
    // this.
    for (int bank = 0; bank < 128; ++bank)
        m_bankList->AddItem(BankItemText(bank, presets->GetMidiBankName(bank)).c_str(), bank);
    // A bank remembered from before, or the first one.
    const int bank = ValidBank() ? m_currentBank : 0;
    m_bankList->SetSelectedItem(bank);
    SelectBank(bank);
}

void CMidiBanksDialogEditor::Close()
{
    // Moves, renames and deletions change only the manager until this call. It comes before the
    // base Close because Presets looks for the host through the editor tree.
    if (CPresetManager* presets = Presets())
        presets->SaveMidiBanks();
    CBaseEditor::Close();
    // With these cleared, an answer to a question that arrives after closing stops at the null
    // checks.
    m_bankList = nullptr;
    m_programList = nullptr;
    m_nameBox = nullptr;
}

void CMidiBanksDialogEditor::SelectBank(int index)
{
    // Also covers a list without a selection, should it report -1: the current bank then stays.
    if (index < 0 || index >= 128)
        return;
    m_currentBank = index;
    // Set to 0 even for an empty bank; the program buttons compare it with the count and refuse.
    m_currentProgram = 0;
    CPresetManager* presets = Presets();
    const char* name = presets ? presets->GetMidiBankName(index) : nullptr;
    if (m_nameBox)
        m_nameBox->SetText(name ? name : "");
    if (!m_programList)
        return;
    m_programList->RemoveAllItems();
    // Without a manager the count is 0, so the loop does not touch the null pointer.
    const int count = ProgramCount();
    for (int i = 0; i < count; ++i)
    {
        const SPresetInfo* info = presets->GetMidiProgram(index, i);
        m_programList->AddItem(ProgramItemText(i, count, info ? info->name : nullptr).c_str(), i);
    }
    m_programList->SetSelectedItem(0);
    m_programList->invalid();
}

void CMidiBanksDialogEditor::SetBankItem(int bank)
{
    CPresetManager* presets = Presets();
    if (m_bankList && presets)
        m_bankList->SetItem(bank, BankItemText(bank, presets->GetMidiBankName(bank)).c_str(), bank);
}

void CMidiBanksDialogEditor::OnBankList()
{
    if (m_bankList)
        SelectBank(m_bankList->GetSelectedIndex());
}

void CMidiBanksDialogEditor::OnProgramList()
{
    if (m_programList)
        m_currentProgram = m_programList->GetSelectedIndex();
}

void CMidiBanksDialogEditor::MoveBankUp()
{
    CPresetManager* presets = Presets();
    if (!presets || !m_bankList || !ValidBank() || m_currentBank == 0)
        return;
    presets->MoveMidiBankUp(m_currentBank);
    // The selection follows the moved bank: bank 5 becomes 4, and rows 4 and 5 are rewritten
    // because the numbers stay while the names change places. The name box and program list still
    // show the same bank, so they are not refilled.
    --m_currentBank;
    SetBankItem(m_currentBank);
    SetBankItem(m_currentBank + 1);
    m_bankList->SetSelectedItem(m_currentBank);
}

void CMidiBanksDialogEditor::MoveBankDown()
{
    CPresetManager* presets = Presets();
    // Bank 127 is the last and has no neighbour below.
    if (!presets || !m_bankList || !ValidBank() || m_currentBank >= 127)
        return;
    presets->MoveMidiBankDown(m_currentBank);
    ++m_currentBank;
    SetBankItem(m_currentBank);
    SetBankItem(m_currentBank - 1);
    m_bankList->SetSelectedItem(m_currentBank);
}

void CMidiBanksDialogEditor::DeleteBank()
{
    CPresetManager* presets = Presets();
    if (!presets || !m_bankList || !ValidBank())
        return;
    const int bank = m_currentBank;
    // The bank number is fixed when the question is asked. If another bank is selected by the time
    // of the answer, nothing is deleted.
    Ask("Are you sure you want to delete this bank?", [this, bank] {
        CPresetManager* presets = Presets();
        if (!presets || !m_bankList || bank != m_currentBank)
            return;
        presets->DeleteMidiBank(bank);
        SetBankItem(bank);
        m_bankList->SetSelectedItem(bank);
        // The row stays, as there are always 128; this refills the name box and the program list
        // for the deleted bank.
        SelectBank(bank);
    });
}

void CMidiBanksDialogEditor::MoveProgramUp()
{
    CPresetManager* presets = Presets();
    const int count = ProgramCount();
    if (!presets || !m_programList || m_currentProgram < 1 || m_currentProgram >= count)
        return;
    presets->MoveMidiProgramUp(m_currentBank, m_currentProgram);
    --m_currentProgram;
    // Only the two rows that changed places are rewritten. The count is unchanged, so the number
    // format of the others still holds.
    for (int i : {m_currentProgram, m_currentProgram + 1})
    {
        const SPresetInfo* info = presets->GetMidiProgram(m_currentBank, i);
        m_programList->SetItem(i, ProgramItemText(i, count, info ? info->name : nullptr).c_str(), i);
    }
    m_programList->SetSelectedItem(m_currentProgram);
}

void CMidiBanksDialogEditor::MoveProgramDown()
{
    CPresetManager* presets = Presets();
    const int count = ProgramCount();
    // In an empty bank count - 1 is -1, so program 0 is refused too.
    if (!presets || !m_programList || m_currentProgram < 0 || m_currentProgram >= count - 1)
        return;
    presets->MoveMidiProgramDown(m_currentBank, m_currentProgram);
    ++m_currentProgram;
    for (int i : {m_currentProgram - 1, m_currentProgram})
    {
        const SPresetInfo* info = presets->GetMidiProgram(m_currentBank, i);
        m_programList->SetItem(i, ProgramItemText(i, count, info ? info->name : nullptr).c_str(), i);
    }
    m_programList->SetSelectedItem(m_currentProgram);
}

void CMidiBanksDialogEditor::DeleteProgram()
{
    CPresetManager* presets = Presets();
    if (!presets || !m_programList || m_currentProgram < 0 || m_currentProgram >= ProgramCount())
        return;
    // Copies of both numbers go with the question, for RemoveProgram to compare with the selection
    // at the time of the answer.
    const int bank = m_currentBank, program = m_currentProgram;
    Ask("Are you sure you want to delete this program?", [this, bank, program] { RemoveProgram(bank, program); });
}

void CMidiBanksDialogEditor::RemoveProgram(int bank, int program)
{
    CPresetManager* presets = Presets();
    // What was asked about is still what the lists show.
    if (!presets || !m_programList || bank != m_currentBank || program != m_currentProgram || program >= ProgramCount())
        return;
    presets->RemoveMidiProgram(m_currentBank, m_currentProgram);
    // The numbers after it move up: the list is written anew.
    const int keep = m_currentProgram;
    // A full refill is also needed for the number format: going from 129 programs to 128 shortens
    // every row's prefix. SelectBank resets the current program to 0, hence the copy taken before.
    SelectBank(m_currentBank);
    const int count = ProgramCount();
    // The same position is kept, or the new last one. Removing program 4 of 5 selects 3, removing
    // 1 keeps 1, and removing the only one gives -1, which the program buttons refuse.
    m_currentProgram = count == 0 ? -1 : (keep < count ? keep : count - 1);
    m_programList->SetSelectedItem(m_currentProgram);
}

void CMidiBanksDialogEditor::SaveBankName()
{
    CPresetManager* presets = Presets();
    // A bank without a name is shown as empty and cannot be given one here.
    if (!presets || !m_nameBox || !ValidBank() || !presets->GetMidiBankName(m_currentBank))
        return;
    // Text typed into the box counts only from this call on; selecting another bank before it
    // overwrites the box.
    presets->RenameMidiBank(m_currentBank, m_nameBox->GetText());
    SetBankItem(m_currentBank);
}
