/*
 * Draws arrays of values as graphs, one value per pixel column of a rectangle. CColumns is the
 * shared base: it works out the column count, picks values from plain or interleaved data and
 * turns them into points. On top of it come bars, connected lines, a gradient-filled area, bars
 * coloured by range, and spans between value pairs. Where a graph has a line as well as a fill or
 * bars, the line is drawn last so that it stays on top.
 */
#include "gui/framework/GraphDrawing.h"

#include "dsp/Converters.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "gui/framework/DrawPrimitives.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

// A null colour and a fully transparent one both mean that the part is not drawn.
bool Visible(const CColor* c) { return c && c->alpha != 0; }

// Column geometry and value mapping shared by the graphs.
class CColumns
{
public:
    // Interleaved data is read from the second value of each pair: column 3 reads index 7, against
    // index 3 for plain data.
    CColumns(const CRect& rect, const float* values, int32_t interleaved, float min, float max)
        : m_rect(rect), m_values(values), m_stride(interleaved ? 2 : 1), m_offset(interleaved ? 1 : 0), m_min(min),
          m_max(max)
    {
        // A rectangle whose right lies left of its left has no columns (never a negative count).
        const int32_t n = TruncToInt(rect.right - rect.left);
        // The count comes from the width alone: 200.7 wide gives 200 columns. The caller must
        // supply that many values, or twice as many when interleaved. A null array gives no
        // columns, so no loop gets to read it.
        m_count = values && n > 0 ? n : 0;
    }
    int32_t Count() const { return m_count; }
    // Cut to whole pixels, so with a left edge of 10.5 column 3 lies at 13.
    float X(int32_t i) const { return static_cast<float>(TruncToInt(m_rect.left + static_cast<float>(i))); }
    float Value(int32_t i) const { return m_values[static_cast<size_t>(i) * m_stride + m_offset]; }
    float Clamped(int32_t i) const
    {
        const float v = Value(i);
        if (v > m_max)
            return m_max;
        if (v < m_min)
            return m_min;
        return v;
    }
    // The ends are crossed on purpose, as y grows downwards: min lands on the bottom edge and max
    // on the top. From -1 to 1 over a height of 100, the value 0 lies at 50 below the top.
    float Y(float v) const { return MapRange(v, m_min, m_max, m_rect.bottom, m_rect.top, false); }
    CPoint Point(int32_t i) const { return CPoint(X(i), Y(Clamped(i))); }

private:
    // A reference, not a copy, so the rectangle has to outlive this object.
    const CRect& m_rect;
    const float* m_values;
    size_t m_stride;
    size_t m_offset;
    float m_min, m_max;
    int32_t m_count;
};

// Joins neighbouring columns, so n columns give n - 1 segments and a single column draws nothing.
void DrawValueLine(CDrawContext* context, const CColumns& columns, const CColor* lineColor, float lineWidth)
{
    if (!Visible(lineColor))
        return;
    context->setFrameColor(*lineColor);
    context->setLineWidth(lineWidth);
    for (int32_t i = 1; i < columns.Count(); ++i)
        context->drawLine(columns.Point(i - 1), columns.Point(i));
}

void DrawGradientArea(CDrawContext* context, const CRect& rect, const float* values, int32_t interleaved, float min,
                      float max, float baseline, const CColor* firstColor, const CColor* secondColor,
                      const CColor* lineColor, float lineWidth)
{
    CColumns columns(rect, values, interleaved, min, max);
    const float yb = columns.Y(baseline);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (columns.Count() == 0)
        return;
    CColor first = firstColor ? *firstColor : CColor(0, 0, 0, 0);
    CColor second = secondColor ? *secondColor : kTransparentCColor;
    // A missing second colour, or one equal to kTransparentCColor, is replaced by a shade derived
    // from the first. Other colours with zero alpha are kept as given.
    if (second == kTransparentCColor)
        ShadeColor(&second, &first, 0.5f, 0.5f);
    // Without a fill colour the gradient and paths are not needed, but the line is still drawn.
    if (first.alpha == 0)
    {
        DrawValueLine(context, columns, lineColor, lineWidth);
        return;
    }
    CGradient::ColorStopMap stops;
    // With the baseline on an edge of the range, one ramp runs from first to second. Otherwise, as
    // with -1 to 1 around 0, the first colour sits at both edges and the second halfway, at 0.5
    // wherever the baseline lies.
    if (baseline == min || baseline == max)
        stops = {{0.0, first}, {1.0, second}};
    else
        stops = {{0.0, first}, {0.5, second}, {1.0, first}};
    // adopt takes over the reference that create returns without adding one, so the object is
    // freed when the pointer goes out of scope.
    auto gradient = SharedPointer<CGradient>::adopt(CGradient::create(stops));
    auto area = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
    SharedPointer<CGraphicsPath> line;
    if (Visible(lineColor))
        line = SharedPointer<CGraphicsPath>::adopt(context->createGraphicsPath());
    // The area starts and ends on the baseline so that it closes into a fillable shape. The
    // separate line path holds only the value points; stroking the area instead would outline its
    // sides and baseline too.
    area->beginSubpath(CPoint(rect.left, yb));
    for (int32_t i = 0; i < columns.Count(); ++i)
    {
        const CPoint p = columns.Point(i);
        area->addLine(p);
        if (line)
        {
            if (i == 0)
                line->beginSubpath(p);
            else
                line->addLine(p);
        }
    }
    area->addLine(CPoint(rect.right, yb));
    area->closeSubpath();
    // The gradient spans the whole rectangle from top to bottom, so a pixel's colour depends on
    // its height there and not on the curve.
    context->fillLinearGradient(area, *gradient, CPoint(rect.left, rect.top), CPoint(rect.left, rect.bottom), false,
                                nullptr);
    if (line)
    {
        context->setFrameColor(*lineColor);
        context->setLineWidth(lineWidth);
        context->drawGraphicsPath(line, CDrawContext::kPathStroked);
    }
}

} // namespace

void DrawGraph(CDrawContext* context, const CRect& rect, const float* values, int32_t interleaved, float min, float max,
               float baseline, const CColor* barColor, const CColor* lineColor, float lineWidth)
{
    CLogScope scope("draw graph");
    if (!context)
        return;
    CColumns columns(rect, values, interleaved, min, max);
    const float yb = columns.Y(baseline);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (Visible(barColor))
    {
        context->setFrameColor(*barColor);
        context->setLineWidth(1.0f);
        // Each bar is a line of width 1 from the baseline to the clamped value, up or down
        // depending on the side the value lies on.
        for (int32_t i = 0; i < columns.Count(); ++i)
            context->drawLine(CPoint(columns.X(i), yb), columns.Point(i));
    }
    DrawValueLine(context, columns, lineColor, lineWidth);
}

void DrawGradientGraph(CDrawContext* context, const CRect& rect, const float* values, int32_t interleaved, float min,
                       float max, float baseline, const CColor* firstColor, const CColor* secondColor,
                       const CColor* lineColor, float lineWidth)
{
    CLogScope scope("draw gradient graph");
    if (context)
        DrawGradientArea(context, rect, values, interleaved, min, max, baseline, firstColor, secondColor, lineColor,
                         lineWidth);
}

// Apart from its log label this does the same as DrawGradientGraph, so a change to
// DrawGradientArea shows in both.
void DrawLoopedGraph(CDrawContext* context, const CRect& rect, const float* values, int32_t interleaved, float min,
                     float max, float baseline, const CColor* firstColor, const CColor* secondColor,
                     const CColor* lineColor, float lineWidth)
{
    CLogScope scope("draw loopedgraph");
    if (context)
        DrawGradientArea(context, rect, values, interleaved, min, max, baseline, firstColor, secondColor, lineColor,
                         lineWidth);
}

void DrawRangeGraph(CDrawContext* context, const CRect& rect, const float* values, int32_t interleaved,
                    float domainStart, float domainEnd, float rangeStart, float rangeEnd, float min, float max,
                    float baseline, const CColor* insideColor, const CColor* outsideColor)
{
    if (!context)
        return;
    CColumns columns(rect, values, interleaved, min, max);
    const int32_t n = columns.Count();
    // The baseline is mapped onto whole pixels here, unlike in the other graphs.
    const float yb = static_cast<float>(
        MapRangeToInt(baseline, min, max, TruncToInt(rect.bottom), TruncToInt(rect.top), false, false));
    // Turns the range into column indexes. For a domain of 0 to 100 over 200 columns, a range of
    // 25 to 75 gives first 50 and last 150.
    const int32_t first = MapRangeToInt(rangeStart, domainStart, domainEnd, 0, n, true, false);
    const int32_t last = MapRangeToInt(rangeEnd, domainStart, domainEnd, 0, n, true, false);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    context->setLineWidth(1.0f);
    // Both ends are included, and from > to stands for an empty run, such as 0 to -1 when the
    // range starts at the first column. The values go in unclamped.
    auto bars = [&](const CColor* color, int32_t from, int32_t to) {
        if (!color || from > to)
            return;
        context->setFrameColor(*color);
        for (int32_t i = from; i <= to; ++i)
            context->drawLine(CPoint(columns.X(i), yb), CPoint(columns.X(i), columns.Y(columns.Value(i))));
    };
    // The three runs cover each column once for an ordered range: 0 to 49, 50 to 150 and 151 to
    // 199 in the example above. The min and max calls keep the indexes inside 0 to n - 1, also
    // when last equals n.
    bars(outsideColor, 0, std::min(first, n) - 1);
    bars(insideColor, std::max(first, 0), std::min(last, n - 1));
    bars(outsideColor, std::max(last + 1, 0), n - 1);
}

void DrawMinMaxGraph(CDrawContext* context, const CRect& rect, const float* pairs, float min, float max,
                     const CColor* barColor, const CColor* lineColor, float lineWidth)
{
    if (!context)
        return;
    // Columns over the pairs: index 0 reads the first value, interleaved reads the second.
    CColumns firsts(rect, pairs, 0, min, max);
    const int32_t n = firsts.Count();
    // Reads the pairs directly, so column 3 uses indexes 6 and 7; CColumns only supplies the count
    // and the mapping here. The array must hold two values per column.
    auto y = [&](int32_t i, int32_t which) { return firsts.Y(pairs[static_cast<size_t>(i) * 2 + which]); };
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (Visible(barColor))
    {
        context->setFrameColor(*barColor);
        context->setLineWidth(1.0f);
        // The bar joins the two values of a pair, so it looks the same whichever of them is
        // larger.
        for (int32_t i = 0; i < n; ++i)
            context->drawLine(CPoint(firsts.X(i), y(i, 0)), CPoint(firsts.X(i), y(i, 1)));
    }
    if (Visible(lineColor))
    {
        context->setFrameColor(*lineColor);
        context->setLineWidth(lineWidth);
        // The line through the second values is drawn first, so the one through the first values
        // lies on top where they meet.
        for (int which : {1, 0})
            for (int32_t i = 1; i < n; ++i)
                context->drawLine(CPoint(firsts.X(i - 1), y(i - 1, which)), CPoint(firsts.X(i), y(i, which)));
    }
}
