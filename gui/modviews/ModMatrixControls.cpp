/*
 * Implements the controls of a modulation matrix entry: an amount knob, a curve view, a display of
 * the target parameter and a source chooser with a live level bar. The knob and the curve view
 * turn drags, wheel steps and double-clicks into a new control value, and drags are measured from
 * the point and value stored at the press. The target display shows what SetText or
 * SetTargetParameter last gave it, while the source chooser acts on the release of the button and
 * polls the published source level on idle. Skin records reach the constructors through the
 * builders at the end, which RegisterModMatrixControlBuilders must have registered first.
 */
#include "gui/modviews/ModMatrixControls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "engine/ComplexMidiSynth.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "foundation/Text.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/ModulationMatrix.h"
#include "presettree/ModulationSource.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

namespace
{
// Masks the button bits out of a button state, so that modifier bits do not disturb a comparison
// with one button.
constexpr int32_t kMouseButtons = kLButton | kMButton | kRButton | kButton4 | kButton5;

bool Shifted(const CButtonState& b)
{
    return (b.getModifierState() & kShift) != 0;
}

// A row's setting named from the row down ("Modulation 1 Depth"): the matrix's own name and the
// path's colons say nothing a musician reads.
void DisplayPath(const CParameter* p, char* out, int size)
{
    // The output is emptied first, so a control without a parameter gets an empty title instead of
    // stale text.
    out[0] = 0;
    if (!p)
        return;
    CChunkInstance* entry = p->GetOwner();
    CChunkInstance* matrix = entry ? entry->GetParent() : nullptr;
    // Passing the matrix as the stopping node keeps everything from the matrix upwards out of the
    // name. The cast is there because GetFullName is not a const method.
    const_cast<CParameter*>(p)->GetFullName(out, matrix, size - 1, ' ', true);
}

// Two decimals without trailing zeros: "-1", "0.35".
void NumberText(float value, char* out, int max)
{
    FormatValue(value, out, nullptr, 2, 0, max - 1, false, true);
    // Zeros are stripped only behind a decimal point, so "100" keeps both of its zeros. "0.50"
    // becomes "0.5", and "2.00" loses its zeros and then the point.
    if (std::strchr(out, '.'))
    {
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] == '0')
            out[--n] = 0;
        if (n > 0 && out[n - 1] == '.')
            out[--n] = 0;
    }
    // A tiny negative value can be formatted as "-0.00" and stripped to "-0", which is shown as
    // plain "0".
    if (std::strcmp(out, "-0") == 0)
        std::strcpy(out, "0");
}

CChunkInstance* RootOf(CChunkInstance* node)
{
    while (node && node->GetParent())
        node = node->GetParent();
    return node;
}

}  // namespace

// ---- Amount knob -------------------------------------------------------------------------------

CModMatrixAmountKnob::CModMatrixAmountKnob(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                           CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                           CMyImageList* bipolar, CMyImageList* unipolar, int32_t innerRadius,
                                           int32_t outerRadius)
    : CBaseControl(rect, editor, bipolar, parameter, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_unipolar(unipolar ? unipolar : bipolar)
{
    // The base class holds the bipolar strip as its image. The unipolar strip falls back to it
    // when none is given, so both strips are expected to have the same frame count, which is read
    // from the bipolar one.
    if (bipolar)
    {
        m_halfFrameWidth = bipolar->GetFrameWidth() / 2;
        m_frameCount = bipolar->GetFrameCount();
    }
    // With both radii zero the inner radius becomes half a frame, which makes the whole rectangle
    // sensitive whenever the frame has a width.
    if (innerRadius == 0 && outerRadius == 0)
        innerRadius = m_halfFrameWidth;
    // An inner radius of zero with an outer radius given means that just a ring reacts. With
    // frames 40 wide and an outer radius of 5, the hit radius is 20 - 5 = 15, and hitTest accepts
    // points farther than 15 from the centre.
    m_ringOnly = innerRadius <= 0;
    m_hitRadius = m_ringOnly ? m_halfFrameWidth - outerRadius : m_halfFrameWidth - innerRadius;
    setWheelInc(kStep);
}

bool CModMatrixAmountKnob::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModMatrixAmountKnob") == 0) || CBaseControl::isTypeOf(className);
}

void CModMatrixAmountKnob::setValue(float value)
{
    value = std::clamp(value, 0.0f, kFull);
    CBaseControl::setValue(value);
    // The value range 0 to kFull is spread over the frames and rounded down: with 101 frames, half
    // of kFull gives frame 50, and the last frame appears at full value.
    const int frame = int(float(std::max(0, m_frameCount - 1)) * value / kFull);
    // A small change may stay within one frame. The value is stored all the same, but a repaint is
    // requested only when the picture differs.
    if (frame != m_frameIndex)
    {
        m_frameIndex = frame;
        invalid();
    }
}

void CModMatrixAmountKnob::draw(CDrawContext* context)
{
    if (!isVisible() || getAlphaValue() <= 0.0f)
        return;
    // Parameter 3 of the node selects the mode, with a scaled value above zero meaning bipolar. It
    // is read at each paint, so a mode change shows, and reaches the default value and the
    // tooltip, only once the knob is redrawn.
    CParameter* mode = m_node ? m_node->GetParameter(3) : nullptr;
    const bool bipolar = mode && mode->GetScaledValue() > 0.0f;
    m_bipolar = bipolar;
    // A bipolar knob rests in the middle and a unipolar one at full value. This default is what a
    // double-click restores through checkDefaultValue.
    setDefaultValue(bipolar ? 0.5f * kFull : kFull);
    CMyImageList* strip = m_bipolar ? m_imageList : m_unipolar;
    if (strip)
        strip->Draw(context, getViewSize().getTopLeft(), std::max(0, m_frameIndex), 1.0f);
    setDirty(false);
}

void CModMatrixAmountKnob::GetTooltip(char* title, char* text, int max) const
{
    if (max <= 0)
        return;
    DisplayPath(GetParameter(), title, max);
    const float v = GetNormalisedValue();
    NumberText(m_bipolar ? v * 254.0f - 128.0f : v, text, max);
}

CMouseEventResult CModMatrixAmountKnob::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Control with the left button opens the value entry dialog instead of starting a drag.
    if (buttons.getButtonState() == kLButton && (buttons.getModifierState() & kControl))
    {
        if (CMasterEditor* root = GetMasterEditor())
            root->ShowParameterValueDialog(GetParameter(), this);
        return kMouseEventHandled;
    }
    if (buttons.isDoubleClick())
    {
        checkDefaultValue(buttons);
        return kMouseEventHandled;
    }
    // The drag is measured from this start value and point, not from one move to the next, so
    // rounding cannot add up along the way.
    m_startValue = GetNormalisedValue();
    m_startPoint = m_lastPoint = where;
    m_dragging = true;
    CPoint p = where;
    // The point equals m_lastPoint here, so this call returns at once and a press alone does not
    // change the value.
    onMouseMoved(p, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixAmountKnob::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_dragging || !(buttons.getButtonState() & kLButton) || where == m_lastPoint)
        return kMouseEventHandled;
    m_lastPoint = where;
    // Shift makes the step ten times finer. It multiplies the whole distance since the press, not
    // just the latest movement.
    const double step = Shifted(buttons) ? kStep * 0.1 : kStep;
    // View coordinates grow downwards, so start minus current makes an upward drag raise the
    // value.
    SetNormalisedValue(float(m_startValue + (m_startPoint.y - where.y) * step));
    NotifyValueChanged();
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixAmountKnob::onMouseUp(CPoint&, const CButtonState&)
{
    m_dragging = false;
    return kMouseEventHandled;
}

bool CModMatrixAmountKnob::hitTest(const CPoint& where, const CButtonState&)
{
    if (!getViewSize().pointInside(where) || !isVisible() || getAlphaValue() <= 0.0f)
        return false;
    // Unless the knob is a ring, its whole rectangle takes the mouse. For a ring, a point on or
    // inside the hit radius counts as a miss, which leaves the centre free for another view.
    if (!m_ringOnly)
        return true;
    const CPoint c = getViewSize().getCenter();
    return std::hypot(where.x - c.x, where.y - c.y) > double(m_hitRadius);
}

void CModMatrixAmountKnob::Step(float delta)
{
    // Steps in normalised units and stops at 0 and 1. It does not notify, so the wheel and key
    // handlers do that themselves.
    SetNormalisedValue(std::clamp(GetNormalisedValue() + delta, 0.0f, 1.0f));
}

bool CModMatrixAmountKnob::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance,
                                   const CButtonState& buttons)
{
    const float step = kStep * GetWheelDirection(distance) * (Shifted(buttons) ? 0.1f : 1.0f);
    const float old = getValue();
    Step(step);
    // At an end stop the clamped step leaves the value as it was, and no change is reported. The
    // wheel event still counts as handled.
    if (getValue() != old)
        NotifyValueChanged();
    return true;
}

int32_t CModMatrixAmountKnob::onKeyDown(VstKeyCode& key)
{
    float direction = 0.0f;
    if (key.virt == VKEY_LEFT || key.virt == VKEY_DOWN)
        direction = -1.0f;
    else if (key.virt == VKEY_UP || key.virt == VKEY_RIGHT)
        direction = 1.0f;
    else
        return -1;
    const bool shift = (key.modifier & MODIFIER_SHIFT) != 0;
    Step(direction * kStep * (shift ? 0.1f : 1.0f));
    beginEdit();
    NotifyValueChanged();
    endEdit();
    return 1;
}

// ---- Curve view --------------------------------------------------------------------------------

CModMatrixCurveView::CModMatrixCurveView(const CRect& rect, CBaseEditor* editor, CMyImageList* image,
                                         CParameter* parameter, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const CColor& fill, const CColor& curve, const CColor& back,
                                         const CColor& frame)
    : CBaseControl(rect, editor, image, parameter, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_curve(curve), m_fill(fill), m_back(back), m_frame(frame)
{
    setWheelInc(kStep);
}

bool CModMatrixCurveView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModMatrixCurveView") == 0) || CBaseControl::isTypeOf(className);
}

void CModMatrixCurveView::setValue(float value)
{
    // The stored value covers 0 to 16256, that is 127 steps of 128.
    value = std::clamp(value, 0.0f, 127.0f * 128.0f);
    if (value == getValue())
        return;
    CBaseControl::setValue(value);
    invalid();
}

int CModMatrixCurveView::GetCurveNumber() const
{
    // Eight neighbouring curve values share one of the 16 tables: 63 gives table 7, 64 gives table
    // 8 and 127 gives table 15. The clamp keeps the index inside the table list.
    return std::clamp(int(GetCurveValue()) / 8, 0, 15);
}

float CModMatrixCurveView::CurveAt(float x) const
{
    const float* t = ModulationCurveTables[GetCurveNumber()];
    // Without a table the curve is the straight line from 0 to 1.
    if (!t)
        return x;
    // The input 0 to 1 is split into 1024 segments of 256 sub-steps. For x = 0.5, i is 131072, so
    // k is 512 with no remainder and the result is t[512]. For x = 1, i is held at 262143, so k is
    // at most 1023 and t[k + 1] needs a table of 1025 entries.
    const int i = std::clamp(int(x * 262144.0f), 0, 262143);
    const int k = i / 256;
    return t[k] + (t[k + 1] - t[k]) * float(i % 256) / 256.0f;
}

void CModMatrixCurveView::draw(CDrawContext* context)
{
    const CRect r = getViewSize();
    if (m_imageList)
        m_imageList->Draw(context, r.getTopLeft(), 0, 1.0f);
    CDrawModeScope mode(context, CDrawMode(kAntiAliasing | kNonIntegralMode));
    DrawRectangle(context, r, kDrawFilledAndStroked, 1.0f, &m_frame, &m_back);
    // The plot keeps one pixel free on each side for the frame: a view 102 wide has n = 100
    // columns. In a view too small for a plot n is not positive, both loops are skipped and the
    // division by n is not reached.
    const int n = int((r.right - 1) - (r.left + 1));
    const int g = int((r.bottom - 1) - (r.top + 1));
    // The area under the curve is filled first, one vertical line per column, so that the thicker
    // curve drawn next lies on top of it.
    for (int i = 0; i < n; ++i)
    {
        const float y = CurveAt(float(i) / float(n));
        DrawLineXY(context, float(r.left + 1 + i), float(r.bottom - 1), float(r.left + 1 + i),
                   float(r.bottom - 1) - y * float(g), &m_fill, 1.0f, kLineSolid);
    }
    // Starts at 1 because each segment joins the previous column's height to this one's.
    for (int i = 1; i < n; ++i)
        DrawLineXY(context, float(r.left + i), float(r.bottom - 1) - CurveAt(float(i - 1) / float(n)) * float(g),
                   float(r.left + 1 + i), float(r.bottom - 1) - CurveAt(float(i) / float(n)) * float(g), &m_curve,
                   2.0f, kLineSolid);
    setDirty(false);
}

CMouseEventResult CModMatrixCurveView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // The double-click leaves before beginEdit and without setting m_dragging, so the release that
    // follows does not close an edit that was not opened here.
    if (buttons.isDoubleClick())
    {
        checkDefaultValue(buttons);
        return kMouseEventHandled;
    }
    // Opens one edit for the whole drag; onMouseUp closes it. All moves in between belong to that
    // single gesture.
    beginEdit();
    m_dragging = true;
    m_startValue = GetCurveValue();
    m_startPoint = m_lastPoint = where;
    CPoint p = where;
    onMouseMoved(p, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixCurveView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // Only vertical movement counts, so a purely horizontal move neither sets the value nor
    // notifies.
    if (!m_dragging || !(buttons.getButtonState() & kLButton) || where.y == m_lastPoint.y)
        return kMouseEventHandled;
    m_lastPoint = where;
    const float step = Shifted(buttons) ? kStep * 0.1f : kStep;
    SetCurveValue(float(m_startPoint.y - where.y) * step + m_startValue);
    NotifyValueChanged();
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixCurveView::onMouseUp(CPoint&, const CButtonState&)
{
    // The flag ties endEdit to the beginEdit of the press, so a release without a drag ends
    // nothing.
    if (m_dragging)
        endEdit();
    m_dragging = false;
    return kMouseEventHandled;
}

bool CModMatrixCurveView::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance,
                                  const CButtonState& buttons)
{
    const float old = getValue();
    SetCurveValue(GetCurveValue() + GetWheelDirection(distance) * kStep * (Shifted(buttons) ? 0.1f : 1.0f));
    // Each wheel step that changes the value is a complete edit of its own; at an end stop no edit
    // is opened.
    if (getValue() != old)
    {
        beginEdit();
        NotifyValueChanged();
        endEdit();
    }
    return true;
}

void CModMatrixCurveView::GetTooltip(char* title, char* text, int max) const
{
    if (max <= 0)
        return;
    DisplayPath(GetParameter(), title, max);
    // Shown relative to the middle and rounded down: a curve value of 64 reads 0, 70.5 reads 6 and
    // 63.5 reads -1.
    NumberText(std::floor(GetCurveValue() - 64.0f), text, max);
}

// ---- Target display ----------------------------------------------------------------------------

CModMatrixParameterDropdown::CModMatrixParameterDropdown(const CRect& rect, CBaseEditor* editor,
                                                         CParameter* parameter, CComplexMidiSynthPreset* preset,
                                                         CChunkInstance* node, CSkinStyleImpl* textStyle)
    : CBaseControl(rect, editor, nullptr, parameter, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_textStyle(textStyle)
{
}

bool CModMatrixParameterDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModMatrixParameterDropdown") == 0) ||
           CBaseControl::isTypeOf(className);
}

void CModMatrixParameterDropdown::TakeTarget(CParameter* parameter)
{
    // Sets the target together with both of its display names, so the names always belong to the
    // current target. "--" stands for no target.
    m_target = parameter;
    if (!parameter)
    {
        StrCopy(m_name, "--", 31);
        StrCopy(m_shortName, "--", 31);
        return;
    }
    parameter->GetFullName(m_name, nullptr, 31, ':', true);
    parameter->GetFullShortName(m_shortName, nullptr, 31, ':');
    // A path longer than the field would show cut at its end as if it were whole: the short
    // path stands for it then.
    char whole[128] = {};
    // This longer copy serves only to measure the path, since m_name is already limited to 31
    // characters. A path of exactly 31 stays, and one of 40 is replaced by the short path.
    parameter->GetFullName(whole, nullptr, 127, ':', true);
    if (std::strlen(whole) > 31)
        StrCopy(m_name, m_shortName, 31);
}

void CModMatrixParameterDropdown::SetText(const char* text)
{
    CBaseControl::SetText(text);
    CChunkInstance* root = RootOf(m_node);
    // The text is looked up as a parameter path from the top of the tree that holds this node.
    // Empty text, a missing node or an unknown path leaves the display without a target.
    TakeTarget(root && text && text[0] ? root->FindParameter(text) : nullptr);
}

void CModMatrixParameterDropdown::SetTargetParameter(CParameter* parameter)
{
    TakeTarget(parameter);
    invalid();
}

void CModMatrixParameterDropdown::GetParameterText(char* out, int max) const
{
    if (!out || max <= 0)
        return;
    // Without a target the result is an empty string, not the "--" that is displayed. The key path
    // uses dots, whereas the display names are joined with colons.
    out[0] = 0;
    if (m_target)
        m_target->GetKeyPath(out, nullptr, max - 1, '.');
}

void CModMatrixParameterDropdown::draw(CDrawContext* context)
{
    if (!isVisible() || getAlphaValue() <= 0.0f)
        return;
    CBaseControl::draw(context);
    if (m_textStyle)
    {
        char text[64];
        StrCopy(text, m_name, 63);
        // The mark "\%" separates the long form from the short one for the style's text drawing.
        StrAppend(text, "\\%", 63);
        StrAppend(text, m_shortName, 63);
        // The style shows the long name when it fits and the short one otherwise; a short name
        // that does not fit either ends in an ellipsis instead of being cut at both sides.
        if (m_textStyle->GetFont())
            context->setFont(m_textStyle->GetFont());
        const CRect r = getViewSize();
        const float inset = std::max(m_textStyle->GetLineWidth(), m_textStyle->GetTopLeftRadius());
        const float margin = m_textStyle->GetTextAlignment() == 1 ? 0.0f : m_textStyle->GetTextMargin();
        // The width left for text inside border and margin: a view 100 wide with an inset of 4 and
        // a margin of 3 leaves 89. Alignment 1 has no margin to subtract.
        const double room = std::floor(r.getWidth() - 2.0 * inset - margin);
        // Widths are measured in the context's current font, which is why the style's font is set
        // before this is used.
        auto fits = [&](const std::string& t) { return std::floor(context->getStringWidth(t.c_str()) + 0.5) <= room; };
        if (!fits(m_name) && !fits(m_shortName))
        {
            static const char* const kEllipsis = "\xE2\x80\xA6";
            std::string cut = m_shortName;
            // Ends when the shortened name fits together with the ellipsis, or when nothing of the
            // name is left and the ellipsis stands alone.
            while (!cut.empty() && !fits(cut + kEllipsis))
            {
                // One whole character off the end.
                while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
                    cut.pop_back();
                // The inner loop has removed the UTF-8 continuation bytes, so the byte taken here
                // is a lead byte or a plain ASCII character. For a two-byte character C3 A9, the
                // loop drops A9 and this drops C3, and no half character remains.
                if (!cut.empty())
                    cut.pop_back();
            }
            StrCopy(text, (cut + kEllipsis).c_str(), 63);
            m_shown = text;
        }
        else
            m_shown = fits(m_name) ? m_name : m_shortName;
        m_textStyle->Draw(context, r, text, false, 0, 0, 0, true, true);
    }
    setDirty(false);
}

void CModMatrixParameterDropdown::GetTooltip(char* title, char* text, int max) const
{
    if (max <= 0)
        return;
    DisplayPath(GetParameter(), title, max);
    StrCopy(text, m_name, max - 1);
}

// ---- Source chooser ----------------------------------------------------------------------------

CModMatrixSourceDropdown::CModMatrixSourceDropdown(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                                   CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                   CSkinStyleImpl* textStyle, CSkinStyleImpl* selectedTextStyle,
                                                   int32_t alignment, const CColor& barColor)
    : CDropdown(rect, editor, parameter, preset, node, textStyle, alignment, 0, nullptr, nullptr, nullptr, 512,
                nullptr, false, 1, 2, 4, nullptr, nullptr, nullptr, nullptr),
      m_selectedTextStyle(selectedTextStyle), m_barColor(barColor)
{
}

bool CModMatrixSourceDropdown::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CModMatrixSourceDropdown") == 0) || CDropdown::isTypeOf(className);
}

void CModMatrixSourceDropdown::Init()
{
    // Calls the base control's Init directly and not CDropdown's, then loads the source list
    // itself.
    CBaseControl::Init();
    LoadSourceList();
    StartIdleUpdates();
}

bool CModMatrixSourceDropdown::attached(CView* parent)
{
    const bool result = CDropdown::attached(parent);
    if (result)
        StartIdleUpdates();
    return result;
}

void CModMatrixSourceDropdown::LoadSourceList()
{
    CParameterValueList* list = nullptr;
    // A matrix entry takes the list from its target parameter, while a modulation source node
    // takes the names of its layer through the running synth. The list may be null when there is
    // no synth or layer.
    if (auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(m_node))
        list = entry->TargetParameter().GetSourceValueList(false);
    else if (m_node && m_node->GetCategory() == kCategoryModulationSource && m_preset)
    {
        auto* synth = static_cast<CMidiSynthPlugin*>(m_preset->GetInstance());
        CMidiLayer* layer = synth ? synth->GetLayer(m_node->GetLayerIndex()) : nullptr;
        list = layer ? layer->GetModulationSourceNames(false) : nullptr;
    }
    else
        return;
    m_sourceList = list;
    m_valueList = list;
    // The entries were made from the previous list, so they are dropped and the menu is marked for
    // rebuilding.
    SetMenuDirty(true);
    RemoveAllEntries();
}

void CModMatrixSourceDropdown::RefreshSourceList()
{
    LoadSourceList();
}

void CModMatrixSourceDropdown::setValue(float value)
{
    if (value != getValue())
    {
        CBaseControl::setValue(value);
        invalid();
    }
    // The list may not have been available at Init, so each value set tries again until one is
    // found, even when the value itself is unchanged.
    if (!m_sourceList)
        LoadSourceList();
}

int CModMatrixSourceDropdown::BarLength(float value, float minimum, float maximum, float width)
{
    // A range of one point has no bar; a value that is no number neither.
    if (!(maximum > minimum) || !std::isfinite(value))
        return -1;
    // The bar may use the width less one pixel on each side: in a view 102 wide, a value of 0
    // between -1 and 1 gives 50.
    const float length = MapRange(value, minimum, maximum, 0.0f, width - 2.0f, false);
    // The inner max keeps the upper bound at zero or above in very narrow views, because
    // std::clamp needs its bounds in order.
    return int(std::clamp(length, -1.0f, std::max(0.0f, width - 2.0f)));
}

bool CModMatrixSourceDropdown::UpdateOnIdle()
{
    auto* entry = dynamic_cast<CModMatrixEntryChunkInstance*>(m_node);
    if (!entry)
        return false;
    int length = -1;
    CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
    const int value = int(getValue());
    // No bar is shown without an engine, with animations switched off or with value 0. Chooser
    // values count sources from 1 and the live reading from 0, so value 3 reads source 2.
    if (engine && engine->GetGlobalSetting(kSettingAnimations) != 0 && value >= 1)
    {
        CParameter* target = entry->GetTargetParameter();
        // The copy the audio thread published, read once and relaxed.
        SLiveSource live;
        if (ReadLiveSource(m_preset, value - 1, target ? target->GetLayerIndex() : 0, &live))
        {
            m_barBipolar = live.minimum < 0.0f ? 1 : 0;
            length = BarLength(live.value, live.minimum, live.maximum, float(getViewSize().getWidth()));
        }
    }
    // Idle calls come repeatedly, so a repaint is requested only when the bar's length in whole
    // pixels has changed.
    if (length != m_barLength)
    {
        m_barLength = length;
        invalid();
    }
    return true;
}

void CModMatrixSourceDropdown::draw(CDrawContext* context)
{
    if (!isVisible() || getAlphaValue() <= 0.0f)
        return;
    CBaseControl::draw(context);
    const CRect r = getViewSize();
    if (m_textStyle)
    {
        char text[64] = {};
        const SValueListItem* item = m_sourceList ? m_sourceList->GetItem(int(getValue())) : nullptr;
        if (item)
        {
            StrCopy(text, item->displayText, 63);
            if (item->shortText[0])
            {
                StrAppend(text, "\\%", 63);
                StrAppend(text, item->shortText, 63);
            }
        }
        // Kept for GetTooltip, which therefore shows the text of the last paint.
        StrCopy(m_displayText, text, 63);
        m_textStyle->Draw(context, r, text, false, 0, 0, 0, true, true);
    }
    if (m_barLength >= 0)
    {
        CColor c = m_barColor;
        // The bar takes the skin colour at 80 percent brightness and half its opacity, so a
        // channel of 200 becomes 160 and an alpha of 255 becomes 127. The source name drawn
        // beneath it stays readable.
        c.red = uint8_t(std::min(255.0f, c.red * 0.8f));
        c.green = uint8_t(std::min(255.0f, c.green * 0.8f));
        c.blue = uint8_t(std::min(255.0f, c.blue * 0.8f));
        c.alpha = uint8_t(c.alpha * 0.5f);
        const double end = r.left + 1 + m_barLength;
        // A bipolar source's bar starts in the middle and can run either way, hence the min and
        // max below. With left 0 and width 102 the middle is 51; a length of 25 ends at 26, so the
        // bar covers 26 to 51.
        const double start = m_barBipolar ? r.left + (r.right - r.left) / 2 : r.left + 1;
        CRect bar(std::min(start, end), r.top + 1, std::max(start, end), r.bottom - 1);
        DrawRectangle(context, bar, kDrawFilled, 0.0f, nullptr, &c);
    }
    setDirty(false);
}

CMouseEventResult CModMatrixSourceDropdown::onMouseDown(CPoint&, const CButtonState& buttons)
{
    // The press is only recorded. Whether it was a short or a long one is known at the release,
    // where the action is chosen.
    m_held = true;
    m_rightPressed = (buttons.getButtonState() & kMouseButtons) == kRButton;
    m_pressTime = getFrame() ? getFrame()->getTicks() : 0;
    return kMouseEventHandled;
}

CMouseEventResult CModMatrixSourceDropdown::onMouseUp(CPoint&, const CButtonState&)
{
    if (!m_held)
        return kMouseEventHandled;
    m_held = false;
    const uint32_t now = getFrame() ? getFrame()->getTicks() : 0;
    // The unsigned difference stays right when the tick counter wraps: a press at 0xFFFFFF00
    // released at 0x100 lasted 512 ticks. 500 ticks or more is a long press.
    const bool longPress = int32_t(now - m_pressTime) > 499;
    // A right press opens the menu only when it was held long; any other button opens it whatever
    // the duration.
    if (longPress || !m_rightPressed)
    {
        const float old = getValue();
        BuildMenu();
        if (PopupMenu() && m_lastItem)
        {
            const int32_t tag = m_lastItem->getTag();
            // Tags from 0 up are source values. A negative one is no value, so the choice is
            // passed on to the general dropdown as a left click at the view's corner.
            if (tag < 0)
            {
                CPoint p = getViewSize().getTopLeft();
                CDropdown::onMouseDown(p, CButtonState(kLButton));
            }
            else if (float(tag) != old)
            {
                beginEdit();
                setValue(float(tag));
                NotifyValueChanged();
                endEdit();
            }
        }
        return kMouseEventHandled;
    }
    // A short right click leaves the value alone and notifies the editor again, provided a source
    // is chosen (0 is none).
    if (getValue() > 0.0f)
        NotifyValueChanged();
    return kMouseEventHandled;
}

void CModMatrixSourceDropdown::GetTooltip(char* title, char* text, int max) const
{
    if (max <= 0)
        return;
    DisplayPath(GetParameter(), title, max);
    StrCopy(text, m_displayText, max - 1);
}

// ---- Builders ----------------------------------------------------------------------------------

namespace
{
CColor ColourOf(const SElementRecord& r, const char* name)
{
    const SSkinValue* v = r.Find(name);
    // A missing colour becomes transparent. A present one is either held directly in the record or
    // reached through a pointer to a named skin colour.
    if (!v)
        return CColor(0, 0, 0, 0);
    if (v->kind == SSkinValue::kColorValue)
        return v->color;
    const auto* c = static_cast<const SSkinColor*>(v->pointer);
    return c ? c->ToColor() : CColor(0, 0, 0, 0);
}

CView* Finish(CBaseControl* view, const SElementRecord& r)
{
    // The builders allocate with nothrow, so a failed allocation arrives here as null and no view
    // is made.
    if (!view)
        return nullptr;
    view->SetAnchors(r.anchor, r.horizontalScaling, r.verticalScaling);
    view->SetTooltip(r.Text("tooltipTitle"), r.Text("tooltipText"));
    // Anchors and tooltip are in place before Init runs, and the view is registered under its id
    // only after that, when the record names both an id and an editor.
    if (r.callInit)
        view->Init();
    if (!r.id.empty() && r.editor)
        r.editor->RegisterView(r.id.c_str(), view);
    return view;
}

CView* BuildAmountKnob(const SElementRecord& r)
{
    auto* image = r.Pointer<CMyImageList>("image");
    // The knob cannot be built without its main image; the unipolar one is optional and may be
    // null.
    if (!image)
        return nullptr;
    auto* unipolar = r.Pointer<CMyImageList>("unipolarImage");
    return Finish(new (std::nothrow) CModMatrixAmountKnob(r.rect, r.editor, r.Pointer<CParameter>("parameter"),
                                                           r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, image,
                                                           unipolar, r.Int("innerRadius"), r.Int("outerRadius")),
                  r);
}

CView* BuildCurveView(const SElementRecord& r)
{
    // The fill under the curve takes "lineColor2" and the curve itself "lineColor", in the order
    // of the constructor's arguments.
    return Finish(new (std::nothrow) CModMatrixCurveView(
                      r.rect, r.editor, r.Pointer<CMyImageList>("image"), r.Pointer<CParameter>("parameter"),
                      r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, ColourOf(r, "lineColor2"),
                      ColourOf(r, "lineColor"), ColourOf(r, "backColor"), ColourOf(r, "frameColor")),
                  r);
}

CView* BuildParameterDropdown(const SElementRecord& r)
{
    return Finish(new (std::nothrow) CModMatrixParameterDropdown(
                      r.rect, r.editor, r.Pointer<CParameter>("parameter"),
                      r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, r.Pointer<CSkinStyleImpl>("textStyle")),
                  r);
}

CView* BuildSourceDropdown(const SElementRecord& r)
{
    auto* style = r.Pointer<CSkinStyleImpl>("textStyle");
    // The record's own alignment wins, then that of the text style, and 1 applies when neither is
    // given.
    const int32_t alignment = r.Find("horizontalAlignment") ? r.Int("horizontalAlignment", 1)
                                                            : (style ? style->GetTextAlignment() : 1);
    return Finish(new (std::nothrow) CModMatrixSourceDropdown(
                      r.rect, r.editor, r.Pointer<CParameter>("parameter"),
                      r.Pointer<CComplexMidiSynthPreset>("preset"), r.node, style,
                      r.Pointer<CSkinStyleImpl>("selectedTextStyle"), alignment, ColourOf(r, "@frameModulator")),
                  r);
}
}  // namespace

void RegisterModMatrixControlBuilders()
{
    // The strings are the element names that skin records are matched by. The last two differ from
    // the class names CModMatrixParameterDropdown and CModMatrixSourceDropdown, so renaming a
    // class must not change them.
    RegisterElementBuilder("CModMatrixAmountKnob", SElementBuilder {BuildAmountKnob, nullptr});
    RegisterElementBuilder("CModMatrixCurveView", SElementBuilder {BuildCurveView, nullptr});
    RegisterElementBuilder("CModMatrixParameter", SElementBuilder {BuildParameterDropdown, nullptr});
    RegisterElementBuilder("CModMatrixModulationSource", SElementBuilder {BuildSourceDropdown, nullptr});
}
