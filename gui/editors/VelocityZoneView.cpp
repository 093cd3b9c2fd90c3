/*
 * Draws a layer's 128 velocity gains as a curve with six drag points, labelled grid lines and a
 * moving marker. UpdateGraph copies the table under the tree lock, resamples it to one value per
 * pixel column and places the points; the order of those points is the numbering
 * PickDragParameters switches on. The parameter list has a fixed order that both methods rely on:
 * entries 0, 1, 3 and 4 are velocities, 2 and 5 the shapes of the two fades. The marker takes its
 * own path: UpdateOnIdle polls the published velocity into m_velocityColumn, and DrawOverlay
 * paints it over the view without rebuilding the curve.
 */
#include "gui/editors/VelocityZoneView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/Converters.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/KeyViews.h"
#include "engine/MidiLayer.h"
#include "engine/MidiSynthPlugin.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/Parameter.h"

using namespace VSTGUI;

namespace
{
// The layer a node belongs to (the node itself when it is one).
CLayerChunkInstance* LayerOf(CChunkInstance* node)
{
    // The walk starts at the node itself and follows the parents upward, so the nearest layer
    // wins. A null node, or one with no layer above it, gives null, which UpdateGraph shows as a
    // silent zone.
    for (CChunkInstance* n = node; n; n = n->GetParent())
        if (auto* layer = dynamic_cast<CLayerChunkInstance*>(n))
            return layer;
    return nullptr;
}
}  // namespace

// The colours and the text style are kept as pointers and read at drawing time, so they have to
// outlive the view. m_hold starts on the same node that the base class receives.
CVelocityZoneView::CVelocityZoneView(const CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                                     CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                     const CColor* marker, const SDisplayColors& colors, const CColor* grid,
                                     const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                                     const ISkinMacro* cornerRadius, const ISkinMacro* pointSize, int inset,
                                     bool hiRes, const char* tooltipTitle, const char* tooltipText,
                                     const CSkinStyleImpl* textStyle, const ISkinMacro* textHeight)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, colors,
                   ZoneSettings(lineWidth, graphLineWidth, cornerRadius, pointSize, textStyle, textHeight), false),
      m_marker(marker),
      m_grid(grid),
      m_style(textStyle),
      m_hold(node)
{
}

bool CVelocityZoneView::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CVelocityZoneView") == 0)
        return true;
    return CBaseDisplay::isTypeOf(className);
}

void CVelocityZoneView::SetChunkInstance(CChunkInstance* node)
{
    CBaseDisplay::SetChunkInstance(node);
    // The hold is taken from m_node after the base call, so it follows the node the base class
    // settled on. UpdateOnIdle asks the hold whether that node is still in the tree, so the two
    // must change together.
    m_hold.Reset(m_node);
}

bool CVelocityZoneView::attached(CView* parent)
{
    const bool ok = CBaseDisplay::attached(parent);
    // The marker moves only through UpdateOnIdle, so idle updates start here, and only once the
    // base class has attached the view.
    if (ok)
        StartIdleUpdates();
    return ok;
}

// The velocity the layer plays for a bound parameter: its whole value, kept to 0..127.
int CVelocityZoneView::Velocity(int index) const
{
    const CParameter* p = GetParameterAt(index);
    // An entry without a parameter counts as velocity 0, so UpdateGraph can always place its
    // points.
    return p ? std::clamp(p->GetIntValue(), 0, 127) : 0;
}

float CVelocityZoneView::VelocityX(float velocity) const
{
    // The edges are truncated just as UpdateGraph does for its column count, which keeps the
    // points on the curve. With edges 10 and 264, velocity 64 lands at 10 + 64 * 254 / 127 = 138
    // and velocity 127 exactly on the right edge.
    const float left = std::trunc(float(m_graphRect.left)), right = std::trunc(float(m_graphRect.right));
    return left + velocity * (right - left) / 127.0f;
}

void CVelocityZoneView::UpdateGraph(int32_t source)
{
    // The view has a single curve, source 0; a request for another source leaves everything as it
    // was.
    if (source != 0)
        return;
    // The layer's own table, so the view shows exactly the gains its notes get; it is rewritten
    // where values are applied, under the tree lock.
    std::fill(m_gains, m_gains + 128, 0.0f);
    if (CLayerChunkInstance* layer = LayerOf(m_node))
    {
        // The lock is held for the copy alone. Everything below works on m_gains, so the curve and
        // the points come from one consistent state of the table.
        layer->LockTree();
        std::copy(layer->GetVelocityZoneTable(), layer->GetVelocityZoneTable() + 128, m_gains);
        layer->UnlockTree();
    }
    const int W = std::max(0, int(std::trunc(float(m_graphRect.right)) - std::trunc(float(m_graphRect.left))));
    float* curve = GetCurveValues();
    const int columns = std::min(W, int(GetCurveBufferSize()));
    // Each column reads the table at a fractional velocity and interpolates between two
    // neighbours. With W = 254 the step is 0.5, so column 3 reads 1.5, halfway between gains 1 and
    // 2. The upper neighbour is capped at 127 to stay inside the table.
    const float step = W > 0 ? 127.0f / float(W) : 0.0f;
    for (int j = 0; j < columns; ++j)
    {
        const float x = float(j) * step;
        const int k = std::clamp(int(x), 0, 127);
        const int next = std::min(k + 1, 127);
        curve[size_t(j)] = m_gains[k] + (m_gains[next] - m_gains[k]) * (x - float(k));
    }
    const int a = Velocity(0), b = Velocity(1), c = Velocity(3), d = Velocity(4);
    // The shape handles sit at the whole velocity midway through each fade, rounded down: 20 and
    // 41 give 30.
    const int lowMiddle = (a + b) / 2, highMiddle = (c + d) / 2;
    const struct
    {
        int velocity;
        float level;
        // The handle's height is the gain the table holds at the middle of the fade, so it lies on
        // the curve. A fade without width has no middle to read, and its handle stands at half
        // height instead.
        int kind;
    } points[6] = {{a, 0.0f, kCurvePointEnd},
                   {lowMiddle, a >= b ? 0.5f : m_gains[lowMiddle], kCurvePointHandle},
                   {b, 1.0f, kCurvePointEnd},
                   {c, 1.0f, kCurvePointEnd},
                   {highMiddle, c >= d ? 0.5f : m_gains[highMiddle], kCurvePointHandle},
                   {d, 0.0f, kCurvePointEnd}};
    SCurvePointArrays out = GetPointArrays();
    const float half = MacroValue(m_pointSize) * float(m_renderScale);
    const float bottom = float(m_graphRect.bottom) - 1.0f, top = std::trunc(float(m_graphRect.top));
    const float range = m_valueHigh - m_valueLow;
    for (int i = 0; i < 6; ++i)
    {
        const float px = VelocityX(float(points[i].velocity));
        // The level is mapped through the display's value range before it becomes a height. An
        // empty range would divide by zero, so all points then go to the bottom.
        const float t = range != 0.0f ? (points[i].level - m_valueLow) / range : 0.0f;
        const float py = bottom + (top - bottom) * t;
        out.rects[i] = CRect(px - half, py - half, px + half, py + half);
        out.kinds[i] = points[i].kind;
        out.visible[i] = 1;
    }
    // A graph under a pixel wide has nothing to point at.
    SetPointCount(W > 0 ? 6 : 0);
}

void CVelocityZoneView::DrawForeground(CDrawContext* context)
{
    const float s = float(m_renderScale);
    const float left = float(m_graphRect.left), width = float(m_graphRect.getWidth());
    if (width < 1.0f)
        return;
    CColor grid;
    ShadeColor(&grid, m_grid, 1.0f, 0.3f);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    // The lines stop at 112 because the next multiple of 16, 128, lies beyond the last velocity.
    // They run down through the text row, so each label stands to the right of its own line.
    for (int v = 0; v <= 112; v += 16)
    {
        const float x = left + float(v) * width / 127.0f;
        DrawLineXY(context, x, float(m_graphRect.top), x, float(m_textRect.bottom), &grid, 2.0f * s, kLineSolid);
    }
    if (!m_style || !m_style->GetFont())
        return;
    CColor colour;
    m_style->GetForeColor(colour, 1.0f, 1.0f);
    context->setFont(m_style->GetFont());
    context->setFontColor(colour);
    // A label may fill the sixteen velocities up to the next line, less the gap that sets it off
    // from its own. At a graph width of 254 and scale 1 that is 32 - 2 = 30 pixels.
    const float labelWidth = width * 16.0f / 127.0f - 2.0f * s;
    if (labelWidth < 1.0f)
        return;
    for (int v = 0; v <= 112; v += 16)
    {
        char text[8];
        std::snprintf(text, sizeof(text), "%d", v);
        const float x = left + float(v) * width / 127.0f + 2.0f * s;
        context->drawString(text, CRect(x, m_textRect.top, x + labelWidth, m_textRect.bottom), kLeftText, true);
    }
}

bool CVelocityZoneView::UpdateOnIdle()
{
    // A node taken out of the tree gets no base class update, and its marker disappears because
    // the column stays at -1.
    const bool inTree = m_hold.IsInTree();
    if (inTree)
        CBaseDisplay::UpdateOnIdle();
    // What the audio thread published after its last render; no voice is looked at here.
    int column = -1;
    const int W = int(m_graphRect.getWidth());
    auto* synth = m_preset ? static_cast<CMidiSynthPlugin*>(m_preset->GetInstance()) : nullptr;
    CMidiLayer* layer = synth ? synth->FindLayer(m_layerIndex) : nullptr;
    // A missing preset, plugin instance or layer ends up as -1 here, the same as no published
    // velocity, so one test below covers every case.
    const int velocity = layer ? layer->ReadPublishedVelocity() : -1;
    if (inTree && W > 0 && velocity >= 0)
        column = MapRangeToInt(float(std::min(velocity, 127)), 0.0f, 127.0f, 0, W, false, false);
    // The view is redrawn only when the marker reaches another pixel column, so a held note costs
    // no repainting on later idle calls.
    if (column != m_velocityColumn)
    {
        m_velocityColumn = column;
        invalid();
    }
    return true;
}

void CVelocityZoneView::DrawOverlay(CDrawContext* context)
{
    if (m_velocityColumn < 0)
        return;
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    CColor line;
    ShadeColor(&line, m_marker, f.modulationIntensity, f.modulationAlpha);
    // The column counts pixels of the offscreen graph, so it is converted to view coordinates
    // first. The line then spans the full height of the view, and its width is not multiplied by
    // m_renderScale as the grid lines are.
    const CPoint at = OffscreenToView(CPoint(float(m_graphRect.left) + float(m_velocityColumn), 0));
    const CRect& v = getViewSize();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    DrawLineXY(context, float(at.x), float(v.top), float(at.x), float(v.bottom), &line, 2.0f, kLineSolid);
}

void CVelocityZoneView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    // The base class chooses first and the cases below replace its choice; without a hovered point
    // its choice of entries stands.
    CBaseDisplay::PickDragParameters(position, buttons);
    m_xDirection = m_yDirection = true;
    const float a = EntryValue(0), b = EntryValue(1), c = EntryValue(3), d = EntryValue(4);
    m_yMin = 0.0f;
    m_yMax = 1.0f;
    // The limits keep the four velocities in order: each may move only between its neighbours, the
    // outer two up to 0 and 1. With entries at 0.2, 0.5 and 0.7, point 2 gets the range 0.2 to
    // 0.7. Points 1 and 4 change a shape by vertical movement, the fade-in with m_yDirection
    // cleared and the fade-out with it set.
    switch (m_hoveredPoint)
    {
    case 0: m_dragX = 0; m_xMin = 0.0f; m_xMax = b; break;
    case 1: m_dragY = 2; m_yDirection = false; break;
    case 2: m_dragX = 1; m_xMin = a; m_xMax = c; break;
    case 3: m_dragX = 3; m_xMin = b; m_xMax = d; break;
    case 4: m_dragY = 5; break;
    case 5: m_dragX = 4; m_xMin = c; m_xMax = 1.0f; break;
    default: break;
    }
}

namespace
{
const CColor* Colour(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinColor>(name);
}
// The record names the skin's own value ("LineWidth" ...) when the element sets none.
const ISkinMacro* Macro(const SElementRecord& r, const char* name)
{
    return r.Pointer<SSkinMacro>(name);
}
}  // namespace

CView* BuildVelocityZoneView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    // The order of the list is kept as it comes, since the view addresses its parameters by
    // position. Without a list the view is built with no parameters.
    if (const SSkinValue* v = r.Find("parameters"))
        for (const void* q : v->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(q)));
    SDisplayColors c;
    c.line = Colour(r, "lineColor");
    c.line2 = Colour(r, "lineColor2");
    c.back = Colour(r, "backColor");
    c.frame = Colour(r, "frameColor");
    c.pointFrame = Colour(r, "pointFrameColor");
    c.pointBack = Colour(r, "pointBackColor");
    const CColor* marker = Colour(r, "modulatorColor");
    auto* view = new (std::nothrow) CVelocityZoneView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), marker, c,
        Colour(r, "octaveSeparatorColor"), Macro(r, "lineWidth"),
        Macro(r, "graphLineWidth"), Macro(r, "roundRectRadius"),
        Macro(r, "pointRectSize"), r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"),
        r.Text("tooltipText"), r.Pointer<CSkinStyleImpl>("textStyle"),
        Macro(r, "textHeight"));
    return view ? FinishDisplay(view, r) : nullptr;
}
