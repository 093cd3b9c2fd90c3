/*
 * Draws envelopes as curves with time grids, drag handles and, for the ADSR view, a marker at the
 * playing position. The stage views turn parameter values into three stage records; UpdateGraph
 * chains their durations and hands them to the shared sampling and path code. The foreground then
 * draws a seconds or step grid from the same records, so FillStages must have run before any total
 * is taken. Idle updates turn a live voice position into a column, which the overlay draws over
 * the curve. The grain view skips the stage records and fills its curve straight from crossfade
 * tables.
 */
#include "gui/displays/EnvelopeViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/DspTables.h"
#include "dsp/SampleRateTables.h"
#include "engine/EngineResources.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "modules/modulators/ADSREnvelopeGenerator.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Rows must stay sorted by rising limit, because the first limit above the total wins. A total of
// 0.5 s takes the 0.6 row: a line every 0.025 s and labels with two decimals.
const STimeGridRow kRows[] = {
    {0.1, 0.005, "%d", 1000, "ms"}, {0.15, 0.005, "%d", 1000, "ms"}, {0.2, 0.01, "%d", 1000, "ms"},
    {0.3, 0.01, "%.2f", 1, "s"},    {0.4, 0.02, "%.2f", 1, "s"},     {0.6, 0.025, "%.2f", 1, "s"},
    {0.8, 0.05, "%.2f", 1, "s"},    {1.2, 0.05, "%.2f", 1, "s"},     {1.6, 0.1, "%.1f", 1, "s"},
    {2.4, 0.1, "%.1f", 1, "s"},     {3.2, 0.2, "%.1f", 1, "s"},      {4.8, 0.25, "%.1f", 1, "s"},
    {6.4, 0.5, "%.1f", 1, "s"},     {12.8, 0.5, "%.1f", 1, "s"},
};
// Takes totals of 12.8 s and up, with a line every second. It is returned without a limit test, so
// the search cannot come back empty.
const STimeGridRow kLastRow = {1e30, 1.0, "%d", 1, "s"};

// Accepts the view's own name or one of the three display base names; a null name matches nothing.
bool IsClass(IdStringPtr name, const char* own)
{
    return name && (std::strcmp(name, own) == 0 || std::strcmp(name, "CBaseDisplay") == 0 ||
                    std::strcmp(name, "CBaseControl") == 0 || std::strcmp(name, "CBaseView") == 0);
}

// The font is set first because the context measures with its current font. Without a style or
// font the width is 0.
float TextWidth(CDrawContext* context, const CSkinStyleImpl* style, const char* text)
{
    if (!style || !style->GetFont())
        return 0.0f;
    context->setFont(style->GetFont());
    return float(context->getStringWidth(text));
}

// A label left-aligned from x + 2, centred in the band; false when it is left out.
bool DrawLabel(CDrawContext* context, const STimeGrid& g, float x, const char* text, float& lastRight)
{
    const float w = TextWidth(context, g.style, text);
    const float left = x + 2.0f;
    // lastRight is the right edge of the last label drawn, and a skipped label leaves it alone.
    // With a gap of 10 and a last edge at 50, x must be above 60. A label that would reach the
    // band's right edge is dropped too.
    if (!(x > lastRight + float(g.labelGap)) || !(left + w < float(g.band.right)))
        return false;
    CColor colour;
    g.style->GetForeColor(colour, 1.0f, 1.0f);
    context->setFont(g.style->GetFont());
    context->setFontColor(colour);
    context->drawString(text, CRect(left, g.band.top, left + w + 1.0f, g.band.bottom), kLeftText, true);
    lastRight = left + w;
    return true;
}

// The total must not be 0; both grids return early in that case. Position 0.25 of 1.0 in a graph
// 200 wide starting at 10 gives 60.
float ColumnX(const STimeGrid& g, double position, double total)
{
    return float(g.graph.left + position * g.graph.getWidth() / total);
}
}  // namespace

// The limit itself is excluded: a total of exactly 0.1 takes the 0.15 row. The reference points
// into static tables, so callers may keep it.
const STimeGridRow& FindTimeGridRow(double total)
{
    for (const STimeGridRow& row : kRows)
        if (total < row.limit)
            return row;
    return kLastRow;
}

void FormatTimeLabel(const STimeGridRow& row, double seconds, char* out, int size)
{
    const double v = seconds * row.factor;
    char number[32];
    // An integer format needs an int argument and the others a double, hence the two calls. The
    // small addition stops a product that rounding left just under a whole number from being cut
    // to the number below.
    if (std::strcmp(row.format, "%d") == 0)
        std::snprintf(number, sizeof(number), "%d", int(v + 1e-9));
    else
        std::snprintf(number, sizeof(number), row.format, v);
    std::snprintf(out, size_t(size), "%s%s", number, row.unit);
}

void FormatStepLabel(int steps, char* out, int size)
{
    // Whole beats, counted from 0 while the label counts from 1. Step 80 is beat 5, shown as
    // "2.2"; step 64 is beat 4, the start of a bar, shown as "2".
    const int n = steps / 16;
    if (n % 4 == 0)
        std::snprintf(out, size_t(size), "%d", n / 4 + 1);
    else
        std::snprintf(out, size_t(size), "%d.%d", n / 4 + 1, n % 4 + 1);
}

void DrawSecondsGrid(CDrawContext* context, const STimeGrid& g, double total, std::vector<double>* labels)
{
    // Zero-length envelopes have no time axis to divide.
    if (!(total > 0.0) || g.graph.getWidth() <= 0)
        return;
    const STimeGridRow& row = FindTimeGridRow(total);
    CColor colour;
    ShadeColor(&colour, g.colour, 1.0f, 0.5f);
    int lines = 0;
    double last = row.step;
    // Starts at 1 and stops before the total, so no line falls on either edge of the graph.
    // Multiplying by i instead of adding the step keeps rounding errors from piling up.
    for (int i = 1; i * row.step < total; ++i)
    {
        const float x = ColumnX(g, i * row.step, total);
        DrawLineXY(context, x, float(g.graph.top), x, float(g.graph.bottom), &colour, 1.0f, kLineSolid);
        last = i * row.step;
        ++lines;
    }
    if (!g.style || !g.style->GetFont())
        return;
    char text[32];
    // The label of the last line serves as the width sample for the spacing below. When the total
    // is too short for a line, the first step is measured instead.
    FormatTimeLabel(row, lines ? last : row.step, text, sizeof(text));
    const double bandWidth = std::max(1.0, double(g.band.getWidth()));
    // Counts the whole grid steps that a label and its gap cover; one more gives the label
    // spacing. For 1 s the step is 0.05, so a band of 400 has 20 pixels per step. A label of 35
    // plus a gap of 10 covers 2.25 steps, k is 2, and labels come every 0.15 s, 60 pixels apart.
    const int k = int((double(g.labelGap) + TextWidth(context, g.style, text)) * total / (bandWidth * row.step));
    const double labelStep = row.step * (k + 1);
    float lastRight = -1e9f;
    // Unlike the lines, labels start at position 0. Only positions whose label was really drawn
    // are reported to the caller.
    for (int i = 0; i * labelStep < total; ++i)
    {
        const double position = i * labelStep;
        FormatTimeLabel(row, position, text, sizeof(text));
        if (DrawLabel(context, g, ColumnX(g, position, total), text, lastRight) && labels)
            labels->push_back(position);
    }
}

void DrawStepGrid(CDrawContext* context, const STimeGrid& g, double total, int emphasis, std::vector<double>* labels)
{
    if (!(total > 0.0) || g.graph.getWidth() <= 0)
        return;
    CColor colour;
    ShadeColor(&colour, g.colour, 1.0f, 0.5f);
    if (total > 16.0)
        for (int s = 16; s < total; s += 16)
        {
            const float x = ColumnX(g, s, total);
            // Lines at multiples of 64 steps, the bar starts, reach up through the label band; the
            // other beat lines stop at the top of the graph.
            const float top = s % 64 == 0 ? float(g.band.top) : float(g.graph.top);
            DrawLineXY(context, x, top, x, float(g.graph.bottom), &colour, 1.0f, kLineSolid);
        }
    if (g.style && g.style->GetFont())
    {
        char text[32];
        // A sample label with a beat part, built from the last bar number reached, gives the width
        // used for the spacing.
        std::snprintf(text, sizeof(text), "%d.1", int(total / 16.0) / 4);
        const double w = TextWidth(context, g.style, text);
        const double span = (w + g.labelGap) * total / std::max(1.0, double(g.band.getWidth()));
        // Rounds the label's width in steps up to 1, 2, 4 or 8 beats. With 256 steps on a band of
        // 320, a label of 20 and a gap of 10 span 24 steps, so labels come every 32: "1", "1.3",
        // "2". Beyond 128 the spacing grows no further, and DrawLabel drops the labels that would
        // collide.
        const int labelStep = span <= 16 ? 16 : span <= 32 ? 32 : span <= 64 ? 64 : 128;
        float lastRight = -1e9f;
        for (int s = 0; s < total; s += labelStep)
        {
            FormatStepLabel(s, text, sizeof(text));
            if (DrawLabel(context, g, ColumnX(g, s, total), text, lastRight) && labels)
                labels->push_back(s);
        }
    }
    if (emphasis >= 1 && emphasis <= 5)
    {
        // Emphasis 1 to 5 gives a strong line every 4, 8, 16, 32 or 64 steps; other values draw
        // none. This loop includes the total itself, so a strong line can fall on the right edge.
        const int every = 4 << (emphasis - 1);
        CColor strong;
        ShadeColor(&strong, g.colour, 1.0f, 0.25f);
        for (int s = every; s <= total; s += every)
        {
            const float x = ColumnX(g, s, total);
            DrawLineXY(context, x, float(g.graph.top), x, float(g.graph.bottom), &strong, 3.0f, kLineSolid);
        }
    }
}

// Reads a table of 128 base values, in samples, followed by 128 slopes. Dividing by the sample
// rate turns the result into seconds; without tables or a valid rate it is 0.
float EnvelopeTableSeconds(float t)
{
    const CSampleRateTables* tables = GetSampleRateTables();
    if (!tables || tables->settings.sampleRate <= 0)
        return 0.0f;
    const float* E = tables->EnvelopeTimeSamplesCurve;
    // 16256 is 127 * 128, so the quotient picks the entry and the remainder is the distance into
    // it. A time of 0.5 gives 8128, which is entry 63 with remainder 64: E[63] + 64 * E[191].
    // Non-finite input counts as 0, since converting it to int is undefined.
    const int e = std::clamp(int((std::isfinite(t) ? t : 0.0f) * 16256.0f), 0, 16256);
    const int i = std::min(e / 128, 127);
    return (E[i] + float(e - i * 128) * E[128 + i]) / float(tables->settings.sampleRate);
}

// ---- The stage envelopes

CStageEnvelopeView::CStageEnvelopeView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                       CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                       CChunkInstance* node, int sourceNumber, const SEnvelopeViewStyle& style,
                                       int inset, bool hiRes, const char* tooltipTitle, const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, style.colors, EnvelopeGraphSettings(style, false, true, false)),
      m_modulator(style.modulator),
      m_dotRadius(style.dotRadius),
      m_sourceNumber(sourceNumber),
      m_labelGap(style.labelGap),
      m_labelStyle(style.textStyle),
      m_hold(node)
{
}

void CStageEnvelopeView::SetChunkInstance(CChunkInstance* node)
{
    CBaseDisplay::SetChunkInstance(node);
    // The hold follows m_node, so the base class has to handle the new node first. UpdateOnIdle
    // asks the hold whether the node is still in the tree.
    m_hold.Reset(m_node);
}

bool CStageEnvelopeView::attached(CView* parent)
{
    const bool ok = CBaseDisplay::attached(parent);
    // Idle updates move the playhead, and they start only once the base class reports success.
    if (ok)
        StartIdleUpdates();
    return ok;
}

// Works on the time values of the last FillStages and does not refresh them. The unit is whatever
// GetStageDuration returns: seconds, or steps for a tempo-synced ADSR.
double CStageEnvelopeView::GetTotalDuration() const
{
    double total = 0.0;
    for (int i = 0; i < m_stageCount; ++i)
        total += GetStageDuration(i, m_stages[i].timeValue);
    return total;
}

STimeGrid CStageEnvelopeView::Grid() const
{
    STimeGrid g;
    g.graph = m_graphRect;
    g.band = m_textRect;
    g.style = m_labelStyle;
    g.colour = m_colors.segment;
    g.labelGap = m_labelGap;
    return g;
}

// Only source 0 builds the graph. Stages are laid end to end, each starting where the one before
// it stops, and the sampled curve and the handles use the same records and total so that they line
// up.
void CStageEnvelopeView::UpdateGraph(int32_t source)
{
    if (source != 0)
        return;
    FillStages();
    double start = 0.0;
    for (int i = 0; i < m_stageCount; ++i)
    {
        SEnvelopeSegment& s = m_stages[i];
        s.duration = GetStageDuration(i, s.timeValue);
        s.startTime = float(start);
        s.cut = 1.0f;
        start += s.duration;
    }
    const float total = float(start);
    float* curve = GetCurveValues();
    if (total > 0.0f)
    {
        SampleEnvelopeCurve(m_stages, m_stageCount, curve, m_graphRect, 0.0f, total, SmoothingTime());
        BuildEnvelopePath(m_stages, m_stageCount, m_graphRect, GetPointArrays(), 0.0f, total,
                          int(MacroValue(m_pointSize)));
    }
    else
    {
        // Stages that all last nothing: a flat line at the start level, the points at the left.
        std::fill(curve, curve + GetCurveBufferSize(), m_stages[0].startLevel);
        BuildEnvelopePath(m_stages, m_stageCount, m_graphRect, GetPointArrays(), 0.0f, 1.0f,
                          int(MacroValue(m_pointSize)));
    }
}

// The total goes to the grid unconverted, so the steps flag must agree with the unit that
// GetStageDuration returns.
void CStageEnvelopeView::DrawBorderAndGrid(CDrawContext* context, bool steps, int emphasis)
{
    CColor frame;
    GetFrameColor(&frame, 1.0f, 1.0f);
    DrawLineXY(context, float(m_offscreenRect.left), float(m_graphRect.top), float(m_offscreenRect.right),
               float(m_graphRect.top), &frame, 1.0f, kLineSolid);
    if (steps)
        DrawStepGrid(context, Grid(), GetTotalDuration(), emphasis);
    else
        DrawSecondsGrid(context, Grid(), GetTotalDuration());
}

// x and y are view indexes of parameters, with -1 for an axis that drags nothing. Call it after
// the base class's PickDragParameters, as both stage views do, so that these choices are the ones
// that stay. The frame is null while the view is not attached.
void CStageEnvelopeView::SetDrag(int32_t x, int32_t y, bool yNormal, CCursorType cursor)
{
    m_dragX = x;
    m_dragY = y;
    m_xMin = m_yMin = 0.0f;
    m_xMax = m_yMax = 1.0f;
    m_xDirection = true;
    m_yDirection = yNormal;
    if (CFrame* frame = getFrame())
        frame->setCursor(cursor);
}

bool CStageEnvelopeView::UpdateOnIdle()
{
    // A node a load or an undo took out of the tree has no voice to show.
    if (!m_hold.IsInTree())
    {
        // Redraws only if something live was still showing, so a detached node does not cause a
        // repaint on every idle call.
        if (IsModulationShown() || m_playheadColumn >= 0)
        {
            SetModulationShown(false);
            m_playheadColumn = -1;
            invalid();
        }
        m_shownGenerator = nullptr;
        return true;
    }
    CBaseDisplay::UpdateOnIdle();
    const void* generator = nullptr;
    int column = -1;
    // Live positions only while the live display is on: the published copy, its voice compared later.
    SLiveSource live;
    if (FindLiveGenerator(m_preset, m_sourceNumber, m_layerIndex, &live))
    {
        generator = live.voice;
        {
            // Refills the records so that the total and the stage lengths below come from the same
            // current values.
            FillStages();
            const double total = GetTotalDuration();
            const float p = std::isfinite(live.position) ? live.position : 0.0f;
            // The whole part of the position is the stage and the fraction is the progress through
            // it; 3 means the envelope has finished.
            const int s = std::clamp(int(p), 0, 3);
            const int width = int(m_graphRect.getWidth());
            if (total > 0.0 && width > 0)
            {
                double elapsed = 0.0;
                if (s == 3)
                    elapsed = total;
                else
                {
                    for (int i = 0; i < s; ++i)
                        elapsed += GetStageDuration(i, m_stages[i].timeValue);
                    elapsed += double(p - float(s)) * GetStageDuration(s, m_stages[s].timeValue);
                }
                // With stages of 1, 2 and 1 s, position 1.5 is 1 + 0.5 * 2 = 2 s of 4, which is
                // column 100 of 200. The result may equal the width, one past the last column, and
                // DrawOverlay allows for that.
                column = std::clamp(int(double(width) * elapsed / total), 0, width);
            }
        }
    }
    // The voice pointer is kept only for comparison. A new voice forces a redraw even when its
    // playhead falls on the same column.
    const bool generatorChanged = generator != m_shownGenerator;
    m_shownGenerator = generator;
    if (column != m_playheadColumn)
    {
        m_playheadColumn = column;
        invalid();
    }
    else if (generatorChanged)
        invalid();
    return true;
}

void CStageEnvelopeView::DrawOverlay(CDrawContext* context)
{
    if (m_playheadColumn < 0)
        return;
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    CColor line, fill;
    ShadeColor(&line, m_modulator, f.modulationIntensity, f.modulationAlpha);
    ShadeColor(&fill, m_modulator, f.modulationIntensity * 0.9f, f.modulationAlpha * 0.9f);
    // A finished envelope puts the playhead one past the last column, so the curve is read at its
    // last sample while the line stays at the true position.
    const int column = std::min(m_playheadColumn, std::max(0, int(GetCurveBufferSize()) - 1));
    const float value = GetCurveValues()[size_t(column)];
    const CPoint centre = OffscreenToView(CPoint(
        m_graphRect.left + m_playheadColumn,
        MapRange(std::clamp(value, 0.0f, 1.0f), 0.0f, 1.0f, float(m_graphRect.bottom), float(m_graphRect.top), false)));
    // Converting a second point, one radius to the right, scales the dot from offscreen to view
    // coordinates.
    const CPoint edge = OffscreenToView(CPoint(m_graphRect.left + m_playheadColumn + m_dotRadius, 0));
    const float r = float(edge.x - centre.x);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(centre.x), float(getViewSize().bottom), float(centre.x), float(getViewSize().top), &line,
               2.0f, kLineSolid);
    context->setFillColor(fill);
    context->setFrameColor(line);
    context->setLineWidth(2.0f);
    context->drawEllipse(CRect(centre.x - r, centre.y - r, centre.x + r, centre.y + r), kDrawFilled);
}

// ---- ADSR

bool CADSREnvelopeView::isTypeOf(IdStringPtr className) const
{
    // Names that IsClass rejects go straight to CControl.
    return IsClass(className, "CADSREnvelopeView") || CControl::isTypeOf(className);
}

void CADSREnvelopeView::FillStages()
{
    auto v = [&](int i) { return EntryValue(i); };
    const bool model = v(kTimeModel) > 0.0f;
    // With a time model active, the slope range 0 to 1 is squeezed into 32/127 to 60/127, so 0.5
    // becomes 46/127, about 0.36. Without one the slope is used as it is.
    auto slope = [&](float s) { return model ? 32.0f / 127.0f + s * 28.0f / 127.0f : s; };
    m_stages[0].timeValue = v(kAttackTime);
    m_stages[0].startLevel = v(kStartLevel);
    m_stages[0].endLevel = v(kAttackLevel);
    m_stages[0].curve = slope(v(kAttackSlope));
    m_stages[1].timeValue = v(kDecayTime);
    // Attack and sustain levels are each used twice, as the end of one stage and the start of the
    // next, which keeps the curve unbroken. Sustain has no length of its own: release follows
    // decay directly.
    m_stages[1].startLevel = v(kAttackLevel);
    m_stages[1].endLevel = v(kSustainLevel);
    m_stages[1].curve = slope(v(kDecaySlope));
    m_stages[2].timeValue = v(kReleaseTime);
    m_stages[2].startLevel = v(kSustainLevel);
    m_stages[2].endLevel = v(kFinalLevel);
    m_stages[2].curve = slope(v(kReleaseSlope));
}

float CADSREnvelopeView::GetStageDuration(int stage, float t) const
{
    // Tempo sync returns whole steps from 1 to 128 instead of seconds: 0 gives 1, 0.5 gives 64 and
    // 1 gives 128. DrawForeground tests the same value to choose the step grid.
    if (EntryValue(kTempoSync) > 0.0f)
        return float((int(t * 16256.0f) >> 7) + 1);
    // The parameter counts models from 1, and 0 selects the plain time table. If the engine, the
    // model or its table is missing, the code also falls through to that table.
    const int n = int(EntryValue(kTimeModel));
    if (n >= 1)
    {
        // The model the generator itself would choose for this layer.
        CMidiSynthEngine* engine = CMidiSynthEngine::PeekInstance();
        auto* synth = m_preset ? static_cast<CMidiSynthPlugin*>(m_preset->GetInstance()) : nullptr;
        CMidiLayer* layer = synth ? synth->FindLayer(m_layerIndex) : nullptr;
        const int generation = layer ? layer->GetSettings().generation : 2;
        const SAnalogEnvelopeModel* m = engine ? engine->GetEnvelopeModel(generation == 0, n - 1) : nullptr;
        const float* T = !m ? nullptr : stage == 0 ? m->attackTable : stage == 1 ? m->decayTable : m->releaseTable;
        if (T && m->tableSize > 0)
        {
            const int N = m->tableSize;
            // The position is held in 1/256 of an entry and blended linearly between neighbours.
            // With N = 128, 0.5 gives 16384, exactly entry 64, and 1 is limited to 32767, just
            // short of entry 128. Entry N is therefore read, so a table needs N + 1 values.
            const int f = std::clamp(int(t * float(N) * 256.0f), 0, N * 256 - 1);
            return T[f / 256] + (T[f / 256 + 1] - T[f / 256]) * float(f % 256) / 256.0f;
        }
    }
    return EnvelopeTableSeconds(t);
}

float CADSREnvelopeView::SmoothingTime() const
{
    CParameter* p = GetParameterAt(kSmoothing);
    // In tempo sync the axis counts steps rather than seconds, and no smoothing time is applied.
    if (!p || EntryValue(kTempoSync) > 0.0f)
        return 0.0f;
    return p->GetCurveValue(FadeCurve);
}

void CADSREnvelopeView::DrawForeground(CDrawContext* context)
{
    DrawBorderAndGrid(context, EntryValue(kTempoSync) > 0.0f, int(EntryValue(kStepEmphasis)));
}

void CADSREnvelopeView::PickDragParameters(const CPoint&, const CButtonState&)
{
    CBaseDisplay::PickDragParameters(CPoint(), CButtonState());
    // Even points are the start and the stage ends, odd points the curve handles between them.
    // Point 4 gives index 1, decay time with sustain level; point 3 also gives index 1, the decay
    // slope.
    const int h = m_hoveredPoint;
    static const int kTimes[3] = {kAttackTime, kDecayTime, kReleaseTime};
    static const int kLevels[3] = {kAttackLevel, kSustainLevel, kFinalLevel};
    static const int kSlopes[3] = {kAttackSlope, kDecaySlope, kReleaseSlope};
    if (h == 0)
        SetDrag(-1, kStartLevel, true, kCursorVSize);
    else if (h == 2 || h == 4 || h == 6)
        SetDrag(kTimes[h / 2 - 1], kLevels[h / 2 - 1], true, kCursorSizeAll);
    else if (h == 1 || h == 3 || h == 5)
    {
        // A falling stage drags its curve the other way round.
        const bool normal = GetPointRect(h + 1).getCenter().y >= GetPointRect(h - 1).getCenter().y;
        SetDrag(-1, kSlopes[(h - 1) / 2], normal, kCursorVSize);
    }
    else
        SetDrag(-1, -1, true, kCursorDefault);
}

// ---- DAR

bool CDAREnvelopeView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CDAREnvelopeView") || CControl::isTypeOf(className);
}

void CDAREnvelopeView::FillStages()
{
    auto v = [&](int i) { return EntryValue(i); };
    // Resetting the record leaves the delay stage's levels at their defaults, as only its time and
    // curve are set here.
    m_stages[0] = SEnvelopeSegment();
    m_stages[0].timeValue = v(kDelayTime);
    m_stages[0].curve = 0.5f;
    m_stages[1].timeValue = v(kAttackTime);
    m_stages[1].startLevel = 0.0f;
    m_stages[1].endLevel = 1.0f;
    m_stages[1].curve = v(kAttackSlope);
    m_stages[2].timeValue = v(kReleaseTime);
    m_stages[2].startLevel = 1.0f;
    m_stages[2].endLevel = v(kFinalLevel);
    m_stages[2].curve = v(kReleaseSlope);
}

// The result is always in seconds, whatever the stage, which is why DrawForeground asks for the
// seconds grid.
float CDAREnvelopeView::GetStageDuration(int, float t) const
{
    return EnvelopeTableSeconds(t);
}

void CDAREnvelopeView::DrawForeground(CDrawContext* context)
{
    DrawBorderAndGrid(context, false, 0);
}

void CDAREnvelopeView::PickDragParameters(const CPoint&, const CButtonState&)
{
    CBaseDisplay::PickDragParameters(CPoint(), CButtonState());
    // The delay end and the peak have fixed levels, so points 2 and 4 move only in time, while
    // point 6 moves both time and final level. Points 0 and 1 belong to the flat delay stage and
    // drag nothing.
    switch (m_hoveredPoint)
    {
    case 2: SetDrag(kDelayTime, -1, true, kCursorHSize); break;
    case 3:
    case 5:
    {
        const int h = m_hoveredPoint;
        // Compares the points on either side of the handle. Screen y grows downward, so this is
        // true when the stage ends level with or below its start.
        const bool normal = GetPointRect(h + 1).getCenter().y >= GetPointRect(h - 1).getCenter().y;
        SetDrag(-1, h == 3 ? kAttackSlope : kReleaseSlope, normal, kCursorVSize);
        break;
    }
    case 4: SetDrag(kAttackTime, -1, true, kCursorHSize); break;
    case 6: SetDrag(kReleaseTime, kFinalLevel, true, kCursorSizeAll); break;
    default: SetDrag(-1, -1, true, kCursorDefault); break;
    }
}

// ---- Grain

CGrainEnvelopeView::CGrainEnvelopeView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                       CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                                       CChunkInstance* node, const SEnvelopeViewStyle& style, const CColor* separator,
                                       int inset, bool hiRes, const char* tooltipTitle, const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset,
                   [&] {
                       // Works on a copy, so the caller's style keeps its own segment colour while
                       // this view draws segments in the frame colour.
                       SDisplayColors c = style.colors;
                       c.segment = c.frame;
                       return c;
                   }(),
                   [&] {
                       SEnvelopeViewStyle s = style;
                       // Clearing the text height and style in the copy gives this graph settings
                       // without text.
                       s.textHeight = nullptr;
                       s.textStyle = nullptr;
                       return EnvelopeGraphSettings(s, false, false, false);
                   }()),
      m_modulator(style.modulator),
      m_separator(separator),
      m_dotRadius(style.dotRadius),
      m_hold(node)
{
}

// Calls CBaseDisplay directly and skips the stage view's update, so this view looks up no voice
// and its playhead column stays at -1.
bool CDAREnvelopeView::UpdateOnIdle()
{
    if (!m_hold.IsInTree())
    {
        if (IsModulationShown())
        {
            SetModulationShown(false);
            invalid();
        }
        return true;
    }
    return CBaseDisplay::UpdateOnIdle();
}

bool CGrainEnvelopeView::UpdateOnIdle()
{
    if (!m_hold.IsInTree())
    {
        if (IsModulationShown())
        {
            SetModulationShown(false);
            invalid();
        }
        return true;
    }
    return CBaseDisplay::UpdateOnIdle();
}

void CGrainEnvelopeView::SetChunkInstance(CChunkInstance* node)
{
    CBaseDisplay::SetChunkInstance(node);
    // As in the stage views, the hold is reset from m_node after the base call.
    m_hold.Reset(m_node);
}

bool CGrainEnvelopeView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CGrainEnvelopeView") || CControl::isTypeOf(className);
}

void CGrainEnvelopeView::UpdateGraph(int32_t source)
{
    if (source != 0)
        return;
    // The grain curve has no handles, which is also why PickDragParameters offers nothing to drag.
    SetPointCount(0);
    // Maps 0 to 1 onto 1/128 to 127/128, so neither attack nor release shrinks to nothing or fills
    // the whole grain; 0.5 stays 0.5.
    const float A = EntryValue(0) * 63.0f / 64.0f + 1.0f / 128.0f;
    const float R = EntryValue(2) * 63.0f / 64.0f + 1.0f / 128.0f;
    const int W = int(m_graphRect.getWidth());
    if (W <= 0)
        return;
    // Lengths are in 1/256 of a column, so segment borders can fall between columns.
    const int64_t total = int64_t(W) * 256;
    const int64_t La = int64_t(float(total) * A);
    int64_t lengths[3];
    // When attack and release leave no room for a middle part, attack keeps its length and release
    // gets the rest. With 100 columns and both at 0.5, the lengths are 12800, 0 and 12800; with
    // the release value at 0 they are 12800, 12600 and 200. The three always add up to the total.
    if (A + R >= 1.0f)
    {
        lengths[0] = La;
        lengths[1] = 0;
        lengths[2] = total - La;
    }
    else
    {
        lengths[0] = La;
        lengths[2] = int64_t(float(total) * R);
        lengths[1] = total - La - lengths[2];
    }
    const float* tables[3] = {CrossfadePairTables[0], CrossfadePairTables[1], CrossfadePairTables[2]};
    const float slopes[3] = {EntryValue(1), 0.0f, EntryValue(3)};
    float* curve = GetCurveValues();
    int segment = 0;
    int64_t c = 0;
    // Empty segments are skipped because the length is a divisor below.
    while (segment < 3 && lengths[segment] <= 0)
        ++segment;
    for (int column = 0; column < W && segment < 3; ++column)
    {
        const int64_t L = lengths[segment];
        // Scales the place in the segment to 1024 table pairs: 262144 is 1024 * 256, and the shift
        // removes the 256 again. Halfway, 6400 of 12800 gives pair 512. The product outgrows 32
        // bits at ordinary widths, hence the 64-bit counter.
        const int index = int(std::clamp<int64_t>((c * 262144 / L) >> 8, 0, 1023));
        const float* pair = tables[segment] + 2 * index;
        // The slope blends the two curves of a pair: 0 takes the second value, 1 the first. The
        // middle segment uses the first value alone.
        curve[column] = segment == 1 ? pair[0] : (1.0f - slopes[segment]) * pair[1] + slopes[segment] * pair[0];
        c += 256;
        // Carries the remainder into the next segment instead of restarting at 0, so the
        // fractional border is kept. The loop also steps over an empty middle segment.
        while (segment < 3 && c >= lengths[segment])
        {
            c -= lengths[segment];
            ++segment;
        }
    }
}

void CGrainEnvelopeView::DrawForeground(CDrawContext* context)
{
    CColor colour;
    ShadeColor(&colour, m_separator, 1.0f, 0.3f);
    const float lw = std::trunc(MacroValue(m_lineWidth));
    // Eight separators, 16/127 of the width apart, run from the left edge to 112/127. They stop
    // one whole line width above the bottom of the offscreen area.
    for (int k = 0; k < 8; ++k)
    {
        const float x = float(m_graphRect.left) + float(k) * 16.0f / 127.0f * float(m_graphRect.getWidth());
        DrawLineXY(context, x, float(m_graphRect.top), x, float(m_offscreenRect.bottom) - lw, &colour, 2.0f, kLineSolid);
    }
}

void CGrainEnvelopeView::PickDragParameters(const CPoint&, const CButtonState&)
{
    // Nothing to drag.
    CBaseDisplay::PickDragParameters(CPoint(), CButtonState());
    // Set after the base call, so both directions end up true whatever it chose.
    m_xDirection = m_yDirection = true;
}
