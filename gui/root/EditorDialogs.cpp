// The editor's dialogs: one at a time inside the frame (or in a floating window of its own),
// built from a dialog template of the skin and bound to a node of the tree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "gui/controls/TextBox.h"
#include "gui/framework/BaseControl.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/CommandHistory.h"
#include "gui/displays/VoiceModifierViews.h"
#include "gui/editors/SampleEditorDialog.h"
#include "waves/WaveformParameter.h"
#include "gui/framework/DialogContainer.h"
#include "gui/modviews/ModMatrixView.h"
#include "gui/modviews/ModulationSourceButton.h"
#include "gui/root/Velmora2Frame.h"
#include "gui/root/Velmora3Editor.h"
#include "waves/WaveTableManager.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinList.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
const char kDefaultSkinName[] = "VL3 Default";
// The skin names of the modulation dialogs' matrix lists.
const char kTargetMatrixName[] = "TM";
const char kSourceMatrixName[] = "SM";
// The Main Dialog's texts of the value dialog: the value as typed and its unit.
constexpr int kValueTextParameter = 83;
constexpr int kUnitTextParameter = 84;
const char kProductVersion[] = "3.5.0";

// The library's default skin at the scale of skin, loaded; null when skin is that one.
CSkin* FallbackSkin(CSkin* skin)
{
    CSkinList* list = CSkinList::GetInstance();
    if (!list || !skin)
        return nullptr;
    for (int i = 0; i < list->GetSkinCount(); ++i)
    {
        CSkin* s = list->GetSkin(i);
        if (s != skin && std::strcmp(s->GetName(), kDefaultSkinName) == 0 &&
            s->GetScalePercent() == skin->GetScalePercent())
        {
            s->Load(nullptr);
            return s;
        }
    }
    return nullptr;
}

CViewTemplateImpl* FindDialogTemplate(CSkin* skin, const char* name)
{
    CSkinLayout* layout = skin ? skin->GetCurrentInterface() : nullptr;
    return layout ? layout->FindDialog(name) : nullptr;
}

CChunkInstance* DialogNode(CChunkInstance* root, int type)
{
    auto* container = dynamic_cast<CContainerChunkInstance*>(root);
    return container ? container->FindChildOfType(type) : nullptr;
}

bool IsInside(const CView* view, const CView* container)
{
    for (const CView* v = view; v; v = v->getParentView())
        if (v == container)
            return true;
    return false;
}

// "Owner Parameter": the node's name and the parameter's name below it.
void ParameterTitle(CParameter* parameter, char* out, int size)
{
    out[0] = 0;
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    if (!owner)
        return;
    char name[64] = {};
    parameter->GetFullName(name, owner, 63, ' ', true);
    const char* ownerName = owner->GetName(true);
    std::snprintf(out, size_t(size), "%s %s", ownerName ? ownerName : "", name);
}
}  // namespace

// The modulation-matrix list of the open dialog registered under the name (in the root's or the
// matrix node's editor); null when the dialog has none.
CModMatrixViewContainer* CVelmora3Editor::DialogMatrixList(CDialogViewContainer* dialog, const char* name) const
{
    auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
    CChunkInstance* matrix = root ? root->GetModMatrix() : nullptr;
    CBaseEditor* editors[2] = {const_cast<CVelmora3Editor*>(this), matrix ? EditorOf(matrix) : nullptr};
    for (CBaseEditor* editor : editors)
        if (auto* list = editor ? dynamic_cast<CModMatrixViewContainer*>(editor->FindView(name)) : nullptr)
            if (IsInside(list, dialog))
                return list;
    return nullptr;
}

void CVelmora3Editor::HoldDialogMatrix(CModMatrixViewContainer* list)
{
    if (list)
        list->remember();
    if (m_dialogMatrix)
        m_dialogMatrix->forget();
    m_dialogMatrix = list;
}

CViewContainer* CVelmora3Editor::ShowDialog(const char* name, CChunkInstance* node, const CPoint& position,
                                            const CPoint& size, bool modal, CControl* opener)
{
    return ShowDialog(name, node, float(position.x), float(position.y), float(size.x), float(size.y), modal, false,
                      opener, 0, 0);
}

CViewContainer* CVelmora3Editor::ShowDialog(const char* name, CChunkInstance* node, float x, float y, float width,
                                            float height, bool modal, bool closeOnOutsideClick, CControl* opener,
                                            int preferredSide, int alternativeSide)
{
    if (!m_rootFrame || !name)
        return nullptr;
    CBaseEditor* target = node ? EditorOf(node) : nullptr;
    if (!target)
    {
        node = m_node;
        target = this;
    }
    char line[160];
    std::snprintf(line, sizeof(line), "Plugin editor show dialog:%s", name);
    LogLine(line, LOG_NORMAL);
    std::string dialogName = name;
    if (dialogName == "Seq Dialog" && node && node->GetChunkType() == CT_SEQUENCER)
        if (CParameter* mode = node->FindParameter("md"); mode && mode->GetIntValue() == 3)
        {
            dialogName = "Master Sequence Dialog";
            if (CChunkInstance* master = DialogNode(m_node, CT_MASTER_SEQUENCE_EDITOR))
            {
                node = master;
                target = EditorOf(master) ? EditorOf(master) : this;
            }
        }
    CViewTemplateImpl* dialogTemplate = FindDialogTemplate(m_skin, dialogName.c_str());
    if (!dialogTemplate)
        dialogTemplate = FindDialogTemplate(FallbackSkin(m_skin), dialogName.c_str());
    if (!dialogTemplate)
    {
        std::snprintf(line, sizeof(line), "Plugin editor found no dialog:%s", dialogName.c_str());
        LogLine(line, LOG_ERROR);
        return nullptr;
    }
    CControl* button = opener && opener->isTypeOf("CPopupDialogButton") ? opener : nullptr;
    CView* built = dialogTemplate->CreatePopupDialog(m_rootFrame, target, m_preset, m_skin && m_skin->GetScalePercent() > 100,
                                                     node, modal ? 1 : 0, button);
    auto* dialog = dynamic_cast<CDialogViewContainer*>(built);
    if (!dialog)
    {
        if (built)
            built->forget();
        return nullptr;
    }
    target->SetDialogContainer(dialog);
    dialog->SetDialogName(dialogName.c_str());
    m_dialog = dialog;
    SetDialogOpener(opener);
    m_dialogModal = modal;

    auto* openerControl = dynamic_cast<CBaseControl*>(opener);
    if (openerControl && preferredSide != 0)
        dialog->PlaceNextToControl(openerControl, int32_t(m_rootFrame->ScaleValue(20.0f, false)), preferredSide,
                                   alternativeSide);
    else
    {
        const float w = float(dialog->getWidth()), h = float(dialog->getHeight());
        const float rootWidth = m_rootTemplate ? float(m_rootTemplate->GetWidthInt()) : float(m_rootFrame->getWidth());
        const float rootHeight = m_rootTemplate ? float(m_rootTemplate->GetHeightInt()) : float(m_rootFrame->getHeight());
        if (x == -1.0f)
            x = (rootWidth - w) / 2;
        if (y == -1.0f)
            y = (rootHeight - h) / 2;
        const CRect r(x, y, x + w, y + h);
        dialog->setViewSize(r, true);
        dialog->setMouseableArea(r);
    }
    if (modal)
    {
        dialog->SetCloseOnOutsideClick(closeOnOutsideClick);
        // Under a message box the dialog waits for the box's place.
        CView* box = MessageBoxAsView();
        if (box && m_rootFrame->getModalView() == box)
        {
            m_rootFrame->addView(dialog, box);
            if (!m_parkedModal)
                m_parkedModal = dialog;
        }
        else
            m_rootFrame->setModalView(dialog);
    }
    else
        m_rootFrame->addView(dialog);
    CreateDialog(dialog);
    if (width > 0 && height > 0)
    {
        CRect r = dialog->getViewSize();
        r.right = r.left + int(width);
        r.bottom = r.top + int(height);
        dialog->setViewSize(r, true);
    }
    m_rootFrame->invalid();
    return dialog;
}

CViewContainer* CVelmora3Editor::ShowDialogInWindow(const char* name, CChunkInstance* node, const CPoint& where,
                                                    CControl* opener)
{
    if (!m_rootFrame || !name)
        return nullptr;
    CBaseEditor* target = node ? EditorOf(node) : nullptr;
    if (!target)
    {
        node = m_node;
        target = this;
    }
    CViewTemplateImpl* dialogTemplate = FindDialogTemplate(m_skin, name);
    if (!dialogTemplate)
        dialogTemplate = FindDialogTemplate(FallbackSkin(m_skin), name);
    if (!dialogTemplate)
        return nullptr;
    CFrame* popup = CreatePopupWindow(CRect(where.x, where.y, where.x + dialogTemplate->GetWidthInt(),
                                            where.y + dialogTemplate->GetHeightInt()));
    if (!popup)
        return nullptr;
    CView* built = dialogTemplate->CreatePopupDialog(popup, target, m_preset, m_skin && m_skin->GetScalePercent() > 100,
                                                     node, 0, nullptr);
    auto* dialog = dynamic_cast<CDialogViewContainer*>(built);
    if (!dialog)
    {
        if (built)
            built->forget();
        popup->close();
        return nullptr;
    }
    target->SetDialogContainer(dialog);
    dialog->SetDialogName(name);
    popup->addView(dialog);
    CreateDialog(dialog);
    m_dialog = dialog;
    SetDialogOpener(opener);
    m_dialogModal = false;
    return dialog;
}

void CVelmora3Editor::CreateDialog(CDialogViewContainer* dialog)
{
    const std::string name = dialog->GetDialogName();
    LogLine(("Plugin editor initialize dialog:" + name).c_str(), LOG_NORMAL);
    CChunkInstance* node = dialog->GetChunkInstance(true);
    CBaseEditor* editor = node ? EditorOf(node) : nullptr;
    if (name == "Add Attribute" || name == "Add Style")
    {
        // The dialog starts with an empty name.
        if (CParameter* typed = MainDialogParameter(name == "Add Style" ? 31 : 29); typed && typed->GetType() == PT_STRING)
            SetParameterText(typed, "");
        return;
    }
    if (name == "Edit Parameter Value")
    {
        // Named as the musician reads them: the module's own name and the parameter's name.
        char title[64] = {};
        if (m_dialogParameter && m_dialogParameter->GetOwner())
        {
            CChunkInstance* owner = m_dialogParameter->GetOwner();
            const char* module = owner->GetName(true);
            if (!module || !*module)
                module = owner->GetName(false);
            const char* parameter = m_dialogParameter->GetName();
            if (!parameter || !*parameter)
                parameter = m_dialogParameter->GetId();
            std::snprintf(title, sizeof(title), "%s %s", module ? module : "", parameter ? parameter : "");
        }
        dialog->SetTitle(title);
        // The box comes with the dialog, after the main window's callbacks were handed out.
        if (CChunkInstance* main = MainDialog())
            SetValueChangedCallback(main, kValueTextParameter, this, &CVelmora3Editor::OnValueDialogEntry);
        // The box of this dialog: one closed just before may still wait in the group to be let go.
        std::function<CBaseControl*(CView*)> valueBox = [&](CView* view) -> CBaseControl* {
            auto* control = dynamic_cast<CBaseControl*>(view);
            if (control && control->GetParameter() && control->GetParameter()->GetOwner() == MainDialog() &&
                control->GetParameter()->GetIndex() == kValueTextParameter)
                return control;
            auto* container = dynamic_cast<CViewContainer*>(view);
            for (uint32_t i = 0; container && i < container->getNbViews(); ++i)
                if (CBaseControl* found = valueBox(container->getView(i)))
                    return found;
            return nullptr;
        };
        if (CBaseControl* box = valueBox(dialog))
            m_rootFrame->setFocusView(box);
        return;
    }
    if (name == "Edit Target Modulations" && m_dialogParameter)
    {
        char owner[96] = {}, title[128] = {};
        ParameterTitle(m_dialogParameter, owner, sizeof(owner));
        std::snprintf(title, sizeof(title), "Edit Modulations for %s", owner);
        dialog->SetTitle(title);
        HoldDialogMatrix(DialogMatrixList(dialog, kTargetMatrixName));
        if (m_dialogMatrix)
        {
            m_dialogMatrix->Clear();
            m_dialogMatrix->Rebuild();
            m_dialogMatrix->SetFilter(2, 0, 0, m_dialogParameter->GetIdHash());
        }
        return;
    }
    if (name == "Edit Source Modulations")
    {
        // The source of the button the dialog opened beside: a layer's own (its node in a layer)
        // or one of the instance's.
        auto* button = dynamic_cast<CModulationSourceButton*>(m_dialogOpener.get());
        auto* root = dynamic_cast<CMasterChunkInstance*>(m_node);
        if (!button || !root)
            return;
        CChunkInstance* node = button->GetChunkInstance();
        const bool layerSource = button->IsSourceNode() && node;
        const int layer = layerSource ? std::max(0, node->GetLayerIndex()) : 0;
        ILayerRuntime* runtime = GetLayerRuntime(root->GetLayerNode(layer));
        const int source = runtime ? runtime->FindModulationSourceIndex(button->GetSourceKey()) + 1 : 0;
        char title[128] = {};
        std::snprintf(title, sizeof(title), "Edit Modulations for %s", button->GetText());
        dialog->SetTitle(title);
        HoldDialogMatrix(DialogMatrixList(dialog, kSourceMatrixName));
        if (m_dialogMatrix)
        {
            m_dialogMatrix->Clear();
            m_dialogMatrix->Rebuild();
            m_dialogMatrix->SetFilter(1, layerSource ? layer * 2 + 3 : 0, source, 0);
        }
        return;
    }
    if (name == "Voice Modifier Dialog")
    {
        if (auto* modifiers = dynamic_cast<CVoiceModifiersDialogEditor*>(editor))
            modifiers->OpenForParameter(m_dialogNode, m_dialogParameter);
        return;
    }
    if (name == "About Dialog")
    {
        if (CChunkInstance* about = DialogNode(m_node, CT_ABOUT_DIALOG))
            if (CParameter* version = about->FindParameter("VT"); version && version->GetType() == PT_STRING)
            {
                char text[96];
                std::snprintf(text, sizeof(text), "Version %s (Revision %d)", kProductVersion, kEngineBuildNumber);
                SetParameterText(version, text);
            }
        // The news on disk at once; a due products file is queued and its news follow.
        if (auto* about = dynamic_cast<CAboutDialogEditor*>(editor))
            return void(about->Open(this));
    }
    if (auto* sample = name == "Sample Editor" ? dynamic_cast<CSampleEditorDialogEditor*>(editor) : nullptr)
        return void(sample->Bind(dynamic_cast<CWaveformParameter*>(m_dialogWaveform.get())));
    if (BindWaveformDialog(name.c_str(), editor))
        return;
    if (name == "Wavetable Editor")
    {
        EditWavetableDialogParameter(editor);
        return;
    }
    if (editor && editor != this)
        editor->Open();
}

// ---- Sample, waveform and wavetable editors, waveform browser --------------------------------

namespace
{
// Where the waveform browser was last left in this process (-1: not yet), read from the engine's
// settings at the first open.
int g_browserX = -1, g_browserY = -1;
}  // namespace

void CVelmora3Editor::ForgetWaveformBrowserPlaceForTests()
{
    g_browserX = g_browserY = -1;
}

bool CVelmora3Editor::ShowWaveEditorDialog(const char* name, int nodeType, CParameter* waveform, CControl* control)
{
    if (m_dialog || !m_rootFrame)
        return false;
    m_dialogWaveform = waveform;
    CChunkInstance* node = DialogNode(m_node, nodeType);
    CViewContainer* shown = nullptr;
    if (EngineSetting(kSettingFloatingWindows) > 0)
        shown = ShowDialogInWindow(name, node,
                                   CPoint(EngineSetting(kSettingFloatingWindowX), EngineSetting(kSettingFloatingWindowY)),
                                   control);
    else
        shown = ShowDialog(name, node, 0.0f, 0.0f, float(m_rootFrame->getWidth()), float(m_rootFrame->getHeight()),
                           true, false, control, 0, 0);
    return shown != nullptr;
}

bool CVelmora3Editor::ShowSampleEditorDialog(CParameter* waveform, CControl* control)
{
    LogLine("Plugin editor show sample editor dialog", LOG_NORMAL);
    return ShowWaveEditorDialog("Sample Editor", CT_SAMPLE_EDITOR, waveform, control);
}

bool CVelmora3Editor::ShowWaveformEditorDialog(CParameter* waveform, CControl* control)
{
    LogLine("Plugin editor show waveform editor dialog", LOG_NORMAL);
    return ShowWaveEditorDialog("Waveform Editor", CT_WAVEFORM_EDITOR, waveform, control);
}

bool CVelmora3Editor::ShowWavetableEditorDialog(CParameter* waveform, CControl* control)
{
    LogLine("Plugin editor show wavetable editor dialog", LOG_NORMAL);
    return ShowWaveEditorDialog("Wavetable Editor", CT_WAVETABLE_EDITOR, waveform, control);
}

void CVelmora3Editor::ShowWaveformBrowserDialog(CParameter* parameter, CChunkInstance* target, CControl* chooser)
{
    LogLine("Plugin editor show waveform browser dialog", LOG_NORMAL);
    if (m_dialog && std::strcmp(m_dialog->GetDialogName(), "Waveform Browser Dialog") != 0)
        return;
    m_browserParameter = parameter;
    m_browserTarget = target;
    if (g_browserX < 0 || g_browserY < 0)
    {
        g_browserX = std::max(0, EngineSetting(kSettingWaveformBrowserX));
        g_browserY = std::max(0, EngineSetting(kSettingWaveformBrowserY));
    }
    if (!m_dialog)
    {
        if (ShowDialog("Waveform Browser Dialog", DialogNode(m_node, CT_WAVEFORM_BROWSER), float(g_browserX),
                       float(g_browserY), 0.0f, 0.0f, false, false, nullptr, 0, 0))
            SetDialogOpener(chooser);
        return;
    }
    // The browser is open: its own chooser closes it, another one takes it over.
    if (chooser && chooser == m_dialogOpener)
    {
        CloseCurrentDialog();
        return;
    }
    if (m_dialogOpener)
        m_dialogOpener->invalid();
    SetDialogOpener(chooser);
    RetargetWaveformBrowser();
}

void CVelmora3Editor::SetDialogOpener(CControl* opener)
{
    if (opener == m_dialogOpener)
        return;
    // The opener may be destroyed while the dialog stays (its module removed): it tells us then.
    if (m_watchedOpener && m_watchedOpener->GetDestroyWatcher() == this)
        m_watchedOpener->SetDestroyWatcher(nullptr);
    m_dialogOpener = opener;
    m_watchedOpener = dynamic_cast<CBaseView*>(opener);
    if (m_watchedOpener)
        m_watchedOpener->SetDestroyWatcher(this);
}

void CVelmora3Editor::OnViewDestroyed(CView* view)
{
    if (view && (view == m_dialogOpener || view == m_watchedOpener))
    {
        m_dialogOpener = nullptr;
        m_watchedOpener = nullptr;
    }
}

void CVelmora3Editor::CloseCurrentDialog()
{
    if (m_dialog)
        CloseDialogNow(m_dialog);
}

void CVelmora3Editor::CloseDialog(CViewContainer* container)
{
    auto* dialog = dynamic_cast<CDialogViewContainer*>(container);
    if (!dialog)
        return;
    CloseDialogNow(dialog);
}

void CVelmora3Editor::CloseDialogNow(CDialogViewContainer* dialog)
{
    if (!dialog || m_closingDialog)
        return;
    m_closingDialog = true;
    const std::string name = dialog->GetDialogName();
    LogLine(("Plugin editor close dialog:" + name).c_str(), LOG_NORMAL);
    // Held until no event or draw of the frame runs any more: a close asked for by the dialog's
    // own close box (or a click outside it) must not free the views whose handler is running.
    dialog->remember();
    CChunkInstance* node = dialog->GetChunkInstance(true);
    if (node && node != m_node)
        if (CBaseEditor* editor = EditorOf(node))
            editor->RefreshControls();
    if (name == "Waveform Browser Dialog")
    {
        g_browserX = int(dialog->getViewSize().left);
        g_browserY = int(dialog->getViewSize().top);
        if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        {
            engine->SetGlobalSetting(kSettingWaveformBrowserX, g_browserX);
            engine->SetGlobalSetting(kSettingWaveformBrowserY, g_browserY);
        }
    }
    else if (name == "Edit Target Modulations" || name == "Edit Source Modulations")
        HoldDialogMatrix(nullptr);
    // Before the drawing lock: closing a dialog's editor takes the library and tree locks,
    // which a draw already holding them would wait on in the other order.
    dialog->OnClose();
    CFrame* frame = dialog->getFrame();
    auto* dialogFrame = dynamic_cast<CVelmora2Frame*>(frame);
    if (dialogFrame)
        dialogFrame->LockDrawing();
    if (frame)
        frame->setFocusView(nullptr);
    ClearHover();
    if (name == "Sample Editor")
        BroadcastViewMessage("preset loaded");
    if (dialog == m_parkedModal)
    {
        // Under a message box it is a child of the frame, not its modal view.
        m_parkedModal = nullptr;
        if (CViewContainer* parent = dynamic_cast<CViewContainer*>(dialog->getParentView()))
            parent->removeView(dialog, true);
    }
    else if (frame && frame->getModalView() == dialog)
    {
        // The frame lets a modal view go without its reference: that one comes back to us.
        frame->setModalView(nullptr);
        dialog->forget();
    }
    else if (CViewContainer* parent = dynamic_cast<CViewContainer*>(dialog->getParentView()))
        parent->removeView(dialog, true);
    if (dialog == m_dialog)
    {
        m_dialog = nullptr;
        SetDialogOpener(nullptr);
        m_dialogModal = false;
    }
    if (dialogFrame)
        dialogFrame->UnlockDrawing();
    if (frame)
        frame->invalid();
    const bool floating = dialogFrame && dialogFrame->IsPopupWindow();
    // A floating editor reopens where it was left; a window at or beyond the screen's top or
    // left edge leaves the stored place as it was.
    CPoint at;
    if (floating && dialogFrame->getPlatformFrame() && dialogFrame->getPlatformFrame()->getGlobalPosition(at) &&
        at.x > 0 && at.y > 0)
        if (CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr)
        {
            engine->SetGlobalSetting(kSettingFloatingWindowX, int(at.x));
            engine->SetGlobalSetting(kSettingFloatingWindowY, int(at.y));
        }
    if (IsInsideFrameEvent() || (dialogFrame && dialogFrame->IsHandlingEvent()))
    {
        // The job owns the release: run at the next idle pass, or dropped unrun when the editor
        // goes first, the closed dialog is let go either way.
        struct SClosedDialog
        {
            CDialogViewContainer* dialog;
            CVelmora2Frame* frame;
            bool floating;
            ~SClosedDialog()
            {
                dialog->forget();
                if (floating)
                    frame->close();
            }
        };
        // Made in place: a temporary would let the dialog go at once.
        std::shared_ptr<SClosedDialog> closed(new SClosedDialog{dialog, dialogFrame, floating});
        PostGuiJob([closed] {});
    }
    else
    {
        dialog->forget();
        if (floating)
            dialogFrame->close();
    }
    m_closingDialog = false;
}

void CVelmora3Editor::ShowParameterValueDialog(CParameter* parameter, CBaseControl* control)
{
    LogLine("Plugin editor show parameter value dialog", LOG_NORMAL);
    m_dialogParameter = parameter;
    if (parameter)
    {
        // The value as it is typed back: a named value's text, or a continuous value's number
        // without its unit, which goes beside it.
        char text[32] = {}, unit[16] = {};
        parameter->GetEditText(text, 31);
        if (!parameter->IsListType())
            parameter->GetEditRange(nullptr, nullptr, nullptr, unit);
        if (CParameter* value = MainDialogParameter(kValueTextParameter))
            SetParameterText(value, text);
        if (CParameter* units = MainDialogParameter(kUnitTextParameter))
            SetParameterText(units, unit);
    }
    CloseCurrentDialog();
    ShowDialog("Edit Parameter Value", m_node, -1, -1, 0, 0, true, true, control, CDialogViewContainer::kSideBelow,
               CDialogViewContainer::kSideRight);
}

bool CVelmora3Editor::OnValueDialogEntry(void* context, SControlEvent* event)
{
    // A text box follows every keystroke; the value is taken when the entry ends (Return).
    auto* box = event ? dynamic_cast<CTextboxControl*>(event->control) : nullptr;
    if (!context || !box || box->IsEditing())
        return false;
    static_cast<CVelmora3Editor*>(context)->ApplyValueDialogText(box->GetText());
    return false;
}

bool CVelmora3Editor::ApplyValueDialogText(const char* text)
{
    CParameter* parameter = m_dialogParameter;
    if (!parameter || !text)
        return false;
    char typed[32] = {};
    StrCopy(typed, text, 31);
    const float before = parameter->GetScaledValue();
    bool read = false;
    if (parameter->IsListType())
    {
        CWaveLibraryScope library;
        if (m_synth)
            m_synth->LockPresetTree();
        read = parameter->SetValueFromText(typed, true);
        if (m_synth)
            m_synth->UnlockPresetTree();
    }
    else
    {
        // A number (with an optional k or m) in the unit the dialog shows; anything else is not
        // a value of it.
        char* end = nullptr;
        std::strtod(typed, &end);
        int32_t internal = 0;
        if (end != typed && parameter->ParseEditText(typed, &internal))
        {
            CWaveLibraryScope library;
            if (m_synth)
                m_synth->LockPresetTree();
            parameter->SetNormalizedValue(float(internal) * (1.0f / float(kParameterFullScale)), true);
            if (m_synth)
                m_synth->UnlockPresetTree();
            read = true;
        }
    }
    if (!read)
        return false;
    // A typed value is one edit of its parameter, undone like a turn of its knob.
    if (m_history && parameter->GetScaledValue() != before)
    {
        auto* command = new (std::nothrow) CParameterUpdateCommand(parameter);
        if (command)
        {
            command->RecordValueChangeFrom(parameter, before, parameter->GetScaledValue());
            if (!m_history->DoCommand(command, false))
                delete command;
        }
        RefreshUndoRedo();
    }
    // The controls of the parameter show the new value.
    CBaseEditor* owner = parameter->GetOwner() ? EditorOf(parameter->GetOwner()) : nullptr;
    const int32_t tag = ControlTagOf(parameter);
    if (CControlGroup* group = owner ? owner->FindControlGroupByTag(tag) : nullptr)
        group->SetValue(nullptr, tag, parameter->GetScaledValue(), false);
    if (m_dialog && std::strcmp(m_dialog->GetDialogName(), "Edit Parameter Value") == 0)
        CloseDialog(m_dialog);
    return true;
}

void CVelmora3Editor::ShowParameterModulationsDialog(CParameter* parameter, CBaseControl* control)
{
    LogLine("Plugin editor show parameter modulations dialog", LOG_NORMAL);
    CloseCurrentDialog();
    m_dialogParameter = parameter;
    ShowDialog("Edit Target Modulations", m_node, -1, -1, 0, 0, false, false, control,
               CDialogViewContainer::kSideRight, CDialogViewContainer::kSideBelow);
}

void CVelmora3Editor::ShowVoiceModifiersDialog(CParameter* parameter, CBaseControl* control)
{
    LogLine("Plugin editor show voice modifiers dialog", LOG_NORMAL);
    m_dialogParameter = parameter;
    m_dialogNode = parameter ? parameter->GetOwner() : nullptr;
    if (m_dialog)
    {
        if (std::strcmp(m_dialog->GetDialogName(), "Voice Modifier Dialog") == 0)
        {
            CChunkInstance* node = m_dialog->GetChunkInstance(true);
            if (auto* modifiers = dynamic_cast<CVoiceModifiersDialogEditor*>(node ? EditorOf(node) : nullptr))
                modifiers->SetTarget(m_dialogNode, m_dialogParameter);
            if (m_dialogOpener)
                m_dialogOpener->invalid();
            SetDialogOpener(control);
            return;
        }
        // Another dialog (a value typed in, a modulation list) gives way: the menu entry asked
        // for this one.
        CloseCurrentDialog();
    }
    ShowDialog("Voice Modifier Dialog", DialogNode(m_node, CT_VOICE_MODIFIERS_EDITOR), -1, -1, 0, 0, true, true,
               control, CDialogViewContainer::kSideBelow, CDialogViewContainer::kSideRight);
}

void CVelmora3Editor::ShowSourceModulationsDialog(CBaseControl* control)
{
    LogLine("Plugin editor show modulation source modulations dialog", LOG_NORMAL);
    CloseCurrentDialog();
    ShowDialog("Edit Source Modulations", m_node, -1, -1, 0, 0, false, false, control,
               CDialogViewContainer::kSideRight, CDialogViewContainer::kSideBelow);
}

void CVelmora3Editor::ShowTaskDialog(const char* title, const std::vector<CAsyncTask*>& tasks)
{
    char line[160];
    std::snprintf(line, sizeof(line), "Plugin editor show task dialog with title: %s", title ? title : "");
    LogLine(line, LOG_NORMAL);
    CloseCurrentDialog();
    if (CViewContainer* shown = ShowDialog("Task Dialog", DialogNode(m_node, CT_TASK_DIALOG), -1, -1, 0, 0, true,
                                           false, nullptr, 0, 0))
    {
        if (auto* dialog = dynamic_cast<CDialogViewContainer*>(shown))
            dialog->SetTitle(title ? title : "");
        shown->invalid();
    }
    // Without the dialog the batch still runs; the idle pass sees its end.
    m_taskBatch = true;
    m_lastProgress = -1.0f;
    StartTaskBatch(tasks);
}

void CVelmora3Editor::ShowAboutDialog(bool force)
{
    LogLine("Plugin editor show about dialog", LOG_NORMAL);
    CMidiSynthEngine* engine = m_synth ? m_synth->GetEngine() : nullptr;
    // The engine keeps when it was last shown; without one there is no such record.
    if (!force && engine && !engine->ShouldShowAboutDialog())
        return;
    if (m_dialog)
        return;
    ShowDialog("About Dialog", DialogNode(m_node, CT_ABOUT_DIALOG), -1, -1, 0, 0, true, true, nullptr, 0, 0);
}
