/*
 * Draws four effect pictures from bound parameter values: a quantised and held ramp, a static
 * compression curve, a curve of shaped segments with draggable points, and sixteen paintable bars.
 * The first two compute one value per column at each drawing and hand the columns to
 * DrawGradientGraph. The drive curve fills its base display's curve and point arrays in
 * UpdateGraph, and its mouse code relies on the point order and columns left there. The bars keep
 * hit rectangles that must follow the view size, and a press flag that ties mouse moves to an open
 * edit.
 */
#include "gui/displays/EffectCurveViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/ParameterScale.h"
#include "gui/framework/CurveSegments.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "presettree/DriveCurveChunkInstance.h"

using namespace VSTGUI;

namespace
{
// Answers for the view's own name and two shared base names; the isTypeOf methods pass other names
// on, up to CControl. A null name gives false.
bool IsClass(IdStringPtr name, const char* own)
{
    return name && (std::strcmp(name, own) == 0 || std::strcmp(name, "CBaseControl") == 0 ||
                    std::strcmp(name, "CBaseView") == 0);
}

// A 128-point curve at a 0..1 value as the effect reads its own parameter (raw value kept in range).
float ReadCurveAt(const float* table, float value)
{
    // The finite test comes first because std::clamp lets a NaN through, and converting a NaN to
    // an integer index is undefined.
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    return ReadStepCurve(table, int32_t(v * kParameterFullScaleFloat));
}

float Limited(float v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}
}  // namespace

// ---- Lo-fi ----------------------------------------------------------------------------------

float LoFiLevels(float bits)
{
    return ReadCurveAt(WideBitLevelCurve, bits);
}

float LoFiHold(float sampleHold)
{
    return ReadCurveAt(SampleHoldCurve, sampleHold);
}

// Both ramp and out must hold count values. Each output is written before the held input is
// refreshed, so a newly taken input shows from the next column on. Truncation goes toward zero:
// with 4 levels, 0.6 becomes 2.4, then 2, then 0.5, and -0.6 becomes -0.5. An amount of 0 leaves
// the plain ramp, 1 the full staircase.
void ComputeLoFiColumns(const float* ramp, int count, float levels, float hold, float amount, float* out)
{
    if (count <= 0)
        return;
    const float a = Limited(amount);
    // A level count of zero, below zero or NaN becomes 1, which keeps the division defined.
    const float D = levels > 0.0f ? levels : 1.0f;
    float held = ramp[0];
    float counter = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float x = ramp[i];
        out[i] = std::trunc(held * D) / D * a + x * (1.0f - a);
        counter += 1.0f;
        // The excess over the hold is carried on, so fractional lengths average out: a hold of 2.5
        // takes an input at columns 2, 4, 7 and 9.
        if (counter >= hold)
        {
            held = x;
            // A hold of a sample or less takes every column's input.
            counter = hold > 0.0f ? counter - hold : 0.0f;
        }
    }
}

CLoFiView::CLoFiView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes, CMyImageList* background,
                     int inset, const CColor& lineColor, const CColor& lineColor2, const CColor& backColor,
                     const CColor& frameColor, const char* tooltipTitle, const char* tooltipText, const char* name)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          false, inset, hiRes),
      m_lineColor(lineColor),
      m_lineColor2(lineColor2),
      m_backColor(backColor),
      m_frameColor(frameColor)
{
    FillRamp();
}

bool CLoFiView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CLoFiView") || CControl::isTypeOf(className);
}

void CLoFiView::FillRamp()
{
    // One ramp point per drawn pixel, sized with the view.
    const int E = std::max(0, int(std::trunc(m_offscreenRect.getWidth() * float(m_renderScale))));
    // Only the first half receives the ramp; the second stays zero, and DrawGraph halves the size
    // to get the point count back. With 200 points the values run from -1 through 0 at index 100
    // to 0.99.
    m_ramp.assign(size_t(2 * E), 0.0f);
    for (int i = 0; i < E; ++i)
        m_ramp[size_t(i)] = 2.0f * (float(i) / float(E)) - 1.0f;
}

void CLoFiView::OnContentRectChanged(const CRect& content)
{
    CAntialiasedControl::OnContentRectChanged(content);
    FillRamp();
}

void CLoFiView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float s = float(m_renderScale);
    const float w = std::trunc(m_offscreenRect.getWidth()), h = std::trunc(m_offscreenRect.getHeight());
    DrawRectangle(context, CRect(0, 0, w, h), kDrawFilledAndStroked, 1.0f, &m_frameColor, &m_backColor);
    // One column on each side is left to the frame, and the ramp's point count caps the rest so
    // that nothing is read beyond it.
    const int n = std::min(int(w) - 2, int(m_ramp.size() / 2));
    if (n <= 0)
    {
        // Emptied so that GetColumns does not go on returning an earlier, wider drawing.
        m_columns.clear();
        return;
    }
    m_columns.assign(size_t(n), 0.0f);
    ComputeLoFiColumns(m_ramp.data(), n, LoFiLevels(EntryValue(0)), LoFiHold(EntryValue(1)) * s, EntryValue(2),
                       m_columns.data());
    DrawGradientGraph(context, CRect(1, 1, w - 1, h - 1), m_columns.data(), 0, -1.0f, 1.0f, 0.0f, &m_lineColor2,
                      &kTransparentCColor, &m_lineColor, 2.0f * s);
}

// ---- Compression ----------------------------------------------------------------------------

void ComputeCompressionTable(float knee, float threshold, float ratio, float* table)
{
    // Threshold 0..1 maps to -20..0 dB and ratio 0..1 to 1..20. A threshold of 0.5 with a ratio of
    // 1 gives T = -10 and R = 20, so an input of 10 dB comes out at -10 + 20 / 20 = -9 dB. Both
    // branches meet at T, so the curve has no jump.
    const float T = 20.0f * Limited(threshold) - 20.0f;
    const float R = 1.0f + 19.0f * Limited(ratio);
    float x = -42.0f;
    for (int i = 0; i <= 1280; ++i)
    {
        table[i] = x < T ? x : T + (x - T) / R;
        x += 54.0f * 7.8125e-4f;
    }
    // The last argument is odd and at least 3, so even a knee of 0 goes through the smoothing.
    const int k = int(Limited(knee) * kParameterFullScaleFloat) >> 6;
    SmoothMovingAverage(table, 1281, 2 * k + 3);
}

// The colours are kept as pointers and read again through ShadeColor at drawing time, so they must
// outlive the view and its copies.
CCompressionView::CCompressionView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                   const CColor* lineColor, const CColor* lineColor2, const CColor* backColor,
                                   const CColor* frameColor, const CColor* segmentColor, const CColor* axisColor,
                                   bool hiRes, CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                   CChunkInstance* node, int inset, const char* tooltipTitle, const char* tooltipText,
                                   const char* name)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          false, inset, hiRes),
      m_lineColor(lineColor),
      m_lineColor2(lineColor2),
      m_backColor(backColor),
      m_frameColor(frameColor),
      m_segmentColor(segmentColor),
      m_axisColor(axisColor)
{
}

bool CCompressionView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CCompressionView") || CControl::isTypeOf(className);
}

void CCompressionView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float s = float(m_renderScale);
    ComputeCompressionTable(EntryValue(0), EntryValue(1), EntryValue(2), m_table.data());
    CColor back, frame, line, fill, axis, segment;
    DrawRectangle(context, m_offscreenRect, kDrawFilledAndStroked, 1.0f, ShadeColor(&frame, m_frameColor, 1, 1),
                  ShadeColor(&back, m_backColor, 1, 1));
    CRect inner = m_offscreenRect;
    inner.inset(1, 1);
    const int n = int(std::trunc(inner.getWidth()));
    if (n <= 0 || inner.getHeight() <= 0)
        return;
    // One value per column, however wide the view.
    m_columns.assign(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i)
    {
        // 327424 is 1279 * 256, so t is a table position in 1/256 of an entry. With 100 columns,
        // column 50 gives t = 163712, k = 639 and a rest of 128, halfway between entries 639 and
        // 640. As i stays below n, k ends at 1278 and k + 1 stays inside the table.
        const int t = int(double(i) * 327424.0 / double(n));
        const int k = t / 256;
        m_columns[size_t(i)] = m_table[size_t(k)] + (m_table[size_t(k + 1)] - m_table[size_t(k)]) * float(t % 256) / 256.0f;
    }
    DrawGradientGraph(context, inner, m_columns.data(), 0, float(m_lowDb), float(m_highDb), float(m_lowDb),
                      ShadeColor(&fill, m_lineColor2, 1, 1), &kTransparentCColor, ShadeColor(&line, m_lineColor, 1, 1),
                      2.0f * s);
    ShadeColor(&axis, m_axisColor, 1, 1);
    ShadeColor(&segment, m_segmentColor, 1, 1);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(inner.left), float(inner.bottom), float(inner.right), float(inner.bottom), &axis, 2.0f,
               kLineSolid);
    DrawLineXY(context, float(inner.left), float(inner.top), float(inner.left), float(inner.bottom), &axis, 2.0f,
               kLineSolid);
    // Width and height both span -42..12 dB, so this diagonal marks output equal to input.
    DrawLineXY(context, float(inner.left), float(inner.bottom), float(inner.right), float(inner.top), &segment, 2.0f,
               kLineSolid);
}

// ---- Drive curve ----------------------------------------------------------------------------

namespace
{
// Levels are drawn as -1..1, so the limits of 1.125 leave a margin: a level of 1 sits 0.125 /
// 2.25, one eighteenth of the height, below the top.
SDisplaySettings DriveSettings(const ISkinMacro* pointSize, const ISkinMacro* lineWidth,
                               const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius)
{
    SDisplaySettings s;
    s.valueLow = -1.125f;
    s.valueHigh = 1.125f;
    s.pointSize = pointSize;
    s.lineWidth = lineWidth;
    s.graphLineWidth = graphLineWidth;
    s.cornerRadius = cornerRadius;
    s.textOnTop = true;
    s.curveHandles = true;
    return s;
}
}  // namespace

CDriveCurveView::CDriveCurveView(const CRect& rect, CMyImageList* background, CBaseEditor* editor,
                                 const SDisplayColors& colors, const ISkinMacro* pointSize, const ISkinMacro* lineWidth,
                                 const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius, int inset,
                                 bool hiRes, int count, CParameter** parameters, CComplexMidiSynthPreset* preset,
                                 CChunkInstance* node, const char* name, const char* tooltipTitle,
                                 const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                   false, inset, colors, DriveSettings(pointSize, lineWidth, graphLineWidth, cornerRadius))
{
}

bool CDriveCurveView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CDriveCurveView") || (className && std::strcmp(className, "CBaseDisplay") == 0) ||
           CControl::isTypeOf(className);
}

void CDriveCurveView::setValue(float value)
{
    CBaseDisplay::setValue(value);
    m_dirty = true;
}

// Lays out six segments, samples them into one value per column and places nine points. Entry 0 is
// the initial level; quarter k takes its end level from entry 2 + 3k and its shape from 3 + 3k, a
// numbering PickDragParameters has to match.
void CDriveCurveView::UpdateGraph(int32_t source)
{
    if (source != 0)
        return;
    // Cleared first, so that the return on an empty width leaves no old points behind.
    SetPointCount(0);
    const float il = Cell(0);
    float ends[4], shapes[4];
    for (int k = 0; k < 4; ++k)
    {
        ends[k] = Cell(2 + 3 * k);
        shapes[k] = Cell(3 + 3 * k);
    }
    const float lead = 8.0f / 127.0f;
    m_segments[0] = {lead, il, 0.5f, il, 0};
    for (int k = 0; k < 4; ++k)
        m_segments[k + 1] = {0.25f, ends[k], shapes[k], k == 0 ? il : ends[k - 1], 0};
    m_segments[5] = {lead, ends[3], 0.5f, ends[3], 0};
    const int W = m_graphWidth;
    if (W <= 0)
        return;
    // The segment widths add up to this: four quarters and two leads of 8/127. For W = 1430 a
    // width of 1 is 1270 columns, a lead 80 and a quarter 317.5.
    const float S = 1.0f + 16.0f / 127.0f;
    float* curve = GetCurveValues();
    int firstColumn[7] = {};
    float total = 0.0f;
    int column = 0;
    for (int k = 0; k < m_segmentCount; ++k)
    {
        SSegment& g = m_segments[k];
        const float m = float(W) / S * g.width;
        g.pixels = m;
        // The running total is truncated, not the single widths, so fractions carry over without
        // gaps: in that example the first two quarters start at 80 and 397 and take 317 and 318
        // columns.
        const int c0 = int(total);
        firstColumn[k] = std::min(c0, W);
        const int columns = int(total + m) - c0;
        for (int j = 0; j < columns && c0 + j < W; ++j)
        {
            const float u = EvaluateModulationCurve(g.startLevel, g.endLevel, float(j) / m, g.shape, 1.0f);
            curve[size_t(c0 + j)] = 2.0f * u - 1.0f;
            column = c0 + j;
        }
        total += m;
    }
    firstColumn[6] = std::min(int(total), W);
    // Columns a rounding left at the right edge keep the last level.
    for (int j = column + 1; j < W; ++j)
        curve[size_t(j)] = curve[size_t(column)];

    SCurvePointArrays points = GetPointArrays();
    const float half = std::trunc(MacroValue(m_pointSize) * float(m_renderScale));
    int count = 0;
    auto add = [&](int col, int kind) {
        // In a very narrow graph a segment can end at column W itself, one past the last value,
        // hence the clamp.
        const int c = std::clamp(col, 0, W - 1);
        const float x = float(m_graphRect.left) + float(c);
        const float y = float(m_graphRect.bottom) -
                        (curve[size_t(c)] - m_valueLow) / (m_valueHigh - m_valueLow) * float(m_graphRect.getHeight());
        points.rects[count] = CRect(x - half, y - half, x + half, y + half);
        points.kinds[count] = kind;
        points.visible[count] = 1;
        m_pointColumns[count] = c;
        ++count;
    };
    // The order matters: point 0 is the initial level, odd points are shape handles and even ones
    // segment ends. PickDragParameters decodes an index by this parity, and m_pointColumns has
    // room for just these nine.
    add(firstColumn[1], kCurvePointEnd);
    for (int k = 1; k <= 4; ++k)
    {
        add((firstColumn[k] + firstColumn[k + 1]) / 2, kCurvePointHandle);
        add(firstColumn[k + 1], kCurvePointEnd);
    }
    SetPointCount(count);
}

void CDriveCurveView::DrawForeground(CDrawContext* context)
{
    CColor axis;
    GetSegmentColor(&axis, 1.0f, 0.5f);
    const CRect& r = m_offscreenRect;
    const float cx = float(r.left + r.right) * 0.5f, cy = float(r.top + r.bottom) * 0.5f;
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, cx, float(r.top) + 1.0f, cx, float(r.bottom) - 1.0f, &axis, 2.0f, kLineSolid);
    DrawLineXY(context, float(r.left) + 1.0f, cy, float(r.right) - 1.0f, cy, &axis, 2.0f, kLineSolid);
}

// 4096 gives 0.25; an entry beyond full scale is cut to 1, and a non-finite one becomes 0.
float CDriveCurveView::Cell(int entry) const
{
    // The node keeps its levels and shapes as cells of 0..16384.
    const float v = EntryValue(entry) / float(CDriveCurveChunkInstance::kFullScale);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

CMouseEventResult CDriveCurveView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // The base call comes first because m_dragY and m_yFactor are read after it. The
    // multiplication relies on the factor being set afresh for each press, or it would add up.
    const CMouseEventResult result = CBaseDisplay::onMouseDown(where, buttons);
    // A drag over the graph's height spans the cells' whole range.
    if (m_dragY >= 0)
        m_yFactor *= float(CDriveCurveChunkInstance::kFullScale);
    return result;
}

void CDriveCurveView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    CBaseDisplay::PickDragParameters(position, buttons);
    m_yDirection = true;
    m_yMin = 0.0f;
    m_yMax = float(CDriveCurveChunkInstance::kFullScale);
    const int h = m_hoveredPoint;
    if (h < 0 || h >= GetPointCount())
        return;
    // Turns the point index back into the entry UpdateGraph read: points 2, 4, 6 and 8 give end
    // levels 2, 5, 8 and 11, points 1, 3, 5 and 7 give shapes 3, 6, 9 and 12.
    if (h == 0)
        m_dragY = 0;
    else if (h % 2 == 0)
        m_dragY = 3 * ((h - 2) / 2) + 2;
    else
    {
        const int k = (h - 1) / 2;
        m_dragY = 3 * k + 3;
        // Up on screen means less bend on a rising segment.
        const float* curve = m_curveValues.data();
        // Points h - 1 and h + 1 are the ends of the handle's segment. Equal levels keep the
        // default direction.
        if (curve[size_t(m_pointColumns[h + 1])] > curve[size_t(m_pointColumns[h - 1])])
            m_yDirection = false;
    }
}

// ---- Vocoder bands --------------------------------------------------------------------------

CVocoderAnalyserView::CVocoderAnalyserView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                           CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                           const CColor& backColor, const CColor& barColor, const CColor& frameColor,
                                           const char* tooltipTitle, const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_barColor(barColor),
      m_backColor(backColor),
      m_frameColor(frameColor)
{
    LayOutBars();
}

bool CVocoderAnalyserView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CVocoderAnalyserView") || CControl::isTypeOf(className);
}

// Whole-pixel width of a band, rounded up: a view 200 wide has 198 inside its frame, 12.375 per
// band, which gives 13.
float CVocoderAnalyserView::Step() const
{
    const CRect& v = getViewSize();
    return std::ceil(std::trunc(float(v.getWidth()) - 2.0f) / float(kBands));
}

void CVocoderAnalyserView::LayOutBars()
{
    const CRect& v = getViewSize();
    const float L = std::trunc(float(v.left)), step = Step();
    // Neighbouring rectangles share an edge; the half-open test in onMouseMoved gives that edge to
    // the right-hand band.
    for (int i = 0; i < kBands; ++i)
        m_bars[i] = CRect(L + float(i) * step, v.top + 1, L + float(i + 1) * step, v.top + 1 + std::trunc(v.getHeight()));
}

void CVocoderAnalyserView::setViewSize(const CRect& rect, bool invalid)
{
    // The base must take the new size first, since LayOutBars reads it back through getViewSize.
    CBaseControl::setViewSize(rect, invalid);
    LayOutBars();
}

float CVocoderAnalyserView::GetLevel(int i) const
{
    if (i < 0 || i >= m_count)
        return 0.0f;
    // Without the array form there is a single value, which then stands for any index below
    // m_count.
    return m_arrayForm ? m_entries[size_t(i)].value : m_value;
}

void CVocoderAnalyserView::draw(CDrawContext* context)
{
    const CRect& v = getViewSize();
    const float step = Step();
    // The box and the bars stay inside the view, a frame line around each bar.
    const float g = float(v.top) + std::trunc(v.getHeight());
    CDrawModeScope mode(context, CDrawMode(kAliasing));
    DrawRectangle(context, CRect(v.left, v.top, v.left + float(kBands) * step + 2.0f, g), kDrawFilledAndStroked, 1.0f,
                  &m_frameColor, &m_backColor);
    const float usable = std::trunc(float(v.getHeight()) - 2.0f);
    for (int i = 0; i < kBands && i < m_count; ++i)
    {
        const float level = std::clamp(GetLevel(i), 0.0f, 1.0f);
        const float bottom = g - 1.0f;
        const float top = bottom - std::trunc(usable * level);
        // With a step of 12, bar 0 spans 2 to 11 and bar 1 spans 14 to 23 from the left edge.
        DrawRectangle(context,
                      CRect(v.left + 2.0f + float(i) * step, top, v.left + float(i + 1) * step - 1.0f, bottom),
                      kDrawFilledAndStroked, 1.0f, &m_frameColor, &m_barColor);
    }
    setDirty(false);
}

CMouseEventResult CVocoderAnalyserView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    // Set before the call below, as onMouseMoved ignores moves without a press. It also lets
    // onMouseUp end only an edit that was begun here.
    m_pressed = true;
    beginEdit();
    return onMouseMoved(where, buttons);
}

CMouseEventResult CVocoderAnalyserView::onMouseUp(CPoint&, const CButtonState&)
{
    if (m_pressed)
    {
        endEdit();
        m_pressed = false;
    }
    return kMouseEventHandled;
}

CMouseEventResult CVocoderAnalyserView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
        return kMouseEventHandled;
    for (int i = 0; i < kBands && i < m_count; ++i)
    {
        const CRect& r = m_bars[i];
        if (where.x < r.left || where.x >= r.right || where.y < r.top || where.y >= r.bottom)
            continue;
        // A band without a parameter swallows the mouse and keeps its level.
        if (!GetParameterAt(i))
            return kMouseEventHandled;
        // The band is selected before its value is set, so that the change goes to this parameter
        // and not to the one painted before.
        SelectParameter(i);
        const float level = std::clamp(float((r.bottom - where.y) / (r.bottom - r.top)), 0.0f, 1.0f);
        setValue(level);
        // GetLevel reads the entries in array form, so the new level has to be stored there too
        // for the next drawing to show it.
        if (m_arrayForm)
            m_entries[size_t(i)].value = level;
        invalid();
        NotifyValueChanged();
        break;
    }
    return kMouseEventHandled;
}
