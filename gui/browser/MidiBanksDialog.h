// The MIDI banks dialog: the 128 program bank slots of the preset manager and the programs of
// the chosen bank, with renaming, moving and deleting of banks and programs. Changes are written
// ("MidiPrograms.xml") when the dialog closes. Only banks 0 to 127 and programs the bank holds
// are ever acted on, whatever the lists' selections say.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "gui/framework/BaseEditor.h"
#include "gui/framework/ViewPointer.h"

class CBaseControl;
class CListbox;
class CPresetManager;

class CMidiBanksDialogEditor : public CBaseEditor
{
public:
    CMidiBanksDialogEditor(CBaseEditor* parent, CChunkInstance* node);

    void Open() override;
    void Close() override;
    void SetCallbacks() override;
    void LookUpControls() override;

    void SelectBank(int index);
    void SetCurrentProgram(int index) { m_currentProgram = index; }
    int GetCurrentBank() const { return m_currentBank; }
    int GetCurrentProgram() const { return m_currentProgram; }

    // The callbacks of the dialog's controls, by key.
    void OnBankList();
    void OnProgramList();
    void MoveBankUp();
    void MoveBankDown();
    void DeleteBank();
    void MoveProgramUp();
    void MoveProgramDown();
    void DeleteProgram();
    void SaveBankName();

    // "005-Leads", "042-(Empty Bank)"; "001-(Empty Program)", "001-007-Pad" in a bank of more than
    // 128 programs.
    static std::string BankItemText(int bank, const char* name);
    static std::string ProgramItemText(int program, int count, const char* presetName);

private:
    CPresetManager* Presets() const;
    // Asks in the editor's window; then runs only when Yes was pressed and this dialog is still open.
    void Ask(const char* question, std::function<void()> then);
    bool ValidBank() const { return m_currentBank >= 0 && m_currentBank < 128; }
    int ProgramCount() const;
    void SetBankItem(int bank);
    void RemoveProgram(int bank, int program);

    TViewPointer<CListbox> m_bankList;
    TViewPointer<CListbox> m_programList;
    TViewPointer<CBaseControl> m_nameBox;
    int m_currentBank = -1;
    int m_currentProgram = -1;
    // Gone with the dialog: an answer that comes later finds it expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

void RegisterMidiBanksDialog();
