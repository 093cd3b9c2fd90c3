// The editor root's periodic pass on the GUI thread: GUI jobs, settings saves, the two engine
// warnings, the after-load work, the task batch, idle views, meters, and the engine's and the
// editor's own message rings; and the hover, hint and CPU display.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/WebService.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Text.h"
#include "foundation/Platform.h"
#include "content/PresetManager.h"
#include "engine/MidiLayer.h"
#include "gui/browser/PresetBrowserDropdown.h"
#include "gui/controls/Listbox.h"
#include "gui/controls/TextBox.h"
#include "gui/controls/TreeView.h"
#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ControlGroup.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/MultiView.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/HostParameters.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Shown once per process while the condition lasts, whichever editor sees it first.
std::atomic<bool> g_blockWarningShown {false};
std::atomic<bool> g_bufferWarningShown {false};

enum
{
    kMainHint = 19,
    kMainMeterLeft = 36,
    kMainMeterRight = 37,
    kMainCpu = 38,
    kMainVoices = 39,
    kPresetDropdown = 1,
};

// Below what any meter shows (-120 dB): the level detector never settles at exactly zero.
constexpr float kSilentLevel = 1e-6f;

// A number with the given decimals, trailing zeros (and a bare point) trimmed.
void TrimmedNumber(char* out, int size, double value, int decimals)
{
    std::snprintf(out, size_t(size), "%.*f", decimals, value);
    if (std::strchr(out, '.'))
    {
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] == '0')
            out[--n] = 0;
        if (n > 0 && out[n - 1] == '.')
            out[--n] = 0;
    }
}
}  // namespace

void CVelmora3Editor::Idle()
{
    if (m_inIdle)
        return;
    // What an event or a draw asked for and must not do inside it.
    RunGuiJobs();
    ReapSpawnedPrograms();
    if (!m_rootFrame || !m_synth)
        return;
    DropWithdrawnMessages();
    // A file dialog's answer continues its command here, outside any event.
    CNewFileSelector::pollRunning(DialogOwner());
    // What the lower layers told nobody (inside a host there is no box of theirs) shows here.
    if (!HasMessageBoxHandler())
    {
        std::string notice;
        int icon = 0;
        while (TakeUnseenMessage(notice, icon))
            AskMessage(notice.c_str(), kMessageBoxOk, icon, nullptr);
    }
    m_inIdle = true;
    ++m_idlePasses;
    if (CMidiSynthEngine* engine = m_synth->GetEngine())
        engine->AutoSaveConfig(false);
    PollProductRefreshes();
    // The preset lists the user changed, and the preset's own edits when auto-save is on.
    if (CPresetManager* manager = GetPresetManager())
    {
        manager->SaveRecentPresets(false);
        manager->SaveFavouritePresets(false);
        manager->SaveHiddenPresets(false);
    }
    m_synth->AutoSavePresetEdits(nullptr);
    CLockScope editorLock(m_editorLock);
    UpdateStatus(false);

    if (!m_synth->GetBlockSizeMatches())
    {
        if (!g_blockWarningShown.exchange(true))
            ShowMessageBox(nullptr, "Velmora",
                           "Your host application is not sending data in fixed sized buffer lengths\nVelmora will "
                           "output silence",
                           kMessageBoxOk, kMessageBoxIconInformation);
    }
    else
        g_blockWarningShown.store(false);
    if (m_synth->IsBufferSizeIncompatible())
    {
        if (!g_bufferWarningShown.exchange(true))
        {
            char text[512];
            std::snprintf(text, sizeof(text),
                          "The hardware buffer size of the current audio device (%d bytes) or the buffer size "
                          "parameter in Velmora is not compatible with Velmora.\nPlease change the hardware buffer "
                          "size to a value that is a multiple of 16 samples or set the buffer size parameter in the "
                          "current preset to 'Medium'",
                          m_synth->GetRequestedHostBlock());
            ShowMessageBox(nullptr, "Velmora", text, kMessageBoxOk, kMessageBoxIconInformation);
        }
    }
    else
        g_bufferWarningShown.store(false);

    if (m_presetsChanged.exchange(false))
        HandlePresetsChanged();
    // The tree changed on another thread: the views follow it here. A rebuild makes a new,
    // empty header, and a load's notices may come after the pass that followed the load (they
    // came while that pass waited for the tree): the rebuilt header is named here, not only by a
    // follow that may not come.
    bool rebuilt = false;
    if (m_structureChanged.exchange(false))
    {
        RebuildViewsAfterStructureChange();
        rebuilt = true;
    }
    auto nameHeader = [this] {
        auto* dropdown = m_rootFrame ? dynamic_cast<CPresetBrowserDropdown*>(MainDialogControl(kPresetDropdown)) : nullptr;
        if (!dropdown || (dropdown->GetLabel() && dropdown->GetLabel()[0]))
            return;
        m_rootFrame->LockDrawing();
        ReselectLoadedPreset(m_preset ? m_preset->GetLoadKind() : 0);
        m_rootFrame->UnlockDrawing();
    };
    if (m_presetApplied.exchange(false))
    {
        if (m_appliedOffThread.exchange(false))
        {
            // The apply rebuilds the views too when the tree changed since.
            ApplyPresetAppliedOnGuiThread();
            rebuilt = true;
        }
        bool followed = false;
        if (m_loadPending.load(std::memory_order_acquire))
        {
            auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
            // A partial preset loaded into one module does not refresh the browser. The list of
            // applied nodes is the tree's, read under its lock.
            m_synth->LockPresetTreeBesideRender();
            const bool whole = !root || root->GetReapplyQueue().empty() || root->GetReapplyQueue().front() == root;
            m_synth->UnlockPresetTreeBesideRender();
            if (whole)
                OnAfterPresetLoaded();
            else
                m_followedLoads = m_synth->GetFinishedLoadCount();
            followed = whole;
            m_loadPending.store(false, std::memory_order_release);
        }
        if (rebuilt && !followed)
            nameHeader();
        m_inIdle = false;
        return;
    }
    if (rebuilt)
        nameHeader();
    // A load finished that no pass followed (its notice came while another pass ran, or before
    // it had named the preset): once no load holds the instance, the header and the boxes name
    // what plays now.
    if (!m_loadPending.load(std::memory_order_acquire) && m_synth->GetFinishedLoadCount() != m_followedLoads &&
        m_synth->GetInstanceLock().TryEnter())
    {
        m_synth->GetInstanceLock().Leave();
        OnAfterPresetLoaded();
        m_inIdle = false;
        return;
    }

    if (m_taskBatch)
    {
        const CTaskManager::EPoll polled = m_taskManager ? m_taskManager->Poll() : CTaskManager::kPollEnded;
        if (polled == CTaskManager::kPollEnded || !m_taskManager || !m_taskManager->IsBatchActive())
            m_taskBatch = false;
        else if (polled == CTaskManager::kPollProgress && m_dialog)
            m_dialog->invalid();
    }
    else if (m_taskManager && m_taskManager->IsBatchActive())
        m_taskManager->Poll();

    // The pass holds the tree beside the render, and only for what moved,
    // judged from what the engine publishes without it: a waiting message, a block rendered while
    // there was sound (levels and live values), a host slot's value, a view that joined the idle
    // list or a changed animation setting.
    // The ring has one reader, this pass: its first message is taken here to learn whether one
    // waits, the rest under the lock.
    CMessageQueue* ring = m_synth->GetNotificationQueue();
    int count = 0;
    if (SQueueMessage* first = m_copies.empty() ? nullptr : ring->Read())
    {
        m_copies[0].type = first->type;
        std::memcpy(m_copies[0].payload, first->payload, sizeof(first->payload));
        count = 1;
    }
    const bool messages = count > 0;
    float left = 0.0f, right = 0.0f;
    m_synth->GetLevels(&left, &right);
    m_outputPeak = std::max(m_outputPeak, std::max(left, right));
    const bool audible = std::max(left, right) > kSilentLevel;
    const uint32_t blocks = m_synth->GetProcessedBlockCount();
    const bool rendered = blocks != m_seenBlocks && (audible || m_wasAudible);
    m_seenBlocks = blocks;
    m_wasAudible = audible;
    const int animation = GetGlobalAnimationSetting();
    const uint32_t idleViews = GetIdleViewStamp();
    const bool viewsAsk = idleViews != m_seenIdleViews || animation != m_seenAnimation;
    m_seenIdleViews = idleViews;
    m_seenAnimation = animation;
    const bool automated = HostSlotsMoved(blocks);
    if (CBaseControl* meter = MainDialogControl(kMainMeterLeft))
        meter->setValue(left);
    if (CBaseControl* meter = MainDialogControl(kMainMeterRight))
        meter->setValue(right);

    if (messages || rendered || viewsAsk || automated)
    {
        // Beside the render: loads and structural edits stay out while the views look, and the
        // render plays on, writing only values and the copies it publishes after each block.
        ++m_idleTreeLocks;
        m_synth->LockPresetTreeBesideRender();
        const auto lockedAt = std::chrono::steady_clock::now();
        if (!m_taskBatch)
            UpdateIdleViews(rendered || viewsAsk);
        if (rendered)
            FeedLayerMeters();
        if (automated)
            ShowAutomatedHostParameters();
        // The rest of the ring into the copy area, under the tree lock; handled after it.
        while (messages && count < int(m_copies.size()))
        {
            SQueueMessage* message = ring->Read();
            if (!message)
                break;
            m_copies[size_t(count)].type = message->type;
            std::memcpy(m_copies[size_t(count)].payload, message->payload, sizeof(message->payload));
            ++count;
        }
        m_lastTreeLockHold = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - lockedAt).count();
        m_synth->UnlockPresetTreeBesideRender();
    }
    else if (!m_taskBatch)
        UpdateIdleViews(false);
    HandleEngineCopies(count);
    HandleEditorQueue();
    NotifyAppliedValues();
    m_inIdle = false;
}

void CVelmora3Editor::HandleEngineCopies(int count)
{
    for (int i = 0; i < count; ++i)
    {
        SCopiedMessage& m = m_copies[size_t(i)];
        switch (m.type)
        {
        case kMsgParameterChange:
        case kMsgParameterToHost: {
            SParameterChangePayload change;
            std::memcpy(&change, m.payload, sizeof(change));
            change.keyPath[sizeof(change.keyPath) - 1] = 0;
            if (m.type == kMsgParameterChange)
                SetParameterValueByPath(change.keyPath, change.value);
            else if (CParameter* p = m_node ? m_node->FindParameter(change.keyPath) : nullptr)
                if (p->GetHostSlot() >= 0)
                    NotifyHostParameterChanged(p, p->ScaledToNormalized(change.value));
            break;
        }
        case kMsgMidiEvent: {
            SMidiEventPayload event;
            std::memcpy(&event, m.payload, sizeof(event));
            OnMidiEvent(event);
            break;
        }
        case kMsgMidiProgram: {
            SMidiProgramPayload program;
            std::memcpy(&program, m.payload, sizeof(program));
            SyncMidiBankFilters(program.bank, program.program);
            // The message's hold on the instance ends with it.
            SQueueMessage copy {};
            copy.type = m.type;
            std::memcpy(copy.payload, m.payload, sizeof(copy.payload));
            CMessageQueue::FreeOwnedTexts(copy);
            break;
        }
        case kMsgPreviousPreset:
        case kMsgNextPreset:
        case kMsgPreviousInstrument:
        case kMsgNextInstrument: StepBrowserList(m.type); break;
        default:
            // The style and author steps, and what no editor handles.
            if (m.type < 1 || m.type > 12)
            {
                SQueueMessage copy {};
                copy.type = m.type;
                std::memcpy(copy.payload, m.payload, sizeof(copy.payload));
                CMessageQueue::FreeOwnedTexts(copy);
            }
            break;
        }
    }
}

void CVelmora3Editor::HandleEditorQueue()
{
    while (SQueueMessage* message = m_editorQueue.Read())
    {
        if (message->type == kMsgJobFinished)
        {
            SJobFinishedPayload job;
            std::memcpy(&job, message->payload, sizeof(job));
            SFinishedTransfer record;
            record.path = job.text ? job.text : "";
            record.text = job.text2 ? job.text2 : "";
            record.state = job.result;
            record.kind = job.operation;
            m_transfers.push_back(record);
            CMessageQueue::FreeOwnedTexts(*message);
        }
        else if (HandleBrowserViewMessage(*message)) {}
        else
            CMessageQueue::FreeOwnedTexts(*message);
    }
    // The records register once no transfer runs: those of one pass together, and those that
    // waited for running transfers (a bank import among them) when the transfers have ended.
    if ((!m_transfers.empty() || m_refusedTransfers.load(std::memory_order_acquire) > 0) &&
        !GetWebService()->IsBusy() && GetWebService()->GetJobCount() == 0)
        RegisterDownloadedExpansions();
}

// ---- Hover, hint and status ------------------------------------------------------------------

void CVelmora3Editor::SetHovered(CView* view)
{
    if (view == m_hovered)
        return;
    // The hovered control is held: a tree change may remove it while it is remembered here.
    if (view)
        view->remember();
    if (m_hovered)
        m_hovered->forget();
    m_hovered = view;
    m_lastHintTick = m_rootFrame ? m_rootFrame->getTicks() : 0;
    m_lastHintValue = -1.0f;
}

void CVelmora3Editor::ClearHover()
{
    if (m_hovered)
    {
        m_hovered->forget();
        m_hovered = nullptr;
    }
    m_lastHintValue = -1.0f;
    if (auto* hint = dynamic_cast<CTooltipText*>(m_rootFrame ? MainDialogControl(kMainHint) : nullptr))
    {
        hint->SetLabelText("");
        hint->SetValueText("");
    }
}

void CVelmora3Editor::SetContextControl(CBaseControl* control)
{
    if (!control)
    {
        ClearHover();
        return;
    }
    SetHovered(control);
}

void CVelmora3Editor::UpdateStatus(bool force)
{
    if (!m_rootFrame)
        return;
    CWebService* service = GetWebService();
    const bool transfer = service && service->IsBusy();
    const CPoint mouse = m_rootFrame->GetLastMousePosition();
    if (force || mouse != m_examinedPosition)
    {
        m_examinedPosition = mouse;
        if (!m_rootFrame->IsResizing())
        {
            CView* view = m_rootFrame->getViewAt(mouse, true, false);
            auto* control = dynamic_cast<CBaseControl*>(view);
            CParameter* parameter = control ? control->GetParameter() : nullptr;
            bool hover = control && !view->isTypeOf("CPresetBrowserDropdown");
            if (view && view->isTypeOf("CPresetDropdown"))
                hover = true;
            else if (hover && (!parameter || parameter->GetIndex() < 0))
                hover = false;
            else if (hover && parameter->GetOwner() && parameter->GetOwner()->GetChunkType() == CT_MAIN_DIALOG)
            {
                const int i = parameter->GetIndex();
                hover = !(i == 1 || i == 5 || i == 6 || i == 38 || i == 39);
            }
            if (hover)
                SetHovered(view);
            else if (m_hovered)
                ClearHover();
        }
    }
    const bool tooltips = EngineSetting(kSettingTooltips) > 0;
    const bool wanted = transfer || (m_hovered && !tooltips);
    const int page = wanted ? 1 : 0;
    if (auto* header = dynamic_cast<CMultiView*>(FindView("mvHeader")))
        if (header->GetCurrentIndex() != page)
        {
            header->SelectView(page);
            header->invalid();
        }
    m_headerPage = page;
    if (wanted)
    {
        float value = 0.0f;
        if (transfer)
        {
            int done = 0, total = 0;
            service->GetTransferProgress(&done, &total);
            value = total > 0 ? float(done) * 100.0f / float(total) : 0.0f;
        }
        else if (auto* control = dynamic_cast<CBaseControl*>(m_hovered.get()))
            value = control->getValueNormalized();
        const uint32_t now = m_rootFrame->getTicks();
        if (value != m_lastHintValue || now - m_lastHintTick >= 20)
        {
            char title[128] = {}, text[128] = {};
            if (transfer)
            {
                const int kind = service->GetTransferKind();
                char file[256] = {};
                service->GetTransferFileName(file, 255);
                const char* base = std::strrchr(file, '/');
                std::snprintf(title, sizeof(title), "%s%s",
                              kind <= 2 ? "Downloading " : (kind == 3 ? "Uploading " : "Deleting "),
                              base ? base + 1 : file);
                char number[32];
                TrimmedNumber(number, sizeof(number), value, 1);
                std::snprintf(text, sizeof(text), "%s percent complete", number);
            }
            else if (auto* view = dynamic_cast<CBaseView*>(m_hovered.get()))
                view->GetTooltip(title, text, 127);
            if (auto* hint = dynamic_cast<CTooltipText*>(MainDialogControl(kMainHint)))
            {
                hint->SetLabelText(title);
                hint->SetValueText(text);
            }
            m_lastHintValue = value;
            m_lastHintTick = now;
        }
        return;
    }
    const double seconds = GetMicroseconds() * 1e-6;
    if (m_lastLabelTime >= 0 && seconds - m_lastLabelTime < 0.5)
        return;
    CBaseControl* cpuLabel = MainDialogControl(kMainCpu);
    CBaseControl* voicesLabel = MainDialogControl(kMainVoices);
    if (!cpuLabel || !voicesLabel)
        return;
    m_lastLabelTime = seconds;
    char number[32];
    TrimmedNumber(number, sizeof(number), std::min(100.0, std::round(double(m_synth->GetCpuLoad()) * 10.0) / 10.0), 2);
    std::snprintf(m_cpuText, sizeof(m_cpuText), "CPU: %s %%", number);
    std::snprintf(m_voicesText, sizeof(m_voicesText), "Voices: %d", m_synth->GetTotalVoiceCount());
    cpuLabel->SetText(m_cpuText);
    voicesLabel->SetText(m_voicesText);
}

// ---- Browser steps, layer meters, a changed preset collection --------------------------------

void CVelmora3Editor::StepBrowserList(int type)
{
    // Previous and next preset step through the preset list, previous and next instrument
    // through the instrument tree's top entries; both wrap.
    const int step = type == kMsgPreviousPreset || type == kMsgPreviousInstrument ? -1 : 1;
    if (type == kMsgPreviousPreset || type == kMsgNextPreset)
    {
        auto* list = dynamic_cast<CListbox*>(MainDialogControl(0));
        const int count = list ? list->GetItemCount() : 0;
        if (count < 1)
            return;
        const int selected = list->GetSelectedIndex();
        list->SetSelectedItem(selected < 0 ? (step > 0 ? 0 : count - 1) : (selected + step + count) % count);
        list->invalid();
        return;
    }
    auto* tree = dynamic_cast<CTreeView*>(MainDialogControl(10));
    int count = 0;
    while (tree && tree->GetRowNode(count))
        ++count;
    if (count < 1)
        return;
    const int selected = tree->GetSelectedRow();
    tree->SelectRow(selected < 0 || selected >= count ? (step > 0 ? 0 : count - 1) : (selected + step + count) % count);
    tree->invalid();
}

void CVelmora3Editor::FeedLayerMeters()
{
    // Under the tree lock: the instance swaps its layers under it.
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    if (!root)
        return;
    const int count = std::min(m_synth->GetLayerCount(), root->GetLayerCount());
    for (int i = 0; i < count; ++i)
    {
        CMidiLayer* layer = m_synth->GetLayer(i);
        CChunkInstance* node = root->GetLayerNode(i);
        CBaseEditor* editor = node ? EditorOf(node) : nullptr;
        if (!layer || !editor)
            continue;
        float left = 0.0f, right = 0.0f;
        layer->GetLevels(&left, &right);
        const float levels[2] = {left, right};
        for (int side = 0; side < 2; ++side)
        {
            CParameter* parameter = node->GetParameter(46 + side);
            const int32_t tag = parameter ? ControlTagOf(parameter) : -1;
            if (CControlGroup* group = parameter ? editor->FindControlGroupByTag(tag) : nullptr)
                group->SetValue(nullptr, tag, levels[side], false);
        }
    }
}

namespace
{
// A target the render is ramping shows where the ramp ends: a knob the musician has just turned
// keeps the value it was turned to instead of stepping back along the ramp that follows it.
float ShownTargetValue(CParameter* target)
{
    if (!target->IsModulateable())
        return target->GetScaledValue();
    return static_cast<CModulateableParameter*>(target)->GetRampTargetScaledValue();
}
}  // namespace

// A host slot whose published value differs from the one last seen (the host's set is published
// at once, the target's value at each block's end). Its controls are shown the target's value in
// this pass and once more after the render has run, which applies a waiting set.
bool CVelmora3Editor::HostSlotsMoved(uint32_t blocks)
{
    bool moved = false;
    for (int slot = 0; slot < 64; ++slot)
    {
        const float value = m_synth->GetHostParameterValue(slot);
        if (value != m_shownHostValues[slot])
        {
            m_shownHostValues[slot] = value;
            m_movedHostSlots |= uint64_t(1) << slot;
            moved = true;
        }
    }
    if (moved)
        m_hostChangeBlocks = blocks;
    m_hostSlotsApplied = blocks != m_hostChangeBlocks;
    return moved || (m_movedHostSlots != 0 && m_hostSlotsApplied);
}

// Under the tree lock: the controls of each automated slot's target show its value once the
// target holds what the slot published (or the render has run since), never the value a waiting
// set is about to replace: an adapter may have moved the controls to it already.
void CVelmora3Editor::ShowAutomatedHostParameters()
{
    CComplexMidiSynthPreset* preset = m_synth->GetPreset();
    for (uint64_t moved = m_movedHostSlots; moved && preset; moved &= moved - 1)
    {
        const int slot = __builtin_ctzll(moved);
        CHostParameter* host = preset->GetHostParameter(slot);
        CParameter* target = host ? host->GetTarget() : nullptr;
        if (target && !m_hostSlotsApplied &&
            std::fabs(target->GetNormalizedValue() - m_shownHostValues[slot]) > 1.0f / 16256.0f)
            continue;
        m_movedHostSlots &= ~(uint64_t(1) << slot);
        CBaseEditor* editor = target && target->GetOwner() ? EditorOf(target->GetOwner()) : nullptr;
        const int32_t tag = target ? ControlTagOf(target) : -1;
        if (CControlGroup* group = editor ? editor->FindControlGroupByTag(tag) : nullptr)
        {
            group->SetValue(nullptr, tag, ShownTargetValue(target), false);
            group->UpdateControlsOnIdle();
        }
    }
}

void CVelmora3Editor::HandlePresetsChanged()
{
    LogLine("Plugin editor on presets changed", LOG_NORMAL);
    // The filter lists and the browser's list are the browser's to rebuild.
    RunBrowserOperation(0, SControlEvent::kValueChanged, nullptr);
    CPresetManager* manager = GetPresetManager();
    const char* name = m_preset ? m_preset->GetPresetName() : nullptr;
    if (!manager || !name || !name[0])
        return;
    const SPresetInfo* entry = manager->FindPreset(name, 0);
    if (!entry)
        entry = manager->FindPreset(name, 1);
    if (entry)
        SetCurrentPreset(entry);
}
