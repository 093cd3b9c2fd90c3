// The command dispatcher of the editor's menus: one table maps every command id (or range) to its
// operation and to the handlers that accept it. The shared menu's callback sends a chosen id to
// the control handler when the menu opened over a control with a parameter, else to the general.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "content/OnlineLibrary.h"
#include "content/PresetManager.h"
#include "content/UserManager.h"
#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Platform.h"
#include "foundation/Text.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/controls/Labels.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/LayerCommands.h"
#include "gui/root/EditorCommandIds.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presetfiles/BankCommands.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;
using namespace EditorCommand;

namespace
{
using Editor = CVelmora3Editor;

// Null when there is no context control or when that control carries no parameter.
// ExecuteControlCommand makes this same test before it runs a row that is for controls only.
CParameter* ContextParameter(Editor& e)
{
    CBaseControl* control = e.GetContextControl();
    return control ? control->GetParameter() : nullptr;
}

// Applies a value in the parameter's normalised range through the control-value path.
void ApplyNormalized(Editor& e, CParameter* p, double x)
{
    if (!p)
        return;
    // The parameter does the conversion here: it takes the normalised value first, so that
    // GetScaledValue on the next line returns the same setting in its own units. SetParameterValue
    // then applies that scaled value through the editor. Swapping the two lines would apply the
    // old value again.
    p->SetNormalizedValue(float(x), false);
    e.SetParameterValue(p, p->GetScaledValue());
}

// Walks from the plugin to its root, to the global parameter node and then to the setting. If one
// of these is missing, the chain collapses to null and the command does nothing. The menu rows
// pass 0 or 1, as the distance of the id from the first id of its pair.
void SetGlobalParameter(Editor& e, int setting, int value)
{
    CMidiSynthPlugin* synth = e.GetSynthInstance();
    auto* root = synth ? dynamic_cast<CMasterChunkInstance*>(synth->GetRoot()) : nullptr;
    CChunkInstance* global = root ? root->FindChildOfType(CT_GLOBAL_PARAMETERS) : nullptr;
    if (CParameter* p = global ? global->GetParameter(setting) : nullptr)
        p->SetValue(float(value), true, false);
}

// Learning is armed by the parameter's id path, not by its pointer. A null parameter is accepted
// and ignored, and the XY row relies on that, because XYParameter returns null when the context
// control is no XY view.
void MidiLearn(Editor& e, CParameter* p, bool global)
{
    CMidiSynthPlugin* synth = e.GetSynthInstance();
    if (!synth || !p)
        return;
    char path[64];
    GetParameterIdPath(p, path, sizeof(path));
    synth->ArmMidiLearn(path, global);
}

void RemoveMidiLink(Editor& e, CParameter* p)
{
    CMidiSynthEngine* engine = e.GetSynthInstance() ? e.GetSynthInstance()->GetEngine() : nullptr;
    if (!engine || !p)
        return;
    char path[64];
    GetParameterIdPath(p, path, sizeof(path));
    // Caps the path at 31 characters and a terminator before the engine looks the mapping up. A
    // shorter path already ends earlier in the buffer and is not changed by this.
    path[31] = 0;
    engine->RemoveGlobalMidiMapping(path, true);
    // Sent after the removal, so that a view which reads the mappings on this message no longer
    // finds the link.
    e.BroadcastViewMessage("midi mappings loaded");
}

// Axis 0 is X and axis 1 is Y, matching the order of the X and Y command ids. The type test comes
// first, so GetParameterAt is asked of an XY view only; another control gives null.
CParameter* XYParameter(Editor& e, int axis)
{
    CBaseControl* control = e.GetContextControl();
    return control && control->isTypeOf("CXYView") ? control->GetParameterAt(axis) : nullptr;
}

// Builds a new context on each call. Its ask callback holds the editor by reference and
// transferContext holds the editor's address, so neither may be used after the editor is gone. The
// parent window is null while the frame or its platform frame does not exist.
SOnlineLibraryContext OnlineContext(Editor& e)
{
    SOnlineLibraryContext c;
    c.webService = GetWebService();
    c.userManager = GetUserManager();
    c.parentWindow = e.GetFrame() && e.GetFrame()->getPlatformFrame()
                         ? e.GetFrame()->getPlatformFrame()->getPlatformRepresentation()
                         : nullptr;
    c.caption = GetProductCaption();
    c.ask = [&e](const char* text, int type, int icon, std::function<void(int)> answered) {
        // On the GUI thread the box can be opened at once. Another thread hands over a job
        // instead, with the text copied into a string, because the caller's pointer need not be
        // valid by the time the idle pass runs. A null text becomes an empty one.
        if (e.IsGuiThread())
        {
            e.AskMessage(text, type, icon, std::move(answered));
            return;
        }
        // From the web service's worker (what an answer started): the box shows from the idle pass.
        e.PostGuiJob([&e, said = std::string(text ? text : ""), type, icon, answered = std::move(answered)]() mutable {
            e.AskMessage(said.c_str(), type, icon, std::move(answered));
        });
    };
    c.transferContext = &e;
    c.downloadFinished = Editor::GetTransferCallback(2);
    c.deleteFinished = Editor::GetTransferCallback(4);
    return c;
}

// Runs the work before it returns, so a caller's lambda may capture its locals by reference.
// Without a frame the work still runs, only the cursor stays as it is.
void WithWaitCursor(Editor& e, const std::function<void()>& work)
{
    CFrame* frame = e.GetFrame();
    if (frame)
        frame->setCursor(kCursorWait);
    work();
    if (frame)
        frame->setCursor(kCursorDefault);
}

// The bank commands' file dialogs, under the editor's frame: the host's loop goes on while one is
// up, and its answer comes from a later idle pass (closing the window ends the dialog, unanswered).
// The work after a chosen path runs under the wait cursor.
FAskBankPath BankDialogs(Editor& e, bool save)
{
    // The returned function keeps the editor by reference and is called with the dialog's
    // description and the continuation. The continuation is moved into the wrapper, since the
    // dialog answers long after this call has returned.
    return [&e, save](const SBankFileDialog& d, FBankPathAnswer answered) {
        auto chosen = [&e, answered = std::move(answered)](const std::string& path) {
            // An empty path means that no file was chosen. It is still passed on, so the bank
            // command learns of it, but without the wait cursor because no file work follows.
            if (path.empty())
                answered(path);
            else
                WithWaitCursor(e, [&] { answered(path); });
        };
        if (save)
            return ChooseFileToSave(e.DialogOwner(), e.GetFrame(), d.title, d.startFolder, d.extension, d.filter,
                                    nullptr, std::move(chosen));
        // The open dialog takes arrays of extensions and filters with a count. The single
        // extension and filter of the description are passed as arrays of one, hence the addresses
        // and the 1.
        return ChooseFileToOpen(e.DialogOwner(), e.GetFrame(), d.title, d.startFolder, &d.extension, &d.filter, 1,
                                std::move(chosen));
    };
}

// The presets the browser shows when a bank dialog's answer comes.
FBrowserList BrowserList(Editor& e)
{
    return [&e] { return e.GetBrowserPresets(); };
}

// The preset may be null, since the callers pass on the result of a lookup that can fail. The
// browser's list is collected in both modes, and currentOnly goes along to tell the upload which
// of the two is meant.
void UploadPresets(Editor& e, const SPresetInfo* preset, bool currentOnly)
{
    const std::vector<SPresetInfo*> list = e.GetBrowserPresets();
    UploadPresetsToOnlineLibrary(OnlineContext(e), preset, list, currentOnly);
}

// One synchronisation of the public library at a time in the process: its lists live until
// its transfers are queued.
SOnlineLibrarySyncState& OnlineSyncState()
{
    // A function's static object is created on first use and shared by the editors of the process.
    // It also outlives each editor, which is why the queued listing job can hold a plain reference
    // to it.
    static SOnlineLibrarySyncState state;
    return state;
}

const SPresetInfo* CurrentPresetRecord(Editor& e)
{
    CPresetManager* manager = GetPresetManager();
    const int64_t id = e.GetCurrentPresetId();
    // An id of -1 means that no preset is current. It has to be tested before the cast, which
    // would turn it into the largest 64-bit key and search for that. The lookup uses list kind 0,
    // whereas GetClickedPreset uses the kind the browser is showing.
    return manager && id != -1 ? manager->FindPresetByKey(uint64_t(id), 0) : nullptr;
}

// The flag is the id's distance from the first id of its pair: 903 gives 0 and 904 gives 1 for
// VL2. The other tags work the same way with their own base.
void FactoryBank(Editor& e, int publicFlag, const char* tag)
{
    SaveFactoryPresetBank(BrowserList(e), uint8_t(publicFlag), tag, BankDialogs(e, true));
}

void RefreshBrowser(Editor& e)
{
    // The preset list and its filters follow the preset manager's rebuilt collection.
    e.OnPresetsChanged();
}

// Layer -1 asks for a new layer or part, and 0 to 15 name an existing position. The load-on-layer
// id 968 arrives here as layer 5, because its row subtracts the base 963.
void LoadClickedOnLayer(Editor& e, int layer, bool drumPart)
{
    e.LoadPresetToLayer(layer, drumPart);
}

// Cuts at the last separator of either style: "/banks/lead" gives "/banks". A null path, a bare
// file name and a file directly under "/" all give an empty string, which the caller takes as
// nothing to open.
std::string FolderOf(const char* path)
{
    std::string p = path ? path : "";
    const size_t at = p.find_last_of("/\\");
    return at == std::string::npos ? std::string() : p.substr(0, at);
}

// The clicked preset when the context control is the preset list and one was clicked there.
bool ActsOnClicked(Editor& e)
{
    CBaseControl* control = e.GetContextControl();
    CParameter* p = control ? control->GetParameter() : nullptr;
    // Index 0 alone does not identify the preset list, since a parameter of another node can have
    // that index too, so the owner must also be the main dialog. When this is false, the rows that
    // ask fall back to the current preset.
    return p && p->GetIndex() == 0 && p->GetOwner() && p->GetOwner()->GetChunkType() == CT_MAIN_DIALOG &&
           e.GetClickedPreset();
}

// The handlers are bits, and FindCommandRow accepts a row when the bit of the asking handler is
// set. A row with both bits also runs over a control that has no parameter; a row with the control
// bit alone does not.
constexpr int kBoth = Editor::kGeneralCommands | Editor::kControlCommands;
constexpr int kGeneral = Editor::kGeneralCommands;
constexpr int kControl = Editor::kControlCommands;

// Every command of the editor's menus. A row's operation gets the id it was chosen with.
const Editor::SCommandRow kCommands[] = {
    {kSavePreset, kSavePreset, kBoth, "save preset", [](Editor& e, int) { e.SavePreset(false); }},
    {kSavePresetAs, kSavePresetAs, kBoth, "save preset as", [](Editor& e, int) { e.SavePreset(true); }},
    {kRenamePreset, kRenamePreset, kBoth, "rename preset",
     [](Editor& e, int) { ActsOnClicked(e) ? e.RenameListedPreset(e.GetClickedPreset()) : e.RenamePreset(); }},
    {kDeletePreset, kDeletePreset, kBoth, "delete preset",
     [](Editor& e, int) { ActsOnClicked(e) ? e.DeleteListedPreset(e.GetClickedPreset()) : e.DeletePreset(); }},
    {kSetDefaultPreset, kSetDefaultPreset, kBoth, "set default preset",
     [](Editor& e, int) {
         if (ActsOnClicked(e))
             e.SetDefaultPresetName(e.GetClickedPreset()->name);
         else
             e.SetDefaultPreset();
     }},
    {kUploadPreset, kUploadPreset, kBoth, "upload preset",
     [](Editor& e, int) {
         const SPresetInfo* preset = ActsOnClicked(e) ? e.GetClickedPreset() : CurrentPresetRecord(e);
         UploadPresets(e, preset, true);
     }},
    {kUploadBrowserPresets, kUploadBrowserPresets, kGeneral, "upload browser presets",
     [](Editor& e, int) { UploadPresets(e, CurrentPresetRecord(e), false); }},
    {kImportUserBank, kImportUserBank, kBoth, "import user bank",
     [](Editor& e, int) {
         // A bank that would replace an installed one stops the import before anything changed;
         // once the user agrees, the same file is imported again with the replacing allowed.
         auto replaces = std::make_shared<bool>(false);
         // The dialog answers in a later idle pass, when this operation has already returned. That
         // is why the flag lives in a shared pointer that both callbacks hold by value; a local
         // variable captured by reference would be gone by then.
         ImportUserBank(
             BankDialogs(e, false), OnlineContext(e).parentWindow, GetProductCaption(), &e,
             [replaces](const char*) {
                 *replaces = true;
                 return false;
             },
             [&e, replaces](EBankImportResult r, const std::string& zipPath) {
                 // An incomplete import refreshes the browser just as a finished one does, so that
                 // the list follows whatever the import did bring in.
                 if (r == kBankImportIncomplete || r == kBankImportDone)
                     RefreshBrowser(e);
                 // The flag is set only when the import met an installed bank of the same name.
                 // Without it, or without a path to import again, there is nothing to ask and the
                 // command ends here.
                 if (!*replaces || zipPath.empty())
                     return;
                 // This answer also comes later, so the path is captured by value: zipPath is a
                 // reference that belongs to the import's callback and does not last until the
                 // user clicks.
                 e.AskMessage("A bank of this name is installed already. Do you want to replace it?",
                              kMessageBoxYesNo, kMessageBoxIconQuestion, [&e, zipPath](int answer) {
                                  if (answer != kMessageBoxResultYes)
                                      return;
                                  WithWaitCursor(e, [&] {
                                      // The second import gets a callback that agrees to the
                                      // replacement, so it neither stops at the same point nor
                                      // asks again. The browser is refreshed by the same rule as
                                      // after the first attempt.
                                      const EBankImportResult again =
                                          ImportUserBankFile(zipPath, OnlineContext(e).parentWindow,
                                                             GetProductCaption(), &e, [](const char*) { return true; });
                                      if (again == kBankImportIncomplete || again == kBankImportDone)
                                          RefreshBrowser(e);
                                  });
                              });
             });
     }},
    {kExportUserBank, kExportUserBank, kBoth, "export user bank",
     [](Editor& e, int) {
         SavePresetsAsUserBank(BrowserList(e), BankDialogs(e, true));
     }},
    {kSaveExpansionBank, kSaveExpansionBank, kBoth, "save expansion bank",
     [](Editor& e, int) {
         SavePresetsAsExpansionBank(BrowserList(e), BankDialogs(e, true));
     }},
    {kSaveIosExpansionBank, kSaveIosExpansionBank, kBoth, "save iOS expansion bank",
     [](Editor& e, int) {
         SaveIosExpansionBank(BrowserList(e), BankDialogs(e, true));
     }},
    {kFactoryBankVL2, kFactoryBankVL2 + 1, kBoth, "factory bank VL2",
     [](Editor& e, int id) { FactoryBank(e, id - kFactoryBankVL2, "VL2"); }},
    {kFactoryBankVL1, kFactoryBankVL1 + 1, kBoth, "factory bank VL1",
     [](Editor& e, int id) { FactoryBank(e, id - kFactoryBankVL1, "VL1"); }},
    {kFactoryBankV3P, kFactoryBankV3P + 1, kBoth, "factory bank V3P",
     [](Editor& e, int id) { FactoryBank(e, id - kFactoryBankV3P, "V3P"); }},
    {kFactoryBankVL3, kFactoryBankVL3 + 1, kBoth, "factory bank VL3",
     [](Editor& e, int id) { FactoryBank(e, id - kFactoryBankVL3, "VL3"); }},
    {kSaveFactoryWaveforms, kSaveFactoryWaveforms, kBoth, "factory waveforms",
     [](Editor& e, int) { e.SaveFactoryResourceArchive(true, false); }},
    {kSaveFactorySamples, kSaveFactorySamples, kBoth, "factory samples",
     [](Editor& e, int) { e.SaveFactoryResourceArchive(false, true); }},
    {kManageMidiBanks, kManageMidiBanks, kGeneral, "manage MIDI banks",
     [](Editor& e, int) {
         CMidiSynthPlugin* synth = e.GetSynthInstance();
         auto* root = synth ? dynamic_cast<CMasterChunkInstance*>(synth->GetRoot()) : nullptr;
         CChunkInstance* banks = root ? root->FindChildOfType(CT_MIDI_BANKS_DIALOG) : nullptr;
         e.ShowDialog("MIDI Banks Dialog", banks, -1, -1, -1, -1, false, false, nullptr, 0, 0);
     }},
    {kVerticalList, kHorizontalList, kGeneral, "preset list layout",
     [](Editor& e, int id) {
         // The id's distance from the base is both the stored setting and the orientation: 950
         // gives 0 for vertical and 951 gives 1 for horizontal. The engine's setting and the
         // visible list are updated separately, so the choice is stored even when no list is on
         // screen.
         if (CMidiSynthEngine* engine = e.GetSynthInstance() ? e.GetSynthInstance()->GetEngine() : nullptr)
             engine->SetGlobalSetting(kSettingPresetListView, id - kVerticalList);
         if (auto* list = dynamic_cast<CListbox*>(e.MainDialogControlAt(0)))
             list->SetOrientation(id - kVerticalList);
     }},
    {kPreviewsNo, kPreviewsYes, kGeneral, "preset previews",
     [](Editor& e, int id) { SetGlobalParameter(e, kSettingPresetPreview, id - kPreviewsNo); }},
    {kFadeOutNo, kFadeOutYes, kGeneral, "fade out on load",
     [](Editor& e, int id) { SetGlobalParameter(e, kSettingFadeOutOnLoad, id - kFadeOutNo); }},
    {kAssignMidiBank, kAssignMidiBank + kMidiBankSlots - 1, kGeneral, "assign MIDI bank",
     [](Editor& e, int id) {
         // The bank number is the id less 2000, so 2005 addresses bank 5. The size is checked
         // again here when the command runs, whatever the menu offered.
         CPresetManager* manager = e.BrowserPresets();
         // Only an empty bank takes the list.
         if (manager && manager->GetMidiBankSize(id - kAssignMidiBank) == 0)
             e.AssignBrowserListToMidiBank(id - kAssignMidiBank);
     }},
    {kAssignPresetMetadata, kAssignPresetMetadata, kGeneral, "assign preset metadata",
     [](Editor& e, int) { e.BatchAssignPresetAttributes(); }},
    {kAssignPresetMacros, kAssignPresetMacros, kGeneral, "assign preset macros",
     [](Editor& e, int) { e.BatchAssignPresetMacros(); }},
    {kVerifyPresetMetadata, kVerifyPresetMetadata, kGeneral, "verify preset metadata",
     [](Editor& e, int) { e.VerifyPresetMetadata(); }},
    {kGeneratePreviews, kGeneratePreviews, kGeneral, "generate previews",
     [](Editor& e, int) { e.GeneratePresetPreviews(); }},
    {kPreviewsFromCsv, kPreviewsFromCsv, kGeneral, "previews from csv",
     [](Editor& e, int) { e.UpdatePresetPreviewsFromCsv(); }},
    {kNormalizePresetLevels, kNormalizePresetLevels, kGeneral, "normalize preset levels",
     [](Editor& e, int) { e.NormalizePresetLevels(); }},
    {kShowLogFiles, kShowLogFiles, kGeneral, "show log files", [](Editor& e, int) { e.ShowLogFiles(); }},
    {kCheckForUpdates, kCheckForUpdates, kGeneral, "check for updates", [](Editor& e, int) { e.CheckForUpdates(); }},
    {kAbout, kAbout, kGeneral, "about", [](Editor& e, int) { e.ShowAboutDialog(true); }},
    {kReportIssue, kAppStore, kGeneral, "help link", [](Editor& e, int id) { e.OpenHelpLink(id - 1000); }},
    {kTutorialVideo, kTutorialVideo + 999, kGeneral, "tutorial video",
     [](Editor& e, int id) { e.OpenTutorialVideo(id - kTutorialVideo); }},
    {kChangeSkin, kChangeSkin + 99, kGeneral, "change skin", [](Editor& e, int id) { e.ChangeSkin(id - kChangeSkin); }},
    {kRefreshSkin, kRefreshSkin, kGeneral, "refresh skin", [](Editor& e, int) { e.ReloadSkinFiles(); }},
    {kClearGlobalMappings, kClearGlobalMappings, kGeneral, "clear global mappings",
     [](Editor& e, int) { e.ClearGlobalMidiMappings(); }},
    {kLoadGlobalMappings, kLoadGlobalMappings, kGeneral, "load global mappings",
     [](Editor& e, int) { e.LoadGlobalMidiMappings(); }},
    {kSaveGlobalMappings, kSaveGlobalMappings, kGeneral, "save global mappings",
     [](Editor& e, int) { e.SaveGlobalMidiMappings(); }},
    {kDownloadNksContent, kDownloadNksContent, kGeneral, "download NKS content",
     [](Editor& e, int) { e.RestoreNksContent(true); }},
    {kDownloadOnlineLibrary, kDownloadOnlineLibrary, kGeneral, "download online library",
     [](Editor& e, int) { e.DownloadOnlineLibraryPresets(); }},

    // ---- Control commands: the context control's parameter
    {kSetDefaultValue, kSetDefaultValue, kControl, "set default value",
     [](Editor& e, int) {
         CParameter* p = ContextParameter(e);
         if (!p)
             return;
         // The old value must be read before the new one is applied. Afterwards the parameter
         // would report the default, both values would be equal and no undo entry would be made.
         const float before = p->GetScaledValue(), value = p->GetDefaultScaledValue();
         e.SetParameterValue(p, value);
         // One edit of the history, as the knob's double-click reset is: the next Undo takes it back.
         CBaseControl* control = e.GetContextControl();
         CCommandHistory* history = e.GetHistory();
         // The reset itself has already happened. These cases only skip the history entry: the
         // value did not change, there is no history, or the control does not take part in undo.
         if (before == value || !history || !control || !control->IsUndoable())
             return;
         auto* command = new CParameterUpdateCommand(p);
         command->RecordValueChangeFrom(p, before, value);
         // The history keeps the command when it accepts it. On refusal the command still belongs
         // to this code and is deleted here.
         if (!history->DoCommand(command, false))
             delete command;
         e.RefreshUndoRedo();
     }},
    {kEnterValue, kEnterValue, kControl, "enter value",
     [](Editor& e, int) {
         LogLine("Plugin editor show parameter value dialog", LOG_NORMAL);
         // No null test is needed for the parameter: this row is for controls only, and
         // ExecuteControlCommand does not run such a row without one.
         e.ShowParameterValueDialog(ContextParameter(e), e.GetContextControl());
     }},
    {kValueListEntry, kValueListEntry + 99, kControl, "value list entry",
     [](Editor& e, int id) {
         CParameter* p = ContextParameter(e);
         // The chosen entry sets the related parameter, not the one under the pointer. Entry 7 of
         // the list has id 1907 and writes 7. A parameter without a related one ignores the
         // command.
         if (CParameter* list = p ? p->GetRelatedParameter() : nullptr)
             list->SetValue(float(id - kValueListEntry), true, false);
     }},
    {kRandomizeVoiceModifiers, kRandomizeVoiceModifiers, kControl, "randomize voice modifiers",
     [](Editor& e, int) {
         CParameter* p = ContextParameter(e);
         CChunkInstance* node = p ? p->GetOwner() : nullptr;
         if (!node)
             return;
         // The node's own amount parameter is recognised by its pointer and randomizes through the
         // node. A different parameter must be a vintage one, and then only its own offsets are
         // drawn anew; for the rest the command does nothing.
         if (p == node->GetVintageAmountParameter())
             node->RandomizeVintageOffsets();
         else if (auto* v = dynamic_cast<CVintageParameter*>(p); v && v->IsVintage())
         {
             CChunkInstance* layer = node->GetLayerChunkInstance();
             CParameter* voices = layer ? layer->FindParameter("vcpl") : nullptr;
             // The voice count comes from the parameter "vcpl" of the layer that holds the node.
             // If there is no layer or no such parameter, 0 is passed.
             v->RandomizeOffsets(voices ? voices->GetIntValue() : 0);
         }
     }},
    {kEditVoiceModifiers, kEditVoiceModifiers, kControl, "edit voice modifiers",
     [](Editor& e, int) {
         CParameter* p = ContextParameter(e);
         CChunkInstance* node = p ? p->GetOwner() : nullptr;
         if (!node)
             return;
         auto* v = dynamic_cast<CModulateableParameter*>(p);
         // The dialog opens for the node's amount parameter or for one that reports itself as
         // vintage. The cast may give null, so v is tested before it is asked.
         if (p == node->GetVintageAmountParameter() || (v && v->IsVintage()))
             e.ShowVoiceModifiersDialog(p, e.GetContextControl());
     }},
    {kSetPitch, kSetPitch + 111, kControl, "pitch or sync",
     [](Editor& e, int id) {
         CParameter* p = ContextParameter(e);
         // The offset is read according to the submenu that was open. Id 3001 is step 1, which the
         // sync menu turns into 63/127, about 0.496. Id 3060 is step 60, which the pitch menu
         // turns into 60/127, about 0.472. Offsets 3 to 27 fit neither menu and change nothing.
         const int n = id - kSetPitch;
         // The two submenus share these ids: each applies only when its menu was shown.
         if (e.IsSyncMenuShown() && n <= 2)
             ApplyNormalized(e, p, n == 0 ? 31.0 / 127.0 : n == 1 ? 63.0 / 127.0 : 1.0);
         else if (e.IsPitchMenuShown() && n >= 28 && n <= 111)
             ApplyNormalized(e, p, n / 127.0);
     }},
    {kQuantizePitch, kQuantizePitch + 999, kControl, "quantize pitch",
     [](Editor& e, int id) {
         CParameter* p = ContextParameter(e);
         CChunkInstance* node = p ? p->GetOwner() : nullptr;
         // The parameter that takes the quantize value has index 18 in an oscillator node and
         // index 23 in the other node types this menu serves. The position in the value list is
         // the value itself, so id 4012 sets 12. If those indexes move in the node's layout, this
         // line has to follow.
         if (CParameter* q = node ? node->GetParameter(node->GetChunkType() == CT_OSCILLATOR ? 18 : 23)
                                  : nullptr)
             e.SetParameterValue(q, float(id - kQuantizePitch));
     }},
    {kModulationAdd, kModulationAdd + 99, kControl, "add modulation",
     [](Editor& e, int id) {
         // Source positions in the menu start at 0 while the command gets them counted from 1, so
         // id 600 passes 1 and id 605 passes 6.
         if (CParameter* p = ContextParameter(e))
             e.DoCommand(new CAddParameterModulationCommand(&e, e.GetPreset(), p, id - kModulationAdd + 1));
     }},
    {kModulationRemove, kModulationRemove + 99, kControl, "remove modulation",
     [](Editor& e, int id) {
         // Unlike the source of the add command, the slot is passed as it is, counted from 0: id
         // 703 removes slot 3.
         if (CParameter* p = ContextParameter(e))
             e.DoCommand(new CRemoveParameterModulationCommand(&e, e.GetPreset(), p, id - kModulationRemove));
     }},
    {kModulationClear, kModulationClear, kControl, "clear modulations",
     [](Editor& e, int) {
         if (CParameter* p = ContextParameter(e))
             e.DoCommand(new CClearParameterModulationsCommand(&e, e.GetPreset(), p));
     }},
    {806, 806, kControl, "MIDI learn preset", [](Editor& e, int) { MidiLearn(e, ContextParameter(e), false); }},
    {807, 807, kControl, "MIDI learn global", [](Editor& e, int) { MidiLearn(e, ContextParameter(e), true); }},
    {kLearnXPreset, kLearnYGlobal, kControl, "MIDI learn XY",
     [](Editor& e, int id) {
         // The four ids run X preset, Y preset, X global, Y global. The remainder picks the axis
         // and the comparison with the first global id picks the scope: 922 is 3 past the base, so
         // it is axis 1 and global. Reordering these ids would break both.
         const int axis = (id - kLearnXPreset) % 2;
         MidiLearn(e, XYParameter(e, axis), id >= kLearnXGlobal);
     }},
    {kRemoveMidiLink, kRemoveMidiLink, kControl, "remove MIDI link",
     [](Editor& e, int) { RemoveMidiLink(e, ContextParameter(e)); }},
    {kRemoveMidiLinkX, kRemoveMidiLinkY, kControl, "remove MIDI link XY",
     [](Editor& e, int id) { RemoveMidiLink(e, XYParameter(e, id - kRemoveMidiLinkX)); }},
    {kAddHostParameter, kAddHostParameter, kControl, "add host parameter",
     [](Editor& e, int) { e.AddHostParameter(ContextParameter(e), -1); }},
    {kAssignHostParameter + 16, kAssignHostParameter + 63, kControl, "assign host parameter",
     [](Editor& e, int id) { e.AddHostParameter(ContextParameter(e), id - kAssignHostParameter); }},
    {kRemoveHostParameter, kRemoveHostParameter, kControl, "remove host parameter",
     [](Editor& e, int) { e.RemoveHostParameter(ContextParameter(e)); }},
    {kNormalizeVolume, kNormalizeVolume, kControl, "normalize volume", [](Editor& e, int) { e.NormalizeVolume(); }},
    {kAssignAttributes, kAssignAttributes, kControl, "assign attributes",
     [](Editor& e, int) { e.AssignPresetAttributes(); }},
    {kLoadClickedPreset, kLoadClickedPreset, kControl, "load clicked preset",
     [](Editor& e, int) {
         if (const SPresetInfo* clicked = e.GetClickedPreset())
         {
             // Loading takes no argument and works on the current preset, so the clicked one has
             // to become current first.
             e.SetCurrentPreset(clicked);
             e.LoadCurrentPreset();
         }
     }},
    {kLoadOnNewLayer, kLoadOnNewLayer, kControl, "load on new layer",
     [](Editor& e, int) { LoadClickedOnLayer(e, -1, false); }},
    {kLoadOnLayer, kLoadOnLayer + 15, kControl, "load on layer",
     [](Editor& e, int id) { LoadClickedOnLayer(e, id - kLoadOnLayer, false); }},
    {kLoadOnNewPart, kLoadOnNewPart, kControl, "load on new part",
     [](Editor& e, int) { LoadClickedOnLayer(e, -1, true); }},
    {kLoadOnPart, kLoadOnPart + 15, kControl, "load on part",
     [](Editor& e, int id) { LoadClickedOnLayer(e, id - kLoadOnPart, true); }},
    {kShowPresetOnDisk, kShowPresetOnDisk, kControl, "show preset on disk",
     [](Editor& e, int) {
         LogLine("Plugin editor show preset on disk", LOG_NORMAL);
         if (const SPresetInfo* clicked = e.GetClickedPreset())
         {
             // The record's path names the preset's file, but it is the folder around it that gets
             // opened. A path without a folder part opens nothing.
             const std::string folder = FolderOf(clicked->path);
             if (!folder.empty())
                 ShellOpen(folder.c_str());
         }
     }},
    {kLearnPrevCategory, kLearnNextAuthor, kControl, "MIDI learn browser",
     [](Editor& e, int id) {
         if (CMidiSynthPlugin* synth = e.GetSynthInstance())
         {
             // The kind is the id less 910, not less the first id of the range: 913 gives kind 3
             // and 918 gives kind 8.
             synth->ArmNavigationLearn(id - 910);
             synth->ArmMidiLearn("", true);
         }
     }},
    {kClearBrowserFilters, kClearBrowserFilters, kControl, "clear browser filters",
     [](Editor& e, int) { e.ClearSearchFilters(); }},
    {kExtractPresets, kExtractPresets, kControl, "extract presets",
     [](Editor& e, int) { e.ExtractBankPresets(-1, false, "VL3"); }},
    {kExtractPresetsNks, kExtractPresetsNks, kControl, "extract presets for NKS",
     [](Editor& e, int) { e.ExtractBankPresets(-1, true, "VL3"); }},
    {kSaveBankForPreview, kSaveBankForPreview, kControl, "save bank for preview",
     [](Editor& e, int) { e.SaveBankForPreview(); }},
    {kConvertIosBank, kConvertIosBank, kControl, "convert iOS bank", [](Editor& e, int) { e.ConvertBankForMobile("VL3"); }},
    {kConvertPlayerIosBank, kConvertPlayerIosBank, kControl, "convert player iOS bank",
     [](Editor& e, int) { e.ConvertBankForMobile("V3P"); }},
};
}  // namespace

bool CVelmora3Editor::DownloadOnlineLibraryPresets()
{
    // One listing waits or runs at a time in the process.
    static std::atomic<bool> s_listingQueued {false};
    SOnlineLibrarySyncState& state = OnlineSyncState();
    CWebService* client = GetWebService();
    // The exchange must stay last. It tests and sets the flag in one step, so two callers cannot
    // both get through, and it is reached only when the other conditions hold. Placed earlier, a
    // refusal for a missing client or a running sync would leave the flag set with no job to clear
    // it, and later calls would be refused too.
    if (!client || state.syncInProgress.load(std::memory_order_acquire) || s_listingQueued.exchange(true))
        return false;
    // The token request and the listing talk to the servers: they run as a job of the web
    // service's worker, never on the GUI thread. What they tell reaches the window through the
    // idle pass; the editor cancels its jobs (and waits for this one) before it goes.
    SOnlineLibraryContext context = OnlineContext(*this);
    // Replaces the callback that OnlineContext installed, because the listing job must not depend
    // on a box being answered. The message is only shown, and the job receives the refusal result
    // for that box type straight away on its own thread.
    context.ask = [this](const char* text, int type, int icon, std::function<void(int)> answered) {
        const std::string said = text ? text : "";
        PostGuiJob([this, said, type, icon] { AskMessage(said.c_str(), type, icon, nullptr); });
        if (answered)
            answered(GetMessageBoxRefusalResult(type));
    };
    // The question before a mass deletion: the job waits for the person's answer.
    context.askAndWait = [this](const char* text, int type, int icon) { return AskFromWorker(text, type, icon); };
    // Let go when the job has run or was dropped unrun.
    std::shared_ptr<void> release(nullptr, [](void*) { s_listingQueued = false; });
    // The job holds a copy of release, and the shared pointer runs its deleter when the last copy
    // goes, even though it holds a null pointer. That clears the queued flag after the job has
    // run, and also when it is dropped. The local copy goes when this function returns, so it does
    // not hold the flag any longer.
    return client->QueueCall(this, [context, &state, release] { DownloadOnlineLibrary(context, state); });
}

// Searches the table from the top and returns the first row whose range, both ends included, holds
// the id and whose bits include the handler. If two ranges for one handler overlapped, the later
// row would never be reached for the shared ids. Null means that this handler does not know the
// id.
const CVelmora3Editor::SCommandRow* CVelmora3Editor::FindCommandRow(int id, int handler)
{
    for (const SCommandRow& row : kCommands)
        if (id >= row.first && id <= row.last && (row.handlers & handler))
            return &row;
    return nullptr;
}

CBaseControl* CVelmora3Editor::GetSharedMenu() const
{
    return dynamic_cast<CBaseControl*>(m_popupMenu.get());
}

CBaseControl* CVelmora3Editor::GetContextControl() const
{
    // The cast gives null both when nothing is held and when the held view is not a control, so
    // callers need only one test.
    return dynamic_cast<CBaseControl*>(m_hovered.get());
}

bool CVelmora3Editor::IsStaffAccount() const
{
    return IsStaffAccountSignedIn();
}

void CVelmora3Editor::OnMenuCommand(CBaseControl* menu)
{
    if (!menu)
        return;
    // A menu that is not a popup still works: its value is taken as the id, and with no clicked
    // control the command goes to the general handler.
    auto* popup = dynamic_cast<CPopupMenu*>(menu);
    // The chosen entry's tag: the menu's value passes through its parameter, whose range is not
    // the ids'.
    const int id = popup && popup->GetLastItem() ? popup->GetLastItem()->getTag() : int(menu->getValue());
    CBaseControl* target = popup ? popup->GetClickedControl() : nullptr;
    // The menu stands at its own anchor point while it looks for the view there: finding itself
    // is finding nothing.
    if (!target || target == menu || target->isTypeOf("CLabelView"))
    {
        // This path leaves the context control as it was. An operation that reads it sees the
        // control from an earlier choice or hover, not the place where this menu opened.
        ExecuteCommand(id);
        return;
    }
    // Must come before the command runs, because the operations do not get the control as an
    // argument but fetch it through GetContextControl.
    SetContextControl(target);
    // The status line shows the context control at the next pass.
    m_lastHintValue = -1.0f;
    m_lastHintTick = m_rootFrame ? m_rootFrame->getTicks() : 0;
    ExecuteControlCommand(id);
}

void CVelmora3Editor::RunCommandRow(const SCommandRow& row, int id)
{
    char line[128];
    // Logged before the operation starts, so the log names the command even if the operation does
    // not come back. A text longer than the buffer is cut by snprintf, not written past its end.
    std::snprintf(line, sizeof(line), "Plugin editor command %d: %s", id, row.name);
    LogLine(line, LOG_DETAIL);
    row.run(*this, id);
}

void CVelmora3Editor::ExecuteCommand(int id)
{
    // An id without a general row is dropped silently. This includes the ids of the rows for
    // controls only.
    if (const SCommandRow* row = FindCommandRow(id, kGeneralCommands))
        RunCommandRow(*row, id);
}

void CVelmora3Editor::ExecuteControlCommand(int id)
{
    // An id that has only a general row finds nothing here and is ignored, so a command that
    // should work over a control as well needs both bits in its row.
    const SCommandRow* row = FindCommandRow(id, kControlCommands);
    if (!row)
        return;
    // The commands of the general table need no parameter; the control's own ones do.
    if (!(row->handlers & kGeneralCommands) && !ContextParameter(*this))
        return;
    RunCommandRow(*row, id);
}

// A slot of -1 leaves the choice of the slot to the assignment; the assign rows pass 16 to 63. A
// null parameter or a root without host parameters is ignored.
void CVelmora3Editor::AddHostParameter(CParameter* parameter, int slot)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CHostParametersChunkInstance* host = root ? root->GetHostParameters() : nullptr;
    if (!host || !parameter)
        return;
    host->AssignParameter(parameter, slot, true);
    // The editor's list is rebuilt after the assignment and before the host is notified, so it
    // already matches if the host reacts by asking.
    InitHostParameterList();
    NotifyHostAutomationChange();
    // With a free choice of slot, a slot number of 0 or more shows that the assignment found one.
    // The current value is then reported as one complete edit, begun and ended, because hosts
    // expect a change to stand between those two calls. An assignment to a given slot sends no
    // such edit.
    if (slot == -1 && parameter->GetHostSlot() >= 0)
    {
        NotifyHostBeginEdit(parameter);
        NotifyHostParameterChanged(parameter, parameter->GetNormalizedValue());
        NotifyHostEndEdit(parameter);
    }
}

void CVelmora3Editor::RemoveHostParameter(CParameter* parameter)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CHostParametersChunkInstance* host = root ? root->GetHostParameters() : nullptr;
    if (!host || !parameter)
        return;
    // Follows the same order as adding: first the assignment changes, then the editor's list is
    // rebuilt, then the host is told.
    host->UnassignParameter(parameter, true);
    InitHostParameterList();
    NotifyHostAutomationChange();
}

void CVelmora3Editor::NormalizeVolume()
{
    CParameter* volume = m_node ? m_node->GetParameter(13) : nullptr;
    if (!volume)
        return;
    const float peak = m_outputPeak;
    // Without a measured peak there is nothing to divide by: full volume.
    double value = 1.0;
    // Scales the volume so that the measured peak would land at 0.99, and limits the result to the
    // top of the normalised range. A peak of 0.5 at volume 0.4 gives 0.99 / 0.5 * 0.4 = 0.792; a
    // peak of 0.25 would give 1.584 and is limited to 1.
    if (peak > 0.0f)
        value = std::min(0.99 / double(peak) * double(volume->GetNormalizedValue()), 1.0);
    ApplyNormalized(*this, volume, value);
    // The peak was measured at the old volume and no longer applies, so measuring starts afresh.
    m_outputPeak = 0.0f;
}

const SPresetInfo* CVelmora3Editor::GetClickedPreset() const
{
    CPresetManager* manager = BrowserPresets();
    // A key of -1 means that no preset was clicked. As with the current preset, it is tested
    // before the cast to an unsigned key.
    if (!manager || m_clickedPresetKey == -1)
        return nullptr;
    return manager->FindPresetByKey(uint64_t(m_clickedPresetKey), m_browser.listKind);
}

// Returns a new vector, but its elements are pointers to existing records that the caller must not
// delete. It is empty when there is neither a filled browser list nor a manager and list view to
// read from.
std::vector<SPresetInfo*> CVelmora3Editor::GetBrowserPresets() const
{
    // The browser's own list when it has filled one; else the records of the list view's items.
    if (!m_browser.list.empty())
        return m_browser.list;
    std::vector<SPresetInfo*> out;
    CPresetManager* manager = BrowserPresets();
    auto* list = dynamic_cast<IListBox*>(MainDialogControl(0));
    if (!manager || !list)
        return out;
    // Each item's data is the key of its preset. Items whose key finds no record are left out, so
    // the result can be shorter than the list on screen and a position in it need not match the
    // item's position.
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (SPresetInfo* info = manager->FindPresetByKey(uint64_t(list->GetItemData(i)), m_browser.listKind))
            out.push_back(info);
    return out;
}
