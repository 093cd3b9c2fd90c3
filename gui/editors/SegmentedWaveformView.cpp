/*
 * Draws and edits three waves, each a chain of one to four segments with a length, a start level,
 * an end level and a curve, all held as parameters. A point under the pointer is turned by
 * PickDragParameters into the parameter indices a drag changes, and setValue mirrors an edited
 * segment parameter in m_segments. DrawGraph calls UpdateGraph before painting, so curve and
 * handles follow the current parameter values, while DrawOverlay samples the modulated chain
 * separately. The buttons choose the current wave, on which the graph, the handles and the
 * settings menu all work. Layout, hit tests and handles use offscreen coordinates, so view
 * positions are converted first.
 */
#include "gui/editors/SegmentedWaveformView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content/PresetManager.h"
#include "engine/MidiSynthEngine.h"
#include "foundation/Files.h"
#include "gui/controls/DropdownVariants.h"
#include "gui/displays/DisplayBuilders.h"
#include "gui/displays/StepPatternView.h"
#include "gui/editors/PartialPresetFiles.h"
#include "gui/framework/ChunkCommands.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GraphDrawing.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/skins/Skin.h"
#include "gui/skins/SkinStyle.h"
#include "gui/skins/ViewTemplate.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ComplexMidiSynthPreset.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterMetadata.h"

using namespace VSTGUI;

namespace
{
// The least length a boundary drag leaves to either segment. It limits dragging only; ReadChain
// accepts lengths down to zero.
constexpr float kShortest = 0.01f;
// Child names for finding a wave's node in the container, used when the wave's count parameter is
// not bound.
const char* const kWaveKeys[3] = {"w1", "w2", "w3"};
// Indexed by wave, as m_buttons is: wave 0 shows "S".
const char* const kButtonTexts[3] = {"S", "1", "2"};

// The range of -1 to 1 must stay equal to the limits given to the graph drawing and to the mapping
// in UpdateGraph, or handles and curve would part.
SDisplaySettings WaveSettings(const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                              const ISkinMacro* cornerRadius, const ISkinMacro* pointSize,
                              const ISkinMacro* textHeight)
{
    SDisplaySettings s;
    s.valueLow = -1.0f;
    s.valueHigh = 1.0f;
    s.pointSize = pointSize;
    s.idleUpdates = true;
    s.lineWidth = lineWidth;
    s.graphLineWidth = graphLineWidth;
    s.cornerRadius = cornerRadius;
    s.textHeight = textHeight;
    s.curveHandles = true;
    s.separateEndPoints = true;
    return s;
}

// An entry's file name without its folder and extension.
std::string FileTitle(const std::string& path)
{
    char name[kMaxPath] = {};
    GetFileName(path.c_str(), name, false);
    return name;
}
}  // namespace

CSegmentedWaveformView::CSegmentedWaveformView(const CRect& rect, CBaseEditor* editor, CMyImageList* background,
                                               int count, CParameter** parameters, CComplexMidiSynthPreset* preset,
                                               CChunkInstance* node, const SDisplayColors& colors,
                                               const SSegmentedWaveformLook& look, const ISkinMacro* lineWidth,
                                               const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius,
                                               const ISkinMacro* pointSize, const ISkinMacro* textHeight, int inset,
                                               bool hiRes, const char* tooltipTitle, const char* tooltipText)
    : CBaseDisplay(rect, editor, background, hiRes, parameters, count, preset, node, tooltipTitle, tooltipText,
                   nullptr, false, inset, colors,
                   WaveSettings(lineWidth, graphLineWidth, cornerRadius, pointSize, textHeight), false),
      m_look(look)
{
    // Start, curve handle and end of every segment.
    m_groupSize = 3;
    // A virtual call made while the base class is constructed cannot reach this class's override,
    // so the layout is run here. It must follow the setting of m_look, whose button sizes and
    // settings image it reads.
    OnContentRectChanged(m_contentRect);
}

bool CSegmentedWaveformView::isTypeOf(IdStringPtr className) const
{
    if (className && std::strcmp(className, "CSegmentedWaveformView") == 0)
        return true;
    return CBaseDisplay::isTypeOf(className);
}

bool CSegmentedWaveformView::attached(CView* parent)
{
    // Idle updates are started only once the base class has accepted the parent.
    const bool ok = CBaseDisplay::attached(parent);
    if (ok)
        StartIdleUpdates();
    return ok;
}

int32_t CSegmentedWaveformView::GetCurrentWave() const
{
    // The clamp keeps the result usable as an index into the three buttons and node names. Without
    // the parameter the first wave is current.
    const CParameter* p = GetParameterAt(kCurrentWave);
    return p ? std::clamp(p->GetIntValue(), 0, 2) : 0;
}

int32_t CSegmentedWaveformView::GetSegmentCount(int32_t wave) const
{
    // The parameter stores the count less one: 2 means three segments, and a stored 7 is clamped
    // to 3, giving four. The result never exceeds the four entries of the local chains that
    // ReadChain fills.
    const CParameter* p = GetParameterAt(kFirstWave + kPerWave * std::clamp(wave, 0, 2));
    return p ? std::clamp(p->GetIntValue(), 0, 3) + 1 : 1;
}

CChunkInstance* CSegmentedWaveformView::GetWaveNode(int32_t wave) const
{
    // The owner of the wave's count parameter is taken as its node; the container's children are
    // searched only if that parameter is missing. The result can be null, and callers check for
    // it.
    if (const CParameter* p = GetParameterAt(kFirstWave + kPerWave * std::clamp(wave, 0, 2)))
        return p->GetOwner();
    auto* container = dynamic_cast<CContainerChunkInstance*>(m_node);
    return container ? container->FindChild(kWaveKeys[std::clamp(wave, 0, 2)]) : nullptr;
}

void CSegmentedWaveformView::SetParameterInt(int32_t index, int32_t value)
{
    CParameter* p = GetParameterAt(index);
    if (!p)
        return;
    // setValue works on the current index, so the parameter has to be selected before the value is
    // set.
    SelectParameter(index);
    // The control's value is the parameter's scaled value: whole steps of 128 internal units.
    const int32_t unit = p->ToInternal(1.0f);
    // With 512 internal units for 1.0, step 3 becomes 3 * 128 / 512 = 0.75. A unit of zero or less
    // would make the division meaningless, so the plain number is passed instead.
    setValue(unit > 0 ? float(value * 128) / float(unit) : float(value));
    NotifyValueChanged();
    m_dirty = true;
    invalid();
}

void CSegmentedWaveformView::SelectParameter(int index)
{
    CBaseDisplay::SelectParameter(index);
    // Both are cleared first, so selecting a parameter outside the segments leaves no old segment
    // for setValue to write to.
    m_selectedSegment = m_selectedKey = -1;
    if (index >= kFirstWave && index < kParameterCount)
    {
        // The offset within one wave's block: 0 is the segment count, then come four parameters
        // per segment.
        const int32_t r = (index - kFirstWave) % kPerWave;
        if (r != 0)
        {
            // Offset 7 gives segment (7 - 1) / 4 = 1 and key (7 - 1) % 4 = 2, the end level of the
            // second segment. Keys run length, start level, end level, curve, the order
            // LoadSegments and setValue rely on.
            m_selectedSegment = (r - 1) / 4;
            m_selectedKey = (r - 1) % 4;
        }
    }
}

// Refreshes the cached segments of one wave from the parameters. Entries beyond the wave's segment
// count keep their former contents.
void CSegmentedWaveformView::LoadSegments(int32_t wave)
{
    const int32_t n = GetSegmentCount(wave);
    for (int32_t k = 0; k < n; ++k)
    {
        SCurveSegment& s = m_segments[wave][k];
        s.length = EntryValue(IndexOf(wave, k, 0));
        s.startLevel = EntryValue(IndexOf(wave, k, 1));
        s.endLevel = EntryValue(IndexOf(wave, k, 2));
        s.curve = EntryValue(IndexOf(wave, k, 3));
    }
}

void CSegmentedWaveformView::setValue(float value)
{
    const int index = GetCurrentIndex();
    // Read before the base class takes the new value, since the comparison below needs the value
    // from before the change.
    const float old = EntryValue(index);
    CBaseDisplay::setValue(value);
    if (value == old)
        return;
    m_dirty = true;
    invalid();
    if (index >= kFirstWave && index < kParameterCount && m_selectedSegment >= 0)
    {
        // SelectParameter sets segment and key together, so a segment of 0 or more means the key
        // is valid too. The order of the field pointers must match the key numbers.
        SCurveSegment& s = m_segments[(index - kFirstWave) / kPerWave][m_selectedSegment];
        float* fields[4] = {&s.length, &s.startLevel, &s.endLevel, &s.curve};
        *fields[m_selectedKey] = value;
    }
    // The cache of the newly current wave is refreshed, as its parameters may have changed while
    // another wave was shown.
    if (index == kCurrentWave)
        LoadSegments(GetCurrentWave());
}

// Places the buttons in a column at the right edge and gives the rest to the graph. With an
// offscreen of 200 x 100, scale 1, line width 1, buttons of 20 x 20 and spacing 2, c is 197 and b
// is 99, and the graph spans 1 to 174 across and 1 to 99 down.
void CSegmentedWaveformView::OnContentRectChanged(const CRect& content)
{
    CBaseDisplay::OnContentRectChanged(content);
    const float s = float(m_renderScale);
    // Truncated to whole pixels so that the rectangles derived from it do not gain a fraction from
    // the line width.
    const float g = std::trunc(MacroValue(m_lineWidth) * s);
    const float bw = float(m_look.buttonWidth) * s, bh = float(m_look.buttonHeight) * s;
    const float sp = float(m_look.buttonSpacing) * s;
    const float L = 0.0f, T = 0.0f, R = float(m_offscreenRect.getWidth()), B = float(m_offscreenRect.getHeight());
    m_content = CRect(L, T, R, B);
    const float c = R - g - sp, b = B - g;
    // Left empty when there is no settings image, so a rectangle from an earlier layout cannot be
    // hit.
    m_settings = CRect();
    if (m_look.settingsImage)
    {
        const float w = float(m_look.settingsImage->GetFrameWidth()), h = float(m_look.settingsImage->GetFrameHeight());
        const float top = T + g + float(m_look.buttonSpacing);
        m_settings = CRect(c - w, top, c, top + h);
    }
    // The column is built upwards from the bottom in the order 0, 2, 1, so it reads "1", "2", "S"
    // from the top. In the example above the buttons start at 77, 55 and 33.
    m_buttons[0] = CRect(c - bw, b - sp - bh, c, b - sp);
    m_buttons[2] = CRect(c - bw, b - 2 * sp - 2 * bh, c, b - 2 * sp - bh);
    m_buttons[1] = CRect(c - bw, b - 3 * sp - 3 * bh, c, b - 3 * sp - 2 * bh);
    // The limits keep the graph from turning inside out in a view narrower than its buttons; its
    // width is then zero, and UpdateGraph and DrawGraph skip the curve.
    m_graphRect = CRect(L + g, T + g, std::max(L + g, c - bw - sp - g), std::max(T + g, b));
    // This display shows no text line, so the text area has no height.
    m_textRect = CRect(m_graphRect.left, m_graphRect.bottom, m_graphRect.right, m_graphRect.bottom);
    m_graphWidth = std::max(0, int32_t(std::trunc(m_graphRect.right - m_graphRect.left)));
    // The buffers follow the graph width, 350 floats for 173 columns, and have to be resized
    // before the next sampling. Even a width of zero leaves four entries.
    m_curveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
    m_modulatedCurveValues.assign(size_t(2 * m_graphWidth + 4), 0.0f);
}

// Copies a wave's segments into a buffer of at least four entries and limits what the sampling
// receives: lengths not below zero, curves within 0 to 1. Levels pass unchanged. The parameters
// themselves are not altered.
void CSegmentedWaveformView::ReadChain(int32_t wave, bool modulated, SCurveSegment* out, int32_t* count) const
{
    const int32_t n = GetSegmentCount(wave);
    auto value = [&](int32_t index) { return modulated ? GetModulatedValue(index) : EntryValue(index); };
    for (int32_t k = 0; k < n; ++k)
    {
        out[k].length = std::max(0.0f, value(IndexOf(wave, k, 0)));
        out[k].startLevel = value(IndexOf(wave, k, 1));
        out[k].endLevel = value(IndexOf(wave, k, 2));
        out[k].curve = std::clamp(value(IndexOf(wave, k, 3)), 0.0f, 1.0f);
    }
    *count = n;
}

// Source 0 samples the set values and rebuilds the handles; any other source samples the modulated
// values into their own buffer and leaves the handles alone, so they stay on the values being
// edited.
void CSegmentedWaveformView::UpdateGraph(int32_t source)
{
    const int32_t wave = GetCurrentWave();
    const int32_t curveSet = GetParameterAt(kCurveType) ? std::clamp(GetParameterAt(kCurveType)->GetIntValue(), 0, 1) : 0;
    SCurveSegment chain[4];
    int32_t n = 0;
    ReadChain(wave, source != 0, chain, &n);
    if (m_graphWidth < 1 || m_graphRect.getHeight() < 1)
    {
        // Without a drawable area the handles of an earlier layout are dropped, so they cannot be
        // hit.
        if (source == 0)
            SetPointCount(0);
        return;
    }
    float* values = source == 0 ? GetCurveValues() : GetModulatedCurveValues();
    SampleWaveformSegments(chain, n, values, m_graphRect, curveSet);
    if (source != 0)
        return;
    SetPointCount(0);
    const int32_t half = int32_t(MacroValue(m_pointSize) * float(m_renderScale));
    BuildWaveformHandles(chain, n, m_graphRect, GetPointArrays(), half, curveSet);
    // The curve handles sit on the drawn curve, for both curve types.
    const float top = float(m_graphRect.top), bottom = float(m_graphRect.bottom);
    // Points come in threes, start, curve handle and end, so the curve handles are 1, 4, 7 and 10.
    for (int32_t i = 1; i < GetPointCount(); i += 3)
    {
        CRect& r = m_pointRects[size_t(i)];
        // The clamp keeps a handle at the right edge, or just outside the graph, within the
        // sampled columns.
        const int32_t column = std::clamp(int32_t(r.getCenter().x - m_graphRect.left), 0, m_graphWidth - 1);
        // Maps -1 to the bottom and 1 to the top, with y growing downwards. For a graph from 1 to
        // 99, the value 0.5 gives 99 - 0.75 * 98 = 25.5.
        const float y = bottom + (values[size_t(column)] + 1.0f) * 0.5f * (top - bottom);
        r.offset(0, y - r.getCenter().y);
    }
    // Fewer segments mean fewer points, so a remembered hover index may now lie past the end.
    if (m_hoveredPoint >= GetPointCount())
        m_hoveredPoint = -1;
}

void CSegmentedWaveformView::DrawGraph(CDrawContext* context)
{
    CAntialiasedControl::DrawGraph(context);
    // Has to come before the curve is drawn, which reads the buffer filled here.
    UpdateGraph(0);
    const float s = float(m_renderScale);
    const float lw = MacroValue(m_lineWidth) * s;
    CColor frame, back, line, line2;
    GetFrameColor(&frame, 1.0f, 1.0f);
    // A transparent view leaves out the background and its outline, but the frame colour is still
    // needed for the divider and for unstyled buttons.
    if (!getTransparency())
    {
        const float r = MacroValue(m_cornerRadius) * s;
        DrawRoundRect(context, m_content, r, r, r, r, kDrawFilledAndStroked, lw, &frame,
                      GetBackColor(&back, 1.0f, 1.0f));
    }
    DrawLineXY(context, float(m_graphRect.right), float(m_content.top), float(m_graphRect.right),
               float(m_content.bottom), &frame, lw, kLineSolid);
    if (m_graphWidth >= 1 && m_graphRect.getHeight() >= 1)
    {
        // The centre line is the value 0, halfway between the limits -1 and 1.
        if (m_look.axis)
            DrawLineXY(context, float(m_graphRect.left), float(m_graphRect.getCenter().y), float(m_graphRect.right),
                       float(m_graphRect.getCenter().y), m_look.axis, 1.0f * s, kLineSolid);
        DrawGradientGraph(context, m_graphRect, GetCurveValues(), 0, -1.0f, 1.0f, 0.0f, GetLineColor2(&line2, 1.0f, 1.0f),
                          &kTransparentCColor, GetLineColor(&line, 1.0f, 1.0f), MacroValue(m_graphLineWidth) * s);
    }
    const int32_t current = GetCurrentWave();
    for (int32_t w = 0; w < 3; ++w)
    {
        const CRect& r = m_buttons[w];
        if (r.getWidth() < 1 || r.getHeight() < 1)
            continue;
        // A button without a style still gets an outline, so its clickable area stays visible.
        if (CSkinStyleImpl* style = w == current ? m_look.buttonOnStyle : m_look.buttonOffStyle)
            style->Draw(context, r, kButtonTexts[w], false, 0, 0.0f, 0.0f, false, false);
        else
            DrawRectangle(context, r, kDrawStroked, s, &frame, nullptr);
    }
    if (m_look.settingsImage && m_settings.getWidth() >= 1)
        m_look.settingsImage->Draw(context, m_settings.getTopLeft(), 0, m_zone == kZoneSettings ? 1.0f : 0.75f);
}

void CSegmentedWaveformView::DrawOverlay(CDrawContext* context)
{
    // The modulated wave over the view's own pixels, not the offscreen's.
    const CPoint a = OffscreenToView(m_graphRect.getTopLeft());
    // Both corners are converted, so the rectangle takes on the view's scale as well as its
    // offset.
    const CPoint b = OffscreenToView(CPoint(m_graphRect.right, m_graphRect.bottom));
    const CRect r(a.x, a.y, b.x, b.y);
    // Counted in view pixels, which can differ in number from the offscreen's columns; hence the
    // local buffer in place of the modulated one that UpdateGraph fills.
    const int32_t columns = int32_t(std::trunc(r.getWidth()));
    if (columns < 1 || r.getHeight() < 1)
        return;
    SCurveSegment chain[4];
    int32_t n = 0;
    ReadChain(GetCurrentWave(), true, chain, &n);
    std::vector<float> values(size_t(columns), 0.0f);
    const int32_t curveSet = GetParameterAt(kCurveType) ? std::clamp(GetParameterAt(kCurveType)->GetIntValue(), 0, 1) : 0;
    SampleWaveformSegments(chain, n, values.data(), r, curveSet);
    const CSkin::SDrawingFactors& f = CSkin::GetDrawingFactors();
    CColor colour;
    ShadeColor(&colour, m_look.marker, f.modulationIntensity, f.modulationAlpha);
    CDrawModeScope mode(context, kAntialiasDrawMode);
    ::DrawGraph(context, r, values.data(), 0, -1.0f, 1.0f, 0.0f, nullptr, &colour, 1.0f);
}

int32_t CSegmentedWaveformView::ZoneAt(const CPoint& position) const
{
    if (m_look.settingsImage && m_settings.pointInside(position))
        return kZoneSettings;
    const int32_t current = GetCurrentWave();
    // The current wave's button yields no zone, so pressing it does not select the same wave
    // again.
    for (int32_t w = 0; w < 3; ++w)
        if (m_buttons[w].pointInside(position))
            return w == current ? kZoneNone : kZoneSubWave + w;
    return kZoneNone;
}

// Updates hovered point and zone together. Buttons and settings image take precedence over
// handles, because the base class is not asked about points there.
bool CSegmentedWaveformView::UpdateHoverPoint(const CPoint& position)
{
    const int32_t before = m_zone;
    // Over the buttons and the settings image no point is under the pointer.
    const bool onControls = m_settings.pointInside(position) || m_buttons[0].pointInside(position) ||
                            m_buttons[1].pointInside(position) || m_buttons[2].pointInside(position);
    bool changed = false;
    if (onControls)
    {
        changed = m_hoveredPoint != -1;
        m_hoveredPoint = -1;
        m_zone = ZoneAt(position);
    }
    else
    {
        changed = CBaseDisplay::UpdateHoverPoint(position);
        m_zone = m_hoveredPoint >= 0 ? kZonePoint : kZoneNone;
    }
    // The cursor for a point is left as it is; elsewhere it is reset, so a sizing cursor from an
    // earlier drag does not linger.
    if (CFrame* frame = getFrame(); frame && m_zone != kZonePoint)
        frame->setCursor(kCursorDefault);
    // A change of zone counts too, since the settings image is drawn differently under the pointer
    // although no point has changed.
    return changed || before != m_zone;
}

// Chooses which parameters a drag of the hovered point changes. Vertical movement sets a level or
// the curve; horizontal movement slides the boundary between two segments. The outer ends of the
// chain have no neighbour there, so they move only vertically.
void CSegmentedWaveformView::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    CBaseDisplay::PickDragParameters(position, buttons);
    m_xDirection = m_x2Direction = m_yDirection = true;
    m_yMin = 0.0f;
    m_yMax = 1.0f;
    const int32_t p = m_hoveredPoint;
    if (p < 0 || p >= GetPointCount())
        return;
    const int32_t w = GetCurrentWave(), n = GetSegmentCount(w);
    // Point 7 is segment 2, part 1: the curve handle of the third segment.
    const int32_t e = p / 3, j = p % 3;
    if (e >= n)
        return;
    const bool control = (buttons.getModifierState() & kControl) != 0;
    auto pair = [&](int32_t left, int32_t right) {
        // The boundary slides; the pair keeps its total and neither falls under the shortest length.
        const float sum = EntryValue(IndexOf(w, left, 0)) + EntryValue(IndexOf(w, right, 0));
        // Lengths of 0.3 and 0.5 add up to 0.8, so each may run from 0.01 to 0.79, one growing as
        // the other shrinks. If the sum is under 0.02, the upper limit is held at 0.01 and the
        // range closes to a single value instead of reversing.
        m_dragX = IndexOf(w, left, 0);
        m_dragX2 = IndexOf(w, right, 0);
        m_x2Direction = false;
        m_xMin = m_x2Min = kShortest;
        m_xMax = m_x2Max = std::max(kShortest, sum - kShortest);
    };
    CFrame* frame = getFrame();
    if (j == 0)
    {
        m_dragY = IndexOf(w, e, 1);
        if (e >= 1)
            pair(e - 1, e);
        // With Control held, the end level of the preceding segment moves along, which keeps the
        // joint level. For the first segment that is the last one's end, so the wave also closes
        // across its repeat.
        if (control)
            m_dragY2 = IndexOf(w, e == 0 ? n - 1 : e - 1, 2);
    }
    else if (j == 1)
    {
        m_dragY = IndexOf(w, e, 3);
        // Up raises the curve while the segment falls or stays level on screen, else lowers it.
        m_yDirection = EntryValue(IndexOf(w, e, 2)) <= EntryValue(IndexOf(w, e, 1));
    }
    else
    {
        m_dragY = IndexOf(w, e, 2);
        if (e < n - 1)
            pair(e, e + 1);
        // The counterpart of the start point: the next segment's start level follows, and after
        // the last segment that is the first one's.
        if (control)
            m_dragY2 = IndexOf(w, e == n - 1 ? 0 : e + 1, 1);
    }
    // The four-way cursor is shown only where a length can be dragged as well.
    if (frame)
        frame->setCursor(m_dragX >= 0 ? kCursorSizeAll : kCursorVSize);
}

CMouseEventResult CSegmentedWaveformView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Hit tests need the offscreen position, while the menu and the base class take the original
    // view position.
    const CPoint position = ViewToOffscreen(where);
    // The zone is worked out again for the position of this press instead of relying on the last
    // mouse move.
    UpdateHoverPoint(position);
    if (m_zone == kZoneSettings)
    {
        ShowSettingsMenu(where);
        // Asking for no move or up events keeps a press on a control from starting a drag.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (m_zone >= kZoneSubWave && m_zone <= kZoneWave2)
    {
        SetParameterInt(kCurrentWave, m_zone - kZoneSubWave);
        // The pressed button now belongs to the current wave, so the zone kept from before the
        // switch no longer holds.
        UpdateHoverPoint(position);
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    return CBaseDisplay::onMouseDown(where, buttons);
}

namespace
{
// Carries borrowed pointers into the menu callback; ShowSettingsMenu keeps it on the stack while
// the menu runs. Both node and files may be null.
struct SMenuContext
{
    CSegmentedWaveformView* view;
    CChunkInstance* node;
    const std::vector<std::string>* files;
};

void FillSettingsMenu(CPopupMenu* menu, void* data)
{
    const auto* c = static_cast<const SMenuContext*>(data);
    char name[32] = {};
    if (c->node)
        c->node->GetFullName(name, nullptr, sizeof(name), ':', false);
    // The title is a disabled entry with a negative id, which ShowSettingsMenu would not run as a
    // command.
    if (CDropdownMenuItem* title = menu->AddEntry((std::string("Edit ") + name).c_str(), -2))
        title->setEnabled(false);
    menu->AddSeparator();
    if (CDropdown* curves = menu->AddSubMenu("Curve Type", 0))
    {
        curves->AddEntry("1st Order Step", CSegmentedWaveformView::kMenuFirstOrder);
        curves->AddEntry("2nd Order Step", CSegmentedWaveformView::kMenuSecondOrder);
    }
    menu->AddSeparator();
    menu->AddEntry("Reset Waveform", CSegmentedWaveformView::kMenuReset);
    menu->AddEntry("Copy Waveform", CSegmentedWaveformView::kMenuCopy);
    CComplexMidiSynthPreset* preset = c->view->GetPreset();
    // Paste is offered only when the clipboard has content for this node's chunk type.
    if (preset && c->node && preset->GetClipboard(c->node->GetChunkType()))
        menu->AddEntry("Paste Waveform", CSegmentedWaveformView::kMenuPaste);
    menu->AddSeparator();
    menu->AddEntry("Save Waveform", CSegmentedWaveformView::kMenuSave);
    // Returning before the separator keeps the menu from ending in an empty section.
    if (!c->files || c->files->empty())
        return;
    menu->AddSeparator();
    CDropdown* load = menu->AddSubMenu("Load Waveform", 0);
    if (!load)
        return;
    // One submenu per category, shared by its files even when they are not adjacent in the list.
    std::map<std::string, CDropdown*> categories;
    for (size_t i = 0; i < c->files->size(); ++i)
    {
        const std::string& entry = (*c->files)[i];
        const std::string category = PartialPresetEntryCategory(entry);
        CDropdown* target = load;
        if (!category.empty())
        {
            // Looking up a new category inserts a null pointer, and the reference lets the submenu
            // created below be stored in the map. If creation fails, the file goes directly under
            // the load menu.
            CDropdown*& sub = categories[category];
            if (!sub)
                sub = load->AddSubMenu(category.c_str(), 0);
            target = sub ? sub : load;
        }
        // The id carries the position in the file list, not in the submenu: the third file is
        // kMenuLoad + 2 whatever its category. RunMenuCommand subtracts kMenuLoad to find it
        // again.
        target->AddEntry(FileTitle(PartialPresetEntryPath(entry)).c_str(),
                         CSegmentedWaveformView::kMenuLoad + int32_t(i));
    }
}

// Finds the saved files by the name of the node's parameter chunk. Null if the manager, the node
// or its chunk is missing.
const std::vector<std::string>* PartialPresetsOf(CChunkInstance* node)
{
    CPresetManager* manager = GetPresetManager();
    const CParameterChunk* d = node ? node->GetParameterChunk() : nullptr;
    return manager && d ? manager->GetPartialPresetFiles(d->GetName()) : nullptr;
}
}  // namespace

void CSegmentedWaveformView::ShowSettingsMenu(const CPoint& where)
{
    CChunkInstance* node = GetWaveNode(GetCurrentWave());
    SMenuContext context {this, node, PartialPresetsOf(node)};
    const int result = RunViewContextMenu(this, where, FillSettingsMenu, &context);
    // A negative result runs no command, but the zone is cleared and the view redrawn either way.
    if (result >= 0)
        RunMenuCommand(result);
    m_zone = kZoneNone;
    m_dirty = true;
    invalid();
}

void CSegmentedWaveformView::RunMenuCommand(int32_t result)
{
    // The node is looked up afresh for the current wave, and without it no command can run.
    CChunkInstance* node = GetWaveNode(GetCurrentWave());
    CComplexMidiSynthPreset* preset = GetPreset();
    CMasterEditor* root = GetMasterEditor();
    if (!node)
        return;
    switch (result)
    {
    case kMenuReset:
        // Reset and paste go through the master editor as command objects; without an editor they
        // do nothing.
        if (root)
            root->DoCommand(new CChunkResetCommand(preset, node, true));
        break;
    case kMenuCopy:
        if (preset)
            preset->CopyNodeToClipboard(node);
        break;
    case kMenuPaste:
        if (root && preset && preset->GetClipboard(node->GetChunkType()))
            root->DoCommand(new CChunkPasteCommand(preset, node, true));
        break;
    case kMenuSave:
    {
        SPartialPresetSaveRequest request;
        request.frame = getFrame();
        request.preset = preset;
        request.node = node;
        request.title = "Save Waveform";
        request.root = root;
        SavePartialPresetWithDialog(request, nullptr);
        break;
    }
    case kMenuFirstOrder:
    // The difference is the parameter's value, 0 or 1, so the two ids must stay consecutive and in
    // the order of the curve types.
    case kMenuSecondOrder: SetParameterInt(kCurveType, result - kMenuFirstOrder); break;
    default:
        if (result >= kMenuLoad)
        {
            // The list is fetched again after the menu has closed, so the index is checked against
            // its present size.
            const std::vector<std::string>* files = PartialPresetsOf(node);
            const size_t i = size_t(result - kMenuLoad);
            if (files && i < files->size())
                LoadPartialPresetEntry(root, preset, node, (*files)[i], false);
        }
        break;
    }
    // Reset, paste and load work on the node and not through setValue, so the cached segments are
    // read again here.
    LoadSegments(GetCurrentWave());
    m_dirty = true;
    invalid();
}

// Creates the view from a skin element, or returns null if too few parameters are bound or the
// allocation fails.
CView* BuildSegmentedWaveformView(const SElementRecord& r)
{
    std::vector<CParameter*> p;
    // The element's own parameter list comes first; "@params" is used when that one is missing or
    // empty.
    const SSkinValue* list = r.Find("parameters");
    if (!list || list->list.empty())
        list = r.Find("@params");
    // The order of the list is kept, because the view finds its parameters by position.
    if (list)
        for (const void* q : list->list)
            p.push_back(static_cast<CParameter*>(const_cast<void*>(q)));
    // Without its three waves the view has nothing to edit.
    if (int(p.size()) < CSegmentedWaveformView::kParameterCount)
        return nullptr;
    auto colour = [&](const char* name) -> const CColor* { return r.Pointer<SSkinColor>(name); };
    auto macro = [&](const char* name) -> const ISkinMacro* { return r.Pointer<SSkinMacro>(name); };
    SDisplayColors c;
    c.line = colour("lineColor");
    c.line2 = colour("lineColor2");
    c.back = colour("backColor");
    c.frame = colour("frameColor");
    c.pointFrame = colour("pointFrameColor");
    c.pointBack = colour("pointBackColor");
    SSegmentedWaveformLook look;
    look.marker = colour("modulatorColor");
    look.axis = colour("axisColor");
    look.buttonOnStyle = r.Pointer<CSkinStyleImpl>("buttonOnStyle");
    look.buttonOffStyle = r.Pointer<CSkinStyleImpl>("buttonOffStyle");
    look.settingsImage = r.Pointer<CMyImageList>("settingsImage");
    look.buttonWidth = r.Int("buttonWidth", 20);
    look.buttonHeight = r.Int("buttonHeight", 20);
    look.buttonSpacing = r.Int("buttonSpacing", 2);
    // The nothrow form returns null when memory runs out, which the return below passes on without
    // finishing the view.
    auto* view = new (std::nothrow) CSegmentedWaveformView(
        r.rect, r.editor, r.Pointer<CMyImageList>("image"), int(p.size()), p.data(),
        r.Pointer<CComplexMidiSynthPreset>("preset"), r.Pointer<CChunkInstance>("node"), c, look, macro("lineWidth"),
        macro("graphLineWidth"), macro("roundRectRadius"), macro("pointRectSize"), macro("textHeight"),
        r.Int("margin"), r.Bool("hiRes"), r.Text("tooltipTitle"), r.Text("tooltipText"));
    return view ? FinishDisplay(view, r) : nullptr;
}
