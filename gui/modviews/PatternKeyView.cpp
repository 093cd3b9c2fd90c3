/*
 * Draws a strip of 128 equal key columns with a band over the chosen range and turns mouse
 * gestures into two parameter values, entry 0 for the low key and entry 1 for the high key. Moving
 * without a button picks the edge near the pointer into m_activeEdge; the press opens an edit for
 * it, moves write through SetKey, and the release closes the edit. The keys are read back from the
 * control's entries, so the view stores no range of its own.
 */
#include "gui/modviews/PatternKeyView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GuiUtilities.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

CPatternKeyView::CPatternKeyView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                 CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                 const SPatternKeyColours& colours, bool hiRes, const char* tooltipTitle,
                                 const char* tooltipText, const CSkinStyle* textStyle, int noteWidth, int startNote)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText,
                          nullptr, false, 0, hiRes),
      m_textStyle(textStyle),
      m_noteWidth(noteWidth),
      m_startNote(startNote),
      m_colours(colours)
{
}

bool CPatternKeyView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CPatternKeyView") == 0) || CBaseControl::isTypeOf(className);
}

// A missing entry reads as key 0, so the view can be drawn without parameters; a stored value
// outside the MIDI range is pulled to 0..127.
int CPatternKeyView::Key(int index) const
{
    if (index >= m_count)
        return 0;
    return std::clamp(steppattern::IntOfControlValue(m_entries[size_t(index)].parameter, EntryValue(index)), 0, 127);
}

// The parameter must be selected first, since the value is set on the current one. Callers open
// the edit; this opens none.
void CPatternKeyView::SetKey(int index, int key)
{
    SelectParameter(index);
    setValue(ControlValue(index, key));
    NotifyValueChanged();
}

float CPatternKeyView::ControlValue(int index, int key) const
{
    const CParameter* p = index < m_count ? m_entries[size_t(index)].parameter : nullptr;
    return steppattern::ControlValueOfInt(p, std::clamp(key, 0, 127));
}

int CPatternKeyView::KeyAt(float x) const
{
    const CRect& r = getViewSize();
    return MapRangeToInt(x, float(r.left), float(r.right), 0, 127, true, false);
}

void CPatternKeyView::DrawGraph(CDrawContext* context)
{
    const CRect& o = m_offscreenRect;
    DrawRectangle(context, o, kDrawFilledAndStroked, 1.0f, &m_colours.blackKey, &m_colours.whiteKey);
    const float c = float(o.getWidth()) / 128.0f;
    for (int i = 0; i < 128; ++i)
    {
        const int k = i % 12;
        const bool black = k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
        const CRect key(float(i) * c, std::trunc(float(o.top)), float(i + 1) * c, std::trunc(float(o.bottom)));
        if (black)
            DrawRectangle(context, key, kDrawFilled, 1.0f, nullptr, &m_colours.blackKey);
        else
            DrawRectangle(context, key, kDrawStroked, 1.0f, &m_colours.blackKey, nullptr);
    }
}

void CPatternKeyView::draw(CDrawContext* context)
{
    CAntialiasedControl::draw(context);
    const CRect& r = getViewSize();
    // The high edge is the right side of the high key, hence the + 1. In a view 256 wide starting
    // at 0, keys 60 to 72 give a band from 120 to 146.
    m_lowX = MapRange(float(GetLowKey()), 0, 128, float(r.left), float(r.right), false);
    m_highX = MapRange(float(GetHighKey() + 1), 0, 128, float(r.left), float(r.right), false);
    DrawRectangle(context, CRect(m_lowX, r.top, m_highX, r.bottom), kDrawFilled, 1.0f, nullptr, &m_colours.highlight);
    setDirty(false);
}

CMouseEventResult CPatternKeyView::onMouseDown(CPoint& where, const CButtonState&)
{
    m_dragging = true;
    m_pressPoint = where;
    m_pressTime = getFrame() ? getFrame()->getTicks() : 0;
    if (m_activeEdge >= 0)
    {
        SelectParameter(m_activeEdge);
        beginEdit();
    }
    return kMouseEventHandled;
}

CMouseEventResult CPatternKeyView::onMouseMoved(CPoint& where, const CButtonState&)
{
    // The edge is chosen while no drag runs and stays fixed until the release, so a fast pointer
    // cannot swap edges, and beginEdit and endEdit concern the same one. If both edges are near,
    // the low one wins.
    if (!m_dragging)
    {
        const CRect& r = getViewSize();
        m_lowX = MapRange(float(GetLowKey()), 0, 128, float(r.left), float(r.right), false);
        m_highX = MapRange(float(GetHighKey() + 1), 0, 128, float(r.left), float(r.right), false);
        const float near = FrameScaleValue(getFrame(), 5.0f);
        if (std::abs(float(where.x) - m_lowX) < near)
            m_activeEdge = 0;
        else if (std::abs(float(where.x) - m_highX) < near)
            m_activeEdge = 1;
        else
            m_activeEdge = -1;
        if (CFrame* frame = getFrame())
            frame->setCursor(m_activeEdge >= 0 ? kCursorHSize : kCursorDefault);
        return kMouseEventHandled;
    }
    // Each edge stops at the other, so a drag keeps low at or below high. The high edge lies one
    // key past its key, so dropping it over key 73 stores 72.
    if (m_activeEdge == 0)
        SetKey(0, std::min(KeyAt(float(where.x)), GetHighKey()));
    else if (m_activeEdge == 1)
        SetKey(1, std::max(std::max(KeyAt(float(where.x)) - 1, 0), GetLowKey()));
    return kMouseEventHandled;
}

CMouseEventResult CPatternKeyView::onMouseUp(CPoint& where, const CButtonState&)
{
    // Without an edge, a short click puts both keys on the clicked one, as one edit around two
    // parameters.
    if (m_activeEdge >= 0)
        endEdit();
    else if (m_dragging && IsDoubleClick(m_pressTime, m_pressPoint, getFrame() ? getFrame()->getTicks() : 0, where))
    {
        const int key = KeyAt(float(where.x));
        SelectParameter(0);
        beginEdit();
        setValue(ControlValue(0, key));
        NotifyValueChanged();
        SelectParameter(1);
        setValue(ControlValue(1, key));
        NotifyValueChanged();
        endEdit();
    }
    m_dragging = false;
    invalid();
    return kMouseEventHandled;
}
