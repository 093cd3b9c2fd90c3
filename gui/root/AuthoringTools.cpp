// The sound designers' tools of the browser menus: each gathers its inputs here and hands them to
// one background task shown in the task dialog (metadata checks and assignment, previews, level
// normalisation, resource archives), or extracts a bank's presets into a folder at once.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content/PresetBank.h"
#include "content/PresetManager.h"
#include "content/ProductCatalogue.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "gui/browser/AuthoringTools.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/PresetTasks.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"

using namespace VSTGUI;

namespace
{
// Gathers preset lists, paths and a separate synth instance for a background task, which
// StartAuthoringTask starts as a batch. Synths come from NewTaskSynth, which remembers them until
// ReleaseTaskSynths hands them back to the engine. Commands that need a file or folder from the
// user continue in a callback, so they capture what they need by value. The bank commands instead
// look up the bank selected in the list box and do their work directly. Folder returns an empty
// text if GetFolderPath writes nothing, because its buffer starts zeroed.
std::string Folder(int kind)
{
    char path[kMaxPath] = {};
    GetFolderPath(path, sizeof(path), kind);
    return path;
}

// The list view's rows as the attribute task renames them.
class CListRows : public IPresetRows
{
public:
    // The list is not owned and may be null; then no row is ever found and renaming does nothing.
    explicit CListRows(CListbox* list) : m_list(list) {}
    // Finds a row by the value stored with it instead of by a remembered index, so it still works
    // after rows have moved. The cost is a linear search, and -1 means the row is no longer there.
    int FindRowByData(uint64_t data) override
    {
        for (int i = 0; m_list && i < m_list->GetItemCount(); ++i)
            if (uint64_t(m_list->GetItemData(i)) == data)
                return i;
        return -1;
    }
    void SetRowText(int row, const char* text, uint64_t data) override
    {
        // SetItem writes text and data together, so the data is passed again to keep the row
        // findable.
        if (m_list)
            m_list->SetItem(row, text, int64_t(data));
    }

private:
    CListbox* m_list;
};
}  // namespace

// Returns null when the editor has no synth or engine, or when the engine creates none; callers
// give up in that case. The instance is recorded so that it can be released later, so callers must
// not remove it themselves.
CMidiSynthPlugin* CVelmora3Editor::NewTaskSynth()
{
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    CMidiSynthPlugin* synth = engine ? engine->CreateSynthInstance(0) : nullptr;
    if (synth)
        m_taskSynths.push_back(synth);
    return synth;
}

void CVelmora3Editor::ReleaseTaskSynths()
{
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    // Without an engine nothing can be removed, and the list is kept as it is.
    if (!engine)
        return;
    for (CMidiSynthPlugin* synth : m_taskSynths)
        engine->RemoveSynthInstance(synth);
    // Emptying the list keeps a second call from removing the same instances again.
    m_taskSynths.clear();
}

// Wraps the single task in a batch under the given title; a null task starts nothing.
void CVelmora3Editor::StartAuthoringTask(CAsyncTask* task, const char* title)
{
    if (!task)
        return;
    StartEditorBatch("AuthoringTool", title, {task});
}

void CVelmora3Editor::VerifyPresetMetadata()
{
    CMidiSynthPlugin* synth = NewTaskSynth();
    if (!synth)
        return;
    const std::string log = Folder(kFolderUserFiles) + "\\" + "PresetMetadataLog.txt";
    StartAuthoringTask(new CVerifyPresetMetadataTask(GetBrowserPresets(), synth, true, true, true, log.c_str(),
                                                     m_taskManager),
                       "Verifying preset attributes");
}

// Shared by the two batch commands: macros picks the log line, the flags and the dialog title,
// while presets, log file and the current preset's details are taken the same way.
void CVelmora3Editor::StartAttributeTask(bool macros)
{
    LogLine(macros ? "Plugin editor batch assign preset macros" : "Plugin editor batch assign preset attributes",
            LOG_NORMAL);
    // This comes before the categories, author, company and bank are read from the preset below,
    // so the task gets the values as they stand afterwards.
    OnBeforePresetSaved();
    CMidiSynthPlugin* synth = NewTaskSynth();
    // If only the preset is missing, the new synth is already recorded and goes with the next
    // release.
    if (!synth || !m_preset)
        return;
    CAssignPresetAttributesTask::SFlags flags;
    // (1, 0, 1, 0) for the attributes, (0, 0, 0, 1) for the macros.
    flags.assignMacros = !macros;
    flags.assignFromName = false;
    flags.setSecondCategory = !macros;
    flags.detectPreviewInfo = macros;
    // The task receives the address of this object and runs on after this function returns, so a
    // local would be gone too early. There is one object for all runs, and each call points it at
    // the current list.
    static CListRows rows(nullptr);
    // A control that is missing or not a list box gives a null list, which CListRows accepts.
    rows = CListRows(dynamic_cast<CListbox*>(MainDialogControl(0)));
    const std::string log = Folder(kFolderUserFiles) + "\\" + "PresetEditLog.txt";
    StartAuthoringTask(new CAssignPresetAttributesTask(GetBrowserPresets(), synth, &rows, flags,
                                                       m_preset->GetCategories(true), m_preset->GetAuthor(),
                                                       m_preset->GetCompany(), m_preset->GetBank(), log.c_str(),
                                                       m_taskManager),
                       macros ? "Assigning preset macros" : "Assigning preset attributes");
}

void CVelmora3Editor::BatchAssignPresetAttributes()
{
    StartAttributeTask(false);
}

void CVelmora3Editor::BatchAssignPresetMacros()
{
    StartAttributeTask(true);
}

void CVelmora3Editor::GeneratePresetPreviews()
{
    LogLine("Plugin editor generate preset previews", LOG_NORMAL);
    CMidiSynthPlugin* synth = NewTaskSynth();
    if (!synth)
        return;
    const std::string folder = Folder(kFolderPublicFiles) + "\\" + "Preset Previews";
    // The folder has to exist first, because both the log and the previews go into it.
    CreateFolderRecursive(folder.c_str());
    const std::string log = folder + "\\" + "PresetEditLog.txt";
    CSettingsFile* settings = GetEngineSettings();
    const char* encoder = settings ? settings->GetString("FFMpeg Path") : nullptr;
    // Everything is captured by value because the file dialog may answer after this function has
    // returned. The task starts directly if there are no settings, if the encoder path is already
    // stored, or if the dialog could not be opened; otherwise the callback starts it. The tests
    // are evaluated in that order, so the dialog opens only when a path is really needed.
    auto start = [this, synth, log, folder] {
        StartAuthoringTask(new CGeneratePresetPreviewTask(GetBrowserPresets(), synth, log.c_str(), folder.c_str(),
                                                          m_taskManager),
                           "Generating preset previews");
    };
    // The encoder is asked for once; the previews start when the answer came, whatever it was.
    if (!settings || (encoder && encoder[0]) ||
        !ChooseFileToOpen(DialogOwner(), m_frame, "Please select the FFMpeg executable", nullptr, nullptr, nullptr, 0,
                          [start](const std::string& chosen) {
                              // An empty answer is not stored, so the next run asks again.
                              if (CSettingsFile* s = GetEngineSettings(); s && !chosen.empty())
                                  s->SetString("FFMpeg Path", chosen.c_str());
                              start();
                          }))
        start();
}

// Only asks for the file; the work is in UpdatePresetPreviewsFromFile, and an empty answer ends
// the command.
void CVelmora3Editor::UpdatePresetPreviewsFromCsv()
{
    LogLine("Plugin editor update preset previews from csv", LOG_NORMAL);
    const char* extension = "csv";
    const char* description = "CSV File";
    ChooseFileToOpen(DialogOwner(), m_frame, "Please select the csv file to load preview info", nullptr, &extension,
                     &description, 1, [this](const std::string& chosen) {
                         if (!chosen.empty())
                             UpdatePresetPreviewsFromFile(chosen.c_str());
                     });
}

void CVelmora3Editor::UpdatePresetPreviewsFromFile(const char* chosen)
{
    CMidiSynthPlugin* synth = NewTaskSynth();
    CPresetManager* manager = GetPresetManager();
    if (!synth || !manager)
        return;
    const std::string presets = Folder(kFolderPublicFiles) + "\\" + "Presets";
    std::vector<char*> raw;
    // The lines come back as separately allocated arrays. Each is copied into a string and must
    // then be freed with delete[], as done below.
    ReadTextLines(chosen, raw);
    std::vector<std::string> lines;
    for (char* line : raw)
    {
        lines.emplace_back(line);
        delete[] line;
    }
    // The lambda turns a preset name from the sheet into its record through the manager. The cast
    // is needed because the rows hold a non-const pointer while the manager's result is const.
    const std::vector<SPreviewRow> rows = ReadPreviewSpreadsheet(lines, [manager](const char* name) {
        return const_cast<SPresetInfo*>(manager->FindPreset(name, 0));
    });
    // The task owns the records it is given.
    std::vector<SPreviewInfoRecord*> records;
    for (const SPreviewRow& row : rows)
    {
        // The names differ between row and record: first goes to velocity, second to modWheel,
        // startSecond to length and endSecond to totalLength. The flag is stored as 1 or 0.
        auto* r = new SPreviewInfoRecord;
        r->preset = row.preset;
        r->note = row.note;
        r->velocity = row.first;
        r->modWheel = row.second;
        r->unused = 0;
        r->length = row.startSecond;
        r->totalLength = row.endSecond;
        r->chord = row.flag ? 1 : 0;
        records.push_back(r);
    }
    StartAuthoringTask(new CUpdatePresetPreviewInfoTask(records, synth, presets.c_str(), m_taskManager),
                       "Assigning preset attributes");
}

void CVelmora3Editor::NormalizePresetLevels()
{
    std::vector<SPresetInfo*> files;
    // Presets with a bank file name are left out, so only those stored as files of their own are
    // normalised.
    for (SPresetInfo* info : GetBrowserPresets())
        if (!info->bankFile[0])
            files.push_back(info);
    // Checked before a synth is created, so an empty selection costs no instance.
    if (files.empty())
        return;
    CMidiSynthPlugin* synth = NewTaskSynth();
    if (!synth)
        return;
    StartAuthoringTask(new CNormalizePresetLevelsTask(files, synth, m_taskManager), "Normalizing preset levels");
}

void CVelmora3Editor::StartResourceArchiveTask(const std::string& path, bool presets, bool waveforms)
{
    CMidiSynthPlugin* synth = NewTaskSynth();
    if (!synth)
        return;
    auto* archive = new CMyArchive(path.c_str(), 0);
    // The last flag is false only for waveforms without presets. Presets alone, both together, or
    // neither make it true.
    StartAuthoringTask(new CSavePresetResourcesToArchiveTask(GetBrowserPresets(), synth, archive, presets, waveforms,
                                                             !waveforms || presets, m_taskManager),
                       "Saving preset resources");
}

// Gives an empty text when the control is not a list box, nothing is selected or the item is
// missing, so callers need a single check.
std::string CVelmora3Editor::SelectedBankText() const
{
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(14));
    if (!list || list->GetSelectedIndex() < 0)
        return std::string();
    const SListboxItem* item = list->GetItem(list->GetSelectedIndex());
    return item ? item->text : "";
}

// Looks the selected name up in the preset manager. A name alone is not enough, because FindBank
// also wants a product tag.
CPresetBank* CVelmora3Editor::SelectedBank() const
{
    CPresetManager* manager = GetPresetManager();
    const std::string text = SelectedBankText();
    if (!manager || text.empty())
        return nullptr;
    if (text == "Factory Presets")
    {
        // The factory bank's tag follows the editor's product index: 1 gives VL1, 2 gives VL2 and
        // anything else VL3.
        const int filter = m_productIndex;
        const char* tag = filter == 1 ? "VL1" : filter == 2 ? "VL2" : "VL3";
        return manager->FindBank(text.c_str(), tag);
    }
    // For other banks the tags are tried in this order and the first hit wins, so a name present
    // under both VL3 and VL1 yields the VL3 bank.
    for (const char* tag : {"VL3", "VL2", "VL1", "V3P"})
        if (CPresetBank* bank = manager->FindBank(text.c_str(), tag))
            return bank;
    return nullptr;
}

bool CVelmora3Editor::ExtractBankPresets(int position, bool nks, const char* editionTag)
{
    (void)position;
    // The tag is copied into a string, with null becoming empty, because the caller's pointer may
    // not last until the folder is chosen. The return value comes from ChooseFolder; the result of
    // the extraction itself is dropped in the callback.
    return ChooseFolder(DialogOwner(), "Please select output folder to extract presets", 255,
                        [this, nks, tag = std::string(editionTag ? editionTag : "")](const std::string& chosen) {
                            if (!chosen.empty())
                                ExtractBankPresetsTo(chosen.c_str(), nks, tag.c_str());
                        });
}

// Returns false when no bank is selected or its name is refused. True means the export was carried
// out, not that each preset was written, since ExportPresets is not checked.
bool CVelmora3Editor::ExtractBankPresetsTo(const char* output, bool nks, const char* editionTag)
{
    const std::string text = SelectedBankText();
    CPresetBank* bank = SelectedBank();
    if (!bank)
        return false;
    // The bank's name becomes one folder below the chosen one, never a path elsewhere.
    if (!IsPlainFolderName(text.c_str()))
    {
        LogText("Plugin editor refused bank name as folder name: ", LOG_NORMAL);
        LogLine(text.c_str(), LOG_NORMAL);
        return false;
    }
    // The wait cursor is set only after the early returns, so each path from here on also restores
    // it.
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    const std::string folder = std::string(output) + "\\" + text;
    CreateFolderRecursive(folder.c_str());
    // For NKS the bank file itself is copied beside the presets, and the preset and preview
    // subfolders are made before the export runs.
    if (nks)
    {
        char name[kMaxPath] = {};
        GetFileName(bank->GetPath(), name, true);
        CopyFileTo(bank->GetPath(), (folder + "\\" + name).c_str());
        CreateFolderRecursive((folder + "\\" + "NKS Presets").c_str());
        CreateFolderRecursive((folder + "\\" + "NKS Presets" + "\\" + ".previews").c_str());
    }
    bank->ExportPresets(folder.c_str(), nks, editionTag);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    return true;
}

void CVelmora3Editor::SaveBankForPreview()
{
    // A bank must be selected even though its contents are not read here.
    CPresetBank* bank = SelectedBank();
    if (!bank)
        return;
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    CreateFolderRecursive((Folder(kFolderDownloads) + "\\" + "Bank Previews").c_str());
    // The bank's preview export writes nothing yet: the folder is all this command makes.
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
}

bool CVelmora3Editor::ConvertBankForMobile(const char* editionTag)
{
    // The tag is copied for the same reason as in ExtractBankPresets, and an empty folder answer
    // does nothing.
    return ChooseFolder(DialogOwner(), "Please select output folder to extract presets", 255,
                        [this, tag = std::string(editionTag ? editionTag : "")](const std::string& chosen) {
                            if (!chosen.empty())
                                ConvertBankForMobileTo(chosen.c_str(), tag.c_str());
                        });
}

// Finds the product that owns the selected bank and makes a folder named after its code below the
// output. True comes back on each path, even without a bank or a usable code, so it does not tell
// whether a folder was made.
bool CVelmora3Editor::ConvertBankForMobileTo(const char* output, const char* editionTag)
{
    CPresetBank* bank = SelectedBank();
    if (!bank)
        return true;
    // The catalogue is read only between Lock and Unlock. The code is copied into a string so that
    // it can be used afterwards, and the loop ends with break, because a return inside it would
    // leave the catalogue locked.
    CProductCatalogue::Lock();
    CProductCatalogue* catalogue = GetProductCatalogue(false);
    std::string code;
    if (catalogue)
        for (int i = 0; i < catalogue->GetProductCount(); ++i)
        {
            CProduct* product = catalogue->GetProduct(i);
            // Products without a code are passed over, since there would be nothing to look up an
            // edition with or to name the folder after.
            if (product && product->GetPresetBank(GetPresetManager()) == bank && product->GetProductCode())
            {
                CProduct* edition = catalogue->FindProductByRelatedProduct(product->GetProductCode(), editionTag);
                // The related edition's code is preferred. If no edition matches the tag, or it
                // has no code, the product's own code is used.
                code = edition && edition->GetProductCode() ? edition->GetProductCode() : product->GetProductCode();
                break;
            }
        }
    CProductCatalogue::Unlock();
    // A code from the downloaded catalogue names a folder only when it is a plain name.
    if (code.empty() || !IsPlainFolderName(code.c_str()))
        return true;
    CreateFolderRecursive((std::string(output) + "\\" + code).c_str());
    return true;
}
