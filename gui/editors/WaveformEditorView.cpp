/*
 * Draws one cycle of an oscillator's waveform and turns mouse gestures and dropped files into
 * edits of it. The view holds no samples of its own: it reads them from the dialog that listens to
 * it and hands changes back through calls such as WriteSamples or MoveLinePointStart. A stale flag
 * links the two sides, as edits set it and UpdateCurve then rebuilds the display points and line
 * handles before the next draw or hit test. A press opens an edit, moves paint cells, draw
 * freehand or drag a handle, and the release rebuilds and closes the edit.
 */
#include "gui/editors/WaveformEditorView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include "dsp/DisplayCurves.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/editors/WaveformEditorDialog.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/Parameter.h"
#include "waves/Line.h"
#include "waves/Waveform.h"

using namespace VSTGUI;

namespace
{
constexpr int kCycle = 2048;
constexpr int kBrushCount = 8;
// Dragged line values run from -8191 at the bottom of the plot to 8191 at the top.
constexpr int kLineHeight = 8191;

// The left and top edges count as inside, the right and bottom ones do not, so neighbouring
// rectangles never both claim a point.
bool Inside(const CRect& r, const CPoint& p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

CColor Scaled(CColor c, float alpha)
{
    c.alpha = uint8_t(std::min(255.0f, float(c.alpha) * alpha));
    return c;
}

// The tables are built once, on the first call. Their values run from 0 to 1 and mean a height
// within a grid cell, 0 at its bottom and 1 at its top, which PaintCell scales to the cell. Entry
// 0 stays zero here because GetBrushTable serves that index from its noise buffer.
const std::array<std::array<float, kCycle>, kBrushCount>& Brushes()
{
    static const auto brushes = [] {
        std::array<std::array<float, kCycle>, kBrushCount> b {};
        for (int k = 0; k < kCycle; ++k)
        {
            const float x = float(k) / float(kCycle);
            b[1][size_t(k)] = 1.0f;
            b[2][size_t(k)] = 0.5f;
            b[3][size_t(k)] = 0.0f;
            b[4][size_t(k)] = x;
            b[5][size_t(k)] = 1.0f - x;
            b[6][size_t(k)] = float(std::sin(3.14159265358979 * x));
            // A triangle: x = 0.25 gives 0.5, x = 0.5 gives the peak of 1, and x = 0.75 is back at
            // 0.5.
            b[7][size_t(k)] = x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
        }
        return b;
    }();
    return brushes;
}
}  // namespace

// An index out of range is clamped to the nearest brush. The result points to static storage that
// the caller must not free. For index 0 the same buffer is refilled on each call, so a pointer
// kept from an earlier call sees the new noise.
const float* GetBrushTable(int index)
{
    index = std::clamp(index, 0, kBrushCount - 1);
    if (index == 0)
    {
        // Calls within one second give the same noise, as the seed is the time in seconds.
        static std::array<float, kCycle> noise {};
        VelmoraSeedRandom(uint32_t(std::time(nullptr)));
        for (float& v : noise)
            v = float(VelmoraRand()) / float(VELMORA_RAND_MAX) - 0.5f;
        return noise.data();
    }
    return Brushes()[size_t(index)].data();
}

int GetBrushTableCount()
{
    return kBrushCount;
}

CWaveformEditorView::CWaveformEditorView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                         const SWaveformEditorLook& look, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, tooltipTitle, tooltipText, name, false, 0),
      m_look(look)
{
    // The lower limits keep strokes visible whatever the skin asks for. A radius of at least 1
    // makes handles at least 2 wide, which the width test in UpdateHover needs to find them.
    m_look.lineWidth = std::max(0.5f, m_look.lineWidth);
    m_look.pointLineWidth = std::max(0.5f, m_look.pointLineWidth);
    m_look.pointRadius = std::max(1.0f, m_look.pointRadius);
}

bool CWaveformEditorView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWaveformEditorView") == 0) || CBaseControl::isTypeOf(className);
}

// Null when the listener is another kind of editor or there is none, so callers test the result
// before using it.
CWaveformEditorDialogEditor* CWaveformEditorView::GetDialog() const
{
    return dynamic_cast<CWaveformEditorDialogEditor*>(getListener());
}

// A parameter that is not there reads as 0, which means no grid lines, the first brush and no tie.
float CWaveformEditorView::Position(int index) const
{
    CParameter* p = GetParameterAt(index);
    return p ? p->GetScaledValue() : 0.0f;
}

// The parameter counts the dividing lines, not the columns: 0 gives one column and 3 gives four.
// Rows does the same for the height.
int CWaveformEditorView::Columns() const
{
    return std::max(1, TruncToInt(Position(kQuantizeX)) + 1);
}

int CWaveformEditorView::Rows() const
{
    return std::max(1, TruncToInt(Position(kQuantizeY)) + 1);
}

// Cell painting needs a division on both axes. With only one axis divided the mouse draws
// freehand, though draw still shows those grid lines and DragHandle still snaps on that axis.
bool CWaveformEditorView::IsGridOn() const
{
    return Columns() >= 2 && Rows() >= 2;
}

bool CWaveformEditorView::IsLine() const
{
    CWaveformEditorDialogEditor* dialog = GetDialog();
    CWaveform* frame = dialog ? dialog->GetCurrentFrame() : nullptr;
    return frame && frame->GetShapeType() == kShapeLine && frame->GetLine();
}

// The sides give way by the corner radius and the top and bottom by the frame's line width. The
// coordinate conversions, drawing and hit tests share this rectangle, so a change here moves them
// together.
CRect CWaveformEditorView::GetInnerRect() const
{
    CRect r = getViewSize();
    const float radius = m_look.backStyle ? m_look.backStyle->GetTopLeftRadius() : 0.0f;
    const float width = m_look.backStyle ? m_look.backStyle->GetLineWidth() : 0.0f;
    r.left += radius;
    r.right -= radius;
    r.top += width;
    r.bottom -= width;
    // Negative sizes are none.
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// The result is not clamped: a point left of the plot gives a negative sample, and callers limit
// it themselves. In a plot 512 wide, a point 128 from the left edge gives sample 512.
double CWaveformEditorView::XToSample(double x) const
{
    const CRect r = GetInnerRect();
    return r.getWidth() >= 1 ? (x - r.left) / r.getWidth() * kCycle : 0.0;
}

// The bottom edge is -1, the middle 0 and the top 1. Points outside the plot give values beyond
// that range.
double CWaveformEditorView::YToValue(double y) const
{
    const CRect r = GetInnerRect();
    return r.getHeight() >= 1 ? (r.bottom - y) / r.getHeight() * 2.0 - 1.0 : 0.0;
}

double CWaveformEditorView::SampleToX(double sample) const
{
    const CRect r = GetInnerRect();
    return r.left + sample / kCycle * r.getWidth();
}

double CWaveformEditorView::ValueToY(double value) const
{
    const CRect r = GetInnerRect();
    return r.bottom - (value + 1.0) * 0.5 * r.getHeight();
}

// Marks the curve as outdated even when the redraw is skipped, so whichever draw comes next picks
// up the new samples. The first request passes because nothing has been drawn yet.
void CWaveformEditorView::Refresh()
{
    m_stale = true;
    // During a drag the dialog asks far more often than a screen shows.
    CFrame* frame = getFrame();
    const uint32_t now = frame ? frame->getTicks() : 0;
    // The unsigned difference stays right when the tick counter wraps around.
    if (m_drawn && now - m_lastDraw < 21)
        return;
    invalid();
}

// Rebuilds the display points and the handles together, and only when marked stale, so repeated
// draws and hover tests cost little. Code that changes the waveform must set the flag first.
void CWaveformEditorView::UpdateCurve()
{
    if (!m_stale)
        return;
    const CRect inner = GetInnerRect();
    const int columns = TruncToInt(inner.getWidth());
    CWaveformEditorDialogEditor* dialog = GetDialog();
    const float* samples = dialog ? dialog->GetSamples() : nullptr;
    // Cleared before the early return, so that no handles of an earlier waveform can still be hit
    // when there are no samples.
    m_handles.clear();
    if (columns < 1 || !samples)
    {
        m_display.clear();
        m_stale = false;
        return;
    }
    // Two floats per pixel column, which is why draw passes a stride of 2.
    if (int(m_display.size()) != 2 * columns)
        m_display.assign(size_t(2 * columns), 0.0f);
    ComputeWaveformDisplayPoints(samples, kCycle, 1, 0, kCycle, m_display.data(), columns);
    if (IsLine() && inner.getHeight() >= 1)
    {
        const CLine* line = dialog->GetLine();
        const int mode = line->GetMode();
        // Line values are divided by the largest magnitude in the line so that they fit -1 to 1.
        // The minimum of 1 prevents a division by zero for a line that is zero throughout.
        const double range = std::max(1, std::max(std::abs(line->GetMinimum()), std::abs(line->GetMaximum())));
        const double r = m_look.pointRadius;
        auto add = [&](double sample, double value, int segment, int kind) {
            const double x = SampleToX(sample), y = ValueToY(value);
            m_handles.push_back({CRect(x - r, y - r, x + r, y + r), segment, kind});
        };
        const auto& points = line->GetPoints();
        for (size_t i = 0; i < points.size(); ++i)
        {
            const SLinePoint& p = points[i];
            const int start = p.position / 1024, length = p.width / 1024;
            // Positions and widths count 1024 units per sample. The end is taken from the sum, as
            // adding the two truncated parts can lose a sample: position 1536 and width 1536 give
            // start 1 and length 1, but end 3.
            const int end = (p.position + p.width) / 1024;
            add(start, p.startValue / range, int(i), 0);
            // A step is flat, so its start handle is the only one it gets.
            if (mode == kLineModeSteps)
                continue;
            add(end, p.endValue / range, int(i), 1);
            if (mode == kLineModeShaped)
            {
                // The curve handle sits on the drawn curve itself, so its height is read from the
                // samples. The clamp keeps the index inside the cycle for a segment that lies at
                // its very end.
                const int middle = std::clamp(start + length / 2, 0, kCycle - 1);
                add(middle, samples[middle], int(i), 2);
            }
            else if (mode == kLineModeQuadratic)
                add((start + end) * 0.5, p.control1 / range, int(i), 3);
            else if (mode == kLineModeCubic)
            {
                // The two control handles stand at one third and two thirds of the segment: a
                // segment of 300 samples starting at 0 has them at 100 and 200.
                add(start + length / 3, p.control1 / range, int(i), 3);
                add(start + 2 * length / 3, p.control2 / range, int(i), 4);
            }
        }
    }
    m_stale = false;
}

// The time noted here is what Refresh measures its pause against. UpdateCurve must run before the
// points and handles are read, since both may be out of date.
void CWaveformEditorView::draw(CDrawContext* context)
{
    CLogScope scope("waveform editor draw");
    CFrame* frame = getFrame();
    m_lastDraw = frame ? frame->getTicks() : 0;
    m_drawn = true;
    const CRect box = getViewSize();
    const CRect inner = GetInnerRect();
    UpdateCurve();
    context->setDrawMode(kAntiAliasing);
    if (m_look.backStyle)
    {
        const CColor back = m_look.backStyle->GetBackColor(1.0f, 1.0f);
        const CColor edge = m_look.backStyle->GetFrameColor(1.0f, 1.0f);
        const float radius = m_look.backStyle->GetTopLeftRadius();
        DrawRoundRect(context, box, radius, radius, radius, radius, kDrawFilledAndStroked,
                      m_look.backStyle->GetLineWidth(), &edge, &back);
    }
    if (inner.getWidth() < 1 || inner.getHeight() < 1)
    {
        setDirty(false);
        return;
    }
    if (!m_display.empty())
        DrawGradientGraph(context, inner, m_display.data(), 2, -1.0f, 1.0f, 0.0f, &m_look.line, &m_look.line2,
                          &m_look.line, m_look.lineWidth);
    const int xq = TruncToInt(Position(kQuantizeX)), yq = TruncToInt(Position(kQuantizeY));
    if (xq > 0)
        for (int i = 0; i <= xq + 1; ++i)
        {
            const float x = float(inner.left + inner.getWidth() * i / (xq + 1));
            DrawLineXY(context, x, float(inner.top), x, float(inner.bottom), &m_look.grid, m_look.lineWidth * 0.5f,
                       kLineSolid);
        }
    if (yq > 0)
        for (int i = 0; i <= yq + 1; ++i)
        {
            const float y = float(inner.top + inner.getHeight() * i / (yq + 1));
            DrawLineXY(context, float(inner.left), y, float(inner.right), y, &m_look.grid, m_look.lineWidth * 0.5f,
                       kLineSolid);
        }
    if (!IsLine())
    {
        if (m_cellColumn >= 0 && m_cellRow >= 0)
            DrawRectangle(context, m_cellRect, kDrawFilled, 0.0f, nullptr, &m_look.grid);
    }
    else
        for (int i = 0; i < int(m_handles.size()); ++i)
        {
            const SHandle& h = m_handles[size_t(i)];
            CRect r = h.rect;
            float alpha = m_mouseOver ? 0.5f : 0.25f;
            float width = m_look.pointLineWidth;
            if (i == m_hovered)
            {
                // A negative inset grows the hovered handle by a quarter on each side, so one 8
                // wide is drawn 12 wide. Only the copy grows, and the area that reacts to the
                // mouse keeps its size.
                r.inset(-r.getWidth() / 4, -r.getHeight() / 4);
                alpha = m_pressed ? 1.0f : 0.75f;
                width += m_pressed ? 2.0f : 1.0f;
            }
            const CColor back = Scaled(m_look.pointBack, alpha), edge = Scaled(m_look.pointFrame, alpha);
            context->setLineWidth(width);
            context->setFillColor(back);
            context->setFrameColor(edge);
            // Squares mark the ends of segments, and circles mark the curve and control handles.
            if (h.kind <= 1)
                context->drawRect(r, kDrawFilledAndStroked);
            else
                context->drawEllipse(r, kDrawFilledAndStroked);
        }
    setDirty(false);
}

// The first handle under the pointer wins. Where two segments meet, the end handle of the left one
// precedes the start handle of the right one in the list, so the joint is grabbed by its end
// handle.
void CWaveformEditorView::UpdateHover(const CPoint& where)
{
    if (!IsLine())
        return;
    UpdateCurve();
    int found = -1;
    for (int i = 0; i < int(m_handles.size()); ++i)
        if (m_handles[size_t(i)].rect.getWidth() >= 1 && Inside(m_handles[size_t(i)].rect, where))
        {
            found = i;
            break;
        }
    if (found != m_hovered)
    {
        m_hovered = found;
        m_hoveredPoint = found >= 0 ? m_handles[size_t(found)].segment : -1;
        invalid();
    }
}

// Highlights the cell under the pointer and, when paint is set, writes the brush into it. Staying
// within a cell does nothing more, so a drag writes a cell once on entering it.
void CWaveformEditorView::PaintCell(const CPoint& where, bool paint)
{
    const CRect inner = GetInnerRect();
    if (inner.getWidth() < 1 || inner.getHeight() < 1 || !Inside(inner, where))
        return;
    const int d = Columns(), e = Rows();
    const int a = std::clamp(int((where.x - inner.left) / inner.getWidth() * d), 0, d - 1);
    // Rows count from the bottom, so row 0 covers the lowest values.
    const int b = std::clamp(int((inner.bottom - where.y) / inner.getHeight() * e), 0, e - 1);
    if (a == m_cellColumn && b == m_cellRow)
        return;
    invalidRect(m_cellRect);
    m_cellColumn = a;
    m_cellRow = b;
    m_cellRect = CRect(inner.left + inner.getWidth() * a / d, inner.bottom - inner.getHeight() * (b + 1) / e,
                       inner.left + inner.getWidth() * (a + 1) / d, inner.bottom - inner.getHeight() * b / e);
    invalidRect(m_cellRect);
    CWaveformEditorDialogEditor* dialog = GetDialog();
    if (!paint || !dialog)
        return;
    const float* brush = GetBrushTable(TruncToInt(Position(kBrush)));
    // Neighbouring columns share their boundary, so rounding leaves no gap: three columns cover
    // samples 0 to 682, 682 to 1365 and 1365 to 2048, the end being excluded. With more columns
    // than samples some are empty, which the next test catches.
    const int u = a * kCycle / d, v = (a + 1) * kCycle / d;
    if (v <= u)
        return;
    // The value range of the cell: with four rows, row 3 spans 0.5 to 1, and a brush value of 0.5
    // there writes 0.75.
    const float w = -1.0f + 2.0f * float(b) / float(e), top = -1.0f + 2.0f * float(b + 1) / float(e);
    std::vector<float> values(size_t(v - u));
    for (int k = 0; k < v - u; ++k)
        values[size_t(k)] = brush[std::clamp(int(int64_t(k) * kCycle / (v - u)), 0, kCycle - 1)] * (top - w) + w;
    dialog->WriteSamples(values.data(), u, v - u);
    m_stale = true;
    invalid();
}

// Fills the samples between two pointer positions with a straight ramp, so a fast stroke leaves no
// holes. The ends are swapped when the mouse moves left, because samples are written in rising
// order.
void CWaveformEditorView::DrawSegment(const CPoint& from, const CPoint& to)
{
    CWaveformEditorDialogEditor* dialog = GetDialog();
    const CRect inner = GetInnerRect();
    if (!dialog || inner.getWidth() < 1 || inner.getHeight() < 1)
        return;
    CPoint p = from, q = to;
    if (q.x < p.x)
        std::swap(p, q);
    if (q.x < inner.left || p.x >= inner.right)
        return;
    auto value = [&](double y) { return float(YToValue(std::clamp(y, double(inner.top), double(inner.bottom)))); };
    // Cut to the cycle at both ends: a stroke left of the plot starts at sample 0.
    const int b = std::clamp(int(std::floor(XToSample(p.x))), 0, kCycle - 1);
    const int c = std::clamp(int(std::floor(XToSample(q.x))), 0, kCycle - 1);
    const float left = value(p.y), right = value(q.y);
    std::vector<float> values(size_t(c - b + 1));
    if (c == b)
        values[0] = right;
    else
        for (int i = 0; i <= c - b; ++i)
            values[size_t(i)] = left + (right - left) * float(i) / float(c - b);
    dialog->WriteSamples(values.data(), b, c - b + 1);
    m_stale = true;
    invalid();
}

// The handle is the one hovered at the press. The index is checked against the current handles and
// the segment against the current line, because either may have changed since.
void CWaveformEditorView::DragHandle(const CPoint& where)
{
    CWaveformEditorDialogEditor* dialog = GetDialog();
    const CRect inner = GetInnerRect();
    if (!dialog || m_hovered < 0 || m_hovered >= int(m_handles.size()) || inner.getWidth() < 1 ||
        inner.getHeight() < 1)
        return;
    const SHandle h = m_handles[size_t(m_hovered)];
    const CLine* line = dialog->GetLine();
    if (!line || h.segment >= line->GetPointCount())
        return;
    // Control heights stop at the plot's edges and do not snap to the grid. The middle of the plot
    // gives 8191 - 8191 = 0.
    auto heightOf = [&](double y) {
        const double f = std::clamp(double(inner.bottom - y) / inner.getHeight(), 0.0, 1.0);
        return int(std::lround(f * 2 * kLineHeight)) - kLineHeight;
    };
    switch (h.kind)
    {
    case 0:
    case 1:
    {
        double fx = std::clamp(double(where.x - inner.left) / inner.getWidth(), 0.0, 1.0);
        double fy = std::clamp(double(inner.bottom - where.y) / inner.getHeight(), 0.0, 1.0);
        // Pulls a position to a grid line only within a quarter of a cell. With four columns 0.30
        // scales to 1.2 and snaps to 0.25, while 0.35 scales to 1.4 and stays free.
        auto snap = [](double f, int n) {
            if (n <= 1)
                return f;
            const double scaled = f * n, part = scaled - std::floor(scaled);
            if (part <= 0.25)
                return std::floor(scaled) / n;
            if (part >= 0.75)
                return std::ceil(scaled) / n;
            return f;
        };
        fx = snap(fx, Columns());
        fy = snap(fy, Rows());
        const int x = int(std::lround(fx * kCycle));
        const int y = int(std::lround(fy * 2 * kLineHeight)) - kLineHeight;
        if (h.kind == 0)
            dialog->MoveLinePointStart(h.segment, x, y, m_tie);
        else
            dialog->MoveLinePointEnd(h.segment, x, y, m_tie);
        break;
    }
    case 2:
    {
        const SLinePoint& p = line->GetPoints()[size_t(h.segment)];
        const double moved = std::trunc(where.y - m_pressPoint.y);
        // Works from the curve value and pointer position stored at the press, so rounding does
        // not add up over a drag. Moving 50 down in a plot 200 high, on a segment rising by 8000,
        // adds 2000. A segment with equal ends keeps its curve.
        const int curve = TruncToInt((p.endValue - p.startValue) * moved / inner.getHeight() + m_pressCurve);
        dialog->SetLineCurve(h.segment, curve);
        break;
    }
    case 3: dialog->SetLineHandle1(h.segment, heightOf(where.y)); break;
    case 4: dialog->SetLineHandle2(h.segment, heightOf(where.y)); break;
    default: break;
    }
    m_stale = true;
    invalid();
}

// The hover is brought up to date first, so the press acts on the handle now under the pointer. A
// double click adds a line point, a right click alone deletes one, and other presses start a
// stroke or drag.
CMouseEventResult CWaveformEditorView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    UpdateHover(where);
    CWaveformEditorDialogEditor* dialog = GetDialog();
    if (!dialog || !dialog->IsBound())
        return kMouseEventHandled;
    SelectParameter(kView);
    const bool line = IsLine();
    if (buttons.isDoubleClick())
    {
        if (line && m_hovered < 0)
        {
            // The height is scaled by the same range that UpdateCurve divides by when it places
            // the handles.
            const CLine* l = dialog->GetLine();
            const double range = std::max(1, std::max(std::abs(l->GetMinimum()), std::abs(l->GetMaximum())));
            beginEdit();
            dialog->InsertLinePoint(std::clamp(int(XToSample(where.x)), 0, kCycle),
                                    int(std::lround(std::clamp(YToValue(where.y), -1.0, 1.0) * range)));
            m_stale = true;
            invalid();
            endEdit();
        }
        return kMouseEventHandled;
    }
    const bool rightAlone = buttons.isRightButton() && !buttons.isLeftButton();
    if (!rightAlone)
    {
        // Forgetting the highlighted cell lets PaintCell write it now. Otherwise a press on the
        // cell already under the pointer would count as no change.
        m_cellColumn = m_cellRow = -1;
        // Read once per press, so the tie setting holds for the whole drag.
        m_tie = Position(kTie) > 0.0f;
        m_pressPoint = where;
        m_previous = where;
        m_mouseOver = true;
        m_pressed = true;
        if (!line)
        {
            beginEdit();
            m_editing = true;
            if (IsGridOn())
                PaintCell(where, true);
        }
        else if (m_hovered >= 0)
        {
            beginEdit();
            m_editing = true;
            const SHandle& h = m_handles[size_t(m_hovered)];
            if (h.kind == 2 && h.segment < dialog->GetLine()->GetPointCount())
                m_pressCurve = dialog->GetLine()->GetPoints()[size_t(h.segment)].shape;
        }
        invalid();
        return kMouseEventHandled;
    }
    if (line && m_hovered >= 0)
    {
        const SHandle h = m_handles[size_t(m_hovered)];
        const int segments = dialog->GetLine()->GetPointCount();
        int point = -1;
        // The end of one segment and the start of the next are the same point, so both lead to one
        // index. With three segments, the end of segment 0 and the start of segment 1 both give 1.
        // The first start and the last end leave -1, as the ends of the cycle cannot be deleted.
        if (h.kind == 1 && h.segment < segments - 1)
            point = h.segment + 1;
        else if (h.kind == 0 && h.segment > 0)
            point = h.segment;
        if (point > 0)
        {
            beginEdit();
            dialog->DeleteLinePoint(point);
            // The handle's index no longer fits the shortened line.
            m_hovered = -1;
            m_stale = true;
            invalid();
            endEdit();
        }
    }
    return kMouseEventHandled;
}

CMouseEventResult CWaveformEditorView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CWaveformEditorDialogEditor* dialog = GetDialog();
    if (dialog && dialog->IsBound())
    {
        const bool line = IsLine();
        // With the grid on, moving without a press still runs PaintCell, which then only moves the
        // highlight.
        if (!line && IsGridOn())
            PaintCell(where, m_pressed);
        else if (!line && m_pressed && buttons.isLeftButton())
            DrawSegment(m_previous, where);
        else if (line && m_pressed && m_hovered >= 0)
            DragHandle(where);
        else if (line && !m_pressed)
            UpdateHover(where);
    }
    // Updated on each move, so the next freehand piece starts where this one ended.
    m_previous = where;
    return kMouseEventHandled;
}

CMouseEventResult CWaveformEditorView::onMouseUp(CPoint&, const CButtonState&)
{
    // Rebuild comes before endEdit, while the gesture is still open.
    if (CWaveformEditorDialogEditor* dialog = GetDialog(); dialog && m_pressed)
        dialog->Rebuild();
    m_pressed = false;
    // A press on an empty part of a line opens no edit, so endEdit is called only when beginEdit
    // was.
    if (m_editing)
    {
        m_editing = false;
        endEdit();
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWaveformEditorView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_mouseOver = true;
    m_hovered = -1;
    m_hoveredPoint = -1;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWaveformEditorView::onMouseExited(CPoint&, const CButtonState&)
{
    m_mouseOver = false;
    m_hovered = -1;
    m_hoveredPoint = -1;
    // Clears the highlight, and lets the same cell register again when the pointer returns.
    m_cellColumn = m_cellRow = -1;
    invalid();
    return kMouseEventHandled;
}

// A folder goes to the library import and reports true whatever it contained. A file is chosen by
// its extension, regardless of case, and reports whether the waveform changed; other extensions
// give false.
bool CWaveformEditorView::DropPath(const char* path)
{
    CWaveformEditorDialogEditor* dialog = GetDialog();
    if (!dialog || !path || !path[0])
        return false;
    std::error_code error;
    // The overload with an error code reports a path that cannot be read as no folder instead of
    // throwing.
    if (std::filesystem::is_directory(path, error))
    {
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorWait);
        dialog->ImportWaveforms(path);
        return true;
    }
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty() && extension[0] == '.')
        extension.erase(0, 1);
    // The unsigned type matters, as tolower is undefined for negative characters such as non-ASCII
    // bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    bool changed = false;
    if (extension == "wav" || extension.find("aif") != std::string::npos)
        changed = dialog->ImportAudioFile(path);
    else if (extension == "vlwf")
        changed = dialog->ImportWaveformFile(path);
    if (changed)
    {
        m_stale = true;
        invalid();
    }
    return changed;
}

// Takes exactly one item, and only a file path. Several files at once are refused.
bool CWaveformEditorView::onDrop(IDataPackage* drag, const CPoint&)
{
    if (!drag || drag->getCount() != 1)
        return false;
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return false;
    // The copy is limited to the given size, so the data need not end with a zero.
    return DropPath(std::string(static_cast<const char*>(data), size).c_str());
}

// The order of the parameter list matters, because the view finds its parameters by position.
CView* BuildWaveformEditorView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* x : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(x)));
    SWaveformEditorLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    look.lineWidth = r.Float("lineWidth", 2.0f);
    look.pointLineWidth = float(r.Int("pointLineWidth", 2));
    look.pointRadius = float(r.Int("pointRectRadius", 4));
    auto colour = [&](const char* name, CColor& out) {
        // A colour that is missing or fully transparent leaves the look's default in place.
        if (const SSkinValue* v = r.Find(name); v && v->color.alpha > 0)
            out = v->color;
    };
    colour("lineColor", look.line);
    colour("lineColor2", look.line2);
    colour("gridColor", look.grid);
    colour("pointBackColor", look.pointBack);
    colour("pointFrameColor", look.pointFrame);
    auto* view = new (std::nothrow) CWaveformEditorView(r.rect, r.editor, p.data(), int(p.size()),
                                                        r.Pointer<CComplexMidiSynthPreset>("preset"),
                                                        r.Pointer<CChunkInstance>("node"), look, r.Text("tooltipTitle"),
                                                        r.Text("tooltipText"), r.Text("name"));
    return view ? FinishDisplay(view, r) : nullptr;
}
