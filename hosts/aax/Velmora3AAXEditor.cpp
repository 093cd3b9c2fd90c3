/*
 * Connects the toolkit editor with the AAX host in both directions. User edits leave through the
 * hooks of CRoot, which find the slot of the edited parameter and call the effect parameters with
 * its identifier; host changes come back through ParameterUpdated, which walks from the slot to
 * the control showing its target. The window opens and closes with the host's view container,
 * while the root, once made, lives until the GUI object dies. TimerWakeup drives the toolkit's
 * events and idling, so the window lives on the host's timer.
 */
#include "hosts/aax/Velmora3AAXEditor.h"

#include <cstdint>

#include "engine/MidiSynthPlugin.h"
#include "foundation/Log.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ControlGroup.h"
#include "gui/root/Velmora3Editor.h"
#include "hosts/aax/AaxModule.h"
#include "hosts/aax/VelmoraContinuousParameter.h"
#include "hosts/aax/VelmoraParameters.h"
#include "platform/vstgui/CVSTGUITimer.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/HostParameters.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

// The editor root of the GUI object: its host hooks speak to the host through the slots.
class CVelmora3AAXEditor::CRoot : public CVelmora3Editor
{
public:
    CRoot(CMidiSynthPlugin* synth, CVelmora3AAXEditor* gui) : CVelmora3Editor(synth), m_gui(gui) {}

    void NotifyHostParameterChanged(CParameter* parameter, float value) override
    {
        // SlotIdentifier gives null for a parameter without a slot, and also when there are no
        // effect parameters, so the call below needs no check of its own. Such edits stay inside
        // the plug-in.
        if (AAX_CParamID id = SlotIdentifier(parameter))
            m_gui->GetEffectParameters()->SetParameterNormalizedValue(id, double(value));
    }
    void NotifyHostBeginEdit(CParameter* parameter) override
    {
        if (AAX_CParamID id = SlotIdentifier(parameter))
            m_gui->GetEffectParameters()->TouchParameter(id);
    }
    void NotifyHostEndEdit(CParameter* parameter) override
    {
        if (AAX_CParamID id = SlotIdentifier(parameter))
            m_gui->GetEffectParameters()->ReleaseParameter(id);
    }
    void NotifyHostEditorSizeChange(int width, int height) override
    {
        if (AAX_IViewContainer* container = m_gui->GetViewContainer())
        {
            // AAX_Point puts the vertical size first, the reverse of this hook's width and height.
            AAX_Point size;
            size.vert = float(height);
            size.horz = float(width);
            container->SetViewSize(size);
        }
    }
    void NotifyHostFrameChange(CFrame* frame) override
    {
        // The frame is kept twice: in the root for the editor's own work, and in the GUI object,
        // where GetViewSize reads it.
        SetFrame(frame);
        m_gui->m_sdkFrame = frame;
    }
    CFrame* CreateEditorView(const CRect& rect) override
    {
        LogLine("AAX plugin editor create editor view", LOG_NORMAL);
        // The toolkit's X11 frame inside the container's window, at the origin.
        return CVelmora3Editor::CreateEditorView(CRect(0, 0, rect.getWidth(), rect.getHeight()));
    }
    void ReloadSkin() override
    {
        // The reload frees the view whose handler may have asked for it: never inside an event.
        if (IsInsideFrameEvent())
        {
            PostGuiJob([this] { ReopenInContainer(); });
            return;
        }
        ReopenInContainer();
    }

private:
    void ReopenInContainer()
    {
        LogLine("AAX plugin editor reload skin", LOG_NORMAL);
        // Deleting the container only closes the window and leaves m_root in place. The open that
        // follows therefore keeps the same root and instance binding, and m_bindCount does not
        // move.
        m_gui->DeleteViewContainer();
        m_gui->CreateViewContainer();
    }

    // The identifier the host knows: the one of the slot at the parameter's host index.
    AAX_CParamID SlotIdentifier(CParameter* parameter) const
    {
        if (!parameter || !m_gui->GetEffectParameters())
            return nullptr;
        // Null when the effect parameters are not a Velmora_Parameters object. GetSlotParameter
        // also answers null for an index outside the slots, which covers parameters the host does
        // not automate.
        Velmora_Parameters* parameters = m_gui->GetVelmoraParameters();
        VelmoraContinuousParameter* slot = parameters ? parameters->GetSlotParameter(parameter->GetHostSlot()) : nullptr;
        return slot ? slot->Identifier() : nullptr;
    }

    CVelmora3AAXEditor* m_gui;
};

CVelmora3AAXEditor::CVelmora3AAXEditor()
{
    NoteAaxObjectCreated();
}

CVelmora3AAXEditor::~CVelmora3AAXEditor()
{
    LogLine("AAX plugin editor destroying", LOG_NORMAL);
    // Closes the window while CRoot is still whole: once its destructor has run, virtual calls
    // from the base class would no longer reach the overrides above.
    if (m_root)
        m_root->CloseEditorWindow();
    m_root.reset();
    NoteAaxObjectDestroyed();
}

AAX_IEffectGUI* CVelmora3AAXEditor::Create()
{
    return new CVelmora3AAXEditor();
}

CVelmora3Editor* CVelmora3AAXEditor::GetEditorRoot() const
{
    return m_root.get();
}

Velmora_Parameters* CVelmora3AAXEditor::GetVelmoraParameters() const
{
    return Velmora_Parameters::From(GetEffectParameters());
}

void CVelmora3AAXEditor::SetPlatformType(PlatformType type, double scale)
{
    // Only stored here. The first successful binding in open passes it to the root, so a call
    // after that has no effect on the existing root.
    m_platformChosen = true;
    m_platformType = type;
    m_platformScale = scale;
}

void CVelmora3AAXEditor::SetMonitorSize(int width, int height)
{
    m_monitorWidth = width;
    m_monitorHeight = height;
}

bool CVelmora3AAXEditor::open(void* parent)
{
    LogLine("AAX plugin editor open", LOG_NORMAL);
    if (!m_root)
    {
        Velmora_Parameters* parameters = GetVelmoraParameters();
        CMidiSynthPlugin* synth = parameters ? parameters->GetSynthInstance() : nullptr;
        // Without an instance, for example after a failed EffectInit, no root is kept, and a later
        // open tries the binding again.
        if (!synth)
            return false;
        // Bound once: later opens (a skin reload, a new container) only open the window.
        m_root = std::make_unique<CRoot>(synth, this);
        ++m_bindCount;
        // The window kind and the monitor must reach the root before OpenEditorWindow below uses
        // it.
        if (m_platformChosen)
            m_root->SetPlatformType(m_platformType, m_platformScale);
        if (m_monitorWidth > 0 && m_monitorHeight > 0)
            m_root->SetMonitorSize(m_monitorWidth, m_monitorHeight);
    }
    return m_root->OpenEditorWindow(parent);
}

void CVelmora3AAXEditor::close()
{
    if (m_root)
        m_root->CloseEditorWindow();
}

void CVelmora3AAXEditor::CreateViewContainer()
{
    AAX_IViewContainer* container = GetViewContainer();
    if (!container)
        return;
    // Containers of another type are left alone, and no window opens in them.
    if (container->GetType() == AAX_eViewContainer_Type_X11Window)
        open(container->GetPtr());
}

void CVelmora3AAXEditor::DeleteViewContainer()
{
    close();
}

AAX_Result CVelmora3AAXEditor::TimerWakeup()
{
    // A wake-up that arrives while one is still running, from an event handled in the loop below,
    // returns at once instead of entering the loop again.
    if (m_inTimer || !m_root || !m_root->GetFrame())
        return AAX_SUCCESS;
    m_inTimer = true;
    // The toolkit's own loop once, without waiting: window events and the frame's timers.
    CRunLoop::instance().runOnce(0);
    // The events just handled may have closed the window, so the root and the frame are looked up
    // again; Idle may do the same, hence the second test of the frame.
    if (m_root && m_root->GetFrame())
    {
        m_root->Idle();
        if (CFrame* frame = m_root->GetFrame())
            frame->idle();
    }
    m_inTimer = false;
    return AAX_SUCCESS;
}

AAX_Result CVelmora3AAXEditor::ParameterUpdated(AAX_CParamID id)
{
    Velmora_Parameters* parameters = GetVelmoraParameters();
    const int slot = parameters ? parameters->FindSlot(id) : -1;
    CMidiSynthPlugin* synth = parameters ? parameters->GetSynthInstance() : nullptr;
    CComplexMidiSynthPreset* preset = synth ? synth->GetPreset() : nullptr;
    // Each step of this chain passes null on, so an unknown identifier (slot -1), a slot without a
    // target or a node without an open editor all end in a null group.
    CHostParameter* host = preset && slot >= 0 ? preset->GetHostParameter(slot) : nullptr;
    CParameter* target = host ? host->GetTarget() : nullptr;
    CChunkInstance* node = target ? target->GetOwner() : nullptr;
    CBaseEditor* editor = node ? EditorOf(node) : nullptr;
    CControlGroup* group = editor ? editor->FindControlGroup(target->GetIndex()) : nullptr;
    // A group can only be found when the target and the instance exist, so both are used below
    // without a check.
    if (!group)
        return AAX_SUCCESS;
    // The value the host set, before the next block applies it to the target.
    const float value = target->NormalizedToScaled(synth->GetHostParameterValue(slot));
    group->SetValue(nullptr, group->GetTag(), value, false);
    return AAX_SUCCESS;
}

AAX_Result CVelmora3AAXEditor::GetViewSize(AAX_Point* size) const
{
    if (!size)
        return AAX_ERROR_NULL_OBJECT;
    *size = AAX_Point{};
    // Without a frame the answer is success with a size of 0 by 0.
    if (m_sdkFrame)
    {
        const CRect& rect = m_sdkFrame->getViewSize();
        size->vert = float(rect.getHeight());
        size->horz = float(rect.getWidth());
    }
    return AAX_SUCCESS;
}
