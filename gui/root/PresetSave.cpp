// Saving the current preset to its file or under a new name, renaming and deleting preset files,
// the default preset, the preset load report and the staff's factory resource archives. The
// preset manager's lists follow the file system only after a write has succeeded.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <memory>
#include <string>

#include "content/PresetManager.h"
#include "engine/EngineFolders.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "presettree/ParameterMetadata.h"
#include "foundation/Archive.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/FolderIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ParameterKinds.h"

using namespace VSTGUI;

namespace
{
constexpr const char* kPresetExtension = "vlpr";
constexpr const char* kPresetFilter = "Velmora Presets";

std::string FolderOfPath(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string NameOfPath(const std::string& path)
{
    char name[kMaxPath] = {};
    GetFileName(path.c_str(), name, false);
    return name;
}

int32_t FileTime(const char* path)
{
    struct stat info {};
    if (stat(ToSystemPath(path).c_str(), &info) != 0)
        return 0;
    return int32_t(info.st_mtime);
}

const char* Safe(const char* text)
{
    return text ? text : "";
}
}  // namespace

std::string CVelmora3Editor::ProposePresetName(const char* name)
{
    std::string text = name ? name : "";
    if (text.size() > 63)
        text.resize(63);
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits])))
        ++digits;
    int n = 1;
    if (digits > 0 && text.size() > 1)
    {
        n = std::atoi(text.c_str() + text.size() - digits);
        // The digits go, and the one character before them (the blank of "Bass 2").
        const size_t keep = text.size() - digits;
        text.resize(keep > 0 ? keep - 1 : 0);
    }
    return text + " " + std::to_string(n + 1);
}

void CVelmora3Editor::SavePreset(bool saveAs)
{
    if (!m_synth || !m_preset)
        return;
    const bool current = m_currentPresetId != -1 || !m_currentFilePath.empty();
    if (!current)
        saveAs = true;
    if (!saveAs && IsCurrentPresetInBank())
    {
        ShowMessage("Presets in bank files are readonly. Please use 'Save As' to save the preset with a different "
                    "name",
                    kMessageBoxOk, kMessageBoxIconWarning);
        return;
    }
    OnBeforePresetSaved();
    CPresetManager* manager = GetPresetManager();
    std::string folder = manager && manager->GetCurrentUserPresetsFolder() ? manager->GetCurrentUserPresetsFolder() : "";
    if (folder.empty())
    {
        char user[kMaxPath] = {};
        GetFolderPath(user, sizeof(user), kFolderUserPresets);
        folder = user;
        if (!folder.empty() && !FolderExists(folder.c_str()))
            CreateFolderRecursive(folder.c_str());
    }
    // The file dialog is given the folder as the system spells it: a folder it cannot find makes
    // it start somewhere else (the Documents folder).
    folder = ToSystemPath(folder.c_str());
    // Whether the sound being saved is a factory one: a new file of it is the user's own preset.
    const bool fromFactory = !m_currentBankPath.empty() || ContainsText(Safe(m_preset->GetAttributes()), "Factory", false);
    std::string path;
    if (saveAs)
    {
        const std::string proposal = current ? ProposePresetName(m_currentPresetName.c_str()) : std::string();
        // The answer comes from a later idle pass (closing the window ends the dialog first); it saves
        // the preset shown then.
        ChooseFileToSave(DialogOwner(), m_frame, current ? "Save Preset As" : "Save New Preset", folder.c_str(),
                         kPresetExtension, kPresetFilter, current ? proposal.c_str() : nullptr,
                         [this, fromFactory](const std::string& path) {
                             if (path.empty() || !m_synth || !m_preset)
                                 return;
                             // Another file of that name is not replaced unasked.
                             if (FileExists(path.c_str()))
                             {
                                 AskMessage("Are you sure you want to overwrite this preset?", kMessageBoxYesNo,
                                            kMessageBoxIconQuestion, [this, path, fromFactory](int answer) {
                                                if (answer != kMessageBoxResultYes || !m_synth || !m_preset)
                                                    return;
                                                if (CPresetManager* m = GetPresetManager())
                                                    m->AddUserPresetsFolder(FolderOfPath(path).c_str());
                                                SavePresetToFile(path, fromFactory);
                                            });
                                 return;
                             }
                             if (CPresetManager* m = GetPresetManager())
                                 m->AddUserPresetsFolder(FolderOfPath(path).c_str());
                             SavePresetToFile(path, fromFactory);
                         });
        return;
    }
    else if (m_currentFromOnline)
    {
        ShowMessage("Preset is being saved to local library", kMessageBoxOk, kMessageBoxIconInformation);
        path = folder + "/" + m_currentPresetName + "." + kPresetExtension;
        // A local preset of that name is the user's: it is not replaced unasked.
        if (FileExists(path.c_str()))
        {
            AskMessage("Are you sure you want to overwrite this preset?", kMessageBoxYesNo | kMessageBoxDefaultButton2,
                       kMessageBoxIconQuestion, [this, path, fromFactory](int answer) {
                           if (answer == kMessageBoxResultYes && m_synth && m_preset)
                               SavePresetToFile(path, fromFactory);
                       });
            return;
        }
    }
    else
        path = m_currentFilePath;
    SavePresetToFile(path, fromFactory);
}

void CVelmora3Editor::SavePresetToFile(const std::string& path, bool fromFactory)
{
    CPresetManager* manager = GetPresetManager();
    LogText("Plugin editor save preset to file: ", LOG_NORMAL);
    LogLine(path.c_str(), LOG_NORMAL);
    const uint64_t key = HashPathNoCase64(path.c_str());
    OnBeforePresetSaved();
    SPresetInfo* listed = manager ? manager->FindPresetByKey(key, 0) : nullptr;
    std::string texts[5] = {Safe(m_preset->GetAuthor()), Safe(m_preset->GetBank()),
                                  Safe(m_preset->GetCategories(false)), Safe(m_preset->GetAttributes()),
                                  Safe(m_preset->GetCategories(true))};
    bool metadataChanged = false;
    if (listed)
        for (int i = 0; i < 5; ++i)
            metadataChanged = metadataChanged || texts[i] != m_savedMetadata[i];
    else
    {
        // A new file: the bank text of the previous preset does not carry over; a file inside a
        // folder of the user presets folder takes that folder's path as its bank. A factory
        // sound saved as a new file becomes the user's own preset: the user's author name, no
        // factory bank and no factory attribute (the index files those under the factory bank).
        if (texts[1] == m_savedMetadata[1] || fromFactory)
            m_preset->SetBank("");
        if (fromFactory)
        {
            m_preset->RemoveAttribute("Factory");
            // Nor the factory's company: the maker is the user now.
            if (auto* p = m_node ? dynamic_cast<CStringParameter*>(m_node->FindParameter("PCMP")) : nullptr)
                p->SetValueFromText("", false);
            char author[32] = {};
            GetDefaultPresetAuthor(author, sizeof(author));
            // The process-wide text is blanks until the settings give it a name.
            for (size_t n = std::strlen(author); n > 0 && author[n - 1] == ' '; --n)
                author[n - 1] = 0;
            if (author[0])
                if (auto* p = m_node ? dynamic_cast<CStringParameter*>(m_node->FindParameter("PAUT")) : nullptr)
                    p->SetValueFromText(author, false);
        }
        char user[kMaxPath] = {};
        GetFolderPath(user, sizeof(user), kFolderUserPresets);
        const std::string root = user;
        const std::string fileFolder = FolderOfPath(path) + "\\";
        if (!Safe(m_preset->GetBank())[0] && !root.empty())
        {
            std::string normalFolder = fileFolder, normalRoot = root;
            for (char& c : normalFolder)
                if (c == '/')
                    c = '\\';
            for (char& c : normalRoot)
                if (c == '/')
                    c = '\\';
            if (normalRoot.back() != '\\')
                normalRoot += '\\';
            if (normalFolder.size() > normalRoot.size() && normalFolder.compare(0, normalRoot.size(), normalRoot) == 0)
            {
                std::string rest = normalFolder.substr(normalRoot.size());
                if (rest.size() > 127)
                    rest.resize(127);
                if (!rest.empty())
                    m_preset->SetBank(rest.c_str());
            }
        }
    }
    // What the new file carries, after the changes above.
    texts[0] = Safe(m_preset->GetAuthor());
    texts[3] = Safe(m_preset->GetAttributes());
    const std::string name = NameOfPath(path);
    m_preset->SetPresetName(name.c_str());
    m_synth->SetPresetName(name.c_str());
    if (!m_synth->SavePresetFile(path.c_str()))
    {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "Could not save preset file: \n%s\nMake sure you have write access to the specified file",
                      path.c_str());
        ShowMessage(text, kMessageBoxOk, kMessageBoxIconError);
        return;
    }
    // The lists follow only a file that was written: a failed save lists nothing new.
    const int32_t time = FileTime(path.c_str());
    if (manager)
    {
        if (listed)
            manager->UpdatePreset(kCurrentChunkVersion, time, path.c_str(), 0, Safe(m_preset->GetCategories(false)),
                                  Safe(m_preset->GetCategories(true)), Safe(m_preset->GetAttributes()),
                                  Safe(m_preset->GetAuthor()), Safe(m_preset->GetCompany()), Safe(m_preset->GetBank()),
                                  true, this);
        else
        {
            char id[32] = {};
            m_preset->MakePresetId(id);
            manager->AddPreset(kCurrentChunkVersion, 0x766C3374 /* "vl3t" */, time, 0, path.c_str(), id, 0,
                               Safe(m_preset->GetCategories(false)), Safe(m_preset->GetCategories(true)),
                               Safe(m_preset->GetAttributes()), Safe(m_preset->GetAuthor()),
                               Safe(m_preset->GetCompany()), Safe(m_preset->GetBank()), true, this);
            manager->SortPresets(false, this);
        }
        if (metadataChanged)
            manager->RebuildPresetMetadata(true, this);
        SetCurrentPreset(manager->FindPresetByKey(key, 0));
    }
    // The saved file is the current preset now, under the name it was saved as, and the
    // dropdown in the header shows it.
    m_currentFilePath = path;
    m_currentPresetName = name;
    m_currentPresetId = int64_t(key);
    m_currentBankPath.clear();
    m_currentFromOnline = false;
    if (auto* dropdown = dynamic_cast<CPresetBrowserDropdown*>(MainDialogControl(1)))
    {
        dropdown->SetCurrentPreset(manager ? manager->FindPresetByKey(key, 0) : nullptr);
    }
    if (!listed || metadataChanged)
        RunBrowserOperation(0, SControlEvent::kValueChanged, nullptr);
    if (auto* list = dynamic_cast<CListbox*>(MainDialogControl(0)))
    {
        const int64_t data = m_currentPresetId;
        list->SelectItemsByData(&data, 1);
    }
    for (int i = 0; i < 5; ++i)
        m_savedMetadata[i] = i == 1 ? Safe(m_preset->GetBank()) : texts[i];
    ShowPresetInformation();
}

void CVelmora3Editor::ShowPresetInformation()
{
    if (!m_node || !m_preset)
        return;
    for (const char* id : {"PAUT", "PBNK", "PCMP", "PDES", "PATT", "PCT1", "PCT2"})
    {
        auto* text = dynamic_cast<CStringParameter*>(m_node->FindParameter(id));
        const int32_t tag = text ? ControlTagOf(text) : 0;
        if (CControlGroup* group = text ? FindControlGroupByTag(tag) : nullptr)
        {
            char shown[256] = {};
            StrCopy(shown, Safe(text->GetText()), 255);
            group->SetText(nullptr, tag, shown, true);
        }
    }
    // The attribute list ticks what the preset carries now.
    if (auto* view = dynamic_cast<CBaseControl*>(FindControl(75)))
    {
        view->SetText(Safe(m_preset->GetAttributes()));
        view->invalid();
    }
}

bool CVelmora3Editor::RenamePresetFile(const std::string& oldPath, bool isCurrent)
{
    CPresetManager* manager = GetPresetManager();
    if (!manager || oldPath.empty())
        return false;
    // The answer comes from a later idle pass (closing the window ends the dialog first); true when the
    // file was renamed at once.
    auto renamed = std::make_shared<bool>(false);
    ChooseFileToSave(DialogOwner(), m_frame, "Rename Preset As", FolderOfPath(oldPath).c_str(), kPresetExtension,
                     kPresetFilter, NameOfPath(oldPath).c_str(), [this, oldPath, isCurrent, renamed](const std::string& path) {
                         if (!path.empty())
                             *renamed = RenameChosenPresetFile(oldPath, path, isCurrent && oldPath == m_currentFilePath);
                     });
    return *renamed;
}

bool CVelmora3Editor::RenameChosenPresetFile(const std::string& oldPath, const std::string& chosenPath, bool isCurrent)
{
    CPresetManager* manager = GetPresetManager();
    if (!manager)
        return false;
    const char* chosen = chosenPath.c_str();
    LogLine("Plugin editor rename preset", LOG_NORMAL);
    SPresetInfo* info = manager->FindPresetByKey(HashPathNoCase64(oldPath.c_str()), 0);
    if (!info || !manager->RenamePreset(info, chosen, true, this))
    {
        char text[256];
        std::snprintf(text, sizeof(text), "Could not rename preset file: \n%s", oldPath.c_str());
        ShowMessage(text, kMessageBoxOk, kMessageBoxIconError);
        return false;
    }
    const std::string name = NameOfPath(chosen);
    const uint64_t key = HashPathNoCase64(chosen);
    if (isCurrent && m_preset && m_synth)
    {
        m_preset->SetPresetName(name.c_str());
        m_synth->SetPresetName(name.c_str());
        m_currentFilePath = chosen;
        m_currentPresetName = name;
        m_currentPresetId = int64_t(key);
        // The file moved already; it is written again with its new name inside.
        m_synth->SavePresetFile(chosen);
    }
    if (auto* list = dynamic_cast<CListbox*>(MainDialogControl(0)))
        if (list->GetSelectedIndex() >= 0)
            list->SetItem(list->GetSelectedIndex(), name.c_str(), int64_t(key));
    return true;
}

bool CVelmora3Editor::RenamePreset()
{
    return RenamePresetFile(m_currentFilePath, true);
}

bool CVelmora3Editor::DeletePresetFile(const std::string& path, bool isCurrent)
{
    // Deleted only once the user said yes, which may come later than this returns.
    auto deleted = std::make_shared<bool>(false);
    AskMessage("Are you sure you want to delete this preset?", kMessageBoxYesNo, kMessageBoxIconQuestion,
               [this, path, isCurrent, deleted](int answer) {
                   if (answer == kMessageBoxResultYes)
                       *deleted = DeleteConfirmedPresetFile(path, isCurrent && path == m_currentFilePath);
               });
    return *deleted;
}

bool CVelmora3Editor::DeleteConfirmedPresetFile(const std::string& path, bool isCurrent)
{
    LogLine("Plugin editor delete preset", LOG_NORMAL);
    CPresetManager* manager = GetPresetManager();
    if (!manager || path.empty() || !manager->DeletePreset(path.c_str(), true, this))
    {
        ShowMessage("Could not delete preset", kMessageBoxOk, kMessageBoxIconError);
        return false;
    }
    if (isCurrent)
        SetCurrentPreset(nullptr);
    RunBrowserOperation(0, SControlEvent::kValueChanged, nullptr);
    return true;
}

bool CVelmora3Editor::DeletePreset()
{
    return DeletePresetFile(m_currentFilePath, true);
}

bool CVelmora3Editor::RenameListedPreset(const SPresetInfo* preset)
{
    if (!preset || preset->bankFile[0])
        return false;
    const bool current = int64_t(preset->key) == m_currentPresetId;
    return RenamePresetFile(preset->path, current);
}

bool CVelmora3Editor::DeleteListedPreset(const SPresetInfo* preset)
{
    if (!preset || preset->bankFile[0])
        return false;
    const bool current = int64_t(preset->key) == m_currentPresetId;
    return DeletePresetFile(preset->path, current);
}

void CVelmora3Editor::SetDefaultPreset()
{
    SetDefaultPresetName(m_currentPresetName.c_str());
}

void CVelmora3Editor::SetDefaultPresetName(const char* text)
{
    CSettingsFile* settings = GetEngineSettings();
    if (!settings)
        return;
    char name[64] = {};
    StrCopy(name, text ? text : "", 63);
    settings->SetString("Default Preset", name);
    if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        engine->MarkSettingsChanged();
}

void CVelmora3Editor::ShowPresetLoadReport(int kind)
{
    if (kind == 1)
    {
        CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
        const SResourceString* text = engine ? engine->FindResourceString("PresetVersionMismatchMessage") : nullptr;
        if (text)
            ShowMessage(text->GetName(), kMessageBoxOk, kMessageBoxIconWarning);
        return;
    }
    // What the last load reported missing (banks, waveforms, samples, an unreadable tree), as the
    // instance's root collected it; copied under the tree lock, which a program change on the
    // worker holds while it loads.
    std::vector<std::string> errors;
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    if (root && m_synth)
    {
        m_synth->LockPresetTree();
        errors = root->GetMissingResources();
        m_synth->UnlockPresetTree();
    }
    if (errors.empty())
        return;
    std::string text = "The following errors occured while loading preset \r\n";
    for (const std::string& error : errors)
    {
        if (text.size() > 1023)
            break;
        text += error + "\r\n";
    }
    if (text.size() > 1023)
        text.resize(1023);
    LogLine(text.c_str(), 2);
    ShowMessage(text.c_str(), kMessageBoxOk, kMessageBoxIconWarning);
}

void CVelmora3Editor::SaveFactoryResourceArchive(bool presets, bool waveforms)
{
    char folder[kMaxPath] = {};
    GetFolderPath(folder, sizeof(folder), kFolderPublicFiles);
    const char* file = presets == waveforms ? "Factory Presets.vlar"
                                            : presets ? "Factory Waveforms.vlar" : "Factory Samples.vlar";
    const std::string path = std::string(folder) + "\\" + file;
    LogText("Plugin editor save factory resource archive: ", LOG_NORMAL);
    LogLine(path.c_str(), LOG_NORMAL);
    StartResourceArchiveTask(path, presets, waveforms);
}

void CVelmora3Editor::AssignPresetAttributes()
{
    if (ApplyPresetAttributes() && m_preset && !m_currentFilePath.empty())
    {
        // Codes at the start of the name became attributes: the file takes the preset's present
        // name. A name that is not a plain file name, or that another file already has, leaves
        // the file where it is.
        const std::string name = Safe(m_preset->GetPresetName());
        const std::string target = FolderOfPath(m_currentFilePath) + "/" + name + "." + kPresetExtension;
        CPresetManager* manager = GetPresetManager();
        SPresetInfo* info = manager ? manager->FindPresetByKey(HashPathNoCase64(m_currentFilePath.c_str()), 0) : nullptr;
        const bool plain = !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
                           name != "..";
        if (info && plain && target != m_currentFilePath)
        {
            if (manager->RenamePreset(info, target.c_str(), true, this))
            {
                LogText("Plugin editor renamed preset after its attributes: ", LOG_NORMAL);
                LogLine(target.c_str(), LOG_NORMAL);
                m_currentFilePath = target;
                m_currentPresetName = name;
                m_currentPresetId = int64_t(info->key);
                if (auto* dropdown = dynamic_cast<CPresetBrowserDropdown*>(MainDialogControl(1)))
                {
                    dropdown->SetCurrentPreset(info);
                    dropdown->invalid();
                }
                if (auto* list = dynamic_cast<CListbox*>(MainDialogControl(0)))
                    if (list->GetSelectedIndex() >= 0)
                        list->SetItem(list->GetSelectedIndex(), name.c_str(), int64_t(info->key));
            }
            else
            {
                LogText("Plugin editor could not rename preset after its attributes: ", LOG_ERROR);
                LogLine(target.c_str(), LOG_ERROR);
            }
        }
    }
    SavePreset(false);
}
