// The editor's loads of preset files and of presets onto layers: the preset list menu's "Load on
// layer" and "Load on drum-kit part" entries, a preset file dropped on the preset name or chosen
// in the file dialog, and the browser list following the preset a load brought in.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/PresetManager.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Files.h"
#include "foundation/Hash.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/MasterChunkInstance.h"
#include "waves/WaveTableManager.h"

using namespace VSTGUI;

namespace
{
constexpr int kPresetList = 0;
constexpr int kPresetDropdown = 1;

std::string FolderOfPath(const char* path)
{
    const std::string p = path ? path : "";
    const size_t at = p.find_last_of("/\\");
    return at == std::string::npos ? std::string() : p.substr(0, at);
}

// The item of the list whose entry key (or, without a key, text) is the one asked for; -1 for none.
int FindListItem(const CListbox* list, int64_t key, const char* text)
{
    if (!list)
        return -1;
    for (int i = 0; i < list->GetItemCount(); ++i)
    {
        const SListboxItem* item = list->GetItem(i);
        if (!item)
            continue;
        if (text ? std::strcmp(item->text, text) == 0 : item->data == key)
            return i;
    }
    return -1;
}
}  // namespace

int CVelmora3Editor::RunPresetFileLoad(const char* path, const char* keptName)
{
    if (!m_synth || !path || !path[0])
        return m_lastLoadResult = -11;
    // A copy: the path may be the record of a list that the load's registration rebuilds.
    char file[512] = {};
    StrCopy(file, path, 511);
    // Every load from the editor closes the dialogs first: they point into the nodes it replaces.
    OnBeforePresetLoaded();
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    // The load takes the instance's lock and then the wave library's itself: a caller that took
    // the library's first would take them against the order of the worker's program change.
    m_lastLoadResult = m_synth->LoadPresetFile(file, -1, nullptr, 0, false);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    if (m_lastLoadResult == 0)
    {
        StrCopy(m_lastPresetPath, file, 511);
        char name[512] = {};
        GetFileName(file, name, false);
        StrCopy(m_lastPresetName, name, 63);
        if (m_preset && keptName && keptName[0])
            m_preset->SetPresetName(keptName);
    }
    return m_lastLoadResult;
}

void CVelmora3Editor::LoadPresetToLayer(int layerIndex, bool drumPart)
{
    const SPresetInfo* record = GetClickedPreset();
    if (!record || !m_synth)
        return;
    if (layerIndex == -2)
    {
        const int item = FindListItem(dynamic_cast<CListbox*>(MainDialogControl(kPresetList)), int64_t(record->key),
                                      nullptr);
        if (item >= 0)
            LoadPresetAtIndex(item);
        else
        {
            SetCurrentPreset(record);
            LoadCurrentPreset();
        }
        return;
    }
    if (layerIndex < -2)
        return;
    // A copy: the record belongs to lists that a load may rebuild.
    const SPresetInfo clicked = *record;
    char layerText[33] = "new";
    if (layerIndex >= 0)
    {
        // The menu's layer entries were built from the preset of that moment; a program change
        // since may have taken the layer away, and an unknown name would load onto a new one.
        auto* root = dynamic_cast<CMasterChunkInstance*>(m_synth->GetRoot());
        CChunkInstance* layer = root ? root->GetLayer(layerIndex) : nullptr;
        if (!layer || !layer->GetKey() || !layer->GetKey()[0])
        {
            char line[96];
            std::snprintf(line, sizeof(line), "Editor load to layer: no layer %d in the current preset", layerIndex);
            LogLine(line, LOG_ERROR);
            return;
        }
        StrCopy(layerText, layer->GetKey(), 32);
    }
    if (clicked.bankFile[0])
    {
        if (LoadPresetIntoLayer(clicked.name, clicked.bankFile, layerText, drumPart))
            FollowLayerLoad();
        return;
    }
    std::string line = std::string("Editor loading preset: ") + clicked.path + " to layer: " + layerText +
                       (drumPart ? " as drum part" : "");
    LogLine(line.c_str(), LOG_NORMAL);
    // One layer of another file does not rename the whole preset.
    char keptName[64] = {};
    StrCopy(keptName, m_preset ? m_preset->GetPresetName() : "", 63);
    OnBeforePresetLoaded();
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    m_lastLoadResult = m_synth->LoadPresetFile(clicked.path, -1, layerText, 0, drumPart);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    ShowPresetLoadReport(m_lastLoadResult);
    StrCopy(m_lastPresetPath, clicked.path, 511);
    char name[512] = {};
    GetFileName(clicked.path, name, false);
    StrCopy(m_lastPresetName, name, 63);
    if (m_lastLoadResult != 0)
        return;
    if (m_preset && keptName[0])
        m_preset->SetPresetName(keptName);
    FollowLayerLoad();
}

void CVelmora3Editor::FollowLayerLoad()
{
    // A load onto a layer adds layers and routings to the tree without telling the editors: the
    // next idle pass builds the editors and views again from the tree, outside this menu's event.
    m_structureChanged.store(true, std::memory_order_release);
}

int CVelmora3Editor::LoadPresetFromPath(const char* path)
{
    if (!path || !path[0])
    {
        // The dialog program runs while the host goes on; the load follows its answer.
        const char* extensions[2] = {"vlpr", "opxpreset"};
        const char* descriptions[2] = {"Velmora Preset", "OPX-II Preset"};
        ChooseFileToOpen(DialogOwner(), m_frame, "Load Preset", nullptr, extensions, descriptions, IsStaffAccount() ? 2 : 1,
                         [this](const std::string& chosen) {
                             if (!chosen.empty())
                                 LoadPresetFromPath(chosen.c_str());
                         });
        return 0;
    }
    // The dropped path lives in the dropdown, which the load may redraw and change.
    const std::string file = path;
    LogText("Plugin editor loading preset from file: ", LOG_NORMAL);
    LogLine(file.c_str(), LOG_NORMAL);
    if (file.find(".vlpr") != std::string::npos)
    {
        if (CPresetManager* manager = BrowserPresets())
        {
            const std::string folder = FolderOfPath(file.c_str());
            if (!folder.empty())
                manager->AddSearchPath(folder.c_str(), true, false, true);
        }
        const int result = RunPresetFileLoad(file.c_str(), nullptr);
        if (result == 0)
        {
            // The loaded file is the current preset now, so a save goes to it and not to the
            // preset the browser had selected.
            CPresetManager* manager = BrowserPresets();
            const SPresetInfo* entry = manager ? manager->FindPresetByKey(HashPathNoCase64(file.c_str()), 0) : nullptr;
            SetCurrentPreset(entry);
            if (!entry)
            {
                m_currentFilePath = file;
                m_currentPresetName = m_lastPresetName;
            }
        }
        ShowPresetLoadReport(result);
        return result;
    }
    if (file.find(".opxpreset") != std::string::npos && IsStaffAccount())
    {
        OnBeforePresetLoaded();
        return m_synth ? m_synth->LoadPresetFromPath(file.c_str(), nullptr) : -1;
    }
    return 0;
}

void CVelmora3Editor::ReselectLoadedPreset(int source)
{
    CPresetManager* manager = BrowserPresets();
    auto* list = dynamic_cast<CListbox*>(MainDialogControl(kPresetList));
    if (source == 2)
    {
        m_currentPresetId = -1;
        if (list)
            list->SetSelectedItem(-1);
    }
    else if (source == 1 || source == 4)
    {
        // A host project or a load by name: the preset is known by its name only.
        const char* name = m_preset ? m_preset->GetPresetName() : "";
        if (list)
            list->SetSelectedItem(name && name[0] ? FindListItem(list, 0, name) : -1);
        const SPresetInfo* entry = manager && name && name[0] ? manager->FindPreset(name, 0) : nullptr;
        if (!entry && manager && name && name[0])
            entry = manager->FindPreset(name, 1);
        SetCurrentPreset(entry);
    }
    else if (list && m_currentPresetId != -1)
        list->SetSelectedItem(FindListItem(list, m_currentPresetId, nullptr));
    auto* dropdown = dynamic_cast<CPresetBrowserDropdown*>(MainDialogControl(kPresetDropdown));
    if (!dropdown)
        return;
    SPresetInfo* shown = nullptr;
    if (manager && m_currentPresetId != -1)
    {
        shown = manager->FindPresetByKey(uint64_t(m_currentPresetId), m_currentFromOnline ? 1 : 0);
        if (!shown)
            shown = manager->FindPresetByKey(uint64_t(m_currentPresetId), m_browser.listKind);
    }
    dropdown->SetCurrentPreset(shown);
}
