/*
 * Shows a wave in a dropdown box, lets a drag change two of its parameters, and offers icons that
 * appear while the mouse is over it. The picture is made in ClearOffscreen, which draws either the
 * wave or, while a unison control is being edited, one line per voice; draw then adds the name,
 * icons and highlight on top. Handlers that change the picture set m_offscreenDirty before calling
 * invalid. A press records the starting values, moves compute from them through EditValueAt, and
 * the release ends that edit before it acts on a click. Icon rectangles are laid out again before
 * each hit test, because they depend on the current view size.
 */
#include "gui/editors/WaveChooser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/DspTables.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Lock.h"
#include "foundation/Numeric.h"
#include "foundation/Text.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "modules/oscillators/OscillatorMath.h"
#include "presettree/ChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

using namespace VSTGUI;

namespace
{
// A value of 0.5 selects curve 8 and 1.0 selects curve 16. Values outside the range are clamped to
// the first or last curve, and a value that is not finite takes curve 0, since converting it to an
// integer would be undefined.
const float* UnisonCurve(float value)
{
    // Sixteen steps of the curve parameter select the 17 response curves.
    const int n = std::isfinite(value) ? TruncToInt(value * 16.0f) : 0;
    return ModulationCurveSet[std::clamp(n, 0, 16)];
}

// The right and bottom edges do not belong to the rectangle, so two that touch never both claim a
// point. A rectangle under a pixel in either direction contains nothing, which is how an icon
// without an image stays unclickable.
bool Inside(const CRect& r, const CPoint& p)
{
    return r.getWidth() >= 1 && r.getHeight() >= 1 && p.x >= r.left && p.x < r.right && p.y >= r.top &&
           p.y < r.bottom;
}
}  // namespace

// Detune is read from the response curve by the voice's distance from the middle, n / 2, and
// mirrored in sign on the lower side. For n = 4, voices 0 and 4 both read index 262143 with
// opposite signs, and voice 2 reads index 0.
SUnisonVoice ComputeUnisonVoice(int i, int n, float levelFloor, float levelCurve, float detune, float detuneCurve,
                                bool amountScalesSpan)
{
    SUnisonVoice v;
    // The level the oscillator gives the voice, through its own routine.
    v.level = ComputeUnisonGain(i, n, false, levelFloor, UnisonCurve(levelCurve));
    // The level is already set at this point; only the detune needs this exit, because it divides
    // by n.
    if (n < 1)
        return v;
    // The detune amount acts in one of two ways. Either it shortens the stretch of the curve that
    // is read, with the output factor fixed at 50, or the whole curve is read and the amount
    // scales the output. In the first mode, with an amount of 0.5 and n = 4, voice 4 reads index
    // 131071 instead of 262143.
    const float span = 524286.0f * (amountScalesSpan ? detune : 1.0f);
    const float scale = 50.0f * (amountScalesSpan ? 1.0f : detune);
    const float half = float(n) * 0.5f;
    const float* curve = UnisonCurve(detuneCurve);
    const float g = float(i);
    if (g >= half)
        v.detune = ReadModulationCurve(curve, TruncToInt((g - half) * span / float(n))) * scale;
    else
        v.detune = -ReadModulationCurve(curve, TruncToInt((half - g) * span / float(n))) * scale;
    return v;
}

int StepWrapped(int current, int step, int count)
{
    // An empty list has no valid index, which the caller sees as -1.
    if (count <= 0)
        return -1;
    // Passing either end lands on the opposite end and does not carry the excess over. With ten
    // entries, 9 plus 1 gives 0, and 1 minus 5 gives 9. A current index of -1 also works: one step
    // forward gives the first entry, one step back the last.
    int next = current + step;
    if (next < 0)
        next = count - 1;
    else if (next >= count)
        next = 0;
    return next;
}

CWaveChooser::CWaveChooser(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                           CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                           int32_t horizontalAlignment, bool hiRes, int margin, const SSkinColor* modulatorColor,
                           const SWaveChooserIcons& icons, int32_t arrowPadding, int32_t arrowSpacing,
                           const char* tooltipTitle, const char* tooltipText, const char* name)
    : CAntialiasedDropdown(rect, editor, nullptr, parameters, count, preset, node, textStyle, horizontalAlignment,
                           hiRes, false, margin, modulatorColor, 1, arrowPadding, arrowSpacing, tooltipTitle,
                           tooltipText, name),
      m_icons(icons)
{
    // The arrows of the plain dropdown are replaced by the icon row.
    m_showArrows = false;
}

// The key is built from the wave parameter's chunk name and its own id, joined by a dot. If the
// parameter, its owner or the owner's chunk is missing, the base class supplies the key.
// GetTooltip looks up its title with the result.
bool CWaveChooser::GetResourceKey(char* out, int max) const
{
    out[0] = 0;
    CParameter* wave = GetWaveParameter();
    CChunkInstance* owner = wave ? wave->GetOwner() : nullptr;
    CParameterChunk* chunk = owner ? owner->GetParameterChunk() : nullptr;
    if (!chunk)
        return CAntialiasedDropdown::GetResourceKey(out, max);
    char key[192];
    std::snprintf(key, sizeof(key), "%s.%s", chunk->GetName(), wave->GetId());
    StrCopy(out, key, max);
    return true;
}

void CWaveChooser::GetTooltip(char* title, char* text, int max) const
{
    // Both buffers are emptied first, so the early return on a busy tree leaves valid empty
    // strings behind.
    title[0] = text[0] = 0;
    CParameter* wave = GetWaveParameter();
    if (!wave)
    {
        CAntialiasedDropdown::GetTooltip(title, text, max);
        return;
    }
    const SResourceString* entry = nullptr;
    char key[128];
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    if (engine && GetResourceKey(key, 127))
        entry = engine->FindResourceString(key);
    // The wave's name is read under the tree lock a program change rewrites it under; a tree busy
    // with a load gives no tooltip this time rather than a wait.
    CChunkInstance* owner = wave->GetOwner();
    CChunkInstance* top = owner ? owner->GetTopmost() : nullptr;
    CLock* tree = top ? top->GetTreeLock() : nullptr;
    if (tree && !tree->TryEnterBeside())
        return;
    // The guard takes over the lock that the try above has entered and gives it back when the
    // method returns. It stays in force through GetWaveName at the end, which therefore runs under
    // the lock too.
    const CBesideLeave scope(tree);
    // The title comes from the first source that has one: the resource string, then the title
    // given to this control, then the parameter's own name.
    if (entry && entry->GetName() && entry->GetName()[0])
        StrCopy(title, entry->GetName(), max);
    else if (m_tooltipTitle[0])
        StrCopy(title, m_tooltipTitle, max);
    else
        StrCopy(title, wave->GetName(), max);
    GetWaveName(text, max);
}

bool CWaveChooser::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWaveChooser") == 0) || CAntialiasedDropdown::isTypeOf(className);
}

bool CWaveChooser::attached(CView* parent)
{
    const bool ok = CAntialiasedDropdown::attached(parent);
    // Idle updates start only after the base class has attached the control.
    if (ok)
        StartIdleUpdates();
    return ok;
}

void CWaveChooser::Refresh()
{
    // The unison voices follow values that reach the chooser through its entries.
    if (CBaseControl::GetCurrentIndex() >= m_unison.count && m_unison.count >= 0)
        m_offscreenDirty = true;
    invalid();
}

bool CWaveChooser::HasIcons() const
{
    return m_icons.edit || m_icons.random || m_icons.previous || m_icons.next;
}

void CWaveChooser::LayOutIcons()
{
    // All rectangles are cleared first, so an icon without an image keeps an empty one that no
    // point can hit.
    for (CRect& r : m_iconRects)
        r = CRect();
    const CRect box = getViewSize();
    // The row is filled from the right edge leftward, and a missing image takes no room. With a
    // right edge of 200, padding 4, a width of 16 and spacing 2, the first icon covers 180 to 196
    // and the next one ends at 178.
    float x = float(box.right) - float(m_arrowPadding);
    const float top = float(box.top) + float(m_arrowPadding);
    const struct
    {
        CMyImageList* image;
        EIcon icon;
    } order[] = {{m_icons.next, kIconNext},
                 {m_icons.previous, kIconPrevious},
                 {m_icons.random, kIconRandom},
                 {m_icons.edit, kIconEdit},
                 {m_icons.create, kIconNew}};
    for (const auto& o : order)
    {
        if (!o.image)
            continue;
        const float w = float(o.image->GetFrameWidth()), h = float(o.image->GetFrameHeight());
        m_iconRects[o.icon] = CRect(x - w, top, x, top + h);
        x -= w + float(m_arrowSpacing);
    }
}

CWaveChooser::EIcon CWaveChooser::IconAt(const CPoint& where) const
{
    for (EIcon icon : {kIconPrevious, kIconNext, kIconEdit, kIconNew, kIconRandom})
        if (Inside(m_iconRects[icon], where))
            return icon;
    return kIconNone;
}

// The voices replace the wave only while some control of the editor is being edited and the
// chooser's current entry belongs to the unison group. Both ClearOffscreen and draw ask this, so
// the picture and what is laid over it agree.
bool CWaveChooser::ShowsUnison() const
{
    if (m_unison.count < 0 || CBaseControl::GetCurrentIndex() < m_unison.count)
        return false;
    CMasterEditor* root = GetMasterEditor();
    return root && root->GetEditedControl() != nullptr;
}

CRect CWaveChooser::GetGraphRect() const
{
    CRect graph = m_offscreenRect;
    // The graph lies inside the frame line. In a very small box the inset could turn the size
    // negative; it is brought back to zero, which the callers reject with their test for less than
    // one pixel.
    graph.inset(m_lineWidth, m_lineWidth);
    if (graph.getWidth() < 0)
        graph.right = graph.left;
    if (graph.getHeight() < 0)
        graph.bottom = graph.top;
    return graph;
}

void CWaveChooser::DrawUnison(CDrawContext* context, const CRect& graph)
{
    if (graph.getWidth() < 1 || graph.getHeight() < 1 || m_unison.count < 0)
        return;
    // An entry that the chooser was not given has a negative position and reads as 0.
    auto value = [&](int position) { return position >= 0 ? EntryValue(position) : 0.0f; };
    const int n = std::max(0, TruncToInt(value(m_unison.count)));
    const bool spanMode = m_unison.detuneMode >= 0 && TruncToInt(value(m_unison.detuneMode)) == 1;
    CColor colour(0, 0, 0, 0);
    ShadeColor(&colour, m_unisonColour, 1.0f, 1.0f);
    // The loop includes n itself, so n + 1 lines are drawn. With n = 4 the line for i = 2 stands
    // exactly in the middle, undetuned, with two on either side.
    for (int i = 0; i <= n; ++i)
    {
        const SUnisonVoice v = ComputeUnisonVoice(i, n, value(m_unison.levelFloor), value(m_unison.levelCurve),
                                                  value(m_unison.detune), value(m_unison.detuneCurve), spanMode);
        // Detune from -60 to 60 spans the width, so 0 falls on the centre and 30 at three
        // quarters. Larger values stick to the edge.
        const float x = float(graph.left) + (std::clamp(v.detune, -60.0f, 60.0f) + 60.0f) / 120.0f *
                                                float(graph.getWidth());
        // Full height stands for a level of 1.1, so a level of 1 reaches about 91 percent and
        // leaves some room above it.
        const float y = float(graph.bottom) - std::clamp(v.level, 0.0f, 1.1f) / 1.1f * float(graph.getHeight());
        DrawLineXY(context, x, float(graph.bottom), x, y, &colour, m_unisonLineWidth, kLineSolid);
    }
}

void CWaveChooser::ClearOffscreen(CDrawContext* context)
{
    CAntialiasedDropdown::ClearOffscreen(context);
    // A transparent control keeps what the base class left. Otherwise the box is filled and framed
    // in the style's colours, which stay fully transparent when there is no style. This must come
    // before the graph, or it would cover it.
    if (!getTransparency())
    {
        CColor back(0, 0, 0, 0), frame(0, 0, 0, 0);
        if (m_textStyle)
        {
            back = m_textStyle->GetBackColor(1.0f, 1.0f);
            frame = m_textStyle->GetFrameColor(1.0f, 1.0f);
        }
        const float r = m_cornerRadius;
        DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, m_lineWidth, &frame, &back);
    }
    const CRect graph = GetGraphRect();
    if (graph.getWidth() < 1 || graph.getHeight() < 1)
        return;
    if (ShowsUnison())
        DrawUnison(context, graph);
    else
        DrawWave(context, graph);
}

void CWaveChooser::draw(CDrawContext* context)
{
    CAntialiasedDropdown::draw(context);
    // While a unison knob is turned only the voices show.
    if (ShowsUnison())
        return;
    const CRect box = getViewSize();
    char name[64] = {};
    GetWaveName(name, sizeof(name));
    // The name is shown only in a box more than twice as wide as it is high, and only if its text
    // is narrower than the box; otherwise it is left out, not cut off.
    const bool wide = box.getWidth() > 2.0 * box.getHeight();
    if (m_mouseOver && wide && m_textStyle && name[0])
    {
        context->setFont(m_textStyle->GetFont());
        const float textWidth = float(context->getStringWidth(name));
        const float h = m_icons.previous ? float(m_icons.previous->GetFrameHeight())
                                         : float(m_textStyle->GetFontSize() + 2);
        const float left = float(box.left) + m_lineWidth + m_cornerRadius;
        if (textWidth < float(box.getWidth()))
        {
            const CRect label(left, float(box.top) + float(m_arrowPadding), float(box.right),
                              float(box.top) + float(m_arrowPadding) + h);
            m_textStyle->DrawText(context, label, name, 0, 1.0f, 0);
        }
    }
    if (m_mouseOver && HasIcons())
    {
        // The layout is redone here so the icons are drawn where the current view size puts them,
        // even if no mouse event has come since the size changed.
        LayOutIcons();
        const struct
        {
            CMyImageList* image;
            EIcon icon;
        } all[] = {{m_icons.next, kIconNext},
                   {m_icons.previous, kIconPrevious},
                   {m_icons.random, kIconRandom},
                   {m_icons.edit, kIconEdit},
                   {m_icons.create, kIconNew}};
        for (const auto& o : all)
            if (o.image)
                o.image->Draw(context, CPoint(m_iconRects[o.icon].left, m_iconRects[o.icon].top),
                              o.icon == m_hoveredIcon && o.image->GetFrameCount() > 1 ? 1 : 0, 1.0f);
    }
    else
        DrawIdleLabel(context);
    CFrame* frame = getFrame();
    CMasterEditor* root = GetMasterEditor();
    const bool focused = frame && frame->getFocusView() == this;
    // The outline marks the chooser that has the keyboard focus or that the waveform browser is
    // currently serving. It is drawn at half the usual opacity.
    if (focused || (root && root->GetWaveformBrowserChooser() == this))
    {
        CColor highlight = FrameHighlightColor(frame);
        highlight.alpha = uint8_t(highlight.alpha / 2);
        const float r = m_cornerRadius;
        DrawRoundRect(context, box, r, r, r, r, kDrawStroked, m_lineWidth, &highlight, nullptr);
    }
    setDirty(false);
}

uint32_t CWaveChooser::Ticks() const
{
    const CFrame* frame = getFrame();
    return frame ? frame->getTicks() : 0;
}

void CWaveChooser::SetWaitCursor(bool wait)
{
    if (CFrame* frame = getFrame())
        frame->setCursor(wait ? kCursorWait : kCursorDefault);
}

// A position outside the list, or one without a parameter, is ignored. The entry is selected first
// because the edit and the new value apply to the current entry. m_editOpen records that the
// release has an edit to end.
void CWaveChooser::EditValueAt(int position, float value)
{
    if (position < 0 || position >= GetParameterCount() || !GetParameterAt(position))
        return;
    SelectParameter(position);
    beginEdit();
    m_editOpen = true;
    setValue(value);
    NotifyValueChanged();
}

void CWaveChooser::EndChooserEdit()
{
    if (!m_editOpen)
        return;
    // The flag is cleared before endEdit, so a call that comes back here during it finds nothing
    // left to end. A plain click never sets the flag and therefore ends nothing.
    m_editOpen = false;
    endEdit();
}

CMouseEventResult CWaveChooser::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    m_pressPoint = where;
    m_pressTime = Ticks();
    m_pressed = true;
    m_dragged = false;
    m_dragHorizontal = GetHorizontalDragPosition();
    m_dragVertical = GetVerticalDragPosition();
    // Moves are measured from these starting values and the press point, not from the previous
    // event, so rounding and clamping do not build up during a drag.
    m_startHorizontal = m_dragHorizontal >= 0 ? EntryValue(m_dragHorizontal) : 0.0f;
    m_startVertical = m_dragVertical >= 0 ? EntryValue(m_dragVertical) : 0.0f;
    const CRect graph = GetGraphRect();
    // Under a pixel the drag moves nothing.
    m_factorX = graph.getWidth() >= 1 ? float(-1.0 / graph.getWidth()) : 0.0f;
    m_factorY = graph.getHeight() >= 1 ? float(1.0 / graph.getHeight()) : 0.0f;
    return kMouseEventHandled;
}

CMouseEventResult CWaveChooser::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (m_pressed && buttons.isLeftButton())
    {
        if (m_dragHorizontal >= 0 && m_factorX != 0.0f)
        {
            float h = m_startHorizontal + float(where.x - m_pressPoint.x) * m_factorX;
            // The horizontal value wraps around instead of stopping at an end: 0.1 lowered by 0.25
            // gives -0.15, which becomes 0.85. The vertical value below is clamped to 0..1.
            h -= std::floor(h);
            EditValueAt(m_dragHorizontal, h);
        }
        if (m_dragVertical >= 0 && m_factorY != 0.0f)
        {
            const float v = std::clamp(m_startVertical + float(m_pressPoint.y - where.y) * m_factorY, 0.0f, 1.0f);
            EditValueAt(m_dragVertical, v);
        }
        m_dragged = true;
        m_offscreenDirty = true;
        invalid();
        return kMouseEventHandled;
    }
    if (!m_mouseOver)
        m_mouseOver = true;
    LayOutIcons();
    // Without a drag the move only tracks the icon under the mouse, and the picture is redone just
    // when that icon changes.
    const EIcon icon = m_mouseOver && HasIcons() ? IconAt(where) : kIconNone;
    if (icon != m_hoveredIcon)
    {
        m_hoveredIcon = icon;
        m_offscreenDirty = true;
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CWaveChooser::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // A release whose press did not start on this control is ignored.
    if (!m_pressed)
        return kMouseEventHandled;
    m_pressed = false;
    m_offscreenDirty = true;
    invalid();
    // The press and this release are compared in time and place to decide whether it was a click.
    // That has to happen before the two members are overwritten below.
    const bool click = IsDoubleClick(m_pressTime, m_pressPoint, Ticks(), where);
    m_pressTime = Ticks();
    m_pressPoint = where;
    // The drag (or a press that came back to its point) ends its own edit.
    EndChooserEdit();
    if (!click)
        return kMouseEventHandled;
    (void)buttons;
    LayOutIcons();
    const EIcon icon = HasIcons() ? IconAt(where) : kIconNone;
    // The previous and next icons step through the waves. Everything else goes to OnIconClicked,
    // including a click beside the icons, which arrives as kIconNone. When m_arrowsFollowWheel is
    // set, the arrows obey the wheel direction setting as well.
    if (icon == kIconPrevious || icon == kIconNext)
        Step(icon == kIconNext ? 1.0f : -1.0f, !m_arrowsFollowWheel);
    else
        OnIconClicked(icon, where);
    return kMouseEventHandled;
}

CMouseEventResult CWaveChooser::onMouseEntered(CPoint& where, const CButtonState&)
{
    m_mouseOver = true;
    LayOutIcons();
    // The icon is looked up on entry already, so the first picture with icons shows the right one
    // highlighted without waiting for a move.
    m_hoveredIcon = HasIcons() ? IconAt(where) : kIconNone;
    m_offscreenDirty = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWaveChooser::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseOver = false;
    m_hoveredIcon = kIconNone;
    m_offscreenDirty = true;
    invalid();
    return kMouseEventHandled;
}

bool CWaveChooser::Step(float distance, bool fromArrows)
{
    // The arrows move by their own sign whatever the wheel direction setting.
    const int step = fromArrows ? (distance > 0 ? 1 : (distance < 0 ? -1 : 0))
                                : TruncToInt(GetWheelDirection(distance));
    // A wheel movement that truncates to zero changes nothing, and the caller is told so.
    if (step == 0)
        return false;
    return StepWave(step);
}

bool CWaveChooser::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState& buttons)
{
    // Without shift the wheel is reported as not handled, leaving it free for others, such as a
    // scrolling parent. With shift it counts as handled even if the movement was too small for a
    // step.
    if (!(buttons.getModifierState() & kShift))
        return false;
    Step(distance, false);
    return true;
}
