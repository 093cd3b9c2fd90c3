/*
 * Draws and edits a wavetable in three skin views: one for the cycle of a source keyframe, one for
 * the rows of the processor chain with their keyframes, and one for the recording a file source
 * reads. The views reach the wavetable through the dialog that listens to them. A mouse gesture
 * becomes either a call to the dialog's edit operations or a command handed to its history, and
 * the view then redraws from what the dialog answers. Layout is worked out again before drawing
 * and hit testing, because rectangles, handles and column buffers depend on the current size and
 * chain. The builders at the end turn a skin element record into a view with its look and
 * parameters.
 */
#include "gui/editors/WavetableViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include <tinyxml2.h>

#include "dsp/AudioBuffer.h"
#include "dsp/DisplayCurves.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Numeric.h"
#include "foundation/Random.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/editors/WavetableEditorDialog.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/EditorFrame.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/WavetableCommands.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/Parameter.h"
#include "waves/FileSourceProcessor.h"
#include "waves/Line.h"
#include "waves/LineSourceProcessor.h"
#include "waves/SingleCycleWaveform.h"
#include "waves/VelmoraWavetable.h"
#include "waves/WaveSourceProcessor.h"
#include "waves/WaveTableManager.h"
#include "waves/Waveform.h"
#include "waves/WaveformProcessor.h"

using namespace VSTGUI;

namespace
{
constexpr int32_t kCycle = 2048;
constexpr int32_t kLineX = 2048;
constexpr int32_t kHeight = 8191;

// Linear mapping from a0..a1 to b0..b1, without clamping. Either range may run backwards, which is
// how pixel rows become heights that grow upwards. An empty source range gives b0 instead of a
// division by zero. Example: Map(150, 100, 300, 0, 2048) is 50 * 2048 / 200 = 512.
float Map(float x, float a0, float a1, float b0, float b1)
{
    return a1 == a0 ? b0 : b0 + (x - a0) * (b1 - b0) / (a1 - a0);
}

// Half-open on the right and bottom, so touching cells never both claim a point. A rectangle under
// one pixel wide or high is never hit, which lets the layout code return an empty CRect for a
// button that isn't there.
bool Inside(const CRect& r, const CPoint& p)
{
    return r.getWidth() >= 1 && r.getHeight() >= 1 && p.x >= r.left && p.x < r.right && p.y >= r.top &&
           p.y < r.bottom;
}

// Scales the alpha the colour already has. The clamp comes before the cast, since converting a
// float outside 0..255 to uint8_t is undefined.
CColor WithAlpha(const CColor& c, float factor)
{
    CColor out = c;
    out.alpha = uint8_t(std::clamp(float(c.alpha) * factor, 0.0f, 255.0f));
    return out;
}

// Darkens or brightens the three colour channels and leaves alpha alone, the counterpart of
// WithAlpha.
CColor ScaledColour(const CColor& c, float factor)
{
    return CColor(uint8_t(std::clamp(c.red * factor, 0.0f, 255.0f)), uint8_t(std::clamp(c.green * factor, 0.0f, 255.0f)),
                  uint8_t(std::clamp(c.blue * factor, 0.0f, 255.0f)), c.alpha);
}

void Line(CDrawContext* context, float x1, float y1, float x2, float y2, const CColor& colour, float width)
{
    context->setFrameColor(colour);
    context->setLineWidth(width);
    context->drawLine(CPoint(x1, y1), CPoint(x2, y2));
}

int32_t Menu(CBaseControl* view, const CPoint& where, void (*fill)(CPopupMenu*, void*), void* context)
{
    return RunViewContextMenu(view, where, fill, context);
}
}  // namespace

// ---- Shared --------------------------------------------------------------------------------------

CWavetableViewBase::CWavetableViewBase(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                       CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       const SWavetableViewLook& look)
    : CBaseControl(rect, editor, nullptr, parameters, count, preset, node, nullptr, nullptr, nullptr, false, 0),
      m_look(look)
{
}

// The dialog is found through the control's listener. The cast gives null when the listener is
// missing or is another kind of editor, so callers test the result before they use it.
CWavetableEditorDialogEditor* CWavetableViewBase::Dialog() const
{
    return dynamic_cast<CWavetableEditorDialogEditor*>(getListener());
}

// Answers 0 while the view has no frame. Differences between two calls serve as press durations
// and as the double click test.
uint32_t CWavetableViewBase::Ticks() const
{
    const CFrame* frame = getFrame();
    return frame ? frame->getTicks() : 0;
}

float CWavetableViewBase::Scaled(float value) const
{
    return FrameScaleValue(getFrame(), value);
}

// The parameter is selected before the gesture opens, so that beginEdit applies to the one at this
// position and not to the one selected before.
void CWavetableViewBase::BeginEditAt(int position)
{
    SelectParameter(position);
    beginEdit();
}

// ---- The waveform area -----------------------------------------------------------------------

bool CWavetableWaveformEditorView::isTypeOf(IdStringPtr className) const
{
    // Compares by name and then asks CBaseControl directly, without a step through
    // CWavetableViewBase.
    return (className && std::strcmp(className, "CWavetableWaveformEditorView") == 0) ||
           CBaseControl::isTypeOf(className);
}

// The type of the chain's source, or -1 without a dialog or source. In this view 0 is edited as
// raw samples and 1 as a line of points; the casts to CLineSourceProcessor below rest on the
// answer 1.
int32_t CWavetableWaveformEditorView::SourceType() const
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CWaveformProcessor* source = dialog ? dialog->GetSourceProcessor() : nullptr;
    return source ? source->GetType() : -1;
}

// Editing needs the source itself, processor 0, to be the selected one, and a type this view has
// tools for. With an effect selected or another source type the curves are still drawn but the
// mouse changes nothing. A true answer also means that Dialog() is not null.
bool CWavetableWaveformEditorView::Editable() const
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    return dialog && dialog->GetCurrentProcessorIndex() == 0 && (SourceType() == 0 || SourceType() == 1);
}

// The number of inner grid lines on one axis, never negative; 0 turns the grid off. N lines make N
// + 1 cells, so callers divide by the value plus one: 7 lines split the cycle into 8 cells of 256
// samples.
int32_t CWavetableWaveformEditorView::Grid(int position) const
{
    CParameter* p = GetParameterAt(position);
    return p ? std::max(0, TruncToInt(p->GetScaledValue())) : 0;
}

// Only marks the curves as stale; draw recomputes them, so several value changes between two
// paints cost one computation.
void CWavetableWaveformEditorView::setValue(float value)
{
    CBaseControl::setValue(value);
    m_stale = true;
    invalid();
}

void CWavetableWaveformEditorView::Refresh()
{
    if (!isAttached())
        return;
    m_stale = true;
    invalid();
}

// Insets the plot by the corner radius at the sides and by the line width above and below. Also
// places the menu button and sizes the column buffers, so it has to run before anything reads
// m_plot or m_menuButton.
void CWavetableWaveformEditorView::LayOut()
{
    const CRect v = getViewSize();
    const float r = m_look.backStyle ? std::trunc(m_look.backStyle->GetTopLeftRadius()) : 0.0f;
    const float w = m_look.backStyle ? std::trunc(m_look.backStyle->GetLineWidth()) : 0.0f;
    m_plot = CRect(v.left + r, v.top + w, v.right - r, v.bottom - w);
    // A view narrower than its borders would give a negative width; the plot then collapses to
    // zero width, which the guards elsewhere test for.
    if (m_plot.getWidth() < 0)
        m_plot.right = m_plot.left;
    if (m_plot.getHeight() < 0)
        m_plot.bottom = m_plot.top;
    const float offset = float(m_look.settingsImageOffset);
    m_menuButton = m_look.settingsImage
                       ? CRect(v.left + offset, v.top + offset, v.left + offset + m_look.settingsImage->GetFrameWidth(),
                               v.top + offset + m_look.settingsImage->GetFrameHeight())
                       : CRect();
    const size_t columns = size_t(std::max(0, TruncToInt(float(m_plot.getWidth()))));
    // Each pixel column takes two floats. The buffers are replaced only when the pixel width
    // changes, and the stale flag makes UpdateCurves fill them before they are drawn.
    if (m_frameColumns.size() != 2 * columns)
    {
        m_frameColumns.assign(2 * columns, 0.0f);
        m_sourceColumns.assign(2 * columns, 0.0f);
        m_stale = true;
    }
}

// Fetches the source keyframe and the current frame from the dialog, rebuilds the grab handles of
// a line source, and reduces both cycles to one pair of values per pixel column. Needs LayOut
// first, as it reads m_plot and the buffer sizes.
void CWavetableWaveformEditorView::UpdateCurves()
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    const float* source = dialog ? dialog->GetSourceKeyframeSamples() : nullptr;
    const float* frame = dialog ? dialog->GetCurrentFrameSamples() : nullptr;
    // Remembered for draw and onMouseDown: without source samples neither the source curve nor the
    // menu button is offered.
    m_hasSource = source != nullptr;
    m_handles.clear();
    const int32_t columns = int32_t(m_frameColumns.size() / 2);
    if (source && SourceType() == 1 && columns > 0)
    {
        auto* line = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor())
                         ->GetKeyframeLine(std::max(0, dialog->GetCurrentKeyframe()));
        if (line)
        {
            const float half = m_look.pointRectRadius;
            // Turns a point in line coordinates, x in 0..2048 and y in -8191..8191, into a square
            // centred on its pixel. The kind stored with it decides which edit a drag makes: 0
            // start, 1 end, 2 curve, 3 and 4 the two control values.
            auto at = [&](int32_t point, int32_t kind, float x, float y) {
                const float px = Map(x, 0, kLineX, float(m_plot.left), float(m_plot.right));
                const float py = Map(y, -kHeight, kHeight, float(m_plot.bottom), float(m_plot.top));
                m_handles.push_back({point, kind, CRect(px - half, py - half, px + half, py + half)});
            };
            const auto& points = line->GetPoints();
            for (int32_t i = 0; i < int32_t(points.size()); ++i)
            {
                const SLinePoint& p = points[size_t(i)];
                // Position and width are fixed point with ten fraction bits. A position of 524288
                // is 512.0, a quarter of the way across the plot.
                const float x = float(p.position) / 1024.0f, span = float(p.width) / 1024.0f;
                at(i, 0, x, float(p.startValue));
                const int32_t mode = line->GetMode();
                // In mode 1 a point offers its start handle alone, so the end and middle handles
                // are skipped.
                if (mode == 1)
                    continue;
                at(i, 1, x + span, float(p.endValue));
                // The curve handle sits on the drawn curve: its height is the rendered sample
                // halfway through the segment, scaled from -1..1 to line units. The clamp keeps
                // the index inside the cycle.
                if (mode == 0)
                {
                    const int32_t s = std::clamp(TruncToInt(x + span * 0.5f), 0, kCycle - 1);
                    at(i, 2, x + span * 0.5f, source[s] * float(kHeight));
                }
                else if (mode == 3)
                    at(i, 3, x + span * 0.5f, float(p.control1));
                else if (mode == 4)
                {
                    // With two control values the handles stand at one third and two thirds of the
                    // segment. A segment from 300 to 600 has them at 400 and 500.
                    at(i, 3, x + span / 3.0f, float(p.control1));
                    at(i, 4, x + 2.0f * span / 3.0f, float(p.control2));
                }
            }
        }
    }
    if (columns > 0)
    {
        // A missing source is replaced by a silent cycle, so that the buffer never keeps the curve
        // of an earlier keyframe.
        std::vector<float> zeros;
        if (!source)
            zeros.assign(size_t(kCycle), 0.0f);
        ComputeWaveformDisplayPoints(source ? source : zeros.data(), kCycle, 1, 0, kCycle, m_sourceColumns.data(),
                                     columns);
        if (frame)
            ComputeWaveformDisplayPoints(frame, kCycle, 1, 0, kCycle, m_frameColumns.data(), columns);
        else
            std::fill(m_frameColumns.begin(), m_frameColumns.end(), 0.0f);
    }
    m_stale = false;
}

// LayOut comes first because it may mark the curves stale after a resize; only then is the stale
// flag tested. Later drawing lies on top: background, current frame, source curve, grid, handles
// or cell, and last the menu image.
void CWavetableWaveformEditorView::draw(CDrawContext* context)
{
    CLogScope scope("waveform editor draw");
    LayOut();
    if (m_stale)
        UpdateCurves();
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    const CRect v = getViewSize();
    if (m_look.backStyle)
        DrawSkinStyle(context, m_look.backStyle, v, nullptr);
    if (!m_frameColumns.empty())
    {
        // The current rendered frame goes beneath the source curve, so the curve being edited
        // stays visible where the two overlap.
        DrawGraph(context, m_plot, m_frameColumns.data(), 1, -1.0f, 1.0f, 0.0f, &m_look.waveIndex, nullptr, 0.0f);
        if (m_hasSource)
            DrawGraph(context, m_plot, m_sourceColumns.data(), 1, -1.0f, 1.0f, 0.0f, &m_look.line, &m_look.line2,
                      m_look.lineWidth);
    }
    const int32_t xq = Grid(kXq), yq = Grid(kYq);
    // Runs from 0 to xq + 1 inclusive, so the plot's two edges are drawn along with the inner
    // lines. With xq = 3 that is five lines, at 0, 1/4, 1/2, 3/4 and 1 of the width.
    if (xq > 0)
        for (int32_t i = 0; i <= xq + 1; ++i)
        {
            const float x = float(m_plot.left) + float(m_plot.getWidth()) * float(i) / float(xq + 1);
            Line(context, x, float(m_plot.top), x, float(m_plot.bottom), m_look.grid, m_look.lineWidth);
        }
    if (yq > 0)
        for (int32_t i = 0; i <= yq + 1; ++i)
        {
            const float y = float(m_plot.top) + float(m_plot.getHeight()) * float(i) / float(yq + 1);
            Line(context, float(m_plot.left), y, float(m_plot.right), y, m_look.grid, m_look.lineWidth);
        }
    CParameter* wt = GetParameterAt(kWt);
    // A value of 1 shows the line handles; with other values the grid cell under the pointer is
    // highlighted instead.
    if (wt && TruncToInt(wt->GetScaledValue()) == 1)
    {
        for (int32_t i = 0; i < int32_t(m_handles.size()); ++i)
        {
            const SHandle& h = m_handles[size_t(i)];
            const bool hovered = i == m_hoveredHandle;
            CRect r = h.square;
            float alpha = m_hover ? 0.5f : 0.25f, width = m_look.pointLineWidth;
            // The hovered handle doubles in size, since half its width is added on each side: 8
            // pixels become 16. It also gets more opaque and thicker, and more so while pressed.
            // The stored square stays as it was, so the hit area doesn't grow.
            if (hovered)
            {
                r.inset(-r.getWidth() / 2, -r.getHeight() / 2);
                alpha = m_pressed ? 1.0f : 0.75f;
                width += m_pressed ? 2.0f : 1.0f;
            }
            context->setFillColor(WithAlpha(m_look.pointBack, alpha));
            context->setFrameColor(WithAlpha(m_look.pointFrame, alpha));
            context->setLineWidth(width);
            // Start and end points are squares, curve and control handles are ellipses.
            if (h.kind <= 1)
                context->drawRect(r, kDrawFilledAndStroked);
            else
                context->drawEllipse(r, kDrawFilledAndStroked);
        }
    }
    else if (m_cellColumn >= 0 && m_cellRow >= 0 && xq > 0 && yq > 0)
    {
        // Rows count upwards from the bottom of the plot, as in PaintCell, so row 0 touches
        // m_plot.bottom.
        const float cw = float(m_plot.getWidth()) / float(xq + 1), ch = float(m_plot.getHeight()) / float(yq + 1);
        const CRect cell(float(m_plot.left) + cw * float(m_cellColumn), float(m_plot.bottom) - ch * float(m_cellRow + 1),
                         float(m_plot.left) + cw * float(m_cellColumn + 1), float(m_plot.bottom) - ch * float(m_cellRow));
        context->setFillColor(WithAlpha(m_look.grid, 0.5f));
        context->drawRect(cell, kDrawFilled);
    }
    if (m_hasSource && m_look.settingsImage)
        m_look.settingsImage->Draw(context, CPoint(m_menuButton.left, m_menuButton.top), 0, 1.0f);
    setDirty(false);
}

// Brings layout and handles up to date before it tests the pointer. The first match in list order
// wins. Where one segment ends at the start of the next, that is the end handle of the earlier
// segment, as it was pushed first.
void CWavetableWaveformEditorView::UpdateHover(const CPoint& where)
{
    LayOut();
    if (m_stale)
        UpdateCurves();
    int32_t hovered = -1;
    if (SourceType() == 1)
        for (int32_t i = 0; i < int32_t(m_handles.size()); ++i)
            if (m_handles[size_t(i)].square.pointInside(where))
            {
                hovered = i;
                break;
            }
    // Repaints only when the hovered handle changes, so plain pointer movement doesn't redraw the
    // view.
    if (hovered != m_hoveredHandle)
    {
        m_hoveredHandle = hovered;
        invalid();
    }
}

// Decides what a press does, in this order: double click inserts a line point, right button
// deletes one, the menu button opens the menu, and anything else starts painting or a handle drag.
// Painting and drags leave the edit open for onMouseUp to close.
CMouseEventResult CWavetableWaveformEditorView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // While a button is already down the hover stays as it is, so pressing a second one cannot
    // swap the handle being dragged.
    if (!m_pressed)
        UpdateHover(where);
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!Editable())
        return kMouseEventHandled;
    SelectParameter(kWv);
    const bool line = SourceType() == 1;
    // Only a double click away from the handles inserts, so a double click on an existing point
    // does not stack another on it.
    if (buttons.isDoubleClick() && line && m_hoveredHandle < 0)
    {
        const int32_t x = std::clamp(TruncToInt(Map(float(where.x), float(m_plot.left), float(m_plot.right), 0, kLineX)),
                                     0, kLineX);
        const int32_t y = std::clamp(
            TruncToInt(Map(float(where.y), float(m_plot.bottom), float(m_plot.top), -kHeight, kHeight)), -kHeight,
            kHeight);
        beginEdit();
        m_editOpen = true;
        // The keyframe -1 stands for the selected one, and the shift puts x into the line's fixed
        // point. The gesture stays open until the button is released.
        dialog->InsertLinePoint(-1, x << 10, y);
        m_stale = true;
        Refresh();
        return kMouseEventHandled;
    }
    if (buttons.isRightButton() && line)
    {
        if (m_hoveredHandle >= 0)
        {
            const SHandle h = m_handles[size_t(m_hoveredHandle)];
            // Handles are pushed in point order, so the last handle carries the highest point
            // index and yields the point count.
            const int32_t count = int32_t(m_handles.empty() ? 0 : m_handles.back().point + 1);
            int32_t remove = -1;
            // The end of a segment and the start of the next are one joint, so both remove the
            // later point. With 4 points, the end handle of point 1 and the start handle of point
            // 2 both remove point 2. The start of point 0 and the end of point 3 remove nothing,
            // which keeps the two ends of the line.
            if (h.kind == 1 && h.point < count - 1)
                remove = h.point + 1;
            else if (h.kind == 0 && h.point > 0)
                remove = h.point;
            if (remove > 0)
            {
                beginEdit();
                dialog->DeleteLinePoint(-1, remove);
                endEdit();
                dialog->Rebuild();
                m_hoveredHandle = -1;
                m_stale = true;
                Refresh();
            }
        }
        return kMouseEventHandled;
    }
    if (m_hasSource && Inside(m_menuButton, where))
    {
        // Cleared before the menu opens, so that pointer movement afterwards isn't taken for a
        // drag.
        m_pressed = false;
        ShowMenu();
        return kMouseEventHandled;
    }
    // Forgets the cell that hovering had already marked. PaintCell returns at once for an
    // unchanged cell, so without this the cell under the press would not be painted.
    m_cellColumn = m_cellRow = -1;
    m_press = m_last = where;
    m_hover = true;
    m_pressed = true;
    if (!line)
    {
        beginEdit();
        m_editOpen = true;
        // With both grid axes on, the press fills a whole cell; otherwise it sets the sample under
        // the pointer. The cell may come out of range for a press outside the plot, and PaintCell
        // then writes nothing.
        const int32_t xq = Grid(kXq), yq = Grid(kYq);
        if (xq >= 1 && yq >= 1 && m_plot.getWidth() >= 1 && m_plot.getHeight() >= 1)
            PaintCell(TruncToInt(Map(float(where.x), float(m_plot.left), float(m_plot.right), 0, float(xq + 1))),
                      TruncToInt(Map(float(where.y), float(m_plot.bottom), float(m_plot.top), 0, float(yq + 1))));
        else
            DrawSegment(where, where);
    }
    else
    {
        CParameter* ti = dialog->GetDialogParameter(6);
        // The link choice is taken once at the press and holds for the whole drag, even if the key
        // is released on the way.
        m_link = (ti && ti->GetScaledValue() > 0.0f) || (buttons.getModifierState() & kControl) != 0;
        if (m_hoveredHandle >= 0)
        {
            beginEdit();
            m_editOpen = true;
            const SHandle& h = m_handles[size_t(m_hoveredHandle)];
            auto* source = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor());
            const CLine* l = source->GetKeyframeLine(std::max(0, dialog->GetCurrentKeyframe()));
            // Curve drags are relative: the shape at the press is kept here, and each move adds
            // the distance from the press point to it. This way rounding doesn't build up from
            // move to move.
            if (h.kind == 2 && l && h.point < l->GetPointCount())
                m_grabbedCurve = l->GetPoints()[size_t(h.point)].shape;
        }
    }
    invalid();
    return kMouseEventHandled;
}

// With a wave source it paints cells or freehand segments, with a line source it drags the grabbed
// handle. Without a pressed button it only updates the highlight.
CMouseEventResult CWavetableWaveformEditorView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!Editable() || !dialog)
        return kMouseEventHandled;
    const int32_t xq = Grid(kXq), yq = Grid(kYq);
    if (SourceType() == 0)
    {
        // PaintCell runs here without a pressed button as well: it moves the highlight then and
        // writes samples only while m_pressed is set.
        if (xq >= 1 && yq >= 1 && m_plot.getWidth() >= 1 && m_plot.getHeight() >= 1)
        {
            const int32_t c = TruncToInt(Map(float(where.x), float(m_plot.left), float(m_plot.right), 0, float(xq + 1)));
            const int32_t r = TruncToInt(Map(float(where.y), float(m_plot.bottom), float(m_plot.top), 0, float(yq + 1)));
            if (Inside(m_plot, where))
                PaintCell(std::clamp(c, 0, xq), std::clamp(r, 0, yq));
        }
        else if (m_pressed && buttons.isLeftButton())
        {
            // Joins the last pointer position to this one, so a fast stroke that skips pixels
            // leaves no gaps in the cycle.
            if (m_last.x <= where.x)
                DrawSegment(m_last, where);
            else
                DrawSegment(where, m_last);
        }
    }
    else if (SourceType() == 1)
    {
        if (m_pressed && m_hoveredHandle >= 0 && m_plot.getWidth() >= 1 && m_plot.getHeight() >= 1)
        {
            const SHandle h = m_handles[size_t(m_hoveredHandle)];
            // Pulls a position to a grid line when it lies within a quarter cell of it and leaves
            // the middle half of the cell free. With 4 steps, 0.3 is 1.2 cells and snaps to 0.25,
            // while 0.35 is 1.4 cells and stays. A grid that is off passes 1 step and never snaps.
            auto snap = [](float u, int32_t steps) {
                if (steps <= 1)
                    return u;
                const float t = u * float(steps), f = std::floor(t);
                if (t - f <= 0.25f)
                    return f / float(steps);
                if (t - f >= 0.75f)
                    return (f + 1.0f) / float(steps);
                return u;
            };
            const float u = snap(Map(float(where.x), float(m_plot.left), float(m_plot.right), 0, 1), xq + 1);
            const float v = snap(Map(float(where.y), float(m_plot.bottom), float(m_plot.top), 0, 1), yq + 1);
            // Clamped in whole units before the shift, so the fixed point result lies in
            // 0..2097152.
            const int32_t x = std::clamp(TruncToInt(u * float(kLineX)), 0, kLineX) << 10;
            const int32_t y = std::clamp(TruncToInt(Map(v, 0, 1, -kHeight, kHeight)), -kHeight, kHeight);
            // The height for the control handles, taken from the pointer without snapping; only
            // start and end points follow the grid.
            const int32_t height = std::clamp(
                TruncToInt(Map(float(where.y), float(m_plot.bottom), float(m_plot.top), -kHeight, kHeight)), -kHeight,
                kHeight);
            auto* source = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor());
            const CLine* l = source->GetKeyframeLine(std::max(0, dialog->GetCurrentKeyframe()));
            switch (h.kind)
            {
            case 0: dialog->MoveLinePointStart(-1, h.point, x, y, m_link); break;
            case 1: dialog->MoveLinePointEnd(-1, h.point, x, y, m_link); break;
            case 2:
                if (l && h.point < l->GetPointCount())
                {
                    const SLinePoint& p = l->GetPoints()[size_t(h.point)];
                    // Pixels moved since the press, scaled by the segment's rise over the plot
                    // height. With a rise of 4000 and a plot of 200 pixels, 10 pixels down adds
                    // 200. A falling segment reverses the sign, and a level one doesn't change.
                    const float delta = float(TruncToInt(float(where.y - m_press.y))) *
                                        float(p.endValue - p.startValue) / float(m_plot.getHeight());
                    dialog->SetLineCurve(-1, h.point, TruncToInt(float(m_grabbedCurve) + delta));
                }
                break;
            case 3: dialog->SetLineHandle1(-1, h.point, height); break;
            case 4: dialog->SetLineHandle2(-1, h.point, height); break;
            default: break;
            }
            m_stale = true;
            Refresh();
        }
        else if (!m_pressed)
            UpdateHover(where);
    }
    // Kept up to date on each move in an editable source, as it is the start of the next freehand
    // segment.
    m_last = where;
    return kMouseEventHandled;
}

// Renders the table once at the end of the gesture with Rebuild, which the move handler doesn't
// call. The edit is closed after that, and only when a press had opened one.
CMouseEventResult CWavetableWaveformEditorView::onMouseUp(CPoint&, const CButtonState&)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!Editable() || !dialog)
    {
        m_pressed = false;
        return kMouseEventHandled;
    }
    dialog->Rebuild();
    m_stale = true;
    m_pressed = false;
    if (m_editOpen)
    {
        m_editOpen = false;
        endEdit();
    }
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWavetableWaveformEditorView::onMouseEntered(CPoint&, const CButtonState&)
{
    m_hover = true;
    m_hoveredHandle = -1;
    invalid();
    return kMouseEventHandled;
}

// Drops the hover and the cell highlight, so no cell stays lit after the pointer has gone.
CMouseEventResult CWavetableWaveformEditorView::onMouseExited(CPoint&, const CButtonState&)
{
    m_hover = false;
    m_hoveredHandle = -1;
    m_cellColumn = m_cellRow = -1;
    invalid();
    return kMouseEventHandled;
}

// Writes a straight ramp of samples between two pointer positions into the selected keyframe. The
// points may come in either order. A segment wholly beside the plot is ignored, and one that
// crosses an edge is limited to it.
void CWavetableWaveformEditorView::DrawSegment(CPoint p, CPoint q)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!dialog || m_plot.getWidth() < 1 || m_plot.getHeight() < 1)
        return;
    if (p.x > q.x)
        std::swap(p, q);
    if (p.x >= m_plot.right || q.x < m_plot.left)
        return;
    // Heights are limited to the plot first, so a stroke above or below it draws at full level:
    // the top edge is 1, the bottom edge -1.
    auto height = [&](float y) {
        return Map(std::clamp(y, float(m_plot.top), float(m_plot.bottom)), float(m_plot.bottom), float(m_plot.top),
                   -1.0f, 1.0f);
    };
    const float ha = height(float(p.y)), hb = height(float(q.y));
    // The sample range under the segment. On a plot 512 pixels wide each pixel covers 4 samples,
    // so a stroke from pixel 10 to pixel 20 sets samples 40 to 80, which is 41 values.
    const int32_t m = TruncToInt(Map(float(std::max(p.x, m_plot.left)), float(m_plot.left), float(m_plot.right), 0, kCycle));
    int32_t n = TruncToInt(Map(float(std::min(q.x, m_plot.right)), float(m_plot.left), float(m_plot.right), 0, kCycle));
    if (m < 0 || m > kCycle - 1)
        return;
    std::vector<float> values;
    if (m < n)
    {
        // The slope is taken over the uncut length. Were n limited before this, a stroke that
        // reaches the right edge would come out slightly steeper.
        const float step = (hb - ha) / float(n - m);
        // Cut first: nothing lands past the last sample.
        n = std::min(n, kCycle - 1);
        for (int32_t k = 0; k <= n - m; ++k)
            values.push_back(ha + step * float(k));
    }
    else
    {
        // Both ends fall on one sample, as at a plain press, so that sample takes the height of
        // the right-hand point.
        n = m;
        values.push_back(hb);
    }
    dialog->SetKeyframeWave(-1, values.data(), m, int32_t(values.size()));
    m_stale = true;
    invalid();
}

// Marks the cell under the pointer and, while pressed, fills its samples with the brush shape
// scaled to the cell's height. The cell is stored before the range checks, because draw shows the
// highlight even when nothing is painted.
void CWavetableWaveformEditorView::PaintCell(int32_t c, int32_t r)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (c == m_cellColumn && r == m_cellRow)
        return;
    invalid();
    m_cellColumn = c;
    m_cellRow = r;
    const int32_t xq = Grid(kXq), yq = Grid(kYq);
    if (xq < 1 || yq < 1 || !m_pressed || !dialog || c < 0 || r < 0 || c > xq || r > yq)
        return;
    // Both bounds use the same division, so neighbouring cells meet without gap or overlap. With
    // xq = 2, cell 1 covers samples 682 to 1364 and cell 2 starts at 1365. A grid finer than the
    // cycle can give an empty cell, which is skipped.
    const int32_t s0 = c * kCycle / (xq + 1), s1 = (c + 1) * kCycle / (xq + 1);
    if (s1 <= s0)
        return;
    // The amplitudes at the bottom and top of the row. With yq = 3 there are four rows of height
    // 0.5, and row 2 reaches from 0 to 0.5.
    const float a = Map(float(r), 0, float(yq + 1), -1.0f, 1.0f), b = Map(float(r + 1), 0, float(yq + 1), -1.0f, 1.0f);
    CWaveTableManager* library = GetWaveTableManager();
    CParameter* wb = GetParameterAt(kWb);
    SCurveShape* brush = library ? library->GetCurveShape(wb ? std::max(0, TruncToInt(wb->GetScaledValue())) : 0) : nullptr;
    std::vector<float> samples(size_t(s1 - s0));
    float position = 0.0f;
    // Stretches the full brush cycle over the cell by reading it at even steps: a cell of 512
    // samples takes every fourth brush value. Without a brush the factor is 1 and the cell is
    // filled at its top amplitude.
    const float step = float(kCycle) / float(s1 - s0);
    for (int32_t k = 0; k < s1 - s0; ++k, position += step)
    {
        const float t = brush ? brush->values[std::clamp(TruncToInt(position), 0, kCycle - 1)] : 1.0f;
        samples[size_t(k)] = t * (b - a) + a;
    }
    dialog->SetKeyframeWave(-1, samples.data(), s0, s1 - s0);
    m_stale = true;
}

namespace
{
struct SWaveMenuContext
{
    int32_t sourceType;
};

// Fills the menu whose ids ShowMenu reads: 3 creates a random shape, 10 loads a random library
// waveform, and 11 + i loads waveform i. A source other than type 0 gets only the first entry.
void FillWaveMenu(CPopupMenu* menu, void* context)
{
    const int32_t type = static_cast<SWaveMenuContext*>(context)->sourceType;
    menu->AddEntry("Create Random", 3);
    if (type != 0)
        return;
    menu->AddEntry("Load Random", 10);
    menu->AddSeparator();
    CWaveTableManager* library = GetWaveTableManager();
    if (!library)
        return;
    // Submenus already made, keyed by their full folder path, so waveforms of one folder share a
    // submenu wherever they stand in the library list.
    std::vector<std::pair<std::string, CDropdown*>> made;
    for (int32_t i = 0; i < library->GetSingleCycleWaveformCount(); ++i)
    {
        CSingleCycleWaveform* w = library->GetSingleCycleWaveform(i);
        if (!w)
            continue;
        CDropdown* parent = menu;
        std::string path;
        char text[256] = {};
        // strtok writes into the string it splits, so it works on a copy of the folder name, cut
        // at 255 characters.
        std::snprintf(text, sizeof(text), "%s", w->GetFolder());
        for (char* part = std::strtok(text, "\\"); part; part = std::strtok(nullptr, "\\"))
        {
            // The key holds the whole path and not just the last part, so two folders with the
            // same name under different parents stay apart.
            path += std::string("\\") + part;
            auto it = std::find_if(made.begin(), made.end(), [&](const auto& e) { return e.first == path; });
            if (it != made.end())
                parent = it->second;
            else if (CDropdown* sub = parent->AddSubMenu(part, 0))
            {
                made.emplace_back(path, sub);
                parent = sub;
            }
        }
        parent->AddEntry(w->GetName(), 11 + i);
    }
}
}  // namespace

// Builds a random waveform from the dialog's current settings and writes it into the selected
// keyframe as one edit. A wave source receives the rendered cycle, a line source the generated
// points.
void CWavetableWaveformEditorView::CreateRandom()
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!dialog)
        return;
    auto value = [&](int32_t index) {
        CParameter* p = dialog->GetDialogParameter(index);
        return p ? p->GetScaledValue() : 0.0f;
    };
    // Values from the dialog are forced into range before use: the kind to 0..4 and the two grid
    // counts to at least 0. A parameter that isn't there counts as 0.
    const int32_t wi = std::clamp(TruncToInt(value(5)), 0, 4), xq = std::max(TruncToInt(value(17)), 0),
                  yq = std::max(TruncToInt(value(18)), 0);
    const bool tie = value(6) > 0.0f;
    SelectParameter(kWv);
    if (SourceType() == 0)
    {
        CWaveform random(2, 16, 64, 8128, tie, wi, xq, yq, nullptr);
        random.Render();
        // The samples belong to the local waveform object, so they are written to the keyframe
        // while it is still in scope.
        if (const float* samples = random.GetCycle(0))
        {
            beginEdit();
            dialog->SetKeyframeWave(-1, samples, 0, kCycle);
            dialog->Rebuild();
            endEdit();
        }
    }
    else if (SourceType() == 1)
    {
        auto* source = static_cast<CLineSourceProcessor*>(dialog->GetSourceProcessor());
        const CLine* first = source->GetKeyframeLine(0);
        const CLine* current = source->GetKeyframeLine(std::max(0, dialog->GetCurrentKeyframe()));
        // Every keyframe line keeps one point count.
        const int32_t points = std::max(first ? first->GetPointCount() : 2, 1);
        // The point count comes from keyframe 0, or 2 without a line, and is at least 1. The mode
        // is that of the current line, so a random shape keeps the kind of segment in use; the
        // dialog's choice counts only when there is no line.
        CWaveform random(points, points, 64, 8128, tie, current ? current->GetMode() : wi, xq, yq, nullptr);
        if (const CLine* line = random.GetLine())
        {
            std::vector<SLinePoint> segments = line->GetPoints();
            // Forces the list to the required count whatever the generator returned: extra
            // segments are cut, missing ones repeat the last.
            segments.resize(size_t(points), segments.empty() ? SLinePoint() : segments.back());
            beginEdit();
            dialog->SetKeyframeLine(-1, segments);
            dialog->Rebuild();
            endEdit();
        }
    }
    m_stale = true;
    invalid();
}

// Copies the first frame of a library waveform into the selected keyframe as one edit. An index
// out of range does nothing.
void CWavetableWaveformEditorView::LoadLibraryWaveform(int32_t index)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CWaveTableManager* library = GetWaveTableManager();
    if (!dialog || !library || index < 0 || index >= library->GetSingleCycleWaveformCount())
        return;
    CSingleCycleWaveform* waveform = library->GetSingleCycleWaveform(index);
    if (!waveform)
        return;
    // The reference keeps the waveform alive while its samples are being read; it is given back on
    // the way out, whether or not there were samples.
    waveform->AddReference();
    const float* samples = waveform->GetFrameCount() > 0 && waveform->GetFrame(0) && waveform->GetFrame(0)->GetAudioBuffer() ? waveform->GetFrame(0)->GetAudioBuffer()->GetSamples() : nullptr;
    if (samples)
    {
        SelectParameter(kWv);
        beginEdit();
        dialog->SetKeyframeWave(-1, samples, 0, kCycle);
        dialog->Rebuild();
        endEdit();
    }
    waveform->Release();
}

// The menu opens at the lower left of its button and returns the chosen id, which is carried out
// here. An id that isn't listed changes nothing.
void CWavetableWaveformEditorView::ShowMenu()
{
    const int32_t type = SourceType();
    SWaveMenuContext context {type};
    const int32_t choice = Menu(this, CPoint(m_menuButton.left, m_menuButton.bottom), FillWaveMenu, &context);
    CWaveTableManager* library = GetWaveTableManager();
    const int32_t count = library ? library->GetSingleCycleWaveformCount() : 0;
    // The remainder is taken before abs, so the result lies in 0..count - 1 even if the random
    // number is negative. The count is tested first, as a remainder by 0 is undefined.
    if (choice == 3)
        CreateRandom();
    else if (choice == 10 && count > 0)
        LoadLibraryWaveform(std::abs(VelmoraRand() % count));
    else if (choice >= 11)
        LoadLibraryWaveform(choice - 11);
    m_stale = true;
    m_pressed = false;
    invalid();
}

// Takes exactly one file path. A folder goes to the importer and a file to an undoable command.
// The drop counts as handled even when the file could not be used.
bool CWavetableWaveformEditorView::onDrop(IDataPackage* drag, const CPoint&)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!dialog || !drag || drag->getCount() != 1)
        return false;
    const void* data = nullptr;
    IDataPackage::Type type = IDataPackage::kError;
    const uint32_t size = drag->getData(0, data, type);
    if (type != IDataPackage::kFilePath || !data || size == 0)
        return false;
    // The length is bounded by the package size, so data without a terminating zero is not read
    // past its end.
    const std::string path(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    if (FolderExists(path.c_str()))
    {
        if (CFrame* frame = getFrame())
            frame->setCursor(kCursorWait);
        dialog->ImportWavetables(path.c_str());
        return true;
    }
    auto* command = new CDropFileOnWavetableCommand(dialog->GetCommandEditor());
    // DropFile does the first run itself. On success the command goes to the history; on failure
    // it was never recorded and is deleted here.
    if (command->DropFile(path.c_str()))
        dialog->RecordCommand(command);
    else
        delete command;
    m_stale = true;
    invalid();
    return true;
}

// ---- The processor rows ---------------------------------------------------------------------------

bool CWavetableKeyframeView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWavetableKeyframeView") == 0) || CBaseControl::isTypeOf(className);
}

// At least 1 even without a table, so the position arithmetic below never works with a negative
// last frame.
int32_t CWavetableKeyframeView::FrameCount() const
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    return table ? std::max(table->GetFrameCount(), 1) : 1;
}

// Frame 0 lies on the left edge of the timeline and the last frame on the right. The lower limit
// of 1 keeps the range from being empty when there is a single frame.
float CWavetableKeyframeView::FrameX(float frame) const
{
    return Map(frame, 0.0f, float(std::max(FrameCount() - 1, 1)), float(m_timeline.left), float(m_timeline.right));
}

// The inverse of FrameX, rounded to about the nearest frame. With 5 frames over 400 pixels, 160
// gives 1.6 + 0.49, so frame 2, while 140 gives 1.4 + 0.49, so frame 1. Points beside the timeline
// give the first or last frame.
int32_t CWavetableKeyframeView::FrameAt(float x) const
{
    const int32_t last = FrameCount() - 1;
    if (m_timeline.getWidth() < 1)
        return 0;
    return std::clamp(TruncToInt(Map(x, float(m_timeline.left), float(m_timeline.right), 0.0f, float(last)) + 0.49f), 0,
                      last);
}

// Spans from the names to the end of the timeline. The index is not limited to the chain: draw
// passes the processor count to get the row of the add button. With a height of 20 and a spacing
// of 2, row 3 starts 66 pixels below m_rowsTop.
CRect CWavetableKeyframeView::RowRect(int32_t processor) const
{
    const float top = m_rowsTop + float(processor) * float(m_look.itemHeight + m_look.itemSpacing);
    return CRect(m_names.left, top, m_timeline.right, top + float(m_look.itemHeight));
}

// Processor 0 is the source and cannot be bypassed, so it gets an empty rectangle that Inside
// never hits. With both bypass styles set the button is a square of buttonHeight; otherwise it
// takes the size of the image, if there is one.
CRect CWavetableKeyframeView::BypassRect(int32_t processor) const
{
    if (processor < 1)
        return CRect();
    const CRect row = RowRect(processor);
    const float radius = m_look.backStyle ? m_look.backStyle->GetTopLeftRadius() : 1.0f;
    const float x = std::trunc(float(m_names.left) + 1.0f + radius);
    const bool styles = m_look.bypassOnStyle && m_look.bypassOffStyle;
    const float w = m_look.bypassImage && !styles ? float(m_look.bypassImage->GetFrameWidth()) : float(m_look.buttonHeight);
    const float h = m_look.bypassImage && !styles ? float(m_look.bypassImage->GetFrameHeight()) : float(m_look.buttonHeight);
    const float y = float(row.top) + (float(row.getHeight()) - h) / 2.0f;
    return CRect(x, y, x + w, y + h);
}

// Right-aligned in the name cell and centred in the row. Empty without a settings image, in which
// case HitTest decides whether the whole cell opens the menu.
CRect CWavetableKeyframeView::MenuRect(int32_t processor) const
{
    const CRect row = RowRect(processor);
    if (!m_look.settingsImage)
        return CRect();
    const float w = float(m_look.settingsImage->GetFrameWidth()), h = float(m_look.settingsImage->GetFrameHeight());
    const float right = float(m_names.right) - float(m_look.itemSpacing);
    const float y = float(row.top) + (float(row.getHeight()) - h) / 2.0f;
    return CRect(right - w, y, right, y + h);
}

// Splits the view into header, name column and timeline, and rebuilds the list of keyframe markers
// in order of processor and then keyframe. An index into m_markers therefore holds only until the
// chain or its keyframes change.
void CWavetableKeyframeView::LayOut()
{
    const CRect v = getViewSize();
    const float w = m_look.backStyle ? m_look.backStyle->GetLineWidth() : 1.0f;
    const float s = float(m_look.itemSpacing);
    const float left = float(v.left) + s + w, top = float(v.top) + s + w, right = float(v.right) - s - w;
    m_header = CRect(left, top, right, top + float(m_look.headerHeight));
    m_rowsTop = top + float(m_look.headerHeight) + s;
    const float bottom = std::max(m_rowsTop, float(v.bottom) - s);
    m_names = CRect(left, m_rowsTop, left + float(m_look.listboxWidth), bottom);
    const float half = float(m_look.itemHeight / 2);
    // The timeline is pulled in by half an item on both sides, so the markers at positions 0 and
    // 1, which are centred on its edges, still lie inside the view.
    m_timeline = CRect(left + float(m_look.listboxWidth) + s + half, m_rowsTop, right - half, bottom);
    if (m_timeline.getWidth() < 0)
        m_timeline.right = m_timeline.left;
    m_markers.clear();
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    if (!table)
        return;
    for (int32_t i = 0; i < table->GetProcessorCount(); ++i)
    {
        CWaveformProcessor* p = table->GetProcessor(i);
        const CRect row = RowRect(i);
        for (int32_t k = 0; p && k < p->GetKeyframeCount(); ++k)
        {
            const float x = Map(p->GetKeyframePosition(k), 0, 1, float(m_timeline.left), float(m_timeline.right));
            m_markers.push_back({i, k, CRect(x - half, row.top, x - half + float(m_look.itemHeight), row.bottom)});
        }
    }
}

// Lays out first, so that the search runs over the markers of the current chain. Without a match
// nothing is highlighted.
void CWavetableKeyframeView::SelectKeyframeMarker(int32_t processor, int32_t keyframe)
{
    LayOut();
    m_highlighted = -1;
    for (int32_t i = 0; i < int32_t(m_markers.size()); ++i)
        if (m_markers[size_t(i)].processor == processor && m_markers[size_t(i)].keyframe == keyframe)
            m_highlighted = i;
    invalid();
}

// Finds what lies under the pointer. The order of the tests is the rule for overlaps: markers come
// first because they cover the rows they stand on, then the add button, the name column, the rows
// and the header.
CWavetableKeyframeView::SHit CWavetableKeyframeView::HitTest(const CPoint& where)
{
    LayOut();
    SHit hit;
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    const int32_t count = table ? table->GetProcessorCount() : 0;
    for (int32_t i = 0; i < int32_t(m_markers.size()); ++i)
        if (Inside(m_markers[size_t(i)].square, where))
        {
            hit.area = kAreaMarker;
            hit.processor = m_markers[size_t(i)].processor;
            hit.marker = i;
            return hit;
        }
    // This rectangle is set by draw and not by LayOut, so the add button reacts only once the view
    // has been painted.
    if (Inside(m_addRect, where))
    {
        hit.area = kAreaAdd;
        return hit;
    }
    const float pitch = float(m_look.itemHeight + m_look.itemSpacing);
    // floor and not truncation, so a point just above the first row gives -1 and not row 0.
    auto rowAt = [&](float y) { return pitch > 0.0f ? int32_t(std::floor((y - m_rowsTop) / pitch)) : -1; };
    if (where.x >= m_names.left && where.x < m_names.right && where.y >= m_rowsTop)
    {
        hit.processor = rowAt(float(where.y));
        // Below the last row the name column still answers, but with processor -1, so no row is
        // acted on.
        if (hit.processor < 0 || hit.processor >= count)
        {
            hit.area = kAreaName;
            hit.processor = -1;
            return hit;
        }
        const bool styles = m_look.bypassOnStyle && m_look.bypassOffStyle;
        if (Inside(BypassRect(hit.processor), where))
            hit.area = kAreaBypass;
        else if (m_look.settingsImage ? Inside(MenuRect(hit.processor), where) : !styles)
            // Without a settings image the name cell itself opens the menu.
            hit.area = kAreaMenu;
        else
            hit.area = kAreaName;
        return hit;
    }
    // The gap between names and timeline belongs to nothing; the half item next to the timeline
    // still counts as row, because the first marker reaches into it.
    if (where.x < m_timeline.left - m_look.itemHeight / 2 && where.y >= m_rowsTop)
        return hit;
    if (where.y >= m_rowsTop && where.y < m_timeline.bottom)
    {
        // The row is not compared with the processor count here, so it can lie past the chain;
        // onMouseDown asks for the processor before it inserts a keyframe.
        hit.processor = rowAt(float(where.y));
        hit.frame = FrameAt(float(where.x));
        hit.area = kAreaRow;
        return hit;
    }
    if (where.y >= m_header.top && where.y < m_header.bottom)
    {
        hit.frame = FrameAt(float(where.x));
        CWavetableEditorDialogEditor* d = Dialog();
        const float current = d ? FrameX(float(d->GetCurrentFrame())) : 0.0f;
        // The current frame's line can be grabbed in the header only, within 10 scaled pixels on
        // either side. The frame reported is then the current one, not the one under the pointer.
        if (std::fabs(float(where.x) - current) < Scaled(10.0f))
        {
            hit.area = kAreaFrameLine;
            hit.frame = d ? d->GetCurrentFrame() : 0;
        }
        else
            hit.area = kAreaHeader;
    }
    return hit;
}

// Picks which frames get a grid line and which of these are major. Both spacings divide the number
// of intervals, so the lines are even and the last frame always has one.
void CWavetableKeyframeView::GridLines(int32_t frameCount, int32_t itemHeight, float timelineWidth,
                                       std::vector<int32_t>& frames, std::vector<bool>& major)
{
    frames.clear();
    major.clear();
    const int32_t g = frameCount - 1;
    // A table of one frame has no interval to divide and gets a single minor line.
    if (g < 1)
    {
        frames.push_back(0);
        major.push_back(false);
        return;
    }
    // The smallest divisor of g that is not below x. For g = 63 and x = 4 that is 7.
    auto divisorNotBelow = [g](int32_t x) {
        for (int32_t d = std::max(1, x); d <= g; ++d)
            if (g % d == 0)
                return d;
        return g;
    };
    int32_t step = g;
    int32_t period = g;
    // Up to 63 intervals the step is chosen so that lines stand about an item height apart; above
    // that only the first and last frames get one. Example: 64 frames, height 20 and 630 pixels
    // ask for at least 63 * 20 / 630 = 2, giving step 3. The root of 21 intervals is 4, giving
    // period 7.
    if (g <= 63)
    {
        const int32_t width = std::max(1, TruncToInt(timelineWidth));
        step = divisorNotBelow(std::max(1, g * itemHeight / width));
        period = divisorNotBelow(std::max(1, TruncToInt(std::sqrt(float(g / step)))));
    }
    for (int32_t f = 0; f <= g; f += step)
    {
        frames.push_back(f);
        // A frame is major when it lies on both spacings. In the example with step 3 and period 7
        // these are 0, 21, 42 and 63. With equal spacings no line is major.
        major.push_back(step < period && f % period == 0);
    }
}

// Paints the rows, then the grid across them, then the current frame's line, and the keyframe
// diamonds last. HitTest tries the markers first to match that order.
void CWavetableKeyframeView::draw(CDrawContext* context)
{
    LayOut();
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    const CRect v = getViewSize();
    if (m_look.backStyle)
        DrawSkinStyle(context, m_look.backStyle, v, nullptr);
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    const int32_t count = table ? table->GetProcessorCount() : 0;
    if (m_look.itemStyle)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            CWaveformProcessor* p = table->GetProcessor(i);
            const CRect row = RowRect(i);
            CRect cell(m_names.left, row.top, m_names.right, row.bottom);
            if (m_look.settingsImage)
            {
                DrawSkinStyle(context, m_look.itemStyle, cell, nullptr);
                const CRect menu = MenuRect(i);
                CRect text(cell.left, cell.top, menu.left - m_look.itemSpacing, cell.bottom);
                if (i >= 1)
                    text.left = BypassRect(i).right + m_look.itemSpacing;
                m_look.itemStyle->DrawText(context, text, p->GetName(), 1.0f);
                m_look.settingsImage->Draw(context, CPoint(menu.left, menu.top), 0, 1.0f);
            }
            else
            {
                // The name keeps clear of the bypass button.
                DrawSkinStyle(context, m_look.itemStyle, cell, nullptr);
                CRect text = cell;
                // The source has no bypass button, so its name starts at the edge of the cell.
                if (i >= 1)
                    text.left = BypassRect(i).right + m_look.itemSpacing;
                m_look.itemStyle->DrawText(context, text, p->GetName(), 1.0f);
            }
            if (i >= 1)
            {
                const CRect bypass = BypassRect(i);
                const bool styles = m_look.bypassOnStyle && m_look.bypassOffStyle;
                if (styles)
                    DrawSkinStyle(context, p->IsBypassed() ? m_look.bypassOffStyle : m_look.bypassOnStyle, bypass,
                                  nullptr);
                else if (m_look.bypassImage)
                    m_look.bypassImage->Draw(context, CPoint(bypass.left, bypass.top), p->IsBypassed() ? 0 : 1, 1.0f);
            }
            // Half an item wider than the timeline on both sides, so the row's background reaches
            // under the first and last markers.
            const CRect timeline(m_timeline.left - m_look.itemHeight / 2, row.top,
                                 m_timeline.right + m_look.itemHeight / 2, row.bottom);
            context->setFillColor(m_look.itemStyle->GetBackColor(0.5f, 1.0f));
            context->drawRect(timeline, kDrawFilled);
        }
        // One row past the chain. The rectangle is kept because HitTest uses it to recognise a
        // click on the add button.
        const CRect last = RowRect(count);
        m_addRect = CRect(m_names.left, last.top, m_names.right, last.bottom);
        DrawSkinStyle(context, m_look.itemStyle, m_addRect, "+ Add New Effect");
    }
    // The frame grid.
    std::vector<int32_t> frames;
    std::vector<bool> major;
    GridLines(FrameCount(), m_look.itemHeight, float(m_timeline.getWidth()), frames, major);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const float x = FrameX(float(frames[i]));
        // Major lines start near the top of the header and are thicker; minor ones start halfway
        // down it.
        if (major[i])
            Line(context, x, float(m_header.top) + float(m_look.itemSpacing), x, float(v.bottom),
                 ScaledColour(m_look.grid, 0.9f), 2.0f);
        else
            Line(context, x, float(m_header.top) + float(m_look.headerHeight) / 2.0f, x, float(v.bottom),
                 ScaledColour(m_look.grid, 0.8f), 1.0f);
    }
    if (dialog)
    {
        const float x = FrameX(float(dialog->GetCurrentFrame()));
        Line(context, x, float(m_header.top), x, float(RowRect(count).top), m_look.keyframe, 3.0f);
    }
    for (int32_t i = 0; i < int32_t(m_markers.size()); ++i)
    {
        context->setFillColor(i == m_highlighted ? m_look.keyframe : m_look.grid);
        DrawDiamond(context, m_markers[size_t(i)].square, kDrawFilled);
    }
    setDirty(false);
}

namespace
{
struct SProcessorMenuContext
{
    int32_t processor;
    int32_t count;
    int32_t sourceType;
    int32_t frames;
};

// Builds the menu of one row; ShowProcessorMenu reads the ids. Ids 10 to 14 and 20 to 24 hold the
// shape index in the distance from 10 or 20.
void FillProcessorMenu(CPopupMenu* menu, void* data)
{
    const auto* c = static_cast<SProcessorMenuContext*>(data);
    static const char* const kShapes[] = {"Sine", "Triangle", "Square", "Saw Up", "Saw Down"};
    if (c->processor == 0)
    {
        if (CDropdown* wave = menu->AddSubMenu("Init as Wave Source", 0))
            for (int32_t i = 0; i < 5; ++i)
                wave->AddEntry(kShapes[i], 10 + i);
        if (CDropdown* line = menu->AddSubMenu("Init as Line Source", 0))
            for (int32_t i = 0; i < 5; ++i)
                line->AddEntry(kShapes[i], 20 + i);
        menu->AddSeparator();
        if (c->sourceType == 1 || c->sourceType == 2)
            menu->AddEntry("Convert Source to Wave Source", 2);
        // Rendering into keyframes of a wave source is offered up to 32 frames; the file source
        // entry has no such limit.
        if (c->frames <= 32)
            menu->AddEntry("Render Wavetable to Wave Source", 3);
        menu->AddEntry("Render Wavetable to File Source", 4);
        return;
    }
    // The last processor of the chain gets no entries, and effects move only between the source
    // and it. In a chain of 5, processors 1 to 3 can be deleted, 2 and 3 can move up, and 1 and 2
    // can move down.
    if (c->processor >= c->count - 1 || c->count <= 2)
        return;
    if (c->processor > 1)
        menu->AddEntry("Move Effect Up", 5);
    if (c->processor < c->count - 2)
        menu->AddEntry("Move Effect Down", 6);
    menu->AddEntry("Delete Effect", 7);
}

// The ids are the processor type plus 30, which ShowAddEffectMenu takes off again. The first entry
// is a disabled title.
void FillAddEffectMenu(CPopupMenu* menu, void*)
{
    if (CDropdownMenuItem* title = menu->AddEntry("Add New Effect", 0))
        title->setEnabled(false);
    menu->AddSeparator();
    menu->AddEntry("Spectral Filter", 39);
    menu->AddEntry("Waveshaper", 33);
    menu->AddEntry("Modulator", 36);
    menu->AddEntry("Shifter", 35);
    menu->AddEntry("Bender", 38);
    menu->AddEntry("Lo-Fi", 34);
    menu->AddEntry("Sync", 37);
}

void FillKeyframeMenu(CPopupMenu* menu, void*)
{
    menu->AddEntry("Delete Keyframe", 1);
}
}  // namespace

// Runs the row's menu and turns the choice into one undoable command. The command does its first
// run here, and only one that succeeded is recorded; a failed one is deleted and the history stays
// as it was.
void CWavetableKeyframeView::ShowProcessorMenu(int32_t processor, const CPoint& where)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    if (!table)
        return;
    CWaveformProcessor* source = table->GetProcessor(0);
    SProcessorMenuContext context {processor, table->GetProcessorCount(), source ? source->GetType() : -1,
                                   table->GetFrameCount()};
    const int32_t choice = Menu(this, where, FillProcessorMenu, &context);
    IWavetableEditor* editor = dialog->GetCommandEditor();
    CBaseCommand* command = nullptr;
    switch (choice)
    {
    case 2:
    {
        auto* c = new CWavetableConvertSourceToWaveCommand(editor);
        if (c->Convert(source))
            command = c;
        else
            delete c;
        break;
    }
    case 3:
    case 4:
    {
        auto* c = new CWavetableRenderWavetableToWaveCommand(editor);
        if (c->Render(choice == 4))
            command = c;
        else
            delete c;
        break;
    }
    case 5:
    case 6:
    {
        // A step of the chain the history knows of, so the index-holding commands stay right.
        auto* c = new CWavetableMoveProcessorCommand(dialog, processor, choice == 5);
        // The dialog expects a recorded command to have been run by its creator, so the move
        // happens here before it is handed over.
        c->Execute();
        command = c;
        break;
    }
    case 7:
    {
        auto* c = new CWavetableDeleteProcessorCommand(editor);
        if (c->DeleteProcessor(processor))
            command = c;
        else
            delete c;
        break;
    }
    default:
        // Ids from 20 up ask for a line source and those below for a wave source. Id 23 is the
        // line source with shape 3.
        if ((choice >= 10 && choice <= 14) || (choice >= 20 && choice <= 24))
        {
            auto* c = new CWavetableInitSourceCommand(editor);
            if (c->InitSource(choice >= 20, choice >= 20 ? choice - 20 : choice - 10))
                command = c;
            else
                delete c;
        }
        break;
    }
    if (command)
        dialog->RecordCommand(command);
    invalid();
}

void CWavetableKeyframeView::ShowAddEffectMenu(const CPoint& where)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    if (!dialog)
        return;
    const int32_t choice = Menu(this, where, FillAddEffectMenu, nullptr);
    // Takes in a dismissed menu and the title's id 0, so only ids that stand for a processor type
    // reach the command.
    if (choice <= 29)
        return;
    auto* command = new CWavetableInsertProcessorCommand(dialog->GetCommandEditor());
    if (command->InsertProcessor(choice - 30))
        dialog->RecordCommand(command);
    else
        delete command;
    invalid();
}

// Stores what was hit, when, where and with which buttons, because onMouseMoved and onMouseUp act
// on the press and not on what lies under the pointer by then. Buttons and menus are done at once
// and clear m_pressed, so no drag follows them.
CMouseEventResult CWavetableKeyframeView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    if (!table)
        return kMouseEventHandled;
    m_pressed = true;
    m_pressHit = HitTest(where);
    m_pressTime = Ticks();
    m_pressPoint = where;
    m_pressButtons = buttons.getButtonState() | buttons.getModifierState();
    const int32_t frames = table->GetFrameCount();
    switch (m_pressHit.area)
    {
    case kAreaMenu:
        m_pressed = false;
        ShowProcessorMenu(m_pressHit.processor, where);
        break;
    case kAreaBypass:
    {
        CWaveformProcessor* p = table->GetProcessor(m_pressHit.processor);
        auto* command = new CWavetableSetProcessorBypassCommand(dialog->GetCommandEditor());
        if (p && command->SetBypass(m_pressHit.processor, !p->IsBypassed()))
            dialog->RecordCommand(command);
        else
            delete command;
        m_pressed = false;
        invalid();
        break;
    }
    case kAreaRow:
        // A double click on a row inserts a keyframe at the frame under the pointer. The frame
        // becomes a position in 0..1: frame 16 of 65 is 16 / 64 = 0.25.
        if (buttons.isDoubleClick() && table->GetProcessor(m_pressHit.processor))
        {
            auto* command = new CWavetableInsertKeyframeCommand(dialog->GetCommandEditor());
            if (command->InsertKeyframe(m_pressHit.processor,
                                        float(m_pressHit.frame) / float(std::max(frames - 1, 1))))
                dialog->RecordCommand(command);
            else
                delete command;
            m_pressed = false;
            invalid();
        }
        break;
    case kAreaMarker:
    {
        const SMarker& marker = m_markers[size_t(m_pressHit.marker)];
        // Keyframe 0 cannot be deleted, so it gets no menu. Other presses on a marker note its
        // position, which the command at the end of a drag needs to undo it.
        if (buttons.isRightButton() && !buttons.isLeftButton() && marker.keyframe > 0)
        {
            m_pressed = false;
            if (Menu(this, where, FillKeyframeMenu, nullptr) == 1)
            {
                auto* command = new CWavetableDeleteKeyframeCommand(dialog->GetCommandEditor());
                if (command->DeleteKeyframe(marker.processor, marker.keyframe))
                    dialog->RecordCommand(command);
                else
                    delete command;
            }
            invalid();
        }
        else if (CWaveformProcessor* p = table->GetProcessor(marker.processor))
            m_dragStart = p->GetKeyframePosition(marker.keyframe);
        break;
    }
    // Opens the edit gesture that onMouseUp ends; the moves in between send the frame number as
    // the control's value.
    case kAreaFrameLine: BeginEditAt(kId); break;
    case kAreaAdd:
        m_pressed = false;
        ShowAddEffectMenu(where);
        break;
    default: break;
    }
    return kMouseEventHandled;
}

// Without a press it only shows by the cursor what can be dragged. With one it carries on the drag
// that onMouseDown began, for the frame line or a marker.
CMouseEventResult CWavetableKeyframeView::onMouseMoved(CPoint& where, const CButtonState&)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    if (!table)
        return kMouseEventHandled;
    if (!m_pressed)
    {
        const SHit hit = HitTest(where);
        if (CFrame* frame = getFrame())
            frame->setCursor(hit.area == kAreaFrameLine || hit.area == kAreaMarker ? kCursorHSize : kCursorDefault);
        return kMouseEventHandled;
    }
    const int32_t frames = table->GetFrameCount();
    if (m_pressHit.area == kAreaFrameLine)
    {
        setValue(float(FrameAt(float(where.x))));
        NotifyValueChanged();
        invalid();
    }
    else if (m_pressHit.area == kAreaMarker)
    {
        // A copy and not a reference, as LayOut clears and refills m_markers.
        const SMarker marker = m_markers[size_t(m_pressHit.marker)];
        CWaveformProcessor* p = table->GetProcessor(marker.processor);
        // Only inner keyframes move; the first and the last stay where they are. The drag moves
        // the keyframe directly and without notification, and the undoable command is made once,
        // on release.
        if (p && marker.keyframe > 0 && marker.keyframe < p->GetKeyframeCount() - 1)
        {
            dialog->MoveKeyframe(marker.processor, marker.keyframe,
                                 float(FrameAt(float(where.x))) / float(std::max(frames - 1, 1)), false);
            invalid();
        }
    }
    return kMouseEventHandled;
}

// Tells a click on a marker from a drag: a click selects the keyframe, a drag records the move.
// The buttons tested are those of the press, since the released button is no longer down.
CMouseEventResult CWavetableKeyframeView::onMouseUp(CPoint& where, const CButtonState&)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    const bool pressed = m_pressed;
    m_pressed = false;
    if (!table || !pressed)
        return kMouseEventHandled;
    if (m_pressHit.area == kAreaMarker && (m_pressButtons & kLButton) && !(m_pressButtons & kRButton))
    {
        const SMarker marker = m_markers[size_t(m_pressHit.marker)];
        CWaveformProcessor* p = table->GetProcessor(marker.processor);
        // Counts as a drag when held for 500 ticks or more, or when the horizontal and vertical
        // distances add up to a whole pixel. A shift of 0.6 and 0.5 gives 1.1 and so counts as
        // moved.
        const bool held = Ticks() - m_pressTime > 499;
        const bool moved = TruncToInt(float(std::fabs(where.x - m_pressPoint.x) + std::fabs(where.y - m_pressPoint.y))) != 0;
        const bool inner = p && marker.keyframe > 0 && marker.keyframe < p->GetKeyframeCount() - 1;
        CBaseCommand* command = nullptr;
        if (held || moved)
        {
            if (inner)
            {
                // Takes the position noted at the press as the old value and the frame under the
                // pointer as the new one, so a single undo takes back the whole drag.
                auto* c = new CWavetableUpdateKeyframePositionCommand(dialog->GetCommandEditor());
                const float position = float(FrameAt(float(where.x))) / float(std::max(table->GetFrameCount() - 1, 1));
                c->SetPosition(marker.processor, marker.keyframe, m_dragStart, position);
                command = c;
            }
        }
        else
        {
            auto* c = new CWavetableSetCurrentKeyframeCommand(dialog->GetCommandEditor());
            c->SelectKeyframe(marker.processor, marker.keyframe);
            command = c;
        }
        if (command)
            dialog->RecordCommand(command);
    }
    else if (m_pressHit.area == kAreaFrameLine)
        endEdit();
    invalid();
    return kMouseEventHandled;
}

// ---- The recording of a File Source -------------------------------------------------------------

CWavetableFileSourceView::CWavetableFileSourceView(const CRect& rect, CBaseEditor* editor, CParameter** parameters,
                                                   int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                                   const SWavetableViewLook& look)
    : CWavetableViewBase(rect, editor, parameters, count, preset, node, look)
{
}

CWavetableFileSourceView::CWavetableFileSourceView(const CWavetableFileSourceView& other)
    : CWavetableViewBase(other), m_first(other.m_first), m_last(other.m_last), m_zoom(other.m_zoom),
      m_wholeZoom(other.m_wholeZoom), m_columns(other.m_columns), m_selectionFirst(other.m_selectionFirst),
      m_selectionLast(other.m_selectionLast)
{
    // The pointers are not copied in the initialiser list but go through SetSource, so the copy
    // takes references of its own that its destructor can release.
    SetSource(other.m_source);
}

// Source and audio are counted separately, so each is released for itself.
CWavetableFileSourceView::~CWavetableFileSourceView()
{
    if (m_source)
        m_source->Release();
    if (m_audio)
        m_audio->Release();
}

bool CWavetableFileSourceView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CWavetableFileSourceView") == 0) || CBaseControl::isTypeOf(className);
}

// Leaves markerSize free above and below the waveform and puts the scroll strip along its lower
// edge. When the pixel width has changed, the columns for the visible range are computed again.
void CWavetableFileSourceView::LayOut()
{
    const CRect v = getViewSize();
    const float e = m_look.backStyle ? std::max(m_look.backStyle->GetTopLeftRadius(), m_look.backStyle->GetLineWidth())
                                     : 0.0f;
    const float f = m_look.backStyle ? m_look.backStyle->GetLineWidth() : 0.0f;
    const float marker = float(m_look.markerSize);
    m_back = CRect(v.left, v.top + marker, v.right, v.bottom - marker);
    m_waveArea = CRect(v.left + e, v.top + marker + f, v.right - e, v.bottom - marker - f);
    if (m_waveArea.getWidth() < 0)
        m_waveArea.right = m_waveArea.left;
    if (m_waveArea.getHeight() < 0)
        m_waveArea.bottom = m_waveArea.top;
    const float bottom = float(v.bottom) - marker - f + 1.0f;
    m_strip = CRect(v.left + e + 1.0f, bottom - float(m_look.scrollbarSize), v.right - e - 1.0f, bottom);
    const size_t columns = size_t(std::max(0, TruncToInt(float(m_waveArea.getWidth()))));
    if (m_columns.size() != 2 * columns)
    {
        m_columns.assign(2 * columns, 0.0f);
        const int32_t first = m_first, last = m_last;
        // SetVisibleRange returns at once for an unchanged range. The impossible range -1 makes it
        // fill the new buffer with the same samples as before.
        m_first = m_last = -1;
        SetVisibleRange(first, last);
    }
}

// Changes the recording shown, null for none, and returns to the whole of it without a selection.
void CWavetableFileSourceView::SetSource(CFileSourceProcessor* source)
{
    // The new reference is taken before the old one is released, so passing the source already
    // held cannot destroy it in between. The audio below follows the same order.
    if (source)
        source->AddRef();
    if (m_source)
        m_source->Release();
    m_source = source;
    CAudioBuffer* audio = source ? source->GetSourceAudio() : nullptr;
    if (audio)
        audio->AddRef();
    if (m_audio)
        m_audio->Release();
    m_audio = audio;
    // Cleared before LayOut, which may ask for the visible range again and must not apply the old
    // recording's sample numbers to the new one.
    m_first = m_last = 0;
    m_selectionFirst = m_selectionLast = 0;
    LayOut();
    const int32_t length = m_audio ? m_audio->GetLength(true) : 0;
    const float width = std::max(1.0f, float(m_waveArea.getWidth()));
    // Samples per pixel with the whole recording in view, and the limit for zooming out. 88200
    // samples over 600 pixels give 147. Short recordings stay at 1.
    m_wholeZoom = std::max(1.0f, float(length) / width);
    m_zoom = m_wholeZoom;
    m_first = m_last = -1;
    SetVisibleRange(0, length);
    invalid();
}

// Limits the range to the recording and fills one pair of values per pixel column from it. An
// empty range, no audio or no width gives a flat line. It also resets m_zoom to match the new
// range.
void CWavetableFileSourceView::SetVisibleRange(int32_t first, int32_t last)
{
    if (first == m_first && last == m_last)
        return;
    const int32_t length = m_audio ? m_audio->GetLength(true) : 0;
    if (m_audio)
    {
        first = std::max(first, 0);
        last = std::min(last, length);
    }
    m_first = first;
    m_last = std::max(last, first);
    const int32_t columns = int32_t(m_columns.size() / 2);
    if (!m_audio || columns <= 0 || m_last <= m_first)
    {
        std::fill(m_columns.begin(), m_columns.end(), 0.0f);
        return;
    }
    const int32_t channels = std::max(1, int32_t(m_audio->GetChannelCount()));
    m_zoom = ComputeWaveformDisplayPoints(m_audio->GetSamples(), length, channels, m_first, m_last, m_columns.data(),
                                          columns);
    // When the computation reports no usable scale, the zoom follows from the range and the column
    // count. The negated test also catches a value that is not a number.
    if (!(m_zoom > 0.0f))
        m_zoom = float(m_last - m_first) / float(columns);
}

// May lie outside the waveform area for samples out of view; callers that draw compare it with the
// area or cut it.
float CWavetableFileSourceView::SampleX(float sample) const
{
    return Map(sample, float(m_first), float(m_last), float(m_waveArea.left), float(m_waveArea.right));
}

// The inverse of SampleX, limited to the samples that exist, so a pointer beside the area gives a
// valid index as long as there is audio.
int32_t CWavetableFileSourceView::SampleAt(float x) const
{
    const int32_t length = m_audio ? m_audio->GetLength(true) : 0;
    return std::clamp(TruncToInt(Map(x, float(m_waveArea.left), float(m_waveArea.right), float(m_first), float(m_last))),
                      0, std::max(length - 1, 0));
}

// The visible range as a share of the scroll strip. Samples 25000 to 50000 of 100000 on a strip of
// 400 pixels give a thumb from 100 to 200.
CRect CWavetableFileSourceView::Thumb() const
{
    const int32_t length = m_audio ? std::max(m_audio->GetLength(true), 1) : 1;
    return CRect(Map(float(m_first), 0, float(length), float(m_strip.left), float(m_strip.right)), m_strip.top,
                 Map(float(m_last), 0, float(length), float(m_strip.left), float(m_strip.right)), m_strip.bottom);
}

// The end never lies before the start. Equal ends mean no selection, which is what the menu and
// draw test for.
void CWavetableFileSourceView::SetSelection(int32_t first, int32_t last)
{
    m_selectionFirst = first;
    m_selectionLast = std::max(first, last);
    invalid();
}

// The pixel positions of the period markers that stand far enough from the one before. Markers at
// 10, 13, 16 and 30 with a gap of 5 give 10 and 30: 16 is only 3 from 13. A dense run thus shows
// its first marker alone, not an arbitrary pattern.
std::vector<float> CWavetableFileSourceView::DrawnMarkers() const
{
    std::vector<float> out;
    if (!m_source)
        return out;
    const float gap = Scaled(5.0f);
    float previous = -1e9f;
    for (int32_t i = 0; i < m_source->GetPeriodMarkerCount(); ++i)
    {
        const float x = SampleX(m_source->GetPeriodMarkers()[i]);
        // The previous marker in the list counts whether it was drawn or not.
        if (x >= m_waveArea.left && x <= m_waveArea.right && x - previous > gap)
            out.push_back(x);
        previous = x;
    }
    return out;
}

void CWavetableFileSourceView::draw(CDrawContext* context)
{
    LayOut();
    context->setDrawMode(CDrawMode(kAntiAliasing | kNonIntegralMode));
    if (m_look.backStyle)
        DrawSkinStyle(context, m_look.backStyle, m_back, nullptr);
    const int32_t columns = int32_t(m_columns.size() / 2);
    if (!m_audio || columns <= 0)
    {
        setDirty(false);
        return;
    }
    const float mid = float(m_waveArea.top + m_waveArea.bottom) / 2.0f, half = float(m_waveArea.getHeight()) / 2.0f;
    if (m_look.backStyle)
        Line(context, float(m_waveArea.left), mid, float(m_waveArea.right), mid,
             m_look.backStyle->GetFrameColor(1.0f, 1.0f), m_look.backStyle->GetLineWidth());
    CGraphicsPath path;
    for (int32_t j = 0; j < columns; ++j)
    {
        const float x = float(m_waveArea.left) + float(j) + 0.5f;
        const float lo = mid - half * m_columns[size_t(2 * j)], hi = mid - half * m_columns[size_t(2 * j + 1)];
        // Below 10 samples per column the upper values are joined into one line. Above that each
        // column becomes a vertical stroke from its lower to its upper value, so short peaks stay
        // visible.
        if (m_zoom < 10.0f)
        {
            if (j == 0)
                path.beginSubpath(CPoint(x, hi));
            else
                path.addLine(CPoint(x, hi));
        }
        else
        {
            path.beginSubpath(CPoint(x, lo));
            path.addLine(CPoint(x, hi));
        }
    }
    context->setFrameColor(m_look.waveform);
    context->setLineWidth(1.0);
    context->drawGraphicsPath(&path, CDrawContext::kPathStroked);
    if (m_look.markerStyle)
    {
        const CColor marker = m_look.markerStyle->GetFrameColor(0.4f, 1.0f);
        for (float x : DrawnMarkers())
            Line(context, x, float(m_waveArea.top), x, float(m_waveArea.bottom), marker,
                 m_look.markerStyle->GetLineWidth());
        CParameter* fp = GetParameterAt(kFp);
        // The parameter's value is a sample number and is marked by a stronger line than the
        // period markers.
        const float x = SampleX(fp ? fp->GetScaledValue() : 0.0f);
        if (x >= m_waveArea.left && x <= m_waveArea.right)
            Line(context, x, float(m_waveArea.top), x, float(m_waveArea.bottom),
                 m_look.markerStyle->GetFrameColor(0.8f, 1.0f), m_look.markerStyle->GetLineWidth() + 1.0f);
    }
    if (m_selectionLast > m_selectionFirst)
    {
        // Cut to the waveform area, because after scrolling or zooming the selection can reach
        // past either side.
        CRect s(std::max(SampleX(float(m_selectionFirst)), float(m_waveArea.left)), m_waveArea.top,
                std::min(SampleX(float(m_selectionLast)), float(m_waveArea.right)), m_waveArea.bottom);
        if (s.getWidth() > 0)
        {
            context->setFillColor(m_look.selection);
            context->drawRect(s, kDrawFilled);
        }
    }
    if (Zoomed() && m_look.scrollbarStyle)
    {
        // The scrollbar brightens in steps: outside the view, inside it, over the thumb, and while
        // it is being dragged.
        const float intensity = m_windowDrag ? 1.0f : (m_hoverArea == kAreaWindow ? 0.75f : (m_hover ? 0.5f : 0.25f));
        const float r = m_look.scrollbarStyle->GetTopLeftRadius();
        CColor fore = m_look.scrollbarStyle->GetForeColor(intensity, 1.0f);
        CColor frame = m_look.scrollbarStyle->GetFrameColor(intensity, 1.0f);
        DrawRoundRect(context, Thumb(), r, r, r, r, kDrawFilledAndStroked, m_look.scrollbarStyle->GetLineWidth(), &frame,
                      &fore);
    }
    setDirty(false);
}

// Works out what a press would grab. The thumb is tested first because the strip lies over the
// waveform, then the position line with 5 scaled pixels on either side. The result stays in
// m_hoverArea, which onMouseMoved and onMouseUp use during a drag.
int32_t CWavetableFileSourceView::UpdateHover(const CPoint& where)
{
    LayOut();
    int32_t area = kAreaNone;
    CParameter* fp = GetParameterAt(kFp);
    if (Zoomed() && Inside(Thumb(), where))
        area = kAreaWindow;
    else if (m_audio && std::fabs(float(where.x) - SampleX(fp ? fp->GetScaledValue() : 0.0f)) <= Scaled(5.0f) &&
             Inside(m_waveArea, where))
        area = kAreaPosition;
    else if (Inside(m_waveArea, where))
        area = kAreaWaveform;
    if (area != m_hoverArea)
    {
        m_hoverArea = area;
        invalid();
        if (CFrame* frame = getFrame())
            frame->setCursor(area == kAreaWindow || area == kAreaPosition ? kCursorHSize : kCursorDefault);
    }
    return area;
}

namespace
{
void FillFileSourceMenu(CPopupMenu* menu, void*)
{
    menu->AddEntry("Set selection as window length", 1);
    menu->AddEntry("Detect periods around selection", 2);
    menu->AddEntry("Detect spectral envelope", 4);
}
}  // namespace

// The three choices all work on the selected samples, so without a selection nothing runs.
// Detections become undoable commands that are deleted when they find nothing to do.
void CWavetableFileSourceView::RunMenuChoice(int32_t choice)
{
    CWavetableEditorDialogEditor* dialog = Dialog();
    CVelmoraWavetable* table = dialog ? dialog->GetWavetable() : nullptr;
    if (!table || !m_source || m_selectionLast <= m_selectionFirst)
        return;
    if (choice == 1)
        dialog->SetWindowLength(m_selectionLast - m_selectionFirst);
    else if (choice == 2)
    {
        auto* command = new CWavetableDetectPeriodMarkersCommand(dialog->GetCommandEditor());
        if (command->Detect(m_selectionFirst, m_selectionLast))
            dialog->RecordCommand(command);
        else
            delete command;
    }
    else if (choice == 4)
    {
        // The envelope goes to the last processor of the chain, which is passed along with its
        // index.
        const int32_t last = table->GetProcessorCount() - 1;
        auto* command = new CWavetableSpectralEnvelopeCommand(dialog->GetCommandEditor(), m_source, m_selectionFirst,
                                                              m_selectionLast, table->GetProcessor(last), last,
                                                              table->GetFrameCount());
        if (command->Execute())
            dialog->RecordCommand(command);
        else
            delete command;
    }
    invalid();
}

// Starts one of three drags, by the area under the pointer: the scroll thumb, a selection, or the
// position line. A right click opens the selection menu and a double click selects a whole period.
CMouseEventResult CWavetableFileSourceView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const int32_t area = UpdateHover(where);
    if (!m_audio || area == kAreaNone)
        return kMouseEventHandled;
    m_hover = true;
    m_pressed = true;
    m_windowDrag = false;
    if (buttons.isRightButton() && !buttons.isLeftButton())
    {
        m_pressed = false;
        if (m_selectionLast > m_selectionFirst)
            RunMenuChoice(Menu(this, where, FillFileSourceMenu, nullptr));
        return kMouseEventHandled;
    }
    // Either the event says so, or the time and place of the previous click do. A time of 0 means
    // there was no previous click.
    const bool doubleClick = buttons.isDoubleClick() ||
                             (m_lastClickTime && IsDoubleClick(m_lastClickTime, m_lastClickPoint, Ticks(), where));
    m_lastClickTime = Ticks();
    m_lastClickPoint = where;
    if (doubleClick && m_source)
    {
        const int32_t i = m_source->FindPeriod(float(SampleAt(float(where.x))));
        // A period lies between two neighbouring markers, so the last marker, which has none after
        // it, selects nothing.
        if (i >= 0 && i + 1 < m_source->GetPeriodMarkerCount())
            SetSelection(TruncToInt(m_source->GetPeriodMarkers()[i]), TruncToInt(m_source->GetPeriodMarkers()[i + 1]));
        m_pressed = false;
        return kMouseEventHandled;
    }
    if (area == kAreaWindow)
    {
        m_windowDrag = true;
        // Pointer and thumb are noted at the press, so the move handler shifts the thumb by the
        // full distance and keeps its width.
        m_pressX = float(where.x);
        const CRect thumb = Thumb();
        m_thumbLeft = float(thumb.left);
        m_thumbRight = float(thumb.right);
    }
    else if (area == kAreaWaveform)
    {
        m_selecting = true;
        // A selection starts at the zero crossing nearest to the pointer, and the max turns a
        // negative answer into 0. It begins empty and grows with the drag.
        const int32_t s = std::max(0, int32_t(m_audio->FindNearestZeroCrossing(SampleAt(float(where.x)))));
        SetSelection(s, s);
    }
    else if (area == kAreaPosition)
        BeginEditAt(kFp);
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWavetableFileSourceView::onMouseMoved(CPoint& where, const CButtonState&)
{
    if (!m_pressed)
    {
        UpdateHover(where);
        return kMouseEventHandled;
    }
    const int32_t length = m_audio ? m_audio->GetLength(true) : 0;
    if (m_windowDrag && m_strip.getWidth() >= 1)
    {
        const float width = m_thumbRight - m_thumbLeft;
        float left = m_thumbLeft + float(where.x) - m_pressX;
        // Limits the left edge by the thumb's width, so the view stops at both ends of the
        // recording and doesn't shrink there.
        left = std::clamp(left, float(m_strip.left), float(m_strip.right) - width);
        SetVisibleRange(TruncToInt(Map(left, float(m_strip.left), float(m_strip.right), 0, float(length))),
                        TruncToInt(Map(left + width, float(m_strip.left), float(m_strip.right), 0, float(length))));
        invalid();
    }
    else if (m_selecting)
    {
        // The selection extends to the right of its start only; dragging to the left makes it
        // empty.
        const float x = std::max(SampleX(float(m_selectionFirst)), float(where.x));
        const int32_t s = std::max(0, int32_t(m_audio->FindNearestZeroCrossing(SampleAt(x))));
        SetSelection(m_selectionFirst, std::max(s, m_selectionFirst));
    }
    else if (m_hoverArea == kAreaPosition)
    {
        CParameter* ws = GetParameterAt(kWs);
        const int32_t window = ws ? std::max(0, TruncToInt(ws->GetScaledValue())) : 0;
        // Keeps a whole window behind the position: with 10000 samples and a window of 2048 the
        // last position is 7952. A window longer than the recording leaves 0.
        setValue(float(std::clamp(SampleAt(float(where.x)), 0, std::max(length - window, 0))));
        invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CWavetableFileSourceView::onMouseUp(CPoint&, const CButtonState&)
{
    // The position was only set on the control during the drag. The listener is told once here,
    // before the gesture closes.
    if (m_pressed && m_hoverArea == kAreaPosition && !m_selecting && !m_windowDrag)
    {
        NotifyValueChanged();
        endEdit();
    }
    m_pressed = m_windowDrag = m_selecting = false;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWavetableFileSourceView::onMouseEntered(CPoint& where, const CButtonState&)
{
    UpdateHover(where);
    m_hover = true;
    invalid();
    return kMouseEventHandled;
}

CMouseEventResult CWavetableFileSourceView::onMouseExited(CPoint&, const CButtonState&)
{
    m_hover = false;
    invalid();
    return kMouseEventHandled;
}

// Zooms by steps of 1.5 around the sample under the pointer, between one sample per pixel and the
// whole recording.
bool CWavetableFileSourceView::onWheel(const CPoint& where, const CMouseWheelAxis&, const float& distance,
                                       const CButtonState&)
{
    LayOut();
    if (!m_audio || !Inside(m_waveArea, where))
        return false;
    const int32_t under = SampleAt(float(where.x));
    m_zoom = distance > 0 ? std::max(1.0f, m_zoom * (2.0f / 3.0f)) : std::min(m_wholeZoom, m_zoom * 1.5f);
    // Keeps the sample under the pointer at its pixel. From zoom 12 one step in gives 8; with
    // sample 5000 at 100 pixels the view then starts at 4200, and with 600 pixels it ends at 9000.
    const int32_t first = TruncToInt(float(under) - float(where.x - m_waveArea.left) * m_zoom);
    const int32_t last = TruncToInt(float(first) + float(m_waveArea.getWidth()) * m_zoom);
    // SetVisibleRange replaces m_zoom by the scale of the range it could show, which is smaller at
    // the ends of the recording. The chosen zoom is put back, so the next step starts from it.
    const float zoom = m_zoom;
    m_first = m_last = -1;
    SetVisibleRange(first, last);
    m_zoom = zoom;
    invalid();
    return false;
}

// ---- Builders ----------------------------------------------------------------------------------------

namespace
{
// The order of the list matters: the views address their parameters by position in it. The
// pointers are passed on as they are, without taking ownership.
std::vector<CParameter*> Parameters(const SElementRecord& r)
{
    std::vector<CParameter*> out;
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* p : v->list)
            out.push_back(static_cast<CParameter*>(const_cast<void*>(p)));
    return out;
}

// Writes only when the element's XML carries the attribute, so a colour the skin leaves out keeps
// the default of the look.
void Colour(const SElementRecord& r, const char* name, CColor& out)
{
    if (const SSkinValue* v = r.Find(name); v && r.xml && r.xml->Attribute(name))
        out = v->color;
}

// Gathers styles, images, colours and sizes for all three views from one record. Styles and images
// may be null, and the drawing code tests for that.
SWavetableViewLook Look(const SElementRecord& r)
{
    SWavetableViewLook look;
    look.backStyle = r.Pointer<CSkinStyleImpl>("backStyle");
    look.textStyle = r.Pointer<CSkinStyleImpl>("textStyle");
    look.itemStyle = r.Pointer<CSkinStyleImpl>("itemStyle");
    look.markerStyle = r.Pointer<CSkinStyleImpl>("markerStyle");
    look.scrollbarStyle = r.Pointer<CSkinStyleImpl>("scrollbarStyle");
    look.bypassOnStyle = r.Pointer<CSkinStyleImpl>("bypassOnStyle");
    look.bypassOffStyle = r.Pointer<CSkinStyleImpl>("bypassOffStyle");
    look.settingsImage = r.Pointer<CMyImageList>("settingsImage");
    look.bypassImage = r.Pointer<CMyImageList>("bypassImage");
    Colour(r, "lineColor", look.line);
    Colour(r, "lineColor2", look.line2);
    Colour(r, "gridColor", look.grid);
    Colour(r, "pointBackColor", look.pointBack);
    Colour(r, "pointFrameColor", look.pointFrame);
    Colour(r, "waveIndexColor", look.waveIndex);
    Colour(r, "keyframeColor", look.keyframe);
    Colour(r, "waveformColor", look.waveform);
    Colour(r, "selectionColor", look.selection);
    look.lineWidth = r.Find("lineWidth") ? r.Float("lineWidth", 2.0f) : 2.0f;
    look.pointLineWidth = float(r.Int("pointLineWidth", 2));
    look.pointRectRadius = float(r.Int("pointRectRadius", 4));
    look.settingsImageOffset = r.Int("settingsImageOffset", 10);
    // Sizes that would divide or bound by nothing stay at a pixel.
    look.headerHeight = std::max(1, r.Int("headerHeight", 20));
    look.listboxWidth = std::max(0, r.Int("listboxWidth", 80));
    look.itemHeight = std::max(1, r.Int("itemHeight", 20));
    look.itemSpacing = std::max(0, r.Int("itemSpacing", 2));
    look.buttonHeight = std::max(1, r.Int("buttonHeight", 16));
    look.scrollbarSize = std::max(1, r.Int("scrollbarSize", 20));
    look.scrollbarSpacing = std::max(0, r.Int("scrollbarSpacing", 2));
    look.markerSize = std::max(0, r.Int("markerSize", 20));
    return look;
}

// One builder for the three views, which works because they share a constructor signature. If the
// allocation fails it returns null; otherwise FinishDisplay gets the view.
template <class View>
CView* Build(const SElementRecord& r)
{
    std::vector<CParameter*> p = Parameters(r);
    auto* view = new (std::nothrow) View(r.rect, r.editor, p.data(), int(p.size()),
                                         r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"),
                                         Look(r));
    return view ? FinishDisplay(view, r) : nullptr;
}
}  // namespace

CView* BuildWavetableWaveformEditorView(const SElementRecord& r)
{
    return Build<CWavetableWaveformEditorView>(r);
}

CView* BuildWavetableKeyframeView(const SElementRecord& r)
{
    return Build<CWavetableKeyframeView>(r);
}

CView* BuildWavetableFileSourceView(const SElementRecord& r)
{
    return Build<CWavetableFileSourceView>(r);
}
