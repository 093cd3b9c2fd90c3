/*
 * Turns the parameter list into a drawn envelope and turns mouse edits back into parameter writes.
 * UpdateGraph reads the parameters into m_stages, fills the curve buffer and point shapes, and
 * caches the loop border columns; the drag picking and the playback marker then work from that
 * cached layout. Even point indices are nodes (0 is the start, 2s + 2 the end of stage s) and odd
 * ones are curve handles (2s + 1), and the picking, inserting and deleting code all rely on this
 * numbering. Inserting and deleting shift the parameter triples through Write inside one
 * beginEdit/endEdit pair, then call ApplyChanges. On idle the live voice's position becomes a
 * column, which DrawOverlay marks on the curve.
 */
#include "gui/modviews/MultistageEnvelopeView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/DisplayCurves.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/ChunkEditors.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "modules/modulators/MultistageEnvelope.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;
using steppattern::ControlValueOfInt;
using steppattern::IntOfControlValue;

// The modulator colour and label style are kept as pointers, so what they point to has to outlive
// the view and its copies. The marker radius is held to at least 3 and the label gap to at least
// 0, whatever the style says.
CMultistageEnvelopeView::CMultistageEnvelopeView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                                 CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                                 CChunkInstance* node, int sourceNumber,
                                                 const SEnvelopeViewStyle& style, int inset, bool hiRes,
                                                 const char* tooltipTitle, const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, style.colors, EnvelopeGraphSettings(style, true, true, false), true),
      m_modulator(style.modulator),
      m_markerRadius(std::max(3, style.dotRadius)),
      m_labelGap(std::max(0, style.labelGap)),
      m_sourceNumber(sourceNumber),
      m_labelStyle(style.textStyle)
{
}

bool CMultistageEnvelopeView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CMultistageEnvelopeView") == 0) || CBaseDisplay::isTypeOf(className);
}

bool CMultistageEnvelopeView::attached(CView* parent)
{
    // Idle updates, which move the playback marker, start only once the base class has attached
    // successfully.
    const bool ok = CBaseDisplay::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

// Reads an entry as a whole number through its parameter's own conversion. An index past the
// supplied parameters gives 0, so a shorter list does not read outside m_entries.
int CMultistageEnvelopeView::IntValue(int index) const
{
    return index < m_count ? IntOfControlValue(m_entries[size_t(index)].parameter, EntryValue(index)) : 0;
}

// The parameter stores the count less one: 0 means one stage and 31 means 32. The result is
// therefore never 0, and index n - 1 is valid wherever it is used.
int CMultistageEnvelopeView::GetStageCount() const
{
    // A stored count past the stages is kept inside them.
    return std::clamp(IntValue(kStages), 0, kMaxStages - 1) + 1;
}

double CMultistageEnvelopeView::GetStageDuration(int stage) const
{
    const float t = std::clamp(EntryValue(kFirstStage + 3 * stage), 0.0f, 1.0f);
    // With sync a time value of 0 is 1 step and 1.0 is 128 steps (16256 >> 7 = 127, plus 1). For
    // example 0.5 gives 8128 >> 7 = 63, so 64 steps. No synced stage can have zero length.
    if (EntryValue(kTempoSync) > 0.0f)
        return double((int(t * 16256.0f) >> 7) + 1);
    return EnvelopeTableSeconds(t);
}

double CMultistageEnvelopeView::GetTotalTime() const
{
    double total = 0.0;
    for (int s = 0; s < GetStageCount(); ++s)
        total += GetStageDuration(s);
    return total;
}

void CMultistageEnvelopeView::SelectParameter(int index)
{
    // Cleared first so that a parameter outside the stage triples, or an index past the list,
    // leaves no stage selected; setValue then does not snap it.
    m_selectedStage = m_selectedComponent = -1;
    CBaseDisplay::SelectParameter(index);
    if (index >= kFirstStage && index < m_count)
    {
        // Each stage owns three consecutive entries: time, end level, curve. Index 13 gives (13 -
        // 9) / 3 = 1 and (13 - 9) % 3 = 1, the end level of the second stage.
        m_selectedStage = (index - kFirstStage) / 3;
        m_selectedComponent = (index - kFirstStage) % 3;
    }
}

void CMultistageEnvelopeView::setValue(float value)
{
    // Stage times dragged with sync and a snap interval keep whole multiples of the interval.
    if (m_mouseDown && m_selectedComponent == 0 && IntValue(kSnap) > 0 && EntryValue(kTempoSync) > 0.0f)
        value = SnapToStepGrid(value, IntValue(kSnap));
    CBaseDisplay::setValue(value);
}

void CMultistageEnvelopeView::UpdateGraph(int32_t source)
{
    if (source != 0)
        return;
    const int n = GetStageCount();
    m_laidOutStages = n;
    double start = 0.0;
    for (int s = 0; s < n; ++s)
    {
        SEnvelopeSegment& r = m_stages[s];
        r.timeValue = EntryValue(kFirstStage + 3 * s);
        r.endLevel = EntryValue(kFirstStage + 3 * s + 1);
        r.curve = EntryValue(kFirstStage + 3 * s + 2);
        // A stage starts where the one before it ended, so moving one node changes both
        // neighbours. The ascending loop matters: the previous endLevel must already be filled in.
        r.startLevel = s == 0 ? EntryValue(kInitialLevel) : m_stages[s - 1].endLevel;
        r.duration = float(GetStageDuration(s));
        r.startTime = float(start);
        r.cut = 1.0f;
        start += r.duration;
    }
    const float total = float(start);
    const CParameter* lag = GetParameterAt(kLag);
    // The lag smooths the drawn curve only in seconds mode; with tempo sync, or without a lag
    // parameter, the curve is drawn unsmoothed.
    const float smoothing = lag && EntryValue(kTempoSync) <= 0.0f ? lag->GetCurveValue(FadeCurve) : 0.0f;
    float* curve = GetCurveValues();
    const int half = int(MacroValue(m_pointSize) * float(m_renderScale));
    if (total > 0.0f)
    {
        SampleEnvelopeCurve(m_stages, n, curve, m_graphRect, 0.0f, total, smoothing);
        BuildEnvelopePath(m_stages, n, m_graphRect, GetPointArrays(), 0.0f, total, half);
    }
    else
    {
        std::fill(curve, curve + GetCurveBufferSize(), m_stages[0].startLevel);
        BuildEnvelopePath(m_stages, n, m_graphRect, GetPointArrays(), 0.0f, 1.0f, half);
    }
    const float width = float(m_graphRect.getWidth());
    // A loop border with value b sits at the start of stage b, counted from 0 and clamped to the
    // existing stages. With stages of 2, 4 and 2 steps on a 400 pixel graph, border 1 lands at 2 /
    // 8 * 400 = 100 and border 2 at 300. Columns are relative to the graph's left edge.
    auto column = [&](int point) {
        const int stage = std::clamp(point, 0, n - 1);
        return total > 0.0f ? int(MapRange(m_stages[stage].startTime, 0.0f, total, 0.0f, width, false)) : 0;
    };
    m_loopStartColumn = column(IntValue(kLoopStart));
    m_loopEndColumn = column(IntValue(kLoopEnd));
}

STimeGrid CMultistageEnvelopeView::Grid() const
{
    STimeGrid g;
    g.graph = m_graphRect;
    g.band = m_textRect;
    g.style = m_labelStyle;
    g.colour = m_colors.segment;
    g.labelGap = m_labelGap;
    return g;
}

void CMultistageEnvelopeView::DrawForeground(CDrawContext* context)
{
    CColor frame;
    GetFrameColor(&frame, 1.0f, 1.0f);
    DrawLineXY(context, float(m_offscreenRect.left), float(m_graphRect.top), float(m_offscreenRect.right),
               float(m_graphRect.top), &frame, 1.0f, kLineSolid);
    // The grid's unit has to match the one GetTotalTime returns, which is steps with sync and
    // seconds without.
    if (EntryValue(kTempoSync) > 0.0f)
        DrawStepGrid(context, Grid(), GetTotalTime(), std::clamp(IntValue(kSnap), 0, 5));
    else
        DrawSecondsGrid(context, Grid(), GetTotalTime());
}

bool CMultistageEnvelopeView::UpdateOnIdle()
{
    CBaseDisplay::UpdateOnIdle();
    SLiveSource live;
    const void* generator = FindLiveGenerator(m_preset, m_sourceNumber, m_layerIndex, &live) ? live.voice : nullptr;
    // -1 stands for no playing voice; DrawOverlay draws nothing then.
    int column = -1;
    if (generator)
    {
        const int n = GetStageCount();
        const float p = live.position;
        // The whole part of the live position is the stage and the fraction is the progress
        // through it. With stages of 2, 4 and 2 steps, 1.5 means 2 + 0.5 * 4 = 4 of 8 steps, the
        // middle of the graph. A position that is not finite counts as the start.
        int k = std::isfinite(p) ? int(std::floor(p)) : 0;
        float f = std::isfinite(p) ? p - float(k) : 0.0f;
        // A position past the last stage, as when stages were removed, is pinned to the end of the
        // envelope.
        if (k >= n)
        {
            k = n - 1;
            f = 1.0f;
        }
        k = std::max(0, k);
        double elapsed = 0.0;
        for (int s = 0; s < k; ++s)
            elapsed += GetStageDuration(s);
        elapsed += double(f) * GetStageDuration(k);
        const double total = GetTotalTime();
        const int width = int(m_graphRect.getWidth());
        column = total > 0.0 ? std::clamp(int(elapsed * double(width) / total), 0, width) : 0;
    }
    // The generator pointer is only compared, never dereferenced. A new voice at the same column
    // still causes a redraw, while an unchanged voice and column cause none.
    const bool changed = generator != m_shownGenerator;
    m_shownGenerator = generator;
    if (column != m_playbackColumn)
    {
        m_playbackColumn = column;
        invalid();
    }
    else if (changed)
        invalid();
    SetModulationShown(m_playbackColumn >= 0);
    return true;
}

void CMultistageEnvelopeView::DrawOverlay(CDrawContext* context)
{
    if (m_playbackColumn < 0)
        return;
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    CColor line, fill;
    ShadeColor(&line, m_modulator, f.modulationIntensity, f.modulationAlpha);
    ShadeColor(&fill, m_modulator, f.modulationIntensity * 0.9f, f.modulationAlpha * 0.9f);
    // The playback column can equal the graph width, one past the last curve sample, so the lookup
    // is limited to the buffer. Taking the level from the drawn curve keeps the dot on the line,
    // smoothing included.
    const int column = std::min(m_playbackColumn, std::max(0, int(GetCurveBufferSize()) - 1));
    const float value = GetCurveValues()[size_t(column)];
    const CPoint centre = OffscreenToView(CPoint(
        m_graphRect.left + m_playbackColumn,
        MapRange(std::clamp(value, 0.0f, 1.0f), 0.0f, 1.0f, float(m_graphRect.bottom), float(m_graphRect.top), false)));
    const float r = float(m_markerRadius);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(centre.x), float(getViewSize().bottom), float(centre.x), float(getViewSize().top), &line,
               2.0f, kLineSolid);
    context->setFillColor(fill);
    context->setFrameColor(line);
    context->setLineWidth(2.0f);
    context->drawEllipse(CRect(centre.x - r, centre.y - r, centre.x + r, centre.y + r), kDrawFilled);
}

void CMultistageEnvelopeView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    // The base class runs first, and the full 0 to 1 ranges and directions set after it are the
    // defaults that the cases below narrow.
    CBaseDisplay::PickDragParameters(position, buttons);
    m_xMin = m_yMin = 0.0f;
    m_xMax = m_yMax = 1.0f;
    m_xDirection = m_yDirection = true;
    CCursorType cursor = kCursorDefault;
    const int h = m_hoveredPoint;
    const int n = GetStageCount();
    if (h < 0)
    {
        const float x = float(position.x);
        const CParameter* ls = GetParameterAt(kLoopStart);
        const CParameter* le = GetParameterAt(kLoopEnd);
        // Loop borders are grabbed within 5 pixels, and only when no point is hovered. Where both
        // borders share a column, the start is the one picked.
        if (std::abs(x - float(m_graphRect.left + m_loopStartColumn)) < 5.0f)
        {
            m_dragX = kLoopStart;
            m_xMin = ControlValueOfInt(ls, 1);
            // The start may move from stage 1 up to the loop end, and the end from the loop start
            // up to the last stage, so a drag cannot cross the borders. The max calls keep each
            // upper limit from falling below its lower one.
            m_xMax = ControlValueOfInt(ls, std::max(1, IntValue(kLoopEnd)));
            cursor = kCursorHSize;
        }
        else if (std::abs(x - float(m_graphRect.left + m_loopEndColumn)) < 5.0f)
        {
            m_dragX = kLoopEnd;
            m_xMin = ControlValueOfInt(le, IntValue(kLoopStart));
            m_xMax = ControlValueOfInt(le, std::max(IntValue(kLoopStart), IntValue(kStages)));
            cursor = kCursorHSize;
        }
    }
    else if (h == 0)
    {
        m_dragY = kInitialLevel;
        cursor = kCursorVSize;
    }
    else if (h % 2 == 1 && (h - 1) / 2 < n)
    {
        const int s = (h - 1) / 2;
        m_dragY = kFirstStage + 3 * s + 2;
        // A rising stage drags its curve the other way round.
        if (h + 1 < m_pointCount && GetPointRect(h + 1).getCenter().y < GetPointRect(h - 1).getCenter().y)
            m_yDirection = false;
        cursor = kCursorVSize;
    }
    else if ((h - 2) / 2 < n)
    {
        // An end point drags two parameters at once: sideways its own stage's duration, up and
        // down the end level.
        const int s = (h - 2) / 2;
        m_dragX = kFirstStage + 3 * s;
        m_dragY = kFirstStage + 3 * s + 1;
        cursor = kCursorSizeAll;
    }
    if (CFrame* frame = getFrame())
        frame->setCursor(cursor);
}

// SelectParameter has to come first, because setValue acts on the selected entry and decides about
// snapping from the selected component.
void CMultistageEnvelopeView::Write(int index, float value)
{
    SelectParameter(index);
    setValue(value);
    NotifyValueChanged();
}

// Inverse of the seconds branch of GetStageDuration, by way of samples at the current rate.
// Without tables or a valid rate it returns 0, and durations beyond the curve are held at 1.
float CMultistageEnvelopeView::TimeValueOfSeconds(double seconds) const
{
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables || tables->settings.sampleRate <= 0)
        return 0.0f;
    const float samples = float(std::max(0.0, seconds) * double(tables->settings.sampleRate));
    return std::clamp(float(InvertCurve128(samples, tables->EnvelopeTimeSamplesCurve)) / 16252.0f, 0.0f, 1.0f);
}

bool CMultistageEnvelopeView::InsertPoint(int32_t first, const CPoint& position)
{
    const int n = GetStageCount();
    const int i = first / 2;
    // Refused before beginEdit, so a full envelope or a point with no following node leaves the
    // parameters untouched.
    if (n >= kMaxStages || i < 0 || i >= n || first + 2 >= m_pointCount)
        return false;
    const float x0 = float(GetPointRect(first).getCenter().x), x1 = float(GetPointRect(first + 2).getCenter().x);
    const double d = GetStageDuration(i);
    // The click's share of the stage's width becomes its share of the duration: in a 4 step stage
    // drawn from x = 100 to 300, a click at 150 gives 1. This and d are taken before the writes
    // below change the stage.
    const double g = x1 > x0 ? double(float(position.x) - x0) * d / double(x1 - x0) : 0.0;
    const bool sync = EntryValue(kTempoSync) > 0.0f;
    const int snap = IntValue(kSnap);
    beginEdit();
    // Copies from the last stage down so that no triple is overwritten before it has moved. With 3
    // stages and i = 1, stage 2 goes to 3, then 1 to 2; the second half thus inherits the old end
    // level and curve.
    for (int j = n - 1; j >= i; --j)
        for (int c = 0; c < 3; ++c)
            Write(kFirstStage + 3 * (j + 1) + c, EntryValue(kFirstStage + 3 * j + c));
    const CParameter* ls = GetParameterAt(kLoopStart);
    const CParameter* le = GetParameterAt(kLoopEnd);
    // The count first, then the end, then the start: the borders stay in order at every write.
    const int loopStart = IntValue(kLoopStart), loopEnd = IntValue(kLoopEnd);
    Write(kStages, ControlValueOfInt(GetParameterAt(kStages), n));
    // Borders beyond the split stage follow their stages. Splitting stage 1 turns a loop of 2 to 3
    // into 3 to 4, while a loop of 1 to 3 becomes 1 to 4 and takes in the new point.
    if (loopEnd > i)
        Write(kLoopEnd, ControlValueOfInt(le, loopEnd + 1));
    if (loopStart > i)
        Write(kLoopStart, ControlValueOfInt(ls, loopStart + 1));
    Write(kFirstStage + 3 * i + 2, 0.5f);
    Write(kFirstStage + 3 * i + 1,
          MapRange(float(position.y), float(m_graphRect.bottom), float(m_graphRect.top), 0.0f, 1.0f, false));
    float firstTime, secondTime;
    if (sync)
    {
        if (snap > 0)
        {
            firstTime = std::clamp(SnapToStepGrid(float((g - 1.0) / 127.0), snap), 0.0f, 1.0f);
            // The second half gets what the snapped first half leaves over, so snapping does not
            // stretch the whole. With 16 steps and a first half snapped to 4, it stores (16 - 4 -
            // 1) / 127, or 12 steps.
            secondTime = std::clamp(float((d - (double(firstTime) * 127.0 + 1.0) - 1.0) / 127.0), 0.0f, 1.0f);
        }
        else
        {
            firstTime = std::clamp(float((g - 1.0) / 127.0), 0.0f, 1.0f);
            secondTime = std::clamp(float((d - g - 1.0) / 127.0), 0.0f, 1.0f);
        }
    }
    else
    {
        firstTime = TimeValueOfSeconds(g);
        secondTime = TimeValueOfSeconds(d - g);
    }
    Write(kFirstStage + 3 * i, firstTime);
    Write(kFirstStage + 3 * (i + 1), secondTime);
    endEdit();
    ApplyChanges();
    return true;
}

bool CMultistageEnvelopeView::DeletePoint(int32_t point, const CPoint&)
{
    if (point <= 0)
        return false;
    // A stage's curve handle and its end point both select that stage: points 3 and 4 give stage
    // 1. The start point and the last stage's points are refused, so at least one stage remains.
    const int s = (point - 1) / 2;
    const int last = std::clamp(IntValue(kStages), 0, kMaxStages - 1);
    if (s >= last)
        return false;
    // Summed before any write, since the shifts below overwrite the second duration.
    const double sum = GetStageDuration(s) + GetStageDuration(s + 1);
    const bool sync = EntryValue(kTempoSync) > 0.0f;
    beginEdit();
    // Stage s takes the end level and curve of the stage after it, which removes the node between
    // them. Copying upwards reads each entry before it is replaced; the times move separately
    // because stage s receives the sum instead.
    for (int j = s; j < last; ++j)
        for (int c = 1; c < 3; ++c)
            Write(kFirstStage + 3 * j + c, EntryValue(kFirstStage + 3 * (j + 1) + c));
    for (int j = s + 1; j < last; ++j)
        Write(kFirstStage + 3 * j, EntryValue(kFirstStage + 3 * (j + 1)));
    const CParameter* ls = GetParameterAt(kLoopStart);
    const CParameter* le = GetParameterAt(kLoopEnd);
    // Start, then end, then count, the reverse of inserting, so that the borders stay in order
    // while they shrink.
    if (IntValue(kLoopStart) > s)
        Write(kLoopStart, ControlValueOfInt(ls, IntValue(kLoopStart) - 1));
    // Dividing by 128 survives the rounding down in GetStageDuration: 3 + 5 = 8 steps store
    // 0.0625, which reads back as (1016 >> 7) + 1 = 8. Sums above 128 steps are held at 128.
    Write(kFirstStage + 3 * s, sync ? std::clamp(float(sum / 128.0), 0.0f, 1.0f) : TimeValueOfSeconds(sum));
    if (IntValue(kLoopEnd) > s)
        Write(kLoopEnd, ControlValueOfInt(le, IntValue(kLoopEnd) - 1));
    Write(kStages, ControlValueOfInt(GetParameterAt(kStages), last - 1));
    endEdit();
    ApplyChanges();
    return true;
}
