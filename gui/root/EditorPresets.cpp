// Opening the editor's views, control changes that concern the whole editor, the events that
// frame every preset load and save, the loads the editor starts (each one undoable command), and
// the layer navigation.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Archive.h"
#include "gui/skins/Skin.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/EditorServices.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "waves/WaveTableManager.h"

using namespace VSTGUI;

namespace
{
// Holds a frame's drawing lock for a scope when there is a frame.
struct SDrawingScope
{
    explicit SDrawingScope(CVelmora2Frame* f) : frame(f)
    {
        if (frame)
            frame->LockDrawing();
    }
    ~SDrawingScope()
    {
        if (frame)
            frame->UnlockDrawing();
    }
    CVelmora2Frame* frame;
};
}  // namespace

void CVelmora3Editor::Open()
{
    LogLine("Plugin editor initializing", LOG_NORMAL);
    CBaseEditor::Open();
    // The tab the main dialog's node holds is the one to show: a restored project or a program
    // loaded while no window was open may have set it, and its button already shows it lit.
    if (CParameter* tab = MainDialogParameter(63))
        m_currentTab = int(tab->GetScaledValue() + 0.5f);
    SetCurrentTab(m_currentTab);
    LogLine("Plugin editor load global parameters", LOG_NORMAL);
    SetKeyboardPlaying(EngineSetting(kSettingQwertyKeyboard) > 0);
    m_keyboardHold = EngineSetting(kSettingFurtherValue15) > 0;
    if (m_rootFrame)
        m_rootFrame->setTooltipDelay(EngineSetting(kSettingTooltips) > 0 ? 1000 : 0xFFFFFFFFu);
    WheelDirection = EngineSetting(kSettingWheelReversed) > 0 ? 1.0f : -1.0f;
    OnAfterPresetLoaded();
    // The product page shows the catalogue from the start: its news, its products and the current one.
    LoadNews();
    LoadProducts();
    // The undo and redo buttons say what they would do from the start, an empty history too.
    RefreshUndoRedo();
    LogLine("Initialized editor window", LOG_NORMAL);
}

void CVelmora3Editor::valueChanged(CControl* toolkitControl)
{
    CMasterEditor::valueChanged(toolkitControl);
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    if (owner)
    {
        const int type = owner->GetChunkType();
        const int index = parameter->GetIndex();
        const bool on = control->getValue() > 0.0f;
        if (type == CT_GLOBAL_PARAMETERS)
        {
            if (index == 67)
                BroadcastViewMessage("text size changed");
            else if (index == kSettingQwertyKeyboard)
                SetKeyboardPlaying(on);
            else if (index == kSettingFurtherValue15)
                SetKeyboardHold(on);
            else if (index == kSettingTooltips && m_rootFrame)
                m_rootFrame->setTooltipDelay(on ? 1000 : 0xFFFFFFFFu);
            else if (index == kSettingWheelReversed)
                WheelDirection = on ? 1.0f : -1.0f;
        }
        else if (type == CT_MASTER && ((index >= 59 && index <= 70) || (index >= 95 && index <= 98)))
            NotifyHostAutomationChange();
        else if (type == CT_MAIN_DIALOG && index == 80 && parameter->GetType() == PT_STRING)
        {
            char author[32] = {};
            StrCopy(author, static_cast<CStringParameter*>(parameter)->GetText(), 31);
            SetDefaultPresetAuthor(author);
            if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
                engine->MarkSettingsChanged();
        }
    }
    UpdateStatus(true);
}

void CVelmora3Editor::OnBeforePresetLoaded()
{
    LogLine("Plugin editor on before preset loaded", LOG_NORMAL);
    SDrawingScope drawing(m_rootFrame);
    ClearHover();
    CloseCurrentDialog();
    if (m_node)
        m_node->SetState(kChunkStateReading);
    m_loadPending.store(true, std::memory_order_release);
    ClearIdleViews();
    RebuildMidiViews();
}

void CVelmora3Editor::OnAfterPresetLoaded()
{
    if (!m_rootFrame)
        return;
    LogLine("Plugin editor on after preset loaded", LOG_NORMAL);
    // The count only while no load is finishing: a load announces its sound before it names
    // the preset, so a pass that came in between is followed by another.
    if (m_synth && m_synth->GetInstanceLock().TryEnter())
    {
        m_followedLoads = m_synth->GetFinishedLoadCount();
        m_synth->GetInstanceLock().Leave();
    }
    const int source = m_preset ? m_preset->GetLoadKind() : 0;
    BroadcastViewMessage("preset loaded");
    ClearHover();
    // The peak "Normalize volume" divides by belongs to the sound that was playing.
    m_outputPeak = 0.0f;
    {
        SDrawingScope drawing(m_rootFrame);
        ReselectLoadedPreset(source);
        // The modulation-wheel and pitch-wheel displays show the instance's controllers.
        if (CBaseControl* modWheel = MainDialogControl(34))
            modWheel->setValue(m_synth ? m_synth->GetControllerValue(1) : 0.0f);
        ++m_afterLoadCount;
    }
    if (source != 1)
        NotifyHostPresetLoad();
}

void CVelmora3Editor::OnBeforePresetSaved()
{
    if (!m_rootFrame || m_loadPending.load(std::memory_order_acquire))
        return;
    LogLine("Plugin editor on before preset saved", LOG_NORMAL);
    if (!m_preset || !m_synth)
        return;
    // A preset without author takes the default author.
    char author[32] = {};
    GetDefaultPresetAuthor(author, sizeof(author));
    if (!author[0])
        return;
    // The host asks for its state on its own thread while a program change may load on the
    // worker: the instance lock keeps loads out while the author is read and written, and the
    // text (which the render never reads) is written under the whole tree lock.
    CLockScope instance(m_synth->GetInstanceLock());
    if (m_loadPending.load(std::memory_order_acquire))
        return;
    m_synth->LockPresetTree();
    if (!m_preset->GetAuthor()[0])
        if (auto* p = m_node ? dynamic_cast<CStringParameter*>(m_node->FindParameter("PAUT")) : nullptr)
            p->SetValueFromText(author, false);
    m_synth->UnlockPresetTree();
}

// ---- Loads -----------------------------------------------------------------------------------

void CVelmora3Editor::SetCurrentPreset(const SPresetInfo* entry)
{
    if (!entry)
    {
        m_currentPresetId = -1;
        m_currentFromOnline = false;
        m_currentBankPath.clear();
        m_currentFilePath.clear();
        m_currentPresetName.clear();
        return;
    }
    m_currentPresetId = int64_t(entry->key);
    m_currentFromOnline = entry->listKind == 1;
    m_currentBankPath = entry->bankFile;
    m_currentFilePath = entry->path;
    m_currentPresetName = entry->name;
}

void CVelmora3Editor::LoadCurrentPreset()
{
    SPresetInfo entry {};
    const bool any = !m_currentBankPath.empty() || !m_currentFilePath.empty();
    if (any)
    {
        StrCopy(entry.bankFile, m_currentBankPath.c_str(), 511);
        StrCopy(entry.path, m_currentFilePath.c_str(), 511);
        StrCopy(entry.name, m_currentPresetName.c_str(), 63);
    }
    auto* command = new CPresetLoadCommand(this, m_synth, any ? &entry : nullptr);
    m_history->Clear();
    RefreshUndoRedo();
    DoCommand(command);
}

bool CVelmora3Editor::LoadPresetFromBank(const char* bankPath, const char* presetName)
{
    if (!m_synth || !bankPath || !presetName)
        return false;
    LogLine("Plugin editor load preset from bank", LOG_NORMAL);
    OnBeforePresetLoaded();
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    m_lastLoadResult = m_synth->LoadPreset(presetName, bankPath, -1, nullptr, 0, 0);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    ShowPresetLoadReport(m_lastLoadResult);
    StrCopy(m_lastBankPath, bankPath, 511);
    StrCopy(m_lastPresetName, presetName, 63);
    if (m_lastLoadResult == 0 && m_preset)
        m_preset->SetPresetName(presetName);
    return m_lastLoadResult == 0;
}

void CVelmora3Editor::LoadPresetAtIndex(int index)
{
    auto* list = dynamic_cast<IListBox*>(MainDialogControl(0));
    if (index < 0 || !list || index >= list->GetItemCount())
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "Plugin editor load preset at index: %d", index);
    LogLine(line, LOG_NORMAL);
    const uint64_t key = uint64_t(list->GetItemData(index));
    CPresetManager* manager = GetPresetManager();
    const SPresetInfo* entry = manager ? manager->FindPresetByKey(key, m_productIndex) : nullptr;
    // An item whose record a rebuild has dropped loads nothing rather than replacing the sound
    // with an empty preset.
    if (!entry)
        return;
    SetCurrentPreset(entry);
    LoadCurrentPreset();
}

void CVelmora3Editor::LoadRandomPreset()
{
    LogLine("Plugin editor load random preset", LOG_ERROR);
    auto* list = dynamic_cast<IListBox*>(MainDialogControl(0));
    const int count = list ? list->GetItemCount() : 0;
    if (count < 1)
        return;
    static std::minstd_rand generator(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    LoadPresetAtIndex(int(generator() % uint32_t(count)));
}

void CVelmora3Editor::LoadDefaultPreset()
{
    LogLine("Plugin editor load default preset", LOG_ERROR);
    CSettingsFile* settings = GetEngineSettings();
    const char* stored = settings ? settings->GetString("Default Preset") : nullptr;
    char name[64] = {};
    StrCopy(name, stored ? stored : "", 63);
    CPresetManager* manager = GetPresetManager();
    if (!name[0] || !manager)
        return;
    const SPresetInfo* entry = manager->FindPreset(name, 0);
    if (!entry)
        entry = manager->FindPreset(name, 1);
    if (!entry)
        return;
    SetCurrentPreset(entry);
    if (auto* list = dynamic_cast<IListBox*>(MainDialogControl(0)))
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (int64_t(list->GetItemData(i)) == m_currentPresetId)
            {
                LoadPresetAtIndex(i);
                return;
            }
}

bool CVelmora3Editor::LoadPresetIntoLayer(const char* presetName, const char* bankPath, const char* layerName,
                                          bool drumPart)
{
    if (!m_synth || !presetName || !bankPath)
        return false;
    std::string line = std::string("Editor loading preset: ") + presetName + " in bank: " + bankPath;
    if (layerName && layerName[0])
        line += std::string(" to layer: ") + layerName;
    if (drumPart)
        line += " as drum part";
    LogLine(line.c_str(), LOG_NORMAL);
    OnBeforePresetLoaded();
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorWait);
    m_lastLoadResult = m_synth->LoadPreset(presetName, bankPath, -1, layerName, 0, drumPart ? 1 : 0);
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
    ShowPresetLoadReport(m_lastLoadResult);
    StrCopy(m_lastPresetName, presetName, 63);
    if (m_lastLoadResult == 0 && m_preset && !m_currentPresetName.empty())
        m_preset->SetPresetName(m_currentPresetName.c_str());
    return m_lastLoadResult == 0;
}

bool CVelmora3Editor::LoadPresetEntryFile(const char* path)
{
    if (!m_synth || !path || !path[0])
        return false;
    // The entry's name, not the file's, names the preset.
    const int result = RunPresetFileLoad(path, m_currentPresetName.c_str());
    ShowPresetLoadReport(result);
    return result == 0;
}

bool CVelmora3Editor::LoadPresetFile(const char* path)
{
    return LoadPresetEntryFile(path);
}

bool CVelmora3Editor::LoadPresetFromData(const void* data, int size, const char* name)
{
    if (!m_synth)
        return false;
    char line[128];
    std::snprintf(line, sizeof(line), "Plugin editor loading preset from binary data, preset name: %s",
                  name ? name : "");
    LogLine(line, LOG_NORMAL);
    OnBeforePresetLoaded();
    m_lastLoadResult = m_synth->LoadPresetFromHostChunk(data, size);
    m_lastBankPath[0] = 0;
    StrCopy(m_lastPresetName, name ? name : "", 63);
    if (m_lastLoadResult == 0 && m_preset && name && name[0])
        m_preset->SetPresetName(name);
    return m_lastLoadResult == 0;
}

bool CVelmora3Editor::InitPreset()
{
    if (!m_synth || !m_preset)
        return false;
    LogLine("Plugin editor init preset", LOG_NORMAL);
    ShowModulationSource("", -1, false);
    OnBeforePresetLoaded();
    char author[32] = {};
    GetDefaultPresetAuthor(author, sizeof(author));
    {
        // In the loads' order: the instance, the wave library (a resource the old tree lets go
        // unloads under it), then the tree.
        CLockScope instance(m_synth->GetInstanceLock());
        const CWaveLibraryScope library;
        m_synth->LockPresetTree();
        m_preset->InitPreset(m_skin ? m_skin->GetDisplayName() : "Default", author);
        m_preset->ApplyPendingChanges();
        m_synth->SyncLayersWithTree();
        m_synth->UnlockPresetTree();
    }
    m_synth->SyncGlobalParametersFromEngine();
    SetCurrentPreset(nullptr);
    m_lastBankPath[0] = 0;
    m_lastPresetName[0] = 0;
    return true;
}

// ---- Layers ----------------------------------------------------------------------------------

void CVelmora3Editor::SelectLayer(const char* name)
{
    if (!name || !m_node || m_node->GetState() != kChunkStateApplied)
        return;
    StrCopy(m_layerName, name, 15);
    if (CParameter* layer = m_node->FindParameter("LTAB"))
        SetParameterText(layer, m_layerName);
    SetModMatrixPageFilter();
    CloseCurrentDialog();
}

void CVelmora3Editor::ShowModulePage(CChunkInstance* module)
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CChunkInstance* layer = root ? root->FindLayerByName(m_layerName) : nullptr;
    // Without a current layer there is no page to show.
    if (!layer || !module)
        return;
    const int type = module->GetChunkType();
    if (type == CT_EFFECT_RACK)
    {
        if (CParameter* page = layer->FindParameter("lmt2"))
            SetParameterValue(page, 2.0f);
        return;
    }
    // Oscillators and the modulator show in the oscillator selector, every other module in the
    // second one.
    const bool oscillator = (type >= CT_OSCILLATOR && type <= CT_VA_OSCILLATOR) || type == CT_MODULATOR;
    if (CParameter* selector = layer->FindParameter(oscillator ? "gtab" : "ftab"))
        SetParameterText(selector, module->GetShortName());
}

void CVelmora3Editor::ShowRoutingView()
{
    LogLine("Plugin editor show routing view in current layer", LOG_NORMAL);
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CChunkInstance* layer = root ? root->FindLayerByName(m_layerName) : nullptr;
    if (!layer)
        return;
    if (CParameter* page = layer->FindParameter("lmt2"))
        SetParameterValue(page, 1.0f);
}
