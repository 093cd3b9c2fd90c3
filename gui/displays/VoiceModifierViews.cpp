/*
 * Draws one vintage parameter's per-voice offsets as bars that can be painted with the mouse, and
 * runs the dialog that picks which parameter is shown. The dialog editor passes a module through
 * Retarget, which refreshes the module's offsets, fills the list and ends in Show, and Show hands
 * the chosen parameter to the view. The view keeps its own bar count and amount from that moment,
 * and both drawing and painting scale by them. Writes to the offsets happen under the owner's tree
 * lock. When the module goes, OnChunkDeleted clears the list, the view and the kept pointers.
 */
#include "gui/displays/VoiceModifierViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "gui/controls/Listbox.h"
#include "gui/framework/DialogContainer.h"
#include "gui/framework/DrawPrimitives.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ModulateableParameter.h"

using namespace VSTGUI;

namespace
{
CColor Shaded(const CColor& c, float intensity, float alpha)
{
    CColor out;
    ShadeColor(&out, &c, intensity, alpha);
    return out;
}

// Serves both as the list's filter and as the last check before a parameter reaches the view. The
// class alone is not enough: a CVintageParameter that does not report itself vintage gives null as
// well.
CVintageParameter* AsVintage(CParameter* p)
{
    if (!p || !p->IsModulateable())
        return nullptr;
    auto* v = dynamic_cast<CVintageParameter*>(p);
    return v && v->IsVintage() ? v : nullptr;
}
}  // namespace

// ---- Offset view ----------------------------------------------------------------------------

CVoiceModifierView::CVoiceModifierView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                       CParameter* parameter, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       const CColor& barFill, const CColor& barFrame, const CColor& boxBack,
                                       const CColor& boxFrame, const CColor& centreLine, float lineWidth,
                                       float cornerRadius, bool hiRes)
    : CAntialiasedControl(rect, editor, background, parameter, preset, node, nullptr, nullptr, nullptr, false, 0,
                          hiRes),
      m_boxBack(boxBack),
      m_boxFrame(boxFrame),
      m_barFill(barFill),
      m_barFrame(barFrame),
      m_centreLine(centreLine),
      m_lineWidth(lineWidth),
      m_cornerRadius(cornerRadius)
{
    LayOut();
}

// Bars live in offscreen pixels, not view coordinates, so mouse points must pass through ToContent
// before they are compared. Each bar gives up one pixel on either side: with 16 bars in a graph
// 320 wide each slot is 20, and bar 0 runs from left + 1 to left + 19.
void CVoiceModifierView::LayOut()
{
    const float d = std::trunc(m_lineWidth * float(m_renderScale));
    m_graph = m_offscreenRect;
    m_graph.inset(d, d);
    const int n = std::clamp(m_count, 0, kMaxBars);
    const float w = n > 0 ? float(m_graph.getWidth()) / float(n) : 0.0f;
    const float x0 = float(m_graph.left);
    for (int i = 0; i < n; ++i)
        m_bars[i] = CRect(x0 + float(i) * w + 1.0f, m_graph.top + 1, x0 + float(i + 1) * w - 1.0f, m_graph.bottom - 1);
}

void CVoiceModifierView::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    // Comes after the base class call so that the bars are laid out from the offscreen rect and
    // render scale as that call leaves them.
    LayOut();
}

void CVoiceModifierView::SetVintageParameter(CVintageParameter* parameter)
{
    m_parameter = parameter;
    m_hold.Reset(parameter ? parameter->GetOwner() : nullptr);
    // The clamp keeps every loop over m_count inside the fixed m_bars array. Count and amount are
    // copies, so a parameter whose amount changes has to be set again to be shown at the new
    // scale.
    m_count = parameter ? std::clamp(parameter->GetOffsetCount(), 0, kMaxBars) : 0;
    m_amount = parameter ? parameter->GetAmount() : 0.0f;
    m_dragged = -1;
    SetDirty();
    LayOut();
    invalid();
}

// Scales a point from the content rect to the offscreen rect. With content from 10 to 110 and an
// offscreen width of 200 starting at 0, x = 60 becomes 100.
CPoint CVoiceModifierView::ToContent(const CPoint& where) const
{
    const CRect& c = m_contentRect;
    return CPoint(MapRange(float(where.x), float(c.left), float(c.right), float(m_offscreenRect.left),
                           float(m_offscreenRect.right), false),
                  MapRange(float(where.y), float(c.top), float(c.bottom), float(m_offscreenRect.top),
                           float(m_offscreenRect.bottom), false));
}

CMouseEventResult CVoiceModifierView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    m_pressed = true;
    // A press already sets the bar under the pointer, so a click without any movement counts as an
    // edit.
    return onMouseMoved(where, buttons);
}

CMouseEventResult CVoiceModifierView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
        return kMouseEventNotImplemented;
    m_dragged = -1;
    if (!m_parameter)
        return kMouseEventHandled;
    const CPoint p = ToContent(where);
    for (int i = 0; i < m_count; ++i)
    {
        const CRect& b = m_bars[i];
        // Left and top edges belong to a bar, right and bottom do not, and neighbours are two
        // pixels apart, so a point hits at most one bar.
        if (p.x < b.left || p.x >= b.right || p.y < b.top || p.y >= b.bottom)
            continue;
        // The bottom of the bar stands for -m_amount and the top for +m_amount. With an amount of
        // 0.1 and a bar from y = 0 to y = 100, a point at y = 25 gives 0.05.
        const float offset = std::clamp(
            MapRange(float(p.y), float(b.bottom), float(b.top), -m_amount, m_amount, false), -m_amount, m_amount);
        // New voices read the offsets on the audio thread.
        CChunkInstance* owner = m_parameter->GetOwner();
        if (owner)
            owner->LockTree();
        m_parameter->SetOffset(i, offset);
        if (owner)
            owner->UnlockTree();
        m_dragged = i;
        SetDirty();
        invalid();
        break;
    }
    return kMouseEventHandled;
}

CMouseEventResult CVoiceModifierView::onMouseUp(CPoint&, const CButtonState&)
{
    m_pressed = false;
    m_dragged = -1;
    SetDirty();
    invalid();
    return kMouseEventHandled;
}

void CVoiceModifierView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    LayOut();
    const float s = float(m_renderScale);
    const float r = s * m_cornerRadius;
    DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, s * m_lineWidth, &m_boxFrame,
                  &m_boxBack);
    const float yc = std::trunc(float(m_graph.top + m_graph.bottom) / 2.0f);
    DrawLineXY(context, float(m_graph.left), yc, float(m_graph.right), yc, &m_centreLine, s * m_lineWidth, kLineSolid);
    // Without a parameter only the box and centre line appear. An amount of zero stops here too,
    // since the mapping below would have a source range of no width.
    if (!m_parameter || m_amount <= 0.0f)
        return;
    for (int i = 0; i < m_count; ++i)
    {
        const CRect& b = m_bars[i];
        const float offset = m_parameter->GetOffset(i);
        // A non-finite offset is drawn as zero, and the clamp below keeps an offset larger than
        // the amount within its bar.
        float y = MapRange(std::isfinite(offset) ? offset : 0.0f, -m_amount, m_amount, float(b.bottom), float(b.top),
                           false);
        y = std::clamp(y, float(b.top), float(b.bottom));
        const bool dragged = i == m_dragged;
        const float intensity = dragged ? 1.0f : 0.8f, alpha = dragged ? 0.6f : 0.4f;
        const CColor fill = Shaded(m_barFill, intensity, alpha), frame = Shaded(m_barFrame, intensity, alpha);
        // Screen y grows downwards, so a positive offset has y above yc and a negative one below
        // it. Taking the smaller as top keeps the rectangle upright in both cases.
        DrawRectangle(context, CRect(b.left, std::min(y, yc), b.right, std::max(y, yc)), kDrawFilledAndStroked,
                      (dragged ? 2.0f : 1.0f) * s, &frame, &fill);
    }
}

// ---- Dialog editor --------------------------------------------------------------------------

CVoiceModifiersDialogEditor::CVoiceModifiersDialogEditor(CBaseEditor* parent, CChunkInstance* node)
    : CBaseEditor(parent, node), CChunkListener(nullptr, false, true)
{
}

CVoiceModifiersDialogEditor::~CVoiceModifiersDialogEditor()
{
    // Stops listening to the module before this object goes, so its end is not reported to a
    // destroyed editor.
    SetChunk(nullptr);
}

// Either pointer is null when the control is absent or of another class, which is why the methods
// here test them before use.
void CVoiceModifiersDialogEditor::LookUpControls()
{
    m_list = dynamic_cast<CListbox*>(FindControl(0));
    m_view = dynamic_cast<CVoiceModifierView*>(FindControl(1));
}

namespace
{
bool OnVoiceModifierListClicked(void* context, SControlEvent*)
{
    static_cast<CVoiceModifiersDialogEditor*>(context)->OnListClicked();
    return true;
}
}  // namespace

void CVoiceModifiersDialogEditor::SetCallbacks()
{
    SetClickCallback(CBaseEditor::m_node, 0, this, OnVoiceModifierListClicked);
}

void CVoiceModifiersDialogEditor::Retarget(CChunkInstance* target, CParameter* parameter)
{
    // The dialog's controls come and go with the dialog: found again at every use.
    LookUpControls();
    m_target = target;
    // The editor hears of the module's end (removal, undo, preset load) through its listener.
    SetChunk(target);
    if (target)
    {
        // New voices read the offsets on the audio thread.
        target->LockTree();
        // Runs before RefreshList, because that leads to SetVintageParameter, which copies the
        // offset count and amount.
        target->UpdateVintageOffsets();
        target->UnlockTree();
    }
    m_selected = parameter;
    RefreshList();
}

void CVoiceModifiersDialogEditor::OpenForParameter(CChunkInstance* target, CParameter* parameter)
{
    CFrame* frame = nullptr;
    // The controls must exist before Retarget looks them up, so opening comes first.
    Open();
    Retarget(target, parameter);
    if (m_list)
        frame = m_list->getFrame();
    if (frame && m_list)
        frame->setFocusView(m_list);
    CDialogViewContainer* dialog = dynamic_cast<CDialogViewContainer*>(GetDialogContainer());
    // If the editor has no dialog container of its own to give, the list's parents are searched
    // upwards for one.
    for (CView* v = m_list ? m_list->getParentView() : nullptr; !dialog && v; v = v->getParentView())
        dialog = dynamic_cast<CDialogViewContainer*>(v);
    if (dialog && target)
    {
        char title[128];
        std::snprintf(title, sizeof(title), "Edit Voice Modifiers for %s", target->GetName());
        dialog->SetTitle(title);
    }
}

void CVoiceModifiersDialogEditor::SetTarget(CChunkInstance* target, CParameter* parameter)
{
    Retarget(target, parameter);
}

void CVoiceModifiersDialogEditor::Show(CParameter* parameter)
{
    m_selected = parameter;
    if (m_view)
        m_view->SetVintageParameter(AsVintage(parameter));
}

// Each item carries the parameter's index in the module, as rows and indices differ: vintage
// parameters at 2 and 5 become rows 0 and 1 with data 2 and 5.
void CVoiceModifiersDialogEditor::RefreshList()
{
    if (!m_list)
    {
        // With no list to choose from, the view still follows the requested parameter, or is
        // emptied when there is no module.
        Show(m_target ? m_selected : nullptr);
        return;
    }
    m_list->RemoveAllItems();
    int chosen = -1;
    int items = 0;
    if (m_target)
        for (int i = 0; i < m_target->GetParameterCount(); ++i)
        {
            CParameter* p = m_target->GetParameter(i);
            if (!AsVintage(p))
                continue;
            m_list->AddItem(p->GetName(), intptr_t(i));
            if (p == m_selected)
                chosen = items;
            ++items;
        }
    if (items == 0)
    {
        m_list->setMin(0.0f);
        m_list->setMax(0.0f);
        m_list->invalid();
        Show(nullptr);
        return;
    }
    // A selection that is null, or not a vintage parameter of this module, falls back to the first
    // row.
    if (chosen < 0)
        chosen = 0;
    m_list->setMin(0.0f);
    m_list->setMax(float(items - 1));
    for (int i = 0; i < items; ++i)
        m_list->SetItemSelected(i, false);
    m_list->SetItemSelected(chosen, true);
    m_list->SetCurrentIndex(chosen);
    const int rows = m_list->GetVisibleRows();
    const int first = m_list->GetFirstVisibleItem();
    if (rows > 0 && (chosen < first || chosen >= first + rows))
    {
        // Scrolls only when the chosen row is out of sight, and then centres it within the list's
        // limits. With 30 items, 10 rows and row 25 chosen, the first visible row becomes 20.
        m_list->SetFirstVisibleItem(std::clamp(chosen - rows / 2, 0, std::max(0, items - rows)));
        m_list->UpdateScrollbar();
    }
    m_list->invalid();
    // Goes through the item data rather than m_selected, so that a fallback to the first row is
    // recorded as the selection too.
    Show(m_target->GetParameter(int(m_list->GetItemData(chosen))));
}

void CVoiceModifiersDialogEditor::OnListClicked()
{
    LookUpControls();
    if (!m_list || !m_target)
        return;
    const int index = m_list->GetCurrentIndex();
    if (index < 0 || index >= m_list->GetItemCount())
        return;
    Show(m_target->GetParameter(int(m_list->GetItemData(index))));
}

void CVoiceModifiersDialogEditor::OnChunkDeleted()
{
    CChunkListener::OnChunkDeleted();
    LookUpControls();
    m_target = nullptr;
    m_selected = nullptr;
    if (m_list)
    {
        m_list->RemoveAllItems();
        m_list->invalid();
    }
    // Setting null makes the view drop its parameter pointer and reset its hold on the owner, so
    // later redraws do not touch the module.
    if (m_view)
        m_view->SetVintageParameter(nullptr);
}

namespace
{
CBaseEditor* CreateVoiceModifiersEditor(CBaseEditor* parent, CChunkInstance* node)
{
    return new CVoiceModifiersDialogEditor(parent, node);
}
}  // namespace

void RegisterVoiceModifiersEditor()
{
    SetEditorCreator(CT_VOICE_MODIFIERS_EDITOR, CreateVoiceModifiersEditor);
}
