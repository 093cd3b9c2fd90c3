// Graphs of one value per pixel column of a rectangle, for the module displays: bars and a line,
// a gradient-filled area, bars highlighted inside a range, and minimum/maximum bars.
#pragma once
#include "platform/vstgui/vstgui.h"

#include <cstdint>

// Common to all: the column count is the rectangle's width truncated (nothing is drawn below one
// column); values are read one per column, or, when interleaved is not 0, as the second float of a
// pair per column. min maps to the rectangle's bottom and max to its top. A null colour or one of
// alpha 0 skips its part. The functions set no clip: values outside [min, max] where they are not
// limited, and a baseline outside the range, reach as far as the caller's clip lets them.

// Bars from the baseline to each value, then a line through the values; values limited to [min, max].
void DrawGraph(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const float* values, int32_t interleaved,
               float min, float max, float baseline, const VSTGUI::CColor* barColor, const VSTGUI::CColor* lineColor,
               float lineWidth);
// The area between the baseline and the values filled with a vertical gradient from firstColor to
// secondColor (and back to firstColor when the baseline lies inside the range), then the line.
// The transparent colour as second colour means half of the first.
void DrawGradientGraph(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const float* values,
                       int32_t interleaved, float min, float max, float baseline, const VSTGUI::CColor* firstColor,
                       const VSTGUI::CColor* secondColor, const VSTGUI::CColor* lineColor, float lineWidth);
// The same drawing under the name the envelope displays time.
void DrawLoopedGraph(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const float* values,
                     int32_t interleaved, float min, float max, float baseline, const VSTGUI::CColor* firstColor,
                     const VSTGUI::CColor* secondColor, const VSTGUI::CColor* lineColor, float lineWidth);
// One-pixel bars from the baseline, in insideColor where the column's place in the domain lies
// within [rangeStart, rangeEnd], else in outsideColor. Values are not limited.
void DrawRangeGraph(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const float* values,
                    int32_t interleaved, float domainStart, float domainEnd, float rangeStart, float rangeEnd,
                    float min, float max, float baseline, const VSTGUI::CColor* insideColor,
                    const VSTGUI::CColor* outsideColor);
// pairs: two floats per column. Bars from the first to the second value, then lines through the
// second and through the first values. Values are not limited.
void DrawMinMaxGraph(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const float* pairs, float min,
                     float max, const VSTGUI::CColor* barColor, const VSTGUI::CColor* lineColor, float lineWidth);
