/*
 * Shows the waveshaper's transfer curve, input across and output up, and keeps the segments of the
 * custom curve in step with its polarity. One view runs a fixed input ramp through the shaping
 * routine and lays the modulated curve over it, marking the live input range. The other samples
 * the user's segments, from 0 to 1 in the half form or from -1 to 1 in the full form, and draws
 * the grid. The editor watches type and polarity: a polarity change rewrites all segments under
 * the tree lock and records each write in the pending command, if there is one.
 */
#include "gui/displays/WaveshaperViews.h"
#include "gui/displays/DisplayValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Converters.h"
#include "dsp/WaveshaperCurves.h"
#include "gui/framework/CommandHistory.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/MasterEditor.h"
#include "modules/filters/WaveshaperChunkInstance.h"
#include "presettree/ChunkTypes.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// Matches by text the class's own name and the base names shared by both views. The display flag
// adds CBaseDisplay, which only the curve view answers to. Other names are left to CControl in the
// callers.
bool IsClass(IdStringPtr name, const char* own, bool display)
{
    return name && (std::strcmp(name, own) == 0 || (display && std::strcmp(name, "CBaseDisplay") == 0) ||
                    std::strcmp(name, "CBaseControl") == 0 || std::strcmp(name, "CBaseView") == 0);
}

constexpr int kRamp = 2048;

// The node's parameter of a key, or null.
CParameter* Find(CChunkInstance* node, const char* key)
{
    return node ? node->FindParameter(key) : nullptr;
}
}  // namespace

// ---- Built-in curves ------------------------------------------------------------------------

CWaveshaperView::CWaveshaperView(const CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, bool hiRes,
                                 CMyImageList* background, const CColor* lineColor, const CColor* lineColor2,
                                 const CColor* backColor, const CColor* frameColor, const CColor* segmentColor,
                                 const CColor* modulatorColor, float lineWidth, float cornerRadius, int inset,
                                 const char* tooltipTitle, const char* tooltipText, const char* name)
    : CAntialiasedControl(rect, editor, background, parameters, count, preset, node, tooltipTitle, tooltipText, name,
                          false, std::max(inset, int(cornerRadius)), hiRes),
      m_lineColor(lineColor),
      m_lineColor2(lineColor2),
      m_backColor(backColor),
      m_frameColor(frameColor),
      m_segmentColor(segmentColor),
      m_modulatorColor(modulatorColor),
      m_ramp(kRamp),
      m_output(kRamp, 0.0f),
      m_lineWidth(lineWidth),
      m_cornerRadius(cornerRadius),
      m_hold(node)
{
    // Steps of 1/1024 put the input -1 at sample 0 and 0 at sample 1024. The last sample, 2047, is
    // about 0.999, so +1 itself is not in the ramp.
    for (int k = 0; k < kRamp; ++k)
        m_ramp[size_t(k)] = -1.0f + float(k) / 1024.0f;
}

CWaveshaperView::~CWaveshaperView()
{
    // Ends the idle calls that attached started, so none arrives while the view is being taken
    // down.
    StopIdleUpdates();
}

bool CWaveshaperView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CWaveshaperView", false) || CControl::isTypeOf(className);
}

bool CWaveshaperView::attached(CView* parent)
{
    const bool ok = CAntialiasedControl::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

void CWaveshaperView::SetChunkInstance(CChunkInstance* node)
{
    CAntialiasedControl::SetChunkInstance(node);
    // Uses m_node as the base class has stored it, so the hold and the view refer to the same
    // node. UpdateOnIdle relies on this hold before it reads the node.
    m_hold.Reset(m_node);
}

// Fills m_output for a graph of the given width from six values in parameter order. The plain
// curve and the overlay share this buffer, so each has to call Shape just before it draws and
// cannot count on the earlier result.
void CWaveshaperView::Shape(const float* v, int columns)
{
    // One pair a column, however wide the graph (the shaping writes one per column).
    m_output.assign(size_t(std::max(kRamp, 2 * columns)), 0.0f);
    m_columns = columns;
    if (columns <= 0)
        return;
    ApplyWaveshape(m_ramp.data(), m_output.data(), columns, int(v[0]), v[1], v[2] * 0.25f, v[3], v[4], v[5], kRamp);
}

void CWaveshaperView::DrawGraph(CDrawContext* context)
{
    const float s = float(m_renderScale);
    const float w = std::trunc(m_offscreenRect.getWidth()), h = std::trunc(m_offscreenRect.getHeight());
    // The edges are members because DrawOverlay and UpdateOnIdle place things by them as well.
    // They leave room for the frame: a width of 300 with a line width of 2 gives a graph from 2 to
    // 298, or 296 columns.
    m_x0 = m_y0 = m_lineWidth;
    m_x1 = w - m_lineWidth;
    m_y1 = h - m_lineWidth;
    CAntialiasedControl::DrawGraph(context);
    const float r = std::trunc(m_cornerRadius);
    CColor back, frame, line, fill;
    DrawRoundRect(context, CRect(0, 0, w, h), r, r, r, r, kDrawFilledAndStroked, m_lineWidth,
                  ShadeColor(&frame, m_frameColor, 1, 1), ShadeColor(&back, m_backColor, 1, 1));
    const int columns = int(std::trunc(m_x1 - m_x0));
    if (columns <= 0 || m_y1 <= m_y0)
        return;
    float v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = EntryValue(i);
    Shape(v, columns);
    const CRect graph(m_x0, m_y0, m_x1, m_y1);
    // With exactly one column per ramp sample the routine hands back the samples themselves.
    const int pairs = columns == kRamp ? 0 : 1;
    DrawGradientGraph(context, graph, m_output.data(), pairs, -1.0f, 1.0f, 0.0f, ShadeColor(&fill, m_lineColor2, 1, 1),
                      &kTransparentCColor, ShadeColor(&line, m_lineColor, 1, 1), m_lineWidth);
    CColor full, thin;
    ShadeColor(&full, m_segmentColor, 1.0f, 1.0f);
    ShadeColor(&thin, m_segmentColor, 1.0f, 0.7f);
    auto X = [&](float input) { return MapRange(input, -1.0f, 1.0f, m_x0, m_x1, false); };
    // Output +1 belongs at the top, where y is smallest, so the target range is given bottom
    // first.
    auto Y = [&](float output) { return MapRange(output, -1.0f, 1.0f, m_y1, m_y0, false); };
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, X(0), m_y0, X(0), m_y1, &full, 3.0f * s, kLineSolid);
    DrawLineXY(context, m_x0, Y(0), m_x1, Y(0), &full, 3.0f * s, kLineSolid);
    for (float input : {0.5f, -0.5f})
        DrawLineXY(context, X(input), m_y0, X(input), m_y1, &thin, s, kLineSolid);
    for (float output : {0.0f, 0.5f, -0.5f, 1.0f, -1.0f})
        DrawLineXY(context, m_x0, Y(output), m_x1, Y(output), &thin, s, kLineSolid);
}

// Asks for a redraw only when there is something new to see. It returns true on all paths, also
// while the node is out of the tree, so that polling can pick up again.
bool CWaveshaperView::UpdateOnIdle()
{
    // Worked out afresh here, so that the pixel comparison below fits the current width even if
    // nothing has been drawn since it changed.
    m_x0 = m_lineWidth;
    m_x1 = std::trunc(m_offscreenRect.getWidth()) - m_lineWidth;
    // A node outside the tree is not asked for its levels. The overlay is switched off, with one
    // redraw to remove it, and later calls find it already off.
    if (!m_hold.IsInTree())
    {
        if (IsModulationShown())
        {
            SetModulationShown(false);
            invalid();
        }
        return true;
    }
    CAntialiasedControl::UpdateOnIdle();
    auto* node = dynamic_cast<CWaveshaperChunkInstance*>(m_node);
    if (!node || !IsModulationShown())
        return true;
    const float low = node->GetInputMinimum(), high = node->GetInputMaximum();
    auto pixel = [&](float v) { return MapRangeToInt(v, -1.0f, 1.0f, int(m_x0), int(m_x1), false, false); };
    // Compares pixels rather than values. Across 296 columns one pixel covers about 0.007 of
    // input, so smaller movements of the live range mostly cause no redraw. The stored limits
    // change only together with a redraw, so slow drift still adds up until it crosses a pixel.
    if (pixel(low) != pixel(m_liveMinimum) || pixel(high) != pixel(m_liveMaximum))
    {
        m_liveMinimum = low;
        m_liveMaximum = high;
        invalid();
    }
    return true;
}

// Repeats the curve with the modulated values in place of the plain ones. The part within the live
// input range is drawn at twice the alpha of the rest, 0.5 against 0.25.
void CWaveshaperView::DrawOverlay(CDrawContext* context)
{
    CColor inside, outside;
    ShadeColor(&inside, m_modulatorColor, 0.75f, 0.5f);
    ShadeColor(&outside, m_modulatorColor, 0.75f, 0.25f);
    const int columns = int(std::trunc(m_x1 - m_x0));
    if (columns <= 0)
        return;
    float v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = GetModulatedValue(i);
    Shape(v, columns);
    // The stored edges count from the graph's own corner, while the overlay is drawn in the view's
    // coordinates, so the content rect's origin is added.
    const CRect graph(m_contentRect.left + m_x0, m_contentRect.top + m_y0, m_contentRect.left + m_x1,
                      m_contentRect.top + m_y1);
    DrawRangeGraph(context, graph, m_output.data(), columns == kRamp ? 0 : 1, -1.0f, 1.0f, m_liveMinimum,
                   m_liveMaximum, -1.0f, 1.0f, 0.0f, &inside, &outside);
}

// ---- User curve -----------------------------------------------------------------------------

namespace
{
SDisplaySettings CurveSettings(const ISkinMacro* textHeight, const ISkinMacro* lineWidth,
                               const ISkinMacro* graphLineWidth, const ISkinMacro* pointSize,
                               const ISkinMacro* cornerRadius)
{
    SDisplaySettings s;
    // The range given here is that of the full form. UpdateGraph and DrawGraph raise the lower end
    // to 0 for a half curve.
    s.valueLow = -1.0f;
    s.valueHigh = 1.0f;
    s.pointSize = pointSize;
    s.lineWidth = lineWidth;
    s.graphLineWidth = graphLineWidth;
    s.cornerRadius = cornerRadius;
    s.editablePoints = true;
    s.textHeight = textHeight;
    s.curveHandles = true;
    s.separateEndPoints = true;
    return s;
}
}  // namespace

CWaveshaperCurveView::CWaveshaperCurveView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                           CParameter** parameters, CComplexMidiSynthPreset* preset,
                                           CChunkInstance* node, const CColor* modulator, const SDisplayColors& colors,
                                           const ISkinMacro* textHeight, const ISkinMacro* lineWidth,
                                           const ISkinMacro* graphLineWidth, const ISkinMacro* pointSize,
                                           const ISkinMacro* cornerRadius, int inset, bool hiRes,
                                           const char* tooltipTitle, const char* tooltipText)
    : CSegmentCurveDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, colors,
                   CurveSettings(textHeight, lineWidth, graphLineWidth, pointSize, cornerRadius), false),
      m_modulator(modulator)
{
}

bool CWaveshaperCurveView::isTypeOf(IdStringPtr className) const
{
    return IsClass(className, "CWaveshaperCurveView", true) || CControl::isTypeOf(className);
}

// Source 0 fills the plain curve, any other source the modulated one. Point handles are built for
// source 0 only, so they stay on the user's own segments and do not move with modulation.
void CWaveshaperCurveView::UpdateGraph(int32_t source)
{
    LoadSegments();
    const bool full = IsFullCurve();
    m_valueLow = full ? -1.0f : 0.0f;
    m_valueHigh = 1.0f;
    float* out = source == 0 ? GetCurveValues() : GetModulatedCurveValues();
    if (m_graphWidth <= 0)
    {
        // A graph without width has no columns to sample into, so the points are dropped and the
        // curve buffers are left alone.
        SetPointCount(0);
        return;
    }
    const int n = GetSegmentCount();
    // Segments of no length are passed over; a chain whose rest has none repeats its last value.
    SampleNonEmptyCurveSegments(m_segments, n, out, m_graphRect, full);
    if (source == 0)
        BuildCurveHandles(m_segments, n, m_graphRect, GetPointArrays(),
                          int32_t(std::trunc(MacroValue(m_pointSize) * float(m_renderScale))), full);
}

void CWaveshaperCurveView::DrawGraph(CDrawContext* context)
{
    // Set again ahead of the base class drawing, so that the value range fits the polarity at this
    // moment and not that of the last UpdateGraph.
    m_valueLow = IsFullCurve() ? -1.0f : 0.0f;
    CBaseDisplay::DrawGraph(context);
}

void CWaveshaperCurveView::DrawForeground(CDrawContext* context)
{
    const float s = float(m_renderScale);
    CColor axis, grid;
    GetSegmentColor(&axis, 1.0f, 1.0f);
    GetSegmentColor(&grid, 1.0f, 0.7f);
    const CRect& g = m_graphRect;
    const bool full = IsFullCurve();
    const float lo = full ? -1.0f : 0.0f;
    auto X = [&](float input) { return MapRange(input, lo, 1.0f, float(g.left), float(g.right), false); };
    auto Y = [&](float output) { return MapRange(output, lo, 1.0f, float(g.bottom), float(g.top), false); };
    CDrawModeScope mode(context, kAntialiasDrawMode);
    // Zero lies in the middle of the graph in the full form, but on the left and bottom edges in
    // the half form, so the same two lines serve as centre cross or as border.
    DrawLineXY(context, X(0), float(g.top), X(0), float(g.bottom), &axis, 3.0f * s, kLineSolid);
    DrawLineXY(context, float(g.left), Y(0), float(g.right), Y(0), &axis, 3.0f * s, kLineSolid);
    // The entries hold the number of divisions less one. An entry of 3 means 4 divisions and lines
    // at 0.25, 0.5 and 0.75; an entry of 0 draws none. The full form repeats each line on the
    // negative side.
    const int cx = std::clamp(IntEntry(2) + 1, 1, 128), cy = std::clamp(IntEntry(3) + 1, 1, 128);
    for (int i = 1; i < cx; ++i)
    {
        const float at = float(i) / float(cx);
        DrawLineXY(context, X(at), float(g.top), X(at), float(g.bottom), &grid, s, kLineSolid);
        if (full)
            DrawLineXY(context, X(-at), float(g.top), X(-at), float(g.bottom), &grid, s, kLineSolid);
    }
    for (int i = 1; i < cy; ++i)
    {
        const float at = float(i) / float(cy);
        DrawLineXY(context, float(g.left), Y(at), float(g.right), Y(at), &grid, s, kLineSolid);
        if (full)
            DrawLineXY(context, float(g.left), Y(-at), float(g.right), Y(-at), &grid, s, kLineSolid);
    }
}

// ---- Editor ---------------------------------------------------------------------------------

namespace
{
struct SSegmentValues
{
    float length, start, end, shape;
};

// Writes a value in natural units and records it in the edit the user's switch opened.
void WriteRecorded(CParameterUpdateCommand* command, CParameter* p, float value)
{
    // A null parameter is passed over, so callers can hand in the result of Find unchecked.
    if (!p)
        return;
    // The old value has to be read before SetValue replaces it, since the command records the
    // change as a pair of old and new.
    const float old = p->GetScaledValue();
    p->SetValue(value, false, true);
    if (command)
        command->RecordValueChangeFrom(p, old, value);
}

// The order matches the members of SSegmentValues, and the conversions read and write fields by
// this index. Keys count segments from one: segment 0 has the length key "1l" and segment 15 the
// end key "16f".
const char kFields[4] = {'l', 'i', 'f', 's'};
std::string SegmentKey(int k, int field)
{
    return std::to_string(k + 1) + kFields[field];
}
}  // namespace

// Returns true only when it has altered the value. "ns" holds the segment count less one, so 15
// (16 segments) may still go to the full form, while 16 (17 segments) puts the polarity back to 0.
bool CWaveshaperEditor::ValidateValue(int index, float& value)
{
    // The full form mirrors every segment: more than 16 of them cannot be doubled into 32.
    if (index == CWaveshaperChunkInstance::kPolarity && value > 0.0f && m_node)
    {
        CParameter* ns = m_node->FindParameter("ns");
        if (ns && ns->GetIntValue() + 1 > 16)
        {
            value = 0.0f;
            return true;
        }
    }
    return false;
}

// Turns n segments over 0 to 1 into 2n, with the original squeezed into the upper right quarter
// and a copy turned about the centre in the lower left. A single segment of length 1 from 0 to 1
// with shape 0.3 becomes two of length 0.5: from 0 to 0.5 with shape 0.7, then from 0.5 to 1 with
// shape 0.3.
void CWaveshaperEditor::ConvertToFullCurve()
{
    CChunkInstance* node = m_node;
    CMasterEditor* root = GetRootEditor()->AsMasterEditor();
    CParameterUpdateCommand* command = root ? root->GetPendingCommand() : nullptr;
    CParameter* nsParameter = Find(node, "ns");
    if (!nsParameter)
        return;
    const int n = std::clamp(int(nsParameter->GetIntValue()), 0, 31) + 1;
    if (2 * n > 32)
        return;
    // All segments are read before any is written, because the new ones land on the same keys:
    // with n = 2, the mirror of segment 0 goes to segment 1.
    SSegmentValues in[32];
    for (int k = 0; k < n; ++k)
    {
        float v[4];
        for (int f = 0; f < 4; ++f)
        {
            CParameter* p = Find(node, SegmentKey(k, f).c_str());
            v[f] = p ? p->GetScaledValue() : 0.0f;
        }
        in[k] = {v[0], v[1], v[2], v[3]};
    }
    auto write = [&](int k, const SSegmentValues& s) {
        WriteRecorded(command, Find(node, SegmentKey(k, 0).c_str()), s.length);
        WriteRecorded(command, Find(node, SegmentKey(k, 1).c_str()), s.start);
        WriteRecorded(command, Find(node, SegmentKey(k, 2).c_str()), s.end);
        WriteRecorded(command, Find(node, SegmentKey(k, 3).c_str()), s.shape);
    };
    for (int j = 0; j < n; ++j)
    {
        const SSegmentValues& s = in[j];
        write(n + j, {s.length / 2, s.start / 2 + 0.5f, s.end / 2 + 0.5f, s.shape});
        // The mirrored half runs backwards: start and end change places, the order of segments is
        // reversed, and the shape becomes its complement so that the bend is turned as well.
        write(n - 1 - j, {s.length / 2, 0.5f - s.end / 2, 0.5f - s.start / 2, 1.0f - s.shape});
    }
    WriteRecorded(command, nsParameter, ValueOfStep(nsParameter, 2 * n - 1));
}

// Keeps what lies right of the middle and stretches it back to 0 to 1, which undoes
// ConvertToFullCurve for a curve that is still symmetrical. Whatever the user changed in the left
// half is not carried over.
void CWaveshaperEditor::ConvertToHalfCurve()
{
    CChunkInstance* node = m_node;
    CMasterEditor* root = GetRootEditor()->AsMasterEditor();
    CParameterUpdateCommand* command = root ? root->GetPendingCommand() : nullptr;
    CParameter* nsParameter = Find(node, "ns");
    if (!nsParameter)
        return;
    const int n = std::clamp(int(nsParameter->GetIntValue()), 0, 31) + 1;
    SSegmentValues in[32];
    for (int k = 0; k < n; ++k)
    {
        float v[4];
        for (int f = 0; f < 4; ++f)
        {
            CParameter* p = Find(node, SegmentKey(k, f).c_str());
            v[f] = p ? p->GetScaledValue() : 0.0f;
        }
        in[k] = {v[0], v[1], v[2], v[3]};
    }
    // The segment in which the running length passes the middle, and what is left of it there.
    int m = 0;
    float r = 0.0f, sum = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const float after = sum + in[k].length;
        // A segment that ends exactly at 0.5 does not count as passing the middle; the next one
        // does. Lengths 0.25, 0.5 and 0.25 give m = 1 and r = 0.25.
        if (sum <= 0.5f && after > 0.5f)
        {
            m = k;
            r = after - 0.5f;
            break;
        }
        sum = after;
    }
    const int kept = n - m;
    float total = 0.0f;
    for (int j = 0; j < kept; ++j)
    {
        const SSegmentValues& s = in[m + j];
        // Only the rest of the crossing segment remains, so its length comes from r and its start
        // is put at 0. With r = 0.25 the first new length is 0.5. The other values undo the
        // halving and shift: a stored 0.75 becomes 0.5.
        SSegmentValues out {j == 0 ? 2 * r : 2 * s.length, j == 0 ? 0.0f : 2 * s.start - 1, 2 * s.end - 1, s.shape};
        // The last segment takes whatever is left, so that the lengths add up to 1 despite
        // rounding.
        if (j + 1 == kept)
            out.length = 1.0f - total;
        total += out.length;
        WriteRecorded(command, Find(node, SegmentKey(j, 0).c_str()), out.length);
        WriteRecorded(command, Find(node, SegmentKey(j, 1).c_str()), out.start);
        WriteRecorded(command, Find(node, SegmentKey(j, 2).c_str()), out.end);
        WriteRecorded(command, Find(node, SegmentKey(j, 3).c_str()), out.shape);
    }
    // Only the count shrinks: segments beyond it keep their former values.
    WriteRecorded(command, nsParameter, ValueOfStep(nsParameter, kept - 1));
}

void CWaveshaperEditor::valueChanged(CControl* toolkitControl)
{
    auto* control = dynamic_cast<CBaseControl*>(toolkitControl);
    CParameter* parameter = control ? control->GetParameter() : nullptr;
    // Taken before the base class handles the change, as the comparison below needs the earlier
    // step. Without it, a control that reports the same polarity again would convert the curve a
    // second time.
    const int before = parameter ? parameter->GetIntValue() : 0;
    CChunkInstance* owner = parameter ? parameter->GetOwner() : nullptr;
    CBaseEditor::valueChanged(toolkitControl);
    // Parameters that belong to another node are left to the base class, because the indices
    // tested below have meaning only for this one.
    if (!parameter || !m_node || owner != m_node)
        return;
    const int index = parameter->GetIndex();
    const int after = parameter->GetIntValue();
    if (index == CWaveshaperChunkInstance::kType && after == CWaveshaperChunkInstance::kCustomType &&
        before != after)
    {
        CMasterEditor* root = GetRootEditor()->AsMasterEditor();
        // Choosing the custom type also sets "dr" to about 0.504, recorded in the same pending
        // command as the type change. Reporting the custom type again leaves "dr" alone.
        WriteRecorded(root ? root->GetPendingCommand() : nullptr, m_node->FindParameter("dr"), 64.0f / 127.0f);
        RefreshControls();
    }
    else if (index == CWaveshaperChunkInstance::kPolarity && before != after)
    {
        // The audio thread never renders a half-converted curve.
        m_node->LockTree();
        if (after > 0)
            ConvertToFullCurve();
        else
            ConvertToHalfCurve();
        // Pending values are applied before the curve is rebuilt, so that it is made from the
        // converted segments. Both steps stay inside the lock, and the controls are refreshed
        // after its release.
        m_node->ApplyPendingValues();
        if (auto* shaper = dynamic_cast<CWaveshaperChunkInstance*>(m_node))
            shaper->BuildCustomCurve();
        m_node->UnlockTree();
        RefreshControls();
    }
}

namespace
{
CBaseEditor* CreateWaveshaperEditor(CBaseEditor* parent, CChunkInstance* node)
{
    return new CWaveshaperEditor(parent, node);
}
}  // namespace

void RegisterWaveshaperEditor()
{
    SetEditorCreator(CT_WAVESHAPER, CreateWaveshaperEditor);
}
