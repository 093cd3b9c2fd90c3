/*
 * Draws one cycle of the summed oscillator components as a graph, with a level bar for each
 * component on top, and lets the mouse drag those levels. Parameters are read as groups with one
 * entry per component, so an entry's index is the group's start plus the component. A draw lays
 * out the rectangles, renders the sum into a buffer, reduces it to a low and high pair per pixel
 * column and then paints graph and bars. The mouse handlers share the bar rectangles with drawing;
 * these are in offscreen pixels, so pointer positions are converted first. A press on a bar opens
 * an edit that the release closes.
 */
#include "gui/displays/AdditiveOscView.h"

#include <algorithm>
#include <cmath>

#include "dsp/Converters.h"
#include "dsp/WaveShape.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "modules/oscillators/OscillatorTables.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/WaveTableManager.h"
#include "waves/WaveformParameter.h"
#include "waves/WaveformRenderers.h"

using namespace VSTGUI;

namespace
{
constexpr int kNoise = 5;
constexpr int kOff = 7;

// Keeps NaN and infinity out of the rendering and out of the conversions to int, where they would
// be undefined behaviour.
float Finite(float v, float fallback = 0.0f)
{
    return std::isfinite(v) ? v : fallback;
}
}  // namespace

// The colours are kept as pointers, so they must outlive the view.
CAdditiveOscView::CAdditiveOscView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                   CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                   bool hiRes, const CColor* backColor, const CColor* frameColor,
                                   const CColor* lineColor, const CColor* lineColor2, const CColor* barFillColor,
                                   const CColor* barFrameColor, const CColor* modulatorColor, float lineWidth,
                                   float cornerRadius, int inset)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, nullptr, nullptr, nullptr, false,
                          inset, hiRes),
      m_backColor(backColor),
      m_frameColor(frameColor),
      m_lineColor(lineColor),
      m_lineColor2(lineColor2),
      m_barFillColor(barFillColor),
      m_barFrameColor(barFrameColor),
      m_modulatorColor(modulatorColor),
      m_lineWidth(lineWidth),
      m_cornerRadius(cornerRadius)
{
    // Gives the bars their rectangles before the first draw, since the mouse handlers read them
    // too.
    LayOut();
}

// Works in offscreen pixels, so widths are multiplied by the render scale. It runs again on each
// draw, which keeps the hit areas in step with the picture.
void CAdditiveOscView::LayOut()
{
    const float s = float(m_renderScale);
    // Cut to whole pixels: a line of 1.5 at scale 1 insets the graph by 1.
    const float d = std::trunc(m_lineWidth * s);
    m_graph = m_offscreenRect;
    m_graph.inset(d, d);
    const float left = float(m_graph.left) + s, right = float(m_graph.right) - s;
    // Neighbouring bars share an edge. Between 0 and 80, for example, bar 2 covers 20 to 30 and
    // bar 3 starts at 30.
    for (int i = 0; i < kComponents; ++i)
        m_bars[i] = CRect(MapRange(float(i), 0.0f, 8.0f, left, right, false), m_graph.top + s,
                          MapRange(float(i + 1), 0.0f, 8.0f, left, right, false), m_graph.bottom - s);
}

float CAdditiveOscView::Value(int group, int component) const
{
    return Finite(EntryValue(group + component));
}

// Scales a view position to the offscreen picture. If the content is 100 wide and the picture 200,
// a point 25 from the left lands at 50.
CPoint CAdditiveOscView::ToContent(const CPoint& where) const
{
    const CRect& c = m_contentRect;
    return CPoint(MapRange(float(where.x), float(c.left), float(c.right), float(m_offscreenRect.left),
                           float(m_offscreenRect.right), false),
                  MapRange(float(where.y), float(c.top), float(c.bottom), float(m_offscreenRect.top),
                           float(m_offscreenRect.bottom), false));
}

CMouseEventResult CAdditiveOscView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Other buttons are reported as handled but leave the drag state alone.
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    const CPoint p = ToContent(where);
    m_downPosition = p;
    // Set even when no bar is hit, so later moves are taken as part of this press; the bar index
    // of -1 keeps them from editing.
    m_pressed = true;
    m_selectedBar = -1;
    m_selectedIndex = -1;
    const float height = float(m_bars[0].bottom - m_bars[0].top);
    // Dragging over a full bar height changes the level by half the range. The sign is negative
    // because y grows downwards: at height 100 the factor is -0.005, and 40 pixels up adds 0.2. A
    // bar without height gets 0 instead of a division by zero.
    m_dragFactor = height > 0.0f ? -0.5f / height : 0.0f;
    for (int i = 0; i < kComponents; ++i)
    {
        const CRect& b = m_bars[i];
        // The right edge is excluded, so a point on a shared edge belongs to the bar on its right
        // alone.
        if (p.x < b.left || p.x >= b.right || p.y < b.top || p.y >= b.bottom)
            continue;
        // A list too short for this level, or an empty entry, ends the search with no bar selected
        // and no edit opened.
        if (kLevel + i >= m_count || !GetParameterAt(kLevel + i))
            break;
        m_selectedBar = i;
        m_selectedIndex = kLevel + i;
        // The press sets the level to its height at once.
        m_startLevel = std::clamp(MapRange(float(p.y), float(b.bottom), float(b.top), 0.0f, 1.0f, false), 0.0f, 1.0f);
        // Selecting comes before beginEdit and setValue, which act on the control's current
        // parameter.
        SelectParameter(m_selectedIndex);
        beginEdit();
        setValue(m_startLevel);
        NotifyValueChanged();
        break;
    }
    SetDirty();
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CAdditiveOscView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
        return kMouseEventNotImplemented;
    if (m_selectedBar < 0)
        return kMouseEventHandled;
    const CPoint p = ToContent(where);
    // Measured from the press and not from the previous move, so limiting at 0 or 1 adds no drift.
    // From a start of 0.5, 40 pixels up on a bar 100 high gives 0.7.
    const float value =
        std::clamp(float(p.y - m_downPosition.y) * m_dragFactor + m_startLevel, 0.0f, 1.0f);
    SelectParameter(m_selectedIndex);
    setValue(value);
    NotifyValueChanged();
    return kMouseEventHandled;
}

CMouseEventResult CAdditiveOscView::onMouseUp(CPoint&, const CButtonState&)
{
    // Read before the flag is cleared, so endEdit runs just for a press that called beginEdit. The
    // selected bar is kept, so it stays emphasised after the release.
    const bool editing = m_pressed && m_selectedBar >= 0;
    m_pressed = false;
    if (editing)
        endEdit();
    return kMouseEventHandled;
}

// Renders the components one after another into the same buffer, then reduces the result to the
// columns of the graph. It needs the graph rectangle from LayOut.
void CAdditiveOscView::RenderPreview()
{
    // Clears the previous draw's cycle, which would otherwise mix with the new one.
    std::fill(m_render.begin(), m_render.end(), 0.0f);
    BuildOscillatorPitchTables();
    CWaveTableManager* library = GetWaveTableManager();
    // True only if the list is long enough to hold an amount for each component.
    const bool amounts = m_count >= kAmount + kComponents;
    for (int k = 0; k < kComponents; ++k)
    {
        const float level = Value(kLevel, k);
        const int type = int(Value(kType, k));
        const int shape = int(Value(kShape, k));
        const float tone = Value(kTone, k);
        const float phase = Value(kPhase, k);
        // The node keeps the shape amount apart from the phase; a list without it reads the phase.
        const float amount = amounts ? Value(kAmount, k) : phase;
        if (type == kOff || type > kOff)
            continue;
        if (type == kNoise)
        {
            // Two noise samples land on every sample of the cycle.
            const int kind = int(Value(kWaveform, k));
            for (int pass = 0; pass < 2; ++pass)
                ApplyToneFilterToCycle(tone, amount, 0.0f, shape, kind, m_render.data(), level, 1.0f, kCycle);
            continue;
        }
        // The waveform the source plays; one the parameter does not hold comes from the library
        // by its number, and a number outside it is the library's first.
        const CSingleCycleWaveform* wave = nullptr;
        // The cast gives null for a missing entry or another kind of parameter, and the library
        // lookup below then takes over.
        if (auto* w = dynamic_cast<CWaveformParameter*>(GetParameterAt(kWaveform + k)))
            wave = dynamic_cast<const CSingleCycleWaveform*>(w->GetResource());
        if (!wave && library && library->GetSingleCycleWaveformCount() > 0)
        {
            int index = int(Value(kWaveform, k));
            if (index < 0 || index >= library->GetSingleCycleWaveformCount())
                index = 0;
            wave = library->GetSingleCycleWaveform(index);
        }
        // With no waveform or an empty one, the component is left out of the sum.
        if (!wave || wave->GetFrameCount() < 1)
            continue;
        // Harmonic numbers past the ratio table are kept on it.
        const int h = std::clamp(int(Value(kHarmonic, k)), 0, 127);
        RenderOscillatorCycle(tone, amount, phase, 0.0f, shape, type, wave, m_render.data(), HarmonicRatioTable[h],
                              level, 1.0f, kCycle);
    }
    m_columns = std::max(0, int(std::trunc(m_graph.getWidth())));
    // One pair a column, however wide the view.
    m_display.assign(size_t(2 * std::max(1, m_columns)), 0.0f);
    if (m_columns > 0)
        ComputeMinMaxEnvelope(m_render.data(), kCycle, true, m_display.data(), m_columns, 0.0f, false);
}

void CAdditiveOscView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    // The layout must precede the rendering, which takes its column count from the graph's width.
    LayOut();
    RenderPreview();
    const float s = float(m_renderScale);
    CColor back, frame, line, fill;
    const float r = s * m_cornerRadius;
    DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, s * m_lineWidth,
                  ShadeColor(&frame, m_frameColor, 1, 1), ShadeColor(&back, m_backColor, 1, 1));
    // The vertical range is -4 to 4 around 0, so a sum peaking at 1 fills a quarter of each half
    // and several components have room to add up.
    if (m_columns > 0 && m_graph.getHeight() > 0)
        DrawGradientGraph(context, m_graph, m_display.data(), 1, -4.0f, 4.0f, 0.0f,
                          ShadeColor(&fill, m_lineColor2, 1, 1), &kTransparentCColor,
                          ShadeColor(&line, m_lineColor, 1, 1), s * m_lineWidth);
    for (int i = 0; i < kComponents; ++i)
    {
        const CRect& b = m_bars[i];
        // The limit keeps the bar inside its rectangle even if the stored level is out of range.
        const float level = std::clamp(Value(kLevel, i), 0.0f, 1.0f);
        // A level of 0.25 in a bar from top 0 to bottom 100 puts the upper edge at 75.
        const float y = MapRange(level, 0.0f, 1.0f, float(b.bottom), float(b.top), false);
        const bool selected = i == m_selectedBar;
        CColor barFill, barFrame;
        ShadeColor(&barFill, m_barFillColor, selected ? 1.0f : 0.8f, selected ? 0.6f : 0.4f);
        ShadeColor(&barFrame, m_barFrameColor, selected ? 1.0f : 0.8f, selected ? 0.6f : 0.4f);
        // The bar grows from the bottom up to y; the selected one gets an outline of twice the
        // width.
        DrawRectangle(context, CRect(b.left, y, b.right, b.bottom), kDrawFilledAndStroked, (selected ? 2.0f : 1.0f) * s,
                      &barFrame, &barFill);
    }
}
