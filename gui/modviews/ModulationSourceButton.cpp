/*
 * A skinned button stands for one modulation source: it shows the source's live value on a ring
 * with its number of targets, adds a modulation when dragged onto a control, and can be renamed in
 * place. An idle tick stores angle, count and polarity, and draw only paints them. Press, moves
 * and release share the drag flags and the drop target, whose parameter the release hands to the
 * editor root. A rename is open as long as m_edit is set, and DropEdit ends it and commits the
 * text.
 */
#include "gui/modviews/ModulationSourceButton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/MasterEditor.h"
#include "gui/modviews/SynthModulesTabView.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/LayerRuntime.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

namespace
{
// Falls back to an empty string, not to null, because BuildTargetList puts the result straight
// into a std::string, which must not be built from a null pointer.
const char* Resource(const char* id)
{
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const SResourceString* s = engine ? engine->FindResourceString(id) : nullptr;
    return s && s->GetName() ? s->GetName() : "";
}

// Null as soon as the preset, its master or the layer's node is missing. Callers raise
// LayerOfButton's -1 to 0 first, so a button without a layer looks its source up in layer 0.
ILayerRuntime* RuntimeOfLayer(CComplexMidiSynthPreset* preset, int layer)
{
    CMasterChunkInstance* master = preset ? preset->GetMasterChunkInstance() : nullptr;
    CChunkInstance* node = master ? static_cast<CChunkInstance*>(master->GetLayerNode(layer)) : nullptr;
    return node ? GetLayerRuntime(node) : nullptr;
}
}  // namespace

// The button takes its own reference on the targets font, so the creator may release its own
// afterwards; the destructor gives this one back.
CModulationSourceButton::CModulationSourceButton(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                                 CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                 CMyImageList* background, const char* sourceKey, const char* text,
                                                 CSkinStyleImpl* normalStyle, CSkinStyleImpl* selectedStyle,
                                                 const CColor& modulatorColor, CFontRef targetsFont, int ringSize,
                                                 float ringLineWidth, int textDirection, const char* tooltipTitle,
                                                 const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, background, parameter, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_sourceKey(sourceKey ? sourceKey : ""), m_normalStyle(normalStyle), m_selectedStyle(selectedStyle),
      m_modulatorColor(modulatorColor), m_targetsFont(targetsFont), m_ringSize(ringSize),
      m_ringLineWidth(ringLineWidth), m_textDirection(textDirection)
{
    m_sourceNode = node && node->GetCategory() == kCategoryModulationSource;
    StrCopy(m_label, text ? text : "", 32);
    if (m_targetsFont)
        m_targetsFont->remember();
}

CModulationSourceButton::~CModulationSourceButton()
{
    StopIdleUpdates();
    SetDropTarget(nullptr);
    // A rename open at the end still keeps what was typed.
    DropEdit();
    if (m_editFont)
        m_editFont->forget();
    if (m_targetsFont)
        m_targetsFont->forget();
}

bool CModulationSourceButton::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModulationSourceButton") == 0) || CBaseControl::isTypeOf(className);
}

void CModulationSourceButton::Init()
{
    CBaseControl::Init();
    StartIdleUpdates();
}

// Ends the drag while the frame can still be asked for the cursor, then undoes the
// AddModulationView of BuildSourceButton before the view is torn down.
void CModulationSourceButton::beforeDelete()
{
    // A rename open while the panel goes keeps what was typed, while the editor is still there.
    DropEdit();
    EndDrag();
    if (CMasterEditor* root = GetMasterEditor())
        root->RemoveModulationView(this);
    Detach(0);
    CBaseControl::beforeDelete();
}

bool CModulationSourceButton::attached(CView* parent)
{
    const bool done = CBaseControl::attached(parent);
    if (done)
        StartIdleUpdates();
    return done;
}

// Null empties the label and also sets the control's value to 0. An open rename gets the stored
// label back when the two differ, for instance after the copy cut a name that was too long.
void CModulationSourceButton::SetText(const char* text)
{
    StrCopy(m_label, text ? text : "", kMaxTextLength);
    if (!text)
        CBaseControl::setValue(0.0f);
    if (m_edit && m_edit->getText() != m_label)
        m_edit->setText(m_label);
    invalid();
}

void CModulationSourceButton::GetParameterText(char* out, int max) const
{
    if (out && max > 0)
        StrCopy(out, m_label, max - 1);
}

void CModulationSourceButton::beginEdit()
{
    // The editor hears of the gesture directly: the frame's focus stays with the rename.
    if (getListener())
        getListener()->controlBeginEdit(this);
}

void CModulationSourceButton::endEdit()
{
    if (getListener())
        getListener()->controlEndEdit(this);
}

int CModulationSourceButton::LayerOfButton() const
{
    return m_sourceNode && m_node ? m_node->GetLayerIndex() : -1;
}

int CModulationSourceButton::SourceNumber() const
{
    ILayerRuntime* runtime = RuntimeOfLayer(m_preset, std::max(0, LayerOfButton()));
    return runtime ? runtime->FindModulationSourceIndex(m_sourceKey.c_str()) : -1;
}

// Maps the range onto 270 degrees of arc starting at 135: 0.5 in 0 to 1 gives 135 + int(135) =
// 270, the top of the ring, and the maximum gives 405. Values outside the range are clamped. An
// empty range or a value that is not finite gives -1, which draw takes as no value arc; the
// negated comparison catches a NaN bound too.
int CModulationSourceButton::ValueAngle(float value, float minimum, float maximum)
{
    if (!(maximum > minimum) || !std::isfinite(value))
        return -1;
    const float t = std::clamp((value - minimum) / (maximum - minimum), 0.0f, 1.0f);
    return 135 + int(270.0f * t);
}

// Starts from no angle and the old count, so with animations off the value arc disappears and the
// count stays. It asks for a redraw only on a change, because it runs on each idle tick.
bool CModulationSourceButton::UpdateOnIdle()
{
    int angle = -1;
    int count = m_targetCount;
    bool bipolar = m_bipolar;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    if (engine && engine->GetGlobalSetting(kSettingAnimations) != 0)
    {
        const int number = SourceNumber();
        if (number >= 1)
        {
            const int layer = std::max(0, LayerOfButton());
            // The copy the audio thread published, never the voice's own values.
            SLiveSource live;
            if (ReadLiveSource(m_preset, number, layer, &live))
            {
                angle = ValueAngle(live.value, live.minimum, live.maximum);
                bipolar = live.minimum < 0.0f;
            }
            if (m_preset)
                count = m_preset->CountSourceModulations(number, number < 26 ? -1 : layer);
        }
    }
    if (angle != m_valueAngle || count != m_targetCount || bipolar != m_bipolar)
    {
        m_valueAngle = angle;
        m_targetCount = count;
        m_bipolar = bipolar;
        invalid();
    }
    return true;
}

void CModulationSourceButton::onMessage(UTF8StringPtr message)
{
    CBaseControl::onMessage(message);
    if (!message)
        return;
    const bool loaded = std::strcmp(message, "preset loaded") == 0;
    // The panels are rebuilt by a load: a drag in progress ends here.
    if (loaded)
        EndDrag();
    if (loaded || std::strcmp(message, "modulations changed") == 0)
    {
        m_targetCount = 0;
        m_bipolar = false;
        UpdateOnIdle();
    }
}

void CModulationSourceButton::draw(CDrawContext* context)
{
    // Cleared before the early returns, so a press cannot hit a badge rectangle left over from an
    // earlier drawing.
    m_badgeDrawn = false;
    // The open rename draws itself over the button.
    if (m_edit)
    {
        setDirty(false);
        return;
    }
    bool selected = false;
    // A layer's source asks its own layer's editor for the selection, so each layer can show a
    // different selected source; the other buttons ask the editor root.
    if (m_sourceNode && m_node)
    {
        CChunkInstance* layer = m_node->GetLayerChunkInstance();
        if (auto* editor = dynamic_cast<CLayerEditor*>(layer ? EditorOf(layer) : nullptr))
            selected = m_sourceKey == editor->GetSelectedModulationSource();
    }
    else if (CMasterEditor* root = GetMasterEditor())
        selected = m_sourceKey == root->GetHighlightedSource();
    CSkinStyleImpl* style = selected ? m_selectedStyle : m_normalStyle;
    if (!style)
    {
        setDirty(false);
        return;
    }
    CDrawModeScope mode(context, CDrawMode(kAntiAliasing | kNonIntegralMode));
    const CRect r = getViewSize();
    style->Draw(context, r, nullptr, false, 0, 0, 0, false, false);
    const float lw = style->GetLineWidth();
    const int d = m_ringSize;
    CRect ring, textBox;
    // With a 100 by 24 button, line width 1 and ring size 16, the ring spans x 82 to 98, its top
    // is trunc((24 - 16) / 2) + 16 / 16 = 5 and its bottom 21. The label gets x 2 to 81; with ring
    // size 0 it runs on to 99.
    if (m_textDirection == 0)
    {
        ring = CRect(r.right - 2 * lw - d, 0, r.right - 2 * lw, 0);
        ring.top = r.top + std::trunc((r.getHeight() - d) / 2) + d / 16;
        ring.bottom = ring.top + d;
        textBox = CRect(r.left + 2 * lw, r.top + lw, d < 1 ? r.right - lw : ring.left - lw, r.bottom - lw);
    }
    else
    {
        // Here the ring sits at the bottom: in a 24 by 100 button with the same widths it covers x
        // 4 to 20 and y 83 to 99, and the label ends at y 82.
        ring = CRect(r.left + std::trunc((r.getWidth() - d) / 2), r.bottom - lw - d, 0, r.bottom - lw);
        ring.right = ring.left + d;
        textBox = CRect(r.left + lw, r.top + 2 * lw, r.right - lw, d < 1 ? r.bottom - lw : ring.top - lw);
    }
    style->DrawText(context, textBox, m_label, style->GetTextAlignment(), 1.0f, m_textDirection);
    if (d >= 1)
    {
        context->setLineWidth(m_ringLineWidth);
        context->setFrameColor(style->GetForeColor(0.6f, 0.6f));
        context->drawArc(ring, 135, 405, kDrawStroked);
        if (m_valueAngle > 0)
        {
            CColor c;
            ShadeColor(&c, &m_modulatorColor, 1.0f, 0.5f);
            context->setFrameColor(c);
            // A range that reaches below zero is drawn from the middle of the arc: in -1 to 1 the
            // value -0.5 has angle 202 and fills 202 to 270, while 0.5 fills 270 to 337. Other
            // ranges fill from 135 up.
            if (m_bipolar)
                context->drawArc(ring, float(std::min(270, m_valueAngle)), float(std::max(270, m_valueAngle)),
                                 kDrawStroked);
            else
                context->drawArc(ring, 135, float(m_valueAngle), kDrawStroked);
        }
    }
    if (m_targetCount > 0)
    {
        if (m_targetsFont)
        {
            CRect badge = ring;
            badge.inset(m_ringLineWidth / 2, m_ringLineWidth / 2);
            char count[16];
            std::snprintf(count, sizeof count, "%d", m_targetCount);
            context->setFont(m_targetsFont);
            context->setFontColor(style->GetForeColor(1.0f, 1.0f));
            context->drawString(count, badge, kCenterText, true);
            m_badge = badge;
            m_badgeDrawn = true;
        }
        CColor fill;
        ShadeColor(&fill, &m_modulatorColor, 1.0f, 0.1f);
        const float radius = style->GetTopLeftRadius();
        DrawRoundRect(context, r, radius, radius, radius, radius, kDrawFilled, 0.0f, nullptr, &fill);
    }
    setDirty(false);
}

// Moves the drag highlight to a new target, or removes it for null. References are held on the
// target and on the tab strip, so both stay valid if their panel is rebuilt during the drag. The
// strip comes before the early return, as it keeps its highlight only while the target is another
// source button.
void CModulationSourceButton::SetDropTarget(CBaseControl* target)
{
    if (m_highlightStrip && !dynamic_cast<CModulationSourceButton*>(target))
    {
        m_highlightStrip->SetDropHighlight(nullptr, nullptr);
        m_highlightStrip->forget();
        m_highlightStrip = nullptr;
    }
    if (target == m_dropTarget)
        return;
    if (m_dropTarget)
    {
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() & ~kStateDragHighlight);
        m_dropTarget->forget();
    }
    m_dropTarget = target;
    m_dropParameter = target ? target->GetParameter() : nullptr;
    if (m_dropTarget)
    {
        m_dropTarget->remember();
        m_dropTarget->SetStateFlags(m_dropTarget->GetStateFlags() | kStateDragHighlight);
    }
}

void CModulationSourceButton::EndDrag()
{
    m_dragging = false;
    m_pressed = false;
    SetDropTarget(nullptr);
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
}

CMouseEventResult CModulationSourceButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    CFrame* frame = getFrame();
    // Only a layer's source can be renamed, and a button that already has the focus takes the
    // double click as a plain press. The result asks for no move or release, so no drag follows.
    if (m_sourceNode && buttons.isDoubleClick() && (!frame || frame->getFocusView() != this))
    {
        takeFocus();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    m_pressed = true;
    m_dragging = false;
    SetDropTarget(nullptr);
    m_pressTime = frame ? frame->getTicks() : 0;
    // Held across the calls: showing the source may rebuild the panel this button sits in.
    SharedPointer<CModulationSourceButton> guard(this);
    // Worked out before ShowModulationSource, which may rebuild the panel, and kept in a local for
    // the dialog call after it.
    const bool onBadge = m_badgeDrawn && where.x >= m_badge.left && where.y >= m_badge.top &&
                         where.x < m_badge.right && where.y < m_badge.bottom;
    CMasterEditor* root = GetMasterEditor();
    if (root)
        root->ShowModulationSource(m_sourceKey.c_str(), m_sourceNode ? LayerOfButton() : -1, true);
    invalid();
    if (onBadge && root)
        root->ShowSourceModulationsDialog(this);
    return kMouseEventHandled;
}

CMouseEventResult CModulationSourceButton::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
        return kMouseEventHandled;
    CFrame* frame = getFrame();
    const uint32_t now = frame ? frame->getTicks() : 0;
    if (!m_dragging)
    {
        // The unsigned difference survives a wrap of the tick counter: a press at 4294967290 and a
        // move at 10 are 16 ticks apart. Until kDragDelay has passed, the press stays a plain
        // click.
        if (int32_t(now - m_pressTime) < int32_t(kDragDelay))
            return kMouseEventHandled;
        m_dragging = true;
        if (frame)
            frame->setCursor(kCursorSizeAll);
    }
    // The mouse point is in the parent's coordinates, but the frame looks views up in its own.
    CPoint p = where;
    if (getParentView())
        getParentView()->localToFrame(p);
    CView* candidate = frame ? frame->getViewAt(p, true) : nullptr;
    auto* control = dynamic_cast<CBaseControl*>(candidate);
    if (!control || control == this)
    {
        SetDropTarget(nullptr);
        return kMouseEventHandled;
    }
    if (auto* other = dynamic_cast<CModulationSourceButton*>(control))
    {
        // Another source's button takes the drag only beside this one, in the same strip.
        CView* strip = getParentView() ? getParentView()->getParentView() : nullptr;
        CView* otherStrip = other->getParentView() ? other->getParentView()->getParentView() : nullptr;
        if (!strip || strip != otherStrip || !other->GetParameter() || !GetParameter())
        {
            SetDropTarget(nullptr);
            return kMouseEventHandled;
        }
        if (other == m_dropTarget)
            return kMouseEventHandled;
        // The strip receives the keys of both parameter owners, the dragged source's first. A
        // newly met strip is retained here, and SetDropTarget releases it once the target is no
        // source button.
        if (auto* tabs = dynamic_cast<CSynthModulesTabView*>(strip))
        {
            CChunkInstance* mine = GetParameter()->GetOwner();
            CChunkInstance* theirs = other->GetParameter()->GetOwner();
            tabs->SetDropHighlight(mine ? mine->GetKey() : nullptr, theirs ? theirs->GetKey() : nullptr);
            if (m_highlightStrip != tabs)
            {
                tabs->remember();
                if (m_highlightStrip)
                    m_highlightStrip->forget();
                m_highlightStrip = tabs;
            }
        }
        SetDropTarget(other);
        return kMouseEventHandled;
    }
    // The highlight depends on IsModulateable alone; AcceptsDrop applies its stricter rules at the
    // release.
    CParameter* parameter = control->GetParameter();
    SetDropTarget(parameter && parameter->IsModulateable() ? control : nullptr);
    return kMouseEventHandled;
}

// Refuses a type other than PT_MODULATEABLE, the master's parameters with an index below 12 and,
// for source layers from 1 up, paths whose second and third characters are f and x; for source
// layer 0 or -1 such a path passes. The zeroed buffer lets a shorter path simply fail the
// comparison.
bool CModulationSourceButton::AcceptsDrop(const CParameter* target, int sourceLayer)
{
    if (!target || target->GetType() != PT_MODULATEABLE)
        return false;
    const CChunkInstance* owner = const_cast<CParameter*>(target)->GetOwner();
    if (owner && owner->GetChunkType() == CT_MASTER && const_cast<CParameter*>(target)->GetIndex() < 12)
        return false;
    char path[16] = {};
    const_cast<CParameter*>(target)->GetKeyPath(path, nullptr, 15, '.');
    const bool bus = path[1] == 'f' && path[2] == 'x';
    return !(bus && sourceLayer >= 1);
}

// The modulation is added before SetDropTarget lets go of the control, so the target is still held
// while the editor root works. Without an accepted target, the release only resets the drag.
CMouseEventResult CModulationSourceButton::onMouseUp(CPoint&, const CButtonState&)
{
    CParameter* drop = m_dropTarget ? m_dropParameter : nullptr;
    const int layer = GetParameter() ? GetParameter()->GetLayerIndex() : 0;
    m_dragging = false;
    m_pressed = false;
    if (drop && AcceptsDrop(drop, layer))
        if (CMasterEditor* root = GetMasterEditor())
        {
            // The editor root finds the source by the name its layer lists it under.
            ILayerRuntime* runtime = RuntimeOfLayer(m_preset, std::max(0, LayerOfButton()));
            CParameterValueList* names = runtime ? runtime->GetModulationSourceNames(false) : nullptr;
            const int number = runtime ? runtime->FindModulationSourceIndex(m_sourceKey.c_str()) : -1;
            const SValueListItem* item = names && number >= 0 ? names->GetItem(number) : nullptr;
            root->AddModulation(item ? item->displayText : m_sourceKey.c_str(), -1, drop);
        }
    SetDropTarget(nullptr);
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    return kMouseEventHandled;
}

// Lists the matrix entries that use this source in the help text. The tree is locked for the walk
// alone, and the text is set after the unlock. An entry that has the source both as main and as
// via source appears once, as a main source.
void CModulationSourceButton::BuildTargetList()
{
    const int layerIndex = std::max(0, LayerOfButton());
    ILayerRuntime* runtime = RuntimeOfLayer(m_preset, layerIndex);
    CParameterValueList* names = runtime ? runtime->GetModulationSourceNames(false) : nullptr;
    const int number = runtime ? runtime->FindModulationSourceIndex(m_sourceKey.c_str()) : -1;
    CMasterChunkInstance* master = m_preset ? m_preset->GetMasterChunkInstance() : nullptr;
    CChunkInstance* root = master;
    CModMatrixChunkInstance* matrix = master ? master->GetModMatrix() : nullptr;
    std::string list;
    int line = 0;
    if (matrix && number >= 0)
    {
        root->LockTree();
        for (int i = 0; i < matrix->GetEntryCount(); ++i)
        {
            CModMatrixEntryChunkInstance* e = matrix->GetEntry(i);
            CParameter* target = e ? e->GetTargetParameter() : nullptr;
            if (!target)
                continue;
            // Sources numbered 37 and up list only targets on the button's layer; lower numbers
            // list targets on all layers.
            if (number >= 37 && target->GetLayerIndex() != layerIndex)
                continue;
            const bool bySource = e->GetSourceNumber() == number;
            const bool byVia = e->GetViaNumber() == number;
            if (!bySource && !byVia)
                continue;
            const bool additive = e->GetParameter(3) && e->GetParameter(3)->GetScaledValue() > 0.0f;
            char name[32] = {};
            target->GetFullName(name, nullptr, 31, ':', true);
            char text[128];
            // The line names the entry's other source. An additive entry with via Lfo and target
            // Cutoff reads "1: (+) via Lfo : Cutoff", and "1: (+) Cutoff" when no via item is
            // found. Seen from Lfo, the main source's name stands after "via".
            const int other = bySource ? e->GetViaNumber() : e->GetSourceNumber();
            const SValueListItem* item = names && other >= 0 ? names->GetItem(other) : nullptr;
            if (bySource)
                std::snprintf(text, sizeof text, "%d: %s%s%s%s\n", line + 1, additive ? "(+) " : "(x) ",
                              item ? "via " : "", item ? item->displayText : "", item ? " : " : "");
            else
                std::snprintf(text, sizeof text, "%d: %svia %s : ", line + 1, additive ? "(+) " : "(x) ",
                              item ? item->displayText : "");
            std::string entry = text;
            // The format's newline goes, because the target's name still follows on this line.
            if (bySource && !entry.empty())
                entry.pop_back();
            entry += name;
            entry += "\n";
            if (entry.size() > 127)
                entry.resize(127);
            if (line == 0)
                list = bySource ? "Modulation Targets:\n\n" : std::string(Resource("ModulationTargetsString")) + ":\n\n";
            list += entry;
            ++line;
        }
        root->UnlockTree();
    }
    if (line == 0)
        list = Resource("NoModulationTargetsString");
    if (list.size() > 511)
        list.resize(511);
    SetHelpText(list.c_str());
}

CMouseEventResult CModulationSourceButton::onMouseEntered(CPoint&, const CButtonState&)
{
    BuildTargetList();
    return kMouseEventHandled;
}

void CModulationSourceButton::GetTooltip(char* title, char* text, int max) const
{
    if (max <= 0)
        return;
    StrCopy(title, m_sourceNode && m_node ? m_node->GetName(false) : m_label, max - 1);
    StrCopy(text, Resource("ModulationSourceDragOverString"), max - 1);
}

// ---- Rename in place ---------------------------------------------------------------------------

void CModulationSourceButton::takeFocus()
{
    CFrame* frame = getFrame();
    if (!frame)
        return;
    if (!m_edit && frame->getPlatformFrame())
    {
        // The field exists before the focus moves, and it takes size, font and colours from this
        // button through the platformGet callbacks. A repeated call finds m_edit set and creates
        // no second field.
        m_returnPressed = false;
        m_edit = frame->getPlatformFrame()->createPlatformTextEdit(this);
    }
    if (frame->getFocusView() != this)
        frame->setFocusView(this);
    CBaseControl::takeFocus();
    invalid();
}

// Reports a changed name as one whole gesture of begin, value and end. Equal text returns early,
// so closing a rename whose last keystroke platformTextDidChange already committed sends nothing
// more.
void CModulationSourceButton::CommitEdit(IPlatformTextEdit* edit)
{
    if (!edit)
        return;
    const std::string typed = edit->getText();
    if (typed == m_label)
        return;
    beginEdit();
    SetText(typed.c_str());
    NotifyValueChanged();
    endEdit();
}

void CModulationSourceButton::DropEdit()
{
    if (!m_edit)
        return;
    // Detached first: whatever the commit sets off finds no open rename.
    IPlatformTextEdit* edit = m_edit;
    m_edit = nullptr;
    CommitEdit(edit);
    edit->forget();
}

// Taking the focus away can already run looseFocus through the frame. The direct call covers a
// button without a frame or without the focus, and otherwise returns at once because m_edit is
// gone.
void CModulationSourceButton::CloseEdit()
{
    if (CFrame* frame = getFrame())
        frame->setFocusView(nullptr);
    looseFocus();
}

// The test of m_edit lets the rename end just once, even if the calls nest. The guard keeps the
// button alive, since the commit and the message to the parent may cause the view to be released.
void CModulationSourceButton::looseFocus()
{
    if (!m_edit)
        return;
    SharedPointer<CModulationSourceButton> guard(this);
    DropEdit();
    CView* receiver = getParentView() ? getParentView() : getFrame();
    if (receiver)
        receiver->onMessage("LooseFocus");
    CBaseControl::looseFocus();
    invalid();
}

int32_t CModulationSourceButton::onKeyDown(VstKeyCode& key)
{
    if (!m_edit)
        return -1;
    switch (key.virt)
    {
    case VKEY_RETURN:
    case VKEY_ENTER:
        m_returnPressed = true;
        CloseEdit();
        return 1;
    case VKEY_ESCAPE:
        // Escape gives the edit the name back, so nothing is committed.
        m_returnPressed = false;
        m_edit->setText(m_label);
        CloseEdit();
        return 1;
    case VKEY_LEFT:
    case VKEY_RIGHT:
    case VKEY_UP:
    case VKEY_DOWN:
        return 1;
    default:
        return -1;
    }
}

// The platform field does not follow the view by itself, so after a size change it has to fetch
// its rectangle again.
void CModulationSourceButton::setViewSize(const CRect& rect, bool doInvalid)
{
    CBaseControl::setViewSize(rect, doInvalid);
    if (m_edit)
        m_edit->updateSize();
}

void CModulationSourceButton::parentSizeChanged()
{
    CBaseControl::parentSizeChanged();
    if (m_edit)
        m_edit->updateSize();
}

void CModulationSourceButton::platformLooseFocus(bool returnPressed)
{
    SharedPointer<CModulationSourceButton> guard(this);
    m_returnPressed = returnPressed;
    if (CFrame* frame = getFrame())
        frame->setFocusView(nullptr);
    // The frame's focus change ends the rename; a frame that did not focus us ends it here.
    if (m_edit)
        looseFocus();
}

// onKeyDown wants a changeable key, hence the copy. Only its result 1 counts as handled; -1 leaves
// the key to the platform field.
bool CModulationSourceButton::platformOnKeyDown(const VstKeyCode& key)
{
    VstKeyCode copy = key;
    return onKeyDown(copy) == 1;
}

void CModulationSourceButton::platformTextDidChange()
{
    // The name follows every keystroke.
    CommitEdit(m_edit);
}

CColor CModulationSourceButton::platformGetBackColor() const
{
    return m_normalStyle ? m_normalStyle->GetBackColor(1.0f, 1.0f) : CColor(32, 38, 50, 255);
}

CColor CModulationSourceButton::platformGetFontColor() const
{
    return m_normalStyle ? m_normalStyle->GetForeColor(1.0f, 1.0f) : CColor(222, 228, 238, 255);
}

// Gives the style's font, or kNormalFont, scaled by the frame's zoom: size 12 at zoom 1.5 becomes
// 18. The scaled copy is kept and remade only when the wanted size differs, as with 24 at zoom 2.
// It belongs to the button, so callers must not release it.
CFontRef CModulationSourceButton::platformGetFont() const
{
    CFontRef font = m_normalStyle && m_normalStyle->GetFont() ? m_normalStyle->GetFont() : kNormalFont;
    const double zoom = getFrame() ? getFrame()->getZoom() : 1.0;
    if (zoom == 1.0 || !font)
        return font;
    if (!m_editFont || m_editFont->getSize() != font->getSize() * zoom)
    {
        if (m_editFont)
            m_editFont->forget();
        m_editFont = font->copyWithSize(font->getSize() * zoom);
    }
    return m_editFont;
}

// Turns a rectangle from the parent's coordinates into the frame's, in which the platform field is
// placed.
CRect CModulationSourceButton::EditRect(CRect r) const
{
    if (getParentView())
        getParentView()->localToFrame(r);
    return r;
}

CRect CModulationSourceButton::platformGetSize() const
{
    const double w = m_normalStyle ? m_normalStyle->GetLineWidth() : 0.0;
    CRect r = getViewSize();
    r.inset(w, w);
    return EditRect(r);
}

CRect CModulationSourceButton::platformGetVisibleSize() const
{
    return EditRect(getVisibleViewSize());
}

// ---- Builder -----------------------------------------------------------------------------------

namespace
{
CView* BuildSourceButton(const SElementRecord& r)
{
    // The colour comes either as a value or as a pointer to a skin colour; with neither it stays
    // fully transparent.
    const SSkinValue* colour = r.Find("modulatorColor");
    CColor modulator(0, 0, 0, 0);
    if (colour && colour->kind == SSkinValue::kColorValue)
        modulator = colour->color;
    else if (colour && colour->pointer)
        modulator = static_cast<const SSkinColor*>(colour->pointer)->ToColor();
    const SSkinValue* size = r.Find("modulationRingSize");
    const SSkinValue* width = r.Find("modulationRingLineWidth");
    // Both macros are read once, at building time. Without a size the ring is 0, so draw leaves it
    // out and gives its room to the label; the line width falls back to 1.
    const int ring = size && size->pointer ? int(static_cast<const ISkinMacro*>(size->pointer)->GetFloat()) : 0;
    const float line = width && width->pointer ? static_cast<const ISkinMacro*>(width->pointer)->GetFloat() : 1.0f;
    const auto* entry = r.Pointer<SSkinFont>("modulationTargetsFont");
    CFontDesc* font = entry ? new CFontDesc(entry->GetFamily(), entry->GetSize(true), entry->GetStyleBits()) : nullptr;
    auto* view = new (std::nothrow) CModulationSourceButton(
        r.rect, r.editor, r.Pointer<CParameter>("parameter"), r.Pointer<CComplexMidiSynthPreset>("preset"), r.node,
        r.Pointer<CMyImageList>("image"), r.Text("@shortName"), r.Text("@displayName"),
        r.Pointer<CSkinStyleImpl>("normalStyle"), r.Pointer<CSkinStyleImpl>("selectedStyle"), modulator,
        font, ring, line, r.Int("textDirection"), r.Text("tooltipTitle"), r.Text("tooltipText"), r.Text("name"));
    // The constructor took its own reference, so the one from new is given back. Doing this before
    // the null test also frees the font when the button could not be allocated.
    if (font)
        font->forget();
    if (!view)
        return nullptr;
    view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    view->Init();
    if (CMasterEditor* root = r.editor ? r.editor->GetRootEditor()->AsMasterEditor() : nullptr)
        root->AddModulationView(view);
    return view;
}
}  // namespace

// Ties the element name to BuildSourceButton; RegisterModViewBuilders calls this inside its single
// guarded run.
void RegisterSourceButtonBuilder()
{
    RegisterElementBuilder("CModulationSourceButton", SElementBuilder {BuildSourceButton, nullptr});
}
