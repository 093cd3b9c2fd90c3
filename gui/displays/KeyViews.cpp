/*
 * Draws two editable keyboard graphs: a key zone with a fade at either end, and a scaling curve
 * built from segments. UpdateGraph turns the parameter entries into curve samples and drag points
 * for the base display, and DrawForeground adds lines and labels. UpdateOnIdle looks up the
 * sounding voice, stores its place as a column counted from the graph's left edge, and asks for a
 * redraw when that changes; DrawOverlay paints the marker from the stored column, where -1 means
 * no marker. A node hold tells the idle code whether the node is still in the preset tree, so it
 * is reset with every new node.
 */
#include "gui/displays/KeyViews.h"
#include "gui/displays/DisplayValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/Converters.h"
#include "foundation/Text.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthEngine.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/displays/LiveGenerator.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "modules/modulators/KeyScaler.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/GlobalSettingIds.h"

using namespace VSTGUI;

namespace
{
// Answers for the display's own name and for the shared base names, which is why the callers can
// pass straight on to CControl::isTypeOf. A null name matches nothing here.
bool IsDisplayClass(IdStringPtr name, const char* own)
{
    return name && (std::strcmp(name, own) == 0 || std::strcmp(name, "CBaseDisplay") == 0 ||
                    std::strcmp(name, "CBaseControl") == 0 || std::strcmp(name, "CBaseView") == 0);
}

// A stored key, kept on the keyboard whatever a preset or an automation wrote.
int Key(float value)
{
    // The cast drops the fraction, so 60.9 gives key 60, and the clamp keeps the result a valid
    // index into 128 gains. NaN and infinity are caught first because converting them to int is
    // undefined.
    return std::isfinite(value) ? std::clamp(int(value), 0, 127) : 0;
}

// The layer keeps its zone keys as 0..1 in 128 steps (the key is the step).
float KeyOfValue(float value)
{
    if (!std::isfinite(value))
        return 0.0f;
    // 16256 is 127 * 128, so the result is the value times 127 plus about 0.004. The surplus
    // matters because Key truncates: a stored 60/127 that rounds to just under 60 would become key
    // 59, but here it comes out near 60.004 and stays 60. A value of 1 gives about 127.004, hence
    // key 127.
    return float(std::clamp(value, -1.0f, 2.0f) * 16256.0f + 0.49f) / 128.0f;
}

float Shape(float phase, float shape)
{
    // Evaluated between 0 and 1, so the fade-in uses the result as it is and the fade-out
    // subtracts it from 1.
    return EvaluateModulationCurve(0.0f, 1.0f, phase, shape, 1.0f);
}

void OverlayColours(const CColor* modulator, CColor& line, CColor& fill)
{
    // Line and fill share the skin's modulation factors, with the fill at nine tenths of both: an
    // alpha of 0.5 gives the fill 0.45.
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    ShadeColor(&line, modulator, f.modulationIntensity, f.modulationAlpha);
    ShadeColor(&fill, modulator, f.modulationIntensity * 0.9f, f.modulationAlpha * 0.9f);
}

}  // namespace

// Later steps overwrite earlier ones, so their order decides the keys where two parts meet. With
// keys 10, 20, 100 and 104, key 15 gets the fade-in at phase 0.5, keys 20 to 99 get 1, key 102
// gets the fade-out at phase 0.5, and keys 0 to 9 and 105 to 127 stay 0.
void ComputeKeyZoneGains(float lowStart, float lowEnd, float lowShape, float highStart, float highEnd,
                         float highShape, float g[128])
{
    const int s = Key(lowStart), e = Key(lowEnd), hs = Key(highStart), he = Key(highEnd);
    std::fill(g, g + 128, 0.0f);
    // Stops one key short of the low end, which belongs to the full part. Equal or reversed keys
    // skip the loop, so e - s is never zero in the division.
    for (int k = s; k < e; ++k)
        g[k] = Shape(float(k - s) / float(e - s), lowShape);
    for (int k = e; k <= hs; ++k)
        g[k] = 1.0f;
    // Covers both ends, so key hs is written again at phase 0 and key he gets phase 1. The guard
    // prevents a division by zero; with equal keys the full part simply ends without a fade.
    if (he > hs)
        for (int k = hs; k <= he; ++k)
            g[k] = 1.0f - Shape(float(k - hs) / float(he - hs), highShape);
}

// ---- Key zone -------------------------------------------------------------------------------

SDisplaySettings ZoneSettings(const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                              const ISkinMacro* cornerRadius, const ISkinMacro* pointSize,
                              const CSkinStyleImpl* textStyle, const ISkinMacro* textHeight)
{
    SDisplaySettings s;
    s.pointSize = pointSize;
    s.idleUpdates = true;
    s.lineWidth = lineWidth;
    s.graphLineWidth = graphLineWidth;
    s.cornerRadius = cornerRadius;
    s.textHeight = textHeight;
    s.textStyle = textStyle;
    s.curveHandles = true;
    return s;
}

namespace
{
SDisplayColors WithSegment(SDisplayColors c)
{
    // The segments take the frame colour. The colours arrive by value, so the caller's set is left
    // unchanged.
    c.segment = c.frame;
    return c;
}
}  // namespace

CKeyboardZoneView::CKeyboardZoneView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                     CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                     int size, const CColor* modulator, const SDisplayColors& colors,
                                     const CColor* separator, const ISkinMacro* lineWidth,
                                     const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius,
                                     const ISkinMacro* pointSize, int inset, bool hiRes, const char* tooltipTitle,
                                     const char* tooltipText, const CSkinStyleImpl* textStyle,
                                     const ISkinMacro* textHeight)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, WithSegment(colors),
                   ZoneSettings(lineWidth, graphLineWidth, cornerRadius, pointSize, textStyle, textHeight), false),
      m_modulator(modulator),
      m_separator(separator),
      m_size(size),
      m_style(textStyle),
      m_hold(node)
{
}

void CKeyboardZoneView::SetChunkInstance(CChunkInstance* node)
{
    // The base call goes first because the hold is reset from m_node, not from the argument. A
    // hold left on the previous node would make UpdateOnIdle judge the wrong one.
    CBaseDisplay::SetChunkInstance(node);
    m_hold.Reset(m_node);
}

bool CKeyboardZoneView::isTypeOf(IdStringPtr className) const
{
    return IsDisplayClass(className, "CKeyboardZoneView") || CControl::isTypeOf(className);
}

bool CKeyboardZoneView::attached(CView* parent)
{
    const bool ok = CBaseDisplay::attached(parent);
    // Idle updates start only after the base has attached, since a failed attach leaves no view to
    // animate.
    if (ok)
        StartIdleUpdates();
    return ok;
}

// Maps key 0 to the left edge and key 127 to the right edge, both cut to whole pixels. With edges
// at 0 and 254, key 60 lies at 120.
float CKeyboardZoneView::KeyX(float key) const
{
    const float left = std::trunc(float(m_graphRect.left)), right = std::trunc(float(m_graphRect.right));
    return left + key * (right - left) / 127.0f;
}

// Entries 0 and 1 are the keys where the fade-in starts and ends, 3 and 4 those of the fade-out,
// and 2 and 5 the two shapes. Sources other than 0 return at once, so the gains, curve and points
// follow the stored values alone.
void CKeyboardZoneView::UpdateGraph(int32_t source)
{
    if (source != 0)
        return;
    ComputeKeyZoneGains(KeyOfValue(EntryValue(0)), KeyOfValue(EntryValue(1)), EntryValue(2),
                        KeyOfValue(EntryValue(3)), KeyOfValue(EntryValue(4)), EntryValue(5), m_gains);
    const int W = int(std::trunc(float(m_graphRect.right)) - std::trunc(float(m_graphRect.left)));
    float* curve = GetCurveValues();
    // A graph wider than the curve buffer is cut off here rather than written past its end.
    const int columns = std::min(W, int(GetCurveBufferSize()));
    float x = 0.0f;
    const float step = W > 0 ? 127.0f / float(W) : 0.0f;
    for (int j = 0; j < columns; ++j)
    {
        const int k = std::clamp(int(std::floor(x)), 0, 127);
        const int next = std::min(k + 1, 127);
        // Blends the gains of two neighbouring keys. In a graph 254 wide the step is 0.5, so
        // column 21 has x = 10.5 and gets the mean of gains 10 and 11. At key 127 both neighbours
        // are the same key and the difference is zero.
        curve[size_t(j)] = m_gains[k] + (m_gains[next] - m_gains[k]) * (x - float(k));
        x += step;
    }
    // Uses the same conversion as ComputeKeyZoneGains, so the points sit on exactly the keys the
    // gains were built from.
    const int s = Key(KeyOfValue(EntryValue(0))), e = Key(KeyOfValue(EntryValue(1)));
    const int hs = Key(KeyOfValue(EntryValue(3))), he = Key(KeyOfValue(EntryValue(4)));
    const int lowMiddle = (s + e) >> 1, highMiddle = (hs + he) >> 1;
    // The index in this table is the point number that PickDragParameters switches on, so the two
    // orders must match. A handle sits on the fade at its middle key, such as 30 for keys 20 and
    // 40; a fade without width has no such gain and its handle goes to level 0.5.
    const struct
    {
        int key;
        float level;
        int kind;
    } points[6] = {{s, 0.0f, kCurvePointEnd},
                   {lowMiddle, e <= s ? 0.5f : m_gains[lowMiddle], kCurvePointHandle},
                   {e, 1.0f, kCurvePointEnd},
                   {hs, 1.0f, kCurvePointEnd},
                   {highMiddle, he <= hs ? 0.5f : m_gains[highMiddle], kCurvePointHandle},
                   {he, 0.0f, kCurvePointEnd}};
    SCurvePointArrays out = GetPointArrays();
    const float half = MacroValue(m_pointSize) * float(m_renderScale);
    // Level 0 lies one pixel above the text strip and level 1 at the top of the graph.
    const float bottom = float(m_textRect.top) - 1.0f, top = std::trunc(float(m_graphRect.top));
    for (int i = 0; i < 6; ++i)
    {
        const float px = KeyX(float(points[i].key));
        const float py = bottom + (top - bottom) * points[i].level;
        out.rects[i] = CRect(px - half, py - half, px + half, py + half);
        out.kinds[i] = points[i].kind;
        out.visible[i] = 1;
    }
    // A graph without width offers no points, so none can be picked or dragged.
    SetPointCount(W > 0 ? 6 : 0);
}

void CKeyboardZoneView::DrawForeground(CDrawContext* context)
{
    const float s = float(m_renderScale);
    CColor separator;
    ShadeColor(&separator, m_separator, 1.0f, 0.3f);
    const float left = float(m_graphRect.left), width = float(m_graphRect.getWidth());
    CDrawModeScope mode(context, kAntialiasDrawMode);
    // One line for every twelfth key, 0 to 120. They run down through the text strip so that the
    // labels stand beside them.
    for (int key = 0; key <= 120; key += 12)
    {
        const float x = left + float(key) * width / 127.0f;
        DrawLineXY(context, x, float(m_graphRect.top), x, float(m_textRect.bottom), &separator, 2.0f * s, kLineSolid);
    }
    // Without a font the lines above are still drawn and only the labels are left out.
    if (!m_style || !m_style->GetFont())
        return;
    // Relaxed order is enough, as the number is used alone and no other data depends on when it
    // was written.
    const int first = NoteOctaveOffset.load(std::memory_order_relaxed);
    CColor colour;
    m_style->GetForeColor(colour, 1.0f, 1.0f);
    context->setFont(m_style->GetFont());
    context->setFontColor(colour);
    const float labelWidth = width * 12.0f / 127.0f - 2.0f * s;
    // Key 0 carries the octave offset and each further label adds one. With an offset of -2, key
    // 60 is the fifth step and reads C3.
    for (int key = 0, octave = first; key <= 120; key += 12, ++octave)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "C%d", octave);
        const float x = left + float(key) * width / 127.0f + float(m_textRect.left);
        context->drawString(text, CRect(x, m_textRect.top, x + labelWidth, m_textRect.bottom), kLeftText, true);
    }
}

bool CKeyboardZoneView::UpdateOnIdle()
{
    const bool inTree = m_hold.IsInTree();
    // The base idle work runs only while the node is in the tree. Once it has left, a modulation
    // overlay still on screen is switched off and the view redrawn without it.
    if (inTree)
        CBaseDisplay::UpdateOnIdle();
    else if (IsModulationShown())
    {
        SetModulationShown(false);
        invalid();
    }
    // What the audio thread published after its last render; no voice is looked at here.
    int column = -1;
    if (inTree && m_preset && GetGlobalAnimationSetting() == 2)
    {
        auto* synth = static_cast<CMidiSynthPlugin*>(m_preset->GetInstance());
        // A missing synth, a missing layer or a negative pitch leaves the column at -1, which
        // removes the marker.
        CMidiLayer* layer = synth ? synth->FindLayer(m_layerIndex) : nullptr;
        const int pitch = layer ? layer->ReadPublishedPitch() : -1;
        if (pitch >= 0)
            column = MapRangeToInt(float(pitch), 0.0f, 127.0f, 0, int(m_graphRect.getWidth()), false, false);
    }
    // Redraws only when the marker changes column, so a held note costs no repainting.
    if (column != m_playedColumn)
    {
        m_playedColumn = column;
        invalid();
    }
    return true;
}

void CKeyboardZoneView::DrawOverlay(CDrawContext* context)
{
    if (m_playedColumn < 0)
        return;
    CColor line, fill;
    OverlayColours(m_modulator, line, fill);
    // The column is counted in the offscreen image, so it is converted to view coordinates before
    // drawing. Only x is needed, because the line spans the full height of the view.
    const CPoint at = OffscreenToView(CPoint(float(m_graphRect.left) + float(m_playedColumn), 0));
    const CRect& v = getViewSize();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(at.x), float(v.top), float(at.x), float(v.bottom), &line, 2.0f, kLineSolid);
}

// Runs after the base choice and narrows it for the hovered point. Each key may move only between
// its neighbours, which keeps fade-in start, fade-in end, fade-out start and fade-out end in
// ascending order. The limits are stored entry values, not key numbers.
void CKeyboardZoneView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    CBaseDisplay::PickDragParameters(position, buttons);
    m_xDirection = m_yDirection = true;
    const int h = m_hoveredPoint;
    const float s = EntryValue(0), e = EntryValue(1), hs = EntryValue(3), he = EntryValue(4);
    m_yMin = 0.0f;
    m_yMax = 1.0f;
    switch (h)
    {
    case 0: m_dragX = 0; m_xMin = 0.0f; m_xMax = e; break;
    // Handles drag a shape vertically. The fade-out is one minus its curve, so the same change of
    // shape bends the two fades in opposite directions, and only this handle clears the direction
    // flag.
    case 1: m_dragY = 2; m_yDirection = false; break;
    case 2: m_dragX = 1; m_xMin = s; m_xMax = hs; break;
    case 3: m_dragX = 3; m_xMin = e; m_xMax = he; break;
    case 4: m_dragY = 5; break;
    case 5: m_dragX = 4; m_xMin = hs; m_xMax = 1.0f; break;
    default: break;
    }
}

// ---- Key scaler -----------------------------------------------------------------------------

namespace
{
SDisplaySettings ScalerSettings(const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                                const ISkinMacro* cornerRadius, const ISkinMacro* pointSize,
                                const CSkinStyleImpl* textStyle)
{
    SDisplaySettings s;
    s.pointSize = pointSize;
    s.idleUpdates = true;
    s.lineWidth = lineWidth;
    s.graphLineWidth = graphLineWidth;
    s.cornerRadius = cornerRadius;
    // Set here where ZoneSettings sets curveHandles: the scaler's chain can lose points through
    // DeletePoint, while the zone has a fixed set of six.
    s.editablePoints = true;
    s.textStyle = textStyle;
    return s;
}
}  // namespace

CKeyScalerView::CKeyScalerView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                               CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                               int sourceNumber, int dotRadius, const CColor* modulator, const SDisplayColors& colors,
                               const CColor* grid, const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                               const ISkinMacro* cornerRadius, const ISkinMacro* pointSize, int inset, bool hiRes,
                               const char* tooltipTitle, const char* tooltipText, const CSkinStyleImpl* textStyle)
    : CSegmentCurveDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, WithSegment(colors),
                   ScalerSettings(lineWidth, graphLineWidth, cornerRadius, pointSize, textStyle), false),
      m_modulator(modulator),
      m_grid(grid),
      m_dotRadius(dotRadius),
      m_sourceNumber(sourceNumber),
      m_hold(node)
{
    // Start, curve handle and end of every segment.
    m_groupSize = 3;
}

bool CKeyScalerView::isTypeOf(IdStringPtr className) const
{
    return IsDisplayClass(className, "CKeyScalerView") || CControl::isTypeOf(className);
}

bool CKeyScalerView::attached(CView* parent)
{
    const bool ok = CBaseDisplay::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

void CKeyScalerView::SetChunkInstance(CChunkInstance* node)
{
    // As in the key zone, the base must run first because the hold is reset from m_node.
    CBaseDisplay::SetChunkInstance(node);
    m_hold.Reset(m_node);
}

bool CKeyScalerView::IsBipolar() const
{
    return EntryValue(0) > 0.0f;
}

void CKeyScalerView::UpdateGraph(int32_t source)
{
    // The segments must be loaded first, since both the sampling and the handles below read
    // m_segments.
    LoadSegments();
    const bool bipolar = IsBipolar();
    m_valueLow = Low();
    m_valueHigh = 1.0f;
    const int n = GetSegmentCount();
    // Source 0 fills the stored curve, any other source the modulated one. Handles are built for
    // source 0 only, so they stay on the stored curve while modulation moves the other.
    float* out = source == 0 ? GetCurveValues() : GetModulatedCurveValues();
    if (m_graphWidth <= 0)
    {
        SetPointCount(0);
        return;
    }
    SampleCurveSegments(m_segments, n, out, m_graphRect, bipolar);
    if (source == 0)
        BuildCurveHandles(m_segments, n, m_graphRect, GetPointArrays(),
                          int32_t(std::trunc(MacroValue(m_pointSize) * float(m_renderScale))), bipolar);
}

void CKeyScalerView::DrawGraph(CDrawContext* context)
{
    // The low limit is taken from entry 0 again just before drawing, so the base scales the curve
    // to the current polarity.
    m_valueLow = Low();
    CBaseDisplay::DrawGraph(context);
}

void CKeyScalerView::DrawForeground(CDrawContext* context)
{
    CColor segment, grid;
    GetSegmentColor(&segment, 1.0f, 1.0f);
    ShadeColor(&grid, m_grid, 1.0f, 0.7f);
    const CRect& g = m_graphRect;
    const float lo = Low();
    // Turns a level into a y position, with 1 at the top. In a graph 100 high, level 0 lies 50
    // above the bottom when the range starts at -1, and on the bottom when it starts at 0.
    auto levelY = [&](float level) { return float(g.bottom) - (level - lo) / (1.0f - lo) * float(g.getHeight()); };
    CDrawModeScope mode(context, kAntialiasDrawMode);
    if (IsBipolar())
        DrawLineXY(context, float(g.left), levelY(0.0f), float(g.right), levelY(0.0f), &segment, 2.0f, kLineSolid);
    // The entries hold the number of cells less one, so 3 means four cells and three inner lines,
    // at 25, 50 and 75 percent. The clamp bounds the loops whatever is stored.
    const int X = std::clamp(IntEntry(2) + 1, 1, 128), Y = std::clamp(IntEntry(3) + 1, 1, 128);
    for (int i = 1; i < X; ++i)
    {
        const float x = float(g.left) + float(i) / float(X) * float(g.getWidth());
        DrawLineXY(context, x, float(g.top), x, float(g.bottom), &grid, 1.0f, kLineSolid);
    }
    for (int i = 1; i < Y; ++i)
    {
        const float level = float(i) / float(Y);
        DrawLineXY(context, float(g.left), levelY(level), float(g.right), levelY(level), &grid, 1.0f, kLineSolid);
        // The rows divide the range 0 to 1, so a bipolar graph repeats them below its zero line.
        if (IsBipolar())
            DrawLineXY(context, float(g.left), levelY(-level), float(g.right), levelY(-level), &grid, 1.0f,
                       kLineSolid);
    }
}

bool CKeyScalerView::UpdateOnIdle()
{
    // A node a load or an undo took out of the tree has no voice to show.
    const int a = m_hold.IsInTree() ? GetGlobalAnimationSetting() : 0;
    bool changed = a != m_animationSetting;
    m_animationSetting = a;
    if (a == 2)
        ReadModulatedValues();
    // The modulated curve is shown only at animation setting 2, with a display voice found and a
    // voice table present.
    const bool shown = a == 2 && m_displayVoiceFound && FindLatestVoiceTable(m_preset, m_layerIndex) != nullptr;
    if (shown != IsModulationShown())
    {
        SetModulationShown(shown);
        changed = true;
    }
    // The scaler publishes its normalised input as its position.
    SLiveSource live;
    const bool found = a == 2 && FindLiveGenerator(m_preset, m_sourceNumber, m_layerIndex, &live);
    const void* source = found ? live.voice : nullptr;
    // The voice address is only compared, so a change of voice causes a redraw even when the input
    // stays in the same column.
    changed = changed || source != m_generator;
    m_generator = source;
    int column = -1;
    if (found)
    {
        // A non-finite position counts as 0 and others are limited to 0..1. An input of 0.5
        // becomes 63.5 of 127, the middle of the graph.
        const float input = std::isfinite(live.position) ? std::clamp(live.position, 0.0f, 1.0f) : 0.0f;
        column = MapRangeToInt(input * 127.0f, 0.0f, 127.0f, 0, int(m_graphRect.getWidth()), false, false);
    }
    if (column != m_inputColumn || changed)
    {
        m_inputColumn = column;
        invalid();
    }
    return true;
}

void CKeyScalerView::DrawOverlay(CDrawContext* context)
{
    if (m_inputColumn < 0)
        return;
    CColor line, fill;
    OverlayColours(m_modulator, line, fill);
    const CRect& g = m_graphRect;
    // The column can equal the graph width, one past the last sample, so the index is clamped
    // while the line keeps the unclamped column.
    const int column = std::clamp(m_inputColumn, 0, std::max(0, m_graphWidth - 1));
    const float lo = m_valueLow, hi = m_valueHigh;
    const float value = m_graphWidth > 0 ? m_curveValues[size_t(column)] : lo;
    // Places the dot on the curve: with limits -1 and 1, a value of 0.5 lies three quarters of the
    // way up.
    const float y = float(g.bottom) - (value - lo) / (hi - lo) * float(g.getHeight());
    const CPoint at = OffscreenToView(CPoint(float(g.left) + float(m_inputColumn), y));
    const CRect& v = getViewSize();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(at.x), float(v.top), float(at.x), float(v.bottom), &line, 2.0f, kLineSolid);
    const float r = float(m_dotRadius * m_renderScale);
    context->setFillColor(fill);
    context->drawEllipse(CRect(at.x - r, at.y - r, at.x + r, at.y + r), kDrawFilled);
}

// Removes the border between two segments by merging the right one into the left one. The outer
// two ends of the chain cannot go, so the call returns false for them and changes nothing.
bool CKeyScalerView::DeletePoint(int32_t point, const CPoint&)
{
    const int n = GetSegmentCount();
    // Points come as start, handle and end, so point 3, the start of segment 1, gives border 1,
    // and so do points 1 and 2 of segment 0. Point 0 gives 0 and the last end gives n, which are
    // both refused.
    const int b = point / 3 + (point % 3 != 0 ? 1 : 0);
    if (b <= 0 || b >= n)
        return false;
    beginEdit();
    // The left segment gains the length of the right one and takes over its field 2, so the
    // segments after it keep their place. This has to precede the shift below, which overwrites
    // segment b.
    Write(Entry(b - 1, 0), EntryValue(Entry(b - 1, 0)) + EntryValue(Entry(b, 0)));
    Write(Entry(b - 1, 2), EntryValue(Entry(b, 2)));
    // Steps count from zero, so n - 2 stands for n - 1 segments: going from four to three writes
    // step 2.
    Write(5, ValueOfStep(GetParameterAt(5), n - 2));
    // Moves the later segments down by one. Going upwards reads each segment before it is
    // overwritten.
    for (int k = b; k + 1 < n; ++k)
        for (int f = 0; f < 4; ++f)
            Write(Entry(k, f), EntryValue(Entry(k + 1, f)));
    endEdit();
    ApplyChanges();
    return true;
}
