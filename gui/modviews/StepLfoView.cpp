/*
 * Edits and displays an LFO made of up to kMaxSteps steps, each with a start, an end, a curve and
 * a length, in one or two lanes. The parameters are the only lasting state: UpdateGraph turns them
 * into segment records, sampled curves and handle positions on each paint, and edits go back
 * through Write, which selects a parameter before setting it. A press first settles the edit mode,
 * and the drag then moves handles, paints whole steps or collects a freehand curve that is fitted
 * step by step. Separately, an idle timer follows the playing voice and the overlay draws its
 * modulated curve. Graph and mouse work in scaled offscreen pixels, the overlay in view pixels.
 */
#include "gui/modviews/StepLfoView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/WaveshaperCurves.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/EnvelopeViews.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/skins/Skin.h"
#include "modules/modulators/SequencerLFO.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;
using steppattern::ControlValueOfInt;
using steppattern::IntOfControlValue;

CSequencerLFOView::CSequencerLFOView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                     CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                     CChunkInstance* node, int sourceNumber, const SStepLfoViewStyle& style,
                                     int inset, bool hiRes, const char* tooltipTitle, const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, style.colors, EnvelopeGraphSettings(style, true, true, true), true),
      m_modulator(style.modulator),
      m_markerRadius(std::max(3, style.markerRadius)),
      m_sourceNumber(sourceNumber)
{
    // Three handles belong to a step: start, curve and end. PickDragParameters relies on the same
    // grouping when it divides a point's index by 3.
    m_groupSize = 3;
}

// Answers to the class name and to the element name the skins use, so lookups by either find the
// view.
bool CSequencerLFOView::isTypeOf(IdStringPtr className) const
{
    return (className && (std::strcmp(className, "CSequencerLFOView") == 0 ||
                          std::strcmp(className, "CMultistageLFOView") == 0)) ||
           CBaseDisplay::isTypeOf(className);
}

bool CSequencerLFOView::attached(CView* parent)
{
    const bool ok = CBaseDisplay::attached(parent);
    // The idle updates drive the playback display, so they start only once the view really sits in
    // a parent.
    if (ok)
        StartIdleUpdates();
    return ok;
}

// Converts through the parameter's own scaling, so list and integer parameters give their index.
// An index past the end gives 0, but a negative one isn't caught and must not be passed.
int CSequencerLFOView::IntValue(int index) const
{
    return index < m_count ? IntOfControlValue(m_entries[size_t(index)].parameter, EntryValue(index)) : 0;
}

int CSequencerLFOView::GetStepCount() const
{
    // The parameter stores the count minus one: a stored 15 means 16 steps. The result lies
    // between 1 and kMaxSteps, so callers may divide by it and use n - 1 as the last step.
    return std::clamp(IntValue(kSteps), 0, kMaxSteps - 1) + 1;
}

int CSequencerLFOView::GetEditMode() const
{
    // There are six modes, and a value outside them is taken to the nearest one.
    return std::clamp(IntValue(kEditMode), 0, 5);
}

void CSequencerLFOView::SelectParameter(int index)
{
    // Cleared before the early return, so that a parameter outside the steps, such as the loop
    // start, isn't quantised as a level by setValue.
    m_selectedRecord = m_selectedComponent = -1;
    CBaseDisplay::SelectParameter(index);
    if (index < kFirstStep || index >= m_count)
        return;
    // Splits the index into the step k and the offset d inside it. Offsets 0 to 3 lead to the
    // first lane's record and the rest to the record kMaxSteps further on. Offset 5 of step 2, for
    // example, gives record 2 + kMaxSteps and component 1. Offsets without a component, such as 3,
    // give -1.
    const int d = (index - kFirstStep) % kValuesPerStep, k = (index - kFirstStep) / kValuesPerStep;
    m_selectedRecord = d < 4 ? k : k + kMaxSteps;
    m_selectedComponent = (d == 0 || d == 4) ? 3 : (d == 1 || d == 5) ? 1 : (d == 2 || d == 6) ? 2 : -1;
}

void CSequencerLFOView::setValue(float value)
{
    const int q = IntValue(kQuantise);
    // Snaps to the nearest of q equal divisions, but only during a mouse drag and only for
    // components 1 and 3, so curves, wheel steps and menu edits keep their exact value. With q =
    // 4, a value of 0.3 becomes floor(1.7) / 4 = 0.25. The result depends on SelectParameter
    // having run for the same parameter.
    if (m_mouseDown && q > 0 && (m_selectedComponent == 1 || m_selectedComponent == 3))
        value = std::floor(float(q) * value + 0.5f) / float(q);
    CBaseDisplay::setValue(value);
}

// Stacks the step numbers, the graph and the step lengths from top to bottom and resizes the
// sample buffers to the graph. The base class goes first because the offscreen rectangle and scale
// are read afterwards.
void CSequencerLFOView::OnContentRectChanged(const CRect& content)
{
    CBaseDisplay::OnContentRectChanged(content);
    const float s = float(m_renderScale);
    const float W = float(m_offscreenRect.getWidth()), H = float(m_offscreenRect.getHeight());
    const float R = std::trunc(MacroValue(m_cornerRadius) * s), L = std::trunc(MacroValue(m_lineWidth) * s);
    const float T = s * float(m_textHeight ? m_textHeight->GetInt() : 0);
    // The sides are inset by the corner radius, so text and curve stay clear of the rounded
    // corners. The max keeps the right edge from passing the left one in a very narrow view.
    m_labelBand = CRect(R, L, std::max(R, W - R), L + T);
    m_lengthBand = CRect(R, H - L - T, std::max(R, W - R), H - L);
    // Fills the space between the two bands with a gap of one unscaled pixel on either side. If
    // the view is too low for that, the height becomes 0 instead of negative.
    m_graphRect = CRect(R, L + T + s, std::max(R, W - R), std::max(L + T + s, H - L - T - s));
    m_textRect = m_labelBand;
    m_graphWidth = std::max(0, int(std::trunc(float(m_graphRect.getWidth()))));
    // Two values per pixel column and four spare ones; the sizes are never zero, even for an empty
    // graph.
    m_curveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
    m_modulatedCurveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
    // The view's own buffers follow the graph too.
    for (auto& lane : m_lanes)
        lane.assign(size_t(2 * m_graphWidth + 4), 0.0f);
    // Holds two freehand samples per column and two spare ones, which FitStep subtracts again.
    // Levels lie between 0 and 1, so -1 marks a sample that hasn't been drawn.
    m_drawing.assign(size_t(2 * m_graphWidth + 2), -1.0f);
}

void CSequencerLFOView::UpdateGraph(int32_t source)
{
    // The display has one graph, so requests for another source have nothing to compute.
    if (source != 0)
        return;
    const int n = GetStepCount();
    const float gate = std::clamp(EntryValue(kGate), 0.0f, 1.0f);
    for (int k = 0; k < n; ++k)
        for (int lane = 0; lane < 2; ++lane)
        {
            // The second lane's records start at kMaxSteps and not at n, so their place doesn't
            // move when the step count changes. SelectParameter uses the same offset.
            SEnvelopeSegment& r = m_records[k + lane * kMaxSteps];
            const int base = lane ? kStart2 : kStart;
            r.startLevel = EntryValue(Index(k, base));
            r.endLevel = EntryValue(Index(k, base + 1));
            r.curve = EntryValue(Index(k, base + 2));
            // Each step is one unit long, so the time axis counts steps and the curve spans 0 to
            // n. The step length parameter doesn't alter the drawn width.
            r.startTime = float(k);
            r.duration = 1.0f;
            r.cut = gate;
        }
    // The handle size is scaled because the handles are placed in offscreen pixels.
    const int half = int(MacroValue(m_pointSize) * float(m_renderScale));
    float* plain = GetCurveValues();
    const size_t columns = size_t(m_graphWidth);
    if (!HasTwoLanes())
    {
        // With one lane both rectangles cover the whole graph and both buffers receive the same
        // curve, so code that reads a lane finds valid data in either case.
        m_laneRect[0] = m_laneRect[1] = m_graphRect;
        SampleEnvelopeCurve(m_records, n, plain, m_graphRect, 0.0f, float(n), 0.0f);
        BuildStepCurvePoints(m_records, n, m_graphRect, GetPointArrays(), 0.0f, float(n), half);
        std::copy(plain, plain + columns, m_lanes[0].begin());
        std::copy(plain, plain + columns, m_lanes[1].begin());
    }
    else
    {
        const float t = float(m_graphRect.top), b = float(m_graphRect.bottom);
        // Halves the graph and leaves two pixels between the lanes. A height of 100 gives h = 49,
        // so the lanes cover 0 to 49 and 51 to 100.
        const float h = std::floor((b - t) * 0.5f - 1.0f);
        m_laneRect[0] = CRect(m_graphRect.left, t, m_graphRect.right, t + std::max(0.0f, h));
        m_laneRect[1] = CRect(m_graphRect.left, t + h + 2, m_graphRect.right, t + 2 * std::max(0.0f, h) + 2);
        const float smoothing = EntryValue(kSmoothing);
        SampleEnvelopeCurve(m_records, n, m_lanes[0].data(), m_laneRect[0], 0.0f, float(n), smoothing);
        SampleEnvelopeCurve(m_records + kMaxSteps, n, m_lanes[1].data(), m_laneRect[1], 0.0f, float(n), smoothing);
        SCurvePointArrays points = GetPointArrays();
        BuildStepCurvePoints(m_records, n, m_laneRect[0], points, 0.0f, float(n), half);
        // The second lane's handles are appended behind the first lane's in the same arrays. The
        // shifted pointers and the reduced capacity keep them from overwriting the first set or
        // running past the end, and the combined count is set afterwards. PickDragParameters
        // depends on this order to tell the lanes apart.
        const int first = *points.count;
        int32_t second = 0;
        SCurvePointArrays rest {points.rects + first, points.kinds + first, points.visible + first,
                                points.capacity - first, &second};
        BuildStepCurvePoints(m_records + kMaxSteps, n, m_laneRect[1], rest, 0.0f, float(n), half);
        SetPointCount(first + second);
        // The plain curve is a weighted sum of the lanes: a mix of 0.25 takes three quarters of
        // the first and one quarter of the second.
        const float mix = std::clamp(EntryValue(kMix), 0.0f, 1.0f);
        for (size_t c = 0; c < columns; ++c)
            plain[c] = (1.0f - mix) * m_lanes[0][c] + mix * m_lanes[1][c];
    }
    const float width = float(m_graphRect.getWidth());
    // Converts the loop's first step to a column: step 4 of 16 in a graph 320 wide lies at column
    // 80. The clamp to the last step covers a stored start beyond the current step count.
    m_loopStartColumn = int(MapRange(float(std::clamp(IntValue(kLoopStart), 0, n - 1)), 0.0f, float(n), 0.0f, width,
                                     false));
    // The loop runs to the last step, so its end is the right edge, and dragging that edge changes
    // the step count.
    m_loopEndColumn = int(width);
    // In a graph too narrow to hold both markers they share the last column, which is kept at 0 or
    // above.
    if (m_loopStartColumn >= int(width) - 1)
        m_loopStartColumn = m_loopEndColumn = std::max(0, int(width) - 1);
}

void CSequencerLFOView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    const float s = float(m_renderScale);
    if (!getTransparency())
    {
        CColor frame, back;
        const float r = MacroValue(m_cornerRadius) * s;
        DrawRoundRect(context, m_offscreenRect, r, r, r, r, kDrawFilledAndStroked, MacroValue(m_lineWidth) * s,
                      GetFrameColor(&frame, 1.0f, 1.0f), GetBackColor(&back, 1.0f, 1.0f));
    }
    // Recomputed on each paint, because the curves, lane rectangles and handles used below must
    // match the current parameters and step count.
    UpdateGraph(0);
    CColor line, line2;
    GetLineColor(&line, 1.0f, 1.0f);
    GetLineColor2(&line2, 1.0f, 1.0f);
    const float graphLine = MacroValue(m_graphLineWidth) * s;
    // The lanes appear separately only while the mouse is over the view or dragging; otherwise the
    // mixed curve is drawn across the whole graph.
    const bool apart = HasTwoLanes() && (m_mouseInside || m_mouseDown);
    if (apart)
        for (int lane = 0; lane < 2; ++lane)
            DrawLoopedGraph(context, m_laneRect[lane], m_lanes[lane].data(), 0, 0.0f, 1.0f, 0.0f, &line2,
                            &kTransparentCColor, &line, graphLine);
    else
        DrawLoopedGraph(context, m_graphRect, GetCurveValues(), 0, 0.0f, 1.0f, 0.0f, &line2, &kTransparentCColor,
                        &line, graphLine);
    const int n = GetStepCount();
    const float stepWidth = float(m_graphRect.getWidth()) / float(n);
    // Without a text style the step numbers and lengths are left out, and the rest is drawn as
    // usual.
    if (m_textStyle)
        for (int k = 0; k < n; ++k)
        {
            const float left = float(m_graphRect.left) + float(k) * stepWidth;
            char text[32];
            std::snprintf(text, sizeof(text), "%d", k + 1);
            m_textStyle->DrawText(context, CRect(left + 1, m_labelBand.top, left + stepWidth - 1, m_labelBand.bottom),
                                  text, 1.0f);
            // Cleared so that a list parameter that writes nothing doesn't leave the step number
            // in the length band.
            text[0] = 0;
            CParameter* length = GetParameterAt(Index(k, kLength));
            // A list parameter names its values; a plain one shows the lengths by their index.
            if (length && length->GetValueList())
                length->GetValueText(text, 31, 0);
            else
            {
                static const char* const kLengths[] = {"1", "1/2", "1/3", "1/4"};
                std::snprintf(text, sizeof(text), "%s", kLengths[std::clamp(IntValue(Index(k, kLength)), 0, 3)]);
            }
            m_textStyle->DrawText(context, CRect(left + 1, m_lengthBand.top, left + stepWidth - 1, m_lengthBand.bottom),
                                  text, 1.0f);
        }
    CColor separator;
    GetSegmentColor(&separator, 1.0f, 0.5f);
    const float L = MacroValue(m_lineWidth) * s;
    // Starts at 1 because a separator stands between two steps; the outer edges belong to the
    // frame.
    for (int k = 1; k < n; ++k)
    {
        const float x = float(m_graphRect.left) + float(k) * stepWidth;
        DrawLineXY(context, x, L, x, float(m_offscreenRect.bottom) - L, &separator, s, kLineSolid);
    }
    const int q = IntValue(kQuantise);
    // Shows the levels a drag snaps to: q = 4 draws lines at 1/4, 1/2 and 3/4. A q of 1 has no
    // inner level and draws none, and the limit of 256 bounds the work for large values.
    if ((m_mouseInside || m_mouseDown) && q >= 1)
        for (int i = 1; i < std::min(q, 256); ++i)
        {
            const float y = MapRange(float(i) / float(q), 0.0f, 1.0f, float(m_graphRect.bottom), float(m_graphRect.top),
                                     false);
            DrawLineXY(context, float(m_offscreenRect.left), y, float(m_offscreenRect.right), y, &separator, s,
                       kLineSolid);
        }
}

bool CSequencerLFOView::UpdateOnIdle()
{
    CBaseDisplay::UpdateOnIdle();
    SLiveSource live;
    // Null when the search finds no live voice for this source and layer. The pointer serves here
    // only for tests and comparison and isn't dereferenced.
    const void* generator = FindLiveGenerator(m_preset, m_sourceNumber, m_layerIndex, &live) ? live.voice : nullptr;
    int column = -1;
    if (generator)
    {
        const int n = GetStepCount();
        // The published position: the step plus the phase inside it.
        const float position = std::isfinite(live.position) ? std::clamp(live.position, 0.0f, float(n)) : 0.0f;
        // A position of exactly n is counted as the end of the last step, not as a step beyond it.
        // With n = 4 and a position of 3.25 the step is 3 and the phase 0.25.
        const int step = std::clamp(int(std::floor(position)), 0, n - 1);
        const float phase = std::clamp(position - float(step), 0.0f, 1.0f);
        const float p = float(step) + phase;
        m_currentStep = int(std::floor(p));
        // The graph is measured in scaled offscreen pixels, but the overlay draws in view pixels,
        // so the scale is divided out. At a width of 200 and 4 steps, position 3.25 falls on
        // column 162.
        const int width = int(std::trunc(float(m_graphRect.getWidth()) / float(m_renderScale)));
        column = std::clamp(int(p * float(width) / float(n)), 0, width);
    }
    // A new voice may start on the column the old one showed, so the voice is compared as well as
    // the column.
    const bool changed = generator != m_shownGenerator;
    m_shownGenerator = generator;
    // Repaints only if the marker has moved by a whole column or the voice has changed, which
    // spares redraws while the timer keeps running.
    if (column != m_playbackColumn || changed)
    {
        m_playbackColumn = column;
        invalid();
    }
    // Column -1 means that nothing is playing, and then the modulation display is switched off.
    SetModulationShown(m_playbackColumn >= 0);
    return true;
}

void CSequencerLFOView::DrawOverlay(CDrawContext* context)
{
    if (m_playbackColumn < 0)
        return;
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    // The graph rectangle is stored in offscreen pixels and has to be converted, or the overlay
    // would be misplaced at render scales other than 1.
    const CPoint topLeft = OffscreenToView(m_graphRect.getTopLeft());
    const CPoint bottomRight = OffscreenToView(CPoint(m_graphRect.right, m_graphRect.bottom));
    const CRect graph(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    const int columns = std::max(0, int(graph.getWidth()));
    const int n = GetStepCount();
    if (columns > 0)
    {
        m_live.resize(size_t(columns));
        m_liveSteps.resize(size_t(columns));
        // Only the first n entries are filled, and n goes to the renderer as the step count. The
        // values include the current modulation, so the overlay can differ from the edited curve
        // beneath it.
        SSequencerLfoStep steps[kMaxSteps];
        for (int k = 0; k < n; ++k)
        {
            steps[k].startLevel = GetModulatedValue(Index(k, kStart));
            steps[k].endLevel = GetModulatedValue(Index(k, kEnd));
            steps[k].curve = GetModulatedValue(Index(k, kCurve));
            steps[k].startLevel2 = GetModulatedValue(Index(k, kStart2));
            steps[k].endLevel2 = GetModulatedValue(Index(k, kEnd2));
            steps[k].curve2 = GetModulatedValue(Index(k, kCurve2));
        }
        // With a single lane the mix is forced to 0, so values left in the hidden second lane
        // don't show.
        RenderSequencerLFODisplayCurve(m_liveSteps.data(), m_live.data(), columns, GetModulatedValue(kSmoothing),
                                       HasTwoLanes() ? GetModulatedValue(kMix) : 0.0f, 1.0f, 0.0f,
                                       GetModulatedValue(kGate), GetModulatedValue(kBd), n, steps);
        CColor fill;
        ShadeColor(&fill, m_modulator, f.modulationIntensity, f.modulationAlpha);
        const CColor none(255, 255, 255, 0);
        ::DrawGraph(context, graph, EntryValue(kMode) != 0.0f ? m_live.data() : m_liveSteps.data(), 0, 0.0f, 1.0f,
                  0.0f, &fill, &none, MacroValue(m_graphLineWidth));
    }
    CColor line, dot, step;
    // The position line is shaded a tenth stronger than the curve's fill and the dot a tenth
    // weaker.
    ShadeColor(&line, m_modulator, f.modulationIntensity * 1.1f, f.modulationAlpha * 1.1f);
    ShadeColor(&dot, m_modulator, f.modulationIntensity * 0.9f, f.modulationAlpha * 0.9f);
    const float x = float(graph.left) + float(m_playbackColumn);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, x, float(graph.top), x, float(graph.bottom), &line, 2.0f, kLineSolid);
    // The dot's height is read from m_live, which is filled only when there is at least one
    // column.
    if (columns > 0)
    {
        const float v = std::clamp(m_live[size_t(std::clamp(m_playbackColumn, 0, columns - 1))], 0.0f, 1.0f);
        const float y = MapRange(v, 0.0f, 1.0f, float(graph.bottom), float(graph.top), false);
        const float r = float(m_markerRadius);
        context->setFillColor(dot);
        context->drawEllipse(CRect(x - r, y - r, x + r, y + r), kDrawFilled);
    }
    // The step was stored by the idle update, and the count may have shrunk since, so it is tested
    // against the current n. The highlight is drawn last and half transparent, which leaves the
    // curve visible below it.
    if (m_currentStep >= 0 && m_currentStep < n)
    {
        const float w = float(graph.getWidth()) / float(n);
        GetSegmentColor(&step, 0.5f, 0.5f);
        DrawRectangle(context, CRect(graph.left + w * float(m_currentStep), graph.top,
                                     graph.left + w * float(m_currentStep + 1), graph.bottom),
                      kDrawFilled, 1.0f, nullptr, &step);
    }
}

// Points outside the graph give the nearest step and lane, so clicks and wheel moves in the bands
// above and below still find their step.
void CSequencerLFOView::LocateStep(const CPoint& position, int* step, int* lane) const
{
    const int n = GetStepCount();
    const float f = MapRange(float(position.x), float(m_graphRect.left), float(m_graphRect.right), 0.0f, float(n),
                             false);
    *step = std::clamp(int(std::floor(f)), 0, n - 1);
    *lane = 0;
    // Splits the graph at half its height: 60 pixels down in a graph 100 high gives 1.2 and so
    // lane 1. A graph without height stays at lane 0, which also avoids dividing by zero.
    if (HasTwoLanes() && m_graphRect.getHeight() > 0)
        *lane = std::clamp(int(std::floor(float(position.y - m_graphRect.top) * 2.0f /
                                          float(m_graphRect.getHeight()))),
                           0, 1);
}

// The single path for edits made here. Selecting first matters, because setValue decides by the
// selected component whether to snap. The written parameter stays selected afterwards. Callers
// open and close the edit themselves, so several writes can share one. Indices out of range are
// ignored.
void CSequencerLFOView::Write(int index, float value)
{
    if (index < 0 || index >= m_count)
        return;
    SelectParameter(index);
    setValue(value);
    NotifyValueChanged();
}

float CSequencerLFOView::LevelAt(float y) const
{
    // Screen y grows downwards, so the graph's bottom maps to 0 and its top to 1. The clamp lets a
    // drag continue beyond the edges at the limit value.
    return std::clamp(MapRange(y, float(m_graphRect.bottom), float(m_graphRect.top), 0.0f, 1.0f, false), 0.0f, 1.0f);
}

// Decides from the mouse position and the edit mode which parameters a drag will change, and sets
// the cursor to match. It also serves plain hovering, so anything that writes has to check
// m_mouseDown first.
void CSequencerLFOView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    CBaseDisplay::PickDragParameters(position, buttons);
    m_xMin = m_yMin = 0.0f;
    m_xMax = m_yMax = 1.0f;
    m_xDirection = m_yDirection = true;
    m_linkedSecond = false;
    CCursorType cursor = kCursorDefault;
    const int n = GetStepCount();
    const int mode = GetEditMode();
    const float reach = MacroValue(m_pointSize) * float(m_renderScale);
    if (m_hoveredPoint < 0)
    {
        const float x = float(position.x);
        if (std::abs(x - float(m_graphRect.left + m_loopStartColumn)) < reach)
        {
            m_dragX = kLoopStart;
            // The steps parameter holds the index of the last step, so this limit keeps the loop
            // start from being dragged past it.
            m_xMax = ControlValueOfInt(GetParameterAt(kLoopStart), IntValue(kSteps));
            cursor = kCursorHSize;
        }
        else if (std::abs(x - float(m_graphRect.left + m_loopEndColumn)) < reach)
        {
            // Dragging the end marker edits the step count, up to kMaxSteps steps. The start
            // marker is tested first and wins where the two lie together.
            m_dragX = kSteps;
            m_xMax = ControlValueOfInt(GetParameterAt(kSteps), kMaxSteps - 1);
            cursor = kCursorHSize;
        }
        else if (mode == kDrawing)
            std::fill(m_drawing.begin(), m_drawing.end(), -1.0f);
        else
        {
            int step, lane;
            LocateStep(position, &step, &lane);
            const int base = lane ? kStart2 : kStart;
            // In connected mode the end of a step and the start of the next are picked as a pair,
            // so the joint stays closed. The last step has no successor and moves only its end.
            // The other modes pick both ends of the step itself.
            if (mode == kConnected)
            {
                m_dragY = Index(step, base + 1);
                if (step + 1 < n)
                    m_dragY2 = Index(step + 1, base);
            }
            else
            {
                m_dragY = Index(step, base);
                m_dragY2 = Index(step, base + 1);
            }
        }
    }
    else
    {
        const int p = m_hoveredPoint;
        // Handles come in threes, with the second lane's after the n steps of the first. With n =
        // 16, point 50 gives 50 / 3 = 16, hence lane 1 and step 0, and 50 % 3 = 2 names its end
        // handle.
        const int lane = p / 3 >= n ? 1 : 0;
        const int step = std::clamp(p / 3 - lane * n, 0, n - 1);
        const int kind = p % 3;
        const int base = lane ? kStart2 : kStart;
        cursor = kCursorVSize;
        // Ties a second level to the dragged one. On a press it is set to the same value at once,
        // closing a gap that another mode may have left; while hovering nothing is written.
        // m_linkedSecond makes onMouseMoved keep the two equal.
        auto link = [&](int second) {
            m_dragY2 = second;
            m_linkedSecond = true;
            if (m_mouseDown)
            {
                beginEdit();
                Write(second, EntryValue(m_dragY));
            }
        };
        if (kind == 0)
        {
            // A rising step starts at 0, as Paint writes it, so its start handle can't be dragged.
            if (mode != kRising)
            {
                m_dragY = Index(step, base);
                if ((mode == kConnected || mode == kDrawing) && step > 0)
                    link(Index(step - 1, base + 1));
                else if (mode == kFlat)
                    link(Index(step, base + 1));
            }
        }
        else if (kind == 1)
        {
            m_dragY = Index(step, base + 2);
            // For a curve handle, p - 1 is the step's start and p + 1 its end. The end lies higher
            // when its y is smaller, and the drag direction is then reversed.
            if (p + 1 < m_pointCount && GetPointRect(p + 1).getCenter().y < GetPointRect(p - 1).getCenter().y)
                m_yDirection = false;
        }
        else if (mode != kFalling)
        {
            m_dragY = Index(step, base + 1);
            if ((mode == kConnected || mode == kDrawing) && step + 1 < n)
                link(Index(step + 1, base));
            else if (mode == kFlat)
                link(Index(step, base));
        }
    }
    // A view that isn't attached has no frame and so no cursor to set.
    if (CFrame* frame = getFrame())
        frame->setCursor(cursor);
}

// Shapes one step in a single stroke for the three painting modes and does nothing in the others.
// Only the two levels are written, so the step's curve and length survive. The mode is the one
// stored at the press, so a stroke keeps its shape until the button is released.
void CSequencerLFOView::Paint(int step, int lane, float level)
{
    const int base = lane ? kStart2 : kStart;
    const int mode = m_modeAtPress;
    if (mode == kFlat)
    {
        Write(Index(step, base), level);
        Write(Index(step, base + 1), level);
    }
    else if (mode == kRising)
    {
        Write(Index(step, base), 0.0f);
        Write(Index(step, base + 1), level);
    }
    else if (mode == kFalling)
    {
        Write(Index(step, base), level);
        Write(Index(step, base + 1), 0.0f);
    }
}

CMouseEventResult CSequencerLFOView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (buttons & kRButton)
    {
        // The menu handles the right click completely, so no drag starts and no move or release
        // event is requested.
        ShowStepMenu(where);
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    const CMouseEventResult result = CBaseDisplay::onMouseDown(where, buttons);
    // Alt switches to connected mode and Control to flat mode; with both held, Alt wins. The new
    // mode is stored in the parameter, so it remains after the press.
    if (buttons & (kAlt | kControl))
    {
        beginEdit();
        Write(kEditMode, ControlValueOfInt(GetParameterAt(kEditMode), (buttons & kAlt) ? kConnected : kFlat));
        endEdit();
    }
    m_painting = false;
    // Read after the modifier keys have had their effect, so this very stroke already paints in
    // the new mode.
    m_modeAtPress = GetEditMode();
    const CPoint position = ViewToOffscreen(where);
    m_previousX = float(position.x);
    m_previousLevel = LevelAt(float(position.y));
    LocateStep(position, &m_dragStep, &m_paintLane);
    // Painting starts only on free graph area. A press on a handle or a loop marker drags that
    // instead.
    if (m_hoveredPoint < 0 && m_dragX < 0 &&
        (m_modeAtPress == kFlat || m_modeAtPress == kRising || m_modeAtPress == kFalling))
    {
        beginEdit();
        m_paintLevel = LevelAt(float(position.y));
        Paint(m_dragStep, m_paintLane, m_paintLevel);
        m_painting = true;
    }
    return result;
}

void CSequencerLFOView::FitStep(int step)
{
    const int n = GetStepCount();
    // The two spare entries at the buffer's end are left out, so the steps divide exactly the
    // drawn range.
    const size_t total = m_drawing.size() >= 2 ? m_drawing.size() - 2 : 0;
    // The step's share of the samples: with 320 samples and 16 steps, step 3 covers 60 up to but
    // not including 80.
    const size_t from = size_t(std::floor(float(step) * float(total) / float(n)));
    const size_t to = std::min(total, size_t(std::floor(float(step + 1) * float(total) / float(n))));
    // A curve can't be fitted to fewer than two samples, so very narrow steps keep their values.
    if (to <= from + 1)
        return;
    std::vector<float> samples(m_drawing.begin() + long(from), m_drawing.begin() + long(to));
    SEnvelopeSegment fitted;
    if (!FitCurveToValues(&fitted, samples.data(), int(samples.size())))
        return;
    beginEdit();
    // The fitted values are clamped because a fit may overshoot the 0 to 1 range of the
    // parameters. They go into the first lane, and the step's length is reset to the first choice.
    Write(Index(step, kStart), std::clamp(fitted.startLevel, 0.0f, 1.0f));
    Write(Index(step, kCurve), std::clamp(fitted.curve, 0.0f, 1.0f));
    Write(Index(step, kEnd), std::clamp(fitted.endLevel, 0.0f, 1.0f));
    Write(Index(step, kLength), ControlValueOfInt(GetParameterAt(Index(step, kLength)), 0));
    endEdit();
}

CMouseEventResult CSequencerLFOView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!m_mouseDown)
        return CBaseDisplay::onMouseMoved(where, buttons);
    const CPoint position = ViewToOffscreen(where);
    const int n = GetStepCount();
    const float width = std::max(1.0f, float(m_graphRect.getWidth()));
    // The mouse position in steps: halfway across a graph with 16 steps gives 8.0.
    float f = MapRange(float(position.x), float(m_graphRect.left), float(m_graphRect.right), 0.0f, float(n), false);
    int step;
    if (f < 0)
    {
        // Left of the graph there is no step; -1 keeps painting from spilling into step 0.
        step = -1;
        f = 0;
    }
    else if (f >= float(n))
    {
        // Held just below n, so the position still belongs to the last step. With 16 steps and a
        // width of 320 it becomes 15.996875.
        f = float(n) - 1.0f / width;
        step = n - 1;
    }
    else
        step = int(std::floor(f));
    const float level = LevelAt(float(position.y));
    if (m_modeAtPress == kDrawing && !m_drawing.empty())
    {
        // Samples from mouse x, kept inside the buffer when the mouse leaves the graph.
        const int last = int(m_drawing.size()) - 1;
        // Two samples per pixel column, the density m_drawing was sized for.
        const int from = std::clamp(int(std::floor(2.0f * (m_previousX - float(m_graphRect.left)))), 0, last);
        const int to = std::clamp(int(std::floor(2.0f * (float(position.x) - float(m_graphRect.left)))), 0, last);
        // Fills the samples between the last two mouse positions, since a fast move skips pixels.
        // From 10 to 14, sample 12 gets the level halfway between both. When the mouse moves left,
        // from exceeds to and nothing is stored.
        for (int i = from; i <= to; ++i)
        {
            const float t = to > from ? float(i - from) / float(to - from) : 1.0f;
            m_drawing[size_t(i)] = m_previousLevel + (level - m_previousLevel) * t;
        }
        // Once the mouse enters a later step, the one it leaves is turned into a curve. m_dragStep
        // still holds the old step here.
        if (m_dragStep >= 0 && step > m_dragStep)
            FitStep(m_dragStep);
        // Updated on leftward moves as well, so the next segment starts where the mouse really
        // was.
        m_previousX = float(position.x);
        m_previousLevel = level;
    }
    else if (m_painting && step >= 0 && step != m_dragStep)
        Paint(step, m_paintLane, level);
    m_dragPosition = f;
    // Stored only after the comparisons above, which need the previous step to notice a change.
    m_dragStep = step;
    const CMouseEventResult result = CBaseDisplay::onMouseMoved(where, buttons);
    // A joined point follows the dragged one exactly, quantised the same way.
    if (m_linkedSecond && m_dragY >= 0 && m_dragY2 >= 0 && EntryValue(m_dragY2) != EntryValue(m_dragY))
    {
        Write(m_dragY2, EntryValue(m_dragY));
        ApplyChanges();
    }
    return result;
}

bool CSequencerLFOView::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons)
{
    const CPoint position = ViewToOffscreen(where);
    int step, lane;
    LocateStep(position, &step, &lane);
    const float d = GetWheelDirection(distance);
    if (position.y >= m_lengthBand.top && position.y <= m_lengthBand.bottom)
    {
        // Turns through the four lengths and wraps around: one up from 3 gives 0, one down from 0
        // gives 3. A wheel event without direction leaves the length alone.
        int length = IntValue(Index(step, kLength)) + (d > 0 ? 1 : d < 0 ? -1 : 0);
        if (length < 0)
            length = 3;
        else if (length > 3)
            length = 0;
        beginEdit();
        Write(Index(step, kLength), ControlValueOfInt(GetParameterAt(Index(step, kLength)), length));
        endEdit();
    }
    else
    {
        // A direction of 1 moves the level by 1/127, about 0.0079, or a tenth of that with Shift.
        const float delta = d / 127.0f * ((buttons & kShift) ? 0.1f : 1.0f);
        const int base = lane ? kStart2 : kStart;
        beginEdit();
        // Start and end move by the same amount but are clamped separately, so a sloping step
        // flattens once one end reaches the limit.
        Write(Index(step, base), std::clamp(EntryValue(Index(step, base)) + delta, 0.0f, 1.0f));
        Write(Index(step, base + 1), std::clamp(EntryValue(Index(step, base + 1)) + delta, 0.0f, 1.0f));
        endEdit();
    }
    ApplyChanges();
    SetDirty();
    invalid();
    return true;
}

// Opens a gap at k by moving the later steps up, then fills it with a step at level x. Passing k =
// n appends at the end. It fails without a change when the pattern is full or k is out of range.
bool CSequencerLFOView::InsertStep(int k, int kind, float x)
{
    const int n = GetStepCount();
    if (n >= kMaxSteps || k < 0 || k > n)
        return false;
    if (x >= 1.0f)
        x = 1.0f;
    // Written as a negated comparison so that NaN also ends up at the middle level, together with
    // zero and negative values.
    if (!(x > 0.0f))
        x = 0.5f;
    beginEdit();
    // Runs from the last step down to k, so that each step is copied before its slot is
    // overwritten. The lower limit on free steps above ensures that slot j + 1 exists.
    for (int j = n - 1; j >= k; --j)
        for (int v = 0; v < kValuesPerStep; ++v)
            Write(Index(j + 1, v), EntryValue(Index(j, v)));
    // Kind 2 rises from 0 to x, kind 3 falls from x to 0, and other kinds stay flat at x. These
    // numbers are the tags of the insert menu.
    const float start = kind == 2 ? 0.0f : x, end = kind == 3 ? 0.0f : x;
    Write(Index(k, kStart), start);
    Write(Index(k, kEnd), end);
    Write(Index(k, kCurve), 0.5f);
    Write(Index(k, kW), 0.0f);
    Write(Index(k, kStart2), start);
    Write(Index(k, kEnd2), end);
    Write(Index(k, kCurve2), 0.5f);
    Write(Index(k, kW2), 0.0f);
    Write(Index(k, kLength), ControlValueOfInt(GetParameterAt(Index(k, kLength)), 0));
    // The count first: the loop start never passes the last step.
    const int loopStart = IntValue(kLoopStart);
    // The parameter holds the count minus one, so n stands for n + 1 steps.
    Write(kSteps, ControlValueOfInt(GetParameterAt(kSteps), n));
    // A loop start behind the new step moves with its contents: inserting at 2 turns 5 into 6. A
    // start at k itself stays, so the new step becomes the first of the loop.
    if (loopStart > k)
        Write(kLoopStart, ControlValueOfInt(GetParameterAt(kLoopStart), loopStart + 1));
    endEdit();
    ApplyChanges();
    SetDirty();
    invalid();
    return true;
}

// Closes the gap by moving the later steps down one place. The last remaining step can't be
// deleted, because the parameter can't express a count of zero.
bool CSequencerLFOView::DeleteStep(int k)
{
    const int n = GetStepCount();
    if (n <= 1 || k < 0 || k >= n)
        return false;
    beginEdit();
    // Runs upwards, the reverse of InsertStep, because here the values move to the lower slot.
    for (int j = k + 1; j < n; ++j)
        for (int v = 0; v < kValuesPerStep; ++v)
            Write(Index(j - 1, v), EntryValue(Index(j, v)));
    // A loop start behind the deleted step follows its contents down; deleting step 1 turns a
    // start of 3 into 2.
    if (IntValue(kLoopStart) > k)
        Write(kLoopStart, ControlValueOfInt(GetParameterAt(kLoopStart), IntValue(kLoopStart) - 1));
    // One step fewer than n, stored as the count minus one: 4 steps become 3 and the parameter 2.
    Write(kSteps, ControlValueOfInt(GetParameterAt(kSteps), n - 2));
    endEdit();
    ApplyChanges();
    SetDirty();
    invalid();
    return true;
}

void CSequencerLFOView::SetStepLength(int step, int length)
{
    beginEdit();
    // Lengths are list indices from 0 to 3, in the order the menu shows them, and others are taken
    // to the nearest.
    Write(Index(step, kLength), ControlValueOfInt(GetParameterAt(Index(step, kLength)), std::clamp(length, 0, 3)));
    endEdit();
    ApplyChanges();
    SetDirty();
    invalid();
}

namespace
{
// Carries the clicked step and its current length through the untyped context pointer into
// FillStepMenu. It lives on the stack of ShowStepMenu, so the menu must not keep the pointer.
struct SStepMenu
{
    int step;
    int length;
};
// Builds the entries whose tags ShowStepMenu evaluates: 1 to 3 insert, 4 deletes, and 5 to 8
// choose a length. The title and the submenus use -1 and 0, which trigger nothing there.
void FillStepMenu(CPopupMenu* menu, void* context)
{
    auto* m = static_cast<SStepMenu*>(context);
    char title[32];
    std::snprintf(title, sizeof(title), "Step %d", m->step + 1);
    if (CDropdownMenuItem* item = menu->AddEntry(title, -1))
        item->setIsTitle(true);
    menu->AddSeparator();
    if (CDropdown* insert = menu->AddSubMenu("Insert Step", 0))
    {
        insert->AddEntry("Step", 1);
        insert->AddEntry("Up", 2);
        insert->AddEntry("Down", 3);
    }
    menu->AddEntry("Delete Step", 4);
    menu->AddSeparator();
    if (CDropdown* lengths = menu->AddSubMenu("Step Length", 0))
    {
        const char* texts[] = {"1", "1/2", "1/3", "1/4"};
        // The tag is 5 plus the length's index, so the third entry, 1/3, has tag 7. ShowStepMenu
        // subtracts the 5 again.
        for (int i = 0; i < 4; ++i)
            if (CDropdownMenuItem* item = lengths->AddEntry(texts[i], 5 + i))
                item->setChecked(i == m->length);
    }
}
} // namespace

void CSequencerLFOView::ShowStepMenu(const CPoint& where)
{
    const CPoint position = ViewToOffscreen(where);
    int step, lane;
    LocateStep(position, &step, &lane);
    // Step and length are read before the menu opens, so the chosen action applies to the step
    // that was clicked.
    SStepMenu context {step, IntValue(Index(step, kLength))};
    const int tag = RunViewContextMenu(this, where, FillStepMenu, &context);
    // The height of the click sets the new step's level: three quarters up the graph gives 0.75.
    // The mapping isn't clamped here, since InsertStep limits the value itself.
    if (tag >= 1 && tag <= 3)
        InsertStep(step, tag, MapRange(float(position.y), float(m_graphRect.bottom), float(m_graphRect.top), 0.0f,
                                       1.0f, false));
    else if (tag == 4)
        DeleteStep(step);
    else if (tag >= 5 && tag <= 8)
        SetStepLength(step, tag - 5);
}
