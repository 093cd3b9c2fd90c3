#include "gui/root/Velmora3Editor.h"
#include "foundation/Platform.h"
#include "gui/browser/ModulePresetMenu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "content/WebService.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"
#include "gui/controls/ControlBuilders.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/MonitorSize.h"
#include "gui/browser/BrowserBuilders.h"
#include "gui/editors/EditorBuilders.h"
#include "gui/modviews/ModViewBuilders.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
}  // namespace

// The preset object's callbacks: plain functions with the editor as context.
struct SEditorCallbacks
{
    static void BeforeApply(void* context) { static_cast<CVelmora3Editor*>(context)->OnPresetAboutToApply(); }
    static void AfterApply(void* context) { static_cast<CVelmora3Editor*>(context)->OnPresetApplied(); }
    static void Parameter(void* context, CParameter* p) { static_cast<CVelmora3Editor*>(context)->OnTreeParameterChanged(p); }
    static void Added(void* context, CChunkInstance* n) { static_cast<CVelmora3Editor*>(context)->OnRootChildAdded(n); }
    static void Removed(void* context, CChunkInstance* n) { static_cast<CVelmora3Editor*>(context)->OnRootChildRemoved(n); }
    static void Effect(void* context, CChunkInstance* rack, int, int)
    {
        static_cast<CVelmora3Editor*>(context)->OnRootChildReplaced(rack, rack);
    }
    static void Replaced(void* context, CChunkInstance* o, CChunkInstance* n)
    {
        static_cast<CVelmora3Editor*>(context)->OnRootChildReplaced(o, n);
    }
};

namespace
{
// The builders of the skin's elements are the controls', displays', modulation views' (with the
// sequencer, arpeggiator and envelope editors) and the wave editors' own, and with them the
// editors of their nodes: registered before the base editor makes the tree's editors, so that the
// first editor of a process gets them too.
CMidiSynthPlugin* WithEditorLibraries(CMidiSynthPlugin* synth)
{
    RegisterControlBuilders();
    RegisterDisplayBuilders();
    RegisterModViewBuilders();
    RegisterEditorBuilders();
    RegisterBrowserBuilders();
    SModulePresetHooks hooks;
    hooks.markPartialPresetLoad = [](CMasterEditor* root) {
        if (auto* editor = dynamic_cast<CVelmora3Editor*>(root))
            editor->MarkPartialPresetLoad();
    };
    SetModulePresetHooks(hooks);
    return synth;
}
}  // namespace

CVelmora3Editor::CVelmora3Editor(CMidiSynthPlugin* synth) : CMasterEditor(WithEditorLibraries(synth))
{
    if (!synth)
        return;
    LogLine("Plugin editor initializing", LOG_NORMAL);
    m_copies.resize(CMessageQueue::kSlotCount);
    RegisterPresetCallbacks();
    m_frameRect = CRect(0, 0, 100, 100);
    ResetEditors();
    BuildKeyTable();
}

CVelmora3Editor::~CVelmora3Editor()
{
    DetachSynth();
}

void CVelmora3Editor::DetachSynth()
{
    if (!m_synth)
        return;
    LogLine("Plugin editor terminating", LOG_NORMAL);
    // Transfers started for this editor post into its ring: none may finish after it.
    GetWebService()->CancelJobs(this);
    // A window still open closes first: its timer must not call a freed editor.
    if (m_rootFrame)
        CloseEditorWindow();
    SetDialogOpener(nullptr);
    {
        // A program change the worker is applying calls the preset's callbacks with this editor:
        // it ends (it holds the instance's lock throughout) before the callbacks are taken away,
        // so none runs on an editor that is going.
        CLockScope instance(m_synth->GetInstanceLock());
        UnregisterPresetCallbacks();
    }
    ClearHover();
    {
        // Dropped outside the lock: a dropped job may still let a closed dialog go.
        std::vector<std::function<void()>> dropped;
        {
            CLockScope scope(m_jobLock);
            dropped.swap(m_jobs);
        }
    }
    // A batch still running uses the instance: it finishes before the instance is let go.
    delete m_taskManager;
    m_taskManager = new CTaskManager;
    if (m_preset)
        m_preset->GetMasterChunkInstance()->SetParameterChangedCallback(nullptr, nullptr);
    SetSynth(nullptr);
}

void CVelmora3Editor::RegisterPresetCallbacks()
{
    if (!m_preset)
        return;
    m_preset->SetCallbacks(this, SEditorCallbacks::Parameter, SEditorCallbacks::AfterApply,
                           SEditorCallbacks::BeforeApply, SEditorCallbacks::Added, SEditorCallbacks::Removed,
                           SEditorCallbacks::Effect, SEditorCallbacks::Replaced);
}

void CVelmora3Editor::UnregisterPresetCallbacks()
{
    // Only callbacks still our own: another editor of the instance may have taken them since.
    if (m_preset && m_preset->GetCallbackContext() == this)
        m_preset->SetCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- Preset object callbacks -----------------------------------------------------------------

void CVelmora3Editor::OnPresetAboutToApply()
{
    if (m_windowOpen.load(std::memory_order_acquire))
        m_loadPending.store(true, std::memory_order_release);
}

void CVelmora3Editor::OnPresetApplied()
{
    // Off the GUI thread (a program change on the worker, a state restore on the host's thread)
    // no view is touched: the idle pass does the work.
    if (!IsGuiThread())
    {
        m_appliedOffThread.store(true, std::memory_order_release);
        m_presetApplied.store(true, std::memory_order_release);
        return;
    }
    ApplyPresetAppliedOnGuiThread();
    m_presetApplied.store(true, std::memory_order_release);
}

void CVelmora3Editor::ApplyPresetAppliedOnGuiThread()
{
    ClearHover();
    if (m_structureChanged.exchange(false))
        RebuildViewsAfterStructureChange();
    // Read under the tree lock: the worker may already be applying the next program change.
    if (m_synth)
        m_synth->LockPresetTree();
    if (m_node)
        m_node->SetState(kChunkStateApplied);
    RefreshModMatrix();
    RefreshControls();
    // The layer the preset was saved on becomes the editor's; the tree itself is left as read, so
    // that a restored host state saves the same bytes again.
    if (auto* layer = m_node ? dynamic_cast<CStringParameter*>(m_node->FindParameter("LTAB")) : nullptr)
        if (layer->GetText() && layer->GetText()[0])
            StrCopy(m_layerName, layer->GetText(), 15);
    if (m_synth)
        m_synth->UnlockPresetTree();
}

void CVelmora3Editor::OnRootChildAdded(CChunkInstance* node)
{
    if (!IsGuiThread())
    {
        m_structureChanged.store(true, std::memory_order_release);
        return;
    }
    CVelmora2Frame* frame = m_rootFrame;
    if (frame)
        frame->LockDrawing();
    ClearHover();
    OnTreeChildAdded(node);
    if (frame)
        frame->UnlockDrawing();
}

void CVelmora3Editor::OnRootChildRemoved(CChunkInstance* node)
{
    if (!IsGuiThread())
    {
        m_structureChanged.store(true, std::memory_order_release);
        return;
    }
    CVelmora2Frame* frame = m_rootFrame;
    if (frame)
        frame->LockDrawing();
    ClearHover();
    OnTreeChildRemoved(node);
    if (frame)
        frame->UnlockDrawing();
}

void CVelmora3Editor::OnRootChildReplaced(CChunkInstance* oldNode, CChunkInstance* newNode)
{
    if (!IsGuiThread())
    {
        m_structureChanged.store(true, std::memory_order_release);
        return;
    }
    CVelmora2Frame* frame = m_rootFrame;
    if (frame)
        frame->LockDrawing();
    ClearHover();
    if (oldNode != newNode)
        OnTreeChildReplaced(oldNode, newNode);
    if (frame)
        frame->UnlockDrawing();
}

void CVelmora3Editor::RebuildViewsAfterStructureChange()
{
    // The tree changed on another thread: the editor tree and the window's views are rebuilt
    // from the tree as it is now.
    CloseCurrentDialog();
    // The editor tree and the new views read the tree as they are made: beside the render, as the
    // idle pass looks, so a load or edit on another thread waits for them instead of freeing what
    // they read.
    if (!m_rootFrame || !m_rootTemplate)
    {
        if (m_synth)
            m_synth->LockPresetTreeBesideRender();
        RefreshAfterTasks();
        if (m_synth)
            m_synth->UnlockPresetTreeBesideRender();
        return;
    }
    CVelmora2Frame* frame = m_rootFrame;
    if (m_synth)
        m_synth->LockPresetTreeBesideRender();
    frame->LockDrawing();
    ClearHover();
    m_popupMenu = nullptr;
    frame->removeAll(true);
    ClearIdleViews();
    RefreshAfterTasks();
    RegisterPresetCallbacks();
    m_rootTemplate->CreateRootView(frame, this, m_preset, m_skin && m_skin->GetScalePercent() > 100,
                                   int(m_frameRect.getWidth()));
    AddPopupMenu();
    frame->UnlockDrawing();
    CBaseEditor::Open();
    if (m_synth)
        m_synth->UnlockPresetTreeBesideRender();
    // The new views start on their first pages: the page that was shown shows again, under its
    // lit tab.
    SetCurrentTab(m_currentTab);
    // The new lists start empty: fill them as an opening does.
    LoadNews();
    LoadProducts();
    frame->invalid();
}

// ---- Helpers ---------------------------------------------------------------------------------

CChunkInstance* CVelmora3Editor::MainDialogNode() const
{
    return MainDialog();
}

CParameter* CVelmora3Editor::MainDialogParameter(int index) const
{
    CChunkInstance* main = MainDialog();
    return main ? main->GetParameter(index) : nullptr;
}

CChunkInstance* CVelmora3Editor::GlobalParameters() const
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    return root ? root->GetGlobalParameters() : nullptr;
}

int CVelmora3Editor::EngineSetting(int id) const
{
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    return engine ? engine->GetGlobalSetting(id) : 0;
}

void CVelmora3Editor::SetPlatformType(PlatformType type, double scale)
{
    m_platformType = type;
    m_platformScale = scale > 0 ? scale : 1.0;
}

void CVelmora3Editor::SetMonitorSize(int width, int height)
{
    m_monitorOverride = width > 0 && height > 0;
    m_monitorWidth = width;
    m_monitorHeight = height;
}

void CVelmora3Editor::SetScreenReserve(int width, int height)
{
    m_reserveWidth = std::max(0, width);
    m_reserveHeight = std::max(0, height);
}

void CVelmora3Editor::ReadMonitorSize(void* window, int& width, int& height) const
{
    if (m_monitorOverride)
    {
        width = m_monitorWidth;
        height = m_monitorHeight;
    }
    else
    {
        bool measured = false;
        GetMonitorSize(window, &width, &height, &measured);
    }
    width = std::max(1, width - m_reserveWidth);
    height = std::max(1, height - m_reserveHeight);
}

void CVelmora3Editor::BroadcastViewMessage(const char* message)
{
    if (!m_rootFrame || !message)
        return;
    m_rootFrame->notify(nullptr, message);
    // The frame's own notify answers the timer only; every view hears the message.
    std::function<void(CViewContainer*)> walk = [&](CViewContainer* c) {
        for (CView* v : c->getChildren())
        {
            v->notify(nullptr, message);
            if (auto* inner = dynamic_cast<CViewContainer*>(v))
                walk(inner);
        }
    };
    walk(m_rootFrame);
}

// ---- GUI jobs --------------------------------------------------------------------------------

void CVelmora3Editor::PostGuiJob(std::function<void()> job)
{
    CLockScope scope(m_jobLock);
    m_jobs.push_back(std::move(job));
}

int CVelmora3Editor::GetPendingGuiJobCount()
{
    CLockScope scope(m_jobLock);
    return int(m_jobs.size());
}

bool CVelmora3Editor::IsInsideFrameEvent() const
{
    return m_rootFrame && m_rootFrame->IsHandlingEvent();
}

void CVelmora3Editor::RunGuiJobs()
{
    std::vector<std::function<void()>> jobs;
    {
        CLockScope scope(m_jobLock);
        jobs.swap(m_jobs);
    }
    for (auto& job : jobs)
        job();
}

// ---- Window ----------------------------------------------------------------------------------

CFrame* CVelmora3Editor::CreateEditorView(const CRect& rect)
{
    LogLine("Plugin editor create editor view", LOG_NORMAL);
    auto* frame = new CVelmora2Frame(rect, this);
    IPlatformFrameConfig config;
    config.scaleFactor = m_platformScale;
    if (!frame->open(m_parentWindow, m_platformType, &config))
    {
        frame->forget();
        return nullptr;
    }
    return frame;
}

CFrame* CVelmora3Editor::CreatePopupWindow(const CRect& rect)
{
    LogLine("Plugin editor create popup window", LOG_NORMAL);
    auto* frame = new CVelmora2Frame(rect, this);
    IPlatformFrameConfig config;
    config.scaleFactor = m_platformScale;
    config.popupWindow = true;
    if (!frame->OpenAsPopupWindow(m_parentWindow, m_platformType, true, &config))
    {
        frame->forget();
        return nullptr;
    }
    return frame;
}

bool CVelmora3Editor::BuildFrameFromSkin(void* parent)
{
    LogLine("Plugin editor build frame from skin", LOG_NORMAL);
    if (m_rootFrame)
    {
        ResetEditors();
        LogLine("Plugin editor release reference for existing frame", LOG_NORMAL);
        m_rootFrame->DetachRootEditor();
        m_rootFrame->close();
        m_rootFrame = nullptr;
        m_frame = nullptr;
    }
    m_desktop = false;
    ReadMonitorSize(parent, m_monitorWidth, m_monitorHeight);

    const int setting = EngineSetting(kSettingSkin);
    CChunkInstance* global = GlobalParameters();
    if (CParameter* p = global ? global->GetParameter(kSettingSkin) : nullptr)
        p->SetIntValue(setting);
    std::string name;
    CSkin* skin = ChooseWindowSkin(m_monitorWidth, m_monitorHeight, name);
    // A scale too large for the screen opens smaller: the skin menu names the one shown.
    if (CParameter* p = global ? global->GetParameter(kSettingSkin) : nullptr)
        if (skin && setting > 0 && name != skin->GetDisplayName())
            if (CSkinList* list = CSkinList::GetInstance())
                if (list->IndexOf(skin) >= 0)
                    p->SetIntValue(list->IndexOf(skin) + 1);
    if (skin)
        skin->Load(nullptr);
    CSkinLayout* layout = skin ? skin->GetCurrentInterface() : nullptr;
    CViewTemplateImpl* main = layout ? layout->FindDialog("Main Dialog") : nullptr;
    if (!main)
    {
        const std::string message = "Skin could not be loaded: " + name;
        LogLine(message.c_str(), LOG_ERROR);
        ShowMessageBox(m_nativeWindow, GetProductCaption(), message.c_str(), kMessageBoxOk, kMessageBoxIconError);
        return false;
    }
    m_parentWindow = parent;
    m_skin = skin;
    m_rootTemplate = main;
    const int templateWidth = main->GetWidthInt();
    const int templateHeight = main->GetHeightInt();

    // The stored width, at most the monitor's; below the skin's own it is the skin's (and no
    // longer stored).
    CParameter* widthParameter = global ? global->GetParameter(kSettingSkinWidth) : nullptr;
    const int within = std::min(widthParameter ? widthParameter->GetIntValue() : 0, m_monitorWidth);
    const int width = StoredWindowWidth(templateWidth, m_monitorWidth);
    if (widthParameter)
        widthParameter->SetIntValue(within < templateWidth ? 0 : width << kParameterStepShift);

    CFrame* frame = CreateEditorView(CRect(0, 0, width, templateHeight));
    m_rootFrame = dynamic_cast<CVelmora2Frame*>(frame);
    if (!m_rootFrame)
    {
        if (frame)
            frame->close();
        return false;
    }
    m_frame = frame;
    m_nativeWindow = frame->getPlatformFrame() ? frame->getPlatformFrame()->getPlatformRepresentation() : nullptr;
    m_frameRect = CRect(0, 0, width, templateHeight);
    m_rootFrame->SetSkin(skin);
    main->CreateRootView(frame, this, m_preset, skin->GetScalePercent() > 100, width);
    m_frameRect = frame->getViewSize();
    return true;
}

void CVelmora3Editor::AddPopupMenu()
{
    // The one context menu of the window, bound to the Main Dialog's menu parameter.
    CChunkInstance* main = MainDialog();
    auto* menu = new CPopupMenu(CRect(0, 0, 128, 16), this, main ? main->GetParameter(18) : nullptr, m_preset, main);
    m_popupMenu = menu;
    // Hidden: it draws nothing, and the look-up of the view under its anchor point must not find it.
    menu->setVisible(false);
    menu->SetValueChangedCallback(this, [](void* context, SControlEvent* event) {
        static_cast<CVelmora3Editor*>(context)->OnMenuCommand(event ? event->control : nullptr);
        return true;
    });
    m_rootFrame->addView(menu);
}

bool CVelmora3Editor::OpenEditorWindow(void* parent)
{
    if (m_rootFrame || !m_synth)
        return false;
    LogLine("Plugin editor opening editor window", LOG_NORMAL);
    m_opening = true;
    if (!BuildFrameFromSkin(parent))
    {
        m_opening = false;
        return false;
    }
    AddPopupMenu();
    if (CPresetManager* manager = GetPresetManager())
        manager->AddListener(this);
    Open();
    m_opening = false;
    WheelDirection = EngineSetting(kSettingWheelReversed) > 0 ? 1.0f : -1.0f;
    m_windowOpen.store(true, std::memory_order_release);
    m_synth->SetEditorOpen(true);
    CFrame* frame = m_rootFrame;
    NotifyHostFrameChange(frame);
    NotifyHostEditorSizeChange(int(frame->getViewSize().getWidth()), int(frame->getViewSize().getHeight()));
    m_heldKeyCount = 0;
    SetCurrentTab(m_currentTab);
    return true;
}

void CVelmora3Editor::CloseEditorWindow()
{
    if (!m_rootFrame)
        return;
    LogLine("Plugin editor close editor window", LOG_NORMAL);
    if (m_synth)
        m_synth->SetEditorOpen(false);
    m_windowOpen.store(false, std::memory_order_release);
    // Keys still held get their note-offs: nothing else would ever end those notes.
    ReleaseHeldKeys(true);
    if (m_popupMenu)
    {
        m_rootFrame->removeView(m_popupMenu, true);
        m_popupMenu = nullptr;
    }
    // A transfer outside the worker's jobs that the window started ends with it.
    if (CWebService* client = GetWebService())
        client->CancelDirectTransfers();
    m_productRefresh.reset();
    // A file dialog still up goes with the window, its command not done.
    CNewFileSelector::cancelRunning(DialogOwner());
    // Questions still open are dropped unanswered: what they would have done is not done.
    RemoveMessageView();
    m_messages.clear();
    if (m_dialog)
        CloseDialogNow(m_dialog);
    m_dialog = nullptr;
    SetDialogOpener(nullptr);
    m_dialogModal = false;
    OnBeforePresetSaved();
    CVelmora2Frame* frame = m_rootFrame;
    frame->remember();
    if (CPresetManager* manager = GetPresetManager())
        manager->RemoveListener(this);
    ResetEditors();
    NotifyHostFrameChange(nullptr);
    m_frame = nullptr;
    frame->forget();
    if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        engine->SaveAllSettings();
    ClearHover();
    m_rootFrame = nullptr;
    m_nativeWindow = nullptr;
    // A batch still running goes on without the closed window.
    DetachTaskBatch();
    m_taskBatch = false;
    frame->DetachRootEditor();
    frame->close();
}

void CVelmora3Editor::ReloadSkin()
{
    // A reload frees every view, the one whose handler asked for it too: never inside an event.
    if (IsInsideFrameEvent())
    {
        PostGuiJob([this] { ReloadSkinNow(false); });
        return;
    }
    ReloadSkinNow(false);
}

void CVelmora3Editor::ReloadSkinFiles()
{
    if (IsInsideFrameEvent())
    {
        PostGuiJob([this] { ReloadSkinNow(true); });
        return;
    }
    ReloadSkinNow(true);
}

void CVelmora3Editor::ReloadSkinNow(bool reloadFiles)
{
    if (!m_rootFrame)
        return;
    LogLine("Plugin editor reload skin", LOG_NORMAL);
    m_rootFrame->setCursor(kCursorWait);
    m_reloading = true;
    CLockScope scope(m_editorLock);
    void* parent = m_parentWindow;
    CSkin* skin = m_skin;
    CloseEditorWindow();
    if (reloadFiles && skin)
        skin->Reload();
    OpenEditorWindow(parent);
    if (m_rootFrame && !reloadFiles)
        NotifyHostEditorSizeChange(int(m_rootFrame->getViewSize().getWidth()),
                                   int(m_rootFrame->getViewSize().getHeight()));
    m_reloading = false;
    if (m_rootFrame)
        m_rootFrame->setCursor(kCursorDefault);
}

void CVelmora3Editor::ChangeSkinVariant(CSkin* variant)
{
    CSkinList* list = CSkinList::GetInstance();
    const int index = list ? list->IndexOf(variant) : -1;
    if (index < 0)
        return;
    LogLine("Plugin editor change skin", LOG_NORMAL);
    if (EngineSetting(kSettingSkin) == 0)
    {
        if (CParameter* own = m_node ? m_node->FindParameter("SSEL") : nullptr)
            own->SetValue(float(index), false, true);
    }
    else
    {
        if (CMidiSynthEngine* engine = m_synth->GetEngine())
            engine->SetGlobalSetting(kSettingSkin, index + 1);
        if (CParameter* p = GlobalParameters() ? GlobalParameters()->GetParameter(kSettingSkin) : nullptr)
            p->SetIntValue(index + 1);
    }
    ReloadSkin();
}

void CVelmora3Editor::ChangeSkinWidth(int width)
{
    if (!m_rootFrame || !m_skin)
        return;
    width &= ~1;
    int skinWidth = 0, skinHeight = 0;
    m_skin->GetWindowSize(&skinWidth, &skinHeight);
    if (m_rootTemplate)
        skinWidth = m_rootTemplate->GetWidthInt();
    width = std::max(width, skinWidth);
    if (width == int(m_rootFrame->getViewSize().getWidth()))
        return;
    if (CParameter* p = GlobalParameters() ? GlobalParameters()->GetParameter(kSettingSkinWidth) : nullptr)
        p->SetIntValue(width << kParameterStepShift);
    const int height = int(m_rootFrame->getViewSize().getHeight());
    m_rootFrame->ResizeKeepingLayout(width, height);
    m_frameRect = m_rootFrame->getViewSize();
    NotifyHostEditorSizeChange(width, height);
}

// The value is the engine's skin setting, as in the "GlobalSkin" list: 0 is the skin stored with
// the preset, n the skin list's entry n - 1.
void CVelmora3Editor::ChangeSkin(int setting)
{
    CSkinList* list = CSkinList::GetInstance();
    if (setting < 0 || (setting > 0 && !(list && list->GetSkin(setting - 1))))
        return;
    LogLine("Plugin editor change skin", LOG_NORMAL);
    if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        engine->SetGlobalSetting(kSettingSkin, setting);
    if (CParameter* p = GlobalParameters() ? GlobalParameters()->GetParameter(kSettingSkin) : nullptr)
        p->SetIntValue(setting);
    ReloadSkin();
}

void CVelmora3Editor::SetControlValueByTag(uint32_t tag, float value, int)
{
    SetControlValueByHash(tag, value);
}
