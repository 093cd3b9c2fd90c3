/*
 * Lays out a logarithmic frequency graph, draws a subclass's magnitude response in it and turns
 * mouse drags into parameter changes. BuildGrid sets the graph rectangle and sizes the response
 * buffers in offscreen pixels, at construction and again when the content rectangle changes.
 * DrawGraph then has the subclass fill m_response and reduces it to a minimum and maximum per
 * pixel column, while DrawOverlay does the same for the live values in view pixels. HitTestHandles
 * leaves the parameter indexes under the pointer in m_xIndex and m_yIndex, and a press followed by
 * moves edits those two.
 */
#include "gui/displays/FrequencyDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/Converters.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/skins/SkinStyle.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;

// Fills a geometric series from kFrequencyGridStart. With n = 128 the ratio is 2^(1/12), one
// semitone, so out[12] is twice out[0]. The last point stays one ratio short of the full span. A
// null buffer or n below 1 writes nothing.
void BuildFrequencyGrid(float* out, int32_t n)
{
    if (!out || n < 1)
        return;
    const double K = std::pow(kFrequencyGridSpan, 1.0 / double(n));
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(kFrequencyGridStart * std::pow(K, double(i)));
}

// The colours, macros and text style are kept as pointers, so what they point to must outlive the
// view.
CBaseFrequencyDisplay::CBaseFrequencyDisplay(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                             const SFrequencyDisplayColors& colors,
                                             const SFrequencyDisplaySettings& settings, bool hiRes,
                                             CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                             CChunkInstance* node, int inset, const char* tooltipTitle,
                                             const char* tooltipText, const char* name)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          false, inset, hiRes),
      m_maxDb(settings.maxDb),
      m_minDb(settings.minDb),
      m_dbSpacing(settings.dbSpacing),
      m_axisTextStyle(settings.axisTextStyle),
      m_pointSize(settings.pointSize),
      m_semitoneSpacing(settings.semitoneSpacing),
      m_labelWidth(settings.labelWidth),
      m_showAxis(settings.showAxis),
      m_lineWidth(settings.lineWidth),
      m_graphLineWidth(settings.graphLineWidth),
      m_bottomReserve(settings.bottomReserve),
      m_cornerRadius(settings.cornerRadius),
      m_colors(colors),
      m_hold(node)
{
    // Runs last because it reads the settings stored above. It also gives the vectors their sizes
    // before a draw or a hit test can index them.
    BuildGrid(true);
}

// Answers for two class names itself and passes the others straight to CControl, bypassing
// CAntialiasedControl.
bool CBaseFrequencyDisplay::isTypeOf(IdStringPtr className) const
{
    if (className && (std::strcmp(className, "CBaseControl") == 0 || std::strcmp(className, "CBaseView") == 0))
        return true;
    return CControl::isTypeOf(className);
}

// The caller supplies the storage for the shaded colour. Some callers use the returned pointer and
// others read the colour they passed in, so both must give the same result.
CColor* CBaseFrequencyDisplay::GetBackColor(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.back, i, a); }
CColor* CBaseFrequencyDisplay::GetFrameColor(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.frame, i, a); }
CColor* CBaseFrequencyDisplay::GetLineColor(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.line, i, a); }
CColor* CBaseFrequencyDisplay::GetLineColor2(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.line2, i, a); }
CColor* CBaseFrequencyDisplay::GetPointFrameColor(CColor* o, float i, float a) const
{
    return ShadeColor(o, m_colors.pointFrame, i, a);
}
CColor* CBaseFrequencyDisplay::GetPointBackColor(CColor* o, float i, float a) const
{
    return ShadeColor(o, m_colors.pointBack, i, a);
}
CColor* CBaseFrequencyDisplay::GetGridColor(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.grid, i, a); }
CColor* CBaseFrequencyDisplay::GetAxisColor(CColor* o, float i, float a) const { return ShadeColor(o, m_colors.axis, i, a); }
CColor* CBaseFrequencyDisplay::GetModulatorColor(CColor* o, float i, float a) const
{
    return ShadeColor(o, m_colors.modulator, i, a);
}

// Works in offscreen pixels, so the settings are multiplied by the render scale. For an offscreen
// width of 400 at scale 2, a line width of 1 and a 16 pixel label band, the graph runs from 34 to
// 398. That makes it 364 wide, with 728 points and 364 columns.
void CBaseFrequencyDisplay::BuildGrid(bool atConstruction)
{
    const float s = float(m_renderScale);
    const CRect& o = m_offscreenRect;
    // The border margin is cut to whole pixels. A transparent view leaves it out at construction
    // only; later rebuilds pass false and include it.
    const float L = (atConstruction && getTransparency()) ? 0.0f : std::trunc(MacroValue(m_lineWidth) * s);
    const float A = float(m_labelWidth) * s;
    // The label band is reserved only when there is both an axis and a style to write it with.
    m_graphRect.left = o.left + L + (m_showAxis && m_axisTextStyle ? A : 0.0f);
    m_graphRect.top = o.top + L;
    m_graphRect.right = o.right - L;
    // The filter view keeps its text band free below the graph at every size.
    m_graphRect.bottom = o.bottom - L - float(m_bottomReserve) * s;
    // A view narrower than its margins has no grid: nothing to draw a curve or a handle on.
    const float width = float(m_graphRect.right - m_graphRect.left);
    // Two points per pixel give each column more than one sample to take its minimum and maximum
    // from.
    m_pointCount = width > 0.0f ? int32_t(width * 2.0f) : 0;
    m_frequencies.assign(size_t(m_pointCount), 0.0f);
    m_response.assign(size_t(m_pointCount), 0.0f);
    m_liveResponse.assign(size_t(m_pointCount), 0.0f);
    BuildFrequencyGrid(m_frequencies.data(), m_pointCount);
    // One minimum/maximum pair per graph column, however wide the graph.
    const int32_t columns = width > 0.0f ? int32_t(width) : 0;
    // Holds at least one pair, so the buffer is not empty even when the graph has no width.
    m_columns.assign(size_t(2 * std::max(columns, 1)), 0.0f);
}

// The base class handles the new rectangle before BuildGrid reads the offscreen rectangle and
// scale. The rebuild zeroes both responses, so the image has to be drawn again before m_response
// means anything.
void CBaseFrequencyDisplay::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    BuildGrid(false);
    m_dirty = true;
}

bool CBaseFrequencyDisplay::attached(CView* parent)
{
    const bool ok = CAntialiasedControl::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

// For a detached node the base update is skipped and the overlay is switched off once. Later ticks
// find it already off and request no redraw.
bool CBaseFrequencyDisplay::UpdateOnIdle()
{
    // A node a load or an undo took out of the tree has no voice to show.
    if (!m_hold.IsInTree())
    {
        if (IsModulationShown())
        {
            SetModulationShown(false);
            invalid();
        }
        return true;
    }
    return CAntialiasedControl::UpdateOnIdle();
}

void CBaseFrequencyDisplay::SetChunkInstance(CChunkInstance* node)
{
    CAntialiasedControl::SetChunkInstance(node);
    // Takes the node from m_node, not from the argument, so it must follow the base call.
    m_hold.Reset(m_node);
}

float CBaseFrequencyDisplay::Input(int32_t i, bool modulated) const
{
    if (i < 0 || i >= m_count || !GetParameterAt(i))
        return 0.0f;
    return modulated ? GetModulatedValue(i) : EntryValue(i);
}

// Truncates to the point at or below the value: with 728 points, 0.5 gives 363.5 and so index 363.
// NaN and both infinities select point 0, because converting them to an integer would be
// undefined.
int32_t CBaseFrequencyDisplay::GridIndex(float v) const
{
    if (m_pointCount < 1)
        return -1;
    const float limited = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    return int32_t(limited * float(m_pointCount - 1));
}

float CBaseFrequencyDisplay::GridFrequency(float v) const
{
    const int32_t k = GridIndex(v);
    return k >= 0 ? m_frequencies[size_t(k)] : 0.0f;
}

// The floor of 0.00001 limits the result to -100 dB and keeps log10 away from zero. A magnitude of
// 1 gives 0 dB.
float CBaseFrequencyDisplay::Decibels(double magnitude)
{
    return static_cast<float>(20.0 * std::log10(std::max(magnitude, 0.00001)));
}

// Reads m_response, so the height is that of the last plain response computed. With limits of -48
// and 24, a response of 0 dB lies 48/72, or two thirds, of the way from bottom to top. Without a
// grid the centre falls back to the bottom edge.
CPoint CBaseFrequencyDisplay::HandleCentre(float v, bool wholePixels) const
{
    const int32_t k = GridIndex(v);
    const float x = MapRange(v, 0.0f, 1.0f, float(m_graphRect.left), float(m_graphRect.right), false);
    // Whole pixels applies to the edges used for the mapping; the resulting y can still be
    // fractional.
    const float bottom = wholePixels ? std::trunc(float(m_offscreenRect.bottom)) : float(m_offscreenRect.bottom);
    const float top = wholePixels ? std::trunc(float(m_offscreenRect.top)) : float(m_offscreenRect.top);
    float y = k >= 0 ? MapRange(m_response[size_t(k)], float(m_minDb), float(m_maxDb), bottom, top, false) : bottom;
    return CPoint(x, y);
}

// Mouse positions arrive in view coordinates, while the handles and the graph rectangle are in
// offscreen ones. With a content width of 200 and an offscreen width of 400, a point 50 from the
// left becomes 100 from the left.
CPoint CBaseFrequencyDisplay::ToOffscreen(const CPoint& where) const
{
    return CPoint(MapRange(float(where.x), float(m_contentRect.left), float(m_contentRect.right),
                           float(m_offscreenRect.left), float(m_offscreenRect.right), false),
                  MapRange(float(where.y), float(m_contentRect.top), float(m_contentRect.bottom),
                           float(m_offscreenRect.top), float(m_offscreenRect.bottom), false));
}

void CBaseFrequencyDisplay::DrawHandle(CDrawContext* context, const CRect& rect, bool highlighted, bool round) const
{
    const float w = MacroValue(m_graphLineWidth);
    float width = w, intensity = 1.0f, alpha = 0.75f;
    if (highlighted)
    {
        // With a graph line width of 1 the outline is 4 wide under the pointer and 6 during a
        // drag, against 1 for a plain handle.
        width = (m_dragging ? 3.0f : 2.0f) * (w + 1.0f);
        intensity = 1.25f;
        alpha = 1.0f;
    }
    CColor fill, frame;
    CDrawModeScope mode(context, kAntialiasDrawMode);
    context->setLineStyle(kLineSolid);
    context->setLineWidth(width);
    context->setFillColor(*GetPointBackColor(&fill, intensity, alpha));
    context->setFrameColor(*GetPointFrameColor(&frame, intensity, alpha));
    if (round)
        context->drawEllipse(rect, kDrawFilledAndStroked);
    else
        context->drawRect(rect, kDrawFilledAndStroked);
}

// Paints back to front: background, curve, grid, then handles. The response is computed before
// DrawHandles because HandleCentre reads its height from it.
void CBaseFrequencyDisplay::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float s = float(m_renderScale);
    if (!getTransparency())
    {
        CColor back, frame;
        const float r = MacroValue(m_cornerRadius) * s;
        DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, MacroValue(m_lineWidth) * s,
                      GetFrameColor(&frame, 1.0f, 1.0f), GetBackColor(&back, 1.0f, 1.0f));
    }
    const float graphWidth = float(m_graphRect.right - m_graphRect.left);
    if (m_pointCount >= 1 && graphWidth >= 1.0f)
    {
        ComputeResponse(false);
        const int32_t columns = int32_t(graphWidth);
        // DrawOverlay shares this buffer with a column count of its own, so each user checks the
        // size and refills the pairs before reading them.
        if (m_columns.size() < size_t(2 * columns))
            m_columns.assign(size_t(2 * columns), 0.0f);
        ComputeMinMaxEnvelope(m_response.data(), m_pointCount, false, m_columns.data(), columns, 0.0f, false);
        CColor line, line2;
        const CColor transparentWhite(255, 255, 255, 0);
        DrawGradientGraph(context, m_graphRect, m_columns.data(), 1, float(m_minDb), float(m_maxDb), float(m_minDb),
                          GetLineColor2(&line2, 1.0f, 1.0f), &transparentWhite, GetLineColor(&line, 1.0f, 1.0f),
                          MacroValue(m_graphLineWidth) * s);
    }
    // Equal limits would leave no decibel range to map onto the height.
    if (m_showAxis && m_maxDb > m_minDb)
    {
        CColor grid, axis;
        GetGridColor(&grid, 1.0f, 0.25f);
        GetAxisColor(&axis, 1.0f, 0.25f);
        // A spacing of 0 or less draws no lines on that axis.
        if (m_dbSpacing > 0)
        {
            // Lines count up from m_minDb: -48 to 24 in steps of 24 gives -48, -24, 0 and 24. The
            // heavier 0 dB line appears only when a step lands exactly on 0; starting from -50 it
            // would not.
            for (int32_t D = m_minDb; D <= m_maxDb; D += m_dbSpacing)
            {
                const float y = MapRange(float(D), float(m_minDb), float(m_maxDb), float(m_graphRect.bottom),
                                         float(m_graphRect.top), false);
                if (D == 0)
                    DrawLineXY(context, float(m_graphRect.left), y, float(m_graphRect.right), y, &axis, 2.0f * s,
                               kLineSolid);
                else
                    DrawLineXY(context, float(m_graphRect.left), y, float(m_graphRect.right), y, &grid, s, kLineSolid);
                // The lines at the two limits get no label, since text centred on them would reach
                // beyond the graph. In the example only -24 and 0 are labelled.
                if (D > m_minDb && D < m_maxDb && m_axisTextStyle && m_labelWidth > 1)
                {
                    const CFontRef font = m_axisTextStyle->GetFont();
                    // Half the text height, rounded up for odd sizes: 11 and 12 both give 6.
                    // Without a font it is 0.
                    const float h = std::trunc((float(font ? font->getSize() : 0) + 1.0f) / 2.0f);
                    char label[16];
                    std::snprintf(label, sizeof(label), "%d", int(D));
                    const CRect r(m_offscreenRect.left, y - h, m_offscreenRect.left + float(m_labelWidth) * s - 1.0f,
                                  y + h);
                    m_axisTextStyle->DrawText(context, r, label, 1.0f);
                }
                // Leaves before the next step would pass m_maxDb, so adding a very large spacing
                // cannot overflow D.
                if (D > m_maxDb - m_dbSpacing)
                    break;
            }
        }
        if (m_semitoneSpacing > 0)
        {
            for (int32_t k = 0; k < 128; k += m_semitoneSpacing)
            {
                // The range is 128 because the grid spans 128 semitones. A spacing of 12 therefore
                // puts a line at each octave above the left edge, the last at 120.
                const float x = MapRange(float(k), 0.0f, 128.0f, float(m_graphRect.left), float(m_graphRect.right),
                                         false);
                DrawLineXY(context, x, float(m_graphRect.top), x, float(m_graphRect.bottom), &grid, s, kLineSolid);
            }
        }
    }
    if (m_hovering && m_pointCount >= 1)
        DrawHandles(context);
}

void CBaseFrequencyDisplay::draw(CDrawContext* context)
{
    CAntialiasedControl::draw(context);
}

// Draws in view coordinates instead of into the offscreen image, so the live curve can change
// without that image being redrawn.
void CBaseFrequencyDisplay::DrawOverlay(CDrawContext* context)
{
    if (m_pointCount < 1)
        return;
    CColor colour;
    GetModulatorColor(&colour, 0.75f, 0.5f);
    const CRect& o = m_offscreenRect;
    const CRect& c = m_contentRect;
    // The inverse of ToOffscreen, applied to the four edges of the graph.
    const CRect mapped(MapRange(float(m_graphRect.left), float(o.left), float(o.right), float(c.left), float(c.right), false),
                       MapRange(float(m_graphRect.top), float(o.top), float(o.bottom), float(c.top), float(c.bottom), false),
                       MapRange(float(m_graphRect.right), float(o.left), float(o.right), float(c.left), float(c.right), false),
                       MapRange(float(m_graphRect.bottom), float(o.top), float(o.bottom), float(c.top), float(c.bottom), false));
    const int32_t columns = int32_t(mapped.right - mapped.left);
    if (columns < 1)
        return;
    // The live response goes to a buffer of its own: the plain one stays what the image and the
    // handles were drawn from.
    std::swap(m_response, m_liveResponse);
    // ComputeResponse takes no target and fills m_response, which is why the buffers change places
    // around it. Both hold m_pointCount values, so the subclass sees the same size either way.
    ComputeResponse(true);
    // Must directly follow the computation, or HandleCentre would place the handles on the
    // modulated curve.
    std::swap(m_response, m_liveResponse);
    if (m_columns.size() < size_t(2 * columns))
        m_columns.assign(size_t(2 * columns), 0.0f);
    ComputeMinMaxEnvelope(m_liveResponse.data(), m_pointCount, false, m_columns.data(), columns, 0.0f, false);
    // The area between the baseline and the columns' tops as one filled outline: the same area as a
    // line a column, drawn in one go (it is drawn on every idle tick while a voice sounds).
    auto y = [&](float db) {
        // Limits the level so the outline stays within the graph. std::clamp needs m_minDb to be
        // no greater than m_maxDb.
        return MapRange(std::clamp(db, float(m_minDb), float(m_maxDb)), float(m_minDb), float(m_maxDb),
                        float(mapped.bottom), float(mapped.top), false);
    };
    m_outline.clear();
    // The two extra points are the bottom corners that close the area: 3 columns give 5 points.
    m_outline.reserve(size_t(columns) + 2);
    const float left = std::trunc(float(mapped.left));
    m_outline.emplace_back(left, float(mapped.bottom));
    for (int32_t i = 0; i < columns; ++i)
        m_outline.emplace_back(left + float(i), y(m_columns[size_t(2 * i + 1)]));
    m_outline.emplace_back(left + float(columns - 1), float(mapped.bottom));
    CDrawModeScope mode(context, kAntialiasDrawMode);
    context->setFillColor(colour);
    context->drawPolygon(m_outline, kDrawFilled);
}

// The parameter is selected first because setValue and NotifyValueChanged take no index and act on
// the current selection.
void CBaseFrequencyDisplay::SetDragValue(int32_t index, float value)
{
    SelectParameter(index);
    setValue(value);
    NotifyValueChanged();
    invalid();
}

// Does no hit test of its own: it edits the indexes left by the last enter or move. The offscreen
// press position becomes the origin from which the whole drag is measured.
CMouseEventResult CBaseFrequencyDisplay::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    m_lastPosition = CPoint(-1, -1);
    m_dragging = true;
    m_hovering = true;
    m_dirty = true;
    invalid();
    m_dragOrigin = ToOffscreen(where);
    // An index whose parameter is missing moves nothing.
    if (m_xIndex >= 0 && !IsBound(m_xIndex))
        m_xIndex = -1;
    if (m_yIndex >= 0 && !IsBound(m_yIndex))
        m_yIndex = -1;
    // Opens one edit for both axes. The same condition guards endEdit, so a press on no handle
    // opens and closes nothing.
    if (m_xIndex >= 0 || m_yIndex >= 0)
        beginEdit();
    // A press with Control held puts both parameters back to their defaults and starts no drag.
    if (buttons.getModifierState() & kControl)
    {
        for (int32_t index : {m_xIndex, m_yIndex})
        {
            if (index < 0)
                continue;
            SelectParameter(index);
            setValue(GetParameterAt(index)->GetDefaultScaledValue());
            NotifyValueChanged();
        }
        // The return value below asks for no mouse-up event, so the drag and the edit have to be
        // finished here.
        m_dragging = false;
        if (m_xIndex >= 0 || m_yIndex >= 0)
            endEdit();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // A list parameter moves one entry per two offscreen pixels: 5 entries give a maximum of 4,
    // reached after 8 pixels. Other parameters cover 0 to 1 in 256 pixels. An empty list gets a
    // maximum of 0, which keeps the clamp range valid.
    auto limits = [&](int32_t index, float& start, float& maximum, float& step, float continuousStep) {
        start = EntryValue(index);
        CParameter* p = GetParameterAt(index);
        if (p->IsListType())
        {
            maximum = float(std::max(0, p->GetValueCount() - 1));
            step = 0.5f;
        }
        else
        {
            maximum = 1.0f;
            step = continuousStep;
        }
    };
    m_xMin = m_yMin = 0.0f;
    if (m_xIndex >= 0)
        limits(m_xIndex, m_xStart, m_xMax, m_xStep, 1.0f / 256.0f);
    // The continuous step is negative because y grows downwards, so dragging up raises the value.
    if (m_yIndex >= 0)
        limits(m_yIndex, m_yStart, m_yMax, m_yStep, -1.0f / 256.0f);
    // Makes the move call below see an unchanged position, so a press alone writes no value.
    m_lastPosition = m_dragOrigin;
    CPoint same = where;
    return onMouseMoved(same, buttons);
}

CMouseEventResult CBaseFrequencyDisplay::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    const CPoint p = ToOffscreen(where);
    if (m_dragging)
    {
        const float fine = (buttons.getModifierState() & kShift) ? 0.1f : 1.0f;
        // An axis whose coordinate did not change is not written again.
        if (p.x != m_lastPosition.x && m_xIndex >= 0)
        {
            const float v = std::trunc(float(p.x - m_dragOrigin.x)) * m_xStep * fine + m_xStart;
            SetDragValue(m_xIndex, std::clamp(v, m_xMin, m_xMax));
        }
        if (p.y != m_lastPosition.y && m_yIndex >= 0)
        {
            const float v = std::trunc(float(p.y - m_dragOrigin.y)) * m_yStep * fine + m_yStart;
            SetDragValue(m_yIndex, std::clamp(v, m_yMin, m_yMax));
        }
        m_lastPosition = p;
        return kMouseEventHandled;
    }
    // Reached only outside a drag, so moving past another handle does not switch the parameters
    // being edited. A redraw is requested only when the pair changes.
    if (HitTestHandles(p, buttons))
    {
        m_dirty = true;
        invalid();
    }
    return kMouseEventHandled;
}

// The indexes are kept, so the handle stays selected for the next press.
CMouseEventResult CBaseFrequencyDisplay::onMouseUp(CPoint&, const CButtonState&)
{
    m_dragging = false;
    m_dirty = true;
    invalid();
    if (m_xIndex >= 0 || m_yIndex >= 0)
        endEdit();
    return kMouseEventHandled;
}

CMouseEventResult CBaseFrequencyDisplay::onMouseEntered(CPoint& where, const CButtonState& buttons)
{
    // The hit test stands first so that it runs on every entry; after the hover check,
    // short-circuiting could skip it and leave old indexes in place. m_hovering is updated
    // afterwards because the condition needs its previous value.
    if (HitTestHandles(ToOffscreen(where), buttons) || !m_hovering)
    {
        m_dirty = true;
        invalid();
    }
    m_hovering = true;
    return kMouseEventHandled;
}

// Only the hover flag is cleared, which hides the handles. A running drag and its indexes are left
// alone.
CMouseEventResult CBaseFrequencyDisplay::onMouseExited(CPoint&, const CButtonState&)
{
    m_hovering = false;
    m_dirty = true;
    invalid();
    return kMouseEventHandled;
}
